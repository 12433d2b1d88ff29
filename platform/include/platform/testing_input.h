// Input for tests and the command-line host, as a person at the keyboard and mouse would give it:
// keys go to the focus window, mouse input to the window under the pointer or to the capture
// window, and the key state that GetKeyState reads follows them. Also the caret's and the scroll
// bars' state, which nothing draws on a screen.
#pragma once

#include "platform/user.h"

namespace platform::testing {

// ---- keys ----
// Modifier keys held around a key press.
constexpr UINT KEY_SHIFT = 0x01;
constexpr UINT KEY_CTRL = 0x02;
constexpr UINT KEY_ALT = 0x04;
// The key goes down (or up): its state changes and WM_KEYDOWN (WM_KEYUP) is sent to the focus
// window, Alt and Alt combinations included; nothing is sent while no window has the focus.
PLATFORM_API void KeyDown(UINT key);
PLATFORM_API void KeyUp(UINT key);
// The modifiers go down, the key goes down, WM_CHAR follows for a key that types (letters, lower
// case unless Shift; with Ctrl the control character; digits, space, Tab, Enter, Backspace,
// Escape; nothing with Alt), then the key and the modifiers go up.
PLATFORM_API void PressKey(UINT key, UINT modifiers = 0);
// WM_CHAR with each character to the focus window.
PLATFORM_API void TypeChar(BYTE character);
PLATFORM_API void TypeText(const char* text);

// ---- mouse ----
// (x, y) is in the client pixels of window. The message goes to the capture window when there is
// one (the point taken into its client coordinates), else to the deepest visible child under the
// point (window itself outside every child), and nowhere when that window is disabled. The
// cursor (GetCursorPos) moves to the point first. wParam carries MK_LBUTTON while the button is down,
// MK_SHIFT and MK_CONTROL from the key state.
PLATFORM_API void MouseDown(HWND window, int16_t x, int16_t y);
PLATFORM_API void MouseMove(HWND window, int16_t x, int16_t y);
PLATFORM_API void MouseUp(HWND window, int16_t x, int16_t y);
// Down and up at one point.
PLATFORM_API void Click(HWND window, int16_t x, int16_t y);
// Down at the first point, `steps` moves along the line to the second (the last one on it), up.
PLATFORM_API void Drag(HWND window, int16_t x1, int16_t y1, int16_t x2, int16_t y2, int16_t steps = 4);
// The deepest visible child of window under the client point (window itself when none).
PLATFORM_API HWND WindowAt(HWND window, int16_t x, int16_t y);
// Lets go of every key and the mouse button without sending anything.
PLATFORM_API void ResetInput();

// ---- carets and scroll bars ----
struct CaretState {
  bool exists = false;
  HWND window = 0;
  int16_t x = 0, y = 0;  // client pixels
  int16_t width = 0, height = 0;
  int16_t hideCount = 0;
  bool visible() const { return exists && hideCount == 0; }
};
PLATFORM_API CaretState Caret();

struct ScrollBarState {
  bool present = false;  // the window has the bar's style
  int16_t minimum = 0, maximum = 0, position = 0;
  UINT disabled = 0;  // ESB_DISABLE_... bits
};
PLATFORM_API ScrollBarState ScrollBar(HWND window, int16_t bar);

}  // namespace platform::testing
