// Band extraction: each band of three- and four-band sources (interleaved or banded), the first
// three bands as RGB, the source itself for one band, the combinations refused, rewinding and the
// ownership of the source.
#include <gtest/gtest.h>

#include <vector>

#include "../rowtable.h"
#include "leakcheck.h"
#include "platform/testing.h"
#include "qv/qvbandextract.h"
#include "qv/qvconvert.h"

namespace {

using testing_rows::Log;
using testing_rows::PullRows;
using testing_rows::Row;
using testing_rows::Rows;
using testing_rows::RowTable;
using testing_rows::Source;

// Three pixels; byte 3 of the 3-band pixels is filler.
const Row kPixels = {10, 20, 30, 40, 11, 21, 31, 41, 12, 22, 32, 42};
// Consecutive values, so the byte of band b in pixel x is 4 * x + b + 1: band 2 reads 3, 7, 11.
const Row kSecond = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

class BandExtraction : public ::testing::Test {
 protected:
  void SetUp() override {
    // The library starts before the counts are taken, so what it allocates for itself at start-up
    // is not charged to the test.
    HUINIT();
    Log() = {};
    counts_.Take();
  }
  void TearDown() override {
    // The counts are compared while the library is still up, so a test must have deleted its
    // sources and operators by the end of its body.
    counts_.Verify();
    platform::testing::HeapResetFaults();
    HUEXIT();
  }
  limner::testing::LeakCheck counts_;  // heap, global blocks and handles
};

TEST_F(BandExtraction, OneBandOfEveryPixelAsGray) {
  struct Case {
    const char* why;
    bool banded;
    int16_t type;
    int32_t band;
    Row first, second;
  };
  const Case cases[] = {
      {"red", false, 4, 0, {10, 11, 12}, {1, 5, 9}},
      {"green", false, 3, 1, {20, 21, 22}, {2, 6, 10}},
      {"blue", false, 3, 2, {30, 31, 32}, {3, 7, 11}},
      {"alpha", false, 4, 3, {40, 41, 42}, {4, 8, 12}},
      {"alpha of a banded source", true, 4, 3, {40, 41, 42}, {4, 8, 12}},
      {"green of a banded source", true, 3, 1, {20, 21, 22}, {2, 6, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    RowTable* source = nullptr;
    if (c.banded) {
      std::vector<Rows> bands;
      // A banded source takes one table of rows per band, gathered here by stepping four bytes
      // through the interleaved rows: band 3 becomes {40, 41, 42} and {4, 8, 12}. With type 3 the
      // loop stops at three bands, which drops the filler byte.
      for (int b = 0; b < (c.type == 4 ? 4 : 3); ++b)
        bands.push_back({{kPixels[size_t(b)], kPixels[size_t(4 + b)], kPixels[size_t(8 + b)]},
                         {kSecond[size_t(b)], kSecond[size_t(4 + b)], kSecond[size_t(8 + b)]}});
      source = new RowTable(3, QVPIXTYP(c.type), HURGB, bands);
    } else {
      source = Source(3, QVPIXTYP(c.type), HURGB, {kPixels, kSecond});
    }
    QVF* band = NEWQVFBANDEXTRACT(source, c.band, 1);
    ASSERT_NE(band, nullptr);
    auto* extract = dynamic_cast<QVFBANDEXTRACT*>(band);
    ASSERT_NE(extract, nullptr);
    // This is the number of bands in the source's pixels; the result itself is a single 8-bit gray
    // band.
    EXPECT_EQ(extract->bands, c.type == 4 ? 4 : 3);
    EXPECT_EQ(band->PIXTYP(), 2);
    EXPECT_TRUE(band->COLORSPACE()->EQUAL(HUGRAY.REP()));
    EXPECT_EQ(band->SIZE(), QVSIZE(3, 2));
    // Three one-byte pixels are padded to a multiple of four bytes; the pulls below compare only
    // the three that carry pixels.
    EXPECT_EQ(band->BYTESPERROW(), 4);
    EXPECT_EQ(PullRows(band, 2, 3), (Rows{c.first, c.second}));
    band->RESTORE();
    EXPECT_EQ(PullRows(band, 1, 3), Rows{c.first}) << "rewound";
    // Cleared so that the count below covers this deletion alone and the next case starts from
    // zero.
    Log() = {};
    delete band;
    EXPECT_EQ(Log().destroyed, 1);
  }
}

TEST_F(BandExtraction, FirstThreeBandsAsRgb) {
  QVF* rgb = NEWQVFBANDEXTRACT(Source(3, QVPIXTYP(4), HURGB, {kPixels}), 0, 3);
  ASSERT_NE(rgb, nullptr);
  EXPECT_NE(dynamic_cast<QVIMAGECOLORCONVERT*>(rgb), nullptr);
  EXPECT_EQ(rgb->PIXTYP(), 3);
  EXPECT_TRUE(rgb->COLORSPACE()->EQUAL(HURGB.REP()));
  Row row = PullRows(rgb, 1, 12)[0];
  // Only the first three bytes of each four-byte pixel are compared, for pixel 1 bytes 4 to 6 (11,
  // 21, 31); nothing is required of the fourth.
  for (int x = 0; x < 3; ++x)
    EXPECT_EQ(Row(row.begin() + 4 * x, row.begin() + 4 * x + 3),
              Row(kPixels.begin() + 4 * x, kPixels.begin() + 4 * x + 3));
  delete rgb;

  // A gray source has its gray in all three.
  QVF* gray = NEWQVFBANDEXTRACT(Source(2, QVPIXTYP(2), HUGRAY, {{7, 200}}), 0, 3);
  ASSERT_NE(gray, nullptr);
  Row g = PullRows(gray, 1, 8)[0];
  EXPECT_EQ((Row{g[0], g[1], g[2], g[4], g[5], g[6]}), (Row{7, 7, 7, 200, 200, 200}));
  delete gray;
  // One source for each of the two operators deleted above, so each operator owned its input.
  EXPECT_EQ(Log().destroyed, 2);
}

TEST_F(BandExtraction, OneBandSourceIsAnsweredItself) {
  auto* gray = Source(3, QVPIXTYP(2), HUGRAY, {{1, 2, 3}});
  // The same pointer comes back with no operator around it, so there is one object to delete, not
  // two.
  EXPECT_EQ(NEWQVFBANDEXTRACT(gray, 0, 1), gray);
  auto* bits = Source(9, QVPIXTYP(1), HUBITONAL, {{0xFF, 0x80}});
  EXPECT_EQ(NEWQVFBANDEXTRACT(bits, 0, 1), bits);
  delete gray;
  delete bits;
}

TEST_F(BandExtraction, OtherCombinationsAreRefusedAndTheSourceKept) {
  struct Case {
    const char* why;
    int16_t type;
    const HUSPACE* space;
    int32_t band, count;
  };
  const Case cases[] = {
      {"two bands", 4, &HURGB, 0, 2},
      {"three bands from band 1", 4, &HURGB, 1, 3},
      {"no count", 4, &HURGB, 0, 0},
      // Bands the pixels do not have would be read outside them or from the filler.
      {"band 4 of four", 4, &HURGB, 4, 1},
      {"band 3 of three", 3, &HURGB, 3, 1},
      {"a negative band", 4, &HURGB, -1, 1},
      {"a type without bands", 0, &HUNONE, 0, 1},
      {"no RGB of a non-visual gray image", 2, &HUNONE, 0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    auto* source = new RowTable(3, QVPIXTYP(c.type), *c.space, {{kPixels}}, 12);
    EXPECT_EQ(NEWQVFBANDEXTRACT(source, c.band, c.count), nullptr);
    EXPECT_EQ(Log().destroyed, 0);
    // Reading the first row after the refusal shows that the source was neither consumed nor
    // destroyed; it still belongs to the caller, who deletes it.
    EXPECT_EQ(PullRows(source, 1, 4), Rows{Row(kPixels.begin(), kPixels.begin() + 4)});
    delete source;
    Log() = {};
  }
  EXPECT_EQ(NEWQVFBANDEXTRACT(nullptr, 0, 1), nullptr);
}

TEST_F(BandExtraction, ShortRowsGiveNoRow) {
  // Three four-byte pixels take 12 bytes but the source is given 8, so band 3 of the last pixel
  // would lie at byte 2 * 4 + 3 = 11. The operator is still built, and the shortage shows only
  // when a row is asked for.
  QVF* band = NEWQVFBANDEXTRACT(new RowTable(3, QVPIXTYP(4), HURGB, {{kPixels}}, 8), 3, 1);
  ASSERT_NE(band, nullptr);
  EXPECT_EQ(band->GETNEXTROW(), nullptr) << "nothing read past the source's buffer";
  delete band;
}

}  // namespace
