// The BMP writer module through its analyzer and format object: the bytes of the headers, colour
// map and rows it writes, the grey ramp, resolution in pixels per metre, the answers of its fields,
// and the settings and sizes it refuses before writing anything.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "bmpfixture.h"

namespace {

using qvtest::Bytes;
using qvtest::FormatObject;

// Reads a little-endian number of up to four bytes, so bytes 36 04 hex come back as 0x0436, or
// 1078. Access goes through at(), so a file shorter than expected throws and fails the test
// instead of reading past the end.
uint32_t LE(const Bytes& b, size_t at, int bytes = 4) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= uint32_t(b.at(at + size_t(i))) << (8 * i);
  return v;
}

// What the file service sets before the rows, in its order.
struct Settings {
  int32_t width = 1;
  int32_t height = 1;
  int32_t bitsPerSample = 8;
  int32_t samples = 1;
  int32_t photometric = 1;
  const uint8_t* map = nullptr;  // 3-byte entries, blue, green, red
  int32_t unit = 0;              // 0: not set
  float xResolution = 0.0f;
  float yResolution = 0.0f;
};

class BmpWriter : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no test calls into a module that
  // did not load.
  void SetUp() override { ASSERT_TRUE(module_.loaded()); }

  // The channel is kept in the fixture because the writer works on it after this method returns. A
  // second call replaces channel_, so an earlier writer must be finished with before another one
  // is made.
  FormatObject NewWriter() {
    channel_ = std::make_unique<qvtest::Channel>(path(), QVFILEACCESS_WRITE);
    FormatObject object(module_.analyzer()->NEWWRITER(channel_->get()));
    EXPECT_NE(object, nullptr);
    return object;
  }
  // Leaves the writer open with its settings made and no row written yet. Bits per sample goes in
  // before the colour map because the module judges a map by the depth set at that moment.
  FormatObject Prepare(const Settings& s) {
    FormatObject object = NewWriter();
    if (!object) return object;
    EXPECT_EQ(object->OPEN(1), 1);
    EXPECT_TRUE(qvtest::SetInteger(object.get(), QVFIELD_IMAGEWIDTH, s.width));
    EXPECT_TRUE(qvtest::SetInteger(object.get(), QVFIELD_IMAGEHEIGHT, s.height));
    EXPECT_TRUE(qvtest::SetInteger(object.get(), QVFIELD_BITSPERSAMPLE, s.bitsPerSample));
    // The answer is not checked here; FieldAnswers covers which sample counts are accepted.
    qvtest::SetInteger(object.get(), QVFIELD_SAMPLESPERPIXEL, s.samples);
    EXPECT_TRUE(qvtest::SetInteger(object.get(), QVFIELD_PHOTOMETRIC, s.photometric));
    if (s.map) {
      EXPECT_TRUE(qvtest::SetPointer(object.get(), QVFIELD_COLORMAP, s.map));
    }
    // With unit 0 none of the three resolution fields is touched, which lets a test set a
    // resolution without a unit itself.
    if (s.unit) {
      EXPECT_TRUE(qvtest::SetInteger(object.get(), QVFIELD_RESOLUTIONUNIT, s.unit));
      EXPECT_TRUE(qvtest::SetReal(object.get(), QVFIELD_XRESOLUTION, s.xResolution));
      EXPECT_TRUE(qvtest::SetReal(object.get(), QVFIELD_YRESOLUTION, s.yResolution));
    }
    return object;
  }
  // Writes the rows (bottom row first) and closes; answers the file.
  Bytes Write(const Settings& s, const std::vector<Bytes>& rows) {
    FormatObject object = Prepare(s);
    if (!object) return {};
    for (size_t r = 0; r < rows.size(); ++r) EXPECT_EQ(object->WRITEROW(int32_t(r), rows[r].data()), 1);
    // The file is read while the writer and its channel still exist, so CLOSE has to come first
    // for the bytes to be complete.
    object->CLOSE();
    return qvtest::ReadFile(path());
  }
  std::string path() const { return scratch_ / "out.bmp"; }

  // Members are destroyed in reverse order: the channel goes first, then the folder its file lies
  // in, and the module last.
  qvtest::FormatModule module_{"qvbmpw16.dll"};
  ScratchFolder scratch_;
  std::unique_ptr<qvtest::Channel> channel_;
};

TEST_F(BmpWriter, PaletteImageLayout) {
  // The three components follow different formulas so that a swapped order shows. Entry 128 is
  // blue 128, green 64, red 127, which reads back as 0x007F4080.
  uint8_t map[3 * 256] = {};
  for (int i = 0; i < 256; ++i) {
    map[3 * i] = uint8_t(i);          // blue
    map[3 * i + 1] = uint8_t(i / 2);  // green
    map[3 * i + 2] = uint8_t(255 - i);
  }
  const Bytes file = Write({.width = 3, .height = 2, .bitsPerSample = 8, .photometric = 3, .map = map},
                           {{1, 2, 3, 0xEE}, {4, 5, 6, 0xEE}});
  // 14 bytes of file header and 40 of info header make 54; 256 map entries take 4 bytes each; two
  // rows of 3 pixels are padded to 4 bytes each. The sum is 1086.
  ASSERT_EQ(file.size(), 54u + 1024u + 8u);
  EXPECT_EQ(file[0], 'B');
  EXPECT_EQ(file[1], 'M');
  EXPECT_EQ(LE(file, 2), 1086u) << "file size";
  EXPECT_EQ(LE(file, 6), 0u) << "reserved";
  EXPECT_EQ(LE(file, 10), 54u + 1024u) << "pixel offset";
  EXPECT_EQ(LE(file, 14), 40u);
  EXPECT_EQ(LE(file, 18), 3u);
  EXPECT_EQ(LE(file, 22), 2u);
  EXPECT_EQ(LE(file, 26, 2), 1u) << "planes";
  EXPECT_EQ(LE(file, 28, 2), 8u) << "bits";
  EXPECT_EQ(LE(file, 30), 0u) << "compression";
  EXPECT_EQ(LE(file, 34), 8u) << "image size";
  // Zero colours used means the full map for the depth, here 256 entries.
  EXPECT_EQ(LE(file, 46), 0u) << "colours used";
  EXPECT_EQ(LE(file, 50), 0u) << "colours important";
  // Each entry is read as four bytes, so the comparison also proves that the fourth byte is 0.
  for (int i : {0, 1, 128, 255})
    EXPECT_EQ(LE(file, 54 + 4 * size_t(i)), uint32_t(i | (i / 2) << 8 | (255 - i) << 16)) << "entry " << i;
  EXPECT_EQ(Bytes(file.begin() + 1078, file.end()), (Bytes{1, 2, 3, 0xEE, 4, 5, 6, 0xEE})) << "rows as given";
}

TEST_F(BmpWriter, TwentyFourBitRowsAreStoredBlueGreenRed) {
  // Rows come in with four bytes a pixel: red, green, blue and a filler. The filler is dropped and
  // the order reversed, so 12 bytes in become 9 bytes of pixels plus 3 of padding.
  const Bytes file = Write({.width = 3, .height = 1, .samples = 3, .photometric = 2},
                           {{1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0}});
  ASSERT_EQ(file.size(), 54u + 12u);
  EXPECT_EQ(LE(file, 2), 66u);
  EXPECT_EQ(LE(file, 10), 54u) << "no colour map";
  EXPECT_EQ(LE(file, 28, 2), 24u);
  EXPECT_EQ(LE(file, 34), 12u);
  EXPECT_EQ(Bytes(file.begin() + 54, file.end()), (Bytes{3, 2, 1, 6, 5, 4, 9, 8, 7, 0, 0, 0}));
}

TEST_F(BmpWriter, GeometryIsFixedOnceTheHeadersAreWritten) {
  FormatObject object = Prepare({.width = 2, .height = 2, .samples = 3, .photometric = 2});
  const Bytes row(8, 7);
  ASSERT_EQ(object->WRITEROW(0, row.data()), 1);
  // The first row has fixed the headers, so a change of size or depth must now be refused. The
  // final size of 70 bytes, two rows of 6 padded to 8, shows that the old geometry stayed in
  // force.
  for (int32_t field :
       {QVFIELD_IMAGEWIDTH, QVFIELD_IMAGEHEIGHT, QVFIELD_BITSPERSAMPLE, QVFIELD_SAMPLESPERPIXEL})
    EXPECT_FALSE(qvtest::SetInteger(object.get(), field, 1000)) << field;
  ASSERT_EQ(object->WRITEROW(1, row.data()), 1);
  object->CLOSE();
  EXPECT_EQ(qvtest::ReadFile(path()).size(), 54u + 2 * 8u);
}

// Rows by number are counted from the top and land where a bottom-up write puts them, in whatever
// order they come: runs going down the image, jumps back and forth, the last row first. Bits past
// the last pixel are written 0; a number outside the image is refused.
TEST_F(BmpWriter, RowsByNumberArePutInPlace) {
  const Settings s{.width = 3, .height = 5, .samples = 3, .photometric = 2};
  std::vector<Bytes> top;  // picture rows from the top, the filler and padding bytes set
  // The first byte of each pixel is the row number, so a misplaced row is visible in the file. The
  // 0xEE and 0xDD bytes must not reach it.
  for (uint8_t r = 0; r < 5; ++r) top.push_back({r, 1, 2, 0xEE, r, 3, 4, 0xEE, r, 5, 6, 0xEE, 0xDD, 0xDD});
  // The reference file is written in the default mode, where rows arrive bottom first; each order
  // below must reproduce it byte for byte.
  const Bytes bottomUp = Write(s, {top[4], top[3], top[2], top[1], top[0]});
  for (const std::vector<int32_t>& order : std::vector<std::vector<int32_t>>{
           {0, 1, 2, 3, 4}, {4, 3, 2, 1, 0}, {2, 3, 0, 1, 4}, {1, 4, 0, 2, 3}}) {
    FormatObject object = Prepare(s);
    ASSERT_NE(object, nullptr);
    ASSERT_TRUE(qvtest::SetInteger(object.get(), QVFIELD_ROWSBYNUMBER, 1));
    for (int32_t r : order) EXPECT_EQ(object->WRITEROW(r, top[size_t(r)].data()), 1);
    // Rows run from 0 to 4, so 5 is the first number outside. The file comparison that follows
    // also proves the refused row left nothing behind.
    EXPECT_EQ(object->WRITEROW(5, top[0].data()), 0) << "past the last row";
    object->CLOSE();
    EXPECT_EQ(qvtest::ReadFile(path()), bottomUp) << "order " << order[0] << order[1] << order[2];
  }
  Bytes one = {0xFF, 0xFF, 0xFF, 0xFF};  // 3 one-bit pixels: the rest of the byte and row are padding
  const Settings bits{.width = 3, .height = 1, .bitsPerSample = 1, .photometric = 1};
  FormatObject object = Prepare(bits);
  ASSERT_TRUE(qvtest::SetInteger(object.get(), QVFIELD_ROWSBYNUMBER, 1));
  EXPECT_EQ(object->WRITEROW(0, one.data()), 1);
  object->CLOSE();
  const Bytes file = qvtest::ReadFile(path());
  // Only the top three bits belong to pixels, so 0xFF becomes 0xE0, and the three padding bytes
  // are 0.
  EXPECT_EQ(Bytes(file.end() - 4, file.end()), (Bytes{0xE0, 0, 0, 0}));
}

TEST_F(BmpWriter, FourBitRowsArePackedTwoPixelsAByte) {
  uint8_t map[3 * 16] = {};
  // Input has one byte per pixel. The first pixel of a pair takes the high half of the byte, so 1
  // and 2 become 0x12, and the odd fifth pixel gives 0x50 with an empty low half.
  const Bytes file = Write({.width = 5, .height = 1, .bitsPerSample = 4, .photometric = 3, .map = map},
                           {{1, 2, 3, 4, 5, 0, 0, 0}});
  ASSERT_EQ(file.size(), 54u + 64u + 4u);
  EXPECT_EQ(LE(file, 28, 2), 4u);
  EXPECT_EQ(LE(file, 10), 54u + 64u);
  EXPECT_EQ(Bytes(file.begin() + 118, file.end()), (Bytes{0x12, 0x34, 0x50, 0}));
}

TEST_F(BmpWriter, WithoutAColourMapAGreyRampIsWritten) {
  struct Case {
    const char* why;
    int32_t bits, photometric;
    std::vector<std::pair<int, int>> entries;  // index, grey
  };
  // Rising greys are index * 255 / (levels - 1), falling ones 255 minus that. With 16 levels the
  // step is 17, so entry 7 is 119 rising and entry 1 is 238 falling.
  const Case cases[] = {
      {"white is zero: white then black", 1, 0, {{0, 255}, {1, 0}}},
      {"black is zero: black then white", 1, 1, {{0, 0}, {1, 255}}},
      {"16 levels rising", 4, 1, {{0, 0}, {1, 17}, {7, 119}, {15, 255}}},
      {"16 levels falling", 4, 0, {{0, 255}, {1, 238}, {15, 0}}},
      {"256 levels rising", 8, 1, {{0, 0}, {100, 100}, {255, 255}}},
      {"a palette image without its map falls", 8, 3, {{0, 255}, {100, 155}, {255, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Bytes row(4, 0);
    const Bytes file =
        Write({.width = 1, .height = 1, .bitsPerSample = c.bits, .photometric = c.photometric}, {row});
    // The map takes 4 bytes for each of 2^bits entries: 8, 64 or 1024 bytes for 1, 4 or 8 bits.
    // The single pixel's row is padded to 4.
    ASSERT_EQ(file.size(), 54u + (4u << c.bits) + 4u);
    // Multiplying by 0x010101 repeats the grey in blue, green and red: 119 becomes 0x777777.
    for (auto [index, grey] : c.entries)
      EXPECT_EQ(LE(file, 54 + 4 * size_t(index)), uint32_t(grey * 0x010101)) << "entry " << index;
  }
}

TEST_F(BmpWriter, MapIsTakenOnlyForPaletteImages) {
  uint8_t map[3 * 2] = {10, 20, 30, 40, 50, 60};
  // Setting the map succeeds, as Prepare checks, but with photometric 1 it is not used: the
  // entries are the black and white of the ramp, not 10, 20, 30 and 40, 50, 60.
  const Bytes file =
      Write({.width = 1, .height = 1, .bitsPerSample = 1, .photometric = 1, .map = map}, {{0x80, 0, 0, 0}});
  EXPECT_EQ(LE(file, 54), 0u);
  EXPECT_EQ(LE(file, 58), 0xFFFFFFu);
}

TEST_F(BmpWriter, ResolutionIsWrittenInPixelsPerMetre) {
  struct Case {
    const char* why;
    int32_t unit;
    float resolution;
    uint32_t perMetre;
  };
  // An inch is 0.0254 m, so 72 per inch is 2834.6, rounded to 2835; per centimetre the factor is
  // 100. Values that cannot be stored give 0 rather than a wrapped number.
  const Case cases[] = {
      {"72 per inch", 2, 72.0f, 2835},
      {"300 per inch", 2, 300.0f, 11811},
      {"any unit but the centimetre counts as the inch", 1, 72.0f, 2835},
      {"28.35 per centimetre", 3, 28.35f, 2835},
      {"no unit given", 0, 72.0f, 0},
      {"not a number", 2, std::nanf(""), 0},
      {"beyond 32 bits", 3, 1e30f, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // The vertical resolution is half the horizontal, so writing one value into both header fields
    // would be caught.
    Settings s{.samples = 3,
               .photometric = 2,
               .unit = c.unit,
               .xResolution = c.resolution,
               .yResolution = c.resolution / 2};
    FormatObject object = Prepare(s);
    // Prepare skips the resolution when there is no unit, so it is set here; the header must still
    // hold 0.
    if (!c.unit) {
      EXPECT_TRUE(qvtest::SetReal(object.get(), QVFIELD_XRESOLUTION, c.resolution));
    }
    const Bytes row(4, 0);
    ASSERT_EQ(object->WRITEROW(0, row.data()), 1);
    object->CLOSE();
    const Bytes file = qvtest::ReadFile(path());
    EXPECT_EQ(LE(file, 38), c.perMetre);
    if (c.perMetre) {
      // Each direction is rounded on its own: 36 per inch gives 1417, while half of 2835 is
      // 1417.5, hence the tolerance of 1.
      EXPECT_NEAR(double(LE(file, 42)), c.perMetre / 2.0, 1.0);
    }
  }
}

TEST_F(BmpWriter, FieldAnswers) {
  FormatObject object = NewWriter();
  ASSERT_NE(object, nullptr);
  struct Case {
    int32_t field, value;
    int16_t answer;
  };
  // Orientation 1 is accepted here although ALLOWEDVALUES below names 5.
  const Case sets[] = {
      {QVFIELD_COMPRESSION, 0, 1},     {QVFIELD_COMPRESSION, 1, 0},
      {QVFIELD_ORIENTATION, 1, 1},     {QVFIELD_ORIENTATION, 5, 1},
      {QVFIELD_SAMPLESPERPIXEL, 1, 1}, {QVFIELD_SAMPLESPERPIXEL, 3, 1},
      {QVFIELD_SAMPLESPERPIXEL, 4, 0}, {QVFIELD_PLANARCONFIG, 1, 0},
      {QVFIELD_TILELENGTH, 1, 0},      {0, 0, 0},
  };
  for (const Case& c : sets) {
    QVFIELDVALUE cell = qv::FieldInteger(c.value);
    EXPECT_EQ(object->SETFIELD(c.field, &cell), c.answer) << c.field << " = " << c.value;
  }
  QVFIELDVALUE cell{};
  ASSERT_EQ(object->GETFIELD(QVFIELD_COMPRESSION, &cell), 1);
  EXPECT_STREQ(static_cast<const char*>(cell.pointer), "UNCOMPRESSED");
  EXPECT_EQ(object->GETFIELD(QVFIELD_IMAGEWIDTH, &cell), 0);

  ASSERT_EQ(object->ALLOWEDVALUES(QVFIELD_COMPRESSION, &cell), 1);
  // The answer is a list of names ended by a null pointer.
  const auto* names = static_cast<const char* const*>(cell.pointer);
  EXPECT_STREQ(names[0], "UNCOMPRESSED");
  EXPECT_EQ(names[1], nullptr);
  ASSERT_EQ(object->ALLOWEDVALUES(QVFIELD_ORIENTATION, &cell), 1);
  EXPECT_EQ(cell.integer, 5) << "rows bottom row first";
  ASSERT_EQ(object->ALLOWEDVALUES(QVFIELD_MAPCOMPONENTORDER, &cell), 1);
  EXPECT_EQ(cell.integer, 2) << "blue, green, red";
  ASSERT_EQ(object->ALLOWEDVALUES(QVFIELD_ROWSBYNUMBER, &cell), 1);
  EXPECT_EQ(cell.integer, 1) << "rows placed by number";
  // The 77 is a marker: the answer is 1, yet the cell must come back unchanged.
  cell = qv::FieldInteger(77);
  EXPECT_EQ(object->ALLOWEDVALUES(QVFIELD_FOURBYTERGB, &cell), 1);
  EXPECT_EQ(cell.integer, 77) << "no value written";
  for (int32_t field :
       {QVFIELD_BITSPERSAMPLE, QVFIELD_TILELENGTH, QVFIELD_MAPCOMPONENTBITS, QVFIELD_MAPLAYOUT})
    EXPECT_EQ(object->ALLOWEDVALUES(field, &cell), 0) << field;
}

TEST_F(BmpWriter, AFileWithoutRowsStaysEmptyAndASecondCloseDoesNothing) {
  FormatObject object = NewWriter();
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(object->OPEN(0), 0) << "only the write mode";
  ASSERT_EQ(object->OPEN(1), 1);
  // Size alone writes nothing, since the headers go out with the first row.
  qvtest::SetInteger(object.get(), QVFIELD_IMAGEWIDTH, 4);
  qvtest::SetInteger(object.get(), QVFIELD_IMAGEHEIGHT, 4);
  object->CLOSE();
  object->CLOSE();
  const uint8_t row[4] = {};
  EXPECT_EQ(object->WRITEROW(0, row), 0) << "closed";
  // The writer is destroyed before the file is read, so this also covers anything its destruction
  // might write.
  object.reset();
  EXPECT_TRUE(qvtest::ReadFile(path()).empty());
}

TEST_F(BmpWriter, SettingsABmpCannotHoldAreRefusedBeforeAnythingIsWritten) {
  struct Case {
    const char* why;
    Settings settings;
  };
  // The last case needs 150000 bytes a row, times 50000 rows: 7.5 billion bytes, well over 2 GB.
  const Case cases[] = {
      {"16 bits per sample", {.bitsPerSample = 16}},
      {"2 bits per sample", {.bitsPerSample = 2}},
      {"no bits per sample", {.bitsPerSample = 0}},
      {"three samples of 4 bits", {.bitsPerSample = 4, .samples = 3, .photometric = 2}},
      {"width 0", {.width = 0}},
      {"negative height", {.height = -3}},
      {"more than 2 GB of rows", {.width = 50000, .height = 50000, .samples = 3, .photometric = 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    FormatObject object = Prepare(c.settings);
    ASSERT_NE(object, nullptr);
    const Bytes row(1 << 16, 0);
    // Prepare expects the size and depth fields to be accepted one by one; the refusal comes with
    // the first row, when the settings are judged together.
    EXPECT_EQ(object->WRITEROW(0, row.data()), 0);
    EXPECT_EQ(object->WRITEROW(1, row.data()), 0) << "and every row after";
    object->CLOSE();
    EXPECT_TRUE(qvtest::ReadFile(path()).empty());
  }
  // A colour map deeper than a BMP's is refused when it is set.
  FormatObject object = Prepare({.bitsPerSample = 8, .photometric = 3});
  uint8_t map[3 * 256] = {};
  // No row has been written, so the depth can still change. The same map is refused at 16 bits and
  // accepted once the depth is back at 8.
  qvtest::SetInteger(object.get(), QVFIELD_BITSPERSAMPLE, 16);
  EXPECT_FALSE(qvtest::SetPointer(object.get(), QVFIELD_COLORMAP, map));
  qvtest::SetInteger(object.get(), QVFIELD_BITSPERSAMPLE, 8);
  EXPECT_FALSE(qvtest::SetPointer(object.get(), QVFIELD_COLORMAP, nullptr)) << "no map at all";
  EXPECT_TRUE(qvtest::SetPointer(object.get(), QVFIELD_COLORMAP, map));
}

}  // namespace
