// CCITT codecs for bilevel rows: one-dimensional Modified Huffman (T.4) and two-dimensional T.6
// ("G4"), in the four row framings of TIFF compressions 2, 3, 4 and 32771, each in both bit
// orders. In rows a 1 bit is black, the most significant bit of a byte first. Both directions
// work on the positions of a row's colour changes: the decoder builds them from the codes and
// fills the black runs a byte at a time; the encoder finds them a word at a time.
#include <cstring>
#include <utility>

#include "ccitt_tables.h"
#include "codecstream.h"
#include "qv/codecs.h"

namespace {

using namespace detail::ccitt;

struct Variant {
  const char* name;
  uint32_t parameter;  // low byte: 1 one-dimensional, 2 T.6; next byte: the framing flags
};
constexpr Variant kVariants[] = {
    {"CCITT G3 1D BYTE-ALIGN", 0x0601},
    {"CCITT G3 1D BYTE-ALIGN LSB-TO-MSB", 0x2601},
    {"CCITT G3 1D EOL LEAD-EOL", 0x0101},
    {"CCITT G3 1D EOL LEAD-EOL LSB-TO-MSB", 0x2101},
    {"CCITT G4 2D", 0x0202},
    {"CCITT G4 2D LSB-TO-MSB", 0x2202},
    {"CCITT G3 1D WORD-ALIGN", 0x0a01},
    {"CCITT G3 1D WORD-ALIGN LSB-TO-MSB", 0x2a01},
};
constexpr int32_t kVariantCount = int32_t(sizeof(kVariants) / sizeof(kVariants[0]));

constexpr uint32_t kNoEol = 0x02;
constexpr uint32_t kByteAlign = 0x04;
constexpr uint32_t kWordAlign = 0x08;
constexpr uint32_t kLsbFirst = 0x20;

struct Framing {
  explicit Framing(uint32_t parameter)
      : twoDimensional((parameter & 0xFF) == 2),
        eol(((parameter >> 8) & kNoEol) == 0),
        byteAlign(((parameter >> 8) & kByteAlign) != 0),
        wordAlign(((parameter >> 8) & kWordAlign) != 0) {}
  bool twoDimensional;
  bool eol;  // an EOL before every row
  bool byteAlign;
  bool wordAlign;
};

bool LsbFirst(int32_t variant) { return ((kVariants[variant].parameter >> 8) & kLsbFirst) != 0; }

// Room for the positions of a row's changes: at most one per pixel plus the imaginary change at
// the end of the row, two from a last horizontal mode, and three end marks.
size_t ChangeCapacity(int32_t width) { return size_t(width) + 8; }

// The changing-element lists of the coding row and of its reference row, kept across strips and
// grown when a wider row comes.
struct ChangeRows {
  ChangeRows() = default;
  ChangeRows(const ChangeRows&) = delete;
  ChangeRows& operator=(const ChangeRows&) = delete;
  ~ChangeRows() {
    qvfree(ref);
    qvfree(cur);
  }
  // Room for the changes of a row of that width; false when it cannot be had.
  bool Fit(int32_t width) {
    size_t need = ChangeCapacity(width);
    if (need <= capacity) return true;
    qvfree(ref);
    qvfree(cur);
    ref = static_cast<int32_t*>(qvmalloc(need * sizeof(int32_t)));
    cur = static_cast<int32_t*>(qvmalloc(need * sizeof(int32_t)));
    capacity = (ref && cur) ? need : 0;
    return capacity != 0;
  }
  int32_t* ref = nullptr;  // changes of the reference row, ended by three marks at the width
  int32_t* cur = nullptr;
  size_t capacity = 0;
};

// Stores one 64-bit word of pixels at word index w, or the part of it that lies in the row.
inline void StoreWord(uint8_t* row, int32_t rowBytes, int32_t w, uint64_t word) {
  int32_t at = w * 8;
  if (rowBytes - at >= 8) {
    word = __builtin_bswap64(word);
    std::memcpy(row + at, &word, 8);
    return;
  }
  for (int32_t k = 0; at + k < rowBytes; ++k) row[at + k] = uint8_t(word >> (56 - 8 * k));
}

// Writes a whole row from the positions of its colour changes (ascending, the first a change to
// black, followed by end marks at the width): each 64-bit word of pixels is built and stored
// once. Pixels past the width are 0.
inline void BuildRow(uint8_t* row, int32_t rowBytes, const int32_t* changes, int32_t count) {
  uint64_t word = 0;
  int32_t w = 0;  // the word being built
  for (int32_t j = 0; j < count; j += 2) {
    const int32_t a = changes[j], b = changes[j + 1];  // a black run [a, b)
    if (a >= b) continue;
    const int32_t wa = a >> 6, wb = (b - 1) >> 6;
    for (; w < wa; ++w, word = 0) StoreWord(row, rowBytes, w, word);
    const uint64_t head = ~0ull >> (a & 63);
    const uint64_t tail = ~0ull << (63 - ((b - 1) & 63));
    if (wa == wb) {
      word |= head & tail;
      continue;
    }
    StoreWord(row, rowBytes, w, word | head);
    for (++w; w < wb; ++w) StoreWord(row, rowBytes, w, ~0ull);
    word = tail;
  }
  const int32_t words = (rowBytes + 7) / 8;
  for (; w < words; ++w, word = 0) StoreWord(row, rowBytes, w, word);
}

// ---- decoder ----

enum class RowEnd { kComplete, kEol, kBadLength, kEndOfData, kBad };

// Answers of ReadRun besides a run length.
constexpr int32_t kRunEol = -1;
constexpr int32_t kRunBad = -2;
constexpr int32_t kRunEnd = -3;
// A run longer than any row: make-up codes stop adding here, so the sum cannot overflow.
constexpr int32_t kRunCap = 1 << 30;

template <bool Lsb>
class CcittDecoder final : public CompressionCodec {
  using Reader = detail::MsbBitReader<Lsb>;

 public:
  explicit CcittDecoder(int32_t variant) : variant_(variant), framing_(kVariants[variant].parameter) {}

  int16_t SETUP(int32_t pixelsPerRow, int32_t bitsPerPixel) override {
    width_ = 0;
    if (pixelsPerRow <= 0) return 0;
    if (!changes_.Fit(pixelsPerRow)) return 0;
    width_ = pixelsPerRow;
    rowBytes_ = int32_t((int64_t(pixelsPerRow) + 7) / 8);
    changes_.ref[0] = changes_.ref[1] = changes_.ref[2] = width_;  // the reference row starts all white
    // A new strip starts at the next whole byte of the input.
    reader_.AlignToByte();
    stripOffset_ = -(int64_t(size_) - reader_.Untouched());
    failed_ = false;
    return 1;
  }

  int16_t PROCESSROW(void* row) override {
    if (width_ <= 0 || !row) return 0;
    uint8_t* out = static_cast<uint8_t*>(row);
    if (failed_) {
      std::memset(out, 0, size_t(rowBytes_));
      return 0;
    }
    Reader r = reader_;
    int32_t changes = 0;
    RowEnd end = framing_.twoDimensional ? Decode2D(r, changes) : Decode1D(r, changes);
    BuildRow(out, rowBytes_, changes_.cur, changes);
    if (framing_.twoDimensional)
      std::swap(changes_.ref, changes_.cur);  // the row is the next row's reference
    // The row's framing: the rest up to the next row's EOL, or the rest of the byte or word.
    if (framing_.eol && end != RowEnd::kEol && end != RowEnd::kEndOfData) SkipPastEol(r);
    if (framing_.byteAlign || framing_.wordAlign) r.AlignToByte();
    if (framing_.wordAlign && ((stripOffset_ + size_ - r.Untouched()) & 1)) {
      if (r.n < 8) r.Refill();
      if (r.n >= 8) r.Skip(8);
    }
    reader_ = r;
    // Without EOLs there is no point to pick the stream up again after an undecodable code.
    if (end == RowEnd::kBad && !framing_.eol) failed_ = true;
    return end == RowEnd::kComplete;
  }

  void FINISH() override {}

  void SETBUFFER(void* buffer, int32_t size) override {
    stripOffset_ += size_ - reader_.Untouched();
    const uint8_t* begin = static_cast<const uint8_t*>(buffer);
    size_ = (begin && size > 0) ? size : 0;
    reader_.Rebase(begin, begin ? begin + size_ : begin);
  }

  int32_t REMAINING() override { return failed_ ? 0 : reader_.Untouched(); }
  const char* NAME() override { return kVariants[variant_].name; }
  int16_t ISDECODER() override { return 1; }
  CompressionCodec* CLONE() override { return new CcittDecoder(variant_); }

 private:
  // Reads the codes of one run of the given colour: make-up codes, then a terminating code.
  template <bool Black>
  static int32_t ReadRun(Reader& r) {
    int32_t run = 0;
    for (;;) {
      if (r.n < kBlackIndexBits) r.Refill();
      const uint32_t e = Black ? kBlackTable.entries[r.acc >> (64 - kBlackIndexBits)]
                               : kWhiteTable.entries[r.acc >> (64 - kWhiteIndexBits)];
      const uint32_t kind = EntryKind(e);
      const int length = int(EntryLength(e));
      if (kind == kTerminating && length <= r.n) {
        r.Skip(length);
        return run + int32_t(EntryValue(e));
      }
      if (kind == kMakeUp && length <= r.n) {
        r.Skip(length);
        run += int32_t(EntryValue(e));
        if (run > kRunCap) run = kRunCap;
        continue;
      }
      if (kind == kZeros) {
        int32_t s = ReadEol(r);
        return s != kRunEol ? s : run == 0 ? kRunEol : kRunBad;
      }
      return r.n < kBlackIndexBits ? kRunEnd : kRunBad;
    }
  }
  static int32_t ReadRun(Reader& r, bool black) { return black ? ReadRun<true>(r) : ReadRun<false>(r); }

  // At eight or more 0 bits: an EOL when at least eleven 0 bits are followed by a 1.
  static int32_t ReadEol(Reader& r) {
    int64_t zeros = 0;
    for (;;) {
      if (r.n < 32) r.Refill();
      if (r.n == 0) return kRunEnd;
      int z = r.acc ? __builtin_clzll(r.acc) : 64;
      if (z >= r.n) {  // every bit at hand is 0
        zeros += r.n;
        r.Skip(r.n);
        continue;
      }
      zeros += z;
      r.Skip(z + 1);
      return zeros >= 11 ? kRunEol : kRunBad;
    }
  }

  // Skips the input up to and including the next EOL (eleven or more 0 bits and a 1).
  static void SkipPastEol(Reader& r) {
    int64_t zeros = 0;
    for (;;) {
      if (r.n < 32) r.Refill();
      if (r.n == 0) return;
      int z = r.acc ? __builtin_clzll(r.acc) : 64;
      if (z >= r.n) {
        zeros += r.n;
        r.Skip(r.n);
        continue;
      }
      zeros += z;
      r.Skip(z + 1);
      if (zeros >= 11) return;
      zeros = 0;
    }
  }

  // Modified Huffman: white and black runs by turns, starting with white. The positions where
  // the colour changes go to changes_.cur; answers how the row ended and sets `count` to their number.
  RowEnd Decode1D(Reader& r, int32_t& count) {
    const int32_t width = width_;
    const int32_t limit = int32_t(changes_.capacity) - 4;
    int32_t* const cur = changes_.cur;
    int32_t pos = 0, i = 0;
    RowEnd end;
    for (;;) {
      int32_t run = ReadRun<false>(r);
      if (run < 0) {
        if (run == kRunEol && pos == 0 && i == 0) continue;  // an EOL before the row's first pixel
        end = run == kRunEol ? RowEnd::kEol : run == kRunEnd ? RowEnd::kEndOfData : RowEnd::kBad;
        break;
      }
      if (int64_t(pos) + run >= width) {
        end = int64_t(pos) + run > width ? RowEnd::kBadLength : RowEnd::kComplete;
        break;
      }
      pos += run;
      run = ReadRun<true>(r);
      if (run < 0 || i >= limit) {
        end = run == kRunEol ? RowEnd::kEol : run == kRunEnd ? RowEnd::kEndOfData : RowEnd::kBad;
        break;
      }
      cur[i++] = pos;
      if (int64_t(pos) + run >= width) {
        end = int64_t(pos) + run > width ? RowEnd::kBadLength : RowEnd::kComplete;
        break;
      }
      pos += run;
      cur[i++] = pos;
    }
    cur[i] = cur[i + 1] = cur[i + 2] = width;
    count = i;
    return end;
  }

  // T.6: each changing element a1 of the row is coded against the reference row's changes b1
  // and b2 (vertical, pass or horizontal mode). Positions are clamped to [a0, width] so that
  // hostile codes cannot move backwards or out of the row. The changes go to changes_.cur.
  RowEnd Decode2D(Reader& r, int32_t& count) {
    const int32_t width = width_;
    const int32_t* const ref = changes_.ref;
    int32_t* const cur = changes_.cur;
    const int32_t limit = int32_t(changes_.capacity) - 4;  // changes allowed before the end marks
    int32_t a0 = -1;                                       // -1: before the row's first pixel
    int32_t i = 0;                                         // changes so far; odd when a0 is black
    int32_t k = 0;                                         // first reference change right of a0
    bool clamped = false;
    RowEnd end = RowEnd::kComplete;
    while (a0 < width) {
      if (r.n < kBlackIndexBits) r.Refill();
      const uint32_t e = kModeTable.entries[r.acc >> (64 - kModeIndexBits)];
      const uint32_t kind = EntryKind(e);
      const int length = int(EntryLength(e));
      if (length > r.n && kind != kZeros) {
        end = RowEnd::kEndOfData;
        break;
      }
      while (ref[k] <= a0) ++k;
      const int32_t b = k + ((k ^ i) & 1);  // b1 has the colour opposite to a0's
      const int32_t start = a0 < 0 ? 0 : a0;
      if (kind == kModeVertical) {
        r.Skip(length);
        int32_t a1 = ref[b] + int32_t(EntryValue(e)) - 3;
        if (a1 < start || a1 > width) {
          a1 = a1 < start ? start : width;
          clamped = true;
        }
        if (i >= limit) {
          end = RowEnd::kBad;
          break;
        }
        cur[i++] = a1;
        a0 = a1;
      } else if (kind == kModeHorizontal) {  // two runs in 1D codes, a0's colour first
        r.Skip(length);
        const bool black = (i & 1) != 0;
        const int32_t r1 = ReadRun(r, black);
        const int32_t r2 = r1 < 0 ? r1 : ReadRun(r, !black);
        if (r2 < 0) {
          end = r2 == kRunEnd ? RowEnd::kEndOfData : RowEnd::kBad;
          break;
        }
        int64_t a1 = int64_t(start) + r1;
        int64_t a2 = a1 + r2;
        if (a2 > width) {
          clamped = true;
          if (a1 > width) a1 = width;
          a2 = width;
        }
        if (i + 1 >= limit) {
          end = RowEnd::kBad;
          break;
        }
        cur[i++] = int32_t(a1);
        cur[i++] = int32_t(a2);
        a0 = int32_t(a2);
      } else if (kind == kModePass) {
        r.Skip(length);
        const int32_t b2 = ref[b + 1];
        if (b2 >= width) clamped = true;
        a0 = b2;
      } else if (kind == kZeros) {
        int32_t s = ReadEol(r);
        if (s == kRunEol && a0 < 0 && i == 0) continue;  // an EOL before the row's first pixel
        end = s == kRunEol ? RowEnd::kEol : s == kRunEnd ? RowEnd::kEndOfData : RowEnd::kBad;
        break;
      } else {  // uncompressed mode
        end = RowEnd::kBad;
        break;
      }
    }
    if (end == RowEnd::kComplete && clamped) end = RowEnd::kBadLength;
    // A row that stopped inside a black run is white from there on.
    if ((i & 1) && a0 < width) cur[i++] = a0 < 0 ? 0 : a0;
    cur[i] = cur[i + 1] = cur[i + 2] = width;
    count = i;
    return end;
  }

  int32_t variant_;
  Framing framing_;
  int32_t width_ = 0;
  int32_t rowBytes_ = 0;
  ChangeRows changes_;
  Reader reader_;
  int32_t size_ = 0;         // size of the current buffer
  int64_t stripOffset_ = 0;  // bytes of the strip in the buffers before this one
  bool failed_ = false;
};

// ---- encoder ----

template <bool Lsb>
class CcittEncoder final : public CompressionCodec {
  using Writer = detail::BitWriter<Lsb>;

 public:
  explicit CcittEncoder(int32_t variant) : variant_(variant), framing_(kVariants[variant].parameter) {}

  int16_t SETUP(int32_t pixelsPerRow, int32_t bitsPerPixel) override {
    width_ = 0;
    if (pixelsPerRow <= 0) return 0;
    if (!changes_.Fit(pixelsPerRow)) return 0;
    rowBytes_ = int32_t((int64_t(pixelsPerRow) + 7) / 8);
    if (!out_.Reserve(RowBound() + kFinishBound)) return 0;
    width_ = pixelsPerRow;
    changes_.ref[0] = changes_.ref[1] = changes_.ref[2] = width_;
    bits_ = Writer{};
    open_ = true;
    return 1;
  }

  int16_t PROCESSROW(void* row) override {
    if (width_ <= 0 || !row) return 0;
    uint8_t* at = out_.Begin(RowBound());
    if (!at) return 0;
    Writer w = bits_;
    w.out = at;
    if (framing_.eol) w.Put(kEol.bits, kEol.length);
    FindChanges(static_cast<const uint8_t*>(row), changes_.cur);
    if (framing_.twoDimensional) {
      Encode2D(w);
      std::swap(changes_.ref, changes_.cur);
    } else {
      Encode1D(w);
    }
    if (framing_.byteAlign || framing_.wordAlign) {
      w.PadToByte();
    } else {
      w.FlushBytes();
    }
    if (framing_.wordAlign && ((out_.Produced() + uint64_t(w.out - at)) & 1)) *w.out++ = 0;
    out_.End(w.out);
    bits_ = w;
    open_ = true;
    return 1;
  }

  // Stores the partial byte; T.6 then ends the block with EOFB (two EOLs).
  void FINISH() override {
    if (width_ <= 0 || !open_) return;
    uint8_t* at = out_.Begin(kFinishBound);
    if (!at) return;
    Writer w = bits_;
    w.out = at;
    w.PadToByte();
    if (framing_.twoDimensional) {
      w.Put(kEol.bits, kEol.length);
      w.Put(kEol.bits, kEol.length);
      w.FlushBytes();
    }
    out_.End(w.out);
    bits_ = Writer{};
    open_ = false;
  }

  void SETBUFFER(void* buffer, int32_t size) override { out_.SetBuffer(buffer, size); }
  int32_t REMAINING() override { return out_.Remaining(); }
  const char* NAME() override { return kVariants[variant_].name; }
  int16_t ISDECODER() override { return 0; }
  CompressionCodec* CLONE() override { return new CcittEncoder(variant_); }

 private:
  // The longest coded row: at most 7 bits a pixel in T.6 (6 in Modified Huffman), a few longer
  // codes at the row's ends, the EOL, the alignment and the waiting partial byte.
  size_t RowBound() const { return size_t(rowBytes_) * 8 + 32; }
  static constexpr size_t kFinishBound = 16;

  // Positions of the row's colour changes (the first pixel of each new run, starting from
  // white), followed by three marks at the row's width; answers their count.
  int32_t FindChanges(const uint8_t* row, int32_t* changes) const {
    const int32_t width = width_;
    const int32_t wholeWords = rowBytes_ / 8;
    int32_t n = 0;
    uint64_t colour = 0;  // all 1 while the current run is black
    for (int32_t w = 0; int64_t(w) * 64 < width; ++w) {
      uint64_t x;
      if (w < wholeWords) {
        x = detail::Load64BE(row + 8 * size_t(w));
      } else {
        x = 0;
        for (int32_t b = 8 * w, s = 56; b < rowBytes_; ++b, s -= 8) x |= uint64_t(row[b]) << s;
      }
      const int32_t base = w * 64;
      uint64_t t = x ^ colour;
      while (t) {
        int bit = __builtin_clzll(t);
        int32_t pos = base + bit;
        if (pos >= width) goto done;
        changes[n++] = pos;
        colour = ~colour;
        t = (x ^ colour) & (~0ull >> bit);
      }
    }
  done:
    changes[n] = changes[n + 1] = changes[n + 2] = width;
    return n;
  }

  static void PutRun(Writer& w, bool black, int32_t run) {
    const Code* makeUp = black ? kBlackMakeUp : kWhiteMakeUp;
    const Code* terminating = black ? kBlackTerminating : kWhiteTerminating;
    while (run > kLongestMakeUp) {
      w.Put(makeUp[40].bits, makeUp[40].length);
      run -= kLongestMakeUp;
    }
    if (run >= 64) {
      const Code& m = makeUp[run >> 6];
      w.Put(m.bits, m.length);
      run &= 63;
    }
    w.Put(terminating[run].bits, terminating[run].length);
  }

  void Encode1D(Writer& w) const {
    const int32_t* c = changes_.cur;
    int32_t pos = 0;
    bool black = false;
    for (;;) {
      int32_t next = *c++;
      PutRun(w, black, next - pos);
      pos = next;
      if (pos >= width_) break;
      black = !black;
    }
  }

  void Encode2D(Writer& w) const {
    const int32_t width = width_;
    const int32_t* cur = changes_.cur;
    const int32_t* ref = changes_.ref;
    int32_t a0 = -1, i = 0, k = 0;
    while (a0 < width) {
      const int32_t a1 = cur[i];
      while (ref[k] <= a0) ++k;
      const int32_t b = k + ((k ^ i) & 1);
      const int32_t b1 = ref[b], b2 = ref[b + 1];
      if (b2 < a1) {
        w.Put(kPass.bits, kPass.length);
        a0 = b2;
      } else if (a1 - b1 >= -3 && a1 - b1 <= 3) {
        const Code& v = kVertical[a1 - b1 + 3];
        w.Put(v.bits, v.length);
        a0 = a1;
        ++i;
      } else {
        const int32_t a2 = cur[i + 1];
        const bool black = (i & 1) != 0;
        w.Put(kHorizontal.bits, kHorizontal.length);
        PutRun(w, black, a1 - (a0 < 0 ? 0 : a0));
        PutRun(w, !black, a2 - a1);
        a0 = a2;
        i += 2;
      }
    }
  }

  int32_t variant_;
  Framing framing_;
  int32_t width_ = 0;
  int32_t rowBytes_ = 0;
  ChangeRows changes_;
  detail::EncodedOutput out_;
  Writer bits_;
  bool open_ = false;
};

}  // namespace

extern "C" QV_API CompressionCodec* QVNEWCCITTCODEC(int16_t kind, int32_t variant) {
  if (variant < 0 || variant >= kVariantCount) return nullptr;
  bool lsb = LsbFirst(variant);
  if (kind == 1) {
    return lsb ? static_cast<CompressionCodec*>(new CcittDecoder<true>(variant))
               : new CcittDecoder<false>(variant);
  }
  return lsb ? static_cast<CompressionCodec*>(new CcittEncoder<true>(variant))
             : new CcittEncoder<false>(variant);
}
