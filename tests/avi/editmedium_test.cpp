// Editable media as the player opens them (flags 0x1020): a 24-bit clip keeps its video as a
// segment stream instead of losing it, a compressor makes the video an edit stream whose usage
// parameters match its records, playback preparation recompresses pending frames, and pasted
// DIBs are fitted to a stream's format.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "avi/editvideo.h"
#include "mediatest.h"
#include "platform/testing_vfw.h"
#include "player/blpplay.h"
#include "plugin_private.h"

namespace {

using avitest::kZere;

class EditMediumTest : public avitest::MediumTest {
 protected:
  EditMediumTest() : MediumTest("editmedium") {}
  std::string Clip(const std::string& name, const std::string& options) {
    std::string path = dir_ + "/" + name;
    std::string command =
        "ffmpeg -v error -y -f lavfi -i testsrc=size=40x32:rate=20:duration=1 " + options + " '" + path + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    return path;
  }
  uint32_t Usage(blpavi::tagAVIMEDIUM* m, WORD id, WORD index) {
    uint32_t bytes = 0;
    tagPARMBLOCK b{PARMBLOCK_SIZE, PARMBLOCK_VERSION, id, index, 0, 4, &bytes};
    EXPECT_EQ(m->base.filter->getParm(&host_, m, id, &b), PARM_COPIED);
    return bytes;
  }
};

TEST_F(EditMediumTest, VideoIsKeptAndEditStreamsAreCounted) {
  const std::string clip = Clip("raw.avi", "-c:v rawvideo -pix_fmt bgr24");
  {  // No compressor: the 24-bit video needs no conversion and is edited by segments.
    blpavi::tagAVIMEDIUM* m = Open(clip, 0x1020);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->streams->count, 1);
    IAVIStream* s = Stream(m);
    ASSERT_NE(s, nullptr);
    void* face = nullptr;
    EXPECT_EQ(s->QUERYINTERFACE(IID_IVIDEOEDITSTREAM, &face), E_NOINTERFACE);
    EXPECT_EQ(s->QUERYINTERFACE(IID_IAVIEditStream, &face), 0);
    static_cast<IUnknown*>(face)->RELEASE();
    EXPECT_EQ(Usage(m, 307, 0), 473u + 4u);
    EXPECT_EQ(Usage(m, 308, 0), 0u);
    opener_.Close(reinterpret_cast<tagMEDIUM*>(m));
  }
  platform::testing::XorCodecOptions o;
  ASSERT_TRUE(platform::testing::InstallXorCodec(kZere, o));
  blpavi::tagAVIMEDIUM* m = Open(clip, 0x1020);
  ASSERT_NE(m, nullptr);
  IAVIStream* s = Stream(m);
  IVIDEOEDITSTREAM* video = nullptr;
  ASSERT_EQ(s->QUERYINTERFACE(IID_IVIDEOEDITSTREAM, reinterpret_cast<void**>(&video)), 0);
  // Every frame is in the work file once, 3840 bytes each; the estimates equal the exact counts
  // while nothing is shared.
  EXPECT_EQ(Usage(m, 308, 0), 20u * 3840);
  EXPECT_EQ(Usage(m, 308, 1), 20u * 3840);
  EXPECT_EQ(Usage(m, 307, 1), Usage(m, 307, 0));
  video->CLEARRELEASECOUNT();
  EXPECT_EQ(Usage(m, 307, 0), 473u + 4 + video->GETMEMUSAGE(1));
  // A cut inside a delta run leaves a pending frame, which the start of playback recompresses.
  IAVIStream* piece = nullptr;
  LONG at = 4, n = 3;
  ASSERT_EQ(EditStreamCut(s, &at, &n, &piece), 0);
  piece->RELEASE();
  auto pending = [&] {
    int count = 0;
    for (int32_t i = 0; i < 17; ++i) {
      EDITFRAME* f = video->FRAME(i);
      count += f->base && (i == 0 || video->FRAME(i - 1)->data != f->base->data) ? 1 : 0;
    }
    return count;
  };
  EXPECT_EQ(pending(), 1);
  AVIEVENT(&host_, m, 0, 1171, 0, 0);
  EXPECT_EQ(pending(), 0);
  video->RELEASE();
  opener_.Close(reinterpret_cast<tagMEDIUM*>(m));
}

std::vector<uint8_t> Dib(int32_t width, int32_t height, int16_t bits) {
  BITMAPINFOHEADER h{};
  h.biSize = 40;
  h.biWidth = width;
  h.biHeight = height;
  h.biPlanes = 1;
  h.biBitCount = WORD(bits);
  const size_t colours = bits == 8 ? 256 : 0;
  std::vector<uint8_t> d(40 + 4 * colours + size_t(blpavi::DibImageSize(&h)), 0);
  std::memcpy(d.data(), &h, 40);
  for (size_t i = 0; i < colours; ++i) {
    d[40 + 4 * i] = uint8_t(255 - i);
    d[40 + 4 * i + 1] = uint8_t(i / 2);
    d[40 + 4 * i + 2] = uint8_t(i);
  }
  std::mt19937 rng(5);
  for (size_t i = 40 + 4 * colours; i < d.size(); ++i) d[i] = uint8_t(rng());
  return d;
}

TEST_F(EditMediumTest, PastedDibsAreFittedToTheStream) {
  {  // 8 bits into a 24-bit stream: expanded through the DIB's table, in the stream's header.
    blpavi::tagAVIMEDIUM* m = Open(Clip("raw.avi", "-c:v rawvideo -pix_fmt bgr24"), MEDIUM_OWNBASE);
    blpavi::CAVISTREAM* s = m->streams->elements[0];
    std::vector<uint8_t> d = Dib(40, 32, 8);
    void* out = nullptr;
    int16_t header = 0;
    int32_t image = 0;
    ASSERT_EQ(blpavi::FitPastedDib(s, 0, d.data(), &out, &header, &image), 0);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(header, 40);
    EXPECT_EQ(image, 40 * 3 * 32);
    auto* h = static_cast<BITMAPINFOHEADER*>(out);
    EXPECT_EQ(h->biBitCount, 24);
    // The clip is stored top-down: the fitted DIB says so and turns its rows over.
    EXPECT_EQ(h->biHeight, -32);
    const uint8_t* in = d.data() + 40 + 1024;
    const uint8_t* bits = static_cast<uint8_t*>(out) + 40;
    for (int i = 0; i < 40 * 32; ++i) {
      const uint8_t* q = d.data() + 40 + 4 * in[(i / 40) * 40 + i % 40];
      ASSERT_EQ(std::memcmp(bits + (31 - i / 40) * 120 + 3 * (i % 40), q, 3), 0) << i;
    }
    FREEBLOCK(out);
    // A bottom-up DIB of the stream's own size and bits: its rows in the stream's order.
    std::vector<uint8_t> same = Dib(40, 32, 24), wider = Dib(41, 32, 8);
    out = nullptr;
    ASSERT_EQ(blpavi::FitPastedDib(s, 0, same.data(), &out, &header, &image), 0);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(static_cast<BITMAPINFOHEADER*>(out)->biHeight, -32);
    for (int y = 0; y < 32; ++y)
      ASSERT_EQ(std::memcmp(static_cast<uint8_t*>(out) + 40 + (31 - y) * 120, same.data() + 40 + y * 120, 120), 0);
    FREEBLOCK(out);
    out = nullptr;
    // Already fitting (the same header): nothing is made; another size is refused.
    auto* sameHeader = reinterpret_cast<BITMAPINFOHEADER*>(same.data());
    sameHeader->biHeight = -32;
    EXPECT_EQ(blpavi::FitPastedDib(s, 0, same.data(), &out, &header, &image), 0);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(blpavi::FitPastedDib(s, 0, wider.data(), &out, &header, &image), 776);
    EXPECT_EQ(out, nullptr);
    opener_.Close(reinterpret_cast<tagMEDIUM*>(m));
  }
  {  // 24 bits into an 8-bit stream: every pixel takes the nearest colour of the stream's table.
    blpavi::tagAVIMEDIUM* m = Open(Clip("pal.avi", "-c:v rawvideo -pix_fmt pal8"), MEDIUM_OWNBASE);
    blpavi::CAVISTREAM* s = m->streams->elements[0];
    std::vector<uint8_t> d = Dib(40, 32, 24);
    void* out = nullptr;
    int16_t header = 0;
    int32_t image = 0;
    ASSERT_EQ(blpavi::FitPastedDib(s, 0, d.data(), &out, &header, &image), 0);
    auto* h = static_cast<BITMAPINFOHEADER*>(out);
    EXPECT_EQ(h->biBitCount, 8);
    EXPECT_EQ(image, 40 * 32);
    const uint32_t colours = blpavi::DibColours(h);
    const uint8_t* table = static_cast<uint8_t*>(out) + h->biSize;
    const uint8_t* bits = static_cast<uint8_t*>(out) + header;
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 40; ++x) {
        const uint8_t* p = d.data() + 40 + y * 120 + 3 * x;
        auto distance = [&](uint32_t i) {
          int db = table[4 * i] - p[0], dg = table[4 * i + 1] - p[1], dr = table[4 * i + 2] - p[2];
          return db * db + dg * dg + dr * dr;
        };
        int best = 1 << 30;
        for (uint32_t i = 0; i < colours; ++i) best = std::min(best, distance(i));
        const int row = h->biHeight < 0 ? 31 - y : y;  // the clip is stored top-down
        ASSERT_EQ(distance(bits[row * 40 + x]), best) << x << "," << y;
      }
    FREEBLOCK(out);
    opener_.Close(reinterpret_cast<tagMEDIUM*>(m));
  }
}

}  // namespace
