// A stand-in for Adobe Type Manager that really draws: the module "ATM" (version 1.15) over one
// Type 1 face that the test names with ATMTestUseFace. ATMBBoxBaseXYShowText and ATMGetOutline
// walk the face's FreeType outline under the ATM matrix (16.16 values per em, y downward) and
// call the four callbacks; the ATMFill calls collect the path, flatten its curves and fill it
// (nonzero winding) into the memory DC's bitmap under the given raster operation.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "lsfont.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

FT_Library g_library = nullptr;
FT_Face g_face = nullptr;

struct PointD {
  double x, y;
};
// The path being filled, in pixels, y downward; one vector per contour.
std::vector<std::vector<PointD>> g_path;
bool g_filling = false;

PointD Pixels(const ATMFIXEDPOINT* p) { return {p->x / 65536.0, p->y / 65536.0}; }

// A font-unit point under the matrix: 16.16 pixels, y downward.
ATMFIXEDPOINT Apply(const int32_t* m, FT_Vector v, int x0, int y0) {
  double s = 1.0 / g_face->units_per_EM;
  double x = v.x * s, y = v.y * s;
  return ATMFIXEDPOINT{int32_t(m[0] * x + m[2] * y) + (x0 << 16), int32_t(m[1] * x + m[3] * y) + (y0 << 16)};
}

bool Load(char character) {
  if (!g_face) return false;
  FT_UInt glyph = FT_Get_Char_Index(g_face, BYTE(character));
  return FT_Load_Glyph(g_face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING) == 0 &&
         g_face->glyph->format == FT_GLYPH_FORMAT_OUTLINE;
}

struct Walk {
  const int32_t* m;
  ATMMOVETOFN moveTo, lineTo;
  ATMCURVETOFN curveTo;
  ATMCLOSEPATHFN closePath;
  int32_t* counter;
  bool open = false;
  bool stopped = false;
  FT_Vector last{};
};

int MoveTo(const FT_Vector* to, void* user) {
  auto* w = static_cast<Walk*>(user);
  if (w->open && !w->closePath(w->counter)) return 1;
  ATMFIXEDPOINT p = Apply(w->m, *to, 0, 0);
  if (!w->moveTo(&p, w->counter)) return 1;
  w->open = true;
  w->last = *to;
  return 0;
}
int LineTo(const FT_Vector* to, void* user) {
  auto* w = static_cast<Walk*>(user);
  ATMFIXEDPOINT p = Apply(w->m, *to, 0, 0);
  w->last = *to;
  return w->lineTo(&p, w->counter) ? 0 : 1;
}
int CubicTo(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
  auto* w = static_cast<Walk*>(user);
  ATMFIXEDPOINT a = Apply(w->m, *c1, 0, 0), b = Apply(w->m, *c2, 0, 0), c = Apply(w->m, *to, 0, 0);
  w->last = *to;
  return w->curveTo(&a, &b, &c, w->counter) ? 0 : 1;
}
int ConicTo(const FT_Vector* c, const FT_Vector* to, void* user) {
  auto* w = static_cast<Walk*>(user);
  FT_Vector c1{w->last.x + 2 * (c->x - w->last.x) / 3, w->last.y + 2 * (c->y - w->last.y) / 3};
  FT_Vector c2{to->x + 2 * (c->x - to->x) / 3, to->y + 2 * (c->y - to->y) / 3};
  return CubicTo(&c1, &c2, to, user);
}

}  // namespace

EXPORT int16_t ATMIsUp() { return 1; }
EXPORT uint16_t ATMGetVersion() { return 0x0F01; }
EXPORT int16_t ATMFontAvailable(const char*, int16_t, uint8_t, uint8_t, uint8_t) { return 1; }

// The face every call draws; false when FreeType cannot open it. Null closes FreeType.
EXPORT int16_t ATMTestUseFace(const char* path) {
  if (g_face) FT_Done_Face(g_face);
  g_face = nullptr;
  if (!path) {
    if (g_library) FT_Done_FreeType(g_library);
    g_library = nullptr;
    return 1;
  }
  if (!g_library && FT_Init_FreeType(&g_library) != 0) return 0;
  return FT_New_Face(g_library, path, 0, &g_face) == 0 ? 1 : 0;
}

// Box {left, bottom, right, top} in whole pixels from (x, y), y downward; the advance in 16.16.
EXPORT int16_t ATMBBoxBaseXYShowText(HDC, int16_t x, int16_t y, const char* text, int16_t count,
                                     const int32_t* matrix, int16_t* box, int32_t* advance, void*, int32_t) {
  if (!text || count < 1 || !matrix || !box || !advance || !Load(text[0])) return 0;
  FT_Outline& outline = g_face->glyph->outline;
  double minX = 0, minY = 0, maxX = 0, maxY = 0;
  for (int i = 0; i < outline.n_points; ++i) {
    ATMFIXEDPOINT p = Apply(matrix, outline.points[i], 0, 0);
    double px = p.x / 65536.0, py = p.y / 65536.0;
    if (i == 0 || px < minX) minX = px;
    if (i == 0 || px > maxX) maxX = px;
    if (i == 0 || py < minY) minY = py;
    if (i == 0 || py > maxY) maxY = py;
  }
  box[0] = int16_t(std::floor(minX));
  box[1] = int16_t(std::ceil(maxY));
  box[2] = int16_t(std::ceil(maxX));
  box[3] = int16_t(std::floor(minY));
  ATMFIXEDPOINT a = Apply(matrix, FT_Vector{g_face->glyph->metrics.horiAdvance, 0}, 0, 0);
  advance[0] = a.x;
  advance[1] = a.y;
  (void)x;
  (void)y;
  return 1;
}

EXPORT int16_t ATMGetOutline(HDC, char character, const int32_t* matrix, ATMMOVETOFN moveTo, ATMMOVETOFN lineTo,
                             ATMCURVETOFN curveTo, ATMCLOSEPATHFN closePath, int32_t* counter) {
  if (!matrix || !moveTo || !lineTo || !curveTo || !closePath || !Load(character)) return -1;
  Walk walk{matrix, moveTo, lineTo, curveTo, closePath, counter};
  FT_Outline_Funcs funcs{MoveTo, LineTo, ConicTo, CubicTo, 0, 0};
  if (FT_Outline_Decompose(&g_face->glyph->outline, &funcs, &walk) != 0) return -2;
  if (walk.open && !closePath(counter)) return -2;
  return 0;
}

EXPORT int16_t ATMFillStart() {
  g_path.clear();
  g_filling = true;
  return 0;
}
EXPORT int16_t ATMFillMoveTo(const ATMFIXEDPOINT* p) {
  if (!g_filling || !p) return -1;
  g_path.push_back({Pixels(p)});
  return 0;
}
EXPORT int16_t ATMFillLineTo(const ATMFIXEDPOINT* p) {
  if (!g_filling || !p || g_path.empty()) return -1;
  g_path.back().push_back(Pixels(p));
  return 0;
}
EXPORT int16_t ATMFillCurveTo(const ATMFIXEDPOINT* a, const ATMFIXEDPOINT* b, const ATMFIXEDPOINT* c) {
  if (!g_filling || !a || !b || !c || g_path.empty() || g_path.back().empty()) return -1;
  PointD p0 = g_path.back().back(), p1 = Pixels(a), p2 = Pixels(b), p3 = Pixels(c);
  for (int s = 1; s <= 16; ++s) {
    double t = s / 16.0, u = 1 - t;
    g_path.back().push_back({u * u * u * p0.x + 3 * u * u * t * p1.x + 3 * u * t * t * p2.x + t * t * t * p3.x,
                             u * u * u * p0.y + 3 * u * u * t * p1.y + 3 * u * t * t * p2.y + t * t * t * p3.y});
  }
  return 0;
}
EXPORT int16_t ATMFillClosePath() { return g_filling ? 0 : -1; }

// The path's box in whole pixels {left, top, right, bottom}, y downward.
EXPORT int16_t ATMFillGetCharBBox(HDC, int16_t* box) {
  if (!g_filling || !box) return -1;
  double minX = 1e9, minY = 1e9, maxX = -1e9, maxY = -1e9;
  for (const auto& contour : g_path)
    for (const PointD& p : contour) {
      minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
      minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
    }
  if (minX > maxX) minX = maxX = minY = maxY = 0;
  box[0] = int16_t(std::floor(minX));
  box[1] = int16_t(std::floor(minY));
  box[2] = int16_t(std::ceil(maxX));
  box[3] = int16_t(std::ceil(maxY));
  return 0;
}

// Fills the path, its box's top-left at (x, y) of the DC, black on white, under the operation.
EXPORT int16_t ATMFillEnd(HDC dc, int16_t x, int16_t y, DWORD rop) {
  if (!g_filling) return -1;
  g_filling = false;
  int16_t box[4];
  g_filling = true;
  ATMFillGetCharBBox(dc, box);
  g_filling = false;
  int16_t width = int16_t(box[2] - box[0] + 1), height = int16_t(box[3] - box[1] + 1);
  std::vector<POINT> points;
  std::vector<int16_t> counts;
  for (const auto& contour : g_path) {
    if (contour.size() < 2) continue;
    for (const PointD& p : contour)
      points.push_back(POINT{int16_t(std::lround(p.x - box[0])), int16_t(std::lround(p.y - box[1]))});
    counts.push_back(int16_t(contour.size()));
  }
  HDC source = CreateCompatibleDC(dc);
  HBITMAP bitmap = CreateBitmap(width, height, 1, 1, nullptr);
  HGDIOBJ old = SelectObject(source, bitmap);
  PatBlt(source, 0, 0, width, height, WHITENESS);
  HRGN region = counts.empty() ? 0 : CreatePolyPolygonRgn(points.data(), counts.data(), int16_t(counts.size()), WINDING);
  if (region) {
    FillRgn(source, region, HBRUSH(GetStockObject(BLACK_BRUSH)));
    DeleteObject(region);
  }
  BOOL ok = BitBlt(dc, x, y, width, height, source, 0, 0, rop);
  SelectObject(source, old);
  DeleteObject(bitmap);
  DeleteDC(source);
  g_path.clear();
  return ok ? 0 : -1;
}
