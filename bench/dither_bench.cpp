// Speed of the dithering operators on a 1024 × 768 photograph-like source (smooth gradients with
// noise): ordered dither of gray onto two entries and of RGB onto a 6 × 6 × 6 cube, error-diffused
// mapping onto a given 216-entry palette, and the adaptive palette of 256 colours, which copies the
// source, builds the octree and then maps every row. Counter: megapixels a second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "qv/qvdiffuse.h"
#include "qv/qvfilter.h"
#include "qv/qvlibrary.h"
#include "qv/qvoctree.h"

namespace {

constexpr int32_t kWidth = 1024;
constexpr int32_t kHeight = 768;

void EnterLibrary() {
  static bool entered = false;
  if (entered) return;
  HUINIT();
  QVENTER(int32_t(256u << 20), 0, 0);
  entered = true;
}

// Rows of gradients plus noise, made once; each pull answers the next of them.
class PhotoRows : public QVFILTER {
 public:
  PhotoRows(int16_t type, const HUSPACE& space) : QVFILTER(0) {
    INIT(QVSIZE(kWidth, kHeight), QVPIXTYP(type), space);
    std::mt19937 random(3);
    const int32_t bytes = BYTESPERROW();
    for (int32_t y = 0; y < kHeight; ++y) {
      rows.push_back(new QVMEMBUFFER(bytes, 1));
      auto* row = static_cast<uint8_t*>(rows.back()->ROW());
      for (int32_t k = 0; k < bytes; ++k) {
        int32_t x = type == 2 ? k : k / 4, band = type == 2 ? 0 : k % 4;
        int32_t v =
            (x * 255 / kWidth) * (band + 1) / 3 + y * 255 / kHeight / (band + 1) + int32_t(random() % 24);
        row[k] = uint8_t(v > 255 ? 255 : v);
      }
    }
  }
  ~PhotoRows() override {
    for (QVMEMBUFFER* b : rows) delete b;
  }
  const QVBUFFER* PROCESSROW() override { return rows[size_t(next++ % kHeight)]; }
  void PROCESSRESTORE() override { next = 0; }

  std::vector<QVMEMBUFFER*> rows;
  uint32_t next = 0;
};

HUSPACE Cube6() {
  const int32_t levels[4] = {6, 6, 6, 0};
  return HUSPACE(HUSPACEREPCONSTRUCTOR2(HURGB, levels, 0, HUBLACK, HUWHITE, "cube"));
}

// Pulls every row of the operator that make builds over a fresh source, once per iteration.
template <class Make>
void Run(benchmark::State& state, int16_t type, const HUSPACE& space, Make make) {
  EnterLibrary();
  for (auto _ : state) {
    state.PauseTiming();
    auto* source = new PhotoRows(type, space);
    state.ResumeTiming();
    QVF* op = make(source);
    if (!op) {
      state.SkipWithError("the operator could not be made");
      delete source;
      return;
    }
    for (int32_t y = 0; y < kHeight; ++y) benchmark::DoNotOptimize(op->GETNEXTROW());
    state.PauseTiming();
    delete op;
    state.ResumeTiming();
  }
  state.counters["MP/s"] = benchmark::Counter(double(kWidth) * kHeight * double(state.iterations()) / 1e6,
                                              benchmark::Counter::kIsRate);
}

void BM_OrderedDitherTwoEntries(benchmark::State& state) {
  Run(state, 2, HUGRAY,
      [](QVF* s) { return NEWQVFORDEREDDITHER(s, HUBITONAL, 8, &QVOFFSETORIGIN, nullptr); });
}

void BM_OrderedDitherCube(benchmark::State& state) {
  const HUSPACE cube = Cube6();
  Run(state, 3, HURGB, [&](QVF* s) { return NEWQVFORDEREDDITHER(s, cube, 8, &QVOFFSETORIGIN, nullptr); });
}

void BM_DiffuseOntoGivenPalette(benchmark::State& state) {
  const HUSPACE cube = Cube6();
  Run(state, 3, HURGB, [&](QVF* s) { return NEWQVFADAPTIVEDIFFUSE(s, 256, cube); });
}

void BM_AdaptivePalette(benchmark::State& state) {
  Run(state, 3, HURGB, [](QVF* s) { return NEWQVFADAPTIVEDIFFUSE(s, 256, HUNONE); });
}

BENCHMARK(BM_OrderedDitherTwoEntries)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OrderedDitherCube)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DiffuseOntoGivenPalette)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AdaptivePalette)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
