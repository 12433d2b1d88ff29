// Speed of saving AVI clips and of the work file. AVISaveV copies a 640x480, 300-frame raw BGR
// clip with PCM audio through editable streams, interleaved a frame at a time; in the same run
// `ffmpeg -i clip -c copy out.avi` copies it too, and the ratio of the wall times is printed (goal
// at most 1.0). The work file takes 20,000 blocks of random sizes with random frees between them:
// a first pass checks every placement against a first-fit model, a second is timed per write
// (goal at most 2 us).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "avi/workfile.h"
#include "aviclip.h"
#include "platform/kernel.h"
#include "platform/vfw.h"

namespace {

using avibench::BestSeconds;

std::string g_folder, g_clip, g_out;

bool MakeClip() {
  g_clip = avibench::MakeClip("avi-save-bench", true);
  g_folder = g_clip.substr(0, g_clip.rfind('/'));
  g_out = g_folder + "/ours.avi";
  return !g_clip.empty();
}

// Opens the clip, makes its streams editable and saves them; answers whether it worked.
bool SaveCopy() {
  PAVIFILE file = nullptr;
  if (AVIFileOpen(&file, g_clip.c_str(), OF_READ, nullptr) != AVIERR_OK) return false;
  AVIFILEINFO info;
  AVIFileInfo(file, &info, sizeof info);
  std::vector<PAVISTREAM> edits;
  for (DWORD i = 0; i < info.dwStreams; ++i) {
    PAVISTREAM s = nullptr, e = nullptr;
    if (AVIFileGetStream(file, &s, 0, LONG(i)) == AVIERR_OK && CreateEditableStream(&e, s) == AVIERR_OK)
      edits.push_back(e);
    if (s) AVIStreamRelease(s);
  }
  std::vector<AVICOMPRESSOPTIONS> options(edits.size());
  std::vector<AVICOMPRESSOPTIONS*> pointers;
  for (AVICOMPRESSOPTIONS& o : options) {
    o.dwFlags = AVICOMPRESSF_INTERLEAVE;
    o.dwInterleaveEvery = 1;
    pointers.push_back(&o);
  }
  HRESULT h = AVISaveV(g_out.c_str(), nullptr, nullptr, int16_t(edits.size()), edits.data(), pointers.data());
  for (PAVISTREAM e : edits) AVIStreamRelease(e);
  AVIFileRelease(file);
  return h == AVIERR_OK;
}

void BM_SaveCopy(benchmark::State& state) {
  for (auto _ : state)
    if (!SaveCopy()) state.SkipWithError("the save failed");
}
BENCHMARK(BM_SaveCopy)->Unit(benchmark::kMillisecond);

struct WorkFileRun {
  long writes = 0;
  long misplaced = 0;
};

// 20,000 blocks of 1 to most bytes; after each write, a random listed block is freed with
// probability 0.4. With check, every placement is compared with a first-fit model.
WorkFileRun WorkFileWrites(bool check, int32_t most) {
  WorkFileRun run;
  IWORKFILE* file = nullptr;
  if (MAKEWORKFILE(&file) != S_OK) return run;
  std::mt19937 random(1);
  std::vector<uint8_t> data(8192, 0x5A);
  std::vector<COMPRESSFRAME*> listed;
  std::map<int32_t, int32_t> model;  // offset -> length
  for (int i = 0; i < 20000; ++i) {
    int32_t length = int32_t(1 + random() % uint32_t(most));
    COMPRESSFRAME* frame = nullptr;
    if (file->WRITEDIB(data.data(), 0, length, &frame, 0) != S_OK) break;
    ++run.writes;
    if (check) {
      int32_t c = 0;
      for (const auto& [offset, size] : model) {
        if (offset - c >= length) break;
        c = offset + size;
      }
      if (frame->position != c) ++run.misplaced;
      model[frame->position] = length;
    }
    listed.push_back(frame);
    if (random() % 10 < 4) {
      size_t k = random() % listed.size();
      if (check) model.erase(listed[k]->position);
      file->FREEFRAME(listed[k], 0);
      listed[k] = listed.back();
      listed.pop_back();
    }
  }
  for (COMPRESSFRAME* f : listed) file->FREEFRAME(f, 0);
  file->RELEASE();
  RELEASEWORKFILE();
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  AVIFileInit();
  if (!MakeClip()) {
    std::fprintf(stderr, "avi_save_bench: ffmpeg could not make the clip\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const double ours = BestSeconds([] { SaveCopy(); }, 5);
  const std::string peer = "ffmpeg -v error -y -i '" + g_clip + "' -c copy '" + g_folder + "/theirs.avi'";
  const double theirs = BestSeconds([&] { (void)std::system(peer.c_str()); }, 5);
  std::printf("AVISaveV copy, 300 frames 640x480 with audio: %.1f ms; ffmpeg -c copy: %.1f ms; ratio %.2f "
              "(goal <= 1.0)\n",
              ours * 1e3, theirs * 1e3, ours / theirs);

  long misplaced = 0;
  for (int32_t most : {512, 8192}) {
    WorkFileRun checked = WorkFileWrites(true, most);
    misplaced += checked.misplaced;
    long writes = 0;
    const double seconds = BestSeconds([&] { writes = WorkFileWrites(false, most).writes; }, 3);
    std::printf("work file, blocks of 1 to %d bytes: %ld writes, %ld placed otherwise than first fit; %.2f us a "
                "write with the frees (goal <= 2)\n",
                int(most), checked.writes, checked.misplaced, writes ? seconds * 1e6 / double(writes) : 0.0);
  }
  for (const char* name : {"/clip.avi", "/ours.avi", "/theirs.avi"}) std::remove((g_folder + name).c_str());
  rmdir(g_folder.c_str());
  AVIFileExit();
  return misplaced == 0 ? 0 : 1;
}
