// Debug output: kept in a list that tests read, and echoed to standard error when the
// environment variable LIMNER_DEBUG_OUTPUT is set.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/kernel.h"
#include "platform/testing.h"

namespace {
std::vector<std::string>& lines() {
  static auto* l = new std::vector<std::string>;
  return *l;
}
}  // namespace

void OutputDebugString(const char* text) {
  if (!text) return;
  lines().emplace_back(text);
  if (std::getenv("LIMNER_DEBUG_OUTPUT")) std::fputs(text, stderr);
}

namespace platform::testing {
std::vector<std::string> DebugOutput() { return lines(); }
void ClearDebugOutput() { lines().clear(); }
}  // namespace platform::testing
