// Debug output: every text kept in order for tests to read, cleared on request.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/kernel.h"
#include "platform/testing.h"

namespace {

namespace pt = platform::testing;

TEST(DebugOutput, CapturedInOrderAndCleared) {
  pt::ClearDebugOutput();
  OutputDebugString("first\n");
  OutputDebugString(nullptr);
  OutputDebugString("");
  OutputDebugString("second");
  EXPECT_EQ(pt::DebugOutput(), (std::vector<std::string>{"first\n", "", "second"}));
  pt::ClearDebugOutput();
  EXPECT_TRUE(pt::DebugOutput().empty());
}

}  // namespace
