// The library session of a command (HUINIT and QVENTER, then QVEXIT and HUEXIT), the kind names,
// opening files for reading, and the progress line: the write road reports the rows still to go
// at each strip, and the first report is taken as the whole.
#include "session.h"

#include <unistd.h>

#include <cstdio>

#include "cli.h"
#include "qv/huspace.h"
#include "qv/qvlibrary.h"

namespace limner {

Library::Library() {
  HUINIT();
  QVENTER(0x2000000, 0x4000, 1);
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
  cli::Fail("no format module reads \"%s\"", path);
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
