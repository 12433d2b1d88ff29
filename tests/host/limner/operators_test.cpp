// `limner convert` with operator flags: tiny images made with PIL are converted with the flags of
// each case, and PIL reads the output back and compares it with what PIL computes from the input
// (or checks a property where the result is a dither or a palette of our own). Bad values fail
// with one line on standard error and status 1, the output file left as it was.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "run_limner.h"

namespace {

using limner::testing::RunLimnerCapturing;

std::string Shell(const std::string& command) {
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return "popen failed";
  std::string out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// A scratch folder with the inputs: ramp.bmp (8 x 6 RGB, every pixel its own), gray.bmp (a flat
// 128 gray, 16 x 16), light.bmp (a flat 200 gray), mono.bmp (an 11 x 5 one-bit pattern), green.bmp
// (8 x 6) and the control points of the identity and of a shift.
class ConvertOperators : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/python3";
    dir_ = ::testing::TempDir() + "/limner_ops_" + std::to_string(getpid());
    std::string made = Shell("mkdir -p '" + dir_ + "' && cd '" + dir_ +
                           "' && /usr/bin/python3 -c \"from PIL import Image\n"
                           "im = Image.new('RGB', (8, 6))\n"
                           "for y in range(6):\n"
                           "  for x in range(8): im.putpixel((x, y), (x * 30 + 5, y * 40 + 7, 200 - 11 * x - 9 * y))\n"
                           "im.save('ramp.bmp')\n"
                           "Image.new('L', (16, 16), 128).convert('RGB').save('gray.bmp')\n"
                           "Image.new('RGB', (8, 6), (0, 200, 0)).save('green.bmp')\n"
                           "Image.new('L', (16, 16), 200).convert('RGB').save('light.bmp')\n"
                           "mono = Image.new('1', (11, 5))\n"
                           "for y in range(5):\n"
                           "  for x in range(11): mono.putpixel((x, y), 255 if (x * x + y) % 3 else 0)\n"
                           "mono.save('mono.bmp')\" && echo made");
    ASSERT_EQ(made, "made\n");
    std::ofstream(dir_ + "/identity.txt") << "# the corners stay\n0 0 0 0\n8 0 8 0\n\n0 6 0 6\n8 6 8 6\n";
    std::ofstream(dir_ + "/notamesh.txt") << "0 0 0 0\n8 0 8 0\n4 6\n";
  }
  void TearDown() override {
    if (!dir_.empty()) Shell("rm -rf '" + dir_ + "'");
  }
  std::string Path(const char* name) const { return "'" + dir_ + "/" + name + "'"; }

  // PIL's verdict on out.bmp against in: "ok" or what differs. expected is a Python expression
  // of the input image im giving the image out must match within tolerance, or, starting with
  // "?", a truth about out (and im) that must hold.
  std::string Check(const char* in, const std::string& expected, int tolerance) {
    std::ofstream script(dir_ + "/check.py");
    script << "import sys\n"
              "from PIL import Image, ImageOps, ImageChops\n"
              "im = Image.open(sys.argv[1]).convert('RGB')\n"
              "out = Image.open(sys.argv[2])\n"
              "colours = len(set(out.convert('RGB').getdata()))\n"
              "white = sum(1 for p in out.convert('L').getdata() if p == 255) / (out.size[0] * out.size[1])\n"
              "expected = sys.argv[3]\n"
              "if expected.startswith('?'):\n"
              "    print('ok' if eval(expected[1:]) else 'false: %s (size %s, %d colours, white %.2f)' % "
              "(expected[1:], out.size, colours, white))\n"
              "else:\n"
              "    want = eval(expected).convert('RGB')\n"
              "    got = out.convert('RGB')\n"
              "    if want.size != got.size:\n"
              "        print('size', got.size, 'not', want.size)\n"
              "    else:\n"
              "        worst = max(max(abs(a - b) for a, b in zip(p, q)) for p, q in zip(got.getdata(), want.getdata()))\n"
              "        print('ok' if worst <= int(sys.argv[4]) else 'off by %d' % worst)\n";
    script.close();
    std::string verdict = Shell("/usr/bin/python3 '" + dir_ + "/check.py' " + Path(in) + " " + Path("out.bmp") +
                              " \"" + expected + "\" " + std::to_string(tolerance));
    return verdict.empty() ? verdict : verdict.substr(0, verdict.size() - 1);
  }

  std::string dir_;
};

// The operator cases: flags, input, and PIL's expression of the result (or a truth about it) with
// its tolerance.
struct Case {
  const char* flags;
  const char* in;
  const char* expected;
  int tolerance;
};
const Case kCases[] = {
    {"--crop 1,2,5,3", "ramp.bmp", "im.crop((1, 2, 6, 5))", 0},
    {"--invert", "ramp.bmp", "ImageOps.invert(im)", 0},
    {"--crop 2,1,4,4 --invert --crop 1,1,2,2", "ramp.bmp", "ImageOps.invert(im).crop((3, 2, 5, 4))", 0},
    {"--gray", "ramp.bmp", "im.convert('L')", 1},
    {"--scale 2,2,nearest", "ramp.bmp", "im.resize((16, 12), Image.NEAREST)", 0},
    {"--scale 2,2,nearest --crop 0,0,3,3", "ramp.bmp", "im.resize((16, 12), Image.NEAREST).crop((0, 0, 3, 3))", 0},
    {"--scale 0.5,0.5,linear", "ramp.bmp", "im.reduce(2)", 1},
    {"--scale 1,3,cubic", "gray.bmp", "im.resize((16, 48))", 1},
    {"--rotate 90", "ramp.bmp", "im.transpose(Image.ROTATE_270)", 0},
    {"--rotate -90", "ramp.bmp", "im.transpose(Image.ROTATE_90)", 0},
    {"--rotate 180", "ramp.bmp", "im.transpose(Image.ROTATE_180)", 0},
    {"--affine -1,0,0,1", "ramp.bmp", "ImageOps.mirror(im)", 0},
    {"--affine 1,0,0,-1", "ramp.bmp", "ImageOps.flip(im)", 0},
    {"--rotate 10 --crop 6,6,4,4", "gray.bmp", "im.crop((0, 0, 4, 4))", 1},
    {"--perspective 0,0,15,0,15,15,0,15 --crop 1,1,14,14", "gray.bmp", "im.crop((0, 0, 14, 14))", 0},
    {"--perspective 0,0,20,2,18,15,1,13 --crop 7,6,3,3", "gray.bmp", "im.crop((0, 0, 3, 3))", 1},
    {"--warp $DIR/identity.txt", "ramp.bmp", "im", 0},
    {"--lowpass box,3 --lowpass gaussian,5", "gray.bmp", "im", 0},
    {"--blur 0.3", "gray.bmp", "im", 1},
    {"--soften 2", "gray.bmp", "im.convert('L')", 1},
    {"--over $DIR/green.bmp", "ramp.bmp", "im", 0},
    {"--bitonal ordered:2", "gray.bmp", "?colours == 2 and 0.2 <= white <= 0.8", 0},
    {"--bitonal ordered:8", "gray.bmp", "?colours == 2 and abs(white - 0.5) < 0.02", 0},
    {"--bitonal diffuse", "gray.bmp", "?colours == 2 and abs(white - 0.5) < 0.1", 0},
    // One-bit images keep black black through the operators, and dithers write white as white.
    {"--gray", "mono.bmp", "im.convert('L')", 0},
    {"--rotate 90", "mono.bmp", "im.transpose(Image.ROTATE_270)", 0},
    {"--scale 2,2,nearest", "mono.bmp", "im.resize((22, 10), Image.NEAREST)", 0},
    {"--bitonal ordered:8", "light.bmp", "?colours == 2 and abs(white - 200 / 255) < 0.05", 0},
    {"--bitonal diffuse", "light.bmp", "?colours == 2 and abs(white - 200 / 255) < 0.05", 0},
    {"--colors 4", "ramp.bmp", "?colours <= 4 and out.mode == 'P' and out.size == im.size", 0},
    {"--gray --colors 2", "gray.bmp", "?colours == 1", 0},
};
TEST_F(ConvertOperators, FlagsGiveWhatPilComputes) {
  for (const Case& c : kCases) {
    std::string flags = c.flags;
    for (size_t at; (at = flags.find("$DIR")) != std::string::npos;) flags.replace(at, 4, dir_);
    SCOPED_TRACE(flags);
    std::remove((dir_ + "/out.bmp").c_str());
    std::string printed, err;
    ASSERT_EQ(RunLimnerCapturing("convert " + Path(c.in) + " " + Path("out.bmp") + " " + flags, printed, err), 0)
        << err;
    EXPECT_EQ(Check(c.in, c.expected, c.tolerance), "ok");
  }
}

// The BMP writer takes the chain's rows as they come, placing each by its number; with the writer's
// options step (which has no dialog for BMP) the rows go through an image first, as they do for a
// writer that cannot place rows. Both give the same file.
TEST_F(ConvertOperators, RowsWrittenAsTheyComeGiveTheImageRoadsFile) {
  for (const Case& c : kCases) {
    std::string flags = c.flags;
    for (size_t at; (at = flags.find("$DIR")) != std::string::npos;) flags.replace(at, 4, dir_);
    SCOPED_TRACE(flags);
    std::string printed, err;
    ASSERT_EQ(RunLimnerCapturing("convert " + Path(c.in) + " " + Path("rows.bmp") + " " + flags, printed, err), 0)
        << err;
    ASSERT_EQ(
        RunLimnerCapturing("convert " + Path(c.in) + " " + Path("image.bmp") + " " + flags + " --options", printed, err),
        0)
        << err;
    EXPECT_EQ(Shell("cmp " + Path("rows.bmp") + " " + Path("image.bmp") + " && echo same"), "same\n");
  }
}

TEST_F(ConvertOperators, BadValuesFailInOneLineAndLeaveTheOutput) {
  const char* cases[] = {
      "--crop 1,2,3",
      "--crop 0,0,0,4",
      "--crop 4,4,8,8",
      "--scale 2,2",
      "--scale 2,2,bilinear",
      "--scale 0,1,linear",
      "--scale a,1,cubic",
      "--blur -1",
      "--lowpass median,3",
      "--lowpass box",
      "--lowpass gaussian,-2",
      "--soften x",
      "--rotate 1e9",
      "--rotate north",
      "--affine 1,2,2,4",
      "--affine 1,0,0",
      "--perspective 0,0,1,1",
      "--perspective 0,0,1e300,0,1,1,0,1",
      "--warp $DIR/missing.txt",
      "--warp $DIR/notamesh.txt",
      "--bitonal ordered:3",
      "--bitonal halftone",
      "--colors 0",
      "--colors 257",
      "--over $DIR/missing.bmp",
      "--gray --invert --colors many",
  };
  const std::string out = dir_ + "/kept.bmp";
  for (const char* c : cases) {
    std::string flags = c;
    for (size_t at; (at = flags.find("$DIR")) != std::string::npos;) flags.replace(at, 4, dir_);
    SCOPED_TRACE(flags);
    std::ofstream(out) << "left as it was";
    std::string printed, err;
    EXPECT_EQ(RunLimnerCapturing("convert " + Path("ramp.bmp") + " '" + out + "' " + flags, printed, err), 1);
    EXPECT_EQ(err.rfind("limner: ", 0), 0u) << err;
    EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line: " << err;
    std::ifstream kept(out);
    std::stringstream text;
    text << kept.rdbuf();
    EXPECT_EQ(text.str(), "left as it was");
  }
}

TEST_F(ConvertOperators, HelpListsEveryOperator) {
  std::string printed, err;
  ASSERT_EQ(RunLimnerCapturing("help convert", printed, err), 0);
  for (const char* flag : {"--crop X,Y,W,H", "--scale SX,SY,nearest|linear|cubic", "--blur AMOUNT",
                           "--lowpass box|triangle|bspline|gaussian,SIZE", "--soften RADIUS", "--rotate DEGREES",
                           "--affine A,B,C,D", "--perspective X0,Y0,X1,Y1,X2,Y2,X3,Y3", "--warp FILE", "--gray",
                           "--bitonal ordered:N|diffuse", "--colors N", "--over FILE", "--invert", "clockwise"})
    EXPECT_NE(printed.find(flag), std::string::npos) << flag;
}

}  // namespace
