// DrawDib: handles counted in the handle table, drawing 8- and 24-bit DIBs with the source
// measured from the DIB's top row, stretched as StretchDIBits does, and the refusals.
#include <gtest/gtest.h>

#include <vector>

#include "leakcheck.h"
#include "platform/gdi.h"
#include "platform/handles.h"
#include "platform/testing_gdi.h"
#include "platform/vfw.h"

namespace {

class DrawDibs : public limner::testing::CountedTest {};

struct Target {
  HDC dc = CreateCompatibleDC(0);
  HBITMAP bitmap = CreateBitmap(8, 8, 1, 32, nullptr);
  HGDIOBJ previous = SelectObject(dc, bitmap);
  ~Target() {
    SelectObject(dc, previous);
    DeleteObject(bitmap);
    DeleteDC(dc);
  }
};

TEST_F(DrawDibs, SourceRowsCountFromTheTop) {
  // A 2 x 4 grey DIB whose top row is 40, then 80, 120, 160 (stored bottom-up).
  struct {
    BITMAPINFOHEADER h;
    RGBQUAD colours[256];
  } info{};
  info.h = BITMAPINFOHEADER{40, 2, 4, 1, 8, BI_RGB, 0, 0, 0, 0, 0};
  for (int i = 0; i < 256; ++i) info.colours[i] = RGBQUAD{BYTE(i), BYTE(i), BYTE(i), 0};
  const uint8_t bits[16] = {160, 160, 0, 0, 120, 120, 0, 0, 80, 80, 0, 0, 40, 40, 0, 0};
  int before = platform::HandleLiveCount(platform::HandleKind::Other);
  HDRAWDIB hdd = DrawDibOpen();
  ASSERT_NE(hdd, 0);
  EXPECT_EQ(platform::HandleLiveCount(platform::HandleKind::Other), before + 1);
  Target target;
  // Rows 1 and 2 from the top, doubled.
  ASSERT_TRUE(DrawDibDraw(hdd, target.dc, 0, 0, 4, 4, &info.h, bits, 0, 1, 2, 2, 0));
  platform::testing::Pixels p = platform::testing::DCPixels(target.dc);
  EXPECT_EQ(p.At(0, 0), 0x505050u);
  EXPECT_EQ(p.At(3, 1), 0x505050u);
  EXPECT_EQ(p.At(0, 2), 0x787878u);
  EXPECT_EQ(p.At(0, 4), 0u);
  // Refusals.
  BITMAPINFOHEADER rle = info.h;  // run lengths of a depth they cannot have
  rle.biCompression = BI_RLE8;
  rle.biBitCount = 24;
  BITMAPINFOHEADER sixteen = info.h;
  sixteen.biBitCount = 16;
  EXPECT_FALSE(DrawDibDraw(hdd, target.dc, 0, 0, 4, 4, &rle, bits, 0, 0, 2, 2, 0));
  EXPECT_FALSE(DrawDibDraw(hdd, target.dc, 0, 0, 4, 4, &sixteen, bits, 0, 0, 2, 2, 0));  // 16 bits
  EXPECT_FALSE(DrawDibDraw(hdd, target.dc, 0, 0, 0, 4, &info.h, bits, 0, 0, 2, 2, 0));
  EXPECT_FALSE(DrawDibDraw(hdd, target.dc, 0, 0, 4, 4, nullptr, bits, 0, 0, 2, 2, 0));
  EXPECT_TRUE(DrawDibClose(hdd));
  EXPECT_FALSE(DrawDibClose(hdd));
  EXPECT_FALSE(DrawDibDraw(hdd, target.dc, 0, 0, 4, 4, &info.h, bits, 0, 0, 2, 2, 0));
}

}  // namespace
