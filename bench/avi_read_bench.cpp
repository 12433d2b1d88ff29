// Speed of reading AVI frames: every frame of a 640x480, 300-frame raw BGR clip (as ffmpeg writes
// it: top-down) decoded with GetFrame, after opening the file. In the same run, ffmpeg decodes the
// clip to nothing (`ffmpeg -v error -i clip -f null -`) and the ratio of the two wall times is
// printed; the goal is at most 1.0.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "aviclip.h"
#include "platform/kernel.h"
#include "platform/vfw.h"

namespace {

using avibench::BestSeconds;

std::string g_clip;

bool MakeClip() {
  g_clip = avibench::MakeClip("avi-bench", false);
  return !g_clip.empty();
}

// Opens the clip and decodes every frame; answers the frames decoded.
long ReadAll() {
  PAVIFILE file = nullptr;
  if (AVIFileOpen(&file, g_clip.c_str(), OF_READ, nullptr) != AVIERR_OK) return 0;
  PAVISTREAM s = nullptr;
  long frames = 0;
  if (AVIFileGetStream(file, &s, streamtypeVIDEO, 0) == AVIERR_OK) {
    if (PGETFRAME g = AVIStreamGetFrameOpen(s, nullptr)) {
      LONG start = AVIStreamStart(s), end = start + AVIStreamLength(s);
      for (LONG p = start; p < end; ++p) {
        void* dib = AVIStreamGetFrame(g, p);
        benchmark::DoNotOptimize(dib);
        if (dib) ++frames;
      }
      AVIStreamGetFrameClose(g);
    }
    AVIStreamRelease(s);
  }
  AVIFileRelease(file);
  return frames;
}

void BM_GetFrameAll(benchmark::State& state) {
  long frames = 0;
  for (auto _ : state) frames += ReadAll();
  state.counters["frames/s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GetFrameAll)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!MakeClip()) {
    std::fprintf(stderr, "avi_read_bench: ffmpeg could not make the clip\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const double ours = BestSeconds([] { ReadAll(); }, 5);
  const std::string peer = "ffmpeg -v error -i '" + g_clip + "' -f null -";
  const double theirs = BestSeconds([&] { (void)std::system(peer.c_str()); }, 5);
  std::printf("GetFrame, 300 frames 640x480: %.1f ms; ffmpeg -f null: %.1f ms; ratio %.2f (goal <= 1.0)\n",
              ours * 1e3, theirs * 1e3, ours / theirs);
  std::string folder = g_clip.substr(0, g_clip.rfind('/'));
  std::remove(g_clip.c_str());
  rmdir(folder.c_str());
  return 0;
}
