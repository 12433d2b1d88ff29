// The BMP reader module through its analyzer and format object: header fields, colour maps, the
// widening of stored rows, strip and row order, RLE8 and RLE4 runs, literals, deltas and end codes,
// rows asked out of order or across suspensions, and a table of files that lie or are cut short.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include <cstring>
#include <string>
#include <vector>

#include "bmpfixture.h"
#include "platform/testing.h"

namespace {

using qvtest::BmpLayout;
using qvtest::BuildBmp;
using qvtest::Bytes;
using qvtest::FormatObject;

// Checks the reader from outside: a test builds a BMP in memory, the fixture writes it to disk and
// has the module make a format object over a channel on it, and the test compares what the object
// answers with known values. OPEN has to answer 1 before fields or rows can be had; after a
// refused OPEN or a CLOSE the tests expect 0 instead. Two row orders run through the tests:
// READROW counts rows as the file stores them, READSTRIP delivers them top row first. The fixture
// has one file name and one channel, so an object is finished with before the next file is opened.
class BmpReader : public ::testing::Test {
 protected:
  // Writes the file and makes a format object over it; opened answers OPEN(0).
  FormatObject Open(const Bytes& file, int16_t* opened = nullptr) {
    qvtest::WriteFile(scratch_ / "test.bmp", file);
    // Replacing channel_ destroys the channel that the previous object was given, so an object
    // from an earlier call must not be used after this. The loops keep to that by declaring the
    // object inside the loop body, where it dies before the next round.
    channel_ = std::make_unique<qvtest::Channel>(scratch_ / "test.bmp", QVFILEACCESS_READ);
    FormatObject object(module_.analyzer()->NEWREADER(channel_->get()));
    // A missing object counts as an answer of 0. An object whose OPEN failed is still returned, so
    // that a test can go on to check that it refuses rows and fields.
    const int16_t answer = object ? object->OPEN(0) : 0;
    if (opened) *opened = answer;
    return object;
  }
  // For files that have to open: a refusal is recorded as a failure and gives back null. The
  // function returns a value, where gtest's ASSERT macros cannot be used, so callers stop
  // themselves with ASSERT_NE on the result.
  FormatObject MustOpen(const Bytes& file) {
    int16_t opened = 0;
    FormatObject object = Open(file, &opened);
    EXPECT_EQ(opened, 1);
    return opened ? std::move(object) : nullptr;
  }
  void SetUp() override { ASSERT_TRUE(module_.loaded()); }

  qvtest::FormatModule module_{"qvbmp16.dll"};
  ScratchFolder scratch_;
  // Declared last and so destroyed first, while the folder holding its file and the loaded module
  // still exist.
  std::unique_ptr<qvtest::Channel> channel_;
};

// The odd starting value makes a field that was never filled in stand out in the comparison that
// follows, where a 0 might pass for an answer.
int32_t Field(QVFORMATOBJECT* object, int32_t field) {
  int32_t value = -12345;
  EXPECT_TRUE(qvtest::GetInteger(object, field, &value)) << "field " << field;
  return value;
}

// Grey ramp from black to white in equal steps: 16 entries step by 255 / 15 = 17, so entry 15 is
// 15 * 17 = 255 in all three components. n must be at least 2, or the division is by zero. Since
// the three bytes of an entry are equal, this palette cannot show a mix-up of red and blue; tests
// that care use other colours.
std::vector<uint32_t> Grey(int n) {
  std::vector<uint32_t> palette;
  for (int i = 0; i < n; ++i) palette.push_back(uint32_t(i * 0x010101 * (255 / (n - 1))));
  return palette;
}

TEST_F(BmpReader, FieldsFollowTheHeaders) {
  // Values as the reader delivers them, which may differ from the stored ones. A 4-bit image 5
  // wide is stored in (5 * 4 + 31) / 32 * 4 = 4 bytes a row but reported as 8 bits a sample and (5
  // * 8 + 31) / 32 * 4 = 8 bytes a row. A 24-bit row becomes 4 bytes a pixel. Orientation is 4 for
  // rows stored bottom first and 1 for a negative height, and map is false for 1-bit images even
  // though their file has a palette.
  struct Expected {
    int32_t width, height, bitsPerSample, photometric, orientation, samples, rowBytes;
    const char* compression;
    bool map;
  };
  struct Case {
    const char* why;
    BmpLayout layout;
    Expected is;
  };
  // clang-format off
  const Case cases[] = {
      {"24 bits, 3 wide: 12 bytes stored and delivered",
       {.width = 3, .height = 2, .bits = 24, .pixels = Bytes(24)},
       {3, 2, 8, 2, 4, 3, 12, "UNCOMPRESSED", false}},
      {"4 bits, 5 wide: one byte a pixel when delivered",
       {.width = 5, .height = 1, .bits = 4, .palette = Grey(16), .pixels = Bytes(4)},
       {5, 1, 8, 3, 4, 1, 8, "UNCOMPRESSED", true}},
      {"1 bit",
       {.width = 9, .height = 1, .bits = 1, .palette = {0, 0xFFFFFF}, .pixels = Bytes(4)},
       {9, 1, 1, 1, 4, 1, 4, "UNCOMPRESSED", false}},
      {"RLE8",
       {.width = 2, .height = 1, .bits = 8, .compression = 1, .palette = Grey(256), .pixels = {0, 1}},
       {2, 1, 8, 3, 4, 1, 4, "BI_RLE8", true}},
      {"RLE4",
       {.width = 2, .height = 1, .bits = 4, .compression = 2, .palette = Grey(16), .pixels = {0, 1}},
       {2, 1, 8, 3, 4, 1, 4, "BI_RLE4", true}},
      {"a negative height stores rows top row first",
       {.width = 4, .height = -2, .bits = 8, .palette = Grey(256), .pixels = Bytes(8)},
       {4, 2, 8, 3, 1, 1, 4, "UNCOMPRESSED", true}},
      {"the OS/2 header",
       {.headerSize = 12, .width = 3, .height = 1, .bits = 24, .pixels = Bytes(12)},
       {3, 1, 8, 2, 4, 3, 12, "UNCOMPRESSED", false}},
      {"a width beyond 16 bits is kept whole",
       {.width = 70000, .height = 1, .bits = 1, .palette = {0, 0xFFFFFF}, .pixels = Bytes(8752)},
       {70000, 1, 1, 1, 4, 1, 8752, "UNCOMPRESSED", false}},
      {"the 124-byte header begins with the 40-byte one",
       {.headerSize = 124, .width = 3, .height = 1, .bits = 8, .palette = Grey(256), .pixels = Bytes(4)},
       {3, 1, 8, 3, 4, 1, 4, "UNCOMPRESSED", true}},
  };
  // clang-format on
  for (const Case& c : cases) {
    // The width of 70000 in the table would come out as 4464 if it were cut to 16 bits; its row is
    // (70000 + 31) / 32 * 4 = 8752 bytes.
    SCOPED_TRACE(c.why);
    FormatObject object = MustOpen(BuildBmp(c.layout));
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(Field(object.get(), QVFIELD_IMAGEWIDTH), c.is.width);
    EXPECT_EQ(Field(object.get(), QVFIELD_IMAGEHEIGHT), c.is.height);
    EXPECT_EQ(Field(object.get(), QVFIELD_BITSPERSAMPLE), c.is.bitsPerSample);
    EXPECT_EQ(Field(object.get(), QVFIELD_PHOTOMETRIC), c.is.photometric);
    EXPECT_EQ(Field(object.get(), QVFIELD_ORIENTATION), c.is.orientation);
    EXPECT_EQ(Field(object.get(), QVFIELD_SAMPLESPERPIXEL), c.is.samples);
    EXPECT_EQ(Field(object.get(), QVFIELD_STOREDROWBYTES), c.is.rowBytes);
    // Order 2 goes with the blue, green, red bytes that the colour map test reads, and unit 3 with
    // the values per centimetre of the resolution test. Both are the same for all files here.
    EXPECT_EQ(Field(object.get(), QVFIELD_MAPCOMPONENTORDER), 2);
    EXPECT_EQ(Field(object.get(), QVFIELD_RESOLUTIONUNIT), 3);
    QVFIELDVALUE cell{};
    ASSERT_TRUE(object->GETFIELD(QVFIELD_COMPRESSION, &cell));
    EXPECT_STREQ(static_cast<const char*>(cell.pointer), c.is.compression);
    // The cell still holds the compression string's pointer. Without this reset a refused colour
    // map that left the cell alone would look like a map.
    cell = qv::FieldPointer(nullptr);
    EXPECT_EQ(object->GETFIELD(QVFIELD_COLORMAP, &cell) != 0, c.is.map);
    EXPECT_EQ(cell.pointer != nullptr, c.is.map);
    // The strip height follows from the delivered row size, not the stored one, because the
    // caller's buffer holds widened rows.
    EXPECT_EQ(Field(object.get(), QVFIELD_TILELENGTH), QvStripRows(c.is.rowBytes)) << "rows a strip";
    // The last number has 256 in its low 16 bits, so a field number cut to 16 bits would be taken
    // for field 256 instead of being refused.
    for (int32_t unknown : {0, 255, 273, 279, 16884, 16893, 256 + 65536})
      EXPECT_EQ(object->GETFIELD(unknown, &cell), 0) << unknown;
  }
}

// The header counts pixels per metre, so the answers are a hundredth of it: 2835 gives 28.35 and
// 100 gives 1. Different values for x and y show up a swap of the two.
TEST_F(BmpReader, ResolutionIsAnsweredInPixelsPerCentimetre) {
  FormatObject object = MustOpen(BuildBmp({.width = 1,
                                           .height = 1,
                                           .bits = 24,
                                           .xPixelsPerMetre = 2835,
                                           .yPixelsPerMetre = 100,
                                           .pixels = Bytes(4)}));
  ASSERT_NE(object, nullptr);
  QVFIELDVALUE cell{};
  ASSERT_TRUE(object->GETFIELD(QVFIELD_XRESOLUTION, &cell));
  EXPECT_FLOAT_EQ(cell.real, 28.35f);
  ASSERT_TRUE(object->GETFIELD(QVFIELD_YRESOLUTION, &cell));
  EXPECT_FLOAT_EQ(cell.real, 1.0f);
}

// The number of entries read is bounded by the colour count, by 2^bits and by the room before the
// pixel data, yet the answered map has to hold 256 entries of 3 bytes, with black in the rest.
// With 300 colours stated at 4 bits, entry 16 must be 0 although the file stores another colour
// there. With two 4-byte entries between the header and the pixels, entry 2 must be 0 rather than
// pixel data read as a colour.
TEST_F(BmpReader, ColourMapsHoldEveryEntryTheServiceReads) {
  struct Case {
    const char* why;
    BmpLayout layout;
    std::vector<std::pair<int, uint32_t>> entries;  // index, 0xRRGGBB
  };
  // Three components that run differently, so a shifted entry or swapped bytes give another
  // colour: entry 128 is red 0x80, green 0x7F, blue 0x40.
  std::vector<uint32_t> distinct(256);
  for (int i = 0; i < 256; ++i)
    distinct[size_t(i)] = uint32_t(i) << 16 | uint32_t(255 - i) << 8 | uint32_t(i / 2);
  const Case cases[] = {
      {"OS/2 8-bit header without a colour count: 256 entries of 3 bytes",
       {.headerSize = 12, .width = 1, .height = 1, .bits = 8, .palette = distinct, .pixels = Bytes(4)},
       {{0, distinct[0]}, {128, distinct[128]}, {255, distinct[255]}}},
      {"the colour count of the 40-byte header; the rest of the 256 are black",
       {.width = 1,
        .height = 1,
        .bits = 8,
        .coloursUsed = 3,
        .palette = {0x102030, 0x405060, 0x708090},
        .pixels = Bytes(4)},
       {{0, 0x102030}, {2, 0x708090}, {3, 0}, {255, 0}}},
      {"a 4-bit map is read for 16 entries and answered with 256",
       {.width = 1, .height = 1, .bits = 4, .palette = Grey(16), .pixels = Bytes(4)},
       {{15, 0xFFFFFF}, {16, 0}, {255, 0}}},
      {"a colour count above 2^bits is cut to 2^bits",
       {.width = 1, .height = 1, .bits = 4, .coloursUsed = 300, .palette = distinct, .pixels = Bytes(4)},
       {{15, distinct[15]}, {16, 0}}},
      {"no more entries than lie before the pixel data",
       {.width = 1, .height = 1, .bits = 8, .palette = {0xAABBCC, 0x112233}, .pixels = Bytes(4)},
       {{0, 0xAABBCC}, {1, 0x112233}, {2, 0}}},
      {"the map follows a larger header",
       {.headerSize = 108, .width = 1, .height = 1, .bits = 8, .palette = distinct, .pixels = Bytes(4)},
       {{1, distinct[1]}, {255, distinct[255]}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    FormatObject object = MustOpen(BuildBmp(c.layout));
    ASSERT_NE(object, nullptr);
    QVFIELDVALUE cell{};
    ASSERT_TRUE(object->GETFIELD(QVFIELD_COLORMAP, &cell));
    const auto* map = static_cast<const uint8_t*>(cell.pointer);
    for (auto [index, colour] : c.entries) {
      // An entry takes 3 bytes, blue first, without the fourth byte the 40-byte header's palette
      // has in the file. Entry 255 reads up to byte 767, so a shorter map would be overrun here.
      const uint32_t got =
          uint32_t(map[3 * index + 2]) << 16 | uint32_t(map[3 * index + 1]) << 8 | map[3 * index];
      EXPECT_EQ(got, colour) << "entry " << index;
    }
  }
}

// Photometric is 1 only when the blue byte of entry 1 is greater than that of entry 0. Blue
// 0x0000FF against yellow 0xFFFF00 therefore gives 0, though yellow is the lighter colour to the
// eye, and equal entries give 0 as well.
TEST_F(BmpReader, BitonalPhotometricFollowsTheBrighterEntry) {
  struct Case {
    const char* why;
    std::vector<uint32_t> palette;
    int32_t photometric;
  };
  const Case cases[] = {
      {"entry 1 white: black is zero", {0x000000, 0xFFFFFF}, 1},
      {"entry 0 white: white is zero", {0xFFFFFF, 0x000000}, 0},
      {"decided by the blue bytes alone", {0x0000FF, 0xFFFF00}, 0},
      {"two equal entries", {0x808080, 0x808080}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    FormatObject object = MustOpen(
        BuildBmp({.width = 8, .height = 1, .bits = 1, .palette = c.palette, .pixels = {0xA5, 0, 0, 0}}));
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(Field(object.get(), QVFIELD_PHOTOMETRIC), c.photometric);
    uint8_t row[4] = {};
    ASSERT_EQ(object->READROW(0, row), 1);
    // The same byte comes back for both photometrics: which bit means white is told by the field
    // alone, and the reader must not invert the bits too.
    EXPECT_EQ(row[0], 0xA5) << "bits are delivered as stored";
  }
}

// Padding is made anew for the delivered width. In the 4-bit case the stored bytes 0x12 0x34 0x5F
// give pixels 1 to 5; the spare nibble F and the pad byte 0xEE must not appear, and three zero
// bytes fill the row up to 8.
TEST_F(BmpReader, StoredRowsAreWidenedToTheLibraryLayout) {
  struct Case {
    const char* why;
    BmpLayout layout;
    Bytes row;  // the delivered row 0
  };
  const Case cases[] = {
      {"4 bits, 5 wide: pixel 4 is the high nibble of byte 2",
       {.width = 5, .height = 1, .bits = 4, .palette = Grey(16), .pixels = {0x12, 0x34, 0x5F, 0xEE}},
       {1, 2, 3, 4, 5, 0, 0, 0}},
      {"24 bits, 3 wide: blue, green, red become red, green, blue, 0xFF",
       {.width = 3, .height = 1, .bits = 24, .pixels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0xEE, 0xEE, 0xEE}},
       {3, 2, 1, 0xFF, 6, 5, 4, 0xFF, 9, 8, 7, 0xFF}},
      {"24 bits, 1 wide: the padding of the stored row is dropped",
       {.width = 1, .height = 1, .bits = 24, .pixels = {10, 20, 30, 0xEE}},
       {30, 20, 10, 0xFF}},
      {"8 bits as stored",
       {.width = 3, .height = 1, .bits = 8, .palette = Grey(256), .pixels = {7, 8, 9, 0}},
       {7, 8, 9, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    FormatObject object = MustOpen(BuildBmp(c.layout));
    ASSERT_NE(object, nullptr);
    // The extra bytes hold a mark past the row's end, so that a write beyond the delivered size is
    // caught inside memory the test owns.
    Bytes row(c.row.size() + 4, 0xCC);
    ASSERT_EQ(object->READROW(0, row.data()), 1);
    EXPECT_EQ(Bytes(row.begin(), row.begin() + long(c.row.size())), c.row);
    EXPECT_EQ(row[c.row.size()], 0xCC) << "nothing written past the delivered row";
  }
}

// A strip of stored rows is read in one piece and widened row by row: every strip must hold the
// rows READROW gives one at a time, in picture order, for each depth, both row orders, widths that
// leave padding and rows wide enough that the image takes several strips.
TEST_F(BmpReader, StripsHoldTheRowsReadOneByOne) {
  // A fixed seed gives the same pixels in each run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (uint16_t bits : {4, 8, 24}) {
    // At 24 bits, a row 300001 wide is stored in 900004 bytes and delivered in 1200004, so five
    // rows cover the image taking more than one strip, while widths 1 and 3 leave padding.
    for (int32_t width : {1, 3, 300001}) {
      for (bool topDown : {false, true}) {
        SCOPED_TRACE(std::to_string(bits) + " bits, " + std::to_string(width) + " wide, " +
                     (topDown ? "top-down" : "bottom-up"));
        const int32_t height = 5;
        const int64_t fileRow = (int64_t(width) * bits + 31) / 32 * 4;
        Bytes pixels(size_t(fileRow * height));
        // The padding is random as well. Whole rows are compared below, so both ways of reading
        // have to treat the padding alike.
        for (uint8_t& b : pixels) b = uint8_t(rng());
        FormatObject object = MustOpen(BuildBmp({.width = width,
                                                 .height = topDown ? -height : height,
                                                 .bits = bits,
                                                 .palette = bits == 24 ? std::vector<uint32_t>{} : Grey(1 << bits),
                                                 .pixels = pixels}));
        ASSERT_NE(object, nullptr);
        const int32_t stripRows = Field(object.get(), QVFIELD_TILELENGTH);
        // Size of a delivered row: 4 bytes a pixel for 24 bits, otherwise one byte a pixel rounded
        // up to a multiple of 4. This differs from fileRow, which at 4 bits and 300001 wide is
        // 150004 against 300004 here.
        const int64_t rowBytes = bits == 24 ? 4 * int64_t(width) : (int64_t(width) + 3) / 4 * 4;
        ASSERT_GT(stripRows, 0);
        // Room for a full strip even where the last one holds fewer rows; the second test in the
        // inner loop keeps the comparison off rows that the image does not have.
        Bytes strip(static_cast<size_t>(rowBytes * stripRows)), row(static_cast<size_t>(rowBytes));
        for (int32_t top = 0, s = 0; top < height; top += stripRows, ++s) {
          ASSERT_EQ(object->READSTRIP(s, strip.data()), 1) << "strip " << s;
          for (int32_t j = 0; j < stripRows && top + j < height; ++j) {
            const int32_t picture = top + j;
            // A strip runs down the picture while READROW counts in file order, so for a file
            // stored bottom first the number is turned round: with 5 rows, picture row 0 is file
            // row 4.
            ASSERT_EQ(object->READROW(topDown ? picture : height - 1 - picture, row.data()), 1);
            ASSERT_TRUE(std::equal(row.begin(), row.end(), strip.begin() + long(j * rowBytes)))
                << "picture row " << picture;
          }
        }
      }
    }
  }
}

// The strip has to come out the same for both files, although their rows are stored in opposite
// order. Rows are 2 pixels padded to 4 bytes, so three rows fill the 12 bytes.
TEST_F(BmpReader, StripsAreTopRowFirstAndRowsInFileOrder) {
  for (bool topDown : {false, true}) {
    SCOPED_TRACE(topDown ? "top-down" : "bottom-up");
    const std::vector<uint32_t> image = {1, 2, 3, 4, 5, 6};  // 2 wide, 3 high, top row first
    FormatObject object = MustOpen(BuildBmp({.width = 2,
                                             .height = topDown ? -3 : 3,
                                             .bits = 8,
                                             .palette = Grey(256),
                                             .pixels = qvtest::StoreRows(image, 2, 3, 8, topDown)}));
    ASSERT_NE(object, nullptr);
    Bytes strip(12, 0xCC);
    EXPECT_EQ(Field(object.get(), QVFIELD_TILELENGTH), QvStripRows(4));
    ASSERT_EQ(object->READSTRIP(0, strip.data()), 1);
    EXPECT_EQ(strip, (Bytes{1, 2, 0, 0, 3, 4, 0, 0, 5, 6, 0, 0}));
    EXPECT_EQ(object->READSTRIP(1, strip.data()), 0) << "one strip only";
    uint8_t row[4];
    ASSERT_EQ(object->READROW(0, row), 1);
    // Bottom-up, the first stored row is the picture's last, 5 6. The orientation field is what
    // tells the caller how to place such rows.
    EXPECT_EQ(row[0], topDown ? 1 : 5) << "row 0 is the first row stored";
    EXPECT_EQ(Field(object.get(), QVFIELD_ORIENTATION), topDown ? 1 : 4);
  }
}

// RLE streams decoded row by row. Rows are given in the order they are stored (bottom row first),
// one byte per pixel.
TEST_F(BmpReader, RleRowsDecodeRunsLiteralsDeltasAndEndCodes) {
  // The height comes from the number of expected rows, and compression 1 means 8-bit pixels, any
  // other value here 4-bit ones. In the delta case {1, 3, 0, 2, 1, 2, 1, 4} the run leaves the
  // column at 1, the delta adds 1 right and 2 down, and the next run sets column 2 of row 2.
  // Clipped data must still be consumed: the literal of 5 in a row of 4 loses its fifth pixel, but
  // that byte and its pad have to be skipped or the next code is read from the wrong place.
  struct Case {
    const char* why;
    uint32_t compression;
    int32_t width;
    Bytes stream;
    std::vector<Bytes> rows;
  };
  // clang-format off
  const Case cases[] = {
      {"runs, each row ended by its end of line", 1, 4,
       {4, 1, 0, 0, 2, 2, 2, 3, 0, 0, 1, 5, 3, 6, 0, 1},
       {{1, 1, 1, 1}, {2, 2, 3, 3}, {5, 6, 6, 6}}},
      {"a literal with its pad byte", 1, 4,
       {0, 3, 7, 8, 9, 0, 1, 10, 0, 0, 0, 1},
       {{7, 8, 9, 10}, {0, 0, 0, 0}, {0, 0, 0, 0}}},
      {"end of bitmap leaves the remaining pixels and rows at index 0", 1, 4,
       {2, 4, 0, 1},
       {{4, 4, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}},
      {"a delta to the right inside a row", 1, 4,
       {1, 1, 0, 2, 2, 0, 1, 2, 0, 0, 0, 1},
       {{1, 0, 0, 2}, {0, 0, 0, 0}, {0, 0, 0, 0}}},
      {"a delta down leaves the rows it skips blank", 1, 4,
       {1, 3, 0, 2, 1, 2, 1, 4, 0, 1},
       {{3, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 4, 0}}},
      {"a lone end of line is a blank row", 1, 4,
       {0, 0, 4, 5, 0, 0, 0, 1},
       {{0, 0, 0, 0}, {5, 5, 5, 5}, {0, 0, 0, 0}}},
      {"a full row goes on to its end of line", 1, 4,
       {4, 1, 4, 2, 0, 0, 4, 3, 0, 0, 0, 1},
       {{1, 1, 1, 1}, {3, 3, 3, 3}, {0, 0, 0, 0}}},
      {"runs and literals past the row's end are clipped", 1, 4,
       {6, 1, 0, 0, 0, 5, 1, 2, 3, 4, 5, 0, 0, 0, 0, 1},
       {{1, 1, 1, 1}, {1, 2, 3, 4}, {0, 0, 0, 0}}},
      {"a delta past the last row ends the image", 1, 4,
       {1, 1, 0, 2, 0, 9, 5, 5},
       {{1, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}},
      {"a delta past the row's end", 1, 4,
       {1, 1, 0, 2, 200, 0, 0, 0, 1, 2, 0, 1},
       {{1, 0, 0, 0}, {2, 0, 0, 0}, {0, 0, 0, 0}}},
      {"RLE4 runs alternate the nibbles", 2, 5,
       {5, 0x12, 0, 0, 3, 0x34, 0, 0, 0, 1},
       {{1, 2, 1, 2, 1}, {3, 4, 3, 0, 0}}},
      {"an RLE4 literal of 5 nibbles takes 3 bytes and a pad", 2, 5,
       {0, 5, 0x12, 0x34, 0x50, 0, 0, 0, 0, 1},
       {{1, 2, 3, 4, 5}, {0, 0, 0, 0, 0}}},
      {"an RLE4 literal of 3 nibbles takes 2 bytes and no pad", 2, 5,
       {0, 3, 0x12, 0x30, 0, 0, 2, 0x77, 0, 1},
       {{1, 2, 3, 0, 0}, {7, 7, 0, 0, 0}}},
      {"an RLE4 delta", 2, 5,
       {1, 0x10, 0, 2, 3, 0, 1, 0x20, 0, 0, 0, 1},
       {{1, 0, 0, 0, 2}, {0, 0, 0, 0, 0}}},
  };
  // clang-format on
  for (const Case& c : cases) {
    // Literals are padded to an even number of bytes, not pixels: 5 nibbles take 3 bytes and a
    // pad, 3 nibbles take 2 bytes and none. A run in a row that is already full is dropped and
    // does not spill into the next row, which begins only at an end of line or a delta.
    SCOPED_TRACE(c.why);
    const int32_t height = int32_t(c.rows.size());
    FormatObject object = MustOpen(BuildBmp({.width = c.width,
                                             .height = height,
                                             .bits = uint16_t(c.compression == 1 ? 8 : 4),
                                             .compression = c.compression,
                                             .palette = Grey(c.compression == 1 ? 256 : 16),
                                             .pixels = c.stream}));
    ASSERT_NE(object, nullptr);
    const size_t rowBytes = size_t(Field(object.get(), QVFIELD_STOREDROWBYTES));
    for (int32_t r = 0; r < height; ++r) {
      Bytes row(rowBytes + 4, 0xCC);
      EXPECT_EQ(object->READROW(r, row.data()), 1) << "row " << r;
      // Just the pixels are compared; the padding that follows them is left open. The mark after
      // the full row size is checked separately.
      EXPECT_EQ(Bytes(row.begin(), row.begin() + c.width), c.rows[size_t(r)]) << "row " << r;
      EXPECT_EQ(row[rowBytes], 0xCC) << "row " << r << " stays inside its buffer";
    }
  }
}

// A missing end is told apart from an early one: an end of bitmap code leaves the remaining rows
// at index 0, but here the literal promises 4 bytes and the data stops after 2.
TEST_F(BmpReader, RleDataEndingInsideARowIsRefusedWhenOpened) {
  // Row 0 is complete; row 1 stops in the middle of a literal: the rows it lacks cannot be read,
  // so the file is refused before any row is asked for.
  int16_t opened = -1;
  FormatObject object = Open(BuildBmp({.width = 4,
                                       .height = 3,
                                       .bits = 8,
                                       .compression = 1,
                                       .palette = Grey(256),
                                       .pixels = {4, 1, 0, 0, 0, 4, 9, 9}}),
                             &opened);
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(opened, 0);
  uint8_t row[4];
  // Row 0 is whole in the data, yet a refused object must not hand it out.
  EXPECT_EQ(object->READROW(0, row), 0);
}

// RLE rows have no fixed length, so the place of a row cannot be worked out from its number as it
// can for plain rows. The order below steps back from row 2 to row 0, asks for row 1 twice and
// skips none of the three, so a reader that could only move forward would fail.
TEST_F(BmpReader, RowsMayBeAskedInAnyOrder) {
  const std::vector<uint32_t> image = {1, 1, 2, 2, 3, 3};  // 2 wide, 3 high, top row first
  const Bytes rle = {2, 3, 0, 0, 2, 2, 0, 0, 2, 1, 0, 1};  // stored bottom row first
  for (uint32_t compression : {0u, 1u}) {
    SCOPED_TRACE(compression ? "RLE8" : "uncompressed");
    FormatObject object =
        MustOpen(BuildBmp({.width = 2,
                           .height = 3,
                           .bits = 8,
                           .compression = compression,
                           .palette = Grey(256),
                           .pixels = compression ? rle : qvtest::StoreRows(image, 2, 3, 8)}));
    ASSERT_NE(object, nullptr);
    for (int32_t r : {2, 0, 1, 1, 2}) {
      uint8_t row[4] = {};
      ASSERT_EQ(object->READROW(r, row), 1);
      // Picture rows hold 1, 2, 3 from the top and are stored bottom first, so file row 0 holds 3
      // and file row 2 holds 1.
      EXPECT_EQ(row[0], 3 - r) << "row " << r;
    }
  }
}

// A row is 20 literals of 250 pixels with 2 code bytes each, plus 2 bytes to end it: 20 * 252 + 2
// = 5042 bytes. One read-ahead therefore cannot cover a row, and the place in the data has to
// survive both a refill and a suspension.
TEST_F(BmpReader, LongRleDataReadsAcrossSuspensions) {
  // Rows of literals longer than the 4096-byte read-ahead, suspended and reopened after every row.
  const int32_t width = 5000, height = 3;
  Bytes stream;
  std::vector<Bytes> rows;
  for (int32_t r = 0; r < height; ++r) {
    Bytes row;
    for (int32_t x = 0; x < width; x += 250) {
      stream.push_back(0);
      // 250 is even, so no pad byte follows the literal.
      stream.push_back(250);
      for (int32_t i = 0; i < 250; ++i) {
        // The value shifts with the row and with the literal: row 1, second literal, first pixel
        // is 31 + 1 + 0 = 32. Data taken from the wrong literal or row then differs from what is
        // expected.
        row.push_back(uint8_t(r * 31 + x / 250 + i));
        stream.push_back(row.back());
      }
    }
    stream.push_back(0);
    // The last row ends with the end of bitmap code 1, the others with the end of line code 0.
    stream.push_back(r == height - 1 ? 1 : 0);
    rows.push_back(row);
  }
  FormatObject object = MustOpen(BuildBmp({.width = width,
                                           .height = height,
                                           .bits = 8,
                                           .compression = 1,
                                           .palette = Grey(256),
                                           .pixels = stream}));
  ASSERT_NE(object, nullptr);
  // Suspended before the first row as well, so no row is read on the channel state that OPEN left
  // behind.
  object->SUSPEND();
  for (int32_t r = 0; r < height; ++r) {
    ASSERT_EQ(object->REOPEN(), 1);
    // The width is a multiple of 4, so a delivered row has no padding and this buffer is exactly
    // one row.
    Bytes row(static_cast<size_t>(width));
    ASSERT_EQ(object->READROW(r, row.data()), 1);
    EXPECT_EQ(row, rows[size_t(r)]) << "row " << r;
    object->SUSPEND();
  }
}

TEST_F(BmpReader, CloseFreesEverythingAndASecondCloseDoesNothing) {
  FormatObject object = MustOpen(BuildBmp(
      {.width = 2, .height = 1, .bits = 8, .compression = 1, .palette = Grey(256), .pixels = {2, 7, 0, 1}}));
  ASSERT_NE(object, nullptr);
  object->CLOSE();
  // Taken after the first CLOSE, when the object itself still stands but its buffers should be
  // gone. Anything that allocates and keeps a heap block between here and the last check would
  // upset the count.
  const size_t closed = platform::testing::HeapBlocksInUse();
  object->CLOSE();
  uint8_t row[4];
  EXPECT_EQ(object->READROW(0, row), 0);
  int32_t width;
  EXPECT_FALSE(qvtest::GetInteger(object.get(), QVFIELD_IMAGEWIDTH, &width));
  // Opened again, it reads as before; its destructor closes it and frees its buffers with it.
  ASSERT_EQ(object->OPEN(0), 1);
  ASSERT_EQ(object->READROW(0, row), 1);
  EXPECT_EQ(row[1], 7);
  object.reset();
  // One block fewer than after CLOSE: the object itself. Buffers allocated by the second OPEN and
  // not freed by the destructor would raise the number.
  EXPECT_EQ(platform::testing::HeapBlocksInUse(), closed - 1);
}

TEST_F(BmpReader, FilesThatLieOrEndEarlyFailCleanly) {
  // The base that the cases depart from: 14 + 40 header bytes, 1024 of palette and 8 of pixels, so
  // pixel data starts at 1078 and the file has 1086 bytes.
  const BmpLayout good = {.width = 4, .height = 2, .bits = 8, .palette = Grey(256), .pixels = Bytes(8, 1)};
  // Changes a copy of the layout before the file is built, so offsets and sizes derived from it
  // stay consistent with the change.
  auto with = [&](auto change) {
    BmpLayout layout = good;
    change(layout);
    return BuildBmp(layout);
  };
  auto cut = [](Bytes bytes, size_t size) {
    bytes.resize(size);
    return bytes;
  };
  // Overwrites four bytes, low byte first, in a file already built, at 10 for the pixel offset and
  // 14 for the header size. Setting these in the layout would not give the same fault, since
  // BuildBmp fills the file with zeros up to the offset it is given. At 0 the value 0x4D42 ^
  // 0x2020 = 0x6D62 puts "bm" in place of "BM".
  auto patch32 = [](Bytes bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + size_t(i)] = uint8_t(value >> (8 * i));
    return bytes;
  };
  struct Case {
    const char* why;
    Bytes file;
    bool opens;
    int16_t strip;  // READSTRIP's answer when it opens
  };
  // The helpers take the bytes by value, so this stays whole while the cases cut and patch their
  // copies.
  const Bytes goodFile = BuildBmp(good);
  const Case cases[] = {
      {"the good file itself", goodFile, true, 1},
      {"file header cut short", cut(goodFile, 10), false, 0},
      {"info header cut short", cut(goodFile, 30), false, 0},
      {"40-byte header cut short", cut(goodFile, 40), false, 0},
      {"colour map cut short", cut(goodFile, 54 + 40), false, 0},
      {"pixel data cut short", cut(goodFile, goodFile.size() - 2), false, 0},
      {"not BM", patch32(goodFile, 0, 0x0000'4D42 ^ 0x2020), false, 0},
      {"16 bits per pixel", with([](BmpLayout& s) { s.bits = 16; }), false, 0},
      {"32 bits per pixel", with([](BmpLayout& s) { s.bits = 32; }), false, 0},
      {"2 bits per pixel", with([](BmpLayout& s) { s.bits = 2; }), false, 0},
      {"0 bits per pixel", with([](BmpLayout& s) { s.bits = 0; }), false, 0},
      {"a deep colour map is never allocated", with([](BmpLayout& s) { s.bits = 30; }), false, 0},
      {"bit fields", with([](BmpLayout& s) { s.compression = 3; }), false, 0},
      {"bit fields at 16 bits", with([](BmpLayout& s) { s.bits = 16, s.compression = 3; }), false, 0},
      {"JPEG data", with([](BmpLayout& s) { s.compression = 4; }), false, 0},
      {"a compression whose low 16 bits say RLE8", with([](BmpLayout& s) { s.compression = 0x10001; }), false,
       0},
      {"RLE8 on a 4-bit image", with([](BmpLayout& s) { s.bits = 4, s.compression = 1; }), false, 0},
      {"RLE8 on a 1-bit image", with([](BmpLayout& s) { s.bits = 1, s.compression = 1; }), false, 0},
      {"RLE4 on an 8-bit image", with([](BmpLayout& s) { s.compression = 2; }), false, 0},
      {"RLE stored top row first", with([](BmpLayout& s) { s.height = -2, s.compression = 1; }), false, 0},
      {"width 0", with([](BmpLayout& s) { s.width = 0; }), false, 0},
      {"negative width", with([](BmpLayout& s) { s.width = -4; }), false, 0},
      {"height 0", with([](BmpLayout& s) { s.height = 0; }), false, 0},
      {"the most negative height", with([](BmpLayout& s) { s.height = INT32_MIN; }), false, 0},
      {"OS/2 header with width 0", with([](BmpLayout& s) { s.headerSize = 12, s.width = 0; }), false, 0},
      {"10^10 bytes of pixels", with([](BmpLayout& s) { s.width = 100000, s.height = 100000; }), false, 0},
      {"the widest 24-bit row", with([](BmpLayout& s) { s.width = INT32_MAX, s.bits = 24; }), false, 0},
      {"just over 2 GB delivered", with([](BmpLayout& s) { s.width = 65536, s.height = 32768; }), false, 0},
      {"a header too small for the 40-byte layout", with([](BmpLayout& s) { s.headerSize = 20; }), false, 0},
      {"a header larger than the file", patch32(goodFile, 14, 0xFFFFFFF0), false, 0},
      {"pixel data inside the header", patch32(goodFile, 10, 20), false, 0},
      {"pixel data beyond 2 GB", patch32(goodFile, 10, 0x80000000), false, 0},
      {"pixel data beyond the end of the file", patch32(goodFile, 10, uint32_t(goodFile.size()) + 100), false,
       0},
      {"a colour count beyond any map", with([](BmpLayout& s) { s.coloursUsed = 0xFFFFFFFF; }), true, 1},
      {"RLE data beyond the end of the file", patch32(with([](BmpLayout& s) { s.compression = 1; }), 10, 5000),
       false, 0},
      {"RLE data that is empty", with([](BmpLayout& s) { s.compression = 1, s.pixels = {}; }), false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    int16_t opened = -1;
    // Even for a bad file the module has to make an object; the refusal is the answer of OPEN, not
    // a null.
    FormatObject object = Open(c.file, &opened);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(opened, c.opens ? 1 : 0);
    // Follows the answer actually given, not the expected one, so a refused file is never asked
    // for a strip. Such an object must give neither rows nor fields.
    if (!opened) {
      uint8_t row[16];
      EXPECT_EQ(object->READROW(0, row), 0);
      QVFIELDVALUE cell;
      EXPECT_EQ(object->GETFIELD(QVFIELD_IMAGEWIDTH, &cell), 0);
      continue;
    }
    // Sized for the whole image, which is enough because the files that open here are 2 rows of 4
    // bytes and fit in strip 0.
    Bytes strip(size_t(Field(object.get(), QVFIELD_STOREDROWBYTES)) *
                size_t(Field(object.get(), QVFIELD_IMAGEHEIGHT)));
    EXPECT_EQ(object->READSTRIP(0, strip.data()), c.strip);
  }
}

}  // namespace
