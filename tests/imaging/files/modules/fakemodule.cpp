// A fake format module for the module registry's tests. Its identity texts and short name come from
// the build; it counts its live analyzers so tests see when the registry lets one go, and accepts
// only its own short name as key.
#include <cstring>

#include "qv/qvservice.h"

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

int g_liveAnalyzers = 0;

class FakeAnalyzer : public QVFILEANALYZER {
 public:
  FakeAnalyzer() { ++g_liveAnalyzers; }
  ~FakeAnalyzer() override { --g_liveAnalyzers; }
  int16_t ACCEPTS(QVFILEACCESS*, const char* key) override {
    return key && std::strcmp(key, FAKE_SHORTNAME) == 0 ? 2 : 0;
  }
  const char* SHORTNAME() override { return FAKE_SHORTNAME; }
};

}  // namespace

FAKE_EXPORT const char* MODULEIDENTIFY(int16_t n) {
  static const char category[] = FAKE_CATEGORY;
  static const char kind[] = FAKE_KIND;
  return n == 0 ? category : (n == 1 ? kind : nullptr);
}

#ifndef FAKE_NOFACTORY
FAKE_EXPORT QVFILEANALYZER* NEWQVFILEANALYZER() {
#ifdef FAKE_NOANALYZER
  return nullptr;
#else
  return new FakeAnalyzer;
#endif
}
#endif

FAKE_EXPORT int FAKELIVEANALYZERS() { return g_liveAnalyzers; }
