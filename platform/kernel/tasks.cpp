// Tasks. Every program runs in a task; the test process starts in one and may switch between
// tasks of its own thread explicitly, while program tasks (programs.cpp) run on threads of their
// own. A task is a handle of kind Task with a small record; what it owned in USER goes when it ends.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/kernel.h"
#include "platform/testing.h"
#include "scheduler.h"

namespace {

struct TaskRecord {
  int serial;
};

HTASK g_current = 0;  // only the thread holding the baton reads or writes it
int g_serial = 0;
std::function<void(HTASK, WORD)>& terminate_hook() {
  static auto* hook = new std::function<void(HTASK, WORD)>;
  return *hook;
}

HTASK make_task() {
  auto* record = new TaskRecord{++g_serial};
  HTASK h = platform::HandleCreate(platform::HandleKind::Task, record);
  if (h == 0) delete record;
  return h;
}

}  // namespace

HTASK GetCurrentTask() {
  if (g_current == 0) g_current = make_task();
  return g_current;
}

BOOL IsTask(HTASK task) {
  return platform::HandleObject(platform::HandleKind::Task, task) != nullptr;
}

void TerminateApp(HTASK task, WORD flags) {
  if (task == 0) task = GetCurrentTask();
  if (task != GetCurrentTask()) {
    platform::testing::EndTask(task);
    return;
  }
  if (terminate_hook()) terminate_hook()(task, flags);
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(3);
}

namespace platform::testing {

HTASK NewTask() { return make_task(); }

void EndTask(HTASK task) {
  auto* record = HandleAs<TaskRecord>(HandleKind::Task, task);
  if (!record) return;
  // What the task owned in USER (windows, queue, timers) goes with it.
  sched::RunTaskEndHooks(task);
  HandleDestroy(HandleKind::Task, task);
  delete record;
  if (g_current == task) g_current = 0;
}

void SetCurrentTask(HTASK task) { g_current = task; }

TaskScope::TaskScope() : task_(make_task()), previous_(GetCurrentTask()), owned_(true) {
  g_current = task_;
}

TaskScope::TaskScope(HTASK existing) : task_(existing), previous_(GetCurrentTask()), owned_(false) {
  g_current = task_;
}

TaskScope::~TaskScope() {
  g_current = previous_;
  if (owned_) EndTask(task_);
}

void SetTerminateHook(std::function<void(HTASK, WORD)> hook) { terminate_hook() = std::move(hook); }

}  // namespace platform::testing

HTASK& platform::sched::CurrentSlot() { return g_current; }
