// `limner avi edit` against ffmpeg, ffprobe and ImageMagick: random edit sessions (cuts, deletes,
// copies, pastes, inserts, pasted files, undo, redo, nested begin/commit/cancel) print the counts
// of a model of the clip after every OP, and the saved clip's frames are the model's in ffmpeg's
// decode; a cut shortens the audio by its span; a ZERE clip decodes to the original's frames; a
// pasted BMP is ImageMagick's decode of it; saving keeps or drops the backup and a cancelled save
// changes nothing; bad command lines, failing OPs and bad DIBs stop before anything is saved.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "leakcheck.h"
#include "run_limner.h"
#include "shell.h"

namespace {

namespace fs = std::filesystem;
using limner::testing::Output;
using limner::testing::Slurp;
constexpr int kMs = 50;  // the clips' frame time: 20 frames a second

void Spill(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// The hash column of ffmpeg's framemd5 of the video, decoded to bgr24.
std::vector<std::string> FrameHashes(const std::string& path) {
  std::istringstream lines(Output("ffmpeg -v error -i '" + path + "' -map 0:v -pix_fmt bgr24 -f framemd5 -"));
  std::vector<std::string> hashes;
  for (std::string line; std::getline(lines, line);)
    if (!line.empty() && line[0] != '#') hashes.push_back(line.substr(line.rfind(',') + 1));
  return hashes;
}

std::string ProbeVideo(const std::string& path, const char* entry) {
  std::string v = Output("ffprobe -v error -select_streams v:0 -show_entries stream=" + std::string(entry) +
                         " -of csv=p=0 '" + path + "'");
  while (!v.empty() && (v.back() == '\n' || v.back() == ',')) v.pop_back();
  return v;
}

// The decoded audio's samples (mono 16-bit).
size_t AudioSamples(const std::string& path) {
  return Output("ffmpeg -v error -i '" + path + "' -map 0:a -f s16le -acodec pcm_s16le -").size() / 2;
}

// The edit session's model: the clip as a list of frame hashes, the clipboard, the open edits and
// the undo and redo lists with their limit.
struct Model {
  struct Open {
    std::vector<std::string> before;
    std::vector<std::string> pieces;
  };
  std::vector<std::string> frames, clipboard;
  std::vector<Open> open;
  std::deque<std::vector<std::string>> undo, redo;  // newest first
  size_t limit = 5;

  void Begin() { open.push_back({frames, {}}); }
  void Commit() {
    Open e = open.back();
    open.pop_back();
    if (!open.empty()) {
      open.back().pieces.insert(open.back().pieces.end(), e.pieces.begin(), e.pieces.end());
      return;
    }
    if (!e.pieces.empty()) clipboard = e.pieces;
    undo.push_front(e.before);
    if (undo.size() > limit) undo.resize(limit);
    redo.clear();
  }
  void Cancel() {
    frames = open.back().before;
    open.pop_back();
  }
  void Swap(std::deque<std::vector<std::string>>& from, std::deque<std::vector<std::string>>& to) {
    to.push_front(frames);
    if (to.size() > limit) to.resize(limit);
    frames = from.front();
    from.pop_front();
  }
  void Range(size_t a, size_t b, bool remove, bool keep) {
    if (keep) open.back().pieces.insert(open.back().pieces.end(), frames.begin() + long(a), frames.begin() + long(b));
    if (remove) frames.erase(frames.begin() + long(a), frames.begin() + long(b));
  }
  // Pasted frames at `at`, replacing as many (insert: none).
  void Paste(size_t at, const std::vector<std::string>& pasted, bool insert) {
    size_t replaced = insert ? 0 : std::min(pasted.size(), frames.size() - at);
    frames.erase(frames.begin() + long(at), frames.begin() + long(at + replaced));
    frames.insert(frames.begin() + long(at), pasted.begin(), pasted.end());
  }
  std::string Counts() const {
    return "frames=" + std::to_string(frames.size()) + " undo=" + std::to_string(undo.size()) +
           " redo=" + std::to_string(redo.size());
  }
};

class LimnerAviEditCommand : public limner::testing::CountedTest {
 protected:
  void SetUp() override {
    for (const char* tool : {"/usr/bin/ffmpeg", "/usr/bin/ffprobe", "/usr/bin/convert"})
      if (access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is not installed";
    std::string name = "/tmp/limner-avieditcmd-" + std::to_string(getpid()) + "-XXXXXX";
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    ASSERT_TRUE(mkdtemp(buffer.data()));
    dir_ = buffer.data();
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
    CountedTest::TearDown();
  }
  // A 40x32 raw BGR clip (top-down, as ffmpeg writes it) of the source, 20 frames a second, with
  // 8 kHz mono PCM audio.
  std::string Make(const std::string& name, const std::string& source, int seconds) {
    std::string path = dir_ + "/" + name;
    std::string command = "ffmpeg -v error -y -f lavfi -i " + source + "=size=40x32:rate=20:duration=" +
                          std::to_string(seconds) + " -f lavfi -i sine=frequency=300:sample_rate=8000:duration=" +
                          std::to_string(seconds) + " -c:v rawvideo -pix_fmt bgr24 -c:a pcm_s16le '" + path + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return path;
  }
  int Limner(const std::string& arguments) { return limner::testing::RunLimnerCapturing(arguments, out_, err_); }
  std::string Q(const std::string& path) const { return "'" + path + "'"; }

  std::string dir_, out_, err_;
};

// Random sessions: after every OP the printed counts are the model's; the saved clip has the
// model's frames in ffmpeg's decode and in our own reader's count.
TEST_F(LimnerAviEditCommand, RandomSessionsFollowTheModel) {
  const std::string clip = Make("clip.avi", "testsrc", 3), other = Make("other.avi", "testsrc2", 1);
  const std::vector<std::string> mine = FrameHashes(clip), theirs = FrameHashes(other);
  ASSERT_EQ(mine.size(), 60u);
  ASSERT_EQ(theirs.size(), 20u);
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    auto pick = [&](size_t low, size_t high) { return low + random() % (high - low + 1); };
    Model m;
    m.frames = mine;
    m.limit = 3;
    std::vector<std::string> ops, expected;
    for (int step = 0; step < 40; ++step) {
      const size_t n = m.frames.size();
      const bool editing = !m.open.empty();
      std::string op;
      bool alone = !editing;
      switch (random() % 11) {
        case 0: case 1: case 2: {  // cut, delete, copy
          const int kind = int(random() % 3);
          if (kind < 2 && n < 12) continue;
          size_t a = pick(0, n - 1), b = pick(a + 1, std::min(n, a + 8));
          op = std::string(kind == 0 ? "cut " : kind == 1 ? "delete " : "copy ") + std::to_string(a * kMs) + ".." +
               std::to_string(b * kMs);
          if (alone) m.Begin();
          m.Range(a, b, kind < 2, kind != 1);
          break;
        }
        case 3: case 4: {  // paste, insert
          if (m.clipboard.empty()) continue;
          const bool insert = random() % 2;
          size_t at = pick(0, n);
          op = std::string(insert ? "insert " : "paste ") + std::to_string(at * kMs);
          if (alone) m.Begin();
          m.Paste(at, m.clipboard, insert);
          break;
        }
        case 5: {
          size_t a = pick(0, 19), b = pick(a + 1, 20), at = pick(0, n);
          op = "paste-file " + other + "@" + std::to_string(a * kMs) + ".." + std::to_string(b * kMs) + " " +
               std::to_string(at * kMs);
          if (alone) m.Begin();
          m.Paste(at, std::vector<std::string>(theirs.begin() + long(a), theirs.begin() + long(b)), false);
          break;
        }
        case 6: case 7:
          if (editing || m.undo.empty()) continue;
          op = "undo";
          m.Swap(m.undo, m.redo);
          alone = false;
          break;
        case 8:
          if (editing || m.redo.empty()) continue;
          op = "redo";
          m.Swap(m.redo, m.undo);
          alone = false;
          break;
        case 9:
          if (m.open.size() >= 3) continue;
          op = "begin";
          m.Begin();
          alone = false;
          break;
        default:
          if (!editing) continue;
          op = random() % 3 ? "commit" : "cancel";
          if (op == "commit") m.Commit(); else m.Cancel();
          alone = false;
          break;
      }
      if (alone) m.Commit();
      ops.push_back(op);
      expected.push_back(op + ": " + m.Counts());
    }
    while (!m.open.empty()) {
      ops.push_back("commit");
      m.Commit();
      expected.push_back("commit: " + m.Counts());
    }
    const std::string out = dir_ + "/out" + std::to_string(seed) + ".avi";
    std::string line;
    for (const std::string& op : ops) line += " " + op;
    ASSERT_EQ(Limner("--set AVI.UndoCount=3 avi edit " + Q(clip) + " -o " + Q(out) + line), 0) << err_ << line;
    std::istringstream printed(out_);
    std::vector<std::string> got;
    for (std::string l; std::getline(printed, l);) got.push_back(l);
    ASSERT_EQ(got.size(), expected.size() + 1) << out_;
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(got[i], expected[i]) << "OP " << i;
    EXPECT_EQ(got.back(), "saved " + out + ": frames=" + std::to_string(m.frames.size()));
    EXPECT_EQ(ProbeVideo(out, "nb_frames"), std::to_string(m.frames.size()));
    EXPECT_EQ(FrameHashes(out), m.frames);
    ASSERT_EQ(Limner("avi info " + Q(out)), 0) << err_;
    EXPECT_NE(out_.find(" length=" + std::to_string(m.frames.size()) + " "), std::string::npos) << out_;
    EXPECT_EQ(FrameHashes(clip), mine) << "-o leaves the clip as it was";
  }
}

// A cut takes its span of the audio too; undo puts it back.
TEST_F(LimnerAviEditCommand, CutShortensTheAudioBySpan) {
  const std::string clip = Make("clip.avi", "testsrc", 2);
  const size_t samples = AudioSamples(clip);
  ASSERT_EQ(samples, 16000u);
  struct Row {
    std::string ops;
    size_t samples;
    size_t frames;
  } rows[] = {
      {"cut 500..1000", 16000 - 4000, 30},
      {"delete 0..250", 16000 - 2000, 35},
      {"cut 500..1000 undo", 16000, 40},
      {"begin cut 0..500 cut 0..500 commit", 16000 - 8000, 20},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.ops);
    const std::string out = dir_ + "/out.avi";
    ASSERT_EQ(Limner("avi edit " + Q(clip) + " -o " + Q(out) + " " + row.ops), 0) << err_;
    EXPECT_EQ(AudioSamples(out), row.samples);
    EXPECT_EQ(ProbeVideo(out, "nb_frames"), std::to_string(row.frames));
  }
}

// Through the XOR compressor as ZERE: the saved file says ZERE, and every frame our reader decodes
// from it is ffmpeg's frame of the original at the model's place.
TEST_F(LimnerAviEditCommand, ZereClipDecodesToTheOriginalsFrames) {
  const std::string clip = Make("clip.avi", "testsrc", 1), out = dir_ + "/zere.avi";
  ASSERT_EQ(Limner("--codec ZERE avi edit " + Q(clip) + " -o " + Q(out) + " cut 100..300 insert 0"), 0) << err_;
  EXPECT_EQ(ProbeVideo(out, "codec_tag_string"), "ZERE");
  const std::vector<int> model = {2, 3, 4, 5, 0, 1, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
  EXPECT_EQ(ProbeVideo(out, "nb_frames"), std::to_string(model.size()));
  const std::string bmp = dir_ + "/f.bmp";
  for (size_t k = 0; k < model.size(); ++k) {
    fs::remove(bmp);
    ASSERT_EQ(Limner("--codec ZERE avi frame " + Q(out) + " --frame " + std::to_string(k) + " " + Q(bmp)), 0) << err_;
    EXPECT_EQ(Output("ffmpeg -v error -i " + Q(bmp) + " -f rawvideo -pix_fmt rgb24 -"),
              Output("ffmpeg -v error -i " + Q(clip) + " -vf 'select=eq(n\\," + std::to_string(model[k]) +
                     ")' -vframes 1 -f rawvideo -pix_fmt rgb24 -"))
        << "frame " << k;
  }
}

// A pasted BMP (24-bit, or 8-bit fitted to the 24-bit stream) is ImageMagick's decode of it, the
// right way up in the top-down stream; the other frames stay.
TEST_F(LimnerAviEditCommand, PastedDibIsImageMagicksDecode) {
  const std::string clip = Make("clip.avi", "testsrc", 1);
  const std::vector<std::string> frames = FrameHashes(clip);
  ASSERT_EQ(ProbeVideo(clip, "height"), "32");
  for (const char* type : {"TrueColor", "Palette"}) {
    SCOPED_TRACE(type);
    const std::string bmp = dir_ + "/logo.bmp", out = dir_ + "/out.avi";
    ASSERT_EQ(std::system(("convert -size 40x32 gradient:red-blue -fill yellow -draw 'rectangle 2,2 12,8' -type " +
                           std::string(type) + " -compress none BMP3:" + Q(bmp)).c_str()),
              0);
    ASSERT_EQ(Limner("avi edit " + Q(clip) + " -o " + Q(out) + " paste-dib " + Q(bmp) + " 250"), 0) << err_;
    std::vector<std::string> got = FrameHashes(out);
    ASSERT_EQ(got.size(), frames.size());
    for (size_t k = 0; k < got.size(); ++k)
      if (k != 5) {
        EXPECT_EQ(got[k], frames[k]) << "frame " << k;
      }
    EXPECT_EQ(Output("ffmpeg -v error -i " + Q(out) + " -vf 'select=eq(n\\,5)' -vframes 1 -f rawvideo -pix_fmt rgb24 -"),
              Output("convert " + Q(bmp) + " -depth 8 rgb:-"));
  }
}

// --stats: the work file holds every frame once however many undo steps share it (20 frames of
// 3840 bytes), and undo and redo, which swap the clip and its step, keep the memory as it was.
TEST_F(LimnerAviEditCommand, StatsCountSharedFramesOnce) {
  const std::string clip = Make("clip.avi", "testsrc", 1), out = dir_ + "/out.avi";
  ASSERT_EQ(Limner("--codec ZERE avi edit " + Q(clip) + " -o " + Q(out) + " --stats cut 100..300 undo redo"), 0)
      << err_;
  std::istringstream lines(out_);
  std::vector<std::string> want = {"cut 100..300: frames=16 undo=1 redo=0 memory=", "undo: frames=20 undo=0 redo=1 memory=",
                                   "redo: frames=16 undo=1 redo=0 memory="};
  uint32_t first = 0;
  for (const std::string& w : want) {
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    ASSERT_EQ(line.compare(0, w.size(), w), 0) << line;
    const uint32_t memory = uint32_t(std::stoul(line.substr(w.size())));
    if (!first) first = memory;
    EXPECT_EQ(memory, first) << "the same clip and step, swapped";
    EXPECT_EQ(line.substr(line.find(" disk=")), " disk=76800");
  }
}

// Saving in place keeps the previous version as clip.~vi only with --keep-backup (an older backup
// stays otherwise); a cancelled save leaves every file in the folder as it was.
TEST_F(LimnerAviEditCommand, SavingKeepsOrDropsTheBackup) {
  const std::string original = Slurp(Make("seed.avi", "testsrc", 1));
  const std::string clip = dir_ + "/clip.avi", backup = dir_ + "/clip.~vi";
  auto listing = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  struct Row {
    const char* flags;
    bool older;  // an older backup lies there first
  } rows[] = {{"--keep-backup", false}, {"--keep-backup", true}, {"", false}, {"", true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.flags) + (row.older ? " over an older backup" : ""));
    Spill(clip, original);
    fs::remove(backup);
    if (row.older) Spill(backup, "older");
    ASSERT_EQ(Limner("avi edit " + Q(clip) + " " + row.flags + " cut 0..100"), 0) << err_;
    EXPECT_EQ(out_, "cut 0..100: frames=18 undo=1 redo=0\nsaved " + clip + ": frames=18\n");
    EXPECT_EQ(ProbeVideo(clip, "nb_frames"), "18");
    if (*row.flags)
      EXPECT_EQ(Slurp(backup), original);
    else if (row.older)
      EXPECT_EQ(Slurp(backup), "older");
    else
      EXPECT_FALSE(fs::exists(backup));
  }
  Spill(clip, original);
  Spill(backup, "older");
  const std::vector<std::string> before = listing();
  for (const char* flags : {"", "--keep-backup"}) {
    EXPECT_EQ(Limner("avi edit " + Q(clip) + " --cancel-save-at 50 " + flags + " cut 0..100"), 1);
    EXPECT_EQ(err_, "limner: save " + clip + ": cancelled (263)\n");
    EXPECT_EQ(Slurp(clip), original);
    EXPECT_EQ(Slurp(backup), "older");
    EXPECT_EQ(listing(), before) << "no temporary file is left";
  }
  // A folder that cannot take the file: the "Save Error" box is answered Cancel, not asked again.
  const std::string nowhere = dir_ + "/missing/out.avi";
  EXPECT_EQ(Limner("avi edit " + Q(clip) + " -o " + Q(nowhere) + " cut 0..100"), 1);
  const std::string head = "limner: save " + nowhere + ": An error occured while creating ", tail = " (263)\n";
  EXPECT_TRUE(err_.rfind(head, 0) == 0 && err_.size() > head.size() + tail.size() &&
              err_.compare(err_.size() - tail.size(), tail.size(), tail) == 0)
      << err_;
  EXPECT_EQ(listing(), before);
}

// Bad command lines print the usage; an OP that fails stops the run with its code and saves
// nothing; bad DIBs give 1800.
TEST_F(LimnerAviEditCommand, FailuresSaveNothing) {
  const std::string clip = Make("clip.avi", "testsrc", 1), out = dir_ + "/out.avi";
  const std::string original = Slurp(clip);
  // Packed DIBs in BMP files: a header cut to 39 bytes, too many colours, a top-down header, a
  // size no buffer holds.
  auto bmp = [&](const std::string& name, int32_t width, int32_t height, uint16_t bits, uint32_t colours,
                 size_t headerBytes) {
    std::string dib(40, '\0');
    auto put32 = [&](size_t at, uint32_t v) {
      for (int i = 0; i < 4; ++i) dib[at + size_t(i)] = char(v >> (8 * i));
    };
    put32(0, 40);
    put32(4, uint32_t(width));
    put32(8, uint32_t(height));
    dib[12] = 1;
    dib[14] = char(bits);
    put32(32, colours);
    dib.resize(headerBytes);
    dib += std::string(4 * 256 + 40 * 32 * 3, '\x40');
    if (headerBytes < 40) dib.resize(headerBytes);
    Spill(dir_ + "/" + name, "BM" + std::string(12, '\0') + dib);
    return dir_ + "/" + name;
  };
  struct Row {
    std::string ops;
    std::string err;  // the failure line, or the start of the usage error
  } rows[] = {
      {"", "limner: avi: edit wants at least one OP after FILE\n"},
      {"cut 100", "limner: avi: cut wants A..B, times in ms from 0 to 2147483645, not \"100\"\n"},
      {"paste", "limner: avi: paste wants AT (ms)\n"},
      {"frob", "limner: avi: unknown edit \"frob\""},
      {"begin cut 0..50", "limner: avi: begin without commit or cancel\n"},
      {"commit", "limner: avi: commit without begin\n"},
      {"--frame 2 undo", "limner: avi: edit takes no --frame\n"},
      {"undo", "limner: undo: nothing to undo (777)\n"},
      {"cut 0..50 undo redo redo", "limner: redo: nothing to redo (778)\n"},
      {"cut 300..100", "limner: cut 300..100: bad index or range (1800)\n"},
      {"begin cut 0..50 undo commit", "limner: undo: an edit is open (1793)\n"},
      {"paste-file " + dir_ + "/none.avi 0", "limner: paste-file " + dir_ + "/none.avi 0: cannot open \"" + dir_ +
                                                 "/none.avi\" as an AVI clip (262)\n"},
      {"paste-dib " + dir_ + "/none.bmp 0",
       "limner: paste-dib " + dir_ + "/none.bmp 0: cannot open \"" + dir_ + "/none.bmp\"\n"},
      {"paste-dib " + bmp("short.bmp", 40, 32, 24, 0, 39) + " 0", "(1800)\n"},
      {"paste-dib " + bmp("colours.bmp", 40, 32, 8, 300, 40) + " 0", "(1800)\n"},
      {"paste-dib " + bmp("topdown.bmp", 40, -32, 24, 0, 40) + " 0", "(1800)\n"},
      {"paste-dib " + bmp("huge.bmp", 0x7FFFFFFF, 32, 24, 0, 40) + " 0", "(1800)\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.ops);
    fs::remove(out);
    EXPECT_EQ(Limner("avi edit " + Q(clip) + " -o " + Q(out) + " " + row.ops), 1);
    if (row.err.rfind("limner: avi: ", 0) == 0) {
      EXPECT_EQ(err_.compare(0, row.err.size(), row.err), 0) << err_;
      EXPECT_NE(err_.find("usage: limner avi"), std::string::npos) << "a bad command line shows the usage";
    } else if (row.err.front() == '(') {
      EXPECT_TRUE(err_.size() > row.err.size() && err_.compare(err_.size() - row.err.size(), row.err.size(), row.err) == 0)
          << err_;
      EXPECT_EQ(std::count(err_.begin(), err_.end(), '\n'), 1) << err_;
    } else {
      EXPECT_EQ(err_, row.err);
    }
    EXPECT_FALSE(fs::exists(out)) << "nothing is saved";
    EXPECT_EQ(Slurp(clip), original);
  }
  EXPECT_EQ(Limner("avi info " + Q(clip) + " --stats"), 1);
  EXPECT_EQ(err_.rfind("limner: avi: -o, --keep-backup, --cancel-save-at and --stats go with edit\n", 0), 0u) << err_;
}

}  // namespace
