// RLE8 clips assembled from BMP3 frames that ImageMagick compressed (tests/tools/rle8_avi.py):
// every frame decodes to ImageMagick's own decode of its BMP, and to ffmpeg's decode of the clip.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "leakcheck.h"
#include "platform/kernel.h"
#include "platform/vfw.h"
#include "scratch.h"

namespace {

// Runs the clip generator script, opens the resulting AVI through the AVIFile calls and compares
// every decoded frame byte for byte with the reference pixels. ImageMagick's pixels come from one
// raw file per frame, while ffmpeg's come as a single run of six frames that is sliced by
// position. Both references are top-down RGB, so each decoded DIB is converted to that layout
// first. The ffmpeg comparison is left out when ffmpeg is absent.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The exit status is dropped, so a command that fails shows only as empty or short output, which
// the caller's size check catches.
std::string Output(const std::string& command) {
  FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
  std::string out;
  if (!pipe) return out;
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// An 8-bit bottom-up DIB as top-down RGB bytes.
std::string TopDownRgb(const void* dib) {
  BITMAPINFOHEADER h;
  std::memcpy(&h, dib, sizeof h);
  const auto* table = static_cast<const uint8_t*>(dib) + 40;
  // The pixels follow the colour table directly, so biClrUsed must hold the real entry count; a
  // zero would make the table be read as pixels.
  const uint8_t* bits = table + 4 * h.biClrUsed;
  // Rows are padded to four bytes: a width of 5 gives (5 + 3) / 4 * 4 = 8.
  const size_t stride = size_t((h.biWidth + 3) / 4 * 4);
  std::string out;
  for (int32_t y = h.biHeight - 1; y >= 0; --y)
    for (int32_t x = 0; x < h.biWidth; ++x) {
      // Table entries are stored blue, green, red, hence the reversed order below.
      const uint8_t* q = table + 4 * bits[size_t(y) * stride + size_t(x)];
      out += char(q[2]);
      out += char(q[1]);
      out += char(q[0]);
    }
  return out;
}

TEST(Rle8Clip, FramesMatchImageMagickAndFfmpeg) {
  if (access("/usr/bin/convert", X_OK) != 0 || access("/usr/bin/python3", X_OK) != 0)
    GTEST_SKIP() << "ImageMagick is not installed";
  ScratchFolder scratch;
  const std::string data = LIMNER_TEST_DATA;  // tests/data: the generators lie beside it
  const std::string tool = data.substr(0, data.rfind('/')) + "/tools/rle8_avi.py";
  ASSERT_EQ(std::system(("/usr/bin/python3 '" + tool + "' '" + scratch.path() + "' 6").c_str()), 0);
  GetCurrentTask();
  limner::testing::LeakCheck counts;
  const std::string clip = scratch / "rle8.avi";
  const bool haveFfmpeg = access("/usr/bin/ffmpeg", X_OK) == 0;
  const std::string ffmpeg =
      haveFfmpeg ? Output("ffmpeg -v error -i '" + clip + "' -f rawvideo -pix_fmt rgb24 -") : std::string();
  PAVIFILE file = nullptr;
  ASSERT_EQ(AVIFileOpen(&file, clip.c_str(), OF_READ, nullptr), AVIERR_OK);
  PAVISTREAM s = nullptr;
  ASSERT_EQ(AVIFileGetStream(file, &s, streamtypeVIDEO, 0), AVIERR_OK);
  PGETFRAME frames = AVIStreamGetFrameOpen(s, nullptr);
  ASSERT_TRUE(frames);
  // The last two steps go backwards, 5 to 2 and 2 to 0, so a decoder that merely painted onto its
  // previous picture would fail.
  for (LONG p : {0, 1, 2, 3, 4, 5, 2, 0}) {
    void* dib = AVIStreamGetFrame(frames, p);
    ASSERT_TRUE(dib) << p;
    const std::string ours = TopDownRgb(dib);
    const std::string magick = ReadFile(scratch / ("frame" + std::to_string(p) + ".rgb"));
    EXPECT_TRUE(ours == magick) << "frame " << p << " differs from ImageMagick's decode";
    if (haveFfmpeg) {
      // Must hold before the slice below: substr throws when its start lies past the end.
      ASSERT_EQ(ffmpeg.size(), 6 * ours.size());
      EXPECT_TRUE(ours == ffmpeg.substr(size_t(p) * ours.size(), ours.size())) << "frame " << p << " vs ffmpeg";
    }
  }
  AVIStreamGetFrameClose(frames);
  AVIStreamRelease(s);
  AVIFileRelease(file);
}

}  // namespace
