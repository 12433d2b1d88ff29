// Speed of scaling: a 2000 × 1500 gray or RGB source halved, reduced by 10 and doubled on both
// axes with each of the three methods, and the blur of amount 1. The source is a constant
// pixel, so the time is the operator's own. Counter: output megapixels a second.
#include <benchmark/benchmark.h>

#include "qv/qvblur.h"
#include "qv/qvfilter.h"
#include "qv/qvresample.h"

namespace {

constexpr int32_t kWidth = 2000;
constexpr int32_t kHeight = 1500;

QVF* NewSource(bool rgb) {
  static bool started = false;
  if (!started) {
    HUINIT();
    started = true;
  }
  QVPIXEL pixel = {4, {90, 160, 30, 255}};
  return rgb ? NEWQVFCONST(QVSIZE(kWidth, kHeight), QVPIXTYP(3), HURGB, pixel)
             : NEWQVFCONST(QVSIZE(kWidth, kHeight), QVPIXTYP(2), HUGRAY, pixel);
}

// Pulls every row of the operator, band 0 first in each row when it is banded.
void PullAll(QVF* operation) {
  QVREADCONTEXT* context = operation->CASTTOREADCONTEXT();
  context->RESTORE();
  context->state = QVCONTEXT_READING;
  const int32_t rows = operation->SIZE().second;
  for (int32_t y = 0; y < rows; ++y)
    for (int32_t b = 0; b < context->bandReaderCount; ++b)
      benchmark::DoNotOptimize(context->bandReaders[b]->NEXTROW());
}

// Arguments: method, scale × 10, RGB.
void BM_Scale(benchmark::State& state) {
  const auto method = int16_t(state.range(0));
  const double scale = double(state.range(1)) / 10.0;
  QVF* operation = NEWQVFSCALE(NewSource(state.range(2) != 0), scale, scale, method);
  if (!operation) {
    state.SkipWithError("the operator could not be made");
    return;
  }
  for (auto _ : state) PullAll(operation);
  const QVSIZE size = operation->SIZE();
  state.counters["MP/s"] = benchmark::Counter(double(size.first) * size.second / 1e6,
                                              benchmark::Counter::kIsIterationInvariantRate);
  delete operation;
}
BENCHMARK(BM_Scale)
    ->ArgNames({"method", "scale10", "rgb"})
    ->ArgsProduct({{1, 2, 3}, {5, 1, 20}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

void BM_Blur(benchmark::State& state) {
  QVF* operation = NEWQVFBLUR(NewSource(false), 1.0, int16_t(state.range(0)));
  if (!operation) {
    state.SkipWithError("the operator could not be made");
    return;
  }
  for (auto _ : state) PullAll(operation);
  state.counters["MP/s"] =
      benchmark::Counter(double(kWidth) * kHeight / 1e6, benchmark::Counter::kIsIterationInvariantRate);
  delete operation;
}
BENCHMARK(BM_Blur)->ArgName("method")->DenseRange(1, 3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
