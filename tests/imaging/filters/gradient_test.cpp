// Gradient sources: the ramp between key colours (by intervals, at given positions, through a map,
// in RGB and in HSV both ways round, with alpha), the geometry of the line, circle, ellipse and
// rectangle, rewinding, and the combinations and memory shortages that answer null.
#include <gtest/gtest.h>

#include <vector>

#include "../rowtable.h"
#include "leakcheck.h"
#include "platform/testing.h"
#include "qv/qvgradient.h"

namespace {

using testing_rows::PullRows;
using testing_rows::Row;
using testing_rows::Rows;

// Builds a palette space over base whose entries are the key colours, counted from index 0. The
// tests pass it as the gradient's colours, while the gradient itself is labelled with the base
// space.
HUSPACE Keys(const HUSPACE& base, const std::vector<uint32_t>& colours) {
  std::vector<HURGB8> entries(colours.begin(), colours.end());
  return HUSPACE(HUSPACEREPCONSTRUCTOR1(base, int32_t(entries.size()), 0, entries.data(), "keys"));
}

// Colours are packed with red in the low byte, then green, blue and alpha on top, so 0xFF0000FF is
// opaque red and 0x001E140A is (10, 20, 30) with alpha 0.
constexpr uint32_t kBlack = 0xFF000000, kWhite = 0xFFFFFFFF;

// Pixels of a one-band gradient: the ramp entries the geometry picks.
Row Through(const std::vector<int>& entries, const Row& ramp) {
  // Expected rows are written as ramp indexes and turned into sample values here, which keeps the
  // geometry readable apart from the colours. An index must lie inside ramp, because the lookup is
  // unchecked.
  Row out;
  for (int e : entries) out.push_back(ramp[size_t(e)]);
  return out;
}

// Reads one full image. For pixel types 3 and 4 the caller must pass 4 bytes per pixel, or the
// rows come back with only their first quarter.
Rows Pull(QVF* source, size_t bytesPerPixel = 1) {
  return PullRows(source, source->SIZE().HEIGHT(), size_t(source->SIZE().WIDTH()) * bytesPerPixel);
}

// Bands 0-2 (and 3 with four) of every pixel of one row.
std::vector<std::vector<int>> Pixels(const Row& row, int bands) {
  // Steps four bytes per pixel whatever bands is, so with three bands the fourth byte is dropped
  // and stays unchecked. An incomplete pixel at the end of a row is left out.
  std::vector<std::vector<int>> out;
  for (size_t at = 0; at + 4 <= row.size(); at += 4)
    out.push_back(std::vector<int>(row.begin() + at, row.begin() + at + bands));
  return out;
}

// The counts are taken after HUINIT and verified before HUEXIT, so what the library holds between
// those two calls is not taken for a leak. A test's local key spaces are destroyed before TearDown
// runs, but each gradient has to be deleted in the test body.
class Gradients : public ::testing::Test {
 protected:
  void SetUp() override {
    HUINIT();
    counts_.Take();
  }
  void TearDown() override {
    counts_.Verify();
    // Comes before HUEXIT, so that a failure still scheduled when a test ends is not carried into
    // the shutdown.
    platform::testing::HeapResetFaults();
    HUEXIT();
  }
  limner::testing::LeakCheck counts_;  // heap, global blocks and handles
};

// A map whose result for each channel is a function of t.
class ChannelMap : public QVGRADIENTMAP {
 public:
  // The function is a plain pointer, so a test can pass a lambda only if it captures nothing.
  explicit ChannelMap(double (*f)(double t, int32_t channel)) : f_(f) {}
  // Notes the channel before answering, so calls shows how many values were asked for and in which
  // order.
  double MAP(double t, int32_t channel) override {
    calls.push_back(channel);
    return f_(t, channel);
  }
  std::vector<int32_t> calls;

 private:
  double (*f_)(double, int32_t);
};

// ---- the line ----

TEST_F(Gradients, LineFromBlackToWhite) {
  // p1 and p2 lie 10 columns apart, so length is 10 and the ramp has 11 entries, one for each
  // column from 0 to 10.
  HUSPACE keys = Keys(HUGRAY, {kBlack, kWhite});
  QVF* line =
      NEWQVFGRADIENT(QVSIZE(14, 3), QVPIXTYP(2), 0, 0, QVSIZE(0, 0), QVSIZE(10, 0), keys, nullptr, nullptr);
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->PIXTYP(), 2);
  EXPECT_TRUE(line->COLORSPACE()->EQUAL(HUGRAY.REP())) << "the key colours' base space";
  EXPECT_EQ(line->SIZE(), QVSIZE(14, 3));
  EXPECT_EQ(static_cast<QVFGRADIENT*>(line)->length, 10);
  // Entry i is 255·i/10 rounded with halves up: entry 1 is 25.5 and becomes 26. Columns 11 to 13
  // lie past p2 and hold the last entry.
  const Row row = {0, 26, 51, 77, 102, 128, 153, 179, 204, 230, 255, 255, 255, 255};
  EXPECT_EQ(Pull(line), Rows(3, row));
  delete line;
}

TEST_F(Gradients, LinesAlongAColumnFillEachRowWithOneEntry) {
  HUSPACE keys = Keys(HUGRAY, {kBlack, kWhite});
  // Five rows between the points give six entries, 51 apart. The ramp runs from p1 to p2, so
  // swapping the points reverses the rows.
  const Row ramp = {0, 51, 102, 153, 204, 255};  // L = 5
  struct Case {
    const char* why;
    QVSIZE p1, p2;
    std::vector<int> entries;  // per row
  };
  const Case cases[] = {
      {"downward", QVSIZE(3, 2), QVSIZE(3, 7), {0, 0, 0, 1, 2, 3, 4, 5, 5, 5}},
      {"upward", QVSIZE(3, 7), QVSIZE(3, 2), {5, 5, 5, 4, 3, 2, 1, 0, 0, 0}},
      {"from outside the image", QVSIZE(-9, -3), QVSIZE(-9, 2), {3, 4, 5, 5, 5, 5, 5, 5, 5, 5}},
  };
  // In the last case p1 lies three rows above the image, so row 0 is already at entry 3 and row 2
  // reaches p2 with entry 5. The column, -9, has no effect on a vertical line.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    QVF* line = NEWQVFGRADIENT(QVSIZE(4, 10), QVPIXTYP(2), 0, 0, c.p1, c.p2, keys, nullptr, nullptr);
    ASSERT_NE(line, nullptr);
    Rows rows = Pull(line);
    for (size_t y = 0; y < rows.size(); ++y)
      EXPECT_EQ(rows[y], Row(4, ramp[size_t(c.entries[y])])) << "row " << y;
    delete line;
  }
}

TEST_F(Gradients, DiagonalLines) {
  // (0, 0) to (3, 4): L = 5, slope -4/3, 0.6 entries per column; each row starts where it crosses
  // the line through p1 and ends where it crosses the one through p2, both across the ramp.
  HUSPACE keys = Keys(HUGRAY, {kBlack, kWhite});
  // The expected entries add a row term and a column term that are rounded separately. In the
  // first case row 1 starts at 0.8, rounded to 1, and column 1 adds 0.6, also rounded to 1, which
  // gives 2; rounding the sum 1.4 would give 1.
  const Row ramp = {0, 51, 102, 153, 204, 255};
  struct Case {
    const char* why;
    QVSIZE p1, p2;
    std::vector<std::vector<int>> rows;
  };
  // The second case is not the mirror image of the first. In its row 0, column 1 adds -0.6 + 0.5 =
  // -0.1, cut to 0, so the entry stays 5. Column 7 still has 2, and column 8, past the crossing at
  // about 8.3 rounded down, goes straight to 0.
  const Case cases[] = {
      {"down and right",
       QVSIZE(0, 0),
       QVSIZE(3, 4),
       {{0, 1, 1, 2, 2, 3, 4, 4, 5, 5},
        {1, 2, 2, 3, 3, 4, 5, 5, 5, 5},
        {2, 3, 3, 4, 4, 5, 5, 5, 5, 5},
        {2, 3, 3, 4, 5, 5, 5, 5, 5, 5},
        {3, 4, 4, 5, 5, 5, 5, 5, 5, 5}}},
      // The column terms of a falling ramp are negative and their integer parts rise toward 0.
      {"up and left",
       QVSIZE(3, 4),
       QVSIZE(0, 0),
       {{5, 5, 5, 4, 4, 3, 2, 2, 0, 0},
        {4, 4, 4, 3, 3, 2, 1, 0, 0, 0},
        {3, 3, 3, 2, 2, 0, 0, 0, 0, 0},
        {3, 3, 3, 2, 0, 0, 0, 0, 0, 0},
        {2, 2, 2, 0, 0, 0, 0, 0, 0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    QVF* line = NEWQVFGRADIENT(QVSIZE(10, 5), QVPIXTYP(2), 0, 0, c.p1, c.p2, keys, nullptr, nullptr);
    ASSERT_NE(line, nullptr);
    Rows rows = Pull(line);
    for (size_t y = 0; y < rows.size(); ++y) EXPECT_EQ(rows[y], Through(c.rows[y], ramp)) << "row " << y;
    delete line;
  }
}

// ---- circles, ellipses and rectangles ----

TEST_F(Gradients, CircleOfRadiusThree) {
  // The length is the distance between the points, √18 = 4.24, rounded to 4, while the radius is 3
  // on each axis. One pixel outward is therefore worth 4/3 of an entry.
  HUSPACE keys = Keys(HUGRAY, {kBlack, kWhite});
  const Row ramp = {0, 64, 128, 191, 255};  // L = 4
  QVF* circle = NEWQVFGRADIENT(QVSIZE(16, 16), QVPIXTYP(2), 1, 0, QVSIZE(10, 10), QVSIZE(13, 13), keys,
                               nullptr, nullptr);
  ASSERT_NE(circle, nullptr);
  // Shape 1 gives this class here, where p2 is equally far from p1 on both axes; the ellipse test
  // below has unequal distances and expects the other class.
  EXPECT_NE(dynamic_cast<QVFCIRCLEGRADIENT*>(circle), nullptr);
  Rows rows = Pull(circle);
  // Starts from entry 4, the colour beyond the circle, and lays middle over it from column from
  // onward.
  auto row = [](std::vector<int> middle, int from) {
    std::vector<int> entries(16, 4);
    for (size_t i = 0; i < middle.size(); ++i) entries[size_t(from) + i] = middle[i];
    return entries;
  };
  // The edge column at distance 3 lands on root entry 999, not 1000.
  EXPECT_EQ(rows[10], Through(row({3, 2, 1, 0, 1, 2, 3}, 7), ramp));
  // Entries are cut, not rounded: two rows up and one column aside the distance is √5 = 2.24, and
  // 4 × 2.24 / 3 = 2.98 gives entry 2.
  EXPECT_EQ(rows[8], Through(row({3, 2, 2, 2, 3}, 8), ramp));
  EXPECT_EQ(rows[12], rows[8]);
  EXPECT_EQ(rows[7], Through(row({3}, 10), ramp));
  EXPECT_EQ(rows[13], rows[7]);
  // These rows are at least four away from the centre row, so the circle of radius 3 does not
  // touch them.
  for (int y : {0, 6, 14, 15}) EXPECT_EQ(rows[size_t(y)], Row(16, 255)) << "row " << y;
  delete circle;
}

TEST_F(Gradients, Ellipses) {
  HUSPACE keys = Keys(HUGRAY, {kBlack, kWhite});
  // The three lengths are √13 = 3.6 rounded to 4, and exactly 4 for the flat and the thin case, so
  // one ramp serves them all.
  const Row ramp = {0, 64, 128, 191, 255};  // L = 4 in each case
  struct Case {
    const char* why;
    QVSIZE p1, p2;
    std::vector<std::vector<int>> rows;  // rows 2 ... 8
  };
  // With a half-axis of 0 the share grows with the square of the distance, not with the distance.
  // At L = 4 and half-axis 4 the distances 1, 2, 3 and 4 give 0.25, 1, 2.25 and 4, cut to entries
  // 0, 1, 2 and 4.
  const Case cases[] = {
      {"half-axes 3 and 2",
       QVSIZE(5, 5),
       QVSIZE(8, 7),
       {std::vector<int>(11, 4),
        {4, 4, 4, 4, 4, 3, 4, 4, 4, 4, 4},
        {4, 4, 4, 3, 2, 1, 2, 3, 4, 4, 4},
        {4, 4, 3, 2, 1, 0, 1, 2, 3, 4, 4},
        {4, 4, 4, 3, 2, 1, 2, 3, 4, 4, 4},
        {4, 4, 4, 4, 4, 3, 4, 4, 4, 4, 4},
        std::vector<int>(11, 4)}},
      // Flat: only its own row, L·dx²/a² over the whole row.
      {"flat",
       QVSIZE(5, 5),
       QVSIZE(9, 5),
       {std::vector<int>(11, 4),
        std::vector<int>(11, 4),
        std::vector<int>(11, 4),
        {4, 4, 2, 1, 0, 0, 0, 1, 2, 4, 4},
        std::vector<int>(11, 4),
        std::vector<int>(11, 4),
        std::vector<int>(11, 4)}},
      // Thin: only its own column, L·dy²/b².
      {"thin",
       QVSIZE(5, 5),
       QVSIZE(5, 9),
       {{4, 4, 4, 4, 4, 2, 4, 4, 4, 4, 4},
        {4, 4, 4, 4, 4, 1, 4, 4, 4, 4, 4},
        {4, 4, 4, 4, 4, 0, 4, 4, 4, 4, 4},
        {4, 4, 4, 4, 4, 0, 4, 4, 4, 4, 4},
        {4, 4, 4, 4, 4, 0, 4, 4, 4, 4, 4},
        {4, 4, 4, 4, 4, 1, 4, 4, 4, 4, 4},
        {4, 4, 4, 4, 4, 2, 4, 4, 4, 4, 4}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    QVF* ellipse = NEWQVFGRADIENT(QVSIZE(11, 11), QVPIXTYP(2), 1, 0, c.p1, c.p2, keys, nullptr, nullptr);
    ASSERT_NE(ellipse, nullptr);
    EXPECT_NE(dynamic_cast<QVFELLIPSEGRADIENT*>(ellipse), nullptr);
    Rows rows = Pull(ellipse);
    // The tables begin at image row 2, hence the shift by 2; rows 0, 1, 9 and 10 are not compared.
    for (size_t i = 0; i < c.rows.size(); ++i)
      EXPECT_EQ(rows[i + 2], Through(c.rows[i], ramp)) << "row " << i + 2;
    delete ellipse;
  }

  // p1 = p2: a circle of radius 0 with one ramp entry, the last key colour.
  HUSPACE three = Keys(HUGRAY, {0xFF000010, 0xFF000020, 0xFF000030});
  QVF* dot =
      NEWQVFGRADIENT(QVSIZE(5, 4), QVPIXTYP(2), 1, 0, QVSIZE(2, 2), QVSIZE(2, 2), three, nullptr, nullptr);
  ASSERT_NE(dot, nullptr);
  EXPECT_EQ(static_cast<QVFGRADIENT*>(dot)->length, 0);
  EXPECT_EQ(Pull(dot), Rows(4, Row(5, 0x30)));
  delete dot;
}

TEST_F(Gradients, RectangularRings) {
  HUSPACE keys = Keys(HUGRAY, {kBlack, kWhite});
  // The half sides are 4 and 2 and the length is √20 = 4.47, rounded to 4. A pixel's entry follows
  // the larger of its two shares, here the greater of dx and 2·dy.
  const Row ramp = {0, 64, 128, 191, 255};  // centre (10, 10), p2 (14, 12): L = 4
  QVF* rings = NEWQVFGRADIENT(QVSIZE(17, 15), QVPIXTYP(2), 2, 0, QVSIZE(10, 10), QVSIZE(14, 12), keys,
                              nullptr, nullptr);
  ASSERT_NE(rings, nullptr);
  Rows rows = Pull(rings);
  auto row = [](std::vector<int> inside) {
    std::vector<int> entries(17, 4);
    for (size_t i = 0; i < inside.size(); ++i) entries[6 + i] = inside[i];  // columns 6 ... 14
    return entries;
  };
  // One row from the centre the vertical share is 2, so the columns up to two away stay at entry 2
  // and only the outer ones rise to 3 and 4.
  EXPECT_EQ(rows[9], Through(row({4, 3, 2, 2, 2, 2, 2, 3, 4}), ramp));
  EXPECT_EQ(rows[10], Through(row({4, 3, 2, 1, 0, 1, 2, 3, 4}), ramp));
  EXPECT_EQ(rows[11], rows[9]);
  // Two rows from the centre the vertical share alone reaches 4, so the edge row cannot be told
  // from the outside.
  EXPECT_EQ(rows[8], Row(17, 255));
  EXPECT_EQ(rows[12], Row(17, 255));
  EXPECT_EQ(rows[0], Row(17, 255)) << "outside the rectangle";
  delete rings;
}

// ---- the ramp ----

TEST_F(Gradients, RgbModelInterpolatesEveryBandAndAlpha) {
  HUSPACE keys = Keys(HURGB, {0x001E140A, 0xFF82DC6E});  // (10, 20, 30, alpha 0) to (110, 220, 130, 255)
  const std::vector<std::vector<int>> expected = {
      {10, 20, 30, 0}, {35, 70, 55, 64}, {60, 120, 80, 128}, {85, 170, 105, 191}, {110, 220, 130, 255}};
  // Both types use four bytes per pixel, but alpha is compared only for type 4. It runs 0, 63.75,
  // 127.5, 191.25, 255 and is rounded to the values above.
  for (int16_t type : {int16_t(3), int16_t(4)}) {
    SCOPED_TRACE(type);
    const int bands = type == 4 ? 4 : 3;
    QVF* line = NEWQVFGRADIENT(QVSIZE(5, 1), QVPIXTYP(type), 0, 0, QVSIZE(0, 0), QVSIZE(4, 0), keys, nullptr,
                               nullptr);
    ASSERT_NE(line, nullptr);
    EXPECT_TRUE(line->COLORSPACE()->EQUAL(HURGB.REP()));
    std::vector<std::vector<int>> pixels = Pixels(Pull(line, 4)[0], bands);
    for (size_t x = 0; x < expected.size(); ++x)
      EXPECT_EQ(pixels[x], std::vector<int>(expected[x].begin(), expected[x].begin() + bands))
          << "column " << x;
    delete line;
  }
}

TEST_F(Gradients, HsvModelsTurnTheHueDownOrUp) {
  struct Case {
    const char* why;
    uint32_t from, to;
    int16_t model;
    int32_t length;
    std::vector<std::vector<int>> pixels;
  };
  // Blue lies 240 degrees up from red or 120 degrees down. Over four steps that is 60 degrees
  // upward, passing yellow, green and cyan, or 30 degrees downward, where the half-lit band 127.5
  // is cut to 127.
  const Case cases[] = {
      {"red to blue, downward through magenta",
       0xFF0000FF,
       0xFFFF0000,
       1,
       4,
       {{255, 0, 0}, {255, 0, 127}, {255, 0, 255}, {127, 0, 255}, {0, 0, 255}}},
      {"red to blue, upward through green",
       0xFF0000FF,
       0xFFFF0000,
       2,
       4,
       {{255, 0, 0}, {255, 255, 0}, {0, 255, 0}, {0, 255, 255}, {0, 0, 255}}},
      {"one hue upward: the whole circle",
       0xFF0000FF,
       0xFF0000FF,
       2,
       6,
       {{255, 0, 0}, {255, 255, 0}, {0, 255, 0}, {0, 255, 255}, {0, 0, 255}, {255, 0, 255}, {255, 0, 0}}},
      {"one hue downward: no turn", 0xFF0000FF, 0xFF0000FF, 1, 6,
       std::vector<std::vector<int>>(7, {255, 0, 0})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    HUSPACE keys = Keys(HURGB, {c.from, c.to});
    // The width is one more than the length, so the last column shows the ramp's final entry and
    // with it the second key.
    QVF* line = NEWQVFGRADIENT(QVSIZE(c.length + 1, 1), QVPIXTYP(3), 0, c.model, QVSIZE(0, 0),
                               QVSIZE(c.length, 0), keys, nullptr, nullptr);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(Pixels(Pull(line, 4)[0], 3), c.pixels);
    delete line;
  }
}

TEST_F(Gradients, PositionsPlaceTheKeyColours) {
  struct Case {
    const char* why;
    std::vector<uint32_t> keys;
    std::vector<double> positions;
    Row ramp;  // L = 8
  };
  // In the first case white sits at entry 0.25 × 8 = 2, and the fall to black takes the other six
  // entries at 42.5 each: 212.5 becomes 213, then 170, 127.5 becomes 128, and so on.
  const Case cases[] = {
      {"a quarter of the way",
       {kBlack, kWhite, kBlack},
       {0, 0.25, 1},
       {0, 128, 255, 213, 170, 128, 85, 43, 0}},
      {"even by default", {kBlack, kWhite, kBlack}, {}, {0, 64, 128, 191, 255, 191, 128, 64, 0}},
      // Beyond the last position the ramp holds the last key colour.
      {"ending half way", {kBlack, kWhite}, {0, 0.5}, {0, 64, 128, 191, 255, 255, 255, 255, 255}},
      // Positions outside 0 ... 1 are kept within the ramp.
      {"beyond both ends", {kBlack, kWhite}, {-1, 2}, {0, 32, 64, 96, 128, 159, 191, 223, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    HUSPACE keys = Keys(HUGRAY, c.keys);
    // An empty list stands for a null pointer, which spreads the keys evenly and puts the middle
    // one of three at entry 4.
    QVF* line = NEWQVFGRADIENT(QVSIZE(9, 1), QVPIXTYP(2), 0, 0, QVSIZE(0, 0), QVSIZE(8, 0), keys,
                               c.positions.empty() ? nullptr : c.positions.data(), nullptr);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(Pull(line)[0], c.ramp);
    delete line;
  }
}

TEST_F(Gradients, MapsPlaceEachChannel) {
  // Gray through t²: the value v0 + f·(v1 - v0) without rounding.
  HUSPACE gray = Keys(HUGRAY, {kBlack, kWhite});
  ChannelMap squared([](double t, int32_t) { return t * t; });
  QVF* line =
      NEWQVFGRADIENT(QVSIZE(5, 1), QVPIXTYP(2), 0, 0, QVSIZE(0, 0), QVSIZE(4, 0), gray, nullptr, &squared);
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(Pull(line)[0], (Row{0, 15, 63, 143, 255}));
  // One call for each of the five ramp entries; a call per pixel band or per row would show up
  // here as a different count.
  EXPECT_EQ(squared.calls, std::vector<int32_t>(5, 0)) << "channel 0 for gray";
  delete line;

  // Four bands, each channel placed apart; a map result outside the positions extends the interval
  // and the value is kept within the band.
  HUSPACE colour = Keys(HURGB, {0x00000000, 0xFFFFFFFF});
  // Channel 2 asks for place 2.0, which would be 510 and is held at 255. Channel 3 asks for places
  // from -1 to 0, so its negative values are held at 0. Channel 0 at t = 0.25 gives 63.75, cut to
  // 63.
  ChannelMap apart([](double t, int32_t channel) {
    return channel == 0 ? t : channel == 1 ? 1 - t : channel == 2 ? 2.0 : t - 1;
  });
  line = NEWQVFGRADIENT(QVSIZE(5, 1), QVPIXTYP(4), 0, 0, QVSIZE(0, 0), QVSIZE(4, 0), colour, nullptr, &apart);
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(
      Pixels(Pull(line, 4)[0], 4),
      (std::vector<std::vector<int>>{
          {0, 255, 255, 0}, {63, 191, 255, 0}, {127, 127, 255, 0}, {191, 63, 255, 0}, {255, 0, 255, 0}}));
  delete line;

  // HSV through a map: each band uses the place the map gives for it.
  HUSPACE hues = Keys(HURGB, {0xFF0000FF, 0xFFFF0000});  // red to blue
  // The map ignores t, so the three columns must come out equal.
  ChannelMap half([](double, int32_t channel) { return channel == 1 ? 0.5 : 1.0; });
  line = NEWQVFGRADIENT(QVSIZE(3, 1), QVPIXTYP(3), 0, 2, QVSIZE(0, 0), QVSIZE(2, 0), hues, nullptr, &half);
  ASSERT_NE(line, nullptr);
  // Band 1 of the colour half way up (green, 255); bands 0 and 2 of blue.
  EXPECT_EQ(Pixels(Pull(line, 4)[0], 3), (std::vector<std::vector<int>>(3, {0, 255, 255})));
  delete line;
}

TEST_F(Gradients, RestoreStartsAtRowZero) {
  HUSPACE keys = Keys(HUGRAY, {kBlack, kWhite});
  QVF* circle =
      NEWQVFGRADIENT(QVSIZE(9, 9), QVPIXTYP(2), 1, 0, QVSIZE(4, 4), QVSIZE(8, 8), keys, nullptr, nullptr);
  ASSERT_NE(circle, nullptr);
  Rows all = Pull(circle);
  // The whole image has been read by now, so this read starts over at row 0 without RESTORE. It
  // stops after three rows, which makes the RESTORE below work from the middle of the image.
  Rows part = PullRows(circle, 3, 9);
  EXPECT_EQ(part, Rows(all.begin(), all.begin() + 3));
  circle->RESTORE();
  EXPECT_EQ(Pull(circle), all);
  delete circle;
}

TEST_F(Gradients, UnsupportedCombinationsAnswerNull) {
  HUSPACE keys = Keys(HURGB, {kBlack, kWhite});
  HUSPACE one = Keys(HURGB, {kWhite});
  struct Case {
    const char* why;
    QVSIZE size;
    int16_t type, shape, model;
    const HUSPACE* colours;
  };
  // Each request should fail for the one reason it names: type 3, shape 0 and model 0 with two
  // keys is drawn in the tests above. In the last row, INT32_MAX pixels of four bytes exceed a
  // 32-bit row size.
  const Case cases[] = {
      {"shape 3", QVSIZE(4, 4), 3, 3, 0, &keys},
      {"shape -1", QVSIZE(4, 4), 3, -1, 0, &keys},
      {"the one-bit type", QVSIZE(4, 4), 1, 0, 0, &keys},
      {"no pixel type", QVSIZE(4, 4), 0, 0, 0, &keys},
      {"colour model 3", QVSIZE(4, 4), 3, 0, 3, &keys},
      {"one key colour", QVSIZE(4, 4), 3, 0, 0, &one},
      {"a space without colours", QVSIZE(4, 4), 3, 0, 0, &HURGB},
      {"a negative size", QVSIZE(-4, 4), 3, 0, 0, &keys},
      {"rows too long to address", QVSIZE(INT32_MAX, 1), 4, 0, 0, &keys},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(NEWQVFGRADIENT(c.size, QVPIXTYP(c.type), c.shape, c.model, QVSIZE(0, 0), QVSIZE(3, 1),
                             *c.colours, nullptr, nullptr),
              nullptr);
  }
  // Each axis spans 4294967295, which already overflows 32-bit arithmetic, and the diagonal is
  // about 6.07 billion entries.
  EXPECT_EQ(NEWQVFGRADIENT(QVSIZE(4, 4), QVPIXTYP(2), 1, 0, QVSIZE(INT32_MIN, INT32_MIN),
                           QVSIZE(INT32_MAX, INT32_MAX), keys, nullptr, nullptr),
            nullptr)
      << "a ramp too long for one block";
  // The model does not matter to one band.
  QVF* gray =
      NEWQVFGRADIENT(QVSIZE(4, 4), QVPIXTYP(2), 0, 3, QVSIZE(0, 0), QVSIZE(3, 1), keys, nullptr, nullptr);
  EXPECT_NE(gray, nullptr);
  delete gray;

  // Must be in place before the first forced failure and stay until the loops end, since the
  // refused allocations raise these boxes.
  platform::testing::ScriptedMessageBoxes boxes;  // every out-of-memory box answered Ignore
  for (int16_t shape = 0; shape < 3; ++shape) {
    SCOPED_TRACE(shape);
    // Made with no failure scheduled, as the image that a gradient built under memory pressure has
    // to match.
    QVF* reference = NEWQVFGRADIENT(QVSIZE(6, 3), QVPIXTYP(4), shape, 1, QVSIZE(2, 1), QVSIZE(5, 3), keys,
                                    nullptr, nullptr);
    ASSERT_NE(reference, nullptr);
    const Rows expected = Pull(reference, 4);
    delete reference;
    int refused = 0, made = 0;
    // Moves a single failing allocation one step later each round. The bound of 20 has to exceed
    // the allocations a gradient needs, or made could stay 0.
    for (long successes = 0; successes < 20; ++successes) {
      platform::testing::HeapFailAfter(successes, 1);
      QVF* g = NEWQVFGRADIENT(QVSIZE(6, 3), QVPIXTYP(4), shape, 1, QVSIZE(2, 1), QVSIZE(5, 3), keys, nullptr,
                              nullptr);
      // Lifted before anything else runs, so that pulling rows and reporting a failed check are
      // not hit by a failure meant for the factory.
      platform::testing::HeapResetFaults();
      if (!g) {
        // Nothing is left to delete here; memory kept by a half-built gradient would show in the
        // counts that TearDown verifies.
        ++refused;
        continue;
      }
      ++made;
      // Compared on each success, not just the first, so a gradient that got past a failed
      // allocation cannot differ unnoticed.
      EXPECT_EQ(Pull(g, 4), expected);
      delete g;
    }
    EXPECT_GT(refused, 0);
    EXPECT_GT(made, 0);
  }
}

}  // namespace
