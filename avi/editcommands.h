// The edit commands of an editable medium: opening an edit, cutting, deleting and copying the
// selection, pasting, committing or cancelling the edit, undo and redo. Each answers a host code
// (0 = success); the events of the medium call them and report their failures.
#pragma once

#include <cstdint>

#include "pastesource.h"
#include "plugin_private.h"

namespace blpavi {

struct EDITSNAPSHOT;

// Event 1129: opens an edit (nested in the open one, when there is one).
BLPAVI_API int16_t BeginEditCommand(void* host, tagAVIMEDIUM* medium);
// Events 1130 (cut: remove, keep), 1131 (delete: remove) and 1132 (copy: keep) over the selection
// of parameters 76 and 77.
BLPAVI_API int16_t RangeCommand(void* host, tagAVIMEDIUM* medium, bool remove, bool keep);
// Event 1136: pastes the request's material (null: the AVI clipboard) at parameters 70 and 71.
BLPAVI_API int16_t PasteCommand(void* host, tagAVIMEDIUM* medium, const tagPASTEREQUEST* request);
// Event 1133 with 0: commits the innermost open edit.
BLPAVI_API int16_t CommitEdit(void* host, tagAVIMEDIUM* medium);
// Event 1133 with another value, and after a failed command: cancels the innermost open edit, its
// streams restored as they were when it began. 1798 when no edit is open.
BLPAVI_API int16_t CancelEdit(void* host, tagAVIMEDIUM* medium);
// Cancels every open edit, innermost first, each restoring its streams; 0 when none is open.
BLPAVI_API int16_t CancelAllEdits(void* host, tagAVIMEDIUM* medium);
// Events 1134 (undo) and 1135 (redo); testOnly answers whether there is something to undo.
BLPAVI_API int16_t UndoCommand(void* host, tagAVIMEDIUM* medium, bool redo, bool testOnly);
// Deletes the open, undo and redo snapshots that flags 0x10 (open and undo) and 0x20 (redo) name.
void FreeSnapshots(tagAVIMEDIUM* medium, uint32_t flags);

}  // namespace blpavi
