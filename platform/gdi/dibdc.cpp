// DIB device contexts: CreateDC("DIB", 0, 0, packed DIB) gives a DC whose surface is the DIB's own
// bits, so that everything drawn lands in the caller's memory at once. The DIB is an 8-bit BI_RGB
// one, bottom-up (or top-down with a negative height); its colour table is the surface's, and
// colours drawn into it become the nearest of its biClrUsed entries.
#include <cstring>
#include <memory>
#include <new>
#include <strings.h>

#include "gdiobjects.h"

using namespace platform::gdi;

namespace {

// The surface over the DIB's bits; false for a header the DC cannot draw into.
bool DibSurface(const BITMAPINFOHEADER* header, Surface& s) {
  BITMAPINFOHEADER h;
  std::memcpy(&h, header, sizeof h);
  if (h.biSize < sizeof h || h.biSize > 0x10000 || h.biPlanes != 1 || h.biBitCount != 8 || h.biCompression != BI_RGB)
    return false;
  int64_t height = h.biHeight < 0 ? -int64_t(h.biHeight) : h.biHeight;
  if (h.biWidth < 1 || h.biWidth > 0x7FFF || height < 1 || height > 0x7FFF || h.biClrUsed > 256) return false;
  int colours = h.biClrUsed ? int(h.biClrUsed) : 256;
  const auto* base = reinterpret_cast<const uint8_t*>(header);
  const uint8_t* table = base + h.biSize;
  auto* bits = const_cast<uint8_t*>(table + 4 * size_t(colours));
  s.width = h.biWidth;
  s.height = int32_t(height);
  s.bits = 8;
  s.stride = (size_t(h.biWidth) * 8 + 31) / 32 * 4;
  s.table.fill(0);
  for (int i = 0; i < colours; ++i)
    s.table[size_t(i)] = Rgb(table[4 * i + 2]) << 16 | Rgb(table[4 * i + 1]) << 8 | Rgb(table[4 * i]);
  s.colours = int16_t(colours);
  if (h.biHeight > 0) {
    s.top = bits + (size_t(height) - 1) * s.stride;
    s.pitch = -ptrdiff_t(s.stride);
  } else {
    s.top = bits;
    s.pitch = ptrdiff_t(s.stride);
  }
  s.serial = NewSurfaceSerial();
  return true;
}

}  // namespace

HDC CreateDC(const char* driver, const char*, const char*, const void* initData) {
  if (!driver || strcasecmp(driver, "DIB") != 0 || !initData) return 0;
  auto surface = std::unique_ptr<Surface>(new (std::nothrow) Surface);
  if (!surface || !DibSurface(static_cast<const BITMAPINFOHEADER*>(initData), *surface)) return 0;
  RECT clip{0, 0, int16_t(surface->width), int16_t(surface->height)};
  HDC h = NewDC(DcKind::Dib, surface.get(), {0, 0}, clip);
  DC* dc = DcOf(h);
  if (!dc) return 0;
  dc->device = {surface->width, surface->height, 8};
  dc->dibSurface = std::move(surface);
  return h;
}
