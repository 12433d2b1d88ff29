// Decompressed frames of a video stream. The stream's own IGetFrame serves when it has one;
// otherwise a generic reader decodes BI_RGB (1-32 bits), BI_RLE8 and BI_RLE4 itself, and other
// formats through an installed decompressor. A frame is decoded forward from its key frame, or
// from the last frame decoded when that lies between, so a sample costs O(1) for raw data and
// O(distance to its key frame) for deltas; empty samples repeat the image before them.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "platform/rle.h"
#include "platform/vfw.h"

namespace {

constexpr int64_t kMaxPixels = int64_t(1) << 24;  // 4096 x 4096: larger frames are refused

// DIB rows are padded to a multiple of 4 bytes. Five pixels at 24 bits are 120 bits: (120 + 31) /
// 32 = 4 words, so 16 bytes for 15 bytes of pixels.
int64_t row_bytes(int64_t width, int bits) { return (width * bits + 31) / 32 * 4; }

// Configure fixes the formats and buffers, then GETFRAME runs Decode for each sample needed and
// Deliver for the result. The decoded image persists between calls, since delta and empty samples
// build on it; last_ says which position it shows.
class GenericFrames final : public IGetFrame {
 public:
  explicit GenericFrames(IAVIStream* stream) : stream_(stream) { stream_->ADDREF(); }

  HRESULT QUERYINTERFACE(REFIID id, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(id, IID_IUnknown) || IsEqualIID(id, IID_IGetFrame)) {
      *out = static_cast<IGetFrame*>(this);
      ADDREF();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  uint32_t ADDREF() override { return ++count_; }
  uint32_t RELEASE() override {
    if (--count_ > 0) return count_;
    delete this;
    return 0;
  }
  // Nothing to prepare or wind down: GETFRAME decodes on demand.
  HRESULT BEGIN(LONG, LONG, LONG) override { return AVIERR_OK; }
  HRESULT END() override { return AVIERR_OK; }
  HRESULT SETFORMAT(BITMAPINFOHEADER* wanted, void* bits, int16_t x, int16_t y, int16_t width,
                    int16_t height) override {
    // Only the whole frame at its own size is served, in a buffer of this object's own; these are
    // the values AVIStreamGetFrameOpen passes.
    if (bits || x != 0 || y != 0 || width != -1 || height != -1) return AVIERR_BADPARAM;
    return Configure(wanted);
  }
  void* GETFRAME(LONG position) override;

  // Reads the stream's format and sets up decoding into the wanted format (null: the default).
  HRESULT Configure(const BITMAPINFOHEADER* wanted);

 private:
  // Raw samples each hold a full image, Rle samples may change only part of the one before, and
  // Codec samples go to the decompressor in hic_.
  enum class Kind { Raw, Rle, Codec };

  // Private, so that RELEASE is the only way to destroy the object.
  ~GenericFrames() {
    CloseCodec();
    stream_->RELEASE();
  }
  void CloseCodec() {
    if (hic_) {
      ICDecompressEnd(hic_);
      ICClose(hic_);
      // Clearing the handle makes a second call harmless; Configure and the destructor both call
      // this without knowing whether a codec is open.
      hic_ = 0;
    }
  }
  bool Decode(LONG sample);
  void DecodeRaw(const uint8_t* data, size_t size);
  void Deliver();
  uint8_t* OutBits() { return dib_.data() + outHeader_; }

  IAVIStream* stream_;
  uint32_t count_ = 1;
  LONG start_ = 0, length_ = 0;
  std::vector<uint8_t> format_;  // the stream's format as stored
  BITMAPINFOHEADER source_{};
  int32_t width_ = 0, height_ = 0;
  bool topDown_ = false;
  int sourceBits_ = 0;
  Kind kind_ = Kind::Raw;
  RGBQUAD palette_[256]{};
  DWORD colours_ = 0;
  HIC hic_ = 0;
  std::vector<uint8_t> dib_;  // the packed DIB handed out: header, colour table, bits
  // Offset of the bits in dib_: 40 + 4 * 256 = 1064 for 8-bit output, 40 for 24-bit output.
  size_t outHeader_ = 0;
  BITMAPINFOHEADER out_{};
  // The decoded image for the built-in decoders: 8-bit indices (palette sources) or 24-bit BGR,
  // bottom-up. It is the DIB's own bits when the two formats agree.
  std::vector<uint8_t> work_;
  // When true the decoder writes straight into dib_ and work_ is not used.
  bool workIsOut_ = false;
  int workBits_ = 0;
  size_t workStride_ = 0;
  // Grows but never shrinks, so it may hold bytes of an earlier, longer sample past the current
  // one's end.
  std::vector<uint8_t> data_;  // one sample's bytes
  LONG last_ = -1;             // the position whose image is decoded, -1 none
};

// Can run again through SETFORMAT, so it first closes the old codec and forgets the decoded image.
// It checks the stream's format, settles the output format, opens a codec if one is needed, and
// lays out dib_ and work_.
HRESULT GenericFrames::Configure(const BITMAPINFOHEADER* wanted) {
  CloseCodec();
  last_ = -1;
  start_ = AVIStreamStart(stream_);
  length_ = AVIStreamLength(stream_);
  AVISTREAMINFO info;
  if (stream_->INFO(&info, sizeof info) != AVIERR_OK || info.fccType != streamtypeVIDEO) return AVIERR_BADFORMAT;
  LONG size = 0;
  if (stream_->READFORMAT(start_, nullptr, &size) != AVIERR_OK || size < 40 || size > (1 << 20))
    return AVIERR_BADFORMAT;
  try {
    format_.assign(size_t(size), 0);
  } catch (...) {
    return AVIERR_MEMORY;
  }
  if (stream_->READFORMAT(start_, format_.data(), &size) != AVIERR_OK) return AVIERR_BADFORMAT;
  std::memcpy(&source_, format_.data(), sizeof source_);
  // Keeps the colour table's offset inside format_, so the subtraction for tableBytes cannot wrap.
  if (source_.biSize < 40 || source_.biSize > format_.size()) return AVIERR_BADFORMAT;
  width_ = source_.biWidth;
  // The most negative height has no positive counterpart.
  if (source_.biHeight == INT32_MIN) return AVIERR_BADFORMAT;
  topDown_ = source_.biHeight < 0;
  height_ = topDown_ ? -source_.biHeight : source_.biHeight;
  sourceBits_ = source_.biBitCount;
  // Bounding both sides and their product keeps the buffer sizes computed below within range.
  if (width_ <= 0 || height_ <= 0 || width_ > 32767 || height_ > 32767 || int64_t(width_) * height_ > kMaxPixels)
    return AVIERR_BADFORMAT;
  // A biClrUsed of 0 means a full table: 16 entries at 4 bits, 256 at 8. Deeper formats then have
  // none.
  colours_ = source_.biClrUsed ? source_.biClrUsed : (sourceBits_ <= 8 ? DWORD(1) << sourceBits_ : 0);
  if (colours_ > 256) return AVIERR_BADFORMAT;
  std::memset(palette_, 0, sizeof palette_);
  size_t tableBytes = std::min<size_t>(format_.size() - source_.biSize, size_t(colours_) * 4);
  std::memcpy(palette_, format_.data() + source_.biSize, tableBytes);
  // A decompressor reads the whole colour table the header declares: a short one is completed
  // with black entries.
  try {
    format_.resize(std::max(format_.size(), size_t(source_.biSize) + size_t(colours_) * 4), 0);
  } catch (...) {
    return AVIERR_MEMORY;
  }

  const DWORD c = source_.biCompression;
  const int b = sourceBits_;
  bool raw = c == BI_RGB && (b == 1 || b == 4 || b == 8 || b == 16 || b == 24 || b == 32);
  // RLE bitmaps are stored bottom-up by definition, so one with a negative height is left to a
  // codec.
  bool rle = !topDown_ && ((c == BI_RLE8 && b == 8) || (c == BI_RLE4 && b == 4));
  kind_ = raw ? Kind::Raw : rle ? Kind::Rle : Kind::Codec;
  bool paletted = kind_ != Kind::Codec && b <= 8;

  BITMAPINFOHEADER out{};
  out.biSize = 40;
  out.biWidth = width_;
  out.biHeight = height_;
  out.biPlanes = 1;
  out.biBitCount = WORD(paletted || (kind_ == Kind::Codec && b <= 8) ? 8 : 24);
  out.biCompression = BI_RGB;
  if (wanted) {
    // Widened before the sign change, because the most negative height has no 32-bit counterpart.
    const int64_t h = wanted->biHeight < 0 ? -int64_t(wanted->biHeight) : wanted->biHeight;
    int wb = wanted->biBitCount;
    if (wanted->biCompression != BI_RGB || wanted->biWidth != width_ || h != height_) return AVIERR_BADFORMAT;
    // The built-in decoders can expand colours but not reduce them: 8-bit output is possible only
    // from a paletted source. With a codec, the depth is for the codec to accept or refuse.
    if (kind_ != Kind::Codec && !(wb == 24 || wb == 32 || (wb == 8 && paletted))) return AVIERR_BADFORMAT;
    // The sign is kept: a negative height asks for a top-down image.
    out.biHeight = wanted->biHeight;
    out.biBitCount = WORD(wb);
  }
  DWORD outColours = out.biBitCount <= 8 ? DWORD(1) << out.biBitCount : 0;
  if (kind_ == Kind::Codec) {
    // Room for a header and a full table of 256 colours, 1064 bytes, because the codec calls below
    // write into it.
    std::vector<uint8_t> probe(40 + 4 * 256, 0);
    std::memcpy(probe.data(), &out, 40);
    auto* probeHeader = reinterpret_cast<BITMAPINFOHEADER*>(probe.data());
    hic_ = ICLocate(ICTYPE_VIDEO, info.fccHandler, reinterpret_cast<BITMAPINFOHEADER*>(format_.data()),
                    probeHeader, ICMODE_DECOMPRESS);
    // No codec offers the default output. Only a caller that made no demand can be given the
    // codec's own choice instead.
    if (!hic_ && !wanted) {
      hic_ = ICLocate(ICTYPE_VIDEO, info.fccHandler, reinterpret_cast<BITMAPINFOHEADER*>(format_.data()), nullptr,
                      ICMODE_DECOMPRESS);
      if (hic_) {
        LRESULT n = ICDecompressGetFormatSize(hic_, reinterpret_cast<BITMAPINFOHEADER*>(format_.data()));
        // The size is checked before the codec fills probe, so that it cannot write past the end.
        // Its choice must then be uncompressed and of the stream's dimensions, in either row
        // order.
        if (n < 40 || n > LRESULT(probe.size()) ||
            ICDecompressGetFormat(hic_, reinterpret_cast<BITMAPINFOHEADER*>(format_.data()), probeHeader) != ICERR_OK ||
            probeHeader->biCompression != BI_RGB || probeHeader->biWidth != width_ ||
            (probeHeader->biHeight != height_ && probeHeader->biHeight != -height_)) {
          CloseCodec();
          return AVIERR_COMPRESSOR;
        }
        std::memcpy(&out, probeHeader, 40);
        // dib_ has its colour table at byte 40, so a longer header from the codec is cut to the
        // basic one.
        out.biSize = 40;
        outColours = out.biBitCount <= 8 ? DWORD(1) << out.biBitCount : 0;
      }
    }
    if (!hic_) return AVIERR_COMPRESSOR;
    if (outColours) {
      LRESULT n = ICDecompressGetPalette(hic_, reinterpret_cast<BITMAPINFOHEADER*>(format_.data()), probeHeader);
      if (n > 40) std::memcpy(palette_, probe.data() + 40, std::min<size_t>(size_t(n) - 40, sizeof palette_));
      else std::memcpy(palette_, format_.data() + source_.biSize, tableBytes);
    }
  }
  int32_t outHeight = out.biHeight < 0 ? -out.biHeight : out.biHeight;
  int64_t outBytes = row_bytes(width_, out.biBitCount) * outHeight;
  out.biSizeImage = DWORD(outBytes);
  out.biClrUsed = outColours;
  outHeader_ = 40 + 4 * size_t(outColours);
  try {
    dib_.assign(outHeader_ + size_t(outBytes), 0);
  } catch (...) {
    CloseCodec();
    return AVIERR_MEMORY;
  }
  out_ = out;
  // Must come before ICDecompressBegin, which is given the output format from dib_ itself.
  std::memcpy(dib_.data(), &out_, 40);
  if (outColours) std::memcpy(dib_.data() + 40, palette_, 4 * size_t(outColours));

  if (kind_ == Kind::Codec) {
    if (ICDecompressBegin(hic_, reinterpret_cast<BITMAPINFOHEADER*>(format_.data()),
                          reinterpret_cast<BITMAPINFOHEADER*>(dib_.data())) != ICERR_OK) {
      CloseCodec();
      return AVIERR_COMPRESSOR;
    }
    // The codec draws into dib_ directly, so Deliver has nothing to convert.
    workIsOut_ = true;
    return AVIERR_OK;
  }
  workBits_ = paletted ? 8 : 24;
  workStride_ = size_t(row_bytes(width_, workBits_));
  // Sharing the bits needs the same depth and bottom-up rows. An 8-bit source with the default
  // output qualifies; asked for 24 bits or for top-down rows, it keeps its indices in work_ and
  // Deliver converts them.
  workIsOut_ = out_.biBitCount == workBits_ && out_.biHeight > 0;
  if (workIsOut_) {
    work_.clear();
  } else {
    try {
      work_.assign(workStride_ * size_t(height_), 0);
    } catch (...) {
      return AVIERR_MEMORY;
    }
  }
  return AVIERR_OK;
}

// Unpacks raw rows into the work image, bottom-up; a short sample leaves the rows it lacks.
void GenericFrames::DecodeRaw(const uint8_t* data, size_t size) {
  uint8_t* work = workIsOut_ ? OutBits() : work_.data();
  const size_t stride = size_t(row_bytes(width_, sourceBits_));
  for (int32_t row = 0; row < height_; ++row) {
    size_t at = size_t(row) * stride;
    if (at + stride > size) break;
    const uint8_t* s = data + at;
    // A top-down source has its first row at the top, which is the last row of the bottom-up work
    // image: row 0 of 100 goes to y = 99.
    int32_t y = topDown_ ? height_ - 1 - row : row;
    uint8_t* d = work + size_t(y) * workStride_;
    switch (sourceBits_) {
      case 1:
        // The leftmost pixel is the highest bit. For x = 10 that is byte 1, shifted right by 7 - 2
        // = 5.
        for (int32_t x = 0; x < width_; ++x) d[x] = (s[x >> 3] >> (7 - (x & 7))) & 1;
        break;
      case 4:
        // Even pixels are in the high half of the byte, odd ones in the low half.
        for (int32_t x = 0; x < width_; ++x) d[x] = x & 1 ? s[x >> 1] & 0x0F : s[x >> 1] >> 4;
        break;
      case 8:
        std::memcpy(d, s, size_t(width_));
        break;
      case 16:
        for (int32_t x = 0; x < width_; ++x) {
          unsigned v = unsigned(s[2 * x]) | unsigned(s[2 * x + 1]) << 8;
          unsigned r = (v >> 10) & 31, g = (v >> 5) & 31, b = v & 31;
          // Copies the top bits into the low ones so that 5 bits span the full range: 31 becomes
          // 248 | 7 = 255, and 0 stays 0.
          d[3 * x] = uint8_t(b << 3 | b >> 2);
          d[3 * x + 1] = uint8_t(g << 3 | g >> 2);
          d[3 * x + 2] = uint8_t(r << 3 | r >> 2);
        }
        break;
      case 24:
        std::memcpy(d, s, size_t(width_) * 3);
        break;
      case 32:
        // Drops the fourth byte of each pixel; the work image holds three.
        for (int32_t x = 0; x < width_; ++x) std::memcpy(d + 3 * x, s + 4 * x, 3);
        break;
    }
  }
}

// Applies one sample to the current image, so samples must come in order from a key frame. False
// means the image may be partly changed, and GETFRAME then marks it invalid.
bool GenericFrames::Decode(LONG sample) {
  LONG bytes = 0;
  // A null buffer asks only for the sample's size.
  if (stream_->READ(sample, 1, nullptr, 0, &bytes, nullptr) != AVIERR_OK) return false;
  // Asked once the sample is read: a stream may settle a sample (and make it a key) when read.
  const bool key = kind_ == Kind::Raw || stream_->FINDSAMPLE(sample, FIND_PREV | FIND_KEY) == sample;
  if (bytes <= 0) return true;  // an empty sample repeats the image
  try {
    if (data_.size() < size_t(bytes)) data_.resize(size_t(bytes));
  } catch (...) {
    return false;
  }
  if (stream_->READ(sample, 1, data_.data(), bytes, &bytes, nullptr) != AVIERR_OK) return false;
  switch (kind_) {
    case Kind::Raw:
      DecodeRaw(data_.data(), size_t(bytes));
      return true;
    case Kind::Rle: {
      uint8_t* work = workIsOut_ ? OutBits() : work_.data();
      // A key frame stands alone: pixels its RLE data skips must not show the image before it.
      if (key) std::memset(work, 0, workStride_ * size_t(height_));
      platform::DecodeRle(data_.data(), size_t(bytes), sourceBits_, work, width_, height_, workStride_);
      return true;
    }
    case Kind::Codec: {
      std::vector<uint8_t> header(format_);
      auto* h = reinterpret_cast<BITMAPINFOHEADER*>(header.data());
      // Set on a copy: the codec needs this sample's size, while format_ keeps the stream's own
      // header.
      h->biSizeImage = DWORD(bytes);
      return ICDecompress(hic_, key ? 0 : ICDECOMPRESS_NOTKEYFRAME, h, data_.data(),
                          reinterpret_cast<BITMAPINFOHEADER*>(dib_.data()), OutBits()) == DWORD(ICERR_OK);
    }
  }
  return false;
}

// Converts the work image into the DIB handed out when their formats differ.
void GenericFrames::Deliver() {
  if (workIsOut_) return;
  const int bits = out_.biBitCount;
  const size_t outStride = size_t(row_bytes(width_, bits));
  for (int32_t y = 0; y < height_; ++y) {
    const uint8_t* s = work_.data() + size_t(y) * workStride_;
    // work_ is bottom-up, so rows are turned over only for top-down output.
    int32_t row = out_.biHeight < 0 ? height_ - 1 - y : y;
    uint8_t* d = OutBits() + size_t(row) * outStride;
    if (bits == workBits_) {
      std::memcpy(d, s, outStride < workStride_ ? outStride : workStride_);
      continue;
    }
    for (int32_t x = 0; x < width_; ++x) {
      uint8_t b, g, r;
      if (workBits_ == 8) {
        // An 8-bit index cannot go past the 256 entries, and entries the stream did not supply are
        // zero, so no range check is needed.
        const RGBQUAD& q = palette_[s[x]];
        b = q.rgbBlue;
        g = q.rgbGreen;
        r = q.rgbRed;
      } else {
        b = s[3 * x];
        g = s[3 * x + 1];
        r = s[3 * x + 2];
      }
      size_t at = size_t(x) * size_t(bits / 8);
      d[at] = b;
      d[at + 1] = g;
      d[at + 2] = r;
      if (bits == 32) d[at + 3] = 0;
    }
  }
}

// The pointer returned is to this object's own buffer: the next GETFRAME may overwrite it, and a
// new SETFORMAT or the last RELEASE ends its life.
void* GenericFrames::GETFRAME(LONG position) {
  if (position < start_ || position >= start_ + length_) return nullptr;
  // Raw frames stand alone: only the nearest one with data counts.
  LONG kind = kind_ == Kind::Raw ? FIND_ANY : FIND_KEY;
  LONG from = stream_->FINDSAMPLE(position, FIND_PREV | kind);
  if (from < 0) from = start_;
  // The image can be carried forward only if it is not older than the starting sample nor past the
  // target. With a key at 10 and last_ 14, position 17 decodes 15 to 17, while position 12 clears
  // the image and decodes 10 to 12. The same position again decodes nothing.
  if (last_ >= from && last_ <= position) {
    from = last_ + 1;
  } else {
    uint8_t* work = workIsOut_ ? OutBits() : work_.data();
    size_t bytes = workIsOut_ ? dib_.size() - outHeader_ : work_.size();
    // If the samples from here on are empty, this blank image is what is shown, not one left from
    // another position.
    std::memset(work, 0, bytes);
  }
  for (LONG s = from; s <= position; ++s) {
    if (!Decode(s)) {
      // The image may be half updated, so the next call must start again from a key frame.
      last_ = -1;
      return nullptr;
    }
  }
  last_ = position;
  Deliver();
  return dib_.data();
}

}  // namespace

// A null wanted leaves the choice of format to the reader. The result carries one reference, which
// AVIStreamGetFrameClose gives back.
PGETFRAME AVIStreamGetFrameOpen(PAVISTREAM stream, BITMAPINFOHEADER* wanted) {
  if (!stream) return nullptr;
  void* own = nullptr;
  if (stream->QUERYINTERFACE(IID_IGetFrame, &own) == S_OK && own) {
    auto* frames = static_cast<IGetFrame*>(own);
    // A stream with its own reader has the last word: if it refuses the format, the generic reader
    // is not tried.
    if (frames->SETFORMAT(wanted, nullptr, 0, 0, -1, -1) != AVIERR_OK) {
      frames->RELEASE();
      return nullptr;
    }
    return frames;
  }
  auto* frames = new (std::nothrow) GenericFrames(stream);
  if (!frames) return nullptr;
  if (frames->Configure(wanted) != AVIERR_OK) {
    // Drops the only reference, and the destructor then gives back the stream and any codec.
    frames->RELEASE();
    return nullptr;
  }
  return frames;
}

void* AVIStreamGetFrame(PGETFRAME frames, LONG position) { return frames ? frames->GETFRAME(position) : nullptr; }

HRESULT AVIStreamGetFrameClose(PGETFRAME frames) {
  if (frames) frames->RELEASE();
  return AVIERR_OK;
}
