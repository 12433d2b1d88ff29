// Keys and backgrounds: the chroma keys that turn a key source into a mask (by palette index or
// by a colour and a tolerance), MAKECHROMAFILTER that gives an image that mask as its alpha,
// softened on request, and the two-colour checkerboard that shows where a picture is transparent.
#include <algorithm>
#include <cstring>

#include "canvas/maskfilters.h"
#include "maskimpl.h"
#include "qv/qvcomposite.h"
#include "qv/qvconvolve.h"

using canvas::RowOf;

// ---- ALPHABACKGROUNDFILTER ----

ALPHABACKGROUNDFILTER::ALPHABACKGROUNDFILTER()
    : QVFILTER(0),
      row(nullptr),
      columnPhase(0),
      rowPhase(0),
      squareWidth(1),
      squareHeight(1),
      rowCounter(0),
      width(0),
      rowColour(0),
      firstColour(0),
      flip(0) {}

ALPHABACKGROUNDFILTER::~ALPHABACKGROUNDFILTER() { delete row; }

// Refuses zero sides before any division, then derives phases, start colour and row buffer, and
// ends with PROCESSRESTORE so that the first row is ready. The checks come before any field is
// changed. Being read as unsigned, an x of -1 counts as 65535.
HRESULT ALPHABACKGROUNDFILTER::INITIALIZE(int16_t x, int16_t y, uint16_t w, uint16_t h, uint16_t sw, uint16_t sh,
                                          RGBAPACKED first, RGBAPACKED second) {
  // The phases divide by the square's sides.
  if (sw == 0 || sh == 0) return E_NOTIMPL;
  if (!adapter) return E_OUTOFMEMORY;
  // The position is taken as 16-bit unsigned, as the phases always were.
  auto ux = uint16_t(x), uy = uint16_t(y);
  squareWidth = sw;
  squareHeight = sh;
  columnPhase = uint16_t(ux % sw);
  rowPhase = uint16_t(uy % sh);
  // The parity of the square's column number plus its row number picks the colour. With x = 10, y
  // = 0 and 8 by 8 squares, the origin lies in column 1, row 0, so the board starts with the
  // second colour, 2 pixels into that square.
  firstColour = (((ux / sw) ^ (uy / sh)) & 1) ? second : first;
  // XOR with this value turns either colour into the other, so the row code needs no record of
  // which one is current.
  flip = first ^ second;
  width = w;
  INIT(QVSIZE(w, h), QVPIXTYP(4), HURGB);
  row = canvas::NewRowBuffer(BYTESPERROW());
  if (!row) return E_OUTOFMEMORY;
  PROCESSRESTORE();
  return S_OK;
}

void ALPHABACKGROUNDFILTER::FillRow() {
  auto* out = static_cast<uint8_t*>(row->ROW());
  RGBAPACKED colour = rowColour;
  // Starting the count at the phase cuts the first square short: with a phase of 2 and a width of
  // 8, the colour changes after 6 pixels.
  uint32_t count = columnPhase;
  for (int32_t x = 0; x < width; ++x, out += 4) {
    std::memcpy(out, &colour, 4);
    if (++count == squareWidth) {
      count = 0;
      colour ^= flip;
    }
  }
}

// Rewinds to the top row. The buffer must be redrawn because it may still hold the other colour
// order from the last band; the test on row allows a call before the buffer exists.
void ALPHABACKGROUNDFILTER::PROCESSRESTORE() {
  rowCounter = rowPhase;
  rowColour = firstColour;
  if (row) FillRow();
}

const QVBUFFER* ALPHABACKGROUNDFILTER::PROCESSROW() {
  // The counter starts at the row phase, so the first band is shortened like the first square:
  // phase 2 of height 8 gives 6 rows. The row is redrawn only here, where a new band starts.
  if (rowCounter >= squareHeight) {
    rowCounter = 0;
    rowColour ^= flip;
    FillRow();
  }
  ++rowCounter;
  return row;  // rows within one band of squares are the same buffer
}

// ---- CHROMAINDEXFILTER ----

CHROMAINDEXFILTER::CHROMAINDEXFILTER() : QVFILTER(1), row(nullptr), width(0), index(0) {}
CHROMAINDEXFILTER::~CHROMAINDEXFILTER() { delete row; }

// Owns key from the call on. Until CONNECTINPUT has accepted it, each failure must delete it here;
// after that it goes with this filter, so the later failure for the row buffer must not delete it.
HRESULT CHROMAINDEXFILTER::INITIALIZE(QVF* key, int16_t keyIndex) {
  if (!key) return E_POINTER;
  if (!adapter) {
    delete key;  // the input is the operator's from the call on
    return E_OUTOFMEMORY;
  }
  QVSIZE size = key->SIZE();
  INIT(size, QVPIXTYP(2), HUGRAY);
  CONNECTINPUT(0, key, QVPIXTYP(2), HUGRAY);
  // An empty input slot means that the connection did not take the key, so it is still ours to
  // delete.
  if (!INPUT(0)) {
    delete key;
    return E_OUTOFMEMORY;
  }
  row = canvas::NewRowBuffer(BYTESPERROW());
  if (!row) return E_OUTOFMEMORY;
  // A negative width becomes 0, so the row loop simply does not run.
  width = std::max<int32_t>(size.WIDTH(), 0);
  index = keyIndex;
  return S_OK;
}

const QVBUFFER* CHROMAINDEXFILTER::PROCESSROW() {
  const uint8_t* in = RowOf(GETNEXTINPUTROW(0), width);
  if (!in) return nullptr;
  auto* out = static_cast<uint8_t*>(row->ROW());
  // The matching index becomes 0, transparent once the mask serves as alpha, and the others become
  // 255, opaque.
  for (int32_t x = 0; x < width; ++x) out[x] = in[x] == index ? 0 : 255;
  return row;
}

// ---- CHROMACOLORFILTER ----

CHROMACOLORFILTER::CHROMACOLORFILTER()
    : QVFILTER(1),
      row(nullptr),
      width(0),
      keyRed(0),
      keyBlue(0),
      keyGreen(0),
      lowRed(0),
      lowBlue(0),
      lowGreen(0),
      highRed(0),
      highBlue(0),
      highGreen(0),
      squaredTolerance(0),
      distance{} {}

CHROMACOLORFILTER::~CHROMACOLORFILTER() { delete row; }

// Same ownership of key as in CHROMAINDEXFILTER. The colour and tolerance are turned into three
// lookup tables here, so that PROCESSROW needs only three reads and two additions per pixel.
HRESULT CHROMACOLORFILTER::INITIALIZE(QVF* key, int16_t red, int16_t green, int16_t blue, int16_t tolerance) {
  if (!key) return E_POINTER;
  if (!adapter) {
    delete key;
    return E_OUTOFMEMORY;
  }
  QVSIZE size = key->SIZE();
  INIT(size, QVPIXTYP(2), HUGRAY);
  CONNECTINPUT(0, key, QVPIXTYP(3), HURGB);
  if (!INPUT(0)) {
    delete key;
    return E_OUTOFMEMORY;
  }
  row = canvas::NewRowBuffer(BYTESPERROW());
  if (!row) return E_OUTOFMEMORY;
  width = std::max<int32_t>(size.WIDTH(), 0);
  keyRed = red, keyGreen = green, keyBlue = blue;
  // The bounds are worked out in 32 bits and kept within the byte range: a key of 250 with
  // tolerance 10 gives 240 to 255.
  auto low = [&](int16_t v) { return int16_t(std::max(int32_t(v) - tolerance, 0)); };
  auto high = [&](int16_t v) { return int16_t(std::min(int32_t(v) + tolerance, 255)); };
  lowRed = low(red), lowGreen = low(green), lowBlue = low(blue);
  highRed = high(red), highGreen = high(green), highBlue = high(blue);
  squaredTolerance = uint32_t(int32_t(tolerance) * int32_t(tolerance));
  // A channel can be outside its bounds only while the tolerance is below 255, whose square is
  // far below kOutside, so an outside channel always fails the sum.
  constexpr uint32_t kOutside = 0x40000;
  const int16_t keys[3] = {red, green, blue}, lows[3] = {lowRed, lowGreen, lowBlue},
                highs[3] = {highRed, highGreen, highBlue};
  // Tables 0, 1 and 2 are red, green and blue, the order PROCESSROW relies on. For a key of 100
  // and tolerance 10, value 107 stores 49, while 111 stores kOutside.
  for (int c = 0; c < 3; ++c)
    for (int32_t v = 0; v < 256; ++v)
      distance[c][v] = v >= lows[c] && v <= highs[c] ? uint32_t((v - keys[c]) * (v - keys[c])) : kOutside;
  return S_OK;
}

const QVBUFFER* CHROMACOLORFILTER::PROCESSROW() {
  const uint8_t* in = RowOf(GETNEXTINPUTROW(0), int64_t(width) * 4);
  if (!in) return nullptr;
  auto* out = static_cast<uint8_t*>(row->ROW());
  const uint32_t limit = squaredTolerance;
  const uint32_t* red = distance[0];
  const uint32_t* green = distance[1];
  const uint32_t* blue = distance[2];
  // The squared distance is compared with the squared tolerance, which avoids a root. With
  // tolerance 10 the limit is 100: differences of 6, 8 and 0 sum to exactly 100 and are keyed out,
  // while 7, 8 and 0 give 113 and stay opaque.
  for (int32_t x = 0; x < width; ++x, in += 4)
    out[x] = green[in[1]] + blue[in[2]] + red[in[0]] <= limit ? 0 : 255;
  return row;
}

// ---- exports ----

HRESULT NEWCHECKERBOARD(QVF** out, int16_t x, int16_t y, uint16_t w, uint16_t h, uint16_t sw, uint16_t sh,
                        const RGBAPACKED& first, const RGBAPACKED& second) {
  if (!out) return E_POINTER;
  *out = nullptr;
  auto* board = new ALPHABACKGROUNDFILTER();
  if (!board) return E_OUTOFMEMORY;
  HRESULT result = board->INITIALIZE(x, y, w, h, sw, sh, first, second);
  if (FAILED(result)) {
    delete board;
    return result;
  }
  *out = board;
  return S_OK;
}

// Takes image and key on each path, failing ones included, so the caller must not delete either
// afterwards. The result chains the key filter, the optional softening and the composite.
HRESULT MAKECHROMAFILTER(QVF* image, QVF* key, int16_t index, int16_t red, int16_t green, int16_t blue,
                         int16_t tolerance, int16_t soften, QVF** out) {
  if (out) *out = nullptr;
  if (!out || !image || !key) {
    delete image;
    delete key;
    return E_POINTER;
  }
  QVF* mask = nullptr;
  HRESULT result;
  // A single band is keyed by index and ignores the colour and tolerance; other pixel types are
  // keyed by colour and ignore the index.
  if (qv::PixTypInfo(key->PIXTYP()).bands == 1) {
    auto* filter = new CHROMAINDEXFILTER();
    if (!filter) {
      delete image;
      delete key;
      return E_OUTOFMEMORY;
    }
    result = filter->INITIALIZE(key, index);
    mask = filter;
  } else {
    auto* filter = new CHROMACOLORFILTER();
    if (!filter) {
      delete image;
      delete key;
      return E_OUTOFMEMORY;
    }
    result = filter->INITIALIZE(key, red, green, blue, tolerance);
    mask = filter;
  }
  if (FAILED(result)) {
    delete image;
    delete mask;  // with the key source it has taken
    return result;
  }
  // Zero leaves the hard 0 or 255 mask as it is and adds no filter to the chain.
  if (soften != 0) {
    QVF* softened = NEWQVFEDGESOFTEN(mask, int32_t(soften), 0, 3);
    if (!softened) {
      delete image;
      delete mask;
      return E_OUTOFMEMORY;
    }
    mask = softened;
  }
  // Once this succeeds, the composite stands for the whole chain and is all the caller receives;
  // on null both inputs are still separate and are deleted one by one.
  QVF* keyed = NEWQVFALPHACOMPOSITE(1, image, mask, nullptr);
  if (!keyed) {
    delete image;
    delete mask;
    return E_OUTOFMEMORY;
  }
  *out = keyed;
  return S_OK;
}
