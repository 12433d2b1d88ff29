// Speed of the image store: writing a row source into a 4000 × 3000 32-bit image and an
// 8000 × 8000 1-bit image, reading them back as stored and transposed, and sweeping a 3 × 3
// window over every pixel of the 32-bit image, each with a tile memory limit above the image and
// one far below it, where tiles go to the checkpoint file and come back. Counters: megapixels a
// second and the high-water mark of the library's heap during the run (peak_MB).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/testing.h"
#include "qv/qvfilter.h"
#include "qv/qvimg.h"
#include "qv/qvimgaccess.h"
#include "qv/qvlibrary.h"

namespace {

constexpr uint32_t kRoomy = 512u << 20;  // above either image
constexpr uint32_t kTight = 1u << 20;    // far below either image

// The library, entered once for the whole run, with a checkpoint file of 16 KB blocks.
void EnterLibrary() {
  static bool entered = false;
  if (entered) return;
  HUINIT();
  QVENTER(int32_t(kRoomy), 16384, 0);
  entered = true;
}

size_t g_peak = 0;
inline void Sample() {
  size_t now = platform::testing::HeapBytesInUse();
  if (now > g_peak) g_peak = now;
}

// A source of rows that vary with the row (eight rows, repeated), sampling the heap as it goes.
class PatternRows : public QVFILTER {
 public:
  PatternRows(int32_t width, int32_t height, int16_t type, const HUSPACE& space) : QVFILTER(0) {
    INIT(QVSIZE(width, height), QVPIXTYP(type), space);
    int32_t bytes = BYTESPERROW();
    for (int i = 0; i < 8; ++i) {
      buffers[i] = new QVMEMBUFFER(bytes, 1);
      auto* row = static_cast<uint8_t*>(buffers[i]->ROW());
      for (int32_t k = 0; k < bytes; ++k) row[k] = uint8_t(k * 7 + i * 29 + (k >> 5));
    }
  }
  ~PatternRows() override {
    for (QVMEMBUFFER* b : buffers) delete b;
  }
  const QVBUFFER* PROCESSROW() override {
    Sample();
    return buffers[next++ & 7];
  }
  QVMEMBUFFER* buffers[8] = {};
  uint32_t next = 0;
};

struct Shape {
  int32_t width, height;
  int16_t type;
};
const Shape kColour = {4000, 3000, 4};
const Shape kBitonal = {8000, 8000, 1};

const HUSPACE& SpaceOf(int16_t type) { return type == 1 ? HUBITONAL : HURGB; }

QVIMGREP* Written(const Shape& s) {
  QVIMGREP* image =
      QVIMGREPCONSTRUCTOR2(QVSIZE(s.width, s.height), QVPIXTYP(s.type), SpaceOf(s.type), QVSIZEANY);
  image->WRITE(new PatternRows(s.width, s.height, s.type, SpaceOf(s.type)), QVOFFSETORIGIN, -1, nullptr, 0,
               QVPIXELNULL);
  return image;
}

void Report(benchmark::State& state, const Shape& s, double pixelsPerIteration, const char* how = "") {
  state.counters["MP/s"] =
      benchmark::Counter(pixelsPerIteration * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
  state.counters["peak_MB"] = double(g_peak) / double(1 << 20);
  state.SetLabel(std::to_string(s.width) + "x" + std::to_string(s.height) + "x" +
                 std::to_string(qv::PixTypInfo(s.type).bitsPerPixel) + how +
                 (state.range(0) ? " tight memory" : " roomy memory"));
}

void Limit(benchmark::State& state) {
  EnterLibrary();
  QVREP->SETTILEMEMORY(state.range(0) ? kTight : kRoomy);
  g_peak = platform::testing::HeapBytesInUse();
}

// ---- writing ----

void Write(benchmark::State& state, const Shape& s) {
  Limit(state);
  for (auto _ : state) {
    QVIMG image(Written(s));
    benchmark::DoNotOptimize(image.REP());
  }
  Report(state, s, double(s.width) * s.height);
}

void BM_WriteColour(benchmark::State& state) { Write(state, kColour); }
void BM_WriteBitonal(benchmark::State& state) { Write(state, kBitonal); }

// ---- reading, orientation 0 or 4 (transposed) ----

void Read(benchmark::State& state, const Shape& s) {
  Limit(state);
  QVIMG image(Written(s));
  int16_t orientation = int16_t(state.range(1));
  for (auto _ : state) {
    QVF* context = image->NEWREADCONTEXT(QVSIZE(0, 0), QVOFFSETORIGIN, orientation, -1);
    int32_t rows = context->SIZE().HEIGHT();
    uint32_t sum = 0;
    for (int32_t r = 0; r < rows; ++r) {
      auto* row = static_cast<const uint8_t*>(context->GETNEXTROW());
      sum += row[0];
      if ((r & 63) == 0) Sample();
    }
    benchmark::DoNotOptimize(sum);
    delete context;
  }
  Report(state, s, double(s.width) * s.height, orientation ? " transposed" : "");
}

void BM_ReadColour(benchmark::State& state) { Read(state, kColour); }
void BM_ReadBitonal(benchmark::State& state) { Read(state, kBitonal); }

// ---- a 3 × 3 window at every pixel, clamped at the edges ----

void BM_WindowSweepColour(benchmark::State& state) {
  Limit(state);
  const Shape& s = kColour;
  QVIMG image(Written(s));
  QVIMGACCESS* access = image->NEWREADACCESS(QVSIZE(3, 3), 0);
  access->SETWINDOW(1, 1, 0, 0);
  uint32_t window[9];
  for (auto _ : state) {
    uint32_t sum = 0;
    for (int32_t y = 0; y < s.height; ++y) {
      for (int32_t x = 0; x < s.width; ++x) {
        access->GETWINDOW(x - 1, y - 1, window);
        sum += window[4];
      }
      if ((y & 63) == 0) Sample();
    }
    benchmark::DoNotOptimize(sum);
  }
  delete access;
  Report(state, s, double(s.width) * s.height);
}

BENCHMARK(BM_WriteColour)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteBitonal)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadColour)
    ->Args({0, 0})
    ->Args({0, 4})
    ->Args({1, 0})
    ->Args({1, 4})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadBitonal)
    ->Args({0, 0})
    ->Args({0, 4})
    ->Args({1, 0})
    ->Args({1, 4})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WindowSweepColour)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("peak resident set of the run: %.1f MB\n", double(usage.ru_maxrss) / 1024.0);
  return 0;
}
