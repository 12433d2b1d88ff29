// Speed of the fixed-point low-pass filter and the edge softener over a 2000 × 2000 image: box,
// triangle and Gaussian kernels of one, two, six and seventeen groups (the cost per sample grows with
// the groups, not with the taps), RGB pixels filtered as bands, and both spreading modes of the edge
// softener on a matte of scattered disks. Counter: megapixels a second through the whole pipeline.
#include <benchmark/benchmark.h>

#include <cstring>

#include "qv/qvconvolve.h"
#include "qv/qvfilter.h"

namespace {

constexpr int32_t kSide = 2000;

// Rows that vary with the row (sixteen rows, repeated): a ramp, or a matte of 0 and 255 with disks
// of the other level so that the softener has edges to walk.
class PatternRows : public QVFILTER {
 public:
  PatternRows(int16_t type, const HUSPACE& space, bool matte) : QVFILTER(0) {
    INIT(QVSIZE(kSide, kSide), QVPIXTYP(type), space);
    int32_t bytes = BYTESPERROW();
    for (int i = 0; i < 16; ++i) {
      buffers[i] = new QVMEMBUFFER(bytes, 1);
      auto* row = static_cast<uint8_t*>(buffers[i]->ROW());
      for (int32_t k = 0; k < bytes; ++k) {
        int dx = k % 32 - 16, dy = i - 8;
        row[k] = matte ? (dx * dx + dy * dy < 40 ? 255 : 0) : uint8_t(k * 7 + i * 29 + (k >> 5));
      }
    }
  }
  ~PatternRows() override {
    for (QVMEMBUFFER* b : buffers) delete b;
  }
  const QVBUFFER* PROCESSROW() override { return buffers[next++ & 15]; }
  QVMEMBUFFER* buffers[16] = {};
  uint32_t next = 0;
};

void Drain(benchmark::State& state, QVF* pipeline, int32_t bands) {
  if (!pipeline) {
    state.SkipWithError("the operator could not be made");
    return;
  }
  QVREADCONTEXT* context = pipeline->CASTTOREADCONTEXT();
  for (auto _ : state) {
    pipeline->RESTORE();
    if (context->state == QVCONTEXT_INITIALISED) context->START(1);
    context->state = QVCONTEXT_READING;
    for (int32_t y = 0; y < kSide; ++y)
      for (int32_t b = 0; b < bands; ++b) benchmark::DoNotOptimize(context->bandReaders[b]->NEXTROW());
  }
  state.counters["MP_per_s"] = benchmark::Counter(double(kSide) * kSide * double(state.iterations()) / 1e6,
                                                  benchmark::Counter::kIsRate);
  delete pipeline;
}

void LowPassGray(benchmark::State& state) {
  HUINIT();
  auto kernel = int16_t(state.range(0));
  auto size = uint32_t(state.range(1));
  Drain(state, NEWQVFLOWPASS(new PatternRows(2, HUGRAY, false), kernel, size), 1);
}
BENCHMARK(LowPassGray)
    ->ArgNames({"kernel", "size"})
    ->Args({0, 2})
    ->Args({1, 6})
    ->Args({3, 10})
    ->Args({3, 34})
    ->Args({3, 100})
    ->Unit(benchmark::kMillisecond);

void LowPassBandedRgb(benchmark::State& state) {
  HUINIT();
  Drain(state, NEWQVFLOWPASS(new PatternRows(3, HURGB, false), 3, 10), 3);
}
BENCHMARK(LowPassBandedRgb)->Unit(benchmark::kMillisecond);

void EdgeSoften(benchmark::State& state) {
  HUINIT();
  auto mode = int16_t(state.range(0));
  auto radius = int32_t(state.range(1));
  Drain(state, NEWQVFEDGESOFTEN(new PatternRows(2, HUGRAY, true), radius, mode, 3), 1);
}
BENCHMARK(EdgeSoften)
    ->ArgNames({"mode", "radius"})
    ->Args({0, 4})
    ->Args({1, 4})
    ->Args({0, 16})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
