// What an editable medium adds to its stream objects: the streams it holds for a file's streams
// (edit streams for video, editable streams for the rest), the edit brackets and playback
// preparation passed to the edit streams, and the memory and work-file usage of parameters 307
// and 308 over the live streams.
#include <cstring>

#include "avi/editvideo.h"
#include "plugin_private.h"

namespace blpavi {
namespace {

// The stream's IVIDEOEDITSTREAM (a reference), or null for any other stream.
IVIDEOEDITSTREAM* EditFace(IAVIStream* stream) {
  if (!stream) return nullptr;
  void* face = nullptr;
  if (stream->QUERYINTERFACE(IID_IVIDEOEDITSTREAM, &face) != 0) return nullptr;
  return static_cast<IVIDEOEDITSTREAM*>(face);
}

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
  // The undo and redo snapshots hold no streams yet: the n-th snapshot costs nothing.
  if (value > 0) return 0;
  const bool exact = index != 0;
  if (exact) {
    for (int32_t i = 0; i < StreamCount(m); ++i) {
      if (IVIDEOEDITSTREAM* face = EditFace(m->streams->elements[i]->Stream())) {
        face->CLEARRELEASECOUNT();
        face->RELEASE();
      }
    }
  }
  uint64_t sum = disk ? 0 : 473 + 4 * uint64_t(StreamCount(m));
  for (int32_t i = 0; i < StreamCount(m); ++i) {
    if (IVIDEOEDITSTREAM* face = EditFace(m->streams->elements[i]->Stream())) {
      sum += disk ? face->GETDISKUSAGE(exact) : face->GETMEMUSAGE(exact);
      face->RELEASE();
    }
  }
  return sum > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(sum);
}

}  // namespace blpavi
