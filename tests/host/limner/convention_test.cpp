// The convention every limner command keeps, checked over the whole command table as `limner
// help` lists it: the help forms print to standard output with status 0, a bad command line is one
// line naming what is wrong and then the usage on standard error with status 1, a failure is one
// line, and progress shows only on a terminal.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "run_limner.h"

namespace {

using limner::testing::Limner;
using limner::testing::RunLimnerCapturing;

// The command names `limner help` lists: the lines between "commands:" and the closing note.
std::vector<std::string> ListedCommands() {
  std::string out, err;
  EXPECT_EQ(RunLimnerCapturing("help", out, err), 0);
  std::vector<std::string> names;
  size_t at = out.find("commands:\n");
  if (at == std::string::npos) return names;
  at += 10;
  while (at < out.size() && out.compare(at, 2, "  ") == 0) {
    size_t end = out.find(' ', at + 2);
    names.push_back(out.substr(at + 2, end - at - 2));
    at = out.find('\n', at) + 1;
  }
  return names;
}

std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n') + 1); }

TEST(LimnerConvention, TheHelpFormsPrintToStandardOutput) {
  std::vector<std::string> names = ListedCommands();
  ASSERT_GE(names.size(), 4u);
  std::string overall, err;
  ASSERT_EQ(RunLimnerCapturing("--help", overall, err), 0);
  EXPECT_EQ(err, "");
  EXPECT_EQ(FirstLine(overall), "usage: limner COMMAND [ARGUMENTS...]\n");
  std::string out;
  for (const char* form : {"help", "help --help"}) {
    EXPECT_EQ(RunLimnerCapturing(form, out, err), 0) << form;
    EXPECT_EQ(out, overall) << form;
  }

  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    std::string help, asFlag, amidFlags;
    ASSERT_EQ(RunLimnerCapturing("help " + name, help, err), 0);
    EXPECT_EQ(err, "");
    EXPECT_EQ(help.rfind("usage: limner " + name, 0), 0u) << help;
    EXPECT_NE(help.find("\nexample:\n  limner " + name), std::string::npos) << help;
    EXPECT_EQ(RunLimnerCapturing(name + " --help", asFlag, err), 0);
    EXPECT_EQ(asFlag, help);
    // --help wins over whatever else the line holds, and runs nothing.
    EXPECT_EQ(RunLimnerCapturing(name + " --no-such-flag x y --help", amidFlags, err), 0);
    EXPECT_EQ(amidFlags, help);
    EXPECT_EQ(err, "");
  }
}

TEST(LimnerConvention, ABadCommandLineIsOneLineThenTheUsage) {
  struct Case {
    const char* arguments;
    const char* line;   // the first line on standard error
    const char* usage;  // how the usage after it begins
  };
  const Case cases[] = {
      {"nosuchcommand", "limner: unknown command \"nosuchcommand\"\n", "usage: limner COMMAND"},
      {"help nosuchcommand", "limner: unknown command \"nosuchcommand\"\n", "usage: limner COMMAND"},
      {"help paint info", "limner: help takes at most one command name\n", "usage: limner COMMAND"},
      {"--help paint", "limner: --help takes nothing after it\n", "usage: limner COMMAND"},
      {"paint --const 1,2,3 --size 4x4 --type 3 --zoom 2 a.png", "limner: paint: unknown flag \"--zoom\"\n",
       "usage: limner paint"},
      {"paint --size 4x4 --type 3 a.png", "limner: paint: missing --const\n", "usage: limner paint"},
      {"paint --const 1,2,3 --const 1,2,3 --size 4x4 --type 3 a.png", "limner: paint: --const given twice\n",
       "usage: limner paint"},
      {"paint --const 1,2,3 --size 4x4 --type", "limner: paint: --type wants N after it\n",
       "usage: limner paint"},
      {"paint --const 1,2 --size 4x4 --type 3 a.png",
       "limner: paint: --const wants R,G,B (3 numbers split by ',', each 0 to 255), not \"1,2\"\n",
       "usage: limner paint"},
      {"paint --const 1,2,3 --size 4x4 --type 0x3 a.png",
       "limner: paint: --type wants N (a number, each 1 to 4), not \"0x3\"\n", "usage: limner paint"},
      {"convert a.bmp", "limner: convert: missing an argument\n", "usage: limner convert"},
      {"convert a.bmp b.bmp c.bmp", "limner: convert: too many arguments, from \"c.bmp\"\n",
       "usage: limner convert"},
      {"spaces extra", "limner: spaces: takes no arguments, not \"extra\"\n", "usage: limner spaces"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    std::string out, err;
    EXPECT_EQ(RunLimnerCapturing(c.arguments, out, err), 1);
    EXPECT_EQ(out, "");
    EXPECT_EQ(FirstLine(err), c.line);
    EXPECT_EQ(err.compare(FirstLine(err).size(), std::string(c.usage).size(), c.usage), 0) << err;
  }
}

TEST(LimnerConvention, EveryCommandRefusesAnUnknownFlag) {
  for (const std::string& name : ListedCommands()) {
    SCOPED_TRACE(name);
    std::string out, err;
    EXPECT_EQ(RunLimnerCapturing(name + " --no-such-flag", out, err), 1);
    EXPECT_EQ(out, "");
    EXPECT_EQ(FirstLine(err), "limner: " + name + ": unknown flag \"--no-such-flag\"\n");
  }
}

TEST(LimnerConvention, AFailureStaysOneLineWhateverThePathHolds) {
  std::string out, err;
  EXPECT_EQ(RunLimnerCapturing("info \"$(printf 'no\\nsuch\\tfile.bmp')\"", out, err), 1);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "limner: cannot open \"no?such?file.bmp\": No such file or directory\n");
  // However long the path, the line is whole.
  std::string longName = "/" + std::string(3000, 'x') + ".bmp";
  EXPECT_EQ(RunLimnerCapturing("info '" + longName + "'", out, err), 1);
  EXPECT_EQ(err, "limner: cannot open \"" + longName + "\": File name too long\n");
}

// The write road's progress reaches a terminal (a pseudo-terminal made by script(1)) as a line
// redrawn in place and cleared at the end; a pipe gets nothing.
TEST(LimnerConvention, ProgressShowsOnlyOnATerminal) {
  if (access("/usr/bin/script", X_OK) != 0 || access("/usr/bin/convert", X_OK) != 0)
    GTEST_SKIP() << "no script(1) or ImageMagick";
  std::string dir = ::testing::TempDir() + "/limner_progress_" + std::to_string(getpid());
  std::string in = dir + "/in.bmp", out = dir + "/out.bmp";
  ASSERT_EQ(std::system(("mkdir -p '" + dir + "' && /usr/bin/convert -size 300x400 xc:red BMP3:'" + in +
                         "' >/dev/null 2>&1")
                            .c_str()),
            0);
  std::string printed, err;
  EXPECT_EQ(RunLimnerCapturing("convert '" + in + "' '" + out + "'", printed, err), 0);
  EXPECT_EQ(err, "");

  std::string line = "/usr/bin/script -qec \"'" + Limner() + "' convert '" + in + "' '" + out + "'\" /dev/null";
  FILE* pipe = popen(line.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string terminal;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) terminal.append(buffer, n);
  EXPECT_EQ(pclose(pipe), 0);
  EXPECT_EQ(terminal.rfind("\rlimner: writing " + out + "   0%", 0), 0u) << terminal;
  EXPECT_NE(terminal.find("\rlimner: writing " + out + "  50%"), std::string::npos) << terminal;
  EXPECT_GE(terminal.size(), 8u);
  EXPECT_EQ(terminal.substr(terminal.size() - 4), "\r\033[K") << terminal;
  std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
