// The JFIF modules: JPEG files from cjpeg, ImageMagick and PIL (baseline, progressive, grey,
// every chroma sampling, restart markers) read through the road byte for byte as `djpeg -pnm`
// decodes them; files written here open in djpeg and PIL and have cjpeg's size at its default
// quality; and the modules' fields, row layout, truncated, empty and ink-density files, and rows
// asked out of order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../countingchannel.h"
#include "../moduletesting.h"
#include "../roadtesting.h"

namespace {

using qvtest::Bytes;

// djpeg's decoding of a file, as RGB.
std::vector<uint8_t> DjpegRgb(const std::string& path) {
  // Grey files also come back as three bytes a pixel, which the size check of the writing test and
  // the stride of three in the module tests depend on. The path stands in single quotes, so it
  // must not contain one.
  return qvtest::ParsePnm(roadtools::CommandOutput("djpeg -pnm '" + path + "' 2>/dev/null")).rgb;
}

class JfifRoad : public qvtest::RoadTest {
 protected:
  // A 97 x 61 photo-like source (odd sizes leave partial blocks and chroma samples).
  std::string Source(const char* extension = "ppm") {
    // The fixed seed gives the same picture on each run. 97 is 12 * 8 + 1 and 61 is 7 * 8 + 5, so
    // the last block in each direction is partly filled. A failure is noted with EXPECT because
    // ASSERT cannot be used in a function that returns a value.
    const std::string path = Path(std::string("photo.") + extension);
    EXPECT_TRUE(Shell("/usr/bin/convert -size 97x61 -seed 11 plasma:fractal -type TrueColor {out}", "", path));
    return path;
  }
};

TEST_F(JfifRoad, FilesFromCjpegImageMagickAndPilDecodeAsDjpegDoes) {
  const std::string ppm = Source();
  // Left open after 'JPEG', so each command below adds its own save options, the closing brackets
  // and the two file names that arrive as sys.argv[1] and sys.argv[2].
  const std::string pil = "/usr/bin/python3 -c \"import sys; from PIL import Image; "
                          "Image.open(sys.argv[1]).save(sys.argv[2], 'JPEG', ";
  const char* makers[] = {
      "cjpeg {in} > {out}",
      "cjpeg -progressive {in} > {out}",
      "cjpeg -grayscale {in} > {out}",
      "cjpeg -sample 2x2 {in} > {out}",
      "cjpeg -sample 2x1 {in} > {out}",
      "cjpeg -sample 1x1 {in} > {out}",
      "cjpeg -restart 1 {in} > {out}",
      "cjpeg -restart 3B -quality 95 {in} > {out}",
      "cjpeg -optimize -quality 20 {in} > {out}",
      "cjpeg -arithmetic {in} > {out}",
      "/usr/bin/convert {in} -quality 85 JPEG:{out}",
      "/usr/bin/convert {in} -interlace Plane JPEG:{out}",
      "/usr/bin/convert {in} -colorspace Gray JPEG:{out}",
  };
  std::vector<std::string> commands(std::begin(makers), std::end(makers));
  commands.push_back(pil + "quality=90)\" {in} {out}");
  commands.push_back(pil + "progressive=True, subsampling=1)\" {in} {out}");
  // Each command writes over the same in.jpg, so the file is read by both decoders before the next
  // one runs. The comparison has no tolerance: a different inverse transform or chroma upsampling
  // would fail it, even if the picture looked the same.
  for (const std::string& command : commands) {
    SCOPED_TRACE(command);
    const std::string path = Path("in.jpg");
    ASSERT_TRUE(Shell(command, ppm, path));
    const qvtest::RoadRead read = Read(path);
    ASSERT_TRUE(read.valid);
    EXPECT_EQ(read.format, "JFIF");
    EXPECT_EQ(read.compression, "UNKNOWN") << "read by rows";
    EXPECT_TRUE(qvtest::SamePixels(read.rgb, DjpegRgb(path)));
  }
}

TEST_F(JfifRoad, FilesWrittenHereOpenInDjpegAndPilWithCjpegsSize) {
  const std::string bmp = Source("bmp");
  // Grey takes its own source because the writer has to be given a one-channel image. Its TIFF is
  // uncompressed with 8 bits, which keeps the source free of losses of its own.
  for (bool grey : {false, true}) {
    SCOPED_TRACE(grey ? "grey" : "colour");
    std::string src = bmp;
    if (grey) {
      src = Path("grey.tif");
      ASSERT_TRUE(Shell("/usr/bin/convert {in} -type Grayscale -depth 8 -compress None TIFF:{out}", bmp, src));
    }
    const std::string out = Path("ours.jpg");
    ASSERT_TRUE(Convert(src, out, "JFIF"));
    // djpeg's result is the reference for our reader and for PIL, so all three must agree on what
    // was written. The size check, 97 * 61 * 3 = 17,751 bytes, keeps an empty djpeg result from
    // matching an empty read.
    const std::vector<uint8_t> djpeg = DjpegRgb(out);
    ASSERT_EQ(djpeg.size(), size_t(97 * 61 * 3));
    EXPECT_TRUE(qvtest::SamePixels(Read(out).rgb, djpeg));
    EXPECT_TRUE(qvtest::SamePixels(roadtools::PilRgb(out), djpeg));
    // cjpeg at its default quality, from the same pixels.
    const std::string theirs = Path("theirs.jpg");
    const std::string pixels = Path("same.pnm");
    // cjpeg gets the pixels the writer got, as PGM for grey so that it also codes a single
    // component. The prefix sets the format, as the name same.pnm does not tell the two apart.
    ASSERT_TRUE(Shell(std::string("/usr/bin/convert {in} ") + (grey ? "pgm:{out}" : "ppm:{out}"), src, pixels));
    ASSERT_TRUE(Shell("cjpeg {in} > {out}", pixels, theirs));
    const double ours = double(qvtest::ReadFile(out).size());
    const double reference = double(qvtest::ReadFile(theirs).size());
    // The ratio is held from both sides: against a 5000-byte reference, 4850 to 5150 bytes pass. A
    // smaller file fails as well, since it would point to a coarser quality than cjpeg's default.
    EXPECT_NEAR(ours / reference, 1.0, 0.03) << ours << " bytes against cjpeg's " << reference;
  }
}

TEST_F(JfifRoad, BrokenFilesFailTheRead) {
  const std::string ppm = Source();
  ASSERT_TRUE(Shell("cjpeg {in} > {out}", ppm, Path("good.jpg")));
  const Bytes good = qvtest::ReadFile(Path("good.jpg"));
  struct Case {
    const char* why;
    Bytes file;
  };
  Bytes corrupt = good;  // an end-of-image marker in the middle of the scan
  // The two bytes are overwritten in place, so the file keeps its length and still has its real
  // end marker; a check of the file's end alone would find nothing wrong.
  corrupt[good.size() / 2] = 0xFF;
  corrupt[good.size() / 2 + 1] = 0xD9;
  const Case cases[] = {
      {"cut in the scan", Bytes(good.begin(), good.begin() + std::ptrdiff_t(good.size() / 2))},
      {"cut in the header", Bytes(good.begin(), good.begin() + 100)},
      {"only the start of image", {0xFF, 0xD8, 0xFF, 0xE0}},
      {"a marker inside the scan", corrupt},
      {"no end of image", Bytes(good.begin(), good.end() - 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    qvtest::WriteFile(Path("bad.jpg"), c.file);
    const qvtest::RoadRead read = Read(Path("bad.jpg"));
    // Some files fail when opened and others at a row. Either counts, as long as a damaged file
    // does not pass for a complete picture.
    EXPECT_TRUE(!read.valid || read.readError);
  }
  // Ink densities are no RGB: CMYK is refused.
  ASSERT_TRUE(Shell("/usr/bin/convert {in} -colorspace CMYK JPEG:{out}", ppm, Path("cmyk.jpg")));
  EXPECT_FALSE(Read(Path("cmyk.jpg"), false).valid);
}

// The modules on their own.
class JfifModules : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(reader_.loaded());
    ASSERT_TRUE(writer_.loaded());
  }
  // Returns an object that is already open, or null if it could not be made or opened. The channel
  // is kept in the fixture because the object goes on reading through it after the return. Another
  // call destroys the previous channel, so an earlier object must be closed by then.
  qvtest::FormatObject OpenReader(const std::string& path) {
    channel_ = std::make_unique<qvtest::Channel>(path, QVFILEACCESS_READ);
    qvtest::FormatObject object(reader_.analyzer()->NEWREADER(channel_->get()));
    if (!object || !object->OPEN(0)) return nullptr;
    return object;
  }
  // Declared first, so it is constructed before the modules, the folder and the channel and
  // destroyed after them; moving it down would take members out of the span it covers.
  limner::testing::LeakCheck counts_;
  qvtest::FormatModule reader_{"qvjfif16.dll"};
  qvtest::FormatModule writer_{"qvjpgw16.dll"};
  ScratchFolder scratch_;
  std::unique_ptr<qvtest::Channel> channel_;
};

TEST_F(JfifModules, FieldsAndRowLayout) {
  const std::string ppm = scratch_ / "p.ppm";
  ASSERT_EQ(std::system(("/usr/bin/convert -size 10x6 -seed 2 plasma:fractal '" + ppm + "'").c_str()), 0);
  struct Case {
    const char* option;
    int32_t photometric, samples, rowBytes;
  };
  // Colour rows have four bytes a pixel although the file reports three samples: 10 pixels make 40
  // bytes. Grey rows have one byte a pixel, so 10.
  for (const Case& c : {Case{"", 2, 3, 40}, Case{"-grayscale", 1, 1, 10}}) {
    SCOPED_TRACE(c.option);
    const std::string path = scratch_ / "f.jpg";
    ASSERT_EQ(std::system(("cjpeg " + std::string(c.option) + " '" + ppm + "' > '" + path + "'").c_str()), 0);
    qvtest::FormatObject object = OpenReader(path);
    ASSERT_TRUE(object);
    int32_t value = 0;
    for (auto [field, expected] : {std::pair{QVFIELD_IMAGEWIDTH, 10}, {QVFIELD_IMAGEHEIGHT, 6},
                                   {QVFIELD_BITSPERSAMPLE, 8}, {QVFIELD_PHOTOMETRIC, c.photometric},
                                   {QVFIELD_SAMPLESPERPIXEL, c.samples}}) {
      EXPECT_TRUE(qvtest::GetInteger(object.get(), field, &value)) << field;
      EXPECT_EQ(value, expected) << field;
    }
    QVFIELDVALUE cell{};
    ASSERT_TRUE(object->GETFIELD(QVFIELD_COMPRESSION, &cell));
    EXPECT_STREQ(static_cast<const char*>(cell.pointer), "JFIF JPEG");
    EXPECT_EQ(object->GETFIELD(QVFIELD_ORIENTATION, &cell), 0);
    // The reader says yes to four-byte pixels, which is what the 40-byte rows rest on. No cell is
    // passed, so the answer has to come from the return value alone.
    EXPECT_EQ(object->ALLOWEDVALUES(QVFIELD_FOURBYTERGB, nullptr), 1);
    // Rows of exactly the row bytes; colour pixels end in 0xFF.
    const Bytes djpeg = roadtools::CommandOutput("djpeg -pnm '" + path + "'");
    const qvtest::RgbImage expected = qvtest::ParsePnm(djpeg);
    std::vector<uint8_t> rows[2];
    // The second pass asks for row 0 after row 5. A JPEG stream decodes forwards only, so the
    // reader has to begin again and must arrive at the same bytes.
    for (int pass = 0; pass < 2; ++pass) {
      for (int32_t r : {0, 1, 2, 3, 4, 5}) {
        // Eight bytes beyond the row are filled with a marker value. The first is checked
        // directly, and the others are part of the comparison of the two passes.
        std::vector<uint8_t> row(size_t(c.rowBytes) + 8, 0xA5);
        EXPECT_EQ(object->READROW(r, row.data()), 1);
        EXPECT_EQ(row[size_t(c.rowBytes)], 0xA5) << "nothing past the row";
        for (int32_t x = 0; x < 10; ++x) {
          const uint8_t* want = &expected.rgb[size_t(r * 10 + x) * 3];
          if (c.samples == 3) {
            EXPECT_EQ(row[size_t(4 * x + 3)], 0xFF);
            EXPECT_EQ(std::vector<uint8_t>(&row[size_t(4 * x)], &row[size_t(4 * x + 3)]), std::vector<uint8_t>(want, want + 3));
          } else {
            EXPECT_EQ(row[size_t(x)], want[0]);
          }
        }
        rows[pass].insert(rows[pass].end(), row.begin(), row.end());
      }
    }
    EXPECT_EQ(rows[0], rows[1]) << "an earlier row starts the file again";
    object->CLOSE();
  }
}

TEST_F(JfifModules, EmptyAndTruncatedFiles) {
  qvtest::WriteFile(scratch_ / "empty.jpg", {});
  EXPECT_FALSE(OpenReader(scratch_ / "empty.jpg"));
  const std::string ppm = scratch_ / "p.ppm";
  ASSERT_EQ(std::system(("/usr/bin/convert -size 64x64 -seed 2 plasma:fractal '" + ppm + "'").c_str()), 0);
  ASSERT_EQ(std::system(("cjpeg '" + ppm + "' > '" + (scratch_ / "good.jpg") + "'").c_str()), 0);
  const Bytes good = qvtest::ReadFile(scratch_ / "good.jpg");
  // Half the file keeps the whole header, so the open must succeed and the loss shows up in the
  // rows.
  qvtest::WriteFile(scratch_ / "cut.jpg", Bytes(good.begin(), good.begin() + std::ptrdiff_t(good.size() / 2)));
  qvtest::FormatObject object = OpenReader(scratch_ / "cut.jpg");
  ASSERT_TRUE(object);
  // The row where the data ends fails, once; the rows after it come from the end-of-image marker
  // put in the data's place.
  std::vector<uint8_t> row(256);
  int failed = 0;
  // Goes on after a failure on purpose. The count must be exactly one: none would hide the cut,
  // and more would mean that the rows after it are refused. A caller therefore has to check each
  // row's result, since the last row succeeds again.
  for (int32_t r = 0; r < 64; ++r) failed += object->READROW(r, row.data()) == 0;
  EXPECT_EQ(failed, 1);
  object->CLOSE();
}

TEST_F(JfifModules, ProgressiveFilesOfTooManyScansAreRefusedWithoutReadingThemWhole) {
  // A flat progressive image has scans of a few bytes each; its last one, repeated, makes a small
  // file that asks for the whole image to be gone over once a scan.
  const std::string ppm = scratch_ / "flat.ppm";
  const std::string path = scratch_ / "prog.jpg";
  ASSERT_EQ(std::system(("/usr/bin/convert -size 256x256 xc:gray '" + ppm + "'").c_str()), 0);
  ASSERT_EQ(std::system(("cjpeg -progressive '" + ppm + "' > '" + path + "'").c_str()), 0);
  const Bytes good = qvtest::ReadFile(path);
  // Ends as the offset of the last start-of-scan marker. Within coded data a 0xFF is followed by
  // 0x00 or a restart number, so 0xFF 0xDA cannot turn up there by chance.
  size_t last = 0;
  for (size_t i = 0; i + 1 < good.size(); ++i)
    if (good[i] == 0xFF && good[i + 1] == 0xDA) last = i;
  ASSERT_GT(last, 0u);
  const Bytes scan(good.begin() + std::ptrdiff_t(last), good.end() - 2);
  // The end-of-image marker is taken off, the copies are added and the marker is put back, so the
  // result is a well-formed chain of scans. Zero copies give back the original file.
  auto repeated = [&](int32_t copies) {
    Bytes file(good.begin(), good.end() - 2);
    for (int32_t c = 0; c < copies; ++c) file.insert(file.end(), scan.begin(), scan.end());
    file.insert(file.end(), {0xFF, 0xD9});
    return file;
  };
  struct Case {
    int32_t copies;
    bool opens;
  };
  // The plain file and 400 extra scans must open, and 5000 must not, so the limit may lie anywhere
  // between; the test does not fix its value.
  for (const Case& c : {Case{0, true}, Case{400, true}, Case{5000, false}}) {
    SCOPED_TRACE(c.copies);
    const Bytes file = repeated(c.copies);
    qvtest::WriteFile(path, file);
    qvtest::Channel channel(path, QVFILEACCESS_READ);
    qvtest::CountingChannel counting(channel.get());
    qvtest::FormatObject object(reader_.analyzer()->NEWREADER(&counting));
    ASSERT_TRUE(object);
    EXPECT_EQ(object->OPEN(0) != 0, c.opens);
    if (!c.opens) {
      // A quarter of the file is about 1250 of the 5000 copies, so the scans have to be counted
      // while reading and not after the whole file has been taken in.
      EXPECT_LT(counting.bytes, int64_t(file.size()) / 4) << "the open stops at the limit";
    }
    // Also called after a refused open, so CLOSE has to cope with an object that holds no image.
    object->CLOSE();
  }
}

TEST_F(JfifModules, WriterFieldsAndRows) {
  channel_ = std::make_unique<qvtest::Channel>(scratch_ / "w.jpg", QVFILEACCESS_WRITE);
  qvtest::FormatObject writer(writer_.analyzer()->NEWWRITER(channel_->get()));
  ASSERT_TRUE(writer);
  // Opening a writer for reading is refused, and the same object must then still open for writing.
  EXPECT_EQ(writer->OPEN(0), 0);
  ASSERT_EQ(writer->OPEN(1), 1);
  struct Case {
    int32_t field, value;
    bool taken;
  };
  // Order matters: most refused values are followed by an accepted one for the same field, so a
  // refusal must not block the field. What remains is the image written below, 16 x 8 grey pixels
  // of 8 bits.
  const Case cases[] = {{QVFIELD_BITSPERSAMPLE, 16, false}, {QVFIELD_BITSPERSAMPLE, 8, true},
                        {QVFIELD_COMPRESSION, 1, false},    {QVFIELD_COMPRESSION, 0, true},
                        {QVFIELD_PHOTOMETRIC, 3, false},    {QVFIELD_PHOTOMETRIC, 1, true},
                        {QVFIELD_SAMPLESPERPIXEL, 4, false}, {QVFIELD_SAMPLESPERPIXEL, 1, true},
                        {QVFIELD_ORIENTATION, 1, false},    {QVFIELD_IMAGEWIDTH, 16, true},
                        {QVFIELD_IMAGEHEIGHT, 8, true}};
  for (const Case& c : cases) EXPECT_EQ(qvtest::SetInteger(writer.get(), c.field, c.value), c.taken) << c.field;
  QVFIELDVALUE cell{};
  ASSERT_TRUE(writer->ALLOWEDVALUES(QVFIELD_COMPRESSION, &cell));
  const auto* names = static_cast<const char* const*>(cell.pointer);
  EXPECT_STREQ(names[0], "JFIF JPG");
  EXPECT_EQ(names[1], nullptr);
  // Grey rows of one byte a pixel.
  for (int32_t r = 0; r < 8; ++r) {
    std::vector<uint8_t> row(16);
    // A ramp from 0 to 240 in steps of 16, the same in each row. JPEG changes the values slightly,
    // hence the tolerance of 6 below, which is less than half a step, so neighbouring columns
    // cannot be confused.
    for (int32_t x = 0; x < 16; ++x) row[size_t(x)] = uint8_t(x * 16);
    EXPECT_EQ(writer->WRITEROW(r, row.data()), 1);
  }
  writer->CLOSE();
  // The channel is still held by the fixture here, so the file has to be complete as soon as CLOSE
  // returns.
  const qvtest::RgbImage decoded = qvtest::ParsePnm(roadtools::CommandOutput("djpeg -pnm '" + (scratch_ / "w.jpg") + "'"));
  ASSERT_EQ(decoded.width, 16);
  ASSERT_EQ(decoded.height, 8);
  for (int32_t x = 0; x < 16; ++x) EXPECT_NEAR(decoded.rgb[size_t(x) * 3], x * 16, 6) << x;

  // A file no row was written to stays empty.
  channel_ = std::make_unique<qvtest::Channel>(scratch_ / "none.jpg", QVFILEACCESS_WRITE);
  // The old writer was closed before its channel was replaced above. The new one is opened and
  // closed with no fields and no rows, so a header written at OPEN or CLOSE would be caught by the
  // empty-file check.
  writer.reset(writer_.analyzer()->NEWWRITER(channel_->get()));
  ASSERT_EQ(writer->OPEN(1), 1);
  writer->CLOSE();
  EXPECT_TRUE(qvtest::ReadFile(scratch_ / "none.jpg").empty());
}

}  // namespace
