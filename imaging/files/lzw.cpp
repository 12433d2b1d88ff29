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
// The encoder's string table is a hash of this many slots probed as the classic compress does:
// first at h = (byte << kHashShift) XOR prefix, then moving back by kHashSize - h (by 1 from 0).
// The codes written depend only on which strings the table holds, not on where they sit, so the
// table is sized for speed: with at most 3836 strings it stays under half full (in a table of
// 5003 slots, filled to three quarters, the longer probes made the encoder 1.5 times slower).
constexpr int kHashSize = 9001;
constexpr int kHashShift = 5;  // (255 << 5) XOR 4095 stays below kHashSize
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

// The encoder widens its codes when the next free code exceeds this limit. The decoder's limit
// is one lower, (1 << width) - 2 or - 1, since the decoder makes each table entry one code later
// than the encoder.
int EncoderLimit(const Variant& v, int width) { return (1 << width) - (v.earlyChange ? 1 : 0); }

// ---- decoder ----

// The string table. A string is kept as chunks of 8 bytes from its start: `tail` holds its last
// chunk (1-8 bytes, first byte lowest, the rest 0) and the link of `meta` the code whose string
// ends at the chunk before it, so a string is written with one 8-byte store per chunk instead of
// a walk over its bytes. `meta` packs the link (bits 0-15), the length (16-31) and the first byte
// (32-39).
struct DecoderWork {
  uint64_t tail[4096];
  uint64_t meta[4096];
  uint8_t stack[4096 + 8];  // the string that did not fit in the row, waiting for the next row
};
constexpr int Link(uint64_t meta) { return int(meta & 0xFFFF); }
constexpr int Length(uint64_t meta) { return int((meta >> 16) & 0xFFFF); }
constexpr uint8_t First(uint64_t meta) { return uint8_t(meta >> 32); }

class LzwDecoder final : public CompressionCodec {
 public:
  explicit LzwDecoder(int32_t variant) : variant_(variant), v_(kVariants[variant]) {}
  ~LzwDecoder() override {
    qvfree(work_);
    qvfree(backup_);
  }

  int16_t SETUP(int32_t pixelsPerRow, int32_t bitsPerPixel) override {
    rowBytes_ = detail::RowBytes(pixelsPerRow, bitsPerPixel);
    distance_ = (bitsPerPixel + 7) / 8;
    if (!work_) {
      work_ = static_cast<DecoderWork*>(qvmalloc(sizeof(DecoderWork)));
      if (work_) {
        for (int c = 0; c < 256; ++c) {
          work_->tail[c] = uint64_t(c);
          work_->meta[c] = uint64_t(c) << 32 | 1u << 16;
        }
      }
    }
    if (rowBytes_ > backupSize_) {
      qvfree(backup_);
      backup_ = static_cast<uint8_t*>(qvmalloc(size_t(rowBytes_)));
      backupSize_ = backup_ ? rowBytes_ : 0;
    }
    if (!work_ || !backup_) {
      rowBytes_ = 0;
      return 0;
    }
    nextFree_ = kFirstCode;
    width_ = kMinWidth;
    previous_ = -1;
    pendingAt_ = pendingLength_ = 0;
    stopped_ = false;
    return rowBytes_ > 0;
  }

  int16_t PROCESSROW(void* row) override {
    if (rowBytes_ <= 0 || !row) return 0;
    uint8_t* out = static_cast<uint8_t*>(row);
    bool complete = v_.lsbFirst      ? Decode<false>(out, lsb_)
                    : v_.earlyChange ? Decode<true>(out, msb_)
                                     : Decode<false>(out, msb_);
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
  template <int Width>
  static uint32_t Take(detail::MsbBitReader<false>& r) {
    uint32_t code = uint32_t(r.acc >> (64 - Width));
    r.acc <<= Width;
    r.n -= Width;
    return code;
  }
  template <int Width>
  static uint32_t Take(detail::LsbBitReader& r) {
    uint32_t code = uint32_t(r.acc) & ((1u << Width) - 1);
    r.acc >>= Width;
    r.n -= Width;
    return code;
  }

  // Writes the string of `code` at out, chunk by chunk from its end; up to 7 bytes past the
  // string's end are overwritten too.
  static void WriteChunks(const DecoderWork& w, int code, int length, uint8_t* out) {
    for (int at = (length - 1) & ~7;; at -= 8) {
      std::memcpy(out + at, &w.tail[code], 8);
      if (at == 0) break;
      code = Link(w.meta[code]);
    }
  }

  // Makes the string of code `at`: the previous code's string followed by `byte`.
  static void AddString(DecoderWork& w, int at, int previous, uint8_t byte) {
    const uint64_t meta = w.meta[previous];
    const int used = Length(meta) & 7;  // bytes in the previous string's last chunk
    if (used) {
      w.tail[at] = w.tail[previous];
      reinterpret_cast<uint8_t*>(&w.tail[at])[used] = byte;
      w.meta[at] = meta + (1u << 16);
    } else {  // that chunk is full: a new one starts
      w.tail[at] = byte;
      w.meta[at] = ((meta & ~uint64_t(0xFFFF)) | uint64_t(previous)) + (1u << 16);
    }
  }

  enum class Run { kRowFull, kStopped, kWidth };

  // Where decoding stands inside a row: the output position, the reader and the table state.
  template <class Reader>
  struct Cursor {
    uint8_t* out;
    uint8_t* end;
    Reader r;
    int nextFree;
    int previous;
  };

  template <int Width, class Reader>
  static bool Read(Reader& r, int& code) {
    if (r.n < Width) {
      r.Refill();
      if (r.n < Width) return false;  // the data ended inside a code: as if the end code had come
    }
    code = int(Take<Width>(r));
    return true;
  }

  // Decodes codes of one width until the row is full, the data stops or the width changes.
  template <int Width, bool Early, class Reader>
  Run DecodeRun(Cursor<Reader>& cursor) {
    constexpr int kLimit = (1 << Width) - (Early ? 2 : 1);
    DecoderWork& w = *work_;
    uint8_t* out = cursor.out;
    uint8_t* const end = cursor.end;
    Reader r = cursor.r;
    int nextFree = cursor.nextFree, previous = cursor.previous;
    Run result = Run::kRowFull;
    bool running = true;
    while (running) {
      if (previous < 0) {  // the first code of a strip or after a clear: a byte of its own
        if (out >= end) break;
        int code;
        if (!Read<Width>(r, code) || (code >= 256 && code != kClearCode)) {
          result = Run::kStopped;  // the end code; or a string code, corrupt as none exists yet
          break;
        }
        if (code == kClearCode) continue;
        *out++ = uint8_t(code);
        previous = code;
      }
      while (out < end) {
        int code;
        if (!Read<Width>(r, code)) {
          result = Run::kStopped;
          running = false;
          break;
        }
        if (code<nextFree&& unsigned(code - kClearCode)> 1) {
          // The common case: a string already made. The previous one followed by its first
          // byte becomes the new string, and a short string is written with one store.
          const uint64_t meta = w.meta[code];
          const int length = Length(meta);
          bool wider = false;
          if (nextFree < kDecoderTableEnd) {
            AddString(w, nextFree, previous, First(meta));
            wider = ++nextFree > kLimit && Width < kMaxWidth;
          }
          previous = code;
          if (length <= 8 && end - out >= 8) {
            std::memcpy(out, &w.tail[code], 8);
            out += length;
          } else {
            WriteString(code, length, out, end);
          }
          if (wider) {
            result = Run::kWidth;
            running = false;
            break;
          }
          continue;
        }
        if (code == kClearCode) {
          nextFree = kFirstCode;
          previous = -1;
          if (Width != kMinWidth) {
            result = Run::kWidth;
            running = false;
          }
          break;
        }
        if (code == kEndCode || code > nextFree) {  // the end, or a code not made yet (corrupt)
          result = Run::kStopped;
          running = false;
          break;
        }
        // A code equal to the next free code: the previous string followed by its own first
        // byte, made before it is written.
        AddString(w, nextFree, previous, First(w.meta[previous]));
        previous = code;
        bool wider = nextFree < kDecoderTableEnd && ++nextFree > kLimit && Width < kMaxWidth;
        WriteString(code, Length(w.meta[code]), out, end);
        if (wider) {
          result = Run::kWidth;
          running = false;
          break;
        }
      }
      if (running && previous >= 0) break;  // the row is full
    }
    cursor.out = out;
    cursor.r = r;
    cursor.nextFree = nextFree;
    cursor.previous = previous;
    return result;
  }

  // Writes a string that may be long or reach past the end of the row; what does not fit waits
  // for the next row.
  void WriteString(int code, int length, uint8_t*& out, uint8_t* end) {
    if (((length + 7) & ~7) <= end - out) {
      WriteChunks(*work_, code, length, out);
      out += length;
      return;
    }
    uint8_t* stack = work_->stack;
    WriteChunks(*work_, code, length, stack);
    int32_t n = length < end - out ? length : int32_t(end - out);
    std::memcpy(out, stack, size_t(n));
    out += n;
    if (n < length) {
      pendingAt_ = n;
      pendingLength_ = length - n;
    }
  }

  // Fills the row from the waiting bytes of the last string and then from the codes; true when
  // the row was filled. Stops for good (until the next buffer) at the end code, at the end of the
  // data and at a corrupt code; the rest of the row then stays as it was.
  template <bool Early, class Reader>
  bool Decode(uint8_t* row, Reader& reader) {
    uint8_t* const end = row + rowBytes_;
    uint8_t* out = row;
    if (pendingLength_ > 0) {
      int32_t n = pendingLength_ < rowBytes_ ? pendingLength_ : rowBytes_;
      std::memcpy(out, work_->stack + pendingAt_, size_t(n));
      out += n;
      pendingAt_ += n;
      pendingLength_ -= n;
      if (out == end) return true;
    }
    if (stopped_) return false;
    // Short strings are stored 8 bytes at a time, which may reach past the last decoded byte.
    std::memcpy(backup_ + (out - row), out, size_t(end - out));
    Cursor<Reader> c{out, end, reader, nextFree_, previous_};
    Run run = Run::kWidth;
    while (run == Run::kWidth) {
      switch (width_) {
        case 9:
          run = DecodeRun<9, Early>(c);
          break;
        case 10:
          run = DecodeRun<10, Early>(c);
          break;
        case 11:
          run = DecodeRun<11, Early>(c);
          break;
        default:
          run = DecodeRun<12, Early>(c);
          break;
      }
      if (run == Run::kWidth) width_ = c.previous < 0 ? kMinWidth : width_ + 1;  // a clear, or wider codes
    }
    if (run == Run::kStopped) {
      stopped_ = true;
      std::memcpy(c.out, backup_ + (c.out - row), size_t(end - c.out));
    }
    reader = c.r;
    nextFree_ = c.nextFree;
    previous_ = c.previous;
    return c.out == end;
  }

  // Adds to each byte from position d on the byte d positions before it, with the running sums
  // kept in registers.
  void UndoDifferences(uint8_t* row) const {
    const int32_t n = rowBytes_, d = distance_;
    if (d == 1) {
      uint8_t a = row[0];
      for (int32_t i = 1; i < n; ++i) row[i] = a = uint8_t(a + row[i]);
    } else if (d == 3) {
      uint8_t a = row[0], b = n > 1 ? row[1] : 0, c = n > 2 ? row[2] : 0;
      int32_t i = 3;
      for (; i + 2 < n; i += 3) {
        row[i] = a = uint8_t(a + row[i]);
        row[i + 1] = b = uint8_t(b + row[i + 1]);
        row[i + 2] = c = uint8_t(c + row[i + 2]);
      }
      for (; i < n; ++i) row[i] = uint8_t(row[i] + row[i - 3]);
    } else if (d == 4) {
      // Four bytes at once: a bytewise add of 32-bit words without carries between bytes.
      uint32_t a;
      if (n < 4) return;
      std::memcpy(&a, row, 4);
      int32_t i = 4;
      for (; i + 3 < n; i += 4) {
        uint32_t x;
        std::memcpy(&x, row + i, 4);
        a = (((a & 0x7F7F7F7Fu) + (x & 0x7F7F7F7Fu)) ^ ((a ^ x) & 0x80808080u));
        std::memcpy(row + i, &a, 4);
      }
      for (; i < n; ++i) row[i] = uint8_t(row[i] + row[i - 4]);
    } else {
      for (int32_t i = d; i < n; ++i) row[i] = uint8_t(row[i] + row[i - d]);
    }
  }

  int32_t variant_;
  const Variant& v_;
  DecoderWork* work_ = nullptr;
  uint8_t* backup_ = nullptr;  // the row as it was, to put back what a stop inside it overwrote
  int32_t backupSize_ = 0;
  int32_t rowBytes_ = 0;
  int32_t distance_ = 1;
  detail::MsbBitReader<false> msb_;
  detail::LsbBitReader lsb_;
  int nextFree_ = kFirstCode;
  int width_ = kMinWidth;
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
    uint8_t* end = Encode(in, at);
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
  uint8_t* Encode(const uint8_t* row, uint8_t* out) {
    detail::BitWriter<false> w = bits_;
    w.out = out;
    int32_t i = 0;
    if (prefix_ < 0) {  // the start of a strip: a clear code, and the first byte as the prefix
      if (!tableEmpty_) ResetTable();
      w.Put(kClearCode, kMinWidth);
      prefix_ = row[0];
      i = 1;
    }
    tableEmpty_ = false;
    while (i < rowBytes_) {
      switch (width_) {
        case 9:
          i = Dispatch<9>(row, i, w);
          break;
        case 10:
          i = Dispatch<10>(row, i, w);
          break;
        case 11:
          i = Dispatch<11>(row, i, w);
          break;
        default:
          i = Dispatch<12>(row, i, w);
          break;
      }
    }
    w.FlushBytes();
    bits_ = w;
    return w.out;
  }

  template <int Width>
  int32_t Dispatch(const uint8_t* row, int32_t i, detail::BitWriter<false>& w) {
    if (v_.predictor) return EncodeRun<Width, true, true>(row, i, w);
    return v_.earlyChange ? EncodeRun<Width, true, false>(row, i, w)
                          : EncodeRun<Width, false, false>(row, i, w);
  }

  // Codes the row's bytes from i on with codes of one width, until the row ends or the width
  // changes; answers where it stopped. A hash slot holds the key (byte << 12 | prefix) in its
  // top 20 bits and the code in the low 12.
  template <int Width, bool Early, bool Predict>
  int32_t EncodeRun(const uint8_t* row, int32_t i, detail::BitWriter<false>& writer) {
    constexpr int kLimit = (1 << Width) - (Early ? 1 : 0);
    detail::BitWriter<false> w = writer;
    uint32_t* const hash = hash_;
    const int32_t n = rowBytes_, d = distance_;
    int prefix = prefix_, nextFree = nextFree_;
    int width = Width;
    for (; i < n; ++i) {
      const uint32_t c = Predict && i >= d ? uint8_t(row[i] - row[i - d]) : row[i];
      const uint32_t key = (c << 12) | uint32_t(prefix);
      int h = int((c << kHashShift) ^ uint32_t(prefix));
      uint32_t slot = hash[h];
      if ((slot >> 12) == key) {
        prefix = int(slot & 0xFFF);
        continue;
      }
      if (slot != kEmptySlot) {
        const int step = h == 0 ? 1 : kHashSize - h;
        bool found = false;
        do {
          h -= step;
          if (h < 0) h += kHashSize;
          slot = hash[h];
          found = (slot >> 12) == key;
        } while (!found && slot != kEmptySlot);
        if (found) {
          prefix = int(slot & 0xFFF);
          continue;
        }
      }
      w.Put(uint32_t(prefix), Width);
      hash[h] = (key << 12) | uint32_t(nextFree);
      prefix = int(c);
      if (++nextFree == kEncoderTableEnd) {
        w.Put(kClearCode, Width);
        std::memset(hash, 0xFF, kHashSize * sizeof(uint32_t));
        nextFree = kFirstCode;
        width = kMinWidth;
        ++i;
        break;
      }
      if (nextFree > kLimit) {
        width = Width + 1;
        ++i;
        break;
      }
    }
    writer = w;
    prefix_ = prefix;
    nextFree_ = nextFree;
    width_ = width;
    limit_ = EncoderLimit(v_, width);
    return i;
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
