// The font library as the host uses it: the typeface table through a series of font-set changes
// that the font monitor reports, look-up by name, contexts against the DC's own metrics in any
// mapping mode, the monitor's start and end, and ATM detection by version.
#include "lsfont.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fontfolder.h"
#include "leakcheck.h"
#include "platform/handles.h"
#include "platform/testing.h"
#include "platform/user.h"

namespace {

using limner::testing::FontFolder;
using limner::testing::kDejaVu;
using limner::testing::kUrwType1;

const std::string kAtm = TEST_ATM_BIN;

// Holds the library and its entry points for one load. The pointers are good only between Load and
// Free; Free does not clear them, so a new Load must come before the next call.
struct Library {
  HINSTANCE module = 0;
  MAKEFONTCONTEXTFN make = nullptr;
  DESTROYFONTCONTEXTFN destroy = nullptr;
  ENUMTYPEFACESFN enumerate = nullptr;
  INDEXTOLOGFONTFN indexToLogFont = nullptr;
  FACETOINDEXFN faceToIndex = nullptr;
  RELOADFN reload = nullptr;

  void Load() {
    module = LoadLibrary("lsfont.dll");
    ASSERT_GE(module, 32);
    make = reinterpret_cast<MAKEFONTCONTEXTFN>(GetProcAddress(module, "MAKEFONTCONTEXT"));
    destroy = reinterpret_cast<DESTROYFONTCONTEXTFN>(GetProcAddress(module, "DESTROYFONTCONTEXT"));
    enumerate = reinterpret_cast<ENUMTYPEFACESFN>(GetProcAddress(module, "ENUMTYPEFACES"));
    indexToLogFont = reinterpret_cast<INDEXTOLOGFONTFN>(GetProcAddress(module, "INDEXTOLOGFONT"));
    faceToIndex = reinterpret_cast<FACETOINDEXFN>(GetProcAddress(module, "FACETOINDEX"));
    reload = reinterpret_cast<RELOADFN>(GetProcAddress(module, "RELOAD"));
    ASSERT_TRUE(make && destroy && enumerate && indexToLogFont && faceToIndex && reload);
  }
  void Free() {
    // Clearing the handle lets a test free the library itself and TearDown call Free again without
    // a second FreeLibrary.
    if (module >= 32) FreeLibrary(module);
    module = 0;
  }

  // The table as "INDEX KIND NAME" lines, kind T (TrueType), A (ATM) or - (absent).
  std::string Table() const {
    // The walk ends when INDEXTOLOGFONT refuses an index, so it needs no count. An absent entry
    // still gives its name, but looking that name up does not lead back to the index; that is how
    // '-' is told.
    std::ostringstream out;
    for (WORD i = 0;; ++i) {
      LOGFONT lf{};
      if (!indexToLogFont(i, &lf)) break;
      char kind = faceToIndex(lf.lfFaceName) != int16_t(i) ? '-'
                  : lf.lfOutPrecision == OUT_DEVICE_PRECIS ? 'A'
                                                           : 'T';
      out << i << ' ' << kind << ' ' << lf.lfFaceName << '\n';
    }
    return out.str();
  }

  // The indices ENUMTYPEFACES offers (the callback's value, a DWORD, cannot carry a pointer).
  std::vector<int> Offered() const {
    // A callback passed as a plain function pointer cannot capture, so the list is static and is
    // emptied for each call.
    static std::vector<int> out;
    out.clear();
    enumerate(
        [](const LOGFONT*, const TEXTMETRIC*, WORD, WORD index, DWORD value) -> int16_t {
          EXPECT_EQ(value, 0x12345678u);
          out.push_back(index);
          return 1;
        },
        0x12345678u);
    return out;
  }
};

bool MonitorRuns() { return FindWindow("LSFontMonitor", "LSFontMonitor") != 0; }

void FontChange() {
  // The monitor answers in a task of its own, so the tasks must run until idle before a test looks
  // at the table.
  SendMessage(HWND_BROADCAST, WM_FONTCHANGE, 0, 0);
  platform::testing::RunTasksUntilIdle();
}

// A copy of a Type 1 face that names itself another family.
std::string RenamedType1(FontFolder& fonts, const std::string& family) {
  // Read and written as binary so that everything but the name stays byte for byte. If the name is
  // not found, the copy keeps its old family. The file name is fixed, so a second call replaces
  // the first face.
  std::ifstream in(std::string(kUrwType1) + "NimbusSans-Regular.t1", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string from = "/FamilyName (Nimbus Sans)";
  size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), "/FamilyName (" + family + ")");
  std::string path = fonts.InFolder("Renamed.t1");
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// Offers three TrueType faces and checks after each test that the monitor and the handles are
// gone. SetUp does not load the library, because some tests must first put ATM or a changed font
// folder in place.
class FontLibrary : public ::testing::Test {
 protected:
  FontLibrary()
      : fonts_({std::string(kDejaVu) + "DejaVuSans.ttf", std::string(kDejaVu) + "DejaVuSansMono.ttf",
                std::string(kDejaVu) + "DejaVuSerif.ttf"}) {}
  void SetUp() override {
    GetCurrentTask();
    counts_.Take();
  }
  void TearDown() override {
    // The library must go first: its end closes the monitor, and what it still holds would
    // otherwise be counted as a leak.
    lib_.Free();
    EXPECT_FALSE(MonitorRuns()) << "the library's end closes the monitor";
    counts_.Verify();
    platform::SetDBCSEnabled(false);
  }
  FontFolder fonts_;
  Library lib_;
  limner::testing::LeakCheck counts_;
};

TEST_F(FontLibrary, TableFollowsFontSetChanges) {
  std::string serif = fonts_.InFolder("DejaVuSerif.ttf");
  std::string math = fonts_.Spare(std::string(kDejaVu) + "DejaVuMathTeXGyre.ttf");
  std::string mono = fonts_.InFolder("DejaVuSansMono.ttf");
  // ATM is loaded before the table is built, so its faces are in the first build.
  HINSTANCE atm = LoadLibrary((kAtm + "/v115/atm.so").c_str());
  ASSERT_GE(atm, 32);
  std::string renamed = RenamedType1(fonts_, "DejaVu Serif Text");
  // The Type 1 file was written after the fixture set up its folder, so the folder is given to the
  // platform again.
  platform::testing::UseFontFolder(fonts_.folder().c_str());
  lib_.Load();
  EXPECT_FALSE(MonitorRuns()) << "the monitor starts with the first build";
  lib_.reload();  // before any build: nothing to mark
  EXPECT_EQ(lib_.Table(), "0 T DejaVu Sans\n1 T DejaVu Sans Mono\n2 T DejaVu Serif\n3 A DejaVu Serif Text\n");
  EXPECT_TRUE(MonitorRuns());

  struct Step {
    const char* why;
    std::vector<std::string> add, remove;
    const char* table;
    std::vector<int> offered;
  };
  // The steps build on each other: the second starts from the table the first left, with 1 and 2
  // absent. An index stays with its name, so a number kept from before a change still means the
  // same face.
  const Step steps[] = {
      {"removed faces keep their index, absent; an added one takes the next",
       {math},
       {serif, mono},
       "0 T DejaVu Sans\n1 - DejaVu Sans Mono\n2 - DejaVu Serif\n3 A DejaVu Serif Text\n4 T DejaVu Math TeX "
       "Gyre\n",
       {0, 3, 4}},
      {"a face that comes back takes its old entry",
       {mono},
       {},
       "0 T DejaVu Sans\n1 T DejaVu Sans Mono\n2 - DejaVu Serif\n3 A DejaVu Serif Text\n4 T DejaVu Math TeX "
       "Gyre\n",
       {0, 1, 3, 4}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.why);
    for (const std::string& file : step.add) EXPECT_GT(AddFontResource(file.c_str()), 0) << file;
    for (const std::string& file : step.remove) EXPECT_TRUE(RemoveFontResource(file.c_str())) << file;
    // Adding or removing a font resource does not broadcast anything in Windows; the program that
    // does it sends WM_FONTCHANGE.
    FontChange();
    EXPECT_EQ(lib_.Table(), step.table);
    EXPECT_EQ(lib_.Offered(), step.offered);
  }
  // The absent entry still fills a request with its name.
  LOGFONT lf{};
  ASSERT_EQ(lib_.indexToLogFont(2, &lf), 1);
  EXPECT_STREQ(lf.lfFaceName, "DejaVu Serif");
  EXPECT_EQ(lib_.faceToIndex("DejaVu Serif"), -1);
  FreeLibrary(atm);
}

TEST_F(FontLibrary, TrueTypeOverAtm) {
  HINSTANCE atm = LoadLibrary((kAtm + "/v115/atm.so").c_str());
  ASSERT_GE(atm, 32);
  RenamedType1(fonts_, "DejaVu Serif");
  platform::testing::UseFontFolder(fonts_.folder().c_str());
  // A family that is both an ATM face and a TrueType face is entered once, as TrueType.
  lib_.Load();
  EXPECT_EQ(lib_.Table(), "0 T DejaVu Sans\n1 T DejaVu Sans Mono\n2 T DejaVu Serif\n");
  // Freeing the library drops its table. Otherwise the entry from the first half would still be
  // there, and the ATM face would not be entered on its own.
  lib_.Free();
  // With the ATM face alone it is an ATM entry, which a TrueType face arriving later takes over.
  std::string serif = fonts_.InFolder("DejaVuSerif.ttf");
  ASSERT_TRUE(RemoveFontResource(serif.c_str()));
  lib_.Load();
  EXPECT_EQ(lib_.Table(), "0 T DejaVu Sans\n1 T DejaVu Sans Mono\n2 A DejaVu Serif\n");
  ASSERT_GT(AddFontResource(serif.c_str()), 0);
  FontChange();
  EXPECT_EQ(lib_.Table(), "0 T DejaVu Sans\n1 T DejaVu Sans Mono\n2 T DejaVu Serif\n");
  lib_.Free();
  FreeLibrary(atm);
}

TEST_F(FontLibrary, FaceToIndexIsExact) {
  lib_.Load();
  struct Case {
    const char* name;
    int16_t index;
  };
  // The look-up takes the whole name and its case: a prefix, a longer name, other capitals and the
  // empty name all answer -1.
  for (const Case& c : {Case{"DejaVu Sans", 0}, Case{"DejaVu Sans Mono", 1}, Case{"dejavu sans", -1},
                        Case{"DejaVu", -1}, Case{"DejaVu Sans Mono Extra", -1}, Case{"", -1}})
    EXPECT_EQ(lib_.faceToIndex(c.name), c.index) << c.name;
  LOGFONT lf{};
  lf.lfHeight = -12;
  EXPECT_EQ(lib_.indexToLogFont(3, &lf), 0) << "an index equal to the count";
  LSFONTCONTEXT context;
  // The pattern makes a write visible: with index 3 refused, font must still read 0x5A5A.
  std::memset(&context, 0x5A, sizeof context);
  EXPECT_EQ(lib_.make(3, &lf, 0, &context), 0);
  EXPECT_EQ(context.font, 0x5A5A) << "a bad index leaves the context untouched";
  HDC dc = GetDC(0);
  // Zero and heights just past 16384 in either direction are refused; unlike with a bad index, the
  // context is then written to.
  for (int16_t height : {int16_t(0), int16_t(16385), int16_t(-16385)}) {
    lf.lfHeight = height;
    EXPECT_EQ(lib_.make(0, &lf, dc, &context), 0) << height;
    EXPECT_EQ(context.font, 0) << "a font that cannot be made leaves the handle 0";
  }
  ReleaseDC(0, dc);
}

TEST_F(FontLibrary, NamesThatDoNotFitAreNotEntered) {
  HINSTANCE atm = LoadLibrary((kAtm + "/v115/atm.so").c_str());
  ASSERT_GE(atm, 32);
  // 31 bytes is the longest name a LOGFONT holds with its zero.
  RenamedType1(fonts_, "A Family Name Of 31 Bytes Fits.");
  platform::testing::UseFontFolder(fonts_.folder().c_str());
  lib_.Load();
  EXPECT_EQ(lib_.Table(),
            "0 A A Family Name Of 31 Bytes Fits.\n1 T DejaVu Sans\n2 T DejaVu Sans Mono\n3 T DejaVu Serif\n");
  lib_.Free();
  // A longer name is left out whole, not cut to 31 bytes, and takes no index, so the TrueType
  // faces start at 0 again.
  RenamedType1(fonts_, "A Family Name Of Thirty Two Bytes");
  platform::testing::UseFontFolder(fonts_.folder().c_str());
  lib_.Load();
  EXPECT_EQ(lib_.Table(), "0 T DejaVu Sans\n1 T DejaVu Sans Mono\n2 T DejaVu Serif\n");
  lib_.Free();
  FreeLibrary(atm);
}

TEST_F(FontLibrary, ContextHoldsTheDcsMetricsAndWidths) {
  lib_.Load();
  // Switched on before the context is made, which records it in doubleByte; TearDown switches it
  // off.
  platform::SetDBCSEnabled(true);
  HDC dc = CreateCompatibleDC(0);
  // The odd width shows how the half is rounded: the clip box is centred on 0, and 201 / 2 gives
  // 100 on both sides.
  HBITMAP bitmap = CreateBitmap(201, 100, 1, 32, nullptr);
  HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
  LOGFONT request{};
  request.lfHeight = -15;
  request.lfWeight = FW_NORMAL;
  request.lfUnderline = 1;
  LSFONTCONTEXT context{};
  ASSERT_EQ(lib_.make(2, &request, dc, &context), 1);
  EXPECT_NE(context.font, 0);
  EXPECT_EQ(context.dc, dc);
  EXPECT_EQ(context.previousFont, GetStockObject(SYSTEM_FONT));
  // The call fills in the caller's request as well as the context: name, precision and quality are
  // set by the library, while the height and the underline asked for are kept.
  EXPECT_STREQ(request.lfFaceName, "DejaVu Serif");
  EXPECT_EQ(request.lfHeight, -15) << "the caller's size stays";
  EXPECT_EQ(request.lfOutPrecision, OUT_TT_PRECIS);
  EXPECT_EQ(request.lfClipPrecision, CLIP_TT_ALWAYS);
  EXPECT_EQ(request.lfQuality, PROOF_QUALITY);
  EXPECT_EQ(request.lfPitchAndFamily, 4);
  TEXTMETRIC tm;
  ASSERT_TRUE(GetTextMetrics(dc, &tm));
  EXPECT_EQ(std::memcmp(&tm, &context.metrics, sizeof tm), 0);
  EXPECT_EQ(context.metrics.tmUnderlined, 1);
  int16_t widths[256];
  ASSERT_TRUE(GetCharWidth(dc, 0, 255, widths));
  EXPECT_EQ(std::memcmp(widths, context.widths, sizeof widths), 0);
  EXPECT_EQ(context.clipLeft, -100);
  EXPECT_EQ(context.clipTop, -50);
  EXPECT_EQ(context.clipRight, 100);
  EXPECT_EQ(context.clipBottom, 50);
  EXPECT_EQ(context.kind, LSKIND_TRUETYPE);
  EXPECT_EQ(context.doubleByte, 1);
  EXPECT_EQ(GlobalSize(context.workBlock), 1u);
  EXPECT_EQ(lib_.destroy(&context), 1);
  EXPECT_EQ(context.font, 0);
  EXPECT_EQ(context.workBlock, 0);
  // SelectObject returns what was selected before, which is how the restored font is seen.
  EXPECT_EQ(SelectObject(dc, GetStockObject(SYSTEM_FONT)), GetStockObject(SYSTEM_FONT))
      << "the old font is back";
  EXPECT_EQ(lib_.destroy(&context), 1) << "twice is harmless";
  // A context whose font is 0 only frees its work block.
  LSFONTCONTEXT bare{};
  bare.workBlock = GlobalAlloc(GMEM_FIXED, 1);
  // A made-up handle: with font at 0 there is nothing to put back, so the DC must not be needed.
  bare.dc = 0x7777;
  EXPECT_EQ(lib_.destroy(&bare), 1);
  EXPECT_EQ(bare.workBlock, 0);
  SelectObject(dc, oldBitmap);
  DeleteObject(bitmap);
  DeleteDC(dc);
}

TEST_F(FontLibrary, AnisotropicModeAndExtentsAreKept) {
  lib_.Load();
  HDC dc = CreateCompatibleDC(0);
  HBITMAP bitmap = CreateBitmap(64, 64, 1, 32, nullptr);
  HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
  LOGFONT request{};
  request.lfHeight = -12;
  LSFONTCONTEXT plain{};
  ASSERT_EQ(lib_.make(0, &request, dc, &plain), 1);
  lib_.destroy(&plain);
  // The mode has to be set first, since GDI ignores extents set in MM_TEXT.
  SetMapMode(dc, MM_ANISOTROPIC);
  SetWindowExt(dc, 300, 200);
  SetViewportExt(dc, 100, -50);
  LSFONTCONTEXT context{};
  ASSERT_EQ(lib_.make(0, &request, dc, &context), 1);
  EXPECT_EQ(GetMapMode(dc), MM_ANISOTROPIC);
  EXPECT_EQ(GetWindowExt(dc), MAKELONG(300, 200));
  EXPECT_EQ(GetViewportExt(dc), MAKELONG(100, WORD(-50)));
  EXPECT_EQ(std::memcmp(plain.widths, context.widths, sizeof plain.widths), 0) << "widths in MM_TEXT";
  EXPECT_EQ(context.clipRight, 96) << "the clip box in logical units: 64 pixels are 192 units";
  // 64 * 300 / 100 = 192 wide and 64 * 200 / 50 = 256 high, with half of each on either side of 0.
  // The negative viewport extent does not turn the box over: bottom stays positive.
  EXPECT_EQ(context.clipBottom, 128);
  lib_.destroy(&context);
  SelectObject(dc, oldBitmap);
  DeleteObject(bitmap);
  DeleteDC(dc);
}

TEST_F(FontLibrary, AFailedWorkBlockUndoesTheContext) {
  lib_.Load();
  ASSERT_EQ(lib_.faceToIndex("DejaVu Sans"), 0);  // the table is built
  HDC dc = GetDC(0);
  LOGFONT request{};
  request.lfHeight = -12;
  LSFONTCONTEXT context{};
  int fonts = platform::HandleLiveCount(platform::HandleKind::Font);
  // The next global allocation fails. With the table already there, that is the work block, and a
  // font made before it must be deleted again, or the count below would be one higher.
  platform::testing::GlobalFailNext(1);
  EXPECT_EQ(lib_.make(0, &request, dc, &context), 0);
  platform::testing::GlobalResetFaults();
  EXPECT_EQ(context.font, 0);
  EXPECT_EQ(platform::HandleLiveCount(platform::HandleKind::Font), fonts);
  ReleaseDC(0, dc);
}

TEST_F(FontLibrary, EnumerationStoppedAtTheFirstFace) {
  lib_.Load();
  static int calls;
  calls = 0;
  // ENUMTYPEFACES hands back the callback's last answer, here the 0 that stopped it.
  EXPECT_EQ(lib_.enumerate(
                [](const LOGFONT* lf, const TEXTMETRIC*, WORD type, WORD index, DWORD) -> int16_t {
                  ++calls;
                  EXPECT_EQ(index, 0);
                  EXPECT_STREQ(lf->lfFaceName, "DejaVu Sans");
                  EXPECT_EQ(type, TRUETYPE_FONTTYPE);
                  return 0;
                },
                0),
            0);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(lib_.Offered(), (std::vector<int>{0, 1, 2}));
}

TEST_F(FontLibrary, MonitorStartsOnceAndOnlyForALoadedLibrary) {
  lib_.Load();
  // Loading alone starts no monitor; this look-up builds the table and with it starts one.
  ASSERT_EQ(lib_.faceToIndex("DejaVu Sans"), 0);
  HWND monitor = FindWindow("LSFontMonitor", "LSFontMonitor");
  ASSERT_NE(monitor, 0);
  EXPECT_FALSE(IsWindowVisible(monitor)) << "started hidden";
  EXPECT_NE(GetWindowTask(monitor), GetCurrentTask());
  int tasks = platform::HandleLiveCount(platform::HandleKind::Task);
  char path[4096];
  ASSERT_GT(GetModuleFileName(lib_.module, path, sizeof path), 0);
  // The monitor program lies beside the library, so its folder is the library's path up to the
  // last slash.
  std::string folder = std::string(path).substr(0, std::string(path).rfind('/') + 1);
  struct Case {
    const char* why;
    std::string line;
  };
  const Case cases[] = {
      {"a second start", "\"" + folder + "LSFMON.EXE\" \"" + path + "\""},
  };
  for (const Case& c : cases) {
    // WinExec reports success, 32 or more, once the program has started; that it then ended by
    // itself shows only in the task count.
    EXPECT_GE(WinExec(c.line.c_str(), SW_HIDE), 32u) << c.why;
    platform::testing::RunTasksUntilIdle();
    EXPECT_EQ(platform::HandleLiveCount(platform::HandleKind::Task), tasks) << c.why << " ends at once";
    EXPECT_EQ(FindWindow("LSFontMonitor", "LSFontMonitor"), monitor);
  }
  // Without the running one, a start with a path that does not exist, or of a library that is not
  // loaded, ends at once too.
  PostMessage(monitor, WM_CLOSE, 0, 0);
  platform::testing::RunTasksUntilIdle();
  ASSERT_FALSE(MonitorRuns());
  // Counted again because the first monitor's task is gone.
  tasks = platform::HandleLiveCount(platform::HandleKind::Task);
  const Case alone[] = {
      {"a path that does not exist", "\"" + folder + "LSFMON.EXE\" \"" + folder + "no-such-library.so\""},
      {"a library that is not loaded", "\"" + folder + "LSFMON.EXE\" \"" + folder + "qvbmp16.so\""},
      {"a path without quotes", folder + "LSFMON.EXE " + path},
  };
  for (const Case& c : alone) {
    EXPECT_GE(WinExec(c.line.c_str(), SW_HIDE), 32u) << c.why;
    platform::testing::RunTasksUntilIdle();
    bool runs = MonitorRuns();
    // Of the three lines only the unquoted one names the loaded library, and it is the one that
    // runs. The other two have a quote right after LSFMON.EXE, so the search text does not occur
    // in them.
    EXPECT_EQ(runs, c.line.find("LSFMON.EXE " + std::string(path)) != std::string::npos) << c.why;
    if (runs) {
      PostMessage(FindWindow("LSFontMonitor", "LSFontMonitor"), WM_CLOSE, 0, 0);
      platform::testing::RunTasksUntilIdle();
    }
    EXPECT_EQ(platform::HandleLiveCount(platform::HandleKind::Task), tasks) << c.why;
  }
}

TEST_F(FontLibrary, FirstOperationAfterReloadIsAFirstBuild) {
  lib_.Load();
  // With no table built yet there is nothing to mark, and the monitor must not start; the look-up
  // below starts it.
  lib_.reload();
  EXPECT_FALSE(MonitorRuns());
  EXPECT_EQ(lib_.faceToIndex("DejaVu Serif"), 2);
  EXPECT_TRUE(MonitorRuns());
  // The monitor's RELOAD runs in its own task through its own load of the library.
  ASSERT_TRUE(RemoveFontResource(fonts_.InFolder("DejaVuSans.ttf").c_str()));
  FontChange();
  EXPECT_EQ(lib_.faceToIndex("DejaVu Sans"), -1);
  EXPECT_EQ(lib_.faceToIndex("DejaVu Serif"), 2);
}

TEST_F(FontLibrary, UnloadWithAFontChangeWaiting) {
  lib_.Load();
  ASSERT_EQ(lib_.faceToIndex("DejaVu Sans"), 0);
  ASSERT_TRUE(MonitorRuns());
  // The monitor takes the change while the library's end waits for it: its own load and free of
  // the library then only count, and the library still goes.
  PostMessage(HWND_BROADCAST, WM_FONTCHANGE, 0, 0);
  // The change was posted, not sent, so it is still waiting in the monitor's queue when the
  // library starts to go.
  lib_.Free();
  EXPECT_EQ(GetModuleHandle("lsfont"), 0);
}

// Stands apart from the fixture because it needs another set of fonts: one TrueType face, and one
// Type 1 face that is listed only when ATM is used.
TEST(AtmDetection, ByVersionAndEntries) {
  GetCurrentTask();
  limner::testing::LeakCheck counts;
  FontFolder fonts(
      {std::string(kDejaVu) + "DejaVuSans.ttf", std::string(kUrwType1) + "NimbusSans-Regular.t1"});
  struct Case {
    const char* why;
    std::string module;  // empty: no ATM
    bool used;
  };
  // The version word has the major number in its low byte: 0x0F01 is 1 and 15, 0x0E01 is 1 and 14.
  // Compared as a plain number, a 2.0 (0x0002) would look older than both.
  const Case cases[] = {
      {"version 0x0F01 is 1.15", "v115/atm.so", true},
      {"version 0x0E01 is too old", "v114/atm32.so", false},
      {"no ATMGetVersion counts as version 0", "noversion/atm16.so", false},
      {"ATMIsUp answers 0", "down/atm.so", false},
      {"no ATM", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    HINSTANCE atm = 0;
    if (!c.module.empty()) {
      atm = LoadLibrary((kAtm + "/" + c.module).c_str());
      ASSERT_GE(atm, 32);
    }
    // Each case loads the library anew, so that nothing found out about ATM in the case before is
    // carried over.
    Library lib;
    lib.Load();
    EXPECT_EQ(lib.Table(), c.used ? "0 T DejaVu Sans\n1 A Nimbus Sans\n" : "0 T DejaVu Sans\n");
    if (c.used) {
      LOGFONT lf{};
      lf.lfHeight = -20;
      LSFONTCONTEXT context{};
      HDC dc = GetDC(0);
      ASSERT_EQ(lib.make(1, &lf, dc, &context), 1);
      EXPECT_EQ(context.kind, LSKIND_ATM);
      EXPECT_EQ(lf.lfOutPrecision, OUT_DEVICE_PRECIS);
      EXPECT_EQ(lf.lfPitchAndFamily, 0);
      lib.destroy(&context);
      ReleaseDC(0, dc);
    }
    lib.Free();
    if (atm) FreeLibrary(atm);
  }
}

}  // namespace
