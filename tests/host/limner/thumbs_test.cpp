// limner thumbs: both command forms, the lines they print, their failures, and the raw thumbnails
// of ffmpeg clips against the PIL computation of tests/tools/thumbs_reference.py.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "run_limner.h"

namespace {

using limner::testing::Limner;
using limner::testing::RunLimnerCapturing;

// Each test builds its input in a private directory under /tmp with ffmpeg, convert or a Python
// script, runs the limner command on it, and checks the exit status, the printed text and the
// files written. SetUp fills dir_ before the body runs and TearDown deletes the whole tree, so
// files written there last no longer than the test. Shell throws away a helper tool's output and
// leaves its status to check, while RunLimnerCapturing hands back both output and error text for
// exact comparison.
class LimnerThumbs : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/ltXXXXXX";  // short: the cache keeps path components of 15 characters
    // mkdtemp writes the unique suffix over the X's in place, so the name has to be a writable
    // array.
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  int Shell(const std::string& line) { return std::system((line + " >/dev/null 2>&1").c_str()); }
  std::string dir_;
};

TEST_F(LimnerThumbs, MatchesThePilComputationOfFfmpegFrames) {
  const std::string script = std::string(LIMNER_TEST_TOOLS) + "/thumbs_reference.py";
  std::string out, err;
  // The script's error stream joins the pipe, so a Python traceback appears in the failure
  // message. The quotes keep paths with spaces whole.
  FILE* pipe = popen(("/usr/bin/python3 '" + script + "' '" + Limner() + "' '" + dir_ + "' 2>&1").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  EXPECT_EQ(pclose(pipe), 0) << out;
  // The comma and space before the 0 keep a count such as 10 failures from matching, and a script
  // that ends early without its summary fails here too.
  EXPECT_NE(out.find(", 0 failures"), std::string::npos) << out;
}

TEST_F(LimnerThumbs, PrintsEachThumbnailAndTheCache) {
  ASSERT_EQ(Shell("ffmpeg -y -f lavfi -i testsrc=size=320x200:rate=10 -t 1 -c:v rawvideo -pix_fmt bgr24 " + dir_ +
                  "/c.avi"),
            0);
  std::string out, err;
  ASSERT_EQ(RunLimnerCapturing("thumbs " + dir_ + "/c.avi " + dir_ + "/s.png --size 80x60 --at 0,0.5,0.52 --tolerance 0.05",
                               out, err),
            0)
      << err;
  // 320x200 fits 80x60 at a scale of 0.25, giving 80x50 with (60 - 50) / 2 = 5 rows above.
  // Thumbnails start 80 + 4 pixels apart. The times 0.5 and 0.52 lie within the tolerance of 0.05
  // and share one cached frame, so three thumbnails need two frames of 80 * 60 + 12 = 4812 bytes.
  EXPECT_EQ(out,
            "thumb 1: time 0 drawn 80x50 at 0,5\n"
            "thumb 2: time 0.5 drawn 80x50 at 84,5\n"
            "thumb 3: time 0.52 drawn 80x50 at 168,5\n"
            "cache: 2 frames, 9624 bytes in memory\n");
  // A limit below one thumbnail keeps one at a time.
  ASSERT_EQ(RunLimnerCapturing("thumbs " + dir_ + "/c.avi " + dir_ + "/s.png --size 80x60 --at 0,0.5 --limit 0", out, err), 0);
  EXPECT_NE(out.find("cache: 1 frames, 4812 bytes in memory"), std::string::npos) << out;
  EXPECT_EQ(Shell("identify " + dir_ + "/s.png"), 0);
}

TEST_F(LimnerThumbs, FramesFromNumberedFiles) {
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(Shell("convert -size 40x20 xc:'rgb(255,0,0)' " + dir_ + "/f0" + std::to_string(i) + ".bmp"), 0);
  std::string out, err;
  // At 2 frames a second, 0.74 s is 1.48 frames in and shows frame 1, while 1 s shows frame 2.
  // Three different frames are therefore cached, at 20 * 20 + 12 = 412 bytes each.
  ASSERT_EQ(RunLimnerCapturing("thumbs --frames " + dir_ + "/f%02d.bmp --fps 2 " + dir_ +
                                   "/s.png --size 20x20 --at 0,0.74,1 --raw " + dir_ + "/r",
                               out, err),
            0)
      << err;
  EXPECT_EQ(out,
            "thumb 1: time 0 drawn 20x20 at 0,0\n"
            "thumb 2: time 0.74 drawn 20x20 at 24,0\n"
            "thumb 3: time 1 drawn 20x20 at 48,0\n"
            "cache: 3 frames, 1236 bytes in memory\n");
  // 40 x 20 red into 20 x 20: grey rows 0-4 and 15-19, cube red (5) between.
  std::ifstream file(dir_ + "/r-1.bmp", std::ios::binary);
  const std::string bmp((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // A BMP file header, an info header, 256 colours of 4 bytes, then one byte per pixel. Rows of 20
  // bytes are already a multiple of 4 and need no padding.
  ASSERT_EQ(bmp.size(), 14u + 40 + 1024 + 20 * 20);
  for (int r = 0; r < 20; ++r)
    EXPECT_EQ(uint8_t(bmp[14 + 40 + 1024 + size_t(r) * 20 + 7]), r < 5 || r >= 15 ? 172 : 5) << "row " << r;
  EXPECT_EQ(Shell("identify " + dir_ + "/r-2.bmp"), 0);
}

// None of the named inputs exist, so the pattern and usage cases also show that a bad argument is
// reported ahead of a missing file. Both kinds exit with 1, and only the error text tells them
// apart.
TEST_F(LimnerThumbs, Failures) {
  struct Case {
    const char* why;
    std::string arguments;
    std::string line;  // the failure line, or empty for a usage error
  } cases[] = {
      {"no such clip", "thumbs " + dir_ + "/none.avi " + dir_ + "/s.png --size 8x8 --at 0",
       "limner: cannot open " + dir_ + "/none.avi\n"},
      {"two % in the pattern", "thumbs --frames " + dir_ + "/f%d%d.bmp --fps 1 " + dir_ + "/s.png --size 8x8 --at 0",
       "limner: the pattern holds more than one %\n"},
      {"%s in the pattern", "thumbs --frames " + dir_ + "/f%s.bmp --fps 1 " + dir_ + "/s.png --size 8x8 --at 0",
       "limner: the pattern holds a % other than %d or %0Nd\n"},
      {"no %d", "thumbs --frames " + dir_ + "/f.bmp --fps 1 " + dir_ + "/s.png --size 8x8 --at 0",
       "limner: the pattern holds no %d\n"},
      {"a side of 0", "thumbs " + dir_ + "/none.avi " + dir_ + "/s.png --size 0x8 --at 0", ""},
      {"no times", "thumbs " + dir_ + "/none.avi " + dir_ + "/s.png --size 8x8", ""},
      {"frames without fps", "thumbs --frames " + dir_ + "/f%d.bmp " + dir_ + "/s.png --size 8x8 --at 0", ""},
  };
  for (const Case& c : cases) {
    std::string out, err;
    EXPECT_EQ(RunLimnerCapturing(c.arguments, out, err), 1) << c.why;
    if (!c.line.empty())
      EXPECT_EQ(err, c.line) << c.why;
    else
      EXPECT_NE(err.find("usage"), std::string::npos) << c.why << ": " << err;
  }
}

}  // namespace
