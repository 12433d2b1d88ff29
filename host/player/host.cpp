// The player's side towards the host: medium parameters through the medium's own operations with
// the last failure kept per host, error and string message boxes through the platform's presenter,
// the save dialog with scripted answers, progress boxes that a script or the host cancels at a
// percent, settings and host values the host fills, filter lookup and client registration.
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

#include "platform/kernel.h"
#include "platform/user.h"
#include "player/blpplay.h"
#include "player_private.h"

namespace {

// Keeps in one shared record what the host and its scripts set up and what the entry points report
// back, and each function reaches it through side(). Parameter calls go through the filter record
// at the head of the medium and leave failures for LASTERROR, keyed by host. Message and progress
// texts are loaded from a module and formatted by module_text. Settings, host values, save answers
// and the cancel percent must be set before the calls meant to see them, since each call reads the
// current state.
struct HostSide {
  std::map<const void*, int16_t> last_error;
  std::map<std::string, std::string> settings;  // "SECTION.KEY" in upper case
  std::map<WORD, int32_t> host_values;
  std::vector<std::optional<std::string>> save_answers;
  size_t next_save_answer = 0;
  std::function<void(const tagPROGRESS&)> progress_observer;
  int32_t cancel_at = -1;
  int16_t reported = 0;  // the code REPORTERROR showed last, until taken
  int32_t progress_serial = 0;
  WORD client_code = 0;
  std::map<HTASK, int32_t> clients;  // attachments per task
};

HostSide& side() {
  static auto* s = new HostSide;
  return *s;
}

std::string upper(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Codes from PARM_WORD to PARM_COPIED are answers that carry data, not errors. Zero is not counted
// as a failure here, so GETMEDIUMPARM tests for it separately.
bool failure_code(int16_t code) { return code != 0 && (code < PARM_WORD || code > PARM_COPIED); }

// Running out of memory loses the entry but does not throw into the extern "C" callers, whose
// return value still tells of the failure.
void keep_error(const void* host, int16_t code) {
  try {
    side().last_error[host] = code;
  } catch (...) {
  }
}

// Reads the first pointer of the medium, so the filter record must remain the first member of
// tagMEDIUM.
tagFILTERINFO* filter_of(void* medium) { return medium ? *static_cast<tagFILTERINFO**>(medium) : nullptr; }

// The module's string, formatted with the arguments; the string's id in brackets when the module
// lacks it.
std::string module_text(HINSTANCE instance, UINT id, va_list arguments) {
  char format[1024];
  if (LoadString(instance, id, format, int16_t(sizeof format)) <= 0)
    std::snprintf(format, sizeof format, "[string %u]", unsigned(id));
  char text[2048];
  // The module's string decides how the arguments are read, so they must match its conversions.
  // The bracketed fallback has none and ignores them; text beyond 2047 characters is cut.
  std::vsnprintf(text, sizeof text, format, arguments);
  return text;
}

const char* error_text(int16_t code) {
  switch (code) {
    case HOSTERR_MEMORY: return "There is not enough memory.";
    case HOSTERR_CANCELLED: return "The operation was cancelled.";
    case HOSTERR_VIDEO: return "The video could not be processed.";
    case HOSTERR_UNSUPPORTED: return "The request is not supported.";
    case HOSTERR_NOITEM: return "There is no such item.";
    case HOSTERR_RANGE: return "The position is out of range.";
    case HOSTERR_SMALLBUFFER: return "The buffer is too small.";
    case HOSTERR_NOEDIT: return "There is no edit open.";
    case HOSTERR_BADINDEX: return "The index or range is not valid.";
    case HOSTERR_NOTEDITABLE: return "The animation cannot be edited.";
    case HOSTMSG_NOFRAME: return "The animation window did not deliver a frame.";
    default: return nullptr;
  }
}

}  // namespace

extern "C" {

int16_t GETMEDIUMPARM(void* host, void* medium, tagPARMBLOCK* block) {
  tagFILTERINFO* filter = filter_of(medium);
  int16_t code = HOSTERR_UNSUPPORTED;
  if (block && filter && filter->getParm) code = filter->getParm(host, medium, block->id, block);
  // A getter that returns 0 gave no answer, so it is kept as HOSTERR_UNSUPPORTED although the
  // caller still receives 0. A successful call leaves the earlier error in place.
  if (failure_code(code) || code == 0) keep_error(host, code == 0 ? HOSTERR_UNSUPPORTED : code);
  return code;
}

// Turns the filter's convention round: its 0 for success becomes 1, and any other code becomes 0
// with the code kept for LASTERROR.
int16_t SETMEDIUMPARM(void* host, void* medium, tagPARMBLOCK* block) {
  tagFILTERINFO* filter = filter_of(medium);
  int16_t code = HOSTERR_UNSUPPORTED;
  if (block && filter && filter->setParm) code = filter->setParm(host, medium, block->id, block);
  if (code != 0) {
    keep_error(host, code);
    return 0;
  }
  return 1;
}

int16_t LASTERROR(void* host) {
  auto& errors = side().last_error;
  auto it = errors.find(host);
  return it == errors.end() ? 0 : it->second;
}

void REPORTERROR(void*, WORD, int16_t code) {
  // Stored before the box opens, so the code can already be taken while the box is showing.
  side().reported = code;
  char text[96];
  const char* known = error_text(code);
  if (known) {
    std::snprintf(text, sizeof text, "%s", known);
  } else {
    std::snprintf(text, sizeof text, "Error %d.", int(code));
  }
  MessageBox(0, text, "Player", MB_OK | MB_ICONEXCLAMATION);
}

int16_t STRINGMESSAGEBOX(void*, WORD, HINSTANCE instance, WORD, UINT style, UINT title, int32_t text, ...) {
  try {
    char caption[256];
    // A missing title gives an empty caption, while a missing body still shows its string id.
    if (LoadString(instance, title, caption, int16_t(sizeof caption)) <= 0) caption[0] = '\0';
    va_list arguments;
    va_start(arguments, text);
    std::string body = module_text(instance, UINT(text), arguments);
    va_end(arguments);
    return MessageBox(0, body.c_str(), caption, style);
  } catch (...) {
    return IDCANCEL;
  }
}

int16_t SAVEFILEDIALOG(void*, WORD, char* name, WORD size, WORD, WORD, WORD) {
  if (!name || size == 0) return 0;
  HostSide& s = side();
  if (s.next_save_answer < s.save_answers.size()) {
    // The answer is used up even when it cancels or does not fit. A buffer of 8 takes names of up
    // to 7 characters, as the terminator needs one.
    const std::optional<std::string>& answer = s.save_answers[s.next_save_answer++];
    if (!answer || answer->size() >= size) return 0;  // Cancel, or a name the buffer cannot hold
    std::memcpy(name, answer->c_str(), answer->size() + 1);
  }
  // Once the answers run out, the name passed in stands as the choice, so a non-empty default is
  // accepted and an empty one counts as cancelled.
  return name[0] != '\0';
}

int16_t FORMATHOSTMESSAGE(HWND, WORD, WORD message, WORD, WORD, WORD, WORD, WORD size, char* buffer, DWORD) {
  if (!buffer || size == 0) return 0;
  char text[96];
  const char* known = error_text(int16_t(message));
  if (known) {
    std::snprintf(text, sizeof text, "%s", known);
  } else {
    std::snprintf(text, sizeof text, "Message %u.", unsigned(message));
  }
  size_t n = std::strlen(text);
  // Cuts the text to leave room for the terminator, which the returned length does not count: a
  // size of 10 gives at most 9 characters.
  if (n > size_t(size - 1)) n = size_t(size - 1);
  std::memcpy(buffer, text, n);
  buffer[n] = '\0';
  return int16_t(n);
}

tagPROGRESS* OPENPROGRESS(void* host, void* medium, int16_t maximum, HINSTANCE instance, UINT, int32_t text, ...) {
  auto* progress = static_cast<tagPROGRESS*>(ALLOCBLOCK(sizeof(tagPROGRESS), BLOCK_ZEROINIT));
  if (!progress) return nullptr;
  try {
    va_list arguments;
    va_start(arguments, text);
    std::string body = module_text(instance, UINT(text), arguments);
    va_end(arguments);
    progress->text = static_cast<char*>(DUPBLOCK(body.c_str(), DWORD(body.size() + 1), 0));
  } catch (...) {
    // A box without text is still usable, so a failure here does not stop the operation it reports
    // on.
    progress->text = nullptr;
  }
  progress->host = host;
  progress->medium = medium;
  // Held between 1 and 100, so the percent test in STEPPROGRESS has a positive maximum.
  progress->maximum = maximum < 1 ? 1 : (maximum > 100 ? 100 : maximum);
  progress->serial = ++side().progress_serial;
  return progress;
}

int16_t STEPPROGRESS(tagPROGRESS* progress, int32_t value, WORD, WORD, WORD) {
  if (!player::detail::IsBlock(progress)) return 0;
  HostSide& s = side();
  progress->value = value;
  // The observer runs before the cancel test, so a SetCancelAt made inside it already applies to
  // this step.
  if (s.progress_observer) s.progress_observer(*progress);
  // Compares by multiplying, which avoids rounding: with maximum 40 and cancel at 50, value 19
  // gives 1900 against 2000 and goes on, while 20 cancels. A negative cancel_at disables the test,
  // and a box once cancelled stays so here.
  if (s.cancel_at >= 0 && int64_t(value) * 100 >= int64_t(s.cancel_at) * progress->maximum)
    progress->cancelled = 1;
  return progress->cancelled ? 2 : 0;
}

void CLOSEPROGRESS(tagPROGRESS* progress) {
  if (!player::detail::IsBlock(progress)) return;
  FREEBLOCK(progress->text);
  FREEBLOCK(progress);
}

// Returns -1 for a zero divisor or a result outside 16 bits, which a true quotient of -1 cannot be
// told from.
int16_t MULDIV16(int16_t a, int16_t b, int16_t c) {
  int32_t r = MULDIV32(a, b, c);
  return (c == 0 || r < INT16_MIN || r > INT16_MAX) ? int16_t(-1) : int16_t(r);
}

int32_t MULDIV32(int32_t a, int32_t b, int32_t c) {
  if (c == 0) return -1;
  int64_t product = int64_t(a) * int64_t(b);
  bool negative = (product < 0) != (c < 0);
  // The division works on magnitudes and the sign is put back afterwards: 7 * 1 / 2 becomes (7 +
  // 1) / 2 = 4, and -7 * 1 / 2 becomes -4.
  uint64_t p = product < 0 ? uint64_t(-product) : uint64_t(product);
  uint64_t d = c < 0 ? uint64_t(-int64_t(c)) : uint64_t(c);
  uint64_t q = (p + d / 2) / d;  // halves away from zero; p is below 2^62, so no overflow
  int64_t r = negative ? -int64_t(q) : int64_t(q);
  return (r < INT32_MIN || r > INT32_MAX) ? -1 : int32_t(r);
}

int16_t GETSETTING(const char* section, const char* key, int16_t fallback) {
  if (!section || !key) return fallback;
  try {
    auto& settings = side().settings;
    auto it = settings.find(upper(std::string(section) + "." + key));
    if (it == settings.end()) return fallback;
    const char* text = it->second.c_str();
    char* end = nullptr;
    // strtoll sets errno only on failure, so an old value would make a good number look out of
    // range.
    errno = 0;
    long long v = std::strtoll(text, &end, 10);
    // The whole text must be a number that fits 16 bits: "12x", an empty text and "70000" all give
    // the fallback.
    if (end == text || *end != '\0' || errno != 0 || v < INT16_MIN || v > INT16_MAX) return fallback;
    return int16_t(v);
  } catch (...) {
    return fallback;
  }
}

int32_t GETHOSTVALUE(WORD, WORD id) {
  auto& values = side().host_values;
  auto it = values.find(id);
  return it == values.end() ? 0 : it->second;
}

void SETCLIENTCODE(WORD tag) { side().client_code = tag; }

// Refused until SETCLIENTCODE has set a nonzero code. Attachments are counted per task, so each
// needs its own DETACHCLIENT from the same task.
int16_t ATTACHCLIENT() {
  HostSide& s = side();
  if (s.client_code == 0) return 0;
  try {
    ++s.clients[GetCurrentTask()];
  } catch (...) {
    return 0;
  }
  return 1;
}

int16_t DETACHCLIENT() {
  auto& clients = side().clients;
  auto it = clients.find(GetCurrentTask());
  if (it == clients.end()) return 0;
  // The entry goes at zero, so one detach too many finds nothing and returns 0 instead of driving
  // the count negative.
  if (--it->second == 0) clients.erase(it);
  return 1;
}

}  // extern "C"

namespace player {

// Upper case here matches the lookup in GETSETTING; the name must have the form section, dot, key.
void SetSetting(const std::string& name, const std::string& value) { side().settings[upper(name)] = value; }
void ClearSettings() { side().settings.clear(); }
void SetHostValue(WORD id, int32_t value) { side().host_values[id] = value; }
void SetProgressObserver(std::function<void(const tagPROGRESS&)> observer) {
  side().progress_observer = std::move(observer);
}
void SetCancelAt(int32_t percent) { side().cancel_at = percent; }

// Reading clears the code, so a second call returns 0 until REPORTERROR runs again.
int16_t TakeReportedError() {
  int16_t code = side().reported;
  side().reported = 0;
  return code;
}

namespace testing {

// Replaces answers not yet used and starts again from the first; an empty optional stands for
// Cancel.
void ScriptSaveDialog(std::vector<std::optional<std::string>> answers) {
  side().save_answers = std::move(answers);
  side().next_save_answer = 0;
}

// Adds up attachments over all tasks, so one task attached twice counts as 2.
int32_t AttachedClients() {
  int32_t n = 0;
  for (const auto& [task, count] : side().clients) n += count;
  return n;
}

}  // namespace testing
}  // namespace player
