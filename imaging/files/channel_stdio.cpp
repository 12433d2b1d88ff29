// The "stdio" channel: the run-time library's buffered streams. Counts are whole 32-bit counts, the
// stream is repositioned whenever reading follows writing or the other way round (as buffered
// streams require), and reopening after SUSPEND keeps what was written. A borrowed file is a
// run-time file descriptor, over which the channel keeps an unbuffered stream of its own, so the
// descriptor's position always is the channel's and the descriptor is never closed.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "channel.h"
#include "channel_posix.h"

namespace qv::detail {

namespace {

class StdioChannel final : public ChannelBase {
 public:
  ~StdioChannel() override {
    CLOSE();
    DropStream();
  }

  int32_t ATTACHHANDLE(int32_t handle) override {
    CLOSE();
    DropStream();
    ownsFile = 0;
    baseOffset = 0;
    int access = handle >= 0 ? fcntl(handle, F_GETFL) : -1;
    int copy = access >= 0 ? fcntl(handle, F_DUPFD_CLOEXEC, 0) : -1;
    if (copy < 0) return 0;
    access &= O_ACCMODE;
    stream = fdopen(copy, access == O_RDONLY ? "rb" : (access == O_WRONLY ? "wb" : "r+b"));
    if (!stream) {
      close(copy);
      return 0;
    }
    setvbuf(stream, nullptr, _IONBF, 0);
    off_t at = ftello(stream);
    return baseOffset = at >= 0 ? int32_t(at) : 0;
  }
  int16_t OPEN(int16_t newMode) override {
    if (newMode >= 0) mode = newMode;
    if (stream) {
      SEEK(0, QVSEEK_BASE);
    } else if (ownsFile && name) {
      if (OpenStream(mode == 0 ? O_RDONLY : O_RDWR | O_CREAT | O_TRUNC, mode == 0 ? "rb" : "w+b")) {
        off_t at = ftello(stream);
        baseOffset = at >= 0 ? int32_t(at) : 0;
      }
    }
    return stream ? 1 : 0;
  }
  int32_t READ(void* buffer, int32_t count) override {
    if (!stream || !buffer) return -1;
    Turn(Reading);
    return int32_t(fread(buffer, 1, size_t(UsableCount(count)), stream));
  }
  int32_t WRITE(const void* buffer, int32_t count) override {
    if (!stream || !buffer) return -1;
    Turn(Writing);
    return int32_t(fwrite(buffer, 1, size_t(UsableCount(count)), stream));
  }
  int32_t SEEK(int32_t offset, int16_t origin) override {
    if (!stream) return -1;
    int whence = origin == 0 ? SEEK_SET : (origin == 1 ? SEEK_CUR : (origin == 2 ? SEEK_END : -1));
    if (whence >= 0) {
      int64_t target = origin == 0 ? int64_t(baseOffset) + offset : int64_t(offset);
      if (fseeko(stream, off_t(target), whence) == 0) direction = Either;
    }
    return TELL();
  }
  void CLOSE() override {
    if (ownsFile && stream) {
      fclose(stream);
      stream = nullptr;
    }
  }
  int32_t TELL() override {
    off_t at = stream ? ftello(stream) : -1;
    return at >= 0 ? int32_t(uint32_t(at) - uint32_t(baseOffset)) : -1;
  }
  int32_t SIZE() override {
    if (!stream) return 0;
    int32_t here = TELL();
    int32_t end = SEEK(0, QVSEEK_END);
    SEEK(here, QVSEEK_BASE);
    return end;
  }
  int32_t GETC() override {
    if (!stream) return -1;
    Turn(Reading);
    int c = fgetc(stream);
    return c == EOF ? -1 : c;
  }

 protected:
  bool HasFile() const override { return stream != nullptr; }
  // The base offset stays what it was, so the saved position means the same byte again.
  bool ReopenFile() override {
    return ownsFile && name && OpenStream(mode == 0 ? O_RDONLY : O_RDWR, mode == 0 ? "rb" : "r+b");
  }

 private:
  enum Direction { Either, Reading, Writing };

  bool OpenStream(int flags, const char* streamMode) {
    int fd = OpenRegularFile(name, flags);
    if (fd < 0) return false;
    stream = fdopen(fd, streamMode);
    if (!stream) {
      close(fd);
      return false;
    }
    direction = Either;
    return true;
  }
  // A stream must be repositioned between writing and reading.
  void Turn(Direction next) {
    if (direction != Either && direction != next) fseeko(stream, 0, SEEK_CUR);
    direction = next;
  }
  // The channel's own stream over a borrowed descriptor.
  void DropStream() {
    if (stream && !ownsFile) fclose(stream);
    if (!ownsFile) stream = nullptr;
  }

  FILE* stream = nullptr;
  Direction direction = Either;
};

}  // namespace

QVFILEACCESS* NewStdioChannel() { return new StdioChannel; }

}  // namespace qv::detail
