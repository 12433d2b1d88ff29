// Programs as tasks: WinExec starts a program module's WinMain on a thread of its own, and one
// baton (a mutex, a condition and the runner that may go) lets exactly one thread run. The baton
// moves at the yield points only, round the runners in the order they were made; a message sent
// to another task's window is handed to that task's thread, which runs it and hands the baton back.
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "platform/handles.h"
#include "platform/kernel.h"
#include "platform/testing.h"
#include "scheduler.h"

namespace platform::detail {
HINSTANCE LoadProgramModule(const std::string& stem, const std::string& folder, const void* caller);
}

namespace platform::sched {
namespace {

enum class State { Running, Ready, Waiting, Blocked, Ended };

struct Call {
  const std::function<void()>* fn;
  struct Runner* sender;
  HTASK task;
  bool done = false;
};

// One thread of control: the process's own thread (main) or a program task's thread.
struct Runner {
  bool main = false;
  HTASK task = 0;      // a program thread's task
  HMODULE module = 0;  // a program thread's module
  HTASK current = 0;   // the current task while this runner was last running
  State state = State::Ready;
  std::deque<Call*> inbox;  // sent messages waiting to run here
};

struct Scheduler {
  std::mutex mutex;
  std::condition_variable turn;
  std::vector<Runner*> runners;  // in the order they were made; main first
  Runner* running = nullptr;
  Runner* main = nullptr;
  std::vector<void (*)(HTASK)> end_hooks;
  DWORD now = 0;
};

Scheduler& S() {
  static auto* s = new Scheduler;  // never destroyed: parked threads may outlive main's exit
  return *s;
}

thread_local Runner* t_runner = nullptr;

Runner* Me() {
  if (t_runner) return t_runner;
  Scheduler& s = S();
  std::lock_guard lock(s.mutex);
  if (!s.main) {
    s.main = new Runner;
    s.main->main = true;
    s.main->state = State::Running;
    s.runners.insert(s.runners.begin(), s.main);
    if (!s.running) s.running = s.main;
  }
  t_runner = s.main;
  return t_runner;
}

HTASK InputTask(const Runner& r) { return r.main ? r.current : r.task; }

// The next runner after me, round the list, that can go; null when none.
Runner* Pick(Scheduler& s, Runner* me) {
  size_t n = s.runners.size(), at = 0;
  for (size_t i = 0; i < n; ++i)
    if (s.runners[i] == me) at = i;
  for (size_t k = 1; k <= n; ++k) {
    Runner* r = s.runners[(at + k) % n];
    if (r == me) continue;
    if (r->state == State::Ready) return r;
    if (r->state == State::Waiting && TaskHasInput(InputTask(*r))) return r;
  }
  return nullptr;
}

// Waits until the baton is mine for a turn of my own. Messages sent to me meanwhile run here,
// each handing the baton back to its sender.
void WaitTurn(Scheduler& s, Runner* me, std::unique_lock<std::mutex>& lock) {
  for (;;) {
    s.turn.wait(lock, [&] { return s.running == me; });
    if (me->inbox.empty()) return;
    Call* call = me->inbox.front();
    me->inbox.pop_front();
    State saved = me->state;
    me->state = State::Running;
    HTASK current = CurrentSlot();
    CurrentSlot() = call->task;
    lock.unlock();
    (*call->fn)();
    lock.lock();
    CurrentSlot() = current;
    me->state = saved;
    call->done = true;
    s.running = call->sender;
    s.turn.notify_all();
  }
}

// Hands the baton to next and waits for it to come back.
void SwitchTo(Scheduler& s, Runner* me, Runner* next, std::unique_lock<std::mutex>& lock) {
  me->current = CurrentSlot();
  s.running = next;
  s.turn.notify_all();
  WaitTurn(s, me, lock);
  CurrentSlot() = me->current;
}

Runner* RunnerOf(Scheduler& s, HTASK task) {
  for (Runner* r : s.runners)
    if (!r->main && r->task == task) return r;
  return nullptr;
}

// The end of a program thread: the task is gone, the baton passes on.
void Finish(Runner* me) {
  Scheduler& s = S();
  std::unique_lock lock(s.mutex);
  me->state = State::Ended;
  Runner* next = Pick(s, me);
  if (!next) next = s.main;
  std::erase(s.runners, me);
  s.running = next;
  s.turn.notify_all();
  lock.unlock();
  delete me;
}

}  // namespace

bool Pass(Stop stop) {
  Runner* me = Me();
  Scheduler& s = S();
  std::unique_lock lock(s.mutex);
  me->state = stop == Stop::Yield ? State::Ready : State::Waiting;
  Runner* next = Pick(s, me);
  if (!next) {
    if (stop == Stop::Yield) {
      me->state = State::Running;
      return true;
    }
    // Nobody can run: time passes to the next timer, as the idle system would wait for it.
    DWORD due;
    if (NextTimerDue(due)) {
      if (due > s.now) s.now = due;
      me->state = State::Running;
      return true;
    }
    // A program thread leaves the decision to the process's own thread when that one is stopped
    // at a yield point; otherwise nothing can ever arrive.
    if (!me->main && s.main && (s.main->state == State::Ready || s.main->state == State::Waiting)) {
      next = s.main;
    } else {
      me->state = State::Running;
      return false;
    }
  }
  SwitchTo(s, me, next, lock);
  me->state = State::Running;
  return true;
}

void RunInTask(HTASK task, const std::function<void()>& fn) {
  Runner* me = Me();
  Scheduler& s = S();
  std::unique_lock lock(s.mutex);
  Runner* target = RunnerOf(s, task);
  if (!target || target == me) {
    // The task runs in this thread (the process's own tasks): switch to it for the call.
    HTASK current = CurrentSlot();
    CurrentSlot() = task;
    lock.unlock();
    fn();
    lock.lock();
    CurrentSlot() = current;
    return;
  }
  Call call{&fn, me, task};
  target->inbox.push_back(&call);
  me->state = State::Blocked;
  me->current = CurrentSlot();
  s.running = target;
  s.turn.notify_all();
  while (!call.done) WaitTurn(s, me, lock);
  CurrentSlot() = me->current;
  me->state = State::Running;
}

bool StartTask(HTASK task, std::function<void()> entry) {
  Me();
  Scheduler& s = S();
  auto* r = new (std::nothrow) Runner;
  if (!r) return false;
  r->task = task;
  r->current = task;
  r->state = State::Ready;
  {
    std::lock_guard lock(s.mutex);
    s.runners.push_back(r);
  }
  try {
    std::thread([r, entry = std::move(entry)] {
      t_runner = r;
      Scheduler& s = S();
      {
        std::unique_lock lock(s.mutex);
        WaitTurn(s, r, lock);
        CurrentSlot() = r->task;
        r->state = State::Running;
      }
      entry();
      Finish(r);
    }).detach();
  } catch (...) {
    std::lock_guard lock(s.mutex);
    std::erase(s.runners, r);
    delete r;
    return false;
  }
  return true;
}

bool TaskHasThread(HTASK task) {
  Scheduler& s = S();
  std::lock_guard lock(s.mutex);
  return RunnerOf(s, task) != nullptr;
}

void RunUntilIdle() {
  Runner* me = Me();
  Scheduler& s = S();
  for (;;) {
    {
      std::lock_guard lock(s.mutex);
      if (!Pick(s, me)) return;
    }
    Pass(Stop::Yield);
  }
}

void AddTaskEndHook(void (*hook)(HTASK)) {
  Scheduler& s = S();
  std::lock_guard lock(s.mutex);
  s.end_hooks.push_back(hook);
}

void RunTaskEndHooks(HTASK task) {
  std::vector<void (*)(HTASK)> hooks;
  {
    Scheduler& s = S();
    std::lock_guard lock(s.mutex);
    hooks = s.end_hooks;
  }
  for (auto hook : hooks) hook(task);
}

DWORD Now() { return S().now; }
void AdvanceClockTo(DWORD when) {
  Scheduler& s = S();
  if (when > s.now) s.now = when;
}

namespace {

// Hands the baton to a new task and waits for it to come back.
void RunNewTask(HTASK task) {
  Runner* me = Me();
  Scheduler& s = S();
  std::unique_lock lock(s.mutex);
  Runner* r = RunnerOf(s, task);
  if (!r) return;
  me->state = State::Ready;
  SwitchTo(s, me, r, lock);
  me->state = State::Running;
}

// The first word of a command line (quotes allowed) and the rest without its leading blanks.
bool SplitCommandLine(const char* line, std::string& word, std::string& rest) {
  const char* p = line;
  while (*p == ' ' || *p == '\t') ++p;
  if (*p == '"') {
    const char* end = std::strchr(p + 1, '"');
    if (!end) return false;
    word.assign(p + 1, end);
    p = end + 1;
  } else {
    const char* start = p;
    while (*p && *p != ' ' && *p != '\t') ++p;
    word.assign(start, p);
  }
  while (*p == ' ' || *p == '\t') ++p;
  rest = p;
  return !word.empty();
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Programs the process itself holds (platform::RegisterProgram), by stem; each has an instance
// handle of its own for its life.
struct Registered {
  std::string stem;
  platform::WinMainProc main;
  HINSTANCE instance;
};
std::vector<Registered>& registered() {
  static auto* list = new std::vector<Registered>;
  return *list;
}

struct Records {
  std::vector<std::string> started;
  std::vector<platform::testing::ProgramExit> exits;
};
Records& records() {
  static auto* r = new Records;
  return *r;
}

}  // namespace

}  // namespace platform::sched

using namespace platform::sched;

void Yield() { Pass(Stop::Yield); }

__attribute__((noinline)) UINT WinExec(const char* line, UINT show) {
  return platform::detail::ExecFrom(line, show, __builtin_return_address(0));
}

UINT platform::detail::ExecFrom(const char* line, UINT show, const void* caller) {
  if (!line) return ERROR_FILE_NOT_FOUND;
  try {
    std::string word, rest;
    if (!SplitCommandLine(line, word, rest)) return ERROR_FILE_NOT_FOUND;
    size_t cut = word.find_last_of("/\\:");
    std::string folder = cut == std::string::npos ? std::string() : word.substr(0, cut);
    std::string stem = cut == std::string::npos ? word : word.substr(cut + 1);
    if (size_t dot = stem.rfind('.'); dot != std::string::npos) stem.erase(dot);
    for (char& c : stem) c = Lower(c);
    if (folder.find('\\') != std::string::npos) folder.clear();  // a DOS folder means nothing here
    const Registered* own = nullptr;
    for (const Registered& r : registered())
      if (r.stem == stem) own = &r;
    HINSTANCE module = own ? own->instance : platform::detail::LoadProgramModule(stem, folder, caller);
    if (module < 32) return module;
    // A held program is not a loaded module: nothing to free at its end.
    auto release = [own](HINSTANCE m) {
      if (!own) FreeLibrary(m);
    };
    platform::WinMainProc win_main =
        own ? own->main : reinterpret_cast<platform::WinMainProc>(GetProcAddress(module, "WinMain"));
    if (!win_main) {
      release(module);
      return ERROR_BAD_FORMAT;
    }
    HINSTANCE previous = 0;
    {
      Scheduler& s = S();
      std::lock_guard lock(s.mutex);
      for (Runner* r : s.runners)
        if (!r->main && r->module == module && r->state != State::Ended) previous = module;
    }
    HTASK task = platform::testing::NewTask();
    if (!task) {
      release(module);
      return ERROR_NOT_ENOUGH_MEMORY;
    }
    auto command = std::make_shared<std::string>(std::move(rest));
    records().started.push_back(line);
    bool started = StartTask(task, [=] {
      int16_t value = win_main(module, previous, command->c_str(), int16_t(show));
      try {
        records().exits.push_back({stem, value});
      } catch (...) {
      }
      platform::testing::EndTask(task);
      release(module);
    });
    if (!started) {
      records().started.pop_back();
      platform::testing::EndTask(task);
      release(module);
      return ERROR_NOT_ENOUGH_MEMORY;
    }
    {
      Scheduler& s = S();
      std::lock_guard lock(s.mutex);
      RunnerOf(s, task)->module = module;
    }
    RunNewTask(task);
    return module;
  } catch (...) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}

namespace platform::testing {

void RunTasksUntilIdle() { RunUntilIdle(); }

void AdvanceClock(DWORD milliseconds) { AdvanceClockTo(Now() + milliseconds); }

std::vector<std::string> StartedPrograms() { return records().started; }
std::vector<ProgramExit> ProgramExits() { return records().exits; }
void ClearProgramRecords() {
  records().started.clear();
  records().exits.clear();
}

}  // namespace platform::testing

bool platform::RegisterProgram(const char* name, WinMainProc main) {
  if (!name || !name[0] || !main) return false;
  try {
    std::string stem;
    for (const char* p = name; *p; ++p) stem += Lower(*p);
    for (Registered& r : registered())
      if (r.stem == stem) {
        r.main = main;
        return true;
      }
    HINSTANCE instance = platform::HandleCreate(platform::HandleKind::Other, nullptr);
    if (!instance) return false;
    registered().push_back({stem, main, instance});
    return true;
  } catch (...) {
    return false;
  }
}
