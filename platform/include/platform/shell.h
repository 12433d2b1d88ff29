// SHELL: ShellExecute, which opens programs only (there are no file associations here), and the
// record of the requests it was given for tests and the command-line host.
#pragma once

#include <string>
#include <vector>

#include "platform/types.h"

// Opens file with operation ("open" or null): a program (what WinExec finds for the line of file
// and parameters) is started with show and its instance handle answered. Any other operation, or
// a file that is no program, runs nothing and answers 2 (file not found). Every request is
// recorded as it was made.
PLATFORM_API HINSTANCE ShellExecute(HWND window, const char* operation, const char* file, const char* parameters,
                                    const char* directory, int16_t show);

namespace platform::testing {
struct ShellRequest {
  HWND window;
  std::string operation;  // "" for null
  std::string file;
  std::string parameters;
  std::string directory;
  bool hasParameters;  // parameters was not null
  bool hasDirectory;
  int16_t show;
  HINSTANCE answer;
};
PLATFORM_API std::vector<ShellRequest> ShellRequests();
PLATFORM_API void ClearShellRequests();
}  // namespace platform::testing
