// Diffusion entry, halftone and ordered dither: the Bayer matrices against their recursive
// definition, what each factory answers for each kind of source and target, hand-derived dithered
// pixels for two entries, ramps and cubes (phase origins, partial bytes, equal levels, a caller's
// matrix read at every row), a small model of the levels dither over random pixels, rewinding, and
// sources that stay the caller's when memory runs out.
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <vector>

#include "../rowtable.h"
#include "leakcheck.h"
#include "platform/testing.h"
#include "qv/qvconvert.h"
#include "qv/qvdiffuse.h"
#include "qv/qvfilter.h"

namespace {

using testing_rows::Log;
using testing_rows::PullRows;
using testing_rows::Row;
using testing_rows::Rows;
using testing_rows::RowTable;
using testing_rows::Source;

bool Same(const HUSPACE& a, const HUSPACE& b) { return a->EQUAL(b.REP()) != 0; }

HUSPACE Ramp(int32_t levels, int32_t first, HURGB8 from = HUBLACK, HURGB8 to = HUWHITE) {
  const int32_t counts[4] = {levels, 0, 0, 0};
  return HUSPACE(HUSPACEREPCONSTRUCTOR2(HUGRAY, counts, first, from, to, "ramp"));
}

HUSPACE Cube(int32_t levels, int32_t first) {
  const int32_t counts[4] = {levels, levels, levels, 0};
  return HUSPACE(HUSPACEREPCONSTRUCTOR2(HURGB, counts, first, HUBLACK, HUWHITE, "cube"));
}

Row Pixels(std::initializer_list<std::array<uint8_t, 3>> colours) {
  Row out;
  for (const auto& c : colours) out.insert(out.end(), {c[0], c[1], c[2], 0});
  return out;
}

class Dither : public ::testing::Test {
 public:
  void SetUp() override {
    HUINIT();
    Log() = {};
    const HURGB8 redBlue[2] = {HURGB8(0xFF0000FF), HURGB8(0xFFFF0000)};
    twoEntry = HUSPACE(HUSPACEREPCONSTRUCTOR1(HURGB, 2, 0, redBlue, "red and blue"));
    ramp6 = Ramp(6, 0);
    cube6 = Cube(6, 0);
    counts_.Take();
  }
  void TearDown() override {
    counts_.Verify();
    platform::testing::HeapResetFaults();
    twoEntry = ramp6 = cube6 = HUSPACE();
    HUEXIT();
  }

  static RowTable* Gray(int32_t width, Rows rows) {
    return Source(width, QVPIXTYP(2), HUGRAY, std::move(rows));
  }

  HUSPACE twoEntry, ramp6, cube6;
  limner::testing::LeakCheck counts_;  // heap, global blocks and handles
};

// The recursive definition: B(2m) = [[4B, 4B + 2], [4B + 3, 4B + 1]], B(1) = [0].
std::vector<int32_t> RecursiveBayer(int32_t n) {
  std::vector<int32_t> b = {0};
  for (int32_t m = 1; m < n; m *= 2) {
    std::vector<int32_t> next(size_t(4 * m * m));
    const int32_t add[2][2] = {{0, 2}, {3, 1}};
    for (int32_t y = 0; y < 2 * m; ++y)
      for (int32_t x = 0; x < 2 * m; ++x)
        next[size_t(y * 2 * m + x)] = 4 * b[size_t((y % m) * m + x % m)] + add[y / m][x / m];
    b = next;
  }
  return b;
}

TEST_F(Dither, BayerMatricesAreTheRecursivePattern) {
  const std::vector<int32_t> two = {0, 2, 3, 1};
  const std::vector<int32_t> four = {0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5};
  EXPECT_EQ(RecursiveBayer(2), two);
  EXPECT_EQ(RecursiveBayer(4), four);
  for (int32_t n : {1, 2, 4, 8, 16}) {
    int32_t* m = QVBAYERMATRIX(n);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(std::vector<int32_t>(m, m + n * n), RecursiveBayer(n)) << n;
    qvfree(m);
  }
  EXPECT_EQ(QVBAYERMATRIX(0), nullptr);
  EXPECT_EQ(QVBAYERMATRIX(257), nullptr);
}

TEST_F(Dither, SourcesOfTheTargetSpaceOrOfTwoColoursNeedNoOperator) {
  using Factory = QVF* (*)(QVF*, const HUSPACE&);
  const Factory factories[] = {
      [](QVF* s, const HUSPACE& t) { return NEWQVFDIFFUSE(s, t); },
      [](QVF* s, const HUSPACE& t) { return NEWQVFORDEREDDITHER(s, t, 4, &QVOFFSETORIGIN, nullptr); },
  };
  const HUSPACE ramp = Ramp(6, 10);
  for (Factory make : factories) {
    // The target is the source's own space.
    RowTable* gray = Gray(3, {{1, 2, 3}});
    EXPECT_EQ(make(gray, HUGRAY), gray);
    delete gray;

    // A bitonal source asked into a two-entry palette is relabelled.
    RowTable* bits = Source(10, QVPIXTYP(1), HUBITONAL, {{0xA0, 0xC0}});
    EXPECT_EQ(make(bits, twoEntry), bits);
    EXPECT_TRUE(Same(bits->COLORSPACE(), twoEntry));
    delete bits;

    // Into a ramp the bits become its first and last index.
    QVF* converted = make(Source(10, QVPIXTYP(1), HUBITONAL, {{0xA0, 0xC0}}), ramp);
    ASSERT_NE(converted, nullptr);
    EXPECT_TRUE(Same(converted->COLORSPACE(), ramp));
    EXPECT_EQ(PullRows(converted, 1, 10)[0], (Row{15, 10, 15, 10, 10, 10, 10, 10, 15, 15}));
    delete converted;

    // Indexes of a two-entry 8-bit source: its first index and below to the first, the rest last.
    converted = make(Source(3, QVPIXTYP(2), twoEntry, {{0, 1, 7}}), ramp);
    ASSERT_NE(converted, nullptr);
    EXPECT_EQ(PullRows(converted, 1, 3)[0], (Row{10, 15, 15}));
    delete converted;
  }
  EXPECT_EQ(Log().destroyed, 8);
}

TEST_F(Dither, HalftoneForwardsTheSerpentineDiffusionLabelledBitonal) {
  const Rows rows = {Row(10, 128), Row(10, 128), Row(10, 40)};
  QVF* halftone = NEWQVFDIFFUSE(Gray(10, rows), twoEntry);
  ASSERT_NE(halftone, nullptr);
  ASSERT_NE(dynamic_cast<QVFHALFTONE*>(halftone), nullptr);
  EXPECT_EQ(halftone->PIXTYP().code, 1);
  EXPECT_TRUE(Same(halftone->COLORSPACE(), HUBITONAL));
  EXPECT_FALSE(Same(halftone->COLORSPACE(), twoEntry)) << "whatever two-entry space was asked for";

  QVBANDREADER* reader = halftone->CASTTOREADCONTEXT()->bandReaders[0];
  EXPECT_EQ(reader->STATE(), 1);
  Rows got = PullRows(halftone, 3, 2);
  EXPECT_EQ(reader->STATE(), 2);
  // The first pixel of 128 is set (error -127), so the second sums to 128 - 55 and is clear.
  EXPECT_EQ(got[0][0] & 0xC0, 0x80);

  QVF* converted = NEWQVFCONVERT(Gray(10, rows), HUBITONAL, QVPIXTYP(0));
  EXPECT_EQ(PullRows(converted, 3, 2), got) << "the rows of the one-bit conversion, unchanged";
  delete converted;
  delete halftone;
  EXPECT_EQ(Log().destroyed, 2);

  // Over a bitonal source the rows pass as they are.
  auto* direct = new QVFHALFTONE(Source(12, QVPIXTYP(1), HUBITONAL, {{0xA5, 0x30}}));
  EXPECT_EQ(PullRows(direct, 1, 2)[0], (Row{0xA5, 0x30}));
  delete direct;
}

TEST_F(Dither, DiffusionOntoRampsAndCubesUsesTheConvertersSteps) {
  struct Case {
    const char* why;
    RowTable* source;
    const HUSPACE* target;
    Row expected;
  };
  const HUSPACE ramp10 = Ramp(6, 10);
  const Case cases[] = {
      {"gray on the ramp's levels is exact", Gray(3, {{0, 51, 255}}), &ramp10, {10, 11, 15}},
      // Red has gray 76, more than a quarter step below 102: level 1 (error 25).
      {"RGB is brought to gray for a ramp",
       Source(2, QVPIXTYP(3), HURGB, {Pixels({{255, 255, 255}, {255, 0, 0}})}),
       &ramp10,
       {15, 11}},
      {"RGB on the cube's levels is exact",
       Source(3, QVPIXTYP(3), HURGB, {Pixels({{51, 102, 255}, {0, 0, 0}, {255, 255, 255}})}),
       &cube6,
       {193, 0, 215}},
      // Without the step to RGB a gray sample would only reach the cube's first band.
      {"gray is brought to RGB for a cube", Gray(2, {{51, 255}}), &cube6, {43, 215}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    QVF* result = NEWQVFDIFFUSE(c.source, *c.target);
    ASSERT_NE(result, nullptr);
    EXPECT_NE(dynamic_cast<QVIMAGECOLORCONVERT*>(result), nullptr);
    EXPECT_EQ(result->PIXTYP().code, 2);
    EXPECT_TRUE(Same(result->COLORSPACE(), *c.target));
    EXPECT_EQ(PullRows(result, 1, c.expected.size())[0], c.expected);
    delete result;
  }
  EXPECT_EQ(Log().destroyed, 4);
}

TEST_F(Dither, UnsupportedCombinationsAnswerNullAndLeaveTheSource) {
  const HURGB8 three[3] = {HURGB8(0xFF000000), HURGB8(0xFF808080), HURGB8(0xFFFFFFFF)};
  const HUSPACE freeTable(HUSPACEREPCONSTRUCTOR1(HURGB, 3, 0, three, "free"));
  const int32_t matrix[17 * 17] = {};
  RowTable* gray = Gray(4, {{0, 60, 120, 250}});
  RowTable* nonVisual = Source(4, QVPIXTYP(2), HUNONE, {{1, 2, 3, 4}});
  EXPECT_EQ(NEWQVFDIFFUSE(nonVisual, cube6), nullptr) << "the converter has no step from non-visual";
  EXPECT_EQ(NEWQVFDIFFUSE(nonVisual, twoEntry), nullptr);
  EXPECT_EQ(NEWQVFDIFFUSE(gray, HURGB), nullptr) << "8-bit indexes cannot be RGB";
  EXPECT_EQ(NEWQVFORDEREDDITHER(gray, HURGB, 4, &QVOFFSETORIGIN, nullptr), nullptr) << "named: no levels";
  EXPECT_EQ(NEWQVFORDEREDDITHER(gray, freeTable, 4, &QVOFFSETORIGIN, nullptr), nullptr) << "no levels";
  EXPECT_EQ(NEWQVFORDEREDDITHER(gray, twoEntry, 17, &QVOFFSETORIGIN, matrix), nullptr) << "step 0";
  EXPECT_EQ(NEWQVFORDEREDDITHER(gray, ramp6, 0, &QVOFFSETORIGIN, matrix), nullptr) << "no matrix side";
  EXPECT_EQ(Log().destroyed, 0);
  EXPECT_TRUE(Same(nonVisual->COLORSPACE(), HUNONE));
  EXPECT_EQ(PullRows(gray, 1, 4)[0], (Row{0, 60, 120, 250}));
  delete gray;
  delete nonVisual;
}

// ---- ordered dither onto two entries ----

// The bits of a dithered gray image of height rows, each row as bytes.
Rows DitherBits(const HUSPACE& target, int32_t width, int32_t height, uint8_t value, int32_t n,
                const QVSIZE* origin, const int32_t* matrix = nullptr) {
  QVF* dither =
      NEWQVFORDEREDDITHER(Source(width, QVPIXTYP(2), HUGRAY, Rows(size_t(height), Row(size_t(width), value))),
                          target, n, origin, matrix);
  if (!dither) return {};
  Rows rows = PullRows(dither, height, size_t((width + 7) / 8));
  delete dither;
  return rows;
}

TEST_F(Dither, TwoEntryDitherSetsWhereTheMatrixIsAtMostTheThreshold) {
  QVF* dither = NEWQVFORDEREDDITHER(Gray(8, {Row(8, 2)}), twoEntry, 8, &QVOFFSETORIGIN, nullptr);
  ASSERT_NE(dither, nullptr);
  EXPECT_EQ(dither->PIXTYP().code, 1);
  EXPECT_TRUE(Same(dither->COLORSPACE(), twoEntry)) << "labelled with the target";
  delete dither;

  // n = 8: step 4, so gray 2 has threshold 0 and only matrix value 0 sets a bit (one in 64); any
  // side other than 2, 4, 8 or 16 is 8.
  Rows single(16, Row{0, 0});
  single[0] = single[8] = Row{0x80, 0x80};
  for (int32_t n : {8, 5, 0, -4}) EXPECT_EQ(DitherBits(twoEntry, 16, 16, 2, n, &QVOFFSETORIGIN), single) << n;

  // n = 16: step 1, so gray v sets the v + 1 positions 0 .. v.
  int ones = 0;
  for (const Row& row : DitherBits(twoEntry, 16, 16, 100, 16, &QVOFFSETORIGIN))
    for (uint8_t byte : row) ones += __builtin_popcount(byte);
  EXPECT_EQ(ones, 101);

  // Gray 0 is never set, white always; a width of 13 sets the second byte's leading 5 bits only.
  EXPECT_EQ(DitherBits(twoEntry, 13, 2, 255, 2, &QVOFFSETORIGIN), Rows(2, Row{0xFF, 0xF8}));
  EXPECT_EQ(DitherBits(twoEntry, 13, 2, 0, 16, &QVOFFSETORIGIN), Rows(2, Row{0x00, 0x00}));
}

TEST_F(Dither, PhaseOriginShiftsThePattern) {
  // n = 2, step 64: gray 64 has threshold 1, so matrix rows (0, 2) and (3, 1) give bits 10 and 01.
  struct Case {
    const char* why;
    QVSIZE origin;
    Rows bits;
  };
  const Row even = {0xAA}, odd = {0x55};
  const Case cases[] = {
      {"no shift", {0, 0}, {even, odd}},
      {"one column: the first pixel uses matrix(0, 1)", {1, 0}, {odd, even}},
      {"one row", {0, 1}, {odd, even}},
      {"both", {1, 1}, {even, odd}},
      {"whole periods change nothing", {5, 2}, {odd, even}},
      {"a negative origin counts back from the matrix side", {-1, 0}, {odd, even}},
      {"negative on both", {-3, -1}, {even, odd}},
  };
  for (const Case& c : cases) EXPECT_EQ(DitherBits(twoEntry, 8, 2, 64, 2, &c.origin), c.bits) << c.why;
  EXPECT_EQ(DitherBits(twoEntry, 8, 2, 64, 2, nullptr), (Rows{even, odd})) << "no origin is (0, 0)";
}

TEST_F(Dither, OriginAndCallersMatrixAreHeldByAddress) {
  QVSIZE origin(0, 0);
  int32_t matrix[4] = {0, 1, 2, 3};  // gray 64 (threshold 1): bits 11 then 00
  QVF* dither = NEWQVFORDEREDDITHER(Gray(8, Rows(4, Row(8, 64))), twoEntry, 2, &origin, matrix);
  ASSERT_NE(dither, nullptr);
  origin = QVSIZE(0, 1);  // read at the first row, not at construction
  EXPECT_EQ(PullRows(dither, 1, 1)[0], Row{0x00});
  origin = QVSIZE(0, 0);  // not read again until a rewind
  matrix[0] = matrix[1] = 0;
  matrix[2] = matrix[3] = 0;  // read at every row
  EXPECT_EQ(PullRows(dither, 1, 1)[0], Row{0xFF});
  matrix[2] = matrix[3] = 3;
  EXPECT_EQ(PullRows(dither, 1, 1)[0], Row{0x00}) << "the third row uses matrix row 1 (phase 1)";
  dither->RESTORE();
  EXPECT_EQ(PullRows(dither, 1, 1)[0], Row{0xFF}) << "phase 0 again: matrix row 0";
  EXPECT_EQ(PullRows(dither, 1, 1)[0], Row{0x00});
  delete dither;

  // A one-value matrix sets every pixel but black.
  const int32_t one[1] = {0};
  EXPECT_EQ(DitherBits(twoEntry, 3, 1, 1, 1, &QVOFFSETORIGIN, one), (Rows{{0xE0}}));
  EXPECT_EQ(DitherBits(twoEntry, 3, 1, 0, 1, &QVOFFSETORIGIN, one), (Rows{{0x00}}));
}

// ---- ordered dither onto ramps and cubes ----

TEST_F(Dither, LevelsDitherOfRampsAndCubes) {
  struct Case {
    const char* why;
    RowTable* source;  // four rows of one row each repeated
    HUSPACE target;
    int32_t n;
    Rows expected;
  };
  const Row row(4, 60);
  Case cases[] = {
      {"a level's own value is that level", Gray(4, Rows(4, Row(4, 51))), ramp6, 4, Rows(4, Row(4, 1))},
      // 60 lies 9 of 51 above level 1: count round(16 × 9 / 51) = 3, so level 2 where the matrix
      // value is below 3 (matrix rows 0 8 2 10 / 12 4 14 6 / 3 11 1 9 / 15 7 13 5).
      {"between two levels",
       Gray(4, Rows(4, row)),
       ramp6,
       4,
       {{2, 1, 2, 1}, {1, 1, 1, 1}, {1, 1, 2, 1}, {1, 1, 1, 1}}},
      {"the first index is added", Gray(3, Rows(1, {0, 51, 255})), Ramp(6, 10), 4, {{10, 11, 15}}},
      // Red: gray 76, 25 of 51 above level 1: count round(16 × 25 / 51) = 8.
      {"RGB is brought to gray",
       Source(4, QVPIXTYP(3), HURGB, Rows(1, Pixels({{255, 0, 0}, {255, 0, 0}, {255, 0, 0}, {255, 0, 0}}))),
       ramp6,
       4,
       {{2, 1, 2, 1}}},
      {"values below the first level are level 0",
       Gray(2, Rows(1, {10, 64})),
       Ramp(3, 0, HURGB8(0xFF404040)),
       4,
       {{0, 0}}},
      {"two levels of one value: the value is the first of them",
       Gray(3, Rows(1, {50, 100, 200})),
       Ramp(3, 0, HURGB8(0xFF646464), HURGB8(0xFF646464)),
       4,
       {{0, 0, 2}}},
      // Band 0 at 128: count round(4 × 128 / 255) = 2; band 2 at 255 is level 0 with count 4, so
      // always L0 × L1 = 4 more; n = 2 matrix rows 0 2 / 3 1.
      {"cube bands step up on their own counts",
       Source(2, QVPIXTYP(3), HURGB, Rows(2, Pixels({{128, 0, 255}, {128, 0, 255}}))),
       Cube(2, 16),
       2,
       {{21, 20}, {20, 21}}},
      {"gray is brought to RGB for a cube", Gray(2, Rows(1, {51, 255})), cube6, 4, {{43, 215}}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.why);
    QVF* dither = NEWQVFORDEREDDITHER(c.source, c.target, c.n, &QVOFFSETORIGIN, nullptr);
    ASSERT_NE(dither, nullptr);
    EXPECT_EQ(dither->PIXTYP().code, 2);
    EXPECT_TRUE(Same(dither->COLORSPACE(), c.target));
    EXPECT_EQ(PullRows(dither, int(c.expected.size()), c.expected[0].size()), c.expected);
    delete dither;
  }
}

// The levels dither of one band value from the definition: the first level j whose next level's
// value reaches v, stepped up where the matrix value is below its rounded share of the way.
struct LevelModel {
  int32_t level;
  int32_t count;
};

LevelModel ModelLevel(const std::vector<int32_t>& values, int32_t v, int32_t positions) {
  for (size_t j = 0; j + 1 < values.size(); ++j) {
    if (v > values[j + 1]) continue;
    if (v < values[j]) return {int32_t(j), 0};
    return {int32_t(j), int32_t(double(positions) * (v - values[j]) / (values[j + 1] - values[j]) + 0.5)};
  }
  return {int32_t(values.size()) - 1, 0};
}

TEST_F(Dither, CubeDitherOfRandomPixelsMatchesTheDefinition) {
  const int32_t width = 23, height = 9, n = 4;
  const QVSIZE origin(5, -3);
  const std::vector<int32_t> values = {0, 51, 102, 153, 204, 255};
  const std::vector<int32_t> bayer = RecursiveBayer(n);
  std::mt19937 random(7);
  Rows rows;
  for (int32_t y = 0; y < height; ++y) {
    Row row;
    for (int32_t x = 0; x < width; ++x)
      for (int b = 0; b < 4; ++b) row.push_back(uint8_t(random()));
    rows.push_back(row);
  }
  QVF* dither = NEWQVFORDEREDDITHER(Source(width, QVPIXTYP(3), HURGB, rows), cube6, n, &origin, nullptr);
  ASSERT_NE(dither, nullptr);
  Rows got = PullRows(dither, height, size_t(width));
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      int32_t m = bayer[size_t(((y + 1) % n) * n + (x + 1) % n)];  // phase (5 mod 4, -3 mod 4) = (1, 1)
      int32_t index = 0, stride = 1;
      for (int b = 0; b < 3; ++b) {
        LevelModel l = ModelLevel(values, rows[size_t(y)][size_t(x * 4 + b)], n * n);
        index += (l.level + (m < l.count ? 1 : 0)) * stride;
        stride *= 6;
      }
      ASSERT_EQ(got[size_t(y)][size_t(x)], index) << "row " << y << " column " << x;
    }
  delete dither;
}

TEST_F(Dither, RowsPastTheSixteenBitRangeKeepThePattern) {
  // A caller's 3 × 3 matrix on a 3-level ramp: gray 64 lies half way to level 1, count
  // round(9 × 64 / 128) = 5, so matrix rows 0 1 2 / 3 4 5 / 6 7 8 give 111, 110, 000.
  const int32_t matrix[9] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
  const int32_t height = 32770;
  const QVPIXEL gray = {1, {64, 0, 0, 0}};
  QVF* dither = NEWQVFORDEREDDITHER(NEWQVFCONST(QVSIZE(3, height), QVPIXTYP(2), HUGRAY, gray), Ramp(3, 0), 3,
                                    &QVOFFSETORIGIN, matrix);
  ASSERT_NE(dither, nullptr);
  Rows got = PullRows(dither, height, 3);
  const Rows pattern = {{1, 1, 1}, {1, 1, 0}, {0, 0, 0}};
  for (int32_t y : {0, 1, 2, 32766, 32767, 32768, 32769})
    EXPECT_EQ(got[size_t(y)], pattern[size_t(y % 3)]) << y;
  delete dither;
}

TEST_F(Dither, RestoreGivesTheSameRowsAgain) {
  const QVSIZE origin(1, 2);
  const Rows rows = {{0, 30, 60, 90, 120}, {150, 180, 210, 240, 255}, {7, 77, 107, 177, 207}};
  for (const HUSPACE* target : {&ramp6, &twoEntry}) {
    QVF* dither = NEWQVFORDEREDDITHER(Gray(5, rows), *target, 4, &origin, nullptr);
    ASSERT_NE(dither, nullptr);
    const size_t bytes = target == &twoEntry ? 1 : 5;
    Rows first = PullRows(dither, 3, bytes);
    EXPECT_EQ(PullRows(dither, 3, bytes), first) << "reading past the end starts over";
    PullRows(dither, 1, bytes);
    dither->RESTORE();
    EXPECT_EQ(PullRows(dither, 3, bytes), first);
    EXPECT_EQ(dither->CASTTOREADCONTEXT()->bandReaders[0]->STATE(), 2);
    delete dither;
  }
  EXPECT_EQ(Log().destroyed, 2);
}

TEST_F(Dither, WhenMemoryRunsOutTheSourceStaysTheCallers) {
  struct Case {
    const char* why;
    RowTable* (*make)();
    QVF* (*build)(QVF* source, const Dither& test);
  };
  const Case cases[] = {
      {"halftone", [] { return Gray(9, Rows(2, Row(9, 100))); },
       [](QVF* s, const Dither& t) { return NEWQVFDIFFUSE(s, t.twoEntry); }},
      {"diffusion onto a cube through RGB", [] { return Gray(9, Rows(2, Row(9, 100))); },
       [](QVF* s, const Dither& t) { return NEWQVFDIFFUSE(s, t.cube6); }},
      {"diffusion of a relabelled non-visual source",
       [] { return Source(9, QVPIXTYP(2), HUNONE, Rows(2, Row(9, 100))); },
       [](QVF* s, const Dither& t) { return NEWQVFDIFFUSE(s, t.ramp6); }},
      {"ordered two-entry dither through gray",
       [] { return Source(9, QVPIXTYP(3), HURGB, Rows(2, Row(36, 100))); },
       [](QVF* s, const Dither& t) {
         return NEWQVFORDEREDDITHER(s, t.twoEntry, 4, &QVOFFSETORIGIN, nullptr);
       }},
      {"ordered ramp dither of a relabelled non-visual source",
       [] { return Source(9, QVPIXTYP(2), HUNONE, Rows(2, Row(9, 100))); },
       [](QVF* s, const Dither& t) { return NEWQVFORDEREDDITHER(s, t.ramp6, 16, &QVOFFSETORIGIN, nullptr); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    int refused = 0;
    for (long successes = 0; successes < 60; ++successes) {
      RowTable* source = c.make();
      const HUSPACE space = source->COLORSPACE();
      Log() = {};
      platform::testing::HeapFailAfter(successes, 1);
      QVF* answer = c.build(source, *this);
      platform::testing::HeapResetFaults();
      if (!answer) {
        ++refused;
        EXPECT_EQ(Log().destroyed, 0) << successes;
        EXPECT_TRUE(Same(source->COLORSPACE(), space)) << successes;
        EXPECT_FALSE(PullRows(source, 1, 9)[0].empty());
        delete source;
        continue;
      }
      EXPECT_FALSE(PullRows(answer, 2, 1)[1].empty());
      delete answer;
      EXPECT_EQ(Log().destroyed, 1) << "the source goes with the result, once";
      break;
    }
    EXPECT_GT(refused, 0);
  }
}

}  // namespace
