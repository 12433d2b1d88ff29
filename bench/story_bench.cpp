// Speed of story layout: a story of 400 paragraphs (60,000 positions, and 30,000 for the linear
// check) in DejaVu Sans at a page width of 320, laid out whole; and typing one character at the
// end followed by a new layout. The 60,000/30,000 ratio of the full layout shows it stays linear
// in positions (goal: within 2.2x); the full 60,000-position layout's goal is under 30 ms. Its
// "laid out" counter shows how far the layout reached within its 65,535 items.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/testing.h"
#include "rtx.h"

namespace {

struct Setup {
  HDC dc = 0;
  RTXVIEW view;
  bool ready = false;
  Setup() {
    platform::testing::UseFontFolder("/usr/share/fonts/truetype/dejavu");
    dc = CreateCompatibleDC(0);
    ready = RtxViewOpen(&view, dc);
  }
};

Setup& Shared() {
  static Setup* s = new Setup;
  return *s;
}

// A story of 400 paragraphs holding positions in all, in DejaVu Sans 16.
RTXSTORY* Make(int positions) {
  Setup& s = Shared();
  RTXSTORY* story = RtxStoryCreate(&s.view, 0);
  uint8_t rec[RTXPARASTYLE_BYTES];
  RtxGetStyleDef(story, 0, rec);
  RTXPARASTYLE ps;
  RtxDecodeParaStyle(rec, &ps);
  ps.base.face = s.view.faceToIndex("DejaVu Sans");
  RtxEncodeParaStyle(&ps, rec);
  RtxSetStyleDef(story, 0, rec);
  const int per = positions / 400 - 1;
  std::string para;
  const char* words = "lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor ";
  while (int(para.size()) < per) para += words;
  para.resize(size_t(per));
  for (int k = 0; k < 400; ++k) {
    if (k) RtxInsertBreak(story->head, RTXM_PARA);
    RtxInsertChars(story->head, reinterpret_cast<const uint8_t*>(para.data()), uint16_t(para.size()));
  }
  return story;
}

void BM_FullLayout(benchmark::State& state) {
  if (!Shared().ready) return state.SkipWithError("no font library");
  RTXSTORY* story = Make(int(state.range(0)));
  for (auto _ : state) {
    story->laidOut = 0;
    story->Layout(0);
  }
  state.counters["positions"] = double(story->text.length());
  // The layout's list holds at most 65,535 items: how far it reached (its last line end).
  const RTXARRAY& l = story->layout;
  state.counters["laid out"] = l.count() >= 2 ? double(l.at<RTXLAYOUTITEM>(uint16_t(l.count() - 2)).data) : 0.0;
  RtxStoryDestroy(story);
}
BENCHMARK(BM_FullLayout)->Arg(30000)->Arg(60000)->Unit(benchmark::kMillisecond);

void BM_TypeAtEndThenLayout(benchmark::State& state) {
  if (!Shared().ready) return state.SkipWithError("no font library");
  RTXSTORY* story = Make(60000);
  RTXCURSOR* c = story->head;
  story->Move(c, story->EndPos(), 0);
  const uint8_t x = 'x';
  for (auto _ : state) {
    RtxInsertChars(c, &x, 1);
    story->Layout(0);
    state.PauseTiming();
    RtxDelete(c, -1);
    state.ResumeTiming();
  }
  RtxStoryDestroy(story);
}
BENCHMARK(BM_TypeAtEndThenLayout)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
