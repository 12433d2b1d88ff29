// The editor's view: painting a story's layout at an origin (runs of up to 128 characters with
// explicit advances, rules, objects, the margin frame), hit testing, the selection highlight,
// the caret, the scale and document size, scroll ranges and steps, scroll-bar messages, keeping
// the caret in view and scrolling while a selection is dragged outside the frame.
#include <algorithm>
#include <cstring>
#include <utility>

#include "editor_private.h"

namespace rtx {
namespace {

const RTXLAYOUTITEM& At(const RTXSTORY& s, uint16_t k) { return s.layout.at<RTXLAYOUTITEM>(k); }

const RTXLAYOUTITEM* Frame(const RTXSTORY& s) {
  for (uint16_t k = 0; k < s.layout.count(); ++k)
    if (At(s, k).kind == RTXL_FRAME) return &At(s, k);
  return nullptr;
}

bool IsStop(uint16_t kind) {
  return kind == RTXL_CELL || kind == RTXL_SPACE || kind == RTXL_HARDEND || kind == RTXL_SOFTEND ||
         kind == RTXL_OBJECT;
}

// The text position a caret stop stands for; a hard line end stands after the line's last stop.
uint16_t StopPos(const RTXSTORY& s, uint16_t k) {
  const RTXLAYOUTITEM& it = At(s, k);
  // A hard end with data 0 has no position of its own, so the place after the last stop before it
  // is used: a last cell at 7 gives 8. In an empty paragraph the search reaches the paragraph item
  // and takes its position.
  if (it.kind != RTXL_HARDEND || it.data != 0) return uint16_t(it.data);
  for (uint16_t m = k; m > 0; --m) {
    const RTXLAYOUTITEM& p = At(s, uint16_t(m - 1));
    if (p.kind == RTXL_CELL || p.kind == RTXL_SPACE || p.kind == RTXL_OBJECT) return uint16_t(p.data + 1);
    if (p.kind == RTXL_SOFTEND) return uint16_t(p.data);
    if (p.kind == RTXL_PARA) return uint16_t(p.data);
  }
  return 1;
}

int16_t Scaled(int32_t v, int32_t scale) { return int16_t(std::min<int64_t>((int64_t(v) * scale + 99) / 100, 32767)); }

}  // namespace

int16_t PercentOf(int32_t origin, int32_t range) {
  if (range <= 0) return 0;  // an empty range gives position 0 rather than a division by it
  // Rounded up, so that an origin just off zero does not read as 0 percent: 1 of 250 gives (100 +
  // 249) / 250 = 1.
  return int16_t(std::clamp<int64_t>((int64_t(origin) * 100 + range - 1) / range, 0, 100));
}

// Walks the layout once. Cells are gathered into a run, which flush draws when the attribute, the
// line or another breaking item comes or the 128 places are full. Spaces are not gathered: the
// advance from one cell's left edge to the next covers them, so cells at 0 and 10 with a space
// between them get an advance of 10.
void PaintLayout(RTXSTORY& s, HDC dc, int16_t a, int16_t b) {
  RTXVIEW* view = s.view;
  if (!view || !dc) return;
  if (!s.laidOut) s.Layout(0);
  RtxViewLockDC(view);
  bool foreign = dc != view->dc;
  HGDIOBJ oldFont = 0;
  if (s.attr.flags & 1) {
    // Three device pixels turned into logical units, at least 1, so the frame keeps about the same
    // thickness on the screen at different scales. The rectangle is widened by it to lie outside
    // the margins.
    POINT w[2] = {{0, 0}, {3, 3}};
    DPtoLP(dc, w, 2);
    int16_t width = int16_t(std::max(1, w[1].x - w[0].x));
    HPEN pen = CreatePen(PS_SOLID, width, RGB(192, 192, 192));
    HGDIOBJ oldPen = SelectObject(dc, pen);
    HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
    Rectangle(dc, int16_t(a + Clamp16(s.attr.left) - width), int16_t(b + Clamp16(s.attr.top) - width),
              int16_t(a + Clamp16(s.attr.pageWidth - s.attr.right) + width),
              int16_t(b + Clamp16(s.attr.pageHeight - s.attr.bottom) + width));
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
    DeleteObject(pen);
  }
  const RTXTEXTATTR* attr = nullptr;
  RTXTEXTATTR base{};
  if (const RTXPARASTYLE* ps = s.Style(0)) base = ps->base;
  attr = &base;
  bool fontReady = false, lineVisible = false, paraHadLine = false;
  const RTXPARASTYLE* style = s.Style(0);
  const RTXLAYOUTITEM* para = nullptr;
  int16_t prevBottom = 0, overY = 0;
  char chars[128];
  int16_t lefts[128], rights[128], advances[128];
  int n = 0;
  int16_t runTop = 0;
  auto flush = [&]() {
    if (n == 0) return;
    if (lineVisible) {
      // Fonts are selected late, for runs that are really drawn. A context other than the view's
      // own also needs the font and text colour handed over; its first font is remembered and put
      // back at the end.
      if (!fontReady) {
        RtxSelectFont(view, attr);
        fontReady = true;
        if (foreign && view->font.font) {
          HGDIOBJ old = SelectObject(dc, view->font.font);
          if (!oldFont) oldFont = old;
          SetTextColor(dc, GetTextColor(view->dc));
        }
      }
      for (int i = 0; i + 1 < n; ++i) advances[i] = int16_t(lefts[i + 1] - lefts[i]);
      advances[n - 1] = int16_t(rights[n - 1] - lefts[n - 1]);
      ExtTextOut(dc, int16_t(a + lefts[0]), int16_t(b + runTop), 0, nullptr, chars, UINT(n), advances);
      if ((attr->present & 0x10) && (attr->style & RTXS_OVERRULE)) {
        MoveTo(dc, int16_t(a + lefts[0]), overY);
        LineTo(dc, int16_t(a + rights[n - 1]), overY);
      }
    }
    n = 0;
  };
  for (uint16_t k = 0; k < s.layout.count(); ++k) {
    const RTXLAYOUTITEM& it = At(s, k);
    switch (it.kind) {
      case RTXL_PARA: {
        flush();
        para = &it;
        paraHadLine = false;
        // The paragraph's mark lies one position before its text, and the mark's value is the
        // style index.
        int32_t i = it.data > 0 ? s.Map(uint16_t(it.data - 1), nullptr) : -1;
        if (i >= 0 && s.items.at<RTXMARKUPITEM>(uint16_t(i)).kind == RTXM_PARA)
          style = s.Style(s.items.at<RTXMARKUPITEM>(uint16_t(i)).value);
        break;
      }
      case RTXL_LINE: {
        flush();
        RECT r{int16_t(a + it.left), int16_t(b + it.top), int16_t(a + it.right + 1), int16_t(b + it.bottom)};
        lineVisible = RectVisible(dc, &r) != 0;
        // The rule goes between two lines of one paragraph, so the first line gets none. It lies
        // halfway: a bottom at 20 and the next top at 24 put it at 22.
        if (lineVisible && style && (style->flags & 2) && paraHadLine && para) {
          int16_t y = int16_t(b + (prevBottom + it.top) / 2);
          MoveTo(dc, int16_t(a + para->left), y);
          LineTo(dc, int16_t(a + para->right), y);
        }
        overY = int16_t(b + it.top);
        prevBottom = it.bottom;
        paraHadLine = true;
        break;
      }
      case RTXL_CELL: {
        if (n == 128) flush();
        if (n == 0) runTop = it.top;
        chars[n] = char(it.data < s.text.length() ? s.text.data()[it.data] : ' ');
        lefts[n] = it.left;
        rights[n] = it.right;
        ++n;
        break;
      }
      case RTXL_SPACE:
      case RTXL_WORD:
        break;
      case RTXL_ATTR:
        flush();
        if (it.data < s.attrs.count()) attr = &s.attrs.at<RTXTEXTATTR>(uint16_t(it.data));
        fontReady = false;
        break;
      case RTXL_OBJECT: {
        flush();
        if (lineVisible) {
          int32_t i = s.Map(uint16_t(it.data), nullptr);
          if (i >= 0 && s.items.at<RTXMARKUPITEM>(uint16_t(i)).kind == RTXM_OBJECT)
            ObjectDraw(dc, s.items.at<RTXMARKUPITEM>(uint16_t(i)).value, int16_t(a + it.left), int16_t(b + it.top));
          fontReady = false;  // a nested story selects fonts of its own
        }
        break;
      }
      default:
        flush();
        break;
    }
  }
  flush();
  if (oldFont) SelectObject(dc, oldFont);
  RtxViewUnlockDC(view);
}

// Needs a current layout. It returns false, with pos and index untouched, when there is no frame,
// line or stop to hit.
bool HitTest(const RTXSTORY& s, int16_t x, int16_t y, uint16_t* pos, uint16_t* index) {
  const RTXLAYOUTITEM* frame = Frame(s);
  if (!frame) return false;
  // The line: the last one below the frame, else the first whose bottom is at or below the point.
  int32_t line = -1, lastLine = -1;
  for (uint16_t k = 0; k < s.layout.count(); ++k) {
    if (At(s, k).kind != RTXL_LINE) continue;
    lastLine = k;
    if (line < 0 && At(s, k).bottom >= y) line = k;
  }
  if (y >= frame->bottom || line < 0) line = lastLine;
  if (line < 0) return false;
  const RTXLAYOUTITEM& ln = At(s, uint16_t(line));
  // 4 takes the line's first stop, 5 its end, and 3 looks for the stop nearest to x.
  int step = x < frame->left || x < ln.left ? 4 : (x >= frame->right || x > ln.right) ? 5 : 3;
  int32_t first = -1, end = -1, hit = -1;
  for (uint16_t k = uint16_t(line + 1); k < s.layout.count(); ++k) {
    const RTXLAYOUTITEM& it = At(s, k);
    // Kinds up to RTXL_LINE end the search within this line, so the numeric order of the kinds
    // matters here.
    if (it.kind <= RTXL_LINE || it.kind == RTXL_END) break;
    if (!IsStop(it.kind)) continue;
    if (first < 0) first = k;
    if (it.kind == RTXL_HARDEND || it.kind == RTXL_SOFTEND) {
      end = k;
      break;
    }
    // The middle of a cell decides the side: for one from 10 to 20, x = 15 still gives this cell
    // and x = 16 goes on to the next stop.
    if (hit < 0 && (it.left + it.right) / 2 >= x) hit = k;
  }
  int32_t k = step == 4 ? first : step == 5 ? end : (hit >= 0 ? hit : end);
  if (k < 0) return false;
  *pos = StopPos(s, uint16_t(k));
  *index = uint16_t(k);
  return true;
}

// ---- the caret ----

void PlaceCaret(RTXEDITOR& e) {
  RTXSTORY* s = e.story;
  if (!s || !s->laidOut) return;
  s->Resync();
  const RTXCARETPLACE& p = s->tracker.caret;
  bool heightChanged = p.height != e.caretHeight;
  e.caretX = p.x;
  e.caretY = p.y;
  e.caretHeight = p.height;
  if (!e.caretOn) return;
  if (heightChanged) {
    // Creating a caret replaces the old one and starts it hidden once. Windows counts hides, so
    // the count is rebuilt: 0 needs one ShowCaret, 1 needs nothing, and 3 needs two more HideCaret
    // calls.
    int16_t hidden = e.hideCount;
    CreateCaret(e.doc, 0, 1, e.caretHeight);
    if (hidden == 0) ShowCaret(e.doc);
    for (int16_t i = 1; i < hidden; ++i) HideCaret(e.doc);
  }
  SetCaretPos(e.caretX, e.caretY);
}

void CreateCaretFor(RTXEDITOR& e) {
  CreateCaret(e.doc, 0, 1, e.caretHeight ? e.caretHeight : 1);
  e.caretOn = 1;
  e.hideCount = 1;
  SetCaretPos(e.caretX, e.caretY);
}

void DestroyCaretFor(RTXEDITOR& e) {
  if (e.caretOn) DestroyCaret();
  e.caretOn = 0;
  e.hideCount = 1;
}

void ShowCaretStep(RTXEDITOR& e, bool show) {
  if (show) {
    if (e.hideCount > 0) --e.hideCount;
    if (e.caretOn) ShowCaret(e.doc);
  } else {
    ++e.hideCount;
    if (e.caretOn) HideCaret(e.doc);
  }
}

// ---- the highlight ----
// The selection is shown by inverting its rectangles; the editor keeps what it inverted, so that
// taking the highlight off restores exactly those pixels whatever changed meanwhile.

void HighlightOff(RTXEDITOR& e) {
  if (!e.lit) return;
  e.lit = false;
  if (!e.litRects.empty()) {
    HDC dc = RtxViewLockDC(&e.view);
    for (const RECT& r : e.litRects) InvertRect(dc, &r);
    RtxViewUnlockDC(&e.view);
  }
  e.litRects.clear();
}

// Shows either the caret or the selection. With nothing selected the caret appears and litRects
// stays empty; otherwise the caret is hidden and the rectangles are inverted. lit is set in both
// cases, so a second call without HighlightOff between them does nothing.
void HighlightOn(RTXEDITOR& e) {
  RTXSTORY* s = e.story;
  if (e.lit || !s || !s->laidOut) return;
  e.lit = true;
  s->Resync();
  RTXCURSOR* c = s->tracker.cursor;
  if (!c || !c->selection || c->caret.pos == c->anchor.pos) {
    PlaceCaret(e);
    if (e.hideCount > 0) ShowCaretStep(e, true);
    return;
  }
  if (e.hideCount == 0) ShowCaretStep(e, false);
  RTXCARETPLACE one = s->tracker.caret, two = s->tracker.anchor;
  if (c->anchor.pos < c->caret.pos) std::swap(one, two);
  if (one.index != uint16_t(0xFFFF) && two.index != uint16_t(0xFFFF) && one.index < two.index &&
      two.index < s->layout.count()) {
    auto lineOf = [&](uint16_t k) -> int32_t {
      for (int32_t m = k; m >= 0; --m)
        if (At(*s, uint16_t(m)).kind == RTXL_LINE) return m;
      return -1;
    };
    int32_t l1 = lineOf(one.index), l2 = lineOf(two.index);
    try {
      auto add = [&](int16_t x1, int16_t x2, const RTXLAYOUTITEM& ln) {
        if (x2 > x1) e.litRects.push_back(RECT{x1, ln.top, x2, ln.bottom});
      };
      if (l1 >= 0 && l2 >= 0 && l1 == l2) {
        add(one.x, two.x, At(*s, uint16_t(l1)));
      } else if (l1 >= 0 && l2 >= 0) {
        add(one.x, At(*s, uint16_t(l1)).right, At(*s, uint16_t(l1)));
        for (int32_t k = l1 + 1; k < l2; ++k)
          if (At(*s, uint16_t(k)).kind == RTXL_LINE) add(At(*s, uint16_t(k)).left, At(*s, uint16_t(k)).right, At(*s, uint16_t(k)));
        add(At(*s, uint16_t(l2)).left, two.x, At(*s, uint16_t(l2)));
      }
    } catch (...) {
      // Growing the list can run out of memory. The selection then stays unlit, and with no
      // rectangles kept HighlightOff has nothing to invert back.
      e.litRects.clear();
    }
    HDC dc = RtxViewLockDC(&e.view);
    for (const RECT& r : e.litRects) InvertRect(dc, &r);
    RtxViewUnlockDC(&e.view);
  }
  e.caretX = s->tracker.caret.x;
  e.caretY = s->tracker.caret.y;
  if (e.caretOn) SetCaretPos(e.caretX, e.caretY);
}

void ToggleHighlight(RTXEDITOR& e) { e.lit ? HighlightOff(e) : HighlightOn(e); }

// Meant for pixels that have just been redrawn plain. Over a highlight that still shows, the
// second inversion would wipe it from the screen while lit stays set.
void RepaintHighlight(RTXEDITOR& e) {
  if (!e.lit || e.litRects.empty()) return;
  HDC dc = RtxViewLockDC(&e.view);
  for (const RECT& r : e.litRects) InvertRect(dc, &r);
  RtxViewUnlockDC(&e.view);
}

// ---- scale, size and scrolling ----

void ApplyScale(RTXEDITOR& e, int16_t scale) {
  if (scale >= 25 && scale <= 1000) {
    e.scale = e.viewScale = scale;
    // The ratio of the two extents is the scale: a window extent of 800 at 150 percent gives a
    // viewport extent of 1200.
    e.viewportExt = Scaled(e.windowExt, scale);
    SetWindowExt(e.view.dc, e.windowExt, e.windowExt);
    SetViewportExt(e.view.dc, e.viewportExt, e.viewportExt);
    SetWindowPos(e.doc, 0, 0, 0, Scaled(e.view.docWidth, scale), Scaled(e.view.docHeight, scale),
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    if (e.caretOn) {
      e.caretHeight = 0;  // re-created at its new size
      PlaceCaret(e);
    }
  }
  if (!e.story) return;
  e.story->Layout(0);
  ScrollRanges(e);
  PlaceCaret(e);
  ScrollCaretIntoView(e);
  InvalidateRect(e.doc, nullptr, TRUE);
  e.stale = false;
}

// The larger side serves both axes, which keeps the scale equal in x and y; it is at least 1, so
// the extent is not zero.
void ApplyDocumentSize(RTXEDITOR& e) {
  e.windowExt = std::max<int16_t>(1, std::max(e.view.docWidth, e.view.docHeight));
  ApplyScale(e, e.scale);
}

// Scrolling shifts the whole document window inside the frame, so its position is minus the scroll
// origin.
void MoveDocument(RTXEDITOR& e) {
  SetWindowPos(e.doc, 0, int16_t(-e.ox), int16_t(-e.oy), 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// A direction whose content fits has its bar disabled and its origin put back to 0; otherwise the
// range is the part that sticks out. With 400 pixels free and a width of 700, spare 10 included,
// hRange is 300, hPage 360 and hLine 40.
void ScrollRanges(RTXEDITOR& e) {
  DWORD style = DWORD(GetWindowLong(e.frame, GWL_STYLE));
  if (!(style & (WS_HSCROLL | WS_VSCROLL)) || !e.story) return;
  const RTXLAYOUTITEM* frame = Frame(*e.story);
  if (!frame) return;
  RECT client;
  GetClientRect(e.frame, &client);
  bool reset = false;
  if (style & WS_HSCROLL) {
    int32_t range = Scaled(frame->right, e.scale) + 10;
    int32_t w = client.right - GetSystemMetrics(SM_CXVSCROLL);
    if (w < range) {
      e.hPage = int16_t(w * 90 / 100);
      e.hLine = int16_t(w * 10 / 100);
      EnableScrollBar(e.frame, SB_HORZ, ESB_ENABLE_BOTH);
      e.hRange = int16_t(range - w);
    } else {
      e.hPage = e.hLine = 0;
      e.hRange = 0;
      EnableScrollBar(e.frame, SB_HORZ, ESB_DISABLE_BOTH);
      SetScrollPos(e.frame, SB_HORZ, 0, TRUE);
      e.hPos = 0;
      reset = reset || e.ox != 0;
      e.ox = 0;
    }
  }
  if (style & WS_VSCROLL) {
    int32_t range = Scaled(frame->bottom, e.scale) + 10;
    int32_t h = client.bottom - GetSystemMetrics(SM_CYHSCROLL);
    if (h < range) {
      int16_t tm = 0;
      if (const RTXPARASTYLE* ps = e.story->Style(0)) {
        RtxViewLockDC(&e.view);
        RtxSelectFont(&e.view, &ps->base);
        tm = e.view.font.metrics.tmHeight;
        RtxViewUnlockDC(&e.view);
      }
      e.vLine = Scaled(tm, e.scale);
      e.vPage = int16_t(h - 10);
      EnableScrollBar(e.frame, SB_VERT, ESB_ENABLE_BOTH);
      e.vRange = int16_t(range - h);
    } else {
      e.vPage = e.vLine = 0;
      e.vRange = 0;
      EnableScrollBar(e.frame, SB_VERT, ESB_DISABLE_BOTH);
      SetScrollPos(e.frame, SB_VERT, 0, TRUE);
      e.vPos = 0;
      reset = reset || e.oy != 0;
      e.oy = 0;
    }
  }
  if (reset) MoveDocument(e);
}

void UpdateBars(RTXEDITOR& e);
void UpdateBars(RTXEDITOR& e) {
  e.hPos = PercentOf(e.ox, e.hRange);
  e.vPos = PercentOf(e.oy, e.vRange);
  DWORD style = DWORD(GetWindowLong(e.frame, GWL_STYLE));
  if (style & WS_HSCROLL) SetScrollPos(e.frame, SB_HORZ, e.hPos, TRUE);
  if (style & WS_VSCROLL) SetScrollPos(e.frame, SB_VERT, e.vPos, TRUE);
}

// Keeps about 10 pixels free around the caret. The offsets are negated origins, hence the cap at
// 0. With a width of 400, an origin of 0 and the caret's right edge at 420, offX becomes -30 and
// ox 30. The top is tested first, so it wins for a caret taller than the space.
void ScrollCaretIntoView(RTXEDITOR& e) {
  POINT p[2] = {{e.caretX, e.caretY}, {e.caretX, int16_t(e.caretY + e.caretHeight)}};
  LPtoDP(e.view.dc, p, 2);
  int32_t left = p[0].x - e.ox, top = p[0].y - e.oy, right = p[1].x - e.ox, bottom = p[1].y - e.oy;
  DWORD style = DWORD(GetWindowLong(e.frame, GWL_STYLE));
  RECT client;
  GetClientRect(e.frame, &client);
  int32_t w = client.right - ((style & WS_VSCROLL) ? GetSystemMetrics(SM_CXVSCROLL) : 0);
  int32_t h = client.bottom - ((style & WS_HSCROLL) ? GetSystemMetrics(SM_CYHSCROLL) : 0);
  int32_t offX = -e.ox, offY = -e.oy;
  if (left <= 9) offX += 10 - left;
  else if (right > w - 10) offX -= right - (w - 10);
  if (top < 10) offY += 10 - top;
  else if (bottom > h - 10) offY -= bottom - (h - 10);
  offX = std::min(offX, 0);
  offY = std::min(offY, 0);
  if (offX == -e.ox && offY == -e.oy) return;
  e.ox = int16_t(std::min<int32_t>(-offX, 32767));
  e.oy = int16_t(std::min<int32_t>(-offY, 32767));
  MoveDocument(e);
  UpdateBars(e);
  e.flags |= 2;
}

// Line, page and thumb codes change just the origin and the bar; the document itself moves at
// SB_ENDSCROLL, with the highlight taken off before the move and put on after it.
LRESULT ScrollMessage(RTXEDITOR& e, bool vertical, WPARAM code, int16_t thumb) {
  if (code > SB_ENDSCROLL) return 0;
  int16_t& o = vertical ? e.oy : e.ox;
  int16_t& p = vertical ? e.vPos : e.hPos;
  int32_t r = vertical ? e.vRange : e.hRange;
  int32_t line = vertical ? e.vLine : e.hLine, page = vertical ? e.vPage : e.hPage;
  auto step = [&](int32_t by) {
    o = int16_t(std::clamp<int32_t>(o + by, 0, std::max(r, 0)));
    p = PercentOf(o, r);
  };
  switch (code) {
    case SB_LINEUP: step(-line); break;
    case SB_LINEDOWN: step(line); break;
    case SB_PAGEUP: step(-page); break;
    case SB_PAGEDOWN: step(page); break;
    case SB_TOP:
      o = 0;
      p = 0;
      break;
    case SB_BOTTOM:
      o = int16_t(std::max(r, 0));
      p = 100;
      break;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK:
      p = int16_t(std::clamp<int16_t>(thumb, 0, 100));
      // Rounds down where PercentOf rounds up, so with a range of 100 or more the percentage
      // survives the round trip: 33 percent of 250 gives 82, and 82 gives 33 again.
      o = int16_t(int64_t(std::max(r, 0)) * p / 100);
      break;
    case SB_ENDSCROLL:
      HighlightOff(e);
      MoveDocument(e);
      e.flags |= 2;
      HighlightOn(e);
      break;
    default:
      break;
  }
  SetScrollPos(e.frame, vertical ? SB_VERT : SB_HORZ, p, TRUE);
  return 0;
}

POINT DeviceToLogical(const RTXEDITOR& e, int16_t x, int16_t y) {
  POINT p{x, y};
  DPtoLP(e.view.dc, &p, 1);
  return p;
}

// Subtracting the origin turns a point of the document window into one of the frame. Inside the
// frame the timer stops; outside it runs, provided that some direction can scroll.
void DragScrollCheck(RTXEDITOR& e, POINT docPoint) {
  POINT p = docPoint;
  p.x = int16_t(p.x - e.ox);
  p.y = int16_t(p.y - e.oy);
  RECT client;
  GetClientRect(e.frame, &client);
  if (p.x >= 0 && p.y >= 0 && p.x < client.right && p.y < client.bottom) {
    if (e.dragTimer) KillTimer(e.doc, kDragTimer);
    e.dragTimer = 0;
    return;
  }
  if (!e.hLine && !e.vLine) return;
  if (!e.dragTimer) {
    SetTimer(e.doc, kDragTimer, kDragMs, nullptr);
    e.dragTimer = 1;
  }
  // 26 is up, 27 down, 24 left and 25 right; beyond a corner the vertical direction wins.
  e.dragDir = p.y < 0 ? 26 : p.y >= client.bottom ? 27 : p.x < 0 ? 24 : 25;
}

void DragScrollTick(RTXEDITOR& e) {
  bool vertical = e.dragDir == 26 || e.dragDir == 27;
  int16_t& o = vertical ? e.oy : e.ox;
  int32_t r = std::max<int32_t>(vertical ? e.vRange : e.hRange, 0);
  int32_t line = vertical ? e.vLine : e.hLine;
  int32_t by = (e.dragDir == 26 || e.dragDir == 24) ? -line : line;
  int16_t moved = int16_t(std::clamp<int32_t>(o + by, 0, r));
  // At the end of the range nothing moves, so the highlight is left alone.
  if (moved == o) return;
  HighlightOff(e);
  o = moved;
  MoveDocument(e);
  e.flags |= 2;
  UpdateBars(e);
  // Painted at once, between the two highlight calls, so that the inversion lands on freshly drawn
  // pixels.
  if (e.story) PaintLayout(*e.story, e.view.dc, 0, 0);
  HighlightOn(e);
}

}  // namespace rtx
