// Bitmaps: initial bits in rows padded to 16 bits, the BITMAP record, rejected formats, and the
// nearest colours SetPixel stores in each depth.
#include <gtest/gtest.h>

#include "gdi_fixture.h"

namespace {

using gdi_test::MemoryDC;

// Creates bitmaps of 1, 8, 24 and 32 bits and checks what comes back through GetObject,
// BitmapPixels and GetPixel. The creation tests hand CreateBitmap raw rows or null and delete the
// handle themselves; the pixel tests draw through a MemoryDC on a small bitmap. Colours come in
// two orders: COLORREF values for SetPixel and GetPixel, 0x00RRGGBB in the rgb lists.
struct InitialBitsCase {
  const char* why;
  int16_t width, height;
  UINT bits;
  std::vector<uint8_t> rows;
  int16_t widthBytes;
  std::vector<uint32_t> rgb;
};

TEST(Bitmap, InitialBitsAreTopDownRowsPaddedTo16Bits) {
  // A row takes width x bits rounded up to 16 bits: 3 mono pixels fill 2 bytes, and 3 pixels of 24
  // bits are 72 bits and fill 10. Pad bytes such as 0xFF and 0xEE would show if read as pixels. In
  // mono the high bit is leftmost: 0xA0 starts with 101, so white, black, white.
  const InitialBitsCase cases[] = {
      {"mono, 3 wide: one byte and a pad byte per row",
       3,
       2,
       1,
       {0xA0, 0x00, 0x40, 0xFF},
       2,
       {0xFFFFFF, 0, 0xFFFFFF, 0, 0xFFFFFF, 0}},
      {"8-bit indices into the static colours", 3, 1, 8, {0, 1, 255, 7}, 4, {0x000000, 0x800000, 0xFFFFFF}},
      {"24-bit, 1 wide: blue, green, red and a pad byte",
       1,
       2,
       24,
       {0x11, 0x22, 0x33, 0xEE, 0x44, 0x55, 0x66, 0xEE},
       4,
       {0x332211, 0x665544}},
      {"24-bit, 3 wide: 9 bytes padded to 10",
       3,
       1,
       24,
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 0xEE},
       10,
       {0x030201, 0x060504, 0x090807}},
      {"32-bit: the fourth byte is not part of the colour",
       1,
       1,
       32,
       {0x11, 0x22, 0x33, 0x99},
       4,
       {0x332211}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    HBITMAP bitmap = CreateBitmap(c.width, c.height, 1, c.bits, c.rows.data());
    ASSERT_NE(bitmap, 0);
    BITMAP record{};
    EXPECT_EQ(GetObject(bitmap, sizeof record, &record), int16_t(sizeof record));
    EXPECT_EQ(record.bmType, 0);
    EXPECT_EQ(record.bmWidth, c.width);
    EXPECT_EQ(record.bmHeight, c.height);
    EXPECT_EQ(record.bmWidthBytes, c.widthBytes);
    EXPECT_EQ(record.bmPlanes, 1);
    EXPECT_EQ(record.bmBitsPixel, c.bits);
    EXPECT_EQ(platform::testing::BitmapPixels(bitmap).rgb, c.rgb);
    EXPECT_TRUE(DeleteObject(bitmap));
  }
}

// Null bits are passed, so each refusal rests on the size or format alone. The last case needs
// 32767 x 4 x 32767 = 4,294,705,156 bytes, just under 2^32: it fits unsigned 32-bit arithmetic and
// has to be refused without a wrap to reveal it.
TEST(Bitmap, UnsupportedSizesAndFormatsGiveNoBitmap) {
  struct Case {
    const char* why;
    int16_t width, height;
    UINT planes, bits;
  } const cases[] = {
      {"zero width", 0, 4, 1, 8},
      {"zero height", 4, 0, 1, 8},
      {"negative width", -5, 4, 1, 8},
      {"two planes", 4, 4, 2, 1},
      {"4 bits per pixel", 4, 4, 1, 4},
      {"16 bits per pixel", 4, 4, 1, 16},
      {"4 GB of pixels", 32767, 32767, 1, 32},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(CreateBitmap(c.width, c.height, c.planes, c.bits, nullptr), 0);
  }
}

TEST(Bitmap, GetObjectCopiesNoMoreThanAsked) {
  HBITMAP bitmap = CreateBitmap(5, 3, 1, 8, nullptr);
  EXPECT_EQ(GetObject(bitmap, 0, nullptr), int16_t(sizeof(BITMAP)));
  uint8_t buffer[sizeof(BITMAP) + 4];
  std::memset(buffer, 0xAB, sizeof buffer);
  // Four bytes cover bmType and bmWidth; the byte after them must keep its 0xAB.
  EXPECT_EQ(GetObject(bitmap, 4, buffer), 4);
  int16_t width;
  std::memcpy(&width, buffer + 2, 2);
  EXPECT_EQ(width, 5);
  EXPECT_EQ(buffer[4], 0xAB);
  EXPECT_EQ(GetObject(GetStockObject(WHITE_BRUSH), sizeof buffer, buffer), 0);
  DeleteObject(bitmap);
}

// Grey 128 is 127 from white and 128 from black, so it turns white; 127 is the mirror case.
// SetPixel returns the colour stored, not the one asked for.
TEST(Bitmap, SetPixelStoresTheNearestColourOfTheDepth) {
  struct Case {
    const char* why;
    int bits;
    COLORREF in, out;
    int index;  // the stored value for 1 and 8 bits
  } const cases[] = {
      {"true colour keeps it", 32, RGB(1, 2, 3), RGB(1, 2, 3), -1},
      {"24 bits keeps it", 24, RGB(250, 7, 9), RGB(250, 7, 9), -1},
      {"dark red to the static maroon", 8, RGB(130, 2, 0), RGB(128, 0, 0), 1},
      {"near white to white at 255", 8, RGB(250, 250, 250), RGB(255, 255, 255), 255},
      {"pale blue to the static sky blue", 8, RGB(170, 200, 235), RGB(166, 202, 240), 9},
      {"mid grey 128 is nearer white", 1, RGB(128, 128, 128), RGB(255, 255, 255), 1},
      {"grey 127 is nearer black", 1, RGB(127, 127, 127), RGB(0, 0, 0), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    MemoryDC m(3, 2, c.bits);
    EXPECT_EQ(SetPixel(m.dc(), 2, 1, c.in), c.out);
    EXPECT_EQ(GetPixel(m.dc(), 2, 1), c.out);
    EXPECT_EQ(GetPixel(m.dc(), 0, 0), RGB(0, 0, 0));
    if (c.index >= 0) {
      EXPECT_EQ(m.pixels().IndexAt(2, 1), c.index);
    }
  }
}

TEST(Bitmap, PixelsOutsideTheBitmapAreInvalid) {
  MemoryDC m(3, 2, 32);
  // The first four points lie one step past each edge of the 3 x 2 bitmap; the last uses the
  // 16-bit limits, where offset arithmetic could wrap.
  for (POINT p : {POINT{-1, 0}, POINT{3, 0}, POINT{0, -1}, POINT{0, 2}, POINT{-32768, 32767}}) {
    EXPECT_EQ(SetPixel(m.dc(), p.x, p.y, RGB(255, 0, 0)), CLR_INVALID);
    EXPECT_EQ(GetPixel(m.dc(), p.x, p.y), CLR_INVALID);
  }
  EXPECT_EQ(GetPixel(0, 0, 0), CLR_INVALID);
}

}  // namespace
