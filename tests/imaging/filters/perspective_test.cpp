// The perspective warp: the passes' area sampler against hand-derived rows, the classification of
// corners, the identity and its quarter-pixel blend, every orientation against a model that maps
// each output pixel back into a ramp, far and degenerate corners, processing types, store sources
// and reading the rows again.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "../rowtable.h"
#include "leakcheck.h"
#include "platform/testing.h"
#include "qv/qvimg.h"
#include "qv/qvlibrary.h"
#include "qv/qvperspective.h"

namespace {

using testing_rows::PullBands;
using testing_rows::PullRows;
using testing_rows::Row;
using testing_rows::Rows;
using testing_rows::RowTable;
using testing_rows::Source;

// Gray tests name only the first band; the bands left out are 0.
QVPIXEL Fill(int32_t v0, int32_t v1 = 0, int32_t v2 = 0) { return QVPIXEL{1, {v0, v1, v2, 0}}; }

// Every test runs between a fresh start and a full stop of both libraries. GoogleTest destroys the
// locals of a test body before TearDown, so images and colour spaces held there are gone when the
// counts are verified, while an operator made by a factory must be deleted by the test itself.
class Perspective : public ::testing::Test {
 protected:
  void SetUp() override {
    HUINIT();
    QVENTER(0x2000000, 0, 0);
    // The counts start only once both libraries are up, and TearDown verifies them before either
    // goes down, so the comparison covers the test body alone.
    counts_.Take();
  }
  void TearDown() override {
    counts_.Verify();
    // A test that stops at a failed ASSERT may leave a heap fault armed; it is cleared here so
    // that the exit calls don't run into it.
    platform::testing::HeapResetFaults();
    QVEXIT();
    HUEXIT();
  }
  // Declared before counts_, so it is constructed first and destroyed last, and the task scope
  // surrounds SetUp, the body and TearDown.
  platform::testing::TaskScope task_;
  limner::testing::LeakCheck counts_;
};

// A gray source of width × height whose pixel (x, y) is value(x, y).
template <typename F>
RowTable* Ramp(int32_t width, int32_t height, F value) {
  Rows rows(size_t(height), Row(size_t(width), 0));
  // The cast keeps the low 8 bits, so a value function that exceeds 255 wraps round; tests that
  // need a true ramp must stay below 256.
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) rows[size_t(y)][size_t(x)] = uint8_t(value(x, y));
  return Source(width, QVPIXTYP(2), HUGRAY, rows);
}

// Takes the width as the number of bytes in a row, which holds only for output of one byte a
// pixel. Colour sources go through PullBands instead.
Rows Pull(QVF* op) { return PullRows(op, op->SIZE().second, size_t(op->SIZE().first)); }

// The one-dimensional blend of an identity pass: sample 0 as it is, every later sample a quarter
// of its left neighbour and three quarters of itself.
Row IdentityPass(const Row& in) {
  Row out(in.size());
  // The quarter follows from the footprint [j - 0.5, j + 0.5], cut at sample j. The first half
  // takes the value midway between the neighbours, the second takes sample j, so the left
  // neighbour weighs 0.5 · 0.5. For 10, 20 that is (10 + 60) / 4 = 17, the fraction dropped.
  // Sample 0 has only the half that starts on itself.
  for (size_t j = 0; j < in.size(); ++j) out[j] = j == 0 ? in[0] : uint8_t((in[j - 1] + 3 * in[j]) / 4);
  return out;
}

// Both passes of an identity map: first along the columns, then along the rows.
Rows IdentityModel(const Rows& in) {
  // The columns must go first. Each pass drops its fraction when it stores bytes, so running the
  // rows first could differ by a level from what the operator gives.
  Rows mid = in;
  for (size_t x = 0; x < in[0].size(); ++x) {
    Row column;
    for (const Row& r : in) column.push_back(r[x]);
    column = IdentityPass(column);
    for (size_t y = 0; y < in.size(); ++y) mid[y][x] = column[y];
  }
  // Works on the already truncated column results, as a second pass reading 8-bit rows would.
  for (Row& r : mid) r = IdentityPass(r);
  return mid;
}

// ---- the passes ----

TEST_F(Perspective, SecondPassSamplesFootprintsOfTheMappedRow) {
  // The matrices are stored row by row and map input to output, so the pass has to invert them:
  // beyond subtracts 100 from u, which makes output sample 0 come from input position 100.
  const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  const double beyond[9] = {1, 0, -100, 0, 1, 0, 0, 0, 1};  // u = x + 100: past the row's end
  const double halving[9] = {0.5, 0, 0, 0, 1, 0, 0, 0, 1};  // u = 2x
  // The fill is 200 in all cases. With input 10, 20, output sample 2 covers [1.5, 2.5]: its first
  // half takes (20 + 200) / 2 = 110 and its second takes 200, giving 155. The single sample 100
  // gives (150 + 200) / 2 = 175 in the same way.
  struct Case {
    const char* why;
    const double* m;
    Row in;
    int32_t length;
    Row out;
  } cases[] = {
      {"identity blends a quarter of the left neighbour", identity, {10, 20, 30, 40}, 4, {10, 17, 27, 37}},
      {"a constant row stays constant", identity, {77, 77, 77, 77, 77}, 5, {77, 77, 77, 77, 77}},
      {"the last sample blends towards the fill", identity, {10, 20}, 4, {10, 17, 155, 200}},
      {"a row mapped past its end is fill", beyond, {10, 20, 30}, 3, {200, 200, 200}},
      {"one input sample blends with the fill", identity, {100}, 2, {100, 175}},
      // Boundaries 0, 1, 3, 5: [0, 1] averages 0 .. 1 at its left, [1, 3] two samples from 1.
      {"halving averages two samples a footprint", halving, {0, 40, 80, 120, 160, 200}, 3, {0, 60, 140}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    auto* input = Source(int32_t(c.in.size()), QVPIXTYP(2), HUGRAY, {c.in});
    // The test never deletes input and leaves it to the pass, which is a local and goes at the end
    // of each round.
    QVPERSPECTIVE2NDPASS pass(input, c.m, c.length, Fill(200));
    EXPECT_EQ(pass.SIZE(), QVSIZE(c.length, 1));
    EXPECT_EQ(PullRows(&pass, 1, size_t(c.length))[0], c.out);
  }
}

TEST_F(Perspective, FirstPassSolvesForTheSampleAlongEachLine) {
  // Y = 2·v: output sample y of every line is input sample y / 2 (a two-fold magnification).
  const double stretch[9] = {1, 0, 0, 0, 2, 0, 0, 0, 1};
  auto* input = Source(3, QVPIXTYP(2), HUGRAY, {{0, 100, 200}, {40, 40, 40}});
  // Sample 4 covers [1.75, 2.25], or (175 + 200) / 2 = 187.5, cut to 187. Its second piece starts
  // exactly on the last input sample, so the fill does not enter although the footprint reaches
  // past it.
  QVPERSPECTIVE1STPASS pass(input, stretch, 5, Fill(0));
  // Positions y / 2, boundaries 0, 0.25, 0.75, 1.25, 1.75, 2.25; each piece of a footprint takes
  // the interpolated value at its start: [0.75, 1.25] is (75 · 0.25 + 100 · 0.25) / 0.5.
  EXPECT_EQ(Pull(&pass), (Rows{{0, 25, 87, 125, 187}, {40, 40, 40, 40, 40}}));
}

// ---- the operator ----

TEST_F(Perspective, IdentityCornersKeepTheSizeAndBlendAQuarterPixel) {
  // Wraps at 256, so neighbouring pixels differ by large, uneven steps and a sample taken from the
  // wrong place shows up, which a smooth ramp could hide.
  auto value = [](int32_t x, int32_t y) { return (x * 37 + y * 101) % 256; };
  // Corners name the positions of the outermost pixels, not the outer edges: a width of 10 ends at
  // 9. The output size is therefore the span plus 1.
  const double corners[8] = {0, 0, 9, 0, 9, 4, 0, 4};
  auto* op = static_cast<QVFPERSPECTIVE*>(NEWQVFPERSPECTIVE(Ramp(10, 5, value), corners, 0, Fill(0)));
  ASSERT_NE(op, nullptr);
  EXPECT_EQ(op->sign, 1);
  EXPECT_EQ(op->quadrant, 0);
  EXPECT_EQ(op->SIZE(), QVSIZE(10, 5));
  Rows in(5, Row(10));
  for (int32_t y = 0; y < 5; ++y)
    for (int32_t x = 0; x < 10; ++x) in[size_t(y)][size_t(x)] = uint8_t(value(x, y));
  EXPECT_EQ(Pull(op), IdentityModel(in));
  delete op;
}

TEST_F(Perspective, EveryBandOfAColourSourceIsWarped) {
  // Interleaved RGB (four bytes a pixel) becomes three band readers, each giving every row however
  // far the others went.
  Rows rgb(4, Row(20, 0));
  Rows band[3] = {Rows(4, Row(5)), Rows(4, Row(5)), Rows(4, Row(5))};
  for (size_t y = 0; y < 4; ++y)
    for (size_t x = 0; x < 5; ++x)
      for (size_t b = 0; b < 3; ++b) {
        // The largest value is 80 + 27 + 12 = 119, so nothing wraps. The bands lie 40 apart, so
        // two swapped bands would fail the comparison. The fourth byte of each pixel stays 0 and
        // is not compared.
        rgb[y][4 * x + b] = uint8_t(40 * b + 9 * y + 3 * x);
        band[b][y][x] = rgb[y][4 * x + b];
      }
  const double corners[8] = {0, 0, 4, 0, 4, 3, 0, 3};
  QVF* op = NEWQVFPERSPECTIVE(Source(5, QVPIXTYP(3), HURGB, rgb), corners, 0, Fill(0));
  ASSERT_NE(op, nullptr);
  const auto bands = PullBands(op->CASTTOREADCONTEXT(), 4, 5);
  ASSERT_EQ(bands.size(), 3u);
  for (size_t b = 0; b < 3; ++b) EXPECT_EQ(bands[b], IdentityModel(band[b])) << "band " << b;
  delete op;
}

TEST_F(Perspective, CornersAreClassifiedByOrientationAndFlatterEdge) {
  // The corners list where the source's top left, top right, bottom right and bottom left go, in
  // that order. Reversing the order of travel changes the sign; the direction of the edges decides
  // the quadrant. The sizes count the whole steps of the box plus 1: a span of 9.7 gives 10, a
  // span of 5 gives 6.
  struct Case {
    const char* why;
    double corners[8];
    int16_t sign;
    int32_t quadrant;
    QVSIZE size;
  } cases[] = {
      {"clockwise upright", {0, 0, 99, 0, 99, 49, 0, 49}, 1, 0, QVSIZE(100, 50)},
      {"counter-clockwise", {0, 0, 0, 49, 99, 49, 99, 0}, 0, 2, QVSIZE(100, 50)},
      {"a half turn", {99, 49, 0, 49, 0, 0, 99, 0}, 1, 1, QVSIZE(100, 50)},
      {"a quarter turn: steep top edge", {49, 0, 49, 99, 0, 99, 0, 0}, 1, 3, QVSIZE(50, 100)},
      {"fractional and negative corners only shift the box", {-0.5, -3, 9.2, -3, 9.2, 2, -0.5, 2}, 1, 0,
       QVSIZE(10, 6)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    auto* op = static_cast<QVFPERSPECTIVE*>(
        NEWQVFPERSPECTIVE(Ramp(6, 4, [](int32_t x, int32_t) { return x; }), c.corners, 0, Fill(0)));
    ASSERT_NE(op, nullptr);
    EXPECT_EQ(op->sign, c.sign);
    EXPECT_EQ(op->quadrant, c.quadrant);
    EXPECT_EQ(op->SIZE(), c.size);
    delete op;
  }
  // A parallelogram has no perspective part.
  const double parallelogram[8] = {0, 0, 20, 5, 25, 25, 5, 20};
  // Opposite corners add up to the same point, (0, 0) + (25, 25) = (20, 5) + (5, 20), which is
  // what makes the map affine. Coefficients 6 and 7 are compared exactly, so they may not carry
  // even a rounding remainder.
  auto* op = static_cast<QVFPERSPECTIVE*>(
      NEWQVFPERSPECTIVE(Ramp(6, 4, [](int32_t x, int32_t) { return x; }), parallelogram, 0, Fill(0)));
  ASSERT_NE(op, nullptr);
  EXPECT_EQ(op->coefficients[6], 0.0);
  EXPECT_EQ(op->coefficients[7], 0.0);
  delete op;
}

// The projective map taking the source's corners (0, 0), (w, 0), (w, h), (0, h) to q0 … q3,
// solved as an 8 × 8 linear system; Inverse maps an output point back.
struct Homography {
  double m[9];

  Homography(double w, double h, const double* q) {
    const double src[4][2] = {{0, 0}, {w, 0}, {w, h}, {0, h}};
    // Each corner gives two rows, one for X and one for Y. X = (m0·x + m1·y + m2) / (m6·x + m7·y +
    // 1), multiplied out, is linear in the eight unknowns; the ninth column holds the right side.
    double a[8][9] = {};
    for (int k = 0; k < 4; ++k) {
      const double x = src[k][0], y = src[k][1], X = q[2 * k], Y = q[2 * k + 1];
      double r1[9] = {x, y, 1, 0, 0, 0, -x * X, -y * X, X};
      double r2[9] = {0, 0, 0, x, y, 1, -x * Y, -y * Y, Y};
      for (int j = 0; j < 9; ++j) {
        a[2 * k][j] = r1[j];
        a[2 * k + 1][j] = r2[j];
      }
    }
    // Gauss-Jordan elimination with row exchange. The exchange is required: the corner (0, 0)
    // makes the first row start with 0, and dividing by it would spoil the whole solution.
    for (int c = 0; c < 8; ++c) {
      int pivot = c;
      for (int r = c + 1; r < 8; ++r)
        if (std::fabs(a[r][c]) > std::fabs(a[pivot][c])) pivot = r;
      for (int j = 0; j < 9; ++j) std::swap(a[c][j], a[pivot][j]);
      // Clears column c above the pivot as well as below it, so the matrix ends up diagonal and
      // one division per unknown is left, without back substitution.
      for (int r = 0; r < 8; ++r) {
        if (r == c) continue;
        const double f = a[r][c] / a[c][c];
        for (int j = c; j < 9; ++j) a[r][j] -= f * a[c][j];
      }
    }
    for (int k = 0; k < 8; ++k) m[k] = a[k][8] / a[k][k];
    m[8] = 1;
  }

  // (x, y) of the source whose image is (X, Y).
  void Inverse(double X, double Y, double* x, double* y) const {
    // These are the cofactors of the inverse without the division by the determinant. That factor
    // would appear in both the numerator and w, so it cancels in the quotients below.
    const double i0 = m[4] * m[8] - m[5] * m[7], i1 = m[2] * m[7] - m[1] * m[8], i2 = m[1] * m[5] - m[2] * m[4];
    const double i3 = m[5] * m[6] - m[3] * m[8], i4 = m[0] * m[8] - m[2] * m[6], i5 = m[2] * m[3] - m[0] * m[5];
    const double i6 = m[3] * m[7] - m[4] * m[6], i7 = m[1] * m[6] - m[0] * m[7], i8 = m[0] * m[4] - m[1] * m[3];
    const double w = i6 * X + i7 * Y + i8;
    *x = (i0 * X + i1 * Y + i2) / w;
    *y = (i3 * X + i4 * Y + i5) / w;
  }
};

TEST_F(Perspective, EveryOrientationMatchesTheInverseMapOfARamp) {
  // The ramp reaches at most 10 + 4 · 23 + 6 · 17 = 204, which fits a byte without wrapping. Being
  // linear, it is hardly changed by averaging, so an output pixel reveals the source position it
  // came from.
  constexpr int32_t W = 24, H = 18;
  auto ramp = [](double x, double y) { return 10.0 + 4.0 * x + 6.0 * y; };
  // Quadrilaterals of every sign and quadrant: turned by quarter turns, mirrored, and with a
  // perspective narrowing of one side.
  const double quads[][8] = {
      {0, 0, 30, 3, 28, 22, 2, 18},   {30, 22, 0, 20, 3, 0, 28, 4},  {25, 0, 28, 30, 2, 26, 0, 3},
      {3, 30, 0, 0, 20, 2, 24, 27},   {30, 3, 0, 0, 2, 18, 28, 22},  {0, 20, 30, 22, 27, 0, 3, 4},
      {2, 0, 0, 30, 26, 28, 24, 3},   {25, 27, 28, 0, 2, 3, 0, 30},
  };
  bool seen[2][4] = {};
  for (const auto& q : quads) {
    SCOPED_TRACE(testing::Message() << q[0] << "," << q[1] << " " << q[2] << "," << q[3]);
    auto* op = static_cast<QVFPERSPECTIVE*>(NEWQVFPERSPECTIVE(
        Ramp(W, H, [&](int32_t x, int32_t y) { return int(ramp(x, y)); }), q, 0, Fill(0)));
    ASSERT_NE(op, nullptr);
    seen[op->sign][op->quadrant] = true;
    const Rows out = Pull(op);
    // Each quadrilateral touches x = 0 and y = 0, so its coordinates and the output's pixels share
    // one origin. A quadrilateral added here must do the same, or X and Y need the offset of its
    // bounding box.
    const Homography map(W - 1, H - 1, q);
    int checked = 0;
    for (int32_t Y = 0; Y < op->SIZE().second; ++Y)
      for (int32_t X = 0; X < op->SIZE().first; ++X) {
        double x, y;
        map.Inverse(X, Y, &x, &y);
        // Near the source's border the fill blends into the samples, and outside it there is no
        // ramp to compare with.
        if (x < 2 || y < 2 || x > W - 3 || y > H - 3) continue;  // the interior only
        ++checked;
        ASSERT_NEAR(out[size_t(Y)][size_t(X)], ramp(x, y), 12.0) << "at " << X << "," << Y;
      }
    // Guards against a comparison that passes because the interior test skipped nearly every
    // pixel.
    EXPECT_GT(checked, 200);
    delete op;
  }
  for (int s = 0; s < 2; ++s)
    for (int q = 0; q < 4; ++q) EXPECT_TRUE(seen[s][q]) << "sign " << s << " quadrant " << q;
}

TEST_F(Perspective, FarAndDegenerateCorners) {
  auto value = [](int32_t x, int32_t y) { return 20 * x + 7 * y; };
  const double near[8] = {0, 0, 9, 1, 8, 6, 1, 5};
  // The same corners moved by (-1000000, 500000). These are whole numbers that a double holds
  // exactly, so the differences between corners are identical and the pixels can be compared for
  // equality.
  const double far[8] = {-1e6, 5e5, -1e6 + 9, 5e5 + 1, -1e6 + 8, 5e5 + 6, -1e6 + 1, 5e5 + 5};
  QVF* a = NEWQVFPERSPECTIVE(Ramp(6, 4, value), near, 0, Fill(9));
  QVF* b = NEWQVFPERSPECTIVE(Ramp(6, 4, value), far, 0, Fill(9));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->SIZE(), b->SIZE());
  EXPECT_EQ(Pull(a), Pull(b)) << "only the bounding box moves";
  delete a;
  delete b;

  const double nan = std::nan("");
  struct Case {
    const char* why;
    double corners[8];
  } empty[] = {
      {"a side beyond 32 bits", {0, 0, 3e9, 0, 3e9, 5, 0, 5}},
      {"corners that are not numbers", {0, 0, nan, 0, 5, 5, 0, 5}},
      {"infinite corners", {0, 0, HUGE_VAL, 0, 5, 5, 0, 5}},
  };
  // Such corners still give an operator rather than null: it has no size and no rows, and it is
  // deleted like any other. The side of 3e9 is refused because the largest signed 32-bit value is
  // 2147483647.
  for (const auto& c : empty) {
    SCOPED_TRACE(c.why);
    QVF* op = NEWQVFPERSPECTIVE(Ramp(6, 4, value), c.corners, 0, Fill(0));
    ASSERT_NE(op, nullptr);
    EXPECT_EQ(op->SIZE(), QVSIZE(0, 0));
    EXPECT_EQ(op->GETNEXTROW(), nullptr);
    delete op;
  }

  // All four corners on one line: the map collapses to an affine one, and no sample is undefined.
  const double line[8] = {0, 0, 5, 0, 10, 0, 15, 0};
  QVF* flat = NEWQVFPERSPECTIVE(Ramp(6, 4, value), line, 0, Fill(3));
  ASSERT_NE(flat, nullptr);
  EXPECT_EQ(flat->SIZE(), QVSIZE(16, 1));
  EXPECT_EQ(Pull(flat).size(), 1u);
  delete flat;

  // A one-pixel source divides by no zero side: its corner carries its value.
  const double square[8] = {0, 0, 3, 0, 3, 3, 0, 3};
  QVF* dot = NEWQVFPERSPECTIVE(Source(1, QVPIXTYP(2), HUGRAY, {{180}}), square, 0, Fill(0));
  ASSERT_NE(dot, nullptr);
  EXPECT_EQ(dot->SIZE(), QVSIZE(4, 4));
  EXPECT_EQ(Pull(dot)[0][0], 180);
  delete dot;
}

TEST_F(Perspective, ProcessingTypesFollowTheSource) {
  const HURGB8 colours[3] = {HURGB8(0xFF0000FF), HURGB8(0xFF00FF00), HURGB8(0xFFFF0000)};
  HUSPACE palette(HUSPACEREPCONSTRUCTOR1(HURGB, 3, 0, colours, "red, green, blue"));
  // An output of 8 × 2, the size of the sources below. A bitonal row is one byte for 8 pixels, a
  // palette row 8 bytes and a 32-bit row 32, while each band that comes out has 8 bytes a row.
  const double corners[8] = {0, 0, 7, 0, 7, 1, 0, 1};
  struct Case {
    const char* why;
    RowTable* source;
    int16_t flag;
    int16_t type;
    const HUSPACE* space;
    int32_t bands;
  } cases[] = {
      {"bitonal becomes 8-bit gray", Source(8, QVPIXTYP(1), HUBITONAL, {{0xF0}, {0x0F}}), 0, 2, &HUGRAY, 1},
      {"a palette becomes RGB", Source(8, QVPIXTYP(2), palette, {Row(8, 0), Row(8, 1)}), 0, 3, &HURGB, 3},
      {"flag 1 warps palette indexes", Source(8, QVPIXTYP(2), palette, {Row(8, 0), Row(8, 1)}), 1, 2, &palette,
       1},
      {"32-bit RGB band by band", Source(8, QVPIXTYP(4), HURGB, {Row(32, 5), Row(32, 5)}), 0, 4, &HURGB, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    QVF* op = NEWQVFPERSPECTIVE(c.source, corners, c.flag, Fill(0));
    ASSERT_NE(op, nullptr);
    EXPECT_EQ(op->PIXTYP(), c.type);
    EXPECT_TRUE(op->COLORSPACE()->EQUAL(c.space->REP()));
    EXPECT_EQ(op->CASTTOREADCONTEXT()->bandReaderCount, c.bands);
    const auto bands = PullBands(op->CASTTOREADCONTEXT(), 2, 8);
    for (const Rows& band : bands)
      for (const Row& r : band) EXPECT_EQ(r.size(), 8u);
    delete op;
  }
}

TEST_F(Perspective, AStoreSourceAndAGivenSourceWarpAlike) {
  auto value = [](int32_t x, int32_t y) { return (x * 29 + y * 53) % 256; };
  const double corners[8] = {1, 0, 12, 2, 10, 9, 0, 7};
  // The image is built from the same ramp as the direct source, so a difference between the two
  // results can only come from the way the rows are delivered.
  QVIMG image(QVIMGREPCONSTRUCTOR3(Ramp(9, 6, value), QVSIZEANY));
  QVF* fromImage = NEWQVFPERSPECTIVE(image->NEWREADCONTEXT(QVSIZE(0, 0), QVOFFSETORIGIN, 0, -1), corners, 0,
                                     Fill(50));
  QVF* fromRows = NEWQVFPERSPECTIVE(Ramp(9, 6, value), corners, 0, Fill(50));
  ASSERT_TRUE(fromImage && fromRows);
  EXPECT_EQ(Pull(fromImage), Pull(fromRows));
  delete fromImage;
  delete fromRows;
}

TEST_F(Perspective, RowsCanBeReadAgain) {
  const double corners[8] = {2, 0, 11, 1, 9, 8, 0, 6};
  QVF* op = NEWQVFPERSPECTIVE(Ramp(7, 5, [](int32_t x, int32_t y) { return 30 * x + y; }), corners, 0, Fill(0));
  ASSERT_NE(op, nullptr);
  const Rows first = Pull(op);
  EXPECT_EQ(op->ROWSREMAINING(), 0);
  EXPECT_EQ(Pull(op), first) << "past the last row the operator starts over";
  // The output is 12 × 9, so three rows leave the operator part way through. Without RESTORE the
  // next pull would go on from the fourth row.
  PullRows(op, 3, 1);
  op->RESTORE();
  EXPECT_EQ(Pull(op), first) << "a rewind part way gives every row again";
  delete op;
}

}  // namespace

namespace {

TEST_F(Perspective, RunningOutOfMemoryAnywhereLosesNothingAndCrashesNothing) {
  const double corners[8] = {2, 0, 11, 1, 9, 8, 0, 6};
  platform::testing::ScriptedMessageBoxes quiet;  // the out-of-memory boxes go on
  // Each n lets n allocations succeed and fails the one after, so the failure moves step by step
  // through construction and then through the reading of rows.
  for (bool store : {false, true})
    for (long n = 0; n < 150; ++n) {
      SCOPED_TRACE(::testing::Message() << n << (store ? " over a store" : ""));
      testing_rows::Log() = {};
      QVIMG image(QVIMGREPCONSTRUCTOR3(Ramp(7, 5, [](int32_t x, int32_t y) { return x + y; }), QVSIZEANY));
      QVF* input = store ? image->NEWREADCONTEXT(QVSIZE(0, 0), QVOFFSETORIGIN, 0, -1)
                         : Ramp(7, 5, [](int32_t x, int32_t y) { return x + y; });
      // Armed only after the image and the input exist, so that the failure falls in the operator
      // and not in the setup.
      platform::testing::HeapFailAfter(n, 1);
      QVF* op = NEWQVFPERSPECTIVE(input, corners, 0, Fill(9));
      if (op) {
        // The rows are read only to run the passes under the fault. Their content is not compared,
        // because a failed allocation may change it.
        if (op->SIZE().second > 0) Pull(op);
        delete op;
      } else {
        delete input;  // not taken
      }
      platform::testing::HeapResetFaults();
      // The image is still alive here, so its own ramp was released when the image was built,
      // which accounts for one. Without a store the input ramp is a second source, released either
      // by the operator or by the delete above.
      EXPECT_EQ(testing_rows::Log().destroyed, store ? 1 : 2) << "every source goes once";
    }
}

}  // namespace
