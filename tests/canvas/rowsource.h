// A row source for the picture tests: rows of one pixel type whose every byte is the row's
// number (plus a base), counting its destructions.
#pragma once

#include <cstring>

#include "qv/huspace.h"
#include "qv/qvfilter.h"

namespace canvastest {

inline int destroyed = 0;

class NumberedRows : public QVFILTER {
 public:
  NumberedRows(int32_t w, int32_t h, int16_t type, const HUSPACE& space, uint8_t base = 0)
      : QVFILTER(0), base(base) {
    INIT(QVSIZE(w, h), QVPIXTYP(type), space);
    row = NEWQVBUFFER(BYTESPERROW(), nullptr);
  }
  ~NumberedRows() override {
    delete row;
    ++destroyed;
  }
  const QVBUFFER* PROCESSROW() override {
    std::memset(row->ROW(), uint8_t(base + next), size_t(row->BYTESPERROW()));
    ++next;
    return row;
  }
  void PROCESSRESTORE() override { next = 0; }

  QVBUFFER* row;
  uint8_t base;
  int next = 0;
};

}  // namespace canvastest
