// The control-point warp: the spline and broken-line curves against worked values, the warp pass's
// sampler under given position maps, the identity mesh, a column shear that shows whether every
// column is moved by its own place in the mesh, working forms, refused meshes, store sources and
// reading the rows again.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "../rowtable.h"
#include "leakcheck.h"
#include "platform/testing.h"
#include "qv/qvimg.h"
#include "qv/qvlibrary.h"
#include "qv/qvwarp.h"

namespace {

using testing_rows::PullRows;
using testing_rows::Row;
using testing_rows::Rows;
using testing_rows::RowTable;
using testing_rows::Source;

class Warp : public ::testing::Test {
 protected:
  void SetUp() override {
    HUINIT();
    QVENTER(0x2000000, 0, 0);
    counts_.Take();
  }
  void TearDown() override {
    counts_.Verify();
    platform::testing::HeapResetFaults();
    QVEXIT();
    HUEXIT();
  }
  platform::testing::TaskScope task_;
  limner::testing::LeakCheck counts_;
};

Rows Pull(QVF* op) { return PullRows(op, op->SIZE().second, size_t(op->SIZE().first)); }

template <typename F>
Rows Table(int32_t width, int32_t height, F value) {
  Rows rows(size_t(height), Row(size_t(width), 0));
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) rows[size_t(y)][size_t(x)] = uint8_t(value(x, y));
  return rows;
}

std::vector<double> Taken(double* values, int n) {
  std::vector<double> out(values, values + n);
  qvfree(values);
  return out;
}

void ExpectNear(const std::vector<double>& got, const std::vector<double>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-12) << i;
}

// ---- the curves ----

TEST_F(Warp, CurvesThroughWorkedPoints) {
  const double x2[2] = {0, 10}, y2[2] = {0, 20};
  const std::vector<double> line = {0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20};
  ExpectNear(Taken(QVCUBICSPLINE(x2, y2, 2), 2), {2, 2});
  ExpectNear(Taken(QVEVALCUBICSPLINE(x2, y2, 2, 11), 11), line);
  ExpectNear(Taken(QVLINEARINTERPOLATE(x2, y2, 2, 11), 11), line);

  const double x3[3] = {0, 1, 2}, y3[3] = {0, 1, 0};
  ExpectNear(Taken(QVCUBICSPLINE(x3, y3, 3), 3), {1.5, 0, -1.5});
  const double x4[4] = {0, 2, 4, 6}, y4[4] = {0, 4, 2, 6};
  ExpectNear(Taken(QVCUBICSPLINE(x4, y4, 4), 4), {3, 0, 0, 3});
  ExpectNear(Taken(QVEVALCUBICSPLINE(x4, y4, 4, 7), 7), {0, 2.75, 4, 3, 2, 3.25, 6});
  ExpectNear(Taken(QVLINEARINTERPOLATE(x4, y4, 4, 7), 7), {0, 2, 4, 3, 2, 4, 6});
  // Beyond the end knots the end segments go on.
  const double late[2] = {2, 4}, rise[2] = {10, 20};
  ExpectNear(Taken(QVLINEARINTERPOLATE(late, rise, 2, 6), 6), {0, 5, 10, 15, 20, 25});

  const double flat[3] = {0, 1, 1};
  EXPECT_EQ(QVCUBICSPLINE(x3, y3, 1), nullptr) << "one point";
  EXPECT_EQ(QVCUBICSPLINE(flat, y3, 3), nullptr) << "knots that do not increase";
  EXPECT_EQ(QVEVALCUBICSPLINE(x3, y3, 3, 0), nullptr) << "no values asked for";
  EXPECT_EQ(QVLINEARINTERPOLATE(flat, y3, 3, 4), nullptr);
}

// ---- the pass ----

// A pass over the rows with two straight mesh lines across them, at sample positions 0 and 1
// (units of the row) in the source and 0 and far in the destination: P(j) = j / far.
Rows PassWith(const Rows& in, double far) {
  QVWARPGRID samples(2, 2), lines(2, 2);
  // Point c of line 0 is at 0, of line 1 at 1 (source) or far (destination).
  const double source[2] = {0, 1}, dest[2] = {0, far};
  // Every line crosses the rows from the top (0) to the bottom (1).
  const double top[2] = {0, 0}, bottom[2] = {1, 1};
  for (int32_t c = 0; c < 2; ++c) {
    samples.SETSOURCECOLUMN(source, c);
    samples.SETDESTCOLUMN(dest, c);
  }
  lines.SETSOURCECOLUMN(top, 0);
  lines.SETSOURCECOLUMN(bottom, 1);
  lines.SETDESTCOLUMN(top, 0);
  lines.SETDESTCOLUMN(bottom, 1);
  QVIMAGEWARP pass(Source(int32_t(in[0].size()), QVPIXTYP(2), HUGRAY, in), &samples, &lines);
  return Pull(&pass);
}

TEST_F(Warp, PassSamplesThroughThePositionMap) {
  const Rows in = {{10, 20, 31, 40, 50, 61}};
  EXPECT_EQ(PassWith(in, 1), in) << "P(j) = j reproduces the row";
  EXPECT_EQ(PassWith(in, 2), (Rows{{10, 15, 20, 25, 31, 35}})) << "P(j) = j / 2 magnifies";
  // P(j) = 2j halves: pairs averaged, the last pair past the row repeating its last sample.
  EXPECT_EQ(PassWith(in, 0.5), (Rows{{15, 35, 55, 61, 61, 61}}));
}

// ---- the factory ----

struct Mesh {
  std::vector<double> sx, sy, dx, dy;
  int32_t d, e;
};

// The unit square's corners in both meshes, with dest moved by move(x, y, &dx, &dy).
template <typename F>
Mesh Square(const std::vector<double>& xs, const std::vector<double>& ys, F move) {
  Mesh m{{}, {}, {}, {}, int32_t(xs.size()), int32_t(ys.size())};
  for (double y : ys)
    for (double x : xs) {
      m.sx.push_back(x);
      m.sy.push_back(y);
      double X = x, Y = y;
      move(x, y, &X, &Y);
      m.dx.push_back(X);
      m.dy.push_back(Y);
    }
  return m;
}

QVF* WarpOf(QVF* source, const Mesh& m) {
  return NEWQVFCONTROLPOINTWARP(source, m.sx.data(), m.sy.data(), m.dx.data(), m.dy.data(), m.d, m.e);
}

const auto kStill = [](double, double, double*, double*) {};

TEST_F(Warp, TheUnitSquareGivesTheSourceBack) {
  const Rows in = Table(7, 5, [](int32_t x, int32_t y) { return 30 * x + 7 * y; });
  QVF* op = WarpOf(Source(7, QVPIXTYP(2), HUGRAY, in), Square({0, 1}, {0, 1}, kStill));
  ASSERT_NE(op, nullptr);
  EXPECT_EQ(op->SIZE(), QVSIZE(7, 5));
  EXPECT_EQ(Pull(op), in);
  delete op;
}

TEST_F(Warp, EveryBandOfAColourSourceComesBack) {
  // Interleaved RGB (four bytes a pixel) becomes three band readers; each must give every row, also
  // the last, however far the others have gone.
  Rows rgb(3, Row(16));
  for (size_t y = 0; y < 3; ++y)
    for (size_t i = 0; i < 16; ++i) rgb[y][i] = uint8_t(10 * y + i);
  QVF* op = WarpOf(Source(4, QVPIXTYP(3), HURGB, rgb), Square({0, 1}, {0, 1}, kStill));
  ASSERT_NE(op, nullptr);
  const auto bands = testing_rows::PullBands(op->CASTTOREADCONTEXT(), 3, 4);
  ASSERT_EQ(bands.size(), 3u);
  for (size_t b = 0; b < 3; ++b)
    for (size_t y = 0; y < 3; ++y)
      for (size_t x = 0; x < 4; ++x) EXPECT_EQ(bands[b][y][x], rgb[y][4 * x + b]) << b << " " << x << "," << y;
  delete op;
}

TEST_F(Warp, EveryColumnMovesByItsOwnPlaceInTheMesh) {
  // Destination y = source y + x: column c of an 8 × 8 image moves down by c rows exactly, the
  // rows above it repeating its first sample. Evaluating the mesh one column off would move it by
  // c + 1.
  const Rows in = Table(8, 8, [](int32_t x, int32_t y) { return 10 * y + x; });
  QVF* op = WarpOf(Source(8, QVPIXTYP(2), HUGRAY, in),
                   Square({-1, 2}, {-1, 2}, [](double x, double y, double*, double* Y) { *Y = y + x; }));
  ASSERT_NE(op, nullptr);
  const Rows out = Pull(op);
  Rows want = in;
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t c = 0; c < 8; ++c) want[size_t(y)][size_t(c)] = in[size_t(y >= c ? y - c : 0)][size_t(c)];
  EXPECT_EQ(out, want);
  delete op;

  // The same along rows: destination x = source x + y moves row r right by r columns.
  op = WarpOf(Source(8, QVPIXTYP(2), HUGRAY, in),
              Square({-1, 2}, {-1, 2}, [](double x, double y, double* X, double*) { *X = x + y; }));
  ASSERT_NE(op, nullptr);
  for (int32_t r = 0; r < 8; ++r)
    for (int32_t c = 0; c < 8; ++c) want[size_t(r)][size_t(c)] = in[size_t(r)][size_t(c >= r ? c - r : 0)];
  EXPECT_EQ(Pull(op), want);
  delete op;
}

TEST_F(Warp, ASmoothMeshMatchesItsPiecewiseMap) {
  // Three mesh columns: the middle one moved from 0.5 to 0.75 of the width, nothing moved
  // vertically. Each row is stretched linearly on [0, 0.75·W] and squeezed on [0.75·W, W].
  constexpr int32_t W = 40;
  const Rows in = Table(W, 3, [](int32_t x, int32_t) { return 5 * x + 20; });
  QVF* op = WarpOf(Source(W, QVPIXTYP(2), HUGRAY, in),
                   Square({-0.5, 0.5, 1.5}, {0, 1}, [](double x, double, double* X, double*) {
                     if (x == 0.5) *X = 0.75;
                   }));
  ASSERT_NE(op, nullptr);
  const Rows out = Pull(op);
  // The broken line through (-0.5W, -0.5W), (0.75W, 0.5W), (1.5W, 1.5W), dest to source.
  auto source = [](double X) {
    return X <= 30 ? -20 + (X + 20) * 40.0 / 50.0 : 20 + (X - 30) * 40.0 / 30.0;
  };
  int checked = 0;
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < W; ++x) {
      // The footprint's mean of the ramp 5x + 20, where the footprint lies within the row.
      const double lo = source(x), hi = source(x + 1);
      if (lo < 0 || hi > W - 1) continue;
      ++checked;
      EXPECT_NEAR(out[size_t(y)][size_t(x)], 20 + 5 * (lo + hi) / 2, 5.0) << x << "," << y;
    }
  EXPECT_GT(checked, 60);
  // Left of the first source sample the row repeats it.
  EXPECT_EQ(out[0][0], 20);
  delete op;
}

TEST_F(Warp, WorkingFormsAndRefusedMeshes) {
  const HURGB8 grays[3] = {HURGB8(0xFF000000), HURGB8(0xFF808080), HURGB8(0xFFFFFFFF)};
  const HURGB8 colours[3] = {HURGB8(0xFF0000FF), HURGB8(0xFF00FF00), HURGB8(0xFFFF0000)};
  HUSPACE grayPalette(HUSPACEREPCONSTRUCTOR1(HURGB, 3, 0, grays, "grays"));
  HUSPACE palette(HUSPACEREPCONSTRUCTOR1(HURGB, 3, 0, colours, "red, green, blue"));
  const Mesh unit = Square({0, 1}, {0, 1}, kStill);
  struct Case {
    const char* why;
    RowTable* source;
    int16_t type;
    int32_t bands;
  } cases[] = {
      {"bitonal becomes 8-bit gray", Source(8, QVPIXTYP(1), HUBITONAL, {{0xF0}, {0x0F}}), 2, 1},
      {"an all-gray palette becomes gray", Source(3, QVPIXTYP(2), grayPalette, {{0, 1, 2}, {2, 1, 0}}), 2, 1},
      {"a colour palette becomes RGB", Source(3, QVPIXTYP(2), palette, {{0, 1, 2}, {2, 1, 0}}), 3, 3},
      {"RGB keeps its type, band by band", Source(2, QVPIXTYP(3), HURGB, {Row(8, 9), Row(8, 9)}), 3, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    QVF* op = WarpOf(c.source, unit);
    ASSERT_NE(op, nullptr);
    EXPECT_EQ(op->PIXTYP(), c.type);
    EXPECT_EQ(op->CASTTOREADCONTEXT()->bandReaderCount, c.bands);
    EXPECT_EQ(op->SIZE().second, 2);
    delete op;
  }

  const double nan = std::nan("");
  Mesh one = unit;
  one.d = 1;
  one.e = 4;
  Mesh backwards = unit;
  std::swap(backwards.dx[0], backwards.dx[1]);
  Mesh upwards = unit;
  upwards.sy[2] = -1;
  Mesh notANumber = unit;
  notANumber.dy[3] = nan;
  for (const Mesh* m : {&one, &backwards, &upwards, &notANumber}) {
    // The source is taken over even when the mesh is refused.
    EXPECT_EQ(WarpOf(Source(4, QVPIXTYP(2), HUGRAY, {Row(4, 1), Row(4, 2)}), *m), nullptr);
  }
  EXPECT_EQ(WarpOf(nullptr, unit), nullptr);
}

TEST_F(Warp, StoreSourcesAndReadingAgain) {
  const Rows in = Table(9, 6, [](int32_t x, int32_t y) { return (x * 29 + y * 53) % 256; });
  const Mesh bent = Square({-0.25, 0.5, 1.25}, {-0.5, 0.4, 1.5}, [](double x, double y, double* X, double* Y) {
    if (x == 0.5) *X = 0.6 + 0.1 * y;
    if (y == 0.4) *Y = 0.5;
  });
  QVIMG image(QVIMGREPCONSTRUCTOR3(Source(9, QVPIXTYP(2), HUGRAY, in), QVSIZEANY));
  QVF* fromImage = WarpOf(image->NEWREADCONTEXT(QVSIZE(0, 0), QVOFFSETORIGIN, 0, -1), bent);
  QVF* fromRows = WarpOf(Source(9, QVPIXTYP(2), HUGRAY, in), bent);
  ASSERT_TRUE(fromImage && fromRows);
  const Rows first = Pull(fromRows);
  EXPECT_EQ(Pull(fromImage), first);
  EXPECT_EQ(fromRows->ROWSREMAINING(), 0);
  EXPECT_EQ(Pull(fromRows), first) << "past the last row the warp starts over";
  PullRows(fromRows, 2, 1);
  fromRows->RESTORE();
  EXPECT_EQ(Pull(fromRows), first) << "a rewind part way gives every row again";
  delete fromImage;
  delete fromRows;
}

}  // namespace

namespace {

TEST_F(Warp, RunningOutOfMemoryAnywhereLosesNothingAndCrashesNothing) {
  const Mesh bent = Square({-0.25, 0.5, 1.25}, {-0.5, 0.4, 1.5}, [](double x, double y, double* X, double* Y) {
    if (x == 0.5) *X = 0.6 + 0.1 * y;
    if (y == 0.4) *Y = 0.5;
  });
  platform::testing::ScriptedMessageBoxes quiet;
  for (bool store : {false, true})
    for (long n = 0; n < 150; ++n) {
      SCOPED_TRACE(::testing::Message() << n << (store ? " over a store" : ""));
      testing_rows::Log() = {};
      const Rows in = Table(6, 5, [](int32_t x, int32_t y) { return 9 * x + y; });
      QVIMG image(QVIMGREPCONSTRUCTOR3(Source(6, QVPIXTYP(2), HUGRAY, in), QVSIZEANY));
      QVF* input = store ? image->NEWREADCONTEXT(QVSIZE(0, 0), QVOFFSETORIGIN, 0, -1)
                         : Source(6, QVPIXTYP(2), HUGRAY, in);
      platform::testing::HeapFailAfter(n, 1);
      // The factory takes the source whatever it answers.
      QVF* op = WarpOf(input, bent);
      if (op) {
        Pull(op);
        delete op;
      }
      platform::testing::HeapResetFaults();
      EXPECT_EQ(testing_rows::Log().destroyed, store ? 1 : 2) << "every source goes once";
    }
}

}  // namespace
