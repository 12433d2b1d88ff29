// lstrcmp: a case-sensitive byte order with null sorting first.
#include <gtest/gtest.h>

#include "platform/kernel.h"

namespace {

// Checks only the sign of lstrcmp's answer, since (got > 0) - (got < 0) folds any difference to
// -1, 0 or 1; byte 0xE9 is 233 against 122 for "z", so it must sort later.
TEST(Lstrcmp, OrdersBytesWithCaseCounting) {
  struct Case {
    const char* why;
    const char* a;
    const char* b;
    int sign;
  } cases[] = {
      {"equal", "NAME.LPT", "NAME.LPT", 0},
      {"case counts", "NAME.LPT", "NAME.lpt", -1},
      {"prefix first", "NAME", "NAME.LPT", -1},
      {"later byte", "b", "a", 1},
      {"high bytes are unsigned", "\xe9", "z", 1},
      {"null first", nullptr, "", -1},
      {"both null", nullptr, nullptr, 0},
  };
  for (const Case& c : cases) {
    const int got = lstrcmp(c.a, c.b);
    EXPECT_EQ((got > 0) - (got < 0), c.sign) << c.why;
  }
}

}  // namespace
