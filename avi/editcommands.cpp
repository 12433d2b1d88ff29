// The edit commands of an editable medium. An edit opens a snapshot; every stream the edit changes
// is cloned into it before its first change, and the pieces cut or copied go with it. Committing
// the outermost edit puts the pieces on the AVI clipboard and moves the snapshot to the undo list;
// a nested edit merges into the one around it. Cancelling, undo and redo all swap a snapshot's
// streams with the live ones, so one snapshot serves both directions.
#include <cmath>
#include <vector>

#include "avi/workfile.h"
#include "editcommands.h"
#include "editsnapshot.h"
#include "media.h"

namespace blpavi {
namespace {

constexpr WORD kShownTime = 30;  // the base filter's parameter that a restore swaps
constexpr int32_t kNotGiven = int32_t(0x80000000u);

bool Editable(const tagAVIMEDIUM* m) { return (m->flags & MEDIUM_EDITABLE) && !(m->state & STATE_PASSTHROUGH); }

int32_t FrameMicros(const tagAVIMEDIUM* m) {
  if (m->info.dwRate == 0 || m->info.dwRate > 0x7FFFFFFFu || m->info.dwScale > 0x7FFFFFFFu) return 0;
  return MULDIV32(1000000, int32_t(m->info.dwScale), int32_t(m->info.dwRate));
}

// The host's current time as a medium time.
int32_t CurrentTime(void* host, const tagAVIMEDIUM* m) {
  const auto* h = static_cast<const tagHOSTRECORD*>(host);
  int64_t t = h ? h->time : 0;
  if (t < NO_TIME && m->base.filter) t -= m->base.filter->startOffset;
  t -= m->base.start;
  return t < INT32_MIN ? INT32_MIN : t > INT32_MAX ? INT32_MAX : int32_t(t);
}

void EndWorkFileEdit() {
  if (IWORKFILE* work = ::WORKFILE()) work->COMPRESSBUFFERENDEDIT();
}

// Unlinks the innermost open snapshot; state bit 1 stays while an outer edit remains open.
EDITSNAPSHOT* PopOpen(tagAVIMEDIUM* m) {
  EDITSNAPSHOT* s = m->snapshot;
  if (!s) return nullptr;
  m->snapshot = s->next;
  s->next = nullptr;
  if (!m->snapshot) m->state = BYTE(m->state & ~STATE_EDITING);
  return s;
}

// Whether the medium's last open edit has gone: the work file's edit buffer is handed back.
void EndWorkFileEditWhenClosed(const tagAVIMEDIUM* m) {
  if (!m->snapshot) EndWorkFileEdit();
}

// The base filter keeps the time shown; a medium whose base part the plug-in fills has none.
bool ShownTime(void* host, tagAVIMEDIUM* m, int32_t preset, int32_t* value, int16_t* failure) {
  tagPARMBLOCK b{PARMBLOCK_SIZE, PARMBLOCK_VERSION, kShownTime, 0, DWORD(preset), 0, nullptr};
  if (GETMEDIUMPARM(host, m, &b) == PARM_VALUE) {
    *value = int32_t(b.value);
    return true;
  }
  *failure = m->base.base ? LASTERROR(host) : 0;
  return false;
}

// Swaps the snapshot's saved streams with the live ones (and the shown time and the modified bit
// with the snapshot's). Run again, it swaps back.
int16_t Restore(void* host, tagAVIMEDIUM* m, EDITSNAPSHOT* s) {
  int32_t remembered = 0;
  int16_t failure = 0;
  const bool timed = ShownTime(host, m, s->savedTime, &remembered, &failure);
  if (!timed && failure) return failure;

  struct Exchange {
    int32_t k;
    int32_t object;
    bool made;
  };
  std::vector<Exchange> done;
  done.reserve(s->saved.count);
  auto swap = [&](int32_t k, int32_t i) {
    CAVISTREAM* object = m->streams->elements[i];
    IAVIStream* held = s->saved.elements[k];
    IAVIStream* live = object->Stream();
    IAVIStream* incoming = held == ABSENTSTREAM ? nullptr : held;
    // The object takes the snapshot's reference; the snapshot takes the object's.
    if (int16_t code = object->SetStream(incoming, false)) return code;
    if (incoming) {
      AVIStreamRelease(incoming);
      MarkUndoStream(incoming, 0);
    }
    if (live) MarkUndoStream(live, 1);
    s->saved.elements[k] = live ? live : ABSENTSTREAM;
    return int16_t(0);
  };
  int16_t answer = 0;
  int32_t i = 0;
  for (int32_t k = 0; k < s->saved.count && answer == 0; ++k) {
    IAVIStream* held = s->saved.elements[k];
    const int32_t count = StreamCount(m);
    if (!held) {
      if (i < count) ++i;
      continue;
    }
    if (i < count) {
      answer = swap(k, i);
      if (answer == 0) done.push_back({k, i, false});
      ++i;
      continue;
    }
    if (held == ABSENTSTREAM) continue;
    // A stream the edit had removed comes back as an object of its own.
    AVISTREAMINFO info;
    if (HRESULT e = AVIStreamInfo(held, &info, sizeof info)) {
      answer = AVIERRMAP(e, 0);
      break;
    }
    CAVISTREAM* object = AppendStreamObject(m, info.fccType);
    if (!object) {
      answer = HOSTERR_MEMORY;
      break;
    }
    answer = object->SetStream(held, false);
    if (answer) {
      m->streams->Remove(m->streams->IndexOf(object), 1);
      delete object;
      break;
    }
    AVIStreamRelease(held);
    MarkUndoStream(held, 0);
    s->saved.elements[k] = ABSENTSTREAM;
    done.push_back({k, StreamCount(m) - 1, true});
    i = StreamCount(m);
  }
  if (answer) {
    // Back as it was, the latest exchange first.
    for (auto it = done.rbegin(); it != done.rend(); ++it) {
      CAVISTREAM* object = m->streams->elements[it->object];
      if (it->made) {
        IAVIStream* live = object->Stream();
        if (live) AVIStreamAddRef(live);
        MarkUndoStream(live, 1);
        s->saved.elements[it->k] = live;
        m->streams->Remove(it->object, 1);
        delete object;
      } else {
        swap(it->k, it->object);
      }
    }
    return answer;
  }
  // Objects left without a stream held streams the edit had made: they go.
  for (int32_t j = StreamCount(m) - 1; j >= 0; --j) {
    CAVISTREAM* object = m->streams->elements[j];
    if (object->Stream()) continue;
    m->streams->Remove(j, 1);
    delete object;
  }
  UpdateFileInfo(m);
  if (timed) {
    tagPARMBLOCK b{PARMBLOCK_SIZE, PARMBLOCK_VERSION, kShownTime, 0, DWORD(s->savedTime), 0, nullptr};
    SETMEDIUMPARM(host, m, &b);
    s->savedTime = remembered;
  }
  const bool modified = (m->state & STATE_MODIFIED) != 0;
  m->state = BYTE((s->flags & 1) ? m->state | STATE_MODIFIED : m->state & ~STATE_MODIFIED);
  s->flags = WORD((s->flags & ~1) | (modified ? 1 : 0));
  return 0;
}

int16_t Reopened(void* host, tagAVIMEDIUM* m) { return ReopenMedium(host, m, false); }

}  // namespace

int16_t BeginEditCommand(void* host, tagAVIMEDIUM* m) {
  if (!Editable(m)) return HOSTERR_NOTEDITABLE;
  const auto* h = static_cast<const tagHOSTRECORD*>(host);
  EDITSNAPSHOT* s =
      NewSnapshot(h ? h->time : 0, int16_t(StreamCount(m)), (m->state & STATE_MODIFIED) != 0);
  if (!s) return HOSTERR_MEMORY;
  if (int16_t code = BeginEditAll(m)) {
    DeleteSnapshot(s);
    return code;
  }
  s->next = m->snapshot;
  m->snapshot = s;
  m->state = BYTE(m->state | STATE_EDITING);
  return 0;
}

int16_t RangeCommand(void* host, tagAVIMEDIUM* m, bool remove, bool keep) {
  if (!Editable(m)) return HOSTERR_NOTEDITABLE;
  if (!m->snapshot) return HOSTERR_NOEDIT;
  const int32_t frame = FrameMicros(m);
  if (frame <= 0) return HOSTERR_BADINDEX;
  int64_t start = m->time76, end = m->time77;
  if (start == kNotGiven) {
    // The frame shown at the current time, from its start, so that a selection of one frame
    // takes exactly that frame.
    const double perFrame = frame / 1000.0;
    const double k = std::floor(double(CurrentTime(host, m)) / perFrame);
    start = int64_t(std::floor(k * perFrame));
  }
  if (end == kNotGiven) end = start + frame / 1000;
  if (end < start || start < 0 || end > INT32_MAX) return HOSTERR_BADINDEX;
  if (end == start) return 0;
  for (int32_t i = 0; i < StreamCount(m); ++i) {
    CAVISTREAM* object = m->streams->elements[i];
    if (!object->IsSelected()) continue;
    if (int16_t code = object->EditRange(int32_t(start), int32_t(end), frame, remove, keep)) return code;
  }
  return 0;
}

int16_t PasteCommand(void* host, tagAVIMEDIUM* m, const tagPASTEREQUEST* request) {
  if (!Editable(m)) return HOSTERR_NOTEDITABLE;
  if (!m->snapshot) return HOSTERR_NOEDIT;
  PASTERECORD* r = nullptr;
  if (int16_t code = MakePasteRecord(host, m, request, &r)) return code;
  if (!r) return 0;
  int16_t answer = 0;
  for (int32_t i = 0; i < r->streamCount && answer == 0; ++i) {
    PASTEITEM& item = r->items[i];
    int32_t first = 0;
    while (r->items[first].type != item.type) ++first;
    int16_t& last = r->items[first].target;
    int32_t target = FirstSelected(m, item.type, last + 1);
    bool made = false;
    if (target < 0) {
      // No stream of the medium takes this one: it becomes a stream of its own.
      CAVISTREAM* object = AppendStreamObject(m, item.type);
      if (!object) {
        answer = HOSTERR_MEMORY;
        break;
      }
      target = StreamCount(m) - 1;
      made = true;
    }
    answer = m->streams->elements[target]->Paste(r, i, made);
    if (answer == 0) last = int16_t(target);
  }
  FreePasteRecord(r);
  return answer;
}

int16_t CommitEdit(void* host, tagAVIMEDIUM* m) {
  if (!Editable(m) || !m->snapshot) {
    EndWorkFileEdit();
    return Editable(m) ? HOSTERR_NOEDIT : HOSTERR_NOTEDITABLE;
  }
  if (int16_t code = EndEditAll(m, 0)) return code;
  UpdateFileInfo(m);
  if (int16_t code = Reopened(host, m)) return code;
  EDITSNAPSHOT* s = m->snapshot;
  if (!s->next) {
    if (int16_t code = PutPiecesOnClipboard(s)) return code;
    PopOpen(m);
    s->next = m->undo;
    m->undo = s;
    CutSnapshots(m->undo, m->undoLimit);
    CutSnapshots(m->redo, 0);
    EndWorkFileEdit();
    return 0;
  }
  PopOpen(m);
  return MergeSnapshot(s, m->snapshot);
}

int16_t CancelEdit(void* host, tagAVIMEDIUM* m) {
  if (!Editable(m) || !m->snapshot) {
    EndWorkFileEdit();
    return Editable(m) ? HOSTERR_NOEDIT : HOSTERR_NOTEDITABLE;
  }
  AVIFREE(m, 1, nullptr);
  EndEditAll(m, 1);
  EDITSNAPSHOT* s = m->snapshot;
  const auto* h = static_cast<const tagHOSTRECORD*>(host);
  s->savedTime = GETHOSTVALUE(h ? h->value20 : 0, kShownTime);
  int16_t answer = Restore(host, m, s);
  PopOpen(m);
  DeleteSnapshot(s);
  EndWorkFileEditWhenClosed(m);
  return answer;
}

int16_t CancelAllEdits(void* host, tagAVIMEDIUM* m) {
  int16_t answer = 0;
  while (m->snapshot) {
    int16_t code = CancelEdit(host, m);
    if (code && !answer) answer = code;
  }
  return answer;
}

int16_t UndoCommand(void* host, tagAVIMEDIUM* m, bool redo, bool testOnly) {
  if (!Editable(m)) return HOSTERR_NOTEDITABLE;
  if (m->snapshot) return HOSTERR_EDITOPEN;
  EDITSNAPSHOT*& from = redo ? m->redo : m->undo;
  EDITSNAPSHOT*& to = redo ? m->undo : m->redo;
  if (!from) return redo ? HOSTERR_NOREDO : HOSTERR_NOUNDO;
  if (testOnly) return 0;
  EDITSNAPSHOT* s = from;
  if (int16_t code = Restore(host, m, s)) return code;
  if (int16_t code = Reopened(host, m)) {
    Restore(host, m, s);
    return code;
  }
  from = s->next;
  s->next = to;
  to = s;
  CutSnapshots(to, redo ? m->undoLimit : m->redoLimit);
  return 0;
}

void FreeSnapshots(tagAVIMEDIUM* m, uint32_t flags) {
  if (flags & 0x10) {
    const bool open = m->snapshot != nullptr;
    CutSnapshots(m->snapshot, 0);
    CutSnapshots(m->undo, 0);
    m->state = BYTE(m->state & ~STATE_EDITING);
    if (open) EndWorkFileEdit();
  }
  if (flags & 0x20) CutSnapshots(m->redo, 0);
}

}  // namespace blpavi
