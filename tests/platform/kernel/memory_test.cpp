// Global memory: zero-init, sizes, lock counts, resizing that keeps contents and honours fixed and
// locked blocks, flag changes, blocks found from interior pointers, freeing across libraries, and
// the injected allocation failures.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/handles.h"
#include "platform/kernel.h"
#include "platform/testing.h"

namespace {

namespace pt = platform::testing;

// With n == 0 the loop does not run and the answer is true, so the resize to 0 bytes passes
// without p being read.
bool all_bytes(const void* p, size_t n, uint8_t value) {
  auto* b = static_cast<const uint8_t*>(p);
  for (size_t i = 0; i < n; ++i)
    if (b[i] != value) return false;
  return true;
}

// Takes one lock and gives it back, so the block's lock count is the same afterwards. The block
// must be valid, since the result of GlobalLock goes to memset unchecked.
void fill(HGLOBAL block, uint8_t value) {
  std::memset(GlobalLock(block), value, GlobalSize(block));
  GlobalUnlock(block);
}

TEST(GlobalMemory, AllocateLockAndFree) {
  // Both counters are read before the first allocation. The end of the test expects exactly these
  // values again, which catches a block freed without its handle or a handle freed without its
  // block.
  size_t blocks = pt::GlobalBlocksInUse();
  int handles = platform::HandleLiveCount(platform::HandleKind::Global);
  HGLOBAL zeroed = GlobalAlloc(GHND, 100000);  // a block past 64 KB
  HGLOBAL fixed = GlobalAlloc(GMEM_FIXED | GMEM_SHARE, 10);
  ASSERT_NE(zeroed, 0);
  ASSERT_NE(fixed, 0);
  EXPECT_GE(zeroed, 32);
  EXPECT_EQ(platform::HandleKindOf(zeroed), platform::HandleKind::Global);
  EXPECT_EQ(pt::GlobalBlocksInUse(), blocks + 2);
  EXPECT_EQ(platform::HandleLiveCount(platform::HandleKind::Global), handles + 2);
  EXPECT_EQ(GlobalSize(zeroed), 100000u);
  EXPECT_EQ(GlobalSize(fixed), 10u);

  void* p = GlobalLock(zeroed);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(all_bytes(p, 100000, 0));
  // The count is now 2. The first unlock leaves 1 and answers TRUE, the second leaves 0 and
  // answers FALSE, and a further one stays at 0 and answers FALSE again.
  EXPECT_EQ(GlobalLock(zeroed), p);       // a second lock, same address
  EXPECT_EQ(GlobalUnlock(zeroed), TRUE);  // still locked once
  EXPECT_EQ(GlobalUnlock(zeroed), FALSE);
  EXPECT_EQ(GlobalUnlock(zeroed), FALSE);  // was not locked

  EXPECT_EQ(GlobalFree(zeroed), 0);
  // GlobalFree answers 0 on success and hands the handle back on failure, so a stale handle comes
  // back unchanged.
  EXPECT_EQ(GlobalFree(zeroed), zeroed);  // not a block any more
  EXPECT_EQ(GlobalLock(zeroed), nullptr);
  EXPECT_EQ(GlobalSize(zeroed), 0u);
  EXPECT_EQ(GlobalFree(fixed), 0);
  EXPECT_EQ(pt::GlobalBlocksInUse(), blocks);
  EXPECT_EQ(platform::HandleLiveCount(platform::HandleKind::Global), handles);
}

TEST(GlobalMemory, EmptyBlocksHaveTheirOwnAddress) {
  HGLOBAL a = GlobalAlloc(GMEM_MOVEABLE, 0);
  HGLOBAL b = GlobalAlloc(GMEM_MOVEABLE, 0);
  ASSERT_NE(a, 0);
  ASSERT_NE(b, 0);
  EXPECT_EQ(GlobalSize(a), 0u);
  void* pa = GlobalLock(a);
  void* pb = GlobalLock(b);
  // A zero-byte block still locks to a non-null address that differs from its neighbour's. Without
  // that, GlobalHandle could not tell a from b below.
  ASSERT_NE(pa, nullptr);
  EXPECT_NE(pa, pb);
  EXPECT_EQ(GlobalHandle(pa), a);
  EXPECT_EQ(GlobalHandle(pb), b);
  GlobalFree(a);
  GlobalFree(b);
}

TEST(GlobalMemory, ResizingKeepsContents) {
  struct Case {
    const char* why;
    UINT alloc_flags;
    bool locked;
    UINT realloc_flags;
    DWORD from, to;
    bool succeeds;
  };
  const Case cases[] = {
      {"moveable, unlocked, grows", GMEM_MOVEABLE, false, 0, 1000, 200000, true},
      {"moveable, unlocked, grows with zero fill", GMEM_MOVEABLE, false, GMEM_ZEROINIT, 1000, 5000, true},
      {"moveable, locked, may not move", GMEM_MOVEABLE, true, 0, 1000, 200000, false},
      {"moveable, locked, moves when asked", GMEM_MOVEABLE, true, GMEM_MOVEABLE, 1000, 200000, true},
      {"fixed may not move", GMEM_FIXED, false, 0, 1000, 200000, false},
      {"fixed moves when asked", GMEM_FIXED, false, GMEM_MOVEABLE | GMEM_ZEROINIT, 1000, 3000, true},
      {"locked shrinks in place", GMEM_MOVEABLE, true, 0, 1000, 10, true},
      {"fixed shrinks in place", GMEM_FIXED, false, 0, 1000, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    HGLOBAL block = GlobalAlloc(c.alloc_flags, c.from);
    ASSERT_NE(block, 0);
    fill(block, 0xA5);
    // This lock is held across the GlobalReAlloc, which is what forbids a move when no flag asks
    // for one. In the unlocked rows before stays null, and that switches off the address checks
    // further down.
    void* before = c.locked ? GlobalLock(block) : nullptr;
    HGLOBAL answer = GlobalReAlloc(block, c.to, c.realloc_flags);
    // Locks the block whatever the outcome, because a successful resize may have moved it. Rows
    // that were already locked now hold two locks, and the GlobalFree at the end of the loop is
    // expected to succeed regardless.
    auto* p = static_cast<uint8_t*>(GlobalLock(block));
    if (c.succeeds) {
      EXPECT_EQ(answer, block);
      EXPECT_EQ(GlobalSize(block), c.to);
      // The smaller of the two sizes is what must survive: 1000 to 200000 keeps 1000 bytes, 1000
      // to 10 keeps 10, and 1000 to 0 keeps none.
      DWORD kept = c.from < c.to ? c.from : c.to;
      EXPECT_TRUE(all_bytes(p, kept, 0xA5));
      // The subtraction is unsigned, so a row with GMEM_ZEROINIT has to grow. The two such rows
      // check 4000 bytes (1000 to 5000) and 2000 bytes (1000 to 3000).
      if (c.realloc_flags & GMEM_ZEROINIT) {
        EXPECT_TRUE(all_bytes(p + c.from, c.to - c.from, 0));
      }
      if (c.to < c.from && before) {
        EXPECT_EQ(p, before);  // in place
      }
    } else {
      // A refused resize answers 0 but leaves the caller owning the old block, with its size,
      // address and bytes unchanged.
      EXPECT_EQ(answer, 0);
      EXPECT_EQ(GlobalSize(block), c.from);
      if (before) {
        EXPECT_EQ(p, before);
      }
      EXPECT_TRUE(all_bytes(p, c.from, 0xA5));
    }
    // Looking the address up again shows that the record of addresses followed the block, whether
    // it moved, shrank, emptied or stayed as it was.
    EXPECT_EQ(GlobalHandle(p), block);
    EXPECT_EQ(GlobalFree(block), 0);
  }
}

TEST(GlobalMemory, RegrowingAfterAShrinkClearsTheBytesGained) {
  HGLOBAL block = GlobalAlloc(GMEM_FIXED, 64);
  // Filling with 0xFF leaves non-zero bytes at 16 to 63 once the block shrinks to 16. Growing back
  // to 64 must clear those 48 bytes, even though the block once owned them.
  fill(block, 0xFF);
  ASSERT_EQ(GlobalReAlloc(block, 16, 0), block);
  ASSERT_EQ(GlobalReAlloc(block, 64, GMEM_ZEROINIT), block);  // back within the bytes it had
  auto* p = static_cast<uint8_t*>(GlobalLock(block));
  EXPECT_TRUE(all_bytes(p, 16, 0xFF));
  EXPECT_TRUE(all_bytes(p + 16, 48, 0));
  GlobalFree(block);
}

TEST(GlobalMemory, ModifyChangesFlagsNotTheSize) {
  HGLOBAL block = GlobalAlloc(GMEM_FIXED, 100);
  ASSERT_EQ(GlobalReAlloc(block, 100000, 0), 0);  // fixed: cannot grow where it lies
  // With GMEM_MODIFY the size argument is ignored: 5 is passed and the size stays 100. The same
  // growth to 100000 that was refused above then succeeds, which proves that the flag change took
  // hold.
  EXPECT_EQ(GlobalReAlloc(block, 5, GMEM_MODIFY | GMEM_MOVEABLE), block);
  EXPECT_EQ(GlobalSize(block), 100u);
  EXPECT_EQ(GlobalReAlloc(block, 100000, 0), block);  // now moveable
  EXPECT_EQ(GlobalSize(block), 100000u);
  EXPECT_EQ(GlobalReAlloc(0, 10, GMEM_MODIFY), 0);
  EXPECT_EQ(GlobalReAlloc(0, 10, 0), 0);
  GlobalFree(block);
}

TEST(GlobalMemory, BlockFromAnyAddressInside) {
  HGLOBAL a = GlobalAlloc(GMEM_MOVEABLE, 300);
  HGLOBAL b = GlobalAlloc(GMEM_MOVEABLE, 300);
  auto* pa = static_cast<uint8_t*>(GlobalLock(a));
  auto* pb = static_cast<uint8_t*>(GlobalLock(b));
  // The offsets are the first, second, a middle and the last byte of a 300-byte block.
  for (size_t offset : {size_t(0), size_t(1), size_t(150), size_t(299)}) {
    EXPECT_EQ(GlobalHandle(pa + offset), a) << offset;
    EXPECT_EQ(GlobalHandle(pb + offset), b) << offset;
  }
  int local = 0;
  EXPECT_EQ(GlobalHandle(&local), 0);
  EXPECT_EQ(GlobalHandle(nullptr), 0);
  // If b happens to start right after a, the address one past a is b's first byte and rightly
  // leads to b, so the check is made only when they are not adjacent.
  if (pb != pa + 300) {
    EXPECT_EQ(GlobalHandle(pa + 300), 0);  // one past the end
  }
  // After a move the new address leads to the block and the old one no longer does.
  GlobalUnlock(a);
  // The unlock just before matters: with flags 0, a locked block may not move and growing to 1 MiB
  // could be refused. The lookup that follows uses the middle of the new block, 524288 bytes in.
  ASSERT_EQ(GlobalReAlloc(a, 1 << 20, 0), a);
  auto* moved = static_cast<uint8_t*>(GlobalLock(a));
  EXPECT_EQ(GlobalHandle(moved + (1 << 19)), a);
  GlobalFree(a);
  // The pointer is dangling here and serves only as an address to look up. It must not be read
  // through.
  EXPECT_EQ(GlobalHandle(moved), 0);
  GlobalFree(b);
}

TEST(GlobalMemory, ABlockFromAnotherLibraryIsFreedHere) {
  size_t blocks = pt::GlobalBlocksInUse();
  HINSTANCE asker = LoadLibrary(TEST_MODULE_BIN "/asker/tmodasker.so");
  ASSERT_GE(asker, 32);
  auto shared_text = reinterpret_cast<char* (*)(const char*)>(GetProcAddress(asker, "AskerSharedText"));
  ASSERT_NE(shared_text, nullptr);
  char* text = shared_text("Loading...");
  // After this call shared_text points into a library that has been released, so it must not be
  // called again. Only the text it returned is still used.
  FreeLibrary(asker);  // the block outlives the library that allocated it
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "Loading...");
  // The library handed over a bare pointer, so the handle needed to free the block has to be
  // recovered from the address. The size is 11: ten characters of text and the terminating zero.
  HGLOBAL block = GlobalHandle(text);
  ASSERT_NE(block, 0);
  EXPECT_EQ(GlobalSize(block), 11u);
  EXPECT_EQ(GlobalFree(block), 0);  // freed while still locked by its maker
  EXPECT_EQ(pt::GlobalBlocksInUse(), blocks);
}

TEST(GlobalMemory, InjectedFailures) {
  // Two failures are queued, so the first two allocations answer 0 and the third goes through.
  pt::GlobalFailNext(2);
  EXPECT_EQ(GlobalAlloc(GHND, 10), 0);
  EXPECT_EQ(GlobalAlloc(GHND, 10), 0);
  HGLOBAL block = GlobalAlloc(GHND, 10);
  ASSERT_NE(block, 0);

  fill(block, 7);
  // Lets one allocation pass and fails the one after it: growing to 20 succeeds, growing to 100000
  // fails, and the same request succeeds later once the fault is used up.
  pt::GlobalFailAfter(1, 1);
  EXPECT_EQ(GlobalReAlloc(block, 20, 0), block);
  EXPECT_EQ(GlobalReAlloc(block, 100000, 0), 0);  // the failed one leaves the block as it was
  EXPECT_EQ(GlobalSize(block), 20u);
  // Only the first 10 bytes are checked, because the growth to 20 did not ask for zero fill and
  // bytes 10 to 19 have no promised value.
  EXPECT_TRUE(all_bytes(GlobalLock(block), 10, 7));
  GlobalUnlock(block);
  EXPECT_EQ(GlobalReAlloc(block, 100000, 0), block);

  pt::GlobalFailNext(1);
  EXPECT_EQ(GlobalReAlloc(block, 0, GMEM_MODIFY | GMEM_DISCARDABLE), block);  // allocates nothing,
  EXPECT_EQ(GlobalAlloc(GMEM_FIXED, 1), 0);                                   // so the fault waits
  pt::GlobalFailNext(5);
  // Drops all five queued failures, so the very next allocation must succeed.
  pt::GlobalResetFaults();
  HGLOBAL other = GlobalAlloc(GMEM_FIXED, 1);
  EXPECT_NE(other, 0);
  GlobalFree(other);
  GlobalFree(block);
}

}  // namespace

namespace {

// The product must be held in more than 16 bits: 32767 * 2 is 65534, yet dividing by 2 gives
// 32767, which fits. 300 * 300 / 1 is 90000, which does not fit, so the answer is -32768, the same
// as for a zero divisor. That value is also a genuine result, as -32768 * 1 / 1 shows, so it does
// not prove an error by itself.
TEST(Numbers, MulDivRoundsToNearestAndAnswersOverflow) {
  struct Case { int16_t a, b, c, answer; };
  const Case cases[] = {
      {10, 10, 3, 33},        {10, 10, 6, 17},        {5, 1, 2, 3},   // a half goes away from zero
      {-5, 1, 2, -3},         {5, -1, 2, -3},         {-5, -1, -2, -3},
      {255, 128, 255, 128},   {300, 300, 1, -32768},  {1, 1, 0, -32768},
      {32767, 2, 2, 32767},   {-32768, 1, 1, -32768}, {0, 0, 7, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MulDiv(c.a, c.b, c.c), c.answer) << c.a << "*" << c.b << "/" << c.c;
}

}  // namespace
