// The BMP modules against independent programs: files that netpbm (ppmtobmp) and ImageMagick write,
// with Windows, OS/2 and larger headers, every depth and RLE8, read through the reader module with
// the pixels those programs decode; RLE4 and top-down files built here decoded as ImageMagick and
// python3-pil decode them; and files from the writer module opened there with the same pixels.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bmpfixture.h"

namespace {

using qvtest::BmpLayout;
using qvtest::Bytes;
using qvtest::RgbImage;

// Source images 13 × 7 (odd, so rows need padding at every depth) with 2, 16, 200 and many colours.
RgbImage Source(int colours) {
  RgbImage image{13, 7, {}};
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      uint8_t r, g, b;
      if (colours == 2) {
        r = g = b = (x + y) % 3 == 0 ? 255 : 0;
      } else if (colours == 16) {
        const int i = (x * 3 + y) % 16;
        r = uint8_t(i * 16), g = uint8_t(255 - i * 16), b = uint8_t(i * 53);
      } else if (colours == 200) {
        const int i = (x * 11 + y * 5) % 200;
        r = uint8_t(i), g = uint8_t(i * 7), b = uint8_t(255 - i);
      } else {
        r = uint8_t(x * 19), g = uint8_t(y * 37), b = uint8_t(x * y * 5);
      }
      image.rgb.insert(image.rgb.end(), {r, g, b});
    }
  return image;
}

uint32_t LE(const Bytes& b, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= uint32_t(b.at(at + size_t(i))) << (8 * i);
  return v;
}

class BmpInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(reader_.loaded());
    ASSERT_TRUE(writer_.loaded());
  }
  // Our reading, both ways the file service may ask for rows, which must agree.
  RgbImage ReadHere(const std::string& path) {
    const RgbImage strip = qvtest::ReadThroughModule(reader_.analyzer(), path);
    EXPECT_EQ(qvtest::ReadThroughModule(reader_.analyzer(), path, true), strip) << "READROW and READSTRIP";
    return strip;
  }

  qvtest::FormatModule reader_{"qvbmp16.dll"};
  qvtest::FormatModule writer_{"qvbmpw16.dll"};
  ScratchFolder scratch_;
};

TEST_F(BmpInterop, FilesFromNetpbmAndImageMagickReadWithTheirPixels) {
  struct Case {
    const char* why;
    int colours;          // of the source image
    std::string command;  // {in} the source PPM, {out} the BMP
    uint32_t headerSize, bits, compression;
  };
  const std::string im = "/usr/bin/convert {in} ";
  const Case cases[] = {
      {"netpbm, 1 bit", 2, "ppmtobmp -bpp 1 {in} 2>/dev/null > {out}", 40, 1, 0},
      {"netpbm, 4 bits", 16, "ppmtobmp -bpp 4 {in} 2>/dev/null > {out}", 40, 4, 0},
      {"netpbm, 8 bits", 200, "ppmtobmp -bpp 8 {in} 2>/dev/null > {out}", 40, 8, 0},
      {"netpbm, 24 bits", 0, "ppmtobmp -bpp 24 {in} 2>/dev/null > {out}", 40, 24, 0},
      {"netpbm OS/2, 1 bit", 2, "ppmtobmp -os2 -bpp 1 {in} 2>/dev/null > {out}", 12, 1, 0},
      {"netpbm OS/2, 4 bits", 16, "ppmtobmp -os2 -bpp 4 {in} 2>/dev/null > {out}", 12, 4, 0},
      {"netpbm OS/2, 8 bits", 200, "ppmtobmp -os2 -bpp 8 {in} 2>/dev/null > {out}", 12, 8, 0},
      {"netpbm OS/2, 24 bits", 0, "ppmtobmp -os2 -bpp 24 {in} 2>/dev/null > {out}", 12, 24, 0},
      {"ImageMagick BMP2, 1 bit", 2, im + "-type Palette BMP2:{out}", 12, 1, 0},
      {"ImageMagick BMP2, 4 bits", 16, im + "-type Palette BMP2:{out}", 12, 4, 0},
      {"ImageMagick BMP2, 8 bits", 200, im + "-type Palette BMP2:{out}", 12, 8, 0},
      {"ImageMagick BMP2, 24 bits", 0, im + "BMP2:{out}", 12, 24, 0},
      {"ImageMagick BMP3, 1 bit", 2, im + "-type Palette BMP3:{out}", 40, 1, 0},
      {"ImageMagick BMP3, 4 bits", 16, im + "-type Palette BMP3:{out}", 40, 4, 0},
      {"ImageMagick BMP3, 8 bits", 200, im + "-type Palette -compress None BMP3:{out}", 40, 8, 0},
      {"ImageMagick BMP3, RLE8", 200, im + "-type Palette -compress RLE BMP3:{out}", 40, 8, 1},
      {"ImageMagick BMP3, RLE8 of 16 colours", 16, im + "-type Palette -compress RLE -colors 16 BMP3:{out}",
       40, 8, 1},
      {"ImageMagick BMP3, 24 bits", 0, im + "BMP3:{out}", 40, 24, 0},
      {"ImageMagick 124-byte header, 1 bit", 2, im + "-type Palette BMP:{out}", 124, 1, 0},
      {"ImageMagick 124-byte header, 4 bits", 16, im + "-type Palette BMP:{out}", 124, 4, 0},
      {"ImageMagick 124-byte header, 8 bits", 200, im + "-type Palette -compress None BMP:{out}", 124, 8, 0},
      {"ImageMagick 124-byte header, RLE8", 200, im + "-type Palette -compress RLE BMP:{out}", 124, 8, 1},
      {"ImageMagick 124-byte header, 24 bits", 0, im + "BMP:{out}", 124, 24, 0},
  };
  const std::string in = scratch_ / "source.ppm";
  const std::string out = scratch_ / "tool.bmp";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const RgbImage source = Source(c.colours);
    qvtest::WriteFile(in, qvtest::MakePpm(source));
    std::string command = c.command;
    command.replace(command.find("{in}"), 4, in);
    command.replace(command.find("{out}"), 5, out);
    qvtest::RunCommand(command);
    // The file is of the kind the case names.
    const Bytes file = qvtest::ReadFile(out);
    ASSERT_GT(file.size(), 26u);
    ASSERT_EQ(LE(file, 14, 4), c.headerSize);
    EXPECT_EQ(LE(file, c.headerSize == 12 ? 24 : 28, 2), c.bits);
    if (c.headerSize != 12) {
      EXPECT_EQ(LE(file, 30, 4), c.compression);
    }

    const RgbImage here = ReadHere(out);
    // bmptopnm refuses ImageMagick's RLE8, whose runs go on over the row's padding.
    if (c.compression == 0) {
      EXPECT_EQ(here, qvtest::DecodeWithNetpbm(out));
    }
    EXPECT_EQ(here, qvtest::DecodeWithImageMagick(out));
    EXPECT_EQ(here, qvtest::DecodeWithPil(out));
    EXPECT_EQ(here, source);
  }
}

// Files the programs above do not write: RLE4 with runs, literals, deltas and end codes, and rows
// stored top row first. ImageMagick decodes them as the reader does, and so does python3-pil where
// its decoder is sound (it mishandles deltas, odd RLE4 literals and an early end of bitmap).
TEST_F(BmpInterop, RleFourAndTopDownFilesReadAsOtherProgramsDecodeThem) {
  std::vector<uint32_t> palette16;
  for (uint32_t i = 0; i < 16; ++i) palette16.push_back(i * 0x100F00 + (15 - i) * 0x11);
  std::vector<uint32_t> palette256;
  for (uint32_t i = 0; i < 256; ++i) palette256.push_back(i << 16 | (255 - i) << 8 | (i * 3 % 256));
  const std::vector<uint32_t> indices = {1,  2,  3,  4,  5,  6,  7, 8, 9,
                                         10, 11, 12, 13, 14, 15, 0, 1, 2};  // 6 x 3
  std::vector<uint32_t> colours;
  for (uint32_t i = 0; i < 18; ++i) colours.push_back(i * 0x0D0B07 + 0x102030);
  struct Case {
    const char* why;
    BmpLayout layout;
    bool pil;
  };
  // clang-format off
  const Case cases[] = {
      {"RLE8 runs and literals with and without pads",
       {.width = 6, .height = 3, .bits = 8, .compression = 1, .palette = palette256,
        .pixels = {3, 9, 0, 3, 1, 2, 3, 0, 0, 0,   // a run, a literal of 3 with its pad, end of line
                   6, 200, 0, 0,                   // a run
                   0, 4, 5, 6, 7, 8, 2, 1, 0, 0,   // a literal of 4 without a pad, a run
                   0, 1}},
       true},
      {"RLE4 runs and an even literal",
       {.width = 7, .height = 2, .bits = 4, .compression = 2, .palette = palette16,
        .pixels = {7, 0x12, 0, 0, 0, 4, 0x34, 0x56, 3, 0x9A, 0, 0, 0, 1}},
       true},
      {"RLE4 runs, a literal, a delta, end of line and end of bitmap",
       {.width = 7, .height = 4, .bits = 4, .compression = 2, .palette = palette16,
        .pixels = {7, 0x12, 0, 0,                       // a run of alternating nibbles
                   0, 5, 0x34, 0x56, 0x70, 0, 0, 0,     // a literal of 5 with its pad, end of line
                   2, 0xAA, 0, 2, 2, 1, 3, 0xBC, 0, 0,  // a run, a delta 2 right and 1 down, a run
                   0, 1}},
       false},
      {"RLE8 runs, literals, deltas and end codes",
       {.width = 6, .height = 4, .bits = 8, .compression = 1, .palette = palette256,
        .pixels = {3, 9, 0, 3, 1, 2, 3, 0, 0, 0,        // a run and a literal with its pad
                   0, 2, 4, 0, 2, 200, 0, 0,            // a delta 4 right, a run
                   0, 2, 1, 1, 0, 4, 5, 6, 7, 8, 0, 0,  // a delta down a row, then a literal of 4
                   0, 1}},
       false},
      {"top-down 8 bits",
       {.width = 6, .height = -3, .bits = 8, .palette = palette256,
        .pixels = qvtest::StoreRows(indices, 6, 3, 8, true)},
       true},
      {"top-down 4 bits",
       {.width = 6, .height = -3, .bits = 4, .palette = palette16,
        .pixels = qvtest::StoreRows(indices, 6, 3, 4, true)},
       true},
      {"top-down 24 bits",
       {.width = 6, .height = -3, .bits = 24, .pixels = qvtest::StoreRows(colours, 6, 3, 24, true)},
       true},
  };
  // clang-format on
  const std::string path = scratch_ / "built.bmp";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    qvtest::WriteFile(path, BuildBmp(c.layout));
    const RgbImage here = ReadHere(path);
    EXPECT_EQ(here, qvtest::DecodeWithImageMagick(path));
    if (c.pil) {
      EXPECT_EQ(here, qvtest::DecodeWithPil(path));
    }
  }
}

TEST_F(BmpInterop, FilesFromTheWriterOpenElsewhereWithTheSamePixels) {
  struct Case {
    const char* why;
    int colours;
    int32_t bits, photometric;
  };
  const Case cases[] = {
      {"1 bit, white is zero", 2, 1, 0},
      {"1 bit, black is zero", 2, 1, 1},
      {"4 bits with a colour map", 16, 4, 3},
      {"8 bits with a colour map", 200, 8, 3},
      {"24 bits", 0, 24, 2},
  };
  const std::string path = scratch_ / "ours.bmp";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const RgbImage source = Source(c.colours);
    const int32_t w = source.width, h = source.height;
    // The colour map and the rows in the library's layout, as the file writer hands them over.
    std::vector<uint8_t> map(3 * 256, 0);
    std::vector<uint32_t> seen;
    auto indexOf = [&](const uint8_t* rgb) {
      const uint32_t colour = uint32_t(rgb[0]) << 16 | uint32_t(rgb[1]) << 8 | rgb[2];
      for (size_t i = 0; i < seen.size(); ++i)
        if (seen[i] == colour) return uint8_t(i);
      seen.push_back(colour);
      uint8_t* entry = &map[3 * (seen.size() - 1)];
      entry[0] = rgb[2], entry[1] = rgb[1], entry[2] = rgb[0];
      return uint8_t(seen.size() - 1);
    };
    const int32_t rowBits = c.bits == 1 ? 1 : (c.bits == 24 ? 32 : 8);
    const size_t rowBytes = (size_t(w) * size_t(rowBits) + 31) / 32 * 4;
    std::vector<Bytes> rows;
    for (int32_t y = h - 1; y >= 0; --y) {  // bottom row first
      Bytes row(rowBytes, 0);
      for (int32_t x = 0; x < w; ++x) {
        const uint8_t* rgb = &source.rgb[(size_t(y) * size_t(w) + size_t(x)) * 3];
        if (c.bits == 1) {
          const bool white = rgb[0] == 255;
          if (white == (c.photometric == 1)) row[size_t(x) / 8] |= uint8_t(0x80 >> (x % 8));
        } else if (c.bits == 24) {
          row[4 * size_t(x)] = rgb[0], row[4 * size_t(x) + 1] = rgb[1], row[4 * size_t(x) + 2] = rgb[2];
          row[4 * size_t(x) + 3] = 0xFF;
        } else {
          row[size_t(x)] = indexOf(rgb);
        }
      }
      rows.push_back(row);
    }

    qvtest::Channel channel(path, QVFILEACCESS_WRITE);
    ASSERT_EQ(writer_.analyzer()->ACCEPTS(channel.get(), "BMP"), 2);
    qvtest::FormatObject object(writer_.analyzer()->NEWWRITER(channel.get()));
    ASSERT_NE(object, nullptr);
    ASSERT_EQ(object->OPEN(1), 1);
    EXPECT_TRUE(qvtest::SetInteger(object.get(), QVFIELD_IMAGEWIDTH, w));
    EXPECT_TRUE(qvtest::SetInteger(object.get(), QVFIELD_IMAGEHEIGHT, h));
    EXPECT_TRUE(qvtest::SetInteger(object.get(), QVFIELD_BITSPERSAMPLE, c.bits == 24 ? 8 : c.bits));
    EXPECT_TRUE(qvtest::SetInteger(object.get(), QVFIELD_SAMPLESPERPIXEL, c.bits == 24 ? 3 : 1));
    EXPECT_TRUE(qvtest::SetInteger(object.get(), QVFIELD_PHOTOMETRIC, c.photometric));
    if (c.photometric == 3) {
      EXPECT_TRUE(qvtest::SetPointer(object.get(), QVFIELD_COLORMAP, map.data()));
    }
    for (size_t r = 0; r < rows.size(); ++r) ASSERT_EQ(object->WRITEROW(int32_t(r), rows[r].data()), 1);
    object->CLOSE();

    EXPECT_EQ(qvtest::DecodeWithImageMagick(path), source);
    EXPECT_EQ(qvtest::DecodeWithPil(path), source);
    EXPECT_EQ(ReadHere(path), source) << "and back through the reader";
  }
}

}  // namespace
