// The picture library's public face: the interfaces of a picture (ICANVAS), a picture buffer
// (IPICBUF) and a colour model (ICOLORMODEL), the identifiers of the interfaces and of the 15
// built-in colour models, the translator records the models publish, and the plain exports the
// host calls (MAKEPICTURE, MAKEAGGPICTURE, FINDCOLORMODEL and the OLE server entries).
#pragma once

#include <cstdint>

#include "platform/gdi.h"
#include "platform/ole.h"
#include "platform/vfw.h"

#define ICANVAS_API __attribute__((visibility("default")))

class QVF;
struct ICANVAS;
struct IPICBUF;
struct ICOLORMODEL;

// Converts count pixels from one model's layout to another's; the pixels of both runs lie next
// to each other. Channels the conversion does not name keep what the destination held.
using TRANSLATOR = void (*)(void* destination, const void* source, uint16_t count);

// One entry of a model's translation list; a list ends with an entry whose id is null.
struct TRANSLATION {
  const GUID* id;       // the other model
  TRANSLATOR to;        // this model to the other
  TRANSLATOR from;      // the other model to this one
};

struct ICOLORMODEL : IUnknown {
  virtual uint16_t BITCOUNT() = 0;
  // Bytes for n pixels in 16 bits; it wraps for large n, so the library never sizes a run by it.
  virtual uint16_t BYTECOUNT(uint16_t n) = 0;
  virtual BOOL HASALPHA() = 0;
  virtual BOOL HASIMAGE() = 0;
  virtual const GUID& MODELID() = 0;
  virtual void* BLACK() = 0;
  // A new picture of the model's picture class without pixels, aggregated in outer when given;
  // out receives its inner unknown with one reference. 0x80000002 without memory,
  // 0x80000001 for models whose pictures the library cannot make.
  virtual HRESULT MAKEMODELPICTURE(IUnknown** out, IUnknown* outer) = 0;
  // The first entry of this model's list for the target that names the target: its two
  // translators into to (this model to the target) and from; false, nothing stored, otherwise.
  virtual BOOL GETTRANSLATOR(ICOLORMODEL* target, TRANSLATOR* to, TRANSLATOR* from) = 0;
  // The id of entry i of the list this model publishes for the target, or null past its end.
  virtual const GUID* LISTTRANSLATIONS(ICOLORMODEL* target, int16_t i) = 0;

 protected:
  ~ICOLORMODEL() = default;
};

// Pixel access to a picture in one model. x, y are top-down picture coordinates; a run that
// reaches outside the picture, or a picture without pixels, answers null and touches nothing.
// GETPIXEL(S) and GETADDRESS leave the run pending until FLUSH writes it back.
struct IPICBUF : IUnknown {
  virtual ICANVAS* PICTURE() = 0;  // no reference added
  virtual const GUID& MODELID() = 0;
  virtual void* COPYPIXEL(void* destination, int16_t x, int16_t y) = 0;
  virtual void* COPYPIXELS(void* destination, int16_t x, int16_t y, uint16_t n) = 0;
  virtual void* GETPIXEL(int16_t x, int16_t y) = 0;
  virtual void* GETPIXELS(int16_t x, int16_t y, uint16_t n) = 0;
  virtual void* GATHERPIXELS(void* destination, const int16_t* xs, const int16_t* ys, uint16_t n) = 0;
  virtual void* GETADDRESS(int16_t x, int16_t y, uint16_t n) = 0;
  virtual BOOL FLUSH() = 0;
  virtual const void* PUTPIXEL(const void* source, int16_t x, int16_t y) = 0;
  virtual const void* PUTPIXELS(const void* source, int16_t x, int16_t y, uint16_t n) = 0;
  virtual const void* SCATTERPIXELS(const void* source, const int16_t* xs, const int16_t* ys, uint16_t n) = 0;
  virtual const void* SETPIXELS(const void* pixel, int16_t x, int16_t y, uint16_t n) = 0;
  virtual const void* SETRECT(const void* pixel, int16_t x, int16_t y, uint16_t w, uint16_t h) = 0;
  virtual HRESULT COPYRECT(int16_t x, int16_t y, uint16_t w, uint16_t h, ICANVAS* source, int16_t sx,
                           int16_t sy) = 0;
  virtual BOOL ISDIRECT() = 0;
  virtual BOOL SETDIRECT(int16_t flag) = 0;

 protected:
  ~IPICBUF() = default;
};

// A picture: a rectangle of pixels in one colour model, (0, 0) at the top left.
struct ICANVAS : IUnknown {
  virtual uint16_t WIDTH() = 0;
  virtual uint16_t HEIGHT() = 0;
  virtual uint16_t DEPTH() = 0;
  virtual BOOL HASALPHA() = 0;
  virtual BOOL HASIMAGE() = 0;
  virtual BOOL ALLOCATE() = 0;
  virtual BOOL ALLOCATESIZE(uint16_t width, uint16_t height) = 0;
  virtual void FREE() = 0;
  virtual HRESULT TRANSFER(ICANVAS* source) = 0;
  virtual ICOLORMODEL* COLORMODEL() = 0;  // no reference added
  virtual HRESULT MAKEPICBUF(const GUID& model, int16_t translate, IPICBUF** out) = 0;
  virtual HRESULT COPYRECT(int16_t x, int16_t y, uint16_t w, uint16_t h, ICANVAS* source, int16_t sx,
                           int16_t sy) = 0;
  virtual HRESULT MERGERECT(int16_t x, int16_t y, uint16_t w, uint16_t h, ICANVAS* source, int16_t sx,
                            int16_t sy) = 0;
  virtual BOOL CLIPRECT(int16_t* x, int16_t* y, uint16_t* w, uint16_t* h, int16_t* ox, int16_t* oy,
                        uint16_t* ow, uint16_t* oh) = 0;
  // A packed DIB in one new global block; info and bits receive its header and its pixels. The
  // caller owns the block (GlobalHandle of info, unlock and free).
  virtual HRESULT RECTTODIB(int16_t x, int16_t y, uint16_t w, uint16_t h, BITMAPINFO** info, BYTE** bits) = 0;
  virtual HRESULT RECTFROMDIB(int16_t x, int16_t y, uint16_t w, uint16_t h, const BITMAPINFO* info,
                              const BYTE* bits, int16_t dx, int16_t dy) = 0;
  virtual HRESULT PAINT(HDC dc, int16_t x, int16_t y, uint16_t w, uint16_t h, int16_t sx, int16_t sy,
                        uint16_t sw, uint16_t sh, DWORD rop) = 0;
  virtual HRESULT PAINTPIPE(HDC dc, int16_t x, int16_t y, uint16_t w, uint16_t h, QVF* pipe, int16_t sx,
                            uint16_t sw, DWORD rop) = 0;
  virtual HRESULT CLONE(ICANVAS** out) = 0;
  // A row source over the rectangle, the caller's.
  virtual HRESULT PIPELINE(int16_t x, int16_t y, uint16_t w, uint16_t h, int16_t alpha, QVF** out) = 0;
  // Writes the source's rows at (x, y) and destroys the source, whatever the result.
  virtual HRESULT PASTE(QVF* source, int16_t x, int16_t y, int16_t alpha) = 0;
  // Writes the source's rows at (x, y); the source stays the caller's, rewound to its first row.
  virtual HRESULT PUTRECT(QVF* source, int16_t x, int16_t y) = 0;
  // A row source over w x h pixels whose origin is read through px, py at every restart.
  virtual HRESULT RECTSTREAM(int16_t* px, int16_t* py, uint16_t w, uint16_t h, QVF** out) = 0;
  virtual ~ICANVAS() = default;
  virtual uint16_t DEPTHBYTES() = 0;
};

class QVIMG;

// The second interface of pictures over the imaging library's images: the image itself, and
// sharing one image between pictures of one model (copied on the first write to either).
struct IQUIVERPICTURE : IUnknown {
  // The picture's own image handle; no reference is added.
  virtual QVIMG* IMAGE() = 0;
  // This picture shares the other's image and takes its size; 0x80000001, nothing changed, when
  // the other is of another model or not a picture over an image.
  virtual HRESULT ASSIGNIMAGE(ICANVAS* other) = 0;

 protected:
  ~IQUIVERPICTURE() = default;
};

// ---- identifiers ----
// {1BE7D0xx-0CA2-101B-8E02-FDFDFDFDFDFD}
constexpr GUID CanvasGuid(uint8_t xx) {
  return GUID{0x1BE7D000u | xx, 0x0CA2, 0x101B, {0x8E, 0x02, 0xFD, 0xFD, 0xFD, 0xFD, 0xFD, 0xFD}};
}
inline constexpr IID IID_ICANVAS = CanvasGuid(0x80);
inline constexpr IID IID_IPICBUF = CanvasGuid(0x81);
inline constexpr IID IID_ICOLORMODEL = CanvasGuid(0x82);
inline constexpr CLSID CLSID_RGBMODEL = CanvasGuid(0x90);
inline constexpr CLSID CLSID_RGBAMODEL = CanvasGuid(0x91);
inline constexpr CLSID CLSID_RGBAINTMODEL = CanvasGuid(0x92);
inline constexpr CLSID CLSID_RGBPACKEDMODEL = CanvasGuid(0x93);
inline constexpr CLSID CLSID_RGBAPACKEDMODEL = CanvasGuid(0x94);
inline constexpr CLSID CLSID_HLSMODEL = CanvasGuid(0x95);
inline constexpr CLSID CLSID_HLSAMODEL = CanvasGuid(0x96);
inline constexpr CLSID CLSID_HLSAINTMODEL = CanvasGuid(0x97);
inline constexpr CLSID CLSID_MONOINTMODEL = CanvasGuid(0x9A);
inline constexpr CLSID CLSID_MONO8MODEL = CanvasGuid(0x9B);
inline constexpr CLSID CLSID_ALPHA8MODEL = CanvasGuid(0x9C);
inline constexpr CLSID CLSID_RGBPLUSAMODEL = CanvasGuid(0x9D);
inline constexpr CLSID CLSID_RGBDIBMODEL = CanvasGuid(0x9E);
inline constexpr CLSID CLSID_MONO8DIBMODEL = CanvasGuid(0x9F);
inline constexpr CLSID CLSID_ALPHA8DIBMODEL = CanvasGuid(0xA0);
inline constexpr IID IID_IQUIVERPICTURE = {0x1D935AA0, 0xADE5, 0x101B, {0x8E, 0x02, 0x04, 0x02, 0x1C, 0x00, 0x70, 0x02}};
inline constexpr IID IID_IDRAGPICTURE = {0xE7D06500, 0x3514, 0x101B, {0x8E, 0x02, 0xFD, 0xFD, 0xFD, 0xFD, 0xFD, 0xFD}};
inline constexpr IID IID_IDRAGRENDER = {0x8E749700, 0x4E0B, 0x101B, {0x8E, 0x02, 0xFD, 0xFD, 0xFD, 0xFD, 0xFD, 0xFD}};

// The library's own result code for a class id no built-in model has.
constexpr HRESULT CO_E_CLASSNOTSERVED = HRESULT(0x800401F2u);

// ---- the host's view painter and the drag picture ----

// The host's painter of one frame view, through which the drag picture paints; the host
// implements it.
struct IFRAMEVIEWPAINT : IUnknown {
  // Paints the rectangle of the picture that starts at (sx, sy) so that it covers the view
  // rectangle (x, y, w, h), in background coordinates. The drag picture does not look at the result.
  virtual HRESULT PAINTREGION(HDC dc, ICANVAS* picture, int16_t x, int16_t y, uint16_t w, uint16_t h, int16_t sx,
                              int16_t sy) = 0;
  // The point in background coordinates mapped to the view window's device coordinates, written
  // to out; answers out.
  virtual POINT* MAPPOINT(POINT* out, POINT in) = 0;

 protected:
  ~IFRAMEVIEWPAINT() = default;
};

// How CHANGEFOREGROUND uses the alpha of what is dragged: DRAGALPHA_TRIM shrinks the rectangle
// to the pixels whose alpha is not 0; every other value only clips it to the picture.
using tagDRAGALPHAUSE = int16_t;
constexpr tagDRAGALPHAUSE DRAGALPHA_CLIP = 0;
constexpr tagDRAGALPHAUSE DRAGALPHA_TRIM = 2;

// What is dragged: a picture, a mask, or both.
struct IDRAGPICTURE : IUnknown {
  // The two work pictures (ALPHA8MODEL) at w x h; the second gets pixels only when flag is set.
  virtual HRESULT ALLOCATE(uint16_t w, uint16_t h, int16_t flag) = 0;
  // ALLOCATE unless the work pictures are already large enough.
  virtual HRESULT ALLOCATEMORE(uint16_t w, uint16_t h, int16_t flag) = 0;
  // Releases every picture and the painter the drag holds.
  virtual void FREE() = 0;
  // The dragged rectangle (x, y, w, h) of the picture, limited by the mask's alpha when a mask is
  // given; mask pixel (i, j) lies over picture pixel (i + mx, j + my). Either may be null.
  virtual HRESULT CHANGEFOREGROUND(ICANVAS* picture, int16_t x, int16_t y, uint16_t w, uint16_t h,
                                   tagDRAGALPHAUSE alphaUse, ICANVAS* mask, int16_t mx, int16_t my) = 0;

 protected:
  ~IDRAGPICTURE() = default;
};

// The feedback in the view: compose at a place, paint, erase.
struct IDRAGRENDER : IUnknown {
  // The view's painter, its picture under the drag and an overlay whose alpha hides the dragged
  // thing; each may be null. Each is held with one reference.
  virtual HRESULT CHANGEBACKGROUND(IFRAMEVIEWPAINT* painter, ICANVAS* background, ICANVAS* overlay) = 0;
  // Composes the part (x, y, w, h) of the dragged rectangle at (vx, vy) of the view; the overlay
  // lies at an offset (ox, oy) from the view. On failure PAINT paints the dragged picture itself.
  virtual HRESULT RENDER(int16_t x, int16_t y, uint16_t w, uint16_t h, int16_t vx, int16_t vy, int16_t ox,
                         int16_t oy) = 0;
  virtual void EXTENT(RECT* out) = 0;
  virtual void SETPREVEXTENT(int16_t x, int16_t y, uint16_t w, uint16_t h) = 0;
  virtual void GETPREVEXTENT(RECT* out) = 0;
  // Restores what the last painting uncovered and paints the composed image (or a focus rectangle
  // when there is nothing to paint over); answers 0.
  virtual HRESULT PAINT(HDC dc) = 0;
  // Removes the last painting: the background repainted there, or the focus rectangle drawn again.
  virtual void ERASE(HDC dc) = 0;

 protected:
  ~IDRAGRENDER() = default;
};

// ---- extra filters and masks ----

// A 32-bit colour in the byte order of a four-band pixel: red, green, blue, alpha in memory.
using RGBAPACKED = uint32_t;

extern "C" {
// The blend of A and B by the matte (A where it is on, B where it is off): the imaging library's
// blend when neither A nor B has four bands, else the picture library's own, which keeps alpha.
// Null when memory runs out; the inputs then stay the caller's.
ICANVAS_API QVF* NEWQVFALPHAMATTEBLEND(QVF* a, QVF* b, QVF* matte);
// A checkerboard of w x h whose squares (sw x sh) are laid as if it began at (x, y) of a board
// starting with the first colour at (0, 0). 0x80000001 for a square side of 0, 0x80000002 without
// memory.
ICANVAS_API HRESULT NEWCHECKERBOARD(QVF** out, int16_t x, int16_t y, uint16_t w, uint16_t h, uint16_t sw,
                                    uint16_t sh, const RGBAPACKED& first, const RGBAPACKED& second);
// Mask A limited by mask B (invert: by B's inverse). On failure the inputs stay the caller's.
ICANVAS_API HRESULT NEWINTERSECTMASK(QVF* a, QVF* b, int16_t invert, QVF** out);
// The image with an alpha from the key source: 0 where its byte is the index (one-band keys) or
// its colour lies within the tolerance of (red, green, blue), else 255, the edge softened over a
// radius when soften is not 0. Both pipes belong to the result, and are deleted on failure.
ICANVAS_API HRESULT MAKECHROMAFILTER(QVF* image, QVF* key, int16_t index, int16_t red, int16_t green, int16_t blue,
                                     int16_t tolerance, int16_t soften, QVF** out);
// The destination's rectangle (x, y, w, h) cut by the source's alpha from (sx, sy): kept where the
// alpha is on (intersect), removed there (subtract), or made opaque there (add). An empty clip
// answers 0 and changes nothing.
ICANVAS_API HRESULT INTERSECTMASKPIC(ICANVAS* destination, int16_t x, int16_t y, uint16_t w, uint16_t h,
                                     ICANVAS* source, int16_t sx, int16_t sy);
ICANVAS_API HRESULT ADDMASKPIC(ICANVAS* destination, int16_t x, int16_t y, uint16_t w, uint16_t h, ICANVAS* source,
                               int16_t sx, int16_t sy);
ICANVAS_API HRESULT SUBTRACTMASKPIC(ICANVAS* destination, int16_t x, int16_t y, uint16_t w, uint16_t h,
                                    ICANVAS* source, int16_t sx, int16_t sy);
// A new drag picture, aggregated in outer when given; out receives its inner unknown with one
// reference. 0x80000002 without memory.
ICANVAS_API HRESULT MAKEDRAGPICTURE(IUnknown* outer, IUnknown** out);
}

extern "C" {
// A picture of the model with pixels of the size (width in the high 16 bits, height in the low).
// Without memory for the pixels: 0x80000002 with the picture, without pixels, still in out.
ICANVAS_API HRESULT MAKEPICTURE(const GUID& model, uint32_t size, ICANVAS** out);
// A picture of the model without pixels, aggregated in outer when given; out receives its inner
// unknown. The size is not used.
ICANVAS_API HRESULT MAKEAGGPICTURE(const GUID& model, uint32_t size, IUnknown* outer, IUnknown** out);
// The model with one reference: a built-in one, else whatever OLE's CoCreateInstance serves.
ICANVAS_API HRESULT FINDCOLORMODEL(const GUID& model, ICOLORMODEL** out);
ICANVAS_API HRESULT DLLGETCLASSOBJECT(const CLSID& clsid, const IID& id, void** out);
// 1 while models are handed out (or locks are held), else 0.
ICANVAS_API HRESULT DLLCANUNLOADNOW();
}

// The 15 built-in models in table order, as C++ callers (the host's commands, tests) list them.
namespace canvas {
struct ModelEntry {
  const char* name;  // "RGBMODEL" ...
  const CLSID* id;
};
ICANVAS_API const ModelEntry* BuiltInModels();  // 15 entries
constexpr int kModelCount = 15;

// A packed DIB in one global block, locked: the 40-byte header, the colour table (2^bits zeroed
// entries for 8 bits or fewer) and the bits, rows padded to 4 bytes. With *block null a new block
// is made (size, when given, receives its size); a given block is reused when *size says it is big
// enough, else grown. rowBytes and bitsOut, when given, receive the row size and the bits' start.
// 0x80000002 when the block cannot be had or grown (a grown block stays as it was) or its size is
// more than a DWORD holds.
ICANVAS_API HRESULT MAKEPACKEDDIB(uint16_t bits, uint16_t width, uint16_t height, uint32_t* rowBytes,
                                  BITMAPINFO** block, BYTE** bitsOut, DWORD* size);
// Unlocks and frees a block MAKEPACKEDDIB made, by the address of its header.
ICANVAS_API void FreePackedDib(BITMAPINFO* info);

// ---- DIB pipes and painting ----
// A row source over the rectangle (x, y, w, h) of an uncompressed DIB of 1, 4, 8 or 24 bits, in
// the DIB's top-down rows, in a depth of 1, 8 (the raw indices as grey) or 24 bits (4-byte R, G,
// B, 0 pixels); pixels outside the DIB come out 0. The pipe reads the DIB in place and becomes
// the caller's. 0x80000001 for a depth other than 1, 8 or 24 or below the DIB's, and for a DIB
// that fails the header or block checks; 0x80000002 without memory.
ICANVAS_API HRESULT MAKEDIBPIPE(const BITMAPINFO* info, const BYTE* bits, uint16_t depth, int16_t x, int16_t y,
                                uint16_t w, uint16_t h, QVF** out);
// A packed DIB of w x h (MAKEPACKEDDIB's block rules) holding the pipe's rows at the offsets,
// cut to the DIB, the rest 0: 8-bit with a grey table for grey sources or no pipe, else 24-bit.
// The pipe is consumed.
ICANVAS_API HRESULT DIBFROMPIPE(QVF* pipe, int16_t xOffset, int16_t yOffset, uint16_t w, uint16_t h,
                                BITMAPINFO** block, BYTE** bitsOut, DWORD* size);
// The whole pipe as a new packed DIB; the pipe is consumed.
ICANVAS_API HRESULT PIPETODIB(QVF* pipe, BITMAPINFO** block, BYTE** bitsOut);
// Paints the pipe's columns sx .. sx + sw into (x, y, w, h) of the DC, in strips: rop 0 through a
// DrawDib handle opened for the call (StretchDIBits when none), any other rop with StretchDIBits.
// The pipe stays the caller's, read to its end.
ICANVAS_API HRESULT PAINTPIPE(HDC dc, int16_t x, int16_t y, uint16_t w, uint16_t h, QVF* pipe, int16_t sx,
                              uint16_t sw, DWORD rop);

namespace testing {
// The library allocator's live blocks, and its fault control: let `successes` allocations
// through, then fail every one until ResetFaults (negative successes: none fail).
ICANVAS_API size_t BlocksInUse();
ICANVAS_API void FailAfter(int32_t successes);
ICANVAS_API void ResetFaults();
// Successful allocations so far (to see which operations allocate).
ICANVAS_API size_t Allocations();
// The live class objects count behind DLLCANUNLOADNOW.
ICANVAS_API int32_t LiveClassObjects();
// The pixel block of one of the library's in-memory pictures: bytes per memory row and block
// size (0 without pixels); false for other pictures.
ICANVAS_API bool PictureLayout(ICANVAS* picture, uint32_t* stride, size_t* blockBytes);
// What the painter did last: strips drawn, rows per strip, bytes per strip row, and the bytes
// of the strip buffer that painting used.
struct PaintStats {
  uint32_t strips;
  uint32_t rowsPerStrip;
  uint32_t stripRowBytes;
  uint32_t bufferBytes;
  uint32_t drawDibPieces;
};
ICANVAS_API PaintStats LastPaint();
// The DrawDib handle the picture's pool node holds now (0: none).
ICANVAS_API HDRAWDIB PictureDrawDib(ICANVAS* picture);
}  // namespace testing
}  // namespace canvas
