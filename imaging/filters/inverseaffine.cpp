// The inverse affine operator. The output's corners, mapped into the source and rounded, give an
// integer forward map whose decomposition chooses the orientation and the passes, and a region:
// the part of the source the output reaches. Only the region is read (cropped to the source); the
// passes place it in a padded frame whose margins are fill. QVFINVERSEAFFINECOMPUTEPARAMETERS
// turns a forward matrix and a destination window into the arguments of such a call.
#include <algorithm>
#include <cmath>

#include "filters_private.h"
#include "inverseaffinepass.h"
#include "qv/qvaffine.h"
#include "qv/qvimgstore.h"
#include "qv/qvinverseaffine.h"

using qv::AffineOrientation;
using qv::detail::TruncToInt;

namespace {

int32_t Saturate(int64_t v) { return v < INT32_MIN ? INT32_MIN : (v > INT32_MAX ? INT32_MAX : int32_t(v)); }

// A point rounded by adding 0.5 and truncating.
QVSIZE Rounded(double x, double y) { return QVSIZE(TruncToInt(x + 0.5), TruncToInt(y + 0.5)); }

bool IsEmpty(const QVRECT& r) { return r.a1 < r.a0 || r.b1 < r.b0; }

// A rectangle taken as it is, not normalised.
QVRECT Rect(int64_t a0, int64_t b0, int64_t a1, int64_t b1) {
  QVRECT r;
  r.a0 = Saturate(a0);
  r.b0 = Saturate(b0);
  r.a1 = Saturate(a1);
  r.b1 = Saturate(b1);
  return r;
}

enum class Oriented { rereadStore, input, copy };

// The rest of the build once the records, the corners and the region are in place: steps 5 to 11.
class InverseBuild {
 public:
  InverseBuild(QVFINVERSEAFFINE& op, QVPIXEL fill, int32_t width, int32_t height, QVPIXTYP* type,
               HUSPACE* space)
      : op_(op), fill_(fill), width_(width), height_(height), type_(type), space_(space) {}

  bool Run(QVREADCONTEXT* input);
  // An output of fill only: the input is converted as for resampling and never read.
  bool FillOnly(QVREADCONTEXT* input);

 private:
  QVFINVERSEAFFINE& op_;
  QVPIXEL fill_;
  int32_t width_;
  int32_t height_;
  QVPIXTYP* type_;
  HUSPACE* space_;
  int16_t banded_ = 0;
};

bool InverseBuild::FillOnly(QVREADCONTEXT* input) {
  QVREADCONTEXT* processed = qv::detail::ProcessingSource(input, op_.samplingMode, type_, space_, &banded_);
  if (!processed) {
    delete input;
    return false;
  }
  op_.INIT(processed->DIMENSIONS(), *type_, *space_, banded_);
  // No content rows: every row is fill and no source row is taken.
  auto* pass = new QVINVERSEAFFINE2NDPASS(processed, QVSIZE(height_, width_), QVRECT(), 1.0, 0.0,
                                          op_.samplingMode, fill_);
  if (!pass) {
    delete processed;
    return false;
  }
  op_.pipeline = pass;
  return true;
}

bool InverseBuild::Run(QVREADCONTEXT* input) {
  using namespace qv::detail;
  const QVAFFINEDECOMPOSITION& split = *op_.forward;
  const AffineOrientation wanted = split.SOURCEORIENTATION();
  const QVRECT& region = op_.region;
  QVRECT crop = QVINTERSECTRECT(region, Rect(0, 0, int64_t(input->height) - 1, int64_t(input->width) - 1));
  // An output that reaches no pixel of the source is all fill.
  if (IsEmpty(crop)) return FillOnly(input);

  QVREADCONTEXT* source = nullptr;
  Oriented how = Oriented::copy;
  if (QVPIXARRAYREADCXT* reads = StoreReadOf(input)) {
    // The crop is a rectangle of the input's image; the input's own orientation says which
    // rectangle of its store that is.
    how = Oriented::rereadStore;
    source = RereadStore(reads, InputRectInStore(*reads, crop), ComposeOrientation(*reads, wanted));
    delete input;
  } else if (wanted == AffineOrientation{1, 1, 1}) {
    how = Oriented::input;
    source = input;
  } else {
    op_.intermediate = CopyIntoWorkStore(input);
    if (op_.intermediate) {
      crop = QVINTERSECTRECT(region, op_.intermediate->bounds);
      source = ReadWorkStore(op_.intermediate, crop, wanted);
    }
  }
  if (!source) return false;

  if (how != Oriented::input && split.SINGLEPASS() && split.FIRSTPASSSCALE() == 1.0 &&
      split.FIRSTPASSSHEAR() == 0.0 && crop == region) {
    banded_ = int16_t(source->bandReaderCount > 1);
    op_.INIT(source->DIMENSIONS(), *type_, *space_, banded_);
    op_.pipeline = source;
    return true;
  }

  QVREADCONTEXT* processed = ProcessingSource(source, op_.samplingMode, type_, space_, &banded_);
  if (!processed) {
    delete source;
    return false;
  }
  op_.INIT(processed->DIMENSIONS(), *type_, *space_, banded_);
  const int64_t h = processed->height;
  const int64_t w = processed->width;

  // The margins of the region that the source does not cover, in the frame the source is read in.
  // The margins follow the orientation in which the input's image is read, also when that read is
  // folded into the input's own store read.
  const QVRECT placed = how == Oriented::input ? QVRECT(0, 0, 0, 0) : crop;
  const int64_t top = int64_t(placed.a0) - region.a0;
  const int64_t left = int64_t(placed.b0) - region.b0;
  const int64_t bottom = int64_t(region.a1) - placed.a1;
  const int64_t right = int64_t(region.b1) - placed.b1;
  int64_t leadRows, trailRows, leadColumns, lastContentRow;
  if (wanted.rowsAsRows) {
    leadRows = wanted.topToBottom ? top : bottom;
    trailRows = wanted.topToBottom ? bottom : top;
    leadColumns = wanted.leftToRight ? left : right;
    lastContentRow = int64_t(placed.a1) - placed.a0 + leadRows;
  } else {
    leadRows = wanted.leftToRight ? left : right;
    trailRows = wanted.leftToRight ? right : left;
    leadColumns = wanted.topToBottom ? top : bottom;
    lastContentRow = int64_t(placed.b1) - placed.b0 + leadRows;
  }
  const QVRECT content = Rect(leadRows, leadColumns, leadRows + h - 1, leadColumns + w - 1);

  // The first pass.
  const bool single = split.SINGLEPASS() != 0;
  const int64_t frameRows =
      wanted.rowsAsRows ? int64_t(region.a1) - region.a0 + 1 : int64_t(region.b1) - region.b0 + 1;
  // A frame that no 32-bit size can hold (corners far beyond the source) cannot be stored.
  if (!single && frameRows > INT32_MAX) {
    delete processed;
    return false;
  }
  const QVSIZE firstSize = single ? QVSIZE(height_, width_) : QVSIZE(int32_t(frameRows), height_);
  const QVSIZE* c = op_.corners;  // top, left, bottom, right as (x, y)
  const bool axisAligned = (c[1].first == c[0].first && c[2].first == c[3].first) ||
                           (c[0].second == c[3].second && c[1].second == c[2].second);
  QVREADCONTEXT* first = nullptr;
  if (axisAligned) {
    first = new QVINVERSEAFFINE2NDPASS(processed, firstSize, content, split.FIRSTPASSSCALE(),
                                       split.FIRSTPASSSHEAR(), op_.samplingMode, fill_);
  } else {
    // The corners in the region's own coordinates.
    const int64_t ox = c[1].first, oy = c[0].second;
    const int64_t topX = c[0].first - ox, leftY = c[1].second - oy, bottomX = c[2].first - ox,
                  rightY = c[3].second - oy;
    const bool eq = wanted.leftToRight == wanted.topToBottom;
    int64_t l1, l2, l3, l4;
    if (wanted.rowsAsRows) {
      l1 = eq ? leftY : rightY;
      l2 = eq ? rightY : leftY;
      l3 = eq ? topX : bottomX;
      l4 = eq ? bottomX : topX;
    } else {
      l1 = eq ? topX : bottomX;
      l2 = eq ? bottomX : topX;
      l3 = eq ? leftY : rightY;
      l4 = eq ? rightY : leftY;
    }
    first = new QVINVERSEAFFINE1STPASS(processed, firstSize, split.FIRSTPASSSCALE(), split.FIRSTPASSSHEAR(),
                                       content, Saturate(l1), Saturate(l2), Saturate(l3), Saturate(l4),
                                       op_.samplingMode, fill_);
  }
  if (!first) {
    delete processed;
    return false;
  }
  if (single) {
    op_.pipeline = first;
    return true;
  }

  // Two passes: the first into a store, the second over its content rows read transposed.
  QVIMGSTORE* store = NewWorkStore(first->DIMENSIONS(), *type_, *space_, banded_ != 0);
  if (!store) {
    delete first;
    return false;
  }
  FillStore(store, first);  // the first pass and its source go with the sink
  delete op_.intermediate;  // the copy of the input, when one was made
  op_.intermediate = store;
  const AffineOrientation across{0, int16_t(split.scale2 > 0.0), 1};
  const double scale = split.SECONDPASSSCALE();
  const double shear = split.SECONDPASSSHEAR();
  if (scale == 1.0 && shear == 0.0) {
    // Nothing to resample: the whole frame is read, so that the rows of fill around the content
    // keep the output its full width and place.
    op_.pipeline = ReadWorkStore(store, store->bounds, across);
    return op_.pipeline != nullptr;
  }
  const int64_t lastColumn = int64_t(store->bounds.b1);
  QVREADCONTEXT* second = ReadWorkStore(store, Rect(leadRows, 0, lastContentRow, lastColumn), across);
  if (!second) return false;
  const int64_t lead2 = split.scale2 > 0.0 ? leadRows : trailRows;
  const QVRECT content2 = Rect(0, lead2, int64_t(second->height) - 1, lead2 + second->width - 1);
  auto* pass = new QVINVERSEAFFINE2NDPASS(second, QVSIZE(height_, width_), content2, scale, shear,
                                          op_.samplingMode, fill_);
  if (!pass) {
    delete second;
    return false;
  }
  op_.pipeline = pass;
  return true;
}

}  // namespace

QVFINVERSEAFFINE::QVFINVERSEAFFINE(QVREADCONTEXT* input, const double* m, const QVSIZE& size, int16_t mode,
                                   QVPIXEL fill)
    : QVREADCONTEXT(1),
      given(nullptr),
      forward(nullptr),
      corners(nullptr),
      region(),
      intermediate(nullptr),
      pipeline(nullptr),
      samplingMode(mode) {
  QVPIXTYP type = input->PIXTYP();
  HUSPACE space = input->COLORSPACE();  // the working space, released when the operator is built
  const int32_t width = size.first < 0 ? 0 : size.first;
  const int32_t height = size.second < 0 ? 0 : size.second;
  const double a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5];

  // The integer map through the output's corners: P0 truncated, P1 and P2 rounded, P3 completing
  // the parallelogram.
  // An output one pixel wide or high is mapped through the corners of one two pixels wide or
  // high, so that its corners do not collapse onto each other; only its own pixels are produced.
  const double lastX = width > 1 ? double(width) - 1.0 : 1.0;
  const double lastY = height > 1 ? double(height) - 1.0 : 1.0;
  const QVSIZE p0(TruncToInt(e), TruncToInt(f));
  const QVSIZE p1 = Rounded(a * 0.0 + c * lastY + e, b * 0.0 + d * lastY + f);
  const QVSIZE p2 = Rounded(a * lastX + c * 0.0 + e, b * lastX + d * 0.0 + f);
  const QVSIZE p3(Saturate(int64_t(p1.first) + p2.first - p0.first),
                  Saturate(int64_t(p1.second) + p2.second - p0.second));
  const int64_t x0 = p0.first, y0 = p0.second, x1 = p1.first, y1 = p1.second, x2 = p2.first, y2 = p2.second;
  const int64_t det = (x1 - x0) * (y0 - y2) + (x2 - x0) * (y1 - y0);

  given = new QVAFFINEDECOMPOSITION(a, b, c, d, e, f);
  if (det != 0) {
    const double wd = double(det);
    const double fa = double(y1 - y0) * lastX / wd;
    const double fb = double(y2 - y0) * lastY / -wd;
    const double fc = double(x1 - x0) * lastX / -wd;
    const double fd = double(x2 - x0) * lastY / wd;
    const double fe = -(double(y0) * fc + double(x0) * fa);
    const double ff = -(fd * double(y0) + fb * double(x0));
    forward = new QVAFFINEDECOMPOSITION(fa, fb, fc, fd, fe, ff);
  }

  // The extreme corners among P0, P1, P3, P2, a later one replacing an earlier only as stated.
  corners = static_cast<QVSIZE*>(qvmalloc(4 * sizeof(QVSIZE)));
  if (corners) {
    const QVSIZE order[4] = {p0, p1, p3, p2};
    QVSIZE top = order[0], left = order[0], bottom = order[0], right = order[0];
    for (int i = 1; i < 4; ++i) {
      const QVSIZE& p = order[i];
      if (p.second < top.second || (p.second == top.second && p.first < top.first)) top = p;
      if (p.first < left.first || (p.first == left.first && p.second > left.second)) left = p;
      if (p.second > bottom.second || (p.second == bottom.second && p.first > bottom.first)) bottom = p;
      if (p.first > right.first || (p.first == right.first && p.second < right.second)) right = p;
    }
    corners[0] = top;
    corners[1] = left;
    corners[2] = bottom;
    corners[3] = right;
    region = QVRECT(top.second, left.first, bottom.second, right.first);
  }

  InverseBuild build(*this, fill, width, height, &type, &space);
  bool built = false;
  if (!given || !corners || (det != 0 && !forward))
    delete input;  // out of memory
  else if (det == 0)
    built = build.FillOnly(input);  // the corners collapse: nothing of the source can be placed
  else
    built = build.Run(input);
  if (!built) {
    delete pipeline;
    pipeline = nullptr;
    INIT(QVSIZE(0, 0), type, space, 0);
  }
  for (int32_t i = 0; i < bandReaderCount; ++i)
    SETBANDREADER(i, new QVFINVERSEAFFINEREADER(this, i, pipeline));
  if (pipeline) {
    // A pipeline built for two columns or rows in place of one delivers the first of them.
    QVSIZE size = pipeline->DIMENSIONS();
    if (width == 1 && size.second > 1) size.second = 1;
    if (height == 1 && size.first > 1) size.first = 1;
    SETDIMENSIONS(size);
  }
  inputs[0] = nullptr;
}

QVBUFFER* QVFINVERSEAFFINEREADER::NEXTROW() {
  if (ROWSREMAINING() <= 0) return nullptr;
  ++delivered;
  return QVFAFFINEREADER::NEXTROW();
}

int32_t QVFINVERSEAFFINEREADER::ROWSREMAINING() {
  const int32_t remaining = QVFAFFINEREADER::ROWSREMAINING();
  auto* context = owner ? owner->CASTTOREADCONTEXT() : nullptr;
  const int32_t left = context ? context->height - delivered : remaining;
  return remaining < left ? remaining : left;
}

QVFINVERSEAFFINE::~QVFINVERSEAFFINE() {
  delete given;
  given = nullptr;
  delete forward;
  forward = nullptr;
  qvfree(corners);
  corners = nullptr;
  delete pipeline;
  pipeline = nullptr;
  delete intermediate;
  intermediate = nullptr;
}

int16_t QVFINVERSEAFFINE::HASPIPELINE() { return 1; }

QVREADCONTEXT* QVFINVERSEAFFINE::PIPELINE() { return pipeline; }

void QVFINVERSEAFFINE::SPARE1() {}

QVF* NEWQVFINVERSEAFFINE(QVF* input, const double* matrix, const QVSIZE& size, int16_t samplingMode,
                         const QVPIXEL& fill) {
  QVREADCONTEXT* context = input ? input->CASTTOREADCONTEXT() : nullptr;
  if (!context || !matrix) return nullptr;
  // Null when the operator cannot be allocated; the input then stays the caller's.
  return new QVFINVERSEAFFINE(context, matrix, size, samplingMode, fill);
}

int32_t QVFINVERSEAFFINECOMPUTEPARAMETERS(const double* m, const QVSIZE& sourceSize, const QVSIZE& windowSize,
                                          const QVSIZE& windowOrigin, double* out, QVSIZE* regionSize,
                                          QVSIZE* regionOrigin, int32_t* orientation) {
  if (!m || !out) return 0;
  const double a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5];
  const double det = a * d - b * c;
  // A matrix without an inverse maps no window anywhere.
  if (!(det != 0.0) || !std::isfinite(det)) return 0;
  const double i0 = d / det, i1 = -b / det, i2 = -c / det, i3 = a / det, i4 = (c * f - d * e) / det,
               i5 = (b * e - a * f) / det;
  auto image = [&](double x, double y, double* ix, double* iy) {
    *ix = i0 * x + i2 * y + i4;
    *iy = i1 * x + i3 * y + i5;
  };
  const double x0 = windowOrigin.first, y0 = windowOrigin.second;
  const double w = windowSize.first, h = windowSize.second;
  double X, Y, x, y;
  image(x0, y0, &X, &Y);
  const QVSIZE q0 = Rounded(X, Y);
  image(x0, y0 + h - 1.0, &x, &y);
  const QVSIZE q1 = Rounded(x, y);
  image(x0 + w - 1.0, y0, &x, &y);
  const QVSIZE q2 = Rounded(x, y);
  const int64_t q3x = int64_t(q1.first) + q2.first - q0.first,
                q3y = int64_t(q1.second) + q2.second - q0.second;

  // The bounding box, row-first, against the source rectangle.
  const int64_t top = std::min<int64_t>({q0.second, q1.second, q2.second, q3y});
  const int64_t bottom = std::max<int64_t>({q0.second, q1.second, q2.second, q3y});
  const int64_t left = std::min<int64_t>({q0.first, q1.first, q2.first, q3x});
  const int64_t right = std::max<int64_t>({q0.first, q1.first, q2.first, q3x});
  const int64_t inTop = std::max<int64_t>(top, 0), inLeft = std::max<int64_t>(left, 0);
  const int64_t inBottom = std::min<int64_t>(bottom, int64_t(sourceSize.second) - 1);
  const int64_t inRight = std::min<int64_t>(right, int64_t(sourceSize.first) - 1);
  if (inBottom < inTop || inLeft > inRight) return 0;
  const int32_t result = (inTop == top && inLeft == left && inBottom == bottom && inRight == right) ? 2 : 1;

  if (!regionSize || !regionOrigin || !orientation) {
    const double inverse[6] = {i0, i1, i2, i3, X, Y};
    for (int k = 0; k < 6; ++k) out[k] = inverse[k];
    return result;
  }
  *regionOrigin = QVSIZE(Saturate(inLeft), Saturate(inTop));
  *regionSize = QVSIZE(Saturate(inRight - inLeft + 1), Saturate(inBottom - inTop + 1));
  const AffineOrientation o = QVAFFINEDECOMPOSITION(a, b, c, d, e, f).SOURCEORIENTATION();
  *orientation = (o.leftToRight ? 0 : 1) + (o.topToBottom ? 0 : 2) + (o.rowsAsRows ? 0 : 4);
  const double hs = o.leftToRight ? 1.0 : -1.0;
  const double vs = o.topToBottom ? 1.0 : -1.0;
  const double horizontalOffset = -std::min(hs * double(inLeft), hs * double(inRight));
  const double verticalOffset = -std::min(vs * double(inTop), vs * double(inBottom));
  double ox, oy, tx, ty;
  if (o.rowsAsRows) {
    out[0] = hs * i0;
    out[1] = vs * i1;
    out[2] = hs * i2;
    out[3] = vs * i3;
    tx = hs * i4;
    ty = vs * i5;
    ox = horizontalOffset;
    oy = verticalOffset;
  } else {
    out[0] = vs * i1;
    out[1] = hs * i0;
    out[2] = vs * i3;
    out[3] = hs * i2;
    tx = vs * i5;
    ty = hs * i4;
    ox = verticalOffset;
    oy = horizontalOffset;
  }
  out[4] = out[0] * x0 + out[2] * y0 + ox + tx;
  out[5] = out[1] * x0 + out[3] * y0 + oy + ty;
  return result;
}
