// Window procedures and the facts a subclass asks of a window: calling a replaced procedure,
// text lengths, redrawing, the cursor's place, and the beeps MessageBeep records for tests.
#include <mutex>
#include <vector>

#include "platform/user.h"
#include "userwindows.h"

LRESULT CallWindowProc(WNDPROC procedure, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return procedure ? procedure(window, message, wParam, lParam) : 0;
}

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
