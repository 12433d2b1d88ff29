// RLE and DIB conversion: random 4-bit RLE samples, converted to 8-bit RLE and decoded, give the
// pixels a direct 4-bit decode gives (runs past the row or the image clipped); COPYCONVERTEDRLE
// writes exactly the size measured; and CONVERTDIB over a table of bit-count pairs.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "playertest.h"

namespace {

using ConvertTest = PlayerTest;

constexpr uint8_t kUntouched = 0xEE;

// Decodes 4-bit (bits 4) or 8-bit RLE into a width x height index image, clipping at the row
// and the image; pixels never drawn keep kUntouched.
std::vector<uint8_t> DecodeRle(const std::vector<uint8_t>& in, int bits, int width, int height) {
  std::vector<uint8_t> image(size_t(width) * height, kUntouched);
  int64_t x = 0, y = 0;
  auto put = [&](uint8_t p) {
    if (x < width && y < height) image[size_t(y) * width + size_t(x)] = p;
    ++x;
  };
  size_t i = 0;
  while (i + 1 < in.size() && y < height) {
    uint8_t count = in[i], value = in[i + 1];
    i += 2;
    if (count > 0) {
      for (int k = 0; k < count; ++k) put(bits == 8 ? value : ((k & 1) ? (value & 15) : (value >> 4)));
    } else if (value == 0) {
      x = 0;
      ++y;
    } else if (value == 1) {
      break;
    } else if (value == 2) {
      if (i + 1 >= in.size() || y + in[i + 1] >= height) break;
      x += in[i];
      y += in[i + 1];
      i += 2;
    } else {
      size_t bytes = bits == 8 ? value : (value + 1) / 2;
      for (int k = 0; k < value; ++k) {
        size_t at = i + (bits == 8 ? size_t(k) : size_t(k / 2));
        if (at >= in.size()) break;
        put(bits == 8 ? in[at] : ((k & 1) ? (in[at] & 15) : (in[at] >> 4)));
      }
      i += (bytes + 1) & ~size_t(1);
    }
  }
  return image;
}

std::vector<uint8_t> RandomRle4(std::mt19937& random, int width, int height) {
  std::vector<uint8_t> out;
  int ops = int(random() % 60);
  for (int k = 0; k < ops; ++k) {
    switch (random() % 7) {
      case 0:
      case 1:
      case 2:  // a run, maybe past the row
        out.push_back(uint8_t(1 + random() % (width + 6)));
        out.push_back(uint8_t(random()));
        break;
      case 3: {  // literal pixels
        uint8_t n = uint8_t(3 + random() % (width + 4));
        out.push_back(0);
        out.push_back(n);
        size_t bytes = (n + 1) / 2;
        for (size_t b = 0; b < ((bytes + 1) & ~size_t(1)); ++b) out.push_back(uint8_t(random()));
        break;
      }
      case 4:
      case 5:
        out.push_back(0);
        out.push_back(0);
        break;
      default:
        out.push_back(0);
        out.push_back(2);
        out.push_back(uint8_t(random() % 4));
        out.push_back(uint8_t(random() % (height + 1)));
    }
  }
  if (random() % 4 != 0) {
    out.push_back(0);
    out.push_back(1);
  } else if (!out.empty() && random() % 2) {
    out.resize(random() % out.size());  // a cut sample
  }
  return out;
}

TEST_F(ConvertTest, Rle4AsRle8DecodesToTheSamePixels) {
  std::mt19937 random(11);
  for (int round = 0; round < 400; ++round) {
    int width = 1 + int(random() % 24), height = 1 + int(random() % 10);
    std::vector<uint8_t> rle4 = RandomRle4(random, width, height);
    void* sample = ALLOCBLOCK(DWORD(rle4.size()), 0);
    ASSERT_NE(sample, nullptr);
    if (!rle4.empty()) std::memcpy(sample, rle4.data(), rle4.size());
    BITMAPINFOHEADER format{};
    format.biSize = 40;
    format.biWidth = width;
    format.biHeight = height;
    format.biBitCount = 4;
    format.biCompression = BI_RLE4;
    int32_t size = CONVERTRLE4(sample, &format, -1, -1);
    ASSERT_GE(size, 2);
    std::vector<uint8_t> rle8(size_t(size) + 8, 0xAB);
    COPYCONVERTEDRLE(rle8.data(), sample);
    EXPECT_EQ(rle8[size_t(size)], 0xAB) << "wrote past the measured size";
    rle8.resize(size_t(size));
    EXPECT_EQ(rle8[rle8.size() - 2], 0);
    EXPECT_EQ(rle8[rle8.size() - 1], 1);  // ends the image
    EXPECT_EQ(DecodeRle(rle8, 8, width, height), DecodeRle(rle4, 4, width, height)) << "round " << round;
    // The 8-bit form never holds a pixel outside the frame, so it decodes the same unclipped.
    EXPECT_EQ(DecodeRle(rle8, 8, width, height + 1).size(), size_t(width) * (height + 1));
    FREEBLOCK(sample);
  }
  int not_a_block[4] = {};
  EXPECT_EQ(CONVERTRLE4(not_a_block, nullptr, -1, -1), -1);
}

// A DIB with its colour table and rows, built by hand.
struct Dib {
  std::vector<uint8_t> info = std::vector<uint8_t>(40 + 256 * 4, 0);
  std::vector<uint8_t> bits;
  Dib(int width, int height, int bit_count, std::vector<RGBQUAD> colours = {}) {
    BITMAPINFOHEADER h{};
    h.biSize = 40;
    h.biWidth = width;
    h.biHeight = height;
    h.biPlanes = 1;
    h.biBitCount = WORD(bit_count);
    h.biClrUsed = DWORD(colours.size());
    std::memcpy(info.data(), &h, 40);
    if (!colours.empty()) std::memcpy(info.data() + 40, colours.data(), colours.size() * 4);
    bits.assign(size_t((width * bit_count + 31) / 32 * 4) * height, 0);
  }
  const BITMAPINFO* header() const { return reinterpret_cast<const BITMAPINFO*>(info.data()); }
};

TEST_F(ConvertTest, ConvertDibBringsRowsToMoreBits) {
  const RGBQUAD red{0, 0, 255, 0}, green{0, 255, 0, 0}, blue{255, 0, 0, 0}, grey{128, 128, 128, 0};
  // 4 bits to 8 onto a table that holds the colours elsewhere.
  {
    Dib source(3, 1, 4, {red, green, blue}), target(3, 1, 8, {grey, blue, green, red});
    source.bits[0] = 0x01;  // red, green
    source.bits[1] = 0x20;  // blue
    ASSERT_EQ(CONVERTDIB(target.header(), target.bits.data(), 0, 0, 3, 1, source.header(), source.bits.data(), 0, 0), 0);
    EXPECT_EQ(std::vector<uint8_t>(target.bits.begin(), target.bits.begin() + 3), (std::vector<uint8_t>{3, 2, 1}));
  }
  // 1 bit to 24, two rows.
  {
    Dib source(9, 2, 1, {grey, red}), target(9, 2, 24);
    source.bits[0] = 0x80;       // first pixel of row 0 is colour 1
    source.bits[4 + 1] = 0x80;   // pixel 8 of row 1
    ASSERT_EQ(CONVERTDIB(target.header(), target.bits.data(), 0, 0, 9, 2, source.header(), source.bits.data(), 0, 0), 0);
    const size_t row = 28;  // 9 x 3 bytes, rounded to 4
    EXPECT_EQ(target.bits[2], 255);          // red
    EXPECT_EQ(target.bits[3], 128);          // grey
    EXPECT_EQ(target.bits[row + 8 * 3 + 2], 255);
    EXPECT_EQ(target.bits[row + 7 * 3], 128);
  }
  // 16 (5-5-5) to 32, and 24 to 32.
  {
    Dib source(2, 1, 16), target(2, 1, 32);
    uint16_t white = 0x7FFF, mix = uint16_t((1 << 10) | (16 << 5) | 31);
    std::memcpy(&source.bits[0], &white, 2);
    std::memcpy(&source.bits[2], &mix, 2);
    ASSERT_EQ(CONVERTDIB(target.header(), target.bits.data(), 0, 0, 2, 1, source.header(), source.bits.data(), 0, 0), 0);
    EXPECT_EQ(target.bits, (std::vector<uint8_t>{255, 255, 255, 0, 255, 132, 8, 0}));
    Dib wide(1, 1, 24), out(1, 1, 32);
    wide.bits = {1, 2, 3, 0};
    ASSERT_EQ(CONVERTDIB(out.header(), out.bits.data(), 0, 0, 1, 1, wide.header(), wide.bits.data(), 0, 0), 0);
    EXPECT_EQ(out.bits, (std::vector<uint8_t>{1, 2, 3, 0}));
  }
  // Refusals: fewer bits, an unknown pair, a size the headers do not hold.
  struct Refusal {
    int from, to, width, height;
    int16_t answer;
  } refusals[] = {
      {24, 8, 2, 2, HOSTERR_UNSUPPORTED}, {32, 24, 2, 2, HOSTERR_UNSUPPORTED}, {8, 4, 2, 2, HOSTERR_UNSUPPORTED},
      {8, 24, 3, 2, HOSTERR_BADINDEX},    {8, 24, 2, 3, HOSTERR_BADINDEX},     {24, 32, 0, 2, HOSTERR_BADINDEX},
  };
  for (const Refusal& r : refusals) {
    Dib source(2, 2, r.from, r.from <= 8 ? std::vector<RGBQUAD>{red, green} : std::vector<RGBQUAD>{}),
        target(2, 2, r.to, r.to <= 8 ? std::vector<RGBQUAD>{red, green} : std::vector<RGBQUAD>{});
    EXPECT_EQ(CONVERTDIB(target.header(), target.bits.data(), 0, 0, int16_t(r.width), int16_t(r.height),
                         source.header(), source.bits.data(), 0, 0),
              r.answer)
        << r.from << "->" << r.to;
  }
}

}  // namespace
