// Fuzz target of the BMP reader module: the module is loaded as the file service loads it, and
// each input is offered through an in-memory channel to its analyzer and, when accepted, read
// through a format object: every field, the colour map, and the rows by READSTRIP, or by READROW
// in an order and with suspensions that the input's last byte chooses.
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/kernel.h"
#include "qv/qvfields.h"
#include "qv/qvmodule.h"
#include "fuzzmodule.h"

namespace {

using fuzzmodule::MemoryChannel;

QVFILEANALYZER* g_analyzer = nullptr;

// Images up to this size are read whole; larger ones a few rows at a time.
constexpr int64_t kMaxStripBytes = 8 << 20;
constexpr int32_t kMaxRows = 64;

int32_t Integer(QVFORMATOBJECT* object, int32_t field) {
  QVFIELDVALUE cell = qv::FieldInteger(0);
  return object->GETFIELD(field, &cell) ? cell.integer : 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_analyzer = fuzzmodule::LoadAnalyzer("qvbmp16.dll");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MemoryChannel channel(data, size);
  if (!channel.OPEN(0)) return 0;
  channel.SEEK(0, QVSEEK_BASE);
  if (!g_analyzer->ACCEPTS(&channel, nullptr)) return 0;
  QVFORMATOBJECT* object = g_analyzer->NEWREADER(&channel);
  if (!object) return 0;
  if (object->OPEN(0)) {
    for (int32_t field : {256, 257, 258, 259, 262, 274, 277, 282, 283, 296, 320, 16650, 16888}) {
      QVFIELDVALUE cell{};
      object->GETFIELD(field, &cell);
    }
    QVFIELDVALUE map = qv::FieldPointer(nullptr);
    if (object->GETFIELD(QVFIELD_COLORMAP, &map) && map.pointer) {
      // The file service reads 256 entries of 3 bytes from an 8-bit-per-sample map.
      static uint8_t entries[3 * 256];
      std::memcpy(entries, map.pointer, sizeof entries);
    }
    const int64_t rowBytes = Integer(object, QVFIELD_STOREDROWBYTES);
    const int64_t height = Integer(object, QVFIELD_IMAGEHEIGHT);
    const uint8_t choice = size ? data[size - 1] : 0;
    if (rowBytes > 0 && height > 0 && rowBytes * height <= kMaxStripBytes && !(choice & 1)) {
      std::vector<uint8_t> strip(static_cast<size_t>(rowBytes * height));
      object->READSTRIP(0, strip.data());
    } else if (rowBytes > 0 && rowBytes <= kMaxStripBytes) {
      std::vector<uint8_t> row(static_cast<size_t>(rowBytes));
      const int32_t rows = int32_t(height < kMaxRows ? height : kMaxRows);
      for (int32_t i = 0; i < rows; ++i) {
        // Rows in order, backwards, or hopping, with the file suspended between some of them.
        const int32_t r = choice & 2 ? rows - 1 - i : (choice & 4 ? (i * 7) % rows : i);
        if (choice & 8) {
          object->SUSPEND();
          object->REOPEN();
        }
        object->READROW(r, row.data());
      }
    }
    object->CLOSE();
  }
  delete object;
  return 0;
}
