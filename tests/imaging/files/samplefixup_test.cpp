// Sample fix-ups: which function QVMAKESAMPLEFIXUP chooses for the stored bits, white-is-zero flag
// and colour-space kind, and what each does to a row in place (inversions, sample widening with and
// without the gray table, 3-to-4 byte spreading), with bytes outside the row left alone.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "qv/huspace.h"
#include "qv/qvcodecregistry.h"

namespace {

// One row put through one fix-up. The function works in place, so the buffer must already have
// room for the widened pixels. The whole buffer is compared afterwards, so a write past the row
// shows up as a changed 0xAA.
struct Case {
  const char* why;
  int16_t bits;
  // True is -1 here, and the fix-up has to report the same value back.
  int16_t whiteIsZero;
  int16_t kind;
  int32_t pixels;
  std::vector<uint8_t> row;       // as stored, with room for the output and a guard byte after it
  std::vector<uint8_t> expected;  // the whole buffer afterwards
  // Bits per pixel reported after the fix-up: 2 and 4 become 8, while 24 stays 24 although each
  // pixel then takes four bytes.
  int16_t bitsOut;
};

// Gray samples are stretched to 0 to 255. For 4 bits the step is 17, so 0x12 gives 17 and 34, or
// 14 * 17 = 238 and 13 * 17 = 221 when white is zero. Complementing 1-bit rows includes the
// padding: ten pixels take two bytes and all 16 bits flip, so 0xC0 becomes 0x3F.
const Case kCases[] = {
    {"4-bit gray, odd count: the last pixel is the high nibble",
     4,
     0,
     HUKIND_GRAY,
     5,
     {0x12, 0x34, 0x50, 0, 0, 0xAA},
     {17, 34, 51, 68, 85, 0xAA},
     8},
    {"4-bit gray, white is zero",
     4,
     -1,
     HUKIND_GRAY,
     5,
     {0x12, 0x34, 0x50, 0, 0, 0xAA},
     {238, 221, 204, 187, 170, 0xAA},
     8},
    {"4-bit palette: the nibble is the index",
     4,
     0,
     HUKIND_PALETTE,
     4,
     {0x0F, 0xA5, 0, 0, 0xAA},
     {0, 15, 10, 5, 0xAA},
     8},
    {"2-bit gray: four samples a byte, 85 a step",
     2,
     0,
     HUKIND_GRAY,
     5,
     {0x1B, 0xC0, 0, 0, 0, 0xAA},
     {0, 85, 170, 255, 255, 0xAA},
     8},
    {"2-bit palette", 2, 0, HUKIND_PALETTE, 4, {0xE4, 0, 0, 0, 0xAA}, {3, 2, 1, 0, 0xAA}, 8},
    {"1-bit, white is zero false: every byte of the row complemented",
     1,
     0,
     HUKIND_BITONAL,
     10,
     {0x0F, 0xC0, 0xAA},
     {0xF0, 0x3F, 0xAA},
     1},
    {"1-bit, white is zero: nothing to do",
     1,
     -1,
     HUKIND_BITONAL,
     10,
     {0x0F, 0xC0, 0xAA},
     {0x0F, 0xC0, 0xAA},
     1},
    {"8-bit gray, white is zero: the pixels' bytes inverted",
     8,
     -1,
     HUKIND_GRAY,
     3,
     {0x00, 0x10, 0xFF, 0xAA},
     {0xFF, 0xEF, 0x00, 0xAA},
     8},
    {"8-bit gray, black is zero: nothing to do", 8, 0, HUKIND_GRAY, 3, {1, 2, 3, 0xAA}, {1, 2, 3, 0xAA}, 8},
    {"8-bit palette, white is zero: no inversion outside gray",
     8,
     -1,
     HUKIND_PALETTE,
     3,
     {1, 2, 3, 0xAA},
     {1, 2, 3, 0xAA},
     8},
    {"24 bits: spread to four bytes, the fourth keeps what it held",
     24,
     0,
     HUKIND_RGB,
     2,
     {1, 2, 3, 4, 5, 6, 0x77, 0x88, 0xAA},
     {1, 2, 3, 4, 4, 5, 6, 0x88, 0xAA},
     24},
    {"32 bits: nothing to do", 32, 0, HUKIND_RGB, 1, {1, 2, 3, 4, 0xAA}, {1, 2, 3, 4, 0xAA}, 32},
};

TEST(SampleFixups, ChosenFunctionsOnRows) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    QVSAMPLEFIXUP fixup{};
    QVMAKESAMPLEFIXUP(c.bits, c.whiteIsZero, 0x1234, c.kind, &fixup);
    EXPECT_EQ(fixup.bitsIn, c.bits);
    EXPECT_EQ(fixup.bitsOut, c.bitsOut);
    EXPECT_EQ(fixup.whiteIsZero, c.whiteIsZero);
    EXPECT_EQ(fixup.word, 0x1234);
    std::vector<uint8_t> row = c.row;
    // A null function is accepted as "nothing to do"; the row must then equal its stored form.
    if (fixup.function) fixup.function(row.data(), c.pixels, &fixup);
    EXPECT_EQ(row, c.expected);
    qv::FreeSampleFixupTable(fixup);
    // Freeing runs for every case, with or without a table, and must leave the pointer null.
    EXPECT_EQ(fixup.lookup, nullptr);
  }
}

// White-is-zero gray is inverted by the table itself: entry i holds 17 * (15 - i), so sample 0
// maps to 255.
TEST(SampleFixups, GrayTablesOnlyForGray) {
  QVSAMPLEFIXUP gray{};
  QVMAKESAMPLEFIXUP(4, 0, 0, HUKIND_GRAY, &gray);
  ASSERT_NE(gray.lookup, nullptr);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(gray.lookup[i], 17 * i);
  QVSAMPLEFIXUP white{};
  QVMAKESAMPLEFIXUP(4, -1, 0, HUKIND_GRAY, &white);
  ASSERT_NE(white.lookup, nullptr);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(white.lookup[i], 17 * (15 - i));
  QVSAMPLEFIXUP palette{};
  QVMAKESAMPLEFIXUP(4, 0, 0, HUKIND_PALETTE, &palette);
  EXPECT_EQ(palette.lookup, nullptr);

  // A copy has a table of its own.
  QVSAMPLEFIXUP copy{};
  // Each fix-up owns its table and is freed separately below, so a shared pointer would be freed
  // twice.
  ASSERT_TRUE(qv::CopySampleFixup(gray, copy));
  ASSERT_NE(copy.lookup, nullptr);
  EXPECT_NE(copy.lookup, gray.lookup);
  EXPECT_EQ(0, std::memcmp(copy.lookup, gray.lookup, 16));
  EXPECT_EQ(copy.function, gray.function);
  qv::FreeSampleFixupTable(gray);
  qv::FreeSampleFixupTable(white);
  qv::FreeSampleFixupTable(copy);
}

// Wide rows in place against a separate computation of the same layout.
TEST(SampleFixups, WideRowsInPlace) {
  std::mt19937 random(7);
  // Odd, so the last 4-bit pixel, number 40000, sits alone in the high nibble of byte 20000.
  const int32_t pixels = 40001;  // more than 16 bits of pixels
  std::vector<uint8_t> packed(size_t(pixels) * 4 + 1);
  for (auto& b : packed) b = uint8_t(random());

  QVSAMPLEFIXUP spread{};
  QVMAKESAMPLEFIXUP(24, 0, 0, HUKIND_RGB, &spread);
  std::vector<uint8_t> row = packed;
  spread.function(row.data(), pixels, &spread);
  // Source and output overlap: pixel 1 lands on bytes 4 to 6, and byte 6 is where pixel 2 starts.
  // Going front to back without saving it would corrupt the later pixels.
  for (int32_t i = 0; i < pixels; ++i) {
    for (int k = 0; k < 3; ++k) ASSERT_EQ(row[size_t(4 * i + k)], packed[size_t(3 * i + k)]) << i;
    // The fourth byte is compared at its own position in the buffer, since spreading must not
    // write there.
    ASSERT_EQ(row[size_t(4 * i + 3)], packed[size_t(4 * i + 3)]) << i;
  }

  QVSAMPLEFIXUP nibbles{};
  QVMAKESAMPLEFIXUP(4, 0, 0, HUKIND_PALETTE, &nibbles);
  row = packed;
  nibbles.function(row.data(), pixels, &nibbles);
  for (int32_t p = 0; p < pixels; ++p) {
    uint8_t byte = packed[size_t(p / 2)];
    ASSERT_EQ(row[size_t(p)], p % 2 ? byte & 15 : byte >> 4) << p;
  }
  // The first byte after the widened row must be untouched.
  EXPECT_EQ(row[size_t(pixels)], packed[size_t(pixels)]);
}

}  // namespace
