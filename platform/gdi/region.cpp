// Regions: polygons turned into rows of pixel spans by a scanline fill that samples pixel
// centres (a pixel belongs to the region when its centre lies inside under the fill mode), their
// bounding box and offset, filling them with a brush, and CreateBitmapIndirect (a bitmap from a
// BITMAP record whose rows have the record's own width in bytes).
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "gdiobjects.h"

namespace platform::gdi {
namespace {

// A region is its spans, sorted by row and then by left edge, disjoint within a row.
struct Span {
  int32_t y, left, right;  // right is exclusive
};
struct Region {
  std::vector<Span> spans;
};

// Spans are bounded so that a polygon of wild coordinates cannot take memory out of proportion.
constexpr size_t kMaxSpans = size_t(4) << 20;

Region* RegionOf(HRGN h) { return HandleAs<Region>(HandleKind::Region, h); }

struct Edge {
  int32_t x0, y0, x1, y1;  // y0 < y1
  int dir;                 // +1 when the polygon runs downward along it, -1 upward
};

// The first pixel column whose centre lies at or right of the edge's crossing with the centre
// line of row y: ceil(cross - 1/2), cross = x0 + (y + 1/2 - y0) (x1 - x0) / (y1 - y0), exactly.
int32_t CrossingColumn(const Edge& e, int32_t y) {
  int64_t dy = int64_t(e.y1) - e.y0;
  int64_t num = 2 * int64_t(e.x0) * dy + (2 * int64_t(y) + 1 - 2 * int64_t(e.y0)) * (int64_t(e.x1) - e.x0) - dy;
  int64_t den = 2 * dy;
  // ceil(num / den) for den > 0
  int64_t q = num / den;
  if (num % den != 0 && num > 0) ++q;
  return int32_t(q);
}

HRGN MakeRegion(const POINT* points, const int16_t* counts, int polygons, int16_t mode) {
  if (!points || !counts || polygons < 1 || (mode != ALTERNATE && mode != WINDING)) return 0;
  std::vector<Edge> edges;
  size_t at = 0;
  for (int p = 0; p < polygons; ++p) {
    if (counts[p] < 0) return 0;
    size_t n = size_t(counts[p]);
    for (size_t i = 0; i < n; ++i) {
      POINT a = points[at + i], b = points[at + (i + 1) % n];
      if (a.y == b.y) continue;
      if (a.y < b.y)
        edges.push_back({a.x, a.y, b.x, b.y, 1});
      else
        edges.push_back({b.x, b.y, a.x, a.y, -1});
    }
    at += n;
  }
  auto* region = new (std::nothrow) Region;
  if (!region) return 0;
  if (!edges.empty()) {
    std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.y0 < b.y0; });
    int32_t top = edges.front().y0, bottom = top;
    for (const Edge& e : edges) bottom = std::max(bottom, e.y1);
    std::vector<const Edge*> active;
    struct Crossing {
      int32_t x;
      int dir;
    };
    std::vector<Crossing> crossings;
    size_t next = 0;
    for (int32_t y = top; y < bottom; ++y) {
      // Row y's centre line y + 1/2 meets the edges with y0 <= y < y1.
      while (next < edges.size() && edges[next].y0 <= y) active.push_back(&edges[next++]);
      active.erase(std::remove_if(active.begin(), active.end(), [y](const Edge* e) { return e->y1 <= y; }),
                   active.end());
      if (active.empty()) continue;
      crossings.clear();
      for (const Edge* e : active) crossings.push_back({CrossingColumn(*e, y), e->dir});
      std::sort(crossings.begin(), crossings.end(), [](const Crossing& a, const Crossing& b) { return a.x < b.x; });
      int winding = 0;
      for (size_t i = 0; i + 1 < crossings.size(); ++i) {
        winding += mode == ALTERNATE ? 1 : crossings[i].dir;
        bool inside = mode == ALTERNATE ? (winding & 1) != 0 : winding != 0;
        int32_t left = crossings[i].x, right = crossings[i + 1].x;
        if (!inside || left >= right) continue;
        std::vector<Span>& spans = region->spans;
        if (!spans.empty() && spans.back().y == y && spans.back().right >= left) {
          spans.back().right = std::max(spans.back().right, right);
        } else {
          if (spans.size() >= kMaxSpans) {
            delete region;
            return 0;
          }
          try {
            spans.push_back({y, left, right});
          } catch (const std::bad_alloc&) {
            delete region;
            return 0;
          }
        }
      }
    }
  }
  HRGN h = HandleCreate(HandleKind::Region, region);
  if (!h) delete region;
  return h;
}

}  // namespace

void FillSpan(Surface& s, int32_t y, int32_t left, int32_t right, uint32_t value) {
  if (left >= right) return;
  if (s.bits == 32) {  // one little-endian word a pixel: the value as it is stored
    uint8_t bytes[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), 0};
    uint8_t* p = s.Row(y) + size_t(left) * 4;
    for (int32_t x = left; x < right; ++x, p += 4) std::memcpy(p, bytes, 4);
    return;
  }
  if (s.bits != 1) {
    for (int32_t x = left; x < right; ++x) s.Set(x, y, value);
    return;
  }
  // One bit a pixel: the partial bytes at the ends, whole bytes between.
  uint8_t* row = s.Row(y);
  uint8_t fill = (value & 1) ? 0xFF : 0x00;
  int32_t x = left;
  while (x < right && (x & 7)) s.Set(x++, y, value);
  int32_t whole = (right - x) / 8;
  if (whole > 0) {
    std::memset(row + x / 8, fill, size_t(whole));
    x += whole * 8;
  }
  while (x < right) s.Set(x++, y, value);
}

BOOL DeleteRegion(HRGN region) {
  Region* r = RegionOf(region);
  if (!r) return FALSE;
  HandleDestroy(HandleKind::Region, region);
  delete r;
  return TRUE;
}

}  // namespace platform::gdi

using namespace platform::gdi;

HRGN CreatePolygonRgn(const POINT* points, int16_t count, int16_t mode) {
  if (count < 2) return 0;
  return MakeRegion(points, &count, 1, mode);
}

HRGN CreatePolyPolygonRgn(const POINT* points, const int16_t* counts, int16_t polygons, int16_t mode) {
  if (!counts || polygons < 1) return 0;
  for (int16_t i = 0; i < polygons; ++i)
    if (counts[i] < 2) return 0;
  return MakeRegion(points, counts, polygons, mode);
}

int16_t OffsetRgn(HRGN region, int16_t x, int16_t y) {
  Region* r = RegionOf(region);
  if (!r) return ERROR;
  for (Span& s : r->spans) {
    s.y += y;
    s.left += x;
    s.right += x;
  }
  RECT box;
  return GetRgnBox(region, &box);
}

int16_t GetRgnBox(HRGN region, RECT* rect) {
  Region* r = RegionOf(region);
  if (!r || !rect) return ERROR;
  *rect = RECT{0, 0, 0, 0};
  if (r->spans.empty()) return NULLREGION;
  int32_t left = r->spans.front().left, right = r->spans.front().right;
  int32_t top = r->spans.front().y, bottom = r->spans.back().y + 1;
  bool simple = true;
  int32_t previousY = top - 1;
  for (const Span& s : r->spans) {
    left = std::min(left, s.left);
    right = std::max(right, s.right);
    if (s.y != previousY + 1 || s.left != r->spans.front().left || s.right != r->spans.front().right)
      simple = false;
    previousY = s.y;
  }
  auto clamp16 = [](int32_t v) { return int16_t(std::clamp<int32_t>(v, -32768, 32767)); };
  *rect = RECT{clamp16(left), clamp16(top), clamp16(right), clamp16(bottom)};
  return simple ? SIMPLEREGION : COMPLEXREGION;
}

BOOL FillRgn(HDC dc, HRGN region, HBRUSH brush) {
  DC* d = DcOf(dc);
  Region* r = RegionOf(region);
  Brush* b = BrushOf(brush);
  if (!d || !r || !b || !d->surface) return FALSE;
  if (b->hollow) return TRUE;
  Surface& s = *d->surface;
  uint32_t value = s.ValueOf(b->colour);
  Box clip = ClipBox(*d);
  for (const Span& span : r->spans) {
    int64_t y = int64_t(span.y) + d->origin.y;
    if (y < clip.top || y >= clip.bottom) continue;
    int64_t left = std::max<int64_t>(int64_t(span.left) + d->origin.x, clip.left);
    int64_t right = std::min<int64_t>(int64_t(span.right) + d->origin.x, clip.right);
    if (left < right) FillSpan(s, int32_t(y), int32_t(left), int32_t(right), value);
  }
  return TRUE;
}

HBITMAP CreateBitmapIndirect(const BITMAP* record) {
  if (!record || record->bmPlanes != 1 || record->bmWidth < 1 || record->bmHeight < 1) return 0;
  size_t rowBytes = (size_t(record->bmWidth) * record->bmBitsPixel + 7) / 8;
  if (record->bmBits && (record->bmWidthBytes < 0 || size_t(record->bmWidthBytes) < rowBytes)) return 0;
  HBITMAP h = CreateBitmap(record->bmWidth, record->bmHeight, 1, record->bmBitsPixel, nullptr);
  if (!h || !record->bmBits) return h;
  Surface& s = BitmapOf(h)->surface;
  const auto* source = static_cast<const uint8_t*>(record->bmBits);
  for (int32_t y = 0; y < s.height; ++y) {
    uint8_t* row = s.Row(y);
    std::memcpy(row, source + size_t(y) * size_t(record->bmWidthBytes), rowBytes);
    if (s.bits == 32)
      for (int32_t x = 0; x < s.width; ++x) row[size_t(x) * 4 + 3] = 0;
  }
  return h;
}
