// LoadString: strings found by id in a module's table, cut to the buffer and always ended; a
// missing id, module or table answers 0 with an empty buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "leakcheck.h"
#include "platform/kernel.h"

namespace {

class LoadStringTest : public limner::testing::CountedTest {};

TEST_F(LoadStringTest, FindsCutsAndRefuses) {
  HINSTANCE module = LoadLibrary("tstrings.dll");
  ASSERT_GE(module, HINSTANCE_ERROR);
  struct Case {
    HINSTANCE module;
    UINT id;
    int16_t size;
    int16_t length;
    const char* text;
  } cases[] = {
      {module, 1, 64, 10, "(Untitled)"},
      {module, 40000, 64, 9, "a high id"},
      {module, 10, 5, 4, "Save"},   // cut to size - 1
      {module, 10, 1, 0, ""},       // room for the zero only
      {module, 12, 64, 0, ""},      // an empty string
      {module, 2, 64, 0, ""},       // no such id
      {HINSTANCE(0x7777), 1, 64, 0, ""},
  };
  for (const Case& c : cases) {
    char buffer[64];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(LoadString(c.module, c.id, buffer, c.size), c.length) << c.id;
    EXPECT_STREQ(buffer, c.text) << c.id;
  }
  char untouched = 'x';
  EXPECT_EQ(LoadString(module, 1, &untouched, 0), 0);
  EXPECT_EQ(untouched, 'x');
  FreeLibrary(module);
}

}  // namespace
