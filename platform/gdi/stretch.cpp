// StretchBlt: a source rectangle scaled into a destination rectangle by taking, for each
// destination pixel, the nearest source pixel by the StretchDIBits rule (column floor(i x m / n),
// mirrored when the extents' signs differ), converted between depths as BitBlt converts and put
// under the raster operation. Source pixels outside the source leave the destination alone.
#include <cstdlib>

#include "gdiobjects.h"

using namespace platform::gdi;

BOOL StretchBlt(HDC dc, int16_t x, int16_t y, int16_t width, int16_t height, HDC source, int16_t xSource,
                int16_t ySource, int16_t sourceWidth, int16_t sourceHeight, DWORD rop) {
  const uint8_t code = RopIndex(rop);
  if (!RopUsesSource(code)) return PatBlt(dc, x, y, width, height, rop);
  if (width == sourceWidth && height == sourceHeight && width >= 0 && height >= 0)
    return BitBlt(dc, x, y, width, height, source, xSource, ySource, rop);
  DC* d = DcOf(dc);
  DC* src = DcOf(source);
  if (!d || !d->surface || !src || !src->surface) return FALSE;
  if (width == 0 || height == 0 || sourceWidth == 0 || sourceHeight == 0) return FALSE;
  uint32_t pattern = 0;
  if (RopUsesPattern(code) && !BrushValue(*d, pattern)) return TRUE;
  Surface& s = *d->surface;
  const Surface& from = *src->surface;
  if (&s == &from) return FALSE;  // a stretch within one surface is not needed here

  const int32_t n = std::abs(int32_t(width)), m = std::abs(int32_t(sourceWidth));
  const int32_t rows = std::abs(int32_t(height)), sourceRows = std::abs(int32_t(sourceHeight));
  const bool mirrorX = (width < 0) != (sourceWidth < 0), mirrorY = (height < 0) != (sourceHeight < 0);
  // Left and top edges of both rectangles, in device pixels.
  const int32_t left = int32_t(x) + (width < 0 ? width : 0) + d->origin.x;
  const int32_t top = int32_t(y) + (height < 0 ? height : 0) + d->origin.y;
  const int32_t sourceLeft = int32_t(xSource) + (sourceWidth < 0 ? sourceWidth : 0) + src->origin.x;
  const int32_t sourceTop = int32_t(ySource) + (sourceHeight < 0 ? sourceHeight : 0) + src->origin.y;
  const Box box = Intersect(Box{left, top, left + n, top + rows}, ClipBox(*d));
  SourceConverter convert(*d, *src);
  const uint32_t mask = s.ValueMask();
  for (int32_t py = box.top; py < box.bottom; ++py) {
    int32_t j = py - top;
    if (mirrorY) j = rows - 1 - j;
    const int32_t sy = sourceTop + int32_t(int64_t(j) * sourceRows / rows);
    if (sy < 0 || sy >= from.height) continue;
    for (int32_t px = box.left; px < box.right; ++px) {
      int32_t i = px - left;
      if (mirrorX) i = n - 1 - i;
      const int32_t sx = sourceLeft + int32_t(int64_t(i) * m / n);
      if (sx < 0 || sx >= from.width) continue;
      s.Set(px, py, ApplyRop(code, pattern, convert(from.Get(sx, sy)), s.Get(px, py)) & mask);
    }
  }
  return TRUE;
}
