// Bit pointers and bit runs, checked against a bit-by-bit model over random offsets and lengths.
// Runs are placed between guard bytes, and some into blocks sized exactly to the run's bytes so
// that the sanitizer build catches any access outside them.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "qv/qvtypes.h"

namespace {

// Bits are numbered from the most significant bit of the first byte, and this function and PutBit
// handle them one at a time as the reference. A test applies the operation bit by bit to a copy of
// its buffer, runs the QV call on the buffer itself, and compares the two whole, so a stray write
// beside the run shows as well as a wrong bit in it. The generators have fixed seeds, so a failing
// round repeats.
bool GetBit(const uint8_t* bytes, int64_t i) { return bytes[i >> 3] & (0x80 >> (i & 7)); }

// Bit 10 lies in byte 1 under mask 0x80 >> 2 = 0x20, and the other seven bits of that byte are
// kept.
void PutBit(uint8_t* bytes, int64_t i, bool on) {
  uint8_t mask = uint8_t(0x80 >> (i & 7));
  bytes[i >> 3] = on ? uint8_t(bytes[i >> 3] | mask) : uint8_t(bytes[i >> 3] & ~mask);
}

std::vector<uint8_t> RandomBytes(std::mt19937& random, size_t n) {
  std::vector<uint8_t> bytes(n);
  for (uint8_t& b : bytes) b = uint8_t(random());
  return bytes;
}

TEST(BitPointers, MakeAndNormalise) {
  uint8_t bytes[8] = {};
  // 19 is two whole bytes and 3 bits, so the base moves on by 2 and the bit offset ends within 0
  // to 7.
  QVBITPTR p = QVMAKEBITPTR(bytes, 19);
  EXPECT_EQ(p.base, bytes + 2);
  EXPECT_EQ(p.bit, 3);
  QVBITPTR q = QVBITPTR{bytes, 19}.NORMALIZED();
  EXPECT_EQ(q.base, bytes + 2);
  EXPECT_EQ(q.bit, 3);
  // A negative offset rounds down, not towards zero: one bit before byte 3 is bit 7 of byte 2.
  QVBITPTR back = QVBITPTR{bytes + 3, -1}.NORMALIZED();
  EXPECT_EQ(back.base, bytes + 2);
  EXPECT_EQ(back.bit, 7);
}

TEST(BitPointers, GetBits) {
  const uint8_t bytes[2] = {0xA5, 0xF0};  // 1010 0101 1111 0000
  struct Case {
    int32_t bit, n, value;
  };
  // The field comes back right-aligned. Four bits from bit 6 take 01 from the first byte and 11
  // from the second, giving 0111 = 7. Widths of 0 and 9 both answer 0, so a field holds 1 to 8
  // bits.
  const Case cases[] = {
      {6, 4, 7},    {0, 8, 0xA5}, {7, 1, 1}, {3, 5, 0x05}, {4, 8, 0x5F},
      {9, 3, 0x07}, {12, 4, 0},   {0, 0, 0}, {0, 9, 0},
  };
  for (const Case& c : cases) {
    QVBITPTR p{const_cast<uint8_t*>(bytes), c.bit};
    EXPECT_EQ(p.GETBITS(c.n), c.value) << "bit " << c.bit << " n " << c.n;
  }
  // A field that ends in the last byte reads nothing past it.
  auto one = std::make_unique<uint8_t[]>(1);
  // The block is a single heap byte, so the sanitizer build catches a read of a second one.
  one[0] = 0x3C;
  EXPECT_EQ((QVBITPTR{one.get(), 0}.GETBITS(8)), 0x3C);
  EXPECT_EQ((QVBITPTR{one.get(), 2}.GETBITS(6)), 0x3C);
}

TEST(BitRuns, CopyMatchesTheModel) {
  std::mt19937 random(1234);
  constexpr size_t kGuard = 8, kBytes = 96;
  for (int round = 0; round < 4000; ++round) {
    std::vector<uint8_t> source = RandomBytes(random, kBytes);
    std::vector<uint8_t> target = RandomBytes(random, kBytes + 2 * kGuard);
    int32_t from = int32_t(random() % 200), to = int32_t(random() % 200);
    // The longest run stays inside the buffers: offset 199 plus 567 bits ends at 766 of the 768
    // available.
    int32_t count = int32_t(random() % (8 * kBytes - 200));
    if (round % 10 == 0) count = int32_t(random() % 9);  // short runs, often inside one byte
    std::vector<uint8_t> expected = target;
    for (int32_t i = 0; i < count; ++i)
      PutBit(expected.data() + kGuard, to + i, GetBit(source.data(), from + i));
    QVCOPYBITS(source.data(), from, target.data() + kGuard, to, count);
    ASSERT_EQ(target, expected) << "from " << from << " to " << to << " count " << count;
  }
}

TEST(BitRuns, CopyTouchesOnlyTheRunsBytes) {
  std::mt19937 random(99);
  for (int round = 0; round < 2000; ++round) {
    int from = int(random() % 8), to = int(random() % 8);
    int32_t count = 1 + int32_t(random() % 70);
    // Rounds up to the bytes the run touches. A run of 2 bits from bit 7 needs (7 + 2 + 7) / 8 = 2
    // bytes.
    size_t sourceBytes = size_t(from + count + 7) / 8, targetBytes = size_t(to + count + 7) / 8;
    auto source = std::make_unique<uint8_t[]>(sourceBytes);
    auto target = std::make_unique<uint8_t[]>(targetBytes);
    for (size_t i = 0; i < sourceBytes; ++i) source[i] = uint8_t(random());
    for (size_t i = 0; i < targetBytes; ++i) target[i] = uint8_t(random());
    std::vector<uint8_t> expected(target.get(), target.get() + targetBytes);
    for (int32_t i = 0; i < count; ++i) PutBit(expected.data(), to + i, GetBit(source.get(), from + i));
    QVCOPYBITS(source.get(), from, target.get(), to, count);
    ASSERT_EQ(std::vector<uint8_t>(target.get(), target.get() + targetBytes), expected)
        << "from " << from << " to " << to << " count " << count;
  }
}

// Source and destination in one buffer: the result is that of copying from a snapshot.
void CheckOverlap(std::mt19937& random, size_t bytes, int64_t from, int64_t to, int32_t count) {
  std::vector<uint8_t> buffer = RandomBytes(random, bytes);
  // The model reads from the snapshot because expected is being written: where the runs overlap,
  // reading it would pick up bits already replaced.
  std::vector<uint8_t> snapshot = buffer, expected = buffer;
  for (int32_t i = 0; i < count; ++i) PutBit(expected.data(), to + i, GetBit(snapshot.data(), from + i));
  QVCOPYBITS(buffer.data(), int32_t(from), buffer.data(), int32_t(to), count);
  ASSERT_EQ(buffer, expected) << "from " << from << " to " << to << " count " << count;
}

TEST(BitRuns, OverlappingCopyBehavesAsMemmove) {
  std::mt19937 random(7);
  for (int round = 0; round < 4000; ++round) {
    // Starting at 64 or later and ending by bit 762 keeps both runs within the 128 bytes, and the
    // small range makes overlaps common in both directions.
    int64_t from = 64 + random() % 300, to = 64 + random() % 300;
    int32_t count = int32_t(random() % 400);
    CheckOverlap(random, 128, from, to, count);
  }
  // Runs longer than the copy's internal chunk, shifted by a few bits each way.
  for (int64_t shift : {-17, -3, -1, 1, 3, 9, 8 * 2048 + 5}) {
    SCOPED_TRACE(shift);
    // 20000 bytes hold 160000 bits, and the largest shift, 16389, ends the run at 146389. A
    // positive shift would overwrite source bits not yet read if the copy simply ran forwards.
    CheckOverlap(random, 20000, 40000, 40000 + shift, 90000);
  }
}

TEST(BitRuns, LongCopiesAcrossChunks) {
  std::mt19937 random(5);
  // 16384 bits are 2048 bytes, so the counts fall one below, exactly on and one above that size,
  // and 40000 spans it more than twice.
  for (int32_t count : {16383, 16384, 16385, 40000}) {
    std::vector<uint8_t> source = RandomBytes(random, 6000), target = RandomBytes(random, 6000);
    std::vector<uint8_t> expected = target;
    // The offsets 2 and 5 differ, so bits move within their bytes and a plain byte copy could not
    // give this result.
    for (int32_t i = 0; i < count; ++i) PutBit(expected.data(), 5 + i, GetBit(source.data(), 2 + i));
    QVCOPYBITS(source.data(), 2, target.data(), 5, count);
    ASSERT_EQ(target, expected) << count;
  }
}

TEST(BitRuns, SetAndClearMatchTheModel) {
  std::mt19937 random(42);
  constexpr size_t kGuard = 8, kBytes = 64;
  for (int round = 0; round < 4000; ++round) {
    bool set = round % 2 == 0;
    std::vector<uint8_t> bytes = RandomBytes(random, kBytes + 2 * kGuard);
    uint32_t bit = random() % 200;
    // Offset 199 plus at most 311 bits stays below the 512 bits between the guards.
    uint32_t count = round % 8 == 0 ? random() % 9 : random() % (8 * kBytes - 200);
    std::vector<uint8_t> expected = bytes;
    for (uint32_t i = 0; i < count; ++i) PutBit(expected.data() + kGuard, bit + i, set);
    if (set)
      QVSETBITS(bytes.data() + kGuard, bit, count);
    else
      QVCLEARBITS(bytes.data() + kGuard, bit, count);
    ASSERT_EQ(bytes, expected) << (set ? "set" : "clear") << " bit " << bit << " count " << count;
  }
  // Exactly the run's bytes.
  for (uint32_t bit = 0; bit < 8; ++bit) {
    for (uint32_t count = 1; count < 30; ++count) {
      size_t n = (bit + count + 7) / 8;
      auto block = std::make_unique<uint8_t[]>(n);
      // 0x5A mixes ones and zeros, so a neighbouring bit wrongly set or wrongly cleared is
      // noticed.
      std::memset(block.get(), 0x5A, n);
      QVSETBITS(block.get(), bit, count);
      QVCLEARBITS(block.get(), bit, count);
      // After the set and the clear, bits in the run are 0 and the rest of the block still shows
      // the 0x5A pattern.
      for (uint32_t i = 0; i < 8 * n; ++i)
        ASSERT_EQ(GetBit(block.get(), i),
                  i >= bit && i < bit + count ? false : bool(0x5A & (0x80 >> (i & 7))));
    }
  }
}

TEST(BitRuns, EmptyRunsDoNothing) {
  uint8_t bytes[2] = {0x12, 0x34};
  // The source is all ones, so a single bit copied by mistake at bit 3 would change the 0x12.
  const uint8_t source[2] = {0xFF, 0xFF};
  QVCOPYBITS(source, 0, bytes, 3, 0);
  // A negative count is taken as an empty run and not as a huge unsigned length.
  QVCOPYBITS(source, 0, bytes, 3, -5);
  QVSETBITS(bytes, 3, 0);
  QVCLEARBITS(bytes, 3, 0);
  EXPECT_EQ(bytes[0], 0x12);
  EXPECT_EQ(bytes[1], 0x34);
}

}  // namespace
