// Frame codecs and the frame cache of the edit streams: choosing "ZERE", then "BLS4", else
// uncompressed storage; FRAMECODEC stores DIB bits as they are, ICMFRAMECODEC through the
// compression manager with deltas against a frame's base; FRAMECACHE decodes a frame from the
// nearest image it holds (its own, the second buffer kept during an edit, or a key frame). Also
// the reference keeping of shared frame records and their release.
#include <atomic>
#include <cstring>
#include <new>

#include "avi/editvideo.h"
#include "player/blpplay.h"

namespace blpavi {
namespace {

// Edited frames are shared, counted records whose base links form delta chains, and this code
// turns an image into such a record and back. Storing converts a DIB, has the compressing codec
// fetch the base's image through FRAMECACHE::DECODE, and writes the result to the work file.
// DECODE goes the other way: it follows the base links to an image it still holds or to a key
// frame, then calls LOADFRAME oldest first, each delta drawing over what the last one left in
// buffer 1. A codec must pass INIT before use, and a cache needs a format before it can decode.
constexpr FOURCC kDibHandler = mmioFOURCC('D', 'I', 'B', ' ');
constexpr HRESULT kOutOfMemory = E_OUTOFMEMORY;

void* Bits(void* dib, int16_t headerSize) { return static_cast<uint8_t*>(dib) + headerSize; }

// Call this just after f has become undo-only: the one reference f holds on its base now counts as
// an undo reference. If that makes the base undo-only too, the same holds for the base's own base,
// so the walk goes on; it stops at the first record that still has an ordinary holder.
void RaiseChain(EDITFRAME* f) {
  for (EDITFRAME* b = f->base; b; b = b->base) {
    ++b->undoReferences;
    ++b->data->undoReferences;
    if (!UndoOnly(b)) break;
  }
}

// The reverse of RaiseChain, for a frame about to stop being undo-only. The state must be read
// before the decrement: only a base that was undo-only had passed an undo reference further down,
// so the walk ends after the first one that was not.
void LowerChain(EDITFRAME* f) {
  for (EDITFRAME* b = f->base; b; b = b->base) {
    bool was = UndoOnly(b);
    --b->undoReferences;
    --b->data->undoReferences;
    if (!was) break;
  }
}

}  // namespace

// ---- reference keeping ----
EDITFRAME* NewEditFrame() {
  // One task makes records, but the count is kept exact whatever thread asks.
  static std::atomic<uint64_t> made{0};
  auto* f = static_cast<EDITFRAME*>(ALLOCBLOCK(sizeof(EDITFRAME), BLOCK_ZEROINIT));
  // Serials start at 1 and are not reused, whereas the address of a freed record can come back for
  // a new one.
  if (f) f->serial = made.fetch_add(1, std::memory_order_relaxed) + 1;
  return f;
}

// A record with no references is not undo-only, so a new record can take its first reference
// without touching its base.
bool UndoOnly(const EDITFRAME* f) { return f->references > 0 && f->undoReferences == f->references; }

void AddFrameReference(EDITFRAME* f, int16_t undo) {
  // This has to run before the counts change, while the frame still reads as undo-only. With 2
  // references, both undo, an ordinary one makes it 3 and 2, so its base loses an undo reference.
  if (!undo && UndoOnly(f)) LowerChain(f);
  ++f->references;
  f->undoReferences = uint16_t(f->undoReferences + undo);
  // Data can be shared by several records, so its count is the sum of the references of those
  // records and moves in step with them.
  ++f->data->references;
  f->data->undoReferences = uint16_t(f->data->undoReferences + undo);
}

void DropFrameReference(EDITFRAME* f, int16_t undo) {
  --f->data->references;
  f->data->undoReferences = uint16_t(f->data->undoReferences - undo);
  --f->references;
  f->undoReferences = uint16_t(f->undoReferences - undo);
  // Dropping the last ordinary reference may leave only undo ones: counts of 2 and 1 become 1 and
  // 1, and the base chain is raised. At 0 references nothing is raised, and RELEASEFRAME passes
  // the drop on to the base itself.
  if (!undo && UndoOnly(f)) RaiseChain(f);
}

// Gives up one reference, and goes down to the base only when the record itself dies, since a
// living record still needs its base for decoding. The caller's undo flag must match how the
// reference was added, or the undo counts drift.
void FRAMECODEC::RELEASEFRAME(EDITFRAME* f, IWORKFILE* file, int16_t undo) {
  while (f) {
    DropFrameReference(f, undo);
    if (f->references > 0) return;
    if (f->data->references == 0) {
      // The data is handed to the work file with a count of 1, not 0.
      f->data->references = 1;
      file->FREEFRAME(f->data, 0);
    }
    // The link is read before the block holding it is freed.
    EDITFRAME* base = f->base;
    FREEBLOCK(f);
    f = base;
  }
}

// ---- FRAMECODEC: uncompressed storage ----
FRAMECODEC::~FRAMECODEC() { FREEBLOCK(format); }

void FRAMECODEC::Drop() {
  if (--refCount > 0) return;
  // Codecs are built by placement new in an ALLOCBLOCK block, so destroying the object and freeing
  // its memory are two separate steps.
  this->~FRAMECODEC();
  FREEBLOCK(this);
}

// Builds the uncompressed storage format at the wanted depth, which need not be the source's. It
// answers 1 when the depths agree, 0 when frames will need converting, and a negative code on
// failure, which leaves the earlier format in place. The source header must have at least 40
// bytes.
HRESULT FRAMECODEC::INIT(const BITMAPINFOHEADER* source, FOURCC, HIC, int16_t bits) {
  const int32_t colours = bits <= 8 ? 1 << bits : 0;
  // At 8 bits this is 40 + 4 * 256 = 1064 bytes; above 8 bits there is no table and the header
  // alone is 40.
  const int32_t size = 40 + 4 * colours;
  auto* f = static_cast<BITMAPINFOHEADER*>(ALLOCBLOCK(DWORD(size), BLOCK_ZEROINIT));
  if (!f) return kOutOfMemory;
  std::memcpy(f, source, 40);
  f->biSize = 40;
  f->biCompression = BI_RGB;
  f->biBitCount = WORD(bits);
  // Stored frames are bottom-up whatever the source's row order.
  if (f->biHeight == INT32_MIN) {
    FREEBLOCK(f);
    return AVIERR_BADFORMAT;
  }
  if (f->biHeight < 0) f->biHeight = -f->biHeight;
  if (colours) {
    // The table below always has 2^bits entries; a count other than that (0 means all) would
    // describe a different table.
    if (f->biClrUsed != 0) f->biClrUsed = f->biClrImportant = DWORD(colours);
    auto* table = reinterpret_cast<RGBQUAD*>(reinterpret_cast<uint8_t*>(f) + 40);
    for (int32_t i = 0; i < colours; ++i) {
      // An even grey ramp from 0 to 255: at 4 bits, entry 5 is 5 * 255 / 15 = 85.
      BYTE v = BYTE(i * 255 / (colours - 1));
      table[i] = RGBQUAD{v, v, v, 0};
    }
  } else {
    f->biClrUsed = f->biClrImportant = 0;
  }
  f->biSizeImage = DWORD(DibImageSize(f));
  FREEBLOCK(format);
  format = f;
  formatSize = int16_t(size);
  return source->biBitCount == bits ? 1 : 0;
}

FOURCC FRAMECODEC::HANDLER() { return kDibHandler; }

// A null buffer only asks for the size. When the buffer is too small, *size is left as the caller
// set it.
HRESULT FRAMECODEC::GETFORMAT(void* buffer, int32_t* size) {
  if (buffer) {
    if (*size < formatSize) return AVIERR_BUFFERTOOSMALL;
    std::memcpy(buffer, format, size_t(formatSize));
  }
  *size = formatSize;
  return 0;
}

// The stored height is positive, so a top-down request such as -240 against 240 is refused.
int16_t FRAMECODEC::ACCEPTSFORMAT(const BITMAPINFOHEADER* w) {
  return w->biWidth == format->biWidth && w->biHeight == format->biHeight &&
         w->biBitCount == format->biBitCount && w->biCompression == BI_RGB;
}

// Answers 0 for a match, 1 for a difference and a negative code for a failed read, so callers must
// test for errors before treating the result as a yes or no. Paste copies by reference only on 0.
HRESULT FRAMECODEC::FORMATDIFFERS(IAVIStream* stream, int32_t position) {
  LONG size = 0;
  HRESULT h = AVIStreamReadFormat(stream, position, nullptr, &size);
  if (h != AVIERR_OK) return h;
  if (size < 40) return 1;
  void* block = ALLOCBLOCK(DWORD(size), BLOCK_ZEROINIT);
  if (!block) return kOutOfMemory;
  h = AVIStreamReadFormat(stream, position, block, &size);
  if (h != AVIERR_OK) {
    FREEBLOCK(block);
    return h;
  }
  auto* f = static_cast<BITMAPINFOHEADER*>(block);
  HRESULT differs = f->biWidth != format->biWidth || f->biHeight != format->biHeight ||
                    f->biBitCount != format->biBitCount || f->biCompression != format->biCompression;
  FREEBLOCK(block);
  return differs;
}

// Makes the header for a decompressed image in a new block that passes to the caller. Depths with
// more than 256 colours get no table; if the stored format is too short to hold one, the entries
// stay zero.
HRESULT FRAMECODEC::MAKEDIBHEADER(void** out) {
  const int64_t colours = DibColours(format) <= 256 ? DibColours(format) : 0;
  const int64_t size = 40 + 4 * colours;
  auto* h = static_cast<BITMAPINFOHEADER*>(ALLOCHUGE(DWORD(size), BLOCK_ZEROINIT));
  if (!h) return kOutOfMemory;
  std::memcpy(h, format, 40);
  h->biSize = 40;
  h->biCompression = BI_RGB;
  h->biSizeImage = DWORD(DibImageSizeFor(h, h->biBitCount));
  // Every entry of the stored table is copied (biClrUsed 0 means all of them).
  if (colours && formatSize >= 40 + 4 * colours)
    std::memcpy(reinterpret_cast<uint8_t*>(h) + 40, reinterpret_cast<uint8_t*>(format) + format->biSize,
                size_t(4 * colours));
  *out = h;
  return 0;
}

HRESULT FRAMECODEC::STOREFRAME(void* dib, int32_t, IWORKFILE* file, FRAMECACHE*, EDITFRAME* frame,
                               int16_t undo, int16_t) {
  // An uncompressed image stands alone, so the frame's reference on its base is given back.
  if (frame->base) {
    RELEASEFRAME(frame->base, file, undo);
    frame->base = nullptr;
  }
  void* bits = nullptr;
  int32_t size = 0;
  if (int16_t code = ConvertForCodec(dib, format, &bits, &size)) return HOSTERRMAP(code);
  // The length goes into the record first, because WRITEFRAME is given no separate size.
  frame->data->length = size;
  HRESULT h = file->WRITEFRAME(bits, frame->data);
  // ConvertForCodec may answer the DIB's own bits when nothing needs converting; only a separate
  // block is freed here.
  if (bits != DibBits(dib)) FREEBLOCK(bits);
  return h;
}

HRESULT FRAMECODEC::LOADFRAME(IWORKFILE* file, FRAMECACHE* cache, EDITFRAME* frame, int16_t) {
  if (!cache->RoomForBits()) return AVIERR_MEMORY;
  auto* h = static_cast<BITMAPINFOHEADER*>(cache->buffer1);
  h->biSizeImage = DWORD(DibImageSize(h));
  // Keeps the read inside buffer 1: with a 40-byte header and a buffer of 230440 bytes, a frame
  // may have at most 230400.
  if (frame->data->length > int64_t(cache->bufferSize) - cache->headerSize) return AVIERR_FILEREAD;
  return file->READFRAMEIMAGE(Bits(cache->buffer1, cache->headerSize), frame->data);
}

// ---- ICMFRAMECODEC: through an installed compressor ----
ICMFRAMECODEC::~ICMFRAMECODEC() {
  if (hic) ICClose(hic);
  hic = 0;
}

HRESULT ICMFRAMECODEC::INIT(const BITMAPINFOHEADER* source, FOURCC handler, HIC h, int16_t bits) {
  // The handle is taken over before anything can fail, so the destructor closes it on each error
  // path.
  hic = h;
  HRESULT r = FRAMECODEC::INIT(source, handler, h, bits);
  if (r < 0) return r;
  // The plain format just built serves as the compressor's input description, so it must stay
  // alive until the compressor has filled in its own format, which then replaces it.
  const LPARAM input = reinterpret_cast<LPARAM>(format);
  if (ICSendMessage(hic, ICM_COMPRESS_QUERY, input, 0) != ICERR_OK) return AVIERR_COMPRESSOR;
  LRESULT size = ICSendMessage(hic, ICM_COMPRESS_GET_FORMAT, input, 0);
  // The size is kept in 16 bits, hence the upper limit.
  if (size <= 0 || size > 0x7FFF) return AVIERR_COMPRESSOR;
  void* block = ALLOCBLOCK(DWORD(size), BLOCK_ZEROINIT);
  if (!block) return AVIERR_MEMORY;
  if (ICSendMessage(hic, ICM_COMPRESS_GET_FORMAT, input, reinterpret_cast<LPARAM>(block)) != ICERR_OK) {
    FREEBLOCK(block);
    return AVIERR_COMPRESSOR;
  }
  FREEBLOCK(format);
  format = static_cast<BITMAPINFOHEADER*>(block);
  formatSize = int16_t(size);
  if (ICSendMessage(hic, ICM_DECOMPRESS_QUERY, reinterpret_cast<LPARAM>(format), 0) != ICERR_OK)
    return AVIERR_COMPRESSOR;
  return 0;
}

FOURCC ICMFRAMECODEC::HANDLER() { return format->biCompression; }

// Both directions must work: compressing the given layout into the stored format, and
// decompressing the stored format back into that layout.
int16_t ICMFRAMECODEC::ACCEPTSFORMAT(const BITMAPINFOHEADER* w) {
  const LPARAM wanted = reinterpret_cast<LPARAM>(w);
  const LPARAM stored = reinterpret_cast<LPARAM>(format);
  return hic && ICSendMessage(hic, ICM_COMPRESS_QUERY, wanted, stored) == ICERR_OK &&
         ICSendMessage(hic, ICM_DECOMPRESS_QUERY, stored, wanted) == ICERR_OK;
}

// Without a base the frame becomes a key frame; with one it is compressed as a delta against the
// base's decoded image. The compressor may still answer with a key frame, and then the base is let
// go.
HRESULT ICMFRAMECODEC::STOREFRAME(void* dib, int32_t index, IWORKFILE* file, FRAMECACHE* cache,
                                  EDITFRAME* frame, int16_t undo, int16_t inEdit) {
  void* copy = nullptr;
  void* previous = nullptr;
  if (frame->base) {
    // Decoding the base reuses the cache's buffers: a DIB that lives there is copied first.
    if (cache->OWNS(dib)) {
      copy = DibCopy(dib);
      // Getting the same pointer back means that no copy was made.
      if (copy == dib) return kOutOfMemory;
      dib = copy;
    }
    previous = cache->DECODE(frame->base, file, this, nullptr, inEdit);
    if (!previous) {
      FREEBLOCK(copy);
      return kOutOfMemory;
    }
  }
  // The input header: the stored format read as uncompressed, with its colour table.
  uint8_t inputBytes[40 + 4 * 256] = {};
  const size_t headerBytes = size_t(formatSize) < sizeof inputBytes ? size_t(formatSize) : sizeof inputBytes;
  std::memcpy(inputBytes, format, headerBytes);
  auto* input = reinterpret_cast<BITMAPINFOHEADER*>(inputBytes);
  input->biCompression = BI_RGB;
  if (input->biSize > 40) input->biSize = 40;
  const DWORD compression = format->biCompression;
  // The stored format poses as uncompressed during the conversion and gets its real code back
  // before the result is even tested, since HANDLER and the compressor read it.
  format->biCompression = BI_RGB;
  void* bits = nullptr;
  int32_t size = 0;
  int16_t code = ConvertForCodec(dib, format, &bits, &size);
  format->biCompression = compression;
  if (code) {
    FREEBLOCK(copy);
    return HOSTERRMAP(code);
  }
  input->biSizeImage = DWORD(size);
  auto done = [&](HRESULT h) {
    // The comparison needs dib, which may be the copy, so the copy is freed last. Bits lying
    // inside it go with it.
    if (bits != DibBits(dib)) FREEBLOCK(bits);
    FREEBLOCK(copy);
    return h;
  };
  LRESULT most = ICSendMessage(hic, ICM_COMPRESS_GET_SIZE, reinterpret_cast<LPARAM>(input),
                               reinterpret_cast<LPARAM>(format));
  if (most <= 0 || most > 0x7FFFFFFF) return done(AVIERR_COMPRESSOR);
  // The field is first the room available and, after ICCompress, the bytes really produced, which
  // become the frame's length below.
  format->biSizeImage = DWORD(most);
  void* buffer = nullptr;
  if (HRESULT h = file->COMPRESSBUFFER(int32_t(most), inEdit, &buffer); h != AVIERR_OK) return done(h);
  DWORD flags = 0, ckid = 0;
  auto* previousHeader = static_cast<BITMAPINFOHEADER*>(previous);
  DWORD answer =
      ICCompress(hic, previous ? 0 : ICCOMPRESS_KEYFRAME, format, buffer, input, bits, &ckid, &flags, index,
                 0, 10000, previousHeader, previous ? Bits(previous, cache->headerSize) : nullptr);
  if (answer != ICERR_OK || format->biSizeImage > DWORD(most)) {
    file->COMPRESSBUFFERDONE(buffer, inEdit);
    return done(AVIERR_COMPRESSOR);
  }
  // Dropping the base keeps the rule LOADFRAME depends on: a frame with a base is a delta, one
  // without is a key frame.
  if ((flags & AVIIF_KEYFRAME) && frame->base) {
    RELEASEFRAME(frame->base, file, undo);
    frame->base = nullptr;
  }
  frame->data->length = int32_t(format->biSizeImage);
  HRESULT h = file->WRITEFRAME(buffer, frame->data);
  file->COMPRESSBUFFERDONE(buffer, inEdit);
  return done(h);
}

HRESULT ICMFRAMECODEC::LOADFRAME(IWORKFILE* file, FRAMECACHE* cache, EDITFRAME* frame, int16_t inEdit) {
  const int32_t length = frame->data->length;
  // An empty frame repeats its base, whose image DECODE has already left in buffer 1, so there is
  // nothing to draw.
  if (length == 0) return 0;
  void* buffer = nullptr;
  if (HRESULT h = file->COMPRESSBUFFER(length, inEdit, &buffer); h != AVIERR_OK) return h;
  HRESULT h = file->READFRAMEIMAGE(buffer, frame->data);
  if (h == AVIERR_OK) {
    DWORD flags = frame->base ? ICDECOMPRESS_NOTKEYFRAME : 0;
    if (!cache->RoomForBits()) {
      h = AVIERR_MEMORY;
    } else {
      // The compressor reads this frame's length, not the size the last compression left here.
      format->biSizeImage = DWORD(length);
      auto* out = static_cast<BITMAPINFOHEADER*>(cache->buffer1);
      if (ICDecompress(hic, flags, format, buffer, out, Bits(cache->buffer1, cache->headerSize)) != ICERR_OK)
        h = AVIERR_COMPRESSOR;
    }
  }
  file->COMPRESSBUFFERDONE(buffer, inEdit);
  return h;
}

// ---- choosing the codec ----
HRESULT CHOOSEFRAMECODEC(IAVIStream* source, int16_t bits, FRAMECODEC** out) {
  *out = nullptr;
  AVISTREAMINFO info;
  LONG position = source->INFO(&info, sizeof info) == AVIERR_OK ? LONG(info.dwStart) : 0;
  LONG size = 0;
  HRESULT h = AVIStreamReadFormat(source, position, nullptr, &size);
  if (h != AVIERR_OK) return h;
  if (size < 40 || size > 0x7FFF) return AVIERR_BADFORMAT;
  void* block = ALLOCBLOCK(DWORD(size), BLOCK_ZEROINIT);
  if (!block) return kOutOfMemory;
  if ((h = AVIStreamReadFormat(source, position, block, &size)) != AVIERR_OK) {
    FREEBLOCK(block);
    return h;
  }
  auto* format = static_cast<BITMAPINFOHEADER*>(block);
  // Bounding both sides to 32767 also limits the later image size sums; a negative height means
  // top-down rows.
  if (format->biWidth <= 0 || format->biHeight == 0 || format->biWidth > 32767 || format->biHeight > 32767 ||
      format->biHeight < -32767) {
    FREEBLOCK(block);
    return AVIERR_BADFORMAT;
  }
  FRAMECODEC* codec = nullptr;
  HIC hic = 0;
  FOURCC handler = 0;
  for (FOURCC code : {mmioFOURCC('Z', 'E', 'R', 'E'), mmioFOURCC('B', 'L', 'S', '4')}) {
    hic = ICOpen(ICTYPE_VIDEO, code, ICMODE_FASTDECOMPRESS);
    if (hic) {
      handler = code;
      break;
    }
  }
  if (hic) {
    void* memory = ALLOCBLOCK(sizeof(ICMFRAMECODEC), BLOCK_ZEROINIT);
    if (!memory) {
      // No codec owns the handle yet, so it is closed by hand here; after INIT that is the codec's
      // task.
      ICClose(hic);
      FREEBLOCK(block);
      return kOutOfMemory;
    }
    codec = new (memory) ICMFRAMECODEC;
  } else {
    void* memory = ALLOCBLOCK(sizeof(FRAMECODEC), BLOCK_ZEROINIT);
    if (!memory) {
      FREEBLOCK(block);
      return kOutOfMemory;
    }
    codec = new (memory) FRAMECODEC;
  }
  h = codec->INIT(format, handler, hic, bits);
  FREEBLOCK(block);
  if (h < 0) {
    codec->Drop();
    return h;
  }
  *out = codec;
  return h;
}

// ---- the frame cache ----
FRAMECACHE::FRAMECACHE(int16_t undo) : undoHolders(undo ? 1 : 0) {}

FRAMECACHE::~FRAMECACHE() {
  FREEBLOCK(buffer1);
  FREEBLOCK(buffer2);
}

void FRAMECACHE::Drop() {
  if (--refCount > 0) return;
  this->~FRAMECACHE();
  FREEBLOCK(this);
}

// A cache may hold just a header until the first decode needs pixels. Equal bufferSize and
// headerSize mean that state, and the forced SETFORMAT then adds the image space.
bool FRAMECACHE::RoomForBits() {
  if (!buffer1) return false;
  if (bufferSize > headerSize) return true;
  return SETFORMAT(static_cast<BITMAPINFOHEADER*>(buffer1), 1) == 0 && bufferSize > headerSize;
}

// Sets the image layout, allocating pixel space only when forced or when there already was some.
// Held images survive only if neither the size nor a header byte changes.
HRESULT FRAMECACHE::SETFORMAT(const BITMAPINFOHEADER* wanted, int16_t force) {
  const int64_t header = DibHeaderSize(wanted);
  const int64_t image = DibImageSizeFor(wanted, wanted->biBitCount);
  // The wanted header may live in one of the buffers: it is copied out before they move.
  uint8_t wantedBytes[4096];
  if (header < 40 || header > int64_t(sizeof wantedBytes)) return AVIERR_BADFORMAT;
  if (header + image > 0x7FFFFFFF) return kOutOfMemory;
  const int64_t total = (force || bufferSize > headerSize) ? header + image : header;
  const size_t wantedSize = size_t(header);
  std::memcpy(wantedBytes, wanted, wantedSize);
  // Buffer 2, when present, always has the size buffer 1 had.
  const int64_t before = bufferSize;
  if (total != bufferSize) {
    void* moved = REALLOCHUGE(buffer1, DWORD(total), 0);
    if (!moved) return kOutOfMemory;
    buffer1 = moved;
    frame1 = nullptr;
  }
  if (nesting > 0 && (!buffer2 || before != total)) {
    // Buffer 2 is optional. It is first asked for at three times the size where that fits 31 bits,
    // then cut back, so it is kept only if the larger request succeeds. At 800000000 bytes three
    // times would not fit, and the plain size is asked for. On failure decoding goes on with
    // buffer 1 alone.
    void* second = REALLOCHUGE(buffer2, DWORD(3 * total <= 0x7FFFFFFF ? 3 * total : total), 0);
    if (second) {
      buffer2 = second;
      second = REALLOCHUGE(buffer2, DWORD(total), 0);
    }
    if (second) {
      buffer2 = second;
      std::memcpy(buffer2, buffer1, size_t(headerSize < total ? headerSize : total));
    } else {
      FREEBLOCK(buffer2);
      buffer2 = nullptr;
    }
    frame2 = nullptr;
  }
  bufferSize = int32_t(total);
  if (header == headerSize && std::memcmp(buffer1, wantedBytes, wantedSize) == 0) return 0;
  headerSize = int16_t(header);
  std::memcpy(buffer1, wantedBytes, wantedSize);
  if (buffer2) std::memcpy(buffer2, wantedBytes, wantedSize);
  frame1 = frame2 = nullptr;
  return 0;
}

HRESULT FRAMECACHE::BEGINEDIT() {
  // Raised first, because SETFORMAT makes buffer 2 only while an edit is open; a failure takes it
  // back.
  ++nesting;
  HRESULT h = SETFORMAT(static_cast<BITMAPINFOHEADER*>(buffer1), 0);
  if (h < 0) --nesting;
  return h;
}

HRESULT FRAMECACHE::ENDEDIT() {
  if (nesting == 0) return 0;
  if (--nesting == 0) {
    FREEBLOCK(buffer2);
    buffer2 = nullptr;
    frame2 = nullptr;
  }
  return 0;
}

// Answers the image of target, or null. With no keep frame the result is a cache buffer, valid
// until the cache decodes again. With one, the result may be a block of its own, which the caller
// must free when OWNS says no, as Recompress does.
void* FRAMECACHE::DECODE(EDITFRAME* target, IWORKFILE* file, FRAMECODEC* codec, EDITFRAME* keep,
                         int16_t inEdit) {
  if (!RoomForBits()) return nullptr;
  if (Holds1(target)) return buffer1;
  if (Holds2(target)) return buffer2;
  // Decoding draws into buffer 1, so its present image is moved to buffer 2 and the older one is
  // given up or reused.
  if (frame1 && buffer2) {
    std::swap(buffer1, buffer2);
    std::swap(frame1, frame2);
    std::swap(serial1, serial2);
  }
  // The frames to decode before the target, newest first, in a small list that grows.
  EDITFRAME* local[32];
  EDITFRAME** chain = local;
  int32_t room = 32, n = 0;
  bool ok = true;
  // Collects what must be drawn first. For D on C on B on key frame A with nothing held, the list
  // is C, B, A; with B in a buffer it is just C.
  for (EDITFRAME* b = target->base; b; b = b->base) {
    if (Holds1(b)) break;
    if (Holds2(b)) {
      // The image is copied, not swapped, so buffer 2 still holds it after the deltas have
      // overdrawn buffer 1.
      std::memcpy(buffer1, buffer2, size_t(bufferSize));
      frame1 = frame2;
      serial1 = serial2;
      break;
    }
    // Empty frames change no pixels and are skipped, except keep, which must pass through decode
    // to have its image copied.
    if (b->data->length == 0 && b != keep) continue;
    if (n == room) {
      // A source's delta run may be long: the list is a huge block.
      if (int64_t(room) * 2 * int64_t(sizeof(EDITFRAME*)) > 0x7FFFFFFF) {
        ok = false;
        break;
      }
      auto* grown = static_cast<EDITFRAME**>(ALLOCHUGE(DWORD(sizeof(EDITFRAME*) * size_t(room) * 2), 0));
      if (!grown) {
        ok = false;
        break;
      }
      std::memcpy(grown, chain, sizeof(EDITFRAME*) * size_t(n));
      if (chain != local) FREEBLOCK(chain);
      chain = grown;
      room *= 2;
    }
    chain[n++] = b;
  }
  void* kept = nullptr;
  auto decode = [&](EDITFRAME* f) {
    if (codec->LOADFRAME(file, this, f, inEdit) != AVIERR_OK) return false;
    if (kept) return true;  // buffer 1's frame stays the hint, whose image the keep copy holds
    frame1 = f;
    serial1 = f->serial;
    // If this copy fails, kept stays null and the target is simply decoded in place.
    if (f == keep) kept = DUPBLOCK(buffer1, DWORD(bufferSize), 0);
    return true;
  };
  for (int32_t i = n - 1; ok && i >= 0; --i) ok = decode(chain[i]);
  if (ok) ok = decode(target);
  if (chain != local) FREEBLOCK(chain);
  if (!ok) {
    // A failed load may have left a half-drawn image, so buffer 1 no longer counts as holding a
    // frame.
    frame1 = nullptr;
    FREEBLOCK(kept);
    return nullptr;
  }
  if (!kept) return buffer1;
  // Buffer 1 keeps the hint's image; the target's image goes to the caller.
  void* answer = buffer1;
  buffer1 = kept;
  frame1 = keep;
  serial1 = keep->serial;
  return answer;
}

// In exact mode the holders call in turn after a clear, and only the last gets the whole size:
// with three, the answers are 0, 0 and the total. Otherwise it is split evenly among ordinary
// holders, and undo holders are charged only when there are no others.
uint32_t FRAMECACHE::GETMEMUSAGE(int16_t undo, int16_t exact) {
  uint64_t a = (buffer1 ? uint64_t(bufferSize) : 0) + (buffer2 ? uint64_t(bufferSize) : 0);
  if (exact) {
    ++releaseCounter;
    return releaseCounter >= refCount ? uint32_t(a) : 0;
  }
  if (undo) {
    if (undoHolders == 0 || undoHolders < refCount) return 0;
    // Adding half the divisor rounds to nearest: 101 bytes over 3 holders gives (101 + 1) / 3 =
    // 34.
    return uint32_t((a + undoHolders / 2) / undoHolders);
  }
  uint32_t holders = refCount > undoHolders ? refCount - undoHolders : 0;
  return holders ? uint32_t((a + holders / 2) / holders) : 0;
}

}  // namespace blpavi
