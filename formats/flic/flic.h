// FLI and FLC animations: the file and frame headers, the chunk types and the limits that the
// reader (flicreader.cpp) and the FLC writer (flcwriter.cpp) share. Every frame is 8-bit palette
// pixels, rows top first, one byte a pixel.
#pragma once

#include <cstdint>

#include "formatmodule.h"

namespace qv::flic {

constexpr int32_t kFileHeaderBytes = 128;
constexpr int32_t kFrameHeaderBytes = 16;
constexpr int32_t kChunkHeaderBytes = 6;
constexpr uint16_t kMagicFli = 0xAF11;
constexpr uint16_t kMagicFlc = 0xAF12;
constexpr uint16_t kFrameMagic = 0xF1FA;

// File header offsets.
constexpr int kSizeAt = 0;
constexpr int kMagicAt = 4;
constexpr int kFramesAt = 6;
constexpr int kWidthAt = 8;
constexpr int kHeightAt = 10;
constexpr int kDepthAt = 12;
constexpr int kFlagsAt = 14;
constexpr int kSpeedAt = 16;
constexpr int kAspectXAt = 38;
constexpr int kAspectYAt = 40;
constexpr int kFrame1At = 80;
constexpr int kFrame2At = 84;

// Chunk types.
constexpr uint16_t kColour256 = 4;
constexpr uint16_t kWordDelta = 7;
constexpr uint16_t kColour64 = 11;
constexpr uint16_t kByteDelta = 12;
constexpr uint16_t kBlack = 13;
constexpr uint16_t kByteRun = 15;
constexpr uint16_t kCopy = 16;

constexpr int32_t kMapBytes = 256 * 3;
// The largest frame either module keeps in memory, in pixels (8192 x 8192): a frame buffer is
// allocated before any pixel is read, so a small file cannot claim more.
constexpr int64_t kMaxFramePixels = int64_t(1) << 26;
constexpr int32_t kDefaultDelay = 70;  // milliseconds a frame, for new files

inline constexpr char kShortName[] = "FLIC";
inline constexpr char kFlcCompression[] = "FLC PACKBITS";
inline constexpr char kFliCompression[] = "FLI PACKBITS";

}  // namespace qv::flic
