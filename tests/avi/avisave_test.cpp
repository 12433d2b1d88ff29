// Saving editable media: the question and the refusals, the backup kept or the older one put
// back, a cancelled save leaving every file as it was, the "Save Error" loop, stream order
// (disabled streams last) and selection, and renames and deletes that fail at first and go
// through the I/O procedure's moves of the open file. Saved files are checked with ffmpeg.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "avisave.h"
#include "mediatest.h"
#include "platform/testing.h"
#include "platform/user.h"
#include "player/blpplay.h"
#include "plugin_private.h"
#include "sessionclip.h"

namespace {

namespace fs = std::filesystem;
namespace pt = platform::testing;
using blpavi::tagAVIMEDIUM;
using sessiontest::VideoMd5s;  // ffmpeg's md5 of every decoded video frame, in order

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Run(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    pclose(p);
  }
  return out;
}

// The stream types of a file in order ("video,audio").
std::string StreamTypes(const std::string& path) {
  std::string out = Run("ffprobe -v error -show_entries stream=codec_type -of csv=p=0 '" + path + "'");
  std::replace(out.begin(), out.end(), '\n', ',');
  if (!out.empty() && out.back() == ',') out.pop_back();
  return out;
}

// The length of a file's first audio stream (8 kHz mono) in seconds, as ffmpeg decodes it.
double AudioSeconds(const std::string& path) {
  return double(Run("ffmpeg -v error -i '" + path + "' -map 0:a:0 -f s16le -ac 1 -ar 8000 -").size()) / 16000.0;
}

class AviSaveTest : public avitest::MediumTest {
 protected:
  AviSaveTest() : MediumTest("avisave") {}
  void SetUp() override {
    if (access("/usr/bin/ffprobe", X_OK) != 0) GTEST_SKIP() << "no ffmpeg";
    MediumTest::SetUp();
  }
  void TearDown() override {
    player::SetCancelAt(-1);
    player::SetProgressObserver({});
    player::testing::ScriptSaveDialog({});
    pt::ResetFileFaults();
    MediumTest::TearDown();
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  // A 40x32 clip of raw 24-bit frames at 20 per second, frames seconds long.
  std::string Clip(const std::string& name, int seconds = 1, const std::string& more = "") {
    std::string path = Path(name);
    std::string command = "ffmpeg -v error -y -f lavfi -i testsrc=size=40x32:rate=20:duration=" +
                          std::to_string(seconds) + " " + more + " -c:v rawvideo -pix_fmt bgr24 -f avi '" + path + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    return path;
  }
  // Cuts frames [at, at + n) out of the medium's video and marks the medium modified.
  void Cut(tagAVIMEDIUM* m, LONG at, LONG n) {
    IAVIStream* piece = nullptr;
    ASSERT_EQ(EditStreamCut(Stream(m), &at, &n, &piece), 0);
    piece->RELEASE();
    m->state |= blpavi::STATE_MODIFIED;
  }
  void SetSaveName(tagAVIMEDIUM* m, const std::string& name) {
    tagPARMBLOCK b{PARMBLOCK_SIZE, PARMBLOCK_VERSION, 101, 0, 0, DWORD(name.size() + 1),
                   const_cast<char*>(name.c_str())};
    ASSERT_EQ(m->base.filter->setParm(&host_, m, 101, &b), 0);
  }
  std::vector<std::string> Listing() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // Every frame of the medium's video, read through its own stream.
  std::vector<std::string> Frames(IAVIStream* s) {
    std::vector<std::string> frames;
    for (LONG i = 0; i < AVIStreamLength(s); ++i) {
      std::string frame(40 * 32 * 3, '\0');
      LONG bytes = 0;
      EXPECT_EQ(AVIStreamRead(s, i, 1, frame.data(), LONG(frame.size()), &bytes, nullptr), 0);
      frame.resize(size_t(bytes));
      frames.push_back(frame);
    }
    return frames;
  }
  std::vector<std::string> FileFrames(const std::string& path) {
    PAVIFILE file = nullptr;
    PAVISTREAM s = nullptr;
    EXPECT_EQ(AVIFileOpen(&file, path.c_str(), OF_SHARE_DENY_WRITE, nullptr), 0);
    if (!file) return {};
    EXPECT_EQ(AVIFileGetStream(file, &s, streamtypeVIDEO, 0), 0);
    std::vector<std::string> frames = s ? Frames(s) : std::vector<std::string>{};
    if (s) AVIStreamRelease(s);
    AVIFileRelease(file);
    return frames;
  }
  // The hashes with [at, at + n) taken out.
  static std::vector<std::string> Without(std::vector<std::string> hashes, size_t at, size_t n) {
    hashes.erase(hashes.begin() + long(at), hashes.begin() + long(at + n));
    return hashes;
  }
};

TEST(BackupName, ExtensionBecomesTildeAndItsLastTwoCharacters) {
  const std::pair<const char*, const char*> cases[] = {
      {"clip.avi", "clip.~vi"},
      {"/d/Clip.AVI", "/d/Clip.~VI"},  // case kept
      {"a.b", "a.~b"},
      {"a.", "a.~"},
      {"clip", "clip.~"},
      {"dir.x/clip", "dir.x/clip.~"},  // the last "." is the folder's
      {"x.~vi", "x.}vi"},              // would be the name itself
      {"./movie.mpeg", "./movie.~eg"},
  };
  for (const auto& [name, backup] : cases) EXPECT_EQ(blpavi::BackupName(name), backup) << name;
}

// What is not saved, and the question before a save of a modified medium.
TEST_F(AviSaveTest, RefusalsAndTheQuestion) {
  const std::string clip = Clip("clip.avi");
  const std::string bytes = Slurp(clip);
  {  // Not editable: refused, or nothing to do when only asked.
    tagAVIMEDIUM* m = Open(clip, 0x1000);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(AVISAVE(0, m, &host_), HOSTERR_NOTEDITABLE);
    EXPECT_EQ(AVISAVE(1, m, &host_), 0);
    Close(m);
  }
  {  // No streams at all (no file), or none selected: nothing to save.
    tagAVIMEDIUM* m = Open("");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(AVISAVE(0, m, &host_), HOSTERR_NOITEM);
    Close(m);
  }
  tagAVIMEDIUM* m = Open(clip);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->base.filter->save, reinterpret_cast<FARPROC>(&AVISAVE));  // the medium's SAVE
  m->streams->elements[0]->SetSelected(false);
  EXPECT_EQ(AVISAVE(0, m, &host_), HOSTERR_NOITEM);
  m->streams->elements[0]->SetSelected(true);
  {  // Unmodified and asked first: nothing shown, nothing written.
    pt::ScriptedMessageBoxes boxes;
    EXPECT_EQ(AVISAVE(0x01 | 0x08, m, &host_), 0);
    EXPECT_TRUE(boxes.asked().empty());
  }
  m->state |= blpavi::STATE_MODIFIED;
  struct Case {
    WORD flags;
    int16_t answer;
    int16_t result;
    UINT style;
  };
  const Case cases[] = {
      {0x01, IDNO, 0, MB_YESNO | MB_ICONQUESTION},
      {0x01 | 0x04, IDCANCEL, HOSTERR_CANCELLED, MB_YESNOCANCEL | MB_ICONQUESTION},
      {0x01 | 0x04, IDNO, 0, MB_YESNOCANCEL | MB_ICONQUESTION},
  };
  for (const Case& c : cases) {
    pt::ScriptedMessageBoxes boxes({c.answer});
    EXPECT_EQ(AVISAVE(c.flags, m, &host_), c.result) << c.flags;
    ASSERT_EQ(boxes.asked().size(), 1u);
    EXPECT_EQ(boxes.asked()[0].caption, "Save file?");
    EXPECT_EQ(boxes.asked()[0].text, clip + " has been modified. Do you want to save it?");
    EXPECT_EQ(boxes.asked()[0].style, c.style);
  }
  EXPECT_EQ(Listing(), std::vector<std::string>{"clip.avi"});
  EXPECT_EQ(Slurp(clip), bytes);
  Close(m);
}

// clip.~vi holds the previous version only when asked; otherwise the older backup is back. The
// medium is then on the saved file, whose frames ffmpeg decodes as the edit left them.
TEST_F(AviSaveTest, BackupKeptOnlyWhenAsked) {
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "keep" : "no keep");
    const std::string clip = Clip("clip.avi");
    const std::string older = Clip("clip.~vi", 2);
    const std::string original = Slurp(clip), olderBytes = Slurp(older);
    const std::vector<std::string> hashes = VideoMd5s(clip);
    ASSERT_EQ(hashes.size(), 20u);
    tagAVIMEDIUM* m = Open(clip);
    ASSERT_NE(m, nullptr);
    Cut(m, 5, 3);
    std::vector<std::string> seen;
    player::SetProgressObserver([&](const tagPROGRESS& p) {
      seen.push_back(std::string(p.text ? p.text : "") + "@" + std::to_string(p.value));
    });
    {
      pt::ScriptedMessageBoxes boxes;
      EXPECT_EQ(AVISAVE(keep ? 0x08 : 0, m, &host_), 0);
      EXPECT_TRUE(boxes.asked().empty());
    }
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), "Saving Video " + clip + " ...@100");
    EXPECT_EQ(VideoMd5s(clip), Without(hashes, 5, 3));
    EXPECT_EQ(Slurp(older), keep ? original : olderBytes);
    EXPECT_EQ(Listing(), (std::vector<std::string>{"clip.avi", "clip.~vi"}));
    // Reopened on the saved file: not modified, its frames are the file's.
    EXPECT_STREQ(m->name, clip.c_str());
    EXPECT_FALSE(m->state & blpavi::STATE_MODIFIED);
    EXPECT_EQ(m->undo, nullptr);
    EXPECT_EQ(m->redo, nullptr);
    std::vector<std::string> frames = Frames(Stream(m));
    EXPECT_EQ(frames.size(), 17u);
    EXPECT_EQ(frames, FileFrames(clip));
    // Saved again, without an older backup to bring back.
    Cut(m, 0, 2);
    fs::remove(older);
    EXPECT_EQ(AVISAVE(keep ? 0x08 : 0, m, &host_), 0);
    EXPECT_EQ(VideoMd5s(clip), Without(Without(hashes, 5, 3), 0, 2));
    EXPECT_EQ(Listing(), keep ? (std::vector<std::string>{"clip.avi", "clip.~vi"}) : std::vector<std::string>{"clip.avi"});
    Close(m);
    player::SetProgressObserver({});
    for (const auto& name : Listing()) fs::remove(Path(name));
  }
  // A new file has no previous version: the older backup of its name stays, even when kept.
  const std::string clip = Clip("clip.avi");
  const std::string older = Clip("new.~vi", 2);
  const std::string olderBytes = Slurp(older);
  tagAVIMEDIUM* m = Open(clip);
  ASSERT_NE(m, nullptr);
  SetSaveName(m, Path("new.avi"));
  EXPECT_EQ(AVISAVE(0x08 | 0x10, m, &host_), 0);
  EXPECT_EQ(Slurp(older), olderBytes);
  EXPECT_EQ(FileFrames(Path("new.avi")).size(), 20u);
  EXPECT_EQ(Listing(), (std::vector<std::string>{"clip.avi", "new.avi", "new.~vi"}));
  Close(m);
}

// Cancelled in the progress box: the write stops, the previous version is back under its name and
// the older backup under its own, and no other file is left.
TEST_F(AviSaveTest, CancelLeavesTargetAndBackupAsTheyWere) {
  const std::string clip = Clip("clip.avi");
  const std::string older = Clip("clip.~vi", 2);
  const std::string original = Slurp(clip), olderBytes = Slurp(older);
  tagAVIMEDIUM* m = Open(clip);
  ASSERT_NE(m, nullptr);
  Cut(m, 0, 4);
  for (WORD flags : {WORD(0), WORD(0x08), WORD(0x10)}) {
    player::SetCancelAt(50);
    EXPECT_EQ(AVISAVE(flags, m, &host_), HOSTERR_CANCELLED) << flags;
    EXPECT_EQ(Slurp(clip), original) << flags;
    EXPECT_EQ(Slurp(older), olderBytes) << flags;
    EXPECT_EQ(Listing(), (std::vector<std::string>{"clip.avi", "clip.~vi"})) << flags;
  }
  // The medium still holds its edit, and saves it once it is let through.
  EXPECT_TRUE(m->state & blpavi::STATE_MODIFIED);
  EXPECT_EQ(AVIStreamLength(Stream(m)), 16);
  player::SetCancelAt(-1);
  EXPECT_EQ(AVISAVE(0, m, &host_), 0);
  EXPECT_EQ(FileFrames(clip).size(), 16u);
  EXPECT_EQ(Slurp(older), olderBytes);
  Close(m);
}

// A temporary file that cannot be made is reported with "Save Error" until the user cancels; a
// cancelled save dialog cancels too.
TEST_F(AviSaveTest, SaveErrorAsksUntilCancelled) {
  const std::string clip = Clip("clip.avi");
  const std::string original = Slurp(clip);
  tagAVIMEDIUM* m = Open(clip);
  ASSERT_NE(m, nullptr);
  Cut(m, 0, 1);
  {  // A folder that does not exist, as the save name: the dialog gives the name back each time.
    const std::string missing = Path("missing/out.avi");
    SetSaveName(m, missing);
    pt::ScriptedMessageBoxes boxes({IDOK, IDOK, IDCANCEL});
    EXPECT_EQ(AVISAVE(0, m, &host_), HOSTERR_CANCELLED);
    ASSERT_EQ(boxes.asked().size(), 3u);
    for (const auto& box : boxes.asked()) {
      EXPECT_EQ(box.caption, "Save Error");
      EXPECT_EQ(box.text, "An error occured while creating " + missing + ".");
      EXPECT_EQ(box.style, MB_OKCANCEL);
    }
    // The user picks another name the second time round.
    player::testing::ScriptSaveDialog({missing, Path("other.avi")});
    pt::ScriptedMessageBoxes retry({IDOK});
    EXPECT_EQ(AVISAVE(0x10, m, &host_), 0);
    EXPECT_EQ(retry.asked().size(), 1u);
    EXPECT_EQ(FileFrames(Path("other.avi")).size(), 19u);
    fs::remove(Path("other.avi"));
    // Cancel in the dialog.
    player::testing::ScriptSaveDialog({std::nullopt});
    pt::ScriptedMessageBoxes none;
    EXPECT_EQ(AVISAVE(0, m, &host_), HOSTERR_CANCELLED);
    EXPECT_TRUE(none.asked().empty());
    SetSaveName(m, "");
  }
  {  // The medium's own name: the same name is tried again after OK.
    pt::InjectFileFault({pt::FileOp::TempFile, dir_, 0, 2});
    pt::ScriptedMessageBoxes boxes({IDOK, IDCANCEL});
    EXPECT_EQ(AVISAVE(0, m, &host_), HOSTERR_CANCELLED);
    EXPECT_EQ(boxes.asked().size(), 2u);
    EXPECT_EQ(Slurp(clip), original);
    pt::ResetFileFaults();
    pt::InjectFileFault({pt::FileOp::TempFile, dir_, 0, 1});
    pt::ScriptedMessageBoxes again({IDOK});
    EXPECT_EQ(AVISAVE(0, m, &host_), 0);
    EXPECT_EQ(again.asked().size(), 1u);
    EXPECT_EQ(FileFrames(clip).size(), 19u);
  }
  EXPECT_EQ(Listing(), std::vector<std::string>{"clip.avi"});
  Close(m);
}

// Open edits: a save of a copy leaves them open and writes what they made; a save of the medium
// cancels them, innermost first, each restoring its streams, and writes what was committed.
TEST_F(AviSaveTest, SaveCancelsOpenEditsUnlessACopy) {
  const std::string clip = Clip("clip.avi", 1, "-f lavfi -i sine=duration=1:sample_rate=8000 -c:a pcm_s16le");
  const std::vector<std::string> hashes = VideoMd5s(clip);
  ASSERT_EQ(hashes.size(), 20u);
  tagAVIMEDIUM* m = Open(clip);
  ASSERT_NE(m, nullptr);
  auto event = [&](WORD id, intptr_t argument = 0) {
    return reinterpret_cast<EVENTPROC>(m->base.filter->event)(&host_, m, 0, id, 0, argument);
  };
  auto set = [&](WORD id, int32_t value) {
    tagPARMBLOCK b{PARMBLOCK_SIZE, PARMBLOCK_VERSION, id, 0, DWORD(value), 0, nullptr};
    ASSERT_NE(SETMEDIUMPARM(&host_, m, &b), 0) << id;
  };
  // Committed: frames 0-4 cut (50 ms a frame). Open, nested: frames 10-11, then 0-1 of what is left.
  set(76, 0);
  set(77, 250);
  ASSERT_EQ(event(1129), 1);
  ASSERT_EQ(event(1130), 1);
  ASSERT_EQ(event(1133, 0), 1);
  ASSERT_TRUE(m->state & blpavi::STATE_MODIFIED);
  set(76, 500);
  set(77, 600);
  ASSERT_EQ(event(1129), 1);
  ASSERT_EQ(event(1130), 1);
  set(76, 0);
  set(77, 100);
  ASSERT_EQ(event(1129), 1);
  ASSERT_EQ(event(1130), 1);
  const std::vector<std::string> committed = Without(hashes, 0, 5);
  const std::vector<std::string> open = Without(Without(committed, 10, 2), 0, 2);

  const std::string copy = Path("copy.avi");
  SetSaveName(m, copy);
  EXPECT_EQ(AVISAVE(0x10, m, &host_), 0);
  EXPECT_EQ(VideoMd5s(copy), open);
  EXPECT_NE(m->snapshot, nullptr);  // still open
  EXPECT_EQ(AVIStreamLength(Stream(m)), 11);

  SetSaveName(m, "");
  EXPECT_EQ(AVISAVE(0, m, &host_), 0);
  EXPECT_EQ(VideoMd5s(clip), committed);
  EXPECT_NEAR(AudioSeconds(clip), 0.75, 0.01);  // the committed cut took its 250 ms of audio too
  EXPECT_NEAR(AudioSeconds(copy), 0.55, 0.01);
  EXPECT_EQ(m->snapshot, nullptr);
  EXPECT_EQ(m->undo, nullptr);  // the saved file is where undo starts again
  EXPECT_EQ(m->redo, nullptr);
  EXPECT_EQ(Frames(Stream(m)), FileFrames(clip));
  EXPECT_EQ(Frames(Stream(m)).size(), 15u);
  Close(m);
}

// Video first, then audio, the disabled ones after those that are not; only selected streams.
TEST_F(AviSaveTest, DisabledAudioIsSavedAfterVideo) {
  // Audio ahead of video in the file, marked disabled in its header.
  const std::string clip = Path("clip.avi");
  ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i testsrc=size=40x32:rate=20:duration=1 -f lavfi -i "
                         "sine=duration=1:sample_rate=8000 -map 1:a -map 0:v -c:v rawvideo -pix_fmt bgr24 "
                         "-c:a pcm_s16le '" + clip + "'").c_str()),
            0);
  std::string bytes = Slurp(clip);
  size_t strh = bytes.find("strh");
  ASSERT_NE(strh, std::string::npos);
  ASSERT_EQ(bytes.substr(strh + 8, 4), "auds");
  bytes[strh + 16] = char(bytes[strh + 16] | 0x01);  // AVISF_DISABLED in dwFlags
  std::ofstream(clip, std::ios::binary | std::ios::trunc) << bytes;
  ASSERT_EQ(StreamTypes(clip), "audio,video");

  tagAVIMEDIUM* m = Open(clip);
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->streams->count, 2);
  blpavi::CAVISTREAM* audio = m->streams->elements[0];
  ASSERT_TRUE(audio->IsOfType(streamtypeAUDIO));
  EXPECT_FALSE(audio->IsSelected());  // disabled streams start unselected
  const std::string out = Path("out.avi");
  SetSaveName(m, out);
  EXPECT_EQ(AVISAVE(0x10, m, &host_), 0);
  EXPECT_EQ(StreamTypes(out), "video");
  audio->SetSelected(true);
  EXPECT_EQ(AVISAVE(0x10, m, &host_), 0);
  EXPECT_EQ(StreamTypes(out), "video,audio");
  EXPECT_EQ(VideoMd5s(out), VideoMd5s(clip));
  Close(m);
}

// A rename or delete that fails goes again through the I/O procedure, which moves the file the
// medium holds open (closing and reopening it when its own plain call fails too); 1794 when that
// fails as well, with every name put back.
TEST_F(AviSaveTest, FailedRenamesAndDeletesRetryThroughTheOpenFile) {
  struct Case {
    const char* why;
    std::vector<pt::FileFault> faults;
    WORD flags;
    int16_t answer;
    bool saved;
  };
  const Case cases[] = {
      {"rename fails once", {{pt::FileOp::Rename, "clip.avi", 0, 1}}, 0, 0, true},
      {"rename fails twice: closed, moved, reopened", {{pt::FileOp::Rename, "clip.avi", 0, 2}}, 0, 0, true},
      {"rename fails every way", {{pt::FileOp::Rename, "clip.avi", 0, 3}}, 0, blpavi::HOSTERR_FILEOP, false},
      {"remove fails twice: the open file moves aside", {{pt::FileOp::Remove, "clip.~vi", 0, 2}}, 0x10, 0, true},
      {"remove fails every way",
       {{pt::FileOp::Remove, "clip.~vi", 0, -1}, {pt::FileOp::Rename, "clip.~vi", 1, -1}},
       0x10,
       blpavi::HOSTERR_FILEOP,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const std::string clip = Clip("clip.avi");
    const std::string older = Clip("clip.~vi", 2);
    const std::string original = Slurp(clip), olderBytes = Slurp(older);
    const std::vector<std::string> hashes = VideoMd5s(clip);
    tagAVIMEDIUM* m = Open(clip);
    ASSERT_NE(m, nullptr);
    Cut(m, 2, 5);
    for (const auto& f : c.faults) pt::InjectFileFault(f);
    EXPECT_EQ(AVISAVE(c.flags, m, &host_), c.answer);
    pt::ResetFileFaults();
    if (c.saved) {
      EXPECT_EQ(VideoMd5s(clip), Without(hashes, 2, 5));
    } else {
      EXPECT_EQ(Slurp(clip), original);
    }
    EXPECT_EQ(Slurp(older), olderBytes);
    // The medium reads on, from whichever file it holds.
    EXPECT_EQ(Frames(Stream(m)).size(), 15u);
    Close(m);
    EXPECT_EQ(Listing(), (std::vector<std::string>{"clip.avi", "clip.~vi"})) << "the moved-aside file goes at close";
    for (const auto& name : Listing()) fs::remove(Path(name));
  }
}

// A write that fails while the previous version cannot get its name back: no version is lost,
// the older backup stays under its temporary name rather than over the previous version.
TEST_F(AviSaveTest, FailedRestoreKeepsEveryVersion) {
  const std::string clip = Clip("clip.avi");
  const std::string older = Clip("clip.~vi", 2);
  const std::string original = Slurp(clip), olderBytes = Slurp(older);
  tagAVIMEDIUM* m = Open(clip);
  ASSERT_NE(m, nullptr);
  Cut(m, 0, 1);
  pt::InjectFileFault({pt::FileOp::Write, "clip.avi.~", 0, -1});        // AVISaveV's own file
  pt::InjectFileFault({pt::FileOp::Rename, "clip.~vi", 1, -1});         // the way back
  EXPECT_EQ(AVISAVE(0, m, &host_), 1792);
  pt::ResetFileFaults();
  EXPECT_EQ(Slurp(older), original);
  std::vector<std::string> names = Listing();
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0], "clip.~vi");
  EXPECT_EQ(names[1].substr(0, 4), "~ani");
  EXPECT_EQ(Slurp(Path(names[1])), olderBytes);
  Close(m);
}

}  // namespace
