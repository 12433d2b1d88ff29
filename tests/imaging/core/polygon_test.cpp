// Polygon regions, closed double polygons and the even-odd scan. Scans are read the way a tile
// writer reads them, through a masked byte run per row, and compared with a naive per-pixel
// model over polygons that cross themselves or lie partly above and left of the grid.
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <limits>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core_private.h"
#include "platform/testing.h"
#include "polygon_model.h"
#include "qv/qvpolygon.h"
#include "qv/qvrowxfer.h"

namespace {

using platform::testing::HeapBlocksInUse;
using Picture = std::vector<std::string>;

// The pixels a scan fills, one string per row ('#' inside), read through one masked byte run.
Picture ScanPicture(QVPOLYSCAN& scan, int rows, int columns) {
  // Eight bits per pixel makes each char of the strings one pixel. The run is given the scan's
  // address, so the scan must stay alive while the run is used.
  std::unique_ptr<QVROWXFER> run(QVROWXFER::NEWMASKED(int16_t(columns), 8, &scan));
  // The source is all '#' and the target starts as all '.', so a '.' left in the result is a pixel
  // the mask held back.
  std::string ink(size_t(columns), '#');
  Picture picture;
  for (int r = 0; r < rows; ++r) {
    std::string row(size_t(columns), '.');
    // The scan must stand on row r before the transfer, which takes its mask from the scan's
    // current row. NEXTROW comes only afterwards, or the transfer would see the wrong spans.
    scan.SEEKROW(r);
    run->TRANSFER(QVMAKEBITPTR(ink.data(), 0), QVMAKEBITPTR(row.data(), 0));
    scan.NEXTROW();
    picture.push_back(row);
  }
  return picture;
}

Picture ScanPicture(const std::vector<QVDPOINT>& points, int rows, int columns) {
  QVDPOLYGON polygon(int32_t(points.size()), points.data());
  // The scan gets as many rows as the picture, so each row sought lies in its table.
  QVPOLYSCAN scan(rows, polygon);
  return ScanPicture(scan, rows, columns);
}

// Uses the same characters and dimensions as ScanPicture, so the two pictures can be compared
// directly and a mismatch prints as readable rows.
Picture ModelPicture(const std::vector<QVDPOINT>& points, int rows, int columns) {
  Picture picture;
  for (int r = 0; r < rows; ++r) {
    std::string row(size_t(columns), '.');
    for (int c = 0; c < columns; ++c)
      if (polygon_model::Inside(points, c, r)) row[size_t(c)] = '#';
    picture.push_back(row);
  }
  return picture;
}

// A row with '#' over the half-open column ranges given.
std::string Row(int columns, std::initializer_list<std::pair<int, int>> spans) {
  // Spans are not clipped, so each must lie within 0 to columns. Row(6, {{0, 4}}) gives "####..".
  std::string row(size_t(columns), '.');
  for (auto [from, to] : spans)
    for (int c = from; c < to; ++c) row[size_t(c)] = '#';
  return row;
}

// The expected picture of a scan that fills nothing.
Picture Blank(int rows, int columns) { return Picture(size_t(rows), std::string(size_t(columns), '.')); }

// The points of a five-pointed star drawn in one stroke, each vertex joined to the next but one.
std::vector<QVDPOINT> Star(double cx, double cy, double radius) {
  std::vector<QVDPOINT> points;
  for (int k = 0; k < 5; ++k) {
    // A step of 144 degrees is two fifths of a turn, which skips one vertex each time and makes
    // the edges cross. The first point, at -90 degrees, is the top one because rows grow downward.
    // The star is left open; QVDPOLYGON closes it.
    double angle = (-90.0 + 144.0 * k) * std::numbers::pi / 180.0;
    points.push_back({cx + radius * std::cos(angle), cy + radius * std::sin(angle)});
  }
  return points;
}

TEST(PolygonRegions, AddContourClosesEachContourAndGrowsTheBox) {
  QVPOLYREGION region;
  // The last point differs from the first, so a copy of the first is added and the count becomes
  // 4.
  const QVSIZE open[] = {{0, 0}, {10, 0}, {10, 5}};
  ASSERT_EQ(region.ADDCONTOUR(open, 3), 1);
  ASSERT_EQ(region.contourCount, 1);
  ASSERT_EQ(region.counts[0], 4);
  EXPECT_EQ(region.contours[0][2], QVSIZE(10, 5));
  EXPECT_EQ(region.contours[0][3], QVSIZE(0, 0));

  // This contour already ends where it starts, so it must stay at four points and not gain a
  // fifth.
  const QVSIZE closed[] = {{0, 0}, {10, 0}, {10, 5}, {0, 0}};
  ASSERT_EQ(region.ADDCONTOUR(closed, 4), 1);
  ASSERT_EQ(region.contourCount, 2);
  ASSERT_EQ(region.counts[1], 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(region.contours[1][i], closed[i]);
  EXPECT_EQ(region.contours[0][3], QVSIZE(0, 0));  // the first contour survived the growth
  EXPECT_EQ((std::vector<int32_t>{region.minX, region.minY, region.maxX, region.maxY}),
            (std::vector<int32_t>{0, 0, 10, 5}));

  // Two points become three once closed. The box grows only where it has to: minX, minY and maxY
  // move to -4, -2 and 7, while maxX stays 10 because the new contour reaches only 3.
  const QVSIZE further[] = {{-4, 7}, {3, -2}};
  ASSERT_EQ(region.ADDCONTOUR(further, 2), 1);
  EXPECT_EQ(region.counts[2], 3);
  EXPECT_EQ((std::vector<int32_t>{region.minX, region.minY, region.maxX, region.maxY}),
            (std::vector<int32_t>{-4, -2, 10, 7}));
}

TEST(PolygonRegions, AddContourFailsWithoutChangingTheRegion) {
  platform::testing::ScriptedMessageBoxes boxes;  // out-of-memory boxes answered so the call fails
  QVPOLYREGION region;
  const QVSIZE first[] = {{1, 1}, {5, 1}, {5, 4}};
  ASSERT_EQ(region.ADDCONTOUR(first, 3), 1);
  // A null array, a zero count and a negative count are each refused with 0.
  EXPECT_EQ(region.ADDCONTOUR(nullptr, 3), 0);
  EXPECT_EQ(region.ADDCONTOUR(first, 0), 0);
  EXPECT_EQ(region.ADDCONTOUR(first, -2), 0);
  // These points would widen the box on all four sides, so a box updated before the last
  // allocation succeeded would be noticed.
  const QVSIZE wide[] = {{-50, -50}, {50, 50}};
  // The counts, the contour table and the point array are allocated first; each may fail.
  for (long successes = 0; successes < 3; ++successes) {
    SCOPED_TRACE(successes);
    size_t blocks = HeapBlocksInUse();
    platform::testing::HeapFailAfter(successes, 1);
    EXPECT_EQ(region.ADDCONTOUR(wide, 2), 0);
    platform::testing::HeapResetFaults();
    // Blocks obtained before the failing one must be given back. With two successes, the counts
    // and the contour table were allocated and then the point array failed.
    EXPECT_EQ(HeapBlocksInUse(), blocks);
    EXPECT_EQ(region.contourCount, 1);
    EXPECT_EQ(region.counts[0], 4);
    EXPECT_EQ(region.contours[0][3], QVSIZE(1, 1));
    EXPECT_EQ((std::vector<int32_t>{region.minX, region.minY, region.maxX, region.maxY}),
              (std::vector<int32_t>{1, 1, 5, 4}));
  }
}

TEST(DoublePolygons, ClosedWithTheirBoundingBox) {
  const QVDPOINT open[] = {{1.5, 2.0}, {-3.0, 4.0}, {6.0, -1.0}};
  QVDPOLYGON a(3, open);
  ASSERT_EQ(a.count, 4);
  EXPECT_EQ(a.points[3].x, 1.5);
  EXPECT_EQ(a.points[3].y, 2.0);
  EXPECT_EQ((std::vector<double>{a.minX, a.minY, a.maxX, a.maxY}),
            (std::vector<double>{-3.0, -1.0, 6.0, 4.0}));

  const QVDPOINT closed[] = {{0, 0}, {4, 0}, {4, 4}, {0, 0}};
  EXPECT_EQ(QVDPOLYGON(4, closed).count, 4);
  // The last point shares x with the first and differs only in y, so the test for an already
  // closed polygon must compare both coordinates.
  const QVDPOINT differsInY[] = {{0, 0}, {4, 0}, {0, 0.5}};
  EXPECT_EQ(QVDPOLYGON(3, differsInY).count, 4);

  // A count of zero gives no points even though the array passed is valid.
  QVDPOLYGON none(0, open);
  EXPECT_EQ(none.count, 0);
  EXPECT_EQ(none.points, nullptr);

  platform::testing::ScriptedMessageBoxes boxes;
  platform::testing::HeapFailNext(1);
  // Running out of memory leaves the same state as a polygon made from no points: count 0 and a
  // null array.
  QVDPOLYGON starved(3, open);
  platform::testing::HeapResetFaults();
  EXPECT_EQ(starved.count, 0);
  EXPECT_EQ(starved.points, nullptr);
}

TEST(PolygonScans, TheSquareSpansColumnsZeroToThreeOnTwoRows) {
  // Vertices round by adding 0.5 and truncating: 0.2 becomes 0, 3.6 becomes 4 and 2.4 becomes 2.
  // The right and bottom edges are excluded, leaving columns 0-3 on rows 0 and 1.
  const std::vector<QVDPOINT> square = {{0.2, 0.2}, {3.6, 0.2}, {3.6, 2.4}, {0.2, 2.4}};
  QVDPOLYGON polygon(4, square.data());
  QVPOLYSCAN scan(3, polygon);
  const int32_t activeEdges[] = {2, 2, 0};  // the vertical edges only: horizontal ones never stay
  for (int r = 0; r < 3; ++r) {
    scan.SEEKROW(r);
    // Counted between SEEKROW and NEXTROW, while the list holds the edges of row r.
    EXPECT_EQ(scan.activeList->count, activeEdges[r]) << "row " << r;
    scan.NEXTROW();
  }
  EXPECT_EQ(ScanPicture(square, 3, 6), (Picture{"####..", "####..", "......"}));
}

TEST(PolygonScans, AnEdgeStepsByTheFloorOfItsSlope) {
  const QVDPOINT triangle[] = {{0, 0}, {3, 6}, {0, 6}};
  QVDPOLYGON polygon(3, triangle);
  QVPOLYSCAN scan(6, polygon);
  std::vector<int32_t> xs;
  for (int r = 0; r < 6; ++r) {
    scan.SEEKROW(r);
    for (QVLISTNODE* node = scan.activeList->head.next; node != &scan.activeList->tail; node = node->next) {
      // The cast relies on an edge beginning with its list node.
      auto* edge = reinterpret_cast<qv::detail::PolyEdge*>(node);
      // Picks out the sloping edge from (0, 0) to (3, 6); the other edge in the list is vertical,
      // with dx 0.
      if (edge->dx == 3) xs.push_back(edge->x);
    }
    scan.NEXTROW();
  }
  // The edge moves 3 columns over 6 rows, so row r has x = floor(r * 3 / 6): row 1 gives 0, row 2
  // gives 1 and row 5 gives 2.
  EXPECT_EQ(xs, (std::vector<int32_t>{0, 0, 1, 1, 2, 2}));
}

TEST(PolygonScans, MatchTheModel) {
  constexpr int kRows = 30, kColumns = 40;
  struct Case {
    const char* why;
    std::vector<QVDPOINT> points;
  };
  // The bow tie is picked out below as cases[4], so new cases belong after it, or that index must
  // change too.
  const Case cases[] = {
      {"a diamond", {{20, 0}, {32, 12}, {20, 24}, {8, 12}}},
      {"fractional vertices", {{3.7, 1.2}, {35.4, 6.6}, {28.1, 27.49}, {1.51, 19.5}}},
      {"partly above and left of the grid", {{-7.3, -5.6}, {18.2, -2.1}, {12.7, 14.4}, {-3.1, 20.9}}},
      {"an apex far above the first row", {{-30, -200}, {25, 20}, {5, 25}}},
      {"a bow tie, its edges crossing", {{2, 2}, {30, 26}, {30, 2}, {2, 26}}},
      {"a five-pointed star", Star(20, 15, 14)},
      {"a star partly left and above", Star(3, 2, 13)},
      {"a shallow edge overtaking two steep edges in one row",
       {{0, 0}, {36, 2}, {36, 10}, {6, 10}, {6, -3}, {5, -3}, {5, 10}, {0, 10}}},
      {"a concave comb",
       {{2, 2},
        {38, 2},
        {38, 28},
        {30, 28},
        {30, 8},
        {22, 8},
        {22, 28},
        {14, 28},
        {14, 8},
        {6, 8},
        {6, 28},
        {2, 28}}},
      {"already closed", {{4, 4}, {16, 4}, {10, 14}, {4, 4}}},
      {"wider than the grid on both sides", {{-15, 3}, {60, 3}, {60, 8}, {-15, 8}}},
      {"wider than the grid by far", {{-1e12, 2}, {1e12, 2}, {1e12, 5}, {-1e12, 5}}},
      {"entirely above the grid", {{0, -20}, {10, -20}, {10, -5}}},
      {"entirely left of the grid", {{-20, 0}, {-5, 0}, {-5, 10}, {-20, 10}}},
      {"entirely right of the grid", {{45, 0}, {60, 0}, {60, 10}}},
      {"entirely below the grid", {{0, 31}, {10, 31}, {10, 40}}},
      {"a line", {{0, 0}, {20, 20}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(ScanPicture(c.points, kRows, kColumns), ModelPicture(c.points, kRows, kColumns));
  }
  // The model itself, by hand: the bow tie's wings meet at (16, 14); its diagonals cross row r at
  // 2 + floor((r - 2) * 28 / 24) and 30 - floor((r - 2) * 28 / 24).
  Picture bowTie = ModelPicture(cases[4].points, kRows, kColumns);
  // The polygon starts at row 2, so nothing crosses row 1.
  EXPECT_EQ(bowTie[1], Row(kColumns, {}));
  // One row below the top the diagonals have moved floor(28 / 24) = 1 column, to 3 and 29. With
  // the vertical edges at 2 and 30 that leaves one pixel at each side.
  EXPECT_EQ(bowTie[3], Row(kColumns, {{2, 3}, {29, 30}}));
  // Both diagonals cross at column 16 here and cancel out, so the two wings join into one span
  // without a gap.
  EXPECT_EQ(bowTie[14], Row(kColumns, {{2, 30}}));
  // After 18 rows the diagonals have moved 21 columns and changed sides, to 23 and 9, which opens
  // the gap between the wings again.
  EXPECT_EQ(bowTie[20], Row(kColumns, {{2, 9}, {23, 30}}));
  // Row 26 is the bottom of every edge, and an edge does not cross its bottom row.
  EXPECT_EQ(bowTie[26], Row(kColumns, {}));
}

TEST(PolygonScans, RandomPolygonsMatchTheModel) {
  constexpr int kRows = 30, kColumns = 40;
  // The fixed seed repeats the same engine sequence on every run, so a failing round can be
  // reproduced from its number.
  std::mt19937 random(2024);
  // Both ranges reach beyond the 40 by 30 grid on all sides, so many polygons are cut off by its
  // borders.
  std::uniform_real_distribution<double> x(-15, 55), y(-12, 42);
  for (int round = 0; round < 400; ++round) {
    // Gives 3 to 12 vertices.
    std::vector<QVDPOINT> points(3 + random() % 10);
    for (QVDPOINT& p : points) {
      p = {x(random), y(random)};
      if (round % 4 == 0) p = {std::round(p.x), std::round(p.y)};  // shared rows and columns
    }
    ASSERT_EQ(ScanPicture(points, kRows, kColumns), ModelPicture(points, kRows, kColumns))
        << "round " << round;
  }
}

TEST(PolygonScans, RowsOutsideTheTableAndBadCoordinatesAreHarmless) {
  const QVDPOINT square[] = {{1, 1}, {5, 1}, {5, 4}, {1, 4}};
  QVDPOLYGON polygon(4, square);
  // A scan made for zero or fewer rows must still accept the same calls and fill nothing.
  for (int32_t rows : {0, -5}) {
    QVPOLYSCAN scan(rows, polygon);
    EXPECT_EQ(ScanPicture(scan, 5, 8), Blank(5, 8));
  }
  QVPOLYSCAN scan(5, polygon);
  scan.SEEKROW(-1);
  scan.SEEKROW(1000);
  // Row 1000 is outside the table, so there is no span, which SPANSTART reports as -1.
  EXPECT_EQ(scan.SPANSTART(), -1);

  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  const QVDPOINT odd[] = {{nan, 2}, {inf, nan}, {-inf, 7}, {3, inf}, {1e300, -1e300}};
  QVDPOLYGON oddPolygon(5, odd);
  QVPOLYSCAN oddScan(12, oddPolygon);
  Picture picture = ScanPicture(oddScan, 12, 16);
  // ScanPicture returns one string per row whatever is filled, so this asks only that the scan
  // comes to an end; no shape is laid down for such coordinates.
  EXPECT_EQ(picture.size(), 12u);

  // Coordinates are held to 2^28 in magnitude: these edges drop 2^29 rows while moving 10 columns,
  // so every row near the middle spans [5, 15).
  const std::vector<QVDPOINT> far = {{0, -1e15}, {10, 1e15}, {20, -1e15}};
  // The same triangle with the limit of 2^28 written out.
  const std::vector<QVDPOINT> atLimit = {{0, -268435456.0}, {10, 268435456.0}, {20, -268435456.0}};
  // Near row 0 each slanted edge is halfway down and has moved 5 of its 10 columns: from 0 to 5 on
  // the left and from 20 back to 15 on the right.
  EXPECT_EQ(ScanPicture(far, 12, 20), Picture(12, Row(20, {{5, 15}})));
  // The model does not hold coordinates to a limit, so it is compared with this polygon and not
  // with the one at 1e15.
  EXPECT_EQ(ScanPicture(atLimit, 12, 20), ModelPicture(atLimit, 12, 20));
}

TEST(PolygonScans, OutOfMemoryGivesAnEmptyScan) {
  platform::testing::ScriptedMessageBoxes boxes;
  const std::vector<QVDPOINT> star = Star(10, 10, 9);
  QVDPOLYGON polygon(int32_t(star.size()), star.data());
  // Comes from the model, so the expected picture does not depend on the scan being tested.
  const Picture full = ModelPicture(star, 20, 20);
  bool completed = false;
  // Each pass fails one allocation, a step later than the pass before, until the failure falls
  // beyond everything the scan's constructor needs and the picture comes out whole.
  for (long successes = 0; !completed && successes < 40; ++successes) {
    SCOPED_TRACE(successes);
    size_t blocks = HeapBlocksInUse();
    {
      platform::testing::HeapFailAfter(successes, 1);
      QVPOLYSCAN scan(20, polygon);
      // The fault covers only the constructor; ScanPicture allocates strings and a run of its own
      // and needs a working heap.
      platform::testing::HeapResetFaults();
      Picture picture = ScanPicture(scan, 20, 20);
      completed = picture == full;
      if (!completed) {
        // No partly filled picture is accepted: one failed allocation must empty the whole scan,
        // not just drop an edge or a row.
        EXPECT_EQ(picture, Blank(20, 20));
      }
    }
    // Checked after the inner block ends, when the scan and the picture have been destroyed, so
    // anything still held is a leak.
    EXPECT_EQ(HeapBlocksInUse(), blocks);
  }
  // Guards against the loop using up its 40 passes with blank pictures alone.
  EXPECT_TRUE(completed);
}

}  // namespace
