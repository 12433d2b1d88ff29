// Thumbnail rendering: the shared 216-colour header, the aspect fit of a frame into a thumbnail,
// the checks every packed DIB from the host passes before it is read, and the nearest-neighbour
// scaler in 16.16 fixed point that maps each source pixel onto the colour cube
// (36 x blue/43 + 6 x green/43 + red/43) and fills the margins with grey 172.
#include <algorithm>
#include <cstring>

#include "lptc_private.h"

namespace lptc {

namespace {

// Turns a packed DIB into an 8-bit thumbnail on a fixed cube of six levels per colour. ParseFrame
// checks the host's bytes and fills a Frame that points into them, so those bytes must outlive it.
// AspectFit gives the rectangle to draw, and RenderThumbnail takes both and writes each output
// row. The cube index computed for a pixel is the position of its colour in the shared palette, so
// the two formulas must change together.
struct PaletteBlock {
  BITMAPINFOHEADER header;
  RGBQUAD colours[256];
};
static_assert(sizeof(PaletteBlock) == 1064);

PaletteBlock MakePalette() {
  PaletteBlock block{};
  block.header.biSize = 40;
  block.header.biPlanes = 1;
  block.header.biBitCount = 8;
  block.header.biCompression = BI_RGB;
  // Red varies fastest and blue slowest, in the order Cube computes. Entry 172 is 4 x 36 + 4 x 6 +
  // 4, so each channel is 4 x 51 = 204. Entries from 216 on stay black.
  for (int i = 0; i < 216; ++i) {
    block.colours[i].rgbRed = BYTE((i % 6) * 51);
    block.colours[i].rgbGreen = BYTE(((i / 6) % 6) * 51);
    block.colours[i].rgbBlue = BYTE((i / 36) * 51);
  }
  return block;
}

PaletteBlock palette = MakePalette();

// Dividing by 43 maps 0 to 255 onto levels 0 to 5, so the highest index is 5 x 36 + 5 x 6 + 5 =
// 215.
inline uint8_t Cube(uint8_t blue, uint8_t green, uint8_t red) {
  return uint8_t(36 * (blue / 43) + 6 * (green / 43) + red / 43);
}

}  // namespace

BITMAPINFO* PaletteHeader() { return reinterpret_cast<BITMAPINFO*>(&palette); }

DrawRect AspectFit(uint16_t W, uint16_t H, uint32_t w, uint32_t h) {
  DrawRect rect;
  if (w == 0 || h == 0) return rect;
  if (W != 0 && H != 0) {
    // The width needed at full height, rounded up. A 320 x 200 frame in 100 x 80 needs 128, which
    // is too wide, so the width becomes 100, the height 63 (62.5 rounded up) and y is 17 / 2 = 8.
    const uint64_t e = (uint64_t(w) * H + h - 1) / h;
    if (e > W) {
      const uint64_t drawn = (uint64_t(h) * W + w - 1) / w;
      rect.width = W;
      rect.height = uint16_t(drawn);
      rect.y = uint16_t((int32_t(H) - int32_t(rect.height)) / 2);
    } else {
      rect.width = uint16_t(e);
      rect.height = H;
      rect.x = uint16_t((int32_t(W) - int32_t(rect.width)) / 2);
    }
  } else if (W != 0) {
    // A side of 0 leaves that side free: it follows from the other one, rounded down. For 320 x
    // 200 and W = 100 the height is 62.
    rect.width = W;
    rect.height = uint16_t(uint64_t(W) * h / w);
  } else {
    rect.width = uint16_t(uint64_t(H) * w / h);
    rect.height = H;
  }
  return rect;
}

// Some fields of frame may be set even when the result is false, so it is to be used only after
// true.
bool ParseFrame(const uint8_t* info, uint64_t size, const uint8_t* pixels, uint64_t pixelBytes, Frame* frame) {
  if (!info || size < 12) return false;
  const uint32_t headerSize = GetLong(info);
  int64_t width, height;
  uint32_t bits, colours;
  if (headerSize == 12) {
    width = GetWord(info + 4);
    // Read as signed, so a negative height, which marks a top-down DIB, fails the range check
    // below.
    height = int16_t(GetWord(info + 6));
    bits = GetWord(info + 10);
    colours = bits < 24 ? 1u << bits : 0;
    frame->colourBytes = 3;
  } else if (headerSize >= 40 && headerSize <= size) {
    width = int32_t(GetLong(info + 4));
    height = int32_t(GetLong(info + 8));
    bits = GetWord(info + 14);
    if (GetLong(info + 16) != BI_RGB) return false;
    colours = GetLong(info + 32);
    if (colours == 0) colours = bits < 24 ? 1u << bits : 0;
    frame->colourBytes = 4;
  } else {
    return false;
  }
  if (width < 1 || width > 32767 || height < 1 || height > 32767) return false;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24) return false;
  if (bits < 24 && colours > (1u << bits)) return false;
  if (bits == 24 && colours > (1u << 24)) return false;
  // The sums are made in 64 bits, so a huge header size or colour count cannot wrap round and pass
  // the size checks. Rows are padded to 4 bytes: 10 pixels of 24 bits take 30 bytes, stored as 32.
  const uint64_t tableEnd = uint64_t(headerSize) + uint64_t(colours) * frame->colourBytes;
  const uint64_t rowBytes = ((uint64_t(width) * bits + 31) / 32) * 4;
  const uint64_t image = rowBytes * uint64_t(height);
  if (tableEnd > size) return false;
  if (!pixels) {
    if (tableEnd + image > size) return false;
    pixels = info + tableEnd;
  } else if (image > pixelBytes) {
    return false;
  }
  frame->width = uint32_t(width);
  frame->height = uint32_t(height);
  frame->bits = bits;
  frame->colours = info + headerSize;
  frame->colourCount = colours;
  frame->pixels = pixels;
  frame->rowBytes = uint32_t(rowBytes);
  return true;
}

// out must hold ThumbImageBytes(width, height). Frame and thumbnail are both bottom-up, so rows
// are taken in the same order without a flip. A rectangle that is empty or does not fit gives an
// all-grey thumbnail.
void RenderThumbnail(const Frame& frame, const DrawRect& rect, uint16_t width, uint16_t height, uint8_t* out) {
  const uint32_t rowBytes = ThumbRowBytes(width);
  // The cube index of each colour-table entry; pixels past the table take entry 0.
  uint8_t table[256] = {};
  if (frame.bits < 24)
    for (uint32_t i = 0; i < std::min<uint32_t>(frame.colourCount, 256); ++i) {
      const uint8_t* c = frame.colours + size_t(i) * frame.colourBytes;
      table[i] = Cube(c[0], c[1], c[2]);
    }
  for (uint32_t i = std::min<uint32_t>(frame.colourCount, 256); i < 256; ++i) table[i] = table[0];
  const bool drawable = rect.width && rect.height && uint32_t(rect.x) + rect.width <= width &&
                        uint32_t(rect.y) + rect.height <= height;
  // The factor 65535 keeps each step just under its 16.16 value, so the last column cannot pass
  // the frame's edge. For 320 pixels onto 100 the step is 209056: column 1 reads source pixel 3
  // and column 99 reads 316.
  const uint32_t stepX = drawable ? uint32_t(double(frame.width - 1) / double(rect.width) * 65535.0) : 0;
  const uint32_t stepY = drawable ? uint32_t(double(frame.height - 1) / double(rect.height) * 65535.0) : 0;
  uint32_t accumulatorY = 0;
  for (uint32_t r = 0; r < height; ++r) {
    uint8_t* row = out + size_t(r) * rowBytes;
    std::memset(row, kGrey, width);
    // The padding up to the 4-byte boundary is zeroed, so no leftover memory ends up in the image.
    std::memset(row + width, 0, rowBytes - width);
    if (!drawable || r < rect.y || r >= uint32_t(rect.y) + rect.height) continue;
    const uint32_t sourceRow = std::min<uint32_t>((accumulatorY + 0x8000) >> 16, frame.height - 1);
    accumulatorY += stepY;
    const uint8_t* source = frame.pixels + size_t(sourceRow) * frame.rowBytes;
    uint8_t* target = row + rect.x;
    uint32_t accumulatorX = 0;
    switch (frame.bits) {
      case 24:
        for (uint32_t k = 0; k < rect.width; ++k, accumulatorX += stepX) {
          const uint8_t* p = source + size_t((accumulatorX + 0x8000) >> 16) * 3;
          target[k] = Cube(p[0], p[1], p[2]);
        }
        break;
      case 8:
        for (uint32_t k = 0; k < rect.width; ++k, accumulatorX += stepX)
          target[k] = table[source[(accumulatorX + 0x8000) >> 16]];
        break;
      case 4:
        for (uint32_t k = 0; k < rect.width; ++k, accumulatorX += stepX) {
          const uint32_t column = (accumulatorX + 0x8000) >> 16;
          const uint8_t byte = source[column / 2];
          // The left pixel of a pair is in the high four bits: column 5 is the low half of byte 2.
          target[k] = table[column % 2 ? byte & 0x0F : byte >> 4];
        }
        break;
      default:
        for (uint32_t k = 0; k < rect.width; ++k, accumulatorX += stepX) {
          const uint32_t column = (accumulatorX + 0x8000) >> 16;
          // The leftmost pixel is the top bit: column 10 is in byte 1, shifted right by 5.
          target[k] = table[(source[column / 8] >> (7 - column % 8)) & 1];
        }
        break;
    }
  }
}

}  // namespace lptc
