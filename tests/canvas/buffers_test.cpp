// Picture buffers: every in-memory picture class asked for a buffer in each of the 15 models,
// against the chain a depth-2 search over the lists finds and the pixel its translators give;
// direct runs, pending runs and flushes, runs outside the picture, writes through a chain,
// rectangle copies with black margins, and the allocations of a long copy.
#include <gtest/gtest.h>

#include <random>

#include "canvastest.h"
#include "reference.h"

namespace {

using canvastest::Buffer;
using canvastest::CanvasTest;
using canvastest::Make;
using reference::kInfo;
using reference::Model;

class Buffers : public CanvasTest {};

// The models the library keeps pictures of in memory.
const Model kInMemory[] = {reference::RGB,     reference::RGBA,     reference::RGBAINT,  reference::HLS,
                           reference::HLSA,    reference::HLSAINT,  reference::MONOINT,  reference::RGBPLUSA,
                           reference::RGBDIB,  reference::MONO8DIB, reference::ALPHA8DIB};

bool OneByte(Model m) {
  return m == reference::MONO8 || m == reference::ALPHA8 || m == reference::MONO8DIB || m == reference::ALPHA8DIB;
}

std::vector<uint8_t> SamplePixel(Model m, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> p(size_t(kInfo[m].bytes));
  for (size_t i = 0; i < p.size(); ++i) p[i] = uint8_t(random());
  if (kInfo[m].words)
    for (size_t i = 0; i < p.size(); i += 2) {
      auto v = int16_t(random() % (kInfo[m].channel ? 4081 : 256));
      std::memcpy(&p[i], &v, 2);
    }
  return p;
}

TEST_F(Buffers, EveryPictureInEveryModelAgainstTheListSearch) {
  for (Model base : kInMemory) {
    for (int r = 0; r < reference::kCount; ++r) {
      Model requested = Model(r);
      SCOPED_TRACE(std::string(kInfo[base].name) + " asked for " + kInfo[requested].name);
      ICANVAS* picture = Make(kInfo[base].id, 2, 2);
      ASSERT_NE(picture, nullptr);
      // What the picture's buffers start from: its own model, or for an RGBPLUSAPICTURE the
      // plane buffer the requested model's kind chooses.
      Model from = base;
      if (base == reference::RGBPLUSA) {
        from = kInfo[requested].alpha ? (kInfo[requested].image ? reference::RGBAPACKED : reference::ALPHA8DIB)
                                      : reference::RGBDIB;
        if (requested == reference::RGBPLUSA) from = reference::RGBPLUSA;
      }
      std::vector<uint8_t> pixel = SamplePixel(base, uint32_t(base * 31 + r));
      IPICBUF* own = Buffer(picture, kInfo[base].id, 0);
      ASSERT_NE(own->PUTPIXEL(pixel.data(), 1, 1), nullptr);
      own->RELEASE();
      if (base == reference::RGBPLUSA && from != reference::RGBPLUSA) {
        // The plane buffer's own view of the pixel.
        std::vector<uint8_t> rgba = pixel;
        if (from == reference::RGBAPACKED) pixel = rgba;
        if (from == reference::ALPHA8DIB) pixel = {rgba[3]};
        if (from == reference::RGBDIB) pixel = {rgba[2], rgba[1], rgba[0]};
      }

      std::optional<std::vector<Model>> chain;
      if (from == requested || (OneByte(from) && OneByte(requested) && base != reference::RGBPLUSA))
        chain = std::vector<Model>{};
      else
        chain = reference::Chain(from, requested);

      IPICBUF* buffer = reinterpret_cast<IPICBUF*>(&buffer);
      HRESULT result = picture->MAKEPICBUF(kInfo[requested].id, 1, &buffer);
      if (!chain) {
        EXPECT_EQ(result, E_NOTIMPL);
        picture->RELEASE();
        continue;
      }
      ASSERT_EQ(result, S_OK);
      EXPECT_TRUE(IsEqualGUID(buffer->MODELID(), kInfo[requested].id));
      // The joined buffer of the two planes is never direct.
      bool joined = from == reference::RGBPLUSA || (base == reference::RGBPLUSA && from == reference::RGBAPACKED);
      EXPECT_EQ(buffer->ISDIRECT() != 0, chain->empty() && !joined);
      std::vector<uint8_t> got(size_t(kInfo[requested].bytes), 0);
      ASSERT_NE(buffer->COPYPIXEL(got.data(), 1, 1), nullptr);
      EXPECT_EQ(got, reference::Along(from, *chain, pixel));
      buffer->RELEASE();
      picture->RELEASE();
    }
  }
}

TEST_F(Buffers, ChainsOfTheDocumentedCases) {
  // RGBAPACKEDMODEL on an RGBAINTMODEL picture: one stage, from the reversed entry.
  EXPECT_EQ(reference::Chain(reference::RGBAINT, reference::RGBAPACKED), (std::vector<Model>{reference::RGBAPACKED}));
  // HLSMODEL from RGBPACKEDMODEL: two stages, through RGBMODEL.
  EXPECT_EQ(reference::Chain(reference::RGBPACKED, reference::HLS), (std::vector<Model>{reference::RGB, reference::HLS}));
  ICANVAS* picture = Make(CLSID_HLSMODEL, 1, 1);
  IPICBUF* refused = reinterpret_cast<IPICBUF*>(&refused);
  EXPECT_EQ(picture->MAKEPICBUF(CLSID_RGBMODEL, 0, &refused), E_NOTIMPL);
  EXPECT_EQ(picture->MAKEPICBUF(CLSID_RGBPLUSAMODEL, 1, &refused), E_NOTIMPL);
  picture->RELEASE();
}

TEST_F(Buffers, DirectRunsPendingRunsAndFlushes) {
  ICANVAS* picture = Make(CLSID_RGBAINTMODEL, 4, 2);
  IPICBUF* buffer = Buffer(picture, CLSID_RGBAINTMODEL);
  EXPECT_TRUE(buffer->ISDIRECT());
  auto* a = static_cast<uint8_t*>(buffer->GETPIXELS(0, 0, 2));
  auto* b = static_cast<uint8_t*>(buffer->GETPIXELS(1, 0, 2));
  EXPECT_EQ(b - a, 8);  // addresses inside the picture
  EXPECT_TRUE(buffer->FLUSH());
  EXPECT_TRUE(buffer->SETDIRECT(0));
  auto* copy = static_cast<int16_t*>(buffer->GETPIXELS(1, 1, 3));
  ASSERT_NE(copy, nullptr);
  copy[0] = 77;
  int16_t seen[4] = {};
  buffer->COPYPIXEL(seen, 1, 1);
  EXPECT_EQ(seen[0], 0);  // not yet written back
  EXPECT_TRUE(buffer->FLUSH());
  buffer->COPYPIXEL(seen, 1, 1);
  EXPECT_EQ(seen[0], 77);
  EXPECT_TRUE(buffer->FLUSH());  // nothing pending
  buffer->RELEASE();
  picture->RELEASE();
}

TEST_F(Buffers, RunsOutsideThePictureAnswerNull) {
  struct Case {
    const char* why;
    int16_t x, y;
    uint16_t n;
  } cases[] = {{"left", -1, 0, 2}, {"right", 3, 0, 2}, {"above", 0, -1, 1}, {"below", 0, 2, 1}, {"far right", 5, 0, 0}};
  ICANVAS* picture = Make(CLSID_MONOINTMODEL, 4, 2);
  for (const GUID* model : {&CLSID_MONOINTMODEL, &CLSID_RGBMODEL}) {
    IPICBUF* buffer = Buffer(picture, *model);
    uint8_t room[64] = {};
    for (const Case& c : cases) {
      EXPECT_EQ(buffer->GETPIXELS(c.x, c.y, c.n), nullptr) << c.why;
      EXPECT_EQ(buffer->GETADDRESS(c.x, c.y, c.n), nullptr) << c.why;
      EXPECT_EQ(buffer->COPYPIXELS(room, c.x, c.y, c.n), nullptr) << c.why;
      EXPECT_EQ(buffer->PUTPIXELS(room, c.x, c.y, c.n), nullptr) << c.why;
      EXPECT_EQ(buffer->SETPIXELS(room, c.x, c.y, c.n ? c.n : 1), nullptr) << c.why;
    }
    const int16_t xs[2] = {0, 4}, ys[2] = {0, 0};
    EXPECT_EQ(buffer->GATHERPIXELS(room, xs, ys, 2), nullptr);
    EXPECT_EQ(buffer->SCATTERPIXELS(room, xs, ys, 2), nullptr);
    EXPECT_NE(buffer->GATHERPIXELS(room, xs, ys, 1), nullptr);
    buffer->RELEASE();
  }
  picture->RELEASE();
}

TEST_F(Buffers, WritesThroughAChainAndAlphaAlone) {
  ICANVAS* picture = Make(CLSID_RGBAMODEL, 2, 1);
  IPICBUF* direct = Buffer(picture, CLSID_RGBAMODEL);
  // RGBAPACKEDMODEL through the reversed entry of RGBAMODEL's list.
  IPICBUF* packed = Buffer(picture, CLSID_RGBAPACKEDMODEL);
  const uint8_t colours[8] = {255, 128, 0, 255, 16, 32, 48, 64};
  ASSERT_NE(packed->PUTPIXELS(colours, 0, 0, 2), nullptr);
  int16_t back[8] = {};
  direct->COPYPIXELS(back, 0, 0, 2);
  EXPECT_EQ((std::vector<int>(back, back + 8)), (std::vector<int>{4080, 2048, 0, 4080, 256, 512, 768, 1024}));
  // Alpha alone into a picture with image keeps the colours, through two stages as well.
  IPICBUF* alpha = Buffer(picture, CLSID_ALPHA8MODEL);
  const uint8_t a = 0;
  ASSERT_NE(alpha->SETPIXELS(&a, 0, 0, 2), nullptr);
  direct->COPYPIXELS(back, 0, 0, 2);
  EXPECT_EQ((std::vector<int>(back, back + 8)), (std::vector<int>{4080, 2048, 0, 0, 256, 512, 768, 0}));
  ICANVAS* hlsa = Make(CLSID_HLSAMODEL, 1, 1);
  IPICBUF* hlsaDirect = Buffer(hlsa, CLSID_HLSAMODEL);
  const int16_t pixel[4] = {1360, 2040, 4080, 4080};
  hlsaDirect->PUTPIXEL(pixel, 0, 0);
  IPICBUF* hlsaAlpha = Buffer(hlsa, CLSID_ALPHA8DIBMODEL);
  const uint8_t half = 51;
  ASSERT_NE(hlsaAlpha->PUTPIXEL(&half, 0, 0), nullptr);
  int16_t hls[4] = {};
  hlsaDirect->COPYPIXEL(hls, 0, 0);
  EXPECT_EQ((std::vector<int>(hls, hls + 4)), (std::vector<int>{1360, 2040, 4080, 816}));
  // A pending run of a chain, changed and flushed.
  auto* run = static_cast<uint8_t*>(packed->GETPIXELS(1, 0, 1));
  ASSERT_NE(run, nullptr);
  run[3] = 255;
  EXPECT_TRUE(packed->FLUSH());
  direct->COPYPIXEL(back, 1, 0);
  EXPECT_EQ(back[3], 4080);
  for (IPICBUF* b : {direct, packed, alpha, hlsaDirect, hlsaAlpha}) b->RELEASE();
  picture->RELEASE();
  hlsa->RELEASE();
}

TEST_F(Buffers, CopyRectFillsWhatTheSourceLacksWithBlack) {
  ICANVAS* to = Make(CLSID_RGBAINTMODEL, 5, 4);
  ICANVAS* from = Make(CLSID_MONO8DIBMODEL, 2, 2);
  IPICBUF* grey = Buffer(from, CLSID_MONO8DIBMODEL);
  const uint8_t v = 200;
  grey->SETRECT(&v, 0, 0, 2, 2);
  IPICBUF* out = Buffer(to, CLSID_RGBAINTMODEL);
  const int16_t marker[4] = {9, 9, 9, 9};
  out->SETRECT(marker, 0, 0, 5, 4);
  // The rectangle (1, 1, 3, 3) starts one column and row left of and above the source.
  ASSERT_EQ(to->COPYRECT(1, 1, 3, 3, from, -1, -1), S_OK);
  const char* want[4] = {"mmmmm", "mbbbm", "mbggm", "mbggm"};
  for (int16_t y = 0; y < 4; ++y)
    for (int16_t x = 0; x < 5; ++x) {
      int16_t p[4] = {};
      out->COPYPIXEL(p, x, y);
      char kind = p[0] == 9 ? 'm' : p[0] == 0 && p[3] == 255 ? 'b' : p[0] == 200 && p[3] == 255 ? 'g' : '?';
      EXPECT_EQ(kind, want[y][x]) << x << "," << y;
    }
  // Within one picture, rows copied downwards are not read after they were overwritten.
  for (int16_t y = 0; y < 4; ++y) {
    const int16_t row[4] = {int16_t(y), 0, 0, 255};
    out->SETRECT(row, 0, y, 5, 1);
  }
  ASSERT_EQ(to->COPYRECT(0, 1, 5, 3, to, 0, 0), S_OK);
  for (int16_t y = 1; y < 4; ++y) {
    int16_t p[4] = {};
    out->COPYPIXEL(p, 2, y);
    EXPECT_EQ(p[0], y - 1);
  }
  for (IPICBUF* b : {grey, out}) b->RELEASE();
  to->RELEASE();
  from->RELEASE();
}

TEST_F(Buffers, ALongCopyAllocatesOnlyForItsFirstRow) {
  ICANVAS* picture = Make(CLSID_RGBDIBMODEL, 300, 1000);
  IPICBUF* hls = Buffer(picture, CLSID_HLSMODEL);  // two stages, through RGBMODEL
  ASSERT_NE(hls->GETPIXELS(0, 0, 300), nullptr);
  ASSERT_TRUE(hls->FLUSH());
  size_t before = canvas::testing::Allocations();
  for (int16_t y = 0; y < 1000; ++y) {
    ASSERT_NE(hls->GETPIXELS(0, y, 300), nullptr);
    ASSERT_TRUE(hls->FLUSH());
  }
  EXPECT_EQ(canvas::testing::Allocations(), before);
  ASSERT_NE(hls->GETPIXELS(0, 0, 301 - 1), nullptr);
  hls->RELEASE();
  picture->RELEASE();
}

}  // namespace
