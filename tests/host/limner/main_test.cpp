// The limner command line: `limner paint` builds a constant image, paints it into a window through
// the imaging library and saves the window; the PNG is read back with PIL, an independent reader.
// `limner info` describes files that ImageMagick wrote, and `limner convert` reads and writes them
// through the format modules, leaving the output alone when it fails. Bad command lines exit with
// status 1.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "run_limner.h"

namespace {

using limner::testing::RunLimner;
using limner::testing::RunLimnerCapturing;
using limner::testing::TempPath;

// "MODE WIDTH HEIGHT" and the distinct pixels as "r,g,b", in order of first appearance.
std::string ReadWithPil(const std::string& path) {
  // An empty result means that there is no reader, and the caller turns it into a skip.
  if (access("/usr/bin/python3", X_OK) != 0) return "";
  // dict.fromkeys drops repeats but keeps order, so a constant image prints a single triple and
  // one stray pixel adds a second. Standard error is merged in, so a Python traceback becomes part
  // of the compared text instead of looking like a missing reader.
  std::string command =
      "/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]).convert('RGB'); "
      "seen = list(dict.fromkeys(im.getdata())); "
      "print(im.mode, im.size[0], im.size[1], ' '.join('%d,%d,%d' % p for p in seen))\" '" +
      path + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return "";
  std::string out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

TEST(LimnerPaint, SavedWindowHoldsTheConstantImage) {
  struct Case {
    const char* why;
    const char* arguments;
    const char* expected;
  };
  // The options come in different orders to show that their order does not matter. At one bit per
  // pixel, the 40-wide rows fill exactly five bytes, while the 33-wide row leaves a single pixel
  // in its fifth byte, where a padding mistake would show as a second colour.
  const Case cases[] = {
      {"RGB: the colour itself", "--const 10,200,30 --size 7x5 --type 3", "RGB 7 5 10,200,30\n"},
      {"RGBA: the colour itself", "--type 4 --size 3x9 --const 10,200,30", "RGB 3 9 10,200,30\n"},
      // gray = trunc(0.587 x 200 + 0.114 x 30 + 0.299 x 10 + 0.5) = 124; painting sends index
      // 124 / 4 = 31, entry 31 of the host's 64-step ramp is (31 x 255 + 31) / 63 = 125.
      {"gray through the 64-step ramp", "--const 10,200,30 --size 6x2 --type 2", "RGB 6 2 125,125,125\n"},
      {"bitonal white", "--const 255,255,255 --size 40x3 --type 1", "RGB 40 3 255,255,255\n"},
      {"bitonal black", "--const 0,0,0 --size 33x1 --type 1", "RGB 33 1 0,0,0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::string path = TempPath("limner_paint.png");
    // A file left from an earlier case or run must not stand in for output that this run failed to
    // write.
    std::remove(path.c_str());
    ASSERT_EQ(RunLimner(std::string("paint ") + c.arguments + " '" + path + "'"), 0);
    std::string seen = ReadWithPil(path);
    // The skip returns from the whole test, so the remaining cases are not tried either.
    if (seen.empty()) GTEST_SKIP() << "no /usr/bin/python3";
    EXPECT_EQ(seen, c.expected);
    std::remove(path.c_str());
  }
}

TEST(LimnerPaint, BadCommandLinesExitWithStatusOne) {
  // The paint lines down to the unknown option each spoil one thing in a command that is otherwise
  // complete, so the status can be put down to that one thing.
  const char* cases[] = {
      "paint --const 1,2,3 --size 4x4 out.png",                  // no type
      "paint --const 1,2,256 --size 4x4 --type 3 out.png",       // a band past 255
      "paint --const 1,2 --size 4x4 --type 3 out.png",           // two bands
      "paint --const 1,2,3, --size 4x4 --type 3 out.png",        // a trailing comma
      "paint --const -1,2,3 --size 4x4 --type 3 out.png",        // negative
      "paint --const 1,2,3 --size 0x4 --type 3 out.png",         // no width
      "paint --const 1,2,3 --size 4x32768 --type 3 out.png",     // taller than a window
      "paint --const 1,2,3 --size 4 --type 3 out.png",           // no height
      "paint --const 1,2,3 --size 4x4 --type 5 out.png",         // no such pixel type
      "paint --const 1,2,3 --size 4x4 --type 3",                 // no output
      "paint --const 1,2,3 --size 4x4 --type 3 a.png b.png",     // two outputs
      "paint --const 1,2,3 --size 4x4 --type 3 --zoom 2 a.png",  // an unknown option
      "paint --const",                                           // an option without its value
      "nosuchcommand",
      "spaces extra",
  };
  for (const char* arguments : cases) EXPECT_EQ(RunLimner(arguments), 1) << arguments;
  // The counterpart of "spaces extra" above: the bare command succeeds, so it is the extra
  // argument that is refused.
  EXPECT_EQ(RunLimner("spaces"), 0);
  // These arguments are well formed, so this failure comes from saving and not from parsing, but
  // it gives the same status.
  EXPECT_EQ(RunLimner("paint --const 1,2,3 --size 4x4 --type 3 /nonexistent-dir/out.png"), 1)
      << "cannot save";
}

// Makes a file with ImageMagick; false when it is not installed.
bool MakeWithImageMagick(const std::string& arguments) {
  if (access("/usr/bin/convert", X_OK) != 0) return false;
  // system returns the wait status of the shell, which is zero only when the shell ran and convert
  // exited with 0. A convert that fails therefore gives false as well, and the callers skip.
  return std::system(("/usr/bin/convert " + arguments + " >/dev/null 2>&1").c_str()) == 0;
}

TEST(LimnerInfo, PrintsTheReadDescriptor) {
  struct Case {
    const char* why;
    const char* make;  // ImageMagick arguments before the output
    const char* expected;
  };
  // The palette case draws its gradient down 20 rows and then turns it, giving the expected 20x2
  // with more colours than the 16 a 4-bit palette holds, which forces 8 bits. The RLE case differs
  // from it in the compression line alone, although its picture has just one colour.
  const Case cases[] = {
      {"24-bit BMP", "-size 7x5 xc:red",
       "format: BMP\nsize: 7x5\npixel type: unsigned 8 bit 3 band\ncolour space: RGB\ncompression: "
       "UNCOMPRESSED\n"},
      {"1-bit BMP", "-size 9x3 pattern:checkerboard -monochrome",
       "format: BMP\nsize: 9x3\npixel type: boolean 1 bit packed\ncolour space: bitonal, 2 entries\n"
       "compression: UNCOMPRESSED\n"},
      {"8-bit palette BMP", "-size 2x20 gradient:red-blue -rotate 90 -type Palette -compress None",
       "format: BMP\nsize: 20x2\npixel type: unsigned 8 bit 1 band\ncolour space: palette, 256 entries\n"
       "compression: UNCOMPRESSED\n"},
      {"RLE8 BMP: the format's own name", "-size 20x2 xc:red -colors 4 -type Palette -compress RLE",
       "format: BMP\nsize: 20x2\npixel type: unsigned 8 bit 1 band\ncolour space: palette, 256 entries\n"
       "compression: BI_RLE8\n"},
  };
  // One path serves all cases, since each convert run overwrites the file before it is described.
  std::string path = TempPath("limner_info.bmp");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    if (!MakeWithImageMagick(std::string(c.make) + " BMP3:'" + path + "'")) GTEST_SKIP() << "no ImageMagick";
    std::string out, err;
    EXPECT_EQ(RunLimnerCapturing("info '" + path + "'", out, err), 0);
    EXPECT_EQ(out, c.expected);
    EXPECT_EQ(err, "");
  }
  std::remove(path.c_str());
}

TEST(LimnerInfo, AFileNoModuleReadsIsOneLineOnStandardError) {
  std::string path = TempPath("limner_info.txt");
  FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  std::fputs("not an image\n", file);
  std::fclose(file);
  const std::string missing = TempPath("no-such-file.bmp");
  // These are three different failures: a file that opens but has unknown contents, a name that
  // does not exist, and a folder. Linux lets a folder be opened for reading and fails only at the
  // read, so the folder message is not a plain result of opening it.
  const std::pair<std::string, std::string> cases[] = {
      {path, "limner: \"" + path + "\" is not a file any format module reads\n"},
      {missing, "limner: cannot open \"" + missing + "\": No such file or directory\n"},
      {::testing::TempDir(), "limner: cannot open \"" + ::testing::TempDir() + "\": Is a directory\n"},
  };
  for (const auto& [target, message] : cases) {
    std::string out, err;
    EXPECT_EQ(RunLimnerCapturing("info '" + target + "'", out, err), 1);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, message);
  }
  std::remove(path.c_str());
  // info takes exactly one file: none and two are both refused.
  EXPECT_EQ(RunLimner("info"), 1);
  EXPECT_EQ(RunLimner("info a.bmp b.bmp"), 1);
}

// 8-bit red, green, blue of a file as ImageMagick decodes it.
std::string ImageMagickRgb(const std::string& path) {
  std::string out;
  // Raw RGB has no header, palette or row padding, so two files compare by their pixels even if
  // they are stored differently. Width and height are not part of the result.
  FILE* pipe = popen(("/usr/bin/convert '" + path + "' -depth 8 rgb:- 2>/dev/null").c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// A file that cannot be opened reads as empty text, so a check against "old" also fails when the
// file has been deleted.
std::string FileText(const std::string& path) {
  std::string text;
  if (FILE* file = std::fopen(path.c_str(), "rb")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
    std::fclose(file);
  }
  return text;
}

void PutText(const std::string& path, const std::string& text) {
  FILE* file = std::fopen(path.c_str(), "wb");
  // A fatal assertion returns from this helper only; the calling test is marked as failed but goes
  // on.
  ASSERT_NE(file, nullptr);
  std::fwrite(text.data(), 1, text.size(), file);
  std::fclose(file);
}

TEST(LimnerConvert, ReadsAndWritesThroughTheModules) {
  std::string in = TempPath("limner_convert_in.bmp");
  // The fixed seed makes the same picture on each run. A 41-pixel row takes 123 bytes at 24 bits,
  // so BMP pads it to 124, and a reader or writer that forgets the padding shears the picture.
  if (!MakeWithImageMagick("-size 41x27 -seed 11 plasma:fractal BMP3:'" + in + "'"))
    GTEST_SKIP() << "no ImageMagick";
  struct Case {
    const char* why;
    const char* out;
    const char* options;
  };
  // The .dat case picks its writer by name. The .rle case gives no --format, so its extension has
  // to lead to a writer by itself, one that offers UNCOMPRESSED.
  const Case cases[] = {
      {"the writer chosen by the extension", "limner_convert_out.bmp", ""},
      {"the extension in capitals", "limner_convert_out.BMP", ""},
      {"the writer named", "limner_convert_out.dat", "--format BMP"},
      {"a compression the writer has", "limner_convert_out.rle", "--compression UNCOMPRESSED"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::string out = TempPath(c.out);
    // Starting from an existing file shows that a successful run replaces it; if "old" were left
    // in place, the pixel comparison would fail.
    PutText(out, "old");
    std::string printed, err;
    EXPECT_EQ(RunLimnerCapturing("convert '" + in + "' '" + out + "' " + c.options, printed, err), 0);
    EXPECT_EQ(err, "");
    EXPECT_EQ(ImageMagickRgb(out), ImageMagickRgb(in));
    std::remove(out.c_str());
  }
  std::remove(in.c_str());
}

TEST(LimnerConvert, AFailureLeavesTheOutputAsItWas) {
  std::string in = TempPath("limner_failure_in.bmp");
  if (!MakeWithImageMagick("-size 8x8 xc:blue BMP3:'" + in + "'")) GTEST_SKIP() << "no ImageMagick";
  std::string text = TempPath("limner_failure_in.txt");
  PutText(text, "not an image");
  std::string out = TempPath("limner_failure_out.bmp");
  struct Case {
    const char* why;
    std::string arguments;
    std::string message;
  };
  // The cases fail at successive stages: reading the input, finding a writer by extension or by
  // name, choosing the compression, and opening the output. Each has its own message, compared in
  // full.
  const Case cases[] = {
      {"no module reads the input", "convert '" + text + "' '" + out + "'",
       "limner: \"" + text + "\" is not a file any format module reads\n"},
      {"no writer has the extension", "convert '" + in + "' '" + out + ".xyz'",
       "limner: no writer module for the extension of \"" + out + ".xyz\"; name one with --format\n"},
      {"no writer of that name", "convert '" + in + "' '" + out + "' --format NOPE",
       "limner: no writer module \"NOPE\" can write \"" + out + "\"\n"},
      {"a compression the writer does not have",
       "convert '" + in + "' '" + out + "' --compression \"TIFF LZW\"",
       "limner: the BMP writer cannot write compression \"TIFF LZW\"\n"},
      {"a folder that is not there", "convert '" + in + "' '/nonexistent-folder/out.bmp'",
       "limner: cannot write \"/nonexistent-folder/out.bmp\": No such file or directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Written afresh for each case, so damage done by one case cannot be blamed on the next.
    PutText(out, "old");
    std::string printed, err;
    EXPECT_EQ(RunLimnerCapturing(c.arguments, printed, err), 1);
    EXPECT_EQ(err, c.message);
    EXPECT_EQ(FileText(out), "old");
  }
  // Usage errors: too few or too many files, an unknown option, and an option without its value.
  for (const char* arguments : {"convert", "convert a.bmp", "convert a.bmp b.bmp c.bmp",
                                "convert a.bmp b.bmp --zoom 2", "convert a.bmp b.bmp --format"})
    EXPECT_EQ(RunLimner(arguments), 1) << arguments;
  std::remove(out.c_str());
  std::remove(in.c_str());
  std::remove(text.c_str());
}

// The tile budget before the command: a budget of 1 MB spills a large image's tiles to the
// checkpoint file and reads them back, giving the same file; malformed budgets, from the option or
// from LIMNER_MEMORY, are one failure line with status 1.
TEST(LimnerBudget, SetFromTheOptionOrTheEnvironment) {
  std::string in = TempPath("limner_budget_in.bmp");
  std::string out = TempPath("limner_budget_out.bmp");
  // 700 x 500 pixels of 3 bytes are 1,050,000 bytes, just over the 1,048,576 of one megabyte, so
  // the picture cannot fit a budget of 1 all at once.
  if (!MakeWithImageMagick("-size 700x500 -seed 5 plasma:fractal BMP3:'" + in + "'")) GTEST_SKIP() << "no ImageMagick";
  std::string printed, err;
  EXPECT_EQ(RunLimnerCapturing("--memory 1 convert '" + in + "' '" + out + "'", printed, err), 0) << err;
  EXPECT_EQ(ImageMagickRgb(out), ImageMagickRgb(in));
  // 0 and 2048 lie just outside the accepted range of 1 to 2047. As bytes, 2048 MB is
  // 2,147,483,648, one more than a signed 32-bit integer can hold.
  const char* refused[] = {"--memory 0 spaces", "--memory 2048 spaces", "--memory 12x spaces", "--memory",
                           "--memory -3 spaces"};
  for (const char* arguments : refused) {
    EXPECT_EQ(RunLimnerCapturing(arguments, printed, err), 1) << arguments;
    // rfind with position 0 can match only at the start, so this tests the prefix without
    // searching the rest of the message.
    EXPECT_EQ(err.rfind("limner: --memory ", 0), 0u) << err;
  }
  EXPECT_EQ(RunLimner("--memory 2047 spaces"), 0);
  setenv("LIMNER_MEMORY", "lots", 1);
  EXPECT_EQ(RunLimnerCapturing("spaces", printed, err), 1);
  EXPECT_EQ(err, "limner: LIMNER_MEMORY must be a whole number of megabytes from 1 to 2047\n");
  // "lots" is still in the environment here, so a malformed variable does no harm once the option
  // is given.
  EXPECT_EQ(RunLimner("--memory 8 spaces"), 0) << "the option wins over the environment";
  // The same small budget as above, this time from the environment, has to give the same pixels.
  setenv("LIMNER_MEMORY", "1", 1);
  EXPECT_EQ(RunLimnerCapturing("convert '" + in + "' '" + out + "'", printed, err), 0) << err;
  EXPECT_EQ(ImageMagickRgb(out), ImageMagickRgb(in));
  // The variable belongs to the whole test process and would otherwise set the budget for tests
  // that run later.
  unsetenv("LIMNER_MEMORY");
  std::remove(in.c_str());
  std::remove(out.c_str());
}

}  // namespace
