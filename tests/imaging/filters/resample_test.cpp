// The resampling operator: target sizes, the per-axis tables of the three methods (cubic entries
// against tests/tools/resample_cubic_reference.py), which sources are converted and into what, the
// side bounds that one block per array sets, refusals that leave the source to the caller, memory
// running out, and rewinding.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "../rowtable.h"
#include "leakcheck.h"
#include "platform/testing.h"
#include "qv/qvresample.h"

namespace {

using testing_rows::Log;
using testing_rows::PullBands;
using testing_rows::Row;
using testing_rows::Rows;
using testing_rows::RowTable;
using testing_rows::Source;

// Each test runs between a baseline taken in SetUp and a comparison made in TearDown, so an
// operator or source that a test forgets to delete fails that test. Log() is state shared with the
// row sources, which count their pulls, restores and destructions in it.
class Resampling : public ::testing::Test {
 protected:
  // The baseline is taken after HUINIT, so whatever the start-up allocates is part of it and does
  // not count as a leak.
  void SetUp() override {
    HUINIT();
    Log() = {};
    counts_.Take();
  }
  // The counts are compared before HUEXIT, while the library is in the same state as when the
  // baseline was taken. Faults are reset here too, so a test that stops early cannot leave them
  // armed for the next one.
  void TearDown() override {
    counts_.Verify();
    platform::testing::HeapResetFaults();
    HUEXIT();
  }
  limner::testing::LeakCheck counts_;  // heap, global blocks and handles
};

// A gray source of width × height, every sample its column plus its row.
RowTable* Gray(int32_t width, int32_t height) {
  // Samples are stored modulo 256, so column plus row holds literally only while the sum stays
  // below 256, as it does for the small sizes used here.
  Rows rows(size_t(height), Row(size_t(width), 0));
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) rows[size_t(y)][size_t(x)] = uint8_t(x + y);
  return Source(width, QVPIXTYP(2), HUGRAY, rows);
}

// The cast gives access to the operator's tables, inputs and band readers. A refusal stays null
// through it. On success the operator owns the source and deletes it with itself; on null the
// caller must still delete the source.
QVFRESAMPLE* Scale(QVF* source, double xscale, double yscale, int16_t method) {
  return static_cast<QVFRESAMPLE*>(NEWQVFSCALE(source, xscale, yscale, method));
}

TEST_F(Resampling, TargetSizesRoundAndNeverFallBelowOne) {
  struct Case {
    const char* why;
    int32_t width, height;
    double xscale, yscale;
    int32_t outWidth, outHeight;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The expected side is side × factor + 0.5, truncated and then raised to at least 1. For example
  // 2 × 2.5 + 0.5 = 5.5 gives 5, while 5 × 1e-9 + 0.5 truncates to 0 and is raised to 1.
  const Case cases[] = {
      {"factors 1 keep the size", 5, 4, 1, 1, 5, 4},
      {"0.5 of 5 is 3: 2.5 + 0.5 truncated", 5, 4, 0.5, 1, 3, 4},
      {"enlarging both axes", 2, 3, 2.5, 3, 5, 9},
      {"a third of 3 is 1.5 truncated", 5, 3, 1, 1.0 / 3.0, 5, 1},
      {"factor 0 gives 1", 5, 4, 0, 0, 1, 1},
      {"a negative factor gives 1", 5, 4, -3, 1, 1, 4},
      {"a tiny factor gives 1", 5, 4, 1e-9, 1e-300, 1, 1},
      {"no number gives 1", 5, 4, nan, nan, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    for (int16_t method = 1; method <= 3; ++method) {
      SCOPED_TRACE(method);
      // A new source is needed for every method, because deleting the operator also deletes the
      // source it was given.
      QVFRESAMPLE* scaled = Scale(Gray(c.width, c.height), c.xscale, c.yscale, method);
      ASSERT_NE(scaled, nullptr);
      EXPECT_EQ(scaled->SIZE(), QVSIZE(c.outWidth, c.outHeight));
      EXPECT_EQ(scaled->ROWSREMAINING(), c.outHeight);
      // Each axis is judged alone: 5 × 4 scaled to 3 × 4 has a horizontal table and no vertical
      // one.
      EXPECT_EQ(scaled->horizontalTable != nullptr, c.outWidth != c.width) << "a table only for a change";
      EXPECT_EQ(scaled->verticalTable != nullptr, c.outHeight != c.height);
      delete scaled;
    }
  }
}

TEST_F(Resampling, UnchangedSizesHandOnTheInputsOwnRows) {
  for (int16_t method = 1; method <= 3; ++method) {
    SCOPED_TRACE(method);
    RowTable* source = Gray(3, 2);
    QVFRESAMPLE* scaled = Scale(source, 1, 1, method);
    ASSERT_NE(scaled, nullptr);
    // The band reader is called directly below instead of through GETNEXTROW, so the test starts
    // the operator and sets its reading state itself.
    scaled->START(1);
    scaled->state = QVCONTEXT_READING;
    QVBUFFER* ours = scaled->bandReaders[0]->NEXTROW();
    ASSERT_NE(ours, nullptr);
    EXPECT_EQ(
        Row(static_cast<const uint8_t*>(ours->CONSTROW()), static_cast<const uint8_t*>(ours->CONSTROW()) + 3),
        (Row{0, 1, 2}));
    // This pulls the source's second row, so only the addresses can be compared. It works because
    // the source hands over every row in one reused buffer, and it must come after the check of
    // the first row's bytes.
    EXPECT_EQ(ours, source->bandReaders[0]->NEXTROW()) << "the input band's own buffer";
    delete scaled;
  }
}

TEST_F(Resampling, SourcesAreReadDirectlyOrConverted) {
  HUSPACE palette(HUSPACEREPCONSTRUCTOR1(HURGB, 4, 0, nullptr, "four"));
  struct Case {
    const char* why;
    int16_t type;
    const HUSPACE* space;
    int bands;  // band readers of the source
    int16_t method;
    int16_t outType;
    const HUSPACE* outSpace;
    int32_t readers;
    // True when the operator's input is the source itself, false when another object stands
    // between them to convert it or split it into bands.
    bool direct;
  };
  const Case cases[] = {
      {"bitonal, nearest: kept", 1, &HUBITONAL, 1, 1, 1, &HUBITONAL, 1, true},
      {"bitonal, linear: 8-bit gray", 1, &HUBITONAL, 1, 2, 2, &HUGRAY, 1, false},
      {"bitonal, cubic: 8-bit gray", 1, &HUBITONAL, 1, 3, 2, &HUGRAY, 1, false},
      {"palette, nearest: kept", 2, &palette, 1, 1, 2, &palette, 1, true},
      {"palette, linear: banded RGB", 2, &palette, 1, 2, 3, &HURGB, 3, false},
      {"palette, cubic: banded RGB", 2, &palette, 1, 3, 3, &HURGB, 3, false},
      {"gray, linear: kept", 2, &HUGRAY, 1, 2, 2, &HUGRAY, 1, true},
      {"gray, cubic: kept", 2, &HUGRAY, 1, 3, 2, &HUGRAY, 1, true},
      {"non-visual bytes, linear: kept", 2, &HUNONE, 1, 2, 2, &HUNONE, 1, true},
      {"RGB pixels, nearest: band by band", 3, &HURGB, 1, 1, 3, &HURGB, 3, false},
      {"RGBA pixels, linear: four bands", 4, &HURGB, 1, 2, 4, &HURGB, 4, false},
      {"banded RGB, cubic: band by band", 3, &HURGB, 3, 3, 3, &HURGB, 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // A banded source holds one byte per sample, so two columns take 2 bytes per band. Pixels of
    // three or four samples get 8 bytes, enough for two pixels of four bytes.
    int32_t rowBytes = c.bands > 1 ? 2 : (c.type >= 3 ? 8 : 2);
    std::vector<Rows> input(size_t(c.bands), Rows(2, Row(size_t(rowBytes), 1)));
    auto* source = new RowTable(2, QVPIXTYP(c.type), *c.space, input);
    // The 2 × 2 source becomes 4 × 1, so one axis is enlarged and the other reduced, and every
    // case exercises both kinds of table.
    QVFRESAMPLE* scaled = Scale(source, 2, 0.5, c.method);
    ASSERT_NE(scaled, nullptr);
    EXPECT_EQ(scaled->PIXTYP(), c.outType);
    EXPECT_TRUE(scaled->COLORSPACE()->EQUAL(c.outSpace->REP()));
    EXPECT_EQ(scaled->bandReaderCount, c.readers);
    EXPECT_EQ(scaled->input == source, c.direct);
    EXPECT_EQ(scaled->inputs[0], scaled->input);
    EXPECT_EQ(scaled->SIZE(), QVSIZE(4, 1));
    // One byte of the single row is pulled from every band. This shows only that each reader
    // delivers through its conversion; the sample values are not compared.
    std::vector<Rows> out = PullBands(scaled, 1, 1);
    for (int32_t b = 0; b < c.readers; ++b) EXPECT_FALSE(out[size_t(b)][0].empty()) << "band " << b;
    delete scaled;
    // The count is 1 for direct and converted inputs alike: deleting the operator reaches the
    // source through whatever stands between, and does so once.
    EXPECT_EQ(Log().destroyed, 1) << "the source goes with the operator";
    Log() = {};
  }
}

TEST_F(Resampling, TablesOfTheThreeMethods) {
  struct Case {
    const char* why;
    int16_t method;
    int32_t from, to;
    std::vector<int32_t> positions;  // nearest positions, linear positions or box sizes
    std::vector<int> weights;        // linear weights of the sample at p + 1
  };
  // Nearest positions equal i × from / to truncated: for 3 to 8, i = 3 gives 9 / 8 = 1. Linear
  // enlarging steps by (from - 1) / (to - 1): for 2 to 5, i = 1 lies at 0.25 and 0.25 × 255 =
  // 63.75 becomes 63. Box sizes are the gaps between truncated bounds: 0, 3, 6 and 10 give 3, 3
  // and 4.
  const Case cases[] = {
      {"nearest, 10 to 3", 1, 10, 3, {0, 3, 6}, {}},
      {"nearest, 3 to 8", 1, 3, 8, {0, 0, 0, 1, 1, 1, 2, 2}, {}},
      {"linear, 2 to 5: the ends fall on the ends", 2, 2, 5, {0, 0, 0, 0, 1}, {0, 63, 127, 191, 0}},
      {"linear, 10 to 3: boxes of 3, 3 and 4", 2, 10, 3, {3, 3, 4}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    QVRESAMPLETABLE* table = QVNEWRESAMPLETABLE(c.method, c.from, c.to, 0);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->EXTENT(), 0);
    for (size_t i = 0; i < c.positions.size(); ++i) {
      SCOPED_TRACE(i);
      if (c.method == 1) {
        EXPECT_EQ(static_cast<const int32_t*>(table->ENTRIES())[i], c.positions[i]);
        continue;
      }
      const QVLINEARENTRY& entry = static_cast<const QVLINEARENTRY*>(table->ENTRIES())[i];
      EXPECT_EQ(entry.position, c.positions[i]);
      if (!c.weights.empty()) {
        EXPECT_EQ(entry.weight, c.weights[i]);
        // The two weights always add up to 255, so 63 for the sample at p + 1 leaves 192 for the
        // one at p. At the last target the weight is 0, so no sample past the end contributes.
        EXPECT_EQ(entry.complement, 255 - c.weights[i]);
      }
    }
    delete table;
  }
  EXPECT_EQ(QVNEWRESAMPLETABLE(0, 10, 3, 0), nullptr);
  EXPECT_EQ(QVNEWRESAMPLETABLE(4, 10, 3, 0), nullptr);
}

TEST_F(Resampling, CubicEntriesClampTheirTapsAtTheEdges) {
  struct Entry {
    int32_t first;
    std::vector<int32_t> weights;
  };
  struct Case {
    const char* why;
    int32_t from, to;
    int16_t extent;
    std::vector<Entry> entries;  // from tests/tools/resample_cubic_reference.py
  };
  // The extent is the largest number of taps an entry may have, and entries near an edge can have
  // fewer. Zero weights at the start still count as taps: the last enlarging entry has four taps
  // from sample 0, not three from sample 1.
  const Case cases[] = {
      {"enlarging 4 to 8",
       4,
       8,
       4,
       {{0, {125, 43, 4}},
        {0, {78, 99, 4}},
        {0, {25, 132, 14, 1}},
        {0, {1, 113, 62, 5}},
        {0, {5, 59, 115, 1}},
        {0, {1, 12, 132, 27}},
        {0, {0, 4, 97, 81}},
        {0, {0, 4, 41, 126}}}},
      {"reducing 8 to 3",
       8,
       3,
       8,
       {{0, {127, 98, 57, 21, 1}},
        {0, {23, 60, 101, 128, 127, 98, 57, 21}},
        {0, {1, 4, 5, 2, 23, 60, 101, 128}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    auto* table = dynamic_cast<QVCUBICTABLE*>(QVNEWRESAMPLETABLE(3, c.from, c.to, 0));
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->stretch, c.to > c.from ? 1.1 : 1.0);
    EXPECT_EQ(table->EXTENT(), c.extent);
    EXPECT_DOUBLE_EQ(table->cumulative[249], 1.0);
    for (size_t i = 0; i < c.entries.size(); ++i) {
      SCOPED_TRACE(i);
      const QVCUBICENTRY& entry = table->entries[i];
      EXPECT_EQ(entry.first, c.entries[i].first);
      // This check must stop the test on a mismatch, since the next line reads as many weights as
      // taps says.
      ASSERT_EQ(entry.taps, int32_t(c.entries[i].weights.size()));
      EXPECT_EQ(std::vector<int32_t>(entry.weights, entry.weights + entry.taps), c.entries[i].weights);
      int32_t sum = 0;
      for (int32_t w : c.entries[i].weights) sum += w;
      EXPECT_EQ(entry.sum, sum);
      // Weights are not scaled to a fixed total, so each entry carries its own divisor and half of
      // it for rounding. Entry 0 of 4 to 8 has sum 172 and half 86: samples 0, 100, 200 give (43 ×
      // 100 + 4 × 200 + 86) / 172 = 30.
      EXPECT_EQ(entry.half, sum >> 1);
    }
    delete table;
  }
}

TEST_F(Resampling, LongTablesAndRowsAreMade) {
  struct Case {
    const char* why;
    int16_t method;
    int32_t width, height;
    int32_t outWidth, outHeight;
    bool made;
  };
  // Every array is one block of its own 64-bit size: no side is bounded by the 65,535-byte blocks
  // of old, only by what 32 bits and memory hold.
  const Case cases[] = {
      {"16,384 nearest positions", 1, 1, 1, 16384, 1, true},
      {"16,384 linear entries", 2, 1, 1, 1, 16384, true},
      {"4,096 cubic entries", 3, 1, 1, 4096, 1, true},
      {"16,384 cubic taps", 3, 1, 16384, 1, 1, true},
      {"nearest rows taken of 65,536 bytes", 1, 65536, 4, 65536, 2, true},
      {"nearest rows repeated are not held", 1, 100000, 1, 100000, 2, true},
      {"linear rows of 65,536 bytes", 2, 65536, 1, 65536, 2, true},
      {"linear column sums of 32,768", 2, 32768, 2, 32768, 1, true},
      {"cubic column sums of 16,384", 3, 16384, 1, 16384, 2, true},
      {"nearest widening from 10,000 to 20,000 columns", 1, 10000, 2, 20000, 2, true},
      {"linear widening from 10,000 to 20,000 columns", 2, 10000, 2, 20000, 3, true},
      {"cubic widening from 10,000 to 20,000 columns", 3, 10000, 2, 20000, 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // A constant source makes 7 the right answer for every method, so one expected value serves
    // copies, interpolations and averages.
    RowTable* source = Source(c.width, QVPIXTYP(2), HUGRAY, Rows(size_t(c.height), Row(size_t(c.width), 7)));
    QVFRESAMPLE* scaled =
        Scale(source, double(c.outWidth) / c.width, double(c.outHeight) / c.height, c.method);
    EXPECT_EQ(scaled != nullptr, c.made);
    if (scaled) {
      EXPECT_EQ(scaled->SIZE(), QVSIZE(c.outWidth, c.outHeight));
      auto* row = static_cast<const uint8_t*>(scaled->GETNEXTROW());
      ASSERT_NE(row, nullptr);
      // The last sample is the one that a size or position cut to 16 bits would be most likely to
      // get wrong.
      EXPECT_EQ(row[c.outWidth - 1], 7);
      delete scaled;
    } else {
      EXPECT_EQ(Log().destroyed, 0) << "a refused source stays the caller's";
      delete source;
    }
    Log() = {};
  }
  RowTable* source = Gray(4, 4);
  EXPECT_EQ(NEWQVFSCALE(source, 1e300, 1, 1), nullptr) << "a width beyond 32 bits";
  delete source;
}

TEST_F(Resampling, UnsupportedRequestsLeaveTheSourceToTheCaller) {
  struct Case {
    const char* why;
    int16_t type;
    const HUSPACE* space;
    int32_t height;
    int16_t method;
  };
  // These refusals are narrower than they look. One-bit samples in HUBITONAL are converted to
  // 8-bit gray for the linear method, but in HUGRAY they are refused; HUNONE works with one 8-bit
  // band but not with three.
  const Case cases[] = {
      {"method 0", 2, &HUGRAY, 2, 0},
      {"method 4", 2, &HUGRAY, 2, 4},
      {"a source without rows", 2, &HUGRAY, 0, 1},
      {"one-bit gray samples cannot be interpolated", 1, &HUGRAY, 2, 2},
      {"non-visual pixels of three bands", 3, &HUNONE, 2, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    RowTable* source = Source(4, QVPIXTYP(c.type), *c.space, Rows(size_t(c.height), Row(16, 1)));
    EXPECT_EQ(NEWQVFSCALE(source, 2, 2, c.method), nullptr);
    EXPECT_EQ(Log().destroyed, 0);
    delete source;
    Log() = {};
  }
  EXPECT_EQ(NEWQVFSCALE(nullptr, 2, 2, 1), nullptr);
}

TEST_F(Resampling, RefusedWhenMemoryRunsOutTheSourceStaysTheCallers) {
  platform::testing::ScriptedMessageBoxes boxes;  // every out-of-memory box answered Ignore
  for (int16_t method = 1; method <= 3; ++method) {
    SCOPED_TRACE(method);
    int refused = 0, made = 0;
    // Each turn lets one more allocation succeed before the failure, so the failure visits the
    // steps of construction one after another. The first operator that gets made ends the loop;
    // the limit of 1000 only prevents an endless one.
    for (long successes = 0; made == 0 && successes < 1000; ++successes) {
      Log() = {};
      // RGB pixels are split into bands, and 3 × 4 becomes 8 × 2, so the failures also strike
      // while the conversion and both tables are being set up.
      RowTable* source = Source(3, QVPIXTYP(3), HURGB, Rows(4, Row(12, 9)));
      platform::testing::HeapFailAfter(successes, 1);
      QVF* scaled = NEWQVFSCALE(source, 2.5, 0.5, method);
      // Faults are switched off before anything else runs, so pulling a row and deleting objects
      // below are not affected by them.
      platform::testing::HeapResetFaults();
      if (!scaled) {
        ++refused;
        EXPECT_EQ(Log().destroyed, 0) << successes;
        delete source;
        continue;
      }
      ++made;
      auto* row = static_cast<const uint8_t*>(scaled->GETNEXTROW());
      ASSERT_NE(row, nullptr);
      delete scaled;
      EXPECT_EQ(Log().destroyed, 1);
    }
    // A refusal proves that the fault was really hit, and a success proves that the loop did not
    // just run into its limit. Memory left over from a half-built operator would show in TearDown.
    EXPECT_GT(refused, 0);
    EXPECT_GT(made, 0);
  }
}

TEST_F(Resampling, RestoreGivesTheSameRowsAgain) {
  // The 9 × 7 source becomes 9 × 7, 23 × 3, 4 × 18, 3 × 2 and 27 × 21, which covers unchanged,
  // mixed, reduced and enlarged axes.
  const double scales[][2] = {{1, 1}, {2.5, 0.4}, {0.4, 2.5}, {0.3, 0.3}, {3, 3}};
  for (int16_t method = 1; method <= 3; ++method)
    for (const auto& scale : scales) {
      SCOPED_TRACE(testing::Message() << "method " << method << " scale " << scale[0] << " x " << scale[1]);
      std::vector<Rows> bands(3, Rows(7, Row(9)));
      // The pattern wraps modulo 256 but still differs between neighbouring columns, rows and
      // bands, so a second pass that starts one row late or swaps bands cannot match the first by
      // chance.
      for (size_t b = 0; b < 3; ++b)
        for (size_t y = 0; y < 7; ++y)
          for (size_t x = 0; x < 9; ++x) bands[b][y][x] = uint8_t(x * 29 + y * 17 + b * 71);
      QVFRESAMPLE* scaled = Scale(new RowTable(9, QVPIXTYP(3), HURGB, bands), scale[0], scale[1], method);
      ASSERT_NE(scaled, nullptr);
      const int32_t rows = scaled->SIZE().second;
      const size_t bytes = size_t(scaled->SIZE().first);
      std::vector<Rows> first = PullBands(scaled, rows, bytes);
      EXPECT_EQ(scaled->ROWSREMAINING(), 0);
      scaled->RESTORE();
      EXPECT_EQ(Log().restores, 1) << "the input is rewound with the operator";
      EXPECT_EQ(scaled->ROWSREMAINING(), rows);
      EXPECT_EQ(PullBands(scaled, rows, bytes), first);
      // Seven source rows in two passes make 14 pulls for each band, whatever the scale: enlarging
      // reuses rows it already has, and reducing still pulls the rows it does not need.
      for (int b = 0; b < 3; ++b) EXPECT_EQ(Log().pulls[b], 14) << "every source row once a pass";
      delete scaled;
      // The counts add up over sources, so without this reset the next scale would find two
      // restores and 28 pulls.
      Log() = {};
    }
}

}  // namespace
