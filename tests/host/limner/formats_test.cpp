// limner with the TIFF, JFIF and CALS modules: info names what it read, convert goes between any
// two of TIFF, JPEG and BMP, and --options shows the TIFF writer's dialog on the terminal, where
// what a person types picks the compression and the strips, and Cancel leaves OUT as it was.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <unistd.h>

#include "run_limner.h"

namespace {

using limner::testing::RunLimnerCapturing;

// The process id keeps test programs running at the same time from writing to each other's files.
std::string Temp(const std::string& name) {
  return ::testing::TempDir() + "/limner_formats_" + std::to_string(getpid()) + "_" + name;
}

// The parentheses make the redirection cover the whole command, even one with pipes or several
// parts. The result is true only for exit status 0.
bool Shell(const std::string& command) { return std::system(("(" + command + ") >/dev/null 2>&1").c_str()) == 0; }

// Collects standard output only, unless the command itself redirects standard error, and drops the
// exit status.
std::string Output(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

// Decodes to raw 8-bit RGB, so files of different formats are compared by their pixels and not by
// their bytes.
std::string Rgb(const std::string& path) { return Output("/usr/bin/convert '" + path + "' -depth 8 rgb:- 2>/dev/null"); }

TEST(LimnerFormats, InfoAndConvertBetweenTiffJpegAndBmp) {
  const std::string tif = Temp("in.tif"), bmp = Temp("out.bmp"), jpg = Temp("out.jpg"), back = Temp("back.tif");
  // The odd width matters: 33 pixels of 24 bits are 99 bytes, which a BMP row pads to 100, so a
  // mistake in the row stride would shift the picture.
  ASSERT_TRUE(Shell("/usr/bin/convert -size 33x21 plasma:fractal -seed 2 -type TrueColor -depth 8 -compress LZW "
                    "TIFF:'" + tif + "'"));
  std::string out, err;
  ASSERT_EQ(RunLimnerCapturing("info '" + tif + "'", out, err), 0);
  EXPECT_NE(out.find("format: TIFF\n"), std::string::npos) << out;
  EXPECT_NE(out.find("size: 33x21\n"), std::string::npos) << out;
  EXPECT_NE(out.find("compression: TIFF LZW PREDICTOR\n"), std::string::npos) << out;
  ASSERT_EQ(RunLimnerCapturing("convert '" + tif + "' '" + bmp + "'", out, err), 0) << err;
  EXPECT_EQ(Rgb(bmp), Rgb(tif));
  ASSERT_EQ(RunLimnerCapturing("convert '" + bmp + "' '" + jpg + "'", out, err), 0) << err;
  ASSERT_EQ(RunLimnerCapturing("info '" + jpg + "'", out, err), 0);
  EXPECT_NE(out.find("format: JFIF\n"), std::string::npos) << out;
  ASSERT_EQ(RunLimnerCapturing("convert '" + jpg + "' '" + back + "' --compression \"TIFF LZW PREDICTOR\"", out, err), 0)
      << err;
  // JPEG loses detail, so the result cannot be compared with the first TIFF. The LZW file must
  // instead equal djpeg's decoding of the same JPEG, which means limner's decoder has to agree
  // with djpeg to the last bit.
  EXPECT_EQ(Rgb(back), Output("djpeg -pnm '" + jpg + "' | /usr/bin/convert - -depth 8 rgb:-"));
  for (const std::string& path : {tif, bmp, jpg, back}) std::remove(path.c_str());
}

TEST(LimnerFormats, OptionsShowTheTiffDialogOnTheTerminal) {
  const std::string in = Temp("options.bmp"), out = Temp("options.tif"), typed = Temp("typed.txt");
  ASSERT_TRUE(Shell("/usr/bin/convert -size 300x200 plasma:fractal -seed 4 BMP3:'" + in + "'"));
  struct Case {
    const char* why;
    const char* typed;
    int status;
    const char* compression;  // tiffinfo's name; null: OUT left as it was
    const char* rowsPerStrip;
  };
  // The doubled backslashes leave \n for the shell's printf to turn into line ends. Each typed
  // line is a control's number; 1 accepts the dialog and 2 cancels it. At 27 rows a strip, the 200
  // rows make seven full strips and one of 11.
  const Case cases[] = {
      {"LZW in one strip", "1005\\n1008\\n1\\n", 0, "LZW", "200"},
      {"PackBits in strips", "1006\\n1\\n", 0, "PackBits", "27"},
      {"a CCITT button is not there for colour", "1003\\n1\\n", 0, "None", "27"},
      {"cancel", "1004\\n2\\n", 1, nullptr, nullptr},
      {"the input ends", "1004\\n", 1, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Existing content lets the cancelled cases prove that OUT was not touched. The temporary
    // stream closes at the end of the statement, so the text is on disk before limner runs.
    std::ofstream(out) << "old";
    ASSERT_TRUE(Shell("printf '" + std::string(c.typed) + "' > '" + typed + "'"));
    std::string printed, err;
    // The typed lines reach the dialog as standard input, by a redirection placed at the end of
    // the arguments.
    const int status = RunLimnerCapturing("convert '" + in + "' '" + out + "' --options < '" + typed + "'", printed, err);
    EXPECT_EQ(status, c.status) << err;
    EXPECT_NE(printed.find("TIFF Write Options"), std::string::npos);
    // The picture is in colour, so some of the buttons are shown as unavailable; typing one of
    // those, 1003, leaves the compression at None.
    EXPECT_NE(printed.find("(not available)"), std::string::npos);
    if (c.compression) {
      const std::string info = Output("tiffinfo '" + out + "' 2>&1");
      EXPECT_NE(info.find(std::string("Compression Scheme: ") + c.compression), std::string::npos) << info;
      // The line end in the search keeps 27 from matching a longer number such as 270.
      EXPECT_NE(info.find(std::string("Rows/Strip: ") + c.rowsPerStrip + "\n"), std::string::npos) << info;
      EXPECT_EQ(err, "");
    } else {
      // Input that ends before 1 or 2 is typed counts as a cancel, with the same message and
      // status.
      EXPECT_EQ(Output("cat '" + out + "'"), "old");
      EXPECT_EQ(err, "limner: the options of \"" + out + "\" were cancelled; nothing was written\n");
    }
  }
  std::remove(in.c_str());
  std::remove(out.c_str());
  std::remove(typed.c_str());
}

}  // namespace
