// The window filter: padded windows give one row per window row and read the window again at the
// place the variables hold after a rewind; unpadded windows give the whole window as every row of
// an endless source; a row as long as the filter announces stays inside its buffer; and the filter
// works as the source of an image.
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "imagemodel.h"
#include "qv/qvimg.h"
#include "qv/qvimgaccess.h"

namespace {

using imagemodel::PatternImage;
using imagemodel::PatternPixel;

class WindowFilter : public imagemodel::Library {};

TEST_F(WindowFilter, PaddedWindowGivesItsRowsAndMovesWhenRewound) {
  QVIMG image(PatternImage(40, 30, 2, QVSIZE(16, 16)));
  QVIMGACCESS* access = image->NEWREADACCESS(QVSIZE(4, 2), 1);
  int32_t x = 14, y = 15;
  QVFRECT* filter = access->NEWRECTFILTER(&x, &y);
  ASSERT_NE(filter, nullptr);
  EXPECT_EQ(filter->SIZE(), QVSIZE(4, 2));
  EXPECT_EQ(filter->PIXTYP().code, 2);
  EXPECT_TRUE(filter->COLORSPACE()->EQUAL(HUGRAY.REP()));
  auto row = [&](int32_t wx, int32_t wy) {
    std::vector<uint8_t> want;
    for (int32_t i = 0; i < 4; ++i) want.push_back(uint8_t(PatternPixel(wx + i, wy, 2)));
    return want;
  };
  auto pull = [&] {
    auto* r = static_cast<const uint8_t*>(filter->GETNEXTROW());
    return std::vector<uint8_t>(r, r + 4);
  };
  EXPECT_EQ(pull(), row(14, 15));
  x = 30;  // the pass in progress keeps its window
  EXPECT_EQ(pull(), row(14, 16));
  EXPECT_EQ(filter->ROWSREMAINING(), 0);
  EXPECT_EQ(pull(), row(30, 15));  // past the last row the source starts over, at the new place
  y = 2;
  filter->RESTORE();
  EXPECT_EQ(pull(), row(30, 2));
  EXPECT_EQ(pull(), row(30, 3));
  delete filter;
  delete access;
}

TEST_F(WindowFilter, UnpaddedWindowIsEveryRowOfAnEndlessSource) {
  QVIMG image(PatternImage(40, 30, 4, QVSIZE(16, 16)));
  QVIMGACCESS* access = image->NEWREADACCESS(QVSIZE(3, 2), 0);
  access->SETWINDOW(1, 1, 0, 0);
  int32_t x = -1, y = 28;
  QVFRECT* filter = access->NEWRECTFILTER(&x, &y);
  ASSERT_NE(filter, nullptr);
  EXPECT_EQ(filter->SIZE(), QVSIZE(6, INT32_MAX));
  for (int pass = 0; pass < 3; ++pass) {
    auto* r = static_cast<const uint8_t*>(filter->GETNEXTROW());
    ASSERT_NE(r, nullptr);
    for (int32_t j = 0; j < 2; ++j)
      for (int32_t i = 0; i < 3; ++i) {
        int32_t px = std::clamp(x + i, 0, 39), py = std::clamp(y + j, 0, 29);
        ASSERT_EQ(imagemodel::PixelOf(r, j * 3 + i, 4), PatternPixel(px, py, 4))
            << pass << ": " << i << "," << j;
      }
    x += 17;
    y -= 9;
  }
  delete filter;
  delete access;
}

// A 3 x 3 window of 1-bit pixels is 9 bits, 2 bytes, while the filter's rows are announced as one
// padded word: a consumer reading the whole row stays inside the filter's buffer.
TEST_F(WindowFilter, RowsAreAsLongAsTheyAreAnnounced) {
  for (int16_t type : {int16_t(1), int16_t(2)}) {
    QVIMG image(PatternImage(20, 20, type, QVSIZEANY));
    QVIMGACCESS* access = image->NEWREADACCESS(QVSIZE(3, 3), 0);
    int32_t x = 5, y = 5;
    QVFRECT* filter = access->NEWRECTFILTER(&x, &y);
    ASSERT_NE(filter, nullptr);
    int32_t bytes = filter->BYTESPERROW();
    EXPECT_EQ(bytes, 4 * ((9 * qv::PixTypInfo(type).bitsPerPixel + 31) / 32));
    auto* r = static_cast<const uint8_t*>(filter->GETNEXTROW());
    std::vector<uint8_t> copy(r, r + bytes);  // out of bounds would show under the sanitizers
    for (int32_t k = 0; k < 9; ++k)
      EXPECT_EQ(imagemodel::PixelOf(copy.data(), k, type), PatternPixel(5 + k % 3, 5 + k / 3, type));
    delete filter;
    delete access;
  }
}

TEST_F(WindowFilter, AnImageFromAWindow) {
  QVIMG image(PatternImage(40, 30, 2, QVSIZE(16, 16)));
  QVIMGACCESS* access = image->NEWREADACCESS(QVSIZE(5, 4), 1);
  int32_t x = 12, y = 13;
  QVIMG copy(QVIMGREPCONSTRUCTOR3(access->NEWRECTFILTER(&x, &y), QVSIZEANY));
  delete access;
  ASSERT_TRUE(copy->ISVALID());
  EXPECT_EQ(copy->SIZE(), QVSIZE(5, 4));
  auto pixels = imagemodel::ImagePixels(copy.REP());
  for (int32_t j = 0; j < 4; ++j)
    for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(pixels[size_t(j)][size_t(i)], PatternPixel(12 + i, 13 + j, 2));
}

}  // namespace
