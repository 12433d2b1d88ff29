// Descriptor helpers of the run-time channels: regular files only, whole 32-bit counts, seeks
// from a base offset, the length from the file status.
#include "channel_posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace qv::detail {

int OpenRegularFile(const char* path, int flags) {
  if (!path) return -1;
  // Non-blocking for the open only: a FIFO would otherwise wait for its other end.
  int fd = open(path, flags | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0) return -1;
  struct stat status;
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(fd);
    return -1;
  }
  int current = fcntl(fd, F_GETFL);
  if (current >= 0) fcntl(fd, F_SETFL, current & ~O_NONBLOCK);
  return fd;
}

int32_t ReadAll(int fd, void* buffer, int32_t count) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  int32_t done = 0;
  while (done < count) {
    ssize_t n = read(fd, bytes + done, size_t(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return done > 0 ? done : -1;
    if (n == 0) break;
    done += int32_t(n);
  }
  return done;
}

int32_t WriteAll(int fd, const void* buffer, int32_t count) {
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  int32_t done = 0;
  while (done < count) {
    ssize_t n = write(fd, bytes + done, size_t(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return done > 0 ? done : -1;
    if (n == 0) break;
    done += int32_t(n);
  }
  return done;
}

bool SeekDescriptor(int fd, int32_t base, int32_t offset, int16_t origin) {
  int whence = origin == 0 ? SEEK_SET : (origin == 1 ? SEEK_CUR : (origin == 2 ? SEEK_END : -1));
  if (whence < 0) return false;
  int64_t target = origin == 0 ? int64_t(base) + offset : int64_t(offset);
  return lseek(fd, off_t(target), whence) >= 0;
}

int32_t DescriptorSize(int fd) {
  struct stat status;
  if (fd < 0 || fstat(fd, &status) != 0) return 0;
  return int32_t(uint32_t(status.st_size));
}

}  // namespace qv::detail
