// Fuzz target of the PackBits decoder. Input: bytes 0-1 the row size in bytes (1-4096), byte 2
// where the data is split between two buffers and the encoder's buffer size; the rest is the
// coded strip.
#include "fuzzcodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const int32_t pixels = 1 + int32_t((data[0] | data[1] << 8) % 4096);
  const uint8_t* coded = data + 3;
  const size_t codedSize = size - 3;
  const size_t split = codedSize ? data[2] * codedSize / 255 : 0;
  fuzzcodec::Codec d(QVNEWPACKBITSCODEC(1, 0));
  if (!d) return 0;
  std::vector<fuzzcodec::Bytes> rows = fuzzcodec::Decode(
      *d, pixels, 8, coded, codedSize, split, size_t(pixels), fuzzcodec::MaxRows(size_t(pixels), 2048));
  fuzzcodec::RoundTrip(QVNEWPACKBITSCODEC, 0, pixels, 8, rows, size_t(pixels), 1 + data[2] % 61);
  return 0;
}
