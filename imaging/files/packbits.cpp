// PackBits ("MACPAINT PACKBITS"): the byte-oriented run-length code of TIFF compression 32773.
// The encoder packs each row on its own; the decoder carries a run or literal that goes past the
// end of a row on into the next row, and one that goes past the end of a buffer on into the next
// buffer, so data packed across rows or split anywhere decodes the same.
#include <cstring>

#include "codecstream.h"
#include "qv/codecs.h"

namespace {

constexpr const char* kName = "MACPAINT PACKBITS";

// The largest packed size of a row of n bytes: a control byte for every 128 literal bytes.
size_t WorstPacked(size_t n) { return n + (n + 127) / 128; }

// Copies n bytes (1-128) with overlapping blocks of 16, 8, 4 or single bytes.
inline void CopyShort(uint8_t* out, const uint8_t* in, size_t n) {
  if (n >= 16) {
    for (size_t k = 0; k + 16 < n; k += 16) std::memcpy(out + k, in + k, 16);
    std::memcpy(out + n - 16, in + n - 16, 16);
  } else if (n >= 8) {
    std::memcpy(out, in, 8);
    std::memcpy(out + n - 8, in + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(out, in, 4);
    std::memcpy(out + n - 4, in + n - 4, 4);
  } else {
    out[0] = in[0];
    out[n >> 1] = in[n >> 1];
    out[n - 1] = in[n - 1];
  }
}

// Sets n bytes (1-128) to v the same way.
inline void FillShort(uint8_t* out, uint8_t v, size_t n) {
  uint64_t word = 0x0101010101010101ull * v;
  if (n >= 8) {
    for (size_t k = 0; k + 8 < n; k += 8) std::memcpy(out + k, &word, 8);
    std::memcpy(out + n - 8, &word, 8);
  } else if (n >= 4) {
    std::memcpy(out, &word, 4);
    std::memcpy(out + n - 4, &word, 4);
  } else {
    out[0] = out[n >> 1] = out[n - 1] = v;
  }
}

class PackBitsDecoder final : public CompressionCodec {
 public:
  int16_t SETUP(int32_t pixelsPerRow, int32_t bitsPerPixel) override {
    rowBytes_ = detail::RowBytes(pixelsPerRow, bitsPerPixel);
    mode_ = Mode::kControl;
    count_ = 0;
    return rowBytes_ > 0;
  }

  int16_t PROCESSROW(void* row) override {
    if (rowBytes_ <= 0 || !row) return 0;
    uint8_t* out = static_cast<uint8_t*>(row);
    uint8_t* const end = out + rowBytes_;
    const uint8_t* in = in_;
    const uint8_t* const inEnd = inEnd_;
    // While the row and the input have room for the longest literal or run, each is copied or
    // filled at once with a few overlapping stores, never past its own end.
    if (mode_ == Mode::kControl) {
      while (end - out >= 128 && inEnd - in >= 129) {
        int8_t control = int8_t(*in++);
        if (control >= 0) {
          size_t n = size_t(control) + 1;
          CopyShort(out, in, n);
          out += n;
          in += n;
        } else if (control != -128) {
          size_t n = size_t(1 - control);
          FillShort(out, *in++, n);
          out += n;
        }
      }
    }
    for (;;) {
      if (mode_ == Mode::kLiteral) {
        size_t n = count_;
        if (n > size_t(end - out)) n = size_t(end - out);
        if (n > size_t(inEnd - in)) n = size_t(inEnd - in);
        if (n) std::memcpy(out, in, n);  // an empty buffer may have no address
        out += n;
        in += n;
        count_ -= int32_t(n);
        if (count_ == 0) mode_ = Mode::kControl;
      } else if (mode_ == Mode::kRun) {
        size_t n = count_;
        if (n > size_t(end - out)) n = size_t(end - out);
        std::memset(out, value_, n);
        out += n;
        count_ -= int32_t(n);
        if (count_ == 0) mode_ = Mode::kControl;
      } else if (mode_ == Mode::kRunByte && in < inEnd) {
        value_ = *in++;
        mode_ = Mode::kRun;
        continue;
      }
      if (out == end) break;
      if (in == inEnd) break;  // the data ended inside the row
      if (mode_ != Mode::kControl) continue;
      int8_t control = int8_t(*in++);
      if (control >= 0) {
        mode_ = Mode::kLiteral;
        count_ = control + 1;
      } else if (control != -128) {
        mode_ = Mode::kRunByte;
        count_ = 1 - control;
      }
    }
    in_ = in;
    return out == end;
  }

  void FINISH() override {}
  void SETBUFFER(void* buffer, int32_t size) override {
    in_ = static_cast<const uint8_t*>(buffer);
    inEnd_ = (in_ && size > 0) ? in_ + size : in_;
  }
  int32_t REMAINING() override { return int32_t(inEnd_ - in_); }
  const char* NAME() override { return kName; }
  int16_t ISDECODER() override { return 1; }
  CompressionCodec* CLONE() override { return new PackBitsDecoder; }

 private:
  enum class Mode : uint8_t { kControl, kLiteral, kRunByte, kRun };
  int32_t rowBytes_ = 0;
  const uint8_t* in_ = nullptr;
  const uint8_t* inEnd_ = nullptr;
  Mode mode_ = Mode::kControl;
  int32_t count_ = 0;  // bytes of the literal or run still to come
  uint8_t value_ = 0;
};

class PackBitsEncoder final : public CompressionCodec {
 public:
  ~PackBitsEncoder() override { qvfree(scratch_); }

  int16_t SETUP(int32_t pixelsPerRow, int32_t bitsPerPixel) override {
    rowBytes_ = detail::RowBytes(pixelsPerRow, bitsPerPixel);
    if (rowBytes_ <= 0) return 0;
    size_t need = WorstPacked(size_t(rowBytes_));
    if (need > scratchSize_) {
      qvfree(scratch_);
      scratch_ = static_cast<uint8_t*>(qvmalloc(need));
      scratchSize_ = scratch_ ? need : 0;
      if (!scratch_) {
        rowBytes_ = 0;
        return 0;
      }
    }
    return 1;
  }

  // Packs the row when its packed form fits the free space, else writes nothing and answers 0,
  // so that a row is never split between buffers and can be given again.
  int16_t PROCESSROW(void* row) override {
    if (rowBytes_ <= 0 || !row) return 0;
    const uint8_t* in = static_cast<const uint8_t*>(row);
    size_t free = size_ - used_;
    if (WorstPacked(size_t(rowBytes_)) <= free) {
      used_ += Pack(in, buffer_ + used_);
      return 1;
    }
    size_t n = Pack(in, scratch_);
    if (n > free) return 0;
    std::memcpy(buffer_ + used_, scratch_, n);
    used_ += n;
    return 1;
  }

  void FINISH() override {}
  void SETBUFFER(void* buffer, int32_t size) override {
    buffer_ = static_cast<uint8_t*>(buffer);
    size_ = (buffer_ && size > 0) ? size_t(size) : 0;
    used_ = 0;
  }
  int32_t REMAINING() override { return int32_t(size_ - used_); }
  const char* NAME() override { return kName; }
  int16_t ISDECODER() override { return 0; }
  // The integer part of 1.25 n + 0.5, raised to the true worst case where that is larger (a row
  // of one byte packs into two).
  int32_t MAXENCODEDSIZE(int32_t rawBytes) override {
    if (rawBytes <= 0) return 0;
    int64_t n = (int64_t(rawBytes) * 5 + 2) / 4;
    int64_t worst = int64_t(WorstPacked(size_t(rawBytes)));
    if (n < worst) n = worst;
    return n > INT32_MAX ? INT32_MAX : int32_t(n);
  }
  CompressionCodec* CLONE() override { return new PackBitsEncoder; }

 private:
  // Packs one row into out (room for WorstPacked bytes) and answers the packed size. Runs of 2
  // to 128 equal bytes become (1 - count, byte) and literal stretches of up to 128 bytes
  // (count - 1, bytes); a run of exactly two bytes between two literals is folded into the
  // literal before it when that literal has fewer than 126 bytes, which saves a control byte.
  size_t Pack(const uint8_t* in, uint8_t* out) const {
    enum { kBase, kLiteral, kRun, kLiteralRun } state = kBase;
    uint8_t* const start = out;
    uint8_t* literal = nullptr;  // the control byte of the open literal
    const uint8_t* const end = in + rowBytes_;
    while (in < end) {
      uint8_t b = *in++;
      int32_t n = 1;
      while (in < end && *in == b) {
        ++in;
        ++n;
      }
      for (;;) {
        if (state == kLiteralRun) {
          if (n == 1 && out[-2] == 0xFF && *literal + 1 < 126) {
            *literal = uint8_t(*literal + 2);
            out[-2] = out[-1];
            state = kLiteral;
          } else {
            state = kRun;
          }
          continue;
        }
        if (n > 1) {
          state = state == kLiteral ? kLiteralRun : kRun;
          if (n > 128) {
            *out++ = uint8_t(-127);
            *out++ = b;
            n -= 128;
            continue;
          }
          *out++ = uint8_t(1 - n);
          *out++ = b;
        } else if (state == kLiteral) {
          *out++ = b;
          if (++*literal == 127) state = kBase;
        } else {
          literal = out;
          *out++ = 0;
          *out++ = b;
          state = kLiteral;
        }
        break;
      }
    }
    return size_t(out - start);
  }

  int32_t rowBytes_ = 0;
  uint8_t* buffer_ = nullptr;
  size_t size_ = 0;
  size_t used_ = 0;
  uint8_t* scratch_ = nullptr;
  size_t scratchSize_ = 0;
};

}  // namespace

extern "C" QV_API CompressionCodec* QVNEWPACKBITSCODEC(int16_t kind, int32_t variant) {
  if (variant != 0) return nullptr;
  if (kind == 1) return new PackBitsDecoder;
  return new PackBitsEncoder;
}
