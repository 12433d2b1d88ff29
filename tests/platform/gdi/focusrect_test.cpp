// DrawFocusRect: the dotted frame on each depth against a model of the border pixels, the
// frame drawn twice leaving every pixel as it was, thin and empty rectangles, and clipping.
#include <gtest/gtest.h>

#include "gdi_fixture.h"
#include "leakcheck.h"

namespace {

using gdi_test::MemoryDC;

class FocusRect : public limner::testing::CountedTest {};

std::vector<uint32_t> Values(const MemoryDC& m) {
  auto p = m.pixels();
  if (p.bits > 8) return p.rgb;
  return std::vector<uint32_t>(p.indices.begin(), p.indices.end());
}

// The stored value of (x, y) after the frame of r over a start value everywhere.
uint32_t Model(int x, int y, const RECT& r, uint32_t start, uint32_t mask) {
  bool inside = x >= r.left && x < r.right && y >= r.top && y < r.bottom;
  bool border = inside && (x == r.left || x == r.right - 1 || y == r.top || y == r.bottom - 1);
  return border && ((x + y) & 1) == 0 ? (start ^ mask) & mask : start;
}

TEST_F(FocusRect, DottedFrameOnEachDepthAndTwiceRestores) {
  struct Case {
    const char* why;
    int bits;
    RECT r;
  } const cases[] = {
      {"true colour", 32, {2, 1, 9, 6}},
      {"24 bits, odd corner", 24, {3, 2, 8, 7}},
      {"8-bit indices", 8, {0, 0, 12, 10}},
      {"one bit", 1, {1, 1, 6, 4}},
      {"a column one pixel wide", 32, {4, 1, 5, 8}},
      {"a row one pixel high", 32, {1, 3, 10, 4}},
      {"reaching outside the bitmap", 32, {-3, -2, 20, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    MemoryDC m(12, 10, c.bits);
    m.Fill(RGB(10, 200, 30));
    const std::vector<uint32_t> start = Values(m);
    uint32_t mask = c.bits == 1 ? 1 : c.bits == 8 ? 0xFF : 0xFFFFFF;
    ASSERT_TRUE(DrawFocusRect(m.dc(), &c.r));
    std::vector<uint32_t> after = Values(m);
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 12; ++x)
        ASSERT_EQ(after[size_t(y * 12 + x)], Model(x, y, c.r, start[size_t(y * 12 + x)], mask)) << x << "," << y;
    ASSERT_TRUE(DrawFocusRect(m.dc(), &c.r));
    EXPECT_EQ(Values(m), start);
  }
}

TEST_F(FocusRect, EmptyRectanglesAndClipping) {
  MemoryDC m(12, 10, 32);
  m.Fill(RGB(1, 2, 3));
  const std::vector<uint32_t> start = Values(m);
  const RECT empty{5, 5, 5, 9}, inverted{8, 8, 2, 2};
  EXPECT_TRUE(DrawFocusRect(m.dc(), &empty));
  EXPECT_TRUE(DrawFocusRect(m.dc(), &inverted));
  EXPECT_EQ(Values(m), start);
  EXPECT_FALSE(DrawFocusRect(0, &empty));
  EXPECT_FALSE(DrawFocusRect(m.dc(), nullptr));
  // Only the clip box is touched.
  IntersectClipRect(m.dc(), 0, 0, 6, 10);
  const RECT r{0, 0, 12, 10};
  ASSERT_TRUE(DrawFocusRect(m.dc(), &r));
  std::vector<uint32_t> after = Values(m);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 12; ++x)
      ASSERT_EQ(after[size_t(y * 12 + x)], x < 6 ? Model(x, y, r, start[0], 0xFFFFFF) : start[0]) << x << "," << y;
}

}  // namespace
