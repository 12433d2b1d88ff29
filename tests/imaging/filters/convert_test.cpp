// Colour conversion: the gray formula, a conversion of every pair of colour-space kinds against
// hand-computed pixels, the two error diffusions against an independent implementation
// (tests/tools/diffusion_reference.py), the answers of QVCONVERTINPUT and NEWQVFCONVERT, rewinding,
// and sources whose rows are too short or whose memory runs out.
#include <gtest/gtest.h>

#include <vector>

#include "../rowtable.h"
#include "leakcheck.h"
#include "platform/testing.h"
#include "qv/qvconvert.h"
#include "qv/qvlut.h"

namespace {

using testing_rows::Log;
using testing_rows::PullBands;
using testing_rows::PullRows;
using testing_rows::Row;
using testing_rows::Rows;
using testing_rows::RowTable;
using testing_rows::Source;

// v, v, v, 255 for every value.
Row GrayPixels(const Row& values) {
  Row out;
  for (uint8_t v : values) out.insert(out.end(), {v, v, v, 255});
  return out;
}

// Pixels and their banded forms hold the same three colours. A case can therefore run twice, once
// with interleaved bytes and once with a plane per band, and expect the same output.
enum class Input { bitonal, gray, palette, rgb3, rgb4, rgb3Banded, rgb4Banded, nonVisual };

// Holds the colour spaces shared by the tests and builds the input tables. A converter made over a
// table from Make owns it, so a test deletes either the converter or, when a factory refused the
// input, the table itself. Both leave the counts balanced for TearDown.
class Conversions : public ::testing::Test {
 protected:
  // HUINIT comes first because the spaces are built on HUGRAY and HURGB. The spaces are made
  // before counts_.Take and are still alive at counts_.Verify, so they appear in both counts and
  // do not look like leaks.
  void SetUp() override {
    HUINIT();
    Log() = {};
    // The low byte is red: 0xFF0000FF converts to 255, 0, 0 and 0xFFFF0000 to 0, 0, 255. Indexes
    // 0, 1 and 2 are thus red, green and blue.
    const HURGB8 primaries[3] = {HURGB8(0xFF0000FF), HURGB8(0xFF00FF00), HURGB8(0xFFFF0000)};
    palette = HUSPACE(HUSPACEREPCONSTRUCTOR1(HURGB, 3, 0, primaries, "red, green, blue"));
    // Levels per channel. {3, 0, 0} gives a single ramp of three grays, and {2, 2, 2} gives 8
    // colours with red varying fastest: index = r + 2g + 4b, so white is 7, red 1, green 2 and
    // blue 4.
    const int32_t three[4] = {3, 0, 0, 0}, cube[4] = {2, 2, 2, 0};
    ramp3 = HUSPACE(HUSPACEREPCONSTRUCTOR2(HUGRAY, three, 0, HUBLACK, HUWHITE, "three grays"));
    cube2 = HUSPACE(HUSPACEREPCONSTRUCTOR2(HURGB, cube, 0, HUBLACK, HUWHITE, "eight colours"));
    counts_.Take();
  }
  void TearDown() override {
    // Runs before the spaces are dropped, matching the moment Take ran in SetUp. Dropping them
    // first would make the two counts differ.
    counts_.Verify();
    platform::testing::HeapResetFaults();
    // The members outlive this function, so their spaces are let go here, while the library is
    // still initialised, and not in the fixture's destructor after HUEXIT.
    palette = ramp3 = cube2 = HUSPACE();
    HUEXIT();
  }

  // Two equal rows of each fixture; the RGB pixels are white, red and green.
  RowTable* Make(Input which) {
    switch (which) {
      case Input::bitonal:
        // Ten pixels in two bytes: 0xA0 0xC0 is 1010 0000 11, and the last six bits are spare.
        return Source(10, QVPIXTYP(1), HUBITONAL, Rows(2, {0xA0, 0xC0}));
      case Input::gray:
        return Source(3, QVPIXTYP(2), HUGRAY, Rows(2, {0, 128, 255}));
      case Input::palette:
        return Source(3, QVPIXTYP(2), palette, Rows(2, {2, 0, 1}));
      case Input::rgb3:
        // A three-band pixel still takes four bytes. The fourth is the filler 0x11, so an output
        // of 255 there shows that the converter wrote the opacity itself, and did not copy the
        // byte.
        return Source(3, QVPIXTYP(3), HURGB,
                      Rows(2, {255, 255, 255, 0x11, 255, 0, 0, 0x11, 0, 255, 0, 0x11}));
      case Input::rgb4:
        // The fourth bytes 9, 8 and 7 differ from one another and from 255, so kept alpha can be
        // told from alpha that was made opaque or taken from the wrong pixel.
        return Source(3, QVPIXTYP(4), HURGB, Rows(2, {255, 255, 255, 9, 255, 0, 0, 8, 0, 255, 0, 7}));
      case Input::rgb3Banded:
        // One inner list per band, read down the columns: (255, 255, 255), (255, 0, 0), (0, 255,
        // 0) are white, red and green.
        return new RowTable(3, QVPIXTYP(3), HURGB,
                            {Rows(2, {255, 255, 0}), Rows(2, {255, 0, 255}), Rows(2, {255, 0, 0})});
      case Input::rgb4Banded:
        return new RowTable(
            3, QVPIXTYP(4), HURGB,
            {Rows(2, {255, 255, 0}), Rows(2, {255, 0, 255}), Rows(2, {255, 0, 0}), Rows(2, {9, 8, 7})});
      case Input::nonVisual:
        return Source(3, QVPIXTYP(2), HUNONE, Rows(2, {1, 2, 3}));
    }
    return nullptr;
  }

  HUSPACE palette, ramp3, cube2;
  limner::testing::LeakCheck counts_;  // heap, global blocks and handles
};

// In the last four cases the exact sum ends in .5: for {1, 13, 5} it is 7.631 + 0.57 + 0.299 =
// 8.5. Adding 0.5 and cutting gives 8 or 9 depending only on how the doubles round, so a reordered
// sum shows up as a gray one too high.
TEST_F(Conversions, GrayFormulaSumsInItsOwnOrder) {
  struct Case {
    uint8_t r, g, b, gray;
  };
  // The last four differ by one from the same products summed red first (checked with Python's
  // doubles): the order of the sum is part of the result.
  const Case cases[] = {
      {255, 255, 255, 255}, {255, 0, 0, 76},   {0, 255, 0, 150},    {0, 0, 255, 29},
      {0, 0, 0, 0},         {10, 20, 30, 18},  {200, 100, 50, 124}, {1, 13, 5, 8},
      {1, 39, 222, 48},     {2, 106, 120, 76}, {2, 78, 194, 68},
  };
  for (const Case& c : cases)
    EXPECT_EQ(qv::GrayOf(c.r, c.g, c.b), c.gray) << int(c.r) << "," << int(c.g) << "," << int(c.b);

  // The converter uses it too, for pixels and for bands.
  Row pixels, red, green, blue, expected;
  for (const Case& c : cases) {
    pixels.insert(pixels.end(), {c.r, c.g, c.b, 0});
    red.push_back(c.r);
    green.push_back(c.g);
    blue.push_back(c.b);
    expected.push_back(c.gray);
  }
  const int32_t n = int32_t(expected.size());
  // The converter takes the source over, so deleting the converter is enough. The output is one
  // byte per pixel, hence n bytes a row.
  auto* rgb = new QVIMAGECOLORCONVERT(Source(n, QVPIXTYP(3), HURGB, {pixels}), QVPIXTYP(2), HUGRAY, 0);
  EXPECT_EQ(PullRows(rgb, 1, size_t(n)), Rows{expected});
  delete rgb;
  auto* bands = new QVIMAGECOLORCONVERT(new RowTable(n, QVPIXTYP(3), HURGB, {{red}, {green}, {blue}}),
                                        QVPIXTYP(2), HUGRAY, 0);
  EXPECT_EQ(PullRows(bands, 1, size_t(n)), Rows{expected});
  delete bands;
}

// Builds each converter directly, with no factory choosing for it, and compares the first row of
// every output band with the expected bytes. It also checks the label, the number of band readers,
// how often the input was pulled and that the input dies with the converter.
TEST_F(Conversions, EveryPairOfKindsConvertsItsPixels) {
  struct Case {
    const char* why;
    Input input;
    int16_t type;
    const HUSPACE* space;
    int16_t banded;
    std::vector<Row> bands;  // the first output row of every band reader
  };
  const Row bits = {255, 0, 255, 0, 0, 0, 0, 0, 255, 255};  // 0xA0 0xC0, width 10
  const Row opaque = {255, 255, 255};
  // Inversion flips the spare bits too: 0xC0 becomes 0x3F. Bits sent to a table become the indexes
  // 0 and 1, not the nearest colours, so ramp3 receives 1 and not 2. Bitonal targets are diffused:
  // grays 29, 76, 150 give 29 clear, 76 + 12 = 88 clear, then 150 + 38 = 188 set, which is 001 or
  // 0x20. Where RGBA pixels are handed on as RGB, the fourth bytes 9, 8, 7 stay as they were,
  // since three-band pixels do not use them.
  const Case cases[] = {
      {"1 bitonal inverted", Input::bitonal, 1, &HUBITONAL, 0, {{0x5F, 0x3F}}},
      {"2 bitonal to gray", Input::bitonal, 2, &HUGRAY, 0, {bits}},
      {"3 bitonal to palette indexes", Input::bitonal, 2, &ramp3, 0, {{1, 0, 1, 0, 0, 0, 0, 0, 1, 1}}},
      {"3 bitonal to non-visual", Input::bitonal, 2, &HUNONE, 0, {{1, 0, 1, 0, 0, 0, 0, 0, 1, 1}}},
      {"4 bitonal to RGB pixels", Input::bitonal, 3, &HURGB, 0, {GrayPixels(bits)}},
      {"4 bitonal to RGB bands", Input::bitonal, 4, &HURGB, 1, {bits, bits, bits, Row(10, 255)}},
      {"5 gray to bitonal", Input::gray, 1, &HUBITONAL, 0, {{0x60}}},
      {"6 gray to gray hands on", Input::gray, 2, &HUGRAY, 0, {{0, 128, 255}}},
      {"7 gray to a ramp", Input::gray, 2, &ramp3, 0, {{0, 1, 2}}},
      {"8 gray to RGB pixels", Input::gray, 3, &HURGB, 0, {GrayPixels({0, 128, 255})}},
      {"8 gray to RGB bands",
       Input::gray,
       4,
       &HURGB,
       1,
       {{0, 128, 255}, {0, 128, 255}, {0, 128, 255}, opaque}},
      {"9 palette to bitonal", Input::palette, 1, &HUBITONAL, 0, {{0x20}}},  // grays 29, 76, 150
      {"10 palette to gray", Input::palette, 2, &HUGRAY, 0, {{29, 76, 150}}},
      {"11 palette to a cube", Input::palette, 2, &cube2, 0, {{4, 1, 2}}},
      {"12 palette to RGB pixels",
       Input::palette,
       3,
       &HURGB,
       0,
       {{0, 0, 255, 255, 255, 0, 0, 255, 0, 255, 0, 255}}},
      {"12 palette to RGB bands",
       Input::palette,
       4,
       &HURGB,
       1,
       {{0, 255, 0}, {0, 0, 255}, {255, 0, 0}, opaque}},
      {"13 RGB pixels to bitonal", Input::rgb3, 1, &HUBITONAL, 0, {{0xA0}}},  // grays 255, 76, 150
      {"13 RGB bands to bitonal", Input::rgb3Banded, 1, &HUBITONAL, 0, {{0xA0}}},
      {"14 RGB pixels to gray", Input::rgb3, 2, &HUGRAY, 0, {{255, 76, 150}}},
      {"14 RGB bands to gray", Input::rgb3Banded, 2, &HUGRAY, 0, {{255, 76, 150}}},
      {"15 RGB pixels to a cube", Input::rgb3, 2, &cube2, 0, {{7, 1, 2}}},
      {"15 RGB bands to a cube", Input::rgb3Banded, 2, &cube2, 0, {{7, 1, 2}}},
      {"16 four bands into pixels",
       Input::rgb4Banded,
       4,
       &HURGB,
       0,
       {{255, 255, 255, 9, 255, 0, 0, 8, 0, 255, 0, 7}}},
      {"16 three bands into pixels",
       Input::rgb3Banded,
       4,
       &HURGB,
       0,
       {{255, 255, 255, 255, 255, 0, 0, 255, 0, 255, 0, 255}}},
      {"16 four bands into three handed on",
       Input::rgb4Banded,
       3,
       &HURGB,
       1,
       {{255, 255, 0}, {255, 0, 255}, {255, 0, 0}}},
      {"16 three bands into four",
       Input::rgb3Banded,
       4,
       &HURGB,
       1,
       {{255, 255, 0}, {255, 0, 255}, {255, 0, 0}, opaque}},
      {"16 four bands into four keep alpha",
       Input::rgb4Banded,
       4,
       &HURGB,
       1,
       {{255, 255, 0}, {255, 0, 255}, {255, 0, 0}, {9, 8, 7}}},
      {"16 RGBA pixels into bands",
       Input::rgb4,
       4,
       &HURGB,
       1,
       {{255, 255, 0}, {255, 0, 255}, {255, 0, 0}, {9, 8, 7}}},
      {"16 RGB pixels into four bands",
       Input::rgb3,
       4,
       &HURGB,
       1,
       {{255, 255, 0}, {255, 0, 255}, {255, 0, 0}, opaque}},
      {"16 RGBA pixels into RGB handed on",
       Input::rgb4,
       3,
       &HURGB,
       0,
       {{255, 255, 255, 9, 255, 0, 0, 8, 0, 255, 0, 7}}},
      {"16 RGBA pixels into RGBA keep alpha",
       Input::rgb4,
       4,
       &HURGB,
       0,
       {{255, 255, 255, 9, 255, 0, 0, 8, 0, 255, 0, 7}}},
      {"16 RGB pixels made opaque",
       Input::rgb3,
       4,
       &HURGB,
       0,
       {{255, 255, 255, 255, 255, 0, 0, 255, 0, 255, 0, 255}}},
      {"16 RGB pixels into RGB",
       Input::rgb3,
       3,
       &HURGB,
       0,
       {{255, 255, 255, 255, 255, 0, 0, 255, 0, 255, 0, 255}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Log() = {};
    auto* converter = new QVIMAGECOLORCONVERT(Make(c.input), QVPIXTYP(c.type), *c.space, c.banded);
    EXPECT_EQ(converter->PIXTYP(), c.type);
    EXPECT_TRUE(converter->COLORSPACE()->EQUAL(c.space->REP()));
    // Stops the test on a mismatch, because the loop below indexes the pulled bands by the
    // expected count.
    ASSERT_EQ(converter->bandReaderCount, int32_t(c.bands.size()));
    std::vector<Rows> out = PullBands(converter, 2, c.bands[0].size());
    for (size_t b = 0; b < c.bands.size(); ++b) {
      SCOPED_TRACE(b);
      ASSERT_EQ(out[b][0].size(), c.bands[b].size());
      // Only the first row is compared. Both input rows are equal, but a diffusion carries errors
      // into the second, so its output need not repeat the first.
      EXPECT_EQ(out[b][0], c.bands[b]);
      // Here b counts output bands while pulls is kept per input band. When four bands are made
      // from one, pulls[1] to pulls[3] stay 0, so this is an upper limit; the exact count is
      // checked for band 0 after the loop.
      EXPECT_LE(Log().pulls[b], 2) << "never more than one input row per output row";
    }
    EXPECT_EQ(Log().pulls[0], 2);
    delete converter;
    EXPECT_EQ(Log().destroyed, 1);
  }
}

// A table of two entries from index 0 is a bitonal space; over 8-bit pixels its bytes are indexes
// into the table, not packed bits, so it converts as a palette does.
TEST_F(Conversions, TwoEntryTableOverBytesConvertsAsAPalette) {
  const HURGB8 colours[2] = {HURGB8(0xFF0000FFu), HURGB8(0xFFFF0000u)};  // red, blue
  HUSPACE twoEntries(HUSPACEREPCONSTRUCTOR1(HURGB, 2, 0, colours, "red and blue"));
  // Guards the premise: if the space were not of the bitonal kind, the cases below would pass
  // without testing anything special.
  ASSERT_EQ(twoEntries->KIND(), HUKIND_BITONAL);
  struct Case {
    const char* why;
    int16_t type;
    const HUSPACE* space;
    Row expected;
  };
  // Indexes 1, 0, 1 are blue, red, blue, so the grays are 29, 76, 29. Read as packed bits, the
  // first byte 0x01 would give three clear pixels instead, and all three would look alike.
  const Case cases[] = {
      {"to RGB pixels", 3, &HURGB, {0, 0, 255, 255, 255, 0, 0, 255, 0, 0, 255, 255}},
      {"to gray", 2, &HUGRAY, {29, 76, 29}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    QVF* converted =
        NEWQVFCONVERT(Source(3, QVPIXTYP(2), twoEntries, Rows(1, {1, 0, 1})), *c.space, QVPIXTYP(c.type));
    ASSERT_NE(converted, nullptr);
    EXPECT_EQ(PullRows(converted, 1, c.expected.size())[0], c.expected);
    delete converted;
  }
}

// A converter for an unsupported pair can still be constructed and owns its input. The refusal
// shows as a null band reader and as null from GETNEXTROW, so a caller that builds one directly
// has to look at bandReaders.
TEST_F(Conversions, PairsWithoutAStepHaveNoBandReader) {
  struct Case {
    const char* why;
    Input input;
    const HUSPACE* relabel;  // the input's space instead of its own, when given
    int16_t type;
    const HUSPACE* space;
  };
  const Case cases[] = {
      {"non-visual source", Input::nonVisual, nullptr, 2, &HUGRAY},
      {"gray to non-visual", Input::gray, nullptr, 2, &HUNONE},
      {"RGB to non-visual", Input::rgb3, nullptr, 3, &HUNONE},
      {"gray to gray in four-byte pixels", Input::rgb3, &HUGRAY, 2, &HUGRAY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    RowTable* input = Make(c.input);
    // Must come before the converter is made, because the constructor picks the step from the
    // input's space and pixel type. The last case depends on it: four-byte pixels labelled gray
    // match no step.
    if (c.relabel) input->SETCOLORSPACE(*c.relabel);
    auto* converter = new QVIMAGECOLORCONVERT(input, QVPIXTYP(c.type), *c.space, 0);
    EXPECT_EQ(converter->bandReaders[0], nullptr);
    EXPECT_EQ(converter->GETNEXTROW(), nullptr);
    delete converter;
  }
}

TEST_F(Conversions, BitonalDiffusionRunsSerpentine) {
  // A constant 128: the first sum is 128 (set, error -127), the second 128 - 55 = 73 (clear).
  auto* flat =
      new QVIMAGECOLORCONVERT(Source(4, QVPIXTYP(2), HUGRAY, {Row(4, 128)}), QVPIXTYP(1), HUBITONAL, 0);
  // The third pixel gets about 31 from the 73 left over: 159, set, error -96. The fourth is 128 -
  // 42 = 86, clear. The row is 1010 in the upper half of the byte, 0xA0.
  EXPECT_EQ(PullRows(flat, 1, 1), (Rows{{0xA0}}));
  delete flat;

  // Rows of width 10 alternate direction; the last byte keeps its six spare bits clear. The fourth
  // pull passes the last row and rewinds: the row counter starts again, the error row is kept.
  Rows ramp;
  for (int r = 0; r < 3; ++r) {
    Row row;
    // The modulo makes the third row wrap: it climbs from 80 to 255 at pixel 7 and falls to 24 at
    // pixel 8, so the diffusion also meets a sharp edge.
    for (int j = 0; j < 10; ++j) row.push_back(uint8_t((j * 25 + r * 40) % 256));
    ramp.push_back(row);
  }
  // The fourth entry comes from the same pixels as the first. It differs, 37 against 11, because
  // the errors left by the third row are still in place when the ramp starts again.
  const Rows expected = {{11, 192}, {22, 128}, {111, 0}, {37, 192}};
  // Three equal bands have the gray of any one of them, so the banded input must give the same
  // bits as the gray one.
  for (Input banding : {Input::gray, Input::rgb3Banded}) {
    SCOPED_TRACE(int(banding));
    QVREADCONTEXT* input = banding == Input::gray ? Source(10, QVPIXTYP(2), HUGRAY, ramp)
                                                  : new RowTable(10, QVPIXTYP(3), HURGB, {ramp, ramp, ramp});
    auto* converter = new QVIMAGECOLORCONVERT(input, QVPIXTYP(1), HUBITONAL, 0);
    // Ten pixels need two bytes, but a row is padded to four. The comparison below covers the
    // padding as well, which has to be 0.
    EXPECT_EQ(converter->BYTESPERROW(), 4);
    EXPECT_EQ(PullRows(converter, 4, 4),
              (Rows{{11, 192, 0, 0}, {22, 128, 0, 0}, {111, 0, 0, 0}, {37, 192, 0, 0}}));
    // An explicit rewind does the same.
    converter->RESTORE();
    // Compared with expected[3] and not expected[0]: RESTORE restarts the rows but does not clear
    // the carried errors, so the first ramp row does not come out as 11, 192 again.
    EXPECT_EQ(PullRows(converter, 1, 2)[0], expected[3]);
    delete converter;
  }
}

// Diffuses onto spaces with several levels, first a single gray channel and then three channels at
// once. The output bytes are palette indexes, so they include the first index of the space.
TEST_F(Conversions, PaletteDiffusionMapsOntoLevels) {
  const int32_t six[4] = {6, 0, 0, 0}, cube[4] = {3, 2, 2, 0};
  // Levels are 51 apart and indexes start at 40, so black is 40 and white is 45: the input 0, 255
  // gives 40, 45.
  HUSPACE ramp6(HUSPACEREPCONSTRUCTOR2(HUGRAY, six, 40, HUBLACK, HUWHITE, "six grays"));
  // 3 × 2 × 2 = 12 colours from index 100. Unequal channel sizes reveal a mix-up of channels that
  // an even cube could hide.
  HUSPACE cube3(HUSPACEREPCONSTRUCTOR2(HURGB, cube, 100, HUBLACK, HUWHITE, "twelve colours"));
  struct Case {
    const char* why;
    const HUSPACE* target;
    Rows gray;     // gray input rows
    Rows indexes;  // output rows
  };
  const Case cases[] = {
      // 96 lies more than a quarter step below 128: level 0, error 96 carried (7/16: 42), so the 60
      // beside it becomes 102 and level 1. 97 goes to level 1 with error -31 (7/16: -13).
      {"three levels: 96 goes down", &ramp3, {{96, 60}}, {{0, 1}}},
      {"three levels: 97 goes up", &ramp3, {{97, 60}}, {{1, 0}}},
      {"three levels, two rows",
       &ramp3,
       {{96, 60, 97, 60, 200, 30}, {97, 60, 96, 60, 10, 250}},
       {{0, 1, 0, 1, 1, 0}, {1, 0, 1, 0, 0, 2}}},
      {"six levels from index 40",
       &ramp6,
       {{30, 40, 128, 250, 5, 77, 180}, {0, 255, 100, 101, 102, 103, 104}},
       {{40, 41, 42, 45, 40, 41, 44}, {40, 45, 42, 42, 42, 42, 42}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const int32_t width = int32_t(c.gray[0].size());
    auto* converter =
        new QVIMAGECOLORCONVERT(Source(width, QVPIXTYP(2), HUGRAY, c.gray), QVPIXTYP(2), *c.target, 0);
    EXPECT_EQ(PullRows(converter, int(c.indexes.size()), size_t(width)), c.indexes);
    delete converter;
  }

  // Three channels onto a 3 × 2 × 2 cube, from pixels and from bands alike.
  const std::vector<std::vector<Row>> pixels = {
      {{200, 10, 90}, {60, 140, 250}, {128, 128, 128}, {0, 255, 30}},
      {{90, 90, 90}, {255, 0, 127}, {10, 200, 60}, {240, 240, 5}}};
  // The same pixels are laid out twice, as four-byte pixels with a filler of 0 and as three
  // separate bands, so that one set of expected indexes serves both.
  Rows packed;
  std::vector<Rows> bands(3);
  for (const auto& row : pixels) {
    Row line;
    for (const Row& p : row) line.insert(line.end(), {p[0], p[1], p[2], 0});
    packed.push_back(line);
    for (int b = 0; b < 3; ++b) {
      Row band;
      for (const Row& p : row) band.push_back(p[b]);
      bands[b].push_back(band);
    }
  }
  // Index = 100 + r + 3g + 6b, with r in 0..2 and g and b in 0..1. The second pixel of the first
  // row, 60, 140, 250, lands on 106, which is blue alone; the last pixel, 240, 240, 5, lands on
  // 105, full red and green.
  const Rows expected = {{101, 106, 101, 103}, {101, 108, 103, 105}};
  auto* fromPixels = new QVIMAGECOLORCONVERT(Source(4, QVPIXTYP(3), HURGB, packed), QVPIXTYP(2), cube3, 0);
  EXPECT_EQ(PullRows(fromPixels, 2, 4), expected);
  delete fromPixels;
  auto* fromBands =
      new QVIMAGECOLORCONVERT(new RowTable(4, QVPIXTYP(3), HURGB, bands), QVPIXTYP(2), cube3, 0);
  EXPECT_EQ(PullRows(fromBands, 2, 4), expected);
  delete fromBands;
}

// Both converters are alive together and are pulled in turn. If they shared one expansion table,
// the one built second would spoil the first, and 1 would come out as 255 or the reverse.
TEST_F(Conversions, EachStepUsesItsOwnTable) {
  // The same bits, to palette indexes and to gray at the same time.
  auto* indexes = new QVIMAGECOLORCONVERT(Make(Input::bitonal), QVPIXTYP(2), ramp3, 0);
  auto* grays = new QVIMAGECOLORCONVERT(Make(Input::bitonal), QVPIXTYP(2), HUGRAY, 0);
  for (int row = 0; row < 2; ++row) {
    EXPECT_EQ(PullRows(indexes, 1, 10)[0], (Row{1, 0, 1, 0, 0, 0, 0, 0, 1, 1}));
    EXPECT_EQ(PullRows(grays, 1, 10)[0], (Row{255, 0, 255, 0, 0, 0, 0, 0, 255, 255}));
  }
  delete indexes;
  delete grays;
}

// QVCONVERTINPUT hands back the input itself where a label is enough, otherwise a look-up or a
// converter that owns it, or null. Each case checks which of these came back and who has to delete
// the input afterwards.
TEST_F(Conversions, ConvertInputAnswersAsLittleAsNeeded) {
  // "same" and "relabelled" both mean the input pointer came back; they differ only in whether its
  // colour space changed. An object of an unexpected class is also counted as "none".
  enum class Answer { same, relabelled, lut, converter, none };
  // Of the RGB kind but with a representation of its own, so a converter or relabelling that
  // replaced it by HURGB would be noticed.
  HUSPACE otherRgb(new HUNAMEDSPACEREP(HUKIND_RGB, 0, "another RGB"));
  struct Case {
    const char* why;
    Input input;
    // As the cases use it, kind is 0 for non-visual, 1 bitonal, 2 palette, 3 gray and 4 RGB; 9
    // stands for a value with no meaning.
    int16_t type, kind, banded;
    Answer answer;
    const HUSPACE* space;  // of the answer
    int32_t readers;       // band readers of the answer
    bool ownRgb = false;   // the input relabelled with an RGB space of its own first
  };
  // A request for a palette is met only by an input that has one already or by bits, which become
  // the indexes 0 and 1 under HUBITONAL. Gray and RGB are refused, as the call names no palette to
  // map them onto. The pixel type has to suit the kind too: gray in one-bit pixels is refused.
  const Case cases[] = {
      {"already so", Input::gray, 2, 3, 0, Answer::same, &HUGRAY, 1},
      {"one band is never banded", Input::gray, 2, 3, 1, Answer::same, &HUGRAY, 1},
      {"an RGB space of its own is kept", Input::rgb3, 3, 4, 0, Answer::same, &otherRgb, 1, true},
      {"a kind without a meaning keeps the space", Input::rgb3, 3, 9, 0, Answer::same, &HURGB, 1},
      {"a palette is already a palette", Input::palette, 2, 2, 0, Answer::same, &palette, 1},
      {"non-visual labelled gray in place", Input::nonVisual, 2, 3, 0, Answer::relabelled, &HUGRAY, 1},
      {"gray labelled non-visual in place", Input::gray, 2, 0, 0, Answer::relabelled, &HUNONE, 1},
      {"bits as indexes of a bitonal space", Input::bitonal, 2, 1, 0, Answer::lut, &HUBITONAL, 1},
      {"bits as palette indexes", Input::bitonal, 2, 2, 0, Answer::lut, &HUBITONAL, 1},
      {"bits as gray", Input::bitonal, 2, 3, 0, Answer::converter, &HUGRAY, 1},
      {"RGB banded", Input::rgb3, 3, 4, 1, Answer::converter, &HURGB, 3},
      {"RGB as gray", Input::rgb3, 2, 3, 0, Answer::converter, &HUGRAY, 1},
      {"RGB bands as pixels", Input::rgb4Banded, 4, 4, 0, Answer::converter, &HURGB, 1},
      {"palette as RGB", Input::palette, 3, 4, 0, Answer::converter, &HURGB, 1},
      {"no palette for RGB", Input::rgb3, 2, 2, 0, Answer::none, nullptr, 0},
      {"no palette for gray", Input::gray, 2, 2, 0, Answer::none, nullptr, 0},
      {"bits do not fit gray", Input::rgb3, 1, 3, 0, Answer::none, nullptr, 0},
      {"no step from non-visual", Input::nonVisual, 3, 4, 0, Answer::none, nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    RowTable* input = Make(c.input);
    if (c.ownRgb) input->SETCOLORSPACE(otherRgb);
    // Taken before the call, because relabelling happens in place on the same object; afterwards
    // the old space could no longer be read from the input.
    const HUSPACE before = input->COLORSPACE();
    QVF* answer = QVCONVERTINPUT(input, c.type, c.kind, c.banded);
    Answer got = !answer ? Answer::none
                 : answer == input
                     ? (before->EQUAL(answer->COLORSPACE().REP()) ? Answer::same : Answer::relabelled)
                 : dynamic_cast<QVFLUT*>(answer)              ? Answer::lut
                 : dynamic_cast<QVIMAGECOLORCONVERT*>(answer) ? Answer::converter
                                                              : Answer::none;
    EXPECT_EQ(int(got), int(c.answer));
    if (!answer) {
      // Null has to mean that nothing was taken over: the input is still alive and is deleted by
      // the caller.
      EXPECT_EQ(Log().destroyed, 0);
      delete input;  // still the caller's
      Log() = {};
      continue;
    }
    EXPECT_TRUE(answer->COLORSPACE()->EQUAL(c.space->REP()));
    EXPECT_EQ(answer->PIXTYP(), c.type);
    EXPECT_EQ(answer->CASTTOREADCONTEXT()->bandReaderCount, c.readers);
    if (c.answer == Answer::lut) {
      EXPECT_EQ(PullRows(answer, 1, 10)[0], (Row{1, 0, 1, 0, 0, 0, 0, 0, 1, 1}));
    }
    delete answer;
    // Holds for every non-null answer: either the answer is the input, or it owns the input and
    // deletes it along with itself.
    EXPECT_EQ(Log().destroyed, 1);
    Log() = {};
  }
  EXPECT_EQ(QVCONVERTINPUT(nullptr, 2, 3, 0), nullptr);
}

// NEWQVFCONVERT is given a target space rather than a kind, so it can use a palette's indexes
// directly. The cases cover relabelling, look-up tables, real converters and refusals, with a null
// answer again leaving the input to the caller.
TEST_F(Conversions, ConvertFactoryTakesPaletteShortcuts) {
  enum class Answer { same, relabelled, lut, converter, none };
  const HURGB8 two[2] = {HURGB8(0xFF000000), HURGB8(0xFFFFFFFF)};
  HUSPACE at16(HUSPACEREPCONSTRUCTOR1(HUGRAY, 2, 16, two, "two at 16"));
  HUSPACE pair(HUSPACEREPCONSTRUCTOR1(HUGRAY, 2, 0, two, "two at 0"));
  // The entries are not given, so only the count matters here: 256 entries from index 0 take in
  // every byte value, and indexes of a smaller palette can be kept as they are.
  HUSPACE wide(HUSPACEREPCONSTRUCTOR1(HURGB, 256, 0, nullptr, "all 256"));
  HUSPACE myGray(new HUNAMEDSPACEREP(HUKIND_GRAY, 0, "my gray"));
  struct Case {
    const char* why;
    // The whole table is built before the loop, so every input exists at once. Each turn must
    // therefore delete its own, directly or through the answer, or it is left over in TearDown.
    RowTable* input;
    const HUSPACE* target;
    // 0 leaves the pixel type to the factory, and outType says which one it chose; a type that
    // does not suit the target, such as 2 for RGB, is refused.
    int16_t type;
    Answer answer;
    const HUSPACE* space;  // of the answer
    int16_t outType;
    Row row;  // the answer's first row
  };
  // With entries at 16 and 17, a clear bit becomes 16 and a set bit 17. Spreading two entries over
  // 256 sends index 0 to 0 and any other index to 255, so 1, 2 and 200 all give 255. The gray
  // target of its own is not matched exactly: the answer carries HUGRAY.
  const Case cases[] = {
      {"bits into a two-entry palette at 16",
       Make(Input::bitonal),
       &at16,
       0,
       Answer::lut,
       &at16,
       2,
       {17, 16, 17, 16, 16, 16, 16, 16, 17, 17}},
      {"non-visual indexes take the palette",
       Make(Input::nonVisual),
       &palette,
       0,
       Answer::relabelled,
       &palette,
       2,
       {1, 2, 3}},
      {"the same palette", Make(Input::palette), &palette, 2, Answer::same, &palette, 2, {2, 0, 1}},
      {"a palette keeps its indexes",
       Make(Input::palette),
       &wide,
       0,
       Answer::relabelled,
       &wide,
       2,
       {2, 0, 1}},
      {"two entries spread over 256",
       Source(6, QVPIXTYP(2), pair, {{0, 1, 2, 200, 255, 0}}),
       &wide,
       0,
       Answer::lut,
       &wide,
       2,
       {0, 255, 255, 255, 255, 0}},
      {"no palette for gray", Make(Input::gray), &palette, 0, Answer::none, nullptr, 0, {}},
      {"no palette for RGB", Make(Input::rgb3), &cube2, 0, Answer::none, nullptr, 0, {}},
      {"no palette for gray, ramp or not", Make(Input::gray), &ramp3, 0, Answer::none, nullptr, 0, {}},
      {"gray to bitonal diffuses",
       Source(4, QVPIXTYP(2), HUGRAY, {Row(4, 128)}),
       &HUBITONAL,
       0,
       Answer::converter,
       &HUBITONAL,
       1,
       {0xA0}},
      {"gray to RGB pixels", Make(Input::gray), &HURGB, 0, Answer::converter, &HURGB, 3,
       GrayPixels({0, 128, 255})},
      {"a gray target not mapped is labelled HUGRAY",
       Make(Input::rgb3),
       &myGray,
       0,
       Answer::converter,
       &HUGRAY,
       2,
       {255, 76, 150}},
      {"four bands banded to gray use three",
       Make(Input::rgb4Banded),
       &HUGRAY,
       0,
       Answer::converter,
       &HUGRAY,
       2,
       {255, 76, 150}},
      {"bytes do not fit RGB", Make(Input::rgb3), &HURGB, 2, Answer::none, nullptr, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Log() = {};
    const HUSPACE before = c.input->COLORSPACE();
    QVF* answer = NEWQVFCONVERT(c.input, *c.target, QVPIXTYP(c.type));
    Answer got = !answer ? Answer::none
                 : answer == c.input
                     ? (before->EQUAL(answer->COLORSPACE().REP()) ? Answer::same : Answer::relabelled)
                 : dynamic_cast<QVFLUT*>(answer)              ? Answer::lut
                 : dynamic_cast<QVIMAGECOLORCONVERT*>(answer) ? Answer::converter
                                                              : Answer::none;
    EXPECT_EQ(int(got), int(c.answer));
    if (!answer) {
      delete c.input;  // still the caller's
      continue;
    }
    EXPECT_TRUE(answer->COLORSPACE()->EQUAL(c.space->REP()));
    EXPECT_EQ(answer->PIXTYP(), c.outType);
    EXPECT_EQ(PullRows(answer, 1, c.row.size())[0], c.row);
    // c.input is still valid here because the answer owns it, so this has to stay ahead of the
    // delete below.
    if (c.input->bandReaderCount == 4) {
      EXPECT_EQ(Log().pulls[3], 0) << "the alpha band is not read";
    }
    delete answer;
    EXPECT_EQ(Log().destroyed, 1);
  }
  EXPECT_EQ(NEWQVFCONVERT(nullptr, HURGB, QVPIXTYP(0)), nullptr);
}

// Four pulls on three rows: the fourth finds none left, rewinds the input once and returns the
// first row again. That row is then used up, which leaves 2 remaining and not 3.
TEST_F(Conversions, PullingPastTheLastRowRewindsTheInput) {
  Rows rows = {{10, 20}, {30, 40}, {50, 60}};
  QVF* converter = NEWQVFCONVERT(Source(2, QVPIXTYP(2), HUGRAY, rows), HURGB, QVPIXTYP(0));
  ASSERT_NE(converter, nullptr);
  EXPECT_EQ(converter->ROWSREMAINING(), 3);
  Rows out = PullRows(converter, 4, 8);
  EXPECT_EQ(out[3], GrayPixels({10, 20}));
  EXPECT_EQ(out[2], GrayPixels({50, 60}));
  EXPECT_EQ(Log().restores, 1);
  EXPECT_EQ(converter->ROWSREMAINING(), 2);
  delete converter;
}

TEST_F(Conversions, ShortOrMissingInputRowsGiveNoRow) {
  struct Case {
    const char* why;
    int32_t width;
    int16_t inType;
    const HUSPACE* inSpace;
    int32_t rowBytes;  // of the input's rows: less than the step reads
    int16_t type;
    const HUSPACE* space;
  };
  // Each width needs more bytes than the rows hold: 100 bits take 13 bytes against 4, 40 gray
  // pixels take 40 against 4, and 8 four-byte pixels take 32 against 8.
  const Case cases[] = {
      {"bits to gray", 100, 1, &HUBITONAL, 4, 2, &HUGRAY},
      {"bits inverted", 100, 1, &HUBITONAL, 4, 1, &HUBITONAL},
      {"gray to bitonal", 40, 2, &HUGRAY, 4, 1, &HUBITONAL},
      {"gray to RGB", 40, 2, &HUGRAY, 4, 3, &HURGB},
      {"RGB labelled pixels in one-byte rows", 8, 3, &HURGB, 8, 2, &HUGRAY},
      {"RGB to a cube", 8, 3, &HURGB, 8, 2, &cube2},
      {"palette to RGB", 40, 2, &palette, 4, 3, &HURGB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    auto* input = new RowTable(c.width, QVPIXTYP(c.inType), *c.inSpace,
                               {Rows(2, Row(size_t(c.rowBytes), 0x55))}, c.rowBytes);
    auto* converter = new QVIMAGECOLORCONVERT(input, QVPIXTYP(c.type), *c.space, 0);
    // Makes sure a step was found, so the null row that follows comes from the length of the input
    // row and not from an unsupported pair.
    ASSERT_NE(converter->bandReaders[0], nullptr);
    EXPECT_EQ(converter->GETNEXTROW(), nullptr);
    delete converter;
  }
  // A source that claims a negative width gets no converter at all.
  auto* odd = new RowTable(-5, QVPIXTYP(2), HUGRAY, {Rows(1, Row(4, 0))}, 4);
  EXPECT_EQ(QVCONVERTINPUT(odd, 3, HUKIND_RGB, 0), nullptr);
  delete odd;
}

// Fails one allocation at a time, each round one later than the last, so every allocation on the
// way to an answer gets its turn. A refusal must leave the input usable, and the same table is
// offered again in the next round.
TEST_F(Conversions, FactoriesAnswerNullWhenMemoryRunsOut) {
  platform::testing::ScriptedMessageBoxes boxes;  // every out-of-memory box answered Ignore
  struct Case {
    const char* why;
    Input input;
    int16_t type, kind;
  };
  const Case cases[] = {
      {"a look-up table", Input::bitonal, 2, 1},
      {"a banded converter", Input::rgb3, 4, 4},
      {"a diffusion", Input::palette, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    int refused = 0, made = 0;
    // Replaced only after a success, when the answer has taken it and deleted it. After a refusal
    // the same object goes into the next round, which would go wrong if the failed call had kept
    // or freed it.
    RowTable* input = Make(c.input);
    for (long successes = 0; successes < 40; ++successes) {
      platform::testing::HeapFailAfter(successes, 1);
      QVF* answer = QVCONVERTINPUT(input, c.type, c.kind, 1);
      // Ends the fault before anything else runs; otherwise an allocation in the checks or in
      // PullRows could be the one that fails.
      platform::testing::HeapResetFaults();
      if (!answer) {
        ++refused;
        // Each earlier success destroyed exactly one input along with its answer, so the count
        // equals made as long as no refusal destroyed one.
        EXPECT_EQ(Log().destroyed, made) << "a refused input is left alone";
        continue;
      }
      ++made;
      EXPECT_FALSE(PullRows(answer, 1, 1)[0].empty());
      delete answer;
      input = Make(c.input);
    }
    // Both outcomes have to occur. Without a refusal no allocation was hit, and without a success
    // 40 rounds were too few to get past the last one.
    EXPECT_GT(refused, 0);
    EXPECT_GT(made, 0);
    delete input;
    Log() = {};
  }
  // The palette shortcut's table, too.
  int refused = 0;
  RowTable* input = Make(Input::bitonal);
  for (long successes = 0; successes < 12; ++successes) {
    platform::testing::HeapFailAfter(successes, 1);
    QVF* answer = NEWQVFCONVERT(input, ramp3, QVPIXTYP(0));
    platform::testing::HeapResetFaults();
    if (!answer) {
      ++refused;
      continue;
    }
    // Set bits become 2, the white end of the three grays, where a converter built directly for
    // ramp3 writes 1. The factory's table maps bits to the ends of the palette.
    EXPECT_EQ(PullRows(answer, 1, 10)[0], (Row{2, 0, 2, 0, 0, 0, 0, 0, 2, 2}));
    delete answer;
    input = Make(Input::bitonal);
  }
  EXPECT_GT(refused, 0);
  // There is always one input left over: either the last call was refused, or a new one was made
  // after the last success.
  delete input;
}

}  // namespace
