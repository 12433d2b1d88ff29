// Window painting: QVWINPAINT pulls every row of a source and paints it into a DC with
// StretchDIBits, in bands of at most 65520 bytes held as bottom-up DIBs, top band first, each
// band's destination height rounded so that the bands meet exactly. The task's painting header
// keeps the DIB header and the colour table (a palette given by QVWINSETDIBPALETTE, or identity
// or gray palette indices) between paintings.
#include <algorithm>
#include <cstring>

#include "core_private.h"
#include "platform/gdi.h"
#include "qv/huspace.h"
#include "qv/qvlibrary.h"
#include "qv/qvtaskstate.h"

namespace {

constexpr uint32_t kBandBytes = 65520;      // one band fits one 64 KB segment
constexpr int16_t kColourOnColour = 3;      // deleted rows are dropped
constexpr int32_t kMaxSourceWidth = 32767;  // StretchDIBits takes 16-bit source extents

uint8_t* g_bandBuffer = nullptr;

// Frees the band buffer when the library is unloaded.
struct BandBufferLifetime {
  ~BandBufferLifetime() {
    qvfree(g_bandBuffer);
    g_bandBuffer = nullptr;
  }
} g_bandBufferLifetime;

// Steps 1-5 of preparing the header: answers the bytes per DIB row (64-bit, so that no width
// wraps it), or 0 when the pixel type has no DIB form.
uint64_t PrepareHeader(QVPAINTHEADER& paint, QVF& source) {
  BITMAPINFOHEADER& h = paint.header;
  if (h.biSize == 0) {
    h.biSize = sizeof(BITMAPINFOHEADER);
    h.biPlanes = 1;
    h.biCompression = BI_RGB;
    h.biSizeImage = 0;
    h.biXPelsPerMeter = 0;
    h.biYPelsPerMeter = 0;
    h.biClrUsed = 0;
    h.biClrImportant = 0;
  }
  int32_t width = source.SIZE().WIDTH();
  int32_t bits = qv::PixTypInfo(source.PIXTYP()).bitsPerPixel;
  h.biWidth = width;
  h.biBitCount = uint16_t(bits);
  int64_t w = width > 0 ? width : 0;
  uint64_t stride = 0;
  if (bits > 8) {
    h.biBitCount = 24;
    stride = uint64_t(3 * (w + 1)) & ~uint64_t(3);
    paint.colourUsage = DIB_RGB_COLORS;
    paint.paletteGiven = 0;  // a palette given for indexed sources is forgotten
  } else if (bits == 8 || bits == 1) {
    stride = bits == 8 ? uint64_t(w + 3) & ~uint64_t(3) : (uint64_t(w + 31) & ~uint64_t(31)) / 8;
    if (!paint.paletteGiven) {
      const HUSPACE& space = source.COLORSPACE();
      bool gray = bits == 8 && space.REP() && HUGRAY.REP() && space->EQUAL(HUGRAY.REP());
      int32_t entries = 1 << bits;
      for (int32_t i = 0; i < entries; ++i) {
        uint16_t index = uint16_t(gray ? i / 4 : i);
        paint.colours[2 * i] = uint8_t(index);
        paint.colours[2 * i + 1] = uint8_t(index >> 8);
      }
      paint.colourUsage = DIB_PAL_COLORS;
    }
  }
  paint.bytesPerRow = stride <= 0xFFFF ? uint16_t(stride) : 0;
  return stride;
}

// Copies one pulled row into its DIB row: indexed rows byte for byte, 32-bit pixels as three
// bytes (band 2, band 1, band 0). What the source row does not cover is zero.
void StoreRow(uint8_t* dib, uint32_t stride, const void* row, int32_t sourceBytes, int32_t bits,
              int32_t width) {
  std::memset(dib, 0, stride);
  if (!row || sourceBytes <= 0) return;
  const auto* in = static_cast<const uint8_t*>(row);
  if (bits <= 8) {
    std::memcpy(dib, in, std::min<uint32_t>(stride, uint32_t(sourceBytes)));
    return;
  }
  int32_t pixels = std::min(width, sourceBytes / 4);
  for (int32_t x = 0; x < pixels; ++x) {
    dib[3 * x] = in[4 * x + 2];
    dib[3 * x + 1] = in[4 * x + 1];
    dib[3 * x + 2] = in[4 * x];
  }
}

}  // namespace

namespace qv::detail {

bool AllocateBandBuffer() {
  if (!g_bandBuffer) g_bandBuffer = static_cast<uint8_t*>(qvmalloc(kBandBytes));
  return g_bandBuffer != nullptr;
}

}  // namespace qv::detail

void QVWINSETDIBPALETTE(const void* colours, uint16_t byteCount, uint16_t usage) {
  QVTASKSTATE* state = qv::CurrentTaskState();
  if (!state || !state->paintHeader) return;
  QVPAINTHEADER& paint = *state->paintHeader;
  std::memset(paint.colours, 0, sizeof paint.colours);
  size_t n = std::min<size_t>(byteCount, sizeof paint.colours);
  if (colours && n > 0) std::memcpy(paint.colours, colours, n);
  paint.colourUsage = usage;
  paint.paletteGiven = 1;
}

void QVWINPAINT(QVF* source, HDC dc, int16_t x, int16_t y, int16_t destinationWidth,
                int16_t destinationHeight, uint32_t rasterOperation) {
  QVTASKSTATE* state = qv::CurrentTaskState();
  if (!state || !state->paintHeader || !source || !g_bandBuffer) return;
  QVPAINTHEADER& paint = *state->paintHeader;
  uint64_t stride = PrepareHeader(paint, *source);
  int32_t h = source->SIZE().HEIGHT();
  int32_t w = source->SIZE().WIDTH();
  int32_t bits = qv::PixTypInfo(source->PIXTYP()).bitsPerPixel;

  // A row that has no bytes, or more than the band holds, would give bands of no rows: nothing is
  // painted then, as for a width that StretchDIBits cannot take.
  if (stride == 0 || stride > kBandBytes || w > kMaxSourceWidth || h <= 0) return;
  uint32_t rowBytes = uint32_t(stride);
  int32_t n = int32_t(std::min<int64_t>(kBandBytes / rowBytes, h));
  paint.header.biHeight = n;

  int32_t width = destinationWidth;
  int64_t numerator = 1;
  int64_t denominator = 1;
  if (destinationWidth == 0 || destinationHeight == 0) {
    width = w;
  } else {
    numerator = destinationHeight;
    denominator = h;
  }

  SetStretchBltMode(dc, kColourOnColour);

  int32_t top = y;
  int32_t painted = 0;  // destination rows painted so far
  int32_t sourceBytes = source->BYTESPERROW();
  const auto* info = reinterpret_cast<const BITMAPINFO*>(&paint);
  for (int32_t r = h; r > 0;) {
    for (int32_t k = 0; k < n; ++k)
      StoreRow(g_bandBuffer + size_t(n - 1 - k) * rowBytes, rowBytes, source->GETNEXTROW(), sourceBytes, bits,
               w);
    int32_t rest = r - n;
    auto total = int32_t((int64_t(h) - rest) * numerator / denominator);
    int32_t bandHeight = total - painted;
    StretchDIBits(dc, x, int16_t(top), int16_t(width), int16_t(bandHeight), 0, 0, int16_t(w), int16_t(n),
                  g_bandBuffer, info, paint.colourUsage, rasterOperation);
    top += bandHeight;
    painted = total;
    if (rest < n) {
      n = rest;
      paint.header.biHeight = n;
    }
    r = rest;
  }
}
