// A test codec for the compression manager: a key frame is the raw bits, a delta the bits XOR the
// previous image (decoded in place over the image already in the output). Tests install it under a
// code of their choice to run delta, key-frame and recompression paths.
#pragma once

#include <vector>

#include "platform/vfw.h"

namespace platform::testing {

struct XorCodecCounts {
  int32_t opens = 0;
  int32_t closes = 0;
  int32_t compressQueries = 0;
  int32_t compresses = 0;
  int32_t keyFrames = 0;  // frames compressed as key frames
  int32_t decompressQueries = 0;
  int32_t decompresses = 0;
};

struct XorCodecOptions {
  int32_t keyEvery = 0;                  // N > 0: at least every N-th compressed frame is a key frame
  std::vector<int32_t> refusedBits;      // bit counts the queries refuse
  XorCodecCounts* counts = nullptr;      // when given, counted here (it must outlive the install)
};

// Installs the codec as the ICTYPE_VIDEO driver of that handler code (the compressed formats'
// biCompression is the code too), replacing an earlier install; ICRemove(ICTYPE_VIDEO, code, 0)
// takes it away. It takes BI_RGB of 8, 16, 24 and 32 bits, less the refused bit counts.
PLATFORM_API bool InstallXorCodec(DWORD code, const XorCodecOptions& options = {});

}  // namespace platform::testing
