// Row sources of given bytes for the mask and drag tests, counting their destructions, and a
// drain that pulls every row of a source into one vector.
#pragma once

#include <cstring>
#include <vector>

#include "qv/huspace.h"
#include "qv/qvfilter.h"

namespace canvastest {

inline int tableRowsDestroyed = 0;

// Rows of a pixel type taken from bytes laid row after row, pixelBytes a pixel (1 or 4; type 1
// rows are (w + 7) / 8 bytes).
class TableRows : public QVFILTER {
 public:
  TableRows(int32_t w, int32_t h, int16_t type, const HUSPACE& space, std::vector<uint8_t> bytes)
      : QVFILTER(0), data(std::move(bytes)) {
    INIT(QVSIZE(w, h), QVPIXTYP(type), space);
    rowBytes = type == 1 ? (w + 7) / 8 : w * (type >= 3 ? 4 : 1);
    row = NEWQVBUFFER(BYTESPERROW(), nullptr);
  }
  ~TableRows() override {
    delete row;
    ++tableRowsDestroyed;
  }
  const QVBUFFER* PROCESSROW() override {
    if (rowBytes > 0) std::memcpy(row->ROW(), data.data() + size_t(next) * size_t(rowBytes), size_t(rowBytes));
    ++next;
    return row;
  }
  void PROCESSRESTORE() override { next = 0; }

  std::vector<uint8_t> data;
  QVBUFFER* row;
  int32_t rowBytes;
  int next = 0;
};

inline TableRows* Grey(int32_t w, int32_t h, std::vector<uint8_t> bytes) {
  return new TableRows(w, h, 2, HUGRAY, std::move(bytes));
}
inline TableRows* Rgba(int32_t w, int32_t h, std::vector<uint8_t> bytes) {
  return new TableRows(w, h, 4, HURGB, std::move(bytes));
}
inline TableRows* Rgb(int32_t w, int32_t h, std::vector<uint8_t> bytes) {
  return new TableRows(w, h, 3, HURGB, std::move(bytes));
}

// Every row of the source, pixelBytes bytes a pixel, row after row; empty when a row is missing.
inline std::vector<uint8_t> Drain(QVF* source, int pixelBytes) {
  std::vector<uint8_t> out;
  int32_t w = source->SIZE().WIDTH(), h = source->SIZE().HEIGHT();
  for (int32_t y = 0; y < h; ++y) {
    const auto* r = static_cast<const uint8_t*>(source->GETNEXTROW());
    if (!r) return {};
    out.insert(out.end(), r, r + size_t(w) * size_t(pixelBytes));
  }
  return out;
}

}  // namespace canvastest
