// Device-independent bitmap files: the layout constants, compression names and row arithmetic that
// the BMP reader (bmpreader.cpp) and writer (bmpwriter.cpp) share. Sizes are worked out in 64 bits;
// every size a module accepts fits the 32-bit counts of the file service.
#pragma once

#include <cstdint>

#include "formatmodule.h"

namespace qv::bmp {

constexpr int32_t kFileHeaderBytes = 14;  // "BM", file size, two reserved words, pixel offset
constexpr int32_t kCoreHeaderBytes = 12;  // size, 16-bit width, height, planes, bits
constexpr int32_t kInfoHeaderBytes = 40;  // size, 32-bit width, height, planes, bits, compression ...
constexpr int32_t kHeadersBytes = kFileHeaderBytes + kInfoHeaderBytes;  // what the writer writes

// Compression values of the 40-byte header.
constexpr uint32_t kUncompressed = 0;
constexpr uint32_t kRle8 = 1;
constexpr uint32_t kRle4 = 2;

// Compression names as field 259 gives them.
inline constexpr char kNameUncompressed[] = QVCOMPRESSION_NONE;
inline constexpr char kNameRle8[] = "BI_RLE8";
inline constexpr char kNameRle4[] = "BI_RLE4";

inline constexpr char kShortName[] = "BMP";
inline constexpr const char* kExtensions[] = {"bmp", "rle", nullptr};

// Colour maps cross as 3-byte entries in blue, green, red order (field 16650).
constexpr int32_t kMapOrderBgr = 2;

// The largest stored or delivered image, in bytes: the file service counts in signed 32 bits.
constexpr int64_t kMaxImageBytes = INT32_MAX;

// Bytes of one row of width pixels of that many bits, padded to 32 bits.
constexpr int64_t RowBytes(int64_t width, int32_t bits) { return (width * bits + 31) / 32 * 4; }

// Bits per pixel of a row as the library lays it out: 4-bit pixels take a byte each, 24-bit
// pixels four bytes (red, green, blue, 0xFF).
constexpr int32_t DeliveredBits(int32_t bits) { return bits == 4 ? 8 : (bits == 24 ? 32 : bits); }

}  // namespace qv::bmp
