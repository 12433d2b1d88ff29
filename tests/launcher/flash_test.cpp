// The launcher as a task: its window's place and frame, the status texts the host hands over, the
// numbered series on the timer, and the roads where the splash is missing or broken and where the
// host cannot be started.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bmpfixture.h"
#include "flashrun.h"
#include "leakcheck.h"
#include "platform/testing_gdi.h"
#include "scratch.h"

namespace {

using namespace launcher_test;
namespace pt = platform::testing;

// Writes bitmaps into a scratch folder, scripts a host with timed steps, starts the launcher
// through RunFlash and checks what the run left behind. RunFlash pumps messages until the tasks
// have ended, so anything about a live window has to be captured inside a step. The steps run in
// the host's task: a run whose host does not start runs none of them. Around each test the fixture
// compares live task and window counts and has the leak checker verify its own.
class Flash : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    GetCurrentTask();
    platform::RegisterProgram("limner", TestHostMain);
  }
  void SetUp() override {
    GetCurrentTask();
    counts_.Take();
    tasks_ = platform::HandleLiveCount(platform::HandleKind::Task);
    windows_ = platform::HandleLiveCount(platform::HandleKind::Window);
  }
  void TearDown() override {
    EXPECT_EQ(platform::HandleLiveCount(platform::HandleKind::Task), tasks_) << "every task ended";
    EXPECT_EQ(platform::HandleLiveCount(platform::HandleKind::Window), windows_) << "every window went";
    counts_.Verify();
  }
  limner::testing::LeakCheck counts_;
  int tasks_ = 0, windows_ = 0;
};

// Pixel (x, y) of a picture of distinct colours.
uint32_t Pattern(int x, int y) { return uint32_t(x * 5) << 16 | uint32_t(y * 7) << 8 | uint32_t((x + y) & 0xFF); }

TEST_F(Flash, PlacesItsFramedWindowAndDrawsThePictureInside) {
  ScratchFolder dir;
  // For 50 x 30 pixels each channel of Pattern stays within its byte: red reaches 49 x 5 = 245,
  // green 29 x 7 = 203 and blue 49 + 29 = 78. A shifted or flipped picture therefore gives a
  // mismatch.
  Write(dir / "pic.bmp", Bmp24(50, 30, Pattern));
  FlashRun run;
  RECT rect{};
  pt::Pixels shot;
  run.steps = {{10, [&](HWND w) {
                  GetWindowRect(w, &rect);
                  shot = pt::WindowPixels(w);
                }},
               Close(20)};
  RunFlash(run, dir, "pic.bmp /S||");  // an empty status text leaves the picture clear
  EXPECT_EQ(run.flashExit, 1);
  ASSERT_TRUE(run.hostStarted);
  EXPECT_EQ(run.hostLine, "");
  // 50 + 2 x 4 + 2 by 30 + 2 x 4 + 2, centred on the 1024 x 768 screen.
  EXPECT_EQ(rect.left, (1024 - 60) / 2);
  EXPECT_EQ(rect.top, (768 - 40) / 2);
  EXPECT_EQ(rect.right - rect.left, 60);
  EXPECT_EQ(rect.bottom - rect.top, 40);
  ASSERT_EQ(shot.width, 60);
  ASSERT_EQ(shot.height, 40);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 50; ++x) ASSERT_EQ(shot.At(4 + x, 4 + y), Pattern(x, y)) << x << "," << y;
  // The frame: dark grey outside lines, white inner top-left, black outer bottom-right, grey band.
  const uint32_t dk = 0x404040, white = 0xFFFFFF, black = 0, grey = 0x808080;
  struct Spot {
    int x, y;
    uint32_t colour;
  };
  // The spots sit where one line hands over to the next: in row 0 dark grey still holds at x = 58
  // and black takes the corner at 59, and in column 0 the same happens between y = 38 and 39.
  const Spot spots[] = {{0, 0, dk},        {58, 0, dk},     {0, 38, dk},    {58, 20, dk},  {30, 38, dk},
                        {1, 1, white},     {57, 1, white},  {1, 37, white}, {59, 0, black}, {59, 39, black},
                        {0, 39, black},    {30, 39, black}, {2, 2, grey},   {4, 2, grey},  {2, 37, grey},
                        {55, 20, grey},    {57, 36, grey},  {30, 3, grey},  {30, 36, grey}};
  for (const Spot& s : spots) EXPECT_EQ(shot.At(s.x, s.y), s.colour) << s.x << "," << s.y;
}

// Block counts taken after each send show who owns the text's memory. A zero-terminated text in a
// global block passes to the launcher, which frees it at the next text or at the close; the other
// texts are copied and stay with the sender.
TEST_F(Flash, TakesEachStatusBlockAndFreesItsBlocks) {
  ScratchFolder dir;
  Write(dir / "pic.bmp", Solid(120, 40, 0x0000FF));
  size_t blocks = pt::GlobalBlocksInUse();
  FlashRun run;
  std::vector<size_t> during;
  auto send = [&](const char* text) {
    // The text pointer is captured by value because the parameter is gone when the step runs;
    // during is held by reference, so the test and its steps share one vector.
    return [&, text](HWND w) {
      HGLOBAL block = GlobalAlloc(GMEM_DDESHARE | GMEM_MOVEABLE, DWORD(std::strlen(text) + 1));
      // The block stays locked and is not freed here: the message hands it over together with its
      // lock.
      char* p = static_cast<char*>(GlobalLock(block));
      std::strcpy(p, text);
      SendMessage(w, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(p));
      during.push_back(pt::GlobalBlocksInUse());
    };
  };
  char own[] = "not a block";
  HGLOBAL unterminated = 0;
  pt::Pixels shot;
  run.steps = {{100, send("One")},
               {200, send("Two")},
               {300, [&](HWND w) {
                  SendMessage(w, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(own));
                  during.push_back(pt::GlobalBlocksInUse());
                  shot = pt::WindowPixels(w);
                }},
               {350, [&](HWND w) {
                  // A block without the text's zero stays its sender's; the text is copied.
                  unterminated = GlobalAlloc(GMEM_DDESHARE | GMEM_MOVEABLE, 4);
                  char* p = static_cast<char*>(GlobalLock(unterminated));
                  std::memcpy(p, "abcd", 4);
                  SendMessage(w, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(p));
                  during.push_back(pt::GlobalBlocksInUse());
                }},
               Close(400)};
  RunFlash(run, dir, "pic.bmp /C00FF00 /c000000");
  EXPECT_EQ(run.flashExit, 1);
  ASSERT_EQ(during.size(), 4u);
  EXPECT_EQ(during[0], during[1]) << "the first text's block was freed when the second came";
  EXPECT_EQ(during[1], during[2]) << "a text outside any block is copied into one of the launcher's";
  // The extra block is the sender's own; the launcher's copy took the place of the copy it held
  // before.
  EXPECT_EQ(during[3], during[2] + 1);
  ASSERT_NE(GlobalSize(unterminated), 0u) << "the sender's block is still alive";
  EXPECT_FALSE(GlobalUnlock(unterminated)) << "with the sender's one lock";
  GlobalFree(unterminated);
  EXPECT_STREQ(own, "not a block");
  EXPECT_EQ(pt::GlobalBlocksInUse(), blocks) << "the last text's block went with the window";
  char title[64];
  EXPECT_EQ(GetWindowText(run.window, title, 64), 0) << "the window is gone";
  // The text, green over its black shadow, sits in the client area's bottom-left corner.
  ASSERT_EQ(shot.width, 130);
  int green = 0, shadow = 0;
  // The scan covers columns 4 to 59 and rows 4 to 45. Rows 44 and 45 lie in the grey band below
  // the 40-row picture, clear of the black line in row 49, so frame pixels do not add to the
  // shadow count.
  for (int y = 4; y < 4 + 42; ++y)
    for (int x = 4; x < 60; ++x) {
      green += shot.At(x, y) == 0x00FF00;
      shadow += shot.At(x, y) == 0x000000;
    }
  EXPECT_GT(green, 10);
  EXPECT_GT(shadow, 10);
  EXPECT_EQ(shot.At(100, 10), 0x0000FF) << "the picture away from the text";
}

TEST_F(Flash, PlaysANumberedSeriesAndWraps) {
  ScratchFolder dir;
  const uint32_t colours[] = {0x100000, 0x200000, 0x300000, 0x400000, 0x500000, 0x600000};
  for (int i = 0; i < 6; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "s%03d.bmp", 7 + i);
    Write(dir / name, Solid(10, 10, colours[i]));
  }
  FlashRun run;
  std::vector<uint32_t> seen;
  auto look = [&](HWND w) { seen.push_back(pt::WindowPixels(w).At(8, 6)); };
  // Looks fall halfway between the timer's ticks: at 50 ms frame 0 shows, at 550 frame 5, and at
  // 650 the sixth tick has wrapped back to frame 0.
  for (DWORD t = 50; t <= 750; t += 100) run.steps.push_back({t, look});
  run.steps.push_back(Close(800));
  RunFlash(run, dir, "s007.bmp /T100 /S||");
  EXPECT_EQ(run.flashExit, 1);
  std::vector<uint32_t> expected = {colours[0], colours[1], colours[2], colours[3],
                                    colours[4], colours[5], colours[0], colours[1]};
  EXPECT_EQ(seen, expected);
}

TEST_F(Flash, MissingSplashStillStartsTheHost) {
  ScratchFolder dir;
  FlashRun run;
  RECT rect{1, 1, 1, 1};
  run.steps = {{0, [&](HWND w) { GetWindowRect(w, &rect); }}, Close(10)};
  // Naming host.exe sends the start to the shell, so limner does not run and the steps above are
  // not reached.
  RunFlash(run, dir, "none.bmp /T50 /Cff host.exe");
  EXPECT_EQ(run.flashExit, 1);
  EXPECT_FALSE(run.hostStarted) << "the program line named another program";
  ASSERT_EQ(pt::ShellRequests().size(), 1u);
  FlashRun again;
  again.steps = {{0, [&](HWND w) { GetWindowRect(w, &rect); }}, Close(10)};
  RunFlash(again, dir, "none.bmp /T50");
  EXPECT_TRUE(again.hostStarted);
  EXPECT_NE(again.window, 0);
  EXPECT_EQ(rect.right - rect.left, 0) << "no splash: the window keeps its size of 0";
  EXPECT_EQ(again.flashExit, 1);
}

// The two lines fail at different points: b.bmp keeps 30 bytes, ending inside its info header, and
// the 260-letter word is refused by the command line parser. An exit value of 0 differs from the
// -1 a run starts with.
TEST_F(Flash, BrokenSplashRefusesTheWindowAndStartsNothing) {
  ScratchFolder dir;
  std::vector<uint8_t> broken = Solid(10, 10, 0);
  broken.resize(30);
  Write(dir / "b.bmp", broken);
  for (std::string line : {std::string("b.bmp"), std::string(260, 'x')}) {
    FlashRun run;
    RunFlash(run, dir, line);
    EXPECT_EQ(run.flashExit, 0);
    EXPECT_FALSE(run.hostStarted);
    EXPECT_TRUE(pt::ShellRequests().empty());
  }
}

TEST_F(Flash, AProgramThatCannotStartGoesToTheShellAndCloses) {
  ScratchFolder dir;
  Write(dir / "pic.bmp", Solid(4, 4, 0));
  struct Case {
    std::string programLine;
    const char* file;
    const char* parameters;  // null: none
  };
  // The first word, or the quoted part without its quotes, becomes the file. Spaces between it and
  // the parameters go, while those inside the parameters stay, as in the second case.
  const Case cases[] = {
      {"nowhere.exe", "nowhere.exe", nullptr},
      {"nowhere.exe   -a  b", "nowhere.exe", "-a  b"},
      {"\"C:\\Program Files\\App\\app.exe\" doc.lsa", "C:\\Program Files\\App\\app.exe", "doc.lsa"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.programLine);
    pt::ClearDebugOutput();
    FlashRun run;
    // No step closes this splash, as no host runs; the run can end only because the launcher
    // closes itself.
    RunFlash(run, dir, "pic.bmp " + c.programLine);
    EXPECT_EQ(run.flashExit, 1) << "the splash closed itself";
    auto requests = pt::ShellRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].operation, "open");
    EXPECT_EQ(requests[0].file, c.file);
    EXPECT_EQ(requests[0].hasParameters, c.parameters != nullptr);
    if (c.parameters) {
      EXPECT_EQ(requests[0].parameters, c.parameters);
    }
    EXPECT_FALSE(requests[0].hasDirectory);
    EXPECT_EQ(requests[0].show, SW_SHOW);
    EXPECT_EQ(pt::DebugOutput().size(), 1u) << "the failed fallback says so once";
  }
}

}  // namespace
