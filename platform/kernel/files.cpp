// DOS-style file calls over POSIX descriptors: open, create, read and write with 16-bit and 32-bit
// counts, seek, close. Only descriptors handed out here are accepted, so a stray handle can never
// close or write a file the caller did not open. Tests inject failures by call and path.
#include "files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/kernel.h"
#include "platform/testing.h"

namespace {

using platform::testing::FileFault;
using platform::testing::FileOp;

struct Files {
  std::unordered_map<int, std::string> open;  // descriptor -> the path it was opened with
  std::vector<FileFault> faults;
};

Files& files() {
  static auto* f = new Files;  // never destroyed: files may be closed during exit
  return *f;
}

const std::string* path_of(HFILE file) {
  auto& open = files().open;
  auto it = open.find(file);
  return it == open.end() ? nullptr : &it->second;
}

// Moves a descriptor off the standard streams' numbers and makes sure it fits a 16-bit handle;
// answers the handle, or -1 (descriptor closed) when that cannot be done.
HFILE adopt(int fd, const char* path) {
  if (fd < 0) return HFILE_ERROR;
  if (fd <= STDERR_FILENO) {
    int high = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    close(fd);
    if (high < 0) return HFILE_ERROR;
    fd = high;
  }
  if (fd > INT16_MAX) {
    close(fd);
    errno = EMFILE;
    return HFILE_ERROR;
  }
  try {
    files().open[fd] = path;
  } catch (...) {
    close(fd);
    errno = ENOMEM;
    return HFILE_ERROR;
  }
  return HFILE(fd);
}

// Opens without waiting (a FIFO would block the open, and later every read, until a writer came)
// and refuses what is not a file to read and write: folders, FIFOs and sockets.
int open_file(const char* path, int flags) {
  int fd = open(path, flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
    const bool folder = S_ISDIR(st.st_mode);
    close(fd);
    errno = folder ? EISDIR : EINVAL;
    return -1;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

int64_t read_all(int fd, uint8_t* buffer, int64_t count) {
  int64_t done = 0;
  while (done < count) {
    ssize_t n = read(fd, buffer + done, size_t(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return done > 0 ? done : -1;
    if (n == 0) break;
    done += n;
  }
  return done;
}

int64_t write_all(int fd, const uint8_t* buffer, int64_t count) {
  int64_t done = 0;
  while (done < count) {
    ssize_t n = write(fd, buffer + done, size_t(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return done > 0 ? done : -1;
    if (n == 0) break;
    done += n;
  }
  return done;
}

// Reads or writes through one of the handles given out here; -1 for any other handle.
int64_t transfer(HFILE file, FileOp op, void* buffer, const void* source, int64_t count) {
  const std::string* path = path_of(file);
  if (!path || count < 0 || (count > 0 && !buffer && !source)) {
    errno = EBADF;
    return -1;
  }
  if (platform::detail::FileFaultHits(op, *path)) return -1;
  if (count == 0) return 0;
  return op == FileOp::Read ? read_all(file, static_cast<uint8_t*>(buffer), count)
                            : write_all(file, static_cast<const uint8_t*>(source), count);
}

}  // namespace

namespace platform::detail {

HFILE AdoptDescriptor(int fd, const char* path) { return adopt(fd, path); }

bool FileFaultHits(FileOp op, const std::string& path) {
  bool hit = false;
  for (FileFault& f : files().faults) {
    if (f.op != op || path.find(f.path) == std::string::npos) continue;
    if (f.pass > 0) {
      --f.pass;
    } else if (f.fail != 0) {
      if (f.fail > 0) --f.fail;
      hit = true;
    }
  }
  if (hit) errno = EIO;
  return hit;
}

bool IsOurFile(HFILE file) { return path_of(file) != nullptr; }

}  // namespace platform::detail

HFILE _lopen(const char* path, int16_t mode) {
  if (!path) return HFILE_ERROR;
  int access;
  switch (mode & 3) {
    case OF_READ:
      access = O_RDONLY;
      break;
    case OF_WRITE:
      access = O_WRONLY;
      break;
    case OF_READWRITE:
      access = O_RDWR;
      break;
    default:
      return HFILE_ERROR;
  }
  if (platform::detail::FileFaultHits(FileOp::Open, path)) return HFILE_ERROR;
  return adopt(open_file(path, access), path);
}

HFILE _lcreat(const char* path, int16_t attribute) {
  if (!path) return HFILE_ERROR;
  if (platform::detail::FileFaultHits(FileOp::Create, path)) return HFILE_ERROR;
  return adopt(open_file(path, O_RDWR | O_CREAT | O_TRUNC), path);
}

UINT _lread(HFILE file, void* buffer, UINT count) {
  int64_t n = transfer(file, FileOp::Read, buffer, nullptr, count);
  return n < 0 ? UINT(-1) : UINT(n);
}

UINT _lwrite(HFILE file, const void* buffer, UINT count) {
  int64_t n = transfer(file, FileOp::Write, nullptr, buffer, count);
  return n < 0 ? UINT(-1) : UINT(n);
}

LONG _hread(HFILE file, void* buffer, LONG count) {
  return LONG(transfer(file, FileOp::Read, buffer, nullptr, count));
}

LONG _hwrite(HFILE file, const void* buffer, LONG count) {
  return LONG(transfer(file, FileOp::Write, nullptr, buffer, count));
}

LONG _llseek(HFILE file, LONG offset, int16_t origin) {
  const std::string* path = path_of(file);
  if (!path || origin < 0 || origin > 2) return -1;
  if (platform::detail::FileFaultHits(FileOp::Seek, *path)) return -1;
  static constexpr int whence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
  off_t before = lseek(file, 0, SEEK_CUR);
  off_t after = lseek(file, offset, whence[origin]);
  if (after < 0) return -1;
  if (after > INT32_MAX) {
    // A position the 32-bit answer cannot carry: stay where the file was.
    if (before >= 0) lseek(file, before, SEEK_SET);
    errno = EOVERFLOW;
    return -1;
  }
  return LONG(after);
}

HFILE _lclose(HFILE file) {
  auto& open = files().open;
  auto it = open.find(file);
  if (it == open.end()) return HFILE_ERROR;
  open.erase(it);
  // The descriptor is released whatever close answers; an error means data may be lost.
  return close(file) == 0 ? 0 : HFILE_ERROR;
}

namespace platform::testing {

void InjectFileFault(FileFault fault) { files().faults.push_back(std::move(fault)); }

void ResetFileFaults() { files().faults.clear(); }

int32_t OpenFileCount() { return int32_t(files().open.size()); }

}  // namespace platform::testing
