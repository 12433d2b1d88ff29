// Rendering: the 216-colour header, the aspect fit, the checks on packed DIBs, and the scaler
// against a per-pixel model on random small frames of every depth.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "leakcheck.h"
#include "lptc_private.h"

namespace {

using lptc::DrawRect;

// An index is 36 * blue + 6 * green + red, each level 0 to 5 and 51 apart. So 172 = 4 * 36 + 4 * 6
// + 4 is the grey 204, 204, 204, and 215 has all three levels at 5.
TEST(Palette, IsTheColourCube) {
  const BITMAPINFO* info = lptc::PaletteHeader();
  EXPECT_EQ(info->bmiHeader.biSize, 40u);
  EXPECT_EQ(info->bmiHeader.biBitCount, 8);
  EXPECT_EQ(info->bmiHeader.biPlanes, 1);
  EXPECT_EQ(info->bmiHeader.biClrUsed, 0u);
  const RGBQUAD* c = info->bmiColors;
  EXPECT_EQ(c[172].rgbRed, 204);
  EXPECT_EQ(c[172].rgbGreen, 204);
  EXPECT_EQ(c[172].rgbBlue, 204);
  EXPECT_EQ(c[5].rgbRed, 255);
  EXPECT_EQ(c[215].rgbBlue, 255);
  EXPECT_EQ(c[36].rgbBlue, 51);
  EXPECT_EQ(c[36].rgbRed, 0);
}

// The side that limits the fit takes the whole box, the other is scaled and rounded up, and half
// the spare space becomes the margin. For 320 x 200 in 80 x 60 the height is 80 * 200 / 320 = 50
// and y is (60 - 50) / 2 = 5. Rounding up keeps a 32767 x 1 line one pixel high instead of none.
TEST(AspectFit, KeepsTheFramesAspect) {
  struct Case {
    const char* why;
    uint16_t W, H;
    uint32_t w, h;
    DrawRect fit;
  } cases[] = {
      {"wide frame: margins top and bottom", 80, 60, 320, 200, {80, 50, 0, 5}},
      {"square frame: margins left and right", 80, 60, 100, 100, {60, 60, 10, 0}},
      {"same aspect fills it", 80, 60, 640, 480, {80, 60, 0, 0}},
      {"one pixel frame", 80, 60, 1, 1, {60, 60, 10, 0}},
      {"a line across", 80, 60, 32767, 1, {80, 1, 0, 29}},
      {"a line down", 80, 60, 1, 32767, {1, 60, 39, 0}},
      {"rounded up, odd margin truncated", 7, 5, 3, 2, {7, 5, 0, 0}},
      {"ceil of 100*60/101", 80, 60, 101, 100, {61, 60, 9, 0}},
      {"height 0 follows the width", 80, 0, 320, 200, {80, 50, 0, 0}},
      {"width 0 follows the height", 0, 60, 320, 200, {96, 60, 0, 0}},
  };
  for (const Case& c : cases) {
    const DrawRect got = lptc::AspectFit(c.W, c.H, c.w, c.h);
    EXPECT_EQ(got.width, c.fit.width) << c.why;
    EXPECT_EQ(got.height, c.fit.height) << c.why;
    EXPECT_EQ(got.x, c.fit.x) << c.why;
    EXPECT_EQ(got.y, c.fit.y) << c.why;
  }
}

// A packed DIB built byte by byte.
std::vector<uint8_t> Dib(int32_t w, int32_t h, uint16_t bits, const std::vector<uint8_t>& table, uint32_t used = 0) {
  std::vector<uint8_t> b(40, 0);
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
  };
  put32(0, 40);
  put32(4, uint32_t(w));
  put32(8, uint32_t(h));
  b[12] = 1;
  b[14] = uint8_t(bits);
  put32(32, used);
  // Rows are padded to four bytes: three 24-bit pixels are 72 bits and take 12 bytes, nine 1-bit
  // pixels take 4.
  const size_t row = ((size_t(w) * bits + 31) / 32) * 4;
  // A zero or negative height adds no rows, so the top-down case is a header alone.
  b.resize(40 + table.size() + row * size_t(h > 0 ? h : 0), 0);
  for (size_t i = 0; i < table.size(); ++i) b[40 + i] = table[i];
  return b;
}

// Each refused case departs from a sound frame in one respect. The table case leaves 44 of 52
// bytes, enough for the header but not for the 8 table bytes and the 4-byte row.
TEST(ParseFrame, RefusesHostileHeaders) {
  std::vector<uint8_t> table2(8, 0);
  struct Case {
    const char* why;
    std::vector<uint8_t> dib;
    int64_t trim;  // bytes cut from the end
    bool ok;
  } cases[] = {
      {"a sound 24-bit frame", Dib(3, 2, 24, {}), 0, true},
      {"a sound 1-bit frame", Dib(9, 1, 1, table2), 0, true},
      {"rows cut short", Dib(3, 2, 24, {}), 1, false},
      {"table cut short", Dib(1, 1, 1, table2), 8, false},
      {"depth 16", Dib(2, 2, 16, {}), 0, false},
      {"depth 32", Dib(2, 2, 32, {}), 0, false},
      {"width 0", Dib(0, 2, 24, {}), 0, false},
      {"top-down", Dib(2, -2, 24, {}), 0, false},
      {"width 32768", Dib(32768, 1, 24, {}), 0, false},
      {"more colours than the depth holds", Dib(1, 1, 1, std::vector<uint8_t>(12, 0), 3), 0, false},
  };
  for (const Case& c : cases) {
    lptc::Frame frame;
    // The vector keeps all its bytes; just the size passed in shrinks, so the answer has to come
    // from that size.
    EXPECT_EQ(lptc::ParseFrame(c.dib.data(), uint64_t(int64_t(c.dib.size()) - c.trim), nullptr, 0, &frame), c.ok)
        << c.why;
  }
  // Compressed, and a header size between 12 and 40.
  std::vector<uint8_t> rle = Dib(2, 2, 8, std::vector<uint8_t>(1024, 0));
  // Byte 16 is the low byte of biCompression, and 1 is BI_RLE8.
  rle[16] = 1;
  lptc::Frame frame;
  EXPECT_FALSE(lptc::ParseFrame(rle.data(), rle.size(), nullptr, 0, &frame));
  std::vector<uint8_t> odd = Dib(2, 2, 24, {});
  odd[0] = 20;
  EXPECT_FALSE(lptc::ParseFrame(odd.data(), odd.size(), nullptr, 0, &frame));
  // Eleven bytes are fewer than even the 12-byte core header needs.
  EXPECT_FALSE(lptc::ParseFrame(odd.data(), 11, nullptr, 0, &frame));
}

TEST(ParseFrame, ReadsCoreHeaders) {
  // 12-byte header, 4 bits, a 3-byte table of 16 entries.
  std::vector<uint8_t> b = {12, 0, 0, 0, 2, 0, 1, 0, 1, 0, 4, 0};
  std::vector<uint8_t> table(48, 0);
  table[3] = 0xFF;  // entry 1: blue 255
  table[6 + 2] = 0xFF;  // entry 2: red 255
  b.insert(b.end(), table.begin(), table.end());
  b.insert(b.end(), {0x12, 0, 0, 0});
  lptc::Frame frame;
  ASSERT_TRUE(lptc::ParseFrame(b.data(), b.size(), nullptr, 0, &frame));
  EXPECT_EQ(frame.colourBytes, 3u);
  uint8_t out[8];
  // Three columns from two: the steps from 65535.0 give columns 0, 0, 1.
  lptc::RenderThumbnail(frame, {3, 1, 0, 0}, 3, 1, out);
  EXPECT_EQ(out[0], 180) << "high nibble first: entry 1, blue";
  EXPECT_EQ(out[1], 180);
  EXPECT_EQ(out[2], 5) << "then the low nibble: entry 2, red";
}

// Dividing by 43 turns a byte into a level from 0 to 5. Blue 42, green 43 and red 86 give levels
// 0, 1 and 2, so the index is 6 + 2 = 8; 42 and 43 sit on either side of a step.
TEST(Render, MapsColoursOntoTheCube) {
  struct Case {
    uint8_t b, g, r, index;
  } cases[] = {{255, 255, 255, 215}, {0, 0, 0, 0}, {0, 0, 255, 5}, {42, 43, 86, 8}, {204, 204, 204, 172}};
  for (const Case& c : cases) {
    std::vector<uint8_t> dib = Dib(1, 1, 24, {});
    dib[40] = c.b;
    dib[41] = c.g;
    dib[42] = c.r;
    lptc::Frame frame;
    ASSERT_TRUE(lptc::ParseFrame(dib.data(), dib.size(), nullptr, 0, &frame));
    uint8_t out[4];
    lptc::RenderThumbnail(frame, {1, 1, 0, 0}, 1, 1, out);
    EXPECT_EQ(out[0], c.index) << int(c.r) << "," << int(c.g) << "," << int(c.b);
  }
}

TEST(Render, MarginsAreGrey) {
  std::vector<uint8_t> dib = Dib(320, 200, 24, {});
  lptc::Frame frame;
  ASSERT_TRUE(lptc::ParseFrame(dib.data(), dib.size(), nullptr, 0, &frame));
  const DrawRect rect = lptc::AspectFit(80, 60, 320, 200);
  std::vector<uint8_t> out(80 * 60);
  lptc::RenderThumbnail(frame, rect, 80, 60, out.data());
  // The frame is all zero bytes, so its pixels map to index 0 and can't be mistaken for the grey
  // 172. The fit puts 50 rows at y = 5, which are rows 5 to 54.
  for (int r = 0; r < 60; ++r) EXPECT_EQ(out[size_t(r) * 80 + 40], r < 5 || r >= 55 ? 172 : 0) << "row " << r;
}

// The model: every thumbnail pixel computed on its own from the formulas, no accumulation.
uint8_t ModelPixel(const std::vector<uint8_t>& dib, uint32_t w, uint32_t h, uint32_t bits, uint32_t colours,
                   const DrawRect& rect, uint32_t x, uint32_t y) {
  if (y < rect.y || y >= uint32_t(rect.y + rect.height) || x < rect.x || x >= uint32_t(rect.x + rect.width))
    return 172;
  // The steps span w - 1 source pixels over the drawn width, in units of 65535. As the offset
  // stays below the drawn width, the rounded column can't pass w - 1: for 40 columns into 30 the
  // step is 85195, and the last pixel reads column 38.
  const uint32_t sx = uint32_t(double(w - 1) / rect.width * 65535.0);
  const uint32_t sy = uint32_t(double(h - 1) / rect.height * 65535.0);
  const uint32_t column = ((x - rect.x) * sx + 0x8000) >> 16;
  const uint32_t row = ((y - rect.y) * sy + 0x8000) >> 16;
  const size_t rowBytes = ((size_t(w) * bits + 31) / 32) * 4;
  // Rows are taken in stored order with no flip, so thumbnail row 0 comes from the first row in
  // memory.
  const uint8_t* p = dib.data() + 40 + colours * 4 + row * rowBytes;
  uint32_t index;
  switch (bits) {
    case 24:
      return uint8_t(36 * (p[column * 3] / 43) + 6 * (p[column * 3 + 1] / 43) + p[column * 3 + 2] / 43);
    case 8:
      index = p[column];
      break;
    case 4:
      index = column % 2 ? p[column / 2] & 15 : p[column / 2] >> 4;
      break;
    default:
      // The leftmost pixel is the top bit: column 9 is bit 6 of byte 1.
      index = (p[column / 8] >> (7 - column % 8)) & 1;
  }
  // Pixels can name an entry past a short table; those take the colour of entry 0.
  const uint8_t* c = dib.data() + 40 + (index < colours ? index : 0) * 4;
  return uint8_t(36 * (c[0] / 43) + 6 * (c[1] / 43) + c[2] / 43);
}

TEST(Render, MatchesAPerPixelModel) {
  std::mt19937 random(7);
  for (int trial = 0; trial < 300; ++trial) {
    const uint16_t depths[] = {1, 4, 8, 24};
    const uint16_t bits = depths[trial % 4];
    const uint32_t w = 1 + random() % 40, h = 1 + random() % 40;
    // Tables are often shorter than the depth allows, which brings in pixels with no entry of
    // their own.
    const uint32_t colours = bits == 24 ? 0 : 1 + random() % (1u << bits);
    std::vector<uint8_t> table(colours * 4);
    for (auto& v : table) v = uint8_t(random());
    std::vector<uint8_t> dib = Dib(int32_t(w), int32_t(h), bits, table, bits == 24 ? 0 : colours);
    // Row padding gets random bytes too, so reading padding as pixels would tend to show up as a
    // mismatch.
    for (size_t i = 40 + table.size(); i < dib.size(); ++i) dib[i] = uint8_t(random());
    const uint16_t W = uint16_t(1 + random() % 30), H = uint16_t(1 + random() % 30);
    lptc::Frame frame;
    ASSERT_TRUE(lptc::ParseFrame(dib.data(), dib.size(), nullptr, 0, &frame));
    const DrawRect rect = lptc::AspectFit(W, H, w, h);
    const uint32_t rowBytes = lptc::ThumbRowBytes(W);
    // 0xEE is 238, above the highest cube index 215, so a pixel left unwritten can't match the
    // model.
    std::vector<uint8_t> out(size_t(rowBytes) * H, 0xEE);
    lptc::RenderThumbnail(frame, rect, W, H, out.data());
    for (uint32_t y = 0; y < H; ++y)
      for (uint32_t x = 0; x < W; ++x)
        ASSERT_EQ(out[y * rowBytes + x], ModelPixel(dib, w, h, bits, colours, rect, x, y))
            << "trial " << trial << " depth " << bits << " " << w << "x" << h << " into " << W << "x" << H
            << " at " << x << "," << y;
  }
}

}  // namespace
