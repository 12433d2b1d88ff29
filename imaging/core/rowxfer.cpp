// Row transfers between tiles and rows: forward and reversed runs of 1-, 8- and 32-bit elements,
// column gathers, band extraction and insertion, the transparent byte run and the run masked by a
// polygon scan. The factories pick one class per width and direction, so a transfer is a single
// virtual call with no tests on width or direction; byte and pixel runs are block copies and bit
// runs move whole bytes with shifts.
#include <array>
#include <cstring>

#include "qv/qvpolygon.h"
#include "qv/qvrowxfer.h"

namespace {

// Entry v holds v with its eight bits in the opposite order.
constexpr std::array<uint8_t, 256> kReversedBits = [] {
  std::array<uint8_t, 256> table{};
  for (int v = 0; v < 256; ++v) {
    int r = 0;
    for (int b = 0; b < 8; ++b)
      if (v & (1 << b)) r |= 0x80 >> b;
    table[size_t(v)] = uint8_t(r);
  }
  return table;
}();

// The byte address a byte-based class works from.
uint8_t* ByteAddress(QVBITPTR p) { return p.base + (p.bit >> 3); }

// ---- runs ----

class BitRun final : public QVROWXFER {
 public:
  explicit BitRun(int16_t count) : QVROWXFER(count) {}
  void TRANSFER(QVBITPTR source, QVBITPTR destination) override {
    if (!source.base || !destination.base) return;
    QVCOPYBITS(source.base, source.bit, destination.base, destination.bit, n);
  }
};

// Source bit k lands on destination bit (start - k). The run is built a byte at a time, each
// byte the bit-reversal of eight source bits, in a buffer laid out as the run lies in the
// destination (lowest address first), and then merged into place with one bit copy, which keeps
// the destination's bits on either side of the run.
class BitRunReversed final : public QVROWXFER {
 public:
  explicit BitRunReversed(int16_t count) : QVROWXFER(count) {}
  void TRANSFER(QVBITPTR source, QVBITPTR destination) override {
    if (n == 0 || !source.base || !destination.base) return;
    QVBITPTR from = source.NORMALIZED();
    QVBITPTR to = destination.NORMALIZED();
    static_assert(INT16_MAX / 8 + 1 <= 4096);
    uint8_t run[4096];
    const int32_t bytes = (n + 7) / 8;
    const int32_t lastSourceByte = (from.bit + n - 1) >> 3;
    // Only the source bytes that hold bits of the run are read.
    auto at = [&](int32_t j) -> unsigned { return j >= 0 && j <= lastSourceByte ? from.base[j] : 0u; };
    for (int32_t b = 0; b < bytes; ++b) {
      // Buffer bit 8b + j holds source bit n - 1 - 8b - j, so buffer byte b is the reversal of the
      // eight source bits from n - 8 - 8b on (those before the run read as 0 and land past it).
      int32_t first = from.bit + n - 8 - 8 * b;
      int32_t byte = first >> 3, shift = first & 7;
      unsigned window = (at(byte) << 8 | at(byte + 1)) >> (8 - shift);
      run[b] = kReversedBits[window & 0xFF];
    }
    QVCOPYBITS(run, 0, to.base, to.bit - (n - 1), n);
  }
};

class ByteRun final : public QVROWXFER {
 public:
  explicit ByteRun(int16_t count) : QVROWXFER(count) {}
  void TRANSFER(QVBITPTR source, QVBITPTR destination) override {
    if (!source.base || !destination.base) return;
    std::memmove(ByteAddress(destination), ByteAddress(source), size_t(n));
  }
};

class ByteRunReversed final : public QVROWXFER {
 public:
  explicit ByteRunReversed(int16_t count) : QVROWXFER(count) {}
  void TRANSFER(QVBITPTR source, QVBITPTR destination) override {
    if (!source.base || !destination.base) return;
    const uint8_t* s = ByteAddress(source);
    uint8_t* d = ByteAddress(destination);
    for (int32_t k = 0; k < n; ++k) d[-k] = s[k];
  }
};

class PixelRun final : public QVROWXFER {
 public:
  explicit PixelRun(int16_t count) : QVROWXFER(count) {}
  void TRANSFER(QVBITPTR source, QVBITPTR destination) override {
    if (!source.base || !destination.base) return;
    std::memmove(ByteAddress(destination), ByteAddress(source), size_t(n) * 4);
  }
};

class PixelRunReversed final : public QVROWXFER {
 public:
  explicit PixelRunReversed(int16_t count) : QVROWXFER(count) {}
  void TRANSFER(QVBITPTR source, QVBITPTR destination) override {
    if (!source.base || !destination.base) return;
    const uint8_t* s = ByteAddress(source);
    uint8_t* d = ByteAddress(destination);
    for (int32_t k = 0; k < n; ++k) std::memcpy(d - 4 * ptrdiff_t(k), s + 4 * ptrdiff_t(k), 4);
  }
};

// ---- column gathers ----

class BitColumn final : public QVROWXFER {
 public:
  BitColumn(int16_t count, int32_t stride) : QVROWXFER(count), stride_(stride) {}
  void TRANSFER(QVBITPTR source, QVBITPTR destination) override {
    if (n == 0 || !source.base || !destination.base) return;
    QVBITPTR from = source.NORMALIZED();
    QVBITPTR to = destination.NORMALIZED();
    const uint8_t mask = uint8_t(0x80 >> from.bit);
    uint8_t* d = to.base;
    int bit = to.bit;
    *d = uint8_t(*d & ~(0xFF >> bit));  // this byte's bits from the start on
    for (int32_t k = 0; k < n; ++k) {
      if (from.base[ptrdiff_t(k) * stride_] & mask) *d = uint8_t(*d | (0x80 >> bit));
      if (++bit == 8 && k + 1 < n) {
        *++d = 0;
        bit = 0;
      }
    }
  }

 private:
  int32_t stride_;
};

class BitColumnReversed final : public QVROWXFER {
 public:
  BitColumnReversed(int16_t count, int32_t stride) : QVROWXFER(count), stride_(stride) {}
  void TRANSFER(QVBITPTR source, QVBITPTR destination) override {
    if (n == 0 || !source.base || !destination.base) return;
    QVBITPTR from = source.NORMALIZED();
    QVBITPTR to = destination.NORMALIZED();
    const uint8_t mask = uint8_t(0x80 >> from.bit);
    uint8_t* d = to.base;
    int bit = to.bit;
    *d = uint8_t(*d & (0x7F >> bit));  // the bits below the start are kept
    for (int32_t k = 0; k < n; ++k) {
      if (from.base[ptrdiff_t(k) * stride_] & mask) *d = uint8_t(*d | (0x80 >> bit));
      if (--bit < 0 && k + 1 < n) {
        *--d = 0;
        bit = 7;
      }
    }
  }

 private:
  int32_t stride_;
};

// One byte from each source row (at a fixed byte of the element) to consecutive bytes.
class ByteColumn final : public QVROWXFER {
 public:
  ByteColumn(int16_t count, int32_t stride, int32_t byte, int32_t step)
      : QVROWXFER(count), stride_(stride), byte_(byte), step_(step) {}
  void TRANSFER(QVBITPTR source, QVBITPTR destination) override {
    if (!source.base || !destination.base) return;
    const uint8_t* s = ByteAddress(source) + byte_;
    uint8_t* d = ByteAddress(destination);
    for (int32_t k = 0; k < n; ++k) d[ptrdiff_t(k) * step_] = s[ptrdiff_t(k) * stride_];
  }

 private:
  int32_t stride_;
  int32_t byte_;
  int32_t step_;  // +1 or -1
};

class PixelColumn final : public QVROWXFER {
 public:
  PixelColumn(int16_t count, int32_t stride, int32_t step) : QVROWXFER(count), stride_(stride), step_(step) {}
  void TRANSFER(QVBITPTR source, QVBITPTR destination) override {
    if (!source.base || !destination.base) return;
    const uint8_t* s = ByteAddress(source);
    uint8_t* d = ByteAddress(destination);
    for (int32_t k = 0; k < n; ++k) std::memcpy(d + 4 * ptrdiff_t(k) * step_, s + ptrdiff_t(k) * stride_, 4);
  }

 private:
  int32_t stride_;
  int32_t step_;
};

// ---- width changes ----

// Destination byte i = byte `byte` of source pixel i.
class BandExtract final : public QVROWXFER {
 public:
  BandExtract(int16_t count, int32_t byte, int32_t step) : QVROWXFER(count), byte_(byte), step_(step) {}
  void TRANSFER(QVBITPTR source, QVBITPTR destination) override {
    if (!source.base || !destination.base) return;
    const uint8_t* s = ByteAddress(source) + byte_;
    uint8_t* d = ByteAddress(destination);
    for (int32_t k = 0; k < n; ++k) d[ptrdiff_t(k) * step_] = s[4 * ptrdiff_t(k)];
  }

 private:
  int32_t byte_;
  int32_t step_;
};

// Byte `byte` of destination pixel i = source byte i; the pixel's other bytes are kept.
class BandInsert final : public QVROWXFER {
 public:
  BandInsert(int16_t count, int32_t byte) : QVROWXFER(count), byte_(byte) {}
  void TRANSFER(QVBITPTR source, QVBITPTR destination) override {
    if (!source.base || !destination.base) return;
    const uint8_t* s = ByteAddress(source);
    uint8_t* d = ByteAddress(destination) + byte_;
    for (int32_t k = 0; k < n; ++k) d[4 * ptrdiff_t(k)] = s[k];
  }

 private:
  int32_t byte_;
};

// Bytes 0-2 of each pixel are copied; byte 3 of the destination pixel is kept.
class ColourCopy final : public QVROWXFER {
 public:
  explicit ColourCopy(int16_t count) : QVROWXFER(count) {}
  void TRANSFER(QVBITPTR source, QVBITPTR destination) override {
    if (!source.base || !destination.base) return;
    const uint8_t* s = ByteAddress(source);
    uint8_t* d = ByteAddress(destination);
    for (int32_t k = 0; k < n; ++k) std::memcpy(d + 4 * ptrdiff_t(k), s + 4 * ptrdiff_t(k), 3);
  }
};

class TransparentRun final : public QVROWXFER {
 public:
  TransparentRun(int16_t count, uint8_t value) : QVROWXFER(count), value_(value) {}
  void TRANSFER(QVBITPTR source, QVBITPTR destination) override {
    if (!source.base || !destination.base) return;
    const uint8_t* s = ByteAddress(source);
    uint8_t* d = ByteAddress(destination);
    for (int32_t k = 0; k < n; ++k)
      if (s[k] != value_) d[k] = s[k];
  }

 private:
  uint8_t value_;
};

// ---- the masked run ----

// Copies the elements of the run that fall inside the spans of the scan's current row. The scan
// keeps the column reached, so the runs of one row (one per tile) continue from each other.
class MaskedRun final : public QVROWXFER {
 public:
  MaskedRun(int16_t count, int32_t bits, QVPOLYSCAN* scan) : QVROWXFER(count), bits_(bits), scan_(scan) {}
  void TRANSFER(QVBITPTR source, QVBITPTR destination) override {
    if (n == 0 || !source.base || !destination.base) return;
    // Element positions: bit offsets for 1-bit elements, byte offsets otherwise.
    const int32_t size = bits_ == 1 ? 1 : bits_ / 8;
    uint8_t* s = bits_ == 1 ? source.base : ByteAddress(source);
    uint8_t* d = bits_ == 1 ? destination.base : ByteAddress(destination);
    int64_t sourceAt = bits_ == 1 ? source.bit : 0, destinationAt = bits_ == 1 ? destination.bit : 0;
    int32_t remaining = n;
    while (remaining > 0) {
      int32_t gap = scan_->SPANSTART();
      if (gap < 0) return;  // no crossing left on the row
      if (gap >= remaining) {
        scan_->Advance(remaining);
        return;
      }
      scan_->Advance(gap);
      sourceAt += int64_t(gap) * size;
      destinationAt += int64_t(gap) * size;
      int32_t run = scan_->SPANEND();
      if (run < 0) return;
      if (run > remaining - gap) run = remaining - gap;
      if (bits_ == 1)
        QVCOPYBITS(s, int32_t(sourceAt), d, int32_t(destinationAt), run);
      else
        std::memcpy(d + destinationAt, s + sourceAt, size_t(run) * size_t(size));
      scan_->Advance(run);
      sourceAt += int64_t(run) * size;
      destinationAt += int64_t(run) * size;
      remaining -= gap + run;
    }
  }

 private:
  int32_t bits_;
  QVPOLYSCAN* scan_;
};

bool KnownWidth(int32_t bits) { return bits == 1 || bits == 8 || bits == 32; }

bool KnownOffset(int32_t bitOffset) { return bitOffset >= 0 && bitOffset < 32; }

}  // namespace

QVROWXFER::QVROWXFER(int16_t count) : n(count > 0 ? count : 0) {}

QVROWXFER::~QVROWXFER() = default;

QVROWXFER* QVROWXFER::NEWRUN(int16_t n, int32_t bits, int16_t reverse) {
  switch (bits) {
    case 1:
      return reverse ? static_cast<QVROWXFER*>(new BitRunReversed(n)) : new BitRun(n);
    case 8:
      return reverse ? static_cast<QVROWXFER*>(new ByteRunReversed(n)) : new ByteRun(n);
    case 32:
      return reverse ? static_cast<QVROWXFER*>(new PixelRunReversed(n)) : new PixelRun(n);
    default:
      return nullptr;
  }
}

QVROWXFER* QVROWXFER::NEWCOLUMN(int16_t n, int32_t bits, int16_t reverse, int32_t stride) {
  switch (bits) {
    case 1:
      return reverse ? static_cast<QVROWXFER*>(new BitColumnReversed(n, stride)) : new BitColumn(n, stride);
    case 8:
      return new ByteColumn(n, stride, 0, reverse ? -1 : 1);
    case 32:
      return new PixelColumn(n, stride, reverse ? -1 : 1);
    default:
      return nullptr;
  }
}

QVROWXFER* QVROWXFER::NEWCONVERT(int16_t n, int32_t sourceBits, int32_t destinationBits, int32_t bitOffset,
                                 int16_t reverse) {
  if (sourceBits == 24 && destinationBits == 32) return new ColourCopy(n);
  if (!KnownOffset(bitOffset)) return nullptr;
  if (sourceBits == 32 && destinationBits == 8) return new BandExtract(n, bitOffset / 8, reverse ? -1 : 1);
  if (sourceBits == 8 && destinationBits == 32) return new BandInsert(n, bitOffset / 8);
  return nullptr;
}

QVROWXFER* QVROWXFER::NEWCOLUMNCONVERT(int16_t n, int32_t bitOffset, int16_t reverse, int32_t stride) {
  if (!KnownOffset(bitOffset)) return nullptr;
  return new ByteColumn(n, stride, bitOffset / 8, reverse ? -1 : 1);
}

QVROWXFER* QVROWXFER::NEWMASKED(int16_t n, int32_t bits, QVPOLYSCAN* scan) {
  if (!scan || !KnownWidth(bits)) return nullptr;
  return new MaskedRun(n, bits, scan);
}

QVROWXFER* QVROWXFER::NEWTRANSPARENT(int16_t n, uint8_t value) { return new TransparentRun(n, value); }
