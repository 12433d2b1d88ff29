// Fuzz target of the editor's message interface: each input is handed to RTXSETSTORY as a story
// block, then the editor lays it out (RTXFORMAT), paints its window, builds an over/under object
// from a selection and writes the story back with RTXGETSTORY, which must read back in.
#include <cstdint>
#include <cstdlib>

#include "platform/kernel.h"
#include "platform/testing.h"
#include "platform/user.h"
#include "rtxedit.h"

namespace {

struct Setup {
  HWND frame = 0;
  Setup() {
    platform::testing::UseFontFolder("/usr/share/fonts/truetype/dejavu");
    // The library's own start, found in it by name (other linked libraries have a LibMain too).
    HINSTANCE rtx = GetModuleHandle("rtx");
    using StartFn = int16_t (*)(HINSTANCE, WORD, WORD, const char*);
    if (auto start = reinterpret_cast<StartFn>(GetProcAddress(rtx, "LibMain"))) start(rtx, 0, 0, "");
    frame = RTXCREATE("", WS_VISIBLE | WS_HSCROLL | WS_VSCROLL, 0, 0, 0, 240, 160, 0, nullptr);
    RTXSETSCALE(frame, 25);  // small surfaces, however large a page the input asks for
  }
};

void Pump() {
  MSG m;
  for (int i = 0; i < 1000 && PeekMessage(&m, 0, 0, 0, PM_REMOVE | PM_NOYIELD); ++i) DispatchMessage(&m);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup* setup = new Setup;
  HWND f = setup->frame;
  if (!f || size > 0xFFFF) return 0;
  RTXUNDOPURGE(f);
  if (RTXSETSTORY(f, data, WORD(size)) != 0) return 0;
  RTXFORMAT(f);
  Pump();
  RTXCURSORMOVE(f, 0, 0, 1);
  RTXCURSORMOVE(f, 0, RTXMV_KEEPANCHOR, 6);
  RTXMAKEOUT(f, 0, 0, 0);
  RTXFORMAT(f);
  Pump();
  uint8_t* block = nullptr;
  WORD n = 0;
  if (RTXGETSTORY(f, &block, &n) == 0) {
    if (RTXSETSTORY(f, block, n) != 0) std::abort();
    GlobalFree(GlobalHandle(block));
  }
  RTXUNDOPURGE(f);
  return 0;
}
