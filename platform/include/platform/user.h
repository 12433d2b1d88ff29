// USER: message boxes, and a small in-process window system without a screen: window classes,
// windows in a parent-child tree, messages sent and posted through each task's queue, timers on
// a virtual clock, system metrics, and DCs that draw into each window's own 32-bit surface of its
// client size, whose pixels tests read and save. Focus and painting messages arrive with their
// users.
#pragma once

#include <vector>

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
constexpr UINT MB_ICONWARNING = 0x0030;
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

// ---- clipboard ----
// One clipboard for the process, shared by every task. Data handles are global memory blocks;
// once set, a block belongs to the clipboard, which frees it when the data is replaced or emptied.
// Open, Close, Empty, Set and Get need the clipboard open (by anyone: one opener at a time);
// IsClipboardFormatAvailable does not. A handle of 0 marks a format as offered without data.
constexpr UINT CF_TEXT = 1;
constexpr UINT CF_BITMAP = 2;
constexpr UINT CF_DIB = 8;
constexpr UINT CF_PALETTE = 9;
PLATFORM_API BOOL OpenClipboard(HWND owner);  // FALSE while it is open already
PLATFORM_API BOOL CloseClipboard();
PLATFORM_API BOOL EmptyClipboard();
PLATFORM_API HANDLE SetClipboardData(UINT format, HANDLE data);  // the handle, or 0
PLATFORM_API HANDLE GetClipboardData(UINT format);               // the clipboard keeps it
PLATFORM_API BOOL IsClipboardFormatAvailable(UINT format);
// The id of a named format, from 0xC000, the same for a name in any letter case; 0 for an empty
// name or when the ids run out.
PLATFORM_API UINT RegisterClipboardFormat(const char* name);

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
// The 32-bit value at a byte offset of the window's extra bytes (or GWL_STYLE, GWL_EXSTYLE); 0
// outside them. SetWindowLong answers the previous value and changes nothing outside them.
PLATFORM_API LONG GetWindowLong(HWND window, int16_t offset);
PLATFORM_API LONG SetWindowLong(HWND window, int16_t offset, LONG value);

// ---- frames, places and painting ----
// WS_DLGFRAME gives a window a frame SM_CXDLGFRAME x SM_CYDLGFRAME thick on each side; its
// width and height (CreateWindow, SetWindowPos) are then the whole window's, and the client area
// is what the frame leaves. The window's surface (and its snapshot) holds the frame too.
constexpr DWORD WS_DLGFRAME = 0x00400000;
constexpr DWORD WS_EX_TOPMOST = 0x00000008;  // kept with the window; there is no z-order here
constexpr UINT WM_SETTEXT = 0x000C;
constexpr UINT WM_NCPAINT = 0x0085;
constexpr UINT WM_NCACTIVATE = 0x0086;
PLATFORM_API HWND CreateWindowEx(DWORD exStyle, const char* className, const char* windowName, DWORD style,
                                 int16_t x, int16_t y, int16_t width, int16_t height, HWND parent, HMENU menu,
                                 HINSTANCE instance, void* createParams);
// The whole window in screen (or parent) coordinates; all zero for a handle that is not a window.
PLATFORM_API void GetWindowRect(HWND window, RECT* rect);
constexpr UINT SWP_NOSIZE = 0x0001;
constexpr UINT SWP_NOMOVE = 0x0002;
constexpr UINT SWP_NOZORDER = 0x0004;
constexpr UINT SWP_NOREDRAW = 0x0008;
constexpr UINT SWP_NOACTIVATE = 0x0010;
// Moves and sizes the window (insertAfter is ignored: there is no z-order). A new size makes a new,
// cleared surface; without SWP_NOREDRAW frame and client wait to be painted again.
PLATFORM_API BOOL SetWindowPos(HWND window, HWND insertAfter, int16_t x, int16_t y, int16_t width, int16_t height,
                               UINT flags);
// A DC of the whole window, frame included, with (0, 0) at its top-left corner; give it back with
// ReleaseDC.
PLATFORM_API HDC GetWindowDC(HWND window);
// InvalidateRect (below, with the update regions) marks the client area to be painted:
// UpdateWindow paints it at once, else the task's queue answers WM_PAINT for it after posted
// messages and before timers (the area is not erased).
struct PAINTSTRUCT {
  HDC hdc;
  BOOL fErase;
  RECT rcPaint;
};
// Draws a frame that waits (WM_NCPAINT) and answers a client DC; the window counts as painted.
PLATFORM_API HDC BeginPaint(HWND window, PAINTSTRUCT* paint);
PLATFORM_API BOOL EndPaint(HWND window, const PAINTSTRUCT* paint);
// WM_SETTEXT: DefWindowProc sets the title. WM_NCPAINT: DefWindowProc paints the frame light grey.
// WM_NCACTIVATE (sent when ShowWindow shows a top-level window with a command that activates it):
// DefWindowProc marks the frame to be drawn again and answers TRUE. WM_PAINT: DefWindowProc
// counts the window as painted.
PLATFORM_API BOOL SetWindowText(HWND window, const char* text);
PLATFORM_API int16_t GetWindowText(HWND window, char* buffer, int16_t size);

// ---- messages ----
constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_USER = 0x0400;

// Calls the window's procedure at once and answers what it answers; 0 for a handle that is not a
// window. A window of another task runs the message in that task (its thread, its task current)
// while the sender waits, as Windows 3.1 did; the sender's thread runs messages sent to its own
// windows meanwhile. HWND_BROADCAST sends to every top-level window and answers 1.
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

// ---- queues ----
// Each task has one queue of posted messages. The baton passes to other tasks in GetMessage while
// the queue has nothing to take, and in PeekMessage without PM_NOYIELD when it finds nothing.
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_SHOWWINDOW = 0x0018;
constexpr UINT WM_FONTCHANGE = 0x001D;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_KEYUP = 0x0101;
constexpr UINT WM_CHAR = 0x0102;
constexpr UINT WM_SYSKEYDOWN = 0x0104;
constexpr UINT WM_SYSCHAR = 0x0106;
constexpr UINT WM_TIMER = 0x0113;

constexpr HWND HWND_BROADCAST = 0xFFFF;

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;  // GetTickCount when it was posted
  POINT pt;
};

// Posts to the queue of the window's task (0: the current task's queue, hwnd 0), or to every
// top-level window with HWND_BROADCAST. FALSE for a handle that is not a window.
PLATFORM_API BOOL PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Marks the current task's queue to answer WM_QUIT (wParam exitCode) once no posted message is
// left before it.
PLATFORM_API void PostQuitMessage(int16_t exitCode);
// Takes the next message of the current task's queue, of that window (0: any) and within
// [first, last] (both 0: any): posted messages in order, then WM_QUIT, then due timers. Waits,
// letting the other tasks run, while there is none. Answers FALSE for WM_QUIT, else TRUE. When no
// task can ever make progress (every task waits and no timer is pending) it answers FALSE with a
// WM_QUIT of 0 rather than wait forever.
PLATFORM_API BOOL GetMessage(MSG* message, HWND window, UINT first, UINT last);
constexpr UINT PM_NOREMOVE = 0x0000;
constexpr UINT PM_REMOVE = 0x0001;
constexpr UINT PM_NOYIELD = 0x0002;
// As GetMessage, without waiting: answers FALSE when there is no message. Without PM_NOYIELD the
// other tasks run first when there is none. PM_REMOVE takes the message off the queue (WM_QUIT
// and due timers too).
PLATFORM_API BOOL PeekMessage(MSG* message, HWND window, UINT first, UINT last, UINT flags);
// Calls the procedure of the message's window (or the TIMERPROC a WM_TIMER carries) and answers
// what it answers; 0 for a message of no window.
PLATFORM_API LRESULT DispatchMessage(const MSG* message);
// WM_KEYDOWN of a key that types a character posts WM_CHAR with it (letters as lower case, digits,
// space, Tab, Enter, Backspace, Escape) and answers TRUE; anything else answers FALSE.
PLATFORM_API BOOL TranslateMessage(const MSG* message);

// The first top-level window (in creation order) whose class name (letter case ignored) and title
// equal these; a null class or title matches any. 0 when none.
PLATFORM_API HWND FindWindow(const char* className, const char* windowName);
constexpr int16_t SW_HIDE = 0;
constexpr int16_t SW_SHOWNORMAL = 1;
constexpr int16_t SW_NORMAL = 1;
constexpr int16_t SW_SHOWMINIMIZED = 2;
constexpr int16_t SW_SHOWMAXIMIZED = 3;
constexpr int16_t SW_SHOWNOACTIVATE = 4;
constexpr int16_t SW_SHOW = 5;
constexpr int16_t SW_MINIMIZE = 6;
constexpr int16_t SW_SHOWMINNOACTIVE = 7;
constexpr int16_t SW_SHOWNA = 8;
constexpr int16_t SW_RESTORE = 9;
// SW_HIDE hides the window, every other command shows it; WM_SHOWWINDOW is sent when that changes.
// Answers TRUE when the window was visible before.
PLATFORM_API BOOL ShowWindow(HWND window, int16_t command);
PLATFORM_API BOOL IsWindowVisible(HWND window);
// Sends WM_PAINT at once when the window is visible and has not been painted since it was shown.
PLATFORM_API void UpdateWindow(HWND window);
// ---- update regions ----
// Adds rect (null: the whole client area) to the window's update region and marks the window for
// painting (UpdateWindow then sends WM_PAINT); FALSE for a handle that is not a window.
// ValidateRect empties the region (the rectangle is not looked at).
PLATFORM_API BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase);
PLATFORM_API BOOL ValidateRect(HWND window, const RECT* rect);
// ---- dialog items and enabling ----
// The child window whose control id (CreateWindow's menu argument of a WS_CHILD) is id; 0 when none.
PLATFORM_API HWND GetDlgItem(HWND dialog, int16_t id);
// WS_DISABLED off (enable non-zero) or on; answers non-zero when the window was disabled before.
PLATFORM_API BOOL EnableWindow(HWND window, BOOL enable);
PLATFORM_API BOOL IsWindowEnabled(HWND window);
// ---- window procedures, styles, ids and text ----
// GetWindowLong with GWL_ID answers a child's control id.
constexpr int16_t GWL_ID = -12;
constexpr DWORD WS_DISABLED = 0x08000000;
constexpr DWORD WS_GROUP = 0x00020000;
constexpr DWORD WS_TABSTOP = 0x00010000;
constexpr DWORD WS_CLIPSIBLINGS = 0x04000000;  // kept; siblings do not overlap here
constexpr UINT WM_ENABLE = 0x000A;
constexpr UINT WM_GETTEXT = 0x000D;  // wParam bytes at lParam; answers the length copied
constexpr UINT WM_GETTEXTLENGTH = 0x000E;
constexpr UINT WM_COMMAND = 0x0111;
// The window's procedure, and a new one put in its place (subclassing: the 32-bit GWL_WNDPROC
// slot cannot hold a procedure here). SetWindowProc answers the previous procedure, null for a
// handle that is not a window or a null procedure.
PLATFORM_API WNDPROC GetWindowProc(HWND window);
PLATFORM_API WNDPROC SetWindowProc(HWND window, WNDPROC procedure);
// Calls a procedure a subclass replaced; 0 for a null procedure.
PLATFORM_API LRESULT CallWindowProc(WNDPROC procedure, HWND window, UINT message, WPARAM wParam, LPARAM lParam);
PLATFORM_API int16_t GetWindowTextLength(HWND window);
// The children of a window, in creation order (none for a handle that is not a window).
PLATFORM_API int16_t GetChildWindows(HWND window, HWND* children, int16_t room);

// ---- the EDIT class ----
// "EDIT", a single-line edit control: its text is the window text; a selection from start to end
// (the caret at the end); a modified flag that typing sets and WM_SETTEXT and EM_SETMODIFY clear;
// a limit on what typing makes (WM_SETTEXT is not limited). WM_CHAR types a character from code
// 32 up over the selection while the limit allows, Backspace (8) takes the selection or the
// character before the caret; WM_KEYDOWN moves the caret (Left, Right, Home, End) and Delete
// takes the selection or the character after it. It paints its text in the system font on
// white, the selection inverted.
constexpr UINT EM_GETSEL = WM_USER + 0;     // answers MAKELONG(start, end)
constexpr UINT EM_SETSEL = WM_USER + 1;     // lParam MAKELONG(start, end); -1 as end: to the end
constexpr UINT EM_GETMODIFY = WM_USER + 8;
constexpr UINT EM_SETMODIFY = WM_USER + 9;  // wParam the flag
constexpr UINT EM_LIMITTEXT = WM_USER + 21; // wParam the limit; 0: 32767
// "STATIC": a label that paints its text.

// ---- the dialog manager ----
// A dialog answers DM_GETDEFID with MAKELONG(default button id, DC_HASDEFID), and moves the focus
// on WM_NEXTDLGCTL: lParam 0 to the next (wParam 0) or previous (wParam non-zero) control with
// WS_TABSTOP after the one with the focus, lParam non-zero to the window wParam.
constexpr UINT DM_GETDEFID = WM_USER + 0;
constexpr WORD DC_HASDEFID = 0x534B;
constexpr UINT WM_NEXTDLGCTL = 0x0028;
// A message for the dialog or one of its controls, done as the dialog manager does it. Keys and
// characters go to a control that asks for them (WM_GETDLGCODE answering DLGC_WANTALLKEYS, or
// DLGC_WANTTAB for Tab, DLGC_WANTCHARS for characters), a key then translated into its
// character; otherwise Tab moves the focus (WM_NEXTDLGCTL, backwards with Shift), Enter sends
// WM_COMMAND for the default button (IDOK when there is none) and Esc for IDCANCEL. Other
// messages are dispatched. FALSE when the message is for no window of the dialog.
PLATFORM_API BOOL IsDialogMessage(HWND dialog, MSG* message);

// ---- painting, the cursor, sounds and bitmaps ----
constexpr UINT RDW_INVALIDATE = 0x0001;
constexpr UINT RDW_INTERNALPAINT = 0x0002;
constexpr UINT RDW_ERASE = 0x0004;
constexpr UINT RDW_VALIDATE = 0x0008;
constexpr UINT RDW_UPDATENOW = 0x0100;
// Invalidates (the rectangle, or the whole client area) and with RDW_UPDATENOW paints at once.
PLATFORM_API BOOL RedrawWindow(HWND window, const RECT* rect, HRGN region, UINT flags);
// The cursor's place on the screen: only the numbers are kept; the mouse calls of
// platform/testing_input.h move it.
PLATFORM_API BOOL GetCursorPos(POINT* point);
PLATFORM_API BOOL SetCursorPos(int16_t x, int16_t y);
// Recorded, not sounded (platform::testing::Beeps).
PLATFORM_API void MessageBeep(UINT type);
// A bitmap resource (type "BITMAP": a packed DIB of 1, 4, 8, 24 or 32 bits, BI_RGB, no larger
// than 4096 x 4096, its bits within the resource) of the module, made into a bitmap of the
// screen's format; 0 when the module has no such resource or it is malformed. Module 0 is the
// program (platform::SetProgramResources).
constexpr const char* RT_BITMAP_NAME = "BITMAP";
PLATFORM_API HBITMAP LoadBitmap(HINSTANCE module, const char* name);

namespace platform::testing {
// The MessageBeep calls since the last ClearBeeps, their types in order.
PLATFORM_API std::vector<UINT> Beeps();
PLATFORM_API void ClearBeeps();
}  // namespace platform::testing

// The file dialog's record, the fields its hook procedures use.
struct OPENFILENAME {
  DWORD lStructSize;
  HWND hwndOwner;
  HINSTANCE hInstance;
  const char* lpstrFilter;
  char* lpstrCustomFilter;
  DWORD nMaxCustFilter;
  DWORD nFilterIndex;
  char* lpstrFile;
  DWORD nMaxFile;
  char* lpstrFileTitle;
  DWORD nMaxFileTitle;
  const char* lpstrInitialDir;
  const char* lpstrTitle;
  DWORD Flags;
  WORD nFileOffset;
  WORD nFileExtension;
  const char* lpstrDefExt;
  LPARAM lCustData;
  void* lpfnHook;
  const char* lpTemplateName;
};

// The task that made the window, 0 for a handle that is not a window.
PLATFORM_API HTASK GetWindowTask(HWND window);

// ---- timers ----
// The clock is virtual: it starts at 0 and moves only with platform::testing::AdvanceClock, or to
// the next timer when no task can run.
PLATFORM_API DWORD GetTickCount();
using TIMERPROC = void (*)(HWND window, UINT message, UINT id, DWORD time);
// A timer of the window (or, with window 0, of the current task, with an id of its own) that falls
// due every elapse milliseconds (at least 1); the task's GetMessage makes a WM_TIMER (wParam the
// id, lParam the procedure) when it is due, one however many periods have passed. Setting a timer
// of the same window and id again restarts it. Answers non-zero for a window's timer, the new id
// for a task's timer, 0 on failure (a handle that is not a window).
PLATFORM_API UINT SetTimer(HWND window, UINT id, UINT elapse, TIMERPROC procedure);
PLATFORM_API BOOL KillTimer(HWND window, UINT id);

// ---- system metrics ----
constexpr int16_t SM_CXSCREEN = 0;
constexpr int16_t SM_CYSCREEN = 1;
constexpr int16_t SM_CXDLGFRAME = 7;
constexpr int16_t SM_CYDLGFRAME = 8;
constexpr int16_t SM_CXVSCROLL = 2;   // a vertical scroll bar's width (16)
constexpr int16_t SM_CYHSCROLL = 3;   // a horizontal scroll bar's height (16)
constexpr int16_t SM_CYVSCROLL = 20;  // the arrows' sizes along their bars (16)
constexpr int16_t SM_CXHSCROLL = 21;
constexpr int16_t SM_CYVTHUMB = 9;    // the thumbs' sizes along their bars (16)
constexpr int16_t SM_CXHTHUMB = 10;
constexpr int16_t SM_DBCSENABLED = 42;
// The screen's size, the dialog frame's thickness (4 x 4), the scroll bars' sizes and whether double-byte character sets are on (the setting below); 0 for other
// indices.
PLATFORM_API int16_t GetSystemMetrics(int16_t index);
// With double-byte sets on, bytes 0x81-0x9F and 0xE0-0xFC lead a two-byte character; otherwise no
// byte does.
PLATFORM_API BOOL IsDBCSLeadByte(BYTE byte);

namespace platform {
// The double-byte setting: until it is made, on when the environment variable LIMNER_DBCS is "1".
PLATFORM_API void SetDBCSEnabled(bool enabled);
}  // namespace platform

// ---- styles, places and sizes ----
constexpr DWORD WS_HSCROLL = 0x00100000;       // a horizontal scroll bar below the client area
constexpr DWORD WS_VSCROLL = 0x00200000;       // a vertical scroll bar right of the client area
constexpr DWORD WS_CLIPCHILDREN = 0x02000000;  // kept; children always lie over their parent here
constexpr int16_t GWL_STYLE = -16;             // GetWindowLong/SetWindowLong: the window's style
constexpr int16_t GWL_EXSTYLE = -20;
constexpr UINT WM_MOVE = 0x0003;
constexpr UINT WM_SIZE = 0x0005;  // wParam SIZE_..., lParam MAKELONG(client width, client height)
constexpr WPARAM SIZE_RESTORED = 0;
constexpr WPARAM SIZE_MINIMIZED = 1;
constexpr WPARAM SIZE_MAXIMIZED = 2;
constexpr UINT WM_ERASEBKGND = 0x0014;
// SetWindowPos with SWP_NOZORDER; repaint FALSE is SWP_NOREDRAW. A window whose client size
// changes (SetWindowPos, MoveWindow) is sent WM_SIZE with SIZE_RESTORED.
PLATFORM_API BOOL MoveWindow(HWND window, int16_t x, int16_t y, int16_t width, int16_t height, BOOL repaint);
// A child's control id; 0 for a top-level window or a handle that is not a window.
PLATFORM_API int16_t GetDlgCtrlID(HWND window);
// Client coordinates to screen coordinates (the top-level windows' places) and back.
PLATFORM_API void ClientToScreen(HWND window, POINT* point);
PLATFORM_API void ScreenToClient(HWND window, POINT* point);
// Background: BeginPaint sends WM_ERASEBKGND (wParam the DC) when the window was invalidated with
// erase TRUE, made or resized; DefWindowProc fills the area to be painted with the class's
// hbrBackground (a brush, or a COLOR_... index + 1) and answers 1. The paint DC is clipped to the
// box of the update region, which BeginPaint then empties; rcPaint is that box.

// ---- focus, capture, keys and mouse ----
constexpr UINT WM_SETFOCUS = 0x0007;   // wParam the window that lost the focus
constexpr UINT WM_KILLFOCUS = 0x0008;  // wParam the window that gets it
constexpr UINT WM_GETDLGCODE = 0x0087;
constexpr UINT WM_SYSKEYUP = 0x0105;
constexpr UINT WM_MOUSEMOVE = 0x0200;  // wParam MK_..., lParam MAKELONG(x, y) in client pixels
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
constexpr UINT WM_RBUTTONDOWN = 0x0204;
constexpr UINT WM_RBUTTONUP = 0x0205;
constexpr WPARAM MK_LBUTTON = 0x0001;
constexpr WPARAM MK_RBUTTON = 0x0002;
constexpr WPARAM MK_SHIFT = 0x0004;
constexpr WPARAM MK_CONTROL = 0x0008;
// WM_GETDLGCODE answers.
constexpr LRESULT DLGC_WANTARROWS = 0x0001;
constexpr LRESULT DLGC_WANTTAB = 0x0002;
constexpr LRESULT DLGC_WANTALLKEYS = 0x0004;
constexpr LRESULT DLGC_WANTMESSAGE = 0x0004;
constexpr LRESULT DLGC_HASSETSEL = 0x0008;
constexpr LRESULT DLGC_DEFPUSHBUTTON = 0x0010;
constexpr LRESULT DLGC_UNDEFPUSHBUTTON = 0x0020;
constexpr LRESULT DLGC_RADIOBUTTON = 0x0040;
constexpr LRESULT DLGC_WANTCHARS = 0x0080;
constexpr LRESULT DLGC_STATIC = 0x0100;
constexpr LRESULT DLGC_BUTTON = 0x2000;
// Virtual keys.
constexpr UINT VK_LBUTTON = 0x01;
constexpr UINT VK_RBUTTON = 0x02;
constexpr UINT VK_BACK = 0x08;
constexpr UINT VK_TAB = 0x09;
constexpr UINT VK_RETURN = 0x0D;
constexpr UINT VK_SHIFT = 0x10;
constexpr UINT VK_CONTROL = 0x11;
constexpr UINT VK_MENU = 0x12;  // Alt
constexpr UINT VK_ESCAPE = 0x1B;
constexpr UINT VK_SPACE = 0x20;
constexpr UINT VK_PRIOR = 0x21;
constexpr UINT VK_NEXT = 0x22;
constexpr UINT VK_END = 0x23;
constexpr UINT VK_HOME = 0x24;
constexpr UINT VK_LEFT = 0x25;
constexpr UINT VK_UP = 0x26;
constexpr UINT VK_RIGHT = 0x27;
constexpr UINT VK_DOWN = 0x28;
constexpr UINT VK_INSERT = 0x2D;
constexpr UINT VK_DELETE = 0x2E;
constexpr UINT VK_F1 = 0x70;
// One focus for the process. SetFocus sends WM_KILLFOCUS to the window that had it, then
// WM_SETFOCUS to the new one (0: none), and answers the previous focus; a destroyed window loses
// it (WM_KILLFOCUS first).
PLATFORM_API HWND SetFocus(HWND window);
PLATFORM_API HWND GetFocus();
// While a window has the capture, mouse input goes to it wherever the pointer is. SetCapture
// answers the previous capture window; a destroyed window loses the capture.
PLATFORM_API HWND SetCapture(HWND window);
PLATFORM_API void ReleaseCapture();
PLATFORM_API HWND GetCapture();
// The key's state as input left it (platform::testing's input calls): bit 15 set (negative)
// while it is down, bit 0 toggled by every press.
PLATFORM_API int16_t GetKeyState(int16_t key);

// ---- carets ----
// One caret for the process, state only (it is not drawn). CreateCaret makes it for the window,
// hidden (hide count 1), destroying any earlier one; ShowCaret lowers the hide count (visible at
// 0), HideCaret raises it. Sizes and positions are logical units of a CS_OWNDC window's DC (its
// mapping mode applies), else client pixels; a width of 0 is 1 pixel. Calls naming another
// window than the caret's fail; a destroyed window's caret goes with it.
PLATFORM_API BOOL CreateCaret(HWND window, HBITMAP bitmap, int16_t width, int16_t height);
PLATFORM_API BOOL DestroyCaret();
PLATFORM_API BOOL SetCaretPos(int16_t x, int16_t y);
PLATFORM_API void GetCaretPos(POINT* point);  // as given to SetCaretPos
PLATFORM_API BOOL ShowCaret(HWND window);  // window 0: the caret's window
PLATFORM_API BOOL HideCaret(HWND window);

// ---- scroll bars ----
// The bars of WS_HSCROLL and WS_VSCROLL windows take SM_CYHSCROLL below and SM_CXVSCROLL right of
// the client area, inside the window's size. Their state is kept and drawn (track, arrows and,
// when enabled with a range, the thumb); calls on a bar the window lacks fail.
constexpr int16_t SB_HORZ = 0;
constexpr int16_t SB_VERT = 1;
constexpr int16_t SB_CTL = 2;
constexpr int16_t SB_BOTH = 3;
constexpr UINT WM_HSCROLL = 0x0114;  // wParam SB_... code, lParam MAKELONG(thumb position, control)
constexpr UINT WM_VSCROLL = 0x0115;
constexpr WPARAM SB_LINEUP = 0;
constexpr WPARAM SB_LINELEFT = 0;
constexpr WPARAM SB_LINEDOWN = 1;
constexpr WPARAM SB_LINERIGHT = 1;
constexpr WPARAM SB_PAGEUP = 2;
constexpr WPARAM SB_PAGELEFT = 2;
constexpr WPARAM SB_PAGEDOWN = 3;
constexpr WPARAM SB_PAGERIGHT = 3;
constexpr WPARAM SB_THUMBPOSITION = 4;
constexpr WPARAM SB_THUMBTRACK = 5;
constexpr WPARAM SB_TOP = 6;
constexpr WPARAM SB_BOTTOM = 7;
constexpr WPARAM SB_ENDSCROLL = 8;
constexpr UINT ESB_ENABLE_BOTH = 0x0000;
constexpr UINT ESB_DISABLE_LTUP = 0x0001;
constexpr UINT ESB_DISABLE_RTDN = 0x0002;
constexpr UINT ESB_DISABLE_BOTH = 0x0003;
// The range may be empty (min = max); the position is kept inside it.
PLATFORM_API void SetScrollRange(HWND window, int16_t bar, int16_t minimum, int16_t maximum, BOOL redraw);
PLATFORM_API void GetScrollRange(HWND window, int16_t bar, int16_t* minimum, int16_t* maximum);
// Answers the previous position (0 for a bar the window lacks).
PLATFORM_API int16_t SetScrollPos(HWND window, int16_t bar, int16_t position, BOOL redraw);
PLATFORM_API int16_t GetScrollPos(HWND window, int16_t bar);
// Answers FALSE when the arrows were already in that state or the bar is missing.
PLATFORM_API BOOL EnableScrollBar(HWND window, UINT bar, UINT arrows);

// ---- system colours ----
constexpr int16_t COLOR_SCROLLBAR = 0;
constexpr int16_t COLOR_BACKGROUND = 1;
constexpr int16_t COLOR_ACTIVECAPTION = 2;
constexpr int16_t COLOR_INACTIVECAPTION = 3;
constexpr int16_t COLOR_MENU = 4;
constexpr int16_t COLOR_WINDOW = 5;
constexpr int16_t COLOR_WINDOWFRAME = 6;
constexpr int16_t COLOR_MENUTEXT = 7;
constexpr int16_t COLOR_WINDOWTEXT = 8;
constexpr int16_t COLOR_CAPTIONTEXT = 9;
constexpr int16_t COLOR_ACTIVEBORDER = 10;
constexpr int16_t COLOR_INACTIVEBORDER = 11;
constexpr int16_t COLOR_APPWORKSPACE = 12;
constexpr int16_t COLOR_HIGHLIGHT = 13;
constexpr int16_t COLOR_HIGHLIGHTTEXT = 14;
constexpr int16_t COLOR_BTNFACE = 15;
constexpr int16_t COLOR_BTNSHADOW = 16;
constexpr int16_t COLOR_GRAYTEXT = 17;
constexpr int16_t COLOR_BTNTEXT = 18;
constexpr int16_t COLOR_INACTIVECAPTIONTEXT = 19;
constexpr int16_t COLOR_BTNHIGHLIGHT = 20;
// The colours of a fixed table (the system's default scheme); 0 past its end.
PLATFORM_API COLORREF GetSysColor(int16_t index);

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
// The pixels of the window's surface with its visible children composed over it at their places
// (empty for a handle that is not a window, or no client area).
PLATFORM_API Pixels WindowPixels(HWND window);
// Saves them as a PNG; false when there is nothing to save or the file cannot be written.
PLATFORM_API bool SaveWindowPNG(HWND window, const char* path);
}  // namespace platform::testing
