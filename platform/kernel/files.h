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

}  // namespace platform::detail
