// The TIFF, JFIF and CALS reader targets' read of one input (beside fuzzmodule.h's, which reads one
// strip): every field the file service asks, each strip or tile by the module's own byte counts
// (up to 16 of them), or rows in an order and with suspensions the input's last byte chooses.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzzmodule.h"

namespace fuzzpieces {

using fuzzmodule::Integer;
using fuzzmodule::MemoryChannel;

// Bounds that keep one input's work small.
constexpr int64_t kMaxPieceBytes = 4 << 20;
constexpr int32_t kMaxPieces = 16;
constexpr int32_t kMaxRows = 64;
constexpr int64_t kMaxRowBytes = 1 << 20;

// Reads the input as the file service would, within the bounds above.
inline void ReadPieces(QVFILEANALYZER* analyzer, const uint8_t* data, size_t size) {
  MemoryChannel channel(data, size);
  if (!channel.OPEN(0)) return;
  channel.SEEK(0, QVSEEK_BASE);
  if (!analyzer->ACCEPTS(&channel, nullptr)) return;
  QVFORMATOBJECT* object = analyzer->NEWREADER(&channel);
  if (!object) return;
  if (object->OPEN(0)) {
    for (int32_t field : {256, 257, 258, 259, 262, 266, 270, 274, 277, 278, 282, 283, 284, 296, 317, 320, 322, 323,
                          16642, 16650, 16668, 16884, 16888, 16893, 65536 + 256}) {
      QVFIELDVALUE cell{};
      object->GETFIELD(field, &cell);
      if (field == QVFIELD_COMPRESSION && cell.pointer) (void)std::strlen(static_cast<const char*>(cell.pointer));
    }
    QVFIELDVALUE map{};
    const int32_t bits = Integer(object, QVFIELD_BITSPERSAMPLE, 1);
    if (object->GETFIELD(QVFIELD_COLORMAP, &map) && map.pointer && bits >= 1 && bits <= 8) {
      // Three planes of 2^bits 16-bit entries.
      static uint8_t entries[3 * 256 * 2];
      std::memcpy(entries, map.pointer, size_t(3 * (1 << bits) * 2));
    }
    const uint8_t choice = size ? data[size - 1] : 0;
    QVFIELDVALUE counts{};
    if (object->GETFIELD(QVFIELD_STRIPBYTECOUNTS, &counts) && counts.pointer && !(choice & 1)) {
      const auto* bytes = static_cast<const uint32_t*>(counts.pointer);
      const int64_t width = Integer(object, QVFIELD_IMAGEWIDTH, 0);
      const int64_t height = Integer(object, QVFIELD_IMAGEHEIGHT, 0);
      int64_t across = 1, down = 1;
      const int64_t tileWidth = Integer(object, QVFIELD_TILEWIDTH, 0);
      const int64_t tileLength = Integer(object, QVFIELD_TILELENGTH, 0);
      if (width > 0 && tileWidth > 0) across = (width + tileWidth - 1) / tileWidth;
      if (height > 0 && tileLength > 0) down = (height + tileLength - 1) / tileLength;
      const int64_t count = across * down < kMaxPieces ? across * down : kMaxPieces;
      for (int32_t i = 0; i < count; ++i) {
        if (bytes[i] > kMaxPieceBytes) continue;
        std::vector<uint8_t> piece(size_t(bytes[i]) + 4);
        object->READSTRIP(i, piece.data());
      }
    } else {
      const int64_t width = Integer(object, QVFIELD_IMAGEWIDTH, 0);
      const int64_t height = Integer(object, QVFIELD_IMAGEHEIGHT, 0);
      const int64_t rowBytes = width * 4 + 4;
      if (width > 0 && height > 0 && rowBytes <= kMaxRowBytes) {
        std::vector<uint8_t> row(static_cast<size_t>(rowBytes));
        const int32_t rows = int32_t(height < kMaxRows ? height : kMaxRows);
        for (int32_t i = 0; i < rows; ++i) {
          const int32_t r = choice & 2 ? rows - 1 - i : (choice & 4 ? (i * 7) % rows : i);
          if (choice & 8) {
            object->SUSPEND();
            object->REOPEN();
          }
          object->READROW(r, row.data());
        }
      }
    }
    object->CLOSE();
  }
  delete object;
}

}  // namespace fuzzpieces
