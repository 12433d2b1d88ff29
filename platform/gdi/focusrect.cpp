// DrawFocusRect: the dotted frame that shows a selection or a drag, drawn by inverting every other
// border pixel, so the same call again takes it away. Each border pixel is visited once, so the
// corners are inverted once too.
#include "gdiobjects.h"
#include "platform/gdi.h"

using namespace platform::gdi;

BOOL DrawFocusRect(HDC dc, const RECT* rect) {
  DC* d = DcOf(dc);
  if (!d || !d->surface || !rect) return FALSE;
  Surface& s = *d->surface;
  // Logical coordinates, as the other rectangle calls take them.
  POINT a = ToDevice(*d, rect->left, rect->top), b = ToDevice(*d, rect->right, rect->bottom);
  int32_t left = int32_t(a.x) + d->origin.x, right = int32_t(b.x) + d->origin.x;
  int32_t top = int32_t(a.y) + d->origin.y, bottom = int32_t(b.y) + d->origin.y;
  if (left >= right || top >= bottom) return TRUE;
  Box clip = Intersect(ClipBox(*d), Box{0, 0, s.width, s.height});
  uint32_t mask = s.ValueMask();
  auto invert = [&](int32_t x, int32_t y) {
    if (((x + y) & 1) != 0) return;
    if (x < clip.left || x >= clip.right || y < clip.top || y >= clip.bottom) return;
    s.Set(x, y, (s.Get(x, y) ^ mask) & mask);
  };
  for (int32_t x = left; x < right; ++x) {
    invert(x, top);
    if (bottom - 1 > top) invert(x, bottom - 1);
  }
  for (int32_t y = top + 1; y < bottom - 1; ++y) {
    invert(left, y);
    if (right - 1 > left) invert(right - 1, y);
  }
  return TRUE;
}
