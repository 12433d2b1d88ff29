// Pixel selectors: the RGB tolerance levels at hand-derived colours and against a model of the
// quantised cells and boxes over every coarse cell, the colour set's sorted chains and counts,
// hues at hand-computed angles, gray level ranges, bit values, include 0 as the exact opposite,
// images of another pixel width, and factories that fail cleanly.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <random>
#include <vector>

#include "platform/testing.h"
#include "qv/qvpixsel.h"
#include "selectimages.h"

namespace {

using selectimages::MakeImage;
using selectimages::Rgb;

// Clears any armed heap fault before the base class tears down, so that a test which stopped early
// does not make the teardown fail too.
class Selectors : public imagemodel::Library {
 protected:
  void TearDown() override {
    platform::testing::HeapResetFaults();
    imagemodel::Library::TearDown();
  }
};

QVIMG OnePixel(uint32_t v, int16_t type) {
  // With a single pixel, SELECT(0, 0) answers for exactly the colour given.
  return MakeImage(1, 1, type, QVSIZEANY, [v](int32_t, int32_t) { return v; });
}

// ---- RGB ----

TEST_F(Selectors, RgbToleranceLevelsAtHandDerivedColours) {
  const uint32_t L = Rgb(100, 150, 200);  // top 4 bits per band: 6, 9, 12
  // The tolerance becomes d = |tolerance| · 255 without its fraction. Below 16, d picks how many
  // low bits of each band are ignored: none up to 1, one up to 3, two up to 7, three up to 15.
  // From 16 on, d / 16 is the number of 16-level steps allowed either way.
  struct Case {
    const char* why;
    double tolerance;
    uint32_t listed, probe;
    int16_t expected;
  };
  const Case cases[] = {
      {"tolerance 0: the exact colour", 0.0, L, L, 1},
      {"tolerance 0: one level off", 0.0, L, Rgb(101, 150, 200), 0},
      {"d = 1 is still exact", 0.007, L, Rgb(101, 150, 200), 0},
      {"d = 2: same top 7 bits of band 0", 0.01, L, Rgb(101, 150, 200), 1},
      {"d = 2: same top 7 bits of bands 1 and 2", 0.01, L, Rgb(100, 151, 201), 1},
      {"d = 2: band 0 leaves its 7-bit cell", 0.01, L, Rgb(102, 150, 200), 0},
      {"d = 2: band 2 leaves its 7-bit cell", 0.01, L, Rgb(100, 150, 202), 0},
      {"d = 5: same top 6 bits", 0.02, L, Rgb(103, 149, 203), 1},
      {"d = 5: 104 leaves the 6-bit cell", 0.02, L, Rgb(104, 150, 200), 0},
      {"d = 12: same top 5 bits", 0.05, L, Rgb(96, 144, 207), 1},
      {"d = 12: 95 leaves the 5-bit cell", 0.05, L, Rgb(95, 150, 200), 0},
      {"d = 17: one 16-level step below in every band", 0.07, L, Rgb(80, 128, 176), 1},
      {"d = 17: one step above in every band", 0.07, L, Rgb(127, 175, 223), 1},
      {"d = 17: two steps below in band 0", 0.07, L, Rgb(79, 150, 200), 0},
      {"d = 17: two steps above in band 2", 0.07, L, Rgb(100, 150, 224), 0},
      {"d = 51: three steps", 0.2, L, Rgb(48, 199, 255), 1},
      {"d = 51: four steps below", 0.2, L, Rgb(47, 150, 200), 0},
      {"tolerance 1 selects black", 1.0, L, Rgb(0, 0, 0), 1},
      {"tolerance 1 selects white", 1.0, L, Rgb(255, 255, 255), 1},
      {"a tolerance above 1 is 1", 7.5, L, Rgb(0, 255, 0), 1},
      {"a negative tolerance is its absolute value", -0.01, L, Rgb(101, 150, 200), 1},
      {"and leaves out what the positive one does", -0.01, L, Rgb(102, 150, 200), 0},
      {"the alpha bytes of list and pixel are ignored", 0.0, L | 0xFF000000u, Rgb(100, 150, 200, 0x12), 1},
      {"a box is cut at 0", 0.07, Rgb(0, 0, 0), Rgb(31, 31, 31), 1},
      {"a box cut at 0 still ends one step up", 0.07, Rgb(0, 0, 0), Rgb(32, 0, 0), 0},
      {"a box is cut at 15", 0.07, Rgb(255, 255, 255), Rgb(224, 224, 224), 1},
      {"a NaN tolerance is exact: the colour", std::nan(""), L, L, 1},
      {"a NaN tolerance is exact: one level off", std::nan(""), L, Rgb(100, 150, 201), 0},
  };
  // Both pixel types are tried because the selector has to give the same answers for three and for
  // four bands.
  for (int16_t type : {int16_t(3), int16_t(4)})
    for (const Case& c : cases) {
      SCOPED_TRACE(c.why);
      QVIMG image = OnePixel(c.probe, type);
      const HURGB8 listed(c.listed);
      // One table serves both settings: with include 0 the expected answer is simply turned over.
      for (int16_t include : {int16_t(1), int16_t(0)}) {
        QVPIXSEL* selector = NEWQVPIXSELRGB(image, &listed, 1, c.tolerance, include);
        ASSERT_NE(selector, nullptr);
        EXPECT_EQ(selector->SELECT(0, 0), include ? c.expected : int16_t(!c.expected))
            << "include " << include;
        delete selector;
      }
    }
}

// The selection each tolerance stands for, from the bands themselves: below 16 levels the colours
// that share the top 8 - s bits of every band with a listed colour, from 16 on those whose top four
// bits lie within d / 16 of a listed colour's in every band.
bool RgbModel(uint32_t pixel, const std::vector<uint32_t>& listed, int32_t d) {
  // For example, 0.05 gives d = 12 and a shift of 3: 96 and 100 both become 12 and match, while 95
  // becomes 11 and does not. A shift of 4 marks the tolerances that compare boxes instead.
  int32_t s = d > 15 ? 4 : (d > 7 ? 3 : (d > 3 ? 2 : (d > 1 ? 1 : 0)));
  for (uint32_t c : listed) {
    bool all = true;
    for (int band = 0; band < 3; ++band) {
      // Only the low three bytes are looked at, so the alpha byte has no influence on the model.
      int32_t p = int32_t(pixel >> (8 * band)) & 0xFF, q = int32_t(c >> (8 * band)) & 0xFF;
      // The coarse comparison uses cells, not levels. With d = 17 the listed value 100 lies in
      // cell 6 and accepts cells 5 to 7, that is 80 to 127, which reaches further above 100 than
      // below it.
      if (s < 4 ? (p >> s) != (q >> s) : std::abs((p >> 4) - (q >> 4)) > d / 16) all = false;
    }
    if (all) return true;
  }
  return false;
}

TEST_F(Selectors, RgbSelectionMatchesTheModelOverEveryCoarseCellAndNearListedColours) {
  // Listed colours whose boxes overlap (the second lies in the first's box), sit at the edges of
  // the colour cube, and repeat.
  const std::vector<uint32_t> listed = {Rgb(100, 150, 200, 0xFF), Rgb(120, 140, 210), Rgb(3, 250, 128),
                                        Rgb(255, 0, 7),           Rgb(255, 0, 7),     Rgb(64, 64, 64, 0x80)};
  std::vector<HURGB8> list(listed.begin(), listed.end());
  // A fixed seed gives the same pixels in each run, so a mismatch can be reproduced.
  std::mt19937 random(7);
  // Even pixels walk all 4096 cells of 16 levels per band; odd ones lie near a listed colour.
  std::vector<uint32_t> probes(2 * 4096);
  // The twelve bits of i are three cell numbers of four bits, one for each band.
  for (uint32_t i = 0; i < 4096; ++i) {
    // The offset stays within 0 to 15 in each band, so the probe moves around inside its cell
    // without leaving it, and no cell is missed.
    uint32_t offset = random() & 15;
    probes[2 * i] = Rgb((i & 15) * 16 + offset, ((i >> 4) & 15) * 16 + (15 - offset),
                        (i >> 8) * 16 + offset / 2, random() & 0xFF);
    uint32_t near = listed[i % listed.size()];
    uint32_t probe = random() << 24;
    for (int band = 0; band < 3; ++band) {
      // Moves the band by -9 to 9 levels, enough to cross the edges of the fine cells, which are
      // at most 8 levels wide.
      int32_t v = int32_t(near >> (8 * band) & 0xFF) + int32_t(random() % 19) - 9;
      // Without the clamp, a value below 0 or above 255 would spill into the bits of the other
      // bands.
      probe |= uint32_t(std::clamp(v, 0, 255)) << (8 * band);
    }
    probes[2 * i + 1] = probe;
  }
  // 128 · 64 = 8192 pixels, exactly the number of probes; the row-wise index y · W + x uses each
  // once.
  const int32_t W = 128, H = 64;
  for (int16_t type : {int16_t(3), int16_t(4)}) {
    QVIMG image = MakeImage(W, H, type, QVSIZE(16, 16),
                            [&](int32_t x, int32_t y) { return probes[size_t(y * W + x)]; });
    // The values give d = 0, 1, 2, 5, 12, 17, 33, 51, 127 and 239, so each shift and box sizes
    // from 1 to 14 steps occur. At 14 steps a box can still leave cells out; at 15 it would cover
    // the cube.
    for (double tolerance : {0.0, 0.007, 0.01, 0.02, 0.05, 0.07, 0.13, 0.2, 0.5, 0.94, -0.05}) {
      SCOPED_TRACE(tolerance);
      // The same conversion as the selector's. NaN is left out of the list, because turning it
      // into an integer is undefined in C++; the table test above covers it.
      const int32_t d = int32_t(std::fabs(tolerance) * 255.0);
      QVPIXSEL* in = NEWQVPIXSELRGB(image, list.data(), int32_t(list.size()), tolerance, 1);
      QVPIXSEL* out = NEWQVPIXSELRGB(image, list.data(), int32_t(list.size()), tolerance, 0);
      ASSERT_NE(in, nullptr);
      ASSERT_NE(out, nullptr);
      // Mismatches are counted and reported once per tolerance, as a systematic error would
      // otherwise print thousands of failures.
      int mismatches = 0;
      for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
          bool expected = RgbModel(probes[size_t(y * W + x)], listed, d);
          if (in->SELECT(x, y) != int16_t(expected) || out->SELECT(x, y) != int16_t(!expected)) ++mismatches;
        }
      EXPECT_EQ(mismatches, 0);
      delete in;
      delete out;
    }
  }
}

TEST_F(Selectors, ColourHashKeepsSortedChainsAndCountsPerBucket) {
  QVCOLORHASH hash(6143);
  ASSERT_TRUE(hash.VALID());
  const uint32_t k = 17;  // 17, 6160 and 12303 share bucket 17
  // ADD answers the number of keys in the bucket. The keys arrive largest, smallest, then middle,
  // so the chain has to insert at its head and between two nodes to come out sorted.
  EXPECT_EQ(hash.ADD(k + 2 * 6143), 1u);
  EXPECT_EQ(hash.ADD(k), 2u);
  EXPECT_EQ(hash.ADD(k + 6143), 3u);
  EXPECT_EQ(hash.ADD(k), 3u) << "a present key leaves the count";
  EXPECT_EQ(hash.ADD(18), 1u) << "another bucket";
  std::vector<uint32_t> chain;
  for (const QVCOLORHASH::Node* n = hash.heads[k]; n; n = n->next) chain.push_back(n->key);
  EXPECT_EQ(chain, (std::vector<uint32_t>{k, k + 6143, k + 2 * 6143}));
  EXPECT_EQ(hash.counts[k], 3u);
  EXPECT_TRUE(hash.CONTAINS(k + 6143));
  // 17 + 3 · 6143 also falls into bucket 17, so the search walks the whole chain before it
  // answers.
  EXPECT_FALSE(hash.CONTAINS(k + 3 * 6143)) << "past the chain's largest key";
  EXPECT_FALSE(hash.CONTAINS(k + 6143 / 2)) << "another bucket, empty";

  // The next allocation fails, which is the node for the new key. The count must stay at 3, or it
  // would no longer agree with the chain.
  platform::testing::HeapFailNext(1);
  EXPECT_EQ(hash.ADD(k + 4 * 6143), 3u) << "a node that cannot be allocated leaves the key out";
  EXPECT_FALSE(hash.CONTAINS(k + 4 * 6143));

  // Four nodes exist at this point: three in bucket 17 and one in bucket 18. The failed key added
  // none. CLEAR frees the nodes only, and the table can still be read afterwards.
  size_t blocks = platform::testing::HeapBlocksInUse();
  hash.CLEAR();
  EXPECT_EQ(platform::testing::HeapBlocksInUse(), blocks - 4) << "every node freed";
  EXPECT_EQ(hash.heads[k], nullptr);
  EXPECT_EQ(hash.counts[k], 0u);
  EXPECT_FALSE(hash.CONTAINS(k));
}

// ---- hue ----

TEST_F(Selectors, HueToleranceAtHandComputedAngles) {
  const uint32_t red = Rgb(255, 0, 0), gray = Rgb(50, 50, 50);
  // The tolerance is a share of 180 degrees, cut to whole degrees: 0.05 gives 9 and 0.995 gives
  // 179. Hues are compared the short way round the circle, so 351 is 9 away from red's 0, and 181
  // is 179 away. Gray, having no hue, is selected only by a listed gray or by the full 180
  // degrees.
  struct Case {
    const char* why;
    double tolerance;
    uint32_t listed, probe;
    int16_t expected;
  };
  // Hues of (255, g, 0) are 60 g / 255, of (255, 0, b) 360 - 60 b / 255, of (0, g, 255)
  // 240 - 60 g / 255, truncated.
  const Case cases[] = {
      {"9 degrees: a darker red is hue 0", 0.05, red, Rgb(128, 0, 0), 1},
      {"9 degrees: hue 1", 0.05, red, Rgb(255, 5, 0), 1},
      {"9 degrees: hue 9", 0.05, red, Rgb(255, 39, 0), 1},
      {"9 degrees: hue 10", 0.05, red, Rgb(255, 43, 0), 0},
      {"9 degrees: hue 359", 0.05, red, Rgb(255, 0, 1), 1},
      {"9 degrees: hue 351", 0.05, red, Rgb(255, 0, 35), 1},
      {"9 degrees: hue 350", 0.05, red, Rgb(255, 0, 39), 0},
      {"9 degrees: gray has no hue", 0.05, red, Rgb(128, 128, 128), 0},
      {"9 degrees around blue: hue 231", 0.05, Rgb(0, 0, 255), Rgb(0, 38, 255), 1},
      {"9 degrees around blue: hue 230", 0.05, Rgb(0, 0, 255), Rgb(0, 39, 255), 0},
      {"green is 120 at any brightness", 0.0, Rgb(0, 255, 0), Rgb(10, 200, 10), 1},
      {"a negative tolerance is 0: hue 1 left out", -0.3, red, Rgb(255, 5, 0), 0},
      {"a negative tolerance is 0: hue 0 kept", -0.3, red, Rgb(40, 0, 0), 1},
      {"180 degrees: the opposite hue", 1.0, red, Rgb(0, 255, 255), 1},
      {"180 degrees: gray too", 1.0, red, Rgb(77, 77, 77), 1},
      {"above 1 is 180 degrees", 3.0, red, Rgb(9, 9, 9), 1},
      {"179 degrees leaves gray out", 0.995, red, Rgb(77, 77, 77), 0},
      {"179 degrees misses the opposite hue 180", 0.995, red, Rgb(0, 255, 255), 0},
      {"179 degrees reaches hue 181", 0.995, red, Rgb(0, 250, 255), 1},
      {"a listed gray selects gray", 0.0, gray, Rgb(200, 200, 200), 1},
      {"a listed gray selects no hue", 0.5, gray, red, 0},
      {"alpha bytes are ignored", 0.0, red | 0xFF000000u, Rgb(255, 0, 0, 0x80), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    QVIMG image = OnePixel(c.probe, 4);
    const HURGB8 listed(c.listed);
    for (int16_t include : {int16_t(1), int16_t(0)}) {
      QVPIXSEL* selector = NEWQVPIXSELHUE(image, &listed, 1, c.tolerance, include);
      ASSERT_NE(selector, nullptr);
      EXPECT_EQ(selector->SELECT(0, 0), include ? c.expected : int16_t(!c.expected)) << "include " << include;
      delete selector;
    }
  }
}

TEST_F(Selectors, HueAndGrayIncludeZeroIsTheExactOppositeOverManyPixels) {
  std::mt19937 random(3);
  std::vector<uint32_t> pixels(48 * 40);
  // About one pixel in four gets the same value in its three bands. Random colours are almost
  // never gray, so without this the treatment of pixels that have no hue would hardly be tested.
  for (auto& p : pixels) p = random() % 4 == 0 ? (random() & 0xFF) * 0x010101u : random();
  QVIMG rgb =
      MakeImage(48, 40, 4, QVSIZE(16, 16), [&](int32_t x, int32_t y) { return pixels[size_t(y * 48 + x)]; });
  QVIMG gray =
      MakeImage(48, 40, 2, QVSIZE(16, 16), [&](int32_t x, int32_t y) { return pixels[size_t(y * 48 + x)]; });
  // The listed gray matters at tolerance 0, where two exact hues alone would match few pixels; the
  // gray pixels mixed in above keep the selected count above 0.
  const HURGB8 colours[] = {Rgb(255, 0, 0), Rgb(20, 200, 90), Rgb(80, 80, 80)};
  const uint8_t levels[] = {0, 77, 254};
  for (double tolerance : {0.0, 0.1, 0.5, 1.0}) {
    // Ordered in pairs: 2k includes and 2k + 1 excludes, with k = 0 for hue and k = 1 for gray.
    // The loop below relies on this order.
    QVPIXSEL* selectors[4] = {
        NEWQVPIXSELHUE(rgb, colours, 3, tolerance, 1), NEWQVPIXSELHUE(rgb, colours, 3, tolerance, 0),
        NEWQVPIXSELGRAY(gray, levels, 3, tolerance, 1), NEWQVPIXSELGRAY(gray, levels, 3, tolerance, 0)};
    int selected[2] = {0, 0}, mismatches = 0;
    for (int32_t y = 0; y < 40; ++y)
      for (int32_t x = 0; x < 48; ++x)
        for (int k = 0; k < 2; ++k) {
          int16_t a = selectors[2 * k]->SELECT(x, y), b = selectors[2 * k + 1]->SELECT(x, y);
          selected[k] += a;
          // Exactly one selector of a pair must answer 1, so pixels taken by both and pixels taken
          // by neither are counted alike.
          if (a + b != 1) ++mismatches;
        }
    EXPECT_EQ(mismatches, 0) << tolerance;
    EXPECT_GT(selected[0], 0) << "the hue list selects something";
    EXPECT_GT(selected[1], 0) << "the gray list selects something";
    for (QVPIXSEL* s : selectors) delete s;
  }
}

// ---- gray ----

TEST_F(Selectors, GrayToleranceSelectsLevelRanges) {
  // The tolerance is |255 · tolerance| only for values from 0 up; a negative one counts as 0,
  // unlike in the RGB selector, which takes the absolute value. 0.05 gives 12 levels, so 100 and
  // 120 select 88 to 112 and 108 to 132, which join into 88 to 132.
  struct Case {
    const char* why;
    std::vector<uint8_t> levels;
    double tolerance;
    std::vector<std::pair<int, int>> selected;  // inclusive ranges
  };
  const Case cases[] = {
      {"0.1 is 25 levels: 10 selects 0 .. 35", {10}, 0.1, {{0, 35}}},
      {"25 levels around 250 stop at 255", {250}, 0.1, {{225, 255}}},
      {"a negative tolerance is 0", {10}, -1.0, {{10, 10}}},
      {"two levels, exact", {100, 10}, 0.0, {{10, 10}, {100, 100}}},
      {"overlapping ranges", {100, 120}, 0.05, {{88, 132}}},
      {"1 is 255 levels: all", {10}, 1.0, {{0, 255}}},
      {"above 1: all", {200}, 2.5, {{0, 255}}},
      {"no levels: nothing", {}, 0.5, {}},
  };
  // Each of the 256 levels occurs once, level n at column n % 16 and row n / 16, so the loop below
  // can look a level up by its position. The 8 × 8 tiles spread the levels over four tiles.
  QVIMG image = MakeImage(16, 16, 2, QVSIZE(8, 8), [](int32_t x, int32_t y) { return uint32_t(y * 16 + x); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    for (int16_t include : {int16_t(1), int16_t(0)}) {
      QVPIXSEL* selector =
          NEWQVPIXSELGRAY(image, c.levels.data(), int32_t(c.levels.size()), c.tolerance, include);
      ASSERT_NE(selector, nullptr);
      for (int level = 0; level < 256; ++level) {
        bool in = false;
        // With no ranges this stays false, so an empty level list must select nothing with include
        // 1 and everything with include 0.
        for (auto [lo, hi] : c.selected) in = in || (level >= lo && level <= hi);
        ASSERT_EQ(selector->SELECT(level % 16, level / 16), include ? int16_t(in) : int16_t(!in))
            << "level " << level << " include " << include;
      }
      delete selector;
    }
  }
}

// ---- bits ----

TEST_F(Selectors, BitonalSelectsTheWantedBitAcrossTiles) {
  auto bit = [](int32_t x, int32_t y) { return uint32_t((x * 7 + y * 3) % 5 == 0); };
  // 70 columns in tiles of 32 leave a last tile with 6 columns in use, and 3 rows in tiles of 2
  // leave a last one with a single row, so partly used tiles are read too.
  QVIMG image = MakeImage(70, 3, 1, QVSIZE(32, 2), bit);
  // Any value other than 0 asks for the set bits, so -7 and 2 must behave like 1.
  for (int32_t value : {1, 0, -7, 2}) {
    QVPIXSEL* selector = NEWQVPIXSELBITONAL(image, value);
    ASSERT_NE(selector, nullptr);
    for (int32_t y = 0; y < 3; ++y)
      for (int32_t x = 0; x < 70; ++x)
        ASSERT_EQ(selector->SELECT(x, y), int16_t(bit(x, y) == uint32_t(value != 0))) << x << "," << y;
    delete selector;
  }
}

// ---- what no selector reads ----

TEST_F(Selectors, OtherPixelWidthsAndPointsOutsideTheImageAreNeverSelected) {
  QVIMG gray = MakeImage(4, 4, 2, QVSIZEANY, [](int32_t, int32_t) { return 0u; });
  QVIMG rgb = MakeImage(4, 4, 4, QVSIZEANY, [](int32_t, int32_t) { return 0u; });
  QVIMG bits = MakeImage(4, 4, 1, QVSIZEANY, [](int32_t, int32_t) { return 0u; });
  // Black and level 0 are what the images hold, so a selector that did read the wrong pixel width
  // could easily find a match.
  const HURGB8 black(0);
  const uint8_t zero = 0;
  struct Case {
    const char* why;
    QVPIXSEL* selector;
  };
  const Case cases[] = {
      {"RGB over 8-bit pixels", NEWQVPIXSELRGB(gray, &black, 1, 1.0, 1)},
      {"RGB over 8-bit pixels, include 0", NEWQVPIXSELRGB(gray, &black, 1, 0.0, 0)},
      {"hue over 1-bit pixels", NEWQVPIXSELHUE(bits, &black, 1, 1.0, 1)},
      {"gray over 32-bit pixels", NEWQVPIXSELGRAY(rgb, &zero, 1, 1.0, 1)},
      {"bitonal over 8-bit pixels", NEWQVPIXSELBITONAL(gray, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ASSERT_NE(c.selector, nullptr);
    // A pixel width that the selector does not handle answers 0 even with include 0: it is not
    // turned over into a selection.
    EXPECT_EQ(c.selector->SELECT(1, 1), 0);
    delete c.selector;
  }
  // Inside, each of these selects every pixel; outside, nothing.
  QVPIXSEL* inside[] = {NEWQVPIXSELRGB(rgb, &black, 1, 1.0, 1), NEWQVPIXSELRGB(rgb, &black, 1, 0.0, 0),
                        NEWQVPIXSELHUE(rgb, &black, 1, 1.0, 1), NEWQVPIXSELGRAY(gray, &zero, 1, 0.0, 1),
                        NEWQVPIXSELBITONAL(bits, 0)};
  // One point just past each side of the 4 × 4 image, then the extremes of 32 bits, where
  // arithmetic on the coordinates before the range check could overflow.
  const std::pair<int32_t, int32_t> points[] = {{-1, 0}, {0, -1}, {4, 0}, {0, 4}, {INT32_MIN, INT32_MAX}};
  for (QVPIXSEL* s : inside) {
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->SELECT(3, 3), s == inside[1] ? 0 : 1) << "black is excluded by include 0";
    // Holds for the include 0 selector as well: a point outside the image is not a pixel that
    // failed to match, so the answer is not turned over.
    for (auto [x, y] : points) EXPECT_EQ(s->SELECT(x, y), 0) << x << "," << y;
    delete s;
  }
}

TEST_F(Selectors, FactoriesAnswerNullWithoutPixelsOrMemoryAndLeaveNothingBehind) {
  const HURGB8 colours[] = {Rgb(1, 2, 3), Rgb(200, 10, 10)};
  const uint8_t levels[] = {5, 9};
  QVIMG rgb = MakeImage(8, 8, 4, QVSIZEANY, [](int32_t, int32_t) { return 0u; });
  QVIMG gray = MakeImage(8, 8, 2, QVSIZEANY, [](int32_t, int32_t) { return 0u; });
  QVIMG bits = MakeImage(8, 8, 1, QVSIZEANY, [](int32_t, int32_t) { return 0u; });
  using Factory = std::function<QVPIXSEL*(const QVIMG&)>;
  struct Case {
    const char* why;
    const QVIMG* image;
    Factory make;
  };
  // The two RGB rows take different paths: 0.01 gives d = 2 and compares fine cells, while 0.3
  // gives d = 76 and builds boxes of 4 steps.
  const Case cases[] = {
      {"bitonal", &bits, [](const QVIMG& i) { return NEWQVPIXSELBITONAL(i, 1); }},
      {"RGB fine", &rgb, [&](const QVIMG& i) { return NEWQVPIXSELRGB(i, colours, 2, 0.01, 1); }},
      {"RGB boxes", &rgb, [&](const QVIMG& i) { return NEWQVPIXSELRGB(i, colours, 2, 0.3, 1); }},
      {"hue", &rgb, [&](const QVIMG& i) { return NEWQVPIXSELHUE(i, colours, 2, 0.1, 1); }},
      {"gray", &gray, [&](const QVIMG& i) { return NEWQVPIXSELGRAY(i, levels, 2, 0.1, 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(c.make(QVIMG()), nullptr) << "no image";
    EXPECT_EQ(c.make(QVIMGNULL), nullptr) << "an image without pixels";
    // Measured after the images exist, so a difference later on can only come from the factory or
    // its selector.
    const size_t blocks = platform::testing::HeapBlocksInUse();
    int failures = 0;
    // Allows one more allocation each round until the factory gets through, so each allocation it
    // makes fails once. The loop ends by itself, as no bound on the number of allocations has to
    // be known here.
    for (long successes = 0;; ++successes) {
      platform::testing::HeapFailAfter(successes, 1);
      QVPIXSEL* selector = c.make(*c.image);
      // Disarmed before anything else happens, because in the last round the factory succeeds with
      // the fault still waiting.
      platform::testing::HeapResetFaults();
      if (selector) {
        delete selector;
        EXPECT_EQ(platform::testing::HeapBlocksInUse(), blocks);
        break;
      }
      ++failures;
      // A factory that answers null must already have freed what it had allocated before the
      // failure, since the caller has nothing to delete.
      EXPECT_EQ(platform::testing::HeapBlocksInUse(), blocks) << "after " << successes << " allocations";
    }
    EXPECT_GE(failures, 2) << "the accessor and the selector can both fail";
  }
}

}  // namespace
