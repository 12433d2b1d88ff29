// The file views pasted material is read through: DATAFILE, one frame of a pasted DIB or text
// (IAVIFile, IAVIStream, the save interface, and an IGetFrame over its DIB), and STREAMFILE, one
// pasted stream as an IAVIFile. A data file keeps its own copy of the data and of what it needs
// of the medium, so it may outlive both the caller's block and the medium (on the clipboard).
#include <cstring>
#include <new>

#include "avi/editvideo.h"
#include "avi/streamface.h"
#include "blockobject.h"
#include "avi/workfile.h"
#include "pastesource.h"
#include "platform/kernel.h"
#include "platform/user.h"
#include "unknown.h"

namespace blpavi {

namespace {

// Signed like the size arguments they are compared with, so a negative size counts as too small.
constexpr LONG kFileInfoSize = LONG(sizeof(AVIFILEINFO));
constexpr LONG kStreamInfoSize = LONG(sizeof(AVISTREAMINFO));

// All faces share one reference count and one content, which is in one of two states. At first
// data holds it in memory; after Save the work file holds it through frame, and data remains only
// while frame interfaces are out.
class DATAFILE final : public AUNKNOWN {
 public:
  DATAFILE() = default;
  ~DATAFILE() override {
    // The frame has to be given back while the work file is still held, and with the value it was
    // written under.
    if (frame) {
      if (work) work->FREEFRAME(frame, saveValue);
    }
    if (work) work->RELEASE();
    FREEBLOCK(data);
  }

  HRESULT QUERYINTERFACE(REFIID id, void** out) override { return QueryBlockObject(this, id, out); }
  uint32_t ADDREF() override { return ++refCount; }
  uint32_t RELEASE() override { return ReleaseBlockObject(this); }
  HRESULT LOOKUP(REFIID id, void** out) override {
    *out = nullptr;
    if (IsEqualIID(id, IID_IAVIFile)) {
      *out = static_cast<IAVIFile*>(&file);
    } else if (IsEqualIID(id, IID_IAVIStream)) {
      *out = static_cast<IAVIStream*>(&stream);
    } else if (IsEqualIID(id, IID_IDATAFILESAVE)) {
      *out = static_cast<IDATAFILESAVE*>(&save);
    } else if (IsEqualIID(id, IID_IGetFrame) && data) {
      *out = static_cast<IGetFrame*>(&frames);
      // Goes through the face's own ADDREF, which counts the frame reference as well as the
      // object's; the other faces need only the latter.
      frames.ADDREF();
      return S_OK;
    } else {
      return E_NOINTERFACE;
    }
    ADDREF();
    return S_OK;
  }

  uint32_t Bytes() const { return uint32_t(formatSize) + imageSize; }

  // Starts from the medium's file information, or zeros when there was no medium, and replaces
  // what differs for a file of one stream with one sample.
  HRESULT FileInfo(AVIFILEINFO* out, LONG size) {
    if (!out || size < kFileInfoSize) return AVIERR_BUFFERTOOSMALL;
    AVIFILEINFO i = mediumInfo;
    i.dwFlags = 0;
    i.dwStreams = 1;
    i.dwSuggestedBufferSize = Bytes();
    i.dwWidth = DWORD(width);
    i.dwHeight = DWORD(height);
    i.dwScale = videoScale ? videoScale : 1;
    // Without a usable video scale the file reports 15 / 1.
    i.dwRate = videoScale ? videoRate : 15;
    i.dwLength = 1;
    i.dwEditCount = 0;
    std::memset(i.szFileType, 0, sizeof i.szFileType);
    LoadString(GetModuleHandle("blpavi"), 20, i.szFileType, sizeof i.szFileType);
    std::memcpy(out, &i, sizeof i);
    return 0;
  }
  HRESULT GetStream(IAVIStream** out, DWORD wanted, LONG index) {
    if (!out) return AVIERR_BADPARAM;
    *out = nullptr;
    // There is a single stream, at index 0; type 0 accepts it whatever it holds.
    if (index != 0 || (wanted != 0 && wanted != type)) return AVIERR_BADPARAM;
    *out = &stream;
    ADDREF();
    return 0;
  }
  // The stream face's operations.
  HRESULT INFO(AVISTREAMINFO* out, LONG size) {
    if (!out || size < kStreamInfoSize) return AVIERR_BUFFERTOOSMALL;
    AVISTREAMINFO i{};
    i.fccType = type;
    i.dwLength = 1;
    i.dwSuggestedBufferSize = Bytes();
    i.dwQuality = 0xFFFFFFFFu;
    i.rcFrame = {0, 0, width, height};
    LoadString(GetModuleHandle("blpavi"), 20, i.szName, sizeof i.szName);
    // Both stay 0 when the medium had no selected stream of this type.
    i.dwRate = typeRate;
    i.dwScale = typeScale;
    std::memcpy(out, &i, sizeof i);
    return 0;
  }
  // The position is not checked against the length of one sample; READ is what refuses anything
  // but 0.
  LONG FINDSAMPLE(LONG position, LONG flags) const { return (flags & 1) && imageSize == 0 ? -1 : position; }
  // A null buffer asks for the size alone. Text has a formatSize of 0, so nothing is copied and 2
  // is reported.
  HRESULT READFORMAT(LONG, void* buffer, LONG* size) {
    if (!size) return AVIERR_BADPARAM;
    if (buffer) {
      if (*size < formatSize) return AVIERR_BUFFERTOOSMALL;
      if (formatSize > 0) {
        if (data) {
          std::memcpy(buffer, data, size_t(formatSize));
        } else if (!frame) {
          return AVIERR_MEMORY;
        } else if (HRESULT r = work->READFRAMEHEADER(buffer, frame)) {
          return r;
        }
      }
    }
    *size = formatSize < 2 ? 2 : formatSize;
    return 0;
  }
  HRESULT READ(LONG start, LONG count, void* buffer, LONG size, LONG* bytes, LONG* samples) {
    if (start != 0 || count < 1) return AVIERR_BADPARAM;
    // Set before the buffer is looked at, so a caller with no buffer, or one too small, still
    // learns how many bytes it needs.
    if (bytes) *bytes = LONG(imageSize);
    if (!buffer) return 0;
    if (samples) *samples = 0;
    if (size < 0 || uint32_t(size) < imageSize) return AVIERR_BUFFERTOOSMALL;
    if (data) {
      // A count above 1 is accepted but delivers the one sample there is.
      std::memcpy(buffer, static_cast<uint8_t*>(data) + formatSize, imageSize);
    } else if (!frame) {
      return AVIERR_MEMORY;
    } else {
      // The work file reads the whole block, format first.
      void* whole = ALLOCHUGE(Bytes() ? Bytes() : 1, 0);
      if (!whole) return AVIERR_MEMORY;
      // The image cannot be read straight into the caller's buffer, which has no room for the
      // format in front of it, so it passes through a temporary block.
      HRESULT r = work->READFRAMEIMAGE(whole, frame);
      if (r == 0) std::memcpy(buffer, static_cast<uint8_t*>(whole) + formatSize, imageSize);
      FREEBLOCK(whole);
      if (r) return r;
    }
    if (samples) *samples = 1;
    return 0;
  }
  // Only the first successful call writes; later ones return 0 and keep the first value.
  HRESULT Save(int16_t value) {
    if (frame) return 0;
    IWORKFILE* w = nullptr;
    if (HRESULT r = MAKEWORKFILE(&w)) return r;
    COMPRESSFRAME* made = nullptr;
    // The work file and frame go into locals first, so a failed write leaves the object as it was,
    // with its data still readable.
    HRESULT r = data ? w->WRITEDIB(data, formatSize, int32_t(imageSize), &made, value) : AVIERR_MEMORY;
    if (r) {
      w->RELEASE();
      return r;
    }
    work = w;
    frame = made;
    saveValue = value;
    // Pointers returned by GETFRAME lead into data, so the block must stay while frame references
    // are out. The last RELEASE of that face frees it instead.
    if (handedFrames == 0) {
      FREEBLOCK(data);
      data = nullptr;
    }
    return 0;
  }

  // ---- faces ----
  struct FILEFACE final : avi::ReadOnlyFile {
    // Not a counted reference: the face is a member of its owner, and counting it would keep the
    // object alive for good.
    DATAFILE* o;
    explicit FILEFACE(DATAFILE* owner) : o(owner) {}
    virtual ~FILEFACE() = default;
    HRESULT QUERYINTERFACE(REFIID id, void** out) override { return o->QUERYINTERFACE(id, out); }
    uint32_t ADDREF() override { return o->ADDREF(); }
    uint32_t RELEASE() override { return o->RELEASE(); }
    HRESULT INFO(AVIFILEINFO* info, LONG size) override { return o->FileInfo(info, size); }
    HRESULT GETSTREAM(IAVIStream** out, DWORD type, LONG index) override { return o->GetStream(out, type, index); }
  } file{this};

  avi::ReadOnlyStreamFace<DATAFILE> stream{this};

  struct SAVEFACE final : IDATAFILESAVE {
    DATAFILE* o;
    explicit SAVEFACE(DATAFILE* owner) : o(owner) {}
    HRESULT QUERYINTERFACE(REFIID id, void** out) override { return o->QUERYINTERFACE(id, out); }
    uint32_t ADDREF() override { return o->ADDREF(); }
    uint32_t RELEASE() override { return o->RELEASE(); }
    HRESULT SAVE(int16_t value) override { return o->Save(value); }
    virtual ~SAVEFACE() = default;
  } save{this};

  // The frame interface: each reference it hands out is counted and holds the data file; the
  // data block of a saved file goes when the last one does.
  struct GETDATAFILE final : IGetFrame {
    DATAFILE* o;
    explicit GETDATAFILE(DATAFILE* owner) : o(owner) {}
    HRESULT QUERYINTERFACE(REFIID id, void** out) override { return o->QUERYINTERFACE(id, out); }
    uint32_t ADDREF() override {
      ++o->handedFrames;
      return o->ADDREF();
    }
    uint32_t RELEASE() override {
      // Data goes only if a frame exists, since before a save it is the sole copy. This must
      // happen before the owner's RELEASE, which may destroy the object.
      if (o->handedFrames > 0 && --o->handedFrames == 0 && o->frame) {
        FREEBLOCK(o->data);
        o->data = nullptr;
      }
      return o->RELEASE();
    }
    // The pointer is to the whole packed DIB, header first, and still belongs to the data file.
    void* GETFRAME(LONG) override { return o->type == streamtypeVIDEO ? o->data : nullptr; }
    HRESULT BEGIN(LONG, LONG, LONG) override { return 0; }
    HRESULT END() override { return 0; }
    HRESULT SETFORMAT(BITMAPINFOHEADER* wanted, void* bits, int16_t x, int16_t y, int16_t w, int16_t h) override {
      // Only the call that asks for no change is accepted: null pointers, origin 0, 0 and size -1,
      // -1.
      return !wanted && !bits && x == 0 && y == 0 && w == -1 && h == -1 ? 0 : AVIERR_BADPARAM;
    }
    virtual ~GETDATAFILE() = default;
  } frames{this};

  IWORKFILE* work = nullptr;
  // Set together with work by Save; a non-null value is what marks the content as saved.
  COMPRESSFRAME* frame = nullptr;
  void* data = nullptr;  // always the object's own block
  DWORD type = 0;
  uint32_t imageSize = 0;
  // 0 for text, which has no header, so its bytes start at the beginning of data.
  int16_t formatSize = 0;
  int16_t saveValue = 0;
  int16_t width = 0, height = 0;
  uint32_t handedFrames = 0;
  // Copied from the medium when made.
  AVIFILEINFO mediumInfo{};
  DWORD videoRate = 0, videoScale = 0;  // the selected video stream's, 0 when none
  DWORD typeRate = 0, typeScale = 0;    // the first selected stream of the data's type
};

// A DIB's layout, checked against the bytes given: 0, or 1800.
int16_t CheckDib(const void* data, uint32_t size, int16_t* formatSize, uint32_t* imageSize) {
  if (!data || size < 40) return HOSTERR_BADINDEX;
  BITMAPINFOHEADER h;
  // Copied out because the caller's bytes need not be aligned for the structure.
  std::memcpy(&h, data, sizeof h);
  // The upper limits let MakeDataFile keep width and height in int16_t. Heights must be positive,
  // so a top-down DIB is refused.
  if (h.biSize != 40 || h.biWidth <= 0 || h.biHeight <= 0 || h.biWidth > 0x7FFF || h.biHeight > 0x7FFF)
    return HOSTERR_BADINDEX;
  const WORD bits = h.biBitCount;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return HOSTERR_BADINDEX;
  uint64_t colours = h.biClrUsed;
  if (colours == 0 && bits <= 8) colours = uint64_t(1) << bits;
  // With this cap the format is at most 40 + 4 * 256 = 1064 bytes, which fits the int16_t it is
  // returned in.
  if (colours > 256) return HOSTERR_BADINDEX;
  uint64_t image;
  if (h.biCompression != BI_RGB) {
    image = h.biSizeImage;
    if (image == 0) return HOSTERR_BADINDEX;
  } else {
    // At 8 bits, 10 by 2 pixels give (80 + 31) / 32 = 3 units, 12 bytes a row and 24 in all. With
    // a full table the data must then hold at least 1064 + 24 = 1088 bytes.
    image = (uint64_t(bits) * uint64_t(h.biWidth) + 31) / 32 * 4 * uint64_t(h.biHeight);
  }
  const uint64_t format = 40 + 4 * colours;
  // Bytes beyond the image are accepted here and dropped when MakeDataFile copies.
  if (format + image > size) return HOSTERR_BADINDEX;
  *formatSize = int16_t(format);
  *imageSize = uint32_t(image);
  return 0;
}

class STREAMFILE final : public AUNKNOWN, public avi::ReadOnlyFile {
 public:
  // The reference taken here lasts until the destructor, so the caller may release its own at any
  // time.
  explicit STREAMFILE(IAVIStream* s) : held(s) { AVIStreamAddRef(s); }
  ~STREAMFILE() override { AVIStreamRelease(held); }

  HRESULT QUERYINTERFACE(REFIID id, void** out) override { return QueryBlockObject(this, id, out); }
  uint32_t ADDREF() override { return ++refCount; }
  // Called with the complete object, so the address given back is the start of the block even when
  // the call came through the IAVIFile base.
  uint32_t RELEASE() override { return ReleaseBlockObject(this); }
  HRESULT LOOKUP(REFIID id, void** out) override {
    if (IsEqualIID(id, IID_IAVIFile)) {
      *out = static_cast<IAVIFile*>(this);
      ADDREF();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT INFO(AVIFILEINFO* out, LONG size) override {
    if (!out || size < kFileInfoSize) return AVIERR_BUFFERTOOSMALL;
    AVISTREAMINFO s{};
    // The stream is asked on each call, so the answer follows its present state, and its error is
    // passed on.
    if (HRESULT r = AVIStreamInfo(held, &s, sizeof s)) return r;
    AVIFILEINFO i{};
    i.dwStreams = 1;
    i.dwSuggestedBufferSize = s.dwSuggestedBufferSize;
    i.dwWidth = DWORD(s.rcFrame.right - s.rcFrame.left);
    i.dwHeight = DWORD(s.rcFrame.bottom - s.rcFrame.top);
    i.dwScale = s.dwScale;
    i.dwRate = s.dwRate;
    i.dwLength = s.dwLength;
    std::memcpy(out, &i, sizeof i);
    return 0;
  }
  HRESULT GETSTREAM(IAVIStream** out, DWORD type, LONG index) override {
    if (!out) return AVIERR_BADPARAM;
    *out = nullptr;
    AVISTREAMINFO s{};
    if (index != 0) return AVIERR_BADPARAM;
    // Type 0 skips the query, so the stream is handed out even if its information cannot be read.
    if (type != 0 && (AVIStreamInfo(held, &s, sizeof s) != 0 || s.fccType != type)) return AVIERR_BADPARAM;
    *out = held;
    AVIStreamAddRef(held);
    return 0;
  }

 private:
  IAVIStream* held;
};

}  // namespace

// On success *out carries one reference that the caller must release; on failure it is null. The
// caller's data and medium are only read.
int16_t MakeDataFile(tagAVIMEDIUM* medium, CAVISTREAM* video, int32_t time, WORD format, const void* data,
                     uint32_t size, IAVIFile** out) {
  if (!out) return HOSTERR_BADINDEX;
  *out = nullptr;
  if (!data || size == 0 || size > 0x7FFFFFFFu) return HOSTERR_BADINDEX;
  DWORD type;
  int16_t formatSize = 0;
  uint32_t imageSize = 0;
  int16_t width = 0, height = 0;
  void* block = nullptr;
  if (format == CF_TEXT) {
    type = streamtypeTEXT;
    imageSize = size;
    // Text is kept byte for byte at its given size, with no search for a terminator.
    block = DUPBLOCK(data, size, 0);
    if (!block) return HOSTERR_MEMORY;
  } else if (format == CF_DIB) {
    type = streamtypeVIDEO;
    if (int16_t code = CheckDib(data, size, &formatSize, &imageSize)) return code;
    const auto* h = static_cast<const BITMAPINFOHEADER*>(data);
    width = int16_t(h->biWidth);
    height = int16_t(h->biHeight);
    const uint32_t whole = uint32_t(formatSize) + imageSize;
    block = ALLOCHUGE(whole, 0);
    if (!block) return HOSTERR_MEMORY;
    std::memcpy(block, data, whole);
    if (video) {
      void* fitted = nullptr;
      int16_t header = 0;
      int32_t image = 0;
      // The fit works on the private copy. An error means the DIB cannot be matched to the stream,
      // and the paste ends there.
      if (int16_t code = FitPastedDib(video, time, block, &fitted, &header, &image)) {
        FREEBLOCK(block);
        return code;
      }
      // Null means the copy already matches and is kept. Otherwise the fitted block replaces it,
      // and sizes and dimensions must be taken from its header.
      if (fitted) {
        FREEBLOCK(block);
        block = fitted;
        formatSize = header;
        imageSize = uint32_t(image);
        const auto* f = static_cast<const BITMAPINFOHEADER*>(fitted);
        width = int16_t(f->biWidth);
        // A stream stored top-down has a negative height, while the file and stream information
        // report a positive one.
        height = int16_t(f->biHeight < 0 ? -int64_t(f->biHeight) : f->biHeight);
      }
    }
  } else {
    return HOSTERR_BADINDEX;
  }
  void* memory = ALLOCBLOCK(sizeof(DATAFILE), BLOCK_ZEROINIT);
  if (!memory) {
    FREEBLOCK(block);
    return HOSTERR_MEMORY;
  }
  auto* d = new (memory) DATAFILE;
  // From here the object owns the block and its destructor frees it; until now each failure had to
  // do so itself.
  d->data = block;
  d->type = type;
  d->imageSize = imageSize;
  d->formatSize = formatSize;
  d->width = width;
  d->height = height;
  if (medium) {
    d->mediumInfo = medium->info;
    if (CAVISTREAM* v = SelectedOfType(medium, streamtypeVIDEO)) v->RateAndScale(&d->videoRate, &d->videoScale);
    if (CAVISTREAM* t = SelectedOfType(medium, type)) t->RateAndScale(&d->typeRate, &d->typeScale);
  }
  // Must come before Save, because RELEASE on a count of 0 does nothing and a failed save could
  // not destroy the object.
  d->ADDREF();
  if (format == CF_TEXT) {
    // Text goes into the work file at once.
    if (HRESULT r = d->Save(0)) {
      d->RELEASE();
      return AVIERRMAP(r, 0);
    }
  }
  *out = &d->file;
  return 0;
}

// The new file takes its own reference on the stream and leaves the caller's alone; *out carries
// one reference to the file.
int16_t MakeStreamFile(IAVIStream* stream, IAVIFile** out) {
  if (!out) return HOSTERR_NOITEM;
  *out = nullptr;
  if (!stream) return HOSTERR_NOITEM;
  void* memory = ALLOCBLOCK(sizeof(STREAMFILE), BLOCK_ZEROINIT);
  if (!memory) return HOSTERR_MEMORY;
  auto* f = new (memory) STREAMFILE(stream);
  f->ADDREF();
  *out = f;
  return 0;
}

}  // namespace blpavi
