// Speed of saving an edited medium: a 640x480, 300-frame raw BGR clip with PCM audio is opened
// editable through the plug-in, 50 frames are cut, and AVISAVE writes it under a save name (the
// previous save waiting as the backup, then deleted). In the same run `ffmpeg -i clip -c copy`
// copies the clip; the ratio of the best wall times is printed (goal at most 1.5).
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
#include "player/blpplay.h"

namespace {

using avibench::BestSeconds;

std::string g_folder, g_clip, g_out;
tagHOSTRECORD g_host{};
player::Opener g_opener;
tagMEDIUM* g_medium = nullptr;

bool MakeClip() {
  g_clip = avibench::MakeClip("avi-mediumsave-bench", true);
  g_folder = g_clip.substr(0, g_clip.rfind('/'));
  g_out = g_folder + "/ours.avi";
  return !g_clip.empty();
}

bool SetParm(WORD id, DWORD value, DWORD bytes, void* buffer) {
  tagPARMBLOCK b{PARMBLOCK_SIZE, PARMBLOCK_VERSION, id, 0, value, bytes, buffer};
  return g_medium->filter->setParm(&g_host, g_medium, id, &b) == 0;
}

// Opens the clip editable, cuts frames 100 to 149 of its video and names the save.
bool OpenAndCut() {
  if (g_opener.Load("blpavi") != 0) return false;
  tagOPENREQUEST r{};
  r.size = OPENREQUEST_LONG;
  r.version = 306;
  r.file = g_clip.c_str();
  r.filter = "AVIVideo";
  r.flags = 0x1020;
  r.placement[0] = {RECT_UNSET, RECT_UNSET, RECT_UNSET, RECT_UNSET};
  r.placement[1] = r.placement[0];
  if (g_opener.Open(&g_host, &r, &g_medium) != 0) return false;
  IAVIStream* video = nullptr;
  tagPARMBLOCK b{PARMBLOCK_SIZE, PARMBLOCK_VERSION, 300, 0, 0, sizeof video, &video};
  if (g_medium->filter->getParm(&g_host, g_medium, 300, &b) != PARM_COPIED || !video) return false;
  LONG at = 100, n = 50;
  IAVIStream* piece = nullptr;
  if (EditStreamCut(video, &at, &n, &piece) != AVIERR_OK) return false;
  piece->RELEASE();
  return SetParm(100, 1, 0, nullptr) && SetParm(101, 0, DWORD(g_out.size() + 1), g_out.data());
}

// A save of a copy (0x10): the medium keeps its edit and is saved again by the next run.
bool Save() { return AVISAVE(0x10, g_medium, &g_host) == 0; }

void BM_SaveEditedMedium(benchmark::State& state) {
  for (auto _ : state)
    if (!Save()) state.SkipWithError("the save failed");
}
BENCHMARK(BM_SaveEditedMedium)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  GetCurrentTask();
  if (!MakeClip() || !OpenAndCut()) {
    std::fprintf(stderr, "avi_mediumsave_bench: the edited clip could not be made\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  bool saved = true;
  const double ours = BestSeconds([&] { saved = Save() && saved; }, 5);
  const std::string peer = "ffmpeg -v error -y -i '" + g_clip + "' -c copy '" + g_folder + "/theirs.avi'";
  const double theirs = BestSeconds([&] { (void)std::system(peer.c_str()); }, 5);
  std::printf("AVISAVE of an edited medium, 250 of 300 frames 640x480 with audio: %.1f ms; ffmpeg -c copy of "
              "the clip: %.1f ms; ratio %.2f (goal <= 1.5)\n",
              ours * 1e3, theirs * 1e3, ours / theirs);
  g_opener.Close(g_medium);
  g_opener.Unload();
  for (const char* name : {"/clip.avi", "/ours.avi", "/ours.~vi", "/theirs.avi"}) std::remove((g_folder + name).c_str());
  rmdir(g_folder.c_str());
  return saved ? 0 : 1;
}
