// Merging a source picture over a picture, source-over with the source's colours already
// multiplied by its alpha: in RGBAMODEL channels for any picture, and on 8-bit bytes for the
// DIB-row pictures, from a source with separate planes or with packed R, G, B, A pixels.
#include <cstring>

#include "canvasimpl.h"
#include "channel.h"

namespace {

// The order of rows and of pixels in a row when source and destination are one picture.
struct Order {
  // The default order, both false, runs top to bottom and left to right and suits any merge
  // between two different pictures.
  bool bottomUp = false;
  bool rightToLeft = false;
};

// When a picture is merged over itself, a pixel must be read as source before it is overwritten as
// destination. With sy = 3, y = 5 and four rows, writing row 5 first would spoil the source of row
// 7, so the rows run bottom up. Within one row the same holds for sx < x, but the direction
// matters only when both buffers are direct.
Order OrderFor(ICANVAS* self, ICANVAS* source, int16_t x, int16_t y, int16_t sx, int16_t sy, bool bothDirect) {
  Order order;
  if (source != self) return order;
  order.bottomUp = y > sy;
  order.rightToLeft = y == sy && bothDirect && sx < x;
  return order;
}

// Both rectangles clipped; false when nothing is left.
bool ClipBoth(ICANVAS* self, ICANVAS* source, int16_t& x, int16_t& y, uint16_t& w, uint16_t& h, int16_t& sx,
              int16_t& sy) {
  // The two calls swap the roles of the rectangles, so the size left by the first clip goes into
  // the second. Since w and h are passed for both rectangles, the two keep one common size, and
  // the caller's variables are changed in place.
  return self->CLIPRECT(&x, &y, &w, &h, &sx, &sy, &w, &h) && source->CLIPRECT(&sx, &sy, &w, &h, &x, &y, &w, &h);
}

// Adding 1 to d before dividing by 256 leaves d exact for a = 0 and s = 0: d = 255 gives 255 * 256
// / 256 = 255. For s = 100, d = 200, a = 128 it gives 127 * 201 / 256 = 99, plus 100 = 199. The
// sum stays within 255 as long as s is no greater than a, which premultiplied colours guarantee.
inline uint8_t Over8(uint8_t s, uint8_t d, uint8_t a) { return uint8_t(((255 - a) * (d + 1)) / 256 + s); }

}  // namespace

HRESULT GENERICPICTURE::MERGERECT(int16_t x, int16_t y, uint16_t w, uint16_t h, ICANVAS* source, int16_t sx,
                                  int16_t sy) {
  if (!source) return E_POINTER;
  if (!ClipBoth(this, source, x, y, w, h, sx, sy)) return S_OK;
  if (!source->HASALPHA()) return COPYRECT(x, y, w, h, source, sx, sy);
  return MergeGeneric(x, y, w, h, source, sx, sy);
}

// Expects rectangles that are already clipped. Both pictures are read through RGBAMODEL buffers of
// four int16_t channels a pixel, and the blended row goes back through the destination's FLUSH.
// Merge8 falls back on it too.
HRESULT GENERICPICTURE::MergeGeneric(int16_t x, int16_t y, uint16_t w, uint16_t h, ICANVAS* source, int16_t sx,
                                     int16_t sy) {
  HOLDER<IPICBUF> to, from;
  HRESULT result = MAKEPICBUF(CLSID_RGBAMODEL, 1, to.OUT());
  if (FAILED(result)) return result;
  result = source->MAKEPICBUF(CLSID_RGBAMODEL, 1, from.OUT());
  if (FAILED(result)) return result;
  Order order = OrderFor(this, source, x, y, sx, sy, to->ISDIRECT() && from->ISDIRECT());
  for (uint16_t k = 0; k < h; ++k) {
    uint16_t i = order.bottomUp ? uint16_t(h - 1 - k) : k;
    auto* d = static_cast<int16_t*>(to->GETPIXELS(x, int16_t(y + i), w));
    if (!d) return E_OUTOFMEMORY;
    const auto* s = static_cast<const int16_t*>(from->GETPIXELS(sx, int16_t(sy + i), w));
    if (!s) return E_OUTOFMEMORY;
    for (uint16_t n = 0; n < w; ++n) {
      uint16_t p = order.rightToLeft ? uint16_t(w - 1 - n) : n;
      const int16_t* sp = s + 4 * size_t(p);
      int16_t* dp = d + 4 * size_t(p);
      int16_t a = sp[3];
      // Alpha 0 leaves the destination pixel exactly as it was, whatever the source's colour
      // channels hold.
      if (a == 0) continue;
      if (a == canvas::kChannelOne) {
        // Eight bytes are the four channels. memmove is used because source and destination can be
        // the same pixel when a picture is merged over itself.
        std::memmove(dp, sp, 8);
        continue;
      }
      // The alpha channel is blended by the same formula as the colours. The copy of alpha in a
      // keeps the weight fixed while dp is written, even where dp and sp are the same pixel.
      for (int c = 0; c < 4; ++c)
        dp[c] = canvas::ClampChannel(sp[c] + canvas::MulDiv16(dp[c], int16_t(canvas::kChannelOne - a), canvas::kChannelOne));
    }
    // The row has to be flushed before the next pass asks the same buffer for another row.
    if (!to->FLUSH()) return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT RGB24PICTURE::MERGERECT(int16_t x, int16_t y, uint16_t w, uint16_t h, ICANVAS* source, int16_t sx,
                                int16_t sy) {
  if (!source) return E_POINTER;
  if (!ClipBoth(this, source, x, y, w, h, sx, sy)) return S_OK;
  if (!source->HASALPHA()) return COPYRECT(x, y, w, h, source, sx, sy);
  return Merge8(x, y, w, h, source, sx, sy, nullptr);
}

// Merging a rectangle onto its own place is answered without touching a pixel; blending would have
// raised alpha 128 to 191. Otherwise the alpha plane goes along, so that coverage is updated with
// the colours.
HRESULT RGBPLUSAPICTURE::MERGERECT(int16_t x, int16_t y, uint16_t w, uint16_t h, ICANVAS* source, int16_t sx,
                                   int16_t sy) {
  if (!source) return E_POINTER;
  if (!ClipBoth(this, source, x, y, w, h, sx, sy)) return S_OK;
  if (!source->HASALPHA()) return COPYRECT(x, y, w, h, source, sx, sy);
  if (source == static_cast<ICANVAS*>(this) && x == sx && y == sy) return S_OK;
  return Merge8(x, y, w, h, source, sx, sy, &alpha);
}

// Works on clipped rectangles. A null alphaPlane means that just the colours are written.
HRESULT RGB24PICTURE::Merge8(int16_t x, int16_t y, uint16_t w, uint16_t h, ICANVAS* source, int16_t sx, int16_t sy,
                             GENERICPICTURE* alphaPlane) {
  // The destination: this picture's colour rows, and its alpha plane when it has one.
  HOLDER<IPICBUF> to, toAlpha;
  if (alphaPlane) {
    auto* colour = new PICBUFDIRECT(CLSID_RGBDIBMODEL, this, 3);
    auto* alphaBytes = new PICBUFDIRECT(CLSID_ALPHA8DIBMODEL, alphaPlane, 1);
    if (colour) colour->ADDREF(), to.RESET(colour);
    if (alphaBytes) alphaBytes->ADDREF(), toAlpha.RESET(alphaBytes);
    if (!colour || !alphaBytes) return E_OUTOFMEMORY;
  } else {
    HRESULT result = MAKEPICBUF(CLSID_RGBDIBMODEL, 0, to.OUT());
    if (FAILED(result)) return result;
  }
  // The source: separate planes when it keeps them, else packed R, G, B, A.
  HOLDER<IPICBUF> fromAlpha, fromColour, fromPacked;
  // The second buffer is asked for only after the first succeeded. If alpha is there but colour is
  // not, planes is false and the half that was obtained is dropped below.
  bool planes = SUCCEEDED(source->MAKEPICBUF(CLSID_ALPHA8DIBMODEL, 0, fromAlpha.OUT())) &&
                SUCCEEDED(source->MAKEPICBUF(CLSID_RGBDIBMODEL, 0, fromColour.OUT()));
  if (!planes) {
    fromAlpha.RESET();
    fromColour.RESET();
    // Without packed pixels either, the destination buffers are let go first, because MergeGeneric
    // opens its own on this picture.
    if (FAILED(source->MAKEPICBUF(CLSID_RGBAPACKEDMODEL, 1, fromPacked.OUT()))) {
      to.RESET();
      toAlpha.RESET();
      return MergeGeneric(x, y, w, h, source, sx, sy);
    }
  }
  bool bothDirect = to->ISDIRECT() && (planes ? fromColour->ISDIRECT() : fromPacked->ISDIRECT());
  Order order = OrderFor(this, source, x, y, sx, sy, bothDirect);
  for (uint16_t k = 0; k < h; ++k) {
    uint16_t i = order.bottomUp ? uint16_t(h - 1 - k) : k;
    int16_t row = int16_t(y + i), sourceRow = int16_t(sy + i);
    auto* d = static_cast<uint8_t*>(to->GETPIXELS(x, row, w));
    uint8_t* da = toAlpha ? static_cast<uint8_t*>(toAlpha->GETPIXELS(x, row, w)) : nullptr;
    if (!d || (toAlpha && !da)) return E_OUTOFMEMORY;
    const uint8_t *sc = nullptr, *sa = nullptr, *sp = nullptr;
    if (planes) {
      sa = static_cast<const uint8_t*>(fromAlpha->GETPIXELS(sx, sourceRow, w));
      sc = static_cast<const uint8_t*>(fromColour->GETPIXELS(sx, sourceRow, w));
      if (!sa || !sc) return E_OUTOFMEMORY;
    } else {
      sp = static_cast<const uint8_t*>(fromPacked->GETPIXELS(sx, sourceRow, w));
      if (!sp) return E_OUTOFMEMORY;
    }
    for (uint16_t n = 0; n < w; ++n) {
      uint16_t p = order.rightToLeft ? uint16_t(w - 1 - n) : n;
      uint8_t a, b, g, r;
      if (planes) {
        // DIB colour rows run B, G, R, while the packed source runs R, G, B, A. Reading all four
        // values into locals first keeps them intact if the write below lands on the same bytes.
        a = sa[p], b = sc[3 * p], g = sc[3 * p + 1], r = sc[3 * p + 2];
      } else {
        r = sp[4 * p], g = sp[4 * p + 1], b = sp[4 * p + 2], a = sp[4 * p + 3];
      }
      if (a == 0) continue;
      uint8_t* dp = d + 3 * size_t(p);
      if (a == 255) {
        dp[0] = b, dp[1] = g, dp[2] = r;
      } else {
        dp[0] = Over8(b, dp[0], a), dp[1] = Over8(g, dp[1], a), dp[2] = Over8(r, dp[2], a);
      }
      // The source's alpha is both the added value and the weight: 128 over 128 gives 127 * 129 /
      // 256 + 128 = 191.
      if (da) da[p] = a == 255 ? a : Over8(a, da[p], a);
    }
    if (!to->FLUSH() || (toAlpha && !toAlpha->FLUSH())) return E_OUTOFMEMORY;
  }
  return S_OK;
}
