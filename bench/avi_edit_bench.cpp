// Speed of an editable clip: a 640x480, 300-frame raw BGR clip opened as an edit stream with the
// XOR test compressor installed as "ZERE" (every frame compressed into the work file), then read
// frame by frame through the stream's own frame source. In the same run the platform reads the
// same clip directly with GetFrame; the ratio of the sequential reads is printed (goal <= 2), with
// the opening's cost and the decompressions counted.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "avi/editvideo.h"
#include "avi/workfile.h"
#include "aviclip.h"
#include "platform/kernel.h"
#include "platform/testing_vfw.h"
#include "platform/vfw.h"

namespace {

using avibench::BestSeconds;

std::string g_clip;
platform::testing::XorCodecCounts g_counts;

bool MakeClip() {
  g_clip = avibench::MakeClip("avi-edit-bench", false);
  return !g_clip.empty();
}

// Every frame of the stream through a frame source; answers the frames delivered.
long ReadFrames(PAVISTREAM s) {
  long frames = 0;
  if (PGETFRAME g = AVIStreamGetFrameOpen(s, nullptr)) {
    LONG start = AVIStreamStart(s), end = start + AVIStreamLength(s);
    for (LONG p = start; p < end; ++p) {
      void* dib = AVIStreamGetFrame(g, p);
      benchmark::DoNotOptimize(dib);
      if (dib) ++frames;
    }
    AVIStreamGetFrameClose(g);
  }
  return frames;
}

// The clip's video stream (a reference), with its file released.
PAVISTREAM OpenVideo() {
  PAVIFILE file = nullptr;
  if (AVIFileOpen(&file, g_clip.c_str(), OF_READ, nullptr) != AVIERR_OK) return nullptr;
  PAVISTREAM s = nullptr;
  if (AVIFileGetStream(file, &s, streamtypeVIDEO, 0) != AVIERR_OK) s = nullptr;
  AVIFileRelease(file);
  return s;
}

long DirectRead() {
  PAVISTREAM s = OpenVideo();
  if (!s) return 0;
  long frames = ReadFrames(s);
  AVIStreamRelease(s);
  return frames;
}

// Opens the clip for editing (its frames compressed into the work file); null on failure.
PAVISTREAM OpenEditable() {
  PAVISTREAM s = OpenVideo();
  if (!s) return nullptr;
  PAVISTREAM edit = nullptr;
  if (blpavi::MAKEEDITVIDEOSTREAM(nullptr, s, 24, 1, &edit) != 0) edit = nullptr;
  AVIStreamRelease(s);
  return edit;
}

void BM_DirectRead(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(DirectRead());
}
BENCHMARK(BM_DirectRead)->Unit(benchmark::kMillisecond);

void BM_EditableOpen(benchmark::State& state) {
  for (auto _ : state) {
    PAVISTREAM edit = OpenEditable();
    benchmark::DoNotOptimize(edit);
    if (edit) AVIStreamRelease(edit);
  }
}
BENCHMARK(BM_EditableOpen)->Unit(benchmark::kMillisecond);

void BM_EditableRead(benchmark::State& state) {
  PAVISTREAM edit = OpenEditable();
  for (auto _ : state) benchmark::DoNotOptimize(edit ? ReadFrames(edit) : 0);
  if (edit) AVIStreamRelease(edit);
}
BENCHMARK(BM_EditableRead)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!MakeClip()) {
    std::fprintf(stderr, "avi_edit_bench: ffmpeg could not make the clip\n");
    return 1;
  }
  GetCurrentTask();
  AVIFileInit();
  platform::testing::XorCodecOptions options;
  options.counts = &g_counts;
  platform::testing::InstallXorCodec(mmioFOURCC('Z', 'E', 'R', 'E'), options);
  MAKEWORKFILE(nullptr);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  const double direct = BestSeconds([] { DirectRead(); }, 5);
  PAVISTREAM edit = nullptr;
  const double open = BestSeconds(
      [&] {
        if (edit) AVIStreamRelease(edit);
        edit = OpenEditable();
      },
      3);
  long frames = 0;
  const int32_t before = g_counts.decompresses;
  const double read = BestSeconds([&] { frames = edit ? ReadFrames(edit) : 0; }, 5);
  const int32_t decompressions = (g_counts.decompresses - before) / 5;
  if (edit) AVIStreamRelease(edit);
  std::printf(
      "edit stream (ZERE), 300 frames 640x480: sequential read %.1f ms (%ld frames, %d decompressions); "
      "direct GetFrame read %.1f ms; ratio %.2f (goal <= 2.0); opening for editing %.1f ms (%.2f x the "
      "direct read)\n",
      read * 1e3, frames, int(decompressions), direct * 1e3, read / direct, open * 1e3, open / direct);
  RELEASEWORKFILE();
  AVIFileExit();
  std::string folder = g_clip.substr(0, g_clip.rfind('/'));
  std::remove(g_clip.c_str());
  rmdir(folder.c_str());
  return 0;
}
