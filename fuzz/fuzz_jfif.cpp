// Fuzz target of the JFIF reader module: libjpeg's decoding over the channel, rows in any order. Each input
// is offered through an in-memory channel to the module's analyzer and, when accepted, read as the file
// service reads it (fuzzpieces.h).
#include "fuzzpieces.h"

namespace {
QVFILEANALYZER* g_analyzer = nullptr;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_analyzer = fuzzmodule::LoadAnalyzer("qvjfif16.dll");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzpieces::ReadPieces(g_analyzer, data, size);
  return 0;
}
