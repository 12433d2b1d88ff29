// Controls for tests and the command-line host: task switching, scripted answers to message
// boxes, captured debug output, heap caps and fault injection.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/types.h"

namespace platform::testing {

// ---- tasks ----
// Makes a new task (or takes an existing one) the current task for the scope's life.
class PLATFORM_API TaskScope {
 public:
  TaskScope();                        // a new task, ended when the scope ends
  explicit TaskScope(HTASK existing); // switch to an existing task, back when the scope ends
  ~TaskScope();
  TaskScope(const TaskScope&) = delete;
  TaskScope& operator=(const TaskScope&) = delete;
  HTASK task() const { return task_; }

 private:
  HTASK task_;
  HTASK previous_;
  bool owned_;
};
PLATFORM_API HTASK NewTask();          // a new task, not current
PLATFORM_API void EndTask(HTASK task); // the handle stops being a task
PLATFORM_API void SetCurrentTask(HTASK task);

// What TerminateApp does instead of ending the process (tests that check the fatal road). When the
// hook returns, TerminateApp still ends the process.
PLATFORM_API void SetTerminateHook(std::function<void(HTASK task, WORD flags)> hook);

// ---- debug output ----
PLATFORM_API std::vector<std::string> DebugOutput();
PLATFORM_API void ClearDebugOutput();

// ---- message boxes ----
struct MessageBoxRequest {
  HWND owner;
  std::string text;
  std::string caption;
  UINT style;
};
using MessageBoxPresenter = std::function<int16_t(const MessageBoxRequest&)>;
// Installs a presenter (empty: none) and answers the previous one.
PLATFORM_API MessageBoxPresenter SetMessageBoxPresenter(MessageBoxPresenter presenter);
// The answer MessageBox gives without a presenter: the choice that lets the program go on.
PLATFORM_API int16_t GoOnAnswer(UINT style);

// A presenter for the scope's life that answers from a script and records every box asked;
// when the script is used up it answers GoOnAnswer.
class PLATFORM_API ScriptedMessageBoxes {
 public:
  explicit ScriptedMessageBoxes(std::vector<int16_t> answers = {});
  ~ScriptedMessageBoxes();
  ScriptedMessageBoxes(const ScriptedMessageBoxes&) = delete;
  ScriptedMessageBoxes& operator=(const ScriptedMessageBoxes&) = delete;
  void Add(int16_t answer) { answers_.push_back(answer); }
  const std::vector<MessageBoxRequest>& asked() const { return asked_; }

 private:
  std::vector<int16_t> answers_;
  size_t next_ = 0;
  std::vector<MessageBoxRequest> asked_;
  MessageBoxPresenter previous_;
};

// ---- the SmartHeap stand-in ----
PLATFORM_API void HeapSetCap(size_t bytes);          // 0: no cap
PLATFORM_API void HeapFailAfter(long successes, long failures); // then fail `failures` in a row
PLATFORM_API void HeapFailNext(long failures);
PLATFORM_API size_t HeapBytesInUse();
PLATFORM_API size_t HeapBlocksInUse();
PLATFORM_API void HeapResetFaults();                 // no cap, no pending failures

}  // namespace platform::testing
