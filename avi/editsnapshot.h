// The snapshot of one open, undone or redone edit: for each stream the edit changed, a clone of
// the stream as it was before its first change; the pieces cut or copied during the edit, one
// per stream index; and what the medium's state was when the edit began. Lists of snapshots are
// singly linked, newest first.
#pragma once

#include <cstdint>

#include "plugin_private.h"

namespace blpavi {

// Stands in a saved-streams array for a stream that did not exist when the edit began.
inline IAVIStream* const ABSENTSTREAM = reinterpret_cast<IAVIStream*>(~uintptr_t(0));

// A growable array of stream pointers, each holding one reference (null and ABSENTSTREAM none).
struct SNAPARRAY {
  WORD count = 0;
  WORD capacity = 0;
  IAVIStream** elements = nullptr;

  // Grows to at least n elements, the new ones null: false when memory runs out or n passes 0x7FFF.
  bool GrowTo(int32_t n);
  // Releases every element and empties the array (the block is kept).
  void Clear();
};

struct EDITSNAPSHOT {
  EDITSNAPSHOT* next = nullptr;
  SNAPARRAY saved;
  SNAPARRAY pieces;
  int32_t savedTime = 0;
  int16_t streamCount = 0;
  WORD flags = 0;  // bit 0: the medium's modified bit when the edit began
};

// A new snapshot, or null when memory runs out.
BLPAVI_API EDITSNAPSHOT* NewSnapshot(int32_t time, int16_t streams, bool modified);
// Releases the saved streams and pieces, and the snapshot; null does nothing.
BLPAVI_API void DeleteSnapshot(EDITSNAPSHOT* snapshot);
// Keeps the first n snapshots of the list and deletes the rest (n of 0 empties it).
BLPAVI_API void CutSnapshots(EDITSNAPSHOT*& list, int32_t n);
BLPAVI_API int32_t CountSnapshots(const EDITSNAPSHOT* list);

// Before stream k (live) is first changed: its clone, marked as an undo stream, goes into the
// snapshot; a stream made during the edit (k at or past the snapshot's count) is marked absent.
// Nothing when element k is already set. 0 or a host code.
BLPAVI_API int16_t SaveStreamIntoSnapshot(EDITSNAPSHOT* snapshot, int32_t k, IAVIStream* live);
// Adds piece (its reference taken over) under index k: into an empty element, else pasted into
// the existing piece at its end (atEnd) or its start, and released. 0 or a host code.
BLPAVI_API int16_t AddPiece(EDITSNAPSHOT* snapshot, int32_t k, IAVIStream* piece, bool atEnd);
// The pieces that hold samples, in index order, as one file on the AVI clipboard (nothing when
// there are none); every piece is released after. 0 or a host code.
BLPAVI_API int16_t PutPiecesOnClipboard(EDITSNAPSHOT* snapshot);
// Merges a nested snapshot into the enclosing one and deletes it. A stream the inner edit saved
// and the outer one has not moves to the outer snapshot, so undo restores the state before the
// outer edit; the inner pieces go after the outer ones, in the order they were cut. 0 or a host code (the inner snapshot is
// deleted either way).
BLPAVI_API int16_t MergeSnapshot(EDITSNAPSHOT* inner, EDITSNAPSHOT* outer);

}  // namespace blpavi
