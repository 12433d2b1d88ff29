// Pens and the drawing calls that take logical coordinates: lines from the current position,
// rectangles with a pen border and a brush inside, filled and inverted rectangles, and the test
// of a rectangle against the clip box. Logical points go through the mapping mode, then the DC's
// origin on its surface; nothing is drawn outside the clip box.
#include <algorithm>
#include <cstdlib>
#include <new>

#include "gdiobjects.h"

namespace platform::gdi {
namespace {

HPEN MakeStockPen(Rgb colour, int16_t style) {
  auto* pen = new Pen{colour, style, 0, true, 0};
  return HandleCreate(HandleKind::Pen, pen);
}

struct StockPens {
  HPEN white = MakeStockPen(0xFFFFFF, PS_SOLID);
  HPEN black = MakeStockPen(0x000000, PS_SOLID);
  HPEN none = MakeStockPen(0x000000, PS_NULL);
};

StockPens& Pens() {
  static auto* pens = new StockPens;
  return *pens;
}

// Made when the library is loaded, so handle counts never see them appear.
[[maybe_unused]] const bool g_pensMade = (Pens(), true);

// A logical point as surface pixels.
POINT ToSurface(const DC& dc, int32_t x, int32_t y) {
  POINT p = ToDevice(dc, x, y);
  return POINT{int16_t(p.x + dc.origin.x), int16_t(p.y + dc.origin.y)};
}

// A logical rectangle as a half-open box of surface pixels, corners in any order.
Box SurfaceBox(const DC& dc, const RECT& r) {
  POINT a = ToSurface(dc, r.left, r.top), b = ToSurface(dc, r.right, r.bottom);
  return {std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
}

const Pen* PenIn(const DC& dc) {
  const Pen* pen = PenOf(dc.pen);
  return pen ? pen : PenOf(Pens().black);
}

// A square nib of the pen's width centred on each pixel of the line from a to b (b left out
// unless `last`).
void Stroke(DC& dc, POINT a, POINT b, bool last) {
  const Pen* pen = PenIn(dc);
  if (!dc.surface || pen->style == PS_NULL) return;
  Surface& s = *dc.surface;
  int32_t width = std::max<int32_t>(1, DeviceLengthX(dc, pen->width));
  int32_t before = (width - 1) / 2, after = width - before;
  uint32_t value = s.ValueOf(pen->colour);
  Box clip = ClipBox(dc);
  auto plot = [&](int32_t x, int32_t y) {
    Box nib = Intersect({x - before, y - before, x + after, y + after}, clip);
    for (int32_t py = nib.top; py < nib.bottom; ++py) FillSpan(s, py, nib.left, nib.right, value);
  };
  int32_t x = a.x, y = a.y, dx = std::abs(b.x - a.x), dy = -std::abs(b.y - a.y);
  int32_t sx = a.x < b.x ? 1 : -1, sy = a.y < b.y ? 1 : -1, error = dx + dy;
  for (;;) {
    bool end = x == b.x && y == b.y;
    if (end && !last) break;
    plot(x, y);
    if (end) break;
    int32_t e2 = 2 * error;
    if (e2 >= dy) error += dy, x += sx;
    if (e2 <= dx) error += dx, y += sy;
  }
}

void FillBox(DC& dc, Box box, Rgb colour) {
  box = Intersect(box, ClipBox(dc));
  uint32_t value = dc.surface->ValueOf(colour);
  for (int32_t y = box.top; y < box.bottom; ++y) FillSpan(*dc.surface, y, box.left, box.right, value);
}

}  // namespace

HPEN StockPen(int index) {
  switch (index) {
    case WHITE_PEN:
      return Pens().white;
    case BLACK_PEN:
      return Pens().black;
    case NULL_PEN:
      return Pens().none;
    default:
      return 0;
  }
}

HGDIOBJ SelectPen(DC& dc, HPEN pen) {
  HPEN previous = dc.pen ? dc.pen : Pens().black;
  if (Pen* old = PenOf(dc.pen)) --old->selected;
  ++PenOf(pen)->selected;
  dc.pen = pen;
  return previous;
}

BOOL DeletePen(HPEN h) {
  Pen* pen = PenOf(h);
  if (!pen) return FALSE;
  if (pen->stock) return TRUE;
  if (pen->selected > 0) return FALSE;
  HandleDestroy(HandleKind::Pen, h);
  delete pen;
  return TRUE;
}

}  // namespace platform::gdi

using namespace platform::gdi;

HPEN CreatePen(int16_t style, int16_t width, COLORREF colour) {
  if (style < PS_SOLID || style > PS_NULL) return 0;
  auto* pen = new (std::nothrow) Pen{RgbOf(colour), style, std::max<int16_t>(width, 0), false, 0};
  if (!pen) return 0;
  HPEN h = platform::HandleCreate(platform::HandleKind::Pen, pen);
  if (!h) delete pen;
  return h;
}

DWORD MoveTo(HDC dc, int16_t x, int16_t y) {
  DC* d = DcOf(dc);
  if (!d) return 0;
  POINT previous = d->penPos;
  d->penPos = POINT{x, y};
  return MAKELONG(WORD(previous.x), WORD(previous.y));
}

BOOL LineTo(HDC dc, int16_t x, int16_t y) {
  DC* d = DcOf(dc);
  if (!d) return FALSE;
  Stroke(*d, ToSurface(*d, d->penPos.x, d->penPos.y), ToSurface(*d, x, y), false);
  d->penPos = POINT{x, y};
  return TRUE;
}

BOOL Rectangle(HDC dc, int16_t left, int16_t top, int16_t right, int16_t bottom) {
  DC* d = DcOf(dc);
  if (!d || !d->surface) return FALSE;
  Box box = SurfaceBox(*d, RECT{left, top, right, bottom});
  if (box.right - box.left < 2 || box.bottom - box.top < 2) return TRUE;
  if (const Brush* brush = BrushOf(d->brush); brush && !brush->hollow)
    FillBox(*d, {box.left + 1, box.top + 1, box.right - 1, box.bottom - 1}, brush->colour);
  POINT corners[4] = {{int16_t(box.left), int16_t(box.top)},
                      {int16_t(box.right - 1), int16_t(box.top)},
                      {int16_t(box.right - 1), int16_t(box.bottom - 1)},
                      {int16_t(box.left), int16_t(box.bottom - 1)}};
  for (int i = 0; i < 4; ++i) Stroke(*d, corners[i], corners[(i + 1) % 4], true);
  return TRUE;
}

int16_t FillRect(HDC dc, const RECT* rect, HBRUSH brush) {
  DC* d = DcOf(dc);
  const Brush* b = BrushOf(brush);
  if (!d || !d->surface || !rect || !b) return 0;
  if (!b->hollow) FillBox(*d, SurfaceBox(*d, *rect), b->colour);
  return 1;
}

void InvertRect(HDC dc, const RECT* rect) {
  DC* d = DcOf(dc);
  if (!d || !d->surface || !rect) return;
  Surface& s = *d->surface;
  Box box = Intersect(SurfaceBox(*d, *rect), ClipBox(*d));
  uint32_t mask = s.ValueMask();
  for (int32_t y = box.top; y < box.bottom; ++y)
    for (int32_t x = box.left; x < box.right; ++x) s.Set(x, y, ~s.Get(x, y) & mask);
}

BOOL RectVisible(HDC dc, const RECT* rect) {
  DC* d = DcOf(dc);
  if (!d || !rect) return FALSE;
  return Intersect(SurfaceBox(*d, *rect), ClipBox(*d)).Empty() ? FALSE : TRUE;
}
