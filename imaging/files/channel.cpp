// File-access channels: NEWQVFILEACCESS makes a channel by kind name, the operations every kind
// shares (name, modes, suspending and reopening at the saved position), and the "null" channel,
// which has no file and only counts a position: what it reads is zeros and what it writes is
// dropped.
#include "channel.h"

#include <cstring>

namespace qv::detail {

ChannelBase::~ChannelBase() { qvfree(name); }

void ChannelBase::SETNAME(const char* path) {
  ownsFile = 1;
  qvfree(name);
  name = nullptr;
  if (!path) return;
  size_t length = std::strlen(path);
  name = static_cast<char*>(qvmalloc(length + 1));
  if (name) std::memcpy(name, path, length + 1);
}

int16_t ChannelBase::REOPEN() {
  bool held = HasFile() ? OPEN(-1) != 0 : ReopenFile();
  if (!held) return 0;
  return SEEK(savedPosition, QVSEEK_BASE) == savedPosition ? 1 : 0;
}

void ChannelBase::SUSPEND() {
  if (!HasFile()) return;
  savedPosition = SEEK(0, QVSEEK_CURRENT);
  CLOSE();
}

namespace {

class NullChannel final : public ChannelBase {
 public:
  ~NullChannel() override { CLOSE(); }

  int32_t ATTACHHANDLE(int32_t handle) override {
    file = handle;
    attached = true;
    ownsFile = 0;
    return baseOffset = position;
  }
  int16_t OPEN(int16_t newMode) override {
    if (newMode >= 0) mode = newMode;
    if (attached) {
      position = baseOffset;  // over a borrowed "file", opening rewinds to the base offset
    } else if (name) {
      file = 0;
      position = 0;
      baseOffset = 0;
    }
    open = true;
    return 1;
  }
  int32_t READ(void* buffer, int32_t count) override {
    count = UsableCount(count);
    // There is nothing to read, so the caller gets zeros rather than what its buffer held.
    if (buffer && count > 0) std::memset(buffer, 0, size_t(count));
    position += count;
    return count;
  }
  int32_t WRITE(const void*, int32_t count) override {
    count = UsableCount(count);
    position += count;
    return count;
  }
  int32_t SEEK(int32_t offset, int16_t origin) override {
    if (origin == QVSEEK_BASE) {
      position = int32_t(uint32_t(baseOffset) + uint32_t(offset));
    } else if (origin == QVSEEK_CURRENT) {
      position = int32_t(uint32_t(position) + uint32_t(offset));
    }
    return int32_t(uint32_t(position) - uint32_t(baseOffset));
  }
  void CLOSE() override {
    if (ownsFile) position = 0;
    if (ownsFile) open = false;
  }
  int32_t TELL() override { return int32_t(uint32_t(position) - uint32_t(baseOffset)); }
  int32_t SIZE() override { return position; }
  int32_t GETC() override { return 0; }

 protected:
  bool HasFile() const override { return attached || open; }
  // Like the file kinds, reopening keeps the base offset.
  bool ReopenFile() override { return open = true; }

 private:
  int32_t file = 0;  // whatever ATTACHHANDLE was given; never used as a file
  bool attached = false;
  bool open = false;
  int32_t position = 0;
};

}  // namespace

QVFILEACCESS* NewNullChannel() { return new NullChannel; }

}  // namespace qv::detail

QVFILEACCESS* NEWQVFILEACCESS(const char* kind) {
  using Maker = QVFILEACCESS* (*)();
  struct Kind {
    const char* name;
    Maker make;
  };
  static const Kind kinds[] = {{"null", qv::detail::NewNullChannel},
                               {"stdio", qv::detail::NewStdioChannel},
                               {"io", qv::detail::NewIoChannel},
                               {"win16io", qv::detail::NewWin16IoChannel}};
  if (!kind) return qv::detail::NewWin16IoChannel();
  for (const Kind& k : kinds) {
    if (std::strcmp(k.name, kind) == 0) return k.make();
  }
  return nullptr;
}
