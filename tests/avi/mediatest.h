// The fixture of the tests that open clips through the AVI plug-in as the player does: counts taken
// once the task and the module exist, a temp folder for the clips ffmpeg makes, the plug-in loaded
// by a player opener, and on the way out the plug-in unloaded, the clipboard emptied, the test
// codec removed, the folder deleted and the player's blocks back where they began.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>

#include "leakcheck.h"
#include "platform/kernel.h"
#include "platform/vfw.h"
#include "player/blpplay.h"
#include "plugin_private.h"

namespace avitest {

// The handler of the XOR test codec; every test ends with it removed.
constexpr DWORD kZere = mmioFOURCC('Z', 'E', 'R', 'E');

class MediumTest : public limner::testing::CountedTest {
 protected:
  // name: the temp folder's part, /tmp/limner-NAME-PID-XXXXXX.
  explicit MediumTest(std::string name) : name_(std::move(name)) {}

  // Skips without ffmpeg. A fixture that sets up more calls this first and returns when
  // IsSkipped() or HasFatalFailure().
  void SetUp() override {
    if (access("/usr/bin/ffmpeg", X_OK) != 0) GTEST_SKIP() << "no ffmpeg";
    GetCurrentTask();
    GetModuleHandle("blpavi");
    counts_.Take();
    blocks_ = player::testing::BlocksInUse();
    std::string name = "/tmp/limner-" + name_ + "-" + std::to_string(getpid()) + "-XXXXXX";
    ASSERT_TRUE(mkdtemp(name.data()));
    dir_ = name;
    ASSERT_EQ(opener_.Load("blpavi"), 0);
  }
  // A fixture closes its media first, then calls this.
  void TearDown() override {
    opener_.Unload();
    AVIClearClipboard();
    ICRemove(ICTYPE_VIDEO, kZere, 0);
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
    EXPECT_EQ(player::testing::BlocksInUse(), blocks_) << "player blocks left";
    CountedTest::TearDown();
  }

  // Opens clip through the "AVIVideo" filter as the player asks: 0 and the medium, or the code.
  int16_t Request(const std::string& clip, WORD flags, tagMEDIUM** medium) {
    tagOPENREQUEST r{};
    r.size = OPENREQUEST_LONG;
    r.version = PARMBLOCK_VERSION;
    r.file = clip.c_str();
    r.filter = "AVIVideo";
    r.flags = flags;
    r.placement[0] = r.placement[1] = {RECT_UNSET, RECT_UNSET, RECT_UNSET, RECT_UNSET};
    return opener_.Open(&host_, &r, medium);
  }
  // The medium, which must open; editable and in the plug-in's own mode unless told.
  blpavi::tagAVIMEDIUM* Open(const std::string& clip, WORD flags = MEDIUM_OWNBASE | MEDIUM_EDITABLE) {
    tagMEDIUM* m = nullptr;
    EXPECT_EQ(Request(clip, flags, &m), 0);
    return reinterpret_cast<blpavi::tagAVIMEDIUM*>(m);
  }
  void Close(blpavi::tagAVIMEDIUM* m) { opener_.Close(reinterpret_cast<tagMEDIUM*>(m)); }
  // Stream index of the medium (parameter 300), no reference added.
  IAVIStream* Stream(blpavi::tagAVIMEDIUM* m, WORD index = 0) {
    IAVIStream* s = nullptr;
    tagPARMBLOCK b{PARMBLOCK_SIZE, PARMBLOCK_VERSION, 300, index, 0, sizeof s, &s};
    EXPECT_EQ(m->base.filter->getParm(&host_, m, 300, &b), PARM_COPIED);
    return s;
  }

  size_t blocks_ = 0;
  std::string dir_;
  tagHOSTRECORD host_{};
  player::Opener opener_;

 private:
  std::string name_;
};

}  // namespace avitest
