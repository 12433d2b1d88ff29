// Fuzz target of the picture library's DIB road: the input's bytes, copied into a global block,
// are taken as a packed DIB (header, colour table, bits) and copied into a picture of each
// picture class with RECTFROMDIB, at an offset the first two bytes choose; each picture is then
// painted into a memory DC, and DIB pipes of depths 1, 8 and 24 over the DIB are painted too.
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "canvas/icanvas.h"
#include "platform/gdi.h"
#include "platform/kernel.h"
#include "qv/huspace.h"
#include "qv/qvf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = (HUINIT(), true);
  (void)ready;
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
  HDC dc = CreateCompatibleDC(0);
  HBITMAP bitmap = CreateBitmap(24, 16, 1, 32, nullptr);
  HGDIOBJ previous = SelectObject(dc, bitmap);
  const GUID* models[] = {&CLSID_RGBAMODEL,    &CLSID_HLSAINTMODEL, &CLSID_RGBDIBMODEL,     &CLSID_MONO8DIBMODEL,
                          &CLSID_RGBPLUSAMODEL, &CLSID_MONO8MODEL,  &CLSID_RGBAPACKEDMODEL};
  for (const GUID* model : models) {
    ICANVAS* picture = nullptr;
    if (MAKEPICTURE(*model, (9u << 16) | 7, &picture) == S_OK &&
        picture->RECTFROMDIB(-1, 0, 11, 8, info, block + offset, dx, dy) == S_OK)
      picture->PAINT(dc, 1, 1, 18, 14, 0, 0, 9, 7, dx & 1 ? SRCCOPY : 0);
    if (picture) picture->RELEASE();
  }
  for (uint16_t depth : {uint16_t(1), uint16_t(8), uint16_t(24)}) {
    QVF* pipe = nullptr;
    if (canvas::MAKEDIBPIPE(info, block + offset, depth, dx, dy, 12, 9, &pipe) != S_OK) continue;
    canvas::PAINTPIPE(dc, 0, 0, 20, 13, pipe, 1, 11, dy & 1 ? NOTSRCCOPY : 0);
    delete pipe;
  }
  SelectObject(dc, previous);
  DeleteObject(bitmap);
  DeleteDC(dc);
  GlobalUnlock(handle);
  GlobalFree(handle);
  return 0;
}
