// Timers on the virtual clock: each belongs to a window (or to a task, with window 0) and falls
// due every period; the task's queue turns a due timer into one WM_TIMER, however many periods
// have passed, and sets it due a period after it was taken.
#include <algorithm>
#include <vector>

#include "../kernel/scheduler.h"
#include "platform/kernel.h"
#include "platform/user.h"
#include "userwindows.h"

namespace {

struct Timer {
  HWND window;
  HTASK task;
  UINT id;
  UINT elapse;
  DWORD due;
  TIMERPROC procedure;
};

std::vector<Timer>& timers() {
  static auto* list = new std::vector<Timer>;
  return *list;
}

// Timers of windows that are gone go with them.
void DropDead() {
  std::erase_if(timers(), [](const Timer& t) { return t.window && !IsWindow(t.window); });
}

bool InRange(UINT first, UINT last) {
  return (first == 0 && last == 0) || (WM_TIMER >= first && WM_TIMER <= last);
}

// The earliest due timer of the task that the filter lets through; null when none.
Timer* Due(HTASK task, HWND window, UINT first, UINT last) {
  if (!InRange(first, last)) return nullptr;
  DropDead();
  DWORD now = platform::sched::Now();
  Timer* best = nullptr;
  for (Timer& t : timers()) {
    if (t.task != task || t.due > now || (window && t.window != window)) continue;
    if (!best || t.due < best->due) best = &t;
  }
  return best;
}

}  // namespace

bool platform::user::TakeDueTimer(HTASK task, HWND window, UINT first, UINT last, bool remove, MSG& message) {
  Timer* t = Due(task, window, first, last);
  if (!t) return false;
  DWORD now = platform::sched::Now();
  message = MSG{t->window, WM_TIMER, WPARAM(t->id), reinterpret_cast<LPARAM>(t->procedure), now, {0, 0}};
  if (remove) t->due = now + t->elapse;
  return true;
}

bool platform::user::TaskHasDueTimer(HTASK task, HWND window, UINT first, UINT last) {
  return Due(task, window, first, last) != nullptr;
}

void platform::user::KillTimersOf(HTASK task) {
  std::erase_if(timers(), [task](const Timer& t) { return t.task == task; });
}

bool platform::sched::NextTimerDue(DWORD& when) {
  DropDead();
  bool any = false;
  for (const Timer& t : timers()) {
    if (!any || t.due < when) when = t.due;
    any = true;
  }
  return any;
}

DWORD GetTickCount() { return platform::sched::Now(); }

UINT SetTimer(HWND window, UINT id, UINT elapse, TIMERPROC procedure) {
  HTASK task = window ? GetWindowTask(window) : GetCurrentTask();
  if (!task) return 0;
  if (elapse == 0) elapse = 1;
  DWORD due = platform::sched::Now() + elapse;
  auto& list = timers();
  if (window) {
    for (Timer& t : list) {
      if (t.window == window && t.id == id) {
        t.elapse = elapse;
        t.due = due;
        t.procedure = procedure;
        return 1;
      }
    }
  } else {
    // A task timer gets an id of its own, unused among the task timers.
    id = 1;
    while (std::any_of(list.begin(), list.end(), [&](const Timer& t) { return !t.window && t.id == id; }))
      if (++id == 0) return 0;
  }
  try {
    list.push_back(Timer{window, task, id, elapse, due, procedure});
  } catch (...) {
    return 0;
  }
  return window ? 1 : id;
}

BOOL KillTimer(HWND window, UINT id) {
  auto& list = timers();
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (it->window == window && it->id == id) {
      list.erase(it);
      return TRUE;
    }
  }
  return FALSE;
}
