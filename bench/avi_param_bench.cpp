// Speed of the player's frame request: parameter 2000 (a copy of the frame at a time) over every
// frame of a 640x480, 300-frame raw BGR clip opened as an own-mode medium through the plug-in. In
// the same run it times direct AVIStreamGetFrame over the same frames, both opened beforehand
// (goal: at most 1.2 times, the difference being one copy of each frame), and ffmpeg's decode of
// the clip (goal: at most 1.0). A third loop, AVIStreamGetFrame followed by one DUPBLOCK of each
// frame, shows what the copy itself costs beside the plug-in's own work.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "avi/plugin.h"
#include "aviclip.h"
#include "platform/kernel.h"
#include "platform/vfw.h"
#include "player/blpplay.h"

namespace {

using avibench::BestSeconds;

std::string g_clip;

bool MakeClip() {
  g_clip = avibench::MakeClip("avi-param-bench", false);
  return !g_clip.empty();
}

// The clip as an own-mode medium, opened once: the frame loops are what is timed.
player::Opener g_opener;
tagHOSTRECORD g_host{};
tagMEDIUM* g_medium = nullptr;
PAVIFILE g_file = nullptr;
PAVISTREAM g_stream = nullptr;
PGETFRAME g_frames = nullptr;

bool OpenBoth() {
  if (g_opener.Load("blpavi") != 0) return false;
  g_host.time = NO_TIME;
  tagOPENREQUEST request{};
  request.size = OPENREQUEST_LONG;
  request.version = PARMBLOCK_VERSION;
  request.file = g_clip.c_str();
  request.flags = MEDIUM_OWNBASE;
  request.placement[0] = request.placement[1] = {RECT_UNSET, RECT_UNSET, RECT_UNSET, RECT_UNSET};
  if (g_opener.Open(&g_host, &request, &g_medium) != 0) return false;
  if (AVIFileOpen(&g_file, g_clip.c_str(), OF_SHARE_DENY_WRITE, nullptr) != AVIERR_OK) return false;
  if (AVIFileGetStream(g_file, &g_stream, streamtypeVIDEO, 0) != AVIERR_OK) return false;
  return (g_frames = AVIStreamGetFrameOpen(g_stream, nullptr)) != nullptr;
}

void CloseBoth() {
  if (g_frames) AVIStreamGetFrameClose(g_frames);
  if (g_stream) AVIStreamRelease(g_stream);
  if (g_file) AVIFileRelease(g_file);
  g_opener.Close(g_medium);
  g_opener.Unload();
}

// Asks the medium for every frame by its time; answers the frames copied.
long ThroughParameters() {
  tagHOSTRECORD& host = g_host;
  tagMEDIUM* medium = g_medium;
  long frames = 0;
  for (int32_t n = 0; n < 300; ++n) {
    void* copy = nullptr;
    tagPARMBLOCK block{PARMBLOCK_SIZE, PARMBLOCK_VERSION, 2000, 0, DWORD(n * 40), sizeof copy, &copy};
    if (GETMEDIUMPARM(&host, medium, &block) == PARM_COPIED && copy) ++frames;
    benchmark::DoNotOptimize(copy);
    FREEBLOCK(copy);
  }
  return frames;
}

// The same frames straight from the platform.
long Direct() {
  long frames = 0;
  for (LONG p = 0; p < 300; ++p) {
    void* dib = AVIStreamGetFrame(g_frames, p);
    benchmark::DoNotOptimize(dib);
    if (dib) ++frames;
  }
  return frames;
}

// The platform's frames, each copied into a new player block as id 2000 copies it.
long DirectAndCopy() {
  long frames = 0;
  for (LONG p = 0; p < 300; ++p) {
    auto* dib = static_cast<const BITMAPINFOHEADER*>(AVIStreamGetFrame(g_frames, p));
    if (!dib) continue;
    const DWORD bytes = DWORD(40 + (uint64_t(dib->biWidth) * dib->biBitCount + 31) / 32 * 4 * uint64_t(dib->biHeight));
    void* copy = DUPBLOCK(dib, bytes, 0);
    benchmark::DoNotOptimize(copy);
    if (copy) ++frames;
    FREEBLOCK(copy);
  }
  return frames;
}

void BM_Parameter2000(benchmark::State& state) {
  long frames = 0;
  for (auto _ : state) frames += ThroughParameters();
  state.counters["frames/s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Parameter2000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!MakeClip()) {
    std::fprintf(stderr, "avi_param_bench: ffmpeg could not make the clip\n");
    return 1;
  }
  if (!OpenBoth()) {
    std::fprintf(stderr, "avi_param_bench: the clip did not open\n");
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
  const double copied = BestSeconds([] { DirectAndCopy(); }, 5);
  const std::string peer = "ffmpeg -v error -i '" + g_clip + "' -f null -";
  const double theirs = BestSeconds([&] { (void)std::system(peer.c_str()); }, 5);
  std::printf("id 2000, 300 frames 640x480: %.1f ms; AVIStreamGetFrame: %.1f ms; ratio %.2f (goal <= 1.2)\n",
              ours * 1e3, direct * 1e3, ours / direct);
  std::printf("AVIStreamGetFrame and one DUPBLOCK: %.1f ms; ratio to AVIStreamGetFrame %.2f; id 2000 to it %.2f\n",
              copied * 1e3, copied / direct, ours / copied);
  std::printf("id 2000 vs ffmpeg -f null: %.1f ms; ratio %.2f (goal <= 1.0)\n", theirs * 1e3, ours / theirs);
  CloseBoth();
  std::string folder = g_clip.substr(0, g_clip.rfind('/'));
  std::remove(g_clip.c_str());
  rmdir(folder.c_str());
  return 0;
}
