// Helpers of the image tests: the library entered for each test, images holding the test pattern
// of fakefile.h, every row of a row source pulled, and the pixel k of a row of any pixel width as
// one 32-bit value (a bit, a byte, or four bytes little-endian), so that results can be compared
// with the pattern pixel by pixel.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "../rowtable.h"
#include "fakefile.h"
#include "qv/huspace.h"
#include "qv/qvimg.h"
#include "qv/qvlibrary.h"

namespace imagemodel {

using fakefile::PatternByte;
using fakefile::PatternRow;

// HUINIT and QVENTER before every test, QVEXIT and HUEXIT after.
class Library : public ::testing::Test {
 protected:
  void SetUp() override {
    HUINIT();
    QVENTER(memoryLimit, blockSize, 0);
  }
  void TearDown() override {
    QVEXIT();
    HUEXIT();
  }
  int32_t memoryLimit = 0x1000000;
  int32_t blockSize = 0;
};

// Pixel k of a row in that pixel type.
inline uint32_t PixelOf(const uint8_t* row, int32_t k, int16_t type) {
  int32_t bits = qv::PixTypInfo(type).bitsPerPixel;
  if (bits == 1) return (row[k / 8] >> (7 - k % 8)) & 1u;
  if (bits == 8) return row[k];
  uint32_t v;
  std::memcpy(&v, row + 4 * k, 4);
  return v;
}

// The pattern's pixel (x, y) in that pixel type, as PixelOf reads it.
inline uint32_t PatternPixel(int32_t x, int32_t y, int16_t type) {
  std::vector<uint8_t> row = PatternRow(y, x, 1, type);
  return PixelOf(row.data(), 0, type);
}

// Every row of the source, each its BYTESPERROW bytes long.
inline std::vector<std::vector<uint8_t>> AllRows(QVF* source) {
  std::vector<std::vector<uint8_t>> rows;
  if (!source) return rows;
  int32_t bytes = source->BYTESPERROW();
  int32_t height = source->SIZE().HEIGHT();
  for (int32_t y = 0; y < height; ++y) {
    auto* row = static_cast<const uint8_t*>(source->GETNEXTROW());
    rows.emplace_back(row ? std::vector<uint8_t>(row, row + bytes) : std::vector<uint8_t>());
  }
  return rows;
}

// A source of the pattern's columns x0.. and rows y0.. of that size.
inline QVF* PatternSource(int32_t x0, int32_t y0, int32_t width, int32_t height, int16_t type,
                          const HUSPACE& space) {
  testing_rows::Rows rows;
  for (int32_t y = 0; y < height; ++y) rows.push_back(PatternRow(y0 + y, x0, width, type));
  return testing_rows::Source(width, QVPIXTYP(type), space, rows);
}

inline const HUSPACE& SpaceFor(int16_t type) { return type == 1 ? HUBITONAL : (type == 2 ? HUGRAY : HURGB); }

// An image of the pattern, tiled as asked.
inline QVIMGREP* PatternImage(int32_t width, int32_t height, int16_t type, QVSIZE tile) {
  QVIMGREP* image = QVIMGREPCONSTRUCTOR2(QVSIZE(width, height), QVPIXTYP(type), SpaceFor(type), tile);
  if (image && image->ISVALID())
    image->WRITE(PatternSource(0, 0, width, height, type, SpaceFor(type)), QVOFFSETORIGIN, -1, nullptr, 0,
                 QVPIXELNULL);
  return image;
}

// Pixel (x, y) of an image, read through a one-pixel read context.
inline uint32_t ImagePixel(QVIMGREP* image, int32_t x, int32_t y) {
  QVF* context = image->NEWREADCONTEXT(QVSIZE(1, 1), QVSIZE(x, y), 0, -1);
  if (!context) return 0xDEADBEEF;
  auto* row = static_cast<const uint8_t*>(context->GETNEXTROW());
  uint32_t v = row ? PixelOf(row, 0, image->PIXTYP().code) : 0xDEADBEEF;
  delete context;
  return v;
}

// Every pixel of an image, row by row, through one read context.
inline std::vector<std::vector<uint32_t>> ImagePixels(QVIMGREP* image) {
  std::vector<std::vector<uint32_t>> out;
  QVF* context = image->NEWREADCONTEXT(QVSIZE(0, 0), QVOFFSETORIGIN, 0, -1);
  std::vector<std::vector<uint8_t>> rows = AllRows(context);
  delete context;
  for (const auto& row : rows) {
    std::vector<uint32_t> line;
    for (int32_t x = 0; x < image->SIZE().WIDTH() && !row.empty(); ++x)
      line.push_back(PixelOf(row.data(), x, image->PIXTYP().code));
    out.push_back(line);
  }
  return out;
}

}  // namespace imagemodel
