// Files by name: OpenFile with its full-path record, the run-time library's rename and remove
// (which tests can fail by path), chsize on an open handle, whether a name is an open file, and the
// task's critical-error mode.
// Full paths are made absolute and kept whole; one that does not fit the record fails the call.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "files.h"
#include "platform/kernel.h"

namespace {

using platform::testing::FileOp;

// The name made absolute against the current folder, with "." and ".." parts and repeated
// slashes resolved by text (links are not followed). Empty when the current folder is unknown.
std::string full_path(const char* name) {
  std::string joined;
  if (name[0] != '/') {
    std::vector<char> cwd(4096);
    while (!getcwd(cwd.data(), cwd.size())) {
      if (errno != ERANGE || cwd.size() > (1u << 20)) return {};
      cwd.resize(cwd.size() * 2);
    }
    joined = cwd.data();
    joined += '/';
  }
  joined += name;
  std::vector<std::string> parts;
  size_t at = 0;
  while (at <= joined.size()) {
    size_t slash = joined.find('/', at);
    if (slash == std::string::npos) slash = joined.size();
    std::string part = joined.substr(at, slash - at);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(std::move(part));
    }
    at = slash + 1;
  }
  std::string out;
  for (const std::string& part : parts) out += "/" + part;
  return out.empty() ? "/" : out;
}

UINT g_error_mode = 0;

}  // namespace

HFILE OpenFile(const char* name, OFSTRUCT* info, UINT mode) {
  if (!info) return HFILE_ERROR;
  std::string path;
  if (mode & OF_REOPEN) {
    path.assign(info->szPathName, strnlen(info->szPathName, sizeof info->szPathName));
  } else {
    if (!name || !name[0]) {
      info->nErrCode = ENOENT;
      return HFILE_ERROR;
    }
    path = full_path(name);
  }
  info->cBytes = BYTE(sizeof(OFSTRUCT) > 255 ? 255 : sizeof(OFSTRUCT));
  info->fFixedDisk = 1;
  std::memset(info->reserved, 0, sizeof info->reserved);
  if (path.empty() || path.size() >= sizeof info->szPathName) {
    info->nErrCode = ENAMETOOLONG;
    return HFILE_ERROR;
  }
  std::memcpy(info->szPathName, path.c_str(), path.size() + 1);
  info->nErrCode = 0;
  if (mode & OF_PARSE) return 0;

  HFILE file = HFILE_ERROR;
  if (mode & OF_DELETE) {
    if (platform::remove(path.c_str()) == 0) return 1;
  } else if (mode & OF_CREATE) {
    file = _lcreat(path.c_str(), 0);
  } else {
    file = _lopen(path.c_str(), int16_t(mode & 3));
  }
  if (file != HFILE_ERROR && (mode & OF_EXIST)) {
    _lclose(file);
    return 1;
  }
  if (file == HFILE_ERROR) info->nErrCode = UINT(errno ? errno : EIO);
  return file;
}

int16_t chsize(HFILE file, LONG size) {
  if (size < 0 || !platform::detail::IsOurFile(file)) return -1;
  return ftruncate(file, off_t(size)) == 0 ? 0 : -1;
}

namespace platform {

int16_t rename(const char* from, const char* to) {
  if (!from || !to) {
    errno = EINVAL;
    return -1;
  }
  if (detail::FileFaultHits(FileOp::Rename, from)) return -1;
  return ::rename(from, to) == 0 ? 0 : -1;
}

bool IsSameFile(HFILE file, const char* name) {
  if (!name || !detail::IsOurFile(file)) return false;
  struct stat open{}, named{};
  if (fstat(file, &open) != 0 || lstat(name, &named) != 0) return false;
  return open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

int16_t remove(const char* name) {
  if (!name) {
    errno = EINVAL;
    return -1;
  }
  if (detail::FileFaultHits(FileOp::Remove, name)) return -1;
  return ::unlink(name) == 0 ? 0 : -1;
}

}  // namespace platform

UINT SetErrorMode(UINT mode) {
  UINT previous = g_error_mode;
  g_error_mode = mode;
  return previous;
}
