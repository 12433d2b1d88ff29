// The picture commands: `limner models` lists the fifteen models, `limner pixel` converts one
// pixel (checked against PIL's grey and hue and Python's lightness and saturation), and
// `limner picture` takes a BMP that ImageMagick makes through a picture of each in-memory model
// and writes a BMP ImageMagick reads with the expected pixels.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "run_limner.h"
#include "scratch.h"

namespace {

using limner::testing::RunLimnerCapturing;

// Runs the limner program as a child process and holds its answers against fixed strings and two
// peers, Python and ImageMagick. A peer's command line goes through Shell, and its text is turned
// back into integers so that channels can be compared with a tolerance. The picture test makes its
// source with convert, lets limner write a copy, and reads both files back through MagickPixels,
// so the two sides meet in the same form. The tests share no state; files go into a ScratchFolder
// made inside the test that needs them.
std::string Shell(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  int s = pclose(pipe);
  // This is the raw wait status from pclose, not an exit code: 0 still means a normal exit with 0,
  // but an exit code of 1 arrives as 256.
  if (status) *status = s;
  return out;
}

// Converts the items with stoi, which stops at the first character that is no digit, so the
// newline ending limner's output does no harm to the last number. Empty items are dropped, not
// read as 0, so the result can be shorter than expected; an item without a number makes stoi
// throw.
std::vector<int> Numbers(const std::string& text, char separator = ',') {
  std::vector<int> out;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, separator))
    if (!item.empty()) out.push_back(std::stoi(item));
  return out;
}

TEST(PictureCommands, ModelsListsTheTableInOrder) {
  std::string out, err;
  ASSERT_EQ(RunLimnerCapturing("models", out, err), 0) << err;
  std::vector<std::string> lines;
  std::stringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 15u);
  EXPECT_EQ(lines[0], "RGBMODEL {1BE7D090-0CA2-101B-8E02-FDFDFDFDFDFD} bits 48 bytes 6 alpha no image yes");
  EXPECT_EQ(lines[11], "ALPHA8MODEL {1BE7D09C-0CA2-101B-8E02-FDFDFDFDFDFD} bits 8 bytes 1 alpha yes image no");
  EXPECT_EQ(lines[14], "ALPHA8DIBMODEL {1BE7D0A0-0CA2-101B-8E02-FDFDFDFDFDFD} bits 8 bytes 1 alpha yes image no");
}

// The cases show the scales in use. RGBPLUSAMODEL 1,2,3,4 becomes 16,32,48,64, a factor of 16, so
// 4080 stands for 255. On the way back 2040 / 16 = 127.5 gives 128, and -5 is held at 0. Pure
// green gives 149 because (150 * 255 + 128) / 256 is 149.9, cut down.
TEST(PictureCommands, PixelAnswersAndFailures) {
  struct Case {
    const char* why;
    const char* arguments;
    int status;
    const char* out;  // or the error line
  } cases[] = {
      {"names in any case; DIB bytes are B, G, R", "pixel rgbdibmodel HlsModel 0,0,255", 0, "4080,2040,4080\n"},
      {"into integers with an opaque alpha", "pixel MONO8DIBMODEL HLSAINTMODEL 128", 0, "0,128,0,255\n"},
      {"two stages", "pixel RGBDIBMODEL ALPHA8MODEL 0,255,0", 0, "149\n"},
      {"an RGBPLUSAMODEL picture through its joined buffer", "pixel RGBPLUSAMODEL RGBAMODEL 1,2,3,4", 0,
       "16,32,48,64\n"},
      {"a negative first word after --", "pixel RGBMODEL RGBAINTMODEL -- -5,4080,2040", 0, "0,255,128,255\n"},
      {"a negative first word as it stands", "pixel RGBMODEL RGBAINTMODEL -5,4080,2040", 0, "0,255,128,255\n"},
      {"no chain", "pixel HLSMODEL RGBPLUSAMODEL 1,2,3", 1, "limner: no translation from HLSMODEL to RGBPLUSAMODEL\n"},
      {"unknown model", "pixel RGBMODEL NOSUCH 1,2,3", 1, "limner: unknown colour model \"NOSUCH\"\n"},
      {"a picture over an image", "pixel MONO8MODEL RGBMODEL 1", 0, "16,16,16\n"},
      {"through the image's 32-bit pixels", "pixel RGBAPACKEDMODEL RGBAINTMODEL 10,20,30,40", 0, "10,20,30,40\n"},
  };
  for (const Case& c : cases) {
    std::string out, err;
    EXPECT_EQ(RunLimnerCapturing(c.arguments, out, err), c.status) << c.why;
    EXPECT_EQ(c.status == 0 ? out : err, c.out) << c.why;
  }
  std::string out, err;
  EXPECT_EQ(RunLimnerCapturing("pixel RGBMODEL HLSMODEL 1,2", out, err), 1);
  EXPECT_NE(err.find("usage: limner pixel"), std::string::npos);
  EXPECT_EQ(RunLimnerCapturing("pixel RGBDIBMODEL HLSMODEL 1,2,256", out, err), 1);
}

TEST(PictureCommands, GreyAndHlsAgreeWithPythonsPeers) {
  const int colours[][3] = {{255, 0, 0},   {0, 255, 0},   {0, 0, 255},    {200, 30, 60}, {10, 220, 90},
                            {128, 128, 128}, {250, 240, 10}, {3, 7, 200},   {90, 45, 180}, {255, 255, 255}};
  // One script holds the sums for the whole table, so Python starts once. It prints a line per
  // colour in table order, and the second loop relies on that order.
  std::string script = "from PIL import Image\nimport colorsys\n";
  for (const auto& c : colours) {
    script += "im = Image.new('RGB', (1, 1), (" + std::to_string(c[0]) + "," + std::to_string(c[1]) + "," +
              std::to_string(c[2]) + "))\n";
    // colorsys works on fractions from 0 to 1, hence the division here and the scaling back in the
    // print. Its hue goes unused, as PIL's HSV image gives one in 8-bit steps.
    script += "h, l, s = colorsys.rgb_to_hls(" + std::to_string(c[0]) + "/255, " + std::to_string(c[1]) + "/255, " +
              std::to_string(c[2]) + "/255)\n";
    script += "print(im.convert('L').getpixel((0, 0)), im.convert('HSV').getpixel((0, 0))[0], round(l * 255), "
              "round(s * 255))\n";
  }
  ScratchFolder folder;
  std::ofstream(folder / "peer.py") << script;
  int status = 0;
  std::string peer = Shell("/usr/bin/python3 '" + folder / "peer.py" + "'", &status);
  ASSERT_EQ(status, 0) << peer;
  std::stringstream lines(peer);
  for (const auto& c : colours) {
    int grey, hue, light, sat;
    lines >> grey >> hue >> light >> sat;
    // DIB order is blue first, so {200, 30, 60} is passed as 60,30,200.
    std::string rgb = std::to_string(c[2]) + "," + std::to_string(c[1]) + "," + std::to_string(c[0]);
    std::string out, err;
    ASSERT_EQ(RunLimnerCapturing("pixel RGBDIBMODEL MONO8DIBMODEL " + rgb, out, err), 0) << err;
    EXPECT_NEAR(std::stoi(out), grey, 1) << rgb;  // weights of 1/256 against PIL's of 1/65536
    ASSERT_EQ(RunLimnerCapturing("pixel RGBDIBMODEL HLSAINTMODEL " + rgb, out, err), 0) << err;
    std::vector<int> hls = Numbers(out);
    ASSERT_EQ(hls.size(), 4u);
    // Hue on one circle of 256 steps: pure red is at the top of the range here, at 0 in PIL.
    int apart = std::abs(hls[0] % 255 - hue % 255);
    // Greys, black and white have no hue, so 128,128,128 and 255,255,255 skip the comparison. For
    // the others the distance goes the short way round: hues 254 and 1 are 253 apart one way and
    // 255 - 253 = 2 the other, which still passes.
    if (light > 0 && light < 255 && sat > 0) {
      EXPECT_LE(std::min(apart, 255 - apart), 2) << rgb;
    }
    EXPECT_NEAR(hls[1], light, 1) << rgb;
    EXPECT_NEAR(hls[2], sat, 2) << rgb;
  }
}

// The pixels of a picture file as ImageMagick reads them, "R,G,B" per pixel in row order.
std::vector<std::string> MagickPixels(const std::string& path) {
  // od prints three bytes a line, one pixel, as decimals without offsets. The -v matters: without
  // it od replaces repeated lines with a star, and a plain background would lose pixels.
  std::string text = Shell("/usr/bin/convert '" + path + "' -depth 8 rgb:- | od -An -v -tu1 -w3");
  std::vector<std::string> pixels;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::stringstream values(line);
    int r, g, b;
    if (values >> r >> g >> b) pixels.push_back(std::to_string(r) + "," + std::to_string(g) + "," + std::to_string(b));
  }
  return pixels;
}

TEST(PictureCommands, PictureRoundTripsThroughImageMagick) {
  ScratchFolder folder;
  std::string in = folder / "in.bmp";
  int status = 0;
  // A width of 7 makes rows of 21 bytes, padded to 24 in a BMP, so a slip in the padding would
  // shift pixels. The two points change places under a half turn but differ in colour, so a turned
  // or mirrored picture does not compare equal. TrueColor keeps convert from writing a palette for
  // three colours.
  Shell("/usr/bin/convert -size 7x5 xc:'rgb(40,50,60)' -fill 'rgb(200,30,60)' -draw 'point 1,1' -fill "
        "'rgb(10,220,90)' -draw 'point 5,3' -type TrueColor BMP3:'" + in + "'",
        &status);
  ASSERT_EQ(status, 0);
  std::vector<std::string> source = MagickPixels(in);
  ASSERT_EQ(source.size(), 35u);
  struct Case {
    const char* model;
    bool grey;
    int bits;  // the 8-bit pictures give 8-bit DIBs with a grey table
  } cases[] = {{"RGBDIBMODEL", false, 24},  {"RGBMODEL", false, 24},     {"RGBAINTMODEL", false, 24},
               {"HLSMODEL", false, 24},     {"RGBPLUSAMODEL", false, 24}, {"MONO8DIBMODEL", true, 8},
               {"MONOINTMODEL", true, 24},  {"ALPHA8DIBMODEL", true, 8}, {"RGBPACKEDMODEL", false, 24},
               {"RGBAPACKEDMODEL", false, 24}, {"MONO8MODEL", true, 8}};
  for (const Case& c : cases) {
    std::string out = folder / (std::string(c.model) + ".bmp");
    std::string printed, err;
    ASSERT_EQ(RunLimnerCapturing("picture '" + in + "' '" + out + "' --model " + c.model, printed, err), 0) << err;
    EXPECT_EQ(printed, std::string(c.model) + " 7x5 -> " + out + " (" + std::to_string(c.bits) + "-bit)\n");
    std::vector<std::string> got = MagickPixels(out);
    ASSERT_EQ(got.size(), 35u) << c.model;
    for (size_t i = 0; i < 35; ++i) {
      std::vector<int> s = Numbers(source[i]), g = Numbers(got[i]);
      if (c.grey) {
        // The weights add up to 256, so white stays 255, and the 128 rounds to nearest. For
        // 200,30,60 the sum is 15400 + 4500 + 1740 + 128 = 21768, and 21768 / 256 gives 85.
        int grey = (77 * s[0] + 150 * s[1] + 29 * s[2] + 128) / 256;
        // Pictures over images take the imaging library's own grey, rounded its way.
        int slack = std::string(c.model) == "MONO8MODEL" ? 1 : 0;
        ASSERT_EQ(g.size(), 3u);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(g[size_t(k)], grey, slack) << c.model << " pixel " << i;
      } else if (std::string(c.model) == "HLSMODEL") {
        // The trip to hue, lightness and saturation and back may move a channel by up to 2, while
        // the models in the last branch must return the source exactly.
        for (int k = 0; k < 3; ++k) {
          EXPECT_NEAR(g[size_t(k)], s[size_t(k)], 2) << c.model << " pixel " << i;
        }
      } else {
        EXPECT_EQ(g, s) << c.model << " pixel " << i;
      }
    }
  }
  // A rectangle reaching past the top left keeps the picture at its offset, black around it.
  std::string part = folder / "part.bmp";
  std::string printed, err;
  ASSERT_EQ(RunLimnerCapturing("picture '" + in + "' '" + part + "' --model RGBDIBMODEL --rect -1,-1,3,3", printed, err), 0);
  std::vector<std::string> got = MagickPixels(part);
  // The rectangle is left, top, width, height: 3 by 3 from -1,-1 gives nine pixels, with row and
  // column -1 black. Source pixels are numbered y * 7 + x, so source[8] is the red point at 1,1.
  EXPECT_EQ(got, (std::vector<std::string>{"0,0,0", "0,0,0", "0,0,0", "0,0,0", source[0], source[1], "0,0,0",
                                           source[7], source[8]}));
}

TEST(PictureCommands, PictureFailuresCreateNoFile) {
  ScratchFolder folder;
  std::string in = folder / "in.bmp", out = folder / "out.bmp";
  Shell("/usr/bin/convert -size 3x2 xc:white BMP3:'" + in + "'");
  struct Case {
    std::string arguments;
    const char* error;
  } cases[] = {
      {"picture '" + in + "' '" + out + "' --model RGBMODEL --paint '" + folder / "p.png" + "' --rop NOSUCH",
       "limner: unknown raster operation \"NOSUCH\""},
      {"picture '" + in + "' --from-dib '" + out + "' --model RGBMODEL --paint '" + folder / "no/such.png" + "'",
       "limner: cannot write"},
      {"picture '" + folder / "missing.bmp" + "' --from-dib '" + out + "' --model RGBMODEL", "limner: cannot read"},
      {"picture '" + in + "' '" + out + "' --model NOSUCH", "limner: unknown colour model \"NOSUCH\""},
      {"picture '" + folder / "missing.bmp" + "' '" + out + "' --model RGBMODEL", "limner: "},
      {"picture '" + in + "' '" + folder / "no/such/folder.bmp" + "' --model RGBMODEL", "limner: cannot write"},
      {"picture '" + in + "' '" + out + "' --model RGBMODEL --rect 0,0,0,1", "limner: picture: --rect"},
  };
  for (const Case& c : cases) {
    std::string printed, err;
    EXPECT_EQ(RunLimnerCapturing(c.arguments, printed, err), 1) << c.arguments;
    // Searching backwards from position 0 can match at the very start and nowhere else, so this is
    // a prefix test; a path may follow the fixed part.
    EXPECT_EQ(err.rfind(c.error, 0), 0u) << err;
    EXPECT_FALSE(std::ifstream(out).good()) << c.arguments;
  }
  // Only a regular file is replaced: a FIFO is refused untouched; a link to a file stays a link.
  std::string fifo = folder / "fifo.bmp";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string printed, err;
  // Opening a FIFO for writing normally waits for a reader, and none comes here, so a run that did
  // so would hang the test instead of failing.
  EXPECT_EQ(RunLimnerCapturing("picture '" + in + "' '" + fifo + "' --model RGBMODEL", printed, err), 1);
  EXPECT_NE(err.find("not a regular file"), std::string::npos) << err;
  std::string file = folder / "file.bmp", link = folder / "link.bmp";
  std::ofstream(file) << "old";
  chmod(file.c_str(), 0640);
  ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
  ASSERT_EQ(RunLimnerCapturing("picture '" + in + "' '" + link + "' --model RGBMODEL", printed, err), 0) << err;
  struct stat st {};
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(MagickPixels(file).size(), 6u);
}

}  // namespace
