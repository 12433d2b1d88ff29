// The look-up-table operator: one-bit expansion through the first two rows, the column each band
// is mapped with, sources converted to banded RGB first, ownership of the table, and the answers
// when a table or memory is missing.
#include <gtest/gtest.h>

#include <vector>

#include "../rowtable.h"
#include "leakcheck.h"
#include "platform/testing.h"
#include "qv/qvlut.h"

namespace {

using testing_rows::Log;
using testing_rows::PullBands;
using testing_rows::PullRows;
using testing_rows::Row;
using testing_rows::Rows;
using testing_rows::RowTable;
using testing_rows::Source;

// A 256-row table whose column c adds 16 × (c + 1) to the byte, modulo 256.
QVLUT* Shifts(int32_t columns) {
  // Values go in row by row, one row per byte value, so entry (v, c) sits at v * columns + c. With
  // three columns, row 250 holds 10, 26, 42.
  std::vector<int32_t> values;
  for (int32_t v = 0; v < 256; ++v)
    for (int32_t c = 0; c < columns; ++c) values.push_back((v + 16 * (c + 1)) & 0xFF);
  // The caller owns the table: a test deletes it or passes 1 as the last argument of NEWQVFLUT.
  return new QVLUT(256, columns, values.data());
}

// The cast wraps as the mask in Shifts does: 255 in column 0 gives 271 - 256 = 15.
uint8_t Shifted(uint8_t v, int column) { return uint8_t(v + 16 * (column + 1)); }

Row ShiftedRow(const Row& row, int column) {
  Row out;
  for (uint8_t v : row) out.push_back(Shifted(v, column));
  return out;
}

// A test must delete whatever it made before its body ends, because TearDown compares the counts
// with those taken in SetUp.
class Luts : public ::testing::Test {
 protected:
  void SetUp() override {
    HUINIT();
    Log() = {};
    // Taken after HUINIT, so what the library sets up for itself belongs to the baseline.
    counts_.Take();
  }
  void TearDown() override {
    // Verified before HUEXIT, while the library's own blocks still stand as they did when the
    // counts were taken.
    counts_.Verify();
    platform::testing::HeapResetFaults();
    HUEXIT();
  }
  limner::testing::LeakCheck counts_;  // heap, global blocks and handles
};

TEST_F(Luts, OneBitSourcesAreExpandedThroughTheFirstTwoRows) {
  struct Case {
    const char* why;
    // Row by row: the first value of row 0 is the off byte, the first value of row 1 the on byte.
    std::vector<int32_t> values;
    int32_t rows, columns;
    Row expected;
  };
  // In the second case row 1 starts at index 3, so on is 0x109, cut to its low byte 9. In the
  // third there is no row 1, and on pixels come out as 0.
  const Case cases[] = {
      {"off 0, on 255", {0, 255}, 2, 1, {255, 0, 255, 0, 0, 0, 0, 0, 255, 255}},
      {"column 0 of a wider table, low bytes", {7, 1, 2, 0x109, 3, 4}, 2, 3, {9, 7, 9, 7, 7, 7, 7, 7, 9, 9}},
      {"a one-row table has no on value", {5}, 1, 1, {0, 5, 0, 5, 5, 5, 5, 5, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Ten pixels take two bytes. 0xA0 0xC0 sets pixels 0, 2, 8 and 9; in the second row the low
    // six bits of 0xFF lie past the width and must not show.
    auto* source = Source(10, QVPIXTYP(1), HUBITONAL, {{0xA0, 0xC0}, {0x00, 0xFF}});
    // The table lives on the stack, so the operator is made with 0 and must not delete it.
    QVLUT table(c.rows, c.columns, c.values.data());
    QVF* lut = NEWQVFLUT(source, &table, 0);
    ASSERT_NE(lut, nullptr);
    EXPECT_EQ(lut->PIXTYP(), 2);
    EXPECT_TRUE(lut->COLORSPACE()->EQUAL(HUBITONAL.REP()));
    EXPECT_EQ(lut->SIZE(), QVSIZE(10, 2));
    // Ten bytes of pixels, rounded up to a multiple of four.
    EXPECT_EQ(lut->BYTESPERROW(), 12);
    Rows rows = PullRows(lut, 2, 10);
    EXPECT_EQ(rows[0], c.expected);
    // The first source row begins with an on pixel and then an off one, so the expected row itself
    // supplies both bytes for the second.
    uint8_t off = c.expected[1], on = c.expected[0];
    EXPECT_EQ(rows[1], (Row{off, off, off, off, off, off, off, off, on, on}));
    delete lut;
  }
}

TEST_F(Luts, EachBandIsMappedWithItsColumn) {
  HUSPACE palette(HUSPACEREPCONSTRUCTOR1(HURGB, 4, 0, nullptr, "four"));
  struct Case {
    const char* why;
    int16_t type;
    const HUSPACE* space;
    int bands;              // band readers of the source
    int32_t columns;        // of the table
    std::vector<int> used;  // the column each band is mapped with
  };
  // Band b takes column b while the table has one, otherwise the last: with three columns, band 3
  // uses column 2.
  const Case cases[] = {
      {"gray, one column", 2, &HUGRAY, 1, 1, {0}},
      {"palette indexes, one column", 2, &palette, 1, 1, {0}},
      {"banded RGB, three columns", 3, &HURGB, 3, 3, {0, 1, 2}},
      {"banded RGB, one column for all", 3, &HURGB, 3, 1, {0, 0, 0}},
      {"four bands, three columns: the last column again", 4, &HURGB, 4, 3, {0, 1, 2, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::vector<Rows> input;
    // The first byte differs from band to band, so swapped bands show up; 250 and 255 make the
    // sums wrap.
    for (int b = 0; b < c.bands; ++b) input.push_back({{uint8_t(b), 250, 7}, {uint8_t(40 + b), 0, 255}});
    auto* source = new RowTable(3, QVPIXTYP(c.type), *c.space, input);
    QVF* lut = NEWQVFLUT(source, Shifts(c.columns), 1);
    ASSERT_NE(lut, nullptr);
    QVREADCONTEXT* context = lut->CASTTOREADCONTEXT();
    EXPECT_EQ(lut->PIXTYP(), c.type);
    EXPECT_TRUE(lut->COLORSPACE()->EQUAL(c.space->REP()));
    ASSERT_EQ(context->bandReaderCount, c.bands);
    EXPECT_EQ(context->inputs[0], source) << "mapped directly, without a conversion";
    std::vector<Rows> out = PullBands(context, 2, 3);
    for (int b = 0; b < c.bands; ++b) {
      SCOPED_TRACE(b);
      EXPECT_EQ(out[b][0], ShiftedRow(input[b][0], c.used[b]));
      EXPECT_EQ(out[b][1], ShiftedRow(input[b][1], c.used[b]));
      EXPECT_EQ(Log().pulls[b], 2) << "one source row per output row";
    }
    delete lut;
    // Pulls are counted across operators, so the next case needs an empty log.
    Log() = {};
  }
}

TEST_F(Luts, OtherSourcesAreMappedAsBandedRgb) {
  HUSPACE palette(HUSPACEREPCONSTRUCTOR1(HURGB, 3, 0, nullptr, "three"));
  // The low byte is the first band: entry 0 is 0x10, 0x20, 0x30. The index row {1, 0} therefore
  // gives 0x03, 0x10 in band 0.
  palette.SETENTRY(0, HURGB8(0xFF302010));
  palette.SETENTRY(1, HURGB8(0xFF050403));
  struct Case {
    const char* why;
    int16_t type;
    const HUSPACE* space;
    int32_t columns;
    Row row;                    // the source row, width 2
    int16_t outType;            // of the operator, always banded RGB
    std::vector<Row> unmapped;  // each output band before the table
    std::vector<int> used;      // the column each band is mapped with
  };
  // Alpha goes through the table too: 9 in band 3 is mapped with column 2 and becomes 9 + 48 = 57.
  const Case cases[] = {
      {"RGB pixels, three columns",
       3,
       &HURGB,
       3,
       {1, 2, 3, 0, 4, 5, 6, 0},
       3,
       {{1, 4}, {2, 5}, {3, 6}},
       {0, 1, 2}},
      {"RGB pixels, one column",
       3,
       &HURGB,
       1,
       {1, 2, 3, 0, 4, 5, 6, 0},
       3,
       {{1, 4}, {2, 5}, {3, 6}},
       {0, 0, 0}},
      {"RGBA pixels keep their alpha band",
       4,
       &HURGB,
       3,
       {1, 2, 3, 9, 4, 5, 6, 8},
       4,
       {{1, 4}, {2, 5}, {3, 6}, {9, 8}},
       {0, 1, 2, 2}},
      {"gray with three columns is three-band RGB",
       2,
       &HUGRAY,
       3,
       {10, 200},
       3,
       {{10, 200}, {10, 200}, {10, 200}},
       {0, 1, 2}},
      {"palette with three columns takes its colours",
       2,
       &palette,
       3,
       {1, 0},
       3,
       {{0x03, 0x10}, {0x04, 0x20}, {0x05, 0x30}},
       {0, 1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    auto* source = Source(2, QVPIXTYP(c.type), *c.space, {c.row});
    QVF* lut = NEWQVFLUT(source, Shifts(c.columns), 1);
    ASSERT_NE(lut, nullptr);
    QVREADCONTEXT* context = lut->CASTTOREADCONTEXT();
    EXPECT_EQ(lut->PIXTYP(), c.outType);
    EXPECT_TRUE(lut->COLORSPACE()->EQUAL(HURGB.REP()));
    ASSERT_EQ(context->bandReaderCount, int32_t(c.unmapped.size()));
    EXPECT_NE(context->inputs[0], source) << "a conversion stands in front of the source";
    std::vector<Rows> out = PullBands(context, 1, 2);
    for (size_t b = 0; b < c.unmapped.size(); ++b) {
      SCOPED_TRACE(b);
      EXPECT_EQ(out[b][0], ShiftedRow(c.unmapped[b], c.used[b]));
    }
    // All the output bands are served from a single read of the source row.
    EXPECT_EQ(Log().pulls[0], 1);
    delete lut;
    EXPECT_EQ(Log().destroyed, 1) << "the conversion and its source go with the operator";
    Log() = {};
  }
}

TEST_F(Luts, TheCallerMayFreeATableItKeeps) {
  QVLUT* table = Shifts(1);
  QVF* lut = NEWQVFLUT(Source(3, QVPIXTYP(2), HUGRAY, {{0, 1, 255}}), table, 0);
  // Freed before any row is pulled, so the rows below must not depend on the caller's table.
  delete table;
  ASSERT_NE(lut, nullptr);
  EXPECT_EQ(PullRows(lut, 1, 3), (Rows{{16, 17, 15}}));
  delete lut;
  // An owned table goes with the operator: the fixture's block count shows it.
  lut = NEWQVFLUT(Source(3, QVPIXTYP(2), HUGRAY, {{0, 1, 255}}), Shifts(1), 1);
  ASSERT_NE(lut, nullptr);
  delete lut;
}

TEST_F(Luts, NullWithoutATableOrMemoryLeavesTheSourceToTheCaller) {
  // RGB pixels need a conversion in front, which gives the failing allocations below more places
  // to strike.
  auto* source = Source(2, QVPIXTYP(3), HURGB, {{1, 2, 3, 0, 4, 5, 6, 0}});
  EXPECT_EQ(NEWQVFLUT(source, nullptr, 1), nullptr);
  // A table without rows is refused just like a null one.
  QVLUT empty(0, 1, nullptr);
  EXPECT_EQ(NEWQVFLUT(source, &empty, 0), nullptr);
  EXPECT_EQ(NEWQVFLUT(nullptr, &empty, 0), nullptr);

  platform::testing::ScriptedMessageBoxes boxes;  // every out-of-memory box answered Ignore
  int refused = 0, made = 0;
  // Each round lets one more allocation succeed before one fails, moving the failure through the
  // factory's steps. The rounds must outnumber those steps, or nothing is ever made.
  for (long successes = 0; successes < 30; ++successes) {
    SCOPED_TRACE(successes);
    // Built before the fault is armed, so that only allocations inside the factory can fail.
    QVLUT* shifts = Shifts(3);
    platform::testing::HeapFailAfter(successes, 1);
    QVF* lut = NEWQVFLUT(source, shifts, 1);
    // Disarmed at once, since the checks and the next round's setup allocate as well.
    platform::testing::HeapResetFaults();
    if (!lut) {
      ++refused;
      delete shifts;  // a refused table stays the caller's too
      continue;
    }
    // The first success hands the source over; a fresh one stands in for the next rounds.
    ++made;
    EXPECT_EQ(PullRows(lut, 1, 0).size(), 1u);
    delete lut;
    source = Source(2, QVPIXTYP(3), HURGB, {{1, 2, 3, 0, 4, 5, 6, 0}});
  }
  EXPECT_GT(refused, 0);
  EXPECT_GT(made, 0);
  // Each deleted operator took one source with it; the source still held here is not counted.
  EXPECT_EQ(Log().destroyed, made) << "a refused source was never destroyed";
  // Whether the last round was refused or succeeded, the current source belongs to the test.
  delete source;
}

}  // namespace
