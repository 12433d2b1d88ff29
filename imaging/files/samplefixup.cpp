// Sample fix-ups: the per-row step that brings decoded or stored rows into the library's memory
// layout, in place: inverting 1-bit rows whose zero is black, widening samples of 2-7 bits to one
// byte a pixel (through a gray table where the space is gray), inverting white-is-zero gray rows,
// and spreading packed 3-byte pixels to 4 bytes.
#include <cstring>

#include "qv/huspace.h"
#include "qv/qvcodecregistry.h"

namespace {

constexpr size_t kTableBytes = 16;

void InvertBytes(uint8_t* bytes, int64_t count) {
  for (int64_t i = 0; i < count; ++i) bytes[i] = uint8_t(~bytes[i]);
}

void InvertBits(void* row, int32_t pixels, const QVSAMPLEFIXUP*) {
  if (row && pixels > 0) InvertBytes(static_cast<uint8_t*>(row), (int64_t(pixels) + 7) / 8);
}

void InvertPixelBytes(void* row, int32_t pixels, const QVSAMPLEFIXUP*) {
  if (row && pixels > 0) InvertBytes(static_cast<uint8_t*>(row), pixels);
}

// Samples of n bits, most significant first (at 4 bits pixel 2k is the high nibble of byte k), to
// one byte each. The output is wider than the input, so the row is walked from its end: the bytes
// a pixel reads lie at or before the byte it writes, and no later pixel needs them.
void ExpandSamples(void* row, int32_t pixels, const QVSAMPLEFIXUP* fixup) {
  if (!row || pixels <= 0 || !fixup) return;
  const int32_t bits = fixup->bitsIn;
  if (bits < 2 || bits > 7) return;
  auto* bytes = static_cast<uint8_t*>(row);
  const uint32_t mask = (1u << bits) - 1;
  for (int64_t p = int64_t(pixels) - 1; p >= 0; --p) {
    int64_t bit = p * bits;
    int64_t at = bit / 8;
    int32_t shift = 16 - int32_t(bit % 8) - bits;  // within the two bytes from `at`
    uint32_t pair = uint32_t(bytes[at]) << 8;
    if (shift < 8) pair |= bytes[at + 1];  // the sample straddles into the next byte
    uint32_t value = (pair >> shift) & mask;
    bytes[p] = fixup->lookup ? fixup->lookup[value & 15] : uint8_t(value);
  }
}

// 3-byte pixels to 4 bytes from the end of the row: bytes 3i..3i+2 go to 4i..4i+2, highest first, so
// no byte is overwritten before it is read; byte 4i+3 keeps what it held.
void SpreadPixels(void* row, int32_t pixels, const QVSAMPLEFIXUP*) {
  if (!row || pixels <= 0) return;
  auto* bytes = static_cast<uint8_t*>(row);
  for (int64_t i = int64_t(pixels) - 1; i >= 0; --i) {
    bytes[4 * i + 2] = bytes[3 * i + 2];
    bytes[4 * i + 1] = bytes[3 * i + 1];
    bytes[4 * i] = bytes[3 * i];
  }
}

// The gray levels of n-bit samples (n 2-4), darkest first, or reversed when white is zero.
uint8_t* GrayTable(int32_t bits, bool whiteIsZero) {
  auto* table = static_cast<uint8_t*>(qvcalloc(kTableBytes));
  if (!table) return nullptr;
  const int32_t top = (1 << bits) - 1;
  for (int32_t i = 0; i <= top; ++i) {
    int32_t level = whiteIsZero ? top - i : i;
    table[i] = uint8_t((255 * level + top / 2) / top);
  }
  return table;
}

}  // namespace

void QVMAKESAMPLEFIXUP(int16_t bitsPerPixel, int16_t whiteIsZero, int16_t word, int16_t spaceKind,
                       QVSAMPLEFIXUP* fixup) {
  if (!fixup) return;
  fixup->bitsIn = bitsPerPixel;
  fixup->bitsOut = bitsPerPixel;
  fixup->whiteIsZero = whiteIsZero;
  fixup->word = word;
  fixup->function = nullptr;
  fixup->lookup = nullptr;
  const bool white = whiteIsZero != 0;
  if (bitsPerPixel == 1) {
    if (!white) fixup->function = InvertBits;
  } else if (bitsPerPixel > 1 && bitsPerPixel < 8) {
    fixup->function = ExpandSamples;
    fixup->bitsOut = 8;
    // Wider gray samples have no table and keep their values.
    if (spaceKind == HUKIND_GRAY && bitsPerPixel <= 4) fixup->lookup = GrayTable(bitsPerPixel, white);
  } else if (bitsPerPixel >= 8 && white && spaceKind == HUKIND_GRAY) {
    fixup->function = InvertPixelBytes;
  } else if (bitsPerPixel == 24) {
    fixup->function = SpreadPixels;
  }
}

namespace qv {

void FreeSampleFixupTable(QVSAMPLEFIXUP& fixup) {
  qvfree(fixup.lookup);
  fixup.lookup = nullptr;
}

int64_t SampleFixupRowBytes(const QVSAMPLEFIXUP& fixup, int32_t pixels) {
  if (pixels <= 0 || !fixup.function) return 0;
  if (fixup.function == InvertBits) return (int64_t(pixels) + 7) / 8;
  if (fixup.function == SpreadPixels) return int64_t(pixels) * 4;
  if (fixup.function == ExpandSamples || fixup.function == InvertPixelBytes) return pixels;
  // A function of the caller's: its row of bits out per pixel.
  return (int64_t(pixels) * fixup.bitsOut + 7) / 8;
}

bool CopySampleFixup(const QVSAMPLEFIXUP& source, QVSAMPLEFIXUP& copy) {
  copy = source;
  copy.lookup = nullptr;
  if (!source.lookup) return true;
  copy.lookup = static_cast<uint8_t*>(qvmalloc(kTableBytes));
  if (!copy.lookup) return false;
  std::memcpy(copy.lookup, source.lookup, kTableBytes);
  return true;
}

}  // namespace qv
