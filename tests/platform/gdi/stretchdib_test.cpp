// StretchDIBits and SetDIBitsToDevice: every DIB depth with both colour usages into 8- and
// 32-bit bitmaps, nearest sampling against a model of the documented rule, mirroring, the source
// rectangle's origin, clipping at every edge, raster operations, bands and bad arguments.
#include <gtest/gtest.h>

#include <functional>

#include "gdi_fixture.h"

namespace {

using gdi_test::Dib;
using gdi_test::MakePalette;
using gdi_test::MemoryDC;

// Sixteen distinct colours for palettes and colour tables.
uint32_t Colour16(int k) {
  // For k from 0 to 15 each channel stays within a byte: red runs 5 to 245 and green 255 down to
  // 30. Red alone keeps the colours distinct. Colour16(1) is 0x15F025, in 0x00RRGGBB order.
  return uint32_t(k * 16 + 5) << 16 | uint32_t(255 - k * 15) << 8 | uint32_t(k * 37 % 256);
}
std::vector<uint32_t> Colours16() {
  std::vector<uint32_t> c;
  for (int k = 0; k < 16; ++k) c.push_back(Colour16(k));
  return c;
}
// The palette indices a DIB_PAL_COLORS table sends for pixel values 0-15: a permutation.
uint16_t Sent(int v) { return uint16_t((v * 7 + 3) % 16); }
// A COLORREF keeps red in its low byte, the reverse of the 0x00RRGGBB values that the expectations
// use.
COLORREF Ref(uint32_t rgb) { return RGB(uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb)); }

// Copies a 5 x 3 DIB at its own size, so only decoding and colour conversion can alter a pixel.
// The sixteen palette colours are realised in order, which lets an 8-bit destination be checked by
// index as well as by colour.
TEST(StretchDIBits, EveryDepthAndUsage) {
  struct Case {
    const char* why;
    int bits;
    UINT usage;
    bool topDown;
    int destBits;
  } const cases[] = {
      {"1 bit, RGB table, into 32 bits", 1, DIB_RGB_COLORS, false, 32},
      {"1 bit, palette indices, into 8 bits", 1, DIB_PAL_COLORS, false, 8},
      {"4 bits, RGB table, into 8 bits", 4, DIB_RGB_COLORS, false, 8},
      {"4 bits, palette indices, into 32 bits", 4, DIB_PAL_COLORS, false, 32},
      {"4 bits top-down, palette indices, into 8 bits", 4, DIB_PAL_COLORS, true, 8},
      {"8 bits, RGB table, into 32 bits", 8, DIB_RGB_COLORS, false, 32},
      {"8 bits, RGB table, into 24 bits", 8, DIB_RGB_COLORS, false, 24},
      {"8 bits, RGB table, into 8 bits", 8, DIB_RGB_COLORS, false, 8},
      {"8 bits, palette indices, into 8 bits", 8, DIB_PAL_COLORS, false, 8},
      {"8 bits, palette indices, into 32 bits", 8, DIB_PAL_COLORS, false, 32},
      {"24 bits into 32 bits", 24, DIB_RGB_COLORS, false, 32},
      {"24 bits top-down into 8 bits", 24, DIB_RGB_COLORS, true, 8},
      {"24 bits with DIB_PAL_COLORS, which it has no use for", 24, DIB_PAL_COLORS, false, 32},
      {"32 bits into 8 bits", 32, DIB_RGB_COLORS, false, 8},
      {"32 bits into 32 bits", 32, DIB_RGB_COLORS, false, 32},
  };
  HPALETTE palette = MakePalette(Colours16());
  const int W = 5, H = 3;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // An 8-bit DIB names 16 colours in biClrUsed; smaller ones leave it 0 (all 2^bits).
    Dib dib(W, H, c.bits, c.topDown, c.bits == 8 ? 16 : 0);
    // Pixel values must fit the depth and also stay within the sixteen colours of the palette: the
    // mask is 1 at 1 bit and 15 at every other depth here.
    int mask = c.bits < 8 ? (1 << c.bits) - 1 : 15;
    // Two entries are filled at 1 bit and sixteen at 4 and 8 bits; deeper DIBs hold colours
    // directly and get no table.
    for (int i = 0; i < (c.bits <= 8 ? std::min(16, 1 << c.bits) : 0); ++i) {
      if (c.usage == DIB_RGB_COLORS)
        dib.SetColour(i, Ref(Colour16(i)));
      else
        dib.SetIndex(i, Sent(i));
    }
    // Neighbouring columns differ, and above 1 bit so do neighbouring rows, so a picture drawn
    // upside down would fail. Pixel (0, 0) has value 3, or 1 after the 1-bit mask.
    auto value = [&](int x, int y) { return (x + 2 * y + 3) & mask; };
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) dib.Set(x, y, c.bits <= 8 ? uint32_t(value(x, y)) : Colour16(value(x, y)));

    MemoryDC m(W, H, c.destBits);
    // The palette has to be selected and realised before the call: realising is what puts colour k
    // at index k of an 8-bit destination.
    SelectPalette(m.dc(), palette, FALSE);
    RealizePalette(m.dc());
    EXPECT_EQ(StretchDIBits(m.dc(), 0, 0, W, H, 0, 0, W, H, dib.bits.data(), dib.info(), c.usage, SRCCOPY),
              H);
    auto p = m.pixels();
    for (int y = 0; y < H; ++y) {
      for (int x = 0; x < W; ++x) {
        // With palette indices, a pixel value passes through the table first: value 3 sends index
        // (3 x 7 + 3) % 16 = 8, so Colour16(8) is expected. At 24 bits the usage changes nothing
        // and the stored colour is expected.
        int e = (c.usage == DIB_PAL_COLORS && c.bits <= 8) ? Sent(value(x, y)) : value(x, y);
        EXPECT_EQ(p.At(x, y), Colour16(e)) << x << "," << y;
        if (c.destBits == 8) {
          EXPECT_EQ(p.IndexAt(x, y), e) << x << "," << y;
        }
      }
    }
    // The stock palette replaces ours before this DC goes away, so that no DC holds the palette
    // when it is deleted after the loop.
    SelectPalette(m.dc(), HPALETTE(GetStockObject(DEFAULT_PALETTE)), FALSE);
  }
  DeleteObject(palette);
}

// Separates sending a palette index as it stands from matching its colour. The table sends 1, 0,
// 7, 1. Matched by colour, entry 1 lands on the static blue at 252 and entry 0 on the static red
// at 249; sent directly, the indices are 1 and 0.
TEST(StretchDIBits, PaletteIndicesWithoutAnIdentityMapping) {
  // Palette entry 0 is near the static red, entry 1 near the static blue.
  HPALETTE palette = MakePalette({0xF00A0A, 0x0A0AF0});
  Dib dib(4, 1, 8, false, 4);
  for (int i = 0; i < 4; ++i) dib.Set(i, 0, uint32_t(i));
  dib.SetIndex(0, 1);
  dib.SetIndex(1, 0);
  dib.SetIndex(2, 7);  // past the palette's end: entry 0
  dib.SetIndex(3, 1);
  dib.header().biClrUsed = 3;  // pixel 3 is past the colour table: entry 0 of the table
  struct Case {
    const char* why;
    BOOL background;
    bool realise;
    std::vector<uint8_t> indices;
  } const cases[] = {
      {"background: nearest table entries", TRUE, true, {252, 249, 249, 252}},
      {"foreground, not yet realised: nearest table entries", FALSE, false, {252, 249, 249, 252}},
      {"foreground, realised: the indices sent", FALSE, true, {1, 0, 0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    MemoryDC m(4, 1, 8);
    SelectPalette(m.dc(), palette, c.background);
    // Until a foreground palette is realised, the bitmap's colour table still holds the static
    // colours, so the indices sent have no matching slots and are resolved by colour.
    if (c.realise) RealizePalette(m.dc());
    StretchDIBits(m.dc(), 0, 0, 4, 1, 0, 0, 4, 1, dib.bits.data(), dib.info(), DIB_PAL_COLORS, SRCCOPY);
    EXPECT_EQ(m.pixels().indices, c.indices);
    SelectPalette(m.dc(), HPALETTE(GetStockObject(DEFAULT_PALETTE)), FALSE);
  }
  DeleteObject(palette);

  // The stock palette realised: its entries sit at 0-9 and 246-255.
  MemoryDC m(3, 1, 8);
  // No palette has been selected, so this realises the stock one that a new DC starts with. Its
  // entries 10-19 lie 236 places higher in the colour table: entry 10 is expected at 246 and entry
  // 19 at 255.
  RealizePalette(m.dc());
  Dib stock(3, 1, 8, false, 3);
  for (int i = 0; i < 3; ++i) stock.Set(i, 0, uint32_t(i));
  stock.SetIndex(0, 9);
  stock.SetIndex(1, 10);
  stock.SetIndex(2, 19);
  StretchDIBits(m.dc(), 0, 0, 3, 1, 0, 0, 3, 1, stock.bits.data(), stock.info(), DIB_PAL_COLORS, SRCCOPY);
  EXPECT_EQ(m.pixels().indices, (std::vector<uint8_t>{9, 246, 255}));
}

TEST(StretchDIBits, AFullRealisedPaletteTakesEveryIndexExactly) {
  // A grey ramp of 256 entries with each colour four times: nearest-colour matching would fold
  // the indices, the realised palette must not.
  std::vector<uint32_t> ramp;
  // Entries 4-7 are all 0x010101. A nearest-colour search that takes the lowest index on a tie
  // would answer 4 for each of them, so indices 5, 6 and 7 would be lost.
  for (int i = 0; i < 256; ++i) ramp.push_back(uint32_t(i / 4) * 0x010101);
  HPALETTE palette = MakePalette(ramp);
  Dib dib(16, 16, 8);  // biClrUsed 0: 256 indices, the identity
  // Pixel number i, counted along the rows, has value i and table entry i, so all 256 indices are
  // exercised once.
  for (int i = 0; i < 256; ++i) {
    dib.SetIndex(i, uint16_t(i));
    dib.Set(i % 16, i / 16, uint32_t(i));
  }
  MemoryDC m8(16, 16, 8), m32(16, 16, 32);
  for (HDC dc : {m8.dc(), m32.dc()}) {
    SelectPalette(dc, palette, FALSE);
    RealizePalette(dc);
    EXPECT_EQ(
        StretchDIBits(dc, 0, 0, 16, 16, 0, 0, 16, 16, dib.bits.data(), dib.info(), DIB_PAL_COLORS, SRCCOPY),
        16);
  }
  auto p8 = m8.pixels(), p32 = m32.pixels();
  // The 8-bit bitmap must keep the index itself. The 32-bit one can show only the colour, which
  // four consecutive indices share: pixel 255 is 63 x 0x010101, or 0x3F3F3F.
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(p8.IndexAt(i % 16, i / 16), i);
    EXPECT_EQ(p32.At(i % 16, i / 16), uint32_t(i / 4) * 0x010101);
  }
  for (HDC dc : {m8.dc(), m32.dc()}) SelectPalette(dc, HPALETTE(GetStockObject(DEFAULT_PALETTE)), FALSE);
  DeleteObject(palette);
}

// Nearest sampling along one row, by hand: destination column i takes source column
// floor(i x source width / destination width).
TEST(StretchDIBits, NearestColumnsByHand) {
  // For 5 to 3 the columns are floor(0), floor(5 / 3) and floor(10 / 3), that is 0, 1, 3.
  // Mirroring counts i from the other end: with 4 to 6, destination 0 uses i = 5 and takes
  // floor(20 / 6) = 3.
  struct Case {
    const char* why;
    int16_t xDest, wDest, xSrc, wSrc;
    std::vector<int> columns;  // the source column shown at destination 0, 1, ...
  } const cases[] = {
      {"4 to 6 duplicates columns 0 and 2", 0, 6, 0, 4, {0, 0, 1, 2, 2, 3}},
      {"4 to 8 doubles", 0, 8, 0, 4, {0, 0, 1, 1, 2, 2, 3, 3}},
      {"4 to 3 drops column 3", 0, 3, 0, 4, {0, 1, 2}},
      {"5 to 2", 0, 2, 0, 5, {0, 2}},
      {"5 to 3", 0, 3, 0, 5, {0, 1, 3}},
      {"4 to 1", 0, 1, 0, 4, {0}},
      {"columns 1-3 to 5", 0, 5, 1, 3, {1, 1, 2, 2, 3}},
      {"a negative destination width mirrors", 6, -6, 0, 4, {3, 2, 2, 1, 0, 0}},
      {"a negative source width mirrors", 0, 6, 4, -4, {3, 2, 2, 1, 0, 0}},
      {"both negative do not", 6, -6, 4, -4, {0, 0, 1, 2, 2, 3}},
  };
  Dib dib(5, 1, 24);
  // Column x is stored as colour x + 1, so even column 0 differs from black and the value read
  // back names its source column.
  for (int x = 0; x < 5; ++x) dib.Set(x, 0, uint32_t(x + 1));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    MemoryDC m(8, 1, 32);
    m.Fill(RGB(255, 255, 255));
    StretchDIBits(m.dc(), c.xDest, 0, c.wDest, 1, c.xSrc, 0, c.wSrc, 1, dib.bits.data(), dib.info(),
                  DIB_RGB_COLORS, SRCCOPY);
    auto p = m.pixels();
    for (int x = 0; x < 8; ++x) {
      // Columns beyond the list must still have the white fill, which catches a call that paints
      // too wide.
      uint32_t expected = x < int(c.columns.size()) ? uint32_t(c.columns[size_t(x)] + 1) : 0xFFFFFF;
      EXPECT_EQ(p.At(x, 0), expected) << x;
    }
  }
}

// The documented sampling rule as an independent model: what a call paints at device pixel
// (x, y), or nothing. Source pixels are addressed by display row (0 at the top).
struct Call {
  // The order is that of the StretchDIBits arguments. An extent may be negative, in which case its
  // start is the edge the rectangle extends back from.
  int16_t xDest, yDest, wDest, hDest, xSrc, ySrc, wSrc, hSrc;
};
// Returns true when the pixel is painted and then gives its source in sx and sy. On false these
// may be unset, so a caller must test the result before reading them. For a bottom-up DIB of
// height 5, ySrc 1 with height 3 starts at display row 5 - 1 - 3 = 1.
bool Model(const Call& c, int W, int H, bool topDown, int x, int y, int& sx, int& sy) {
  // Turns a rectangle with a negative extent into the same span with a positive one and reports
  // the flip: start 6, extent -6 becomes 0 and 6.
  auto normalise = [](int& start, int& extent) {
    bool negative = extent < 0;
    if (negative) start += extent, extent = -extent;
    return negative;
  };
  // The work is done in int because a normalised extent can exceed 16 bits: start 32767 with width
  // -32768 becomes -1 and 32768.
  int dx = c.xDest, dw = c.wDest, dy = c.yDest, dh = c.hDest;
  int sx0 = c.xSrc, sw = c.wSrc, sy0 = c.ySrc, sh = c.hSrc;
  bool flipDx = normalise(dx, dw), flipSx = normalise(sx0, sw);
  bool flipDy = normalise(dy, dh), flipSy = normalise(sy0, sh);
  // A bottom-up DIB's rectangle rises from ySrc counted from the bottom row.
  int top = topDown ? sy0 : H - sy0 - sh;
  int i = x - dx, j = y - dy;
  if (i < 0 || i >= dw || j < 0 || j >= dh) return false;
  // Only a flip on one side mirrors the picture; flips of both source and destination cancel.
  if (flipDx != flipSx) i = dw - 1 - i;
  if (flipDy != flipSy) j = dh - 1 - j;
  // Both factors are non-negative after normalising, so integer division is the floor the rule
  // asks for. Shrinking 7 columns to 3, destination 2 takes 14 / 3 = 4.
  sx = sx0 + int(int64_t(i) * sw / dw);
  sy = top + int(int64_t(j) * sh / dh);
  // A sample outside the DIB paints nothing; it is not clamped to the nearest edge. With xSrc -3
  // at equal widths, destination columns 0-2 stay as they were and column 3 shows source column 0.
  return sx >= 0 && sx < W && sy >= 0 && sy < H;
}

// Draws each call from a 7 x 5 DIB onto a fresh white bitmap and compares every destination pixel
// with Model. A srcBits of 4 goes through a colour table; any other depth gets 0x00RRGGBB values
// written directly, so it must be a true-colour one.
void CheckAgainstModel(const std::vector<Call>& calls, int srcBits, bool topDown, int destW, int destH) {
  const int W = 7, H = 5;
  Dib dib(W, H, srcBits, topDown);
  std::function<uint32_t(int, int)> colour;
  if (srcBits == 4) {
    // Table entry i is a blue of i x 16 + 1, which is the low byte of the expected value. Source
    // (2, 1) has pixel value 5 and so shows as 81.
    for (int i = 0; i < 16; ++i) dib.SetColour(i, RGB(0, 0, i * 16 + 1));
    colour = [](int x, int y) { return uint32_t((x + 3 * y) % 16 * 16 + 1); };
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) dib.Set(x, y, uint32_t((x + 3 * y) % 16));
  } else {
    // Green holds the column plus one and blue the row plus one, so each source pixel has its own
    // colour and a mismatch reveals where it was sampled.
    colour = [](int x, int y) { return uint32_t(x + 1) << 8 | uint32_t(y + 1); };
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) dib.Set(x, y, colour(x, y));
  }
  for (const Call& c : calls) {
    SCOPED_TRACE(::testing::Message()
                 << "dest " << c.xDest << "," << c.yDest << " " << c.wDest << "x" << c.hDest << " src "
                 << c.xSrc << "," << c.ySrc << " " << c.wSrc << "x" << c.hSrc);
    MemoryDC m(destW, destH, 32);
    // White is a colour neither source pattern produces, so it stands for "not painted" in the
    // comparison below.
    m.Fill(RGB(255, 255, 255));
    // COLORONCOLOR drops surplus rows and columns when shrinking instead of combining them, which
    // is the behaviour Model describes.
    SetStretchBltMode(m.dc(), COLORONCOLOR);
    // The answer is the source height as passed, sign included, even when clipping leaves nothing
    // to paint.
    EXPECT_EQ(StretchDIBits(m.dc(), c.xDest, c.yDest, c.wDest, c.hDest, c.xSrc, c.ySrc, c.wSrc, c.hSrc,
                            dib.bits.data(), dib.info(), DIB_RGB_COLORS, SRCCOPY),
              c.hSrc);
    auto p = m.pixels();
    int wrong = 0;
    for (int y = 0; y < destH; ++y) {
      for (int x = 0; x < destW; ++x) {
        int sx, sy;
        uint32_t expected = Model(c, W, H, topDown, x, y, sx, sy) ? colour(sx, sy) : 0xFFFFFF;
        // Every mismatch is counted but only the first three are reported, which keeps a badly
        // wrong picture from flooding the log.
        if (p.At(x, y) != expected && ++wrong <= 3) ADD_FAILURE() << "pixel " << x << "," << y;
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

TEST(StretchDIBits, StretchingAndShrinkingFollowTheNearestRule) {
  // Every destination rectangle here fits inside the 24 x 14 bitmap, the widest ending at column
  // 21 and the lowest at row 12, so a failure points to sampling or mirroring and not to clipping.
  const std::vector<Call> calls = {
      {0, 0, 7, 5, 0, 0, 7, 5},     {0, 0, 13, 9, 0, 0, 7, 5},    {0, 0, 3, 2, 0, 0, 7, 5},
      {1, 2, 20, 3, 0, 0, 7, 5},    {0, 0, 1, 1, 0, 0, 7, 5},     {2, 1, 9, 11, 2, 1, 4, 3},
      {12, 0, -12, 10, 0, 0, 7, 5}, {0, 10, 12, -10, 0, 0, 7, 5}, {12, 10, -12, -10, 0, 0, 7, 5},
      {0, 0, 12, 10, 7, 0, -7, 5},  {0, 0, 12, 10, 0, 5, 7, -5},
  };
  for (bool topDown : {false, true}) {
    SCOPED_TRACE(topDown ? "top-down" : "bottom-up");
    CheckAgainstModel(calls, 24, topDown, 24, 14);
    CheckAgainstModel(calls, 4, topDown, 24, 14);
  }
}

TEST(StretchDIBits, SourceRectangleOriginFollowsTheRowOrder) {
  // A 5 x 4 DIB; ySrc 0 is the bottom row of a bottom-up DIB and the top row of a top-down one.
  for (bool topDown : {false, true}) {
    SCOPED_TRACE(topDown ? "top-down" : "bottom-up");
    Dib dib(5, 4, 24, topDown);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 5; ++x) dib.Set(x, y, uint32_t(x + 1) << 8 | uint32_t(y + 1));
    MemoryDC m(3, 2, 32);
    // The rectangle takes columns 1-3 and two rows from ySrc 0. Bottom-up, its top display row is
    // 4 - 0 - 2 = 2, so destination (0, 0) must be 0x0203; top-down it is 0x0201.
    StretchDIBits(m.dc(), 0, 0, 3, 2, 1, 0, 3, 2, dib.bits.data(), dib.info(), DIB_RGB_COLORS, SRCCOPY);
    int firstRow = topDown ? 0 : 2;  // display rows 2-3 are the bottom two
    auto p = m.pixels();
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) EXPECT_EQ(p.At(x, y), uint32_t(x + 2) << 8 | uint32_t(firstRow + y + 1));
  }
}

TEST(StretchDIBits, ClippedAtEveryEdge) {
  // The bitmap is 8 x 6. The rectangle from -30000 with extent 32767 covers it completely, and
  // column 0 takes floor(30000 x 7 / 32767) = 6. The one starting at -32768 ends at column -2 and
  // paints nothing. The later calls move the source rectangle off the DIB instead.
  const std::vector<Call> calls = {
      {-2, -2, 7, 5, 0, 0, 7, 5},
      {4, -2, 7, 5, 0, 0, 7, 5},
      {-2, 3, 7, 5, 0, 0, 7, 5},
      {4, 3, 7, 5, 0, 0, 7, 5},
      {-20, -20, 7, 5, 0, 0, 7, 5},
      {30, 30, 7, 5, 0, 0, 7, 5},
      {-30000, -30000, 32767, 32767, 0, 0, 7, 5},
      {-32768, 0, 32767, 3, 0, 0, 7, 5},
      {32767, 0, -32768, 4, 0, 0, 7, 5},
      {0, 0, 7, 5, -3, -2, 7, 5},
      {0, 0, 7, 5, 4, 3, 7, 5},
      {0, 0, 8, 6, -32768, -32768, 32767, 32767},
      {1, 1, 4, 3, 32000, 0, 7, 5},
  };
  // Row order matters for the source overhang: with ySrc -2 and height 5, the bottom-up rectangle
  // starts at display row 2 and runs off the bottom, while the top-down one starts at -2 and runs
  // off the top.
  CheckAgainstModel(calls, 24, false, 8, 6);
  CheckAgainstModel(calls, 4, true, 8, 6);
}

// Runs each raster operation twice: on a 32-bit bitmap, where the result is checked as a colour,
// and on an 8-bit one, where it is checked as a colour table index.
TEST(StretchDIBits, RasterOperationsOnRgbAndIndices) {
  // Sixteen greys leave the static red at index 249 the nearest colour to the red brush.
  std::vector<uint32_t> greys;
  for (int k = 0; k < 16; ++k) greys.push_back(uint32_t(k * 17) * 0x010101);
  HPALETTE palette = MakePalette(greys);
  HBRUSH red = CreateSolidBrush(gdi_test::kRopBrush);
  Dib rgb(1, 1, 24);
  rgb.Set(0, 0, gdi_test::kRopSource);
  Dib indices(1, 1, 8, false, 1);
  indices.SetIndex(0, gdi_test::kRopSourceIndex);
  for (const auto& c : gdi_test::kRopCases) {
    SCOPED_TRACE(c.name);
    MemoryDC m32(1, 1, 32);
    SetPixel(m32.dc(), 0, 0, Ref(gdi_test::kRopDest));
    SelectObject(m32.dc(), red);
    StretchDIBits(m32.dc(), 0, 0, 1, 1, 0, 0, 1, 1, rgb.bits.data(), rgb.info(), DIB_RGB_COLORS, c.rop);
    EXPECT_EQ(m32.pixels().At(0, 0), c.rgb);
    // The red brush is shared by all cases and deleted after the loop, so each DC gives it up
    // before being destroyed.
    SelectObject(m32.dc(), GetStockObject(WHITE_BRUSH));

    // The starting index is supplied as bitmap data, so no colour matching is involved in setting
    // it. The second byte pads the row to the 16-bit boundary CreateBitmap expects.
    const uint8_t d8[2] = {gdi_test::kRopDestIndex, 0};
    MemoryDC m8(1, 1, 8, d8);
    SelectPalette(m8.dc(), palette, FALSE);
    // Realising before the call makes the DIB's palette index reach the raster operation unchanged
    // instead of being matched by colour.
    RealizePalette(m8.dc());
    SelectObject(m8.dc(), red);
    StretchDIBits(m8.dc(), 0, 0, 1, 1, 0, 0, 1, 1, indices.bits.data(), indices.info(), DIB_PAL_COLORS,
                  c.rop);
    EXPECT_EQ(m8.pixels().IndexAt(0, 0), c.index);
    SelectObject(m8.dc(), GetStockObject(WHITE_BRUSH));
    SelectPalette(m8.dc(), HPALETTE(GetStockObject(DEFAULT_PALETTE)), FALSE);
  }
  DeleteObject(red);
  DeleteObject(palette);
}

// Each case starts from a valid 4 x 4 DIB and spoils one aspect, so a zero answer can be traced to
// that aspect alone.
TEST(StretchDIBits, BadArgumentsAnswerZeroAndPaintNothing) {
  struct Case {
    const char* why;
    std::function<void(BITMAPINFOHEADER&)> spoil;
    UINT usage;
    int16_t wDest, hDest, wSrc, hSrc;
    bool bothRefuse = true;  // SetDIBitsToDevice, which has no source extents, refuses it too
  };
  // For cases whose fault is in the arguments, the header stays as built.
  auto keep = [](BITMAPINFOHEADER&) {};
  const Case cases[] = {
      {"a core header size", [](BITMAPINFOHEADER& h) { h.biSize = 12; }, 0, 4, 4, 4, 4},
      {"a header size past the largest", [](BITMAPINFOHEADER& h) { h.biSize = 200; }, 0, 4, 4, 4, 4},
      {"two planes", [](BITMAPINFOHEADER& h) { h.biPlanes = 2; }, 0, 4, 4, 4, 4},
      {"RLE8", [](BITMAPINFOHEADER& h) { h.biCompression = BI_RLE8; }, 0, 4, 4, 4, 4},
      {"16 bits", [](BITMAPINFOHEADER& h) { h.biBitCount = 16; }, 0, 4, 4, 4, 4},
      {"2 bits", [](BITMAPINFOHEADER& h) { h.biBitCount = 2; }, 0, 4, 4, 4, 4},
      {"zero width", [](BITMAPINFOHEADER& h) { h.biWidth = 0; }, 0, 4, 4, 4, 4},
      {"negative width", [](BITMAPINFOHEADER& h) { h.biWidth = -4; }, 0, 4, 4, 4, 4},
      {"zero height", [](BITMAPINFOHEADER& h) { h.biHeight = 0; }, 0, 4, 4, 4, 4},
      {"a size past 32 bits of bytes",
       [](BITMAPINFOHEADER& h) {
         // At 8 bits a row is 2^31 bytes after rounding up to four, and there are 2^31 rows, 2^62
         // bytes in all. The height is also a value whose negation does not fit in 32 bits.
         h.biWidth = 0x7FFFFFFF;
         h.biHeight = INT32_MIN;
       },
       0, 4, 4, 4, 4},
      {"usage 2", keep, 2, 4, 4, 4, 4},
      {"zero destination width", keep, 0, 0, 4, 4, 4},
      {"zero destination height", keep, 0, 4, 0, 4, 4},
      {"zero source width", keep, 0, 4, 4, 0, 4, false},
      {"zero source height", keep, 0, 4, 4, 4, 0, false},
  };
  MemoryDC m(4, 4, 32);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    Dib dib(4, 4, 8);
    dib.bits.assign(dib.bits.size(), 1);
    c.spoil(dib.header());
    // Refilled for each case, so the pixel check reflects this case's calls only. Pixel (0, 0) is
    // the corner at which every destination rectangle here starts.
    m.Fill(RGB(9, 9, 9));
    EXPECT_EQ(StretchDIBits(m.dc(), 0, 0, c.wDest, c.hDest, 0, 0, c.wSrc, c.hSrc, dib.bits.data(), dib.info(),
                            c.usage, SRCCOPY),
              0);
    EXPECT_EQ(m.pixels().At(0, 0), 0x090909u);
    // The two cases with a zero source extent are skipped, since this function takes a single
    // width and height for both sides.
    if (c.bothRefuse) {
      EXPECT_EQ(
          SetDIBitsToDevice(m.dc(), 0, 0, c.wDest, c.hDest, 0, 0, 0, 4, dib.bits.data(), dib.info(), c.usage),
          0);
      EXPECT_EQ(m.pixels().At(0, 0), 0x090909u);
    }
  }
  Dib dib(4, 4, 8);
  // Null bits, a null header and a handle that came from no DC creation call are each refused in
  // turn.
  EXPECT_EQ(StretchDIBits(m.dc(), 0, 0, 4, 4, 0, 0, 4, 4, nullptr, dib.info(), 0, SRCCOPY), 0);
  EXPECT_EQ(StretchDIBits(m.dc(), 0, 0, 4, 4, 0, 0, 4, 4, dib.bits.data(), nullptr, 0, SRCCOPY), 0);
  EXPECT_EQ(StretchDIBits(0x7FFF, 0, 0, 4, 4, 0, 0, 4, 4, dib.bits.data(), dib.info(), 0, SRCCOPY), 0);
  // A mirrored source answers its negative height; a call clipped away still answers it.
  EXPECT_EQ(StretchDIBits(m.dc(), 0, 0, 4, 4, 0, 4, 4, -3, dib.bits.data(), dib.info(), 0, SRCCOPY), -3);
  EXPECT_EQ(StretchDIBits(m.dc(), 100, 0, 4, 4, 0, 0, 4, 3, dib.bits.data(), dib.info(), 0, SRCCOPY), 3);
}

// Sends a six-row DIB as two bands of three scan lines. The header describes the whole DIB both
// times, while the bits pointer addresses the first line of the band.
TEST(SetDIBitsToDevice, BandsMakeUpTheWholeDib) {
  for (bool topDown : {false, true}) {
    SCOPED_TRACE(topDown ? "top-down" : "bottom-up");
    Dib dib(4, 6, 24, topDown);
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 4; ++x) dib.Set(x, y, uint32_t(x + 1) << 8 | uint32_t(y + 1));
    MemoryDC m(4, 6, 32);
    m.Fill(RGB(255, 255, 255));
    // The first band holds scan lines 0-2: the bottom rows of a bottom-up DIB, the top of a top-down.
    EXPECT_EQ(SetDIBitsToDevice(m.dc(), 0, 0, 4, 6, 0, 0, 0, 3, dib.bits.data(), dib.info(), DIB_RGB_COLORS),
              3);
    auto p = m.pixels();
    for (int y = 0; y < 6; ++y) {
      bool painted = topDown ? y < 3 : y >= 3;
      EXPECT_EQ(p.At(1, y), painted ? (2u << 8 | uint32_t(y + 1)) : 0xFFFFFFu) << y;
    }
    EXPECT_EQ(SetDIBitsToDevice(m.dc(), 0, 0, 4, 6, 0, 0, 3, 3, dib.bits.data() + 3 * dib.stride, dib.info(),
                                DIB_RGB_COLORS),
              3);
    p = m.pixels();
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 4; ++x) EXPECT_EQ(p.At(x, y), uint32_t(x + 1) << 8 | uint32_t(y + 1));

    // A band reaching past the DIB counts only its lines within; one past the end paints nothing.
    EXPECT_EQ(SetDIBitsToDevice(m.dc(), 0, 0, 4, 6, 0, 0, 4, 10, dib.bits.data(), dib.info(), 0), 2);
    // Scan lines run from 0 to 5, so a start of 6 is the first value past the end.
    EXPECT_EQ(SetDIBitsToDevice(m.dc(), 0, 0, 4, 6, 0, 0, 6, 1, dib.bits.data(), dib.info(), 0), 0);
  }
}

// Uses a bottom-up DIB with ySrc 1, so the three rows taken begin at display row 4 - 1 - 3 = 0.
// The answer is 4, the number of scan lines supplied, although three rows are painted.
TEST(SetDIBitsToDevice, CopiesASourceRectangleUnstretched) {
  Dib dib(5, 4, 24);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x) dib.Set(x, y, uint32_t(x + 1) << 8 | uint32_t(y + 1));
  MemoryDC m(4, 4, 32);
  m.Fill(RGB(255, 255, 255));
  // Columns 1-2 of the three rows above the bottom one (display rows 0-2), placed at (2, 1)
  // against the bitmap's right and bottom edges.
  EXPECT_EQ(SetDIBitsToDevice(m.dc(), 2, 1, 2, 3, 1, 1, 0, 4, dib.bits.data(), dib.info(), 0), 4);
  auto p = m.pixels();
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      // Destination (x, y) shows source (x - 1, y - 1), whose colour holds each coordinate plus
      // one, so the offsets cancel: (2, 1) must be 0x0201. Everything left of column 2 or above
      // row 1 keeps the white fill.
      uint32_t expected = (x >= 2 && y >= 1) ? (uint32_t(x) << 8 | uint32_t(y)) : 0xFFFFFF;
      EXPECT_EQ(p.At(x, y), expected) << x << "," << y;
    }
}

}  // namespace
