// Matte and constant blends: weights over every byte value, the working space chosen from the two
// images, byte and bit mattes (most significant bit first), the word-wide blend of three one-bit
// images with its padding, the output size, rewinding, and refusals with the inputs handed back.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "../rowtable.h"
#include "leakcheck.h"
#include "platform/testing.h"
#include "qv/qvblend.h"

namespace {

using testing_rows::Log;
using testing_rows::PullRows;
using testing_rows::Row;
using testing_rows::Rows;
using testing_rows::RowTable;
using testing_rows::Source;

// Blends small in-memory images, pulls the resulting rows and compares them with bytes worked out
// by hand or by integer formulas. T supplies the rounding for byte mattes: x × y / 255 to the
// nearest integer, so T(90, 77) is 14115 / 510 = 27. A blend that was made owns its inputs and
// deletes them along with itself, while a refused call leaves them with the test; the destroyed
// count in the shared Log tells the two apart. The fixture clears that log and checks for leaks
// around each test body.
int T(int x, int y) { return (2 * x * y + 255) / 510; }

// Every byte value, rising, and falling.
Row Rising() {
  Row row;
  // The counter has to be wider than a byte: a uint8_t would wrap from 255 to 0 and the loop would
  // not end.
  for (int v = 0; v < 256; ++v) row.push_back(uint8_t(v));
  return row;
}
Row Falling() {
  Row row = Rising();
  // Built from reverse iterators, so index v holds 255 - v. Paired with Rising, every position
  // mixes two bytes that add up to 255.
  return Row(row.rbegin(), row.rend());
}

// v, v, v, filler for every value.
Row AsRgb(const Row& values, uint8_t filler) {
  Row out;
  // Four bytes come out for each one put in: {7, 9} with filler 0xAA becomes 7, 7, 7, 0xAA, 9, 9,
  // 9, 0xAA.
  for (uint8_t v : values) out.insert(out.end(), {v, v, v, filler});
  return out;
}

class Blends : public ::testing::Test {
 protected:
  void SetUp() override {
    HUINIT();
    Log() = {};
    // The counts are taken after HUINIT and verified before HUEXIT, so that what start-up itself
    // allocates does not enter the comparison. Everything a test creates must therefore be gone
    // when its body ends.
    counts_.Take();
  }
  void TearDown() override {
    counts_.Verify();
    // TearDown also runs when a failed ASSERT has left the body early, so no heap fault can carry
    // over into the next test.
    platform::testing::HeapResetFaults();
    HUEXIT();
  }
  limner::testing::LeakCheck counts_;  // heap, global blocks and handles
};

TEST_F(Blends, ConstantWeightsOverEveryByteValue) {
  const Row a = Rising(), b = Falling();
  struct Case {
    const char* why;
    double weight;
    // Lambdas without captures convert to this plain function pointer; a capturing one would not
    // compile here.
    int (*expected)(int a, int b);
  };
  const Case cases[] = {
      {"0 gives B", 0.0, [](int, int y) { return y; }},
      {"1 gives A", 1.0, [](int x, int) { return x; }},
      // truncate(v / 2) of A, and B less its truncated half: 255 and 255 give 127 + 128.
      {"a half", 0.5, [](int x, int y) { return x / 2 + (y - y / 2); }},
      // Outside 0..1 the weight is held at the nearer end; not a number counts as 0.
      {"above 1 gives A", 1.5, [](int x, int) { return x; }},
      {"below 0 gives B", -0.25, [](int, int y) { return y; }},
      {"not a number gives B", std::nan(""), [](int, int y) { return y; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Row expected;
    // With weight 0.5, position 0 pairs 0 with 255 and expects 0 + (255 - 127) = 128, whereas
    // position 1 pairs 1 with 254 and expects 0 + (254 - 127) = 127.
    for (size_t v = 0; v < 256; ++v) expected.push_back(uint8_t(c.expected(a[v], b[v])));
    QVF* gray = NEWQVFCONSTBLEND(Source(256, QVPIXTYP(2), HUGRAY, {a}), Source(256, QVPIXTYP(2), HUGRAY, {b}),
                                 c.weight);
    ASSERT_NE(gray, nullptr);
    EXPECT_EQ(PullRows(gray, 1, 256), Rows{expected});
    delete gray;
    // The same in RGB: a gray A is brought to RGB when B is RGB; the filler is not written.
    QVF* rgb = NEWQVFCONSTBLEND(Source(256, QVPIXTYP(2), HUGRAY, {a}),
                                Source(256, QVPIXTYP(3), HURGB, {AsRgb(b, 0xEE)}), c.weight);
    ASSERT_NE(rgb, nullptr);
    // B's filler is 0xEE but 0 is expected in its place, which shows that the fourth byte is not
    // carried over from B. The row has 256 × 4 = 1024 bytes.
    EXPECT_EQ(PullRows(rgb, 1, 1024), Rows{AsRgb(expected, 0)});
    delete rgb;
  }
  // Each of the six cases makes two blends of two sources, and the log is not cleared inside the
  // loop.
  EXPECT_EQ(Log().destroyed, 4 * 6);

  // 100 × 0.3 and 200 × 0.3 truncate to 30 and 60: 30 + 140.
  QVF* third =
      NEWQVFCONSTBLEND(Source(1, QVPIXTYP(2), HUGRAY, {{100}}), Source(1, QVPIXTYP(2), HUGRAY, {{200}}), 0.3);
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(PullRows(third, 1, 1), Rows{{170}});
  delete third;
}

TEST_F(Blends, WorkingSpaceIsGrayOnlyWhenBothImagesAreGrayMaps) {
  // The three low bytes of each entry are equal here, which makes this palette a gray map although
  // it is based on HURGB.
  const HURGB8 grays[3] = {HURGB8(0xFF000000), HURGB8(0xFF808080), HURGB8(0xFFFFFFFF)};
  const HURGB8 colours[3] = {HURGB8(0xFF0000FF), HURGB8(0xFF00FF00), HURGB8(0xFFFF0000)};
  HUSPACE grayPalette(HUSPACEREPCONSTRUCTOR1(HURGB, 3, 0, grays, "three grays"));
  HUSPACE colourPalette(HUSPACEREPCONSTRUCTOR1(HURGB, 3, 0, colours, "red, green, blue"));
  struct Case {
    const char* why;
    const HUSPACE* spaceA;
    const HUSPACE* spaceB;
    int16_t type;
  };
  const Case cases[] = {
      {"two gray images", &HUGRAY, &HUGRAY, 2},
      {"a palette of grays is a gray map", &grayPalette, &HUGRAY, 2},
      {"a colour palette is not", &HUGRAY, &colourPalette, 3},
      {"RGB is not", &HURGB, &HUGRAY, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    auto make = [](const HUSPACE* space) {
      // The space is recognised by its address, so the table must point at HURGB itself; the
      // palettes, though based on HURGB, take the one-byte branch, where the pixels 0, 1, 2 index
      // their entries.
      return space == &HURGB
                 ? Source(3, QVPIXTYP(3), HURGB, {{0, 0, 0, 0, 128, 128, 128, 0, 255, 255, 255, 0}})
                 : Source(3, QVPIXTYP(2), *space, {{0, 1, 2}});
    };
    QVF* matte = Source(3, QVPIXTYP(2), HUGRAY, {{255, 255, 255}});
    QVF* blend = NEWQVFMATTEBLEND(make(c.spaceA), make(c.spaceB), matte);
    ASSERT_NE(blend, nullptr);
    EXPECT_EQ(blend->PIXTYP(), c.type);
    EXPECT_TRUE(blend->COLORSPACE()->EQUAL((c.type == 2 ? HUGRAY : HURGB).REP()));
    // Three one-byte pixels are padded to a multiple of four bytes, giving 4; three RGB pixels
    // take 3 × 4 = 12 and need no padding.
    EXPECT_EQ(blend->BYTESPERROW(), c.type == 2 ? 4 : 12);
    delete blend;
  }
  grayPalette = colourPalette = HUSPACE();
}

TEST_F(Blends, ByteMatteMixesInProportion) {
  const Row matte = {0, 255, 128, 77, 200};
  const Row a = {200, 10, 255, 90, 33}, b = {40, 250, 0, 180, 66};
  Row expected;
  // Both products are rounded separately before they are added. For the last pixel, matte 200
  // gives T(33, 200) + T(66, 55) = 26 + 14 = 40.
  for (size_t x = 0; x < matte.size(); ++x)
    expected.push_back(uint8_t(T(a[x], matte[x]) + T(b[x], 255 - matte[x])));
  EXPECT_EQ(expected[0], b[0]) << "a clear matte gives B";
  EXPECT_EQ(expected[1], a[1]) << "a full matte gives A";

  QVF* gray = NEWQVFMATTEBLEND(Source(5, QVPIXTYP(2), HUGRAY, {a}), Source(5, QVPIXTYP(2), HUGRAY, {b}),
                               Source(5, QVPIXTYP(2), HUGRAY, {matte}));
  ASSERT_NE(gray, nullptr);
  // The mode follows from the working space and the matte's depth: 3 is gray with a byte matte, 2
  // RGB with a byte matte, 1 gray with a bit matte and 0 RGB with a bit matte.
  EXPECT_EQ(dynamic_cast<QVFMATTEBLEND*>(gray)->mode, 3);
  EXPECT_EQ(PullRows(gray, 1, 5), Rows{expected});
  delete gray;

  QVF* rgb = NEWQVFMATTEBLEND(Source(5, QVPIXTYP(3), HURGB, {AsRgb(a, 0xAA)}),
                              Source(5, QVPIXTYP(3), HURGB, {AsRgb(b, 0xBB)}),
                              Source(5, QVPIXTYP(2), HUGRAY, {matte}));
  ASSERT_NE(rgb, nullptr);
  EXPECT_EQ(dynamic_cast<QVFMATTEBLEND*>(rgb)->mode, 2);
  EXPECT_EQ(PullRows(rgb, 1, 20), Rows{AsRgb(expected, 0)}) << "the filler is not written";
  delete rgb;
}

TEST_F(Blends, BitMatteSelectsAWhereItsBitIsSet) {
  // Bits 1 0 1 0 0 0 0 0 | 1 1, most significant first.
  const Row bits = {0xA0, 0xC0};
  // The two images share no value, so each output byte reveals which image it came from; the RGB
  // half below relies on this to choose the filler it expects.
  const Row a = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, b = {101, 102, 103, 104, 105, 106, 107, 108, 109, 110};
  const Row expected = {1, 102, 3, 104, 105, 106, 107, 108, 9, 10};
  QVF* gray = NEWQVFMATTEBLEND(Source(10, QVPIXTYP(2), HUGRAY, {a}), Source(10, QVPIXTYP(2), HUGRAY, {b}),
                               Source(10, QVPIXTYP(1), HUBITONAL, {bits}));
  ASSERT_NE(gray, nullptr);
  EXPECT_EQ(dynamic_cast<QVFMATTEBLEND*>(gray)->mode, 1);
  EXPECT_EQ(PullRows(gray, 1, 10), Rows{expected});
  delete gray;

  // In RGB the whole four-byte pixel is copied, filler included.
  QVF* rgb = NEWQVFMATTEBLEND(Source(10, QVPIXTYP(3), HURGB, {AsRgb(a, 0xAA)}),
                              Source(10, QVPIXTYP(3), HURGB, {AsRgb(b, 0xBB)}),
                              Source(10, QVPIXTYP(1), HUBITONAL, {bits}));
  ASSERT_NE(rgb, nullptr);
  EXPECT_EQ(dynamic_cast<QVFMATTEBLEND*>(rgb)->mode, 0);
  Row pixels;
  for (size_t x = 0; x < 10; ++x) {
    bool fromA = expected[x] == a[x];
    pixels.insert(pixels.end(), {expected[x], expected[x], expected[x], uint8_t(fromA ? 0xAA : 0xBB)});
  }
  EXPECT_EQ(PullRows(rgb, 1, 40), Rows{pixels});
  delete rgb;
}

TEST_F(Blends, OneBitImagesBlendWordByWordPaddingIncluded) {
  // 40 pixels: two 32-bit words, the last 24 bits of the second one padding.
  const Row a = {0xFF, 0xFF, 0x00, 0x00, 0xF0, 0x0F, 0xAA, 0x55};
  const Row b = {0x00, 0x0F, 0xFF, 0x33, 0x0F, 0xF0, 0x55, 0xAA};
  const Row m = {0xF0, 0x3C, 0x0F, 0xFF, 0xFF, 0x00, 0xFF, 0x0F};
  Row expected;
  // ~m[i] is widened to int, but the AND with b[i] clears the upper bits again. The last byte,
  // which is padding, gives (0x55 & 0x0F) | (0xAA & 0xF0) = 0xA5, so a blend that stopped at pixel
  // 40 would fail.
  for (size_t i = 0; i < a.size(); ++i) expected.push_back(uint8_t((a[i] & m[i]) | (b[i] & ~m[i])));
  QVF* blend =
      NEWQVFMATTEBLEND(Source(40, QVPIXTYP(1), HUBITONAL, {a}), Source(40, QVPIXTYP(1), HUBITONAL, {b}),
                       Source(40, QVPIXTYP(1), HUBITONAL, {m}));
  ASSERT_NE(blend, nullptr);
  auto* bitonal = dynamic_cast<QVFMATTEBLENDBITONAL*>(blend);
  ASSERT_NE(bitonal, nullptr);
  EXPECT_EQ(bitonal->words, 2);
  EXPECT_EQ(blend->PIXTYP(), 1);
  EXPECT_TRUE(blend->COLORSPACE()->EQUAL(HUBITONAL.REP()));
  EXPECT_EQ(blend->BYTESPERROW(), 8);
  EXPECT_EQ(PullRows(blend, 1, 8), Rows{expected});
  delete blend;
}

TEST_F(Blends, OutputHasTheSmallestWidthAndHeight) {
  auto* a = Source(4, QVPIXTYP(2), HUGRAY, Rows(2, Row(4, 10)));
  auto* b = Source(6, QVPIXTYP(2), HUGRAY, Rows(5, Row(8, 20)));
  auto* m = Source(5, QVPIXTYP(2), HUGRAY, Rows(3, Row(8, 255)));
  QVF* blend = NEWQVFMATTEBLEND(a, b, m);
  ASSERT_NE(blend, nullptr);
  EXPECT_EQ(blend->SIZE(), QVSIZE(4, 2));
  EXPECT_EQ(PullRows(blend, 1, 4), Rows{Row(4, 10)});
  // The blend owns these sources but the test may still look at them until the blend is deleted.
  // One pull leaves 3 - 1 rows in the matte and 5 - 1 in B.
  EXPECT_EQ(m->ROWSREMAINING(), 2) << "one row of every input for each row";
  EXPECT_EQ(b->ROWSREMAINING(), 4);
  delete blend;

  QVF* constant = NEWQVFCONSTBLEND(Source(3, QVPIXTYP(2), HUGRAY, Rows(7, Row(4, 1))),
                                   Source(9, QVPIXTYP(2), HUGRAY, Rows(2, Row(12, 1))), 0.5);
  ASSERT_NE(constant, nullptr);
  // The width comes from A and the height from B, so the two minimums are taken independently.
  EXPECT_EQ(constant->SIZE(), QVSIZE(3, 2));
  delete constant;
}

TEST_F(Blends, RestoreGivesTheSameRowsAgain) {
  QVF* blend = NEWQVFMATTEBLEND(Source(2, QVPIXTYP(2), HUGRAY, {{1, 2}, {3, 4}}),
                                Source(2, QVPIXTYP(2), HUGRAY, {{200, 201}, {202, 203}}),
                                Source(2, QVPIXTYP(1), HUBITONAL, {{0x80}, {0x40}}));
  ASSERT_NE(blend, nullptr);
  // 0x80 selects A for the first pixel of row one and 0x40 selects A for the second pixel of row
  // two. The rows differ, so an input that was not rewound with the others would show up in the
  // second pull.
  EXPECT_EQ(PullRows(blend, 2, 2), (Rows{{1, 201}, {202, 4}}));
  blend->RESTORE();
  EXPECT_EQ(PullRows(blend, 2, 2), (Rows{{1, 201}, {202, 4}}));
  // One RESTORE on the blend reaches each of its three inputs once.
  EXPECT_EQ(Log().restores, 3);
  delete blend;
}

TEST_F(Blends, RefusedCallsLeaveTheInputsWithTheCaller) {
  auto* gray = Source(2, QVPIXTYP(2), HUGRAY, {{1, 2}});
  auto* rgb = Source(2, QVPIXTYP(3), HURGB, {{1, 2, 3, 0, 4, 5, 6, 0}});
  // A non-visual one-byte image has no colours to blend in RGB.
  auto* nonVisual = Source(2, QVPIXTYP(2), HUNONE, {{1, 2}});
  auto* matte = Source(2, QVPIXTYP(2), HUGRAY, {{0, 255}});
  EXPECT_EQ(NEWQVFMATTEBLEND(gray, nullptr, matte), nullptr);
  EXPECT_EQ(NEWQVFMATTEBLEND(gray, rgb, nullptr), nullptr);
  EXPECT_EQ(NEWQVFMATTEBLEND(rgb, nonVisual, matte), nullptr);
  EXPECT_EQ(NEWQVFCONSTBLEND(gray, nonVisual, 0.5), nullptr);
  EXPECT_EQ(NEWQVFCONSTBLEND(nullptr, gray, 0.5), nullptr);
  EXPECT_EQ(Log().destroyed, 0);
  // Pulling the first row still works and gives the original pixels, so the refused calls neither
  // used up a row nor left a conversion in the way.
  EXPECT_EQ(PullRows(gray, 1, 2), (Rows{{1, 2}}));
  EXPECT_EQ(PullRows(rgb, 1, 8), (Rows{{1, 2, 3, 0, 4, 5, 6, 0}}));
  EXPECT_TRUE(matte->COLORSPACE()->EQUAL(HUGRAY.REP()));
  for (QVF* source : std::vector<QVF*>{gray, rgb, nonVisual, matte}) delete source;
}

TEST_F(Blends, MemoryRunningOutGivesNullAndTheInputsBack) {
  platform::testing::ScriptedMessageBoxes boxes;  // every out-of-memory box answered Ignore
  int made = 0, refused = 0;
  // Moves the failure one allocation further on each round, so that it strikes at each stage of
  // building the blend; the later rounds allow enough successes for the blend to be made.
  for (long successes = 0; successes < 30; ++successes) {
    SCOPED_TRACE(successes);
    Log() = {};
    // The gray A needs a conversion to RGB in front of it; the matte is relabelled to be read.
    auto* a = Source(2, QVPIXTYP(2), HUGRAY, {{1, 2}});
    auto* b = Source(2, QVPIXTYP(3), HURGB, {{9, 9, 9, 0, 9, 9, 9, 0}});
    auto* m = Source(2, QVPIXTYP(2), HUGRAY, {{255, 0}});
    // Armed only after the sources exist and reset right after the call, so that the fault hits
    // the blend's own allocations and not those of the sources or of the checks.
    platform::testing::HeapFailAfter(successes, 1);
    QVF* blend = NEWQVFMATTEBLEND(a, b, m);
    platform::testing::HeapResetFaults();
    if (!blend) {
      ++refused;
      EXPECT_EQ(Log().destroyed, 0);
      EXPECT_TRUE(m->COLORSPACE()->EQUAL(HUGRAY.REP())) << "the matte's label given back";
      EXPECT_EQ(PullRows(a, 1, 2), (Rows{{1, 2}}));
      delete a;
      delete b;
      delete m;
      continue;
    }
    ++made;
    // Matte 255 takes the first pixel from A, whose gray 1 has become 1, 1, 1; matte 0 takes the
    // second from B.
    EXPECT_EQ(PullRows(blend, 1, 8), (Rows{{1, 1, 1, 0, 9, 9, 9, 0}}));
    delete blend;
    EXPECT_EQ(Log().destroyed, 3);
  }
  // Both outcomes must have occurred, otherwise the loop would have passed without testing one of
  // the two branches.
  EXPECT_GT(refused, 0);
  EXPECT_GT(made, 0);
}

}  // namespace
