// Mask selection: scan-line flood fills of a 1-bit mask over the 4-connected pixels a selector
// accepts. A fill walks runs of pixels and keeps its pending runs as spans on an explicit stack,
// one record per span, freed as it is popped, so its depth never depends on the image. Seed
// selection fills from a list of seeds or from the border of a rectangle; colour selection fills
// from every pixel of a second 1-bit image that has the value; the image's own SEEDSELECT and
// COLORSELECT are defined here, beside the fills they run.
#include <algorithm>

#include "filters_private.h"
#include "qv/qvseedfill.h"

namespace {

using qv::detail::BasicAccess;
using qv::detail::PixelRow;

// A run of filled pixels on one row whose neighbour rows are still to be looked at, and the span
// below it on the stack.
struct FillSpan {
  int32_t left;
  int32_t right;
  int32_t row;
  int32_t direction;  // 1 the row below only, 0 the row above only, 2 both
  FillSpan* below;
};

constexpr int32_t kBelow = 1, kAbove = 0, kBoth = 2;

// An inclusive rectangle inside the mask.
struct Bounds {
  int32_t x0 = 0, x1 = -1, y0 = 0, y1 = -1;
  bool Empty() const { return x0 > x1 || y0 > y1; }
  bool Contains(int64_t x, int64_t y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
};

// The rectangle of size at origin, cut to the image on every side: pixels outside the mask are
// never filled, and no coordinate of the walk can leave 0 .. side - 1.
Bounds Clip(const QVSIZE& size, const QVSIZE& origin, int32_t width, int32_t height) {
  Bounds b;
  b.x0 = int32_t(std::max<int64_t>(origin.first, 0));
  b.y0 = int32_t(std::max<int64_t>(origin.second, 0));
  b.x1 = int32_t(std::min<int64_t>(int64_t(origin.first) + size.first - 1, int64_t(width) - 1));
  b.y1 = int32_t(std::min<int64_t>(int64_t(origin.second) + size.second - 1, int64_t(height) - 1));
  return b;
}

// The bounding rectangle of changed pixels.
struct Changed {
  bool any = false;
  int32_t left = 0, right = -1, top = 0, bottom = -1;
  void Add(int32_t a, int32_t b, int32_t y) {
    if (!any) {
      any = true;
      left = a;
      right = b;
      top = bottom = y;
      return;
    }
    left = std::min(left, a);
    right = std::max(right, b);
    top = std::min(top, y);
    bottom = std::max(bottom, y);
  }
  void Join(const Changed& other) {
    if (!other.any) return;
    Add(other.left, other.right, other.top);
    Add(other.left, other.right, other.bottom);
  }
  // size and origin of the changed pixels; size (0, 0) and origin unchanged when none changed.
  void Report(QVSIZE& size, QVSIZE& origin) const {
    if (!any) {
      size = QVSIZE(0, 0);
      return;
    }
    size = QVSIZE(right - left + 1, bottom - top + 1);
    origin = QVSIZE(left, top);
  }
};

inline int32_t BitAt(const uint8_t* row, int32_t x) { return (row[x >> 3] >> (7 - (x & 7))) & 1; }

// One mask, selector and value over one rectangle; Run fills from a seed.
class SeedFiller {
 public:
  SeedFiller(QVIMGBASICACCESS* mask, QVPIXSEL* selector, int32_t value, const Bounds& bounds)
      : mask_(mask), selector_(selector), value_(value != 0 ? 1 : 0), bounds_(bounds) {}

  // The selector accepts the pixel and its mask bit is not the value yet.
  bool Fillable(int32_t x, int32_t y) {
    const uint8_t* row = PixelRow(mask_, x, y);
    if (!row || BitAt(row, x) == value_) return false;
    return selector_->SELECT(x, y) != 0;
  }

  // Fills the 4-connected region of fillable pixels around the seed within the rectangle; the
  // changed pixels' rectangle goes into changed.
  void Run(int32_t sx, int32_t sy, Changed& changed) {
    if (!bounds_.Contains(sx, sy) || !Fillable(sx, sy)) return;
    int32_t l = sx, r = sx;
    while (l > bounds_.x0 && Fillable(l - 1, sy)) --l;
    while (r < bounds_.x1 && Fillable(r + 1, sy)) ++r;
    changed.Add(sx, sx, sy);
    if (l < sx) FillRun(l, sx - 1, sy, kBoth, changed);
    FillRun(sx, r, sy, kBoth, changed);

    while (top_) {
      FillSpan span = *top_;
      qvfree(top_);
      top_ = span.below;
      if ((span.direction == kBelow || span.direction == kBoth) && span.row < bounds_.y1)
        Row(span.left, span.right, span.row + 1, kBelow, changed);
      if ((span.direction == kAbove || span.direction == kBoth) && span.row > bounds_.y0)
        Row(span.left, span.right, span.row - 1, kAbove, changed);
    }
  }

 private:
  // Sets the mask bits a .. b of row y to the value and pushes the run as a span.
  void FillRun(int32_t a, int32_t b, int32_t y, int32_t direction, Changed& changed) {
    for (int32_t x = a; x <= b; ++x) {
      uint8_t* row = PixelRow(mask_, x, y);
      if (!row) continue;
      uint8_t bit = uint8_t(0x80u >> (x & 7));
      if (value_)
        row[x >> 3] |= bit;
      else
        row[x >> 3] &= uint8_t(~bit);
    }
    changed.Add(a, b, y);
    auto* span = static_cast<FillSpan*>(qvmalloc(sizeof(FillSpan)));
    if (!span) return;  // out of memory: the region beyond this run stays as it is
    *span = FillSpan{a, b, y, direction, top_};
    top_ = span;
  }

  // The row y next to a span a .. b of the row before it, walked in direction e: the runs that
  // stick out at either end look both ways, the runs under the span go on in the same direction.
  void Row(int32_t a, int32_t b, int32_t y, int32_t e, Changed& changed) {
    if (Fillable(a, y)) {
      int32_t l = a;
      while (l > bounds_.x0 && Fillable(l - 1, y)) --l;
      if (l < a) FillRun(l, a - 1, y, kBoth, changed);
    }
    if (Fillable(b, y)) {
      int32_t r = b;
      while (r < bounds_.x1 && Fillable(r + 1, y)) ++r;
      if (r > b) FillRun(b + 1, r, y, kBoth, changed);
    }
    for (int32_t x = a; x <= b;) {
      if (!Fillable(x, y)) {
        ++x;
        continue;
      }
      int32_t start = x;
      while (x < b && Fillable(x + 1, y)) ++x;
      FillRun(start, x, y, e, changed);
      ++x;
    }
  }

  QVIMGBASICACCESS* mask_;
  QVPIXSEL* selector_;
  int32_t value_;
  Bounds bounds_;
  FillSpan* top_ = nullptr;
};

// The working rectangle of a selection on the mask: size (0, 0) is the whole mask.
Bounds WorkingBounds(QVIMGREP* mask, const QVSIZE& size, const QVSIZE& origin) {
  const QVSIZE& whole = mask->SIZE();
  QVSIZE asked = size == QVSIZE(0, 0) ? whole : size;
  return Clip(asked, origin, whole.first, whole.second);
}

// A write accessor over a valid 1-bit mask; null otherwise.
QVIMGACCESS* MaskAccess(QVIMGREP* mask) {
  if (!mask || !mask->ISVALID()) return nullptr;
  QVIMGACCESS* accessor = mask->NEWWRITEACCESS(QVSIZE(0, 0), 0);
  QVIMGBASICACCESS* basic = accessor ? BasicAccess(accessor) : nullptr;
  if (basic && basic->bitsPerPixel == 1) return accessor;
  delete accessor;
  return nullptr;
}

}  // namespace

QV_API void QVSEEDFILL(QVIMGACCESS* mask, const QVSIZE& seed, QVPIXSEL* selector, int32_t value, QVSIZE& size,
                       QVSIZE& origin) {
  QVIMGBASICACCESS* a = mask ? BasicAccess(mask) : nullptr;
  Changed changed;
  if (a && selector && a->bitsPerPixel == 1) {
    SeedFiller filler(a, selector, value, Clip(size, origin, a->width, a->height));
    filler.Run(seed.first, seed.second, changed);
  }
  changed.Report(size, origin);
}

namespace {

void SeedSelect(QVIMGREP* mask, const QVSIZE* seeds, int32_t count, QVPIXSEL* selector, int32_t value,
                QVSIZE& size, QVSIZE& origin) {
  Changed changed;
  QVIMGACCESS* accessor = selector ? MaskAccess(mask) : nullptr;
  if (accessor) {
    const Bounds bounds = WorkingBounds(mask, size, origin);
    SeedFiller filler(BasicAccess(accessor), selector, value, bounds);
    if (count > 0 && seeds) {
      for (int32_t i = 0; i < count; ++i) filler.Run(seeds[i].first, seeds[i].second, changed);
    } else if (count == 0 && !bounds.Empty()) {
      // The border: top and bottom rows column by column, then the left and right columns.
      for (int32_t x = bounds.x0; x <= bounds.x1; ++x) {
        filler.Run(x, bounds.y0, changed);
        filler.Run(x, bounds.y1, changed);
      }
      for (int32_t y = bounds.y0; y <= bounds.y1; ++y) {
        filler.Run(bounds.x0, y, changed);
        filler.Run(bounds.x1, y, changed);
      }
    }
    delete accessor;
  }
  changed.Report(size, origin);
}

void ColorSelect(QVIMGREP* mask, const QVIMG& source, const QVSIZE& offset, QVPIXSEL* selector, int32_t value,
                 QVSIZE& size, QVSIZE& origin) {
  Changed changed;
  QVIMGACCESS* accessor = selector ? MaskAccess(mask) : nullptr;
  QVIMGREP* from = source.REP();
  QVIMGACCESS* sourceAccess =
      accessor && from && from->ISVALID() ? from->NEWREADACCESS(QVSIZE(0, 0), 0) : nullptr;
  QVIMGBASICACCESS* s = sourceAccess ? BasicAccess(sourceAccess) : nullptr;
  if (accessor && s && s->bitsPerPixel == 1) {
    const Bounds bounds = WorkingBounds(mask, size, origin);
    SeedFiller filler(BasicAccess(accessor), selector, value, bounds);
    const int32_t wanted = value != 0 ? 1 : 0;
    const uint8_t emptyByte = wanted ? 0x00 : 0xFF;  // eight source pixels none of which is a seed
    // Only the source pixels that land in the working rectangle can seed a fill.
    const int64_t ox = offset.first, oy = offset.second;
    const int64_t xFrom = std::max<int64_t>({0, -ox, bounds.x0 - ox});
    const int64_t xTo = std::min<int64_t>(int64_t(s->width) - 1, bounds.x1 - ox);
    const int64_t yFrom = std::max<int64_t>({0, -oy, bounds.y0 - oy});
    const int64_t yTo = std::min<int64_t>(int64_t(s->height) - 1, bounds.y1 - oy);
    for (int64_t y = yFrom; !bounds.Empty() && y <= yTo; ++y) {
      for (int64_t x = xFrom; x <= xTo;) {
        const uint8_t* row = PixelRow(s, int32_t(x), int32_t(y));
        if (!row) {
          ++x;
          continue;
        }
        if ((x & 7) == 0 && x + 7 <= xTo && row[x >> 3] == emptyByte) {
          x += 8;
          continue;
        }
        if (BitAt(row, int32_t(x)) == wanted) filler.Run(int32_t(ox + x), int32_t(oy + y), changed);
        ++x;
      }
    }
  }
  delete sourceAccess;
  delete accessor;
  changed.Report(size, origin);
}

}  // namespace

// ---- the image's selections ----
// The mask fills of this 1-bit image over the pixels a selector accepts.

void QVIMGREP::COLORSELECT(const QVIMG& source, const QVSIZE& offset, QVPIXSEL* selector, int32_t value,
                           QVSIZE& changedSize, QVSIZE& changedOrigin) {
  ColorSelect(this, source, offset, selector, value, changedSize, changedOrigin);
}

void QVIMGREP::SEEDSELECT(const QVSIZE* seeds, int32_t count, QVPIXSEL* selector, int32_t value,
                          QVSIZE& changedSize, QVSIZE& changedOrigin) {
  SeedSelect(this, seeds, count, selector, value, changedSize, changedOrigin);
}
