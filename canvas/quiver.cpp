// Pictures over the imaging library's images: QUIVERPICTURE (allocation, sharing by
// copy-on-write, DIB exchange, painting, the row sources in and out) and the bookkeeping of its
// open buffers, whose accessors are dropped before any change of the image.
#include <cstring>

#include "pipes.h"
#include "quiver.h"
#include "qv/qvcomposite.h"

QUIVERPICTURE::QUIVERPICTURE(ICOLORMODEL* m, IUnknown* outer)
    : AAGGREGATE(outer, nullptr),
      APICTURE(m),
      image(QVIMGNULL),
      pixelSize(m->BYTECOUNT(1)),
      firstBuffer(nullptr),
      lastBuffer(nullptr) {}

QUIVERPICTURE::~QUIVERPICTURE() = default;

HRESULT QUIVERPICTURE::QUERYINTERFACE(REFIID id, void** out) { return AAGGREGATE::QUERYINTERFACE(id, out); }
uint32_t QUIVERPICTURE::ADDREF() { return AAGGREGATE::ADDREF(); }
uint32_t QUIVERPICTURE::RELEASE() { return AAGGREGATE::RELEASE(); }

HRESULT QUIVERPICTURE::LOOKUP(REFIID id, void** out) {
  if (std::memcmp(&id, &IID_IQUIVERPICTURE, sizeof(GUID)) == 0) {
    *out = static_cast<IQUIVERPICTURE*>(this);
  } else if (IsEqualIID(id, IID_ICANVAS)) {
    *out = static_cast<ICANVAS*>(this);
  } else {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  AAGGREGATE::ADDREF();
  return S_OK;
}

// The link is read after the call, so DropAccessor must leave its buffer in the list.
void QUIVERPICTURE::DropAccessors() {
  for (PICBUFQUIVER* b = firstBuffer; b; b = b->next) b->DropAccessor();
}

// Bands count from 0, so 3 is the fourth, the alpha of an R, G, B, A image; -1 stands for all
// bands. An image with fewer than four bands gives -1 even when alpha is asked for.
int32_t QUIVERPICTURE::Band(int16_t alpha) {
  if (alpha && image.REP() && qv::PixTypInfo(image->PIXTYP()).bands > 3) return 3;
  return -1;
}

BOOL QUIVERPICTURE::ALLOCATE() { return ALLOCATESIZE(width, height); }

// The new image is built completely before it replaces the old one, so a failure keeps the old
// pixels, though the open buffers have already lost their accessors. A zero side counts as success
// and leaves a null image of size 0 by 0.
BOOL QUIVERPICTURE::ALLOCATESIZE(uint16_t w, uint16_t h) {
  DropAccessors();
  if (w == 0 || h == 0) {
    image = QVIMGNULL;
    width = height = 0;
    return TRUE;
  }
  QVPIXTYP type;
  const HUSPACE* space;
  switch (model->BITCOUNT()) {
    case 8: type = QVPIXTYP(2), space = &HUGRAY; break;
    case 24: type = QVPIXTYP(3), space = &HURGB; break;
    case 32: type = QVPIXTYP(4), space = &HURGB; break;
    default: return FALSE;
  }
  QVIMGREP* rep = QVIMGREPCONSTRUCTOR2(QVSIZE(w, h), type, *space, QVSIZEANY);
  if (!rep) return FALSE;
  QVIMG made(rep);
  // An image without its store could not get its pixels: the picture stays as it was.
  if (!made->ISVALID()) return FALSE;
  image = made;
  width = w;
  height = h;
  return TRUE;
}

// Unlike GENERICPICTURE::FREE this also clears the size, so a following ALLOCATE yields an empty
// picture and ALLOCATESIZE is needed to get pixels again.
void QUIVERPICTURE::FREE() {
  DropAccessors();
  image = QVIMGNULL;
  width = height = 0;
}

HRESULT QUIVERPICTURE::TRANSFER(ICANVAS* source) {
  HRESULT result = ASSIGNIMAGE(source);
  // The image is shared first and the source emptied afterwards, which together make a move.
  // Transferring a picture to itself must skip the second step, or it would lose its own image.
  if (SUCCEEDED(result) && source != static_cast<ICANVAS*>(this)) source->FREE();
  return result;
}

QVIMG* QUIVERPICTURE::IMAGE() { return &image; }

// Shares the other picture's image without copying pixels, so it needs the same model and a source
// that answers IQUIVERPICTURE. PASTE and PUTRECT call UNSHARE before they write, which keeps the
// two pictures independent.
HRESULT QUIVERPICTURE::ASSIGNIMAGE(ICANVAS* other) {
  if (!other) return E_POINTER;
  if (std::memcmp(&other->COLORMODEL()->MODELID(), &model->MODELID(), sizeof(GUID)) != 0) return E_NOTIMPL;
  HOLDER<IQUIVERPICTURE> quiver;
  if (FAILED(other->QUERYINTERFACE(IID_IQUIVERPICTURE, quiver.VOIDOUT()))) return E_NOTIMPL;
  // This waits until the checks have passed, so a refused source leaves the open buffers as they
  // were.
  DropAccessors();
  width = other->WIDTH();
  height = other->HEIGHT();
  image = *quiver->IMAGE();
  return S_OK;
}

HRESULT QUIVERPICTURE::MAKEPICBUF(const GUID& id, int16_t translate, IPICBUF** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  auto* buffer = new PICBUFQUIVER(model->MODELID(), this, pixelSize);
  if (!buffer) return E_OUTOFMEMORY;
  buffer->ADDREF();
  HOLDER<IPICBUF> held(buffer);
  return canvas::MAKEANYPICBUF(buffer, model->MODELID(), id, translate, out);
}

// The clone costs no pixel copy: it shares the image until one of the two pictures is written.
HRESULT QUIVERPICTURE::CLONE(ICANVAS** out) {
  if (!out) return E_POINTER;
  HOLDER<IUnknown> inner;
  HRESULT result = model->MAKEMODELPICTURE(inner.OUT(), nullptr);
  if (FAILED(result)) return result;
  HOLDER<ICANVAS> copy;
  result = inner->QUERYINTERFACE(IID_ICANVAS, copy.VOIDOUT());
  if (FAILED(result)) return result;
  HOLDER<IQUIVERPICTURE> quiver;
  result = inner->QUERYINTERFACE(IID_IQUIVERPICTURE, quiver.VOIDOUT());
  if (FAILED(result)) return result;
  // ASSIGNIMAGE drops the accessors of the copy's buffers alone. Those of this picture must go
  // too, since its image is about to be shared and an open accessor could still reach it.
  DropAccessors();
  result = quiver->ASSIGNIMAGE(this);
  if (FAILED(result)) return result;
  *out = copy.DETACH();
  return S_OK;
}

HRESULT QUIVERPICTURE::PIPELINE(int16_t x, int16_t y, uint16_t w, uint16_t h, int16_t alpha, QVF** out) {
  if (!out) return E_POINTER;
  *out = image.REP() ? image->NEWREADCONTEXT(QVSIZE(w, h), QVSIZE(x, y), 0, Band(alpha)) : nullptr;
  return *out ? S_OK : E_OUTOFMEMORY;
}

// Takes the source over: it is deleted here when UNSHARE fails and otherwise handed to WRITE and
// not touched again. Callers such as MERGERECT and RECTFROMDIB therefore do not delete what they
// pass in.
HRESULT QUIVERPICTURE::PASTE(QVF* source, int16_t x, int16_t y, int16_t alpha) {
  if (!source) return E_POINTER;
  int32_t band = Band(alpha);
  // Accessors belong to the image as it is now, and UNSHARE may put another in its place, so they
  // go first.
  DropAccessors();
  // A write must not reach a picture that shares the image.
  if (!image.UNSHARE()) {
    delete source;
    return E_OUTOFMEMORY;
  }
  image->WRITE(source, QVSIZE(x, y), band, nullptr, 0, QVPIXELNULL);
  return S_OK;
}

HRESULT QUIVERPICTURE::PUTRECT(QVF* source, int16_t x, int16_t y) {
  if (!source) return E_POINTER;
  // WRITE is given this proxy in place of the source, so the source remains the caller's and can
  // be rewound below.
  QVF* borrowed = canvas::NewBorrowedSource(source);
  if (!borrowed) return E_OUTOFMEMORY;
  DropAccessors();
  if (!image.UNSHARE()) {
    delete borrowed;
    return E_OUTOFMEMORY;
  }
  image->WRITE(borrowed, QVSIZE(x, y), -1, nullptr, 0, QVPIXELNULL);
  source->RESTORE();
  return S_OK;
}

HRESULT QUIVERPICTURE::RECTSTREAM(int16_t* px, int16_t* py, uint16_t w, uint16_t h, QVF** out) {
  if (!out || !px || !py) return E_POINTER;
  auto* filter = new QVPICTRECTFILTER(*px, *py);
  if (!filter) return E_OUTOFMEMORY;
  HRESULT result = filter->INITIALIZE(image, w, h);
  if (FAILED(result)) {
    delete filter;
    return result;
  }
  *out = filter;
  return S_OK;
}

HRESULT QUIVERPICTURE::MERGERECT(int16_t x, int16_t y, uint16_t w, uint16_t h, ICANVAS* source, int16_t sx,
                                 int16_t sy) {
  if (!source) return E_POINTER;
  // The first call fits the target rectangle to this picture and shifts the source origin; the
  // second does the reverse for the source. Both share w and h, so one size serves the two sides
  // at scale 1.
  if (!CLIPRECT(&x, &y, &w, &h, &sx, &sy, &w, &h)) return S_OK;
  if (!source->CLIPRECT(&sx, &sy, &w, &h, &x, &y, &w, &h)) return S_OK;
  // Without alpha in the source there is nothing to blend, so a plain copy does.
  if (!source->HASALPHA()) return COPYRECT(x, y, w, h, source, sx, sy);
  QVF* background = image->NEWREADCONTEXT(QVSIZE(w, h), QVSIZE(x, y), 0, -1);
  if (!background) return E_OUTOFMEMORY;
  QVF* foreground = nullptr;
  if (source == static_cast<ICANVAS*>(this)) {
    foreground = image->NEWREADCONTEXT(QVSIZE(w, h), QVSIZE(sx, sy), 0, -1);
    if (!foreground) {
      delete background;
      return E_OUTOFMEMORY;
    }
  } else {
    HRESULT result = source->PIPELINE(sx, sy, w, h, 0, &foreground);
    if (FAILED(result)) {
      delete background;
      return result;
    }
  }
  // On success the composite holds both inputs and PASTE takes it over. On failure nothing owns
  // them yet, so both are deleted here.
  QVF* composite = NEWQVFALPHACOMPOSITE(0, foreground, background, nullptr);
  if (!composite) {
    delete foreground;
    delete background;
    return E_OUTOFMEMORY;
  }
  return PASTE(composite, x, y, 0);
}

HRESULT QUIVERPICTURE::RECTTODIB(int16_t x, int16_t y, uint16_t w, uint16_t h, BITMAPINFO** info, BYTE** bits) {
  if (!info) return E_POINTER;
  int16_t cx = x, cy = y, ox = 0, oy = 0;
  uint16_t cw = w, ch = h, ow = w, oh = h;
  QVF* pipe = nullptr;
  // The rectangle is clipped in copies, because the DIB keeps the full size asked for. CLIPRECT
  // can answer TRUE with one side cut to zero, hence the extra test. With x = -10 and w = 50, the
  // pipe covers 40 columns and starts at column 10 of the DIB. Without overlap the pipe stays
  // null.
  if (CLIPRECT(&cx, &cy, &cw, &ch, &ox, &oy, &ow, &oh) && cw && ch) {
    HRESULT result = PIPELINE(cx, cy, cw, ch, 0, &pipe);
    if (FAILED(result)) return result;
  }
  *info = nullptr;
  return canvas::DIBFROMPIPE(pipe, int16_t(cx - x), int16_t(cy - y), w, h, info, bits, nullptr);
}

HRESULT QUIVERPICTURE::RECTFROMDIB(int16_t x, int16_t y, uint16_t w, uint16_t h, const BITMAPINFO* info,
                                   const BYTE* bits, int16_t dx, int16_t dy) {
  canvas::DIBVIEW view;
  HRESULT result = canvas::CheckDib(info, bits, view);
  if (FAILED(result)) return result;
  if (!CLIPRECT(&x, &y, &w, &h, &dx, &dy, &w, &h)) return S_OK;
  // An 8-bit DIB whose table is the grey ramp goes in as its indices.
  uint16_t depth = 24;
  // The table must have its full 256 entries before it is read up to index 255. Entry i has to be
  // i, i, i; the first mismatch sets depth back to 24 and so ends the loop.
  if (view.bits == 8 && view.tableEntries == 256) {
    depth = 8;
    for (int i = 255; i >= 0 && depth == 8; --i)
      if (view.table[4 * i] != i || view.table[4 * i + 1] != i || view.table[4 * i + 2] != i) depth = 24;
  }
  QVF* pipe = nullptr;
  result = canvas::MAKEDIBPIPE(info, bits, depth, dx, dy, w, h, &pipe);
  if (FAILED(result)) return result;
  return PASTE(pipe, x, y, 0);
}

HRESULT QUIVERPICTURE::PAINT(HDC dc, int16_t x, int16_t y, uint16_t w, uint16_t h, int16_t sx, int16_t sy, uint16_t sw,
                             uint16_t sh, DWORD rop) {
  if (width == 0 || height == 0 || !HASPIXELS()) return S_OK;
  // The rectangle clipped is the one in the picture; the target in the DC shrinks with it by the
  // same scale.
  if (!CLIPRECT(&sx, &sy, &sw, &sh, &x, &y, &w, &h)) return S_OK;
  // Rows are read from a column that is a multiple of 4; the painter skips the offset.
  int16_t offset = int16_t(sx & 3);
  sx = int16_t(sx - offset);
  // With sx = 7 and sw = 10, offset is 3, reading starts at column 4 and 16 columns are read,
  // which cover 7 to 16. In a picture 18 wide the next line cuts that to 14.
  uint32_t readWidth = (uint32_t(sw) + uint32_t(offset) + 3) & ~3u;
  if (uint32_t(sx) + readWidth > width) readWidth = uint32_t(width) - uint32_t(sx);
  QVF* pipe = image->NEWREADCONTEXT(QVSIZE(int32_t(readWidth), sh), QVSIZE(sx, sy), 0, -1);
  if (!pipe) return E_OUTOFMEMORY;
  HRESULT result = PAINTPIPE(dc, x, y, w, h, pipe, offset, sw, rop);
  // PAINTPIPE leaves the pipe to its caller, unlike PASTE, so it is deleted here whatever the
  // result.
  delete pipe;
  return result;
}

// ---- QVPICTRECTFILTER ----

QVPICTRECTFILTER::QVPICTRECTFILTER(int16_t& x, int16_t& y)
    : QVFILTER(1), accessor(nullptr), px(&x), py(&y), currentX(0), currentY(0) {}

// The window filter, the input, goes with the base; it never touches the accessor it read.
QVPICTRECTFILTER::~QVPICTRECTFILTER() { delete accessor; }

HRESULT QVPICTRECTFILTER::INITIALIZE(const QVIMG& img, uint16_t w, uint16_t h) {
  if (!adapter) return E_OUTOFMEMORY;
  if (!img.REP()) return E_NOTIMPL;
  int32_t bitsPerPixel = qv::PixTypInfo(img->PIXTYP()).bitsPerPixel;
  // Rows are rounded up to 8 bytes: 5 pixels of 24 bits take 16. At 32 bits a rectangle of 128 by
  // 127 needs 65024 bytes and passes, while 128 by 128 needs 65536 and is refused.
  uint32_t rowBytes = (uint32_t(bitsPerPixel) * w + 63) / 64 * 8;
  // The rectangle fits one 64 KB segment.
  if (uint64_t(rowBytes) * h >= 65536) return E_NOTIMPL;
  // The window filter made below is given the addresses of these two fields, not the caller's, so
  // they need their values before it exists.
  currentX = *px;
  currentY = *py;
  // Holding the image keeps it in place for the accessor, even if the picture is given another
  // image or destroyed.
  held = img;
  accessor = held->NEWREADACCESS(QVSIZE(w, h), 1);
  if (!accessor) return E_OUTOFMEMORY;
  QVFRECT* window = accessor->NEWRECTFILTER(&currentX, &currentY);
  if (!window) return E_OUTOFMEMORY;
  QVSIZE size = window->SIZE();
  QVPIXTYP type = window->PIXTYP();
  HUSPACE space = window->COLORSPACE();
  INIT(size, type, space);
  CONNECTINPUT(0, window, type, space);
  // If the window did not become the input, the base will not destroy it, so it is deleted here.
  // The accessor is left to the destructor.
  if (!INPUT(0)) {
    delete window;
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

const QVBUFFER* QVPICTRECTFILTER::PROCESSROW() { return GETNEXTINPUTROW(0); }

// The caller's positions are copied at a restart and not while rows are being read, so a change in
// the middle of a pass cannot shift the remaining rows.
void QVPICTRECTFILTER::PROCESSRESTORE() {
  currentX = *px;
  currentY = *py;
}
