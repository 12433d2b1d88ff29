// The GDI tests' memory DC, 32 bits deep, as the picture tests use it: the DC as a member and the
// pixels that reached it as 0xRRGGBB words.
#pragma once

#include <cstdint>
#include <vector>

#include "../platform/gdi/gdi_fixture.h"

namespace canvastest {

struct MemoryDC : gdi_test::MemoryDC {
  HDC dc;
  MemoryDC(int w, int h) : gdi_test::MemoryDC(w, h, 32), dc(gdi_test::MemoryDC::dc()) {}
  std::vector<uint32_t> Pixels() const { return pixels().rgb; }
};

}  // namespace canvastest
