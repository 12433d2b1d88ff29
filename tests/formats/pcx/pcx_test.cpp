// The PCX reader and writer: files of every plane and depth from ppmtopcx, ImageMagick and PIL read
// as PIL and netpbm read them; files built here for the cases only the layout decides (padding,
// planes, runs across rows, the built-in palette); hostile headers and data refused or failed; and
// the files we write, checked byte by byte and in PIL, netpbm and ImageMagick.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "formatroad.h"

namespace {

using formatroad::Bytes;

// Checks a PCX reader and writer at two levels. The PcxModule tests lay files out in memory from a
// PcxLayout, hand them through Open to the reader module's format object, and compare its fields
// and rows with values worked out by hand; the writer tests run the other way and compare the
// bytes on disk. The PcxRoad tests use the whole library and compare its pixels with those of
// outside programs. The module fixture owns both modules and the current channel, and the tests
// let each format object go before the next Open replaces that channel or the modules are
// unloaded.
struct PcxLayout {
  uint8_t version = 5;
  uint8_t encoding = 1;
  uint8_t bits = 8;
  uint8_t planes = 1;
  int32_t xMin = 0, yMin = 0;
  int32_t width = 4, height = 2;
  int32_t bytesPerLine = -1;  // -1: the row's bytes
  Bytes data;                 // coded rows
  bool trailer = true;        // the 256-colour palette at the end of an 8-bit single-plane file
  uint8_t marker = 12;
};

// The header palette: entry i is (16 i, 255 - 16 i, i).
Bytes BuildPcx(const PcxLayout& s) {
  // The header is 128 bytes, and whatever is not set below stays zero, so the coded rows start at
  // offset 128.
  Bytes out(128, 0);
  out[0] = 10;
  out[1] = s.version;
  out[2] = s.encoding;
  out[3] = s.bits;
  // Stores the low 16 bits, low byte first: 300 becomes 0x2C, 0x01.
  auto le16 = [&](int at, int32_t v) {
    out[size_t(at)] = uint8_t(v);
    out[size_t(at) + 1] = uint8_t(v >> 8);
  };
  le16(4, s.xMin);
  le16(6, s.yMin);
  // The upper limits are inclusive, hence the minus one: xMin 100 with width 2 gives xMax 101. A
  // width of -3 from xMin 5 gives xMax 1, which is how a test gets a file whose limits are
  // reversed.
  le16(8, s.xMin + s.width - 1);
  le16(10, s.yMin + s.height - 1);
  for (int i = 0; i < 16; ++i) {
    out[size_t(16 + 3 * i)] = uint8_t(16 * i);
    out[size_t(17 + 3 * i)] = uint8_t(255 - 16 * i);
    out[size_t(18 + 3 * i)] = uint8_t(i);
  }
  out[65] = s.planes;
  // The length of one plane's row, rounded up to whole bytes: 10 pixels of 1 bit take (10 + 7) / 8
  // = 2. A case may give more, to add padding, or less, to get a header that must be refused. Zero
  // is also written as given, since only negative values ask for the computed length.
  le16(66, s.bytesPerLine >= 0 ? s.bytesPerLine : (s.width * s.bits + 7) / 8);
  out.insert(out.end(), s.data.begin(), s.data.end());
  // The marker and 256 entries of 3 bytes add 769 bytes after the coded rows. Entry i is (i, i /
  // 2, 255 - i), so its three components tell both the entry and the component order apart; entry
  // 200 is (200, 100, 55).
  if (s.bits == 8 && s.planes == 1 && s.trailer) {
    out.push_back(s.marker);
    for (int i = 0; i < 256; ++i) out.insert(out.end(), {uint8_t(i), uint8_t(i / 2), uint8_t(255 - i)});
  }
  return out;
}

// Rows of the module as they come from READROW, each cut to `bytes`.
class PcxModule : public limner::testing::CountedTest {
 protected:
  // The modules are members and so are loaded before this runs. Taking the counts here puts what
  // loading them left behind into the starting point instead of charging it to the test.
  void SetUp() override {
    ASSERT_TRUE(reader_.loaded());
    ASSERT_TRUE(writer_.loaded());
    counts_.Take();
  }
  // Opens the file; null (with opened false) when OPEN refuses.
  qvtest::FormatObject Open(const Bytes& file, bool* opened) {
    // The same scratch file is overwritten by each call, and the channel kept from the call before
    // is replaced.
    qvtest::WriteFile(scratch_ / "t.pcx", file);
    channel_ = std::make_unique<qvtest::Channel>(scratch_ / "t.pcx", QVFILEACCESS_READ);
    qvtest::FormatObject object(reader_.analyzer()->NEWREADER(channel_->get()));
    *opened = object && object->OPEN(0);
    // The object is handed back whether or not OPEN took the file, so callers have to look at
    // `opened` and not at the pointer alone.
    return object;
  }
  // Format objects are deleted by code inside these modules. The tests keep the objects in local
  // variables, which die before the fixture's members do and so while the modules are still
  // loaded.
  qvtest::FormatModule reader_{"qvpcx16.dll"};
  qvtest::FormatModule writer_{"qvpcxw16.dll"};
  void TearDown() override {
    // Members are destroyed only after TearDown returns, so the channel has to be dropped here or
    // it would still be held while the base class finishes the test.
    channel_.reset();
    CountedTest::TearDown();
  }
  ScratchFolder scratch_;
  std::unique_ptr<qvtest::Channel> channel_;
};

// A missing field comes back as -1, which none of the expected values uses, so it fails the
// comparison.
int32_t Field(QVFORMATOBJECT* object, int32_t field) {
  int32_t value = -1;
  return qvtest::GetInteger(object, field, &value) ? value : -1;
}

TEST_F(PcxModule, LayoutsDecodeRowByRowAsTheirPlanesSay) {
  struct Case {
    const char* why;
    PcxLayout layout;
    // Photometric 3 goes with the colour-mapped cases, 2 with red, green, blue, and 1 with the
    // single 1-bit plane.
    int32_t bits, photometric, samples;
    bool oneStrip;  // handed to the file service's decoder
    // The bytes expected from READROW: one per pixel for palettes, three per pixel for 24-bit
    // colour, and still packed eight to a byte for 1-bit files.
    std::vector<Bytes> rows;
  };
  // A byte of 0xC0 or more is a run code with the count in its low six bits, so a literal that
  // large needs a run of one, as in 0xC1, 0xFF. In the four-plane case the data unpacks to the
  // planes 80 40, FF C0, 00 00 and 01 80 (hex), the first plane giving the lowest bit. Pixel 0 has
  // bits from planes 0 and 1, so it is 3; pixel 7 has planes 1 and 3, so it is 2 + 8 = 10; pixel 9
  // is 3 again.
  const Case cases[] = {
      {"8 bits, bytes per line equal to the width: one strip for the decoder",
       {.width = 4, .height = 2, .data = {1, 2, 3, 4, 0xC4, 9}},
       8,
       3,
       1,
       true,
       {{1, 2, 3, 4}, {9, 9, 9, 9}}},
      {"8 bits, width 9 and 10 bytes per line: the padding byte is skipped",
       {.width = 9, .height = 2, .bytesPerLine = 10, .data = {0xC9, 5, 7, 0xCA, 6}},
       8,
       3,
       1,
       false,
       {{5, 5, 5, 5, 5, 5, 5, 5, 5}, {6, 6, 6, 6, 6, 6, 6, 6, 6}}},
      {"a run of 5 with 2 bytes of room: 3 wait for the next row",
       {.width = 4, .height = 2, .data = {1, 2, 0xC5, 8, 3}},
       8,
       3,
       1,
       true,
       {{1, 2, 8, 8}, {8, 8, 8, 3}}},
      {"4 planes of 1 bit, width 10: pixels 8 and 9 from the second byte",
       {.bits = 1,
        .planes = 4,
        .width = 10,
        .height = 1,
        .data = {0x80, 0x40, 0xC1, 0xFF, 0xC1, 0xC0, 0x00, 0x00, 0x01, 0xC1, 0x80}},
       8,
       3,
       1,
       false,
       {{3, 2, 2, 2, 2, 2, 2, 10, 10, 3}}},
      {"2 bits in one plane: four pixels a byte, high bits first",
       {.bits = 2, .width = 5, .height = 1, .data = {0x1B, 0xC1, 0xC0}},
       8,
       3,
       1,
       false,
       {{0, 1, 2, 3, 3}}},
      {"4 bits in one plane",
       {.bits = 4, .width = 3, .height = 1, .data = {0x12, 0x30}},
       8,
       3,
       1,
       false,
       {{1, 2, 3}}},
      {"three planes of 8 bits: red, green, blue",
       {.planes = 3, .width = 2, .height = 1, .data = {1, 2, 3, 4, 5, 6}},
       8,
       2,
       3,
       false,
       {{1, 3, 5, 2, 4, 6}}},
      {"1 bit in one plane",
       {.bits = 1, .width = 9, .height = 1, .data = {0xC2, 0xAA}},
       1,
       1,
       1,
       true,
       {{0xAA, 0xAA}}},
      {"x and y start elsewhere than 0",
       {.xMin = 100, .yMin = 7, .width = 2, .height = 1, .data = {1, 2}},
       8,
       3,
       1,
       true,
       {{1, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    bool opened = false;
    qvtest::FormatObject object = Open(BuildPcx(c.layout), &opened);
    ASSERT_TRUE(opened);
    EXPECT_EQ(Field(object.get(), QVFIELD_IMAGEWIDTH), c.layout.width);
    EXPECT_EQ(Field(object.get(), QVFIELD_IMAGEHEIGHT), c.layout.height);
    EXPECT_EQ(Field(object.get(), QVFIELD_BITSPERSAMPLE), c.bits);
    EXPECT_EQ(Field(object.get(), QVFIELD_PHOTOMETRIC), c.photometric);
    EXPECT_EQ(Field(object.get(), QVFIELD_SAMPLESPERPIXEL), c.samples);
    QVFIELDVALUE cell{};
    // The compression name must be present for the one-strip layouts and absent for the others,
    // whose rows need unpacking or trimming that a plain run decoder does not do.
    EXPECT_EQ(object->GETFIELD(QVFIELD_COMPRESSION, &cell) != 0, c.oneStrip);
    if (c.oneStrip) {
      EXPECT_STREQ(static_cast<const char*>(cell.pointer), "ZSOFT PACKBITS");
      ASSERT_TRUE(object->GETFIELD(QVFIELD_STRIPBYTECOUNTS, &cell));
      // The count covers the coded rows alone, without the 128-byte header or the palette: 6 for
      // the first case.
      EXPECT_EQ(*static_cast<const uint32_t*>(cell.pointer), c.layout.data.size());
    }
    for (size_t r = 0; r < c.rows.size(); ++r) {
      // The filler makes bytes that READROW left unwritten show up as 0xEE in the comparison. Only
      // as many bytes as the case lists are compared.
      Bytes row(64, 0xEE);
      ASSERT_EQ(object->READROW(int32_t(r), row.data()), 1);
      EXPECT_EQ(Bytes(row.begin(), row.begin() + long(c.rows[r].size())), c.rows[r]) << "row " << r;
    }
    // Asked again from the first row, the rows come out the same.
    Bytes row(64, 0);
    // Runs may cross rows, so a row's start cannot be worked out from its number; going back to
    // row 0 must also drop any decoding state left by the rows already read.
    ASSERT_EQ(object->READROW(0, row.data()), 1);
    EXPECT_EQ(Bytes(row.begin(), row.begin() + long(c.rows[0].size())), c.rows[0]);
  }
}

TEST_F(PcxModule, PalettesComeFromTheTrailerTheHeaderOrTheBuiltInTable) {
  bool opened = false;
  QVFIELDVALUE map{};
  {
    qvtest::FormatObject object = Open(BuildPcx({.width = 2, .height = 1, .data = {1, 2}}), &opened);
    ASSERT_TRUE(opened && object->GETFIELD(QVFIELD_COLORMAP, &map));
    // Entry 200 lies at bytes 600 to 602 of the map.
    EXPECT_EQ(Bytes(static_cast<const uint8_t*>(map.pointer) + 3 * 200,
                    static_cast<const uint8_t*>(map.pointer) + 603),
              (Bytes{200, 100, 55}));
    EXPECT_EQ(Field(object.get(), QVFIELD_MAPCOMPONENTORDER), 1);
  }
  {
    qvtest::FormatObject object =
        Open(BuildPcx({.bits = 4, .width = 2, .height = 1, .data = {0x5F}}), &opened);
    ASSERT_TRUE(opened && object->GETFIELD(QVFIELD_COLORMAP, &map));
    // Entry 5 of the header palette, at bytes 15 to 17: 16 * 5 = 80, 255 - 80 = 175, and 5.
    EXPECT_EQ(
        Bytes(static_cast<const uint8_t*>(map.pointer) + 15, static_cast<const uint8_t*>(map.pointer) + 18),
        (Bytes{80, 175, 5}));
  }
  {
    // Version 3: the header's palette is not valid; the built-in one is read blue, green, red.
    qvtest::FormatObject object =
        Open(BuildPcx({.version = 3, .bits = 4, .width = 2, .height = 1, .data = {0x5F}}), &opened);
    ASSERT_TRUE(opened && object->GETFIELD(QVFIELD_COLORMAP, &map));
    // Entry 1 is 0, 0, 0x80 in stored order. Read blue first, that is a dark red; taken as red,
    // green, blue it would be a dark blue, so the order checked below matters as much as the
    // bytes.
    EXPECT_EQ(
        Bytes(static_cast<const uint8_t*>(map.pointer) + 3, static_cast<const uint8_t*>(map.pointer) + 6),
        (Bytes{0, 0, 0x80}));
    EXPECT_EQ(Field(object.get(), QVFIELD_MAPCOMPONENTORDER), 2);
  }
}

TEST_F(PcxModule, HostileFilesAreRefusedOrFailTheirRows) {
  struct Case {
    const char* why;
    Bytes file;
    bool opens;
    // How many rows decode before the first failure; it counts only for files that open.
    int32_t goodRows;
  };
  Bytes noMarker = BuildPcx({.width = 2, .height = 1, .data = {1, 2}, .marker = 11});
  // Each row takes 2 bytes, so 1, 2 and 3, 4 fill two rows, and the third meets a run code of 3
  // with no value after it. With 1-bit pixels no palette follows that could be mistaken for the
  // value.
  Bytes cut = BuildPcx({.bits = 1, .width = 16, .height = 3, .data = {1, 2, 3, 4, 0xC3}});
  const Case cases[] = {
      {"bytes per line below the row's bytes", BuildPcx({.width = 9, .bytesPerLine = 8, .data = Bytes(20)}),
       false, 0},
      {"no palette marker before the last 768 bytes", noMarker, false, 0},
      {"a 256-colour file shorter than its palette", Bytes(noMarker.begin(), noMarker.begin() + 300), false,
       0},
      {"xmax before xmin", BuildPcx({.xMin = 5, .width = -3}), false, 0},
      {"2 planes of 8 bits", BuildPcx({.planes = 2, .width = 1, .height = 1, .data = {1, 2}}), false, 0},
      {"4 bits in 2 planes", BuildPcx({.bits = 4, .planes = 2, .width = 1, .height = 1, .data = {1, 2}}),
       false, 0},
      {"encoding 0", BuildPcx({.encoding = 0, .data = Bytes(8)}), false, 0},
      {"the header cut short", Bytes(cut.begin(), cut.begin() + 100), false, 0},
      {"data ending in the third row's run code", cut, true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    bool opened = false;
    qvtest::FormatObject object = Open(c.file, &opened);
    ASSERT_EQ(opened, c.opens);
    if (!opened) continue;
    Bytes row(64);
    // The limit of 3 is the height of the one file here that opens, so the loop never asks for a
    // row outside the image.
    int32_t good = 0;
    while (good < 3 && object->READROW(good, row.data())) ++good;
    EXPECT_EQ(good, c.goodRows);
  }
  // ACCEPTS looks at the manufacturer, the version and the encoding.
  for (const auto& [version, encoding, taken] :
       {std::tuple{5, 1, true}, {4, 1, false}, {0, 1, true}, {5, 0, false}}) {
    // The version and encoding are patched in after building, so the four files differ in nothing
    // else.
    Bytes file = BuildPcx({.data = Bytes(8)});
    file[1] = uint8_t(version);
    file[2] = uint8_t(encoding);
    qvtest::WriteFile(scratch_ / "a.pcx", file);
    qvtest::Channel channel(scratch_ / "a.pcx", QVFILEACCESS_READ);
    // ACCEPTS gets a channel that is already open, unlike NEWREADER in the fixture's Open, which
    // gets one with only its name and mode set.
    ASSERT_TRUE(channel.get()->OPEN(0));
    EXPECT_EQ(reader_.analyzer()->ACCEPTS(channel.get(), nullptr) != 0, taken) << version << " " << encoding;
    channel.get()->CLOSE();
  }
}

TEST_F(PcxModule, RowsAreCodedInRunsOfAtMost63) {
  // 70 equal bytes are more than one run can hold, so the row must be split into runs of 63 and 7.
  Bytes row(70, 0x21);
  row.push_back(0xC7);  // a lone byte that reads as a run code
  row.push_back(5);
  const std::string path = scratch_ / "w.pcx";
  {
    // The inner block ends the object first and then its channel, so the file is finished before
    // it is read back.
    qvtest::Channel channel(path, QVFILEACCESS_WRITE);
    qvtest::FormatObject object(writer_.analyzer()->NEWWRITER(channel.get()));
    ASSERT_EQ(object->OPEN(1), 1);
    EXPECT_TRUE(qvtest::SetInteger(object.get(), QVFIELD_IMAGEWIDTH, 72));
    EXPECT_TRUE(qvtest::SetInteger(object.get(), QVFIELD_IMAGEHEIGHT, 1));
    EXPECT_TRUE(qvtest::SetInteger(object.get(), QVFIELD_PHOTOMETRIC, QVPHOTOMETRIC_BLACKISZERO));
    EXPECT_TRUE(qvtest::SetInteger(object.get(), QVFIELD_BITSPERSAMPLE, 8));
    // With 8 bits per sample set, RGB must be refused, and black-is-zero must still be accepted
    // afterwards.
    EXPECT_FALSE(qvtest::SetInteger(object.get(), QVFIELD_PHOTOMETRIC, QVPHOTOMETRIC_RGB));
    EXPECT_TRUE(qvtest::SetInteger(object.get(), QVFIELD_PHOTOMETRIC, QVPHOTOMETRIC_BLACKISZERO));
    EXPECT_EQ(object->WRITEROW(0, row.data()), 1);
    object->CLOSE();
    // A second CLOSE must add nothing: another palette would make the file 769 bytes longer and
    // fail the size check below.
    object->CLOSE();
  }
  const Bytes file = qvtest::ReadFile(path);
  ASSERT_EQ(file.size(), 128u + 7 + 769);
  EXPECT_EQ(file[1], 5);
  // 0xFF is 0xC0 + 63 and 0xC7 is 0xC0 + 7, together the 70 bytes of 0x21. The lone 0xC7 is
  // wrapped in a run of one so that it is not read as a code, and 5 stands for itself.
  EXPECT_EQ(Bytes(file.begin() + 128, file.begin() + 135), (Bytes{0xFF, 0x21, 0xC7, 0x21, 0xC1, 0xC7, 5}));
  EXPECT_EQ(file[135], 12);
  EXPECT_EQ(file[135 + 1 + 3 * 77], 77) << "a grey palette for black-is-zero pixels";
}

TEST_F(PcxModule, WhiteIsZeroBitsAreStoredInvertedInAVersion3File) {
  const std::string path = scratch_ / "b.pcx";
  {
    qvtest::Channel channel(path, QVFILEACCESS_WRITE);
    qvtest::FormatObject object(writer_.analyzer()->NEWWRITER(channel.get()));
    ASSERT_EQ(object->OPEN(1), 1);
    qvtest::SetInteger(object.get(), QVFIELD_IMAGEWIDTH, 12);
    qvtest::SetInteger(object.get(), QVFIELD_IMAGEHEIGHT, 1);
    qvtest::SetInteger(object.get(), QVFIELD_BITSPERSAMPLE, 1);
    qvtest::SetInteger(object.get(), QVFIELD_PHOTOMETRIC, QVPHOTOMETRIC_WHITEISZERO);
    // Twelve pixels, four set and eight clear, in two bytes; the last four bits are padding.
    const uint8_t bits[2] = {0xF0, 0x00};
    EXPECT_EQ(object->WRITEROW(0, bits), 1);
    object->CLOSE();
  }
  const Bytes file = qvtest::ReadFile(path);
  ASSERT_EQ(file.size(), 128u + 3);
  EXPECT_EQ(file[1], 3);
  EXPECT_EQ(file[66], 2);
  // Inverted, the row is 0x0F, 0xFF, with the padding bits turned over too. The second byte is
  // above 0xC0 and needs a run of one, which makes 3 coded bytes; no palette follows them.
  EXPECT_EQ(Bytes(file.begin() + 128, file.end()), (Bytes{0x0F, 0xC1, 0xFF}));
}

class PcxRoad : public formatroad::LibraryTest {};

TEST_F(PcxRoad, FilesOfOtherWritersReadAsPilAndNetpbmReadThem) {
  const std::string dir = scratch_.path();
  // A width of 61 is not a multiple of 8, so a 1-bit row ends five pixels into its last byte.
  formatroad::WritePpm(scratch_ / "in.ppm", 61, 37, formatroad::Picture(61, 37, 200));
  formatroad::WritePpm(scratch_ / "sixteen.ppm", 61, 37, formatroad::Picture(61, 37, 16));
  const std::string commands[] = {
      "ppmtopcx in.ppm > out.pcx",
      "ppmtopcx -24bit in.ppm > out.pcx",
      "ppmtopcx sixteen.ppm > out.pcx",
      "ppmtopcx -packed sixteen.ppm > out.pcx",
      "ppmtopgm in.ppm | pamthreshold -simple | ppmtopcx > out.pcx",
      "/usr/bin/convert in.ppm out.pcx",
      "/usr/bin/convert in.ppm -type TrueColor out.pcx",
      "/usr/bin/convert in.ppm -type Bilevel out.pcx",
      "/usr/bin/python3 -c \"from PIL import Image; Image.open('in.ppm').save('out.pcx')\"",
      "/usr/bin/python3 -c \"from PIL import Image; Image.open('in.ppm').quantize(200).save('out.pcx')\"",
      "/usr/bin/python3 -c \"from PIL import Image; Image.open('in.ppm').convert('L').save('out.pcx')\"",
      "/usr/bin/python3 -c \"from PIL import Image; Image.open('in.ppm').convert('1').save('out.pcx')\"",
  };
  const std::string out = scratch_ / "out.pcx";
  for (const std::string& command : commands) {
    SCOPED_TRACE(command);
    // The commands use relative names, hence the change of folder. Each one overwrites out.pcx,
    // and a command that fails ends the test, so an older file is not compared in its place.
    ASSERT_TRUE(formatroad::Succeeds("cd " + dir + " && " + command));
    QVIMG image = formatroad::ReadImage(out);
    ASSERT_TRUE(image.REP());
    const Bytes ours = formatroad::LibraryRgb(image);
    EXPECT_EQ(ours, formatroad::NetpbmRgb("pcxtoppm " + out));
    // PIL reads every layout but 4-bit pixels packed in one plane.
    const Bytes pil = formatroad::PilRgb(out);
    // An empty result from PIL is let through only for the packed file. For the other commands it
    // goes on to the comparison and fails there, and if PIL does return pixels for the packed
    // file, they are compared too.
    if (!pil.empty() || command.find("-packed") == std::string::npos) {
      EXPECT_EQ(ours, pil);
    }
  }
}

TEST_F(PcxRoad, OurFilesReadInPilNetpbmAndImageMagick) {
  const std::string dir = scratch_.path();
  formatroad::WritePpm(scratch_ / "in.ppm", 45, 29, formatroad::Picture(45, 29, 180));
  const std::string sources[] = {
      "/usr/bin/convert in.ppm -type Palette BMP3:in.src",
      "ppmtopgm in.ppm | pamtotga > in.src",
      "/usr/bin/convert in.ppm -type Bilevel BMP3:in.src",
  };
  // The three sources bring in a palette image, a grey one and a two-level one, so the writer is
  // tried on different kinds of pixels.
  for (const std::string& make : sources) {
    SCOPED_TRACE(make);
    ASSERT_TRUE(formatroad::Succeeds("cd " + dir + " && " + make));
    QVIMG image = formatroad::ReadImage(scratch_ / "in.src");
    ASSERT_TRUE(image.REP());
    const std::string out = scratch_ / "ours.pcx";
    ASSERT_EQ(formatroad::WriteImage(image, out, "PCX"), 1);
    // The expected pixels come from the image in memory, not from the file just written, so a
    // mistake in writing cannot hide in both sides.
    const Bytes expected = formatroad::LibraryRgb(image);
    EXPECT_EQ(formatroad::PilRgb(out), expected);
    EXPECT_EQ(formatroad::NetpbmRgb("pcxtoppm " + out), expected);
    // ImageMagick shows 1-bit PCX files inverted, PIL's and netpbm's as well as ours.
    if (image->PIXTYP().code != 1) {
      EXPECT_EQ(formatroad::ImageMagickRgb(out), expected);
    }
    // Reading our own file back comes on top of the outside programs: alone, it would miss an
    // error that the writer and the reader share.
    EXPECT_EQ(formatroad::LibraryRgb(formatroad::ReadImage(out)), expected);
  }
}

}  // namespace
