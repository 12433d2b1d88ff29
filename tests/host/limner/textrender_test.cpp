// limner text render: a plain DejaVu Sans story painted by the editor equals, pixel for pixel,
// FreeType's own mono rendering at the wrap model's places (tests/tools); the PNG opens in
// ImageMagick; scripts of keys, messages and waits print each answer and the notifications, and
// end in the story block asked for; bad input files and script lines fail with one line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fontfolder.h"
#include "run_limner.h"

namespace {

using limner::testing::FontFolder;
using limner::testing::kDejaVu;
using limner::testing::RunLimnerCapturing;
using limner::testing::TempPath;

// Runs limner's text render command and checks what it leaves behind: the picture, the transcript
// of a script and the story block. The constructor sets LIMNER_FONT_DIR, which must happen before
// the first run because the child process inherits it. Inputs go through File and outputs through
// Path, which records the names for the destructor to remove. The picture is judged by a Python
// reference program and by ImageMagick, both reached through Shell, and the rest by searching the
// text.
class TextRender : public ::testing::Test {
 protected:
  TextRender() : fonts_({std::string(kDejaVu) + "DejaVuSans.ttf"}) {
    setenv("LIMNER_FONT_DIR", fonts_.folder().c_str(), 1);
  }
  ~TextRender() override {
    unsetenv("LIMNER_FONT_DIR");
    for (const std::string& p : made_) std::remove(p.c_str());
  }
  // Path records the name before the bytes are written. The unnamed stream closes with its
  // statement, so limner finds the file complete.
  std::string File(const std::string& name, const std::string& bytes) {
    std::string path = Path(name);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  std::string Path(const std::string& name) {
    made_.push_back(TempPath(name));
    return made_.back();
  }
  // The exit status and standard error are not reported, so a peer that fails shows up as text
  // that differs from the expected answer.
  static std::string Shell(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
      char b[512];
      size_t n;
      while ((n = fread(b, 1, sizeof b, p)) > 0) out.append(b, n);
      pclose(p);
    }
    return out;
  }
  FontFolder fonts_;
  std::vector<std::string> made_;
};

TEST_F(TextRender, APlainStoryEqualsFreeTypesRenderingAtTheWrapModelsPlaces) {
  std::string text =
      "Sphinx of black quartz, judge my vow.\n"
      "The five boxing wizards jump quickly over the lazy dog again and again.\n"
      "Pack my box with five dozen liquor jugs!\n";
  std::string in = File("plain.txt", text), png = Path("plain.png"), ref = Path("plain_ref.png");
  std::string out, err;
  ASSERT_EQ(RunLimnerCapturing("text render '" + in + "' '" + png + "'", out, err), 0) << err;
  std::string diff = Shell("/usr/bin/python3 '" + std::string(LIMNER_TEST_TOOLS) + "/editor_render_reference.py' '" +
                           fonts_.folder() + "/DejaVuSans.ttf' 16 320 320 300 '" + in + "' '" + png + "' '" + ref + "'");
  // The reference program prints a count, so a crash that prints nothing cannot pass for 0
  // differences.
  EXPECT_EQ(diff, "0\n") << "pixels differing from the reference";
  EXPECT_EQ(Shell("/usr/bin/identify -format '%w %h' '" + png + "' 2>&1"), "480 320") << "ImageMagick reads it";
}

TEST_F(TextRender, ScriptsPrintAnswersAndNotificationsAndEndInTheStory) {
  std::string in = File("s.txt", "x (a/b) y\n");
  // Positions count the paragraph mark, shown as | in the listing checked below, as 0. So x is 1,
  // the space 2, and the bracketed part runs from 3 up to 8, the two places the cursor messages
  // name. The listing is asked for before the ! is typed, so it does not contain one.
  std::string script = File("s.script",
                            "# select (a/b) and stack it\n"
                            "msg RTXCURSORMOVE 0 0 3\n"
                            "msg RTXCURSORMOVE 0 1 8\n"
                            "msg RTXMAKEOUT 0 1 0\n"
                            "msg RTXENUMSTORY\n"
                            "key End\n"
                            "type !\n"
                            "wait 100\n"
                            "msg RTXUNDOSTATE\n"
                            "msg RTXUNDO\n"
                            "msg RTXGETTEXT 0 3\n"
                            "scroll v bottom\n"
                            "click 12 20\n"
                            "msg RTXCURSORPOS 0\n");
  std::string png = Path("s.png"), story = Path("s.rtx");
  std::string out, err;
  ASSERT_EQ(RunLimnerCapturing("text render '" + in + "' '" + png + "' --size 300x200 --script '" + script +
                                   "' --story '" + story + "'",
                               out, err),
            0)
      << err;
  // The notification is printed under the command that caused it, so both lines are matched as one
  // string; two separate searches would not show that they belong together.
  EXPECT_NE(out.find("> msg RTXMAKEOUT 0 1 0 = 0\n  notify WM_COMMAND id 0 code 0x0300\n"), std::string::npos) << out;
  EXPECT_NE(out.find("> msg RTXENUMSTORY = 0 \"|x ({a/b}) y\"\n"), std::string::npos) << out;
  EXPECT_NE(out.find("> msg RTXUNDOSTATE = 0 kind 2\n"), std::string::npos) << out;
  EXPECT_NE(out.find("> msg RTXCURSORPOS 0 = 0 start 1 end 1 length 1\n"), std::string::npos) << out;
  std::ifstream s(story, std::ios::binary);
  std::stringstream bytes;
  bytes << s.rdbuf();
  EXPECT_NE(bytes.str().find("OverUnderText"), std::string::npos) << "the story keeps its object";

  // The block reads back in, through the same command.
  std::string again = Path("again.png");
  EXPECT_EQ(RunLimnerCapturing("text render '" + story + "' '" + again + "'", out, err), 0) << err;
}

TEST_F(TextRender, BadInputAndScriptLinesFailWithOneLine) {
  std::string in = File("b.txt", "text\n"), png = Path("b.png");
  struct Case {
    std::string args;
    const char* says;
  } cases[] = {
      {"'" + Path("missing.txt") + "' '" + png + "'", "cannot read"},
      {"'" + File("bad.rtx", std::string(40, '\x07')) + "' '" + png + "'", "not a story block"},
      {"'" + in + "' '" + png + "' --script '" + File("b1.script", "type ok\nkey Ctrl+Nothing\n") + "'", "line 2"},
      {"'" + in + "' '" + png + "' --script '" + File("b2.script", "frobnicate\n") + "'", "line 1"},
      {"'" + in + "' '" + png + "' --script '" + File("b3.script", "msg RTXNOSUCH 1\n") + "'", "line 1"},
  };
  for (const Case& c : cases) {
    std::string out, err;
    EXPECT_EQ(RunLimnerCapturing("text render " + c.args, out, err), 1) << c.args;
    EXPECT_NE(err.find(c.says), std::string::npos) << err;
    // Counting newlines catches a second message that the search above would let through.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
}

}  // namespace
