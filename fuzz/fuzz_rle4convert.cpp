// Fuzz target of the player's 4-bit to 8-bit RLE conversion. Input: bytes 0 and 1 the frame's
// width and height (1-256 each), the rest the 4-bit RLE sample. The converted form must fit the
// size measured and decode within the frame.
#include <cstring>
#include <vector>

#include "platform/rle.h"
#include "player/blpplay.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 0x10000) return 0;
  const int32_t width = 1 + data[0], height = 1 + data[1];
  void* sample = ALLOCBLOCK(DWORD(size - 2), 0);
  if (!sample) return 0;
  if (size > 2) std::memcpy(sample, data + 2, size - 2);
  BITMAPINFOHEADER format{40, width, height, 1, 4, BI_RLE4, DWORD(size - 2), 0, 0, 16, 0};
  int32_t converted = CONVERTRLE4(sample, &format, -1, -1);
  if (converted > 0) {
    std::vector<uint8_t> rle8(static_cast<size_t>(converted));
    COPYCONVERTEDRLE(rle8.data(), sample);
    const size_t stride = size_t((width + 3) / 4 * 4);
    std::vector<uint8_t> image(stride * size_t(height));
    platform::DecodeRle(rle8.data(), rle8.size(), 8, image.data(), width, height, stride);
  }
  FREEBLOCK(sample);
  return 0;
}
