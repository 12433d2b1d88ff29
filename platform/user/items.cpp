// Dialog items by control id, and enabling of windows: the window system's bookkeeping behind
// GetDlgItem, EnableWindow (which sends WM_ENABLE on a change) and IsWindowEnabled (InvalidateRect
// is in update.cpp).
#include "platform/user.h"
#include "userwindows.h"

HWND GetDlgItem(HWND dialog, int16_t id) { return platform::user::ChildWithId(dialog, WORD(id)); }

BOOL EnableWindow(HWND window, BOOL enable) {
  bool was = false;
  if (!platform::user::SetDisabled(window, !enable, &was)) return 0;
  // The window hears of a change, and shows it at its next paint.
  if (was == bool(enable)) {
    SendMessage(window, WM_ENABLE, enable ? 1 : 0, 0);
    InvalidateRect(window, nullptr, TRUE);
  }
  return was ? 1 : 0;
}

BOOL IsWindowEnabled(HWND window) {
  platform::user::WindowFacts facts;
  return platform::user::FactsOf(window, facts) && !platform::user::IsDisabled(window) ? 1 : 0;
}
