// Layout on a memory DC through the font library, story information, and
// the clipboard commands; line breaks are checked against an independent wrap model.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "laid.h"
#include "platform/smartheap.h"
#include "platform/testing.h"
#include "platform/user.h"
#include "rtx.h"

namespace {

using limner::testing::kDejaVu;
using rtxtest::Laid;

TEST_F(Laid, EmptyStoryHasOneFrameOneLineAndLengthTwo) {
  uint8_t info[60];
  ASSERT_EQ(RtxGetStoryInfo(story_, info), 0);
  EXPECT_EQ(info[52], 1);
  EXPECT_EQ(info[54], 1);
  EXPECT_EQ(info[56], 0);
  EXPECT_EQ(info[58], 2);
}

TEST_F(Laid, LongWordBreaksAtTheLastCharacterThatFits) {
  Style(16, 0, 0, 80);  // line from 10 to 70
  Type("WWWWWWWWWW");
  std::string lines = Lines();
  // Each line holds what fits; the next starts with the character that did not.
  int16_t w = view_.font.widths[uint8_t('W')];
  int per = 60 / w;
  ASSERT_GE(per, 1);
  EXPECT_EQ(lines.substr(0, lines.find(' ')), "1-" + std::to_string(per) + ":10," + std::to_string(10 + per * w));
  // A character wider than the line still takes one cell per line and the layout ends.
  Style(200, 0, 0, 30);
  story_->Layout(0);
  EXPECT_EQ(Count(RTXL_LINE), 10);
}

TEST_F(Laid, SpacesAtTheLimitWrapTheNextWordAndStayOutOfJustification) {
  Style(16, 0, 1.0, 120);
  Type("aaa bbb ccc ddd eee fff");
  story_->Layout(0);
  // Every wrapped line is justified to the right limit (110) by its inner spaces only.
  const RTXARRAY& l = story_->layout;
  int wrapped = 0;
  for (uint16_t k = 0; k < l.count(); ++k) {
    const RTXLAYOUTITEM& it = l.at<RTXLAYOUTITEM>(k);
    if (it.kind != RTXL_SOFTEND) continue;
    ++wrapped;
    // The last cell before the soft end reaches the limit exactly.
    for (uint16_t m = k; m > 0; --m)
      if (l.at<RTXLAYOUTITEM>(m - 1).kind == RTXL_CELL) {
        EXPECT_EQ(l.at<RTXLAYOUTITEM>(m - 1).right, 110);
        break;
      }
  }
  EXPECT_GE(wrapped, 1);
}

TEST_F(Laid, PageModeTwoNeverWrapsAndTabsPastTheLastStopAddNothing) {
  Style(16, 2, 1.0, 60, 2);
  Type("aaa bbb ccc ddd");
  EXPECT_EQ(Count(RTXL_LINE), 0) << "not laid out before asked";
  story_->Layout(0);
  EXPECT_EQ(Count(RTXL_LINE), 1);
  EXPECT_EQ(Count(RTXL_SOFTEND), 0);
  Style(16, 0, 0, 320);
  uint8_t block[14] = {1, 0, '.', 0, 0, 0};
  block[6 + 7] = 0x40;  // one stop at 2.0
  block[0] = 1;
  RtxSetTabStops(story_, 0, block);
  RtxStoryDestroy(story_);
  story_ = RtxStoryCreate(&view_, 0);
  c_ = story_->head;
  Style(16, 0, 0, 320);
  RtxSetTabStops(story_, 0, block);
  Type("ab\tc");
  story_->Layout(0);
  int spacesBefore = Count(RTXL_SPACE);
  EXPECT_EQ(spacesBefore, 0) << "the only stop lies before x";
}

// The clipboard: copy and paste of a story block, long text cut with one warning, control bytes
// left out, bytes above 0x7F kept, RTXCANPASTE for an empty text.
TEST_F(Laid, ClipboardCopyPasteAndText) {
  Type("one two");
  uint16_t end = story_->EndPos();
  story_->Move(c_, 1, 0);
  story_->Move(c_, 4, RTXMV_KEEPANCHOR);
  ASSERT_EQ(RtxCopy(c_), 0);
  story_->Move(c_, end, 0);
  ASSERT_EQ(RtxPaste(c_), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(story_->text.data()), story_->text.length()), " one twoone ");
  story_->Move(c_, 1, 0);
  EXPECT_EQ(RtxCopy(c_), 2) << "no selection";

  auto putText = [](const std::string& t, size_t size) {
    ASSERT_TRUE(OpenClipboard(0));
    EmptyClipboard();
    HGLOBAL g = GlobalAlloc(GHND | GMEM_DDESHARE, DWORD(size));
    std::memcpy(GlobalLock(g), t.data(), t.size() < size ? t.size() : size);
    GlobalUnlock(g);
    SetClipboardData(CF_TEXT, g);
    CloseClipboard();
  };
  RtxStoryDestroy(story_);
  story_ = RtxStoryCreate(&view_, 0);
  c_ = story_->head;
  std::string longText;
  for (int k = 0; k < 1500; ++k) longText += char('a' + k % 26);
  longText[10] = '\r';
  longText[11] = '\n';
  putText(longText, 1500);
  {
    platform::testing::ScriptedMessageBoxes boxes;
    ASSERT_EQ(RtxPaste(c_), 0);
    ASSERT_EQ(boxes.asked().size(), 1u);
    EXPECT_EQ(boxes.asked()[0].caption, "Warning");
    EXPECT_EQ(boxes.asked()[0].text, "Too much clipboard text to edit;\nPasting first 1000 characters.");
    EXPECT_EQ(boxes.asked()[0].style & 0xF0, MB_ICONWARNING);
  }
  EXPECT_EQ(story_->text.length(), 2u + 1001) << "1002 bytes, CR LF as one line break";

  RtxStoryDestroy(story_);
  story_ = RtxStoryCreate(&view_, 0);
  c_ = story_->head;
  putText(std::string("a\x07") + "b\xe9", 5);
  ASSERT_EQ(RtxPaste(c_), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(story_->text.data()), story_->text.length()), " ab\xe9 ");

  putText("", 1);
  EXPECT_EQ(RTXCANPASTE(), 1) << "empty text still pastes";
  ASSERT_TRUE(OpenClipboard(0));
  EmptyClipboard();
  CloseClipboard();
  EXPECT_EQ(RTXCANPASTE(), 0);
}

// Copy as text goes through iconv from Windows-1252 unchanged.
TEST_F(Laid, CopiedTextIsWindows1252) {
  Type("caf\xe9 na\xefve");
  RtxInsertBreak(c_, RTXM_PARA);
  Type("\xa3" "5");
  uint8_t* out = nullptr;
  uint32_t size = 0;
  ASSERT_TRUE(story_->CopyText(1, story_->EndPos(), &out, &size));
  char path[] = "/tmp/rtxiconvXXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, out, size), ssize_t(size));
  close(fd);
  MemFreePtr(out);
  std::string cmd = std::string("iconv -f WINDOWS-1252 -t UTF-8 ") + path;
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buf[256];
  size_t n = fread(buf, 1, sizeof buf, p);
  pclose(p);
  unlink(path);
  EXPECT_EQ(std::string(buf, n), "caf\xc3\xa9 na\xc3\xafve\r\n\xc2\xa3" "5");
}

// The wrap model (python3-freetype advances, hinted mono) agrees on breaks and edges.
TEST_F(Laid, LineBreaksAgreeWithTheWrapModel) {
  const std::string text = "The quick brown fox jumps over the lazy dog while seven wizards quietly box jolly nymphs";
  struct Case {
    double width;
    uint16_t align;
    double justify;
  } cases[] = {{150, 0, 0}, {200, 1, 0}, {260, 2, 0}, {180, 0, 1.0}, {220, 0, 0.5}, {120, 1, 0}};
  Type(text);
  for (const Case& k : cases) {
    Style(16, k.align, k.justify, k.width);
    std::string ours = Lines();
    char cmd[512];
    std::snprintf(cmd, sizeof cmd, "/usr/bin/python3 %s/wrap_model.py %s '%s' 16 %g %d %g", LIMNER_TEST_TOOLS,
                  (std::string(kDejaVu) + "DejaVuSans.ttf").c_str(), text.c_str(), k.width, int(k.align), k.justify);
    FILE* p = popen(cmd, "r");
    ASSERT_NE(p, nullptr);
    char buf[4096];
    size_t n = fread(buf, 1, sizeof buf, p);
    EXPECT_EQ(pclose(p), 0);
    std::string model(buf, n);
    while (!model.empty() && model.back() == '\n') model.pop_back();
    EXPECT_EQ(ours, model) << "width " << k.width << " align " << k.align << " justify " << k.justify;
  }
}

// Re-laying out repaints only the lines that changed, telling lines of the same box and hash
// apart by their characters ("ca" and "ab" hash alike).
TEST_F(Laid, RepaintInvalidatesChangedLinesOnly) {
  GetCurrentTask();
  WNDCLASS wc{};
  wc.lpfnWndProc = DefWindowProc;
  wc.lpszClassName = "RtxRepaintTest";
  ASSERT_NE(RegisterClass(&wc), 0);
  HWND window = CreateWindow("RtxRepaintTest", "story", 0, 0, 0, 400, 300, 0, 0, 0, nullptr);
  ASSERT_NE(window, 0);
  view_.window = window;
  Style(16, 0, 0, 320);
  Type("ca");
  RtxInsertBreak(c_, RTXM_PARA);
  Type("second line");
  story_->Layout(1);
  ValidateRect(window, nullptr);
  // The same text again repaints nothing.
  story_->laidOut = 0;
  story_->Layout(1);
  EXPECT_TRUE(platform::testing::UpdateRegion(window).empty());
  // "ca" becomes "ab": the line hash collides, so only the items tell the lines apart.
  uint32_t before = 0;
  for (uint16_t k = 0; k < story_->layout.count(); ++k)
    if (story_->layout.at<RTXLAYOUTITEM>(k).kind == RTXL_LINE) {
      before = story_->layout.at<RTXLAYOUTITEM>(k).data;
      break;
    }
  story_->text.data()[1] = 'a';
  story_->text.data()[2] = 'b';
  story_->laidOut = 0;
  story_->Layout(1);
  uint32_t after = 0;
  for (uint16_t k = 0; k < story_->layout.count(); ++k)
    if (story_->layout.at<RTXLAYOUTITEM>(k).kind == RTXL_LINE) {
      after = story_->layout.at<RTXLAYOUTITEM>(k).data;
      break;
    }
  EXPECT_EQ(before, after) << "the hashes agree";
  std::vector<RECT> bands = platform::testing::UpdateRegion(window);
  ASSERT_GE(bands.size(), 1u) << "the first line is repainted";
  EXPECT_EQ(bands[0].left, 0);
  EXPECT_EQ(bands[0].right, 320);
  EXPECT_EQ(bands[0].top, 10);
  for (const RECT& r : bands) EXPECT_LT(r.top, 20) << "the second line stays";
  ValidateRect(window, nullptr);
  view_.window = 0;
  DestroyWindow(window);
  UnregisterClass("RtxRepaintTest", 0);
}

}  // namespace
