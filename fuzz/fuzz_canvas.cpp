// Fuzz target of the picture library's DIB road: the input's bytes, copied into a global block,
// are taken as a packed DIB (header, colour table, bits) and copied into a picture of each
// in-memory picture class with RECTFROMDIB, at an offset the first two bytes choose.
#include <cstdint>
#include <cstring>

#include "canvas/icanvas.h"
#include "platform/kernel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > (1u << 20)) return 0;
  auto dx = int16_t(int8_t(data[0])), dy = int16_t(int8_t(data[1]));
  data += 2, size -= 2;
  HGLOBAL handle = GlobalAlloc(GMEM_MOVEABLE, DWORD(size));
  auto* block = static_cast<uint8_t*>(handle ? GlobalLock(handle) : nullptr);
  if (!block) {
    if (handle) GlobalFree(handle);
    return 0;
  }
  std::memcpy(block, data, size);
  // Where the bits of a packed DIB start, read as the header claims, kept inside the block.
  uint64_t offset = size;
  if (size >= 40) {
    uint32_t headerSize, used;
    uint16_t bits;
    std::memcpy(&headerSize, block, 4);
    std::memcpy(&bits, block + 14, 2);
    std::memcpy(&used, block + 32, 4);
    uint64_t colours = bits <= 8 ? (used ? used : (1u << bits)) : 0;
    offset = uint64_t(headerSize) + 4 * colours;
  }
  if (offset >= size) offset = size ? size - 1 : 0;
  const auto* info = reinterpret_cast<const BITMAPINFO*>(block);
  const GUID* models[] = {&CLSID_RGBAMODEL, &CLSID_HLSAINTMODEL, &CLSID_RGBDIBMODEL, &CLSID_MONO8DIBMODEL,
                          &CLSID_RGBPLUSAMODEL};
  for (const GUID* model : models) {
    ICANVAS* picture = nullptr;
    if (MAKEPICTURE(*model, (9u << 16) | 7, &picture) == S_OK)
      picture->RECTFROMDIB(-1, 0, 11, 8, info, block + offset, dx, dy);
    if (picture) picture->RELEASE();
  }
  GlobalUnlock(handle);
  GlobalFree(handle);
  return 0;
}
