// Fuzz target of the CCITT decoders. Input: byte 0 picks the variant (0-7, as the factory
// numbers them); bytes 1-2 the row width in pixels (1-20000); byte 3 where the data is split
// between two buffers and the encoder's buffer size; the rest is the coded strip.
#include "fuzzcodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const int32_t variant = data[0] % 8;
  const int32_t width = 1 + int32_t((data[1] | data[2] << 8) % 20000);
  const size_t rowBytes = (size_t(width) + 7) / 8;
  const uint8_t* coded = data + 4;
  const size_t codedSize = size - 4;
  const size_t split = codedSize ? data[3] * codedSize / 255 : 0;
  fuzzcodec::Codec d(QVNEWCCITTCODEC(1, variant));
  if (!d) return 0;
  std::vector<fuzzcodec::Bytes> rows =
      fuzzcodec::Decode(*d, width, 1, coded, codedSize, split, rowBytes, fuzzcodec::MaxRows(rowBytes, 256));
  fuzzcodec::RoundTrip(QVNEWCCITTCODEC, variant, width, 1, rows, rowBytes, 1 + data[3] % 61);
  return 0;
}
