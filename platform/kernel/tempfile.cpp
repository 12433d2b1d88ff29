// Temporary file names: "~" + prefix + four hex digits + ".tmp" in the temporary directory. A name
// chosen here is made as a new file at once (O_EXCL, mode 0600, no link followed), so two callers
// can never be handed the same file and a link planted under the name leads nowhere. Scratch files
// are made the same way, opened once and removed from the folder at once.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "files.h"
#include "platform/kernel.h"

namespace {

constexpr size_t kNameBytes = 144;  // the caller's buffer, terminating zero included

std::string temp_dir() {
  const char* env = std::getenv("TMPDIR");
  std::string dir = (env && env[0] == '/') ? env : "/tmp";
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  if (dir == "/") dir.clear();
  return dir;
}

std::string temp_name(const std::string& dir, const std::string& prefix, UINT number) {
  char digits[8];
  std::snprintf(digits, sizeof digits, "%04X", unsigned(number));
  return dir + "/~" + prefix + digits + ".tmp";
}

// Where the search for a free number starts: moves on with every call, so names chosen one after
// another are found at the first try.
UINT next_start() {
  static unsigned next = unsigned(std::time(nullptr)) ^ (unsigned(getpid()) << 4);
  unsigned n = next++ % 0xFFFFu;
  return UINT(n + 1);  // 1 to 0xFFFF
}

}  // namespace

UINT GetTempFileName(BYTE drive, const char* prefix, UINT unique, char* name) {
  if (!name) return 0;
  name[0] = '\0';
  std::string kept = prefix ? std::string(prefix, strnlen(prefix, 3)) : std::string();
  if (kept.find('/') != std::string::npos) return 0;  // would reach outside the directory
  const std::string dir = temp_dir();
  // Every number has four digits, so one length check covers them all.
  if (temp_name(dir, kept, 1).size() >= kNameBytes) return 0;

  if (unique != 0) {
    std::string path = temp_name(dir, kept, unique);
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return 0;
    std::memcpy(name, path.c_str(), path.size() + 1);
    return unique;
  }

  UINT start = next_start();
  if (platform::detail::FileFaultHits(platform::testing::FileOp::TempFile, temp_name(dir, kept, start)))
    return 0;
  for (unsigned i = 0; i < 0xFFFFu; ++i) {
    UINT number = UINT((start - 1 + i) % 0xFFFFu + 1);
    std::string path = temp_name(dir, kept, number);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return 0;
    }
    fchmod(fd, 0600);  // exactly 0600, whatever the umask took away
    close(fd);
    std::memcpy(name, path.c_str(), path.size() + 1);
    return number;
  }
  return 0;
}

namespace platform {

HFILE OpenScratchFile(const char* prefix) {
  std::string kept = prefix ? std::string(prefix, strnlen(prefix, 3)) : std::string();
  if (kept.find('/') != std::string::npos) return HFILE_ERROR;
  const std::string dir = temp_dir();
  UINT start = next_start();
  if (detail::FileFaultHits(testing::FileOp::TempFile, temp_name(dir, kept, start))) return HFILE_ERROR;
  for (unsigned i = 0; i < 0xFFFFu; ++i) {
    std::string path = temp_name(dir, kept, UINT((start - 1 + i) % 0xFFFFu + 1));
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return HFILE_ERROR;
    }
    fchmod(fd, 0600);
    // Gone from the folder before anything is written: only this descriptor reaches the file.
    unlink(path.c_str());
    return detail::AdoptDescriptor(fd, path.c_str());
  }
  return HFILE_ERROR;
}

UINT GetTempFileNameIn(const char* folder, const char* prefix, char* name) {
  if (!name) return 0;
  name[0] = '\0';
  if (!folder || !folder[0]) return 0;
  std::string kept = prefix ? std::string(prefix, strnlen(prefix, 3)) : std::string();
  if (kept.find('/') != std::string::npos) return 0;
  std::string dir = folder;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  if (dir == "/") dir.clear();
  if (temp_name(dir, kept, 1).size() >= kTempNameInBytes) return 0;
  // The folder is resolved once; every name is then made inside that very folder.
  int dirFd = open(dir.empty() ? "/" : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return 0;
  UINT start = next_start();
  UINT made = 0;
  if (!detail::FileFaultHits(testing::FileOp::TempFile, temp_name(dir, kept, start))) {
    for (unsigned i = 0; i < 0xFFFFu; ++i) {
      UINT number = UINT((start - 1 + i) % 0xFFFFu + 1);
      std::string path = temp_name(dir, kept, number);
      std::string leaf = path.substr(dir.size() + 1);
      int fd = openat(dirFd, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
      if (fd < 0) {
        if (errno == EEXIST) continue;
        break;
      }
      fchmod(fd, 0600);
      close(fd);
      std::memcpy(name, path.c_str(), path.size() + 1);
      made = number;
      break;
    }
  }
  close(dirFd);
  return made;
}

}  // namespace platform
