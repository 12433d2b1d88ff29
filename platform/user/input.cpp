// Input state of the window system: the focus, the mouse capture, the key state, the one caret
// and the scroll bars' ranges and positions, with the system colour table; and the test input
// calls that deliver keys and mouse messages as a person's input would.
#include <algorithm>
#include <array>

#include "../gdi/gdiobjects.h"
#include "platform/testing_input.h"
#include "platform/user.h"
#include "userwindows.h"

namespace {

// Keeps the focus, the capture, the key state and the caret in file-level variables that the
// window calls and the test calls share. Scroll bar calls work on the record ScrollBarOf finds for
// a window, and colours come from a constant table. The test calls deliver through SendMessage,
// without a message queue: KeyDown, KeyUp, MouseDown and MouseUp first update g_keys, then send.
// Key messages go to g_focus, mouse messages to g_capture or else to the window found under the
// point. LoseFocus and ForgetInput clear the handles of a window, so that no later input is aimed
// at it.
HWND g_focus = 0;
HWND g_capture = 0;
std::array<uint8_t, 256> g_keys{};  // bit 7 down, bit 0 toggled

struct CaretData {
  bool exists = false;
  HWND window = 0;
  int16_t x = 0, y = 0;            // as given
  int16_t deviceX = 0, deviceY = 0;
  int16_t width = 0, height = 0;  // pixels
  // 0 means shown. Hides add up, so two HideCaret calls need two ShowCaret calls.
  int16_t hideCount = 0;
};
CaretData g_caret;

// Logical to client pixels through a CS_OWNDC window's mapping.
POINT ToClient(HWND window, int16_t x, int16_t y) {
  platform::gdi::DC* d = platform::gdi::DcOf(platform::user::OwnDCOf(window));
  return d ? platform::gdi::ToDevice(*d, x, y) : POINT{x, y};
}

// A window with no DC of its own has no mapping to apply, so v already counts as pixels and comes
// back unchanged.
int16_t LengthX(HWND window, int16_t v) {
  platform::gdi::DC* d = platform::gdi::DcOf(platform::user::OwnDCOf(window));
  return d ? int16_t(platform::gdi::DeviceLengthX(*d, v)) : v;
}
int16_t LengthY(HWND window, int16_t v) {
  platform::gdi::DC* d = platform::gdi::DcOf(platform::user::OwnDCOf(window));
  return d ? int16_t(platform::gdi::DeviceLengthY(*d, v)) : v;
}

// The mask keeps any key code inside the 256 entries.
bool Down(UINT key) { return (g_keys[key & 0xFF] & 0x80) != 0; }

WPARAM MouseKeys() {
  WPARAM keys = 0;
  if (Down(VK_LBUTTON)) keys |= MK_LBUTTON;
  if (Down(VK_RBUTTON)) keys |= MK_RBUTTON;
  if (Down(VK_SHIFT)) keys |= MK_SHIFT;
  if (Down(VK_CONTROL)) keys |= MK_CONTROL;
  return keys;
}

// The system's default colour scheme.
constexpr COLORREF kSysColours[] = {
    RGB(192, 192, 192), RGB(128, 128, 128), RGB(0, 0, 128),     RGB(255, 255, 255), RGB(255, 255, 255),
    RGB(255, 255, 255), RGB(0, 0, 0),       RGB(0, 0, 0),       RGB(0, 0, 0),       RGB(255, 255, 255),
    RGB(192, 192, 192), RGB(192, 192, 192), RGB(128, 128, 128), RGB(0, 0, 128),     RGB(255, 255, 255),
    RGB(192, 192, 192), RGB(128, 128, 128), RGB(128, 128, 128), RGB(0, 0, 0),       RGB(0, 0, 0),
    RGB(255, 255, 255)};

}  // namespace

// ---- focus and capture ----

HWND SetFocus(HWND window) {
  // Window 0 is allowed and leaves no window with the focus. A dead handle changes nothing and
  // returns 0, the same value as when nothing had the focus.
  if (window && !IsWindow(window)) return 0;
  HWND previous = g_focus;
  if (previous == window) return previous;
  // Stored before either message goes out, so a handler that calls GetFocus already sees the new
  // window.
  g_focus = window;
  if (previous && IsWindow(previous)) SendMessage(previous, WM_KILLFOCUS, window, 0);
  // The WM_KILLFOCUS handler may have moved the focus again or destroyed this window. Without both
  // checks, a window that doesn't have the focus would be told that it does.
  if (window && g_focus == window && IsWindow(window)) SendMessage(window, WM_SETFOCUS, previous, 0);
  return previous;
}

HWND GetFocus() { return g_focus; }

HWND SetCapture(HWND window) {
  HWND previous = g_capture;
  // A handle that is no window, 0 included, ends the current capture instead of leaving it in
  // place.
  g_capture = IsWindow(window) ? window : 0;
  return previous;
}

void ReleaseCapture() { g_capture = 0; }
HWND GetCapture() { return g_capture; }

int16_t GetKeyState(int16_t key) {
  uint8_t state = g_keys[uint8_t(key)];
  // Bit 7 moves to the sign bit, so a held key reads as negative: state 0x81 gives 0x8001, state
  // 0x01 gives 1.
  return int16_t((state & 0x80 ? 0x8000 : 0) | (state & 1));
}

// ---- carets ----

BOOL CreateCaret(HWND window, HBITMAP, int16_t width, int16_t height) {
  if (!IsWindow(window)) return FALSE;
  // There is one caret for all windows, so a new one replaces it whoever owned it, and its
  // position returns to 0, 0.
  g_caret = CaretData{};
  g_caret.exists = true;
  g_caret.window = window;
  // Sizes are converted once, here; a later change of the mapping leaves them alone. Zero or less
  // asks for one pixel, and a positive size that scales down to 0 is raised to 1.
  g_caret.width = width <= 0 ? 1 : std::max<int16_t>(LengthX(window, width), 1);
  g_caret.height = height <= 0 ? 1 : std::max<int16_t>(LengthY(window, height), 1);
  // A new caret starts hidden; one ShowCaret brings the count to 0.
  g_caret.hideCount = 1;
  return TRUE;
}

BOOL DestroyCaret() {
  if (!g_caret.exists) return FALSE;
  g_caret = CaretData{};
  return TRUE;
}

BOOL SetCaretPos(int16_t x, int16_t y) {
  if (!g_caret.exists) return FALSE;
  g_caret.x = x;
  g_caret.y = y;
  // Uses the mapping in force now. If the mapping changes later, the device position stays as it
  // is until the next SetCaretPos.
  POINT p = ToClient(g_caret.window, x, y);
  g_caret.deviceX = p.x;
  g_caret.deviceY = p.y;
  return TRUE;
}

void GetCaretPos(POINT* point) {
  if (point) *point = POINT{g_caret.x, g_caret.y};
}

BOOL ShowCaret(HWND window) {
  // Window 0 stands for whichever window owns the caret.
  if (!g_caret.exists || (window && window != g_caret.window)) return FALSE;
  // Stops at 0, so surplus ShowCaret calls don't cancel a later HideCaret.
  if (g_caret.hideCount > 0) --g_caret.hideCount;
  return TRUE;
}

BOOL HideCaret(HWND window) {
  if (!g_caret.exists || (window && window != g_caret.window)) return FALSE;
  if (g_caret.hideCount < INT16_MAX) ++g_caret.hideCount;
  return TRUE;
}

// ---- scroll bars ----

void SetScrollRange(HWND window, int16_t bar, int16_t minimum, int16_t maximum, BOOL redraw) {
  auto* b = platform::user::ScrollBarOf(window, bar);
  if (!b) return;
  // Puts reversed bounds in order, because std::clamp needs low <= high. A range given as 100, 0
  // is stored as 0 to 100, and a position of 150 then becomes 100.
  b->minimum = std::min(minimum, maximum);
  b->maximum = std::max(minimum, maximum);
  b->position = std::clamp(b->position, b->minimum, b->maximum);
  if (redraw) platform::user::DrawScrollBars(window);
}

void GetScrollRange(HWND window, int16_t bar, int16_t* minimum, int16_t* maximum) {
  auto* b = platform::user::ScrollBarOf(window, bar);
  if (minimum) *minimum = b ? b->minimum : 0;
  if (maximum) *maximum = b ? b->maximum : 0;
}

int16_t SetScrollPos(HWND window, int16_t bar, int16_t position, BOOL redraw) {
  auto* b = platform::user::ScrollBarOf(window, bar);
  if (!b) return 0;
  int16_t previous = b->position;
  b->position = std::clamp(position, b->minimum, b->maximum);
  if (redraw) platform::user::DrawScrollBars(window);
  return previous;
}

int16_t GetScrollPos(HWND window, int16_t bar) {
  auto* b = platform::user::ScrollBarOf(window, bar);
  return b ? b->position : 0;
}

BOOL EnableScrollBar(HWND window, UINT bar, UINT arrows) {
  bool changed = false, any = false;
  for (int16_t one : {SB_HORZ, SB_VERT}) {
    if (bar != SB_BOTH && bar != UINT(one)) continue;
    auto* b = platform::user::ScrollBarOf(window, one);
    if (!b) continue;
    any = true;
    // Compared before the overwrite below, and gathered over both bars. The new arrow bits replace
    // the old ones, so passing 0 enables both arrows.
    changed = changed || b->disabled != (arrows & ESB_DISABLE_BOTH);
    b->disabled = arrows & ESB_DISABLE_BOTH;
  }
  // Any bar found causes a redraw, but the result is TRUE only if the bits of at least one bar
  // differed.
  if (any) platform::user::DrawScrollBars(window);
  return any && changed ? TRUE : FALSE;
}

// ---- system colours ----

COLORREF GetSysColor(int16_t index) {
  // The table has 21 entries, so 0 to 20 are valid; any other index gives 0, which is black.
  if (index < 0 || size_t(index) >= sizeof kSysColours / sizeof kSysColours[0]) return 0;
  return kSysColours[index];
}

// ---- what a destroyed window loses ----

namespace platform::user {

void LoseFocus(HWND window) {
  if (g_focus != window) return;
  // Cleared before the message, so GetFocus returns 0 inside the handler and a SetFocus made there
  // is kept.
  g_focus = 0;
  SendMessage(window, WM_KILLFOCUS, 0, 0);
}

// Sends no message, unlike LoseFocus; it only drops the handles, and the caret along with its
// owner.
void ForgetInput(HWND window) {
  if (g_focus == window) g_focus = 0;
  if (g_capture == window) g_capture = 0;
  if (g_caret.exists && g_caret.window == window) g_caret = CaretData{};
}

}  // namespace platform::user

// ---- test input ----

namespace platform::testing {

namespace {

void SetDown(UINT key, bool down) {
  uint8_t& state = g_keys[key & 0xFF];
  // The toggle bit flips only when the key goes from up to down, so a repeated down leaves it.
  // From 0x00, down gives 0x81, up 0x01, the next down 0x80 and up 0x00.
  if (down && !(state & 0x80)) state ^= 1;
  state = uint8_t(down ? (state | 0x80) : (state & ~0x80));
}

// The character a key types with the modifiers held now; 0 for none.
BYTE CharacterOf(UINT key) {
  if (Down(VK_MENU)) return 0;
  bool ctrl = Down(VK_CONTROL), shift = Down(VK_SHIFT);
  // Ctrl wins over Shift: Ctrl+C gives 'C' - 'A' + 1 = 3, Shift+C gives 'C', and C alone gives
  // 'c'.
  if (key >= 'A' && key <= 'Z') return ctrl ? BYTE(key - 'A' + 1) : BYTE(shift ? key : key - 'A' + 'a');
  if ((key >= '0' && key <= '9') || key == VK_SPACE) return BYTE(key);
  if (key == VK_TAB || key == VK_RETURN || key == VK_BACK || key == VK_ESCAPE) return BYTE(key);
  return 0;
}

void SendToFocus(UINT message, WPARAM wParam, LPARAM lParam) {
  // The focus is read at each send, so if a WM_KEYDOWN handler moves it, the following WM_CHAR
  // goes to the new window.
  if (g_focus && IsWindow(g_focus)) SendMessage(g_focus, message, wParam, lParam);
}

// Where a mouse message at a client point of window goes, and the point in the target's
// client coordinates.
HWND MouseTarget(HWND window, int16_t x, int16_t y, POINT& at) {
  POINT p{x, y};
  HWND target = g_capture ? g_capture : platform::user::ChildAt(window, p);
  if (!target || !IsWindow(target)) return 0;
  // A window holding the capture gets the message even when disabled.
  if (!g_capture && !IsWindowEnabled(target)) return 0;  // a disabled window takes no mouse input
  // The point goes through screen coordinates because target may be a child, or a capture window
  // elsewhere, with a different client origin.
  ClientToScreen(window, &p);
  ScreenToClient(target, &p);
  at = p;
  return target;
}

void Mouse(UINT message, HWND window, int16_t x, int16_t y) {
  // The cursor goes there first: a control's hit test reads it (GetCursorPos).
  POINT screen{x, y};
  ClientToScreen(window, &screen);
  SetCursorPos(screen.x, screen.y);
  POINT at{0, 0};
  HWND target = MouseTarget(window, x, y, at);
  // The WORD casts keep the low 16 bits, so a captured drag to x = -5 travels as 0xFFFB and reads
  // as -5 again when taken as int16_t.
  if (target) SendMessage(target, message, MouseKeys(), LPARAM(MAKELONG(WORD(at.x), WORD(at.y))));
}

}  // namespace

void KeyDown(UINT key) {
  SetDown(key, true);
  SendToFocus(WM_KEYDOWN, WPARAM(key), 1);
}

void KeyUp(UINT key) {
  SetDown(key, false);
  // Repeat count 1, with bit 30 (the key was down before) and bit 31 (it is being released) set.
  SendToFocus(WM_KEYUP, WPARAM(key), LPARAM(0xC0000001u));
}

void PressKey(UINT key, UINT modifiers) {
  if (modifiers & KEY_SHIFT) KeyDown(VK_SHIFT);
  if (modifiers & KEY_CTRL) KeyDown(VK_CONTROL);
  if (modifiers & KEY_ALT) KeyDown(VK_MENU);
  KeyDown(key);
  // Asked while the modifiers are still down, since CharacterOf reads them from g_keys. The
  // character is sent here directly because no message loop runs TranslateMessage for these keys.
  if (BYTE c = CharacterOf(key)) SendToFocus(WM_CHAR, c, 1);
  KeyUp(key);
  if (modifiers & KEY_ALT) KeyUp(VK_MENU);
  if (modifiers & KEY_CTRL) KeyUp(VK_CONTROL);
  if (modifiers & KEY_SHIFT) KeyUp(VK_SHIFT);
}

void TypeChar(BYTE character) { SendToFocus(WM_CHAR, character, 1); }

void TypeText(const char* text) {
  for (; text && *text; ++text) TypeChar(BYTE(*text));
}

void MouseDown(HWND window, int16_t x, int16_t y) {
  // Set before the message is built, so WM_LBUTTONDOWN carries MK_LBUTTON; MouseUp clears it
  // first, so WM_LBUTTONUP doesn't.
  SetDown(VK_LBUTTON, true);
  Mouse(WM_LBUTTONDOWN, window, x, y);
}

void MouseMove(HWND window, int16_t x, int16_t y) { Mouse(WM_MOUSEMOVE, window, x, y); }

void MouseUp(HWND window, int16_t x, int16_t y) {
  SetDown(VK_LBUTTON, false);
  Mouse(WM_LBUTTONUP, window, x, y);
}

void Click(HWND window, int16_t x, int16_t y) {
  MouseDown(window, x, y);
  MouseUp(window, x, y);
}

void Drag(HWND window, int16_t x1, int16_t y1, int16_t x2, int16_t y2, int16_t steps) {
  MouseDown(window, x1, y1);
  if (steps < 1) steps = 1;
  // Multiplying before dividing makes the last step land exactly on x2, y2. From x 10 to 20 in 4
  // steps the moves go to 12, 15, 17 and 20.
  for (int16_t i = 1; i <= steps; ++i)
    MouseMove(window, int16_t(x1 + (x2 - x1) * i / steps), int16_t(y1 + (y2 - y1) * i / steps));
  MouseUp(window, x2, y2);
}

HWND WindowAt(HWND window, int16_t x, int16_t y) { return platform::user::ChildAt(window, POINT{x, y}); }

// Clears held and toggled keys only; the focus, the capture and the caret stay.
void ResetInput() { g_keys.fill(0); }

CaretState Caret() {
  CaretState state;
  state.exists = g_caret.exists;
  state.window = g_caret.window;
  // Reports the converted pixel position, where GetCaretPos returns the coordinates as they were
  // given.
  state.x = g_caret.deviceX;
  state.y = g_caret.deviceY;
  state.width = g_caret.width;
  state.height = g_caret.height;
  state.hideCount = g_caret.hideCount;
  return state;
}

ScrollBarState ScrollBar(HWND window, int16_t bar) {
  ScrollBarState state;
  if (auto* b = platform::user::ScrollBarOf(window, bar)) {
    state.present = true;
    state.minimum = b->minimum;
    state.maximum = b->maximum;
    state.position = b->position;
    state.disabled = b->disabled;
  }
  return state;
}

}  // namespace platform::testing
