// Pixel accessors: windows read with every edge mode at every pixel width against the edge rules
// applied pixel by pixel, the buffer layouts, clipped window, row and fill writes, rows pulled from
// a source, runs across tiles, the tile cache's limit and RELEASETILES leaving no tile locked,
// copy on write of shared tiles, read accessors that do not write, and the row address of LOCATE.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "imagemodel.h"
#include "qv/qvimg.h"
#include "qv/qvimgaccess.h"
#include "qv/qvimgstore.h"
#include "qv/qvtile.h"
#include "qv/qvtilegrid.h"

namespace {

using imagemodel::ImagePixels;
using imagemodel::PatternImage;
using imagemodel::PatternPixel;
using imagemodel::PixelOf;

// Runs under the default limit of 0x1000000 bytes, while the largest test image here holds 70 * 45
// * 4 = 12600 bytes of pixels, so memory pressure is left to AccessorsUnderPressure. The accessors
// are owned by the tests, which delete them before the image goes out of scope.
class Accessors : public imagemodel::Library {};

// Neither side is a multiple of the tile size below. Tiles start at columns 0, 32, 64 and rows 0,
// 16, 32, so the last tile column holds 6 pixels across and the last tile row 13 down. A one-bit
// row also ends inside a byte, 70 = 8 * 8 + 6.
constexpr int32_t W = 70, H = 45;
const QVSIZE kTiles(32, 16);
// One, eight and 32 bits per pixel, one type for each branch of the helpers below. Type 3 shares
// the 32-bit accessor class with type 4, which the factory test checks.
const int16_t kTypes[] = {1, 2, 4};

int32_t Bits(int16_t type) { return qv::PixTypInfo(type).bitsPerPixel; }

// A pixel value that fits the type: a bit, a byte, or a whole word.
uint32_t Fit(uint32_t v, int16_t type) {
  // At one bit a nonzero value becomes 1, whatever its low bit is. 0x01020304 fits as 1, as 0x04
  // and as itself at 1, 8 and 32 bits.
  int32_t bits = Bits(type);
  return bits == 1 ? (v != 0 ? 1u : 0u) : (bits == 8 ? (v & 0xFF) : v);
}

// Window pixel (i, j) in a caller's buffer of that layout.
uint32_t BufferPixel(const std::vector<uint8_t>& buffer, int16_t type, int32_t ww, int16_t pad, int32_t i,
                     int32_t j) {
  int32_t bits = Bits(type);
  // The row length is rounded up to whole bytes, and with padding up to a multiple of four: 5 byte
  // pixels take 5 or 8 bytes.
  int64_t rowBytes = (int64_t(bits) * ww + 7) / 8;
  if (pad) rowBytes = (rowBytes + 3) / 4 * 4;
  if (bits == 1) {
    // Without padding, one-bit rows follow each other with no gap, even inside a byte. For a
    // window 3 wide, pixel (0, 1) is bit 3 of byte 0; padded, the row takes 4 bytes and the same
    // pixel is index 32, the top bit of byte 4.
    int64_t index = (pad ? rowBytes * 8 : ww) * j + i;
    return (buffer[size_t(index / 8)] >> (7 - index % 8)) & 1u;
  }
  if (bits == 8) return buffer[size_t(rowBytes * j + i)];
  // Rows of 32-bit pixels are already multiples of four bytes, so padding does not enter the
  // offset. The copy avoids reading a word through a byte pointer.
  uint32_t v;
  std::memcpy(&v, buffer.data() + 4 * (int64_t(ww) * j + i), 4);
  return v;
}

// The inverse of BufferPixel and bound to the same layout: a change to one must be made in the
// other, or written windows are built differently from how read ones are checked.
void SetBufferPixel(std::vector<uint8_t>& buffer, int16_t type, int32_t ww, int16_t pad, int32_t i, int32_t j,
                    uint32_t v) {
  int32_t bits = Bits(type);
  int64_t rowBytes = (int64_t(bits) * ww + 7) / 8;
  if (pad) rowBytes = (rowBytes + 3) / 4 * 4;
  if (bits == 1) {
    int64_t index = (pad ? rowBytes * 8 : ww) * j + i;
    // Pixel 0 of a byte is its top bit. The other seven bits are kept, so pixels can be set in any
    // order.
    uint8_t bit = uint8_t(0x80 >> (index % 8));
    buffer[size_t(index / 8)] =
        uint8_t(v ? buffer[size_t(index / 8)] | bit : buffer[size_t(index / 8)] & ~bit);
  } else if (bits == 8) {
    buffer[size_t(rowBytes * j + i)] = uint8_t(v);
  } else {
    std::memcpy(buffer.data() + 4 * (int64_t(ww) * j + i), &v, 4);
  }
}

// The edge rules, one coordinate at a time: the mapped coordinate, or -1 when it stays outside.
int64_t Mapped(int64_t v, int64_t n, int16_t mode) {
  // Mode 1 repeats the edge pixel, 2 mirrors about it without repeating it, 3 wraps round, and 0
  // leaves the coordinate outside. With n = 70, -2 mirrors to 2, 70 mirrors to 68, and -1 wraps to
  // 69.
  if (v >= 0 && v < n) return v;
  int64_t m = v;
  if (mode == 1) m = v < 0 ? 0 : n - 1;
  if (mode == 2) m = v < 0 ? -v : 2 * (n - 1) - v;
  if (mode == 3) m = v < 0 ? v + n : v - n;
  // A mirror or wrap is applied once. With n = 70, -100 gives 100 or -30, both still outside, so
  // the answer is -1 and the caller uses a fill value.
  return m >= 0 && m < n ? m : -1;
}

uint32_t ExpectedWindowPixel(int16_t type, int32_t x, int32_t y, int16_t h, int16_t v, int32_t columnFill,
                             int32_t rowFill) {
  // The row is decided before the column, so a corner pixel outside in both directions takes the
  // row fill. The column fill is used where the row maps into the image and the column does not.
  int64_t my = Mapped(y, H, v);
  if (my < 0) return Fit(uint32_t(rowFill), type);
  int64_t mx = Mapped(x, W, h);
  if (mx < 0) return Fit(uint32_t(columnFill), type);
  return PatternPixel(int32_t(mx), int32_t(my), type);
}

// Locks held on the image's tiles, raw and encoded, by anyone.
int32_t LocksHeld(QVIMGREP* image) {
  // The sum is what remains held when the call before it has returned, not the peak reached during
  // that call. A position without a tile adds nothing.
  int32_t locks = 0;
  for (int32_t down = 0; down < image->TILECOUNT().HEIGHT(); ++down)
    for (int32_t across = 0; across < image->TILECOUNT().WIDTH(); ++across) {
      QVTILE* tile = image->TILEAT(QVSIZE(across, down));
      if (tile) locks += tile->locks[0] + tile->locks[1];
    }
  return locks;
}

// ---- windows ----

TEST_F(Accessors, FactoriesChooseTheClassByPixelWidth) {
  for (int16_t type : {int16_t(1), int16_t(2), int16_t(3), int16_t(4)}) {
    QVIMG image(QVIMGREPCONSTRUCTOR2(QVSIZE(10, 10), QVPIXTYP(type), imagemodel::SpaceFor(type), QVSIZEANY));
    QVIMGACCESS* window = image->NEWREADACCESS(QVSIZE(3, 3), 0);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(dynamic_cast<QVIMGACCESS1*>(window) != nullptr, type == 1);
    EXPECT_EQ(dynamic_cast<QVIMGACCESS8*>(window) != nullptr, type == 2);
    EXPECT_EQ(dynamic_cast<QVIMGACCESS32*>(window) != nullptr, type >= 3);
    delete window;
    // A window with a zero side gives an accessor without window methods: its buffer size is 0,
    // GETWINDOW answers 0 and leaves the buffer as it was, and no rectangle filter comes from it.
    // The run tests use such accessors for READ, WRITE and FILL.
    QVIMGACCESS* basic = image->NEWWRITEACCESS(QVSIZE(0, 3), 1);
    ASSERT_NE(basic, nullptr);
    EXPECT_EQ(dynamic_cast<QVIMGWINDOWACCESS*>(basic), nullptr);
    std::vector<uint8_t> buffer(16, 0x5A);
    EXPECT_EQ(basic->BUFFERSIZE(), 0);
    EXPECT_EQ(basic->GETWINDOW(0, 0, buffer.data()), 0);
    EXPECT_EQ(buffer[0], 0x5A);
    int32_t x = 0, y = 0;
    EXPECT_EQ(basic->NEWRECTFILTER(&x, &y), nullptr);
    delete basic;
    // A window whose buffer cannot be counted in 32 bits is refused.
    EXPECT_EQ(image->NEWREADACCESS(QVSIZE(100000, 100000), 0), nullptr);
  }
  EXPECT_EQ(QVIMGNULL->NEWREADACCESS(QVSIZE(3, 3), 0), nullptr);  // no pixels
}

// The size is the row length in bytes, rounded to four when padded, times the rows. One-bit 33 by
// 2 takes 5 * 2 = 10 bytes, or 8 * 2 = 16 padded. Unpadded one-bit 3 by 3 counts 3 bytes, though
// its 9 pixels packed together fill just 2.
TEST_F(Accessors, BufferSizes) {
  struct {
    int16_t type;
    QVSIZE window;
    int16_t pad;
    int32_t bytes;
  } cases[] = {{2, {3, 3}, 0, 9},  {2, {3, 3}, 1, 12}, {2, {5, 2}, 1, 16},  {2, {4, 2}, 1, 8},
               {1, {3, 3}, 0, 3},  {1, {3, 3}, 1, 12}, {1, {33, 2}, 0, 10}, {1, {33, 2}, 1, 16},
               {4, {3, 3}, 0, 36}, {4, {3, 3}, 1, 36}};
  for (const auto& c : cases) {
    QVIMG image(
        QVIMGREPCONSTRUCTOR2(QVSIZE(10, 10), QVPIXTYP(c.type), imagemodel::SpaceFor(c.type), QVSIZEANY));
    QVIMGACCESS* window = image->NEWREADACCESS(c.window, c.pad);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->BUFFERSIZE(), c.bytes) << c.type << " " << c.window << " " << c.pad;
    delete window;
  }
}

// The documented cases, by hand.
TEST_F(Accessors, WindowAtTheCornerRepeatsOrFills) {
  QVIMG image(PatternImage(W, H, 2, kTiles));
  QVIMGACCESS* window = image->NEWREADACCESS(QVSIZE(3, 3), 0);
  std::vector<uint8_t> buffer(9);
  auto p = [](int32_t x, int32_t y) { return uint8_t(PatternPixel(x, y, 2)); };

  // The arguments are the column mode, the row mode, the column fill and the row fill. The
  // settings stay in force for later GETWINDOW calls until they are set again.
  window->SETWINDOW(1, 1, 0, 0);
  // The position names the window's top left pixel, so this covers columns and rows -1 to 1. The
  // answer is 1 because the window leaves the image, although every value is taken from an image
  // pixel.
  EXPECT_EQ(window->GETWINDOW(-1, -1, buffer.data()), 1);
  EXPECT_EQ(buffer, (std::vector<uint8_t>{p(0, 0), p(0, 0), p(1, 0), p(0, 0), p(0, 0), p(1, 0), p(0, 1),
                                          p(0, 1), p(1, 1)}));
  window->SETWINDOW(0, 0, 7, 9);
  EXPECT_EQ(window->GETWINDOW(-1, -1, buffer.data()), 1);
  EXPECT_EQ(buffer, (std::vector<uint8_t>{9, 9, 9, 7, p(0, 0), p(1, 0), 7, p(0, 1), p(1, 1)}));
  // Wholly inside, the answer is 0. Buffer element 4 is the centre of the 3 by 3 window, pixel
  // (11, 11).
  EXPECT_EQ(window->GETWINDOW(10, 10, buffer.data()), 0);
  EXPECT_EQ(buffer[4], p(11, 11));
  delete window;

  // This window fills three bytes of the nine-byte buffer, so the comparisons below look at the
  // first three alone.
  QVIMGACCESS* row = image->NEWREADACCESS(QVSIZE(3, 1), 0);
  row->SETWINDOW(2, 0, 0, 0);
  row->GETWINDOW(-2, 5, buffer.data());  // columns -2, -1, 0 mirrored about column 0
  EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 3),
            (std::vector<uint8_t>{p(2, 5), p(1, 5), p(0, 5)}));
  row->GETWINDOW(W - 2, 5, buffer.data());  // column W mirrored to W - 2
  EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 3),
            (std::vector<uint8_t>{p(W - 2, 5), p(W - 1, 5), p(W - 2, 5)}));
  row->SETWINDOW(3, 0, 0, 0);
  row->GETWINDOW(-1, 5, buffer.data());  // column -1 wrapped to W - 1
  EXPECT_EQ(buffer[0], p(W - 1, 5));
  delete row;
}

// Every edge mode in both directions, at every pixel width, padded and not, for windows that
// cross tiles, stick out of any side, lie wholly outside or wrap by more than the image.
TEST_F(Accessors, WindowsFollowTheEdgeRulesAtEveryPixelWidth) {
  // The 33-pixel window is wider than a tile, so at (30, 14) it covers columns 30 to 62 and rows
  // 14 to 16 and needs four tiles.
  const QVSIZE windows[] = {{3, 3}, {5, 2}, {1, 1}, {33, 3}};
  // At (75, 50) one mirror or wrap brings pixels back: column 75 becomes 63 or 5. At (-100, -100)
  // it does not for the rows: row -100 becomes 100 or -55 against 45 rows, so the row fill shows
  // unless the edge row is repeated.
  const QVSIZE places[] = {{-1, -1}, {-2, 43}, {68, -3}, {30, 14},
                           {69, 44}, {-5, 20}, {75, 50}, {-100, -100}};
  // In each pair the two fills differ at every pixel width, also after Fit reduces them to one bit
  // (1 and 0, then 0 and 1), so exchanged fills would be noticed.
  const struct { int32_t column, row; } fills[] = {{7, 0}, {0, 0x0A0B0C09}};
  for (int16_t type : kTypes) {
    QVIMG image(PatternImage(W, H, type, kTiles));
    for (QVSIZE size : windows)
      for (int16_t pad : {int16_t(0), int16_t(1)}) {
        QVIMGACCESS* window = image->NEWREADACCESS(size, pad);
        ASSERT_NE(window, nullptr);
        std::vector<uint8_t> buffer(size_t(window->BUFFERSIZE()));  // exactly: overruns show
        for (int16_t h = 0; h < 4; ++h)
          for (int16_t v = 0; v < 4; ++v)
            for (const auto& fill : fills) {
              // One accessor and one buffer serve all modes, fills and places, so a pixel that
              // GETWINDOW failed to set would keep the value of an earlier read.
              window->SETWINDOW(h, v, fill.column, fill.row);
              for (QVSIZE at : places) {
                SCOPED_TRACE(::testing::Message() << "type " << type << " window " << size << " pad " << pad
                                                  << " modes " << h << "," << v << " at " << at);
                int16_t answer = window->GETWINDOW(at.first, at.second, buffer.data());
                bool outside = false;
                for (int32_t j = 0; j < size.second; ++j)
                  for (int32_t i = 0; i < size.first; ++i) {
                    int32_t x = at.first + i, y = at.second + j;
                    // Judged on the coordinates before the edge rules, since GETWINDOW answers 1
                    // for a window that sticks out even when a mode maps all of it back.
                    outside |= x < 0 || x >= W || y < 0 || y >= H;
                    ASSERT_EQ(BufferPixel(buffer, type, size.first, pad, i, j),
                              ExpectedWindowPixel(type, x, y, h, v, fill.column, fill.row))
                        << "window pixel " << i << "," << j;
                  }
                EXPECT_EQ(answer, outside ? 1 : 0);
              }
            }
        delete window;
      }
  }
}

// ---- window writes ----

// The value the tests write at window pixel (i, j).
uint32_t Written(int32_t i, int32_t j, int16_t type) {
  // The step 3i + 5j is added to each of the four bytes. Pixel (2, 1) has step 11 and gives
  // 0x8B4B2B1B, or 0x1B at eight bits. The largest step used, 32 * 3 + 2 * 5 = 106, carries out of
  // no byte, and at one bit the value is always 1.
  return Fit(0x80402010u + uint32_t(i * 3 + j * 5) * 0x01010101u, type);
}

TEST_F(Accessors, WindowWritesAreClippedToTheImage) {
  // In order: over the top left corner, across a tile corner, over the bottom right corner, wholly
  // outside at both window sizes (columns up to -8), and starting just right of the last column.
  const QVSIZE places[] = {{-1, -1}, {30, 14}, {68, 43}, {-40, -40}, {W, 0}};
  for (int16_t type : kTypes)
    for (QVSIZE size : {QVSIZE(3, 3), QVSIZE(33, 3)})
      for (int16_t pad : {int16_t(0), int16_t(1)})
        for (QVSIZE at : places)
          for (int op = 0; op < 3; ++op) {  // PUTWINDOW, PUTROW of window row 1, FILLWINDOW
            SCOPED_TRACE(::testing::Message() << "type " << type << " window " << size << " pad " << pad
                                              << " at " << at << " operation " << op);
            // A new image for each case, so that the whole-image comparison below sees one write
            // alone.
            QVIMG image(PatternImage(W, H, type, kTiles));
            QVIMGACCESS* window = image->NEWWRITEACCESS(size, pad);
            std::vector<uint8_t> buffer(size_t(window->BUFFERSIZE()));
            for (int32_t j = 0; j < size.second; ++j)
              for (int32_t i = 0; i < size.first; ++i)
                SetBufferPixel(buffer, type, size.first, pad, i, j, Written(i, j, type));
            // PUTROW takes window row 1 as a row of its own, padded as rows between sources are.
            std::vector<uint8_t> row(size_t((int64_t(Bits(type)) * size.first + 31) / 32 * 4), 0);
            // The row is built with padding whatever the accessor's pad is: three one-bit pixels
            // take 4 bytes, 33 take 8.
            for (int32_t i = 0; i < size.first; ++i)
              SetBufferPixel(row, type, size.first, 1, i, 0, Written(i, 1, type));
            const uint32_t fill = 0x55AA33CC;
            if (op == 0) window->PUTWINDOW(at.first, at.second, buffer.data());
            if (op == 1) window->PUTROW(at.first, at.second, row.data());
            if (op == 2) window->FILLWINDOW(at.first, at.second, int32_t(fill));
            delete window;
            auto pixels = ImagePixels(image.REP());
            for (int32_t y = 0; y < H; ++y)
              for (int32_t x = 0; x < W; ++x) {
                int32_t i = x - at.first, j = y - at.second;
                // PUTROW covers one image row, at the given y itself, although its data are those
                // of window row 1. Clipping drops the outside part and does not shift the rest: at
                // (-1, -1) image pixel (0, 0) receives window pixel (1, 1).
                bool covered = i >= 0 && i < size.first && j >= 0 && j < (op == 1 ? 1 : size.second);
                uint32_t want = PatternPixel(x, y, type);
                if (covered)
                  want = op == 0 ? Written(i, j, type) : (op == 1 ? Written(i, 1, type) : Fit(fill, type));
                ASSERT_EQ(pixels[size_t(y)][size_t(x)], want) << x << "," << y;
              }
          }
}

TEST_F(Accessors, WriteFromPullsOneRowPerWindowRowOrOneForTheWindow) {
  for (int16_t pad : {int16_t(0), int16_t(1)}) {
    QVIMG image(PatternImage(W, H, 2, kTiles));
    QVIMGACCESS* window = image->NEWWRITEACCESS(QVSIZE(6, 3), pad);
    // Padded: three rows of six pixels; not padded: one row of eighteen, the window row after row.
    QVF* source = pad ? imagemodel::PatternSource(10, 20, 6, 3, 2, HUGRAY)
                      : imagemodel::PatternSource(10, 20, 18, 1, 2, HUGRAY);
    // The window covers columns 29 to 34 and rows 14 to 16, across a tile border both ways.
    // Without padding, window pixel (2, 1) is source pixel 1 * 6 + 2 = 8, pattern column 18.
    window->WRITEFROM(29, 14, source);
    delete window;
    delete source;
    auto pixels = ImagePixels(image.REP());
    for (int32_t j = 0; j < 3; ++j)
      for (int32_t i = 0; i < 6; ++i) {
        uint32_t want = pad ? PatternPixel(10 + i, 20 + j, 2) : PatternPixel(10 + j * 6 + i, 20, 2);
        ASSERT_EQ(pixels[size_t(14 + j)][size_t(29 + i)], want) << pad << " " << i << "," << j;
      }
    // The row just below the window keeps its pattern.
    EXPECT_EQ(pixels[17][29], PatternPixel(29, 17, 2));
  }
}

// A source whose rows are shorter than a window row gives only what its rows hold.
TEST_F(Accessors, WriteFromAShortSourceTakesOnlyItsPixels) {
  QVIMG image(PatternImage(W, H, 4, kTiles));
  QVIMGACCESS* window = image->NEWWRITEACCESS(QVSIZE(5, 2), 1);
  // Two pixels per row against a window row of five: columns 3 and 4 of the image are replaced, 5
  // to 7 keep their old pixels.
  QVF* source = imagemodel::PatternSource(40, 30, 2, 2, 4, HURGB);
  window->WRITEFROM(3, 4, source);
  delete window;
  delete source;
  auto pixels = ImagePixels(image.REP());
  for (int32_t j = 0; j < 2; ++j)
    for (int32_t i = 0; i < 5; ++i)
      EXPECT_EQ(pixels[size_t(4 + j)][size_t(3 + i)],
                i < 2 ? PatternPixel(40 + i, 30 + j, 4) : PatternPixel(3 + i, 4 + j, 4));
}

// A read accessor hands out pixels of tiles it has not made private: it writes nothing.
TEST_F(Accessors, ReadAccessorsDoNotWrite) {
  QVIMG image(PatternImage(W, H, 2, kTiles));
  QVIMG other = image;
  QVIMGACCESS* window = image->NEWREADACCESS(QVSIZE(3, 3), 0);
  std::vector<uint8_t> buffer(9, 1);
  window->PUTWINDOW(2, 2, buffer.data());
  window->PUTROW(2, 2, buffer.data());
  window->FILLWINDOW(2, 2, 1);
  window->WRITE(0, 0, 9, buffer.data());
  window->FILL(0, 1, 9, 1);
  delete window;
  // Columns 0 to 8 and rows 0 to 4 take in everything the five calls aimed at: the window at (2,
  // 2), the run in row 0 and the fill in row 1.
  auto pixels = ImagePixels(image.REP());
  for (int32_t y = 0; y < 5; ++y)
    for (int32_t x = 0; x < 9; ++x) ASSERT_EQ(pixels[size_t(y)][size_t(x)], PatternPixel(x, y, 2));
}

// ---- runs ----

struct RunCase {
  const char* why;
  int32_t x, y, count;
  int32_t pixels;  // in the run after clipping to the row
};

// A run's start must lie inside the image, and its length is cut at the row's end: from column 60,
// 100 pixels become 10. The run from column 5 reaches column 66 and so enters the tiles at 32 and
// 64. Most starts are not multiples of eight, so one-bit runs must be shifted to begin at the
// buffer's top bit.
const RunCase kRuns[] = {
    {"inside one tile", 3, 2, 20, 20},     {"across two tiles", 20, 5, 30, 30},
    {"across three tiles", 5, 17, 62, 62}, {"longer than the row", 60, 7, 100, 10},
    {"a whole row", 0, 44, 70, 70},        {"one pixel at the far corner", 69, 44, 1, 1},
};

TEST_F(Accessors, RunsReadWriteAndFillAcrossTiles) {
  for (int16_t type : kTypes)
    for (const RunCase& run : kRuns) {
      SCOPED_TRACE(::testing::Message() << run.why << ", type " << type);
      QVIMG image(PatternImage(W, H, type, kTiles));
      QVIMGACCESS* access = image->NEWWRITEACCESS(QVSIZE(0, 0), 0);
      int32_t bits = Bits(type);
      size_t bytes = size_t((int64_t(run.pixels) * bits + 7) / 8);
      std::vector<uint8_t> out(bytes + 8, 0xCC);
      // The unclipped count is passed on purpose of the check: the accessor does the cutting, and
      // the buffer has room for the clipped run plus eight guard bytes.
      access->READ(run.x, run.y, run.count, out.data());
      for (int32_t k = 0; k < run.pixels; ++k)
        ASSERT_EQ(PixelOf(out.data(), k, type), PatternPixel(run.x + k, run.y, type)) << "pixel " << k;
      EXPECT_EQ(out[bytes], 0xCC);  // nothing past the run

      // Writing the run back shifted by one row's pattern, then filling the next row's run.
      std::vector<uint8_t> in = fakefile::PatternRow(run.y + 1, run.x, run.pixels, type);
      access->WRITE(run.x, run.y, run.count, in.data());
      // The filled row must differ from the written one and lie in the image: the row above, or
      // row 1 for a run in row 0. For the runs in row 44 it is row 43.
      int32_t fillRow = run.y > 0 ? run.y - 1 : run.y + 1;
      access->FILL(run.x, fillRow, run.count, int32_t(0x01020304));
      delete access;
      auto pixels = ImagePixels(image.REP());
      for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
          bool inRun = x >= run.x && x < run.x + run.pixels;
          uint32_t want = PatternPixel(x, y, type);
          if (inRun && y == run.y) want = PatternPixel(x, y + 1, type);
          if (inRun && y == fillRow) want = Fit(0x01020304, type);
          ASSERT_EQ(pixels[size_t(y)][size_t(x)], want) << x << "," << y;
        }
    }
}

TEST_F(Accessors, RunsOutsideTheImageDoNothing) {
  QVIMG image(PatternImage(W, H, 2, kTiles));
  QVIMGACCESS* access = image->NEWWRITEACCESS(QVSIZE(0, 0), 0);
  std::vector<uint8_t> out(16, 0xCC);
  // A run that starts outside is dropped whole, unlike a window, which is clipped. The run from
  // column -1 would reach columns 0 to 2, yet pixel (0, 0) keeps its value.
  for (QVSIZE at : {QVSIZE(-1, 0), QVSIZE(W, 0), QVSIZE(0, -1), QVSIZE(0, H)}) {
    access->READ(at.first, at.second, 4, out.data());
    access->WRITE(at.first, at.second, 4, out.data());
    access->FILL(at.first, at.second, 4, 0);
  }
  access->READ(0, 0, 0, out.data());
  EXPECT_EQ(out, std::vector<uint8_t>(16, 0xCC));
  delete access;
  auto pixels = ImagePixels(image.REP());
  EXPECT_EQ(pixels[0][0], PatternPixel(0, 0, 2));
  EXPECT_EQ(pixels[H - 1][W - 1], PatternPixel(W - 1, H - 1, 2));
}

// ---- tiles held ----

TEST_F(Accessors, ReleaseTilesLeavesNoTileLocked) {
  QVIMG image(PatternImage(W, H, 4, kTiles));
  QVIMGACCESS* access = image->NEWWRITEACCESS(QVSIZE(3, 3), 1);
  std::vector<uint8_t> buffer(size_t(access->BUFFERSIZE()));
  int32_t across = image->TILECOUNT().WIDTH();
  for (int32_t y = -2; y < H; y += 7)
    for (int32_t x = -2; x < W; x += 11) {
      access->GETWINDOW(x, y, buffer.data());
      // The start is moved into the image because a run from a negative position does nothing and
      // would take no tile. Five 32-bit pixels need 20 of the buffer's 36 bytes.
      access->READ(x < 0 ? 0 : x, y < 0 ? 0 : y, 5, buffer.data());
      EXPECT_LE(LocksHeld(image.REP()), 4 + across);  // the tile cache and one tile row
    }
  EXPECT_GT(LocksHeld(image.REP()), 0);
  access->RELEASETILES();
  EXPECT_EQ(LocksHeld(image.REP()), 0);
  EXPECT_NE(access->LOCATE(0, 0), nullptr);  // locks its tile again
  EXPECT_EQ(LocksHeld(image.REP()), 1);
  // With a limit of one, a window across tiles must give up one tile before keeping the next. The
  // window at column 63 covers 63 to 65, on both sides of the border at 64.
  access->SETTILELIMIT(1);
  for (int32_t x = 0; x < W; x += 9) {
    access->GETWINDOW(x, 20, buffer.data());
    EXPECT_LE(LocksHeld(image.REP()), 1);
  }
  access->SETTILELIMIT(0);  // taken as 1
  // Columns 31 to 33 and rows 15 to 17 touch four tiles, the hardest case for a limit of one.
  access->GETWINDOW(31, 15, buffer.data());
  EXPECT_LE(LocksHeld(image.REP()), 1);
  delete access;
  EXPECT_EQ(LocksHeld(image.REP()), 0);
  auto pixels = ImagePixels(image.REP());
  EXPECT_EQ(pixels[20][40], PatternPixel(40, 20, 4));
}

TEST_F(Accessors, WriteAccessorMakesSharedTilesPrivate) {
  QVIMG first(PatternImage(W, H, 2, kTiles));
  QVIMG second = first;
  // From here second can be changed apart from first; the accessor must copy a tile still shared
  // between them before writing, or the change would show in both.
  ASSERT_TRUE(second.UNSHARE());
  QVIMGACCESS* access = second->NEWWRITEACCESS(QVSIZE(3, 3), 0);
  std::vector<uint8_t> buffer(9, 1);
  // The window touches four tiles and the fill below three more, so both ways of writing meet
  // shared tiles.
  access->PUTWINDOW(30, 14, buffer.data());
  access->FILL(0, 40, 70, 2);
  delete access;
  auto a = ImagePixels(first.REP());
  auto b = ImagePixels(second.REP());
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) {
      ASSERT_EQ(a[size_t(y)][size_t(x)], PatternPixel(x, y, 2)) << x << "," << y;
      uint32_t want = PatternPixel(x, y, 2);
      if (x >= 30 && x < 33 && y >= 14 && y < 17) want = 1;
      if (y == 40) want = 2;
      ASSERT_EQ(b[size_t(y)][size_t(x)], want) << x << "," << y;
    }
}

// Word w of row r lies at LOCATE's answer + 4 w, for the tile holding that word.
TEST_F(Accessors, LocateAnswersTheRowAddressOfWordZero) {
  for (int16_t type : kTypes) {
    QVIMG image(PatternImage(W, H, type, kTiles));
    QVIMGACCESS* access = image->NEWREADACCESS(QVSIZE(0, 0), 0);
    // A word holds 32, 8 or 1 pixels, which makes the last word 2, 8 or 69 for 70 columns.
    int32_t perWord = 32 / Bits(type);
    int32_t lastWord = (W - 1) / perWord;
    for (int32_t r : {0, 15, 16, 44})
      for (int32_t w = 0; w <= lastWord; ++w) {
        // The answer is the address word 0 would have if the whole row lay in one piece, so it may
        // be used only at the words of the tile asked for. At eight bits, word 5 holds pixels 40
        // to 47 of the second tile and is read at row + 20.
        auto* row = static_cast<const uint8_t*>(access->LOCATE(w, r));
        ASSERT_NE(row, nullptr);
        // The second condition stops at the image's edge: at eight bits word 8 holds pixels 64 to
        // 69, six of its eight.
        for (int32_t k = 0; k < perWord && w * perWord + k < W; ++k)
          ASSERT_EQ(PixelOf(row + 4 * w, k, type), PatternPixel(w * perWord + k, r, type)) << w << "," << r;
      }
    EXPECT_EQ(access->LOCATE(lastWord + 1, 0), nullptr);
    EXPECT_EQ(access->LOCATE(0, H), nullptr);
    EXPECT_EQ(access->LOCATE(-1, 0), nullptr);
    delete access;
  }
}

// Under a memory limit far below the image, with the checkpoint file, windows and runs still see
// every pixel exactly, also while tiles go to the file and come back.
class AccessorsUnderPressure : public imagemodel::Library {
 protected:
  AccessorsUnderPressure() {
    // Set in the constructor because SetUp, which runs later, hands both values to QVENTER. The
    // limit has room for the pixels of four 32-bit tiles of 32 by 16, 2048 bytes each.
    memoryLimit = 8192;
    blockSize = 4096;
  }
};

TEST_F(AccessorsUnderPressure, WindowsAndRunsStayExact) {
  // The image has 10 by 13 tiles. One full row crosses ten of them, 20480 bytes of pixels against
  // the limit of 8192, so a single READ cannot have all its tiles in memory together.
  const int32_t w = 300, h = 200;
  QVIMG image(PatternImage(w, h, 4, QVSIZE(32, 16)));
  QVIMGACCESS* access = image->NEWREADACCESS(QVSIZE(3, 3), 0);
  access->SETWINDOW(1, 1, 0, 0);
  std::vector<uint8_t> buffer(36);
  std::vector<uint8_t> run(4 * w);
  for (int32_t y = 0; y < h; y += 13) {
    access->READ(0, y, w, run.data());
    for (int32_t x = 0; x < w; ++x)
      ASSERT_EQ(PixelOf(run.data(), x, 4), PatternPixel(x, y, 4)) << x << "," << y;
    for (int32_t x = 0; x < w; x += 17) {
      access->GETWINDOW(x - 1, y - 1, buffer.data());
      for (int32_t j = 0; j < 3; ++j)
        for (int32_t i = 0; i < 3; ++i) {
          // Mode 1 in both directions equals clamping the coordinate. The window is centred on (x,
          // y), and with these steps it leaves the image only at the left and the top, where x or
          // y is 0.
          int32_t px = std::clamp(x - 1 + i, 0, w - 1), py = std::clamp(y - 1 + j, 0, h - 1);
          ASSERT_EQ(PixelOf(buffer.data(), j * 3 + i, 4), PatternPixel(px, py, 4)) << x << "," << y;
        }
    }
  }
  delete access;
  EXPECT_GT(QVREP->TILEMEMORYUSED(18), 0u);  // tiles did go to the checkpoint file
}

}  // namespace
