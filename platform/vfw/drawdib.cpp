// DrawDib: handles from the handle table, and drawing of 1-, 4-, 8- and 24-bit DIBs through the
// StretchDIBits blitter, with the source rectangle measured from the DIB's top row. Run-length
// DIBs (BI_RLE8, BI_RLE4) are decoded to 8 bits a pixel first, with the header's colour table.
#include <cstring>
#include <new>
#include <vector>

#include "platform/gdi.h"
#include "platform/handles.h"
#include "platform/rle.h"
#include "platform/vfw.h"

namespace {
struct DrawDib {
  uint32_t draws = 0;
};
DrawDib* Of(HDRAWDIB hdd) { return platform::HandleAs<DrawDib>(platform::HandleKind::Other, hdd); }

// A run-length DIB decoded to an uncompressed 8-bit one: header (with its colour table) and rows.
struct Decoded {
  std::vector<uint8_t> header;
  std::vector<uint8_t> rows;
};

bool DecodeRunLengths(const BITMAPINFOHEADER& header, const void* bits, Decoded& out) {
  const bool rle8 = header.biCompression == BI_RLE8;
  if (header.biBitCount != (rle8 ? 8 : 4)) return false;  // run lengths of another depth
  uint32_t colours = header.biClrUsed ? header.biClrUsed : 1u << (rle8 ? 8 : 4);
  if (colours > 256 || header.biWidth <= 0 || header.biWidth > 0x7FFF || header.biHeight <= 0 ||
      header.biHeight > 0x7FFF)
    return false;
  const int32_t height = header.biHeight;
  const size_t stride = (size_t(header.biWidth) + 3) / 4 * 4;
  try {
    out.rows.assign(stride * size_t(height), 0);
    out.header.assign(40 + 4 * size_t(colours), 0);
  } catch (...) {
    return false;
  }
  platform::DecodeRle(static_cast<const uint8_t*>(bits), header.biSizeImage, rle8 ? 8 : 4, out.rows.data(),
                      header.biWidth, height, stride);
  std::memcpy(out.header.data(), &header, 40);
  std::memcpy(out.header.data() + 40, reinterpret_cast<const uint8_t*>(&header) + header.biSize, 4 * size_t(colours));
  auto* h = reinterpret_cast<BITMAPINFOHEADER*>(out.header.data());
  h->biSize = 40;
  h->biBitCount = 8;
  h->biCompression = BI_RGB;
  h->biSizeImage = DWORD(out.rows.size());
  h->biClrUsed = colours;
  return true;
}
}  // namespace

HDRAWDIB DrawDibOpen() {
  auto* object = new (std::nothrow) DrawDib;
  if (!object) return 0;
  HDRAWDIB handle = platform::HandleCreate(platform::HandleKind::Other, object);
  if (!handle) delete object;
  return handle;
}

BOOL DrawDibClose(HDRAWDIB hdd) {
  DrawDib* object = Of(hdd);
  if (!object) return FALSE;
  platform::HandleDestroy(platform::HandleKind::Other, hdd);
  delete object;
  return TRUE;
}

BOOL DrawDibDraw(HDRAWDIB hdd, HDC dc, int16_t x, int16_t y, int16_t dx, int16_t dy, const BITMAPINFOHEADER* header,
                 const void* bits, int16_t xSrc, int16_t ySrc, int16_t dxSrc, int16_t dySrc, UINT) {
  DrawDib* object = Of(hdd);
  if (!object || !header || !bits) return FALSE;
  if (header->biSize < 40 || header->biPlanes != 1) return FALSE;
  Decoded decoded;
  if (header->biCompression == BI_RLE8 || header->biCompression == BI_RLE4) {
    if (!DecodeRunLengths(*header, bits, decoded)) return FALSE;
    header = reinterpret_cast<const BITMAPINFOHEADER*>(decoded.header.data());
    bits = decoded.rows.data();
  }
  if (header->biCompression != BI_RGB) return FALSE;
  uint16_t b = header->biBitCount;
  if (b != 1 && b != 4 && b != 8 && b != 24) return FALSE;
  if (header->biWidth <= 0 || header->biWidth > 0x7FFF || header->biHeight == 0 || header->biHeight < -0x7FFF ||
      header->biHeight > 0x7FFF)
    return FALSE;
  int32_t height = header->biHeight < 0 ? -header->biHeight : header->biHeight;
  int32_t sw = dxSrc == -1 ? int32_t(header->biWidth) : dxSrc;
  int32_t sh = dySrc == -1 ? height : dySrc;
  int32_t w = dx == -1 ? sw : dx;
  int32_t h = dy == -1 ? sh : dy;
  if (sw <= 0 || sh <= 0 || w <= 0 || h <= 0) return FALSE;
  // StretchDIBits counts a bottom-up DIB's source rows from its bottom row.
  int32_t sy = header->biHeight > 0 ? height - sh - ySrc : ySrc;
  if (sy < -0x8000 || sy > 0x7FFF) return FALSE;
  if (!StretchDIBits(dc, x, y, int16_t(w), int16_t(h), xSrc, int16_t(sy), int16_t(sw), int16_t(sh), bits,
                     reinterpret_cast<const BITMAPINFO*>(header), DIB_RGB_COLORS, SRCCOPY))
    return FALSE;
  ++object->draws;
  return TRUE;
}
