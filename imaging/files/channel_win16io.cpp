// The "win16io" channel, the default kind: KERNEL file handles with 32-bit counts, and a 4096-byte
// read-ahead that serves GETC. Bytes still in the read-ahead count as unread everywhere: TELL, SEEK
// from the current position and SUSPEND report the position of the next byte to be handed out, and
// a WRITE first returns the file to it, so no byte is lost or skipped.
#include <sys/stat.h>

#include <cstring>

#include "channel.h"
#include "platform/kernel.h"

namespace qv::detail {

namespace {

constexpr int32_t kReadAhead = 4096;

class Win16IoChannel final : public ChannelBase {
 public:
  ~Win16IoChannel() override {
    // A borrowed handle is left at the next byte the channel would have handed out.
    if (!ownsFile && file >= 0) DropReadAhead();
    CLOSE();
    qvfree(readAhead);
  }

  int32_t ATTACHHANDLE(int32_t handle) override {
    CLOSE();
    file = HFILE(handle & 0xFFFF);
    ownsFile = 0;
    bytesLeft = 0;
    LONG at = file >= 0 ? _llseek(file, 0, 1) : -1;
    return baseOffset = at >= 0 ? at : 0;
  }
  int16_t OPEN(int16_t newMode) override {
    if (newMode >= 0) mode = newMode;
    if (file >= 0) {
      SEEK(0, QVSEEK_BASE);
    } else if (ownsFile && name) {
      // The base offset is kept.
      file = mode == 1 || mode == 3 ? _lcreat(name, 0) : _lopen(name, OF_READ);
      bytesLeft = 0;
    }
    return file >= 0 ? 1 : 0;
  }
  int32_t READ(void* buffer, int32_t count) override {
    if (!buffer) return -1;
    count = UsableCount(count);
    auto* bytes = static_cast<uint8_t*>(buffer);
    int32_t copied = 0;
    if (bytesLeft > 0) {
      copied = count < bytesLeft ? count : bytesLeft;
      std::memcpy(bytes, readAhead + cursor, size_t(copied));
      cursor += copied;
      bytesLeft -= copied;
      if (copied == count) return count;
    }
    LONG got = file >= 0 ? _hread(file, bytes + copied, count - copied) : -1;
    if (got < 0) return copied > 0 ? copied : -1;
    return copied + got;
  }
  int32_t WRITE(const void* buffer, int32_t count) override {
    if (file < 0 || !buffer) return -1;
    if (!DropReadAhead()) return -1;
    return _hwrite(file, buffer, UsableCount(count));
  }
  int32_t SEEK(int32_t offset, int16_t origin) override {
    if (file < 0) return -1;
    // From the next byte to be handed out, not from where the read-ahead left the file.
    if (DropReadAhead() && (origin == 0 || origin == 1 || origin == 2)) {
      int64_t target = origin == 0 ? int64_t(baseOffset) + offset : int64_t(offset);
      if (target >= INT32_MIN && target <= INT32_MAX) _llseek(file, LONG(target), origin);
    }
    return TELL();
  }
  void CLOSE() override {
    if (ownsFile && file >= 0) {
      _lclose(file);
      file = HFILE_ERROR;
      bytesLeft = 0;
    }
  }
  int32_t TELL() override {
    LONG at = file >= 0 ? _llseek(file, 0, 1) : -1;
    if (at < 0) return -1;
    return int32_t(uint32_t(at) - uint32_t(bytesLeft) - uint32_t(baseOffset));
  }
  int32_t SIZE() override {
    struct stat status;
    if (file < 0 || fstat(file, &status) != 0) return 0;
    return int32_t(uint32_t(status.st_size));
  }
  int32_t GETC() override {
    if (file < 0) return -1;
    if (!readAhead) readAhead = static_cast<uint8_t*>(qvmalloc(kReadAhead));
    if (!readAhead) {
      // No read-ahead to be had: one byte at a time.
      uint8_t byte = 0;
      return _hread(file, &byte, 1) == 1 ? byte : -1;
    }
    if (bytesLeft == 0) {
      UINT got = _lread(file, readAhead, UINT(kReadAhead));
      if (got == 0 || got == UINT(-1)) return -1;
      bytesLeft = got;
      cursor = 0;
    }
    --bytesLeft;
    return readAhead[cursor++];
  }

 protected:
  bool HasFile() const override { return file >= 0; }
  bool ReopenFile() override {
    if (!ownsFile || !name) return false;
    file = _lopen(name, mode == 1 || mode == 3 ? OF_READWRITE : OF_READ);
    bytesLeft = 0;
    return file >= 0;
  }

 private:
  // Returns the file to the next byte to be handed out and empties the read-ahead; false when the
  // file cannot be moved back (the read-ahead is kept then).
  bool DropReadAhead() {
    if (bytesLeft == 0) return true;
    if (_llseek(file, -bytesLeft, 1) < 0) return false;
    bytesLeft = 0;
    return true;
  }

  HFILE file = HFILE_ERROR;
  uint8_t* readAhead = nullptr;  // 4096 bytes from the first GETC on
  int32_t cursor = 0;
  int32_t bytesLeft = 0;
};

}  // namespace

QVFILEACCESS* NewWin16IoChannel() { return new Win16IoChannel; }

}  // namespace qv::detail
