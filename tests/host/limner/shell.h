// For the tests that check limner's files with peer programs: what a shell command prints on
// standard output (its standard error thrown away) and the bytes a file holds.
#pragma once

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace limner::testing {

// The standard output of the shell line, empty when it cannot run.
inline std::string Output(const std::string& command) {
  FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
  std::string out;
  if (!pipe) return out;
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// The bytes of the file, empty when it cannot be read.
inline std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace limner::testing
