// File-access channels: QVFILEACCESS, the counted channel to one file through which the library,
// its checkpoint file and the format modules read and write every byte. A channel keeps a base
// offset (the file position that counts as 0) and can be suspended (file closed, position kept)
// and reopened. The interface is pure and header-only: format modules call it through its
// virtual table and link nothing of the library.
#pragma once

#include <cstdint>

#include "qv/qvdefs.h"

// Channel modes: 0 read; any other mode writes (1 and 3 create or truncate the file when a channel
// over a path is opened).
constexpr int16_t QVFILEACCESS_READ = 0;
constexpr int16_t QVFILEACCESS_WRITE = 1;
constexpr int16_t QVFILEACCESS_READWRITE = 3;

// SEEK origins.
constexpr int16_t QVSEEK_BASE = 0;     // from the base offset
constexpr int16_t QVSEEK_CURRENT = 1;  // from the current position
constexpr int16_t QVSEEK_END = 2;      // from the end of the file

class QVFILEACCESS : public QVHEAPOBJECT {
 public:
  // Closes a file the channel opened; a file given through ATTACHHANDLE stays open.
  virtual ~QVFILEACCESS() {}
  // The 32-bit count. A channel is made with 0; each holder adds one and the holder that brings it
  // back to 0 deletes the channel.
  virtual int32_t* REFCOUNT() = 0;
  // Keeps a copy of the path (null: no name); from now on the channel opens and owns the file.
  virtual void SETNAME(const char* path) = 0;
  // Borrows an open file, never closing it; its current position becomes the base offset, which
  // is answered.
  virtual int32_t ATTACHHANDLE(int32_t handle) = 0;
  virtual int32_t SETBASEOFFSET(int32_t offset) = 0;
  virtual int16_t SETMODE(int16_t mode) = 0;
  // mode -1 keeps the stored mode. With a file already held it rewinds to the base offset;
  // otherwise it opens the named file. Non-zero when a file is held afterwards.
  virtual int16_t OPEN(int16_t mode) = 0;
  // Opens the file again after SUSPEND and returns to the saved position; data written before the
  // suspension is kept. Non-zero on success.
  virtual int16_t REOPEN() = 0;
  virtual int32_t READ(void* buffer, int32_t count) = 0;
  virtual int32_t WRITE(const void* buffer, int32_t count) = 0;
  // Answers the new position relative to the base offset.
  virtual int32_t SEEK(int32_t offset, int16_t origin) = 0;
  // Remembers the position and closes an owned file; a borrowed file stays open.
  virtual void SUSPEND() = 0;
  virtual void CLOSE() = 0;
  // The position relative to the base offset.
  virtual int32_t TELL() = 0;
  // The file's size, 0 when it cannot be had.
  virtual int32_t SIZE() = 0;
  // The next byte 0-255, or -1 at the end.
  virtual int32_t GETC() = 0;
  virtual const char* NAME() = 0;
  virtual int16_t MODE() = 0;
};

extern "C" {
// A new channel of the kind "null", "stdio", "io" or "win16io" (compared byte for byte, letter
// case counting; null gives "win16io"): count 0, no name, mode 0, base offset 0, no file. Null
// for an unknown kind or when memory runs out. The handle ATTACHHANDLE takes is, by kind: any
// value ("null"), a run-time file descriptor ("stdio" and "io"), a KERNEL file handle
// ("win16io").
QV_API QVFILEACCESS* NEWQVFILEACCESS(const char* kind);
}

namespace qv {

// A holder's reference on a channel.
inline void AddChannelRef(QVFILEACCESS* channel) {
  if (channel) ++*channel->REFCOUNT();
}
// Drops a holder's reference; the last one deletes the channel. Answers null for the holder's
// pointer.
inline QVFILEACCESS* ReleaseChannel(QVFILEACCESS* channel) {
  if (channel && --*channel->REFCOUNT() <= 0) delete channel;
  return nullptr;
}

}  // namespace qv
