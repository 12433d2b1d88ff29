// Error reporting: the texts REPORT builds, the error, fatal and out-of-memory callback chains
// driven by scripted answers to the "HU/QV" boxes, the memory manager's hooks, and the default
// fatal road that leaves the library and ends the task.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/kernel.h"
#include "platform/smartheap.h"
#include "platform/testing.h"
#include "platform/user.h"
#include "qv/huspace.h"

namespace {

using platform::testing::ScriptedMessageBoxes;

// Compared whole with the box text, so the line break after "closing" counts as much as the words.
const char kOutOfMemoryText[] =
    "HU/QV is out of memory. Please free up memory by closing\n"
    "windows and/or terminating other applications";
// Expected of both boxes: the one for a report and the one for exhausted memory.
constexpr UINT kBoxStyle = 0x2012;

// The callbacks are plain function pointers without a context argument, so what they see and
// answer travels through globals. These outlive a test, so the cases below clear or set the ones
// they read.
std::vector<std::string> g_texts;
int16_t g_errorAnswer = 1;
// Copies the text into a string, so the check does not depend on how long the reporter keeps its
// buffer. The answer 1 lets REPORT go on without running the fatal callback.
int16_t CaptureText(const char* text) {
  g_texts.emplace_back(text);
  return g_errorAnswer;
}

int g_fatalRuns = 0;
// -1 means the fatal callback has not run, which keeps it apart from a sampled nesting of 0.
int16_t g_nestingInFatal = -1;
// Returns instead of ending the task, so a test can go on after an Abort. The nesting is sampled
// here because it is 0 again by the time the allocation has returned.
void CountFatal() {
  ++g_fatalRuns;
  g_nestingInFatal = MemErrorNesting();
}

std::vector<int32_t> g_callbackBytes;
// Nonzero tells the handler that memory was freed and the allocation is worth another try; 0 hands
// the decision to the box.
int16_t g_callbackAnswer = 0;
int16_t RecordOutOfMemory(int32_t bytes) {
  g_callbackBytes.push_back(bytes);
  return g_callbackAnswer;
}

class Reporter : public ::testing::Test {
 protected:
  // HUREP is there only between HUINIT and HUEXIT, so the callback can be replaced no earlier than
  // this. Without the replacement an Abort would run the default fatal callback and end the test
  // process.
  void SetUp() override {
    HUINIT();
    HUREP->SETFATALCALLBACK(CountFatal);
  }
  void TearDown() override {
    // Clears failures that a test armed but did not use up, before HUEXIT runs.
    // OutOfMemoryRoadDoesNotRecurse, for one, arms 100 and needs only a few of them.
    platform::testing::HeapResetFaults();
    HUEXIT();
  }
};

TEST_F(Reporter, ReportTexts) {
  HUREP->SETERRORCALLBACK(CaptureText);
  struct Case {
    const char* why;
    const char *prefix, *file;
    int32_t line;
    const char *detail, *message, *expected;
  };
  const Case cases[] = {
      {"argument check with a file and a detail", "QV", "image.cpp", 12, "width", "bad size",
       "QV API argument check failed: bad size\n(image.cpp - 12 - width)\n"},
      {"the library's own run-time error", "QV", nullptr, 0, nullptr, "no tiles",
       "QV run-time error: no tiles\n"},
      {"internal error, whatever the line", "HU", nullptr, 7, nullptr, nullptr, "HU internal error\n"},
      {"internal error with a file", "QV", "tile.cpp", 40, nullptr, nullptr,
       "QV internal error\n(tile.cpp - 40)\n"},
      {"a file and line 0", "QV", "a.cpp", 0, nullptr, "m", "QV run-time error: m\n(a.cpp - 0)\n"},
      {"no prefix", nullptr, nullptr, 0, nullptr, "m", " run-time error: m\n"},
      {"a negative line", "QV", "f", -5, "d", "m", "QV API argument check failed: m\n(f - -5 - d)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Emptied for each case, so that a size of 1 proves one callback per REPORT.
    g_texts.clear();
    HUREP->REPORT(c.prefix, c.file, c.line, c.detail, c.message);
    ASSERT_EQ(g_texts.size(), 1u);
    EXPECT_EQ(g_texts[0], c.expected);
  }
  EXPECT_EQ(g_fatalRuns, 0);
}

TEST_F(Reporter, LongReportsAreCutAt255Characters) {
  HUREP->SETERRORCALLBACK(CaptureText);
  std::string message(400, 'x');
  std::string file(300, 'f');
  struct Case {
    const char* why;
    const char* file;
    std::string full;
  };
  // "QV run-time error: " takes 19 characters. The long message makes 19 + 400 + 1 = 420, so 236
  // of its x's survive and the line break is lost. The long file starts after 22 characters and
  // keeps 233 of its f's; the line number falls behind the cut and takes no part in the
  // comparison.
  const Case cases[] = {
      {"long message", nullptr, "QV run-time error: " + message + "\n"},
      {"long file", file.c_str(), "QV run-time error: m\n(" + file + " - 3)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    g_texts.clear();
    HUREP->REPORT("QV", c.file, 0, nullptr, c.file ? "m" : message.c_str());
    ASSERT_EQ(g_texts.size(), 1u);
    EXPECT_EQ(g_texts[0], c.full.substr(0, 255));
  }

  ScriptedMessageBoxes boxes({IDIGNORE});
  std::string text(400, 't');
  // Called directly because REPORT has already cut its own text to 255 characters, so a report
  // could not show that the default callback cuts too.
  EXPECT_EQ(HUDEFAULTERRORCALLBACK(text.c_str()), 1);
  ASSERT_EQ(boxes.asked().size(), 1u);
  EXPECT_EQ(boxes.asked()[0].text, text.substr(0, 255));
}

// No error callback is set here, so the reports go through the one the library starts with. Only
// Abort reaches the fatal callback; as CountFatal returns, REPORT returns as well.
TEST_F(Reporter, DefaultErrorCallbackAsksAbortRetryIgnore) {
  struct Case {
    const char* why;
    int16_t answer;
    int fatalRuns;
  };
  const Case cases[] = {
      {"Abort runs the fatal callback", IDABORT, 1},
      {"Retry goes on", IDRETRY, 0},
      {"Ignore goes on", IDIGNORE, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    g_fatalRuns = 0;
    // Built anew in each pass, so asked() holds just this case's box.
    ScriptedMessageBoxes boxes({c.answer});
    HUREP->REPORT("QV", nullptr, 0, nullptr, "lost");
    ASSERT_EQ(boxes.asked().size(), 1u);
    EXPECT_EQ(boxes.asked()[0].text, "QV run-time error: lost\n");
    EXPECT_EQ(boxes.asked()[0].caption, "HU/QV");
    EXPECT_EQ(boxes.asked()[0].style, kBoxStyle);
    EXPECT_EQ(boxes.asked()[0].owner, 0);
    EXPECT_EQ(g_fatalRuns, c.fatalRuns);
  }
}

// Null means two things. For the error and fatal callbacks it puts the default back, but for the
// out-of-memory callback it stays null, and then only the box is asked.
TEST_F(Reporter, SettersAnswerThePreviousCallback) {
  EXPECT_EQ(HUREP->SETERRORCALLBACK(CaptureText), &HUDEFAULTERRORCALLBACK);
  EXPECT_EQ(HUREP->SETERRORCALLBACK(nullptr), &CaptureText);
  {
    ScriptedMessageBoxes boxes;  // null put the default back: a report shows a box again
    HUREP->REPORT("QV", nullptr, 0, nullptr, "m");
    EXPECT_EQ(boxes.asked().size(), 1u);
  }
  EXPECT_EQ(HUREP->SETOUTOFMEMORYCALLBACK(RecordOutOfMemory), nullptr);
  EXPECT_EQ(HUREP->SETOUTOFMEMORYCALLBACK(nullptr), &RecordOutOfMemory);
  EXPECT_EQ(HUREP->outOfMemoryCallback, nullptr);
  EXPECT_EQ(HUREP->SETFATALCALLBACK(nullptr), &CountFatal);
  EXPECT_EQ(HUREP->fatalCallback, &HUDEFAULTFATALCALLBACK);
}

TEST_F(Reporter, ConstructorInstallsTheMemoryHooks) {
  EXPECT_EQ(*HUREP->REFCOUNT(), 0u);
  // The setters answer the previous handler, so setting the expected function again reads the
  // installed hook and leaves it in place.
  EXPECT_EQ(MemSetErrorHandler(QV_SH_HANDLER), &QV_SH_HANDLER);
  EXPECT_EQ(MemSetNewHandler(HUOUTOFMEMORYHANDLER), &HUOUTOFMEMORYHANDLER);
}

// The two ways an allocation can run dry. A failing qvmalloc comes in through the memory manager's
// error handler, a failing MemNewPtr through its new handler, and only the second knows the byte
// count.
enum class Road { ErrorHandler, NewHandler };

void* Allocate(Road road, size_t bytes) {
  return road == Road::ErrorHandler ? qvmalloc(bytes) : MemNewPtr(bytes);
}

// Both roads must treat the three answers alike, so the table runs once per road, six passes in
// all.
TEST_F(Reporter, OutOfMemoryBoxAnswersDecide) {
  struct Case {
    const char* why;
    int16_t answer;
    bool allocated;
    int fatalRuns;
  };
  const Case cases[] = {
      {"Retry tries the allocation again", IDRETRY, true, 0},
      {"Ignore lets it fail", IDIGNORE, false, 0},
      {"Abort runs the fatal callback and fails", IDABORT, false, 1},
  };
  for (Road road : {Road::ErrorHandler, Road::NewHandler}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.why) + (road == Road::ErrorHandler ? ", error road" : ", new road"));
      // The counters carry over between the passes; a fatal run left from an Abort case would
      // spoil the next one.
      g_fatalRuns = 0;
      g_nestingInFatal = -1;
      ScriptedMessageBoxes boxes({c.answer});
      // Exactly one allocation fails, so the second attempt after a Retry succeeds and asks no
      // second box.
      platform::testing::HeapFailNext(1);
      void* block = Allocate(road, 100);
      // ASSERT rather than EXPECT, because the next lines index the first box.
      ASSERT_EQ(boxes.asked().size(), 1u);
      EXPECT_EQ(boxes.asked()[0].text, kOutOfMemoryText);
      EXPECT_EQ(boxes.asked()[0].caption, "HU/QV");
      EXPECT_EQ(boxes.asked()[0].style, kBoxStyle);
      EXPECT_EQ(block != nullptr, c.allocated);
      EXPECT_EQ(g_fatalRuns, c.fatalRuns);
      if (c.fatalRuns) {
        EXPECT_EQ(g_nestingInFatal, 0);  // lowered from the handler's 1
      }
      EXPECT_EQ(MemErrorNesting(), 0);
      MemFreePtr(block);
    }
  }
}

// The callback comes before the box. A nonzero answer repeats the allocation and no box appears; 0
// leaves the choice to the box, which without a script is answered with Ignore.
TEST_F(Reporter, OutOfMemoryCallbackIsAskedFirst) {
  HUREP->SETOUTOFMEMORYCALLBACK(RecordOutOfMemory);
  struct Case {
    const char* why;
    Road road;
    int32_t bytes;  // what the callback is told
  };
  const Case cases[] = {
      {"the new road passes the byte count", Road::NewHandler, 100},
      {"the error road passes 0", Road::ErrorHandler, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ScriptedMessageBoxes boxes;
    g_callbackBytes.clear();
    g_callbackAnswer = 1;  // memory was freed: tried again, no box
    platform::testing::HeapFailNext(1);
    void* block = Allocate(c.road, 100);
    EXPECT_NE(block, nullptr);
    // The braces build a list with one element: {100} is a single 100, not a hundred zeros.
    EXPECT_EQ(g_callbackBytes, std::vector<int32_t>{c.bytes});
    EXPECT_TRUE(boxes.asked().empty());
    MemFreePtr(block);

    g_callbackAnswer = 0;  // nothing freed: the box decides (Ignore)
    platform::testing::HeapFailNext(1);
    EXPECT_EQ(Allocate(c.road, 100), nullptr);
    // Not cleared since the first half, so 2 stands for one call in each half.
    EXPECT_EQ(g_callbackBytes.size(), 2u);
    EXPECT_EQ(boxes.asked().size(), 1u);
  }
}

int g_allocatingCalls = 0;
bool g_innerFailed = false;
// Allocates while the handler is still at work. The inner request fails as well and must come back
// null without starting another round of callback and box.
int16_t AllocatingCallback(int32_t) {
  ++g_allocatingCalls;
  void* inner = qvmalloc(10);
  g_innerFailed = inner == nullptr;
  qvfree(inner);
  return 0;
}

TEST_F(Reporter, OutOfMemoryRoadDoesNotRecurse) {
  HUREP->SETOUTOFMEMORYCALLBACK(AllocatingCallback);
  ScriptedMessageBoxes boxes;
  // MemNewPtr uses up the first failure and the callback's qvmalloc the second. The callback then
  // answers 0 and the single box is ignored. A second call or a second box would mean that the
  // inner failure had entered the road again.
  platform::testing::HeapFailNext(2);  // the allocation and the callback's own
  EXPECT_EQ(MemNewPtr(64), nullptr);
  EXPECT_EQ(g_allocatingCalls, 1);
  EXPECT_TRUE(g_innerFailed);
  EXPECT_EQ(boxes.asked().size(), 1u);
  EXPECT_EQ(MemErrorNesting(), 0);

  // Retry goes round while the user keeps answering it, and stops with the first Ignore.
  HUREP->SETOUTOFMEMORYCALLBACK(nullptr);
  // Three scripted Retry answers cover the first three failures; the fourth failure finds the
  // script used up and gets Ignore, hence 4 boxes. The 100 armed failures keep any attempt from
  // succeeding first.
  ScriptedMessageBoxes retries({IDRETRY, IDRETRY, IDRETRY});
  platform::testing::HeapFailNext(100);
  EXPECT_EQ(qvmalloc(64), nullptr);
  EXPECT_EQ(retries.asked().size(), 4u);
}

// Only exhausted memory leads to a box. Other errors become a line of debug output, and a null
// record yields 0 with no line, so three errors leave two lines.
TEST_F(Reporter, OtherMemoryErrorsGoToTheManagersDefaultHandler) {
  ScriptedMessageBoxes boxes;
  platform::testing::ClearDebugOutput();
  int notABlock = 0;
  // The address of a local variable is no heap block, so this error arrives through the installed
  // hook, while the next two call the handler directly.
  MemFreePtr(&notABlock);
  _MEM_ERROR_INFO twice{MEM_DOUBLE_FREE, 0, nullptr};
  EXPECT_EQ(QV_SH_HANDLER(&twice), 0);
  EXPECT_EQ(QV_SH_HANDLER(nullptr), 0);
  std::vector<std::string> lines = platform::testing::DebugOutput();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "SmartHeap: invalid pointer freed\n");
  EXPECT_EQ(lines[1], "SmartHeap: block freed twice\n");
  EXPECT_TRUE(boxes.asked().empty());
}

// Writes to stderr because the death test matches its pattern against the child's stderr. HUREP
// read here shows whether HUEXIT ran before the task was ended.
void ReportTermination(HTASK task, WORD flags) {
  std::fprintf(stderr, "terminate current=%d flags=%u reporter=%s\n", task == GetCurrentTask(),
               unsigned(flags), HUREP ? "alive" : "gone");
}

// A plain TEST, since the Reporter fixture would replace the fatal callback that is being tested.
// The library is started inside the statement, so this happens in the child process.
TEST(FatalRoad, DefaultFatalCallbackLeavesTheLibraryAndEndsTheTask) {
  // In this style the child runs the test binary afresh up to the death statement, rather than
  // going on from a fork of the parent.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // An Abort on a report, and an Abort on the out-of-memory box: both end the task after HUEXIT.
  EXPECT_EXIT(
      {
        HUINIT();
        platform::testing::SetTerminateHook(ReportTermination);
        ScriptedMessageBoxes boxes({IDABORT});
        HUREP->REPORT("QV", nullptr, 0, nullptr, "fatal");
        std::fprintf(stderr, "returned\n");
        std::exit(0);
      },
      ::testing::ExitedWithCode(3), "terminate current=1 flags=1 reporter=gone");
  // The same end reached from a failing qvmalloc. If it came back, "returned" and exit code 0
  // would fail the check.
  EXPECT_EXIT(
      {
        HUINIT();
        platform::testing::SetTerminateHook(ReportTermination);
        ScriptedMessageBoxes boxes({IDABORT});
        platform::testing::HeapFailNext(1);
        qvmalloc(10);
        std::fprintf(stderr, "returned\n");
        std::exit(0);
      },
      ::testing::ExitedWithCode(3), "terminate current=1 flags=1 reporter=gone");
}

}  // namespace
