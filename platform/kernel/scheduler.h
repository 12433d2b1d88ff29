// The task scheduler shared by KERNEL and USER: program tasks run on threads of their own, and one
// baton lets exactly one thread run at a time. The baton passes only at the points where Windows
// 3.1 switched tasks (GetMessage, PeekMessage, Yield, a task's end) and for a message sent to a
// window of another task, which runs in the receiver's thread with the receiver's task current.
#pragma once

#include <functional>

#include "platform/types.h"

namespace platform::sched {

// Where the running thread stops to let others run.
enum class Stop {
  Yield,    // ready to go on whenever the baton comes back (Yield, PeekMessage)
  Waiting,  // waiting for input (GetMessage): runs again once its task has input
};

// Lets the other tasks run. Answers when the baton is back: at once when no other task can run.
// With Stop::Waiting the caller is not taken again until its task has input (TaskHasInput).
// Answers false when no task at all can make progress (everyone waits and no timer is pending),
// so a caller that waits for input must give up instead of waiting forever.
bool Pass(Stop stop);

// Runs call in the thread of the task (the receiver of a message from another task) with that
// task current, and answers when it is done. In the caller's own thread when the task runs there.
void RunInTask(HTASK task, const std::function<void()>& call);

// The program task's start: runs entry on a new thread as task, when the baton first reaches it.
// Answers false when no thread could be made (the task is then ended here).
bool StartTask(HTASK task, std::function<void()> entry);
// The thread of another task that has not ended may still be stopped at a yield point.
bool TaskHasThread(HTASK task);
// Runs the other tasks until none can run (platform::testing::RunTasksUntilIdle).
void RunUntilIdle();

// Implemented by USER: whether a task waiting in GetMessage has something to take (a posted
// message, a quit, a due timer).
bool TaskHasInput(HTASK task);
// Implemented by USER's timers: the virtual time of the next timer of any task, false when none.
bool NextTimerDue(DWORD& when);

// Called with the task that ends, before its handle goes: USER destroys its windows, queue and
// timers.
void AddTaskEndHook(void (*hook)(HTASK task));
void RunTaskEndHooks(HTASK task);

// The slot of the current task (tasks.cpp); the scheduler sets it as the baton moves.
HTASK& CurrentSlot();

// The virtual clock of GetTickCount, in milliseconds.
DWORD Now();
void AdvanceClockTo(DWORD when);

}  // namespace platform::sched
