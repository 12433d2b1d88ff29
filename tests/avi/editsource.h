// A source video stream for the edit-stream tests: n raw frames of a chosen size, bit count and
// rate, whose pixels are a function of the frame number, so any frame's expected image is known;
// or the same frames as the XOR test compressor stores them (a key frame every few, the others
// XOR the frame before), under a handler code.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/vfw.h"
#include "teststream.h"

namespace edittest {

// The byte at offset i of frame k's bits.
inline uint8_t Pixel(int32_t k, size_t i) { return uint8_t(k * 37 + i * 11 + (i / 7) * 5 + 3); }

class Source final : public limner::testing::ReadOnlyTestStream {
 public:
  Source(int32_t frames, int32_t width, int32_t height, int16_t bits = 24, DWORD rate = 20, DWORD scale = 1)
      : frames_(frames), width_(width), height_(height), bits_(bits), rate_(rate), scale_(scale) {}
  int32_t count = 1;
  DWORD handler = 0;     // non-zero: frames stored by the XOR compressor under this code
  int32_t keyEvery = 1;  // with a handler: frame k is a key frame when k % keyEvery == 0

  size_t ImageBytes() const {
    return size_t((int64_t(width_) * bits_ + 31) / 32 * 4 * (height_ < 0 ? -height_ : height_));
  }
  std::vector<uint8_t> Image(int32_t k) const {
    std::vector<uint8_t> bits(ImageBytes());
    for (size_t i = 0; i < bits.size(); ++i) bits[i] = Pixel(k, i);
    return bits;
  }
  // The frame's image as a bottom-up DIB holds it.
  std::vector<uint8_t> BottomUp(int32_t k) const {
    std::vector<uint8_t> bits = Image(k);
    if (height_ > 0) return bits;
    size_t row = ImageBytes() / size_t(-height_);
    std::vector<uint8_t> out(bits.size());
    for (int32_t y = 0; y < -height_; ++y)
      std::memcpy(&out[size_t(y) * row], &bits[size_t(-height_ - 1 - y) * row], row);
    return out;
  }

  HRESULT QUERYINTERFACE(REFIID id, void** out) override {
    if (IsEqualIID(id, IID_IUnknown) || IsEqualIID(id, IID_IAVIStream)) {
      *out = static_cast<IAVIStream*>(this);
      ++count;
      return 0;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  uint32_t ADDREF() override { return ++count; }
  uint32_t RELEASE() override { return --count; }  // the test owns the object
  HRESULT INFO(AVISTREAMINFO* info, LONG size) override {
    if (size < LONG(sizeof *info)) return AVIERR_BUFFERTOOSMALL;
    std::memset(info, 0, sizeof *info);
    info->fccType = streamtypeVIDEO;
    info->fccHandler = handler;
    info->dwScale = scale_;
    info->dwRate = rate_;
    info->dwLength = DWORD(frames_);
    info->dwQuality = 7500;
    info->rcFrame = {0, 0, int16_t(width_), int16_t(height_ < 0 ? -height_ : height_)};
    std::strcpy(info->szName, "Video");
    return 0;
  }
  bool Key(LONG k) const { return !handler || k % keyEvery == 0; }
  LONG FINDSAMPLE(LONG position, LONG flags) override {
    if (position < 0 || position >= frames_) return -1;
    if ((flags & FIND_TYPE) != FIND_KEY) return position;
    const LONG step = (flags & FIND_DIR) == FIND_NEXT ? 1 : -1;
    for (LONG p = position; p >= 0 && p < frames_; p += step)
      if (Key(p)) return p;
    return -1;
  }
  HRESULT READFORMAT(LONG, void* format, LONG* size) override {
    const LONG needed = 40 + (bits_ <= 8 ? 4 << bits_ : 0);
    if (format) {
      std::vector<uint8_t> f(size_t(needed), 0);
      BITMAPINFOHEADER h{};
      h.biSize = 40;
      h.biWidth = width_;
      h.biHeight = height_;
      h.biPlanes = 1;
      h.biBitCount = WORD(bits_);
      h.biSizeImage = DWORD(ImageBytes());
      if (handler) h.biCompression = handler;
      std::memcpy(f.data(), &h, 40);
      for (LONG i = 0; 40 + 4 * i < needed; ++i) f[size_t(40 + 4 * i + 1)] = uint8_t(i * 3);  // a green ramp
      std::memcpy(format, f.data(), size_t(*size < needed ? *size : needed));
    }
    *size = needed;
    return 0;
  }
  HRESULT READ(LONG start, LONG, void* buffer, LONG size, LONG* bytes, LONG* samples) override {
    if (start < 0 || start >= frames_) return AVIERR_BADPARAM;
    if (bytes) *bytes = LONG(ImageBytes());
    if (samples) *samples = 1;
    if (!buffer) return 0;
    if (size < LONG(ImageBytes())) return AVIERR_BUFFERTOOSMALL;
    std::vector<uint8_t> bits = Image(start);
    if (!Key(start)) {
      std::vector<uint8_t> before = Image(start - 1);
      for (size_t i = 0; i < bits.size(); ++i) bits[i] ^= before[i];
    }
    std::memcpy(buffer, bits.data(), bits.size());
    ++reads;
    return 0;
  }

  int32_t reads = 0;

 private:
  int32_t frames_, width_, height_;
  int16_t bits_;
  DWORD rate_, scale_;
};

}  // namespace edittest
