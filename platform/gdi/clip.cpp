// Saved DC states and the clip box: SaveDC pushes what a painting may change (clip box, brush,
// palette, stretch mode), RestoreDC pops back to a level, IntersectClipRect narrows the clip box
// that every drawing call already honours, GetClipBox reports it in logical units.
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
  Box asked{int32_t(left) + d->origin.x, int32_t(top) + d->origin.y, int32_t(right) + d->origin.x,
            int32_t(bottom) + d->origin.y};
  Box clip = Intersect(ClipBox(*d), asked);
  if (clip.Empty()) clip = {0, 0, 0, 0};
  d->clip = RECT{int16_t(clip.left), int16_t(clip.top), int16_t(clip.right), int16_t(clip.bottom)};
  return clip.Empty() ? NULLREGION : SIMPLEREGION;
}

int16_t GetClipBox(HDC dc, RECT* rect) {
  DC* d = DcOf(dc);
  if (!d || !rect) return ERROR;
  *rect = RECT{int16_t(d->clip.left - d->origin.x), int16_t(d->clip.top - d->origin.y),
               int16_t(d->clip.right - d->origin.x), int16_t(d->clip.bottom - d->origin.y)};
  return rect->left < rect->right && rect->top < rect->bottom ? SIMPLEREGION : NULLREGION;
}
