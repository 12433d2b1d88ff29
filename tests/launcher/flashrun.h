// Runs the launcher as a task with a host program that the test scripts: the host's steps run in
// its own task at virtual times counted from the run's start, and the run ends when every task
// has ended.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/kernel.h"
#include "platform/shell.h"
#include "platform/testing.h"
#include "platform/user.h"
#include "scratch.h"

namespace launcher_test {

// The launcher reads a line that begins with a slash as switches, so splash files are named
// relative to the current folder: the scope makes a folder current for its life.
class InFolder {
 public:
  explicit InFolder(const std::string& folder) {
    char* here = getcwd(nullptr, 0);
    if (here) previous_ = here;
    free(here);
    if (chdir(folder.c_str()) != 0) previous_.clear();
  }
  ~InFolder() {
    if (!previous_.empty() && chdir(previous_.c_str()) != 0) previous_.clear();
  }
  InFolder(const InFolder&) = delete;
  InFolder& operator=(const InFolder&) = delete;

 private:
  std::string previous_;
};

struct HostStep {
  DWORD at;  // ms after the run's start
  std::function<void(HWND splash)> act;
};

struct FlashRun {
  std::vector<HostStep> steps;
  DWORD start = 0;
  bool hostStarted = false;
  std::string hostLine;
  HWND window = 0;  // the splash window the host found
  int16_t flashExit = -1;
};

inline FlashRun*& CurrentRun() {
  static FlashRun* run = nullptr;
  return run;
}

inline void WaitUntil(DWORD when) {
  DWORD now = GetTickCount();
  if (now >= when) return;
  UINT timer = SetTimer(0, 0, when - now, nullptr);
  MSG msg;
  while (GetTickCount() < when && GetMessage(&msg, 0, 0, 0)) DispatchMessage(&msg);
  KillTimer(0, timer);
}

inline int16_t TestHostMain(HINSTANCE, HINSTANCE, const char* line, int16_t) {
  FlashRun& run = *CurrentRun();
  run.hostStarted = true;
  run.hostLine = line;
  run.window = FindWindow("BLS_FLASH_WINDOW", "BLS_FLASH_WINDOW");
  for (const HostStep& step : run.steps) {
    WaitUntil(run.start + step.at);
    step.act(run.window);
  }
  return 1;
}

// Starts flash.so with the command line and runs every task to its end.
inline void RunFlash(FlashRun& run, const ScratchFolder& folder, const std::string& line) {
  InFolder here(folder.path());
  platform::RegisterProgram("limner", TestHostMain);
  platform::testing::ClearProgramRecords();
  platform::testing::ClearShellRequests();
  CurrentRun() = &run;
  run.start = GetTickCount();
  std::string program = std::string(TEST_MODULE_BIN) + "/flash.exe " + line;
  if (WinExec(program.c_str(), SW_SHOWNORMAL) >= 32) {
    MSG msg;
    while (GetMessage(&msg, 0, 0, 0)) DispatchMessage(&msg);
  }
  for (const auto& e : platform::testing::ProgramExits())
    if (e.program == "flash") run.flashExit = e.value;
  CurrentRun() = nullptr;
}

inline HostStep Close(DWORD at) {
  return {at, [](HWND w) { SendMessage(w, WM_CLOSE, 0, 0); }};
}

}  // namespace launcher_test
