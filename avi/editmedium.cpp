// What an editable medium adds to its stream objects: the streams it holds for a file's streams
// (edit streams for video, editable streams for the rest), the edit brackets and playback
// preparation passed to the edit streams, and the memory and work-file usage of parameters 307
// and 308 over the live streams.
#include <cstring>

#include "avi/editvideo.h"
#include "editsnapshot.h"
#include "plugin_private.h"

namespace blpavi {

IVIDEOEDITSTREAM* EditFace(IAVIStream* stream) {
  if (!stream || stream == reinterpret_cast<IAVIStream*>(~uintptr_t(0))) return nullptr;
  void* face = nullptr;
  if (stream->QUERYINTERFACE(IID_IVIDEOEDITSTREAM, &face) != 0) return nullptr;
  return static_cast<IVIDEOEDITSTREAM*>(face);
}

void MarkUndoStream(IAVIStream* stream, int16_t flag) {
  if (IVIDEOEDITSTREAM* face = EditFace(stream)) {
    face->SETUNDOSTREAM(flag);
    face->RELEASE();
  }
}

namespace {

bool MaskName(const char* name) {
  for (const char* mask : {"Alpha Channel", "Selection Channel", "Mask Channel"})
    if (std::strcmp(name, mask) == 0) return true;
  return false;
}

}  // namespace

int16_t MakeEditableStream(tagAVIMEDIUM* medium, IAVIStream* stream, const AVISTREAMINFO& info, int16_t mode,
                           IAVIStream** out) {
  *out = nullptr;
  HRESULT h;
  if (info.fccType == streamtypeVIDEO) {
    char name[sizeof info.szName + 1] = {};
    std::memcpy(name, info.szName, sizeof info.szName);
    h = MAKEEDITVIDEOSTREAM(medium, stream, int16_t(MaskName(name) ? 8 : 24), mode, out);
    if (h < 0) return AVIERRMAP(h, 0);
    if (h == 0) return 0;
    // The video is stored as it is (the source already has the bits): it is edited by segments,
    // as the audio is, rather than dropped.
  }
  h = CreateEditableStream(out, stream);
  if (h == AVIERR_OK) return 0;
  *out = nullptr;
  return info.fccType == streamtypeVIDEO || info.fccType == streamtypeAUDIO ? AVIERRMAP(h, 0) : int16_t(1);
}

void CAVISTREAM::SetMedium(tagAVIMEDIUM* medium) {
  medium_ = medium;
  if (IVIDEOEDITSTREAM* face = EditFace(stream_)) {
    face->SETAVIMEDIUM(medium);
    face->RELEASE();
  }
}

int16_t CAVISTREAM::BeginEdit() {
  IVIDEOEDITSTREAM* face = EditFace(stream_);
  if (!face) return 0;
  HRESULT h = face->BEGINEDIT();
  face->RELEASE();
  return AVIERRMAP(h, 0);
}

int16_t CAVISTREAM::EndEdit(int16_t flag) {
  IVIDEOEDITSTREAM* face = EditFace(stream_);
  if (!face) return 0;
  HRESULT h = face->ENDEDIT(flag);
  face->RELEASE();
  return AVIERRMAP(h, 0);
}

int16_t CAVISTREAM::PrepareToPlay() {
  IVIDEOEDITSTREAM* face = EditFace(stream_);
  if (!face) return 0;
  HRESULT h = face->PLAYSTARTING();
  face->RELEASE();
  return AVIERRMAP(h, 0);
}

int16_t BeginEditAll(tagAVIMEDIUM* m) {
  for (int32_t i = 0; i < StreamCount(m); ++i) {
    if (int16_t code = m->streams->elements[i]->BeginEdit()) {
      for (int32_t j = 0; j < i; ++j) m->streams->elements[j]->EndEdit(1);
      return code;
    }
  }
  return 0;
}

int16_t EndEditAll(tagAVIMEDIUM* m, int16_t flag) {
  for (int32_t i = 0; i < StreamCount(m); ++i)
    if (int16_t code = m->streams->elements[i]->EndEdit(flag)) return code;
  return 0;
}

uint32_t MediumUsage(tagAVIMEDIUM* m, bool disk, WORD index, DWORD value) {
  const bool exact = index != 0;
  uint64_t sum = 0;
  auto each = [](IAVIStream* stream, auto&& act) {
    if (IVIDEOEDITSTREAM* face = EditFace(stream)) {
      act(face);
      face->RELEASE();
    }
  };
  auto inSnapshot = [&](const EDITSNAPSHOT* s, auto&& act) {
    for (int32_t k = 0; k < s->saved.count; ++k) each(s->saved.elements[k], act);
    for (int32_t k = 0; k < s->pieces.count; ++k) each(s->pieces.elements[k], act);
  };
  auto clear = [](IVIDEOEDITSTREAM* face) { face->CLEARRELEASECOUNT(); };
  auto measure = [&](IVIDEOEDITSTREAM* face) { sum += disk ? face->GETDISKUSAGE(exact) : face->GETMEMUSAGE(exact); };
  if (value > 0) {
    // The n-th undo step (1 the newest): alone, or with every older one, shared frames once.
    const EDITSNAPSHOT* s = m->undo;
    for (DWORD n = 1; s && n < value; ++n) s = s->next;
    if (!s) return 0;
    if (exact)
      for (const EDITSNAPSHOT* t = s; t; t = t->next) inSnapshot(t, clear);
    for (const EDITSNAPSHOT* t = s; t; t = exact ? t->next : nullptr) inSnapshot(t, measure);
  } else {
    const EDITSNAPSHOT* lists[] = {m->snapshot, m->undo, m->redo};
    if (exact) {
      for (int32_t i = 0; i < StreamCount(m); ++i) each(m->streams->elements[i]->Stream(), clear);
      for (const EDITSNAPSHOT* list : lists)
        for (const EDITSNAPSHOT* t = list; t; t = t->next) inSnapshot(t, clear);
    }
    // The estimate takes the newest snapshot of each list; the exact count all of them.
    for (const EDITSNAPSHOT* list : lists)
      for (const EDITSNAPSHOT* t = list; t; t = exact ? t->next : nullptr) inSnapshot(t, measure);
    for (int32_t i = 0; i < StreamCount(m); ++i) each(m->streams->elements[i]->Stream(), measure);
    if (!disk) sum += 473 + 4 * uint64_t(StreamCount(m));
  }
  return sum > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(sum);
}

}  // namespace blpavi
