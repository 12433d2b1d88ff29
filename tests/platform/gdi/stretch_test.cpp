// StretchBlt: nearest source pixels for enlarging, shrinking and mirroring, conversion between
// depths as BitBlt does it, the raster operation, and source pixels outside the source leaving
// the destination alone.
#include <gtest/gtest.h>

#include "leakcheck.h"
#include "platform/gdi.h"
#include "platform/testing_gdi.h"

namespace {

using limner::testing::CountedTest;

// Holds one bitmap selected into its own memory DC for its whole life, so a test can draw through
// dc and read the result through Pixels(). Passing null data leaves the initial contents to
// CreateBitmap.
struct Canvas {
  Canvas(int16_t width, int16_t height, UINT bits, const void* data = nullptr) {
    bitmap = CreateBitmap(width, height, 1, bits, data);
    dc = CreateCompatibleDC(0);
    old = SelectObject(dc, bitmap);
  }
  ~Canvas() {
    // The previous bitmap goes back first, because GDI does not delete a bitmap properly while a
    // DC still has it selected.
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(bitmap);
  }
  platform::testing::Pixels Pixels() const { return platform::testing::BitmapPixels(bitmap); }
  HBITMAP bitmap;
  HDC dc;
  HGDIOBJ old;
};

class StretchTest : public CountedTest {};

TEST_F(StretchTest, NearestPixelsAndMirrors) {
  // A 2 x 1 source: red, blue.
  const uint32_t source[2] = {0xFF0000, 0x0000FF};
  struct Case {
    const char* why;
    int16_t x, width, xSource, sourceWidth;
    uint32_t row[4];
  };
  // Destination column i takes source column floor(i x 2 / 4) in the doubled case, giving 0, 0, 1,
  // 1. A start of 4 with width -4 still covers columns 0-3. Starting the source at 1 with width 2
  // asks for columns 1 and 2; column 2 does not exist, so the right half stays green.
  const Case cases[] = {
      {"enlarged: each doubled", 0, 4, 0, 2, {0xFF0000, 0xFF0000, 0x0000FF, 0x0000FF}},
      {"mirrored by the destination", 4, -4, 0, 2, {0x0000FF, 0x0000FF, 0xFF0000, 0xFF0000}},
      {"mirrored by the source", 0, 4, 2, -2, {0x0000FF, 0x0000FF, 0xFF0000, 0xFF0000}},
      {"shrunk: the first of each pair", 0, 1, 0, 2, {0xFF0000, 0x00FF00, 0x00FF00, 0x00FF00}},
      {"past the source: left alone", 0, 4, 1, 2, {0x0000FF, 0x0000FF, 0x00FF00, 0x00FF00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Two destination rows from a one-row source: both must show the same colours. The green fill
    // occurs nowhere in the source, so it marks pixels left unpainted.
    Canvas from(2, 1, 32, source), to(4, 2, 32);
    HBRUSH green = CreateSolidBrush(RGB(0, 255, 0));
    HGDIOBJ oldBrush = SelectObject(to.dc, green);
    PatBlt(to.dc, 0, 0, 4, 2, PATCOPY);
    SelectObject(to.dc, oldBrush);
    DeleteObject(green);
    EXPECT_TRUE(StretchBlt(to.dc, c.x, 0, c.width, 2, from.dc, c.xSource, 0, c.sourceWidth, 1, SRCCOPY));
    const auto pixels = to.Pixels();
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 4; ++x) EXPECT_EQ(pixels.At(x, y), c.row[x]) << x << "," << y;
  }
}

TEST_F(StretchTest, DepthsConvertAndRasterOperationsApply) {
  // Monochrome 0 becomes the text colour (black), 1 the background (white).
  const uint8_t mono[2] = {0x40, 0};  // 0, 1 in the first two pixels
  Canvas from(2, 1, 1, mono), to(4, 1, 32);
  EXPECT_TRUE(StretchBlt(to.dc, 0, 0, 4, 1, from.dc, 0, 0, 2, 1, SRCCOPY));
  auto pixels = to.Pixels();
  EXPECT_EQ(pixels.At(0, 0), 0x000000u);
  EXPECT_EQ(pixels.At(1, 0), 0x000000u);
  EXPECT_EQ(pixels.At(2, 0), 0xFFFFFFu);
  EXPECT_EQ(pixels.At(3, 0), 0xFFFFFFu);
  EXPECT_TRUE(StretchBlt(to.dc, 0, 0, 4, 1, from.dc, 0, 0, 2, 1, SRCINVERT));  // white ^ white
  pixels = to.Pixels();
  // A plain copy would have left white here, so black shows the operation was applied.
  EXPECT_EQ(pixels.At(3, 0), 0x000000u);
  EXPECT_FALSE(StretchBlt(to.dc, 0, 0, 0, 1, from.dc, 0, 0, 2, 1, SRCCOPY));
  EXPECT_FALSE(StretchBlt(to.dc, 0, 0, 4, 1, 0, 0, 0, 2, 1, SRCCOPY));
}

}  // namespace
