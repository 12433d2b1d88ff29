// StretchDIBits and SetDIBitsToDevice: paint a rectangle of a packed DIB (BI_RGB, 1 to 32 bits,
// bottom-up or top-down) into a DC, sampling the nearest source pixel by an exact integer rule,
// mapping its colour table through RGB values or the DC's logical palette, and combining it
// with the destination under a raster operation. Reads stay inside the DIB's rows and writes
// inside the DC's clip box, whatever the arguments.
#include <algorithm>
#include <new>
#include <vector>

#include "gdiobjects.h"

namespace platform::gdi {

bool ParseDib(const BITMAPINFO* info, DibLayout& layout) {
  if (!info) return false;
  const BITMAPINFOHEADER& h = info->bmiHeader;
  // Header sizes from the first to the largest DIB header version; the colour table follows
  // the header wherever it ends.
  if (h.biSize < 40 || h.biSize > 124) return false;
  if (h.biPlanes != 1 || h.biCompression != BI_RGB) return false;
  int bits = h.biBitCount;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) return false;
  if (h.biWidth < 1 || h.biHeight == 0) return false;
  int64_t rows = h.biHeight < 0 ? -int64_t(h.biHeight) : int64_t(h.biHeight);
  uint64_t stride = (uint64_t(h.biWidth) * uint64_t(bits) + 31) / 32 * 4;
  if (stride > UINT32_MAX / uint64_t(rows)) return false;
  layout.width = h.biWidth;
  layout.height = int32_t(rows);
  layout.topDown = h.biHeight < 0;
  layout.bits = bits;
  layout.stride = size_t(stride);
  if (bits <= 8) {
    uint32_t full = 1u << bits;
    layout.tableCount = int(h.biClrUsed == 0 ? full : std::min(h.biClrUsed, full));
  } else {
    layout.tableCount = 0;
  }
  layout.table = reinterpret_cast<const uint8_t*>(info) + h.biSize;
  return true;
}

}  // namespace platform::gdi

using namespace platform::gdi;

namespace {

// The rows of a DIB that the caller handed over: scan lines first .. first + count - 1, in
// memory order (from the bottom for a bottom-up DIB).
struct DibRows {
  DibLayout layout;
  const uint8_t* bits;
  int32_t first;
  int32_t count;

  // The row shown at display row r (0 at the top), or null when it was not handed over.
  const uint8_t* DisplayRow(int64_t r) const {
    if (r < 0 || r >= layout.height) return nullptr;
    int64_t scan = layout.topDown ? r : layout.height - 1 - r;
    if (scan < first || scan >= int64_t(first) + count) return nullptr;
    return bits + size_t(scan - first) * layout.stride;
  }
};

// A transfer from a source rectangle (left column, top display row, extents) to a destination
// rectangle (device pixels), mirrored on an axis where the flags say.
struct Transfer {
  int32_t destLeft, destTop, destWidth, destHeight;
  int32_t sourceLeft, sourceTop, sourceWidth, sourceHeight;
  bool mirrorX, mirrorY;
};

uint32_t SourcePixel(const uint8_t* row, int bits, int32_t x) {
  switch (bits) {
    case 1:
      return (row[x >> 3] >> (7 - (x & 7))) & 1;
    case 4:
      return (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 0xF;
    case 8:
      return row[x];
    case 24: {
      const uint8_t* p = row + size_t(x) * 3;
      return p[0] | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
    }
    default: {
      const uint8_t* p = row + size_t(x) * 4;
      return p[0] | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
    }
  }
}

// The destination value of every possible pixel of an indexed DIB.
void IndexValues(const DC& dc, const DibLayout& layout, UINT usage, uint32_t* values) {
  ValueCache cache(*dc.surface);
  int full = 1 << layout.bits;
  for (int i = 0; i < layout.tableCount; ++i) {
    if (usage == DIB_PAL_COLORS) {
      int index = layout.table[2 * i] | layout.table[2 * i + 1] << 8;
      values[i] = PaletteValue(dc, index);
    } else {
      const uint8_t* q = layout.table + 4 * i;
      values[i] = cache.ValueOf(Rgb(q[2]) << 16 | Rgb(q[1]) << 8 | q[0]);
    }
  }
  for (int i = layout.tableCount; i < full; ++i) values[i] = values[0];
}

// Nearest sampling: offset i of n destination pixels takes source offset floor(i x m / n) of m,
// or, mirrored, what offset n - 1 - i would take.
int64_t SourceOffset(int64_t i, int64_t n, int64_t m, bool mirror) {
  if (mirror) i = n - 1 - i;
  return i * m / n;
}

void Paint(DC& dc, const DibRows& dib, const Transfer& t, UINT usage, uint8_t rop) {
  uint32_t pattern = 0;
  if (RopUsesPattern(rop) && !BrushValue(dc, pattern)) return;
  Surface& s = *dc.surface;
  Box box =
      Intersect({t.destLeft, t.destTop, t.destLeft + t.destWidth, t.destTop + t.destHeight}, ClipBox(dc));
  if (box.Empty()) return;

  std::vector<int32_t> columns;
  try {
    columns.resize(size_t(box.right - box.left));
  } catch (const std::bad_alloc&) {
    return;
  }
  for (int32_t x = box.left; x < box.right; ++x) {
    int64_t c = t.sourceLeft + SourceOffset(x - t.destLeft, t.destWidth, t.sourceWidth, t.mirrorX);
    columns[size_t(x - box.left)] = (c < 0 || c >= dib.layout.width) ? -1 : int32_t(c);
  }

  const int bits = dib.layout.bits;
  uint32_t indexValues[256];
  if (bits <= 8) IndexValues(dc, dib.layout, usage, indexValues);
  ValueCache cache(s);
  const uint32_t mask = s.ValueMask();
  const bool copy = rop == 0xCC;

  for (int32_t y = box.top; y < box.bottom; ++y) {
    int64_t r = t.sourceTop + SourceOffset(y - t.destTop, t.destHeight, t.sourceHeight, t.mirrorY);
    const uint8_t* row = dib.DisplayRow(r);
    if (!row) continue;
    for (int32_t x = box.left; x < box.right; ++x) {
      int32_t c = columns[size_t(x - box.left)];
      if (c < 0) continue;
      uint32_t v = SourcePixel(row, bits, c);
      v = bits <= 8 ? indexValues[v] : cache.ValueOf(v);
      s.Set(x, y, copy ? v : ApplyRop(rop, pattern, v, s.Get(x, y)) & mask);
    }
  }
}

// Normalises a signed extent to a start and a positive length; answers whether it was negative.
bool Normalise(int32_t& start, int32_t& extent) {
  if (extent >= 0) return false;
  start += extent;
  extent = -extent;
  return true;
}

int16_t StretchDIBitsImpl(HDC dc, int16_t xDest, int16_t yDest, int16_t wDest, int16_t hDest, int16_t xSrc,
                          int16_t ySrc, int16_t wSrc, int16_t hSrc, const void* bits, const BITMAPINFO* info,
                          UINT usage, DWORD rop) {
  DC* d = DcOf(dc);
  DibLayout layout;
  if (!d || !d->surface || !bits || !ParseDib(info, layout)) return 0;
  if (usage != DIB_RGB_COLORS && usage != DIB_PAL_COLORS) return 0;
  if (wDest == 0 || hDest == 0 || wSrc == 0 || hSrc == 0) return 0;

  int32_t dx = xDest, dy = yDest, dw = wDest, dh = hDest;
  int32_t sx = xSrc, sy = ySrc, sw = wSrc, sh = hSrc;
  bool flipDestX = Normalise(dx, dw), flipDestY = Normalise(dy, dh);
  bool flipSourceX = Normalise(sx, sw), flipSourceY = Normalise(sy, sh);
  // A bottom-up DIB's source rectangle rises from row sy counted from the bottom.
  int32_t sourceTop = layout.topDown ? sy : layout.height - sy - sh;
  Transfer t{dx + d->origin.x,         dy + d->origin.y,        dw, dh, sx, sourceTop, sw, sh,
             flipDestX != flipSourceX, flipDestY != flipSourceY};
  DibRows rows{layout, static_cast<const uint8_t*>(bits), 0, layout.height};
  Paint(*d, rows, t, usage, RopIndex(rop));
  return hSrc;
}

}  // namespace

int16_t StretchDIBits(HDC dc, int16_t xDest, int16_t yDest, int16_t wDest, int16_t hDest, int16_t xSrc,
                      int16_t ySrc, int16_t wSrc, int16_t hSrc, const void* bits, const BITMAPINFO* info,
                      UINT usage, DWORD rop) {
  int16_t answer =
      StretchDIBitsImpl(dc, xDest, yDest, wDest, hDest, xSrc, ySrc, wSrc, hSrc, bits, info, usage, rop);
  RecordStretchDIBits(dc, xDest, yDest, wDest, hDest, xSrc, ySrc, wSrc, hSrc, bits, info, usage, rop, answer);
  return answer;
}

int16_t SetDIBitsToDevice(HDC dc, int16_t xDest, int16_t yDest, int16_t width, int16_t height, int16_t xSrc,
                          int16_t ySrc, UINT startScan, UINT lines, const void* bits, const BITMAPINFO* info,
                          UINT usage) {
  DC* d = DcOf(dc);
  DibLayout layout;
  if (!d || !d->surface || !bits || !ParseDib(info, layout)) return 0;
  if (usage != DIB_RGB_COLORS && usage != DIB_PAL_COLORS) return 0;
  if (width <= 0 || height <= 0 || lines == 0 || int32_t(startScan) >= layout.height) return 0;
  int32_t count = std::min<int32_t>(lines, layout.height - int32_t(startScan));
  int32_t sourceTop = layout.topDown ? ySrc : layout.height - ySrc - height;
  Transfer t{int32_t(xDest) + d->origin.x,
             int32_t(yDest) + d->origin.y,
             width,
             height,
             xSrc,
             sourceTop,
             width,
             height,
             false,
             false};
  DibRows rows{layout, static_cast<const uint8_t*>(bits), int32_t(startScan), count};
  Paint(*d, rows, t, usage, RopIndex(SRCCOPY));
  return int16_t(std::min<int32_t>(count, INT16_MAX));
}
