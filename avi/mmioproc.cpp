// AVIMMIOPROC: DOS file I/O over the kernel's OpenFile and file calls, keeping per file the DOS
// handle (adwInfo[0]), a delete-on-close flag (adwInfo[1]) and a global-memory copy of the full
// path (adwInfo[2]). Renaming or deleting the very file held open (told by its identity) closes
// it, moves it (a delete: to a new temporary file in its own folder) and reopens it at the same
// position; a failed move reopens it where it was. The registry of handle words is shared by
// every task; all calls come on the calling task's thread.
#include "avi/mmioproc.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>

#include "platform/kernel.h"

namespace {

constexpr LPARAM kNoFile = HFILE_ERROR;

struct Registry {
  std::map<int32_t, HMMIO*> words;
  int32_t next = 1;
};

Registry& registry() {
  static auto* r = new Registry;
  return *r;
}

// The listed word of the decimal number at the start of the name, or null.
HMMIO* listed_word(const char* name) {
  const char* p = name;
  bool negative = *p == '-';
  if (negative) ++p;
  if (*p < '0' || *p > '9') return nullptr;
  int64_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    if (value > INT32_MAX) return nullptr;
  }
  if (negative) return nullptr;
  auto it = registry().words.find(int32_t(value));
  return it == registry().words.end() ? nullptr : it->second;
}

char* kept_path(const MMIOINFO* info) { return reinterpret_cast<char*>(info->adwInfo[2]); }

void free_path(MMIOINFO* info) {
  if (char* path = kept_path(info)) GlobalFree(GlobalHandle(path));
  info->adwInfo[2] = 0;
}

// A global-memory copy of the text, or null.
char* copy_text(const char* text) {
  size_t n = std::strlen(text) + 1;
  HGLOBAL block = GlobalAlloc(GMEM_FIXED, DWORD(n));
  if (!block) return nullptr;
  auto* copy = static_cast<char*>(GlobalLock(block));
  std::memcpy(copy, text, n);
  return copy;
}

UINT open_mode(const MMIOINFO* info) { return UINT(info->dwFlags & 0xFFFF); }

// Opens the path with the mode, at lDiskOffset, as the file of info. On success the kept path
// becomes the full path (when keep is set and a copy can be made). False when it cannot be opened.
bool reopen(MMIOINFO* info, const char* path, UINT mode, bool keep) {
  OFSTRUCT of;
  HFILE file = OpenFile(path, &of, mode);
  if (file == HFILE_ERROR) return false;
  info->adwInfo[0] = file;
  if (keep) {
    if (char* copy = copy_text(of.szPathName)) {
      free_path(info);
      info->adwInfo[2] = reinterpret_cast<LPARAM>(copy);
    }
  }
  if (_llseek(file, info->lDiskOffset, 0) != info->lDiskOffset) info->lDiskOffset = _llseek(file, 0, 1);
  return true;
}

void close_file(MMIOINFO* info) {
  if (info->adwInfo[0] != kNoFile) _lclose(HFILE(info->adwInfo[0]));
  info->adwInfo[0] = kNoFile;
}

LRESULT open(MMIOINFO* info, const char* name) {
  if (!name) return MMIOERR_CANNOTOPEN;
  info->adwInfo[0] = kNoFile;
  info->adwInfo[1] = 0;
  info->adwInfo[2] = 0;
  HMMIO* word = listed_word(name);
  const char* plus = std::strchr(name, '+');
  const char* path = plus ? plus + 1 : name;
  OFSTRUCT of;
  HFILE file = OpenFile(path, &of, open_mode(info));
  if (file == HFILE_ERROR) return MMIOERR_CANNOTOPEN;
  char* copy = copy_text(of.szPathName);
  if (!copy) {
    _lclose(file);
    return MMIOERR_OUTOFMEMORY;
  }
  info->adwInfo[0] = file;
  info->adwInfo[2] = reinterpret_cast<LPARAM>(copy);
  info->lDiskOffset = 0;
  if (word) *word = info->hmmio;
  return 0;
}

LRESULT close(MMIOINFO* info) {
  close_file(info);
  if (char* path = kept_path(info)) {
    if (info->adwInfo[1]) platform::remove(path);
    free_path(info);
  }
  info->adwInfo[1] = 0;
  return 0;
}

// The full path of a name, as OpenFile makes it; empty when it cannot be made.
std::string full_path(const char* name) {
  OFSTRUCT of;
  if (OpenFile(name, &of, OF_PARSE) == HFILE_ERROR) return {};
  return of.szPathName;
}

// True when the name is the file this procedure holds open (the very file, not one that took its
// name later): the moves below close and reopen only that file.
bool is_open_file(const MMIOINFO* info, const char* name) {
  return info->adwInfo[0] != kNoFile && platform::IsSameFile(HFILE(info->adwInfo[0]), name);
}

LRESULT rename_open(MMIOINFO* info, const char* from, const char* to) {
  if (!from || !to) return MMIOERR_FILENOTFOUND;
  const bool ours = is_open_file(info, from);
  if (platform::rename(from, to) == 0) {
    // The file moved while open: its kept path follows it.
    if (ours) {
      std::string moved = full_path(to);
      if (char* copy = moved.empty() ? nullptr : copy_text(moved.c_str())) {
        free_path(info);
        info->adwInfo[2] = reinterpret_cast<LPARAM>(copy);
      }
    }
    return 0;
  }
  if (!kept_path(info)) return MMIOERR_OUTOFMEMORY;
  if (!ours) return MMIOERR_FILENOTFOUND;
  const UINT mode = open_mode(info) & ~UINT(MMIO_CREATE);
  close_file(info);
  if (platform::rename(from, to) != 0) {
    reopen(info, from, mode, true);
    return MMIOERR_FILENOTFOUND;
  }
  // Opened again without MMIO_CREATE, which would empty the file just moved.
  if (!reopen(info, to, mode, true)) return MMIOERR_FILENOTFOUND;
  return 0;
}

// The folder of a path ("." for a bare name, "/" for one at the root).
std::string folder_of(const char* path) {
  std::string folder(path);
  size_t slash = folder.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : folder.substr(0, slash);
}

LRESULT delete_open(MMIOINFO* info, const char* name) {
  if (!name) return MMIOERR_FILENOTFOUND;
  if (platform::remove(name) == 0) return 0;
  if (!kept_path(info)) return MMIOERR_OUTOFMEMORY;
  if (!is_open_file(info, name)) return MMIOERR_FILENOTFOUND;
  // A new file beside it, so that moving the open file there stays on one file system; the move
  // replaces that empty file.
  char temporary[platform::kTempNameInBytes];
  if (!platform::GetTempFileNameIn(folder_of(name).c_str(), "ani", temporary)) return MMIOERR_FILENOTFOUND;
  const UINT mode = open_mode(info) & ~UINT(MMIO_CREATE);
  close_file(info);
  if (platform::rename(name, temporary) != 0) {
    platform::remove(temporary);
    reopen(info, name, mode, true);
    return MMIOERR_FILENOTFOUND;
  }
  if (!reopen(info, temporary, mode, true)) {
    if (platform::rename(temporary, name) == 0) reopen(info, name, mode, true);
    return MMIOERR_FILENOTFOUND;
  }
  info->adwInfo[1] = 1;  // gone for good when it is closed
  return 0;
}

}  // namespace

extern "C" LRESULT AVIMMIOPROC(MMIOINFO* info, UINT message, LPARAM p1, LPARAM p2) {
  if (!info) return MMIOERR_CANNOTOPEN;
  HFILE file = HFILE(info->adwInfo[0]);
  switch (message) {
    case MMIOM_OPEN:
      return open(info, reinterpret_cast<const char*>(p1));
    case MMIOM_CLOSE:
      return close(info);
    case MMIOM_READ: {
      LONG n = _hread(file, reinterpret_cast<void*>(p1), LONG(p2));
      if (n > 0) info->lDiskOffset += n;
      return n;
    }
    case MMIOM_WRITE:
    case MMIOM_WRITEFLUSH: {
      LONG n = _hwrite(file, reinterpret_cast<const void*>(p1), LONG(p2));
      if (n > 0) info->lDiskOffset += n;
      return n;
    }
    case MMIOM_SEEK: {
      LONG at = _llseek(file, LONG(p1), int16_t(p2 & 0xFFFF));
      if (at >= 0) info->lDiskOffset = at;
      return at;
    }
    case MMIOM_RENAME:
      return platform::rename(reinterpret_cast<const char*>(p1), reinterpret_cast<const char*>(p2)) == 0
                 ? 0
                 : MMIOERR_FILENOTFOUND;
    case MMIOM_RENAMEOPEN:
      return rename_open(info, reinterpret_cast<const char*>(p1), reinterpret_cast<const char*>(p2));
    case MMIOM_DELETEOPEN:
      return delete_open(info, reinterpret_cast<const char*>(p1));
    default:
      return MMIOERR_BASE;
  }
}

namespace blpavi {

void InstallMmioProc() { mmioInstallIOProc(FOURCC_XQZ, AVIMMIOPROC, MMIO_INSTALLPROC | MMIO_GLOBALPROC); }

void RemoveMmioProc() { mmioInstallIOProc(FOURCC_XQZ, AVIMMIOPROC, MMIO_REMOVEPROC | MMIO_GLOBALPROC); }

int32_t ListHandleWord(HMMIO* word) {
  if (!word) return 0;
  Registry& r = registry();
  for (const auto& [id, listed] : r.words)
    if (listed == word) return id;
  if (r.next == INT32_MAX) return 0;
  int32_t id = r.next++;
  r.words[id] = word;
  return id;
}

void ForgetHandleWord(HMMIO* word) {
  Registry& r = registry();
  for (auto it = r.words.begin(); it != r.words.end(); ++it) {
    if (it->second == word) {
      r.words.erase(it);
      return;
    }
  }
}

std::string MmioName(HMMIO* word, const std::string& path) {
  int32_t id = ListHandleWord(word);
  if (id == 0) return {};
  return std::to_string(id) + ".XQZ+" + path;
}

}  // namespace blpavi
