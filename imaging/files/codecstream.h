// Byte and bit plumbing shared by the built-in codecs: big-endian loads and stores, bit reversal
// within bytes, 64-bit bit readers over a bounded input, a bit writer, and the spill queue that
// takes encoded bytes when the caller's buffer is full and hands them on at the next buffer, so
// an encoder never writes past the buffer it was given and never loses a byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "qv/qvdefs.h"

namespace detail {

// Row size in bytes for SETUP's arguments, or 0 when they cannot describe a row.
inline int32_t RowBytes(int32_t pixels, int32_t bitsPerPixel) {
  if (pixels <= 0 || bitsPerPixel <= 0) return 0;
  int64_t bytes = (int64_t(pixels) * bitsPerPixel + 7) / 8;
  return bytes > INT32_MAX ? 0 : int32_t(bytes);
}

inline uint64_t Load64BE(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return __builtin_bswap64(v);
}
inline uint64_t Load64LE(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
inline void Store32BE(uint8_t* p, uint32_t v) {
  v = __builtin_bswap32(v);
  std::memcpy(p, &v, 4);
}

// Reverses the order of the bits inside every byte of a word (the bytes stay in place).
inline uint64_t ReverseBitsInBytes(uint64_t x) {
  x = ((x >> 1) & 0x5555555555555555ull) | ((x & 0x5555555555555555ull) << 1);
  x = ((x >> 2) & 0x3333333333333333ull) | ((x & 0x3333333333333333ull) << 2);
  return ((x >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((x & 0x0F0F0F0F0F0F0F0Full) << 4);
}
inline uint8_t ReverseByte(uint8_t b) { return uint8_t(ReverseBitsInBytes(b)); }

// Reads bits most significant first; with Reverse each input byte is bit-reversed first (the
// least-significant-bit-first fill order). acc holds n valid bits at its top; the bits below are
// either zero or the very next input bits, so a refill may OR the same bits in again.
template <bool Reverse>
struct MsbBitReader {
  const uint8_t* p = nullptr;
  const uint8_t* end = nullptr;
  uint64_t acc = 0;
  int n = 0;

  void Refill() {
    if (end - p >= 8) {
      uint64_t v = Load64BE(p);
      if (Reverse) v = ReverseBitsInBytes(v);
      acc |= v >> n;
      p += (63 - n) >> 3;
      n |= 56;
    } else {
      while (n <= 55 && p < end) {  // n stays below 64, so every shift by n or by n bits is defined
        uint8_t b = *p++;
        if (Reverse) b = ReverseByte(b);
        acc |= uint64_t(b) << (56 - n);
        n += 8;
      }
    }
  }
  void Skip(int bits) {  // bits <= n, so below 64
    acc <<= bits;
    n -= bits;
  }
  // Bits still to read, in the accumulator and in the input.
  int64_t Available() const { return int64_t(end - p) * 8 + n; }
  // Bytes of the input not yet touched; a partly read byte counts as consumed.
  int32_t Untouched() const { return int32_t((end - p) + (n >> 3)); }
  // Drops the rest of a partly read byte.
  void AlignToByte() { Skip(n & 7); }
  // Keeps only the rest of a partly read byte and goes on in a new input.
  void Rebase(const uint8_t* begin, const uint8_t* stop) {
    int keep = n & 7;
    acc = keep ? acc & ~(~0ull >> keep) : 0;
    n = keep;
    p = begin;
    end = stop;
  }
};

// Reads codes least significant bit first (the bit order of GIF); acc holds n valid bits at its
// bottom.
struct LsbBitReader {
  const uint8_t* p = nullptr;
  const uint8_t* end = nullptr;
  uint64_t acc = 0;
  int n = 0;

  void Refill() {
    if (end - p >= 8) {
      acc |= Load64LE(p) << n;
      p += (63 - n) >> 3;
      n |= 56;
    } else {
      while (n <= 55 && p < end) {
        acc |= uint64_t(*p++) << n;
        n += 8;
      }
    }
  }
  int64_t Available() const { return int64_t(end - p) * 8 + n; }
  int32_t Untouched() const { return int32_t((end - p) + (n >> 3)); }
};

// Packs codes most significant bit first; with Reverse every byte is bit-reversed as it is
// stored. The n bits not yet stored are the low bits of acc (fewer than 32 between calls); Put
// takes codes of at most 32 bits.
template <bool Reverse>
struct BitWriter {
  uint64_t acc = 0;
  int n = 0;
  uint8_t* out = nullptr;

  void Put(uint32_t code, int len) {
    acc = (acc << len) | code;
    n += len;
    if (n >= 32) {
      n -= 32;
      uint32_t word = uint32_t(acc >> n);
      if (Reverse) word = uint32_t(ReverseBitsInBytes(word));
      Store32BE(out, word);
      out += 4;
    }
  }
  // Stores every whole byte, leaving fewer than 8 bits waiting.
  void FlushBytes() {
    while (n >= 8) {
      n -= 8;
      uint8_t b = uint8_t(acc >> n);
      *out++ = Reverse ? ReverseByte(b) : b;
    }
  }
  // Fills the waiting partial byte with 0 bits and stores it.
  void PadToByte() {
    int pad = -n & 7;
    acc <<= pad;
    n += pad;
    FlushBytes();
  }
};

// Where an encoder puts its bytes: the caller's buffer, and behind it a spill queue of the
// encoder's own that takes a row's output when the buffer may not hold it (sized at SETUP for
// the longest coded row). SETBUFFER first moves spilled bytes to the start of the new buffer;
// while bytes wait in the spill the encoder reports no room, so the caller hands on the buffer
// and gives a new one.
class EncodedOutput {
 public:
  EncodedOutput() = default;
  EncodedOutput(const EncodedOutput&) = delete;
  EncodedOutput& operator=(const EncodedOutput&) = delete;
  ~EncodedOutput() { qvfree(spill_); }

  // Makes room for `bytes` in the spill queue and empties it; false when memory runs out.
  bool Reserve(size_t bytes) {
    Reset();
    if (bytes <= capacity_) return true;
    qvfree(spill_);
    spill_ = static_cast<uint8_t*>(qvmalloc(bytes));
    capacity_ = spill_ ? bytes : 0;
    return spill_ != nullptr;
  }
  void Reset() {
    head_ = tail_ = 0;
    total_ = 0;
  }
  void SetBuffer(void* buffer, int32_t size) {
    buffer_ = static_cast<uint8_t*>(buffer);
    size_ = (buffer_ && size > 0) ? size_t(size) : 0;
    used_ = 0;
    Drain();
  }
  bool Pending() const { return tail_ > head_; }
  int32_t Remaining() const { return Pending() ? 0 : int32_t(size_ - used_); }
  // Bytes produced since Reset, wherever they went.
  uint64_t Produced() const { return total_; }

  // A place for up to `bound` bytes: the buffer when it has that much room and nothing waits,
  // else the end of the spill queue, which grows when bytes already wait there (a caller that
  // goes on coding without handing on its buffer); null when memory runs out.
  uint8_t* Begin(size_t bound) {
    if (!Pending() && size_ - used_ >= bound) {
      direct_ = true;
      return buffer_ + used_;
    }
    if (head_ > 0) {
      std::memmove(spill_, spill_ + head_, tail_ - head_);
      tail_ -= head_;
      head_ = 0;
    }
    if (capacity_ - tail_ < bound) {
      size_t grown = tail_ + bound + capacity_ / 2;
      uint8_t* p = static_cast<uint8_t*>(qvrealloc(spill_, grown));
      if (!p) return nullptr;
      spill_ = p;
      capacity_ = grown;
    }
    direct_ = false;
    return spill_ + tail_;
  }
  // Takes the bytes written from Begin's answer up to `end`.
  void End(uint8_t* end) {
    if (direct_) {
      size_t n = size_t(end - (buffer_ + used_));
      used_ += n;
      total_ += n;
    } else {
      size_t n = size_t(end - (spill_ + tail_));
      tail_ += n;
      total_ += n;
      Drain();
    }
  }

 private:
  void Drain() {
    size_t n = tail_ - head_;
    if (n > size_ - used_) n = size_ - used_;
    if (n == 0) return;
    std::memcpy(buffer_ + used_, spill_ + head_, n);
    used_ += n;
    head_ += n;
    if (head_ == tail_) head_ = tail_ = 0;
  }

  uint8_t* buffer_ = nullptr;
  size_t size_ = 0;
  size_t used_ = 0;
  uint8_t* spill_ = nullptr;
  size_t capacity_ = 0;
  size_t head_ = 0;
  size_t tail_ = 0;
  uint64_t total_ = 0;
  bool direct_ = false;
};

}  // namespace detail
