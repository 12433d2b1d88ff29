// TARGA files: the 18-byte header, the TARGA 2.0 footer and extension area, and the pixel
// conversions that the TARGA reader (tgareader.cpp) and writer (tgawriter.cpp) share.
#pragma once

#include <cstdint>

#include "formatmodule.h"

namespace qv::tga {

constexpr int32_t kHeaderBytes = 18;
constexpr int32_t kFooterBytes = 26;
constexpr int32_t kExtensionBytes = 495;
constexpr int32_t kMapBytes = 256 * 3;

// Header offsets.
constexpr int kIdLengthAt = 0;
constexpr int kMapTypeAt = 1;
constexpr int kImageTypeAt = 2;
constexpr int kMapFirstAt = 3;
constexpr int kMapLengthAt = 5;
constexpr int kMapEntryBitsAt = 7;
constexpr int kWidthAt = 12;
constexpr int kHeightAt = 14;
constexpr int kDepthAt = 16;
constexpr int kDescriptorAt = 17;

// Image types; run-length coded types are these plus kRunLength.
constexpr uint8_t kColourMapped = 1;
constexpr uint8_t kTrueColour = 2;
constexpr uint8_t kGrey = 3;
constexpr uint8_t kRunLength = 8;

constexpr uint8_t kTopLeft = 0x20;     // descriptor bit 5: the first stored row is the top one
constexpr uint8_t kInterleave = 0xC0;  // descriptor bits 6-7, never set in files we read
constexpr uint8_t kAttributeBits = 0x0F;

// Extension-area offsets.
constexpr int kAspectNumeratorAt = 474;
constexpr int kAspectDenominatorAt = 476;
constexpr int kAttributesTypeAt = 494;

inline constexpr char kSignature[] = "TRUEVISION-XFILE";  // footer bytes 8 to 23, then "." and 0
constexpr int kSignatureAt = 8;

inline constexpr char kShortName[] = "TGA";
inline constexpr const char* kExtensions[] = {"tga", nullptr};

// 5-bit components to 8 bits, rounded down: 0, 8, 16, 24, 32, 41 ... 246, 255.
constexpr uint8_t Expand5(uint32_t v) { return uint8_t(v * 255 / 31); }

// The header tests a file must pass before a reader is made for it: a colour-map type of 0 or 1,
// 1 to 4 bytes a pixel (15 bits counting as 16), whole-byte map entries, no interleaving, and an
// image type the reader decodes with a matching depth.
constexpr int32_t BytesPerPixel(uint8_t depth) { return (depth == 15 ? 16 : depth) / 8; }
inline bool HeaderFits(const uint8_t* header) {
  const int32_t bytes = BytesPerPixel(header[kDepthAt]);
  if (header[kMapTypeAt] > 1 || bytes < 1 || bytes > 4 || header[kMapEntryBitsAt] % 8 != 0 ||
      (header[kDescriptorAt] & kInterleave) != 0)
    return false;
  const uint8_t type =
      header[kImageTypeAt] > kRunLength ? uint8_t(header[kImageTypeAt] - kRunLength) : header[kImageTypeAt];
  if (header[kImageTypeAt] == kRunLength) return false;
  switch (type) {
    case kColourMapped:
      return bytes == 1 && header[kMapTypeAt] == 1;
    case kTrueColour:
      return bytes >= 2;
    case kGrey:
      return bytes == 1;
    default:
      return false;
  }
}

}  // namespace qv::tga
