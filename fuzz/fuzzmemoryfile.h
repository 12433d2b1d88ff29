// The fuzz input served as a file: a multimedia I/O procedure installed under a code of the
// target's own reads and seeks in the input held here, so that a reader runs through multimedia
// I/O as it does on disk. Serve() names the input before each open.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/mmsystem.h"

namespace fuzz {

inline const uint8_t* g_file = nullptr;
inline size_t g_fileSize = 0;

inline LRESULT MemoryFileProc(MMIOINFO* info, UINT message, LPARAM p1, LPARAM p2) {
  switch (message) {
    case MMIOM_OPEN:
      info->lDiskOffset = 0;
      return 0;
    case MMIOM_CLOSE:
      return 0;
    case MMIOM_READ: {
      size_t at = size_t(info->lDiskOffset);
      size_t n = at >= g_fileSize ? 0 : std::min(size_t(p2), g_fileSize - at);
      if (n) std::memcpy(reinterpret_cast<void*>(p1), g_file + at, n);
      info->lDiskOffset += LONG(n);
      return LRESULT(n);
    }
    case MMIOM_SEEK: {
      int64_t base = p2 == 0 ? 0 : p2 == 1 ? info->lDiskOffset : int64_t(g_fileSize);
      int64_t to = base + LONG(p1);
      if (to < 0 || to > INT32_MAX) return -1;
      info->lDiskOffset = LONG(to);
      return to;
    }
    default:
      return -1;
  }
}

// Installs the procedure for names with the extension of code (once per target).
inline void InstallMemoryFile(FOURCC code) {
  mmioInstallIOProc(code, MemoryFileProc, MMIO_INSTALLPROC | MMIO_GLOBALPROC);
}

inline void ServeMemoryFile(const uint8_t* data, size_t size) {
  g_file = data;
  g_fileSize = size;
}

}  // namespace fuzz
