// GIF files: the block introducers, the screen and image descriptors, the interlaced row order and
// the limits of the LZW code stream that the GIF reader (gifreader.cpp) and writer (gifwriter.cpp)
// share.
#pragma once

#include <cstdint>

#include "formatmodule.h"

namespace qv::gif {

constexpr int32_t kSignatureBytes = 6;
constexpr int32_t kScreenBytes = 7;
constexpr int32_t kImageDescriptorBytes = 9;
constexpr uint8_t kExtension = 0x21;
constexpr uint8_t kImage = 0x2C;
constexpr uint8_t kTrailer = 0x3B;
constexpr uint8_t kTableFlag = 0x80;       // global or local colour table present
constexpr uint8_t kInterlacedFlag = 0x40;  // image descriptor
constexpr int32_t kMaxSubBlock = 255;

constexpr int32_t kMaxCodeWidth = 12;
constexpr int32_t kTableSize = 1 << kMaxCodeWidth;  // 4096 codes
// Minimum code sizes a decoder can use: the first code is one bit wider and at most 12 bits.
constexpr int32_t kMinCodeSizeLow = 1;
constexpr int32_t kMinCodeSizeHigh = 11;

constexpr int32_t kMapBytes = 256 * 3;

inline constexpr char kShortName[] = "GIF";
inline constexpr const char* kExtensions[] = {"gif", nullptr};
inline constexpr char kCodecName[] = "LZW LSB-TO-MSB";  // the library's decoder, 8-bit rows
inline constexpr char kInterlacedName[] = "INTERLACED LZW LSB-TO-MSB";
inline constexpr char kNarrowName[] = "~8 BIT LZW LSB-TO-MSB";

// The place of the k-th stored row of an interlaced image of that height: rows 0, 8, 16 ... first,
// then 4, 12 ..., then 2, 6 ..., then 1, 3, 5 ...
constexpr int32_t InterlacedRow(int32_t k, int32_t height) {
  const int32_t pass1 = (height + 7) / 8;
  if (k < pass1) return k * 8;
  k -= pass1;
  const int32_t pass2 = (height + 3) / 8;
  if (k < pass2) return 4 + k * 8;
  k -= pass2;
  const int32_t pass3 = (height + 1) / 4;
  if (k < pass3) return 2 + k * 4;
  k -= pass3;
  return 1 + k * 2;
}

}  // namespace qv::gif
