// AVISaveV: files written from (editable) streams read back through the reader with the same
// samples, key frames, formats, names and rates, interleaved or not; the callback's percents; a
// stopped save and write faults leave the target as it was and no file beside it; and the AVI
// clipboard's references.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "avibuilder.h"
#include "leakcheck.h"
#include "platform/kernel.h"
#include "platform/testing.h"
#include "platform/user.h"
#include "platform/vfw.h"
#include "scratch.h"

namespace {

namespace pt = platform::testing;
using avitest::Avi;
using avitest::Bytes;

// Saves two editable streams, one of video and one of audio, with AVISaveV and checks the result
// by reopening it and by looking at its raw bytes. The fixture builds a source AVI, opens it and
// wraps both of its streams, and the tests use these as input. A text description of a stream lets
// source and saved copy be compared in one step. The progress callback works through two globals,
// a list of percents and a stop threshold, so a test sets the threshold before each save that uses
// the callback.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Directory iteration has no fixed order, so the names are sorted to let two listings be compared
// directly.
std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Stream 0 is the video with six samples of varying size, stream 1 the audio with 4000 samples of
// two bytes. The source file stays open for the whole test, beneath the editable streams made from
// it.
class SaveTest : public limner::testing::CountedTest {
 protected:
  void SetUp() override {
    GetCurrentTask();
    // Taken after GetCurrentTask, so whatever that call sets up belongs to the baseline and is not
    // counted against the test.
    counts_.Take();
    AVIFileInit();
    Avi a;
    avitest::Stream v;
    v.format = avitest::bitmap_header(4, 2, 8, mmioFOURCC('T', 'E', 'S', 'T'), 2) + Bytes(8, '\x07');
    v.length = 6;
    v.name = "the video";
    avitest::Stream s;
    s.type = "auds";
    s.rate = 8000;
    s.sampleSize = 2;
    s.length = 4000;
    // The length is given because the literal contains zero bytes, which would otherwise end it
    // early.
    s.format = Bytes("\x01\x00\x01\x00\x40\x1f\x00\x00\x80\x3e\x00\x00\x02\x00\x10\x00", 16);
    a.streams = {v, s};
    const bool keys[] = {true, false, false, true, false, false};
    for (int i = 0; i < 6; ++i) {
      // Sizes differ per sample, from 5 bytes for sample 0 to 10 for sample 5, so a swapped or
      // shifted sample shows up. Sample 2 is empty, to check that a zero-length sample keeps its
      // place. Samples 0 and 3 are the key frames.
      a.samples.push_back({0, i == 2 ? Bytes() : Bytes(size_t(5 + i), char('a' + i)), keys[i]});
      if (i % 2 == 1) {  // audio in three chunks
        Bytes pcm;
        // The chunks follow video samples 1, 3 and 5 and hold 1333, 1333 and 1334 values: the last
        // takes the remainder, so the sum matches the stream's length of 4000.
        for (int k = 0; k < 4000 / 3 + (i == 5 ? 4000 % 3 : 0); ++k) avitest::put16(pcm, uint32_t(k * 7 + i));
        a.samples.push_back({1, pcm, true, "wb"});
      }
    }
    source_ = scratch_ / "source.avi";
    avitest::write(source_, a.Build());
    ASSERT_EQ(AVIFileOpen(&file_, source_.c_str(), OF_READ, nullptr), AVIERR_OK);
    for (int i = 0; i < 2; ++i) {
      PAVISTREAM s = nullptr;
      ASSERT_EQ(AVIFileGetStream(file_, &s, 0, i), AVIERR_OK);
      ASSERT_EQ(CreateEditableStream(&streams_[i], s), AVIERR_OK);
      // Only the editable stream is kept; the reference from AVIFileGetStream is given back at
      // once.
      AVIStreamRelease(s);
    }
  }
  void TearDown() override {
    // The null checks matter when an assertion ended SetUp halfway. Streams go before the file
    // they came from, and the open file count is checked only after both are released.
    for (PAVISTREAM s : streams_)
      if (s) AVIStreamRelease(s);
    if (file_) AVIFileRelease(file_);
    AVIFileExit();
    pt::ResetFileFaults();
    EXPECT_EQ(pt::OpenFileCount(), 0);
    CountedTest::TearDown();
  }

  ScratchFolder scratch_;
  std::string source_;
  PAVIFILE file_ = nullptr;
  PAVISTREAM streams_[2] = {};
};

// Every fact of a stream the save must keep: info fields, format, name, and each sample's bytes
// and key flag.
std::string Describe(PAVISTREAM s) {
  AVISTREAMINFO info;
  EXPECT_EQ(AVIStreamInfo(s, &info, sizeof info), AVIERR_OK);
  std::string out = std::string(reinterpret_cast<const char*>(&info.fccType), 4) + " " + std::to_string(info.dwRate) +
                    "/" + std::to_string(info.dwScale) + " size " + std::to_string(info.dwSampleSize) + " name " +
                    info.szName + " length " + std::to_string(info.dwLength) + "\n";
  // The first call has no buffer and only asks for the size; the second fills a string of that
  // size.
  LONG size = 0;
  EXPECT_EQ(AVIStreamReadFormat(s, 0, nullptr, &size), AVIERR_OK);
  std::string format(size_t(size), '\0');
  EXPECT_EQ(AVIStreamReadFormat(s, 0, format.data(), &size), AVIERR_OK);
  // Hashes keep the description short enough to read when a comparison fails.
  out += "format " + std::to_string(std::hash<std::string>()(format)) + "\n";
  LONG start = AVIStreamStart(s), end = start + AVIStreamLength(s);
  std::string data;
  for (LONG p = start; p < end;) {
    std::vector<char> buffer(65536);
    LONG bytes = 0, samples = 0;
    EXPECT_EQ(AVIStreamRead(s, p, end - p, buffer.data(), LONG(buffer.size()), &bytes, &samples), AVIERR_OK);
    // A sample size of zero means samples of varying size, so each one's byte count and key flag
    // are written down. With one sample per read, the fixture's video gives "5K 6 0 8K 9 10".
    // Fixed-size audio gets no such list, since interleaving may cut it into other chunks without
    // changing its data.
    if (info.dwSampleSize == 0) {
      out += std::to_string(bytes) + (AVIStreamFindSample(s, p, FIND_PREV | FIND_KEY) == p ? "K " : " ");
    }
    data.append(buffer.data(), size_t(bytes));
    // Moves on by at least one, or a read that reports no samples would repeat forever.
    p += std::max<LONG>(samples, 1);
  }
  return out + "\ndata " + std::to_string(std::hash<std::string>()(data));
}

std::vector<int16_t> g_percents;
// Percents end at 100, so 1000 means the save is never stopped.
int16_t g_stop_at = 1000;
// A true answer asks for the save to stop. With a threshold of 0 the first call already does so,
// as 0 >= 0.
BOOL Record(int16_t percent) {
  g_percents.push_back(percent);
  return percent >= g_stop_at;
}

TEST_F(SaveTest, RoundTripsThroughTheReader) {
  for (bool interleave : {false, true}) {
    const std::string target = scratch_ / (interleave ? "interleaved.avi" : "plain.avi");
    AVICOMPRESSOPTIONS video{}, audio{};
    // Only the audio stream's options carry the flag; the video's stay zeroed in both passes.
    audio.dwFlags = interleave ? AVICOMPRESSF_INTERLEAVE : 0;
    audio.dwInterleaveEvery = 2;
    AVICOMPRESSOPTIONS* options[] = {&video, &audio};
    g_percents.clear();
    g_stop_at = 1000;
    ASSERT_EQ(AVISaveV(target.c_str(), nullptr, Record, 2, streams_, options), AVIERR_OK);
    ASSERT_FALSE(g_percents.empty());
    // Equal neighbours pass, so a percent may be reported twice but must never fall.
    EXPECT_TRUE(std::is_sorted(g_percents.begin(), g_percents.end()));
    EXPECT_EQ(g_percents.back(), 100);

    PAVIFILE saved = nullptr;
    ASSERT_EQ(AVIFileOpen(&saved, target.c_str(), OF_READ, nullptr), AVIERR_OK);
    AVIFILEINFO fi;
    ASSERT_EQ(AVIFileInfo(saved, &fi, sizeof fi), AVIERR_OK);
    EXPECT_EQ(fi.dwStreams, 2u);
    EXPECT_EQ(fi.dwWidth, 4u);
    EXPECT_EQ(fi.dwHeight, 2u);
    for (int i = 0; i < 2; ++i) {
      PAVISTREAM s = nullptr;
      ASSERT_EQ(AVIFileGetStream(saved, &s, 0, i), AVIERR_OK);
      EXPECT_EQ(Describe(s), Describe(streams_[i])) << "stream " << i << (interleave ? " interleaved" : "");
      AVIStreamRelease(s);
    }
    AVIFileRelease(saved);

    const std::string bytes = Slurp(target);
    EXPECT_NE(bytes.find("00dc"), std::string::npos);
    EXPECT_NE(bytes.find("01wb"), std::string::npos);
    EXPECT_NE(bytes.find("strn"), std::string::npos);
    EXPECT_NE(bytes.find("idx1"), std::string::npos);
    // Interleaved: audio comes before the last video chunk; otherwise after all of it.
    size_t first_audio = bytes.find("01wb", bytes.find("movi")), last_video = bytes.rfind("00dc", bytes.find("idx1"));
    // The audio search starts at "movi" and the video search runs back from "idx1", because the
    // index repeats the chunk names and would give false positions.
    EXPECT_EQ(first_audio < last_video, interleave);
  }
}

TEST_F(SaveTest, StoppedOrFailedSavesLeaveTheTarget) {
  const std::string target = scratch_ / "target.avi";
  avitest::write(target, "the old file");
  // Taken once the target exists, so a temporary file left behind by a save makes the later
  // listing differ.
  const std::vector<std::string> before = FolderNames(scratch_.path());
  struct Case {
    const char* why;
    int16_t stop_at;
    bool fault;
    pt::FileOp op;
    HRESULT answer;
  } cases[] = {
      {"stopped at 50%", 50, false, pt::FileOp::Write, AVIERR_USERABORT},
      {"stopped at once", 0, false, pt::FileOp::Write, AVIERR_USERABORT},
      {"a write fails", 1000, true, pt::FileOp::Write, AVIERR_FILEWRITE},
      {"the file cannot be made", 1000, true, pt::FileOp::Create, AVIERR_FILEWRITE},
      {"the rename fails", 1000, true, pt::FileOp::Rename, AVIERR_FILEWRITE},
  };
  for (const Case& c : cases) {
    g_stop_at = c.stop_at;
    // Set just before the save and cleared right after it, so that no case inherits the fault of
    // the one before.
    if (c.fault) pt::InjectFileFault({c.op, "", 0, -1});
    EXPECT_EQ(AVISaveV(target.c_str(), nullptr, Record, 2, streams_, nullptr), c.answer) << c.why;
    pt::ResetFileFaults();
    EXPECT_TRUE(Slurp(target) == "the old file") << c.why;
    EXPECT_EQ(FolderNames(scratch_.path()), before) << c.why;
  }
  // The threshold is a global shared with other tests, so the value that never stops is put back.
  g_stop_at = 1000;
  PAVISTREAM none[] = {nullptr};
  // Both a null stream in the list and a count of zero are refused as bad parameters.
  EXPECT_EQ(AVISaveV(target.c_str(), nullptr, nullptr, 1, none, nullptr), AVIERR_BADPARAM);
  EXPECT_EQ(AVISaveV(target.c_str(), nullptr, nullptr, 0, streams_, nullptr), AVIERR_BADPARAM);
  // A folder is refused; a link to a file is written through and stays a link.
  const std::string folder = scratch_ / "folder.avi";
  std::filesystem::create_directory(folder);
  EXPECT_EQ(AVISaveV(folder.c_str(), nullptr, nullptr, 2, streams_, nullptr), AVIERR_FILEWRITE);
  const std::string link = scratch_ / "link.avi";
  std::filesystem::create_symlink(target, link);
  ASSERT_EQ(AVISaveV(link.c_str(), nullptr, nullptr, 2, streams_, nullptr), AVIERR_OK);
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  // Read through the real name, which shows that the save reached the linked file and did not just
  // replace the link.
  EXPECT_EQ(Slurp(target).substr(0, 4), "RIFF");
  std::filesystem::remove(link);
  std::filesystem::remove(folder);
  // Puts the old bytes back, so that the RIFF check below can only pass if the next save replaces
  // them.
  avitest::write(target, "the old file");
  // Without a callback the save runs through and replaces the file.
  ASSERT_EQ(AVISaveV(target.c_str(), nullptr, nullptr, 2, streams_, nullptr), AVIERR_OK);
  EXPECT_EQ(Slurp(target).substr(0, 4), "RIFF");
  EXPECT_EQ(FolderNames(scratch_.path()), before);
}

TEST_F(SaveTest, OptionsFreeClearsTheBlocks) {
  AVICOMPRESSOPTIONS o{};
  o.lpFormat = std::malloc(16);
  o.cbFormat = 16;
  o.lpParms = std::malloc(4);
  o.cbParms = 4;
  // The count of 2 includes the null entry, which the call has to step over.
  AVICOMPRESSOPTIONS* options[] = {&o, nullptr};
  EXPECT_EQ(AVISaveOptionsFree(2, options), AVIERR_OK);
  EXPECT_EQ(o.lpFormat, nullptr);
  EXPECT_EQ(o.cbFormat, 0u);
  EXPECT_EQ(o.lpParms, nullptr);
}

// AVIFileAddRef and AVIFileRelease return the count after the change, and the test uses this to
// see who still holds each file.
TEST_F(SaveTest, ClipboardKeepsOneFileWithAReference) {
  PAVIFILE a = nullptr, b = nullptr, got = nullptr;
  ASSERT_EQ(AVIMakeFileFromStreams(&a, 2, streams_), AVIERR_OK);
  ASSERT_EQ(AVIMakeFileFromStreams(&b, 1, streams_), AVIERR_OK);
  EXPECT_EQ(AVIGetFromClipboard(&got), AVIERR_NODATA);
  ASSERT_EQ(AVIPutFileOnClipboard(a), AVIERR_OK);
  EXPECT_TRUE(IsClipboardFormatAvailable(RegisterClipboardFormat("DataObject")));
  EXPECT_EQ(AVIFileAddRef(a), 3u);  // ours, the clipboard's and this one
  AVIFileRelease(a);
  ASSERT_EQ(AVIGetFromClipboard(&got), AVIERR_OK);
  EXPECT_EQ(got, a);
  // The count was 2 after the release above, AVIGetFromClipboard made it 3, and this brings it
  // back to ours and the clipboard's.
  EXPECT_EQ(AVIFileRelease(got), 2u);
  ASSERT_EQ(AVIPutFileOnClipboard(b), AVIERR_OK);  // replaces a, dropping its reference
  // Ours was the last reference, so a is gone from here on and only b may be used.
  EXPECT_EQ(AVIFileRelease(a), 0u);
  ASSERT_EQ(AVIGetFromClipboard(&got), AVIERR_OK);
  EXPECT_EQ(got, b);
  AVIFileRelease(got);
  // Another owner empties the clipboard: the file goes with it.
  ASSERT_TRUE(OpenClipboard(0));
  EmptyClipboard();
  CloseClipboard();
  EXPECT_EQ(AVIGetFromClipboard(&got), AVIERR_NODATA);
  // Our own reference plus this one: emptying the clipboard released the one it held.
  EXPECT_EQ(AVIFileAddRef(b), 2u);
  AVIFileRelease(b);
  ASSERT_EQ(AVIPutFileOnClipboard(b), AVIERR_OK);
  EXPECT_EQ(AVIClearClipboard(), AVIERR_OK);
  EXPECT_FALSE(IsClipboardFormatAvailable(RegisterClipboardFormat("DataObject")));
  // Zero proves that AVIClearClipboard dropped the clipboard's reference as well as the format.
  EXPECT_EQ(AVIFileRelease(b), 0u);
}

}  // namespace
