// Small helpers of the GDI tests: a memory DC holding a bitmap of its own, and a packed DIB
// whose pixels are set by display position (row 0 at the top) whatever its row order.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/gdi.h"
#include "platform/testing_gdi.h"

namespace gdi_test {

// A memory DC with a width x height bitmap of the given depth (and initial bits) selected.
class MemoryDC {
 public:
  MemoryDC(int width, int height, int bits, const void* initialBits = nullptr) {
    dc_ = CreateCompatibleDC(0);
    bitmap_ = CreateBitmap(int16_t(width), int16_t(height), 1, UINT(bits), initialBits);
    previous_ = SelectObject(dc_, bitmap_);
  }
  ~MemoryDC() {
    SelectObject(dc_, previous_);
    DeleteObject(bitmap_);
    DeleteDC(dc_);
  }
  MemoryDC(const MemoryDC&) = delete;
  MemoryDC& operator=(const MemoryDC&) = delete;
  HDC dc() const { return dc_; }
  HBITMAP bitmap() const { return bitmap_; }
  platform::testing::Pixels pixels() const { return platform::testing::DCPixels(dc_); }
  // Fills the whole bitmap with one colour.
  void Fill(COLORREF colour) {
    HBRUSH brush = CreateSolidBrush(colour);
    HGDIOBJ old = SelectObject(dc_, brush);
    PatBlt(dc_, 0, 0, 0x7FFF, 0x7FFF, PATCOPY);
    SelectObject(dc_, old);
    DeleteObject(brush);
  }

 private:
  HDC dc_ = 0;
  HBITMAP bitmap_ = 0;
  HGDIOBJ previous_ = 0;
};

// A DIB of BI_RGB pixels with a colour table of `entries` slots (RGBQUADs or 16-bit indices)
// and biClrUsed as given.
struct Dib {
  std::vector<uint8_t> block;  // header and colour table
  std::vector<uint8_t> bits;
  int width, height, depth;
  bool topDown;
  size_t stride;

  Dib(int w, int h, int bitCount, bool topDownRows = false, uint32_t clrUsed = 0, int entries = -1)
      : width(w), height(h), depth(bitCount), topDown(topDownRows) {
    if (entries < 0) entries = bitCount <= 8 ? (clrUsed ? int(clrUsed) : 1 << bitCount) : 0;
    block.assign(40 + 4 * size_t(entries), 0);
    BITMAPINFOHEADER header{};
    header.biSize = 40;
    header.biWidth = w;
    header.biHeight = topDownRows ? -h : h;
    header.biPlanes = 1;
    header.biBitCount = WORD(bitCount);
    header.biCompression = BI_RGB;
    header.biClrUsed = clrUsed;
    std::memcpy(block.data(), &header, 40);
    stride = (size_t(w) * size_t(bitCount) + 31) / 32 * 4;
    bits.assign(stride * size_t(h), 0);
  }
  BITMAPINFO* info() { return reinterpret_cast<BITMAPINFO*>(block.data()); }
  BITMAPINFOHEADER& header() { return info()->bmiHeader; }
  void SetColour(int i, COLORREF c) {
    uint8_t* q = block.data() + 40 + 4 * size_t(i);
    q[0] = GetBValue(c);
    q[1] = GetGValue(c);
    q[2] = GetRValue(c);
  }
  void SetIndex(int i, uint16_t index) {
    uint8_t* q = block.data() + 40 + 2 * size_t(i);
    q[0] = uint8_t(index);
    q[1] = uint8_t(index >> 8);
  }
  // Sets the pixel shown at column x of display row y (0 at the top): an index for 8 bits or
  // fewer, a 0x00RRGGBB value otherwise.
  void Set(int x, int y, uint32_t value) {
    uint8_t* row = bits.data() + size_t(topDown ? y : height - 1 - y) * stride;
    switch (depth) {
      case 1:
        row[x / 8] = uint8_t((row[x / 8] & ~(0x80 >> (x % 8))) | ((value & 1) << (7 - x % 8)));
        break;
      case 4:
        row[x / 2] = uint8_t(x % 2 ? (row[x / 2] & 0xF0) | (value & 15) : (row[x / 2] & 0x0F) | (value << 4));
        break;
      case 8:
        row[x] = uint8_t(value);
        break;
      default: {
        uint8_t* p = row + size_t(x) * size_t(depth / 8);
        p[0] = uint8_t(value);
        p[1] = uint8_t(value >> 8);
        p[2] = uint8_t(value >> 16);
      }
    }
  }
};

// A logical palette of the given colours (0x00RRGGBB).
inline HPALETTE MakePalette(const std::vector<uint32_t>& colours) {
  std::vector<uint8_t> block(4 + 4 * colours.size());
  auto* logical = reinterpret_cast<LOGPALETTE*>(block.data());
  logical->palVersion = 0x300;
  logical->palNumEntries = WORD(colours.size());
  for (size_t i = 0; i < colours.size(); ++i) {
    PALETTEENTRY e{uint8_t(colours[i] >> 16), uint8_t(colours[i] >> 8), uint8_t(colours[i]), 0};
    std::memcpy(block.data() + 4 + 4 * i, &e, 4);
  }
  return CreatePalette(logical);
}

// Raster operations on known pixel values: destination 0x123456 and source 0x0F0F0F in a
// true-colour bitmap, destination index 0x5A and source index 0x0F in an 8-bit one, and a red
// brush (index 249 in an 8-bit bitmap). The results are the operations' Boolean formulas
// worked by hand.
struct RopCase {
  const char* name;
  DWORD rop;
  uint32_t rgb;
  uint8_t index;
};
constexpr uint32_t kRopDest = 0x123456, kRopSource = 0x0F0F0F;
constexpr uint8_t kRopDestIndex = 0x5A, kRopSourceIndex = 0x0F;
constexpr COLORREF kRopBrush = RGB(255, 0, 0);
inline const RopCase kRopCases[] = {
    {"SRCCOPY: S", SRCCOPY, 0x0F0F0F, 0x0F},
    {"SRCPAINT: S | D", SRCPAINT, 0x1F3F5F, 0x5F},
    {"SRCAND: S & D", SRCAND, 0x020406, 0x0A},
    {"SRCINVERT: S ^ D", SRCINVERT, 0x1D3B59, 0x55},
    {"SRCERASE: S & ~D", SRCERASE, 0x0D0B09, 0x05},
    {"NOTSRCCOPY: ~S", NOTSRCCOPY, 0xF0F0F0, 0xF0},
    {"NOTSRCERASE: ~(S | D)", NOTSRCERASE, 0xE0C0A0, 0xA0},
    {"MERGEPAINT: ~S | D", MERGEPAINT, 0xF2F4F6, 0xFA},
    {"MERGECOPY: P & S", MERGECOPY, 0x0F0000, 0x09},
    {"PATPAINT: P | ~S | D", PATPAINT, 0xFFF4F6, 0xFB},
    {"DSTINVERT: ~D", DSTINVERT, 0xEDCBA9, 0xA5},
    {"BLACKNESS", BLACKNESS, 0x000000, 0x00},
    {"WHITENESS", WHITENESS, 0xFFFFFF, 0xFF},
    {"0xB8 from its truth table: S ? D : P", 0x00B8074A, 0xF20406, 0xFA},
};

inline uint32_t RgbOf(COLORREF c) {
  return uint32_t(GetRValue(c)) << 16 | uint32_t(GetGValue(c)) << 8 | GetBValue(c);
}

}  // namespace gdi_test
