// Duplicating a medium (a block copy told by event 1189 that it is one, sharing its items until it
// gets its own), discarding a duplicate, and reopening a medium: a duplicate is opened again with
// the medium's flags, the medium's items go where the duplicate does not share them, and the
// duplicate's bytes take the medium's place, so that the host keeps its medium pointer.
#include <cstring>

#include "avi/mmioproc.h"
#include "media.h"
#include "platform/user.h"

namespace blpavi {
namespace {

size_t MediumSize(const tagAVIMEDIUM* m) { return MediumBytes(m->base.filter ? m->base.filter->mediumSize : 0); }

FREEPROC FreeOf(tagAVIMEDIUM* m) { return reinterpret_cast<FREEPROC>(m->base.filter->free); }

int32_t Get(void* host, tagAVIMEDIUM* m, WORD id, int32_t preset) {
  tagPARMBLOCK b{PARMBLOCK_SIZE, PARMBLOCK_VERSION, id, 0, DWORD(preset), 0, nullptr};
  GETMEDIUMPARM(host, m, &b);
  return int32_t(b.value);
}

}  // namespace

tagAVIMEDIUM* DuplicateMedium(void* host, tagAVIMEDIUM* m) {
  if (!m || !m->base.filter) return nullptr;
  auto* copy = static_cast<tagAVIMEDIUM*>(DUPBLOCK(m, DWORD(MediumSize(m)), 0));
  auto* record = static_cast<tagFILTERINFO*>(DUPBLOCK(m->base.filter, sizeof(tagFILTERINFO), 0));
  if (!copy || !record) {
    FREEBLOCK(copy);
    FREEBLOCK(record);
    return nullptr;
  }
  copy->base.filter = record;
  // The copy learns it is one; the copied medium is its record's origin (never an address in a
  // 32-bit value).
  auto event = reinterpret_cast<EVENTPROC>(record->event);
  int32_t answer = event ? event(host, copy, 0, 1189, 0, 0) : 1;
  if (answer == HOSTERR_MEMORY) {
    FREEBLOCK(record);
    FREEBLOCK(copy);
    return nullptr;
  }
  record->duplicatedFrom = m;
  return copy;
}

void DiscardDuplicate(tagAVIMEDIUM* copy) {
  if (!copy) return;
  tagFILTERINFO* record = copy->base.filter;
  if (record && record->free) FreeOf(copy)(copy, 0xFFFFFFFF, record->duplicatedFrom);
  FREEBLOCK(record);
  FREEBLOCK(copy);
}

int16_t ReopenMedium(void* host, tagAVIMEDIUM* m, bool full, bool* replaced) {
  if (replaced) *replaced = false;
  if (!m || !m->base.filter) return HOSTERR_UNSUPPORTED;
  // 1. What the host set: start, length, hold and position.
  const int32_t start = Get(host, m, 31, 0), length = Get(host, m, 33, NO_TIME), hold = Get(host, m, 52, 0),
                position = Get(host, m, 8, 0);
  // 2. The request the medium was opened with, in the short form.
  tagOPENREQUEST request{};
  request.size = OPENREQUEST_SHORT;
  request.version = PARMBLOCK_VERSION;
  request.file = m->name ? m->name : "";
  request.flags = m->flags;
  request.mask = 0;
  RECT16 unset{RECT_UNSET, RECT_UNSET, RECT_UNSET, RECT_UNSET};
  request.shortForm.first = request.shortForm.second = unset;
  tagPARMBLOCK p{PARMBLOCK_SIZE, PARMBLOCK_VERSION, 34, 0, 0, sizeof(RECT16), &request.shortForm.first};
  GETMEDIUMPARM(host, m, &p);
  tagPARMBLOCK q{PARMBLOCK_SIZE, PARMBLOCK_VERSION, 35, 0, 0, sizeof(RECT16), &request.shortForm.second};
  GETMEDIUMPARM(host, m, &q);
  // 3. The duplicate opened again.
  tagAVIMEDIUM* copy = nullptr;
  int16_t code = 0;
  if (m->flags & MEDIUM_EDITABLE) {
    if (!full && (!m->view || StreamCount(m) == 0)) return 0;
    if (!(copy = DuplicateMedium(host, m))) return HOSTERR_MEMORY;
    if (full) {
      FreeOf(copy)(copy, 0xFFFFFFBB, m);
      code = OwnOpen(host, copy, nullptr, &request);
    } else {
      code = HandToBase(host, copy, nullptr, &request, true);
    }
  } else {
    // Changes not yet saved are offered for saving first. A medium whose base part the plug-in
    // fills (0x1000) opens in own mode again: handed to the base filter without a view it would
    // have no player.
    if ((code = AVISAVE(1, m, host)) != 0) return code;
    if (!(copy = DuplicateMedium(host, m))) return HOSTERR_MEMORY;
    FreeOf(copy)(copy, 0xFFFFFFFB, m);
    code = (copy->flags & MEDIUM_OWNBASE) ? OwnOpen(host, copy, nullptr, &request)
                                          : PassThroughOpen(host, copy, nullptr, &request);
  }
  if (code) {
    // An own-mode open that failed has already given back what the copy held.
    DiscardDuplicate(copy);
    return code;
  }
  Repaint(host);
  // 4. The medium's own items go, the duplicate's bytes take its place.
  tagFILTERINFO* record = m->base.filter;
  copy->base.filter->duplicatedFrom = record->duplicatedFrom;
  FreeOf(m)(m, 0x7FFFFFFF, copy);
  std::memcpy(record, copy->base.filter, sizeof(tagFILTERINFO));
  std::memcpy(m, copy, MediumSize(m));
  m->base.filter = record;
  ForgetHandleWord(&copy->handle);
  for (int32_t i = 0; i < StreamCount(m); ++i) m->streams->elements[i]->SetMedium(m);
  if (m->view) BindMciFile(m->view, m);
  FREEBLOCK(copy->base.filter);
  FREEBLOCK(copy);
  if (replaced) *replaced = true;
  // 5. The host's settings back, and the frame shown again, where the base filter plays the
  // medium: not when the plug-in filled the base part itself.
  auto* h = static_cast<tagHOSTRECORD*>(host);
  if (!(m->state & STATE_PASSTHROUGH) &&
      ((m->flags & MEDIUM_OWNBASE) || ((m->flags & MEDIUM_EDITABLE) && !(h && IsWindowVisible(h->window24)))))
    return 0;
  for (const auto& [id, value] : {std::pair<WORD, int32_t>{52, hold}, {31, start}, {33, length}, {8, position}}) {
    tagPARMBLOCK b{PARMBLOCK_SIZE, PARMBLOCK_VERSION, id, 0, DWORD(value), 0, nullptr};
    if (!SETMEDIUMPARM(host, m, &b)) return LASTERROR(host);
  }
  auto show = reinterpret_cast<SHOWPROC>(record->showAtTime);
  if (show && h && h->time < NO_TIME) show(host, m, h->time - record->startOffset, 0, 0);
  return 0;
}

}  // namespace blpavi
