// Memory DCs: what they report of themselves, selecting and deleting objects, the stretching
// mode, and that every handle made is given back.
#include <gtest/gtest.h>

#include "gdi_fixture.h"

namespace {

using gdi_test::MemoryDC;
using platform::HandleKind;

TEST(DC, CapsDescribeTheScreenUntilABitmapIsSelected) {
  HDC dc = CreateCompatibleDC(0);
  ASSERT_NE(dc, 0);
  // The DC already holds a 1 x 1 monochrome bitmap, yet it has to report the depth and size of the
  // screen until another bitmap is selected.
  EXPECT_EQ(GetDeviceCaps(dc, BITSPIXEL), 32);
  EXPECT_EQ(GetDeviceCaps(dc, PLANES), 1);
  EXPECT_EQ(GetDeviceCaps(dc, HORZRES), 1024);
  EXPECT_EQ(GetDeviceCaps(dc, VERTRES), 768);
  EXPECT_EQ(GetDeviceCaps(dc, RASTERCAPS) & RC_PALETTE, 0);
  EXPECT_EQ(GetDeviceCaps(dc, SIZEPALETTE), 0);
  EXPECT_EQ(GetDeviceCaps(dc, TECHNOLOGY), DT_RASDISPLAY);

  struct Case {
    int bits;
    // NUMCOLORS is -1 above 8 bits. An 8-bit bitmap reports the 20 static colours there, but all
    // 256 entries as its palette size.
    int16_t numColours, sizePalette, paletteCap;
  } const cases[] = {{1, 2, 0, 0}, {8, 20, 256, RC_PALETTE}, {24, -1, 0, 0}, {32, -1, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bits);
    HBITMAP bitmap = CreateBitmap(40, 30, 1, UINT(c.bits), nullptr);
    HGDIOBJ stock = SelectObject(dc, bitmap);
    EXPECT_EQ(GetDeviceCaps(dc, BITSPIXEL), c.bits);
    EXPECT_EQ(GetDeviceCaps(dc, HORZRES), 40);
    EXPECT_EQ(GetDeviceCaps(dc, VERTRES), 30);
    EXPECT_EQ(GetDeviceCaps(dc, NUMCOLORS), c.numColours);
    EXPECT_EQ(GetDeviceCaps(dc, SIZEPALETTE), c.sizePalette);
    EXPECT_EQ(GetDeviceCaps(dc, RASTERCAPS) & RC_PALETTE, c.paletteCap);
    EXPECT_NE(GetDeviceCaps(dc, RASTERCAPS) & RC_STRETCHDIB, 0);
    // Putting the initial bitmap back lets this one be deleted, and leaves the DC as it was for
    // the next depth and for the compatible DC made after the loop.
    SelectObject(dc, stock);
    DeleteObject(bitmap);
  }
  // A DC made compatible with another inherits its device.
  HDC second = CreateCompatibleDC(dc);
  EXPECT_EQ(GetDeviceCaps(second, BITSPIXEL), 32);
  DeleteDC(second);
  DeleteDC(dc);
  // The handle is stale by now, and a query on it answers 0.
  EXPECT_EQ(GetDeviceCaps(dc, BITSPIXEL), 0);
}

TEST(DC, CompatibleBitmapsTakeTheSelectedBitmapsFormat) {
  HDC dc = CreateCompatibleDC(0);
  HBITMAP mono = CreateCompatibleBitmap(dc, 8, 8);  // the initial 1 x 1 bitmap is monochrome
  BITMAP record{};
  GetObject(mono, sizeof record, &record);
  EXPECT_EQ(record.bmBitsPixel, 1);
  HBITMAP eight = CreateBitmap(4, 4, 1, 8, nullptr);
  HGDIOBJ stock = SelectObject(dc, eight);
  // The selected bitmap now has 8 bits, so the same call that made a monochrome bitmap above makes
  // an 8-bit one.
  HBITMAP made = CreateCompatibleBitmap(dc, 3, 2);
  GetObject(made, sizeof record, &record);
  EXPECT_EQ(record.bmBitsPixel, 8);
  EXPECT_EQ(record.bmWidth, 3);
  EXPECT_EQ(CreateCompatibleBitmap(0x7FFF, 3, 2), 0);
  // Only the 8-bit bitmap was ever selected, and it must be released before the loop expects every
  // delete to succeed.
  SelectObject(dc, stock);
  for (HBITMAP b : {mono, eight, made}) EXPECT_TRUE(DeleteObject(b));
  DeleteDC(dc);
}

TEST(DC, SelectAnswersThePreviousObjectAndSelectedObjectsSurviveDelete) {
  HDC a = CreateCompatibleDC(0);
  HDC b = CreateCompatibleDC(0);
  HBITMAP bitmap = CreateBitmap(2, 2, 1, 32, nullptr);
  HBRUSH brush = CreateSolidBrush(RGB(1, 2, 3));
  HPALETTE palette = gdi_test::MakePalette({0x102030});

  HGDIOBJ stockBitmap = SelectObject(a, bitmap);
  EXPECT_NE(stockBitmap, 0);
  EXPECT_EQ(SelectObject(a, bitmap), bitmap) << "selecting it again answers itself";
  EXPECT_EQ(SelectObject(b, bitmap), 0) << "a bitmap lives in one DC at a time";
  // The answer is the brush a new DC starts with. The same holds for the default palette below.
  EXPECT_EQ(SelectObject(a, brush), GetStockObject(WHITE_BRUSH));
  EXPECT_EQ(SelectPalette(a, palette, FALSE), GetStockObject(DEFAULT_PALETTE));
  EXPECT_EQ(SelectObject(a, palette), 0) << "palettes go through SelectPalette";
  EXPECT_EQ(SelectObject(a, a), 0);

  // All three are selected in the first DC, so each delete must fail and leave its object usable.
  for (HGDIOBJ object : {HGDIOBJ(bitmap), HGDIOBJ(brush), HGDIOBJ(palette)})
    EXPECT_FALSE(DeleteObject(object));
  PatBlt(a, 0, 0, 2, 2, PATCOPY);
  EXPECT_EQ(GetPixel(a, 1, 1), RGB(1, 2, 3)) << "the brush still paints after a refused delete";

  // Getting the bitmap back as the previous object also shows that the refused selections in
  // between did not replace it.
  EXPECT_EQ(SelectObject(a, stockBitmap), bitmap);
  EXPECT_NE(SelectObject(b, bitmap), 0) << "free again once deselected";
  // The bitmap is still selected in this DC, so the delete that follows works only if DeleteDC
  // releases it. The brush and palette rely on the same when the first DC goes.
  EXPECT_TRUE(DeleteDC(b));
  EXPECT_TRUE(DeleteObject(bitmap)) << "deleting the DC deselected it";
  EXPECT_TRUE(DeleteDC(a));
  EXPECT_TRUE(DeleteObject(brush));
  EXPECT_TRUE(DeleteObject(palette));
  EXPECT_FALSE(DeleteObject(brush)) << "a stale handle";
  EXPECT_FALSE(DeleteDC(a));

  // Stock objects are never deleted.
  EXPECT_TRUE(DeleteObject(GetStockObject(BLACK_BRUSH)));
  MemoryDC m(1, 1, 32);
  SelectObject(m.dc(), GetStockObject(BLACK_BRUSH));
  // Fill selects a brush of its own and then puts the black one back, so PatBlt paints with the
  // stock brush. Starting from a colour other than black makes the result prove that it still
  // works.
  m.Fill(RGB(9, 9, 9));
  PatBlt(m.dc(), 0, 0, 1, 1, PATCOPY);
  EXPECT_EQ(GetPixel(m.dc(), 0, 0), RGB(0, 0, 0));
  SelectObject(m.dc(), GetStockObject(WHITE_BRUSH));
}

TEST(DC, EveryHandleIsGivenBack) {
  const HandleKind kinds[] = {HandleKind::DC, HandleKind::Bitmap, HandleKind::Brush, HandleKind::Palette};
  int before[4];
  // Counts are compared with those at the start and not with zero, since other handles may be live
  // before the test. The indices follow the order of the kinds array.
  for (int i = 0; i < 4; ++i) before[i] = platform::HandleLiveCount(kinds[i]);
  {
    // The inner block matters: the destructors of both DCs run at its closing brace, before the
    // final count.
    MemoryDC m8(16, 16, 8), m32(16, 16, 32);
    HBRUSH brush = CreateSolidBrush(RGB(10, 20, 30));
    HPALETTE palette = gdi_test::MakePalette({0x000000, 0xFFFFFF, 0x808080});
    HDC extra = CreateCompatibleDC(m8.dc());
    HBITMAP compatible = CreateCompatibleBitmap(m8.dc(), 5, 5);
    SelectObject(extra, compatible);
    SelectObject(m8.dc(), brush);
    SelectPalette(m8.dc(), palette, FALSE);
    RealizePalette(m8.dc());
    gdi_test::Dib dib(4, 4, 8);
    // With DIB_PAL_COLORS the colour table holds 16-bit indices into the selected palette. The
    // table is left zeroed, so every pixel refers to palette entry 0.
    StretchDIBits(m8.dc(), 0, 0, 8, 8, 0, 0, 4, 4, dib.bits.data(), dib.info(), DIB_PAL_COLORS, SRCCOPY);
    BitBlt(m32.dc(), 0, 0, 16, 16, m8.dc(), 0, 0, SRCCOPY);
    // Shows that the counter moves at all; otherwise equal counts at the end would prove nothing.
    EXPECT_GT(platform::HandleLiveCount(HandleKind::DC), before[0]);
    // The DC goes before the bitmap selected in it, because the bitmap cannot be deleted while it
    // is held.
    DeleteDC(extra);
    DeleteObject(compatible);
    // This DC outlives the brush and palette, so stock objects take their place before the two are
    // deleted.
    SelectObject(m8.dc(), GetStockObject(WHITE_BRUSH));
    SelectPalette(m8.dc(), HPALETTE(GetStockObject(DEFAULT_PALETTE)), FALSE);
    DeleteObject(brush);
    DeleteObject(palette);
  }
  for (int i = 0; i < 4; ++i) EXPECT_EQ(platform::HandleLiveCount(kinds[i]), before[i]) << i;
}

TEST(DC, StretchModeKeepsTheFourModes) {
  MemoryDC m(1, 1, 32);
  EXPECT_EQ(GetStretchBltMode(m.dc()), BLACKONWHITE);
  struct Case {
    // The answer is the mode held before the call, or 0 for a refused one. The rows form a chain
    // and cannot be reordered: after 0 and 5 are refused, the last row still finds WHITEONBLACK.
    int16_t mode, answer, after;
  } const cases[] = {
      {COLORONCOLOR, BLACKONWHITE, COLORONCOLOR},
      {HALFTONE, COLORONCOLOR, HALFTONE},
      {WHITEONBLACK, HALFTONE, WHITEONBLACK},
      {0, 0, WHITEONBLACK},
      {5, 0, WHITEONBLACK},
      {BLACKONWHITE, WHITEONBLACK, BLACKONWHITE},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SetStretchBltMode(m.dc(), c.mode), c.answer) << c.mode;
    EXPECT_EQ(GetStretchBltMode(m.dc()), c.after) << c.mode;
  }
  EXPECT_EQ(SetStretchBltMode(0, COLORONCOLOR), 0);
  EXPECT_EQ(CreateCompatibleDC(0x7FFF), 0);
}

}  // namespace
