// The plug-in as the player drives it: the filter-info requests, the error maps row by row, the
// layout, opening in own and pass-through mode (refusals, an empty name, a clip ffmpeg writes),
// parameters against the clip's own numbers, frames equal to the platform's, and freeing that
// gives every block back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "avi/plugin.h"
#include "leakcheck.h"
#include "platform/kernel.h"
#include "platform/user.h"
#include "player/blpplay.h"

namespace {

namespace fs = std::filesystem;

// Many host codes fold into one video code, so a round trip need not return the code it began
// with: 262 gives 0x80044066 here, which the opposite map in the next test turns into 770.
TEST(PluginMaps, HostCodesToVideoCodes) {
  struct Row {
    int16_t code;
    uint32_t expected;
  };
  const Row rows[] = {{0, 0},           {256, 0x80044067}, {384, 0x80044067}, {261, 0x8004406E}, {1792, 0x8004406E},
                      {262, 0x80044066}, {769, 0x80044066}, {1540, 0x80044066}, {1543, 0x80044066}, {263, 0x800440C6},
                      {264, 0x80044071}, {779, 0x80044071}, {768, 0x8004406A}, {1024, 0x8004406A}, {1033, 0x8004406A},
                      {1800, 0x8004406A}, {771, 0x80040154}, {776, 0x80044065}, {1034, 0x80044074},
                      {1794, 0x8004406D}, {1544, 0x80044068}, {1, 0x80044068},  {774, 0x80044068}};
  // The cast to unsigned matches the table's type; failure codes have the top bit set and would be
  // negative as an HRESULT.
  for (const Row& r : rows) EXPECT_EQ(uint32_t(HOSTERRMAP(r.code)), r.expected) << r.code;
}

TEST(PluginMaps, VideoCodesToHostCodes) {
  struct Row {
    uint32_t code;
    int16_t column0, column1;
  };
  // A code without the top bit counts as success and maps to 0, as 0x7FFFFFFF does. The columns
  // differ in one row: 0x8004406D gives 1794 in column 0 but 262 in column 1.
  const Row rows[] = {{0, 0, 0},          {0x7FFFFFFF, 0, 0},      {0x80000001, 776, 776}, {0x80044065, 776, 776},
                      {0x80000002, 256, 256}, {0x80044067, 256, 256}, {0x80000003, 1800, 1800},
                      {0x80044074, 1800, 1800}, {0x800440C6, 263, 263}, {0x80044066, 770, 770},
                      {0x8004406D, 1794, 262}, {0x8004406E, 1792, 1792}, {0x8004406F, 262, 262},
                      {0x80044075, 779, 779}, {0x80044072, 1794, 1794}, {0x80044073, 771, 771},
                      {0x80040154, 771, 771}, {0x80044068, 265, 265}};
  for (const Row& r : rows) {
    EXPECT_EQ(AVIERRMAP(HRESULT(r.code), 0), r.column0) << std::hex << r.code;
    EXPECT_EQ(AVIERRMAP(HRESULT(r.code), 1), r.column1) << std::hex << r.code;
  }
}

TEST(PluginLayout, HandDerivedRectangles) {
  constexpr int16_t U = RECT_UNSET;
  struct Row {
    RECT16 placement, source;
    int16_t w, h;
    RECT16 destination, shown;
  };
  // Nothing is scaled, so both results in a row have the same size. In the second row the 40-wide
  // source is centred in 60, (60 - 40) / 2 = 10, and would span 10 to 50; the frame ends at 40,
  // leaving 30 columns, source 0 to 30. In the last row the left edge is set, so the 16 by 12
  // source stays at the corner.
  const Row rows[] = {
      {{U, U, 40, 30}, {0, 0, 40, 30}, 40, 30, {0, 0, 40, 30}, {0, 0, 40, 30}},
      // a placement wider than the frame centres it, then is cut to the frame
      {{U, U, 60, 30}, {0, 0, 40, 30}, 40, 30, {10, 0, 40, 30}, {0, 0, 30, 30}},
      // a negative left crops the source from the left
      {{-5, 0, 35, 30}, {0, 0, 40, 30}, 40, 30, {0, 0, 35, 30}, {5, 0, 40, 30}},
      {{4, 2, 14, 12}, {U, U, U, U}, 40, 30, {4, 2, 14, 12}, {0, 0, 10, 10}},
      {{0, 0, 40, 30}, {8, 6, 24, 18}, 40, 30, {0, 0, 16, 12}, {8, 6, 24, 18}},
  };
  for (const Row& r : rows) {
    RECT16 d{}, s{};
    player::Layout(r.placement, r.source, r.w, r.h, &d, &s);
    EXPECT_EQ(std::memcmp(&d, &r.destination, sizeof d), 0)
        << d.left << "," << d.top << "," << d.right << "," << d.bottom;
    EXPECT_EQ(std::memcmp(&s, &r.shown, sizeof s), 0) << s.left << "," << s.top << "," << s.right << "," << s.bottom;
  }
}

// Each test runs between two counts of the player's blocks, so whatever it opens or is handed must
// be closed or freed before it ends.
class PluginTest : public limner::testing::CountedTest {
 protected:
  // The task is asked for first, so that anything set up by that call is already in the baseline
  // and is not reported as a leak.
  void SetUp() override {
    GetCurrentTask();
    counts_.Take();
    blocks_ = player::testing::BlocksInUse();
  }
  // Unloading comes before the count, since blocks held for the loaded plug-in would otherwise
  // show up as left over.
  void TearDown() override {
    opener_.Unload();
    if (!dir_.empty()) fs::remove_all(dir_);
    EXPECT_EQ(player::testing::BlocksInUse(), blocks_) << "player blocks left";
    CountedTest::TearDown();
  }
  // Writes one second at 20 frames a second, so 20 frames of 50 ms, each 40 by 32. An empty result
  // means no clip could be made, and callers skip. The directory is recorded before ffmpeg runs,
  // so TearDown removes it even when the command fails. Call it once per test: dir_ holds a single
  // path.
  std::string Clip(const std::string& options) {
    if (access("/usr/bin/ffmpeg", X_OK) != 0) return "";
    char name[] = "/tmp/limner-plugin-XXXXXX";
    if (!mkdtemp(name)) return "";
    dir_ = name;
    std::string path = dir_ + "/Clip.avi";
    std::string command = "ffmpeg -v error -y -f lavfi -i testsrc=size=40x32:rate=20:duration=1 " + options + " '" +
                          path + "'";
    return std::system(command.c_str()) == 0 ? path : "";
  }
  // The request keeps the name pointer, not a copy, so the string must outlive the request.
  tagOPENREQUEST Request(const char* name, WORD flags) {
    tagOPENREQUEST r{};
    r.size = OPENREQUEST_LONG;
    r.version = 306;
    r.file = name;
    r.filter = "AVIVideo";
    r.flags = flags;
    r.placement[0] = {RECT_UNSET, RECT_UNSET, RECT_UNSET, RECT_UNSET};
    r.placement[1] = r.placement[0];
    return r;
  }
  // Returns the filter's code and stores the block's value whatever that code is, so the value
  // means something only after the code has been checked.
  int16_t Get(tagMEDIUM* m, WORD id, int32_t* value, WORD index = 0) {
    tagPARMBLOCK b{PARMBLOCK_SIZE, PARMBLOCK_VERSION, id, index, 0, 0, nullptr};
    int16_t code = m->filter->getParm(&host_, m, id, &b);
    *value = int32_t(b.value);
    return code;
  }
  size_t blocks_ = 0;
  std::string dir_;
  // Its time field is an input to the parameter calls: the position read through id 8 follows from
  // it.
  tagHOSTRECORD host_{};
  player::Opener opener_;
};

TEST_F(PluginTest, FilterInfoRequests) {
  tagFILTERINFO record{};
  // With a first argument of 1 both requests succeed but leave the record's size at 0; the filled
  // record is the one the opener holds after Load.
  EXPECT_EQ(GETFILTERINFO(1, 1, &record), 0);
  EXPECT_EQ(GETFILTERINFO(1, 6, &record), 0);
  EXPECT_EQ(record.mediumSize, 0);
  ASSERT_EQ(opener_.Load("blpavi"), 0);
  const tagFILTERINFO& r = opener_.record();
  EXPECT_EQ(r.mediumSize, 369);
  EXPECT_EQ(reinterpret_cast<void*>(r.dataInit), reinterpret_cast<void*>(&AVIDATAINIT));
  EXPECT_EQ(reinterpret_cast<void*>(r.dialogHook), reinterpret_cast<void*>(&AVIOPEN));
  EXPECT_NE(r.getParm, nullptr);
  BYTE caps[2] = {0, 0};
  EXPECT_EQ(AVIDATAINFO(0, 8, caps), 0);
  // Just this one bit is required; others may be set as well.
  EXPECT_EQ(caps[0] & 0x08, 0x08);
  tagOPENREQUEST editable = Request("x.avi", 0x20);
  EXPECT_EQ(GETFILTERINFO(0, 7, &editable), 0);
}

TEST_F(PluginTest, RefusalsAndAnEmptyName) {
  ASSERT_EQ(opener_.Load("blpavi"), 0);
  // Taken after Load, so that blocks belonging to the load itself do not count against the refused
  // opens.
  size_t before = player::testing::BlocksInUse();
  for (WORD flags : {WORD(0x1400), WORD(0x1800), WORD(0x0400)}) {
    tagOPENREQUEST r = Request("x.avi", flags);
    tagMEDIUM* m = nullptr;
    EXPECT_EQ(opener_.Open(&host_, &r, &m), HOSTERR_UNSUPPORTED) << flags;
    EXPECT_EQ(m, nullptr);
    EXPECT_EQ(player::testing::BlocksInUse(), before);
  }
  tagOPENREQUEST r = Request("", MEDIUM_OWNBASE);
  tagMEDIUM* m = nullptr;
  ASSERT_EQ(opener_.Open(&host_, &r, &m), 0);
  int32_t v = 0;
  // With no clip to measure, ids 16 and 17 answer with the screen's width and height.
  EXPECT_EQ(Get(m, 16, &v), PARM_VALUE);
  EXPECT_EQ(v, GetSystemMetrics(SM_CXSCREEN));
  EXPECT_EQ(Get(m, 17, &v), PARM_VALUE);
  EXPECT_EQ(v, GetSystemMetrics(SM_CYSCREEN));
  EXPECT_EQ(Get(m, 6, &v), PARM_VALUE);
  EXPECT_EQ(v, 67);  // 1000 / 15, rounded
  EXPECT_EQ(Get(m, 300, &v), HOSTERR_BADINDEX);
  EXPECT_EQ(m->base, nullptr);  // the base filter was not called
  opener_.Close(m);
}

TEST_F(PluginTest, OwnAndPassThroughOpenAClip) {
  std::string clip = Clip("-c:v rawvideo -pix_fmt bgr24");
  if (clip.empty()) GTEST_SKIP() << "no ffmpeg";
  ASSERT_EQ(opener_.Load("blpavi"), 0);
  // The flags double as the mode switch below: nonzero is own mode, zero is pass-through.
  for (WORD flags : {WORD(MEDIUM_OWNBASE), WORD(0)}) {
    tagOPENREQUEST r = Request(clip.c_str(), flags);
    tagMEDIUM* m = nullptr;
    ASSERT_EQ(opener_.Open(&host_, &r, &m), 0) << flags;
    int32_t v = 0;
    EXPECT_EQ(Get(m, 16, &v), PARM_VALUE);
    EXPECT_EQ(v, 40);
    EXPECT_EQ(Get(m, 17, &v), PARM_VALUE);
    EXPECT_EQ(v, 32);
    if (flags) {
      EXPECT_EQ(Get(m, 5, &v), PARM_VALUE);
      // 1000 ms / 20 frames a second.
      EXPECT_EQ(v, 50);
      EXPECT_EQ(Get(m, 7, &v), PARM_VALUE);
      EXPECT_EQ(v, 20);
      EXPECT_EQ(Get(m, 3, &v), PARM_VALUE);
      // The request asked for MEDIUM_OWNBASE alone; the other bit is added during the open.
      EXPECT_EQ(v, MEDIUM_OWNBASE | MEDIUM_OWNMODE);
      EXPECT_EQ(Get(m, 2, &v), PARM_VALUE);
      EXPECT_EQ(v, 9);
      EXPECT_EQ(Get(m, 33, &v), PARM_VALUE);
      EXPECT_EQ(v, NO_TIME);
      EXPECT_EQ(Get(m, 32, &v), PARM_VALUE);
      EXPECT_EQ(v, NO_TIME);
      EXPECT_EQ(Get(m, 9, &v), PARM_VALUE);
      EXPECT_EQ(v, 0);
      // The host's time as a position: the loop in the high word, the frame in the low word.
      const struct {
        // A loop lasts 1000 ms and a part frame is dropped: 49 is still frame 0, and 2360 is two
        // loops plus 360, where 360 / 50 gives 7.
        int32_t time, position;
      } positions[] = {{0, 0}, {49, 0}, {50, 1}, {360, 7}, {999, 19}, {1000, 1 << 16}, {2360, 2 << 16 | 7}};
      for (const auto& p : positions) {
        host_.time = p.time;
        EXPECT_EQ(Get(m, 8, &v), PARM_VALUE);
        EXPECT_EQ(v, p.position) << p.time;
      }
      host_.time = NO_TIME;
      // The save name: a short buffer gets what fits, terminated; a new name replaces the old.
      char name[8] = "xxxxxxx";
      tagPARMBLOCK set{PARMBLOCK_SIZE, PARMBLOCK_VERSION, 101, 0, 0, 12, const_cast<char*>("First.avi")};
      EXPECT_EQ(m->filter->setParm(&host_, m, 101, &set), 0);
      set.buffer = const_cast<char*>("Second.avi");
      EXPECT_EQ(m->filter->setParm(&host_, m, 101, &set), 0);
      // Eight bytes hold seven characters and the terminator. The buffer starts full of x, so a
      // missing terminator would show.
      tagPARMBLOCK get{PARMBLOCK_SIZE, PARMBLOCK_VERSION, 101, 0, 0, sizeof name, name};
      EXPECT_EQ(m->filter->getParm(&host_, m, 101, &get), PARM_COPIED);
      EXPECT_STREQ(name, "Second.");
      get.buffer = nullptr;
      EXPECT_EQ(m->filter->getParm(&host_, m, 101, &get), PARM_SIZE);
      // Ten characters and the terminator: the size comes from the stored string, not from the 12
      // passed to setParm.
      EXPECT_EQ(get.bytes, 11u);
      // Times before the start store 0; negative values stay as they are.
      for (const auto& [in, out] : {std::pair<int32_t, int32_t>{100, 100}, {-5, -5}}) {
        // -5 travels as 0xFFFFFFFB in the unsigned value field, and the cast in Get turns it back
        // into -5.
        tagPARMBLOCK t{PARMBLOCK_SIZE, PARMBLOCK_VERSION, 70, 0, DWORD(in), 0, nullptr};
        EXPECT_EQ(m->filter->setParm(&host_, m, 70, &t), 0);
        EXPECT_EQ(Get(m, 70, &v), PARM_VALUE);
        EXPECT_EQ(v, out);
      }
    }
    // The frame at 360 ms is frame 7, byte for byte the platform's.
    void* copy = nullptr;
    // The buffer receives a pointer to the frame, so bytes must cover a pointer; 2 is too small
    // and is refused.
    tagPARMBLOCK b{PARMBLOCK_SIZE, PARMBLOCK_VERSION, 2000, 0, 360, 2, &copy};
    EXPECT_EQ(m->filter->getParm(&host_, m, 2000, &b), HOSTERR_MEMORY);
    b.bytes = sizeof copy;
    ASSERT_EQ(m->filter->getParm(&host_, m, 2000, &b), PARM_COPIED);
    PAVIFILE file = nullptr;
    ASSERT_EQ(AVIFileOpen(&file, clip.c_str(), OF_READ, nullptr), 0);
    PAVISTREAM stream = nullptr;
    ASSERT_EQ(AVIFileGetStream(file, &stream, streamtypeVIDEO, 0), 0);
    PGETFRAME frames = AVIStreamGetFrameOpen(stream, nullptr);
    ASSERT_NE(frames, nullptr);
    const void* direct = AVIStreamGetFrame(frames, 7);
    ASSERT_NE(direct, nullptr);
    // A 40-byte header, then 32 rows of 120 bytes, 3880 in all. A row is already a multiple of
    // four, so it has no padding. The comparison must precede the close below, because the direct
    // frame belongs to the frame getter.
    EXPECT_EQ(std::memcmp(copy, direct, 40 + 40 * 32 * 3), 0);
    AVIStreamGetFrameClose(frames);
    AVIStreamRelease(stream);
    AVIFileRelease(file);
    // The copy belongs to the caller; keeping it would fail the block count in TearDown.
    FREEBLOCK(copy);
    // Pass-through mode hands every id but 3, 27 and 29 to the base filter; own mode keeps 70.
    tagPARMBLOCK set{PARMBLOCK_SIZE, PARMBLOCK_VERSION, 70, 0, 100, 0, nullptr};
    EXPECT_EQ(m->filter->setParm(&host_, m, 70, &set), flags ? 0 : HOSTERR_NOITEM);
    set.id = 29;
    EXPECT_EQ(m->filter->setParm(&host_, m, 29, &set), flags ? 0 : HOSTERR_NOITEM);
    opener_.Close(m);
  }
}

TEST_F(PluginTest, HostileFilesFailWithAMappedCode) {
  std::string clip = Clip("-c:v rawvideo -pix_fmt bgr24");
  if (clip.empty()) GTEST_SKIP() << "no ffmpeg";
  ASSERT_EQ(opener_.Load("blpavi"), 0);
  {
    // Opened for update so that only the first four bytes change and the rest of the clip stays
    // intact.
    FILE* f = std::fopen(clip.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    std::fseek(f, 0, SEEK_SET);
    std::fputs("RIFX", f);
    std::fclose(f);
  }
  const std::string missing = dir_ + "/none.avi";
  for (const std::string& name : {clip, missing}) {
    for (WORD flags : {WORD(MEDIUM_OWNBASE), WORD(0)}) {
      tagOPENREQUEST r = Request(name.c_str(), flags);
      tagMEDIUM* m = nullptr;
      int16_t code = opener_.Open(&host_, &r, &m);
      // The code may vary with the file and the mode, so any of the three passes; what must hold
      // is that no medium comes back, which leaves nothing to close.
      EXPECT_TRUE(code == 262 || code == 770 || code == 771) << name << " " << code;
      EXPECT_EQ(m, nullptr);
    }
  }
}

LRESULT DialogProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProc(window, message, wParam, lParam);
}

TEST_F(PluginTest, OpenDialogHookEnablesReadOnlyOnATypeChange) {
  ASSERT_EQ(opener_.Load("blpavi"), 0);
  WNDCLASS c{};
  c.lpfnWndProc = DialogProcedure;
  c.lpszClassName = "Plugin Test Dialog";
  ASSERT_TRUE(RegisterClass(&c));
  HWND dialog = CreateWindow("Plugin Test Dialog", "", WS_OVERLAPPED, 0, 0, 100, 80, 0, 0, 0, nullptr);
  // For a child window the menu argument is its control id, here 1040.
  HWND readOnly = CreateWindow("Plugin Test Dialog", "", WS_CHILD, 0, 0, 10, 10, dialog, HMENU(1040), 0,
                               nullptr);
  ASSERT_TRUE(dialog && readOnly);
  // Disabled first, so that the hook enabling it can be observed.
  EnableWindow(readOnly, FALSE);
  OPENFILENAME ofn{};
  const UINT command = 0x0111;  // WM_COMMAND
  // Other controls, notifications and values go to the base hook (none here): nothing changes.
  struct Row {
    WORD value;
    WPARAM control;
    LPARAM notification;
  } const others[] = {{0, 1137, 1 << 16}, {0, 1136, 2 << 16}, {1, 1136, 1 << 16}};
  // Each row differs from the accepted call below in one respect: the control, the notification in
  // the high word, or the value.
  for (const Row& r : others) {
    EXPECT_EQ(AVIOPEN(r.value, &ofn, dialog, command, r.control, r.notification), 0);
    EXPECT_FALSE(IsWindowEnabled(readOnly));
    EXPECT_EQ(ofn.lpstrDefExt, nullptr);
  }
  EXPECT_EQ(AVIOPEN(0, &ofn, dialog, command, 1136, 1 << 16), 0);
  EXPECT_TRUE(IsWindowEnabled(readOnly));
  EXPECT_STREQ(ofn.lpstrDefExt, "avi");
  // Destroying the parent takes the child with it, and the class can be unregistered only once no
  // window uses it.
  DestroyWindow(dialog);
  UnregisterClass("Plugin Test Dialog", 0);
}

}  // namespace
