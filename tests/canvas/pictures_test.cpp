// In-memory pictures: pixel blocks and their sizes, clipping, transfer, pictures without pixels,
// clones, pasting row sources, merging, and the buffers on the two planes of an RGBPLUSAPICTURE.
#include <gtest/gtest.h>

#include <vector>

#include "canvastest.h"
#include "rowsource.h"

namespace {

using canvastest::Buffer;
using canvastest::CanvasTest;
using canvastest::Make;
using canvastest::NumberedRows;

// Tests make pictures in several colour models, drive them through ICANVAS calls such as PASTE,
// TRANSFER and MERGERECT, and read the result back through IPICBUF buffers or, where memory sizes
// matter, through PictureLayout. Pictures and buffers are counted objects that the tests release.
// Row sources follow other rules: PASTE deletes the one it is given, PUTRECT leaves it to the
// caller, and a pipe from PIPELINE or RECTSTREAM is deleted by the test. The destroyed counter and
// the allocation fault outlive a test, so the counter is zeroed before use and the fault is reset
// after it.
class Pictures : public CanvasTest {};

// A stride is the width rounded up to a multiple of 4 pixels, times the bytes of a pixel, and the
// block adds 4 pixels after the last row. RGBDIBMODEL at 5 x 1 gives 8 * 3 = 24 bytes a row and 24
// + 4 * 3 = 36 in all. With no rows only the spare pixels are left, 4 * 6 = 24 bytes for HLSMODEL.
TEST_F(Pictures, BlocksAndStrides) {
  struct Case {
    const char* why;
    const GUID* model;
    uint16_t w, h;
    // Bytes from one row to the next, kept in 32 bits because the RGBAMODEL case reaches 8192 * 8
    // = 65536.
    uint32_t stride;
    size_t block;
  } cases[] = {
      {"24-bit rows of a width rounded up to 4, four pixels to spare", &CLSID_RGBDIBMODEL, 5, 1, 24, 36},
      {"8-bit rows", &CLSID_MONO8DIBMODEL, 5, 1, 8, 12},
      {"48-bit pixels", &CLSID_RGBMODEL, 5, 2, 48, 48 * 2 + 24},
      {"16-bit grey", &CLSID_MONOINTMODEL, 1, 3, 8, 8 * 3 + 8},
      {"a stride past 16 bits", &CLSID_RGBAMODEL, 8192, 2, 65536, 65536 * 2 + 32},
      {"no rows", &CLSID_HLSMODEL, 4, 0, 24, 24},
  };
  for (const Case& c : cases) {
    ICANVAS* picture = Make(*c.model, c.w, c.h);
    ASSERT_NE(picture, nullptr) << c.why;
    uint32_t stride = 0;
    size_t block = 0;
    ASSERT_TRUE(canvas::testing::PictureLayout(picture, &stride, &block));
    EXPECT_EQ(stride, c.stride) << c.why;
    EXPECT_EQ(block, c.block) << c.why;
    EXPECT_EQ(picture->WIDTH(), c.w);
    EXPECT_EQ(picture->HEIGHT(), c.h);
    picture->RELEASE();
  }
}

// Uses the last pixel of the last row, where offsets are largest: it starts 8191 * 8 = 65528 bytes
// into a row of 65536, so neither the stride nor the end of the row fits in 16 bits.
TEST_F(Pictures, AWideRgbaPictureKeepsItsFarPixels) {
  ICANVAS* picture = Make(CLSID_RGBAMODEL, 8192, 2);
  IPICBUF* buffer = Buffer(picture, CLSID_RGBAMODEL);
  const int16_t pixel[4] = {1, 2, 3, 4};
  ASSERT_NE(buffer->PUTPIXEL(pixel, 8191, 1), nullptr);
  int16_t back[4] = {};
  ASSERT_NE(buffer->COPYPIXEL(back, 8191, 1), nullptr);
  EXPECT_EQ(std::memcmp(back, pixel, 8), 0);
  buffer->RELEASE();
  picture->RELEASE();
}

// A picture whose pixels can't be allocated falls back to 0 x 0, whether it is new or already had
// a size.
TEST_F(Pictures, PixelsThatCannotBeHadLeaveNoSize) {
  ICANVAS* picture = nullptr;
  // Both halves of the size are 65535, so at 8 bytes a pixel the block would need about 34 GB. The
  // call fails but still stores a picture, which stays usable for ALLOCATESIZE and has to be
  // released.
  EXPECT_EQ(MAKEPICTURE(CLSID_RGBAMODEL, 0xFFFFFFFFu, &picture), E_OUTOFMEMORY);
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(picture->WIDTH(), 0);
  EXPECT_EQ(picture->HEIGHT(), 0);
  ASSERT_TRUE(picture->ALLOCATESIZE(3, 3));
  // The next allocation is made to fail. The 3 x 3 pixels are not kept as a fallback: width,
  // stride and block all read 0 afterwards.
  canvas::testing::FailAfter(0);
  EXPECT_FALSE(picture->ALLOCATESIZE(4, 4));
  canvas::testing::ResetFaults();
  EXPECT_EQ(picture->WIDTH(), 0);
  // Both start at 1 so that the zeros below must have been written by PictureLayout.
  uint32_t stride = 1;
  size_t block = 1;
  ASSERT_TRUE(canvas::testing::PictureLayout(picture, &stride, &block));
  EXPECT_EQ(stride, 0u);
  EXPECT_EQ(block, 0u);
  picture->RELEASE();
}

// CLIPRECT cuts the first rectangle to the picture and moves the second by the same amount times
// the scale between them. In the enlargement case the scale is 8 / 4 = 2, so cutting 2 columns on
// the left moves ox to 4 and shrinks ow from 8 to 4. A true answer does not promise any area: it
// turns false for a zero size or when both width and height are cut away, so a caller must still
// expect one of them to be 0.
TEST_F(Pictures, ClipRect) {
  struct Case {
    const char* why;
    int16_t x, y;
    uint16_t w, h;
    int16_t ox, oy;
    uint16_t ow, oh;
    // When set, the same two variables are passed as both pairs of sizes, so a cut must count once
    // although it is written through two pointers. From -2 with width 10 the left cut leaves 8 and
    // the right edge of the 6-wide picture leaves 6, not less.
    bool same;  // one pair of size variables for both rectangles
    BOOL answer;
    int16_t x2, y2;
    uint16_t w2, h2;
    int16_t ox2, oy2;
    uint16_t ow2, oh2;
  } cases[] = {
      {"left edge, shared sizes", -2, 0, 10, 5, 0, 0, 0, 0, true, TRUE, 0, 0, 6, 5, 2, 0, 6, 5},
      {"a reduction rewrites the other width", 0, 0, 10, 5, 0, 0, 3, 5, false, TRUE, 0, 0, 6, 5, 0, 0, 2, 5},
      {"reduction by 3 of width 10", 0, 0, 10, 2, 0, 0, 3, 2, false, TRUE, 0, 0, 6, 2, 0, 0, 2, 2},
      {"an enlargement moves the other rectangle further", -2, -1, 4, 4, 0, 0, 8, 8, false, TRUE, 0, 0, 2, 3, 4, 2,
       4, 6},
      {"zero size", 0, 0, 0, 5, 0, 0, 1, 1, false, FALSE, 0, 0, 0, 5, 0, 0, 1, 1},
      {"right of the picture: one side gone still answers true", 7, 0, 3, 3, 0, 0, 3, 3, true, TRUE, 7, 0, 0, 3, 0, 0,
       0, 3},
      {"both sides gone", 7, 6, 3, 3, 0, 0, 3, 3, true, FALSE, 7, 6, 0, 0, 0, 0, 0, 0},
      {"below the picture", 0, 9, 3, 3, 0, 0, 3, 3, true, TRUE, 0, 9, 3, 0, 0, 0, 3, 0},
  };
  ICANVAS* picture = Make(CLSID_MONO8DIBMODEL, 6, 5);
  for (const Case& c : cases) {
    int16_t x = c.x, y = c.y, ox = c.ox, oy = c.oy;
    uint16_t w = c.w, h = c.h, ow = c.ow, oh = c.oh;
    BOOL answer = c.same ? picture->CLIPRECT(&x, &y, &w, &h, &ox, &oy, &w, &h)
                         : picture->CLIPRECT(&x, &y, &w, &h, &ox, &oy, &ow, &oh);
    // The separate copies were not passed in this case, so they take the shared result before the
    // comparison.
    if (c.same) ow = w, oh = h;
    EXPECT_EQ(answer, c.answer) << c.why;
    // After a false answer the rectangles carry no promise, so the expected values in those rows
    // are not compared.
    if (!answer) continue;
    EXPECT_EQ((std::vector<int>{x, y, w, h, ox, oy, ow, oh}),
              (std::vector<int>{c.x2, c.y2, c.w2, c.h2, c.ox2, c.oy2, c.ow2, c.oh2}))
        << c.why;
  }
  // With w = 10 and ow = 3 the scale is -3 and ow becomes 4 on a wide enough picture.
  ICANVAS* wide = Make(CLSID_MONO8DIBMODEL, 20, 2);
  int16_t x = 0, y = 0, ox = 0, oy = 0;
  uint16_t w = 10, h = 1, ow = 3, oh = 1;
  EXPECT_TRUE(wide->CLIPRECT(&x, &y, &w, &h, &ox, &oy, &ow, &oh));
  // Nothing is cut here, yet the width is still rewritten: 10 / 3 is rounded up to 4. In the table
  // the same sizes on a 6-wide picture give 6 / 3 = 2.
  EXPECT_EQ(ow, 4);
  wide->RELEASE();
  picture->RELEASE();
}

// Reads one byte of an 8-bit picture through a buffer opened just for this call, so it sees the
// pixels the picture holds now, even after a PASTE or TRANSFER has changed them.
uint8_t ByteAt(ICANVAS* picture, int16_t x, int16_t y) {
  IPICBUF* buffer = Buffer(picture, CLSID_MONO8DIBMODEL, 0);
  // A value no test expects, so a read that stores nothing shows up as a mismatch instead of
  // passing as black.
  uint8_t value = 0xEE;
  buffer->COPYPIXEL(&value, x, y);
  buffer->RELEASE();
  return value;
}

// A source placed partly outside loses the rows and columns that fall off, and the rest keeps its
// place.
TEST_F(Pictures, PasteAboveTheTopWritesTheLastRows) {
  ICANVAS* picture = Make(CLSID_MONO8DIBMODEL, 3, 8);
  canvastest::destroyed = 0;
  // Every byte of source row r holds 100 + r. Pasted at y = -4, rows 4 to 9 land on picture rows 0
  // to 5, so picture row y reads 104 + y and row 6 keeps its 0.
  auto* source = new NumberedRows(3, 10, 2, HUGRAY, 100);
  ASSERT_EQ(picture->PASTE(source, 0, -4, 0), S_OK);
  EXPECT_EQ(canvastest::destroyed, 1);
  for (int16_t y = 0; y < 6; ++y) EXPECT_EQ(ByteAt(picture, 1, y), 104 + y) << y;
  EXPECT_EQ(ByteAt(picture, 1, 6), 0);
  // Left of the picture: the source's first columns are skipped.
  auto* shifted = new NumberedRows(4, 2, 2, HUGRAY, 50);
  // Four columns pasted at x = -2 leave only two inside, so columns 0 and 1 are written and column
  // 2 stays 0.
  ASSERT_EQ(picture->PASTE(shifted, -2, 6, 0), S_OK);
  EXPECT_EQ(ByteAt(picture, 0, 6), 50);
  EXPECT_EQ(ByteAt(picture, 1, 7), 51);
  EXPECT_EQ(ByteAt(picture, 2, 7), 0);
  picture->RELEASE();
}

TEST_F(Pictures, PutRectConvertsWithoutTakingTheSource) {
  ICANVAS* picture = Make(CLSID_RGBDIBMODEL, 8, 2);
  canvastest::destroyed = 0;
  // A bitonal source needs a conversion stage; the stage goes, the source stays.
  auto* source = new NumberedRows(8, 2, 1, HUBITONAL, 0xFF);
  ASSERT_EQ(picture->PUTRECT(source, 0, 0), S_OK);
  EXPECT_EQ(canvastest::destroyed, 0);
  // PUTRECT leaves the source with both rows to give again, which is what lets the PASTE below
  // read the same object once more.
  EXPECT_EQ(source->ROWSREMAINING(), 2);
  IPICBUF* buffer = Buffer(picture, CLSID_RGBDIBMODEL);
  uint8_t bgr[3] = {};
  buffer->COPYPIXEL(bgr, 3, 0);
  EXPECT_EQ(bgr[0], 255);  // row 0 is all ones: white
  // The row value is a byte, so 0xFF + 1 wraps to 0x00 and the eight one-bit pixels of row 1 are
  // black.
  buffer->COPYPIXEL(bgr, 3, 1);
  EXPECT_EQ(bgr[0], 0);  // row 1: 0x00
  buffer->RELEASE();
  // PASTE of the same kind of source deletes stage and source once.
  ASSERT_EQ(picture->PASTE(source, 0, 0, 0), S_OK);
  EXPECT_EQ(canvastest::destroyed, 1);
  picture->RELEASE();
}

// With the last argument of PASTE set to 1, grey rows go into the alpha channel and the colours
// stay as they were.
TEST_F(Pictures, PastingAlphaWritesOnlyTheAlpha) {
  ICANVAS* picture = Make(CLSID_RGBAMODEL, 2, 1);
  IPICBUF* buffer = Buffer(picture, CLSID_RGBAMODEL);
  const int16_t red[4] = {4080, 0, 0, 4080};
  buffer->SETRECT(red, 0, 0, 2, 1);
  // Grey runs to 255 and RGBAMODEL channels to 4080, a factor of 16, so 51 becomes 816. The buffer
  // opened before the paste sees the new alpha.
  ASSERT_EQ(picture->PASTE(new NumberedRows(2, 1, 2, HUGRAY, 51), 0, 0, 1), S_OK);
  int16_t back[4] = {};
  buffer->COPYPIXEL(back, 1, 0);
  EXPECT_EQ((std::vector<int>(back, back + 4)), (std::vector<int>{4080, 0, 0, 816}));
  buffer->RELEASE();
  picture->RELEASE();
}

TEST_F(Pictures, TransferTakesThePixelsAndLeavesTheSize) {
  ICANVAS* from = Make(CLSID_HLSMODEL, 3, 2);
  ICANVAS* to = Make(CLSID_HLSMODEL, 1, 1);
  ICANVAS* other = Make(CLSID_RGBMODEL, 1, 1);
  // Pictures of different models refuse the transfer. This comes first, while the source still
  // owns its pixels, and the refusal leaves them there for the transfer that follows.
  EXPECT_EQ(other->TRANSFER(from), E_NOTIMPL);
  ASSERT_EQ(to->TRANSFER(from), S_OK);
  // The receiver drops its own 1 x 1 size and takes 3 x 2 along with the pixels.
  EXPECT_EQ(to->WIDTH(), 3);
  EXPECT_EQ(from->WIDTH(), 3);
  uint32_t stride;
  size_t block;
  canvas::testing::PictureLayout(from, &stride, &block);
  EXPECT_EQ(block, 0u);
  // A picture with a size but no pixels: its buffers answer null, copies from it are black,
  // its clone is black at its size.
  IPICBUF* buffer = Buffer(from, CLSID_HLSMODEL);
  EXPECT_EQ(buffer->GETPIXELS(0, 0, 1), nullptr);
  EXPECT_EQ(buffer->GETADDRESS(0, 0, 1), nullptr);
  buffer->RELEASE();
  IPICBUF* translating = Buffer(from, CLSID_RGBMODEL);
  // A buffer that has to translate also answers null when there is nothing to translate from.
  EXPECT_EQ(translating->GETADDRESS(0, 0, 1), nullptr);
  translating->RELEASE();
  IPICBUF* filled = Buffer(to, CLSID_HLSMODEL);
  const int16_t grey[3] = {0, 2000, 0};
  // The target is made non-black first, so the zeros read back prove that COPYRECT wrote black and
  // did not just skip a source without pixels.
  filled->SETRECT(grey, 0, 0, 3, 2);
  ASSERT_EQ(to->COPYRECT(0, 0, 3, 2, from, 0, 0), S_OK);
  int16_t back[3] = {9, 9, 9};
  filled->COPYPIXEL(back, 2, 1);
  EXPECT_EQ((std::vector<int>(back, back + 3)), (std::vector<int>{0, 0, 0}));
  filled->RELEASE();
  ICANVAS* clone = nullptr;
  ASSERT_EQ(from->CLONE(&clone), S_OK);
  EXPECT_EQ(clone->WIDTH(), 3);
  canvas::testing::PictureLayout(clone, &stride, &block);
  // The clone gets a block of its own although the picture it was made from has none.
  EXPECT_GT(block, 0u);
  clone->RELEASE();
  for (ICANVAS* p : {from, to, other}) p->RELEASE();
}

// An RGBPLUSAMODEL picture keeps colour and alpha in separate planes, and TRANSFER moves one at a
// time: the model of the other picture decides which.
TEST_F(Pictures, PlaneTransfers) {
  ICANVAS* plus = Make(CLSID_RGBPLUSAMODEL, 2, 2);
  IPICBUF* rgba = Buffer(plus, CLSID_RGBPLUSAMODEL, 0);
  const uint8_t pixel[4] = {10, 20, 30, 40};
  rgba->SETRECT(pixel, 0, 0, 2, 2);
  rgba->RELEASE();
  ICANVAS* colour = Make(CLSID_RGBDIBMODEL, 1, 1);
  ICANVAS* alpha = Make(CLSID_ALPHA8DIBMODEL, 1, 1);
  ICANVAS* hls = Make(CLSID_HLSMODEL, 1, 1);
  ASSERT_EQ(colour->TRANSFER(plus), S_OK);
  // The alpha plane can still be taken after the colour plane has gone, since neither transfer
  // touches the other plane.
  ASSERT_EQ(alpha->TRANSFER(plus), S_OK);
  EXPECT_EQ(alpha->TRANSFER(hls), E_NOTIMPL);
  // Position (1, 1) exists only because the 1 x 1 alpha picture took over the 2 x 2 size.
  EXPECT_EQ(ByteAt(alpha, 1, 1), 40);
  IPICBUF* dib = Buffer(colour, CLSID_RGBDIBMODEL);
  uint8_t bgr[3] = {};
  dib->COPYPIXEL(bgr, 1, 1);
  // The joined pixel is R, G, B, A and the colour plane is B, G, R, so 10, 20, 30 comes out
  // reversed.
  EXPECT_EQ((std::vector<int>(bgr, bgr + 3)), (std::vector<int>{30, 20, 10}));
  dib->RELEASE();
  // And back: the colour plane from an RGBDIBMODEL picture, the alpha plane from an alpha one.
  ASSERT_EQ(plus->TRANSFER(colour), S_OK);
  ASSERT_EQ(plus->TRANSFER(alpha), S_OK);
  IPICBUF* back = Buffer(plus, CLSID_RGBPLUSAMODEL, 0);
  uint8_t got[4] = {};
  // Reading a joined pixel needs both planes, so this also shows that each came back to its place.
  ASSERT_NE(back->COPYPIXEL(got, 0, 1), nullptr);
  EXPECT_EQ(std::memcmp(got, pixel, 4), 0);
  back->RELEASE();
  for (ICANVAS* p : {plus, colour, alpha, hls}) p->RELEASE();
}

TEST_F(Pictures, PlaneBuffers) {
  ICANVAS* plus = Make(CLSID_RGBPLUSAMODEL, 3, 1);
  IPICBUF* rgba = Buffer(plus, CLSID_RGBPLUSAMODEL, 0);
  // No stored bytes have the R, G, B, A layout this buffer offers, so its pixels are joined from
  // the two planes on reading and split on writing.
  EXPECT_FALSE(rgba->ISDIRECT());
  EXPECT_EQ(rgba->PICTURE(), plus);
  const uint8_t pixel[4] = {1, 2, 3, 4};
  ASSERT_NE(rgba->PUTPIXEL(pixel, 1, 0), nullptr);
  uint8_t got[4] = {};
  EXPECT_EQ(std::memcmp(rgba->GETPIXEL(1, 0), pixel, 4), 0);
  // GETPIXELS starts at x = 0, so the pixel at x = 1 lies 4 bytes in.
  EXPECT_EQ(std::memcmp(static_cast<uint8_t*>(rgba->GETPIXELS(0, 0, 3)) + 4, pixel, 4), 0);
  ASSERT_NE(rgba->COPYPIXEL(got, 1, 0), nullptr);
  EXPECT_EQ(std::memcmp(got, pixel, 4), 0);
  // Colours written through the colour plane's buffer are opaque.
  IPICBUF* colour = Buffer(plus, CLSID_RGBDIBMODEL, 0);
  const uint8_t bgr[3] = {7, 8, 9};
  ASSERT_NE(colour->PUTPIXEL(bgr, 1, 0), nullptr);
  ASSERT_NE(colour->SETPIXELS(bgr, 2, 0, 1), nullptr);
  // Pixel 1 had alpha 4 from the joined write and pixel 2 had not been written at all. Both now
  // read 255, so PUTPIXEL and SETPIXELS each set the alpha along with the colour.
  rgba->COPYPIXELS(got, 1, 0, 1);
  EXPECT_EQ((std::vector<int>(got, got + 4)), (std::vector<int>{9, 8, 7, 255}));
  rgba->COPYPIXELS(got, 2, 0, 1);
  EXPECT_EQ(got[3], 255);
  // The alpha buffer answers the whole picture and writes only alpha.
  IPICBUF* alpha = Buffer(plus, CLSID_ALPHA8MODEL, 1);
  EXPECT_EQ(alpha->PICTURE(), plus);
  const uint8_t half = 128;
  ASSERT_NE(alpha->PUTPIXEL(&half, 1, 0), nullptr);
  rgba->COPYPIXELS(got, 1, 0, 1);
  EXPECT_EQ((std::vector<int>(got, got + 4)), (std::vector<int>{9, 8, 7, 128}));
  // A request in a packed-alpha model goes through the joined buffer.
  IPICBUF* ints = Buffer(plus, CLSID_RGBAINTMODEL, 1);
  int16_t words[4] = {};
  ASSERT_NE(ints->COPYPIXEL(words, 1, 0), nullptr);
  EXPECT_EQ((std::vector<int>(words, words + 4)), (std::vector<int>{9, 8, 7, 128}));
  IPICBUF* refused = nullptr;
  // The same model is refused when the last argument is 0 instead of 1.
  EXPECT_EQ(plus->MAKEPICBUF(CLSID_RGBAINTMODEL, 0, &refused), E_NOTIMPL);
  for (IPICBUF* b : {rgba, colour, alpha, ints}) b->RELEASE();
  plus->RELEASE();
}

// Source colours are added without being scaled by their own alpha, so they must already be
// multiplied by it.
TEST_F(Pictures, MergeRect) {
  ICANVAS* to = Make(CLSID_RGBAMODEL, 3, 1);
  ICANVAS* from = Make(CLSID_RGBAMODEL, 3, 1);
  IPICBUF* d = Buffer(to, CLSID_RGBAMODEL);
  IPICBUF* s = Buffer(from, CLSID_RGBAMODEL);
  const int16_t base[4] = {1000, 2000, 3000, 4080};
  d->SETRECT(base, 0, 0, 3, 1);
  // One pixel for each case. The first has bright colours with alpha 0 to show that alpha 0 skips
  // the pixel even when its colours are not 0. For the third, half of 1000, 2000, 3000 plus 1020,
  // 0, 2040 gives 1520, 1000, 3540, and the alpha is 2040 + 2040 = 4080.
  const int16_t pixels[12] = {4000, 4000, 4000, 0, 500, 600, 700, 4080, 1020, 0, 2040, 2040};
  s->PUTPIXELS(pixels, 0, 0, 3);
  ASSERT_EQ(to->MERGERECT(0, 0, 3, 1, from, 0, 0), S_OK);
  int16_t out[12] = {};
  d->COPYPIXELS(out, 0, 0, 3);
  // Alpha 0 leaves the destination, 4080 replaces it, 2040 is s + d * (4080 - a) / 4080.
  EXPECT_EQ((std::vector<int>(out, out + 12)),
            (std::vector<int>{1000, 2000, 3000, 4080, 500, 600, 700, 4080, 1520, 1000, 3540, 4080}));
  // A source without alpha is a copy.
  ICANVAS* opaque = Make(CLSID_RGBMODEL, 3, 1);
  ASSERT_EQ(to->MERGERECT(0, 0, 3, 1, opaque, 0, 0), S_OK);
  d->COPYPIXELS(out, 0, 0, 1);
  // The new RGBMODEL picture is black, and copying it sets the alpha to full.
  EXPECT_EQ((std::vector<int>(out, out + 4)), (std::vector<int>{0, 0, 0, 4080}));
  // The 8-bit path: an RGBPLUSAPICTURE over a 24-bit picture.
  ICANVAS* dib = Make(CLSID_RGBDIBMODEL, 2, 1);
  IPICBUF* dibBuffer = Buffer(dib, CLSID_RGBDIBMODEL);
  const uint8_t white[3] = {255, 255, 255};
  dibBuffer->SETRECT(white, 0, 0, 2, 1);
  ICANVAS* plus = Make(CLSID_RGBPLUSAMODEL, 2, 1);
  IPICBUF* plusBuffer = Buffer(plus, CLSID_RGBPLUSAMODEL);
  const uint8_t rgba[8] = {100, 0, 0, 128, 0, 0, 0, 0};
  plusBuffer->PUTPIXELS(rgba, 0, 0, 2);
  ASSERT_EQ(dib->MERGERECT(0, 0, 2, 1, plus, 0, 0), S_OK);
  uint8_t bgr[6] = {};
  dibBuffer->COPYPIXELS(bgr, 0, 0, 2);
  // ((255 - 128) * (255 + 1)) / 256 + s: 127 + 100 in red, 127 elsewhere; alpha 0 leaves white.
  EXPECT_EQ((std::vector<int>(bgr, bgr + 6)), (std::vector<int>{127, 127, 227, 255, 255, 255}));
  for (IPICBUF* b : {d, s, dibBuffer, plusBuffer}) b->RELEASE();
  for (ICANVAS* p : {to, from, opaque, dib, plus}) p->RELEASE();
}

// Covers a plain pipe over a picture, a stream whose origin can move between runs, and the
// requests for alpha rows and for a model that has none to give.
TEST_F(Pictures, RowSourcesOverPictures) {
  ICANVAS* picture = Make(CLSID_RGBDIBMODEL, 3, 2);
  IPICBUF* buffer = Buffer(picture, CLSID_RGBDIBMODEL);
  const uint8_t bgr[6] = {1, 2, 3, 4, 5, 6};
  buffer->PUTPIXELS(bgr, 0, 0, 2);
  buffer->PUTPIXELS(bgr + 3, 0, 1, 1);
  // A 24-bit model gives three-band rows: 4-byte R, G, B, spare pixels.
  QVF* pipe = nullptr;
  ASSERT_EQ(picture->PIPELINE(0, 0, 3, 2, 0, &pipe), S_OK);
  EXPECT_EQ(pipe->PIXTYP().code, 3);
  EXPECT_EQ(pipe->SIZE(), QVSIZE(3, 2));
  const auto* row = static_cast<const uint8_t*>(pipe->GETNEXTROW());
  // The stored B, G, R bytes 1, 2, 3 and 4, 5, 6 come out as R, G, B with a zero spare byte.
  EXPECT_EQ((std::vector<int>(row, row + 8)), (std::vector<int>{3, 2, 1, 0, 6, 5, 4, 0}));
  delete pipe;
  // A rectangle starting above and left of the picture: blank rows, then the picture's rows at
  // their offset; the origin is read again at every restart.
  int16_t x = -1, y = -1;
  // The stream keeps the addresses of x and y, not their values, so both variables must live as
  // long as the pipe.
  ASSERT_EQ(picture->RECTSTREAM(&x, &y, 2, 3, &pipe), S_OK);
  std::vector<std::vector<int>> rows;
  for (int i = 0; i < 3; ++i) {
    row = static_cast<const uint8_t*>(pipe->GETNEXTROW());
    // Each row is copied out before the next call, so the comparison does not depend on earlier
    // row pointers staying valid.
    rows.emplace_back(row, row + 8);
  }
  // Stream row 0 is picture row -1, hence blank. Rows 1 and 2 are picture rows 0 and 1, each with
  // one blank pixel for x = -1 before the pixel at x = 0.
  EXPECT_EQ(rows, (std::vector<std::vector<int>>{{0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 3, 2, 1, 0},
                                                  {0, 0, 0, 0, 6, 5, 4, 0}}));
  x = 0, y = 1;
  // The new origin takes effect only with this restart. The first row is then picture row 1: the
  // pixel 4, 5, 6 at x = 0, followed by one that was not written and is black.
  pipe->RESTORE();
  row = static_cast<const uint8_t*>(pipe->GETNEXTROW());
  EXPECT_EQ((std::vector<int>(row, row + 8)), (std::vector<int>{6, 5, 4, 0, 0, 0, 0, 0}));
  delete pipe;
  // Alpha rows come in ALPHA8MODEL, one byte a pixel.
  ASSERT_EQ(picture->PIPELINE(0, 0, 3, 1, 1, &pipe), S_OK);
  EXPECT_EQ(pipe->PIXTYP().code, 2);
  delete pipe;
  // Models of other sizes give no rows.
  ICANVAS* hls = Make(CLSID_HLSMODEL, 1, 1);
  pipe = reinterpret_cast<QVF*>(&pipe);
  EXPECT_EQ(hls->PIPELINE(0, 0, 1, 1, 0, &pipe), E_NOTIMPL);
  hls->RELEASE();
  buffer->RELEASE();
  picture->RELEASE();
}

// Uses the two-plane model, so a clone has to copy colour and alpha alike.
TEST_F(Pictures, CloneCopiesEveryPixel) {
  ICANVAS* plus = Make(CLSID_RGBPLUSAMODEL, 2, 2);
  IPICBUF* buffer = Buffer(plus, CLSID_RGBPLUSAMODEL);
  // Sixteen different bytes, so a swapped channel, pixel or row would show in the comparison.
  const uint8_t pixels[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  buffer->PUTPIXELS(pixels, 0, 0, 2);
  buffer->PUTPIXELS(pixels + 8, 0, 1, 2);
  ICANVAS* clone = nullptr;
  ASSERT_EQ(plus->CLONE(&clone), S_OK);
  IPICBUF* back = Buffer(clone, CLSID_RGBPLUSAMODEL);
  uint8_t got[16] = {};
  back->COPYPIXELS(got, 0, 0, 2);
  back->COPYPIXELS(got + 8, 0, 1, 2);
  EXPECT_EQ(std::memcmp(got, pixels, 16), 0);
  back->RELEASE();
  buffer->RELEASE();
  clone->RELEASE();
  plus->RELEASE();
}

}  // namespace
