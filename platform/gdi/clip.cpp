// Saved DC states and the clip box: SaveDC pushes what a painting may change (clip box, brush,
// palette, stretch mode), RestoreDC pops back to a level, IntersectClipRect narrows the clip box
// that every drawing call already honours (GetClipBox, with the mapping modes, reports it).
#include <algorithm>

#include "gdiobjects.h"

using namespace platform::gdi;

int16_t SaveDC(HDC dc) {
  DC* d = DcOf(dc);
  if (!d || d->saved.size() >= 0x7FFF) return 0;
  d->saved.push_back({d->clip, d->brush, d->palette, d->paletteBackground, d->stretchMode});
  return int16_t(d->saved.size());
}

BOOL RestoreDC(HDC dc, int16_t level) {
  DC* d = DcOf(dc);
  if (!d || d->saved.empty()) return FALSE;
  size_t keep;  // states left after the restore
  if (level == -1) {
    keep = d->saved.size() - 1;
  } else if (level > 0 && size_t(level) <= d->saved.size()) {
    keep = size_t(level) - 1;
  } else {
    return FALSE;
  }
  DC::Saved state = d->saved[keep];
  d->saved.resize(keep);
  // The clip box stays inside the surface, whatever it is now.
  Box whole{0, 0, d->surface ? d->surface->width : 0, d->surface ? d->surface->height : 0};
  Box clip = Intersect({state.clip.left, state.clip.top, state.clip.right, state.clip.bottom}, whole);
  if (clip.Empty()) clip = {0, 0, 0, 0};
  d->clip = RECT{int16_t(clip.left), int16_t(clip.top), int16_t(clip.right), int16_t(clip.bottom)};
  if (state.brush != d->brush) SelectObject(dc, state.brush);
  if (state.palette != d->palette) SelectPalette(dc, state.palette, state.paletteBackground);
  d->stretchMode = state.stretchMode;
  return TRUE;
}

int16_t IntersectClipRect(HDC dc, int16_t left, int16_t top, int16_t right, int16_t bottom) {
  DC* d = DcOf(dc);
  if (!d) return ERROR;
  // Logical corners to surface pixels: the mapping mode, then the DC's origin on its surface.
  POINT a = ToDevice(*d, left, top), b = ToDevice(*d, right, bottom);
  Box asked{std::min(a.x, b.x) + d->origin.x, std::min(a.y, b.y) + d->origin.y, std::max(a.x, b.x) + d->origin.x,
            std::max(a.y, b.y) + d->origin.y};
  Box clip = Intersect(ClipBox(*d), asked);
  if (clip.Empty()) clip = {0, 0, 0, 0};
  d->clip = RECT{int16_t(clip.left), int16_t(clip.top), int16_t(clip.right), int16_t(clip.bottom)};
  return clip.Empty() ? NULLREGION : SIMPLEREGION;
}
