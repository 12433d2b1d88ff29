// `limner avi copy` over clips that ffmpeg writes: the copy's streams as ffprobe reports them equal
// the clip's, its video frames (and audio, for a whole copy) hash as the clip's do in ffmpeg's
// decode, over the range with --frames; a cancelled or failed copy leaves OUT untouched.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "run_limner.h"
#include "shell.h"

namespace {

namespace fs = std::filesystem;
using limner::testing::Output;
using limner::testing::Slurp;

// The hash column of ffmpeg's framemd5 lines of one stream kind.
std::vector<std::string> FrameHashes(const std::string& path, const char* map) {
  std::istringstream lines(Output("ffmpeg -v error -i '" + path + "' -map " + map + " -f framemd5 -"));
  std::vector<std::string> hashes;
  for (std::string line; std::getline(lines, line);)
    if (!line.empty() && line[0] != '#') hashes.push_back(line.substr(line.rfind(',') + 1));
  return hashes;
}

// The md5 of the whole decoded audio (its packets may be cut differently), or "" without audio.
std::string AudioHash(const std::string& path) {
  return Output("ffmpeg -v error -i '" + path + "' -map 0:a? -f md5 -");
}

// Which video packets ffprobe sees as key frames.
std::vector<bool> KeyFrames(const std::string& path) {
  std::istringstream lines(Output("ffprobe -v error -select_streams v:0 -show_entries packet=flags -of csv '" + path + "'"));
  std::vector<bool> keys;
  for (std::string line; std::getline(lines, line);) keys.push_back(line.find('K') != std::string::npos);
  return keys;
}

std::string Probe(const std::string& path) {
  return Output("ffprobe -v error -show_entries stream=codec_type,codec_name,codec_tag_string,nb_frames,sample_rate,"
                "channels,width,height,pix_fmt -of compact '" + path + "'");
}

class LimnerAviCopy : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access("/usr/bin/ffmpeg", X_OK) != 0 || access("/usr/bin/ffprobe", X_OK) != 0)
      GTEST_SKIP() << "ffmpeg is not installed";
    char name[] = "/tmp/limner-avicopy-XXXXXX";
    ASSERT_TRUE(mkdtemp(name));
    dir_ = name;
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  std::string Make(const std::string& name, const std::string& options) {
    std::string path = dir_ + "/" + name;
    std::string command = "ffmpeg -v error -y -f lavfi -i testsrc=size=40x32:rate=20:duration=2 -f lavfi -i "
                          "sine=frequency=500:sample_rate=22050:duration=2 " + options + " '" + path + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return path;
  }
  std::string dir_;
};

TEST_F(LimnerAviCopy, WholeClipsAndRangesMatchFfmpeg) {
  struct Case {
    const char* name;
    const char* options;
  } cases[] = {
      {"raw.avi", "-map 0:v -map 1:a -c:v rawvideo -pix_fmt bgr24 -c:a pcm_s16le"},
      {"flipped.avi", "-map 0:v -map 1:a -c:v rawvideo -pix_fmt bgr24 -flipped_raw_rgb 1 -c:a pcm_u8"},
      {"pal8.avi", "-map 0:v -c:v rawvideo -pix_fmt pal8"},
      {"msvideo1.avi", "-map 0:v -map 1:a -c:v msvideo1 -g 5 -c:a pcm_s16le"},
  };
  for (const Case& c : cases) {
    const std::string in = Make(c.name, c.options), out = dir_ + "/copy-" + c.name, part = dir_ + "/part-" + c.name;
    std::string stdout_text, err;
    ASSERT_EQ(limner::testing::RunLimnerCapturing("avi copy '" + in + "' '" + out + "'", stdout_text, err), 0)
        << c.name << ": " << err;
    EXPECT_NE(stdout_text.find("saving " + out + ": 25%\n"), std::string::npos) << stdout_text;
    EXPECT_NE(stdout_text.find("saving " + out + ": 100%\n"), std::string::npos) << stdout_text;
    EXPECT_NE(stdout_text.find("copied 40 frames"), std::string::npos) << stdout_text;
    EXPECT_EQ(Probe(out), Probe(in)) << c.name;
    std::vector<std::string> video = FrameHashes(in, "0:v");
    ASSERT_EQ(video.size(), 40u) << c.name;
    EXPECT_EQ(FrameHashes(out, "0:v"), video) << c.name;
    EXPECT_EQ(AudioHash(out), AudioHash(in)) << c.name;

    // Ten frames from the first key frame at or after frame 10 (every frame of raw video is one):
    // those frames, and half a second of audio.
    std::vector<bool> keys = KeyFrames(in);
    size_t first = 10;
    while (first < keys.size() && !keys[first]) ++first;
    ASSERT_LE(first + 10, keys.size()) << c.name;
    const std::string range = std::to_string(first) + "-" + std::to_string(first + 9);
    ASSERT_EQ(limner::testing::RunLimnerCapturing("avi copy '" + in + "' '" + part + "' --frames " + range,
                                                  stdout_text, err),
              0)
        << c.name << ": " << err;
    EXPECT_NE(stdout_text.find("copied 10 frames"), std::string::npos) << stdout_text;
    EXPECT_EQ(FrameHashes(part, "0:v"),
              std::vector<std::string>(video.begin() + ptrdiff_t(first), video.begin() + ptrdiff_t(first + 10)))
        << c.name << " " << range;
    std::string probe = Probe(part);
    EXPECT_NE(probe.find("nb_frames=10"), std::string::npos) << probe;
    if (std::string(c.options).find("1:a") != std::string::npos) {
      EXPECT_NE(probe.find("nb_frames=11025"), std::string::npos) << probe;
    }
  }
}

TEST_F(LimnerAviCopy, CancelsAndFailuresLeaveOutAsItWas) {
  const std::string in = Make("raw.avi", "-map 0:v -map 1:a -c:v rawvideo -pix_fmt bgr24 -c:a pcm_s16le");
  const std::string out = dir_ + "/out.avi";
  std::ofstream(out) << "the old file";
  struct Case {
    std::string arguments;
    std::string error;  // the first line on standard error
  } cases[] = {
      {"avi copy '" + in + "' '" + out + "' --cancel-at 50", "limner: " + out + ": cancelled"},
      {"avi copy '" + in + "' '" + out + "' --cancel-at 0", "limner: " + out + ": cancelled"},
      {"avi copy '" + in + "' '" + out + "' --frames 30-45", "limner: " + in + ": no frames 30-45 (the clip has 40)"},
      {"avi copy '" + dir_ + "/missing.avi' '" + out + "'", "limner: " + dir_ + "/missing.avi: cannot open the file"},
      {"avi copy '" + in + "' '" + out + "' --frames 9-3", "limner: avi: --frames A-B needs A <= B"},
      {"avi copy '" + in + "' '" + out + "' --cancel-at 101", ""},
      {"avi copy '" + in + "' '" + dir_ + "/no/such/folder.avi'", "limner: " + dir_ + "/no/such/folder.avi: cannot write the file"},
  };
  for (const Case& c : cases) {
    std::string stdout_text, err;
    EXPECT_EQ(limner::testing::RunLimnerCapturing(c.arguments, stdout_text, err), 1) << c.arguments;
    if (!c.error.empty()) {
      EXPECT_EQ(err.substr(0, err.find('\n')), c.error) << c.arguments;
    }
    EXPECT_EQ(Slurp(out), "the old file") << c.arguments;
  }
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(dir_)) files += e.is_regular_file();
  EXPECT_EQ(files, 2u);  // the clip and the untouched OUT: nothing left beside them
}

}  // namespace
