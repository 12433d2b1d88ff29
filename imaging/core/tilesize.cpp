// Default tile sizes: one table of (width, height) per pixel type for all tasks, set when the
// library is loaded. Every default tile holds 16384 bytes (32768 for the 32-bit types).
#include "qv/qvlibrary.h"

namespace {

constexpr int16_t kPixelTypes = 5;

QVSIZE g_defaultTileSizes[kPixelTypes] = {
    QVSIZE(0, 0),      // not a valid pixel type
    QVSIZE(512, 256),  // 1 bit packed
    QVSIZE(128, 128),  // 8 bits, one band
    QVSIZE(128, 64),   // 8 bits, three bands in four bytes
    QVSIZE(128, 64),   // 8 bits, four bands
};

// Answered for codes outside the table; never written.
const QVSIZE kNoTileSize(0, 0);

bool InTable(const QVPIXTYP& type) { return type.code >= 0 && type.code < kPixelTypes; }

}  // namespace

const QVSIZE& QVIMGDEFAULTTILESIZE(const QVPIXTYP& type) {
  return InTable(type) ? g_defaultTileSizes[type.code] : kNoTileSize;
}

void QVIMGSETDEFAULTTILESIZE(const QVPIXTYP& type, const QVSIZE& size) {
  if (InTable(type)) g_defaultTileSizes[type.code] = size;
}
