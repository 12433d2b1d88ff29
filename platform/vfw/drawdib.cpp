// DrawDib: handles that draw a DIB into a DC with StretchDIBits, the source's size standing in for
// a destination extent of -1. Run-length DIBs (BI_RLE8, BI_RLE4) are decoded to 8 bits a pixel
// first, with the header's colour table.
#include <cstring>
#include <vector>

#include "platform/gdi.h"
#include "platform/rle.h"
#include "platform/handles.h"
#include "platform/vfw.h"

namespace {
int g_token;  // the object every DrawDib handle points at
}

HDRAWDIB DrawDibOpen() { return platform::HandleCreate(platform::HandleKind::Other, &g_token); }

BOOL DrawDibClose(HDRAWDIB drawdib) {
  if (platform::HandleObject(platform::HandleKind::Other, drawdib) != &g_token) return FALSE;
  return platform::HandleDestroy(platform::HandleKind::Other, drawdib) ? TRUE : FALSE;
}

BOOL DrawDibDraw(HDRAWDIB drawdib, HDC dc, int16_t xDest, int16_t yDest, int16_t wDest, int16_t hDest,
                 const BITMAPINFOHEADER* header, const void* bits, int16_t xSrc, int16_t ySrc, int16_t wSrc,
                 int16_t hSrc, UINT) {
  if (platform::HandleObject(platform::HandleKind::Other, drawdib) != &g_token || !header || !bits) return FALSE;
  int32_t height = header->biHeight < 0 ? -header->biHeight : header->biHeight;
  if (wDest == -1) wDest = wSrc;
  if (hDest == -1) hDest = hSrc;
  if (wSrc == -1) wSrc = int16_t(header->biWidth);
  if (hSrc == -1) hSrc = int16_t(height);
  const BITMAPINFO* info = reinterpret_cast<const BITMAPINFO*>(header);
  std::vector<uint8_t> decoded, unpacked;
  if (header->biCompression == BI_RLE8 || header->biCompression == BI_RLE4) {
    // The colour table follows the header; its length is biClrUsed or the depth's full count.
    uint32_t colours = header->biClrUsed ? header->biClrUsed : 1u << (header->biCompression == BI_RLE8 ? 8 : 4);
    bool rle8 = header->biCompression == BI_RLE8;
    if (header->biBitCount != (rle8 ? 8 : 4)) return FALSE;  // run lengths of another depth
    if (colours > 256 || header->biSize < 40 || header->biWidth <= 0 || header->biWidth > 0x7FFF || height <= 0 ||
        height > 0x7FFF || header->biHeight < 0)
      return FALSE;
    size_t stride = (size_t(header->biWidth) + 3) / 4 * 4;
    try {
      decoded.assign(stride * size_t(height), 0);
      unpacked.assign(40 + 4 * size_t(colours), 0);
    } catch (...) {
      return FALSE;
    }
    platform::DecodeRle(static_cast<const uint8_t*>(bits), header->biSizeImage, header->biCompression == BI_RLE8 ? 8 : 4,
                        decoded.data(), header->biWidth, height, stride);
    std::memcpy(unpacked.data(), header, 40);
    std::memcpy(unpacked.data() + 40, reinterpret_cast<const uint8_t*>(header) + header->biSize, 4 * size_t(colours));
    auto* h = reinterpret_cast<BITMAPINFOHEADER*>(unpacked.data());
    h->biSize = 40;
    h->biBitCount = 8;
    h->biCompression = BI_RGB;
    h->biSizeImage = DWORD(decoded.size());
    h->biClrUsed = colours;
    info = reinterpret_cast<const BITMAPINFO*>(unpacked.data());
    bits = decoded.data();
  }
  return StretchDIBits(dc, xDest, yDest, wDest, hDest, xSrc, ySrc, wSrc, hSrc, bits, info, DIB_RGB_COLORS, SRCCOPY) != 0
             ? TRUE
             : FALSE;
}
