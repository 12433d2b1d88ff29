// The "io" channel: the run-time library's low-level file descriptors. Counts are whole 32-bit
// counts (reads and writes loop until done); the write modes create or truncate the file, and
// reopening after SUSPEND keeps what was written.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "channel.h"
#include "channel_posix.h"

namespace qv::detail {

namespace {

class IoChannel final : public ChannelBase {
 public:
  ~IoChannel() override { CLOSE(); }

  int32_t ATTACHHANDLE(int32_t handle) override {
    CLOSE();
    fd = handle;
    ownsFile = 0;
    off_t at = fd >= 0 ? lseek(fd, 0, SEEK_CUR) : -1;
    return baseOffset = at >= 0 ? int32_t(at) : 0;
  }
  int16_t OPEN(int16_t newMode) override {
    if (newMode >= 0) mode = newMode;
    if (fd >= 0) {
      SEEK(0, QVSEEK_BASE);
    } else if (ownsFile && name) {
      fd = OpenRegularFile(name, mode == 0 ? O_RDONLY : O_RDWR | O_CREAT | O_TRUNC);
      if (fd >= 0) baseOffset = 0;
    }
    return fd >= 0 ? 1 : 0;
  }
  int32_t READ(void* buffer, int32_t count) override {
    return fd >= 0 && buffer ? ReadAll(fd, buffer, UsableCount(count)) : -1;
  }
  int32_t WRITE(const void* buffer, int32_t count) override {
    return fd >= 0 && buffer ? WriteAll(fd, buffer, UsableCount(count)) : -1;
  }
  int32_t SEEK(int32_t offset, int16_t origin) override {
    if (fd < 0) return -1;
    SeekDescriptor(fd, baseOffset, offset, origin);
    return TELL();
  }
  void CLOSE() override {
    if (ownsFile && fd >= 0) close(fd);
    if (ownsFile) fd = -1;
  }
  int32_t TELL() override {
    off_t at = fd >= 0 ? lseek(fd, 0, SEEK_CUR) : -1;
    return at >= 0 ? int32_t(uint32_t(at) - uint32_t(baseOffset)) : -1;
  }
  int32_t SIZE() override { return DescriptorSize(fd); }
  int32_t GETC() override {
    unsigned char byte = 0;
    return fd >= 0 && ReadAll(fd, &byte, 1) == 1 ? byte : -1;
  }

 protected:
  bool HasFile() const override { return fd >= 0; }
  // The base offset stays what it was, so the saved position means the same byte again.
  bool ReopenFile() override {
    if (!ownsFile || !name) return false;
    fd = OpenRegularFile(name, mode == 0 ? O_RDONLY : O_RDWR);
    return fd >= 0;
  }

 private:
  int fd = -1;
};

}  // namespace

QVFILEACCESS* NewIoChannel() { return new IoChannel; }

}  // namespace qv::detail
