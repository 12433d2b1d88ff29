// The forward affine operator: the decomposition of a matrix into orientation and passes, where
// QVFAFFINECOMPUTEPOINT puts a point, the eight pure orientations (over plain sources and over
// stores read in any orientation), the two scale-and-shear passes against hand-derived rows,
// resampled outputs of the operator, rotations against a model of where each block must land, and
// ownership when memory runs out at any allocation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "../rowtable.h"
#include "affinepass.h"
#include "leakcheck.h"
#include "platform/testing.h"
#include "qv/qvaffine.h"
#include "qv/qvconvert.h"
#include "qv/qvimg.h"
#include "qv/qvimgstore.h"
#include "qv/qvlibrary.h"

namespace {

using qv::AffineOrientation;
using testing_rows::Log;
using testing_rows::PullBands;
using testing_rows::PullRows;
using testing_rows::Row;
using testing_rows::Rows;
using testing_rows::RowTable;
using testing_rows::Source;

QVPIXEL Fill(int32_t v0, int32_t v1 = 0, int32_t v2 = 0, int32_t v3 = 0) {
  return QVPIXEL{1, {v0, v1, v2, v3}};
}

class Affine : public ::testing::Test {
 protected:
  void SetUp() override {
    HUINIT();
    QVENTER(0x2000000, 0, 0);
    Log() = {};
    counts_.Take();
  }
  void TearDown() override {
    counts_.Verify();
    platform::testing::HeapResetFaults();
    QVEXIT();
    HUEXIT();
  }
  platform::testing::TaskScope task_;
  limner::testing::LeakCheck counts_;  // heap, global blocks and handles
};

// An image of the rows, and the read context over all of it in an orientation.
struct Image {
  QVIMG handle;
  explicit Image(RowTable* rows) : handle(QVIMGREPCONSTRUCTOR3(rows, QVSIZEANY)) {}
  QVF* Read(int16_t orientation) {
    return handle->NEWREADCONTEXT(QVSIZE(0, 0), QVOFFSETORIGIN, orientation, -1);
  }
};

// Where the matrix puts source pixel (x, y) of a w × h image: the image of the point less the
// least image of the corners and the origin.
void Place(const double m[4], int32_t w, int32_t h, int32_t x, int32_t y, double* px, double* py) {
  double minX = 0, minY = 0;
  const double corners[4][2] = {
      {0, 0}, {0, double(h - 1)}, {double(w - 1), double(h - 1)}, {double(w - 1), 0}};
  for (const auto& c : corners) {
    minX = std::min(minX, m[0] * c[0] + m[2] * c[1]);
    minY = std::min(minY, m[1] * c[0] + m[3] * c[1]);
  }
  *px = m[0] * x + m[2] * y - minX;
  *py = m[1] * x + m[3] * y - minY;
}

// The source moved pixel by pixel by a matrix that only permutes and mirrors the axes.
Rows Oriented(const double m[4], const Rows& source) {
  int32_t h = int32_t(source.size()), w = int32_t(source[0].size());
  bool swaps = m[0] == 0.0;
  int32_t ow = swaps ? h : w, oh = swaps ? w : h;
  Rows out(size_t(oh), Row(size_t(ow), 0));
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      double px, py;
      Place(m, w, h, x, y, &px, &py);
      out[size_t(py)][size_t(px)] = source[size_t(y)][size_t(x)];
    }
  return out;
}

// ---- the decomposition ----

TEST_F(Affine, DecompositionChoosesPivotPassesAndOrientation) {
  struct Case {
    const char* why;
    double m[4];
    double scale1, scale2, shear1, shear2;
    bool single;
    double firstScale, firstShear, secondScale, secondShear;
    AffineOrientation source;
  } cases[] = {
      {"identity", {1, 0, 0, 1}, 1, 1, 0, 0, true, 1, 0, 1, 0, {1, 1, 1}},
      {"x' = -y, y' = x: b-pivot, transposed bottom to top",
       {0, 1, -1, 0},
       1,
       1,
       0,
       0,
       true,
       1,
       0,
       1,
       0,
       {0, 0, 1}},
      {"columns mirrored", {-1, 0, 0, 1}, 1, -1, 0, 0, true, 1, 0, 1, 0, {1, 1, 0}},
      {"rows mirrored", {1, 0, 0, -1}, -1, 1, 0, 0, true, 1, 0, 1, 0, {1, 0, 1}},
      {"wider: one pass", {2, 0, 0, 1}, 1, 2, 0, 0, true, 2, 0, 1, 0, {1, 1, 1}},
      {"taller: two passes, read transposed", {1, 0, 0, 2}, 2, 1, 0, 0, false, 2, 0, 1, 0, {0, 1, 1}},
      {"a vertical shear", {1, 0.5, 0, 1}, 1, 1, 0.5, 0, false, 1, 0.5, 1, 0, {0, 1, 1}},
      {"|b| = |d| goes to b", {1, 2, 3, 2}, 2, -2, -2, 0.5, false, 2, -2, 2, 0.5, {1, 0, 1}},
      {"b-pivot, one pass: x' = 3x - 2y, y' = -x",
       {3, -1, -2, 0},
       -1,
       2,
       0,
       -3,
       true,
       2,
       -3,
       1,
       0,
       {0, 0, 0}},
      {"singular (b = d = 0) divides nothing", {1, 0, 1, 0}, 0, -1, 0, 0, false, 0, 0, 1, 0, {1, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    QVAFFINEDECOMPOSITION r(c.m[0], c.m[1], c.m[2], c.m[3], 0, 0);
    EXPECT_EQ(r.scale1, c.scale1);
    EXPECT_EQ(r.scale2, c.scale2);
    EXPECT_EQ(r.shear1, c.shear1);
    EXPECT_EQ(r.shear2, c.shear2);
    EXPECT_EQ(r.SINGLEPASS() != 0, c.single);
    EXPECT_EQ(r.FIRSTPASSSCALE(), c.firstScale);
    EXPECT_EQ(r.FIRSTPASSSHEAR(), c.firstShear);
    EXPECT_EQ(r.SECONDPASSSCALE(), c.secondScale);
    EXPECT_EQ(r.SECONDPASSSHEAR(), c.secondShear);
    EXPECT_EQ(r.SOURCEORIENTATION(), c.source);
    // The second pass reads the first pass's result transposed, in the sign of the second scale.
    AffineOrientation intermediate =
        c.single ? AffineOrientation{1, 1, 1} : AffineOrientation{0, int16_t(c.scale2 > 0), 1};
    EXPECT_EQ(r.INTERMEDIATEORIENTATION(), intermediate);
  }
}

TEST_F(Affine, DecompositionAnswersItsInverse) {
  QVAFFINEDECOMPOSITION r(2, 0, 0, 4, 6, 8);
  QVAFFINEDECOMPOSITION* inverse = r.INVERSE();
  ASSERT_NE(inverse, nullptr);
  // det 8: (4, 0, 0, 2) / 8, translations (0·8 − 4·6) / 8 and (0·6 − 2·8) / 8.
  const double expected[6] = {0.5, 0, 0, 0.25, -3, -2};
  const double got[6] = {inverse->a, inverse->b, inverse->c, inverse->d, inverse->e, inverse->f};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(got[i], expected[i]) << i;
  delete inverse;
  EXPECT_EQ(QVAFFINEDECOMPOSITION(1, 2, 2, 4, 0, 0).INVERSE(), nullptr) << "a singular matrix has none";
}

TEST_F(Affine, ComputePointPlacesTheLeastCornerAtZero) {
  struct Case {
    const char* why;
    double m[4];
    double x, y, outX, outY;
  } cases[] = {
      {"x' = -y, y' = x: (H - 1 - y, x)", {0, 1, -1, 0}, 3, 1, 5 - 1 - 1, 3},
      {"a scale keeps the origin", {2, 0, 0, 3}, 3, 1, 6, 3},
      {"columns mirrored: (W - 1 - x, y)", {-1, 0, 0, 1}, 3, 1, 10 - 1 - 3, 1},
      {"a shear moves by the bottom-left corner", {1, 0, -0.5, 1}, 0, 0, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    double point[2] = {c.x, c.y};
    QVFAFFINECOMPUTEPOINT(QVSIZE(10, 5), c.m, point);
    EXPECT_EQ(point[0], c.outX);
    EXPECT_EQ(point[1], c.outY);
  }
}

// ---- pure orientations ----

const double kOrientations[8][4] = {
    {1, 0, 0, 1}, {-1, 0, 0, 1}, {1, 0, 0, -1}, {-1, 0, 0, -1},
    {0, 1, 1, 0}, {0, 1, -1, 0}, {0, -1, 1, 0}, {0, -1, -1, 0},
};

const Rows kSmall = {{1, 2, 3}, {4, 5, 6}};

TEST_F(Affine, PureOrientationsOfAPlainSourceMoveEveryPixel) {
  for (const auto& m : kOrientations) {
    SCOPED_TRACE(::testing::Message() << "matrix " << m[0] << " " << m[1] << " " << m[2] << " " << m[3]);
    Rows expected = Oriented(m, kSmall);
    QVF* op = NEWQVFAFFINE(Source(3, QVPIXTYP(2), HUGRAY, kSmall), m, 2, Fill(99));
    ASSERT_NE(op, nullptr);
    auto* affine = static_cast<QVFAFFINE*>(op);
    EXPECT_EQ(op->SIZE(), QVSIZE(int32_t(expected[0].size()), int32_t(expected.size())));
    EXPECT_EQ(op->PIXTYP(), 2);
    // Only the identity reads the input in place; every other orientation reads a copy.
    EXPECT_EQ(affine->intermediate == nullptr, m[0] == 1 && m[3] == 1);
    EXPECT_EQ(PullRows(op, int(expected.size()), expected[0].size()), expected);
    delete op;
    EXPECT_EQ(Log().destroyed, 1) << "the input goes exactly once";
    Log() = {};
  }
}

TEST_F(Affine, PureOrientationsFoldIntoANewReadOfTheInputsStore) {
  // The input itself reads its image in every orientation; the operator's orientation composes
  // with it, without a copy.
  for (int16_t inputOrientation = 0; inputOrientation < 8; ++inputOrientation)
    for (const auto& m : kOrientations) {
      SCOPED_TRACE(::testing::Message() << "input orientation " << inputOrientation << ", matrix " << m[0]
                                        << " " << m[1] << " " << m[2] << " " << m[3]);
      Image image(Source(3, QVPIXTYP(2), HUGRAY, kSmall));
      QVF* input = image.Read(inputOrientation);
      Rows seen = PullRows(input, (inputOrientation & 4) ? 3 : 2, (inputOrientation & 4) ? 2 : 3);
      input->RESTORE();
      Rows expected = Oriented(m, seen);
      QVF* op = NEWQVFAFFINE(input, m, 1, Fill(99));
      ASSERT_NE(op, nullptr);
      EXPECT_EQ(static_cast<QVFAFFINE*>(op)->intermediate, nullptr);
      EXPECT_EQ(PullRows(op, int(expected.size()), expected[0].size()), expected);
      delete op;
    }
}

TEST_F(Affine, APureOrientationKeepsABitonalInputBitonal) {
  // 10 × 2 one-bit pixels; transposed, row i is column i read top to bottom (two bits).
  QVF* op = NEWQVFAFFINE(Source(10, QVPIXTYP(1), HUBITONAL, {{0xA0, 0xC0}, {0x60, 0x40}}), kOrientations[4],
                         2, Fill(0));
  ASSERT_NE(op, nullptr);
  EXPECT_EQ(op->PIXTYP(), 1);
  EXPECT_TRUE(op->COLORSPACE()->EQUAL(HUBITONAL.REP()));
  EXPECT_EQ(op->SIZE(), QVSIZE(2, 10));
  // Columns of 1010 0000 11 / 0110 0000 01: 10, 01, 11, 00, ..., 10 (column 8), 11.
  Rows rows = PullRows(op, 10, 1);
  const uint8_t expected[10] = {0x80, 0x40, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0xC0};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(rows[size_t(i)][0] & 0xC0, expected[i]) << "row " << i;
  delete op;
}

// ---- the passes ----

struct PassCase {
  const char* why;
  Rows in;
  double scale, shear;
  int16_t mode;
  Rows out;
};

TEST_F(Affine, FirstPassPlacesAndResamplesEachRow) {
  const uint8_t f = 9;  // fill
  const PassCase cases[] = {
      {"scale 1, shear 0, area: the row itself", {{100, 200, 30}}, 1, 0, 2, {{100, 200, 30}}},
      {"a fractional start attenuates the first sample by 1 - frac(p)",
       {{100, 200}, {100, 200}},
       1,
       0.5,
       2,
       {{100, 200, 0}, {50, 175, 50}}},
      {"scale 2, area: halfway copies, the last towards 0", {{100, 200}}, 2, 0, 2, {{100, 150, 200, 100}}},
      {"a positive shear starts row r at r·h",
       {{1, 2}, {3, 4}, {5, 6}},
       1,
       1,
       1,
       {{1, 2, f, f, f}, {f, 3, 4, f, f}, {f, f, 5, 6, f}}},
      {"a negative shear starts row r at (R - r)·|h|: the last row at |h|",
       {{1, 2}, {3, 4}, {5, 6}},
       1,
       -1,
       1,
       {{f, f, f, 1, 2}, {f, f, 3, 4, f}, {f, 5, 6, f, f}}},
      {"nearest drops the fraction of p", {{1, 2}, {3, 4}}, 1, 0.5, 1, {{1, 2, f}, {3, 4, f}}},
      {"nearest from scale 2 on: entries at the width take the last sample",
       {{7, 8}},
       3,
       0,
       1,
       {{7, 7, 8, 8, 8, 8}}},
      {"a scale that rounds the row away (span 0) leaves fill", {{7, 8}}, 0.1, 1.2, 2, {{f}}},
  };
  for (const PassCase& c : cases) {
    SCOPED_TRACE(c.why);
    int32_t w = int32_t(c.in[0].size());
    auto* pass =
        new QVAFFINE1STPASS(Source(w, QVPIXTYP(2), HUGRAY, c.in), c.scale, c.shear, c.mode, Fill(0x100 + f));
    ASSERT_EQ(pass->SIZE(), QVSIZE(int32_t(c.out[0].size()), int32_t(c.out.size())));
    EXPECT_EQ(PullRows(pass, int(c.out.size()), c.out[0].size()), c.out);
    EXPECT_EQ(pass->ROWSREMAINING(), 0);
    delete pass;
  }
}

TEST_F(Affine, SecondPassCropsTheCornersOfOpposedShears) {
  // Ws 4, R 6, g 0.5: K = 2. With h = 1, rows before k1 = 2 skip h·(k1 - r) samples and rows after
  // k2 = 3 end trunc(h·(r - k2) + 0.5) early; with h = -1, k2 = 2 and k1 = 3 mirror that. Width
  // trunc(4 + (6 - 4) + 0.5) = 6.
  const uint8_t f = 9;
  const Row in = {10, 20, 30, 40};
  const PassCase cases[] = {
      {"h = 1, nearest",
       Rows(6, in),
       1,
       1,
       1,
       {{30, 40, f, f, f, f},
        {20, 30, 40, f, f, f},
        {10, 20, 30, 40, f, f},
        {f, 10, 20, 30, 40, f},
        {f, f, 10, 20, 30, f},
        {f, f, f, 10, 20, f}}},
      {"h = -1, nearest",
       Rows(6, in),
       1,
       -1,
       1,
       {{f, f, f, 10, 20, f},
        {f, f, 10, 20, 30, f},
        {f, 10, 20, 30, 40, f},
        {10, 20, 30, 40, f, f},
        {20, 30, 40, f, f, f},
        {30, 40, f, f, f, f}}},
      {"h = 1, area: the sample at the end of the row blends to 0",
       Rows(6, in),
       1,
       1,
       2,
       {{30, 40, 0, f, f, f},
        {20, 30, 40, 0, f, f},
        {10, 20, 30, 40, 0, f},
        {f, 10, 20, 30, 40, 0},
        {f, f, 10, 20, 30, 0},
        {f, f, f, 10, 20, 0}}},
  };
  for (const PassCase& c : cases) {
    SCOPED_TRACE(c.why);
    auto* pass =
        new QVAFFINE2NDPASS(Source(4, QVPIXTYP(2), HUGRAY, c.in), c.scale, c.shear, 0.5, c.mode, Fill(f));
    ASSERT_EQ(pass->SIZE(), QVSIZE(6, 6));
    EXPECT_EQ(PullRows(pass, 6, 6), c.out);
    delete pass;
  }
}

TEST_F(Affine, PassesFillEachBandWithItsOwnByteAndStopAfterTheLastRow) {
  std::vector<Rows> bands = {{{1, 2}}, {{3, 4}}, {{5, 6}}};
  auto* pass =
      new QVAFFINE1STPASS(new RowTable(2, QVPIXTYP(3), HURGB, bands), 1, -1, 1, Fill(0x111, 0x122, 0x133));
  ASSERT_EQ(pass->bandReaderCount, 3);
  std::vector<Rows> out = PullBands(pass, 1, 3);
  EXPECT_EQ(out[0][0], (Row{0x11, 1, 2}));
  EXPECT_EQ(out[1][0], (Row{0x22, 3, 4}));
  EXPECT_EQ(out[2][0], (Row{0x33, 5, 6}));
  // Read once: no further row is pulled from the source.
  EXPECT_EQ(pass->bandReaders[0]->NEXTROW(), nullptr);
  EXPECT_EQ(Log().pulls[0], 1);
  delete pass;
}

// ---- resampling through the operator ----

const Rows kTwoByTwo = {{100, 200}, {60, 20}};

TEST_F(Affine, ScalesGoThroughOneOrTwoPasses) {
  struct Case {
    const char* why;
    double m[4];
    bool store;
    Rows out;
  } cases[] = {
      {"wider: one pass, no store", {2, 0, 0, 1}, false, {{100, 150, 200, 100}, {60, 40, 20, 10}}},
      {"taller: the first pass into a store, read transposed",
       {1, 0, 0, 2},
       true,
       {{100, 200}, {80, 110}, {60, 20}, {30, 10}}},
      {"both: each column, then each row",
       {2, 0, 0, 2},
       true,
       {{100, 150, 200, 100}, {80, 95, 110, 55}, {60, 40, 20, 10}, {30, 20, 10, 5}}},
      {"wider and mirrored: columns read right to left from a copy",
       {-2, 0, 0, 1},
       true,
       {{200, 150, 100, 50}, {20, 40, 60, 30}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    QVF* op = NEWQVFAFFINE(Source(2, QVPIXTYP(2), HUGRAY, kTwoByTwo), c.m, 2, Fill(9));
    ASSERT_NE(op, nullptr);
    auto* affine = static_cast<QVFAFFINE*>(op);
    EXPECT_EQ(affine->intermediate != nullptr, c.store);
    // A second pass of scale 1 and no shear resamples nothing: the store is read as it is.
    EXPECT_EQ(dynamic_cast<QVPIXARRAYREADCXT*>(affine->pipeline) != nullptr, c.m[0] == 1.0);
    EXPECT_EQ(op->SIZE(), QVSIZE(int32_t(c.out[0].size()), int32_t(c.out.size())));
    EXPECT_EQ(PullRows(op, int(c.out.size()), c.out[0].size()), c.out);
    delete op;
  }
}

TEST_F(Affine, ResamplingChoosesTheProcessingType) {
  const HURGB8 colours[3] = {HURGB8(0xFF0000FF), HURGB8(0xFF00FF00), HURGB8(0xFFFF0000)};
  HUSPACE palette(HUSPACEREPCONSTRUCTOR1(HURGB, 3, 0, colours, "red, green, blue"));
  const double wider[4] = {2, 0, 0, 1};
  struct Case {
    const char* why;
    RowTable* source;
    int16_t mode;
    int16_t type;
    const HUSPACE* space;
    int32_t bands;
  } cases[] = {
      {"bitonal becomes 8-bit gray", Source(8, QVPIXTYP(1), HUBITONAL, {{0xF0}}), 2, 2, &HUGRAY, 1},
      {"a palette is resampled as RGB", Source(2, QVPIXTYP(2), palette, {{0, 1}}), 2, 3, &HURGB, 3},
      {"nearest resamples the indexes of an 8-bit palette", Source(2, QVPIXTYP(2), palette, {{0, 1}}), 1, 2,
       &palette, 1},
      {"RGB is resampled band by band", Source(2, QVPIXTYP(4), HURGB, {{1, 2, 3, 4, 5, 6, 7, 8}}), 2, 4,
       &HURGB, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    QVF* op = NEWQVFAFFINE(c.source, wider, c.mode, Fill(0));
    ASSERT_NE(op, nullptr);
    EXPECT_EQ(op->PIXTYP(), c.type);
    EXPECT_TRUE(op->COLORSPACE()->EQUAL(c.space->REP()));
    EXPECT_EQ(op->CASTTOREADCONTEXT()->bandReaderCount, c.bands);
    delete op;
  }
  // The bitonal row 1111 0000 is gray 0 then 255 (as the library converts it), scaled by 2.
  QVF* gray = NEWQVFCONVERT(Source(8, QVPIXTYP(1), HUBITONAL, {{0xF0}}), HUGRAY, QVPIXTYP(2));
  ASSERT_NE(gray, nullptr);
  Row g = PullRows(gray, 1, 8)[0];
  delete gray;
  QVF* op = NEWQVFAFFINE(Source(8, QVPIXTYP(1), HUBITONAL, {{0xF0}}), wider, 1, Fill(0));
  ASSERT_NE(op, nullptr);
  // Nearest by 2: output k takes sample trunc(k / 2 + 0.5), so seven copies of the first gray
  // (k = 0 … 6 take samples 0 … 3) and nine of the second.
  Row expected(7, g[0]);
  expected.insert(expected.end(), 9, g[7]);
  EXPECT_EQ(PullRows(op, 1, 16)[0], expected);
  delete op;
  // Four bands scaled each on its own: band b of pixels (1, 2, 3, 4) and (5, 6, 7, 8).
  op = NEWQVFAFFINE(Source(2, QVPIXTYP(4), HURGB, {{1, 2, 3, 4, 5, 6, 7, 8}}), wider, 2, Fill(0));
  ASSERT_NE(op, nullptr);
  std::vector<Rows> bands = PullBands(op->CASTTOREADCONTEXT(), 1, 4);
  EXPECT_EQ(bands[0][0], (Row{1, 3, 5, 2}));
  EXPECT_EQ(bands[1][0], (Row{2, 4, 6, 3}));
  EXPECT_EQ(bands[2][0], (Row{3, 5, 7, 3}));
  EXPECT_EQ(bands[3][0], (Row{4, 6, 8, 4}));
  delete op;
}

// ---- rotations against where each block must land ----

// A 48 × 32 image of 8 × 8 blocks of distinct values.
uint8_t BlockValue(int32_t x, int32_t y) { return uint8_t(8 + 10 * (x / 8 + 6 * (y / 8))); }

Rows Blocks() {
  Rows rows(32, Row(48));
  for (int32_t y = 0; y < 32; ++y)
    for (int32_t x = 0; x < 48; ++x) rows[size_t(y)][size_t(x)] = BlockValue(x, y);
  return rows;
}

TEST_F(Affine, RotationsPutEveryBlockWhereTheMatrixSays) {
  const double degrees[] = {30, 75, 120, 160, 210, 255, 300, 340};
  const double pi = std::acos(-1.0);
  for (int16_t mode : {int16_t(1), int16_t(2)})
    for (double angle : degrees) {
      SCOPED_TRACE(::testing::Message() << angle << " degrees, mode " << mode);
      double t = angle * pi / 180.0;
      const double m[4] = {std::cos(t), std::sin(t), -std::sin(t), std::cos(t)};
      QVF* op = NEWQVFAFFINE(Source(48, QVPIXTYP(2), HUGRAY, Blocks()), m, mode, Fill(1));
      ASSERT_NE(op, nullptr);
      // The bounding box of the rotated image, up to the rounding of the pass sizes.
      double boxW = std::fabs(m[0]) * 47 + std::fabs(m[2]) * 31 + 1;
      double boxH = std::fabs(m[1]) * 47 + std::fabs(m[3]) * 31 + 1;
      QVSIZE size = op->SIZE();
      EXPECT_NEAR(size.first, boxW, 3.0);
      EXPECT_NEAR(size.second, boxH, 3.0);
      Rows out = PullRows(op, size.second, size_t(size.first));
      delete op;
      if (mode == 1) {
        // The corners of the box lie outside the turned image.
        size_t right = size_t(size.first - 1), bottom = size_t(size.second - 1);
        EXPECT_EQ(out[0][0], 1);
        EXPECT_EQ(out[0][right], 1);
        EXPECT_EQ(out[bottom][0], 1);
        EXPECT_EQ(out[bottom][right], 1);
      }
      for (int32_t y = 3; y < 32; y += 8)
        for (int32_t x = 3; x < 48; x += 8)
          for (int32_t dy = 0; dy < 2; ++dy)
            for (int32_t dx = 0; dx < 2; ++dx) {
              double px, py;
              Place(m, 48, 32, x + dx, y + dy, &px, &py);
              int32_t ox = int32_t(std::lround(px)), oy = int32_t(std::lround(py));
              ASSERT_TRUE(ox >= 0 && ox < size.first && oy >= 0 && oy < size.second) << ox << "," << oy;
              int v = out[size_t(oy)][size_t(ox)];
              int want = BlockValue(x + dx, y + dy);
              // Area sums of a flat block may come out just below the value, and each of the two
              // passes truncates.
              if (mode == 1 ? v != want : std::abs(v - want) > 2)
                ADD_FAILURE() << "source " << x + dx << "," << y + dy << " at " << px << "," << py << ": "
                              << v << ", not " << want;
            }
    }
}

TEST_F(Affine, DegenerateMatricesGiveAnOperatorThatCanBeRead) {
  // Singular and non-finite matrices have no defined output; the operator is still made, read and
  // destroyed without dividing by zero or converting an out-of-range value.
  const double inf = INFINITY, nan = NAN;
  const double matrices[][4] = {
      {1, 0, 1, 0},     {0, 0, 0, 0},   {1, 1, 1, 1},    {nan, 0, 0, 1},
      {1, nan, nan, 1}, {inf, 0, 0, 1}, {1, 0, 0, -inf}, {1e-300, 0, 0, 1e-300},
  };
  for (const auto& m : matrices)
    for (int16_t mode : {int16_t(1), int16_t(2)}) {
      SCOPED_TRACE(::testing::Message()
                   << m[0] << " " << m[1] << " " << m[2] << " " << m[3] << ", mode " << mode);
      QVF* op = NEWQVFAFFINE(Source(2, QVPIXTYP(2), HUGRAY, kTwoByTwo), m, mode, Fill(9));
      ASSERT_NE(op, nullptr);
      for (int i = 0; i < 3 && op->ROWSREMAINING() > 0; ++i) op->GETNEXTROW();
      delete op;
      EXPECT_EQ(Log().destroyed, 1);
      Log() = {};
    }
}

// ---- reading once, ownership and memory ----

TEST_F(Affine, TheOperatorIsReadOnce) {
  const double m[4] = {2, 0, 0, 2};
  QVF* op = NEWQVFAFFINE(Source(2, QVPIXTYP(2), HUGRAY, kTwoByTwo), m, 2, Fill(9));
  ASSERT_NE(op, nullptr);
  EXPECT_EQ(op->ROWSREMAINING(), 4);
  PullRows(op, 4, 4);
  EXPECT_EQ(op->ROWSREMAINING(), 0);
  EXPECT_EQ(op->GETNEXTROW(), nullptr) << "past the last row";
  op->RESTORE();
  EXPECT_EQ(op->GETNEXTROW(), nullptr) << "RESTORE brings nothing back";
  delete op;
}

TEST_F(Affine, WhenTheOperatorCannotBeAllocatedTheInputStaysTheCallers) {
  const double m[4] = {2, 0, 0, 2};
  RowTable* source = Source(2, QVPIXTYP(2), HUGRAY, kTwoByTwo);
  platform::testing::HeapFailNext(1);
  EXPECT_EQ(NEWQVFAFFINE(source, m, 2, Fill(9)), nullptr);
  EXPECT_EQ(Log().destroyed, 0);
  EXPECT_EQ(PullRows(source, 2, 2), kTwoByTwo);
  delete source;
}

TEST_F(Affine, RunningOutOfMemoryAnywhereLosesNothingAndCrashesNothing) {
  // Every allocation of a two-pass build and read fails in turn: the operator is either whole or
  // delivers no rows, and the input and every block go exactly once.
  const double rotation[4] = {0.8, 0.6, -0.6, 0.8};
  const double mirrorScale[4] = {-2, 0, 0, 3};
  platform::testing::ScriptedMessageBoxes quiet;  // the out-of-memory boxes go on
  for (const double* m : {rotation, mirrorScale})
    for (long n = 0; n < 200; ++n) {
      SCOPED_TRACE(n);
      Log() = {};
      RowTable* source = Source(9, QVPIXTYP(2), HUGRAY, Rows(7, Row(9, 50)));
      platform::testing::HeapFailAfter(n, 1);
      QVF* op = NEWQVFAFFINE(source, m, 2, Fill(9));
      if (op) {
        int32_t rows = op->SIZE().second;
        if (rows > 0) PullRows(op, rows, size_t(op->SIZE().first));
        delete op;
      } else {
        delete source;  // not taken
      }
      platform::testing::HeapResetFaults();
      EXPECT_EQ(Log().destroyed, 1);
    }
}

}  // namespace
