// A test program: WinMain's command line says what it does ("yield NAME N", "peek NAME N",
// "noyield NAME N", "window NAME", "sendto TITLE", "quit"), and it logs what happens into a log the tests read
// through TProgramLog.
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "platform/kernel.h"
#include "platform/user.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::string g_log;
std::map<HWND, std::string> g_names;

void Log(const std::string& s) {
  if (!g_log.empty()) g_log += ' ';
  g_log += s;
}

LRESULT Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  const std::string& name = g_names[window];
  switch (message) {
    case WM_USER:
      Log(name + ":post" + std::to_string(wParam));
      return 0;
    case WM_USER + 1:
      return GetCurrentTask();
    case WM_USER + 2:
      return SetTimer(window, 5, 100, nullptr);
    case WM_USER + 3:
      Log(name + ":sent" + std::to_string(wParam));
      return wParam + 1;
    case WM_TIMER:
      Log(name + ":timer" + std::to_string(wParam));
      return 0;
    case WM_DESTROY:
      PostQuitMessage(7);
      return 0;
    default:
      return DefWindowProc(window, message, wParam, lParam);
  }
}

}  // namespace

EXPORT const char* TProgramLog() { return g_log.c_str(); }
EXPORT void TProgramClearLog() { g_log.clear(); }

EXPORT int16_t WinMain(HINSTANCE instance, HINSTANCE previous, const char* commandLine, int16_t) {
  char mode[16] = "", name[16] = "";
  int count = 0;
  std::sscanf(commandLine, "%15s %15s %d", mode, name, &count);
  if (previous) Log(std::string(name) + ":prev");
  std::string m = mode;
  if (m == "yield" || m == "peek" || m == "noyield") {
    for (int i = 0; i < count; ++i) {
      Log(std::string(name) + ":" + std::to_string(i));
      MSG message;
      if (m == "yield") Yield();
      if (m == "peek") PeekMessage(&message, 0, 0, 0, PM_REMOVE);
      if (m == "noyield") PeekMessage(&message, 0, 0, 0, PM_REMOVE | PM_NOYIELD);
    }
    return 0;
  }
  if (m == "sendto") {
    // Sends to a window of another task (found by its title) and logs the answer.
    HWND target = FindWindow(nullptr, name);
    Log(std::string(name) + ":answer" + std::to_string(SendMessage(target, WM_USER, 21, 0)));
    return 0;
  }
  if (m == "window") {
    WNDCLASS windowClass{};
    windowClass.lpfnWndProc = Procedure;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = "TProgramWindow";
    RegisterClass(&windowClass);  // the first instance registers it
    HWND window = CreateWindow("TProgramWindow", name, 0, 0, 0, 10, 10, 0, 0, instance, nullptr);
    g_names[window] = name;
    Log(std::string(name) + ":up");
    MSG message;
    while (GetMessage(&message, 0, 0, 0)) {
      TranslateMessage(&message);
      DispatchMessage(&message);
    }
    Log(std::string(name) + ":quit" + std::to_string(message.wParam));
    return int16_t(message.wParam);
  }
  return 3;
}
