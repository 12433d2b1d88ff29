// The caret tracker of a story: the caret place of a text position on the story's layout, and
// moves of the default cursor by layout units (next and previous caret stop, next word and word
// start, line end and start, the lines above and below at a remembered column). Places keep the
// layout index of their item so that a move goes on from the very item the caret stands at.
#include "rtx.h"
#include "rtx_private.h"

namespace {

bool IsStop(uint16_t kind) {
  return kind == RTXL_CELL || kind == RTXL_SPACE || kind == RTXL_HARDEND || kind == RTXL_SOFTEND ||
         kind == RTXL_OBJECT;
}
bool IsLineEnd(uint16_t kind) { return kind == RTXL_HARDEND || kind == RTXL_SOFTEND; }
// Items that end the items of a line when walking forward.
bool EndsLine(uint16_t kind) { return kind <= RTXL_LINE || kind == RTXL_END; }

const RTXLAYOUTITEM& Item(const RTXARRAY& l, uint32_t k) { return l.at<RTXLAYOUTITEM>(uint16_t(k)); }

RTXCARETPLACE PlaceOf(const RTXARRAY& l, uint32_t k, bool rightEdge) {
  const RTXLAYOUTITEM& it = Item(l, k);
  return {rightEdge ? it.right : it.left, it.top, it.height, uint16_t(k)};
}

constexpr int32_t kNone = -1;

int32_t NextStop(const RTXARRAY& l, int32_t from) {
  for (int32_t k = from + 1; k < l.count(); ++k)
    if (IsStop(Item(l, k).kind)) return k;
  return kNone;
}

int32_t PrevStop(const RTXARRAY& l, int32_t from) {
  for (int32_t k = from - 1; k >= 0; --k)
    if (IsStop(Item(l, k).kind)) return k;
  return kNone;
}

int32_t LastStop(const RTXARRAY& l) { return PrevStop(l, l.count()); }

// The line item that holds item k, or kNone.
int32_t LineOf(const RTXARRAY& l, int32_t k) {
  for (; k >= 0; --k) {
    uint16_t kind = Item(l, k).kind;
    if (kind == RTXL_LINE) return k;
    if (kind < RTXL_LINE) return kNone;
  }
  return kNone;
}

// The first caret stop of the word whose start item is w.
int32_t WordFirstStop(const RTXARRAY& l, int32_t w) { return NextStop(l, w); }

int32_t PrevWordStart(const RTXARRAY& l, int32_t from) {
  for (int32_t k = from - 1; k >= 0; --k)
    if (Item(l, k).kind == RTXL_WORD) return k;
  return kNone;
}

// On the line whose item is line: the first cell whose middle is at or beyond column, else the
// line's end item.
int32_t AtColumn(const RTXARRAY& l, int32_t line, int16_t column) {
  int32_t end = kNone;
  for (int32_t k = line + 1; k < l.count() && !EndsLine(Item(l, k).kind); ++k) {
    const RTXLAYOUTITEM& it = Item(l, k);
    if (IsLineEnd(it.kind)) {
      end = k;
      break;
    }
    if (IsStop(it.kind) && (int32_t(it.left) + it.right) / 2 >= column) return k;
  }
  return end;
}

}  // namespace

RTXCARETPLACE RTXSTORY::Place(uint16_t pos) const {
  const RTXARRAY& l = layout;
  int32_t mi = Map(pos, nullptr);
  uint16_t kind = mi < 0 ? uint16_t(RTXM_END) : items.at<RTXMARKUPITEM>(uint16_t(mi)).kind;
  if (kind == RTXM_END) {
    // The right edge of the last line's last caret stop, or of the line when it has none.
    int32_t line = kNone;
    for (int32_t k = l.count() - 1; k >= 0 && line == kNone; --k)
      if (Item(l, k).kind == RTXL_LINE) line = k;
    if (line == kNone) return {};
    int32_t last = kNone;
    for (int32_t k = line + 1; k < l.count() && !EndsLine(Item(l, k).kind); ++k)
      if (IsStop(Item(l, k).kind)) last = k;
    if (last != kNone) return PlaceOf(l, uint32_t(last), true);
    const RTXLAYOUTITEM& ln = Item(l, uint32_t(line));
    return {ln.right, ln.top, ln.height, 0xFFFF};
  }
  for (int32_t k = 0; k < l.count(); ++k) {
    const RTXLAYOUTITEM& it = Item(l, k);
    if (!IsStop(it.kind) || it.data < pos) continue;
    switch (kind) {
      case RTXM_PARA:  // the end of the line before the mark
        if (it.kind == RTXL_HARDEND) return PlaceOf(l, uint32_t(k), false);
        break;
      case RTXM_LINE:  // the hard end the break makes
        if (it.kind == RTXL_HARDEND) return PlaceOf(l, uint32_t(k), false);
        break;
      case RTXM_OBJECT:  // the object's cell, after it
        if (it.kind == RTXL_OBJECT) return PlaceOf(l, uint32_t(k), true);
        break;
      default:  // a character, a tab, a non-breaking space or a page break: the next caret stop
        return PlaceOf(l, uint32_t(k), false);
    }
  }
  return {};
}

void RTXSTORY::Resync() {
  RTXCURSOR* c = tracker.cursor;
  if (!c || c->caret.pos == 0xFFFF) {
    tracker.caret = tracker.anchor = RTXCARETPLACE{};
    return;
  }
  tracker.caret = Place(c->caret.pos);
  tracker.anchor = c->anchor.pos == c->caret.pos ? tracker.caret : Place(c->anchor.pos);
}

int RTXSTORY::TrackerMove(uint16_t flags, uint16_t unit, uint16_t index) {
  RTXCURSOR* c = tracker.cursor;
  if (!c) return 0;
  if (!laidOut) {
    // After an edit a vertical move takes its column afresh.
    Layout(0);
    tracker.lastUnit = 0;
  }
  const RTXARRAY& l = layout;
  const uint16_t keep = flags & (RTXMV_KEEPANCHOR | RTXMV_NOANCHORSET);
  int moved = 0;
  int32_t reached = kNone;
  if (flags & RTXMV_UNIT) {
    // Go on from the item given, or the one the caret stands at when the place still names it.
    int32_t from = index < l.count() ? index : tracker.caret.index;
    if (from >= l.count() || !IsStop(Item(l, from).kind) || Item(l, from).data != c->caret.pos) {
      tracker.caret = Place(c->caret.pos == 0xFFFF ? 1 : c->caret.pos);
      tracker.lastUnit = 0;  // the cursor was moved by other means
      from = tracker.caret.index < l.count() ? tracker.caret.index : kNone;
    } else if (from != tracker.caret.index) {
      tracker.caret = PlaceOf(l, uint32_t(from), false);
    }
    const bool vertical = unit == 26 || unit == 27;
    if (vertical && tracker.lastUnit != 26 && tracker.lastUnit != 27) tracker.column = tracker.caret.x;
    tracker.lastUnit = unit;
    if (from == kNone) return 0;
    switch (unit) {
      case 1:
      case 25: reached = NextStop(l, from); break;
      case 2:
      case 24: reached = PrevStop(l, from); break;
      case 3: {
        int32_t w = kNone;
        for (int32_t k = from + 1; k < l.count() && w == kNone; ++k)
          if (Item(l, k).kind == RTXL_WORD) w = k;
        // Past the last word the caret goes to the end of the story.
        reached = w == kNone ? LastStop(l) : WordFirstStop(l, w);
        break;
      }
      case 5: {
        int32_t w = PrevWordStart(l, from);
        if (w != kNone && WordFirstStop(l, w) == from) w = PrevWordStart(l, w);
        // Before the first word the caret goes to the start of the story.
        reached = w == kNone ? NextStop(l, 0) : WordFirstStop(l, w);
        break;
      }
      case 8:
        for (int32_t k = from; k < l.count() && reached == kNone && !EndsLine(Item(l, k).kind); ++k)
          if (IsLineEnd(Item(l, k).kind)) reached = k;
        break;
      case 9: {
        int32_t line = LineOf(l, from);
        if (line != kNone) reached = NextStop(l, line);
        break;
      }
      case 26:
      case 27: {
        int32_t line = LineOf(l, from), target = kNone;
        if (line == kNone) break;
        if (unit == 26) {
          for (int32_t k = line - 1; k >= 0 && target == kNone; --k)
            if (Item(l, k).kind == RTXL_LINE) target = k;
        } else {
          for (int32_t k = line + 1; k < l.count() && target == kNone; ++k)
            if (Item(l, k).kind == RTXL_LINE) target = k;
        }
        if (target != kNone) reached = AtColumn(l, target, tracker.column);
        break;
      }
      default: break;
    }
    if (reached == kNone || reached == from) return 0;
    moved = Move(c, int32_t(Item(l, reached).data), keep);
  } else {
    moved = Move(c, unit ? unit : 1, flags);
    tracker.lastUnit = 0;
    if (index < l.count() && IsStop(Item(l, index).kind)) reached = index;
  }
  if (reached == kNone) {
    Resync();
    return moved;
  }
  tracker.caret = PlaceOf(l, uint32_t(reached), false);
  if (!(flags & RTXMV_KEEPANCHOR)) tracker.anchor = tracker.caret;
  return moved;
}
