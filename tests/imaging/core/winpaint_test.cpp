// Window painting: the DIB header, colour table, row layout and band heights of the StretchDIBits
// calls that QVWINPAINT makes, the pixels they paint, the task's palette, and sources that give
// no bands (no stride, rows wider than the band buffer) painting nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/gdi.h"
#include "platform/testing.h"
#include "platform/testing_gdi.h"
#include "qv/huspace.h"
#include "qv/qvf.h"
#include "qv/qvlibrary.h"
#include "qv/qvtaskstate.h"

namespace {

using platform::testing::RecordedStretchDIBits;
using platform::testing::StretchDIBitsCall;

// A row source over rows the test gives: row r holds what fill(r) put there. It counts the rows
// pulled and can claim any bytes per row, to try sources that lie about their rows.
class RowSource : public QVF {
 public:
  // Width and height may be zero or negative, since some tests need a source the painter must
  // refuse. SIZE() reports them as given, while the buffers are sized from values clamped to 0, so
  // a width of -8 still builds.
  RowSource(int32_t width, int32_t height, int16_t type, const HUSPACE& space)
      : size_(width, height), type_(type), space_(space) {
    int32_t bits = qv::PixTypInfo(type_).bitsPerPixel;
    bytesPerRow_ = qv::PaddedRowBytes(width > 0 ? width : 0, bits);
    rows_.assign(size_t(height > 0 ? height : 0), std::vector<uint8_t>(size_t(bytesPerRow_), 0));
  }
  std::vector<uint8_t>& Row(int32_t r) { return rows_[size_t(r)]; }
  // Changes only what BYTESPERROW() answers; the buffers keep their size. A test that claims fewer
  // bytes must also shrink the rows if it wants an overread to be noticed.
  void ClaimBytesPerRow(int32_t bytes) { bytesPerRow_ = bytes; }
  void AnswerNullRows() { nullRows_ = true; }
  int32_t pulled = 0;

  const QVSIZE& SIZE() override { return size_; }
  const QVPIXTYP& PIXTYP() override { return type_; }
  const HUSPACE& COLORSPACE() override { return space_; }
  void SETCOLORSPACE(const HUSPACE& space) override { space_ = space; }
  int32_t BYTESPERROW() override { return bytesPerRow_; }
  const void* GETNEXTROW() override {
    // This check also guards the modulo below against a division by zero; a source without rows
    // answers null and counts nothing.
    if (rows_.empty()) return nullptr;
    // Wraps round past the last row, so pulling too many rows shows up as too high a count in
    // pulled and not as a bad read. Null answers are counted as well.
    const void* row = nullRows_ ? nullptr : rows_[size_t(pulled % int32_t(rows_.size()))].data();
    ++pulled;
    return row;
  }
  void RESTORE() override { pulled = 0; }
  // Turns negative once more rows are pulled than the source has, because pulled keeps counting
  // through the wrap.
  int32_t ROWSREMAINING() override { return size_.HEIGHT() - pulled; }
  QVREADCONTEXT* CASTTOREADCONTEXT() override { return nullptr; }

 private:
  QVSIZE size_;
  QVPIXTYP type_;
  HUSPACE space_;
  int32_t bytesPerRow_ = 0;
  bool nullRows_ = false;
  std::vector<std::vector<uint8_t>> rows_;
};

// A 32-bit memory DC with a palette of its own selected, so that palette index i paints a colour
// that tells i apart: entry i is (i, 255 - i, 7).
class Target {
 public:
  Target(int width, int height) {
    dc_ = CreateCompatibleDC(0);
    bitmap_ = CreateBitmap(int16_t(width), int16_t(height), 1, 32, nullptr);
    previousBitmap_ = SelectObject(dc_, bitmap_);
    // LOGPALETTE already contains one entry, so 255 more make room for the 256 filled in below.
    std::vector<uint8_t> block(sizeof(LOGPALETTE) + 255 * sizeof(PALETTEENTRY));
    auto* lp = reinterpret_cast<LOGPALETTE*>(block.data());
    lp->palVersion = 0x300;
    lp->palNumEntries = 256;
    for (int i = 0; i < 256; ++i) lp->palPalEntry[i] = PALETTEENTRY{BYTE(i), BYTE(255 - i), 7, 0};
    palette_ = CreatePalette(lp);
    previousPalette_ = SelectPalette(dc_, palette_, FALSE);
    // Selecting a palette does not by itself map its entries for drawing; it has to be realized
    // before DIB_PAL_COLORS indices are resolved through it.
    RealizePalette(dc_);
  }
  ~Target() {
    // The previous objects go back first: GDI objects must not be deleted while they are selected
    // into a DC.
    SelectPalette(dc_, previousPalette_, FALSE);
    SelectObject(dc_, previousBitmap_);
    DeleteObject(palette_);
    DeleteObject(bitmap_);
    DeleteDC(dc_);
  }
  HDC dc() const { return dc_; }
  platform::testing::Pixels pixels() const { return platform::testing::DCPixels(dc_); }
  // The colour of entry i as Pixels reports it, 0xRRGGBB: entry 1 is (1, 254, 7), which gives
  // 0x01FE07.
  static uint32_t EntryColour(int i) { return uint32_t(i) << 16 | uint32_t(255 - i) << 8 | 7; }

 private:
  HDC dc_;
  HBITMAP bitmap_;
  HPALETTE palette_;
  HGDIOBJ previousBitmap_;
  HPALETTE previousPalette_;
};

// Runs each test inside an entered library with StretchDIBits recording on. The recording is
// cleared before it starts, so a test can index Calls() from 0, and TearDown undoes the steps of
// SetUp in reverse order.
class Painting : public ::testing::Test {
 protected:
  void SetUp() override {
    HUINIT();
    QVENTER(0x100000, 0, 0);
    platform::testing::ClearStretchDIBitsRecording();
    platform::testing::StartStretchDIBitsRecording();
  }
  void TearDown() override {
    platform::testing::StopStretchDIBitsRecording();
    QVEXIT();
    HUEXIT();
  }
  static const std::vector<StretchDIBitsCall>& Calls() { return RecordedStretchDIBits(); }
  // Dereferences the current task's state unchecked, so it may only be used in a task that has
  // one. It is the live header, which lets tests read what the last paint or palette call left
  // there.
  static QVPAINTHEADER& Header() { return *qv::CurrentTaskState()->paintHeader; }
};

TEST_F(Painting, OneBitSourceOfWidth33) {
  RowSource source(33, 2, 1, HUBITONAL);
  source.Row(0)[0] = 0x80;  // pixel (0, 0) set
  // Bits count from the most significant end, so pixel 32 is the top bit of byte 32 / 8 = 4. It is
  // the one pixel beyond the first 32-bit word, and would be lost if the row were cut to 4 bytes.
  source.Row(1)[4] = 0x80;  // pixel (32, 1) set
  Target target(40, 4);
  // A destination size of 0 x 0 paints at 1:1, so source pixel (0, 0) lands on (1, 1) and (32, 1)
  // on (33, 2).
  QVWINPAINT(&source, target.dc(), 1, 1, 0, 0, SRCCOPY);

  ASSERT_EQ(Calls().size(), 1u);
  const StretchDIBitsCall& call = Calls()[0];
  EXPECT_EQ(call.header.biSize, 40u);
  EXPECT_EQ(call.header.biPlanes, 1);
  EXPECT_EQ(call.header.biCompression, BI_RGB);
  EXPECT_EQ(call.header.biBitCount, 1);
  EXPECT_EQ(call.header.biWidth, 33);
  EXPECT_EQ(call.header.biHeight, 2);
  EXPECT_EQ(call.header.biClrUsed, 0u);
  EXPECT_EQ(Header().bytesPerRow, 8) << "((33 + 31) rounded down to 32) / 8";
  EXPECT_EQ(call.usage, DIB_PAL_COLORS);
  EXPECT_EQ(call.indices, (std::vector<uint16_t>{0, 1}));
  // Bottom-up: the first row pulled is the last row in memory.
  ASSERT_EQ(call.bits.size(), 16u);
  // With 8 bytes a row, source row 0 takes bytes 8 to 15 and row 1 takes bytes 0 to 7, so byte 4
  // of row 1 stays at index 4.
  EXPECT_EQ(call.bits[8], 0x80);
  EXPECT_EQ(call.bits[4], 0x80);
  EXPECT_EQ(source.pulled, 2);

  platform::testing::Pixels p = target.pixels();
  EXPECT_EQ(p.At(1, 1), Target::EntryColour(1));
  EXPECT_EQ(p.At(2, 1), Target::EntryColour(0));
  EXPECT_EQ(p.At(33, 2), Target::EntryColour(1));
  EXPECT_EQ(p.At(0, 0), 0u) << "nothing outside the destination";
  EXPECT_EQ(GetStretchBltMode(target.dc()), COLORONCOLOR);
}

TEST_F(Painting, EightBitColourTable) {
  // The cases below keep a pointer to this space, so it has to outlive the loop.
  HUSPACE mapped(HUSPACEREPCONSTRUCTOR1(HURGB, 256, 0, nullptr, "map"));
  struct Case {
    const char* why;
    const HUSPACE* space;
    uint16_t entry200;
  };
  const Case cases[] = {
      {"gray: i / 4", &HUGRAY, 50},
      {"a palette space: identity", &mapped, 200},
      {"non-visual: identity", &HUNONE, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    platform::testing::ClearStretchDIBitsRecording();
    RowSource source(6, 3, 2, *c.space);
    for (int32_t r = 0; r < 3; ++r)
      for (int32_t x = 0; x < 6; ++x) source.Row(r)[size_t(x)] = uint8_t(200 + 10 * r + x);
    Target target(6, 3);
    QVWINPAINT(&source, target.dc(), 0, 0, 0, 0, SRCCOPY);
    ASSERT_EQ(Calls().size(), 1u);
    const StretchDIBitsCall& call = Calls()[0];
    EXPECT_EQ(call.header.biBitCount, 8);
    EXPECT_EQ(Header().bytesPerRow, 8) << "(6 + 3) rounded down to 4";
    EXPECT_EQ(call.usage, DIB_PAL_COLORS);
    ASSERT_EQ(call.indices.size(), 256u);
    EXPECT_EQ(call.indices[200], c.entry200);
    // The last entry separates the two mappings too: 255 / 4 = 63 for gray, 255 for identity.
    EXPECT_EQ(call.indices[255], c.entry200 == 50 ? 63 : 255);
    // Row 0 at the top of the painting, row 2 first in memory.
    EXPECT_EQ(call.bits[0], 220);
    // Three rows of 8 bytes are stored bottom-up, so row 0 starts at 2 x 8 = 16.
    EXPECT_EQ(call.bits[16], 200);
    platform::testing::Pixels p = target.pixels();
    // Pixel (3, 1) holds 200 + 10 + 3 = 213, which gray maps to entry 213 / 4 = 53 and the other
    // spaces to entry 213.
    EXPECT_EQ(p.At(3, 1), Target::EntryColour(c.entry200 == 50 ? 213 / 4 : 213));
  }
}

TEST_F(Painting, ThirtyTwoBitPixelsBecomeThreeBytesInReverseBandOrder) {
  for (int16_t type : {int16_t(3), int16_t(4)}) {
    SCOPED_TRACE(type);
    platform::testing::ClearStretchDIBitsRecording();
    RowSource source(10, 2, type, HURGB);
    for (int32_t x = 0; x < 10; ++x) {
      uint8_t* px = source.Row(0).data() + 4 * x;
      // The fourth byte differs from the other three, so it would be seen if it leaked into the
      // 24-bit pixels.
      px[0] = 1, px[1] = 2, px[2] = 3, px[3] = 4;
    }
    Target target(10, 2);
    QVWINPAINT(&source, target.dc(), 0, 0, 0, 0, SRCCOPY);
    ASSERT_EQ(Calls().size(), 1u);
    const StretchDIBitsCall& call = Calls()[0];
    EXPECT_EQ(call.header.biBitCount, 24);
    EXPECT_EQ(Header().bytesPerRow, 32) << "3 x (10 + 1) rounded down to 4";
    EXPECT_EQ(call.usage, DIB_RGB_COLORS);
    ASSERT_EQ(call.bits.size(), 64u);
    // Row 0 is the second row in memory.
    const uint8_t expected[] = {3, 2, 1, 3, 2, 1};
    EXPECT_EQ(0, std::memcmp(call.bits.data() + 32, expected, sizeof expected));
    // Ten pixels take 30 of the 32 bytes, so byte 30 of the row is the first of its padding.
    EXPECT_EQ(call.bits[32 + 30], 0) << "padding";
    EXPECT_EQ(target.pixels().At(9, 0), 0x010203u) << "band 0 is red";
    EXPECT_EQ(target.pixels().At(9, 1), 0u);
  }
}

// Band rows n = min(65520 / bytes per row, h); each band's destination height is where the
// rows so far land minus where the band starts.
TEST_F(Painting, BandHeights) {
  // Worked through for 1636 bytes a row: 65520 / 1636 gives 40 rows a band. Scaled from 100 rows
  // to 33, the rows so far end at 40 x 33 / 100 = 13, then 26, then 33, so the heights are 13, 13
  // and 7. Rounding the running total, not each band, leaves no gaps and makes the heights add up
  // to 33.
  struct Case {
    const char* why;
    int32_t width;  // 8-bit rows
    int16_t destinationWidth, destinationHeight;
    std::vector<int16_t> sourceRows, destinationRows, top;
  };
  const Case cases[] = {
      {"one band, 100 rows to 33", 16, 16, 33, {100}, {33}, {5}},
      {"bands of 40 rows (1636 bytes), 100 rows to 33", 1636, 50, 33, {40, 40, 20}, {13, 13, 7}, {5, 18, 31}},
      {"bands of 40 rows at 1:1", 1636, 0, 0, {40, 40, 20}, {40, 40, 20}, {5, 45, 85}},
      {"a zero width alone also means 1:1", 1636, 0, 33, {40, 40, 20}, {40, 40, 20}, {5, 45, 85}},
      {"enlarged", 1636, 50, 250, {40, 40, 20}, {100, 100, 50}, {5, 105, 205}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    platform::testing::ClearStretchDIBitsRecording();
    RowSource source(c.width, 100, 2, HUGRAY);
    // Far smaller than the destinations, which does not matter here: only the recorded arguments
    // are checked, not the pixels.
    Target target(8, 8);
    QVWINPAINT(&source, target.dc(), 3, 5, c.destinationWidth, c.destinationHeight, SRCCOPY);
    ASSERT_EQ(Calls().size(), c.sourceRows.size());
    for (size_t i = 0; i < Calls().size(); ++i) {
      const StretchDIBitsCall& call = Calls()[i];
      EXPECT_EQ(call.hSrc, c.sourceRows[i]) << i;
      EXPECT_EQ(call.header.biHeight, c.sourceRows[i]) << i;
      EXPECT_EQ(call.hDest, c.destinationRows[i]) << i;
      EXPECT_EQ(call.yDest, c.top[i]) << i;
      EXPECT_EQ(call.xDest, 3);
      // The given width counts only if both destination sizes are nonzero; otherwise the source's
      // own width is used.
      EXPECT_EQ(call.wDest, c.destinationWidth && c.destinationHeight ? c.destinationWidth : c.width);
      EXPECT_EQ(call.xSrc, 0);
      EXPECT_EQ(call.ySrc, 0);
      EXPECT_EQ(call.wSrc, c.width);
    }
    EXPECT_EQ(source.pulled, 100) << "every row exactly once";
  }

  // 8-bit rows of 16380 bytes: four rows fill the band buffer exactly; 100 rows take 25 bands.
  platform::testing::ClearStretchDIBitsRecording();
  RowSource wide(16380, 100, 2, HUGRAY);
  Target target(8, 8);
  QVWINPAINT(&wide, target.dc(), 0, 0, 0, 0, SRCCOPY);
  ASSERT_EQ(Calls().size(), 25u);
  for (const StretchDIBitsCall& call : Calls()) EXPECT_EQ(call.hSrc, 4);
  EXPECT_EQ(wide.pulled, 100);
}

TEST_F(Painting, EveryBandHoldsItsRowsTopDown) {
  // 8-bit rows of 1636 bytes: bands of 40 rows; row r's first byte is r.
  RowSource source(1636, 100, 2, HUNONE);
  for (int32_t r = 0; r < 100; ++r) source.Row(r)[0] = uint8_t(r);
  // One pixel wide, so only the first byte of each row, the one that carries the row number,
  // reaches the target.
  Target target(1, 100);
  QVWINPAINT(&source, target.dc(), 0, 0, 0, 0, SRCCOPY);
  ASSERT_EQ(Calls().size(), 3u);
  const int32_t firstRow[] = {0, 40, 80};
  for (size_t b = 0; b < 3; ++b) {
    const StretchDIBitsCall& call = Calls()[b];
    int32_t n = call.hSrc;
    // Bands follow each other from the top down, but inside a band the rows lie bottom-up: row k
    // of n is at n - 1 - k. In the last band n is 20, so source row 80 starts at 19 x 1636.
    for (int32_t k = 0; k < n; ++k)
      ASSERT_EQ(call.bits[size_t(n - 1 - k) * 1636], uint8_t(firstRow[b] + k))
          << "band " << b << " row " << k;
  }
  platform::testing::Pixels p = target.pixels();
  for (int32_t r = 0; r < 100; ++r) ASSERT_EQ(p.At(0, r), Target::EntryColour(r)) << r;
}

TEST_F(Painting, GivenPaletteIsUsedUntilAThirtyTwoBitSource) {
  // An RGB colour table: entry i is (blue i, green 0, red 255 - i).
  std::vector<uint8_t> table(1024);
  for (int i = 0; i < 256; ++i) {
    table[4 * size_t(i)] = uint8_t(i);
    table[4 * size_t(i) + 2] = uint8_t(255 - i);
  }
  // The table stays in the task's paint header and not in a DC, so it applies to the paints that
  // follow until something resets it.
  QVWINSETDIBPALETTE(table.data(), 1024, DIB_RGB_COLORS);
  Target target(4, 1);

  RowSource gray(4, 1, 2, HUGRAY);
  gray.Row(0)[0] = 200;
  QVWINPAINT(&gray, target.dc(), 0, 0, 0, 0, SRCCOPY);
  ASSERT_EQ(Calls().size(), 1u);
  EXPECT_EQ(Calls()[0].usage, DIB_RGB_COLORS);
  ASSERT_EQ(Calls()[0].colours.size(), 256u);
  EXPECT_EQ(Calls()[0].colours[200].rgbBlue, 200);
  EXPECT_EQ(Calls()[0].colours[200].rgbRed, 55);
  // Entry 200 has red 55 (0x37), green 0 and blue 200 (0xC8).
  EXPECT_EQ(target.pixels().At(0, 0), 0x3700C8u);

  RowSource rgb(4, 1, 3, HURGB);
  QVWINPAINT(&rgb, target.dc(), 0, 0, 0, 0, SRCCOPY);
  EXPECT_EQ(Header().paletteGiven, 0) << "forgotten after a 32-bit source";

  QVWINPAINT(&gray, target.dc(), 0, 0, 0, 0, SRCCOPY);
  // The recording is not cleared between the three paints, so the last one is at index 2.
  ASSERT_EQ(Calls().size(), 3u);
  EXPECT_EQ(Calls()[2].usage, DIB_PAL_COLORS);
  ASSERT_EQ(Calls()[2].indices.size(), 256u);
  EXPECT_EQ(Calls()[2].indices[200], 50);
  EXPECT_EQ(target.pixels().At(0, 0), Target::EntryColour(50));
}

TEST_F(Painting, SetDibPaletteKeepsToTheTable) {
  QVPAINTHEADER& paint = Header();
  std::vector<uint8_t> many(2000, 0xAB);
  QVWINSETDIBPALETTE(many.data(), 2000, DIB_PAL_COLORS);
  EXPECT_EQ(paint.paletteGiven, 1);
  EXPECT_EQ(paint.colourUsage, DIB_PAL_COLORS);
  EXPECT_EQ(paint.colours[1023], 0xAB);
  // Nothing has been painted in this test, so the field is still 0, and any byte copied beyond the
  // 1024 of the table would show here.
  EXPECT_EQ(paint.bytesPerRow, 0) << "the word after the table is untouched";

  const uint8_t four[] = {1, 2, 3, 4};
  QVWINSETDIBPALETTE(four, 4, DIB_RGB_COLORS);
  // The first call filled the table with 0xAB, so a leftover would be visible from index 4 on.
  EXPECT_EQ(paint.colours[3], 4);
  EXPECT_EQ(paint.colours[4], 0) << "the rest of the table is cleared";
  EXPECT_EQ(paint.colours[1023], 0);
  EXPECT_EQ(paint.colourUsage, DIB_RGB_COLORS);

  // A null table with a nonzero length reads nothing: the table is cleared, yet the palette still
  // counts as given.
  QVWINSETDIBPALETTE(nullptr, 100, DIB_RGB_COLORS);
  EXPECT_EQ(paint.colours[0], 0);
  EXPECT_EQ(paint.paletteGiven, 1);
}

TEST_F(Painting, SourcesWithoutBandsPaintNothing) {
  struct Case {
    const char* why;
    int32_t width, height;
    int16_t type;
  };
  const Case cases[] = {
      {"no width: no stride", 0, 10, 2},
      {"a negative width", -8, 10, 2},
      {"no valid pixel type", 10, 10, 0},
      {"no rows", 10, 0, 2},
      {"an 8-bit row of 65524 bytes", 65521, 2, 2},
      {"a 32-bit row of 65524 DIB bytes", 21841, 2, 3},
      {"wider than StretchDIBits can take", 32768, 2, 2},
      {"a 1-bit row past the 16-bit width", 40000, 2, 1},
  };
  Target target(4, 4);
  // The limits, worked out: 65521 bytes pad to 65524, over the 65520 of the band buffer; 21841
  // pixels give 3 x 21842 = 65526, rounded down to 65524; 32768 is one more than a signed 16-bit
  // width holds. The 1-bit row of 40000 pixels needs only about 5000 bytes, so there the width
  // alone rules it out.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    platform::testing::ClearStretchDIBitsRecording();
    RowSource source(c.width, c.height, c.type, c.type == 3 ? HURGB : HUGRAY);
    QVWINPAINT(&source, target.dc(), 0, 0, 4, 4, SRCCOPY);
    EXPECT_TRUE(Calls().empty());
    // The source is turned down before any row is pulled, so it has not been advanced.
    EXPECT_EQ(source.pulled, 0);
  }
  // The widest rows that still fit a band of one row are painted.
  platform::testing::ClearStretchDIBitsRecording();
  // 3 x (21839 + 1) is exactly 65520, so each of the two rows fills a band by itself.
  RowSource widest(21839, 2, 4, HURGB);
  QVWINPAINT(&widest, target.dc(), 0, 0, 4, 4, SRCCOPY);
  EXPECT_EQ(Calls().size(), 2u) << "65520 bytes a row: one row a band";
  QVWINPAINT(nullptr, target.dc(), 0, 0, 4, 4, SRCCOPY);
  EXPECT_EQ(Calls().size(), 2u);
}

TEST_F(Painting, RowsShorterThanTheirDibRowsAreNotOverread) {
  // Rows of exactly the claimed bytes (ASan watches the reads) or none at all.
  RowSource shortRows(10, 3, 2, HUGRAY);
  for (int32_t r = 0; r < 3; ++r) {
    // Five bytes for ten pixels, where the DIB row takes 12: (10 + 3) rounded down to 4. The copy
    // has to stop at the claimed bytes and not at the width.
    shortRows.Row(r).assign(5, uint8_t(9));
    shortRows.Row(r).shrink_to_fit();
  }
  shortRows.ClaimBytesPerRow(5);
  Target target(10, 3);
  QVWINPAINT(&shortRows, target.dc(), 0, 0, 0, 0, SRCCOPY);
  ASSERT_EQ(Calls().size(), 1u);
  EXPECT_EQ(Calls()[0].bits[4], 9);
  EXPECT_EQ(Calls()[0].bits[5], 0) << "what the row does not cover is zero";

  RowSource shortPixels(10, 1, 4, HURGB);
  shortPixels.Row(0).assign(8, uint8_t(5));
  shortPixels.Row(0).shrink_to_fit();
  // Eight bytes cover two of the ten 32-bit pixels. They become DIB bytes 0 to 5, so byte 6 is the
  // first that must be zero.
  shortPixels.ClaimBytesPerRow(8);
  QVWINPAINT(&shortPixels, target.dc(), 0, 0, 0, 0, SRCCOPY);
  ASSERT_EQ(Calls().size(), 2u);
  EXPECT_EQ(Calls()[1].bits[5], 5);
  EXPECT_EQ(Calls()[1].bits[6], 0);

  RowSource nullRows(10, 2, 2, HUGRAY);
  nullRows.AnswerNullRows();
  QVWINPAINT(&nullRows, target.dc(), 0, 0, 0, 0, SRCCOPY);
  ASSERT_EQ(Calls().size(), 3u);
  // A null row does not stop the painting; it is painted as zeros, here two rows of 12 bytes.
  EXPECT_EQ(Calls()[2].bits, std::vector<uint8_t>(24, 0));
}

TEST_F(Painting, TaskWithoutARecordPaintsNothing) {
  // Lasts to the end of the test body, so it is gone again before TearDown calls QVEXIT.
  platform::testing::TaskScope stranger;
  RowSource source(4, 4, 2, HUGRAY);
  Target target(4, 4);
  QVWINPAINT(&source, target.dc(), 0, 0, 0, 0, SRCCOPY);
  QVWINSETDIBPALETTE("abcd", 4, 0);
  EXPECT_TRUE(Calls().empty());
  EXPECT_EQ(source.pulled, 0);
}

TEST_F(Painting, RasterOperationIsPassedOn) {
  RowSource source(4, 1, 2, HUGRAY);
  Target target(4, 1);
  QVWINPAINT(&source, target.dc(), 0, 0, 0, 0, NOTSRCCOPY);
  ASSERT_EQ(Calls().size(), 1u);
  EXPECT_EQ(Calls()[0].rop, NOTSRCCOPY);
  // The source row is all zeros, so it paints entry 0, 0x00FF07, which the operation inverts to
  // 0xFF00F8. The mask drops the top byte that the complement also sets.
  EXPECT_EQ(target.pixels().At(0, 0), ~Target::EntryColour(0) & 0xFFFFFF);
}

}  // namespace
