// The drag picture: live feedback while a picture, or a mask's outline alone, is dragged over a
// frame view. Each move composes the dragged thing over the view's background (hidden behind an
// optional overlay) into a render picture, and PAINT restores the uncovered part of the previous
// position and paints the new one through the host's view painter; with nothing to paint over it
// shows a focus rectangle instead. Every pipe it reads is an exact rectangle, zeros outside.
#include <algorithm>
#include <cstring>

#include "canvas/maskfilters.h"
#include "canvasimpl.h"
#include "maskimpl.h"
#include "qv/qvbitwise.h"
#include "qv/qvcomposite.h"

namespace {

// Right and bottom are exclusive. An inverted rectangle counts as empty too, which PAINT relies on
// when it intersects two rectangles that lie apart.
bool EmptyRect(const RECT& r) { return r.left >= r.right || r.top >= r.bottom; }

template <class T>
void Replace(T*& slot, T* fresh) {
  // The new reference is taken before the old one is released, so replacing an object with itself
  // cannot destroy it in between. A null fresh just clears the slot.
  if (fresh) fresh->ADDREF();
  T* old = slot;
  slot = fresh;
  if (old) old->RELEASE();
}

template <class T>
void Drop(T*& slot) {
  // The slot is cleared before the release, so nothing that runs during RELEASE can find the old
  // pointer through it.
  T* old = slot;
  slot = nullptr;
  if (old) old->RELEASE();
}

}  // namespace

// Three coordinate systems meet here. foreX and foreY are pixels of the dragged picture, a mask
// pixel is the picture pixel minus maskX and maskY, and extent and previous are in background
// coordinates. CHANGEFOREGROUND and CHANGEBACKGROUND set what RENDER reads. RENDER leaves extent,
// imageX, imageY and plainPaint for PAINT, and PAINT and ERASE keep previous and focus in step
// with what is on the screen.
class DRAGPICTURE : public AAGGREGATE, public IDRAGPICTURE, public IDRAGRENDER, public canvas::CANVASOBJECT {
 public:
  explicit DRAGPICTURE(IUnknown* outer) : AAGGREGATE(outer, nullptr) {}
  ~DRAGPICTURE() override { FREE(); }

  HRESULT QUERYINTERFACE(REFIID id, void** out) override { return AAGGREGATE::QUERYINTERFACE(id, out); }
  uint32_t ADDREF() override { return AAGGREGATE::ADDREF(); }
  uint32_t RELEASE() override { return AAGGREGATE::RELEASE(); }
  HRESULT LOOKUP(REFIID id, void** out) override;

  HRESULT ALLOCATE(uint16_t w, uint16_t h, int16_t flag) override;
  HRESULT ALLOCATEMORE(uint16_t w, uint16_t h, int16_t flag) override;
  void FREE() override;
  HRESULT CHANGEFOREGROUND(ICANVAS* picture, int16_t x, int16_t y, uint16_t w, uint16_t h, tagDRAGALPHAUSE alphaUse,
                           ICANVAS* mask, int16_t mx, int16_t my) override;

  HRESULT CHANGEBACKGROUND(IFRAMEVIEWPAINT* painter, ICANVAS* background, ICANVAS* overlay) override;
  HRESULT RENDER(int16_t x, int16_t y, uint16_t w, uint16_t h, int16_t vx, int16_t vy, int16_t ox,
                 int16_t oy) override;
  void EXTENT(RECT* out) override;
  void SETPREVEXTENT(int16_t x, int16_t y, uint16_t w, uint16_t h) override;
  void GETPREVEXTENT(RECT* out) override;
  HRESULT PAINT(HDC dc) override;
  void ERASE(HDC dc) override;

  // The internal steps.
  HRESULT DRAGTRIM(ICANVAS* picture, int16_t* x, int16_t* y, uint16_t* w, uint16_t* h, int16_t* ox, int16_t* oy,
                   uint8_t value, tagDRAGALPHAUSE mode);
  HRESULT DRAGOUTLINE(ICANVAS* source, int16_t x, int16_t y, uint16_t w, uint16_t h, ICANVAS* target);
  HRESULT DRAGMATTEALPHA(ICANVAS* target, int16_t tx, int16_t ty, uint16_t w, uint16_t h, ICANVAS* a, int16_t ax,
                         int16_t ay, ICANVAS* m, int16_t mx, int16_t my);
  HRESULT DRAGCOMPOSITE(ICANVAS* target, int16_t tx, int16_t ty, uint16_t w, uint16_t h, ICANVAS* b, int16_t bx,
                        int16_t by, ICANVAS* f, int16_t fx, int16_t fy, ICANVAS* matte, int16_t mx, int16_t my,
                        bool invert);
  HRESULT DRAGXOR(ICANVAS* target, int16_t tx, int16_t ty, uint16_t w, uint16_t h, ICANVAS* b, int16_t bx,
                  int16_t by, ICANVAS* k, int16_t kx, int16_t ky);
  void DRAGFOCUSRECT(HDC dc);

  // It may be larger than the part composed last: the valid pixels start at (0, 0) and have the
  // size of extent.
  ICANVAS* render = nullptr;
  RECT extent{};
  // The background position at which pixel (0, 0) of the painted image would lie. PAINT subtracts
  // it from extent to find the source pixel.
  int16_t imageX = 0, imageY = 0;  // the image offset
  ICANVAS* foreground = nullptr;
  int16_t foreX = 0, foreY = 0;
  uint16_t foreWidth = 0, foreHeight = 0;
  IFRAMEVIEWPAINT* painter = nullptr;
  ICANVAS* background = nullptr;
  ICANVAS* overlay = nullptr;
  ICANVAS* mask = nullptr;
  // Holds the mask's alpha combined with the overlay's, for the part being rendered.
  ICANVAS* work1 = nullptr;
  // Holds the outline of a mask dragged without a picture.
  ICANVAS* work2 = nullptr;
  int16_t maskX = 0, maskY = 0;  // the mask's offset from the foreground
  // The area painted last, in background coordinates; empty when nothing has to be restored.
  RECT previous{};
  // 1 makes PAINT take the foreground itself, 0 the render picture.
  int16_t plainPaint = 1;
  // 1 while a focus rectangle is on the screen. It tells ERASE to draw the rectangle again instead
  // of repainting the background.
  int16_t focus = 0;

 private:
  void PaintFrom(HDC dc, ICANVAS* picture, const RECT& r, int16_t sx, int16_t sy) {
    painter->PAINTREGION(dc, picture, r.left, r.top, uint16_t(r.right - r.left), uint16_t(r.bottom - r.top), sx, sy);
  }
  RECT Mapped(const RECT& r) {
    // The two corners are mapped separately, so a scale in the painter's mapping changes the size
    // as well as the position.
    POINT a{r.left, r.top}, b{r.right, r.bottom}, ma{}, mb{};
    painter->MAPPOINT(&ma, a);
    painter->MAPPOINT(&mb, b);
    return RECT{ma.x, ma.y, mb.x, mb.y};
  }
};

HRESULT DRAGPICTURE::LOOKUP(REFIID id, void** out) {
  if (std::memcmp(&id, &IID_IDRAGPICTURE, sizeof(GUID)) == 0) {
    *out = static_cast<IDRAGPICTURE*>(this);
  } else if (std::memcmp(&id, &IID_IDRAGRENDER, sizeof(GUID)) == 0) {
    *out = static_cast<IDRAGRENDER*>(this);
  } else {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  AAGGREGATE::ADDREF();
  return S_OK;
}

// ---- work pictures ----

HRESULT DRAGPICTURE::ALLOCATE(uint16_t w, uint16_t h, int16_t flag) {
  // Width in the high half, height in the low: 16 x 8 gives 0x00100008.
  uint32_t size = (uint32_t(w) << 16) | h;
  if (!work1) {
    HRESULT result = MAKEPICTURE(CLSID_ALPHA8MODEL, size, &work1);
    if (FAILED(result)) {
      // MAKEPICTURE can fail and still hand out a picture without pixels, so the slot has to be
      // dropped here too.
      Drop(work1);
      return result;
    }
  } else if (!work1->ALLOCATESIZE(w, h)) {
    Drop(work1);
    return E_OUTOFMEMORY;
  }
  if (work2) {
    // Without the flag the second picture gives up its pixels but stays as an object, ready for a
    // later outline.
    if (!flag) {
      work2->FREE();
      return S_OK;
    }
    if (!work2->ALLOCATESIZE(w, h)) {
      Drop(work2);
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }
  // Made even when no outline is wanted, because ALLOCATEMORE skips the allocation only if both
  // pictures exist.
  HRESULT result = MAKEPICTURE(CLSID_ALPHA8MODEL, 0, &work2);
  if (FAILED(result)) {
    Drop(work2);
    return result;
  }
  if (flag && !work2->ALLOCATESIZE(w, h)) return E_OUTOFMEMORY;
  return S_OK;
}

HRESULT DRAGPICTURE::ALLOCATEMORE(uint16_t w, uint16_t h, int16_t flag) {
  // An outline needs the second work picture at the size as well, not only the first.
  bool large = work1 && work2 && work1->WIDTH() >= w && work1->HEIGHT() >= h &&
               (!flag || (work2->WIDTH() >= w && work2->HEIGHT() >= h));
  // Both dimensions must fit. Pictures of 64 x 64 serve a request for 40 x 64, but one for 80 x 10
  // reallocates them at exactly 80 x 10.
  return large ? S_OK : ALLOCATE(w, h, flag);
}

// Leaves the object usable, since the slots become null and can be filled again. The extents and
// flags keep their values.
void DRAGPICTURE::FREE() {
  Drop(render);
  Drop(foreground);
  Drop(background);
  Drop(overlay);
  Drop(mask);
  Drop(work1);
  Drop(work2);
  Drop(painter);
}

// ---- the internal steps ----

HRESULT DRAGPICTURE::DRAGTRIM(ICANVAS* picture, int16_t* x, int16_t* y, uint16_t* w, uint16_t* h, int16_t* ox,
                              int16_t* oy, uint8_t value, tagDRAGALPHAUSE mode) {
  // w and h are passed for both rectangles, so the two origins keep describing areas of one size.
  // An empty result answers S_FALSE, which FAILED does not catch, so callers continue with a size
  // of 0.
  if (!picture->CLIPRECT(x, y, w, h, ox, oy, w, h) || *w == 0 || *h == 0) {
    *w = *h = 0;
    return S_FALSE;
  }
  if (mode != DRAGALPHA_TRIM || !picture->HASALPHA()) return S_OK;
  HOLDER<IPICBUF> buffer;
  HRESULT result = picture->MAKEPICBUF(CLSID_ALPHA8MODEL, 1, buffer.OUT());
  if (FAILED(result)) return result;
  canvas::SCRATCH run;
  uint8_t* pixels = run.Grow(*w, 1);
  if (!pixels) return E_OUTOFMEMORY;
  // Leading and trailing counts of value pixels in row r; false when the row cannot be read.
  uint16_t lead = 0, trail = 0;
  auto scan = [&](int32_t r) {
    if (!buffer->COPYPIXELS(pixels, *x, int16_t(r), *w)) return false;
    lead = 0;
    while (lead < *w && pixels[lead] == value) ++lead;
    // The bound keeps lead plus trail within the width, so taking both margins off cannot wrap the
    // 16-bit width.
    trail = 0;
    while (trail < *w - lead && pixels[*w - 1 - trail] == value) ++trail;
    return true;
  };
  // 32-bit rows, because y + h - 1 can exceed what 16 bits hold.
  int32_t top = *y, bottom = int32_t(*y) + *h - 1;
  for (; top <= bottom; ++top) {
    if (!scan(top)) return E_OUTOFMEMORY;
    if (lead < *w) break;
  }
  // No row holds a pixel other than value, so nothing of the rectangle is left.
  if (top > bottom) {
    *w = *h = 0;
    return S_FALSE;
  }
  // The top row's margins are saved here because the scans from the bottom overwrite lead and
  // trail.
  uint16_t left = lead, right = trail;
  for (; bottom > top; --bottom) {
    if (!scan(bottom)) return E_OUTOFMEMORY;
    if (lead < *w) break;
  }
  // Each margin is the smallest found so far. With a width of 10, a top row of margins 3 and 4 and
  // a bottom row of 5 and 1 give 3 and 1; a middle row of 0 and 6 then gives 0 and 1, leaving a
  // width of 9.
  left = std::min(left, lead), right = std::min(right, trail);
  // The rows between narrow the margins until both are 0: stopping at the first 0 would cut off
  // pixels a later row has in the other margin.
  for (int32_t r = top + 1; r < bottom && (left > 0 || right > 0); ++r) {
    if (!scan(r)) return E_OUTOFMEMORY;
    left = std::min(left, lead), right = std::min(right, trail);
  }
  *x = int16_t(*x + left);
  *ox = int16_t(*ox + left);
  *w = uint16_t(*w - left - right);
  *oy = int16_t(*oy + (top - *y));
  *y = int16_t(top);
  *h = uint16_t(bottom - top + 1);
  // Both origins moved by the same amounts and still name the same pixel. oy had to move before y,
  // since its shift is top minus the old y: with y 20 and top 23 both grow by 3.
  return S_OK;
}

HRESULT DRAGPICTURE::DRAGOUTLINE(ICANVAS* source, int16_t x, int16_t y, uint16_t w, uint16_t h, ICANVAS* target) {
  if (w == 0 || h == 0) return S_OK;
  QVF* alpha = nullptr;
  HRESULT result = canvas::RectPipe(source, x, y, w, h, 1, &alpha);
  if (FAILED(result)) return result;
  auto* edge = new EDGEFILTER();
  if (!edge) {
    delete alpha;
    return E_OUTOFMEMORY;
  }
  result = edge->INITIALIZE(alpha);
  if (FAILED(result)) {
    delete edge;  // with the pipe it has taken
    return result;
  }
  // The outline is stored from (0, 0) whatever x and y were, so readers must subtract the origin
  // it was drawn for. PASTE destroys the filter, also when it fails.
  return target->PASTE(edge, 0, 0, 1);
}

HRESULT DRAGPICTURE::DRAGMATTEALPHA(ICANVAS* target, int16_t tx, int16_t ty, uint16_t w, uint16_t h, ICANVAS* a,
                                    int16_t ax, int16_t ay, ICANVAS* m, int16_t mx, int16_t my) {
  if (w == 0 || h == 0) return S_OK;
  QVF* alpha = nullptr;
  HRESULT result = canvas::RectPipe(a, ax, ay, w, h, 1, &alpha);
  if (FAILED(result)) return result;
  QVF* matte = nullptr;
  result = canvas::RectPipe(m, mx, my, w, h, 1, &matte);
  if (FAILED(result)) {
    delete alpha;
    return result;
  }
  // Unlike EDGEFILTER, this filter does not own the pipes when INITIALIZE fails, hence the three
  // deletes below.
  auto* filter = new ALPHAMATTEFILTER();
  result = filter ? filter->INITIALIZE(alpha, matte) : E_OUTOFMEMORY;
  if (FAILED(result)) {
    delete filter;  // the pipes are still ours
    delete alpha;
    delete matte;
    return result;
  }
  return target->PASTE(filter, tx, ty, 1);
}

HRESULT DRAGPICTURE::DRAGCOMPOSITE(ICANVAS* target, int16_t tx, int16_t ty, uint16_t w, uint16_t h, ICANVAS* b,
                                   int16_t bx, int16_t by, ICANVAS* f, int16_t fx, int16_t fy, ICANVAS* matte,
                                   int16_t mx, int16_t my, bool invert) {
  if (w == 0 || h == 0) return S_OK;
  QVF* front = nullptr;
  HRESULT result = canvas::RectPipe(f, fx, fy, w, h, 0, &front);
  if (FAILED(result)) return result;
  QVF* back = nullptr;
  result = canvas::RectPipe(b, bx, by, w, h, 0, &back);
  if (FAILED(result)) {
    delete front;
    return result;
  }
  QVF* mattePipe = nullptr;
  if (matte) {
    result = canvas::RectPipe(matte, mx, my, w, h, 1, &mattePipe);
    if (FAILED(result)) {
      delete front;
      delete back;
      return result;
    }
    if (invert) {
      // On success the inverter stands in for the pipe it wraps, and deleting it covers both. On
      // failure the matte pipe is still ours.
      QVF* inverted = NEWQVFBITWISE(mattePipe, nullptr, 3);
      if (!inverted) {
        delete front;
        delete back;
        delete mattePipe;
        return E_OUTOFMEMORY;
      }
      mattePipe = inverted;
    }
  }
  // RENDER passes no matte only for a foreground with alpha that has neither mask nor overlay; an
  // opaque one has been sent to plain painting before.
  QVF* composite = NEWQVFALPHACOMPOSITE(mattePipe ? 5 : 0, front, back, mattePipe);
  if (!composite) {
    delete front;
    delete back;
    delete mattePipe;
    return E_OUTOFMEMORY;
  }
  return target->PASTE(composite, tx, ty, 0);
}

HRESULT DRAGPICTURE::DRAGXOR(ICANVAS* target, int16_t tx, int16_t ty, uint16_t w, uint16_t h, ICANVAS* b, int16_t bx,
                             int16_t by, ICANVAS* k, int16_t kx, int16_t ky) {
  if (w == 0 || h == 0) return S_OK;
  QVF* back = nullptr;
  HRESULT result = canvas::RectPipe(b, bx, by, w, h, 0, &back);
  if (FAILED(result)) return result;
  QVF* outline = nullptr;
  result = canvas::RectPipe(k, kx, ky, w, h, 1, &outline);
  if (FAILED(result)) {
    delete back;
    return result;
  }
  XORFILTER* filter = nullptr;
  // The filter must match the background's layout: fewer than three bands take the one-band
  // version, all others the three-band one.
  if (qv::PixTypInfo(back->PIXTYP()).bands < 3)
    filter = new XORU8_1FILTER();
  else
    filter = new XORU8_3FILTER();
  result = filter ? filter->INITIALIZE(back, outline) : E_OUTOFMEMORY;
  if (FAILED(result)) {
    delete filter;
    delete back;
    delete outline;
    return result;
  }
  return target->PASTE(filter, tx, ty, 0);
}

void DRAGPICTURE::DRAGFOCUSRECT(HDC dc) {
  if (!painter) return;
  RECT mapped = Mapped(extent);
  // DrawFocusRect inverts pixels, so a second call with the same rectangle removes it. That is why
  // the extent is remembered as previous and focus is set.
  DrawFocusRect(dc, &mapped);
  focus = 1;
  previous = extent;
}

// ---- what is dragged, and over what ----

HRESULT DRAGPICTURE::CHANGEFOREGROUND(ICANVAS* picture, int16_t x, int16_t y, uint16_t w, uint16_t h,
                                      tagDRAGALPHAUSE alphaUse, ICANVAS* newMask, int16_t mx, int16_t my) {
  // The held pictures and the rectangle change only at the end, so a failure on the way keeps the
  // previous drag. The work pictures may already have been resized by then.
  if (picture || newMask) {
    if (picture) {
      int16_t sx = 0, sy = 0;
      HRESULT result = DRAGTRIM(picture, &x, &y, &w, &h, &sx, &sy, 0, alphaUse);
      if (FAILED(result)) return result;
    }
    if (newMask) {
      // The mask is trimmed in its own coordinates while x and y move along. With x 10 and mx 4
      // the mask starts at column 6; if its first 3 columns are 0, the mask column becomes 9 and x
      // becomes 13.
      auto mx0 = int16_t(x - mx), my0 = int16_t(y - my);
      HRESULT result = DRAGTRIM(newMask, &mx0, &my0, &w, &h, &x, &y, 0, alphaUse);
      if (FAILED(result)) return result;
    }
    if (w != 0 && h != 0) {
      // Four-column steps, so rows start on a multiple of 4; the widened part may pass the
      // picture's edges, where the pipes read zeros.
      int32_t widened = ((int32_t(x) & 3) + int32_t(w) + 3) & ~3;
      // For x 13 and w 10 the sum 1 + 10 + 3 rounds down to 12, and x becomes 12: columns 12 to 23
      // cover 13 to 22. 0xFFFC is the largest multiple of 4 that fits in 16 bits.
      w = uint16_t(std::min<int32_t>(widened, 0xFFFC));
      x = int16_t(x & ~3);
      // A mask without alpha has done its work by clipping the rectangle; as a matte it would add
      // nothing to a picture that has its own alpha.
      if (picture && newMask && !newMask->HASALPHA() && picture->HASALPHA()) newMask = nullptr;
    }
    HRESULT result = ALLOCATEMORE(w, h, int16_t(newMask && !picture ? 1 : 0));
    if (FAILED(result)) return result;
    // With an alpha overlay RENDER rebuilds the outline for each visible part, so none is drawn
    // here. CHANGEBACKGROUND draws it when such an overlay goes away.
    if (newMask && !picture && (!overlay || !overlay->HASALPHA())) {
      // The outline starts where RENDER and CHANGEBACKGROUND read it: at the widened origin.
      result = DRAGOUTLINE(newMask, int16_t(x - mx), int16_t(y - my), w, h, work2);
      if (FAILED(result)) return result;
    }
  }
  Replace(foreground, picture);
  Replace(mask, newMask);
  maskX = mx;
  maskY = my;
  foreX = x;
  foreY = y;
  foreWidth = w;
  foreHeight = h;
  return S_OK;
}

HRESULT DRAGPICTURE::CHANGEBACKGROUND(IFRAMEVIEWPAINT* newPainter, ICANVAS* newBackground, ICANVAS* newOverlay) {
  // Tests the overlay still held, so this must come before the Replace calls. Failing here also
  // leaves the painter, background and overlay as they were.
  if (!foreground && mask && work2 && overlay && overlay->HASALPHA() && (!newOverlay || !newOverlay->HASALPHA())) {
    HRESULT result = DRAGOUTLINE(mask, int16_t(foreX - maskX), int16_t(foreY - maskY), foreWidth, foreHeight, work2);
    if (FAILED(result)) return result;
  }
  Replace(painter, newPainter);
  Replace(background, newBackground);
  Replace(overlay, newOverlay);
  return S_OK;
}

// ---- moves ----

HRESULT DRAGPICTURE::RENDER(int16_t x16, int16_t y16, uint16_t w, uint16_t h, int16_t vx16, int16_t vy16, int16_t ox,
                            int16_t oy) {
  // 1. The part asked for, within the dragged rectangle.
  int32_t x = x16, y = y16, vx = vx16, vy = vy16, cw = w, ch = h;
  // Cutting the front moves the view position by the same amount. For a dragged rectangle of
  // columns 12 to 23, x 8, size 10 and view 100 become x 12, size 6 and view 104. The 32-bit
  // values keep the sums from wrapping.
  auto clip = [](int32_t& p, int32_t& size, int32_t& view, int32_t first, int32_t extent) {
    if (p < first) {
      int32_t d = first - p;
      view += d;
      size = std::max<int32_t>(size - d, 0);
      p = first;
    }
    if (p >= first + extent)
      size = 0;
    else
      size = std::min(size, first + extent - p);
  };
  clip(x, cw, vx, foreX, foreWidth);
  clip(y, ch, vy, foreY, foreHeight);
  // The extent's corners are 16-bit: what would lie past 32767 is not shown.
  auto fit = [](int32_t& view, int32_t& size) {
    if (view > 0x7FFF) view = 0x7FFF;
    // A view position of 32760 and a size of 20 leave 7, so the right edge is exactly 32767.
    size = std::min(size, 0x7FFF - view);
  };
  fit(vx, cw);
  fit(vy, ch);
  auto rx = int16_t(x), ry = int16_t(y), rvx = int16_t(vx), rvy = int16_t(vy);
  auto rw = uint16_t(cw), rh = uint16_t(ch);

  // 2. The render picture, in the background's model, at least the dragged size.
  if (background) {
    // Sized for the whole dragged rectangle rather than the visible part, so moves over one
    // background can reuse it.
    if (!render || !IsEqualGUID(render->COLORMODEL()->MODELID(), background->COLORMODEL()->MODELID())) {
      Drop(render);
      HRESULT result = MAKEPICTURE(background->COLORMODEL()->MODELID(), (uint32_t(foreWidth) << 16) | foreHeight, &render);
      if (FAILED(result)) {
        Drop(render);
        return result;
      }
    } else if (render->WIDTH() < foreWidth || render->HEIGHT() < foreHeight) {
      if (!render->ALLOCATESIZE(foreWidth, foreHeight)) {
        // With render null PAINT falls back to the foreground, whatever plainPaint still says from
        // the last move.
        Drop(render);
        return E_OUTOFMEMORY;
      }
    }
  }

  // 3. Whether there is anything to compose.
  plainPaint = 1;
  if ((foreground || mask) && rw && rh && background &&
      background->CLIPRECT(&rvx, &rvy, &rw, &rh, &rx, &ry, &rw, &rh) && rw && rh && render && work1)
    plainPaint = 0;

  // 4. Where it goes.
  imageX = int16_t(rvx - rx);
  imageY = int16_t(rvy - ry);
  extent = RECT{rvx, rvy, int16_t(rvx + rw), int16_t(rvy + rh)};

  // 5. An opaque foreground with nothing to hide it is painted as it is.
  if (plainPaint) return S_OK;
  // foreground cannot be null once mask is: step 3 clears plainPaint only when one of them exists.
  if (!mask && !foreground->HASALPHA() && !(overlay && overlay->HASALPHA())) {
    plainPaint = 1;
    return S_OK;
  }
  plainPaint = 1;  // until the composition succeeds

  // 6. The matte.
  ICANVAS* matte = nullptr;
  int16_t matteX = 0, matteY = 0;
  bool invert = false;
  bool outlineAtOrigin = false;
  HRESULT result;
  if (overlay) {
    // From here to the subtraction below, rvx and rvy are overlay coordinates.
    rvx = int16_t(rvx + ox);
    rvy = int16_t(rvy + oy);
    // Trimming by 255 cuts margins where the overlay hides everything, and rx and ry follow. If it
    // hides the whole part the size becomes 0, the steps below do nothing, and the empty extent
    // makes PAINT restore the entire previous area.
    result = DRAGTRIM(overlay, &rvx, &rvy, &rw, &rh, &rx, &ry, 255, DRAGALPHA_TRIM);
    if (FAILED(result)) return result;
    if (mask) {
      result = DRAGMATTEALPHA(work1, 0, 0, rw, rh, mask, int16_t(rx - maskX), int16_t(ry - maskY), overlay, rvx, rvy);
      if (FAILED(result)) return result;
      // The outline is then rebuilt from the first work picture, whose origin is this part's.
      if (!foreground) outlineAtOrigin = true;
      matte = work1;
    } else {
      // The overlay's alpha says where the dragged thing is hidden, the reverse of a matte, so it
      // is inverted: 255 becomes 0 and keeps the background.
      matte = overlay, matteX = rvx, matteY = rvy, invert = true;
    }
    // Back to background coordinates, with the trimming kept. With ox 5, 100 became 105, a trim of
    // 3 made it 108, and it ends as 103.
    rvx = int16_t(rvx - ox);
    rvy = int16_t(rvy - oy);
  } else if (mask) {
    matte = mask, matteX = int16_t(rx - maskX), matteY = int16_t(ry - maskY);
  }

  if (foreground || !mask) {
    // 7. The foreground in the matte over the background.
    result = DRAGCOMPOSITE(render, 0, 0, rw, rh, background, rvx, rvy, foreground, rx, ry, matte, matteX, matteY,
                           invert);
  } else {
    // 8. A mask alone: the background inverted along the outline.
    if (overlay) {
      result = DRAGOUTLINE(work1, 0, 0, rw, rh, work2);
      if (FAILED(result)) return result;
    }
    // The stored outline begins at the dragged rectangle's origin: with foreX 12 and rx 18 reading
    // starts at column 6. One rebuilt above begins at this part and needs no offset.
    int16_t kx = outlineAtOrigin ? 0 : int16_t(rx - foreX), ky = outlineAtOrigin ? 0 : int16_t(ry - foreY);
    result = DRAGXOR(render, 0, 0, rw, rh, background, rvx, rvy, work2, kx, ky);
  }
  // 9.
  if (FAILED(result)) return result;
  // The composed picture starts at the extent's corner, so PAINT reads it from (0, 0). Until here
  // the offset was that of the plain foreground, which is what a failed composition falls back to.
  imageX = rvx;
  imageY = rvy;
  extent = RECT{rvx, rvy, int16_t(rvx + rw), int16_t(rvy + rh)};
  plainPaint = 0;
  return S_OK;
}

void DRAGPICTURE::EXTENT(RECT* out) {
  if (out) *out = extent;
}

void DRAGPICTURE::SETPREVEXTENT(int16_t x, int16_t y, uint16_t w, uint16_t h) {
  previous = RECT{x, y, int16_t(x + w), int16_t(y + h)};
}

void DRAGPICTURE::GETPREVEXTENT(RECT* out) {
  if (out) *out = previous;
}

HRESULT DRAGPICTURE::PAINT(HDC dc) {
  if (!painter) return S_OK;
  ICANVAS* image = plainPaint || !render ? foreground : render;
  if (!image || !background) {
    // The old painting has to go first, because DRAGFOCUSRECT overwrites previous. A mask alone
    // that could not be composed also ends here, having no image.
    ERASE(dc);
    DRAGFOCUSRECT(dc);
    return S_OK;
  }
  // The inverted lines must be removed before the pixels under them change. ERASE also empties
  // previous, so no bands are restored below.
  if (focus == 1) {
    ERASE(dc);
    focus = 0;
  }
  // The uncovered bands of the previous position, from the background.
  if (!EmptyRect(previous)) {
    const RECT& p = previous;
    RECT i{std::max(p.left, extent.left), std::max(p.top, extent.top), std::min(p.right, extent.right),
           std::min(p.bottom, extent.bottom)};
    // Source and destination are the same point, since both are in background coordinates.
    auto restore = [&](RECT r) {
      if (!EmptyRect(r)) PaintFrom(dc, background, r, r.left, r.top);
    };
    if (EmptyRect(extent) || EmptyRect(i)) {
      restore(p);
    } else {
      // Top, left, right and bottom bands around the overlap i. Moving from (0, 0)-(10, 10) to (3,
      // 2)-(13, 12) restores (0, 0)-(10, 2) and (0, 2)-(3, 10); the other two are empty. The
      // overlap is left to the new image, so the background does not flash through.
      restore(RECT{p.left, p.top, p.right, i.top});
      restore(RECT{p.left, i.top, i.left, i.bottom});
      restore(RECT{i.right, i.top, p.right, i.bottom});
      restore(RECT{p.left, i.bottom, p.right, p.bottom});
    }
  }
  PaintFrom(dc, image, extent, int16_t(extent.left - imageX), int16_t(extent.top - imageY));
  SETPREVEXTENT(extent.left, extent.top, uint16_t(extent.right - extent.left), uint16_t(extent.bottom - extent.top));
  return S_OK;
}

void DRAGPICTURE::ERASE(HDC dc) {
  if (!painter) return;
  RECT r = previous;
  // Cleared at once, so a second ERASE finds nothing to restore.
  previous = RECT{};
  if (focus == 0) {
    if (background && !EmptyRect(r)) {
      int16_t x = r.left, y = r.top, ox = r.left, oy = r.top;
      auto w = uint16_t(r.right - r.left), h = uint16_t(r.bottom - r.top);
      // Clipped because SETPREVEXTENT accepts any rectangle, also one that reaches past the
      // background.
      if (background->CLIPRECT(&x, &y, &w, &h, &ox, &oy, &w, &h) && w && h)
        painter->PAINTREGION(dc, background, x, y, w, h, x, y);
    }
  } else if (focus == 1) {
    // This removes the rectangle only if MAPPOINT still answers as it did when the rectangle was
    // drawn.
    RECT mapped = Mapped(r);
    DrawFocusRect(dc, &mapped);
  }
  focus = 0;
}

HRESULT MAKEDRAGPICTURE(IUnknown* outer, IUnknown** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  auto* drag = new DRAGPICTURE(outer);
  if (!drag) return E_OUTOFMEMORY;
  // This is the caller's reference, taken on the inner unknown that an aggregating outer object
  // must hold.
  drag->inner.ADDREF();
  *out = drag->INNER();
  return S_OK;
}
