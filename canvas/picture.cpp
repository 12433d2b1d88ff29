// The picture base APICTURE (sizes, clipping, copies through buffers) and GENERICPICTURE, whose
// pixels lie bottom-up in one block in the model's own layout: allocation, transfer, buffers,
// clones, merging, and the row sources in and out of a picture.
#include <cstring>

#include "canvasimpl.h"
#include "channel.h"
#include "pipes.h"
#include "qv/huspace.h"
#include "qv/qvconvert.h"

// ---- APICTURE ----

APICTURE::APICTURE(ICOLORMODEL* m) : model(m), width(0), height(0), drawDibNode(nullptr) { model->ADDREF(); }

APICTURE::~APICTURE() {
  DropDrawDib();
  model->RELEASE();
}

uint16_t APICTURE::WIDTH() { return width; }
uint16_t APICTURE::HEIGHT() { return height; }
uint16_t APICTURE::DEPTH() { return model->BITCOUNT(); }
BOOL APICTURE::HASALPHA() { return model->HASALPHA(); }
BOOL APICTURE::HASIMAGE() { return model->HASIMAGE(); }
uint16_t APICTURE::DEPTHBYTES() { return model->BYTECOUNT(1); }
ICOLORMODEL* APICTURE::COLORMODEL() { return model; }

// The source's kind picks the buffer's model: one with alpha but no image is copied in the alpha
// model, so its values go in as alpha and not as colours. For the rest this picture's own model is
// used. The buffer does the clipping and the copying.
HRESULT APICTURE::COPYRECT(int16_t x, int16_t y, uint16_t w, uint16_t h, ICANVAS* source, int16_t sx, int16_t sy) {
  if (!source) return E_POINTER;
  const GUID& id = source->HASALPHA() && !source->HASIMAGE() ? CLSID_ALPHA8MODEL : model->MODELID();
  HOLDER<IPICBUF> buffer;
  HRESULT result = MAKEPICBUF(id, 1, buffer.OUT());
  if (FAILED(result)) return result;
  return buffer->COPYRECT(x, y, w, h, source, sx, sy);
}

// Clips the first rectangle to this picture and moves the other by the matching amount. The scale
// is a whole number per axis: w 50 against ow 100 gives fx 2, w 100 against ow 50 gives -2, equal
// sizes give 1. The two sizes may be the same variables, as in MERGERECT, which keeps the scale at
// 1.
BOOL APICTURE::CLIPRECT(int16_t* x, int16_t* y, uint16_t* w, uint16_t* h, int16_t* ox, int16_t* oy, uint16_t* ow,
                        uint16_t* oh) {
  if (*w == 0 || *h == 0 || *ow == 0 || *oh == 0) return FALSE;
  // The scale between the two rectangles, negative for a reduction.
  int32_t fx = *ow < *w ? -int32_t(*w / *ow) : int32_t(*ow / *w);
  int32_t fy = *oh < *h ? -int32_t(*h / *oh) : int32_t(*oh / *h);
  // With p = -10, a scale of 2 moves the other origin by 20 and a scale of -2 by 5. The size is
  // cut and the other origin moved before p becomes 0, since both need the old p.
  auto clip = [](int16_t* p, uint16_t* size, int16_t* other, int32_t f, uint16_t limit) {
    if (*p < 0) {
      *size = -int32_t(*p) < int32_t(*size) ? uint16_t(*p + *size) : 0;
      *other = int16_t(f > 0 ? *other + -int32_t(*p) * f : *other + int32_t(*p) / f);
      *p = 0;
    }
    // This runs after the left cut, so p is 0 or more here. The sum is taken in 32 bits, because p
    // plus size can pass the 16-bit range.
    if (int32_t(*p) + *size > limit) *size = *p < limit ? uint16_t(limit - *p) : 0;
  };
  clip(x, w, ox, fx, width);
  clip(y, h, oy, fy, height);
  if (*w == 0 && *h == 0) return FALSE;
  // The other size is derived again from the clipped one, rounding up for a reduction: w = 7 with
  // fx = -2 gives (7 + 2 - 1) / 2 = 4. When both pointers are the same variable the clipped value
  // already stands and must not be scaled.
  if (ow != w) *ow = uint16_t(fx > 0 ? int32_t(*w) * fx : (int32_t(*w) - fx - 1) / -fx);
  if (oh != h) *oh = uint16_t(fy > 0 ? int32_t(*h) * fy : (int32_t(*h) - fy - 1) / -fy);
  return TRUE;
}

namespace canvas {
APICTURE* OwnPicture(ICANVAS* picture) { return dynamic_cast<APICTURE*>(picture); }

namespace testing {
// Gives the row length and block size of a GENERICPICTURE, and false for another kind of picture.
// A picture whose block was freed reports 0 bytes but keeps its last stride.
bool PictureLayout(ICANVAS* picture, uint32_t* stride, size_t* blockBytes) {
  auto* own = dynamic_cast<GENERICPICTURE*>(OwnPicture(picture));
  if (!own) return false;
  *stride = own->stride;
  *blockBytes = own->block ? own->blockBytes : 0;
  return true;
}
}  // namespace testing
}  // namespace canvas

// ---- GENERICPICTURE ----

GENERICPICTURE::GENERICPICTURE(ICOLORMODEL* m, IUnknown* outer, RELEASECALLBACK callback)
    : AAGGREGATE(outer, callback),
      APICTURE(m),
      stride(0),
      bytesPerPixel(m->BYTECOUNT(1)),
      block(nullptr),
      blockBytes(0) {}

GENERICPICTURE::~GENERICPICTURE() { canvas::Free(block); }

// These three pass on to AAGGREGATE, so a caller holding the picture as an ICANVAS works on the
// same reference count as one that came through the aggregate.
HRESULT GENERICPICTURE::QUERYINTERFACE(REFIID id, void** out) { return AAGGREGATE::QUERYINTERFACE(id, out); }
uint32_t GENERICPICTURE::ADDREF() { return AAGGREGATE::ADDREF(); }
uint32_t GENERICPICTURE::RELEASE() { return AAGGREGATE::RELEASE(); }

HRESULT GENERICPICTURE::LOOKUP(REFIID id, void** out) {
  if (IsEqualIID(id, IID_ICANVAS)) {
    *out = static_cast<ICANVAS*>(this);
    ADDREF();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

// Replaces the block with a zeroed one of the new size; the old pixels are gone even when this
// fails. The depth is a parameter and not read from the model because RGBPLUSAPICTURE stores 24
// bits here whatever its model says.
bool GENERICPICTURE::AllocateBlock(uint16_t w, uint16_t h, uint32_t bits) {
  GENERICPICTURE::FREE();  // this block only, never another plane's
  // Rows of a width rounded up to four pixels, padded to 4 bytes; four pixels to spare at the end.
  uint64_t rowBits = (uint64_t(w) + 3) / 4 * 4 * bits;
  // For w = 5 at 24 bits: 8 pixels make 192 bits, and (192 + 31) / 8 / 4 * 4 gives a stride of 24
  // bytes. With h = 10 the block takes 240 bytes plus 12 for the spare pixels, 252 together.
  uint64_t rowBytes = (rowBits + 31) / 8 / 4 * 4;
  uint64_t bytes = 0;
  // The sum is tested in 64 bits before the block is requested, so the later cast to size_t never
  // sees more than kLargestBlock.
  bool fits = canvas::SizeProduct(rowBytes, h, bytes) && bytes + (4 * bits + 7) / 8 <= canvas::kLargestBlock;
  if (fits) {
    bytes += (4 * bits + 7) / 8;
    block = static_cast<uint8_t*>(canvas::AllocateZeroed(size_t(bytes)));
  }
  if (!block) {
    // Nothing of the old size stays behind, so nothing reads a block that is not there.
    width = height = 0;
    stride = 0;
    return false;
  }
  blockBytes = size_t(bytes);
  stride = uint32_t(rowBytes);
  width = w;
  height = h;
  return true;
}

BOOL GENERICPICTURE::ALLOCATE() { return ALLOCATESIZE(width, height); }
BOOL GENERICPICTURE::ALLOCATESIZE(uint16_t w, uint16_t h) { return AllocateBlock(w, h, model->BITCOUNT()); }

// Width, height and stride stay as they were, so a later ALLOCATE brings back a zeroed block of
// the same size.
void GENERICPICTURE::FREE() {
  canvas::Free(block);
  block = nullptr;
  blockBytes = 0;
}

// Moves the block with its sizes and leaves the other picture without one, so just one destructor
// frees it. The bytes per pixel are not taken over: callers must first make sure that both
// pictures lay out their pixels alike.
void GENERICPICTURE::TakeBlock(GENERICPICTURE& other) {
  // Without this test FREE would release the very block that is about to be taken.
  if (&other == this) return;
  GENERICPICTURE::FREE();
  width = other.width;
  height = other.height;
  stride = other.stride;
  block = other.block;
  blockBytes = other.blockBytes;
  other.block = nullptr;
  other.blockBytes = 0;
}

// Moves the pixels without copying them, which works just between two GENERICPICTUREs of the same
// model. After success the source has no block; after a refusal both pictures are unchanged.
HRESULT GENERICPICTURE::TRANSFER(ICANVAS* source) {
  if (!source) return E_POINTER;
  if (!IsEqualGUID(source->COLORMODEL()->MODELID(), model->MODELID())) return E_NOTIMPL;
  auto* other = dynamic_cast<GENERICPICTURE*>(canvas::OwnPicture(source));
  if (!other) return E_NOTIMPL;
  TakeBlock(*other);
  return S_OK;
}

HRESULT GENERICPICTURE::MAKEPICBUF(const GUID& id, int16_t translate, IPICBUF** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // This buffer works in the picture's own model. MAKEANYPICBUF receives it together with the
  // wanted model and sets out from the two.
  auto* direct = new PICBUFDIRECT(model->MODELID(), this, bytesPerPixel);
  if (!direct) return E_OUTOFMEMORY;
  direct->ADDREF();
  HOLDER<IPICBUF> held(direct);
  return canvas::MAKEANYPICBUF(direct, model->MODELID(), id, translate, out);
}

// Makes a deep copy: a new picture of the same model with its own block, filled through COPYRECT.
// QUIVERPICTURE::CLONE shares its image instead.
HRESULT GENERICPICTURE::CLONE(ICANVAS** out) {
  if (!out) return E_POINTER;
  HOLDER<IUnknown> inner;
  HRESULT result = model->MAKEMODELPICTURE(inner.OUT(), nullptr);
  if (FAILED(result)) return result;
  HOLDER<ICANVAS> copy;
  result = inner->QUERYINTERFACE(IID_ICANVAS, copy.VOIDOUT());
  if (FAILED(result)) return result;
  // From here copy is the one holder of the new picture, so an early return destroys it and DETACH
  // hands that single reference to the caller.
  inner.RESET();
  if (!copy->ALLOCATESIZE(width, height)) return E_OUTOFMEMORY;
  result = copy->COPYRECT(0, 0, width, height, this, 0, 0);
  if (FAILED(result)) return result;
  *out = copy.DETACH();
  return S_OK;
}

// The filter gets its own copy of x and y, so later changes by the caller do not move it. A
// nonzero alpha reads the alpha model instead of the picture's own. The caller owns the filter
// returned in out.
HRESULT GENERICPICTURE::PIPELINE(int16_t x, int16_t y, uint16_t w, uint16_t h, int16_t alpha, QVF** out) {
  if (!out) return E_POINTER;
  auto* filter = new PICTSOURCEFILTER();
  // A filter whose base has no adapter cannot be used, so it is treated like a failed allocation.
  if (!filter || !filter->adapter) {
    delete filter;
    return E_OUTOFMEMORY;
  }
  HRESULT result = filter->INITIALIZE(this, alpha ? CLSID_ALPHA8MODEL : model->MODELID(), x, y, w, h);
  if (FAILED(result)) {
    delete filter;
    return result;
  }
  *out = filter;
  return S_OK;
}

// The filter stores the addresses px and py and reads them again at each restart. Both variables
// must therefore outlive it, and changing them before a RESTORE moves the rectangle.
HRESULT GENERICPICTURE::RECTSTREAM(int16_t* px, int16_t* py, uint16_t w, uint16_t h, QVF** out) {
  if (!out || !px || !py) return E_POINTER;
  auto* filter = new PICTRECTFILTER(*px, *py);
  if (!filter || !filter->adapter) {
    delete filter;
    return E_OUTOFMEMORY;
  }
  HRESULT result = filter->INITIALIZE(this, model->MODELID(), w, h);
  if (FAILED(result)) {
    delete filter;
    return result;
  }
  *out = filter;
  return S_OK;
}

// ---- writing row sources ----

namespace {

// A row source over a caller's source that it does not own: a conversion stage put over it can
// be destroyed without destroying the caller's source.
class BORROWEDSOURCE : public QVFILTER {
 public:
  // The base is told of 0 inputs and the source is never connected as one, so the base's
  // destructor does not take it along. The placeholder gives the buffer a data pointer until the
  // first row replaces it.
  explicit BORROWEDSOURCE(QVF* borrowed) : QVFILTER(0), source(borrowed), row(nullptr) {
    static uint8_t placeholder[4];
    row = NEWQVBUFFER(borrowed->BYTESPERROW(), placeholder);
    INIT(borrowed->SIZE(), borrowed->PIXTYP(), borrowed->COLORSPACE());
  }
  ~BORROWEDSOURCE() override { delete row; }
  const QVBUFFER* PROCESSROW() override {
    const void* next = source->GETNEXTROW();
    if (!next) return nullptr;
    // No pixels are copied: the buffer is pointed at the source's own row. The cast is needed
    // because SETDATA takes a pointer to writable data.
    row->SETDATA(const_cast<void*>(next));
    return row;
  }
  void PROCESSRESTORE() override { source->RESTORE(); }

  QVF* source;
  QVBUFFER* row;
};

}  // namespace

QVF* canvas::NewBorrowedSource(QVF* source) {
  auto* proxy = new BORROWEDSOURCE(source);
  if (proxy && (!proxy->adapter || !proxy->row)) {
    delete proxy;
    return nullptr;
  }
  return proxy;
}

// Clips the source to the picture, picks a model for its rows, adds a conversion if needed, then
// pulls rows and puts them through a buffer. The stage is updated as each layer is built, so on
// every return, failures included, it names the outermost object the caller has to deal with.
HRESULT GENERICPICTURE::WriteRows(QVF* source, int16_t x16, int16_t y16, int16_t alpha, bool borrowed, QVF** stage) {
  *stage = source;
  QVSIZE size = source->SIZE();
  int32_t sourceWidth = size.WIDTH(), sourceHeight = size.HEIGHT();
  int32_t x = x16, y = y16, skip = 0;
  if (sourceWidth <= 0 || sourceHeight <= 0) return S_OK;
  // With x = -5 and a source 20 wide, skip becomes 5, x becomes 0 and 15 columns remain; a picture
  // 10 wide then cuts count to 10.
  if (x < 0) {
    if (x + sourceWidth < 1) return S_OK;
    skip = -x;
    x = 0;
  }
  if (x >= width || y + sourceHeight <= 0 || y >= height) return S_OK;
  int32_t count = sourceWidth - skip;
  if (x + count > width) count = width - x;

  // The model the rows are written in, and the conversion they need first.
  const GUID* id;
  const HUSPACE* convertTo = nullptr;
  QVPIXTYP convertType;
  int16_t type = source->PIXTYP().code;
  const HUSPACE& space = source->COLORSPACE();
  // The REP test comes first because a colour space without one cannot be asked for its kind.
  bool grey = type == 2 && space.REP() && space->KIND() == HUKIND_GRAY;
  // A request for alpha on a picture that has none falls through to the ordinary choice by pixel
  // type.
  if (alpha && HASALPHA()) {
    id = &CLSID_ALPHA8MODEL;
    if (!grey) convertTo = &HUGRAY, convertType = QVPIXTYP(2);
  } else if (type == 2) {
    id = grey ? &CLSID_MONO8MODEL : &CLSID_RGBAPACKEDMODEL;
    if (!grey) convertTo = &HURGB, convertType = QVPIXTYP(3);
  } else if (type == 3) {
    id = &CLSID_RGBPACKEDMODEL;
  } else if (type == 4) {
    id = &CLSID_RGBAPACKEDMODEL;
  } else {
    id = &CLSID_RGBPACKEDMODEL;
    convertTo = &HURGB, convertType = QVPIXTYP(3);
  }
  // The skip is in pixels and the rows are those after conversion, so the pixel size follows the
  // chosen model. Three-band rows carry a spare byte: skipping 5 pixels means 5 bytes for grey or
  // alpha and 20 for colour.
  size_t skipBytes = size_t(skip) * (IsEqualGUID(*id, CLSID_ALPHA8MODEL) || IsEqualGUID(*id, CLSID_MONO8MODEL) ? 1 : 4);
  if (convertTo) {
    QVF* input = source;
    // The conversion destroys its input with itself. The proxy between them takes that blow, so
    // the caller's source survives when the stage is deleted.
    if (borrowed) {
      auto* proxy = new BORROWEDSOURCE(source);
      if (!proxy) return E_OUTOFMEMORY;
      *stage = proxy;
      if (!proxy->adapter || !proxy->row) return E_OUTOFMEMORY;
      input = proxy;
    }
    QVF* converted = NEWQVFCONVERT(input, *convertTo, convertType);
    if (!converted) return E_OUTOFMEMORY;
    *stage = converted;
  }
  HOLDER<IPICBUF> buffer;
  HRESULT result = MAKEPICBUF(*id, 1, buffer.OUT());
  if (FAILED(result)) return result;
  QVF* rows = *stage;
  while (rows->ROWSREMAINING() > 0 && y < height) {
    const auto* row = static_cast<const uint8_t*>(rows->GETNEXTROW());
    if (!row) return E_OUTOFMEMORY;
    // Rows above the picture must still be pulled, since the source delivers them in order: with y
    // = -3 the first three are dropped and the fourth lands on row 0.
    if (y >= 0 && !buffer->PUTPIXELS(row + skipBytes, int16_t(x), int16_t(y), uint16_t(count))) return E_OUTOFMEMORY;
    ++y;
  }
  return S_OK;
}

HRESULT GENERICPICTURE::PASTE(QVF* source, int16_t x, int16_t y, int16_t alpha) {
  if (!source) return E_POINTER;
  QVF* stage = source;
  HRESULT result = WriteRows(source, x, y, alpha, false, &stage);
  // The stage is the source or owns it: one deletion destroys both, whatever the result.
  delete stage;
  return result;
}

HRESULT GENERICPICTURE::PUTRECT(QVF* source, int16_t x, int16_t y) {
  if (!source) return E_POINTER;
  QVF* stage = source;
  HRESULT result = WriteRows(source, x, y, 0, true, &stage);
  // A stage over the source holds it only borrowed: destroying the stage leaves it to the caller.
  if (stage != source) delete stage;
  // The source stays the caller's, so it is rewound even after a failure and can be read again
  // from its first row.
  source->RESTORE();
  return result;
}
