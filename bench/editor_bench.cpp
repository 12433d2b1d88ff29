// Speed of typing in an editor window: 1,000 characters typed at the end of a 60,000-position
// story in DejaVu Sans, each followed by the 100 ms re-layout timer and the paint it asks for.
// Goals: under 5 ms a keystroke; the update region of each keystroke covers only the changed line
// (the "rows invalidated" counter: 1 each); the whole run takes one undo snapshot, not one a key
// ("snapshots" counter 1), so coalescing keeps the cost per key independent of the story.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/kernel.h"
#include "platform/testing.h"
#include "platform/testing_input.h"
#include "platform/user.h"
#include "rtxedit.h"

namespace {

struct Setup {
  HWND frame = 0;
  Setup() {
    platform::testing::UseFontFolder("/usr/share/fonts/truetype/dejavu");
    LibMain(GetModuleHandle("rtx"), 0, 0, "");
  }
};

Setup& Shared() {
  static Setup* s = new Setup;
  return *s;
}

void Pump() {
  MSG m;
  while (PeekMessage(&m, 0, 0, 0, PM_REMOVE | PM_NOYIELD)) DispatchMessage(&m);
}

// An editor over 400 paragraphs holding 60,000 positions, caret at the end.
HWND MakeEditor() {
  HWND f = RTXCREATE("", WS_VISIBLE | WS_HSCROLL | WS_VSCROLL, 0, 0, 0, 480, 320, 0, nullptr);
  using FaceFn = int16_t (*)(const char*);
  HINSTANCE fonts = LoadLibrary("lsfont.dll");
  int16_t face = 0;
  if (auto fn = reinterpret_cast<FaceFn>(GetProcAddress(fonts, "FACETOINDEX"))) face = fn("DejaVu Sans");
  FreeLibrary(fonts);
  uint8_t rec[RTXPARASTYLE_BYTES];
  RTXGETPARASTYLEDEF(f, 0, rec);
  RTXPARASTYLE ps;
  RtxDecodeParaStyle(rec, &ps);
  ps.base.face = face < 0 ? 0 : face;
  RtxEncodeParaStyle(&ps, rec);
  RTXSETPARASTYLEDEF(f, 0, rec);
  uint8_t info[RTXSTORYINFO_BYTES];
  RTXGETSTORYATTR(f, info);
  RTXSTORYATTR a;
  RtxDecodeStoryAttr(info, &a);
  a.pageMode = 1;
  uint8_t sa[RTXSTORYATTR_BYTES];
  RtxEncodeStoryAttr(&a, sa);
  RTXSETSTORYATTR(f, sa);
  std::string para;
  const char* words = "lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor ";
  while (para.size() < 148) para += words;
  para.resize(148);
  for (int k = 0; k < 400; ++k) {
    if (k) RTXINSERTPARABREAK(f, 0);
    RTXINSERTBUF(f, 0, para.data(), WORD(para.size()));
  }
  RTXSETUNDOLIMIT(f, 1000);
  RTXUNDOPURGE(f);
  RTXUNDOEND(f);
  RTXFORMAT(f);
  Pump();
  SetFocus(f);
  return f;
}

void BM_TypeAtTheEnd(benchmark::State& state) {
  HWND f = MakeEditor();
  HWND doc = platform::testing::WindowAt(f, 1, 1);
  int64_t keys = 0, rows = 0;
  for (auto _ : state) {
    platform::testing::TypeChar('x');
    platform::testing::AdvanceClock(100);
    MSG m;
    while (PeekMessage(&m, 0, WM_TIMER, WM_TIMER, PM_REMOVE | PM_NOYIELD)) DispatchMessage(&m);
    rows += int64_t(platform::testing::UpdateRegion(doc).size());
    Pump();
    ++keys;
  }
  int snapshots = 0;
  while (RTXUNDO(f) == 0) ++snapshots;
  state.counters["rows invalidated"] = benchmark::Counter(double(rows) / double(keys ? keys : 1));
  state.counters["snapshots"] = snapshots;
  DestroyWindow(f);
}
BENCHMARK(BM_TypeAtTheEnd)->Iterations(1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
