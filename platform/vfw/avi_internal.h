// Shared inside Video for Windows: what the RIFF reader learns of an AVI file (file and stream
// records, formats, names and each stream's sample table) and the reader itself.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/vfw.h"

namespace platform::vfw {

// One chunk of a stream's data: where its bytes lie in the file and how many there are.
struct Chunk {
  int64_t offset;  // the first data byte (after the chunk header)
  uint32_t size;
  bool key;
};

struct StreamData {
  AVISTREAMINFO info{};
  std::vector<uint8_t> format;
  std::vector<Chunk> chunks;
  // Streams of fixed sample size (dwSampleSize > 0): the first sample of each chunk, and the
  // total after the last. Other streams hold one sample a chunk.
  std::vector<int64_t> firstSample;
  // One sample a chunk: the nearest key frame and the nearest sample with data at or before each
  // sample (-1: none), so FindSample backwards costs O(1).
  std::vector<int32_t> previousKey;
  std::vector<int32_t> previousData;
};

struct AviData {
  AVIFILEINFO info{};
  std::vector<StreamData> streams;
};

// Reads the file's headers and index (or, without an index, walks its movi list) through the
// open multimedia file. AVIERR_BADFORMAT for a file that is not a well-formed AVI file,
// AVIERR_FILEREAD when it cannot be read, AVIERR_MEMORY.
HRESULT ReadAvi(HMMIO file, AviData& out);

}  // namespace platform::vfw
