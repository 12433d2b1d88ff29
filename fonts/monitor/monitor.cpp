// The font monitor: a program with one hidden window of class and title "LSFontMonitor" that,
// on every WM_FONTCHANGE, makes the font library mark its typeface table stale through the
// library's RELOAD. Its command line is the library's path (in double quotes when it holds
// blanks); it only ever reaches a library that is already loaded from that very path, so its
// command line cannot make it load code.
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/kernel.h"
#include "platform/user.h"

namespace {

constexpr const char* kName = "LSFontMonitor";
char g_path[PATH_MAX];  // the library's path

// The handle of the library loaded from g_path, 0 when it is not loaded (or another module of its
// name is).
HMODULE LoadedLibrary() {
  HMODULE module = GetModuleHandle(g_path);
  if (!module) return 0;
  char loaded[PATH_MAX];
  char* real = realpath(g_path, nullptr);
  bool same =
      real && GetModuleFileName(module, loaded, int16_t(sizeof loaded)) > 0 && std::strcmp(real, loaded) == 0;
  std::free(real);
  return same ? module : 0;
}

LRESULT MonitorProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_FONTCHANGE: {
      // The library may have gone since the start: then the monitor's work is over.
      HINSTANCE library = LoadedLibrary() ? LoadLibrary(g_path) : 0;
      if (library < 32) {
        DestroyWindow(window);
        return 0;
      }
      using ReloadFn = void (*)();
      if (auto reload = reinterpret_cast<ReloadFn>(GetProcAddress(library, "RELOAD"))) {
        reload();
      } else {
        DestroyWindow(window);
      }
      FreeLibrary(library);
      return 0;
    }
    case WM_CLOSE:
      DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(1);
      return 0;
    default:
      return DefWindowProc(window, message, wParam, lParam);
  }
}

// The path from the command line: the whole line, or the first quoted word. False when it does
// not fit the buffer.
bool TakePath(const char* line) {
  std::string path;
  while (*line == ' ' || *line == '\t') ++line;
  if (*line == '"') {
    const char* end = std::strchr(line + 1, '"');
    if (!end) return false;
    path.assign(line + 1, end);
  } else {
    path = line;
    while (!path.empty() && (path.back() == ' ' || path.back() == '\t')) path.pop_back();
  }
  if (path.empty() || path.size() >= sizeof g_path) return false;
  std::memcpy(g_path, path.c_str(), path.size() + 1);
  return true;
}

}  // namespace

extern "C" PLATFORM_API int16_t WinMain(HINSTANCE instance, HINSTANCE previous, const char* commandLine,
                                        int16_t show) {
  if (previous) return 0;  // one monitor is enough
  if (!commandLine || !TakePath(commandLine)) return 0;
  struct stat st;
  if (stat(g_path, &st) != 0 || !S_ISREG(st.st_mode) || !LoadedLibrary()) return 0;
  WNDCLASS windowClass{};
  windowClass.lpfnWndProc = MonitorProc;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = kName;
  if (!RegisterClass(&windowClass)) return 0;
  HWND window = CreateWindow(kName, kName, 0, 0, 0, 0, 0, 0, 0, instance, nullptr);
  if (!window) {
    UnregisterClass(kName, instance);
    return 0;
  }
  ShowWindow(window, show);
  UpdateWindow(window);
  MSG message;
  while (GetMessage(&message, 0, 0, 0)) DispatchMessage(&message);
  // The class goes with the program, so a later monitor can register it again.
  if (IsWindow(window)) DestroyWindow(window);
  UnregisterClass(kName, instance);
  return int16_t(message.wParam);
}
