// The TIFF reader module: what the read road's set-up makes of each photometric and compression
// (pixel type, colour space, strips or tiles, decoded by the library's codec or read by rows
// through libtiff) with the pixels ImageMagick sees, the compression names and layout fields the
// module answers, and the files it refuses or fails cleanly on.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../moduletesting.h"
#include "../roadtesting.h"
#include "qv/huspace.h"
#include "tifffixture.h"

namespace {

using qvtest::MakeTiff;
using qvtest::TiffLayout;

// Small TIFF files made by MakeTiff are read at two levels, and the results compared with tables,
// with ImageMagick's pixels or with what libtiff says of the same file. TiffReader tests take the
// whole read road and look at the finished image; TiffReaderModule tests question the module's
// reader object over a channel that the fixture keeps and that the object depends on. Bilevel and
// Colour give base layouts which the cases then alter. Broken files begin as good ones, are cut or
// have directory entries patched in memory, and are written out again before they are opened.
TiffLayout Bilevel(uint16_t compression, uint16_t photometric = PHOTOMETRIC_MINISWHITE) {
  TiffLayout layout;
  layout.bits = 1;
  layout.photometric = photometric;
  layout.compression = compression;
  return layout;
}
// Always sets RGB, so callers that want another photometric change it afterwards. With 4 samples
// MakeTiff also marks the fourth as plain alpha.
TiffLayout Colour(uint16_t samples, uint16_t compression) {
  TiffLayout layout;
  layout.samples = samples;
  layout.photometric = PHOTOMETRIC_RGB;
  layout.compression = compression;
  return layout;
}

class TiffReader : public qvtest::RoadTest {};

// Each case fixes what the road must choose, not just that the pixels are right: a file that
// slipped from the library's codec to reading by rows would still look correct, but fail on the
// encoded column.
TEST_F(TiffReader, SetUpTurnsFieldsIntoTypeSpaceAndStoredForm) {
  struct Case {
    const char* why;
    TiffLayout layout;
    int16_t pixtyp;
    int16_t kind;
    int16_t tiling;   // 2 strips, 3 tiles
    int16_t encoded;  // 1: the library's codec decodes the stored strips or tiles; 0: by rows
  };
  // Takes the layout by value and returns the changed copy, so one base such as gray can serve
  // many cases without one case's change reaching the next.
  auto with = [](TiffLayout layout, auto change) {
    change(layout);
    return layout;
  };
  // All defaults: 8 bits, black is zero, 21 x 13 pixels in strips of 5, 5 and 3 rows. The short
  // last strip is thus part of every case that keeps them.
  TiffLayout gray;
  TiffLayout gray4 = with(gray, [](TiffLayout& l) { l.bits = 4; });
  // For this photometric MakeTiff also writes a colour map with an entry for each value of the
  // depth.
  TiffLayout palette = with(gray, [](TiffLayout& l) { l.photometric = PHOTOMETRIC_PALETTE; });
  const Case cases[] = {
      {"bilevel, white is zero, uncompressed", Bilevel(COMPRESSION_NONE), 1, HUKIND_BITONAL, 2, 0},
      {"bilevel, black is zero, uncompressed", Bilevel(COMPRESSION_NONE, PHOTOMETRIC_MINISBLACK), 1, HUKIND_BITONAL,
       2, 0},
      {"bilevel, G3 1D", Bilevel(COMPRESSION_CCITTFAX3), 1, HUKIND_BITONAL, 2, 1},
      {"bilevel, G3 2D: no codec of ours", with(Bilevel(COMPRESSION_CCITTFAX3), [](TiffLayout& l) {
         // The compression tag is the same as in the case above; this option bit alone moves the
         // file from the library's codec to reading by rows.
         l.group3Options = GROUP3OPT_2DENCODING;
       }), 1, HUKIND_BITONAL, 2, 0},
      {"bilevel, G4", Bilevel(COMPRESSION_CCITTFAX4), 1, HUKIND_BITONAL, 2, 1},
      {"bilevel, G4 least significant bit first",
       with(Bilevel(COMPRESSION_CCITTFAX4), [](TiffLayout& l) { l.fillOrder = FILLORDER_LSB2MSB; }), 1,
       HUKIND_BITONAL, 2, 1},
      {"bilevel, modified Huffman", Bilevel(COMPRESSION_CCITTRLE), 1, HUKIND_BITONAL, 2, 1},
      {"bilevel, PackBits tiled", with(Bilevel(COMPRESSION_PACKBITS), [](TiffLayout& l) {
         // 21 x 40 pixels in tiles of 16 make two across and three down, with tiles reaching past
         // both the right and the bottom edge.
         l.tileWidth = l.tileLength = 16;
         l.height = 40;
       }), 1, HUKIND_BITONAL, 3, 1},
      {"gray, uncompressed", gray, 2, HUKIND_GRAY, 2, 0},
      {"gray, white is zero, LZW", with(gray, [](TiffLayout& l) {
         // Type and kind are those of ordinary gray, so just the pixel comparison shows whether
         // the values were inverted.
         l.photometric = PHOTOMETRIC_MINISWHITE;
         l.compression = COMPRESSION_LZW;
       }), 2, HUKIND_GRAY, 2, 1},
      {"gray, LZW with predictor", with(gray, [](TiffLayout& l) {
         l.compression = COMPRESSION_LZW;
         l.predictor = PREDICTOR_HORIZONTAL;
       }), 2, HUKIND_GRAY, 2, 1},
      {"gray, 4 bits, PackBits", with(gray4, [](TiffLayout& l) { l.compression = COMPRESSION_PACKBITS; }), 2,
       HUKIND_GRAY, 2, 1},
      {"gray, deflate: by rows through libtiff", with(gray, [](TiffLayout& l) { l.compression = COMPRESSION_ADOBE_DEFLATE; }),
       2, HUKIND_GRAY, 2, 0},
      {"palette, 8 bits, LZW", with(palette, [](TiffLayout& l) { l.compression = COMPRESSION_LZW; }), 2,
       HUKIND_PALETTE, 2, 1},
      {"palette, 4 bits, uncompressed tiled", with(palette, [](TiffLayout& l) {
         // Tiled in the file but expected as strips: uncompressed data is read by rows, and the
         // image then no longer shows the tiles.
         l.bits = 4;
         l.tileWidth = 16;
         l.tileLength = 32;
         l.height = 40;
       }), 2, HUKIND_PALETTE, 2, 0},
      {"RGB, uncompressed", Colour(3, COMPRESSION_NONE), 3, HUKIND_RGB, 2, 0},
      {"RGB, LZW with predictor, tiled", with(Colour(3, COMPRESSION_LZW), [](TiffLayout& l) {
         l.predictor = PREDICTOR_HORIZONTAL;
         l.tileWidth = l.tileLength = 16;
         l.height = 40;
       }), 3, HUKIND_RGB, 3, 1},
      {"RGB, LZW least significant bit first: by rows",
       with(Colour(3, COMPRESSION_LZW), [](TiffLayout& l) { l.fillOrder = FILLORDER_LSB2MSB; }), 3, HUKIND_RGB, 2, 0},
      {"RGB, big-endian PackBits", with(Colour(3, COMPRESSION_PACKBITS), [](TiffLayout& l) { l.bigEndian = true; }),
       3, HUKIND_RGB, 2, 1},
      {"RGB with alpha, LZW", Colour(4, COMPRESSION_LZW), 4, HUKIND_RGB, 2, 1},
      {"RGB PackBits, one strip larger than a strip may be: by rows",
       with(Colour(3, COMPRESSION_PACKBITS), [](TiffLayout& l) {
         // The single strip decodes to 1000 x 3 x 600 = 1,800,000 bytes. This is the one case with
         // tiling 1, neither strips nor tiles.
         l.width = 1000;
         l.height = 600;
         l.rowsPerStrip = 600;
       }), 3, HUKIND_RGB, 1, 0},
      {"YCbCr JPEG: by rows, as RGB", with(Colour(3, COMPRESSION_JPEG), [](TiffLayout& l) {
         // JPEG with libtiff's default 2 x 2 subsampling needs strips in multiples of 16 rows, so
         // the default of 5 would not do. 40 rows give strips of 16, 16 and 8.
         l.photometric = PHOTOMETRIC_YCBCR;
         l.rowsPerStrip = 16;
         l.height = 40;
       }), 3, HUKIND_RGB, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const std::string path = Path("case.tif");
    // Asserted, so a layout that libtiff will not write is reported as such and not as a failure
    // to read.
    ASSERT_TRUE(MakeTiff(path, c.layout));
    const qvtest::RoadRead read = Read(path);
    ASSERT_TRUE(read.valid);
    EXPECT_EQ(read.format, "TIFF");
    EXPECT_EQ(read.pixtyp, c.pixtyp);
    EXPECT_EQ(read.kind, c.kind);
    EXPECT_EQ(read.tiling, c.tiling);
    EXPECT_EQ(read.encoded, c.encoded);
    // Compared with another decoder's output and not with the pattern itself, which also works for
    // JPEG, where the stored pixels are not exactly the pattern's.
    EXPECT_TRUE(qvtest::SamePixels(read.rgb, roadtools::ImageMagickRgb(path)));
  }
}

// The module's own answers, over a channel as the file service opens it.
class TiffReaderModule : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(module_.loaded()); }
  // Opens the file; null when OPEN refuses it.
  qvtest::FormatObject Open(const std::string& path) {
    // Replaces the channel of the call before, so an earlier object has to be closed or gone by
    // now. Neither ACCEPTS nor the channel's own OPEN is called here: a refusal comes from
    // NEWREADER or from the object's OPEN.
    channel_ = std::make_unique<qvtest::Channel>(path, QVFILEACCESS_READ);
    qvtest::FormatObject object(module_.analyzer()->NEWREADER(channel_->get()));
    if (!object || !object->OPEN(0)) return nullptr;
    return object;
  }
  // Turns a missing compression field into "(none)", so that the table can expect it like a name.
  // The text is copied, and the result does not depend on the object living on.
  std::string Name(QVFORMATOBJECT* object) {
    QVFIELDVALUE cell{};
    if (!object->GETFIELD(QVFIELD_COMPRESSION, &cell)) return "(none)";
    return static_cast<const char*>(cell.pointer);
  }
  // Declared first and therefore destroyed last, after the channel, the scratch folder and the
  // module. In the same way the channel, declared last, is the first to go and never outlives the
  // module.
  limner::testing::LeakCheck counts_;
  qvtest::FormatModule module_{"qvtiff16.dll"};
  ScratchFolder scratch_;
  std::unique_ptr<qvtest::Channel> channel_;
};

// The answered name is put together from compression, fill order and predictor. Having a name does
// not mean that the library's codec is used: LZW with the least significant bit first has one
// here, yet the road reads such a file by rows.
TEST_F(TiffReaderModule, CompressionNamesCarryFillOrderAndPredictor) {
  struct Case {
    TiffLayout layout;
    const char* name;
  };
  // Zero for the fill order leaves the tag out of the file, which has to be answered like the
  // usual most significant bit first, with no addition to the name.
  auto lzw = [](uint16_t predictor, uint16_t fill) {
    TiffLayout l = Colour(3, COMPRESSION_LZW);
    l.predictor = predictor;
    l.fillOrder = fill;
    return l;
  };
  // MakeTiff writes the options just for COMPRESSION_CCITTFAX3, so for the other fax codes they
  // have no effect.
  auto fax = [](uint16_t compression, uint16_t fill, uint32_t options) {
    TiffLayout l = Bilevel(compression);
    l.fillOrder = fill;
    l.group3Options = options;
    return l;
  };
  const Case cases[] = {
      {Colour(3, COMPRESSION_NONE), "(none)"},
      {Colour(3, COMPRESSION_ADOBE_DEFLATE), "(none)"},
      {[] {
         // The default of 5 rows a strip does not suit JPEG, which codes blocks of 8 rows.
         TiffLayout l = Colour(3, COMPRESSION_JPEG);
         l.rowsPerStrip = 16;
         return l;
       }(),
       "(none)"},
      {lzw(PREDICTOR_NONE, 0), "TIFF LZW"},
      {lzw(PREDICTOR_HORIZONTAL, 0), "TIFF LZW PREDICTOR"},
      {lzw(PREDICTOR_HORIZONTAL, FILLORDER_LSB2MSB), "TIFF LZW LSB-TO-MSB PREDICTOR"},
      {Colour(3, COMPRESSION_PACKBITS), "MACPAINT PACKBITS"},
      {fax(COMPRESSION_CCITTRLE, 0, 0), "CCITT G3 1D BYTE-ALIGN"},
      {fax(COMPRESSION_CCITTFAX3, 0, 0), "CCITT G3 1D EOL LEAD-EOL"},
      {fax(COMPRESSION_CCITTFAX3, 0, GROUP3OPT_FILLBITS), "CCITT G3 1D EOL LEAD-EOL"},
      {fax(COMPRESSION_CCITTFAX3, FILLORDER_LSB2MSB, 0), "CCITT G3 1D EOL LEAD-EOL LSB-TO-MSB"},
      {fax(COMPRESSION_CCITTFAX3, 0, GROUP3OPT_2DENCODING), "(none)"},
      {fax(COMPRESSION_CCITTFAX4, FILLORDER_LSB2MSB, 0), "CCITT G4 2D LSB-TO-MSB"},
      {fax(COMPRESSION_CCITTRLEW, 0, 0), "CCITT G3 1D WORD-ALIGN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = scratch_ / "name.tif";
    ASSERT_TRUE(MakeTiff(path, c.layout));
    qvtest::FormatObject object = Open(path);
    ASSERT_TRUE(object);
    EXPECT_EQ(Name(object.get()), c.name);
  }
}

// The first half checks tiles against libtiff's own figures, the second a 4-bit palette file in
// strips, down to the bytes of its map.
TEST_F(TiffReaderModule, LayoutFieldsOfStripsTilesAndMaps) {
  TiffLayout tiled = Colour(3, COMPRESSION_LZW);
  // Two tiles cover the 21 columns and one the 13 rows, so both reach past the bottom edge and the
  // second past the right edge too.
  tiled.tileWidth = 16;
  tiled.tileLength = 32;
  ASSERT_TRUE(MakeTiff(scratch_ / "tiled.tif", tiled));
  qvtest::FormatObject object = Open(scratch_ / "tiled.tif");
  ASSERT_TRUE(object);
  int32_t value = -1;
  EXPECT_TRUE(qvtest::GetInteger(object.get(), QVFIELD_EDGETILESCLIPPED, &value));
  // Zero says that edge tiles are stored at full size, padding included.
  EXPECT_EQ(value, 0);
  EXPECT_TRUE(qvtest::GetInteger(object.get(), QVFIELD_TILELENGTH, &value));
  EXPECT_EQ(value, 32);
  EXPECT_TRUE(qvtest::GetInteger(object.get(), QVFIELD_TILEWIDTH, &value));
  EXPECT_EQ(value, 16);
  QVFIELDVALUE cell{};
  // The strip field also serves tiles, with one 32-bit count for each. The array belongs to the
  // module's side and is not freed here.
  ASSERT_TRUE(object->GETFIELD(QVFIELD_STRIPBYTECOUNTS, &cell));
  const auto* counts = static_cast<const uint32_t*>(cell.pointer);
  // A second, independent view of the same file, closed again as soon as the counts have been
  // compared.
  TIFF* tif = TIFFOpen((scratch_ / "tiled.tif").c_str(), "r");
  ASSERT_NE(tif, nullptr);
  ASSERT_EQ(TIFFNumberOfTiles(tif), 2u);
  for (uint32_t i = 0; i < 2; ++i) EXPECT_EQ(counts[i], TIFFGetStrileByteCount(tif, i)) << "tile " << i;
  TIFFClose(tif);
  // Every tile whole, as stored.
  std::vector<uint8_t> stored(counts[1] + 4);
  // Tiles are numbered from 0 as strips are, so 1 is the last of the two, and 2 has to fail
  // without touching the buffer's size limits.
  EXPECT_EQ(object->READSTRIP(1, stored.data()), 1);
  EXPECT_EQ(object->READSTRIP(2, stored.data()), 0) << "past the last tile";
  // Closed by hand because the next Open replaces the channel while this object still exists; the
  // assignment releases the object only after Open has returned.
  object->CLOSE();

  TiffLayout palette;
  palette.bits = 4;
  palette.photometric = PHOTOMETRIC_PALETTE;
  // 13 rows make strips of 4, 4, 4 and 1.
  palette.rowsPerStrip = 4;
  ASSERT_TRUE(MakeTiff(scratch_ / "palette.tif", palette));
  object = Open(scratch_ / "palette.tif");
  ASSERT_TRUE(object);
  EXPECT_TRUE(qvtest::GetInteger(object.get(), QVFIELD_EDGETILESCLIPPED, &value));
  // Strips are clipped, unlike tiles: the last one holds its single row and no padding.
  EXPECT_EQ(value, 1);
  EXPECT_TRUE(qvtest::GetInteger(object.get(), QVFIELD_TILELENGTH, &value));
  EXPECT_EQ(value, 4);
  // The three map fields describe the bytes checked below: 16 bits a component, low byte first,
  // one plane after another. Photometric 3 is TIFF's code for a palette.
  for (auto [field, expected] : {std::pair{QVFIELD_MAPCOMPONENTBITS, 16}, {QVFIELD_MAPCOMPONENTORDER, 1},
                                 {QVFIELD_MAPLAYOUT, 2}, {QVFIELD_BITSPERSAMPLE, 4}, {QVFIELD_PHOTOMETRIC, 3}}) {
    EXPECT_TRUE(qvtest::GetInteger(object.get(), field, &value)) << field;
    EXPECT_EQ(value, expected) << field;
  }
  // Three planes of 16 little-endian entries.
  ASSERT_TRUE(object->GETFIELD(QVFIELD_COLORMAP, &cell));
  // Taken as bytes and joined by hand, so the check holds whatever the byte order of the machine
  // that runs it.
  const auto* map = static_cast<const uint8_t*>(cell.pointer);
  for (int c = 0; c < 3; ++c)
    for (uint32_t i = 0; i < 16; ++i) {
      // Entry i of plane c starts at byte 2 * (c * 16 + i): entry 2 of the second plane is at byte
      // 36.
      const uint16_t entry = uint16_t(map[2 * (c * 16 + i)] | map[2 * (c * 16 + i) + 1] << 8);
      // The formula MakeTiff fills the map with. For i = 2 and c = 1 it gives 297, cut to 41, and
      // 41 * 257 = 10537, which has 41 in both bytes.
      EXPECT_EQ(entry, uint16_t(((i * (c + 3) * 37 + c) & 0xFF) * 257)) << c << " " << i;
    }
  // Fields the module does not know, and private numbers it does not list.
  for (int32_t field : {65536 + 256, 16385, 16888, 330})
    EXPECT_EQ(object->GETFIELD(field, &cell), 0) << field;
  // A known field must still be answered after the refused ones.
  EXPECT_TRUE(qvtest::GetInteger(object.get(), QVFIELD_IMAGEWIDTH, &value));
  EXPECT_EQ(value, 21);
}

TEST_F(TiffReaderModule, TransposedOrientationsAreNotBottomUp) {
  // 1 to 4 come back as stored. 5, 6 and 8 exchange rows and columns, which a row order cannot
  // express, so the module answers 1 and the rows are taken in stored order.
  for (auto [stored, answered] : {std::pair<uint16_t, int32_t>{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 1}, {6, 1}, {8, 1}}) {
    TiffLayout layout;
    layout.orientation = stored;
    ASSERT_TRUE(MakeTiff(scratch_ / "o.tif", layout));
    qvtest::FormatObject object = Open(scratch_ / "o.tif");
    ASSERT_TRUE(object);
    int32_t value = 0;
    EXPECT_TRUE(qvtest::GetInteger(object.get(), QVFIELD_ORIENTATION, &value));
    EXPECT_EQ(value, answered) << "stored " << stored;
  }
}

// Broken and unreadable files: OPEN refuses them, or the read fails, always cleanly.
TEST_F(TiffReaderModule, BrokenFilesAreRefused) {
  // Uncompressed and little-endian: rows of 63 bytes in three strips of 315, 315 and 189 bytes.
  // The patches below count on this byte order and on the plain strip sizes.
  TiffLayout good = Colour(3, COMPRESSION_NONE);
  ASSERT_TRUE(MakeTiff(scratch_ / "good.tif", good));
  const qvtest::Bytes bytes = qvtest::ReadFile(scratch_ / "good.tif");
  TIFF* tif = TIFFOpen((scratch_ / "good.tif").c_str(), "r");
  ASSERT_NE(tif, nullptr);
  // Asked of libtiff, since it decides where in the file the strips go.
  const uint64_t lastOffset = TIFFGetStrileOffset(tif, TIFFNumberOfStrips(tif) - 1);
  TIFFClose(tif);

  struct Case {
    const char* why;
    qvtest::Bytes file;
  };
  // Returns a changed copy, so every case starts from the intact file. A tag that is not in the
  // directory leaves the copy as it was.
  auto patched = [&](const char* tagName, uint32_t tag, uint32_t value) {
    // Rewrites the value of one LONG or SHORT entry of the first directory (little-endian file).
    qvtest::Bytes b = bytes;
    // Bytes 4 to 7 of the header hold the offset of the first directory: a 16-bit entry count,
    // then 12 bytes for each entry.
    const uint32_t ifd = b[4] | b[5] << 8 | b[6] << 16 | uint32_t(b[7]) << 24;
    const uint16_t count = uint16_t(b[ifd] | b[ifd + 1] << 8);
    for (uint32_t e = 0; e < count; ++e) {
      const size_t at = ifd + 2 + 12 * e;
      if (uint32_t(b[at] | b[at + 1] << 8) != tag) continue;
      const uint16_t type = uint16_t(b[at + 2] | b[at + 3] << 8);
      const uint32_t n = b[at + 4] | b[at + 5] << 8 | b[at + 6] << 16 | uint32_t(b[at + 7]) << 24;
      // Within an entry the tag is at 0, the type at 2, the count at 4 and the value at 8.
      size_t where = at + 8;
      // Three strips do not fit in the entry's four value bytes, so it holds the offset of an
      // array instead; the patch then starts at the first strip's element.
      if (n > 1) where = b[at + 8] | b[at + 9] << 8 | b[at + 10] << 16 | size_t(b[at + 11]) << 24;
      // A short takes two bytes, so just the low half of the value lands: for a short entry
      // 0x7FFFFFF0 becomes 0xFFF0, still 65,520 rows where the file has 13.
      if (type == TIFF_SHORT && n <= 2) {
        b[where] = uint8_t(value), b[where + 1] = uint8_t(value >> 8);
      } else {
        for (int k = 0; k < 4; ++k) b[where + k] = uint8_t(value >> (8 * k));
      }
    }
    (void)tagName;
    return b;
  };
  qvtest::Bytes loop = bytes;  // the first directory's next-directory link points at itself
  {
    const uint32_t ifd = loop[4] | loop[5] << 8 | loop[6] << 16 | uint32_t(loop[7]) << 24;
    const uint16_t count = uint16_t(loop[ifd] | loop[ifd + 1] << 8);
    // The link follows the last entry, at 2 + 12 * count from the directory's start; zero there
    // would end the chain.
    for (int k = 0; k < 4; ++k) loop[ifd + 2 + 12 * count + k] = uint8_t(ifd >> (8 * k));
  }
  // The cuts fall 10 bytes into the last strip and inside the 8-byte header. A byte count of 10
  // stays within the file but is less than a single row of 63, so a check against the file's end
  // alone would not catch it.
  const Case cases[] = {
      {"cut inside the pixel data", qvtest::Bytes(bytes.begin(), bytes.begin() + std::ptrdiff_t(lastOffset) + 10)},
      {"cut inside the header", qvtest::Bytes(bytes.begin(), bytes.begin() + 6)},
      {"an empty file", {}},
      {"a strip offset past the end", patched("StripOffsets", TIFFTAG_STRIPOFFSETS, 0x7FFFFF00)},
      {"a strip byte count past the end", patched("StripByteCounts", TIFFTAG_STRIPBYTECOUNTS, 0x7FFFFF00)},
      {"uncompressed strips shorter than their rows", patched("StripByteCounts", TIFFTAG_STRIPBYTECOUNTS, 10)},
      {"zero width", patched("ImageWidth", TIFFTAG_IMAGEWIDTH, 0)},
      {"huge height", patched("ImageLength", TIFFTAG_IMAGELENGTH, 0x7FFFFFF0)},
      {"sixteen bits a sample", patched("BitsPerSample", TIFFTAG_BITSPERSAMPLE, 16)},
      {"samples in separate planes", patched("PlanarConfiguration", TIFFTAG_PLANARCONFIG, PLANARCONFIG_SEPARATE)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    qvtest::WriteFile(scratch_ / "bad.tif", c.file);
    // The object has to be refused at opening, before a row is asked for.
    EXPECT_FALSE(Open(scratch_ / "bad.tif"));
  }
  // A compressed tiled file whose tiles claim to be a billion pixels wide: one decoded tile would
  // take gigabytes for an image of 21 pixels, so the layout is refused when the file opens.
  TiffLayout tiled = Colour(3, COMPRESSION_LZW);
  tiled.tileWidth = tiled.tileLength = 16;
  ASSERT_TRUE(MakeTiff(scratch_ / "tiled.tif", tiled));
  const qvtest::Bytes tiledBytes = qvtest::ReadFile(scratch_ / "tiled.tif");
  qvtest::Bytes wide = tiledBytes;
  {
    const uint32_t ifd = wide[4] | wide[5] << 8 | wide[6] << 16 | uint32_t(wide[7]) << 24;
    const uint16_t count = uint16_t(wide[ifd] | wide[ifd + 1] << 8);
    for (uint32_t e = 0; e < count; ++e) {
      const size_t at = ifd + 2 + 12 * e;
      if (uint32_t(wide[at] | wide[at + 1] << 8) != TIFFTAG_TILEWIDTH) continue;
      // The entry is made a 32-bit one because a short could not hold the new width. Its count is
      // 1, so the value stays in the entry itself.
      wide[at + 2] = TIFF_LONG, wide[at + 3] = 0;
      // One decoded tile would be 1,073,741,824 x 16 pixels of 3 bytes, about 51.5 billion bytes,
      // which a size kept in 32 bits could not even express.
      const uint32_t huge = 0x40000000;
      for (int k = 0; k < 4; ++k) wide[at + 8 + k] = uint8_t(huge >> (8 * k));
    }
  }
  qvtest::WriteFile(scratch_ / "wide.tif", wide);
  EXPECT_FALSE(Open(scratch_ / "wide.tif")) << "tiles a billion pixels wide";
  // A directory that links to itself is read as its first directory and no further.
  qvtest::WriteFile(scratch_ / "loop.tif", loop);
  // Opening has to succeed and, just as important, to come to an end; no pixels are read.
  EXPECT_TRUE(Open(scratch_ / "loop.tif"));
}

// These files are well formed and libtiff writes them without complaint, but the road has no image
// for their colours, so the read must end without a valid result.
TEST_F(TiffReader, UnreadableColourFilesFailTheRead) {
  struct Case {
    const char* why;
    TiffLayout layout;
  };
  TiffLayout cmyk = Colour(4, COMPRESSION_LZW);
  // Set after Colour, which would otherwise leave the file as RGB with alpha, a form that is read
  // successfully above.
  cmyk.photometric = PHOTOMETRIC_SEPARATED;
  TiffLayout twoSamples = Colour(2, COMPRESSION_NONE);
  twoSamples.photometric = PHOTOMETRIC_MINISBLACK;
  const Case cases[] = {{"CMYK", cmyk}, {"grey with alpha", twoSamples}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Asserted first, so that an invalid read below cannot come from a file that was never made.
    ASSERT_TRUE(MakeTiff(Path("c.tif"), c.layout));
    EXPECT_FALSE(Read(Path("c.tif")).valid);
  }
}

}  // namespace
