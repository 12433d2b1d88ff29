// The TARGA reader and writer: header fields and pixel conversions of files built here (15, 24 and
// 32 bits, colour-mapped, grey, both origins, the footer and extension area), run-length packets
// across rows, hostile headers and data; files of ImageMagick, pamtotga and PIL read as PIL reads
// them; and the files we write, with their footer and extension area, in PIL, netpbm and
// ImageMagick.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "formatroad.h"

namespace {

using formatroad::Bytes;

// Files are built in memory from a layout or made by the writer module, opened through the reader
// module, and their fields, pixels and bytes compared with values worked out beforehand. BuildTga
// turns a layout into bytes; TgaModule::Open saves them in the scratch folder and leads them
// through ACCEPTS, NEWREADER and OPEN, so a null can mean a refusal at any of these steps. The
// fixture keeps the channel the reader object works on, and an object has to be released before
// the next Open replaces that channel. The last two tests go through the library's own image
// reading and writing instead, and compare with outside programs run in a shell.
struct TgaLayout {
  // Goes into the header and is also the number of filler bytes BuildTga adds, so header and body
  // agree unless a test patches the header afterwards.
  uint8_t idLength = 0;
  uint8_t mapType = 0;
  uint8_t type = 2;
  uint16_t mapFirst = 0;
  uint16_t mapLength = 0;
  uint8_t mapBits = 0;
  // With the default depth of 24 the two pixels take 6 bytes, which is why so many cases supply
  // just that much.
  uint16_t width = 2;
  uint16_t height = 1;
  uint8_t depth = 24;
  // The low four bits count the attribute bits, 0x20 puts the first stored row at the top, and
  // 0x40 asks for interleaved rows. Zero therefore means bottom row first and no alpha.
  uint8_t descriptor = 0;
  Bytes pixels;            // after the identification field and the map
  int32_t extension = -1;  // attributes type of a TARGA 2.0 extension area; -1: no footer
  uint16_t aspectNumerator = 0, aspectDenominator = 0;
};

// Lays out the 18-byte header, identification field, map, pixels and, when asked, extension area
// and footer, in that order. Nothing is checked against anything else: a layout may promise more
// pixels than it holds, and the hostile cases rely on that.
Bytes BuildTga(const TgaLayout& s) {
  Bytes out{s.idLength, s.mapType, s.type};
  // TARGA numbers are stored low byte first: a map length of 300 becomes 0x2C, 0x01.
  auto le16 = [&](uint32_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
  };
  le16(s.mapFirst);
  le16(s.mapLength);
  out.push_back(s.mapBits);
  // The x and y origin of the image stay zero; the tests choose the row order through the
  // descriptor.
  le16(0);
  le16(0);
  le16(s.width);
  le16(s.height);
  out.push_back(s.depth);
  out.push_back(s.descriptor);
  out.insert(out.end(), s.idLength, 'i');
  // The map is counted in whole bytes: 3 entries of 24 bits give 9 bytes, 2 entries of 12 bits
  // give 3. Steps of 7 make neighbouring bytes differ.
  for (int32_t i = 0; i < s.mapLength * s.mapBits / 8; ++i) out.push_back(uint8_t(i * 7));
  out.insert(out.end(), s.pixels.begin(), s.pixels.end());
  if (s.extension >= 0) {
    // Has to be taken before the area is appended, as the footer stores the offset at which the
    // area starts. Two pixels of 32 bits give 18 + 8 = 26.
    const uint32_t at = uint32_t(out.size());
    Bytes extension(495, 0);
    // The area begins with its own size, low byte first: 0x01EF is 495.
    extension[0] = 0xEF;
    extension[1] = 0x01;
    // The two aspect numbers are 16-bit fields at 474 and 476. Just their low bytes are filled in,
    // which is enough for values below 256.
    extension[474] = uint8_t(s.aspectNumerator);
    extension[476] = uint8_t(s.aspectDenominator);
    extension[494] = uint8_t(s.extension);
    out.insert(out.end(), extension.begin(), extension.end());
    // The footer opens with two 32-bit offsets: the extension area's, and a developer directory's,
    // which is zero because there is none.
    out.insert(out.end(), {uint8_t(at), uint8_t(at >> 8), uint8_t(at >> 16), uint8_t(at >> 24), 0, 0, 0, 0});
    const char signature[] = "TRUEVISION-XFILE.";
    // 18 bytes are 17 visible characters and the closing zero of the literal, which belongs to the
    // signature. With the two offsets the footer comes to 26 bytes.
    out.insert(out.end(), signature, signature + 18);
  }
  return out;
}

// Holds both modules, a scratch folder and at most one channel at a time. A module that fails to
// load ends the test in SetUp, so the tests use the analyzers without checking them.
class TgaModule : public limner::testing::CountedTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(reader_.loaded());
    ASSERT_TRUE(writer_.loaded());
    counts_.Take();
  }
  void TearDown() override {
    // Members live until the fixture is destroyed, which happens after TearDown. Dropping the
    // channel here has it gone before the base class's TearDown runs.
    channel_.reset();
    CountedTest::TearDown();
  }
  // ACCEPTS, NEWREADER and OPEN as the file service would; null when any refuses.
  qvtest::FormatObject Open(const Bytes& file) {
    // Each call overwrites the same scratch file, so a test can work with one built file at a
    // time.
    qvtest::WriteFile(scratch_ / "t.tga", file);
    channel_ = std::make_unique<qvtest::Channel>(scratch_ / "t.tga", QVFILEACCESS_READ);
    QVFILEACCESS* access = channel_->get();
    // The channel is opened before ACCEPTS looks at the file, and NEWREADER is asked only for a
    // file that was accepted.
    if (!access->OPEN(0) || !reader_.analyzer()->ACCEPTS(access, nullptr)) return nullptr;
    qvtest::FormatObject object(reader_.analyzer()->NEWREADER(access));
    // OPEN(0) opens for reading; the writer's object further down gets OPEN(1). An object that
    // refuses is released on return, while the channel stays with the fixture until the next Open
    // or TearDown.
    if (!object || !object->OPEN(0)) return nullptr;
    return object;
  }
  qvtest::FormatModule reader_{"qvtga16.dll"};
  qvtest::FormatModule writer_{"qvtgaw16.dll"};
  ScratchFolder scratch_;
  std::unique_ptr<qvtest::Channel> channel_;
};

// Folds "the object has no such field" into -1, so a table can hold expected values and expected
// absences in the same column. A field that really held -1 would look absent.
int32_t Field(QVFORMATOBJECT* object, int32_t field) {
  int32_t value = -1;
  return qvtest::GetInteger(object, field, &value) ? value : -1;
}

// Fields a case leaves out keep their defaults, so the first one is 2 x 1 pixels, bottom row
// first. Its second pixel is 0x1CE7: red, green and blue are each 7 of 31, which becomes 57 of
// 255. A bottom-up grey row of 2 bytes answers 4 stored row bytes, as its rows are padded.
TEST_F(TgaModule, FieldsAndPixelsFollowTheHeaderFooterAndExtensionArea) {
  struct Case {
    const char* why;
    TgaLayout layout;
    int32_t photometric, orientation, samples, storedRowBytes, extraSamples;  // -1: unknown
    Bytes row0;  // the first row READROW delivers
  };
  const Case cases[] = {
      {"15 bits: components through the 5-bit table, the fourth byte 0xFF",
       {.depth = 15, .pixels = {0x1F, 0x7C, 0xE7, 0x1C}},
       2,
       5,
       3,
       8,
       -1,
       {255, 0, 255, 255, 57, 57, 57, 255}},
      {"24 bits, top-left: no stored row bytes",
       {.descriptor = 0x20, .pixels = {1, 2, 3, 4, 5, 6}},
       2,
       1,
       3,
       -1,
       -1,
       {3, 2, 1, 255, 6, 5, 4, 255}},
      {"32 bits with 8 attribute bits and no footer: alpha of unknown kind",
       {.depth = 32, .descriptor = 8, .pixels = {1, 2, 3, 4, 5, 6, 7, 8}},
       2,
       5,
       4,
       8,
       0,
       {3, 2, 1, 4, 7, 6, 5, 8}},
      {"32 bits without attribute bits: the fourth byte is no alpha",
       {.depth = 32, .pixels = {1, 2, 3, 4, 5, 6, 7, 8}},
       2,
       5,
       3,
       8,
       -1,
       {3, 2, 1, 4, 7, 6, 5, 8}},
      {"a TARGA 2.0 file whose extension area says premultiplied alpha",
       {.depth = 32, .descriptor = 8, .pixels = Bytes(8, 9), .extension = 4},
       2,
       5,
       4,
       8,
       1,
       Bytes(8, 9)},
      {"a TARGA 2.0 file whose extension area says alpha",
       {.depth = 32, .pixels = Bytes(8, 9), .extension = 3},
       2,
       5,
       4,
       8,
       2,
       Bytes(8, 9)},
      {"grey", {.type = 3, .depth = 8, .pixels = {7, 9}}, 1, 5, 1, 4, -1, {7, 9}},
      {"colour-mapped with an identification field",
       {.idLength = 5, .mapType = 1, .type = 1, .mapLength = 3, .mapBits = 24, .depth = 8, .pixels = {2, 0}},
       3,
       5,
       1,
       4,
       -1,
       {2, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    qvtest::FormatObject object = Open(BuildTga(c.layout));
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(Field(object.get(), QVFIELD_PHOTOMETRIC), c.photometric);
    EXPECT_EQ(Field(object.get(), QVFIELD_ORIENTATION), c.orientation);
    EXPECT_EQ(Field(object.get(), QVFIELD_SAMPLESPERPIXEL), c.samples);
    EXPECT_EQ(Field(object.get(), QVFIELD_STOREDROWBYTES), c.storedRowBytes);
    // 338 is TIFF's ExtraSamples tag: 0 is alpha of an unspecified kind, 1 premultiplied, 2 plain.
    // Attributes type 4 in the extension area maps to 1 and type 3 to 2; in the latter case the
    // type alone makes a fourth sample although the descriptor counts no attribute bits.
    EXPECT_EQ(Field(object.get(), 338), c.extraSamples);
    // Holds for the 15-bit file too, because its 5-bit components are delivered widened to bytes.
    EXPECT_EQ(Field(object.get(), QVFIELD_BITSPERSAMPLE), 8);
    EXPECT_EQ(object->ALLOWEDVALUES(QVFIELD_FOURBYTERGB, nullptr), 1);
    QVFIELDVALUE map{};
    // A map is answered exactly when the header gives one a length; its entries are not compared
    // here.
    EXPECT_EQ(object->GETFIELD(QVFIELD_COLORMAP, &map) != 0, c.layout.mapLength > 0);
    // The longest expected row is 8 bytes. No expected byte is 0xEE, so a byte the reader leaves
    // unwritten shows as a mismatch.
    Bytes row(16, 0xEE);
    ASSERT_EQ(object->READROW(0, row.data()), 1);
    EXPECT_EQ(Bytes(row.begin(), row.begin() + long(c.row0.size())), c.row0);
  }
}

// In a packet's first byte the high bit marks a run and the low seven bits hold the pixel count
// less one: 0x83 repeats one pixel 4 times, 0x01 is followed by 2 raw pixels. Together they fill
// the 6 pixels. Colours are stored blue, green, red, so 10, 20, 30 arrives as 30, 20, 10.
TEST_F(TgaModule, RunLengthPacketsCarryOverToTheNextRow) {
  // 24 bits, 3 x 2: a run of 4 (three pixels of row 0, one of row 1), then a raw packet of 2.
  TgaLayout layout{.type = 10, .width = 3, .height = 2, .pixels = {0x83, 10, 20, 30, 0x01, 1, 2, 3, 4, 5, 6}};
  qvtest::FormatObject object = Open(BuildTga(layout));
  ASSERT_NE(object, nullptr);
  // Three pixels of 4 bytes make a row of 12, and the strip holds both rows back to back.
  Bytes strip(2 * 12, 0);
  ASSERT_EQ(object->READSTRIP(0, strip.data()), 1);
  // Stored bottom row first: the file's second row is the strip's first.
  EXPECT_EQ(strip, (Bytes{30, 20, 10, 255, 3,  2,  1,  255, 6,  5,  4,  255,  //
                          30, 20, 10, 255, 30, 20, 10, 255, 30, 20, 10, 255}));
  // Cut inside the raw packet: a bottom-up file is refused when opened, as its rows are gone
  // through then; a top-down one fails its second row.
  layout.pixels.resize(layout.pixels.size() - 2);
  object.reset();  // before its channel goes
  EXPECT_EQ(Open(BuildTga(layout)), nullptr);
  // The bytes stay cut and just the origin changes. Row 0 now comes wholly from the run and
  // succeeds; row 1 takes the run's fourth pixel and one raw pixel, then finds one byte of the
  // three it needs.
  layout.descriptor = 0x20;
  object = Open(BuildTga(layout));
  ASSERT_NE(object, nullptr);
  Bytes row(12);
  EXPECT_EQ(object->READROW(0, row.data()), 1);
  EXPECT_EQ(object->READROW(1, row.data()), 0);
}

TEST_F(TgaModule, BottomUpFilesComeInStripsOfBoundedSizeTopRowFirst) {
  // 300 x 1000 pixels of 4 bytes: 873 rows fit a strip of 1 MiB, so two strips.
  const int32_t w = 300, h = 1000;
  // Blue carries the low byte of the picture row and green the column, so each delivered pixel
  // tells where it belongs. Red adds a value from the stored row that is not checked.
  Bytes stored;
  for (int32_t y = 0; y < h; ++y)  // stored row y is picture row h - 1 - y
    for (int32_t x = 0; x < w; ++x)
      stored.insert(stored.end(), {uint8_t(h - 1 - y), uint8_t(x), uint8_t(y >> 8)});
  Bytes coded;  // the same rows as raw packets of 100 pixels
  for (size_t at = 0; at < stored.size(); at += 300) {
    // 99 has the high bit clear and so starts a raw packet of 100 pixels, or 300 bytes. Three
    // packets make one row, so none crosses a row end here.
    coded.push_back(99);
    coded.insert(coded.end(), stored.begin() + long(at), stored.begin() + long(at) + 300);
  }
  for (const Bytes& pixels : {stored, coded}) {
    // The two bodies are told apart by size: 900,000 bytes plain, and 903,000 with one byte more
    // for each of the 3,000 packets.
    qvtest::FormatObject object = Open(BuildTga({.type = uint8_t(pixels.size() == stored.size() ? 2 : 10),
                                                 .width = w,
                                                 .height = h,
                                                 .pixels = pixels}));
    ASSERT_NE(object, nullptr);
    const int32_t rows = Field(object.get(), QVFIELD_TILELENGTH);
    EXPECT_EQ(rows, 0x100000 / (w * 4));
    // Large enough for a full strip, although strip 1 has just the remaining 1000 - 873 = 127
    // rows.
    Bytes strip(size_t(rows) * w * 4);
    // Starting with the last strip shows that strip 0 need not have been read first.
    for (int32_t s = 1; s >= 0; --s) {  // strips in any order
      SCOPED_TRACE("strip " + std::to_string(s));
      ASSERT_EQ(object->READSTRIP(s, strip.data()), 1);
      // Samples every 97th row: nine in strip 0, two in strip 1. Row numbers wrap at 256, but
      // strip 1 starts at 873, which wraps to 105, so one strip delivered in place of the other
      // would be noticed.
      for (int32_t i = 0; i < std::min(rows, h - s * rows); i += 97) {
        const int32_t picture = s * rows + i;
        // Delivered order is red, green, blue, fourth byte: offset 2 is the blue of the row's
        // first pixel, and the next check reads the green of pixel 7.
        EXPECT_EQ(strip[size_t(i) * w * 4 + 2], uint8_t(picture)) << "picture row " << picture;
        EXPECT_EQ(strip[size_t(i) * w * 4 + 4 * 7 + 1], 7);
      }
    }
    object.reset();
  }
}

TEST_F(TgaModule, HostileHeadersAreRefused) {
  struct Case {
    const char* why;
    Bytes file;
  };
  Bytes idPastEnd = BuildTga({.pixels = Bytes(6)});
  // Patched after building, because a length set in the layout would also have added the 200
  // bytes. The file has 24 bytes in all.
  idPastEnd[0] = 200;
  Bytes mapPastEnd = BuildTga({.mapType = 1, .type = 1, .mapLength = 256, .mapBits = 24, .depth = 8});
  // The map needs 256 x 3 = 768 bytes; after the 18-byte header just 82 of them are left.
  mapPastEnd.resize(100);
  // Most cases carry enough pixel bytes for their header, so that the named property is the reason
  // for the refusal and not a short file. The one meant to be short has 5,000 of the 30,000 bytes
  // that 100 x 100 pixels need.
  const Case cases[] = {
      {"a map that starts at entry 1", BuildTga({.mapType = 1,
                                                 .type = 1,
                                                 .mapFirst = 1,
                                                 .mapLength = 2,
                                                 .mapBits = 24,
                                                 .depth = 8,
                                                 .pixels = Bytes(2)})},
      {"map entries of 16 bits",
       BuildTga({.mapType = 1, .type = 1, .mapLength = 2, .mapBits = 16, .depth = 8, .pixels = Bytes(2)})},
      {"map entries of 12 bits",
       BuildTga({.mapType = 1, .type = 1, .mapLength = 2, .mapBits = 12, .depth = 8, .pixels = Bytes(2)})},
      {"a map of 300 entries",
       BuildTga({.mapType = 1, .type = 1, .mapLength = 300, .mapBits = 24, .depth = 8, .pixels = Bytes(2)})},
      {"a colour-mapped file without a map",
       BuildTga({.mapType = 1, .type = 1, .depth = 8, .pixels = Bytes(2)})},
      {"an identification field past the end", idPastEnd},
      {"a map past the end", mapPastEnd},
      {"uncompressed pixels cut short", BuildTga({.width = 100, .height = 100, .pixels = Bytes(5000)})},
      {"an empty image", BuildTga({.width = 0, .pixels = Bytes(6)})},
      {"8-bit true colour", BuildTga({.depth = 8, .pixels = Bytes(2)})},
      {"40 bits a pixel", BuildTga({.depth = 40, .pixels = Bytes(10)})},
      {"interleaved rows", BuildTga({.descriptor = 0x40, .pixels = Bytes(6)})},
      {"image type 5", BuildTga({.type = 5, .pixels = Bytes(6)})},
      {"the header cut short", Bytes(10, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Does not tell which step refused: a null from ACCEPTS, NEWREADER or OPEN passes alike.
    EXPECT_EQ(Open(c.file), nullptr);
  }
}

// The file the writer makes of one row of pixels (red, green, blue, fourth byte).
Bytes WriteOneRow(QVFILEANALYZER* analyzer, const std::string& path, int32_t samples, const Bytes& pixels,
                  int32_t aspectX = 0, int32_t aspectY = 0) {
  {
    // The inner block ends before the file is read back. The object, declared last, is released
    // first and its channel after it.
    qvtest::Channel channel(path, QVFILEACCESS_WRITE);
    qvtest::FormatObject object(analyzer->NEWWRITER(channel.get()));
    EXPECT_EQ(object->OPEN(1), 1);
    // Pixels come in four bytes each whatever the sample count, so 8 bytes are a width of 2. With
    // 3 samples the fourth byte is left out of the file.
    EXPECT_TRUE(qvtest::SetInteger(object.get(), QVFIELD_IMAGEWIDTH, int32_t(pixels.size() / 4)));
    EXPECT_TRUE(qvtest::SetInteger(object.get(), QVFIELD_IMAGEHEIGHT, 1));
    EXPECT_TRUE(qvtest::SetInteger(object.get(), QVFIELD_PHOTOMETRIC, QVPHOTOMETRIC_RGB));
    EXPECT_TRUE(qvtest::SetInteger(object.get(), QVFIELD_BITSPERSAMPLE, 8));
    EXPECT_TRUE(qvtest::SetInteger(object.get(), QVFIELD_SAMPLESPERPIXEL, samples));
    // The writer has to refuse this orientation; its files start with the top row, as the
    // descriptor checks below confirm.
    EXPECT_FALSE(qvtest::SetInteger(object.get(), QVFIELD_ORIENTATION, QVORIENTATION_BOTTOMUP));
    // Zero means that the aspect fields are never set, which is a different path from setting them
    // to 1 and 1.
    if (aspectX) {
      EXPECT_TRUE(qvtest::SetInteger(object.get(), QVFIELD_PIXELASPECTX, aspectX));
      EXPECT_TRUE(qvtest::SetInteger(object.get(), QVFIELD_PIXELASPECTY, aspectY));
    }
    EXPECT_EQ(object->WRITEROW(0, pixels.data()), 1);
    // Closed twice on purpose: the second call must add nothing, and the exact file sizes checked
    // by the caller would reveal a second footer.
    object->CLOSE();
    object->CLOSE();
  }
  return qvtest::ReadFile(path);
}

TEST_F(TgaModule, TheWriterEndsWithTheFooterAndTheExtensionAreaWhenAsked) {
  const Bytes pixels{1, 2, 3, 4, 5, 6, 7, 8};
  // 24 bits with a square pixel aspect: no extension area, a footer pointing nowhere.
  const Bytes plain = WriteOneRow(writer_.analyzer(), scratch_ / "a.tga", 3, pixels, 1, 1);
  // Header, two pixels of three bytes, and footer: 50 bytes.
  ASSERT_EQ(plain.size(), 18u + 6 + 26);
  EXPECT_EQ(plain[16], 24);
  EXPECT_EQ(plain[17], 0x20);
  EXPECT_EQ(Bytes(plain.begin() + 18, plain.begin() + 24), (Bytes{3, 2, 1, 7, 6, 5}));
  EXPECT_EQ(Bytes(plain.end() - 26, plain.end() - 18), Bytes(8, 0));
  // The length is given because the string would otherwise stop at the zero that ends the
  // signature.
  EXPECT_EQ(std::string(plain.end() - 18, plain.end()), std::string("TRUEVISION-XFILE.\0", 18));
  // An aspect that was never set has to give the same bytes as an aspect of 1 to 1.
  EXPECT_EQ(WriteOneRow(writer_.analyzer(), scratch_ / "b.tga", 3, pixels), plain);

  // Four samples and a 4 to 3 aspect both need the extension area, giving 18 + 8 + 495 + 26 = 547
  // bytes.
  const Bytes alpha = WriteOneRow(writer_.analyzer(), scratch_ / "c.tga", 4, pixels, 4, 3);
  ASSERT_EQ(alpha.size(), 18u + 8 + 495 + 26);
  EXPECT_EQ(alpha[16], 32);
  // 0x20 for the top row first, plus 8 attribute bits.
  EXPECT_EQ(alpha[17], 0x28);
  EXPECT_EQ(Bytes(alpha.begin() + 18, alpha.begin() + 26), (Bytes{3, 2, 1, 4, 7, 6, 5, 8}));
  // The area follows the pixels directly, so the footer's offset must be 26.
  const size_t at = 18 + 8;
  EXPECT_EQ(Bytes(alpha.end() - 26, alpha.end() - 22), (Bytes{uint8_t(at), 0, 0, 0}));
  EXPECT_EQ(alpha[at], 0xEF);
  EXPECT_EQ(alpha[at + 1], 0x01);
  EXPECT_EQ(alpha[at + 474], 4);
  EXPECT_EQ(alpha[at + 476], 3);
  EXPECT_EQ(alpha[at + 494], 3) << "alpha";
  // Read back: the extension area gives the aspect and the alpha kind.
  qvtest::FormatObject object = Open(alpha);
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(Field(object.get(), QVFIELD_PIXELASPECTX), 4);
  EXPECT_EQ(Field(object.get(), QVFIELD_PIXELASPECTY), 3);
  EXPECT_EQ(Field(object.get(), 338), 2);
}

// The tests on this fixture hold no module object: they read and write through formatroad's
// helpers and compare whole pictures as RGB bytes.
class TgaRoad : public formatroad::LibraryTest {};

TEST_F(TgaRoad, FilesOfOtherWritersReadAsPilReadsThem) {
  const std::string dir = scratch_.path();
  formatroad::WritePpm(scratch_ / "in.ppm", 61, 37, formatroad::Picture(61, 37, 200));
  // Among them the three programs write plain and run-length files in true colour, mapped and
  // grey, some with alpha. Each command overwrites out.tga, and the names are relative because it
  // runs inside the scratch folder.
  const std::string commands[] = {
      "/usr/bin/convert in.ppm -compress none out.tga",
      "/usr/bin/convert in.ppm -compress RLE out.tga",
      "/usr/bin/convert in.ppm -type Palette -compress none out.tga",
      "/usr/bin/convert in.ppm -type Palette -compress RLE out.tga",
      "/usr/bin/convert in.ppm -type Grayscale -compress RLE out.tga",
      "/usr/bin/convert in.ppm -alpha set -channel A -fx 'i/w' -compress none out.tga",
      "pamtotga -norle in.ppm > out.tga",
      "pamtotga in.ppm > out.tga",
      "pamtotga -cmap -norle in.ppm > out.tga",
      "pamtotga -cmap in.ppm > out.tga",
      "pamtotga -mono in.ppm > out.tga",
      "/usr/bin/python3 -c \"from PIL import Image; Image.open('in.ppm').save('out.tga')\"",
      "/usr/bin/python3 -c \"from PIL import Image; Image.open('in.ppm').save('out.tga', "
      "compression='tga_rle')\"",
      "/usr/bin/python3 -c \"from PIL import Image; Image.open('in.ppm').convert('RGBA').save('out.tga')\"",
      "/usr/bin/python3 -c \"from PIL import Image; Image.open('in.ppm').convert('L').save('out.tga')\"",
      "/usr/bin/python3 -c \"from PIL import Image; Image.open('in.ppm').quantize(100).save('out.tga')\"",
  };
  const std::string out = scratch_ / "out.tga";
  for (const std::string& command : commands) {
    SCOPED_TRACE(command);
    // A command that fails ends the test here, so a file left by the command before it is never
    // taken for the new one.
    ASSERT_TRUE(formatroad::Succeeds("cd " + dir + " && " + command));
    QVIMG image = formatroad::ReadImage(out);
    ASSERT_TRUE(image.REP());
    const Bytes ours = formatroad::LibraryRgb(image);
    // Two independent decoders have to agree with ours, so an oddity of one of them cannot pass as
    // the right answer.
    EXPECT_EQ(ours, formatroad::PilRgb(out));
    EXPECT_EQ(ours, formatroad::ImageMagickRgb(out));
  }
}

TEST_F(TgaRoad, OurFilesReadInPilNetpbmAndImageMagick) {
  const std::string dir = scratch_.path();
  formatroad::WritePpm(scratch_ / "in.ppm", 45, 29, formatroad::Picture(45, 29, 180));
  // One source each for mapped, true colour, grey and alpha pictures. The name in.src gives no
  // hint of the format, so ImageMagick is told it by the BMP3: and TGA: prefixes.
  const std::string sources[] = {
      "/usr/bin/convert in.ppm -type Palette BMP3:in.src",
      "/usr/bin/convert in.ppm -type TrueColor BMP3:in.src",
      "ppmtopgm in.ppm | pamtotga > in.src",
      "/usr/bin/convert in.ppm -alpha set -channel A -fx 'j/h' -compress none TGA:in.src",
  };
  for (const std::string& make : sources) {
    SCOPED_TRACE(make);
    ASSERT_TRUE(formatroad::Succeeds("cd " + dir + " && " + make));
    QVIMG image = formatroad::ReadImage(scratch_ / "in.src");
    ASSERT_TRUE(image.REP());
    const std::string out = scratch_ / "ours.tga";
    ASSERT_EQ(formatroad::WriteImage(image, out, "TGA"), 1);
    // The reference is the picture as the library holds it before writing, so the comparisons
    // judge the writer and not how the source was read.
    const Bytes expected = formatroad::LibraryRgb(image);
    EXPECT_EQ(formatroad::PilRgb(out), expected);
    EXPECT_EQ(formatroad::NetpbmRgb("tgatoppm " + out), expected);
    EXPECT_EQ(formatroad::ImageMagickRgb(out), expected);
    QVIMG back = formatroad::ReadImage(out);
    EXPECT_EQ(formatroad::LibraryRgb(back), expected);
    // Equal colours are not enough: a mapped picture that came back as true colour would pass the
    // pixel check but have another pixel type.
    EXPECT_EQ(back->PIXTYP().code, image->PIXTYP().code);
  }
}

}  // namespace
