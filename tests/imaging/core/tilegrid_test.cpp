// Tile grids and their movers: grid geometry, shared grids, the tile reader in every orientation,
// band and rectangle against a model of the pixels, direct and copy mode, the band lock of direct
// mode, reservations, copy on write, grids over file tiles described soundly and not, and a
// stress of misaligned reads and writes under a tiny memory limit with the checkpoint file.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "qv/qvfilereader.h"
#include "qv/qvrowxfer.h"
#include "qv/qvtaskstate.h"
#include "qv/qvtile.h"
#include "qv/qvtilegrid.h"
#include "qv/qvtilememory.h"
#include "store_model.h"

namespace {

using namespace store_model;

using TileGrid = StoreTest;

// The count belongs to the whole task, so the tests take a reading before they make a store and
// compare differences against it.
int32_t RingTiles() { return QVFINDTASKSTATE()->tileCount; }

// ---- geometry ----

struct GeometryCase {
  const char* why;
  int16_t type;
  int16_t kind;
  // These pairs are (rows, columns). tileAsked goes into the call, while tile and counts are what
  // the grid must answer: 300 × 500 by 128 × 128 gives 3 rows of tiles and 4 columns.
  QVSIZE extent, tileAsked, tile, counts;
};

TEST_F(TileGrid, GeometryOfBlankGrids) {
  // The expected widths fit a tile row that fills whole 32-bit words: 100 one-bit columns grow to
  // 128, 30 one-byte columns grow to 32, and 32-bit pixels need no rounding. The row count of a
  // tile is left as asked.
  const GeometryCase cases[] = {
      {"ceil of the extent by the tile", 2, 3, {300, 500}, {128, 128}, {128, 128}, {3, 4}},
      {"1-bit tiles widen to 128 columns", 1, 3, {10, 300}, {16, 100}, {16, 128}, {1, 3}},
      {"8-bit tiles widen to 32 columns", 2, 3, {10, 100}, {16, 30}, {16, 32}, {1, 4}},
      {"32-bit tiles keep any width", 4, 3, {10, 100}, {16, 30}, {16, 30}, {1, 4}},
      {"kind 0 takes the default, row-first", 1, 0, {600, 600}, {16, 30}, {256, 512}, {3, 2}},
      {"size (0, 0) takes the default", 4, 3, {100, 300}, {0, 0}, {64, 128}, {2, 3}},
  };
  for (const GeometryCase& c : cases) {
    SCOPED_TRACE(c.why);
    QVPIXTYP type(c.type);
    HUSPACE space = HURGB;
    // The store has no pixels of its own. It supplies the pixel type, while the extent under test
    // goes straight to QVNEWTILEGRID, so the grid made here is the test's to delete.
    QVIMGSTORE store(QVSIZE(0, 0), &type, &space, 3, QVSIZE(0, 0), 0);
    QVTILEGRID* grid = QVNEWTILEGRID(&store, c.extent, c.kind, c.tileAsked);
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->tileSize, c.tile);
    EXPECT_EQ(grid->tileCounts, c.counts);
    EXPECT_EQ(grid->tilingKind, c.kind == 0 ? 3 : c.kind);
    QVTILECELL* last = grid->TILEAT(QVSIZE(c.counts.first - 1, c.counts.second - 1));
    ASSERT_NE(last, nullptr);
    // Rectangles include their last row and column, and the last cell of a blank grid is not
    // clipped to the extent. For 300 × 500 by 128 it spans rows 256..383 and columns 384..511.
    EXPECT_EQ(last->rect, QVRECT((c.counts.first - 1) * c.tile.first, (c.counts.second - 1) * c.tile.second,
                                 c.counts.first * c.tile.first - 1, c.counts.second * c.tile.second - 1));
    // The counts themselves lie one past the last index in both directions, so the lookup has to
    // answer null there and not a cell.
    EXPECT_EQ(grid->TILEAT(c.counts), nullptr);
    delete grid;
  }
  // The example of a 300 × 500 plane: the last tile row covers rows 256..383.
  QVPIXTYP type(2);
  HUSPACE space = HUGRAY;
  QVIMGSTORE store(QVSIZE(300, 500), &type, &space, 3, QVSIZE(128, 128), 0);
  EXPECT_EQ(store.grids[0]->TILEAT(QVSIZE(2, 0))->rect, QVRECT(256, 0, 383, 127));
  // The last pixel falls in the last tile: 299 / 128 is 2 and 499 / 128 is 3.
  EXPECT_EQ(store.grids[0]->TILEINDEX(QVSIZE(299, 499)), QVSIZE(2, 3));
}

TEST_F(TileGrid, CopiedGridSharesTilesAndEachTileIsDestroyedOnce) {
  QVPIXTYP type(2);
  HUSPACE space = HUGRAY;
  const int32_t before = RingTiles();
  auto* first = new QVIMGSTORE(QVSIZE(20, 30), &type, &space, 3, QVSIZE(8, 8), 0);
  ASSERT_TRUE(first->ISCOMPLETE());
  // 20 rows by 8 round up to 3 tiles and 30 columns by 8 round up to 4.
  EXPECT_EQ(RingTiles() - before, 3 * 4);
  auto* second = new QVIMGSTORE(*first, &type, &space);
  ASSERT_TRUE(second->ISCOMPLETE());
  EXPECT_EQ(RingTiles() - before, 3 * 4) << "no tile is made by sharing";
  for (int32_t i = 0; i < 3; ++i)
    for (int32_t j = 0; j < 4; ++j) {
      QVTILE* tile = first->grids[0]->TILEAT(QVSIZE(i, j))->tile;
      EXPECT_EQ(tile, second->grids[0]->TILEAT(QVSIZE(i, j))->tile);
      // Both grids point to the same tile object, and it counts one share for each of them.
      EXPECT_EQ(tile->shareCount, 2u);
    }
  // The store that made the tiles goes first. This shows that a tile's life hangs on its share
  // count and not on its maker: all 12 remain until the second store lets go.
  delete first;
  EXPECT_EQ(RingTiles() - before, 3 * 4);
  EXPECT_EQ(second->grids[0]->TILEAT(QVSIZE(0, 0))->tile->shareCount, 1u);
  delete second;
  EXPECT_EQ(RingTiles(), before);
}

// ---- reads against the model ----

struct ReadSetup {
  const char* why;
  int16_t type;
  QVSIZE size, tile;
  // A rectangle reads first row, first column, last row, last column, with both ends included. It
  // may reach outside the plane.
  std::vector<QVRECT> rects;
};

class TileReads : public StoreTest, public ::testing::WithParamInterface<ReadSetup> {};

TEST_P(TileReads, EveryOrientationAndBandMatchesTheModel) {
  const ReadSetup& setup = GetParam();
  QVPIXTYP type(setup.type);
  HUSPACE space = setup.type == 1 ? HUBITONAL : (setup.type == 2 ? HUGRAY : HURGB);
  QVIMGSTORE store(setup.size, &type, &space, 3, setup.tile, 0);
  ASSERT_TRUE(store.ISCOMPLETE());
  const int32_t bits = store.BITSPERELEMENT();
  Fill(store, PatternOf(bits));
  std::vector<int32_t> bands = {-1};
  // Single bands are asked only of pixels at least a byte wide: four for 32 bits, one for 8 bits.
  // A 1-bit store is read with -1 alone.
  if (bits == 32) bands = {-1, 0, 1, 2, 3};
  if (bits == 8) bands = {-1, 0};
  for (const QVRECT& rect : setup.rects)
    for (int16_t orientation = 0; orientation < 8; ++orientation)
      for (int32_t band : bands) {
        SCOPED_TRACE(::testing::Message()
                     << "rect " << rect << " orientation " << orientation << " band " << band);
        EXPECT_EQ(Compare(store, Read{rect, orientation, band}, PatternOf(bits)), 0);
      }
}

// The tile sizes are small and unequal, so that short rectangles already cross several tiles. The
// type number names the instance, and since gtest wants unique names, a further set with a type
// used here would need another naming rule.
INSTANTIATE_TEST_SUITE_P(
    PixelWidths, TileReads,
    ::testing::Values(ReadSetup{"1 bit",
                                1,
                                {45, 150},
                                {16, 64},
                                {
                                    {2, 8, 9, 47},       // inside one tile, byte-aligned
                                    {3, 5, 40, 140},     // three tiles across, three down, misaligned
                                    {30, 100, 44, 149},  // at the far edges
                                    {0, 0, 44, 149},     // everything
                                    {0, 77, 44, 77},     // one column
                                    {17, 3, 17, 130},    // one row
                                    {-3, 140, 10, 155},  // partly outside the plane
                                }},
                      ReadSetup{"8 bits",
                                2,
                                {30, 50},
                                {7, 12},
                                {{1, 12, 5, 23},
                                 {2, 3, 27, 45},
                                 {20, 40, 29, 49},
                                 {0, 0, 29, 49},
                                 {0, 13, 29, 13},
                                 {-2, -4, 3, 5}}},
                      ReadSetup{"32 bits",
                                4,
                                {23, 40},
                                {5, 9},
                                {{1, 9, 4, 17},
                                 {2, 3, 21, 35},
                                 {15, 30, 22, 39},
                                 {0, 0, 22, 39},
                                 {6, 0, 6, 39},
                                 {20, 36, 26, 44}}}),
    [](const ::testing::TestParamInfo<ReadSetup>& info) { return std::to_string(info.param.type); });

// ---- direct and copy mode ----

TEST_F(TileGrid, DirectModeHandsOutTheTileAndCopyModeReverses) {
  QVPIXTYP type(2);
  HUSPACE space = HUGRAY;
  QVIMGSTORE store(QVSIZE(16, 32), &type, &space, 3, QVSIZE(8, 16), 0);
  Fill(store, PatternOf(8));
  struct Case {
    const char* why;
    QVRECT rect;  // inside tile (0, 0) unless said
    // With 0 here the row comes out mirrored, its first pixel being the one at the rectangle's
    // last column.
    int16_t rightward;
    // This does not settle inTile by itself: the third case keeps mode 0 and still gets its rows
    // from a copy, because the padding of the row would run out of the tile's row.
    int16_t copy;  // the mode chosen when the reader is made
    bool inTile;   // rows handed out from the tile's memory
  } cases[] = {
      {"left to right from a byte: the tile's memory", {1, 2, 6, 13}, 1, 0, true},
      {"right to left: copied, reversed", {1, 2, 6, 13}, 0, 1, false},
      // 14 pixels make a padded row of 16 bytes, which from column 1 would pass the tile's row.
      {"a padded row past the tile's row is copied", {2, 1, 7, 14}, 1, 0, false},
      {"a rectangle partly outside the plane is copied", {-1, 2, 4, 13}, 1, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    QVPIXARRAYREADCXT* context = store.NEWREADCONTEXT(c.rect, type, space, 1, 1, c.rightward, -1);
    ASSERT_NE(context, nullptr);
    // The cast is unchecked, so these tests rely on the store's context putting a QVTILEREADER in
    // its first slot.
    auto* reader = static_cast<QVTILEREADER*>(context->bandReaders[0]);
    EXPECT_EQ(reader->copyMode, c.copy);
    QVTILE* tile = store.grids[0]->TILEAT(QVSIZE(0, 0))->tile;
    const QVSIZE size = c.rect.SIZE();
    for (int32_t i = 0; i < size.first; ++i) {
      auto* row = static_cast<const uint8_t*>(context->GETNEXTROW());
      // The address is asked for again after each row is fetched, so the comparison uses where the
      // raw data lies now. A null answer counts as outside the tile.
      auto* raw = static_cast<const uint8_t*>(tile->RAWDATA());
      const bool inTile = raw && row >= raw && row < raw + tile->RAWBYTES();
      EXPECT_EQ(inTile, c.inTile) << "row " << i;
      // A consumer may read the whole padded row.
      std::vector<uint8_t> copy(row, row + context->BYTESPERROW());
      for (int32_t j = 0; j < size.second; ++j) {
        // Maps position j of the row back to a column of the plane. For columns 2..13 read right
        // to left, j = 0 is column 13 and j = 11 is column 2. Row -1 of the last case lies outside
        // the plane and must read as zero.
        const int32_t r = c.rect.a0 + i, col = c.rightward ? c.rect.b0 + j : c.rect.b1 - j;
        EXPECT_EQ(copy[size_t(j)], r < 0 ? 0u : Pattern(r, col) & 0xFF) << i << "," << j;
      }
    }
    delete context;
  }
}

TEST_F(TileGrid, ReaderUsesOneFunctorPerKindOfTileInABand) {
  QVPIXTYP type(4);
  HUSPACE space = HURGB;
  QVIMGSTORE store(QVSIZE(10, 100), &type, &space, 3, QVSIZE(10, 20), 0);
  struct Case {
    QVRECT rect;
    int32_t tiles;
  } cases[] = {{{0, 3, 5, 15}, 1}, {{0, 3, 5, 25}, 2}, {{0, 3, 5, 45}, 3}, {{0, 3, 5, 85}, 5}};
  for (const Case& c : cases) {
    QVPIXARRAYREADCXT* context = store.NEWREADCONTEXT(c.rect, type, space, 1, 1, 0, -1);
    ASSERT_NE(context, nullptr);
    auto* reader = static_cast<QVTILEREADER*>(context->bandReaders[0]);
    // With tiles 20 columns wide, columns 3..15 stay in tile 0, 3..25 touch tiles 0 and 1, and
    // 3..85 reach tile 4, which makes five.
    EXPECT_EQ(reader->tilesPerBand, c.tiles);
    int made = 0;
    for (QVROWXFER* f : reader->functors) made += f != nullptr;
    // The first and the last tile of a band may be cut by the rectangle, but those between are
    // crossed over their full width and share one functor. Five tiles therefore need three
    // functors, as three tiles do.
    EXPECT_EQ(made, c.tiles < 3 ? c.tiles : 3) << c.tiles << " tiles";
    delete context;
  }
}

// In direct mode the row handed out is the tile's memory: the band's tiles must stay locked until
// that row has been used, even when the row is the band's last and memory is being freed.
TEST(TileReaderBand, DirectModeKeepsTheBandLockedUntilItsLastRowIsUsed) {
  HUINIT();
  {
    // This test runs without the fixture and opens the library and the task itself. The nested
    // blocks fix the closing order: context and store go before QVEXIT, and the task scope ends
    // before HUEXIT.
    platform::testing::TaskScope task;
    QVENTER(0x2000000, 0x1000, 0);  // with a checkpoint file, so a flush really frees raw rows
    QVPIXTYP type(2);
    HUSPACE space = HUGRAY;
    {
      // Two tiles of 4 rows, one above the other, so a read from the top crosses from one band to
      // the next after its fourth row.
      QVIMGSTORE store(QVSIZE(8, 16), &type, &space, 3, QVSIZE(4, 16), 0);
      Fill(store, PatternOf(8));
      QVPIXARRAYREADCXT* context = store.NEWREADCONTEXT(QVRECT(0, 0, 7, 15), type, space, 1, 1, 1, -1);
      ASSERT_NE(context, nullptr);
      // The rest of the test means something only if rows come straight from the tile. A copied
      // row would survive the flush without any lock.
      ASSERT_EQ(static_cast<QVTILEREADER*>(context->bandReaders[0])->copyMode, 0);
      QVTILE* top = store.grids[0]->TILEAT(QVSIZE(0, 0))->tile;
      const uint8_t* row = nullptr;
      // After four calls row points to plane row 3, the last one of the upper tile.
      for (int i = 0; i < 4; ++i) row = static_cast<const uint8_t*>(context->GETNEXTROW());
      EXPECT_GT(top->locks[QVTILE_RAW], 0) << "the band's last row is still being used";
      QVFLUSHTILES(0, 1);  // everything that may go goes
      for (int32_t j = 0; j < 16; ++j) ASSERT_EQ(row[j], Pattern(3, j) & 0xFF) << j;
      // The fifth row lies in the lower tile. Asking for it ends the use of row 3, and only then
      // may the upper tile's lock drop to zero.
      context->GETNEXTROW();
      EXPECT_EQ(top->locks[QVTILE_RAW], 0) << "released once the next row is asked for";
      delete context;
      // The context was deleted with one of the lower band's four rows handed out, so its
      // destructor has to undo the lock of a band it had not finished.
      EXPECT_EQ(store.grids[0]->TILEAT(QVSIZE(1, 0))->tile->locks[QVTILE_RAW], 0);
    }
    QVEXIT();
  }
  HUEXIT();
}

// ---- reservations ----

std::vector<uint16_t> Reservations(QVTILEGRID* grid) {
  // The counts are collected row by row, so in a grid of 4 columns tile (i, j) stands at i * 4 +
  // j. Each cell must hold a tile, as there is no check for null.
  std::vector<uint16_t> counts;
  for (int32_t i = 0; i < grid->tileCounts.first; ++i)
    for (int32_t j = 0; j < grid->tileCounts.second; ++j)
      counts.push_back(grid->TILEAT(QVSIZE(i, j))->tile->reservations[QVTILE_RAW]);
  return counts;
}

TEST_F(TileGrid, ReservationsComeBackToTheirStart) {
  QVPIXTYP type(2);
  HUSPACE space = HUGRAY;
  QVIMGSTORE store(QVSIZE(30, 40), &type, &space, 3, QVSIZE(8, 12), 0);
  Fill(store, PatternOf(8));
  QVTILEGRID* grid = store.grids[0];
  grid->TILEAT(QVSIZE(1, 1))->tile->RESERVE(QVTILE_RAW);  // someone else's pin stays
  // The extra pin makes the starting counts uneven. A reader that set counts to zero, instead of
  // taking back just what it added, would fail the comparisons below.
  const std::vector<uint16_t> start = Reservations(grid);
  const QVRECT rect(5, 7, 25, 30);  // tile rows 0-3, tile columns 0-2
  for (int16_t orientation = 0; orientation < 8; ++orientation) {
    SCOPED_TRACE(::testing::Message() << "orientation " << orientation);
    // The three bits of the orientation switch off the three direction arguments: 0 passes 1, 1, 1
    // and 5 passes 0, 1, 0. The last of them is the left-to-right flag.
    QVPIXARRAYREADCXT* context = store.NEWREADCONTEXT(rect, type, space, !(orientation & 4),
                                                      !(orientation & 2), !(orientation & 1), -1);
    ASSERT_NE(context, nullptr);
    // Making the context already reserves the tiles under the rectangle, once each and before any
    // row is read. Tile column 3 starts at column 36, beyond the rectangle's last column 30, and
    // must stay as it was.
    std::vector<uint16_t> made = Reservations(grid);
    for (int32_t i = 0; i < 4; ++i)
      for (int32_t j = 0; j < 4; ++j)
        EXPECT_EQ(made[size_t(i * 4 + j)], start[size_t(i * 4 + j)] + (j < 3 ? 1 : 0)) << i << "," << j;
    while (context->ROWSREMAINING() > 0) context->GETNEXTROW();
    EXPECT_EQ(Reservations(grid), start) << "after a full read";
    // The full read gave the reservations up, so going back to the start has to take them again
    // for the second pass.
    context->RESTORE();
    EXPECT_EQ(Reservations(grid), made) << "after RESTORE";
    for (int i = 0; i < 3; ++i) context->GETNEXTROW();
    // Here only part of the reservations may have been used up. RESTORE must end with exactly one
    // for each tile, neither leaving a gap in the bands already read nor doubling those still
    // ahead.
    context->RESTORE();
    EXPECT_EQ(Reservations(grid), made) << "after a partial read and RESTORE";
    while (context->ROWSREMAINING() > 0) context->GETNEXTROW();
    // After a complete pass there is nothing left to give back, and RELEASE must not subtract a
    // second time.
    context->bandReaders[0]->RELEASE();
    EXPECT_EQ(Reservations(grid), start) << "after a second pass and RELEASE";
    context->RESTORE();
    for (int i = 0; i < 5; ++i) context->GETNEXTROW();
    // Five rows do not finish the rectangle of 21 rows, so this RELEASE has to return what the
    // unread bands still hold.
    context->bandReaders[0]->RELEASE();
    EXPECT_EQ(Reservations(grid), start) << "after a partial read and RELEASE";
    delete context;
    // Deleting the context after RELEASE must not lower the counts again.
    EXPECT_EQ(Reservations(grid), start);
  }
}

// ---- copy on write ----

TEST_F(TileGrid, WriterCopiesASharedTileAndTheOtherStoreKeepsItsPixels) {
  QVPIXTYP type(2);
  HUSPACE space = HUGRAY;
  QVIMGSTORE first(QVSIZE(16, 32), &type, &space, 3, QVSIZE(8, 16), 0);
  Fill(first, PatternOf(8));
  QVIMGSTORE second(first, &type, &space);
  // The pointer is kept from before the write, since the write makes the second store's cell point
  // to another tile.
  QVTILE* shared = first.grids[0]->TILEAT(QVSIZE(0, 1))->tile;
  // Rows 2..5 and columns 20..27 lie wholly inside tile (0, 1), which covers rows 0..7 and columns
  // 16..31. One tile out of four should be copied.
  QVIMGSTORESINK* sink = second.NEWSINK(QVRECT(2, 20, 5, 27), QVWRITEMODE(1), 1, nullptr);
  ASSERT_NE(sink, nullptr);
  // The source has the size of the sink's rectangle, 4 rows of 8 pixels, and gives one constant
  // value.
  sink->source = new PatternSource(4, 8, type, space, [](int32_t, int32_t, int32_t) { return 0xEEu; });
  Drive(sink);
  delete sink;
  QVTILE* written = second.grids[0]->TILEAT(QVSIZE(0, 1))->tile;
  EXPECT_NE(written, shared);
  // The copy takes one share away from the old tile, so afterwards each of the two tiles has a
  // single owner.
  EXPECT_EQ(shared->shareCount, 1u);
  EXPECT_EQ(written->shareCount, 1u);
  EXPECT_EQ(second.grids[0]->TILEAT(QVSIZE(0, 0))->tile, first.grids[0]->TILEAT(QVSIZE(0, 0))->tile)
      << "tiles not written stay shared";
  EXPECT_EQ(Compare(first, Read{first.bounds, 0, -1}, PatternOf(8)), 0);
  // The expected picture is given in plane coordinates. Pixels of the written tile outside the
  // rectangle must keep the pattern, which shows that the private copy was filled from the shared
  // tile before it was written.
  auto changed = [](int32_t r, int32_t c, int32_t) {
    return (r >= 2 && r <= 5 && c >= 20 && c <= 27) ? 0xEEu : Pattern(r, c) & 0xFF;
  };
  EXPECT_EQ(Compare(second, Read{second.bounds, 0, -1}, changed), 0);
}

TEST_F(TileGrid, OutOfMemoryWhileMakingATilePrivateLosesNothing) {
  QVPIXTYP type(2);
  HUSPACE space = HUGRAY;
  QVIMGSTORE first(QVSIZE(8, 16), &type, &space, 3, QVSIZE(4, 16), 0);
  Fill(first, PatternOf(8));
  QVIMGSTORE second(first, &type, &space);
  QVTILE* lower = first.grids[0]->TILEAT(QVSIZE(1, 0))->tile;
  QVIMGSTORESINK* sink = second.NEWSINK(QVRECT(0, 0, 7, 15), QVWRITEMODE(1), 1, nullptr);
  ASSERT_NE(sink, nullptr);
  sink->source = new PatternSource(8, 16, type, space, [](int32_t, int32_t, int32_t) { return 0x11u; });
  // The steps are done by hand here and not through Drive, so that the heap can be made to fail
  // between the first and the second band.
  sink->SETMODE(1);
  for (int i = 0; i < 4; ++i) sink->PUTROW();  // the upper band: its tile is copied and written
  // The rows of the lower band are still put. The sink has to take them and drop them, because the
  // loop ends only when ROWSREMAINING reaches zero.
  platform::testing::HeapFailNext(1000);       // the copy of the lower tile cannot be made
  while (sink->ROWSREMAINING() > 0) sink->PUTROW();
  // The faults are cleared before FINISH and the comparisons, so that the checks below see what
  // the failed copy left behind and not a new failure.
  platform::testing::HeapResetFaults();
  sink->FINISH();
  delete sink;
  EXPECT_NE(second.grids[0]->TILEAT(QVSIZE(0, 0))->tile, first.grids[0]->TILEAT(QVSIZE(0, 0))->tile);
  EXPECT_EQ(second.grids[0]->TILEAT(QVSIZE(1, 0))->tile, lower) << "the cell keeps the shared tile";
  EXPECT_EQ(lower->shareCount, 2u);
  // The failed attempt must not leave its lock on a tile that both stores still use.
  EXPECT_EQ(lower->locks[QVTILE_RAW], 0);
  EXPECT_EQ(Compare(first, Read{first.bounds, 0, -1}, PatternOf(8)), 0) << "the other store is untouched";
  auto upperWritten = [](int32_t r, int32_t c, int32_t) { return r < 4 ? 0x11u : Pattern(r, c) & 0xFF; };
  EXPECT_EQ(Compare(second, Read{second.bounds, 0, -1}, upperWritten), 0);
}

// ---- grids over file tiles ----

// A file reader over raw tiles in memory, whose answers about its tiling a test can bend.
class TileFile : public QVFILEREADERBASE {
 public:
  // Counts() works from image_ and tile_, so those two must stay declared before counts_: members
  // are initialised in the order of their declaration.
  TileFile(QVSIZE image, QVSIZE tile) : image_(image), tile_(tile), counts_(Counts()) {}
  int16_t ISVALID() override { return 1; }
  int16_t REOPEN() override { return 1; }
  // Tiles are numbered row by row. With 3 across, index 4 is tile (1, 1) and starts at row 8,
  // column 12 for 8 × 12 tiles. Rows are written at the padded stride and the padding is zeroed,
  // so the buffer must hold TILEBYTES(index) bytes.
  void READTILE(int32_t index, void* buffer) override {
    QVSIZE size = EDGETILESIZE(index);
    const int32_t across = counts_.second > 0 ? counts_.second : 1;
    const int32_t r0 = index / across * tile_.first, c0 = index % across * tile_.second;
    auto* out = static_cast<uint8_t*>(buffer);
    const int32_t bytes = RowBytes(size.second, 8);
    for (int32_t r = 0; r < size.first; ++r)
      for (int32_t c = 0; c < bytes; ++c)
        out[r * bytes + c] = c < size.second ? uint8_t(Pattern(r0 + r, c0 + c)) : 0;
    ++reads;
  }
  void SUSPEND() override {}
  void SPARE5() override {}
  uint32_t* REFCOUNT() override { return &count_; }
  char** FILENAME() override { return &name_; }
  char** FORMATNAME() override { return &name_; }
  int32_t IMAGECOUNT() override { return 1; }
  double XRESOLUTION() override { return 72; }
  double YRESOLUTION() override { return 72; }
  QVSIZE SIZE(int32_t) override { return image_; }
  int16_t ORIENTATION() override { return 1; }
  int16_t SPARE15() override { return 1; }
  QVPIXTYP PIXTYP() override { return QVPIXTYP(2); }
  const HUSPACE& COLORSPACE() override { return HUGRAY; }
  ChanCodec* ENCODER() override { return nullptr; }
  ChanCodec* DECODER() override { return nullptr; }
  QVREADCONTEXT* NEWREADCONTEXT() override { return nullptr; }
  int32_t SPARE21() override { return 0; }
  int16_t TILING() override { return 3; }
  QVSIZE TILESIZE() override { return tile_; }
  // A nonzero first count in countsAnswer replaces the true answer. The arithmetic of this class
  // keeps using counts_, so only the grid is misled.
  QVSIZE TILECOUNTS() override { return countsAnswer.first ? countsAnswer : counts_; }
  int32_t TILEINDEX(QVSIZE p) override { return p.first * counts_.second + p.second; }
  int16_t ISENCODED(int32_t) override { return 0; }
  // This has to agree with READTILE, which writes the same number of rows at the same padded row
  // length.
  uint32_t TILEBYTES(int32_t index) override {
    QVSIZE size = EDGETILESIZE(index);
    return uint32_t(size.first * RowBytes(size.second, 8));
  }
  int32_t TILEWIDTH() override { return tile_.second; }
  // Tiles at the far edges are clipped to the image. For 21 × 30 by 8 × 12, index 8 starts at (16,
  // 24) and is 5 rows by 6 columns. The index chosen by wrongSizeIndex claims 5 rows more than a
  // full tile.
  QVSIZE EDGETILESIZE(int32_t index) override {
    if (index == wrongSizeIndex) return QVSIZE(tile_.first + 5, tile_.second);
    const int32_t across = counts_.second > 0 ? counts_.second : 1;
    const int32_t r0 = index / across * tile_.first, c0 = index % across * tile_.second;
    return QVSIZE(std::min(tile_.first, image_.first - r0), std::min(tile_.second, image_.second - c0));
  }
  // Walks along a tile row, then to the start of the next, and answers (-1, -1) after the last
  // tile. With endless set it keeps answering (0, 0), so a caller that waits for the end mark
  // alone would loop forever.
  QVSIZE NEXTTILE(QVSIZE p) override {
    if (endless) return QVSIZE(0, 0);
    if (p.second + 1 < counts_.second) return QVSIZE(p.first, p.second + 1);
    if (p.first + 1 < counts_.first) return QVSIZE(p.first + 1, 0);
    return QVSIZE(-1, -1);
  }
  QVSIZE SPARE30() override { return QVSIZE(0, 0); }
  void SPARE31() override {}

  QVSIZE countsAnswer{0, 0};
  int32_t wrongSizeIndex = -1;
  bool endless = false;
  int reads = 0;

 private:
  QVSIZE Counts() const {
    return QVSIZE((image_.first + tile_.first - 1) / tile_.first,
                  (image_.second + tile_.second - 1) / tile_.second);
  }
  QVSIZE image_, tile_, counts_;
  uint32_t count_ = 1;  // the test's own reference
  char* name_ = nullptr;
};

TEST_F(TileGrid, FileGridReadsClippedEdgeTilesExactly) {
  auto* file = new TileFile(QVSIZE(21, 30), QVSIZE(8, 12));
  // Type and space start empty and are filled in by the store from the file's answers, which the
  // check of type.code below confirms.
  QVPIXTYP type(0);
  HUSPACE space = HUNONE;
  {
    QVIMGSTORE store(file, 0, &type, &space);
    ASSERT_TRUE(store.ISCOMPLETE());
    EXPECT_EQ(type.code, 2);
    EXPECT_EQ(store.grids[0]->tileCounts, QVSIZE(3, 3));
    // Unlike the cells of a blank grid, the last cell over a file is clipped to the image: 5 rows
    // and 6 columns instead of 8 and 12.
    EXPECT_EQ(store.grids[0]->TILEAT(QVSIZE(2, 2))->rect, QVRECT(16, 24, 20, 29));
    EXPECT_EQ(store.grids[0]->COVERED(), QVRECT(0, 0, 20, 29));
    EXPECT_EQ(file->reads, 0) << "tiles are read on first use";
    for (int16_t orientation : {0, 3, 5, 6})
      EXPECT_EQ(Compare(store, Read{QVRECT(-2, 5, 22, 31), orientation, -1}, PatternOf(8)), 0) << orientation;
    store.SETEXTENT(QVSIZE(40, 40));  // an extent past the file's pixels still reads only them
    EXPECT_EQ(Compare(store, Read{QVRECT(0, 0, 39, 39), 0, -1}, PatternOf(8)), 0);
  }
  // The inner block has destroyed the store by now. The count is back to the test's own reference,
  // so deleting the file is left to the test.
  EXPECT_EQ(*file->REFCOUNT(), 1u) << "the tiles let the reader go";
  delete file;
}

TEST_F(TileGrid, FileGridSurvivesAReaderThatDescribesItsTilesBadly) {
  QVPIXTYP type(0);
  HUSPACE space = HUNONE;
  {
    // The file lives on the stack and is declared before the store, so it outlasts it. The
    // reference it starts with keeps its count above zero meanwhile.
    TileFile file(QVSIZE(21, 30), QVSIZE(8, 12));
    // Two tile rows of 8 cover 16 of the 21 rows. The product, 18 tiles, exceeds the 9 needed, so
    // a check of the total alone would accept these counts.
    file.countsAnswer = QVSIZE(2, 9);  // counts that do not cover the image
    QVIMGSTORE store(&file, 0, &type, &space);
    EXPECT_FALSE(store.ISCOMPLETE());
    EXPECT_EQ(store.NEWREADCONTEXT(QVRECT(0, 0, 5, 5), type, space, 1, 1, 1, -1), nullptr);
  }
  {
    TileFile file(QVSIZE(21, 30), QVSIZE(8, 12));
    file.endless = true;  // never answers the end of the tiles: the walk still ends
    QVIMGSTORE store(&file, 0, &type, &space);
    ASSERT_TRUE(store.ISCOMPLETE());
    // The two answers differ on purpose: the store is complete and can be read, while its grid is
    // not valid because cells lack a tile. Such cells read as zero.
    EXPECT_FALSE(store.grids[0]->ISVALID()) << "only the first tile was described";
    auto onlyFirst = [](int32_t r, int32_t c, int32_t) {
      return r < 8 && c < 12 ? Pattern(r, c) & 0xFF : 0u;
    };
    EXPECT_EQ(Compare(store, Read{store.bounds, 0, -1}, onlyFirst), 0);
  }
  {
    TileFile file(QVSIZE(21, 30), QVSIZE(8, 12));
    file.wrongSizeIndex = 4;  // the middle tile claims more rows than its cell has
    QVIMGSTORE store(&file, 0, &type, &space);
    ASSERT_TRUE(store.ISCOMPLETE());
    // Index 4 is tile (1, 1), which claims 13 rows where the cell has 8. The cell is left without
    // a tile, and the rest of the grid stays usable.
    EXPECT_EQ(store.grids[0]->TILEAT(QVSIZE(1, 1))->tile, nullptr);
    auto holed = [](int32_t r, int32_t c, int32_t) {
      return r >= 8 && r < 16 && c >= 12 && c < 24 ? 0u : Pattern(r, c) & 0xFF;
    };
    for (int16_t orientation : {0, 4})
      EXPECT_EQ(Compare(store, Read{store.bounds, orientation, -1}, holed), 0);
    // Writing into the missing tile is skipped; the rest is written.
    QVIMGSTORESINK* sink = store.NEWSINK(store.bounds, QVWRITEMODE(1), 1, nullptr);
    ASSERT_NE(sink, nullptr);
    // The source covers the whole plane, hole included. The sink must step over the pixels that
    // have no tile without shifting those to the right of them.
    sink->source = new PatternSource(21, 30, type, space, [](int32_t, int32_t, int32_t) { return 7u; });
    Drive(sink);
    delete sink;
    auto sevens = [](int32_t r, int32_t c, int32_t) {
      return r >= 8 && r < 16 && c >= 12 && c < 24 ? 0u : 7u;
    };
    EXPECT_EQ(Compare(store, Read{store.bounds, 0, -1}, sevens), 0);
  }
}

// ---- stress ----

// A tiny memory limit with the checkpoint file: tiles are saved and freed while readers and
// writers cross them at misaligned rectangles. Every pixel read must be the model's.
TEST(TileStress, MisalignedReadsAndWritesUnderATinyMemoryLimitStayExact) {
  HUINIT();
  {
    platform::testing::TaskScope task;
    QVENTER(48 * 1024, 0x2000, 0);
    for (int16_t code : {1, 2, 4}) {
      SCOPED_TRACE(::testing::Message() << "pixel type " << code);
      QVPIXTYP type(code);
      HUSPACE space = code == 4 ? HURGB : HUGRAY;
      // The sizes are picked against the limit of 49152 bytes. The pixels alone take 228800 bytes
      // at 32 bits and 57200 at 8 bits. The 1-bit plane takes 33750, but its four default tiles of
      // 256 × 512 take 65536.
      const QVSIZE size = code == 1 ? QVSIZE(300, 900) : QVSIZE(220, 260);
      QVIMGSTORE store(size, &type, &space, 0, QVSIZE(0, 0), 0);
      ASSERT_TRUE(store.ISCOMPLETE());
      const int32_t bits = store.BITSPERELEMENT();
      // The model spends one word on a pixel whatever the pixel's width, row by row, and is
      // changed in step with the store.
      std::vector<uint32_t> model(size_t(size.first) * size_t(size.second));
      auto modelPixel = [&](int32_t r, int32_t c, int32_t) {
        return model[size_t(r) * size_t(size.second) + size_t(c)];
      };
      for (int32_t r = 0; r < size.first; ++r)
        for (int32_t c = 0; c < size.second; ++c)
          model[size_t(r) * size_t(size.second) + size_t(c)] = Pattern(r, c) & Mask(bits);
      Fill(store, modelPixel);
      ASSERT_GT(QVTILEMEMORYUSED(16), 0u);
      // The seed depends on the pixel type alone, so the generator's sequence repeats from run to
      // run.
      std::mt19937 random(uint32_t(code) * 7919u);
      int32_t slotsSeen = 0;
      for (int round = 0; round < 12; ++round) {
        auto pick = [&](int32_t n) { return int32_t(random() % uint32_t(n)); };
        int32_t r0 = pick(size.first), r1 = pick(size.first), c0 = pick(size.second), c1 = pick(size.second);
        // The corners are drawn in any order. The loops from a0 to a1 and b0 to b1 below count on
        // the rectangle holding the smaller one first.
        QVRECT rect(r0, c0, r1, c1);
        const uint32_t salt = uint32_t(random());
        // Gives the new value in plane coordinates. The salt changes with the round, so pixels
        // left over from an earlier write show up as differences.
        auto written = [&](int32_t r, int32_t c, int32_t) { return (Pattern(r + 7, c) ^ salt) & Mask(bits); };
        QVIMGSTORESINK* sink = store.NEWSINK(rect, QVWRITEMODE(1), int16_t(round & 1), nullptr);
        ASSERT_NE(sink, nullptr);
        const QVSIZE rs = rect.SIZE();
        // The sink walks bottom to top for direction 0: its source's first row lands on the last row.
        const bool down = round & 1;
        // Turns the source's row into a plane row. For rows 10..14 written upward, source row 0 is
        // plane row 14 and row 4 is plane row 10. The function holds references to locals of this
        // round, so the sink must be driven and deleted before the round ends.
        sink->source =
            new PatternSource(rs.first, rs.second, type, space, [&](int32_t r, int32_t c, int32_t b) {
              return written(down ? rect.a0 + r : rect.a1 - r, rect.b0 + c, b);
            });
        Drive(sink);
        delete sink;
        // The highest count over the rounds is kept, as slots may be given back before the test
        // looks at the end.
        slotsSeen = std::max(slotsSeen, QVFINDTASKSTATE()->slotsInUse);
        // The model takes the same write by plane coordinates, whichever way the sink walked, and
        // must do so before the comparison below.
        for (int32_t r = rect.a0; r <= rect.a1; ++r)
          for (int32_t c = rect.b0; c <= rect.b1; ++c)
            model[size_t(r) * size_t(size.second) + size_t(c)] = written(r, c, -1);
        // The read rectangle is drawn independently of the written one, so it can cross new
        // pixels, old ones or both. Twelve rounds go through orientations 0 to 7 and then 0 to 3.
        QVRECT readRect(pick(size.first), pick(size.second), pick(size.first), pick(size.second));
        EXPECT_EQ(Compare(store, Read{readRect, int16_t(round % 8), -1}, modelPixel), 0) << "round " << round;
      }
      for (int16_t orientation = 0; orientation < 8; ++orientation)
        EXPECT_EQ(Compare(store, Read{store.bounds, orientation, -1}, modelPixel), 0) << orientation;
      // Without this check the test could pass with all tiles staying in memory, and saving and
      // reloading them would go untested.
      EXPECT_GT(slotsSeen, 0) << "tiles went to the checkpoint file";
    }
    QVEXIT();
  }
  HUEXIT();
}

}  // namespace
