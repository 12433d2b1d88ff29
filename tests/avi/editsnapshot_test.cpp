// Edit snapshots over editable streams of an ffmpeg clip: saved clones taken once, pieces joined
// in the order they were cut and put on the AVI clipboard as one clip, nested snapshots merged
// without losing what undo needs, and lists cut to their limit with every reference released.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "editsnapshot.h"
#include "leakcheck.h"
#include "platform/kernel.h"
#include "player/blpplay.h"

namespace {

namespace fs = std::filesystem;
using blpavi::ABSENTSTREAM;
using blpavi::EDITSNAPSHOT;

class EditSnapshotTest : public limner::testing::CountedTest {
 protected:
  void SetUp() override {
    if (access("/usr/bin/ffmpeg", X_OK) != 0) GTEST_SKIP() << "no ffmpeg";
    GetCurrentTask();
    GetModuleHandle("blpavi");
    AVIFileInit();
    counts_.Take();
    blocks_ = player::testing::BlocksInUse();
    char name[] = "/tmp/limner-snapshot-XXXXXX";
    ASSERT_TRUE(mkdtemp(name));
    dir_ = name;
    const std::string clip = dir_ + "/clip.avi";
    const std::string command = "ffmpeg -v error -y -f lavfi -i testsrc=size=8x8:rate=10:duration=1 "
                                "-c:v rawvideo -pix_fmt bgr24 '" + clip + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    ASSERT_EQ(AVIFileOpen(&file_, clip.c_str(), OF_READ, nullptr), 0);
    ASSERT_EQ(AVIFileGetStream(file_, &source_, streamtypeVIDEO, 0), 0);
    for (LONG i = 0; i < 10; ++i) original_.push_back(Frame(source_, i));
  }
  void TearDown() override {
    AVIClearClipboard();
    if (source_) AVIStreamRelease(source_);
    if (file_) AVIFileRelease(file_);
    if (!dir_.empty()) fs::remove_all(dir_);
    EXPECT_EQ(player::testing::BlocksInUse(), blocks_) << "player blocks left";
    CountedTest::TearDown();
    AVIFileExit();
  }
  static std::vector<uint8_t> Frame(IAVIStream* s, LONG i) {
    std::vector<uint8_t> b(8 * 8 * 3);
    LONG bytes = 0;
    EXPECT_EQ(AVIStreamRead(s, AVIStreamStart(s) + i, 1, b.data(), LONG(b.size()), &bytes, nullptr), 0);
    b.resize(size_t(bytes));
    return b;
  }
  IAVIStream* Editable() {
    IAVIStream* e = nullptr;
    EXPECT_EQ(CreateEditableStream(&e, source_), 0);
    return e;
  }
  // The piece [start, start + n) cut from s.
  static IAVIStream* Cut(IAVIStream* s, LONG start, LONG n) {
    IAVIStream* piece = nullptr;
    EXPECT_EQ(EditStreamCut(s, &start, &n, &piece), 0);
    return piece;
  }
  void ExpectFrames(IAVIStream* s, const std::vector<int>& which) {
    ASSERT_EQ(AVIStreamLength(s), LONG(which.size()));
    for (size_t i = 0; i < which.size(); ++i) EXPECT_EQ(Frame(s, LONG(i)), original_[size_t(which[i])]) << i;
  }

  size_t blocks_ = 0;
  std::string dir_;
  PAVIFILE file_ = nullptr;
  IAVIStream* source_ = nullptr;
  std::vector<std::vector<uint8_t>> original_;
};

TEST_F(EditSnapshotTest, PiecesReachTheClipboardAsOneClipInOrder) {
  IAVIStream* live = Editable();
  EDITSNAPSHOT* s = blpavi::NewSnapshot(0, 1, false);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(blpavi::SaveStreamIntoSnapshot(s, 0, live), 0);
  IAVIStream* saved = s->saved.elements[0];
  ASSERT_EQ(blpavi::AddPiece(s, 0, Cut(live, 2, 2), true), 0);
  ASSERT_EQ(blpavi::SaveStreamIntoSnapshot(s, 0, live), 0);
  EXPECT_EQ(s->saved.elements[0], saved) << "the clone is taken before the first change only";
  ASSERT_EQ(blpavi::AddPiece(s, 0, Cut(live, 5, 1), true), 0);
  ExpectFrames(saved, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
  ExpectFrames(live, {0, 1, 4, 5, 6, 8, 9});
  // A stream made during the edit is marked absent, and an empty piece is not put on the clipboard.
  ASSERT_EQ(blpavi::SaveStreamIntoSnapshot(s, 2, nullptr), 0);
  EXPECT_EQ(s->saved.elements[2], ABSENTSTREAM);
  EXPECT_EQ(s->saved.elements[1], nullptr);
  IAVIStream* empty = nullptr;
  ASSERT_EQ(CreateEditableStream(&empty, nullptr), 0);
  ASSERT_EQ(blpavi::AddPiece(s, 1, empty, true), 0);

  ASSERT_EQ(blpavi::PutPiecesOnClipboard(s), 0);
  EXPECT_EQ(s->pieces.count, 0);
  PAVIFILE clip = nullptr;
  ASSERT_EQ(AVIGetFromClipboard(&clip), 0);
  AVIFILEINFO fi{};
  ASSERT_EQ(AVIFileInfo(clip, &fi, sizeof fi), 0);
  EXPECT_EQ(fi.dwStreams, 1u);
  IAVIStream* got = nullptr;
  ASSERT_EQ(AVIFileGetStream(clip, &got, 0, 0), 0);
  ExpectFrames(got, {2, 3, 7});
  AVIStreamRelease(got);
  AVIFileRelease(clip);
  blpavi::DeleteSnapshot(s);
  AVIStreamRelease(live);
}

TEST_F(EditSnapshotTest, NestedSnapshotsMergeIntoTheOuterOne) {
  IAVIStream* a = Editable();
  IAVIStream* b = Editable();
  EDITSNAPSHOT* outer = blpavi::NewSnapshot(0, 1, false);
  ASSERT_EQ(blpavi::AddPiece(outer, 0, Cut(a, 0, 1), true), 0);  // the outer edit cuts frame 0
  EDITSNAPSHOT* inner = blpavi::NewSnapshot(0, 2, false);
  // The inner edit changes a stream the outer one has not: its clone must survive the merge.
  ASSERT_EQ(blpavi::SaveStreamIntoSnapshot(inner, 0, b), 0);
  IAVIStream* clone = inner->saved.elements[0];
  ASSERT_EQ(blpavi::AddPiece(inner, 0, Cut(b, 4, 1), true), 0);  // and cuts frame 4
  ASSERT_EQ(blpavi::SaveStreamIntoSnapshot(inner, 2, nullptr), 0);  // a stream it made
  ASSERT_EQ(blpavi::MergeSnapshot(inner, outer), 0);
  ASSERT_GE(outer->saved.count, 3);
  EXPECT_EQ(outer->saved.elements[0], clone);
  ExpectFrames(clone, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
  EXPECT_EQ(outer->saved.elements[2], ABSENTSTREAM) << "made after the outer edit began";
  ExpectFrames(outer->pieces.elements[0], {0, 4});

  // The outer snapshot keeps its own older clone; the inner one's is released.
  EDITSNAPSHOT* second = blpavi::NewSnapshot(0, 1, false);
  ASSERT_EQ(blpavi::SaveStreamIntoSnapshot(second, 0, a), 0);
  ASSERT_EQ(blpavi::MergeSnapshot(second, outer), 0);
  EXPECT_EQ(outer->saved.elements[0], clone);
  EXPECT_EQ(blpavi::MergeSnapshot(blpavi::NewSnapshot(0, 1, false), nullptr), HOSTERR_NOEDIT);
  blpavi::DeleteSnapshot(outer);
  AVIStreamRelease(a);
  AVIStreamRelease(b);
}

TEST_F(EditSnapshotTest, ListsAreCutToTheirLimit) {
  IAVIStream* live = Editable();
  EDITSNAPSHOT* list = nullptr;
  for (int i = 0; i < 4; ++i) {
    EDITSNAPSHOT* s = blpavi::NewSnapshot(i, 1, false);
    ASSERT_EQ(blpavi::SaveStreamIntoSnapshot(s, 0, live), 0);
    ASSERT_EQ(blpavi::AddPiece(s, 0, Cut(live, 0, 1), true), 0);
    s->next = list;
    list = s;
  }
  EXPECT_EQ(blpavi::CountSnapshots(list), 4);
  blpavi::CutSnapshots(list, 2);
  ASSERT_EQ(blpavi::CountSnapshots(list), 2);
  EXPECT_EQ(list->savedTime, 3) << "the newest stay";
  EXPECT_EQ(list->next->savedTime, 2);
  blpavi::CutSnapshots(list, 0);
  EXPECT_EQ(list, nullptr);
  AVIStreamRelease(live);
}

}  // namespace
