// The file writer over pixel stores filled from a pattern and an in-process writer module: strip
// planning, encoded strips (decoded here by an independent PackBits decoder), single rows, packing
// to three bytes, four bands as three, colour maps in the module's form and as a table, row order,
// the module's own encoder, refused strips and rows, and the progress callback stopping a write;
// and the write road end to end: images saved by the BMP module open in PIL with their pixels, and
// a stopped or failed save leaves the file that was there.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "platform/testing.h"
#include "qv/huspace.h"
#include "qv/qvcodecregistry.h"
#include "qv/qvfields.h"
#include "qv/qvfiledesc.h"
#include "qv/qvfilewriter.h"
#include "qv/qvimg.h"
#include "qv/qvimgstore.h"
#include "qv/qvlibrary.h"
#include "qv/qvtaskstate.h"
#include "roadtools.h"
#include "scriptedformat.h"
#include "testcodecs.h"

namespace {

using scripted::Bytes;

// Byte i of row r of a pattern image.
uint8_t PatternByte(int32_t row, int32_t i) { return uint8_t(row * 7 + i * 3 + (i >> 8)); }

// A read context whose rows are the pattern.
class PatternBands : public QVBANDREADER {
 public:
  PatternBands(QVREADCONTEXT* owner, int32_t rows, int32_t bytesPerRow)
      : QVBANDREADER(owner, 0), rows_(rows), buffer_(bytesPerRow, 1) {}
  void RESTORE() override { next_ = 0; }
  QVBUFFER* NEXTROW() override {
    auto* row = static_cast<uint8_t*>(buffer_.ROW());
    for (int32_t i = 0; i < buffer_.bytesPerRow; ++i) row[i] = PatternByte(next_, i);
    ++next_;
    return &buffer_;
  }
  int32_t ROWSREMAINING() override { return rows_ - next_; }
  int16_t STATE() override { return 2; }

 private:
  int32_t rows_;
  int32_t next_ = 0;
  QVMEMBUFFER buffer_;
};

QVREADCONTEXT* NewPattern(int32_t width, int32_t height, QVPIXTYP type, const HUSPACE& space) {
  auto* context = new QVREADCONTEXT(0);
  context->INIT(QVSIZE(height, width), type, space, 0);
  context->SETBANDREADER(0, new PatternBands(context, height, context->BYTESPERROW()));
  return context;
}

// The row the writer should hand over for pattern row r of a store of that type: the pixels' bytes
// (the bits of a 1-bit row past the width and the bytes past the last pixel are 0), packed to three
// bytes a pixel when pixels go as 24 bits. The filler byte of three-band pixels is left out of the
// comparison: Meaningful clears it on both sides.
Bytes ExpectedRow(int32_t r, int32_t width, QVPIXTYP type, bool packed) {
  const QVPIXTYPINFO& info = qv::PixTypInfo(type);
  Bytes row(size_t(qv::PaddedRowBytes(width, info.bitsPerPixel)), 0);
  int64_t bits = int64_t(width) * info.bitsPerPixel;
  for (int64_t i = 0; i < bits / 8; ++i) row[size_t(i)] = PatternByte(r, int32_t(i));
  if (bits % 8) row[size_t(bits / 8)] = uint8_t(PatternByte(r, int32_t(bits / 8)) & (0xFF00 >> (bits % 8)));
  if (!packed) return row;
  Bytes three;
  for (int32_t x = 0; x < width; ++x) three.insert(three.end(), row.begin() + 4 * x, row.begin() + 4 * x + 3);
  return three;
}

Bytes Meaningful(Bytes row, QVPIXTYP type, bool packed) {
  if (type.code == 3 && !packed)
    for (size_t i = 3; i < row.size(); i += 4) row[i] = 0;
  return row;
}

// PackBits, decoded here from its definition: a count byte n of 0-127 copies n + 1 bytes, -1 to
// -127 repeats the next byte 1 - n times, -128 does nothing.
Bytes UnpackBits(const Bytes& in) {
  Bytes out;
  for (size_t at = 0; at < in.size();) {
    int n = int8_t(in[at++]);
    if (n >= 0) {
      for (int k = 0; k <= n && at < in.size(); ++k) out.push_back(in[at++]);
    } else if (n != -128 && at < in.size()) {
      out.insert(out.end(), size_t(1 - n), in[at++]);
    }
  }
  return out;
}

int g_progressCalls = 0;
int16_t StopAtOnce(int32_t) {
  ++g_progressCalls;
  return 1;
}
std::vector<int32_t> g_rowsLeft;
int16_t Record(int32_t left) {
  g_rowsLeft.push_back(left);
  return 0;
}

class FileWriter : public ::testing::Test {
 protected:
  void SetUp() override {
    HUINIT();
    QVENTER(0, 0, 0);
    g_progressCalls = 0;
    g_rowsLeft.clear();
  }
  void TearDown() override {
    delete writer;
    delete store;
    QVEXIT();
  }
  // A store of the pattern and a writer over it for the test's format object.
  void Make(int32_t width, int32_t height, QVPIXTYP type, const HUSPACE& space) {
    store = new QVCONTEXTSTORE(NewPattern(width, height, type, space));
    ASSERT_TRUE(store->ISCOMPLETE());
    writer = new QVFILEWRITER(&format, store);
  }

  scripted::Counts counts;
  scripted::Format format{&counts};
  QVCONTEXTSTORE* store = nullptr;
  QVFILEWRITER* writer = nullptr;
};

TEST_F(FileWriter, StripsOfThirtyTwoKilobytes) {
  // 100 rows of 1000 bytes for a module preferring 8 rows a strip: 32768 / 1000 = 32 rows a
  // strip, strips of 32, 32, 32 and 4 rows, each coded with PackBits.
  format.Integer(QVFIELD_TILELENGTH, 8);
  format.Pointer(QVFIELD_COMPRESSION, "MACPAINT PACKBITS");
  Make(1000, 100, QVPIXTYP(2), HUGRAY);
  ASSERT_EQ(writer->SETUP(), 1);
  EXPECT_EQ(writer->rowsPerStrip, 32);
  EXPECT_EQ(writer->stripCount, 4);
  EXPECT_EQ(format.LastSet(QVFIELD_TILELENGTH), 32);
  EXPECT_EQ(format.LastSet(QVFIELD_TILEWIDTH), 1000);
  EXPECT_EQ(format.LastSet(QVFIELD_IMAGEWIDTH), 1000);
  EXPECT_EQ(format.LastSet(QVFIELD_IMAGEHEIGHT), 100);
  EXPECT_EQ(format.LastSet(QVFIELD_ORIENTATION), 1);
  EXPECT_EQ(format.LastSet(QVFIELD_PLANARCONFIG), 1);
  ASSERT_NE(writer->encoder, nullptr);
  EXPECT_EQ(writer->levels, 256);

  QVREP->SETPROGRESSCALLBACK(Record);
  EXPECT_EQ(writer->WRITE(), 1);
  EXPECT_EQ(g_rowsLeft, (std::vector<int32_t>{100, 68, 36, 4})) << "once a strip";
  EXPECT_EQ(counts.closes, 1);
  EXPECT_EQ(writer->encoder, nullptr) << "deleted after the write";
  std::vector<Bytes> strips(4);
  for (auto& [index, bytes] : format.stripsWritten) {
    ASSERT_GE(index, 0);
    ASSERT_LT(index, 4);
    strips[size_t(index)].insert(strips[size_t(index)].end(), bytes.begin(), bytes.end());
  }
  int32_t row = 0;
  for (int32_t s = 0; s < 4; ++s) {
    SCOPED_TRACE(s);
    Bytes raw = UnpackBits(strips[size_t(s)]);
    int32_t rows = s < 3 ? 32 : 4;
    ASSERT_EQ(raw.size(), size_t(rows) * 1000);
    for (int32_t r = 0; r < rows; ++r, ++row) {
      ASSERT_EQ(Bytes(raw.begin() + r * 1000, raw.begin() + (r + 1) * 1000),
                ExpectedRow(row, 1000, QVPIXTYP(2), false));
    }
  }
}

TEST_F(FileWriter, OneStripWithoutAPreference) {
  format.Pointer(QVFIELD_COMPRESSION, "MACPAINT PACKBITS");
  Make(10, 50, QVPIXTYP(2), HUGRAY);
  ASSERT_EQ(writer->SETUP(), 1);
  EXPECT_EQ(writer->rowsPerStrip, 50);
  EXPECT_EQ(writer->stripCount, 1);
  EXPECT_EQ(writer->multiStrip, 0);
  EXPECT_EQ(writer->WRITE(), 1);
  for (auto& [index, bytes] : format.stripsWritten) EXPECT_EQ(index, 0);
}

TEST_F(FileWriter, SingleRowsWithoutAnEncoder) {
  struct Case {
    const char* why;
    QVPIXTYP type;
    const HUSPACE* space;
    bool fourByte;         // the module takes three-band pixels in four bytes
    bool refuseFour;       // the module refuses four samples
    int32_t bitsPerPixel;  // as written
    bool packed;
  };
  const Case cases[] = {
      {"gray as it is", 2, &HUGRAY, false, false, 8, false},
      {"1-bit rows as they are", 1, &HUBITONAL, false, false, 1, false},
      {"three bands packed to three bytes", 3, &HURGB, false, false, 24, true},
      {"three bands in four bytes", 3, &HURGB, true, false, 32, false},
      {"four bands as they are", 4, &HURGB, false, false, 32, false},
      {"four bands refused: three samples, packed", 4, &HURGB, false, true, 24, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    delete writer;
    delete store;
    format.fields.clear();
    format.allowed.clear();
    format.refused.clear();
    format.rowsWritten.clear();
    format.Pointer(QVFIELD_COMPRESSION, QVCOMPRESSION_NONE);
    if (c.fourByte) format.Allow(QVFIELD_FOURBYTERGB, 1);
    if (c.refuseFour) format.refused = {QVFIELD_SAMPLESPERPIXEL};
    Make(5, 3, c.type, *c.space);
    ASSERT_EQ(writer->SETUP(), 1);
    EXPECT_EQ(writer->bitsPerPixel, c.bitsPerPixel);
    EXPECT_EQ(writer->encoder, nullptr);
    format.rowBytes = c.packed ? 15 : qv::PaddedRowBytes(5, c.bitsPerPixel);
    EXPECT_EQ(writer->WRITE(), 1);
    ASSERT_EQ(format.rowsWritten.size(), 3u);
    for (int32_t r = 0; r < 3; ++r) {
      EXPECT_EQ(format.rowsWritten[size_t(r)].first, r);
      EXPECT_EQ(Meaningful(format.rowsWritten[size_t(r)].second, c.type, c.packed),
                Meaningful(ExpectedRow(r, 5, c.type, c.packed), c.type, c.packed));
    }
  }
}

TEST_F(FileWriter, RowsGoBottomUpWhenTheModuleAsks) {
  format.Allow(QVFIELD_ORIENTATION, 5);
  Make(4, 3, QVPIXTYP(2), HUGRAY);
  ASSERT_EQ(writer->SETUP(), 1);
  EXPECT_EQ(writer->bottomUp, 1);
  format.rowBytes = 4;
  EXPECT_EQ(writer->WRITE(), 1);
  ASSERT_EQ(format.rowsWritten.size(), 3u);
  EXPECT_EQ(format.rowsWritten[0].second, ExpectedRow(2, 4, QVPIXTYP(2), false)) << "the last row first";
  EXPECT_EQ(format.rowsWritten[2].second, ExpectedRow(0, 4, QVPIXTYP(2), false));
}

TEST_F(FileWriter, ColourMaps) {
  HURGB8 colours[256];
  for (uint32_t i = 0; i < 256; ++i) colours[i] = HURGB8(0xFF000000u | (255 - i) << 16 | (i / 2) << 8 | i);
  HUSPACE palette(HUSPACEREPCONSTRUCTOR1(HURGB, 256, 0, colours, nullptr));

  // Two-byte components in planes: three planes of 16 values of byte × 257.
  format.Allow(QVFIELD_MAPCOMPONENTBITS, 16);
  format.Allow(QVFIELD_MAPLAYOUT, 2);
  format.Allow(QVFIELD_BITSPERSAMPLE, 4);
  format.mapBytes = 16 * 3 * 2;
  Make(4, 2, QVPIXTYP(2), palette);
  ASSERT_EQ(writer->SETUP(), 1);
  EXPECT_EQ(writer->levels, 16);
  ASSERT_EQ(format.mapCopy.size(), 96u);
  auto value = [&](int plane, int entry) {
    size_t at = size_t(plane * 16 + entry) * 2;
    return format.mapCopy[at] | format.mapCopy[at + 1] << 8;
  };
  EXPECT_EQ(value(0, 5), 5 * 257) << "red";
  EXPECT_EQ(value(1, 5), 2 * 257) << "green";
  EXPECT_EQ(value(2, 5), 250 * 257) << "blue";
  EXPECT_EQ(value(2, 15), 240 * 257);

  // The module's order alone: interleaved one-byte blue, green, red over 256 entries.
  delete writer;
  delete store;
  format.allowed.clear();
  format.Allow(QVFIELD_MAPCOMPONENTORDER, 2);
  format.mapBytes = 256 * 3;
  Make(4, 2, QVPIXTYP(2), palette);
  ASSERT_EQ(writer->SETUP(), 1);
  EXPECT_EQ(format.mapCopy[3 * 10], 245);
  EXPECT_EQ(format.mapCopy[3 * 10 + 1], 5);
  EXPECT_EQ(format.mapCopy[3 * 10 + 2], 10);

  // Without the fields: the space's table of 256 colours.
  delete writer;
  delete store;
  format.allowed.clear();
  format.mapBytes = 256 * 4;
  Make(4, 2, QVPIXTYP(2), palette);
  ASSERT_EQ(writer->SETUP(), 1);
  EXPECT_EQ(format.mapCopy, Bytes(reinterpret_cast<const uint8_t*>(palette->TABLE()),
                                  reinterpret_cast<const uint8_t*>(palette->TABLE()) + 1024));

  // A refused map refuses the write.
  delete writer;
  delete store;
  format.refused = {QVFIELD_COLORMAP};
  Make(4, 2, QVPIXTYP(2), palette);
  EXPECT_EQ(writer->SETUP(), 0);
}

TEST_F(FileWriter, CodecsOfTheModule) {
  // A name no codec has registers nothing, however often it is written.
  QVCODECREGISTRY* registry = QVFINDTASKSTATE()->codecRegistry;
  int32_t used = registry->usedIds;
  format.Pointer(QVFIELD_COMPRESSION, "NOBODY'S CODE");
  for (int i = 0; i < 3; ++i) {
    delete writer;
    delete store;
    Make(4, 2, QVPIXTYP(2), HUGRAY);
    ASSERT_EQ(writer->SETUP(), 1);
    EXPECT_EQ(writer->encoder, nullptr);
  }
  EXPECT_EQ(registry->usedIds, used);
  EXPECT_EQ(QVFINDCODEC("NOBODY'S CODE"), 0);

  // The module's own encoder is registered under the name and codes the strips.
  delete writer;
  delete store;
  format.Pointer(QVFIELD_COMPRESSION, "MODULE COPY");
  format.makeEncoder = []() -> CompressionCodec* { return new testcodecs::CopyCodec("MODULE COPY", false); };
  Make(4, 2, QVPIXTYP(2), HUGRAY);
  ASSERT_EQ(writer->SETUP(), 1);
  ASSERT_NE(writer->encoder, nullptr);
  EXPECT_NE(QVFINDCODEC("MODULE COPY"), 0);
  EXPECT_EQ(writer->WRITE(), 1);
  Bytes all;
  for (auto& [index, bytes] : format.stripsWritten) all.insert(all.end(), bytes.begin(), bytes.end());
  Bytes expected = ExpectedRow(0, 4, QVPIXTYP(2), false);
  Bytes second = ExpectedRow(1, 4, QVPIXTYP(2), false);
  expected.insert(expected.end(), second.begin(), second.end());
  EXPECT_EQ(all, expected);
}

TEST_F(FileWriter, FailuresAndStopsAnswerZero) {
  // A refused strip ends the write at once; the file is not closed.
  format.Pointer(QVFIELD_COMPRESSION, "MACPAINT PACKBITS");
  format.Integer(QVFIELD_TILELENGTH, 1);
  format.refuseStrip = 1;
  Make(1000, 100, QVPIXTYP(2), HUGRAY);
  ASSERT_EQ(writer->SETUP(), 1);
  EXPECT_EQ(writer->WRITE(), 0);
  EXPECT_EQ(counts.closes, 0);
  EXPECT_EQ(format.stripsWritten.back().first, 1);

  // A refused row does too.
  delete writer;
  delete store;
  format.fields.clear();
  format.writeRowAnswer = 0;
  Make(4, 3, QVPIXTYP(2), HUGRAY);
  ASSERT_EQ(writer->SETUP(), 1);
  EXPECT_EQ(writer->WRITE(), 0);
  EXPECT_EQ(format.rowsWritten.size(), 1u);

  // The progress callback stops a write before anything is written: the file is closed, and the
  // write answers 0, so the file is never taken for a finished one.
  for (const char* compression : {"MACPAINT PACKBITS", QVCOMPRESSION_NONE}) {
    SCOPED_TRACE(compression);
    delete writer;
    delete store;
    format.rowsWritten.clear();
    format.stripsWritten.clear();
    format.writeRowAnswer = 1;
    counts = {};
    g_progressCalls = 0;
    format.Pointer(QVFIELD_COMPRESSION, compression);
    Make(4, 3, QVPIXTYP(2), HUGRAY);
    ASSERT_EQ(writer->SETUP(), 1);
    QVREP->SETPROGRESSCALLBACK(StopAtOnce);
    EXPECT_EQ(writer->WRITE(), 0);
    QVREP->SETPROGRESSCALLBACK(nullptr);
    EXPECT_EQ(g_progressCalls, 1);
    EXPECT_TRUE(format.rowsWritten.empty());
    EXPECT_TRUE(format.stripsWritten.empty());
    EXPECT_EQ(counts.closes, 1);
  }
}

TEST_F(FileWriter, AStoreWithoutPixelsIsNotWritten) {
  store = new QVCONTEXTSTORE(nullptr);
  writer = new QVFILEWRITER(&format, store);
  EXPECT_EQ(writer->SETUP(), 0);
  QVFILEWRITER none(&format, nullptr);
  EXPECT_EQ(none.SETUP(), 0);
  EXPECT_EQ(none.WRITE(), 0);
}

}  // namespace

// ---- the write road end to end, with the BMP writer module beside the tests ----

class WriteRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    HUINIT();
    QVENTER(0, 0, 1);  // with the format modules
    char name[] = "/tmp/write-road-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    folder = name;
    path = folder + "/out.bmp";
  }
  void TearDown() override {
    platform::testing::ResetFileFaults();
    QVREP->SETPROGRESSCALLBACK(nullptr);
    std::filesystem::remove_all(folder);
    QVEXIT();
  }
  // Writes the image through a write descriptor for the BMP writer; answers WRITEFILE's answer.
  int16_t Save(const QVIMG& image) {
    QVFILEDESC* desc = QVFILEDESCCONSTRUCTOR2(path.c_str(), "BMP", 1);
    EXPECT_TRUE(desc && desc->ISVALID());
    int16_t written = image->WRITEFILE(desc);
    qv::ReleaseDesc(desc);
    return written;
  }
  size_t FilesInFolder() {
    return size_t(
        std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()));
  }

  std::string folder;
  std::string path;
};

TEST_F(WriteRoad, BmpFilesOpenInPilWithTheImagesPixels) {
  if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/python3";
  HURGB8 colours[256];
  for (uint32_t i = 0; i < 256; ++i)
    colours[i] = HURGB8(0xFF000000u | (i * 37 % 256) << 16 | (255 - i) << 8 | i);
  HUSPACE palette(HUSPACEREPCONSTRUCTOR1(HURGB, 256, 0, colours, nullptr));
  struct Case {
    const char* why;
    QVPIXTYP type;
    const HUSPACE* space;
  };
  const Case cases[] = {
      {"gray, through the writer's gray ramp", 2, &HUGRAY},
      {"palette", 2, &palette},
      {"RGB in four bytes, written as three", 3, &HURGB},
      {"four bands: the writer takes three", 4, &HURGB},
      {"bitonal", 1, &HUBITONAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    QVIMG image(QVIMGREPCONSTRUCTOR3(NewPattern(45, 31, c.type, *c.space), QVSIZEANY));
    ASSERT_TRUE(image->ISVALID());
    ASSERT_EQ(Save(image), 1);
    EXPECT_EQ(roadtools::PilRgb(path), roadtools::LibraryRgb(image.REP()));
    EXPECT_EQ(FilesInFolder(), 1u) << "nothing left beside it";
  }
}

TEST_F(WriteRoad, AFailedOrStoppedWriteLeavesTheFileAsItWas) {
  QVIMG image(QVIMGREPCONSTRUCTOR3(NewPattern(45, 31, QVPIXTYP(3), HURGB), QVSIZEANY));
  const std::string old = "the file that was there";
  auto writeOld = [&] {
    FILE* file = std::fopen(path.c_str(), "wb");
    std::fputs(old.c_str(), file);
    std::fclose(file);
  };
  auto readBack = [&] {
    std::vector<uint8_t> bytes = roadtools::CommandOutput("cat '" + path + "'");
    return std::string(bytes.begin(), bytes.end());
  };
  writeOld();

  // Stopped by the progress callback.
  QVREP->SETPROGRESSCALLBACK(StopAtOnce);
  EXPECT_EQ(Save(image), 0);
  QVREP->SETPROGRESSCALLBACK(nullptr);
  EXPECT_EQ(readBack(), old);
  EXPECT_EQ(FilesInFolder(), 1u);

  // The disk refusing the rows (every write to the file beside the target).
  platform::testing::InjectFileFault({platform::testing::FileOp::Write, "/.out.bmp", 0, -1});
  EXPECT_EQ(Save(image), 0);
  platform::testing::ResetFileFaults();
  EXPECT_EQ(readBack(), old);
  EXPECT_EQ(FilesInFolder(), 1u);

  // And a write that goes through replaces it.
  EXPECT_EQ(Save(image), 1);
  EXPECT_NE(readBack(), old);
  EXPECT_EQ(roadtools::ImageMagickRgb(path), roadtools::LibraryRgb(image.REP()));
}

// Rows pulled once from the top and placed by number give the BMP file that the image's write
// gives: every pixel type, a row of odd length, and a height of several runs of rows. Four bands
// are not taken as they stand: the descriptor then answers no writer and still writes the image.
TEST_F(WriteRoad, RowsFromTheTopMakeTheFileTheImageMakes) {
  auto readBack = [&] { return roadtools::CommandOutput("cat '" + path + "'"); };
  struct Case {
    const char* why;
    int32_t width, height;
    QVPIXTYP type;
    const HUSPACE* space;
    bool taken;
  };
  const Case cases[] = {
      {"gray", 45, 31, 2, &HUGRAY, true},
      {"RGB", 45, 31, 3, &HURGB, true},
      {"bitonal", 45, 31, 1, &HUBITONAL, true},
      {"RGB, rows of several runs", 3001, 70, 3, &HURGB, true},
      {"one row", 7, 1, 3, &HURGB, true},
      {"four bands", 9, 5, 4, &HURGB, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    QVIMG image(QVIMGREPCONSTRUCTOR3(NewPattern(c.width, c.height, c.type, *c.space), QVSIZEANY));
    ASSERT_TRUE(image->ISVALID());
    ASSERT_EQ(Save(image), 1);
    const Bytes fromImage = readBack();
    std::filesystem::remove(path);

    QVFILEDESC* desc = QVFILEDESCCONSTRUCTOR2(path.c_str(), "BMP", 1);
    ASSERT_TRUE(desc && desc->ISVALID() && desc->ISWRITER());
    QVREADCONTEXT* rows = NewPattern(c.width, c.height, c.type, *c.space);
    QVFILEWRITER* writer = static_cast<QVFILEWRITEDESC*>(desc)->NEWROWWRITER(rows);
    EXPECT_EQ(writer != nullptr, c.taken);
    if (writer) {
      EXPECT_EQ(writer->WRITE(), 1);
    } else {
      EXPECT_EQ(image->WRITEFILE(desc), 1);
    }
    if (writer) {
      delete writer;  // and the rows
    } else {
      delete rows;
    }
    qv::ReleaseDesc(desc);
    EXPECT_EQ(readBack(), fromImage);
    EXPECT_EQ(FilesInFolder(), 1u);
  }
}
