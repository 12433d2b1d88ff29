// Edit snapshots: the saved streams of an edit (clones taken before the first change), the
// pieces cut or copied during it and their way to the AVI clipboard, merging a nested edit into
// the enclosing one, and cutting a list of snapshots to its limit.
#include <cstring>
#include <new>

#include "avi/editvideo.h"
#include "editsnapshot.h"

namespace blpavi {

namespace {

bool Held(IAVIStream* s) { return s && s != ABSENTSTREAM; }

}  // namespace

bool SNAPARRAY::GrowTo(int32_t n) {
  if (n <= count) return true;
  if (n > 0x7FFF) return false;
  if (n > capacity) {
    int32_t wanted = capacity ? capacity : 2;
    while (wanted < n) wanted += 2;
    void* grown = REALLOCBLOCK(elements, DWORD(wanted) * sizeof(IAVIStream*), BLOCK_ZEROINIT);
    if (!grown) return false;
    elements = static_cast<IAVIStream**>(grown);
    capacity = WORD(wanted);
  }
  for (int32_t i = count; i < n; ++i) elements[i] = nullptr;
  count = WORD(n);
  return true;
}

void SNAPARRAY::Clear() {
  for (int32_t i = 0; i < count; ++i) {
    if (Held(elements[i])) AVIStreamRelease(elements[i]);
    elements[i] = nullptr;
  }
  count = 0;
}

EDITSNAPSHOT* NewSnapshot(int32_t time, int16_t streams, bool modified) {
  void* block = ALLOCBLOCK(sizeof(EDITSNAPSHOT), BLOCK_ZEROINIT);
  if (!block) return nullptr;
  auto* s = new (block) EDITSNAPSHOT;
  s->savedTime = time;
  s->streamCount = streams;
  s->flags = modified ? 1 : 0;
  if (!s->saved.GrowTo(0) || !s->pieces.GrowTo(0)) {
    DeleteSnapshot(s);
    return nullptr;
  }
  return s;
}

void DeleteSnapshot(EDITSNAPSHOT* s) {
  if (!s) return;
  s->saved.Clear();
  s->pieces.Clear();
  FREEBLOCK(s->saved.elements);
  FREEBLOCK(s->pieces.elements);
  s->~EDITSNAPSHOT();
  FREEBLOCK(s);
}

void CutSnapshots(EDITSNAPSHOT*& list, int32_t n) {
  EDITSNAPSHOT** link = &list;
  for (int32_t i = 0; i < n && *link; ++i) link = &(*link)->next;
  EDITSNAPSHOT* rest = *link;
  *link = nullptr;
  while (rest) {
    EDITSNAPSHOT* next = rest->next;
    DeleteSnapshot(rest);
    rest = next;
  }
}

int32_t CountSnapshots(const EDITSNAPSHOT* list) {
  int32_t n = 0;
  for (; list; list = list->next) ++n;
  return n;
}

int16_t SaveStreamIntoSnapshot(EDITSNAPSHOT* s, int32_t k, IAVIStream* live) {
  if (!s || k < 0) return HOSTERR_BADINDEX;
  if (!s->saved.GrowTo(k + 1)) return HOSTERR_MEMORY;
  if (s->saved.elements[k]) return 0;
  if (k >= s->streamCount) {
    s->saved.elements[k] = ABSENTSTREAM;
    return 0;
  }
  if (!live) return HOSTERR_NOITEM;
  IAVIStream* clone = nullptr;
  if (HRESULT e = EditStreamClone(live, &clone)) return AVIERRMAP(e, 0);
  MarkUndoStream(clone, 1);
  s->saved.elements[k] = clone;
  return 0;
}

int16_t AddPiece(EDITSNAPSHOT* s, int32_t k, IAVIStream* piece, bool atEnd) {
  if (!piece) return 0;
  if (!s || k < 0) {
    AVIStreamRelease(piece);
    return HOSTERR_BADINDEX;
  }
  if (!s->pieces.GrowTo(k + 1)) {
    AVIStreamRelease(piece);
    return HOSTERR_MEMORY;
  }
  IAVIStream*& slot = s->pieces.elements[k];
  if (!slot) {
    slot = piece;
    return 0;
  }
  LONG at = AVIStreamStart(slot);
  if (atEnd) at += AVIStreamLength(slot);
  LONG length = 0;
  const LONG start = AVIStreamStart(piece);
  HRESULT e = EditStreamPaste(slot, &at, &length, piece, start, AVIStreamLength(piece));
  AVIStreamRelease(piece);
  return AVIERRMAP(e, 0);
}

int16_t PutPiecesOnClipboard(EDITSNAPSHOT* s) {
  if (!s) return 0;
  int16_t answer = 0;
  int32_t n = 0;
  for (int32_t i = 0; i < s->pieces.count; ++i)
    if (Held(s->pieces.elements[i]) && AVIStreamLength(s->pieces.elements[i]) > 0) ++n;
  if (n > 0) {
    auto* list = static_cast<IAVIStream**>(ALLOCBLOCK(DWORD(n) * sizeof(IAVIStream*), 0));
    if (!list) {
      answer = HOSTERR_MEMORY;
    } else {
      int32_t j = 0;
      for (int32_t i = 0; i < s->pieces.count; ++i)
        if (Held(s->pieces.elements[i]) && AVIStreamLength(s->pieces.elements[i]) > 0)
          list[j++] = s->pieces.elements[i];
      PAVIFILE file = nullptr;
      HRESULT e = AVIMakeFileFromStreams(&file, int16_t(n), list);
      if (e == 0) e = AVIPutFileOnClipboard(file);
      if (file) AVIFileRelease(file);
      FREEBLOCK(list);
      answer = AVIERRMAP(e, 0);
    }
  }
  s->pieces.Clear();
  return answer;
}

int16_t MergeSnapshot(EDITSNAPSHOT* inner, EDITSNAPSHOT* outer) {
  if (!inner) return 0;
  if (!outer) {
    DeleteSnapshot(inner);
    return HOSTERR_NOEDIT;
  }
  int16_t answer = 0;
  // Saved streams: the outer snapshot keeps its own, older ones; it takes the inner one's where
  // it has none. A stream the inner edit made is absent for the outer edit only when the outer
  // edit began without it, which its own stream count tells.
  if (!outer->saved.GrowTo(inner->saved.count)) {
    answer = HOSTERR_MEMORY;
  } else {
    for (int32_t k = 0; k < inner->saved.count; ++k) {
      IAVIStream*& mine = outer->saved.elements[k];
      IAVIStream*& theirs = inner->saved.elements[k];
      if (mine || !theirs) continue;
      if (theirs == ABSENTSTREAM && k < outer->streamCount) continue;
      mine = theirs;
      theirs = nullptr;
    }
  }
  // Pieces: what the inner edit cut came after what the outer one had cut before it.
  for (int32_t k = inner->pieces.count - 1; k >= 0 && answer == 0; --k) {
    IAVIStream* piece = inner->pieces.elements[k];
    inner->pieces.elements[k] = nullptr;
    if (piece) answer = AddPiece(outer, k, piece, true);
  }
  DeleteSnapshot(inner);
  return answer;
}

}  // namespace blpavi
