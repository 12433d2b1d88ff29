// USER: message boxes, and a small in-process window system without a screen: window classes,
// windows in a parent-child tree, synchronous messages, and DCs that draw into each window's own
// 32-bit surface of its client size, whose pixels tests read and save. Queues, timers, focus and
// painting messages arrive with their users.
#pragma once

#include "platform/types.h"

constexpr UINT MB_OK = 0x0000;
constexpr UINT MB_OKCANCEL = 0x0001;
constexpr UINT MB_ABORTRETRYIGNORE = 0x0002;
constexpr UINT MB_YESNOCANCEL = 0x0003;
constexpr UINT MB_YESNO = 0x0004;
constexpr UINT MB_RETRYCANCEL = 0x0005;
constexpr UINT MB_TYPEMASK = 0x000F;
constexpr UINT MB_ICONHAND = 0x0010;
constexpr UINT MB_ICONSTOP = 0x0010;
constexpr UINT MB_ICONQUESTION = 0x0020;
constexpr UINT MB_ICONEXCLAMATION = 0x0030;
constexpr UINT MB_ICONASTERISK = 0x0040;
constexpr UINT MB_ICONINFORMATION = 0x0040;
constexpr UINT MB_APPLMODAL = 0x0000;
constexpr UINT MB_SYSTEMMODAL = 0x1000;
constexpr UINT MB_TASKMODAL = 0x2000;

constexpr int16_t IDOK = 1;
constexpr int16_t IDCANCEL = 2;
constexpr int16_t IDABORT = 3;
constexpr int16_t IDRETRY = 4;
constexpr int16_t IDIGNORE = 5;
constexpr int16_t IDYES = 6;
constexpr int16_t IDNO = 7;

// Shown through the installed presenter (platform/testing.h). Without one the box is printed to
// standard error and answered with the choice that lets the program go on (OK, Ignore, Yes,
// Cancel for Retry/Cancel), so nothing ever waits for a person.
PLATFORM_API int16_t MessageBox(HWND owner, const char* text, const char* caption, UINT style);

// ---- window classes ----
using WNDPROC = LRESULT (*)(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

constexpr UINT CS_VREDRAW = 0x0001;
constexpr UINT CS_HREDRAW = 0x0002;
constexpr UINT CS_OWNDC = 0x0020;  // one DC for the window's whole life
constexpr UINT CS_GLOBALCLASS = 0x4000;

struct WNDCLASS {
  UINT style;
  WNDPROC lpfnWndProc;
  int16_t cbClsExtra;
  int16_t cbWndExtra;  // bytes of the window's own data (GetWindowLong), zero at creation
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  const char* lpszMenuName;
  const char* lpszClassName;
};

// Registers a class under its name (letter case does not count). Answers the class atom, or 0
// for a missing record, name or window procedure, negative extra bytes, or a name already taken.
PLATFORM_API ATOM RegisterClass(const WNDCLASS* windowClass);
// FALSE when no class has that name or windows of it still exist.
PLATFORM_API BOOL UnregisterClass(const char* className, HINSTANCE instance);

// ---- windows ----
constexpr DWORD WS_OVERLAPPED = 0x00000000;
constexpr DWORD WS_POPUP = 0x80000000;
constexpr DWORD WS_CHILD = 0x40000000;
constexpr DWORD WS_VISIBLE = 0x10000000;

// What WM_CREATE carries in lParam.
struct CREATESTRUCT {
  void* lpCreateParams;
  HINSTANCE hInstance;
  HMENU hMenu;
  HWND hwndParent;
  int16_t cy;
  int16_t cx;
  int16_t y;
  int16_t x;
  LONG style;
  const char* lpszName;
  const char* lpszClass;
  DWORD dwExStyle;
};

// Makes a window of a registered class, as a child of parent when one is given (WS_CHILD needs
// one), with a client area of width x height (negative extents count as 0), and sends it
// WM_CREATE. Answers 0 for an unknown class or parent, or when WM_CREATE answers -1 (the window
// is then destroyed).
PLATFORM_API HWND CreateWindow(const char* className, const char* windowName, DWORD style, int16_t x,
                               int16_t y, int16_t width, int16_t height, HWND parent, HMENU menu,
                               HINSTANCE instance, void* createParams);
// Destroys the window's children first (each in the same way), then sends the window WM_DESTROY
// and frees it. FALSE for a handle that is not a window or one already being destroyed.
PLATFORM_API BOOL DestroyWindow(HWND window);
PLATFORM_API BOOL IsWindow(HWND window);
PLATFORM_API HWND GetParent(HWND window);
// The client area: (0, 0) to (width, height); all zero for a handle that is not a window.
PLATFORM_API void GetClientRect(HWND window, RECT* rect);
// The 32-bit value at a byte offset of the window's extra bytes; 0 outside them. SetWindowLong
// answers the previous value and changes nothing outside them.
PLATFORM_API LONG GetWindowLong(HWND window, int16_t offset);
PLATFORM_API LONG SetWindowLong(HWND window, int16_t offset, LONG value);

// ---- messages ----
constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_USER = 0x0400;

// Calls the window's procedure at once and answers what it answers; 0 for a handle that is not a
// window.
PLATFORM_API LRESULT SendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// What a window procedure does with a message it does not handle: WM_CLOSE destroys the window;
// everything else answers 0.
PLATFORM_API LRESULT DefWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// ---- drawing ----
// A DC drawing into the window's surface, clipped to its client area, with default state; a
// CS_OWNDC window answers its one DC every time. 0 for a handle that is not a window, or a window
// of no client area.
PLATFORM_API HDC GetDC(HWND window);
// Gives back a DC from GetDC (a CS_OWNDC window's DC stays); 1 when it was the window's, else 0.
PLATFORM_API int16_t ReleaseDC(HWND window, HDC dc);

// ---- cursors ----
// The system cursors, by the resource numbers that name them.
constexpr uint16_t IDC_ARROW = 32512;
constexpr uint16_t IDC_IBEAM = 32513;
constexpr uint16_t IDC_WAIT = 32514;
constexpr uint16_t IDC_CROSS = 32515;
// Instance 0 and a system cursor number: that cursor's handle, one per number for the process;
// 0 for anything else (this system has no cursor resources of its own).
PLATFORM_API HCURSOR LoadCursor(HINSTANCE instance, uint16_t name);
// Makes the cursor current (0: none shown) and answers the previous one. Only the state is kept:
// there is no screen.
PLATFORM_API HCURSOR SetCursor(HCURSOR cursor);

namespace platform::testing {
// The cursor SetCursor made current last.
PLATFORM_API HCURSOR CurrentCursor();
}  // namespace platform::testing

namespace platform::testing {
struct Pixels;  // platform/testing_gdi.h
// The pixels of the window's surface (empty for a handle that is not a window, or no client area).
PLATFORM_API Pixels WindowPixels(HWND window);
// Saves them as a PNG; false when there is nothing to save or the file cannot be written.
PLATFORM_API bool SaveWindowPNG(HWND window, const char* path);
}  // namespace platform::testing
