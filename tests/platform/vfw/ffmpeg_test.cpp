// Clips that ffmpeg writes (raw BGR either way up, pal8, MS Video 1 and Cinepak, with PCM audio)
// read here as ffprobe describes them: stream counts, frame counts, rates, sizes, codec tags and
// audio formats; decoded frames equal ffmpeg's own decode, audio samples its PCM output, and
// clips without an installed decompressor are described but give no frames.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <numeric>
#include <string>
#include <vector>

#include "leakcheck.h"
#include "platform/kernel.h"
#include "platform/testing.h"
#include "platform/vfw.h"
#include "scratch.h"

namespace {

// Returns everything the command writes to standard output. Its exit status is not looked at, so a
// command that fails and one that prints nothing both give an empty string, and it is the callers'
// comparisons that show the trouble.
std::string Shell(const std::string& command) {
  FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
  if (!pipe) return "";
  std::string out;
  // Appended by count and not as a C string, because raw video and PCM output are full of zero
  // bytes.
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// ffprobe's facts, one map a stream.
std::vector<std::map<std::string, std::string>> Probe(const std::string& path) {
  // This output form prints one line a stream with its fields as key=value between bars. The path
  // stands in single quotes, so it must not hold one itself.
  std::string out = Shell("ffprobe -v error -show_entries stream=codec_type,codec_tag_string,nb_frames,r_frame_rate,"
                        "width,height,sample_rate,channels,bits_per_sample -of compact=p=0 '" + path + "'");
  std::vector<std::map<std::string, std::string>> streams;
  size_t at = 0;
  while (at < out.size()) {
    size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(at, end - at);
    at = end + 1;
    if (line.empty()) continue;
    std::map<std::string, std::string> fields;
    size_t p = 0;
    // The loop runs to p == line.size() at most: for "a=1|b=2" p goes 0, 4, then 8, which is past
    // the length 7 and ends it.
    while (p <= line.size()) {
      size_t bar = line.find('|', p);
      if (bar == std::string::npos) bar = line.size();
      std::string field = line.substr(p, bar - p);
      size_t eq = field.find('=');
      if (eq != std::string::npos) fields[field.substr(0, eq)] = field.substr(eq + 1);
      p = bar + 1;
    }
    streams.push_back(fields);
  }
  return streams;
}

// A four-character code as ffprobe prints it.
std::string TagText(uint32_t code) {
  // Bytes are taken from the low end up, and one that is not plain text becomes its number in
  // brackets: code 1 gives "[1][0][0][0]".
  std::string out;
  for (int i = 0; i < 4; ++i) {
    // Unsigned, because isalnum is undefined for negative values.
    unsigned char c = (unsigned char)(code >> (8 * i));
    if (std::isalnum(c) || c == ' ' || c == '.' || c == '_')
      out += char(c);
    else
      out += "[" + std::to_string(c) + "]";
  }
  return out;
}

// Lowest terms, so that 50 over 2 reads "25/1". The two must not both be 0, as their divisor would
// then be 0 as well.
std::string Rate(uint32_t rate, uint32_t scale) {
  uint32_t g = std::gcd(rate, scale);
  return std::to_string(rate / g) + "/" + std::to_string(scale / g);
}

// Little-endian, whatever the host. Nothing checks the length: f must hold at least at + 4 bytes.
uint32_t Get32(const std::vector<uint8_t>& f, size_t at) {
  return uint32_t(f[at]) | uint32_t(f[at + 1]) << 8 | uint32_t(f[at + 2]) << 16 | uint32_t(f[at + 3]) << 24;
}

class FfmpegClips : public limner::testing::CountedTest {
 protected:
  void SetUp() override {
    if (access("/usr/bin/ffmpeg", X_OK) != 0 || access("/usr/bin/ffprobe", X_OK) != 0)
      GTEST_SKIP() << "ffmpeg is not installed";
    // Comes before the counts are taken, so that anything it sets up belongs to the baseline and
    // not to the test.
    GetCurrentTask();
    counts_.Take();
  }
  void TearDown() override {
    EXPECT_EQ(platform::testing::OpenFileCount(), 0);
    CountedTest::TearDown();
  }
  ScratchFolder scratch_;
};

// The frame's pixels as top-down BGR rows without padding.
std::string TopDownBgr(const void* dib) {
  BITMAPINFOHEADER h;
  std::memcpy(&h, dib, sizeof h);
  const auto* table = static_cast<const uint8_t*>(dib) + 40;
  // The table's length comes from biClrUsed alone, so an 8-bit frame must state its colours there
  // and not leave the field 0.
  const uint8_t* bits = table + 4 * h.biClrUsed;
  const int32_t width = h.biWidth, height = h.biHeight;
  // Rows are padded to 4 bytes: 53 pixels of 24 bits are 159 bytes, and (1272 + 31) / 32 * 4 gives
  // 160.
  const size_t stride = size_t((width * h.biBitCount + 31) / 32 * 4);
  std::string out;
  // Starts at the last stored row, which is the top of a bottom-up image. The height must be
  // positive; a negative one would give an empty string.
  for (int32_t y = height - 1; y >= 0; --y) {
    const uint8_t* row = bits + size_t(y) * stride;
    for (int32_t x = 0; x < width; ++x) {
      // An 8-bit pixel is an index to a 4-byte table entry whose first three bytes are blue, green
      // and red. Every other depth is read as 24 bits.
      const uint8_t* p = h.biBitCount == 8 ? table + 4 * row[x] : row + 3 * x;
      out += char(p[0]);
      out += char(p[1]);
      out += char(p[2]);
    }
  }
  return out;
}

TEST_F(FfmpegClips, FactsFramesAndSamplesMatchFfmpeg) {
  struct Case {
    const char* name;
    const char* size;
    const char* rate;
    const char* video;
    const char* audio;  // null: no audio
    const char* pcm;    // ffmpeg's raw output format of the audio
    // Whether a frame reader is expected. Where it is false the stream's facts are still compared,
    // and opening the reader must give null.
    bool decodable;
  };
  // The raw clips are 53 wide so that row padding matters: 1 byte a row at 24 bits and 3 at 8
  // bits.
  const Case cases[] = {
      {"bgr24", "53x37", "30000/1001", "-c:v rawvideo -pix_fmt bgr24", "pcm_s16le", "s16le", true},
      {"bgr24-flipped", "53x37", "15", "-c:v rawvideo -pix_fmt bgr24 -flipped_raw_rgb 1", "pcm_u8", "u8", true},
      {"pal8", "53x37", "25", "-c:v rawvideo -pix_fmt pal8", nullptr, nullptr, true},
      {"msvideo1", "52x36", "25", "-c:v msvideo1", "pcm_s16le", "s16le", false},
      {"cinepak", "52x36", "25", "-c:v cinepak", nullptr, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = scratch_ / (std::string(c.name) + ".avi");
    std::string make = std::string("ffmpeg -v error -y -f lavfi -i testsrc=size=") + c.size + ":rate=" + c.rate +
                       ":duration=1";
    if (c.audio) make += " -f lavfi -i sine=frequency=300:sample_rate=11025:duration=1";
    make += std::string(" -map 0:v ") + c.video;
    if (c.audio) make += std::string(" -map 1:a -c:a ") + c.audio;
    make += " '" + path + "'";
    ASSERT_EQ(std::system(make.c_str()), 0) << make;
    auto probe = Probe(path);

    PAVIFILE file = nullptr;
    ASSERT_EQ(AVIFileOpen(&file, path.c_str(), OF_READ, nullptr), AVIERR_OK);
    AVIFILEINFO fi;
    ASSERT_EQ(AVIFileInfo(file, &fi, sizeof fi), AVIERR_OK);
    // Must hold before the loop, which uses one index for both the file's streams and ffprobe's.
    ASSERT_EQ(fi.dwStreams, probe.size());
    for (size_t n = 0; n < probe.size(); ++n) {
      auto& facts = probe[n];
      PAVISTREAM s = nullptr;
      // Type 0 matches a stream of either kind, so n counts over video and audio together.
      ASSERT_EQ(AVIFileGetStream(file, &s, 0, LONG(n)), AVIERR_OK);
      AVISTREAMINFO info;
      ASSERT_EQ(AVIStreamInfo(s, &info, sizeof info), AVIERR_OK);
      LONG size = 0;
      // With a null buffer the call only reports the format's size; the second call fills the
      // vector.
      AVIStreamReadFormat(s, 0, nullptr, &size);
      std::vector<uint8_t> format(static_cast<size_t>(size));
      AVIStreamReadFormat(s, 0, format.data(), &size);
      // Facts are compared as text. A field ffprobe did not give reads as an empty string from the
      // map, which fails the comparison.
      EXPECT_EQ(std::to_string(info.dwLength), facts["nb_frames"]);
      if (facts["codec_type"] == "video") {
        EXPECT_EQ(info.fccType, streamtypeVIDEO);
        EXPECT_EQ(Rate(info.dwRate, info.dwScale), facts["r_frame_rate"]);
        EXPECT_EQ(std::to_string(int32_t(Get32(format, 4))), facts["width"]);
        // The sign of a DIB height tells the row order only, so it is dropped before the
        // comparison.
        EXPECT_EQ(std::to_string(std::abs(int32_t(Get32(format, 8)))), facts["height"]);
        EXPECT_EQ(TagText(Get32(format, 16)), facts["codec_tag_string"]);
        PGETFRAME frames = AVIStreamGetFrameOpen(s, nullptr);
        EXPECT_EQ(frames != nullptr, c.decodable);
        if (frames) {
          const std::string all = Shell("ffmpeg -v error -i '" + path + "' -map 0:v -f rawvideo -pix_fmt bgr24 -");
          // ffmpeg writes the frames one after another, top-down and without padding, so frame p
          // starts at p * frameBytes: at 53x37 each takes 5883 bytes.
          const size_t frameBytes = size_t(std::stoi(facts["width"]) * std::stoi(facts["height"]) * 3);
          ASSERT_EQ(all.size(), frameBytes * info.dwLength);
          // Goes forward, to the last frame and then back to 3, so the reader can't rely on being
          // asked in order. The clip needs at least 8 frames.
          for (LONG p : {LONG(0), LONG(7), LONG(info.dwLength - 1), LONG(3)}) {
            void* dib = AVIStreamGetFrame(frames, p);
            ASSERT_TRUE(dib);
            EXPECT_TRUE(TopDownBgr(dib) == all.substr(size_t(p) * frameBytes, frameBytes)) << "frame " << p;
          }
          AVIStreamGetFrameClose(frames);
        }
      } else {
        EXPECT_EQ(info.fccType, streamtypeAUDIO);
        // The format tag is the low 16 bits; the mask drops the channel count stored right after
        // it.
        EXPECT_EQ(TagText(Get32(format, 0) & 0xFFFF), facts["codec_tag_string"]);
        EXPECT_EQ(std::to_string(Get32(format, 4)), facts["sample_rate"]);
        EXPECT_EQ(std::to_string(format[2]), facts["channels"]);
        EXPECT_EQ(std::to_string(format[14]), facts["bits_per_sample"]);
        const std::string pcm =
            Shell("ffmpeg -v error -i '" + path + "' -map 0:a -f " + std::string(c.pcm) + " -");
        // Sized from the stream's own header: 11025 samples of 2 bytes need 22050 bytes.
        std::string ours(size_t(info.dwLength) * info.dwSampleSize, '\0');
        LONG bytes = 0, samples = 0;
        ASSERT_EQ(AVIStreamRead(s, 0, LONG(info.dwLength), ours.data(), LONG(ours.size()), &bytes, &samples),
                  AVIERR_OK);
        EXPECT_EQ(samples, LONG(info.dwLength));
        EXPECT_TRUE(ours == pcm) << "audio samples differ";
      }
      AVIStreamRelease(s);
    }
    AVIFileRelease(file);
  }
}

}  // namespace
