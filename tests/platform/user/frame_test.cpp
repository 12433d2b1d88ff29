// Framed windows: the dialog frame around the client area and in the snapshot, placing and
// sizing, the frame's paint and activation messages, invalidation answered by the queue, and the
// title through WM_SETTEXT.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "leakcheck.h"
#include "platform/gdi.h"
#include "platform/kernel.h"
#include "platform/testing_gdi.h"
#include "platform/user.h"

namespace {

// A window procedure that logs frame, activation and paint messages into one shared list lets
// these tests check which messages a call causes and in what order. Each test creates a framed or
// plain popup of the class registered in SetUp, acts on it, and compares the list, the rectangles
// or the pixels of the window's snapshot. The list gathers entries for all windows of the class,
// so a test clears it just before the step it wants to observe.
std::vector<std::string> g_seen;

LRESULT Logger(HWND h, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_NCPAINT:
      g_seen.push_back("ncpaint");
      break;
    case WM_NCACTIVATE:
      g_seen.push_back("ncactivate");
      break;
    case WM_PAINT: {
      g_seen.push_back("paint");
      PAINTSTRUCT paint;
      // BeginPaint is what empties the update region. Without it the window would stay due for
      // painting and the PeekMessage loop below would keep getting WM_PAINT.
      HDC dc = BeginPaint(h, &paint);
      SelectObject(dc, GetStockObject(BLACK_BRUSH));
      PatBlt(dc, 0, 0, 1000, 1000, PATCOPY);  // clipped to the client area
      EndPaint(h, &paint);
      return 0;
    }
    default:
      break;
  }
  return DefWindowProc(h, message, wParam, lParam);
}

class Frames : public limner::testing::CountedTest {
 protected:
  static void SetUpTestSuite() { GetCurrentTask(); }  // the process's own task, made once
  void SetUp() override {
    // The base fixture's SetUp runs after the suite has made the task, and before the class is
    // registered; TearDown undoes this in reverse.
    CountedTest::SetUp();
    WNDCLASS wc{};
    wc.lpfnWndProc = Logger;
    wc.lpszClassName = "FrameTest";
    ASSERT_NE(RegisterClass(&wc), 0);
    g_seen.clear();
  }
  void TearDown() override {
    UnregisterClass("FrameTest", 0);
    CountedTest::TearDown();
  }
};

TEST_F(Frames, TheFrameSurroundsTheClientAreaAndIsInTheSnapshot) {
  EXPECT_EQ(GetSystemMetrics(SM_CXDLGFRAME), 4);
  EXPECT_EQ(GetSystemMetrics(SM_CYDLGFRAME), 4);
  HWND w = CreateWindowEx(WS_EX_TOPMOST, "FrameTest", "t", WS_POPUP | WS_DLGFRAME, 10, 20, 30, 16, 0, 0, 0, nullptr);
  ASSERT_NE(w, 0);
  RECT r, c;
  GetWindowRect(w, &r);
  GetClientRect(w, &c);
  EXPECT_EQ(r.left, 10);
  EXPECT_EQ(r.top, 20);
  EXPECT_EQ(r.right, 40);
  EXPECT_EQ(r.bottom, 36);
  // The 4-pixel frame is taken from both sides: 30 - 8 = 22 wide and 16 - 8 = 8 high.
  EXPECT_EQ(c.right, 22);
  EXPECT_EQ(c.bottom, 8);
  ShowWindow(w, SW_SHOW);
  UpdateWindow(w);
  EXPECT_EQ(g_seen, (std::vector<std::string>{"ncactivate", "ncpaint", "paint"}));
  platform::testing::Pixels shot = platform::testing::WindowPixels(w);
  ASSERT_EQ(shot.width, 30);
  ASSERT_EQ(shot.height, 16);
  EXPECT_EQ(shot.At(0, 0), 0xC0C0C0u) << "the system's frame";
  EXPECT_EQ(shot.At(3, 8), 0xC0C0C0u);
  EXPECT_EQ(shot.At(4, 4), 0u) << "the client area";
  // The client area starts at 4 and is 22 by 8, so its last pixel is (25, 11) and column 26 is
  // frame again, although Logger fills 1000 by 1000.
  EXPECT_EQ(shot.At(25, 11), 0u);
  EXPECT_EQ(shot.At(26, 11), 0xC0C0C0u) << "the client's drawing stops at its edge";

  // A new size: a cleared surface, frame and client painted again unless told not to redraw.
  g_seen.clear();
  // SWP_NOMOVE makes the zero position ignored, so the left edge stays at 10 and the right becomes
  // 30.
  ASSERT_TRUE(SetWindowPos(w, 0, 0, 0, 20, 12, SWP_NOMOVE | SWP_NOZORDER | SWP_NOREDRAW));
  UpdateWindow(w);
  EXPECT_TRUE(g_seen.empty());
  GetWindowRect(w, &r);
  EXPECT_EQ(r.left, 10);
  EXPECT_EQ(r.right, 30);
  ASSERT_TRUE(SetWindowPos(w, 0, 5, 6, 24, 12, SWP_NOZORDER | SWP_NOACTIVATE));
  UpdateWindow(w);
  EXPECT_EQ(g_seen, (std::vector<std::string>{"ncpaint", "paint"}));
  GetClientRect(w, &c);
  EXPECT_EQ(c.right, 16);
  EXPECT_EQ(c.bottom, 4);
  DestroyWindow(w);
}

TEST_F(Frames, InvalidationIsAnsweredByTheQueueBeforeTimers) {
  HWND w = CreateWindow("FrameTest", "t", WS_POPUP | WS_VISIBLE, 0, 0, 8, 8, 0, 0, 0, nullptr);
  ASSERT_NE(w, 0);
  MSG msg;
  EXPECT_FALSE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE | PM_NOYIELD)) << "a shown window is painted by UpdateWindow";
  UpdateWindow(w);
  g_seen.clear();
  SetTimer(w, 3, 1, nullptr);
  // The 1 ms timer is already due before anything is posted or invalidated, so its last place in
  // the order comes from priority and not from timing.
  platform::testing::AdvanceClock(5);
  PostMessage(w, WM_USER, 0, 0);
  InvalidateRect(w, nullptr, FALSE);
  std::vector<UINT> order;
  while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE | PM_NOYIELD)) {
    order.push_back(msg.message);
    // The timer is stopped on its first message, so the loop can run dry.
    if (msg.message == WM_TIMER) KillTimer(w, 3);
    DispatchMessage(&msg);
  }
  EXPECT_EQ(order, (std::vector<UINT>{WM_USER, WM_PAINT, WM_TIMER}));
  // Invalidating the client area does not repaint the frame, hence no "ncpaint".
  EXPECT_EQ(g_seen, (std::vector<std::string>{"paint"}));
  DestroyWindow(w);
}

TEST_F(Frames, TheTitleChangesThroughSetText) {
  HWND w = CreateWindow("FrameTest", "old", WS_POPUP, 0, 0, 8, 8, 0, 0, 0, nullptr);
  ASSERT_NE(w, 0);
  EXPECT_TRUE(SetWindowText(w, "new title"));
  char text[6];
  // Six bytes hold five characters and the zero.
  EXPECT_EQ(GetWindowText(w, text, sizeof text), 5);
  EXPECT_STREQ(text, "new t");
  EXPECT_EQ(FindWindow("frametest", "new title"), w);
  DestroyWindow(w);
}

}  // namespace
