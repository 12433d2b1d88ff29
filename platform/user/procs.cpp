// Window procedures and the facts a subclass asks of a window: calling a replaced procedure,
// control ids and text lengths, redrawing, the cursor's place, coordinates between the screen
// and a client area, and the beeps MessageBeep records for tests.
#include <mutex>
#include <vector>

#include "platform/user.h"
#include "userwindows.h"

LRESULT CallWindowProc(WNDPROC procedure, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return procedure ? procedure(window, message, wParam, lParam) : 0;
}

int16_t GetDlgCtrlID(HWND window) { return int16_t(GetWindowLong(window, GWL_ID)); }

int16_t GetWindowTextLength(HWND window) {
  platform::user::WindowFacts facts;
  if (!platform::user::FactsOf(window, facts)) return 0;
  return int16_t(facts.text.size() < 0x7FFF ? facts.text.size() : 0x7FFF);
}

BOOL RedrawWindow(HWND window, const RECT* rect, HRGN, UINT flags) {
  if (!IsWindow(window)) return FALSE;
  if (flags & RDW_INVALIDATE) InvalidateRect(window, rect, (flags & RDW_ERASE) ? TRUE : FALSE);
  if (flags & RDW_VALIDATE) ValidateRect(window, rect);
  if (flags & RDW_UPDATENOW) UpdateWindow(window);
  return TRUE;
}

namespace {

POINT g_cursor{0, 0};
std::mutex g_beepLock;
std::vector<UINT>& BeepList() {
  static auto* beeps = new std::vector<UINT>;
  return *beeps;
}

// The screen place of the window's client origin: each window's place is in its parent's client
// coordinates (the screen's for a top-level window), and a frame moves the client area in.
POINT ClientOrigin(HWND window) {
  int32_t x = 0, y = 0;
  for (HWND w = window; w && IsWindow(w); w = GetParent(w)) {
    RECT place;
    GetWindowRect(w, &place);
    x += place.left;
    y += place.top;
    if (DWORD(GetWindowLong(w, GWL_STYLE)) & WS_DLGFRAME) {
      x += GetSystemMetrics(SM_CXDLGFRAME);
      y += GetSystemMetrics(SM_CYDLGFRAME);
    }
  }
  return POINT{int16_t(x), int16_t(y)};
}

}  // namespace

BOOL GetCursorPos(POINT* point) {
  if (!point) return FALSE;
  *point = g_cursor;
  return TRUE;
}

BOOL SetCursorPos(int16_t x, int16_t y) {
  g_cursor = POINT{x, y};
  return TRUE;
}

void ScreenToClient(HWND window, POINT* point) {
  if (!point || !IsWindow(window)) return;
  POINT origin = ClientOrigin(window);
  point->x = int16_t(point->x - origin.x);
  point->y = int16_t(point->y - origin.y);
}

void ClientToScreen(HWND window, POINT* point) {
  if (!point || !IsWindow(window)) return;
  POINT origin = ClientOrigin(window);
  point->x = int16_t(point->x + origin.x);
  point->y = int16_t(point->y + origin.y);
}

void MessageBeep(UINT type) {
  std::lock_guard<std::mutex> hold(g_beepLock);
  try {
    BeepList().push_back(type);
  } catch (...) {
  }
}

namespace platform::testing {

std::vector<UINT> Beeps() {
  std::lock_guard<std::mutex> hold(g_beepLock);
  return BeepList();
}

void ClearBeeps() {
  std::lock_guard<std::mutex> hold(g_beepLock);
  BeepList().clear();
}

}  // namespace platform::testing
