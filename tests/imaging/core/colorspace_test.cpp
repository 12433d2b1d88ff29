// Colour spaces: the standard spaces, table, ramp and cube spaces, entries kept inside the 256-entry
// table, copy-on-write entries, CLONE against EQUAL, and how long representations live.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/testing.h"
#include "qv/huspace.h"

namespace {

// Exercises reference-counted colour spaces through HUSPACE handles, with expected entries worked
// out by hand or by separate index arithmetic. A colour is a packed 32-bit value whose bytes 0 to
// 2 are the colour bands and whose top byte is alpha, and the helper here extracts one byte of it.
// Calls through the arrow act on the representation that handles share, while SETENTRY on the
// handle itself first makes a private copy if the representation is shared. HUINIT must run before
// the standard spaces are used and HUEXIT after each test. Heap block counts and injected
// allocation failures check ownership.
uint32_t Band(HURGB8 colour, int band) { return (colour.value >> (8 * band)) & 0xFF; }

class ColourSpaces : public ::testing::Test {
 protected:
  void SetUp() override { HUINIT(); }
  // A failed ASSERT leaves a test early, possibly with heap faults still armed, so they are
  // cleared before HUEXIT runs.
  void TearDown() override {
    platform::testing::HeapResetFaults();
    HUEXIT();
  }
};

TEST_F(ColourSpaces, StandardSpaces) {
  struct Case {
    const char* label;
    const HUSPACE* space;
    const char* name;
    int16_t kind;
    int32_t bands;
    bool visual, mapped, gray;
    int32_t entries;
  };
  const Case cases[] = {
      {"HUNONE", &HUNONE, "non-visual", 0, 0, false, false, false, 0},
      {"HURGB", &HURGB, "uncalibrated RGB", 4, 3, true, false, false, 0},
      {"HUGRAY", &HUGRAY, "uncalibrated gray scale", 3, 1, true, false, true, 0},
      {"HUBITONAL", &HUBITONAL, "default bi-tonal", 1, 1, true, true, true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    HUSPACEREP* rep = c.space->REP();
    ASSERT_NE(rep, nullptr);
    EXPECT_STREQ(rep->NAME(), c.name);
    EXPECT_EQ(rep->KIND(), c.kind);
    EXPECT_EQ(rep->BANDS(), c.bands);
    EXPECT_EQ(rep->ISVISUAL() != 0, c.visual);
    EXPECT_EQ(rep->ISMAPPED() != 0, c.mapped);
    EXPECT_EQ(rep->ISGRAYMAP() != 0, c.gray);
    EXPECT_EQ(rep->ENTRYCOUNT(), c.entries);
    EXPECT_EQ(rep->ATTRIBUTE(), 0);
    EXPECT_TRUE(rep->EQUAL(rep));
  }
  // Both are named, visual spaces without entries, yet they are different representations and so
  // not equal.
  EXPECT_FALSE(HURGB->EQUAL(HUGRAY.REP()));
}

TEST_F(ColourSpaces, BitonalIsBlackAndWhiteOverGray) {
  EXPECT_EQ(HUBITONAL->ENTRY(0).value, 0xFF000000u);
  EXPECT_EQ(HUBITONAL->ENTRY(1).value, 0xFFFFFFFFu);
  // ENTRY and ENTRYAT must agree for an index inside the table.
  EXPECT_EQ(HUBITONAL->ENTRYAT(1).value, 0xFFFFFFFFu);
  EXPECT_TRUE(HUBITONAL->BASESPACE()->EQUAL(HUGRAY.REP()));
  EXPECT_TRUE(HUBITONAL->ISTWOENTRY());
  EXPECT_EQ(HUBITONAL->FIRSTINDEX(), 0);
  EXPECT_EQ(HUBITONAL->RAMPDIMENSIONS(), 1);
  EXPECT_EQ(HUBITONAL->LEVELS()[0], 2u);
  // With a single axis the level is the entry index, so level 1 reads the white entry.
  EXPECT_EQ(HUBITONAL->BANDVALUE(0, 1), 255);

  // What a named space answers for the mapped operations.
  EXPECT_TRUE(HUGRAY->BASESPACE()->EQUAL(HUNONE.REP()));
  // Without a table the answers are fixed: opaque black for an entry, null for the table, the
  // levels and a clone, and 0 for a band value. Callers must therefore check CLONE for null.
  EXPECT_EQ(HURGB->ENTRY(0).value, 0xFF000000u);
  EXPECT_EQ(HURGB->TABLE(), nullptr);
  EXPECT_EQ(HURGB->LEVELS(), nullptr);
  EXPECT_EQ(HURGB->CLONE(), nullptr);
  EXPECT_EQ(HURGB->BANDVALUE(0, 0), 0);
}

TEST_F(ColourSpaces, SixCubedColourCube) {
  // Six levels on three axes make 6 × 6 × 6 = 216 entries. Band 0 varies fastest, so one step in
  // bands 0, 1 and 2 moves the index by 1, 6 and 36.
  const int32_t levels[3] = {6, 6, 6};
  HUSPACE cube(HUSPACEREPCONSTRUCTOR2(HURGB, levels, 0, HUBLACK, HUWHITE, "cube"));
  ASSERT_NE(cube.REP(), nullptr);
  EXPECT_EQ(cube->KIND(), 2);
  EXPECT_EQ(cube->RAMPDIMENSIONS(), 3);
  EXPECT_EQ(cube->ENTRYCOUNT(), 216);
  EXPECT_EQ(cube->LEVELS()[0], 6u);
  EXPECT_EQ(cube->LEVELS()[2], 6u);
  // The level after the last axis reads as 0, so LEVELS has a readable fourth element even for a
  // cube.
  EXPECT_EQ(cube->LEVELS()[3], 0u);
  EXPECT_EQ(cube->ENTRY(1).value, 0xFF000033u);
  EXPECT_EQ(cube->ENTRY(6).value, 0xFF003300u);
  EXPECT_EQ(cube->ENTRY(36).value, 0xFF330000u);
  EXPECT_EQ(cube->ENTRY(215).value, 0xFFFFFFFFu);
  EXPECT_EQ(cube->ENTRY(216).value, 0u);  // cleared, outside the cube

  // Six levels span 0 to 255 in five steps of 255 / 5 = 51.
  const uint32_t axis[6] = {0, 51, 102, 153, 204, 255};
  for (int level = 0; level < 6; ++level)
    for (int band = 0; band < 3; ++band) EXPECT_EQ(cube->BANDVALUE(band, level), int32_t(axis[level]));
  // Splits the index back into one level per band. Index 100 gives 100 % 6 = 4, 100 / 6 % 6 = 4
  // and 100 / 36 = 2, hence 204, 204 and 102.
  for (int k = 0; k < 216; ++k) {
    HURGB8 entry = cube->ENTRY(k);
    ASSERT_EQ(Band(entry, 0), axis[k % 6]) << k;
    ASSERT_EQ(Band(entry, 1), axis[k / 6 % 6]) << k;
    ASSERT_EQ(Band(entry, 2), axis[k / 36]) << k;
    ASSERT_EQ(Band(entry, 3), 0xFFu) << k;
  }
}

TEST_F(ColourSpaces, FiveLevelGrayRamp) {
  const int32_t levels[1] = {5};
  HUSPACE ramp(HUSPACEREPCONSTRUCTOR2(HUGRAY, levels, 0, HUBLACK, HUWHITE, nullptr));
  ASSERT_NE(ramp.REP(), nullptr);
  // Each step is 255 / 4 = 63.75, and 0.5 is added before truncation: step 1 is 64.25, giving 64,
  // and step 3 is 191.75, giving 191.
  const uint32_t expected[5] = {0, 64, 128, 191, 255};
  for (int i = 0; i < 5; ++i) {
    for (int band = 0; band < 3; ++band) EXPECT_EQ(Band(ramp->ENTRY(i), band), expected[i]);
    EXPECT_EQ(Band(ramp->ENTRY(i), 3), 0xFFu);
    EXPECT_EQ(ramp->BANDVALUE(0, i), int32_t(expected[i]));
  }
  EXPECT_EQ(ramp->KIND(), 2);
  EXPECT_EQ(ramp->RAMPDIMENSIONS(), 1);
  EXPECT_EQ(ramp->ENTRYCOUNT(), 5);
  EXPECT_TRUE(ramp->ISGRAYMAP());
  EXPECT_EQ(ramp->NAME(), nullptr);
}

TEST_F(ColourSpaces, SingleLevelAxesKeepTheFromColour) {
  // A ramp of one step: the from colour, alpha forced to 0xFF.
  const int32_t one[1] = {1};
  // One level leaves no step to divide by, so this also guards against a division by levels - 1 =
  // 0.
  HUSPACE ramp(HUSPACEREPCONSTRUCTOR2(HUGRAY, one, 0, HURGB8(0x80102030), HUWHITE, "one"));
  ASSERT_NE(ramp.REP(), nullptr);
  EXPECT_EQ(ramp->ENTRYCOUNT(), 1);
  EXPECT_EQ(ramp->ENTRY(0).value, 0xFF102030u);

  // A cube with bands 0 and 2 of one level: those bands stay at from, band 1 runs 20 -> 100.
  const int32_t flat[3] = {1, 3, 1};
  HUSPACE cube(HUSPACEREPCONSTRUCTOR2(HURGB, flat, 0, HURGB8(0xFF1E140A), HURGB8(0xFF3264C8), "flat"));
  ASSERT_NE(cube.REP(), nullptr);
  EXPECT_EQ(cube->ENTRYCOUNT(), 3);
  EXPECT_EQ(cube->ENTRY(0).value, 0xFF1E140Au);
  EXPECT_EQ(cube->ENTRY(1).value, 0xFF1E3C0Au);  // 20.5 + 80 / 2 = 60.5
  EXPECT_EQ(cube->ENTRY(2).value, 0xFF1E640Au);
}

TEST_F(ColourSpaces, TwoEntryTableIsBitonalUntilItGrows) {
  const HURGB8 colours[2] = {0xFF102030, 0xFF405060};
  HUSPACE space(HUSPACEREPCONSTRUCTOR1(HURGB, 2, 0, colours, nullptr));
  ASSERT_NE(space.REP(), nullptr);
  EXPECT_EQ(space->KIND(), 1);
  EXPECT_TRUE(space->ISTWOENTRY());
  EXPECT_EQ(space->RAMPDIMENSIONS(), 1);
  EXPECT_EQ(space->LEVELS()[0], 2u);
  EXPECT_EQ(space->ENTRY(1).value, 0xFF405060u);
  EXPECT_TRUE(space->BASESPACE()->EQUAL(HURGB.REP()));

  // The first free index extends the table to three entries. It then stops being the two-entry
  // kind and, with 0 ramp dimensions, is not a ramp either.
  space->SETENTRY(2, 0xFF000000);
  EXPECT_EQ(space->KIND(), 2);
  EXPECT_EQ(space->RAMPDIMENSIONS(), 0);
  EXPECT_FALSE(space->ISTWOENTRY());
  EXPECT_EQ(space->ENTRYCOUNT(), 3);
}

TEST_F(ColourSpaces, EmptyTables) {
  // An empty table still remembers the start index it was given.
  HUSPACE atSeven(HUSPACEREPCONSTRUCTOR1(HUGRAY, 0, 7, nullptr, "empty"));
  ASSERT_NE(atSeven.REP(), nullptr);
  EXPECT_EQ(atSeven->FIRSTINDEX(), 7);
  EXPECT_EQ(atSeven->ENTRYCOUNT(), 0);

  // Empty at index 0 its last index is 0xFFFFFFFF as unsigned: nothing may scan up to there, and
  // a first entry set afterwards is counted.
  HUSPACE atZero(HUSPACEREPCONSTRUCTOR1(HUGRAY, 0, 0, nullptr, "empty"));
  ASSERT_NE(atZero.REP(), nullptr);
  EXPECT_EQ(atZero->ENTRYCOUNT(), 0);
  EXPECT_FALSE(atZero->ISTWOENTRY());
  // No entry contradicts gray, so an empty table counts as a gray map. The entry set next has 0xFF
  // in band 0 and 0 in the others, which ends that.
  EXPECT_TRUE(atZero->ISGRAYMAP());
  atZero->SETENTRY(0, 0xFF0000FF);
  EXPECT_EQ(atZero->ENTRYCOUNT(), 1);
  EXPECT_FALSE(atZero->ISGRAYMAP());
  const HURGB8 two[2] = {0xFF010101, 0xFF020202};
  HUSPACE filled(HUSPACEREPCONSTRUCTOR1(HUGRAY, 0, 0, nullptr, "empty"));
  filled->SETENTRIES(2, 0, two);
  EXPECT_EQ(filled->ENTRYCOUNT(), 2);
  EXPECT_EQ(filled->ENTRY(1).value, 0xFF020202u);
}

TEST_F(ColourSpaces, ConstructionKeepsEntriesInsideTheTable) {
  HURGB8 colours[300];
  // Each colour carries its own source index in the low bits, so a value read back tells which
  // source item landed there.
  for (int i = 0; i < 300; ++i) colours[i] = 0xFF000000u + i;
  struct Case {
    const char* why;
    int32_t count, first;
    int32_t firstIndex, entries;
    int32_t probe;    // an index to read back
    uint32_t colour;  // what it holds
  };
  // Items that fall outside 0..255 are dropped and the rest keep their places. Five items from -3
  // lose the first three, so source item 3 lands at index 0. A start past the end is clamped to
  // 255 with no entries, and a negative count is taken as 0.
  const Case cases[] = {
      {"runs past the end", 10, 250, 250, 6, 255, 0xFF000005},
      {"starts before the table", 5, -3, 0, 2, 0, 0xFF000003},
      {"starts after the table", 4, 300, 255, 0, 255, 0},
      {"more than 256 entries", 300, 0, 0, 256, 255, 0xFF0000FF},
      {"negative count", -4, 10, 10, 0, 10, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    HUSPACE space(HUSPACEREPCONSTRUCTOR1(HURGB, c.count, c.first, colours, "t"));
    ASSERT_NE(space.REP(), nullptr);
    EXPECT_EQ(space->FIRSTINDEX(), c.firstIndex);
    EXPECT_EQ(space->ENTRYCOUNT(), c.entries);
    EXPECT_EQ(space->ENTRY(c.probe).value, c.colour);
  }

  const int32_t tall[1] = {100};
  HUSPACE ramp(HUSPACEREPCONSTRUCTOR2(HUGRAY, tall, 200, HUBLACK, HUWHITE, "r"));
  // Starting at 200, just indexes 200 to 255 fit, which is 56 of the 100 levels. The step size
  // still comes from all 100, so the cut ramp ends at mid gray instead of white.
  EXPECT_EQ(ramp->ENTRYCOUNT(), 56);
  // Step 55 of 99: 0.5 + 55 × 255 / 99 = 142.16...
  EXPECT_EQ(ramp->ENTRY(255).value, 0xFF8E8E8Eu);
  const int32_t big[3] = {10, 10, 10};
  HUSPACE cube(HUSPACEREPCONSTRUCTOR2(HURGB, big, 0, HUBLACK, HUWHITE, "c"));
  // The 1000 colours of this cube are cut to 256, and index 255 splits as 5 + 5 × 10 + 2 × 100.
  EXPECT_EQ(cube->ENTRYCOUNT(), 256);
  // Entry 255 is step (5, 5, 2) of 9: 0.5 + 5 × 255 / 9 = 142.16..., 0.5 + 2 × 255 / 9 = 57.16...
  EXPECT_EQ(cube->ENTRY(255).value, 0xFF398E8Eu);
  EXPECT_EQ(cube->BANDVALUE(2, 9), 0);  // entry 900 lies past the table
  // Band 1 at level 9 is entry 90, which lies inside the table and has the full value.
  EXPECT_EQ(cube->BANDVALUE(1, 9), 255);
}

TEST_F(ColourSpaces, OperationsKeepEntriesInsideTheTable) {
  HURGB8 ten[10];
  for (int i = 0; i < 10; ++i) ten[i] = 0xFF000000u + i;
  HUSPACE space(HUSPACEREPCONSTRUCTOR1(HURGB, 2, 0, ten, "t"));
  ASSERT_NE(space.REP(), nullptr);

  // Writes outside 0..255 are ignored and must not change the entry count or the kind.
  space->SETENTRY(256, 0xFFFFFFFF);
  space->SETENTRY(-1, 0xFFFFFFFF);
  EXPECT_EQ(space->ENTRYCOUNT(), 2);
  EXPECT_EQ(space->KIND(), 1);

  space->SETENTRIES(10, 250, ten);
  // The used range runs from the first index to the highest one written, so 0 to 255 counts as 256
  // entries although 2 to 249 were not set here.
  EXPECT_EQ(space->ENTRYCOUNT(), 256);
  EXPECT_EQ(space->ENTRY(250).value, 0xFF000000u);
  EXPECT_EQ(space->ENTRY(255).value, 0xFF000005u);
  EXPECT_EQ(space->KIND(), 2);

  HURGB8 out[10];
  // A marker value shows which output items GETENTRIES leaves untouched.
  for (HURGB8& o : out) o = 0xDEADBEEF;
  space->GETENTRIES(10, 250, out);
  EXPECT_EQ(out[5].value, 0xFF000005u);
  EXPECT_EQ(out[6].value, 0xDEADBEEFu);
  for (HURGB8& o : out) o = 0xDEADBEEF;
  // Indexes -2 and -1 are skipped without shifting the rest, so entry 0 arrives in out[2] and
  // out[0] keeps its marker.
  space->GETENTRIES(4, -2, out);
  EXPECT_EQ(out[0].value, 0xDEADBEEFu);
  EXPECT_EQ(out[2].value, 0xFF000000u);

  EXPECT_EQ(space->ENTRY(300).value, 0xFF000000u);
  EXPECT_EQ(space->ENTRY(-1).value, 0xFF000000u);
  EXPECT_EQ(space->ENTRYAT(256).value, 0xFF000000u);
}

TEST_F(ColourSpaces, CopyFromTakesTheOtherSpacesUsedEntries) {
  const HURGB8 three[3] = {0xFF111111, 0xFF222222, 0xFF333333};
  HUSPACE source(HUSPACEREPCONSTRUCTOR1(HUGRAY, 3, 20, three, "s"));
  HUSPACE target(HUSPACEREPCONSTRUCTOR1(HUGRAY, 2, 0, nullptr, "t"));
  // Entries keep their indexes: the source uses 20 to 22, so the target, which starts at 0, grows
  // to 22 - 0 + 1 = 23 entries.
  target->COPYFROM(source);
  EXPECT_EQ(target->FIRSTINDEX(), 0);
  EXPECT_EQ(target->ENTRYCOUNT(), 23);
  EXPECT_EQ(target->ENTRY(22).value, 0xFF333333u);
  EXPECT_EQ(target->KIND(), 2);
  target->COPYFROM(HURGB);  // a named space has no entries
  EXPECT_EQ(target->ENTRYCOUNT(), 23);
  // Copying a space onto itself must leave its entries as they are.
  target->COPYFROM(target);
  EXPECT_EQ(target->ENTRY(21).value, 0xFF222222u);
}

TEST_F(ColourSpaces, GrayMapLooksAtTheColourBandsOnly) {
  // The three alpha bytes differ and are ignored; what matters is that bands 0 to 2 of each entry
  // match.
  const HURGB8 grays[3] = {0x00000000, 0x12808080, 0xFFFFFFFF};
  HUSPACE space(HUSPACEREPCONSTRUCTOR1(HURGB, 3, 4, grays, "g"));
  EXPECT_TRUE(space->ISGRAYMAP());
  // Band 1 is 0x81 while its neighbours are 0x80, so a difference of one is enough to lose the
  // gray property.
  space->SETENTRY(5, 0xFF808180);
  EXPECT_FALSE(space->ISGRAYMAP());
  space->SETENTRY(5, 0x00818181);
  EXPECT_TRUE(space->ISGRAYMAP());
  space->SETENTRY(7, 0xFF010203);  // extends the used entries to 4..7
  EXPECT_FALSE(space->ISGRAYMAP());
}

TEST_F(ColourSpaces, CloneIsAPrivateCopyThatIsNotEqual) {
  const int32_t levels[3] = {2, 3, 4};
  HUSPACE cube(HUSPACEREPCONSTRUCTOR2(HURGB, levels, 10, HUBLACK, HUWHITE, "cube"));
  HUSPACE clone(cube->CLONE());
  ASSERT_NE(clone.REP(), nullptr);
  // EQUAL tells representations apart even when their contents match, whereas copying a handle
  // shares the representation and compares equal.
  EXPECT_FALSE(clone->EQUAL(cube.REP()));
  EXPECT_FALSE(cube->EQUAL(clone.REP()));
  HUSPACE copy = cube;
  EXPECT_TRUE(copy->EQUAL(cube.REP()));

  EXPECT_STREQ(clone->NAME(), "cube");
  // The text is the same but the pointer differs, so the clone's name does not depend on the
  // original staying alive.
  EXPECT_NE(clone->NAME(), cube->NAME());
  EXPECT_EQ(clone->KIND(), cube->KIND());
  EXPECT_EQ(clone->FIRSTINDEX(), 10);
  EXPECT_EQ(clone->ENTRYCOUNT(), 24);
  EXPECT_EQ(clone->RAMPDIMENSIONS(), 3);
  EXPECT_EQ(std::memcmp(clone->LEVELS(), cube->LEVELS(), 4 * sizeof(uint32_t)), 0);
  // The whole 256-entry table is compared, including the parts outside the 24 used entries at 10
  // to 33.
  EXPECT_EQ(std::memcmp(clone->TABLE(), cube->TABLE(), 256 * sizeof(HURGB8)), 0);
  EXPECT_TRUE(clone->BASESPACE()->EQUAL(HURGB.REP()));

  HUSPACE bitonal(HUBITONAL->CLONE());
  EXPECT_EQ(bitonal->KIND(), 1);
  EXPECT_TRUE(bitonal->ISTWOENTRY());
}

TEST_F(ColourSpaces, SetEntryCopiesASharedSpaceFirst) {
  const HURGB8 grays[4] = {0xFF000000, 0xFF555555, 0xFFAAAAAA, 0xFFFFFFFF};
  HUSPACE a(HUSPACEREPCONSTRUCTOR1(HUGRAY, 4, 0, grays, "a"));
  HUSPACE b = a;
  EXPECT_EQ(*a->REFCOUNT(), 2u);

  // Called on the handle, not through the arrow: the handle moves to its own clone before writing,
  // so the other holder keeps the old colour and each count drops to 1.
  b.SETENTRY(2, 0xFF0000FF);
  EXPECT_EQ(a->ENTRY(2).value, 0xFFAAAAAAu);
  EXPECT_EQ(b->ENTRY(2).value, 0xFF0000FFu);
  EXPECT_FALSE(b->EQUAL(a.REP()));
  EXPECT_EQ(*a->REFCOUNT(), 1u);
  EXPECT_EQ(*b->REFCOUNT(), 1u);

  HUSPACEREP* own = b.REP();
  b.SETENTRY(3, 0xFF00FF00);  // no longer shared: written in place
  EXPECT_EQ(b.REP(), own);
  EXPECT_EQ(b->ENTRY(3).value, 0xFF00FF00u);
}

TEST_F(ColourSpaces, SetEntryKeepsTheSharedSpaceWhenNoCopyCanBeMade) {
  platform::testing::ScriptedMessageBoxes boxes;  // every out-of-memory box answered Ignore
  const HURGB8 grays[2] = {0xFF000000, 0xFFFFFFFF};
  HUSPACE a(HUSPACEREPCONSTRUCTOR1(HUGRAY, 2, 0, grays, "a"));
  HUSPACE b = a;
  // The clone's object, its name and its table are allocated in that order; each may fail.
  for (long successes = 0; successes < 3; ++successes) {
    SCOPED_TRACE(successes);
    size_t blocks = platform::testing::HeapBlocksInUse();
    platform::testing::HeapFailAfter(successes, 1);
    b.SETENTRY(1, 0xFF0000FF);
    platform::testing::HeapResetFaults();
    // The edit is lost rather than applied to the shared table, where it would change the other
    // handle's colours as well. The unchanged block count shows that a partly built clone is
    // released.
    EXPECT_EQ(b.REP(), a.REP());
    EXPECT_EQ(*a->REFCOUNT(), 2u);
    EXPECT_EQ(a->ENTRY(1).value, 0xFFFFFFFFu);
    EXPECT_EQ(platform::testing::HeapBlocksInUse(), blocks);
  }
  // Each of the three failures brings up one box.
  EXPECT_EQ(boxes.asked().size(), 3u);
}

// A named space that counts its destructions.
struct CountedSpace : HUNAMEDSPACEREP {
  // This counter is not reset, so the exact count expected below needs every other CountedSpace in
  // the same process to stay out of it.
  static inline int destroyed = 0;
  CountedSpace() : HUNAMEDSPACEREP(3, 0, "counted") {}
  ~CountedSpace() override { ++destroyed; }
};

TEST_F(ColourSpaces, EachRepresentationIsDestroyedOnce) {
  size_t blocks = platform::testing::HeapBlocksInUse();
  {
    HUSPACE gray(new CountedSpace);
    HUSPACE copy = gray;
    HUSPACE other;
    other = copy;
    HUSPACE& same = other;
    // Assigning a handle to itself through an alias must leave the count at 3; releasing before
    // acquiring could destroy a representation that has a single holder.
    other = same;
    EXPECT_EQ(*gray->REFCOUNT(), 3u);
    {
      HUSPACE mapped(HUSPACEREPCONSTRUCTOR1(gray, 2, 0, nullptr, "m"));
      HUSPACE clone(mapped->CLONE());
      EXPECT_EQ(*gray->REFCOUNT(), 5u);  // two base references added
      // Dropping the three direct handles leaves 2 references, the bases held by the mapped space
      // and by its clone.
      gray = HUSPACE();
      copy = HUSPACE();
      other = HUSPACE();
      // Overwriting the only handle of a mapped space with its own base space: the base must be
      // taken before the mapped space goes.
      mapped = mapped->BASESPACE();
      EXPECT_STREQ(mapped->NAME(), "counted");
      // The assignment adds a reference and the dying mapped space gives one back, so the handle
      // and the clone's base remain.
      EXPECT_EQ(*mapped->REFCOUNT(), 2u);
      EXPECT_EQ(CountedSpace::destroyed, 0);
    }
  }
  EXPECT_EQ(CountedSpace::destroyed, 1);
  EXPECT_EQ(platform::testing::HeapBlocksInUse(), blocks);
}

TEST_F(ColourSpaces, ConstructorsAnswerNullWhenMemoryRunsOut) {
  platform::testing::ScriptedMessageBoxes boxes;
  const int32_t levels[1] = {4};
  size_t blocks = platform::testing::HeapBlocksInUse();
  // object, name, table
  for (long successes = 0; successes < 3; ++successes) {
    SCOPED_TRACE(successes);
    platform::testing::HeapFailAfter(successes, 1);
    EXPECT_EQ(HUSPACEREPCONSTRUCTOR1(HUGRAY, 4, 0, nullptr, "t"), nullptr);
    // The first constructor has used up the single failure, so it is armed again for the second.
    platform::testing::HeapFailAfter(successes, 1);
    EXPECT_EQ(HUSPACEREPCONSTRUCTOR2(HUGRAY, levels, 0, HUBLACK, HUWHITE, "r"), nullptr);
    platform::testing::HeapResetFaults();
    EXPECT_EQ(platform::testing::HeapBlocksInUse(), blocks);
    // A constructor that fails must also give back any reference it took on the base space, or
    // this count would climb with each round.
    EXPECT_EQ(*HUGRAY->REFCOUNT(), 2u);  // the global and HUBITONAL's base
  }
}

}  // namespace
