// EDITVIDEOSTREAM, the video track of an editable medium as a list of shared frame records:
// creation from a source stream, the frame list, inserting frames (from a DIB, by reference to a
// source sample or another stream of the task, or empty), the reading operations, cut, copy,
// clone, the interface lookup and destruction. Pasting, deferred recompression, the edit
// brackets and the usage counts are in editvideoedit.cpp.
#include "avi/editvideo.h"
#include "blockobject.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "plugin_private.h"

namespace blpavi {
namespace {
// Keeps a video track as an array of pointers to reference-counted frame records, so cutting,
// copying and cloning move pointers and leave the compressed data where it is. A position minus
// info.dwStart is an index into that array; count is the array's length, info.dwLength the length
// told to callers, and reads stop at the smaller of the two. An edit can part a frame from the one
// it was compressed against: Pending detects this by comparison, and READ recompresses such a
// frame first. Create or MakeCopy must have set the work file, cache and codec before frames are
// inserted or read.
constexpr int32_t kMostFrames = 1 << 24;
}  // namespace

EDITVIDEOSTREAM::EDITVIDEOSTREAM() : AUNKNOWN(nullptr) {}

// Releasing a frame needs the work file, so the frames go before it. Each member is tested because
// a Create that failed midway leaves the later ones null.
EDITVIDEOSTREAM::~EDITVIDEOSTREAM() {
  if (workFile) RemoveFrames(LONG(info.dwStart), count);
  if (cache) {
    // The undo count is lowered before Drop, after which this stream no longer holds the cache.
    if (undo && cache->undoHolders) --cache->undoHolders;
    cache->Drop();
  }
  if (workFile) workFile->RELEASE();
  if (codec) codec->Drop();
  FREEBLOCK(frames);
}

HRESULT EDITVIDEOSTREAM::QUERYINTERFACE(REFIID id, void** out) { return QueryBlockObject(this, id, out); }

uint32_t EDITVIDEOSTREAM::ADDREF() { return ++refCount; }

uint32_t EDITVIDEOSTREAM::RELEASE() { return blpavi::ReleaseBlockObject(this); }

HRESULT EDITVIDEOSTREAM::LOOKUP(REFIID id, void** out) {
  if (IsEqualIID(id, IID_IAVIStream))
    *out = &streamFace;
  else if (IsEqualIID(id, IID_IAVIEditStream))
    *out = &editFace;
  else if (IsEqualIID(id, IID_IGetFrame))
    *out = &frameFace;
  else if (IsEqualIID(id, IID_IVIDEOEDITSTREAM))
    *out = &videoFace;
  else {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // The faces are members of one object and share its reference count, so a reference taken
  // through one may be released through another.
  ADDREF();
  return 0;
}

// The reference gained by the lookup is given back at once: the pointer returned is borrowed and
// lasts only as long as the caller keeps its own reference to the stream.
EDITVIDEOSTREAM* EDITVIDEOSTREAM::FROM(IAVIStream* stream) {
  void* face = nullptr;
  if (!stream || stream->QUERYINTERFACE(IID_IVIDEOEDITSTREAM, &face) != 0 || !face) return nullptr;
  EDITVIDEOSTREAM* object = static_cast<VideoFace*>(static_cast<IVIDEOEDITSTREAM*>(face))->o;
  object->RELEASE();
  return object;
}

// Tells the codec and the cache whether an edit of the medium is open; a stream without a medium
// counts as outside an edit.
int16_t EDITVIDEOSTREAM::InEdit() const { return medium && (medium->state & STATE_EDITING) ? 1 : 0; }

// ---- the frame list ----
HRESULT EDITVIDEOSTREAM::ListInsert(int32_t index, EDITFRAME* frame) {
  if (index < 0 || index > count) return AVIERR_INTERNAL;
  // 2^24 frames (a week at 25 a second): a bound the list keeps whatever the rates ask for.
  if (count >= kMostFrames) return AVIERR_INTERNAL;
  if (count == capacity) {
    // The list grows by half again, so that pasting n frames one by one moves O(n) entries.
    int64_t wanted = std::min<int64_t>(int64_t(count) + count / 2 + 10, kMostFrames);
    if (wanted * int64_t(sizeof(EDITFRAME*)) > 0x7FFFFFFF) return AVIERR_INTERNAL;
    void* grown = REALLOCHUGE(frames, DWORD(wanted * int64_t(sizeof(EDITFRAME*))), BLOCK_ZEROINIT);
    if (!grown) return AVIERR_INTERNAL;
    frames = static_cast<EDITFRAME**>(grown);
    // Starting from an empty list the capacity goes 10, 25, 47: at 25 entries, 25 + 12 + 10.
    capacity = int32_t(wanted);
  }
  std::memmove(&frames[index + 1], &frames[index], sizeof(EDITFRAME*) * size_t(count - index));
  frames[index] = frame;
  ++count;
  return 0;
}

// Moves pointers only and releases nothing; RemoveFrames must have released the entries before
// they are overwritten here. A count reaching past the end is clipped.
void EDITVIDEOSTREAM::ListRemove(int32_t index, int32_t n) {
  if (index < 0 || index >= count || n <= 0) return;
  if (n > count - index) n = count - index;
  std::memmove(&frames[index], &frames[index + n], sizeof(EDITFRAME*) * size_t(count - index - n));
  count -= n;
  std::memset(&frames[count], 0, sizeof(EDITFRAME*) * size_t(n));
  // Shrunk only below half full, so that inserts and removes in turn do not copy the list each time.
  if (capacity - count >= 20 && count <= capacity / 2) {
    // With a capacity of 100 and 40 entries left, the new capacity is 40 + 20 + 10 = 70. If the
    // smaller block is refused, the list goes on with the old block and capacity.
    int32_t wanted = count + count / 2 + 10;
    void* shrunk = REALLOCHUGE(frames, DWORD(sizeof(EDITFRAME*) * size_t(wanted)), 0);
    if (shrunk) {
      frames = static_cast<EDITFRAME**>(shrunk);
      capacity = wanted;
    }
  }
}

// Takes a stream position, not an index. A position outside the list removes nothing, while a
// count running past the end is clipped. info.dwLength stays as it is, so CUT lowers it
// separately.
void EDITVIDEOSTREAM::RemoveFrames(int32_t position, int32_t n) {
  int32_t index = position - int32_t(info.dwStart);
  if (index < 0 || index >= count || n <= 0) return;
  if (n > count - index) n = count - index;
  // Exactly the entries removed are released, each once.
  for (int32_t i = 0; i < n; ++i) FRAMECODEC::RELEASEFRAME(frames[index + i], workFile, undo);
  ListRemove(index, n);
}

// A frame is pending when it has a base but the entry before it does not carry the base's data.
// With A, B on A and C on B, cutting B leaves C after A, so C becomes pending. Comparing data
// rather than records lets another record with the same data serve as the base. A key frame has no
// base and is not pending.
bool EDITVIDEOSTREAM::Pending(int32_t i) const {
  if (i < 0 || i >= count) return false;
  const EDITFRAME* f = frames[i];
  return f->base && (i == 0 || frames[i - 1]->data != f->base->data);
}

int32_t EDITVIDEOSTREAM::PendingCount() const {
  int32_t n = 0;
  for (int32_t i = 0; i < count; ++i) n += Pending(i) ? 1 : 0;
  return n;
}

// ---- inserting a frame ----
HRESULT EDITVIDEOSTREAM::InsertFrame(int32_t p, void* dib, IAVIStream* source, int32_t sp, bool key) {
  const int32_t index = p - int32_t(info.dwStart);
  if (index < 0 || index > count) return AVIERR_INTERNAL;
  auto* f = NewEditFrame();
  auto* data = static_cast<COMPRESSFRAME*>(ALLOCBLOCK(sizeof(COMPRESSFRAME), BLOCK_ZEROINIT));
  if (!f || !data) {
    FREEBLOCK(f);
    FREEBLOCK(data);
    return E_OUTOFMEMORY;
  }
  f->data = data;
  f->references = data->references = 1;
  f->undoReferences = data->undoReferences = uint16_t(undo);
  // Frees the bare blocks, which is right only while the frame holds no source or base. Once
  // either may be held, RELEASEFRAME must undo the insertion instead.
  auto discard = [&]() {
    FREEBLOCK(f->data);
    FREEBLOCK(f);
  };
  // The reference taken here keeps the base alive after it has left the list, which Pending relies
  // on when it reads the base's data.
  auto takeBase = [&]() {
    if (count == 0) return;
    EDITFRAME* b = index - 1 < count ? frames[index - 1] : frames[count - 1];
    AddFrameReference(b, UndoOnly(f) ? 1 : 0);
    f->base = b;
  };
  if (source) {
    HRESULT h = codec->FORMATDIFFERS(source, sp);
    if (h != 0) {
      discard();
      return h < 0 ? h : AVIERR_UNSUPPORTED;
    }
    IVIDEOEDITSTREAM* other = nullptr;
    if (source->QUERYINTERFACE(IID_IVIDEOEDITSTREAM, reinterpret_cast<void**>(&other)) == 0 && other) {
      AVISTREAMINFO theirs;
      EDITFRAME* shared = nullptr;
      // FRAME takes an index, so the source's own start is subtracted: position 105 in a stream
      // starting at 100 is index 5. An equal work file shows that the frame's data can be read
      // from here too.
      if (other->WORKFILE() == workFile && source->INFO(&theirs, sizeof theirs) == 0)
        shared = other->FRAME(sp - LONG(theirs.dwStart));
      other->RELEASE();
      if (shared) {
        // Frames move between the streams of one task without recompression.
        discard();
        // The list needs a reference of its own besides the source's. The shared frame brings its
        // own base, whatever key says, and is pending if that base does not precede it here.
        AddFrameReference(shared, undo);
        f = shared;
        if (HRESULT r = ListInsert(index, f); r != 0) {
          FRAMECODEC::RELEASEFRAME(f, workFile, undo);
          return r;
        }
        return 0;
      }
    }
    source->ADDREF();
    data->source = source;
    data->position = sp;
    // A search backwards that stops at sp itself means a sample is stored there, and a read
    // without a buffer then gives its size. Otherwise length stays 0, which FINDSAMPLE treats as
    // an empty frame.
    if (AVIStreamFindSample(source, sp, FIND_PREV | FIND_ANY) == sp) {
      LONG bytes = 0;
      if (AVIStreamRead(source, sp, 1, nullptr, 0, &bytes, nullptr) == AVIERR_OK && bytes > 0)
        data->length = bytes;
    }
    if (!key && index > 0) takeBase();
  } else if (dib) {
    // With a key interval of 15, indexes 0, 15 and 30 become key frames and index 16 is based on
    // 15. An interval of 0 makes each DIB a key frame. The base must be set before STOREFRAME,
    // which is handed the frame.
    if (!key && index > 0 && keyInterval > 0 && index % keyInterval != 0) takeBase();
    HRESULT h = codec->STOREFRAME(dib, index, workFile, cache, f, undo, InEdit());
    if (h != AVIERR_OK) {
      FRAMECODEC::RELEASEFRAME(f, workFile, undo);
      return h;
    }
  } else {
    takeBase();
  }
  if (HRESULT r = ListInsert(index, f); r != 0) {
    FRAMECODEC::RELEASEFRAME(f, workFile, undo);
    return r;
  }
  return 0;
}

// ---- creation ----
HRESULT EDITVIDEOSTREAM::Create(tagAVIMEDIUM* m, IAVIStream* source, int16_t bits, int16_t copy) {
  medium = m;
  HRESULT h = AVIStreamInfo(source, &info, sizeof info);
  if (h != AVIERR_OK) return h;
  if (info.fccType != streamtypeVIDEO) return AVIERR_UNSUPPORTED;
  if ((h = MAKEWORKFILE(&workFile)) != AVIERR_OK) return h;
  void* memory = ALLOCBLOCK(sizeof(FRAMECACHE), BLOCK_ZEROINIT);
  if (!memory) return E_OUTOFMEMORY;
  cache = new (memory) FRAMECACHE(undo);
  HRESULT r = CHOOSEFRAMECODEC(source, bits, &codec);
  if (r < 0) return r;
  if ((h = codec->MAKEDIBHEADER(&cache->buffer1)) != 0) return h;
  cache->headerSize = int16_t(DibHeaderSize(static_cast<BITMAPINFOHEADER*>(cache->buffer1)));
  cache->bufferSize = cache->headerSize;
  // The description came from the source, but the list is still empty, so its length is zeroed;
  // the handler becomes that of the codec chosen here.
  info.dwLength = 0;
  info.fccHandler = codec->HANDLER();
  info.dwFormatChangeCount = info.dwInitialFrames = info.dwSuggestedBufferSize = info.dwSampleSize = 0;
  info.dwFlags &= ~AVISTREAMINFO_FORMATCHANGES;
  if (copy && r != 1) {
    LONG length = 0;
    AVISTREAMINFO theirs;
    // The source is asked again because info.dwLength has been zeroed, and the paste needs the
    // source's full range.
    if ((h = AVIStreamInfo(source, &theirs, sizeof theirs)) != AVIERR_OK) return h;
    return Paste(source, LONG(theirs.dwStart), LONG(theirs.dwStart + theirs.dwLength), LONG(info.dwStart),
                 &length, 21, 22);
  }
  return r;
}

HRESULT MAKEEDITVIDEOSTREAM(tagAVIMEDIUM* medium, IAVIStream* source, int16_t bits, int16_t copy,
                            IAVIStream** out) {
  if (!out) return AVIERR_BADPARAM;
  *out = nullptr;
  if (!source) return AVIERR_BADPARAM;
  void* memory = ALLOCBLOCK(sizeof(EDITVIDEOSTREAM), BLOCK_ZEROINIT);
  if (!memory) return E_OUTOFMEMORY;
  auto* s = new (memory) EDITVIDEOSTREAM;
  s->ADDREF();
  HRESULT h = s->Create(medium, source, bits, copy);
  // When a copy was asked for, 1 goes back with no stream, and MakeEditableStream then falls back
  // to a segment-edited stream. Without a copy, 1 still yields an empty edit stream.
  if (h < 0 || (h == 1 && copy)) {
    s->RELEASE();
    return h;
  }
  *out = s->Face();
  return 0;
}

// ---- reading ----
HRESULT EDITVIDEOSTREAM::INFO(AVISTREAMINFO* out, LONG size) {
  if (!out || size < LONG(sizeof info)) return AVIERR_BUFFERTOOSMALL;
  std::memcpy(out, &info, sizeof info);
  return 0;
}

// Takes over the descriptive fields and keeps the stream's own type, handler, length and flags. A
// new dwStart shifts the position of every frame, since the list is indexed relative to it.
HRESULT EDITVIDEOSTREAM::SETINFO(AVISTREAMINFO* in, LONG size) {
  if (!in || size < LONG(sizeof info)) return AVIERR_BUFFERTOOSMALL;
  info.dwQuality = in->dwQuality;
  info.dwRate = in->dwRate;
  info.dwScale = in->dwScale;
  info.dwStart = in->dwStart;
  info.rcFrame = in->rcFrame;
  std::memcpy(info.szName, in->szName, sizeof info.szName);
  info.szName[sizeof info.szName - 1] = 0;
  info.wLanguage = in->wLanguage;
  info.wPriority = in->wPriority;
  if (!(info.dwFlags & AVISTREAMINFO_DISABLED) && medium) {
    // RangeCommand derives the duration of a frame from the medium's rate and scale, so they must
    // follow the stream's.
    medium->info.dwScale = info.dwScale;
    medium->info.dwRate = info.dwRate;
    tagFILTERINFO* record = medium->base.filter;
    if (record && record->free) reinterpret_cast<FREEPROC>(record->free)(medium, 1, nullptr);
  }
  return 0;
}

// Directions other than FIND_NEXT search backwards. Types other than key and any, such as
// FIND_FORMAT, end at once: nothing ahead, the start behind.
LONG EDITVIDEOSTREAM::FINDSAMPLE(LONG position, LONG flags) {
  const LONG start = LONG(info.dwStart);
  int64_t index = int64_t(position) - start;
  if (index < 0 || index >= int64_t(info.dwLength)) return -1;
  const LONG direction = flags & FIND_DIR, type = flags & FIND_TYPE;
  const bool keysOff = medium && (medium->base.flags & 0x02);
  const bool known = type == FIND_KEY || type == FIND_ANY;
  int step;
  if (direction == FIND_NEXT) {
    if (!known || keysOff) return -1;
    step = 1;
  } else {
    if (!known || keysOff) return start;
    step = -1;
  }
  const int64_t length = count < int64_t(info.dwLength) ? count : int64_t(info.dwLength);
  for (;; index += step) {
    // The first frame counts as a match for either type, so a backward search ends here. With key
    // frames at indexes 0 and 12, a key search from index 5 gives 0 backwards and 12 forwards.
    if (index <= 0) return start;
    if (index >= length) return -1;
    const EDITFRAME* f = frames[index];
    if (type == FIND_ANY ? f->data->length != 0 : f->base == nullptr) return LONG(start + index);
  }
}

// A pending frame still referring to a source sample answers with that source's format. Other
// positions, including those past the end, get the codec's; positions before the start count as
// the first.
HRESULT EDITVIDEOSTREAM::READFORMAT(LONG position, void* format, LONG* size) {
  if (!size) return AVIERR_BADPARAM;
  int64_t index = int64_t(position) - LONG(info.dwStart);
  if (index < 0) index = 0;
  if (index < count && index < int64_t(info.dwLength) && Pending(int32_t(index)) &&
      frames[index]->data->source) {
    const COMPRESSFRAME* d = frames[index]->data;
    return AVIStreamReadFormat(d->source, d->position, format, size);
  }
  int32_t s = *size;
  HRESULT h = codec->GETFORMAT(format, &s);
  *size = s;
  return h;
}

// Delivers one sample per call, however many are asked for. A null buffer asks for the size only.
HRESULT EDITVIDEOSTREAM::READ(LONG start, LONG samples, void* buffer, LONG size, LONG* bytes,
                              LONG* samplesRead) {
  if (bytes) *bytes = 0;
  if (samplesRead) *samplesRead = 0;
  int64_t index = int64_t(start) - LONG(info.dwStart);
  if (index < 0 || index >= int64_t(info.dwLength) || index >= count || samples <= 0) return AVIERR_BADPARAM;
  if (Pending(int32_t(index))) {
    // Done for size queries too, and before the data record is fetched, so that the length
    // reported belongs to the recompressed frame.
    if (HRESULT h = Recompress(int32_t(index)); h != 0) return h;
  }
  const COMPRESSFRAME* d = frames[index]->data;
  if (buffer) {
    if (d->length > size) return AVIERR_BUFFERTOOSMALL;
    if (HRESULT h = workFile->READFRAMEIMAGE(buffer, frames[index]->data); h != AVIERR_OK) return h;
  }
  if (bytes) *bytes = d->length;
  if (samplesRead) *samplesRead = 1;
  return 0;
}

void* EDITVIDEOSTREAM::GETFRAME(LONG position) {
  int64_t index = int64_t(position) - LONG(info.dwStart);
  if (index < 0 || index >= int64_t(info.dwLength) || index >= count) return nullptr;
  return cache->DECODE(frames[index], workFile, codec, nullptr, InEdit());
}

HRESULT EDITVIDEOSTREAM::SETFORMAT(BITMAPINFOHEADER* wanted, void* bits, int16_t x, int16_t y, int16_t width,
                                   int16_t height) {
  // Only whole frames at their own size are offered, so any placement or scaling is refused. A
  // null format is accepted and leaves the cache's format alone.
  if (bits || x || y || width != -1 || height != -1) return AVIERR_BADPARAM;
  if (!wanted) return 0;
  if (codec->ACCEPTSFORMAT(wanted)) return cache->SETFORMAT(wanted, 0);
  return AVIERR_BADPARAM;
}

// ---- copies ----
HRESULT EDITVIDEOSTREAM::MakeCopy(int32_t start, int32_t length, IAVIStream** result) {
  *result = nullptr;
  void* memory = ALLOCBLOCK(sizeof(EDITVIDEOSTREAM), BLOCK_ZEROINIT);
  if (!memory) return E_OUTOFMEMORY;
  auto* c = new (memory) EDITVIDEOSTREAM;
  c->ADDREF();
  c->cache = cache;
  cache->Hold();
  c->workFile = workFile;
  workFile->ADDREF();
  c->codec = codec;
  codec->Hold();
  c->info = info;
  c->medium = medium;
  c->keyInterval = keyInterval;
  c->info.dwLength = DWORD(length);
  c->editPoint = 0;
  const int32_t first = start - int32_t(info.dwStart);
  for (int32_t i = 0; i < length; ++i) {
    EDITFRAME* f = frames[first + i];
    AddFrameReference(f, 0);
    if (c->ListInsert(i, f) != 0) {
      // This frame never reached the copy's list, so its reference is dropped by hand; those
      // already listed are released by the copy's destructor.
      FRAMECODEC::RELEASEFRAME(f, workFile, 0);
      c->RELEASE();
      return E_OUTOFMEMORY;
    }
  }
  *result = c->Face();
  return 0;
}

HRESULT EDITVIDEOSTREAM::COPY(LONG* start, LONG* length, IAVIStream** result) {
  if (!start || !length || !result) return AVIERR_BADPARAM;
  *result = nullptr;
  // Clipped in 64 bits so that start plus length cannot overflow. In a stream of 100 frames from
  // 0, start -5 and length 20 become 0 and 15; start 95 and length 20 become 95 and 5. The clipped
  // values go back to the caller, and an empty range gives an empty stream.
  const int64_t first = LONG(info.dwStart),
                end = first + int64_t(count < int64_t(info.dwLength) ? count : info.dwLength);
  int64_t s = *start, n = *length;
  if (s < first) {
    n -= first - s;
    s = first;
  }
  if (s >= end) {
    s = end;
    n = 0;
  }
  if (n > 0 && s + n > end) n = end - s;
  if (n < 0) n = 0;
  *start = LONG(s);
  *length = LONG(n);
  return MakeCopy(int32_t(s), int32_t(n), result);
}

HRESULT EDITVIDEOSTREAM::CUT(LONG* start, LONG* length, IAVIStream** result) {
  if (result) *result = nullptr;
  if (!start || !length || !result) return AVIERR_BADPARAM;
  if (*length <= 0) return 0;
  // The copy comes first, so its references keep the frames alive when they leave this list. It
  // also clips start and length, which the removal below relies on.
  HRESULT h = editFace.COPY(start, length, result);
  if (h != 0) return h;
  RemoveFrames(*start, *length);
  info.dwLength -= DWORD(*length);
  editPoint = *start - LONG(info.dwStart);
  return 0;
}

// The clone has a list of its own, so later cuts here leave its sequence of frames intact.
HRESULT EDITVIDEOSTREAM::CLONE(IAVIStream** result) {
  if (!result) return AVIERR_BADPARAM;
  int32_t n = count < int64_t(info.dwLength) ? count : int32_t(info.dwLength);
  return MakeCopy(int32_t(info.dwStart), n, result);
}

}  // namespace blpavi
