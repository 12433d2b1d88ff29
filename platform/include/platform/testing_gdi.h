// Controls of the GDI for tests and the command-line host: a record of every StretchDIBits
// call, the pixels of a bitmap or of the bitmap a DC draws into, and PNG snapshots for people
// to look at.
#pragma once

#include <string>
#include <vector>

#include "platform/gdi.h"

namespace platform::testing {

// ---- StretchDIBits recording ----
// One call as it was made, with copies of what the pointers showed at the time (callers reuse
// their band buffers).
struct StretchDIBitsCall {
  HDC dc;
  int16_t xDest, yDest, wDest, hDest;
  int16_t xSrc, ySrc, wSrc, hSrc;
  UINT usage;
  DWORD rop;
  int16_t answer;  // what the call answered
  bool hasHeader;  // a header was given (it is copied even when it is not valid)
  BITMAPINFOHEADER header;
  std::vector<RGBQUAD> colours;   // DIB_RGB_COLORS: the colour table's used entries
  std::vector<uint16_t> indices;  // DIB_PAL_COLORS: the palette indices
  std::vector<uint8_t> bits;      // the whole DIB (row bytes x rows) when the header was valid
};
PLATFORM_API void StartStretchDIBitsRecording();
PLATFORM_API void StopStretchDIBitsRecording();  // keeps what was recorded
PLATFORM_API void ClearStretchDIBitsRecording();
PLATFORM_API const std::vector<StretchDIBitsCall>& RecordedStretchDIBits();

// ---- pixels ----
struct Pixels {
  int width = 0;
  int height = 0;
  int bits = 0;                  // the bitmap's depth
  std::vector<uint32_t> rgb;     // 0x00RRGGBB, row by row from the top
  std::vector<uint8_t> indices;  // for 1- and 8-bit bitmaps: the stored values, row by row
  uint32_t At(int x, int y) const { return rgb[size_t(y) * size_t(width) + size_t(x)]; }
  uint8_t IndexAt(int x, int y) const { return indices[size_t(y) * size_t(width) + size_t(x)]; }
};
// Empty (width 0) for a handle that is not a bitmap, or a DC with no surface.
PLATFORM_API Pixels BitmapPixels(HBITMAP bitmap);
PLATFORM_API Pixels DCPixels(HDC dc);

// Saves the pixels as an 8-bit RGB PNG; false when the handle is bad or the file cannot be
// written.
PLATFORM_API bool SaveBitmapPNG(HBITMAP bitmap, const std::string& path);
PLATFORM_API bool SaveDCPNG(HDC dc, const std::string& path);
PLATFORM_API bool SavePixelsPNG(const Pixels& pixels, const std::string& path);

}  // namespace platform::testing
