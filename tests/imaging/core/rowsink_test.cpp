// Row sinks and write modes: the write kinds against the stored pixels, the writer's input offsets
// of a three-tile band, polygon writes (also of one band into 32-bit pixels), sources longer,
// shorter and narrower than the target, targets partly outside the store, and sinks that lack an
// output or a source, which are not driven.
#include <gtest/gtest.h>

#include <vector>

#include "polygon_model.h"
#include "qv/qvpolygon.h"
#include "qv/qvrowxfer.h"
#include "qv/qvtile.h"
#include "qv/qvtilegrid.h"
#include "store_model.h"

namespace {

using namespace store_model;

using RowSink = StoreTest;

// Old and New both take store coordinates, so the expected value of a pixel can be worked out
// without knowing which source row delivered it.
uint32_t Old(int32_t r, int32_t c) { return Pattern(r, c); }

// A source row whose bytes are partly zero, so that transparency shows.
uint32_t New(int32_t r, int32_t c) { return (r + c) % 3 == 0 ? 0u : Pattern(r + 100, c); }

// Byte 0 is the lowest one. Replace(0x11223344, 1, 0x99) clears bits 8 to 15 and gives 0x11229944;
// higher bits of value are masked off.
uint32_t Replace(uint32_t pixel, int32_t byte, uint32_t value) {
  return (pixel & ~(0xFFu << (8 * byte))) | ((value & 0xFF) << (8 * byte));
}

// Writes source pixels f into rect of a store holding Old, with the mode and an optional polygon.
void WriteInto(QVIMGSTORE& store, const QVRECT& rect, QVWRITEMODE mode, int16_t sourceType,
               const PixelFunction& f, QVDPOLYGON* polygon = nullptr) {
  QVIMGSTORESINK* sink = store.NEWSINK(rect, mode, 1, polygon);
  // A failed ASSERT leaves only this helper; the caller still goes on to its own comparison.
  ASSERT_NE(sink, nullptr);
  const QVSIZE size = rect.SIZE();
  // The source counts rows and columns from its own corner, so the lambda adds the corner of rect
  // to get back to store coordinates. It copies f and rect, as the source keeps the function.
  sink->source = new PatternSource(
      size.first, size.second, QVPIXTYP(sourceType), *store.colorSpace,
      [f, rect](int32_t r, int32_t c, int32_t b) { return f(rect.a0 + r, rect.b0 + c, b); });
  // Drive answers the number of rows put, here one for each row of the rectangle.
  EXPECT_EQ(Drive(sink), size.first);
  delete sink;
}

// One write kind with its naive model. The function gets the stored and the source pixel, each
// already masked to its own width, and its result is masked again to the store's width. A plain
// function pointer is enough because the lambdas capture nothing.
struct ModeCase {
  const char* why;
  int16_t storeType;
  int16_t kind;
  uint8_t value;
  int16_t sourceType;
  uint32_t (*expected)(uint32_t stored, uint32_t source);
};

// Kinds 3, 4 and 6 each need a certain pixel width. On a store of another width they are expected
// to behave like kind 1 and copy whole pixels, which the last three cases show.
TEST_F(RowSink, WriteKindsCombineSourceAndStoredPixels) {
  const ModeCase cases[] = {
      {"kind 1 copies whole pixels", 4, 1, 0, 4, [](uint32_t, uint32_t s) { return s; }},
      {"kind 3 keeps the stored byte where the source byte is 0", 2, 3, 0, 2,
       [](uint32_t o, uint32_t s) { return (s & 0xFF) == 0 ? o & 0xFF : s & 0xFF; }},
      {"kind 3 with value 5", 2, 3, 5, 2,
       [](uint32_t o, uint32_t s) { return (s & 0xFF) == 5 ? o & 0xFF : s & 0xFF; }},
      {"kind 4 value 3 changes only byte 3", 4, 4, 3, 2,
       [](uint32_t o, uint32_t s) { return Replace(o, 3, s); }},
      {"kind 4 value 1 changes only byte 1", 4, 4, 1, 2,
       [](uint32_t o, uint32_t s) { return Replace(o, 1, s); }},
      {"kind 6 changes bytes 0-2 and keeps byte 3", 4, 6, 0, 4,
       [](uint32_t o, uint32_t s) { return (o & 0xFF000000u) | (s & 0x00FFFFFFu); }},
      {"kind 3 on 32-bit pixels does not fit: whole pixels", 4, 3, 0, 4,
       [](uint32_t, uint32_t s) { return s; }},
      {"kind 6 on 8-bit pixels does not fit: whole pixels", 2, 6, 0, 2,
       [](uint32_t, uint32_t s) { return s & 0xFF; }},
      {"kind 4 on 1-bit pixels does not fit: whole pixels", 1, 4, 0, 1,
       [](uint32_t, uint32_t s) { return s & 1; }},
  };
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(c.why);
    QVPIXTYP type(c.storeType);
    HUSPACE space = c.storeType == 4 ? HURGB : HUGRAY;
    QVIMGSTORE store(QVSIZE(30, 130), &type, &space, 3, QVSIZE(7, 32), 0);
    const int32_t bits = store.BITSPERELEMENT();
    Fill(store, [bits](int32_t r, int32_t c, int32_t) { return Old(r, c) & Mask(bits); });
    // Rows 3 to 25 touch tile rows 0 to 3 at 7 rows a tile. Columns 5 to 110 start 5 pixels into
    // the first tile and stop at pixel 14 of the fourth, as 110 - 96 = 14.
    const QVRECT rect(3, 5, 25, 110);  // crosses tile rows and four tile columns, misaligned
    const int32_t sourceBits = qv::PixTypInfo(QVPIXTYP(c.sourceType)).bitsPerPixel;
    WriteInto(
        store, rect,
        [&] {
          QVWRITEMODE m(c.kind);
          m.value = c.value;
          return m;
        }(),
        c.sourceType, [sourceBits](int32_t r, int32_t c2, int32_t) { return New(r, c2) & Mask(sourceBits); });
    auto expected = [&](int32_t r, int32_t col, int32_t) {
      uint32_t o = Old(r, col) & Mask(bits);
      // The ends of a rectangle are inclusive. Pixels outside it must keep their old value, and as
      // the comparison covers the store's whole bounds, a write that strays is caught too.
      if (r < rect.a0 || r > rect.a1 || col < rect.b0 || col > rect.b1) return o;
      return c.expected(o, New(r, col) & Mask(sourceBits)) & Mask(bits);
    };
    EXPECT_EQ(Compare(store, Read{store.bounds, 0, -1}, expected), 0);
  }
}

// The offsets are bit positions in the source row where each tile's part starts. The parts are 10,
// 32 and 5 columns wide, so they start at columns 0, 10 and 42: times 32 bits that is 0, 320 and
// 1344, times 8 bits it is 0, 80 and 336.
TEST_F(RowSink, WriterInputOffsetsOfAThreeTileBand) {
  struct Case {
    int16_t kind;
    int16_t sourceType;
    int32_t offsets[3];
  } cases[] = {{1, 4, {0, 320, 1344}}, {4, 2, {0, 80, 336}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "kind " << c.kind);
    QVPIXTYP type(4);
    HUSPACE space = HURGB;
    QVIMGSTORE store(QVSIZE(8, 96), &type, &space, 3, QVSIZE(8, 32), 0);
    Fill(store, PatternOf(32));
    // Columns 22 to 68 are 47 in all: 22 to 31 in the first tile, 32 to 63 in the second and 64 to
    // 68 in the third.
    QVIMGSTORESINK* sink = store.NEWSINK(QVRECT(0, 22, 3, 68), QVWRITEMODE(c.kind), 1, nullptr);  // 10, 32, 5
    ASSERT_NE(sink, nullptr);
    sink->source = new PatternSource(4, 47, QVPIXTYP(c.sourceType), space, PatternOf(32));
    // Driven by hand for one row instead of through Drive, so the writer can be looked at in the
    // middle of a band.
    sink->SETMODE(1);
    sink->PUTROW();
    auto* writer = static_cast<QVTILEWRITER*>(sink->outputs[0]);
    ASSERT_EQ(writer->tilesPerBand, 3);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(writer->offsets[k], c.offsets[k]) << k;
    // Each functor's length is its tile's share of the row: 10 + 32 + 5 = 47.
    EXPECT_EQ(writer->functors[0]->n, 10);
    EXPECT_EQ(writer->functors[1]->n, 32);
    EXPECT_EQ(writer->functors[2]->n, 5);
    // Three of the four rows are still missing. The middle tile must come out of this with neither
    // a lock nor a reservation.
    delete sink;  // unfinished: the writer finishes itself
    EXPECT_EQ(store.grids[0]->TILEAT(QVSIZE(0, 1))->tile->locks[0], 0);
    EXPECT_EQ(store.grids[0]->TILEAT(QVSIZE(0, 1))->tile->reservations[0], 0);
  }
}

// ---- polygons ----

struct PolygonCase {
  const char* why;
  int16_t storeType;
  int16_t kind;
  uint8_t value;
  int16_t sourceType;
  // Points are given as x, y, that is column before row, counted from the corner of the target
  // rectangle.
  std::vector<QVDPOINT> points;
};

// The rectangle bounds the write and the polygon masks it further. Pixels of the rectangle that
// lie outside the polygon must keep their old value, just like those outside the rectangle.
TEST_F(RowSink, APolygonWriteChangesOnlyThePixelsInsideIt) {
  const PolygonCase cases[] = {
      {"the triangle of the origin corner", 2, 1, 0, 2, {{0, 0}, {20, 0}, {0, 20}}},
      {"a transparent byte is not applied inside", 2, 3, 0, 2, {{0, 0}, {20, 0}, {0, 20}}},
      {"a concave polygon over 1-bit pixels", 1, 1, 0, 1, {{2.4, 1}, {60, 3}, {30, 12.6}, {58, 26}, {1, 28}}},
      {"a concave polygon over 32-bit pixels",
       4,
       1,
       0,
       4,
       {{2.4, 1}, {60, 3}, {30, 12.6}, {58, 26}, {1, 28}}},
      {"one band into 32-bit pixels, from one byte per column", 4, 4, 2, 2, {{5, 0}, {40, 9}, {3, 27}}},
  };
  for (const PolygonCase& c : cases) {
    SCOPED_TRACE(c.why);
    QVPIXTYP type(c.storeType);
    HUSPACE space = c.storeType == 4 ? HURGB : HUGRAY;
    QVIMGSTORE store(QVSIZE(100, 140), &type, &space, 3, QVSIZE(16, 32), 0);
    const int32_t bits = store.BITSPERELEMENT();
    Fill(store, [bits](int32_t r, int32_t col, int32_t) { return Old(r, col) & Mask(bits); });
    QVDPOLYGON polygon(int32_t(c.points.size()), c.points.data());
    // 30 rows by 70 columns. The largest polygon coordinates in the table are x = 60 and y = 28,
    // so no shape is clipped by the rectangle.
    const QVRECT rect(50, 50, 79, 119);  // the polygon's (0, 0) is pixel (50, 50)
    const int32_t sourceBits = qv::PixTypInfo(QVPIXTYP(c.sourceType)).bitsPerPixel;
    QVWRITEMODE mode(c.kind);
    mode.value = c.value;
    WriteInto(
        store, rect, mode, c.sourceType,
        [sourceBits](int32_t r, int32_t col, int32_t) { return New(r, col) & Mask(sourceBits); }, &polygon);
    auto expected = [&](int32_t r, int32_t col, int32_t) {
      uint32_t o = Old(r, col) & Mask(bits);
      if (r < rect.a0 || r > rect.a1 || col < rect.b0 || col > rect.b1) return o;
      // The model takes x first, hence the column before the row.
      if (!polygon_model::Inside(c.points, col - rect.b0, r - rect.a0)) return o;
      uint32_t s = New(r, col) & Mask(sourceBits);
      // Kind 3 takes the plain branch: under a polygon a source byte of 0 is expected to overwrite
      // the stored one, unlike in a kind 3 write without a polygon. Only kind 4 still merges one
      // byte into the stored pixel.
      return c.kind == 4 ? Replace(o, c.value, s) : s;
    };
    EXPECT_EQ(Compare(store, Read{store.bounds, 0, -1}, expected), 0);
  }
}

// ---- the driving loop ----

TEST_F(RowSink, TheSinkStopsAtTheEndOfTheTargetOrOfTheSource) {
  struct Case {
    const char* why;
    int32_t sourceRows;
    int32_t put;
  } cases[] = {{"a longer source is not pulled past the target", 40, 12},
               {"a shorter source ends the write", 5, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    QVPIXTYP type(2);
    HUSPACE space = HUGRAY;
    QVIMGSTORE store(QVSIZE(30, 20), &type, &space, 3, QVSIZE(8, 8), 0);
    Fill(store, PatternOf(8));
    QVIMGSTORESINK* sink = store.NEWSINK(QVRECT(10, 0, 21, 19), QVWRITEMODE(1), 1, nullptr);
    ASSERT_NE(sink, nullptr);
    auto* source =
        new PatternSource(c.sourceRows, 20, type, space, [](int32_t, int32_t, int32_t) { return 0xABu; });
    sink->source = source;
    EXPECT_EQ(Drive(sink), c.put);
    // 0 in both cases, so an exhausted source counts as the end even though 7 target rows stay
    // unwritten.
    EXPECT_EQ(sink->ROWSREMAINING(), 0);
    // Equal to the rows put, so no row was fetched and then dropped. Read before the sink goes,
    // because the source has been handed over to it.
    EXPECT_EQ(source->Pulled(), c.put);
    delete sink;
    auto expected = [&](int32_t r, int32_t col, int32_t) {
      return r >= 10 && r < 10 + c.put ? 0xABu : Pattern(r, col) & 0xFF;
    };
    EXPECT_EQ(Compare(store, Read{store.bounds, 0, -1}, expected), 0);
  }
}

// The caller may pass a target that hangs over the store's edge or a source that is too narrow.
// Rows outside the store are still driven and counted; only their pixels are dropped.
TEST_F(RowSink, TargetsPartlyOutsideTheStoreAndNarrowSourcesWriteOnlyWhatFits) {
  QVPIXTYP type(2);
  HUSPACE space = HUGRAY;
  QVIMGSTORE store(QVSIZE(20, 30), &type, &space, 3, QVSIZE(8, 8), 0);
  struct Case {
    const char* why;
    QVRECT target;
    int32_t sourceColumns;
    int16_t direction;
  } cases[] = {
      {"above and left of the store", {-3, -5, 10, 12}, 18, 1},
      {"below and right, bottom to top", {15, 25, 29, 44}, 20, 0},
      {"a source narrower than the target", {2, 3, 9, 28}, 10, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // The cases share one store, so each one starts by putting the old pattern back.
    Fill(store, PatternOf(8));
    QVIMGSTORESINK* sink = store.NEWSINK(c.target, QVWRITEMODE(1), c.direction, nullptr);
    ASSERT_NE(sink, nullptr);
    const QVSIZE size = c.target.SIZE();
    const QVRECT t = c.target;
    // Direction 0 runs bottom to top. For the target rows 15 to 29, source row 0 belongs to row
    // 29, which is outside the store of 20 rows, and source row 10 is the first to be seen, on row
    // 19.
    const bool down = c.direction != 0;
    // Source row i lands on target row i (or, bottom to top, on the target's row count - 1 - i).
    sink->source =
        new PatternSource(size.first, c.sourceColumns, type, space, [&](int32_t r, int32_t col, int32_t) {
          // Shifted by 50 rows, so that written pixels follow another part of the pattern than the
          // stored ones.
          return (Pattern((down ? t.a0 + r : t.a1 - r) + 50, t.b0 + col)) & 0xFF;
        });
    // The full height, clipped rows included: the first target has 14 rows, of which 3 lie above
    // the store.
    EXPECT_EQ(Drive(sink), size.first);
    delete sink;
    // For the narrow source the last condition decides: 10 columns from column 3 on reach column
    // 12, and columns 13 to 28 of the target keep their old pixels.
    auto expected = [&](int32_t r, int32_t col, int32_t) {
      const bool written =
          r >= t.a0 && r <= t.a1 && col >= t.b0 && col <= t.b1 && col - t.b0 < c.sourceColumns;
      return (written ? Pattern(r + 50, col) : Pattern(r, col)) & 0xFF;
    };
    EXPECT_EQ(Compare(store, Read{store.bounds, 0, -1}, expected), 0);
  }
}

// An output that only counts.
class CountingOutput : public QVROWSINK {
 public:
  void PUTROW() override { ++puts; }
  void FINISH() override {}
  // Claims ten rows at first, so an output with nothing left to do cannot be the reason why a sink
  // stands still.
  int32_t ROWSREMAINING() override { return 10 - puts; }
  int16_t STATE() override { return 2; }
  int puts = 0;
};

// Each case lacks one thing the sink needs. ROWSREMAINING must then answer 0, which keeps a
// driving loop from starting, and a PUTROW made all the same must reach neither the output nor the
// source.
TEST_F(RowSink, ASinkWithoutAllItsOutputsOrASourceIsNotDriven) {
  struct Case {
    const char* why;
    uint32_t outputs;
    bool source;
    int16_t mode;
  } cases[] = {
      {"the second output is missing", 2, true, 1},
      {"no source", 1, false, 1},
      {"a mode other than 1", 1, true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    QVFANOUTSINK sink(c.outputs, 10, 4);
    auto* output = new CountingOutput;
    // Only the first slot is filled; in the case with two outputs the second one stays empty.
    sink.outputs[0] = output;
    PatternSource* source = c.source ? new PatternSource(10, 4, QVPIXTYP(2), HUGRAY, PatternOf(8)) : nullptr;
    sink.source = source;
    sink.SETMODE(c.mode);
    EXPECT_EQ(sink.ROWSREMAINING(), 0);
    sink.PUTROW();
    EXPECT_EQ(output->puts, 0);
    if (source) {
      EXPECT_EQ(source->Pulled(), 0);
    }
    // Finishing still has to work on a sink that was not driven.
    sink.FINISH();
    EXPECT_EQ(sink.state, QVSINK_FINISHED);
  }
  // With everything there the same sink runs its ten rows.
  QVFANOUTSINK sink(1, 10, 4);
  auto* output = new CountingOutput;
  sink.outputs[0] = output;
  // The source has 12 rows and the sink 10, so the sink's own count ends the loop.
  sink.source = new PatternSource(12, 4, QVPIXTYP(2), HUGRAY, PatternOf(8));
  EXPECT_EQ(Drive(&sink), 10);
  EXPECT_EQ(output->puts, 10);
}

}  // namespace
