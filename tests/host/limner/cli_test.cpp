// The shared flag parser on its own: numbers and lists of them checked against their range and
// their count, text and switches, positionals and `--`, and the errors, each naming its flag.
#include "cli.h"

#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

namespace {

using limner::cli::Args;
using limner::cli::Command;
using limner::cli::UsageError;

// Fills the handler slot of kCommand. The tests build Args themselves and never dispatch, so it is
// not run.
int Nothing(const Args&) { return 0; }

// The value names and the command name reappear in the expected messages ("--n wants N ...", "try
// asks for flag ..."), so a change here changes those strings too. A null value name marks a
// switch, which takes no word after it.
const Command kCommand = {
    "try", "[FILE...]", "a command to parse with",
    {
        {"--n", "N", "a number"},
        {"--box", "X,Y,W,H", "four numbers"},
        {"--list", "A,B...", "numbers"},
        {"--scale", "S", "a real"},
        {"--name", "TEXT", "text"},
        {"--quiet", nullptr, "a switch"},
    },
    nullptr, Nothing,
};

// The parse keeps pointers into its argv, so every line parsed stays alive for the test program.
Args Parse(std::vector<std::string> words) {
  // A list leaves its earlier elements where they are as it grows, so the words behind an earlier
  // Args do not move when a later line is parsed.
  static std::list<std::vector<std::string>> lines;
  std::vector<std::string>& kept = lines.emplace_back(std::move(words));
  std::vector<char*> argv;
  // The pointers come from the kept words, not from the parameter, which ends with this call.
  for (std::string& word : kept) argv.push_back(word.data());
  // No program name is put in front: the first word is already an argument, so Parse({"x"}) has
  // "x" as Positional(0).
  return Args(kCommand, int(argv.size()), argv.data());
}

// The message of the UsageError f throws, or "" when it throws none.
template <typename F>
std::string Refusal(F f) {
  // Only UsageError is turned into text; another exception type escapes and fails the test. Since
  // "" means nothing was thrown, comparing with a full message also proves that there was a throw.
  try {
    f();
  } catch (const UsageError& error) {
    return error.what();
  }
  return "";
}

TEST(LimnerFlags, NumbersAreWholeDecimalsInRange) {
  struct Case {
    const char* text;
    bool good;
    int64_t value;
  };
  // Both bounds are inclusive: -7 and 100 pass, -8 and 101 do not. The twenty nines exceed what
  // int64_t holds (19 digits at most), so they must be refused and not wrapped or clamped into
  // range.
  const Case cases[] = {
      {"0", true, 0},    {"-7", true, -7}, {"100", true, 100}, {"101", false, 0},  {"-8", false, 0},
      {"+5", false, 0},  {" 5", false, 0}, {"5 ", false, 0},   {"0x5", false, 0}, {"5.0", false, 0},
      {"", false, 0},    {"-", false, 0},  {"99999999999999999999", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Args args = Parse({"--n", c.text});
    if (c.good) {
      EXPECT_EQ(args.Integer("--n", -7, 100), c.value);
    } else {
      // Args was built above without complaint, so the value is checked only when Integer asks for
      // it with a range.
      EXPECT_EQ(Refusal([&] { args.Integer("--n", -7, 100); }),
                std::string("--n wants N (a number, each -7 to 100), not \"") + c.text + "\"");
    }
  }
}

TEST(LimnerFlags, ListsHaveTheirCountAndEveryMemberInRange) {
  Args args = Parse({"--box", "1,2,30,40", "--list", "5"});
  EXPECT_EQ(args.Integers("--box", 4, 0, 100), (std::vector<int64_t>{1, 2, 30, 40}));
  // A count of 0 sets no exact length, so one member is enough here; the last check of this test
  // shows that an empty text is still refused.
  EXPECT_EQ(args.Integers("--list", 0, 0, 9), (std::vector<int64_t>{5}));
  // An absent optional flag gives an empty vector, which no list that was given can produce.
  EXPECT_EQ(args.OptionalIntegers("--n", 2, 0, 9), std::vector<int64_t>{});
  // Count and separator come from the call, not from the table: --box is described as four numbers
  // but is read here as two, split by 'x'.
  EXPECT_EQ(Parse({"--box", "3x4"}).Integers("--box", 2, 1, 9, 'x'), (std::vector<int64_t>{3, 4}));
  // In order: too few, too many, an empty member in the middle, at the end and at the front, a
  // member over 100, and the wrong separator. The message is the same for each and quotes the
  // whole text, not the member at fault.
  for (const char* text : {"1,2,3", "1,2,3,4,5", "1,2,,4", "1,2,3,", ",1,2,3", "1,2,3,101", "1;2;3;4"}) {
    SCOPED_TRACE(text);
    Args bad = Parse({"--box", text});
    EXPECT_EQ(Refusal([&] { bad.Integers("--box", 4, 0, 100); }),
              std::string("--box wants X,Y,W,H (4 numbers split by ',', each 0 to 100), not \"") + text + "\"");
  }
  EXPECT_NE(Refusal([&] { Parse({"--list", ""}).Integers("--list", 0, 0, 9); }), "");
}

TEST(LimnerFlags, RealsAreFiniteAndInRange) {
  EXPECT_DOUBLE_EQ(Parse({"--scale", "0.25"}).Real("--scale", 0, 1), 0.25);
  EXPECT_DOUBLE_EQ(Parse({"--scale", "-.5"}).Real("--scale", -1, 1), -0.5);
  EXPECT_DOUBLE_EQ(Parse({"--scale", "1e-3"}).Real("--scale", 0, 1), 0.001);
  // NaN compares false with both bounds, so a plain range comparison would not catch it. 0x1p-2 is
  // 0.25 in C's hexadecimal notation and would be in range; it is refused for its form.
  for (const char* text : {"nan", "inf", "-inf", "1.5", "0.5x", "", "e3", "0x1p-2"}) {
    SCOPED_TRACE(text);
    EXPECT_NE(Refusal([&] { Parse({"--scale", text}).Real("--scale", -1, 1); }), "");
  }
  EXPECT_EQ(Parse({}).OptionalReal("--scale", 0, 1), std::nullopt);
}

TEST(LimnerFlags, TextSwitchesAndPositionals) {
  // --name takes "-x" as its value and the bare "--" is dropped, which leaves four positionals: a,
  // b, --n and -.
  Args args = Parse({"a", "--name", "-x", "b", "--quiet", "--", "--n", "-"});
  EXPECT_STREQ(args.Text("--name"), "-x") << "a value may start with a dash";
  EXPECT_TRUE(args.Switch("--quiet"));
  EXPECT_FALSE(args.Has("--n")) << "after --, flags are positionals";
  ASSERT_EQ(args.Count(), 4u);
  EXPECT_STREQ(args.Positional(0), "a");
  EXPECT_STREQ(args.Positional(2), "--n");
  EXPECT_STREQ(args.Positional(3), "-");
  EXPECT_EQ(args.Positional(4), nullptr);
  // A dash followed by a digit does not make a flag, whereas "-n" is refused as an unknown one in
  // the next test.
  Args negative = Parse({"-5,3", "--name", "x", "-0.5"});
  ASSERT_EQ(negative.Count(), 2u) << "negative numbers are values, not flags";
  EXPECT_STREQ(negative.Positional(0), "-5,3");
  EXPECT_STREQ(negative.Positional(1), "-0.5");
  EXPECT_STREQ(Parse({}).OptionalText("--name", "fallback"), "fallback");
  // At most 3 are allowed and 4 are there, so the message names the first one too many, index 3,
  // which is "-".
  EXPECT_EQ(Refusal([&] { args.Positionals(0, 3); }), "too many arguments, from \"-\"");
  EXPECT_EQ(Refusal([&] { args.Positionals(6, 7); }), "missing arguments");
  EXPECT_EQ(Refusal([&] { Parse({}).Positionals(1, 1); }), "missing an argument");
  EXPECT_EQ(Refusal([&] { Parse({"x"}).Positionals(0, 0); }), "takes no arguments, not \"x\"");
  EXPECT_EQ(Refusal([&] { Parse({}).Text("--name"); }), "missing --name");
}

TEST(LimnerFlags, TheLineItselfIsRefusedByName) {
  struct Case {
    std::vector<std::string> words;
    const char* message;
  };
  const Case cases[] = {
      {{"--zoom", "2"}, "unknown flag \"--zoom\""},
      {{"-n", "2"}, "unknown flag \"-n\""},
      {{"--n", "1", "--n", "2"}, "--n given twice"},
      {{"--quiet", "--quiet"}, "--quiet given twice"},
      {{"--n"}, "--n wants N after it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // The throw comes from building Args, before a getter is called; only the line and the table
    // are needed to find these errors.
    EXPECT_EQ(Refusal([&] { Parse(c.words); }), c.message);
  }
}

TEST(LimnerFlagsDeathTest, AFlagTheTableDoesNotDeclareIsTheCommandsFault) {
  // Asking for a flag missing from the table ends the process instead of throwing UsageError, so
  // Refusal cannot observe it. EXPECT_DEATH runs the statement in a child process and matches its
  // standard error.
  EXPECT_DEATH(Parse({}).Has("--undeclared"), "try asks for flag --undeclared");
}

}  // namespace
