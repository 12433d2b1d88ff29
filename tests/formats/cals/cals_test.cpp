// The CALS reader module: files ImageMagick writes read through the road with its pixels; the
// header records as the module reads them (size, orientation, density, raster type, keywords in
// their places); and short, misplaced or oversized headers refused without harm.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../moduletesting.h"
#include "../roadtesting.h"

namespace {

using qvtest::Bytes;

// A 2048-byte header of sixteen records, each a text padded with blanks, then the coded data.
Bytes CalsFile(const std::vector<std::string>& records, const Bytes& data) {
  // Blanks fill the whole header, so a short record is padded to its end and the records not given
  // stay blank. Record r starts at byte 128 * r: rpelcnt, the ninth, has r = 8 and starts at byte
  // 1024.
  Bytes file(2048, ' ');
  for (size_t r = 0; r < records.size() && r < 16; ++r)
    std::copy(records[r].begin(), records[r].end(), file.begin() + std::ptrdiff_t(128 * r));
  file.insert(file.end(), data.begin(), data.end());
  return file;
}

// The order is part of the layout, since CalsFile places each text by its index. Tests that alter
// one record count on rtype being at 6, rpelcnt at 8 and rdensty at 9.
std::vector<std::string> Records(const std::string& rorient = "000,270", const std::string& rpelcnt = "000061,000029",
                                 const std::string& rdensty = "0200", const std::string& rtype = "1") {
  return {"srcdocid: NONE", "dstdocid: NONE", "txtfilid: NONE", "figid: NONE",
          "srcgph: NONE",   "doccls: NONE",   "rtype: " + rtype, "rorient: " + rorient,
          "rpelcnt: " + rpelcnt, "rdensty: " + rdensty, "notes: NONE"};
}

class CalsRoad : public qvtest::RoadTest {};

TEST_F(CalsRoad, FilesFromImageMagickReadWithItsPixels) {
  // The last one's coded data are larger than one strip may be: its rows come through libtiff.
  for (const char* image : {"-size 61x29 pattern:checkerboard", "-size 200x150 pattern:crosshatch30",
                            "-size 1728x100 -seed 4 plasma:fractal", "-size 3000x3000 -seed 4 plasma:fractal"}) {
    SCOPED_TRACE(image);
    const std::string path = Path("im.cal");
    ASSERT_TRUE(Shell(std::string("/usr/bin/convert ") + image + " -monochrome CALS:{out}", "", path));
    const qvtest::RoadRead read = Read(path);
    ASSERT_TRUE(read.valid);
    EXPECT_EQ(read.format, "CALS1");
    EXPECT_EQ(read.pixtyp, 1);
    // The limit is the 2048-byte header plus 1 MiB of coded data, 1050624 bytes in all. Only a
    // file below it is expected to come back still coded.
    EXPECT_EQ(read.encoded, qvtest::ReadFile(path).size() < 2048 + (1u << 20) ? 1 : 0);
    EXPECT_TRUE(qvtest::SamePixels(read.rgb, roadtools::ImageMagickRgb(path)));
  }
}

TEST_F(CalsRoad, ImpossibleSizesFailTheRead) {
  ASSERT_TRUE(Shell("/usr/bin/convert -size 61x29 pattern:checkerboard -monochrome CALS:{out}", "", Path("im.cal")));
  const Bytes real = qvtest::ReadFile(Path("im.cal"));
  // Real coded data of a 61 x 29 image, so in the two files below only the size in the header is
  // at fault.
  const Bytes data(real.begin() + 2048, real.end());
  // Far more pixels than the library holds in one image.
  qvtest::WriteFile(Path("huge.cal"), CalsFile(Records("000,270", "999999,999999"), data));
  EXPECT_FALSE(Read(Path("huge.cal")).valid);
  // More rows than the data codes: the read ends without harm.
  qvtest::WriteFile(Path("tall.cal"), CalsFile(Records("000,270", "000061,000900"), data));
  const qvtest::RoadRead tall = Read(Path("tall.cal"));
  // The height is the header's 900, though the data codes 29 rows. Whether the read counts as
  // valid is left open here.
  EXPECT_EQ(tall.height, 900);
}

class CalsModule : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(module_.loaded()); }
  // Returns null when no reader is made or its OPEN refuses. The channel is kept in the fixture
  // because the object goes on using it after the return. A second call replaces that channel, so
  // the object from the first must be gone by then.
  qvtest::FormatObject Open(const Bytes& file) {
    qvtest::WriteFile(scratch_ / "f.cal", file);
    channel_ = std::make_unique<qvtest::Channel>(scratch_ / "f.cal", QVFILEACCESS_READ);
    qvtest::FormatObject object(module_.analyzer()->NEWREADER(channel_->get()));
    if (!object || !object->OPEN(0)) return nullptr;
    return object;
  }
  // Works on a file and channel of its own, leaving those of Open alone. The channel is opened
  // first, as ACCEPTS is handed one ready to read.
  int16_t Accepts(const Bytes& file) {
    qvtest::WriteFile(scratch_ / "a.cal", file);
    qvtest::Channel channel(scratch_ / "a.cal", QVFILEACCESS_READ);
    channel.get()->OPEN(QVFILEACCESS_READ);
    return module_.analyzer()->ACCEPTS(channel.get(), nullptr);
  }
  // Members are destroyed in reverse order, so this one, declared first, outlives the module, the
  // folder and the channel.
  limner::testing::LeakCheck counts_;
  qvtest::FormatModule module_{"qvcals16.dll"};
  ScratchFolder scratch_;
  std::unique_ptr<qvtest::Channel> channel_;
};

TEST_F(CalsModule, HeaderRecordsGiveTheFields) {
  // The same five bytes serve every size below, because the strip is compared as stored and no row
  // is decoded.
  const Bytes data = {0x26, 0xA0, 0x00, 0x10, 0x01};
  struct Case {
    std::string rorient, rpelcnt, rdensty;
    int32_t width, height, orientation;
    float resolution;
  };
  // The last case pairs 045 with 270 and gets orientation 1, as 000,270 does, rather than a
  // refusal. The density "  72" shows that leading blanks are passed over.
  const Case cases[] = {
      {"000,270", "001728,002200", "0200", 1728, 2200, 1, 200.0f},
      {"090,270", "000061,000029", "0300", 61, 29, 2, 300.0f},
      {"000,090", "000001,000001", "  72", 1, 1, 5, 72.0f},
      {"180,270", "000010,000020", "0200", 10, 20, 3, 200.0f},
      {"270,090", "000010,000020", "0200", 10, 20, 8, 200.0f},
      {"045,270", "000010,000020", "0200", 10, 20, 1, 200.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rorient + " " + c.rpelcnt);
    const Bytes file = CalsFile(Records(c.rorient, c.rpelcnt, c.rdensty), data);
    EXPECT_EQ(Accepts(file), 2);
    qvtest::FormatObject object = Open(file);
    ASSERT_TRUE(object);
    int32_t value = 0;
    for (auto [field, expected] : {std::pair{QVFIELD_IMAGEWIDTH, c.width}, {QVFIELD_IMAGEHEIGHT, c.height},
                                   {QVFIELD_ORIENTATION, c.orientation}, {QVFIELD_PHOTOMETRIC, 0}}) {
      EXPECT_TRUE(qvtest::GetInteger(object.get(), field, &value)) << field;
      EXPECT_EQ(value, expected) << field;
    }
    QVFIELDVALUE cell{};
    ASSERT_TRUE(object->GETFIELD(QVFIELD_XRESOLUTION, &cell));
    EXPECT_FLOAT_EQ(cell.real, c.resolution);
    ASSERT_TRUE(object->GETFIELD(QVFIELD_COMPRESSION, &cell));
    EXPECT_STREQ(static_cast<const char*>(cell.pointer), "CCITT G4 2D");
    ASSERT_TRUE(object->GETFIELD(QVFIELD_STRIPBYTECOUNTS, &cell));
    // The field's pointer leads to a 32-bit count of the bytes after the header: a file of 2053
    // bytes gives 5.
    EXPECT_EQ(*static_cast<const uint32_t*>(cell.pointer), data.size());
    EXPECT_EQ(object->GETFIELD(QVFIELD_BITSPERSAMPLE, &cell), 0) << "the service's default, 1";
    // The buffer has four bytes to spare, and the comparison below leaves them out.
    Bytes strip(data.size() + 4);
    EXPECT_EQ(object->READSTRIP(0, strip.data()), 1);
    EXPECT_EQ(Bytes(strip.begin(), strip.begin() + std::ptrdiff_t(data.size())), data);
  }
}

TEST_F(CalsModule, MisplacedOrBadHeadersAreRefused) {
  const Bytes data = {0x26, 0xA0, 0x00, 0x10, 0x01};
  std::vector<std::string> swapped = Records();
  // Both records keep valid texts and only their places are wrong, so a reader that searched for
  // keywords would wrongly open this file.
  std::swap(swapped[8], swapped[9]);
  std::vector<std::string> capital = Records();
  capital[0] = "SRCDOCID: NONE";
  std::vector<std::string> noSeparatorRoom = Records();
  noSeparatorRoom[6] = "rtype";
  // Cut to 1100 bytes for the last case, this header still holds rpelcnt whole, at byte 1024, but
  // ends before rdensty at byte 1152.
  const Bytes full = CalsFile(Records(), data);
  struct Case {
    const char* why;
    Bytes file;
    int16_t accepts;
  };
  // Each file keeps a good first record, so ACCEPTS still answers 2, and the fault has to be
  // caught when the reader is made or opened.
  const Case cases[] = {
      {"raster type 2", CalsFile(Records("000,270", "000061,000029", "0200", "2"), data), 2},
      {"rpelcnt and rdensty swapped", CalsFile(swapped, data), 2},
      {"a keyword cut short", CalsFile(noSeparatorRoom, data), 2},
      {"no pixels per line", CalsFile(Records("000,270", "      ,000029"), data), 2},
      {"zero lines", CalsFile(Records("000,270", "000061,000000"), data), 2},
      {"no coded data", CalsFile(Records(), {}), 2},
      {"the header cut short", Bytes(full.begin(), full.begin() + 1100), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(Accepts(c.file), c.accepts);
    EXPECT_FALSE(Open(c.file));
  }
  // The first record is the file's mark, in lower case.
  EXPECT_EQ(Accepts(CalsFile(capital, data)), 0);
}

}  // namespace
