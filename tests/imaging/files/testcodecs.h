// Small codecs for the registry and channel-codec tests: a "copy" scheme whose encoded row is the
// raw row itself, so every byte count can be worked out by hand; an encoder may end its output
// with a trailer that it keeps pending while it does not fit, writing the rest at the start of
// the next buffer. Each codec counts itself live, so tests see which ones were deleted.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>

#include "qv/compressioncodec.h"

namespace testcodecs {

inline int g_live = 0;

class CopyCodec : public CompressionCodec {
 public:
  CopyCodec(const char* name, bool decoder, int32_t maxEncoded = -1, int32_t trailer = 0)
      : name_(name), decoder_(decoder), maxEncoded_(maxEncoded), trailer_(trailer) {
    ++g_live;
  }
  ~CopyCodec() override { --g_live; }

  int16_t SETUP(int32_t pixelsPerRow, int32_t bitsPerPixel) override {
    rowBytes_ = (pixelsPerRow * bitsPerPixel + 7) / 8;
    pending_ = 0;
    finished_ = false;
    ++setups;
    return 1;
  }
  // A decoder copies what it still has (the row may end short); an encoder copies what fits.
  int16_t PROCESSROW(void* row) override {
    int32_t n = std::min(rowBytes_, size_ - used_);
    if (decoder_) {
      std::memcpy(row, buffer_ + used_, size_t(n));
    } else {
      std::memcpy(buffer_ + used_, row, size_t(n));
    }
    used_ += n;
    return n == rowBytes_ ? 1 : 0;
  }
  // The trailer is bytes 0xF0, 0xF1, ... ; a second FINISH adds nothing.
  void FINISH() override {
    ++finishes;
    if (!decoder_ && !finished_) pending_ = trailer_;
    finished_ = true;
    Flush();
  }
  void SETBUFFER(void* buffer, int32_t size) override {
    buffer_ = static_cast<uint8_t*>(buffer);
    size_ = size;
    used_ = 0;
    Flush();
  }
  int32_t REMAINING() override { return size_ - used_; }
  const char* NAME() override { return name_.c_str(); }
  int16_t ISDECODER() override { return decoder_ ? 1 : 0; }
  // Encoders: the raw size (copying never grows), unless a test asks for another figure.
  int32_t MAXENCODEDSIZE(int32_t rawBytes) override {
    if (decoder_) return 0;
    return maxEncoded_ >= 0 ? maxEncoded_ : rawBytes;
  }
  CompressionCodec* CLONE() override { return new CopyCodec(name_.c_str(), decoder_, maxEncoded_, trailer_); }

  int setups = 0;
  int finishes = 0;

 private:
  void Flush() {
    while (pending_ > 0 && used_ < size_) {
      buffer_[used_++] = uint8_t(0xF0 + (trailer_ - pending_) % 16);
      --pending_;
    }
  }

  std::string name_;
  bool decoder_;
  int32_t maxEncoded_;
  int32_t rowBytes_ = 0;
  uint8_t* buffer_ = nullptr;
  int32_t size_ = 0;
  int32_t used_ = 0;
  int32_t trailer_;
  int32_t pending_ = 0;
  bool finished_ = false;
};

// A codec family: variant 0 "TEST COPY" (both directions), 1 "TEST COPY DECODE" (decoder only),
// 2 "test copy" (both), nothing from variant 3 on.
inline CompressionCodec* CopyFactory(int16_t kind, int32_t variant) {
  static const char* const names[] = {"TEST COPY", "TEST COPY DECODE", "test copy"};
  if (variant < 0 || variant > 2) return nullptr;
  bool decoder = kind == 1;
  if (!decoder && variant == 1) return nullptr;
  return new CopyCodec(names[variant], decoder);
}

}  // namespace testcodecs
