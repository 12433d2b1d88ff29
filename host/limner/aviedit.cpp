// `limner avi edit FILE [-o OUT] [--keep-backup] [--cancel-save-at P] [--stats] OP...`: the clip
// opened editable as a medium of the player, edited through the medium's events (each OP one
// edit, or grouped by begin ... commit|cancel), then saved through the medium's save operation.
// Times are medium-relative milliseconds; the selection goes through parameters 76 and 77, the
// paste target through 70 and 71 (insertion through 74), and the clip's counts are printed after
// every OP from parameters 7, 303 and 304 (and 307, 308 with --stats).
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "avi/plugin.h"
#include "avimedium.h"
#include "cli.h"
#include "platform/kernel.h"
#include "platform/testing.h"
#include "platform/user.h"
#include "platform/vfw.h"
#include "player/blpplay.h"

namespace limner::commands {

namespace {

using limner::cli::UsageError;
using limner::media::Medium;

enum class Kind { Cut, Delete, Copy, Paste, Insert, PasteFile, PasteDib, Undo, Redo, Begin, Commit, Cancel };

struct Op {
  Kind kind = Kind::Undo;
  std::string label;  // the OP's words as given, for the output lines
  int32_t a = 0, b = 0;  // a selection, or a paste source's range (given: hasRange)
  bool hasRange = false;
  int32_t at = 0;     // the paste target
  std::string path;   // paste-file, paste-dib
};

constexpr int32_t kLastTime = NO_TIME - 1;  // times from 0 to this are times
constexpr int16_t kNoCode = -1;             // a failure of the command's own, told by its message

// A time in ms, or -1.
int32_t ParseTime(const std::string& text) {
  if (text.empty() || text.size() > 10) return -1;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value <= kLastTime ? int32_t(value) : -1;
}

// "A..B" into a and b; false when it is not one.
bool ParseRange(const std::string& text, int32_t& a, int32_t& b) {
  size_t dots = text.find("..");
  if (dots == std::string::npos) return false;
  a = ParseTime(text.substr(0, dots));
  b = ParseTime(text.substr(dots + 2));
  return a >= 0 && b >= 0;
}

struct Word {
  const char* name;
  Kind kind;
  int arguments;
};
constexpr Word kWords[] = {
    {"cut", Kind::Cut, 1},         {"delete", Kind::Delete, 1},       {"copy", Kind::Copy, 1},
    {"paste", Kind::Paste, 1},     {"insert", Kind::Insert, 1},       {"paste-file", Kind::PasteFile, 2},
    {"paste-dib", Kind::PasteDib, 2}, {"undo", Kind::Undo, 0},        {"redo", Kind::Redo, 0},
    {"begin", Kind::Begin, 0},     {"commit", Kind::Commit, 0},       {"cancel", Kind::Cancel, 0},
};

// The OPs after FILE; throws UsageError for an unknown word, a missing or malformed argument, or
// begin, commit and cancel that do not pair.
std::vector<Op> ParseOps(const cli::Args& args, size_t first) {
  std::vector<Op> ops;
  int depth = 0;
  for (size_t i = first; i < args.Count();) {
    const std::string word = args.Positional(i);
    const Word* found = nullptr;
    for (const Word& w : kWords)
      if (word == w.name) found = &w;
    if (!found) throw UsageError("unknown edit \"" + word + "\": use cut, delete, copy, paste, insert, paste-file, "
                                 "paste-dib, undo, redo, begin, commit or cancel");
    Op op;
    op.kind = found->kind;
    op.label = word;
    std::vector<std::string> values;
    for (int k = 0; k < found->arguments; ++k) {
      const char* value = args.Positional(i + 1 + size_t(k));
      if (!value) throw UsageError(word + " wants " + (found->kind == Kind::PasteFile ? "FILE[@A..B] AT"
                                                         : found->kind == Kind::PasteDib ? "IMAGE.bmp AT"
                                                         : (found->kind == Kind::Paste || found->kind == Kind::Insert)
                                                             ? "AT (ms)"
                                                             : "A..B (ms)"));
      values.push_back(value);
      op.label += " " + values.back();
    }
    switch (found->kind) {
      case Kind::Cut: case Kind::Delete: case Kind::Copy:
        if (!ParseRange(values[0], op.a, op.b))
          throw UsageError(word + " wants A..B, times in ms from 0 to " + std::to_string(kLastTime) + ", not \"" +
                           values[0] + "\"");
        break;
      case Kind::Paste: case Kind::Insert: case Kind::PasteFile: case Kind::PasteDib:
        op.at = ParseTime(values.back());
        if (op.at < 0)
          throw UsageError(word + " wants AT, a time in ms from 0 to " + std::to_string(kLastTime) + ", not \"" +
                           values.back() + "\"");
        if (found->kind == Kind::PasteDib) op.path = values[0];
        if (found->kind == Kind::PasteFile) {
          // FILE@A..B when what follows the last '@' is a range; otherwise all of it is the name.
          op.path = values[0];
          size_t at = op.path.rfind('@');
          if (at != std::string::npos && ParseRange(op.path.substr(at + 1), op.a, op.b)) {
            op.hasRange = true;
            op.path.resize(at);
          }
          if (op.path.empty()) throw UsageError("paste-file wants FILE[@A..B] AT");
        }
        break;
      case Kind::Begin: ++depth; break;
      case Kind::Commit: case Kind::Cancel:
        if (depth == 0) throw UsageError(word + " without begin");
        --depth;
        break;
      default: break;
    }
    ops.push_back(op);
    i += 1 + size_t(found->arguments);
  }
  if (ops.empty()) throw UsageError("edit wants at least one OP after FILE");
  if (depth) throw UsageError("begin without commit or cancel");
  return ops;
}

// The bytes of a BMP file after its 14-byte file header (the packed DIB); false with a reason.
bool ReadDib(const std::string& path, std::vector<uint8_t>& dib, std::string& reason) {
  HFILE file = _lopen(path.c_str(), OF_READ);
  if (file == HFILE_ERROR) {
    reason = "cannot open \"" + path + "\"";
    return false;
  }
  LONG size = _llseek(file, 0, 2);
  _llseek(file, 0, 0);
  uint8_t head[14];
  bool ok = size >= 14 && size <= INT32_MAX && _lread(file, head, 14) == 14 && head[0] == 'B' && head[1] == 'M';
  if (ok) {
    dib.resize(size_t(size) - 14);
    ok = dib.empty() || _hread(file, dib.data(), LONG(dib.size())) == LONG(dib.size());
  }
  _lclose(file);
  if (!ok) reason = "\"" + path + "\" is not a BMP file";
  return ok;
}

// The message boxes of the run: none is shown; each is kept, and answered so that no loop asks
// again (Cancel where a box offers it, else OK).
struct Boxes {
  std::vector<platform::testing::MessageBoxRequest> asked;
  platform::testing::MessageBoxPresenter previous;
  Boxes() {
    previous = platform::testing::SetMessageBoxPresenter([this](const platform::testing::MessageBoxRequest& r) {
      asked.push_back(r);
      switch (r.style & MB_TYPEMASK) {
        case MB_OKCANCEL: case MB_YESNOCANCEL: case MB_RETRYCANCEL: return int16_t(IDCANCEL);
        case MB_YESNO: return int16_t(IDNO);
        default: return int16_t(IDOK);
      }
    });
  }
  ~Boxes() { platform::testing::SetMessageBoxPresenter(std::move(previous)); }
};

class Session {
 public:
  Session(const char* path, bool stats) : medium_(path, false, true), stats_(stats) {}
  // The paste sources go after the medium is freed (its streams may read them until then) and
  // before the plug-in is unloaded.
  ~Session() {
    medium_.Close();
    for (PAVIFILE f : sources_) AVIFileRelease(f);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  int16_t Open() { return medium_.Open(); }
  Medium& medium() { return medium_; }

  // The OP, as one edit when it stands alone; 0, or the host code it failed with and a message.
  int16_t Run(const Op& op, bool alone, std::string& message) {
    player::TakeReportedError();
    switch (op.kind) {
      case Kind::Begin: return Event(1129, 0);
      case Kind::Commit: return Event(1133, 0);
      case Kind::Cancel: return Event(1133, 1);
      case Kind::Undo: return Event(1134, 0);
      case Kind::Redo: return Event(1135, 0);
      default: break;
    }
    if (alone)
      if (int16_t code = Event(1129, 0)) return code;
    int16_t code = Change(op, message);
    if (code == 0 && alone) code = Event(1133, 0);
    return code;
  }

  // "frames=N undo=U redo=R" (with "memory=M disk=D").
  std::string Counts() {
    int32_t frames = 0, undo = 0, redo = 0;
    if (medium_.Get(7, &frames) != PARM_VALUE) frames = 0;
    if (medium_.Get(303, &undo) != PARM_VALUE) undo = 0;
    if (medium_.Get(304, &redo) != PARM_VALUE) redo = 0;
    std::string text = "frames=" + std::to_string(frames) + " undo=" + std::to_string(undo) +
                       " redo=" + std::to_string(redo);
    if (stats_) {
      uint32_t memory = 0, disk = 0;
      medium_.Get(307, nullptr, 1, &memory, sizeof memory);
      medium_.Get(308, nullptr, 1, &disk, sizeof disk);
      text += " memory=" + std::to_string(memory) + " disk=" + std::to_string(disk);
    }
    return text;
  }

 private:
  // The event; 0 when it was handled, else the code it reported.
  int16_t Event(WORD event, intptr_t argument) {
    if (medium_.Event(event, argument)) return 0;
    int16_t code = player::TakeReportedError();
    return code ? code : HOSTERR_VIDEO;
  }

  int16_t Change(const Op& op, std::string& message) {
    switch (op.kind) {
      case Kind::Cut: case Kind::Delete: case Kind::Copy: {
        if (int16_t code = medium_.Set(76, DWORD(op.a))) return code;
        if (int16_t code = medium_.Set(77, DWORD(op.b))) return code;
        return Event(op.kind == Kind::Cut ? 1130 : op.kind == Kind::Delete ? 1131 : 1132, 0);
      }
      case Kind::Paste: case Kind::Insert: return Paste(op, nullptr);
      case Kind::PasteFile: {
        PAVIFILE file = nullptr;
        HRESULT h = AVIFileOpen(&file, op.path.c_str(), OF_READ | OF_SHARE_DENY_WRITE, nullptr);
        if (h != AVIERR_OK) {
          message = "cannot open \"" + op.path + "\" as an AVI clip";
          return AVIERRMAP(h, 1);
        }
        sources_.push_back(file);
        tagPASTEREQUEST request{};
        request.object = static_cast<IUnknown*>(file);
        request.format = WORD(RegisterClipboardFormat("DataObject"));
        request.start = op.hasRange ? op.a : PASTE_NOT_GIVEN;
        request.end = op.hasRange ? op.b : PASTE_NOT_GIVEN;
        request.base = PASTE_NOT_GIVEN;
        return Paste(op, &request);
      }
      case Kind::PasteDib: {
        std::vector<uint8_t> dib;
        if (!ReadDib(op.path, dib, message)) return kNoCode;
        tagPASTEREQUEST request{};
        request.object = dib.data();
        request.format = 8;  // CF_DIB
        request.start = request.end = request.base = PASTE_NOT_GIVEN;
        request.size = uint32_t(dib.size());
        return Paste(op, &request);
      }
      default: return HOSTERR_UNSUPPORTED;
    }
  }

  // The paste at op.at, as many frames replaced as pasted (none for insert).
  int16_t Paste(const Op& op, tagPASTEREQUEST* request) {
    const bool insert = op.kind == Kind::Insert;
    if (int16_t code = medium_.Set(70, DWORD(op.at))) return code;
    if (int16_t code = medium_.Set(71, DWORD(PASTE_NOT_GIVEN))) return code;
    if (insert)
      if (int16_t code = medium_.Set(74, 1)) return code;
    int16_t code = Event(1136, reinterpret_cast<intptr_t>(request));
    if (insert) medium_.Set(74, 0);
    return code;
  }

  Medium medium_;
  std::vector<PAVIFILE> sources_;
  bool stats_;
};

}  // namespace

// The edit action of `limner avi`: the flags are the avi command's.
int RunAviEdit(const cli::Args& args) {
  args.Positionals(2, SIZE_MAX);
  const char* path = args.Positional(1);
  const std::vector<Op> ops = ParseOps(args, 2);
  const char* out = args.OptionalText("-o");
  if (out && !*out) throw UsageError("-o wants a file name");
  const bool keep = args.Switch("--keep-backup"), stats = args.Switch("--stats");
  const int64_t cancelAt = args.OptionalInteger("--cancel-save-at", 0, 100).value_or(-1);

  Boxes boxes;
  Session session(path, stats);
  Medium& medium = session.medium();
  if (int16_t code = session.Open()) return medium.Fail(code);
  int depth = 0;
  for (const Op& op : ops) {
    std::string message;
    const bool alone = depth == 0 && op.kind != Kind::Undo && op.kind != Kind::Redo && op.kind != Kind::Begin;
    if (int16_t code = session.Run(op, alone, message)) {
      if (code == kNoCode) return cli::Fail("%s: %s", op.label.c_str(), message.c_str());
      if (message.empty()) message = limner::media::HostMessage(code);
      return cli::Fail("%s: %s (%d)", op.label.c_str(), message.c_str(), int(code));
    }
    if (op.kind == Kind::Begin) ++depth;
    if (op.kind == Kind::Commit || op.kind == Kind::Cancel) --depth;
    std::printf("%s: %s\n", op.label.c_str(), session.Counts().c_str());
  }

  const char* target = out ? out : path;
  if (out)
    if (int16_t code = medium.Set(101, 0, const_cast<char*>(out), DWORD(std::strlen(out) + 1)))
      return cli::Fail("save %s: %s (%d)", target, limner::media::HostMessage(code).c_str(), int(code));
  const size_t shown = boxes.asked.size();
  player::SetCancelAt(int32_t(cancelAt));
  // The save's progress, on standard error when that is a terminal.
  const bool terminal = isatty(2) != 0;
  if (terminal)
    player::SetProgressObserver([target](const tagPROGRESS& p) {
      std::fprintf(stderr, "\rlimner: saving %s %3d%%", target, p.maximum > 0 ? int(p.value * 100 / p.maximum) : 0);
    });
  int16_t code = medium.Save(keep ? 0x08 : 0);
  if (terminal) {
    player::SetProgressObserver({});
    std::fprintf(stderr, "\r\033[K");
  }
  player::SetCancelAt(-1);
  if (code) {
    // A box the save showed ("An error occured while creating ...", answered Cancel so that the
    // save does not ask again) says more than the code.
    std::string message = limner::media::HostMessage(code);
    for (size_t i = shown; i < boxes.asked.size(); ++i)
      if (boxes.asked[i].caption == "Save Error") {
        message = boxes.asked[i].text;
        if (!message.empty() && message.back() == '.') message.pop_back();
      }
    return cli::Fail("save %s: %s (%d)", target, message.c_str(), int(code));
  }
  int32_t frames = 0;
  if (medium.Get(7, &frames) != PARM_VALUE) frames = 0;
  std::printf("saved %s: frames=%d\n", target, int(frames));
  return 0;
}

}  // namespace limner::commands
