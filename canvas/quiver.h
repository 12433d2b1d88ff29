// Pictures over the imaging library's tiled images (RGBPACKEDMODEL, RGBAPACKEDMODEL, MONO8MODEL,
// ALPHA8MODEL): QUIVERPICTURE, its buffer PICBUFQUIVER reading and writing pixels in the tiles,
// and QVPICTRECTFILTER, a row source over a movable rectangle of the image. Private to the library.
#pragma once

#include "canvasimpl.h"
#include "qv/qvimg.h"
#include "qv/qvimgaccess.h"

class PICBUFQUIVER;

class QUIVERPICTURE : public AAGGREGATE, public APICTURE, public IQUIVERPICTURE, public canvas::CANVASOBJECT {
 public:
  QUIVERPICTURE(ICOLORMODEL* model, IUnknown* outer);
  ~QUIVERPICTURE() override;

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
  HRESULT RECTTODIB(int16_t x, int16_t y, uint16_t w, uint16_t h, BITMAPINFO** info, BYTE** bits) override;
  HRESULT RECTFROMDIB(int16_t x, int16_t y, uint16_t w, uint16_t h, const BITMAPINFO* info, const BYTE* bits,
                      int16_t dx, int16_t dy) override;
  HRESULT PAINT(HDC dc, int16_t x, int16_t y, uint16_t w, uint16_t h, int16_t sx, int16_t sy, uint16_t sw,
                uint16_t sh, DWORD rop) override;
  HRESULT CLONE(ICANVAS** out) override;
  HRESULT PIPELINE(int16_t x, int16_t y, uint16_t w, uint16_t h, int16_t alpha, QVF** out) override;
  HRESULT PASTE(QVF* source, int16_t x, int16_t y, int16_t alpha) override;
  HRESULT PUTRECT(QVF* source, int16_t x, int16_t y) override;
  HRESULT RECTSTREAM(int16_t* px, int16_t* py, uint16_t w, uint16_t h, QVF** out) override;
  bool HASPIXELS() override { return image.REP() && image->ISVALID(); }

  QVIMG* IMAGE() override;
  HRESULT ASSIGNIMAGE(ICANVAS* other) override;

  // Every open buffer deletes its accessor; the next pixel access asks for a new one.
  void DropAccessors();
  // The band a row source of the picture reads: the alpha band alone when asked and there is one.
  int32_t Band(int16_t alpha);

  QVIMG image;
  uint16_t pixelSize;
  PICBUFQUIVER* firstBuffer;
  PICBUFQUIVER* lastBuffer;
};

class PICBUFQUIVER : public APICBUF {
 public:
  PICBUFQUIVER(const GUID& model, QUIVERPICTURE* picture, uint16_t pixelSize);
  ~PICBUFQUIVER() override;

  ICANVAS* PICTURE() override;
  void* COPYPIXEL(void* destination, int16_t x, int16_t y) override;
  void* COPYPIXELS(void* destination, int16_t x, int16_t y, uint16_t n) override;
  void* GETPIXEL(int16_t x, int16_t y) override;
  void* GETPIXELS(int16_t x, int16_t y, uint16_t n) override;
  void* GATHERPIXELS(void* destination, const int16_t* xs, const int16_t* ys, uint16_t n) override;
  void* GETADDRESS(int16_t x, int16_t y, uint16_t n) override;
  BOOL FLUSH() override;
  const void* PUTPIXEL(const void* source, int16_t x, int16_t y) override;
  const void* PUTPIXELS(const void* source, int16_t x, int16_t y, uint16_t n) override;
  const void* SCATTERPIXELS(const void* source, const int16_t* xs, const int16_t* ys, uint16_t n) override;
  const void* SETPIXELS(const void* pixel, int16_t x, int16_t y, uint16_t n) override;
  const void* SETRECT(const void* pixel, int16_t x, int16_t y, uint16_t w, uint16_t h) override;
  HRESULT COPYRECT(int16_t x, int16_t y, uint16_t w, uint16_t h, ICANVAS* source, int16_t sx, int16_t sy) override;
  BOOL ISDIRECT() override;
  BOOL SETDIRECT(int16_t flag) override;

  // An accessor of at least that mode (0 read, 1 write); false when none can be had.
  bool Access(int16_t mode);
  // The address of pixel (x, y) in the tiles, or null outside the image or without a tile.
  uint8_t* PixelAddress(int16_t x, int16_t y);
  bool RunInside(int16_t x, int16_t y, uint32_t n) const;
  uint32_t Value(const void* pixel) const;
  void DropAccessor();

  QUIVERPICTURE* picture;
  QVIMGACCESS* accessor;
  QVIMGBASICACCESS* basic;  // the accessor's row table, when it has one
  canvas::SCRATCH work;
  uint16_t pixelSize;
  int16_t mode;
  PICBUFQUIVER* next;
  PICBUFQUIVER* previous;
  int16_t pendingX, pendingY;
  uint16_t pendingCount;
};

class QVPICTRECTFILTER : public QVFILTER {
 public:
  QVPICTRECTFILTER(int16_t& x, int16_t& y);
  ~QVPICTRECTFILTER() override;
  HRESULT INITIALIZE(const QVIMG& image, uint16_t w, uint16_t h);
  const QVBUFFER* PROCESSROW() override;
  void PROCESSRESTORE() override;

  QVIMGACCESS* accessor;
  QVIMG held;  // keeps the image the accessor reads alive
  int16_t* px;
  int16_t* py;
  int32_t currentX, currentY;
};
