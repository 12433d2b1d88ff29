// Cursors of a story: creation in the story's list, absolute, relative and unit moves (kept
// within the first insertion point and the end item), shifting after insertions and deletions,
// the typing attribute, and recomputing the style and attribute found at a cursor.
#include <cmath>
#include <initializer_list>
#include <new>

#include "rtx.h"
#include "rtx_private.h"

// When the head goes, the next cursor takes its place, and a tracker that used this cursor lets go
// of it.
RTXCURSOR::~RTXCURSOR() {
  if (prev) prev->next = next;
  if (next) next->prev = prev;
  if (story && story->head == this) story->head = next;
  if (story && story->tracker.cursor == this) story->tracker.cursor = nullptr;
}

RTXCURSOR* RTXSTORY::CreateCursor(int16_t id) {
  auto* c = new (std::nothrow) RTXCURSOR;
  if (!c) return nullptr;
  c->id = id;
  c->story = this;
  if (!head) {
    head = c;
  } else {
    // Later cursors go in right behind the head, so the first one created stays the head.
    c->next = head->next;
    c->prev = head;
    if (head->next) head->next->prev = c;
    head->next = c;
  }
  return c;
}

RTXCURSOR* RTXSTORY::FindCursor(int16_t id) const {
  for (RTXCURSOR* c = head; c; c = c->next)
    if (c->id == id) return c;
  return nullptr;
}

// Stores the item, offset, kind and value found at pos along with it, so an end has to be set
// again whenever the items before it change.
void RTXSTORY::SetEnd(RTXPOS& end, uint16_t pos) const {
  end.pos = pos;
  uint16_t offset = 0;
  int32_t i = Map(pos, &offset);
  end.item = uint16_t(i < 0 ? 0 : i);
  end.offset = offset;
  if (i >= 0) {
    end.kind = items.at<RTXMARKUPITEM>(uint16_t(i)).kind;
    end.value = items.at<RTXMARKUPITEM>(uint16_t(i)).value;
  } else {
    end.kind = end.value = 0;
  }
}

// An end exactly at p moves behind inserted positions. After 2 positions are deleted at 5, an end
// at 6 falls back to 5 and one at 9 moves to 7. Ends at 0xFFFF are unset and stay so.
void RTXSTORY::Shift(uint16_t p, int32_t n) {
  for (RTXCURSOR* c = head; c; c = c->next) {
    for (RTXPOS* end : {&c->caret, &c->anchor}) {
      if (end->pos == 0xFFFF) continue;
      if (n > 0) {
        if (end->pos >= p) SetEnd(*end, uint16_t(end->pos + n));
      } else if (n < 0) {
        uint32_t m = uint32_t(-n);
        if (end->pos >= p && end->pos < p + m) SetEnd(*end, p);
        else if (end->pos >= p + m) SetEnd(*end, uint16_t(end->pos - m));
      }
    }
    if (c->caret.pos == c->anchor.pos) c->selection = 0;
  }
}

namespace {

// The next position after p, stepping over changes; p itself at the end item.
uint16_t Next(const RTXSTORY& s, uint16_t p) { return p < s.EndPos() ? uint16_t(p + 1) : p; }
uint16_t Prev(uint16_t p) { return p > 1 ? uint16_t(p - 1) : p; }

// Gives the position of the first mark, end item or, if wanted, line break strictly after p, so
// repeated moves go on from one to the next.
uint16_t ForwardTo(const RTXSTORY& s, uint16_t p, bool lineBreaks) {
  uint16_t pos = 0;
  for (uint16_t i = 0; i < s.items.count(); ++i) {
    const RTXMARKUPITEM& it = s.items.at<RTXMARKUPITEM>(i);
    if (it.kind == RTXM_ATTR) continue;
    uint16_t take = it.kind == RTXM_RUN ? it.value : 1;
    if (pos > p && (it.kind == RTXM_PARA || it.kind == RTXM_END || (lineBreaks && it.kind == RTXM_LINE))) return pos;
    pos = uint16_t(pos + take);
  }
  return s.EndPos();
}

}  // namespace

int RTXSTORY::Move(RTXCURSOR* c, int32_t amount, uint16_t flags, const RTXCURSOR* limit) {
  uint16_t old = c->caret.pos;
  // With neither anchor flag the selection collapses at the new caret. RTXMV_KEEPANCHOR alone
  // selects from the old caret; with RTXMV_NOANCHORSET as well, an existing anchor stays and the
  // selection is extended.
  if (!(flags & RTXMV_NOANCHORSET)) c->anchor = c->caret;
  // An unset caret starts from position 1.
  int32_t target = old == 0xFFFF ? 1 : old;
  if (flags & RTXMV_UNIT) {
    uint16_t from = uint16_t(target);
    switch (amount) {
      case 1:
      case 20: target = Next(*this, from); break;
      case 2: target = Prev(from); break;
      case 11: target = ForwardTo(*this, from, true); break;
      case 13:
      case 14: target = ForwardTo(*this, from, false); break;
      case 23:
        if (c->anchor.pos != 0xFFFF && c->anchor.pos > from) target = c->anchor.pos;
        break;
      default: break;
    }
  } else if (flags & RTXMV_RELATIVE) {
    target += amount;
  } else {
    target = amount;
  }
  // Positions stay within the first insertion point and the end item.
  if (target < 1) target = 1;
  if (target > EndPos()) target = EndPos();
  if (limit) {
    if (target < limit->Low()) target = limit->Low();
    if (target > limit->High()) target = limit->High();
  }
  SetEnd(c->caret, uint16_t(target));
  if (!(flags & RTXMV_KEEPANCHOR) || c->anchor.pos == 0xFFFF) c->anchor = c->caret;
  c->selection = c->anchor.pos != c->caret.pos;
  if (c->caret.pos != old) {
    Recompute(c);
    return 1;
  }
  return 0;
}

// Until typing is set, attr holds the computed attribute, so the first call replaces it and later
// calls merge into it. InsertChars then applies it to new characters.
void RTXSTORY::SetTyping(RTXCURSOR* c, const RTXTEXTATTR& a) const {
  if (c->typing) {
    RtxMergeAttr(&c->attr, &a);
  } else {
    c->attr = a;
    c->typing = 1;
  }
}

// Works from the lower end of the cursor and drops a pending typing attribute, so Move calls it
// only when the caret has really moved.
void RTXSTORY::Recompute(RTXCURSOR* c) const {
  uint16_t s = c->Low(), e = c->High();
  if (s == 0xFFFF) return;
  int32_t i = Map(s, nullptr);
  if (i < 0) return;
  uint16_t style, attrIndex;
  rtx::InForce(*this, uint16_t(i), &style, &attrIndex);
  // InForce stops before item i, so a mark at the position itself has to supply its own style.
  if (items.at<RTXMARKUPITEM>(uint16_t(i)).kind == RTXM_PARA) style = items.at<RTXMARKUPITEM>(uint16_t(i)).value;
  c->style = style;
  c->attr = Effective(style, attrIndex);
  c->typing = 0;
  if (!c->selection || e <= s) return;
  // What the whole selection has in common.
  int32_t last = Map(uint16_t(e - 1), nullptr);
  // Only marks and changes can alter the effective attribute, so the other items are skipped. The
  // last selected position is e - 1.
  for (int32_t k = i; k <= last; ++k) {
    const RTXMARKUPITEM& it = items.at<RTXMARKUPITEM>(uint16_t(k));
    if (it.kind == RTXM_PARA) {
      style = it.value;
      attrIndex = 0xFFFF;
    } else if (it.kind == RTXM_ATTR) {
      attrIndex = it.value;
    } else {
      continue;
    }
    RTXTEXTATTR eff = Effective(style, attrIndex);
    RTXTEXTATTR& a = c->attr;
    auto same = [](double x, double y) { return std::fabs(x - y) < 1e-10; };
    if (a.face != eff.face) a.style &= uint8_t(~RTXP_FACE);
    if (a.weight != eff.weight) a.style &= uint8_t(~RTXP_WEIGHT);
    if (!same(a.size, eff.size)) a.style &= uint8_t(~RTXP_SIZE);
    if (!same(a.scale, eff.scale)) a.style &= uint8_t(~RTXP_SCALE);
    if (!same(a.extra, eff.extra)) a.present &= uint8_t(~RTXP_EXTRA);
    if (a.colour != eff.colour) a.present &= uint8_t(~RTXP_COLOUR);
    for (int b = 0; b < 4; ++b)
      if ((a.style ^ eff.style) & (1 << b)) a.present &= uint8_t(~(0x04 << b));
  }
}
