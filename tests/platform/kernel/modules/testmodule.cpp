// A test module shaped like a format module: upper-case exports that callers ask for in mixed
// case, an exported data word, two names that differ only in case, and an answer saying which
// copy of the module (which folder) was loaded.
#include "platform/types.h"

extern "C" {
PLATFORM_API const char* MODULEIDENTIFY(int16_t which) {
  return which == 0 ? "QV Image File Service" : "QV Image File Reader";
}
PLATFORM_API int32_t NEWQVFILEANALYZER() { return 7; }
PLATFORM_API const char* TESTMODULEWHERE() { return TEST_MODULE_WHERE; }
PLATFORM_API int32_t MODULEDATA = 1234;
PLATFORM_API int32_t CaseTwin() { return 1; }
PLATFORM_API int32_t CASETWIN() { return 2; }
}
