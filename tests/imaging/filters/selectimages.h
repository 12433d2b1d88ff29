// Helpers of the selector and mask-selection tests: images of any pixel width whose pixel (x, y)
// a function gives, written row by row through a write accessor, and read back pixel by pixel
// through a read context, so that results never come back through the selectors' own reads.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "../core/imagemodel.h"
#include "qv/qvimg.h"
#include "qv/qvimgaccess.h"

namespace selectimages {

using PixelFunction = std::function<uint32_t(int32_t x, int32_t y)>;

inline uint32_t Rgb(uint32_t r, uint32_t g, uint32_t b, uint32_t alpha = 0) {
  return r | g << 8 | b << 16 | alpha << 24;
}

// An image of that pixel type (1, 2, 3 or 4) and tile size; pixel (x, y) is pixel(x, y): a bit
// (non-zero sets it), a byte, or four bytes little-endian.
inline QVIMG MakeImage(int32_t width, int32_t height, int16_t type, QVSIZE tile, const PixelFunction& pixel) {
  QVIMG image(QVIMGREPCONSTRUCTOR2(QVSIZE(width, height), QVPIXTYP(type), imagemodel::SpaceFor(type), tile));
  if (!image.REP() || !image->ISVALID()) return image;
  QVIMGACCESS* writer = image->NEWWRITEACCESS(QVSIZE(0, 0), 0);
  if (!writer) return image;
  const int32_t bits = qv::PixTypInfo(type).bitsPerPixel;
  std::vector<uint8_t> row(size_t((int64_t(width) * bits + 7) / 8 + 4));
  for (int32_t y = 0; y < height; ++y) {
    std::fill(row.begin(), row.end(), 0);
    for (int32_t x = 0; x < width; ++x) {
      uint32_t v = pixel(x, y);
      if (bits == 1) {
        if (v) row[size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
      } else if (bits == 8) {
        row[size_t(x)] = uint8_t(v);
      } else {
        for (int k = 0; k < 4; ++k) row[size_t(4 * x + k)] = uint8_t(v >> (8 * k));
      }
    }
    writer->WRITE(0, y, width, row.data());
  }
  delete writer;
  return image;
}

// Every pixel, [y][x].
inline std::vector<std::vector<uint32_t>> Pixels(const QVIMG& image) {
  return imagemodel::ImagePixels(image.REP());
}

}  // namespace selectimages
