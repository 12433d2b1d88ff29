// Options of the whole program before the command: taken off the front of the line, each with its
// value, as often as given; a bad or missing value is a usage error; the program's `--set`.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli.h"
#include "run_limner.h"

namespace {

using limner::cli::Args;
using limner::cli::Command;
using limner::cli::GlobalOption;
using limner::testing::RunLimnerCapturing;

// The handlers are plain function pointers and cannot capture anything, so they record into
// globals, which the test clears before each case.
std::vector<std::string> g_applied;
std::vector<std::string> g_positionals;

// The throw comes before the push, so a refused value leaves no trace in g_applied.
void Apply(const char* value) {
  if (std::string(value) == "bad") throw limner::cli::UsageError("--opt takes no \"bad\"");
  g_applied.push_back(value);
}

int Record(const Args& args) {
  for (size_t i = 0; i < args.Count(); ++i) g_positionals.push_back(args.Positional(i));
  return 0;
}

const Command kEcho = {"echo", "[WORD...]", "records its words", {}, nullptr, Record};
const Command* const kCommands[] = {&kEcho};
const GlobalOption kOptions[] = {{"--opt", "V", "an option", Apply}};

// Here the first word is the program's name, as in main. The words are taken by value to give
// writable characters that live until Dispatch returns; Apply and Record copy what they keep into
// strings.
int DispatchLine(std::vector<std::string> words) {
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  return limner::cli::Dispatch(kCommands, 1, int(argv.size()), argv.data());
}

TEST(GlobalOptionTest, TakenBeforeTheCommand) {
  // The options are set for the whole process, so the test takes them away again at its end,
  // before another test can see them.
  limner::cli::SetGlobalOptions(kOptions, 1);
  struct Case {
    std::vector<std::string> line;
    int status;
    std::vector<std::string> applied, positionals;
  } cases[] = {
      {{"limner", "--opt", "a", "echo", "x"}, 0, {"a"}, {"x"}},
      {{"limner", "--opt", "a", "--opt", "b", "echo"}, 0, {"a", "b"}, {}},
      {{"limner", "echo", "--", "--opt"}, 0, {}, {"--opt"}},  // after the command it is the command's
      {{"limner", "--opt"}, 1, {}, {}},                       // no value
      {{"limner", "--opt", "bad", "echo"}, 1, {}, {}},
      {{"limner", "--opt", "a"}, 1, {"a"}, {}},               // no command after it
  };
  // Options take effect as they are read, before the command is looked up: in the last case "a" is
  // applied although the line then fails for want of a command.
  for (const Case& c : cases) {
    g_applied.clear();
    g_positionals.clear();
    ::testing::internal::CaptureStderr();
    // Standard error is captured only to keep the usage text out of the test log; what it says is
    // not compared.
    EXPECT_EQ(DispatchLine(c.line), c.status) << c.line.size();
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_applied, c.applied);
    EXPECT_EQ(g_positionals, c.positionals);
  }
  limner::cli::SetGlobalOptions(nullptr, 0);
}

TEST(GlobalOptionTest, LimnerSetTakesSectionKeyValue) {
  std::string out, err;
  EXPECT_EQ(RunLimnerCapturing("--set AVI.UndoCount=3 --set AVI.KeepCompressBuffers=2 help", out, err), 0);
  EXPECT_EQ(RunLimnerCapturing("--help", out, err), 0);
  EXPECT_NE(out.find("--set SECTION.KEY=VALUE"), std::string::npos);
  // The value has no dot before the equals sign, so there is no section to split off.
  EXPECT_EQ(RunLimnerCapturing("--set UndoCount=3 help", out, err), 1);
  // Only the first line is compared.
  EXPECT_EQ(err.substr(0, err.find('\n')), "limner: --set takes SECTION.KEY=VALUE, not \"UndoCount=3\"");
}

}  // namespace
