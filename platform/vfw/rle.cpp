// BI_RLE8 and BI_RLE4 decoding: (count, value) runs, and after a 0 byte an end of line (0), the end
// of the bitmap (1), a move right and up (2, dx, dy) or a run of literal pixels padded to a word.
// Every write is checked against the image; nothing is read past the data.
#include "platform/rle.h"

namespace platform {

bool DecodeRle(const uint8_t* data, size_t size, int bits, uint8_t* image, int32_t width, int32_t height,
               size_t stride) {
  if (!data || !image || width <= 0 || height <= 0 || (bits != 4 && bits != 8)) return false;
  int64_t x = 0, y = 0;
  size_t at = 0;
  auto put = [&](uint8_t value) {
    if (x < width && y < height) image[size_t(y) * stride + size_t(x)] = value;
    ++x;
  };
  while (at + 2 <= size) {
    uint8_t count = data[at], value = data[at + 1];
    at += 2;
    if (count > 0) {  // pixels past the image are clipped
      if (y >= height || x >= width) {
        x += count;
        continue;
      }
      if (bits == 8) {
        for (int i = 0; i < count; ++i) put(value);
      } else {
        for (int i = 0; i < count; ++i) put(i & 1 ? value & 0x0F : value >> 4);
      }
      continue;
    }
    switch (value) {
      case 0:  // end of line
        x = 0;
        ++y;
        break;
      case 1:  // end of bitmap
        return true;
      case 2:  // delta
        if (at + 2 > size) return false;
        x += data[at];
        y += data[at + 1];
        at += 2;
        break;
      default: {  // literal pixels
        size_t bytes = bits == 8 ? value : (size_t(value) + 1) / 2;
        size_t padded = (bytes + 1) & ~size_t(1);
        if (at + bytes > size) return false;
        if (y < height) {
          for (int i = 0; i < value; ++i) {
            uint8_t b = bits == 8 ? data[at + size_t(i)] : data[at + size_t(i) / 2];
            put(bits == 8 ? b : (i & 1 ? b & 0x0F : b >> 4));
          }
        }
        at += padded > size - at ? size - at : padded;
        break;
      }
    }
  }
  return false;
}

}  // namespace platform
