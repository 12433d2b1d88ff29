// DrawDib: handles that draw a DIB into a DC with StretchDIBits, the source's size standing in for
// a destination extent of -1.
#include "platform/gdi.h"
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
  return StretchDIBits(dc, xDest, yDest, wDest, hDest, xSrc, ySrc, wSrc, hSrc, bits,
                       reinterpret_cast<const BITMAPINFO*>(header), DIB_RGB_COLORS, SRCCOPY) != 0
             ? TRUE
             : FALSE;
}
