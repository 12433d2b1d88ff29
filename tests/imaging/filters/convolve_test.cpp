// Low-pass filtering and edge softening: the kernel sizes, hand-derived rows of the box kernel, the
// lift of dark areas by the fixed point, agreement with the closed-form sum over every tap, the
// inputs that are converted first, bands read in step, rewinding, the one-direction tables, the
// spreading modes with their step-response ramps, and the answers when memory runs out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "../rowtable.h"
#include "leakcheck.h"
#include "platform/testing.h"
#include "qv/qvconvert.h"
#include "qv/qvconvolve.h"

namespace {

using testing_rows::Log;
using testing_rows::PullBands;
using testing_rows::PullRows;
using testing_rows::Row;
using testing_rows::Rows;
using testing_rows::RowTable;
using testing_rows::Source;

// ---- an independent model of the blur ----
// For non-negative weights each output sample is min(255, floor((2g + sum over taps t = 0 .. 3g - 1 of
// R(w't, x(c - t)) + R(w't, x(c + t))) / 4)), with w'0 = w0 / 2, R(w, v) = floor(4wv + 1/2) in the
// 2^18 fixed point, and samples beyond the ends repeating the end samples. The rows are filtered
// first, then the columns of the filtered rows.
namespace model {

// Two cubic pieces of a bell curve for x >= 0, falling from 4 at x = 0 to 0 at x = 2. They meet at
// x = 1, where both give 1 (3 - 6 + 4 and 8 - 12 + 6 - 1). The overall scale does not matter,
// because HalfKernel divides by the sum.
double Spline(double x) {
  if (x < 1) return 3.0 * x * x * x - 6.0 * x * x + 4.0;
  if (x < 2) return ((6.0 - x) * x - 12.0) * x + 8.0;
  return 0;
}

// Returns the centre weight followed by the weights of one side; the other side is its mirror
// image. Requires n >= 1. The triangle with n = 4 starts as 1, 3/4, 1/2, 1/4 and ends as 0.25,
// 0.1875, 0.125, 0.0625.
std::vector<double> HalfKernel(int code, int n) {
  std::vector<double> w(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    double r = double(i) / double(n);
    // Any code other than 0, 1 or 2 takes the last branch, so callers must keep to 0 .. 3. That
    // branch is a Gaussian whose far end, r = 1, lies three standard deviations out.
    w[size_t(i)] = code == 0   ? 1.0
                   : code == 1 ? double(n - i) / double(n)
                   : code == 2 ? Spline(2.0 * double(i) / double(n))
                               : std::pow(2.718281828, -4.5 * (r * r));
  }
  double tail = 0;
  for (int i = 1; i < n; ++i) tail += w[size_t(i)];
  // Every tap but the centre occurs on both sides, hence the factor 2. With it the whole mirrored
  // kernel sums to 1: the box with n = 2 has the sum 1 + 2 = 3 and weights of 1/3.
  double sum = w[0] + 2 * tail;
  for (double& v : w) v /= sum;
  return w;
}

// Rounds 4wv to the nearest integer, so a product keeps two fractional bits. For w = 1/3 and v =
// 255 that is 340, which is 85 levels. The largest case, w = 1 and v = 255, is about 66.8 million
// before the shift and fits in 32 bits.
int Product(double w, int v) { return int32_t(w * double(v) * 262144.0 + 32768.0) >> 16; }

// One sample from the line of samples, the centre at c, the ends repeated.
uint8_t Sample(const std::vector<double>& w, const std::vector<uint8_t>& line, int c) {
  // Taps are counted in groups of three, rounded up: n = 2 needs one group, n = 4 needs two. The
  // count affects the result through the rounding term below, even when the last group is partly
  // empty.
  const int n = int(w.size()), groups = (n + 2) / 3, last = int(line.size()) - 1;
  // Two quarters per group. With one group this is plain rounding to nearest; each further group
  // adds half a level, which is what lifts dark areas.
  int acc = 2 * groups;
  for (int t = 0; t < 3 * groups; ++t) {
    // The centre sample is added by both Product calls of t = 0, so each takes half its weight.
    // Taps from n up to the end of the last group weigh 0, and their product is 0 because the
    // rounding half is shifted away.
    double weight = t == 0 ? w[0] / 2 : (t < n ? w[size_t(t)] : 0.0);
    acc += Product(weight, line[size_t(std::clamp(c - t, 0, last))]);
    acc += Product(weight, line[size_t(std::clamp(c + t, 0, last))]);
  }
  // The cap is needed because the extra rounding can pass white. A uniform 255 under the triangle
  // of six sums to 1022 + 4 = 1026, and 1026 / 4 = 256 would wrap to 0 as a byte.
  return uint8_t(std::min(acc / 4, 255));
}

// Expects rows of equal width. The row pass is rounded to whole bytes before the column pass reads
// it, so the order of the passes and the rounding in between are part of the expected result.
Rows Blur(const Rows& in, int code, uint32_t size) {
  // Integer division makes an even size and the odd size after it the same kernel: sizes 2 and 3
  // both give n = 2, size 6 gives n = 4.
  std::vector<double> w = HalfKernel(code, int(size / 2 + 1));
  Rows across;
  for (const Row& row : in) {
    Row out(row.size());
    for (size_t c = 0; c < row.size(); ++c) out[c] = Sample(w, row, int(c));
    across.push_back(out);
  }
  Rows out = across;
  for (size_t c = 0; c < (in.empty() ? 0 : in[0].size()); ++c) {
    Row column;
    for (const Row& row : across) column.push_back(row[c]);
    for (size_t y = 0; y < in.size(); ++y) out[y][c] = Sample(w, column, int(y));
  }
  return out;
}

}  // namespace model

// Draws row by row from the caller's generator. The tests seed it with constants, so a failing
// image comes back on each run, but adding or reordering draws changes all images after them.
Rows RandomRows(std::mt19937& random, int width, int height) {
  Rows rows(static_cast<size_t>(height), Row(static_cast<size_t>(width)));
  for (Row& row : rows)
    for (uint8_t& v : row) v = uint8_t(random() & 0xFF);
  return rows;
}

// Turns a case along a row into the same case down a column, so both directions are held to one
// set of numbers. No rows give no rows; otherwise all rows must be as wide as the first.
Rows Transposed(const Rows& rows) {
  Rows out(rows.empty() ? 0 : rows[0].size(), Row(rows.size()));
  for (size_t y = 0; y < rows.size(); ++y)
    for (size_t x = 0; x < rows[y].size(); ++x) out[x][y] = rows[y][x];
  return out;
}

// Needs at least one row, since the width is read from the first. The caller owns the source until
// an operator is successfully built on it; from then on deleting the operator deletes the source.
RowTable* Gray(const Rows& rows) { return Source(int32_t(rows[0].size()), QVPIXTYP(2), HUGRAY, rows); }

// All rows of a one-band source, as wide as the image.
Rows Pull(QVF* source) { return PullRows(source, source->SIZE().HEIGHT(), size_t(source->SIZE().WIDTH())); }

class Convolution : public ::testing::Test {
 protected:
  // The counts are taken after HUINIT, so whatever the start-up allocates is not held against the
  // test.
  void SetUp() override {
    HUINIT();
    Log() = {};
    counts_.Take();
  }
  // The test body's locals, palettes among them, are already destroyed here, so the counts must
  // match those taken in SetUp. Verify has to come before HUEXIT to compare like with like.
  void TearDown() override {
    counts_.Verify();
    platform::testing::HeapResetFaults();
    HUEXIT();
  }
  limner::testing::LeakCheck counts_;  // heap, global blocks and handles
};

// ---- the low-pass filter ----

TEST_F(Convolution, SizesBelowTwoAnswerTheInputAndSizesTwoAndThreeAgree) {
  std::mt19937 random(7);
  Rows rows = RandomRows(random, 9, 7);
  for (uint32_t size : {0u, 1u}) {
    RowTable* source = Gray(rows);
    // The very same pointer comes back and no operator is built, so there is just one object to
    // delete.
    EXPECT_EQ(NEWQVFLOWPASS(source, 3, size), source);
    delete source;
  }
  QVF* two = NEWQVFLOWPASS(Gray(rows), 1, 2);
  QVF* three = NEWQVFLOWPASS(Gray(rows), 1, 3);
  ASSERT_NE(two, nullptr);
  ASSERT_NE(three, nullptr);
  EXPECT_EQ(Pull(two), Pull(three)) << "both are 3 taps wide";
  EXPECT_EQ(static_cast<QVFCONVOLVE*>(two)->horizontalTable->groups, 1u);
  delete two;
  delete three;
}

TEST_F(Convolution, BoxOfTwoOnHandDerivedRows) {
  // Weights 1/3 each: R(1/6, v) twice and R(1/3, v) twice, plus 2, over 4.
  struct Case {
    const char* why;
    Rows in, out;
  };
  // In the step, the third sample sees one white neighbour: (2 + 340) / 4 = 85. The fourth has a
  // white centre and one white neighbour: (2 + 340 + 340) / 4 = 170. Uniform 37 gives 2 · 25 + 2 ·
  // 49 + 2 = 150, and 150 / 4 = 37, so the rounding errors of the products cancel.
  const Case cases[] = {
      {"a step along a row", {{0, 0, 0, 255, 255, 255}}, {{0, 0, 85, 170, 255, 255}}},
      {"the same step down a column", Transposed({{0, 0, 0, 255, 255, 255}}),
       Transposed({{0, 0, 85, 170, 255, 255}})},
      {"uniform areas stay", {{0, 0, 0}, {0, 0, 0}}, {{0, 0, 0}, {0, 0, 0}}},
      {"uniform 37", {{37, 37}, {37, 37}, {37, 37}}, {{37, 37}, {37, 37}, {37, 37}}},
      {"uniform 128", {{128, 128, 128, 128}}, {{128, 128, 128, 128}}},
      {"uniform 255", {{255, 255}, {255, 255}}, {{255, 255}, {255, 255}}},
      {"one pixel", {{200}}, {{200}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    QVF* blur = NEWQVFLOWPASS(Gray(c.in), 0, 2);
    ASSERT_NE(blur, nullptr);
    EXPECT_EQ(blur->PIXTYP(), 2);
    EXPECT_TRUE(blur->COLORSPACE()->EQUAL(HUGRAY.REP()));
    EXPECT_EQ(blur->SIZE(), QVSIZE(int32_t(c.in[0].size()), int32_t(c.in.size())));
    EXPECT_EQ(Pull(blur), c.out);
    delete blur;
  }
}

TEST_F(Convolution, SeveralGroupsLiftDarkAreas) {
  struct Case {
    const char* why;
    int16_t kernel;
    uint32_t size;
    uint8_t black;  // what a black image becomes
  };
  // For the triangle, black becomes 2 · 2 / 4 = 1 in the row pass. The column pass then filters a
  // uniform 1: the taps 0, 1 and 2 each round up to 1 on both sides, giving (4 + 6) / 4 = 2. For
  // the Gaussian only tap 1 rounds up, so (4 + 2) / 4 = 1.
  const Case cases[] = {
      {"box of two, one group", 0, 2, 0},
      {"triangle of six, two groups", 1, 6, 2},
      {"Gaussian of ten, two groups", 3, 10, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // White is the other end of the same lift: the surplus must be cut off at 255, not wrap around
    // to black.
    for (uint8_t level : {uint8_t(0), uint8_t(255)}) {
      QVF* blur = NEWQVFLOWPASS(Gray(Rows(4, Row(5, level))), c.kernel, c.size);
      ASSERT_NE(blur, nullptr);
      EXPECT_EQ(Pull(blur), Rows(4, Row(5, level == 0 ? c.black : 255)));
      delete blur;
    }
  }
}

TEST_F(Convolution, AgreesWithTheSumOverEveryTap) {
  // Shapes, sizes up to four groups, and images narrower and shorter than the kernel.
  struct Case {
    int16_t kernel;
    uint32_t size;
    int width, height;
  };
  // Size 600 has n = 301 and so 101 groups, which start the sum at 202 and add 202 / 4 = 50 levels
  // in each pass. Size 60000 has 10001 groups, and the start alone is worth 5000 levels.
  const Case cases[] = {
      {0, 2, 12, 9},
      {0, 9, 7, 20},
      {1, 4, 16, 3},
      {1, 6, 5, 5},
      {2, 5, 11, 13},
      {2, 12, 3, 30},
      {3, 10, 17, 8},
      {3, 20, 1, 12},
      {3, 21, 25, 1},
      {2, 7, 1, 1},
      {1, 11, 40, 2},
      {0, 16, 6, 40},
      // A hundred groups lift dark areas by some 50 levels; ten thousand (a kernel of 60001 taps over
      // an image of 3 × 2) turn everything white.
      {3, 600, 5, 4},
      {1, 60000, 3, 2},
  };
  std::mt19937 random(1234);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kernel " << c.kernel << " size " << c.size << " image " << c.width
                                    << " x " << c.height);
    Rows rows = RandomRows(random, c.width, c.height);
    QVF* blur = NEWQVFLOWPASS(Gray(rows), c.kernel, c.size);
    ASSERT_NE(blur, nullptr);
    EXPECT_EQ(Pull(blur), model::Blur(rows, c.kernel, c.size));
    EXPECT_EQ(Log().pulls[0], c.height) << "each input row is pulled once";
    delete blur;
    EXPECT_EQ(Log().destroyed, 1) << "the input goes with the operator";
    // The log adds up over operators, so it is cleared for the next case to count its own pulls
    // and destructions from zero.
    Log() = {};
  }
}

TEST_F(Convolution, RestoreDeliversTheSameRows) {
  std::mt19937 random(99);
  Rows rows = RandomRows(random, 10, 12);
  QVF* blur = NEWQVFLOWPASS(Gray(rows), 2, 8);
  ASSERT_NE(blur, nullptr);
  // Size 8 reaches four rows to each side, so after 5 of 12 output rows the operator still holds
  // rows for the next ones. RESTORE must drop them, or the second pass would mix in rows of the
  // first.
  Rows first = PullRows(blur, 5, 10);  // part of a pass
  blur->RESTORE();
  Rows whole = Pull(blur);
  EXPECT_EQ(Rows(whole.begin(), whole.begin() + 5), first);
  blur->RESTORE();
  EXPECT_EQ(Pull(blur), whole);
  EXPECT_EQ(blur->ROWSREMAINING(), 0);
  EXPECT_EQ(Pull(blur), whole) << "pulling past the end starts over";
  EXPECT_EQ(whole, model::Blur(rows, 2, 8));
  // Two rewinds are the explicit RESTORE calls; the third comes from the pull that ran past the
  // end without one.
  EXPECT_GE(Log().restores, 3) << "the input is rewound with the operator";
  delete blur;
}

TEST_F(Convolution, InputsAreFilteredAsTheyAreOrConverted) {
  const int width = 7, height = 5;
  std::mt19937 random(5);
  HUSPACE palette(HUSPACEREPCONSTRUCTOR1(HURGB, 256, 0, nullptr, "random"));
  for (int i = 0; i < 256; ++i) palette.SETENTRY(i, HURGB8(uint32_t(random())));
  Rows indexes = RandomRows(random, width, height);
  // Each band of the palette's colours, as images.
  std::vector<Rows> colourBands(3, indexes);
  // Builds the expected bands by looking each index up in the palette and cutting out one byte:
  // band 0 is the lowest byte of the packed colour, band 2 the third.
  for (int b = 0; b < 3; ++b)
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        colourBands[b][y][x] = uint8_t(uint32_t(palette->ENTRYAT(indexes[y][x])) >> (8 * b));

  SCOPED_TRACE("a palette becomes banded three-band RGB");
  QVF* blur = NEWQVFLOWPASS(Source(width, QVPIXTYP(2), palette, indexes), 3, 6);
  ASSERT_NE(blur, nullptr);
  QVREADCONTEXT* context = blur->CASTTOREADCONTEXT();
  EXPECT_EQ(blur->PIXTYP(), 3);
  EXPECT_TRUE(blur->COLORSPACE()->EQUAL(HURGB.REP()));
  ASSERT_EQ(context->bandReaderCount, 3);
  // The conversion's bands 1 and 2 reuse the index row its band 0 pulled last, so a result that is
  // right in every band shows the bands were pulled in step.
  std::vector<Rows> bands = PullBands(context, height, width);
  for (int b = 0; b < 3; ++b) EXPECT_EQ(bands[b], model::Blur(colourBands[b], 3, 6)) << "band " << b;
  delete blur;
  EXPECT_EQ(Log().destroyed, 1);
}

TEST_F(Convolution, OtherInputsAndTheirForms) {
  const int width = 6, height = 4;
  std::mt19937 random(11);
  Rows a = RandomRows(random, width, height), b = RandomRows(random, width, height),
       c = RandomRows(random, width, height), alpha = RandomRows(random, width, height);
  // Pixels take four bytes in both forms; with three bands the fourth byte is filler and is left
  // 0.
  auto interleave = [&](bool four) {
    Rows rows(static_cast<size_t>(height), Row(static_cast<size_t>(width) * 4));
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        uint8_t* pixel = &rows[y][size_t(x) * 4];
        pixel[0] = a[y][x], pixel[1] = b[y][x], pixel[2] = c[y][x], pixel[3] = four ? alpha[y][x] : 0;
      }
    return rows;
  };
  // A bitonal row 1010 0000 1100 ...: set bits are white.
  Rows bits(size_t(height), Row{0xA0, 0xC0});
  Rows expanded(size_t(height), Row{255, 0, 255, 0, 0, 0});
  // Replaces the starting values with a different pattern per row: 0xA0, 0xE4, 0x28, 0x6C. The
  // highest bit is the leftmost pixel, so row 1, 1110 0100, expands to 255, 255, 255, 0, 0, 255
  // over the six pixels of the width.
  for (int y = 0; y < height; ++y) bits[y] = Row{uint8_t(0xA0 ^ (y * 0x44)), 0};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) expanded[y][x] = (bits[y][0] & (0x80 >> x)) ? 255 : 0;

  struct Case {
    const char* why;
    RowTable* source;
    int16_t type;
    const HUSPACE* space;
    bool sameInput;              // taken unchanged
    std::vector<Rows> expected;  // unfiltered, per output band
  };
  const Case cases[] = {
      {"gray is taken as it is", Source(width, QVPIXTYP(2), HUGRAY, a), 2, &HUGRAY, true, {a}},
      {"a banded source is taken as it is",
       new RowTable(width, QVPIXTYP(3), HURGB, {a, b, c}),
       3,
       &HURGB,
       true,
       {a, b, c}},
      {"one-bit bitonal becomes 8-bit gray",
       Source(width, QVPIXTYP(1), HUBITONAL, bits),
       2,
       &HUGRAY,
       false,
       {expanded}},
      {"four-band RGB pixels become banded, alpha too",
       Source(width, QVPIXTYP(4), HURGB, interleave(true)),
       4,
       &HURGB,
       false,
       {a, b, c, alpha}},
      {"three-band RGB pixels become banded",
       Source(width, QVPIXTYP(3), HURGB, interleave(false)),
       3,
       &HURGB,
       false,
       {a, b, c}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.why);
    QVF* blur = NEWQVFLOWPASS(k.source, 0, 4);
    ASSERT_NE(blur, nullptr);
    QVREADCONTEXT* context = blur->CASTTOREADCONTEXT();
    EXPECT_EQ(blur->PIXTYP(), k.type);
    EXPECT_TRUE(blur->COLORSPACE()->EQUAL(k.space->REP()));
    // An input taken unchanged is the operator's direct input; otherwise a conversion stands
    // between them. Either way deleting the operator must delete the source, which the count of
    // five at the end confirms.
    EXPECT_EQ(context->inputs[0] == k.source, k.sameInput);
    ASSERT_EQ(context->bandReaderCount, int32_t(k.expected.size()));
    std::vector<Rows> bands = PullBands(context, height, width);
    for (size_t band = 0; band < k.expected.size(); ++band)
      EXPECT_EQ(bands[band], model::Blur(k.expected[band], 0, 4)) << "band " << band;
    delete blur;
  }
  EXPECT_EQ(Log().destroyed, 5);
}

TEST_F(Convolution, OneDirectionOrASharedTable) {
  // This image equals its own transpose, so the expected result for columns only is simply the
  // transposed result for rows only.
  const Rows rows = {{0, 0, 255, 255}, {0, 0, 255, 255}, {255, 255, 255, 255}, {255, 255, 255, 255}};
  // The constructor takes the centre weight and one side, already normalised: 1/3 + 2 · 1/3 = 1.
  const double third[2] = {1.0 / 3, 1.0 / 3};  // the box of two
  const Rows along = {{0, 85, 170, 255}, {0, 85, 170, 255}, {255, 255, 255, 255}, {255, 255, 255, 255}};
  struct Case {
    const char* why;
    const double* horizontal;
    uint32_t horizontalCount;
    const double* vertical;
    uint32_t verticalCount;
    int16_t shared;
    Rows expected;
  };
  // A null kernel borrows the other direction's table only when the counts match. With count 0 the
  // direction is skipped, and with both kernels null a count of 3 has nothing to borrow.
  const Case cases[] = {
      {"rows only", third, 2, nullptr, 0, 0, along},
      {"columns only", nullptr, 0, third, 2, 0, Transposed(along)},
      {"a missing kernel of the same count shares the other", third, 2, nullptr, 2, 1,
       model::Blur(rows, 0, 2)},
      {"neither: rows handed on", nullptr, 0, nullptr, 3, 0, rows},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    auto* blur = new QVFCONVOLVE(Gray(rows), c.horizontal, c.horizontalCount, c.vertical, c.verticalCount);
    // The operator is constructed directly here, so a failed allocation cannot show as a null
    // result; Complete has to be asked before any row is pulled.
    ASSERT_TRUE(blur->Complete());
    EXPECT_EQ(blur->shared, c.shared);
    EXPECT_EQ(Pull(blur), c.expected);
    delete blur;
  }
  EXPECT_EQ(Log().destroyed, 4);
}

TEST_F(Convolution, RefusalsLeaveTheInputToTheCaller) {
  RowTable* source = Gray({{1, 2, 3}, {4, 5, 6}});
  EXPECT_EQ(NEWQVFLOWPASS(source, 4, 5), nullptr) << "no such kernel shape";
  EXPECT_EQ(NEWQVFLOWPASS(source, -1, 5), nullptr);
  EXPECT_EQ(NEWQVFLOWPASS(nullptr, 0, 5), nullptr);
  EXPECT_EQ(NEWQVFLOWPASS(source, 0, 0xFFFFFFFFu), nullptr) << "far more groups than the tables allow";
  EXPECT_EQ(Log().destroyed, 0);
  delete source;

  // A source that cannot be converted: non-visual four-byte pixels.
  RowTable* opaque = Source(2, QVPIXTYP(4), HUNONE, {{1, 2, 3, 4, 5, 6, 7, 8}});
  // Deleting the previous source was logged as a destruction, so the log is cleared before
  // expecting none.
  Log() = {};
  EXPECT_EQ(NEWQVFLOWPASS(opaque, 0, 3), nullptr);
  EXPECT_EQ(Log().destroyed, 0);
  delete opaque;
}

TEST_F(Convolution, MissingInputRowsFailTheirOutputRows) {
  // Row buffers of one byte cannot hold a row of four samples.
  auto* source = new RowTable(4, QVPIXTYP(2), HUGRAY, {{{1, 2, 3, 4}, {5, 6, 7, 8}}}, 1);
  QVF* blur = NEWQVFLOWPASS(source, 0, 2);
  ASSERT_NE(blur, nullptr);
  // Building the operator reads no rows, so the failure first shows here: the row that needs the
  // missing input comes back null.
  EXPECT_EQ(blur->GETNEXTROW(), nullptr);
  delete blur;
}

TEST_F(Convolution, NullWhenMemoryRunsOut) {
  platform::testing::ScriptedMessageBoxes boxes;  // every out-of-memory box answered Ignore
  HUSPACE palette(HUSPACEREPCONSTRUCTOR1(HURGB, 3, 0, nullptr, "three"));
  palette.SETENTRY(1, HURGB8(0xFF102030));
  auto make = [&] { return Source(5, QVPIXTYP(2), palette, {{0, 1, 2, 1, 1}, {1, 1, 0, 2, 0}}); };
  QVF* reference = NEWQVFLOWPASS(make(), 3, 7);
  ASSERT_NE(reference, nullptr);
  ASSERT_EQ(reference->CASTTOREADCONTEXT()->bandReaderCount, 3) << "through the palette's conversion";
  const std::vector<Rows> expected = PullBands(reference->CASTTOREADCONTEXT(), 2, 5);
  delete reference;
  Log() = {};
  int refused = 0, made = 0;
  RowTable* source = make();
  // Each round lets one more allocation succeed before one is refused, so the refusal moves
  // through the whole construction. The late rounds must get past it, which the check on made
  // confirms. A refused source is tried again; after a success the operator has consumed it and a
  // new one is made.
  for (long successes = 0; successes < 60; ++successes) {
    platform::testing::HeapFailAfter(successes, 1);
    QVF* blur = NEWQVFLOWPASS(source, 3, 7);
    // Disarmed before anything else allocates, so neither pulling the rows nor making the next
    // source can meet the refusal.
    platform::testing::HeapResetFaults();
    if (!blur) {
      ++refused;
      EXPECT_EQ(Log().destroyed, made) << "a refused source is left alone";
      continue;
    }
    ++made;
    EXPECT_EQ(PullBands(blur->CASTTOREADCONTEXT(), 2, 5), expected)
        << "whatever was refused, nothing is missing";
    delete blur;
    source = make();
  }
  EXPECT_GT(refused, 0);
  EXPECT_GT(made, 0);
  delete source;
}

// ---- edge softening ----

TEST_F(Convolution, RadiusZeroAndBlurModeGoThroughTheLowPassFilter) {
  RowTable* gray = Gray({{0, 255, 0}});
  EXPECT_EQ(NEWQVFEDGESOFTEN(gray, 0, 0, 3), gray);
  delete gray;

  // A colour source becomes its gray conversion.
  QVF* converted = NEWQVFEDGESOFTEN(Source(2, QVPIXTYP(3), HURGB, {{255, 0, 0, 0, 10, 200, 30, 0}}), 0, 1, 3);
  ASSERT_NE(converted, nullptr);
  EXPECT_EQ(converted->PIXTYP(), 2);
  EXPECT_TRUE(converted->COLORSPACE()->EQUAL(HUGRAY.REP()));
  EXPECT_EQ(Pull(converted), (Rows{{qv::GrayOf(255, 0, 0), qv::GrayOf(10, 200, 30)}}));
  delete converted;

  // Mode 2 with radius r is the low-pass filter of size 2·r on the gray source.
  std::mt19937 random(3);
  // Radius 3 is compared with size 6 for all four shapes.
  Rows rows = RandomRows(random, 9, 8);
  for (int16_t kernel = 0; kernel < 4; ++kernel) {
    SCOPED_TRACE(kernel);
    QVF* blurred = NEWQVFEDGESOFTEN(Gray(rows), 3, 2, kernel);
    ASSERT_NE(blurred, nullptr);
    EXPECT_EQ(Pull(blurred), model::Blur(rows, kernel, 6));
    delete blurred;
  }
}

TEST_F(Convolution, SpreadingOverTheStepResponse) {
  // Box kernel, radius 2: the level table of 255 is 170, 85.
  struct Case {
    const char* why;
    int16_t mode;
    int32_t radius;
    Rows in, out;
  };
  // In the corner case the row pass gives 170 beside the white block. The corner pixel then takes
  // the larger of 170 · 2/3 = 113 from one row up and 170 / 3 = 57 from two rows up. In the walk
  // that stops, 170 raises the first 0, but 85 would not raise 200, so the last pixel stays 0.
  // Black spreading mirrors the levels: 255 - 170 = 85. Mode 7 spreads white just as mode 1 does.
  const Case cases[] = {
      {"white spreads along a row", 1, 2, {{255, 255, 0, 0, 0}}, {{255, 255, 170, 85, 0}}},
      {"white spreads down a column", 1, 2, Transposed({{255, 255, 0, 0, 0}}),
       Transposed({{255, 255, 170, 85, 0}})},
      {"white spreads both ways from a middle pixel",
       7,
       2,
       {{0, 0, 0, 255, 0, 0, 0}},
       {{0, 85, 170, 255, 170, 85, 0}}},
      {"diagonally next to a white corner",
       1,
       2,
       {{255, 255, 0}, {255, 255, 0}, {0, 0, 0}},
       {{255, 255, 170}, {255, 255, 170}, {170, 170, 113}}},
      {"black spreads along a row", 0, 2, {{0, 0, 255, 255, 255}}, {{0, 0, 85, 170, 255}}},
      {"black spreads down a column", 0, 2, Transposed({{0, 0, 255, 255, 255}}),
       Transposed({{0, 0, 85, 170, 255}})},
      {"a walk stops at the first pixel it would not raise", 1, 2, {{255, 0, 200, 0}}, {{255, 170, 200, 0}}},
      // Only a neighbour of exactly 255 starts a walk along a row; the column scans weigh every
      // level (254 reaches down as 254·2/3 and 254·1/3).
      {"a mid level walks no row but reaches down its column",
       1,
       2,
       {{254, 0, 0}, {0, 0, 0}, {0, 0, 0}},
       {{254, 0, 0}, {169, 0, 0}, {85, 0, 0}}},
      // An odd radius spans one step more than its table has values for; that step lies before
      // the kernel's first tap, where the step response is 0, and comes out as 1.
      {"white, odd radius", 1, 1, {{255, 0, 0, 0}}, {{255, 85, 1, 0}}},
      {"black, odd radius", 0, 1, {{0, 255, 255, 255}}, {{0, 1, 85, 255}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    QVF* soft = NEWQVFEDGESOFTEN(Gray(c.in), c.radius, c.mode, 0);
    ASSERT_NE(soft, nullptr);
    EXPECT_EQ(soft->PIXTYP(), 2);
    EXPECT_TRUE(soft->COLORSPACE()->EQUAL(HUGRAY.REP()));
    EXPECT_EQ(Pull(soft), c.out);
    delete soft;
  }
}

TEST_F(Convolution, SpreadingLevelsStayAndSpreadPixelsAreNeverExtremes) {
  std::mt19937 random(42);
  for (int32_t radius : {1, 2, 3, 5, 8, 600}) {
    for (int16_t kernel = 0; kernel < 4; ++kernel) {
      for (int16_t mode : {int16_t(0), int16_t(1)}) {
        SCOPED_TRACE(testing::Message() << "radius " << radius << " kernel " << kernel << " mode " << mode);
        const uint8_t level = mode == 0 ? 0 : 255, other = uint8_t(255 - level);
        // Uniform mattes pass unchanged.
        for (uint8_t v : {uint8_t(0), uint8_t(255), uint8_t(100)}) {
          QVF* soft = NEWQVFEDGESOFTEN(Gray(Rows(3, Row(4, v))), radius, mode, kernel);
          ASSERT_NE(soft, nullptr);
          EXPECT_EQ(Pull(soft), Rows(3, Row(4, v)));
          delete soft;
        }
        // A random two-level matte.
        Rows in(12, Row(15));
        for (Row& row : in)
          for (uint8_t& v : row) v = (random() % 5 == 0) ? level : other;
        QVF* soft = NEWQVFEDGESOFTEN(Gray(in), radius, mode, kernel);
        ASSERT_NE(soft, nullptr);
        Rows out = Pull(soft);
        delete soft;
        // Each pixel must be one of three things: the spreading level where the input had it, the
        // untouched other level, or something strictly between. A spread pixel that reached the
        // spreading level could not be told from an original one.
        for (size_t y = 0; y < in.size(); ++y)
          for (size_t x = 0; x < in[y].size(); ++x) {
            if (in[y][x] == level) {
              EXPECT_EQ(out[y][x], level) << "the spreading level stays at " << x << "," << y;
            } else if (out[y][x] != other) {
              EXPECT_TRUE(out[y][x] > 0 && out[y][x] < 255) << "a spread pixel at " << x << "," << y;
            }
          }
      }
    }
  }
}

TEST_F(Convolution, EdgeSofteningRewindsAndConvertsItsInput) {
  std::mt19937 random(8);
  Rows in(9, Row(11));
  for (Row& row : in)
    for (uint8_t& v : row) v = (random() % 4 == 0) ? 255 : uint8_t(random() % 3 == 0 ? 0 : 90);
  QVF* soft = NEWQVFEDGESOFTEN(Gray(in), 4, 1, 3);
  ASSERT_NE(soft, nullptr);
  Rows first = Pull(soft);
  soft->RESTORE();
  EXPECT_EQ(Pull(soft), first);
  EXPECT_EQ(Log().pulls[0], 2 * 9) << "each input row once per pass";
  delete soft;

  // A palette matte is read through its gray.
  HUSPACE palette(HUSPACEREPCONSTRUCTOR1(HURGB, 3, 0, nullptr, "matte"));
  palette.SETENTRY(0, HURGB8(0xFF000000));
  palette.SETENTRY(1, HURGB8(0xFFFFFFFF));
  palette.SETENTRY(2, HURGB8(0xFF0000FF));
  // The row uses entries 1 and 0, white and black, so its gray is 255, 255, 0, 0, 0 and the result
  // is the same ramp as for a gray source at radius 2.
  QVF* fromPalette = NEWQVFEDGESOFTEN(Source(5, QVPIXTYP(2), palette, {{1, 1, 0, 0, 0}}), 2, 1, 0);
  ASSERT_NE(fromPalette, nullptr);
  EXPECT_EQ(Pull(fromPalette), (Rows{{255, 255, 170, 85, 0}}));
  delete fromPalette;
}

TEST_F(Convolution, EdgeSofteningRefusalsLeaveTheSourceToTheCaller) {
  RowTable* source = Gray({{0, 255}});
  EXPECT_EQ(NEWQVFEDGESOFTEN(source, -1, 0, 3), nullptr) << "a negative radius";
  EXPECT_EQ(NEWQVFEDGESOFTEN(source, 2, 0, 9), nullptr) << "no such kernel";
  EXPECT_EQ(NEWQVFEDGESOFTEN(source, 2, 2, 9), nullptr) << "no such kernel to blur with";
  EXPECT_EQ(NEWQVFEDGESOFTEN(nullptr, 2, 0, 3), nullptr);
  EXPECT_EQ(NEWQVFEDGESOFTEN(source, INT32_MAX, 0, 3), nullptr) << "a window too large for one block";
  EXPECT_EQ(Log().destroyed, 0);
  EXPECT_EQ(Pull(source), (Rows{{0, 255}}));
  delete source;

  // A colour source that the blur cannot take comes back out of its gray conversion, unchanged.
  RowTable* colour = Source(2, QVPIXTYP(3), HURGB, {{1, 2, 3, 0, 4, 5, 6, 0}});
  Log() = {};
  // The shape is refused only after the source has been put behind a gray conversion. The
  // conversion must be taken apart without deleting the source, which is why the same object is
  // then checked for still being RGB.
  EXPECT_EQ(NEWQVFEDGESOFTEN(colour, 1, 2, 9), nullptr);
  EXPECT_EQ(Log().destroyed, 0);
  EXPECT_TRUE(colour->COLORSPACE()->EQUAL(HURGB.REP()));
  delete colour;

  platform::testing::ScriptedMessageBoxes boxes;  // every out-of-memory box answered Ignore
  struct Case {
    const char* why;
    int16_t mode;
  };
  // Modes 0 and 2 end in different operators behind the same gray conversion, so each has its own
  // allocations to refuse.
  for (const Case& c : {Case{"spreading", 0}, Case{"blurring", 2}}) {
    SCOPED_TRACE(c.why);
    auto make = [] { return Source(3, QVPIXTYP(3), HURGB, {{255, 255, 255, 0, 0, 0, 0, 0, 9, 9, 9, 0}}); };
    QVF* reference = NEWQVFEDGESOFTEN(make(), 3, c.mode, 3);
    ASSERT_NE(reference, nullptr);
    const Rows expected = Pull(reference);
    delete reference;
    int refused = 0, made = 0;
    // Cleared after the reference operator has deleted its source, so that destroyed and made both
    // start at 0 and stay equal through the loop.
    Log() = {};
    RowTable* rgb = make();
    for (long successes = 0; successes < 60; ++successes) {
      platform::testing::HeapFailAfter(successes, 1);
      QVF* soft = NEWQVFEDGESOFTEN(rgb, 3, c.mode, 3);
      platform::testing::HeapResetFaults();
      if (!soft) {
        ++refused;
        EXPECT_EQ(Log().destroyed, made) << "a refused source is left alone";
        EXPECT_TRUE(rgb->COLORSPACE()->EQUAL(HURGB.REP()));
        continue;
      }
      ++made;
      EXPECT_EQ(Pull(soft), expected);
      delete soft;
      rgb = make();
    }
    EXPECT_GT(refused, 0);
    EXPECT_GT(made, 0);
    delete rgb;
  }
}

}  // namespace
