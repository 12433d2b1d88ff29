// Library entry: QVENTER and QVEXIT. This first form only gives the entry points their place; the
// task state, the library object and the per-task set-up arrive with the library entry proper.
#include "qv/qvlibrary.h"

void QVENTER(int32_t, int32_t, int16_t) {}

void QVEXIT() {}
