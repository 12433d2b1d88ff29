// Repainting marks, dialog items by control id, and enabling of windows: the window system's
// bookkeeping behind InvalidateRect, GetDlgItem, EnableWindow and IsWindowEnabled.
#include "platform/user.h"
#include "userwindows.h"

BOOL InvalidateRect(HWND window, const RECT*, BOOL) { return platform::user::MarkNeedsPaint(window) ? 1 : 0; }

HWND GetDlgItem(HWND dialog, int16_t id) { return platform::user::ChildWithId(dialog, WORD(id)); }

BOOL EnableWindow(HWND window, BOOL enable) {
  bool was = false;
  if (!platform::user::SetDisabled(window, !enable, &was)) return 0;
  return was ? 1 : 0;
}

BOOL IsWindowEnabled(HWND window) {
  platform::user::WindowFacts facts;
  return platform::user::FactsOf(window, facts) && !platform::user::IsDisabled(window) ? 1 : 0;
}
