// Descriptor helpers of the run-time channels ("stdio" and "io"): opening only regular files
// (never waiting on a FIFO), reads and writes of whole 32-bit counts, seeks relative to a base
// offset, and the file length.
#pragma once

#include <cstdint>

namespace qv::detail {

// open(2) of a regular file, close-on-exec, without blocking on special files; -1 when it fails or
// the path is not a regular file. O_CREAT creates with mode 0666 less the umask.
int OpenRegularFile(const char* path, int flags);
// Loops until count bytes moved, the end of the file, or an error; answers the bytes moved, or -1
// when an error came before any byte.
int32_t ReadAll(int fd, void* buffer, int32_t count);
int32_t WriteAll(int fd, const void* buffer, int32_t count);
// Moves to base + offset (origin 0), position + offset (1) or end + offset (2); false, with the
// position unchanged, when the target is not a valid position.
bool SeekDescriptor(int fd, int32_t base, int32_t offset, int16_t origin);
// The file length from its status, 0 when that fails.
int32_t DescriptorSize(int fd);

}  // namespace qv::detail
