// The controls' arithmetic: ranges as SetRange leaves them, rounding, the mapping between values
// and pixels with its guards (no track, limits at the ends of the 32-bit range), and the number
// text rules; then thousands of random cases checked once against the model in tests/tools.
#include "controlmath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "scratch.h"

namespace {

using namespace dialkit::detail;

TEST(ControlMath, RangesRoundingAndPixels) {
  struct RangeCase {
    int32_t lo, hi, wantLo, wantHi;
  };
  // Reversed limits are swapped, 10,5 giving 5,10, and equal ones are widened by one so that the
  // range is never empty: 7,7 becomes 7,8. At INT32_MAX there is no room above, so the minimum
  // moves down instead.
  const RangeCase ranges[] = {
      {10, 5, 5, 10},
      {7, 7, 7, 8},
      {0, 100, 0, 100},
      {INT32_MAX, INT32_MAX, INT32_MAX - 1, INT32_MAX},
      {INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN + 1},
      {INT32_MAX, INT32_MIN, INT32_MIN, INT32_MAX},
  };
  for (const RangeCase& c : ranges) {
    const SliderRange r = OrderRange(c.lo, c.hi);
    EXPECT_EQ(r.minimum, c.wantLo) << c.lo << "," << c.hi;
    EXPECT_EQ(r.maximum, c.wantHi) << c.lo << "," << c.hi;
  }
  EXPECT_EQ(ClampValue(20, OrderRange(5, 10)), 10.0);
  EXPECT_EQ(ClampValue(-3, OrderRange(5, 10)), 5.0);

  struct RoundCase {
    double value;
    int32_t pos;
  };
  // Halves round away from zero on both sides, so -2.5 gives -3 and not -2. The last two rows are
  // the ends of int32_t, which a double holds exactly.
  const RoundCase rounding[] = {{-2.5, -3},
                                {2.5, 3},
                                {2.49, 2},
                                {-2.49, -2},
                                {0, 0},
                                {2147483647.0, INT32_MAX},
                                {-2147483648.0, INT32_MIN}};
  for (const RoundCase& c : rounding) EXPECT_EQ(RoundPos(c.value), c.pos) << c.value;

  // A 0-100 range over 100 pixels from x = 16.
  const SliderRange r{0, 100};
  EXPECT_EQ(PosToPixel(0, r, 16, 100), 16);
  // Halfway through the range is halfway along the track: 16 + 50 * 100 / 100 = 66.
  EXPECT_EQ(PosToPixel(50, r, 16, 100), 66);
  EXPECT_EQ(PosToPixel(100, r, 16, 100), 116);
  EXPECT_EQ(PixelToPos(10, r, 16, 100), 0.0) << "left of the track";
  EXPECT_EQ(PixelToPos(200, r, 16, 100), 100.0) << "right of it";
  // The inverse mapping: pixel 41 is 25 pixels into a track of 100, so a quarter of 0-100.
  EXPECT_EQ(PixelToPos(41, r, 16, 100), 25.0);
  // No track (a control narrower than its thumb and arrows): every pixel is the minimum, every
  // value the track's start.
  for (int32_t track : {0, -7})
    for (int32_t px : {-100, 16, 17, 500}) EXPECT_EQ(PixelToPos(px, SliderRange{-5, 9}, 16, track), -5.0);
  // The value is the range's maximum, yet without a track it still lands on the start, 16.
  EXPECT_EQ(PosToPixel(9, SliderRange{-5, 9}, 16, -7), 16);
  // The whole 32-bit range, and pixels kept within 16 bits.
  const SliderRange all{INT32_MIN, INT32_MAX};
  EXPECT_EQ(PosToPixel(INT32_MAX, all, 0, 30000), 30000);
  // The width of this range, 4294967295, does not fit in 32 bits, so a mapping that subtracted the
  // limits as int32_t would miss the middle.
  EXPECT_EQ(PosToPixel(0, all, 0, 30000), 15000);
  // 32000 + 30000 = 62000 is past the largest 16-bit pixel and is held at 32767.
  EXPECT_EQ(PosToPixel(100, r, 32000, 30000), 32767);
  EXPECT_EQ(PosToPixel(0, r, -32768, 100), -32768);
}

TEST(ControlMath, NumberText) {
  struct Case {
    const char* text;
    const char* clean;
    bool found;
    int32_t number;
  };
  // The number is read from the cleaned text, not the typed one. A minus after a digit or on its
  // own empties the text, while letters and blanks stay. Text with no digits such as "abc" still
  // counts as found, with value 0; empty or blank text does not. Numbers beyond 32 bits saturate
  // at the nearer end.
  const Case cases[] = {
      {"12-3", "", false, 0},
      {"-7", "-7", true, -7},
      {"-", "", false, 0},
      {"", "", false, 0},
      {"40000", "40000", true, 40000},
      {"  42 17", "  42 17", true, 42},
      {"9999999999", "9999999999", true, INT32_MAX},
      {"-99999999999999999999", "-99999999999999999999", true, INT32_MIN},
      {"2147483648", "2147483648", true, INT32_MAX},
      {"-2147483648", "-2147483648", true, INT32_MIN},
      {"+15x", "+15x", true, 15},
      {"abc", "abc", true, 0},
      {"   ", "   ", false, 0},
      {"\t8", "\t8", true, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string clean = CleanNumberText(c.text);
    EXPECT_EQ(clean, c.clean);
    // Starts as true so that the rows expecting false fail if ReadNumber leaves the flag
    // untouched.
    bool found = true;
    EXPECT_EQ(ReadNumber(clean, &found), c.number);
    EXPECT_EQ(found, c.found);
  }
  // The limit is the wider end's length with its sign: "-50" takes 3 characters, "50" only 2.
  EXPECT_EQ(NumberTextLimit(-50, 50), 3);
  EXPECT_EQ(NumberTextLimit(0, 100), 3);
  EXPECT_EQ(NumberTextLimit(0, 100000), 6);
  EXPECT_EQ(NumberTextLimit(0, 0), 0) << "zero has no digits";
  EXPECT_EQ(NumberTextLimit(INT32_MIN, 0), 11) << "the minimum's magnitude needs 64 bits";
}

// Random cases, each answered by the code and by the model; every answer must agree.
TEST(ControlMath, RandomCasesAgreeWithTheModel) {
  // The fixed seed repeats the same cases on every run. Adding or removing a draw changes the
  // cases after it.
  std::mt19937 random(20240601);
  // A quarter of the draws are small (-100 to 100), a quarter lie within 2 of either 32-bit end,
  // and the other half are arbitrary.
  auto any32 = [&] {
    switch (random() % 4) {
      case 0:
        return int32_t(random() % 201) - 100;
      case 1:
        return int32_t(random() % 2) ? INT32_MAX - int32_t(random() % 3) : INT32_MIN + int32_t(random() % 3);
      default:
        return int32_t(random());
    }
  };
  // Each question written to cases needs exactly one answer line in expected, in the same order,
  // because the comparison below pairs them by line.
  std::ostringstream cases, expected;
  expected.precision(17);
  for (int i = 0; i < 3000; ++i) {
    const int32_t a = any32(), b = any32();
    cases << "range " << a << " " << b << "\n";
    const SliderRange r = OrderRange(a, b);
    expected << r.minimum << " " << r.maximum << "\n";
    // The limits are subtracted as doubles since their distance can overflow int32_t. The factor
    // runs from 0 to 1 with both ends included.
    const double value =
        double(r.minimum) + (double(r.maximum) - double(r.minimum)) * double(random() % 1001) / 1000.0;
    // Snaps to the nearest half, 12.3 becoming 12.5, so that ties come up often.
    const double rounded = std::round(value * 2) / 2;  // halves included
    char text[64];
    // 17 significant digits carry a double through text unchanged, so the model works on the very
    // same value.
    std::snprintf(text, sizeof text, "%.17g", rounded);
    cases << "pos " << text << "\n";
    expected << RoundPos(rounded) << "\n";
    // The track runs from -20 to 379, so some cases have none.
    const int32_t base = int32_t(random() % 40) - 10, track = int32_t(random() % 400) - 20;
    std::snprintf(text, sizeof text, "%.17g", value);
    cases << "p2x " << text << " " << r.minimum << " " << r.maximum << " " << base << " " << track << "\n";
    expected << PosToPixel(value, r, base, track) << "\n";
    // From 20 pixels before the track's start to 419 after it, beyond the longest track.
    const int32_t px = base + int32_t(random() % 440) - 20;
    cases << "x2p " << px << " " << r.minimum << " " << r.maximum << " " << base << " " << track << "\n";
    std::snprintf(text, sizeof text, "%.17g", PixelToPos(px, r, base, track));
    expected << text << "\n";
    cases << "limit " << a << " " << b << "\n";
    expected << NumberTextLimit(a, b) << "\n";
    // A text of digits, signs, blanks and letters, sometimes far longer than any limit.
    static const char alphabet[] = "0123456789-+ x\t";
    std::string t;
    const size_t length = random() % 8 == 0 ? 40 + random() % 40 : random() % 12;
    for (size_t k = 0; k < length; ++k) t += alphabet[random() % (sizeof alphabet - 1)];
    std::string hex;
    // Sent as hex because blanks and tabs in the text would break up the line's fields: "- 1" goes
    // out as 2d2031.
    for (unsigned char c : t) {
      std::snprintf(text, sizeof text, "%02x", c);
      hex += text;
    }
    cases << "text " << hex << "\n";
    const std::string clean = CleanNumberText(t);
    bool found = false;
    const int32_t number = ReadNumber(clean, &found);
    std::string cleanHex;
    for (unsigned char c : clean) {
      std::snprintf(text, sizeof text, "%02x", c);
      cleanHex += text;
    }
    // A bare "-" marks an empty cleaned text and keeps the line at three fields; a real minus
    // would appear as 2d.
    expected << (cleanHex.empty() ? "-" : cleanHex) << " " << (found ? 1 : 0) << " " << number << "\n";
  }
  ScratchFolder scratch;
  const std::string in = scratch / "cases.txt", out = scratch / "model.txt";
  std::FILE* f = std::fopen(in.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs(cases.str().c_str(), f);
  // Closing flushes the questions to disk, which must happen before the model reads them.
  std::fclose(f);
  // LIMNER_TEST_TOOLS has to be a string literal, as it is joined to its neighbours at compile
  // time.
  const std::string command =
      "/usr/bin/python3 " LIMNER_TEST_TOOLS "/dialkit_model.py < '" + in + "' > '" + out + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  f = std::fopen(out.c_str(), "r");
  ASSERT_NE(f, nullptr);
  std::string model;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) model.append(buffer, n);
  std::fclose(f);
  std::istringstream want(expected.str()), got(model), asked(cases.str());
  std::string w, g, q;
  int line = 0, differ = 0;
  while (std::getline(want, w)) {
    ++line;
    // Read in step with the answers so that a mismatch can name its question.
    std::getline(asked, q);
    ASSERT_TRUE(std::getline(got, g)) << "the model stopped at line " << line;
    // Every mismatch is counted, but only the first ten are printed.
    if (w != g && ++differ <= 10) ADD_FAILURE() << q << ": code " << w << ", model " << g;
  }
  EXPECT_EQ(differ, 0);
}

}  // namespace
