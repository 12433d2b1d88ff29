// Raster operations and the block transfers: PatBlt fills with the DC's brush, BitBlt copies a
// rectangle between DCs, both under any ternary raster operation on the destination's pixel
// values, clipped so that nothing is read or written outside either surface.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "gdiobjects.h"

namespace platform::gdi {

uint32_t ApplyRop(uint8_t rop, uint32_t p, uint32_t s, uint32_t d) {
  switch (rop) {
    case 0x00:
      return 0;
    case 0x11:
      return ~(s | d);
    case 0x33:
      return ~s;
    case 0x44:
      return s & ~d;
    case 0x55:
      return ~d;
    case 0x5A:
      return p ^ d;
    case 0x66:
      return s ^ d;
    case 0x88:
      return s & d;
    case 0xAA:
      return d;
    case 0xBB:
      return ~s | d;
    case 0xC0:
      return p & s;
    case 0xCC:
      return s;
    case 0xEE:
      return s | d;
    case 0xF0:
      return p;
    case 0xFF:
      return ~0u;
    default:
      break;
  }
  // Bit k of the truth table gives the result for pattern bit (k >> 2) & 1, source bit
  // (k >> 1) & 1 and destination bit k & 1.
  uint32_t result = 0;
  for (int k = 0; k < 8; ++k) {
    if (!(rop >> k & 1)) continue;
    result |= ((k & 4) ? p : ~p) & ((k & 2) ? s : ~s) & ((k & 1) ? d : ~d);
  }
  return result;
}

}  // namespace platform::gdi

using namespace platform::gdi;

namespace {

// A logical rectangle given by a corner and signed extents, as device pixels.
Box DeviceBox(const DC& dc, int32_t x, int32_t y, int32_t width, int32_t height) {
  if (width < 0) x += width, width = -width;
  if (height < 0) y += height, height = -height;
  x += dc.origin.x;
  y += dc.origin.y;
  return {x, y, x + width, y + height};
}

}  // namespace

BOOL PatBlt(HDC dc, int16_t x, int16_t y, int16_t width, int16_t height, DWORD rop) {
  DC* d = DcOf(dc);
  uint8_t code = RopIndex(rop);
  if (!d || !d->surface || RopUsesSource(code)) return FALSE;
  uint32_t pattern = 0;
  if (RopUsesPattern(code) && !BrushValue(*d, pattern)) return TRUE;
  Surface& s = *d->surface;
  Box box = Intersect(DeviceBox(*d, x, y, width, height), ClipBox(*d));
  uint32_t mask = s.ValueMask();
  if (code == 0x00 || code == 0xFF || code == 0xF0) {  // the result does not depend on the pixel
    uint32_t value = ApplyRop(code, pattern, 0, 0) & mask;
    for (int32_t py = box.top; py < box.bottom; ++py) FillSpan(s, py, box.left, box.right, value);
    return TRUE;
  }
  for (int32_t py = box.top; py < box.bottom; ++py)
    for (int32_t px = box.left; px < box.right; ++px)
      s.Set(px, py, ApplyRop(code, pattern, 0, s.Get(px, py)) & mask);
  return TRUE;
}

BOOL BitBlt(HDC dc, int16_t x, int16_t y, int16_t width, int16_t height, HDC source, int16_t xSource,
            int16_t ySource, DWORD rop) {
  uint8_t code = RopIndex(rop);
  if (width < 0 || height < 0) return FALSE;
  if (!RopUsesSource(code)) return PatBlt(dc, x, y, width, height, rop);
  DC* d = DcOf(dc);
  DC* src = DcOf(source);
  if (!d || !d->surface || !src || !src->surface) return FALSE;
  uint32_t pattern = 0;
  if (RopUsesPattern(code) && !BrushValue(*d, pattern)) return TRUE;
  Surface& s = *d->surface;
  const Surface& from = *src->surface;

  // Clip the destination box, and the source box it reads, to both surfaces.
  Box box = Intersect(DeviceBox(*d, x, y, width, height), ClipBox(*d));
  int32_t shiftX = int32_t(xSource) + src->origin.x - (int32_t(x) + d->origin.x);
  int32_t shiftY = int32_t(ySource) + src->origin.y - (int32_t(y) + d->origin.y);
  Box sourceBounds{-shiftX, -shiftY, from.width - shiftX, from.height - shiftY};
  box = Intersect(box, sourceBounds);
  if (box.Empty()) return TRUE;

  std::vector<uint32_t> row;
  try {
    row.resize(size_t(box.right - box.left));
  } catch (const std::bad_alloc&) {
    return FALSE;
  }
  SourceConverter convert(*d, *src);
  uint32_t mask = s.ValueMask();
  // Within one surface, rows are taken in the order that reads each source row before it is
  // overwritten; each row is read whole before it is written.
  bool upwards = &s == &from && shiftY < 0;
  // A plain copy between surfaces of one format of whole bytes moves the rows' bytes as they are.
  const bool bytes = code == 0xCC && s.bits == from.bits && s.bits >= 8;
  const size_t pixelBytes = size_t(s.bits / 8);
  for (int32_t i = 0; i < box.bottom - box.top; ++i) {
    int32_t py = upwards ? box.bottom - 1 - i : box.top + i;
    if (bytes) {
      std::memmove(s.Row(py) + size_t(box.left) * pixelBytes,
                   from.Row(py + shiftY) + size_t(box.left + shiftX) * pixelBytes,
                   size_t(box.right - box.left) * pixelBytes);
      continue;
    }
    for (int32_t px = box.left; px < box.right; ++px)
      row[size_t(px - box.left)] = convert(from.Get(px + shiftX, py + shiftY));
    for (int32_t px = box.left; px < box.right; ++px)
      s.Set(px, py, ApplyRop(code, pattern, row[size_t(px - box.left)], s.Get(px, py)) & mask);
  }
  return TRUE;
}
