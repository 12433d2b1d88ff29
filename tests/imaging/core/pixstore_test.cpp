// Pixel stores and their read context: the empty store, the size and READSSTORE answer of a
// context, a context store filled from banded and interleaved sources, an adopted store going with
// its context, and stores and contexts that run out of memory part way through being made.
#include <gtest/gtest.h>

#include "qv/qvtaskstate.h"
#include "qv/qvtile.h"
#include "qv/qvtilegrid.h"
#include "qv/qvtilememory.h"
#include "store_model.h"

namespace {

using namespace store_model;
using platform::testing::HeapBlocksInUse;
using platform::testing::HeapFailAfter;
using platform::testing::HeapResetFaults;

using PixStore = StoreTest;

// A pattern source that says when it is destroyed.
class WatchedSource : public PatternSource {
 public:
  // The flag is written through this pointer in the destructor, so the caller's bool must outlive
  // the source. It should start false, or the later check would prove nothing.
  WatchedSource(bool* gone, int32_t rows, int32_t columns, QVPIXTYP type, const HUSPACE& space,
                PixelFunction f, bool banded = false)
      : PatternSource(rows, columns, type, space, std::move(f), banded), gone_(gone) {}
  ~WatchedSource() override { *gone_ = true; }

 private:
  bool* gone_;
};

TEST_F(PixStore, EmptyStoreHasNoGridsAndMakesNothing) {
  QVPIXTYP type(2);
  HUSPACE space = HUGRAY;
  QVIMGSTORE store(QVSIZE(0, 0), &type, &space, 3, QVSIZE(16, 16), 0);
  EXPECT_EQ(store.grids[0], nullptr);
  EXPECT_EQ(store.extent, QVRECT(0, 0, 0, 0));
  EXPECT_FALSE(store.ISCOMPLETE());
  // Type, space and rectangle are all plausible here, so the null answer comes from the store
  // having no pixels.
  EXPECT_EQ(store.NEWREADCONTEXT(QVRECT(0, 0, 3, 3), type, space, 1, 1, 1, -1), nullptr);
  EXPECT_EQ(store.NEWSINK(QVRECT(0, 0, 3, 3), QVWRITEMODE(1), 1, nullptr), nullptr);
}

TEST_F(PixStore, ContextSizeAndWhetherItReadsTheStore) {
  QVPIXTYP type(4);
  HUSPACE space = HURGB;
  QVIMGSTORE store(QVSIZE(20, 40), &type, &space, 3, QVSIZE(0, 0), 0);
  struct Case {
    const char* why;
    QVPIXTYP type;
    int16_t notTransposed;
    int32_t band;
    QVSIZE size;  // (width, height)
    int16_t readsStore;
  } cases[] = {
      {"transposed: rows 0-9 become the width", 4, 0, -1, {10, 30}, 1},
      {"whole pixels of the store's type", 4, 1, -1, {30, 10}, 1},
      {"one band is another type", 2, 1, 1, {30, 10}, 0},
      {"three bands of four is another type", 3, 1, -1, {30, 10}, 0},
  };
  // Rectangle bounds are inclusive: (0, 0, 9, 29) covers 10 rows and 30 columns. SIZE gives width
  // first, so the untransposed cases expect {30, 10} and the transposed one {10, 30}.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    QVPIXARRAYREADCXT* context =
        store.NEWREADCONTEXT(QVRECT(0, 0, 9, 29), c.type, space, c.notTransposed, 1, 1, c.band);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->SIZE(), c.size);
    EXPECT_EQ(context->READSSTORE(), c.readsStore);
    delete context;
  }
}

TEST_F(PixStore, ContextStoreFromABandedSourceHasAPlanePerBand) {
  bool gone = false;
  QVPIXTYP type(3);
  // The mask keeps each value within an 8-bit band, and c * 3 + b gives each band its own pattern
  // column: column 2, band 1 uses 7. Swapped bands would therefore show up.
  auto perBand = [](int32_t r, int32_t c, int32_t b) { return Pattern(r, c * 3 + b) & 0xFF; };
  // Made with new and not deleted here, because the store's constructor destroys it.
  auto* source = new WatchedSource(&gone, 37, 70, type, HURGB, perBand, true);
  QVCONTEXTSTORE store(source);
  EXPECT_TRUE(gone) << "the source is destroyed before the constructor returns";
  ASSERT_TRUE(store.ISCOMPLETE());
  EXPECT_EQ(store.planeCount, 3u);
  EXPECT_EQ(store.BITSPERELEMENT(), 8);
  EXPECT_EQ(store.ownPixTyp.code, 3);
  QVPIXARRAYREADCXT* context =
      store.NEWREADCONTEXT(store.bounds, type, HURGB, 0, 0, 1, -1);  // transposed, up
  ASSERT_NE(context, nullptr);
  ASSERT_EQ(context->bandReaderCount, 3);
  // Transposed reading turns the 70 source columns into rows of 37 pixels. Reading up means pixel
  // j comes from source row 36 - j, so the first pixel of a row is from row 36 and the last from
  // row 0.
  for (int32_t i = 0; i < 70; ++i)
    for (int32_t b = 0; b < 3; ++b) {
      // Each band has a reader of its own, so all three must be pulled once per output row to stay
      // level.
      auto* row = static_cast<const uint8_t*>(context->bandReaders[b]->NEXTROW()->CONSTROW());
      for (int32_t j = 0; j < 37; ++j)
        ASSERT_EQ(row[j], perBand(36 - j, i, b)) << i << "," << j << " band " << b;
    }
  delete context;
}

TEST_F(PixStore, ContextStoreFromAnInterleavedSourceReadsBackExactly) {
  bool gone = false;
  QVPIXTYP type(4);
  QVCONTEXTSTORE store(new WatchedSource(&gone, 70, 150, type, HURGB, PatternOf(32)));
  EXPECT_TRUE(gone);
  ASSERT_TRUE(store.ISCOMPLETE());
  EXPECT_EQ(store.planeCount, 1u);
  EXPECT_EQ(store.grids[0]->tileSize, QVSIZE(64, 128)) << "the pixel type's default tile, row-first";
  // With 64-row by 128-column tiles, rows 3-69 and columns 100-140 cross a tile boundary in both
  // directions, so each read has to join pixels from four tiles.
  for (int16_t orientation : {0, 5, 6})
    EXPECT_EQ(Compare(store, Read{QVRECT(3, 100, 69, 140), orientation, -1}, PatternOf(32)), 0);
}

TEST_F(PixStore, AnAdoptedStoreGoesWithItsContext) {
  // Both baselines are taken before the store exists, so the final checks cover what the store and
  // the context took together.
  const int32_t tilesBefore = QVFINDTASKSTATE()->tileCount;
  const uint32_t spaceRefs = *HURGB->REFCOUNT();
  auto* store = new QVCONTEXTSTORE(new PatternSource(20, 20, QVPIXTYP(4), HURGB, PatternOf(32)));
  ASSERT_NE(store, nullptr);
  QVPIXARRAYREADCXT* context =
      store->NEWREADCONTEXT(QVRECT(0, 0, 19, 19), store->ownPixTyp, store->ownSpace, 1, 1, 1, 0);
  ASSERT_NE(context, nullptr);
  // From here on deleting the context also deletes the store, so the test must not delete the
  // store itself.
  context->ADOPTSTORE();
  // Shows that the store really holds tiles, without which the equal count after the delete would
  // mean little.
  EXPECT_GT(QVFINDTASKSTATE()->tileCount, tilesBefore);
  delete context;
  EXPECT_EQ(QVFINDTASKSTATE()->tileCount, tilesBefore);
  EXPECT_EQ(*HURGB->REFCOUNT(), spaceRefs);
}

TEST_F(PixStore, ContextStoreWithoutMemoryHoldsNoPixelsAndStillDestroysItsSource) {
  bool gone = false;
  auto* source = new WatchedSource(&gone, 20, 20, QVPIXTYP(2), HUGRAY, PatternOf(8));
  // Set after the source is allocated, so that only the store's own construction runs short.
  platform::testing::HeapFailNext(1000);
  {
    QVCONTEXTSTORE store(source);
    // The heap works again before the checks, so the null context below is due to the incomplete
    // store and not to a fresh allocation failure.
    HeapResetFaults();
    EXPECT_TRUE(gone);
    EXPECT_FALSE(store.ISCOMPLETE());
    EXPECT_EQ(store.NEWREADCONTEXT(QVRECT(0, 0, 3, 3), QVPIXTYP(2), HUGRAY, 1, 1, 1, -1), nullptr);
  }
}

// Every allocation of making a context or a sink fails in turn: each answer is null or complete,
// and nothing is left behind.
TEST_F(PixStore, ContextsAndSinksAreWholeOrNullWhenMemoryRunsOut) {
  QVPIXTYP type(2);
  HUSPACE space = HUGRAY;
  QVIMGSTORE store(QVSIZE(30, 50), &type, &space, 3, QVSIZE(7, 12), 0);
  // The store is made and filled before any fault is set; only the context and the sink meet
  // failing allocations.
  Fill(store, PatternOf(8));
  const QVRECT rect(2, 3, 27, 45);
  QVDPOINT triangle[] = {{0, 0}, {40, 0}, {0, 20}};
  QVDPOLYGON polygon(3, triangle);
  bool contextMade = false, sinkMade = false;
  // Pass 0 fails the very first allocation, and each later pass lets one more through. The context
  // is tried first and draws on the allowance first; once made it is skipped, so the whole
  // allowance then goes to the sink. The limit of 200 keeps the loop finite if one of them is
  // never made.
  for (long pass = 0; pass < 200 && !(contextMade && sinkMade); ++pass) {
    SCOPED_TRACE(::testing::Message() << "allocations let through " << pass);
    const size_t blocks = HeapBlocksInUse();
    HeapFailAfter(pass, 1000);
    QVPIXARRAYREADCXT* context = contextMade ? nullptr : store.NEWREADCONTEXT(rect, type, space, 0, 1, 0, -1);
    QVIMGSTORESINK* sink = sinkMade ? nullptr : store.NEWSINK(rect, QVWRITEMODE(1), 1, &polygon);
    HeapResetFaults();
    // A failed allocation flushes tile memory, which renews the task's reserve block; give it
    // its block back before counting.
    if (!QVFINDTASKSTATE()->reserveBlock) QVFLUSHTILES(4, 0);
    if (context) {
      contextMade = true;
      // The comparison is given the store, not this context, so it shows that the store still
      // reads correctly after the failed passes.
      EXPECT_EQ(Compare(store, Read{rect, 5, -1}, PatternOf(8)), 0);
      delete context;
    }
    if (sink) {
      sinkMade = true;
      EXPECT_TRUE(sink->COMPLETE());
      delete sink;
    }
    // Whatever was made has been deleted by now, so a higher count means that a failed attempt
    // kept some of its blocks.
    EXPECT_EQ(HeapBlocksInUse(), blocks);
  }
  EXPECT_TRUE(contextMade && sinkMade);
}

}  // namespace
