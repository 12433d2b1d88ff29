// limner splash: starts the launcher with a command line and plays the run on the virtual clock.
// limner's own host side runs as the program "limner" the launcher starts by default: it finds
// the splash window, sends each status text in a new shareable block 100 ms apart, saves the
// window at a chosen time and closes it.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli.h"
#include "platform/kernel.h"
#include "platform/shell.h"
#include "platform/testing.h"
#include "platform/user.h"
#include "splash.h"

namespace {

constexpr const char* kWindow = "BLS_FLASH_WINDOW";

// What the host side is to do, in virtual milliseconds from the start of the run.
struct Plan {
  DWORD start = 0;
  std::vector<std::string> statuses;
  DWORD at = 0;
  DWORD closeAfter = 1000;
  std::string png;
  std::vector<std::string> window;  // the window's place, as the host found it
  std::vector<std::string> sent;    // status lines sent
  bool saved = false;
};
Plan* g_plan = nullptr;

// Waits in the task's queue until the virtual clock reaches when.
void WaitUntil(DWORD when) {
  DWORD now = GetTickCount();
  if (now >= when) return;
  UINT timer = SetTimer(0, 0, when - now, nullptr);
  MSG msg;
  while (GetTickCount() < when && GetMessage(&msg, 0, 0, 0)) DispatchMessage(&msg);
  KillTimer(0, timer);
}

void Save(HWND window) {
  if (g_plan->png.empty() || g_plan->saved) return;
  g_plan->saved = IsWindow(window) && platform::testing::SaveWindowPNG(window, g_plan->png.c_str());
}

int16_t HostMain(HINSTANCE, HINSTANCE, const char*, int16_t) {
  Plan& plan = *g_plan;
  HWND window = FindWindow(kWindow, kWindow);
  if (window) {
    RECT r;
    GetWindowRect(window, &r);
    char line[96];
    std::snprintf(line, sizeof line, "window: %dx%d at %d,%d", r.right - r.left, r.bottom - r.top, r.left, r.top);
    plan.window.push_back(line);
  }
  for (size_t i = 0; i < plan.statuses.size(); ++i) {
    DWORD when = plan.start + DWORD(100 * (i + 1));
    if (when >= plan.start + plan.closeAfter) break;
    if (when > plan.start + plan.at) {
      WaitUntil(plan.start + plan.at);
      Save(window);
    }
    WaitUntil(when);
    if (!IsWindow(window)) break;
    const std::string& text = plan.statuses[i];
    HGLOBAL block = GlobalAlloc(GMEM_DDESHARE | GMEM_MOVEABLE, DWORD(text.size() + 1));
    auto* p = static_cast<char*>(block ? GlobalLock(block) : nullptr);
    if (!p) continue;
    std::memcpy(p, text.c_str(), text.size() + 1);
    plan.sent.push_back("status: " + text);
    SendMessage(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(p));  // the launcher owns it now
  }
  WaitUntil(plan.start + std::min(plan.at, plan.closeAfter));
  Save(window);
  WaitUntil(plan.start + plan.closeAfter);
  if (IsWindow(window)) SendMessage(window, WM_CLOSE, 0, 0);
  return 1;
}

int Run(const limner::cli::Args& args) {
  args.Positionals(0, 1);
  const char* line = args.Count() ? args.Positional(0) : "";
  Plan plan;
  for (const auto& step : args.InOrder())
    if (std::strcmp(step.name, "--status") == 0) plan.statuses.push_back(step.value);
  plan.at = DWORD(args.OptionalInteger("--at", 0, 0x7FFFFFFF).value_or(int64_t(100 * plan.statuses.size() + 50)));
  plan.closeAfter = DWORD(args.OptionalInteger("--close-after", 0, 0x7FFFFFFF).value_or(1000));
  plan.png = args.OptionalText("--png", "");
  if (!platform::RegisterProgram("limner", HostMain)) return limner::cli::Fail("cannot register the host program");
  platform::testing::ClearProgramRecords();
  platform::testing::ClearShellRequests();
  g_plan = &plan;
  plan.start = GetTickCount();

  // The frames the launcher counts, by the same rules.
  std::string program = "flash.exe";
  if (*line) program += std::string(" ") + line;
  UINT started = WinExec(program.c_str(), SW_SHOWNORMAL);
  if (started < 32) {
    g_plan = nullptr;
    return limner::cli::Fail("cannot start the launcher flash.so (error %u)", started);
  }
  MSG msg;
  while (GetMessage(&msg, 0, 0, 0)) DispatchMessage(&msg);
  g_plan = nullptr;

  flash::CommandLine parsed = flash::ParseCommandLine(line);
  uint32_t frames = 0;
  if (parsed.ok) {
    std::string splash = parsed.splash;
    if (splash.empty()) {
      char path[1024];
      if (GetModuleFileName(started, path, int16_t(sizeof path)) > 0) {
        splash = path;
        splash = splash.substr(0, splash.find_last_of('/') + 1) + "bls.fsb";
      }
    }
    OFSTRUCT info;
    if (OpenFile(splash.c_str(), &info, OF_EXIST) != HFILE_ERROR) frames = flash::CountFrames(flash::MakeSeries(splash));
  }
  for (const std::string& l : plan.window) std::printf("%s\n", l.c_str());
  std::printf("frames: %u\n", unsigned(frames));
  for (const std::string& l : plan.sent) std::printf("%s\n", l.c_str());
  std::vector<std::string> lines = platform::testing::StartedPrograms();
  for (size_t i = 1; i < lines.size(); ++i) {
    // The program as a name, without the quotes that keep a path with blanks whole.
    std::string started = lines[i];
    if (started.size() > 1 && started[0] == '"') {
      size_t end = started.find('"', 1);
      if (end != std::string::npos) started = started.substr(1, end - 1) + started.substr(end + 1);
    }
    std::printf("started: %s\n", started.c_str());
  }
  for (const auto& r : platform::testing::ShellRequests())
    std::printf("shell: %s %s%s%s\n", r.operation.c_str(), r.file.c_str(), r.parameters.empty() ? "" : " ",
                r.parameters.c_str());
  int value = -1;
  for (const auto& e : platform::testing::ProgramExits())
    if (e.program == "flash") value = e.value;
  std::printf("closed: %d\n", value);
  if (!plan.png.empty() && !plan.saved) return limner::cli::Fail("%s: the splash window was not saved", plan.png.c_str());
  if (value != 1) return limner::cli::Fail("the launcher ended with %d", value);
  return 0;
}

}  // namespace

namespace limner::commands {
extern const cli::Command splash = {
    "splash",
    "[--png OUT.png] [--at MS] [--status TEXT]... [--close-after MS] -- FLASH-COMMAND-LINE",
    "start the splash launcher with a command line, drive it from limner's host side on the virtual "
    "clock and report what happened",
    {{"--png", "OUT.png", "save the splash window, frame included, at --at"},
     {"--at", "MS", "when to save it (default: after the last status)"},
     {"--status", "TEXT", "a status text to send, 100 ms after the one before", true},
     {"--close-after", "MS", "when to close the window (default 1000)"}},
    "limner splash --png shot.png -- \"splash007.bmp /T100 /S|Loading|\"",
    Run,
};
}  // namespace limner::commands
