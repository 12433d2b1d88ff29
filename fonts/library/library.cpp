// The font library's start and end: LibMain records the module and detects Adobe Type Manager
// (a loaded module "ATM", "ATM32" or "ATM16" that is up and of version 1.15 or later); the first
// table build starts the font monitor with the library's own path; WEP closes the monitor and
// waits for its task to end, so no task is left running against an unloaded library.
#include <cstring>
#include <new>
#include <string>

#include "lsfontlib.h"
#include "platform/user.h"

namespace lsfont {
namespace {

LibraryState* g_state = nullptr;

const char* const kAtmNames[kAtmEntries] = {
    "ATMBaseFillEnd",   "ATMBBoxBaseXYShowText", "ATMClearAllForce", "ATMFillClosePath", "ATMFillCurveTo",
    "ATMFillEnd",       "ATMFillGetCharBBox",    "ATMFillLineTo",    "ATMFillMoveTo",    "ATMFillStart",
    "ATMFontAvailable", "ATMFontSelected",       "ATMForceCreate",   "ATMForceDefer",    "ATMForceExactWidth",
    "ATMGetBuildStr",   "ATMGetFontBBox",        "ATMGetOutline",    "ATMGetVersion",    "ATMSelectObject",
    "ATMSetDeferState", "ATMXYShowText"};
constexpr int kFontAvailable = 10;
constexpr int kGetVersion = 18;

void DetectAtm(LibraryState& s) {
  HMODULE atm = 0;
  for (const char* name : {"ATM", "ATM32", "ATM16"})
    if (!atm) atm = GetModuleHandle(name);
  if (!atm) return;
  using IsUpFn = int16_t (*)();
  if (auto is_up = reinterpret_cast<IsUpFn>(GetProcAddress(atm, "ATMIsUp")); is_up && is_up() == 0) return;
  s.atmPresent = true;
  for (int i = 0; i < kAtmEntries; ++i) s.atmEntries[i] = GetProcAddress(atm, kAtmNames[i]);
  using VersionFn = WORD (*)();
  WORD version = 0;
  if (auto get_version = reinterpret_cast<VersionFn>(s.atmEntries[kGetVersion])) version = get_version();
  // The version word has its bytes the other way round: 0x0F01 is 1.15.
  int16_t swapped = int16_t(WORD(version >> 8 | version << 8));
  if (swapped >= 0x010F) s.atm = 1;
}

}  // namespace

LibraryState& State() {
  if (!g_state) {
    g_state = new LibraryState;
    g_state->module = GetModuleHandle("lsfont");
    DetectAtm(*g_state);
  }
  return *g_state;
}

int16_t AtmFontAvailable(const LibraryState& s, const char* face, int16_t weight, BYTE italic, BYTE underline,
                         BYTE strikeOut) {
  using AvailableFn = int16_t (*)(const char*, int16_t, BYTE, BYTE, BYTE);
  auto available = reinterpret_cast<AvailableFn>(s.atmEntries[kFontAvailable]);
  return available ? available(face, weight, italic, underline, strikeOut) : 0;
}

void StartMonitor(LibraryState& s) {
  // The library's whole path, quoted; one that does not fit or cannot be quoted starts nothing.
  char path[4096];
  int16_t n = GetModuleFileName(s.module, path, int16_t(sizeof path));
  if (n <= 0 || size_t(n) >= sizeof path - 1 || std::strchr(path, '"')) return;
  const char* slash = std::strrchr(path, '/');
  if (!slash) return;
  try {
    std::string folder(path, size_t(slash - path) + 1);
    std::string line = "\"" + folder + "LSFMON.EXE\" \"" + path + "\"";
    WinExec(line.c_str(), SW_HIDE);  // the monitor's start is not examined
  } catch (...) {
  }
}

}  // namespace lsfont

using namespace lsfont;

int16_t LibMain(HINSTANCE instance, WORD, WORD, const char*) {
  if (g_state && g_state->module) return 1;
  if (!g_state) g_state = new (std::nothrow) LibraryState;
  if (!g_state) return 0;
  g_state->atm = 0;
  DetectAtm(*g_state);
  g_state->module = instance;
  return 1;
}

int16_t WEP(int16_t) {
  if (HWND monitor = FindWindow("LSFontMonitor", "LSFontMonitor")) {
    HTASK task = GetWindowTask(monitor);
    PostMessage(monitor, WM_CLOSE, 0, 0);
    // Wait for the monitor to end, unless it is the monitor that lets the library go.
    if (task != GetCurrentTask())
      for (int rounds = 0; rounds < 100000 && IsTask(task); ++rounds) Yield();
  }
  delete g_state;  // the table and its area
  g_state = nullptr;
  return 1;
}
