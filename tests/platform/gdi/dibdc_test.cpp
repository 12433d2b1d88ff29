// DIB device contexts: drawing lands in the caller's own 8-bit bits (bottom-up and top-down),
// colours become the nearest of the DIB's biClrUsed entries, the DC describes the DIB, and the
// drivers and DIBs it cannot draw into are refused.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "leakcheck.h"
#include "platform/gdi.h"

namespace {

// A packed 8-bit DIB: header, `colours` grey-blue entries (entry i = (i * 40, i * 40, 200)) and
// zeroed rows of width x |height| pixels.
std::vector<uint8_t> PackedDib(int width, int height, int colours, DWORD used) {
  size_t stride = (size_t(width) + 3) / 4 * 4;
  std::vector<uint8_t> dib(40 + 4 * size_t(colours) + stride * size_t(height < 0 ? -height : height), 0);
  BITMAPINFOHEADER h{};
  h.biSize = 40;
  h.biWidth = width;
  h.biHeight = height;
  h.biPlanes = 1;
  h.biBitCount = 8;
  h.biClrUsed = used;
  std::memcpy(dib.data(), &h, sizeof h);
  for (int i = 0; i < colours; ++i) {
    dib[40 + 4 * i] = 200;
    dib[40 + 4 * i + 1] = uint8_t(i * 40);
    dib[40 + 4 * i + 2] = uint8_t(i * 40);
  }
  return dib;
}

class DibDC : public limner::testing::CountedTest {};

TEST_F(DibDC, PaintingLandsInTheCallersBits) {
  for (int sign : {1, -1}) {
    std::vector<uint8_t> dib = PackedDib(5, 3 * sign, 4, 4);
    HDC dc = CreateDC("dib", nullptr, nullptr, dib.data());
    ASSERT_NE(dc, 0);
    EXPECT_EQ(GetDeviceCaps(dc, HORZRES), 5);
    EXPECT_EQ(GetDeviceCaps(dc, VERTRES), 3);
    EXPECT_EQ(GetDeviceCaps(dc, BITSPIXEL), 8);
    // A 24-bit 1 x 3 source, top row first: entry 3's colour, near entry 1, exactly entry 2.
    struct {
      BITMAPINFOHEADER h;
    } source{{40, 1, -3, 1, 24, BI_RGB, 0, 0, 0, 0, 0}};
    const uint8_t pixels[12] = {200, 120, 120, 0, 190, 45, 35, 0, 200, 80, 80, 0};  // rows padded to 4 bytes
    SetStretchBltMode(dc, COLORONCOLOR);
    // Stretched over the whole DC: each source row becomes one destination row.
    EXPECT_EQ(StretchDIBits(dc, 0, 0, 5, 3, 0, 0, 1, 3, pixels, reinterpret_cast<const BITMAPINFO*>(&source),
                            DIB_RGB_COLORS, SRCCOPY),
              3);
    const uint8_t* bits = dib.data() + 40 + 16;
    const int wanted[3] = {3, 1, 2};  // display rows, top first
    for (int y = 0; y < 3; ++y) {
      int memoryRow = sign > 0 ? 2 - y : y;
      for (int x = 0; x < 5; ++x) EXPECT_EQ(bits[memoryRow * 8 + x], wanted[y]) << sign << " " << x << "," << y;
      EXPECT_EQ(bits[memoryRow * 8 + 5], 0) << "padding stays";
    }
    // A brush of entry 1's colour, one pixel.
    HBRUSH brush = CreateSolidBrush(RGB(40, 40, 200));
    HGDIOBJ old = SelectObject(dc, brush);
    EXPECT_TRUE(PatBlt(dc, 4, 0, 1, 1, PATCOPY));
    EXPECT_EQ(bits[(sign > 0 ? 2 : 0) * 8 + 4], 1);
    SelectObject(dc, old);
    DeleteObject(brush);
    EXPECT_TRUE(DeleteDC(dc));
  }
}

TEST_F(DibDC, OnlyTheUsedColoursAreNearest) {
  // Entries past biClrUsed are not the DIB's: black paints entry 0, the nearest used one.
  std::vector<uint8_t> dib = PackedDib(2, 1, 2, 2);
  dib[40] = dib[41] = dib[42] = 90;  // entry 0 (90, 90, 90)
  HDC dc = CreateDC("DIB", nullptr, nullptr, dib.data());
  ASSERT_NE(dc, 0);
  EXPECT_EQ(SetPixel(dc, 1, 0, RGB(0, 0, 0)), RGB(90, 90, 90));
  EXPECT_EQ(dib[40 + 8 + 1], 0);
  DeleteDC(dc);
}

TEST_F(DibDC, RefusesOtherDriversAndDibs) {
  std::vector<uint8_t> dib = PackedDib(4, 4, 256, 0);
  EXPECT_EQ(CreateDC("DISPLAY", nullptr, nullptr, dib.data()), 0);
  EXPECT_EQ(CreateDC("DIB", nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(CreateDC(nullptr, nullptr, nullptr, dib.data()), 0);
  struct Bad {
    const char* why;
    int field;  // byte offset
    int width;  // bytes
    uint32_t value;
  } const cases[] = {{"24 bits", 14, 2, 24}, {"run lengths", 16, 4, BI_RLE8}, {"no width", 4, 4, 0},
                     {"two planes", 12, 2, 2}, {"too many colours", 32, 4, 257}, {"short header", 0, 4, 12}};
  for (const Bad& c : cases) {
    std::vector<uint8_t> copy = PackedDib(4, 4, 256, 0);
    std::memcpy(copy.data() + c.field, &c.value, size_t(c.width));
    EXPECT_EQ(CreateDC("DIB", nullptr, nullptr, copy.data()), 0) << c.why;
  }
  // Bitmaps select only into memory DCs.
  std::vector<uint8_t> good = PackedDib(4, 4, 256, 0);
  HDC dc = CreateDC("DIB", nullptr, nullptr, good.data());
  HBITMAP bitmap = CreateBitmap(2, 2, 1, 8, nullptr);
  EXPECT_EQ(SelectObject(dc, bitmap), 0);
  DeleteObject(bitmap);
  DeleteDC(dc);
}

}  // namespace
