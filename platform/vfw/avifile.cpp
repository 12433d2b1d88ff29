// AVI files and their streams as IAVIFile and IAVIStream objects over the RIFF reader's tables,
// and the AVIFile and AVIStream functions. A file keeps its multimedia file open until its last
// reference goes; each stream holds a reference on its file. Sample reads seek and read through
// the multimedia file; sample lookups use the tables, so no call scans a stream.
#include <algorithm>
#include <cstring>
#include <new>

#include "avi_internal.h"
#include "platform/kernel.h"

namespace platform::vfw {
namespace {

// AVIFileOpen fills the tables once, before it hands the file out, and the code here leaves them
// unchanged afterwards. GETSTREAM then makes a stream object the first time that stream is asked
// for and hands the same object out again while it lives. A stream keeps just its number and
// reaches its record through the file, which is why it must hold a reference on it. The plain
// functions at the end check for a null object, forward to the interface methods and turn samples
// into times and back.
int g_init_count = 0;

class AviFile;

class AviStream final : public IAVIStream {
 public:
  AviStream(AviFile* file, size_t index);
  HRESULT QUERYINTERFACE(REFIID id, void** out) override;
  uint32_t ADDREF() override { return ++count_; }
  uint32_t RELEASE() override;
  HRESULT CREATE(LPARAM, LPARAM) override { return AVIERR_UNSUPPORTED; }
  HRESULT INFO(AVISTREAMINFO* info, LONG size) override;
  LONG FINDSAMPLE(LONG position, LONG flags) override;
  HRESULT READFORMAT(LONG position, void* format, LONG* size) override;
  HRESULT SETFORMAT(LONG, void*, LONG) override { return AVIERR_READONLY; }
  HRESULT READ(LONG start, LONG samples, void* buffer, LONG size, LONG* bytes, LONG* samplesRead) override;
  HRESULT WRITE(LONG, LONG, void*, LONG, DWORD, LONG*, LONG*) override { return AVIERR_READONLY; }
  HRESULT DELETE(LONG, LONG) override { return AVIERR_READONLY; }
  HRESULT READDATA(DWORD, void*, LONG*) override { return AVIERR_NODATA; }
  HRESULT WRITEDATA(DWORD, void*, LONG) override { return AVIERR_READONLY; }
  HRESULT RESERVED1() override { return AVIERR_UNSUPPORTED; }
  HRESULT RESERVED2() override { return AVIERR_UNSUPPORTED; }
  HRESULT RESERVED3() override { return AVIERR_UNSUPPORTED; }
  HRESULT RESERVED4() override { return AVIERR_UNSUPPORTED; }
  HRESULT RESERVED5() override { return AVIERR_UNSUPPORTED; }

 private:
  ~AviStream() = default;
  const StreamData& data() const;
  AviFile* file_;
  size_t index_;
  // The first reference belongs to whoever asked GETSTREAM for the stream.
  uint32_t count_ = 1;
};

class AviFile final : public IAVIFile {
 public:
  AviFile(HMMIO mmio) : mmio_(mmio) {}
  AviData data;
  // These pointers hold no reference: a stream clears its own slot when its last reference goes.
  // Counting them would make file and stream keep each other alive.
  std::vector<AviStream*> streams;  // the live stream objects, by stream number

  HRESULT QUERYINTERFACE(REFIID id, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(id, IID_IUnknown) || IsEqualIID(id, IID_IAVIFile)) {
      *out = static_cast<IAVIFile*>(this);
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
  HRESULT OPEN(const char*, UINT) override { return AVIERR_UNSUPPORTED; }
  // A short buffer still receives as much of the record as fits, together with
  // AVIERR_BUFFERTOOSMALL.
  HRESULT INFO(AVIFILEINFO* info, LONG size) override {
    if (!info || size < 0) return AVIERR_BADPARAM;
    std::memcpy(info, &data.info, std::min<size_t>(size_t(size), sizeof(AVIFILEINFO)));
    return size < LONG(sizeof(AVIFILEINFO)) ? AVIERR_BUFFERTOOSMALL : AVIERR_OK;
  }
  // The index counts only the streams of the wanted type, and type 0 matches every stream. With
  // streams video, audio, audio, asking for audio with index 1 passes n = 1 (seen 0) and returns n
  // = 2. A negative or too large index matches nothing and ends in AVIERR_NODATA.
  HRESULT GETSTREAM(IAVIStream** out, DWORD type, LONG index) override {
    if (!out) return AVIERR_BADPARAM;
    *out = nullptr;
    LONG seen = 0;
    for (size_t n = 0; n < data.streams.size(); ++n) {
      if (type != 0 && data.streams[n].info.fccType != type) continue;
      if (seen++ != index) continue;
      if (!streams[n]) {
        // A new object starts with a count of one, which is the caller's reference, so only the
        // branch for an existing object adds one.
        streams[n] = new (std::nothrow) AviStream(this, n);
        if (!streams[n]) return AVIERR_MEMORY;
      } else {
        streams[n]->ADDREF();
      }
      *out = streams[n];
      return AVIERR_OK;
    }
    return AVIERR_NODATA;
  }
  HRESULT CREATESTREAM(IAVIStream** out, AVISTREAMINFO*) override {
    if (out) *out = nullptr;
    return AVIERR_READONLY;
  }
  HRESULT SAVE(const char*, void*, AVISAVECALLBACK) override { return AVIERR_UNSUPPORTED; }
  HRESULT WRITEDATA(DWORD, void*, LONG) override { return AVIERR_READONLY; }
  HRESULT READDATA(DWORD, void*, LONG*) override { return AVIERR_NODATA; }
  HRESULT ENDRECORD() override { return AVIERR_READONLY; }
  HRESULT RESERVED1() override { return AVIERR_UNSUPPORTED; }
  HRESULT RESERVED2() override { return AVIERR_UNSUPPORTED; }
  HRESULT RESERVED3() override { return AVIERR_UNSUPPORTED; }
  HRESULT RESERVED4() override { return AVIERR_UNSUPPORTED; }
  HRESULT RESERVED5() override { return AVIERR_UNSUPPORTED; }

  // All streams share one file position, so every read seeks first. A short read counts as a
  // failure.
  bool read(int64_t at, void* out, int64_t count) {
    if (count == 0) return true;
    // Multimedia file offsets are 32-bit signed, so a range ending past INT32_MAX is refused
    // before the casts to LONG could cut it.
    if (at < 0 || at + count > INT32_MAX) return false;
    return mmioSeek(mmio_, LONG(at), 0) == at && mmioRead(mmio_, out, LONG(count)) == count;
  }

 private:
  // Private, so that the object can only be destroyed through RELEASE. No stream can be alive
  // here, since each would still hold a reference.
  ~AviFile() {
    if (mmio_) mmioClose(mmio_, 0);
  }
  HMMIO mmio_;
  uint32_t count_ = 1;
};

AviStream::AviStream(AviFile* file, size_t index) : file_(file), index_(index) { file_->ADDREF(); }

const StreamData& AviStream::data() const { return file_->data.streams[index_]; }

HRESULT AviStream::QUERYINTERFACE(REFIID id, void** out) {
  if (!out) return E_POINTER;
  if (IsEqualIID(id, IID_IUnknown) || IsEqualIID(id, IID_IAVIStream)) {
    *out = static_cast<IAVIStream*>(this);
    ADDREF();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

// The order matters: the file pointer is copied out before the object is deleted, and the slot is
// cleared while the file is sure to exist. The file's reference goes last because it may be the
// final one and destroy the file along with its stream list.
uint32_t AviStream::RELEASE() {
  if (--count_ > 0) return count_;
  AviFile* file = file_;
  file->streams[index_] = nullptr;
  delete this;
  file->RELEASE();
  return 0;
}

HRESULT AviStream::INFO(AVISTREAMINFO* info, LONG size) {
  if (!info || size < 0) return AVIERR_BADPARAM;
  std::memcpy(info, &data().info, std::min<size_t>(size_t(size), sizeof(AVISTREAMINFO)));
  return size < LONG(sizeof(AVISTREAMINFO)) ? AVIERR_BUFFERTOOSMALL : AVIERR_OK;
}

// Returns a sample number counted from dwStart, or -1 if nothing matches. Without FIND_NEXT or
// FIND_FROM_START the search runs backwards. Both directions include the position itself.
LONG AviStream::FINDSAMPLE(LONG position, LONG flags) {
  const StreamData& s = data();
  const LONG start = LONG(s.info.dwStart), length = LONG(s.info.dwLength);
  LONG type = flags & FIND_TYPE;
  LONG direction = flags & FIND_DIR;
  if (length <= 0) return -1;
  if (direction & FIND_FROM_START) {
    position = start;
    direction = FIND_NEXT;
  }
  // The reader limits dwStart and dwLength to half of INT32_MAX each, so this sum cannot overflow.
  if (position < start || position >= start + length) return -1;
  LONG i = position - start;
  // A stream has one format, which begins at its first sample: a forward search finds it only from
  // there, a backward one from any position.
  if (type == FIND_FORMAT) return (direction & FIND_NEXT) ? (i == 0 ? start : -1) : start;
  if (s.info.dwSampleSize > 0) return position;  // every sample stands alone and holds data
  const std::vector<int32_t>& previous = type == FIND_ANY ? s.previousData : s.previousKey;
  if (type != FIND_ANY && type != FIND_KEY) return -1;
  if (direction & FIND_NEXT) {
    for (LONG n = i; n < length; ++n) {
      const Chunk& c = s.chunks[size_t(n)];
      // Empty chunks are skipped even if marked as key frames, which agrees with how previousKey
      // is built.
      if (c.size && (type == FIND_ANY || c.key)) return start + n;
    }
    return -1;
  }
  int32_t found = previous[size_t(i)];
  return found < 0 ? -1 : start + found;
}

// On entry size is the room in the buffer, on return the full length of the format. A null buffer
// just asks for the length, and a short one is filled as far as it goes and still gives AVIERR_OK.
HRESULT AviStream::READFORMAT(LONG, void* format, LONG* size) {
  if (!size) return AVIERR_BADPARAM;
  const std::vector<uint8_t>& f = data().format;
  if (format && *size > 0) std::memcpy(format, f.data(), std::min<size_t>(size_t(*size), f.size()));
  *size = LONG(f.size());
  return AVIERR_OK;
}

HRESULT AviStream::READ(LONG start, LONG samples, void* buffer, LONG size, LONG* bytes, LONG* samplesRead) {
  // Cleared first, so that every failure below reports nothing read, even when some chunks have
  // already reached the buffer.
  if (bytes) *bytes = 0;
  if (samplesRead) *samplesRead = 0;
  const StreamData& s = data();
  const int64_t first = s.info.dwStart, end = first + s.info.dwLength;
  if (start < first || start >= end || samples < 0) return AVIERR_BADPARAM;
  if (buffer && size < 0) return AVIERR_BADPARAM;
  int64_t i = start - first;
  // Here a sample is a whole chunk, so one is read however many were asked for. An empty chunk
  // succeeds with 0 bytes and 1 sample; a null buffer yields the size without touching the file.
  if (s.info.dwSampleSize == 0) {
    const Chunk& c = s.chunks[size_t(i)];
    if (buffer) {
      if (LONG(c.size) > size || c.size > uint32_t(INT32_MAX)) return AVIERR_BUFFERTOOSMALL;
      if (!file_->read(c.offset, buffer, c.size)) return AVIERR_FILEREAD;
    }
    if (bytes) *bytes = LONG(c.size);
    if (samplesRead) *samplesRead = 1;
    return AVIERR_OK;
  }
  // Fixed-size samples: as many as were asked, fit the buffer and remain, across chunks.
  const int64_t unit = s.info.dwSampleSize;
  // Zero samples means one. The buffer then limits the count to whole samples: 1000 bytes at 4
  // bytes a sample hold 250.
  int64_t want = std::min<int64_t>(samples == 0 ? 1 : samples, end - start);
  if (buffer) {
    if (size / unit == 0) return AVIERR_BUFFERTOOSMALL;
    want = std::min<int64_t>(want, size / unit);
  }
  if (!buffer) {
    if (bytes) *bytes = LONG(want * unit);
    if (samplesRead) *samplesRead = LONG(want);
    return AVIERR_OK;
  }
  auto* out = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  // Finds the last chunk that starts at or before sample i. With firstSample {0, 100, 100, 250}
  // and i = 100, upper_bound gives entry 3, so chunk 2 is taken and the empty chunk 1 is skipped.
  // The closing total keeps firstSample[chunk + 1] valid for the last chunk.
  size_t chunk = size_t(std::upper_bound(s.firstSample.begin(), s.firstSample.end(), i) - s.firstSample.begin()) - 1;
  while (done < want && chunk < s.chunks.size()) {
    int64_t inChunk = i + done - s.firstSample[chunk];
    int64_t available = s.firstSample[chunk + 1] - s.firstSample[chunk] - inChunk;
    int64_t n = std::min(available, want - done);
    if (n > 0 && !file_->read(s.chunks[chunk].offset + inChunk * unit, out + done * unit, n * unit))
      return AVIERR_FILEREAD;
    done += std::max<int64_t>(n, 0);
    ++chunk;
  }
  if (bytes) *bytes = LONG(done * unit);
  if (samplesRead) *samplesRead = LONG(done);
  return AVIERR_OK;
}

// s * num / den rounded to the nearest, halves up, clamped to 32 bits.
LONG scaled(int64_t s, uint64_t num, uint64_t den) {
  if (den == 0) return -1;
  __int128 n = (__int128)s * (__int128)num * 2 + (__int128)den;
  __int128 d = (__int128)den * 2;
  __int128 q = n / d;
  // C++ division truncates towards zero: -2 * 1 / 3 becomes -1 / 6, which gives 0 and must step
  // down to -1.
  if (n % d != 0 && n < 0) --q;  // floor for negative numerators
  if (q > INT32_MAX) return INT32_MAX;
  if (q < INT32_MIN) return INT32_MIN;
  return LONG(q);
}

}  // namespace
}  // namespace platform::vfw

using platform::vfw::AviData;

void AVIFileInit() { ++platform::vfw::g_init_count; }

void AVIFileExit() {
  // Surplus calls leave the count at zero.
  if (platform::vfw::g_init_count > 0) --platform::vfw::g_init_count;
}

HRESULT AVIFileOpen(PAVIFILE* out, const char* name, UINT mode, const CLSID*) {
  if (!out) return AVIERR_BADPARAM;
  *out = nullptr;
  if (!name) return AVIERR_BADPARAM;
  // Any mode that could write is refused before the file is touched.
  if (mode & (OF_WRITE | OF_READWRITE | OF_CREATE)) return AVIERR_READONLY;
  MMIOINFO info{};
  HMMIO mmio = mmioOpen(name, &info, MMIO_READ | MMIO_DENYWRITE | MMIO_ALLOCBUF);
  if (!mmio) return AVIERR_FILEOPEN;
  auto* file = new (std::nothrow) platform::vfw::AviFile(mmio);
  if (!file) {
    // No AviFile owns the handle yet, so it is closed by hand. From here on its destructor does
    // that.
    mmioClose(mmio, 0);
    return AVIERR_MEMORY;
  }
  HRESULT h = platform::vfw::ReadAvi(mmio, file->data);
  if (h == AVIERR_OK) {
    try {
      // GETSTREAM indexes this list by stream number, so it needs one empty slot for every stream
      // record.
      file->streams.assign(file->data.streams.size(), nullptr);
    } catch (...) {
      h = AVIERR_MEMORY;
    }
  }
  if (h != AVIERR_OK) {
    // Drops the only reference, which destroys the half-built file and closes its handle.
    file->RELEASE();
    return h;
  }
  *out = file;
  return AVIERR_OK;
}

uint32_t AVIFileAddRef(PAVIFILE file) { return file ? file->ADDREF() : 0; }
uint32_t AVIFileRelease(PAVIFILE file) { return file ? file->RELEASE() : 0; }

HRESULT AVIFileInfo(PAVIFILE file, AVIFILEINFO* info, LONG size) {
  return file ? file->INFO(info, size) : AVIERR_BADHANDLE;
}

HRESULT AVIFileGetStream(PAVIFILE file, PAVISTREAM* out, DWORD type, LONG index) {
  if (!file) {
    // GETSTREAM is not reached for a null file, so the result is cleared here.
    if (out) *out = nullptr;
    return AVIERR_BADHANDLE;
  }
  return file->GETSTREAM(out, type, index);
}

uint32_t AVIStreamAddRef(PAVISTREAM stream) { return stream ? stream->ADDREF() : 0; }
uint32_t AVIStreamRelease(PAVISTREAM stream) { return stream ? stream->RELEASE() : 0; }

HRESULT AVIStreamInfo(PAVISTREAM stream, AVISTREAMINFO* info, LONG size) {
  return stream ? stream->INFO(info, size) : AVIERR_BADHANDLE;
}

LONG AVIStreamStart(PAVISTREAM stream) {
  AVISTREAMINFO info;
  if (!stream || stream->INFO(&info, sizeof info) != AVIERR_OK) return -1;
  return LONG(info.dwStart);
}

LONG AVIStreamLength(PAVISTREAM stream) {
  AVISTREAMINFO info;
  if (!stream || stream->INFO(&info, sizeof info) != AVIERR_OK) return -1;
  return LONG(info.dwLength);
}

HRESULT AVIStreamReadFormat(PAVISTREAM stream, LONG position, void* format, LONG* size) {
  return stream ? stream->READFORMAT(position, format, size) : AVIERR_BADHANDLE;
}

HRESULT AVIStreamRead(PAVISTREAM stream, LONG start, LONG samples, void* buffer, LONG size, LONG* bytes,
                      LONG* samplesRead) {
  return stream ? stream->READ(start, samples, buffer, size, bytes, samplesRead) : AVIERR_BADHANDLE;
}

LONG AVIStreamFindSample(PAVISTREAM stream, LONG position, LONG flags) {
  return stream ? stream->FINDSAMPLE(position, flags) : -1;
}

// A sample lasts scale / rate seconds. A rate of 0 gives -1, which is also what a small negative
// sample number can give.
LONG AVISampleToTime(DWORD rate, DWORD scale, LONG sample) {
  return platform::vfw::scaled(sample, uint64_t(scale) * 1000, rate);
}

// The inverse: at rate 30000 and scale 1001, 1000 ms is 30000000 / 1001000, about 29.97, and
// rounds to sample 30.
LONG AVITimeToSample(DWORD rate, DWORD scale, LONG ms) {
  return platform::vfw::scaled(ms, rate, uint64_t(scale) * 1000);
}

// The sample number is scaled as it stands, without taking off dwStart, so a stream that starts
// late has a first sample with a time above zero.
LONG AVIStreamSampleToTime(PAVISTREAM stream, LONG sample) {
  AVISTREAMINFO info;
  if (!stream || stream->INFO(&info, sizeof info) != AVIERR_OK) return -1;
  return AVISampleToTime(info.dwRate, info.dwScale, sample);
}

LONG AVIStreamTimeToSample(PAVISTREAM stream, LONG ms) {
  AVISTREAMINFO info;
  if (!stream || stream->INFO(&info, sizeof info) != AVIERR_OK) return -1;
  return AVITimeToSample(info.dwRate, info.dwScale, ms);
}
