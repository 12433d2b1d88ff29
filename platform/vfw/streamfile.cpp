// AVIMakeFileFromStreams, a file over streams held by reference; and the AVI clipboard, which
// keeps one such file (or any IAVIFile) and offers the clipboard format "DataObject" while it does.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "platform/user.h"
#include "platform/vfw.h"

namespace {

// Starts with one reference, which belongs to its creator, and deletes itself when the last is
// released. It holds a reference on each stream in streams_, given back by the destructor.
class StreamFile final : public IAVIFile {
 public:
  ~StreamFile() {
    for (PAVISTREAM s : streams_) s->RELEASE();
  }
  std::vector<PAVISTREAM> streams_;

  HRESULT QUERYINTERFACE(REFIID id, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(id, IID_IUnknown) || IsEqualIID(id, IID_IAVIFile)) {
      *out = static_cast<IAVIFile*>(this);
      // The pointer handed out carries its own reference, which the receiver must release.
      ++count_;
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
  HRESULT INFO(AVIFILEINFO* info, LONG size) override {
    if (!info || size < 0) return AVIERR_BADPARAM;
    AVIFILEINFO out{};
    out.dwStreams = DWORD(streams_.size());
    out.dwCaps = AVIFILECAPS_CANREAD;
    bool timed = false;
    for (PAVISTREAM s : streams_) {
      AVISTREAMINFO si;
      // A stream that cannot describe itself is left out of the figures but still counts in
      // dwStreams.
      if (s->INFO(&si, sizeof si) != AVIERR_OK) continue;
      out.dwSuggestedBufferSize = std::max(out.dwSuggestedBufferSize, si.dwSuggestedBufferSize);
      if (si.fccType == streamtypeVIDEO && out.dwWidth == 0) {
        // The size comes from the first video stream with a nonzero width; an inverted rectangle
        // gives 0 instead of a huge unsigned number.
        out.dwWidth = DWORD(std::max(0, si.rcFrame.right - si.rcFrame.left));
        out.dwHeight = DWORD(std::max(0, si.rcFrame.bottom - si.rcFrame.top));
      }
      if (!timed && si.dwRate && si.dwScale) {  // the first stream's time base
        out.dwRate = si.dwRate;
        out.dwScale = si.dwScale;
        timed = true;
      }
      if (timed && si.dwRate && si.dwScale) {
        // the stream's end in the file's units
        uint64_t end = (uint64_t(si.dwStart) + si.dwLength) * si.dwScale * out.dwRate;
        // Rounds up so that a partly filled last unit counts. In a file at 25 units a second,
        // 12000 samples at 8000 a second are 300000 / 8000 = 37.5 units, reported as 38. The
        // longest stream sets dwLength.
        uint64_t units = (end + uint64_t(si.dwRate) * out.dwScale - 1) / (uint64_t(si.dwRate) * out.dwScale);
        out.dwLength = DWORD(std::max<uint64_t>(out.dwLength, std::min<uint64_t>(units, 0xFFFFFFFFu)));
      }
    }
    // A short buffer receives as much as fits, together with AVIERR_BUFFERTOOSMALL.
    std::memcpy(info, &out, std::min<size_t>(size_t(size), sizeof out));
    return size < LONG(sizeof out) ? AVIERR_BUFFERTOOSMALL : AVIERR_OK;
  }
  HRESULT GETSTREAM(IAVIStream** out, DWORD type, LONG index) override {
    if (!out) return AVIERR_BADPARAM;
    *out = nullptr;
    for (PAVISTREAM s : streams_) {
      AVISTREAMINFO si;
      if (type != 0 && (s->INFO(&si, sizeof si) != AVIERR_OK || si.fccType != type)) continue;
      // The index counts down over matching streams, so with a type given it numbers the streams
      // of that type; type 0 matches any stream. A stream that is found leaves with a reference
      // for the caller.
      if (index-- == 0) {
        s->ADDREF();
        *out = s;
        return AVIERR_OK;
      }
    }
    return AVIERR_NODATA;
  }
  HRESULT CREATESTREAM(IAVIStream**, AVISTREAMINFO*) override { return AVIERR_READONLY; }
  HRESULT SAVE(const char*, void*, AVISAVECALLBACK) override { return AVIERR_UNSUPPORTED; }
  HRESULT WRITEDATA(DWORD, void*, LONG) override { return AVIERR_READONLY; }
  HRESULT READDATA(DWORD, void*, LONG*) override { return AVIERR_NODATA; }
  HRESULT ENDRECORD() override { return AVIERR_OK; }
  HRESULT RESERVED1() override { return AVIERR_UNSUPPORTED; }
  HRESULT RESERVED2() override { return AVIERR_UNSUPPORTED; }
  HRESULT RESERVED3() override { return AVIERR_UNSUPPORTED; }
  HRESULT RESERVED4() override { return AVIERR_UNSUPPORTED; }
  HRESULT RESERVED5() override { return AVIERR_UNSUPPORTED; }

 private:
  uint32_t count_ = 1;
};

PAVIFILE g_clipboard_file = nullptr;  // one reference, while the clipboard offers it

// Registering the same name again returns the same format number, so it need not be stored. A
// result of 0 means failure.
UINT data_object() { return RegisterClipboardFormat("DataObject"); }

// Clears the global before releasing, since the release may destroy the file and run other code,
// which must not find the old pointer here.
void drop_clipboard_file() {
  PAVIFILE old = g_clipboard_file;
  g_clipboard_file = nullptr;
  if (old) old->RELEASE();
}

}  // namespace

HRESULT AVIMakeFileFromStreams(PAVIFILE* result, int16_t count, PAVISTREAM* streams) {
  if (!result) return AVIERR_BADPARAM;
  *result = nullptr;
  if (count < 0 || (count > 0 && !streams)) return AVIERR_BADPARAM;
  // Checked before anything is allocated, so a null entry leaves no references behind.
  for (int16_t i = 0; i < count; ++i)
    if (!streams[i]) return AVIERR_BADPARAM;
  auto* file = new (std::nothrow) StreamFile;
  if (!file) return AVIERR_MEMORY;
  try {
    // Reserving here means push_back below cannot fail after a stream's reference has been taken.
    // If the reservation fails, RELEASE deletes the still empty file.
    file->streams_.reserve(size_t(count));
  } catch (...) {
    file->RELEASE();
    return AVIERR_MEMORY;
  }
  for (int16_t i = 0; i < count; ++i) {
    streams[i]->ADDREF();
    file->streams_.push_back(streams[i]);
  }
  *result = file;
  return AVIERR_OK;
}

HRESULT AVIPutFileOnClipboard(PAVIFILE file) {
  if (!file) return AVIClearClipboard();
  UINT format = data_object();
  if (!format || !OpenClipboard(0)) return AVIERR_ERROR;
  EmptyClipboard();
  // A null handle announces the format without data; the file itself stays in g_clipboard_file,
  // where AVIGetFromClipboard finds it within this process.
  SetClipboardData(format, 0);
  CloseClipboard();
  // Takes the new reference before dropping the old one, so putting the same file on the clipboard
  // again cannot destroy it in between.
  file->ADDREF();
  drop_clipboard_file();
  g_clipboard_file = file;
  return AVIERR_OK;
}

HRESULT AVIGetFromClipboard(PAVIFILE* file) {
  if (!file) return AVIERR_BADPARAM;
  *file = nullptr;
  // Another owner that emptied or filled the clipboard took the file off it.
  if (g_clipboard_file && !IsClipboardFormatAvailable(data_object())) drop_clipboard_file();
  if (!g_clipboard_file) return AVIERR_NODATA;
  // This reference is the caller's; the clipboard keeps its own, so the file can be fetched
  // repeatedly.
  g_clipboard_file->ADDREF();
  *file = g_clipboard_file;
  return AVIERR_OK;
}

HRESULT AVIClearClipboard() {
  // The clipboard is emptied if a file is held and the format is still on offer, so other content
  // put there since is not wiped. The held reference is dropped even when the clipboard cannot be
  // opened.
  if (g_clipboard_file && IsClipboardFormatAvailable(data_object()) && OpenClipboard(0)) {
    EmptyClipboard();
    CloseClipboard();
  }
  drop_clipboard_file();
  return AVIERR_OK;
}
