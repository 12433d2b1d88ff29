// Story storage: the records' bytes, the containers, the content operations on a story, the
// checks a story block from outside must pass, deep copies, enumeration and embedded objects
// (through a stand-in object layer).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "leakcheck.h"
#include "objects.h"
#include "platform/smartheap.h"
#include "platform/testing.h"
#include "rtx.h"

namespace {

using limner::testing::CountedTest;

// Bytes appear in memory order, high nibble first, so a little-endian word reads swapped: weight
// 700, 0x02BC, shows as "bc02".
std::string Hex(const uint8_t* p, size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) s += {d[p[i] >> 4], d[p[i] & 15]};
  return s;
}

// One {kind,value} pair per markup item, with the value read as signed so that 0xFFFF prints as
// -1. In the expected strings {1,n} is a run of n characters, {3,i} a change to attribute entry i,
// {3,-1} a change back to the default, {4,s} a paragraph mark of style s and {2,0} the end item.
std::string Items(const RTXSTORY& s) {
  std::string out;
  for (uint16_t i = 0; i < s.items.count(); ++i) {
    const RTXMARKUPITEM& it = s.items.at<RTXMARKUPITEM>(i);
    out += "{" + std::to_string(it.kind) + "," + std::to_string(int16_t(it.value)) + "}";
  }
  return out;
}

// The text has one byte for each position, and marks, breaks and the end item hold a blank there.
// An empty story is therefore two blanks, and the first typed character stands at position 1.
std::string Text(const RTXSTORY& s) { return std::string(reinterpret_cast<char*>(s.text.data()), s.text.length()); }

// Gives each test a fresh story and its default cursor. A test that destroys the story part-way
// must set both story and c again, because c points into the old story and TearDown destroys
// whatever story holds.
struct Story : CountedTest {
  RTXVIEW view;  // no font library: storage needs none
  RTXSTORY* story = nullptr;
  RTXCURSOR* c = nullptr;
  void SetUp() override {
    story = RtxStoryCreate(&view, 0);
    ASSERT_NE(story, nullptr);
    c = story->head;
  }
  void TearDown() override {
    RtxStoryDestroy(story);
    CountedTest::TearDown();
  }
  // A failed ASSERT leaves only this helper, so the calling test carries on and its later checks
  // report too.
  void Type(const char* s) { ASSERT_EQ(RtxInsertChars(c, reinterpret_cast<const uint8_t*>(s), uint16_t(std::strlen(s))), 0); }
  // The range is half open: the anchor goes to a and the caret to b, so Select(2, 3) covers only
  // position 2.
  void Select(uint16_t a, uint16_t b) {
    story->Move(c, a, 0);
    story->Move(c, b, RTXMV_KEEPANCHOR);
  }
};

TEST(RecordBytes, EachRecordHasItsLittleEndianLayout) {
  RTXTEXTATTR a;
  a.face = 2;
  a.weight = 700;
  a.size = 16.0;
  a.scale = 1.0;
  a.extra = 0;
  a.colour = 0x00FF8040;
  a.style = 0xF1;
  a.present = 0x3F;
  a.refs = 3;
  uint8_t b[36];
  // The fields fill 36 bytes: face 2, weight 2, three doubles of 8, colour 4, style 1, present 1
  // and refs 2. 16.0 is 0x4030000000000000, hence the "3040" that closes its eight bytes.
  RtxEncodeTextAttr(&a, b);
  EXPECT_EQ(Hex(b, 36), "0200bc020000000000003040000000000000f03f000000000000000040"
                        "80ff00f13f0300");
  RTXTEXTATTR back;
  RtxDecodeTextAttr(b, &back);
  EXPECT_TRUE(RtxAttrSame(&a, &back));
  EXPECT_EQ(back.refs, 3);

  RTXSTORYATTR sa;
  uint8_t s[52];
  RtxEncodeStoryAttr(&sa, s);
  EXPECT_EQ(Hex(s, 16), "00000000000074400000000000006940");  // 320.0, 200.0
  EXPECT_EQ(Hex(s + 48, 4), "00000000");

  RTXPARASTYLE ps;
  ps.align = 1;
  ps.tabs = reinterpret_cast<RTXTABSTOPS*>(0x1234);  // never written
  ps.flags = 2;
  uint8_t p[162];
  RtxEncodeParaStyle(&ps, p);
  EXPECT_EQ(Hex(p + 36, 2), "0100");
  EXPECT_EQ(Hex(p + 46, 8), "000000000000f03f");  // line spacing 1.0
  EXPECT_EQ(Hex(p + 96, 8), "0000000000003040");  // 16.0
  // Bytes 156 to 159 stay zero although tabs was given an address, so no pointer value reaches a
  // stored block. The flags word, 2, follows at byte 160.
  EXPECT_EQ(Hex(p + 156, 6), "000000000200");

  // Six 16-bit words and one 32-bit number: 0x10005 is written low byte first as 05 00 01 00.
  RTXLAYOUTITEM li{RTXL_CELL, 12, -1, 2, 3, 4, 0x10005};
  uint8_t l[16];
  RtxEncodeLayoutItem(&li, l);
  EXPECT_EQ(Hex(l, 16), "05000c00ffff02000300040005000100");
  RTXMARKUPITEM mi{RTXM_ATTR, 0xFFFF};
  uint8_t m[4];
  RtxEncodeMarkupItem(&mi, m);
  EXPECT_EQ(Hex(m, 4), "0300ffff");
}

// Both sums hold only if the bytes of the other fields add nothing. The present byte is number 33
// because 2 + 2 + 3 * 8 + 4 + 1 bytes come before it.
TEST(RecordBytes, HashShiftsSignedBytesAndRestartsAfterTwentyFour) {
  RTXTEXTATTR a{};
  a.face = -1;  // bytes 0xFF 0xFF: -1 << 0 + -1 << 1
  EXPECT_EQ(RtxAttrHash(&a), uint32_t(-3));
  RTXTEXTATTR b{};
  b.present = 1;  // byte 33: shift 33 - 25 = 8
  EXPECT_EQ(RtxAttrHash(&b), 256u);
}

TEST_F(CountedTest, ArrayGrowsZeroedAndMovesRegisteredPointers) {
  void* p2 = nullptr;  // registered variables outlive the array, which clears them when freed
  void* more[32];
  RTXARRAY a;
  ASSERT_TRUE(a.Create(8, 6));
  uint64_t v = 7;
  ASSERT_TRUE(a.Set(2, &v));
  ASSERT_TRUE(a.Register(&p2, 2));
  // Writing far past the elements in use must grow the array, raise the count to 101 and leave the
  // skipped elements zero, while element 2 keeps its value in the block that may have moved.
  ASSERT_TRUE(a.Set(100, &v));
  EXPECT_GE(a.capacity(), 101);
  EXPECT_EQ(a.count(), 101);
  for (uint16_t i = 6; i < 100; ++i) EXPECT_EQ(a.at<uint64_t>(i), 0u) << i;
  // Element 2 of 8-byte elements starts at byte 16. The array has to rewrite p2 itself when it
  // reallocates, or p2 would point into the old block.
  EXPECT_EQ(p2, a.data() + 16) << "registered pointers follow the block";
  EXPECT_EQ(*static_cast<uint64_t*>(p2), 7u);
  // p2 already takes one of the 32 slots, so 31 more registrations succeed and the next is
  // refused.
  for (int k = 0; k < 31; ++k) EXPECT_TRUE(a.Register(&more[k], 0));
  EXPECT_FALSE(a.Register(&more[31], 0)) << "32 slots";
}

TEST_F(CountedTest, ChunkListWritesInnerEmptyChunksAndChecksOffsets) {
  RTXCHUNKLIST list;
  list.SetChunk(0, "ab", 2);
  list.SetChunk(5, "xyz", 3);
  // An empty chunk at the end is not written: the list flattens to six entries, not eight.
  list.SetChunk(7, nullptr, 0);
  uint8_t* block = nullptr;
  uint32_t size = 0;
  ASSERT_TRUE(list.Flatten(&block, &size));
  EXPECT_EQ(size, 2u + 24 + 5);
  // The count 6 comes first, then an offset and a size for each chunk. Chunk 0 starts at 0x1A = 2
  // + 6 * 4 and is 2 bytes long; the empty chunks 1 to 4 and chunk 5 all start at 0x1C = 28, and
  // only chunk 5 has a size, 3.
  EXPECT_EQ(Hex(block, 26), "06001a0002001c0000001c0000001c0000001c0000001c000300");
  RTXCHUNKLIST back;
  ASSERT_TRUE(back.Rebuild(block, size));
  uint16_t n;
  EXPECT_EQ(back.Chunk(3, &n), nullptr);
  EXPECT_EQ(std::memcmp(back.Chunk(5, &n), "xyz", 3), 0);
  // This is the low byte of chunk 5's offset, which becomes 240 in a block of 31 bytes.
  block[2 + 4 * 5] = 0xF0;  // an offset past the block
  EXPECT_FALSE(back.Rebuild(block, size));
  // Ten bytes have room for the count and two entries, while the count still announces six.
  EXPECT_FALSE(back.Rebuild(block, 10)) << "entries past the block";
  MemFreePtr(block);
}

TEST_F(Story, EditsKeepTextAndItemsInStep) {
  EXPECT_EQ(Text(*story), "  ");
  EXPECT_EQ(Items(*story), "{4,0}{2,0}");
  EXPECT_EQ(c->caret.pos, 1);
  Type("ab");
  EXPECT_EQ(Text(*story), " ab ");
  EXPECT_EQ(Items(*story), "{4,0}{1,2}{2,0}");
  story->Move(c, 2, 0);
  ASSERT_EQ(RtxInsertBreak(c, RTXM_PAGE), 0);
  // The break falls inside the run of two and splits it into two runs of one. The break takes
  // position 2, so 'b' moves to 3 and the end item to 4.
  EXPECT_EQ(Items(*story), "{4,0}{1,1}{6,0}{1,1}{2,0}");
  EXPECT_EQ(story->text.data()[3], 'b');
  EXPECT_EQ(story->EndPos(), 4);
  EXPECT_FALSE(story->DeleteAt(4)) << "the end item stays";
  EXPECT_EQ(Text(*story), " a b ");
  // a TAB b CR c
  RtxStoryDestroy(story);
  story = RtxStoryCreate(&view, 0);
  c = story->head;
  // Typed control characters become items of their own, the tab kind 8 and the carriage return
  // kind 5, and each closes the run before it.
  Type("a\tb\rc");
  EXPECT_EQ(Items(*story), "{4,0}{1,1}{8,0}{1,1}{5,0}{1,1}{2,0}");
  // Deleting backwards from position 2 takes position 1 and stops.
  story->Move(c, 2, 0);
  RtxDelete(c, -3);
  // The run of "a" lost its only character, so its item is gone too; no run of length 0 may stay
  // behind. The mark at position 0 is out of reach of a backward delete.
  EXPECT_EQ(Items(*story), "{4,0}{8,0}{1,1}{5,0}{1,1}{2,0}");
  EXPECT_EQ(c->caret.pos, 1);
}

TEST_F(Story, WeightOnTheMiddleOfARunTakesOneEntry) {
  Type("abc");
  Select(2, 3);
  uint8_t a[36] = {};
  RTXTEXTATTR w{};
  w.weight = 700;
  // The weight bit in style tells RtxSetTextAttr which field of the record to apply, and the
  // stored entry keeps the same bit there.
  w.style = RTXP_WEIGHT;
  RtxEncodeTextAttr(&w, a);
  ASSERT_EQ(RtxSetTextAttr(c, a), 0);
  // The run of three is cut around "b". The change items take up no position in the text, and the
  // -1 after "b" stops the weight from spreading to "c".
  EXPECT_EQ(Items(*story), "{4,0}{1,1}{3,0}{1,1}{3,-1}{1,1}{2,0}");
  ASSERT_EQ(story->attrs.count(), 1);
  EXPECT_EQ(story->attrs.at<RTXTEXTATTR>(0).refs, 1);
  EXPECT_EQ(story->attrs.at<RTXTEXTATTR>(0).weight, 700);
  EXPECT_EQ(story->attrs.at<RTXTEXTATTR>(0).style, RTXP_WEIGHT) << "only the weight is present";
  // Applying it again changes nothing.
  ASSERT_EQ(RtxSetTextAttr(c, a), 0);
  EXPECT_EQ(Items(*story), "{4,0}{1,1}{3,0}{1,1}{3,-1}{1,1}{2,0}");
  // A repeated change must not count its entry a second time, or the entry would outlive the last
  // item that uses it.
  EXPECT_EQ(story->attrs.at<RTXTEXTATTR>(0).refs, 1);
  // A range of only a paragraph mark and the end fails.
  RtxStoryDestroy(story);
  story = RtxStoryCreate(&view, 0);
  c = story->head;
  Select(1, 1);
  // The range is set by hand because Move keeps the ends within the story, whose end item is at
  // position 1. The range from 1 to 2 holds no character that could take the attribute.
  c->selection = 1;
  c->anchor.pos = 2;
  EXPECT_EQ(RtxSetTextAttr(c, a), -7);
}

TEST_F(Story, StyleIndexNamingNoStyleIsRefused) {
  EXPECT_EQ(RtxSetParaStyle(c, 5), -3);
  EXPECT_EQ(Items(*story), "{4,0}{2,0}");
  uint8_t rec[162];
  // Style 1 comes into being as a copy of style 0's record, after which the mark accepts index 1.
  // The refused index 5 had left the mark's value at 0.
  ASSERT_EQ(RtxGetStyleDef(story, 0, rec), 0);
  ASSERT_EQ(RtxSetStyleDef(story, 1, rec), 0);
  EXPECT_EQ(RtxSetParaStyle(c, 1), 0);
  EXPECT_EQ(Items(*story), "{4,1}{2,0}");
}

TEST_F(Story, TabStopsCopiedIntoASmallBufferReportTheirCount) {
  uint8_t block[4 + 50] = {};
  block[0] = 5;
  // The stops begin at byte 4 and take 10 bytes each, with the position as a double in the last 8.
  // 0x40 in its top byte and zeros elsewhere make 2.0.
  for (int k = 0; k < 5; ++k) block[6 + 10 * k + 7] = 0x40;  // 2.0
  ASSERT_EQ(RtxSetTabStops(story, 0, block), 0);
  // A null buffer asks for the size needed: 4 + 5 * 10 = 54 bytes.
  EXPECT_EQ(RtxGetTabStops(story, 0, nullptr), 54);
  uint8_t buffer[40];
  std::memset(buffer, 0xEE, sizeof buffer);
  // On the way in the count word says how many stops the buffer can hold, here 2, so 4 + 2 * 10 =
  // 24 bytes may be written. On the way out it holds the real count, from which a caller can tell
  // that stops were left out.
  buffer[0] = 2;
  buffer[1] = 0;
  ASSERT_EQ(RtxGetTabStops(story, 0, buffer), 0);
  EXPECT_EQ(buffer[0], 5);
  EXPECT_EQ(buffer[24], 0xEE) << "24 bytes copied";
  EXPECT_EQ(RtxGetTabStops(story, 3, nullptr), -3);
}

TEST_F(Story, BlockOfASelectionEndingAtAParagraphEndCarriesTheMark) {
  Type("one");
  RtxInsertBreak(c, RTXM_PARA);
  Type("two");
  Select(1, 4);  // "one", up to the mark
  uint8_t* block = nullptr;
  uint32_t size = 0;
  // The caller owns the block that WriteBlock hands out and must free it with MemFreePtr;
  // ReadBlockAt only reads from it.
  ASSERT_TRUE(story->WriteBlock(c->Low(), c->High(), &block, &size));
  ASSERT_TRUE(RtxValidateBlock(block, size, 0));
  story->Move(c, story->EndPos(), 0);
  ASSERT_TRUE(story->ReadBlockAt(c, block, size));
  // The pasted "one" joins the run of "two", giving a run of six, and the mark carried in the
  // block then ends that paragraph just before the end item.
  EXPECT_EQ(Text(*story), " one twoone  ");
  EXPECT_EQ(Items(*story), "{4,0}{1,3}{4,0}{1,6}{4,0}{2,0}");
  MemFreePtr(block);
}

// Whole-story blocks: one good round trip, then damaged copies that must leave the story as it was.
TEST_F(Story, HostileBlocksAreRefusedWithTheStoryUntouched) {
  Type("Hello");
  Select(2, 4);
  uint8_t a[36] = {};
  RTXTEXTATTR w{};
  w.weight = 700;
  w.style = RTXP_WEIGHT;
  RtxEncodeTextAttr(&w, a);
  RtxSetTextAttr(c, a);
  uint8_t* block = nullptr;
  uint32_t size = 0;
  ASSERT_EQ(RtxGetStory(story, &block, &size), 0);
  // The items now are {4,0}{1,1}{3,0}{1,2}{3,-1}{1,2}{2,0}, four bytes each with the value in the
  // last two. The offsets in the table below rely on this order.
  std::vector<uint8_t> good(block, block + size);
  MemFreePtr(block);
  const std::string items = Items(*story), text = Text(*story);
  ASSERT_EQ(RtxSetStory(story, good.data(), uint32_t(good.size())), 0);
  EXPECT_EQ(Items(*story), items);
  EXPECT_EQ(Text(*story), text);

  // Reads the offset word of directory entry k: the entries start after the 2-byte count and take
  // 4 bytes each, so chunk 1, the items, has its offset at byte 6.
  auto chunk = [&](int k) { return size_t(good[2 + 4 * k] | good[3 + 4 * k] << 8); };
  const size_t items0 = chunk(1);
  struct Case {
    const char* what;
    size_t at;
    uint8_t value;
  } cases[] = {
      {"item kind 0", items0, 0},
      {"item kind 10", items0, 10},
      {"first item not a mark", items0, RTXM_RUN},
      {"run of 0", items0 + 4 + 2, 0},
      {"attribute index past chunk 2", items0 + 8 + 2, 9},
      {"style index past chunk 3", items0, RTXM_PARA, },
      {"chunk 1 offset past the block", 2 + 4, 0xFF},
      {"text one byte short", 4, uint8_t(good[4] - 1)},
  };
  // This case leaves the first item's kind alone and damages its value, the style index. The place
  // and value in the table are only fillers until here.
  cases[5].at = items0 + 2;
  cases[5].value = 4;
  for (const Case& k : cases) {
    // Each case starts from the good block, so a refusal can come only from its own change.
    std::vector<uint8_t> bad = good;
    bad[k.at] = k.value;
    // The offset needs both bytes set to reach 0xFFFF, which is past the end whatever the low byte
    // alone would give.
    if (k.at == 2 + 4) bad[k.at + 1] = 0xFF;
    EXPECT_EQ(RtxSetStory(story, bad.data(), uint32_t(bad.size())), -7) << k.what;
    EXPECT_EQ(Items(*story), items) << k.what;
    EXPECT_EQ(Text(*story), text) << k.what;
  }
  EXPECT_EQ(RtxSetStory(story, good.data(), 10), -7) << "cut short";
  EXPECT_EQ(RtxSetStory(story, nullptr, 0), -7);
}

// Absolute moves are brought into the range 1 to EndPos, whereas a unit move that would leave it
// answers false. With RTXMV_UNIT the number is a direction: 1 is right and 2 is left.
TEST_F(Story, PositionsStayWithinTheStory) {
  Type("abc");
  story->Move(c, 0, 0);
  EXPECT_EQ(c->caret.pos, 1);
  story->Move(c, 0xFFFF, 0);
  EXPECT_EQ(c->caret.pos, story->EndPos());
  EXPECT_FALSE(story->Move(c, 1, RTXMV_UNIT)) << "right at the end item";
  story->Move(c, 1, 0);
  EXPECT_FALSE(story->Move(c, 2, RTXMV_UNIT)) << "left at the first position";
  // A story never passes 65,535 positions.
  std::vector<uint8_t> big(65531, 'x');
  // The story already has 5 positions, so 65,531 characters would make 65,536. The whole insertion
  // must be refused, since 16-bit positions would wrap; one character fewer gives exactly 65,535.
  EXPECT_EQ(RtxInsertChars(c, big.data(), uint16_t(big.size())), -1);
  EXPECT_TRUE(Text(*story) == " abc ") << "unchanged";
  big.pop_back();
  EXPECT_EQ(RtxInsertChars(c, big.data(), uint16_t(big.size())), 0) << "65,535 positions fit";
  EXPECT_EQ(story->text.length(), 65535u);
}

TEST_F(Story, DeletingASelectionMovesOtherCarets) {
  Type("abcdef");
  RTXCURSOR* other = story->CreateCursor(story->nextId++);
  story->Move(other, 4, 0);
  RTXCURSOR* after = story->CreateCursor(story->nextId++);
  story->Move(after, 6, 0);
  // Positions 2, 3 and 4 go, that is "bcd". The caret at 4 falls back to 2, and the one at 6 comes
  // down by three.
  Select(2, 5);
  RtxDeleteSelection(c);
  EXPECT_EQ(other->caret.pos, 2) << "inside the deleted range: its start";
  EXPECT_EQ(after->caret.pos, 3) << "after it: down by the count";
  EXPECT_EQ(Text(*story), " aef ");
}

TEST_F(Story, WordByWordReplacementKeepsEachWordsAttribute) {
  Type("Hello World");
  Select(7, 12);
  uint8_t a[36] = {};
  RTXTEXTATTR w{};
  w.weight = 700;
  w.style = RTXP_WEIGHT;
  RtxEncodeTextAttr(&w, a);
  RtxSetTextAttr(c, a);
  Select(1, 12);
  ASSERT_EQ(RtxInsertText(c, reinterpret_cast<const uint8_t*>("Hi There"), 8), 0);
  EXPECT_EQ(Text(*story), " Hi There ");
  // "Hi" and the blank take the plain attribute of "Hello ", and "There" takes the weight of
  // "World". No {3,-1} follows because the bold word runs up to the end item.
  EXPECT_EQ(Items(*story), "{4,0}{1,3}{3,0}{1,5}{2,0}");
}

// Random edits against a plain model: the text and each position's weight, and blocks read back
// and copied.
TEST_F(Story, RandomEditsAgreeWithAPlainModel) {
  // The seed is fixed unless RTX_SEED names another, so a failing sequence of edits can be
  // repeated.
  const char* seed = std::getenv("RTX_SEED");
  std::mt19937 rng(seed ? unsigned(std::atoi(seed)) : 26u);
  std::string model;             // characters after the first mark
  // Index k here and in model is position k + 1 in the story, because the first mark takes
  // position 0.
  std::vector<int> weight;       // per character
  for (int round = 0; round < 400; ++round) {
    int op = int(rng() % 4);
    uint16_t len = uint16_t(model.size());
    // Half of the rounds insert, and an empty story always does. This also keeps the remainders by
    // len below from dividing by zero.
    if (op <= 1 || len == 0) {
      uint16_t at = uint16_t(rng() % (len + 1));
      size_t count = 1 + rng() % 4;
      std::string s(count, char('a' + rng() % 26));
      story->Move(c, at + 1, 0);
      // The characters join the run holding the caret, or at the end the run before it.
      // In an emptied paragraph they take the change left standing there, whatever it is.
      int w0 = at < len ? weight[at] : len ? weight[len - 1] : -1;
      RtxInsertChars(c, reinterpret_cast<const uint8_t*>(s.data()), uint16_t(s.size()));
      // The model can't foretell the weight after everything was deleted, so it is read from the
      // first new character and given to all of them.
      if (w0 < 0) {
        story->Move(c, 1, 0);
        story->Move(c, 2, RTXMV_KEEPANCHOR);
        w0 = c->attr.weight;
      }
      model.insert(at, s);
      weight.insert(weight.begin() + at, s.size(), w0);
    } else if (op == 2) {
      uint16_t at = uint16_t(rng() % len), n = uint16_t(1 + rng() % 3);
      if (at + n > len) n = uint16_t(len - at);
      Select(uint16_t(at + 1), uint16_t(at + 1 + n));
      RtxDeleteSelection(c);
      model.erase(at, n);
      weight.erase(weight.begin() + at, weight.begin() + at + n);
    } else {
      uint16_t at = uint16_t(rng() % len), n = uint16_t(1 + rng() % 5);
      if (at + n > len) n = uint16_t(len - at);
      int w = (rng() % 2) ? 700 : 400;
      Select(uint16_t(at + 1), uint16_t(at + 1 + n));
      RTXTEXTATTR a{};
      a.weight = int16_t(w);
      a.style = RTXP_WEIGHT;
      uint8_t b[36];
      RtxEncodeTextAttr(&a, b);
      ASSERT_EQ(RtxSetTextAttr(c, b), 0);
      for (uint16_t k = at; k < at + n; ++k) weight[k] = w;
    }
    ASSERT_EQ(Text(*story), " " + model + " ") << round;
    for (uint16_t k = 0; k < model.size(); ++k) {
      // Each character is selected on its own, so that the cursor's attribute is that character's
      // and not a merge of several.
      story->Move(c, k + 1, 0);
      story->Move(c, k + 2, RTXMV_KEEPANCHOR);
      story->Recompute(c);
      ASSERT_EQ(c->attr.weight, weight[k]) << "round " << round << " position " << k + 1;
    }
    uint8_t* block = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(RtxGetStory(story, &block, &size), 0);
    std::vector<uint8_t> first(block, block + size);
    // The story is replaced in place and c is used again in the next round, so reading a block
    // must leave the cursor object valid.
    ASSERT_EQ(RtxSetStory(story, block, size), 0);
    MemFreePtr(block);
    ASSERT_EQ(RtxGetStory(story, &block, &size), 0);
    ASSERT_TRUE(first == std::vector<uint8_t>(block, block + size)) << "a block reads back the same, round " << round;
    MemFreePtr(block);
    // A deep copy (as an undo snapshot takes one) writes the same block.
    RTXSTORY* copy = story->DeepCopy();
    ASSERT_NE(copy, nullptr);
    ASSERT_EQ(RtxGetStory(copy, &block, &size), 0);
    // The copy is destroyed before the comparison, because a failing ASSERT returns at once and
    // would leave it allocated.
    RtxStoryDestroy(copy);
    ASSERT_TRUE(first == std::vector<uint8_t>(block, block + size)) << "a copy writes the same block, round " << round;
    MemFreePtr(block);
  }
}

// Copies the block into a vector and frees it, so callers own nothing. It uses EXPECT because
// ASSERT can't be used in a function that returns a value.
std::vector<uint8_t> Block(RTXSTORY* s) {
  uint8_t* block = nullptr;
  uint32_t size = 0;
  EXPECT_EQ(RtxGetStory(s, &block, &size), 0);
  std::vector<uint8_t> out(block, block + size);
  MemFreePtr(block);
  return out;
}

// With a selection this changes the selected characters; with a bare caret it sets the typing
// attribute for what is typed next.
void SetWeight(RTXCURSOR* c, int16_t weight) {
  RTXTEXTATTR a{};
  a.weight = weight;
  a.style = RTXP_WEIGHT;
  uint8_t b[36];
  RtxEncodeTextAttr(&a, b);
  ASSERT_EQ(RtxSetTextAttr(c, b), 0);
}

// A story of two styles (the second with its own tabs), a bold word, an object and three
// cursors, one of them selecting.
struct Rich : Story {
  // Constructing this installs it as the object layer before SetUp runs. Its destructor runs after
  // TearDown and checks the references, so the story must be gone by then.
  rtxtest::Boxes boxes;
  RTXCURSOR *one = nullptr, *two = nullptr;
  void SetUp() override {
    Story::SetUp();
    Type("Hello World");
    Select(7, 12);
    SetWeight(c, 700);
    uint8_t rec[162];
    RtxGetStyleDef(story, 0, rec);
    // Byte 36 is the low byte of the alignment. Only this differs from style 0 in the record
    // handed over.
    rec[36] = 1;  // centred
    ASSERT_EQ(RtxSetStyleDef(story, 1, rec), 0);
    story->Move(c, story->EndPos(), 0);
    RtxInsertBreak(c, RTXM_PARA);
    ASSERT_EQ(RtxSetParaStyle(c, 1), 0);
    Type("x");
    // The item takes over the one reference that Make hands out, so no AddRef belongs here. The
    // object stands at position 14, after "Hello World", the mark and "x".
    ASSERT_TRUE(story->InsertItem(c, RTXM_OBJECT, boxes.Make(8, 8, 8, 1)));
    one = story->CreateCursor(int16_t(story->nextId++));
    story->Move(one, 3, 0);
    two = story->CreateCursor(int16_t(story->nextId++));
    story->Move(two, 2, 0);
    story->Move(two, 9, RTXMV_KEEPANCHOR);
  }
  void TearDown() override {
    // The pointer is cleared so that Story::TearDown passes null instead of destroying the same
    // story twice. Null must therefore be accepted, also for a test that has already ended its
    // story.
    RtxStoryDestroy(story);
    story = nullptr;
    Story::TearDown();
  }
};

TEST_F(Rich, DeepCopyIsWholeAndIndependent) {
  const std::vector<uint8_t> original = Block(story);
  RTXSTORY* copy = story->DeepCopy();
  ASSERT_NE(copy, nullptr);
  EXPECT_TRUE(Block(copy) == original) << "text, items, attributes, styles, tabs and objects";
  EXPECT_EQ(copy->view, story->view);
  EXPECT_EQ(copy->nextId, story->nextId);
  EXPECT_EQ(copy->laidOut, 0);
  EXPECT_EQ(copy->text.capacity(), story->text.length() + 1);
  EXPECT_EQ(boxes[0].refs, 2) << "the copy's object item holds a reference";
  // The cursors in the same order with the same ends; the tracker follows the default cursor's clone.
  const RTXCURSOR* a = story->head;
  const RTXCURSOR* b = copy->head;
  for (; a && b; a = a->next, b = b->next) {
    EXPECT_EQ(b->id, a->id);
    EXPECT_EQ(b->caret.pos, a->caret.pos);
    EXPECT_EQ(b->anchor.pos, a->anchor.pos);
    EXPECT_EQ(b->selection, a->selection);
    EXPECT_EQ(b->story, copy);
  }
  // The two lists share no cursor, so the pointers are equal only if both walks reached null
  // together.
  EXPECT_EQ(a, b) << "as many cursors";
  EXPECT_EQ(copy->tracker.cursor, copy->head);
  EXPECT_EQ(copy->FindCursor(2)->selection, 1);
  // Each style has a tab block of its own.
  for (uint16_t k = 0; k < 2; ++k) {
    ASSERT_NE(copy->Style(k)->tabs, nullptr);
    EXPECT_NE(copy->Style(k)->tabs, story->Style(k)->tabs);
    EXPECT_EQ(copy->Style(k)->tabs->count, story->Style(k)->tabs->count);
  }
  // Editing one leaves the other as it was.
  RtxDelete(copy->head, -3);
  // Four zero bytes are a tab block with a count of 0, which empties the copy's tabs for style 1.
  // A shared tab block would show up as a change in the original.
  RtxSetTabStops(copy, 1, std::vector<uint8_t>(4, 0).data());
  EXPECT_TRUE(Block(story) == original);
  RtxStoryDestroy(copy);
  EXPECT_EQ(boxes[0].refs, 1);
  EXPECT_TRUE(Block(story) == original);
}

TEST_F(Rich, DeepCopyThatRunsOutOfMemoryLeavesNothing) {
  const std::vector<uint8_t> original = Block(story);
  limner::testing::LeakCheck counts;
  RTXSTORY* copy = nullptr;
  long n = 0;
  // Each round lets the copy get further before an allocation fails, until one goes through. As n
  // also rises after the success, n > 5 means at least five failed attempts.
  for (; !copy && n < 200; ++n) {
    platform::testing::HeapFailAfter(n, 1);
    copy = story->DeepCopy();
    // Failure injection ends before the checks, which may allocate memory themselves.
    platform::testing::HeapResetFaults();
    if (!copy) {
      counts.Verify();
      EXPECT_EQ(boxes[0].refs, 1) << "after " << n;
      // The counts are taken afresh so that the next attempt is measured by itself.
      counts.Take();
    }
  }
  ASSERT_NE(copy, nullptr);
  EXPECT_GT(n, 5) << "every container fails in turn";
  EXPECT_TRUE(Block(copy) == original);
  RtxStoryDestroy(copy);
}

// What a story enumeration saw, one word per callback; the walk stops after stopAfter callbacks.
struct Walk {
  std::string seen;
  int stopAfter = 1000;
  static int16_t Note(void* user, const std::string& what) {
    Walk& w = *static_cast<Walk*>(user);
    w.seen += (w.seen.empty() ? "" : " ") + what;
    // The answer turns 0 on the callback that uses up stopAfter: with 3 the answers are 1, 1, 0,
    // and the third word is still noted.
    return int16_t(--w.stopAfter > 0);
  }
  static RTXENUMSTORYREC Record(Walk* w) {
    RTXENUMSTORYREC r;
    r.text = [](const char* chars, uint16_t n, const RTXTEXTATTR* a, void* u) {
      return Note(u, "T" + std::to_string(a->weight) + "[" + std::string(chars, n) + "]");
    };
    r.paragraph = [](uint16_t style, const RTXPARASTYLE* def, void* u) {
      return Note(u, "P" + std::to_string(style) + "/" + std::to_string(def->align));
    };
    r.lineBreak = [](void* u) { return Note(u, "L"); };
    r.pageBreak = [](void* u) { return Note(u, "G"); };
    r.nbsp = [](void* u) { return Note(u, "N"); };
    r.object = [](const RTXEMBDEF*, const void* data, uint16_t flag, void* u) {
      // The data pointer is the Box that Boxes::Enumerate passes on; the type it passes is null,
      // so it must not be read here.
      return Note(u, "O" + std::to_string(static_cast<const rtxtest::Boxes::Box*>(data)->width) + "/" +
                         std::to_string(flag));
    };
    r.user = w;
    return r;
  }
};

TEST_F(Rich, EnumerationWalksTheMarkup) {
  story->Move(c, 3, 0);
  for (uint16_t kind : {RTXM_TAB, RTXM_NBSP, RTXM_LINE, RTXM_PAGE}) RtxInsertBreak(c, kind);
  Walk all;
  RTXENUMSTORYREC rec = Walk::Record(&all);
  EXPECT_EQ(RtxEnumStory(story, &rec), 0);
  // The caret moves past each break it inserts, so they appear in the order of the loop. A tab
  // reaches the text callback in a call of its own, while the other three have their own
  // callbacks; text is also cut where the weight changes.
  EXPECT_EQ(all.seen, "P0/0 T400[He] T400[\t] N L G T400[llo ] T700[World] P1/1 T700[x] O8/1");
  // Null callbacks are skipped; one answering 0 ends the walk.
  Walk some;
  some.stopAfter = 3;
  rec = Walk::Record(&some);
  rec.paragraph = nullptr;
  EXPECT_EQ(RtxEnumStory(story, &rec), 0);
  EXPECT_EQ(some.seen, "T400[He] T400[\t] N");
}

// Objects in blocks: written through the object layer, restored as new instances when read,
// left out with their placeholder when their type is unknown, refused when their block's size
// disagrees; every deletion and the story's end release their references.
TEST_F(Rich, ObjectsTravelInBlocks) {
  // The object is the last item before the end, so this range of one position holds it alone.
  const uint16_t objectPos = story->EndPos() - 1;
  Select(objectPos, story->EndPos());
  uint8_t* block = nullptr;
  uint32_t size = 0;
  ASSERT_TRUE(story->WriteBlock(c->Low(), c->High(), &block, &size));
  std::vector<uint8_t> one(block, block + size);
  MemFreePtr(block);
  // Pasted: a second instance of its own.
  story->Move(c, 1, 0);
  ASSERT_TRUE(story->ReadBlockAt(c, one.data(), uint32_t(one.size())));
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[1].refs, 1);
  EXPECT_EQ(boxes[1].width, 8);
  EXPECT_EQ(story->items.at<RTXMARKUPITEM>(1).kind, RTXM_OBJECT);
  // The item's value is the index of the instance Restore made, 1, not the index 0 it had when the
  // block was written.
  EXPECT_EQ(story->items.at<RTXMARKUPITEM>(1).value, 1);
  // The whole story read back replaces both instances with new ones.
  std::vector<uint8_t> whole = Block(story);
  ASSERT_EQ(RtxSetStory(story, whole.data(), uint32_t(whole.size())), 0);
  EXPECT_EQ(boxes[0].refs, 0);
  EXPECT_EQ(boxes[1].refs, 0);
  ASSERT_EQ(boxes.size(), 4u);
  // The instances are now 2 and 3 instead of 1 and 0, yet the bytes agree, so instance numbers
  // must not show in a block.
  EXPECT_TRUE(Block(story) == whole);
  // An unknown type: pasting leaves the object out, reading a whole story drops its placeholder.
  std::vector<uint8_t> unknown = one;
  auto chunkAt = [](const std::vector<uint8_t>& b, int k) { return size_t(b[2 + 4 * k] | b[3 + 4 * k] << 8); };
  const size_t objects = chunkAt(one, 5);  // a chunk list whose chunk 0 is the object's block
  // Offsets in the inner list count from that list's own start, so the outer offset is added to
  // reach the object's block.
  const size_t first = objects + size_t(unknown[objects + 2] | unknown[objects + 3] << 8);
  // The type name becomes "XestBox", for which Restore answers -1.
  unknown[first] = 'X';
  const std::string before = Text(*story);
  story->Move(c, 1, 0);
  ASSERT_TRUE(story->ReadBlockAt(c, unknown.data(), uint32_t(unknown.size())));
  EXPECT_EQ(Text(*story), before) << "nothing inserted";
  EXPECT_EQ(boxes.size(), 4u);
  // A size word that disagrees with the object block is refused before anything changes.
  std::vector<uint8_t> bad = one;
  // Byte 40 of the object's block is the low byte of its data size. It now claims 7 bytes where 6
  // follow the 43-byte head.
  bad[first + 40] = 7;
  EXPECT_FALSE(story->ReadBlockAt(c, bad.data(), uint32_t(bad.size())));
  EXPECT_EQ(Text(*story), before);
  // Deleting an object releases it.
  story->Move(c, 1, 0);
  ASSERT_EQ(story->items.at<RTXMARKUPITEM>(1).kind, RTXM_OBJECT);
  RtxDelete(c, 1);
  // The whole story was restored in document order, so the object at position 1 is instance 2 and
  // the one before the end is instance 3.
  EXPECT_EQ(boxes[2].refs, 0);
  EXPECT_EQ(boxes[2].freed, 1);
  RtxStoryDestroy(story);
  story = nullptr;
  EXPECT_EQ(boxes[3].freed, 1);
}

// A typing attribute applies to the characters typed at the caret; any move clears it.
TEST_F(Story, TypingAttributeHoldsUntilTheCaretMoves) {
  Type("ab");
  SetWeight(c, 700);
  EXPECT_EQ(c->typing, 1);
  uint8_t a[36];
  RtxGetTextAttr(c, a);
  EXPECT_EQ(a[2] | a[3] << 8, 700) << "reported with the typing attribute merged";
  Type("c");
  EXPECT_EQ(c->typing, 1) << "kept for further typing";
  Type("d");
  story->Move(c, 2, 0);
  EXPECT_EQ(c->typing, 0) << "cleared by a move";
  Type("e");
  // Selecting moves the caret, so each use also ends a typing attribute; these checks have to come
  // after the typing.
  auto weight = [&](uint16_t pos) {
    Select(pos, uint16_t(pos + 1));
    RtxGetTextAttr(c, a);
    return a[2] | a[3] << 8;
  };
  EXPECT_EQ(Text(*story), " aebcd ");
  EXPECT_EQ(weight(1), 400);
  EXPECT_EQ(weight(2), 400) << "e takes the attribute at its place";
  EXPECT_EQ(weight(4), 700);
  EXPECT_EQ(weight(5), 700);
  // A move to where the caret already stands is no move.
  story->Move(c, 6, 0);
  SetWeight(c, 700);
  story->Move(c, 6, 0);
  EXPECT_EQ(c->typing, 1);
}

TEST_F(Story, WordDeletesStopAtTheNextWordOrItem) {
  // Going back, blanks before the caret go along with the word: from 10 in "one two  " both blanks
  // and "two" are deleted. Going forward, the rest of the word and the blank after it go, so from
  // 3 in "one two" that is "e ". A line break stops the delete, and having nothing to delete still
  // answers 0.
  struct Case {
    const char* text;
    uint16_t at;
    bool forward;
    const char* left;
  } cases[] = {
      {"one two", 8, false, " one  "},       {"one two  ", 10, false, " one  "},  {"one two", 5, false, " two "},
      {"one\ttwo", 5, false, " two "},       {"one two", 1, false, " one two "}, {"one\rtwo", 8, false, " one  "},
      {"one two", 1, true, " two "},          {"one two", 4, true, " onetwo "},  {"one two", 3, true, " ontwo "},
      {"one\rtwo", 1, true, "  two "},       {"one two", 8, true, " one two "},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.text) + " at " + std::to_string(k.at));
    RtxStoryDestroy(story);
    story = RtxStoryCreate(&view, 0);
    c = story->head;
    Type(k.text);
    story->Move(c, k.at, 0);
    EXPECT_EQ(k.forward ? RtxDeleteWordForward(c) : RtxDeleteWordBack(c), 0);
    EXPECT_EQ(Text(*story), k.left);
  }
  // With a selection both delete the selection.
  Select(2, 4);
  EXPECT_EQ(RtxDeleteWordBack(c), 0);
  EXPECT_EQ(Text(*story), " o two ");
}

// Default tab stops every tenth of the line, with the indents among them (an indent on a step
// once), from the page width less the right indent.
TEST_F(Story, DefaultTabStopsTakeTheIndents) {
  // The step is a tenth of 320 less the right indent: 32 without one, and (320 - 120) / 10 = 20 in
  // the last case. Indents are merged in rising order, the first one measured from the margin and
  // not from the left indent (70 beside 20, not 90), and an indent of 0 adds no stop.
  struct Case {
    double first, left, right;
    std::vector<double> stops;
  } cases[] = {
      {0, 0, 0, {32, 64, 96, 128, 160, 192, 224, 256, 288, 320}},
      {48, 0, 0, {32, 48, 64, 96, 128, 160, 192, 224, 256, 288, 320}},
      {32, 0, 0, {32, 64, 96, 128, 160, 192, 224, 256, 288, 320}},
      {70, 20, 0, {20, 32, 64, 70, 96, 128, 160, 192, 224, 256, 288, 320}},
      {0, 0, 120, {20, 40, 60, 80, 100, 120, 140, 160, 180, 200}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.first) + " " + std::to_string(k.left) + " " + std::to_string(k.right));
    uint8_t rec[162];
    RtxGetStyleDef(story, 0, rec);
    RTXPARASTYLE ps;
    RtxDecodeParaStyle(rec, &ps);
    ps.firstIndent = k.first;
    ps.leftIndent = k.left;
    ps.rightIndent = k.right;
    RtxEncodeParaStyle(&ps, rec);
    // The count is the first free index, so each case adds a style and leaves the earlier ones
    // alone.
    uint16_t index = story->styles.count();
    ASSERT_EQ(RtxSetStyleDef(story, index, rec), 0);
    const RTXTABSTOPS* t = story->Style(index)->tabs;
    ASSERT_NE(t, nullptr);
    std::vector<double> got;
    for (uint16_t i = 0; i < t->count; ++i) got.push_back(t->stops[i].position);
    EXPECT_EQ(got, k.stops);
  }
}

}  // namespace
