// Mapping modes: each DC's window and viewport origins and extents, the fixed extents of the
// metric modes (the screen at 96 pixels per inch, y up), the isotropic narrowing of the viewport,
// the conversions between logical and device units, and the clip box in logical units.
#include <algorithm>
#include <cstdlib>

#include "gdiobjects.h"

namespace platform::gdi {
namespace {

// n / d rounded to nearest, halves away from zero; d is not 0.
int32_t RoundedDiv(int64_t n, int64_t d) {
  if (d < 0) n = -n, d = -d;
  int64_t q = n >= 0 ? (2 * n + d) / (2 * d) : -((-2 * n + d) / (2 * d));
  return int32_t(std::clamp<int64_t>(q, INT32_MIN, INT32_MAX));
}

int16_t Clamp16(int32_t v) { return int16_t(std::clamp<int32_t>(v, INT16_MIN, INT16_MAX)); }

// The fixed extents of a metric mode: window units per inch over 96 pixels, y up.
bool MetricExtents(int16_t mode, POINT& window, POINT& viewport) {
  int16_t perInch = 0;
  switch (mode) {
    case MM_LOMETRIC:
      perInch = 254;
      break;
    case MM_HIMETRIC:
      perInch = 2540;
      break;
    case MM_LOENGLISH:
      perInch = 100;
      break;
    case MM_HIENGLISH:
      perInch = 1000;
      break;
    case MM_TWIPS:
      perInch = 1440;
      break;
    default:
      return false;
  }
  window = {perInch, perInch};
  viewport = {96, -96};
  return true;
}

// In MM_ISOTROPIC the viewport extent is narrowed on the axis that would scale more, so that a
// logical unit is as long on both axes.
void Isotropic(DC& dc) {
  if (dc.mapMode != MM_ISOTROPIC) return;
  int64_t wx = std::abs(dc.windowExt.x), wy = std::abs(dc.windowExt.y);
  int64_t vx = std::abs(dc.viewportExt.x), vy = std::abs(dc.viewportExt.y);
  if (!wx || !wy || !vx || !vy) return;
  // Scale x is vx / wx, scale y vy / wy: the larger is brought down to the smaller.
  if (vx * wy > vy * wx) {
    int32_t nx = RoundedDiv(vy * wx, wy);
    dc.viewportExt.x = Clamp16(dc.viewportExt.x < 0 ? -nx : nx);
  } else if (vx * wy < vy * wx) {
    int32_t ny = RoundedDiv(vx * wy, wx);
    dc.viewportExt.y = Clamp16(dc.viewportExt.y < 0 ? -ny : ny);
  }
}

DWORD Pair(POINT p) { return MAKELONG(WORD(p.x), WORD(p.y)); }

}  // namespace

POINT ToDevice(const DC& dc, int32_t x, int32_t y) {
  int32_t dx = RoundedDiv(int64_t(x - dc.windowOrg.x) * dc.viewportExt.x, dc.windowExt.x) + dc.viewportOrg.x;
  int32_t dy = RoundedDiv(int64_t(y - dc.windowOrg.y) * dc.viewportExt.y, dc.windowExt.y) + dc.viewportOrg.y;
  return {Clamp16(dx), Clamp16(dy)};
}

POINT ToLogical(const DC& dc, int32_t x, int32_t y) {
  int32_t lx = RoundedDiv(int64_t(x - dc.viewportOrg.x) * dc.windowExt.x, dc.viewportExt.x) + dc.windowOrg.x;
  int32_t ly = RoundedDiv(int64_t(y - dc.viewportOrg.y) * dc.windowExt.y, dc.viewportExt.y) + dc.windowOrg.y;
  return {Clamp16(lx), Clamp16(ly)};
}

int32_t DeviceLengthX(const DC& dc, int32_t v) {
  return RoundedDiv(int64_t(v) * std::abs(dc.viewportExt.x), std::abs(dc.windowExt.x));
}
int32_t DeviceLengthY(const DC& dc, int32_t v) {
  return RoundedDiv(int64_t(v) * std::abs(dc.viewportExt.y), std::abs(dc.windowExt.y));
}
int32_t LogicalLengthX(const DC& dc, int32_t v) {
  return RoundedDiv(int64_t(v) * std::abs(dc.windowExt.x), std::abs(dc.viewportExt.x));
}
int32_t LogicalLengthY(const DC& dc, int32_t v) {
  return RoundedDiv(int64_t(v) * std::abs(dc.windowExt.y), std::abs(dc.viewportExt.y));
}

}  // namespace platform::gdi

using namespace platform::gdi;

int16_t SetMapMode(HDC dc, int16_t mode) {
  DC* d = DcOf(dc);
  if (!d || mode < MM_TEXT || mode > MM_ANISOTROPIC) return 0;
  int16_t previous = d->mapMode;
  d->mapMode = mode;
  if (mode == MM_TEXT) {
    d->windowExt = {1, 1};
    d->viewportExt = {1, 1};
  } else if (!MetricExtents(mode, d->windowExt, d->viewportExt)) {
    // MM_ISOTROPIC and MM_ANISOTROPIC start from the extents the previous mode had.
    Isotropic(*d);
  }
  return previous;
}

int16_t GetMapMode(HDC dc) {
  DC* d = DcOf(dc);
  return d ? d->mapMode : 0;
}

DWORD SetWindowExt(HDC dc, int16_t x, int16_t y) {
  DC* d = DcOf(dc);
  if (!d) return 0;
  DWORD previous = Pair(d->windowExt);
  if (d->mapMode != MM_ISOTROPIC && d->mapMode != MM_ANISOTROPIC) return previous;
  if (x == 0 || y == 0) return 0;
  d->windowExt = {x, y};
  Isotropic(*d);
  return previous;
}

DWORD SetViewportExt(HDC dc, int16_t x, int16_t y) {
  DC* d = DcOf(dc);
  if (!d) return 0;
  DWORD previous = Pair(d->viewportExt);
  if (d->mapMode != MM_ISOTROPIC && d->mapMode != MM_ANISOTROPIC) return previous;
  if (x == 0 || y == 0) return 0;
  d->viewportExt = {x, y};
  Isotropic(*d);
  return previous;
}

DWORD SetWindowOrg(HDC dc, int16_t x, int16_t y) {
  DC* d = DcOf(dc);
  if (!d) return 0;
  DWORD previous = Pair(d->windowOrg);
  d->windowOrg = {x, y};
  return previous;
}

DWORD SetViewportOrg(HDC dc, int16_t x, int16_t y) {
  DC* d = DcOf(dc);
  if (!d) return 0;
  DWORD previous = Pair(d->viewportOrg);
  d->viewportOrg = {x, y};
  return previous;
}

DWORD GetWindowExt(HDC dc) {
  DC* d = DcOf(dc);
  return d ? Pair(d->windowExt) : 0;
}
DWORD GetViewportExt(HDC dc) {
  DC* d = DcOf(dc);
  return d ? Pair(d->viewportExt) : 0;
}
DWORD GetWindowOrg(HDC dc) {
  DC* d = DcOf(dc);
  return d ? Pair(d->windowOrg) : 0;
}
DWORD GetViewportOrg(HDC dc) {
  DC* d = DcOf(dc);
  return d ? Pair(d->viewportOrg) : 0;
}

BOOL LPtoDP(HDC dc, POINT* points, int16_t count) {
  DC* d = DcOf(dc);
  if (!d || (!points && count > 0) || count < 0) return FALSE;
  for (int16_t i = 0; i < count; ++i) points[i] = ToDevice(*d, points[i].x, points[i].y);
  return TRUE;
}

BOOL DPtoLP(HDC dc, POINT* points, int16_t count) {
  DC* d = DcOf(dc);
  if (!d || (!points && count > 0) || count < 0) return FALSE;
  for (int16_t i = 0; i < count; ++i) points[i] = ToLogical(*d, points[i].x, points[i].y);
  return TRUE;
}

int16_t GetClipBox(HDC dc, RECT* rect) {
  DC* d = DcOf(dc);
  if (!d || !rect) return ERROR;
  // The clip box is kept in surface pixels; the DC's own device space starts at its origin.
  POINT a = ToLogical(*d, d->clip.left - d->origin.x, d->clip.top - d->origin.y);
  POINT b = ToLogical(*d, d->clip.right - d->origin.x, d->clip.bottom - d->origin.y);
  *rect = RECT{std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
  return rect->left < rect->right && rect->top < rect->bottom ? SIMPLEREGION : NULLREGION;
}
