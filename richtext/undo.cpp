// Undo and redo by whole-story snapshots: a checkpoint copies the current story unless the edit
// continues the previous one (same kind at the same place) or a named group is open; undoing
// swaps the current story with the newest snapshot. Both lists are kept to the editor's limit.
#include <cstring>
#include <new>

#include "editor_private.h"

RTXUNDOREC::~RTXUNDOREC() {
  if (list) {
    for (RTXUNDOREC** p = list; *p; p = &(*p)->next)
      if (*p == this) {
        *p = next;
        break;
      }
  }
  RtxStoryDestroy(snapshot);
}

namespace rtx {
namespace {

// A record at the head of a list; null when memory runs out (nothing changes then).
RTXUNDOREC* Push(RTXUNDOREC** list, int16_t kind, const char* name, RTXSTORY* snapshot) {
  auto* r = new (std::nothrow) RTXUNDOREC;
  if (!r) return nullptr;
  r->kind = kind;
  if (name) {
    // A name longer than the field is cut to 39 characters and its NUL.
    size_t n = strnlen(name, sizeof r->name - 1);
    std::memcpy(r->name, name, n);
    r->name[n] = '\0';
  }
  r->snapshot = snapshot;
  r->list = list;
  r->next = *list;
  *list = r;
  return r;
}

void Cut(RTXUNDOREC** list, int16_t limit) {
  RTXUNDOREC* r = *list;
  for (int16_t kept = 0; r && kept < limit; ++kept) r = r->next;
  while (r) {
    RTXUNDOREC* next = r->next;
    delete r;
    r = next;
  }
}

void Empty(RTXUNDOREC** list) {
  while (*list) delete *list;
}

// A snapshot record of the current story at the head of the undo list.
int Snapshot(RTXEDITOR& e, int16_t kind, const char* name) {
  RTXSTORY* copy = e.story ? e.story->DeepCopy() : nullptr;
  if (!copy) return -1;
  if (!Push(&e.undo, kind, name, copy)) {
    RtxStoryDestroy(copy);
    return -1;
  }
  Cut(&e.undo, e.undoLimit);
  Cut(&e.redo, e.undoLimit);
  Empty(&e.redo);
  e.lastKind = kind;
  return 0;
}

}  // namespace

int Checkpoint(RTXEDITOR& e, int16_t kind, uint16_t position) {
  if (e.lastKind == 8 || e.undoLimit < 1) return 0;
  if (kind == e.lastKind && kind != 4 && kind != 6 && position == e.lastPos) return 0;
  return Snapshot(e, kind, nullptr);
}

int UndoBegin(RTXEDITOR& e, const char* name) {
  if (e.undoLimit < 1) return 0;
  return Snapshot(e, 8, name ? name : "");
}

int UndoEnd(RTXEDITOR& e) {
  e.lastKind = 1;
  return 0;
}

int Undo(RTXEDITOR& e, bool redo) {
  RTXUNDOREC** from = redo ? &e.redo : &e.undo;
  RTXUNDOREC** to = redo ? &e.undo : &e.redo;
  RTXUNDOREC* r = *from;
  if (!r) return -8;
  if (!Push(to, r->kind, r->name, e.story)) return -1;
  RTXSTORY* story = r->snapshot;
  r->snapshot = nullptr;
  delete r;
  e.lastKind = 1;
  TakeStory(e, story);
  return 0;
}

void UndoPurge(RTXEDITOR& e) {
  Empty(&e.undo);
  Empty(&e.redo);
}

int SetUndoLimit(RTXEDITOR& e, int16_t limit) {
  e.undoLimit = limit;
  Cut(&e.undo, limit < 0 ? 0 : limit);
  Cut(&e.redo, limit < 0 ? 0 : limit);
  return 0;
}

int UndoState(const RTXEDITOR& e, bool redo, char* buffer, uint16_t* size) {
  const RTXUNDOREC* r = redo ? e.redo : e.undo;
  uint16_t room = size ? *size : 0;
  auto putKind = [&](uint16_t kind) {
    if (buffer) {
      buffer[0] = char(kind & 0xFF);
      buffer[1] = char(kind >> 8);
    }
    if (size) *size = 0;
  };
  if (!r) {
    putKind(0);
  } else if (r->kind != 8 || room == 0) {
    putKind(uint16_t(r->kind));
  } else {
    size_t length = std::strlen(r->name);
    size_t n = length + 1 <= room ? length + 1 : room;
    if (buffer) std::memcpy(buffer, r->name, n);
    *size = uint16_t(n > length ? length : n);
  }
  return 0;
}

void KeyboardUndo(RTXEDITOR& e) {
  if (e.undoLimit != 1) {
    Undo(e, false);
  } else if (e.toggle == 0) {
    if (Undo(e, false) == 0) e.toggle = 1;
  } else {
    if (Undo(e, true) == 0) e.toggle = 0;
  }
}

}  // namespace rtx
