// The file reader over in-process format objects: the set-up's decision table (fields to pixel
// type, colour space, tiling and stored form), refused files, palettes in both forms, tile
// geometry, tiles read whole, rows read through QVFILECXT (by rows, direct, encoded strips and
// tiles), decoders supplied by the module; and the read road end to end over BMP files that
// ImageMagick wrote, read by the BMP module into images and compared with ImageMagick's pixels.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/kernel.h"
#include "platform/testing.h"
#include "platform/user.h"
#include "qv/huspace.h"
#include "qv/qvcodecregistry.h"
#include "qv/qvfields.h"
#include "qv/qvfiledesc.h"
#include "qv/qvfilereader.h"
#include "qv/qvimg.h"
#include "qv/qvlibrary.h"
#include "qv/qvtaskstate.h"
#include "roadtools.h"
#include "scriptedformat.h"
#include "testcodecs.h"

namespace {

using scripted::Bytes;

std::vector<std::string> g_reports;

int16_t CaptureReport(const char* text) {
  g_reports.push_back(text);
  return 1;
}

std::string Message(const char* text) { return std::string("QV run-time error: ") + text + "\n"; }

class FileReader : public ::testing::Test {
 protected:
  void SetUp() override {
    HUINIT();
    QVENTER(0, 0, 0);
    g_reports.clear();
    previous = HUREP->SETERRORCALLBACK(CaptureReport);
  }
  void TearDown() override {
    delete reader;
    HUREP->SETERRORCALLBACK(previous);
    QVEXIT();
  }
  // A reader over a new scripted format object of width × height.
  scripted::Format* NewFormat(int32_t width, int32_t height) {
    format = new scripted::Format(&counts);
    format->Integer(QVFIELD_IMAGEWIDTH, width);
    format->Integer(QVFIELD_IMAGEHEIGHT, height);
    reader = new QVFILEREADER("/some/file.scr", "SCR", format);
    return format;
  }
  int16_t SetUpReader() { return QVFILEREADERSETUP(reader); }
  // Every row of a new read context.
  std::vector<Bytes> ReadRows() {
    std::vector<Bytes> rows;
    QVREADCONTEXT* context = reader->NEWREADCONTEXT();
    if (!context) return rows;
    int32_t bytes = context->BYTESPERROW();
    for (int32_t r = 0; r < context->height; ++r) {
      auto* row = static_cast<const uint8_t*>(context->GETNEXTROW());
      rows.emplace_back(row, row + bytes);
    }
    delete context;
    return rows;
  }

  scripted::Counts counts;
  scripted::Format* format = nullptr;
  QVFILEREADER* reader = nullptr;
  HUERRORCALLBACK previous = nullptr;
};

// PackBits of one row as a single literal run (at most 128 bytes).
Bytes PackLiteral(const Bytes& row) {
  Bytes out(row.size() + 1);
  out[0] = uint8_t(row.size() - 1);
  std::copy(row.begin(), row.end(), out.begin() + 1);
  return out;
}

const uint32_t kPalette[256] = {0xFF000000, 0xFF0000FF, 0xFF00FF00};
const uint32_t kCounts[16] = {10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10};

TEST_F(FileReader, SetupDecisionTable) {
  struct Field {
    int32_t number;
    int32_t value;
  };
  constexpr int32_t kMap = -1;         // field value: a pointer to kPalette
  constexpr int32_t kByteCounts = -2;  // field value: a pointer to kCounts
  constexpr int32_t kPackBits = -3;    // field value: the name "MACPAINT PACKBITS"
  struct Case {
    const char* why;
    std::vector<Field> fields;
    int16_t pixtyp;
    int16_t kind;
    int32_t bytesPerRow;
    int16_t tiling;
    int16_t encoded;
    int16_t direct;
    const char* compression;
  };
  const Case cases[] = {
      {"only the size: 1-bit bitonal, one tile, by rows",
       {},
       1,
       HUKIND_BITONAL,
       4,
       1,
       0,
       0,
       "CCITT G3 1D BYTE-ALIGN"},
      {"8-bit gray", {{258, 8}}, 2, HUKIND_GRAY, 12, 1, 0, 0, "TIFF LZW"},
      {"white-is-zero gray", {{258, 8}, {262, 0}}, 2, HUKIND_GRAY, 12, 1, 0, 0, "TIFF LZW"},
      {"three samples: RGB in four bytes", {{258, 8}, {277, 3}}, 3, HUKIND_RGB, 40, 1, 0, 0, "TIFF LZW"},
      {"four samples", {{258, 8}, {277, 4}}, 4, HUKIND_RGB, 40, 1, 0, 0, "TIFF LZW"},
      {"4-bit gray widens to 8 bits", {{258, 4}}, 2, HUKIND_GRAY, 12, 1, 0, 0, "TIFF LZW"},
      {"palette", {{258, 8}, {262, 3}, {320, kMap}}, 2, HUKIND_PALETTE, 12, 1, 0, 0, "TIFF LZW"},
      {"stored rows in the memory layout are direct",
       {{258, 8}, {16888, 12}},
       2,
       HUKIND_GRAY,
       12,
       1,
       0,
       1,
       "TIFF LZW"},
      {"stored row bytes that differ: by rows",
       {{258, 8}, {16888, 10}},
       2,
       HUKIND_GRAY,
       12,
       1,
       0,
       0,
       "TIFF LZW"},
      {"white-is-zero gray needs inverting: by rows",
       {{258, 8}, {262, 0}, {16888, 12}},
       2,
       HUKIND_GRAY,
       12,
       1,
       0,
       0,
       "TIFF LZW"},
      {"1-bit direct needs black-is-zero (bit 1 white, as in memory)",
       {{262, 1}, {16888, 4}},
       1,
       HUKIND_BITONAL,
       4,
       1,
       0,
       1,
       "CCITT G3 1D BYTE-ALIGN"},
      {"1-bit white-is-zero needs inverting: by rows",
       {{262, 0}, {16888, 4}},
       1,
       HUKIND_BITONAL,
       4,
       1,
       0,
       0,
       "CCITT G3 1D BYTE-ALIGN"},
      {"encoded strips",
       {{258, 8}, {259, kPackBits}, {279, kByteCounts}, {323, 2}},
       2,
       HUKIND_GRAY,
       12,
       2,
       1,
       0,
       "MACPAINT PACKBITS"},
      {"encoded tiles",
       {{258, 8}, {259, kPackBits}, {279, kByteCounts}, {322, 4}, {323, 2}},
       2,
       HUKIND_GRAY,
       12,
       3,
       1,
       0,
       "MACPAINT PACKBITS"},
      {"byte counts without a name: by rows",
       {{258, 8}, {279, kByteCounts}},
       2,
       HUKIND_GRAY,
       12,
       1,
       0,
       0,
       "TIFF LZW"},
      {"a name without byte counts: by rows, codec kept",
       {{258, 8}, {259, kPackBits}},
       2,
       HUKIND_GRAY,
       12,
       1,
       0,
       0,
       "MACPAINT PACKBITS"},
      {"a tile taller than the image is the image",
       {{258, 8}, {323, 1000}},
       2,
       HUKIND_GRAY,
       12,
       1,
       0,
       0,
       "TIFF LZW"},
      {"tiles by rows become strips of whole rows",
       {{258, 8}, {322, 4}, {323, 2}},
       2,
       HUKIND_GRAY,
       12,
       2,
       0,
       0,
       "TIFF LZW"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    delete reader;
    counts = {};
    NewFormat(10, 4);
    for (const Field& f : c.fields) {
      if (f.value == kMap) {
        format->Pointer(f.number, kPalette);
      } else if (f.value == kByteCounts) {
        format->Pointer(f.number, kCounts);
      } else if (f.value == kPackBits) {
        format->Pointer(f.number, "MACPAINT PACKBITS");
      } else {
        format->Integer(f.number, f.value);
      }
    }
    ASSERT_EQ(SetUpReader(), 1);
    EXPECT_TRUE(g_reports.empty());
    EXPECT_EQ(reader->PIXTYP().code, c.pixtyp);
    EXPECT_EQ(reader->COLORSPACE()->KIND(), c.kind);
    EXPECT_EQ(reader->bytesPerRow, c.bytesPerRow);
    EXPECT_EQ(reader->TILING(), c.tiling);
    EXPECT_EQ(reader->ISENCODED(0), c.encoded);
    EXPECT_EQ(reader->directTiles, c.direct);
    EXPECT_STREQ(reader->compression, c.compression);
    EXPECT_EQ(reader->codecId, QVFINDCODEC(c.compression));
    EXPECT_EQ(reader->SIZE(0), QVSIZE(4, 10)) << "rows first";
    EXPECT_EQ(reader->IMAGECOUNT(), 1);
    ASSERT_NE(reader->DECODER(), nullptr) << "every file gets a codec for its tiles";
    EXPECT_STREQ(reader->DECODER()->NAME(), c.compression);
    EXPECT_EQ(counts.suspends, 1) << "the file is suspended after the set-up";
  }
}

TEST_F(FileReader, RefusedFiles) {
  struct Field {
    int32_t number;
    int32_t value;
  };
  struct Case {
    const char* why;
    std::vector<Field> fields;
    const char* message;
  };
  const Case cases[] = {
      {"16 bits a sample do not fit the rows", {{258, 16}}, "File read error"},
      {"a palette deeper than 8 bits", {{258, 16}, {262, 3}}, "File read error"},
      {"no bits a sample", {{258, 0}}, "File read error"},
      {"zero width", {{256, 0}}, "File read error"},
      {"negative height", {{257, -5}}, "File read error"},
      {"negative rows per tile", {{323, -1}}, "File read error"},
      {"a row of 4 GB", {{256, 0x40000000}, {258, 8}, {277, 3}}, "File read error"},
      {"an image of 10 GB in rows that fit", {{256, 100000}, {257, 100000}, {258, 8}}, "File read error"},
      {"five samples", {{258, 8}, {277, 5}, {262, 2}}, "File read error"},
      {"one sample called RGB", {{258, 8}, {262, 2}}, "File read error"},
      {"1-bit RGB", {{277, 3}}, "File read error"},
      {"an unknown photometric", {{258, 8}, {262, 5}}, "File read error - unknown photometric"},
      {"two samples have no photometric", {{258, 8}, {277, 2}}, "File read error - unknown photometric"},
      {"a palette without its map", {{258, 8}, {262, 3}}, "File read error - missing palette"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    delete reader;
    g_reports.clear();
    counts = {};
    NewFormat(10, 4);
    for (const Field& f : c.fields) format->Integer(f.number, f.value);
    size_t blocks = platform::testing::HeapBlocksInUse();
    EXPECT_EQ(SetUpReader(), 0);
    EXPECT_EQ(g_reports, std::vector<std::string>{Message(c.message)});
    EXPECT_EQ(platform::testing::HeapBlocksInUse(), blocks) << "nothing was allocated for the file";
    delete reader;
    reader = nullptr;
    EXPECT_EQ(counts.destroyed, 1) << "the reader's end destroys the format object";
    EXPECT_EQ(counts.closes, 1);
  }
}

TEST_F(FileReader, OpenFailureAndTheModulesOwnText) {
  NewFormat(10, 4)->openAnswer = 0;
  EXPECT_EQ(SetUpReader(), 0);
  EXPECT_EQ(g_reports, std::vector<std::string>{Message("File open error")});

  // A module with a text of its own has it reported instead.
  struct Talking : scripted::Format {
    QVFORMATERROR LASTERROR() override { return {7, "disk on fire"}; }
  };
  delete reader;
  g_reports.clear();
  auto* talking = new Talking;
  talking->openAnswer = 0;
  reader = new QVFILEREADER("f", "SCR", talking);
  EXPECT_EQ(SetUpReader(), 0);
  EXPECT_EQ(g_reports, std::vector<std::string>{Message("disk on fire")});
}

TEST_F(FileReader, PaletteLayouts) {
  // A 2-bit palette file: levels = 4 entries. Maps give entry i the colours red 0x10 + i, green
  // 0x20 + i, blue 0x30 + i; each case lays them out as the module's fields say.
  struct Case {
    const char* why;
    std::vector<std::pair<int32_t, int32_t>> fields;  // what GETFIELD answers for 16642, 16650, 16668
    Bytes map;
    uint32_t entry0;
    uint32_t entry3;
  };
  const Case cases[] = {
      {"order alone, 2: interleaved one-byte blue, green, red",
       {{16650, 2}},
       {0x30, 0x20, 0x10, 0x31, 0x21, 0x11, 0x32, 0x22, 0x12, 0x33, 0x23, 0x13},
       0xFF302010,
       0xFF332313},
      {"interleaved red, green, blue",
       {{16650, 1}, {16668, 1}},
       {0x10, 0x20, 0x30, 0x11, 0x21, 0x31, 0x12, 0x22, 0x32, 0x13, 0x23, 0x33},
       0xFF302010,
       0xFF332313},
      {"planar two-byte components: the high byte",
       {{16642, 16}, {16668, 2}},
       {0xAA, 0x10, 0xAA, 0x11, 0xAA, 0x12, 0xAA, 0x13, 0xBB, 0x20, 0xBB, 0x21,
        0xBB, 0x22, 0xBB, 0x23, 0xCC, 0x30, 0xCC, 0x31, 0xCC, 0x32, 0xCC, 0x33},
       0xFF302010,
       0xFF332313},
      {"planar blue first",
       {{16650, 3}, {16668, 0}},
       {0x30, 0x31, 0x32, 0x33, 0x20, 0x21, 0x22, 0x23, 0x10, 0x11, 0x12, 0x13},
       0xFF302010,
       0xFF332313},
      {"four-byte components read as 0", {{16642, 32}}, Bytes(48, 0x77), 0xFF000000, 0xFF000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    delete reader;
    NewFormat(10, 4);
    format->Integer(QVFIELD_BITSPERSAMPLE, 2);
    format->Integer(QVFIELD_PHOTOMETRIC, 3);
    format->Pointer(QVFIELD_COLORMAP, c.map.data());
    for (auto [field, value] : c.fields) format->Integer(field, value);
    ASSERT_EQ(SetUpReader(), 1);
    const HUSPACE& space = reader->COLORSPACE();
    ASSERT_EQ(space->KIND(), HUKIND_PALETTE);
    EXPECT_EQ(space->ENTRYCOUNT(), 4);
    EXPECT_EQ(uint32_t(space->ENTRY(0)), c.entry0);
    EXPECT_EQ(uint32_t(space->ENTRY(3)), c.entry3);
  }

  // Without any of the three fields the map is the library's table of 256 colours, copied whole.
  delete reader;
  NewFormat(10, 4);
  format->Integer(QVFIELD_BITSPERSAMPLE, 8);
  format->Integer(QVFIELD_PHOTOMETRIC, 3);
  format->Pointer(QVFIELD_COLORMAP, kPalette);
  ASSERT_EQ(SetUpReader(), 1);
  EXPECT_EQ(reader->COLORSPACE()->ENTRYCOUNT(), 256);
  EXPECT_EQ(uint32_t(reader->COLORSPACE()->ENTRY(2)), 0xFF00FF00u);
}

TEST_F(FileReader, TileGeometry) {
  // 100 × 70 in encoded 64 × 64 tiles, 2 across and 2 down.
  NewFormat(100, 70);
  format->Integer(QVFIELD_BITSPERSAMPLE, 8);
  format->Pointer(QVFIELD_COMPRESSION, "MACPAINT PACKBITS");
  const uint32_t bytes[4] = {11, 22, 33, 44};
  format->Pointer(QVFIELD_STRIPBYTECOUNTS, bytes);
  format->Integer(QVFIELD_TILEWIDTH, 64);
  format->Integer(QVFIELD_TILELENGTH, 64);
  ASSERT_EQ(SetUpReader(), 1);
  EXPECT_EQ(reader->TILING(), 3);
  EXPECT_EQ(reader->TILESIZE(), QVSIZE(64, 64));
  EXPECT_EQ(reader->TILECOUNTS(), QVSIZE(2, 2));
  EXPECT_EQ(reader->TILEWIDTH(), 64);
  EXPECT_EQ(reader->TILEINDEX(QVSIZE(1, 0)), 2);
  EXPECT_EQ(reader->TILEBYTES(3), 44u);
  EXPECT_EQ(reader->TILEBYTES(4), 0u) << "no tile there";
  EXPECT_EQ(reader->EDGETILESIZE(0), QVSIZE(64, 64));
  EXPECT_EQ(reader->EDGETILESIZE(1), QVSIZE(64, 36));
  EXPECT_EQ(reader->EDGETILESIZE(3), QVSIZE(6, 36));
  EXPECT_EQ(reader->NEXTTILE(QVSIZE(0, 0)), QVSIZE(0, 1));
  EXPECT_EQ(reader->NEXTTILE(QVSIZE(0, 1)), QVSIZE(1, 0));
  EXPECT_EQ(reader->NEXTTILE(QVSIZE(1, 1)), QVSIZE(-1, -1));
  reader->edgeTilesClipped = 0;
  EXPECT_EQ(reader->EDGETILESIZE(3), QVSIZE(64, 64)) << "edge tiles full size";
  reader->edgeTilesClipped = 2;
  EXPECT_EQ(reader->EDGETILESIZE(3), QVSIZE(-1, -1));

  // Not encoded: rows per tile × bytes per row.
  delete reader;
  NewFormat(10, 7)->Integer(QVFIELD_TILELENGTH, 3);
  format->Integer(QVFIELD_BITSPERSAMPLE, 8);
  ASSERT_EQ(SetUpReader(), 1);
  EXPECT_EQ(reader->TILEBYTES(0), 36u);
  EXPECT_EQ(reader->TILECOUNTS(), QVSIZE(3, 1));
  EXPECT_EQ(reader->EDGETILESIZE(2), QVSIZE(1, 10));
}

TEST_F(FileReader, ResolutionAndOrientation) {
  NewFormat(10, 4);
  format->fields[QVFIELD_XRESOLUTION] = qv::FieldReal(100.0f);
  format->fields[QVFIELD_YRESOLUTION] = qv::FieldReal(50.0f);
  format->Integer(QVFIELD_RESOLUTIONUNIT, 3);
  format->Integer(QVFIELD_ORIENTATION, 5);
  ASSERT_EQ(SetUpReader(), 1);
  EXPECT_DOUBLE_EQ(reader->XRESOLUTION(), 254.0) << "dots per centimetre to dots per inch";
  EXPECT_DOUBLE_EQ(reader->YRESOLUTION(), 127.0);
  EXPECT_EQ(reader->bottomUp, 1);
  EXPECT_EQ(reader->ORIENTATION(), 1) << "a bottom-up file is read into place";
}

TEST_F(FileReader, TilesReadByRowsWithTheFixup) {
  // 4-bit gray, 3 × 5, strips of 2 rows, stored bottom row first: picture row p is stored row
  // 4 - p. READTILE asks a tile's rows last first (so the module reads in stored order) and each
  // lands in its own place, widened to a byte a pixel through the gray table (17 × level).
  NewFormat(3, 5);
  format->Integer(QVFIELD_BITSPERSAMPLE, 4);
  format->Integer(QVFIELD_TILELENGTH, 2);
  format->Integer(QVFIELD_ORIENTATION, 5);
  for (int r = 0; r < 5; ++r) format->rows.push_back({uint8_t(0x10 * r + 1), uint8_t(0x20), 0, 0});
  ASSERT_EQ(SetUpReader(), 1);
  Bytes tile(reader->TILEBYTES(2), 0xEE);
  ASSERT_EQ(tile.size(), 8u);
  reader->READTILE(2, tile.data());
  EXPECT_EQ(format->rowsAsked, (std::vector<int32_t>{0}));
  EXPECT_EQ(tile, (Bytes{0, 17, 34, 0, 0xEE, 0xEE, 0xEE, 0xEE})) << "one row in the last strip";
  reader->READTILE(0, tile.data());
  EXPECT_EQ(format->rowsAsked, (std::vector<int32_t>{0, 3, 4}));
  EXPECT_EQ(tile, (Bytes{68, 17, 34, 0, 51, 17, 34, 0}));
  // Row by row the picture comes top row first too; TIFF's 4 is bottom-up as well.
  EXPECT_EQ(ReadRows(),
            (std::vector<Bytes>{
                {68, 17, 34, 0}, {51, 17, 34, 0}, {34, 17, 34, 0}, {17, 17, 34, 0}, {0, 17, 34, 0}}));

  // Rows the module cannot read are reported once for the tile, and reading goes on; row by row
  // once for the read.
  format->failRows = true;
  format->rowsAsked.clear();
  reader->READTILE(1, tile.data());
  EXPECT_EQ(format->rowsAsked.size(), 2u);
  EXPECT_EQ(g_reports, std::vector<std::string>{Message("File read error")});
  g_reports.clear();
  EXPECT_EQ(ReadRows().size(), 5u);
  EXPECT_EQ(g_reports, std::vector<std::string>{Message("File read error")});
  format->failRows = false;

  delete reader;
  NewFormat(3, 5);
  format->Integer(QVFIELD_BITSPERSAMPLE, 4);
  format->Integer(QVFIELD_ORIENTATION, 4);
  for (int r = 0; r < 5; ++r) format->rows.push_back({uint8_t(0x10 * r + 1), uint8_t(0x20), 0, 0});
  ASSERT_EQ(SetUpReader(), 1);
  EXPECT_EQ(reader->bottomUp, 1);
  EXPECT_EQ(ReadRows().front(), (Bytes{68, 17, 34, 0}));
}

TEST_F(FileReader, RowsThroughTheReadContext) {
  // A 1-bit file of 12 × 3 by rows, white is zero: the two bytes that hold pixels come inverted
  // into the library's layout (bit 1 white).
  NewFormat(12, 3);
  format->Integer(QVFIELD_PHOTOMETRIC, QVPHOTOMETRIC_WHITEISZERO);
  format->rows = {{0x0F, 0xF0, 0, 0}, {0xAA, 0x50, 0, 0}, {0x00, 0x00, 0, 0}};
  ASSERT_EQ(SetUpReader(), 1);
  const std::vector<Bytes> expected = {{0xF0, 0x0F, 0, 0}, {0x55, 0xAF, 0, 0}, {0xFF, 0xFF, 0, 0}};
  EXPECT_EQ(ReadRows(), expected);
  EXPECT_EQ(counts.reopens, 1) << "making the context reopens the file";
  EXPECT_EQ(counts.suspends, 2) << "and its end suspends it again";
  // A second context starts at row 0 again.
  format->rowsAsked.clear();
  EXPECT_EQ(ReadRows(), expected);
  EXPECT_EQ(format->rowsAsked, (std::vector<int32_t>{0, 1, 2}));

  // Reading past the last row asks the module for nothing more.
  QVREADCONTEXT* context = reader->NEWREADCONTEXT();
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(context->ROWSREMAINING(), 3);
  for (int i = 0; i < 5; ++i) context->GETNEXTROW();
  EXPECT_EQ(context->ROWSREMAINING(), 0);
  EXPECT_EQ(format->rowsAsked.size(), 6u);
  delete context;
}

TEST_F(FileReader, RowsOfDirectAndEncodedStrips) {
  // 8-bit gray 4 × 5 in strips of 2 rows, edge strip clipped; row r holds r*16 + column.
  std::vector<Bytes> rows;
  for (uint8_t r = 0; r < 5; ++r)
    rows.push_back({uint8_t(r * 16), uint8_t(r * 16 + 1), uint8_t(r * 16 + 2), uint8_t(r * 16 + 3)});
  auto join = [&](int from, int count, bool pack) {
    Bytes out;
    for (int r = from; r < from + count; ++r) {
      Bytes piece = pack ? PackLiteral(rows[size_t(r)]) : rows[size_t(r)];
      out.insert(out.end(), piece.begin(), piece.end());
    }
    return out;
  };

  // Direct: stored rows in the memory layout.
  NewFormat(4, 5);
  format->Integer(QVFIELD_BITSPERSAMPLE, 8);
  format->Integer(QVFIELD_TILELENGTH, 2);
  format->Integer(QVFIELD_STOREDROWBYTES, 4);
  format->strips = {join(0, 2, false), join(2, 2, false), join(4, 1, false)};
  ASSERT_EQ(SetUpReader(), 1);
  ASSERT_EQ(reader->directTiles, 1);
  EXPECT_EQ(ReadRows(), rows);
  EXPECT_EQ(format->stripsAsked, (std::vector<int32_t>{0, 1, 2}));
  EXPECT_EQ(counts.reopens, 1 + 3) << "the context and every strip reopen the file";
  // A strip whose buffer cannot be had fails the read: it is counted and reported, and the
  // context delivers no further rows.
  {
    platform::testing::ScriptedMessageBoxes boxes({IDIGNORE});  // the out-of-memory box: go on
    QVREADCONTEXT* context = reader->NEWREADCONTEXT();
    ASSERT_NE(context, nullptr);
    context->GETNEXTROW();
    context->GETNEXTROW();
    const uint32_t failures = qv::FileReadFailures();
    platform::testing::HeapFailNext(1);
    context->GETNEXTROW();
    EXPECT_EQ(reader->readFailed, 1);
    EXPECT_EQ(context->ROWSREMAINING(), 0);
    EXPECT_GT(qv::FileReadFailures(), failures);
    delete context;
    g_reports.clear();
  }

  // Encoded with PackBits: the decoder brings each row out of the strip.
  delete reader;
  NewFormat(4, 5);
  format->Integer(QVFIELD_BITSPERSAMPLE, 8);
  format->Integer(QVFIELD_TILELENGTH, 2);
  format->Pointer(QVFIELD_COMPRESSION, "MACPAINT PACKBITS");
  format->strips = {join(0, 2, true), join(2, 2, true), join(4, 1, true)};
  const uint32_t bytes[3] = {10, 10, 5};
  format->Pointer(QVFIELD_STRIPBYTECOUNTS, bytes);
  ASSERT_EQ(SetUpReader(), 1);
  ASSERT_EQ(reader->ISENCODED(0), 1);
  EXPECT_EQ(ReadRows(), rows);

  // A strip whose bytes end after its first row: the second row is not decoded, and the read
  // fails there.
  delete reader;
  NewFormat(4, 5);
  format->Integer(QVFIELD_BITSPERSAMPLE, 8);
  format->Integer(QVFIELD_TILELENGTH, 2);
  format->Pointer(QVFIELD_COMPRESSION, "MACPAINT PACKBITS");
  format->strips = {join(0, 1, true), join(2, 2, true), join(4, 1, true)};
  const uint32_t shortBytes[3] = {5, 10, 5};
  format->Pointer(QVFIELD_STRIPBYTECOUNTS, shortBytes);
  ASSERT_EQ(SetUpReader(), 1);
  QVREADCONTEXT* context = reader->NEWREADCONTEXT();
  ASSERT_NE(context, nullptr);
  auto* first = static_cast<const uint8_t*>(context->GETNEXTROW());
  EXPECT_EQ(Bytes(first, first + 4), rows[0]);
  EXPECT_EQ(reader->readFailed, 0);
  context->GETNEXTROW();
  EXPECT_EQ(reader->readFailed, 1);
  EXPECT_EQ(context->ROWSREMAINING(), 0);
  delete context;
  EXPECT_EQ(g_reports.size(), 1u);
  g_reports.clear();
}

TEST_F(FileReader, RowsOfEncodedTilesArePutTogetherAcross) {
  // 6 × 3 gray in tiles of 4 × 2: two tiles across, the right ones 4 wide but 2 inside the image.
  // Pixel (x, y) is 10 y + x; tile pixels outside the image are 0xEE.
  auto pixel = [](int x, int y) { return x < 6 && y < 3 ? uint8_t(10 * y + x) : uint8_t(0xEE); };
  std::vector<Bytes> strips;
  std::vector<uint32_t> sizes;
  for (int tileRow = 0; tileRow < 2; ++tileRow) {
    for (int tileColumn = 0; tileColumn < 2; ++tileColumn) {
      Bytes stored;
      int rowsInTile = tileRow == 1 ? 1 : 2;
      for (int r = 0; r < rowsInTile; ++r) {
        Bytes row;
        for (int c = 0; c < 4; ++c) row.push_back(pixel(tileColumn * 4 + c, tileRow * 2 + r));
        Bytes packed = PackLiteral(row);
        stored.insert(stored.end(), packed.begin(), packed.end());
      }
      strips.push_back(stored);
      sizes.push_back(uint32_t(stored.size()));
    }
  }
  NewFormat(6, 3);
  format->Integer(QVFIELD_BITSPERSAMPLE, 8);
  format->Integer(QVFIELD_TILEWIDTH, 4);
  format->Integer(QVFIELD_TILELENGTH, 2);
  format->Integer(QVFIELD_EDGETILESCLIPPED, 1);
  format->Pointer(QVFIELD_COMPRESSION, "MACPAINT PACKBITS");
  format->Pointer(QVFIELD_STRIPBYTECOUNTS, sizes.data());
  format->strips = strips;
  ASSERT_EQ(SetUpReader(), 1);
  ASSERT_EQ(reader->TILING(), 3);
  const std::vector<Bytes> expected = {
      {0, 1, 2, 3, 4, 5, 0, 0}, {10, 11, 12, 13, 14, 15, 0, 0}, {20, 21, 22, 23, 24, 25, 0, 0}};
  EXPECT_EQ(ReadRows(), expected);
}

// PackBits literals of at most 128 bytes.
Bytes PackLiterals(const Bytes& row) {
  Bytes out;
  for (size_t at = 0; at < row.size(); at += 128) {
    Bytes piece(row.begin() + long(at), row.begin() + long(std::min(row.size(), at + 128)));
    Bytes packed = PackLiteral(piece);
    out.insert(out.end(), packed.begin(), packed.end());
  }
  return out;
}

// Strips larger than a module may hand over (QVSTRIPBYTES) are not taken as strips: the file is
// read by rows, so no buffer of their size is ever asked for.
TEST_F(FileReader, StripsLargerThanAStripMayBeAreReadByRows) {
  struct Case {
    const char* why;
    int32_t width, height, rowsPerStrip;
    uint32_t stored;  // stored bytes of each strip; 0: direct rows
  };
  const Case cases[] = {
      {"direct strips of 2 MiB", 1024, 2048, 2048, 0},
      {"an encoded strip claiming 2 GB", 16, 2, 2, 0x7FFFFFF0},
      {"encoded strips of 1 MiB and a byte", 1024, 2048, 1025, 1025 * 1024 + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    delete reader;
    NewFormat(c.width, c.height);
    format->Integer(QVFIELD_BITSPERSAMPLE, 8);
    format->Integer(QVFIELD_TILELENGTH, c.rowsPerStrip);
    format->Integer(QVFIELD_STOREDROWBYTES, c.width);
    std::vector<uint32_t> counts(size_t((c.height + c.rowsPerStrip - 1) / c.rowsPerStrip), c.stored);
    if (c.stored) {
      format->Pointer(QVFIELD_COMPRESSION, "MACPAINT PACKBITS");
      format->Pointer(QVFIELD_STRIPBYTECOUNTS, counts.data());
    }
    format->rows.assign(size_t(c.height), Bytes(size_t(c.width), 5));
    ASSERT_EQ(SetUpReader(), 1);
    EXPECT_EQ(reader->directTiles, 0);
    EXPECT_EQ(reader->ISENCODED(0), 0);
    EXPECT_EQ(ReadRows(), format->rows);
    EXPECT_TRUE(format->stripsAsked.empty());
  }
}

// A row of tiles whose full rows would pass a strip's bytes is put together a band at a time, each
// band decoding the tiles again for its own rows: 600000 columns of 8-bit pixels in tiles of
// 4 x 131072 make bands of one row.
TEST_F(FileReader, RowsOfTilesWiderThanAStripComeInBands) {
  const int32_t width = 600000, rows = 4, tileColumns = 131072, across = 5;
  auto pixel = [&](int64_t x, int64_t y) { return x < width ? uint8_t(x * 7 + y) : uint8_t(0xEE); };
  std::vector<uint32_t> sizes;
  std::vector<Bytes> strips;
  for (int32_t t = 0; t < across; ++t) {
    Bytes stored;
    for (int32_t y = 0; y < rows; ++y) {
      Bytes row(static_cast<size_t>(tileColumns));
      for (int32_t c = 0; c < tileColumns; ++c) row[size_t(c)] = pixel(int64_t(t) * tileColumns + c, y);
      Bytes packed = PackLiterals(row);
      stored.insert(stored.end(), packed.begin(), packed.end());
    }
    sizes.push_back(uint32_t(stored.size()));
    strips.push_back(std::move(stored));
  }
  NewFormat(width, rows);
  format->Integer(QVFIELD_BITSPERSAMPLE, 8);
  format->Integer(QVFIELD_TILEWIDTH, tileColumns);
  format->Integer(QVFIELD_TILELENGTH, rows);
  format->Pointer(QVFIELD_COMPRESSION, "MACPAINT PACKBITS");
  format->Pointer(QVFIELD_STRIPBYTECOUNTS, sizes.data());
  format->strips = strips;
  ASSERT_EQ(SetUpReader(), 1);
  ASSERT_EQ(reader->ISENCODED(0), 1);
  std::vector<Bytes> got = ReadRows();
  ASSERT_EQ(got.size(), size_t(rows));
  for (int32_t y = 0; y < rows; ++y) {
    Bytes expected(static_cast<size_t>(width));
    for (int32_t x = 0; x < width; ++x) expected[size_t(x)] = pixel(x, y);
    EXPECT_TRUE(Bytes(got[size_t(y)].begin(), got[size_t(y)].begin() + width) == expected) << "row " << y;
  }
  EXPECT_EQ(format->stripsAsked.size(), size_t(rows * across)) << "every tile once a band";
  EXPECT_EQ(reader->readFailed, 0);
}

TEST_F(FileReader, ThreeSamplesInFourBytesAreNotSpread) {
  NewFormat(2, 1);
  format->Integer(QVFIELD_BITSPERSAMPLE, 8);
  format->Integer(QVFIELD_SAMPLESPERPIXEL, 3);
  format->rows = {{1, 2, 3, 4, 5, 6, 0, 0}};
  ASSERT_EQ(SetUpReader(), 1);
  // Spread from 3 to 4 bytes; the filler byte keeps what it held.
  EXPECT_EQ(ReadRows(), std::vector<Bytes>{Bytes({1, 2, 3, 4, 4, 5, 6, 0})});

  delete reader;
  NewFormat(2, 1);
  format->Integer(QVFIELD_BITSPERSAMPLE, 8);
  format->Integer(QVFIELD_SAMPLESPERPIXEL, 3);
  format->Allow(QVFIELD_FOURBYTERGB, 1);
  format->rows = {{1, 2, 3, 0xFF, 4, 5, 6, 0xFF}};
  ASSERT_EQ(SetUpReader(), 1);
  EXPECT_EQ(ReadRows(), std::vector<Bytes>{Bytes({1, 2, 3, 0xFF, 4, 5, 6, 0xFF})});
}

TEST_F(FileReader, TheModulesDecoderIsRegisteredOnFirstUse) {
  auto makeDecoder = []() -> CompressionCodec* { return new testcodecs::CopyCodec("ZSOFT PACKBITS", true); };
  const uint32_t bytes[1] = {4};
  auto setupOne = [&]() {
    delete reader;
    NewFormat(4, 1);
    format->Integer(QVFIELD_BITSPERSAMPLE, 8);
    format->Pointer(QVFIELD_COMPRESSION, "ZSOFT PACKBITS");
    format->Pointer(QVFIELD_STRIPBYTECOUNTS, bytes);
    format->strips = {{9, 8, 7, 6}};
    format->makeDecoder = makeDecoder;
    return SetUpReader();
  };
  EXPECT_EQ(QVFINDCODEC("ZSOFT PACKBITS"), 0);
  ASSERT_EQ(setupOne(), 1);
  QVCODECID id = QVFINDCODEC("ZSOFT PACKBITS");
  EXPECT_NE(id, 0);
  EXPECT_EQ(reader->codecId, id);
  EXPECT_EQ(reader->ISENCODED(0), 1);
  EXPECT_EQ(counts.decodersMade, 1);
  EXPECT_EQ(ReadRows(), std::vector<Bytes>{Bytes({9, 8, 7, 6})});
  // A second file of the kind finds it by name.
  ASSERT_EQ(setupOne(), 1);
  EXPECT_EQ(counts.decodersMade, 1);
  EXPECT_EQ(reader->codecId, id);
}

}  // namespace

// ---- the read road end to end, with the BMP reader module beside the tests ----

class ReadRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access("/usr/bin/convert", X_OK) != 0) GTEST_SKIP() << "no ImageMagick";
    HUINIT();
    QVENTER(0, 0, 1);  // with the format modules
    // Tests run side by side, each in its own process (and other checkouts' suites beside them):
    // a file of its own.
    path = ::testing::TempDir() + "/read_road_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
           std::to_string(getpid()) + ".bmp";
  }
  void TearDown() override {
    std::remove(path.c_str());
    if (QVFINDTASKSTATE()) QVEXIT();
  }
  bool Make(const std::string& arguments) {
    return std::system(("/usr/bin/convert " + arguments + "'" + path + "' >/dev/null 2>&1").c_str()) == 0;
  }
  std::string path;
};

// Files that ImageMagick and netpbm write, read through the whole road (descriptor, reader module,
// file reader, image) with the pixels ImageMagick decodes, whether the image adopts the file's
// tiles or pulls its rows.
TEST_F(ReadRoad, BmpFilesReadAsImageMagickReadsThem) {
  struct Case {
    const char* why;
    std::string make;  // a shell command writing the file named by {out}
    int16_t pixtyp;
    int16_t kind;
  };
  const std::string im = "/usr/bin/convert -size 37x23 ";
  const std::string plasma = im + "-seed 7 plasma:fractal ";
  const std::string ppm = "/usr/bin/convert -size 37x23 -seed 7 plasma:fractal ";
  const Case cases[] = {
      {"24-bit", plasma + "BMP3:{out}", 3, HUKIND_RGB},
      {"24-bit with the 12-byte header", plasma + "BMP2:{out}", 3, HUKIND_RGB},
      {"8-bit palette", plasma + "-colors 100 -type Palette -compress None BMP3:{out}", 2, HUKIND_PALETTE},
      {"8-bit palette, RLE8", plasma + "-colors 100 -type Palette -compress RLE BMP3:{out}", 2,
       HUKIND_PALETTE},
      {"8-bit palette, 124-byte header, RLE8", plasma + "-colors 100 -type Palette -compress RLE BMP:{out}",
       2, HUKIND_PALETTE},
      {"4-bit palette", plasma + "-colors 16 -depth 4 -type Palette -compress None BMP3:{out}", 2,
       HUKIND_PALETTE},
      {"8-bit palette of grays", im + "gradient:black-white -type Palette -compress None BMP3:{out}", 2,
       HUKIND_PALETTE},
      {"1-bit, entry 1 white: inverted into the library's rows",
       im + "pattern:checkerboard -monochrome BMP3:{out}", 1, HUKIND_BITONAL},
      {"1-bit, entry 0 white: taken as stored", im + "pattern:checkerboard -monochrome -negate BMP3:{out}", 1,
       HUKIND_BITONAL},
      {"netpbm, 24 bits", ppm + "ppm:- | ppmtobmp -bpp 24 > {out}", 3, HUKIND_RGB},
      {"netpbm, 8 bits", ppm + "-colors 200 ppm:- | ppmtobmp -bpp 8 > {out}", 2, HUKIND_PALETTE},
      {"netpbm, 4 bits", ppm + "-colors 16 ppm:- | ppmtobmp -bpp 4 > {out}", 2, HUKIND_PALETTE},
      {"netpbm, 1 bit", im + "pattern:checkerboard -monochrome ppm:- | ppmtobmp -bpp 1 > {out}", 1,
       HUKIND_BITONAL},
      {"netpbm OS/2, 24 bits", ppm + "ppm:- | ppmtobmp -os2 -bpp 24 > {out}", 3, HUKIND_RGB},
      {"netpbm OS/2, 8 bits", ppm + "-colors 200 ppm:- | ppmtobmp -os2 -bpp 8 > {out}", 2, HUKIND_PALETTE},
      {"netpbm OS/2, 1 bit", im + "pattern:checkerboard -monochrome ppm:- | ppmtobmp -os2 -bpp 1 > {out}", 1,
       HUKIND_BITONAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::string command = c.make;
    command.replace(command.find("{out}"), 5, "'" + path + "'");
    ASSERT_EQ(std::system(("(" + command + ") 2>/dev/null").c_str()), 0);
    QVFILEDESC* desc = QVFILEDESCCONSTRUCTOR2(path.c_str(), nullptr, 0);
    ASSERT_NE(desc, nullptr);
    ASSERT_TRUE(desc->ISVALID());
    EXPECT_STREQ(desc->FORMATNAME(), "BMP");
    EXPECT_EQ(desc->SIZE(), QVSIZE(37, 23));
    EXPECT_EQ(desc->PIXTYP().code, c.pixtyp);
    EXPECT_EQ(desc->COLORSPACE()->KIND(), c.kind);
    for (int16_t readNow : {0, 1}) {
      QVIMG image(QVIMGREPCONSTRUCTOR7(desc, readNow, QVSIZEANY));
      ASSERT_TRUE(image->ISVALID());
      EXPECT_EQ(roadtools::LibraryRgb(image.REP()), roadtools::ImageMagickRgb(path))
          << (readNow ? "rows pulled" : "tiles adopted");
    }
    qv::ReleaseDesc(desc);
  }
}

TEST_F(ReadRoad, TheModuleStaysWhileWhatItMadeLives) {
  ASSERT_TRUE(Make("-size 300x200 -seed 3 plasma:fractal BMP3:"));
  HINSTANCE module = GetModuleHandle("qvbmp16.dll");
  ASSERT_NE(module, 0) << "loaded by QVENTER";
  QVFILEDESC* desc = QVFILEDESCCONSTRUCTOR2(path.c_str(), "BMP", 0);
  ASSERT_TRUE(desc->ISVALID());
  QVIMG image(QVIMGREPCONSTRUCTOR7(desc, 0, QVSIZEANY));
  qv::ReleaseDesc(desc);
  // The module leaves the registry, but the image's tiles still load through its format object.
  QVREP->UNLOADFILEMODULE(module);
  EXPECT_EQ(QVFINDFILEMODULE(QVSERVICE_READER, nullptr, "BMP"), nullptr);
  EXPECT_NE(GetModuleHandle("qvbmp16.dll"), 0);
  EXPECT_EQ(roadtools::LibraryRgb(image.REP()), roadtools::ImageMagickRgb(path));
  EXPECT_STREQ(image->FILEDESC()->FORMATNAME(), "BMP") << "the analyzer is still there";
  image = QVIMGNULL;
  EXPECT_EQ(GetModuleHandle("qvbmp16.dll"), 0) << "gone with the last object it made";
  // And at QVEXIT with an image still alive.
  QVLOADFILEMODULE("qvbmp16.dll", 1);
  desc = QVFILEDESCCONSTRUCTOR2(path.c_str(), nullptr, 0);
  image = QVIMG(QVIMGREPCONSTRUCTOR7(desc, 0, QVSIZEANY));
  qv::ReleaseDesc(desc);
  QVEXIT();
  EXPECT_NE(GetModuleHandle("qvbmp16.dll"), 0);
  image = QVIMG();
  EXPECT_EQ(GetModuleHandle("qvbmp16.dll"), 0);
}
