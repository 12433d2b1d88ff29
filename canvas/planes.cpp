// The DIB-row pictures: RGB24PICTURE (24-bit rows), MONO8PICTURE (8-bit rows, one picture for
// grey and for alpha) and RGBPLUSAPICTURE (a 24-bit colour plane with an 8-bit alpha plane), and
// the three buffers on the planes of an RGBPLUSAPICTURE.
#include <cstring>
#include <initializer_list>

#include "canvasimpl.h"

namespace {
bool IsOneOf(const GUID& id, std::initializer_list<const GUID*> ids) {
  for (const GUID* candidate : ids)
    if (IsEqualGUID(id, *candidate)) return true;
  return false;
}
}  // namespace

// ---- RGB24PICTURE ----

HRESULT RGB24PICTURE::TRANSFER(ICANVAS* source) {
  if (!source) return E_POINTER;
  // The colour plane of an RGBPLUSAPICTURE has the same 24-bit rows, so its block moves over
  // unchanged although the model ids may differ. The alpha plane stays with the source.
  if (auto* plus = dynamic_cast<RGBPLUSAPICTURE*>(canvas::OwnPicture(source))) {
    TakeBlock(*plus);
    return S_OK;
  }
  return GENERICPICTURE::TRANSFER(source);
}

// ---- MONO8PICTURE ----

HRESULT MONO8PICTURE::MAKEPICBUF(const GUID& id, int16_t translate, IPICBUF** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // Other models take the generic route, where MAKEANYPICBUF is asked for a conversion.
  if (!IsOneOf(id, {&CLSID_MONO8MODEL, &CLSID_ALPHA8MODEL, &CLSID_MONO8DIBMODEL, &CLSID_ALPHA8DIBMODEL}))
    return GENERICPICTURE::MAKEPICBUF(id, translate, out);
  // All four are one byte a pixel: the bytes themselves, in the model asked for.
  auto* direct = new PICBUFDIRECT(id, this, 1);
  if (!direct) return E_OUTOFMEMORY;
  direct->ADDREF();
  *out = direct;
  return S_OK;
}

HRESULT MONO8PICTURE::TRANSFER(ICANVAS* source) {
  if (!source) return E_POINTER;
  APICTURE* own = canvas::OwnPicture(source);
  // This test must come before the cast to GENERICPICTURE, which would succeed for an
  // RGBPLUSAPICTURE too and reach its colour block. Just the alpha plane is taken; the source
  // keeps its colours.
  if (auto* plus = dynamic_cast<RGBPLUSAPICTURE*>(own)) {
    TakeBlock(plus->alpha);
    return S_OK;
  }
  auto* other = dynamic_cast<GENERICPICTURE*>(own);
  const GUID& id = source->COLORMODEL()->MODELID();
  // The two models accepted here hold one byte a pixel, so the block fits this picture without
  // conversion.
  if (!other || !IsOneOf(id, {&CLSID_MONO8DIBMODEL, &CLSID_ALPHA8DIBMODEL})) return E_NOTIMPL;
  TakeBlock(*other);
  return S_OK;
}

HRESULT MONO8PICTURE::RECTTODIB(int16_t x, int16_t y, uint16_t w, uint16_t h, BITMAPINFO** info, BYTE** bits) {
  return RectToDib(x, y, w, h, info, bits, 8, CLSID_MONO8DIBMODEL, 0);
}

HRESULT MONO8PICTURE::RECTFROMDIB(int16_t x, int16_t y, uint16_t w, uint16_t h, const BITMAPINFO* info,
                                  const BYTE* bits, int16_t dx, int16_t dy) {
  // An 8-bit DIB whose table is the grey ramp gives its indices unchanged.
  return RectFromDib(x, y, w, h, info, bits, dx, dy, true);
}

// ---- RGBPLUSAPICTURE ----

RGBPLUSAPICTURE::RGBPLUSAPICTURE(ICOLORMODEL* colourModel, ICOLORMODEL* alphaModel, IUnknown* outer,
                                 RELEASECALLBACK callback)
    : RGB24PICTURE(colourModel, outer, callback), alpha(alphaModel, static_cast<ICANVAS*>(this), nullptr) {
  // The base set this from the colour model. The block of this class holds just B, G and R,
  // because the alpha byte of each pixel lies in the other plane.
  bytesPerPixel = 3;
}

RGBPLUSAPICTURE::~RGBPLUSAPICTURE() = default;

BOOL RGBPLUSAPICTURE::ALLOCATE() { return ALLOCATESIZE(width, height); }

// Allocates both planes or leaves neither with a block. The strides differ: for w = 5 a colour row
// takes 24 bytes and an 8-bit alpha row takes 8, so an offset in one plane is no use in the other.
BOOL RGBPLUSAPICTURE::ALLOCATESIZE(uint16_t w, uint16_t h) {
  // AllocateBlock frees the colour block alone, so the alpha plane allocated just before it
  // survives. The literal 24 leaves out the alpha bits that the model may count.
  if (!alpha.ALLOCATESIZE(w, h) || !AllocateBlock(w, h, 24)) {
    FREE();
    width = height = 0;
    stride = 0;
    return FALSE;
  }
  return TRUE;
}

void RGBPLUSAPICTURE::FREE() {
  GENERICPICTURE::FREE();
  alpha.FREE();
}

// Takes what the source can offer: both planes from another RGBPLUSAPICTURE, the colours from a
// 24-bit DIB picture, or the alpha plane from whatever the plane's own TRANSFER accepts. In the
// last two cases the plane not named is left as it was.
HRESULT RGBPLUSAPICTURE::TRANSFER(ICANVAS* source) {
  if (!source) return E_POINTER;
  APICTURE* own = canvas::OwnPicture(source);
  if (auto* plus = dynamic_cast<RGBPLUSAPICTURE*>(own)) {
    if (plus == this) return S_OK;
    TakeBlock(*plus);
    alpha.TakeBlock(plus->alpha);
    return S_OK;
  }
  auto* other = dynamic_cast<GENERICPICTURE*>(own);
  if (other && IsEqualGUID(source->COLORMODEL()->MODELID(), CLSID_RGBDIBMODEL)) {
    TakeBlock(*other);
    return S_OK;
  }
  return alpha.TRANSFER(source);
}

// The flags of the wanted model, not its id, choose the plane buffer: alpha and image together
// need both planes, alpha alone the alpha plane, anything else the colour plane. MAKEANYPICBUF
// then bridges from that buffer's model to the wanted one.
HRESULT RGBPLUSAPICTURE::MAKEPICBUF(const GUID& id, int16_t translate, IPICBUF** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  HOLDER<ICOLORMODEL> wanted;
  HRESULT result = FINDCOLORMODEL(id, wanted.OUT());
  if (FAILED(result)) return result;
  bool hasAlpha = wanted->HASALPHA(), hasImage = wanted->HASIMAGE();
  APICBUF* plane;
  const GUID* planeModel;
  if (hasAlpha && hasImage) {
    // Without translation nothing but the picture's own model can be given for a combined request.
    if (!translate && !IsEqualGUID(id, CLSID_RGBPLUSAMODEL)) return E_NOTIMPL;
    // R, G, B, A bytes: in RGBAPACKEDMODEL unless the picture's own model was asked for.
    plane = new RGBPLUSAPICBUF(this, IsEqualGUID(id, CLSID_RGBPLUSAMODEL) ? CLSID_RGBPLUSAMODEL : CLSID_RGBAPACKEDMODEL);
    planeModel = &CLSID_RGBAPACKEDMODEL;
    // The picture's own model needs no bridge, so the buffer goes straight to the caller with the
    // one reference taken here.
    if (plane && IsEqualGUID(id, CLSID_RGBPLUSAMODEL)) {
      plane->ADDREF();
      *out = plane;
      return S_OK;
    }
  } else if (hasAlpha) {
    plane = new RGBPLUSAALPHABUF(this);
    planeModel = &CLSID_ALPHA8DIBMODEL;
  } else {
    // Writing through this buffer also sets the alpha of the written pixels to 255, so colours put
    // into the picture do not stay transparent.
    plane = new RGBPLUSARGBBUF(this);
    planeModel = &CLSID_RGBDIBMODEL;
  }
  if (!plane) return E_OUTOFMEMORY;
  plane->ADDREF();
  HOLDER<IPICBUF> held(plane);
  return canvas::MAKEANYPICBUF(plane, *planeModel, id, translate, out);
}

// A source without alpha replaces the colours and makes the rectangle opaque, a source with both
// replaces both, and a source of alpha alone leaves the colours untouched.
HRESULT RGBPLUSAPICTURE::COPYRECT(int16_t x, int16_t y, uint16_t w, uint16_t h, ICANVAS* source, int16_t sx,
                                  int16_t sy) {
  if (!source) return E_POINTER;
  bool sourceAlpha = source->HASALPHA(), sourceImage = source->HASIMAGE();
  if (!sourceAlpha) {
    RGBPLUSARGBBUF colour(this);
    colour.ADDREF();  // the stack buffer is never released to zero
    return colour.COPYRECT(x, y, w, h, source, sx, sy);
  }
  if (sourceImage) {
    // A plain buffer is used here rather than RGBPLUSARGBBUF, because the alpha plane gets the
    // source's own values next and filling it with 255 first would be wasted work.
    PICBUFDIRECT colour(CLSID_RGBDIBMODEL, this, 3);
    colour.ADDREF();
    HRESULT result = colour.COPYRECT(x, y, w, h, source, sx, sy);
    if (FAILED(result)) return result;
  }
  return alpha.COPYRECT(x, y, w, h, source, sx, sy);
}

// ---- RGBPLUSAPICBUF: R, G, B, A pixels over the two planes ----

RGBPLUSAPICBUF::RGBPLUSAPICBUF(RGBPLUSAPICTURE* picture, const GUID& model)
    : APICBUF(model),
      whole(picture),
      colour(CLSID_RGBDIBMODEL, picture, 3),
      alphaPlane(CLSID_ALPHA8DIBMODEL, &picture->alpha, 1),
      bytesPerPixel(4),
      pendingColour(nullptr),
      pendingAlpha(nullptr),
      pendingCount(0) {
  // The two buffers are members, not heap objects. The extra reference keeps their count above
  // zero, so a balanced ADDREF and RELEASE elsewhere cannot make them delete themselves.
  colour.ADDREF();
  alphaPlane.ADDREF();
}

RGBPLUSAPICBUF::~RGBPLUSAPICBUF() = default;

ICANVAS* RGBPLUSAPICBUF::PICTURE() { return whole; }
BOOL RGBPLUSAPICBUF::ISDIRECT() { return FALSE; }
// Direct access can be switched off but not on: the four bytes of a pixel lie in two planes, so no
// run of them can be addressed in the picture.
BOOL RGBPLUSAPICBUF::SETDIRECT(int16_t flag) { return flag == 0; }

// Merges the planes: colour bytes 10, 20, 30 with alpha 128 come out as 30, 20, 10, 128. The
// result points just past the last pixel written, so calls can be chained.
void* RGBPLUSAPICBUF::COPYPIXELS(void* destination, int16_t x, int16_t y, uint16_t n) {
  if (!destination) return nullptr;
  const auto* c = static_cast<const uint8_t*>(colour.GETPIXELS(x, y, n));
  const auto* a = static_cast<const uint8_t*>(alphaPlane.GETPIXELS(x, y, n));
  if (!c || !a) return nullptr;
  auto* d = static_cast<uint8_t*>(destination);
  for (uint32_t i = 0; i < n; ++i, d += 4, c += 3) {
    d[0] = c[2];
    d[1] = c[1];
    d[2] = c[0];
    d[3] = a[i];
  }
  return d;
}

void* RGBPLUSAPICBUF::COPYPIXEL(void* destination, int16_t x, int16_t y) { return COPYPIXELS(destination, x, y, 1); }

// Hands out scratch memory whose contents are not filled in, and remembers where the run belongs
// in each plane. FLUSH must follow before the next GETADDRESS or GETPIXELS, which replace the
// remembered run and reuse the scratch.
void* RGBPLUSAPICBUF::GETADDRESS(int16_t x, int16_t y, uint16_t n) {
  pendingCount = n;
  pendingColour = static_cast<uint8_t*>(colour.GETADDRESS(x, y, n));
  pendingAlpha = static_cast<uint8_t*>(alphaPlane.GETADDRESS(x, y, n));
  if (!pendingColour || !pendingAlpha) return nullptr;
  return scratch.Grow(n, bytesPerPixel);
}

// The run read is also the pending one, so changes the caller makes in it reach the planes at the
// next FLUSH.
void* RGBPLUSAPICBUF::GETPIXELS(int16_t x, int16_t y, uint16_t n) {
  uint8_t* run = static_cast<uint8_t*>(GETADDRESS(x, y, n));
  if (!run) return nullptr;
  return COPYPIXELS(run, x, y, n) ? run : nullptr;
}

void* RGBPLUSAPICBUF::GETPIXEL(int16_t x, int16_t y) { return GETPIXELS(x, y, 1); }

// The inverse of the merge in COPYPIXELS: 30, 20, 10, 128 becomes 10, 20, 30 in the colour plane
// and 128 in the alpha plane.
void RGBPLUSAPICBUF::Split(const uint8_t* s, uint8_t* c, uint8_t* a, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i, s += 4, c += 3) {
    uint8_t r = s[0], g = s[1], b = s[2], alphaValue = s[3];
    c[0] = b;
    c[1] = g;
    c[2] = r;
    a[i] = alphaValue;
  }
}

BOOL RGBPLUSAPICBUF::FLUSH() {
  if (pendingCount == 0) return TRUE;
  uint16_t n = pendingCount;
  // The count is cleared before any work, so a second FLUSH does nothing and a failed run is not
  // tried again.
  pendingCount = 0;
  if (!pendingColour || !pendingAlpha || !scratch.data) return FALSE;
  Split(scratch.data, pendingColour, pendingAlpha, n);
  // Both planes are flushed before the results are combined; testing them in one expression would
  // skip the alpha plane when the colour plane fails.
  bool colourDone = colour.FLUSH(), alphaDone = alphaPlane.FLUSH();
  return colourDone && alphaDone;
}

// Splits the source straight into the planes without using scratch, and returns the position after
// the n pixels read.
const void* RGBPLUSAPICBUF::PUTPIXELS(const void* source, int16_t x, int16_t y, uint16_t n) {
  if (!source) return nullptr;
  auto* c = static_cast<uint8_t*>(colour.GETADDRESS(x, y, n));
  auto* a = static_cast<uint8_t*>(alphaPlane.GETADDRESS(x, y, n));
  if (!c || !a) return nullptr;
  Split(static_cast<const uint8_t*>(source), c, a, n);
  bool colourDone = colour.FLUSH(), alphaDone = alphaPlane.FLUSH();
  if (!colourDone || !alphaDone) return nullptr;
  return static_cast<const uint8_t*>(source) + size_t(n) * 4;
}

const void* RGBPLUSAPICBUF::PUTPIXEL(const void* source, int16_t x, int16_t y) { return PUTPIXELS(source, x, y, 1); }

// One pixel is repeated n times, so the result points 4 bytes on, past that single pixel, whatever
// n is. The colours are reordered once into bgr because the plane stores B first.
const void* RGBPLUSAPICBUF::SETPIXELS(const void* pixel, int16_t x, int16_t y, uint16_t n) {
  if (!pixel) return nullptr;
  const auto* p = static_cast<const uint8_t*>(pixel);
  const uint8_t bgr[3] = {p[2], p[1], p[0]};
  if (!colour.SETPIXELS(bgr, x, y, n) || !alphaPlane.SETPIXELS(p + 3, x, y, n)) return nullptr;
  return p + 4;
}

const void* RGBPLUSAPICBUF::SETRECT(const void* pixel, int16_t x, int16_t y, uint16_t w, uint16_t h) {
  if (!pixel) return nullptr;
  const auto* p = static_cast<const uint8_t*>(pixel);
  const uint8_t bgr[3] = {p[2], p[1], p[0]};
  if (!colour.SETRECT(bgr, x, y, w, h) || !alphaPlane.SETRECT(p + 3, x, y, w, h)) return nullptr;
  return p + 4;
}

// ---- RGBPLUSARGBBUF: colours in, and the pixels written become opaque ----

namespace {
const uint8_t kOpaque = 255;
}

RGBPLUSARGBBUF::RGBPLUSARGBBUF(RGBPLUSAPICTURE* picture)
    : PICBUFDIRECT(CLSID_RGBDIBMODEL, picture, 3), alphaPlane(CLSID_ALPHA8DIBMODEL, &picture->alpha, 1) {
  alphaPlane.ADDREF();
}

BOOL RGBPLUSARGBBUF::FLUSH() {
  // The run is copied out before the base FLUSH, so the alpha step does not depend on what that
  // call leaves in these fields.
  int16_t x = pendingX, y = pendingY;
  uint16_t n = pendingCount;
  if (!PICBUFDIRECT::FLUSH()) return FALSE;
  return n == 0 || alphaPlane.SETPIXELS(&kOpaque, x, y, n) != nullptr;
}

// The source carries no alpha, so the same run of the alpha plane is filled with 255. If the
// colours cannot be written, the alpha plane is not touched.
const void* RGBPLUSARGBBUF::PUTPIXELS(const void* source, int16_t x, int16_t y, uint16_t n) {
  const void* next = PICBUFDIRECT::PUTPIXELS(source, x, y, n);
  if (!next || !alphaPlane.SETPIXELS(&kOpaque, x, y, n)) return nullptr;
  return next;
}

// Goes through this class's PUTPIXELS, so a single pixel becomes opaque as well.
const void* RGBPLUSARGBBUF::PUTPIXEL(const void* source, int16_t x, int16_t y) { return PUTPIXELS(source, x, y, 1); }

const void* RGBPLUSARGBBUF::SETPIXELS(const void* pixel, int16_t x, int16_t y, uint16_t n) {
  const void* next = PICBUFDIRECT::SETPIXELS(pixel, x, y, n);
  if (!next || !alphaPlane.SETPIXELS(&kOpaque, x, y, n)) return nullptr;
  return next;
}

const void* RGBPLUSARGBBUF::SETRECT(const void* pixel, int16_t x, int16_t y, uint16_t w, uint16_t h) {
  const void* next = PICBUFDIRECT::SETRECT(pixel, x, y, w, h);
  if (!next || !alphaPlane.SETRECT(&kOpaque, x, y, w, h)) return nullptr;
  return next;
}

// ---- RGBPLUSAALPHABUF: the alpha plane, answering the whole picture ----

RGBPLUSAALPHABUF::RGBPLUSAALPHABUF(RGBPLUSAPICTURE* picture)
    : PICBUFDIRECT(CLSID_ALPHA8DIBMODEL, &picture->alpha, 1), whole(picture) {
  // The buffer works on the alpha plane, which is a member of the whole picture. This reference
  // keeps the picture, and with it the plane, alive as long as the buffer; the destructor gives it
  // back.
  whole->ADDREF();
}

RGBPLUSAALPHABUF::~RGBPLUSAALPHABUF() { whole->RELEASE(); }

// Callers asking for the picture get the one they opened, not the plane inside it.
ICANVAS* RGBPLUSAALPHABUF::PICTURE() { return whole; }
