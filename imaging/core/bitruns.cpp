// Bit pointers and bit runs over packed one-bit rows, bits numbered from the most significant bit
// of a byte: copy a run between any two bit positions, set or clear a run. A run touches only the
// bytes that hold its bits, and the bits of those bytes outside it keep their values.
#include <cstring>

#include "qv/qvtypes.h"

namespace {

// Bits from position i to the end of the byte, and bits before position i.
constexpr uint8_t kFromBit[9] = {0xFF, 0x7F, 0x3F, 0x1F, 0x0F, 0x07, 0x03, 0x01, 0x00};
constexpr uint8_t kBeforeBit[9] = {0x00, 0x80, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE, 0xFF};

// A bit address split into its byte and a bit 0..7 (floor division, so negative offsets count
// back from the base).
struct BitAddress {
  uint8_t* byte;
  int bit;
};

BitAddress Split(const void* base, int64_t bit) {
  return {const_cast<uint8_t*>(static_cast<const uint8_t*>(base)) + (bit >> 3), int(bit & 7)};
}

void Merge(uint8_t& target, uint8_t bits, uint8_t mask) {
  target = uint8_t((target & ~mask) | (bits & mask));
}

// Copies n >= 1 bits that start at the same bit of source[0] and destination[0]. The source's
// first and last bytes are read before anything is written and the bytes between are moved with
// memmove, so overlapping runs copy as if from a snapshot.
void CopyAligned(const uint8_t* source, uint8_t* destination, int bit, int64_t n) {
  int64_t end = bit + n;  // the bit just past the run, counted from destination[0]
  int64_t last = (end - 1) >> 3;
  if (last == 0) {
    Merge(destination[0], source[0], uint8_t(kFromBit[bit] & kBeforeBit[end]));
    return;
  }
  uint8_t firstBits = source[0];
  uint8_t lastBits = source[last];
  if (last > 1) std::memmove(destination + 1, source + 1, size_t(last - 1));
  Merge(destination[0], firstBits, kFromBit[bit]);
  Merge(destination[last], lastBits, kBeforeBit[((end - 1) & 7) + 1]);
}

// Gathers n >= 1 bits that start at bit `from` of source[0] into out, from bit `to` of out[0] on.
// Reads only the source bytes that hold bits of the run; out's bits outside the run are left as
// the shifts make them.
void Gather(const uint8_t* source, int from, uint8_t* out, int to, int64_t n) {
  int64_t sourceLast = (from + n - 1) >> 3;
  int64_t outBytes = ((to + n - 1) >> 3) + 1;
  auto at = [&](int64_t j) -> unsigned { return j >= 0 && j <= sourceLast ? source[j] : 0u; };
  int shift = from - to;
  if (shift > 0) {
    for (int64_t j = 0; j < outBytes; ++j) out[j] = uint8_t((at(j) << shift) | (at(j + 1) >> (8 - shift)));
  } else {
    int back = -shift;
    for (int64_t j = 0; j < outBytes; ++j) out[j] = uint8_t((at(j - 1) << (8 - back)) | (at(j) >> back));
  }
}

void Fill(void* address, uint32_t bit, uint32_t count, bool set) {
  if (count == 0 || !address) return;
  BitAddress at = Split(address, bit);
  int64_t end = at.bit + int64_t(count);
  int64_t last = (end - 1) >> 3;
  uint8_t bits = set ? 0xFF : 0x00;
  if (last == 0) {
    Merge(at.byte[0], bits, uint8_t(kFromBit[at.bit] & kBeforeBit[end]));
    return;
  }
  Merge(at.byte[0], bits, kFromBit[at.bit]);
  if (last > 1) std::memset(at.byte + 1, bits, size_t(last - 1));
  Merge(at.byte[last], bits, kBeforeBit[((end - 1) & 7) + 1]);
}

}  // namespace

QVBITPTR QVMAKEBITPTR(void* address, uint32_t bit) {
  if (!address) return {nullptr, int32_t(bit & 7)};
  return {static_cast<uint8_t*>(address) + bit / 8, int32_t(bit % 8)};
}

QVBITPTR QVBITPTR::NORMALIZED() const {
  if (!base) return {nullptr, bit & 7};
  BitAddress at = Split(base, bit);
  return {at.byte, at.bit};
}

int32_t QVBITPTR::GETBITS(int32_t n) const {
  if (n < 1 || n > 8 || !base) return 0;
  BitAddress at = Split(base, bit);
  unsigned window = unsigned(at.byte[0]) << 8;
  if (at.bit + n > 8) window |= at.byte[1];  // the second byte only when the field reaches it
  return int32_t((window >> (16 - at.bit - n)) & ((1u << n) - 1));
}

void QVCOPYBITS(const void* source, int32_t sourceBit, void* destination, int32_t destinationBit,
                int32_t count) {
  if (count <= 0 || !source || !destination) return;
  BitAddress from = Split(source, sourceBit);
  BitAddress to = Split(destination, destinationBit);
  if (from.bit == to.bit) {
    CopyAligned(from.byte, to.byte, to.bit, count);
    return;
  }
  // Differently aligned runs are shifted chunk by chunk into a private buffer aligned like the
  // destination, then merged. Chunks go back to front when the destination lies above the
  // source, so an overlapping run never reads bits it has already written.
  constexpr int64_t kChunkBytes = 2048;
  constexpr int64_t kChunkBits = 8 * kChunkBytes;
  uint8_t buffer[kChunkBytes + 1];
  int64_t chunks = (int64_t(count) + kChunkBits - 1) / kChunkBits;
  bool backward = reinterpret_cast<uintptr_t>(to.byte) > reinterpret_cast<uintptr_t>(from.byte) ||
                  (to.byte == from.byte && to.bit > from.bit);
  for (int64_t c = 0; c < chunks; ++c) {
    int64_t index = backward ? chunks - 1 - c : c;
    int64_t offset = index * kChunkBits;
    int64_t n = count - offset < kChunkBits ? count - offset : kChunkBits;
    Gather(from.byte + offset / 8, from.bit, buffer, to.bit, n);
    CopyAligned(buffer, to.byte + offset / 8, to.bit, n);
  }
}

void QVSETBITS(void* address, uint32_t bit, uint32_t count) { Fill(address, bit, count, true); }

void QVCLEARBITS(void* address, uint32_t bit, uint32_t count) { Fill(address, bit, count, false); }
