// A test library with a start and an end: LibMain and WEP report themselves as debug output, and
// LibMain refuses the load while TLIB_REFUSE is set.
#include <cstdlib>

#include "platform/kernel.h"

extern "C" __attribute__((visibility("default"))) int16_t LibMain(HINSTANCE, WORD, WORD, const char*) {
  OutputDebugString("LibMain");
  return std::getenv("TLIB_REFUSE") ? 0 : 1;
}

extern "C" __attribute__((visibility("default"))) int16_t WEP(int16_t exitType) {
  OutputDebugString(exitType == WEP_FREE_DLL ? "WEP" : "WEP at exit");
  return 1;
}
