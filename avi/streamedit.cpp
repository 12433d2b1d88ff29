// The edits of one stream object: removing or keeping a selection of time (cut, delete, copy),
// pasting an item of a paste record with its rate fitted to the stream, audio padded with silence
// up to a target past its end, and the samples after a paste cut so that it replaces.
#include "avi/editvideo.h"
#include "editsnapshot.h"
#include "pastesource.h"
#include "plugin_private.h"
#include "wrappers.h"

namespace blpavi {
namespace {

constexpr int32_t kRateLimit = 2000000;

int32_t IndexOf(const CAVISTREAM* object) {
  tagAVIMEDIUM* m = object->Medium();
  return m && m->streams ? m->streams->IndexOf(object) : -1;
}

bool IsEditStream(IAVIStream* stream) {
  IVIDEOEDITSTREAM* face = EditFace(stream);
  if (face) face->RELEASE();
  return face != nullptr;
}

void MarkModified(tagAVIMEDIUM* m) { m->state = BYTE(m->state | STATE_MODIFIED); }

// Saves the object's stream into the innermost open edit's snapshot before it changes.
int16_t SaveBeforeChange(CAVISTREAM* object) {
  tagAVIMEDIUM* m = object->Medium();
  if (!m->snapshot) return HOSTERR_NOEDIT;
  return SaveStreamIntoSnapshot(m->snapshot, IndexOf(object), object->Stream());
}

// An editable stream of the item's type holding no samples yet, as a stream made for a paste
// starts out: an edit stream without frames for video, an editable stream emptied for the rest.
int16_t EmptyEditableCopy(tagAVIMEDIUM* m, IAVIStream* source, IAVIStream** out) {
  *out = nullptr;
  AVISTREAMINFO info;
  if (HRESULT e = AVIStreamInfo(source, &info, sizeof info)) return AVIERRMAP(e, 0);
  IAVIStream* made = nullptr;
  int16_t code = MakeEditableStream(m, source, info, 0, &made);
  if (code == 1) return HOSTERR_NOITEM;
  if (code) return code;
  LONG start = AVIStreamStart(made), length = AVIStreamLength(made);
  if (length > 0 && !IsEditStream(made)) {
    IAVIStream* piece = nullptr;
    HRESULT e = EditStreamCut(made, &start, &length, &piece);
    if (piece) AVIStreamRelease(piece);
    if (e) {
      AVIStreamRelease(made);
      return AVIERRMAP(e, 0);
    }
  }
  *out = made;
  return 0;
}

}  // namespace

void CAVISTREAM::Changed() {
  AVISTREAMINFO info;
  if (!stream_ || AVIStreamInfo(stream_, &info, sizeof info) != AVIERR_OK) return;
  rate_ = info.dwRate;
  scale_ = info.dwScale;
  disabled_ = (info.dwFlags & AVISTREAMINFO_DISABLED) != 0;
}

void CAVIVIDEO::Changed() {
  CAVISTREAM::Changed();
  // The frame reader may hold a decoded frame of a position whose frame has changed.
  if (frames_) AVIStreamGetFrameClose(frames_);
  frames_ = nullptr;
}

int16_t CAVISTREAM::EditRange(int32_t start, int32_t end, int32_t frameMicros, bool remove, bool keep) {
  if (!stream_) return 0;
  LONG s = TimeToSampleAtClipFrames(start, frameMicros, -1, rate_, scale_);
  LONG n = TimeToSampleAtClipFrames(end, frameMicros, 0, rate_, scale_) - s;
  if (n <= 0) return 0;
  AVISTREAMINFO info;
  if (HRESULT e = AVIStreamInfo(stream_, &info, sizeof info)) return AVIERRMAP(e, 0);
  if (int64_t(s) >= int64_t(info.dwStart) + info.dwLength) return 0;
  IAVIStream* piece = nullptr;
  if (remove) {
    if (int16_t code = SaveBeforeChange(this)) return code;
    HRESULT e = EditStreamCut(stream_, &s, &n, &piece);
    if (e) {
      if (piece) AVIStreamRelease(piece);
      return AVIERRMAP(e, 0);
    }
    MarkModified(medium_);
  } else {
    if (!keep) return 0;
    if (HRESULT e = EditStreamCopy(stream_, &s, &n, &piece)) {
      if (piece) AVIStreamRelease(piece);
      return AVIERRMAP(e, 0);
    }
  }
  if (n > 0) Changed();
  if (keep && n > 0) return AddPiece(medium_->snapshot, IndexOf(this), piece, true);
  if (piece) AVIStreamRelease(piece);
  return 0;
}

int16_t CAVISTREAM::RateChange(PASTEITEM* item, int32_t m, int32_t* n) {
  if (m == *n || m == 0 || *n == 0) return 0;
  double r = double(rate_) * m, s = double(scale_) * *n;
  if (s > kRateLimit) {
    r *= kRateLimit / s;
    s = kRateLimit;
  } else if (r > kRateLimit) {
    s *= kRateLimit / r;
    r = kRateLimit;
  }
  const auto rate = DWORD(r + 0.5), scale = DWORD(s + 0.5);
  if (rate == 0 || scale == 0) return HOSTERR_BADINDEX;
  IAVIStream* timed = NewStreamTiming(item->stream, rate, scale);
  if (!timed) return HOSTERR_MEMORY;
  AVIStreamRelease(item->stream);
  item->stream = timed;
  item->rate = rate;
  item->scale = scale;
  return 0;
}

int16_t CAVIWAVE::RateChange(PASTEITEM*, int32_t m, int32_t* n) {
  *n = m;
  return 0;
}

int16_t CAVISTREAM::Paste(PASTERECORD* r, int32_t i, bool isNew) {
  if (!r || i < 0 || i >= r->streamCount) return HOSTERR_BADINDEX;
  PASTEITEM& item = r->items[i];
  if (!stream_) {
    if (item.type != type_) return HOSTERR_BADINDEX;
    IAVIStream* made = nullptr;
    if (int16_t code = EmptyEditableCopy(medium_, item.stream, &made)) return code;
    int16_t code = SetStream(made, true);
    AVIStreamRelease(made);
    if (code) return code;
    // The edit brackets of the open edit began before this object had a stream.
    if ((medium_->state & STATE_EDITING) && (code = BeginEdit()) != 0) return code;
    isNew = true;
  }
  const LONG s = TimeToSampleAtClipFrames(r->targetStart, r->targetFrameMicros, -1, rate_, scale_);
  int32_t n = TimeToSampleAtClipFrames(r->targetEnd, r->targetFrameMicros, 0, rate_, scale_) - s;
  const int32_t fromMs = MULDIV32(r->sourceStart, r->sourceDuration, r->sourceBase);
  const int32_t toMs = MULDIV32(r->sourceEnd, r->sourceDuration, r->sourceBase);
  const LONG first = TimeToSampleAtClipFrames(fromMs, r->sourceFrameMicros, -1, item.rate, item.scale);
  const int32_t m = TimeToSampleAtClipFrames(toMs, r->sourceFrameMicros, 0, item.rate, item.scale) - first;
  // Only an edit stream stretches a paste; a stream edited by segments takes the samples as they
  // come, as audio does.
  const bool edit = IsEditStream(stream_);
  if (!edit) n = m;
  // A stretch makes a frame record for every target frame: more than 64 of them for each source
  // frame is not a paste anyone asks for, and would take memory without end.
  else if (m > 0 && int64_t(n) > 64 * int64_t(m) + 1024) return HOSTERR_BADINDEX;
  else if (int16_t code = RateChange(&item, m, &n)) return code;
  if (n <= 0) return 0;
  if (!edit) {
    void* face = nullptr;
    if (item.stream->QUERYINTERFACE(IID_IDATAFILESAVE, &face) == 0 && face) {
      HRESULT e = static_cast<IDATAFILESAVE*>(face)->SAVE(0);
      static_cast<IDATAFILESAVE*>(face)->RELEASE();
      if (e) return AVIERRMAP(e, 0);
    }
  }
  if (int16_t code = SaveBeforeChange(this)) return code;
  // An emptied video stream edited by segments would take the pasted stream's frame rate for its
  // own; audio takes the rate of its samples' format with them.
  AVISTREAMINFO before{};
  const bool keepRate = !edit && type_ == streamtypeVIDEO && AVIStreamLength(stream_) == 0 &&
                        AVIStreamInfo(stream_, &before, sizeof before) == AVIERR_OK && before.dwRate != 0;
  LONG at = s, pasted = 0;
  HRESULT e = EditStreamPaste(stream_, &at, &pasted, item.stream, first, m);
  if (e) return AVIERRMAP(e, 0);
  MarkModified(medium_);
  if (keepRate) {
    AVISTREAMINFO after{};
    if (AVIStreamInfo(stream_, &after, sizeof after) == AVIERR_OK &&
        (after.dwRate != before.dwRate || after.dwScale != before.dwScale)) {
      after.dwRate = before.dwRate;
      after.dwScale = before.dwScale;
      EditStreamSetInfo(stream_, &after, sizeof after);
    }
  }
  if (isNew || (n > 0 && medium_->word74 == 0)) {
    // The paste replaces what followed it: everything for a new stream, else as many samples as
    // it brought (a source that ends early brings fewer than the target range holds).
    LONG after = at + pasted;
    const LONG rest = AVIStreamStart(stream_) + AVIStreamLength(stream_) - after;
    LONG count = isNew || rest < pasted ? rest : pasted;
    if (count > 0) {
      IAVIStream* piece = nullptr;
      e = EditStreamCut(stream_, &after, &count, &piece);
      if (piece) AVIStreamRelease(piece);
      if (e) return AVIERRMAP(e, 0);
    }
  }
  Changed();
  return 0;
}

int16_t CAVIWAVE::Paste(PASTERECORD* r, int32_t i, bool isNew) {
  if (!r || i < 0 || i >= r->streamCount) return HOSTERR_BADINDEX;
  const PASTEITEM& item = r->items[i];
  const bool own = stream_ && !isNew;
  IAVIStream* reference = own ? stream_ : item.stream;
  const LONG length = own ? AVIStreamLength(stream_) : 0;
  AVISTREAMINFO info;
  if (HRESULT e = AVIStreamInfo(reference, &info, sizeof info)) return AVIERRMAP(e, 0);
  const int64_t s = TimeToSampleAtClipFrames(r->targetStart, r->targetFrameMicros, -1, info.dwRate, info.dwScale);
  if (s > length) {
    IAVIStream* silence = nullptr;
    if (int16_t code = NewSilentAudioStream(reference, LONG(s - length), &silence)) return code;
    int16_t code = 0;
    if (stream_) {
      code = SaveBeforeChange(this);
      LONG at = AVIStreamStart(stream_) + AVIStreamLength(stream_), pasted = 0;
      if (code == 0) code = AVIERRMAP(EditStreamPaste(stream_, &at, &pasted, silence, 0, LONG(s - length)), 0);
      if (code == 0) MarkModified(medium_);
    } else {
      IAVIStream* editable = nullptr;
      code = AVIERRMAP(CreateEditableStream(&editable, silence), 0);
      if (code == 0) code = SetStream(editable, true);
      if (editable) AVIStreamRelease(editable);
      if (code == 0 && (medium_->state & STATE_EDITING)) code = BeginEdit();
      isNew = true;
    }
    AVIStreamRelease(silence);
    if (code) return code;
  }
  return CAVISTREAM::Paste(r, i, isNew);
}

}  // namespace blpavi
