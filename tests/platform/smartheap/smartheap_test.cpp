// The memory manager under the imaging library: caps and injected failures, the error handler
// retried while it answers 1, the nesting count that stops a handler from recursing, bad pointers
// and double frees sent to the handler, the default handler's report, and the new handler.
#include "platform/smartheap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/testing.h"

namespace {

namespace pt = platform::testing;

// What the handlers saw; the handlers are plain functions, as the manager takes them.
struct Seen {
  std::vector<_MEM_ERROR_INFO> errors;
  std::vector<uint32_t> new_requests;
  std::vector<int16_t> nesting;
  // Both recording handlers draw on this count: with 2 they answer 1, 1 and then 0.
  int retries = 0;  // answers of 1 still to give
  // Starts non-null, so a null found later proves that the allocation inside the handler ran and
  // failed.
  void* inner = reinterpret_cast<void*>(1);
};
Seen seen;

BOOL recording_handler(_MEM_ERROR_INFO* info) {
  // Copied, so the record can be read after the handler has returned.
  seen.errors.push_back(*info);
  seen.nesting.push_back(MemErrorNesting());
  if (seen.retries > 0) {
    --seen.retries;
    return 1;
  }
  return 0;
}

// Allocates while the manager is already inside a handler, the case the nesting count exists for.
BOOL allocating_handler(_MEM_ERROR_INFO* info) {
  seen.errors.push_back(*info);
  seen.inner = MemAllocPtr(16, 0);  // fails at once inside a handler, without asking again
  return 0;
}

BOOL recording_new_handler(uint32_t bytes) {
  seen.new_requests.push_back(bytes);
  if (seen.retries > 0) {
    --seen.retries;
    return 1;
  }
  return 0;
}

class SmartHeap : public ::testing::Test {
 protected:
  void SetUp() override {
    seen = Seen{};
    previous_ = MemSetErrorHandler(nullptr);
  }
  // Faults, handlers and the nesting count belong to the whole process, so whatever a test leaves
  // behind is undone here, even after a failed ASSERT.
  void TearDown() override {
    pt::HeapResetFaults();
    MemSetErrorHandler(previous_);
    MemSetNewHandler(nullptr);
    MemSetErrorNesting(0);
  }
  MEM_ERROR_FN previous_ = nullptr;
};

TEST_F(SmartHeap, BlocksSizesAndZeroFill) {
  // Blocks may already be in use, so the counts are compared with this starting point and not with
  // 0.
  size_t blocks = pt::HeapBlocksInUse(), bytes = pt::HeapBytesInUse();
  auto* p = static_cast<uint8_t*>(MemAllocPtr(1000, MEM_ZEROINIT));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::count(p, p + 1000, 0), 1000);
  EXPECT_EQ(MemSizePtr(p), 1000u);
  EXPECT_EQ(pt::HeapBlocksInUse(), blocks + 1);
  EXPECT_EQ(pt::HeapBytesInUse(), bytes + 1000);
  std::memset(p, 0x5A, 1000);
  // With MEM_ZEROINIT only the added bytes, 1000 to 2999, are cleared; the first 1000 keep their
  // 0x5A. The old pointer must not be used after a successful resize.
  auto* q = static_cast<uint8_t*>(MemReAllocPtr(p, 3000, MEM_ZEROINIT));
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(std::count(q, q + 1000, 0x5A), 1000);
  EXPECT_EQ(std::count(q + 1000, q + 3000, 0), 2000);
  EXPECT_EQ(MemSizePtr(q), 3000u);
  MemFreePtr(q);
  MemFreePtr(nullptr);
  EXPECT_EQ(pt::HeapBlocksInUse(), blocks);
  EXPECT_EQ(pt::HeapBytesInUse(), bytes);
  EXPECT_TRUE(seen.errors.empty());
}

TEST_F(SmartHeap, CapAndInjectedFailures) {
  // The cap covers all bytes in use, so it is set 100 above the present level. A block of 60 fits
  // and a second does not, while a single block of 100 shows that reaching the cap exactly is
  // allowed.
  pt::HeapSetCap(pt::HeapBytesInUse() + 100);
  void* a = MemAllocPtr(60, 0);
  EXPECT_NE(a, nullptr);
  EXPECT_EQ(MemAllocPtr(60, 0), nullptr);  // 120 bytes would pass the cap
  MemFreePtr(a);
  a = MemAllocPtr(100, 0);
  EXPECT_NE(a, nullptr);
  MemFreePtr(a);
  pt::HeapSetCap(0);

  // Two allocations pass, the next two fail, and the fifth passes again.
  pt::HeapFailAfter(2, 2);
  std::vector<bool> got;
  for (int i = 0; i < 5; ++i) {
    void* p = MemAllocPtr(8, 0);
    got.push_back(p != nullptr);
    MemFreePtr(p);
  }
  EXPECT_EQ(got, (std::vector<bool>{true, true, false, false, true}));

  void* block = MemAllocPtr(8, 0);
  // Seven letters and the null fill the block's 8 bytes exactly.
  std::memcpy(block, "keepme!", 8);
  pt::HeapFailNext(1);
  EXPECT_EQ(MemReAllocPtr(block, 64, 0), nullptr);
  EXPECT_STREQ(static_cast<char*>(block), "keepme!") << "a failed resize keeps the old block";
  EXPECT_EQ(MemSizePtr(block), 8u);
  MemFreePtr(block);
}

TEST_F(SmartHeap, TheErrorHandlerIsAskedWhileItAnswersRetry) {
  MemSetErrorHandler(recording_handler);
  struct Case {
    const char* why;
    int failures;  // injected in a row
    int retries;   // answers of 1 the handler gives
    bool allocated;
    size_t asked;  // times the handler was asked
  };
  // Each failed attempt uses up one injected failure and asks the handler once. With 2 failures
  // and 5 retries the third attempt succeeds after 2 questions; with 5 failures and 2 retries the
  // answers 1, 1, 0 end it after 3.
  const Case cases[] = {
      {"fail at once when the handler answers 0", 3, 0, false, 1},
      {"retried twice, then the allocation succeeds", 2, 5, true, 2},
      {"retried until the handler gives up", 5, 2, false, 3},
  };
  for (const Case& c : cases) {
    seen = Seen{};
    seen.retries = c.retries;
    pt::HeapFailNext(c.failures);
    void* p = MemAllocPtr(1234, 0);
    EXPECT_EQ(p != nullptr, c.allocated) << c.why;
    ASSERT_EQ(seen.errors.size(), c.asked) << c.why;
    for (size_t i = 0; i < c.asked; ++i) {
      EXPECT_EQ(seen.errors[i].errorCode, MEM_OUT_OF_MEMORY) << c.why;
      EXPECT_EQ(seen.errors[i].argSize, 1234u) << c.why;
      // The count is raised while the handler runs and is back at 0 once the allocation returns.
      EXPECT_EQ(seen.nesting[i], 1) << c.why;
    }
    EXPECT_EQ(MemErrorNesting(), 0) << c.why;
    MemFreePtr(p);
    // The first and third cases each leave 2 injected failures unused; they are dropped before the
    // next case.
    pt::HeapResetFaults();
  }
}

TEST_F(SmartHeap, TheNestingCountStopsRecursion) {
  MemSetErrorHandler(allocating_handler);
  // More failures than the outer and inner attempts can use, so neither succeeds by running out of
  // them.
  pt::HeapFailNext(10);
  EXPECT_EQ(MemAllocPtr(64, 0), nullptr);
  EXPECT_EQ(seen.errors.size(), 1u) << "the allocation inside the handler asked the handler again";
  EXPECT_EQ(seen.inner, nullptr);
  EXPECT_EQ(MemErrorNesting(), 0);

  // A handler that never returned (it ended the task) may leave the count raised; lowering it by
  // hand lets the next failure reach the handler again.
  MemSetErrorHandler(recording_handler);
  // With the count already at 1, the failure below returns null without asking the handler.
  MemSetErrorNesting(1);
  pt::HeapFailNext(1);
  seen = Seen{};
  EXPECT_EQ(MemAllocPtr(64, 0), nullptr);
  EXPECT_TRUE(seen.errors.empty());
  MemSetErrorNesting(MemErrorNesting() - 1);
  pt::HeapFailNext(1);
  EXPECT_EQ(MemAllocPtr(64, 0), nullptr);
  EXPECT_EQ(seen.errors.size(), 1u);
  // A negative value is held at 0, so lowering the count too far does no harm.
  MemSetErrorNesting(-5);
  EXPECT_EQ(MemErrorNesting(), 0);
}

TEST_F(SmartHeap, BadPointersAndDoubleFreesGoToTheHandler) {
  MemSetErrorHandler(recording_handler);
  int not_a_block = 0;
  size_t blocks = pt::HeapBlocksInUse();
  // The address of a local, which the manager never handed out.
  MemFreePtr(&not_a_block);
  void* p = MemAllocPtr(32, 0);
  MemFreePtr(p);
  MemFreePtr(p);
  EXPECT_EQ(MemReAllocPtr(&not_a_block, 10, 0), nullptr);
  // One report each for the foreign pointer, the second free and the resize; the valid allocation
  // and its first free add none.
  ASSERT_EQ(seen.errors.size(), 3u);
  EXPECT_EQ(seen.errors[0].errorCode, MEM_BAD_POINTER);
  EXPECT_EQ(seen.errors[0].argPtr, &not_a_block);
  EXPECT_EQ(seen.errors[1].errorCode, MEM_DOUBLE_FREE);
  EXPECT_EQ(seen.errors[1].argPtr, p);
  EXPECT_EQ(seen.errors[2].errorCode, MEM_BAD_POINTER);
  EXPECT_EQ(pt::HeapBlocksInUse(), blocks);
  EXPECT_EQ(MemSizePtr(&not_a_block), 0u);
}

TEST_F(SmartHeap, WithoutAHandlerTheDefaultOneReports) {
  pt::ClearDebugOutput();
  int not_a_block = 0;
  MemFreePtr(&not_a_block);
  pt::HeapFailNext(1);
  EXPECT_EQ(MemAllocPtr(77, 0), nullptr);
  const std::vector<std::string> expected = {"SmartHeap: invalid pointer freed\n"};
  EXPECT_EQ(pt::DebugOutput(), expected) << "out of memory without a handler is only a null answer";
  // Filled in by hand, because the failed allocation above did not reach the default handler's
  // report.
  _MEM_ERROR_INFO info{MEM_OUT_OF_MEMORY, 77, nullptr};
  EXPECT_EQ(MemDefaultErrorHandler(&info), 0);
  EXPECT_EQ(pt::DebugOutput().back(), "SmartHeap: out of memory (77 bytes)\n");
  EXPECT_EQ(MemDefaultErrorHandler(nullptr), 0);
}

TEST_F(SmartHeap, TheNewHandlerServesTheOperatorNewRoad) {
  MemSetErrorHandler(recording_handler);
  MemSetNewHandler(recording_new_handler);
  // One failure and one answer of 1: the handler is asked once with the size 500, and the second
  // attempt succeeds.
  seen.retries = 1;
  pt::HeapFailNext(1);
  void* p = MemNewPtr(500);
  EXPECT_NE(p, nullptr);
  EXPECT_EQ(seen.new_requests, std::vector<uint32_t>{500});
  EXPECT_TRUE(seen.errors.empty()) << "the error handler is not asked on this road";
  MemFreePtr(p);

  // The retry was spent above, so the handler answers 0 at its first question. That makes 2
  // requests in all, and TearDown clears the failures left over.
  pt::HeapFailNext(3);
  EXPECT_EQ(MemNewPtr(9), nullptr);
  EXPECT_EQ(seen.new_requests.size(), 2u);
  // Setting a handler returns the one it replaces, which shows that both were still in place.
  EXPECT_EQ(MemSetNewHandler(nullptr), recording_new_handler);
  EXPECT_EQ(MemSetErrorHandler(nullptr), recording_handler);
}

}  // namespace
