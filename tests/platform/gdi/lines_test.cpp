// Pens, lines, rectangles, filled and inverted rectangles and RectVisible: end points left out,
// wide nibs, borders inside the rectangle, logical coordinates through the mapping mode, the clip
// box honoured, and pens that cannot be deleted while selected.
#include <gtest/gtest.h>

#include "gdi_fixture.h"
#include "leakcheck.h"
#include "platform/gdi.h"

namespace {

using gdi_test::MemoryDC;
using Lines = limner::testing::CountedTest;

TEST_F(Lines, LinesLeaveOutTheirEndAndWidePensAreCentred) {
  MemoryDC m(20, 20, 32);
  m.Fill(RGB(255, 255, 255));
  MoveTo(m.dc(), 2, 3);
  EXPECT_TRUE(LineTo(m.dc(), 8, 3));
  auto p = m.pixels();
  EXPECT_EQ(p.At(2, 3), 0x000000u) << "the stock black pen";
  EXPECT_EQ(p.At(7, 3), 0x000000u);
  EXPECT_EQ(p.At(8, 3), 0xFFFFFFu) << "the end point is left out";
  // The position is packed with x in the low word. It is the line's end point, although that pixel
  // was not drawn.
  EXPECT_EQ(MoveTo(m.dc(), 0, 0), MAKELONG(8, 3)) << "LineTo moved the current position";

  HPEN grey = CreatePen(PS_SOLID, 3, RGB(192, 192, 192));
  HGDIOBJ old = SelectObject(m.dc(), grey);
  EXPECT_FALSE(DeleteObject(grey)) << "selected";
  MoveTo(m.dc(), 5, 10);
  LineTo(m.dc(), 5, 15);
  p = m.pixels();
  // A nib of 3 centred on x = 5 covers columns 4 to 6. Row 12 lies between the ends at 10 and 15,
  // so their shape does not affect the check.
  for (int x : {4, 5, 6}) EXPECT_EQ(p.At(x, 12), 0xC0C0C0u) << x;
  EXPECT_EQ(p.At(3, 12), 0xFFFFFFu);
  EXPECT_EQ(p.At(7, 12), 0xFFFFFFu);
  SelectObject(m.dc(), GetStockObject(NULL_PEN));
  MoveTo(m.dc(), 0, 19);
  LineTo(m.dc(), 19, 19);
  EXPECT_EQ(m.pixels().At(5, 19), 0xFFFFFFu) << "the null pen draws nothing";
  // The null pen had already displaced the grey one, so this only brings back the stock pen saved
  // before it.
  SelectObject(m.dc(), old);
  EXPECT_TRUE(DeleteObject(grey));
  EXPECT_EQ(CreatePen(9, 1, 0), 0) << "unknown style";
}

TEST_F(Lines, RectanglesFillAndFrameInsideTheirEdges) {
  MemoryDC m(20, 20, 32);
  m.Fill(RGB(255, 255, 255));
  HGDIOBJ old = SelectObject(m.dc(), GetStockObject(LTGRAY_BRUSH));
  // Right and bottom are exclusive: the figure covers columns 2 to 7 and rows 2 to 5. Its border
  // comes from the stock black pen, its inside from the selected brush.
  Rectangle(m.dc(), 2, 2, 8, 6);
  auto p = m.pixels();
  EXPECT_EQ(p.At(2, 2), 0x000000u);
  EXPECT_EQ(p.At(7, 5), 0x000000u) << "the border is inside right and bottom";
  EXPECT_EQ(p.At(8, 5), 0xFFFFFFu);
  EXPECT_EQ(p.At(4, 3), 0xC0C0C0u) << "the brush inside";
  SelectObject(m.dc(), old);

  RECT r{10, 10, 14, 12};
  EXPECT_EQ(FillRect(m.dc(), &r, HBRUSH(GetStockObject(BLACK_BRUSH))), 1);
  EXPECT_EQ(m.pixels().At(13, 11), 0x000000u);
  EXPECT_EQ(m.pixels().At(14, 11), 0xFFFFFFu);
  // Without a brush the call fails and answers 0.
  EXPECT_EQ(FillRect(m.dc(), &r, 0), 0);
}

TEST_F(Lines, InvertingTwiceRestoresAndTheMappingModeApplies) {
  MemoryDC m(40, 40, 32);
  m.Fill(RGB(10, 200, 30));
  // The mode is set first, since the window and viewport extents are ignored in the fixed mapping
  // modes. A window of 100 over a viewport of 200 doubles every coordinate.
  SetMapMode(m.dc(), MM_ISOTROPIC);
  SetWindowExt(m.dc(), 100, 100);
  SetViewportExt(m.dc(), 200, 200);
  RECT r{1, 1, 5, 4};  // device (2, 2) to (10, 8)
  InvertRect(m.dc(), &r);
  auto p = m.pixels();
  // Each channel is inverted: 0x0AC81E becomes 0xF537E1. Device column 10 is the right edge and so
  // keeps its colour.
  EXPECT_EQ(p.At(2, 2), 0xF537E1u);
  EXPECT_EQ(p.At(9, 7), 0xF537E1u);
  EXPECT_EQ(p.At(10, 7), 0x0AC81Eu);
  InvertRect(m.dc(), &r);
  p = m.pixels();
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) ASSERT_EQ(p.At(x, y), 0x0AC81Eu) << x << "," << y;

  IntersectClipRect(m.dc(), 0, 0, 10, 10);  // device 0..20
  // The first rectangle maps to device 18 to 24 and overlaps the clip box in pixels 18 and 19. The
  // second starts at device 20, the excluded edge, so touching the box does not count as visible.
  RECT inside{9, 9, 12, 12}, outside{10, 0, 15, 5};
  EXPECT_TRUE(RectVisible(m.dc(), &inside));
  EXPECT_FALSE(RectVisible(m.dc(), &outside));
  EXPECT_FALSE(RectVisible(0, &inside));
}

}  // namespace
