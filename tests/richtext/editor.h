// The fixture of the editor tests: the rich-text library started (its LibMain, ended by its WEP) over a DejaVu Sans
// font set, a hidden parent that counts the change notifications, and one editor frame on it;
// helpers to read the text, the story block and the pixels. Every test ends with no windows,
// carets, blocks or handles left and the library ended (its WEP).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fontfolder.h"
#include "leakcheck.h"
#include "platform/kernel.h"
#include "platform/testing.h"
#include "platform/testing_gdi.h"
#include "platform/testing_input.h"
#include "platform/user.h"
#include "rtxedit.h"

namespace rtxtest {

using limner::testing::kDejaVu;

inline int g_notifications = 0;

inline LRESULT ParentProc(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_COMMAND && HIWORD(DWORD(lParam)) == RTXN_CHANGE) ++g_notifications;
  return DefWindowProc(w, message, wParam, lParam);
}

class Editor : public ::testing::Test {
 protected:
  void SetUp() override {
    GetModuleHandle("rtx");
    GetCurrentTask();
    static bool warm = false;
    if (!warm) {  // what the first editor of the process sets up for good (font caches)
      warm = true;
      LibMain(GetModuleHandle("rtx"), 0, 0, "");
      HWND f = RTXCREATE("", WS_VISIBLE | WS_VSCROLL | WS_HSCROLL, 0, 0, 0, 100, 100, 0, nullptr);
      RTXINSERTSTRING(f, 0, "warm");
      RTXFORMAT(f);
      UpdateWindow(f);
      DestroyWindow(f);
      WEP(0);
    }
    counts_.Take();
    platform::testing::ResetInput();
    g_notifications = 0;
    // The library is linked in: its start and end are called as the loader would.
    ASSERT_EQ(LibMain(GetModuleHandle("rtx"), 0, 0, ""), 1);
    WNDCLASS c{};
    c.lpfnWndProc = ParentProc;
    c.lpszClassName = "EditorTestParent";
    ASSERT_NE(RegisterClass(&c), 0);
    parent_ = CreateWindow("EditorTestParent", "", 0, 0, 0, 400, 300, 0, 0, 0, nullptr);
    face_ = -1;
  }
  void TearDown() override {
    if (parent_) DestroyWindow(parent_);
    Pump();
    UnregisterClass("EditorTestParent", 0);
    WEP(0);
    EXPECT_FALSE(platform::testing::Caret().exists) << "caret left";
    EXPECT_EQ(RTXCREATE("", 0, 0, 0, 0, 10, 10, 0, nullptr), 0) << "the library ended";
    counts_.Verify();
  }

  // An editor frame of width x height on the parent, with both scroll bars unless told.
  HWND Make(int16_t width = 300, int16_t height = 200, const uint8_t* block = nullptr,
            DWORD bars = WS_HSCROLL | WS_VSCROLL) {
    HWND f = RTXCREATE("", WS_CHILD | WS_VISIBLE | bars, 0, 0, 0, width, height, parent_, block);
    if (f) UseDejaVu(f);
    return f;
  }
  // Style 0 in DejaVu Sans at size 16.
  void UseDejaVu(HWND f) {
    if (face_ < 0) {
      using FaceFn = int16_t (*)(const char*);
      HINSTANCE fonts = LoadLibrary("lsfont.dll");
      if (auto fn = reinterpret_cast<FaceFn>(GetProcAddress(fonts, "FACETOINDEX"))) face_ = fn("DejaVu Sans");
      FreeLibrary(fonts);
    }
    uint8_t rec[RTXPARASTYLE_BYTES];
    RTXGETPARASTYLEDEF(f, 0, rec);
    RTXPARASTYLE ps;
    RtxDecodeParaStyle(rec, &ps);
    ps.base.face = face_ < 0 ? 0 : face_;
    RtxEncodeParaStyle(&ps, rec);
    RTXSETPARASTYLEDEF(f, 0, rec);
    RTXUNDOPURGE(f);
    RTXFORMAT(f);
  }

 public:
  static void Pump() {
    MSG m;
    while (PeekMessage(&m, 0, 0, 0, PM_REMOVE | PM_NOYIELD)) DispatchMessage(&m);
  }

 protected:
  // Lets the clock run in steps of 25 ms, each timer that falls due running.
  static void Wait(DWORD ms) {
    for (DWORD left = ms; left > 0;) {
      DWORD step = left < 25 ? left : 25;
      platform::testing::AdvanceClock(step);
      Pump();
      left -= step;
    }
  }
  // The text from position 1, without the story's final placeholders.
  static std::string Text(HWND f) {
    char buffer[4096];
    WORD id = 0;
    RTXCURSORCREATE(f, 0, &id);
    RTXCURSORMOVE(f, id, 0, 1);
    WORD count = sizeof buffer;
    RTXGETTEXT(f, id, buffer, &count);
    RTXCURSORDESTROY(f, id);
    std::string s(buffer, count);
    while (!s.empty() && s.back() == ' ') s.pop_back();  // the end item's placeholder
    return s;
  }
  static std::vector<uint8_t> Block(HWND f) {
    uint8_t* p = nullptr;
    WORD n = 0;
    if (RTXGETSTORY(f, &p, &n) != 0) return {};
    std::vector<uint8_t> out(p, p + n);
    GlobalFree(GlobalHandle(p));
    return out;
  }
  static WORD Caret(HWND f) {
    WORD s = 0, e = 0, l = 0;
    RTXCURSORPOS(f, 0, &s, &e, &l);
    return s;
  }
  static void Select(HWND f, WORD from, WORD to) {
    RTXCURSORMOVE(f, 0, 0, from);
    RTXCURSORMOVE(f, 0, RTXMV_KEEPANCHOR, to);
  }
  static HWND Doc(HWND f) { return platform::testing::WindowAt(f, 1, 1); }

  limner::testing::FontFolder fonts_{{std::string(kDejaVu) + "DejaVuSans.ttf"}};
  limner::testing::LeakCheck counts_;
  HWND parent_ = 0;
  int16_t face_ = -1;
};

}  // namespace rtxtest
