// Test sources for operator suites: RowTable is a read context over rows given by the test, one
// table of rows per band reader, that counts its pulls, rewinds and destruction; the helpers pull
// rows from any source, whole or band by band.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "qv/qvf.h"

namespace testing_rows {

using Row = std::vector<uint8_t>;
using Rows = std::vector<Row>;

struct RowTableLog {
  int destroyed = 0;
  int restores = 0;
  int pulls[4] = {0, 0, 0, 0};
};

inline RowTableLog& Log() {
  static RowTableLog log;
  return log;
}

// Hands out its rows in order; past the last row it starts over. Each row is copied into a buffer
// of rowBytes bytes (the padded length unless a test asks for a short one).
class RowTableReader : public QVBANDREADER {
 public:
  RowTableReader(QVF* owner, int32_t band, Rows rows, int32_t rowBytes)
      : QVBANDREADER(owner, band), rows_(std::move(rows)), buffer_(NEWQVBUFFER(rowBytes, nullptr)) {}
  ~RowTableReader() override { delete buffer_; }
  void RESTORE() override { next_ = 0; }
  QVBUFFER* NEXTROW() override {
    ++Log().pulls[band];
    if (rows_.empty() || !buffer_) return buffer_;
    if (next_ >= rows_.size()) next_ = 0;
    const Row& row = rows_[next_++];
    size_t bytes = row.size() < size_t(buffer_->BYTESPERROW()) ? row.size() : size_t(buffer_->BYTESPERROW());
    std::memcpy(buffer_->ROW(), row.data(), bytes);
    return buffer_;
  }
  int32_t ROWSREMAINING() override { return int32_t(rows_.size() - next_); }
  int16_t STATE() override { return 2; }

 private:
  Rows rows_;
  size_t next_ = 0;
  QVBUFFER* buffer_;
};

class RowTable : public QVREADCONTEXT {
 public:
  // bands.size() > 1 makes a banded source with one reader per band. rowBytes < 0 sizes each row
  // buffer as rows between sources are sized (padded to 32 bits).
  RowTable(int32_t width, QVPIXTYP type, const HUSPACE& space, std::vector<Rows> bands, int32_t rowBytes = -1)
      : QVREADCONTEXT(0) {
    int32_t height = bands.empty() ? 0 : int32_t(bands[0].size());
    INIT(QVSIZE(height, width), type, space, bands.size() > 1 ? 1 : 0);
    int32_t bits = bands.size() > 1 ? 8 : qv::PixTypInfo(type).bitsPerPixel;
    int32_t bytes = rowBytes >= 0 ? rowBytes : qv::PaddedRowBytes(width, bits);
    for (size_t b = 0; b < bands.size() && b < 4; ++b)
      SETBANDREADER(int32_t(b), new RowTableReader(this, int32_t(b), bands[b], bytes));
  }
  ~RowTable() override { ++Log().destroyed; }
  void RESTORE() override {
    ++Log().restores;
    QVREADCONTEXT::RESTORE();
  }
};

// An unbanded source of the given rows.
inline RowTable* Source(int32_t width, QVPIXTYP type, const HUSPACE& space, Rows rows) {
  return new RowTable(width, type, space, {std::move(rows)});
}

// The first bytes of each of count rows pulled with GETNEXTROW.
inline Rows PullRows(QVF* source, int count, size_t bytes) {
  Rows out;
  for (int i = 0; i < count; ++i) {
    auto* row = static_cast<const uint8_t*>(source->GETNEXTROW());
    if (!row) {
      out.push_back({});
      continue;
    }
    out.emplace_back(row, row + bytes);
  }
  return out;
}

// count rows of every band, pulled the way a banded consumer does: band 0 first for each row.
// result[band][row] holds the first bytes of that band's row (empty when a reader answered null).
inline std::vector<Rows> PullBands(QVREADCONTEXT* context, int count, size_t bytes) {
  std::vector<Rows> out(size_t(context->bandReaderCount));
  if (context->state == QVCONTEXT_INITIALISED) context->START(1);
  context->state = QVCONTEXT_READING;
  for (int i = 0; i < count; ++i)
    for (int32_t b = 0; b < context->bandReaderCount; ++b) {
      QVBUFFER* buffer = context->bandReaders[b] ? context->bandReaders[b]->NEXTROW() : nullptr;
      auto* row = buffer ? static_cast<const uint8_t*>(buffer->CONSTROW()) : nullptr;
      out[size_t(b)].push_back(row ? Row(row, row + bytes) : Row{});
    }
  return out;
}

}  // namespace testing_rows
