// A medium's stream objects: the growable array that holds them, the video, audio and generic
// stream classes with their time conversions and frame fetch, making the objects of a file, the
// list operations, and AVIMCIFILE, the IAVIFile view of a medium that the base filter plays.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "avi/streamface.h"
#include "plugin_private.h"
#include "wrappers.h"

namespace blpavi {

// ---- the array ----
CAVISTREAM** CARRAYOFSTRM::At(int32_t index) {
  // An index outside the array is clamped, so 7 in an array of 3 yields the last slot and -1 the
  // first; null comes back just for an empty array.
  if (count == 0) return nullptr;
  if (index < 0) index = 0;
  if (index >= count) index = count - 1;
  return &elements[index];
}

// Puts the same pointer into n slots. Slots before a negative index are dropped from n: index -2
// with n 5 stores 3 at slot 0.
int16_t CARRAYOFSTRM::Insert(int32_t index, int32_t n, CAVISTREAM* element) {
  if (index < 0) {
    n += index;
    index = 0;
  }
  if (n <= 0) return 0;
  // An index past the end leaves a gap: with count 2, index 4 and n 1, slots 2 and 3 become null
  // and count becomes 5. The loops over a medium's streams call through the elements unchecked, so
  // such gaps must not stay in its list.
  int32_t end = index > count ? index : count;
  if (end + n > 0x7FFF) return HOSTERR_MEMORY;
  // The block is replaced before anything is moved, so a failed allocation leaves the array as it
  // was. Asking for growth more slots spares a reallocation on the next inserts.
  if (end + n > capacity) {
    DWORD wanted = DWORD(end + n + growth);
    void* grown = REALLOCBLOCK(elements, wanted * sizeof(CAVISTREAM*), BLOCK_ZEROINIT);
    if (!grown) return HOSTERR_MEMORY;
    elements = static_cast<CAVISTREAM**>(grown);
    for (DWORD i = capacity; i < wanted; ++i) elements[i] = nullptr;
    capacity = WORD(wanted);
  }
  if (index < count) std::memmove(&elements[index + n], &elements[index], size_t(count - index) * sizeof(CAVISTREAM*));
  for (int32_t i = count; i < index; ++i) elements[i] = nullptr;
  for (int32_t i = 0; i < n; ++i) elements[index + i] = element;
  count = WORD(end + n);
  return 0;
}

// Takes the slots out but does not delete the objects; that is left to the caller. An index of -1
// with n 1 shrinks n to 0, so passing on a failed IndexOf removes nothing.
void CARRAYOFSTRM::Remove(int32_t index, int32_t n) {
  if (index < 0) {
    n += index;
    index = 0;
  }
  if (index >= count || n <= 0) return;
  if (n > count - index) n = count - index;
  std::memmove(&elements[index], &elements[index + n], size_t(count - index - n) * sizeof(CAVISTREAM*));
  count = WORD(count - n);
  // count is already the reduced one here, so this clears the n slots the move left behind.
  for (int32_t i = count; i < count + n; ++i) elements[i] = nullptr;
}

int32_t CARRAYOFSTRM::IndexOf(const CAVISTREAM* element) const {
  for (WORD i = 0; i < count; ++i)
    if (elements[i] == element) return i;
  return -1;
}

CARRAYOFSTRM* NewArray(WORD capacity) {
  void* block = ALLOCBLOCK(sizeof(CARRAYOFSTRM), BLOCK_ZEROINIT);
  if (!block) return nullptr;
  auto* a = new (block) CARRAYOFSTRM;
  if (capacity) {
    a->elements = static_cast<CAVISTREAM**>(ALLOCBLOCK(capacity * sizeof(CAVISTREAM*), BLOCK_ZEROINIT));
    if (!a->elements) {
      FREEBLOCK(a);
      return nullptr;
    }
    a->capacity = capacity;
  }
  return a;
}

// Copies the pointers, not the objects. Both arrays then name the same streams, so one of them
// must go through FreeArray; DeleteStreams on both would delete each object twice.
CARRAYOFSTRM* CopyArray(const CARRAYOFSTRM& array) {
  CARRAYOFSTRM* a = NewArray(WORD(array.count + array.growth));
  if (!a) return nullptr;
  if (array.count) std::memcpy(a->elements, array.elements, array.count * sizeof(CAVISTREAM*));
  a->count = array.count;
  a->growth = array.growth;
  return a;
}

void FreeArray(CARRAYOFSTRM* array) {
  if (!array) return;
  FREEBLOCK(array->elements);
  FREEBLOCK(array);
}

// ---- stream objects ----
CAVISTREAM::CAVISTREAM(tagAVIMEDIUM* medium, FOURCC type) : medium_(medium), type_(type) {}

CAVISTREAM::~CAVISTREAM() {
  // AVISaveOptionsFree takes an array of pointers to options, here an array of one. It frees the
  // format and parameter blocks the options hold, not the options themselves, which are part of
  // this object.
  AVICOMPRESSOPTIONS* options = &options_;
  if (options_.lpFormat || options_.lpParms) AVISaveOptionsFree(1, &options);
  if (stream_) AVIStreamRelease(stream_);
}

void CAVISTREAM::RateAndScale(DWORD* rate, DWORD* scale) const {
  if (rate) *rate = rate_;
  if (scale) *scale = scale_;
}

// The end is exclusive and counts from sample 0, not from the stream's start: start 10 and length
// 30 give 40.
int32_t CAVISTREAM::EndSample() const {
  AVISTREAMINFO info;
  if (!stream_ || AVIStreamInfo(stream_, &info, sizeof info) != AVIERR_OK) return 0;
  return int32_t(info.dwStart + info.dwLength);
}

// Yields the sample that is showing at the time. If the library rounds 290 ms up to sample 3,
// which begins at 300 ms, the check steps back to 2.
int32_t CAVISTREAM::TimeToSample(int32_t time) const {
  if (!stream_) return 0;
  LONG s = AVIStreamTimeToSample(stream_, time);
  if (AVIStreamSampleToTime(stream_, s) > time) --s;
  return s;
}

int32_t CAVISTREAM::SampleToTime(int32_t sample) const {
  if (!stream_) return 0;
  LONG t = AVIStreamSampleToTime(stream_, sample);
  if (AVIStreamTimeToSample(stream_, t) < sample) ++t;
  return t;
}

// Host time -> (loop << 16) | sample; a medium without duration stays at position 0.
int32_t CAVISTREAM::TimeToPosition(int32_t time) const {
  const tagMEDIUM& b = medium_->base;
  int32_t duration = medium_->duration;
  if (time < b.start || duration <= 0) return 0;
  // The hold is a pause after b.length. With start 1000, length 5000, hold 2000 and duration 2000,
  // host time 7000 gives 6000, held at 5000: loop 2, 1000 ms in. Host time 9000 gives 8000, less
  // the hold 6000: loop 3, at its beginning.
  int64_t e = int64_t(time) - b.start;
  if (b.length < NO_TIME && e >= b.length) e = e <= int64_t(b.length) + b.hold ? b.length : e - b.hold;
  int64_t loop = e / duration;
  int32_t sample = TimeToSample(int32_t(e % duration));
  // Loop and sample keep 16 bits each, so either one wraps at 65536.
  return int32_t(uint32_t(loop & 0xFFFF) << 16 | uint32_t(sample & 0xFFFF));
}

// Gives the time from a base to the position offset samples away from it, across loops. The base
// is the host's current time for mode 1, the end of the medium for mode 2, and otherwise 0. Mode 1
// falls back to mode 2 when the host has no valid time.
int32_t CAVISTREAM::PositionToTime(int32_t offset, int16_t mode) const {
  const tagMEDIUM& b = medium_->base;
  int32_t f = EndSample() & 0xFFFF;
  int32_t duration = medium_->duration;
  if (f == 0 || duration <= 0) return 0;
  auto* host = static_cast<tagHOSTRECORD*>(b.filter ? b.filter->host : nullptr);
  int32_t startOffset = b.filter ? b.filter->startOffset : 0;
  int64_t base = 0;
  bool modeTwo = mode == 2;
  if (mode == 1) {
    if (host && host->time < NO_TIME) base = int64_t(host->time) - startOffset;
    else modeTwo = true;
  }
  if (modeTwo) base = b.length >= NO_TIME ? 0 : int64_t(b.start) + b.hold + b.length;
  int32_t position = TimeToPosition(int32_t(base));
  int64_t h = position & 0xFFFF, loop = (position >> 16) & 0xFFFF;
  // Division rounded down, so that the remainder added to h is never negative. With f 10 and
  // offset -3, d is -1 and the remainder 7: from sample 5 the target is 12, brought back to sample
  // 2 of the same loop; from sample 1 it is sample 8 of the loop before.
  int64_t d = offset >= 0 ? offset / f : -((int64_t(-offset) + f - 1) / f);
  int64_t target = h + (int64_t(offset) - d * f);
  if (target >= f) {
    target -= f;
    ++d;
  }
  loop += d;
  int64_t time = loop * duration + SampleToTime(int32_t(target));
  // Undoes what TimeToPosition took off: the hold for times past the length, then the start.
  // Sample 0 of loop 0 gets no start, as each time before the start also maps to that position.
  if (b.length < NO_TIME && time > b.length) time += b.hold;
  if (loop > 0 || target != 0) time += b.start;
  return int32_t(time - base);
}

// Snaps a time to a frame of the clip, then converts that frame to a sample at the given rate.
// Rounding above 0 takes the next frame, 0 the nearest, below 0 the one before. Rate and scale are
// passed in because Paste also converts for items that are not this object's stream.
int32_t CAVISTREAM::TimeToSampleAtClipFrames(int32_t time, int32_t frameMicros, int16_t rounding, DWORD rate,
                                             DWORD scale) {
  if (frameMicros <= 0 || scale == 0) return 0;
  double perFrame = frameMicros / 1000.0;
  double frame;
  if (rounding > 0) frame = std::ceil(time / perFrame);
  else frame = std::floor((double(time) + (frameMicros > 1000 ? 1 : 0)) / perFrame + (rounding == 0 ? 0.5 : 0.0));
  const double sample = double(rate) / double(scale) * (frameMicros * 0.001 * 0.001) * frame + 0.5;
  // Bounded so that the difference of two samples stays in 32 bits.
  return int32_t(std::clamp(sample, -1073741824.0, 1073741823.0));
}

int16_t CAVISTREAM::GetFrame(int32_t, void**) { return HOSTERR_NOITEM; }

// On success the caller owns the block and must free it. The size passed in is a minimum: a
// shorter format is followed by zeros, and the size handed back is that of the block, not of the
// format.
int16_t CAVISTREAM::ReadFormat(int32_t sample, void** block, int32_t* size) {
  *block = nullptr;
  if (!stream_) return HOSTERR_UNSUPPORTED;
  LONG needed = 0;
  if (AVIStreamReadFormat(stream_, sample, nullptr, &needed) != AVIERR_OK || needed < 0) return HOSTERR_UNSUPPORTED;
  LONG bytes = needed > *size ? needed : *size;
  void* b = ALLOCBLOCK(DWORD(bytes), BLOCK_ZEROINIT);
  if (!b) return HOSTERR_MEMORY;
  if (AVIStreamReadFormat(stream_, sample, b, &needed) != AVIERR_OK) {
    FREEBLOCK(b);
    return HOSTERR_UNSUPPORTED;
  }
  *block = b;
  *size = bytes;
  return 0;
}

// Refuses a stream of another type before changing anything. The object takes its own reference,
// so callers still release theirs. With releaseOld false the old stream's reference is left for
// the caller to release. A null stream empties the object but keeps the last rate and scale.
int16_t CAVISTREAM::SetStream(IAVIStream* stream, bool releaseOld) {
  if (stream == stream_) return 0;
  AVISTREAMINFO info{};
  if (stream) {
    if (AVIStreamInfo(stream, &info, sizeof info) != AVIERR_OK || info.fccType != type_) return HOSTERR_UNSUPPORTED;
    AVIStreamAddRef(stream);
    rate_ = info.dwRate;
    scale_ = info.dwScale;
    disabled_ = (info.dwFlags & AVISTREAMINFO_DISABLED) != 0;
  }
  options_.fccType = type_;
  IAVIStream* old = stream_;
  stream_ = stream;
  SetMedium(medium_);
  if (old && releaseOld) AVIStreamRelease(old);
  return 0;
}

CAVIVIDEO::~CAVIVIDEO() {
  if (frames_) AVIStreamGetFrameClose(frames_);
}

// The frame reader is opened at the first fetch and kept until the stream is replaced or edited.
// The returned frame belongs to the reader, so the caller must not free it.
int16_t CAVIVIDEO::GetFrame(int32_t sample, void** dib) {
  *dib = nullptr;
  if (!stream_) return HOSTERR_NOITEM;
  if (!frames_ && OpenStreamFrames(stream_, AVIStreamStart(stream_), &frames_) != AVIERR_OK) return HOSTERR_VIDEO;
  *dib = AVIStreamGetFrame(frames_, sample);
  return *dib ? 0 : HOSTERR_VIDEO;
}

int16_t CAVIVIDEO::ReadFormat(int32_t sample, void** block, int32_t* size) {
  if (*size < 40) *size = 40;
  return CAVISTREAM::ReadFormat(sample, block, size);
}

int16_t CAVIVIDEO::SetStream(IAVIStream* stream, bool releaseOld) {
  IAVIStream* old = stream_;
  int16_t code = CAVISTREAM::SetStream(stream, releaseOld);
  if (code == 0 && old != stream_ && frames_) {
    AVIStreamGetFrameClose(frames_);
    frames_ = nullptr;
  }
  // Zero flags mean that no options were set yet. Options already there survive a change of
  // stream.
  if (code == 0 && options_.dwFlags == 0 && stream_) {
    AVISTREAMINFO info;
    options_.dwFlags = 15;
    options_.fccHandler = 0;
    options_.dwKeyFrameEvery = 7;
    options_.dwQuality = AVIStreamInfo(stream_, &info, sizeof info) == AVIERR_OK ? info.dwQuality : 0;
    options_.dwBytesPerSecond = 60000;
  }
  return code;
}

int16_t CAVIWAVE::ReadFormat(int32_t sample, void** block, int32_t* size) {
  if (*size < 18) *size = 18;
  return CAVISTREAM::ReadFormat(sample, block, size);
}

int16_t CAVIWAVE::SetStream(IAVIStream* stream, bool releaseOld) {
  DWORD before = options_.dwFlags;
  int16_t code = CAVISTREAM::SetStream(stream, releaseOld);
  // A stream without samples gets no defaults and leaves the flags at zero, so a later stream with
  // samples still receives them.
  if (code == 0 && before == 0 && stream_ && AVIStreamLength(stream_) > 0) {
    options_.dwFlags |= 9;
    options_.dwInterleaveEvery = 5;
  }
  return code;
}

// ---- making the objects of a file ----
namespace {

CAVISTREAM* NewStreamObject(tagAVIMEDIUM* medium, FOURCC type) {
  if (type == streamtypeVIDEO) return new (std::nothrow) CAVIVIDEO(medium, type);
  if (type == streamtypeAUDIO) return new (std::nothrow) CAVIWAVE(medium, type);
  return new (std::nothrow) CAVISTREAM(medium, type);
}

}  // namespace

// Adds an object that has no stream yet; CAVISTREAM::Paste gives it one. The list owns the object,
// and the first of its type becomes the selected one.
CAVISTREAM* AppendStreamObject(tagAVIMEDIUM* medium, FOURCC type) {
  if (!medium->streams) return nullptr;
  CAVISTREAM* object = NewStreamObject(medium, type);
  if (!object) return nullptr;
  if (medium->streams->Insert(medium->streams->count, 1, object)) {
    delete object;
    return nullptr;
  }
  if (!SelectedOfType(medium, type)) object->SetSelected(true);
  return object;
}

int16_t MAKEAVISTREAM(CARRAYOFSTRM* array, tagAVIMEDIUM* medium, IAVIStream* stream, int16_t mode) {
  AVISTREAMINFO info;
  if (!stream || AVIStreamInfo(stream, &info, sizeof info) != AVIERR_OK) return HOSTERR_UNSUPPORTED;
  CAVISTREAM* object = NewStreamObject(medium, info.fccType);
  if (!object) return HOSTERR_MEMORY;
  if (array->Insert(array->count, 1, object)) {
    delete object;
    return HOSTERR_MEMORY;
  }
  // SelectedOfType searches medium->streams, not the array argument, so the medium must already
  // hold the array for a second stream of a type to stay unselected.
  if (!(info.dwFlags & AVISTREAMINFO_DISABLED) && !SelectedOfType(medium, info.fccType)) object->SetSelected(true);
  IAVIStream* held = stream;
  if (medium->flags & MEDIUM_EDITABLE) {
    int16_t made = MakeEditableStream(medium, stream, info, mode, &held);
    if (made) {
      array->Remove(array->IndexOf(object), 1);
      delete object;
      // An answer of 1 means the stream is left out without failing the open, so the remaining
      // streams of the file are still made.
      return made == 1 ? int16_t(0) : made;
    }
  }
  int16_t code = object->SetStream(held, true);
  // SetStream took its own reference, so the one from MakeEditableStream is given back. When held
  // is still the caller's stream, that reference is the caller's to release.
  if (held != stream) AVIStreamRelease(held);
  if (code) {
    array->Remove(array->IndexOf(object), 1);
    delete object;
  }
  return code;
}

int16_t MAKEAVISTREAM(CARRAYOFSTRM* array, tagAVIMEDIUM* medium, IAVIFile* file, int16_t index) {
  PAVISTREAM stream = nullptr;
  if (AVIFileGetStream(file, &stream, 0, index) != AVIERR_OK) return HOSTERR_UNSUPPORTED;
  int16_t code = MAKEAVISTREAM(array, medium, stream, int16_t(1));
  AVIStreamRelease(stream);
  return code;
}

// On failure the objects made so far stay in the array, which the medium already holds, so the
// caller has to delete them.
int16_t MAKEAVISTREAM(CARRAYOFSTRM*& array, tagAVIMEDIUM* medium, IAVIFile* file) {
  array = NewArray(2);
  if (!array) return HOSTERR_MEMORY;
  medium->streams = array;
  AVIFILEINFO info;
  HRESULT h = AVIFileInfo(file, &info, sizeof info);
  if (h != AVIERR_OK) return AVIERRMAP(h, 0);
  // The stream index is passed on as 16 bits, hence the upper bound.
  for (DWORD i = 0; i < info.dwStreams && i < 0x7FFF; ++i)
    if (int16_t code = MAKEAVISTREAM(array, medium, file, int16_t(i))) return code;
  UpdateFileInfo(medium);
  return 0;
}

// ---- list operations ----
int32_t StreamCount(const tagAVIMEDIUM* m) { return m && m->streams ? m->streams->count : 0; }

CAVISTREAM* StreamAt(const tagAVIMEDIUM* m, int32_t index) {
  return index >= 0 && index < StreamCount(m) ? m->streams->elements[index] : nullptr;
}

void DeleteStreams(CARRAYOFSTRM*& array) {
  if (!array) return;
  for (WORD i = 0; i < array->count; ++i) delete array->elements[i];
  FreeArray(array);
  array = nullptr;
}

// Type 0 matches any type. Passing the last answer plus 1 as from continues the search; -1 means
// none is left.
int32_t FirstSelected(const tagAVIMEDIUM* m, FOURCC type, int32_t from) {
  for (int32_t i = from < 0 ? 0 : from; i < StreamCount(m); ++i) {
    CAVISTREAM* s = m->streams->elements[i];
    if (s->IsSelected() && (type == 0 || s->IsOfType(type))) return i;
  }
  return -1;
}

CAVISTREAM* FirstOfType(const tagAVIMEDIUM* m, FOURCC type) {
  for (int32_t i = 0; i < StreamCount(m); ++i)
    if (m->streams->elements[i]->IsOfType(type)) return m->streams->elements[i];
  return nullptr;
}

CAVISTREAM* SelectedOfType(const tagAVIMEDIUM* m, FOURCC type) { return StreamAt(m, FirstSelected(m, type, 0)); }

int16_t PrepareAll(tagAVIMEDIUM* m) {
  for (int32_t i = 0; i < StreamCount(m); ++i)
    if (int16_t code = m->streams->elements[i]->PrepareToPlay()) return code;
  return 0;
}

// The first video stream sets the file's rate and length, else stream 0. If that stream's info
// cannot be read, the old values stay, the stream count included.
void UpdateFileInfo(tagAVIMEDIUM* m) {
  CAVISTREAM* s = FirstOfType(m, streamtypeVIDEO);
  if (!s) s = StreamAt(m, 0);
  AVISTREAMINFO info;
  if (s && s->Stream() && AVIStreamInfo(s->Stream(), &info, sizeof info) == AVIERR_OK) {
    m->info.dwScale = info.dwScale;
    m->info.dwRate = info.dwRate;
    m->info.dwLength = info.dwLength;
    m->info.dwStreams = DWORD(StreamCount(m));
  } else if (!s) {
    m->info.dwStreams = 0;
    m->info.dwScale = 1;
    m->info.dwRate = 15;
    m->info.dwLength = 0;
  }
}

int32_t Duration(const tagAVIMEDIUM* m) {
  int32_t longest = 0;
  for (int32_t i = 0; i < StreamCount(m); ++i) {
    CAVISTREAM* s = m->streams->elements[i];
    if (s->Disabled() || !s->Stream()) continue;
    // The last sample's end: a sample past it counts as the end.
    LONG end = AVIStreamSampleToTime(s->Stream(), s->EndSample());
    if (end > longest) longest = end;
  }
  return longest;
}

// The frame is the smallest rectangle around the streams' rectangles: 0 to 320 and 300 to 400 give
// a width of 400. Streams with any flag set are left out, and if none counts the old size stays.
void FrameSize(tagAVIMEDIUM* m) {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  bool any = false;
  for (int32_t i = 0; i < StreamCount(m); ++i) {
    AVISTREAMINFO info;
    IAVIStream* s = m->streams->elements[i]->Stream();
    if (!s || AVIStreamInfo(s, &info, sizeof info) != AVIERR_OK || info.dwFlags != 0) continue;
    const RECT& r = info.rcFrame;
    if (!any || r.left < left) left = r.left;
    if (!any || r.top < top) top = r.top;
    if (!any || r.right > right) right = r.right;
    if (!any || r.bottom > bottom) bottom = r.bottom;
    any = true;
  }
  if (any) {
    m->info.dwWidth = DWORD(right - left);
    m->info.dwHeight = DWORD(bottom - top);
  }
  LayoutMedium(m);
}

// ---- the file view ----
struct AVIMCIFILE final : avi::ReadOnlyFile {
  uint32_t count = 0;
  // Not owned. ReopenMedium points it back at the lasting medium before it frees the duplicate;
  // with null here the view has no streams.
  tagAVIMEDIUM* medium;
  // The values last taken from the medium, which INFO still returns once the medium is null.
  AVIFILEINFO info;

  explicit AVIMCIFILE(tagAVIMEDIUM* m) : medium(m), info(m->info) {}
  HRESULT QUERYINTERFACE(REFIID id, void** out) override {
    if (!out) return E_INVALIDARG;
    if (IsEqualIID(id, IID_IUnknown) || IsEqualIID(id, IID_IAVIFile)) {
      *out = static_cast<IAVIFile*>(this);
      ADDREF();
      return 0;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  uint32_t ADDREF() override { return ++count; }
  uint32_t RELEASE() override {
    uint32_t left = --count;
    if (left == 0) {
      // The object was built by placement new in a block from ALLOCBLOCK, so it is destroyed by
      // hand and freed with FREEBLOCK; delete would use the wrong heap.
      this->~AVIMCIFILE();
      FREEBLOCK(this);
    }
    return left;
  }
  HRESULT INFO(AVIFILEINFO* out, LONG size) override {
    if (!out || size < LONG(sizeof info)) return AVIERR_BUFFERTOOSMALL;
    if (medium) {
      info.dwStreams = DWORD(StreamCount(medium));
      info.dwWidth = medium->info.dwWidth;
      info.dwHeight = medium->info.dwHeight;
      info.dwScale = medium->info.dwScale;
      info.dwRate = medium->info.dwRate;
      info.dwLength = medium->info.dwLength;
    }
    std::memcpy(out, &info, sizeof info);
    return 0;
  }
  HRESULT GETSTREAM(IAVIStream** out, DWORD type, LONG n) override {
    if (!out) return AVIERR_BADPARAM;
    *out = nullptr;
    for (int32_t i = 0; i < StreamCount(medium); ++i) {
      CAVISTREAM* s = medium->streams->elements[i];
      // n counts down on matching streams alone, since the type test comes first. Asked for audio
      // 1 in a file of video, audio, audio, it skips the video, drops n to 0 at the first audio
      // and returns the second.
      if ((type == 0 || s->IsOfType(type)) && n-- == 0) {
        if (!s->Stream()) break;
        *out = s->Stream();
        AVIStreamAddRef(*out);
        return 0;
      }
    }
    return AVIERR_NODATA;
  }
};

// The new view has a reference count of 0, so its maker must call ADDREF before any RELEASE.
AVIMCIFILE* NewMciFile(tagAVIMEDIUM* medium) {
  void* block = ALLOCBLOCK(sizeof(AVIMCIFILE), BLOCK_ZEROINIT);
  return block ? new (block) AVIMCIFILE(medium) : nullptr;
}

IAVIFile* MciFileFace(AVIMCIFILE* file) { return file; }

void BindMciFile(AVIMCIFILE* file, tagAVIMEDIUM* medium) {
  if (file) file->medium = medium;
}

}  // namespace blpavi
