// Device contexts: memory DCs over a selected bitmap, the device capabilities they report, the
// stretching mode, and object selection. A DC only knows the surface it draws into, its origin
// and its clip box, so window DCs can share everything here.
#include <algorithm>
#include <new>

#include "gdiobjects.h"

namespace platform::gdi {

// Width, height and bits per pixel; the device of a DC made without another to copy from.
const Device kScreen = {1024, 768, 32};

// The DC borrows the surface, which must stay alive while the DC points at it. Pen and font remain
// 0, which stands for the stock ones.
HDC NewDC(DcKind kind, Surface* surface, POINT origin, RECT clip) {
  auto* dc = new (std::nothrow) DC;
  if (!dc) return 0;
  dc->kind = kind;
  dc->surface = surface;
  dc->origin = origin;
  dc->clip = clip;
  dc->brush = StockBrush(WHITE_BRUSH);
  dc->palette = StockPalette();
  // These counts record how many DCs hold an object; SelectObject and DestroyDC take them down
  // again.
  if (Brush* b = BrushOf(dc->brush)) ++b->selected;
  if (Palette* p = PaletteOf(dc->palette)) ++p->selected;
  HDC h = HandleCreate(HandleKind::DC, dc);
  if (!h) delete dc;
  return h;
}

// Origin and clip box are replaced too, so any narrowing by IntersectClipRect is lost. A null
// surface leaves an empty clip box.
void AttachSurface(DC& dc, Surface* surface) {
  dc.surface = surface;
  dc.origin = {0, 0};
  dc.clip = {0, 0, int16_t(surface ? surface->width : 0), int16_t(surface ? surface->height : 0)};
}

void DestroyDC(HDC h) {
  DC* dc = DcOf(h);
  if (!dc) return;
  // The stock bitmap never records a holder, so this test leaves it alone.
  if (Bitmap* b = BitmapOf(dc->bitmap); b && b->selectedInto == h) b->selectedInto = 0;
  if (Brush* b = BrushOf(dc->brush)) --b->selected;
  if (Pen* p = PenOf(dc->pen)) --p->selected;
  if (Palette* p = PaletteOf(dc->palette)) --p->selected;
  ReleaseFont(*dc);
  // The handle goes before the memory, so no lookup can return a freed DC. Deleting the DC also
  // frees a DIB DC's Surface, but not a bitmap's, which belongs to the Bitmap.
  HandleDestroy(HandleKind::DC, h);
  delete dc;
}

Box Intersect(Box a, Box b) {
  Box r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
        std::min(a.bottom, b.bottom)};
  // Disjoint boxes would give crossed edges: 0-10 and 20-30 across give left 20, right 10. All
  // empty results become the same zero box.
  if (r.Empty()) r = {0, 0, 0, 0};
  return r;
}

}  // namespace platform::gdi

using namespace platform::gdi;
using platform::HandleKind;

// A zero handle means the screen, while a nonzero handle that is not a DC fails.
HDC CreateCompatibleDC(HDC dc) {
  Device device = kScreen;
  if (dc) {
    DC* other = DcOf(dc);
    if (!other) return 0;
    device = other->device;
  }
  HBITMAP stock = StockBitmap();
  Bitmap* bitmap = BitmapOf(stock);
  if (!bitmap) return 0;
  HDC h = NewDC(DcKind::Memory, nullptr, {0, 0}, {0, 0, 0, 0});
  if (DC* d = DcOf(h)) {
    d->device = device;
    // Set directly, without selectedInto, so that any number of memory DCs can hold the stock
    // bitmap at once.
    d->bitmap = stock;
    AttachSurface(*d, &bitmap->surface);
  }
  return h;
}

BOOL DeleteDC(HDC dc) {
  DC* d = DcOf(dc);
  // Window DCs are refused here; their owner ends them through DestroyDC.
  if (!d || (d->kind != DcKind::Memory && d->kind != DcKind::Dib)) return FALSE;
  DestroyDC(dc);
  return TRUE;
}

int16_t GetDeviceCaps(HDC dc, int16_t index) {
  DC* d = DcOf(dc);
  if (!d) return 0;
  // A memory DC describes its bitmap once one of its own is selected, a DIB DC its DIB; before
  // that, and for other DCs, the device it belongs to.
  Device shown = d->device;
  if (((d->kind == DcKind::Memory && d->bitmap != StockBitmap()) || d->kind == DcKind::Dib) && d->surface)
    shown = {d->surface->width, d->surface->height, d->surface->bits};
  bool palette = shown.bits == 8;
  switch (index) {
    case TECHNOLOGY:
      return DT_RASDISPLAY;
    case HORZRES:
      return int16_t(shown.width);
    case VERTRES:
      return int16_t(shown.height);
    case BITSPIXEL:
      return int16_t(shown.bits);
    case PLANES:
      return 1;
    case NUMCOLORS:
      // Depths above 8 bits have no colour table to count, hence -1.
      return shown.bits == 1 ? 2 : palette ? 20 : -1;
    case RASTERCAPS:
      return int16_t(RC_BITBLT | RC_BITMAP64 | RC_DI_BITMAP | RC_DIBTODEV | RC_STRETCHBLT | RC_STRETCHDIB |
                     (palette ? RC_PALETTE : 0));
    case SIZEPALETTE:
      return palette ? 256 : 0;
    case NUMRESERVED:
      return palette ? 20 : 0;
    default:
      return 0;
  }
}

// Returns the earlier mode so the caller can put it back; 0 means the call failed and nothing
// changed.
int16_t SetStretchBltMode(HDC dc, int16_t mode) {
  DC* d = DcOf(dc);
  if (!d || mode < BLACKONWHITE || mode > HALFTONE) return 0;
  int16_t previous = d->stretchMode;
  d->stretchMode = mode;
  return previous;
}

int16_t GetStretchBltMode(HDC dc) {
  DC* d = DcOf(dc);
  return d ? d->stretchMode : 0;
}

// Returns the object replaced, for the caller to select again later, or 0 when nothing was
// selected. The kind of the handle decides which slot of the DC changes.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
  DC* d = DcOf(dc);
  if (!d) return 0;
  switch (platform::HandleKindOf(object)) {
    case HandleKind::Bitmap: {
      Bitmap* bitmap = BitmapOf(object);
      if (d->kind != DcKind::Memory) return 0;
      HBITMAP previous = d->bitmap;
      // Must come before the holder test, which would otherwise refuse a bitmap this same DC
      // already holds.
      if (previous == object) return previous;
      if (!bitmap->stock && bitmap->selectedInto != 0) return 0;  // held by another DC
      if (Bitmap* old = BitmapOf(previous); old && old->selectedInto == dc) old->selectedInto = 0;
      if (!bitmap->stock) bitmap->selectedInto = dc;
      d->bitmap = object;
      AttachSurface(*d, &bitmap->surface);
      return previous;
    }
    case HandleKind::Brush: {
      HBRUSH previous = d->brush;
      // Reselecting the current brush lowers its count and raises it again, so the count ends
      // unchanged.
      if (Brush* old = BrushOf(previous)) --old->selected;
      ++BrushOf(object)->selected;
      d->brush = object;
      return previous;
    }
    case HandleKind::Font:
      return SelectFont(*d, object);
    case HandleKind::Pen:
      return SelectPen(*d, object);
    default:
      return 0;
  }
}
