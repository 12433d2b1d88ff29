// Fuzz target of the RLE decoders. Input: byte 0 the kind (even: BI_RLE8, odd: BI_RLE4), bytes 1
// and 2 the width and height (1-256 each); the rest is the coded image. It is decoded straight,
// and an RLE8 image again through the compression manager's built-in decompressor.
#include <cstring>
#include <vector>

#include "platform/rle.h"
#include "platform/vfw.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const int bits = data[0] & 1 ? 4 : 8;
  const int32_t width = 1 + data[1], height = 1 + data[2];
  const uint8_t* coded = data + 3;
  const size_t codedSize = size - 3;
  const size_t stride = size_t((width + 3) / 4 * 4);
  std::vector<uint8_t> image(stride * size_t(height));
  platform::DecodeRle(coded, codedSize, bits, image.data(), width, height, stride);
  if (bits == 8) {
    std::vector<uint8_t> format(40 + 4 * 256, 0);
    BITMAPINFOHEADER in{40, width, height, 1, 8, BI_RLE8, DWORD(codedSize), 0, 0, 256, 0};
    std::memcpy(format.data(), &in, 40);
    BITMAPINFOHEADER out = in;
    out.biCompression = BI_RGB;
    auto* header = reinterpret_cast<BITMAPINFOHEADER*>(format.data());
    if (HIC hic = ICLocate(ICTYPE_VIDEO, 0, header, &out, ICMODE_DECOMPRESS)) {
      ICDecompress(hic, ICDECOMPRESS_NOTKEYFRAME, header, const_cast<uint8_t*>(coded), &out, image.data());
      ICClose(hic);
    }
  }
  return 0;
}
