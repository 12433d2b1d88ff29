// Library-wide data: the constants set when the library is loaded, HUINIT and HUEXIT (also under
// failing allocations), and the release of the standard spaces when the library is unloaded.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "platform/testing.h"
#include "qv/huspace.h"
#include "qv/qvtypes.h"

namespace {

using platform::testing::HeapBlocksInUse;

TEST(LibraryData, ConstantsAreSetWhenTheLibraryIsLoaded) {
  EXPECT_EQ(HUBLACK.value, 0xFF000000u);
  EXPECT_EQ(HUWHITE.value, 0xFFFFFFFFu);
  for (int b = 0; b < 4; ++b) EXPECT_EQ(HUSHIFTTABLE[b], uint32_t(8 * b));
  EXPECT_EQ(QVOFFSETORIGIN, QVSIZE(0, 0));
  EXPECT_EQ(QVSIZEANY, QVSIZE(-1, -1));
  EXPECT_EQ(QVSIZEFULL, QVSIZE(0, 0));
  EXPECT_EQ(QVPIXELZERO.count, 4);
  EXPECT_EQ(QVPIXELNULL.count, 0);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(QVPIXELZERO.value[i], 0);
    EXPECT_EQ(QVPIXELNULL.value[i], 0);
  }
  // Nothing else exists before HUINIT.
  EXPECT_EQ(HUREP, nullptr);
  EXPECT_EQ(HUNONE.REP(), nullptr);
  EXPECT_EQ(HUBITONAL.REP(), nullptr);
}

TEST(LibraryData, InitAndExit) {
  HUINIT();
  ASSERT_NE(HUREP, nullptr);
  HUREPORTER* reporter = HUREP;
  HUSPACEREP* gray = HUGRAY.REP();
  size_t blocks = HeapBlocksInUse();
  HUINIT();  // a second call keeps what exists
  EXPECT_EQ(HUREP, reporter);
  EXPECT_EQ(HUGRAY.REP(), gray);
  EXPECT_EQ(HeapBlocksInUse(), blocks);

  *HUREP->REFCOUNT() = 7;  // destroyed whatever its count
  HUEXIT();
  EXPECT_EQ(HUREP, nullptr);
  EXPECT_EQ(HeapBlocksInUse(), blocks - 1);
  EXPECT_EQ(HUGRAY.REP(), gray);  // the standard spaces stay

  HUINIT();
  EXPECT_NE(HUREP, nullptr);
  EXPECT_EQ(HUGRAY.REP(), gray);
  HUEXIT();
}

TEST(LibraryData, AFailedAllocationLeavesThatGlobalNull) {
  // HUINIT allocates: the reporter; then the object and the name of HUNONE, HURGB and HUGRAY;
  // then HUBITONAL's object, name and table. The k-th allocation fails.
  struct Case {
    long successes;
    bool reporter, none, rgb, gray, bitonal;
  };
  const Case cases[] = {
      {0, false, true, true, true, true},  {1, true, false, true, true, true},
      {2, true, false, true, true, true},  {3, true, true, false, true, true},
      {4, true, true, false, true, true},  {5, true, true, true, false, false},
      {6, true, true, true, false, false}, {7, true, true, true, true, false},
      {8, true, true, true, true, false},  {9, true, true, true, true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EXIT(
        {
          platform::testing::ScriptedMessageBoxes boxes;  // out-of-memory boxes answered Ignore
          size_t before = HeapBlocksInUse();
          platform::testing::HeapFailAfter(c.successes, 1);
          HUINIT();
          platform::testing::HeapResetFaults();
          bool ok = (HUREP != nullptr) == c.reporter && (HUNONE.REP() != nullptr) == c.none &&
                    (HURGB.REP() != nullptr) == c.rgb && (HUGRAY.REP() != nullptr) == c.gray &&
                    (HUBITONAL.REP() != nullptr) == c.bitonal;
          // Two blocks for each space made (three for HUBITONAL) and one for the reporter.
          size_t made = (HUREP ? 1 : 0) + (HUNONE.REP() ? 2 : 0) + (HURGB.REP() ? 2 : 0) +
                        (HUGRAY.REP() ? 2 : 0) + (HUBITONAL.REP() ? 3 : 0);
          std::fprintf(stderr, ok && HeapBlocksInUse() == before + made ? "as expected\n" : "wrong\n");
          std::exit(0);
        },
        ::testing::ExitedWithCode(0), "as expected")
        << "allocation " << c.successes;
  }
}

// A space that says when it goes.
struct Announced : HUNAMEDSPACEREP {
  explicit Announced(const char* name) : HUNAMEDSPACEREP(3, 0, name) {}
  ~Announced() override { std::fprintf(stderr, "%s\n", NAME()); }
};

// A two-entry map that says when it goes and how many references its base still has then.
struct AnnouncedMap : HUMAPPEDSPACEREP {
  explicit AnnouncedMap(const HUSPACE& base) : HUMAPPEDSPACEREP(base, 2, 0, nullptr, "bitonal") {}
  ~AnnouncedMap() override {
    std::fprintf(stderr, "bitonal, base held %u times\n", unsigned(*base->REFCOUNT()));
  }
};

TEST(LibraryData, UnloadReleasesTheStandardSpacesBitonalFirst) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        HUINIT();
        HUNONE = HUSPACE(new Announced("none"));
        HURGB = HUSPACE(new Announced("rgb"));
        HUGRAY = HUSPACE(new Announced("gray"));
        // Bi-tonal goes first, while HUGRAY still holds gray as well.
        HUBITONAL = HUSPACE(new AnnouncedMap(HUGRAY));
        static HUSPACE* held = new HUSPACE(HURGB);  // a reference kept elsewhere outlives the unload
        std::fprintf(stderr, "exit %d\n", held != nullptr);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "exit 1\nbitonal, base held 2 times\ngray\nnone\n");
}

}  // namespace
