// Test helpers for the image store: a pattern source whose pixel at (row, column) is a fixed
// function of the two, a reference model of what a read in each orientation and band delivers
// (taken straight from the definition of the orientations, one pixel at a time), and the loop
// that drives a sink.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "platform/testing.h"
#include "qv/huspace.h"
#include "qv/qvbuffer.h"
#include "qv/qvf.h"
#include "qv/qvimgstore.h"
#include "qv/qvlibrary.h"
#include "qv/qvrowsink.h"

namespace store_model {

// The pixel of a pattern at (row, column) of the plane, for any width (1-bit stores use bit 0,
// 8-bit stores the low byte).
inline uint32_t Pattern(int32_t row, int32_t column) {
  uint32_t v = uint32_t(row) * 0x9E3779B1u ^ uint32_t(column) * 0x85EBCA77u;
  v ^= v >> 15;
  v *= 0x2C1B3C6Du;
  v ^= v >> 12;
  return v;
}

inline uint32_t Mask(int32_t bits) { return bits >= 32 ? 0xFFFFFFFFu : ((1u << bits) - 1u); }

inline int32_t RowBytes(int32_t width, int32_t bits) {
  return int32_t((int64_t(width) * bits + 31) / 32 * 4);
}

// Element i of a row of elements of that many bits: 1-bit elements from the high bit down, 32-bit
// ones little-endian.
inline uint32_t GetElement(const uint8_t* row, int32_t i, int32_t bits) {
  if (bits == 1) return (row[i >> 3] >> (7 - (i & 7))) & 1u;
  if (bits == 8) return row[i];
  const uint8_t* p = row + size_t(i) * 4;
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void PutElement(uint8_t* row, int32_t i, int32_t bits, uint32_t v) {
  if (bits == 1) {
    uint8_t m = uint8_t(0x80 >> (i & 7));
    row[i >> 3] = (v & 1) ? uint8_t(row[i >> 3] | m) : uint8_t(row[i >> 3] & ~m);
  } else if (bits == 8) {
    row[i] = uint8_t(v);
  } else {
    uint8_t* p = row + size_t(i) * 4;
    for (int b = 0; b < 4; ++b) p[b] = uint8_t(v >> (8 * b));
  }
}

using PixelFunction = std::function<uint32_t(int32_t row, int32_t column, int32_t band)>;

// A band reader that makes row r of band b from the function, into a row of exactly its padded
// size held in a vector, so that reading past it is caught.
class PatternReader : public QVBANDREADER {
 public:
  PatternReader(QVF* owner, int32_t bandIndex, int32_t rows, int32_t columns, int32_t bits, PixelFunction f)
      : QVBANDREADER(owner, bandIndex),
        rows_(rows),
        columns_(columns),
        bits_(bits),
        f_(std::move(f)),
        row_(size_t(RowBytes(columns, bits))),
        buffer_(RowBytes(columns, bits), 1, row_.data()) {}
  QVBUFFER* NEXTROW() override {
    std::fill(row_.begin(), row_.end(), uint8_t(0));
    for (int32_t c = 0; c < columns_; ++c) PutElement(row_.data(), c, bits_, f_(next_, c, band));
    ++next_;
    ++pulled;
    return &buffer_;
  }
  int32_t ROWSREMAINING() override { return rows_ - next_; }
  int16_t STATE() override { return 2; }
  void RESTORE() override { next_ = 0; }
  int32_t pulled = 0;

 private:
  int32_t rows_, columns_, bits_;
  PixelFunction f_;
  int32_t next_ = 0;
  std::vector<uint8_t> row_;
  QVMEMBUFFER buffer_;
};

// A source of rows × columns pixels of a type; banded, it has one reader per band.
class PatternSource : public QVREADCONTEXT {
 public:
  PatternSource(int32_t rows, int32_t columns, QVPIXTYP type, const HUSPACE& space, PixelFunction f,
                bool banded = false)
      : QVREADCONTEXT(0) {
    INIT(QVSIZE(rows, columns), type, space, int16_t(banded));
    for (int32_t b = 0; b < bandReaderCount; ++b) {
      readers[b] = new PatternReader(this, banded ? b : -1, rows, columns, bitsPerElement, f);
      SETBANDREADER(b, readers[b]);
    }
  }
  int32_t Pulled() const { return readers[0]->pulled; }
  PatternReader* readers[4] = {nullptr, nullptr, nullptr, nullptr};
};

inline PixelFunction PatternOf(int32_t bits) {
  return [bits](int32_t r, int32_t c, int32_t) { return Pattern(r, c) & Mask(bits); };
}

// SETMODE(1), PUTROW while rows remain, FINISH; answers the rows put.
inline int32_t Drive(QVFANOUTSINK* sink) {
  int32_t put = 0;
  sink->SETMODE(1);
  while (sink->ROWSREMAINING() > 0) {
    sink->PUTROW();
    ++put;
  }
  sink->FINISH();
  return put;
}

// Writes every pixel of the store from f through its sink.
inline void Fill(QVIMGSTORE& store, const PixelFunction& f) {
  QVSIZE size = store.bounds.SIZE();
  QVIMGSTORESINK* sink = store.NEWSINK(store.bounds, QVWRITEMODE(1), 1, nullptr);
  ASSERT_NE(sink, nullptr);
  sink->source = new PatternSource(size.first, size.second, *store.pixTyp, *store.colorSpace, f);
  Drive(sink);
  delete sink;
}

// Orientation bits: 1 columns right to left, 2 rows bottom to top, 4 transposed.
struct Read {
  QVRECT rect;  // row-first, store coordinates
  int16_t orientation;
  int32_t band;
};

// What the read delivers, by definition: output row i, element j.
inline uint32_t Expected(const Read& read, int32_t i, int32_t j, const PixelFunction& plane,
                         const QVRECT& bounds, int32_t storeBits) {
  const QVRECT& r = read.rect;
  const bool right = !(read.orientation & 1), down = !(read.orientation & 2);
  int32_t row, column;
  if (read.orientation & 4) {
    column = right ? r.b0 + i : r.b1 - i;
    row = down ? r.a0 + j : r.a1 - j;
  } else {
    row = down ? r.a0 + i : r.a1 - i;
    column = right ? r.b0 + j : r.b1 - j;
  }
  if (row < bounds.a0 || row > bounds.a1 || column < bounds.b0 || column > bounds.b1) return 0;
  uint32_t v = plane(row, column, -1) & Mask(storeBits);
  if (read.band >= 0 && storeBits == 32) v = (v >> (8 * read.band)) & 0xFF;
  return v;
}

// Reads through a store read context and compares every element with the model; answers the
// number of mismatches (reporting the first few).
inline int Compare(QVIMGSTORE& store, const Read& read, const PixelFunction& plane) {
  const int32_t storeBits = store.BITSPERELEMENT();
  QVPIXTYP type = read.band >= 0 ? QVPIXTYP(2) : *store.pixTyp;
  QVPIXARRAYREADCXT* context =
      store.NEWREADCONTEXT(read.rect, type, *store.colorSpace, !(read.orientation & 4),
                           !(read.orientation & 2), !(read.orientation & 1), read.band);
  EXPECT_NE(context, nullptr);
  if (!context) return 1;
  const int32_t outBits = read.band >= 0 ? 8 : storeBits;
  int mismatches = 0;
  const int32_t height = context->height, width = context->width;
  for (int32_t i = 0; i < height; ++i) {
    EXPECT_GT(context->ROWSREMAINING(), 0);
    auto* row = static_cast<const uint8_t*>(context->GETNEXTROW());
    if (!row) return mismatches + 1;
    for (int32_t j = 0; j < width; ++j) {
      uint32_t got = GetElement(row, j, outBits);
      uint32_t want = Expected(read, i, j, plane, store.bounds, storeBits);
      if (got != want && ++mismatches <= 3)
        ADD_FAILURE() << "row " << i << " element " << j << ": " << std::hex << got << " want " << want;
    }
  }
  EXPECT_EQ(context->ROWSREMAINING(), 0);
  delete context;
  return mismatches;
}

// Each test runs in a task of its own that entered the library.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HUINIT();
    QVENTER(0x2000000, 0, 0);
  }
  void TearDown() override {
    QVEXIT();
    platform::testing::HeapResetFaults();
    HUEXIT();
  }
  platform::testing::TaskScope task_;
};

}  // namespace store_model
