// Blur: a source scaled down by 1 / (10 × amount + 1) and back up to its own size with one of the
// resampling methods, so that larger amounts keep coarser detail.
#pragma once

#include <cstdint>

#include "qv/qvdefs.h"
#include "qv/qvf.h"

extern "C" {
// The source itself when amount is 0; else the second of two NEWQVFSCALE stages. Null when either
// stage cannot be made or 10 × amount + 1 is not above 0; the source then stays the caller's.
QV_API QVF* NEWQVFBLUR(QVF* source, double amount, int16_t method);
}
