// The view's font selection and DC locks, and layout: one pass over the story that breaks its
// paragraphs into lines at the page width (wrapping at the last space, or inside a word longer
// than the line, always keeping at least one cell per line), lines them up on their baselines,
// justifies and aligns them, and records the result as layout items; plus caret places.
#include <cmath>
#include <cstring>

#include "platform/smartheap.h"
#include "rtx.h"
#include "platform/user.h"
#include "rtx_private.h"

// Loads the font library and looks up its entry points for the view. MAKEFONTCONTEXT,
// DESTROYFONTCONTEXT and FACETOINDEX must all be found for a result of 1. CALCCELLMETRICS may be
// absent, and Cell then falls back on the font context's own tables. When a required entry is
// missing the result is 0 but the library stays loaded, so RtxViewClose still has a handle to
// free.
int RtxViewOpen(RTXVIEW* view, HDC dc) {
  view->dc = dc;
  view->library = LoadLibrary("lsfont.dll");
  // LoadLibrary here reports failure as a value below 32, not as null, so the handle is set to 0
  // for RtxViewClose to test.
  if (view->library < 32) {
    view->library = 0;
    return 0;
  }
  view->make = reinterpret_cast<MAKEFONTCONTEXTFN>(GetProcAddress(view->library, "MAKEFONTCONTEXT"));
  view->destroy = reinterpret_cast<DESTROYFONTCONTEXTFN>(GetProcAddress(view->library, "DESTROYFONTCONTEXT"));
  view->faceToIndex = reinterpret_cast<FACETOINDEXFN>(GetProcAddress(view->library, "FACETOINDEX"));
  view->cellMetrics = reinterpret_cast<void*>(GetProcAddress(view->library, "CALCCELLMETRICS"));
  return view->make && view->destroy && view->faceToIndex;
}

void RtxViewClose(RTXVIEW* view) {
  // The font context goes first, because destroy points into the library that is freed below.
  if (view->font.font && view->destroy) view->destroy(&view->font);
  view->font = LSFONTCONTEXT{};
  if (view->library) FreeLibrary(view->library);
  view->library = 0;
}

// Counts the users of the one DC given to RtxViewOpen; nothing is fetched or released here.
HDC RtxViewLockDC(RTXVIEW* view) {
  ++view->dcLocks;
  return view->dc;
}
void RtxViewUnlockDC(RTXVIEW* view) {
  if (view->dcLocks > 0) --view->dcLocks;
}

// Makes the view's font match an attribute and returns 0 when there is no usable view. The last
// font is kept and reused while face, weight, size and the two low style bits agree, which lets
// Layout call this for each character at little cost.
int RtxSelectFont(RTXVIEW* view, const RTXTEXTATTR* a) {
  if (!view || !view->make) return 0;
  const RTXTEXTATTR& c = view->current;
  if (view->font.font && c.face == a->face && c.weight == a->weight && std::fabs(c.size - a->size) < 1e-10 &&
      (c.style & 3) == (a->style & 3)) {
    // Colour is not part of the comparison above, so it has to be set even when the font is
    // reused.
    if (a->present & RTXP_COLOUR) SetTextColor(view->dc, a->colour);
    return 1;
  }
  if (view->font.font) view->destroy(&view->font);
  view->current = *a;
  LOGFONT request{};
  // A negative lfHeight asks Windows for a character height, without internal leading, instead of
  // a cell height.
  request.lfHeight = rtx::Clamp16(-(a->size + 0.5));
  request.lfWeight = a->weight;
  request.lfItalic = a->style & RTXS_ITALIC;
  request.lfUnderline = (a->style & RTXS_UNDERLINE) ? 1 : 0;
  int ok = view->make(WORD(a->face), &request, view->dc, &view->font);
  if (a->present & RTXP_COLOUR) SetTextColor(view->dc, a->colour);
  return ok;
}

namespace {

using CellFn = int16_t (*)(LSFONTCONTEXT*, WORD, RECT*, int16_t*, int16_t*);

// Gives the unscaled advance and the height of one character in the selected font, so
// RtxSelectFont must have run first.
void Cell(RTXVIEW* v, uint8_t ch, int16_t* width, int16_t* height) {
  if (v->cellMetrics) {
    RECT box{};
    int16_t adv = 0, third = 0;
    reinterpret_cast<CellFn>(v->cellMetrics)(&v->font, ch, &box, &adv, &third);
    *width = adv;
    *height = int16_t(box.bottom - box.top);
  } else {
    *width = v->font.widths[ch];
    *height = v->font.metrics.tmHeight;
  }
}

// Rounded to the nearest unit and kept within 16 bits (sizes and geometry come from outside).
int16_t Round(double d) { return rtx::Clamp16(std::floor(d + 0.5)); }

// Appends items to the new layout and remembers any failure in ok, which stops the walk in Layout.
// Items are kept by index and fetched again through At.
struct Builder {
  RTXSTORY& s;
  RTXARRAY& out;
  bool ok = true;
  int32_t Add(const RTXLAYOUTITEM& it) {
    int32_t k = out.Append(&it);
    if (k < 0) ok = false;
    return k;
  }
  RTXLAYOUTITEM& At(int32_t k) { return out.at<RTXLAYOUTITEM>(uint16_t(k)); }
};

// Grows a rectangle to take in another. While empty is set the old rectangle is only a starting
// mark, so it is replaced and does not stretch the result.
void Union(RTXLAYOUTITEM& into, const RTXLAYOUTITEM& r, bool& empty) {
  if (empty) {
    into.left = r.left, into.top = r.top, into.right = r.right, into.bottom = r.bottom;
    empty = false;
    return;
  }
  if (r.left < into.left) into.left = r.left;
  if (r.top < into.top) into.top = r.top;
  if (r.right > into.right) into.right = r.right;
  if (r.bottom > into.bottom) into.bottom = r.bottom;
}

}  // namespace

namespace {

// The layout indices of the lines of a layout.
void Lines(const RTXARRAY& l, RTXARRAY& out) {
  out.Create(sizeof(uint16_t), 64);
  for (uint16_t k = 0; k < l.count(); ++k)
    if (l.at<RTXLAYOUTITEM>(k).kind == RTXL_LINE) out.Append(&k);
}

bool SameRect(const RTXLAYOUTITEM& a, const RTXLAYOUTITEM& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Whether two lines of the same box show the same: their hashes and, since hashes of different
// text can agree, their items one by one (characters, boxes and attributes).
bool SameLine(const RTXSTORY& s, const RTXARRAY& old, uint16_t o, const RTXARRAY& fresh, uint16_t n) {
  // The hash is the cheap test and settles most changed lines; equal hashes prove nothing, so the
  // items are compared next.
  if (old.at<RTXLAYOUTITEM>(o).data != fresh.at<RTXLAYOUTITEM>(n).data) return false;
  for (uint16_t i = uint16_t(o + 1), j = uint16_t(n + 1);; ++i, ++j) {
    // A line has no stored length: its items run until the next kind of RTXL_LINE or lower, the
    // end item or the end of the array. Two lines agree only if both stop at the same step.
    bool endA = i >= old.count() || old.at<RTXLAYOUTITEM>(i).kind <= RTXL_LINE || old.at<RTXLAYOUTITEM>(i).kind == RTXL_END;
    bool endB = j >= fresh.count() || fresh.at<RTXLAYOUTITEM>(j).kind <= RTXL_LINE || fresh.at<RTXLAYOUTITEM>(j).kind == RTXL_END;
    if (endA || endB) return endA && endB;
    const RTXLAYOUTITEM& a = old.at<RTXLAYOUTITEM>(i);
    const RTXLAYOUTITEM& b = fresh.at<RTXLAYOUTITEM>(j);
    if (a.kind != b.kind || !SameRect(a, b) || a.height != b.height) return false;
    if (a.kind == RTXL_CELL) {
      // Old cells hold positions in the text as it was at the last layout, so they are read from
      // laidText; the current text may already have shifted.
      uint8_t ca = a.data < s.laidText.length() ? s.laidText.data()[a.data] : 0;
      uint8_t cb = b.data < s.text.length() ? s.text.data()[b.data] : 0;
      if (ca != cb) return false;
    } else if (a.kind == RTXL_ATTR) {
      // Equal attributes can stand at different indices, so their contents are compared. An index
      // out of range counts as a change.
      if (a.data >= s.attrs.count() || b.data >= s.attrs.count() ||
          !RtxAttrSame(&s.attrs.at<RTXTEXTATTR>(uint16_t(a.data)), &s.attrs.at<RTXTEXTATTR>(uint16_t(b.data))))
        return false;
    }
  }
}

// Invalidates a strip as high as the line and as wide as the page, not just the line's box. LPtoDP
// is needed because InvalidateRect takes client pixels while layout items are in logical units.
void Band(const RTXSTORY& s, const RTXLAYOUTITEM& line) {
  bool unbounded = std::fabs(s.attr.pageWidth) < 1e-10 || s.attr.pageMode == 2;
  POINT p[2] = {{0, line.top}, {int16_t(unbounded ? 30000 : Round(s.attr.pageWidth)), line.bottom}};
  LPtoDP(s.view->dc, p, 2);
  RECT r{p[0].x, p[0].y, p[1].x, p[1].y};
  InvalidateRect(s.view->window, &r, TRUE);
}

// Invalidates the lines that changed between the old layout and the new one.
void Repaint(RTXSTORY& s, const RTXARRAY& fresh) {
  // Lines are paired by their number from the top, not by content. If 10 lines become 12, the
  // first 10 are compared pair by pair and the last 2 are invalidated outright. A line that moved
  // needs both its old and its new strip redrawn.
  RTXARRAY a, b;
  Lines(s.layout, a);
  Lines(fresh, b);
  uint16_t common = a.count() < b.count() ? a.count() : b.count();
  for (uint16_t k = 0; k < common; ++k) {
    const RTXLAYOUTITEM& o = s.layout.at<RTXLAYOUTITEM>(a.at<uint16_t>(k));
    const RTXLAYOUTITEM& n = fresh.at<RTXLAYOUTITEM>(b.at<uint16_t>(k));
    if (!SameRect(o, n)) {
      Band(s, o);
      Band(s, n);
    } else if (!SameLine(s, s.layout, a.at<uint16_t>(k), fresh, b.at<uint16_t>(k))) {
      Band(s, n);
    }
  }
  for (uint16_t k = common; k < a.count(); ++k) Band(s, s.layout.at<RTXLAYOUTITEM>(a.at<uint16_t>(k)));
  for (uint16_t k = common; k < b.count(); ++k) Band(s, fresh.at<RTXLAYOUTITEM>(b.at<uint16_t>(k)));
}

}  // namespace

// Builds a complete new layout in fresh and swaps it in at the end, so the old one stays available
// for Repaint. Items are placed with their tops at y as they arrive, and finishLine moves them
// once the line's height is known. Without a view or memory for the array the old layout stays.
void RTXSTORY::Layout(int repaint) {
  RTXARRAY fresh;
  if (!fresh.Create(sizeof(RTXLAYOUTITEM), 100) || !view) return;
  RtxViewLockDC(view);
  Builder b{*this, fresh};
  b.Add({RTXL_START, 0, 0, 0, 0, 0, 0});
  int32_t frameIndex = b.Add({RTXL_FRAME, 0, 0, 0, 0, 0, 0});
  bool frameEmpty = true;
  const int16_t x0 = Round(attr.left);
  int32_t y = Round(attr.top);
  const bool unbounded = std::fabs(attr.pageWidth) < 1e-10 || attr.pageMode == 2;
  // The limit is a coordinate on the page, not a width: page width 600 and right margin 50 give
  // 550, whatever the left margin.
  const int32_t limit = unbounded ? 0x8000 : Round(attr.pageWidth) - Round(attr.right);

  // An attrIndex of 0xFFFF means no attribute beyond the paragraph style. A lastPut of 0xFFFE
  // means the current line has no attribute item yet.
  uint16_t style = 0, attrIndex = 0xFFFF, lastPut = 0xFFFE;
  RTXTEXTATTR lastAttr{};
  double prevAfter = 0;
  bool firstPara = true;
  // Per-paragraph and per-line state.
  int32_t paraIndex = -1, lineIndex = -1, wordIndex = -1, lastBreakItem = -1;
  bool paraEmpty = true, firstLine = true;
  int32_t lineLimit = 0, x = x0;
  int16_t ascent = 0, height = 0, centred = 0;
  int spaces = 0, cells = 0;
  uint16_t lastBreakPos = 0;
  // The embedded objects of the current line: layout index, instance and whether centred.
  struct LineObject {
    uint16_t item, instance, centred;
  };
  RTXARRAY objects;
  if (!objects.Create(sizeof(LineObject), 8)) {
    RtxViewUnlockDC(view);
    return;
  }
  auto objectAt = [&](uint16_t item) -> const LineObject* {
    for (uint16_t k = 0; k < objects.count(); ++k)
      if (objects.at<LineObject>(k).item == item) return &objects.at<LineObject>(k);
    return nullptr;
  };
  // Objects are appended in rising item order, so removing from the tail is enough; passing 0
  // empties the list.
  auto dropObjectsFrom = [&](uint16_t item) {
    while (objects.count() && objects.at<LineObject>(uint16_t(objects.count() - 1)).item >= item)
      objects.Delete(uint16_t(objects.count() - 1));
  };

  const RTXPARASTYLE* ps = Style(0);
  // Selects the paragraph style's base font to measure lines that have no height of their own.
  // This changes the view's font, and the walk selects again before it measures a character.
  auto baseMetrics = [&](int16_t* asc, int16_t* h) {
    RTXTEXTATTR base = ps ? ps->base : RTXTEXTATTR{};
    RtxSelectFont(view, &base);
    *asc = view->font.metrics.tmAscent;
    *h = view->font.metrics.tmHeight;
  };
  auto startLine = [&]() {
    lineIndex = b.Add({RTXL_LINE, 0, int16_t(x0), int16_t(y), int16_t(x0), int16_t(y), 0});
    ascent = height = centred = 0;
    spaces = cells = 0;
    wordIndex = -1;
    lastBreakItem = -1;
    dropObjectsFrom(0);
    // The first-line indent replaces the left indent, it is not added to it. Lines after a wrap or
    // a line break use the left indent.
    x = x0 + Round(firstLine ? (ps ? ps->firstIndent : 0) : (ps ? ps->leftIndent : 0));
    lastPut = 0xFFFE;
  };
  // Finishes the line: baselines, hash, line end, justification and alignment.
  // endPos is the position of the mark, break or end item that ends a line not wrapped.
  auto finishLine = [&](bool wrapped, uint16_t endPos) {
    // No line is open, so there is nothing to finish; lineIndex is set back to -1 at the end of
    // this function.
    if (lineIndex < 0) return;
    if (centred) {
      if (height < centred) {
        // Centred items taller than the line push it out equally above and below. With ascent 16,
        // height 20 and centred 30 the ascent becomes 21 and the height 30.
        ascent = int16_t(ascent + (centred - height) / 2);
        height = centred;
      } else {
        centred = height;
      }
    }
    int16_t asc0 = 0, h0 = 0;
    if (cells == 0 && b.out.count() == uint16_t(lineIndex + 1)) {
      baseMetrics(&asc0, &h0);
      ascent = asc0;
      height = h0;
    } else if (height == 0) {
      // Spaces and tabs do not raise height, so a line made only of them also takes the base
      // font's size.
      baseMetrics(&asc0, &h0);
      ascent = asc0;
      height = h0;
    }
    RTXLAYOUTITEM& line = b.At(lineIndex);
    bool empty = true;
    uint32_t hash = 0;
    int shift = 0;
    int32_t lastRight = x0;
    for (uint16_t k = uint16_t(lineIndex + 1); k < fresh.count(); ++k) {
      RTXLAYOUTITEM& it = b.At(k);
      if (it.kind == RTXL_CELL || it.kind == RTXL_SPACE || it.kind == RTXL_SOFTEND || it.kind == RTXL_CENTRED) {
        // For cells, height holds the ascent, so ascent - height drops each onto the common
        // baseline: a cell of ascent 12 on a line of ascent 16 moves down 4. Centred items are
        // placed by their full box height instead.
        int16_t dy = it.kind == RTXL_CENTRED ? int16_t((height - (it.bottom - it.top)) / 2) : int16_t(ascent - it.height);
        if (it.kind == RTXL_CENTRED) it.kind = RTXL_CELL;
        it.top = int16_t(it.top + dy);
        it.bottom = int16_t(it.bottom + dy);
        // The shift makes the hash depend on order: "ab" gives 97 + 196 = 293 and "ba" gives 98 +
        // 194 = 292. After 24 the shift starts again at 0, so long lines can collide, which
        // SameLine allows for.
        if (it.kind == RTXL_CELL) hash += uint32_t(int32_t(int8_t(text.data()[it.data]))) << shift;
        if (it.kind == RTXL_SPACE) hash += uint32_t(32) << shift;
        if (it.kind != RTXL_SOFTEND) {
          shift = shift == 24 ? 0 : shift + 1;
          Union(line, it, empty);
        }
        lastRight = it.right;
      } else if (it.kind == RTXL_ATTR) {
        hash += RtxAttrHash(&attrs.at<RTXTEXTATTR>(uint16_t(it.data)));
      } else if (it.kind == RTXL_OBJECT) {
        // On the baseline, or centred on the line like a centred cell.
        const LineObject* o = objectAt(k);
        int16_t dy = o && o->centred ? int16_t((height - it.height) / 2) : int16_t(ascent - it.height);
        it.top = int16_t(it.top + dy);
        it.bottom = int16_t(it.bottom + dy);
        // SameLine compares only kind and box for objects, so the instance enters the hash to show
        // that one object has replaced another of the same size.
        if (o) hash += o->instance;
        Union(line, it, empty);
        lastRight = it.right;
      }
    }
    // Word rectangles.
    for (uint16_t k = uint16_t(lineIndex + 1); k < fresh.count(); ++k) {
      if (b.At(k).kind != RTXL_WORD) continue;
      bool we = true;
      for (uint16_t m = uint16_t(k + 1); m < fresh.count() && b.At(m).kind != RTXL_WORD; ++m)
        if (b.At(m).kind == RTXL_CELL) Union(b.At(k), b.At(m), we);
    }
    // A line with nothing visible keeps a zero-width box of full height.
    if (empty) line.left = line.right = int16_t(x0), line.top = int16_t(y), line.bottom = int16_t(y + height);
    line.height = ascent;
    line.data = hash;
    if (!wrapped) {
      // The hard end records the position of the mark or break that closed the line. A wrapped
      // line already carries a soft end, added before this call.
      b.Add({RTXL_HARDEND, ascent, int16_t(lastRight), int16_t(y), int16_t(lastRight), int16_t(y + ascent), endPos});
    }
    if (!unbounded) {
      // Shifts everything from an item to the end of the list. The open line is the last thing in
      // the list, so no other line is touched. Attribute items have no box and are skipped.
      auto moveAfter = [&](uint16_t from, int32_t dx) {
        for (uint16_t k = from; k < fresh.count(); ++k) {
          RTXLAYOUTITEM& it = b.At(k);
          if (it.kind == RTXL_ATTR) continue;
          it.left = int16_t(it.left + dx);
          it.right = int16_t(it.right + dx);
        }
      };
      // Only wrapped lines are justified, so the last line of a paragraph and lines ended by a
      // break keep their natural spacing.
      if (wrapped && ps && ps->justify >= 1e-10) {
        // Trailing spaces take no part.
        uint16_t lastCell = uint16_t(lineIndex);
        for (uint16_t k = uint16_t(lineIndex + 1); k < fresh.count(); ++k)
          if (b.At(k).kind == RTXL_CELL || b.At(k).kind == RTXL_OBJECT) lastCell = k;
        int count = 0;
        int32_t width = 0;
        for (uint16_t k = uint16_t(lineIndex + 1); k <= lastCell; ++k) {
          if (b.At(k).kind == RTXL_SPACE) ++count;
          if (b.At(k).kind == RTXL_CELL || b.At(k).kind == RTXL_OBJECT) width = b.At(k).right - x0;
        }
        // The style's justify value is the share of the free width to hand out: 1 fills the line,
        // 0.5 fills half the gap.
        int32_t amount = Round((lineLimit - x0 - width) * ps->justify);
        if (amount > 0 && count > 0) {
          int seen = 0;
          for (uint16_t k = uint16_t(lineIndex + 1); k <= lastCell; ++k) {
            if (b.At(k).kind != RTXL_SPACE) continue;
            // The remainder goes one unit at a time to the first spaces: 10 units over 3 spaces
            // give 4, 3 and 3. Everything after a widened space moves along with it.
            int32_t extra = amount / count + (seen < amount % count ? 1 : 0);
            ++seen;
            b.At(k).right = int16_t(b.At(k).right + extra);
            moveAfter(uint16_t(k + 1), extra);
          }
        }
      }
      int32_t lineRight = x0;
      for (uint16_t k = uint16_t(lineIndex + 1); k < fresh.count(); ++k)
        if (b.At(k).kind == RTXL_CELL || b.At(k).kind == RTXL_OBJECT || b.At(k).kind == RTXL_SPACE) lineRight = b.At(k).right;
      if (wrapped) {
        // Trailing spaces of a wrapped line do not count in its width.
        for (uint16_t k = uint16_t(lineIndex + 1); k < fresh.count(); ++k)
          if (b.At(k).kind == RTXL_CELL || b.At(k).kind == RTXL_OBJECT) lineRight = b.At(k).right;
      }
      // With a limit of 550 and a line ending at 450, free is 100: alignment 1 moves the line by
      // 50, any other nonzero value by 100. A fully justified line has nothing left to move.
      int32_t free = lineLimit - lineRight;
      uint16_t align = ps ? ps->align : 0;
      int32_t dx = align == 0 ? 0 : align == 1 ? free / 2 : free;
      if (dx) moveAfter(uint16_t(lineIndex + 1), dx);
      // The line rectangle again after the moves.
      RTXLAYOUTITEM& ln = b.At(lineIndex);
      // Starting from empty makes the first moved item replace the old box; otherwise the box
      // would still include where the line stood before.
      bool e2 = true;
      for (uint16_t k = uint16_t(lineIndex + 1); k < fresh.count(); ++k) {
        const RTXLAYOUTITEM& it = b.At(k);
        if (it.kind == RTXL_CELL || it.kind == RTXL_SPACE || it.kind == RTXL_OBJECT) Union(ln, it, e2);
      }
      if (e2) ln.left = ln.right = int16_t(x0 + dx);
    }
    bool pe = paraEmpty;
    Union(b.At(paraIndex), b.At(lineIndex), pe);
    if (b.At(lineIndex).bottom < y + height) b.At(lineIndex).bottom = int16_t(y + height);
    paraEmpty = false;
    b.At(paraIndex).height = ascent;
    // Spacing scales the distance to the next line, not the line itself: height 20 with spacing
    // 1.5 moves y by 30.
    y += Round((ps ? ps->spacing : 1.0) * height);
    x = x0;
    lineIndex = -1;
    firstLine = false;
  };
  auto startPara = [&](uint16_t pos) {
    ps = Style(style);
    double before = ps ? ps->spaceBefore : 0;
    // The gap between paragraphs is the larger of the two spacings, not their sum: 12 after and 6
    // before give 12. The first paragraph gets no space above it.
    y += Round(firstPara ? 0 : (before > prevAfter ? before : prevAfter));
    firstPara = false;
    paraIndex = b.Add({RTXL_PARA, 0, int16_t(x0), int16_t(y), int16_t(x0), int16_t(y), pos});
    paraEmpty = true;
    firstLine = true;
    lineLimit = unbounded ? 0x7FFF : limit - Round(ps ? ps->rightIndent : 0);
    startLine();
  };
  auto finishPara = [&]() {
    if (paraIndex < 0) return;
    bool fe = frameEmpty;
    Union(b.At(frameIndex), b.At(paraIndex), fe);
    frameEmpty = false;
    prevAfter = ps ? ps->spaceAfter : 0;
    paraIndex = -1;
  };

  // Walk the positions: item i, offset off inside a run.
  uint16_t pos = 0, i = 0, off = 0;
  const uint16_t count = items.count();
  // The item list holds at most 65,535 records: when it is nearly full the rest of the story is
  // left out, and the open line and paragraph are closed so that the list still ends whole.
  constexpr uint16_t kFull = 0xFFFF - 16;
  bool full = false;
  while (i < count && b.ok) {
    // The 16 spare places cover the few items one step can add, plus the hard end and end item
    // that close the list.
    if (fresh.count() >= kFull) {
      full = true;
      break;
    }
    const RTXMARKUPITEM it = items.at<RTXMARKUPITEM>(i);
    if (it.kind == RTXM_ATTR) {
      attrIndex = it.value;
      ++i;
      continue;
    }
    if (it.kind == RTXM_PARA) {
      // A mark at the very start has no paragraph before it to close, so it does not produce an
      // empty one.
      if (paraIndex >= 0) {
        finishLine(false, pos);
        finishPara();
      }
      style = it.value;
      // Attributes do not carry over a paragraph mark; the new paragraph starts from its style
      // alone.
      attrIndex = 0xFFFF;
      startPara(uint16_t(pos + 1));
      ++pos;
      ++i;
      continue;
    }
    if (it.kind == RTXM_END) {
      // A story with no content still gets one paragraph with one empty line.
      if (paraIndex < 0) startPara(pos);
      finishLine(false, pos);
      finishPara();
      break;
    }
    if (paraIndex < 0) startPara(pos);
    if (it.kind == RTXM_LINE || it.kind == RTXM_PAGE) {
      // A line break starts a new line in the same paragraph. A page break takes a position but
      // adds nothing to the layout.
      if (it.kind == RTXM_LINE) {
        finishLine(false, pos);
        startLine();
      }
      ++pos;
      ++i;
      continue;
    }
    RTXTEXTATTR eff = Effective(style, attrIndex);
    RtxSelectFont(view, &eff);
    const TEXTMETRIC tm = view->font.metrics;
    if (it.kind == RTXM_TAB) {
      const RTXTABSTOPS* tabs = ps ? ps->tabs : nullptr;
      for (uint16_t k = 0; tabs && k < tabs->count; ++k) {
        int32_t stop = Round(tabs->stops[k].position) + x0;
        // Stops are measured from the left margin and the first one beyond x is used: with x0 at
        // 10, stops at 50 and 100 and x at 70, the tab reaches 110. If no stop lies beyond x, the
        // tab takes its position but no width.
        if (stop > x) {
          int16_t w, h;
          Cell(view, tm.tmBreakChar, &w, &h);
          b.Add({RTXL_SPACE, tm.tmAscent, int16_t(x), int16_t(y), int16_t(stop), int16_t(y + h), pos});
          x = stop;
          ++spaces;
          // This is the index just after the space item, so a later wrap can cut the list here and
          // leave the space on the line.
          lastBreakItem = fresh.count();
          lastBreakPos = pos;
          wordIndex = -1;
          break;
        }
      }
      ++pos;
      ++i;
      continue;
    }
    if (it.kind == RTXM_OBJECT) {
      RECT box{};
      int16_t adv = 0;
      uint16_t flags = 0;
      // Without an object layer the box stays empty and the object takes no room.
      if (rtx::Objects()) rtx::Objects()->Extent(it.value, &box, &adv, &flags);
      int16_t h = int16_t(box.bottom - box.top);
      int32_t k = b.Add({RTXL_OBJECT, h, int16_t(x + box.left), int16_t(y + box.top), int16_t(x + box.right), int16_t(y + box.bottom), pos});
      LineObject lo{uint16_t(k), it.value, uint16_t((flags & 1) ? 0 : 1)};
      if (k >= 0 && objects.Append(&lo) < 0) b.ok = false;
      // Bit 0 set means the object stands on the baseline, so its whole height counts as ascent.
      // Otherwise it is centred on the line and only competes for centred.
      if (flags & 1) {
        if (h > ascent) ascent = h;
        if (h > height) height = h;
      } else if (h > centred) {
        centred = h;
      }
      // An object counts as a cell, so a character after it that does not fit can wrap.
      ++cells;
      x += Round(adv * eff.scale);
      ++pos;
      ++i;
      continue;
    }
    // One character: of a run, or a non-breaking space.
    uint8_t ch = text.data()[pos];
    int16_t w, h;
    Cell(view, ch, &w, &h);
    int32_t adv = Round(w * eff.scale);
    // A space is added without a width test, so trailing spaces may run past the limit and do not
    // cause a wrap. A non-breaking space is not of kind RTXM_RUN and is handled below as an
    // ordinary cell, which keeps its neighbours together.
    if (it.kind == RTXM_RUN && ch == tm.tmBreakChar) {
      b.Add({RTXL_SPACE, tm.tmAscent, int16_t(x), int16_t(y), int16_t(x + adv), int16_t(y + h), pos});
      ++spaces;
      lastBreakItem = fresh.count();
      lastBreakPos = pos;
      wordIndex = -1;
      x += adv;
    } else if (!unbounded && x + adv > lineLimit && cells > 0) {
      // Wrap; a line always keeps at least one cell, so a character wider than the line moves on.
      uint16_t resume = pos;
      // Goes back to the last space only if a word has started since. In "aaa bbb" with room for
      // five equal cells, the b at position 5 does not fit, the b at 4 is taken off again and
      // resume is 4. With no space on the line, or when this character directly follows one, the
      // break falls right here.
      if (spaces > 0 && lastBreakItem >= 0 && wordIndex >= 0) {
        // Attribute items hold a reference taken by AddAttr, so it must be given back before the
        // items are deleted.
        for (uint16_t m = uint16_t(lastBreakItem); m < fresh.count(); ++m)
          if (b.At(m).kind == RTXL_ATTR) ReleaseAttr(uint16_t(b.At(m).data));
        while (fresh.count() > uint16_t(lastBreakItem)) fresh.Delete(uint16_t(fresh.count() - 1));
        dropObjectsFrom(uint16_t(lastBreakItem));
        resume = uint16_t(lastBreakPos + 1);
        // The line's heights again from what stays on it.
        ascent = height = centred = 0;
        // Without this second measurement a tall word that moved to the next line would leave this
        // line too high.
        for (uint16_t m = uint16_t(lineIndex + 1); m < fresh.count(); ++m) {
          const RTXLAYOUTITEM& li = b.At(m);
          int16_t h = int16_t(li.bottom - li.top);
          const LineObject* o = li.kind == RTXL_OBJECT ? objectAt(m) : nullptr;
          if (li.kind == RTXL_CELL || (o && !o->centred)) {
            if ((li.kind == RTXL_CELL ? li.height : h) > ascent) ascent = li.kind == RTXL_CELL ? li.height : h;
            if (h > height) height = h;
          } else if ((li.kind == RTXL_CENTRED || o) && h > centred) {
            centred = h;
          }
        }
      }
      int32_t endX = x0;
      for (uint16_t m = uint16_t(fresh.count()); m > uint16_t(lineIndex + 1); --m) {
        const RTXLAYOUTITEM& li = b.At(uint16_t(m - 1));
        if (li.kind == RTXL_CELL || li.kind == RTXL_SPACE || li.kind == RTXL_OBJECT || li.kind == RTXL_CENTRED) {
          endX = li.right;
          break;
        }
      }
      // The soft end carries the position where the next line begins, so that position has a place
      // at the end of this line as well as at the start of the next.
      b.Add({RTXL_SOFTEND, ascent, int16_t(endX), int16_t(y), int16_t(endX), int16_t(y + ascent), resume});
      finishLine(true, 0);
      startLine();
      // Goes back to the item and offset of resume and restores the attribute in force there,
      // since the walk may have passed attribute changes in the word taken back. The style is
      // ignored because the paragraph is the same. Because resume lies past the line's start, the
      // walk cannot repeat itself.
      int32_t mi = Map(resume, &off);
      uint16_t st2;
      rtx::InForce(*this, uint16_t(mi), &st2, &attrIndex);
      i = uint16_t(mi);
      pos = resume;
      continue;
    } else {
      if (wordIndex < 0) wordIndex = b.Add({RTXL_WORD, 0, int16_t(x), int16_t(y), int16_t(x), int16_t(y), pos});
      // An attribute item goes before the first cell of each line and wherever the effective
      // attribute changes, so each line can be read without the one before.
      if (lastPut == 0xFFFE || !RtxAttrSame(&lastAttr, &eff)) {
        int32_t k2 = AddAttr(eff);
        if (k2 >= 0) {
          b.Add({RTXL_ATTR, 0, 0, 0, 0, 0, uint32_t(k2)});
          lastPut = uint16_t(k2);
          lastAttr = eff;
        }
      }
      bool isCentred = (eff.present & 0x20) && (eff.style & RTXS_CENTRED);
      // The box has the plain width w while x advances by w times the scale: with w 10 and scale
      // 1.5 the box is 10 wide and the next cell starts 15 further on. RTXL_CENTRED is temporary;
      // finishLine turns it into RTXL_CELL.
      b.Add({uint16_t(isCentred ? RTXL_CENTRED : RTXL_CELL), tm.tmAscent, int16_t(x), int16_t(y), int16_t(x + w), int16_t(y + h), pos});
      ++cells;
      if (isCentred) {
        if (tm.tmHeight > centred) centred = tm.tmHeight;
      } else {
        if (tm.tmAscent > ascent) ascent = tm.tmAscent;
        if (tm.tmHeight > height) height = tm.tmHeight;
      }
      x += adv;
    }
    ++pos;
    // Stays on the same item until each character of the run has been placed.
    if (it.kind == RTXM_RUN && ++off < it.value) continue;
    off = 0;
    ++i;
  }
  if (full && paraIndex >= 0) {
    b.ok = true;
    finishLine(false, pos);
    finishPara();
  }
  b.Add({RTXL_END, 0, 0, 0, 0, 0, EndPos()});
  // No paragraph was finished, so the frame gets the height of one line of the base font and no
  // width.
  if (frameEmpty) {
    int16_t asc, h;
    baseMetrics(&asc, &h);
    RTXLAYOUTITEM& f = b.At(frameIndex);
    f.left = f.right = x0;
    f.top = int16_t(Round(attr.top));
    f.bottom = int16_t(f.top + h);
  }
  // Must come before the three steps below: it still needs the old layout, the old text in
  // laidText and the attributes the old items refer to.
  if (repaint && view->window) Repaint(*this, fresh);
  // Keeps the text that these positions refer to, for the comparison at the next layout.
  laidText.SetContents(text.data(), text.length());
  // The old items give up their attribute references here; the new ones took their own during the
  // walk, so shared attributes stay in use.
  for (uint16_t k = 0; k < layout.count(); ++k)
    if (layout.at<RTXLAYOUTITEM>(k).kind == RTXL_ATTR) ReleaseAttr(uint16_t(layout.at<RTXLAYOUTITEM>(k).data));
  layout.TakeOver(fresh);
  laidOut = 1;
  Resync();
  RtxViewUnlockDC(view);
}
