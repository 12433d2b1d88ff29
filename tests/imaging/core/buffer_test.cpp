// Row buffers: owned and borrowed memory, the current-row address, row copies between buffers of
// different lengths, and failure when memory runs out.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/testing.h"
#include "qv/qvbuffer.h"

namespace {

using platform::testing::HeapBlocksInUse;

// Checks how a buffer works out its current row from its data pointer, offsets and row index, and
// who frees the memory behind it. A null pointer makes NEWQVBUFFER allocate the single row itself,
// while a given pointer is borrowed. Heap block counts taken before and after show that nothing
// leaks, even when creation stops halfway.
TEST(Buffers, OwnedOneRowBuffer) {
  size_t blocks = HeapBlocksInUse();
  QVBUFFER* buffer = NEWQVBUFFER(12, nullptr);
  ASSERT_NE(buffer, nullptr);
  auto* memory = static_cast<QVMEMBUFFER*>(buffer);
  EXPECT_EQ(memory->owned, 1);
  EXPECT_EQ(memory->rows, 1);
  EXPECT_EQ(memory->currentRow, 0);
  EXPECT_EQ(memory->byteOffset, 0);
  EXPECT_EQ(memory->bitOffset, 0);
  EXPECT_EQ(buffer->BYTESPERROW(), 12);
  EXPECT_EQ(buffer->ROW(), memory->data);
  EXPECT_EQ(buffer->CONSTROW(), memory->data);
  EXPECT_EQ(HeapBlocksInUse(), blocks + 2);  // the buffer and its row
  delete buffer;
  EXPECT_EQ(HeapBlocksInUse(), blocks);
}

TEST(Buffers, BorrowedMemoryIsNotFreed) {
  uint8_t row[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  size_t blocks = HeapBlocksInUse();
  QVBUFFER* buffer = NEWQVBUFFER(8, row);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(buffer->ROW(), row);
  // The row is a stack array, so the flag must be 0 and delete may release just the buffer object.
  EXPECT_EQ(static_cast<QVMEMBUFFER*>(buffer)->owned, 0);
  delete buffer;
  EXPECT_EQ(HeapBlocksInUse(), blocks);
  EXPECT_EQ(row[7], 8);
}

TEST(Buffers, RowAddressFollowsOffsetsAndCurrentRow) {
  QVMEMBUFFER buffer(10, 4);
  ASSERT_NE(buffer.data, nullptr);
  auto* base = static_cast<uint8_t*>(buffer.data);
  buffer.byteOffset = 3;
  buffer.currentRow = 2;
  // Two rows of 10 bytes plus the byte offset of 3 give 23.
  EXPECT_EQ(buffer.ROW(), base + 23);
  buffer.bitOffset = 19;  // two more whole bytes; the remaining 3 bits are dropped
  EXPECT_EQ(buffer.CONSTROW(), base + 25);
}

TEST(Buffers, CopyRowCopiesTheShorterRow) {
  QVMEMBUFFER wide(100, 1), narrow(60, 2);
  std::memset(wide.data, 0xAB, 100);
  std::memset(narrow.data, 0x11, 120);
  narrow.COPYROW(wide);
  auto* n = static_cast<uint8_t*>(narrow.data);
  EXPECT_EQ(n[59], 0xAB);
  EXPECT_EQ(n[60], 0x11);  // the next row is not touched

  std::memset(wide.data, 0x22, 100);
  // The source's current row counts too: its second row still holds 0x11, and 60 of the 100
  // destination bytes are replaced.
  narrow.currentRow = 1;
  wide.COPYROW(narrow);
  auto* w = static_cast<uint8_t*>(wide.data);
  EXPECT_EQ(w[59], 0x11);
  EXPECT_EQ(w[60], 0x22);

  // Copying a buffer onto itself returns it and leaves the row intact.
  EXPECT_EQ(&wide.COPYROW(wide), &wide);
  EXPECT_EQ(w[0], 0x11);
}

TEST(Buffers, SetDataKeepsTheOwnedFlag) {
  uint8_t other[4];
  QVMEMBUFFER borrowed(4, 1, other);
  uint8_t more[4];
  borrowed.SETDATA(more);
  EXPECT_EQ(borrowed.ROW(), more);
  EXPECT_EQ(borrowed.owned, 0);
}

TEST(Buffers, NullWhenMemoryRunsOut) {
  size_t blocks = HeapBlocksInUse();
  platform::testing::HeapFailNext(1);  // the buffer object
  EXPECT_EQ(NEWQVBUFFER(16, nullptr), nullptr);
  // One allocation succeeds and the next fails, so the buffer object must be released again for
  // the final block count to match.
  platform::testing::HeapFailAfter(1, 1);  // its row
  EXPECT_EQ(NEWQVBUFFER(16, nullptr), nullptr);
  EXPECT_EQ(NEWQVBUFFER(-16, nullptr), nullptr);
  platform::testing::HeapResetFaults();
  EXPECT_EQ(HeapBlocksInUse(), blocks);
}

}  // namespace
