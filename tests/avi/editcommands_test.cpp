// The edit events of an editable medium: cut, delete, copy and paste inside edits that may nest,
// commit and cancel, undo and redo with their lists and limits, the AVI clipboard between edits,
// and the refusals that cancel the open edit. Frames are told apart by a hash of their bits.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "avi/workfile.h"
#include "editcommands.h"
#include "mediatest.h"
#include "platform/testing.h"
#include "platform/user.h"
#include "platform/testing_vfw.h"
#include "player/blpplay.h"
#include "plugin_private.h"

namespace {

using avitest::kZere;
constexpr int32_t kNotGiven = int32_t(0x80000000u);

uint64_t Hash(const void* data, size_t n) {
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<const uint8_t*>(data)[i]) * 1099511628211ull;
  return h;
}

// A 20-frame clip at 20 frames a second (50 ms a frame) with 8 kHz mono audio (400 samples a
// frame); with ZERE its video becomes an edit stream, without it a segment stream.
class EditCommandsTest : public avitest::MediumTest, public ::testing::WithParamInterface<bool> {
 protected:
  EditCommandsTest() : MediumTest("editcommands") {}
  void SetUp() override {
    MediumTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (GetParam()) {
      platform::testing::XorCodecOptions o;
      ASSERT_TRUE(platform::testing::InstallXorCodec(kZere, o));
    }
    clip_ = Clip("clip.avi", "testsrc=size=40x32:rate=20:duration=1", true);
  }
  void TearDown() override {
    if (medium_) Close(medium_);
    medium_ = nullptr;
    MediumTest::TearDown();
  }
  std::string Clip(const std::string& name, const std::string& video, bool audio) {
    std::string path = dir_ + "/" + name;
    std::string command = "ffmpeg -v error -y -f lavfi -i " + video;
    if (audio) command += " -f lavfi -i sine=frequency=300:sample_rate=8000:duration=1 -c:a pcm_s16le";
    command += " -c:v rawvideo -pix_fmt bgr24 '" + path + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    return path;
  }
  void OpenClip() {
    medium_ = Open(clip_);
    ASSERT_NE(medium_, nullptr);
    original_ = Frames();
    ASSERT_EQ(original_.size(), 20u);
  }
  // The event's answer (1 done, 0 refused); a refusal's message box is recorded.
  int32_t Event(WORD event, intptr_t argument = 0) {
    auto proc = reinterpret_cast<EVENTPROC>(medium_->base.filter->event);
    return proc(&host_, medium_, 0, event, 0, argument);
  }
  void Set(WORD id, int32_t value) {
    tagPARMBLOCK b{PARMBLOCK_SIZE, PARMBLOCK_VERSION, id, 0, DWORD(value), 0, nullptr};
    ASSERT_NE(SETMEDIUMPARM(&host_, medium_, &b), 0) << id;
  }
  int32_t Get(WORD id) {
    tagPARMBLOCK b{PARMBLOCK_SIZE, PARMBLOCK_VERSION, id, 0, 0, 0, nullptr};
    EXPECT_EQ(GETMEDIUMPARM(&host_, medium_, &b), PARM_VALUE) << id;
    return int32_t(b.value);
  }
  // One edit around one range command (1130 cut, 1131 delete, 1132 copy) over [a, b) ms.
  void Range(WORD event, int32_t a, int32_t b) {
    Set(76, a);
    Set(77, b);
    ASSERT_EQ(Event(1129), 1);
    ASSERT_EQ(Event(event), 1);
    ASSERT_EQ(Event(1133, 0), 1);
  }
  void PasteAt(int32_t at, bool insert = false) {
    Set(70, at);
    Set(74, insert ? 1 : 0);
    ASSERT_EQ(Event(1129), 1);
    ASSERT_EQ(Event(1136, 0), 1);
    ASSERT_EQ(Event(1133, 0), 1);
    Set(74, 0);
  }
  blpavi::CAVISTREAM* OfType(FOURCC type) {
    for (WORD i = 0; medium_->streams && i < medium_->streams->count; ++i)
      if (medium_->streams->elements[i]->IsOfType(type)) return medium_->streams->elements[i];
    return nullptr;
  }
  // The hashes of the video frames in order, as the medium shows them.
  std::vector<uint64_t> Frames() {
    std::vector<uint64_t> out;
    blpavi::CAVISTREAM* video = OfType(streamtypeVIDEO);
    if (!video) return out;
    for (int32_t k = 0; k < video->EndSample(); ++k) {
      void* dib = nullptr;
      EXPECT_EQ(video->GetFrame(k, &dib), 0) << k;
      if (!dib) break;
      auto* h = static_cast<BITMAPINFOHEADER*>(dib);
      out.push_back(Hash(reinterpret_cast<uint8_t*>(h) + h->biSize, size_t(h->biWidth) * 3 * 32));
    }
    return out;
  }
  std::vector<uint64_t> Pick(std::initializer_list<std::pair<int, int>> runs) {
    std::vector<uint64_t> out;
    for (auto [a, b] : runs)
      for (int k = a; k < b; ++k) out.push_back(original_[size_t(k)]);
    return out;
  }
  int32_t AudioLength() {
    blpavi::CAVISTREAM* audio = OfType(streamtypeAUDIO);
    return audio ? audio->EndSample() : -1;
  }

  std::string clip_;
  blpavi::tagAVIMEDIUM* medium_ = nullptr;
  std::vector<uint64_t> original_;
  platform::testing::ScriptedMessageBoxes boxes_;
};

TEST_P(EditCommandsTest, CutUndoRedoAndPasteFollowTheFrames) {
  OpenClip();
  ASSERT_EQ(AudioLength(), 8000);
  Range(1130, 100, 300);  // frames 2 to 5
  EXPECT_EQ(Frames(), Pick({{0, 2}, {6, 20}}));
  EXPECT_EQ(AudioLength(), 8000 - 1600);
  EXPECT_EQ(Get(7), 16);
  EXPECT_EQ(Get(303), 1);
  EXPECT_EQ(Get(304), 0);
  EXPECT_NE(Get(100), 0);  // modified
  ASSERT_EQ(Event(1134, 0), 1);
  EXPECT_EQ(Frames(), original_);
  EXPECT_EQ(AudioLength(), 8000);
  EXPECT_EQ(Get(100), 0);  // the undo brings the unmodified state back
  EXPECT_EQ(Get(303), 0);
  EXPECT_EQ(Get(304), 1);
  ASSERT_EQ(Event(1135), 1);
  EXPECT_EQ(Frames(), Pick({{0, 2}, {6, 20}}));
  // The cut frames are on the clipboard: a paste replaces as many frames as it brings, an insert
  // adds them.
  PasteAt(0);
  EXPECT_EQ(Frames(), Pick({{2, 6}, {8, 20}}));
  EXPECT_EQ(AudioLength(), 8000 - 1600);
  PasteAt(100, true);
  EXPECT_EQ(Frames(), Pick({{2, 4}, {2, 6}, {4, 6}, {8, 20}}));
  EXPECT_EQ(AudioLength(), 8000);
  EXPECT_EQ(Get(303), 3);
  ASSERT_EQ(Event(1134, 0), 1);
  ASSERT_EQ(Event(1134, 0), 1);
  ASSERT_EQ(Event(1134, 0), 1);
  EXPECT_EQ(Frames(), original_);
  EXPECT_EQ(Event(1134, 0), 0);  // nothing left to undo
}

TEST_P(EditCommandsTest, EditEdgeCases) {
  OpenClip();
  // Undo with an argument only asks.
  EXPECT_EQ(blpavi::UndoCommand(&host_, medium_, false, true), blpavi::HOSTERR_NOUNDO);
  Range(1131, 0, 50);
  EXPECT_EQ(blpavi::UndoCommand(&host_, medium_, false, true), 0);
  EXPECT_EQ(Event(1134, 1), 1);
  EXPECT_EQ(Frames(), Pick({{1, 20}}));
  // Two cuts in one edit reach the clipboard as one clip, in the order they were cut.
  ASSERT_EQ(Event(1134, 0), 1);
  ASSERT_EQ(Event(1129), 1);
  Set(76, 0);
  Set(77, 100);
  ASSERT_EQ(Event(1130), 1);
  Set(76, 500);
  Set(77, 550);
  ASSERT_EQ(Event(1130), 1);
  EXPECT_EQ(blpavi::UndoCommand(&host_, medium_, false, false), blpavi::HOSTERR_EDITOPEN);
  ASSERT_EQ(Event(1133, 0), 1);
  EXPECT_EQ(Frames(), Pick({{2, 12}, {13, 20}}));
  EXPECT_EQ(Get(304), 0);  // the commit emptied the redo list
  PasteAt(0, true);
  EXPECT_EQ(Frames(), Pick({{0, 2}, {12, 13}, {2, 12}, {13, 20}}));
  // A selection of the current frame, one frame long.
  ASSERT_EQ(Event(1134, 0), 1);
  ASSERT_EQ(Event(1134, 0), 1);
  for (int32_t now : {250, 260, 299}) {  // anywhere in frame 5
    host_.time = now;
    Range(1132, kNotGiven, kNotGiven);
    PasteAt(0);
    EXPECT_EQ(Frames(), Pick({{5, 6}, {1, 20}})) << now;
    ASSERT_EQ(Event(1134, 0), 1);
  }
  // An end before the start refuses, and the failed edit is cancelled.
  host_.time = NO_TIME;
  Set(76, 300);
  Set(77, 200);
  ASSERT_EQ(Event(1129), 1);
  EXPECT_EQ(blpavi::RangeCommand(&host_, medium_, true, true), HOSTERR_BADINDEX);
  EXPECT_EQ(Event(1130), 0);
  EXPECT_EQ(medium_->state & blpavi::STATE_EDITING, 0);
  EXPECT_EQ(medium_->snapshot, nullptr);
  EXPECT_EQ(blpavi::CommitEdit(&host_, medium_), HOSTERR_NOEDIT);
}

TEST_P(EditCommandsTest, NestedEditsUndoAndCancelAsOne) {
  OpenClip();
  // Begin twice, delete inside: one undo step brings the frames back.
  ASSERT_EQ(Event(1129), 1);
  ASSERT_EQ(Event(1129), 1);
  Set(76, 0);
  Set(77, 200);
  ASSERT_EQ(Event(1131), 1);
  ASSERT_EQ(Event(1133, 0), 1);
  EXPECT_NE(medium_->state & blpavi::STATE_EDITING, 0);
  ASSERT_EQ(Event(1133, 0), 1);
  EXPECT_EQ(Get(303), 1);
  EXPECT_EQ(Frames(), Pick({{4, 20}}));
  ASSERT_EQ(Event(1134, 0), 1);
  EXPECT_EQ(Frames(), original_);
  EXPECT_EQ(AudioLength(), 8000);
  // An outer cut, an inner cut that is cancelled: the outer edit stays open with its own change,
  // and its undo goes back to the start.
  ASSERT_EQ(Event(1129), 1);
  Set(76, 0);
  Set(77, 100);
  ASSERT_EQ(Event(1130), 1);
  ASSERT_EQ(Event(1129), 1);
  Set(76, 500);
  Set(77, 700);
  ASSERT_EQ(Event(1131), 1);
  ASSERT_EQ(Event(1133, 1), 1);
  EXPECT_NE(medium_->state & blpavi::STATE_EDITING, 0);
  EXPECT_EQ(Frames(), Pick({{2, 20}}));
  ASSERT_EQ(Event(1129), 1);
  Set(76, 0);
  Set(77, 50);
  ASSERT_EQ(Event(1131), 1);
  ASSERT_EQ(Event(1133, 0), 1);
  ASSERT_EQ(Event(1133, 0), 1);
  EXPECT_EQ(Frames(), Pick({{3, 20}}));
  ASSERT_EQ(Event(1134, 0), 1);
  EXPECT_EQ(Frames(), original_);
  // Cancelling every open edit restores each one, innermost first.
  ASSERT_EQ(Event(1129), 1);
  Set(76, 0);
  Set(77, 100);
  ASSERT_EQ(Event(1131), 1);
  ASSERT_EQ(Event(1129), 1);
  ASSERT_EQ(Event(1131), 1);
  EXPECT_EQ(blpavi::CancelAllEdits(&host_, medium_), 0);
  EXPECT_EQ(Frames(), original_);
  EXPECT_EQ(AudioLength(), 8000);
  EXPECT_EQ(medium_->snapshot, nullptr);
}

TEST_P(EditCommandsTest, ListsKeepTheirLimits) {
  OpenClip();
  Set(305, 2);
  for (int i = 0; i < 3; ++i) Range(1131, 0, 50);
  EXPECT_EQ(Get(303), 2);
  ASSERT_EQ(Event(1134, 0), 1);
  ASSERT_EQ(Event(1134, 0), 1);
  EXPECT_EQ(Event(1134, 0), 0);
  EXPECT_EQ(Frames(), Pick({{1, 20}}));
  Set(306, 1);
  EXPECT_EQ(Get(304), 1);
  Set(304, 0);
  EXPECT_EQ(Get(304), 0);
  EXPECT_EQ(Event(1135), 0);
}

TEST_P(EditCommandsTest, PastedStreamsOfANewTypeGoWithUndo) {
  const std::string silent = Clip("silent.avi", "testsrc=size=40x32:rate=20:duration=1", false);
  medium_ = Open(silent);
  ASSERT_NE(medium_, nullptr);
  ASSERT_EQ(medium_->streams->count, 1);
  PAVIFILE other = nullptr;
  ASSERT_EQ(AVIFileOpen(&other, clip_.c_str(), OF_READ, nullptr), 0);
  tagPASTEREQUEST request{};
  request.object = static_cast<IUnknown*>(other);
  request.format = WORD(RegisterClipboardFormat("DataObject"));
  request.start = 0;
  request.end = 200;
  request.base = kNotGiven;
  Set(70, 100);
  ASSERT_EQ(Event(1129), 1);
  ASSERT_EQ(Event(1136, reinterpret_cast<intptr_t>(&request)), 1);
  ASSERT_EQ(Event(1133, 0), 1);
  AVIFileRelease(other);
  ASSERT_EQ(medium_->streams->count, 2);
  // The new audio: silence up to the target, then the pasted 200 ms.
  EXPECT_EQ(AudioLength(), 800 + 1600);
  EXPECT_EQ(Get(7), 20);
  ASSERT_EQ(Event(1134, 0), 1);
  EXPECT_EQ(medium_->streams->count, 1);
  ASSERT_EQ(Event(1135), 1);
  EXPECT_EQ(medium_->streams->count, 2);
  EXPECT_EQ(AudioLength(), 2400);
}

TEST_P(EditCommandsTest, PasteRequestsAndTheirRefusals) {
  OpenClip();
  // A DIB of 39 bytes is refused, and the edit with it.
  std::vector<uint8_t> dib(39, 0);
  tagPASTEREQUEST request{};
  request.object = dib.data();
  request.format = CF_DIB;
  request.size = 39;
  request.start = request.end = request.base = kNotGiven;
  ASSERT_EQ(Event(1129), 1);
  EXPECT_EQ(Event(1136, reinterpret_cast<intptr_t>(&request)), 0);
  EXPECT_EQ(medium_->snapshot, nullptr);
  EXPECT_EQ(Frames(), original_);
  // A time base of 0 is refused rather than divided by.
  PAVIFILE other = nullptr;
  ASSERT_EQ(AVIFileOpen(&other, clip_.c_str(), OF_READ, nullptr), 0);
  request.object = static_cast<IUnknown*>(other);
  request.format = WORD(RegisterClipboardFormat("DataObject"));
  request.size = 0;
  request.start = 0;
  request.end = 1;
  request.base = 0;
  ASSERT_EQ(Event(1129), 1);
  EXPECT_EQ(blpavi::PasteCommand(&host_, medium_, &request), 770);
  ASSERT_EQ(Event(1133, 1), 1);
  // Without a target the paste goes at the current frame, for the source's whole length; a
  // stream alone comes as a one-stream file.
  PAVISTREAM video = nullptr;
  ASSERT_EQ(AVIFileGetStream(other, &video, streamtypeVIDEO, 0), 0);
  request.object = static_cast<IUnknown*>(video);
  request.start = 0;
  request.end = 100;
  request.base = kNotGiven;
  host_.time = 520;
  Set(70, kNotGiven);
  Set(71, kNotGiven);
  ASSERT_EQ(Event(1129), 1);
  ASSERT_EQ(Event(1136, reinterpret_cast<intptr_t>(&request)), 1);
  ASSERT_EQ(Event(1133, 0), 1);
  EXPECT_EQ(Frames(), Pick({{0, 10}, {0, 2}, {12, 20}}));
  EXPECT_EQ(AudioLength(), 8000);
  AVIStreamRelease(video);
  AVIFileRelease(other);
}

TEST_P(EditCommandsTest, PastedDibsKeepTheirPictureInEitherRowOrder) {
  OpenClip();
  // A bottom-up 40x32 24-bit DIB whose rows differ; the segment stream is stored top-down.
  std::vector<uint8_t> dib(40 + 120 * 32);
  BITMAPINFOHEADER h{};
  h.biSize = 40;
  h.biWidth = 40;
  h.biHeight = 32;
  h.biPlanes = 1;
  h.biBitCount = 24;
  std::memcpy(dib.data(), &h, 40);
  for (size_t i = 0; i < 120 * 32; ++i) dib[40 + i] = uint8_t(i / 120 * 7 + i % 120);
  tagPASTEREQUEST request{};
  request.object = dib.data();
  request.format = CF_DIB;
  request.size = uint32_t(dib.size());
  request.start = request.end = request.base = kNotGiven;
  Set(70, 150);
  ASSERT_EQ(Event(1129), 1);
  ASSERT_EQ(Event(1136, reinterpret_cast<intptr_t>(&request)), 1);
  ASSERT_EQ(Event(1133, 0), 1);
  EXPECT_EQ(Get(7), 20);
  void* frame = nullptr;
  ASSERT_EQ(OfType(streamtypeVIDEO)->GetFrame(3, &frame), 0);
  const auto* got = static_cast<const BITMAPINFOHEADER*>(frame);
  ASSERT_EQ(got->biWidth, 40);
  ASSERT_EQ(got->biHeight == 32 || got->biHeight == -32, true);
  const uint8_t* bits = reinterpret_cast<const uint8_t*>(got) + got->biSize;
  for (int y = 0; y < 32; ++y) {
    const int stored = got->biHeight < 0 ? 31 - y : y;  // row y counted from the bottom
    ASSERT_EQ(std::memcmp(bits + stored * 120, &dib[40 + size_t(y) * 120], 120), 0) << "row " << y;
  }
  std::vector<uint64_t> frames = Frames();
  frames.erase(frames.begin() + 3);
  EXPECT_EQ(frames, Pick({{0, 3}, {4, 20}}));
  // A top-down or over-coloured DIB is bad data.
  for (auto [height, colours] : {std::pair{-32, 0}, std::pair{32, 257}}) {
    BITMAPINFOHEADER bad = h;
    bad.biHeight = height;
    bad.biClrUsed = DWORD(colours);
    std::memcpy(dib.data(), &bad, 40);
    ASSERT_EQ(Event(1129), 1);
    EXPECT_EQ(blpavi::PasteCommand(&host_, medium_, &request), HOSTERR_BADINDEX);
    ASSERT_EQ(Event(1133, 1), 1);
  }
}

TEST_P(EditCommandsTest, UsageCountsTheSnapshotsFramesOnce) {
  if (!GetParam()) GTEST_SKIP() << "usage is counted for edit streams";
  // Every frame a key frame, so that no kept frame leans on a cut one.
  platform::testing::XorCodecOptions keys;
  keys.keyEvery = 1;
  ASSERT_TRUE(platform::testing::InstallXorCodec(kZere, keys));
  OpenClip();
  auto usage = [&](WORD id, WORD index, DWORD value) {
    uint32_t bytes = 0;
    tagPARMBLOCK b{PARMBLOCK_SIZE, PARMBLOCK_VERSION, id, index, value, 4, &bytes};
    EXPECT_EQ(GETMEDIUMPARM(&host_, medium_, &b), PARM_COPIED);
    return bytes;
  };
  const uint32_t all = usage(308, 1, 0);
  ASSERT_GT(all, 0u);
  Range(1130, 100, 300);
  // The four cut frames are held by the clipboard and the undo step: the medium counts them only
  // once the clipboard lets them go, and then as the undo step's alone.
  EXPECT_EQ(usage(308, 1, 0), all - all / 5);
  EXPECT_EQ(usage(308, 1, 1), 0u);
  AVIClearClipboard();
  EXPECT_EQ(usage(308, 1, 0), all);
  EXPECT_EQ(usage(308, 1, 1), all / 5);
  EXPECT_EQ(usage(308, 1, 2), 0u);
  EXPECT_GT(usage(307, 1, 1), 0u);
  ASSERT_EQ(Event(1134, 0), 1);
  EXPECT_EQ(usage(308, 1, 0), all);
  EXPECT_EQ(usage(308, 1, 1), 0u);  // no undo step left
}

TEST_P(EditCommandsTest, RangesAtTheLimitsAreBounded) {
  OpenClip();
  // A selection to the end of time takes the clip to its end.
  Range(1130, 900, INT32_MAX);
  EXPECT_EQ(Frames(), Pick({{0, 18}}));
  // Two frames stretched over 24 days would make a frame record for every target frame: an edit
  // stream refuses; a stream edited by segments takes the two frames as they come.
  Set(70, 1);
  Set(71, 0x7FFFFF00);
  ASSERT_EQ(Event(1129), 1);
  EXPECT_EQ(blpavi::PasteCommand(&host_, medium_, nullptr), GetParam() ? HOSTERR_BADINDEX : 0);
  ASSERT_EQ(Event(1133, 1), 1);
  EXPECT_EQ(Frames(), Pick({{0, 18}}));
  // A cancelled edit, like a committed one, hands the work file's edit buffer back.
  ASSERT_EQ(Event(1129), 1);
  void* frame = nullptr;
  ASSERT_EQ(OfType(streamtypeVIDEO)->GetFrame(3, &frame), 0);
  ASSERT_EQ(Event(1133, 1), 1);
  if (IWORKFILE* face = WORKFILE()) {
    EXPECT_EQ(static_cast<blpavi::WORKFILE::FACE*>(face)->owner->inEdit, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(VideoKinds, EditCommandsTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "EditStream" : "Segments"; });

}  // namespace
