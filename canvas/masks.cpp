// The picture library's mask operators, one output row per PROCESSROW: the outline of a mask
// (EDGEFILTER), an alpha cut by a matte (ALPHAMATTEFILTER), an image inverted under a mask (the
// XOR filters), premultiplied pixels made opaque (NORMALIZEALPHA), the alpha-keeping matte blends
// and the intersection of two masks. Mask and matte bytes run from 0 (off) to 255 (on).
#include <algorithm>
#include <cstring>

#include "alloc.h"
#include "canvas/maskfilters.h"
#include "maskimpl.h"
#include "qv/qvconvert.h"

namespace canvas {

// Callers pass as count the index of the slot that failed to connect, so only the slots before it
// are undone. The failed input was never taken and needs nothing.
void GiveBackInputs(QVFILTER& filter, int32_t count, QVF* const* originals, const HUSPACE* spaces) {
  if (!filter.adapter) return;
  for (int32_t i = 0; i < count && i < filter.adapter->inputCount; ++i) {
    QVREADCONTEXT* stage = filter.adapter->inputs[i];
    // The slot is emptied first, so that destroying the failed filter later cannot take the
    // caller's input with it.
    filter.adapter->inputs[i] = nullptr;
    QVREADCONTEXT* original = originals[i] ? originals[i]->CASTTOREADCONTEXT() : nullptr;
    if (!stage || !original) continue;
    if (stage != original) {
      // The stage that holds the original lets it go; the rest of the chain above goes.
      for (QVREADCONTEXT* at = stage; at; at = at->inputs[0]) {
        if (at->inputs[0] != original) continue;
        at->inputs[0] = nullptr;
        // A colour converter keeps a second pointer to its source besides its input slot. Both
        // must be cleared before the chain is deleted, or the caller's original would still be
        // reachable from it.
        if (auto* converter = dynamic_cast<QVIMAGECOLORCONVERT*>(at)) converter->input = nullptr;
        delete stage;
        break;
      }
    }
    originals[i]->SETCOLORSPACE(spaces[i]);
  }
}

QVBUFFER* NewRowBuffer(int32_t bytesPerRow) { return NEWQVBUFFER(std::max<int32_t>(bytesPerRow, 4), nullptr); }

}  // namespace canvas

using canvas::RowOf;

namespace {

// Takes the minimum of the two dimensions separately, so 10 x 4 with 6 x 8 gives 6 x 4 and no
// input is asked for pixels it lacks.
QVSIZE Smallest(QVF* a, QVF* b, QVF* c = nullptr) {
  QVSIZE size = a->SIZE();
  for (QVF* f : {b, c}) {
    if (!f) continue;
    size.first = std::min(size.first, f->SIZE().first);
    size.second = std::min(size.second, f->SIZE().second);
  }
  return size;
}

}  // namespace

// ---- EDGEFILTER ----

EDGEFILTER::EDGEFILTER()
    : QVFILTER(1),
      row(nullptr),
      work(nullptr),
      previous(nullptr),
      current(nullptr),
      next(nullptr),
      height(0),
      width(0),
      rowsRead(0),
      firstRow(1) {}

EDGEFILTER::~EDGEFILTER() {
  delete row;
  canvas::Free(work);
}

HRESULT EDGEFILTER::INITIALIZE(QVF* mask) {
  if (!mask) return E_POINTER;
  if (!adapter) {
    delete mask;  // the input is the operator's from the call on
    return E_OUTOFMEMORY;
  }
  QVSIZE size = mask->SIZE();
  INIT(size, QVPIXTYP(2), HUGRAY);
  CONNECTINPUT(0, mask, QVPIXTYP(2), HUGRAY);
  // The mask did not reach the slot, so it has to be deleted here. In the failures further down it
  // is already connected and goes with the operator instead.
  if (!INPUT(0)) {
    delete mask;
    return E_OUTOFMEMORY;
  }
  row = canvas::NewRowBuffer(BYTESPERROW());
  if (!row) return E_OUTOFMEMORY;
  width = std::max<int32_t>(size.WIDTH(), 0);
  height = std::max<int32_t>(size.HEIGHT(), 0);
  // An empty mask has rows of no pixels: no work rows are made or touched.
  if (width == 0 || height == 0) return S_OK;
  work = static_cast<uint8_t*>(canvas::AllocateZeroed(size_t(width) * 3));
  if (!work) return E_OUTOFMEMORY;
  PROCESSRESTORE();
  return S_OK;
}

// Only the flag is set; the next PROCESSROW rebuilds the three-row window and resets rowsRead.
void EDGEFILTER::PROCESSRESTORE() { firstRow = 1; }

// Fills one row of the window. Past the last mask row it gives zeros without touching the input,
// which makes the bottom row an edge. An input row that fails or is too short also counts as
// zeros, so the outline goes on where the other operators here return null.
void EDGEFILTER::ReadInto(uint8_t* target) {
  if (rowsRead >= height) {
    std::memset(target, 0, size_t(width));
    return;
  }
  ++rowsRead;
  const uint8_t* in = RowOf(GETNEXTINPUTROW(0), width);
  if (in)
    std::memcpy(target, in, size_t(width));
  else
    std::memset(target, 0, size_t(width));
}

// The input runs one row ahead of the output, because a row can be judged only when the one below
// it is known. With height 3, the first call reads rows 0 and 1, the second reads row 2, and the
// third gets zeros for the row below.
const QVBUFFER* EDGEFILTER::PROCESSROW() {
  if (!work) {
    GETNEXTINPUTROW(0);  // rows of width 0: the input is still read in step
    return row;
  }
  if (firstRow) {
    firstRow = 0;
    // Clearing the work rows leaves previous at zero, which stands for the row above the mask and
    // makes the top row an edge.
    std::memset(work, 0, size_t(width) * 3);
    previous = work;
    current = work + width;
    next = work + 2 * size_t(width);
    rowsRead = 0;
    ReadInto(current);
    ReadInto(next);
  } else {
    // The three pointers rotate and no row is copied: the oldest row's memory receives the new
    // one.
    uint8_t* recycled = previous;
    previous = current;
    current = next;
    next = recycled;
    ReadInto(next);
  }
  auto* out = static_cast<uint8_t*>(row->ROW());
  const uint8_t* rows[3] = {previous, current, next};
  for (int32_t x = 0; x < width; ++x) {
    uint8_t edge = 0;
    if (current[x]) {
      // Columns outside the mask count as 0, so the first and last columns are always edges.
      if (x == 0 || x == width - 1) {
        edge = 255;
      } else {
        // One zero among the nine bytes is enough. In a 5 x 5 mask that is set throughout, the
        // outer ring becomes 255 and the inner 3 x 3 becomes 0. Any nonzero byte counts as set,
        // not just 255.
        for (const uint8_t* r : rows)
          if (!r[x - 1] || !r[x] || !r[x + 1]) {
            edge = 255;
            break;
          }
      }
    }
    out[x] = edge;
  }
  return row;
}

// ---- ALPHAMATTEFILTER ----

ALPHAMATTEFILTER::ALPHAMATTEFILTER() : QVFILTER(2), row(nullptr), width(0) {}
ALPHAMATTEFILTER::~ALPHAMATTEFILTER() { delete row; }

HRESULT ALPHAMATTEFILTER::INITIALIZE(QVF* alpha, QVF* matte) {
  if (!alpha || !matte) return E_POINTER;
  if (!adapter) return E_OUTOFMEMORY;
  QVSIZE size = Smallest(alpha, matte);
  INIT(size, QVPIXTYP(2), HUGRAY);
  // The buffer is made before the inputs are connected, so a failure here has nothing to give
  // back.
  row = canvas::NewRowBuffer(BYTESPERROW());
  if (!row) return E_OUTOFMEMORY;
  QVF* inputs[2] = {alpha, matte};
  HUSPACE spaces[2] = {alpha->COLORSPACE(), matte->COLORSPACE()};
  for (int32_t i = 0; i < 2; ++i) {
    CONNECTINPUT(i, inputs[i], QVPIXTYP(2), HUGRAY);
    if (!INPUT(i)) {
      canvas::GiveBackInputs(*this, i, inputs, spaces);
      return E_OUTOFMEMORY;
    }
  }
  width = std::max<int32_t>(size.WIDTH(), 0);
  return S_OK;
}

const QVBUFFER* ALPHAMATTEFILTER::PROCESSROW() {
  const uint8_t* alpha = RowOf(GETNEXTINPUTROW(0), width);
  const uint8_t* matte = RowOf(GETNEXTINPUTROW(1), width);
  if (!alpha || !matte) return nullptr;
  auto* out = static_cast<uint8_t*>(row->ROW());
  // The + 1 makes the ends exact: matte 0 with alpha 200 gives 255 x 201 = 51255, and >> 8 is 200
  // again; matte 255 gives 0. The largest product, 255 x 256 = 65280, still fits the 16-bit cast.
  for (int32_t x = 0; x < width; ++x) out[x] = uint8_t(uint16_t((255 - matte[x]) * (alpha[x] + 1)) >> 8);
  return row;
}

// ---- XORFILTER ----

XORFILTER::XORFILTER() : QVFILTER(2), row(nullptr), width(0) {}
XORFILTER::~XORFILTER() { delete row; }

HRESULT XORFILTER::INITIALIZE(QVF* image, QVF* mask) {
  if (!image || !mask) return E_POINTER;
  if (!adapter) return E_OUTOFMEMORY;
  QVSIZE size = Smallest(image, mask);
  QVPIXTYP type = image->PIXTYP();
  HUSPACE space = image->COLORSPACE();
  INIT(size, type, space);
  row = canvas::NewRowBuffer(BYTESPERROW());
  if (!row) return E_OUTOFMEMORY;
  QVF* inputs[2] = {image, mask};
  HUSPACE spaces[2] = {space, mask->COLORSPACE()};
  const QVPIXTYP types[2] = {type, QVPIXTYP(2)};
  const HUSPACE* wanted[2] = {&space, &HUGRAY};
  for (int32_t i = 0; i < 2; ++i) {
    CONNECTINPUT(i, inputs[i], types[i], *wanted[i]);
    if (!INPUT(i)) {
      canvas::GiveBackInputs(*this, i, inputs, spaces);
      return E_OUTOFMEMORY;
    }
  }
  width = std::max<int32_t>(size.WIDTH(), 0);
  return S_OK;
}

const QVBUFFER* XORFILTER::PROCESSROW() {
  // The length check follows the image's pixel type, but XORROW steps by its own class's pixel
  // size. The subclass must therefore match the image: XORU8_1FILTER for one-byte pixels,
  // XORU8_3FILTER for four-byte ones.
  int64_t pixelBytes = PIXTYP().code >= 3 ? 4 : 1;
  const uint8_t* image = RowOf(GETNEXTINPUTROW(0), width * pixelBytes);
  const uint8_t* mask = RowOf(GETNEXTINPUTROW(1), width);
  if (!image || !mask) return nullptr;
  XORROW(static_cast<uint8_t*>(row->ROW()), image, mask);
  return row;
}

void XORU8_1FILTER::XORROW(uint8_t* out, const uint8_t* image, const uint8_t* mask) {
  // Mask 255 inverts the byte, so 40 becomes 215, and 0 keeps it. A value in between flips only
  // its own bits: mask 128 turns 40 into 168.
  for (int32_t x = 0; x < width; ++x) out[x] = uint8_t(image[x] ^ mask[x]);
}

void XORU8_3FILTER::XORROW(uint8_t* out, const uint8_t* image, const uint8_t* mask) {
  for (int32_t x = 0; x < width; ++x, out += 4, image += 4) {
    uint8_t m = mask[x];
    out[0] = uint8_t(image[0] ^ m);
    out[1] = uint8_t(image[1] ^ m);
    out[2] = uint8_t(image[2] ^ m);
    // Any nonzero mask byte makes the pixel opaque, so the inverted colours show even where the
    // image was transparent.
    out[3] = m ? 255 : image[3];
  }
}

// ---- NORMALIZEALPHA ----

NORMALIZEALPHA::NORMALIZEALPHA() : QVFILTER(1), row(nullptr), width(0), bands(0) {}
NORMALIZEALPHA::~NORMALIZEALPHA() { delete row; }

HRESULT NORMALIZEALPHA::INITIALIZE(QVF* image) {
  if (!image) return E_POINTER;
  if (!adapter) {
    delete image;
    return E_OUTOFMEMORY;
  }
  QVSIZE size = image->SIZE();
  QVPIXTYP type = image->PIXTYP();
  HUSPACE space = image->COLORSPACE();
  INIT(size, type, space);
  CONNECTINPUT(0, image, type, space);
  if (!INPUT(0)) {
    delete image;
    return E_OUTOFMEMORY;
  }
  row = canvas::NewRowBuffer(BYTESPERROW());
  if (!row) return E_OUTOFMEMORY;
  width = std::max<int32_t>(size.WIDTH(), 0);
  bands = qv::PixTypInfo(type).bands;
  // One-band output never changes, so the row is filled once here and PROCESSROW hands it out as
  // it is.
  if (bands <= 1) std::memset(row->ROW(), 255, size_t(row->BYTESPERROW()));
  return S_OK;
}

const QVBUFFER* NORMALIZEALPHA::PROCESSROW() {
  if (bands <= 1) {
    GETNEXTINPUTROW(0);  // consumed, so the input keeps in step
    return row;
  }
  int32_t bytes = BYTESPERROW();
  const uint8_t* in = RowOf(GETNEXTINPUTROW(0), bytes);
  if (!in) return nullptr;
  auto* out = static_cast<uint8_t*>(row->ROW());
  std::memcpy(out, in, size_t(bytes));
  for (int32_t x = 0; x < width; ++x, out += 4) {
    unsigned alpha = out[3];
    // Alpha 0 is left out to avoid dividing by zero, and its colour bytes stay as they came; at
    // 255 there is nothing to undo. With alpha 128, a colour of 64 becomes 64 x 255 / 128 = 127. A
    // colour at or above its alpha is held at 255, since 200 would otherwise give 398 and wrap in
    // the byte.
    if (alpha > 0 && alpha < 255)
      for (int c = 0; c < 3; ++c) out[c] = out[c] >= alpha ? 255 : uint8_t(unsigned(out[c]) * 255u / alpha);
    out[3] = 255;
  }
  return row;
}

// ---- QVFALPHAMATTEBLEND, QVFALPHAMATTEBLEND1 ----

QVFALPHAMATTEBLEND::QVFALPHAMATTEBLEND() : QVFILTER(3), row(nullptr), width(0) {}
QVFALPHAMATTEBLEND::~QVFALPHAMATTEBLEND() { delete row; }

QVPIXTYP QVFALPHAMATTEBLEND::MATTETYPE() { return QVPIXTYP(2); }
HUSPACE QVFALPHAMATTEBLEND::MATTESPACE() { return HUGRAY; }
// These two overrides let the one-bit blend share the base INITIALIZE. They must agree with its
// PROCESSROW, which reads the matte as packed bits and expects an eighth of the bytes.
QVPIXTYP QVFALPHAMATTEBLEND1::MATTETYPE() { return QVPIXTYP(1); }
HUSPACE QVFALPHAMATTEBLEND1::MATTESPACE() { return HUNONE; }

int16_t QVFALPHAMATTEBLEND::INITIALIZE(QVF* a, QVF* b, QVF* matte) {
  if (!a || !b || !matte || !adapter) return 0;
  QVSIZE size = Smallest(a, b, matte);
  INIT(size, QVPIXTYP(4), HURGB);
  row = canvas::NewRowBuffer(BYTESPERROW());
  if (!row) return 0;
  QVF* inputs[3] = {a, b, matte};
  HUSPACE spaces[3] = {a->COLORSPACE(), b->COLORSPACE(), matte->COLORSPACE()};
  const QVPIXTYP types[3] = {QVPIXTYP(4), QVPIXTYP(4), MATTETYPE()};
  // MATTESPACE returns by value, so the result is kept in a local that outlives the loop using its
  // address.
  const HUSPACE matteSpace = MATTESPACE();
  const HUSPACE* wanted[3] = {&HURGB, &HURGB, &matteSpace};
  for (int32_t i = 0; i < 3; ++i) {
    CONNECTINPUT(i, inputs[i], types[i], *wanted[i]);
    if (!INPUT(i)) {
      canvas::GiveBackInputs(*this, i, inputs, spaces);
      return 0;
    }
  }
  width = std::max<int32_t>(size.WIDTH(), 0);
  return 1;
}

const QVBUFFER* QVFALPHAMATTEBLEND::PROCESSROW() {
  // The three rows are fetched before any is checked, so one failing input does not put the others
  // out of step.
  const uint8_t* a = RowOf(GETNEXTINPUTROW(0), int64_t(width) * 4);
  const uint8_t* b = RowOf(GETNEXTINPUTROW(1), int64_t(width) * 4);
  const uint8_t* m = RowOf(GETNEXTINPUTROW(2), width);
  if (!a || !b || !m) return nullptr;
  auto* out = static_cast<uint8_t*>(row->ROW());
  for (int32_t x = 0; x < width; ++x) {
    const uint8_t* pa = a + int64_t(x) * 4;
    const uint8_t* pb = b + int64_t(x) * 4;
    uint8_t* po = out + int64_t(x) * 4;
    unsigned mu = m[x];
    if (mu == 0) {
      std::memcpy(po, pb, 4);
    } else if (mu == 255) {
      std::memcpy(po, pa, 4);
    } else {
      // The two shares are shifted down separately. They add up to at most mu + (255 - mu) = 255,
      // so the byte cannot overflow, but rounding can lose one: 200 mixed with 200 at mu 128 gives
      // 100 + 99 = 199.
      for (int c = 0; c < 4; ++c) po[c] = uint8_t((((pa[c] + 1u) * mu) >> 8) + (((pb[c] + 1u) * (255u - mu)) >> 8));
    }
  }
  return row;
}

const QVBUFFER* QVFALPHAMATTEBLEND1::PROCESSROW() {
  const uint8_t* a = RowOf(GETNEXTINPUTROW(0), int64_t(width) * 4);
  const uint8_t* b = RowOf(GETNEXTINPUTROW(1), int64_t(width) * 4);
  const uint8_t* m = RowOf(GETNEXTINPUTROW(2), (int64_t(width) + 7) / 8);
  if (!a || !b || !m) return nullptr;
  auto* out = static_cast<uint8_t*>(row->ROW());
  for (int32_t x = 0; x < width; ++x) {
    // The leftmost pixel is the high bit of its byte: x = 10 tests 0x20 in byte 1.
    bool set = (m[x >> 3] & (0x80 >> (x & 7))) != 0;
    std::memcpy(out + int64_t(x) * 4, (set ? a : b) + int64_t(x) * 4, 4);
  }
  return row;
}

// ---- QVFINTERSECTMASK ----

QVFINTERSECTMASK::QVFINTERSECTMASK(int16_t inverted) : QVFILTER(2), row(nullptr), width(0), invert(inverted) {}
QVFINTERSECTMASK::~QVFINTERSECTMASK() { delete row; }

HRESULT QVFINTERSECTMASK::INITIALIZE(QVF* a, QVF* b) {
  if (!a || !b) return E_POINTER;
  if (!adapter) return E_OUTOFMEMORY;
  QVSIZE size = Smallest(a, b);
  INIT(size, QVPIXTYP(2), HUGRAY);
  row = canvas::NewRowBuffer(BYTESPERROW());
  if (!row) return E_OUTOFMEMORY;
  QVF* inputs[2] = {a, b};
  HUSPACE spaces[2] = {a->COLORSPACE(), b->COLORSPACE()};
  for (int32_t i = 0; i < 2; ++i) {
    CONNECTINPUT(i, inputs[i], QVPIXTYP(2), HUGRAY);
    if (!INPUT(i)) {
      canvas::GiveBackInputs(*this, i, inputs, spaces);
      return E_OUTOFMEMORY;
    }
  }
  width = std::max<int32_t>(size.WIDTH(), 0);
  return S_OK;
}

const QVBUFFER* QVFINTERSECTMASK::PROCESSROW() {
  const uint8_t* a = RowOf(GETNEXTINPUTROW(0), width);
  const uint8_t* b = RowOf(GETNEXTINPUTROW(1), width);
  if (!a || !b) return nullptr;
  auto* out = static_cast<uint8_t*>(row->ROW());
  for (int32_t x = 0; x < width; ++x) {
    unsigned keep = invert ? 255u - b[x] : b[x];  // how much of A stays
    // For keep 128 and A 200 this is 128 x 201 >> 8 = 100. The ends are taken directly, and the
    // formula would agree with them.
    out[x] = keep == 0 ? 0 : keep == 255 ? a[x] : uint8_t((keep * (a[x] + 1u)) >> 8);
  }
  return row;
}
