// Fuzz target of the LZW decoders. Input: byte 0 picks the variant (bits 0-1: "LZW", "LZW
// LSB-TO-MSB", "TIFF LZW", "TIFF LZW PREDICTOR") and the bits per pixel (bits 2-3: 8, 24, 1,
// 32); bytes 1-2 the pixels per row (1-4096); byte 3 where the data is split between two buffers
// and the encoder's buffer size; the rest is the coded strip.
#include "fuzzcodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const int32_t variant = data[0] & 3;
  static constexpr int32_t kBits[4] = {8, 24, 1, 32};
  const int32_t bits = kBits[(data[0] >> 2) & 3];
  const int32_t pixels = 1 + int32_t((data[1] | data[2] << 8) % 4096);
  const size_t rowBytes = (size_t(pixels) * size_t(bits) + 7) / 8;
  const uint8_t* coded = data + 4;
  const size_t codedSize = size - 4;
  const size_t split = codedSize ? data[3] * codedSize / 255 : 0;
  fuzzcodec::Codec d(QVNEWLZWCODEC(1, variant));
  if (!d) return 0;
  std::vector<fuzzcodec::Bytes> rows = fuzzcodec::Decode(*d, pixels, bits, coded, codedSize, split, rowBytes,
                                                         fuzzcodec::MaxRows(rowBytes, 512));
  fuzzcodec::RoundTrip(QVNEWLZWCODEC, variant, pixels, bits, rows, rowBytes, 1 + data[3] % 61);
  return 0;
}
