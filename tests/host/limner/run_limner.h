// Running the limner program built beside the test program, as a child: its exit status, and
// what it printed on standard output and standard error.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace limner::testing {

// The limner program, built beside this test program.
inline std::string Limner() {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "limner";
  std::string self(path, size_t(n));
  return self.substr(0, self.rfind('/') + 1) + "limner";
}

// A path in the temporary folder of this process's own, since test programs of other builds may
// run beside it.
inline std::string TempPath(const std::string& name) {
  return ::testing::TempDir() + "/" + std::to_string(getpid()) + "_" + name;
}

// The exit status of `limner ARGUMENTS` (a shell line), its output thrown away.
inline int RunLimner(const std::string& arguments) {
  std::string command = "'" + Limner() + "' " + arguments + " >/dev/null 2>&1";
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs limner with the arguments; answers the exit status and fills what it printed.
inline int RunLimnerCapturing(const std::string& arguments, std::string& out, std::string& err) {
  // Tests run side by side in processes of their own: a file of this one's.
  std::string errPath = ::testing::TempDir() + "/limner_stderr_" + std::to_string(getpid()) + ".txt";
  std::string command = "'" + Limner() + "' " + arguments + " 2>'" + errPath + "'";
  out.clear();
  err.clear();
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return -1;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  int status = pclose(pipe);
  if (FILE* file = std::fopen(errPath.c_str(), "rb")) {
    while ((n = fread(buffer, 1, sizeof buffer, file)) > 0) err.append(buffer, n);
    std::fclose(file);
  }
  std::remove(errPath.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace limner::testing
