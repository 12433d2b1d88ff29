// GetGlyphOutline: one glyph of a DC's font as a one-bit bitmap rasterised by FreeType under a
// 2 x 2 matrix, or as its unhinted outline in 16.16 polygon and curve records (little-endian, y
// upward), with the glyph's metrics.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "../fonts/fontset.h"
#include "gdiobjects.h"

namespace platform::gdi {
namespace {

// The whole part is cut to 16 bits before the shift, so a negative value does not spread its sign
// over the fraction: -0.5 arrives as value -1 and fract 0x8000 and becomes 0xFFFF8000, which is
// -32768 in 16.16.
int32_t Fixed32(FIXED f) { return int32_t(uint32_t(uint16_t(f.value)) << 16 | f.fract); }

int16_t Saturate16(int64_t v) { return int16_t(std::clamp<int64_t>(v, -32768, 32767)); }

// FreeType's rounding of a 26.6 value to whole pixels.
int64_t Round26(FT_Pos v) { return (int64_t(v) + 32) >> 6; }

// Appends little-endian values to a vector it does not own and which must outlive it.
class Writer {
 public:
  explicit Writer(std::vector<uint8_t>& out) : out_(out) {}
  void U16(uint32_t v) {
    out_.push_back(uint8_t(v));
    out_.push_back(uint8_t(v >> 8));
  }
  void U32(uint32_t v) {
    U16(v & 0xFFFF);
    U16(v >> 16);
  }
  // Multiplying by 1024 turns 64ths into 65536ths, so one pixel, 64, becomes 0x10000. A coordinate
  // past the 16.16 range sticks at its end instead of wrapping.
  void Point(int64_t x, int64_t y) {  // 26.6 in, 16.16 out
    U32(uint32_t(int32_t(std::clamp<int64_t>(x * 1024, INT32_MIN, INT32_MAX))));
    U32(uint32_t(int32_t(std::clamp<int64_t>(y * 1024, INT32_MIN, INT32_MAX))));
  }
  // Overwrites four bytes already appended, for a length known only after the rest is written.
  void Patch32(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out_[at + size_t(i)] = uint8_t(v >> (8 * i));
  }
  size_t Size() const { return out_.size(); }

 private:
  std::vector<uint8_t>& out_;
};

struct P {
  int64_t x, y;
};

// The outline's contours as polygon and curve records.
void EncodeOutline(const FT_Outline& outline, std::vector<uint8_t>& out) {
  Writer w(out);
  int first = 0;
  for (int c = 0; c < outline.n_contours; ++c) {
    // The array holds the index of a contour's last point, so the next contour begins one past it.
    // An end index that runs backwards or past the points stops the walk and keeps the polygons
    // already written.
    int last = outline.contours[c];
    if (last < first || last >= outline.n_points) break;
    int n = last - first + 1;
    auto pt = [&](int i) { return P{outline.points[first + i].x, outline.points[first + i].y}; };
    auto tag = [&](int i) { return FT_CURVE_TAG(outline.tags[first + i]); };
    int start = -1;
    for (int i = 0; i < n; ++i)
      if (tag(i) == FT_CURVE_TAG_ON) {
        start = i;
        break;
      }
    P startPoint;
    std::vector<int> order;  // the points after the start, in contour order
    if (start >= 0) {
      startPoint = pt(start);
      for (int k = 1; k < n; ++k) order.push_back((start + k) % n);
    } else {
      // A lone control point has no neighbour to take a midpoint with, so its contour is dropped.
      if (n < 2) {
        first = last + 1;
        continue;
      }
      // With no on-curve point, the start is the midpoint that TrueType implies between control
      // points 0 and 1. The walk then runs from 1 upwards and finishes with 0, whose curve closes
      // on that midpoint.
      startPoint = P{(pt(0).x + pt(1).x) >> 1, (pt(0).y + pt(1).y) >> 1};
      for (int k = 1; k < n; ++k) order.push_back(k);
      order.push_back(0);
    }
    size_t header = w.Size();
    w.U32(0);
    w.U32(TT_POLYGON_TYPE);
    w.Point(startPoint.x, startPoint.y);
    WORD type = 0;
    std::vector<P> run;
    P previous = startPoint;
    // Writes the pending points as one record. The run must be flushed before type changes, or its
    // points would go out under the wrong record type.
    auto flush = [&] {
      if (run.empty()) return;
      w.U16(type);
      w.U16(uint32_t(run.size()));
      for (const P& p : run) w.Point(p.x, p.y);
      run.clear();
    };
    for (size_t k = 0; k < order.size(); ++k) {
      int i = order[k];
      P p = pt(i);
      char t = char(tag(i));
      if (t == FT_CURVE_TAG_ON) {
        // An on-curve point ends a pending spline and is stored as its last point; type is then
        // cleared so that the next on-curve point opens a line record. After the start, the points
        // off, off, on, on give a spline of three points and a line of one.
        if (type == TT_PRIM_QSPLINE && !run.empty()) {
          run.push_back(p);
          flush();
          type = 0;
        } else {
          if (type != TT_PRIM_LINE) flush();
          type = TT_PRIM_LINE;
          run.push_back(p);
        }
        previous = p;
      } else if (t == FT_CURVE_TAG_CONIC) {
        if (type != TT_PRIM_QSPLINE) flush();
        type = TT_PRIM_QSPLINE;
        run.push_back(p);
      } else {
        // A cubic segment (two control points and its end) comes as a few lines.
        if (k + 2 > order.size()) break;
        P c1 = p, c2 = pt(order[k + 1]);
        // If the contour's last two points are controls, the start point, which order leaves out,
        // is the curve's end.
        P end = k + 2 < order.size() ? pt(order[k + 2]) : startPoint;
        if (type != TT_PRIM_LINE) flush();
        type = TT_PRIM_LINE;
        // Step 0 is left out because the point before the curve is already written; step 8 has u =
        // 1 and lands on the end point.
        for (int s = 1; s <= 8; ++s) {
          double u = s / 8.0, v = 1 - u;
          double x = v * v * v * double(previous.x) + 3 * v * v * u * double(c1.x) + 3 * v * u * u * double(c2.x) +
                     u * u * u * double(end.x);
          double y = v * v * v * double(previous.y) + 3 * v * v * u * double(c1.y) + 3 * v * u * u * double(c2.y) +
                     u * u * u * double(end.y);
          run.push_back(P{int64_t(std::lround(x)), int64_t(std::lround(y))});
        }
        previous = end;
        k += 2;
      }
    }
    // A spline still open here needs the start as its end point. An open line run gets none, since
    // a polygon closes with a straight line by itself.
    if (type == TT_PRIM_QSPLINE && !run.empty()) run.push_back(startPoint);
    flush();
    // The length includes the header: a triangle of on-curve points takes 16 bytes for header and
    // start, 4 for the record's type and count and 16 for two points, 36 in all.
    w.Patch32(header, uint32_t(w.Size() - header));
    first = last + 1;
  }
}

// The last glyph asked for, so that the usual pair of calls (the size, then the bytes) renders
// once. Keyed by the set's version as well, so a face freed with its set is never taken for another.
struct LastGlyph {
  bool valid = false;
  uint32_t version = 0;
  FT_Face face = nullptr;
  int ppem = 0;
  FT_UInt glyph = 0;
  FT_Matrix matrix{};
  UINT format = 0;
  GLYPHMETRICS metrics{};
  std::vector<uint8_t> bytes;
  // The matrix is compared field by field, so equal values match wherever the caller keeps its own
  // copy.
  bool Same(uint32_t v, FT_Face f, int p, FT_UInt g, const FT_Matrix& m, UINT fmt) const {
    return valid && version == v && face == f && ppem == p && glyph == g && format == fmt && matrix.xx == m.xx &&
           matrix.xy == m.xy && matrix.yx == m.yx && matrix.yy == m.yy;
  }
};
LastGlyph g_last;

// Sizing a face runs its hinting set-up, so it is done only when the size changes.
bool SizeFace(FT_Face ft, int ppem) {
  if (ft->size && ft->size->metrics.x_ppem == ppem && ft->size->metrics.y_ppem == ppem) return true;
  // A width of 0 tells FreeType to use the height for both axes.
  return FT_Set_Pixel_Sizes(ft, 0, FT_UInt(ppem)) == 0;
}

// Renders or walks the glyph into g_last; false on failure.
bool Produce(FT_Face ft, FT_UInt glyph, UINT format, const FT_Matrix& m, LastGlyph& out) {
  GLYPHMETRICS* metrics = &out.metrics;
  *metrics = GLYPHMETRICS{};
  out.bytes.clear();
  if (format == GGO_BITMAP) {
    FT_Matrix transform = m;
    // The transform stays on the face until it is reset, so it is cleared below before the error
    // check; left in place, it would also bend later outline loads, which apply the matrix
    // themselves.
    FT_Set_Transform(ft, &transform, nullptr);
    FT_Error error = FT_Load_Glyph(ft, glyph, FT_LOAD_TARGET_MONO);
    if (!error && ft->glyph->format != FT_GLYPH_FORMAT_BITMAP) error = FT_Render_Glyph(ft->glyph, FT_RENDER_MODE_MONO);
    FT_Set_Transform(ft, nullptr, nullptr);
    if (error) return false;
    FT_GlyphSlot slot = ft->glyph;
    const FT_Bitmap& b = slot->bitmap;
    // The row copy below expects one-bit rows stored from the top down, which a negative pitch
    // would contradict.
    if (b.pixel_mode != FT_PIXEL_MODE_MONO || b.pitch < 0) return false;
    metrics->gmCellIncX = Saturate16(Round26(slot->advance.x));
    metrics->gmCellIncY = Saturate16(Round26(slot->advance.y));
    metrics->gmptGlyphOrigin = POINT{Saturate16(slot->bitmap_left), Saturate16(slot->bitmap_top)};
    // A blank glyph such as a space succeeds with a 1 x 1 black box and no bytes.
    if (b.width == 0 || b.rows == 0) {
      metrics->gmBlackBoxX = 1;
      metrics->gmBlackBoxY = 1;
      return true;
    }
    if (b.width > 0xFFFF || b.rows > 0xFFFF) return false;
    metrics->gmBlackBoxX = WORD(b.width);
    metrics->gmBlackBoxY = WORD(b.rows);
    // Rows are padded to 32 bits: a width of 33 gives a stride of 8 bytes, of which 5 are copied
    // and 3 stay zero. FreeType's pitch may differ, so source and target advance separately.
    uint64_t stride = (uint64_t(b.width) + 31) / 32 * 4;
    uint64_t bytes = stride * b.rows;
    if (bytes > (uint64_t(64) << 20)) return false;
    out.bytes.assign(size_t(bytes), 0);
    size_t copy = (size_t(b.width) + 7) / 8;
    for (unsigned y = 0; y < b.rows; ++y)
      std::memcpy(out.bytes.data() + size_t(y) * size_t(stride), b.buffer + size_t(y) * size_t(b.pitch), copy);
    return true;
  }
  if (FT_Load_Glyph(ft, glyph, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) return false;
  FT_GlyphSlot slot = ft->glyph;
  if (slot->format != FT_GLYPH_FORMAT_OUTLINE) return false;
  FT_Outline& outline = slot->outline;
  bool identity = m.xx == 0x10000 && m.yy == 0x10000 && m.xy == 0 && m.yx == 0;
  FT_Vector advance = slot->advance;
  // No transform is set on the face here, so the outline and the advance are both turned by hand,
  // before the box is measured.
  if (!identity) {
    FT_Outline_Transform(&outline, &m);
    FT_Vector_Transform(&advance, &m);
  }
  metrics->gmCellIncX = Saturate16(Round26(advance.x));
  metrics->gmCellIncY = Saturate16(Round26(advance.y));
  FT_BBox box;
  FT_Outline_Get_CBox(&outline, &box);
  if (outline.n_points == 0) {
    metrics->gmBlackBoxX = 1;
    metrics->gmBlackBoxY = 1;
  } else {
    // The minimum is rounded down and the maximum up to whole pixels: xMin -10 and xMax 70 give
    // left -1, right 2 and a width of 3. The box covers control points too, so it can be larger
    // than the drawn shape.
    int64_t left = box.xMin >> 6, bottom = box.yMin >> 6, right = (box.xMax + 63) >> 6, top = (box.yMax + 63) >> 6;
    metrics->gmBlackBoxX = WORD(std::clamp<int64_t>(right - left, 1, 0xFFFF));
    metrics->gmBlackBoxY = WORD(std::clamp<int64_t>(top - bottom, 1, 0xFFFF));
    metrics->gmptGlyphOrigin = POINT{Saturate16(left), Saturate16(top)};
  }
  EncodeOutline(outline, out.bytes);
  // The size must fit a DWORD and differ from GDI_ERROR, which is 0xFFFFFFFF.
  return out.bytes.size() <= 0xFFFFFFFEu;
}

}  // namespace
}  // namespace platform::gdi

using namespace platform::gdi;
namespace pf = platform::fonts;

DWORD GetGlyphOutline(HDC dc, UINT character, UINT format, GLYPHMETRICS* metrics, DWORD size, void* buffer,
                      const MAT2* matrix) {
  DC* d = DcOf(dc);
  if (!d || !metrics || !matrix || character > 255 || (format != GGO_BITMAP && format != GGO_NATIVE)) return GDI_ERROR;
  pf::Face* face = nullptr;
  int ppem = 0;
  if (!DcFace(*d, face, ppem) || !face->ft) return GDI_ERROR;
  FT_Face ft = face->ft;
  // MAT2 multiplies row vectors and FT_Matrix column vectors, so eM21 goes to xy and eM12 to yx.
  // With eM21 at 0.5, a point 10 up moves 5 to the right.
  FT_Matrix m{Fixed32(matrix->eM11), Fixed32(matrix->eM21), Fixed32(matrix->eM12), Fixed32(matrix->eM22)};
  FT_UInt glyph = face->glyphs[BYTE(character)];
  uint32_t version = pf::Current().version;
  if (!g_last.Same(version, ft, ppem, glyph, m, format)) {
    // Produce overwrites the entry as it goes, so the old key must stop matching first; after a
    // failure the entry stays invalid and the next call tries again.
    g_last.valid = false;
    if (!SizeFace(ft, ppem) || !Produce(ft, glyph, format, m, g_last)) {
      *metrics = GLYPHMETRICS{};
      return GDI_ERROR;
    }
    g_last.valid = true;
    g_last.version = version;
    g_last.face = ft;
    g_last.ppem = ppem;
    g_last.glyph = glyph;
    g_last.matrix = m;
    g_last.format = format;
  }
  *metrics = g_last.metrics;
  DWORD bytes = DWORD(g_last.bytes.size());
  // A size query returns the byte count, which is 0 for a blank bitmap. By now the metrics are
  // filled in, even if the buffer then proves too small and nothing is copied.
  if (!buffer || size == 0) return bytes;
  if (size < bytes) return GDI_ERROR;
  if (bytes) std::memcpy(buffer, g_last.bytes.data(), bytes);
  return bytes;
}
