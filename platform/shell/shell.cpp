// ShellExecute: "open" of a program starts it as WinExec does, with the caller's module folder
// searched; everything else answers 2 and runs nothing. Each request is kept for tests.
#include <string>
#include <vector>

#include "platform/kernel.h"
#include "platform/shell.h"

namespace {

// Records the request first, then builds a command line and starts it through ExecFrom, and
// finally writes the answer into the record. The list is allocated once and never deleted, so it
// stays usable during exit; ShellRequests hands out a copy of it.
std::vector<platform::testing::ShellRequest>& requests() {
  static auto* list = new std::vector<platform::testing::ShellRequest>;
  return *list;
}

bool Open(const char* operation) {
  // A null operation means "open"; an empty string does not.
  if (!operation) return true;
  std::string op(operation);
  for (char& c : op)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return op == "open";
}

}  // namespace

// Kept out of line so that the return address is a point in the calling module, which ExecFrom
// receives as the caller; inlined, it would belong to some outer function.
__attribute__((noinline)) HINSTANCE ShellExecute(HWND window, const char* operation, const char* file,
                                                 const char* parameters, const char* directory, int16_t show) {
  const void* caller = __builtin_return_address(0);
  HINSTANCE answer = ERROR_FILE_NOT_FOUND;
  try {
    platform::testing::ShellRequest request{window,
                                            operation ? operation : "",
                                            file ? file : "",
                                            parameters ? parameters : "",
                                            directory ? directory : "",
                                            parameters != nullptr,
                                            directory != nullptr,
                                            show,
                                            0};
    requests().push_back(request);
    if (file && file[0] && Open(operation)) {
      // A path with a blank is quoted so that its end can be told from the parameters: MY APP.EXE
      // with /x becomes "MY APP.EXE" /x.
      std::string line = std::string(file).find_first_of(" \t") == std::string::npos
                             ? std::string(file)
                             : "\"" + std::string(file) + "\"";
      if (parameters && parameters[0]) line += " " + std::string(parameters);
      UINT started = platform::detail::ExecFrom(line.c_str(), UINT(show), caller);
      // Start results below 32 are all reported as file not found.
      answer = started >= 32 ? HINSTANCE(started) : ERROR_FILE_NOT_FOUND;
    }
    requests().back().answer = answer;
  } catch (...) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  return answer;
}

namespace platform::testing {
std::vector<ShellRequest> ShellRequests() { return requests(); }
void ClearShellRequests() { requests().clear(); }
}  // namespace platform::testing
