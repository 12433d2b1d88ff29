// The dialog manager's keyboard: a key or character for a control of a dialog goes to the control
// when WM_GETDLGCODE says it wants it; otherwise Tab moves the focus between the controls with
// WS_TABSTOP, Enter presses the default button and Esc presses Cancel.
#include "platform/user.h"

namespace {

bool IsWithin(HWND dialog, HWND window) {
  for (HWND w = window; w; w = GetParent(w))
    if (w == dialog) return true;
  return false;
}

void Command(HWND dialog, int16_t id) {
  HWND item = GetDlgItem(dialog, id);
  if (item && !IsWindowEnabled(item)) return;
  SendMessage(dialog, WM_COMMAND, WPARAM(id), LPARAM(MAKELONG(WORD(item), 0)));
}

}  // namespace

BOOL IsDialogMessage(HWND dialog, MSG* message) {
  if (!message || !IsWindow(dialog) || !IsWithin(dialog, message->hwnd)) return FALSE;
  const bool key = message->message == WM_KEYDOWN, character = message->message == WM_CHAR;
  if (!key && !character) {
    DispatchMessage(message);
    return TRUE;
  }
  const LRESULT code = message->hwnd == dialog
                           ? 0
                           : SendMessage(message->hwnd, WM_GETDLGCODE, message->wParam, LPARAM(message));
  const UINT k = message->wParam;
  const bool special =
      k == VK_TAB || k == VK_RETURN || k == VK_ESCAPE || (character && (k == 9 || k == 13 || k == 27));
  if ((code & DLGC_WANTALLKEYS) || (k == VK_TAB && (code & DLGC_WANTTAB)) || !special) {
    if ((character && !(code & (DLGC_WANTCHARS | DLGC_WANTALLKEYS))) && message->hwnd != dialog) return TRUE;
    DispatchMessage(message);
    if (key) TranslateMessage(message);
    return TRUE;
  }
  if (character) return TRUE;  // the key did the work
  if (k == VK_TAB) {
    SendMessage(dialog, WM_NEXTDLGCTL, GetKeyState(int16_t(VK_SHIFT)) < 0 ? 1 : 0, 0);
  } else if (k == VK_RETURN) {
    const DWORD answer = DWORD(SendMessage(dialog, DM_GETDEFID, 0, 0));
    Command(dialog, HIWORD(answer) == DC_HASDEFID ? int16_t(LOWORD(answer)) : IDOK);
  } else {
    Command(dialog, IDCANCEL);
  }
  return TRUE;
}
