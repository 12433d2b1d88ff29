// The resampling band readers: hand-derived rows of the nearest reader on 8-bit and packed 1-bit
// samples, linear interpolation and box averages (also past the 257 samples that 16-bit sums
// hold), cubic rows against tests/tools/resample_cubic_reference.py, the band-0 pulls of banded
// sources, released readers, and input rows too short to read.
#include <gtest/gtest.h>

#include <vector>

#include "../rowtable.h"
#include "leakcheck.h"
#include "platform/testing.h"
#include "qv/qvresample.h"

namespace {

using testing_rows::Log;
using testing_rows::PullBands;
using testing_rows::PullRows;
using testing_rows::Row;
using testing_rows::Rows;
using testing_rows::RowTable;
using testing_rows::Source;

class ResampleReaders : public ::testing::Test {
 protected:
  void SetUp() override {
    HUINIT();
    Log() = {};
    counts_.Take();
  }
  void TearDown() override {
    counts_.Verify();
    platform::testing::HeapResetFaults();
    HUEXIT();
  }
  limner::testing::LeakCheck counts_;  // heap, global blocks and handles
};

// Every row of a source scaled to the given size, first bytes bytes of each.
Rows ScaledRows(RowTable* source, int32_t width, int32_t height, int16_t method, size_t bytes) {
  const QVSIZE size = source->SIZE();
  QVF* scaled = NEWQVFSCALE(source, double(width) / size.first, double(height) / size.second, method);
  EXPECT_NE(scaled, nullptr);
  if (!scaled) {
    delete source;
    return {};
  }
  EXPECT_EQ(scaled->SIZE(), QVSIZE(width, height));
  Rows rows = PullRows(scaled, height, bytes);
  delete scaled;
  return rows;
}

Rows GrayScaled(const Rows& rows, int32_t width, int32_t height, int16_t method) {
  return ScaledRows(Source(int32_t(rows[0].size()), QVPIXTYP(2), HUGRAY, rows), width, height, method,
                    size_t(width));
}

// Ten one-bit rows of 16 pixels: row y has bit y set (bits numbered from the left).
Rows TenBitRows() {
  Rows rows;
  for (int y = 0; y < 10; ++y)
    rows.push_back({uint8_t(y < 8 ? 0x80 >> y : 0), uint8_t(y >= 8 ? 0x80 >> (y - 8) : 0)});
  return rows;
}

TEST_F(ResampleReaders, NearestReducesHeightsByTakingOrOringBandsOfRows) {
  // 1 bit: rows 0-2, 3-5 and 6-9 ORed.
  Rows bits = ScaledRows(Source(16, QVPIXTYP(1), HUBITONAL, TenBitRows()), 16, 3, 1, 2);
  EXPECT_EQ(bits, (Rows{{0xE0, 0x00}, {0x1C, 0x00}, {0x03, 0xC0}}));
  EXPECT_EQ(Log().pulls[0], 10);

  // 8 bits: rows 0, 3 and 6, though the source hands every row over in one reused buffer; the
  // other rows are pulled and dropped.
  Log() = {};
  Rows bytes;
  for (int y = 0; y < 10; ++y) bytes.push_back({uint8_t(y), uint8_t(10 * y)});
  EXPECT_EQ(GrayScaled(bytes, 2, 3, 1), (Rows{{0, 0}, {3, 30}, {6, 60}}));
  EXPECT_EQ(Log().pulls[0], 10);
}

TEST_F(ResampleReaders, NearestResamplesRows) {
  struct Case {
    const char* why;
    int16_t type;
    int32_t width, outWidth;
    Row in, out;
  };
  const Case cases[] = {
      {"8 bits, 10 to 3: sources 0, 3 and 6",
       2,
       10,
       3,
       {10, 11, 12, 13, 14, 15, 16, 17, 18, 19},
       {10, 13, 16}},
      {"8 bits, 3 to 7", 2, 3, 7, {1, 2, 3}, {1, 1, 1, 2, 2, 3, 3}},
      {"1 bit, 3 to 8: each bit repeated", 1, 3, 8, {0xA0}, {0xE3}},
      {"1 bit, 4 to 12 across a byte", 1, 4, 12, {0x50}, {0x1C, 0x70}},
      {"1 bit, 20 to 2: every bit of a run of 10 counts", 1, 20, 2, {0x00, 0xC0, 0x00}, {0x80}},
      {"1 bit, 20 to 2: bit 7 and bit 10 open their runs", 1, 20, 2, {0x01, 0x20, 0x00}, {0xC0}},
      {"1 bit, 16 to 4: runs of 4", 1, 16, 4, {0x10, 0x08}, {0x90}},
      {"1 bit, 16 to 4: the last run reaches the row's end", 1, 16, 4, {0x00, 0x02}, {0x10}},
      {"1 bit, 64 to 2: a run of 32 across four bytes", 1, 64, 2, {0, 0, 0, 0x01, 0, 0, 0, 0}, {0x80}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const HUSPACE& space = c.type == 1 ? HUBITONAL : HUGRAY;
    Rows out =
        ScaledRows(Source(c.width, QVPIXTYP(c.type), space, {c.in, c.in}), c.outWidth, 2, 1, c.out.size());
    EXPECT_EQ(out, (Rows{c.out, c.out}));
  }
}

// A one-bit source whose rows start three bits into their buffer, as a row buffer may say with its
// bit offset.
class OffsetBits : public QVREADCONTEXT {
 public:
  class Reader : public QVBANDREADER {
   public:
    explicit Reader(QVF* owner) : QVBANDREADER(owner, 0), row(4, 1, bytes) { row.bitOffset = 3; }
    QVBUFFER* NEXTROW() override { return &row; }
    int32_t ROWSREMAINING() override { return 1; }
    int16_t STATE() override { return 2; }
    uint8_t bytes[4] = {0x14, 0x00, 0x00, 0x00};  // 0001 0100: after three bits 1010 0000
    QVMEMBUFFER row;
  };
  explicit OffsetBits(int32_t width) : QVREADCONTEXT(0) {
    INIT(QVSIZE(1, width), QVPIXTYP(1), HUBITONAL, 0);
    SETBANDREADER(0, new Reader(this));
  }
};

TEST_F(ResampleReaders, OnlyTheOneBitWidthReductionHonoursABitOffset) {
  // Reducing 16 to 4 reads from the row's first bit: runs 1010, 0000, 0000 and bit 12 (from the
  // first whole byte the runs would be 0001, 0100, ...).
  QVF* reduced = NEWQVFSCALE(new OffsetBits(16), 0.25, 1, 1);
  ASSERT_NE(reduced, nullptr);
  EXPECT_EQ(static_cast<const uint8_t*>(reduced->GETNEXTROW())[0], 0x80);
  delete reduced;
  // Enlarging reads the first whole byte: 0001 doubled.
  QVF* enlarged = NEWQVFSCALE(new OffsetBits(4), 2, 1, 1);
  ASSERT_NE(enlarged, nullptr);
  EXPECT_EQ(static_cast<const uint8_t*>(enlarged->GETNEXTROW())[0], 0x03);
  delete enlarged;
}

TEST_F(ResampleReaders, LinearInterpolatesAndAveragesBoxes) {
  struct Case {
    const char* why;
    Rows in;
    int32_t width, height;
    Rows out;
  };
  const Case cases[] = {
      {"2 to 5: 0, t(255, 63), t(255, 127), t(255, 191), 255", {{0, 255}}, 5, 1, {{0, 63, 127, 191, 255}}},
      {"3 to 5 through the products: t(100, 128) + t(200, 127) = 50 + 100",
       {{100, 200, 50}},
       5,
       1,
       {{100, 150, 200, 125, 50}}},
      {"one sample widened", {{77}}, 3, 1, {{77, 77, 77}}},
      {"a box of 10, 11 and 13 is 11 (34 / 3 truncated)", {{10, 11, 13, 0, 1, 2}}, 2, 1, {{11, 1}}},
      {"rows: 2 to 5", {{0, 40}, {255, 80}}, 2, 5, {{0, 40}, {63, 50}, {127, 60}, {191, 70}, {255, 80}}},
      {"rows: boxes of 1 and 2", {{9, 1}, {10, 2}, {13, 4}}, 2, 2, {{9, 1}, {11, 3}}},
      {"both axes", {{0, 255}, {255, 0}}, 3, 3, {{0, 127, 255}, {127, 128, 128}, {255, 128, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(GrayScaled(c.in, c.width, c.height, 2), c.out);
  }
}

TEST_F(ResampleReaders, LinearEnlargingOneRowPullsItOnce) {
  Rows rows = GrayScaled({{5, 6, 7}}, 3, 4, 2);
  EXPECT_EQ(rows, Rows(4, Row{5, 6, 7}));
  EXPECT_EQ(Log().pulls[0], 1);
}

TEST_F(ResampleReaders, BoxesOfMoreThan257SamplesStillAverage) {
  // 300 × 255 does not fit 16 bits: a 16-bit sum would answer (76500 - 65536) / 300 = 36.
  EXPECT_EQ(GrayScaled({Row(300, 255)}, 1, 1, 2), (Rows{{255}}));
  EXPECT_EQ(GrayScaled(Rows(300, Row{255, 3}), 2, 1, 2), (Rows{{255, 3}}));
  // A box of 40,000 rows: its count is past 16 bits too.
  EXPECT_EQ(GrayScaled(Rows(40000, Row{255, 3}), 2, 1, 2), (Rows{{255, 3}}));
}

TEST_F(ResampleReaders, RowCountsPast16Bits) {
  // 40,000 rows, only the width scaled: every row is made and the last one is the source's last.
  Rows rows;
  for (int32_t y = 0; y < 40000; ++y) rows.push_back({uint8_t(y), uint8_t(y >> 8)});
  for (int16_t method = 1; method <= 3; ++method) {
    SCOPED_TRACE(method);
    QVF* scaled = NEWQVFSCALE(Source(2, QVPIXTYP(2), HUGRAY, rows), 0.5, 1, method);
    ASSERT_NE(scaled, nullptr);
    EXPECT_EQ(scaled->ROWSREMAINING(), 40000);
    Rows out = PullRows(scaled, 40000, 1);
    EXPECT_EQ(scaled->ROWSREMAINING(), 0);
    // Row 32,768 is {0, 128} and row 39,999 {63, 156}: the first sample, the truncated average, or
    // the rounded average (the cubic weights of a reduction to one sample sum to 0).
    const uint8_t middle[] = {0, 64, 64}, last[] = {63, 109, 110};
    EXPECT_EQ(out[32768], Row{middle[method - 1]});
    EXPECT_EQ(out[39999], Row{last[method - 1]});
    delete scaled;
  }
}

TEST_F(ResampleReaders, CubicRows) {
  struct Case {
    const char* why;
    Rows in;
    int32_t width, height;
    Rows out;
  };
  const Case cases[] = {
      // Rows from tests/tools/resample_cubic_reference.py.
      {"4 to 8", {{0, 100, 200, 255}}, 8, 1, {{30, 59, 95, 138, 162, 200, 222, 238}}},
      {"8 to 3", {{10, 200, 30, 40, 250, 60, 70, 0}}, 3, 1, {{78, 101, 54}}},
      {"4 to 8 down a column",
       {{0}, {100}, {200}, {255}},
       1,
       8,
       {{30}, {59}, {95}, {138}, {162}, {200}, {222}, {238}}},
      {"one sample widened: its weights sum to 0", {{77}}, 3, 1, {{77, 77, 77}}},
      {"one row heightened: taken unchanged", {{1, 2}}, 2, 3, {{1, 2}, {1, 2}, {1, 2}}},
      {"reduced to one sample: the weights sum to 0, the average", {{10, 20, 31}}, 1, 1, {{20}}},
      {"reduced to one row: the average", {{10}, {20}, {31}, {40}}, 1, 1, {{25}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(GrayScaled(c.in, c.width, c.height, 3), c.out);
  }
}

TEST_F(ResampleReaders, CubicKeepsAConstantConstant) {
  const int32_t sizes[][2] = {{5, 5}, {13, 2}, {2, 13}, {31, 17}, {1, 1}};
  for (uint8_t value : {uint8_t(0), uint8_t(1), uint8_t(128), uint8_t(254), uint8_t(255)})
    for (const auto& size : sizes) {
      SCOPED_TRACE(testing::Message() << int(value) << " to " << size[0] << " x " << size[1]);
      EXPECT_EQ(GrayScaled(Rows(7, Row(11, value)), size[0], size[1], 3),
                Rows(size_t(size[1]), Row(size_t(size[0]), value)));
    }
}

TEST_F(ResampleReaders, BandZeroPullsTheRowsOfEveryBand) {
  // Each band is resampled apart; band 0 pulls for all, so every band's reader is pulled once per
  // source row, band 0 of a row first.
  for (int16_t method = 1; method <= 3; ++method) {
    SCOPED_TRACE(method);
    std::vector<Rows> bands;
    for (uint8_t b = 0; b < 3; ++b) bands.push_back(Rows(6, Row(4, uint8_t(40 * b + 10))));
    QVF* scaled = NEWQVFSCALE(new RowTable(4, QVPIXTYP(3), HURGB, bands), 0.5, 0.5, method);
    ASSERT_NE(scaled, nullptr);
    std::vector<Rows> out = PullBands(scaled->CASTTOREADCONTEXT(), 3, 2);
    for (uint8_t b = 0; b < 3; ++b) {
      SCOPED_TRACE(int(b));
      EXPECT_EQ(out[b], Rows(3, Row(2, uint8_t(40 * b + 10))));
      EXPECT_EQ(Log().pulls[b], 6);
    }
    delete scaled;
    Log() = {};
  }
}

TEST_F(ResampleReaders, ReleasedReadersMakeNoRows) {
  for (int16_t method = 1; method <= 3; ++method) {
    SCOPED_TRACE(method);
    QVF* scaled = NEWQVFSCALE(Source(4, QVPIXTYP(2), HUGRAY, Rows(4, Row(4, 1))), 0.5, 2, method);
    ASSERT_NE(scaled, nullptr);
    QVBANDREADER* reader = scaled->CASTTOREADCONTEXT()->bandReaders[0];
    EXPECT_EQ(reader->STATE(), 2);
    reader->RELEASE();
    EXPECT_EQ(reader->STATE(), 5);
    EXPECT_EQ(scaled->GETNEXTROW(), nullptr);
    EXPECT_EQ(reader->ROWSREMAINING(), 8);
    delete scaled;  // a released reader is not released again
  }
}

TEST_F(ResampleReaders, ShortInputRowsAreNotRead) {
  // Every road that reads an input row: rows of 2 bytes where 9 are needed answer no row.
  const double scales[][2] = {{2, 1}, {0.5, 1}, {1, 2}, {1, 0.5}, {2, 2}};
  for (int16_t method = 1; method <= 3; ++method)
    for (const auto& scale : scales) {
      SCOPED_TRACE(testing::Message() << "method " << method << " scale " << scale[0] << " x " << scale[1]);
      // Repeated rows the nearest reader hands on unread, as the input gave them.
      if (method == 1 && scale[0] == 1 && scale[1] == 2) continue;
      auto* source = new RowTable(9, QVPIXTYP(2), HUGRAY, {Rows(4, Row(2, 1))}, 2);
      QVF* scaled = NEWQVFSCALE(source, scale[0], scale[1], method);
      ASSERT_NE(scaled, nullptr);
      const int32_t rows = scaled->SIZE().second;
      for (int32_t y = 0; y < rows; ++y) EXPECT_EQ(scaled->GETNEXTROW(), nullptr) << y;
      EXPECT_EQ(scaled->ROWSREMAINING(), 0) << "the rows still count down";
      delete scaled;
    }
  // One-bit rows of 1 byte where 2 are needed.
  for (double xscale : {2.0, 0.5, 1.0}) {
    SCOPED_TRACE(xscale);
    auto* source = new RowTable(16, QVPIXTYP(1), HUBITONAL, {Rows(4, Row(1, 0xFF))}, 1);
    QVF* scaled = NEWQVFSCALE(source, xscale, 0.5, 1);
    ASSERT_NE(scaled, nullptr);
    EXPECT_EQ(scaled->GETNEXTROW(), nullptr);
    delete scaled;
  }
}

}  // namespace
