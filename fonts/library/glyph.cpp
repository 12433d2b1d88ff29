// Glyph images of a font context under a 3 x 3 transform, by one of three roads: the platform's
// bitmap under a 2 x 2 matrix, the platform's outline projected point by point and filled as a
// region, or ATM's outline filled by ATM; glyph and cell metrics; the matrix helpers and the
// quadratic subdivision.
#include <algorithm>
#include <cstring>
#include <vector>

#include "glyphmath.h"
#include "lsfontlib.h"
#include "platform/user.h"

namespace lsfont {
namespace {

// Bitmaps made here are bounded: a side of at most 8192 pixels and at most 16 MB of rows.
constexpr int32_t kMostSide = 8192;
// The side limit is the tighter of the two: at 8192 by 8192 a row takes 1024 bytes, so the rows
// come to 8 MB.
constexpr uint32_t kMostBitmapBytes = 16u << 20;

// The library's copy of the caller's transform for one call, and ATM's perspective flag.
Transform g_transform{};
// The ATM callbacks receive only points and a counter, so the transform and this flag reach them
// through file state. AtmRoad sets the flag before it asks ATM for the outline.
bool g_perspective = false;
// QBSPLINE's output for the outline road.
int16_t g_points[300 * 2];

// Rows of one bit per pixel are padded to 32 bits. A width of 33 gives (33 + 31) / 32 = 2 words,
// so 8 bytes. Allocation, clearing and the BITMAP record must all use this same figure.
uint32_t RowBytes(int32_t width) { return (uint32_t(width) + 31) / 32 * 4; }

// Each road asks this before it locks the work block, because BitmapFrom narrows both sides and
// the row length to 16 bits. The product is taken in 64 bits so it cannot wrap before the
// comparison.
bool BitmapSizeOk(int32_t width, int32_t height) {
  if (width < 1 || height < 1 || width > kMostSide || height > kMostSide) return false;
  return uint64_t(RowBytes(width)) * uint64_t(height) <= kMostBitmapBytes;
}

// Grows the context's work block to at least bytes and locks it; null on failure.
uint8_t* LockWork(LSFONTCONTEXT& c, uint32_t bytes) {
  if (!c.workBlock) return nullptr;
  // The block grows but does not shrink, so later glyphs reuse it and find the bits of earlier
  // ones in it. When growing fails, the old block stays valid in the context.
  if (GlobalSize(c.workBlock) < bytes) {
    // The context's block starts out fixed, and GMEM_MOVEABLE allows the reallocation to move it.
    // The handle may change, so it is stored back.
    HGLOBAL grown = GlobalReAlloc(c.workBlock, bytes, GMEM_MOVEABLE);
    if (!grown) return nullptr;
    c.workBlock = grown;
  }
  return static_cast<uint8_t*>(GlobalLock(c.workBlock));
}

// Releases the lock taken by LockWork whether or not a bitmap results, so callers must not touch
// bits afterwards and need no unlock on failure. CreateBitmapIndirect copies the bits, which
// leaves the work block free for the next glyph.
HBITMAP BitmapFrom(LSFONTCONTEXT& c, int32_t width, int32_t height, uint8_t* bits) {
  BITMAP record{0, int16_t(width), int16_t(height), int16_t(RowBytes(width)), 1, 1, bits};
  HBITMAP bitmap = CreateBitmapIndirect(&record);
  GlobalUnlock(c.workBlock);
  return bitmap;
}

// A memory DC holding the context's font (moved out of the context's DC for the while) and a bitmap.
struct GlyphDC {
  LSFONTCONTEXT& c;
  HDC dc = 0;
  HGDIOBJ oldBitmap = 0;
  HGDIOBJ oldFont = 0;
  // The stock font takes the place of the context's font in its DC, and the font that comes out
  // goes into the memory DC. If no memory DC can be made, the context's DC is left alone.
  explicit GlyphDC(LSFONTCONTEXT& context, HBITMAP bitmap) : c(context) {
    dc = CreateCompatibleDC(c.dc);
    if (!dc) return;
    HGDIOBJ font = SelectObject(c.dc, GetStockObject(SYSTEM_FONT));
    oldFont = font ? SelectObject(dc, font) : 0;
    oldBitmap = SelectObject(dc, bitmap);
  }
  // Undoes the constructor in reverse. The bitmap has to leave the DC before the caller can delete
  // it or hand it on, which is why the users close the object's scope before they touch the bitmap
  // again.
  ~GlyphDC() {
    if (!dc) return;
    if (oldBitmap) SelectObject(dc, oldBitmap);
    if (oldFont) {
      HGDIOBJ font = SelectObject(dc, oldFont);
      SelectObject(c.dc, font);
    }
    DeleteDC(dc);
  }
  bool Ok() const { return dc && oldBitmap; }
};

// The box test: the device box's corners projected; false when one is not drawable or the bounds
// lie wholly outside the clip box; otherwise the box becomes the projected bounds.
bool BoxTest(const LSFONTCONTEXT& c, int32_t& left, int32_t& top, int32_t& right, int32_t& bottom) {
  // The corners are copied first because the parameters are also the results. On a false return
  // they still hold the unprojected box.
  const int32_t xs[2] = {left, right}, ys[2] = {top, bottom};
  int32_t minX = INT32_MAX, minY = INT32_MAX, maxX = INT32_MIN, maxY = INT32_MIN;
  for (int32_t x : xs)
    for (int32_t y : ys) {
      // All four corners are needed: under rotation or perspective any of them can become an
      // extreme.
      IntPoint p = ProjectInteger(g_transform, x, y);
      if (!p.drawable) return false;
      minX = std::min(minX, p.x);
      maxX = std::max(maxX, p.x);
      minY = std::min(minY, p.y);
      maxY = std::max(maxY, p.y);
    }
  // The clip box is centred on 0, as are the projected coordinates it is compared with. A box that
  // just touches an edge passes.
  if (maxX < c.clipLeft || minX > c.clipRight || maxY < c.clipTop || minY > c.clipBottom) return false;
  left = minX;
  top = minY;
  right = maxX;
  bottom = maxY;
  return true;
}

int16_t Sat16(int32_t v) { return int16_t(std::clamp<int32_t>(v, -32768, 32767)); }

// Moves a point from centred coordinates to ones counted from the clip box's top left corner, by
// adding half its size. With a clip box 640 wide, x = -20 becomes 300. This overwrites the pen
// that the projections read, so a road calls it after its last projection.
void SetPen(int32_t x, int32_t y, const LSFONTCONTEXT& c) {
  g_transform.penX = Sat16(x + c.clipRight);
  g_transform.penY = Sat16(y + c.clipBottom);
}

HBITMAP BitmapRoad(LSFONTCONTEXT& c, WORD character, GLYPHMETRICS& gm) {
  MAT2 mat{};
  const int fields[4] = {0, 1, 3, 4};
  FIXED* out[4] = {&mat.eM11, &mat.eM12, &mat.eM21, &mat.eM22};
  for (int i = 0; i < 4; ++i) {
    // A FIXED holds the whole part in its signed high word and a positive fraction in the low one.
    // For -0.5 the scaled value is -32768, which splits into value -1 and fraction 0x8000.
    int32_t v = SaturateToInt32(65536.0 * g_transform.m[fields[i]]);
    *out[i] = FIXED{WORD(uint32_t(v) & 0xFFFF), int16_t(uint32_t(v) >> 16)};
  }
  gm = GLYPHMETRICS{};
  // The call without a buffer asks for the size and fills the metrics. The break character leaves
  // after it, so its caller gets the advances without an image.
  DWORD size = GetGlyphOutline(c.dc, character, GGO_BITMAP, &gm, 0, nullptr, &mat);
  if (character == c.metrics.tmBreakChar || size == GDI_ERROR) return 0;
  if (!BitmapSizeOk(gm.gmBlackBoxX, gm.gmBlackBoxY)) return 0;
  // The larger figure is taken because the platform writes size bytes while the bitmap reads whole
  // padded rows. A size of 0 with a drawable box skips the second call and yields the cleared
  // image.
  uint32_t bytes = std::max<uint32_t>(size, RowBytes(gm.gmBlackBoxX) * gm.gmBlackBoxY);
  uint8_t* work = LockWork(c, bytes);
  if (!work) return 0;
  std::memset(work, 0, bytes);
  if (size && GetGlyphOutline(c.dc, character, GGO_BITMAP, &gm, size, work, &mat) == GDI_ERROR) {
    GlobalUnlock(c.workBlock);
    return 0;
  }
  HBITMAP bitmap = BitmapFrom(c, gm.gmBlackBoxX, gm.gmBlackBoxY, work);
  if (!bitmap) return 0;
  // Here the pen itself is projected, and the origin in gm, already measured under the matrix,
  // places the image relative to it.
  IntPoint pen = ProjectInteger(g_transform, g_transform.penX, g_transform.penY);
  SetPen(pen.x, pen.y, c);
  return bitmap;
}

// The outline road's contours: points and per-contour counts in one global block.
class ContourStore {
 public:
  // The room is a first reservation, not a limit; the vector can grow past it up to kMostPoints.
  explicit ContourStore(DWORD outlineBytes) {
    pointRoom_ = 2 * (outlineBytes % 4096);
    contourRoom_ = 10;
    points_.reserve(pointRoom_);
  }
  bool Start() {
    // Reusing an empty last contour keeps zero counts out of the middle of the list, so Region has
    // to drop them from the end alone.
    if (!counts_.empty() && counts_.back() == 0) return true;  // reused
    if (counts_.size() >= contourRoom_) contourRoom_ += 4, pointRoom_ += 64;
    if (counts_.size() >= 0x7FFF) return false;
    counts_.push_back(0);
    return true;
  }
  bool Add(int32_t x, int32_t y) {
    // A contour's count is an int16_t, hence the stop at 0x7FFF points. A point also needs a
    // contour opened by Start.
    if (counts_.empty() || counts_.back() >= 0x7FFF || points_.size() >= kMostPoints) return false;
    if (points_.size() >= pointRoom_) pointRoom_ += 256;
    points_.push_back(POINT{Sat16(x), Sat16(y)});
    ++counts_.back();
    return true;
  }
  HRGN Region() {
    while (!counts_.empty() && counts_.back() == 0) counts_.pop_back();
    // Returns 0 when nothing was collected; otherwise the caller owns the region. ALTERNATE fills
    // by crossings, so a contour inside another cuts a hole whichever way it runs.
    if (counts_.empty()) return 0;
    if (counts_.size() == 1) return CreatePolygonRgn(points_.data(), counts_[0], ALTERNATE);
    return CreatePolyPolygonRgn(points_.data(), counts_.data(), int16_t(counts_.size()), ALTERNATE);
  }

 private:
  static constexpr size_t kMostPoints = size_t(1) << 20;
  size_t pointRoom_, contourRoom_;
  std::vector<POINT> points_;
  std::vector<int16_t> counts_;
};

// Rounds 16.16 to the nearest whole number, halves upward: 1.5 gives 2 and -1.5 gives -1. The sum
// is made in 64 bits because adding a half near INT32_MAX would overflow.
int32_t RoundFixed(int32_t v) { return int32_t((int64_t(v) + 32768) >> 16); }

// Reading byte by byte puts no alignment demand on positions inside the outline data.
uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

bool AddProjected(ContourStore& store, int32_t x, int32_t y) {
  IntPoint p = ProjectOutline(g_transform, x, y);
  return store.Add(RoundFixed(p.x), RoundFixed(p.y));
}

// Walks the polygon and curve records into the store; false when the store cannot grow.
bool WalkOutline(const uint8_t* data, DWORD size, ContourStore& store) {
  DWORD at = 0;
  // The subtraction is unsigned and cannot wrap, because a record longer than the remaining bytes
  // ends the walk before at moves. The same reasoning holds for pos within cb.
  while (size - at >= 16) {
    uint32_t cb = Le32(data + at), type = Le32(data + at + 4);
    // The header takes 16 bytes: length, type and start point. A record that does not fit stops
    // the walk, yet the contours gathered so far are kept and the result is still true.
    if (cb == 0 || type != TT_POLYGON_TYPE || cb < 16 || cb > size - at) break;
    const uint8_t* poly = data + at;
    int32_t sx = int32_t(Le32(poly + 8)), sy = int32_t(Le32(poly + 12));
    if (!store.Start() || !AddProjected(store, sx, sy)) return false;
    int32_t lastX = sx, lastY = sy;
    uint32_t pos = 16;
    while (cb - pos >= 4) {
      uint16_t curve = Le16(poly + pos), count = Le16(poly + pos + 2);
      if (uint64_t(count) * 8 > cb - pos - 4) break;
      const uint8_t* pts = poly + pos + 4;
      auto px = [&](int i) { return int32_t(Le32(pts + 8 * i)); };
      auto py = [&](int i) { return int32_t(Le32(pts + 8 * i + 4)); };
      if (curve == TT_PRIM_LINE) {
        for (int i = 0; i < count; ++i)
          if (!AddProjected(store, px(i), py(i))) return false;
        if (count) lastX = px(count - 1), lastY = py(count - 1);
      } else if (curve == TT_PRIM_QSPLINE) {
        // A spline record lists control points followed by one end point on the curve. Between two
        // neighbouring controls the curve passes through their midpoint. With three points B0, B1,
        // E, the first segment ends halfway between B0 and B1 and the second at E.
        for (int i = 0; i + 1 < count; ++i) {
          int32_t ex, ey;
          if (i + 2 == count) {
            ex = px(i + 1), ey = py(i + 1);
          } else {
            ex = (px(i) + px(i + 1)) >> 1, ey = (py(i) + py(i + 1)) >> 1;
          }
          // The points are projected before subdivision, so the number of steps follows the size
          // on the device. lastX and lastY stay unprojected because the next segment projects them
          // again.
          IntPoint a = ProjectOutline(g_transform, lastX, lastY), b = ProjectOutline(g_transform, px(i), py(i)),
                   e = ProjectOutline(g_transform, ex, ey);
          QBSPLINEPOINTS seg{{a.x, a.y, b.x, b.y, e.x, e.y}};
          // QBSPLINE adds to the count it is given, so it must start at 0 for each segment. Level
          // -1 lets it choose up to 256 points, and 0 fraction bits gives whole pixels that go
          // straight into the store. The segment's start is not among them; the store holds it
          // already.
          int16_t n = 0;
          QBSPLINE(g_points, &seg, -1, &n, 0);
          for (int k = 0; k < std::min<int>(n, 256); ++k)
            if (!store.Add(g_points[2 * k], g_points[2 * k + 1])) return false;
          lastX = ex, lastY = ey;
        }
      }
      // Advances past curve types that are not handled as well, since the count gives their
      // length.
      pos += 4 + uint32_t(count) * 8;
    }
    if (!AddProjected(store, sx, sy)) return false;
    at += cb;
  }
  return true;
}

// Takes ownership of the region and deletes it on every path, so the caller must not use it
// afterwards.
HBITMAP FillRegionImage(LSFONTCONTEXT& c, HRGN region, RECT box) {
  int32_t width = box.right - box.left, height = box.bottom - box.top;
  if (!BitmapSizeOk(width, height)) {
    DeleteObject(region);
    return 0;
  }
  uint8_t* work = LockWork(c, RowBytes(width) * uint32_t(height));
  if (!work) {
    DeleteObject(region);
    return 0;
  }
  HBITMAP bitmap = BitmapFrom(c, width, height, work);
  if (!bitmap) {
    DeleteObject(region);
    return 0;
  }
  bool ok;
  {
    GlyphDC mem(c, bitmap);
    ok = mem.Ok();
    if (ok) {
      // The work block was not cleared, so the bitmap still carries old bits until this blackens
      // it.
      PatBlt(mem.dc, 0, 0, int16_t(width), int16_t(height), BLACKNESS);
      // Shifts the region so its box begins at 0, 0. A box from (-20, 10) to (5, 40) moves by 20
      // and -10 into a bitmap 25 by 30.
      OffsetRgn(region, int16_t(-box.left), int16_t(-box.top));
      ok = FillRgn(mem.dc, region, HBRUSH(GetStockObject(WHITE_BRUSH)));
    }
  }
  DeleteObject(region);
  if (!ok) {
    DeleteObject(bitmap);
    return 0;
  }
  return bitmap;
}

HBITMAP OutlineRoad(LSFONTCONTEXT& c, WORD character, GLYPHMETRICS& gm) {
  const MAT2 identity{{0, 1}, {0, 0}, {0, 0}, {0, 1}};
  gm = GLYPHMETRICS{};
  DWORD size = GetGlyphOutline(c.dc, character, GGO_NATIVE, &gm, 0, nullptr, &identity);
  if (character == c.metrics.tmBreakChar || size == GDI_ERROR) return 0;
  // The origin's y counts upward from the baseline while device y grows downward, hence the
  // subtraction. This box serves the visibility test; the final one comes from the filled region.
  int32_t left = g_transform.penX + gm.gmptGlyphOrigin.x, top = g_transform.penY - gm.gmptGlyphOrigin.y;
  int32_t right = left + gm.gmBlackBoxX, bottom = top + gm.gmBlackBoxY;
  if (!BoxTest(c, left, top, right, bottom)) return 0;
  // An empty glyph reports size 0 and still gets a one-byte block. The walk then finds no record
  // and no region results.
  HGLOBAL block = GlobalAlloc(GMEM_FIXED, std::max<DWORD>(size, 1));
  if (!block) return 0;
  auto* data = static_cast<uint8_t*>(GlobalLock(block));
  bool ok = data && GetGlyphOutline(c.dc, character, GGO_NATIVE, &gm, size, data, &identity) != GDI_ERROR;
  HRGN region = 0;
  if (ok) {
    ContourStore store(size);
    if (WalkOutline(data, size, store)) region = store.Region();
  }
  // The region holds its own copy of the shape, so the outline block can go before the region is
  // used.
  GlobalUnlock(block);
  GlobalFree(block);
  if (!region) return 0;
  RECT box;
  if (GetRgnBox(region, &box) == NULLREGION) {
    DeleteObject(region);
    return 0;
  }
  int32_t width = box.right - box.left, height = box.bottom - box.top;
  HBITMAP bitmap = FillRegionImage(c, region, box);
  if (!bitmap) return 0;
  // The pen becomes the lower left corner of the image and the origin its height. With a box from
  // (-20, 10) to (5, 40) and half extents 320 and 240, the pen is (300, 280) and the origin (0,
  // 30), which puts the top at 250.
  SetPen(box.left, box.bottom, c);
  gm.gmBlackBoxX = WORD(width);
  gm.gmBlackBoxY = WORD(height);
  gm.gmptGlyphOrigin = POINT{0, int16_t(height)};
  return bitmap;
}

// ---- ATM ----
enum AtmEntry {
  kBBoxShowText = 1,
  kFillClosePath = 3,
  kFillCurveTo = 4,
  kFillEnd = 5,
  kFillGetCharBBox = 6,
  kFillLineTo = 7,
  kFillMoveTo = 8,
  kFillStart = 9,
  kGetOutline = 17,
};

// An entry may be null, so each user tests it before calling.
template <class F>
F Entry(int which) {
  return reinterpret_cast<F>(State().atmEntries[which]);
}
// Both codes differ from 0, the success answer of the fill entries, so a missing entry takes the
// same path as a failed call.
int16_t Missing() { return State().atmPresent ? -5 : -6; }

// Scales by the em height, tmHeight less internal leading, in 16.16: 20 less 4 gives 16 * 65536 =
// 1048576. Perspective does not fit this matrix, so it then holds the plain scale with y flipped,
// and AtmPoint projects the points later. Otherwise the transform goes in here and the points pass
// unchanged.
void AtmMatrix(const LSFONTCONTEXT& c, bool perspective, int32_t* out) {
  double em = double(c.metrics.tmHeight - c.metrics.tmInternalLeading) * 65536.0;
  if (perspective) {
    const int32_t m[6] = {SaturateToInt32(em), 0, 0, SaturateToInt32(-em), 0, 0};
    std::memcpy(out, m, sizeof m);
    return;
  }
  const Transform& t = g_transform;
  const int32_t m[6] = {SaturateToInt32(em * t.m[0]), SaturateToInt32(-em * t.m[1]), SaturateToInt32(em * t.m[3]),
                        SaturateToInt32(-em * t.m[4]), 0, 0};
  std::memcpy(out, m, sizeof m);
}

int16_t AtmBox(const LSFONTCONTEXT& c, int16_t x, int16_t y, WORD character, const int32_t* matrix, int16_t* box,
               int32_t* advance) {
  auto f = Entry<ATMBBoxBaseXYShowTextFn>(kBBoxShowText);
  if (!f) return 0;
  char text[2] = {char(character & 0xFF), char(character >> 8)};
  // The second byte is passed on only for a lead byte in a double-byte context. A missing entry
  // makes the function return 0, which callers take as failure.
  int16_t count = c.doubleByte && IsDBCSLeadByte(BYTE(character)) ? 2 : 1;
  return f(c.dc, x, y, text, count, matrix, box, advance, nullptr, 0);
}

HBITMAP AtmRoad(LSFONTCONTEXT& c, WORD character, GLYPHMETRICS& gm) {
  g_perspective = !IsAffine(g_transform);
  int32_t matrix[6];
  AtmMatrix(c, g_perspective, matrix);
  gm = GLYPHMETRICS{};
  int16_t b[4] = {};
  int32_t advance[2] = {};
  if (!AtmBox(c, g_transform.penX, g_transform.penY, character, matrix, b, advance)) return 0;
  // The box is read as left, bottom, right, top. Under perspective it has not been through the
  // transform yet, so the pen is added and BoxTest projects it.
  int32_t left = b[0], top = b[3], right = b[2], bottom = b[1];
  if (g_perspective) {
    left += g_transform.penX, right += g_transform.penX;
    top += g_transform.penY, bottom += g_transform.penY;
    if (!BoxTest(c, left, top, right, bottom)) return 0;
  }
  // Keeps the whole part of a 16.16 advance and drops the fraction downward, so -0.5 becomes -1.
  gm.gmCellIncX = int16_t(uint32_t(advance[0]) >> 16);
  gm.gmCellIncY = int16_t(uint32_t(advance[1]) >> 16);
  if (character == c.metrics.tmBreakChar) {
    gm.gmBlackBoxX = WORD(b[2] - b[0]);
    gm.gmBlackBoxY = WORD(b[1] - b[3]);
    gm.gmptGlyphOrigin = POINT{b[0], int16_t(-b[3])};
    return 0;
  }
  // Both edges count as inside: left 2 and right 9 make 8 pixels.
  int32_t width = right - left + 1, height = bottom - top + 1;
  if (!BitmapSizeOk(width, height)) return 0;
  uint8_t* work = LockWork(c, RowBytes(width) * uint32_t(height));
  if (!work) return 0;
  std::memset(work, 0, RowBytes(width) * uint32_t(height));
  HBITMAP bitmap = BitmapFrom(c, width, height, work);
  if (!bitmap) return 0;
  int16_t f[4] = {};
  bool ok;
  {
    GlyphDC mem(c, bitmap);
    ok = mem.Ok();
    auto getOutline = Entry<ATMGetOutlineFn>(kGetOutline);
    int32_t counter = 0;
    if (ok) {
      // ATM walks the outline and calls the four functions back, which forward the points to its
      // fill. The counter starts at 0 so that the first of them starts the fill.
      int16_t answer = getOutline ? getOutline(mem.dc, char(character & 0xFF), matrix, ATMMOVETO, ATMLINETO,
                                               ATMCURVETO, ATMCLOSEPATH, &counter)
                                  : Missing();
      ok = answer == 0;
    }
    if (ok) {
      auto charBox = Entry<ATMFillGetCharBBoxFn>(kFillGetCharBBox);
      auto end = Entry<ATMFillEndFn>(kFillEnd);
      // The box is asked for before the fill is ended, and the end is called even when the box
      // answer is an error. Both answers are judged together.
      int16_t boxAnswer = charBox ? charBox(mem.dc, f) : Missing();
      int16_t endAnswer = end ? end(mem.dc, 0, 0, NOTSRCCOPY) : Missing();
      // A fill that failed leaves a blank bitmap, which is no image.
      ok = boxAnswer == 0 && endAnswer == 0;
    }
  }
  if (!ok) {
    DeleteObject(bitmap);
    return 0;
  }
  gm.gmBlackBoxX = WORD(std::max(f[2] - f[0], 0));
  gm.gmBlackBoxY = WORD(std::max(f[3] - f[1], 0));
  if (g_perspective) {
    // As on the outline road, the pen goes to the lower left corner of the image and the origin
    // carries the height. The arguments read the old pen before SetPen replaces it.
    SetPen(g_transform.penX + f[0], g_transform.penY + f[3], c);
    gm.gmptGlyphOrigin = POINT{0, Sat16(f[3] - f[1])};
  } else {
    IntPoint pen = ProjectInteger(g_transform, g_transform.penX, g_transform.penY);
    SetPen(pen.x, pen.y, c);
    gm.gmptGlyphOrigin = POINT{f[0], Sat16(-f[1])};
  }
  return bitmap;
}

// The first call of an outline sends ATM's fill its start; false when that fails.
bool AtmBegin(int32_t* counter) {
  if (!counter) return false;
  if (*counter == 0) {
    // When the start fails the counter stays 0 and the callback answers 0 to ATM.
    auto start = Entry<ATMFillStartFn>(kFillStart);
    if ((start ? start() : Missing()) != 0) return false;
  }
  ++*counter;
  return true;
}

ATMFIXEDPOINT AtmPoint(const ATMFIXEDPOINT* p) {
  if (!g_perspective) return *p;
  IntPoint q = ProjectAtm(g_transform, p->x, p->y);
  return ATMFIXEDPOINT{q.x, q.y};
}

}  // namespace
}  // namespace lsfont

using namespace lsfont;

// Once the arguments pass, the metrics and the transform are written back even when no image
// results; the break character depends on this. The matrix and origin return unchanged, while the
// pen may have been moved by the road taken. A returned bitmap belongs to the caller.
HBITMAP CALCGLYPH(LSFONTCONTEXT* context, WORD character, GLYPHMETRICS* metrics, LSGLYPHTRANSFORM* transform) {
  if (!context || !metrics || !transform || !context->font) return 0;
  uint8_t bytes[kTransformBytes];
  std::memcpy(bytes, transform, sizeof bytes);
  g_transform = DecodeTransform(bytes);
  GLYPHMETRICS gm{};
  HBITMAP bitmap = 0;
  switch (ChooseRoad(g_transform, context->kind)) {
    case Road::Bitmap:
      bitmap = BitmapRoad(*context, character, gm);
      break;
    case Road::Outline:
      bitmap = OutlineRoad(*context, character, gm);
      break;
    case Road::Atm:
      bitmap = AtmRoad(*context, character, gm);
      break;
  }
  *metrics = gm;
  EncodeTransform(g_transform, bytes);
  std::memcpy(transform, bytes, sizeof bytes);
  return bitmap;
}

// The answer is 1 on failure too; a caller sees failure as a zeroed box and zero advances. The
// caller's transform plays no part in these figures.
int16_t CALCGLYPHMETRICS(LSFONTCONTEXT* context, WORD character, RECT* box, int16_t* advanceX, int16_t* advanceY) {
  if (!context || !box || !advanceX || !advanceY) return 1;
  *box = RECT{0, 0, 0, 0};
  *advanceX = *advanceY = 0;
  if (context->kind == LSKIND_TRUETYPE) {
    const MAT2 identity{{0, 1}, {0, 0}, {0, 0}, {0, 1}};
    GLYPHMETRICS gm{};
    if (GetGlyphOutline(context->dc, character, GGO_BITMAP, &gm, 0, nullptr, &identity) == GDI_ERROR) return 1;
    // Measures down from the top of the cell. With ascent 16, origin y 12 and a box 14 high, the
    // top is 4 and the bottom 18.
    int32_t top = context->metrics.tmAscent - gm.gmptGlyphOrigin.y;
    *box = RECT{gm.gmptGlyphOrigin.x, Sat16(top), Sat16(gm.gmptGlyphOrigin.x + gm.gmBlackBoxX),
                Sat16(top + gm.gmBlackBoxY)};
    *advanceX = gm.gmCellIncX;
    *advanceY = gm.gmCellIncY;
    return 1;
  }
  int32_t matrix[6];
  // Passing true selects the plain scale, which leaves g_transform unread.
  AtmMatrix(*context, true, matrix);
  int16_t b[4] = {};
  int32_t advance[2] = {};
  if (!AtmBox(*context, 0, 0, character, matrix, b, advance)) return 1;
  *box = RECT{b[0], b[3], b[2], b[1]};
  *advanceX = int16_t(uint32_t(advance[0]) >> 16);
  *advanceY = int16_t(uint32_t(advance[1]) >> 16);
  return 1;
}

int16_t CALCCELLMETRICS(LSFONTCONTEXT* context, WORD character, RECT* box, int16_t* advance, int16_t* third) {
  if (!context || !box || !advance || !third) return 1;
  int16_t width, height;
  BYTE low = BYTE(character & 0xFF);
  // A double-byte character has no place in the 256-entry width table, so its extent is measured
  // from the DC.
  if (context->doubleByte == 1 && IsDBCSLeadByte(low)) {
    char text[2] = {char(low), char(character >> 8)};
    DWORD extent = GetTextExtent(context->dc, text, 2);
    width = int16_t(LOWORD(extent));
    height = int16_t(HIWORD(extent));
  } else {
    width = context->widths[low];
    height = context->metrics.tmHeight;
  }
  *box = RECT{0, 0, width, height};
  *advance = width;
  *third = 0;
  return 1;
}

void TMAT3DMUL(TMAT3D* result, const TMAT3D* a, const TMAT3D* b) {
  if (!result || !a || !b) return;
  // The product is built apart, so result may be the same matrix as a or b. Element (i, j) stands
  // at 3 * i + j.
  TMAT3D product{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double sum = 0;
      for (int k = 0; k < 3; ++k) sum += a->m[3 * i + k] * b->m[3 * k + j];
      product.m[3 * i + j] = sum;
    }
  *result = product;
}

void TMAT3DIDENTITY(TMAT3D* matrix) {
  if (!matrix) return;
  *matrix = TMAT3D{};
  matrix->m[0] = matrix->m[4] = matrix->m[8] = 1.0;
}

// Returns 0 on success and 1 on failure. A negative level takes 16.16 points, chooses the steps
// and adds them to count. Any other level takes 26.6 points and leaves count alone.
int16_t QBSPLINE(int16_t* out, const QBSPLINEPOINTS* points, int16_t level, int16_t* count, int16_t fractionBits) {
  if (!points) return 1;
  return Subdivide(out, points->p, level, count, fractionBits);
}

// The answer is turned round: the fill entries give 0 for success, while this callback gives 1 to
// go on and 0 for failure. The other three callbacks do the same.
int16_t ATMMOVETO(const ATMFIXEDPOINT* point, int32_t* counter) {
  if (!point || !AtmBegin(counter)) return 0;
  auto f = Entry<ATMFillPointFn>(kFillMoveTo);
  ATMFIXEDPOINT p = AtmPoint(point);
  return (f ? f(&p) : Missing()) == 0 ? 1 : 0;
}

int16_t ATMLINETO(const ATMFIXEDPOINT* point, int32_t* counter) {
  if (!point || !AtmBegin(counter)) return 0;
  auto f = Entry<ATMFillPointFn>(kFillLineTo);
  ATMFIXEDPOINT p = AtmPoint(point);
  return (f ? f(&p) : Missing()) == 0 ? 1 : 0;
}

int16_t ATMCURVETO(const ATMFIXEDPOINT* a, const ATMFIXEDPOINT* b, const ATMFIXEDPOINT* c, int32_t* counter) {
  if (!a || !b || !c || !AtmBegin(counter)) return 0;
  auto f = Entry<ATMFillCurveToFn>(kFillCurveTo);
  // The end point and both controls are projected one by one, and ATM draws the curve through the
  // results.
  ATMFIXEDPOINT p = AtmPoint(a), q = AtmPoint(b), r = AtmPoint(c);
  return (f ? f(&p, &q, &r) : Missing()) == 0 ? 1 : 0;
}

int16_t ATMCLOSEPATH(int32_t* counter) {
  if (!AtmBegin(counter)) return 0;
  auto f = Entry<ATMFillClosePathFn>(kFillClosePath);
  return (f ? f() : Missing()) == 0 ? 1 : 0;
}
