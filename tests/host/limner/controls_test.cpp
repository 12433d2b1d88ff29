// limner controls: a script driving the number combo prints each line and what the dialog heard
// (the combo's and the edit's notifications, commands, beeps) and the value and text at the end;
// the picture it saves opens in ImageMagick at the dialog's size with the slider's groove where
// the track is drawn; a bad script line fails naming its line.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "run_limner.h"

namespace {

using limner::testing::RunLimnerCapturing;
using limner::testing::TempPath;

std::string Script(const char* name, const char* text) {
  const std::string path = TempPath(name);
  std::ofstream(path) << text;
  return path;
}

TEST(Controls, ScriptsPrintWhatTheDialogHeard) {
  const std::string script = Script("controls.txt",
                                    "type 150\n"
                                    "key Tab\n"
                                    "focus 100\n"
                                    "key Enter\n"
                                    "press left\n"
                                    "wait 260\n"
                                    "release\n"
                                    "type x\n"
                                    "type 7\n"
                                    "key Enter\n"
                                    "key Backspace\n"
                                    "key Esc\n");
  std::string out, err;
  ASSERT_EQ(RunLimnerCapturing("controls '" + script + "' --range 0,100 --value 40", out, err), 0) << err;
  EXPECT_EQ(out,
            "> type 150\n"
            "> key Tab\n"
            "notify 3050 id=100 code=3\n"  // left the edit: 150 is shown as 100
            "> focus 100\n"
            "> key Enter\n"
            "command id=1\n"  // unmodified: the default button
            "> press left\n"
            "notify 3050 id=100 code=4\n"  // a step at once ...
            "> wait 260\n"
            "notify 3050 id=100 code=4\n"  // ... after 200 ms ...
            "notify 3050 id=100 code=4\n"  // ... and 50 ms later
            "> release\n"
            "> type x\n"
            "command id=100 code=0x8000\n"
            "beep\n"
            "> type 7\n"
            "> key Enter\n"
            "notify 2001 id=100\n"
            "notify 3050 id=100 code=1\n"
            "> key Backspace\n"
            "> key Esc\n"
            "value: 7 text: \"7\"\n");  // Esc put the saved value back
  EXPECT_EQ(err, "");
  std::remove(script.c_str());
}

TEST(Controls, ThePictureOpensInImageMagick) {
  if (access("/usr/bin/convert", X_OK) != 0) GTEST_SKIP() << "no ImageMagick";
  const std::string script = Script("picture.txt", "press track-right\nmove 120\nrelease\n");
  const std::string png = TempPath("controls.png"), txt = TempPath("controls.txt");
  std::string out, err;
  ASSERT_EQ(RunLimnerCapturing("controls '" + script + "' --png '" + png + "'", out, err), 0) << err;
  // The slider sits at (76, 10) in the dialog, 20 high: the track's rectangle 19 high, so the
  // groove's black line at y = 10 + 19 / 2 - 1, the track's face above it, grey below.
  ASSERT_EQ(std::system(("/usr/bin/convert '" + png + "' -crop 1x3+120+17 txt:'" + txt + "'").c_str()), 0);
  std::ifstream in(txt);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("0,0: (192,192,192)"), std::string::npos) << text;
  EXPECT_NE(text.find("0,1: (0,0,0)"), std::string::npos) << text;
  EXPECT_NE(text.find("0,2: (128,128,128)"), std::string::npos) << text;
  FILE* size = popen(("/usr/bin/identify -format '%w %h' '" + png + "'").c_str(), "r");
  char dims[32] = {};
  ASSERT_NE(size, nullptr);
  ASSERT_NE(std::fgets(dims, sizeof dims, size), nullptr);
  pclose(size);
  EXPECT_STREQ(dims, "246 104");
  std::remove(script.c_str());
  std::remove(png.c_str());
  std::remove(txt.c_str());
}

TEST(Controls, ABadLineFailsNamingIt) {
  struct Case {
    const char* script;
    const char* line;
  };
  const Case cases[] = {{"type 1\njump 3\n", "line 2"}, {"key F1\n", "line 1"},
                        {"press middle\n", "line 1"},   {"wait soon\n", "line 1"},
                        {"focus 101\n", "line 1"},      {"enable 2\n", "line 1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    const std::string script = Script("bad.txt", c.script);
    std::string out, err;
    EXPECT_EQ(RunLimnerCapturing("controls '" + script + "'", out, err), 1);
    EXPECT_EQ(err.rfind("limner: ", 0), 0u) << err;
    EXPECT_NE(err.find(c.line), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << "one line";
    std::remove(script.c_str());
  }
  std::string out, err;
  EXPECT_EQ(RunLimnerCapturing("controls /nonexistent/script.txt", out, err), 1);
  EXPECT_NE(err.find("cannot open"), std::string::npos);
  EXPECT_EQ(RunLimnerCapturing("controls /nonexistent/script.txt --range 5,1", out, err), 1);
  EXPECT_EQ(err.rfind("limner: controls: --range", 0), 0u) << err;
}

}  // namespace
