// Regions: polygon fills against a brute-force model that tests every pixel centre by exact
// crossing counts, the winding rule, boxes and kinds, offsets, brushes and clipping; and bitmaps
// made from a BITMAP record with its own row width.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "gdi_fixture.h"
#include "leakcheck.h"

namespace {

using gdi_test::MemoryDC;
using RegionTest = limner::testing::CountedTest;

// Inside under the even-odd rule: the number of edges crossing the centre line of row y at or
// left of the centre of column x is odd. Exact in integers (all values doubled).
bool InsideEvenOdd(const std::vector<std::vector<POINT>>& polygons, int x, int y) {
  int count = 0;
  for (const auto& poly : polygons) {
    for (size_t i = 0; i < poly.size(); ++i) {
      POINT a = poly[i], b = poly[(i + 1) % poly.size()];
      if (a.y == b.y) continue;
      if (a.y > b.y) std::swap(a, b);
      if (!(2 * a.y <= 2 * y + 1 && 2 * y + 1 < 2 * b.y)) continue;
      int64_t dy = b.y - a.y;
      // crossing <= centre  <=>  2 a.x dy + (2y + 1 - 2 a.y)(b.x - a.x) <= (2x + 1) dy
      if (2 * int64_t(a.x) * dy + (2 * int64_t(y) + 1 - 2 * a.y) * (b.x - a.x) <= (2 * int64_t(x) + 1) * dy) ++count;
    }
  }
  return count & 1;
}

std::vector<bool> Painted(HRGN region, int size) {
  MemoryDC dc(size, size, 1);
  EXPECT_TRUE(FillRgn(dc.dc(), region, HBRUSH(GetStockObject(WHITE_BRUSH))));
  std::vector<bool> out;
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) out.push_back(GetPixel(dc.dc(), int16_t(x), int16_t(y)) == RGB(255, 255, 255));
  return out;
}

TEST_F(RegionTest, RandomPolygonsMatchTheEvenOddModel) {
  std::mt19937 random(25);
  constexpr int kSize = 48;
  for (int trial = 0; trial < 60; ++trial) {
    int polygons = 1 + int(random() % 3);
    std::vector<std::vector<POINT>> shape;
    shape.resize(size_t(polygons));
    std::vector<POINT> all;
    std::vector<int16_t> counts;
    for (auto& poly : shape) {
      int n = 3 + int(random() % 6);
      for (int i = 0; i < n; ++i) poly.push_back({int16_t(int(random() % (kSize + 8)) - 4), int16_t(int(random() % (kSize + 8)) - 4)});
      all.insert(all.end(), poly.begin(), poly.end());
      counts.push_back(int16_t(n));
    }
    HRGN region = polygons == 1 ? CreatePolygonRgn(all.data(), counts[0], ALTERNATE)
                                : CreatePolyPolygonRgn(all.data(), counts.data(), int16_t(polygons), ALTERNATE);
    ASSERT_NE(region, 0);
    std::vector<bool> painted = Painted(region, kSize);
    int wrong = 0, inside = 0;
    RECT box;
    GetRgnBox(region, &box);
    for (int y = 0; y < kSize; ++y)
      for (int x = 0; x < kSize; ++x) {
        bool model = InsideEvenOdd(shape, x, y);
        inside += model;
        wrong += model != painted[size_t(y * kSize + x)];
        if (model) {
          EXPECT_TRUE(x >= box.left && x < box.right && y >= box.top && y < box.bottom);
        }
      }
    EXPECT_EQ(wrong, 0) << "trial " << trial << " (" << inside << " pixels inside)";
    EXPECT_TRUE(DeleteObject(region));
  }
}

TEST_F(RegionTest, WindingFillsWhereContoursOverlapInOneDirection) {
  // Two squares drawn the same way round overlap on [4, 8) x [4, 8).
  const POINT points[] = {{0, 0}, {8, 0}, {8, 8}, {0, 8}, {4, 4}, {12, 4}, {12, 12}, {4, 12}};
  const int16_t counts[] = {4, 4};
  HRGN alternate = CreatePolyPolygonRgn(points, counts, 2, ALTERNATE);
  HRGN winding = CreatePolyPolygonRgn(points, counts, 2, WINDING);
  std::vector<bool> a = Painted(alternate, 16), w = Painted(winding, 16);
  EXPECT_FALSE(a[5 * 16 + 5]);
  EXPECT_TRUE(w[5 * 16 + 5]);
  EXPECT_TRUE(a[1 * 16 + 1] && w[1 * 16 + 1] && a[10 * 16 + 10] && w[10 * 16 + 10]);
  EXPECT_FALSE(w[1 * 16 + 10]);
  DeleteObject(alternate);
  DeleteObject(winding);
}

TEST_F(RegionTest, BoxKindsAndOffset) {
  const POINT square[] = {{2, 3}, {10, 3}, {10, 7}, {2, 7}};
  HRGN region = CreatePolygonRgn(square, 4, ALTERNATE);
  RECT box;
  EXPECT_EQ(GetRgnBox(region, &box), SIMPLEREGION);
  EXPECT_EQ(box.left, 2);
  EXPECT_EQ(box.top, 3);
  EXPECT_EQ(box.right, 10);
  EXPECT_EQ(box.bottom, 7);
  EXPECT_EQ(OffsetRgn(region, -2, 5), SIMPLEREGION);
  GetRgnBox(region, &box);
  EXPECT_EQ(box.left, 0);
  EXPECT_EQ(box.top, 8);
  EXPECT_EQ(box.right, 8);
  EXPECT_EQ(box.bottom, 12);
  DeleteObject(region);

  const POINT triangle[] = {{0, 0}, {10, 0}, {0, 10}};
  region = CreatePolygonRgn(triangle, 3, ALTERNATE);
  EXPECT_EQ(GetRgnBox(region, &box), COMPLEXREGION);
  DeleteObject(region);

  const POINT flat[] = {{0, 4}, {10, 4}, {20, 4}};
  region = CreatePolygonRgn(flat, 3, WINDING);
  ASSERT_NE(region, 0);
  EXPECT_EQ(GetRgnBox(region, &box), NULLREGION);
  EXPECT_EQ(box.right, 0);
  DeleteObject(region);

  EXPECT_EQ(CreatePolygonRgn(square, 1, ALTERNATE), 0);
  EXPECT_EQ(CreatePolygonRgn(square, 4, 3), 0);
  EXPECT_EQ(GetRgnBox(0, &box), ERROR);
  EXPECT_FALSE(FillRgn(0, 0, 0));
}

TEST_F(RegionTest, FillKeepsToTheClipBoxAndTheDcsOriginAndBrush) {
  // Coordinates far outside every surface are painted only where they meet the bitmap.
  const POINT huge[] = {{-32000, -32000}, {32000, -32000}, {32000, 32000}, {-32000, 32000}};
  HRGN region = CreatePolygonRgn(huge, 4, ALTERNATE);
  MemoryDC dc(5, 3, 24);
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  EXPECT_TRUE(FillRgn(dc.dc(), region, red));
  EXPECT_EQ(GetPixel(dc.dc(), 4, 2), RGB(255, 0, 0));
  EXPECT_TRUE(FillRgn(dc.dc(), region, HBRUSH(GetStockObject(NULL_BRUSH))));
  EXPECT_EQ(GetPixel(dc.dc(), 0, 0), RGB(255, 0, 0));
  DeleteObject(red);
  DeleteObject(region);
}

TEST_F(RegionTest, BitmapIndirectHonoursTheRecordsRowWidth) {
  // 3 x 2 monochrome rows padded to 32 bits, as glyph images are.
  const uint8_t bits[] = {0xA0, 0xFF, 0xFF, 0xFF, 0x40, 0xFF, 0xFF, 0xFF};
  BITMAP record{0, 3, 2, 4, 1, 1, const_cast<uint8_t*>(bits)};
  HBITMAP bitmap = CreateBitmapIndirect(&record);
  ASSERT_NE(bitmap, 0);
  HDC dc = CreateCompatibleDC(0);
  HGDIOBJ old = SelectObject(dc, bitmap);
  const COLORREF W = RGB(255, 255, 255), K = 0;
  const COLORREF expected[2][3] = {{W, K, W}, {K, W, K}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(GetPixel(dc, int16_t(x), int16_t(y)), expected[y][x]) << x << "," << y;
  SelectObject(dc, old);
  DeleteDC(dc);
  DeleteObject(bitmap);

  BITMAP narrow{0, 20, 1, 2, 1, 1, const_cast<uint8_t*>(bits)};  // 20 pixels need 3 bytes
  EXPECT_EQ(CreateBitmapIndirect(&narrow), 0);
  BITMAP blank{0, 20, 1, 0, 1, 1, nullptr};
  HBITMAP zero = CreateBitmapIndirect(&blank);
  EXPECT_NE(zero, 0);
  DeleteObject(zero);
  EXPECT_EQ(CreateBitmapIndirect(nullptr), 0);
}

}  // namespace
