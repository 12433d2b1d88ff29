// The GIF reader and writer: files of every variant from pamtogif, ImageMagick, PIL and built here
// (global and local tables, 1 to 8 bits, interlaced, extensions) read with the palette indices PIL
// finds; hostile code streams refused or failed, never read past; the files we write open in
// giflib, netpbm and PIL with the same pixels; exact bytes of a one-pixel file; and two files
// written side by side.
#include "gif.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../countingchannel.h"
#include "formatroad.h"

namespace {

using formatroad::Bytes;

// ---- GIF files built byte by byte ----

struct GifLayout {
  const char* version = "89a";
  int32_t width = 5;
  int32_t height = 3;
  int32_t globalBits = 8;  // 0: no global table
  int32_t localBits = 0;   // 0: no local table
  bool interlaced = false;
  bool extension = false;       // a graphic-control and a comment extension before the image
  int32_t minCodeSize = -1;     // -1: the table's bits (at least 2)
  std::vector<uint8_t> pixels;  // picture order; empty: (x + y) mod colours
  std::vector<int32_t> codes;   // given: used instead of coding the pixels
  // Applied last, by resizing the finished file. A negative value leaves the file whole, 0 would
  // leave no bytes, and a value above the file's size would pad it with zeros instead of cutting
  // it.
  int32_t cutAfter = -1;        // the file is cut after that many bytes
};

// Low byte first, as GIF stores its sizes; bits above the sixteenth are dropped. 300 becomes 0x2C
// 0x01.
void PutLE16(Bytes& out, uint32_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}

// A colour table of 2^bits entries; salt makes global and local tables differ.
void PutTable(Bytes& out, int32_t bits, int32_t salt) {
  // Red equals the index, so no two entries of a table share a colour and a wrong index shows up
  // as a wrong colour. Green wraps at 256: with salt 0, entry 200 is (200, 88, 55), since 600 -
  // 512 = 88.
  for (int32_t i = 0; i < (1 << bits); ++i)
    out.insert(out.end(), {uint8_t(i), uint8_t(i * 3 + salt), uint8_t(255 - i)});
}

// BuildGif codes these pixels and the tests expect them, so both sides come from this one
// function. The default pattern is (3x + 5y) mod the colours of the table in force, where a local
// table wins over the global one. In a 256-colour image, row 1 starts 5, 8, 11. Pixels given by
// hand are returned as they are, without a check against the table's size.
std::vector<uint8_t> LayoutPixels(const GifLayout& s) {
  if (!s.pixels.empty()) return s.pixels;
  const int32_t colours = 1 << (s.localBits ? s.localBits : s.globalBits);
  std::vector<uint8_t> p;
  for (int32_t y = 0; y < s.height; ++y)
    for (int32_t x = 0; x < s.width; ++x) p.push_back(uint8_t((x * 3 + y * 5) % colours));
  return p;
}

// Codes that name single pixels only, with a clear code before the code width would grow: a
// valid stream whose every code can be checked by hand.
std::vector<int32_t> LiteralCodes(const std::vector<uint8_t>& stored, int32_t minCodeSize) {
  const int32_t clear = 1 << minCodeSize;
  std::vector<int32_t> codes{clear};
  int32_t sinceClear = 0;
  for (uint8_t p : stored) {
    // After a clear the decoder's first code adds no table entry and each later one adds one. With
    // a code size of 8 the next free entry starts at 258, so 254 literals bring it to 511, one
    // short of the 512 at which codes grow to 10 bits. A clear at that point keeps all codes of
    // the stream at 9 bits.
    if (sinceClear == clear - 2) {
      codes.push_back(clear);
      sinceClear = 0;
    }
    codes.push_back(p);
    ++sinceClear;
  }
  codes.push_back(clear + 1);
  return codes;
}

// Writes the file front to back: header, global table, extensions, image descriptor, local table,
// code size, code stream, trailer. Offsets used by the tests follow from that order; with a global
// table of 256 entries the first 13 + 768 bytes come before any extension or image.
Bytes BuildGif(const GifLayout& s) {
  const int32_t tableBits = s.localBits ? s.localBits : (s.globalBits ? s.globalBits : 8);
  // GIF has no code size below 2, so a 1-bit table still gets 3-bit codes. A size given in the
  // layout is written unchecked, which is how the refused sizes 0 and 12 get into a file.
  const int32_t minCodeSize = s.minCodeSize >= 0 ? s.minCodeSize : (tableBits < 2 ? 2 : tableBits);
  const std::string signature = std::string("GIF") + s.version;
  Bytes out(signature.begin(), signature.end());
  PutLE16(out, uint32_t(s.width));
  PutLE16(out, uint32_t(s.height));
  // The top bit announces a global table, bits 4 to 6 hold the colour resolution less one and the
  // low three bits the table's size as bits less one. Eight bits give 0xF7, two bits 0x91.
  out.push_back(s.globalBits ? uint8_t(0x80 | (s.globalBits - 1) << 4 | (s.globalBits - 1)) : 0);
  out.push_back(0);
  out.push_back(0);
  if (s.globalBits) PutTable(out, s.globalBits, 0);
  if (s.extension) {
    // Both blocks end in a zero length. The comment block has two data blocks, of 3 and 2 bytes,
    // so a reader that steps over just the first one lands on the wrong byte and misses the image.
    out.insert(out.end(), {0x21, 0xF9, 4, 0, 10, 0, 0, 0});
    out.insert(out.end(), {0x21, 0xFE, 3, 'a', 'b', 'c', 2, 'd', 'e', 0});
  }
  out.push_back(0x2C);
  PutLE16(out, 0);
  PutLE16(out, 0);
  PutLE16(out, uint32_t(s.width));
  PutLE16(out, uint32_t(s.height));
  // Local table flag and size in one byte, with 0x40 for interlacing. A local table of 4 bits in
  // an image that is not interlaced gives 0x83.
  out.push_back(uint8_t((s.localBits ? 0x80 | (s.localBits - 1) : 0) | (s.interlaced ? 0x40 : 0)));
  if (s.localBits) PutTable(out, s.localBits, 100);
  out.push_back(uint8_t(minCodeSize));
  // Pixels in file order (the interlaced passes for an interlaced image).
  const std::vector<uint8_t> picture = LayoutPixels(s);
  std::vector<uint8_t> stored;
  for (int32_t k = 0; k < s.height; ++k) {
    // The k-th row in the file is row y of the picture. The row order comes from the reader's own
    // library, so a mistake in it could cancel out between building and reading; the comparison
    // with PIL's indices guards against that.
    const int32_t y = s.interlaced ? qv::gif::InterlacedRow(k, s.height) : k;
    stored.insert(stored.end(), picture.begin() + y * s.width, picture.begin() + (y + 1) * s.width);
  }
  const std::vector<int32_t> codes = s.codes.empty() ? LiteralCodes(stored, minCodeSize) : s.codes;
  // Packed least significant bit first; the width follows the decoder's table as it grows.
  Bytes data;
  // Fewer than 8 bits are left over after each code, so adding the next code of at most 13 bits
  // stays far below 64. Codes 256 and 1 at 9 bits give the bytes 0x00 and 0x03, with 2 bits kept
  // for the next round.
  uint64_t bits = 0;
  int32_t count = 0, width = minCodeSize + 1, nextFree = (1 << minCodeSize) + 2;
  bool first = true;
  for (int32_t code : codes) {
    bits |= uint64_t(code) << count;
    count += width;
    while (count >= 8) {
      data.push_back(uint8_t(bits));
      bits >>= 8;
      count -= 8;
    }
    // Tested after the code has been packed: the clear code itself still has the old width, and
    // just the codes after it start again at the smallest one.
    if (code == 1 << minCodeSize) {
      width = minCodeSize + 1;
      nextFree = (1 << minCodeSize) + 2;
      first = true;
    } else if (first) {
      // The first code after a clear has no string before it to extend, so it adds no entry and
      // must not move nextFree. Counting it would widen the codes one code too early and put every
      // later code out of step with a decoder.
      first = false;
    } else if (nextFree < 4096 && ++nextFree == 1 << width && width < 12) {
      // Reaching 512 means entry 511 has just been filled, so the next code is the first of 10
      // bits. Width stops at 12, the largest GIF allows.
      ++width;
    }
  }
  // The last bits go out in a byte of their own, with zeros above them.
  if (count > 0) data.push_back(uint8_t(bits));
  // The stream is split into blocks of at most 255 bytes, each behind its length: 600 bytes become
  // 255, 255 and 90. A zero length then ends the chain and 0x3B ends the file.
  for (size_t at = 0; at < data.size(); at += 255) {
    const size_t n = std::min<size_t>(255, data.size() - at);
    out.push_back(uint8_t(n));
    out.insert(out.end(), data.begin() + long(at), data.begin() + long(at + n));
  }
  out.push_back(0);
  out.push_back(0x3B);
  if (s.cutAfter >= 0) out.resize(size_t(s.cutAfter));
  return out;
}

// The colours a built file shows.
Bytes LayoutRgb(const GifLayout& s) {
  // Builds the table with the salt BuildGif used, so a reader that takes the global table where a
  // local one applies gets the wrong green values. Each pixel must be below the table's size,
  // because the copy from the table is not checked.
  Bytes table;
  PutTable(table, s.localBits ? s.localBits : s.globalBits, s.localBits ? 100 : 0);
  Bytes rgb;
  for (uint8_t p : LayoutPixels(s)) rgb.insert(rgb.end(), table.begin() + 3 * p, table.begin() + 3 * p + 3);
  return rgb;
}

class GifRoad : public formatroad::LibraryTest {};

TEST_F(GifRoad, BuiltVariantsReadWithTheirIndicesAndColours) {
  struct Case {
    const char* why;
    GifLayout layout;
    const char* compression;
  };
  // The expected name also tells the kinds of file apart: interlaced ones carry a prefix, and
  // those with a smaller table or a code size other than 8 are marked "~8 BIT". At 1100 x 1000
  // there are 1,100,000 pixels, just above the 1,048,576 bytes that the bands test below counts as
  // a strip.
  const Case cases[] = {
      {"8 bits, the library's decoder", {.width = 300, .height = 4}, "LZW LSB-TO-MSB"},
      {"GIF87a", {.version = "87a"}, "LZW LSB-TO-MSB"},
      {"extensions before the image are skipped", {.extension = true}, "LZW LSB-TO-MSB"},
      {"interlaced, 10 rows", {.width = 7, .height = 10, .interlaced = true}, "INTERLACED LZW LSB-TO-MSB"},
      {"interlaced, one row", {.width = 3, .height = 1, .interlaced = true}, "INTERLACED LZW LSB-TO-MSB"},
      {"interlaced, larger than a strip: rows in picture order",
       {.width = 1100, .height = 1000, .interlaced = true},
       "INTERLACED LZW LSB-TO-MSB"},
      {"8 bits, code stream larger than a strip: decoded here row by row",
       {.width = 1100, .height = 1000},
       "LZW LSB-TO-MSB"},
      {"1 bit", {.width = 9, .height = 2, .globalBits = 1}, "~8 BIT LZW LSB-TO-MSB"},
      {"2 bits", {.globalBits = 2}, "~8 BIT LZW LSB-TO-MSB"},
      {"4 bits, local table of 16 over a global one",
       {.globalBits = 8, .localBits = 4},
       "~8 BIT LZW LSB-TO-MSB"},
      {"a local table without a global one", {.globalBits = 0, .localBits = 8}, "LZW LSB-TO-MSB"},
      {"8 bits with a code size above them: read here", {.minCodeSize = 9}, "~8 BIT LZW LSB-TO-MSB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const std::string path = scratch_ / "built.gif";
    qvtest::WriteFile(path, BuildGif(c.layout));
    QVFILEDESC* desc = QVFILEDESCCONSTRUCTOR2(path.c_str(), nullptr, 0);
    ASSERT_TRUE(desc && desc->ISVALID());
    QVFIELDVALUE name{};
    ASSERT_TRUE(desc->GETFIELD(QVFIELD_COMPRESSION, &name));
    EXPECT_STREQ(static_cast<const char*>(name.pointer), c.compression);
    // Released after the name has been compared, so the test need not know how long the string
    // behind the pointer lasts.
    qv::ReleaseDesc(desc);
    QVIMG image = formatroad::ReadImage(path);
    ASSERT_TRUE(image.REP());
    // The indices are checked twice, here against the pattern that was coded and below against
    // PIL. The second check would catch a builder and a reader that are wrong in the same way.
    EXPECT_EQ(formatroad::LibraryIndices(image), LayoutPixels(c.layout));
    EXPECT_EQ(formatroad::LibraryRgb(image), LayoutRgb(c.layout));
    EXPECT_EQ(formatroad::LibraryIndices(image), formatroad::PilIndices(path));
  }
}

TEST_F(GifRoad, FilesOfOtherWritersReadAsPilReadsThem) {
  const std::string ppm = scratch_ / "in.ppm";
  const std::string pbm = scratch_ / "in.pbm";
  formatroad::WritePpm(ppm, 61, 37, formatroad::Picture(61, 37, 200));
  formatroad::WritePpm(scratch_ / "four.ppm", 61, 37, formatroad::Picture(61, 37, 4));
  ASSERT_TRUE(formatroad::Succeeds("ppmtopgm " + ppm + " | pamthreshold -simple > " + pbm));
  const std::string out = scratch_ / "out.gif";
  // The commands share one output path and run in turn, so each file must be read and compared
  // before the next command replaces it. In the paths, / binds tighter than +, so the file name is
  // joined to the folder first.
  const std::string commands[] = {
      "pamtogif " + ppm + " > " + out,
      "pamtogif -interlace " + ppm + " > " + out,
      "pamtogif " + scratch_ / "four.ppm" + " > " + out,
      "pamtogif " + pbm + " > " + out,
      "/usr/bin/convert " + ppm + " " + out,
      "/usr/bin/convert " + ppm + " -interlace GIF " + out,
      "/usr/bin/convert " + ppm + " -delay 20 " + out,
      "/usr/bin/python3 -c \"from PIL import Image; Image.open('" + ppm + "').quantize(64).save('" + out +
          "')\"",
  };
  for (const std::string& command : commands) {
    SCOPED_TRACE(command);
    ASSERT_TRUE(formatroad::Succeeds(command));
    QVIMG image = formatroad::ReadImage(out);
    ASSERT_TRUE(image.REP());
    const Bytes pil = formatroad::PilIndices(out);
    // With no indices from PIL there is nothing to compare them with, and the file is judged by
    // its colours alone.
    if (!pil.empty()) {
      EXPECT_EQ(formatroad::LibraryIndices(image), pil);
    }
    EXPECT_EQ(formatroad::LibraryRgb(image), formatroad::PilRgb(out));
  }
}

// A reader over a built file, through the module alone.
class GifModule : public limner::testing::CountedTest {
 protected:
  // Both modules are already loaded when the counts are taken, as they are members constructed
  // before SetUp runs, so loading them belongs to the starting point.
  void SetUp() override {
    ASSERT_TRUE(reader_.loaded());
    ASSERT_TRUE(writer_.loaded());
    counts_.Take();
  }
  qvtest::FormatModule reader_{"qvgif16.dll"};
  qvtest::FormatModule writer_{"qvgifw16.dll"};
  ScratchFolder scratch_;
};

TEST_F(GifModule, HostileFilesAreRefusedOrFailTheirRows) {
  GifLayout base{.width = 6, .height = 4};
  const int32_t clear = 256;
  struct Case {
    const char* why;
    GifLayout layout;
    bool opens;
    int32_t goodRows;  // rows READROW delivers before it fails
  };
  // For the code streams, 258 is the first free entry. After clear, 1, 2 the next free one is 259,
  // so 300 names nothing; 258 right after a clear has no earlier string to build on; and 257 ends
  // the data after two of the six pixels in a row. These files open, because their headers are
  // sound, and fail in READROW.
  std::vector<Case> cases = {
      {"a minimum code size of 0", {.minCodeSize = 0}, false, 0},
      {"a minimum code size of 12", {.minCodeSize = 12}, false, 0},
      {"no image before the trailer", {.cutAfter = 13 + 768}, false, 0},
      {"an empty image", {.width = 0}, false, 0},
      {"the colour table cut short", {.cutAfter = 100}, false, 0},
      {"a code above the next free code", {.width = 6, .height = 4, .codes = {clear, 1, 2, 300}}, true, 0},
      {"a string code right after a clear", {.width = 6, .height = 4, .codes = {clear, 258}}, true, 0},
      {"the end code inside the first row", {.width = 6, .height = 4, .codes = {clear, 1, 2, 257}}, true, 0},
      {"data cut inside the third row", base, true, 2},
  };
  // The last case is cut after 15 codes of 9 bits: the clear code and 14 pixels.
  cases.back().layout.cutAfter = 13 + 768 + 10 + 1 + 1 + (9 * 15 + 7) / 8;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const std::string path = scratch_ / "bad.gif";
    qvtest::WriteFile(path, BuildGif(c.layout));
    // Declared before the object so that it is destroyed after it; the object reads through this
    // channel.
    qvtest::Channel channel(path, QVFILEACCESS_READ);
    qvtest::FormatObject object(reader_.analyzer()->NEWREADER(channel.get()));
    ASSERT_NE(object, nullptr);
    ASSERT_EQ(object->OPEN(0) != 0, c.opens);
    // A refused file is left here, without READROW or CLOSE.
    if (!c.opens) continue;
    std::vector<uint8_t> row(64);
    // Counts rows up to the first failure and stops at 4, the height of the images that open, so
    // no row outside the picture is asked for.
    int32_t good = 0;
    while (good < 4 && object->READROW(good, row.data())) ++good;
    EXPECT_EQ(good, c.goodRows);
    object->CLOSE();
  }
}

TEST_F(GifModule, AnInterlacedImageOfManyBandsIsDecodedAboutOnceWhenReadInOrder) {
  // 8 MB of pixels: eight bands of a strip's bytes. Filling each band from the start of the code
  // stream read the file once a band; the passes' marks keep the whole read near two readings.
  const GifLayout layout{.width = 4096, .height = 2048, .interlaced = true};
  const std::string path = scratch_ / "bands.gif";
  qvtest::WriteFile(path, BuildGif(layout));
  const int64_t fileBytes = int64_t(qvtest::ReadFile(path).size());
  const std::vector<uint8_t> picture = LayoutPixels(layout);
  qvtest::Channel channel(path, QVFILEACCESS_READ);
  // Sits between the reader and the real channel and adds up the bytes asked for. Its count is
  // what shows a repeated decoding, which correct pixels alone would hide.
  qvtest::CountingChannel counting(channel.get());
  qvtest::FormatObject object(reader_.analyzer()->NEWREADER(&counting));
  ASSERT_NE(object, nullptr);
  ASSERT_EQ(object->OPEN(0), 1);
  std::vector<uint8_t> row(size_t(layout.width));
  auto rowMatches = [&](int32_t y) {
    return object->READROW(y, row.data()) == 1 &&
           std::equal(row.begin(), row.end(), picture.begin() + int64_t(y) * layout.width);
  };
  // Cleared after OPEN, so what the header cost is left out of the limit below.
  counting.bytes = 0;
  int32_t good = 0;
  // Eight bands of 256 rows of 4096 bytes are passed in order. Mismatches are added up rather than
  // reported by row, so a broken band gives one failure and not hundreds.
  for (int32_t y = 0; y < layout.height; ++y) good += rowMatches(y) ? 1 : 0;
  EXPECT_EQ(good, layout.height);
  // The file is about 9.5 MB, as each pixel takes 9 bits. A limit of three readings leaves room
  // above the expected two and is well below one reading for each of the eight bands.
  EXPECT_LT(counting.bytes, 3 * fileBytes) << "bytes read for one pass over " << fileBytes;
  // Bands asked out of order still come right: the last, the first, one in the middle.
  for (int32_t y : {layout.height - 1, 0, 1030, 1029, 7}) EXPECT_TRUE(rowMatches(y)) << "row " << y;
  object->CLOSE();

  // The same file cut short: once a row fails, the rows that cannot come fail without the code
  // stream being decoded again up to the cut, whichever order they are asked in.
  const Bytes whole = qvtest::ReadFile(path);
  // Three fifths of the file reaches past the first three interlace passes, which hold half the
  // rows, into the last pass with the odd rows. The first reader is closed before its file is
  // replaced.
  qvtest::WriteFile(path, Bytes(whole.begin(), whole.begin() + std::ptrdiff_t(whole.size() * 3 / 5)));
  qvtest::Channel cutChannel(path, QVFILEACCESS_READ);
  qvtest::CountingChannel cutCounting(cutChannel.get());
  qvtest::FormatObject cut(reader_.analyzer()->NEWREADER(&cutCounting));
  ASSERT_EQ(cut->OPEN(0), 1);
  // Ends as the number of the first row that fails. The assertion after the loop makes sure that
  // the cut was met at all.
  int32_t failed = 0;
  while (failed < layout.height && cut->READROW(failed, row.data()) == 1) ++failed;
  ASSERT_LT(failed, layout.height);
  cutCounting.bytes = 0;
  // Steps of 7 take odd and even rows in turn. Data for the even rows lies before the cut, yet
  // they are expected to fail too, so a failure holds for all rows asked for after the failed one
  // and not just for those whose codes are missing.
  for (int32_t y = layout.height - 1; y > failed; y -= 7) EXPECT_EQ(cut->READROW(y, row.data()), 0);
  EXPECT_EQ(cut->READROW(failed, row.data()), 0);
  // The cut file is 0.6 of the whole, so one more reading of it would still pass and a second, at
  // 1.2, would not. A reader that went back to the start for each failed row would exceed this at
  // once.
  EXPECT_LT(cutCounting.bytes, fileBytes) << "rows past the cut read the file again";
  cut->CLOSE();
}

// Writes the image through the writer module, rows in order, and closes it.
void WriteRows(QVFORMATOBJECT* object, int32_t width, int32_t height, const Bytes& indices,
               const Bytes* table, int32_t photometric = QVPHOTOMETRIC_PALETTE) {
  // A failed assertion leaves this helper but not the test that called it. The fields must be set
  // between OPEN and the first row. Without a table the writer has to supply the colours itself.
  ASSERT_EQ(object->OPEN(1), 1);
  EXPECT_TRUE(qvtest::SetInteger(object, QVFIELD_IMAGEWIDTH, width));
  EXPECT_TRUE(qvtest::SetInteger(object, QVFIELD_IMAGEHEIGHT, height));
  EXPECT_TRUE(qvtest::SetInteger(object, QVFIELD_PHOTOMETRIC, photometric));
  EXPECT_TRUE(qvtest::SetInteger(object, QVFIELD_BITSPERSAMPLE, 8));
  if (table) {
    EXPECT_TRUE(qvtest::SetPointer(object, QVFIELD_COLORMAP, table->data()));
  }
  // One byte a pixel with no padding between rows, so indices must hold width * height bytes.
  for (int32_t y = 0; y < height; ++y) EXPECT_EQ(object->WRITEROW(y, indices.data() + y * width), 1);
  object->CLOSE();
}

TEST_F(GifModule, AOnePixelImageIsAClearThePixelAndTheEndCode) {
  const std::string path = scratch_ / "one.gif";
  {
    // The inner block destroys the object and then the channel before the file is read back.
    qvtest::Channel channel(path, QVFILEACCESS_WRITE);
    qvtest::FormatObject object(writer_.analyzer()->NEWWRITER(channel.get()));
    WriteRows(object.get(), 1, 1, Bytes{7}, nullptr, QVPHOTOMETRIC_BLACKISZERO);
  }
  const Bytes file = qvtest::ReadFile(path);
  // Header 13, table 768, image descriptor and code size 11, one block of a length and 4 data
  // bytes 5, then the closing zero length and the trailer 2: 799 bytes.
  ASSERT_EQ(file.size(), 13u + 768 + 11 + 5 + 2);
  // The flags 0xE7 stand for a global table, a colour resolution of 7 bits and 256 entries. Files
  // from BuildGif have 0xF7 here, so the two cannot be compared byte by byte.
  EXPECT_EQ(Bytes(file.begin(), file.begin() + 13),
            (Bytes{'G', 'I', 'F', '8', '7', 'a', 1, 0, 1, 0, 0xE7, 0, 0}));
  EXPECT_EQ(file[13 + 3 * 200], 200) << "a grey ramp for black-is-zero pixels";
  // 9-bit codes 256, 7, 257: bits 0-8 = 0x100, 9-17 = 7, 18-26 = 0x101.
  const Bytes tail(file.end() - 7, file.end());
  // The length 4 comes first. 0x0F is the top bit of 256 with 7 shifted up by one, and the two
  // 0x04 are bits 18 and 26, the two set bits of 257. The 27 bits leave five zero bits in the
  // fourth byte.
  EXPECT_EQ(tail, (Bytes{4, 0x00, 0x0F, 0x04, 0x04, 0x00, 0x3B}));
}

TEST_F(GifModule, SetFieldsTestDepthAndPhotometricTogether) {
  qvtest::Channel channel(scratch_ / "f.gif", QVFILEACCESS_WRITE);
  qvtest::FormatObject object(writer_.analyzer()->NEWWRITER(channel.get()));
  // Order matters: the palette setting is in place when depth 4 is refused, and depth 8 is in
  // place when RGB is refused. No OPEN comes first, so the fields have to answer on a new object.
  EXPECT_TRUE(qvtest::SetInteger(object.get(), QVFIELD_PHOTOMETRIC, QVPHOTOMETRIC_PALETTE));
  EXPECT_FALSE(qvtest::SetInteger(object.get(), QVFIELD_BITSPERSAMPLE, 4));
  EXPECT_TRUE(qvtest::SetInteger(object.get(), QVFIELD_BITSPERSAMPLE, 8));
  EXPECT_FALSE(qvtest::SetInteger(object.get(), QVFIELD_PHOTOMETRIC, QVPHOTOMETRIC_RGB));
  EXPECT_FALSE(qvtest::SetInteger(object.get(), QVFIELD_SAMPLESPERPIXEL, 3));
  EXPECT_FALSE(qvtest::SetInteger(object.get(), QVFIELD_COMPRESSION, 1));
  QVFIELDVALUE list{};
  ASSERT_TRUE(object->ALLOWEDVALUES(QVFIELD_COMPRESSION, &list));
  EXPECT_STREQ(static_cast<const char* const*>(list.pointer)[0], "LZW LSB-TO-MSB");
  EXPECT_EQ(static_cast<const char* const*>(list.pointer)[1], nullptr);
}

TEST_F(GifModule, TwoFilesWrittenSideBySideAreTheFilesWrittenAlone) {
  const int32_t w = 97, h = 61;
  Bytes a, b, table;
  PutTable(table, 8, 0);
  // The two images compress differently, so state shared between the writers would show. One
  // repeats every 251 pixels; the other has runs of 50 equal pixels and ends at 5916 / 50 = 118,
  // within a byte.
  for (int32_t i = 0; i < w * h; ++i) {
    a.push_back(uint8_t((i * 7) % 251));
    b.push_back(uint8_t(i / 50));
  }
  auto alone = [&](const std::string& path, const Bytes& indices) {
    qvtest::Channel channel(path, QVFILEACCESS_WRITE);
    qvtest::FormatObject object(writer_.analyzer()->NEWWRITER(channel.get()));
    WriteRows(object.get(), w, h, indices, &table);
  };
  alone(scratch_ / "a.gif", a);
  alone(scratch_ / "b.gif", b);
  {
    qvtest::Channel ca(scratch_ / "a2.gif", QVFILEACCESS_WRITE), cb(scratch_ / "b2.gif", QVFILEACCESS_WRITE);
    qvtest::FormatObject oa(writer_.analyzer()->NEWWRITER(ca.get())),
        ob(writer_.analyzer()->NEWWRITER(cb.get()));
    // Both objects are open and have their fields before either gets a row, and the rows below
    // then alternate. A code table or bit buffer common to both objects would mix the two streams.
    for (QVFORMATOBJECT* o : {oa.get(), ob.get()}) {
      ASSERT_EQ(o->OPEN(1), 1);
      qvtest::SetInteger(o, QVFIELD_IMAGEWIDTH, w);
      qvtest::SetInteger(o, QVFIELD_IMAGEHEIGHT, h);
      qvtest::SetInteger(o, QVFIELD_PHOTOMETRIC, QVPHOTOMETRIC_PALETTE);
      qvtest::SetInteger(o, QVFIELD_BITSPERSAMPLE, 8);
      qvtest::SetPointer(o, QVFIELD_COLORMAP, table.data());
    }
    for (int32_t y = 0; y < h; ++y) {
      EXPECT_EQ(oa->WRITEROW(y, a.data() + y * w), 1);
      EXPECT_EQ(ob->WRITEROW(y, b.data() + y * w), 1);
    }
    oa->CLOSE();
    ob->CLOSE();
  }
  EXPECT_EQ(qvtest::ReadFile(scratch_ / "a2.gif"), qvtest::ReadFile(scratch_ / "a.gif"));
  EXPECT_EQ(qvtest::ReadFile(scratch_ / "b2.gif"), qvtest::ReadFile(scratch_ / "b.gif"));
  // Equal files could still be wrong in the same way, so the files written alone are also decoded
  // by PIL.
  EXPECT_EQ(formatroad::PilIndices(scratch_ / "a.gif"), a);
  EXPECT_EQ(formatroad::PilIndices(scratch_ / "b.gif"), b);
}

TEST_F(GifRoad, OurFilesOpenInGiflibNetpbmAndPil) {
  struct Case {
    const char* why;
    int32_t width, height, colours;
    const char* make;  // how the file we start from is made of in.ppm
  };
  const Case cases[] = {
      {"a palette image", 61, 37, 200, "/usr/bin/convert in.ppm -type Palette BMP3:in.src"},
      {"a large noisy palette image: the table fills and is cleared", 400, 300, 256,
       "/usr/bin/convert in.ppm -type Palette BMP3:in.src"},
      {"a grey image", 33, 20, 256, "ppmtopgm in.ppm | pamtotga > in.src"},
      {"one row", 17, 1, 16, "/usr/bin/convert in.ppm -type Palette BMP3:in.src"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const std::string ppm = scratch_ / "in.ppm", bmp = scratch_ / "in.src", gif = scratch_ / "out.gif";
    Bytes rgb = formatroad::Picture(c.width, c.height, c.colours);
    // Just the 400 x 300 case is this large. All three channels are computed from the single byte
    // v, so the noise has at most 256 colours and still fits a palette.
    if (c.width * c.height > 10000)
      for (size_t i = 0; i < rgb.size(); i += 3) {  // noise: few repeated strings
        const uint8_t v = uint8_t((i * 2654435761u) >> 13);
        rgb[i] = uint8_t(v * 37);
        rgb[i + 1] = uint8_t(255 - v * 11);
        rgb[i + 2] = uint8_t(v * v);
      }
    formatroad::WritePpm(ppm, c.width, c.height, rgb);
    ASSERT_TRUE(formatroad::Succeeds("cd " + scratch_.path() + " && " + c.make));
    QVIMG image = formatroad::ReadImage(bmp);
    ASSERT_TRUE(image.REP());
    ASSERT_EQ(formatroad::WriteImage(image, gif, "GIF"), 1);
    // Taken from the image as read, not from the pixels made above, so a change of colours on the
    // way to in.src does not count against the writer.
    const Bytes expected = formatroad::LibraryRgb(image);
    EXPECT_TRUE(formatroad::Succeeds("giftext " + gif));
    EXPECT_TRUE(formatroad::Succeeds("gifbuild -d " + gif));
    EXPECT_EQ(formatroad::NetpbmRgb("giftopnm " + gif), expected);
    EXPECT_EQ(formatroad::PilRgb(gif), expected);
    // Indices are compared for palette images alone; for the grey case the colours decide.
    if (image->COLORSPACE()->ISMAPPED()) {
      EXPECT_EQ(formatroad::PilIndices(gif), formatroad::LibraryIndices(image));
    }
    // And back through our reader.
    EXPECT_EQ(formatroad::LibraryRgb(formatroad::ReadImage(gif)), expected);
  }
}

}  // namespace
