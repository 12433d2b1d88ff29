// Rotation: the turned sizes, a turn of nothing in every form, the small four-corner picture turned
// both ways in nearest mode, the box filter of area sampling and area mode against an exact box
// integral, the forms of the output, fill bytes, inputs that read a store in any orientation,
// rewinding, refusals, ownership, and construction running out of memory at every allocation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <vector>

#include "../rowtable.h"
#include "filters_private.h"
#include "leakcheck.h"
#include "platform/testing.h"
#include "qv/qvconvert.h"
#include "qv/qvfilter.h"
#include "qv/qvimg.h"
#include "qv/qvimgstore.h"
#include "qv/qvlibrary.h"
#include "qv/qvrotate.h"

namespace {

using platform::testing::HeapFailAfter;
using platform::testing::HeapResetFaults;
using testing_rows::Log;
using testing_rows::PullBands;
using testing_rows::PullRows;
using testing_rows::Row;
using testing_rows::Rows;
using testing_rows::RowTable;
using testing_rows::Source;

constexpr int16_t kNearest = 1;
constexpr int16_t kArea = 0;

QVPIXEL Fill(int32_t v0, int32_t v1 = 0, int32_t v2 = 0, int32_t v3 = 0) {
  return QVPIXEL{4, {v0, v1, v2, v3}};
}

// 6 x 3: the corners hold 100 (top left), 200 (top right), 50 (bottom left), 250 (bottom right).
Rows Corners() { return {{100, 0, 0, 0, 0, 200}, {0, 0, 0, 0, 0, 0}, {50, 0, 0, 0, 0, 250}}; }

// Every row of every band reader of a source, band 0 pulled first for each row.
std::vector<Rows> PullEveryBand(QVF* source) {
  const QVSIZE size = source->SIZE();
  QVREADCONTEXT* context = source->CASTTOREADCONTEXT();
  const size_t bytes = (size_t(size.first) * size_t(context->bitsPerElement) + 7) / 8;
  if (context->bandReaderCount == 1) return {PullRows(source, size.second, bytes)};
  return PullBands(context, size.second, bytes);
}

Rows PullAll(QVF* source) { return PullEveryBand(source)[0]; }

class Rotation : public ::testing::Test {
 protected:
  void SetUp() override {
    HUINIT();
    QVENTER(0x2000000, 0, 0);
    Log() = {};
    const HURGB8 primaries[3] = {HURGB8(0xFF0000FF), HURGB8(0xFF00FF00), HURGB8(0xFFFF0000)};
    palette = HUSPACE(HUSPACEREPCONSTRUCTOR1(HURGB, 3, 0, primaries, "red, green, blue"));
    const int32_t three[4] = {3, 0, 0, 0};
    ramp3 = HUSPACE(HUSPACEREPCONSTRUCTOR2(HUGRAY, three, 0, HUBLACK, HUWHITE, "three grays"));
    counts_.Take();
  }
  void TearDown() override {
    counts_.Verify();
    HeapResetFaults();
    palette = ramp3 = HUSPACE();
    QVEXIT();
    HUEXIT();
  }

  HUSPACE palette, ramp3;
  limner::testing::LeakCheck counts_;  // heap, global blocks and handles
};

TEST_F(Rotation, TurnedSizeIsTheBoundingBoxFromTheRoundedHeight) {
  struct Case {
    const char* why;
    int32_t width, height;
    double angle;
    QVSIZE turned;  // (width, height)
  };
  const Case cases[] = {
      {"100 x 50 by half a radian: H1 = trunc(92.32), W2 = trunc(112.33)", 100, 50, 0.5, {112, 92}},
      {"the same the other way", 100, 50, -0.5, {112, 92}},
      {"no turn keeps the size", 7, 5, 0.0, {7, 5}},
      {"the four-corner picture", 6, 3, 0.4, {7, 5}},
      {"one pixel: trunc(1.75) by trunc(1.67)", 1, 1, 0.3, {1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    for (int16_t mode : {kNearest, kArea}) {
      QVF* source = NEWQVFCONST(QVSIZE(c.width, c.height), QVPIXTYP(2), HUGRAY, Fill(7));
      ASSERT_NE(source, nullptr);
      QVF* rotate = NEWQVFROTATE(source, c.angle, mode, Fill(0));
      ASSERT_NE(rotate, nullptr);
      EXPECT_EQ(rotate->SIZE(), c.turned);
      EXPECT_EQ(rotate->ROWSREMAINING(), c.turned.second);
      delete rotate;
    }
  }
}

TEST_F(Rotation, NoTurnGivesTheSourceBackInEveryForm) {
  auto value = [](int r, int c, int b) { return uint8_t(r * 37 + c * 11 + b * 71 + 5); };
  auto band = [&](int width, int height, int b) {
    auto rows = Rows(size_t(height), Row(size_t(width)));
    for (int r = 0; r < height; ++r)
      for (int c = 0; c < width; ++c) rows[size_t(r)][size_t(c)] = value(r, c, b);
    return rows;
  };
  auto pixels = [&](int width, int height) {  // type 3: red, green, blue and a spare byte
    auto rows = Rows(size_t(height));
    for (int r = 0; r < height; ++r)
      for (int c = 0; c < width; ++c)
        rows[size_t(r)].insert(rows[size_t(r)].end(), {value(r, c, 0), value(r, c, 1), value(r, c, 2), 0});
    return rows;
  };
  struct Case {
    const char* why;
    int32_t width;
    QVPIXTYP type;
    const HUSPACE* space;
    std::vector<Rows> source;    // one table per band reader
    std::vector<Rows> expected;  // one per output band reader
  };
  const Case cases[] = {
      {"gray over more than one tile", 300, 2, &HUGRAY, {band(300, 20, 0)}, {band(300, 20, 0)}},
      {"banded RGB",
       5,
       3,
       &HURGB,
       {band(5, 4, 0), band(5, 4, 1), band(5, 4, 2)},
       {band(5, 4, 0), band(5, 4, 1), band(5, 4, 2)}},
      {"RGB pixels come out banded",
       5,
       3,
       &HURGB,
       {pixels(5, 4)},
       {band(5, 4, 0), band(5, 4, 1), band(5, 4, 2)}},
      {"four bands keep the fourth",
       4,
       4,
       &HURGB,
       {band(4, 3, 0), band(4, 3, 1), band(4, 3, 2), band(4, 3, 3)},
       {band(4, 3, 0), band(4, 3, 1), band(4, 3, 2), band(4, 3, 3)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    for (int16_t mode : {kNearest, kArea}) {
      SCOPED_TRACE(mode == kNearest ? "nearest" : "area");
      auto* source = new RowTable(c.width, c.type, *c.space, c.source);
      const QVSIZE size = source->SIZE();
      QVF* rotate = NEWQVFROTATE(source, 0.0, mode, Fill(9, 9, 9, 9));
      ASSERT_NE(rotate, nullptr);
      EXPECT_EQ(rotate->SIZE(), size);
      EXPECT_EQ(rotate->PIXTYP(), c.type);
      EXPECT_EQ(PullEveryBand(rotate), c.expected);
      delete rotate;
    }
  }
}

TEST_F(Rotation, FourCornerPictureTurnedBothWaysInNearestMode) {
  struct Case {
    const char* why;
    double angle;
    int32_t leadRow, tailRow;
    Rows expected;
  };
  const Case cases[] = {
      // The documented figure: H1 = 5, S1 = 3, r = 1; the top-right corner, put at row 1 of
      // column 5 by the first pass, lies beyond the end E = 5 of rows 0 and 1 and is lost.
      {"clockwise by 0.4",
       0.4,
       2,
       2,
       {{100, 0, 0, 0, 9, 9, 9},
        {0, 0, 0, 0, 0, 9, 9},
        {50, 0, 0, 0, 0, 0, 9},
        {9, 9, 0, 0, 0, 250, 9},
        {9, 9, 9, 9, 9, 9, 9}}},
      // Derived by hand: the first pass moves columns 0-5 down by 2, 1, 1, 1, 0, 0; the second
      // pass starts rows 0 and 1 at input 0.78 and 0.39, rows 3 and 4 at output 0.42 and 0.85,
      // and ends rows 3 and 4 at input 5.
      {"counter-clockwise by 0.4",
       -0.4,
       2,
       2,
       {{9, 9, 9, 0, 200, 9, 9},
        {0, 0, 0, 0, 0, 0, 9},
        {100, 0, 0, 0, 0, 250, 9},
        {0, 0, 0, 0, 9, 9, 9},
        {50, 9, 9, 9, 9, 9, 9}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    QVF* rotate = NEWQVFROTATE(Source(6, QVPIXTYP(2), HUGRAY, Corners()), c.angle, kNearest, Fill(9));
    ASSERT_NE(rotate, nullptr);
    EXPECT_EQ(Log().destroyed, 1) << "the copied input is gone once the operator is built";
    EXPECT_EQ(rotate->SIZE(), QVSIZE(7, 5));
    auto* second = static_cast<QVROTATE2NDPASS*>(rotate->CASTTOREADCONTEXT()->inputs[0]);
    auto* reader = static_cast<QVROTATE2NDPASSREADER*>(second->bandReaders[0]);
    EXPECT_EQ(reader->leadRow, c.leadRow);
    EXPECT_EQ(reader->tailRow, c.tailRow);
    EXPECT_EQ(PullAll(rotate), c.expected);
    delete rotate;
    EXPECT_EQ(Log().destroyed, 1);
    Log() = {};
  }
}

TEST_F(Rotation, BoxFilterBlendsTheEndsOfARunTowardZero) {
  struct Case {
    const char* why;
    Row in;
    double avail, need, footprint;
    int32_t o, outLength;
    Row out;  // the whole 8-byte row, 9 where nothing was written
  };
  const Case cases[] = {
      {"step 1.5 from offset 0.5", {30, 60, 90}, 1.0, 0.75, 1.5, 0, 8, {15, 60, 45, 9, 9, 9, 9, 9}},
      {"the same run further along", {30, 60, 90}, 1.0, 0.75, 1.5, 3, 8, {9, 9, 9, 15, 60, 45, 9, 9}},
      {"samples past the row are dropped", {30, 60, 90}, 1.0, 0.75, 1.5, 0, 2, {15, 60, 9, 9, 9, 9, 9, 9}},
      {"half a sample in at unit step", {100, 200}, 0.5, 1.0, 1.0, 0, 8, {150, 100, 9, 9, 9, 9, 9, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Row out(8, 9);
    qv::detail::RotateBoxRun(c.in.data(), 0, c.avail, int32_t(c.in.size()), c.need, c.footprint, out.data(),
                             c.o, c.outLength);
    EXPECT_EQ(out, c.out);
  }
}

// An independent model of area sampling in both passes: each output sample is the exact integral
// of the input's step function over its footprint, divided by the footprint length. Footprints
// follow one another from the run's start, the first one shortened to the part behind the start
// position, and a sample is made while its footprint ends within the zero sample past the input.
void BoxModel(const std::vector<uint8_t>& in, double start, int32_t end, double first, double footprint,
              int32_t o, Row& out) {
  double a = start, b = start + first;
  for (int32_t q = o; q < int32_t(out.size()) && b <= end + 1 + 1e-9; ++q) {
    double sum = 0.0;
    for (int32_t i = std::max(0, int32_t(std::floor(a))); i < end && i < b; ++i)
      sum += in[size_t(i)] * std::max(0.0, std::min(b, i + 1.0) - std::max(a, double(i)));
    out[size_t(q)] = uint8_t(sum / footprint);
    a = b;
    b = a + footprint;
  }
}

// The whole turn of a one-band picture by area, from the geometry of the two passes.
Rows AreaModel(const Rows& picture, double angle, uint8_t fill) {
  const int32_t h = int32_t(picture.size()), w = int32_t(picture[0].size());
  const double s = std::sin(angle), c = std::cos(angle), t = std::fabs(std::tan(angle));
  const int32_t h1 = int32_t(h * c + w * std::fabs(s) + 0.5);
  const int32_t w2 = int32_t((h1 - w * std::fabs(s)) * t + w * c + 0.5);
  // Column pass: column x of the picture becomes column x of the intermediate, h1 high.
  const int32_t span = h1 - int32_t(w * std::fabs(s));
  const double r = double(h) / span;
  auto columns = std::vector<Row>(size_t(w), Row(size_t(h1), fill));
  for (int32_t x = 0; x < w; ++x) {
    auto in = Row(size_t(h));
    for (int32_t y = 0; y < h; ++y) in[size_t(y)] = picture[size_t(y)][size_t(x)];
    const double d = s > 0 ? x * s : (x - w) * s;
    const int32_t o = int32_t(d);
    BoxModel(in, 0.0, h, r * (1 - (d - o)), r, o, columns[size_t(x)]);
  }
  // Row pass over the rows of the intermediate.
  const int32_t lead = s > 0 ? h1 - int32_t(w * std::fabs(s)) - 1 : int32_t(w * std::fabs(s));
  const int32_t tail = s > 0 ? int32_t(w * std::fabs(s)) : h1 - int32_t(w * std::fabs(s)) - 1;
  auto out = Rows(size_t(h1), Row(size_t(w2), fill));
  for (int32_t y = 0; y < h1; ++y) {
    auto in = Row(size_t(w));
    for (int32_t x = 0; x < w; ++x) in[size_t(x)] = columns[size_t(x)][size_t(y)];
    double start = 0.0, p = 0.0;
    if ((s <= 0 && y < lead) || (s > 0 && y >= lead))
      start = (y - lead) * s;
    else
      p = (lead - y) / c * s;
    const int32_t end = ((s <= 0 && y <= tail) || (s > 0 && y > tail)) ? w : int32_t((y - tail) * s + w);
    const int32_t o = int32_t(p);
    BoxModel(in, start, end, c * (1 - (p - o)), c, o, out[size_t(y)]);
  }
  return out;
}

TEST_F(Rotation, AreaModeFollowsTheExactBoxIntegral) {
  Rows picture(7, Row(9));
  for (int r = 0; r < 7; ++r)
    for (int c = 0; c < 9; ++c) picture[size_t(r)][size_t(c)] = uint8_t((r * 53 + c * 97 + 17) % 256);
  for (double angle : {0.3, -0.3, 0.7, -0.7}) {
    for (uint8_t fill : {uint8_t(0), uint8_t(40)}) {
      SCOPED_TRACE(testing::Message() << "angle " << angle << " fill " << int(fill));
      const Rows expected = AreaModel(picture, angle, fill);
      QVF* rotate = NEWQVFROTATE(Source(9, QVPIXTYP(2), HUGRAY, picture), angle, kArea, Fill(fill));
      ASSERT_NE(rotate, nullptr);
      ASSERT_EQ(rotate->SIZE(), QVSIZE(int32_t(expected[0].size()), int32_t(expected.size())));
      const Rows got = PullAll(rotate);
      int mismatches = 0;
      // Sums in another order may truncate to the next value down, in either pass.
      for (size_t y = 0; y < got.size(); ++y)
        for (size_t x = 0; x < got[y].size(); ++x)
          if (std::abs(int(got[y][x]) - int(expected[y][x])) > 2 && ++mismatches <= 3)
            ADD_FAILURE() << "row " << y << " column " << x << ": " << int(got[y][x]) << " want "
                          << int(expected[y][x]);
      EXPECT_EQ(mismatches, 0);
      delete rotate;
    }
  }
}

TEST_F(Rotation, OutputFormFollowsTheSourceAndTheSamplingMode) {
  auto grayOf = [](const HUSPACE& space, int32_t index) {
    uint32_t colour = space->ENTRYAT(index);
    return qv::GrayOf(uint8_t(colour), uint8_t(colour >> 8), uint8_t(colour >> 16));
  };
  struct Case {
    const char* why;
    int32_t width;
    QVPIXTYP type;
    const HUSPACE* space;
    Row row;
    int16_t mode;
    QVPIXTYP outType;
    const HUSPACE* outSpace;
    std::vector<Row> bands;  // the first row of every output band
  };
  const Case cases[] = {
      {"bitonal by area: gray",
       10,
       1,
       &HUBITONAL,
       {0xA0, 0xC0},
       kArea,
       2,
       &HUGRAY,
       {{255, 0, 255, 0, 0, 0, 0, 0, 255, 255}}},
      {"bitonal nearest: indexes 0 and 1, still bitonal",
       10,
       1,
       &HUBITONAL,
       {0xA0, 0xC0},
       kNearest,
       2,
       &HUBITONAL,
       {{1, 0, 1, 0, 0, 0, 0, 0, 1, 1}}},
      {"palette nearest: the indexes in their palette",
       3,
       2,
       &palette,
       {2, 0, 1},
       kNearest,
       2,
       &palette,
       {{2, 0, 1}}},
      {"gray-map palette by area: gray",
       3,
       2,
       &ramp3,
       {2, 0, 1},
       kArea,
       2,
       &HUGRAY,
       {{grayOf(ramp3, 2), grayOf(ramp3, 0), grayOf(ramp3, 1)}}},
      {"colour palette by area: RGB bands (blue, red, green)",
       3,
       2,
       &palette,
       {2, 0, 1},
       kArea,
       3,
       &HURGB,
       {{0, 255, 0}, {0, 0, 255}, {255, 0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    QVF* rotate = NEWQVFROTATE(Source(c.width, c.type, *c.space, Rows(2, c.row)), 0.0, c.mode, Fill(0));
    ASSERT_NE(rotate, nullptr);
    EXPECT_EQ(rotate->PIXTYP(), c.outType);
    EXPECT_TRUE(rotate->COLORSPACE()->EQUAL(c.outSpace->REP()));
    std::vector<Rows> bands = PullEveryBand(rotate);
    ASSERT_EQ(bands.size(), c.bands.size());
    for (size_t b = 0; b < bands.size(); ++b) EXPECT_EQ(bands[b][0], c.bands[b]) << "band " << b;
    delete rotate;
  }
}

TEST_F(Rotation, OutsideThePictureEachBandHoldsTheLowByteOfItsFillValue) {
  // 8 x 6 at 0.3 turns into 9 x 8; the turned picture's top corner lies at x = 1.77 and its left
  // corner at y = 5.73. Rows 0 and 1 of the row pass begin at output 1.55 and 1.24, so their first
  // byte is never written; the far corners of the box are fill bytes copied in nearest mode, and
  // in area mode are blended with the zero past the end of their run.
  const uint8_t fills[4] = {0x0B, 22, 33, 44};
  for (int16_t mode : {kNearest, kArea}) {
    SCOPED_TRACE(mode == kNearest ? "nearest" : "area");
    Rows flat(6, Row(8, 100));
    auto* source = new RowTable(8, QVPIXTYP(4), HURGB, {flat, flat, flat, flat});
    QVF* rotate = NEWQVFROTATE(source, 0.3, mode, Fill(0x10B, 22, 33, 44));
    ASSERT_NE(rotate, nullptr);
    ASSERT_EQ(rotate->SIZE(), QVSIZE(9, 8));
    std::vector<Rows> bands = PullEveryBand(rotate);
    ASSERT_EQ(bands.size(), 4u);
    for (size_t b = 0; b < 4; ++b) {
      SCOPED_TRACE(testing::Message() << "band " << b);
      EXPECT_EQ(bands[b][0][0], fills[b]);
      EXPECT_EQ(bands[b][1][0], fills[b]);
      if (mode == kNearest) {
        EXPECT_EQ(bands[b][0][8], fills[b]);
        EXPECT_EQ(bands[b][7][0], fills[b]);
        EXPECT_EQ(bands[b][4][4], 100);
      } else {
        EXPECT_LT(bands[b][0][8], fills[b]) << "antialiased toward 0, not toward the fill";
      }
    }
    delete rotate;
  }
}

TEST_F(Rotation, NearestModeOverASourceOneSampleHighReadsOnlyItsSample) {
  // 18 x 1 turned by asin 0.6: H1 = trunc(0.8 + 10.8 + 0.5) = 12 and S1 = 12 - 10 = 2, so r = 0.5
  // and the second index-table entry, trunc(1.0), would be one past the column's one sample.
  Rows line(1, Row(18, 200));
  QVF* rotate = NEWQVFROTATE(Source(18, QVPIXTYP(2), HUGRAY, line), std::asin(0.6), kNearest, Fill(9));
  ASSERT_NE(rotate, nullptr);
  auto* second = static_cast<QVROTATE2NDPASS*>(rotate->CASTTOREADCONTEXT()->inputs[0]);
  EXPECT_EQ(second->height, 12);
  int picture = 0;
  for (const Row& row : PullAll(rotate))
    for (uint8_t v : row) {
      EXPECT_TRUE(v == 200 || v == 9) << int(v);
      picture += v == 200;
    }
  EXPECT_GT(picture, 0);
  delete rotate;
}

TEST_F(Rotation, SteepAnglesAndThinPicturesStayInsideTheirRows) {
  // Near a quarter turn the spans shrink toward nothing and the shears grow without bound; every
  // size the factory accepts is pulled to its end (the sanitizer builds watch every access).
  for (double angle : {1e-9, -1e-9, 1.2, -1.2, 1.5, -1.5, 1.56, -1.56, 1.5707, -1.5707}) {
    for (QVSIZE size :
         {QVSIZE(1, 1), QVSIZE(1, 7), QVSIZE(7, 1), QVSIZE(13, 5), QVSIZE(40, 3), QVSIZE(200, 300)}) {
      for (int16_t mode : {kNearest, kArea}) {
        SCOPED_TRACE(testing::Message() << "angle " << angle << ", " << size.first << " x " << size.second);
        QVF* source = NEWQVFCONST(size, QVPIXTYP(2), HUGRAY, Fill(200));
        ASSERT_NE(source, nullptr);
        QVF* rotate = NEWQVFROTATE(source, angle, mode, Fill(9));
        if (!rotate) {
          delete source;
          continue;
        }
        const QVSIZE turned = rotate->SIZE();
        EXPECT_GE(turned.first, 1);
        EXPECT_GE(turned.second, 1);
        EXPECT_EQ(PullAll(rotate).size(), size_t(turned.second));
        EXPECT_EQ(rotate->ROWSREMAINING(), 0);
        delete rotate;
      }
    }
  }
}

TEST_F(Rotation, InputsThatReadAStoreAreReadAgainInTheExchangedOrientation) {
  QVIMG image(QVIMGREPCONSTRUCTOR2(QVSIZE(5, 4), QVPIXTYP(2), HUGRAY, QVSIZEANY));
  Rows pattern(4, Row(5));
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 5; ++c) pattern[size_t(r)][size_t(c)] = uint8_t(10 * r + c + 1);
  image->WRITE(Source(5, QVPIXTYP(2), HUGRAY, pattern), QVOFFSETORIGIN, -1, nullptr, 0, QVPIXELNULL);
  Log() = {};
  struct Read {
    const char* why;
    QVSIZE size, origin;
  };
  const Read reads[] = {{"the whole image", {0, 0}, {0, 0}}, {"three by two at (1, 1)", {3, 2}, {1, 1}}};
  for (const Read& read : reads) {
    for (int16_t orientation = 0; orientation < 8; ++orientation) {
      SCOPED_TRACE(testing::Message() << read.why << ", orientation " << orientation);
      QVF* reference = image->NEWREADCONTEXT(read.size, read.origin, orientation, -1);
      ASSERT_NE(reference, nullptr);
      const Rows expected = PullAll(reference);
      const QVSIZE size = reference->SIZE();
      delete reference;
      for (int16_t mode : {kNearest, kArea}) {
        QVF* input = image->NEWREADCONTEXT(read.size, read.origin, orientation, -1);
        ASSERT_TRUE(input->CASTTOREADCONTEXT()->READSSTORE());
        QVF* rotate = NEWQVFROTATE(input, 0.0, mode, Fill(0));
        ASSERT_NE(rotate, nullptr);
        EXPECT_EQ(rotate->SIZE(), size);
        EXPECT_EQ(PullAll(rotate), expected);
        delete rotate;
      }
    }
  }
  EXPECT_EQ(Log().destroyed, 0) << "the image was read where it lies, not copied";

  // A read context that owns its store: the store outlives the input it came with.
  auto* copy = new QVCONTEXTSTORE(Source(5, QVPIXTYP(2), HUGRAY, pattern));
  QVPIXARRAYREADCXT* owner =
      copy->NEWREADCONTEXT(QVRECT(0, 0, 3, 4), copy->ownPixTyp, copy->ownSpace, 1, 1, 1, -1);
  ASSERT_NE(owner, nullptr);
  owner->ADOPTSTORE();
  QVF* rotate = NEWQVFROTATE(owner, 0.0, kNearest, Fill(0));
  ASSERT_NE(rotate, nullptr);
  EXPECT_EQ(PullAll(rotate), pattern);
  delete rotate;

  // A relabelled input keeps the label it was given.
  QVF* relabelled = image->NEWREADCONTEXT(QVSIZE(0, 0), QVOFFSETORIGIN, 0, -1);
  relabelled->SETCOLORSPACE(ramp3);
  rotate = NEWQVFROTATE(relabelled, 0.0, kNearest, Fill(0));
  ASSERT_NE(rotate, nullptr);
  EXPECT_TRUE(rotate->COLORSPACE()->EQUAL(ramp3.REP()));
  EXPECT_EQ(PullAll(rotate), pattern);
  delete rotate;
}

TEST_F(Rotation, RestoreGivesTheSameRowsAgain) {
  for (int16_t mode : {kNearest, kArea}) {
    SCOPED_TRACE(mode == kNearest ? "nearest" : "area");
    QVF* rotate = NEWQVFROTATE(Source(6, QVPIXTYP(2), HUGRAY, Corners()), 0.4, mode, Fill(9));
    ASSERT_NE(rotate, nullptr);
    const Rows first = PullAll(rotate);
    rotate->RESTORE();
    EXPECT_EQ(PullAll(rotate), first);
    EXPECT_EQ(PullRows(rotate, 1, 7)[0], first[0]) << "reading past the last row starts over";
    delete rotate;
  }
  Rows a(3, Row(5, 10)), b(3, Row(5, 20)), c(3, Row(5, 30));
  QVF* bands = NEWQVFROTATE(new RowTable(5, QVPIXTYP(3), HURGB, {a, b, c}), -0.2, kArea, Fill(1, 2, 3));
  ASSERT_NE(bands, nullptr);
  const std::vector<Rows> first = PullEveryBand(bands);
  bands->RESTORE();
  EXPECT_EQ(PullEveryBand(bands), first);
  delete bands;
}

TEST_F(Rotation, RefusedRequestsLeaveTheInputWithTheCaller) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* why;
    std::function<RowTable*()> make;
    double angle;
  };
  auto gray = [] { return Source(6, QVPIXTYP(2), HUGRAY, Corners()); };
  const Case cases[] = {
      {"a quarter turn: the row pass would be 0 wide", gray, std::numbers::pi / 2},
      {"a half turn", gray, std::numbers::pi},
      {"cosine below zero", gray, -2.0},
      {"not a number", gray, nan},
      {"infinity", gray, inf},
      {"an empty input", [] { return Source(6, QVPIXTYP(2), HUGRAY, {}); }, 0.1},
      {"gray bytes labelled RGB", [] { return Source(6, QVPIXTYP(2), HURGB, Corners()); }, 0.1},
      {"one-bit non-visual: no conversion to bytes, found after the copy",
       [] {
         return Source(8, QVPIXTYP(1), HUNONE, {{0xF0}, {0x0F}});
       },
       0.1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Log() = {};
    RowTable* source = c.make();
    const Rows before = PullAll(source);
    source->RESTORE();
    EXPECT_EQ(NEWQVFROTATE(source, c.angle, kNearest, Fill(0)), nullptr);
    EXPECT_EQ(Log().destroyed, 0);
    EXPECT_EQ(source->ROWSREMAINING(), source->height) << "the input is given back at its first row";
    EXPECT_EQ(PullAll(source), before);
    delete source;
  }
  EXPECT_EQ(NEWQVFROTATE(nullptr, 0.1, kNearest, Fill(0)), nullptr);
}

TEST_F(Rotation, RunningOutOfMemoryAnywhereAnswersNullAndGivesTheInputBack) {
  QVIMG image(QVIMGREPCONSTRUCTOR2(QVSIZE(6, 3), QVPIXTYP(2), HUGRAY, QVSIZEANY));
  image->WRITE(Source(6, QVPIXTYP(2), HUGRAY, Corners()), QVOFFSETORIGIN, -1, nullptr, 0, QVPIXELNULL);
  struct Case {
    const char* why;
    std::function<QVF*()> make;
    bool counted;  // a RowTable, whose destruction the log counts
  };
  const Case cases[] = {
      {"an input that is copied", [] { return Source(6, QVPIXTYP(2), HUGRAY, Corners()); }, true},
      {"an input that reads a store",
       [&] { return image->NEWREADCONTEXT(QVSIZE(0, 0), QVOFFSETORIGIN, 0, -1); }, false},
      {"a banded input",
       [] {
         return new RowTable(6, QVPIXTYP(3), HURGB, {Corners(), Corners(), Corners()});
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    int failures = 0;
    for (long n = 0;; ++n) {
      Log() = {};
      QVF* input = c.make();
      ASSERT_NE(input, nullptr);
      HeapFailAfter(n, 1);
      QVF* rotate = NEWQVFROTATE(input, 0.4, kNearest, Fill(9, 9, 9));
      void* probe = qvmalloc(1);  // null while the injected failure is still to come
      HeapResetFaults();
      if (!rotate) {
        ++failures;
        if (c.counted) {
          EXPECT_EQ(Log().destroyed, 0) << "failure " << n;
        }
        EXPECT_EQ(input->ROWSREMAINING(), 3) << "failure " << n;
        for (const Rows& band : PullEveryBand(input)) EXPECT_EQ(band, Corners()) << "failure " << n;
        delete input;
      } else {
        if (c.counted) {
          EXPECT_EQ(Log().destroyed, 1) << "failure " << n;
        }
        // A tile that cannot be locked for writing stays unwritten without a word from the store,
        // so only the shape is certain here.
        EXPECT_EQ(rotate->SIZE(), QVSIZE(7, 5)) << "failure " << n;
        PullEveryBand(rotate);
        delete rotate;
      }
      qvfree(probe);
      if (!probe) break;
    }
    EXPECT_GT(failures, 3);
  }
}

}  // namespace
