// What editing writes to the task's work file: cut, copy, paste and insert within the task, undo
// and redo move the frames already stored (the edit streams share their records) and write
// nothing; with delta frames, the frames whose base an edit took away are the only ones written
// again, and undo and redo still write nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "avi/workfile.h"
#include "mediatest.h"
#include "platform/testing.h"
#include "platform/testing_vfw.h"
#include "player/blpplay.h"
#include "plugin_private.h"

namespace {

using avitest::kZere;

class EditWritesTest : public avitest::MediumTest {
 protected:
  EditWritesTest() : MediumTest("editwrites") {}
  void SetUp() override {
    MediumTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    clip_ = dir_ + "/clip.avi";
    std::string command = "ffmpeg -v error -y -f lavfi -i testsrc=size=40x32:rate=20:duration=2 -f lavfi -i "
                          "sine=sample_rate=8000:duration=2 -c:v rawvideo -pix_fmt bgr24 -c:a pcm_s16le '" +
                          clip_ + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  void TearDown() override {
    if (medium_) opener_.Close(medium_);
    MediumTest::TearDown();
  }
  void Open(int32_t keyEvery) {
    platform::testing::XorCodecOptions o;
    o.keyEvery = keyEvery;
    ASSERT_TRUE(platform::testing::InstallXorCodec(kZere, o));
    ASSERT_EQ(Request(clip_, MEDIUM_OWNBASE | MEDIUM_EDITABLE, &medium_), 0);
    ASSERT_EQ(Get(7), 40);
    ASSERT_NE(WORKFILE(), nullptr) << "the frames are in the work file";
  }
  uint64_t Written() { return static_cast<blpavi::WORKFILE::FACE*>(WORKFILE())->owner->bytesWritten; }
  int32_t Get(WORD id) {
    tagPARMBLOCK b{PARMBLOCK_SIZE, PARMBLOCK_VERSION, id, 0, 0, 0, nullptr};
    EXPECT_EQ(GETMEDIUMPARM(&host_, medium_, &b), PARM_VALUE) << id;
    return int32_t(b.value);
  }
  void Set(WORD id, int32_t value) {
    tagPARMBLOCK b{PARMBLOCK_SIZE, PARMBLOCK_VERSION, id, 0, DWORD(value), 0, nullptr};
    ASSERT_NE(SETMEDIUMPARM(&host_, medium_, &b), 0) << id;
  }
  int32_t Event(WORD event, intptr_t argument = 0) {
    return reinterpret_cast<EVENTPROC>(medium_->filter->event)(&host_, medium_, 0, event, 0, argument);
  }
  // One edit: 1130 cut, 1132 copy over [a, b) ms; 1136 paste (insert: none replaced) at a.
  void Edit(WORD event, int32_t a, int32_t b = 0, bool insert = false) {
    ASSERT_EQ(Event(1129), 1);
    if (event == 1136) {
      Set(70, a);
      Set(71, int32_t(0x80000000u));
      Set(74, insert ? 1 : 0);
    } else {
      Set(76, a);
      Set(77, b);
    }
    ASSERT_EQ(Event(event), 1) << event;
    ASSERT_EQ(Event(1133, 0), 1);
    Set(74, 0);
  }

  std::string clip_;
  tagMEDIUM* medium_ = nullptr;
  platform::testing::ScriptedMessageBoxes boxes_;
};

TEST_F(EditWritesTest, MovedFramesAreNeverWrittenAgain) {
  Open(1);  // every frame a key frame: no edit leaves a frame without its base
  const uint64_t before = Written();
  Edit(1130, 100, 400);  // cut 6 frames
  Edit(1132, 500, 600);  // copy 2
  Edit(1136, 0);         // paste them over frames 0 and 1
  Edit(1136, 1000, 0, true);
  EXPECT_EQ(Get(7), 36);
  for (WORD event : {1134, 1134, 1135, 1134, 1135, 1135})
    ASSERT_EQ(Event(event, 0), 1) << event;
  EXPECT_EQ(Get(7), 36);
  EXPECT_EQ(Get(303), 4);
  EXPECT_EQ(Written() - before, 0u);
  EXPECT_TRUE(boxes_.asked().empty());
}

TEST_F(EditWritesTest, OnlyFramesThatLostTheirBaseAreWritten) {
  Open(0);  // delta frames after the first
  const uint64_t before = Written();
  Edit(1130, 100, 400);
  Edit(1130, 600, 700);
  Edit(1136, 200, 0, true);
  const uint64_t edits = Written() - before;
  // Each seam leaves at most one frame to recompress (40x32x3 bytes a frame).
  EXPECT_LE(edits, 3u * 3840);
  for (WORD event : {1134, 1134, 1134, 1135, 1135, 1135, 1134})
    ASSERT_EQ(Event(event, 0), 1) << event;
  EXPECT_EQ(Written() - before, edits) << "undo and redo write nothing";
  EXPECT_TRUE(boxes_.asked().empty());
}

}  // namespace
