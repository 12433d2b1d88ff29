// Logical palettes: creation, entries, the nearest index, the stock palette of 20 static colours,
// and realisation into the colour table of an 8-bit bitmap.
#include <gtest/gtest.h>

#include "gdi_fixture.h"

namespace {

using gdi_test::MakePalette;
using gdi_test::MemoryDC;

// The 20 static colours, first ten then last ten, as 0x00RRGGBB.
const uint32_t kStatics[20] = {0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080,
                               0xC0C0C0, 0xC0DCC0, 0xA6CAF0, 0xFFFBF0, 0xA0A0A4, 0x808080, 0xFF0000,
                               0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};

uint32_t RgbOfEntry(const PALETTEENTRY& e) {
  return uint32_t(e.peRed) << 16 | uint32_t(e.peGreen) << 8 | e.peBlue;
}

TEST(Palette, CreateChecksVersionAndCount) {
  LOGPALETTE logical{0x300, 1, {{1, 2, 3, 0}}};
  HPALETTE palette = CreatePalette(&logical);
  EXPECT_NE(palette, 0);
  DeleteObject(palette);
  logical.palVersion = 0x200;
  EXPECT_EQ(CreatePalette(&logical), 0);
  logical = {0x300, 0, {}};
  EXPECT_EQ(CreatePalette(&logical), 0);
  EXPECT_EQ(CreatePalette(nullptr), 0);
}

TEST(Palette, EntriesAreCopiedWithinTheirRange) {
  HPALETTE palette = MakePalette({0x010203, 0x040506, 0x070809});
  PALETTEENTRY out[4] = {};
  EXPECT_EQ(GetPaletteEntries(palette, 0, 0, nullptr), 3);
  EXPECT_EQ(GetPaletteEntries(palette, 1, 10, out), 2);
  EXPECT_EQ(RgbOfEntry(out[0]), 0x040506u);
  EXPECT_EQ(RgbOfEntry(out[1]), 0x070809u);
  EXPECT_EQ(RgbOfEntry(out[2]), 0u);
  EXPECT_EQ(GetPaletteEntries(palette, 3, 1, out), 0);

  const PALETTEENTRY in[2] = {{0xAA, 0xBB, 0xCC, 0}, {0xDD, 0xEE, 0xFF, 0}};
  EXPECT_EQ(SetPaletteEntries(palette, 2, 2, in), 1);
  GetPaletteEntries(palette, 2, 1, out);
  EXPECT_EQ(RgbOfEntry(out[0]), 0xAABBCCu);
  EXPECT_EQ(SetPaletteEntries(palette, 5, 1, in), 0);
  EXPECT_EQ(SetPaletteEntries(HPALETTE(GetStockObject(DEFAULT_PALETTE)), 0, 1, in), 0);
  DeleteObject(palette);
  EXPECT_EQ(GetPaletteEntries(palette, 0, 0, nullptr), 0);
}

TEST(Palette, NearestIndexUsesSquaredDistanceAndTheLowestOnATie) {
  HPALETTE palette = MakePalette({0x000000, 0x030303, 0x060000, 0x646464, 0x646464, 0xFFFFFF});
  struct Case {
    COLORREF colour;
    UINT index;
  } const cases[] = {
      {RGB(0, 0, 0), 0},
      {RGB(6, 0, 0), 2},
      // Entry 1 is nearer than entry 2 by squared distance (27 against 36) though farther by the
      // sum of differences (9 against 6).
      {RGB(6, 6, 0), 1},
      {RGB(100, 100, 100), 3},  // a tie between 3 and 4
      {RGB(255, 250, 255), 5},
  };
  for (const auto& c : cases)
    EXPECT_EQ(GetNearestPaletteIndex(palette, c.colour), c.index) << std::hex << c.colour;
  EXPECT_EQ(GetNearestPaletteIndex(0, RGB(1, 1, 1)), 0);
  DeleteObject(palette);
}

TEST(Palette, StockPaletteHoldsTheTwentyStaticColours) {
  HPALETTE stock = HPALETTE(GetStockObject(DEFAULT_PALETTE));
  PALETTEENTRY entries[20];
  ASSERT_EQ(GetPaletteEntries(stock, 0, 20, entries), 20);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(RgbOfEntry(entries[i]), kStatics[i]) << i;
  // A new 8-bit bitmap shows them at 0-9 and 246-255 and black between.
  std::vector<uint8_t> row(256);
  for (int i = 0; i < 256; ++i) row[size_t(i)] = uint8_t(i);
  HBITMAP ramp = CreateBitmap(256, 1, 1, 8, row.data());
  auto pixels = platform::testing::BitmapPixels(ramp);
  for (int i = 0; i < 256; ++i) {
    uint32_t expected = i < 10 ? kStatics[i] : i >= 246 ? kStatics[i - 236] : 0;
    EXPECT_EQ(pixels.At(i, 0), expected) << i;
  }
  DeleteObject(ramp);
}

TEST(Palette, RealizeFillsAnEightBitColourTable) {
  HPALETTE palette = MakePalette({0x102030, 0x405060, 0x708090});
  MemoryDC m8(3, 1, 8), m32(3, 1, 32);
  for (HDC dc : {m8.dc(), m32.dc()}) SelectPalette(dc, palette, FALSE);
  EXPECT_EQ(RealizePalette(m8.dc()), 3);
  EXPECT_EQ(RealizePalette(m32.dc()), 0) << "a true-colour bitmap has no colour table";
  // Indices 0-2 of the 8-bit bitmap now show the palette's colours.
  EXPECT_EQ(GetPixel(m8.dc(), 0, 0), RGB(0x10, 0x20, 0x30));
  EXPECT_EQ(SetPixel(m8.dc(), 1, 0, RGB(0x70, 0x80, 0x91)), RGB(0x70, 0x80, 0x90));
  EXPECT_EQ(m8.pixels().IndexAt(1, 0), 2);

  // In the background the colour table is left alone.
  MemoryDC back(1, 1, 8);
  SelectPalette(back.dc(), palette, TRUE);
  EXPECT_EQ(RealizePalette(back.dc()), 0);
  EXPECT_EQ(GetPixel(back.dc(), 0, 0), RGB(0, 0, 0));
  EXPECT_EQ(SetPixel(back.dc(), 0, 0, RGB(0x10, 0x20, 0x70)), RGB(0, 0, 0x80)) << "nearest static colour";

  for (HDC dc : {m8.dc(), m32.dc(), back.dc()})
    SelectPalette(dc, HPALETTE(GetStockObject(DEFAULT_PALETTE)), FALSE);
  DeleteObject(palette);
}

}  // namespace
