// Speed of typing in an editor window: 1,000 characters typed at the end of a 60,000-position
// story in DejaVu Sans, each followed by the 100 ms re-layout timer and the paint it asks for.
// Goals: under 5 ms a keystroke; the update region of each keystroke covers only the changed line
// (the "rows invalidated" counter: 1 each, for a story whose end the layout reaches); the whole
// run takes one undo snapshot, not one a key ("snapshots" counter 1), so coalescing keeps the cost
// of undo per key independent of the story.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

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
    // The library's own start, found in it by name (other linked libraries have a LibMain too).
    HINSTANCE rtx = GetModuleHandle("rtx");
    using StartFn = int16_t (*)(HINSTANCE, WORD, WORD, const char*);
    if (auto start = reinterpret_cast<StartFn>(GetProcAddress(rtx, "LibMain"))) start(rtx, 0, 0, "");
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

// An editor over paragraphs of 150 positions (60,000 in 400), caret at the end.
HWND MakeEditor(int paragraphs) {
  Shared();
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
  for (int k = 0; k < paragraphs; ++k) {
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
  HWND f = MakeEditor(int(state.range(0)) / 150);
  if (!f) {
    state.SkipWithError("no editor window");
    return;
  }
  HWND doc = platform::testing::WindowAt(f, 1, 1);
  int64_t keys = 0, rows = 0;
  for (auto _ : state) {
    platform::testing::TypeChar('x');
    platform::testing::AdvanceClock(100);
    MSG m;
    while (PeekMessage(&m, 0, WM_TIMER, WM_TIMER, PM_REMOVE | PM_NOYIELD)) DispatchMessage(&m);
    // Lines invalidated: the distinct bands of the update region (a line whose box grew adds
    // its old and new box, the same band).
    std::vector<std::pair<int16_t, int16_t>> bands;
    for (const RECT& r : platform::testing::UpdateRegion(doc))
      if (std::find(bands.begin(), bands.end(), std::make_pair(r.top, r.bottom)) == bands.end())
        bands.emplace_back(r.top, r.bottom);
    rows += int64_t(bands.size());
    Pump();
    ++keys;
  }
  int snapshots = 0;
  while (snapshots < 100000 && RTXUNDO(f) == 0) ++snapshots;
  state.counters["rows invalidated"] = benchmark::Counter(double(rows) / double(keys ? keys : 1));
  state.counters["snapshots"] = snapshots;
  DestroyWindow(f);
}
// 60,000 positions as asked; 45,000 as well, whose end lies within the layout's 65,535 items, so
// that the changed line shows in the update region.
BENCHMARK(BM_TypeAtTheEnd)->Arg(60000)->Arg(45000)->Iterations(1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
