// Message queues: one per task, holding posted messages and the quit mark; GetMessage and
// PeekMessage take from it (then from the task's due timers) and let the other tasks run while it
// is empty. Also the window calls that act on visibility and lookup by class and title, and what
// goes when a task ends.
#include <deque>
#include <map>
#include <vector>

#include "../kernel/scheduler.h"
#include "platform/kernel.h"
#include "platform/user.h"
#include "userwindows.h"

namespace {

using platform::user::WindowFacts;

// Holds one queue per task and hands out its messages in a fixed order: matching posted messages,
// the quit mark, a paint, then a due timer. Take applies that order for both GetMessage and
// PeekMessage, and TaskHasInput asks the same question for the scheduler without removing
// anything, so the two must stay in step. GetMessage records its filter in the queue while it lets
// other tasks run. When a task ends, EndOfTask destroys its windows, then drops its timers and its
// queue.
struct Queue {
  std::deque<MSG> posted;
  // A mark, not a posted message: two PostQuitMessage calls before it is taken give one WM_QUIT,
  // with the later code.
  bool quit = false;
  int16_t quitCode = 0;
  // The filter of a GetMessage waiting on this queue, so only what it can take wakes it.
  HWND waitWindow = 0;
  // First and last both 0 mean any message.
  UINT waitFirst = 0;
  UINT waitLast = 0;
};

// Allocated once and never deleted, so it is usable during static initialisation and teardown
// alike. Map nodes don't move, so a Queue pointer stays valid while other tasks' queues come and
// go.
std::map<HTASK, Queue>& queues() {
  static auto* q = new std::map<HTASK, Queue>;
  return *q;
}

// Returns null when there is no queue and make is false, when the task doesn't exist, or when
// memory runs out. The pointer holds until EndOfTask erases the entry.
Queue* QueueOf(HTASK task, bool make) {
  auto& q = queues();
  auto it = q.find(task);
  if (it != q.end()) return &it->second;
  if (!make || !IsTask(task)) return nullptr;
  try {
    return &q[task];
  } catch (...) {
    return nullptr;
  }
}

bool InRange(UINT message, UINT first, UINT last) {
  return (first == 0 && last == 0) || (message >= first && message <= last);
}

// Compares the handle exactly, so messages for a window's children don't match; window 0 accepts
// all.
bool Matches(const MSG& m, HWND window, UINT first, UINT last) {
  return (window == 0 || m.hwnd == window) && InRange(m.message, first, last);
}

bool HasPosted(const Queue& q, HWND window, UINT first, UINT last) {
  for (const MSG& m : q.posted)
    if (Matches(m, window, first, last)) return true;
  return false;
}

// The next message of the task's queue for the filter: posted ones, the quit, then due timers.
bool Take(HTASK task, HWND window, UINT first, UINT last, bool remove, MSG& out) {
  if (Queue* q = QueueOf(task, false)) {
    for (auto it = q->posted.begin(); it != q->posted.end(); ++it) {
      if (!Matches(*it, window, first, last)) continue;
      out = *it;
      // The erase invalidates the iterator, so the copy is made before it and the loop is left
      // right after. Messages skipped by the filter keep their place.
      if (remove) q->posted.erase(it);
      return true;
    }
    // The filter isn't applied to the quit: a caller asking only for key messages still gets
    // WM_QUIT once no posted message matches.
    if (q->quit) {
      out = MSG{0, WM_QUIT, WPARAM(q->quitCode), 0, GetTickCount(), {0, 0}};
      if (remove) q->quit = false;
      return true;
    }
  }
  HWND painted = 0;
  if ((first == 0 && last == 0) || (first <= WM_PAINT && WM_PAINT <= last)) {
    // Posted messages and the quit come before painting. With remove false the paint is only
    // looked at, so a peek leaves it for the next call.
    if (platform::user::TakeQueuedPaint(task, window, remove, painted)) {
      out = MSG{painted, WM_PAINT, 0, 0, GetTickCount(), {0, 0}};
      return true;
    }
  }
  return platform::user::TakeDueTimer(task, window, first, last, remove, out);
}

bool PostTo(HTASK task, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  Queue* q = QueueOf(task, true);
  if (!q) return false;
  try {
    q->posted.push_back(MSG{window, message, wParam, lParam, GetTickCount(), {0, 0}});
  } catch (...) {
    return false;
  }
  return true;
}

// A task's end: its windows (top-level ones first, each with its children), its timers and its
// queue go.
void EndOfTask(HTASK task) {
  // FactsOf is asked again for each handle because destroying one window may already have taken
  // others in the list.
  for (HWND w : platform::user::AllWindows()) {
    WindowFacts f;
    if (platform::user::FactsOf(w, f) && f.task == task && !f.parent) DestroyWindow(w);
  }
  // Catches what the first pass leaves, such as a child of this task whose parent belongs to
  // another task.
  for (HWND w : platform::user::AllWindows()) {
    WindowFacts f;
    if (platform::user::FactsOf(w, f) && f.task == task) DestroyWindow(w);
  }
  platform::user::KillTimersOf(task);
  // Erased last, so messages that handlers posted to this task during the destruction go as well.
  queues().erase(task);
}

// The initialiser registers the hook at program start; the value itself isn't used.
[[maybe_unused]] const bool g_hooked = (platform::sched::AddTaskEndHook(EndOfTask), true);

}  // namespace

bool platform::sched::TaskHasInput(HTASK task) {
  Queue* q = QueueOf(task, false);
  // A task without a queue gets window 0 and range 0 to 0, which means any input counts.
  HWND window = q ? q->waitWindow : 0;
  UINT first = q ? q->waitFirst : 0, last = q ? q->waitLast : 0;
  // Uses the waiting GetMessage's filter; otherwise a message that Take would refuse could wake
  // the task for nothing.
  if (q && (HasPosted(*q, window, first, last) || q->quit)) return true;
  HWND painted = 0;
  if (((first == 0 && last == 0) || (first <= WM_PAINT && WM_PAINT <= last)) &&
      platform::user::TakeQueuedPaint(task, window, false, painted))
    return true;
  return platform::user::TaskHasDueTimer(task, window, first, last);
}

BOOL PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // Posts a separate copy to each top-level window, in its own task's queue, and returns TRUE even
  // if some of the posts fail.
  if (window == HWND_BROADCAST) {
    for (HWND w : platform::user::AllWindows()) {
      WindowFacts f;
      if (platform::user::FactsOf(w, f) && !f.parent) PostTo(f.task, w, message, wParam, lParam);
    }
    return TRUE;
  }
  // With no window the message goes to the caller's own queue with hwnd 0, and DispatchMessage
  // drops it unless it is a timer with a procedure.
  if (window == 0) return PostTo(GetCurrentTask(), 0, message, wParam, lParam) ? TRUE : FALSE;
  WindowFacts f;
  if (!platform::user::FactsOf(window, f)) return FALSE;
  return PostTo(f.task, window, message, wParam, lParam) ? TRUE : FALSE;
}

void PostQuitMessage(int16_t exitCode) {
  if (Queue* q = QueueOf(GetCurrentTask(), true)) {
    q->quit = true;
    q->quitCode = exitCode;
  }
}

BOOL GetMessage(MSG* message, HWND window, UINT first, UINT last) {
  if (!message) return FALSE;
  HTASK task = GetCurrentTask();
  for (;;) {
    if (Take(task, window, first, last, true, *message)) return message->message == WM_QUIT ? FALSE : TRUE;
    if (Queue* q = QueueOf(task, true)) {
      q->waitWindow = window;
      q->waitFirst = first;
      q->waitLast = last;
    }
    bool progress = platform::sched::Pass(platform::sched::Stop::Waiting);
    // Looked up again because the queue may have changed while other tasks ran. Back at zero, the
    // filter no longer limits what TaskHasInput counts.
    if (Queue* q = QueueOf(task, false)) q->waitWindow = 0, q->waitFirst = 0, q->waitLast = 0;
    // No progress means waiting again would loop for ever, so the caller gets a WM_QUIT with code
    // 0 and its message loop ends.
    if (!progress) {
      *message = MSG{0, WM_QUIT, 0, 0, GetTickCount(), {0, 0}};
      return FALSE;
    }
  }
}

BOOL PeekMessage(MSG* message, HWND window, UINT first, UINT last, UINT flags) {
  if (!message) return FALSE;
  HTASK task = GetCurrentTask();
  bool remove = (flags & PM_REMOVE) != 0;
  if (Take(task, window, first, last, remove, *message)) return TRUE;
  if (flags & PM_NOYIELD) return FALSE;
  platform::sched::Pass(platform::sched::Stop::Yield);
  // Tries once more, since other tasks may have posted during the pass. Unlike GetMessage, a
  // WM_QUIT found here also returns TRUE.
  return Take(GetCurrentTask(), window, first, last, remove, *message) ? TRUE : FALSE;
}

LRESULT DispatchMessage(const MSG* message) {
  if (!message) return 0;
  // A timer with a procedure is called directly, even with hwnd 0, so this must come before the
  // test for a missing window.
  if (message->message == WM_TIMER && message->lParam) {
    auto procedure = reinterpret_cast<TIMERPROC>(message->lParam);
    procedure(message->hwnd, WM_TIMER, message->wParam, GetTickCount());
    return 0;
  }
  if (!message->hwnd) return 0;
  return platform::user::CallProcedure(message->hwnd, message->message, message->wParam, message->lParam);
}

BOOL TranslateMessage(const MSG* message) {
  if (!message || message->message != WM_KEYDOWN) return FALSE;
  WPARAM key = message->wParam, character = 0;
  if (key >= 'A' && key <= 'Z') {
    // Key 'A' (0x41) becomes 'a' (0x61).
    character = WPARAM(key - 'A' + 'a');
  } else if ((key >= '0' && key <= '9') || key == ' ' || key == 0x09 || key == 0x0D || key == 0x08 ||
             key == 0x1B) {
    character = key;
  } else {
    return FALSE;
  }
  // Added at the end of the queue, so the WM_CHAR comes after messages already posted. The
  // WM_KEYDOWN itself is still the caller's to dispatch.
  PostMessage(message->hwnd, WM_CHAR, character, message->lParam);
  return TRUE;
}

namespace {

bool SameIgnoringCase(const std::string& a, const char* b) {
  size_t n = 0;
  for (; b[n]; ++n) {
    if (n >= a.size()) return false;
    char x = a[n], y = b[n];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  // b has ended here; a must end at the same place, so "Edit" doesn't match "EditBox" either way
  // round. Only ASCII letters are folded.
  return n == a.size();
}

}  // namespace

HWND FindWindow(const char* className, const char* windowName) {
  for (HWND w : platform::user::AllWindows()) {
    WindowFacts f;
    if (!platform::user::FactsOf(w, f) || f.parent) continue;
    // A null name matches anything. The class ignores case, while the title below must match
    // exactly.
    if (className && !SameIgnoringCase(f.className, className)) continue;
    if (windowName && f.text != windowName) continue;
    return w;
  }
  return 0;
}

BOOL ShowWindow(HWND window, int16_t command) {
  WindowFacts f;
  if (!platform::user::FactsOf(window, f)) return FALSE;
  bool show = command != SW_HIDE;
  bool was = platform::user::SetVisible(window, show);
  // Sent only on a real change. Its handler may destroy the window, hence the IsWindow test before
  // WM_NCACTIVATE.
  if (was != show) SendMessage(window, WM_SHOWWINDOW, show ? 1 : 0, 0);
  // Showing a top-level window with a command that activates it activates its frame.
  if (show && !f.parent && command != SW_SHOWNA && command != SW_SHOWNOACTIVATE && command != SW_SHOWMINNOACTIVE &&
      IsWindow(window))
    SendMessage(window, WM_NCACTIVATE, TRUE, 0);
  return was ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND window) {
  WindowFacts f;
  // Reads the window's own flag only; a visible child of a hidden parent still gives TRUE.
  return platform::user::FactsOf(window, f) && f.visible ? TRUE : FALSE;
}

void UpdateWindow(HWND window) {
  platform::user::PaintIfNeeded(window);
}

HTASK GetWindowTask(HWND window) {
  WindowFacts f;
  return platform::user::FactsOf(window, f) ? f.task : 0;
}
