// Masks on pictures: a destination rectangle intersected with, cut by, or added to a source's
// alpha (INTERSECTMASKPIC, SUBTRACTMASKPIC, ADDMASKPIC), over the factories of the alpha-keeping
// blend and the mask intersection; and the row source over an exact rectangle of a picture that
// reads zeros where the rectangle leaves it, which the drag picture composes through.
#include <algorithm>
#include <cstring>

#include "canvas/maskfilters.h"
#include "canvasimpl.h"
#include "maskimpl.h"
#include "qv/qvblend.h"
#include "qv/qvcomposite.h"

namespace {

// The rows of an inner source placed at (left, top) of a larger rectangle of zeros.
class PLACEDFILTER : public QVFILTER {
 public:
  PLACEDFILTER() : QVFILTER(1), row(nullptr), left(0), top(0), innerWidth(0), innerHeight(0), pixelBytes(1), y(0) {}
  ~PLACEDFILTER() override { delete row; }

  // Leaves the inner source with the caller on failure.
  HRESULT INITIALIZE(QVF* inner, int32_t w, int32_t h, int32_t x0, int32_t y0) {
    if (!adapter) return E_OUTOFMEMORY;
    QVPIXTYP type = inner->PIXTYP();
    HUSPACE space = inner->COLORSPACE();
    INIT(QVSIZE(w, h), type, space);
    row = canvas::NewRowBuffer(BYTESPERROW());
    if (!row) return E_OUTOFMEMORY;
    // The margins left and right of the inner source are zeroed once, here. PROCESSROW writes only
    // the inner span, so they stay zero in later rows.
    std::memset(row->ROW(), 0, size_t(row->BYTESPERROW()));
    CONNECTINPUT(0, inner, type, space);
    if (!INPUT(0)) return E_OUTOFMEMORY;
    left = x0;
    top = y0;
    innerWidth = inner->SIZE().WIDTH();
    innerHeight = inner->SIZE().HEIGHT();
    pixelBytes = type.code >= 3 ? 4 : 1;
    return S_OK;
  }
  const QVBUFFER* PROCESSROW() override {
    auto* out = static_cast<uint8_t*>(row->ROW()) + size_t(left) * size_t(pixelBytes);
    size_t bytes = size_t(innerWidth) * size_t(pixelBytes);
    // Input rows are asked for only in the band from top to top + innerHeight, so the inner source
    // is not read past its last row. With top 2 and innerHeight 3, output rows 2, 3 and 4 draw on
    // it and the others are zeros.
    int32_t at = y++;
    if (at >= top && at < top + innerHeight) {
      const uint8_t* in = canvas::RowOf(GETNEXTINPUTROW(0), int64_t(bytes));
      if (!in) return nullptr;
      std::memcpy(out, in, bytes);
    } else {
      // The span may still hold the last inner row, so rows below the band have to be cleared
      // again.
      std::memset(out, 0, bytes);
    }
    return row;
  }
  void PROCESSRESTORE() override { y = 0; }

  QVBUFFER* row;
  int32_t left, top, innerWidth, innerHeight, pixelBytes, y;
};

// The pixel type and space a picture's rows come in: one byte for alpha and 8-bit models, four
// bytes with alpha or without otherwise.
void PipeForm(ICANVAS* picture, int16_t alpha, QVPIXTYP& type, HUSPACE& space) {
  if (alpha || picture->DEPTH() <= 8) {
    type = QVPIXTYP(2), space = HUGRAY;
  } else {
    type = QVPIXTYP(picture->HASALPHA() ? 4 : 3), space = HURGB;
  }
}

// Fits the destination rectangle to the destination, then the source rectangle to the source, and
// answers true when nothing is left. One width and height serve both rectangles, so they stay
// equal in size. The inputs arrive by value, which lets callers pass the addresses of the same
// variables as outputs.
bool Empty(int16_t x, int16_t y, uint16_t w, uint16_t h, ICANVAS* destination, int16_t sx, int16_t sy,
           ICANVAS* source, int16_t* cx, int16_t* cy, uint16_t* cw, uint16_t* ch, int16_t* csx, int16_t* csy) {
  *cx = x, *cy = y, *cw = w, *ch = h, *csx = sx, *csy = sy;
  if (!destination->CLIPRECT(cx, cy, cw, ch, csx, csy, cw, ch) || *cw == 0 || *ch == 0) return true;
  return !source->CLIPRECT(csx, csy, cw, ch, cx, cy, cw, ch) || *cw == 0 || *ch == 0;
}

// Intersect (invert 0) or subtract (invert 1).
HRESULT CutByMask(ICANVAS* destination, int16_t x, int16_t y, uint16_t w, uint16_t h, ICANVAS* source, int16_t sx,
                  int16_t sy, int16_t invert) {
  if (!destination || !source) return E_POINTER;
  if (Empty(x, y, w, h, destination, sx, sy, source, &x, &y, &w, &h, &sx, &sy)) return S_OK;
  QVF* d = nullptr;
  HRESULT result = destination->PIPELINE(x, y, w, h, 0, &d);
  if (FAILED(result)) return result;
  QVF* s = nullptr;
  result = source->PIPELINE(sx, sy, w, h, 1, &s);
  if (FAILED(result)) {
    delete d;
    return result;
  }
  QVF* cut = nullptr;
  // A destination with an image goes through the alpha composite. One without has its rows treated
  // as a mask and scaled directly by the source's alpha.
  if (destination->HASIMAGE()) {
    cut = NEWQVFALPHACOMPOSITE(invert ? 2 : 1, d, s, nullptr);
    result = cut ? S_OK : E_OUTOFMEMORY;
  } else {
    result = NEWINTERSECTMASK(d, s, invert, &cut);
  }
  // A failed factory has taken neither pipe, so both are freed here. After success they belong to
  // cut and must not be deleted separately.
  if (FAILED(result)) {
    delete d;
    delete s;
    return result;
  }
  return destination->PASTE(cut, x, y, 0);
}

}  // namespace

namespace canvas {

HRESULT RectPipe(ICANVAS* picture, int16_t x, int16_t y, uint16_t w, uint16_t h, int16_t alpha, QVF** out) {
  *out = nullptr;
  int32_t pw = picture->WIDTH(), ph = picture->HEIGHT();
  int32_t x0 = std::max<int32_t>(x, 0), y0 = std::max<int32_t>(y, 0);
  // The sums are made in 32 bits, since a 16-bit x plus an unsigned 16-bit w can pass 32767. For x
  // = -3, w = 10 and a picture 5 wide, x0 is 0 and x1 is 5: of the columns -3 to 6 the picture
  // covers 0 to 4.
  int32_t x1 = std::min<int32_t>(int32_t(x) + w, pw), y1 = std::min<int32_t>(int32_t(y) + h, ph);
  if (x0 == x && y0 == y && x1 == int32_t(x) + w && y1 == int32_t(y) + h && w > 0 && h > 0)
    return picture->PIPELINE(x, y, w, h, alpha, out);
  // An empty rectangle also ends here, because w = 0 gives x1 <= x0 and h = 0 gives y1 <= y0.
  if (x1 <= x0 || y1 <= y0) {
    // Nothing of the picture lies in the rectangle.
    QVPIXTYP type;
    HUSPACE space;
    PipeForm(picture, alpha, type, space);
    QVPIXEL zero{4, {0, 0, 0, 0}};
    *out = NEWQVFCONST(QVSIZE(w, h), type, space, zero);
    return *out ? S_OK : E_OUTOFMEMORY;
  }
  QVF* inner = nullptr;
  HRESULT result = picture->PIPELINE(int16_t(x0), int16_t(y0), uint16_t(x1 - x0), uint16_t(y1 - y0), alpha, &inner);
  if (FAILED(result)) return result;
  auto* placed = new PLACEDFILTER();
  // The part inside starts x0 - x columns and y0 - y rows into the rectangle; in the example above
  // that is column 3 of 10.
  result = placed ? placed->INITIALIZE(inner, w, h, x0 - x, y0 - y) : E_OUTOFMEMORY;
  if (FAILED(result)) {
    delete placed;
    delete inner;
    return result;
  }
  *out = placed;
  return S_OK;
}

}  // namespace canvas

QVF* NEWQVFALPHAMATTEBLEND(QVF* a, QVF* b, QVF* matte) {
  if (!a || !b || !matte) return nullptr;
  if (qv::PixTypInfo(a->PIXTYP()).bands != 4 && qv::PixTypInfo(b->PIXTYP()).bands != 4)
    return NEWQVFMATTEBLEND(a, b, matte);
  QVFALPHAMATTEBLEND* blend = nullptr;
  if (qv::PixTypInfo(matte->PIXTYP()).bitsPerPixel == 1)
    blend = new QVFALPHAMATTEBLEND1();
  else
    blend = new QVFALPHAMATTEBLEND();
  if (!blend) return nullptr;
  // This INITIALIZE answers 1 for done and 0 for failed, the reverse of an HRESULT, so FAILED
  // would misread it.
  if (!blend->INITIALIZE(a, b, matte)) {
    delete blend;  // the inputs stay the caller's
    return nullptr;
  }
  return blend;
}

HRESULT NEWINTERSECTMASK(QVF* a, QVF* b, int16_t invert, QVF** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  auto* mask = new QVFINTERSECTMASK(invert);
  if (!mask) return E_OUTOFMEMORY;
  HRESULT result = mask->INITIALIZE(a, b);
  if (FAILED(result)) {
    delete mask;
    return result;
  }
  *out = mask;
  return S_OK;
}

HRESULT INTERSECTMASKPIC(ICANVAS* destination, int16_t x, int16_t y, uint16_t w, uint16_t h, ICANVAS* source,
                         int16_t sx, int16_t sy) {
  return CutByMask(destination, x, y, w, h, source, sx, sy, 0);
}

HRESULT SUBTRACTMASKPIC(ICANVAS* destination, int16_t x, int16_t y, uint16_t w, uint16_t h, ICANVAS* source,
                        int16_t sx, int16_t sy) {
  return CutByMask(destination, x, y, w, h, source, sx, sy, 1);
}

// Lays an opaque copy of the destination over the destination itself, with the source's alpha as
// the matte. A full matte makes a pixel opaque, zero leaves it alone, and a matte of 128 over a
// transparent four-band pixel gives alpha 128.
HRESULT ADDMASKPIC(ICANVAS* destination, int16_t x, int16_t y, uint16_t w, uint16_t h, ICANVAS* source, int16_t sx,
                   int16_t sy) {
  if (!destination || !source) return E_POINTER;
  if (Empty(x, y, w, h, destination, sx, sy, source, &x, &y, &w, &h, &sx, &sy)) return S_OK;
  auto* normalised = new NORMALIZEALPHA();
  if (!normalised) return E_OUTOFMEMORY;
  QVF* first = nullptr;
  HRESULT result = destination->PIPELINE(x, y, w, h, 0, &first);
  if (FAILED(result)) {
    delete normalised;
    return result;
  }
  // The normaliser owns first from this call on, even when it fails, so first is not deleted
  // separately on the paths below.
  result = normalised->INITIALIZE(first);
  if (FAILED(result)) {
    delete normalised;  // with the pipe it has taken
    return result;
  }
  QVF* d = nullptr;
  // The blend reads the normalised and the plain rows side by side, so the same rectangle needs a
  // second pipe of its own.
  result = destination->PIPELINE(x, y, w, h, 0, &d);
  if (FAILED(result)) {
    delete normalised;
    return result;
  }
  QVF* s = nullptr;
  result = source->PIPELINE(sx, sy, w, h, 1, &s);
  if (FAILED(result)) {
    delete normalised;
    delete d;
    return result;
  }
  QVF* blend = NEWQVFALPHAMATTEBLEND(normalised, d, s);
  if (!blend) {
    delete normalised;
    delete d;
    delete s;
    return E_OUTOFMEMORY;
  }
  return destination->PASTE(blend, x, y, 0);
}
