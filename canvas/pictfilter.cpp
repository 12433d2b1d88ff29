// Row sources over pictures: PICTRECTFILTER reads a rectangle of any picture in a requested
// model, its origin read through the caller's two positions at every restart; PICTSOURCEFILTER
// keeps that origin itself. Rows outside the picture are zero; 24-bit models give 4-byte
// R, G, B, spare pixels, as three-band rows of the imaging library are laid out.
#include <cstring>

#include "canvasimpl.h"
#include "qv/huspace.h"

PICTRECTFILTER::PICTRECTFILTER(int16_t& x, int16_t& y)
    : QVFILTER(0),
      buffer(nullptr),
      row(nullptr),
      py(&y),
      px(&x),
      rowWidth(0),
      currentX(0),
      currentY(0),
      count(0),
      pictureHeight(0),
      byteOffset(0),
      pictureWidth(0),
      spreads(false) {}

PICTRECTFILTER::~PICTRECTFILTER() {
  delete row;
  if (buffer) buffer->RELEASE();
}

HRESULT PICTRECTFILTER::INITIALIZE(ICANVAS* picture, const GUID& model, uint16_t w, uint16_t h) {
  if (!picture) return E_POINTER;
  pictureHeight = picture->HEIGHT();
  pictureWidth = picture->WIDTH();
  rowWidth = w;
  HRESULT result = picture->MAKEPICBUF(model, 1, &buffer);
  if (FAILED(result)) return result;
  HOLDER<ICOLORMODEL> found;
  result = FINDCOLORMODEL(model, found.OUT());
  if (FAILED(result)) return result;
  uint16_t bits = found->BITCOUNT();
  if (bits == 32) {
    INIT(QVSIZE(w, h), QVPIXTYP(4), HURGB);
  } else if (bits == 8) {
    INIT(QVSIZE(w, h), QVPIXTYP(2), HUGRAY);
  } else if (bits == 24) {
    INIT(QVSIZE(w, h), QVPIXTYP(3), HURGB);
    spreads = true;
  } else {
    return E_NOTIMPL;
  }
  row = NEWQVBUFFER(BYTESPERROW(), nullptr);
  if (!row) return E_OUTOFMEMORY;
  if (spreads && !spread.Grow(w ? w : 1, 3)) return E_OUTOFMEMORY;
  PROCESSRESTORE();
  return S_OK;
}

void PICTRECTFILTER::PROCESSRESTORE() {
  currentY = *py;
  currentX = *px;
  count = rowWidth;
  byteOffset = 0;
  uint16_t pixelBytes = PIXTYP().code >= 3 ? 4 : 1;
  if (currentX < 0) {
    if (-int32_t(currentX) > count) {
      count = 0;
    } else {
      count = uint16_t(count + currentX);
      byteOffset = uint16_t(-int32_t(currentX) * pixelBytes);
      currentX = 0;
    }
  }
  if (currentX >= pictureWidth) count = 0;
  else if (int32_t(currentX) + count > pictureWidth) count = uint16_t(pictureWidth - currentX);
  if (row) std::memset(row->ROW(), 0, size_t(row->BYTESPERROW()));
}

const QVBUFFER* PICTRECTFILTER::PROCESSROW() {
  int16_t y = currentY;
  currentY = int16_t(currentY + 1);
  if (count == 0) return row;
  auto* out = static_cast<uint8_t*>(row->ROW());
  if (y >= 0 && y < pictureHeight) {
    if (spreads) {
      // B, G, R pixels spread into R, G, B, spare.
      if (!buffer->COPYPIXELS(spread.data, currentX, y, count)) return row;
      uint8_t* d = out + byteOffset;
      const uint8_t* s = spread.data;
      for (uint16_t i = 0; i < count; ++i, d += 4, s += 3) d[0] = s[2], d[1] = s[1], d[2] = s[0], d[3] = 0;
    } else {
      buffer->COPYPIXELS(out + byteOffset, currentX, y, count);
    }
  } else if (y == pictureHeight) {
    std::memset(out, 0, size_t(row->BYTESPERROW()));
  }
  return row;
}

PICTSOURCEFILTER::PICTSOURCEFILTER() : PICTRECTFILTER(originX, originY), originY(0), originX(0) {}

HRESULT PICTSOURCEFILTER::INITIALIZE(ICANVAS* picture, const GUID& model, int16_t x, int16_t y, uint16_t w,
                                     uint16_t h) {
  originX = x;
  originY = y;
  return PICTRECTFILTER::INITIALIZE(picture, model, w, h);
}
