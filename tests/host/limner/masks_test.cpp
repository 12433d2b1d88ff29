// limner mask, chroma and drag: every output checked by the PIL reference (and read back by
// ImageMagick) in tests/tools/masks_reference.py, and the failures: unreadable inputs, a bad
// operation and a drag with nothing to drag each end with one line and status 1.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "run_limner.h"
#include "scratch.h"

namespace {

using limner::testing::Limner;
using limner::testing::RunLimnerCapturing;

TEST(MaskCommands, OutputsMatchThePilModels) {
  if (access("/usr/bin/python3", X_OK) != 0 || access("/usr/bin/convert", X_OK) != 0)
    GTEST_SKIP() << "no /usr/bin/python3 or /usr/bin/convert";
  ScratchFolder work;
  ASSERT_FALSE(work.path().empty());
  std::string command = "/usr/bin/python3 '" LIMNER_TEST_TOOLS "/masks_reference.py' '" + Limner() + "' '" +
                        work.path() + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  int status = pclose(pipe);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
}

TEST(MaskCommands, FailuresAreOneLine) {
  ScratchFolder work;
  ASSERT_FALSE(work.path().empty());
  std::ofstream(work / "junk.bmp") << "not a picture at all";
  const std::string junk = "'" + (work / "junk.bmp") + "'", missing = "'" + (work / "missing.bmp") + "'";
  const std::string out = "'" + (work / "out.bmp") + "'", folder = "'" + (work / "steps") + "'";
  struct Case {
    const char* why;
    std::string arguments;
    const char* said;  // part of the one line, or of the usage error
  } const cases[] = {
      {"a missing destination", "mask " + missing + " " + junk + " " + out + " --op add", "cannot open"},
      {"an unreadable image", "chroma " + junk + " " + out + " --key 0,255,0", "limner: "},
      {"an unknown operation", "mask " + junk + " " + junk + " " + out + " --op blend", "--op"},
      {"a key out of range", "chroma " + junk + " " + out + " --key 0,256,0", "--key"},
      {"nothing to drag", "drag " + junk + " " + folder + " --path 1,1", "--fg"},
      {"a bad path", "drag " + junk + " " + folder + " --path 1,1:2 --fg " + junk, "--path"},
      {"an unreadable background", "drag " + missing + " " + folder + " --path 1,1 --fg " + junk, "cannot open"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::string stdoutText, stderrText;
    EXPECT_EQ(RunLimnerCapturing(c.arguments, stdoutText, stderrText), 1);
    EXPECT_NE(stderrText.find(c.said), std::string::npos) << stderrText;
    EXPECT_EQ(stderrText.rfind("limner: ", 0), 0u) << stderrText;
  }
  EXPECT_NE(access((work / "out.bmp").c_str(), F_OK), 0) << "nothing written";
}

}  // namespace
