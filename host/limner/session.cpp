// The library session of a command (HUINIT and QVENTER, then QVEXIT and HUEXIT), the kind names,
// opening files for reading, and the progress line: the write road reports the rows still to go
// at each strip, and the first report is taken as the whole.
#include "session.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli.h"
#include "qv/huspace.h"
#include "qv/qvlibrary.h"

namespace limner {

namespace {

char firstMessage[256];

// Keeps the first report's message (after "QV run-time error: ", without the line ends) and lets
// the library go on.
int16_t KeepMessage(const char* text) {
  if (firstMessage[0] || !text) return 1;
  const char* message = std::strstr(text, "error: ");
  message = message ? message + 7 : text;
  size_t length = std::strcspn(message, "\n");
  if (length >= sizeof firstMessage) length = sizeof firstMessage - 1;
  std::memcpy(firstMessage, message, length);
  firstMessage[length] = '\0';
  return 1;
}

}  // namespace

namespace {
int64_t budgetMegabytes = kDefaultBudgetMegabytes;
}  // namespace

void SetBudgetMegabytes(int64_t megabytes) { budgetMegabytes = megabytes; }
int64_t BudgetMegabytes() { return budgetMegabytes; }

int64_t BudgetFromEnvironment() {
  const char* text = std::getenv("LIMNER_MEMORY");
  if (!text) return -1;
  char* end = nullptr;
  errno = 0;
  long long value = std::strtoll(text, &end, 10);
  if (errno || end == text || *end || value < 1 || value > kLargestBudgetMegabytes) return 0;
  return value;
}

const char* LibraryMessage() { return firstMessage[0] ? firstMessage : nullptr; }

Library::Library() {
  firstMessage[0] = '\0';
  HUINIT();
  if (HUREP) HUREP->SETERRORCALLBACK(KeepMessage);
  QVENTER(int32_t(budgetMegabytes << 20), 0x4000, 1);
}

Library::~Library() {
  QVEXIT();
  HUEXIT();
}

const char* KindName(int16_t kind) {
  switch (kind) {
    case HUKIND_NONVISUAL:
      return "non-visual";
    case HUKIND_BITONAL:
      return "bitonal";
    case HUKIND_PALETTE:
      return "palette";
    case HUKIND_GRAY:
      return "gray";
    case HUKIND_RGB:
      return "RGB";
    default:
      return "unknown";
  }
}

QVFILEDESC* OpenForReading(const char* path) {
  QVFILEDESC* desc = QVFILEDESCCONSTRUCTOR2(path, nullptr, 0);
  if (desc && desc->ISVALID()) return desc;
  if (!desc) {
    cli::Fail("cannot open \"%s\": %s", path, std::strerror(ENOMEM));
  } else if (const char* why = desc->FAILURE()) {
    cli::Fail("cannot open \"%s\": %s", path, why);
  } else if (desc->NOMODULE() || !desc->FORMATNAME()) {
    cli::Fail("\"%s\" is not a file any format module reads", path);
  } else {
    // The set-up's own word for a header the module refused says no more than this line does.
    const char* message = LibraryMessage();
    if (message && std::strcmp(message, "File open error") == 0) message = nullptr;
    cli::Fail("cannot read \"%s\": the %s reader refuses it%s%s%s", path, desc->FORMATNAME(),
              message ? " (" : "", message ? message : "", message ? ")" : "");
  }
  qv::ReleaseDesc(desc);
  return nullptr;
}

namespace {

// One progress line at a time: the callback is a plain function.
const char* progressWhat = nullptr;
int32_t progressTotal = 0;
int progressShown = -1;  // the percentage on the line

int16_t ShowProgress(int32_t left) {
  if (left > progressTotal) progressTotal = left;
  int percent = progressTotal > 0 ? int((int64_t(progressTotal - left) * 100) / progressTotal) : 0;
  if (percent != progressShown) {
    progressShown = percent;
    std::fprintf(stderr, "\rlimner: %s %3d%%", progressWhat, percent);
    std::fflush(stderr);
  }
  return 0;
}

}  // namespace

Progress::Progress(const char* what) {
  if (!QVREP || progressWhat || !isatty(STDERR_FILENO)) return;
  progressWhat = what;
  progressTotal = 0;
  progressShown = -1;
  previous_ = QVREP->SETPROGRESSCALLBACK(ShowProgress);
  shown_ = true;
}

Progress::~Progress() {
  if (!shown_) return;
  if (QVREP) QVREP->SETPROGRESSCALLBACK(previous_);
  if (progressShown >= 0) std::fprintf(stderr, "\r\033[K");
  progressWhat = nullptr;
}

}  // namespace limner
