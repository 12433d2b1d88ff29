// Fuzz target of the GIF reader module: every variant of code stream, strip and row: each input is
// offered to the module through an in-memory channel as the file service would offer it.
#include "fuzzmodule.h"

namespace {
QVFILEANALYZER* g_analyzer = nullptr;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_analyzer = fuzzmodule::LoadAnalyzer("qvgif16.dll");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzzmodule::OneInput(g_analyzer, data, size);
}
