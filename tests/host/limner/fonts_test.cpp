// limner fonts: the table before and after font files are added and removed (the font monitor
// reporting the change), look-up by name, and metrics that equal FreeType's by the fixed rules.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "fontfolder.h"
#include "run_limner.h"

namespace {

using limner::testing::FontFolder;
using limner::testing::kDejaVu;
using limner::testing::RunLimnerCapturing;

// Gives each test a font folder holding two faces and points limner at it through LIMNER_FONT_DIR.
// The tests rely on the resulting table: DejaVu Sans at index 0 and DejaVu Serif at index 1.
class FontsCommand : public ::testing::Test {
 protected:
  FontsCommand()
      : fonts_({std::string(kDejaVu) + "DejaVuSans.ttf", std::string(kDejaVu) + "DejaVuSerif.ttf"}) {
    setenv("LIMNER_FONT_DIR", fonts_.folder().c_str(), 1);
  }
  // The variable is removed before fonts_ is destroyed, because members go after the destructor
  // body. A value set before the test is not put back.
  ~FontsCommand() override { unsetenv("LIMNER_FONT_DIR"); }
  FontFolder fonts_;
};

TEST_F(FontsCommand, ListAppliesChangesThroughTheMonitor) {
  std::string mono = fonts_.Spare(std::string(kDejaVu) + "DejaVuSansMono.ttf");
  std::string out, err;
  EXPECT_EQ(RunLimnerCapturing("fonts list", out, err), 0) << err;
  EXPECT_EQ(out, "0 TrueType 0 DejaVu Sans\n1 TrueType 0 DejaVu Serif\n");
  EXPECT_EQ(
      RunLimnerCapturing(
          "fonts list --add '" + mono + "' --remove '" + fonts_.InFolder("DejaVuSerif.ttf") + "'", out, err),
      0)
      << err;
  // The table is printed before and after the change, with a blank line between. A removed font
  // keeps its row, marked absent, so index 1 is not reused and the added face gets index 2.
  EXPECT_EQ(out,
            "0 TrueType 0 DejaVu Sans\n1 TrueType 0 DejaVu Serif\n\n"
            "0 TrueType 0 DejaVu Sans\n1 absent 0 DejaVu Serif\n2 TrueType 0 DejaVu Sans Mono\n");
  std::string junk = fonts_.Scratch("junk.ttf");
  std::ofstream(junk) << "no font";
  EXPECT_EQ(RunLimnerCapturing("fonts list --add '" + junk + "'", out, err), 1);
  EXPECT_NE(err.find("limner: "), std::string::npos);
  // The first newline must also be the last character. For an empty err both sides would be npos
  // and compare equal; the check above rules that out.
  EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line";
}

TEST_F(FontsCommand, IndexAndMetrics) {
  std::string out, err;
  EXPECT_EQ(RunLimnerCapturing("fonts index 'DejaVu Serif'", out, err), 0);
  EXPECT_EQ(out, "1\n");
  EXPECT_EQ(RunLimnerCapturing("fonts index 'dejavu serif'", out, err), 0);
  // Names match by exact case. A name that is not found is an answer, -1 with status 0, not a
  // failure.
  EXPECT_EQ(out, "-1\n");
  std::string tool = std::string(LIMNER_TEST_TOOLS) + "/font_metrics_reference.py";
  // The reference script is given the size negated (-16) while limner takes it positive (16); the
  // two outputs must then match byte for byte.
  for (int size : {7, 16, 33}) {
    std::string expected, ignored;
    FILE* pipe = popen(("/usr/bin/python3 '" + tool + "' metrics '" + fonts_.InFolder("DejaVuSerif.ttf") +
                        "' 0 -" + std::to_string(size))
                           .c_str(),
                       "r");
    ASSERT_NE(pipe, nullptr);
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) expected.append(buffer, n);
    pclose(pipe);
    EXPECT_EQ(RunLimnerCapturing("fonts metrics 'DejaVu Serif' " + std::to_string(size), out, err), 0) << err;
    EXPECT_EQ(out, expected) << size;
  }
  struct Bad {
    const char* arguments;
    int status;
  };
  // Covers an unknown face, sizes 0 and 16385, an unknown subcommand, and --add given to index,
  // which does not take it.
  for (const Bad& b : {Bad{"fonts metrics 'No Face' 12", 1}, Bad{"fonts metrics 'DejaVu Serif' 0", 1},
                       Bad{"fonts metrics 'DejaVu Serif' 16385", 1}, Bad{"fonts sizes", 1},
                       Bad{"fonts index A --add x", 1}}) {
    EXPECT_EQ(RunLimnerCapturing(b.arguments, out, err), b.status) << b.arguments;
    EXPECT_EQ(err.rfind("limner: ", 0), 0u) << b.arguments;
  }
}

}  // namespace
