// `limner avi info --edit` and `limner avi frame --edit` against ffmpeg and ffprobe: frames of
// editable clips (stored uncompressed, through the XOR test compressor of `--codec ZERE`, pal8 and
// RLE8 sources stored as 24 bits, an "Alpha Channel" stored as 8-bit grey) equal the peers'
// decode; a cinepak clip opens through the segment fallback with ffprobe's numbers and refuses
// frames cleanly; msvideo1 ends with the compressor code.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "run_limner.h"
#include "shell.h"

namespace {

namespace fs = std::filesystem;
using limner::testing::Output;
using limner::testing::Slurp;

class LimnerAviEdit : public limner::testing::ClipFolderTest {
 protected:
  std::string Make(const std::string& name, const std::string& options) {
    return ClipFolderTest::Make(name, "", options);
  }
  // Frame n of the clip as `limner avi frame --edit` writes it, read back by ffmpeg as RGB.
  std::string EditFrame(const std::string& clip, int n, const std::string& global = "") {
    const std::string bmp = dir_ + "/f.bmp";
    fs::remove(bmp);
    std::string out, err;
    EXPECT_EQ(
        Limner(global + "avi frame '" + clip + "' --edit --frame " + std::to_string(n) + " '" + bmp + "'",
               out, err),
        0)
        << err;
    return Output("ffmpeg -v error -i '" + bmp + "' -f rawvideo -pix_fmt rgb24 -");
  }
  std::string FfmpegFrame(const std::string& clip, int n) {
    return Output("ffmpeg -v error -i '" + clip + "' -vf 'select=eq(n\\," + std::to_string(n) +
                  ")' -vframes 1 -f rawvideo -pix_fmt rgb24 -");
  }
};

TEST_F(LimnerAviEdit, FramesEqualFfmpegsDecode) {
  struct Row {
    const char* options;
    const char* global;
    const char* handler;
    int disk;  // work-file bytes: frames stored as 24 bits, or none when read from the clip
  } rows[] = {{"-c:v rawvideo -pix_fmt bgr24", "", "....", 0},
              {"-c:v rawvideo -pix_fmt bgr24", "--codec ZERE ", "ZERE", 20 * 3840},
              {"-c:v rawvideo -pix_fmt pal8", "", "DIB ", 20 * 3840},
              {"-c:v rawvideo -pix_fmt pal8", "--codec ZERE ", "ZERE", 20 * 3840}};
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.global) + r.options);
    const std::string clip = Make("clip.avi", r.options);
    std::string out, err;
    ASSERT_EQ(Limner(std::string(r.global) + "avi info '" + clip + "' --edit", out, err), 0) << err;
    EXPECT_NE(out.find(std::string("length=20 keyframes=") + (r.disk && *r.global ? "2" : "20") +
                       " handler=" + r.handler + "\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(" disk=" + std::to_string(r.disk) + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\nmemory="), std::string::npos) << out;
    for (int n : {0, 3, 7, 16, 19}) {
      const std::string ours = EditFrame(clip, n, r.global);
      ASSERT_EQ(ours.size(), 40u * 32 * 3) << n;
      EXPECT_TRUE(ours == FfmpegFrame(clip, n)) << "frame " << n;
    }
  }
}

TEST_F(LimnerAviEdit, Rle8FramesEqualImageMagickAndFfmpeg) {
  if (access("/usr/bin/convert", X_OK) != 0 || access("/usr/bin/python3", X_OK) != 0)
    GTEST_SKIP() << "ImageMagick is not installed";
  const std::string tool = std::string(LIMNER_TEST_TOOLS) + "/rle8_avi.py";
  ASSERT_EQ(std::system(("/usr/bin/python3 '" + tool + "' '" + dir_ + "' 5").c_str()), 0);
  const std::string clip = dir_ + "/rle8.avi";
  for (const std::string global : {"", "--codec ZERE "}) {
    for (int n : {0, 2, 4}) {
      const std::string ours = EditFrame(clip, n, global);
      EXPECT_EQ(ours.size(), 29u * 17 * 3);
      EXPECT_TRUE(ours == Slurp(dir_ + "/frame" + std::to_string(n) + ".rgb")) << global << n;
      EXPECT_TRUE(ours == FfmpegFrame(clip, n)) << global << n;
    }
  }
}

TEST_F(LimnerAviEdit, AnAlphaChannelIsStoredAsEightBitGrey) {
  const std::string clip =
      Make("alpha.avi", "-c:v rawvideo -pix_fmt bgr24 -metadata:s:v:0 title='Alpha Channel'");
  std::string out, err;
  ASSERT_EQ(Limner("avi info '" + clip + "' --edit", out, err), 0) << err;
  EXPECT_NE(out.find("bits=8 rate=20/1 start=0 length=20 keyframes=20 handler=DIB \n"), std::string::npos)
      << out;
  EXPECT_NE(out.find(" disk=" + std::to_string(20 * 40 * 32) + "\n"), std::string::npos) << out;
  for (int n : {1, 12}) {
    const std::string ours = EditFrame(clip, n), theirs = FfmpegFrame(clip, n);
    ASSERT_EQ(ours.size(), theirs.size());
    // Each pixel is the grey nearest its colour: the rounded mean of its three components.
    for (size_t i = 0; i + 2 < ours.size(); i += 3) {
      int sum = uint8_t(theirs[i]) + uint8_t(theirs[i + 1]) + uint8_t(theirs[i + 2]);
      int grey = (sum + 1) / 3;
      ASSERT_EQ(uint8_t(ours[i]), grey) << "frame " << n << " pixel " << i / 3;
      ASSERT_EQ(ours[i], ours[i + 1]);
      ASSERT_EQ(ours[i], ours[i + 2]);
    }
  }
}

TEST_F(LimnerAviEdit, CinepakOpensBySegmentsAndMsvideo1NeedsItsCompressor) {
  const std::string cvid = Make("cvid.avi", "-c:v cinepak");
  std::string out, err, plain;
  ASSERT_EQ(Limner("avi info '" + cvid + "'", plain, err), 0) << err;
  ASSERT_EQ(Limner("avi info '" + cvid + "' --edit", out, err), 0) << err;
  const std::string probe = Output(
      "ffprobe -v error -select_streams v:0 -show_entries "
      "stream=codec_tag_string,width,height,nb_frames -of csv=p=0 '" +
      cvid + "'");
  EXPECT_EQ(probe, "cvid,40,32,20\n");
  EXPECT_NE(out.find("compression=cvid width=40 height=32 bits=24 rate=20/1 start=0 length=20"),
            std::string::npos)
      << out;
  // The earlier lines stay as they are; the handler and the usage are added.
  const size_t line = plain.find('\n', plain.find("stream 0:"));
  EXPECT_EQ(out.substr(0, line), plain.substr(0, line));
  EXPECT_NE(out.find(" handler=cvid\n"), std::string::npos) << out;
  EXPECT_NE(out.find(" disk=0\n"), std::string::npos) << out;
  const std::string bmp = dir_ + "/f.bmp";
  EXPECT_EQ(Limner("avi frame '" + cvid + "' --edit --frame 2 '" + bmp + "'", out, err), 1);
  EXPECT_EQ(err, "limner: " + cvid + ": cannot decode cvid frames (265)\n");
  EXPECT_FALSE(fs::exists(bmp));

  const std::string cram = Make("cram.avi", "-c:v msvideo1");
  for (const std::string global : {"", "--codec ZERE "}) {
    EXPECT_EQ(Limner(global + "avi info '" + cram + "' --edit", out, err), 1);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "limner: " + cram + ": the compressor cannot store or read the clip's frames (779)\n");
  }
  for (const char* bad : {"--codec ZEREX avi info x.avi", "avi info x.avi --edit --pass-through",
                          "avi copy a.avi b.avi --edit"}) {
    EXPECT_EQ(Limner(bad, out, err), 1) << bad;
    EXPECT_NE(err.find("usage: limner"), std::string::npos) << bad << err;
  }
}

}  // namespace
