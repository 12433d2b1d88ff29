// The GDI's test controls: the record of StretchDIBits calls with copies of what was sent, and
// PNG snapshots that an independent reader (PIL) reads back with the same pixels.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "gdi_fixture.h"

namespace {

using gdi_test::Dib;
using gdi_test::MemoryDC;
using platform::testing::RecordedStretchDIBits;

// Five identical-looking blits are made, but only the three between start and stop may appear in
// the record. The test changes the source buffer and table after the first recorded call, so the
// record passes only if it holds copies taken at call time.
TEST(StretchDIBitsRecording, CopiesEachCallAsItWasMade) {
  MemoryDC m(4, 4, 32);
  Dib band(3, 2, 8, false, 2);
  band.SetColour(0, RGB(1, 2, 3));
  band.SetColour(1, RGB(4, 5, 6));
  band.Set(0, 0, 1);

  StretchDIBits(m.dc(), 0, 0, 3, 2, 0, 0, 3, 2, band.bits.data(), band.info(), DIB_RGB_COLORS, SRCCOPY);
  EXPECT_TRUE(RecordedStretchDIBits().empty()) << "nothing is kept before recording starts";

  platform::testing::StartStretchDIBitsRecording();
  // The odd values are deliberate: offsets 1 and 2, a negative destination height and SRCINVERT
  // all have to come back unchanged, while the answer is still the positive count of 2 scan lines.
  StretchDIBits(m.dc(), 1, 2, 3, -2, 0, 0, 3, 2, band.bits.data(), band.info(), DIB_RGB_COLORS, SRCINVERT);
  // The caller reuses its buffer and table for the next band, as painting does.
  std::vector<uint8_t> first = band.bits;
  // If the record kept a pointer to the bits, wiping them here would change the first entry too.
  // `first` holds the old bytes for the later comparison.
  band.bits.assign(band.bits.size(), 0);
  band.Set(2, 1, 1);
  // With DIB_PAL_COLORS the table after the header holds 16-bit palette indices instead of RGB
  // entries, so these writes replace the colours set above with 7 and 9.
  band.SetIndex(0, 7);
  band.SetIndex(1, 9);
  StretchDIBits(m.dc(), 0, 0, 3, 2, 0, 0, 3, 2, band.bits.data(), band.info(), DIB_PAL_COLORS, SRCCOPY);
  // A call without a header fails, yet it is still recorded: it becomes the third entry, with
  // answer 0, no header and no bits.
  StretchDIBits(m.dc(), 0, 0, 3, 2, 0, 0, 3, 2, band.bits.data(), nullptr, DIB_PAL_COLORS, SRCCOPY);
  platform::testing::StopStretchDIBitsRecording();
  StretchDIBits(m.dc(), 0, 0, 3, 2, 0, 0, 3, 2, band.bits.data(), band.info(), DIB_RGB_COLORS, SRCCOPY);

  const auto& calls = RecordedStretchDIBits();
  ASSERT_EQ(calls.size(), 3u);
  const auto& a = calls[0];
  EXPECT_EQ(a.dc, m.dc());
  EXPECT_EQ((std::vector<int>{a.xDest, a.yDest, a.wDest, a.hDest, a.xSrc, a.ySrc, a.wSrc, a.hSrc}),
            (std::vector<int>{1, 2, 3, -2, 0, 0, 3, 2}));
  EXPECT_EQ(a.usage, DIB_RGB_COLORS);
  EXPECT_EQ(a.rop, SRCINVERT);
  EXPECT_EQ(a.answer, 2);
  ASSERT_TRUE(a.hasHeader);
  EXPECT_EQ(a.header.biWidth, 3);
  EXPECT_EQ(a.header.biHeight, 2);
  EXPECT_EQ(a.header.biClrUsed, 2u);
  // The size is asserted, not merely expected, because the next check indexes entry 1.
  ASSERT_EQ(a.colours.size(), 2u);
  EXPECT_EQ((std::vector<int>{a.colours[1].rgbRed, a.colours[1].rgbGreen, a.colours[1].rgbBlue}),
            (std::vector<int>{4, 5, 6}));
  EXPECT_TRUE(a.indices.empty());
  // One row is 3 pixels of 8 bits, 24 bits in all, rounded up to 32 bits or 4 bytes. Two rows make
  // 8 bytes, padding included.
  EXPECT_EQ(a.bits, first) << "rows of 4 bytes, 2 rows";

  const auto& b = calls[1];
  EXPECT_EQ(b.usage, DIB_PAL_COLORS);
  // The usage flag decides which list is filled: the same table memory is read as 16-bit words
  // here, so `colours` stays empty.
  EXPECT_EQ(b.indices, (std::vector<uint16_t>{7, 9}));
  EXPECT_TRUE(b.colours.empty());
  // The band was not touched after the second recorded call, so its present contents are still
  // what that call sent.
  EXPECT_EQ(b.bits, band.bits);
  EXPECT_NE(b.bits, a.bits);

  EXPECT_FALSE(calls[2].hasHeader);
  EXPECT_EQ(calls[2].answer, 0);
  EXPECT_TRUE(calls[2].bits.empty());

  platform::testing::ClearStretchDIBitsRecording();
  EXPECT_TRUE(RecordedStretchDIBits().empty());
}

TEST(PixelReading, GivesColoursAndStoredValues) {
  const uint8_t bits[4] = {3, 255, 9, 0};  // 3 x 1, padded to 4 bytes
  HBITMAP bitmap = CreateBitmap(3, 1, 1, 8, bits);
  auto p = platform::testing::BitmapPixels(bitmap);
  EXPECT_EQ(p.width, 3);
  EXPECT_EQ(p.height, 1);
  EXPECT_EQ(p.bits, 8);
  // The fourth source byte is row padding and must not show up as a pixel.
  EXPECT_EQ(p.indices, (std::vector<uint8_t>{3, 255, 9}));
  // Colours come back as 0xRRGGBB, looked up from the stored values in the colour table: 3 gives
  // 0x808000 and 255 gives white.
  EXPECT_EQ(p.rgb, (std::vector<uint32_t>{0x808000, 0xFFFFFF, 0xA6CAF0}));
  MemoryDC m(2, 2, 32);
  // A 32-bit bitmap stores colours directly, so there are no table values to report.
  EXPECT_TRUE(m.pixels().indices.empty());
  DeleteObject(bitmap);
  // A deleted bitmap, like device context 0 below, is answered with an empty result whose width is
  // 0.
  EXPECT_EQ(platform::testing::BitmapPixels(bitmap).width, 0);
  EXPECT_EQ(platform::testing::DCPixels(0).width, 0);
}

// Reads a PNG with PIL and answers "width height" and then each pixel as "r,g,b".
std::string ReadWithPil(const std::string& path) {
  // An empty answer means that Python could not be run, and the caller turns it into a skip.
  if (access("/usr/bin/python3", X_OK) != 0) return "";
  // Errors are sent into the same pipe, so a Python failure such as a missing PIL gives non-empty
  // output that fails the comparison and shows its message. The first output line starts with the
  // image mode, as in "RGB 5 3".
  std::string command =
      "/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
      "print(im.mode, im.size[0], im.size[1]); "
      "print(' '.join('%d,%d,%d' % p for p in im.getdata()))\" '" +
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

TEST(Snapshot, PilReadsBackTheSamePixels) {
  std::string dir = ::testing::TempDir();
  struct Case {
    const char* why;
    int bits;
  } const cases[] = {{"true colour", 32}, {"8 bits through the colour table", 8}, {"monochrome", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    MemoryDC m(5, 3, c.bits);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x)
        SetPixel(m.dc(), int16_t(x), int16_t(y), RGB(x * 60, y * 100, (x + y) * 30));
    std::string path = dir + "/gdi_snapshot_" + std::to_string(c.bits) + ".png";
    ASSERT_TRUE(platform::testing::SaveDCPNG(m.dc(), path));
    std::string out = ReadWithPil(path);
    // The skip leaves the whole test, so neither the remaining depths nor the refusal checks after
    // the loop are run.
    if (out.empty()) GTEST_SKIP() << "no /usr/bin/python3";
    std::ostringstream expected;
    // The mode is RGB for the 8-bit and monochrome cases too, so snapshots are expected as true
    // colour whatever the bitmap's depth.
    expected << "RGB 5 3\n";
    auto p = m.pixels();
    for (size_t i = 0; i < p.rgb.size(); ++i)
      expected << (i ? " " : "") << (p.rgb[i] >> 16) << "," << (p.rgb[i] >> 8 & 0xFF) << ","
               << (p.rgb[i] & 0xFF);
    expected << "\n";
    EXPECT_EQ(out, expected.str());
    // The pixels PIL saw are those drawn, not merely those read back here.
    if (c.bits == 32) {
      // Pixel (4, 2) was drawn as RGB(240, 200, 180), which is F0, C8, B4. The lower depths are
      // left out because their colour tables may not hold the drawn colour exactly.
      EXPECT_EQ(p.At(4, 2), 0xF0C8B4u);
    }
    std::remove(path.c_str());
  }
  EXPECT_FALSE(platform::testing::SaveBitmapPNG(0x7FFF, dir + "/none.png"));
  MemoryDC m(1, 1, 32);
  EXPECT_FALSE(platform::testing::SaveDCPNG(m.dc(), "/nonexistent-dir/x.png"));
  EXPECT_TRUE(platform::testing::SaveBitmapPNG(m.bitmap(), dir + "/one.png"));
  std::remove((dir + "/one.png").c_str());
}

}  // namespace
