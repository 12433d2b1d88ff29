// Picture-buffer speed: 4000 x 3000 pixels of an RGBMODEL picture read through an HLSMODEL
// buffer and written back (RGB to HLS and HLS to RGB, a row at a time), and the same picture in
// 24-bit DIB rows through two stages. Beside them, in the same run, PIL's Image.convert("HSV")
// of a 4000 x 3000 RGB image (one way only), timed by /usr/bin/python3; the ratio of the times
// is printed at the end (the goal: at most 1.5).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>

#include "canvas/icanvas.h"

namespace {

constexpr uint16_t kWidth = 4000, kHeight = 3000;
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

ICANVAS* Filled(const GUID& model) {
  ICANVAS* picture = nullptr;
  if (MAKEPICTURE(model, (uint32_t(kWidth) << 16) | kHeight, &picture) != S_OK) std::abort();
  IPICBUF* dib = nullptr;
  picture->MAKEPICBUF(CLSID_RGBDIBMODEL, 1, &dib);
  std::mt19937 random(1);
  std::vector<uint8_t> row(size_t(kWidth) * 3);
  for (uint16_t y = 0; y < kHeight; ++y) {
    for (auto& b : row) b = uint8_t(random());
    dib->PUTPIXELS(row.data(), 0, int16_t(y), kWidth);
  }
  dib->RELEASE();
  return picture;
}

void HlsRoundTrip(benchmark::State& state, const GUID& model) {
  ICANVAS* picture = Filled(model);
  IPICBUF* hls = nullptr;
  if (picture->MAKEPICBUF(CLSID_HLSMODEL, 1, &hls) != S_OK) std::abort();
  for (auto _ : state) {
    for (uint16_t y = 0; y < kHeight; ++y) {
      benchmark::DoNotOptimize(hls->GETPIXELS(0, int16_t(y), kWidth));
      hls->FLUSH();
    }
  }
  state.counters["MP/s"] =
      benchmark::Counter(double(kWidth) * kHeight * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
  hls->RELEASE();
  picture->RELEASE();
}

void BM_RgbToHlsAndBack(benchmark::State& state) { HlsRoundTrip(state, CLSID_RGBMODEL); }
void BM_Rgb24ToHlsAndBack(benchmark::State& state) { HlsRoundTrip(state, CLSID_RGBDIBMODEL); }
BENCHMARK(BM_RgbToHlsAndBack)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Rgb24ToHlsAndBack)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// PIL's time for one convert("HSV"), the best of five.
double PilSeconds() {
  const char* script =
      "/usr/bin/python3 -c \"import os, time\nfrom PIL import Image\n"
      "im = Image.frombytes('RGB', (4000, 3000), os.urandom(4000 * 3000 * 3))\nbest = 1e9\n"
      "for i in range(5):\n  t = time.perf_counter(); im.convert('HSV'); best = min(best, time.perf_counter() - t)\n"
      "print(best)\"";
  FILE* pipe = popen(script, "r");
  if (!pipe) return 0;
  double seconds = 0;
  if (std::fscanf(pipe, "%lf", &seconds) != 1) seconds = 0;
  pclose(pipe);
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Times reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double pil = PilSeconds();
  std::printf("\nPIL Image.convert(\"HSV\") of 4000x3000: %.1f ms\n", pil * 1e3);
  for (const auto& [name, seconds] : g_times)
    if (pil > 0) std::printf("%-24s %8.1f ms  ratio to PIL %.2f\n", name.c_str(), seconds * 1e3, seconds / pil);
  benchmark::Shutdown();
  return 0;
}
