// The codec registry: the built-in ids of a fresh task, registration from a factory, filling in a
// known id, the 31-id cap, exact lookups, clones, and what becomes of prototypes the registry does
// not keep.
#include <gtest/gtest.h>

#include <string>

#include "platform/testing.h"
#include "qv/huspace.h"
#include "qv/codecs.h"
#include "qv/qvcodecregistry.h"
#include "qv/qvlibrary.h"
#include "qv/qvtaskstate.h"
#include "testcodecs.h"

namespace {

using testcodecs::CopyCodec;
using testcodecs::CopyFactory;

// Works on the registry of a task that is entered for each test and left after it. The tests
// register prototypes through the public functions and then look into the slots by id with
// qv::CodecEntry. Ids are checked relative to builtins, so that just the test of the built-in
// table depends on how many ids a fresh task starts with.
class CodecRegistry : public ::testing::Test {
 protected:
  void SetUp() override {
    HUINIT();
    QVENTER(0, 0, 0);
    ASSERT_NE(QVFINDTASKSTATE(), nullptr);
    registry = QVFINDTASKSTATE()->codecRegistry;
    ASSERT_NE(registry, nullptr);
    // Taken before a test registers anything. Ids start at 1 and run without gaps, so with 13
    // built-ins the next registration answers 14, which is builtins + 1.
    builtins = registry->usedIds;
  }
  void TearDown() override {
    // The count of live codecs means something only after QVEXIT, because stored prototypes live
    // as long as their task. A codec that a test forgets to delete shows up here too.
    QVEXIT();
    EXPECT_EQ(testcodecs::g_live, 0) << "the registry deletes every prototype it held";
  }
  // Ownership of the result passes to QVREGISTERCODEC whether or not the prototype is stored, so
  // the tests do not delete what they hand over.
  static ChanCodec* Chan(const char* name, bool decoder) {
    return CompressionChanCodec::WRAP(new CopyCodec(name, decoder));
  }

  QVCODECREGISTRY* registry = nullptr;
  int32_t builtins = 0;
};

TEST_F(CodecRegistry, FreshTaskHasTheBuiltinIds) {
  struct Builtin {
    const char* name;
    bool encoder;
  };
  // The position in this table is part of the check: element 0 must have id 1, and so on. Moving
  // or inserting a built-in changes the ids after it and fails here.
  const Builtin expected[] = {{"MACPAINT PACKBITS", true},
                              {"CCITT G3 1D BYTE-ALIGN", true},
                              {"CCITT G3 1D BYTE-ALIGN LSB-TO-MSB", true},
                              {"CCITT G3 1D EOL LEAD-EOL", true},
                              {"CCITT G3 1D EOL LEAD-EOL LSB-TO-MSB", true},
                              {"CCITT G4 2D", true},
                              {"CCITT G4 2D LSB-TO-MSB", true},
                              {"CCITT G3 1D WORD-ALIGN", true},
                              {"CCITT G3 1D WORD-ALIGN LSB-TO-MSB", true},
                              {"LZW", true},
                              {"LZW LSB-TO-MSB", false},
                              {"TIFF LZW", true},
                              {"TIFF LZW PREDICTOR", true}};
  ASSERT_EQ(registry->usedIds, 13);
  for (int id = 1; id <= 13; ++id) {
    const Builtin& b = expected[id - 1];
    SCOPED_TRACE(b.name);
    EXPECT_EQ(QVFINDCODEC(b.name), id);
    QVCODECREGISTRY::ENTRY* entry = qv::CodecEntry(QVCODECID(id));
    ASSERT_NE(entry, nullptr);
    ASSERT_NE(entry->decoder, nullptr);
    EXPECT_STREQ(entry->decoder->NAME(), b.name);
    EXPECT_FALSE(entry->decoder->ISENCODER());
    // Id 11 is the one built-in that decodes without an encoder, which is why the encoder's own
    // checks are guarded.
    EXPECT_EQ(entry->encoder != nullptr, b.encoder);
    if (entry->encoder) {
      EXPECT_TRUE(entry->encoder->ISENCODER());
      EXPECT_STREQ(entry->encoder->NAME(), b.name);
    }
  }
  // These names overlap with their neighbours: "LZW" (10) is the start of id 11's name, and "TIFF
  // LZW" (12) the start of id 13's. A comparison that stopped at the shorter name would answer 10
  // for the second lookup.
  EXPECT_EQ(QVFINDCODEC("TIFF LZW"), 12);
  EXPECT_EQ(QVFINDCODEC("LZW LSB-TO-MSB"), 11);
}

TEST_F(CodecRegistry, LookupsAreExact) {
  QVCODECID id =
      QVREGISTERCODEC("TIFF LZW X", Chan("TIFF LZW X", false), Chan("TIFF LZW X", true), nullptr, nullptr);
  ASSERT_NE(id, 0);
  struct Case {
    const char* why;
    const char* name;
    bool found;
  };
  // The shorter name "TIFF LZW" is itself a built-in, so it is found exactly when the task has
  // built-ins. What must not happen is that it answers the id registered above.
  const Case cases[] = {{"the same bytes", "TIFF LZW X", true},
                        {"letter case counts", "tiff lzw x", false},
                        {"no prefix match", "TIFF LZW", builtins > 0},
                        {"no trailing space", "TIFF LZW X ", false},
                        {"empty name", "", false},
                        {"null name", nullptr, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(QVFINDCODEC(c.name) != 0, c.found);
  }
  EXPECT_EQ(QVFINDCODEC("TIFF LZW X"), id);
  EXPECT_EQ(QVFINDCODEC("tiff lzw"), 0);
}

TEST_F(CodecRegistry, FactoryVariantsTakeConsecutiveIds) {
  // As the checks below show, variant 0 has both directions, variant 1 just a decoder, variant 2
  // has the lower-case name and variant 3 yields nothing.
  QVCODECID first = QVREGISTERFACTORYCODEC(CopyFactory, 0);
  EXPECT_EQ(first, builtins + 1);
  EXPECT_EQ(QVREGISTERFACTORYCODEC(CopyFactory, 1), builtins + 2);
  EXPECT_EQ(QVREGISTERFACTORYCODEC(CopyFactory, 2), builtins + 3);
  EXPECT_EQ(QVREGISTERFACTORYCODEC(CopyFactory, 3), 0) << "no decoder: nothing registered";
  EXPECT_EQ(QVREGISTERFACTORYCODEC(nullptr, 0), 0);
  // Five calls took three ids: a refused registration uses up no number.
  EXPECT_EQ(registry->usedIds, builtins + 3);

  QVCODECREGISTRY::ENTRY* both = qv::CodecEntry(first);
  ASSERT_NE(both, nullptr);
  EXPECT_STREQ(both->name, "TEST COPY");
  ASSERT_NE(both->encoder, nullptr);
  ASSERT_NE(both->decoder, nullptr);
  EXPECT_TRUE(both->encoder->ISENCODER());
  EXPECT_FALSE(both->decoder->ISENCODER());

  QVCODECREGISTRY::ENTRY* decodeOnly = qv::CodecEntry(QVCODECID(builtins + 2));
  ASSERT_NE(decodeOnly, nullptr);
  EXPECT_EQ(decodeOnly->encoder, nullptr) << "a variant without an encoder leaves the slot empty";
  EXPECT_NE(decodeOnly->decoder, nullptr);

  // Names differing in letter case are different names.
  EXPECT_EQ(QVFINDCODEC("TEST COPY"), first);
  EXPECT_EQ(QVFINDCODEC("test copy"), builtins + 3);
  EXPECT_EQ(qv::CodecEntry(0), nullptr);
  // The first number past the ids in use. Together with 0, the answer of a failed registration, it
  // covers both ends of the valid range 1 to usedIds.
  EXPECT_EQ(qv::CodecEntry(QVCODECID(builtins + 4)), nullptr);
}

TEST_F(CodecRegistry, KnownIdReceivesOnlyWhatItLacks) {
  QVCODECID id = QVREGISTERCODEC("FLC PACKBITS", nullptr, Chan("FLC PACKBITS", true), nullptr, nullptr);
  ASSERT_NE(id, 0);
  // Kept to compare addresses later: the second decoder has the same name, so the name could not
  // tell which of the two is stored.
  ChanCodec* decoder = qv::CodecEntry(id)->decoder;
  EXPECT_EQ(qv::CodecEntry(id)->encoder, nullptr);

  // Again with the known id: the encoder fills the empty slot; the second decoder is not stored
  // (and is deleted at once).
  int live = testcodecs::g_live;
  ChanCodec* encoder = Chan("FLC PACKBITS", false);
  EXPECT_EQ(QVREGISTERCODEC("FLC PACKBITS", encoder, Chan("FLC PACKBITS", true), nullptr, &id), id);
  EXPECT_EQ(qv::CodecEntry(id)->encoder, encoder);
  EXPECT_EQ(qv::CodecEntry(id)->decoder, decoder);
  EXPECT_EQ(testcodecs::g_live, live + 1);

  // Without the known id the same name takes a new id; lookups find the first.
  QVCODECID again = QVREGISTERCODEC("FLC PACKBITS", nullptr, Chan("FLC PACKBITS", true), nullptr, nullptr);
  EXPECT_EQ(again, id + 1);
  EXPECT_EQ(QVFINDCODEC("FLC PACKBITS"), id);

  // A known id whose entry is empty (or out of use) is no known id.
  QVCODECID unused = QVCODECID(registry->usedIds + 1);
  // With 13 built-ins, ids 14 and 15 are taken above, so unused is 16. It is passed as a known id
  // but not honoured as one; the call takes the next free id, which is 16 as well. "ZERO" then
  // gets 17.
  EXPECT_EQ(QVREGISTERCODEC("OTHER", Chan("OTHER", false), nullptr, nullptr, &unused), unused);
  QVCODECID zero = 0;
  EXPECT_EQ(QVREGISTERCODEC("ZERO", Chan("ZERO", false), nullptr, nullptr, &zero), unused + 1);
}

TEST_F(CodecRegistry, ThirtyOneIdsAtMost) {
  int32_t next = registry->usedIds + 1;
  // Starting from 13 built-ins, ids 14 to 31 take 18 registrations.
  for (int32_t id = next; id <= 31; ++id) {
    std::string name = "CODEC " + std::to_string(id);
    ASSERT_EQ(
        QVREGISTERCODEC(name.c_str(), Chan(name.c_str(), false), Chan(name.c_str(), true), nullptr, nullptr),
        id);
  }
  int live = testcodecs::g_live;
  void* extra = qvmalloc(16);
  // Counted after the extra block is allocated and before the refused prototypes are made. Those
  // come and go within the call, so a count below this one means that the extra block was freed.
  size_t blocks = platform::testing::HeapBlocksInUse();
  EXPECT_EQ(QVREGISTERCODEC("ONE TOO MANY", Chan("X", false), Chan("X", true), extra, nullptr), 0);
  EXPECT_EQ(testcodecs::g_live, live) << "prototypes the full registry refuses are deleted";
  EXPECT_LT(platform::testing::HeapBlocksInUse(), blocks) << "and so is the extra block";
  EXPECT_EQ(QVFINDCODEC("ONE TOO MANY"), 0);
  EXPECT_EQ(QVREGISTERFACTORYCODEC(CopyFactory, 0), 0);
  EXPECT_EQ(registry->usedIds, 31);
  EXPECT_EQ(QVFINDCODEC("CODEC 31"), 31);
}

TEST_F(CodecRegistry, UsersTakeClones) {
  QVCODECID id = QVREGISTERFACTORYCODEC(CopyFactory, 0);
  ASSERT_NE(id, 0);
  ChanCodec* prototype = qv::CodecEntry(id)->encoder;
  ChanCodec* clone = prototype->CLONE();
  ASSERT_NE(clone, nullptr);
  EXPECT_NE(clone, prototype);
  EXPECT_STREQ(clone->NAME(), "TEST COPY");
  EXPECT_TRUE(clone->ISENCODER());
  EXPECT_EQ(clone->FIXUP(), nullptr) << "a clone needs SETUP before use";
  EXPECT_EQ(clone->ROWSDONE(), 0);
  // A codec shared between the two would mix the coding state of the clone's user into the
  // prototype.
  EXPECT_NE(static_cast<CompressionChanCodec*>(clone)->CODEC(),
            static_cast<CompressionChanCodec*>(prototype)->CODEC());
  // The clone belongs to whoever asked for it; the registry does not know it and will not delete
  // it at QVEXIT.
  delete clone;
}

TEST(CodecRegistryWithoutTask, RegistersNothing) {
  HUINIT();
  // No QVENTER has run here, which is why this test cannot use the fixture: its set-up demands a
  // task state.
  ASSERT_EQ(QVFINDTASKSTATE(), nullptr);
  ChanCodec* encoder = CompressionChanCodec::WRAP(new CopyCodec("LOST", false));
  EXPECT_EQ(QVREGISTERCODEC("LOST", encoder, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(testcodecs::g_live, 0) << "the prototype is deleted, not leaked";
  EXPECT_EQ(QVFINDCODEC("LOST"), 0);
  EXPECT_EQ(QVREGISTERFACTORYCODEC(CopyFactory, 0), 0);
  EXPECT_EQ(testcodecs::g_live, 0);
  QVREGISTERCODECS();  // nothing to do, nothing to crash on
  EXPECT_EQ(qv::CodecEntry(1), nullptr);
}

TEST(CodecRegistryWithoutTask, EachTaskHasItsOwn) {
  HUINIT();
  QVENTER(0, 0, 0);
  QVCODECID mine = QVREGISTERFACTORYCODEC(CopyFactory, 0);
  ASSERT_NE(mine, 0);
  {
    // Code inside this scope runs as a second task, which needs its own QVENTER and QVEXIT before
    // the scope ends.
    platform::testing::TaskScope other;
    QVENTER(0, 0, 0);
    EXPECT_EQ(QVFINDCODEC("TEST COPY"), 0);
    // Both tasks hand out the same number for different codecs, so an id means something only
    // within the task that registered it.
    EXPECT_EQ(QVREGISTERFACTORYCODEC(CopyFactory, 2), mine) << "the other task's first free id";
    QVEXIT();
  }
  EXPECT_EQ(QVFINDCODEC("TEST COPY"), mine);
  EXPECT_EQ(QVFINDCODEC("test copy"), 0);
  QVEXIT();
  // Checked after both tasks have left, since each registry holds prototypes until its own QVEXIT.
  EXPECT_EQ(testcodecs::g_live, 0);
}

}  // namespace
