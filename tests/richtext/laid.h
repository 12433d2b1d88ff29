// The fixture of the layout tests: a story on a memory DC with the font library loaded over
// DejaVu Sans, helpers to set style 0 and the page, type text, and read the laid-out lines.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "fontfolder.h"
#include "leakcheck.h"
#include "platform/gdi.h"
#include "rtx.h"

namespace rtxtest {

using limner::testing::kDejaVu;

class Laid : public ::testing::Test {
 protected:
  void SetUp() override {
    GetModuleHandle("rtx");  // known from here on, outside the counts
    static bool warm = false;
    if (!warm) {  // the first layout of the process sets up what lives as long as it
      warm = true;
      HDC dc = CreateCompatibleDC(0);
      RTXVIEW view;
      RtxViewOpen(&view, dc);
      RTXSTORY* s = RtxStoryCreate(&view, 0);
      s->Layout(0);
      RtxStoryDestroy(s);
      RtxViewClose(&view);
      DeleteDC(dc);
    }
    counts_.Take();
    dc_ = CreateCompatibleDC(0);
    ASSERT_TRUE(RtxViewOpen(&view_, dc_));
    story_ = RtxStoryCreate(&view_, 0);
    ASSERT_NE(story_, nullptr);
    c_ = story_->head;
    face_ = view_.faceToIndex("DejaVu Sans");
    ASSERT_GE(face_, 0);
  }
  void TearDown() override {
    RtxStoryDestroy(story_);
    RtxViewClose(&view_);
    DeleteDC(dc_);
    counts_.Verify();
  }
  // Style 0 in DejaVu Sans at size, with alignment and justification; page width w.
  void Style(double size, uint16_t align, double justify, double width, uint16_t mode = 0) {
    uint8_t rec[162];
    RtxGetStyleDef(story_, 0, rec);
    RTXPARASTYLE ps;
    RtxDecodeParaStyle(rec, &ps);
    ps.base.face = face_;
    ps.base.size = size;
    ps.align = align;
    ps.justify = justify;
    RtxEncodeParaStyle(&ps, rec);
    RtxSetStyleDef(story_, 0, rec);
    RTXSTORYATTR a = story_->attr;
    a.pageWidth = width;
    a.pageMode = mode;
    uint8_t sa[52];
    RtxEncodeStoryAttr(&a, sa);
    RtxSetStoryAttr(story_, sa);
  }
  void Type(const std::string& s) {
    ASSERT_EQ(RtxInsertText(c_, reinterpret_cast<const uint8_t*>(s.data()), uint16_t(s.size())), 0);
  }
  // "first-last:left,right" per line.
  std::string Lines() {
    story_->Layout(0);
    std::string out;
    const RTXARRAY& l = story_->layout;
    for (uint16_t k = 0; k < l.count(); ++k) {
      if (l.at<RTXLAYOUTITEM>(k).kind != RTXL_LINE) continue;
      long first = -1, last = -1;
      for (uint16_t m = uint16_t(k + 1); m < l.count(); ++m) {
        const RTXLAYOUTITEM& it = l.at<RTXLAYOUTITEM>(m);
        if (it.kind == RTXL_LINE || it.kind == RTXL_PARA || it.kind == RTXL_END) break;
        if (it.kind == RTXL_CELL || it.kind == RTXL_SPACE) {
          if (first < 0) first = long(it.data);
          last = long(it.data);
        }
      }
      out += std::to_string(first) + "-" + std::to_string(last) + ":" + std::to_string(l.at<RTXLAYOUTITEM>(k).left) +
             "," + std::to_string(l.at<RTXLAYOUTITEM>(k).right) + " ";
    }
    return out;
  }
  int Count(uint16_t kind) {
    int n = 0;
    for (uint16_t k = 0; k < story_->layout.count(); ++k) n += story_->layout.at<RTXLAYOUTITEM>(k).kind == kind;
    return n;
  }

  limner::testing::FontFolder fonts_{{std::string(kDejaVu) + "DejaVuSans.ttf"}};
  limner::testing::LeakCheck counts_;
  HDC dc_ = 0;
  RTXVIEW view_;
  RTXSTORY* story_ = nullptr;
  RTXCURSOR* c_ = nullptr;
  int16_t face_ = -1;
};

}  // namespace rtxtest
