// The queue of the process's own task: posting and taking in order with filters, WM_QUIT after
// the posted messages, PeekMessage without removal, timers with and without a window (the idle
// clock moving to the next one), keyboard translation, showing and the first paint.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "leakcheck.h"
#include "platform/kernel.h"
#include "platform/testing.h"
#include "platform/user.h"

namespace {

std::vector<std::string> g_seen;

LRESULT Recorder(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_PAINT || message == WM_SHOWWINDOW || message == WM_CHAR || message == WM_USER)
    g_seen.push_back(std::to_string(message) + ":" + std::to_string(wParam));
  return DefWindowProc(window, message, wParam, lParam);
}

class Queue : public ::testing::Test {
 protected:
  void SetUp() override {
    GetCurrentTask();
    counts_.Take();
    g_seen.clear();
    WNDCLASS c{};
    c.lpfnWndProc = Recorder;
    c.lpszClassName = "QueueTest";
    ASSERT_NE(RegisterClass(&c), 0);
    window_ = CreateWindow("QueueTest", "queue", 0, 0, 0, 20, 20, 0, 0, 0, nullptr);
    other_ = CreateWindow("QueueTest", "other", 0, 0, 0, 20, 20, 0, 0, 0, nullptr);
  }
  void TearDown() override {
    DestroyWindow(window_);
    DestroyWindow(other_);
    UnregisterClass("QueueTest", 0);
    MSG m;
    while (PeekMessage(&m, 0, 0, 0, PM_REMOVE | PM_NOYIELD)) {
    }
    counts_.Verify();
  }
  HWND window_ = 0, other_ = 0;
  limner::testing::LeakCheck counts_;
};

TEST_F(Queue, PostedInOrderWithFiltersThenQuit) {
  PostMessage(window_, WM_USER, 1, 0);
  PostMessage(other_, WM_USER + 5, 2, 0);
  PostMessage(window_, WM_USER + 9, 3, 0);
  PostQuitMessage(4);
  MSG m;
  ASSERT_TRUE(PeekMessage(&m, other_, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(m.wParam, 2) << "a window filter";
  ASSERT_TRUE(GetMessage(&m, 0, WM_USER + 1, WM_USER + 20));
  EXPECT_EQ(m.wParam, 2) << "a range filter; the peek left it there";
  ASSERT_TRUE(GetMessage(&m, 0, 0, 0));
  EXPECT_EQ(m.wParam, 1);
  EXPECT_EQ(DispatchMessage(&m), 0);
  ASSERT_TRUE(GetMessage(&m, window_, 0, 0));
  EXPECT_EQ(m.wParam, 3);
  EXPECT_FALSE(GetMessage(&m, 0, 0, 0));
  EXPECT_EQ(m.message, WM_QUIT);
  EXPECT_EQ(m.wParam, 4);
  EXPECT_FALSE(PeekMessage(&m, 0, 0, 0, PM_REMOVE)) << "the quit was taken";
  EXPECT_EQ(g_seen, (std::vector<std::string>{std::to_string(WM_USER) + ":1"}));
  EXPECT_TRUE(PostMessage(0, WM_USER, 6, 0)) << "to the task itself";
  ASSERT_TRUE(PeekMessage(&m, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.hwnd, 0);
  EXPECT_FALSE(PostMessage(0x7777, WM_USER, 0, 0));
}

TEST_F(Queue, NothingCanArriveSoGetMessageGivesUp) {
  MSG m;
  EXPECT_FALSE(GetMessage(&m, 0, 0, 0)) << "no task, no message, no timer: no waiting forever";
  EXPECT_EQ(m.message, WM_QUIT);
}

void TimerProc(HWND, UINT, UINT id, DWORD time) {
  g_seen.push_back("proc:" + std::to_string(id) + "@" + std::to_string(time));
}

TEST_F(Queue, TimersAndTheIdleClock) {
  DWORD start = GetTickCount();
  UINT id = SetTimer(0, 77, 250, TimerProc);
  ASSERT_NE(id, 0u);
  EXPECT_NE(SetTimer(window_, 3, 40, nullptr), 0u);
  EXPECT_EQ(SetTimer(0x7777, 3, 40, nullptr), 0u) << "not a window";
  MSG m;
  EXPECT_FALSE(PeekMessage(&m, 0, 0, 0, PM_REMOVE | PM_NOYIELD)) << "nothing due yet";
  // With nothing else to do the clock moves to the next timer.
  ASSERT_TRUE(GetMessage(&m, 0, 0, 0));
  EXPECT_EQ(m.message, WM_TIMER);
  EXPECT_EQ(m.hwnd, window_);
  EXPECT_EQ(m.wParam, 3);
  EXPECT_EQ(GetTickCount() - start, 40u);
  EXPECT_TRUE(KillTimer(window_, 3));
  EXPECT_FALSE(KillTimer(window_, 3));
  ASSERT_TRUE(GetMessage(&m, 0, 0, 0));
  EXPECT_EQ(m.wParam, id);
  EXPECT_EQ(GetTickCount() - start, 250u);
  DispatchMessage(&m);
  EXPECT_EQ(g_seen,
            (std::vector<std::string>{"proc:" + std::to_string(id) + "@" + std::to_string(start + 250)}));
  // A window's timers go with it.
  SetTimer(other_, 1, 10, nullptr);
  DestroyWindow(other_);
  other_ = 0;
  platform::testing::AdvanceClock(1000);
  ASSERT_TRUE(PeekMessage(&m, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.wParam, id) << "only the task's timer is left";
  EXPECT_TRUE(KillTimer(0, id));
}

TEST_F(Queue, KeysTranslateToCharacters) {
  struct Case {
    WPARAM key;
    bool types;
    WPARAM character;
  };
  for (const Case& c : {Case{'A', true, 'a'}, Case{'7', true, '7'}, Case{0x0D, true, 0x0D},
                        Case{0x08, true, 0x08}, Case{0x70, false, 0}}) {
    MSG key{window_, WM_KEYDOWN, c.key, 0, 0, {0, 0}};
    EXPECT_EQ(TranslateMessage(&key), c.types ? TRUE : FALSE) << c.key;
    MSG m;
    EXPECT_EQ(PeekMessage(&m, 0, 0, 0, PM_REMOVE | PM_NOYIELD), c.types ? TRUE : FALSE) << c.key;
    if (c.types) {
      EXPECT_EQ(m.message, WM_CHAR);
      EXPECT_EQ(m.wParam, c.character);
    }
  }
  MSG up{window_, WM_KEYUP, 'A', 0, 0, {0, 0}};
  EXPECT_FALSE(TranslateMessage(&up));
}

TEST_F(Queue, ShowingAndTheFirstPaint) {
  EXPECT_FALSE(IsWindowVisible(window_));
  UpdateWindow(window_);
  EXPECT_TRUE(g_seen.empty()) << "a hidden window is not painted";
  EXPECT_FALSE(ShowWindow(window_, SW_SHOWNORMAL));
  EXPECT_TRUE(IsWindowVisible(window_));
  UpdateWindow(window_);
  UpdateWindow(window_);
  EXPECT_TRUE(ShowWindow(window_, SW_HIDE));
  EXPECT_EQ(g_seen,
            (std::vector<std::string>{std::to_string(WM_SHOWWINDOW) + ":1", std::to_string(WM_PAINT) + ":0",
                                      std::to_string(WM_SHOWWINDOW) + ":0"}));
  EXPECT_FALSE(ShowWindow(0x7777, SW_SHOW));
  EXPECT_EQ(GetWindowTask(window_), GetCurrentTask());
}

}  // namespace
