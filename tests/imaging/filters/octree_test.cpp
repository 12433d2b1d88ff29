// The adaptive palette: palettes built by the octree (one entry per 7-bit colour, rounded averages,
// tree order, which branch a reduction merges, one colour, a leaf past 2^24 white pixels), what
// NEWQVFADAPTIVEDIFFUSE builds for each kind of source (a mapped target, a palette source, a source
// that reads a store, one that must be copied, an empty one), the rows it maps, and sources that
// stay the caller's, or are gone once copied, when memory runs out.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "../rowtable.h"
#include "leakcheck.h"
#include "platform/testing.h"
#include "qv/qvfilter.h"
#include "qv/qvimgstore.h"
#include "qv/qvlibrary.h"
#include "qv/qvoctree.h"
#include "qv/qvpalettemap.h"

namespace {

using testing_rows::Log;
using testing_rows::PullRows;
using testing_rows::Row;
using testing_rows::Rows;
using testing_rows::RowTable;
using testing_rows::Source;

using Colour = std::array<uint8_t, 3>;

Row Pixels(const std::vector<Colour>& colours) {
  Row out;
  for (const Colour& c : colours) out.insert(out.end(), {c[0], c[1], c[2], 0});
  return out;
}

RowTable* Rgb(const std::vector<Colour>& colours) {
  return Source(int32_t(colours.size()), QVPIXTYP(3), HURGB, {Pixels(colours)});
}

// The palette's used entries as colours; every entry must be opaque.
std::vector<Colour> Entries(const HUSPACE& palette) {
  std::vector<Colour> out;
  if (!palette->ISMAPPED()) return out;
  for (int32_t e = 0; e < palette->ENTRYCOUNT(); ++e) {
    uint32_t v = palette->ENTRY(palette->FIRSTINDEX() + e);
    EXPECT_EQ(v >> 24, 0xFFu);
    out.push_back({uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16)});
  }
  return out;
}

// The palette that a first pass over source builds.
std::vector<Colour> FirstPassPalette(QVREADCONTEXT* source, int32_t colours) {
  HUSPACE palette = HUNONE;
  auto* pass = new QVADAPTIVEDIFFUSE1STPASS(source, colours, &palette);
  pass->RUN();
  delete pass;
  return Entries(palette);
}

class Octree : public ::testing::Test {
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

  // A read context over a store holding the rows (an owned copy), which reads the store directly.
  static QVREADCONTEXT* StoreReading(RowTable* rows) {
    auto* store = new QVCONTEXTSTORE(rows);
    QVPIXARRAYREADCXT* context =
        store->NEWREADCONTEXT(store->bounds, *store->pixTyp, *store->colorSpace, 1, 1, 1, -1);
    context->ADOPTSTORE();
    return context;
  }

  platform::testing::TaskScope task_;
  limner::testing::LeakCheck counts_;  // heap, global blocks and handles
};

const Colour A = {0, 0, 0}, B = {0, 0, 2}, D = {128, 0, 0}, E = {192, 0, 0}, F = {0, 128, 0};

TEST_F(Octree, PalettesOfTheOctree) {
  struct Case {
    const char* why;
    std::vector<Colour> pixels;  // one row, in this order
    int32_t colours;
    std::vector<Colour> palette;
  };
  const Case cases[] = {
      // 10 and 11, 30 and 31 share their top 7 bits: one entry, averages rounded half up.
      {"one entry per distinct 7-bit colour",
       {{200, 100, 50}, {10, 20, 30}, {0, 255, 0}, {11, 20, 31}},
       4,
       {{11, 20, 31}, {200, 100, 50}, {0, 255, 0}}},
      {"tree order: child 0 (all bands below the mask) before child 7",
       {{255, 255, 255}, {0, 0, 0}, {255, 0, 0}},
       8,
       {{0, 0, 0}, {255, 0, 0}, {255, 255, 255}}},
      {"one colour: the average of the image",
       {{0, 0, 0}, {255, 255, 255}, {10, 20, 30}, {100, 50, 0}},
       1,
       {{91, 81, 71}}},
      // The fifth leaf merges the deepest branch, A and three Bs at depth 6, although the branch of
      // D and E (depth 1) has fewer pixels.
      {"deepest first", {A, B, B, B, D, E, F}, 4, {{0, 0, 2}, D, E, F}},
      {"as many leaves as colours: nothing merged", {A, B, B, B, D, E, F}, 5, {A, B, D, E, F}},
      {"on equal depth and pixels the first branch visited",
       {A, B, D, {128, 0, 2}, F},
       4,
       {{0, 0, 1}, D, {128, 0, 2}, F}},
      // Two branches at depth 6 under the root's child 0 and child 1: the one with fewer pixels goes.
      {"equal depth, fewer pixels", {A, A, A, B, D, {128, 0, 2}, F}, 4, {A, B, {128, 0, 1}, F}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(FirstPassPalette(Rgb(c.pixels), c.colours), c.palette);
  }
}

TEST_F(Octree, FirstPassHandsOnItsSourceRows) {
  const Rows rows = {Pixels({{1, 2, 3}, {4, 5, 6}}), Pixels({{7, 8, 9}, {10, 11, 12}})};
  HUSPACE palette = HUNONE;
  auto* pass = new QVADAPTIVEDIFFUSE1STPASS(Source(2, QVPIXTYP(3), HURGB, rows), 16, &palette);
  EXPECT_EQ(pass->PIXTYP().code, 3);
  EXPECT_TRUE(pass->COLORSPACE()->EQUAL(HURGB.REP()));
  EXPECT_EQ(PullRows(pass, 2, 8), rows);
  EXPECT_FALSE(palette->ISMAPPED()) << "the palette comes when the pass goes";
  delete pass;
  EXPECT_EQ(Entries(palette).size(), 4u);
  EXPECT_EQ(Log().destroyed, 1);
}

TEST_F(Octree, LeafSumsHoldMoreThanTwoToTheTwentyFourWhitePixels) {
  // 4200 × 4011 pixels of 255: the band sums pass 2^32.
  const QVPIXEL white = {3, {255, 255, 255, 0}};
  QVF* source = NEWQVFCONST(QVSIZE(4200, 4011), QVPIXTYP(3), HURGB, white);
  EXPECT_EQ(FirstPassPalette(source->CASTTOREADCONTEXT(), 256), (std::vector<Colour>{{255, 255, 255}}));
}

TEST_F(Octree, AdaptivePaletteOfACopiedSource) {
  // Even bands, so every 7-bit colour's average is exact and no error is diffused.
  const std::vector<Colour> row = {{10, 20, 30}, {200, 100, 50}, {0, 254, 0}, {10, 20, 30}};
  QVF* result = NEWQVFADAPTIVEDIFFUSE(Source(4, QVPIXTYP(3), HURGB, Rows(3, Pixels(row))), 8, HUNONE);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(Log().destroyed, 1) << "copied into a store while the factory ran";
  EXPECT_EQ(Log().pulls[0], 3) << "each row read once";
  auto* copy = dynamic_cast<QVPIXARRAYREADCXT*>(result->CASTTOREADCONTEXT()->inputs[0]);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->ownsStore, 1);

  EXPECT_NE(dynamic_cast<QVADAPTIVEDIFFUSE2NDPASS*>(result), nullptr);
  EXPECT_EQ(result->PIXTYP().code, 2);
  EXPECT_EQ(Entries(result->COLORSPACE()), (std::vector<Colour>{{10, 20, 30}, {200, 100, 50}, {0, 254, 0}}));
  EXPECT_EQ(PullRows(result, 3, 4), Rows(3, (Row{0, 1, 2, 0})));
  delete result;
}

TEST_F(Octree, AdaptivePaletteOfASourceReadingAStore) {
  const std::vector<Colour> row = {{10, 20, 30}, {200, 100, 50}, {0, 254, 0}};
  QVREADCONTEXT* reading = StoreReading(Source(3, QVPIXTYP(3), HURGB, Rows(2, Pixels(row))));
  ASSERT_TRUE(reading->READSSTORE());
  QVF* result = NEWQVFADAPTIVEDIFFUSE(reading, 8, HUNONE);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->CASTTOREADCONTEXT()->inputs[0], reading) << "read twice, not copied";
  EXPECT_EQ(Entries(result->COLORSPACE()), (std::vector<Colour>{{10, 20, 30}, {200, 100, 50}, {0, 254, 0}}));
  EXPECT_EQ(PullRows(result, 2, 3), Rows(2, (Row{0, 1, 2})));
  delete result;

  // A gray store: both reads are brought to RGB.
  reading = StoreReading(Source(3, QVPIXTYP(2), HUGRAY, Rows(2, {0, 100, 254})));
  result = NEWQVFADAPTIVEDIFFUSE(reading, 8, HUNONE);
  ASSERT_NE(result, nullptr);
  QVREADCONTEXT* converted = result->CASTTOREADCONTEXT()->inputs[0];
  EXPECT_EQ(converted->inputs[0], reading);
  EXPECT_EQ(Entries(result->COLORSPACE()),
            (std::vector<Colour>{{0, 0, 0}, {100, 100, 100}, {254, 254, 254}}));
  EXPECT_EQ(PullRows(result, 1, 3)[0], (Row{0, 1, 2}));
  delete result;
}

TEST_F(Octree, WhatTheFactoryAnswersForOtherSources) {
  const HURGB8 three[3] = {HURGB8(0xFF000000), HURGB8(0xFFFFFFFF), HURGB8(0xFF0000FF)};
  const HUSPACE palette(HUSPACEREPCONSTRUCTOR1(HURGB, 3, 4, three, "black, white, red"));

  // A mapped target skips the first pass: gray reaches it as RGB, each row pulled once.
  QVF* result = NEWQVFADAPTIVEDIFFUSE(Source(3, QVPIXTYP(2), HUGRAY, Rows(2, {255, 0, 255})), 0, palette);
  ASSERT_NE(result, nullptr);
  EXPECT_TRUE(result->COLORSPACE()->EQUAL(palette.REP()));
  EXPECT_EQ(PullRows(result, 2, 3), Rows(2, (Row{5, 4, 5})));
  EXPECT_EQ(Log().pulls[0], 2);
  delete result;

  // A palette source with a target that is not mapped comes back as its read context.
  RowTable* indexes = Source(3, QVPIXTYP(2), palette, {{4, 5, 6}});
  EXPECT_EQ(NEWQVFADAPTIVEDIFFUSE(indexes, 16, HURGB), indexes);
  delete indexes;

  // A bitonal source gets a palette of its two colours.
  result = NEWQVFADAPTIVEDIFFUSE(Source(4, QVPIXTYP(1), HUBITONAL, {{0x50}}), 16, HUNONE);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(Entries(result->COLORSPACE()), (std::vector<Colour>{{0, 0, 0}, {255, 255, 255}}));
  EXPECT_EQ(PullRows(result, 1, 4)[0], (Row{0, 1, 0, 1}));
  delete result;

  // No pixels: an empty palette.
  result = NEWQVFADAPTIVEDIFFUSE(Source(5, QVPIXTYP(3), HURGB, {}), 16, HUNONE);
  ASSERT_NE(result, nullptr);
  EXPECT_TRUE(result->COLORSPACE()->ISMAPPED());
  EXPECT_EQ(result->COLORSPACE()->ENTRYCOUNT(), 0);
  delete result;

  // Refused: no step from non-visual to RGB, and colour counts outside 1 .. 256.
  RowTable* nonVisual = Source(3, QVPIXTYP(2), HUNONE, {{1, 2, 3}});
  RowTable* rgb = Rgb({{1, 2, 3}});
  EXPECT_EQ(NEWQVFADAPTIVEDIFFUSE(nonVisual, 16, HUNONE), nullptr);
  EXPECT_EQ(NEWQVFADAPTIVEDIFFUSE(nonVisual, 16, palette), nullptr);
  EXPECT_EQ(NEWQVFADAPTIVEDIFFUSE(rgb, 0, HUNONE), nullptr);
  EXPECT_EQ(NEWQVFADAPTIVEDIFFUSE(rgb, 257, HUNONE), nullptr);
  EXPECT_EQ(Log().destroyed, 4);
  delete nonVisual;
  delete rgb;
}

TEST_F(Octree, WhenMemoryRunsOut) {
  const HURGB8 two[3] = {HURGB8(0xFF000000), HURGB8(0xFFFFFFFF), HURGB8(0xFF808080)};
  const HUSPACE palette(HUSPACEREPCONSTRUCTOR1(HURGB, 3, 0, two, "grays"));
  const Rows grays = Rows(3, Row{0, 90, 200, 255});
  struct Case {
    const char* why;
    bool copied;  // the source may be gone after a refusal
    const HUSPACE* target;
    bool storeSource;
  };
  const Case cases[] = {
      {"onto a given palette", false, &palette, false},
      {"a second read of the store", false, &HUNONE, true},
      {"a copy of the source", true, &HUNONE, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    int refused = 0, gone = 0;
    for (long successes = 0; successes < 400; ++successes) {
      QVREADCONTEXT* source = Source(4, QVPIXTYP(2), HUGRAY, grays);
      if (c.storeSource) source = StoreReading(static_cast<RowTable*>(source));
      Log() = {};
      platform::testing::HeapFailAfter(successes, 1);
      QVF* answer = NEWQVFADAPTIVEDIFFUSE(source, 4, *c.target);
      platform::testing::HeapResetFaults();
      if (!answer) {
        ++refused;
        ASSERT_LE(Log().destroyed, c.copied ? 1 : 0) << successes;
        if (Log().destroyed == 0) {
          EXPECT_EQ(PullRows(source, 1, 4)[0], grays[0]) << "still whole";
          delete source;
        } else {
          ++gone;
        }
        continue;
      }
      EXPECT_EQ(PullRows(answer, 1, 4)[0].size(), 4u);
      delete answer;
      EXPECT_EQ(Log().destroyed, c.storeSource ? 0 : 1) << "the source goes with the result, once";
      break;
    }
    EXPECT_GT(refused, 0);
    if (c.copied) {
      EXPECT_GT(gone, 0) << "failures after the copy are reached";
    }
  }
}

}  // namespace
