// PatBlt and BitBlt: raster operations on the destination's pixel values, extents and clipping,
// conversion between depths, and copies within one bitmap that overlap.
#include <gtest/gtest.h>

#include "gdi_fixture.h"

namespace {

using gdi_test::MemoryDC;

// The stored values of a bitmap: indices for 1 and 8 bits, 0x00RRGGBB otherwise.
std::vector<uint32_t> Values(const MemoryDC& m) {
  // Both branches yield 32-bit values, so every test can compare one type whatever the depth.
  auto p = m.pixels();
  if (p.bits > 8) return p.rgb;
  return std::vector<uint32_t>(p.indices.begin(), p.indices.end());
}

// Each case fills a 2 x 1 bitmap and paints only the right pixel, so the left one shows whether
// the blit kept to its extents.
TEST(PatBlt, OperationsOnEachDepth) {
  struct Case {
    const char* why;
    int bits;
    COLORREF start;
    DWORD rop;
    COLORREF brush;
    // The stored value expected in the painted pixel. It must differ from what the start colour
    // stores, or the check on the neighbour fails. For the xor row, 0x0A141E ^ 0xFF000F gives
    // 0xF51411.
    uint32_t value;
  } const cases[] = {
      {"true colour: inverted RGB", 32, RGB(10, 20, 30), DSTINVERT, 0, 0xF5EBE1},
      {"true colour: black", 32, RGB(10, 20, 30), BLACKNESS, 0, 0},
      {"true colour: white", 32, RGB(10, 20, 30), WHITENESS, 0, 0xFFFFFF},
      {"true colour: brush", 32, RGB(10, 20, 30), PATCOPY, RGB(1, 2, 3), 0x010203},
      {"24 bits: brush xor destination", 24, RGB(10, 20, 30), PATINVERT, RGB(255, 0, 15), 0xF51411},
      {"8 bits: inverted index 1", 8, RGB(128, 0, 0), DSTINVERT, 0, 254},
      {"8 bits: black is index 0", 8, RGB(128, 0, 0), BLACKNESS, 0, 0},
      {"8 bits: white is index 255", 8, RGB(128, 0, 0), WHITENESS, 0, 255},
      {"8 bits: a red brush is the static red", 8, RGB(128, 0, 0), PATCOPY, RGB(255, 0, 0), 249},
      {"mono: inverted black", 1, RGB(0, 0, 0), DSTINVERT, 0, 1},
      {"mono: a dark grey brush is black", 1, RGB(255, 255, 255), PATCOPY, RGB(127, 127, 127), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    MemoryDC m(2, 1, c.bits);
    // On 8 bits the start colour RGB(128, 0, 0) is stored as index 1, which is why DSTINVERT is
    // expected to give 255 - 1 = 254: the index is inverted, not the colour.
    m.Fill(c.start);
    HBRUSH brush = CreateSolidBrush(c.brush);
    HGDIOBJ old = SelectObject(m.dc(), brush);
    EXPECT_TRUE(PatBlt(m.dc(), 1, 0, 1, 1, c.rop));
    // The brush has to leave the DC first, because DeleteObject refuses an object that is still
    // selected.
    SelectObject(m.dc(), old);
    DeleteObject(brush);
    EXPECT_EQ(Values(m)[1], c.value);
    EXPECT_NE(Values(m)[0], c.value) << "the pixel beside it is untouched";
  }
}

TEST(PatBlt, ExtentsReachBackAndAreClipped) {
  MemoryDC m(4, 3, 32);
  m.Fill(RGB(255, 255, 255));
  // Negative extents run back from the start point, which is itself left out: columns 1 and 2 of
  // row 1, which are elements 5 and 6 of the row-major vector.
  EXPECT_TRUE(PatBlt(m.dc(), 3, 2, -2, -1, BLACKNESS));
  const uint32_t W = 0xFFFFFF;
  EXPECT_EQ(m.pixels().rgb, (std::vector<uint32_t>{W, W, W, W, W, 0, 0, W, W, W, W, W}));
  // The right and bottom edges come to -32768 + 32767 = -1, so the area ends before the bitmap.
  // The call still succeeds and paints nothing.
  EXPECT_TRUE(PatBlt(m.dc(), -32768, -32768, 32767, 32767, BLACKNESS));
  // Here 3 + 32767 = 32770 no longer fits in 16 bits. An edge wrapped to a negative number would
  // lose the pixel at (3, 2), which has to turn black.
  EXPECT_TRUE(PatBlt(m.dc(), 3, 2, 32767, 32767, BLACKNESS));
  EXPECT_EQ(m.pixels().At(3, 2), 0u);
  EXPECT_EQ(m.pixels().At(2, 2), W);

  EXPECT_FALSE(PatBlt(m.dc(), 0, 0, 1, 1, SRCCOPY)) << "a raster operation with a source";
  SelectObject(m.dc(), GetStockObject(NULL_BRUSH));
  EXPECT_TRUE(PatBlt(m.dc(), 0, 0, 4, 3, PATCOPY));
  EXPECT_EQ(m.pixels().At(0, 0), W) << "the hollow brush paints nothing";
  SelectObject(m.dc(), GetStockObject(WHITE_BRUSH));
  EXPECT_FALSE(PatBlt(0, 0, 0, 1, 1, BLACKNESS));
}

TEST(BitBlt, RasterOperationsOnRgbAndIndices) {
  HBRUSH red = CreateSolidBrush(gdi_test::kRopBrush);
  for (const auto& c : gdi_test::kRopCases) {
    SCOPED_TRACE(c.name);
    for (int bits : {32, 8}) {
      // Bitmap rows passed to CreateBitmap are padded to 16 bits, so a single 8-bit pixel needs a
      // second byte.
      const uint8_t s8[2] = {gdi_test::kRopSourceIndex, 0}, d8[2] = {gdi_test::kRopDestIndex, 0};
      MemoryDC src(1, 1, bits, bits == 8 ? s8 : nullptr), dst(1, 1, bits, bits == 8 ? d8 : nullptr);
      // The 8-bit bitmaps got exact indices from their initial bits. The true-colour ones are set
      // by colour, to the values of kRopSource and kRopDest.
      if (bits == 32) {
        SetPixel(src.dc(), 0, 0, RGB(0x0F, 0x0F, 0x0F));
        SetPixel(dst.dc(), 0, 0, RGB(0x12, 0x34, 0x56));
      }
      // The pattern comes from the brush of the destination DC, so the source DC needs none. For
      // MERGECOPY on 8 bits, brush index 0xF9 & source 0x0F gives 0x09.
      HGDIOBJ old = SelectObject(dst.dc(), red);
      EXPECT_TRUE(BitBlt(dst.dc(), 0, 0, 1, 1, src.dc(), 0, 0, c.rop));
      SelectObject(dst.dc(), old);
      EXPECT_EQ(Values(dst)[0], bits == 32 ? c.rgb : c.index) << bits;
    }
  }
  DeleteObject(red);
}

TEST(BitBlt, CopiesAreClippedToBothBitmaps) {
  MemoryDC src(3, 2, 32), dst(5, 4, 32);
  // Every source pixel gets its own colour, none of them white: (2, 1) is stored as 0x000203. A
  // pixel found in the destination therefore tells where it came from.
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) SetPixel(src.dc(), int16_t(x), int16_t(y), RGB(0, y + 1, x + 1));
  struct Case {
    const char* why;
    int16_t x, y, w, h, xs, ys;
    // How many destination pixels stop being white. The two lists check only some corners, so this
    // count is what catches pixels painted outside the clipped area.
    int painted;
    std::vector<POINT> from;  // source pixels, and the destination pixels they land on
    std::vector<POINT> at;
  } const cases[] = {
      {"inside", 1, 1, 3, 2, 0, 0, 6, {{0, 0}, {2, 1}}, {{1, 1}, {3, 2}}},
      {"past the destination's corner", 3, 3, 3, 2, 0, 0, 2, {{0, 0}, {1, 0}}, {{3, 3}, {4, 3}}},
      {"before the destination's corner", -1, -1, 3, 2, 0, 0, 2, {{1, 1}, {2, 1}}, {{0, 0}, {1, 0}}},
      {"past the source's corner", 0, 0, 3, 2, 2, 1, 1, {{2, 1}}, {{0, 0}}},
      {"before the source's corner", 0, 0, 3, 2, -1, -1, 2, {{0, 0}, {1, 0}}, {{1, 1}, {2, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // The bitmap is shared by all cases, and the white fill removes what the previous copy left,
    // so that the count starts from zero.
    dst.Fill(RGB(255, 255, 255));
    // Clipping at one bitmap must shift the other side equally. With a source origin of (-1, -1),
    // source pixel (0, 0) lands on (1, 1), and the first row and column stay white.
    EXPECT_TRUE(BitBlt(dst.dc(), c.x, c.y, c.w, c.h, src.dc(), c.xs, c.ys, SRCCOPY));
    auto p = dst.pixels();
    int painted = 0;
    for (uint32_t v : p.rgb) painted += v != 0xFFFFFF;
    for (size_t i = 0; i < c.at.size(); ++i)
      EXPECT_EQ(p.At(c.at[i].x, c.at[i].y), uint32_t(c.from[i].y + 1) << 8 | uint32_t(c.from[i].x + 1));
    EXPECT_EQ(painted, c.painted);
  }
  // Unlike PatBlt, which runs back from its start point, BitBlt is expected to refuse a negative
  // width.
  EXPECT_FALSE(BitBlt(dst.dc(), 0, 0, -1, 1, src.dc(), 0, 0, SRCCOPY));
  EXPECT_FALSE(BitBlt(dst.dc(), 0, 0, 1, 1, 0, 0, 0, SRCCOPY));
}

TEST(BitBlt, ConvertsBetweenDepths) {
  // The highest bit is the leftmost pixel, so 0x40 reads 0, 1. The second byte only pads the row
  // to 16 bits.
  const uint8_t monoBits[2] = {0x40, 0};  // black, white
  HBITMAP mono = CreateBitmap(2, 1, 1, 1, monoBits);
  const uint8_t indexBits[2] = {1, 252};  // the static maroon and blue
  HBITMAP eight = CreateBitmap(2, 1, 1, 8, indexBits);
  HDC src = CreateCompatibleDC(0);
  // The initial bitmap is kept so that it can be selected again at the end, which releases
  // whichever test bitmap is in the DC by then.
  HGDIOBJ stock = SelectObject(src, mono);

  MemoryDC colour(2, 1, 32);
  BitBlt(colour.dc(), 0, 0, 2, 1, src, 0, 0, SRCCOPY);
  EXPECT_EQ(colour.pixels().rgb, (std::vector<uint32_t>{0x000000, 0xFFFFFF}))
      << "0 text colour, 1 background";

  SelectObject(src, eight);
  BitBlt(colour.dc(), 0, 0, 2, 1, src, 0, 0, SRCCOPY);
  EXPECT_EQ(colour.pixels().rgb, (std::vector<uint32_t>{0x800000, 0x0000FF})) << "through the colour table";

  MemoryDC toMono(3, 1, 1);
  SetPixel(colour.dc(), 0, 0, RGB(255, 255, 255));
  // One step away from white in red alone, so a conversion by nearest colour or by brightness
  // would wrongly give 1. The third mono pixel lies outside the copy and stays 0.
  SetPixel(colour.dc(), 1, 0, RGB(254, 255, 255));
  BitBlt(toMono.dc(), 0, 0, 2, 1, colour.dc(), 0, 0, SRCCOPY);
  EXPECT_EQ(Values(toMono), (std::vector<uint32_t>{1, 0, 0})) << "only the background colour becomes 1";

  MemoryDC toEight(1, 1, 8);
  SetPixel(colour.dc(), 0, 0, RGB(250, 0, 5));
  BitBlt(toEight.dc(), 0, 0, 1, 1, colour.dc(), 0, 0, SRCCOPY);
  EXPECT_EQ(Values(toEight)[0], 249u) << "nearest entry: the static red";

  // The 8-bit bitmap is still selected here and could not be deleted before this.
  SelectObject(src, stock);
  DeleteDC(src);
  DeleteObject(mono);
  DeleteObject(eight);
}

TEST(BitBlt, OverlappingCopiesWithinOneBitmap) {
  struct Case {
    const char* why;
    int width, height;
    int16_t x, y, w, h, xs, ys;
    std::vector<uint32_t> after;
  } const cases[] = {
      {"right by one", 6, 1, 1, 0, 5, 1, 0, 0, {1, 1, 2, 3, 4, 5}},
      {"left by one", 6, 1, 0, 0, 5, 1, 1, 0, {2, 3, 4, 5, 6, 6}},
      {"down by one", 1, 6, 0, 1, 1, 5, 0, 0, {1, 1, 2, 3, 4, 5}},
      {"up by one", 1, 6, 0, 0, 1, 5, 0, 1, {2, 3, 4, 5, 6, 6}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    MemoryDC m(c.width, c.height, 32);
    // Pixel i holds i + 1 along the longer side, so a row and a column both read 1 to 6 in the
    // row-major vector.
    for (int i = 0; i < 6; ++i)
      SetPixel(m.dc(), int16_t(c.width > 1 ? i : 0), int16_t(c.width > 1 ? 0 : i), RGB(0, 0, i + 1));
    // Source and destination share five pixels less one, so the copy order matters. Moving right
    // by one from left to right would read pixels already overwritten and give 1, 1, 1, 1, 1, 1.
    EXPECT_TRUE(BitBlt(m.dc(), c.x, c.y, c.w, c.h, m.dc(), c.xs, c.ys, SRCCOPY));
    EXPECT_EQ(m.pixels().rgb, c.after);
  }
}

}  // namespace
