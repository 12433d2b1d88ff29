// What the queues and timers of USER need to know of the window system's windows.
#pragma once

#include <string>
#include <vector>

#include "platform/user.h"

namespace platform::user {

struct WindowFacts {
  std::string className;
  std::string text;
  HTASK task = 0;
  HWND parent = 0;
  bool visible = false;
};
// False for a handle that is not a window.
bool FactsOf(HWND window, WindowFacts& facts);
// Every window, in creation order.
std::vector<HWND> AllWindows();
// Shows or hides; answers whether it was visible.
bool SetVisible(HWND window, bool visible);
// Whether the window waits for its first paint since it was shown; clears it.
bool TakeNeedsPaint(HWND window);
// Marks the window for a paint; false for a handle that is not a window.
bool MarkNeedsPaint(HWND window, bool erase = false);
HWND ChildWithId(HWND window, WORD id);
bool SetDisabled(HWND window, bool disabled, bool* was);
bool IsDisabled(HWND window);
// Sends a visible window WM_NCPAINT when its frame waits to be drawn, then WM_PAINT when its
// client area does.
void PaintIfNeeded(HWND window);
// A visible window of the task (of that window when filter is not 0) invalidated since its last
// paint; with remove it counts as painted (its frame is drawn first when it waits).
bool TakeQueuedPaint(HTASK task, HWND filter, bool remove, HWND& window);
// Calls the window's procedure in the thread and task of the caller.
LRESULT CallProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace platform::user

namespace platform::user {

// Timers (timers.cpp) as the queues take them: the next due timer of the task for that window
// filter and message range; with remove it is set due again a period from now.
bool TakeDueTimer(HTASK task, HWND window, UINT first, UINT last, bool remove, MSG& message);
bool TaskHasDueTimer(HTASK task, HWND window, UINT first, UINT last);
void KillTimersOf(HTASK task);

}  // namespace platform::user

namespace platform::user {

// Scroll bars (window.cpp keeps them, input.cpp works them).
struct ScrollBarData {
  int16_t minimum = 0, maximum = 0, position = 0;
  UINT disabled = 0;  // ESB_DISABLE_... bits
};
// The bar's state; null when the window lacks the bar (or is not a window).
ScrollBarData* ScrollBarOf(HWND window, int16_t bar);
// Draws the window's bars into its surface from their state.
void DrawScrollBars(HWND window);
// A CS_OWNDC window's DC, else 0.
HDC OwnDCOf(HWND window);
// The client area's top-left corner in screen coordinates.
POINT ClientOrigin(HWND window);
// The deepest visible child under a client point, the window itself when none.
HWND ChildAt(HWND window, POINT client);

// Input (input.cpp): what a window loses when it is destroyed. Before WM_DESTROY the focus
// (WM_KILLFOCUS is sent); after it the capture and the caret.
void LoseFocus(HWND window);
void ForgetInput(HWND window);

}  // namespace platform::user
