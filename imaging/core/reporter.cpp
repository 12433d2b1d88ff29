// Error reporting: HUREPORTER builds one text per error into a 256-byte buffer and hands it to the
// error callback, running the fatal callback when that answers 0. Also the default callbacks (the
// "HU/QV" Abort/Retry/Ignore box, the fatal road that leaves the library and ends the task) and the
// two hooks of the memory manager through which every failed allocation of the library passes.
#include <cstdio>
#include <cstring>

#include "platform/kernel.h"
#include "platform/smartheap.h"
#include "platform/user.h"
#include "qv/huspace.h"
#include "qv/qvlibrary.h"

namespace {

constexpr size_t kTextBuffer = 256;  // at most 255 characters and the ending zero

char g_reportText[kTextBuffer];  // REPORT builds its text here
char g_shownText[kTextBuffer];   // the default error callback's copy of the text it shows

constexpr UINT kBoxStyle = MB_TASKMODAL | MB_ICONSTOP | MB_ABORTRETRYIGNORE;  // 0x2012
constexpr const char* kCaption = "HU/QV";
constexpr const char* kOutOfMemoryText =
    "HU/QV is out of memory. Please free up memory by closing\n"
    "windows and/or terminating other applications";

// A text stream over a fixed buffer: what does not fit is cut, and the text always ends with a
// zero byte.
class BoundedText {
 public:
  BoundedText(char* buffer, size_t size) : buffer_(buffer), size_(size) { buffer_[0] = '\0'; }
  BoundedText& operator<<(const char* text) {
    for (; text && *text && length_ + 1 < size_; ++text) buffer_[length_++] = *text;
    buffer_[length_] = '\0';
    return *this;
  }
  BoundedText& operator<<(int32_t number) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%d", int(number));
    return *this << digits;
  }

 private:
  char* buffer_;
  size_t size_;
  size_t length_ = 0;
};

}  // namespace

HUREPORTER::HUREPORTER()
    : refCount(0),
      errorCallback(HUDEFAULTERRORCALLBACK),
      outOfMemoryCallback(nullptr),
      fatalCallback(HUDEFAULTFATALCALLBACK) {
  MemSetNewHandler(HUOUTOFMEMORYHANDLER);
  MemSetErrorHandler(QV_SH_HANDLER);
}

HUREPORTER::~HUREPORTER() {}

uint32_t* HUREPORTER::REFCOUNT() { return &refCount; }

void HUREPORTER::REPORT(const char* prefix, const char* file, int32_t line, const char* detail,
                        const char* message) {
  if (!errorCallback) return;
  BoundedText text(g_reportText, kTextBuffer);
  if (prefix) text << prefix;
  if (!message)
    text << " internal error";
  else if (line != 0)
    text << " API argument check failed: " << message;
  else
    text << " run-time error: " << message;
  text << "\n";
  if (file) {
    text << "(" << file << " - " << line;
    if (detail) text << " - " << detail;
    text << ")\n";
  }
  if (errorCallback(g_reportText) == 0) {
    // The default fatal road destroys this reporter (HUEXIT), so nothing of it is touched after.
    HUFATALCALLBACK fatal = fatalCallback;
    if (fatal) fatal();
  }
}

HUERRORCALLBACK HUREPORTER::SETERRORCALLBACK(HUERRORCALLBACK callback) {
  HUERRORCALLBACK previous = errorCallback;
  errorCallback = callback ? callback : HUDEFAULTERRORCALLBACK;
  return previous;
}

HUOUTOFMEMORYCALLBACK HUREPORTER::SETOUTOFMEMORYCALLBACK(HUOUTOFMEMORYCALLBACK callback) {
  HUOUTOFMEMORYCALLBACK previous = outOfMemoryCallback;
  outOfMemoryCallback = callback;
  return previous;
}

HUFATALCALLBACK HUREPORTER::SETFATALCALLBACK(HUFATALCALLBACK callback) {
  HUFATALCALLBACK previous = fatalCallback;
  fatalCallback = callback ? callback : HUDEFAULTFATALCALLBACK;
  return previous;
}

int16_t HUDEFAULTERRORCALLBACK(const char* text) {
  BoundedText shown(g_shownText, kTextBuffer);
  shown << text;
  int16_t answer = MessageBox(0, g_shownText, kCaption, kBoxStyle);
  return answer == IDABORT ? 0 : 1;
}

void HUDEFAULTFATALCALLBACK() {
  QVEXIT();
  HUEXIT();
  TerminateApp(GetCurrentTask(), NO_UAE_BOX);
}

int16_t QV_SH_HANDLER(_MEM_ERROR_INFO* info) {
  if (info && info->errorCode == MEM_OUT_OF_MEMORY) return HUOUTOFMEMORYHANDLER(0);
  return MemDefaultErrorHandler(info);
}

// Runs inside the memory manager's handler nesting, so an allocation that fails while it runs
// (in the out-of-memory callback or the box) fails at once instead of coming back here.
int16_t HUOUTOFMEMORYHANDLER(uint32_t bytes) {
  if (HUREP && HUREP->outOfMemoryCallback && HUREP->outOfMemoryCallback(int32_t(bytes)) != 0) return 1;
  int16_t answer = MessageBox(0, kOutOfMemoryText, kCaption, kBoxStyle);
  if (answer == IDRETRY) return 1;
  if (answer == IDABORT) {
    // The fatal road does not come back here, so it gives up its level of nesting first.
    int16_t nesting = MemErrorNesting();
    MemSetErrorNesting(nesting > 0 ? int16_t(nesting - 1) : 0);
    if (HUREP && HUREP->fatalCallback) HUREP->fatalCallback();
  }
  return 0;
}
