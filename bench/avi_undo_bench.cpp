// Speed of editing and undo: a 10,000-frame clip (with audio) opened editable with the XOR test
// compressor as "ZERE", so every frame lies in the work file, then 1,000 random steps through the
// medium's events as the host sends them: cuts of 1 to 30 frames, pastes of the AVI clipboard
// (replacing as many frames, or inserted), undo and redo. Prints the steps' total time (goal at
// most 1 s), the slowest step, and the bytes written to the work file by the steps (must be 0:
// moved frames are shared, never copied); exits 1 when any step failed or wrote.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "avi/plugin.h"
#include "avi/workfile.h"
#include "platform/kernel.h"
#include "platform/testing.h"
#include "platform/testing_vfw.h"
#include "platform/user.h"
#include "platform/vfw.h"
#include "player/blpplay.h"

namespace {

constexpr DWORD kZere = mmioFOURCC('Z', 'E', 'R', 'E');
constexpr int32_t kFrames = 10000;
constexpr int32_t kMsPerFrame = 40;  // 25 frames a second
constexpr int kSteps = 1000;

struct Session {
  player::Opener opener;
  tagHOSTRECORD host{};
  tagMEDIUM* medium = nullptr;

  int32_t Get(WORD id) {
    tagPARMBLOCK b{PARMBLOCK_SIZE, PARMBLOCK_VERSION, id, 0, 0, 0, nullptr};
    return GETMEDIUMPARM(&host, medium, &b) == PARM_VALUE ? int32_t(b.value) : -1;
  }
  bool Set(WORD id, int32_t value) {
    tagPARMBLOCK b{PARMBLOCK_SIZE, PARMBLOCK_VERSION, id, 0, DWORD(value), 0, nullptr};
    return SETMEDIUMPARM(&host, medium, &b) != 0;
  }
  bool Event(WORD event, intptr_t argument = 0) {
    return reinterpret_cast<EVENTPROC>(medium->filter->event)(&host, medium, 0, event, 0, argument) == 1;
  }
  // One whole edit: begin, the change, commit.
  template <class Change>
  bool Edit(Change change) {
    return Event(1129) && change() && Event(1133, 0);
  }
};

uint64_t WorkFileBytes() {
  IWORKFILE* w = WORKFILE();
  return w ? static_cast<blpavi::WORKFILE::FACE*>(w)->owner->bytesWritten : 0;
}


struct Run {
  bool opened = false;
  double open = 0, total = 0, slowest = 0;
  int32_t framesOpened = 0, framesAfter = 0;
  int failed = 0;
  int counts[5] = {};
  uint64_t wrote[5] = {};
};

// The steps on the clip, the compressor making a key frame every keyEvery frames (0: only when
// asked for one).
Run Steps(const std::string& clip, int32_t keyEvery) {
  Run run;
  platform::testing::XorCodecOptions options;
  options.keyEvery = keyEvery;
  platform::testing::InstallXorCodec(kZere, options);
  Session s;
  s.host.time = NO_TIME;
  tagOPENREQUEST r{};
  r.size = OPENREQUEST_LONG;
  r.version = PARMBLOCK_VERSION;
  r.file = clip.c_str();
  r.filter = "AVIVideo";
  r.flags = MEDIUM_OWNBASE | MEDIUM_EDITABLE;
  r.placement[0] = r.placement[1] = {RECT_UNSET, RECT_UNSET, RECT_UNSET, RECT_UNSET};
  auto t0 = std::chrono::steady_clock::now();
  if (s.opener.Load("blpavi") != 0 || s.opener.Open(&s.host, &r, &s.medium) != 0) return run;
  run.opened = true;
  run.open = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  run.framesOpened = s.Get(7);
  std::mt19937 random(7);
  bool clipboard = false;
  for (int step = 0; step < kSteps; ++step) {
    const int32_t frames = s.Get(7);
    int kind = int(random() % 5);  // cut, paste, insert, undo, redo
    if ((kind == 1 || kind == 2) && !clipboard) kind = 0;
    if (kind == 3 && s.Get(303) <= 0) kind = 0;
    if (kind == 4 && s.Get(304) <= 0) kind = 0;
    const int32_t at = int32_t(random() % uint32_t(std::max(frames - 31, 1)));
    const int32_t n = 1 + int32_t(random() % 30);
    const uint64_t before = WorkFileBytes();
    auto t = std::chrono::steady_clock::now();
    bool ok = false;
    switch (kind) {
      case 0:
        ok = s.Edit([&] { return s.Set(76, at * kMsPerFrame) && s.Set(77, (at + n) * kMsPerFrame) && s.Event(1130); });
        clipboard = clipboard || ok;
        break;
      case 1: case 2:
        ok = s.Edit([&] {
          bool done = s.Set(70, at * kMsPerFrame) && s.Set(71, int32_t(0x80000000u)) &&
                      s.Set(74, kind == 2 ? 1 : 0) && s.Event(1136, 0);
          return s.Set(74, 0) && done;
        });
        break;
      case 3: ok = s.Event(1134, 0); break;
      default: ok = s.Event(1135); break;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
    run.total += seconds;
    run.slowest = std::max(run.slowest, seconds);
    ++run.counts[kind];
    run.wrote[kind] += WorkFileBytes() - before;
    if (!ok) ++run.failed;
  }
  run.framesAfter = s.Get(7);
  s.opener.Close(s.medium);
  return run;
}

uint64_t Sum(const uint64_t (&v)[5]) { return v[0] + v[1] + v[2] + v[3] + v[4]; }

}  // namespace

int main() {
  char dir[] = "/tmp/avi-undo-bench-XXXXXX";
  if (!mkdtemp(dir)) return 1;
  const std::string clip = std::string(dir) + "/clip.avi";
  const std::string make = "ffmpeg -v error -y -f lavfi -i testsrc=size=32x24:rate=25 -f lavfi -i "
                           "sine=frequency=440:sample_rate=8000 -frames:v " + std::to_string(kFrames) +
                           " -t " + std::to_string(kFrames / 25) +
                           " -map 0:v -map 1:a -c:v rawvideo -pix_fmt bgr24 -c:a pcm_s16le '" + clip + "'";
  if (std::system(make.c_str()) != 0) {
    std::fprintf(stderr, "avi_undo_bench: ffmpeg could not make the clip\n");
    return 1;
  }
  // No boxes: a failed step is counted here.
  platform::testing::SetMessageBoxPresenter([](const platform::testing::MessageBoxRequest&) { return int16_t(IDOK); });
  player::SetSetting("AVI.UndoCount", "20");
  int status = 0;
  constexpr uint64_t kFrameBytes = 32 * 24 * 3;
  for (int32_t keyEvery : {1, 0}) {
    const Run run = Steps(clip, keyEvery);
    if (!run.opened) {
      std::fprintf(stderr, "avi_undo_bench: the clip does not open editable\n");
      status = 1;
      break;
    }
    const uint64_t wrote = Sum(run.wrote);
    std::printf("%s: opening %d frames into the work file %.0f ms\n",
                keyEvery ? "every frame a key frame" : "delta frames", int(run.framesOpened), run.open * 1e3);
    std::printf("  %d steps (%d cuts, %d pastes, %d inserts, %d undos, %d redos): %.1f ms in all (goal <= 1000), "
                "slowest %.2f ms; %d failed; %d frames at the end\n",
                kSteps, run.counts[0], run.counts[1], run.counts[2], run.counts[3], run.counts[4], run.total * 1e3,
                run.slowest * 1e3, run.failed, int(run.framesAfter));
    std::printf("  bytes written to the work file by the steps: %llu (%llu frames; cuts %llu, pastes %llu, inserts "
                "%llu, undos %llu, redos %llu)%s\n",
                static_cast<unsigned long long>(wrote), static_cast<unsigned long long>(wrote / kFrameBytes),
                static_cast<unsigned long long>(run.wrote[0]), static_cast<unsigned long long>(run.wrote[1]),
                static_cast<unsigned long long>(run.wrote[2]), static_cast<unsigned long long>(run.wrote[3]),
                static_cast<unsigned long long>(run.wrote[4]),
                keyEvery ? " (must be 0)" : " (the delta frames recompressed at the edits' seams)");
    // Moved frames are shared, never written again; undo and redo only swap streams.
    if (run.failed || run.total > 1.0 || run.wrote[3] || run.wrote[4] || (keyEvery && wrote)) status = 1;
  }
  ICRemove(ICTYPE_VIDEO, kZere, 0);
  std::filesystem::remove_all(dir);
  return status;
}
