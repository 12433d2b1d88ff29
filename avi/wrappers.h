// The IAVIStream objects the plug-in makes itself: STREAMWRAPPER, which hands every operation to
// an inner stream, STREAMTIMING (the inner stream under another rate and scale), RLE4TORLE8STREAM
// (4-bit run-length samples handed out as 8-bit ones) and CAVIWAVE::SILENTAUDIOSTREAM (PCM
// silence of a given length); also the conversion of a video format for decompression and the
// opening of a stream's decompressed frames that both the stream objects and the edit streams use.
#pragma once

#include <cstdint>

#include "platform/vfw.h"
#include "player/blpplay.h"
#include "avi/plugin.h"
#include "unknown.h"

namespace blpavi {

// On the object base, with a second face for IAVIStream. It holds one reference to the inner
// stream, released when the last RELEASE deletes the object. Objects live in player blocks.
class STREAMWRAPPER : public AUNKNOWN {
 public:
  explicit STREAMWRAPPER(IAVIStream* inner);
  ~STREAMWRAPPER() override;
  STREAMWRAPPER(const STREAMWRAPPER&) = delete;
  STREAMWRAPPER& operator=(const STREAMWRAPPER&) = delete;

  // IID_IUnknown: the object; IID_IAVIStream: its IAVIStream face; each referenced.
  HRESULT QUERYINTERFACE(REFIID id, void** out) override;
  uint32_t ADDREF() override;
  uint32_t RELEASE() override;
  HRESULT LOOKUP(REFIID id, void** out) override;

  // The IAVIStream operations; each passes its arguments to the inner stream.
  virtual HRESULT CREATE(LPARAM p1, LPARAM p2);
  virtual HRESULT INFO(AVISTREAMINFO* info, LONG size);
  virtual LONG FINDSAMPLE(LONG position, LONG flags);
  virtual HRESULT READFORMAT(LONG position, void* format, LONG* size);
  virtual HRESULT SETFORMAT(LONG position, void* format, LONG size);
  virtual HRESULT READ(LONG start, LONG samples, void* buffer, LONG size, LONG* bytes, LONG* samplesRead);
  virtual HRESULT WRITE(LONG start, LONG samples, void* buffer, LONG size, DWORD flags, LONG* written,
                        LONG* bytesWritten);
  virtual HRESULT DELETE(LONG start, LONG samples);
  virtual HRESULT READDATA(DWORD code, void* data, LONG* size);
  virtual HRESULT WRITEDATA(DWORD code, void* data, LONG size);

  IAVIStream* Face() { return &face; }
  IAVIStream* Inner() const { return inner; }

  class FACE : public IAVIStream {
   public:
    explicit FACE(STREAMWRAPPER* owner) : owner(owner) {}
    virtual ~FACE() = default;
    HRESULT QUERYINTERFACE(REFIID id, void** out) override { return owner->QUERYINTERFACE(id, out); }
    uint32_t ADDREF() override { return owner->ADDREF(); }
    uint32_t RELEASE() override { return owner->RELEASE(); }
    HRESULT CREATE(LPARAM p1, LPARAM p2) override { return owner->CREATE(p1, p2); }
    HRESULT INFO(AVISTREAMINFO* i, LONG s) override { return owner->INFO(i, s); }
    LONG FINDSAMPLE(LONG p, LONG f) override { return owner->FINDSAMPLE(p, f); }
    HRESULT READFORMAT(LONG p, void* f, LONG* s) override { return owner->READFORMAT(p, f, s); }
    HRESULT SETFORMAT(LONG p, void* f, LONG s) override { return owner->SETFORMAT(p, f, s); }
    HRESULT READ(LONG st, LONG n, void* b, LONG s, LONG* by, LONG* sa) override {
      return owner->READ(st, n, b, s, by, sa);
    }
    HRESULT WRITE(LONG st, LONG n, void* b, LONG s, DWORD f, LONG* w, LONG* bw) override {
      return owner->WRITE(st, n, b, s, f, w, bw);
    }
    HRESULT DELETE(LONG st, LONG n) override { return owner->DELETE(st, n); }
    HRESULT READDATA(DWORD c, void* d, LONG* s) override { return owner->READDATA(c, d, s); }
    HRESULT WRITEDATA(DWORD c, void* d, LONG s) override { return owner->WRITEDATA(c, d, s); }
    HRESULT RESERVED1() override { return owner->inner->RESERVED1(); }
    HRESULT RESERVED2() override { return owner->inner->RESERVED2(); }
    HRESULT RESERVED3() override { return owner->inner->RESERVED3(); }
    HRESULT RESERVED4() override { return owner->inner->RESERVED4(); }
    HRESULT RESERVED5() override { return owner->inner->RESERVED5(); }
    STREAMWRAPPER* owner;
  } face{this};
  IAVIStream* inner;
};

// INFO answers the inner stream's with its own rate and scale.
class STREAMTIMING : public STREAMWRAPPER {
 public:
  STREAMTIMING(IAVIStream* inner, DWORD rate, DWORD scale) : STREAMWRAPPER(inner), rate(rate), scale(scale) {}
  HRESULT INFO(AVISTREAMINFO* info, LONG size) override;
  DWORD rate, scale;
};

// READFORMAT answers an 8-bit BI_RLE8 header; READ converts each sample once and answers
// repeated reads of the same position from its cache.
class RLE4TORLE8STREAM : public STREAMWRAPPER {
 public:
  using STREAMWRAPPER::STREAMWRAPPER;
  ~RLE4TORLE8STREAM() override;
  HRESULT READFORMAT(LONG position, void* format, LONG* size) override;
  HRESULT READ(LONG start, LONG samples, void* buffer, LONG size, LONG* bytes, LONG* samplesRead) override;
  void* cached = nullptr;  // the 4-bit sample, a player block
  LONG position = -1;
  int32_t convertedSize = 0;
  LONG count = 0;
  BITMAPINFOHEADER format{};  // the inner stream's frame size bounds every run
};

// The new objects' IAVIStream faces, one reference each; null when no memory.
BLPAVI_API IAVIStream* NewStreamTiming(IAVIStream* inner, DWORD rate, DWORD scale);
BLPAVI_API IAVIStream* NewRle4ToRle8Stream(IAVIStream* inner);
// A silent PCM stream of length samples in the audio's format: 0 or a host code (776 for a
// sample size other than 8 or 16 bits, 256 for no memory, a mapped read error).
BLPAVI_API int16_t NewSilentAudioStream(IAVIStream* audio, LONG length, IAVIStream** out);

// For a stream's video format in *format (a player block) and a wanted bit count: 0 when it is
// BI_RGB or run-length already, or no decompressor takes it to that bit count; otherwise 1 with
// *format the uncompressed format the decompressor gives (for 8 bits or fewer a new block with
// the decompressor's colours, the old one freed).
BLPAVI_API int16_t ConvertForDecompression(IAVIStream* stream, BITMAPINFOHEADER** format, int16_t bits);

// Opens the decompressed frames of a stream from position: a 4-bit run-length stream through its
// 8-bit wrapper; sources of 8 or 24 bits as they are, others asked for 24, then 8 bits, then any.
// AVIERR_OK and the frame reader, AVIERR_COMPRESSOR when no decompressor takes a compressed
// source, AVIERR_MEMORY otherwise, or the error of reading the format.
BLPAVI_API HRESULT OpenStreamFrames(IAVIStream* stream, LONG position, PGETFRAME* out);

}  // namespace blpavi
