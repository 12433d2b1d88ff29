// Library entry of the imaging library: every task that uses the library calls QVENTER after
// HUINIT, and QVEXIT when it is done (the default fatal callback calls it too).
#pragma once

#include <cstdint>

#include "qv/qvdefs.h"

extern "C" {
QV_API void QVENTER(int32_t memoryLimit, int32_t blockSize, int16_t loadModules);
QV_API void QVEXIT();
}
