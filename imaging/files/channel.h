// What the four channel kinds share: the reference count, the owned copy of the path, the mode,
// the owns-file flag, the base offset and the position SUSPEND saves, with the operations that
// work the same in every kind. Each kind (channel.cpp "null", channel_stdio.cpp, channel_io.cpp,
// channel_win16io.cpp) adds its file and the operations that touch it.
#pragma once

#include <cstdint>

#include "qv/qvfileaccess.h"

namespace qv::detail {

class ChannelBase : public QVFILEACCESS {
 public:
  ChannelBase() = default;
  // Kinds close their file in their own destructor, while their CLOSE is still theirs.
  ~ChannelBase() override;
  ChannelBase(const ChannelBase&) = delete;
  ChannelBase& operator=(const ChannelBase&) = delete;

  int32_t* REFCOUNT() override { return &refCount; }
  void SETNAME(const char* path) override;
  int32_t SETBASEOFFSET(int32_t offset) override { return baseOffset = offset; }
  int16_t SETMODE(int16_t newMode) override { return mode = newMode; }
  // The file opened again without truncating it (a kind's ReopenFile), then SEEK back to the saved
  // position; true only when that position is reached.
  int16_t REOPEN() override;
  // Saves SEEK(0, 1) and closes, when a file is held.
  void SUSPEND() override;
  const char* NAME() override { return name; }
  int16_t MODE() override { return mode; }

 protected:
  // Whether the channel holds a file now.
  virtual bool HasFile() const = 0;
  // Opens the named file again after SUSPEND: for a write mode, read and write without
  // truncating, so the data written before SUSPEND stays. Answers whether a file is held.
  virtual bool ReopenFile() = 0;

  int32_t refCount = 0;
  char* name = nullptr;
  int16_t mode = 0;
  int16_t ownsFile = 0;
  int32_t baseOffset = 0;
  int32_t savedPosition = 0;
};

// A channel count that fits 32 bits: negative counts move nothing.
inline int32_t UsableCount(int32_t count) { return count > 0 ? count : 0; }

QVFILEACCESS* NewNullChannel();
QVFILEACCESS* NewStdioChannel();
QVFILEACCESS* NewIoChannel();
QVFILEACCESS* NewWin16IoChannel();

}  // namespace qv::detail
