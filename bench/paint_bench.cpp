// Painting speed: a 4000 x 3000 RGBAPACKEDMODEL picture painted 1:1 into a 32-bit memory DC and
// shrunk to 1024 x 768, by PAINT through DrawDib (rop 0) and through StretchDIBits (SRCCOPY),
// beside the imaging library's QVWINPAINT of the same image in the same run (the goal: at most
// 1.25 times its time, with the strip buffer at 0xFF00 bytes). And single pixels read through
// PICBUFQUIVER against the image accessor's own loop over the same pixels (the goal: within 3x).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "canvas/icanvas.h"
#include "platform/gdi.h"
#include "qv/huspace.h"
#include "qv/qvimg.h"
#include "qv/qvimgaccess.h"
#include "qv/qvlibrary.h"

namespace {

// Both values fit in int16_t, which the row casts and the bitmap sizes below rely on. Picture
// packs them into one 32-bit size, width in the high half: 4000 and 3000 give 0x0FA00BB8.
constexpr uint16_t kWidth = 4000, kHeight = 3000;
std::map<std::string, double> g_times;  // benchmark name: seconds an iteration
// The largest strip buffer seen after any of the Paint runs, printed by main at the end.
uint32_t g_bufferBytes = 0;

class Times : public benchmark::ConsoleReporter {
 public:
  // The accumulated time is the total in seconds over all iterations, whatever unit the console
  // shows, so dividing gives seconds an iteration. function_name leaves out the suffix that
  // MinTime adds to the full name, which lets Ratio look times up by the bare function name.
  // Aggregates and runs with no iterations are skipped, the latter to avoid dividing by zero.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration && r.iterations)
        g_times[r.run_name.function_name] = r.real_accumulated_time / double(r.iterations);
    ConsoleReporter::ReportRuns(runs);
  }
};

// Built on the first call and shared by the benchmarks, which call it before their timed loops so
// that the filling is not measured. The fixed seed gives the same pixels on every run.
ICANVAS* Picture() {
  static ICANVAS* picture = [] {
    ICANVAS* p = nullptr;
    if (MAKEPICTURE(CLSID_RGBAPACKEDMODEL, (uint32_t(kWidth) << 16) | kHeight, &p) != S_OK) std::abort();
    IPICBUF* buffer = nullptr;
    p->MAKEPICBUF(CLSID_RGBAPACKEDMODEL, 0, &buffer);
    std::mt19937 random(1);
    std::vector<uint32_t> row(kWidth);
    for (uint16_t y = 0; y < kHeight; ++y) {
      for (auto& v : row) v = uint32_t(random());
      buffer->PUTPIXELS(row.data(), 0, int16_t(y), kWidth);
    }
    buffer->RELEASE();
    return p;
  }();
  return picture;
}

struct Target {
  HDC dc;
  HBITMAP bitmap;
  Target(int w, int h) {
    dc = CreateCompatibleDC(0);
    bitmap = CreateBitmap(int16_t(w), int16_t(h), 1, 32, nullptr);
    SelectObject(dc, bitmap);
  }
};
Target& Whole() {
  static Target t(kWidth, kHeight);
  return t;
}
Target& Small() {
  static Target t(1024, 768);
  return t;
}

// The source rectangle is always the whole picture, so w and h alone decide whether it is shrunk,
// and rop picks the road. A failed paint aborts, since its short time would otherwise count as a
// fast result.
void Paint(benchmark::State& state, Target& target, uint16_t w, uint16_t h, DWORD rop) {
  ICANVAS* picture = Picture();
  for (auto _ : state) {
    if (picture->PAINT(target.dc, 0, 0, w, h, 0, 0, kWidth, kHeight, rop) != S_OK) std::abort();
  }
  // Read once after the loop, so it describes the last iteration's paint; the maximum is kept
  // across benchmarks.
  uint32_t used = canvas::testing::LastPaint().bufferBytes;
  if (used > g_bufferBytes) g_bufferBytes = used;
}

void QvWinPaint(benchmark::State& state, Target& target, int16_t w, int16_t h) {
  ICANVAS* picture = Picture();
  IQUIVERPICTURE* quiver = nullptr;
  picture->QUERYINTERFACE(IID_IQUIVERPICTURE, reinterpret_cast<void**>(&quiver));
  // The image is reached through the quiver interface, so that is released only after the loop.
  QVIMG& image = *quiver->IMAGE();
  for (auto _ : state) {
    // Each iteration makes and deletes its own read context, so both are part of the measured
    // time.
    QVF* source = image->NEWREADCONTEXT(QVSIZE(kWidth, kHeight), QVOFFSETORIGIN, 0, -1);
    QVWINPAINT(source, target.dc, 0, 0, w, h, SRCCOPY);
    delete source;
  }
  quiver->RELEASE();
}

void BM_PaintDrawDib1to1(benchmark::State& s) { Paint(s, Whole(), kWidth, kHeight, 0); }
void BM_PaintSrcCopy1to1(benchmark::State& s) { Paint(s, Whole(), kWidth, kHeight, SRCCOPY); }
void BM_QvWinPaint1to1(benchmark::State& s) { QvWinPaint(s, Whole(), 0, 0); }
void BM_PaintDrawDibShrunk(benchmark::State& s) { Paint(s, Small(), 1024, 768, 0); }
void BM_PaintSrcCopyShrunk(benchmark::State& s) { Paint(s, Small(), 1024, 768, SRCCOPY); }
void BM_QvWinPaintShrunk(benchmark::State& s) { QvWinPaint(s, Small(), 1024, 768); }
BENCHMARK(BM_PaintDrawDib1to1)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PaintSrcCopy1to1)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_QvWinPaint1to1)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PaintDrawDibShrunk)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PaintSrcCopyShrunk)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_QvWinPaintShrunk)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Single pixels over a 1000 x 1000 block, in rows, through the buffer and through the accessor.
constexpr int kBlock = 1000;
// One iteration reads 1000 x 1000 = 1,000,000 pixels. The sum may wrap, which is harmless as it
// only keeps the reads from being optimised away.
void BM_BufferSinglePixels(benchmark::State& state) {
  IPICBUF* buffer = nullptr;
  Picture()->MAKEPICBUF(CLSID_RGBAPACKEDMODEL, 0, &buffer);
  uint32_t v = 0, sum = 0;
  for (auto _ : state) {
    for (int16_t y = 0; y < kBlock; ++y)
      for (int16_t x = 0; x < kBlock; ++x) {
        buffer->COPYPIXEL(&v, x, y);
        sum += v;
      }
  }
  benchmark::DoNotOptimize(sum);
  buffer->RELEASE();
}
void BM_AccessorSinglePixels(benchmark::State& state) {
  IQUIVERPICTURE* quiver = nullptr;
  Picture()->QUERYINTERFACE(IID_IQUIVERPICTURE, reinterpret_cast<void**>(&quiver));
  QVIMGACCESS* accessor = (*quiver->IMAGE())->NEWREADACCESS(QVSIZE(0, 0), 0);
  uint32_t v = 0, sum = 0;
  for (auto _ : state) {
    for (int32_t y = 0; y < kBlock; ++y)
      for (int32_t x = 0; x < kBlock; ++x) {
        accessor->READ(x, y, 1, &v);
        sum += v;
      }
  }
  benchmark::DoNotOptimize(sum);
  // The accessor goes before the interface whose image it reads.
  delete accessor;
  quiver->RELEASE();
}
BENCHMARK(BM_BufferSinglePixels)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_AccessorSinglePixels)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// A benchmark left out by a filter has no entry, so the lookup yields 0 and no line is printed.
// Otherwise 12 ms against 10 ms prints ratio 1.20. The goal is only shown, and missing it does not
// change the exit status.
void Ratio(const char* ours, const char* theirs, double goal) {
  double a = g_times[ours], b = g_times[theirs];
  if (a > 0 && b > 0)
    std::printf("%-24s %8.2f ms  %-24s %8.2f ms  ratio %.2f (goal <= %.2f)\n", ours, a * 1e3, theirs, b * 1e3, a / b,
                goal);
}

}  // namespace

int main(int argc, char** argv) {
  HUINIT();
  // The library must be entered before the benchmarks run, as they create the picture on first
  // use.
  QVENTER(0x10000000, 0, 0);
  benchmark::Initialize(&argc, argv);
  Times reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n");
  // The ratios need the times gathered by the reporter, so they follow the run. Both paint roads
  // are held against the same QVWINPAINT time.
  Ratio("BM_PaintDrawDib1to1", "BM_QvWinPaint1to1", 1.25);
  Ratio("BM_PaintSrcCopy1to1", "BM_QvWinPaint1to1", 1.25);
  Ratio("BM_PaintDrawDibShrunk", "BM_QvWinPaintShrunk", 1.25);
  Ratio("BM_PaintSrcCopyShrunk", "BM_QvWinPaintShrunk", 1.25);
  Ratio("BM_BufferSinglePixels", "BM_AccessorSinglePixels", 3.0);
  std::printf("strip buffer used: %u bytes\n", g_bufferBytes);
  benchmark::Shutdown();
  QVEXIT();
  return 0;
}
