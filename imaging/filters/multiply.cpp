// The library-wide multiply table: 256 × 256 products round(x·y / 255), computed in double
// precision as the integer part of 0.5 + x·y·(1/255) when the library is loaded.
#include "qv/qvmultiply.h"

namespace {

struct MultiplyTable {
  uint8_t entries[256 * 256];
  MultiplyTable() {
    const double scale = 1.0 / 255.0;
    for (int x = 0; x < 256; ++x)
      for (int y = 0; y < 256; ++y) entries[x * 256 + y] = uint8_t(int(0.5 + double(x * y) * scale));
  }
};

const MultiplyTable g_table;

}  // namespace

const uint8_t* const QVMULTIPLYTABLE = g_table.entries;
