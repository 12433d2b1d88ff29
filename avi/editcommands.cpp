// The edit commands of an editable medium (being built: every command refuses for now).
#include "editcommands.h"
#include "editsnapshot.h"

namespace blpavi {

int16_t BeginEditCommand(void*, tagAVIMEDIUM*) { return HOSTERR_NOTEDITABLE; }
int16_t RangeCommand(void*, tagAVIMEDIUM*, bool, bool) { return HOSTERR_NOTEDITABLE; }
int16_t PasteCommand(void*, tagAVIMEDIUM*, const tagPASTEREQUEST*) { return HOSTERR_NOTEDITABLE; }
int16_t CommitEdit(void*, tagAVIMEDIUM*) { return HOSTERR_NOTEDITABLE; }
int16_t CancelEdit(void*, tagAVIMEDIUM*) { return HOSTERR_NOTEDITABLE; }
int16_t CancelAllEdits(void*, tagAVIMEDIUM*) { return 0; }
int16_t UndoCommand(void*, tagAVIMEDIUM*, bool, bool) { return HOSTERR_NOTEDITABLE; }

void FreeSnapshots(tagAVIMEDIUM* m, uint32_t flags) {
  if (flags & 0x10) {
    CutSnapshots(m->snapshot, 0);
    CutSnapshots(m->undo, 0);
    m->state = BYTE(m->state & ~STATE_EDITING);
  }
  if (flags & 0x20) CutSnapshots(m->redo, 0);
}

}  // namespace blpavi
