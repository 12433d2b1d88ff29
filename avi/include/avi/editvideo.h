// The editable video stream of an editable medium and what it is built from: the frame records
// that edit streams share (EDITFRAME over the work file's COMPRESSFRAME), the frame codecs that
// store DIBs uncompressed or through an installed compressor, the two-buffer frame cache, the DIB
// conversions of stored frames and pasted DIBs, the 24-to-8-bit colour mapper, and
// EDITVIDEOSTREAM with its IAVIStream, IAVIEditStream, IGetFrame and IVIDEOEDITSTREAM faces.
#pragma once

#include <cstdint>

#include "avi/plugin.h"
#include "avi/streamface.h"
#include "avi/workfile.h"
#include "platform/vfw.h"
#include "unknown.h"

namespace blpavi {
struct tagAVIMEDIUM;
class CAVISTREAM;
}  // namespace blpavi

// One frame of an edit stream's list; frames are shared between streams by reference counts.
struct EDITFRAME {
  COMPRESSFRAME* data;  // the stored data; several frames may share one
  EDITFRAME* base;      // the frame this one was compressed against (one reference), or null
  uint16_t references;  // list entries and frames whose base this is
  uint16_t undoReferences;
  uint16_t releaseCounter;
  // Never repeated in the process: a record freed and another made at its address differ here,
  // so a cache that still names the old one does not take the new one for it.
  uint64_t serial;
};

inline constexpr IID IID_IVIDEOEDITSTREAM = {
    0x3C36F7A0, 0x7C9E, 0x101B, {0x8E, 0x02, 0xFD, 0xFD, 0xFD, 0xFD, 0xFD, 0xFD}};

struct IVIDEOEDITSTREAM : IUnknown {
  virtual HRESULT PLAYSTARTING() = 0;
  virtual HRESULT BEGINEDIT() = 0;
  virtual HRESULT ENDEDIT(int16_t skip) = 0;
  virtual IWORKFILE* WORKFILE() = 0;  // no reference added
  virtual EDITFRAME* FRAME(int32_t index) = 0;
  virtual int16_t ISUNDOSTREAM() = 0;
  virtual HRESULT SETUNDOSTREAM(int16_t flag) = 0;
  virtual void CLEARRELEASECOUNT() = 0;
  virtual uint32_t GETMEMUSAGE(int16_t exact) = 0;
  virtual uint32_t GETDISKUSAGE(int16_t exact) = 0;
  virtual void SETAVIMEDIUM(blpavi::tagAVIMEDIUM* medium) = 0;

 protected:
  ~IVIDEOEDITSTREAM() = default;
};

namespace blpavi {

// E_ABORT: a progress box was cancelled.
inline constexpr HRESULT E_CANCELLED = HRESULT(0x80000007u);

// ---- reference keeping over frame records ----
// A zeroed record from the player's allocator with a serial of its own, or null.
BLPAVI_API EDITFRAME* NewEditFrame();
BLPAVI_API bool UndoOnly(const EDITFRAME* frame);
BLPAVI_API void AddFrameReference(EDITFRAME* frame, int16_t undo);
BLPAVI_API void DropFrameReference(EDITFRAME* frame, int16_t undo);

// ---- DIBs (always packed: header, colour table, bits) ----
// Colour entries: biClrUsed, or 2^bits for 8 bits or fewer, else 0.
BLPAVI_API uint32_t DibColours(const BITMAPINFOHEADER* h);
// The header size (header and colour table) and the image size, in 64 bits; biSizeImage for a
// compressed DIB, rows padded to 4 bytes for an uncompressed one (|biHeight| rows).
BLPAVI_API int64_t DibHeaderSize(const BITMAPINFOHEADER* h);
BLPAVI_API int64_t DibImageSize(const BITMAPINFOHEADER* h);
BLPAVI_API int64_t DibImageSizeFor(const BITMAPINFOHEADER* h, int32_t bits);
BLPAVI_API void* DibBits(void* dib);
// A player-library copy of header and image; the DIB itself when no copy can be made.
BLPAVI_API void* DibCopy(void* dib);

// The 24-bit to 8-bit mapping onto a colour table: cells of 15-bit colours lead into a ring of
// the table's entries, and a 256-slot cache answers repeated colours.
class BLPAVI_API COLORMAPPER {
 public:
  COLORMAPPER() = default;
  ~COLORMAPPER() { Free(); }
  COLORMAPPER(const COLORMAPPER&) = delete;
  COLORMAPPER& operator=(const COLORMAPPER&) = delete;
  // 0, 256 out of memory, or 776 for a table of 0 or more than 256 colours.
  int16_t Build(int32_t colours, const RGBQUAD* table);
  uint8_t Lookup(const uint8_t* bgr);
  void Free();
  int32_t cacheHits = 0;  // lookups answered from the cache

 private:
  struct Entry {
    uint8_t colour[4];
    uint16_t next;
  };
  struct Cell {
    uint16_t entry;
    uint16_t first;
  };
  struct Slot {
    uint8_t colour[4];
    uint16_t index;  // index + 1, 0 empty
  };
  Entry* entries_ = nullptr;
  Cell* cells_ = nullptr;
  Slot* cache_ = nullptr;
  uint16_t count_ = 0;
};

// Brings d to the bit count of the codec's stored format t (read as uncompressed): d's own bits
// when the counts are equal, else a new huge block. A host code: 0, 256, or 776 for a compressed
// d, another size, or fewer bits in t (but 24 into 8).
BLPAVI_API int16_t ConvertForCodec(void* d, BITMAPINFOHEADER* t, void** bits, int32_t* size);
// 8 bits to 24 through d's colour table, rows of the target's size. 0, or 776 for a bad table.
BLPAVI_API int16_t Expand8To24(const BITMAPINFOHEADER* t, void* bits, const void* d);
// 24 bits onto t's colour table. 0, 256, or 776 for a table of 0 or more than 256 colours.
BLPAVI_API int16_t Map24To8(const BITMAPINFOHEADER* t, void* bits, const void* d);
// A pasted DIB brought to the stream's format at time: 0 with *out null when it already fits,
// else a new block (a complete DIB) with its header and image sizes; or a host code.
BLPAVI_API int16_t FitPastedDib(CAVISTREAM* stream, int32_t time, void* d, void** out, int16_t* headerSize,
                                int32_t* imageSize);

class FRAMECACHE;

// ---- frame codecs ----
class BLPAVI_API FRAMECODEC {
 public:
  FRAMECODEC() = default;
  virtual ~FRAMECODEC();
  FRAMECODEC(const FRAMECODEC&) = delete;
  FRAMECODEC& operator=(const FRAMECODEC&) = delete;

  virtual HRESULT STOREFRAME(void* dib, int32_t index, IWORKFILE* file, FRAMECACHE* cache, EDITFRAME* frame,
                             int16_t undo, int16_t inEdit);
  virtual HRESULT LOADFRAME(IWORKFILE* file, FRAMECACHE* cache, EDITFRAME* frame, int16_t inEdit);
  virtual FOURCC HANDLER();
  HRESULT GETFORMAT(void* buffer, int32_t* size);
  virtual int16_t ACCEPTSFORMAT(const BITMAPINFOHEADER* wanted);
  HRESULT FORMATDIFFERS(IAVIStream* stream, int32_t position);
  HRESULT MAKEDIBHEADER(void** out);
  virtual HRESULT INIT(const BITMAPINFOHEADER* source, FOURCC handler, HIC hic, int16_t bits);
  static void RELEASEFRAME(EDITFRAME* frame, IWORKFILE* file, int16_t undo);

  // The last holder destroys the codec (from the player's allocator).
  void Hold() { ++refCount; }
  void Drop();

  uint32_t refCount = 1;
  BITMAPINFOHEADER* format = nullptr;  // the stored format with its colour table
  int16_t formatSize = 0;
};

class BLPAVI_API ICMFRAMECODEC : public FRAMECODEC {
 public:
  ICMFRAMECODEC() = default;
  ~ICMFRAMECODEC() override;
  HRESULT STOREFRAME(void* dib, int32_t index, IWORKFILE* file, FRAMECACHE* cache, EDITFRAME* frame,
                     int16_t undo, int16_t inEdit) override;
  HRESULT LOADFRAME(IWORKFILE* file, FRAMECACHE* cache, EDITFRAME* frame, int16_t inEdit) override;
  FOURCC HANDLER() override;
  int16_t ACCEPTSFORMAT(const BITMAPINFOHEADER* wanted) override;
  HRESULT INIT(const BITMAPINFOHEADER* source, FOURCC handler, HIC hic, int16_t bits) override;

  HIC hic = 0;
};

// Chooses the codec for the source's format: "ZERE", then "BLS4", else uncompressed storage.
// INIT's answer (1: uncompressed and the source already has the bits), or a failure; *out is the
// codec (null on failure).
BLPAVI_API HRESULT CHOOSEFRAMECODEC(IAVIStream* source, int16_t bits, FRAMECODEC** out);

// ---- the frame cache ----
class BLPAVI_API FRAMECACHE {
 public:
  explicit FRAMECACHE(int16_t undo);
  ~FRAMECACHE();
  FRAMECACHE(const FRAMECACHE&) = delete;
  FRAMECACHE& operator=(const FRAMECACHE&) = delete;

  HRESULT SETFORMAT(const BITMAPINFOHEADER* wanted, int16_t force);
  HRESULT BEGINEDIT();
  HRESULT ENDEDIT();
  void* DECODE(EDITFRAME* target, IWORKFILE* file, FRAMECODEC* codec, EDITFRAME* keep, int16_t inEdit);
  bool OWNS(const void* dib) const { return dib && (dib == buffer1 || dib == buffer2); }
  // Whether buffer 1 (or 2) holds the image of the live record f.
  bool Holds1(const EDITFRAME* f) const { return f && f == frame1 && f->serial == serial1; }
  bool Holds2(const EDITFRAME* f) const { return f && buffer2 && f == frame2 && f->serial == serial2; }
  uint32_t GETMEMUSAGE(int16_t undo, int16_t exact);
  // Buffer 1 with room for the image bits; false when memory runs out.
  bool RoomForBits();

  void Hold() { ++refCount; }
  void Drop();

  uint32_t refCount = 1;
  uint32_t undoHolders = 0;
  uint32_t releaseCounter = 0;
  // The records whose images the buffers hold, each with its serial: a record may be freed while
  // named here, and only the pointer and the serial together name a live one.
  EDITFRAME* frame1 = nullptr;
  EDITFRAME* frame2 = nullptr;
  uint64_t serial1 = 0;
  uint64_t serial2 = 0;
  void* buffer1 = nullptr;
  void* buffer2 = nullptr;
  int32_t bufferSize = 0;
  int16_t headerSize = 0;
  int16_t nesting = 0;
};

// ---- the editable video stream ----
class BLPAVI_API EDITVIDEOSTREAM : public AUNKNOWN {
 public:
  EDITVIDEOSTREAM();
  ~EDITVIDEOSTREAM() override;
  EDITVIDEOSTREAM(const EDITVIDEOSTREAM&) = delete;
  EDITVIDEOSTREAM& operator=(const EDITVIDEOSTREAM&) = delete;

  HRESULT QUERYINTERFACE(REFIID id, void** out) override;
  uint32_t ADDREF() override;
  uint32_t RELEASE() override;
  HRESULT LOOKUP(REFIID id, void** out) override;
  // The object behind a stream of this class, or null for any other stream.
  static EDITVIDEOSTREAM* FROM(IAVIStream* stream);

  // IAVIStream
  HRESULT INFO(AVISTREAMINFO* info, LONG size);
  LONG FINDSAMPLE(LONG position, LONG flags);
  HRESULT READFORMAT(LONG position, void* format, LONG* size);
  HRESULT READ(LONG start, LONG samples, void* buffer, LONG size, LONG* bytes, LONG* samplesRead);
  // IAVIEditStream
  HRESULT CUT(LONG* start, LONG* length, IAVIStream** result);
  HRESULT COPY(LONG* start, LONG* length, IAVIStream** result);
  HRESULT PASTE(LONG* position, LONG* length, IAVIStream* source, LONG start, LONG end);
  HRESULT CLONE(IAVIStream** result);
  HRESULT SETINFO(AVISTREAMINFO* info, LONG size);
  // IGetFrame
  void* GETFRAME(LONG position);
  HRESULT SETFORMAT(BITMAPINFOHEADER* wanted, void* bits, int16_t x, int16_t y, int16_t width,
                    int16_t height);
  // IVIDEOEDITSTREAM
  HRESULT PLAYSTARTING();
  HRESULT BEGINEDIT();
  HRESULT ENDEDIT(int16_t skip);
  IWORKFILE* WORKFILE() { return workFile; }
  EDITFRAME* FRAME(int32_t index) { return index >= 0 && index < count ? frames[index] : nullptr; }
  int16_t ISUNDOSTREAM() { return undo; }
  HRESULT SETUNDOSTREAM(int16_t flag);
  void CLEARRELEASECOUNT();
  uint32_t GETMEMUSAGE(int16_t exact) { return Usage(exact, false); }
  uint32_t GETDISKUSAGE(int16_t exact) { return Usage(exact, true); }
  void SETAVIMEDIUM(tagAVIMEDIUM* m) { medium = m; }

  // The steps the operations share.
  HRESULT Create(tagAVIMEDIUM* m, IAVIStream* source, int16_t bits, int16_t copy);
  HRESULT InsertFrame(int32_t position, void* dib, IAVIStream* source, int32_t sample, bool key);
  HRESULT Recompress(int32_t index);
  void RemoveFrames(int32_t position, int32_t n);
  bool Pending(int32_t index) const;
  int32_t PendingCount() const;
  HRESULT Paste(IAVIStream* source, int32_t start, int32_t end, int32_t position, LONG* length, UINT title,
                UINT text);
  IAVIStream* Face() { return &streamFace; }

  FRAMECACHE* cache = nullptr;
  IWORKFILE* workFile = nullptr;
  tagAVIMEDIUM* medium = nullptr;
  FRAMECODEC* codec = nullptr;
  AVISTREAMINFO info{};
  int32_t editPoint = 0;
  int32_t capacity = 0;
  int32_t count = 0;
  EDITFRAME** frames = nullptr;
  int32_t keyInterval = 15;
  int16_t undo = 0;

 private:
  HRESULT ListInsert(int32_t index, EDITFRAME* frame);
  void ListRemove(int32_t index, int32_t n);
  HRESULT MakeCopy(int32_t start, int32_t length, IAVIStream** result);
  int16_t InEdit() const;
  uint32_t Usage(int16_t exact, bool disk);
  HRESULT RecompressPending(int32_t from, int32_t to, void* progress, int32_t* done, int32_t total);

  avi::ReadOnlyStreamFace<EDITVIDEOSTREAM> streamFace{this};
  struct EditFace final : IAVIEditStream {
    EDITVIDEOSTREAM* o;
    explicit EditFace(EDITVIDEOSTREAM* owner) : o(owner) {}
    HRESULT QUERYINTERFACE(REFIID id, void** out) override { return o->QUERYINTERFACE(id, out); }
    uint32_t ADDREF() override { return o->ADDREF(); }
    uint32_t RELEASE() override { return o->RELEASE(); }
    HRESULT CUT(LONG* s, LONG* l, IAVIStream** r) override { return o->CUT(s, l, r); }
    HRESULT COPY(LONG* s, LONG* l, IAVIStream** r) override { return o->COPY(s, l, r); }
    HRESULT PASTE(LONG* p, LONG* l, IAVIStream* s, LONG a, LONG e) override {
      return o->PASTE(p, l, s, a, e);
    }
    HRESULT CLONE(IAVIStream** r) override { return o->CLONE(r); }
    HRESULT SETINFO(AVISTREAMINFO* i, LONG s) override { return o->SETINFO(i, s); }
  } editFace{this};
  struct FrameFace final : IGetFrame {
    EDITVIDEOSTREAM* o;
    explicit FrameFace(EDITVIDEOSTREAM* owner) : o(owner) {}
    HRESULT QUERYINTERFACE(REFIID id, void** out) override { return o->QUERYINTERFACE(id, out); }
    uint32_t ADDREF() override { return o->ADDREF(); }
    uint32_t RELEASE() override { return o->RELEASE(); }
    void* GETFRAME(LONG p) override { return o->GETFRAME(p); }
    HRESULT BEGIN(LONG, LONG, LONG) override { return 0; }
    HRESULT END() override { return 0; }
    HRESULT SETFORMAT(BITMAPINFOHEADER* w, void* b, int16_t x, int16_t y, int16_t cx, int16_t cy) override {
      return o->SETFORMAT(w, b, x, y, cx, cy);
    }
  } frameFace{this};
  struct VideoFace final : IVIDEOEDITSTREAM {
    EDITVIDEOSTREAM* o;
    explicit VideoFace(EDITVIDEOSTREAM* owner) : o(owner) {}
    HRESULT QUERYINTERFACE(REFIID id, void** out) override { return o->QUERYINTERFACE(id, out); }
    uint32_t ADDREF() override { return o->ADDREF(); }
    uint32_t RELEASE() override { return o->RELEASE(); }
    HRESULT PLAYSTARTING() override { return o->PLAYSTARTING(); }
    HRESULT BEGINEDIT() override { return o->BEGINEDIT(); }
    HRESULT ENDEDIT(int16_t s) override { return o->ENDEDIT(s); }
    IWORKFILE* WORKFILE() override { return o->WORKFILE(); }
    EDITFRAME* FRAME(int32_t i) override { return o->FRAME(i); }
    int16_t ISUNDOSTREAM() override { return o->ISUNDOSTREAM(); }
    HRESULT SETUNDOSTREAM(int16_t f) override { return o->SETUNDOSTREAM(f); }
    void CLEARRELEASECOUNT() override { o->CLEARRELEASECOUNT(); }
    uint32_t GETMEMUSAGE(int16_t e) override { return o->GETMEMUSAGE(e); }
    uint32_t GETDISKUSAGE(int16_t e) override { return o->GETDISKUSAGE(e); }
    void SETAVIMEDIUM(tagAVIMEDIUM* m) override { o->SETAVIMEDIUM(m); }
  } videoFace{this};
};

// Makes the editable stream of a video source (bits 8 or 24; copy 1 when a file is opened): 0
// and the stream in *out; 1 (copy set) when the source is stored as it is and should be read
// directly; or a failure.
BLPAVI_API HRESULT MAKEEDITVIDEOSTREAM(tagAVIMEDIUM* medium, IAVIStream* source, int16_t bits, int16_t copy,
                                       IAVIStream** out);

}  // namespace blpavi
