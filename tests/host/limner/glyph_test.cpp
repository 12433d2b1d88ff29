// limner glyph: a character written as a one-bit PNG that netpbm reads back with the printed box,
// placement through the pen words, "no image" for the break character, and the metrics lines.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "fontfolder.h"
#include "run_limner.h"

namespace {

using limner::testing::FontFolder;
using limner::testing::kDejaVu;
using limner::testing::RunLimnerCapturing;

class GlyphCommand : public ::testing::Test {
 protected:
  // fonts_ is initialised before this body runs, so the folder object exists when the variable
  // takes its name; setenv keeps its own copy of the string.
  GlyphCommand() : fonts_({std::string(kDejaVu) + "DejaVuSans.ttf"}) {
    setenv("LIMNER_FONT_DIR", fonts_.folder().c_str(), 1);
  }
  // The body runs before fonts_ is destroyed, so the variable is cleared while the folder object
  // still exists.
  ~GlyphCommand() override { unsetenv("LIMNER_FONT_DIR"); }
  FontFolder fonts_;
};

std::string Shell(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  // Stays empty when popen fails; the command's exit status is dropped, so callers judge by the
  // text alone.
  std::string out;
  char buffer[4096];
  size_t n;
  while (pipe && (n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  if (pipe) pclose(pipe);
  return out;
}

TEST_F(GlyphCommand, WritesTheGlyphAsAOneBitPng) {
  std::string png = fonts_.Scratch("g.png");
  std::string out, err;
  ASSERT_EQ(RunLimnerCapturing("glyph 'DejaVu Sans' 48 g '" + png + "' --matrix 2,0,0,0,2,0,0,0,1 --pen 10,-5", out,
                               err),
            0)
      << err;
  EXPECT_EQ(out.find("kind: TrueType\nbox: "), 0u) << out;
  unsigned w = 0, h = 0;
  ASSERT_EQ(std::sscanf(out.c_str() + out.find("box: "), "box: %u %u", &w, &h), 2);
  // DejaVu Sans advances g by about 30 at size 48, so a box wider than 40 needs the doubling that
  // the matrix asks for.
  EXPECT_GT(w, 40u);
  // netpbm reads it as a bitmap of that size.
  std::string header = Shell("/usr/bin/pngtopnm '" + png + "' 2>/dev/null | head -c 20");
  // P4 marks a raw one-bit PBM; a gray PNG would come out as P5.
  EXPECT_EQ(header.substr(0, 2), "P4");
  EXPECT_NE(header.find(std::to_string(w) + " " + std::to_string(h)), std::string::npos) << header;
  EXPECT_NE(out.find("pen: "), std::string::npos);

  // 0x20 is the space, which has no outline to draw, yet its advance is still printed along with
  // the failure status.
  EXPECT_EQ(RunLimnerCapturing("glyph 'DejaVu Sans' 48 0x20 '" + png + "'", out, err), 1);
  EXPECT_EQ(err, "limner: no image\n");
  EXPECT_NE(out.find("advance: 15 0"), std::string::npos) << out;
  EXPECT_EQ(RunLimnerCapturing("glyph 'DejaVu Sans' 48 gg '" + png + "'", out, err), 1);
  EXPECT_EQ(RunLimnerCapturing("glyph 'No Such Face' 48 g '" + png + "'", out, err), 1);
  EXPECT_EQ(err.find("limner: "), 0u);
}

TEST_F(GlyphCommand, MetricsLinePerCharacter) {
  std::string out, err;
  ASSERT_EQ(RunLimnerCapturing("glyph 'DejaVu Sans' 20 --metrics 'Ab'", out, err), 0) << err;
  // In both lines the third cell number equals the advance (14 for A, 13 for b), and the glyph box
  // lies within the cell.
  EXPECT_EQ(out,
            "0x41 glyph: 0 4 13 19 advance: 14 0 cell: 0 0 14 24 advance: 14\n"
            "0x62 glyph: 2 4 12 19 advance: 13 0 cell: 0 0 13 24 advance: 13\n");
}

}  // namespace
