// Images: the constructors and their tiling, the null image and the handle's counting, read
// contexts over clamped rectangles in the eight orientations and by band, writes with clamping,
// transparent bytes, bands and polygons, the progress callback stopping writes and fills, copy on
// write at the image and the tile level (also when memory runs out), fixed memory, the decision
// table of the file constructor over an in-memory reader, and saving to a file.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "../rowtable.h"
#include "fakefile.h"
#include "imagemodel.h"
#include "platform/testing.h"
#include "qv/qvfilewriter.h"
#include "qv/qvimg.h"
#include "qv/qvimgstore.h"
#include "qv/qvlibrary.h"
#include "qv/qvtile.h"
#include "qv/qvtilegrid.h"

namespace {

using fakefile::FakeDescriptor;
using fakefile::FakeReader;
using fakefile::FileShape;
using imagemodel::ImagePixel;
using imagemodel::ImagePixels;
using imagemodel::PatternImage;
using imagemodel::PatternPixel;
using imagemodel::PatternSource;
using imagemodel::PixelOf;
using imagemodel::SpaceFor;

class Images : public imagemodel::Library {};

// ---- construction ----

struct TilingCase {
  // Sizes are (width, height) and counts are (across, down). In asked, (-1, -1) takes the default
  // tile size for the pixel type and (0, 0) asks for one tile as large as the image.
  const char* why;
  QVSIZE size;
  int16_t type;
  QVSIZE asked;
  QVSIZE tileSize;
  QVSIZE tileCount;
};

// The counts are the image size divided by the tile size, rounded up: 300 x 200 in tiles of 128 x
// 128 gives 3 across and 2 down. Widths are rounded up to whole 32-bit words, so 100 one-bit
// pixels become 128 and 30 bytes become 32, while a 32-bit pixel is a word by itself and 30 stays
// 30. Heights need no rounding.
const TilingCase kTilings[] = {
    {"8-bit default tiles", {300, 200}, 2, {-1, -1}, {128, 128}, {3, 2}},
    {"one tile covering the image", {300, 200}, 2, {0, 0}, {300, 200}, {1, 1}},
    {"32-bit default tiles over 1000 x 1000", {1000, 1000}, 4, {-1, -1}, {128, 64}, {8, 16}},
    {"1-bit default tiles", {600, 300}, 1, {-1, -1}, {512, 256}, {2, 2}},
    {"1-bit tiles widened to whole words", {300, 50}, 1, {100, 20}, {128, 20}, {3, 3}},
    {"8-bit tiles widened to whole words", {100, 50}, 2, {30, 20}, {32, 20}, {4, 3}},
    {"32-bit tiles of any width", {100, 50}, 3, {30, 20}, {30, 20}, {4, 3}},
};

TEST_F(Images, ConstructorTwoTilesAsAsked) {
  for (const TilingCase& c : kTilings) {
    SCOPED_TRACE(c.why);
    QVIMG image(QVIMGREPCONSTRUCTOR2(c.size, QVPIXTYP(c.type), SpaceFor(c.type), c.asked));
    ASSERT_NE(image.REP(), nullptr);
    EXPECT_TRUE(image->ISVALID());
    EXPECT_EQ(image->SIZE(), c.size);
    EXPECT_EQ(image->TILESIZE(), c.tileSize);
    EXPECT_EQ(image->TILECOUNT(), c.tileCount);
    // The flag must agree with the grid, so it is expected just when the tile count is (1, 1), as
    // in the case that asks for (0, 0).
    EXPECT_EQ(image->ISSINGLETILE() != 0, c.tileCount == QVSIZE(1, 1));
    EXPECT_EQ(image->FLAGS(), 0);
    EXPECT_EQ(image->PIXTYP().code, c.type);
    // The handle takes over the reference the new representation is born with; it does not add a
    // second one.
    EXPECT_EQ(*image->REFCOUNT(), 1u);
    ASSERT_NE(image->FILEDESC(), nullptr);
    EXPECT_EQ(image->FILEDESC()->ISVALID(), 0);  // the null descriptor
  }
}

// The movers lock a row of tiles at a time (a column of them when reading transposed): tiles of an
// image so wide or tall that such a band would pass 8 MiB are made lower or narrower, and longer
// the other way, down to one row or one 32-bit word of columns.
TEST_F(Images, TilesOfVeryWideOrTallImagesKeepTheirBandsSmall) {
  struct Case {
    const char* why;
    QVSIZE size;
    int16_t type;
    QVSIZE tileSize;  // (width, height); (0, 0): only the bands are checked
  };
  // In the first case one row of 2^24 pixels is already 64 MiB, so no height brings the row band
  // under the limit and the tile goes down to one row. Its width grows to 128 * 64 = 8192, which
  // keeps the pixel count of the default 32-bit tile.
  const Case cases[] = {
      {"32-bit, one row of 2^24 pixels", {1 << 24, 1}, 4, {8192, 1}},
      {"8-bit, 100000 x 50", {100000, 50}, 2, {0, 0}},
      {"1-bit, 2^31 - 1 x 2", {INT32_MAX, 2}, 1, {0, 0}},
      {"32-bit, 3 x 3,000,000", {3, 3000000}, 4, {0, 0}},
      {"8-bit, 20000 x 20000", {20000, 20000}, 2, {0, 0}},
  };
  constexpr int64_t kBand = int64_t(8) << 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    QVIMG image(QVIMGREPCONSTRUCTOR2(c.size, QVPIXTYP(c.type), SpaceFor(c.type), QVSIZEANY));
    ASSERT_TRUE(image.REP() && image->ISVALID());
    const QVSIZE tile = image->TILESIZE(), count = image->TILECOUNT();
    if (c.tileSize.first) {
      EXPECT_EQ(tile, c.tileSize);
    }
    const int64_t bits = qv::PixTypInfo(QVPIXTYP(c.type)).bitsPerPixel;
    // Bytes of a row padded to 32 bits: 33 one-bit columns give (33 + 31) / 32 * 4 = 8. It takes
    // 64-bit columns because the 2^31 - 1 wide case would overflow int32_t as soon as it is
    // rounded up to whole tiles or words.
    auto rowBytes = [&](int64_t columns) { return (columns * bits + 31) / 32 * 4; };
    // The memory for one row of tiles over the full grid width, with the part of the last tile
    // that lies beyond the image counted in.
    const int64_t rowBand = int64_t(tile.second) * rowBytes(int64_t(count.first) * tile.first);
    const int64_t columnBand = rowBytes(tile.first) * count.second * tile.second;
    // A band over the limit is accepted when the tile is already one row high, because it cannot
    // be made lower.
    EXPECT_TRUE(rowBand <= kBand || tile.second == 1) << rowBand;
    // The same limit for a column of tiles, with one 32-bit word as the narrowest tile. The 3 x
    // 3,000,000 case needs the exception: even one pixel per row takes 4 * 3,000,000 = 12,000,000
    // bytes, above 8,388,608.
    EXPECT_TRUE(columnBand <= kBand || rowBytes(tile.first) == 4) << columnBand;
    // Reshaping the tiles must not lose pixels: the grid still has to cover the image in both
    // directions.
    EXPECT_GE(int64_t(count.first) * tile.first, c.size.first);
    EXPECT_GE(int64_t(count.second) * tile.second, c.size.second);
  }
}

TEST_F(Images, EmptySizesGiveAnImageWithoutPixels) {
  // One zero or negative side is enough to make the image empty, and the other side is not kept:
  // (0, 10) is reported as (0, 0).
  for (QVSIZE size : {QVSIZE(0, 10), QVSIZE(10, 0), QVSIZE(-5, 10)}) {
    QVIMG image(QVIMGREPCONSTRUCTOR2(size, QVPIXTYP(2), HUGRAY, QVSIZEANY));
    ASSERT_NE(image.REP(), nullptr);
    EXPECT_FALSE(image->ISVALID());
    EXPECT_EQ(image->SIZE(), QVSIZE(0, 0));
    EXPECT_EQ(image->TILECOUNT(), QVSIZE(0, 0));
    EXPECT_EQ(image->NEWREADCONTEXT(QVSIZE(0, 0), QVOFFSETORIGIN, 0, -1), nullptr);
    EXPECT_EQ(image->NEWREADACCESS(QVSIZE(0, 0), 0), nullptr);
    // The start values differ from the expected answer, so the check on tile shows that TILEOF
    // writes it even for an empty image.
    QVSIZE tile(9, 9), within(9, 9);
    image->TILEOF(QVSIZE(5, 5), &within, tile);  // no tile size to divide by
    EXPECT_EQ(tile, QVSIZE(0, 0));
  }
}

TEST_F(Images, NullImageAndHandleCounting) {
  ASSERT_NE(QVIMGNULL.REP(), nullptr);
  EXPECT_FALSE(QVIMGNULL->ISVALID());
  EXPECT_EQ(QVIMGNULL->PIXTYP().code, 0);
  EXPECT_TRUE(QVIMGNULL->COLORSPACE()->EQUAL(HUNONE.REP()));
  EXPECT_EQ(QVIMGNULL->SIZE(), QVSIZE(0, 0));
  EXPECT_NE(QVIMGNULL->FILEDESC(), nullptr);
  // The counts are compared with this starting value, since the library may hold references to the
  // null image itself.
  uint32_t before = *QVIMGNULL->REFCOUNT();
  {
    QVIMG held = QVIMGNULL;
    EXPECT_EQ(*QVIMGNULL->REFCOUNT(), before + 1);
    QVIMG other;
    other = held;
    EXPECT_EQ(*QVIMGNULL->REFCOUNT(), before + 2);
    // A default handle holds no representation, not the null image, so assigning it just gives
    // back the reference that other held.
    other = QVIMG();
    EXPECT_EQ(*QVIMGNULL->REFCOUNT(), before + 1);
  }
  EXPECT_EQ(*QVIMGNULL->REFCOUNT(), before);
  // A second entry of the library keeps the same null image.
  QVIMGREP* rep = QVIMGNULL.REP();
  QVENTER(0, 0, 0);
  EXPECT_EQ(QVIMGNULL.REP(), rep);
}

TEST_F(Images, TileOfAndTileOrigin) {
  QVIMG image(QVIMGREPCONSTRUCTOR2(QVSIZE(1000, 1000), QVPIXTYP(4), HURGB, QVSIZEANY));
  QVSIZE tile, within;
  // With default 32-bit tiles of 128 x 64, (129, 64) is 129 / 128 = 1 remainder 1 and 64 / 64 = 1
  // remainder 0, so tile (1, 1) and offset (1, 0).
  image->TILEOF(QVSIZE(129, 64), &within, tile);
  EXPECT_EQ(tile, QVSIZE(1, 1));
  EXPECT_EQ(within, QVSIZE(1, 0));
  // The last pixel of the first tile still belongs to tile (0, 0). The offset may be left out by
  // passing null.
  image->TILEOF(QVSIZE(127, 63), nullptr, tile);
  EXPECT_EQ(tile, QVSIZE(0, 0));
  QVSIZE origin;
  // The reverse of TILEOF for a tile's first pixel: 3 * 128 = 384 and 2 * 64 = 128.
  image->TILEORIGIN(QVSIZE(3, 2), origin);
  EXPECT_EQ(origin, QVSIZE(384, 128));
}

TEST_F(Images, ConstructorThreeTakesEveryRowOfItsSource) {
  // The log is shared by the row sources, so it is cleared to count just the source made here.
  testing_rows::Log() = {};
  QVF* source = PatternSource(0, 0, 50, 40, 2, HUGRAY);
  QVIMG image(QVIMGREPCONSTRUCTOR3(source, QVSIZEFULL));
  ASSERT_TRUE(image->ISVALID());
  // The constructor owns its source and destroys it once the rows are taken; the test must not
  // delete it.
  EXPECT_EQ(testing_rows::Log().destroyed, 1);
  EXPECT_EQ(image->SIZE(), QVSIZE(50, 40));
  EXPECT_TRUE(image->ISSINGLETILE());
  EXPECT_EQ(image->PIXTYP().code, 2);
  EXPECT_TRUE(image->COLORSPACE()->EQUAL(HUGRAY.REP()));
  auto pixels = ImagePixels(image.REP());
  for (int32_t y = 0; y < 40; ++y)
    for (int32_t x = 0; x < 50; ++x)
      ASSERT_EQ(pixels[size_t(y)][size_t(x)], PatternPixel(x, y, 2)) << x << "," << y;
}

TEST_F(Images, ConstructorSixOverFixedMemory) {
  // 21 pixels of 8 bits: rows of 24 bytes.
  std::vector<uint8_t> block(24 * 5, 0xEE);
  // The image works directly on the caller's block, which therefore has to outlive it; block is
  // declared first and so is destroyed last.
  QVIMG image(QVIMGREPCONSTRUCTOR6(block.data(), QVSIZE(21, 5), QVPIXTYP(2), HUGRAY));
  ASSERT_TRUE(image->ISVALID());
  EXPECT_EQ(image->FLAGS(), 1);
  EXPECT_TRUE(image->ISSINGLETILE());
  // Pixel (20, 4) is byte 4 * 24 + 20 = 116 of the block, still 0xEE: constructing the image does
  // not clear the memory.
  EXPECT_EQ(ImagePixel(image.REP(), 20, 4), 0xEEu);
  image->WRITE(PatternSource(0, 0, 21, 5, 2, HUGRAY), QVOFFSETORIGIN, -1, nullptr, 0, QVPIXELNULL);
  for (int32_t y = 0; y < 5; ++y)
    for (int32_t x = 0; x < 21; ++x) ASSERT_EQ(block[size_t(y * 24 + x)], PatternPixel(x, y, 2));
  // Sharing never copies an image over fixed memory.
  QVIMG other = image;
  // Although two handles share the image, UNSHARE answers the same representation and leaves the
  // count at 2, so a write through either handle is seen by both.
  EXPECT_EQ(image->UNSHARE(), image.REP());
  EXPECT_EQ(*image->REFCOUNT(), 2u);

  // With a null pointer the image gets memory of its own. A row of 33 one-bit pixels needs two
  // words, and pixel 32 checked below is the first bit of the second word.
  QVIMG own(QVIMGREPCONSTRUCTOR6(nullptr, QVSIZE(33, 3), QVPIXTYP(1), HUBITONAL));
  ASSERT_TRUE(own->ISVALID());
  own->FILL(QVPIXEL{1, {1, 0, 0, 0}}, QVSIZE(0, 0), QVOFFSETORIGIN);
  EXPECT_EQ(ImagePixel(own.REP(), 32, 2), 1u);
}

// ---- read contexts ----

struct RectCase {
  const char* why;
  // A size of (0, 0) asks for the whole image. An origin outside the image is moved to the nearest
  // pixel inside, then the size is cut at the far edges: origin 80 in a width of 70 becomes 69,
  // which leaves one column of the 20 asked for.
  QVSIZE size;
  QVSIZE origin;
  // A set of bits: 1 reverses x, 2 reverses y and 4 swaps rows and columns. Higher bits are
  // ignored, so 12 & 7 = 4 reads like 4.
  int16_t orientation;
  int32_t x0, y0, x1, y1;  // the rectangle read
};

// Over an image of 70 x 45 pixels in tiles of at most 32 x 16.
const RectCase kRects[] = {
    {"whole image from an origin left of and above it", {0, 0}, {-5, -5}, 0, 0, 0, 69, 44},
    {"origin past the right edge: the last column", {20, 20}, {80, 0}, 0, 69, 0, 69, 19},
    {"a rectangle crossing tiles, as stored", {40, 20}, {10, 5}, 0, 10, 5, 49, 24},
    {"columns right to left", {40, 20}, {10, 5}, 1, 10, 5, 49, 24},
    {"rows bottom to top", {40, 20}, {10, 5}, 2, 10, 5, 49, 24},
    {"rotated half a turn", {40, 20}, {10, 5}, 3, 10, 5, 49, 24},
    {"transposed", {30, 10}, {7, 30}, 4, 7, 30, 36, 39},
    {"orientation 12 acts as 4", {30, 10}, {7, 30}, 12, 7, 30, 36, 39},
    {"transposed, right to left", {30, 10}, {7, 30}, 5, 7, 30, 36, 39},
    {"transposed, bottom to top", {30, 10}, {7, 30}, 6, 7, 30, 36, 39},
    {"transposed both ways", {30, 10}, {7, 30}, 7, 7, 30, 36, 39},
    {"cut at the far corner", {100, 100}, {60, 40}, 3, 60, 40, 69, 44},
};

TEST_F(Images, ReadContextsOverClampedRectanglesInEveryOrientation) {
  // One type for each pixel size, 1, 8 and 32 bits.
  for (int16_t type : {int16_t(1), int16_t(2), int16_t(4)}) {
    QVIMG image(PatternImage(70, 45, type, QVSIZE(32, 16)));
    ASSERT_TRUE(image->ISVALID());
    for (const RectCase& c : kRects) {
      SCOPED_TRACE(::testing::Message() << c.why << ", type " << type);
      QVF* context = image->NEWREADCONTEXT(c.size, c.origin, c.orientation, -1);
      ASSERT_NE(context, nullptr);
      int o = c.orientation & 7;
      // The corners of a case are inclusive, hence the + 1.
      int32_t w = c.x1 - c.x0 + 1, h = c.y1 - c.y0 + 1;
      bool transposed = (o & 4) != 0;
      // A transposed read swaps the sides: a rectangle 30 wide and 10 high comes out as 30 rows of
      // 10 pixels.
      EXPECT_EQ(context->SIZE(), transposed ? QVSIZE(h, w) : QVSIZE(w, h));
      EXPECT_EQ(context->PIXTYP().code, type);
      auto rows = imagemodel::AllRows(context);
      delete context;
      for (int32_t i = 0; i < int32_t(rows.size()); ++i)
        for (int32_t k = 0; k < (transposed ? h : w); ++k) {
          int32_t x, y;
          // Maps pixel k of output row i back to the image. In the transposed case a row walks
          // down one column, so i chooses x and k chooses y: for orientation 5 over (7, 30) to
          // (36, 39), output pixel (k = 0, i = 0) is x = 36, y = 30, and the next row comes from x
          // = 35.
          if (!transposed) {
            y = (o & 2) ? c.y1 - i : c.y0 + i;
            x = (o & 1) ? c.x1 - k : c.x0 + k;
          } else {
            x = (o & 1) ? c.x1 - i : c.x0 + i;
            y = (o & 2) ? c.y1 - k : c.y0 + k;
          }
          ASSERT_EQ(PixelOf(rows[size_t(i)].data(), k, type), PatternPixel(x, y, type))
              << "output row " << i << " pixel " << k;
        }
    }
  }
}

TEST_F(Images, BandReadContextsDeliverOneEightBitBand) {
  QVIMG rgb(PatternImage(40, 20, 3, QVSIZEANY));
  // The last argument picks a band, counted from 0; -1 elsewhere in these tests reads whole
  // pixels. The band comes out as 8-bit rows in the gray space, whatever the type of the image.
  QVF* band = rgb->NEWREADCONTEXT(QVSIZE(0, 0), QVOFFSETORIGIN, 0, 1);
  ASSERT_NE(band, nullptr);
  EXPECT_EQ(band->PIXTYP().code, 2);
  EXPECT_TRUE(band->COLORSPACE()->EQUAL(HUGRAY.REP()));
  auto rows = imagemodel::AllRows(band);
  delete band;
  for (int32_t y = 0; y < 20; ++y)
    for (int32_t x = 0; x < 40; ++x) ASSERT_EQ(rows[size_t(y)][size_t(x)], fakefile::PatternByte(x, y, 1));

  // For an image in a palette space the band keeps that palette instead of turning gray.
  HURGB8 colours[2] = {HURGB8(0xFF000000), HURGB8(0xFFFFFFFF)};
  HUSPACE palette(HUSPACEREPCONSTRUCTOR1(HURGB, 2, 0, colours, "two"));
  QVIMG mapped(QVIMGREPCONSTRUCTOR2(QVSIZE(8, 8), QVPIXTYP(4), palette, QVSIZEANY));
  QVF* labelled = mapped->NEWREADCONTEXT(QVSIZE(0, 0), QVOFFSETORIGIN, 0, 2);
  ASSERT_NE(labelled, nullptr);
  EXPECT_TRUE(labelled->COLORSPACE()->EQUAL(palette.REP()));
  delete labelled;
  EXPECT_EQ(mapped->NEWREADCONTEXT(QVSIZE(0, 0), QVOFFSETORIGIN, 0, 4), nullptr);  // no fifth band

  // An image of one band has no bands to pick from: it is read whole.
  QVIMG bitonal(PatternImage(20, 4, 1, QVSIZEANY));
  // Band 0 is asked for here, yet the context keeps the 1-bit type rather than becoming an 8-bit
  // gray one.
  QVF* whole = bitonal->NEWREADCONTEXT(QVSIZE(0, 0), QVOFFSETORIGIN, 0, 0);
  ASSERT_NE(whole, nullptr);
  EXPECT_EQ(whole->PIXTYP().code, 1);
  rows = imagemodel::AllRows(whole);
  delete whole;
  EXPECT_EQ(PixelOf(rows[3].data(), 19, 1), PatternPixel(19, 3, 1));
}

// ---- writes ----

struct WriteCase {
  const char* why;
  int16_t type;  // of the image and of the source unless sourceType says otherwise
  int16_t sourceType;
  QVSIZE sourceSize;
  // Where source pixel (0, 0) should land. It is clamped into the image, so (-3, -4) becomes (0,
  // 0) and the source still starts at its own first pixel; nothing is skipped on the left or at
  // the top.
  QVSIZE origin;
  int32_t band;
  // A count of 0 means that no byte is transparent; otherwise the first value is the byte to skip.
  QVPIXEL transparent;
  // Points relative to the clamped origin, not to the image. It takes at least three to restrict
  // the write.
  std::vector<QVDPOINT> polygon;
};

const QVPIXEL kNoPixel = {0, {0, 0, 0, 0}};
// The image before each write: every byte 200, or pixels (10, 20, 30, 40).
constexpr uint8_t kBackground = 200;
// Read as one 32-bit value with the first band in the low byte, this is 0x281E140A, the background
// that ExpectedAfterWrite starts from.
const QVPIXEL kBackgroundPixel = {4, {10, 20, 30, 40}};

// The image is 40 x 30 in each case. A source 20 wide at x = 30 has 10 columns of room, and one 9
// high at y = 25 has 5 rows.
const WriteCase kWrites[] = {
    {"a source wider than the room left is cut", 2, 2, {20, 5}, {30, 2}, -1, kNoPixel, {}},
    {"a negative origin is clamped, not clipped", 2, 2, {10, 6}, {-3, -4}, -1, kNoPixel, {}},
    {"a source taller than the room left is cut", 2, 2, {8, 9}, {5, 25}, -1, kNoPixel, {}},
    {"transparent byte 0 keeps the stored bytes", 2, 2, {30, 20}, {4, 3}, -1, {1, {0, 0, 0, 0}}, {}},
    {"band 3 of a 4-band image from a gray source", 4, 2, {12, 7}, {3, 2}, 3, kNoPixel, {}},
    {"bands 0-2 of a 4-band image from a colour source", 4, 3, {12, 7}, {3, 2}, 0, kNoPixel, {}},
    {"a band given to an 8-bit image writes whole pixels", 2, 2, {12, 7}, {3, 2}, 2, kNoPixel, {}},
    {"a triangle", 2, 2, {25, 25}, {5, 3}, -1, kNoPixel, {{0, 0}, {20, 0}, {0, 20}}},
    {"two points are no polygon", 2, 2, {25, 25}, {5, 3}, -1, kNoPixel, {{0, 0}, {20, 0}}},
    {"a polygon overrides band and transparent byte",
     4,
     4,
     {25, 25},
     {5, 3},
     3,
     {1, {0, 0, 0, 0}},
     {{0, 0}, {20, 0}, {0, 20}}},
};

// What the image holds at (x, y) after the write of case c, or -1 when the pixel is on the
// polygon's edge, where either answer is right.
int64_t ExpectedAfterWrite(const WriteCase& c, int32_t x, int32_t y, int32_t width, int32_t height) {
  uint32_t before = c.type == 2 ? kBackground : 0x281E140Au;
  int32_t x0 = std::clamp(c.origin.first, 0, width - 1), y0 = std::clamp(c.origin.second, 0, height - 1);
  // Last column and row written, inclusive: 30 + 20 - 1 = 49 is cut to 39 in an image 40 wide.
  int32_t x1 = std::min(x0 + c.sourceSize.first - 1, width - 1);
  int32_t y1 = std::min(y0 + c.sourceSize.second - 1, height - 1);
  if (x < x0 || x > x1 || y < y0 || y > y1) return before;
  int32_t sx = x - x0, sy = y - y0;
  if (c.polygon.size() > 2) {
    int32_t s = sx + sy;  // the triangle x + y < 20
    // The slanted edge runs where the sum is 20, so sums of 18 to 21 are left undecided; lower
    // sums must hold the source and higher ones the background.
    if (s >= 18 && s <= 21) return -1;
    if (s > 21) return before;
  }
  uint32_t source = PatternPixel(sx, sy, c.sourceType);
  // This comes before the tests for transparent byte and band because a polygon overrides both.
  if (c.polygon.size() > 2) return source;
  // Compares the whole pixel with one byte, which fits the 8-bit case it is used for: a source
  // byte equal to the transparent one leaves the stored byte.
  if (c.transparent.count != 0) return source == uint32_t(c.transparent.value[0] & 0xFF) ? before : source;
  if (c.band >= 0 && c.type == 4) {
    // A gray source replaces one byte of the pixel: for band 3 a source byte 0x55 turns 0x281E140A
    // into 0x551E140A.
    if (c.sourceType == 2) return (before & ~(0xFFu << (8 * c.band))) | (source << (8 * c.band));
    // A three-band source replaces the low three bytes and keeps the fourth, here 0x28.
    return (before & 0xFF000000u) | (source & 0x00FFFFFFu);
  }
  return source;
}

TEST_F(Images, WritesClampTheirRectangleAndApplyTheirMode) {
  for (const WriteCase& c : kWrites) {
    SCOPED_TRACE(c.why);
    const int32_t W = 40, H = 30;
    // The small tiles make the written rectangles cross tile borders in both directions.
    QVIMG image(QVIMGREPCONSTRUCTOR2(QVSIZE(W, H), QVPIXTYP(c.type), SpaceFor(c.type), QVSIZE(16, 8)));
    image->FILL(c.type == 2 ? QVPIXEL{1, {kBackground, 0, 0, 0}} : kBackgroundPixel, QVSIZE(0, 0),
                QVOFFSETORIGIN);
    testing_rows::Log() = {};
    // The two-point case passes a real pointer with a count of 2, so it is the count that has to
    // switch the polygon off.
    image->WRITE(
        PatternSource(0, 0, c.sourceSize.first, c.sourceSize.second, c.sourceType, SpaceFor(c.sourceType)),
        c.origin, c.band, c.polygon.empty() ? nullptr : c.polygon.data(), int32_t(c.polygon.size()),
        c.transparent);
    EXPECT_EQ(testing_rows::Log().destroyed, 1);  // the write took the source
    auto pixels = ImagePixels(image.REP());
    for (int32_t y = 0; y < H; ++y)
      for (int32_t x = 0; x < W; ++x) {
        int64_t want = ExpectedAfterWrite(c, x, y, W, H);
        // Pixels on the polygon's edge come back as -1 and are skipped.
        if (want >= 0) {
          ASSERT_EQ(pixels[size_t(y)][size_t(x)], uint32_t(want)) << x << "," << y;
        }
      }
  }
}

// The progress callback's log; it stops the operation when it has been called stopAfter times.
std::vector<int32_t> g_progress;
// With 0 the callback records but does not stop anything. Set it, and clear g_progress, before
// each run, since both keep their values between tests.
size_t g_stopAfter = 0;
int16_t RecordProgress(int32_t left) {
  g_progress.push_back(left);
  // A non-zero answer asks the library to stop after the step just reported.
  return g_stopAfter != 0 && g_progress.size() >= g_stopAfter ? 1 : 0;
}

TEST_F(Images, WriteReportsRowsLeftAndStopsWhenAsked) {
  QVIMG image(QVIMGREPCONSTRUCTOR2(QVSIZE(20, 10), QVPIXTYP(2), HUGRAY, QVSIZEANY));
  image->FILL(QVPIXEL{1, {kBackground, 0, 0, 0}}, QVSIZE(0, 0), QVOFFSETORIGIN);
  g_progress.clear();
  g_stopAfter = 3;
  QVREP->SETPROGRESSCALLBACK(RecordProgress);
  testing_rows::Log() = {};
  // The callback runs after a row is stored and gets the rows still to come. The third call
  // answers stop, so rows 0 to 2 are written, 9, 8 and 7 are reported, and the source is destroyed
  // although seven rows were not taken.
  image->WRITE(PatternSource(0, 0, 20, 10, 2, HUGRAY), QVOFFSETORIGIN, -1, nullptr, 0, QVPIXELNULL);
  // Taken off again so that later writes and fills are neither recorded nor stopped.
  QVREP->SETPROGRESSCALLBACK(nullptr);
  EXPECT_EQ(g_progress, (std::vector<int32_t>{9, 8, 7}));
  EXPECT_EQ(testing_rows::Log().destroyed, 1);
  auto pixels = ImagePixels(image.REP());
  for (int32_t y = 0; y < 10; ++y)
    for (int32_t x = 0; x < 20; ++x)
      ASSERT_EQ(pixels[size_t(y)][size_t(x)], y < 3 ? PatternPixel(x, y, 2) : kBackground) << x << "," << y;
}

// ---- fills ----

TEST_F(Images, FillActsOnTheWholeImageOnly) {
  QVIMG image(QVIMGREPCONSTRUCTOR2(QVSIZE(50, 30), QVPIXTYP(4), HURGB, QVSIZE(16, 16)));
  const QVPIXEL red = {4, {255, 0, 0, 255}};
  struct {
    QVSIZE size, origin;
    bool fills;
  } cases[] = {{{0, 0}, {0, 0}, true},  {{-1, -1}, {0, 0}, true},  {{50, 30}, {0, 0}, true},
               {{0, 0}, {1, 0}, false}, {{10, 10}, {0, 0}, false}, {{50, 0}, {0, 0}, false}};
  // Both sides must be 0, or negative, or equal to the image's, and the origin must be (0, 0);
  // (50, 0) mixes two forms and fills nothing. A refused fill leaves the image unchanged instead
  // of filling a part.
  for (const auto& c : cases) {
    // Puts a known pixel back first, so a fill that does nothing shows as 0x04030201 and not as
    // the red of the case before.
    image->FILL(QVPIXEL{4, {1, 2, 3, 4}}, QVSIZE(0, 0), QVOFFSETORIGIN);
    image->FILL(red, c.size, c.origin);
    EXPECT_EQ(ImagePixel(image.REP(), 49, 29), c.fills ? 0xFF0000FFu : 0x04030201u);
  }
}

TEST_F(Images, FillReportsTilesLeftAndStopsWhenAsked) {
  // 3 tiles across, 2 down.
  QVIMG image(QVIMGREPCONSTRUCTOR2(QVSIZE(48, 32), QVPIXTYP(2), HUGRAY, QVSIZE(16, 16)));
  image->FILL(QVPIXEL{1, {1, 0, 0, 0}}, QVSIZE(0, 0), QVOFFSETORIGIN);
  g_progress.clear();
  g_stopAfter = 0;
  QVREP->SETPROGRESSCALLBACK(RecordProgress);
  image->FILL(QVPIXEL{1, {2, 0, 0, 0}}, QVSIZE(0, 0), QVOFFSETORIGIN);
  // One call per tile, after it is filled: six tiles count down from 5 to 0.
  EXPECT_EQ(g_progress, (std::vector<int32_t>{5, 4, 3, 2, 1, 0}));
  g_progress.clear();
  g_stopAfter = 4;
  image->FILL(QVPIXEL{1, {3, 0, 0, 0}}, QVSIZE(0, 0), QVOFFSETORIGIN);
  QVREP->SETPROGRESSCALLBACK(nullptr);
  // The first tile row, then the first tile of the second.
  EXPECT_EQ(ImagePixel(image.REP(), 47, 0), 3u);
  EXPECT_EQ(ImagePixel(image.REP(), 0, 31), 3u);
  // Tile (1, 1) is the fifth in order, so after a stop at the fourth it still holds the 2 of the
  // previous fill.
  EXPECT_EQ(ImagePixel(image.REP(), 16, 31), 2u);
  EXPECT_EQ(ImagePixel(image.REP(), 47, 31), 2u);
}

// ---- copy on write ----

TEST_F(Images, UnshareCopiesTheImageAndTilesAreCopiedWhenWritten) {
  QVIMG first(PatternImage(64, 40, 2, QVSIZE(32, 16)));
  QVIMG second = first;
  EXPECT_EQ(*first->REFCOUNT(), 2u);
  EXPECT_EQ(first->SHARECOUNT(), 2u);  // count 2 + largest tile share 1 - 1
  // The handle gives up its reference on the shared image and takes the copy. The copy has its own
  // grid and descriptor but shares the tiles until one of them is written.
  ASSERT_TRUE(second.UNSHARE());
  EXPECT_NE(second.REP(), first.REP());
  EXPECT_EQ(*first->REFCOUNT(), 1u);
  EXPECT_EQ(*second->REFCOUNT(), 1u);
  // The image count is now 1 and each tile is held twice: 1 + 2 - 1 = 2. SHARECOUNT therefore
  // still tells of sharing after the images are separate.
  EXPECT_EQ(first->SHARECOUNT(), 2u);  // every tile held by both grids
  EXPECT_EQ(second->FLAGS(), 0);
  EXPECT_TRUE(second->COLORSPACE()->EQUAL(first->COLORSPACE().REP()));
  EXPECT_NE(second->FILEDESC(), first->FILEDESC());
  // A private image is its own copy.
  EXPECT_EQ(second->UNSHARE(), second.REP());

  // The 10 x 10 pixels lie inside tile (0, 0), so just that tile has to be copied for this write.
  second->WRITE(PatternSource(5, 5, 10, 10, 2, HUGRAY), QVSIZE(0, 0), -1, nullptr, 0, QVPIXELNULL);
  // Locking for write is what separates a shared tile, so it must come before the pixels are
  // touched; a plain LOCKTILE is used in these tests for reading. Tile (1, 1) starts at pixel (32,
  // 16).
  void* pixels = second->LOCKTILEFORWRITE(QVSIZE(1, 1), 0);
  ASSERT_NE(pixels, nullptr);
  static_cast<uint8_t*>(pixels)[0] = 1;
  second->UNLOCKTILE(QVSIZE(1, 1));
  // Tile (0, 2) covers rows 32 to 47, of which the image has 32 to 39.
  second->FILLTILE(QVSIZE(0, 2), QVPIXEL{1, {9, 0, 0, 0}});
  auto a = ImagePixels(first.REP());
  auto b = ImagePixels(second.REP());
  for (int32_t y = 0; y < 40; ++y)
    for (int32_t x = 0; x < 64; ++x) {
      ASSERT_EQ(a[size_t(y)][size_t(x)], PatternPixel(x, y, 2)) << x << "," << y;
      uint32_t want = PatternPixel(x, y, 2);
      if (x < 10 && y < 10) want = PatternPixel(x + 5, y + 5, 2);
      if (x == 32 && y == 16) want = 1;
      if (x < 32 && y >= 32) want = 9;
      ASSERT_EQ(b[size_t(y)][size_t(x)], want) << x << "," << y;
    }
}

// Out of memory at any step of UNSHARE: either a complete copy, or no copy with the handle still
// holding its reference on the untouched image.
TEST_F(Images, UnshareOutOfMemoryLosesNothing) {
  platform::testing::ScriptedMessageBoxes quiet;  // the out-of-memory boxes
  QVIMG first(PatternImage(64, 40, 2, QVSIZE(32, 16)));
  bool failedOnce = false, succeeded = false;
  // Each pass lets one more allocation succeed before the rest fail, so the failure moves through
  // the steps of UNSHARE until the copy is complete.
  for (long successes = 0; successes < 60 && !succeeded; ++successes) {
    // A new handle for each pass: it shares first again, and going out of scope it returns its
    // reference, or frees the copy.
    QVIMG second = first;
    platform::testing::HeapFailAfter(successes, 1000000);
    bool copied = second.UNSHARE();
    // Faults are switched off before the checks, which may need memory themselves.
    platform::testing::HeapResetFaults();
    if (!copied) {
      failedOnce = true;
      EXPECT_EQ(second.REP(), first.REP());
      EXPECT_EQ(*first->REFCOUNT(), 2u);
      continue;
    }
    succeeded = true;
    EXPECT_NE(second.REP(), first.REP());
    EXPECT_EQ(*first->REFCOUNT(), 1u);
    auto pixels = ImagePixels(second.REP());
    ASSERT_EQ(pixels.size(), 40u);
    EXPECT_EQ(pixels[39][63], PatternPixel(63, 39, 2));
  }
  EXPECT_TRUE(failedOnce);
  EXPECT_TRUE(succeeded);
  EXPECT_EQ(*first->REFCOUNT(), 1u);
  auto pixels = ImagePixels(first.REP());
  EXPECT_EQ(pixels[20][40], PatternPixel(40, 20, 2));
  // The representation itself answers null and keeps the count when its copy cannot be made.
  QVIMG third = first;
  platform::testing::HeapFailNext(1000000);
  // The representation has no handle to change, so it reports failure as null, where the handle's
  // UNSHARE answers false and keeps what it holds.
  QVIMGREP* copy = first->UNSHARE();
  platform::testing::HeapResetFaults();
  EXPECT_EQ(copy, nullptr);
  EXPECT_EQ(*first->REFCOUNT(), 2u);
}

// A tile that cannot be copied before it is written stays shared and unchanged, in both images.
TEST_F(Images, TileCopyOutOfMemoryLosesNeitherTile) {
  platform::testing::ScriptedMessageBoxes quiet;
  QVIMG first(PatternImage(64, 40, 2, QVSIZE(32, 16)));
  QVIMG second = first;
  // Runs with memory available, so that both grids share their tiles and the failures below hit
  // the tile copies alone.
  ASSERT_TRUE(second.UNSHARE());
  bool written = false, filled = false;
  // The lock and the fill draw on the same allowance, the lock first. Once a tile has been copied
  // it is private, and its change has to survive the later passes, including those where memory
  // fails again.
  for (long successes = 0; successes < 10; ++successes) {
    platform::testing::HeapFailAfter(successes, 1000000);
    void* pixels = second->LOCKTILEFORWRITE(QVSIZE(1, 0), 0);
    second->FILLTILE(QVSIZE(0, 0), QVPIXEL{1, {7, 0, 0, 0}});
    platform::testing::HeapResetFaults();
    if (pixels) {
      static_cast<uint8_t*>(pixels)[1] = 0xAB;
      second->UNLOCKTILE(QVSIZE(1, 0));
      written = true;
    }
    auto a = ImagePixels(first.REP());
    auto b = ImagePixels(second.REP());
    ASSERT_EQ(a.size(), 40u);
    ASSERT_EQ(b.size(), 40u);
    EXPECT_EQ(a[0][33], PatternPixel(33, 0, 2));
    EXPECT_EQ(a[0][0], PatternPixel(0, 0, 2));
    // Byte 1 of tile (1, 0) is pixel (33, 0). Until a lock has succeeded it must show the pattern,
    // not a half-made copy.
    EXPECT_EQ(b[0][33], written ? 0xABu : PatternPixel(33, 0, 2));
    // The fill's success is read from the pixel; after it has been seen once, the value 7 must
    // stay.
    if (b[0][0] == 7u) filled = true;
    EXPECT_EQ(b[0][0], filled ? 7u : PatternPixel(0, 0, 2));
    EXPECT_EQ(b[20][40], PatternPixel(40, 20, 2));
  }
  EXPECT_TRUE(written);
  EXPECT_TRUE(filled);
}

// ---- tiles of an image ----

TEST_F(Images, TileOperations) {
  // A grid of 3 across and 2 down, so column 3 and row 2 are the first indices outside it.
  QVIMG image(QVIMGREPCONSTRUCTOR2(QVSIZE(40, 20), QVPIXTYP(2), HUGRAY, QVSIZE(16, 16)));
  EXPECT_FALSE(image->ISTILEDEFINED(QVSIZE(0, 0)));   // blank tiles have no pixels yet
  EXPECT_EQ(image->LOCKTILE(QVSIZE(3, 0)), nullptr);  // outside the grid
  EXPECT_EQ(image->LOCKTILEFORWRITE(QVSIZE(0, 2), 0), nullptr);
  image->FILLTILE(QVSIZE(2, 1), QVPIXEL{1, {5, 0, 0, 0}});
  auto* pixels = static_cast<uint8_t*>(image->LOCKTILE(QVSIZE(2, 1)));
  ASSERT_NE(pixels, nullptr);
  EXPECT_EQ(pixels[0], 5);
  EXPECT_TRUE(image->ISTILEDEFINED(QVSIZE(2, 1)));
  image->UNLOCKTILE(QVSIZE(2, 1));
  EXPECT_EQ(image->MEMORYUSED(0), 16u * 16u);  // one raw tile in memory
  // With this argument blank tiles count too, and edge tiles count at full size: 6 * 256 = 1536
  // bytes, against 256 for the one tile that has pixels.
  EXPECT_EQ(image->MEMORYUSED(19), 6u * 16u * 16u);
  image->RELEASEMEMORY(0, 1);  // not backed and no checkpoint file: nothing can go
  // Pixel (35, 19) lies in tile (2, 1), the one filled; releasing memory must not drop pixels that
  // could not be fetched again.
  EXPECT_EQ(ImagePixel(image.REP(), 35, 19), 5u);
}

// ---- the file constructor ----

struct FileCase {
  const char* why;
  // Initialised as width, height, type, tile rows, tile columns, encoded, clipped edges. The
  // tile's rows come before its columns here, while asked and tileSize are (width, height).
  FileShape shape;
  int16_t readNow;
  QVSIZE asked;
  int32_t frames;
  // True when the image takes over the file's own tiles and loads them on use; false when it pulls
  // the rows through one read context into new tiles.
  bool adopted;
  QVSIZE tileSize;  // of the image
};

// Adoption needs readNow 0, at most one frame, no explicit tile size and tiles below 32768 bytes:
// 256 rows of 128 bytes reach that size and are pulled, 8191 rows of 4 bytes make 32764 and are
// adopted. A full-size request adopts only a file that is already one such tile.
const FileCase kFiles[] = {
    {"one small tile, full size: adopted",
     {100, 100, 2, 100, 100, false, false},
     0,
     {0, 0},
     0,
     true,
     {100, 100}},
    {"one small tile, full size, read now: pulled into one tile",
     {100, 100, 2, 100, 100, false, false},
     1,
     {0, 0},
     0,
     false,
     {100, 100}},
    {"one tile of 40000 bytes: pulled into default tiles",
     {200, 200, 2, 200, 200, false, false},
     0,
     {0, 0},
     0,
     false,
     {128, 128}},
    {"small tiles, full size: pulled into default tiles",
     {100, 60, 2, 32, 32, false, false},
     0,
     {0, 0},
     0,
     false,
     {128, 128}},
    {"small tiles, default size: adopted", {100, 60, 2, 32, 32, false, true}, 0, {-1, -1}, 0, true, {32, 32}},
    {"small tiles, read now: pulled", {100, 60, 2, 32, 32, false, true}, 1, {-1, -1}, 0, false, {128, 128}},
    {"a tile of 32768 bytes is too big",
     {300, 256, 2, 256, 128, false, true},
     0,
     {-1, -1},
     0,
     false,
     {128, 128}},
    {"a tile of 32764 bytes is not", {64, 8191, 1, 8191, 32, false, true}, 0, {-1, -1}, 0, true, {32, 8191}},
    {"an explicit tile size: pulled with it",
     {100, 60, 2, 32, 32, false, true},
     0,
     {64, 16},
     0,
     false,
     {64, 16}},
    {"two frames: pulled", {100, 60, 2, 32, 32, false, true}, 0, {-1, -1}, 2, false, {128, 128}},
    {"one frame named: adopted", {100, 60, 2, 32, 32, false, true}, 0, {-1, -1}, 1, true, {32, 32}},
    {"strips: adopted", {90, 70, 4, 16, 90, false, true}, 0, {-1, -1}, 0, true, {90, 16}},
    {"encoded tiles: adopted", {100, 60, 2, 32, 32, true, false}, 0, {-1, -1}, 0, true, {32, 32}},
    {"encoded 1-bit strips, clipped: adopted",
     {200, 50, 1, 8, 200, true, true},
     0,
     {-1, -1},
     0,
     true,
     {200, 8}},
    {"encoded 32-bit tiles, clipped: adopted",
     {70, 45, 3, 16, 32, true, true},
     0,
     {-1, -1},
     0,
     true,
     {32, 16}},
};

TEST_F(Images, ConstructorSevenAdoptsTilesOrPullsRows) {
  for (const FileCase& c : kFiles) {
    SCOPED_TRACE(c.why);
    testing_rows::Log() = {};
    auto* reader = new FakeReader(c.shape, SpaceFor(c.shape.type));
    // The descriptor holds the reader's one reference and deletes it with itself, so reader stays
    // usable below for as long as the image keeps the descriptor.
    auto* descriptor = new FakeDescriptor(reader, c.frames);
    QVIMG image(QVIMGREPCONSTRUCTOR7(descriptor, c.readNow, c.asked));
    ASSERT_NE(image.REP(), nullptr);
    ASSERT_TRUE(image->ISVALID());
    EXPECT_EQ(image->FILEDESC(), descriptor);
    EXPECT_EQ(*descriptor->REFCOUNT(), 2u);
    qv::ReleaseDesc(descriptor);  // the image's reference keeps it
    // The frame count is asked for once, also when the answer is that there is none.
    EXPECT_EQ(descriptor->fieldRequests, 1);
    EXPECT_EQ(image->SIZE(), QVSIZE(c.shape.width, c.shape.height));
    EXPECT_EQ(image->PIXTYP().code, c.shape.type);
    EXPECT_EQ(image->TILESIZE(), c.tileSize);
    EXPECT_EQ(reader->contexts, c.adopted ? 0 : 1);
    EXPECT_EQ(testing_rows::Log().destroyed, c.adopted ? 0 : 1);  // the pulled rows' context is gone
    EXPECT_EQ(reader->reads, 0);                                  // adopted tiles are read when used
    // Reading the pixels is what makes an adopted image load its tiles, so the counters of the
    // reader are checked again afterwards.
    auto pixels = ImagePixels(image.REP());
    ASSERT_EQ(pixels.size(), size_t(c.shape.height));
    for (int32_t y = 0; y < c.shape.height; ++y)
      for (int32_t x = 0; x < c.shape.width; ++x)
        ASSERT_EQ(pixels[size_t(y)][size_t(x)], PatternPixel(x, y, c.shape.type)) << x << "," << y;
    if (c.adopted) {
      EXPECT_GT(reader->reads, 0);
      // Equal counts: a tile read goes with one reopening of the file before it can be used and
      // one suspension, so the file is not left open between reads.
      EXPECT_EQ(reader->reopens, reader->reads);
      EXPECT_EQ(reader->suspends, reader->reads);
    }
  }
}

TEST_F(Images, ConstructorSevenWithoutAFileHasNoPixels) {
  FileShape shape{20, 20, 2, 20, 20, false, false};
  struct {
    const char* why;
    bool valid;
    bool reader;
    bool refuse;
  } cases[] = {{"descriptor not valid", false, true, false},
               {"no reader", true, false, false},
               {"reader gives no read context", true, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    FakeReader* reader = c.reader ? new FakeReader(shape, HUGRAY) : nullptr;
    if (reader) reader->refuseContext = c.refuse;
    auto* descriptor = new FakeDescriptor(reader, 0, c.valid);
    // Reading now forces the pull. Without it this small tile would be adopted and the refused
    // read context would not be noticed.
    QVIMG image(QVIMGREPCONSTRUCTOR7(descriptor, 1, QVSIZEANY));
    qv::ReleaseDesc(descriptor);
    ASSERT_NE(image.REP(), nullptr);
    EXPECT_FALSE(image->ISVALID());
    EXPECT_EQ(image->SIZE(), QVSIZE(0, 0));
    EXPECT_EQ(image->TILESIZE(), QVSIZE(0, 0));
    // The image keeps the descriptor even when it has no pixels, which is why the pointer is still
    // good after the release above.
    EXPECT_EQ(image->FILEDESC(), descriptor);
  }
}

// ---- saving ----

// A descriptor that writes through a writer of the test's; it can refuse the image or the writer.
class SavingDescriptor : public FakeDescriptor {
 public:
  SavingDescriptor(bool accept, bool writer) : FakeDescriptor(nullptr), accept_(accept), writer_(writer) {}
  int16_t SETFROMIMAGE(const QVIMG& image) override {
    // Kept without a reference, for comparing addresses only; it must not be used once the image
    // may be gone.
    seen = image.REP();
    return accept_ ? 1 : 0;
  }
  // Defined below ReadingWriter, because it creates one and needs the complete class.
  QVFILEWRITER* NEWFILEWRITER(QVIMGSTORE* store) override;
  QVIMGREP* seen = nullptr;
  QVIMG* dropDuringWrite = nullptr;  // the host's handle, let go while rows are being read
  std::vector<std::vector<uint8_t>> written;

 private:
  bool accept_;
  bool writer_;
};

class ReadingWriter : public QVFILEWRITER {
 public:
  ReadingWriter(QVIMGSTORE* store, SavingDescriptor* target)
      : QVFILEWRITER(nullptr, store), target_(target) {}
  int16_t WRITE() override {
    // Emptied before the store is first used, so the read below works only if something other than
    // the host's handle keeps the image alive.
    if (target_->dropDuringWrite) *target_->dropDuringWrite = QVIMG();
    QVRECT whole = source->bounds;
    QVF* rows = source->NEWREADCONTEXT(whole, *source->pixTyp, *source->colorSpace, 1, 1, 1, -1);
    if (!rows) return 0;
    // The rows are copied into the descriptor, which outlives the writer, so the test can look at
    // them after WRITEFILE returns.
    target_->written = imagemodel::AllRows(rows);
    delete rows;
    return 1;
  }

 private:
  SavingDescriptor* target_;
};

QVFILEWRITER* SavingDescriptor::NEWFILEWRITER(QVIMGSTORE* store) {
  return writer_ ? new ReadingWriter(store, this) : nullptr;
}

TEST_F(Images, WriteFileAnswersTheWritersResult) {
  QVIMG image(PatternImage(30, 12, 2, QVSIZE(16, 8)));
  // These descriptors live on the stack, so WRITEFILE must leave their count at 1, as checked
  // below; dropping it to 0 would delete an object that was not allocated.
  SavingDescriptor refusing(false, true), writerless(true, false), saving(true, true);
  EXPECT_EQ(image->WRITEFILE(&refusing), 0);
  // The descriptor is offered the image first; its refusal ends the save with 0 although a writer
  // could be had.
  EXPECT_EQ(refusing.seen, image.REP());
  EXPECT_EQ(image->WRITEFILE(&writerless), 0);
  EXPECT_EQ(image->WRITEFILE(&saving), 1);
  ASSERT_EQ(saving.written.size(), 12u);
  EXPECT_EQ(saving.written[11][29], PatternPixel(29, 11, 2));
  // References taken for the three saves have been returned, whether a save failed early or ran to
  // its end.
  EXPECT_EQ(*image->REFCOUNT(), 1u);
  EXPECT_EQ(*saving.REFCOUNT(), 1u);
  EXPECT_EQ(QVIMGNULL->WRITEFILE(&saving), 0);  // no pixels to save
}

// The host lets go of its only handle while the write is reading rows: the write still has the
// image, and the image goes when the write is done.
TEST_F(Images, WriteFileHoldsTheImageForTheWholeWrite) {
  SavingDescriptor saving(true, true);
  size_t blocksBefore = platform::testing::HeapBlocksInUse();
  QVIMG image(PatternImage(30, 12, 4, QVSIZE(16, 8)));
  saving.dropDuringWrite = &image;
  // A plain pointer, because the handle is emptied during the call. It must not be used after
  // WRITEFILE returns, when the image has been destroyed.
  QVIMGREP* rep = image.REP();
  EXPECT_EQ(rep->WRITEFILE(&saving), 1);
  // Shows that the handle really was dropped inside WRITE, so the rows compared below were read
  // without it.
  EXPECT_EQ(image.REP(), nullptr);
  ASSERT_EQ(saving.written.size(), 12u);
  for (int32_t y = 0; y < 12; ++y)
    for (int32_t x = 0; x < 30; ++x)
      ASSERT_EQ(PixelOf(saving.written[size_t(y)].data(), x, 4), PatternPixel(x, y, 4));
  EXPECT_EQ(platform::testing::HeapBlocksInUse(), blocksBefore);  // the image has gone
}

}  // namespace
