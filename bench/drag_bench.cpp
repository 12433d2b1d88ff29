// Drag feedback speed: a 256 x 256 picture with a soft-edged mask dragged over an RGBDIBMODEL
// background, each move a RENDER and a PAINT through a view painter into a memory DC of the
// background's size. Moves per second are reported for backgrounds of 1024 x 768 and 4096 x 3072;
// a move composes and paints only the dragged rectangle and the bands it uncovers, so its time
// must not grow with the background: the ratio of the two is printed (the goal: within 10%).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "canvas/icanvas.h"
#include "platform/gdi.h"
#include "qv/qvlibrary.h"

namespace {

std::map<std::string, double> g_times;  // benchmark name: seconds an iteration

class Times : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration && r.iterations)
        g_times[r.run_name.function_name] = r.real_accumulated_time / double(r.iterations);
    ConsoleReporter::ReportRuns(runs);
  }
};

struct Painter : IFRAMEVIEWPAINT {
  HRESULT QUERYINTERFACE(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  uint32_t ADDREF() override { return 1; }
  uint32_t RELEASE() override { return 1; }
  HRESULT PAINTREGION(HDC dc, ICANVAS* picture, int16_t x, int16_t y, uint16_t w, uint16_t h, int16_t sx,
                      int16_t sy) override {
    return picture->PAINT(dc, x, y, w, h, sx, sy, w, h, 0);
  }
  POINT* MAPPOINT(POINT* out, POINT in) override {
    *out = in;
    return out;
  }
};

ICANVAS* Picture(const GUID& model, uint16_t w, uint16_t h, int bytes, uint8_t (*value)(int x, int y, int c)) {
  ICANVAS* picture = nullptr;
  if (MAKEPICTURE(model, (uint32_t(w) << 16) | h, &picture) != S_OK) std::abort();
  IPICBUF* buffer = nullptr;
  if (picture->MAKEPICBUF(model, 0, &buffer) != S_OK) std::abort();
  std::vector<uint8_t> row(size_t(w) * size_t(bytes));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < bytes; ++c) row[size_t(x * bytes + c)] = value(x, y, c);
    buffer->PUTPIXELS(row.data(), 0, int16_t(y), w);
  }
  buffer->RELEASE();
  return picture;
}

void Drag(benchmark::State& state, uint16_t bw, uint16_t bh) {
  constexpr uint16_t kSide = 256;
  ICANVAS* background = Picture(CLSID_RGBDIBMODEL, bw, bh, 3, [](int x, int y, int c) { return uint8_t(x * 3 + y * (c + 1)); });
  ICANVAS* foreground = Picture(CLSID_RGBAPACKEDMODEL, kSide, kSide, 4, [](int x, int y, int c) {
    return uint8_t(c == 3 ? 255 : x ^ (y * c));
  });
  // A disc with a soft rim.
  ICANVAS* mask = Picture(CLSID_ALPHA8MODEL, kSide, kSide, 1, [](int x, int y, int) {
    double d = std::hypot(x - 127.5, y - 127.5);
    return uint8_t(d < 110 ? 255 : d > 126 ? 0 : 255 * (126 - d) / 16);
  });
  HDC dc = CreateCompatibleDC(0);
  HBITMAP bitmap = CreateBitmap(int16_t(bw), int16_t(bh), 1, 32, nullptr);
  HGDIOBJ previous = SelectObject(dc, bitmap);
  IUnknown* inner = nullptr;
  IDRAGPICTURE* drag = nullptr;
  IDRAGRENDER* render = nullptr;
  if (MAKEDRAGPICTURE(nullptr, &inner) != S_OK || inner->QUERYINTERFACE(IID_IDRAGPICTURE, (void**)&drag) != S_OK ||
      inner->QUERYINTERFACE(IID_IDRAGRENDER, (void**)&render) != S_OK)
    std::abort();
  Painter painter;
  render->CHANGEBACKGROUND(&painter, background, nullptr);
  drag->CHANGEFOREGROUND(foreground, 0, 0, kSide, kSide, DRAGALPHA_TRIM, mask, 0, 0);
  // A path of small moves across the middle of the view, the same for every background.
  int step = 0;
  for (auto _ : state) {
    int x = 300 + (step * 7) % 400, y = 200 + (step * 5) % 300;
    ++step;
    if (render->RENDER(0, 0, kSide, kSide, int16_t(x), int16_t(y), 0, 0) != S_OK) std::abort();
    render->PAINT(dc);
  }
  state.counters["moves/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  render->ERASE(dc);
  drag->RELEASE();
  render->RELEASE();
  inner->RELEASE();
  SelectObject(dc, previous);
  DeleteObject(bitmap);
  DeleteDC(dc);
  mask->RELEASE();
  foreground->RELEASE();
  background->RELEASE();
}

void BM_DragOver1024x768(benchmark::State& state) { Drag(state, 1024, 768); }
void BM_DragOver4096x3072(benchmark::State& state) { Drag(state, 4096, 3072); }
BENCHMARK(BM_DragOver1024x768)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DragOver4096x3072)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  HUINIT();
  benchmark::Initialize(&argc, argv);
  Times reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double small = g_times["BM_DragOver1024x768"], large = g_times["BM_DragOver4096x3072"];
  if (small > 0 && large > 0)
    std::printf("time per move, 4096x3072 over 1024x768: %.2f (goal: at most 1.10)\n", large / small);
  return 0;
}
