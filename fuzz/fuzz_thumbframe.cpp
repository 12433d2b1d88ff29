// Fuzz target of the thumbnail cache's frame checks and scaler. The first two bytes choose the
// thumbnail size (1 to 64 each side); the rest is a packed DIB as the host's window hands it,
// parsed, fitted and scaled. The same bytes are also tried as a header with separate pixels.
#include <cstdint>
#include <vector>

#include "lptc_private.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint16_t width = uint16_t(1 + data[0] % 64), height = uint16_t(1 + data[1] % 64);
  data += 2;
  size -= 2;
  std::vector<uint8_t> dib(data, data + size);  // exactly the bytes given, so overruns are seen
  std::vector<uint8_t> out(size_t(lptc::ThumbImageBytes(width, height)));
  lptc::Frame frame;
  if (lptc::ParseFrame(dib.data(), dib.size(), nullptr, 0, &frame)) {
    const lptc::DrawRect rect = lptc::AspectFit(width, height, frame.width, frame.height);
    lptc::RenderThumbnail(frame, rect, width, height, out.data());
  }
  const size_t half = dib.size() / 2;
  if (lptc::ParseFrame(dib.data(), half, dib.data() + half, dib.size() - half, &frame)) {
    const lptc::DrawRect rect = lptc::AspectFit(width, height, frame.width, frame.height);
    lptc::RenderThumbnail(frame, rect, width, height, out.data());
  }
  return 0;
}
