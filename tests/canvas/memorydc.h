// A memory DC over a 32-bit bitmap of its own, for the tests that paint pictures and read back
// what reached the device.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/gdi.h"
#include "platform/testing_gdi.h"

namespace canvastest {

struct MemoryDC {
  HDC dc;
  HBITMAP bitmap;
  HGDIOBJ previous;
  MemoryDC(int w, int h) {
    dc = CreateCompatibleDC(0);
    bitmap = CreateBitmap(int16_t(w), int16_t(h), 1, 32, nullptr);
    previous = SelectObject(dc, bitmap);
  }
  ~MemoryDC() {
    SelectObject(dc, previous);
    DeleteObject(bitmap);
    DeleteDC(dc);
  }
  MemoryDC(const MemoryDC&) = delete;
  MemoryDC& operator=(const MemoryDC&) = delete;
  std::vector<uint32_t> Pixels() const { return platform::testing::DCPixels(dc).rgb; }
};

}  // namespace canvastest
