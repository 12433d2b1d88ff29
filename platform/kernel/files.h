// Shared inside the kernel files: the test faults injected into file calls by call and path.
#pragma once

#include <string>

#include "platform/testing.h"
#include "platform/types.h"

namespace platform::detail {

// True when an injected fault fails this call on this path (errno is then EIO); counts the call
// against every matching fault.
bool FileFaultHits(testing::FileOp op, const std::string& path);
// True for a handle given out by _lopen or _lcreat and not yet closed.
bool IsOurFile(HFILE file);

// Makes an open descriptor a handle of the file calls (off the standard streams' numbers, within
// 16 bits), recorded under the path; -1, with the descriptor closed, when that cannot be done.
HFILE AdoptDescriptor(int fd, const char* path);

}  // namespace platform::detail
