// The multiply table of the compositing, blend and resampling operators: entry x * 256 + y holds
// round(x * y / 255), halves rounded up. Built once when the library is loaded, only read after.
#pragma once

#include <cstdint>

#include "qv/qvdefs.h"

extern "C" {
QV_API extern const uint8_t* const QVMULTIPLYTABLE;
}

namespace qv {
// t(x, y) of the table.
inline uint8_t Multiply(uint8_t x, uint8_t y) { return QVMULTIPLYTABLE[x * 256 + y]; }
}  // namespace qv
