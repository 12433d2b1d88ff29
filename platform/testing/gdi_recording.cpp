// The record of StretchDIBits calls that tests read: each call's arguments and copies of its
// header, colour table and bits, taken while recording is on.
#include <cstring>
#include <new>

#include "../gdi/gdiobjects.h"
#include "platform/testing_gdi.h"

namespace {

struct Recorder {
  bool on = false;
  std::vector<platform::testing::StretchDIBitsCall> calls;
};

Recorder& recorder() {
  static auto* r = new Recorder;
  return *r;
}

}  // namespace

namespace platform::gdi {

void RecordStretchDIBits(HDC dc, int16_t xDest, int16_t yDest, int16_t wDest, int16_t hDest, int16_t xSrc,
                         int16_t ySrc, int16_t wSrc, int16_t hSrc, const void* bits, const BITMAPINFO* info,
                         UINT usage, DWORD rop, int16_t answer) {
  Recorder& r = recorder();
  if (!r.on) return;
  try {
    testing::StretchDIBitsCall call{dc,    xDest, yDest,  wDest,           hDest, xSrc, ySrc, wSrc, hSrc,
                                    usage, rop,   answer, info != nullptr, {},    {},   {},   {}};
    if (info) call.header = info->bmiHeader;
    DibLayout layout;
    if (ParseDib(info, layout)) {
      for (int i = 0; i < layout.tableCount; ++i) {
        const uint8_t* t = layout.table;
        if (usage == DIB_RGB_COLORS)
          call.colours.push_back({t[4 * i], t[4 * i + 1], t[4 * i + 2], t[4 * i + 3]});
        else if (usage == DIB_PAL_COLORS)
          call.indices.push_back(uint16_t(t[2 * i] | t[2 * i + 1] << 8));
      }
      if (bits) {
        const auto* b = static_cast<const uint8_t*>(bits);
        call.bits.assign(b, b + layout.stride * size_t(layout.height));
      }
    }
    r.calls.push_back(std::move(call));
  } catch (const std::bad_alloc&) {
    // A call too large to copy is left out of the record; painting is not affected.
  }
}

}  // namespace platform::gdi

namespace platform::testing {

void StartStretchDIBitsRecording() { recorder().on = true; }
void StopStretchDIBitsRecording() { recorder().on = false; }
void ClearStretchDIBitsRecording() { recorder().calls.clear(); }
const std::vector<StretchDIBitsCall>& RecordedStretchDIBits() { return recorder().calls; }

}  // namespace platform::testing
