// Animation files through a test window of the host's class: the open request it is made with,
// the size queries and frame requests of message 1127, shared per-size caches, changed files,
// animation ids, failures with their debug texts, and DRAWTHUMBNAIL's transfer.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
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

// A clip here is a text file "WIDTH HEIGHT [hostile]"; the window serves solid 24-bit frames of
// that size whose blue level is the time in whole seconds.
struct ClipWindow {
  int width = 0, height = 0;
  int hostile = 0;  // 1: rows the block does not hold; 2: a handle that is no block
};
int created = 0, frameRequests = 0;
tagOPENREQUEST lastRequest{};
std::string lastFile;

LRESULT ClipProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCT*>(lParam);
    const auto* request = static_cast<const tagOPENREQUEST*>(create->lpCreateParams);
    if (!request || request->size != OPENREQUEST_LONG) return -1;
    lastRequest = *request;
    lastFile = request->file;
    std::FILE* file = std::fopen(request->file, "r");
    if (!file) return -1;
    ClipWindow clip;
    char word[16] = {};
    const int got = std::fscanf(file, "%d %d %15s", &clip.width, &clip.height, word);
    std::fclose(file);
    if (got < 2) return -1;
    clip.hostile = std::strcmp(word, "hostile") == 0 ? 1 : std::strcmp(word, "bogus") == 0 ? 2 : 0;
    ++created;
    SetWindowLong(window, 0, clip.width);
    SetWindowLong(window, 4, clip.height);
    SetWindowLong(window, 8, clip.hostile);
    return 0;
  }
  if (message != LPTC_FRAMEMESSAGE) return DefWindowProc(window, message, wParam, lParam);
  auto* block = reinterpret_cast<tagPARMBLOCK*>(lParam);
  const int32_t w = GetWindowLong(window, 0), h = GetWindowLong(window, 4);
  if (block->id == LPTC_PARM_WIDTH) block->value = uint32_t(w);
  if (block->id == LPTC_PARM_HEIGHT) block->value = uint32_t(h);
  if (block->id == LPTC_PARM_FRAME) {
    ++frameRequests;
    if (block->bytes != 2 || !block->buffer) return 0;
    if (GetWindowLong(window, 8) == 2) {
      const WORD bogus = 0x7777;
      std::memcpy(block->buffer, &bogus, 2);
      return 0;
    }
    const uint32_t row = ((uint32_t(w) * 24 + 31) / 32) * 4;
    HGLOBAL dib = GlobalAlloc(GMEM_MOVEABLE, 40 + row * uint32_t(h));
    auto* bytes = static_cast<uint8_t*>(GlobalLock(dib));
    auto* header = reinterpret_cast<BITMAPINFOHEADER*>(bytes);
    *header = {};
    header->biSize = 40;
    header->biWidth = w;
    header->biHeight = GetWindowLong(window, 8) ? h * 100 : h;  // rows the block does not hold
    header->biPlanes = 1;
    header->biBitCount = 24;
    for (uint32_t i = 0; i < row * uint32_t(h); i += 1) bytes[40 + i] = i % 3 == 0 ? uint8_t(block->value / 1000 * 51) : 0;
    GlobalUnlock(dib);
    WORD handle = dib;
    std::memcpy(block->buffer, &handle, 2);
  }
  return 0;
}

class LptcWindow : public CountedTest {
 protected:
  void SetUp() override {
    // The task and the library's module handle are made once, on first use, and kept.
    GetCurrentTask();
    GetModuleHandle("lptc");
    counts_.Take();
    char name[] = "/tmp/lpXXXXXX";  // a short folder: path components hold at most 15 characters
    ASSERT_NE(mkdtemp(name), nullptr);
    folder_ = name;
    WNDCLASS c{};
    c.lpfnWndProc = ClipProc;
    c.cbWndExtra = 12;
    c.lpszClassName = LPTC_ANIMATION_CLASS;
    ASSERT_NE(RegisterClass(&c), 0);
    platform::testing::ClearDebugOutput();
    created = frameRequests = 0;
  }
  void TearDown() override {
    UnregisterClass(LPTC_ANIMATION_CLASS, 0);
    std::filesystem::remove_all(folder_);
    CountedTest::TearDown();
  }
  std::string Clip(const std::string& name, const std::string& text) {
    const std::string path = folder_ + "/" + name;
    std::ofstream(path) << text;
    return path;
  }
  std::string folder_;
};

TEST_F(LptcWindow, OpensAFileThroughTheHostWindow) {
  LPTCMANAGER* m = MAKELPTCMANAGER("files", 0, nullptr);
  const std::string clip = Clip("a.avi", "320 200");
  LPTCI* t = m->OPEN(clip.c_str(), 80, 60);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(lastRequest.version, 306);
  EXPECT_STREQ(lastRequest.filter, "AVIVideo");
  EXPECT_EQ(lastRequest.flags, 0x1200);
  EXPECT_EQ(lastRequest.mask, 0);
  EXPECT_EQ(lastRequest.hostValue, 0u);
  EXPECT_EQ(lastRequest.placement[0].right, 0x7FFF);
  EXPECT_EQ(lastFile, clip) << "the window opens the file as it was named";
  WORD flags;
  RECT place;
  ASSERT_TRUE(ReadOpenRequest(lastRequest, &flags, &place));
  EXPECT_EQ(flags, 0x1200);
  EXPECT_EQ(place.bottom, 0x7FFF);

  BITMAPINFO* header = nullptr;
  const uint8_t* pixels = t->GETTHUMBNAIL(2.0, 0.1, &header);
  ASSERT_NE(pixels, nullptr);
  EXPECT_EQ(pixels[0], 172) << "row 0 is margin";
  EXPECT_EQ(pixels[5 * 80], 72) << "blue level 2 in the image rows";
  EXPECT_EQ(pixels[55 * 80], 172);
  EXPECT_EQ(header->bmiHeader.biHeight, 60);

  // DRAWTHUMBNAIL paints only the image area.
  HDC dc = CreateCompatibleDC(0);
  platform::testing::StartStretchDIBitsRecording();
  t->DRAWTHUMBNAIL(dc, 10, 20, 2.05, 0.1);
  platform::testing::StopStretchDIBitsRecording();
  const auto& calls = platform::testing::RecordedStretchDIBits();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].xDest, 10);
  EXPECT_EQ(calls[0].yDest, 25);
  EXPECT_EQ(calls[0].wDest, 80);
  EXPECT_EQ(calls[0].hDest, 50);
  EXPECT_EQ(calls[0].ySrc, 5);
  EXPECT_EQ(calls[0].rop, SRCCOPY);
  platform::testing::ClearStretchDIBitsRecording();
  DeleteDC(dc);
  EXPECT_EQ(frameRequests, 1) << "2.05 was within the tolerance of 2.0";

  // A second open at the size shares the cache and its thumbnails; the window lives per batch.
  LPTCI* u = m->OPEN(clip.c_str(), 80, 60);
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(u->GETTHUMBNAIL(2.0, 0, nullptr), pixels);
  t->BEGINOPERATIONS();
  t->ENDOPERATIONS();
  EXPECT_EQ(m->CACHEFILESIZE(), 0);
  t->DELETEME();
  u->DELETEME();
  m->DELETEME();
}

TEST_F(LptcWindow, AChangedFileDropsItsThumbnails) {
  LPTCMANAGER* m = MAKELPTCMANAGER("changes", 0, nullptr);
  const std::string clip = Clip("b.avi", "100 100");
  LPTCI* t = m->OPEN(clip.c_str(), 80, 60);
  ASSERT_NE(t, nullptr);
  ASSERT_NE(t->GETTHUMBNAIL(1.0, 0, nullptr), nullptr);
  LPTCI* small = m->OPEN(clip.c_str(), 40, 30);
  ASSERT_NE(small, nullptr) << "known from another size: a frame list in this cache";
  ASSERT_NE(small->GETTHUMBNAIL(1.0, 0, nullptr), nullptr);
  EXPECT_EQ(m->CACHERAMSIZE(),
            lptc::testing::ThumbBlockBytes(80, 60) + lptc::testing::ThumbBlockBytes(40, 30));
  t->DELETEME();
  small->DELETEME();
  Clip("b.avi", "320 200 changed");  // another size on disk
  LPTCI* again = m->OPEN(clip.c_str(), 80, 60);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(m->CACHERAMSIZE(), 0u) << "every size's thumbnails of the file are gone";
  const uint8_t* pixels = again->GETTHUMBNAIL(1.0, 0, nullptr);
  ASSERT_NE(pixels, nullptr);
  EXPECT_EQ(pixels[0], 172) << "the new 320 x 200 fit has margins top and bottom";
  EXPECT_EQ(pixels[10 * 80], 36);
  again->DELETEME();
  m->DELETEME();
}

TEST_F(LptcWindow, IdsAreReusedAndFailuresForget) {
  LPTCMANAGER* m = MAKELPTCMANAGER("ids", 0, nullptr);
  std::vector<LPTCI*> open;
  for (const char* name : {"1.avi", "2.avi", "3.avi"}) open.push_back(m->OPEN(Clip(name, "8 8").c_str(), 8, 8));
  for (LPTCI* t : open) ASSERT_NE(t, nullptr);
  // 2.avi changes into a clip whose window reports no width: the open fails and forgets it.
  open[1]->DELETEME();
  Clip("2.avi", "0 8 broken");
  platform::testing::ClearDebugOutput();
  EXPECT_EQ(m->OPEN((folder_ + "/2.avi").c_str(), 8, 8), nullptr);
  // The next registration takes id 2: its frames come from its own list.
  LPTCI* four = m->OPEN(Clip("4.avi", "16 8").c_str(), 8, 8);
  LPTCI* five = m->OPEN(Clip("5.avi", "8 16").c_str(), 8, 8);
  ASSERT_NE(four, nullptr);
  ASSERT_NE(five, nullptr);
  EXPECT_NE(four->GETTHUMBNAIL(0, 0, nullptr), nullptr);
  EXPECT_NE(open[2]->GETTHUMBNAIL(0, 0, nullptr), nullptr) << "3.avi keeps its own list";
  EXPECT_EQ(m->OPEN((folder_ + "/missing.avi").c_str(), 8, 8), nullptr);
  EXPECT_EQ(m->OPEN("relative.avi", 8, 8), nullptr);
  open[0]->DELETEME();
  open[2]->DELETEME();
  four->DELETEME();
  five->DELETEME();
  m->FREECACHE();
  EXPECT_EQ(m->CACHERAMSIZE(), 0u);
  EXPECT_EQ(m->OPEN(Clip("6.avi", "8 8").c_str(), 8, 8), nullptr) << "a freed record opens nothing";
  m->DELETEME();
}

TEST_F(LptcWindow, HostileFramesAndMissingWindows) {
  LPTCMANAGER* m = MAKELPTCMANAGER("hostile", 0, nullptr);
  LPTCI* t = m->OPEN(Clip("h.avi", "8 8 hostile").c_str(), 8, 8);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->GETTHUMBNAIL(0, 0, nullptr), nullptr) << "rows past the block";
  EXPECT_EQ(m->CACHERAMSIZE(), 0u);
  HDC dc = CreateCompatibleDC(0);
  platform::testing::StartStretchDIBitsRecording();
  t->DRAWTHUMBNAIL(dc, 0, 0, 0, 0);
  platform::testing::StopStretchDIBitsRecording();
  EXPECT_TRUE(platform::testing::RecordedStretchDIBits().empty());
  DeleteDC(dc);
  t->DELETEME();
  // A handle that is no block.
  LPTCI* bogus = m->OPEN(Clip("g.avi", "8 8 bogus").c_str(), 8, 8);
  ASSERT_NE(bogus, nullptr);
  platform::testing::ClearDebugOutput();
  EXPECT_EQ(bogus->GETTHUMBNAIL(0, 0, nullptr), nullptr);
  EXPECT_EQ(platform::testing::DebugOutput(), std::vector<std::string>{"Dib GlobalLock failed\r\n"});
  // The window goes at the end of a batch; without the host's class none is made again.
  bogus->ENDOPERATIONS();
  UnregisterClass(LPTC_ANIMATION_CLASS, 0);
  platform::testing::ClearDebugOutput();
  EXPECT_EQ(bogus->GETTHUMBNAIL(0, 0, nullptr), nullptr);
  const auto texts = platform::testing::DebugOutput();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[1], "No proc for returning DIB\r\n");
  bogus->DELETEME();
  // Without the host's class no window can be made: the host message goes to the debug output.
  platform::testing::ClearDebugOutput();
  EXPECT_EQ(m->OPEN(Clip("n.avi", "8 8").c_str(), 8, 8), nullptr);
  EXPECT_EQ(platform::testing::DebugOutput().size(), 1u);
  m->DELETEME();
}

}  // namespace
