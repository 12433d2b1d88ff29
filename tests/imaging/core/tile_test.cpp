// Tiles: the release table state by state, the rule that a tile's pixels survive every release
// (raw, encoded or in the checkpoint file), saving and fetching again at every element width,
// encoding into 4/3-size buffers (and into more than five), constant, blank and attached tiles,
// writing locks and stale forms, copies for copy-on-write, tiles over a file, memory reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "tiletest.h"

namespace {

using tiletest::OneTileReader;
using tiletest::Pattern;
using tiletest::ReadRaw;
using tiletest::WritePattern;

// Where a representation stands.
enum class Rep { Gone, Memory, Backed, Both };  // Memory: in memory only; Backed: backed only

Rep Condition(const QVTILE& tile, int16_t r) {
  const QVTILEREP* rep = tile.reps[r];
  if (!rep) return Rep::Gone;
  if (rep->data) return rep->BACKED() ? Rep::Both : Rep::Memory;
  return rep->BACKED() ? Rep::Backed : Rep::Gone;
}

const char* Name(Rep r) {
  static const char* names[] = {"gone", "in memory", "backed", "in memory and backed"};
  return names[int(r)];
}

constexpr uint32_t kSeed = 5;
constexpr QVSIZE kTileSize(16, 16);  // 8-bit: 256 bytes of raw rows

class Tiles : public tiletest::TileTask {
 protected:
  void SetUp() override { Enter(0x4000000, 16384); }

  // A tile in release state s (the code M0 + 2 M1 + 4 B0 + 8 B1), holding Pattern(256, kSeed).
  // Backing comes from a file reader, or from the checkpoint file for state 7.
  QVTILE* Build(int s) {
    switch (s) {
      case 1: {
        auto* tile = new QVTILE(8, kTileSize);
        WritePattern(*tile, kSeed);
        return tile;
      }
      case 3:
      case 7: {
        QVTILE* tile = Build(1);
        if (tile->LOCK(QVTILE_ENCODED)) tile->UNLOCK(QVTILE_ENCODED);
        if (s == 7) tile->CHECKPOINT(0);  // the raw rows go to the file and stay
        return tile;
      }
      case 2: {
        QVTILE* tile = Build(3);
        if (tile->LOCKFORWRITE(QVTILE_ENCODED, 1)) tile->UNLOCK(QVTILE_ENCODED);
        return tile;
      }
      case 5:
      case 9:
      case 10:
      case 11: {
        auto* reader = new OneTileReader(16, 16, s != 5, kSeed);
        auto* tile = new QVTILE(8, reader, 0);
        int16_t first = s == 10 ? QVTILE_ENCODED : QVTILE_RAW;
        if (tile->LOCK(first)) tile->UNLOCK(first);
        if (s == 9) {
          // Only the release table frees the encoded bytes alone: mode 0 with the raw rows reserved.
          tile->RESERVE(QVTILE_RAW);
          tile->RELEASE(0);
          tile->UNRESERVE(QVTILE_RAW);
        }
        return tile;
      }
      default:
        return nullptr;
    }
  }

  // Pins, mode and checkpointing for one release; undone by Unpin.
  void Pin(QVTILE& tile, int16_t r, int level) {
    if (level == 2) tile.LOCK(r);
    if (level == 1) tile.RESERVE(r);
  }
  void Unpin(QVTILE& tile, int16_t r, int level) {
    if (level == 2) tile.UNLOCK(r);
    if (level == 1) tile.UNRESERVE(r);
  }
};

struct ReleaseCase {
  const char* why;
  int state;
  int l0, l1;  // 0 free, 1 reserved, 2 locked
  bool force;
  bool modeZero;
  bool enabled;
  Rep raw, encoded;  // after the release
};

// The release table, row by row, with the conditions of each action.
const ReleaseCase kReleaseCases[] = {
    {"raw only: saved to the file and freed", 1, 0, 0, false, true, true, Rep::Backed, Rep::Gone},
    {"raw only, reserved: kept unless forced", 1, 1, 0, false, true, true, Rep::Memory, Rep::Gone},
    {"raw only, reserved, forced: saved", 1, 1, 0, true, true, true, Rep::Backed, Rep::Gone},
    {"raw only, locked: never, even forced", 1, 2, 0, true, true, true, Rep::Memory, Rep::Gone},
    {"raw only, mode not 0: kept unless forced", 1, 0, 0, false, false, true, Rep::Memory, Rep::Gone},
    {"raw only, mode not 0, forced: saved", 1, 0, 0, true, false, true, Rep::Backed, Rep::Gone},
    {"raw only, checkpointing off: kept, even forced", 1, 0, 0, true, true, false, Rep::Memory, Rep::Gone},
    {"encoded only: saved and freed", 2, 0, 0, false, true, true, Rep::Gone, Rep::Backed},
    {"encoded only, mode not 0: kept", 2, 0, 0, false, false, true, Rep::Gone, Rep::Memory},
    {"encoded only, locked: never", 2, 0, 2, true, true, true, Rep::Gone, Rep::Memory},
    {"both, mode 0: encoded dropped, raw saved", 3, 0, 0, false, true, true, Rep::Backed, Rep::Gone},
    {"both, mode 0, raw reserved: encoded dropped only", 3, 1, 0, false, true, true, Rep::Memory, Rep::Gone},
    {"both, mode 0, encoded reserved: raw saved only", 3, 0, 1, false, true, true, Rep::Backed, Rep::Memory},
    {"both, mode not 0: raw dropped, encoded saved", 3, 0, 0, false, false, true, Rep::Gone, Rep::Backed},
    {"both, mode not 0, encoded locked: raw dropped only", 3, 0, 2, false, false, true, Rep::Gone,
     Rep::Memory},
    {"both, forced, mode 0, raw locked: encoded dropped", 3, 2, 0, true, true, true, Rep::Memory, Rep::Gone},
    {"both, forced, mode not 0, reserved: raw dropped, encoded saved", 3, 1, 1, true, false, true, Rep::Gone,
     Rep::Backed},
    {"both, forced, mode 0, checkpointing off: nothing", 3, 0, 0, true, true, false, Rep::Memory,
     Rep::Memory},
    {"both, forced, mode not 0, checkpointing off: raw dropped", 3, 0, 0, true, false, false, Rep::Gone,
     Rep::Memory},
    {"raw backed: freed", 5, 0, 0, false, true, true, Rep::Backed, Rep::Gone},
    {"raw backed, reserved: kept unless forced", 5, 1, 0, false, true, true, Rep::Both, Rep::Gone},
    {"raw backed, mode not 0, reserved, forced: freed", 5, 1, 0, true, false, true, Rep::Backed, Rep::Gone},
    {"raw backed, locked: kept", 5, 2, 0, true, true, true, Rep::Both, Rep::Gone},
    {"raw backed, checkpointing off: freed all the same", 5, 0, 0, false, true, false, Rep::Backed,
     Rep::Gone},
    {"encoded backed, not in memory: raw kept unless forced", 9, 0, 0, false, true, true, Rep::Memory,
     Rep::Backed},
    {"encoded backed, not in memory, forced: raw dropped", 9, 0, 0, true, true, true, Rep::Gone, Rep::Backed},
    {"encoded backed, forced, raw locked: kept", 9, 2, 0, true, true, true, Rep::Memory, Rep::Backed},
    {"encoded backed: freed", 10, 0, 0, false, true, true, Rep::Gone, Rep::Backed},
    {"encoded backed, checkpointing off: kept", 10, 0, 0, true, true, false, Rep::Gone, Rep::Both},
    {"encoded backed, mode not 0: kept unless forced", 10, 0, 0, false, false, true, Rep::Gone, Rep::Both},
    {"encoded backed, mode not 0, forced: freed", 10, 0, 0, true, false, true, Rep::Gone, Rep::Backed},
    {"decoded file tile: both freed", 11, 0, 0, false, true, true, Rep::Gone, Rep::Backed},
    {"decoded file tile, raw reserved: encoded freed", 11, 1, 0, false, true, true, Rep::Memory, Rep::Backed},
    {"decoded file tile, encoded locked: raw dropped", 11, 0, 2, false, true, true, Rep::Gone, Rep::Both},
    {"decoded file tile, forced, checkpointing off: raw dropped", 11, 0, 0, true, true, false, Rep::Gone,
     Rep::Both},
    {"decoded file tile, mode not 0: nothing", 11, 0, 0, false, false, true, Rep::Memory, Rep::Both},
    {"raw in the file and in memory beside an encoded form: not in the table", 7, 0, 0, true, true, true,
     Rep::Both, Rep::Memory},
};

class ReleaseTable : public Tiles, public ::testing::WithParamInterface<ReleaseCase> {};

TEST_P(ReleaseTable, ChoosesTheActionsOfItsState) {
  const ReleaseCase& c = GetParam();
  QVTILE* tile = Build(c.state);
  ASSERT_NE(tile, nullptr);
  std::unique_ptr<QVTILE> owned(tile);
  Pin(*tile, QVTILE_RAW, c.l0);
  Pin(*tile, QVTILE_ENCODED, c.l1);
  state->checkpointMode = c.modeZero ? 0 : 1;
  state->checkpointEnabled = c.enabled ? 1 : 0;
  tile->RELEASE(c.force ? 1 : 0);
  EXPECT_EQ(Condition(*tile, QVTILE_RAW), c.raw) << "raw " << Name(Condition(*tile, QVTILE_RAW));
  EXPECT_EQ(Condition(*tile, QVTILE_ENCODED), c.encoded)
      << "encoded " << Name(Condition(*tile, QVTILE_ENCODED));
  Unpin(*tile, QVTILE_RAW, c.l0);
  Unpin(*tile, QVTILE_ENCODED, c.l1);
  EXPECT_EQ(ReadRaw(*tile), Pattern(256, kSeed)) << "the pixels survive";
  EXPECT_TRUE(tiletest::Reports().empty());
}

INSTANTIATE_TEST_SUITE_P(States, ReleaseTable, ::testing::ValuesIn(kReleaseCases));

// Every state, pin, force, mode and checkpointing setting: afterwards the tile's pixels are still
// to be had, and what went was either backed or duplicated.
TEST_F(Tiles, PixelsSurviveEveryRelease) {
  for (int s : {1, 2, 3, 5, 7, 9, 10, 11}) {
    for (int l0 = 0; l0 < 3; ++l0) {
      for (int l1 = 0; l1 < 3; ++l1) {
        for (int setting = 0; setting < 8; ++setting) {
          state->checkpointEnabled = 1;
          state->checkpointMode = 0;
          std::unique_ptr<QVTILE> tile(Build(s));
          // Pins only on representations that exist (a lock would make the missing one).
          if ((l0 && !tile->reps[QVTILE_RAW]) || (l1 && !tile->reps[QVTILE_ENCODED])) continue;
          Pin(*tile, QVTILE_RAW, l0);
          Pin(*tile, QVTILE_ENCODED, l1);
          state->checkpointMode = (setting & 1) ? 1 : 0;
          state->checkpointEnabled = (setting & 2) ? 0 : 1;
          tile->RELEASE((setting & 4) ? 1 : 0);
          bool kept = false;
          for (int16_t r = 0; r < 2; ++r) {
            if (tile->reps[r] && (tile->reps[r]->data || tile->reps[r]->BACKED())) kept = true;
          }
          EXPECT_TRUE(kept) << "state " << s;
          Unpin(*tile, QVTILE_RAW, l0);
          Unpin(*tile, QVTILE_ENCODED, l1);
          ASSERT_EQ(ReadRaw(*tile), Pattern(256, kSeed))
              << "state " << s << " pins " << l0 << l1 << " setting " << setting;
        }
      }
    }
  }
}

// Raw rows written while a holder keeps the old encoded bytes locked: the encoded form is stale,
// and though it still has slots in the file it no longer holds the tile's pixels, so the new raw
// rows must not be dropped in its favour.
TEST_F(Tiles, StaleEncodedFormDoesNotStandInForNewRows) {
  std::unique_ptr<QVTILE> tile(Build(2));
  tile->CHECKPOINT(0);
  ASSERT_EQ(Condition(*tile, QVTILE_ENCODED), Rep::Both);
  ASSERT_NE(tile->LOCK(QVTILE_ENCODED), nullptr);  // a holder of the old bytes
  WritePattern(*tile, 9);
  EXPECT_TRUE(tile->flags & QVTILE_ENCODEDSTALE);
  tile->RELEASE(0);
  tile->UNLOCK(QVTILE_ENCODED);
  EXPECT_EQ(tile->reps[QVTILE_ENCODED], nullptr) << "the stale form goes at its last unlock";
  EXPECT_EQ(ReadRaw(*tile), Pattern(256, 9));
}

struct RoundTrip {
  const char* why;
  int32_t bits;
  int16_t mode;  // 0: raw rows go to the file; otherwise the encoded form does
};

const RoundTrip kRoundTrips[] = {
    {"1-bit raw rows", 1, 0},   {"1-bit through \"CCITT G3 1D BYTE-ALIGN\"", 1, 1},
    {"8-bit raw rows", 8, 0},   {"8-bit through \"TIFF LZW\"", 8, 1},
    {"32-bit raw rows", 32, 0}, {"32-bit through \"TIFF LZW\"", 32, 1},
};

class SaveAndFetch : public tiletest::TileTask, public ::testing::WithParamInterface<RoundTrip> {};

// A blank tile written, saved, released and locked again gives identical bytes. A blank tile has no
// decoder of its own, so with the encoded form kept it decodes with its encoder's partner.
TEST_P(SaveAndFetch, GivesIdenticalBytes) {
  const RoundTrip& c = GetParam();
  Enter(0x4000000, 4096);
  state->checkpointMode = c.mode;
  QVTILE tile(c.bits, QVSIZE(40, 70));  // rows of several 32-bit words, not a power of two
  WritePattern(tile, 3);
  if (c.mode != 0) {
    ASSERT_NE(tile.LOCK(QVTILE_ENCODED), nullptr);
    tile.UNLOCK(QVTILE_ENCODED);
  }
  tile.RELEASE(1);
  int16_t kept = c.mode == 0 ? QVTILE_RAW : QVTILE_ENCODED;
  EXPECT_EQ(Condition(tile, kept), Rep::Backed);
  EXPECT_EQ(Condition(tile, int16_t(1 - kept)), Rep::Gone);
  // The raw rows come back byte for byte; through a codec only the pixels do, not the padding.
  std::vector<uint8_t> expected = Pattern(tiletest::RawBytes(tile), 3), rows = ReadRaw(tile);
  if (c.mode != 0) {
    tiletest::ClearPadding(tile, expected);
    tiletest::ClearPadding(tile, rows);
  }
  EXPECT_EQ(rows, expected);
  EXPECT_TRUE(tiletest::Reports().empty());
}

INSTANTIATE_TEST_SUITE_P(Widths, SaveAndFetch, ::testing::ValuesIn(kRoundTrips));

// An encoder that writes `used` bytes of a running count into each buffer, asks for a new buffer
// until it has had `buffers`, then finishes, or fails at buffer `failAt`.
struct EncoderScript {
  int32_t buffers = 1;
  int32_t used = 10;
  int32_t failAt = -1;
  std::vector<int32_t> bufferSizes;
};

class ScriptedEncoder : public ChanCodec {
 public:
  explicit ScriptedEncoder(EncoderScript* script) : script_(script) {}
  void SETUP(const HUSPACE&, QVPIXTYP, const QVSAMPLEFIXUP*) override {}
  void BEGIN(QVSIZE size, int32_t, int32_t bufferSize) override {
    rows_ = size.first;
    size_ = bufferSize;
    script_->bufferSizes.push_back(bufferSize);
  }
  int16_t PROCESS(const QVBUFFER*, void* buffer) override {
    int32_t call = calls_++;
    if (call == script_->failAt) return QVCODEC_FAILED;
    done_ = std::min(script_->used, size_);
    for (int32_t i = 0; i < done_; ++i) static_cast<uint8_t*>(buffer)[i] = uint8_t(next_++);
    return calls_ < script_->buffers ? QVCODEC_NEEDBUFFER : QVCODEC_FINISHED;
  }
  void END() override {}
  int16_t ISENCODER() override { return 1; }
  const char* NAME() override { return "SCRIPTED"; }
  int32_t ROWSDONE() override { return rows_; }
  int32_t BYTESDONE() override { return done_; }
  int32_t MAXOUTPUT(int32_t rawRowBytes, int32_t rows) override { return rawRowBytes * rows; }
  int16_t* STATEWORD() override { return &word_; }
  ChanCodec* CLONE() override { return new ScriptedEncoder(script_); }

 private:
  EncoderScript* script_;
  int32_t rows_ = 0, size_ = 0, calls_ = 0, done_ = 0, next_ = 0;
  int16_t word_ = 0;
};

struct EncodeCase {
  const char* why;
  int32_t buffers;
  int32_t failAt;
  bool made;
};

const EncodeCase kEncodeCases[] = {
    {"finished in the first buffer", 1, -1, true},
    {"five buffers", 5, -1, true},
    {"seven buffers: more than five are given, none lost", 7, -1, true},
    {"the encoder fails at the third buffer", 7, 2, false},
};

class Encoding : public Tiles, public ::testing::WithParamInterface<EncodeCase> {};

// A raw tile of 32768 bytes encodes into buffers of 32768 × 4 / 3 = 43690 bytes; the encoded form
// is the used part of every buffer in order; a failed encoding leaves no lock, buffer or form.
TEST_P(Encoding, CollectsTheUsedPartOfEveryBuffer) {
  const EncodeCase& c = GetParam();
  EncoderScript script;
  script.buffers = c.buffers;
  script.failAt = c.failAt;
  ScriptedEncoder prototype(&script);
  QVTILE tile(8, QVSIZE(256, 128));
  ASSERT_EQ(tile.RAWBYTES(), 32768);
  tile.SETENCODER(&prototype);
  WritePattern(tile, 1);
  size_t blocks = platform::testing::HeapBlocksInUse();
  auto* encoded = static_cast<const uint8_t*>(tile.LOCK(QVTILE_ENCODED));
  ASSERT_EQ(script.bufferSizes, std::vector<int32_t>{43690});
  if (!c.made) {
    EXPECT_EQ(encoded, nullptr);
    EXPECT_EQ(tile.locks[QVTILE_ENCODED], 0);
    EXPECT_EQ(tile.locks[QVTILE_RAW], 0);
    EXPECT_EQ(tile.reps[QVTILE_ENCODED], nullptr);
    EXPECT_EQ(platform::testing::HeapBlocksInUse(), blocks);
    EXPECT_EQ(ReadRaw(tile), Pattern(32768, 1)) << "the raw rows are untouched";
    return;
  }
  ASSERT_NE(encoded, nullptr);
  ASSERT_EQ(tile.reps[QVTILE_ENCODED]->size, uint32_t(10 * c.buffers));
  for (int32_t i = 0; i < 10 * c.buffers; ++i) EXPECT_EQ(encoded[i], uint8_t(i));
  tile.UNLOCK(QVTILE_ENCODED);
  EXPECT_EQ(platform::testing::HeapBlocksInUse(), blocks + 2) << "only the encoded form and its record";
}

INSTANTIATE_TEST_SUITE_P(Buffers, Encoding, ::testing::ValuesIn(kEncodeCases));

struct ConstantCase {
  const char* why;
  int32_t bits;
  QVPIXEL value;
  uint8_t bytes[4];  // the first four bytes of every row
};

const ConstantCase kConstantCases[] = {
    {"1 bit, value set", 1, {1, {7, 0, 0, 0}}, {0xFF, 0xFF, 0xFF, 0xFF}},
    {"1 bit, value 0", 1, {1, {0x100, 0, 0, 0}}, {0, 0, 0, 0}},
    {"8 bits: the low byte", 8, {1, {0x1AB, 0, 0, 0}}, {0xAB, 0xAB, 0xAB, 0xAB}},
    {"32 bits, three values: opaque", 32, {3, {1, 2, 3, 4}}, {1, 2, 3, 0xFF}},
    {"32 bits, four values: the fourth is alpha", 32, {4, {1, 2, 3, 4}}, {1, 2, 3, 4}},
};

class Constants : public Tiles, public ::testing::WithParamInterface<ConstantCase> {};

// SETCONSTANT costs no pixel memory; the first raw lock fills the value in and ends the constant.
// A locked raw form takes the value at once.
TEST_P(Constants, FillTheRowsWhenFirstLocked) {
  const ConstantCase& c = GetParam();
  for (bool lockedFirst : {false, true}) {
    QVTILE tile(c.bits, QVSIZE(3, 64));
    if (lockedFirst) {
      ASSERT_NE(tile.LOCK(QVTILE_RAW), nullptr);
    }
    tile.SETCONSTANT(c.value);
    EXPECT_EQ(bool(tile.flags & QVTILE_CONSTANT), !lockedFirst);
    if (!lockedFirst) {
      EXPECT_EQ(QVTILEMEMORYUSED(16), 0u);
    }
    std::vector<uint8_t> rows = ReadRaw(tile);
    ASSERT_EQ(rows.size(), size_t(3 * tile.bytesPerRow));
    for (int32_t r = 0; r < 3; ++r) {
      for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(rows[size_t(r * tile.bytesPerRow + i)], c.bytes[i]) << c.why;
      }
    }
    EXPECT_FALSE(tile.flags & QVTILE_CONSTANT);
    EXPECT_EQ(tile.constant.count, 0);
    if (lockedFirst) tile.UNLOCK(QVTILE_RAW);
  }
}

INSTANTIATE_TEST_SUITE_P(Values, Constants, ::testing::ValuesIn(kConstantCases));

TEST_F(Tiles, BlankTileGivesItsRowsWithoutFillingThemIn) {
  QVTILE tile(32, QVSIZE(5, 7));
  EXPECT_EQ(tile.flags, QVTILE_CONSTANT);
  EXPECT_EQ(tile.ISDEFINED(), 0);
  EXPECT_EQ(tile.bytesPerRow, 28);
  std::vector<uint8_t> rows = ReadRaw(tile);
  EXPECT_EQ(rows, std::vector<uint8_t>(140, 0)) << "rows × bytes per row, cleared";
  EXPECT_EQ(tile.flags, 0u);
  EXPECT_EQ(tile.ISDEFINED(), 1);
  EXPECT_EQ(QVTILEMEMORYUSED(16), 140u);
}

TEST_F(Tiles, UnlockWithoutALockDoesNothing) {
  QVTILE tile(8, kTileSize);
  WritePattern(tile, 2);
  state->tileMemoryExhausted = 1;
  tile.UNLOCK(QVTILE_RAW);
  tile.UNLOCK(QVTILE_ENCODED);
  EXPECT_EQ(tile.locks[QVTILE_RAW], 0);
  EXPECT_EQ(state->tileMemoryExhausted, 1) << "only a lock count dropping to 0 clears it";
  ASSERT_NE(tile.LOCK(QVTILE_RAW), nullptr);
  tile.UNLOCK(QVTILE_RAW);
  EXPECT_EQ(state->tileMemoryExhausted, 0);
}

TEST_F(Tiles, WritingTheRawRowsDropsOrStalesTheEncodedForm) {
  QVTILE tile(8, kTileSize);
  WritePattern(tile, 2);
  ASSERT_NE(tile.LOCK(QVTILE_ENCODED), nullptr);
  tile.UNLOCK(QVTILE_ENCODED);
  ASSERT_NE(tile.reps[QVTILE_ENCODED], nullptr);
  WritePattern(tile, 3);
  EXPECT_EQ(tile.reps[QVTILE_ENCODED], nullptr) << "unlocked: destroyed";

  auto* old = static_cast<const uint8_t*>(tile.LOCK(QVTILE_ENCODED));
  ASSERT_NE(old, nullptr);
  std::vector<uint8_t> oldBytes(old, old + tile.reps[QVTILE_ENCODED]->size);
  WritePattern(tile, 4);
  EXPECT_TRUE(tile.flags & QVTILE_ENCODEDSTALE) << "locked: kept for its holder";
  EXPECT_EQ(std::vector<uint8_t>(old, old + oldBytes.size()), oldBytes);
  tile.UNLOCK(QVTILE_ENCODED);
  EXPECT_EQ(tile.reps[QVTILE_ENCODED], nullptr);
  EXPECT_FALSE(tile.flags & QVTILE_ENCODEDSTALE);
  EXPECT_EQ(ReadRaw(tile), Pattern(256, 4));
}

TEST_F(Tiles, AttachedMemoryIsTheCallersAndStaysLocked) {
  std::vector<uint8_t> memory = Pattern(256, 6);
  QVTILE tile(8, kTileSize);
  EXPECT_EQ(tile.ATTACHMEMORY(memory.data()), memory.data());
  EXPECT_EQ(tile.flags, QVTILE_ATTACHED);
  EXPECT_EQ(QVTILEMEMORYUSED(16), 0u) << "the caller's memory is not charged";
  tile.RELEASE(1);
  EXPECT_EQ(tile.RAWDATA(), memory.data()) << "locked for the tile's whole life";
  EXPECT_EQ(tile.LOCK(QVTILE_RAW), memory.data());
  tile.UNLOCK(QVTILE_RAW);

  QVTILE own(8, kTileSize);
  ASSERT_NE(own.ATTACHMEMORY(nullptr), nullptr);
  EXPECT_EQ(QVTILEMEMORYUSED(16), 256u) << "a block the library allocates is charged";
}

TEST_F(Tiles, FileTileIsReadOnceAndHoldsItsReader) {
  for (bool encoded : {false, true}) {
    auto* reader = new OneTileReader(16, 16, encoded, 8);
    ++reader->count;  // the test's own hold
    {
      QVTILE tile(8, reader, 0);
      EXPECT_EQ(reader->count, 3u) << "the representation's source and the tile's codecs";
      int16_t r = encoded ? QVTILE_ENCODED : QVTILE_RAW;
      EXPECT_EQ(Condition(tile, r), Rep::Backed);
      EXPECT_EQ(reader->reads, 0) << "read on first use only";
      EXPECT_EQ(ReadRaw(tile), reader->raw());
      EXPECT_EQ(ReadRaw(tile), reader->raw());
      EXPECT_EQ(reader->reads, 1);
      WritePattern(tile, 2);
      EXPECT_EQ(Condition(tile, QVTILE_RAW), Rep::Memory) << "written: no longer backed by the file";
    }
    EXPECT_EQ(reader->count, 1u);
    delete reader;
  }
}

TEST_F(Tiles, CopyTakesThePixelsWhereverTheyAre) {
  // In memory; in the checkpoint file only; encoded only, decoded with the source's decoder.
  for (int how = 0; how < 3; ++how) {
    auto* reader = new OneTileReader(16, 16, how == 2, 4);
    std::unique_ptr<QVTILE> source(new QVTILE(8, reader, 0));
    if (how == 0) ReadRaw(*source);
    if (how == 1) {
      WritePattern(*source, 4);
      source->RELEASE(1);
      ASSERT_EQ(Condition(*source, QVTILE_RAW), Rep::Backed);
    }
    QVTILE copy(*source, 0);
    EXPECT_EQ(copy.ISCOMPLETE(), 1);
    EXPECT_EQ(copy.shareCount, 1u);
    EXPECT_EQ(Condition(copy, QVTILE_RAW), Rep::Memory) << "an independent raw form";
    EXPECT_EQ(copy.reps[QVTILE_ENCODED], nullptr);
    EXPECT_EQ(ReadRaw(copy), Pattern(256, 4));
    if (how == 2) {
      EXPECT_EQ(Condition(*source, QVTILE_ENCODED), Rep::Both) << "the source keeps its form";
    }
    WritePattern(copy, 7);
    EXPECT_EQ(ReadRaw(*source), Pattern(256, 4)) << "writing the copy leaves the source";
  }
  QVTILE source(8, kTileSize);
  WritePattern(source, 1);
  QVTILE blank(source, 1);
  EXPECT_EQ(blank.flags, QVTILE_CONSTANT);
  EXPECT_EQ(blank.reps[QVTILE_RAW], nullptr);
}

TEST_F(Tiles, CopyWithoutMemoryIsIncompleteAndLeavesTheSource) {
  QVTILE source(8, kTileSize);
  WritePattern(source, 1);
  platform::testing::ScriptedMessageBoxes boxes;  // out-of-memory boxes answered Ignore
  auto* copy = new QVTILE(source, 0);
  ASSERT_NE(copy, nullptr);
  platform::testing::HeapFailAfter(1, 1000);  // the tile itself, then nothing more
  auto* second = new QVTILE(source, 0);
  platform::testing::HeapResetFaults();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->ISCOMPLETE(), 0);
  delete second;
  EXPECT_EQ(copy->ISCOMPLETE(), 1);
  delete copy;
  EXPECT_EQ(ReadRaw(source), Pattern(256, 1));
}

TEST_F(Tiles, LockThatCannotGetMemoryTakesNoLock) {
  QVTILE tile(8, kTileSize);
  platform::testing::ScriptedMessageBoxes boxes;
  platform::testing::HeapFailNext(1000);
  EXPECT_EQ(tile.LOCK(QVTILE_RAW), nullptr);
  platform::testing::HeapResetFaults();
  EXPECT_EQ(tile.locks[QVTILE_RAW], 0);
  EXPECT_NE(tile.LOCK(QVTILE_RAW), nullptr);
  tile.UNLOCK(QVTILE_RAW);
}

struct MemoryCase {
  int32_t kind;
  uint32_t shareCount;
  uint32_t answer;
};

// A tile with 30000 raw bytes in memory (100 rows of 300 bytes) and an encoded form of 1000 bytes
// that only the checkpoint file holds.
const MemoryCase kMemoryCases[] = {
    {0, 3, 30000}, {16, 3, 30000}, {1, 3, 10000},  {1, 1, 30000}, {2, 3, 0},  {2, 1, 30000},
    {17, 1, 0},    {18, 1, 1000},  {19, 1, 31000}, {3, 1, 0},     {-1, 1, 0}, {20, 1, 0},
};

TEST_F(Tiles, MemoryReportsByKind) {
  QVTILE tile(8, QVSIZE(100, 300));
  WritePattern(tile, 1);
  auto* encoded = new QVTILEREP;
  encoded->size = 1000;
  ASSERT_EQ(QVALLOCSLOTS(*state, encoded->slotList, 1000), 1);
  tile.reps[QVTILE_ENCODED] = encoded;
  for (const MemoryCase& c : kMemoryCases) {
    tile.shareCount = c.shareCount;
    EXPECT_EQ(tile.MEMORY(c.kind), c.answer) << "kind " << c.kind << " shared by " << c.shareCount;
  }
  auto* reader = new OneTileReader(16, 16, false, 1);
  QVTILE fileTile(8, reader, 0);
  EXPECT_EQ(fileTile.MEMORY(17), 256u) << "backed by its file, not in memory";
  EXPECT_EQ(fileTile.MEMORY(0), 0u);
  EXPECT_EQ(fileTile.MEMORY(19), 256u);
}

// Kind 1 acts on a shared tile at the visit of its last sharer; kind 2 never on a shared tile.
TEST_F(Tiles, PerKindCheckpointAndReleaseOfSharedTiles) {
  QVTILE tile(8, kTileSize);
  WritePattern(tile, 1);
  tile.shareCount = 3;
  tile.CHECKPOINT(2);
  EXPECT_EQ(Condition(tile, QVTILE_RAW), Rep::Memory);
  tile.CHECKPOINT(1);
  tile.CHECKPOINT(1);
  EXPECT_EQ(Condition(tile, QVTILE_RAW), Rep::Memory);
  tile.CHECKPOINT(1);
  EXPECT_EQ(Condition(tile, QVTILE_RAW), Rep::Both) << "saved, kept in memory";
  EXPECT_EQ(tile.visitCount, 0u);

  tile.RELEASESHARED(0, 2);
  EXPECT_EQ(Condition(tile, QVTILE_RAW), Rep::Both);
  tile.RELEASESHARED(0, 1);
  tile.RELEASESHARED(0, 1);
  EXPECT_EQ(Condition(tile, QVTILE_RAW), Rep::Both);
  tile.RELEASESHARED(0, 1);
  EXPECT_EQ(Condition(tile, QVTILE_RAW), Rep::Backed);
  ReadRaw(tile);
  tile.RELEASESHARED(1, 2);
  EXPECT_EQ(Condition(tile, QVTILE_RAW), Rep::Backed) << "forced: no kind filter";
}

TEST_F(Tiles, LockHolderUnlocksItsRepresentation) {
  QVTILE tile(8, kTileSize);
  ASSERT_NE(tile.LOCK(QVTILE_RAW), nullptr);
  {
    QVTILELOCK holder(&tile, QVTILE_RAW, 1, QVSIZE(16, 32));
    EXPECT_EQ(tile.locks[QVTILE_RAW], 1) << "the holder does not lock";
  }
  EXPECT_EQ(tile.locks[QVTILE_RAW], 0);
}

}  // namespace
