// PICBUFQUIVER: a picture buffer over an image's tiles. Single pixels are read and written in
// place through the accessor's row table, runs and fills are one accessor call each; the buffer
// asks its picture for an accessor of the mode it needs, making the image private before a write.
#include <cstring>

#include "quiver.h"

PICBUFQUIVER::PICBUFQUIVER(const GUID& m, QUIVERPICTURE* owner, uint16_t size)
    : APICBUF(m),
      picture(owner),
      accessor(nullptr),
      basic(nullptr),
      pixelSize(size),
      mode(-1),
      next(nullptr),
      previous(nullptr),
      pendingX(0),
      pendingY(0),
      pendingCount(0) {
  // The reference keeps the picture alive as long as this buffer, whose list links and accessor
  // depend on it.
  picture->ADDREF();
  // At the front of the picture's list.
  next = picture->firstBuffer;
  if (next) next->previous = this;
  else picture->lastBuffer = this;
  picture->firstBuffer = this;
}

// Unlinking writes to the picture's firstBuffer and lastBuffer, so the reference is released last.
PICBUFQUIVER::~PICBUFQUIVER() {
  if (next) next->previous = previous;
  else picture->lastBuffer = previous;
  if (previous) previous->next = next;
  else picture->firstBuffer = next;
  delete accessor;
  picture->RELEASE();
}

// basic points to the same object as accessor and must go with it. A mode of -1 makes the next
// Access create a new accessor.
void PICBUFQUIVER::DropAccessor() {
  delete accessor;
  accessor = nullptr;
  basic = nullptr;
  mode = -1;
}

// The mode is -1 for no accessor, 0 for reading and 1 for writing. It is only raised here: a read
// request while a write accessor exists keeps that one. Returns false when the image is missing or
// not valid.
bool PICBUFQUIVER::Access(int16_t wanted) {
  if (wanted < mode) wanted = mode;
  if (accessor && wanted == mode) return true;
  QVIMG& image = picture->image;
  if (!image.REP() || !image->ISVALID()) return false;
  QVIMGACCESS* made = nullptr;
  if (wanted == 0) {
    made = image->NEWREADACCESS(QVSIZE(0, 0), 0);
  } else {
    if (!image.UNSHARE()) return false;
    made = image->NEWWRITEACCESS(QVSIZE(0, 0), 0);
    // Accessors made before UNSHARE may belong to the image as it was shared, so they are dropped.
    // The new one is still held only in made, since this buffer is in the picture's list too.
    if (made) picture->DropAccessors();
  }
  if (!made) return false;
  delete accessor;
  accessor = made;
  basic = dynamic_cast<QVIMGBASICACCESS*>(made);
  mode = wanted;
  return true;
}

// An n of 0 is refused here, unlike in PICBUFDIRECT. With a width of 8, x 5 and n 3 pass, while n
// 4 does not.
bool PICBUFQUIVER::RunInside(int16_t x, int16_t y, uint32_t n) const {
  return x >= 0 && y >= 0 && y < picture->height && uint32_t(x) + n <= picture->width && n > 0;
}

// Needs a successful Access and checked coordinates. The row table is the short way; rows or words
// outside its range, and empty entries, go through LOCATE. For x 10, 1-byte pixels use word 2 and
// byte offset 10, while 3-byte and 4-byte pixels use word 10 and offset 40.
uint8_t* PICBUFQUIVER::PixelAddress(int16_t x, int16_t y) {
  // 1-byte pixels lie four to a 32-bit word.
  uint32_t word = pixelSize == 1 ? uint32_t(x) >> 2 : uint32_t(x);
  uint8_t* row = nullptr;
  if (basic && basic->rowTable && y >= basic->firstRow && y <= basic->lastRow && word >= basic->firstWord &&
      word <= basic->lastWord)
    row = basic->rowTable[y];
  if (!row) row = static_cast<uint8_t*>(accessor->LOCATE(int32_t(word), y));
  if (!row) return nullptr;
  return row + (pixelSize == 1 ? size_t(x) : 4 * size_t(x));
}

// A 3-byte pixel is widened with a zero top byte: 0x11, 0x22, 0x33 give 0x332211.
uint32_t PICBUFQUIVER::Value(const void* pixel) const {
  const auto* p = static_cast<const uint8_t*>(pixel);
  if (pixelSize == 1) return p[0];
  if (pixelSize == 3) return p[0] | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

ICANVAS* PICBUFQUIVER::PICTURE() { return picture; }

void* PICBUFQUIVER::COPYPIXEL(void* destination, int16_t x, int16_t y) {
  if (!RunInside(x, y, 1) || !Access(0)) return nullptr;
  uint8_t* at = PixelAddress(x, y);
  if (!at) return nullptr;
  std::memcpy(destination, at, pixelSize == 3 ? 3 : pixelSize);
  return static_cast<uint8_t*>(destination) + pixelSize;
}

void* PICBUFQUIVER::COPYPIXELS(void* destination, int16_t x, int16_t y, uint16_t n) {
  if (!RunInside(x, y, n) || !Access(0)) return nullptr;
  accessor->READ(x, y, n, destination);
  return static_cast<uint8_t*>(destination) + size_t(n) * pixelSize;
}

void* PICBUFQUIVER::GETPIXEL(int16_t x, int16_t y) { return GETPIXELS(x, y, 1); }

// The result is a copy in work, which the next GETPIXELS or GETADDRESS reuses. The pending run is
// noted only after a successful read.
void* PICBUFQUIVER::GETPIXELS(int16_t x, int16_t y, uint16_t n) {
  if (!work.Grow(n, pixelSize)) return nullptr;
  if (!(n == 1 ? COPYPIXEL(work.data, x, y) : COPYPIXELS(work.data, x, y, n))) return nullptr;
  pendingX = x, pendingY = y, pendingCount = n;
  return work.data;
}

void* PICBUFQUIVER::GATHERPIXELS(void* destination, const int16_t* xs, const int16_t* ys, uint16_t n) {
  auto* at = static_cast<uint8_t*>(destination);
  for (uint16_t i = 0; i < n; ++i) {
    at = static_cast<uint8_t*>(COPYPIXEL(at, xs[i], ys[i]));
    if (!at) return nullptr;
  }
  return at;
}

void* PICBUFQUIVER::GETADDRESS(int16_t x, int16_t y, uint16_t n) {
  if (!RunInside(x, y, n) || !work.Grow(n, pixelSize)) return nullptr;
  pendingX = x, pendingY = y, pendingCount = n;
  return work.data;
}

// The count is cleared only after a successful write, so a failed flush can be tried again, unlike
// in PICBUFDIRECT.
BOOL PICBUFQUIVER::FLUSH() {
  if (pendingCount == 0) return TRUE;
  const void* done = pendingCount == 1 ? PUTPIXEL(work.data, pendingX, pendingY)
                                       : PUTPIXELS(work.data, pendingX, pendingY, pendingCount);
  if (!done) return FALSE;
  pendingCount = 0;
  return TRUE;
}

const void* PICBUFQUIVER::PUTPIXEL(const void* source, int16_t x, int16_t y) {
  if (!RunInside(x, y, 1) || !Access(1)) return nullptr;
  uint8_t* at = PixelAddress(x, y);
  if (!at) return nullptr;
  // A 3-byte pixel occupies four bytes in the image, so all four are written and the top one
  // becomes zero.
  if (pixelSize == 3) {
    uint32_t v = Value(source);
    std::memcpy(at, &v, 4);
  } else {
    std::memcpy(at, source, pixelSize);
  }
  return static_cast<const uint8_t*>(source) + pixelSize;
}

const void* PICBUFQUIVER::PUTPIXELS(const void* source, int16_t x, int16_t y, uint16_t n) {
  if (!RunInside(x, y, n) || !Access(1)) return nullptr;
  accessor->WRITE(x, y, n, source);
  return static_cast<const uint8_t*>(source) + size_t(n) * pixelSize;
}

const void* PICBUFQUIVER::SCATTERPIXELS(const void* source, const int16_t* xs, const int16_t* ys, uint16_t n) {
  const auto* at = static_cast<const uint8_t*>(source);
  for (uint16_t i = 0; i < n; ++i) {
    at = static_cast<const uint8_t*>(PUTPIXEL(at, xs[i], ys[i]));
    if (!at) return nullptr;
  }
  return at;
}

const void* PICBUFQUIVER::SETPIXELS(const void* pixel, int16_t x, int16_t y, uint16_t n) {
  if (!RunInside(x, y, n) || !Access(1)) return nullptr;
  accessor->FILL(x, y, n, int32_t(Value(pixel)));
  return static_cast<const uint8_t*>(pixel) + pixelSize;
}

const void* PICBUFQUIVER::SETRECT(const void* pixel, int16_t x, int16_t y, uint16_t w, uint16_t h) {
  // The whole rectangle is checked before the first FILL, so a refusal leaves the image unpainted.
  // Empty rectangles are refused as well.
  if (h == 0 || !RunInside(x, y, w) || int32_t(y) + h > picture->height || !Access(1)) return nullptr;
  int32_t value = int32_t(Value(pixel));
  for (uint16_t i = 0; i < h; ++i) accessor->FILL(x, y + i, w, value);
  return static_cast<const uint8_t*>(pixel) + pixelSize;
}

HRESULT PICBUFQUIVER::COPYRECT(int16_t x, int16_t y, uint16_t w, uint16_t h, ICANVAS* source, int16_t sx,
                               int16_t sy) {
  if (!source) return E_POINTER;
  if (!picture->CLIPRECT(&x, &y, &w, &h, &sx, &sy, &w, &h)) return S_OK;
  // The edges are kept before the source's clip narrows the rectangle, in 32 bits so that sums
  // such as x + w do not wrap.
  int32_t targetLeft = x, targetTop = y, targetRight = x + w, targetBottom = y + h;
  int32_t copiedLeft, copiedTop, copiedRight, copiedBottom;
  if (!source->CLIPRECT(&sx, &sy, &w, &h, &x, &y, &w, &h) || w == 0 || h == 0) {
    // Placing the copied part at the bottom edge with no height makes the first band cover the
    // whole target. For rows 2 to 6 that band is 4 high and the other three are empty.
    copiedLeft = targetLeft, copiedTop = targetBottom, copiedRight = targetRight, copiedBottom = targetBottom;
  } else {
    QVF* pipe = nullptr;
    if (source == static_cast<ICANVAS*>(picture)) {
      pipe = picture->image->NEWREADCONTEXT(QVSIZE(w, h), QVSIZE(sx, sy), 0, -1);
      if (!pipe) return E_OUTOFMEMORY;
    } else {
      HRESULT result = source->PIPELINE(sx, sy, w, h, picture->HASIMAGE() ? 0 : 1, &pipe);
      if (FAILED(result)) return result;
    }
    HRESULT result = picture->PASTE(pipe, x, y, 0);
    if (FAILED(result)) return result;
    copiedLeft = x, copiedTop = y, copiedRight = x + w, copiedBottom = y + h;
  }
  HOLDER<ICOLORMODEL> found;
  HRESULT result = FINDCOLORMODEL(modelId, found.OUT());
  if (FAILED(result)) return result;
  const void* black = found->BLACK();
  // Empty bands are skipped because SETRECT would refuse them. With a target from 0 to 10 and a
  // copied part from 3 to 7 across, the side bands are each 3 wide, while those above and below
  // take the full width.
  auto band = [&](int32_t bx, int32_t by, int32_t bw, int32_t bh) {
    return bw <= 0 || bh <= 0 || SETRECT(black, int16_t(bx), int16_t(by), uint16_t(bw), uint16_t(bh));
  };
  if (!band(targetLeft, targetTop, targetRight - targetLeft, copiedTop - targetTop) ||
      !band(targetLeft, copiedTop, copiedLeft - targetLeft, copiedBottom - copiedTop) ||
      !band(copiedRight, copiedTop, targetRight - copiedRight, copiedBottom - copiedTop) ||
      !band(targetLeft, copiedBottom, targetRight - targetLeft, targetBottom - copiedBottom))
    return E_OUTOFMEMORY;
  return S_OK;
}

// Runs are handed out as copies in work, so changes to them reach the image only through FLUSH or
// a put.
BOOL PICBUFQUIVER::ISDIRECT() { return FALSE; }
BOOL PICBUFQUIVER::SETDIRECT(int16_t flag) { return flag ? FALSE : TRUE; }
