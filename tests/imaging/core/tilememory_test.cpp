// Tile memory: the limit and high mark, charging in 4-byte units, balancing in ring order (oldest
// first, resuming where the last walk stopped), the exhausted flag, flushes and the reserve block,
// the out-of-memory callback (which frees tiles, and is not re-entered by the allocations of a
// flush), the memory reports, and tiles that outlive their task's QVEXIT.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "tiletest.h"

namespace {

using tiletest::Pattern;
using tiletest::ReadRaw;
using tiletest::WritePattern;

constexpr QVSIZE kTileSize(16, 16);  // 8-bit: 256 bytes, 64 units

class TileMemory : public tiletest::TileTask {
 protected:
  // Tiles with raw rows in memory, made in order; tile i holds Pattern(256, i).
  std::vector<std::unique_ptr<QVTILE>> MakeTiles(int count) {
    std::vector<std::unique_ptr<QVTILE>> tiles;
    for (int i = 0; i < count; ++i) {
      tiles.emplace_back(new QVTILE(8, kTileSize));
      WritePattern(*tiles.back(), uint32_t(i));
    }
    return tiles;
  }
  static bool InMemory(const QVTILE& tile) { return tile.RAWDATA() != nullptr; }
};

struct LimitCase {
  uint32_t bytes;
  int32_t limit;
  int32_t highMark;
};

TEST_F(TileMemory, LimitAndHighMarkInUnits) {
  Enter(0, 0);
  const LimitCase cases[] = {
      {0, 0, 0},
      {3, 0, 0},  // below 4 bytes: nothing
      {4, 1, 1},
      {7, 1, 1},
      {0x2000000, 0x800000, 0xC00000},  // the default 32 MiB: 48 MiB high mark
      {0xFFFFFFFF, 0x3FFFFFFF, 0x5FFFFFFE},
  };
  for (const LimitCase& c : cases) {
    QVREP->SETTILEMEMORY(c.bytes);
    EXPECT_EQ(state->tileMemoryLimit, c.limit) << c.bytes;
    EXPECT_EQ(state->tileMemoryHighMark, c.highMark) << c.bytes;
  }
}

TEST_F(TileMemory, CountsUnitsAndExactSizes) {
  Enter(0x1000000, 0);
  auto tiles = MakeTiles(3);
  uint32_t exact = 0, rounded = 0;
  for (auto& tile : tiles) {
    ASSERT_NE(tile->LOCK(QVTILE_ENCODED), nullptr);
    tile->UNLOCK(QVTILE_ENCODED);
    for (const QVTILEREP* rep : tile->reps) {
      exact += rep->size;
      rounded += (rep->size + 3) / 4 * 4;
    }
  }
  EXPECT_EQ(QVTILEMEMORYUSED(0), exact);
  EXPECT_EQ(QVTILEMEMORYUSED(16), rounded);
  EXPECT_EQ(uint32_t(state->tileMemoryUsed), rounded / 4);
  tiles.clear();
  EXPECT_EQ(state->tileMemoryUsed, 0) << "freeing uncharges the same units";
}

// New tiles go after the cursor and become it; walks start after the cursor and leave it on the
// last tile visited, so the oldest tiles are freed first and the next walk resumes there.
TEST_F(TileMemory, WalksFreeTheOldestFirstAndResume) {
  Enter(0x1000000, 16384);
  auto tiles = MakeTiles(4);
  EXPECT_EQ(state->tileCount, 4);
  EXPECT_EQ(state->ringCursor, tiles[3].get()) << "the newest tile is the cursor";
  EXPECT_EQ(QVFLUSHTILES(256, 0), 256u);
  EXPECT_FALSE(InMemory(*tiles[0]));
  EXPECT_TRUE(InMemory(*tiles[1]));
  EXPECT_EQ(state->ringCursor, tiles[0].get());
  tiles.emplace_back(new QVTILE(8, kTileSize));  // joins after the cursor: the last a walk reaches
  WritePattern(*tiles[4], 4);
  EXPECT_EQ(QVFLUSHTILES(512, 0), 512u);
  EXPECT_FALSE(InMemory(*tiles[1]));
  EXPECT_FALSE(InMemory(*tiles[2]));
  EXPECT_TRUE(InMemory(*tiles[3]));
  EXPECT_EQ(QVFLUSHTILES(256, 0), 256u);
  EXPECT_FALSE(InMemory(*tiles[3]));
  EXPECT_TRUE(InMemory(*tiles[4])) << "the tile made after the first walk comes last";
  tiles[2].reset();  // the cursor's neighbour leaves
  EXPECT_EQ(state->ringCursor, tiles[3].get());
  tiles[3].reset();  // the cursor leaves: it steps back
  EXPECT_EQ(state->ringCursor, tiles[1].get());
  for (size_t i : {0u, 1u, 4u}) EXPECT_EQ(ReadRaw(*tiles[i]), Pattern(256, uint32_t(i)));
}

// Charging past the limit walks the ring until memory is back at the limit; what cannot be freed
// sets exhausted, after which only a charge that crosses the high mark walks again.
TEST_F(TileMemory, ChargesBalanceAndExhaust) {
  Enter(4 * 256, 16384);  // four tiles' worth; high mark six
  auto tiles = MakeTiles(8);
  EXPECT_LE(QVTILEMEMORYUSED(16), 4u * 256) << "older tiles went to the checkpoint file";
  EXPECT_EQ(state->tileMemoryExhausted, 0);
  for (size_t i = 0; i < tiles.size(); ++i) EXPECT_EQ(ReadRaw(*tiles[i]), Pattern(256, uint32_t(i)));

  // Every tile locked: nothing can go.
  for (auto& tile : tiles) ASSERT_NE(tile->LOCK(QVTILE_RAW), nullptr);
  EXPECT_EQ(QVTILEMEMORYUSED(16), 8u * 256);
  EXPECT_EQ(state->tileMemoryExhausted, 1);
  // While exhausted, charges below the high mark do not walk: an unlocked tile stays.
  tiles[7]->UNLOCK(QVTILE_RAW);  // clears exhausted
  EXPECT_EQ(state->tileMemoryExhausted, 0);
  state->tileMemoryExhausted = 1;
  QVCHARGETILEMEMORY(state, 4);
  EXPECT_TRUE(InMemory(*tiles[7])) << "above the high mark already before this charge";
  QVUNCHARGETILEMEMORY(state, 4);
  for (auto& tile : tiles) tile->UNLOCK(QVTILE_RAW);
  state->tileMemoryExhausted = 1;
  QVBALANCETILES(*state);
  EXPECT_LE(QVTILEMEMORYUSED(16), 4u * 256);
  EXPECT_EQ(state->tileMemoryExhausted, 1) << "a balance that reaches the limit leaves the flag as it was";
}

// After a walk that went all the way round without reaching the limit, unlocking a tile clears
// exhausted, but the next walk waits until memory has grown by a sixteenth of the limit: otherwise
// an image that cannot get below the limit is walked in full for every tile written.
TEST_F(TileMemory, AFailedWalkIsRepeatedOnlyAfterGrowth) {
  Enter(4 * 256, 16384);  // limit 256 units: a walk is repeated after 17 more
  auto tiles = MakeTiles(8);
  for (auto& tile : tiles) ASSERT_NE(tile->LOCK(QVTILE_RAW), nullptr);
  QVBALANCETILES(*state);  // every tile locked: the walk goes round and fails
  ASSERT_EQ(state->tileMemoryExhausted, 1);
  ASSERT_EQ(state->balanceFailedAt, uint32_t(state->tileMemoryUsed));
  tiles[7]->UNLOCK(QVTILE_RAW);
  ASSERT_EQ(state->tileMemoryExhausted, 0);
  QVCHARGETILEMEMORY(state, 4);  // one unit more: no walk yet
  EXPECT_TRUE(InMemory(*tiles[7]));
  EXPECT_EQ(state->tileMemoryExhausted, 1);
  state->tileMemoryExhausted = 0;  // as another unlock would
  QVCHARGETILEMEMORY(state, 100);  // 25 units more: the walk runs and finds the unlocked tile
  EXPECT_FALSE(InMemory(*tiles[7]));
  QVUNCHARGETILEMEMORY(state, 104);
  for (int i = 0; i < 7; ++i) tiles[size_t(i)]->UNLOCK(QVTILE_RAW);
  QVBALANCETILES(*state);
  EXPECT_EQ(state->balanceFailedAt, 0u) << "a walk that reaches the limit forgets the failure";
  for (size_t i = 0; i < tiles.size(); ++i) EXPECT_EQ(ReadRaw(*tiles[i]), Pattern(256, uint32_t(i)));
}

TEST_F(TileMemory, ChargeCrossingTheHighMarkWalksEvenWhenExhausted) {
  Enter(4 * 256, 16384);
  auto tiles = MakeTiles(5);  // balanced to four tiles' worth
  for (int i = 1; i < 5; ++i) tiles[size_t(i)]->LOCK(QVTILE_RAW);
  state->tileMemoryExhausted = 1;
  ASSERT_EQ(QVTILEMEMORYUSED(16), 4u * 256);
  ASSERT_NE(ReadRaw(*tiles[0]), std::vector<uint8_t>()) << "brings tile 0 back: five tiles, at the high mark";
  EXPECT_TRUE(InMemory(*tiles[0])) << "not above the high mark: no walk";
  state->tileMemoryExhausted = 1;
  QVCHARGETILEMEMORY(state, 1024);  // crosses the high mark
  EXPECT_FALSE(InMemory(*tiles[0]));
  QVUNCHARGETILEMEMORY(state, 1024);
  for (int i = 1; i < 5; ++i) tiles[size_t(i)]->UNLOCK(QVTILE_RAW);
}

TEST_F(TileMemory, FlushVisitsEveryTileOnceAndRenewsTheReserve) {
  Enter(0x1000000, 16384);
  EXPECT_EQ(QVFLUSHTILES(0, 1), 0u) << "empty ring";
  EXPECT_EQ(state->tileMemoryExhausted, 1);
  EXPECT_NE(state->reserveBlock, nullptr);
  auto tiles = MakeTiles(3);
  tiles[1]->LOCK(QVTILE_RAW);
  QVTILE* cursor = state->ringCursor;
  EXPECT_EQ(QVREP->FLUSHTILES(0, 1), 512u) << "everything but the locked tile";
  EXPECT_EQ(state->ringCursor, cursor) << "once around";
  EXPECT_TRUE(InMemory(*tiles[1]));
  EXPECT_NE(state->reserveBlock, nullptr);
  EXPECT_EQ(QVFLUSHTILES(0, 1), 0u);
  EXPECT_EQ(state->tileMemoryExhausted, 1);
  tiles[1]->UNLOCK(QVTILE_RAW);
}

// The reserved (not locked) tile of a mover is only released with force.
TEST_F(TileMemory, ReservedTilesGoOnlyWhenForced) {
  Enter(0x1000000, 16384);
  auto tiles = MakeTiles(2);
  tiles[0]->RESERVE(QVTILE_RAW);
  EXPECT_EQ(QVFLUSHTILES(0, 0), 256u);
  EXPECT_TRUE(InMemory(*tiles[0]));
  EXPECT_EQ(QVFLUSHTILES(0, 1), 256u);
  EXPECT_FALSE(InMemory(*tiles[0]));
  tiles[0]->UNRESERVE(QVTILE_RAW);
}

// An allocation that fails asks the callback QVENTER installed, which flushes every tile it can;
// the allocation is tried again and succeeds.
TEST_F(TileMemory, OutOfMemoryFreesTilesAndRetries) {
  Enter(0x1000000, 16384);
  EXPECT_EQ(HUREP->outOfMemoryCallback, QVOUTOFMEMORYCALLBACK);
  auto tiles = MakeTiles(3);
  platform::testing::ScriptedMessageBoxes boxes;
  platform::testing::HeapFailNext(1);
  void* block = qvmalloc(1000);
  EXPECT_NE(block, nullptr);
  qvfree(block);
  EXPECT_TRUE(boxes.asked().empty()) << "no out-of-memory box: tiles were freed";
  for (auto& tile : tiles) EXPECT_FALSE(InMemory(*tile));
  for (size_t i = 0; i < tiles.size(); ++i) EXPECT_EQ(ReadRaw(*tiles[i]), Pattern(256, uint32_t(i)));
}

// The flush's own allocations (slot arrays, the reserve block) that fail do not start another
// flush: the callback answers 0 while a flush runs, the tile whose save could not get memory stays
// in memory, and the flush goes on with the others.
TEST_F(TileMemory, FlushIsNotReenteredByItsOwnAllocations) {
  Enter(0x1000000, 16384);
  auto tiles = MakeTiles(3);
  platform::testing::ScriptedMessageBoxes boxes;  // Ignore: the allocation fails
  platform::testing::HeapFailNext(1);             // the slot array of the first tile's save
  EXPECT_EQ(QVOUTOFMEMORYCALLBACK(0), 1);
  ASSERT_EQ(boxes.asked().size(), 1u) << "one out-of-memory box, no nested flush";
  EXPECT_TRUE(InMemory(*tiles[0]));
  EXPECT_FALSE(InMemory(*tiles[1]));
  EXPECT_FALSE(InMemory(*tiles[2]));
  EXPECT_EQ(state->checkpointEnabled, 1) << "out of memory is not a file error";
  EXPECT_TRUE(tiletest::Reports().empty());
  for (size_t i = 0; i < tiles.size(); ++i) EXPECT_EQ(ReadRaw(*tiles[i]), Pattern(256, uint32_t(i)));
}

TEST_F(TileMemory, ReportsSumEveryTile) {
  Enter(0x1000000, 16384);
  auto tiles = MakeTiles(3);
  tiles[0]->shareCount = 2;
  EXPECT_EQ(QVTILEMEMORYUSED(0), 768u);
  EXPECT_EQ(QVREP->TILEMEMORYUSED(1), 128u + 512u);
  EXPECT_EQ(QVTILEMEMORYUSED(2), 512u);
  tiles[2]->RELEASE(1);
  EXPECT_EQ(QVTILEMEMORYUSED(18), 256u) << "in the checkpoint file only";
  EXPECT_EQ(QVREP->CHECKPOINTALL(), 3);
  EXPECT_EQ(QVTILEMEMORYUSED(18), 768u) << "every representation with slots and no file source";
  EXPECT_EQ(QVTILEMEMORYUSED(0), 512u);
  tiles[0]->shareCount = 1;
}

// Tiles still held by images when the task leaves the library keep their pixels: those in the
// checkpoint file and those only the task's codec registry can decode come back into memory,
// and the tiles go on uncharged, outside any ring.
TEST_F(TileMemory, TilesOutliveTheirTask) {
  Enter(0x1000000, 16384);
  state->checkpointMode = 1;  // keep encoded forms, drop raw rows
  auto tiles = MakeTiles(3);
  tiles[0]->RELEASE(1);  // raw rows in the file only
  ASSERT_EQ(tiles[0]->reps[QVTILE_RAW]->data, nullptr);
  ASSERT_NE(tiles[1]->LOCK(QVTILE_ENCODED), nullptr);
  tiles[1]->UNLOCK(QVTILE_ENCODED);
  tiles[1]->RELEASE(1);  // encoded bytes in the file only
  ASSERT_EQ(tiles[1]->reps[QVTILE_RAW], nullptr);
  const int handles = platform::testing::OpenFileCount();
  QVEXIT();
  EXPECT_EQ(platform::testing::OpenFileCount(), handles - 1) << "the checkpoint file is closed";
  for (size_t i = 0; i < tiles.size(); ++i) {
    EXPECT_EQ(tiles[i]->ring, nullptr);
    EXPECT_EQ(tiles[i]->next, nullptr);
    EXPECT_EQ(ReadRaw(*tiles[i]), Pattern(256, uint32_t(i)));
  }
  WritePattern(*tiles[2], 9);
  EXPECT_EQ(ReadRaw(*tiles[2]), Pattern(256, 9));
  tiles[2]->RELEASE(1);  // no ring: nothing to do
  EXPECT_NE(tiles[2]->RAWDATA(), nullptr);
  tiles.clear();  // destroyed after the record is gone

  // A task entering again starts with an empty ring.
  QVENTER(0x1000000, 0, 0);
  EXPECT_EQ(QVFINDTASKSTATE()->tileCount, 0);
}

}  // namespace
