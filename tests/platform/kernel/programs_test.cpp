// Programs as tasks: WinExec's search and failures, the order in which the baton passes between
// tasks, messages sent and posted across tasks and broadcast, timers of another task on the
// virtual clock, and the start and end of libraries (LibMain, WEP).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "leakcheck.h"
#include "platform/kernel.h"
#include "platform/testing.h"
#include "platform/user.h"

namespace {

namespace pt = platform::testing;
// Drives tprogram.dll as cooperative tasks from the test's own task and checks what they wrote to
// one shared log. The fixture loads the module, takes its two log functions and notes the number
// of live tasks; a test then starts tasks with WinExec, reads the log, lets them go on with
// RunTasksUntilIdle and reads it again. The log only grows until it is cleared, so tests clear it
// before a new comparison. The library test stands outside the fixture and follows loading and
// unloading through the debug output.
const std::string kBin = TEST_MODULE_BIN;

class Programs : public ::testing::Test {
 protected:
  // GetCurrentTask is called for its effect alone: whatever it sets up for this task is then part
  // of the counts taken next, not a leak. The task count is read last, so it covers the tasks that
  // exist before a program runs.
  void SetUp() override {
    GetCurrentTask();
    counts_.Take();
    // The program module stays loaded through the test so its log can be read.
    program_ = LoadLibrary("tprogram.dll");
    ASSERT_GE(program_, 32);
    log_ = reinterpret_cast<const char* (*)()>(GetProcAddress(program_, "TProgramLog"));
    clear_ = reinterpret_cast<void (*)()>(GetProcAddress(program_, "TProgramClearLog"));
    ASSERT_TRUE(log_ && clear_);
    clear_();
    tasks_ = platform::HandleLiveCount(platform::HandleKind::Task);
  }
  // Several tests end by posting WM_CLOSE, so the tasks must run out before they are counted. The
  // module goes before the final check because the counts were taken before it was loaded.
  void TearDown() override {
    pt::RunTasksUntilIdle();
    EXPECT_EQ(platform::HandleLiveCount(platform::HandleKind::Task), tasks_) << "every task ended";
    FreeLibrary(program_);
    counts_.Verify();
  }
  std::string Log() { return log_(); }
  void Clear() { clear_(); }

  HINSTANCE program_ = 0;
  const char* (*log_)() = nullptr;
  void (*clear_)() = nullptr;
  int tasks_ = 0;
  limner::testing::LeakCheck counts_;
};

TEST_F(Programs, WinExecFindsTheProgramOrFails) {
  struct Case {
    const char* why;
    std::string line;
    UINT answer;  // 0: an instance handle
  };
  // The good lines name one module in three ways, so they must all answer with the instance SetUp
  // already loaded.
  const Case cases[] = {
      {"stem in lower case, extension dropped", "TPROGRAM.EXE quit", 0},
      {"a quoted path", "\"" + kBin + "/tprogram.exe\" quit", 0},
      {"a DOS path", "C:\\APPS\\TPROGRAM.EXE quit", 0},
      {"no such program", "nosuchprogram.exe", ERROR_FILE_NOT_FOUND},
      {"a module without WinMain", "tmodprog.exe", ERROR_BAD_FORMAT},
      {"an empty line", "   ", ERROR_FILE_NOT_FOUND},
      {"an unended quote", "\"tprogram.exe quit", ERROR_FILE_NOT_FOUND},
  };
  for (const Case& c : cases) {
    UINT answer = WinExec(c.line.c_str(), SW_SHOWNORMAL);
    if (c.answer == 0) {
      EXPECT_EQ(answer, program_) << c.why << ": the instance is the program module";
    } else {
      EXPECT_EQ(answer, c.answer) << c.why;
    }
  }
  EXPECT_EQ(WinExec(nullptr, 0), ERROR_FILE_NOT_FOUND);
}

TEST_F(Programs, TheBatonPassesRoundTheTasks) {
  struct Case {
    const char* why;
    const char* first;
    const char* second;
    const char* afterStart;  // the log when both WinExecs have answered
    const char* atIdle;
  };
  // With Yield, a logs a:0 and gives way, which lets the first WinExec answer; b then finds a
  // previous instance, logs b:0 and gives way too. The later rounds come only when the test lets
  // the tasks run. With PM_NOYIELD, a finishes both rounds inside its own WinExec.
  const Case cases[] = {
      {"Yield", "tprogram yield a 3", "tprogram yield b 3", "a:0 b:prev b:0",
       "a:0 b:prev b:0 a:1 b:1 a:2 b:2"},
      {"PeekMessage", "tprogram peek a 2", "tprogram peek b 2", "a:0 b:prev b:0", "a:0 b:prev b:0 a:1 b:1"},
      {"PeekMessage with PM_NOYIELD keeps the baton", "tprogram noyield a 2", "tprogram noyield b 2",
       "a:0 a:1 b:0 b:1", "a:0 a:1 b:0 b:1"},  // the first has ended: no previous instance
  };
  for (const Case& c : cases) {
    Clear();
    ASSERT_GE(WinExec(c.first, SW_SHOWNORMAL), 32u);
    ASSERT_GE(WinExec(c.second, SW_SHOWNORMAL), 32u);
    EXPECT_EQ(Log(), c.afterStart) << c.why;
    pt::RunTasksUntilIdle();
    EXPECT_EQ(Log(), c.atIdle) << c.why;
    EXPECT_EQ(platform::HandleLiveCount(platform::HandleKind::Task), tasks_) << c.why;
  }
}

TEST_F(Programs, MessagesAcrossTasks) {
  HTASK me = GetCurrentTask();
  ASSERT_GE(WinExec("tprogram window w1", SW_SHOWNORMAL), 32u);
  ASSERT_GE(WinExec("tprogram window w2", SW_SHOWNORMAL), 32u);
  EXPECT_EQ(Log(), "w1:up w2:prev w2:up") << "WinExec answers once the new task waits";
  // The class name is matched without regard to case, and a null class finds the window by its
  // title alone.
  HWND w1 = FindWindow("tprogramwindow", "w1"), w2 = FindWindow(nullptr, "w2");
  ASSERT_NE(w1, 0);
  ASSERT_NE(w2, 0);
  EXPECT_EQ(FindWindow("TProgramWindow", "w3"), 0);
  EXPECT_EQ(FindWindow("TProgramWindow", nullptr), w1) << "the first in creation order";
  // A sent message runs in the receiver's task.
  HTASK task1 = GetWindowTask(w1);
  EXPECT_NE(task1, GetCurrentTask());
  EXPECT_EQ(HTASK(SendMessage(w1, WM_USER + 1, 0, 0)), task1);
  // The window answers with wParam plus one, here 41 + 1.
  EXPECT_EQ(SendMessage(w2, WM_USER + 3, 41, 0), 42);
  EXPECT_EQ(GetCurrentTask(), me) << "the sender's task is current again";
  Clear();
  EXPECT_TRUE(PostMessage(HWND_BROADCAST, WM_USER, 9, 0));
  EXPECT_EQ(Log(), "") << "posted messages wait for their task";
  pt::RunTasksUntilIdle();
  EXPECT_EQ(Log(), "w1:post9 w2:post9");
  Clear();
  // The 1 is the broadcast's own result: by the rule that turned 41 into 42, a window's answer
  // would have been 2.
  EXPECT_EQ(SendMessage(HWND_BROADCAST, WM_USER + 3, 1, 0), 1);
  EXPECT_EQ(Log(), "w1:sent1 w2:sent1");
  // WM_CLOSE ends the first program: its window goes and its task with it.
  Clear();
  PostMessage(w1, WM_CLOSE, 0, 0);
  pt::RunTasksUntilIdle();
  EXPECT_EQ(Log(), "w1:quit7");
  EXPECT_FALSE(IsWindow(w1));
  EXPECT_FALSE(IsTask(task1));
  EXPECT_FALSE(PostMessage(w1, WM_USER, 0, 0));
  PostMessage(w2, WM_CLOSE, 0, 0);
}

// The task in which Doubler last handled WM_USER; it is zeroed before the program starts so that
// an old value cannot pass.
HTASK g_ranIn = 0;
// Twice wParam comes back, so the 42 in the program's log means that 21 was sent.
LRESULT Doubler(HWND, UINT message, WPARAM wParam, LPARAM) {
  if (message != WM_USER) return 0;
  g_ranIn = GetCurrentTask();
  return wParam * 2;
}

TEST_F(Programs, AProgramSendsToAWindowOfTheProcesssTask) {
  WNDCLASS c{};
  c.lpfnWndProc = Doubler;
  c.lpszClassName = "Doubler";
  ASSERT_NE(RegisterClass(&c), 0);
  HWND window = CreateWindow("Doubler", "doubler", 0, 0, 0, 4, 4, 0, 0, 0, nullptr);
  g_ranIn = 0;
  // The program runs until its first yield point, which is the send: the process's own thread
  // runs the message there and hands the baton back.
  ASSERT_GE(WinExec("tprogram sendto doubler", SW_SHOWNORMAL), 32u);
  pt::RunTasksUntilIdle();
  EXPECT_EQ(Log(), "doubler:answer42");
  EXPECT_EQ(g_ranIn, GetCurrentTask());
  DestroyWindow(window);
  UnregisterClass("Doubler", 0);
}

TEST_F(Programs, TimersOfAnotherTaskFallDueOnTheVirtualClock) {
  ASSERT_GE(WinExec("tprogram window t", SW_SHOWNORMAL), 32u);
  HWND t = FindWindow("TProgramWindow", "t");
  DWORD start = GetTickCount();
  ASSERT_NE(SendMessage(t, WM_USER + 2, 0, 0), 0);
  Clear();
  struct Step {
    DWORD advance;
    const char* log;
  };
  // The running times are 99, 100, 450, 500 and 550 ms. The timer falls due at 100, and at 450 the
  // periods missed since then give one message. The next period counts from 450, not from 400, so
  // nothing comes at 500 and the third message comes at 550.
  for (const Step& s : {Step{99, ""}, Step{1, "t:timer5"}, Step{350, "t:timer5 t:timer5"},
                        Step{50, "t:timer5 t:timer5"}, Step{50, "t:timer5 t:timer5 t:timer5"}}) {
    pt::AdvanceClock(s.advance);
    pt::RunTasksUntilIdle();
    EXPECT_EQ(Log(), s.log) << "at " << GetTickCount() - start
                            << " ms: one WM_TIMER however many periods passed";
  }
  EXPECT_EQ(GetTickCount() - start, 550u);
  PostMessage(t, WM_CLOSE, 0, 0);
}

// Two loads share one instance, so LibMain runs once and the first FreeLibrary only lowers the
// count; the second brings WEP.
TEST(Libraries, LibMainAtTheFirstLoadAndWepAtTheLast) {
  limner::testing::LeakCheck counts;
  pt::ClearDebugOutput();
  HINSTANCE first = LoadLibrary("tlibrary.dll");
  ASSERT_GE(first, 32);
  HINSTANCE second = LoadLibrary("tlibrary.dll");
  EXPECT_EQ(second, first);
  FreeLibrary(second);
  EXPECT_EQ(pt::DebugOutput(), (std::vector<std::string>{"LibMain"}));
  FreeLibrary(first);
  EXPECT_EQ(pt::DebugOutput(), (std::vector<std::string>{"LibMain", "WEP"}));
  pt::ClearDebugOutput();
  // While this variable is set the library's LibMain refuses, and LoadLibrary answers with an
  // error code in place of a handle. It is unset before the checks so that later loads are not
  // refused.
  setenv("TLIB_REFUSE", "1", 1);
  EXPECT_EQ(LoadLibrary("tlibrary.dll"), ERROR_DLL_INIT_FAILED);
  unsetenv("TLIB_REFUSE");
  EXPECT_EQ(pt::DebugOutput(), (std::vector<std::string>{"LibMain"})) << "a refused load runs no WEP";
  EXPECT_EQ(GetModuleHandle("tlibrary"), 0);
  pt::ClearDebugOutput();
}

}  // namespace
