// Controls for tests and the command-line host: task switching, scripted answers to message
// boxes, captured debug output, heap caps and fault injection.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/types.h"

namespace platform::testing {

// ---- tasks ----
// Makes a new task (or takes an existing one) the current task for the scope's life.
class PLATFORM_API TaskScope {
 public:
  TaskScope();                         // a new task, ended when the scope ends
  explicit TaskScope(HTASK existing);  // switch to an existing task, back when the scope ends
  ~TaskScope();
  TaskScope(const TaskScope&) = delete;
  TaskScope& operator=(const TaskScope&) = delete;
  HTASK task() const { return task_; }

 private:
  HTASK task_;
  HTASK previous_;
  bool owned_;
};
PLATFORM_API HTASK NewTask();           // a new task, not current
PLATFORM_API void EndTask(HTASK task);  // the handle stops being a task
PLATFORM_API void SetCurrentTask(HTASK task);

// ---- program tasks and the clock ----
// Lets the program tasks (WinExec) run until none can: each waits in GetMessage with nothing to
// take, or has ended.
PLATFORM_API void RunTasksUntilIdle();
// Moves the virtual clock of GetTickCount and the timers on; timers that fall due are taken by
// the GetMessage or PeekMessage of their task.
PLATFORM_API void AdvanceClock(DWORD milliseconds);
// What WinExec started (each line as given, in order) and the value each program's WinMain ended
// with (by the program's stem), until cleared.
struct ProgramExit {
  std::string program;
  int16_t value;
};
PLATFORM_API std::vector<std::string> StartedPrograms();
PLATFORM_API std::vector<ProgramExit> ProgramExits();
PLATFORM_API void ClearProgramRecords();

// ---- fonts ----
// The font set from these folders only (':' between them), as LIMNER_FONT_DIR would give; null
// goes back to that variable or the system's configuration. Faces added or removed by
// AddFontResource and RemoveFontResource are forgotten.
PLATFORM_API void UseFontFolder(const char* folders);
// The number of changes of the font set so far (caches are kept per version).
PLATFORM_API uint32_t FontSetVersion();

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

// ---- modal dialogs ----
// One control of a dialog on show, as a person sees it.
struct DialogControl {
  int16_t id;
  std::string className;
  DWORD style;  // the window and button styles (BS_... in the low four bits)
  std::string text;
  bool enabled;
  uint16_t check;  // 1 checked, for check boxes and radio buttons
};
// A modal dialog on show, handed to the presenter, which acts on it as a person would.
class PLATFORM_API ModalDialogSession {
 public:
  virtual ~ModalDialogSession();
  virtual uint16_t TemplateId() const = 0;
  virtual std::string Caption() const = 0;
  virtual std::vector<DialogControl> Controls() const = 0;
  // Clicks the control with that id; false for an unknown or disabled one.
  virtual bool Click(int16_t id) = 0;
  virtual bool Ended() const = 0;
  virtual int16_t Result() const = 0;
};
// Shows the dialog and acts on it until it ends; a dialog the presenter leaves open is cancelled
// (closed). Without a presenter a dialog is accepted as it opened.
using ModalDialogPresenter = std::function<void(ModalDialogSession&)>;
// Installs a presenter (empty: none) and answers the previous one.
PLATFORM_API ModalDialogPresenter SetModalDialogPresenter(ModalDialogPresenter presenter);

// A presenter for the scope's life that clicks, in each dialog shown, the next list of ids of its
// script, recording every dialog as it opened; a dialog beyond the script is accepted as it opened.
class PLATFORM_API ScriptedDialogs {
 public:
  explicit ScriptedDialogs(std::vector<std::vector<int16_t>> clicks = {});
  ~ScriptedDialogs();
  ScriptedDialogs(const ScriptedDialogs&) = delete;
  ScriptedDialogs& operator=(const ScriptedDialogs&) = delete;
  struct Shown {
    uint16_t templateId;
    std::string caption;
    std::vector<DialogControl> controls;  // as the dialog opened
    int16_t result;
  };
  const std::vector<Shown>& shown() const { return shown_; }

 private:
  std::vector<std::vector<int16_t>> clicks_;
  size_t next_ = 0;
  std::vector<Shown> shown_;
  ModalDialogPresenter previous_;
};

// A presenter for a terminal: prints the dialog to `out` and clicks the ids a person types on `in`
// (one a line) until the dialog ends; the end of the input closes it.
PLATFORM_API ModalDialogPresenter TerminalDialogPresenter(std::FILE* in, std::FILE* out);

// ---- the SmartHeap stand-in ----
PLATFORM_API void HeapSetCap(size_t bytes);                      // 0: no cap
PLATFORM_API void HeapFailAfter(long successes, long failures);  // then fail `failures` in a row
PLATFORM_API void HeapFailNext(long failures);
PLATFORM_API size_t HeapBytesInUse();
PLATFORM_API size_t HeapBlocksInUse();
// The high-water mark: the most bytes in use at once since the last HeapResetPeak (which starts it
// again from the bytes in use now).
PLATFORM_API size_t HeapBytesPeak();
PLATFORM_API void HeapResetPeak();
PLATFORM_API void HeapResetFaults();  // no cap, no pending failures

// ---- global memory ----
PLATFORM_API size_t GlobalBlocksInUse();
// Injected failures of the calls that allocate (GlobalAlloc, and GlobalReAlloc unless it only
// modifies flags): let `successes` through, then fail `failures` in a row. A failed call answers 0
// and leaves any block as it was, like memory running out.
PLATFORM_API void GlobalFailAfter(int32_t successes, int32_t failures);
PLATFORM_API void GlobalFailNext(int32_t failures);
PLATFORM_API void GlobalResetFaults();

// ---- files ----
// Which call a file fault hits: _lopen, _lcreat, _lread/_hread, _lwrite/_hwrite, _llseek, the
// creation of a file by GetTempFileName, and platform::rename and platform::remove.
enum class FileOp : uint8_t { Open, Create, Read, Write, Seek, TempFile, Rename, Remove };
struct FileFault {
  FileOp op;
  std::string path;  // part of the file's path (as it was opened); empty matches every file
  int32_t pass = 0;  // matching calls let through first
  int32_t fail = 1;  // matching calls failed after those; negative: every one from then on
};
// A failed call does nothing and answers as a real failure does: -1 (0xFFFF for _lread and
// _lwrite), 0 from GetTempFileName; errno is EIO. Faults are checked in the order they were added
// and every matching fault counts the call.
PLATFORM_API void InjectFileFault(FileFault fault);
PLATFORM_API void ResetFileFaults();
// File handles given out by _lopen and _lcreat and not yet closed.
PLATFORM_API int32_t OpenFileCount();

// ---- update regions ----
// The rectangles InvalidateRect added to the window's update region since it was last validated.
PLATFORM_API std::vector<RECT> UpdateRegion(HWND window);

}  // namespace platform::testing
