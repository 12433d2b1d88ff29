// The player's blocks: sizes and limits, zero fill, reallocation keeping the contents, live
// counts, injected failures and the new handler's retries, and MAKESTRING.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/kernel.h"
#include "playertest.h"

namespace {

using MemoryTest = PlayerTest;

// Blocks are made, resized, copied and freed through the player's calls, and the results are
// checked together with the live counts. Each test has to free what it makes, since the fixture
// compares those counts before and after. FailAfter and FailNext make coming allocations fail, and
// the plain, huge, resizing and copying calls all draw on the same tally. That drives both the
// null answers and the new handler's retries.
TEST_F(MemoryTest, SizesLimitsAndZeroFill) {
  // A plain block may hold up to 0x10000 bytes inclusive, and one byte more needs the huge call. A
  // request for 0 bytes still yields a block that is not null.
  struct Case {
    bool huge;
    DWORD size;
    bool made;
  } cases[] = {
      {false, 0, true}, {false, 100, true}, {false, 0x10000, true}, {false, 0x10001, false},
      {true, 0x10001, true}, {true, 0x100000, true}, {true, 0x80000000u, false}, {true, 0xFFFFFFFFu, false},
  };
  for (const Case& c : cases) {
    void* block = c.huge ? ALLOCHUGE(c.size, BLOCK_ZEROINIT) : ALLOCBLOCK(c.size, BLOCK_ZEROINIT);
    EXPECT_EQ(block != nullptr, c.made) << c.size;
    if (!block) continue;
    EXPECT_EQ(player::testing::BytesInUse() >= c.size, true);
    auto* bytes = static_cast<uint8_t*>(block);
    // Sampling every 997th byte keeps the large blocks quick to check, and a block of size 0 is
    // not read at all.
    for (DWORD i = 0; i < c.size; i += 997) EXPECT_EQ(bytes[i], 0) << c.size;
    FREEBLOCK(block);
  }
  FREEBLOCK(nullptr);
  int not_a_block = 0;
  FREEBLOCK(&not_a_block);  // ignored
}

TEST_F(MemoryTest, ReallocationKeepsContentsAndCounts) {
  size_t blocks = player::testing::BlocksInUse(), bytes = player::testing::BytesInUse();
  auto* block = static_cast<char*>(ALLOCBLOCK(4, 0));
  std::memcpy(block, "abcd", 4);
  EXPECT_EQ(player::testing::BlocksInUse(), blocks + 1);
  // The count rises by the size asked for, with no bookkeeping bytes included.
  EXPECT_EQ(player::testing::BytesInUse(), bytes + 4);
  // A plain block may grow through the huge call. The zero fill applies from byte 4 on, where the
  // old contents end.
  block = static_cast<char*>(REALLOCHUGE(block, 200000, BLOCK_ZEROINIT));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(std::memcmp(block, "abcd", 4), 0);
  EXPECT_EQ(block[4], 0);
  EXPECT_EQ(block[199999], 0);
  EXPECT_EQ(player::testing::BytesInUse(), bytes + 200000);
  // 0x20000 is less than the current 200000 bytes but over the plain limit, so it is refused. The
  // old pointer stays valid and owned, which is why the null result is not assigned to it.
  EXPECT_EQ(REALLOCBLOCK(block, 0x20000, 0), nullptr);  // too big for a block: left as it was
  EXPECT_EQ(std::memcmp(block, "abcd", 4), 0);
  char* copy = static_cast<char*>(DUPBLOCK(block, 4, 0));
  EXPECT_EQ(std::memcmp(copy, "abcd", 4), 0);
  EXPECT_EQ(player::testing::BlocksInUse(), blocks + 2);
  FREEBLOCK(block);
  FREEBLOCK(copy);
  void* fresh = REALLOCHUGE(nullptr, 8, 0);  // from null: a new block
  EXPECT_NE(fresh, nullptr);
  FREEBLOCK(fresh);
}

TEST_F(MemoryTest, InjectedFailures) {
  // The next two allocations succeed and the two after them fail: a and b are made, then the
  // resize and the copy get null.
  player::testing::FailAfter(2, 2);
  void* a = ALLOCBLOCK(8, 0);
  void* b = ALLOCHUGE(8, 0);
  EXPECT_NE(a, nullptr);
  EXPECT_NE(b, nullptr);
  EXPECT_EQ(REALLOCBLOCK(a, 16, 0), nullptr);  // a failed move leaves the block
  EXPECT_EQ(DUPBLOCK(b, 8, 0), nullptr);
  void* c = ALLOCBLOCK(8, 0);  // the failures are used up
  EXPECT_NE(c, nullptr);
  player::testing::FailNext(1);
  EXPECT_EQ(MAKESTRING(LoadLibrary("tstrings.dll"), 1), nullptr);
  // The handle from LoadLibrary was not kept, so it is looked up by name to balance the load.
  FreeLibrary(GetModuleHandle("tstrings"));
  FREEBLOCK(a);
  FREEBLOCK(b);
  FREEBLOCK(c);
}

// The handler receives nothing but the byte count, so its tally and its answer pass through
// globals.
int g_handler_calls = 0;
int16_t g_handler_answer = 0;
int16_t CountingHandler(DWORD bytes) {
  EXPECT_EQ(bytes, 100u);
  ++g_handler_calls;
  return g_handler_answer;
}

TEST_F(MemoryTest, NewHandlerRetriesWhileItAnswersNonZero) {
  player::SetNewHandler(CountingHandler);
  struct Case {
    int32_t failures;
    int16_t answer;
    int calls;
    bool made;
  } cases[] = {
      {0, 1, 0, true},   // no failure: the handler is not asked
      {2, 1, 2, true},   // asked after each failure, then the third try works
      {3, 0, 1, false},  // a handler that gives up
  };
  for (const Case& c : cases) {
    g_handler_calls = 0;
    g_handler_answer = c.answer;
    player::testing::FailNext(c.failures);
    void* block = ALLOCBLOCK(100, 0);
    EXPECT_EQ(block != nullptr, c.made) << c.failures;
    EXPECT_EQ(g_handler_calls, c.calls) << c.failures;
    FREEBLOCK(block);
    // A handler that gives up after the first of three failures leaves two pending, which would
    // otherwise hit later allocations.
    player::testing::ResetFaults();
  }
}

TEST_F(MemoryTest, MakeStringCopiesTheModulesString) {
  HINSTANCE module = LoadLibrary("tstrings.dll");
  ASSERT_GE(module, HINSTANCE_ERROR);
  char* text = MAKESTRING(module, 10);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "Save file?");
  // The string is a player block owned by the caller and is released like any other.
  FREEBLOCK(text);
  EXPECT_EQ(MAKESTRING(module, 99), nullptr);
  FreeLibrary(module);
}

}  // namespace
