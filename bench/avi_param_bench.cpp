// Speed of the player's frame request: parameter 2000 (a copy of the frame at a time) over every
// frame of a 640x480, 300-frame raw BGR clip opened as an own-mode medium through the plug-in. In
// the same run it times direct AVIStreamGetFrame over the same frames (goal: at most 1.2 times,
// the difference being one copy of each frame) and ffmpeg's decode of the clip (goal: at most 1.0).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "avi/plugin.h"
#include "platform/kernel.h"
#include "platform/vfw.h"
#include "player/blpplay.h"

namespace {

std::string g_clip;

bool MakeClip() {
  char dir[] = "/tmp/avi-param-bench-XXXXXX";
  if (!mkdtemp(dir)) return false;
  g_clip = std::string(dir) + "/clip.avi";
  std::string command = "ffmpeg -v error -y -f lavfi -i testsrc=size=640x480:rate=25 -frames:v 300 "
                        "-c:v rawvideo -pix_fmt bgr24 '" + g_clip + "'";
  return std::system(command.c_str()) == 0;
}

// Opens the clip as a medium and asks for every frame by its time; answers the frames copied.
long ThroughParameters() {
  player::Opener opener;
  if (opener.Load("blpavi") != 0) return 0;
  tagHOSTRECORD host{};
  host.time = NO_TIME;
  tagOPENREQUEST request{};
  request.size = OPENREQUEST_LONG;
  request.version = PARMBLOCK_VERSION;
  request.file = g_clip.c_str();
  request.flags = MEDIUM_OWNBASE;
  request.placement[0] = request.placement[1] = {RECT_UNSET, RECT_UNSET, RECT_UNSET, RECT_UNSET};
  tagMEDIUM* medium = nullptr;
  if (opener.Open(&host, &request, &medium) != 0) return 0;
  long frames = 0;
  for (int32_t n = 0; n < 300; ++n) {
    void* copy = nullptr;
    tagPARMBLOCK block{PARMBLOCK_SIZE, PARMBLOCK_VERSION, 2000, 0, DWORD(n * 40), sizeof copy, &copy};
    if (GETMEDIUMPARM(&host, medium, &block) == PARM_COPIED && copy) ++frames;
    benchmark::DoNotOptimize(copy);
    FREEBLOCK(copy);
  }
  opener.Close(medium);
  return frames;
}

// The same frames straight from the platform.
long Direct() {
  AVIFileInit();
  PAVIFILE file = nullptr;
  long frames = 0;
  if (AVIFileOpen(&file, g_clip.c_str(), OF_SHARE_DENY_WRITE, nullptr) == AVIERR_OK) {
    PAVISTREAM s = nullptr;
    if (AVIFileGetStream(file, &s, streamtypeVIDEO, 0) == AVIERR_OK) {
      if (PGETFRAME g = AVIStreamGetFrameOpen(s, nullptr)) {
        for (LONG p = 0; p < 300; ++p) {
          void* dib = AVIStreamGetFrame(g, p);
          benchmark::DoNotOptimize(dib);
          if (dib) ++frames;
        }
        AVIStreamGetFrameClose(g);
      }
      AVIStreamRelease(s);
    }
    AVIFileRelease(file);
  }
  AVIFileExit();
  return frames;
}

void BM_Parameter2000(benchmark::State& state) {
  long frames = 0;
  for (auto _ : state) frames += ThroughParameters();
  state.counters["frames/s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Parameter2000)->Unit(benchmark::kMillisecond);

template <class Fn>
double BestSeconds(Fn fn, int runs) {
  double best = 1e9;
  for (int i = 0; i < runs; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    fn();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (!MakeClip()) {
    std::fprintf(stderr, "avi_param_bench: ffmpeg could not make the clip\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (ThroughParameters() != 300 || Direct() != 300) {
    std::fprintf(stderr, "avi_param_bench: not every frame came\n");
    return 1;
  }
  const double ours = BestSeconds([] { ThroughParameters(); }, 5);
  const double direct = BestSeconds([] { Direct(); }, 5);
  const std::string peer = "ffmpeg -v error -i '" + g_clip + "' -f null -";
  const double theirs = BestSeconds([&] { (void)std::system(peer.c_str()); }, 5);
  std::printf("id 2000, 300 frames 640x480: %.1f ms; AVIStreamGetFrame: %.1f ms; ratio %.2f (goal <= 1.2)\n",
              ours * 1e3, direct * 1e3, ours / direct);
  std::printf("id 2000 vs ffmpeg -f null: %.1f ms; ratio %.2f (goal <= 1.0)\n", theirs * 1e3, ours / theirs);
  std::string folder = g_clip.substr(0, g_clip.rfind('/'));
  std::remove(g_clip.c_str());
  rmdir(folder.c_str());
  return 0;
}
