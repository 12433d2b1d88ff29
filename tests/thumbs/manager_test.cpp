// The manager and its instances: cache names, frame procedures with the tolerance look-up and the
// timeline edits, the memory pool against a model LRU, and animation files served by a test
// window of the host's class (sizes, frames, changed files, failures and their debug texts).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <list>
#include <random>
#include <string>
#include <vector>

#include "leakcheck.h"
#include "platform/gdi.h"
#include "platform/kernel.h"
#include "platform/testing.h"
#include "platform/testing_gdi.h"
#include "platform/user.h"
#include "thumbs/lptc.h"

namespace {

using limner::testing::CountedTest;
using lptc::testing::Frames;

// ---- a frame procedure: solid frames whose colour follows the time ----

struct ProcState {
  int calls = 0;
  int fail = 0;  // answer 0 for this many calls
  int16_t width = 64, height = 48;
  bool corrupt = false;  // hand a header that fails the checks
  std::vector<double> times;
};

int16_t SolidFrames(void* context, double time, BITMAPINFO** info, void** pixels) {
  auto* state = static_cast<ProcState*>(context);
  ++state->calls;
  state->times.push_back(time);
  if (state->fail > 0) {
    --state->fail;
    return 0;
  }
  const uint32_t row = ((uint32_t(state->width) * 24 + 31) / 32) * 4;
  HGLOBAL block = GlobalAlloc(GHND, 40 + row * uint32_t(state->height));
  auto* bytes = static_cast<uint8_t*>(GlobalLock(block));
  auto* header = reinterpret_cast<BITMAPINFOHEADER*>(bytes);
  header->biSize = 40;
  header->biWidth = state->width;
  header->biHeight = state->corrupt ? -state->height : state->height;
  header->biPlanes = 1;
  header->biBitCount = 24;
  const uint8_t level = uint8_t(int(std::lround(time * 10)) % 6 * 51);
  for (uint32_t i = 0; i < row * uint32_t(state->height); ++i) bytes[40 + i] = level;
  *info = reinterpret_cast<BITMAPINFO*>(bytes);
  *pixels = bytes + 40;
  return 1;
}

class Lptc : public CountedTest {
 protected:
  void SetUp() override {
    GetCurrentTask();  // the task is made on first use and kept
    counts_.Take();
    platform::testing::ClearDebugOutput();
  }
};

TEST_F(Lptc, CacheNamesShareRecords) {
  LPTCMANAGER* a = MAKELPTCMANAGER("clips", 0, nullptr);
  LPTCMANAGER* b = MAKELPTCMANAGER("clips.LPT", 0, nullptr);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(lptc::testing::ManagerRecords(), 1) << "\"clips\" and \"clips.LPT\" are one name";
#if __has_include("player/blpplay.h")
  EXPECT_EQ(player::testing::AttachedClients(), 1) << "a record registers with the player library";
#endif
  EXPECT_EQ(MAKELPTCMANAGER("clips.lpt", 0, nullptr), nullptr) << "the extension is case-sensitive";
  EXPECT_EQ(MAKELPTCMANAGER("clips.bmp", 0, nullptr), nullptr);
  LPTCMANAGER* c = MAKELPTCMANAGER("clips.LPTX", 0, nullptr);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(lptc::testing::ManagerRecords(), 2);
  EXPECT_EQ(a->SETCACHELIMITS(5000, 1), 1);
  EXPECT_EQ(a->CACHEFILESIZE(), 0);
  a->DELETEME();
  EXPECT_EQ(lptc::testing::ManagerRecords(), 2) << "b still holds the record";
  delete b;
  c->DELETEME();
  EXPECT_EQ(lptc::testing::ManagerRecords(), 0);
#if __has_include("player/blpplay.h")
  EXPECT_EQ(player::testing::AttachedClients(), 0);
#endif
}

TEST_F(Lptc, OpenRefusesSizesItCannotHold) {
  LPTCMANAGER* m = MAKELPTCMANAGER("sizes", 0, nullptr);
  ProcState state;
  EXPECT_EQ(m->OPEN(SolidFrames, &state, 0, 60), nullptr) << "a side of 0";
  EXPECT_EQ(m->OPEN(SolidFrames, &state, 80, 0), nullptr);
  EXPECT_EQ(m->OPEN(SolidFrames, &state, 4097, 4097), nullptr) << "over 16 MB";
  // 256 x 256 is 64 KB: the sizes are 32-bit, not 16.
  LPTCI* big = m->OPEN(SolidFrames, &state, 256, 256);
  ASSERT_NE(big, nullptr);
  BITMAPINFO* header = nullptr;
  ASSERT_NE(big->GETTHUMBNAIL(0, 0, &header), nullptr);
  EXPECT_EQ(m->CACHERAMSIZE(), 65536u + 12);
  EXPECT_EQ(header->bmiHeader.biWidth, 256);
  big->DELETEME();
  m->DELETEME();
}

TEST_F(Lptc, FrameProcThumbnailsWithinTheTolerance) {
  LPTCMANAGER* m = MAKELPTCMANAGER("tolerance", 0, nullptr);
  ProcState state;
  LPTCI* t = m->OPEN(SolidFrames, &state, 80, 60);
  ASSERT_NE(t, nullptr);
  BITMAPINFO* header = nullptr;
  uint8_t* a = t->GETTHUMBNAIL(0.96, 0.0, &header);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(t->GETTHUMBNAIL(1.02, 0.0, nullptr), nullptr);
  EXPECT_EQ(state.calls, 2);
  EXPECT_EQ(header->bmiHeader.biWidth, 80);
  EXPECT_EQ(header->bmiHeader.biHeight, 60);
  // 64 x 48 fills 80 x 60; the frame at 0.96 s is level 5 (time x 10 = 10, mod 6 = 4 -> 204).
  EXPECT_EQ(a[0], 172);
  EXPECT_EQ(t->GETTHUMBNAIL(1.0, 0.05, nullptr), a) << "the first frame within the tolerance";
  EXPECT_EQ(state.calls, 2);
  ASSERT_NE(t->GETTHUMBNAIL(0.99, 0.01, nullptr), nullptr) << "outside: a new frame between";
  EXPECT_EQ(state.calls, 3);
  EXPECT_EQ(state.times.back(), 0.99);
  const auto frames = Frames(t);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].time, 0.96);
  EXPECT_EQ(frames[1].time, 0.99);
  EXPECT_EQ(frames[2].time, 1.02);
  // A frame procedure's instance has no drawing rectangle: DRAWTHUMBNAIL draws nothing.
  HDC dc = CreateCompatibleDC(0);
  platform::testing::StartStretchDIBitsRecording();
  t->DRAWTHUMBNAIL(dc, 0, 0, 0.96, 0);
  platform::testing::StopStretchDIBitsRecording();
  EXPECT_TRUE(platform::testing::RecordedStretchDIBits().empty());
  platform::testing::ClearStretchDIBitsRecording();
  DeleteDC(dc);
  t->DELETEME();
  m->DELETEME();
}

TEST_F(Lptc, AFailedFrameIsNotServed) {
  LPTCMANAGER* m = MAKELPTCMANAGER("failing", 0, nullptr);
  ProcState state;
  state.fail = 1;
  LPTCI* t = m->OPEN(SolidFrames, &state, 16, 12);
  EXPECT_EQ(t->GETTHUMBNAIL(0.5, 0, nullptr), nullptr);
  EXPECT_EQ(m->CACHERAMSIZE(), 0u) << "the unwritten block is released";
  EXPECT_EQ(platform::testing::DebugOutput(), std::vector<std::string>{"FrameProc returned an error\r\n"});
  EXPECT_NE(t->GETTHUMBNAIL(0.5, 0, nullptr), nullptr) << "the next request tries again";
  EXPECT_EQ(state.calls, 2);
  EXPECT_EQ(Frames(t).size(), 1u);
  state.corrupt = true;
  EXPECT_EQ(t->GETTHUMBNAIL(2.0, 0, nullptr), nullptr) << "a top-down frame fails the checks";
  EXPECT_EQ(m->CACHERAMSIZE(), lptc::testing::ThumbBlockBytes(16, 12));
  t->DELETEME();
  m->DELETEME();
}

TEST_F(Lptc, TimelineEdits) {
  struct Case {
    const char* why;
    int op;  // 0 insert, 1 delete, 2 invalidate, 3 clone
    double t1, t2, t3;
    uint16_t n;
    std::vector<double> after;
  } cases[] = {
      {"insert shifts frames from t2 on", 0, 0.0, 2.0, 1.0, 0, {1, 5, 6}},
      // Frames from t2 on move back by t3 - t1 + t2.
      {"delete removes [t1, t2) and shifts the rest", 1, 1.0, 2.0, 0.0, 0, {1, 2}},
      {"an edit that moves frames past others keeps the list sorted", 0, 5.0, 2.0, 0.0, 0, {-1, 0, 1}},
      {"invalidate drops [t1, t2]", 2, 1.0, 2.0, 0, 0, {3}},
      {"clone twice copies the range after it", 3, 1.0, 2.0, 0.0, 2, {1, 2, 3, 4, 5}},
      {"clone of an empty range only moves", 3, 1.5, 1.9, 0.0, 1, {1, 2.4, 3.4}},
  };
  for (const Case& c : cases) {
    LPTCMANAGER* m = MAKELPTCMANAGER("edits", 0, nullptr);
    ProcState state;
    LPTCI* t = m->OPEN(SolidFrames, &state, 8, 6);
    for (double time : {1.0, 2.0, 3.0}) t->GETTHUMBNAIL(time, 0, nullptr);
    switch (c.op) {
      case 0: t->INSERTFRAMES(c.t1, c.t2, c.t3); break;
      case 1: t->DELETEFRAMES(c.t1, c.t2, c.t3); break;
      case 2: t->INVALIDATEFRAMES(c.t1, c.t2); break;
      default: t->CLONEFRAMES(c.t1, c.t2, c.t3, c.n); break;
    }
    std::vector<double> times;
    for (const auto& f : Frames(t)) {
      times.push_back(f.time);
      EXPECT_TRUE(f.thumbnail) << c.why << ": " << f.time;
    }
    EXPECT_EQ(times, c.after) << c.why;
    uint32_t blocks = uint32_t(c.after.size()) * lptc::testing::ThumbBlockBytes(8, 6);
    EXPECT_EQ(m->CACHERAMSIZE(), blocks) << c.why;
    t->DELETEME();
    m->DELETEME();
  }
}

TEST_F(Lptc, CloneCopiesFromAPinnedSource) {
  // With a limit of 0 the copy's allocation would evict the only block, its own source.
  LPTCMANAGER* m = MAKELPTCMANAGER("pinned", 0, nullptr);
  m->SETCACHELIMITS(0, 0);
  ProcState state;
  LPTCI* t = m->OPEN(SolidFrames, &state, 8, 6);
  uint8_t* source = t->GETTHUMBNAIL(1.0, 0, nullptr);
  const std::vector<uint8_t> pixels(source, source + 48);
  t->CLONEFRAMES(1.0, 2.0, 0.0, 1);
  const auto frames = Frames(t);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_TRUE(frames[1].thumbnail);
  const int calls = state.calls;
  uint8_t* copy = t->GETTHUMBNAIL(2.0, 0, nullptr);
  EXPECT_EQ(state.calls, calls) << "served from the copy";
  EXPECT_EQ(std::vector<uint8_t>(copy, copy + 48), pixels);
  t->DELETEME();
  m->DELETEME();
}

// The pool against a model: blocks in use order, most recent first; a request over the limit
// reuses a block of fitting size or evicts from the least recent end.
TEST_F(Lptc, PoolFollowsAModelLru) {
  const uint32_t block = lptc::testing::ThumbBlockBytes(8, 6);
  for (uint32_t limit : {0u, block, 3 * block, 3 * block + 5}) {
    LPTCMANAGER* m = MAKELPTCMANAGER("pool", 0, nullptr);
    m->SETCACHELIMITS(limit, 0);
    ProcState state;
    LPTCI* t = m->OPEN(SolidFrames, &state, 8, 6);
    std::list<int> model;  // frame numbers holding a thumbnail, most recent first
    std::mt19937 random(limit);
    for (int step = 0; step < 300; ++step) {
      const int frame = int(random() % 8);
      const int calls = state.calls;
      ASSERT_NE(t->GETTHUMBNAIL(frame, 0.001, nullptr), nullptr);
      const bool held = std::find(model.begin(), model.end(), frame) != model.end();
      EXPECT_EQ(state.calls - calls, held ? 0 : 1) << "limit " << limit << " step " << step;
      if (held) {
        model.remove(frame);
      } else if (uint64_t(model.size() + 1) * block > limit && !model.empty()) {
        // Same-size blocks always fit: the least recent one is reused.
        model.pop_back();
      }
      model.push_front(frame);
      EXPECT_EQ(m->CACHERAMSIZE(), model.size() * block);
    }
    for (const auto& f : Frames(t))
      EXPECT_EQ(f.thumbnail, std::find(model.begin(), model.end(), int(std::lround(f.time))) != model.end());
    t->DELETEME();
    m->DELETEME();
  }
}

TEST_F(Lptc, LimitZeroHoldsOneThumbnailAcrossInstances) {
  LPTCMANAGER* m = MAKELPTCMANAGER("one", 0, nullptr);
  m->SETCACHELIMITS(0, 0);
  ProcState a, b;
  LPTCI* x = m->OPEN(SolidFrames, &a, 8, 6);
  LPTCI* y = m->OPEN(SolidFrames, &b, 8, 6);
  x->GETTHUMBNAIL(0, 0, nullptr);
  y->GETTHUMBNAIL(0, 0, nullptr);
  EXPECT_EQ(m->CACHERAMSIZE(), lptc::testing::ThumbBlockBytes(8, 6));
  EXPECT_FALSE(Frames(x)[0].thumbnail) << "evicted by the other instance's thumbnail";
  EXPECT_TRUE(Frames(y)[0].thumbnail);
  // A bigger size does not fit the block under 2n: the small one is freed.
  LPTCI* z = m->OPEN(SolidFrames, &b, 32, 24);
  z->GETTHUMBNAIL(0, 0, nullptr);
  EXPECT_EQ(m->CACHERAMSIZE(), lptc::testing::ThumbBlockBytes(32, 24));
  x->DELETEME();
  y->DELETEME();
  z->DELETEME();
  m->DELETEME();
}

// Every allocation failing in turn: each call answers null or works, and nothing is left behind.
TEST_F(Lptc, OutOfMemoryAnywhereIsAnAnswer) {
  for (long pass = 0; pass < 60; ++pass) {
    platform::testing::HeapFailAfter(pass, 1);
    LPTCMANAGER* m = MAKELPTCMANAGER("memory", 0, nullptr);
    if (m) {
      ProcState state;
      if (LPTCI* t = m->OPEN(SolidFrames, &state, 8, 6)) {
        for (double time : {1.0, 2.0, 1.0}) t->GETTHUMBNAIL(time, 0, nullptr);
        t->CLONEFRAMES(0.5, 2.5, 0.0, 2);
        t->DELETEFRAMES(1.0, 1.5, 0.0);
        t->DELETEME();
      }
      m->DELETEME();
    }
    platform::testing::HeapResetFaults();
    EXPECT_EQ(lptc::testing::ManagerRecords(), 0) << "pass " << pass;
  }
}

}  // namespace
