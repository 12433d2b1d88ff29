// Small BMP files built byte by byte for the tests: any header size, depth, compression, colour
// count and pixel offset, so a fixture can state exactly the fault it shows.
#pragma once

#include <cstdint>
#include <vector>

#include "../moduletesting.h"

namespace qvtest {

struct BmpLayout {
  uint32_t headerSize = 40;  // 12 for the OS/2 header; 108 and 124 add zeros after the 40 bytes
  int32_t width = 1;
  int32_t height = 1;
  uint16_t bits = 8;
  uint32_t compression = 0;
  uint32_t coloursUsed = 0;
  int32_t xPixelsPerMetre = 0;
  int32_t yPixelsPerMetre = 0;
  std::vector<uint32_t> palette;  // 0xRRGGBB, stored after the header
  Bytes pixels;                   // the stored pixel data
  int64_t pixelOffset = -1;       // -1: right after the palette
};

inline void PutLE(Bytes& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(value >> (8 * i)));
}

inline Bytes BuildBmp(const BmpLayout& layout) {
  const bool core = layout.headerSize == 12;
  const uint32_t entryBytes = core ? 3 : 4;
  const uint32_t mapStart = 14 + layout.headerSize;
  const uint32_t offset = layout.pixelOffset >= 0 ? uint32_t(layout.pixelOffset)
                                                : mapStart + entryBytes * uint32_t(layout.palette.size());
  Bytes out;
  out.push_back('B');
  out.push_back('M');
  PutLE(out, offset + layout.pixels.size(), 4);
  PutLE(out, 0, 4);
  PutLE(out, offset, 4);
  PutLE(out, layout.headerSize, 4);
  if (core) {
    PutLE(out, uint32_t(layout.width), 2);
    PutLE(out, uint32_t(layout.height), 2);
    PutLE(out, 1, 2);
    PutLE(out, layout.bits, 2);
  } else {
    PutLE(out, uint32_t(layout.width), 4);
    PutLE(out, uint32_t(layout.height), 4);
    PutLE(out, 1, 2);
    PutLE(out, layout.bits, 2);
    PutLE(out, layout.compression, 4);
    PutLE(out, layout.pixels.size(), 4);
    PutLE(out, uint32_t(layout.xPixelsPerMetre), 4);
    PutLE(out, uint32_t(layout.yPixelsPerMetre), 4);
    PutLE(out, layout.coloursUsed, 4);
    PutLE(out, 0, 4);
    while (out.size() < mapStart) out.push_back(0);
  }
  for (uint32_t colour : layout.palette) {
    out.push_back(uint8_t(colour));
    out.push_back(uint8_t(colour >> 8));
    out.push_back(uint8_t(colour >> 16));
    if (!core) out.push_back(0);
  }
  while (out.size() < offset) out.push_back(0);
  out.resize(offset);  // an offset inside the palette overlaps it with the pixels
  out.insert(out.end(), layout.pixels.begin(), layout.pixels.end());
  return out;
}

// Stored rows of an image given top row first as one value per pixel (an index, or 0xRRGGBB for
// 24 bits): bottom row first unless topDown, each row padded to 32 bits.
inline Bytes StoreRows(const std::vector<uint32_t>& pixels, int32_t width, int32_t height, int bits,
                       bool topDown = false) {
  const size_t rowBytes = (size_t(width) * size_t(bits) + 31) / 32 * 4;
  Bytes out(rowBytes * size_t(height), 0);
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = out.data() + rowBytes * size_t(topDown ? y : height - 1 - y);
    for (int32_t x = 0; x < width; ++x) {
      const uint32_t v = pixels[size_t(y) * size_t(width) + size_t(x)];
      switch (bits) {
        case 1:
          row[x / 8] |= uint8_t((v & 1) << (7 - x % 8));
          break;
        case 4:
          row[x / 2] |= uint8_t((v & 15) << (x % 2 == 0 ? 4 : 0));
          break;
        case 8:
          row[x] = uint8_t(v);
          break;
        default:
          row[3 * x] = uint8_t(v);
          row[3 * x + 1] = uint8_t(v >> 8);
          row[3 * x + 2] = uint8_t(v >> 16);
          break;
      }
    }
  }
  return out;
}

// The RGB image a palette image shows.
inline RgbImage PaletteImage(const std::vector<uint32_t>& indices, const std::vector<uint32_t>& palette,
                             int32_t width, int32_t height) {
  RgbImage image{width, height, {}};
  for (uint32_t index : indices) {
    const uint32_t colour = index < palette.size() ? palette[index] : 0;
    image.rgb.push_back(uint8_t(colour >> 16));
    image.rgb.push_back(uint8_t(colour >> 8));
    image.rgb.push_back(uint8_t(colour));
  }
  return image;
}

}  // namespace qvtest
