// `limner avi info|frame|thumb|show` over clips that ffmpeg writes: the description lines as
// documented, a frame written as a BMP with ffmpeg's pixels, thumbnails against the PIL model of
// tests/tools/avi_thumb_reference.py, the window `show` paints cropped at the layout's destination
// against ffmpeg's frame, and one-line failures with status 1 (no output file) for clips without a
// decompressor, missing files and bad command lines.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "run_limner.h"
#include "shell.h"

namespace {

namespace fs = std::filesystem;
using limner::testing::Output;

// Each test encodes a short clip with ffmpeg into the fixture's folder, runs the `limner` command
// on it and compares exit status, output text or pixels with an independent result. Pixel checks
// turn both sides into raw rgb24 through ffmpeg, so BMP or PNG storage details drop out and the
// bytes can be compared directly. The expected numbers all follow from one clip shape: 40x32, 20
// frames at 20 per second. Tests reuse output names within a folder, so success loops delete the
// old file before each run.
class LimnerAvi : public limner::testing::ClipFolderTest {
 protected:
  std::string Make(const std::string& name, const std::string& options) {
    // The tone is the second ffmpeg input, so a clip has sound only when its options say `-map
    // 1:a`. One second at 22050 Hz gives the audio length of 22050 that the info test expects.
    return ClipFolderTest::Make(name, "-f lavfi -i sine=frequency=500:sample_rate=22050:duration=1", options);
  }
};

TEST_F(LimnerAvi, InfoDescribesTheStreams) {
  std::string clip = Make("raw.avi", "-map 0:v -map 1:a -c:v rawvideo -pix_fmt bgr24 -c:a pcm_s16le");
  std::string out, err;
  // The same lines through the plug-in's streams and through the base filter; ffprobe agrees.
  const std::string probe = Output("ffprobe -v error -select_streams v:0 -show_entries stream=width,height,nb_frames,r_frame_rate -of csv=p=0 '" + clip + "'");
  // ffprobe prints the fields in its own order, not the requested one: the rate 20/1 comes before
  // the frame count 20.
  EXPECT_EQ(probe, "40,32,20/1,20\n");
  for (const std::string mode : {"own", "pass-through"}) {
    ASSERT_EQ(Limner("avi info '" + clip + "'" + (mode == "own" ? "" : " --pass-through"), out, err), 0) << err;
    // Both modes must print identical text apart from the mode line. 20 frames at 20 per second
    // last 1000 ms, which gives 50 ms per frame.
    EXPECT_EQ(out,
              "streams=2\n"
              "stream 0: type=vids compression=BI_RGB width=40 height=32 bits=24 rate=20/1 start=0 length=20 "
              "keyframes=20\n"
              "stream 1: type=auds tag=1 channels=1 samplerate=22050 bits=16 rate=22050/1 length=22050\n"
              "duration=1000\n"
              "mode=" + mode + "\nsize=40x32\nms-per-frame=50\nend-sample=20\n");
    EXPECT_EQ(err, "");
  }
  clip = Make("cvid.avi", "-map 0:v -c:v cinepak");
  ASSERT_EQ(Limner("avi info '" + clip + "'", out, err), 0) << err;
  EXPECT_NE(out.find("stream 0: type=vids compression=cvid width=40 height=32 bits=24 rate=20/1"), std::string::npos)
      << out;
}

TEST_F(LimnerAvi, FrameWritesTheDecodedPixels) {
  // Both formats are stored without loss, so the pixels can be compared exactly. The pal8 clip
  // also checks that an 8-bit frame stays 8-bit in the BMP.
  for (const char* options : {"-c:v rawvideo -pix_fmt bgr24", "-c:v rawvideo -pix_fmt pal8"}) {
    std::string clip = Make("clip.avi", std::string("-map 0:v ") + options);
    const std::string bmp = dir_ + "/f.bmp";
    std::string out, err;
    // Frame 7 by number, and by time: 7 x 50 ms lies in frame 7.
    for (const std::string& pick : {std::string("--frame 7"), std::string("--at 360"),
                                    std::string("--frame 7 --pass-through"), std::string("--at 360 --pass-through")}) {
      // A BMP left by the previous pick would otherwise let a run that wrote nothing pass.
      fs::remove(bmp);
      ASSERT_EQ(Limner("avi frame '" + clip + "' " + pick + " '" + bmp + "'", out, err), 0) << err;
      EXPECT_EQ(out, std::string("frame 7: 40x32 ") + (std::string(options).find("pal8") != std::string::npos ? "8" : "24") +
                         "-bit\n");
      const std::string ours = Output("ffmpeg -v error -i '" + bmp + "' -f rawvideo -pix_fmt rgb24 -");
      // Frame numbers start at 0 on both sides. The backslash keeps ffmpeg from reading the comma
      // as the end of the filter.
      const std::string theirs =
          Output("ffmpeg -v error -i '" + clip + "' -vf 'select=eq(n\\,7)' -vframes 1 -f rawvideo -pix_fmt rgb24 -");
      // The size is checked first because two empty outputs, from two failed ffmpeg runs, would
      // compare equal.
      ASSERT_EQ(ours.size(), 40u * 32 * 3);
      EXPECT_TRUE(ours == theirs) << options << " " << pick;
    }
  }
}

TEST_F(LimnerAvi, ThumbMatchesTheCubeModelOfFfmpegsFrame) {
  const std::string script = std::string(LIMNER_TEST_TOOLS) + "/avi_thumb_reference.py";
  // The script gets the limner binary and the clip folder as arguments. Its error stream is merged
  // in, so a Python traceback shows in the failure message.
  const std::string out = Output("/usr/bin/python3 '" + script + "' '" + limner::testing::Limner() + "' '" + dir_ +
                                 "' 2>&1");
  // The leading comma and space matter: without them "10 failures" would also match.
  EXPECT_NE(out.find(", 0 failures"), std::string::npos) << out;
}

// The pixels of a rectangle of an RGB image of the given width, rows top first.
std::string Crop(const std::string& rgb, int width, int left, int top, int right, int bottom) {
  // Right and bottom are exclusive. Row y starts at byte (y * width + left) * 3: left 5, top 4 in
  // a 50-wide image gives 615. The rectangle must lie inside the image, as substr throws when its
  // start is past the end.
  std::string out;
  for (int y = top; y < bottom; ++y) out += rgb.substr((size_t(y) * width + left) * 3, size_t(right - left) * 3);
  return out;
}

TEST_F(LimnerAvi, ShowPaintsTheLayoutsRectangles) {
  std::string clip = Make("show.avi", "-map 0:v -c:v rawvideo -pix_fmt bgr24");
  const std::string frame =
      Output("ffmpeg -v error -i '" + clip + "' -vf 'select=eq(n\\,7)' -vframes 1 -f rawvideo -pix_fmt rgb24 -");
  ASSERT_EQ(frame.size(), 40u * 32 * 3);
  // Destination and source by hand: unset placement at the origin; a placement and a source of the
  // same size; a negative left crops the source's left.
  struct Case {
    const char* flags;
    // Both are left, top, right, bottom, and must have equal sizes for the crops to match. With
    // `--place -6,0,34,32`, six columns fall off the left, so window columns 0 to 33 show frame
    // columns 6 to 39.
    int dest[4], shown[4];
  } const cases[] = {
      {"", {0, 0, 40, 32}, {0, 0, 40, 32}},
      {"--place 5,4,35,28 --source 8,6,38,30", {5, 4, 35, 28}, {8, 6, 38, 30}},
      {"--place 5,4,35,28 --source 8,6,38,30 --pass-through", {5, 4, 35, 28}, {8, 6, 38, 30}},
      {"--place -6,0,34,32", {0, 0, 34, 32}, {6, 0, 40, 32}},
      // the destination is cut to the frame's size less its left and top
      {"--place 20,10,60,42", {20, 10, 40, 32}, {0, 0, 20, 22}},
  };
  const std::string png = dir_ + "/s.png";
  for (const Case& c : cases) {
    std::string out, err;
    fs::remove(png);
    // 360 ms at 50 ms per frame is frame 7, the one extracted above. The 50x40 window is larger
    // than the frame, so an offset destination still fits.
    ASSERT_EQ(Limner("avi show '" + clip + "' --at 360 --window 50x40 " + c.flags + " '" + png + "'", out, err), 0)
        << c.flags << err;
    const std::string window = Output("ffmpeg -v error -i '" + png + "' -f rawvideo -pix_fmt rgb24 -");
    ASSERT_EQ(window.size(), 50u * 40 * 3) << c.flags;
    // Only the destination rectangle is compared; the window's pixels around it are not checked.
    EXPECT_TRUE(Crop(window, 50, c.dest[0], c.dest[1], c.dest[2], c.dest[3]) ==
                Crop(frame, 40, c.shown[0], c.shown[1], c.shown[2], c.shown[3]))
        << c.flags;
  }
}

TEST_F(LimnerAvi, FailuresAreOneLineAndWriteNothing) {
  std::string clip = Make("cram.avi", "-map 0:v -c:v msvideo1");
  const std::string bmp = dir_ + "/f.bmp";
  std::string out, err;
  EXPECT_EQ(Limner("avi frame '" + clip + "' --frame 1 '" + bmp + "'", out, err), 1);
  EXPECT_EQ(err, "limner: " + clip + ": cannot decode MSVC frames (265)\n");
  EXPECT_FALSE(fs::exists(bmp));
  // This clip cannot be decoded either, yet the range error is expected, so the frame number must
  // be checked before decoding. Frames run from 0 to 19.
  EXPECT_EQ(Limner("avi frame '" + clip + "' --frame 20 '" + bmp + "'", out, err), 1);
  EXPECT_EQ(err, "limner: " + clip + ": no frame 20 (the clip has 20) (1025)\n");
  const std::string missing = dir_ + "/missing.avi";
  EXPECT_EQ(Limner("avi info '" + missing + "'", out, err), 1);
  EXPECT_EQ(err, "limner: " + missing + ": cannot open the file (262)\n");
  EXPECT_EQ(Limner("avi info '" + missing + "' --pass-through", out, err), 1);
  EXPECT_EQ(err, "limner: " + missing + ": cannot open the file (262)\n");
  // The temporary stream closes at the end of this statement, so the text is on disk before limner
  // opens the file.
  std::ofstream(dir_ + "/text.avi") << "not a clip at all";
  EXPECT_EQ(Limner("avi info '" + dir_ + "/text.avi'", out, err), 1);
  EXPECT_EQ(err, "limner: " + dir_ + "/text.avi: not a well-formed AVI file (770)\n");
  EXPECT_FALSE(fs::exists(bmp));

  EXPECT_EQ(Limner("avi thumb '" + missing + "' --max 20x20 '" + bmp + "'", out, err), 1);
  EXPECT_EQ(err, "limner: " + missing + ": cannot open the file (262)\n");
  EXPECT_EQ(Limner("avi show '" + missing + "' --at 0 --window 20x20 '" + dir_ + "/s.png'", out, err), 1);
  EXPECT_EQ(err, "limner: " + missing + ": cannot open the file (262)\n");
  EXPECT_FALSE(fs::exists(bmp));
  EXPECT_FALSE(fs::exists(dir_ + "/s.png"));

  // No x.avi is made here, so the usage text, rather than an open error, shows that arguments are
  // checked before the file is opened. The cases include a negative frame, trailing letters in a
  // number, a zero width, three numbers for a rectangle, and `show` lacking either `--at` or
  // `--window`.
  for (const char* bad : {"avi", "avi info", "avi frame x.avi --frame 1", "avi frame x.avi --frame -1 o.bmp",
                          "avi frame x.avi --at 1x o.bmp", "avi frame x.avi --nth 1 o.bmp", "avi play x.avi",
                          "avi thumb x.avi o.bmp", "avi thumb x.avi --max 0x5 o.bmp", "avi show x.avi --at 5 o.png",
                          "avi show x.avi --window 5x5 o.png", "avi show x.avi --at 0 --window 5x5 --place 1,2,3 o.png",
                          "avi info x.avi --max 5x5"}) {
    EXPECT_EQ(Limner(bad, out, err), 1) << bad;
    EXPECT_NE(err.find("usage: limner avi"), std::string::npos) << bad;
  }
  // Help that was asked for goes to standard output with status 0, while the same usage text after
  // a bad command goes to the error stream.
  EXPECT_EQ(Limner("avi --help", out, err), 0);
  EXPECT_NE(out.find("usage: limner avi"), std::string::npos);
}

}  // namespace
