// The plug-in's own IAVIStream objects: the forwarding wrapper and its re-timing and 4-bit to 8-bit
// run-length forms, the silent PCM stream that pads audio, the conversion of a compressed video
// format to the uncompressed one a decompressor gives, and the opening of decompressed frames.
#include "wrappers.h"
#include "blockobject.h"

#include <cstring>
#include <new>

#include "avi/plugin.h"
#include "avi/streamface.h"
#include "platform/kernel.h"
#include "platform/mmsystem.h"

namespace blpavi {
namespace {

// An object of the plug-in in a player block; null when no memory.
template <class T, class... Args>
T* NewObject(Args... args) {
  // The memory comes from the player's allocator, so the object is ended by an explicit destructor
  // call and FREEBLOCK, never by delete.
  void* block = ALLOCBLOCK(sizeof(T), BLOCK_ZEROINIT);
  return block ? new (block) T(args...) : nullptr;
}

// For an object that has not yet been given a reference; afterwards RELEASE ends it.
template <class T>
void DeleteObject(T* object) {
  object->~T();
  FREEBLOCK(object);
}

// IUnknown answers with the object and IAVIStream with its face. Both are counted on the one
// object, so either pointer keeps the whole alive.
HRESULT Interface(AUNKNOWN* object, IUnknown* face, REFIID id, void** out) {
  if (!out) return E_INVALIDARG;
  if (IsEqualIID(id, IID_IUnknown)) {
    *out = static_cast<IUnknown*>(object);
    object->ADDREF();
    return 0;
  }
  if (IsEqualIID(id, IID_IAVIStream)) {
    *out = face;
    object->ADDREF();
    return 0;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

}  // namespace

// ---- the forwarding wrapper ----
STREAMWRAPPER::STREAMWRAPPER(IAVIStream* inner) : inner(inner) {
  // The wrapper holds its own reference on the inner stream until its destructor, so the creator
  // may release the stream at once.
  if (inner) inner->ADDREF();
}

STREAMWRAPPER::~STREAMWRAPPER() {
  if (inner) inner->RELEASE();
}

HRESULT STREAMWRAPPER::QUERYINTERFACE(REFIID id, void** out) { return Interface(this, &face, id, out); }
HRESULT STREAMWRAPPER::LOOKUP(REFIID id, void** out) { return Interface(this, &face, id, out); }
uint32_t STREAMWRAPPER::ADDREF() { return ++refCount; }

uint32_t STREAMWRAPPER::RELEASE() { return ReleaseBlockObject(this); }

// This call and the forwards below use inner untested; NewStreamTiming and NewRle4ToRle8Stream
// refuse a null stream for that reason.
HRESULT STREAMWRAPPER::CREATE(LPARAM p1, LPARAM p2) { return inner->CREATE(p1, p2); }
HRESULT STREAMWRAPPER::INFO(AVISTREAMINFO* info, LONG size) { return inner->INFO(info, size); }
LONG STREAMWRAPPER::FINDSAMPLE(LONG position, LONG flags) { return inner->FINDSAMPLE(position, flags); }
HRESULT STREAMWRAPPER::READFORMAT(LONG position, void* format, LONG* size) {
  return inner->READFORMAT(position, format, size);
}
HRESULT STREAMWRAPPER::SETFORMAT(LONG position, void* format, LONG size) {
  return inner->SETFORMAT(position, format, size);
}
HRESULT STREAMWRAPPER::READ(LONG start, LONG samples, void* buffer, LONG size, LONG* bytes, LONG* samplesRead) {
  return inner->READ(start, samples, buffer, size, bytes, samplesRead);
}
HRESULT STREAMWRAPPER::WRITE(LONG start, LONG samples, void* buffer, LONG size, DWORD flags, LONG* written,
                             LONG* bytesWritten) {
  return inner->WRITE(start, samples, buffer, size, flags, written, bytesWritten);
}
HRESULT STREAMWRAPPER::DELETE(LONG start, LONG samples) { return inner->DELETE(start, samples); }
HRESULT STREAMWRAPPER::READDATA(DWORD code, void* data, LONG* size) { return inner->READDATA(code, data, size); }
HRESULT STREAMWRAPPER::WRITEDATA(DWORD code, void* data, LONG size) { return inner->WRITEDATA(code, data, size); }

// ---- re-timing ----
HRESULT STREAMTIMING::INFO(AVISTREAMINFO* info, LONG size) {
  HRESULT h = inner->INFO(info, size);
  // dwScale and dwRate lie before dwStart, so a size that reaches dwStart covers both. A shorter
  // structure is left as the inner stream filled it.
  if (h == AVIERR_OK && info && size >= LONG(offsetof(AVISTREAMINFO, dwStart))) {
    info->dwRate = rate;
    info->dwScale = scale;
  }
  return h;
}

// The caller receives one reference. The samples are untouched; only the reported rate over scale
// changes, for example 30000 over 1001 for about 29.97 a second.
IAVIStream* NewStreamTiming(IAVIStream* inner, DWORD rate, DWORD scale) {
  if (!inner) return nullptr;
  STREAMTIMING* s = NewObject<STREAMTIMING>(inner, rate, scale);
  if (!s) return nullptr;
  s->ADDREF();
  return s->Face();
}

// ---- 4-bit to 8-bit run lengths ----
RLE4TORLE8STREAM::~RLE4TORLE8STREAM() { FREEBLOCK(cached); }

HRESULT RLE4TORLE8STREAM::READFORMAT(LONG at, void* out, LONG* size) {
  HRESULT h = inner->READFORMAT(at, out, size);
  // The header is rewritten only if it was really delivered; a size query with a null buffer
  // passes through. The colours after it stay as the inner stream gave them.
  if (h == AVIERR_OK && out && size && *size >= LONG(sizeof(BITMAPINFOHEADER))) {
    BITMAPINFOHEADER header;
    std::memcpy(&header, out, sizeof header);
    header.biBitCount = 8;
    header.biCompression = BI_RLE8;
    // Zero would mean 256 colours once the depth says 8 bits, while the source has at most 16, so
    // the count is stated.
    if (header.biClrUsed == 0 || header.biClrUsed > 15) header.biClrUsed = 16;
    std::memcpy(out, &header, sizeof header);
  }
  return h;
}

// One converted sample is cached under its position, so a size query followed by the read at the
// same start converts once. The number of samples asked for is ignored: a call yields one at most.
HRESULT RLE4TORLE8STREAM::READ(LONG start, LONG, void* buffer, LONG size, LONG* bytes, LONG* samplesRead) {
  if (start != position) {
    LONG needed = 0, one = 0;
    // A null buffer asks the inner stream for the size alone. On this or a later error the
    // position is not moved, so the sample cached before stays valid.
    HRESULT h = inner->READ(start, 1, nullptr, 0, &needed, &one);
    if (h != AVIERR_OK) return h;
    // An empty sample is cached too, as zero bytes and zero samples, and is not asked for again
    // while the position stays.
    if (needed <= 0) {
      FREEBLOCK(cached);
      cached = nullptr;
      convertedSize = 0;
      count = 0;
    } else {
      // The new data goes into a block of its own, and the old one is freed only after the read
      // has succeeded.
      void* block = ALLOCHUGE(DWORD(needed), 0);
      if (!block) return AVIERR_MEMORY;
      LONG got = 0;
      h = inner->READ(start, 1, block, needed, &got, &one);
      if (h != AVIERR_OK) {
        FREEBLOCK(block);
        return h;
      }
      if (got < needed) {
        // A short read keeps only what came: the conversion reads nothing past it.
        void* shrunk = REALLOCHUGE(block, DWORD(got > 0 ? got : 1), 0);
        if (shrunk) block = shrunk;
      }
      FREEBLOCK(cached);
      cached = block;
      // A negative result is kept as a size of 0, though the sample still counts as one.
      int32_t converted = CONVERTRLE4(cached, &format, -1, -1);
      convertedSize = converted < 0 ? 0 : converted;
      count = 1;
    }
    position = start;
  }
  // Without a buffer only the sizes are reported. A buffer that is too small gets nothing, and the
  // two counts are not set either.
  if (buffer) {
    if (size < convertedSize) return AVIERR_BUFFERTOOSMALL;
    if (cached && convertedSize > 0) COPYCONVERTEDRLE(buffer, cached);
  }
  if (bytes) *bytes = convertedSize;
  if (samplesRead) *samplesRead = count;
  return AVIERR_OK;
}

IAVIStream* NewRle4ToRle8Stream(IAVIStream* inner) {
  if (!inner) return nullptr;
  RLE4TORLE8STREAM* s = NewObject<RLE4TORLE8STREAM>(inner);
  if (!s) return nullptr;
  LONG size = sizeof s->format;
  AVISTREAMINFO info;
  LONG first = inner->INFO(&info, sizeof info) == AVIERR_OK ? LONG(info.dwStart) : 0;
  // The format at the stream's first sample serves every later conversion; if it can't be read, a
  // zeroed one is used.
  if (inner->READFORMAT(first, &s->format, &size) != AVIERR_OK) s->format = {};
  s->ADDREF();
  return s->Face();
}

// ---- silence ----
namespace {

// A stream with no source behind it: NewSilentAudioStream fills the fields before handing it out,
// and the methods answer from them alone. dwSampleSize and silenceSize must not be 0, since READ
// divides by the one and Fill would not advance with the other.
class SILENTAUDIOSTREAM final : public AUNKNOWN {
 public:
  SILENTAUDIOSTREAM() = default;
  ~SILENTAUDIOSTREAM() override { FREEBLOCK(silence); }
  HRESULT QUERYINTERFACE(REFIID id, void** out) override { return Interface(this, &face, id, out); }
  HRESULT LOOKUP(REFIID id, void** out) override { return Interface(this, &face, id, out); }
  uint32_t ADDREF() override { return ++refCount; }
  uint32_t RELEASE() override { return ReleaseBlockObject(this); }

  HRESULT INFO(AVISTREAMINFO* out, LONG size) {
    if (!out || size < LONG(sizeof info)) return AVIERR_BUFFERTOOSMALL;
    std::memcpy(out, &info, sizeof info);
    return 0;
  }
  // Every sample in range is its own answer, whatever the flags ask for.
  LONG FINDSAMPLE(LONG position, LONG) { return position >= 0 && position < LONG(info.dwLength) ? position : -1; }
  HRESULT READFORMAT(LONG position, void* out, LONG* size) {
    // The end itself is out of range here, so a stream of length 0 has no readable format; READ
    // does accept it and gives zero samples.
    if (position < 0 || position >= LONG(info.dwLength)) return AVIERR_BADPARAM;
    if (out) {
      if (!size || *size < LONG(sizeof format)) return AVIERR_BUFFERTOOSMALL;
      std::memcpy(out, &format, sizeof format);
    }
    if (size) *size = sizeof format;
    return 0;
  }
  // Never past the buffer: as many whole samples as fit, and none is too small.
  HRESULT READ(LONG start, LONG samples, void* buffer, LONG size, LONG* bytes, LONG* samplesRead) {
    if (start < 0 || start > LONG(info.dwLength)) return AVIERR_BADPARAM;
    int64_t n = samples < 0 ? 0 : samples;
    // The remaining length is worked out in 64 bits and caps the request: 50 samples from 80 in a
    // stream of 100 become 20.
    if (n > int64_t(info.dwLength) - start) n = int64_t(info.dwLength) - start;
    const int64_t each = info.dwSampleSize;
    if (buffer) {
      // With samples of 4 bytes, a buffer of 10 holds 2 samples, so 8 bytes are written. Without a
      // buffer the count is not cut by size.
      int64_t fit = size > 0 ? size / each : 0;
      if (n > 0 && fit == 0) return AVIERR_BUFFERTOOSMALL;
      if (n > fit) n = fit;
      Fill(static_cast<uint8_t*>(buffer), size_t(n * each));
    }
    if (bytes) *bytes = LONG(n * each);
    if (samplesRead) *samplesRead = LONG(n);
    return 0;
  }
  // The pattern once, then the destination copied forward onto itself at the pattern's distance.
  void Fill(uint8_t* out, size_t bytes) {
    // Each round copies all that is already written, so the filled part doubles: for a pattern of
    // 8 and 20 bytes it grows 8, 16, 20. As n never exceeds done, source and target don't overlap
    // and memcpy is allowed.
    size_t first = bytes < silenceSize ? bytes : silenceSize;
    std::memcpy(out, silence, first);
    for (size_t done = first; done < bytes;) {
      size_t n = done < bytes - done ? done : bytes - done;
      std::memcpy(out + done, out, n);
      done += n;
    }
  }

  avi::ReadOnlyStreamFace<SILENTAUDIOSTREAM> face{this};
  AVISTREAMINFO info{};
  PCMWAVEFORMAT format{};
  WORD silenceSize = 0;
  uint8_t* silence = nullptr;
};

}  // namespace

// Builds silence with the channels, rate and sample width of the given audio; length counts
// samples. On success the caller owns one reference, and on failure *out stays null.
int16_t NewSilentAudioStream(IAVIStream* audio, LONG length, IAVIStream** out) {
  if (!out) return HOSTERR_BADINDEX;
  *out = nullptr;
  if (!audio) return HOSTERR_NOITEM;
  AVISTREAMINFO audioInfo;
  HRESULT h = AVIStreamInfo(audio, &audioInfo, sizeof audioInfo);
  LONG size = 0;
  if (h == AVIERR_OK) h = AVIStreamReadFormat(audio, LONG(audioInfo.dwStart), nullptr, &size);
  if (h != AVIERR_OK) return AVIERRMAP(h, 0);
  // A shorter format does not reach wBitsPerSample, which is needed below.
  if (size < LONG(sizeof(PCMWAVEFORMAT))) return HOSTERR_NOITEM;
  void* block = ALLOCBLOCK(DWORD(size), BLOCK_ZEROINIT);
  if (!block) return HOSTERR_MEMORY;
  h = AVIStreamReadFormat(audio, LONG(audioInfo.dwStart), block, &size);
  PCMWAVEFORMAT format;
  std::memcpy(&format, block, sizeof format);
  FREEBLOCK(block);
  if (h != AVIERR_OK) return AVIERRMAP(h, 0);
  // Only the fixed part of the format was copied, so the tag is set to plain PCM whatever it was
  // before.
  format.wFormatTag = WAVE_FORMAT_PCM;
  uint8_t fill;
  WORD bytes;
  // 8-bit PCM is unsigned with its middle at 0x80, while 16-bit PCM is signed and silent at 0.
  if (format.wBitsPerSample == 8) fill = 0x80, bytes = 1;
  else if (format.wBitsPerSample == 16) fill = 0, bytes = 2;
  else return HOSTERR_NOITEM;
  // The limit also keeps the block size small: 64 channels of 2 bytes make 128, far inside a WORD.
  if (format.nChannels == 0 || format.nChannels > 64) return HOSTERR_NOITEM;
  WORD block16 = WORD(bytes * format.nChannels);
  format.nBlockAlign = block16;
  // The pattern is a whole number of samples and at least 8 bytes long: blocks of 2 give 8, blocks
  // of 6 give 12.
  WORD silenceSize = block16;
  while (silenceSize < 8) silenceSize = WORD(silenceSize + block16);
  SILENTAUDIOSTREAM* s = NewObject<SILENTAUDIOSTREAM>();
  if (!s) return HOSTERR_MEMORY;
  s->silence = static_cast<uint8_t*>(ALLOCBLOCK(DWORD(silenceSize) + 3, 0));
  if (!s->silence) {
    DeleteObject(s);
    return HOSTERR_MEMORY;
  }
  std::memset(s->silence, fill, size_t(silenceSize) + 3);
  s->silenceSize = silenceSize;
  s->format = format;
  s->info.fccType = streamtypeAUDIO;
  // With a scale of 1 the rate is samples per second, where a sample is one block across all
  // channels.
  s->info.dwScale = 1;
  s->info.dwRate = format.nSamplesPerSec;
  s->info.dwLength = DWORD(length < 0 ? 0 : length);
  s->info.dwSampleSize = block16;
  char name[64] = "PCM Audio";
  LoadString(GetModuleHandle("blpavi"), 27, name, sizeof name);
  std::memcpy(s->info.szName, name, sizeof name);
  s->ADDREF();
  *out = &s->face;
  return 0;
}

// ---- decompression ----
int16_t ConvertForDecompression(IAVIStream* stream, BITMAPINFOHEADER** format, int16_t bits) {
  // Returns 1 when *format now describes the uncompressed image and 0 when it was left as it was.
  // *format must be a player block, since it may be freed and replaced.
  if (!stream || !format || !*format) return 0;
  BITMAPINFOHEADER* in = *format;
  if (in->biCompression == BI_RGB || in->biCompression == BI_RLE8 || in->biCompression == BI_RLE4) return 0;
  AVISTREAMINFO info;
  if (AVIStreamInfo(stream, &info, sizeof info) != AVIERR_OK) return 0;
  HIC ic = ICLocate(ICTYPE_VIDEO, info.fccHandler, in, nullptr, ICMODE_DECOMPRESS);
  if (!ic) return 0;
  BITMAPINFOHEADER wanted = *in;
  wanted.biSize = sizeof wanted;
  wanted.biCompression = BI_RGB;
  wanted.biBitCount = WORD(bits);
  wanted.biClrUsed = wanted.biClrImportant = 0;
  // Height may be negative, so the rows are counted by its absolute value. 320x240 at 24 bits
  // gives 960 bytes a row and 230400 in all.
  int64_t rows = wanted.biHeight < 0 ? -int64_t(wanted.biHeight) : wanted.biHeight;
  uint64_t image = (uint64_t(uint32_t(wanted.biWidth)) * uint64_t(bits) + 31) / 32 * 4 * uint64_t(rows);
  // A size beyond 32 bits is given as 0, which a BI_RGB header may carry.
  wanted.biSizeImage = image > 0xFFFFFFFFu ? 0 : DWORD(image);
  int16_t answer = 0;
  if (bits > 0 && ICDecompressQuery(ic, in, &wanted) == ICERR_OK) {
    if (bits <= 8) {
      // The caller's block may have no room for 256 colours, so a palette result gets a new one.
      // The old block is freed only after the palette query, which still reads it through in;
      // other pointers to it are then stale.
      auto* out = static_cast<BITMAPINFOHEADER*>(ALLOCBLOCK(40 + 4 * 256, BLOCK_ZEROINIT));
      if (out) {
        *out = wanted;
        ICDecompressGetPalette(ic, in, out);
        FREEBLOCK(*format);
        *format = out;
        answer = 1;
      }
    } else {
      *in = wanted;
      // Above 8 bits no colour table is needed, so the header is overwritten in the caller's own
      // block.
      answer = 1;
    }
  }
  ICClose(ic);
  return answer;
}

// Opens decoded frames in 24 bits if the decompressor allows it, then in 8, then in whatever form
// the system picks. The temporary format and the stream reference are given back on every path,
// and the caller owns *out.
HRESULT OpenStreamFrames(IAVIStream* stream, LONG position, PGETFRAME* out) {
  if (!out) return AVIERR_BADPARAM;
  *out = nullptr;
  if (!stream) return AVIERR_BADPARAM;
  LONG size = 0;
  HRESULT h = AVIStreamReadFormat(stream, position, nullptr, &size);
  if (h != AVIERR_OK) return h;
  if (size < LONG(sizeof(BITMAPINFOHEADER))) return AVIERR_BADFORMAT;
  auto* format = static_cast<BITMAPINFOHEADER*>(ALLOCBLOCK(DWORD(size), BLOCK_ZEROINIT));
  if (!format) return AVIERR_MEMORY;
  if ((h = AVIStreamReadFormat(stream, position, format, &size)) != AVIERR_OK) {
    FREEBLOCK(format);
    return h;
  }
  IAVIStream* source = stream;
  // The extra reference lets the release at the end serve both cases, the stream itself or the
  // wrapper put in its place.
  AVIStreamAddRef(source);
  if (format->biCompression == BI_RLE4) {
    IAVIStream* wrapper = NewRle4ToRle8Stream(stream);
    // The wrapper has taken its own reference by now, so the one added above is dropped, also when
    // making it failed.
    AVIStreamRelease(source);
    if (!wrapper) {
      FREEBLOCK(format);
      return AVIERR_MEMORY;
    }
    source = wrapper;
    // The local copy is changed in the same way as the wrapper's READFORMAT changes its own, so
    // the tests below see what source reports.
    format->biBitCount = 8;
    format->biCompression = BI_RLE8;
    if (format->biClrUsed == 0 || format->biClrUsed > 15) format->biClrUsed = 16;
  }
  PGETFRAME frames = nullptr;
  if (format->biBitCount == 8 || format->biBitCount == 24) {
    frames = AVIStreamGetFrameOpen(source, nullptr);
  } else {
    for (int16_t bits : {int16_t(24), int16_t(8)}) {
      if (frames) break;
      // The block holds at least a header and 256 colours, 1064 bytes, or the whole format when
      // that is longer.
      size_t bytes = size_t(size) > 40 + 4 * 256 ? size_t(size) : 40 + 4 * 256;
      auto* proposal = static_cast<BITMAPINFOHEADER*>(ALLOCBLOCK(DWORD(bytes), BLOCK_ZEROINIT));
      if (!proposal) continue;
      std::memcpy(proposal, format, size_t(size));
      if (ConvertForDecompression(source, &proposal, bits) == 1) frames = AVIStreamGetFrameOpen(source, proposal);
      // Each depth starts from a fresh copy, because the conversion may rewrite the proposal or
      // swap its block; this frees whichever block it now names.
      FREEBLOCK(proposal);
    }
    if (!frames) frames = AVIStreamGetFrameOpen(source, nullptr);
  }
  if (!frames) {
    // The failure is put down to memory unless the data is compressed and no decompressor takes
    // it; the query with a null output asks about the input format alone.
    h = AVIERR_MEMORY;
    if (format->biCompression != BI_RGB && format->biCompression != BI_RLE8) {
      AVISTREAMINFO info;
      DWORD handler = AVIStreamInfo(source, &info, sizeof info) == AVIERR_OK ? info.fccHandler : 0;
      HIC ic = ICOpen(ICTYPE_VIDEO, handler, ICMODE_DECOMPRESS);
      bool accepted = ic && ICDecompressQuery(ic, format, nullptr) == ICERR_OK;
      if (ic) ICClose(ic);
      if (!accepted) h = AVIERR_COMPRESSOR;
    }
  }
  AVIStreamRelease(source);
  FREEBLOCK(format);
  *out = frames;
  return frames ? AVIERR_OK : h;
}

}  // namespace blpavi
