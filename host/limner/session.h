// What the commands share over the imaging library: the library started and stopped the way the
// host does it, the names of colour-space kinds, opening a file through the reader modules, and
// the progress line long work shows on standard error when that is a terminal.
#pragma once

#include <cstdint>

#include "qv/qvfiledesc.h"
#include "qv/qvtaskstate.h"

namespace limner {

// The tile budget the task enters the library with, in megabytes: `limner --memory MB`, else the
// environment's LIMNER_MEMORY, else kDefaultBudgetMegabytes, which holds a 24-megapixel photo's
// tiles (four bytes a pixel) without spilling them to the checkpoint file.
constexpr int64_t kDefaultBudgetMegabytes = 256;
constexpr int64_t kLargestBudgetMegabytes = 2047;  // the budget is a 32-bit byte count
void SetBudgetMegabytes(int64_t megabytes);
int64_t BudgetMegabytes();
// LIMNER_MEMORY as a budget: nullopt-like -1 when unset, 0 when it is not a whole number of
// megabytes from 1 to kLargestBudgetMegabytes, else the number.
int64_t BudgetFromEnvironment();

// The imaging library for the life of a command, started as the host starts it: the reporter and
// the standard spaces, then the task's entry with the tile budget above, 16 KB checkpoint blocks
// and the built-in format modules. The library's error reports are kept, not shown: a command that
// fails gives the first of them in its one failure line (LibraryMessage).
class Library {
 public:
  Library();
  ~Library();
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
};

// The first error the library reported in this command ("File read error"), or null.
const char* LibraryMessage();

// "RGB", "gray", "palette" ... for a colour space's kind.
const char* KindName(int16_t kind);

// A read descriptor of the file, through the reader modules; null, after the one failure line,
// when the file cannot be opened (`cannot open "x.bmp": No such file or directory`), no module
// takes it (`"x.bin" is not a file any format module reads`) or the module that took it refuses
// it. Release it with qv::ReleaseDesc.
QVFILEDESC* OpenForReading(const char* path);

// While alive, the task's progress callback shows "limner: WHAT NN%" on standard error, redrawn
// in place, when standard error is a terminal; otherwise it installs nothing. The library must
// be started. The line is cleared when it ends.
class Progress {
 public:
  explicit Progress(const char* what);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

 private:
  bool shown_ = false;
  QVPROGRESSCALLBACK previous_ = nullptr;
};

}  // namespace limner
