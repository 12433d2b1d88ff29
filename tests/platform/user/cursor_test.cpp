// Cursors: system cursors by number, one handle each for the process, and SetCursor answering
// the previous cursor.
#include <gtest/gtest.h>

#include "leakcheck.h"
#include "platform/user.h"

namespace {

class Cursors : public limner::testing::CountedTest {};

TEST_F(Cursors, SystemCursorsAndTheCurrentOne) {
  HCURSOR wait = LoadCursor(0, IDC_WAIT);
  HCURSOR arrow = LoadCursor(0, IDC_ARROW);
  EXPECT_NE(wait, 0);
  EXPECT_NE(wait, arrow);
  EXPECT_EQ(LoadCursor(0, IDC_WAIT), wait);
  EXPECT_EQ(LoadCursor(0, 1), 0);
  EXPECT_EQ(LoadCursor(HINSTANCE(40), IDC_WAIT), 0);
  HCURSOR before = SetCursor(arrow);
  EXPECT_EQ(SetCursor(wait), arrow);
  EXPECT_EQ(platform::testing::CurrentCursor(), wait);
  EXPECT_EQ(SetCursor(before), wait);
}

}  // namespace
