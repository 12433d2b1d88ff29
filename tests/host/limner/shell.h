// For the tests that check limner's files with peer programs: what a shell command prints on
// standard output (its standard error thrown away), the bytes a file holds, and a fixture with a
// folder of its own for clips that ffmpeg makes.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "run_limner.h"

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

// A test in a folder of its own (removed after it) that makes its clips with ffmpeg; skipped
// where ffmpeg is not installed.
class ClipFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access("/usr/bin/ffmpeg", X_OK) != 0) GTEST_SKIP() << "ffmpeg is not installed";
    std::string name = "/tmp/limner-clips-" + std::to_string(getpid()) + "-XXXXXX";
    ASSERT_TRUE(mkdtemp(name.data()));
    dir_ = name;
  }
  void TearDown() override {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  int Limner(const std::string& arguments, std::string& out, std::string& err) {
    return RunLimnerCapturing(arguments, out, err);
  }
  // NAME in the folder, made by ffmpeg from a 40x32, 20 frames a second, one-second test picture
  // (with inputs, the lavfi inputs after it) and the output options.
  std::string Make(const std::string& name, const std::string& inputs, const std::string& options) {
    std::string path = dir_ + "/" + name;
    std::string command = "ffmpeg -v error -y -f lavfi -i testsrc=size=40x32:rate=20:duration=1 " + inputs +
                          (inputs.empty() ? "" : " ") + options + " '" + path + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return path;
  }
  std::string dir_;
};

}  // namespace limner::testing
