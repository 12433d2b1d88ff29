// Saved DC states and the clip box: levels pushed and popped (by -1 and by level), what a
// restore brings back, narrowing the clip box and drawing inside it only.
#include <gtest/gtest.h>

#include "gdi_fixture.h"
#include "leakcheck.h"

namespace {

using gdi_test::MemoryDC;
class Clip : public limner::testing::CountedTest {};

TEST_F(Clip, SavedStatesComeBackByLevel) {
  MemoryDC target(10, 8, 32);
  HDC dc = target.dc();
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  EXPECT_EQ(SaveDC(dc), 1);
  SetStretchBltMode(dc, COLORONCOLOR);
  HGDIOBJ original = SelectObject(dc, red);
  EXPECT_EQ(IntersectClipRect(dc, 2, 2, 6, 5), SIMPLEREGION);
  EXPECT_EQ(SaveDC(dc), 2);
  EXPECT_EQ(IntersectClipRect(dc, 7, 0, 9, 9), NULLREGION);
  RECT box{};
  EXPECT_EQ(GetClipBox(dc, &box), NULLREGION);
  EXPECT_TRUE(RestoreDC(dc, -1));
  EXPECT_EQ(GetClipBox(dc, &box), SIMPLEREGION);
  EXPECT_EQ(box.left, 2);
  EXPECT_EQ(box.top, 2);
  EXPECT_EQ(box.right, 6);
  EXPECT_EQ(box.bottom, 5);
  EXPECT_EQ(SaveDC(dc), 2);
  EXPECT_EQ(SaveDC(dc), 3);
  // Back to level 1: the state before the first save, and levels 2 and 3 are gone.
  EXPECT_TRUE(RestoreDC(dc, 1));
  EXPECT_FALSE(RestoreDC(dc, 2));
  EXPECT_EQ(GetClipBox(dc, &box), SIMPLEREGION);
  EXPECT_EQ(box.right, 10);
  EXPECT_EQ(box.bottom, 8);
  EXPECT_EQ(GetStretchBltMode(dc), BLACKONWHITE);
  EXPECT_EQ(SelectObject(dc, original), original);  // the restore reselected the original brush
  EXPECT_FALSE(RestoreDC(dc, -1));
  EXPECT_TRUE(DeleteObject(red));
}

TEST_F(Clip, DrawingStaysInsideTheNarrowedBox) {
  MemoryDC target(6, 4, 32);
  target.Fill(RGB(0, 0, 0));
  SaveDC(target.dc());
  IntersectClipRect(target.dc(), 1, 1, 3, 3);
  target.Fill(RGB(255, 255, 255));
  RestoreDC(target.dc(), -1);
  platform::testing::Pixels p = target.pixels();
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) EXPECT_EQ(p.At(x, y), x >= 1 && x < 3 && y >= 1 && y < 3 ? 0xFFFFFFu : 0u) << x << y;
}

TEST_F(Clip, BadDcs) {
  RECT box{};
  EXPECT_EQ(SaveDC(0), 0);
  EXPECT_FALSE(RestoreDC(0, -1));
  EXPECT_EQ(IntersectClipRect(0, 0, 0, 1, 1), ERROR);
  EXPECT_EQ(GetClipBox(0, &box), ERROR);
}

}  // namespace
