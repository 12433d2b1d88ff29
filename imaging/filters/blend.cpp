// Matte and constant blends of two images that are not premultiplied: A × m + B × (255 − m) by a
// matte of bits or bytes (two reads of the multiply table per byte), the same on 32-bit words for
// three one-bit images, and A × w + B × (1 − w) through two 256-entry tables made once.
#include <cstring>

#include "compositeinputs.h"
#include "qv/qvblend.h"
#include "qv/qvmultiply.h"

using qv::Multiply;
using qv::detail::RowBytes;
using qv::detail::RowBytesOf;
using qv::detail::SmallestSize;
using qv::detail::SourceHandover;
using qv::detail::WritableRowBytes;

namespace {

bool IsGrayMap(QVF* source) {
  if (!source) return false;
  const HUSPACE& space = source->COLORSPACE();
  return space.REP() && space->ISGRAYMAP();
}

// One-byte gray when both images are gray maps, else three-band RGB.
const HUSPACE& WorkingSpace(QVF* a, QVF* b) { return IsGrayMap(a) && IsGrayMap(b) ? HUGRAY : HURGB; }

int32_t Pixels(int32_t width) { return width > 0 ? width : 0; }

}  // namespace

// ---- by a matte ----

QVFMATTEBLEND::QVFMATTEBLEND(QVF* a, QVF* b, QVF* matte)
    : QVFILTER(3), width(0), mode(matte && matte->PIXTYP() == 1 ? 0 : 2), output(nullptr) {
  QVSIZE size = SmallestSize({a, b, matte});
  const HUSPACE& space = WorkingSpace(a, b);
  QVPIXTYP type = QVPIXTYPFROMHUSPACE(space, 0);
  INIT(size, type, space);
  CONNECTINPUT(0, a, type, space);
  CONNECTINPUT(1, b, type, space);
  CONNECTINPUT(2, matte, matte ? matte->PIXTYP() : QVPIXTYP(), HUNONE);
  width = size.WIDTH();
  int64_t bytes = RowBytesOf(width, qv::PixTypInfo(type).bitsPerPixel);
  if (bytes <= INT32_MAX) output = NEWQVBUFFER(int32_t(bytes), nullptr);
  if (space->KIND() == HUKIND_GRAY) ++mode;
}

QVFMATTEBLEND::~QVFMATTEBLEND() { delete output; }

const QVBUFFER* QVFMATTEBLEND::PROCESSROW() {
  const int32_t n = Pixels(width);
  const bool bits = mode < 2, gray = (mode & 1) != 0;
  const int64_t pixelBytes = gray ? n : int64_t(n) * 4;
  const uint8_t* m = RowBytes(GETNEXTINPUTROW(2), bits ? (int64_t(n) + 7) / 8 : n);
  const uint8_t* a = RowBytes(GETNEXTINPUTROW(0), pixelBytes);
  const uint8_t* b = RowBytes(GETNEXTINPUTROW(1), pixelBytes);
  uint8_t* out = WritableRowBytes(output, pixelBytes);
  if (!m || !a || !b || !out) return nullptr;
  switch (mode) {
    case 0:
      // Matte bits from the most significant bit of its first byte on; a set bit takes A's pixel.
      for (int32_t x = 0; x < n; ++x) {
        const uint8_t* from = (m[x >> 3] & (0x80 >> (x & 7))) ? a : b;
        std::memcpy(out + int64_t(x) * 4, from + int64_t(x) * 4, 4);
      }
      break;
    case 1:
      for (int32_t x = 0; x < n; ++x) out[x] = (m[x >> 3] & (0x80 >> (x & 7))) ? a[x] : b[x];
      break;
    case 2:
      // Byte 3 of each pixel is a filler and is left as it is.
      for (int32_t x = 0; x < n; ++x) {
        uint8_t mu = m[x], k = uint8_t(255 - mu);
        for (int c = 0; c < 3; ++c) {
          int64_t at = int64_t(x) * 4 + c;
          out[at] = uint8_t(Multiply(a[at], mu) + Multiply(b[at], k));
        }
      }
      break;
    default:
      for (int32_t x = 0; x < n; ++x)
        out[x] = uint8_t(Multiply(a[x], m[x]) + Multiply(b[x], uint8_t(255 - m[x])));
      break;
  }
  return output;
}

// ---- one-bit images by a one-bit matte ----

QVFMATTEBLENDBITONAL::QVFMATTEBLENDBITONAL(QVF* a, QVF* b, QVF* matte)
    : QVFILTER(3), words(0), output(nullptr) {
  QVSIZE size = SmallestSize({a, b, matte});
  INIT(size, b ? b->PIXTYP() : QVPIXTYP(1), b ? b->COLORSPACE() : HUBITONAL);
  QVF* inputs[3] = {a, b, matte};
  for (int32_t i = 0; i < 3; ++i)
    if (inputs[i]) CONNECTINPUT(i, inputs[i], inputs[i]->PIXTYP(), inputs[i]->COLORSPACE());
  int64_t bytes = RowBytesOf(size.WIDTH(), 1);
  words = int32_t(bytes / 4);
  if (bytes <= INT32_MAX) output = NEWQVBUFFER(int32_t(bytes), nullptr);
}

QVFMATTEBLENDBITONAL::~QVFMATTEBLENDBITONAL() { delete output; }

const QVBUFFER* QVFMATTEBLENDBITONAL::PROCESSROW() {
  const int64_t bytes = int64_t(words) * 4;
  const uint8_t* m = RowBytes(GETNEXTINPUTROW(2), bytes);
  const uint8_t* a = RowBytes(GETNEXTINPUTROW(0), bytes);
  const uint8_t* b = RowBytes(GETNEXTINPUTROW(1), bytes);
  uint8_t* out = WritableRowBytes(output, bytes);
  if (!m || !a || !b || !out) return nullptr;
  // Whole words, the padding bits at the row's end included; bytes in memory order, so the bit
  // order inside a word does not matter.
  for (int64_t at = 0; at < bytes; at += 4) {
    uint32_t wa, wb, wm;
    std::memcpy(&wa, a + at, 4);
    std::memcpy(&wb, b + at, 4);
    std::memcpy(&wm, m + at, 4);
    uint32_t blended = (wa & wm) | (wb & ~wm);
    std::memcpy(out + at, &blended, 4);
  }
  return output;
}

// ---- by a constant weight ----

QVFCONSTBLEND::QVFCONSTBLEND(QVF* a, QVF* b, double weight)
    : QVFILTER(2), width(0), mode(0), output(nullptr), weightA{}, weightB{} {
  QVSIZE size = SmallestSize({a, b});
  const HUSPACE& space = WorkingSpace(a, b);
  QVPIXTYP type = QVPIXTYPFROMHUSPACE(space, 0);
  INIT(size, type, space);
  CONNECTINPUT(0, a, type, space);
  CONNECTINPUT(1, b, type, space);
  width = size.WIDTH();
  int64_t bytes = RowBytesOf(width, qv::PixTypInfo(type).bitsPerPixel);
  if (bytes <= INT32_MAX) output = NEWQVBUFFER(int32_t(bytes), nullptr);
  mode = space->KIND() == HUKIND_RGB ? 1 : 0;
  // Out of 0..1 the products would leave the byte range (and the integer range), so the weight is
  // held inside it.
  double w = weight >= 0.0 ? (weight <= 1.0 ? weight : 1.0) : 0.0;
  for (int32_t v = 0; v < 256; ++v) {
    weightA[v] = uint8_t(int32_t(double(v) * w));
    weightB[v] = uint8_t(v - weightA[v]);
  }
}

QVFCONSTBLEND::~QVFCONSTBLEND() { delete output; }

const QVBUFFER* QVFCONSTBLEND::PROCESSROW() {
  const int32_t n = Pixels(width);
  const int64_t bytes = mode == 1 ? int64_t(n) * 4 : n;
  const uint8_t* a = RowBytes(GETNEXTINPUTROW(0), bytes);
  const uint8_t* b = RowBytes(GETNEXTINPUTROW(1), bytes);
  uint8_t* out = WritableRowBytes(output, bytes);
  if (!a || !b || !out) return nullptr;
  if (mode == 1) {
    // Byte 3 of each pixel is a filler and is left as it is.
    for (int64_t at = 0; at < bytes; at += 4)
      for (int c = 0; c < 3; ++c) out[at + c] = uint8_t(weightA[a[at + c]] + weightB[b[at + c]]);
  } else {
    for (int64_t at = 0; at < bytes; ++at) out[at] = uint8_t(weightA[a[at]] + weightB[b[at]]);
  }
  return output;
}

// ---- factories ----

QVF* NEWQVFMATTEBLEND(QVF* a, QVF* b, QVF* matte) {
  if (!a || !b || !matte) return nullptr;
  SourceHandover handover{a, b, matte};
  if (a->PIXTYP() == 1 && b->PIXTYP() == 1 && matte->PIXTYP() == 1)
    return handover.Take(new QVFMATTEBLENDBITONAL(a, b, matte));
  return handover.Take(new QVFMATTEBLEND(a, b, matte));
}

QVF* NEWQVFCONSTBLEND(QVF* a, QVF* b, double weight) {
  if (!a || !b) return nullptr;
  SourceHandover handover{a, b};
  return handover.Take(new QVFCONSTBLEND(a, b, weight));
}
