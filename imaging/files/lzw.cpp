// LZW codecs: the TIFF 6.0 form with its early change of code width (with and without the
// horizontal predictor), the older form without the early change, and a decoder for codes packed
// least significant bit first (the bit order of GIF). Rows are coded one at a time; the string
// table runs on across the rows of a strip and is reset only by SETUP and the clear code.
#include <cstring>

#include "codecstream.h"
#include "qv/codecs.h"

namespace {

using detail::EncodedOutput;

constexpr int kClearCode = 256;
constexpr int kEndCode = 257;
constexpr int kFirstCode = 258;
constexpr int kMinWidth = 9;
constexpr int kMaxWidth = 12;
// The decoder adds table entries while the next free code is below this, so that all 4096 codes
// of 12 bits can be made. TIFF encoders empty the table before code 4094; GIF encoders may go on
// with a full table ("deferred clear") and then use code 4095 like any other.
constexpr int kDecoderTableEnd = 4096;
// The encoder empties its table when the next free code reaches this.
constexpr int kEncoderTableEnd = 4094;
constexpr int kHashSize = 5003;
constexpr uint32_t kEmptySlot = 0xFFFFFFFFu;

struct Variant {
  const char* name;
  bool lsbFirst;     // codes packed least significant bit first
  bool earlyChange;  // the code width grows one code early (TIFF)
  bool predictor;    // horizontal differencing of the row bytes
  bool encoder;      // the variant has an encoder
};
constexpr Variant kVariants[] = {
    {"LZW", false, false, false, true},
    {"LZW LSB-TO-MSB", true, false, false, false},
    {"TIFF LZW", false, true, false, true},
    {"TIFF LZW PREDICTOR", false, true, true, true},
};
constexpr int32_t kVariantCount = int32_t(sizeof(kVariants) / sizeof(kVariants[0]));

// The width limits of the Part's table: the decoder widens when the next free code exceeds its
// limit, the encoder when it exceeds its own, which is one higher since the encoder runs one
// table entry ahead of the decoder.
int DecoderLimit(const Variant& v, int width) { return (1 << width) - (v.earlyChange ? 2 : 1); }
int EncoderLimit(const Variant& v, int width) { return (1 << width) - (v.earlyChange ? 1 : 0); }

// ---- decoder ----

// One string of the table: the code it extends, its length, its last and its first byte.
struct Entry {
  uint16_t prefix;
  uint16_t length;
  uint8_t suffix;
  uint8_t first;
  uint16_t unused;
};

struct DecoderWork {
  Entry table[4096];
  uint8_t stack[4096];
};

class LzwDecoder final : public CompressionCodec {
 public:
  explicit LzwDecoder(int32_t variant) : variant_(variant), v_(kVariants[variant]) {}
  ~LzwDecoder() override { qvfree(work_); }

  int16_t SETUP(int32_t pixelsPerRow, int32_t bitsPerPixel) override {
    rowBytes_ = detail::RowBytes(pixelsPerRow, bitsPerPixel);
    distance_ = (bitsPerPixel + 7) / 8;
    if (!work_) {
      work_ = static_cast<DecoderWork*>(qvmalloc(sizeof(DecoderWork)));
      if (!work_) {
        rowBytes_ = 0;
        return 0;
      }
      for (int c = 0; c < 256; ++c) work_->table[c] = Entry{0, 1, uint8_t(c), uint8_t(c), 0};
    }
    ResetTable();
    previous_ = -1;
    pendingAt_ = pendingLength_ = 0;
    stopped_ = false;
    return rowBytes_ > 0;
  }

  int16_t PROCESSROW(void* row) override {
    if (rowBytes_ <= 0 || !row) return 0;
    uint8_t* out = static_cast<uint8_t*>(row);
    bool complete = v_.lsbFirst ? Decode<detail::LsbBitReader>(out, lsb_) : Decode(out, msb_);
    if (!complete) return 0;
    if (v_.predictor) UndoDifferences(out);
    return 1;
  }

  void FINISH() override {}

  void SETBUFFER(void* buffer, int32_t size) override {
    const uint8_t* begin = static_cast<const uint8_t*>(buffer);
    const uint8_t* end = (begin && size > 0) ? begin + size : begin;
    msb_ = detail::MsbBitReader<false>{begin, end, 0, 0};
    lsb_ = detail::LsbBitReader{begin, end, 0, 0};
    stopped_ = false;
  }

  int32_t REMAINING() override {
    if (stopped_) return 0;
    return v_.lsbFirst ? lsb_.Untouched() : msb_.Untouched();
  }

  const char* NAME() override { return v_.name; }
  int16_t ISDECODER() override { return 1; }
  CompressionCodec* CLONE() override { return new LzwDecoder(variant_); }

 private:
  void ResetTable() {
    nextFree_ = kFirstCode;
    width_ = kMinWidth;
    limit_ = DecoderLimit(v_, kMinWidth);
  }

  static uint32_t Take(detail::MsbBitReader<false>& r, int width) {
    uint32_t code = uint32_t(r.acc >> (64 - width));
    r.acc <<= width;
    r.n -= width;
    return code;
  }
  static uint32_t Take(detail::LsbBitReader& r, int width) {
    uint32_t code = uint32_t(r.acc) & ((1u << width) - 1);
    r.acc >>= width;
    r.n -= width;
    return code;
  }

  // Writes the string of `code` (length bytes) backwards from end: end - length is its start.
  static void WriteString(const Entry* table, int code, uint8_t* end) {
    while (code >= 256) {
      *--end = table[code].suffix;
      code = table[code].prefix;
    }
    *--end = uint8_t(code);
  }

  // Fills the row from the waiting bytes of the last string and then from the codes; true when
  // the row was filled. Stops for good (until the next buffer) at the end code, at the end of the
  // data and at a corrupt code.
  template <class Reader>
  bool Decode(uint8_t* out, Reader& reader) {
    uint8_t* const end = out + rowBytes_;
    DecoderWork& w = *work_;
    if (pendingLength_ > 0) {
      int32_t n = pendingLength_ < rowBytes_ ? pendingLength_ : rowBytes_;
      std::memcpy(out, w.stack + pendingAt_, size_t(n));
      out += n;
      pendingAt_ += n;
      pendingLength_ -= n;
      if (out == end) return true;
    }
    if (stopped_) return false;

    Reader r = reader;
    int width = width_, limit = limit_, nextFree = nextFree_, previous = previous_;
    Entry* const table = w.table;
    while (out < end) {
      if (r.n < width) {
        r.Refill();
        if (r.n < width) {  // the data ended inside a code: as if the end code had come
          stopped_ = true;
          break;
        }
      }
      int code = int(Take(r, width));
      if (code == kClearCode) {
        nextFree = kFirstCode;
        width = kMinWidth;
        limit = DecoderLimit(v_, kMinWidth);
        previous = -1;
        continue;
      }
      if (code == kEndCode) {
        stopped_ = true;
        break;
      }
      if (previous < 0) {  // first code after a clear: a byte of its own
        if (code >= 256) {
          stopped_ = true;  // corrupt: no string exists yet
          break;
        }
        *out++ = uint8_t(code);
        previous = code;
        continue;
      }
      if (code > nextFree) {  // corrupt: the code has not been made yet
        stopped_ = true;
        break;
      }
      bool add = nextFree < kDecoderTableEnd;
      if (add || code == nextFree) {
        // The new string: the previous one followed by the first byte of this one. A code equal
        // to the next free code stands for exactly that string, so it is made first.
        const Entry& p = table[previous];
        uint8_t first = code == nextFree ? p.first : table[code].first;
        table[nextFree] = Entry{uint16_t(previous), uint16_t(p.length + 1), first, p.first, 0};
      }
      int length = table[code].length;
      if (length <= end - out) {
        out += length;
        WriteString(table, code, out);
      } else {
        WriteString(table, code, w.stack + length);
        int32_t n = int32_t(end - out);
        std::memcpy(out, w.stack, size_t(n));
        out = end;
        pendingAt_ = n;
        pendingLength_ = length - n;
      }
      if (add) {
        ++nextFree;
        if (nextFree > limit && width < kMaxWidth) {
          ++width;
          limit = DecoderLimit(v_, width);
        }
      }
      previous = code;
    }
    reader = r;
    width_ = width;
    limit_ = limit;
    nextFree_ = nextFree;
    previous_ = previous;
    return out == end;
  }

  void UndoDifferences(uint8_t* row) const {
    int32_t d = distance_;
    for (int32_t i = d; i < rowBytes_; ++i) row[i] = uint8_t(row[i] + row[i - d]);
  }

  int32_t variant_;
  const Variant& v_;
  DecoderWork* work_ = nullptr;
  int32_t rowBytes_ = 0;
  int32_t distance_ = 1;
  detail::MsbBitReader<false> msb_;
  detail::LsbBitReader lsb_;
  int nextFree_ = kFirstCode;
  int width_ = kMinWidth;
  int limit_ = 0;
  int previous_ = -1;
  int32_t pendingAt_ = 0;
  int32_t pendingLength_ = 0;
  bool stopped_ = false;
};

// ---- encoder ----

class LzwEncoder final : public CompressionCodec {
 public:
  explicit LzwEncoder(int32_t variant) : variant_(variant), v_(kVariants[variant]) {}
  ~LzwEncoder() override { qvfree(hash_); }

  int16_t SETUP(int32_t pixelsPerRow, int32_t bitsPerPixel) override {
    rowBytes_ = detail::RowBytes(pixelsPerRow, bitsPerPixel);
    distance_ = (bitsPerPixel + 7) / 8;
    if (!hash_) hash_ = static_cast<uint32_t*>(qvmalloc(kHashSize * sizeof(uint32_t)));
    if (!hash_ || !out_.Reserve(RowBound() + kFinishBound)) {
      rowBytes_ = 0;
      return 0;
    }
    ResetTable();
    prefix_ = -1;
    bits_ = detail::BitWriter<false>{};
    open_ = true;
    return rowBytes_ > 0;
  }

  int16_t PROCESSROW(void* row) override {
    if (rowBytes_ <= 0 || !row) return 0;
    uint8_t* at = out_.Begin(RowBound());
    if (!at) return 0;
    const uint8_t* in = static_cast<const uint8_t*>(row);
    uint8_t* end = v_.predictor ? Encode<true>(in, at) : Encode<false>(in, at);
    out_.End(end);
    open_ = true;
    return 1;
  }

  // Writes the waiting prefix code and the end code, and pads the last byte. The end code goes
  // out in the width the decoder will read it with: reading the last prefix code makes the
  // decoder add a table entry, which may widen its codes by one.
  void FINISH() override {
    if (rowBytes_ <= 0 || !open_) return;
    uint8_t* at = out_.Begin(kFinishBound);
    if (!at) return;
    detail::BitWriter<false> w = bits_;
    w.out = at;
    if (prefix_ >= 0) {
      w.Put(uint32_t(prefix_), width_);
      if (nextFree_ == limit_ && width_ < kMaxWidth) ++width_;
    }
    w.Put(kEndCode, width_);
    w.PadToByte();
    out_.End(w.out);
    bits_ = detail::BitWriter<false>{};
    prefix_ = -1;
    open_ = false;
  }

  void SETBUFFER(void* buffer, int32_t size) override { out_.SetBuffer(buffer, size); }
  int32_t REMAINING() override { return out_.Remaining(); }
  const char* NAME() override { return v_.name; }
  int16_t ISDECODER() override { return 0; }
  // The integer part of 1.25 n + 0.5. It is not a bound for bytes that do not compress (up to 12
  // bits a byte); output past the caller's buffer waits in the spill queue instead.
  int32_t MAXENCODEDSIZE(int32_t rawBytes) override {
    if (rawBytes <= 0) return 0;
    int64_t n = (int64_t(rawBytes) * 5 + 2) / 4;
    return n > INT32_MAX ? INT32_MAX : int32_t(n);
  }
  CompressionCodec* CLONE() override { return new LzwEncoder(variant_); }

 private:
  // At most one code of 12 bits per byte, one clear code per 3836 codes and one at the start,
  // and the waiting partial byte.
  size_t RowBound() const { return size_t(rowBytes_) * 3 / 2 + size_t(rowBytes_) / 2048 + 16; }
  static constexpr size_t kFinishBound = 16;

  void ResetTable() {
    std::memset(hash_, 0xFF, kHashSize * sizeof(uint32_t));
    nextFree_ = kFirstCode;
    width_ = kMinWidth;
    limit_ = EncoderLimit(v_, kMinWidth);
    tableEmpty_ = true;
  }

  // Encodes one row into `out` (room for RowBound bytes) and answers the end of what it wrote.
  // A hash slot holds the key (byte << 12 | prefix) in its top 20 bits and the code in the low 12.
  template <bool Predict>
  uint8_t* Encode(const uint8_t* row, uint8_t* out) {
    detail::BitWriter<false> w = bits_;
    w.out = out;
    const int32_t n = rowBytes_;
    const int32_t d = distance_;
    int32_t i = 0;
    if (prefix_ < 0) {  // the start of a strip: a clear code, and the first byte as the prefix
      if (!tableEmpty_) ResetTable();
      w.Put(kClearCode, kMinWidth);
      prefix_ = row[0];
      i = 1;
    }
    uint32_t* const hash = hash_;
    int prefix = prefix_, nextFree = nextFree_, width = width_, limit = limit_;
    for (; i < n; ++i) {
      uint32_t c = Predict && i >= d ? uint8_t(row[i] - row[i - d]) : row[i];
      uint32_t key = (c << 12) | uint32_t(prefix);
      int h = int((c << 4) ^ uint32_t(prefix));
      uint32_t slot = hash[h];
      if ((slot >> 12) == key) {
        prefix = int(slot & 0xFFF);
        continue;
      }
      if (slot != kEmptySlot) {
        int step = h == 0 ? 1 : kHashSize - h;
        bool found = false;
        for (;;) {
          h -= step;
          if (h < 0) h += kHashSize;
          slot = hash[h];
          if ((slot >> 12) == key) {
            found = true;
            break;
          }
          if (slot == kEmptySlot) break;
        }
        if (found) {
          prefix = int(slot & 0xFFF);
          continue;
        }
      }
      w.Put(uint32_t(prefix), width);
      hash[h] = (key << 12) | uint32_t(nextFree);
      ++nextFree;
      tableEmpty_ = false;
      prefix = int(c);
      if (nextFree == kEncoderTableEnd) {
        w.Put(kClearCode, width);
        std::memset(hash, 0xFF, kHashSize * sizeof(uint32_t));
        nextFree = kFirstCode;
        width = kMinWidth;
        limit = EncoderLimit(v_, kMinWidth);
      } else if (nextFree > limit) {
        ++width;
        limit = EncoderLimit(v_, width);
      }
    }
    w.FlushBytes();
    prefix_ = prefix;
    nextFree_ = nextFree;
    width_ = width;
    limit_ = limit;
    bits_ = w;
    return w.out;
  }

  int32_t variant_;
  const Variant& v_;
  uint32_t* hash_ = nullptr;
  EncodedOutput out_;
  detail::BitWriter<false> bits_;
  int32_t rowBytes_ = 0;
  int32_t distance_ = 1;
  int prefix_ = -1;
  int nextFree_ = kFirstCode;
  int width_ = kMinWidth;
  int limit_ = 0;
  bool tableEmpty_ = false;
  bool open_ = false;
};

}  // namespace

extern "C" QV_API CompressionCodec* QVNEWLZWCODEC(int16_t kind, int32_t variant) {
  if (variant < 0 || variant >= kVariantCount) return nullptr;
  if (kind == 1) return new LzwDecoder(variant);
  if (!kVariants[variant].encoder) return nullptr;
  return new LzwEncoder(variant);
}
