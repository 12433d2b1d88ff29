// limner text: `layout` breaks a paragraph where the independent wrap model does, makes one
// paragraph per input line, and refuses unknown faces and over-long text; `convert` turns text
// into a story block and back, copies a block unchanged, and refuses a damaged block.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "fontfolder.h"
#include "run_limner.h"

namespace {

using limner::testing::FontFolder;
using limner::testing::kDejaVu;
using limner::testing::RunLimnerCapturing;
using limner::testing::TempPath;

// Runs limner's text commands on files made for the test and judges the printed lines, the files
// written and the exit status. The fixture sets LIMNER_FONT_DIR before a test body runs, and the
// child process inherits it, so the faces come from the fixture's own font folder. File makes an
// input and Path reserves an output name; both note the path in made_ for the destructor to
// remove. Line breaks are compared as text with the output of wrap_model.py, converted blocks byte
// by byte through Slurp.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void Write(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

class TextCommand : public ::testing::Test {
 protected:
  TextCommand() : fonts_({std::string(kDejaVu) + "DejaVuSans.ttf"}) {
    setenv("LIMNER_FONT_DIR", fonts_.folder().c_str(), 1);
  }
  // This body runs before the members are destroyed, so the variable is cleared while fonts_ still
  // exists. Removing a path that was reserved but not written just fails quietly.
  ~TextCommand() override {
    unsetenv("LIMNER_FONT_DIR");
    for (const std::string& p : made_) std::remove(p.c_str());
  }
  std::string File(const std::string& name, const std::string& bytes) {
    std::string path = TempPath(name);
    Write(path, bytes);
    made_.push_back(path);
    return path;
  }
  // The name is noted before anything writes to it, so a test that an ASSERT ends early still has
  // its file removed.
  std::string Path(const std::string& name) {
    made_.push_back(TempPath(name));
    return made_.back();
  }
  FontFolder fonts_;
  std::vector<std::string> made_;
};

TEST_F(TextCommand, LayoutBreaksWhereTheWrapModelDoes) {
  const std::string text = "Sphinx of black quartz judge my vow while five boxing wizards jump quickly";
  std::string in = File("para.txt", text + "\n");
  struct Case {
    int width;
    const char* align;
    int alignCode;
    double justify;
  } cases[] = {{140, "left", 0, 0}, {210, "centre", 1, 0}, {170, "right", 2, 0}, {160, "left", 0, 1.0}};
  // Captures the first and last cell and the first and third box numbers; the other numbers must
  // be present but are not compared with the model.
  const std::regex line(R"(line \d+: (-?\d+)-(-?\d+) box (-?\d+),-?\d+,(-?\d+),-?\d+ ascent \d+)");
  for (const Case& k : cases) {
    SCOPED_TRACE(k.width);
    std::string out, err;
    char args[256];
    std::snprintf(args, sizeof args, "text layout '%s' --face 'DejaVu Sans' --size 16 --width %d --align %s --justify %g",
                  in.c_str(), k.width, k.align, k.justify);
    ASSERT_EQ(RunLimnerCapturing(args, out, err), 0) << err;
    std::string ours;
    std::istringstream lines(out);
    int count = 0;
    for (std::string l; std::getline(lines, l);) {
      std::smatch m;
      if (!std::regex_match(l, m, line)) continue;
      ++count;
      ours += m[1].str() + "-" + m[2].str() + ":" + m[3].str() + "," + m[4].str() + " ";
    }
    // Guards the regex: a line it failed to match would be skipped above, and the count would then
    // differ from the program's own.
    EXPECT_NE(out.find("story: 1 frames, " + std::to_string(count) + " lines, "), std::string::npos) << out;
    char cmd[512];
    std::snprintf(cmd, sizeof cmd, "/usr/bin/python3 %s/wrap_model.py %sDejaVuSans.ttf '%s' 16 %d %d %g", LIMNER_TEST_TOOLS,
                  kDejaVu, text.c_str(), k.width, k.alignCode, k.justify);
    FILE* p = popen(cmd, "r");
    ASSERT_NE(p, nullptr);
    char buf[4096];
    size_t n = fread(buf, 1, sizeof buf, p);
    EXPECT_EQ(pclose(p), 0);
    std::string model(buf, n);
    while (!model.empty() && model.back() == '\n') model.pop_back();
    EXPECT_EQ(ours, model);
  }
}

TEST_F(TextCommand, LayoutMakesAParagraphOfEachLineAndRefusesWhatItCannotLay) {
  std::string out, err;
  std::string in = File("lines.txt", "one\r\ntwo\n\nthree");
  ASSERT_EQ(RunLimnerCapturing("text layout '" + in + "' --face 'DejaVu Sans'", out, err), 0) << err;
  // The cells are 3 + 3 + 0 + 5 = 11: line ends, the CR included, are not cells, and the last line
  // counts even without a newline.
  EXPECT_EQ(out.substr(out.find("story:")), "story: 1 frames, 4 lines, 11 cells, length 16\n");
  EXPECT_NE(out.find("line 3: -1--1 "), std::string::npos) << "an empty paragraph has a line without cells";
  EXPECT_EQ(RunLimnerCapturing("text layout '" + in + "' --face 'No Such Face'", out, err), 1);
  EXPECT_EQ(err.rfind("limner: ", 0), 0u);
  // The first newline must be the last character. An empty text would pass here, since npos equals
  // 0 - 1, but it fails the check before.
  EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line";
  std::string big = File("big.txt", std::string(65534, 'x'));
  EXPECT_EQ(RunLimnerCapturing("text layout '" + big + "' --width 0", out, err), 1);
  EXPECT_NE(err.find("65535 positions"), std::string::npos) << err;
  EXPECT_EQ(RunLimnerCapturing("text layout '" + in + "' --align middle", out, err), 1) << "a bad command line";
}

TEST_F(TextCommand, ConvertRoundTripsTextAndBlocks) {
  std::string out, err;
  std::string txt = File("in.txt", "caf\xe9 au lait\r\nsecond line\n");
  std::string rtx = Path("story.rtx"), again = Path("again.rtx"), back = Path("back.txt");
  ASSERT_EQ(RunLimnerCapturing("text convert '" + txt + "' '" + rtx + "'", out, err), 0) << err;
  ASSERT_EQ(RunLimnerCapturing("text convert '" + rtx + "' '" + back + "'", out, err), 0) << err;
  EXPECT_EQ(Slurp(back), "caf\xe9 au lait\r\nsecond line") << "one paragraph a line, CR LF between them";
  ASSERT_EQ(RunLimnerCapturing("text convert '" + rtx + "' '" + again + "'", out, err), 0) << err;
  EXPECT_EQ(Slurp(again), Slurp(rtx)) << "a block read and written again is the same";
  // A damaged block: its first item is no longer a paragraph mark.
  std::string bytes = Slurp(rtx);
  // The offset of the items is 16 bits, low byte first: bytes 0x20 and 0x01 would give 0x0120, or
  // 288. The casts matter where char is signed, as a byte from 0x80 up would spread its sign over
  // the high bits.
  size_t items = size_t(uint8_t(bytes[6]) | uint8_t(bytes[7]) << 8);
  bytes[items] = 1;
  std::string bad = File("bad.rtx", bytes);
  EXPECT_EQ(RunLimnerCapturing("text convert '" + bad + "' '" + back + "'", out, err), 1);
  EXPECT_EQ(err, "limner: not a story block\n");
  EXPECT_EQ(RunLimnerCapturing("text convert '" + txt + "' '" + back + "'", out, err), 1) << ".txt to .txt";
}

}  // namespace
