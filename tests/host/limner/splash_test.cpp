// limner splash: the launcher started with a command line and driven by limner's host side, end
// to end, in a folder of the test's own (the launcher names splash files relative to it).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "run_limner.h"
#include "scratch.h"

namespace {

using limner::testing::RunLimnerCapturing;

struct Here {
  std::string previous;
  explicit Here(const std::string& folder) {
    char* p = getcwd(nullptr, 0);
    previous = p ? p : "/";
    std::free(p);
    EXPECT_EQ(chdir(folder.c_str()), 0);
  }
  ~Here() { EXPECT_EQ(chdir(previous.c_str()), 0); }
};

bool Shell(const std::string& command) { return std::system(("(" + command + ") >/dev/null 2>&1").c_str()) == 0; }

TEST(SplashCommand, RunsTheLauncherAndTheHostToTheirEnd) {
  ScratchFolder dir;
  for (int i = 7; i <= 9; ++i)
    ASSERT_TRUE(Shell("convert -size 40x20 xc:'rgb(" + std::to_string(i * 20) + ",0,0)' BMP3:" + dir.path() +
                      "/s00" + std::to_string(i) + ".bmp"));
  Here here(dir.path());
  std::string out, err;
  struct Case {
    std::string arguments;
    int status;
    std::string output;  // the lines before "started:" or "shell:", then the rest
    std::string tail;
    bool hostStarts;  // limner's host side was started (the default program)
  };
  const std::string started = "started: ";
  const Case cases[] = {
      {"--png shot.png --status One --status 'Two words' -- 's007.bmp /T100 /S|Go|'", 0,
       "window: 50x30 at 487,369\nframes: 3\nstatus: One\nstatus: Two words\n", "closed: 1\n", true},
      {"-- 'none.bmp /T5'", 0, "window: 0x0 at 0,0\nframes: 0\n", "closed: 1\n", true},
      {"-- 's007.bmp \"no such/prog.exe\" -x'", 0, "frames: 3\nshell: open no such/prog.exe -x\n", "closed: 1\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    EXPECT_EQ(RunLimnerCapturing("splash " + c.arguments, out, err), c.status) << err;
    EXPECT_EQ(out.substr(0, c.output.size()), c.output);
    EXPECT_EQ(out.substr(out.size() - std::min(out.size(), c.tail.size())), c.tail);
    EXPECT_EQ(out.find(started + std::string(dir.path().empty() ? "" : "/")) != std::string::npos, c.hostStarts) << out;
  }
  // The snapshot holds the whole window, frame included.
  FILE* size = popen("identify -format '%wx%h' shot.png", "r");
  ASSERT_NE(size, nullptr);
  char text[32] = {};
  EXPECT_NE(fgets(text, sizeof text, size), nullptr);
  pclose(size);
  EXPECT_STREQ(text, "50x30");

  Shell("printf 'BMxxxxxxxxxxxxxx' > broken.bmp");
  EXPECT_EQ(RunLimnerCapturing("splash -- broken.bmp", out, err), 1);
  EXPECT_EQ(out, "frames: 1\nclosed: 0\n");
  EXPECT_EQ(err, "limner: the launcher ended with 0\n");
}

}  // namespace
