// ShellExecute opens programs only, and every request is recorded; programs the process holds
// itself start by their name from any folder.
#include <gtest/gtest.h>

#include <string>

#include "leakcheck.h"
#include "platform/kernel.h"
#include "platform/shell.h"
#include "platform/testing.h"
#include "platform/user.h"

namespace {

namespace pt = platform::testing;
// Held is a plain function without a context argument, so what it saw is kept in globals.
std::string g_line;
int g_runs = 0;

// The answer 7 is the value the exit record is expected to show.
int16_t Held(HINSTANCE, HINSTANCE, const char* line, int16_t) {
  g_line = line;
  ++g_runs;
  return 7;
}

class Shell : public ::testing::Test {
 protected:
  // Runs once, before any fixture object exists, so the first task and the registration are in
  // place before a test's counts are taken.
  static void SetUpTestSuite() {
    GetCurrentTask();
    ASSERT_TRUE(platform::RegisterProgram("HeldProg", Held));
  }
  void SetUp() override {
    // The request and program records outlive a test, so each starts by emptying them.
    pt::ClearShellRequests();
    pt::ClearProgramRecords();
    g_runs = 0;
  }
  void TearDown() override {
    // Programs still waiting get to finish first, so that their tasks are not counted as leaks.
    pt::RunTasksUntilIdle();
    counts_.Verify();
  }
  limner::testing::LeakCheck counts_;
};

TEST_F(Shell, OpensProgramsAndNothingElse) {
  struct Case {
    const char* operation;
    const char* file;
    const char* parameters;
    bool runs;
    const char* line;
  };
  // The registered name "HeldProg" is met whatever the folder, the letter case or a missing
  // ".exe". A null operation counts as "open", and null parameters reach the program as an empty
  // line.
  const Case cases[] = {
      {"open", "C:\\APPS\\HELDPROG.EXE", "a  b", true, "a  b"},
      {nullptr, "/some/folder/heldprog", nullptr, true, ""},
      {"print", "heldprog.exe", "x", false, nullptr},
      {"open", "letter.txt", nullptr, false, nullptr},
      {"open", "", nullptr, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    pt::ClearShellRequests();
    g_runs = 0;
    HINSTANCE answer = ShellExecute(0, c.operation, c.file, c.parameters, nullptr, SW_SHOW);
    // A started program runs as a task, so its effects are read only after the tasks have had
    // their turn.
    pt::RunTasksUntilIdle();
    // As in Windows, answers below 32 are failures; each refusal here gives 2.
    EXPECT_EQ(answer >= 32, c.runs);
    if (!c.runs) {
      EXPECT_EQ(answer, 2);
    }
    EXPECT_EQ(g_runs, c.runs ? 1 : 0);
    if (c.runs) {
      EXPECT_EQ(g_line, c.line);
    }
    auto requests = pt::ShellRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].operation, c.operation ? c.operation : "");
    EXPECT_EQ(requests[0].file, c.file);
    // A separate flag, so that null parameters can be told from an empty string.
    EXPECT_EQ(requests[0].hasParameters, c.parameters != nullptr);
    EXPECT_EQ(requests[0].answer, answer);
  }
}

TEST_F(Shell, HeldProgramsRunAsTasksAndTheirEndIsRecorded) {
  // The quotes keep the path with its space in one piece; what follows them becomes the program's
  // line.
  ASSERT_GE(WinExec("\"/no such/heldprog.exe\" one two", SW_SHOW), 32u);
  pt::RunTasksUntilIdle();
  EXPECT_EQ(g_line, "one two");
  auto exits = pt::ProgramExits();
  ASSERT_EQ(exits.size(), 1u);
  // The record holds the bare name in lower case, without folder or extension, while the list of
  // started programs keeps the whole command line.
  EXPECT_EQ(exits[0].program, "heldprog");
  EXPECT_EQ(exits[0].value, 7);
  EXPECT_EQ(pt::StartedPrograms(), (std::vector<std::string>{"\"/no such/heldprog.exe\" one two"}));
  EXPECT_FALSE(platform::RegisterProgram("", Held));
  EXPECT_FALSE(platform::RegisterProgram("x", nullptr));
}

}  // namespace
