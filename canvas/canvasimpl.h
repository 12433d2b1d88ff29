// The picture library's classes behind its interfaces: the colour-model base and its two picture
// families, the in-memory pictures, the picture buffers with their translation chain, and the
// row sources over pictures. Private to the library.
#pragma once

#include <cstdint>

#include "alloc.h"
#include "canvas/icanvas.h"
#include "qv/qvfilter.h"
#include "unknown.h"

namespace canvas {

// The model-table entry a built-in model is made from.
struct MODELINFO {
  const char* name;
  const CLSID* id;
  uint16_t bits;
  uint16_t bytes;
  bool alpha;
  bool image;
  const void* black;
  int index;  // in the model table
};
extern const MODELINFO kModelInfo[kModelCount];

}  // namespace canvas


// ---- colour models ----

class ACOLORMODEL : public AUNKNOWN, public ICOLORMODEL, public IClassFactory {
 public:
  explicit ACOLORMODEL(const canvas::MODELINFO& info);
  ~ACOLORMODEL() override;

  // One answer for all three interfaces: IUnknown, ICOLORMODEL and (so the standard OLE road
  // works) the class factory; every other id null and 0x80000004.
  HRESULT QUERYINTERFACE(REFIID id, void** out) override;
  // The live class objects rise when the count goes from 0 to 1 and fall when it returns to 0,
  // here and nowhere else.
  uint32_t ADDREF() override;
  uint32_t RELEASE() override;
  HRESULT LOOKUP(REFIID id, void** out) override;

  uint16_t BITCOUNT() override;
  uint16_t BYTECOUNT(uint16_t n) override;
  BOOL HASALPHA() override;
  BOOL HASIMAGE() override;
  const GUID& MODELID() override;
  void* BLACK() override;
  BOOL GETTRANSLATOR(ICOLORMODEL* target, TRANSLATOR* to, TRANSLATOR* from) override;
  const GUID* LISTTRANSLATIONS(ICOLORMODEL* target, int16_t i) override;

  // The model itself, never a new object; aggregation is refused with 0x80000001.
  HRESULT CREATEINSTANCE(IUnknown* outer, REFIID id, void** out) override;
  HRESULT LOCKSERVER(BOOL lock) override;

  virtual const TRANSLATION* TRANSLATIONLIST(int16_t alpha, int16_t image);

  const canvas::MODELINFO& info;
};

class GENERICCOLORMODEL : public ACOLORMODEL {
 public:
  using ACOLORMODEL::ACOLORMODEL;
  HRESULT MAKEMODELPICTURE(IUnknown** out, IUnknown* outer) override;
};

// Models whose pictures lie over the imaging library's images.
class QUIVERCOLORMODEL : public ACOLORMODEL {
 public:
  using ACOLORMODEL::ACOLORMODEL;
  HRESULT MAKEMODELPICTURE(IUnknown** out, IUnknown* outer) override;
};

// ---- pictures ----

class APICTURE : public ICANVAS {
 public:
  // Takes a reference on the model.
  explicit APICTURE(ICOLORMODEL* model);
  ~APICTURE() override;

  uint16_t WIDTH() override;
  uint16_t HEIGHT() override;
  uint16_t DEPTH() override;
  BOOL HASALPHA() override;
  BOOL HASIMAGE() override;
  uint16_t DEPTHBYTES() override;
  ICOLORMODEL* COLORMODEL() override;
  HRESULT COPYRECT(int16_t x, int16_t y, uint16_t w, uint16_t h, ICANVAS* source, int16_t sx, int16_t sy) override;
  BOOL CLIPRECT(int16_t* x, int16_t* y, uint16_t* w, uint16_t* h, int16_t* ox, int16_t* oy, uint16_t* ow,
                uint16_t* oh) override;
  HRESULT RECTTODIB(int16_t x, int16_t y, uint16_t w, uint16_t h, BITMAPINFO** info, BYTE** bits) override;
  HRESULT RECTFROMDIB(int16_t x, int16_t y, uint16_t w, uint16_t h, const BITMAPINFO* info, const BYTE* bits,
                      int16_t dx, int16_t dy) override;
  HRESULT PAINTPIPE(HDC dc, int16_t x, int16_t y, uint16_t w, uint16_t h, QVF* pipe, int16_t sx, uint16_t sw,
                    DWORD rop) override;

  // Whether the picture holds pixels (a size alone is not enough).
  virtual bool HASPIXELS() = 0;

  // The DIB exchange shared by the picture classes: a DIB of that depth (24 or 8, the 8-bit one
  // with a grey table) read through a buffer in the model given.
  HRESULT RectToDib(int16_t x, int16_t y, uint16_t w, uint16_t h, BITMAPINFO** info, BYTE** bits, uint16_t depth,
                    const GUID& model, int16_t translate);
  // rampIndices: an 8-bit DIB whose table is the grey ramp has its indices copied through a
  // MONO8DIBMODEL buffer instead of its colours.
  HRESULT RectFromDib(int16_t x, int16_t y, uint16_t w, uint16_t h, const BITMAPINFO* info, const BYTE* bits,
                      int16_t dx, int16_t dy, bool rampIndices);

  // Hands the picture's DrawDib node, when it has one, back to the pool and frees it.
  void DropDrawDib();

  ICOLORMODEL* model;
  uint16_t width;
  uint16_t height;
  void* drawDibNode;  // the picture's node in the DrawDib pool, made by its first painting
};

class GENERICPICTURE : public AAGGREGATE, public APICTURE, public canvas::CANVASOBJECT {
 public:
  GENERICPICTURE(ICOLORMODEL* model, IUnknown* outer, RELEASECALLBACK callback);
  ~GENERICPICTURE() override;

  HRESULT QUERYINTERFACE(REFIID id, void** out) override;
  uint32_t ADDREF() override;
  uint32_t RELEASE() override;
  HRESULT LOOKUP(REFIID id, void** out) override;

  BOOL ALLOCATE() override;
  BOOL ALLOCATESIZE(uint16_t w, uint16_t h) override;
  void FREE() override;
  HRESULT TRANSFER(ICANVAS* source) override;
  HRESULT MAKEPICBUF(const GUID& model, int16_t translate, IPICBUF** out) override;
  HRESULT MERGERECT(int16_t x, int16_t y, uint16_t w, uint16_t h, ICANVAS* source, int16_t sx, int16_t sy) override;
  HRESULT PAINT(HDC dc, int16_t x, int16_t y, uint16_t w, uint16_t h, int16_t sx, int16_t sy, uint16_t sw,
                uint16_t sh, DWORD rop) override;
  HRESULT CLONE(ICANVAS** out) override;
  HRESULT PIPELINE(int16_t x, int16_t y, uint16_t w, uint16_t h, int16_t alpha, QVF** out) override;
  HRESULT PASTE(QVF* source, int16_t x, int16_t y, int16_t alpha) override;
  HRESULT PUTRECT(QVF* source, int16_t x, int16_t y) override;
  HRESULT RECTSTREAM(int16_t* px, int16_t* py, uint16_t w, uint16_t h, QVF** out) override;
  bool HASPIXELS() override { return block != nullptr; }

  // Allocates a block for w x h pixels of that many bits (rows padded to 4 bytes, four pixels to
  // spare); on failure no block and a size of 0.
  bool AllocateBlock(uint16_t w, uint16_t h, uint32_t bits);
  // Takes over another picture's size and block, leaving it its size and no pixels.
  void TakeBlock(GENERICPICTURE& other);
  // The first byte of pixel (x, y); rows lie bottom-up.
  uint8_t* PixelAt(int32_t x, int32_t y) const {
    return block + size_t(stride) * size_t(height - 1 - y) + size_t(x) * bytesPerPixel;
  }
  HRESULT MergeGeneric(int16_t x, int16_t y, uint16_t w, uint16_t h, ICANVAS* source, int16_t sx, int16_t sy);
  // Rows of a source written at (x, y); stage: the source after any conversion.
  HRESULT WriteRows(QVF* source, int16_t x, int16_t y, int16_t alpha, bool borrowed, QVF** stage);

  uint32_t stride;
  uint16_t bytesPerPixel;
  uint8_t* block;
  size_t blockBytes;
};

class RGB24PICTURE : public GENERICPICTURE {
 public:
  using GENERICPICTURE::GENERICPICTURE;
  HRESULT TRANSFER(ICANVAS* source) override;
  HRESULT MERGERECT(int16_t x, int16_t y, uint16_t w, uint16_t h, ICANVAS* source, int16_t sx, int16_t sy) override;
  // Straight from the picture's memory.
  HRESULT PAINT(HDC dc, int16_t x, int16_t y, uint16_t w, uint16_t h, int16_t sx, int16_t sy, uint16_t sw,
                uint16_t sh, DWORD rop) override;
  // The 8-bit merge of a source over the colour plane; alphaPlane, when given, is merged too.
  HRESULT Merge8(int16_t x, int16_t y, uint16_t w, uint16_t h, ICANVAS* source, int16_t sx, int16_t sy,
                 GENERICPICTURE* alphaPlane);
};

class MONO8PICTURE : public GENERICPICTURE {
 public:
  using GENERICPICTURE::GENERICPICTURE;
  HRESULT MAKEPICBUF(const GUID& model, int16_t translate, IPICBUF** out) override;
  HRESULT TRANSFER(ICANVAS* source) override;
  HRESULT RECTTODIB(int16_t x, int16_t y, uint16_t w, uint16_t h, BITMAPINFO** info, BYTE** bits) override;
  HRESULT RECTFROMDIB(int16_t x, int16_t y, uint16_t w, uint16_t h, const BITMAPINFO* info, const BYTE* bits,
                      int16_t dx, int16_t dy) override;
  // Straight from the picture's memory, with a grey table.
  HRESULT PAINT(HDC dc, int16_t x, int16_t y, uint16_t w, uint16_t h, int16_t sx, int16_t sy, uint16_t sw,
                uint16_t sh, DWORD rop) override;
};

class RGBPLUSAPICTURE : public RGB24PICTURE {
 public:
  RGBPLUSAPICTURE(ICOLORMODEL* colourModel, ICOLORMODEL* alphaModel, IUnknown* outer, RELEASECALLBACK callback);
  ~RGBPLUSAPICTURE() override;

  BOOL ALLOCATE() override;
  BOOL ALLOCATESIZE(uint16_t w, uint16_t h) override;
  void FREE() override;
  HRESULT TRANSFER(ICANVAS* source) override;
  HRESULT MAKEPICBUF(const GUID& model, int16_t translate, IPICBUF** out) override;
  HRESULT COPYRECT(int16_t x, int16_t y, uint16_t w, uint16_t h, ICANVAS* source, int16_t sx, int16_t sy) override;
  HRESULT MERGERECT(int16_t x, int16_t y, uint16_t w, uint16_t h, ICANVAS* source, int16_t sx, int16_t sy) override;
  bool HASPIXELS() override { return block != nullptr && alpha.block != nullptr; }

  MONO8PICTURE alpha;  // the alpha plane, aggregated in this picture
};

// ---- picture buffers ----

class APICBUF : public AUNKNOWN, public IPICBUF, public canvas::CANVASOBJECT {
 public:
  explicit APICBUF(const GUID& model);
  ~APICBUF() override;

  HRESULT QUERYINTERFACE(REFIID id, void** out) override;
  uint32_t ADDREF() override;
  uint32_t RELEASE() override;
  HRESULT LOOKUP(REFIID id, void** out) override;

  const GUID& MODELID() override;
  void* GATHERPIXELS(void* destination, const int16_t* xs, const int16_t* ys, uint16_t n) override;
  const void* SCATTERPIXELS(const void* source, const int16_t* xs, const int16_t* ys, uint16_t n) override;
  HRESULT COPYRECT(int16_t x, int16_t y, uint16_t w, uint16_t h, ICANVAS* source, int16_t sx, int16_t sy) override;

  GUID modelId;  // a copy: a model served from elsewhere may go before the buffer does
};

class PICBUFDIRECT : public APICBUF {
 public:
  PICBUFDIRECT(const GUID& model, GENERICPICTURE* picture, uint16_t bytesPerPixel);
  ~PICBUFDIRECT() override;

  ICANVAS* PICTURE() override;
  void* COPYPIXEL(void* destination, int16_t x, int16_t y) override;
  void* COPYPIXELS(void* destination, int16_t x, int16_t y, uint16_t n) override;
  void* GETPIXEL(int16_t x, int16_t y) override;
  void* GETPIXELS(int16_t x, int16_t y, uint16_t n) override;
  void* GETADDRESS(int16_t x, int16_t y, uint16_t n) override;
  BOOL FLUSH() override;
  const void* PUTPIXEL(const void* source, int16_t x, int16_t y) override;
  const void* PUTPIXELS(const void* source, int16_t x, int16_t y, uint16_t n) override;
  const void* SETPIXELS(const void* pixel, int16_t x, int16_t y, uint16_t n) override;
  const void* SETRECT(const void* pixel, int16_t x, int16_t y, uint16_t w, uint16_t h) override;
  BOOL ISDIRECT() override;
  BOOL SETDIRECT(int16_t flag) override;

  // The picture address of the run, or null when the run leaves the picture or it has no pixels.
  uint8_t* RunAt(int16_t x, int16_t y, uint16_t n) const;
  void* Pending(int16_t x, int16_t y, uint16_t n, bool copy);

  GENERICPICTURE* picture;
  canvas::SCRATCH scratch;
  uint16_t bytesPerPixel;
  uint8_t* pendingAddress;
  int16_t direct;
  int16_t pendingX, pendingY;
  uint16_t pendingCount;
};

struct XLATESTAGE : canvas::CANVASOBJECT {
  XLATESTAGE* next = nullptr;
  XLATESTAGE* previous = nullptr;
  TRANSLATOR to = nullptr;    // the previous model (the base's, for the head) into this one
  TRANSLATOR back = nullptr;  // the reverse
  canvas::SCRATCH scratch;
  uint16_t bytesPerPixel = 0;
  int16_t hasImage = 0;
};

class PICBUFXLATE : public APICBUF {
 public:
  PICBUFXLATE(const GUID& model, IPICBUF* base);
  ~PICBUFXLATE() override;

  ICANVAS* PICTURE() override;
  void* COPYPIXEL(void* destination, int16_t x, int16_t y) override;
  void* COPYPIXELS(void* destination, int16_t x, int16_t y, uint16_t n) override;
  void* GETPIXEL(int16_t x, int16_t y) override;
  void* GETPIXELS(int16_t x, int16_t y, uint16_t n) override;
  void* GETADDRESS(int16_t x, int16_t y, uint16_t n) override;
  BOOL FLUSH() override;
  const void* PUTPIXEL(const void* source, int16_t x, int16_t y) override;
  const void* PUTPIXELS(const void* source, int16_t x, int16_t y, uint16_t n) override;
  const void* SETPIXELS(const void* pixel, int16_t x, int16_t y, uint16_t n) override;
  const void* SETRECT(const void* pixel, int16_t x, int16_t y, uint16_t w, uint16_t h) override;
  BOOL ISDIRECT() override;
  BOOL SETDIRECT(int16_t flag) override;

  // The chain from the base model to the requested one within depth stages: 0, 0x80000001 when
  // there is none, 0x80000002 when a stage cannot be had.
  HRESULT FINDCHAIN(int16_t depth, ICOLORMODEL* from, ICOLORMODEL* to);
  XLATESTAGE* NewStage(TRANSLATOR to, TRANSLATOR back, ICOLORMODEL* model);
  void PushFront(XLATESTAGE* stage);
  void PushBack(XLATESTAGE* stage);
  void Unlink(XLATESTAGE* stage);
  // The pixel converted back through the whole chain into the base model, in the head's scratch
  // (or the base buffer's address); null when memory runs out.
  const void* Back(const void* source, int16_t x, int16_t y, uint16_t n);

  IPICBUF* base;
  XLATESTAGE* head;
  XLATESTAGE* tail;
  int16_t pendingX, pendingY;
  uint16_t pendingCount;
  int16_t pictureHasImage;
};

// Buffers on the two planes of an RGBPLUSAPICTURE.
class RGBPLUSAPICBUF : public APICBUF {
 public:
  RGBPLUSAPICBUF(RGBPLUSAPICTURE* picture, const GUID& model);
  ~RGBPLUSAPICBUF() override;

  ICANVAS* PICTURE() override;
  void* COPYPIXEL(void* destination, int16_t x, int16_t y) override;
  void* COPYPIXELS(void* destination, int16_t x, int16_t y, uint16_t n) override;
  void* GETPIXEL(int16_t x, int16_t y) override;
  void* GETPIXELS(int16_t x, int16_t y, uint16_t n) override;
  void* GETADDRESS(int16_t x, int16_t y, uint16_t n) override;
  BOOL FLUSH() override;
  const void* PUTPIXEL(const void* source, int16_t x, int16_t y) override;
  const void* PUTPIXELS(const void* source, int16_t x, int16_t y, uint16_t n) override;
  const void* SETPIXELS(const void* pixel, int16_t x, int16_t y, uint16_t n) override;
  const void* SETRECT(const void* pixel, int16_t x, int16_t y, uint16_t w, uint16_t h) override;
  BOOL ISDIRECT() override;
  BOOL SETDIRECT(int16_t flag) override;

  // Splits n R, G, B, A pixels into the two planes' addresses.
  static void Split(const uint8_t* source, uint8_t* colour, uint8_t* alpha, uint32_t n);

  RGBPLUSAPICTURE* whole;
  PICBUFDIRECT colour;
  PICBUFDIRECT alphaPlane;
  canvas::SCRATCH scratch;
  uint16_t bytesPerPixel;
  uint8_t* pendingColour;
  uint8_t* pendingAlpha;
  uint16_t pendingCount;
};

class RGBPLUSARGBBUF : public PICBUFDIRECT {
 public:
  explicit RGBPLUSARGBBUF(RGBPLUSAPICTURE* picture);
  BOOL FLUSH() override;
  const void* PUTPIXEL(const void* source, int16_t x, int16_t y) override;
  const void* PUTPIXELS(const void* source, int16_t x, int16_t y, uint16_t n) override;
  const void* SETPIXELS(const void* pixel, int16_t x, int16_t y, uint16_t n) override;
  const void* SETRECT(const void* pixel, int16_t x, int16_t y, uint16_t w, uint16_t h) override;

  PICBUFDIRECT alphaPlane;
};

class RGBPLUSAALPHABUF : public PICBUFDIRECT {
 public:
  explicit RGBPLUSAALPHABUF(RGBPLUSAPICTURE* picture);
  ~RGBPLUSAALPHABUF() override;
  ICANVAS* PICTURE() override;

  RGBPLUSAPICTURE* whole;
};

namespace canvas {
// The buffer factory every MAKEPICBUF ends in: base itself when the models agree, else a
// translating buffer over it (when translation is allowed).
HRESULT MAKEANYPICBUF(IPICBUF* base, const GUID& baseModel, const GUID& model, int16_t translate, IPICBUF** out);



// The picture behind an interface when it is one of ours, else null.
APICTURE* OwnPicture(ICANVAS* picture);
}  // namespace canvas

// ---- row sources over pictures ----

class PICTRECTFILTER : public QVFILTER {
 public:
  PICTRECTFILTER(int16_t& x, int16_t& y);
  ~PICTRECTFILTER() override;
  HRESULT INITIALIZE(ICANVAS* picture, const GUID& model, uint16_t width, uint16_t height);
  const QVBUFFER* PROCESSROW() override;
  void PROCESSRESTORE() override;

  IPICBUF* buffer;
  QVBUFFER* row;
  int16_t* py;
  int16_t* px;
  uint16_t rowWidth;
  int16_t currentX, currentY;
  uint16_t count;
  uint16_t pictureHeight;
  uint16_t byteOffset;
  uint16_t pictureWidth;
  // A 24-bit model's B, G, R pixels are read here and spread into 4-byte R, G, B, spare pixels.
  canvas::SCRATCH spread;
  bool spreads;
};

class PICTSOURCEFILTER : public PICTRECTFILTER {
 public:
  PICTSOURCEFILTER();
  HRESULT INITIALIZE(ICANVAS* picture, const GUID& model, int16_t x, int16_t y, uint16_t width, uint16_t height);

  int16_t originY;
  int16_t originX;
};
