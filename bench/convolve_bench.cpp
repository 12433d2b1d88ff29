// Speed of the fixed-point low-pass filter and the edge softener over a 2000 × 2000 image: box,
// triangle and Gaussian kernels of one, two, six and seventeen groups (the cost per sample grows with
// the groups, not with the taps), RGB pixels filtered as bands, and both spreading modes of the edge
// softener on a matte of scattered disks. Counter: megapixels a second through the whole pipeline.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "filters_private.h"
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

// The row and column steps alone over one 2000-sample row, the reference and the faster variant
// side by side (arg 0: 0 reference, 1 fast baseline, 2 fast with AVX2 where present; arg 1: taps).
void Steps(benchmark::State& state, bool column) {
  const int64_t variant = state.range(0);
  const auto taps = uint32_t(state.range(1));
  std::vector<double> weights(taps, 1.0 / (2.0 * taps));
  QVKERNELTABLE table(weights.data(), taps);
  const int32_t g = int32_t(table.groups), rows = 6 * g - 1;
  std::vector<uint8_t> block(size_t(rows) * kSide), padded(size_t(kSide + 6 * g)), out(kSide);
  for (size_t i = 0; i < block.size(); ++i) block[i] = uint8_t(i * 7 + (i >> 9));
  std::vector<uint8_t*> ring(static_cast<size_t>(rows));
  for (int32_t i = 0; i < rows; ++i) ring[size_t(i)] = block.data() + int64_t(i) * kSide;
  std::vector<int32_t> upperBlock(size_t(kSide) * g), acc(kSide);
  std::vector<uint32_t> lowerBlock(size_t(kSide) * g), scratch(2 * size_t(kSide) + 2);
  std::vector<int32_t*> upper(kSide);
  std::vector<uint32_t*> lower(kSide);
  for (int32_t c = 0; c < kSide; ++c) {
    upper[size_t(c)] = upperBlock.data() + int64_t(c) * g;
    lower[size_t(c)] = lowerBlock.data() + int64_t(c) * g;
  }
  bool first = true;
  for (auto _ : state) {
    if (!column && variant == 0)
      qv::detail::ConvolveRowReference(table, padded.data(), block.data(), kSide, upperBlock.data(),
                                       lowerBlock.data(), out.data());
    else if (!column)
      qv::detail::ConvolveRow(table, padded.data(), block.data(), kSide, upperBlock.data(), scratch.data(),
                              out.data());
    else if (variant == 0)
      qv::detail::ConvolveColumnReference(table, ring.data(), (rows - 1) / 2, kSide, upper.data(), lower.data(),
                                          first, out.data());
    else
      qv::detail::ConvolveColumn(table, ring.data(), (rows - 1) / 2, kSide, upperBlock.data(), first, acc.data(),
                                 out.data(), variant == 2);
    first = false;
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["MS_per_s"] =
      benchmark::Counter(double(kSide) * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}
void RowStep(benchmark::State& state) { Steps(state, false); }
void ColumnStep(benchmark::State& state) { Steps(state, true); }
BENCHMARK(RowStep)->ArgNames({"variant", "taps"})->ArgsProduct({{0, 1}, {2, 6, 18}});
BENCHMARK(ColumnStep)->ArgNames({"variant", "taps"})->ArgsProduct({{0, 1, 2}, {2, 6, 18}});

}  // namespace

BENCHMARK_MAIN();
