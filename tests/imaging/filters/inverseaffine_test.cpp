// The inverse affine operator: the parameters prepared from a forward matrix, the identity and
// pure orientations (no resampling over a store, one pass otherwise), scales, margins of fill,
// windows outside the source, the two passes against hand-derived rows, rotated windows against a
// model of where each block must be, and ownership when memory runs out at any allocation.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "../rowtable.h"
#include "inverseaffinepass.h"
#include "leakcheck.h"
#include "platform/testing.h"
#include "qv/qvaffine.h"
#include "qv/qvimg.h"
#include "qv/qvimgstore.h"
#include "qv/qvinverseaffine.h"
#include "qv/qvlibrary.h"

namespace {

using testing_rows::Log;
using testing_rows::PullRows;
using testing_rows::Row;
using testing_rows::Rows;
using testing_rows::RowTable;
using testing_rows::Source;

QVPIXEL Fill(int32_t v0) { return QVPIXEL{1, {v0, 0, 0, 0}}; }

// The leak check is taken after the library has started and verified before it shuts down, so what
// the library holds between QVENTER and QVEXIT stands on both sides of the comparison. A test
// therefore has to delete its operators and images before its body ends.
class InverseAffine : public ::testing::Test {
 protected:
  void SetUp() override {
    HUINIT();
    QVENTER(0x2000000, 0, 0);
    Log() = {};
    counts_.Take();
  }
  void TearDown() override {
    counts_.Verify();
    // A test that returns early from a failed ASSERT may leave an allocation fault armed; it has
    // to be cleared before the shutdown calls below, which would otherwise run with it.
    platform::testing::HeapResetFaults();
    QVEXIT();
    HUEXIT();
  }
  platform::testing::TaskScope task_;
  limner::testing::LeakCheck counts_;  // heap, global blocks and handles
};

// The rows handed in belong to the image from here on: no test deletes them. An operator that
// reads the image has to be deleted before the Image leaves scope, which the tests ensure by
// declaring the Image first and deleting the operator in the same block.
struct Image {
  QVIMG handle;
  explicit Image(RowTable* rows) : handle(QVIMGREPCONSTRUCTOR3(rows, QVSIZEANY)) {}
  // The third argument is the orientation, here 0 for the plain reading; the rotated test passes
  // the computed one in that place. The reader goes to the caller, who hands it on to an operator
  // or deletes it.
  QVF* Read() { return handle->NEWREADCONTEXT(QVSIZE(0, 0), QVOFFSETORIGIN, 0, -1); }
};

// All six values differ, so a mirrored, transposed or shifted reading cannot pass for the right
// one.
const Rows kSmall = {{1, 2, 3}, {4, 5, 6}};

// ---- the parameter function ----

TEST_F(InverseAffine, ParametersOfTheIdentityAreTheWholeSource) {
  // Matrices are stored by columns: x' = m[0]x + m[2]y + m[4] and y' = m[1]x + m[3]y + m[5]. The
  // parameter function takes the map from source to destination, while the operator takes the one
  // from output to source.
  const double identity[6] = {1, 0, 0, 1, 0, 0};
  // The outputs start at values the function must not leave behind, so one that was not written
  // shows up in the checks below.
  double out[6] = {9, 9, 9, 9, 9, 9};
  QVSIZE size(-1, -1), origin(-1, -1);
  int32_t orientation = -1;
  EXPECT_EQ(QVFINVERSEAFFINECOMPUTEPARAMETERS(identity, QVSIZE(10, 5), QVSIZE(10, 5), QVSIZE(0, 0), out,
                                              &size, &origin, &orientation),
            2);
  EXPECT_EQ(origin, QVSIZE(0, 0));
  EXPECT_EQ(size, QVSIZE(10, 5));
  EXPECT_EQ(orientation, 0);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(out[i], identity[i]) << i;
}

// The result is 2 when the whole window falls on the source, 1 when part of it does and 0 when
// none does. The source is 10 wide and 5 high throughout.
TEST_F(InverseAffine, ParametersSayWhereAWindowLies) {
  struct Case {
    const char* why;
    double m[6];
    QVSIZE window, origin;
    int32_t result;
    // The region is given in the source's own columns and rows, before the orientation is applied:
    // the quarter turn has a window of 5 by 10 but a region of 10 by 5.
    QVSIZE regionOrigin, regionSize;
    int32_t orientation;
    // The inverse map, measured from the region's origin in its oriented reading. In the scale
    // case window column 0 is x' = 3, which is source column (3 - 1) / 2 = 1; less the region's
    // origin 1 that gives the offset 0.
    double out[6];
  } cases[] = {
      // x' = -x + 9: the window reads the source mirrored, and in that reading the map is the
      // identity.
      {"a mirror", {-1, 0, 0, 1, 9, 0}, {10, 5}, {0, 0}, 2, {0, 0}, {10, 5}, 1, {1, 0, 0, 1, 0, 0}},
      // x' = 2x + 1, y' = y: window columns 3 … 6 come from source columns 1 … 3 (2.5 rounds to 3).
      {"a scale, inside", {2, 0, 0, 1, 1, 0}, {4, 2}, {3, 1}, 2, {1, 1}, {3, 2}, 0, {0.5, 0, 0, 1, 0, 0}},
      {"half outside the left edge",
       {1, 0, 0, 1, 0, 0},
       {4, 5},
       {-2, 0},
       1,
       {0, 0},
       {2, 5},
       0,
       {1, 0, 0, 1, -2, 0}},
      // x' = -y + 4, y' = x: transposed, the window's rows are source columns.
      {"a quarter turn", {0, 1, -1, 0, 4, 0}, {5, 10}, {0, 0}, 2, {0, 0}, {10, 5}, 6, {1, 0, 0, 1, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    double out[6];
    QVSIZE size, origin;
    int32_t orientation = -1;
    EXPECT_EQ(QVFINVERSEAFFINECOMPUTEPARAMETERS(c.m, QVSIZE(10, 5), c.window, c.origin, out, &size, &origin,
                                                &orientation),
              c.result);
    EXPECT_EQ(origin, c.regionOrigin);
    EXPECT_EQ(size, c.regionSize);
    EXPECT_EQ(orientation, c.orientation);
    // Adding 0.0 turns -0 into 0. The two compare equal anyway, so this affects just what a
    // failure prints. Exact comparison is possible because the expected values are all exact in
    // binary.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(out[i] + 0.0, c.out[i]) << i;
  }
}

// Result 0 leaves the outputs as they were, so a caller must test it before using them. Window
// columns 20 … 23 lie past the last source column, 9; the singular matrix has determinant 1·4 -
// 2·2 = 0 and no inverse to give.
TEST_F(InverseAffine, AWindowOutsideTheSourceWritesNothing) {
  const double identity[6] = {1, 0, 0, 1, 0, 0};
  double out[6] = {9, 9, 9, 9, 9, 9};
  QVSIZE size(-1, -1), origin(-1, -1);
  int32_t orientation = -1;
  EXPECT_EQ(QVFINVERSEAFFINECOMPUTEPARAMETERS(identity, QVSIZE(10, 5), QVSIZE(4, 4), QVSIZE(20, 0), out,
                                              &size, &origin, &orientation),
            0);
  EXPECT_EQ(out[0], 9);
  EXPECT_EQ(size, QVSIZE(-1, -1));
  EXPECT_EQ(orientation, -1);
  const double singular[6] = {1, 2, 2, 4, 0, 0};
  EXPECT_EQ(QVFINVERSEAFFINECOMPUTEPARAMETERS(singular, QVSIZE(10, 5), QVSIZE(4, 4), QVSIZE(0, 0), out, &size,
                                              &origin, &orientation),
            0);
}

// With null for the region outputs, the offsets are positions in the source itself: no region
// origin is taken off and no orientation is folded into the matrix.
TEST_F(InverseAffine, WithoutRegionOutputsTheInverseAndTheWindowsOriginAreWritten) {
  const double m[6] = {2, 0, 0, 4, 1, 3};
  double out[6];
  // (x0, y0) = (2, 7) maps back to ((2 - 1) / 2, (7 - 3) / 4).
  EXPECT_EQ(QVFINVERSEAFFINECOMPUTEPARAMETERS(m, QVSIZE(10, 5), QVSIZE(3, 3), QVSIZE(2, 7), out, nullptr,
                                              nullptr, nullptr),
            2);
  const double expected[6] = {0.5, 0, 0, 0.25, 0.5, 1};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(out[i] + 0.0, expected[i]) << i;
}

// ---- the operator without resampling ----

TEST_F(InverseAffine, TheIdentityReadsTheStoreAgainOrGoesThroughOnePass) {
  const double identity[6] = {1, 0, 0, 1, 0, 0};
  {
    Image image(Source(3, QVPIXTYP(2), HUGRAY, kSmall));
    QVF* op = NEWQVFINVERSEAFFINE(image.Read(), identity, QVSIZE(3, 2), 2, Fill(9));
    ASSERT_NE(op, nullptr);
    auto* inverse = static_cast<QVFINVERSEAFFINE*>(op);
    // An identity over a store needs no pass: the operator's pipeline is itself a reader of the
    // stored pixels, and no intermediate image is made.
    EXPECT_NE(dynamic_cast<QVPIXARRAYREADCXT*>(inverse->pipeline), nullptr) << "a new read of the store";
    EXPECT_EQ(inverse->intermediate, nullptr);
    EXPECT_EQ(PullRows(op, 2, 3), kSmall);
    delete op;
  }
  // Clears what the first block's image source left in the log, so that the count at the end is
  // for the plain source alone.
  Log() = {};
  QVF* op = NEWQVFINVERSEAFFINE(Source(3, QVPIXTYP(2), HUGRAY, kSmall), identity, QVSIZE(3, 2), 2, Fill(9));
  ASSERT_NE(op, nullptr);
  // A plain source is no store to read again, so its rows go through a second pass that copies
  // them.
  EXPECT_NE(dynamic_cast<QVINVERSEAFFINE2NDPASS*>(static_cast<QVFINVERSEAFFINE*>(op)->pipeline), nullptr);
  EXPECT_EQ(PullRows(op, 2, 3), kSmall);
  delete op;
  // The operator owns its input once it has been created: deleting it deletes the source, exactly
  // once.
  EXPECT_EQ(Log().destroyed, 1);
}

// The pipeline must be a store reader even when the input is a plain source. Such a source gives
// its rows from the top, but the first output row of the mirrored rows is the source's last, so
// the rows have to be held before they can be read in another order.
TEST_F(InverseAffine, PureOrientationsResampleNothing) {
  struct Case {
    const char* why;
    // Output to source. In the quarter turn output (0, 0) is source (0, 1) = 4 and output (1, 0)
    // is source (0, 0) = 1, hence the first row 4, 1.
    double m[6];
    // Width first. The quarter turn swaps the sides, so 3 by 2 becomes 2 by 3.
    QVSIZE size;
    Rows out;
  } cases[] = {
      {"columns mirrored", {-1, 0, 0, 1, 2, 0}, {3, 2}, {{3, 2, 1}, {6, 5, 4}}},
      {"rows mirrored", {1, 0, 0, -1, 0, 1}, {3, 2}, {{4, 5, 6}, {1, 2, 3}}},
      {"a quarter turn: output (x', y') is source (y', 1 - x')",
       {0, -1, 1, 0, 0, 1},
       {2, 3},
       {{4, 1}, {5, 2}, {6, 3}}},
  };
  for (bool store : {false, true})
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.why << (store ? ", over a store" : ", over a plain source"));
      Image image(Source(3, QVPIXTYP(2), HUGRAY, kSmall));
      QVF* input = store ? image.Read() : Source(3, QVPIXTYP(2), HUGRAY, kSmall);
      QVF* op = NEWQVFINVERSEAFFINE(input, c.m, c.size, 2, Fill(9));
      ASSERT_NE(op, nullptr);
      EXPECT_NE(dynamic_cast<QVPIXARRAYREADCXT*>(static_cast<QVFINVERSEAFFINE*>(op)->pipeline), nullptr);
      EXPECT_EQ(op->SIZE(), c.size);
      EXPECT_EQ(PullRows(op, c.size.second, size_t(c.size.first)), c.out);
      delete op;
    }
}

// ---- resampling ----

TEST_F(InverseAffine, ScalesMarginsAndWindowsOutsideTheSource) {
  const uint8_t f = 9;
  const Rows in = {{10, 20, 30}, {40, 50, 60}};
  struct Case {
    const char* why;
    // Output to source: x = m[0]x' + m[2]y' + m[4]. Positions count from sample centres, so 0 is
    // the first sample itself and not its left edge.
    double m[6];
    QVSIZE size;
    // 1 takes the nearest sample, 2 weighs by area. A position halfway between two samples goes to
    // the lower one in mode 1: at scale 0.5, column 1 lies at 0.5 and shows sample 0, column 3
    // lies at 1.5 and shows sample 1.
    int16_t mode;
    Rows out;
  } cases[] = {
      // x = x' / 2: the corners map exactly, and odd output columns fall halfway between samples.
      {"twice as wide, area: halfway samples interpolate",
       {0.5, 0, 0, 1, 0, 0},
       {5, 2},
       2,
       {{10, 15, 20, 25, 30}, {40, 45, 50, 55, 60}}},
      {"twice as wide, nearest",
       {0.5, 0, 0, 1, 0, 0},
       {5, 2},
       1,
       {{10, 10, 20, 20, 30}, {40, 40, 50, 50, 60}}},
      {"beyond the source, area: 0 past the content, fill below it",
       {1, 0, 0, 1, 0, 0},
       {5, 3},
       2,
       {{10, 20, 30, 0, 0}, {40, 50, 60, 0, 0}, {f, f, f, f, f}}},
      {"beyond the source, nearest: fill",
       {1, 0, 0, 1, 0, 0},
       {5, 3},
       1,
       {{10, 20, 30, f, f}, {40, 50, 60, f, f}, {f, f, f, f, f}}},
      // Two passes whose second resamples nothing: the columns of fill beside the source stay.
      {"twice as tall and wider than the source, area",
       {1, 0, 0, 0.5, 0, 0},
       {5, 3},
       2,
       {{10, 20, 30, f, f}, {25, 35, 45, f, f}, {40, 50, 60, f, f}}},
      {"twice as tall and wider than the source, nearest",
       {1, 0, 0, 0.5, 0, 0},
       {5, 3},
       1,
       {{10, 20, 30, f, f}, {10, 20, 30, f, f}, {40, 50, 60, f, f}}},
      {"a window wholly outside", {1, 0, 0, 1, 10, 0}, {2, 2}, 2, {{f, f}, {f, f}}},
      // An output one pixel wide or high still shows the source, though its corners coincide.
      {"one column of the identity, area", {1, 0, 0, 1, 0, 0}, {1, 2}, 2, {{10}, {40}}},
      {"one column of the identity, nearest", {1, 0, 0, 1, 0, 0}, {1, 2}, 1, {{10}, {40}}},
      {"one row of the identity", {1, 0, 0, 1, 0, 0}, {3, 1}, 2, {{10, 20, 30}}},
      {"one pixel, moved to the last sample", {1, 0, 0, 1, 2, 1}, {1, 1}, 1, {{60}}},
      {"one column of a doubled second column", {0.5, 0, 0, 0.5, 1, 0}, {1, 3}, 1, {{20}, {20}, {50}}},
  };
  for (bool store : {false, true})
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.why << (store ? ", over a store" : ", over a plain source"));
      Image image(Source(3, QVPIXTYP(2), HUGRAY, in));
      QVF* input = store ? image.Read() : Source(3, QVPIXTYP(2), HUGRAY, in);
      // Cleared after the sources are made, so that rows pulled while the image was being built do
      // not count as reads by the operator.
      Log() = {};
      QVF* op = NEWQVFINVERSEAFFINE(input, c.m, c.size, c.mode, Fill(f));
      ASSERT_NE(op, nullptr);
      ASSERT_EQ(op->SIZE(), c.size);
      EXPECT_EQ(PullRows(op, c.size.second, size_t(c.size.first)), c.out);
      // Picks out the window wholly outside, the one case with an offset of 10: its columns 0 and
      // 1 fall on source columns 10 and 11, while the source ends at column 2.
      if (c.m[4] == 10) {
        EXPECT_EQ(Log().pulls[0], 0) << "nothing of the source is read";
      }
      delete op;
    }
}

TEST_F(InverseAffine, AWindowThatStartsLowerInTheSourceReadsTheRowsItShows) {
  // y = y' + 1: output row 0 is source row 1, whether the source is read in place or from a store.
  const Rows in = {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}};
  const double down[6] = {1, 0, 0, 1, 0, 1};
  for (bool store : {false, true}) {
    SCOPED_TRACE(store ? "over a store" : "over a plain source");
    Image image(Source(3, QVPIXTYP(2), HUGRAY, in));
    QVF* input = store ? image.Read() : Source(3, QVPIXTYP(2), HUGRAY, in);
    QVF* op = NEWQVFINVERSEAFFINE(input, down, QVSIZE(3, 2), 1, Fill(9));
    ASSERT_NE(op, nullptr);
    EXPECT_EQ(PullRows(op, 2, 3), (Rows{{40, 50, 60}, {70, 80, 90}}));
    delete op;
  }
}

// ---- the passes ----

struct PassCase {
  const char* why;
  Rows in;
  // Row, column, row, column, with both ends included: (1, 2, 2, 4) is rows 1 … 2 and columns 2 …
  // 4 of the frame.
  QVRECT content;
  double scale, shear;
  int16_t mode;
  Rows out;
};

TEST_F(InverseAffine, SecondPassPlacesTheContentInItsFrame) {
  // Every pass is 3 rows of 5.
  const uint8_t f = 9;
  const Rows two = {{10, 20, 30}, {40, 50, 60}};
  const PassCase cases[] = {
      {"scale 1 from column 0, area: the rows, then 0; rows outside the content are fill",
       two,
       QVRECT(0, 0, 1, 2),
       1,
       0,
       2,
       {{10, 20, 30, 0, 0}, {40, 50, 60, 0, 0}, {f, f, f, f, f}}},
      {"the same, nearest: fill past the content",
       two,
       QVRECT(0, 0, 1, 2),
       1,
       0,
       1,
       {{10, 20, 30, f, f}, {40, 50, 60, f, f}, {f, f, f, f, f}}},
      {"content from column 2 and row 1, area: 0 before it",
       two,
       QVRECT(1, 2, 2, 4),
       1,
       0,
       2,
       {{f, f, f, f, f}, {0, 0, 10, 20, 30}, {0, 0, 40, 50, 60}}},
      {"content from column 2, nearest: fill before it",
       two,
       QVRECT(1, 2, 2, 4),
       1,
       0,
       1,
       {{f, f, f, f, f}, {f, f, 10, 20, 30}, {f, f, 40, 50, 60}}},
      // q = 1 > 0: row r starts at column (R - r)·q = 3, 2, 1.
      {"a shear moves each row's start through the frame",
       Rows(3, Row{10, 20, 30, 40, 50}),
       QVRECT(0, 0, 2, 4),
       1,
       1,
       1,
       {{40, 50, f, f, f}, {30, 40, 50, f, f}, {20, 30, 40, 50, f}}},
  };
  for (const PassCase& c : cases) {
    SCOPED_TRACE(c.why);
    Log() = {};
    // The frame size given to a pass is rows first, so (3, 5) is 3 rows of 5, unlike the
    // operator's sizes, which are width first. The pass takes the source with it: nothing else
    // here deletes it, and the leak check would show it.
    auto* pass = new QVINVERSEAFFINE2NDPASS(Source(int32_t(c.in[0].size()), QVPIXTYP(2), HUGRAY, c.in),
                                            QVSIZE(3, 5), c.content, c.scale, c.shear, c.mode, Fill(f));
    EXPECT_EQ(PullRows(pass, 3, 5), c.out);
    // Rows of pure fill must not draw on the source. Content rows 0 … 1 in a frame of three rows
    // mean two pulls, not three.
    EXPECT_EQ(Log().pulls[0], c.content.a1 - c.content.a0 + 1) << "one source row per content row";
    delete pass;
  }
}

TEST_F(InverseAffine, ContentAboveTheFrameKeepsEachSourceRowInItsPlace) {
  // Content rows -1 … 1: pass row 0 is source row 1, row 1 source row 2.
  auto* pass = new QVINVERSEAFFINE2NDPASS(Source(2, QVPIXTYP(2), HUGRAY, {{1, 1}, {2, 2}, {3, 3}}),
                                          QVSIZE(2, 2), QVRECT(-1, 0, 1, 1), 1, 0, 1, Fill(9));
  // Pass row r shows source row r - a0, so with a0 = -1 row 0 shows source row 1. The source gives
  // its rows in order, so the row above the frame has to be passed over, not shown as row 0.
  EXPECT_EQ(PullRows(pass, 2, 2), (Rows{{2, 2}, {3, 3}}));
  delete pass;
}

TEST_F(InverseAffine, FirstPassDrawsOutTheLastSampleOfItsSegment) {
  // Shear > 0 and row 1 < L1 = 4: the segment starts at x = (4 - 1) / 4 · 8 = 6; row 1 >= L2 = 0
  // ends it at E0 - trunc(1 / 4 · 8 + 0.5) = (8 - 5 + 1) - 2 = 2. It starts after its end, and
  // still writes the sample at E - 1 = 1, fading over one sample's length.
  const uint8_t f = 9;
  struct Case {
    const char* why;
    // A sample covers as many output pixels as the scale. At scale 2 its weight falls from 1 to
    // 0.5 and then to 0, which gives 20, then 20 · 0.5 = 10, then fill.
    double scale;
    Row row1;
  } cases[] = {
      {"scale 1: one copy", 1, {20, f, f, f}},
      {"scale 2: a copy and one at half strength", 2, {20, 10, f, f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    auto* pass =
        new QVINVERSEAFFINE1STPASS(Source(3, QVPIXTYP(2), HUGRAY, {{10, 20, 30}, {10, 20, 30}}), QVSIZE(2, 4),
                                   c.scale, 1.0, QVRECT(0, 0, 1, 2), 4, 0, 8, -5, 2, Fill(f));
    Rows rows = PullRows(pass, 2, 4);
    // Row 0 is not checked. Both source rows are alike, so the 20 expected here depends on the
    // sample's column, 1, and not on which row was read.
    EXPECT_EQ(rows[1], c.row1);
    delete pass;
  }
}

// ---- rotated windows against where each block must be ----

uint8_t BlockValue(int32_t x, int32_t y) { return uint8_t(8 + 10 * (x / 8 + 6 * (y / 8))); }

Rows Blocks() {
  Rows rows(32, Row(48));
  for (int32_t y = 0; y < 32; ++y)
    for (int32_t x = 0; x < 48; ++x) rows[size_t(y)][size_t(x)] = BlockValue(x, y);
  return rows;
}

// Runs the two steps a caller would: compute the parameters, then read the region with its
// orientation and feed it to the operator with the adjusted matrix. The result is compared with
// positions worked out directly from the original matrix, so a region, orientation and matrix that
// do not agree with one another show up as misplaced blocks.
TEST_F(InverseAffine, RotatedWindowsShowTheSourceWhereTheMatrixSays) {
  const double pi = std::acos(-1.0);
  const QVSIZE window(40, 36), origin(-6, 4);
  for (int16_t mode : {int16_t(1), int16_t(2)})
    for (double angle : {0.0, 20.0, 70.0, 135.0, 200.0, 250.0, 315.0}) {
      SCOPED_TRACE(::testing::Message() << angle << " degrees, mode " << mode);
      const double t = angle * pi / 180.0, cs = std::cos(t), sn = std::sin(t);
      // Source to destination: turn about the source's centre, which lands at (20, 20).
      const double m[6] = {cs, sn, -sn, cs, 20 - (cs * 23.5 - sn * 15.5), 20 - (sn * 23.5 + cs * 15.5)};
      double out[6];
      QVSIZE regionSize, regionOrigin;
      int32_t orientation;
      // Must be fatal: on 0 the region and orientation stay unset, and the code below would read
      // them.
      ASSERT_NE(QVFINVERSEAFFINECOMPUTEPARAMETERS(m, QVSIZE(48, 32), window, origin, out, &regionSize,
                                                  &regionOrigin, &orientation),
                0);
      Image image(Source(48, QVPIXTYP(2), HUGRAY, Blocks()));
      // The matrix in out holds for this region in this orientation alone; any other reading of
      // the image would put the blocks elsewhere.
      QVF* input = image.handle->NEWREADCONTEXT(regionSize, regionOrigin, int16_t(orientation), -1);
      QVF* op = NEWQVFINVERSEAFFINE(input, out, window, mode, Fill(1));
      ASSERT_NE(op, nullptr);
      ASSERT_EQ(op->SIZE(), window);
      Rows got = PullRows(op, window.second, size_t(window.first));
      delete op;
      const double det = cs * cs + sn * sn;
      for (int32_t v = 0; v < window.second; ++v)
        for (int32_t u = 0; u < window.first; ++u) {
          // Where the window pixel comes from in the source.
          const double dx = u + origin.first - m[4], dy = v + origin.second - m[5];
          const double sx = (cs * dx + sn * dy) / det, sy = (-sn * dx + cs * dy) / det;
          // Position within the 8 by 8 block, from 0 up to 8. Taking the floor keeps this true for
          // negative positions: -3 gives -3 + 8 = 5.
          const double bx = sx - 8 * std::floor(sx / 8), by = sy - 8 * std::floor(sy / 8);
          const bool inside = sx >= 0 && sx <= 47 && sy >= 0 && sy <= 31;
          // Far enough from the block's edges that a small error in position or a blend of
          // neighbouring samples stays within one colour. At 5.5 the next block's first sample is
          // still 2.5 away.
          const bool deepInside = bx >= 2.5 && bx <= 5.5 && by >= 2.5 && by <= 5.5 && inside;
          // Pixels within 3 of the source's edge go unchecked, as they may be blends. Beyond that
          // the fill is demanded in mode 1 alone, since area mode can leave 0 beside the content.
          const bool farOutside = sx < -3 || sx > 50 || sy < -3 || sy > 34;
          const int value = got[size_t(v)][size_t(u)];
          if (deepInside) {
            const int want = BlockValue(int32_t(std::lround(sx)), int32_t(std::lround(sy)));
            // Nearest must give the block's value exactly. Area mode may be off by 2 from rounding
            // in its weights, still well short of the 10 between blocks.
            if (mode == 1 ? value != want : std::abs(value - want) > 2)
              ADD_FAILURE() << "window " << u << "," << v << " from " << sx << "," << sy << ": " << value
                            << ", not " << want;
          } else if (farOutside && mode == 1 && value != 1) {
            ADD_FAILURE() << "window " << u << "," << v << " from " << sx << "," << sy << ": " << value
                          << ", not the fill";
          }
        }
    }
}

// What the rows contain is not checked, just that an operator is created, can be read and frees
// its source.
TEST_F(InverseAffine, DegenerateMatricesAndSizesGiveAnOperatorThatCanBeRead) {
  const double inf = INFINITY, nan = NAN;
  struct Case {
    const char* why;
    double m[6];
    QVSIZE size;
  } cases[] = {
      {"singular", {1, 2, 2, 4, 0, 0}, {4, 4}},
      {"all zero", {0, 0, 0, 0, 0, 0}, {4, 4}},
      {"not a number", {nan, 0, 0, 1, 0, 0}, {4, 4}},
      {"infinite", {inf, 0, 0, 1, 0, -inf}, {4, 4}},
      {"far away", {1, 0, 0, 1, 3e9, -3e9}, {4, 4}},
      {"one column: the corners collapse", {1, 0, 0, 1, 0, 0}, {1, 4}},
      {"empty", {1, 0, 0, 1, 0, 0}, {0, 0}},
      {"negative", {1, 0, 0, 1, 0, 0}, {-3, -2}},
  };
  for (const auto& c : cases)
    for (int16_t mode : {int16_t(1), int16_t(2)}) {
      SCOPED_TRACE(::testing::Message() << c.why << ", mode " << mode);
      QVF* op = NEWQVFINVERSEAFFINE(Source(3, QVPIXTYP(2), HUGRAY, kSmall), c.m, c.size, mode, Fill(9));
      ASSERT_NE(op, nullptr);
      // Sizes that are empty or negative may have no rows to read, so the remaining count is asked
      // before each one. The limit of 5, one more than the tallest case, ends the loop even if
      // that count did not fall.
      for (int i = 0; i < 5 && op->ROWSREMAINING() > 0; ++i) op->GETNEXTROW();
      delete op;
      // The source goes exactly once, also where the matrix or size leaves nothing of it to show.
      EXPECT_EQ(Log().destroyed, 1);
      Log() = {};
    }
}

// ---- ownership and memory ----

TEST_F(InverseAffine, WhenTheOperatorCannotBeAllocatedTheInputStaysTheCallers) {
  const double identity[6] = {1, 0, 0, 1, 0, 0};
  RowTable* source = Source(3, QVPIXTYP(2), HUGRAY, kSmall);
  // Armed after the source exists, so the failure falls on the operator's creation and not on the
  // test's own setup.
  platform::testing::HeapFailNext(1);
  EXPECT_EQ(NEWQVFINVERSEAFFINE(source, identity, QVSIZE(3, 2), 2, Fill(9)), nullptr);
  // A null return means the input was not taken: it is still alive, still gives all its rows, and
  // is the caller's to delete.
  EXPECT_EQ(Log().destroyed, 0);
  EXPECT_EQ(PullRows(source, 2, 3), kSmall);
  delete source;
}

TEST_F(InverseAffine, RunningOutOfMemoryAnywhereLosesNothingAndCrashesNothing) {
  const double rotation[6] = {0.8, -0.6, 0.6, 0.8, 1.5, -2};
  const double scale[6] = {0.4, 0, 0, -0.7, 2, 5};
  platform::testing::ScriptedMessageBoxes quiet;  // the out-of-memory boxes go on
  for (const double* m : {rotation, scale})
    for (bool store : {false, true})
      for (long n = 0; n < 200; ++n) {
        SCOPED_TRACE(::testing::Message() << n << (store ? " over a store" : ""));
        Log() = {};
        Image image(Source(9, QVPIXTYP(2), HUGRAY, Rows(7, Row(9, 50))));
        QVF* input = store ? image.Read() : Source(9, QVPIXTYP(2), HUGRAY, Rows(7, Row(9, 50)));
        // Armed after the image and the input are built, so that the failures fall on the
        // operator's work alone.
        platform::testing::HeapFailAfter(n, 1);
        QVF* op = NEWQVFINVERSEAFFINE(input, m, QVSIZE(8, 6), 2, Fill(9));
        // An operator can be created and still run short later, so its rows are pulled but not
        // compared; what counts is that reading ends and that everything is freed.
        if (op) {
          int32_t rows = op->SIZE().second;
          if (rows > 0) PullRows(op, rows, size_t(op->SIZE().first));
          delete op;
        } else {
          delete input;  // not taken
        }
        platform::testing::HeapResetFaults();
        // The image is still alive here, so its source must have been released once its rows were
        // stored, not when the image goes. Over a store that is the one source; otherwise the
        // plain input, deleted by the operator or by the branch above, makes two.
        EXPECT_EQ(Log().destroyed, store ? 1 : 2) << "the image's source and the plain input each go once";
      }
}

}  // namespace
