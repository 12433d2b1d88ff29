// Value types: rectangles and their arithmetic, walk corners, pixel types against colour spaces,
// padded row lengths, look-up tables and the diagnostic text forms.
#include <gtest/gtest.h>

#include <sstream>

#include "platform/testing.h"
#include "qv/huspace.h"
#include "qv/qvtypes.h"

namespace {

// Sets the four fields directly, so the corners stay exactly as given, whereas the QVRECT
// constructor would put them in order. Expected values need this when the far corner lies below
// the near one, as in the empty rectangle or an intersection that misses.
QVRECT Raw(int32_t a0, int32_t b0, int32_t a1, int32_t b1) {
  QVRECT r;
  r.a0 = a0;
  r.b0 = b0;
  r.a1 = a1;
  r.b1 = b1;
  return r;
}

TEST(Sizes, HalvesAndTransposition) {
  QVSIZE size(5, 3);
  EXPECT_EQ(size.WIDTH(), 5);
  EXPECT_EQ(size.HEIGHT(), 3);
  EXPECT_EQ(size.TRANSPOSED(), QVSIZE(3, 5));
  EXPECT_EQ(size.COPY(), size);
  EXPECT_EQ(QVSIZE(), QVSIZE(0, 0));
}

// Both corners belong to the rectangle, so a side is far - near + 1: corners (2,3) and (5,9) give
// 5-2+1 = 4 and 9-3+1 = 7.
TEST(Rects, ConstructionNormalisesAndMeasures) {
  EXPECT_EQ(QVRECT(5, 9, 2, 3), Raw(2, 3, 5, 9));
  EXPECT_EQ(QVRECT(QVSIZE(5, 9), QVSIZE(2, 3)), Raw(2, 3, 5, 9));
  EXPECT_EQ(QVRECT(5, 9, 2, 3).SIZE(), QVSIZE(4, 7));
  // Each axis is ordered on its own: -4 and 1 stay, 7 and -2 change places.
  EXPECT_EQ(QVRECT(-4, 7, 1, -2), Raw(-4, -2, 1, 7));
  // The default rectangle keeps its far corner at -1, so the inclusive size comes out as -1-0+1 =
  // 0.
  EXPECT_EQ(QVRECT(), Raw(0, 0, -1, -1));
  EXPECT_EQ(QVRECT().SIZE(), QVSIZE(0, 0));
  EXPECT_EQ(QVRECT(1, 2, 3, 4).NEARCORNER(), QVSIZE(1, 2));
  EXPECT_EQ(QVRECT(1, 2, 3, 4).FARCORNER(), QVSIZE(3, 4));
}

TEST(Rects, Arithmetic) {
  QVRECT box(0, 0, 9, 9);
  EXPECT_EQ(QVINTERSECTRECT(box, QVRECT(5, 5, 20, 20)), Raw(5, 5, 9, 9));
  QVRECT apart = QVINTERSECTRECT(box, QVRECT(12, 3, 15, 4));
  // The intersection takes the larger near and the smaller far value per axis and does not reorder
  // them, so a caller has to compare the corners to learn that nothing is shared. Here the first
  // axis gives 12 and 9, while the second still gives a valid 3 to 4.
  EXPECT_EQ(apart, Raw(12, 3, 9, 4));  // far below near: they do not meet
  EXPECT_EQ(QVUNIONRECT(box, QVRECT(12, -3, 15, 4)), Raw(0, -3, 15, 9));
  EXPECT_EQ(box.CLAMP(QVSIZE(-3, 50)), QVSIZE(0, 9));
  EXPECT_EQ(box.CLAMP(QVSIZE(4, 5)), QVSIZE(4, 5));
  // The point is offset by the near corner: 10+1 and 20+2. The far corner plays no part.
  EXPECT_EQ(QVTRANSLATEPOINT(QVRECT(10, 20, 30, 40), QVSIZE(1, 2)), QVSIZE(11, 22));
}

TEST(ScanDirections, Corners) {
  const QVRECT rect(1, 2, 5, 9);
  struct Case {
    int16_t axis;
    int8_t firstStep, secondStep;
    QVSIZE first, last;
  };
  // Axis 0 looks only at the second step, axis 1 only at the first.
  const Case cases[] = {
      {0, 1, 1, {1, 2}, {5, 9}},   {0, -1, 1, {1, 2}, {5, 9}},  {0, 1, -1, {1, 9}, {5, 2}},
      {1, 1, 1, {1, 2}, {5, 9}},   {1, -1, 1, {5, 2}, {1, 9}},  {1, 1, -1, {1, 2}, {5, 9}},
      {1, -1, -1, {5, 2}, {1, 9}}, {0, -1, -1, {1, 9}, {5, 2}},
  };
  for (const Case& c : cases) {
    QVSCANDIR direction{c.axis, c.firstStep, c.secondStep};
    // The steps are int8_t, which a stream would print as characters; the casts make them readable
    // numbers.
    SCOPED_TRACE(testing::Message() << c.axis << " " << int(c.firstStep) << " " << int(c.secondStep));
    EXPECT_EQ(direction.FIRSTCORNER(rect), c.first);
    EXPECT_EQ(direction.LASTCORNER(rect), c.last);
  }
}

TEST(PixelTypes, TheTable) {
  struct Row {
    int32_t bands, bitsPerBand, bitsPerPixel, bytesPerBand, bytesPerPixel;
    const char* name;
  };
  // The row's index is the type code. Type 3 shows why bits per pixel cannot be worked out from
  // the bands: 3 x 8 is 24, yet a pixel takes 32.
  const Row rows[5] = {
      {0, 0, 0, 0, 0, "not a valid pixel type"}, {1, 1, 1, -8, -8, "boolean 1 bit packed"},
      {1, 8, 8, 1, 1, "unsigned 8 bit 1 band"},  {3, 8, 32, 1, 4, "unsigned 8 bit 3 band"},
      {4, 8, 32, 1, 4, "unsigned 8 bit 4 band"},
  };
  for (int code = 0; code < 5; ++code) {
    SCOPED_TRACE(code);
    const QVPIXTYPINFO& info = QVPIXTYPES[QVPIXTYP(int16_t(code))];
    EXPECT_EQ(info.bands, rows[code].bands);
    EXPECT_EQ(info.bitsPerBand, rows[code].bitsPerBand);
    EXPECT_EQ(info.bitsPerPixel, rows[code].bitsPerPixel);
    EXPECT_EQ(info.bytesPerBand, rows[code].bytesPerBand);
    EXPECT_EQ(info.bytesPerPixel, rows[code].bytesPerPixel);
    EXPECT_STREQ(info.name, rows[code].name);
  }
  // Codes outside the table, on either side, answer entry 0. Comparing addresses shows it is that
  // very entry and not a copy.
  EXPECT_EQ(&qv::PixTypInfo(QVPIXTYP(9)), &QVPIXTYPES[0]);
  EXPECT_EQ(&qv::PixTypInfo(QVPIXTYP(-1)), &QVPIXTYPES[0]);
}

TEST(PixelTypes, RowLengthsArePaddedTo32Bits) {
  struct Case {
    int32_t width, bits, bytes;
  };
  // Bits are rounded up to whole 32-bit words: 33 pixels of 1 bit need two words, 8 bytes, while
  // 32 fit in one, 4 bytes.
  const Case cases[] = {{33, 1, 8}, {32, 1, 4}, {3, 32, 12}, {5, 32, 20},
                        {1, 8, 4},  {4, 8, 4},  {5, 8, 8},   {0, 8, 0}};
  for (const Case& c : cases)
    EXPECT_EQ(qv::PaddedRowBytes(c.width, c.bits), c.bytes) << c.width << "x" << c.bits;
}

class PixelTypesAndSpaces : public ::testing::Test {
 protected:
  void SetUp() override {
    HUINIT();
    palette = HUSPACE(HUSPACEREPCONSTRUCTOR1(HURGB, 16, 0, nullptr, "palette"));
  }
  void TearDown() override {
    // Replaced while the library is still up: gtest destroys the fixture after TearDown, so the
    // member would otherwise hold its space past HUEXIT.
    palette = HUSPACE();
    HUEXIT();
  }
  HUSPACE palette;
};

// The second argument matters only for RGB here, turning type 3 into 4; gray stays 2 with it set.
// The palette answers 2 although it is built from HURGB.
TEST_F(PixelTypesAndSpaces, TypeFromSpace) {
  EXPECT_EQ(QVPIXTYPFROMHUSPACE(HURGB, 0), 3);
  EXPECT_EQ(QVPIXTYPFROMHUSPACE(HURGB, 1), 4);
  EXPECT_EQ(QVPIXTYPFROMHUSPACE(HUBITONAL, 0), 1);
  EXPECT_EQ(QVPIXTYPFROMHUSPACE(HUGRAY, 1), 2);
  EXPECT_EQ(QVPIXTYPFROMHUSPACE(palette, 0), 2);
  EXPECT_EQ(QVPIXTYPFROMHUSPACE(HUNONE, 1), 0);
  EXPECT_EQ(QVPIXTYPFROMHUSPACE(HUSPACE(), 0), 0);
}

// Compatibility is wider than the type a space maps to: bitonal maps to type 1 but accepts 2 as
// well. HUNONE accepts all five types, whereas a default-constructed space refuses type 2.
TEST_F(PixelTypesAndSpaces, Compatibility) {
  struct Case {
    const char* label;
    const HUSPACE* space;
    bool accepts[5];  // types 0..4
  };
  const Case cases[] = {
      {"non-visual", &HUNONE, {true, true, true, true, true}},
      {"bitonal", &HUBITONAL, {false, true, true, false, false}},
      {"palette", &palette, {false, false, true, false, false}},
      {"gray", &HUGRAY, {false, false, true, false, false}},
      {"RGB", &HURGB, {false, false, false, true, true}},
  };
  for (const Case& c : cases)
    for (int16_t type = 0; type < 5; ++type)
      EXPECT_EQ(QVPIXTYPISCOMPATIBLE(QVPIXTYP(type), *c.space) != 0, c.accepts[type])
          << c.label << " " << type;
  EXPECT_FALSE(QVPIXTYPISCOMPATIBLE(QVPIXTYP(2), HUSPACE()));
}

TEST(LookUpTables, EntriesAreCopiedOrZeroed) {
  QVLUT zeros(2, 3, nullptr);
  ASSERT_NE(zeros.entries, nullptr);
  EXPECT_EQ(zeros.rows, 2);
  EXPECT_EQ(zeros.columns, 3);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(zeros.entries[i], 0);

  // A negative entry and the largest int32_t show that sign and full width survive the copy.
  const int32_t values[4] = {1, -2, 3, 0x7FFFFFFF};
  auto* copied = new QVLUT(2, 2, values);
  ASSERT_NE(copied, nullptr);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(copied->entries[i], values[i]);
  delete copied;
}

TEST(LookUpTables, SizesThatCannotBeAllocatedGiveNoEntries) {
  platform::testing::HeapSetCap(1 << 20);
  // Each table is destroyed at the end of its pass, so an equal count after the loop shows that
  // the refused sizes left no block behind.
  size_t blocks = platform::testing::HeapBlocksInUse();
  struct Case {
    const char* why;
    int32_t rows, columns;
  };
  // 65536 x 65537 is 2^32 + 65536, so a 32-bit product would look like a small, valid table. -3 x
  // -3 is a plausible 9, so the sign of each size counts, not just that of the product.
  const Case cases[] = {
      {"a product that wraps to 65536 in 32 bits", 65536, 65537},
      {"the largest sizes", 0x7FFFFFFF, 0x7FFFFFFF},
      {"a negative size", -1, 4},
      {"a zero size", 0, 4},
      {"two negative sizes", -3, -3},
  };
  const int32_t values[4] = {};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    QVLUT table(c.rows, c.columns, values);
    EXPECT_EQ(table.entries, nullptr);
    EXPECT_EQ(table.rows, 0);
    EXPECT_EQ(table.columns, 0);
  }
  EXPECT_EQ(platform::testing::HeapBlocksInUse(), blocks);
  platform::testing::HeapResetFaults();
}

TEST(TextForms, SizesRectsAndBitPointers) {
  std::ostringstream out;
  // Left uninitialised because only the address is printed, not the contents.
  uint8_t bytes[4];
  out << QVSIZE(3, -4) << " " << QVRECT(1, 2, 3, 4) << " " << QVBITPTR{bytes, 5};
  std::ostringstream address;
  // The text of a pointer depends on the platform, so the expected string gets it from a stream
  // too. Without the cast, a uint8_t pointer would be printed as a character string.
  address << static_cast<const void*>(bytes);
  EXPECT_EQ(out.str(), "(3,-4) [(1,2)-(3,4)] (base:" + address.str() + " bit:5)");
}

}  // namespace
