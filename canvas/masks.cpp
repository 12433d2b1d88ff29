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

void GiveBackInputs(QVFILTER& filter, int32_t count, QVF* const* originals, const HUSPACE* spaces) {
  if (!filter.adapter) return;
  for (int32_t i = 0; i < count && i < filter.adapter->inputCount; ++i) {
    QVREADCONTEXT* stage = filter.adapter->inputs[i];
    filter.adapter->inputs[i] = nullptr;
    QVREADCONTEXT* original = originals[i] ? originals[i]->CASTTOREADCONTEXT() : nullptr;
    if (!stage || !original) continue;
    if (stage != original) {
      // The stage that holds the original lets it go; the rest of the chain above goes.
      for (QVREADCONTEXT* at = stage; at; at = at->inputs[0]) {
        if (at->inputs[0] != original) continue;
        at->inputs[0] = nullptr;
        if (auto* converter = dynamic_cast<QVIMAGECOLORCONVERT*>(at)) converter->input = nullptr;
        delete stage;
        break;
      }
    }
    originals[i]->SETCOLORSPACE(spaces[i]);
  }
}

QVBUFFER* NewRowBuffer(int32_t bytesPerRow) { return NEWQVBUFFER(std::max<int32_t>(bytesPerRow, 4), nullptr); }

HRESULT MaskOperator::TakeInput(QVF* input, const QVPIXTYP& type, const HUSPACE& space, const QVPIXTYP& inType,
                                const HUSPACE& inSpace, QVBUFFER*& row) {
  if (!input) return E_POINTER;
  if (!adapter) {
    delete input;  // the input is the operator's from the call on
    return E_OUTOFMEMORY;
  }
  INIT(input->SIZE(), type, space);
  CONNECTINPUT(0, input, inType, inSpace);
  if (!INPUT(0)) {
    delete input;
    return E_OUTOFMEMORY;
  }
  row = NewRowBuffer(BYTESPERROW());
  return row ? S_OK : E_OUTOFMEMORY;
}

HRESULT MaskOperator::ConnectInputs(const QVSIZE& size, const QVPIXTYP& type, const HUSPACE& space, int32_t count,
                                    QVF* const* inputs, const QVPIXTYP* types, const HUSPACE* const* wanted,
                                    QVBUFFER*& row) {
  if (!adapter) return E_OUTOFMEMORY;
  INIT(size, type, space);
  row = NewRowBuffer(BYTESPERROW());
  if (!row) return E_OUTOFMEMORY;
  // The inputs' own spaces, taken before connecting can relabel them.
  HUSPACE spaces[3];
  count = std::min<int32_t>(count, 3);
  for (int32_t i = 0; i < count; ++i) spaces[i] = inputs[i]->COLORSPACE();
  for (int32_t i = 0; i < count; ++i) {
    CONNECTINPUT(i, inputs[i], types[i], *wanted[i]);
    if (!INPUT(i)) {
      GiveBackInputs(*this, i, inputs, spaces);
      return E_OUTOFMEMORY;
    }
  }
  return S_OK;
}

}  // namespace canvas

using canvas::RowOf;

namespace {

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

HRESULT canvas::MaskOperator::ConnectTwoMasks(QVF* a, QVF* b, QVBUFFER*& row, int32_t& width) {
  if (!a || !b) return E_POINTER;
  QVSIZE size = Smallest(a, b);
  QVF* inputs[2] = {a, b};
  const QVPIXTYP types[2] = {QVPIXTYP(2), QVPIXTYP(2)};
  const HUSPACE* wanted[2] = {&HUGRAY, &HUGRAY};
  HRESULT result = ConnectInputs(size, QVPIXTYP(2), HUGRAY, 2, inputs, types, wanted, row);
  if (FAILED(result)) return result;
  width = std::max<int32_t>(size.WIDTH(), 0);
  return S_OK;
}

// ---- EDGEFILTER ----

EDGEFILTER::EDGEFILTER()
    : MaskOperator(1),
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
  HRESULT result = TakeInput(mask, QVPIXTYP(2), HUGRAY, QVPIXTYP(2), HUGRAY, row);
  if (FAILED(result)) return result;
  QVSIZE size = SIZE();
  width = std::max<int32_t>(size.WIDTH(), 0);
  height = std::max<int32_t>(size.HEIGHT(), 0);
  // An empty mask has rows of no pixels: no work rows are made or touched.
  if (width == 0 || height == 0) return S_OK;
  work = static_cast<uint8_t*>(canvas::AllocateZeroed(size_t(width) * 3));
  if (!work) return E_OUTOFMEMORY;
  PROCESSRESTORE();
  return S_OK;
}

void EDGEFILTER::PROCESSRESTORE() { firstRow = 1; }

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

const QVBUFFER* EDGEFILTER::PROCESSROW() {
  if (!work) {
    GETNEXTINPUTROW(0);  // rows of width 0: the input is still read in step
    return row;
  }
  if (firstRow) {
    firstRow = 0;
    std::memset(work, 0, size_t(width) * 3);
    previous = work;
    current = work + width;
    next = work + 2 * size_t(width);
    rowsRead = 0;
    ReadInto(current);
    ReadInto(next);
  } else {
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

ALPHAMATTEFILTER::ALPHAMATTEFILTER() : MaskOperator(2), row(nullptr), width(0) {}
ALPHAMATTEFILTER::~ALPHAMATTEFILTER() { delete row; }

HRESULT ALPHAMATTEFILTER::INITIALIZE(QVF* alpha, QVF* matte) {
  return ConnectTwoMasks(alpha, matte, row, width);
}

const QVBUFFER* ALPHAMATTEFILTER::PROCESSROW() {
  const uint8_t* alpha = RowOf(GETNEXTINPUTROW(0), width);
  const uint8_t* matte = RowOf(GETNEXTINPUTROW(1), width);
  if (!alpha || !matte) return nullptr;
  auto* out = static_cast<uint8_t*>(row->ROW());
  for (int32_t x = 0; x < width; ++x) out[x] = uint8_t(uint16_t((255 - matte[x]) * (alpha[x] + 1)) >> 8);
  return row;
}

// ---- XORFILTER ----

XORFILTER::XORFILTER() : MaskOperator(2), row(nullptr), width(0) {}
XORFILTER::~XORFILTER() { delete row; }

HRESULT XORFILTER::INITIALIZE(QVF* image, QVF* mask) {
  if (!image || !mask) return E_POINTER;
  QVSIZE size = Smallest(image, mask);
  QVPIXTYP type = image->PIXTYP();
  HUSPACE space = image->COLORSPACE();
  QVF* inputs[2] = {image, mask};
  const QVPIXTYP types[2] = {type, QVPIXTYP(2)};
  const HUSPACE* wanted[2] = {&space, &HUGRAY};
  HRESULT result = ConnectInputs(size, type, space, 2, inputs, types, wanted, row);
  if (FAILED(result)) return result;
  width = std::max<int32_t>(size.WIDTH(), 0);
  return S_OK;
}

const QVBUFFER* XORFILTER::PROCESSROW() {
  int64_t pixelBytes = PIXTYP().code >= 3 ? 4 : 1;
  const uint8_t* image = RowOf(GETNEXTINPUTROW(0), width * pixelBytes);
  const uint8_t* mask = RowOf(GETNEXTINPUTROW(1), width);
  if (!image || !mask) return nullptr;
  XORROW(static_cast<uint8_t*>(row->ROW()), image, mask);
  return row;
}

void XORU8_1FILTER::XORROW(uint8_t* out, const uint8_t* image, const uint8_t* mask) {
  for (int32_t x = 0; x < width; ++x) out[x] = uint8_t(image[x] ^ mask[x]);
}

void XORU8_3FILTER::XORROW(uint8_t* out, const uint8_t* image, const uint8_t* mask) {
  for (int32_t x = 0; x < width; ++x, out += 4, image += 4) {
    uint8_t m = mask[x];
    out[0] = uint8_t(image[0] ^ m);
    out[1] = uint8_t(image[1] ^ m);
    out[2] = uint8_t(image[2] ^ m);
    out[3] = m ? 255 : image[3];
  }
}

// ---- NORMALIZEALPHA ----

NORMALIZEALPHA::NORMALIZEALPHA() : MaskOperator(1), row(nullptr), width(0), bands(0) {}
NORMALIZEALPHA::~NORMALIZEALPHA() { delete row; }

HRESULT NORMALIZEALPHA::INITIALIZE(QVF* image) {
  if (!image) return E_POINTER;
  QVPIXTYP type = image->PIXTYP();
  HUSPACE space = image->COLORSPACE();
  HRESULT result = TakeInput(image, type, space, type, space, row);
  if (FAILED(result)) return result;
  width = std::max<int32_t>(SIZE().WIDTH(), 0);
  bands = qv::PixTypInfo(type).bands;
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
    if (alpha > 0 && alpha < 255)
      for (int c = 0; c < 3; ++c) out[c] = out[c] >= alpha ? 255 : uint8_t(unsigned(out[c]) * 255u / alpha);
    out[3] = 255;
  }
  return row;
}

// ---- QVFALPHAMATTEBLEND, QVFALPHAMATTEBLEND1 ----

QVFALPHAMATTEBLEND::QVFALPHAMATTEBLEND() : MaskOperator(3), row(nullptr), width(0) {}
QVFALPHAMATTEBLEND::~QVFALPHAMATTEBLEND() { delete row; }

QVPIXTYP QVFALPHAMATTEBLEND::MATTETYPE() { return QVPIXTYP(2); }
HUSPACE QVFALPHAMATTEBLEND::MATTESPACE() { return HUGRAY; }
QVPIXTYP QVFALPHAMATTEBLEND1::MATTETYPE() { return QVPIXTYP(1); }
HUSPACE QVFALPHAMATTEBLEND1::MATTESPACE() { return HUNONE; }

int16_t QVFALPHAMATTEBLEND::INITIALIZE(QVF* a, QVF* b, QVF* matte) {
  if (!a || !b || !matte) return 0;
  QVSIZE size = Smallest(a, b, matte);
  QVF* inputs[3] = {a, b, matte};
  const QVPIXTYP types[3] = {QVPIXTYP(4), QVPIXTYP(4), MATTETYPE()};
  const HUSPACE matteSpace = MATTESPACE();
  const HUSPACE* wanted[3] = {&HURGB, &HURGB, &matteSpace};
  if (FAILED(ConnectInputs(size, QVPIXTYP(4), HURGB, 3, inputs, types, wanted, row))) return 0;
  width = std::max<int32_t>(size.WIDTH(), 0);
  return 1;
}

const QVBUFFER* QVFALPHAMATTEBLEND::PROCESSROW() {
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
    bool set = (m[x >> 3] & (0x80 >> (x & 7))) != 0;
    std::memcpy(out + int64_t(x) * 4, (set ? a : b) + int64_t(x) * 4, 4);
  }
  return row;
}

// ---- QVFINTERSECTMASK ----

QVFINTERSECTMASK::QVFINTERSECTMASK(int16_t inverted) : MaskOperator(2), row(nullptr), width(0), invert(inverted) {}
QVFINTERSECTMASK::~QVFINTERSECTMASK() { delete row; }

HRESULT QVFINTERSECTMASK::INITIALIZE(QVF* a, QVF* b) {
  return ConnectTwoMasks(a, b, row, width);
}

const QVBUFFER* QVFINTERSECTMASK::PROCESSROW() {
  const uint8_t* a = RowOf(GETNEXTINPUTROW(0), width);
  const uint8_t* b = RowOf(GETNEXTINPUTROW(1), width);
  if (!a || !b) return nullptr;
  auto* out = static_cast<uint8_t*>(row->ROW());
  for (int32_t x = 0; x < width; ++x) {
    unsigned keep = invert ? 255u - b[x] : b[x];  // how much of A stays
    out[x] = keep == 0 ? 0 : keep == 255 ? a[x] : uint8_t((keep * (a[x] + 1u)) >> 8);
  }
  return row;
}
