// The TIFF modules against independent programs: files that tiffcp makes from ImageMagick's
// images with every compression, fill order, byte order, strips and tiles, and files that
// ImageMagick and PIL write, read through the read road with the pixels ImageMagick sees; files
// the writer makes with each of its compressions pass `tiffinfo -D` and read the same in
// ImageMagick, PIL and back here.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../roadtesting.h"

namespace {

// Source images, 37 x 23 (odd widths leave padding at every depth), uncompressed.
struct Source {
  const char* name;
  const char* make;  // ImageMagick arguments before TIFF:{out}
  bool bitonal;
  bool predictor;  // 8-bit samples, which tiffcp codes with a predictor
};
const Source kSources[] = {
    {"rgb", "-size 37x23 -seed 7 plasma:fractal -type TrueColor -depth 8", false, true},
    {"rgba", "-size 37x23 -seed 7 plasma:fractal -alpha set -channel A -fx 'i/w' +channel -type TrueColorAlpha -depth 8",
     false, true},
    {"gray", "-size 37x23 -seed 7 plasma:fractal -type Grayscale -depth 8", false, true},
    {"gray4", "-size 37x23 gradient:black-white -type Grayscale -depth 4", false, false},
    {"palette", "-size 37x23 -seed 7 plasma:fractal -colors 200 -type Palette -depth 8", false, true},
    {"palette4", "-size 37x23 -seed 7 plasma:fractal -colors 16 -type Palette -depth 4", false, false},
    {"miniswhite", "-size 37x23 pattern:checkerboard -type Bilevel -depth 1 -define quantum:polarity=min-is-white",
     true, false},
    {"minisblack", "-size 37x23 pattern:crosshatch30 -type Bilevel -depth 1", true, false},
};

class TiffInterop : public qvtest::RoadTest {
 protected:
  std::string MakeSource(const Source& source) {
    const std::string path = Path(std::string(source.name) + ".tif");
    EXPECT_TRUE(Shell(std::string("/usr/bin/convert ") + source.make + " -compress None TIFF:{out}", "", path))
        << source.name;
    return path;
  }
};

TEST_F(TiffInterop, FilesFromTiffcpReadWithImageMagicksPixels) {
  const std::vector<std::string> bytes = {"none", "packbits", "lzw", "lzw:2"};
  const std::vector<std::string> nibbles = {"none", "packbits", "lzw"};
  const std::vector<std::string> bitonal = {"none", "packbits", "lzw", "g3:1d", "g3:2d", "g4"};
  const std::vector<std::string> layouts = {"-r 5", "-r 1", "-s -r 64", "-t -w 16 -l 16", "-t -w 48 -l 32"};
  for (const Source& source : kSources) {
    const std::string src = MakeSource(source);
    const std::vector<uint8_t> expected = roadtools::ImageMagickRgb(src);
    ASSERT_EQ(expected.size(), size_t(37 * 23 * 3)) << source.name;
    for (const std::string& compression : source.bitonal ? bitonal : (source.predictor ? bytes : nibbles)) {
      for (const std::string& layout : layouts) {
        for (const char* order : {"-B", "-L"}) {
          for (const std::string& fill : source.bitonal ? std::vector<std::string>{"", "-f lsb2msb"}
                                                        : std::vector<std::string>{""}) {
            const std::string options = "-c " + compression + " " + layout + " " + std::string(order) + " " + fill;
            SCOPED_TRACE(std::string(source.name) + " " + options);
            const std::string path = Path("copy.tif");
            ASSERT_TRUE(Shell("tiffcp " + options + " {in} {out}", src, path));
            const qvtest::RoadRead read = Read(path);
            ASSERT_TRUE(read.valid);
            EXPECT_EQ(read.format, "TIFF");
            EXPECT_TRUE(qvtest::SamePixels(read.rgb, expected));
          }
        }
      }
    }
  }
}

TEST_F(TiffInterop, FilesFromImageMagickAndPilReadWithTheirPixels) {
  struct Case {
    const char* source;
    std::string command;  // {in} the source TIFF, {out} the file to read
    const char* decoder;  // whose decoding of the file is expected: ImageMagick's, or PIL's (whose
                          // 8-bit colours of a 16-bit map are its high bytes, as here)
  };
  const std::string pil = "/usr/bin/python3 -c \"import sys; from PIL import Image; "
                          "Image.open(sys.argv[1]).save(sys.argv[2], compression='";
  const std::string pilEnd = "')\" {in} {out}";
  const Case cases[] = {
      {"rgb", "/usr/bin/convert {in} -compress LZW {out}", "im"},
      {"rgb", "/usr/bin/convert {in} -compress Zip {out}", "im"},
      {"rgb", "/usr/bin/convert {in} -compress RLE {out}", "im"},
      {"gray", "/usr/bin/convert {in} -compress LZW -define tiff:predictor=2 {out}", "im"},
      {"palette", "/usr/bin/convert {in} -compress LZW {out}", "im"},
      {"miniswhite", "/usr/bin/convert {in} -compress Group4 {out}", "im"},
      {"miniswhite", "/usr/bin/convert {in} -compress Fax {out}", "im"},
      {"minisblack", "/usr/bin/convert {in} -compress Group4 -define tiff:fill-order=lsb {out}", "im"},
      {"rgb", "/usr/bin/convert {in} -define tiff:tile-geometry=16x16 -compress LZW {out}", "im"},
      {"rgb", "/usr/bin/convert {in} -orient bottom-left {out}", "flipped"},
      {"rgb", pil + "tiff_lzw" + pilEnd, "pil"},
      {"rgb", pil + "packbits" + pilEnd, "pil"},
      {"rgb", pil + "tiff_adobe_deflate" + pilEnd, "pil"},
      {"rgba", pil + "tiff_lzw" + pilEnd, "pil"},
      {"gray", pil + "raw" + pilEnd, "pil"},
      {"palette", pil + "tiff_lzw" + pilEnd, "pil"},
      {"miniswhite", pil + "group4" + pilEnd, "pil"},
      {"minisblack", pil + "tiff_ccitt" + pilEnd, "pil"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.source) + ": " + c.command);
    const Source* source = nullptr;
    for (const Source& s : kSources)
      if (std::string(s.name) == c.source) source = &s;
    ASSERT_NE(source, nullptr);
    const std::string src = MakeSource(*source);
    const std::string path = Path("made.tif");
    ASSERT_TRUE(Shell(c.command, src, path));
    const qvtest::RoadRead read = Read(path);
    ASSERT_TRUE(read.valid);
    const std::string decoder = c.decoder;
    if (decoder == "flipped") {
      // Row 0 at the bottom: shown upside down, which ImageMagick's raw dump does not do.
      EXPECT_TRUE(qvtest::SamePixels(read.rgb, roadtools::CommandOutput("/usr/bin/convert '" + path +
                                                                         "' -flip -depth 8 rgb:- 2>/dev/null")));
    } else {
      EXPECT_TRUE(qvtest::SamePixels(read.rgb, decoder == "pil" ? roadtools::PilRgb(path) : roadtools::ImageMagickRgb(path)));
    }
  }
}

TEST_F(TiffInterop, FilesWrittenHerePassTiffinfoAndReadTheSameElsewhere) {
  const std::vector<const char*> any = {"UNCOMPRESSED", "TIFF LZW", "TIFF LZW PREDICTOR", "MACPAINT PACKBITS"};
  const std::vector<const char*> bitonal = {"UNCOMPRESSED",           "TIFF LZW",
                                            "MACPAINT PACKBITS",      "CCITT G3 1D BYTE-ALIGN",
                                            "CCITT G3 1D EOL LEAD-EOL", "CCITT G4 2D",
                                            "CCITT G3 1D WORD-ALIGN"};
  for (const Source& source : kSources) {
    const std::string src = MakeSource(source);
    const std::vector<uint8_t> expected = roadtools::ImageMagickRgb(src);
    for (const char* compression : source.bitonal ? bitonal : any) {
      SCOPED_TRACE(std::string(source.name) + " " + compression);
      const std::string out = Path("ours.tif");
      ASSERT_TRUE(Convert(src, out, "TIFF", compression));
      EXPECT_TRUE(qvtest::SamePixels(Read(out).rgb, expected)) << "read back here";
      // Word-aligned modified Huffman: libtiff's decoder loses the rows of its own encoder's
      // output (which our strips equal byte for byte), so no peer can check it.
      if (std::string(compression) == "CCITT G3 1D WORD-ALIGN") continue;
      EXPECT_TRUE(Shell("tiffinfo -D {in} 2>&1 | grep -qiE 'error|warning' && exit 1 || tiffinfo -D {in}", out));
      EXPECT_TRUE(qvtest::SamePixels(roadtools::ImageMagickRgb(out), expected)) << "ImageMagick";
      EXPECT_TRUE(qvtest::SamePixels(roadtools::PilRgb(out), roadtools::PilRgb(src))) << "PIL";
    }
  }
}

}  // namespace
