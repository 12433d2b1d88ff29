// Input and the state around it: focus changes and their messages, keys with modifiers and the
// key state, mouse input to the window under the pointer or to the capture window, the caret's
// hide count and mapping, scroll bars (client area, state, drawing), WM_SIZE, painting from the
// queue with the background erased and the DC clipped to the update box, children composed into
// the parent's pixels, and the system colours.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "leakcheck.h"
#include "platform/gdi.h"
#include "platform/kernel.h"
#include "platform/testing_gdi.h"
#include "platform/testing_input.h"
#include "platform/user.h"

namespace {

using namespace platform::testing;

// Simulated keys and mouse actions go in through the testing helpers, and Recorder, the window
// procedure of both classes, notes each message it gets together with the Ctrl state at that
// moment. Tests then read the shared g_seen list, usually through Messages, or ask for the caret,
// scroll bar, update region and pixels directly. Creating and showing windows may also leave
// entries, so g_seen is cleared after the setup and just before the step under test. SetUp resets
// the input state, because keys, focus and capture belong to no single test.
struct Seen {
  HWND window;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  bool ctrlDown;  // GetKeyState(VK_CONTROL) while it was handled
};
std::vector<Seen> g_seen;
// Shared by every window that Recorder paints. A test that changes it has to set red again before
// it ends.
COLORREF g_paintColour = RGB(255, 0, 0);
// They start as the opposite of what the paint test expects, so a WM_PAINT that never arrives
// makes it fail.
BOOL g_visibleInside = FALSE, g_visibleOutside = TRUE;

LRESULT Recorder(HWND h, UINT message, WPARAM wParam, LPARAM lParam) {
  // Frame painting and erasing are still handled by DefWindowProc but not listed, so that the
  // exact message lists below do not depend on them.
  if (message != WM_NCPAINT && message != WM_ERASEBKGND)
    g_seen.push_back({h, message, wParam, lParam, GetKeyState(int16_t(VK_CONTROL)) < 0});
  if (message == WM_PAINT) {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(h, &paint);
    // One pixel at the update box's top left corner. For the band 10,5 to 20,15 it is 10,5 to
    // 11,6, while the pixel at 0,0 lies outside.
    RECT inside{paint.rcPaint.left, paint.rcPaint.top, int16_t(paint.rcPaint.left + 1), int16_t(paint.rcPaint.top + 1)};
    RECT outside{0, 0, 1, 1};
    g_visibleInside = RectVisible(dc, &inside);
    g_visibleOutside = RectVisible(dc, &outside);
    HBRUSH brush = CreateSolidBrush(g_paintColour);
    RECT all{0, 0, 1000, 1000};
    FillRect(dc, &all, brush);  // only the update box takes it
    DeleteObject(brush);
    EndPaint(h, &paint);
    return 0;
  }
  return DefWindowProc(h, message, wParam, lParam);
}

// With no window given, the messages of all windows are returned, in order of arrival.
std::vector<UINT> Messages(HWND h = 0) {
  std::vector<UINT> out;
  for (const Seen& s : g_seen)
    if (!h || s.window == h) out.push_back(s.message);
  return out;
}

class Input : public limner::testing::CountedTest {
 protected:
  void SetUp() override {
    g_seen.clear();
    ResetInput();
    WNDCLASS c{};
    c.lpfnWndProc = Recorder;
    c.lpszClassName = "InputTest";
    // A class background may be a system colour number plus one instead of a brush; the one keeps
    // colour 0 apart from "no brush".
    c.hbrBackground = HBRUSH(COLOR_WINDOW + 1);
    ASSERT_NE(RegisterClass(&c), 0);
    // The second class reuses the same structure, differing only in name and in giving each window
    // a DC of its own that keeps its state.
    c.style = CS_OWNDC;
    c.lpszClassName = "InputOwnDC";
    ASSERT_NE(RegisterClass(&c), 0);
    GetCurrentTask();  // the process's first task lives on; it is not this test's
    counts_.Take();
  }
  void TearDown() override {
    UnregisterClass("InputTest", 0);
    UnregisterClass("InputOwnDC", 0);
    CountedTest::TearDown();
  }
  // A parent makes the window a child, and then the menu argument carries the control id.
  static HWND Make(DWORD style, int16_t x, int16_t y, int16_t w, int16_t h, HWND parent = 0, int id = 0,
                   const char* cls = "InputTest") {
    return CreateWindow(cls, "", style | (parent ? WS_CHILD : 0), x, y, w, h, parent, HMENU(id), 0, nullptr);
  }
};

TEST_F(Input, FocusMovesWithMessagesAndLeavesDestroyedWindows) {
  HWND a = Make(WS_VISIBLE, 0, 0, 10, 10), b = Make(WS_VISIBLE, 0, 0, 10, 10);
  g_seen.clear();
  EXPECT_EQ(SetFocus(a), 0);
  EXPECT_EQ(SetFocus(b), a);
  EXPECT_EQ(GetFocus(), b);
  // Three messages, not four: the first SetFocus finds no window that could lose the focus.
  ASSERT_EQ(g_seen.size(), 3u);
  EXPECT_EQ(g_seen[0].message, WM_SETFOCUS);
  EXPECT_EQ(g_seen[1].window, a);
  EXPECT_EQ(g_seen[1].message, WM_KILLFOCUS);
  EXPECT_EQ(g_seen[1].wParam, b) << "WM_KILLFOCUS names the window that gets the focus";
  EXPECT_EQ(g_seen[2].message, WM_SETFOCUS);
  EXPECT_EQ(g_seen[2].wParam, a) << "WM_SETFOCUS names the window that lost it";
  g_seen.clear();
  DestroyWindow(b);
  EXPECT_EQ(GetFocus(), 0);
  // The focus is given up before WM_DESTROY, while the window can still handle the message.
  EXPECT_EQ(Messages(), (std::vector<UINT>{WM_KILLFOCUS, WM_DESTROY}));
  EXPECT_EQ(SetFocus(0xFFF0), 0) << "not a window";
  DestroyWindow(a);
}

TEST_F(Input, KeysReachTheFocusWithTheirCharactersAndState) {
  HWND w = Make(WS_VISIBLE, 0, 0, 10, 10);
  g_seen.clear();
  PressKey('A');  // no focus: nothing arrives
  EXPECT_TRUE(g_seen.empty());
  SetFocus(w);
  // Ctrl with a letter gives its control character, so 'A' (65) becomes 1. Ctrl leaves the space
  // as it is, and Alt gives no WM_CHAR at all.
  struct Case {
    UINT key, modifiers;
    int character;  // -1: none
  } cases[] = {{'A', 0, 'a'},          {'A', KEY_SHIFT, 'A'}, {'A', KEY_CTRL, 1}, {'A', KEY_ALT, -1},
               {VK_RETURN, 0, 0x0D},   {VK_LEFT, 0, -1},      {'7', 0, '7'},      {VK_SPACE, KEY_CTRL, ' '}};
  for (const Case& c : cases) {
    g_seen.clear();
    PressKey(c.key, c.modifiers);
    std::vector<UINT> chars;
    bool sawKey = false;
    for (const Seen& s : g_seen) {
      if (s.message == WM_CHAR) chars.push_back(UINT(s.wParam));
      // Compared with the key itself, so that a key-down of the modifier is not mistaken for it.
      if (s.message == WM_KEYDOWN && s.wParam == c.key) {
        sawKey = true;
        EXPECT_EQ(s.ctrlDown, (c.modifiers & KEY_CTRL) != 0) << "key state while the key is handled";
      }
    }
    EXPECT_TRUE(sawKey) << c.key;
    if (c.character < 0)
      EXPECT_TRUE(chars.empty()) << c.key;
    else
      EXPECT_EQ(chars, std::vector<UINT>{UINT(c.character)}) << c.key << " " << c.modifiers;
    // A key that is down sets the top bit, which makes the int16_t negative; 0 or above means up.
    EXPECT_GE(GetKeyState(int16_t(VK_CONTROL)), 0) << "released afterwards";
  }
  // The toggle bit flips with each press.
  int16_t before = GetKeyState(int16_t(VK_INSERT)) & 1;
  PressKey(VK_INSERT);
  EXPECT_EQ(GetKeyState(int16_t(VK_INSERT)) & 1, before ^ 1);
  g_seen.clear();
  TypeText("hi");
  // TypeText sends the characters alone, without key-down or key-up messages, unlike PressKey.
  EXPECT_EQ(Messages(), (std::vector<UINT>{WM_CHAR, WM_CHAR}));
  DestroyWindow(w);
}

TEST_F(Input, MouseGoesToTheChildUnderThePointOrToTheCapture) {
  HWND parent = Make(WS_VISIBLE, 0, 0, 100, 100);
  HWND child = Make(WS_VISIBLE, 20, 30, 40, 40, parent, 5);
  EXPECT_EQ(GetDlgCtrlID(child), 5);
  EXPECT_EQ(WindowAt(parent, 25, 35), child);
  EXPECT_EQ(WindowAt(parent, 5, 5), parent);
  g_seen.clear();
  Click(parent, 25, 35);
  ASSERT_EQ(g_seen.size(), 2u);
  EXPECT_EQ(g_seen[0].window, child);
  EXPECT_EQ(g_seen[0].message, WM_LBUTTONDOWN);
  // The click is given in the parent's coordinates. The child starts at 20,30, so 25,35 becomes
  // 5,5.
  EXPECT_EQ(g_seen[0].lParam, LPARAM(MAKELONG(5, 5))) << "in the child's client coordinates";
  EXPECT_EQ(g_seen[0].wParam, MK_LBUTTON);
  EXPECT_EQ(g_seen[1].wParam, 0) << "the button is up at WM_LBUTTONUP";

  // With the capture, a move far outside still reaches the child, in its coordinates.
  EXPECT_EQ(SetCapture(child), 0);
  g_seen.clear();
  KeyDown(VK_SHIFT);
  MouseDown(parent, 1, 1);
  MouseMove(parent, 0, 200);
  MouseUp(parent, 0, 200);
  KeyUp(VK_SHIFT);
  ASSERT_EQ(Messages(child), (std::vector<UINT>{WM_LBUTTONDOWN, WM_MOUSEMOVE, WM_LBUTTONUP}));
  // The index counts the whole record, so it is the move only because the Shift press reaches no
  // window: none has the focus here.
  const Seen& move = g_seen[1];
  // From 0,200 the child's origin 20,30 is taken away, giving -20,170. The halves of lParam are
  // unsigned, so without the cast -20 would read as 65516.
  EXPECT_EQ(int16_t(LOWORD(DWORD(move.lParam))), -20);
  EXPECT_EQ(int16_t(HIWORD(DWORD(move.lParam))), 170);
  EXPECT_EQ(move.wParam, MK_LBUTTON | MK_SHIFT);
  ReleaseCapture();
  EXPECT_EQ(GetCapture(), 0);
  SetCapture(child);
  // Destroying the parent destroys the child that holds the capture.
  DestroyWindow(parent);
  EXPECT_EQ(GetCapture(), 0) << "a destroyed window loses the capture";
}

TEST_F(Input, CaretKeepsAHideCountAndFollowsAnOwnDCsMapping) {
  HWND w = Make(WS_VISIBLE, 0, 0, 100, 100, 0, 0, "InputOwnDC");
  EXPECT_FALSE(SetCaretPos(1, 1)) << "no caret yet";
  ASSERT_TRUE(CreateCaret(w, 0, 1, 10));
  EXPECT_TRUE(Caret().exists);
  EXPECT_FALSE(Caret().visible()) << "created hidden";
  EXPECT_TRUE(ShowCaret(w));
  EXPECT_TRUE(Caret().visible());
  HideCaret(w);
  // A zero window means the caret wherever it is, so this counts as a second hide.
  HideCaret(0);
  EXPECT_EQ(Caret().hideCount, 2);
  ShowCaret(w);
  // The second call brings the count from 2 to 0; the third must not go lower, or a later single
  // HideCaret would fail to hide the caret.
  ShowCaret(w);
  ShowCaret(w);
  EXPECT_EQ(Caret().hideCount, 0) << "never below 0";
  EXPECT_FALSE(ShowCaret(0xFFF0)) << "another window";

  HDC dc = GetDC(w);
  SetMapMode(dc, MM_ISOTROPIC);
  // An extent of 100 units over 200 pixels doubles everything. The caret at 7,4 with height 10 is
  // then at 14,8 and 20 high, while GetCaretPos still answers in the units given.
  SetWindowExt(dc, 100, 100);
  SetViewportExt(dc, 200, 200);
  // The caret is created again under the new mapping, which is how its height comes to be scaled.
  ASSERT_TRUE(CreateCaret(w, 0, 1, 10));
  SetCaretPos(7, 4);
  CaretState c = Caret();
  EXPECT_EQ(c.x, 14);
  EXPECT_EQ(c.y, 8);
  EXPECT_EQ(c.height, 20);
  POINT given;
  GetCaretPos(&given);
  EXPECT_EQ(given.x, 7);
  ReleaseDC(w, dc);
  DestroyWindow(w);
  EXPECT_FALSE(Caret().exists) << "the caret goes with its window";
  // FALSE because DestroyWindow has already removed it.
  EXPECT_FALSE(DestroyCaret());
}

TEST_F(Input, ScrollBarsTakeTheirPlaceKeepStateAndDrawTheThumb) {
  HWND w = Make(WS_VISIBLE | WS_HSCROLL | WS_VSCROLL, 0, 0, 200, 100);
  RECT client;
  GetClientRect(w, &client);
  EXPECT_EQ(client.right, 200 - GetSystemMetrics(SM_CXVSCROLL));
  EXPECT_EQ(client.bottom, 100 - GetSystemMetrics(SM_CYHSCROLL));
  EXPECT_EQ(GetSystemMetrics(SM_CXVSCROLL), 16);

  SetScrollRange(w, SB_VERT, 0, 100, TRUE);
  // The answer is the previous position, 0, and not the one stored. The 150 is cut to the range's
  // end, 100.
  EXPECT_EQ(SetScrollPos(w, SB_VERT, 150, TRUE), 0);
  EXPECT_EQ(GetScrollPos(w, SB_VERT), 100) << "kept inside the range";
  SetScrollRange(w, SB_VERT, 0, 40, TRUE);
  // Narrowing the range pulls the position along, from 100 to 40.
  EXPECT_EQ(ScrollBar(w, SB_VERT).position, 40);
  int16_t lo = 1, hi = 1;
  GetScrollRange(w, SB_VERT, &lo, &hi);
  EXPECT_EQ(hi, 40);
  EXPECT_TRUE(EnableScrollBar(w, SB_HORZ, ESB_DISABLE_BOTH));
  EXPECT_FALSE(EnableScrollBar(w, SB_HORZ, ESB_DISABLE_BOTH)) << "no change";
  EXPECT_EQ(ScrollBar(w, SB_HORZ).disabled, ESB_DISABLE_BOTH);

  // The thumb is drawn where the position puts it: at the bottom end now, at the top end at 0.
  auto thumbFramedAt = [&](int y) { return WindowPixels(w).At(client.right + 8, y) == 0x000000; };
  int arrow = GetSystemMetrics(SM_CYVSCROLL), thumb = GetSystemMetrics(SM_CYVTHUMB);
  // The thumb's travel is the bar's height less both arrows and the thumb itself. At the end of
  // the range its top edge is at arrow + track, at position 0 just under the upper arrow.
  int track = client.bottom - 2 * arrow - thumb;
  EXPECT_TRUE(thumbFramedAt(arrow + track));
  EXPECT_FALSE(thumbFramedAt(arrow));
  SetScrollPos(w, SB_VERT, 0, TRUE);
  EXPECT_TRUE(thumbFramedAt(arrow));

  HWND plain = Make(WS_VISIBLE, 0, 0, 10, 10);
  EXPECT_FALSE(ScrollBar(plain, SB_VERT).present);
  // Without a scroll bar nothing is stored and the calls answer 0 or FALSE.
  EXPECT_EQ(SetScrollPos(plain, SB_VERT, 5, TRUE), 0);
  EXPECT_FALSE(EnableScrollBar(plain, SB_BOTH, ESB_ENABLE_BOTH));
  DestroyWindow(plain);
  DestroyWindow(w);
}

TEST_F(Input, SizeChangesSendWmSize) {
  HWND w = Make(WS_VISIBLE | WS_VSCROLL, 0, 0, 50, 40);
  g_seen.clear();
  MoveWindow(w, 5, 5, 60, 40, TRUE);
  SetWindowPos(w, 0, 9, 9, 0, 0, SWP_NOSIZE | SWP_NOZORDER);  // a move only
  SetWindowPos(w, 0, 0, 0, 60, 40, SWP_NOMOVE);               // the same size
  // Only the first call changes the size; the other two must add no message.
  ASSERT_EQ(Messages(), std::vector<UINT>{WM_SIZE});
  EXPECT_EQ(g_seen[0].wParam, SIZE_RESTORED);
  // WM_SIZE carries the client size, so the 16 pixels of the scroll bar come off the width: 44 by
  // 40.
  EXPECT_EQ(g_seen[0].lParam, LPARAM(MAKELONG(60 - 16, 40)));
  RECT r;
  GetWindowRect(w, &r);
  EXPECT_EQ(r.left, 9);
  DestroyWindow(w);
}

TEST_F(Input, PaintComesFromTheQueueErasedAndClippedToTheUpdateBox) {
  HWND w = Make(WS_VISIBLE, 0, 0, 40, 30);
  // Fills the window red and leaves nothing to update, so that only the band is due later.
  UpdateWindow(w);  // the first paint: all of it
  g_paintColour = RGB(0, 0, 255);
  RECT band{10, 5, 20, 15};
  InvalidateRect(w, &band, TRUE);
  g_seen.clear();
  MSG m;
  ASSERT_TRUE(PeekMessage(&m, 0, 0, 0, PM_REMOVE | PM_NOYIELD));
  EXPECT_EQ(m.message, WM_PAINT);
  DispatchMessage(&m);
  EXPECT_TRUE(g_visibleInside);
  EXPECT_FALSE(g_visibleOutside) << "the paint DC is clipped to the update box";
  EXPECT_TRUE(UpdateRegion(w).empty()) << "BeginPaint empties the update region";
  Pixels p = WindowPixels(w);
  // Snapshot pixels are 0xRRGGBB, while RGB() puts red in the low byte, so RGB(0, 0, 255) reads as
  // 0x0000FF here.
  EXPECT_EQ(p.At(12, 7), 0x0000FF);
  EXPECT_EQ(p.At(2, 2), 0xFF0000) << "outside the box the first paint stays";
  // The region was emptied by the paint, so the queue has no second WM_PAINT to give.
  EXPECT_FALSE(PeekMessage(&m, 0, 0, 0, PM_REMOVE | PM_NOYIELD));

  // A new size erases with the class background before the paint.
  SetWindowPos(w, 0, 0, 0, 50, 30, SWP_NOMOVE);
  PAINTSTRUCT paint;
  // Called from the test and not through Recorder, so the erased background is left bare for the
  // pixel check at 45,25, a spot the old width of 40 did not have.
  BeginPaint(w, &paint);
  EXPECT_FALSE(paint.fErase) << "erased by DefWindowProc";
  EndPaint(w, &paint);
  EXPECT_EQ(WindowPixels(w).At(45, 25), 0xFFFFFF) << "COLOR_WINDOW + 1 erases white";
  g_paintColour = RGB(255, 0, 0);
  DestroyWindow(w);
}

TEST_F(Input, ChildrenAreComposedIntoTheParentsPixels) {
  HWND parent = Make(WS_VISIBLE | WS_CLIPCHILDREN, 0, 0, 30, 30);
  HWND child = Make(WS_VISIBLE, 10, 12, 50, 5, parent);
  HWND hidden = Make(0, 0, 0, 5, 5, parent);
  EXPECT_EQ(GetWindowLong(parent, GWL_STYLE) & WS_CLIPCHILDREN, LONG(WS_CLIPCHILDREN));
  // Drawn directly, without WM_PAINT, so the parent's snapshot must pick up what the child's own
  // surface holds.
  HDC dc = GetDC(child);
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  RECT all{0, 0, 50, 5};
  FillRect(dc, &all, red);
  ReleaseDC(child, dc);
  dc = GetDC(hidden);
  FillRect(dc, &all, red);
  ReleaseDC(hidden, dc);
  DeleteObject(red);
  Pixels p = WindowPixels(parent);
  ASSERT_EQ(p.width, 30);
  EXPECT_EQ(p.At(10, 12), 0xFF0000);
  // The child spans columns 10 to 59 and rows 12 to 16, so 29,16 is its last row at the parent's
  // last column.
  EXPECT_EQ(p.At(29, 16), 0xFF0000) << "cut at the parent's edge";
  EXPECT_EQ(p.At(9, 12), 0x000000);
  EXPECT_EQ(p.At(1, 1), 0x000000) << "a hidden child is not shown";
  MoveWindow(child, -45, 0, 50, 5, TRUE);
  // At x = -45 a width of 50 leaves columns 0 to 4 in view, and column 4 is the last of them.
  EXPECT_EQ(WindowPixels(parent).At(4, 0), 0xFF0000) << "a child moved partly off the left edge";
  POINT pt{0, 0};
  ClientToScreen(child, &pt);
  EXPECT_EQ(pt.x, -45);
  ScreenToClient(parent, &pt);
  // The parent lies at the screen's origin, so its client coordinates equal screen coordinates.
  EXPECT_EQ(pt.x, -45);
  DestroyWindow(parent);
}

TEST_F(Input, AnOwnDCExistsBeforeTheWindowHasASize) {
  HWND w = Make(WS_VISIBLE, 0, 0, 0, 0, 0, 0, "InputOwnDC");
  HDC dc = GetDC(w);
  ASSERT_NE(dc, 0);
  SetMapMode(dc, MM_ISOTROPIC);
  RECT all{0, 0, 100, 100};
  FillRect(dc, &all, HBRUSH(GetStockObject(WHITE_BRUSH)));  // nothing to draw into yet
  SetWindowPos(w, 0, 0, 0, 8, 6, SWP_NOMOVE);
  // Callers may hold the handle across a size change, so the DC must be given a new surface and
  // not be replaced.
  EXPECT_EQ(GetDC(w), dc) << "the same DC, now over the new size";
  EXPECT_EQ(GetMapMode(dc), MM_ISOTROPIC) << "its state kept";
  FillRect(dc, &all, HBRUSH(GetStockObject(WHITE_BRUSH)));
  // The last pixel of the 8 by 6 area, which shows that the whole new surface can be drawn on.
  EXPECT_EQ(WindowPixels(w).At(7, 5), 0xFFFFFFu);
  ReleaseDC(w, dc);
  DestroyWindow(w);
}

TEST(SystemColours, ComeFromAFixedTable) {
  EXPECT_EQ(GetSysColor(COLOR_WINDOW), RGB(255, 255, 255));
  EXPECT_EQ(GetSysColor(COLOR_WINDOWTEXT), RGB(0, 0, 0));
  EXPECT_EQ(GetSysColor(COLOR_BTNFACE), RGB(192, 192, 192));
  EXPECT_EQ(GetSysColor(COLOR_BTNHIGHLIGHT), RGB(255, 255, 255));
  // Numbers outside the table, above or below it, answer 0, the same value as black.
  EXPECT_EQ(GetSysColor(21), 0u);
  EXPECT_EQ(GetSysColor(-1), 0u);
}

}  // namespace
