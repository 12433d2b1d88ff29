// Fuzz target of the launcher's frame reading: each input is written as a splash file, loaded into
// a frame block (over a frame already shown) and, when it loads, drawn with DrawDib into a
// bitmap as the launcher paints it.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/gdi.h"
#include "platform/kernel.h"
#include "platform/vfw.h"
#include "splash.h"

namespace {

struct Place {
  std::string file;
  Place() {
    char name[] = "/tmp/fuzz-splash-XXXXXX";
    if (mkdtemp(name)) file = std::string(name) + "/frame.bmp";
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Place place;
  FILE* f = std::fopen(place.file.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 16);
  if (flash::LoadFrame(place.file.c_str(), &block)) {
    auto* header = static_cast<BITMAPINFOHEADER*>(GlobalLock(block));
    const void* bits = flash::FrameBits(header, GlobalSize(block));
    HDC dc = CreateCompatibleDC(0);
    HBITMAP bitmap = CreateCompatibleBitmap(0, 64, 64);
    HGDIOBJ old = SelectObject(dc, bitmap);
    HDRAWDIB drawdib = DrawDibOpen();
    int32_t height = header->biHeight < 0 ? -header->biHeight : header->biHeight;
    if (bits) DrawDibDraw(drawdib, dc, 0, 0, int16_t(header->biWidth), int16_t(height), header, bits, 0, 0,
                          int16_t(header->biWidth), int16_t(height), 0);
    DrawDibClose(drawdib);
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
    GlobalUnlock(block);
  }
  GlobalFree(block);
  return 0;
}
