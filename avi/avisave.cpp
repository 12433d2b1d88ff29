// Saving an editable medium: its selected streams (video, audio, other; disabled ones last) are
// written with their compression options by AVISaveV under a progress box, while the previous
// version waits under the backup name and an older backup under a temporary name in the same
// folder. A failed or cancelled save puts every name back; a finished one keeps the new backup
// or the older one, and the medium is reopened on the saved file.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "avi/mmioproc.h"
#include "avisave.h"
#include "editcommands.h"
#include "media.h"
#include "platform/kernel.h"
#include "platform/user.h"
#include "plugin_private.h"

namespace blpavi {
namespace {

// The progress box of the save under way, for SAVEAVICALLBACK.
tagPROGRESS*& CurrentProgress() {
  static tagPROGRESS* progress = nullptr;
  return progress;
}

constexpr WORD SAVE_ASK = 0x01;
constexpr WORD SAVE_CHOOSENAME = 0x02;
constexpr WORD SAVE_OFFERCANCEL = 0x04;
constexpr WORD SAVE_KEEPBACKUP = 0x08;
constexpr WORD SAVE_COPY = 0x10;

// The selected streams with their options: video, audio and other streams that are not disabled,
// then the disabled ones in the same order of types.
struct Collected {
  std::vector<PAVISTREAM> streams;
  std::vector<AVICOMPRESSOPTIONS*> options;
};

bool IsDisabled(CAVISTREAM* s) {
  AVISTREAMINFO info{};
  if (AVIStreamInfo(s->Stream(), &info, sizeof info) != AVIERR_OK) return s->Disabled();
  return (info.dwFlags & AVISTREAMINFO_DISABLED) != 0;
}

int16_t Collect(tagAVIMEDIUM* m, Collected* out) {
  try {
    out->streams.clear();
    out->options.clear();
    const int32_t n = StreamCount(m);
    for (int pass = 0; pass < 6; ++pass) {
      const bool disabled = pass >= 3;
      const int kind = pass % 3;  // 0 video, 1 audio, 2 other
      for (int32_t i = 0; i < n; ++i) {
        CAVISTREAM* s = StreamAt(m, i);
        if (!s || !s->IsSelected() || !s->Stream()) continue;
        const int type = s->IsOfType(streamtypeVIDEO) ? 0 : s->IsOfType(streamtypeAUDIO) ? 1 : 2;
        if (type != kind || IsDisabled(s) != disabled) continue;
        out->streams.push_back(s->Stream());
        out->options.push_back(s->Options());
      }
    }
  } catch (...) {
    return HOSTERR_MEMORY;
  }
  // AVISaveV writes at most 100 streams (two-digit chunk ids).
  if (out->streams.empty() || out->streams.size() > 100) return HOSTERR_NOITEM;
  return 0;
}

std::string FolderOf(const std::string& name) {
  size_t slash = name.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : name.substr(0, slash);
}

bool Exists(const std::string& name) {
  std::error_code error;
  return std::filesystem::symlink_status(name, error).type() != std::filesystem::file_type::not_found && !error;
}

bool IsFolder(const std::string& name) {
  std::error_code error;
  return std::filesystem::symlink_status(name, error).type() == std::filesystem::file_type::directory;
}

// Renames from to to; when the plain rename fails, the file that handle holds open is moved
// through the I/O procedure. 0 (also when from does not exist) or HOSTERR_FILEOP.
int16_t RenameFile(const std::string& from, const std::string& to, HMMIO handle) {
  if (!Exists(from)) return 0;
  if (platform::rename(from.c_str(), to.c_str()) == 0) return 0;
  if (handle && mmioSendMessage(handle, MMIOM_RENAMEOPEN, reinterpret_cast<LPARAM>(from.c_str()),
                                reinterpret_cast<LPARAM>(to.c_str())) == 0)
    return 0;
  return HOSTERR_FILEOP;
}

int16_t DeleteFile(const std::string& name, HMMIO handle) {
  if (!Exists(name)) return 0;
  if (platform::remove(name.c_str()) == 0) return 0;
  if (handle && mmioSendMessage(handle, MMIOM_DELETEOPEN, reinterpret_cast<LPARAM>(name.c_str()), 0) == 0)
    return 0;
  return HOSTERR_FILEOP;
}

int16_t Ask(void* host, UINT style, UINT title, UINT text, const std::string& argument) {
  return STRINGMESSAGEBOX(host, 0, ModuleInstance(), 0, style, title, int32_t(text), argument.c_str());
}

// The name the user confirms or chooses; the dialog is shown when asked (0x02) or when there is
// no name. False when the dialog was cancelled.
bool ChooseName(void* host, WORD flags, std::string* name) {
  if (!(flags & SAVE_CHOOSENAME) && !name->empty()) return true;
  std::vector<char> buffer(std::max<size_t>(name->size() + 1, platform::kTempNameInBytes));
  if (buffer.size() > 0xFFFF) return false;  // no dialog holds it
  std::memcpy(buffer.data(), name->c_str(), name->size() + 1);
  if (!SAVEFILEDIALOG(host, 310, buffer.data(), WORD(buffer.size()), 0, 0, 0)) return false;
  buffer.back() = '\0';
  *name = buffer.data();
  return !name->empty();
}

}  // namespace

std::string BackupName(const std::string& name) {
  size_t dot = name.rfind('.');
  std::string backup;
  if (dot == std::string::npos || name.find('/', dot) != std::string::npos) {
    backup = name + ".~";
    dot = name.size();
  } else {
    std::string extension = name.substr(dot + 1);
    if (extension.size() > 2) extension = extension.substr(extension.size() - 2);
    backup = name.substr(0, dot + 1) + "~" + extension;
  }
  if (backup == name) backup[dot + 1] = char(backup[dot + 1] - 1);
  return backup;
}

}  // namespace blpavi

using namespace blpavi;

extern "C" {

BOOL SAVEAVICALLBACK(int16_t percent) {
  tagPROGRESS* progress = CurrentProgress();
  if (progress && STEPPROGRESS(progress, percent, 0, 0, 0) == 2) return BOOL(AVIERR_USERABORT & 0xFFFF);
  return 0;
}

int16_t AVISAVE(WORD flags, void* medium, void* host) {
  auto* m = static_cast<tagAVIMEDIUM*>(medium);
  if (!m) return HOSTERR_NOITEM;
  // 1-3. Only an editable medium with something selected to save.
  if (!(m->flags & MEDIUM_EDITABLE)) return (flags & SAVE_ASK) ? 0 : HOSTERR_NOTEDITABLE;
  if (StreamCount(m) == 0) return HOSTERR_NOITEM;
  Collected collected;
  if (int16_t code = Collect(m, &collected)) return code;
  // 4. Open edits are cancelled, innermost first, each restoring its streams; the streams are
  // collected again, since a restore exchanges them.
  if (!(flags & SAVE_COPY)) {
    if (int16_t code = CancelAllEdits(host, m)) return code;
    if (int16_t code = Collect(m, &collected)) return code;
  }
  // 5. The target: the save name, chosen in the dialog, or the medium's own file. Names keep
  // their case and their length.
  std::string target;
  if (m->saveName && m->saveName[0]) {
    target = m->saveName;
    flags |= SAVE_CHOOSENAME;
  } else if (m->name) {
    target = m->name;
  }
  // 6. The question.
  if (flags & SAVE_ASK) {
    if (!(m->state & STATE_MODIFIED)) return 0;
    UINT style = ((flags & SAVE_OFFERCANCEL) ? MB_YESNOCANCEL : MB_YESNO) | MB_ICONQUESTION;
    int16_t answer = Ask(host, style, 10, 11, target.empty() ? std::string(UntitledText()) : target);
    if (answer == IDCANCEL) return HOSTERR_CANCELLED;
    if (answer != IDYES) return 0;
  }
  // 7. A temporary file in the target's folder holds the older backup's place; a folder where it
  // cannot be made is reported until the user gives up.
  std::string temporary;
  for (;;) {
    if (!ChooseName(host, flags, &target)) return HOSTERR_CANCELLED;
    char made[platform::kTempNameInBytes];
    if (!IsFolder(target) && platform::GetTempFileNameIn(FolderOf(target).c_str(), "ani", made)) {
      temporary = made;
      break;
    }
    if (Ask(host, MB_OKCANCEL, 12, 13, target) != IDOK) return HOSTERR_CANCELLED;
  }
  // 8. The older backup moves over the temporary file (or the temporary file goes when there is
  // none), then the previous version takes the backup name.
  const std::string backup = BackupName(target);
  const bool older = Exists(backup), hadPrevious = Exists(target);
  int16_t code = older ? RenameFile(backup, temporary, m->previous)
                       : (platform::remove(temporary.c_str()) == 0 ? int16_t(0) : HOSTERR_FILEOP);
  if (code) {
    platform::remove(temporary.c_str());
    return code;
  }
  if ((code = RenameFile(target, backup, m->handle)) != 0) {
    if (older) RenameFile(temporary, backup, m->previous);
    return code;
  }
  // 9. The write, under a progress box.
  CurrentProgress() = OPENPROGRESS(host, m, 100, ModuleInstance(), 15, 16, target.c_str());
  HRESULT written = AVISaveV(target.c_str(), nullptr, &SAVEAVICALLBACK, int16_t(collected.streams.size()),
                             collected.streams.data(), collected.options.data());
  code = AVIERRMAP(written, 0);
  if (code == 0) SAVEAVICALLBACK(100);
  CLOSEPROGRESS(CurrentProgress());
  CurrentProgress() = nullptr;
  // 10. The medium goes over to the saved file.
  const HMMIO previousBefore = m->previous;
  int16_t settings = 0;  // the reopen went through, but the host's settings did not go back
  if (code == 0 && !(flags & SAVE_COPY)) {
    char* newName = static_cast<char*>(DUPBLOCK(target.c_str(), DWORD(target.size() + 1), 0));
    if (!newName) {
      code = HOSTERR_MEMORY;
    } else {
      char* oldName = m->name;
      m->name = newName;
      m->previous = m->handle;
      bool replaced = false;
      int16_t reopened = ReopenMedium(host, m, true, &replaced);
      if (replaced) {
        FREEBLOCK(oldName);
        settings = reopened;
      } else {
        FREEBLOCK(m->name);
        m->name = oldName;
        m->previous = previousBefore;
        code = reopened ? reopened : HOSTERR_UNSUPPORTED;
      }
    }
  }
  if (written == AVIERR_OK && !(flags & SAVE_COPY)) AVIFREE(m, 0x30, nullptr);
  // 11. A failed write or switch: the names as they were. The older backup only takes its name
  // back once the previous version has left it.
  if (code) {
    DeleteFile(target, 0);
    if (RenameFile(backup, target, m->handle) == 0 && older) RenameFile(temporary, backup, m->previous);
    return code;
  }
  // 12. The new backup stays (and the older one goes), or the older one comes back; so does the
  // older one when there was no previous version to take its place.
  const HMMIO backupHandle = (flags & SAVE_COPY) ? m->handle : m->previous;
  const HMMIO olderHandle = (flags & SAVE_COPY) ? m->previous : previousBefore;
  if ((flags & SAVE_KEEPBACKUP) && hadPrevious) {
    if (older) code = DeleteFile(temporary, olderHandle);
  } else {
    code = DeleteFile(backup, backupHandle);
    if (older) {
      int16_t moved = RenameFile(temporary, backup, olderHandle);
      if (!code) code = moved;
    }
  }
  return code ? code : settings;
}

}  // extern "C"
