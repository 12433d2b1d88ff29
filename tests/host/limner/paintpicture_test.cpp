// `limner picture --from-dib` and `--paint` against Debian's peers: BMPs of 1, 4, 8 and 24 bits
// from netpbm come in with the pixels ImageMagick decodes, a painting at twice the size is
// PIL's nearest-neighbour resize, and NOTSRCCOPY paints the inverse, for pictures of every kind.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "run_limner.h"
#include "scratch.h"

namespace {

using limner::testing::RunLimnerCapturing;

std::string Shell(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  // This is the wait status of the shell, and for a pipeline the shell reports its last command; a
  // failure further up the pipe shows only through what the last command makes of it.
  int s = pclose(pipe);
  if (status) *status = s;
  return out;
}

// R, G, B bytes of every pixel as ImageMagick reads the file.
std::string MagickRgb(const std::string& path) {
  return Shell("/usr/bin/convert '" + path + "' -depth 8 rgb:-");
}

// A 9 x 6 colour picture made by ImageMagick, as a PPM.
void MakeSource(const std::string& ppm) {
  // The gradient runs down the rows, so a left-right flip would not show in it; the two points are
  // there to reveal one. Flipping (2,1) sideways gives (6,1), upside down (2,4), and both ways
  // (6,4), none of which is the other point at (7,4).
  int status = 0;
  Shell("/usr/bin/convert -size 9x6 gradient:'rgb(250,20,30)'-'rgb(10,200,240)' -fill 'rgb(40,90,160)' -draw "
        "'point 2,1' -draw 'point 7,4' -depth 8 PPM:'" + ppm + "'",
        &status);
  ASSERT_EQ(status, 0);
}

TEST(PaintPicture, NetpbmDibsOfEveryDepthComeInAsImageMagickDecodesThem) {
  ScratchFolder folder;
  std::string ppm = folder / "source.ppm";
  MakeSource(ppm);
  // The counts fit the depths: 2 colours in 1 bit, 16 in 4 and 200 in 8. The 24-bit case has no
  // count and goes through cat unchanged.
  struct Case {
    const char* bpp;
    const char* colours;  // pnmquant first, so the palette depths hold the picture
  } cases[] = {{"1", "2"}, {"4", "16"}, {"8", "200"}, {"24", nullptr}};
  for (const Case& c : cases) {
    std::string bmp = folder / (std::string("in") + c.bpp + ".bmp");
    std::string quant = c.colours ? "/usr/bin/pnmquant " + std::string(c.colours) + " '" + ppm + "' 2>/dev/null | "
                                  : "/usr/bin/cat '" + ppm + "' | ";
    int status = 0;
    Shell(quant + "/usr/bin/ppmtobmp -bpp " + c.bpp + " > '" + bmp + "' 2>/dev/null", &status);
    ASSERT_EQ(status, 0) << c.bpp;
    // Taken from the BMP and not from the PPM, so colours lost in pnmquant do not count as
    // differences.
    std::string expected = MagickRgb(bmp);
    // 9 x 6 pixels of 3 bytes make 162; the check also keeps a failed decode from being compared
    // as an empty string.
    ASSERT_EQ(expected.size(), 9u * 6 * 3);
    for (const char* model : {"RGBDIBMODEL", "RGBPACKEDMODEL", "RGBAPACKEDMODEL", "RGBMODEL", "RGBPLUSAMODEL"}) {
      std::string out = folder / (std::string(model) + c.bpp + ".bmp");
      std::string printed, err;
      ASSERT_EQ(RunLimnerCapturing("picture '" + bmp + "' '" + out + "' --from-dib --model " + model, printed, err), 0)
          << model << " " << c.bpp << ": " << err;
      EXPECT_EQ(MagickRgb(out), expected) << model << " from " << c.bpp << " bits";
    }
  }
}

TEST(PaintPicture, PaintingsAreNearestNeighbourResizesAndNotSrcCopyTheirInverse) {
  ScratchFolder folder;
  std::string ppm = folder / "source.ppm", bmp = folder / "source.bmp";
  MakeSource(ppm);
  int status = 0;
  Shell("/usr/bin/ppmtobmp -bpp 24 '" + ppm + "' > '" + bmp + "' 2>/dev/null", &status);
  ASSERT_EQ(status, 0);
  std::string script = folder / "peer.py";
  // The stream is a temporary, closed at the end of the statement, so the script is complete
  // before Python runs it. Its arguments are input, output, pixel mode, and "invert" or "keep".
  std::ofstream(script) << "import sys\nfrom PIL import Image, ImageOps\n"
                           "im = Image.open(sys.argv[1]).convert(sys.argv[3])\n"
                           "im = im.resize((im.width * 2, im.height * 2), Image.NEAREST)\n"
                           "if sys.argv[4] == 'invert': im = ImageOps.invert(im.convert('RGB'))\n"
                           "im.convert('RGB').save(sys.argv[2])\n";
  struct Case {
    const char* model;
    const char* mode;  // PIL's mode of the picture's pixels
  } cases[] = {{"RGBDIBMODEL", "RGB"},      {"RGBPACKEDMODEL", "RGB"}, {"RGBAPACKEDMODEL", "RGB"},
               {"RGBMODEL", "RGB"},         {"HLSAMODEL", "RGB"},      {"MONO8MODEL", "L"},
               {"MONO8DIBMODEL", "L"}};
  for (const Case& c : cases)
    for (const char* rop : {"", "SRCCOPY", "NOTSRCCOPY"}) {
      SCOPED_TRACE(std::string(c.model) + " " + rop);
      std::string png = folder / "painted.png", peer = folder / "peer.png";
      std::string printed, err;
      // 18x12 is twice the 9 x 6 source. An empty rop leaves the option out and is compared with
      // the same peer as SRCCOPY, so the default has to be a plain copy.
      std::string command = "picture '" + bmp + "' --from-dib --model " + c.model + " --paint '" + png +
                            "' --size 18x12" + (*rop ? std::string(" --rop ") + rop : std::string());
      ASSERT_EQ(RunLimnerCapturing(command, printed, err), 0) << err;
      Shell("/usr/bin/python3 '" + script + "' '" + bmp + "' '" + peer + "' " + c.mode + " " +
                (std::string(rop) == "NOTSRCCOPY" ? "invert" : "keep"),
            &status);
      ASSERT_EQ(status, 0);
      std::string ours = MagickRgb(png), theirs = MagickRgb(peer);
      ASSERT_EQ(ours.size(), theirs.size());
      // Grey levels are computed with weights of 1/256 here against PIL's of 1/65536.
      int tolerance = std::string(c.mode) == "L" ? 1 : std::string(c.model) == "HLSAMODEL" ? 2 : 0;
      // char may be signed, so the bytes pass through uint8_t first: 127 and 128 would otherwise
      // read as 127 and -128, a difference of 255 instead of 1.
      for (size_t i = 0; i < ours.size(); ++i)
        ASSERT_LE(std::abs(int(uint8_t(ours[i])) - int(uint8_t(theirs[i]))), tolerance) << "byte " << i;
    }
}

TEST(PaintPicture, BadDibsFailWithOneLine) {
  ScratchFolder folder;
  std::string bmp = folder / "bad.bmp", out = folder / "out.bmp";
  struct Case {
    const char* why;
    std::string bytes;
    const char* error;
  };
  // Builds the 54 bytes before any palette or pixels: 14 of file header, then 40 of info header
  // whose last 20 are zero. put writes the low byte first, so 54 becomes 36 00 00 00 in hex, and a
  // height of -4 wraps to FC FF FF FF.
  auto header = [](int32_t w, int32_t h, uint32_t offBits, uint16_t bits, uint32_t compression) {
    std::string b = "BM";
    auto put = [&b](uint32_t v, int n) {
      for (int i = 0; i < n; ++i) b.push_back(char(v >> (8 * i)));
    };
    put(0, 4), put(0, 4), put(offBits, 4);
    put(40, 4), put(uint32_t(w), 4), put(uint32_t(h), 4), put(1, 2), put(bits, 2), put(compression, 4);
    b.append(20, '\0');
    return b;
  };
  // Each DIB is sound except for the fault named. The negative height still has its 4 x 4 x 3 = 48
  // pixel bytes; the run-length one has a full palette of 256 x 4 = 1024 bytes, with the offset
  // moved past it. In the last, 40 rows of 120 bytes need 4800 but only 100 follow.
  Case cases[] = {
      {"not a BMP", "GIF89a and then some more bytes of nothing at all, forty and more", "is not a BMP"},
      {"a negative height", header(4, -4, 54, 24, 0) + std::string(48, '\0'), "pictures from DIBs are 1 to 65535"},
      {"the bits past the end", header(4, 4, 999, 24, 0), "the bits lie outside"},
      {"run-length rows", header(4, 4, 54 + 1024, 8, 1) + std::string(1024 + 16, '\0'), "(0x80000001)"},
      {"rows past the file", header(40, 40, 54, 24, 0) + std::string(100, '\0'), "(0x80000001)"},
  };
  for (const Case& c : cases) {
    // The temporary stream closes at the end of this statement, so the bytes are on file before
    // the command reads them.
    std::ofstream(bmp, std::ios::binary) << c.bytes;
    std::string printed, err;
    EXPECT_EQ(RunLimnerCapturing("picture '" + bmp + "' '" + out + "' --from-dib --model RGBPACKEDMODEL", printed, err),
              1)
        << c.why;
    EXPECT_NE(err.find(c.error), std::string::npos) << c.why << ": " << err;
    // Exactly one newline means that the failure is reported once, with no second message from a
    // later step.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << c.why;
  }
}

}  // namespace
