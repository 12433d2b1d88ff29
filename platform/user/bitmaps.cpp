// Bitmap resources: LoadBitmap finds a packed DIB by name in a module's resource table, checks
// every field and size against the resource before reading it, and paints it into a new bitmap
// of the screen's format.
#include <cstring>
#include <new>
#include <vector>

#include "platform/gdi.h"
#include "platform/kernel.h"
#include "platform/user.h"

namespace {

// Turns a packed DIB resource into a 32-bit bitmap in three stages: the header fields are read
// byte by byte and checked, the header, colour table and pixels are copied into buffers, and
// SetDIBitsToDevice paints them through a temporary DC. A failed check returns 0 before any GDI
// object exists. The size limit also keeps width and height within the int16_t arguments used
// later.
constexpr int32_t kLargest = 4096;

uint32_t Read32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t Read16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

}  // namespace

HBITMAP LoadBitmap(HINSTANCE module, const char* name) {
  const platform::Resource* resource = FindResource(module, name, RT_BITMAP_NAME);
  const auto* bytes = static_cast<const uint8_t*>(LockResource(resource));
  const uint64_t size = SizeofResource(module, resource);
  if (!bytes || size < 40) return 0;
  BITMAPINFOHEADER header{};
  header.biSize = Read32(bytes);
  header.biWidth = LONG(Read32(bytes + 4));
  header.biHeight = LONG(Read32(bytes + 8));
  header.biPlanes = Read16(bytes + 12);
  header.biBitCount = Read16(bytes + 14);
  header.biCompression = Read32(bytes + 16);
  header.biClrUsed = Read32(bytes + 32);
  const int bits = header.biBitCount;
  const int32_t width = header.biWidth;
  // Widened before negating, since the lowest 32-bit value has no positive counterpart. The header
  // keeps its sign, which marks a top-down image.
  const int64_t height = header.biHeight < 0 ? -int64_t(header.biHeight) : int64_t(header.biHeight);
  if (header.biSize < 40 || header.biSize > size || header.biPlanes != 1 || header.biCompression != BI_RGB)
    return 0;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) return 0;
  if (width < 1 || width > kLargest || height < 1 || height > kLargest) return 0;
  const uint64_t most = bits <= 8 ? uint64_t(1) << bits : 0;
  uint64_t colours = header.biClrUsed ? header.biClrUsed : most;
  if (bits > 8) colours = header.biClrUsed;  // an optional table the pixels do not use
  if (bits <= 8 && colours > most) return 0;
  // Rows are padded to 32 bits: 5 pixels at 24 bits are 120 bits, rounded up to 128, so 16 bytes.
  const uint64_t stride = (uint64_t(width) * uint64_t(bits) + 31) / 32 * 4;
  const uint64_t bitsAt = uint64_t(header.biSize) + colours * 4;
  // The first test guards the subtraction in the second, which would otherwise wrap around.
  if (bitsAt > size || stride * uint64_t(height) > size - bitsAt) return 0;

  // The header and table in aligned memory, as the transfer reads them.
  std::vector<uint8_t> info;
  try {
    info.assign(sizeof(BITMAPINFOHEADER) + size_t(colours) * 4 + 4, 0);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  header.biSize = sizeof(BITMAPINFOHEADER);
  header.biClrUsed = DWORD(bits <= 8 ? colours : 0);
  std::memcpy(info.data(), &header, sizeof header);
  // The table's place is worked out from bitsAt because header.biSize was overwritten above; the
  // resource's own header may be longer than 40 bytes.
  if (bits <= 8)
    std::memcpy(info.data() + sizeof header, bytes + (bitsAt - colours * 4), size_t(colours) * 4);
  std::vector<uint8_t> pixels(bytes + bitsAt, bytes + bitsAt + stride * uint64_t(height));

  HBITMAP bitmap = CreateBitmap(int16_t(width), int16_t(height), 1, 32, nullptr);
  HDC dc = bitmap ? CreateCompatibleDC(0) : 0;
  if (!dc) {
    if (bitmap) DeleteObject(bitmap);
    return 0;
  }
  HGDIOBJ old = SelectObject(dc, bitmap);
  const int16_t lines =
      SetDIBitsToDevice(dc, 0, 0, int16_t(width), int16_t(height), 0, 0, 0, UINT(height), pixels.data(),
                        reinterpret_cast<const BITMAPINFO*>(info.data()), DIB_RGB_COLORS);
  // The bitmap is taken out of the DC before the DC goes, so that it can be deleted or handed to
  // the caller.
  SelectObject(dc, old);
  DeleteDC(dc);
  if (lines <= 0) {
    DeleteObject(bitmap);
    return 0;
  }
  return bitmap;
}
