// Splash series written by ImageMagick (BMP3 at 8 and 24 bits) and by netpbm's ppmtobmp: the
// picture inside the snapshot's frame equals ImageMagick's own decode of the frame shown then.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "flashrun.h"
#include "leakcheck.h"
#include "platform/testing_gdi.h"
#include "scratch.h"

namespace {

using namespace launcher_test;
namespace pt = platform::testing;

bool Shell(const std::string& command) { return std::system(("(" + command + ") >/dev/null 2>&1").c_str()) == 0; }

// ImageMagick's decode of a file as 0x00RRGGBB values, row by row from the top.
std::vector<uint32_t> Decode(const std::string& path, int width, int height) {
  std::vector<uint32_t> out;
  FILE* pipe = popen(("convert '" + path + "' -depth 8 rgb:- 2>/dev/null").c_str(), "r");
  if (!pipe) return out;
  std::vector<unsigned char> bytes(size_t(width) * size_t(height) * 3);
  size_t got = std::fread(bytes.data(), 1, bytes.size(), pipe);
  pclose(pipe);
  if (got != bytes.size()) return out;
  for (size_t i = 0; i < bytes.size(); i += 3) out.push_back(uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8 | bytes[i + 2]);
  return out;
}

class Interop : public limner::testing::CountedTest {
 protected:
  static void SetUpTestSuite() {
    GetCurrentTask();
    platform::RegisterProgram("limner", TestHostMain);
  }
};

TEST_F(Interop, PeerSeriesShowAsThePeerDecodesThem) {
  struct Case {
    const char* what;
    std::string make;  // %s: the output name; %d: the frame's hue
  };
  const Case cases[] = {
      {"ImageMagick 24-bit", "convert -size 37x23 gradient:'hsl(%d,90%%,50%%)'-navy -type TrueColor BMP3:%s"},
      {"ImageMagick 8-bit", "convert -size 37x23 gradient:'hsl(%d,90%%,50%%)'-navy -colors 60 -type Palette BMP3:%s"},
      {"ppmtobmp", "convert -size 37x23 gradient:'hsl(%d,90%%,50%%)'-navy ppm:- | ppmtobmp > %s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchFolder dir;
    for (int i = 0; i < 3; ++i) {
      char name[16], command[512];
      std::snprintf(name, sizeof name, "p%02d.bmp", 1 + i);
      std::string path = dir / name;
      std::snprintf(command, sizeof command, c.make.c_str(), 40 + 100 * i, path.c_str());
      ASSERT_TRUE(Shell(command)) << command;
    }
    FlashRun run;
    pt::Pixels shot;
    run.steps = {{250, [&](HWND w) { shot = pt::WindowPixels(w); }}, Close(300)};
    RunFlash(run, dir, "p01.bmp /T100 /S||");
    EXPECT_EQ(run.flashExit, 1);
    std::vector<uint32_t> expected = Decode(dir / "p03.bmp", 37, 23);
    ASSERT_EQ(expected.size(), size_t(37 * 23));
    ASSERT_EQ(shot.width, 37 + 10);
    ASSERT_EQ(shot.height, 23 + 10);
    for (int y = 0; y < 23; ++y)
      for (int x = 0; x < 37; ++x) ASSERT_EQ(shot.At(4 + x, 4 + y), expected[size_t(y) * 37 + size_t(x)]) << x << "," << y;
  }
}

}  // namespace
