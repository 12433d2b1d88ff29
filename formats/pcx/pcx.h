// ZSoft PC Paintbrush files: the header layout, the run-length scheme and the built-in 16-colour
// palette that the PCX reader (pcxreader.cpp) and writer (pcxwriter.cpp) share.
#pragma once

#include <cstdint>

#include "formatmodule.h"

namespace qv::pcx {

constexpr int32_t kHeaderBytes = 128;
constexpr uint8_t kManufacturer = 10;
constexpr uint8_t kEncodingRle = 1;
constexpr uint8_t kPaletteMarker = 12;          // before the 768-byte palette at the end
constexpr int32_t kTrailerBytes = 1 + 3 * 256;  // the marker and the palette
constexpr uint8_t kRunFlag = 0xC0;              // bytes at or above it start a run
constexpr int32_t kMaxRun = 63;

// Header offsets.
constexpr int kVersionAt = 1;
constexpr int kEncodingAt = 2;
constexpr int kBitsAt = 3;
constexpr int kXMinAt = 4;
constexpr int kYMinAt = 6;
constexpr int kXMaxAt = 8;
constexpr int kYMaxAt = 10;
constexpr int kHResAt = 12;
constexpr int kVResAt = 14;
constexpr int kHeaderPaletteAt = 16;
constexpr int kPlanesAt = 65;
constexpr int kBytesPerLineAt = 66;

inline constexpr char kShortName[] = "PCX";
inline constexpr const char* kExtensions[] = {"pcx", nullptr};
inline constexpr char kReaderCompression[] = "ZSOFT PACKBITS";
inline constexpr char kWriterCompression[] = "ZSOFT PACKBITS VERSION 5";

// The palette of files whose version says the header's palette is not valid, 3 bytes an entry in
// file order; read as blue, green, red they are the 16 standard Windows colours.
inline constexpr uint8_t kDefaultPalette[16 * 3] = {
    0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x00, 0x80, 0x00, 0x00, 0x80, 0x80, 0x80, 0x00, 0x00, 0x80,
    0x00, 0x80, 0x80, 0x80, 0x00, 0x80, 0x80, 0x80, 0xC0, 0xC0, 0xC0, 0x00, 0x00, 0xFF, 0x00, 0xFF,
    0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0xFF, 0x00, 0xFF, 0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0xFF};

// The version byte tells whether the header's palette is valid (5) or not (0, 2, 3).
constexpr bool IsKnownVersion(uint8_t version) {
  return version == 0 || version == 2 || version == 3 || version == 5;
}

}  // namespace qv::pcx
