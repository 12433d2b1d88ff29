// DIB exchange: packed DIBs of 1, 4, 8 and 24 bits into pictures and back, the grey-ramp road of
// the 8-bit pictures, the DIBs refused, DIBs in global blocks too short for what they claim,
// short colour tables, and where RECTTODIB puts a rectangle that reaches past the picture.
#include <gtest/gtest.h>

#include <vector>

#include "canvastest.h"
#include "platform/kernel.h"

namespace {

using canvastest::Buffer;
using canvastest::CanvasTest;
using canvastest::Make;

// Packs small DIBs by hand in global memory, sends them through RECTFROMDIB, and reads the result
// back through picture buffers or through the block RECTTODIB returns. Expected colours come from
// the same table that was packed, with pixel and table entry folded into numbers of one byte order
// so they compare directly. A block from RECTTODIB belongs to the test, which must find its handle
// from the pointer, unlock it and free it, and each picture and buffer must be released before the
// fixture compares its counts. The last test calls MAKEPACKEDDIB directly and passes one block
// through reuse, a failed growth and a real one.
class Dibs : public CanvasTest {};

// A packed DIB in one global block, its rows given top-down as palette indices (or B, G, R
// bytes for 24 bits) and packed bottom-up.
struct Dib {
  HGLOBAL handle = 0;
  BITMAPINFO* info = nullptr;
  BYTE* bits = nullptr;
  // A nonzero cut makes the block that many bytes shorter than its header claims and leaves the
  // rows unwritten, so rows may then be empty.
  Dib(int w, int h, int bits, const std::vector<std::vector<int>>& rows, const std::vector<RGBQUAD>& table,
      size_t cut = 0) {
    // Rows are padded to whole 32-bit units: 11 pixels of 24 bits are 264 bits, (264 + 31) / 32 =
    // 9 units, 36 bytes.
    size_t rowBytes = (size_t(w) * bits + 31) / 32 * 4;
    size_t header = 40 + 4 * table.size();
    size_t total = header + rowBytes * h - cut;
    // GHND zero-fills the block. The 1- and 4-bit rows below are ORed into place and rely on that,
    // as do the header fields left unset, such as biCompression.
    handle = GlobalAlloc(GHND, DWORD(total));
    auto* base = static_cast<uint8_t*>(GlobalLock(handle));
    info = reinterpret_cast<BITMAPINFO*>(base);
    BITMAPINFOHEADER& hd = info->bmiHeader;
    hd.biSize = 40, hd.biWidth = w, hd.biHeight = h, hd.biPlanes = 1, hd.biBitCount = WORD(bits);
    // Zero for 24 bits, and fewer than the depth allows when a test wants a short table.
    hd.biClrUsed = DWORD(table.size());
    if (!table.empty()) std::memcpy(base + 40, table.data(), 4 * table.size());
    // The parameter bits, the depth, hides the member of the same name, hence this->.
    this->bits = base + header;
    if (cut) return;
    for (int y = 0; y < h; ++y) {
      // Row 0 of the input is the top one and goes last in the block: with h = 3 it lands at 2 *
      // rowBytes.
      uint8_t* row = this->bits + size_t(h - 1 - y) * rowBytes;
      for (int x = 0; x < w; ++x) {
        int v = rows[size_t(y)][size_t(x)];
        if (bits == 24) {
          row[3 * x] = uint8_t(v), row[3 * x + 1] = uint8_t(v >> 8), row[3 * x + 2] = uint8_t(v >> 16);
        } else if (bits == 8) {
          row[x] = uint8_t(v);
        } else if (bits == 4) {
          // The even pixel takes the high four bits of its byte, the odd one the low four.
          row[x / 2] |= uint8_t(v << (x % 2 ? 0 : 4));
        } else {
          // The leftmost pixel is the top bit: x = 0 shifts by 7, x = 7 by 0, x = 8 starts the
          // next byte.
          row[x / 8] |= uint8_t(v << (7 - x % 8));
        }
      }
    }
  }
  ~Dib() {
    GlobalUnlock(handle);
    GlobalFree(handle);
  }
};

// The three channels differ, so a swapped pair shows: entry 1 is blue 3, green 5, red 254. Blue
// and green wrap past 255 in the long tables, but red alone keeps all 256 entries distinct.
std::vector<RGBQUAD> Palette(int n) {
  std::vector<RGBQUAD> t;
  for (int i = 0; i < n; ++i) t.push_back(RGBQUAD{BYTE(i * 3), BYTE(i * 5), BYTE(255 - i), 0});
  return t;
}

// The B, G, R bytes of a picture pixel.
uint32_t Bgr(ICANVAS* picture, int16_t x, int16_t y) {
  IPICBUF* buffer = Buffer(picture, CLSID_RGBDIBMODEL);
  uint8_t p[3] = {};
  buffer->COPYPIXEL(p, x, y);
  buffer->RELEASE();
  // Blue ends up in the lowest byte, so the bytes 1, 2, 3 read as 0x030201.
  return p[0] | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
}

// Same byte order as Bgr, so the two results can be compared as they are.
uint32_t Entry(const std::vector<RGBQUAD>& t, int i) {
  return t[size_t(i)].rgbBlue | uint32_t(t[size_t(i)].rgbGreen) << 8 | uint32_t(t[size_t(i)].rgbRed) << 16;
}

TEST_F(Dibs, RoundTripsOfEveryDepth) {
  for (int bits : {1, 4, 8, 24}) {
    SCOPED_TRACE(bits);
    // Eleven columns leave a partly used byte at 1 and 4 bits and padding at every depth: the rows
    // use 2, 6, 11 and 33 bytes of 4, 8, 12 and 36.
    int w = 11, h = 3;
    std::vector<std::vector<int>> rows(size_t(h), std::vector<int>(size_t(w), 0));
    // A 24-bit DIB has no table. For the others the count also bounds the indices through the
    // remainder below.
    int colours = bits == 24 ? 0 : 1 << bits;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        rows[size_t(y)][size_t(x)] = bits == 24 ? (x * 0x010203 + y * 0x302010) & 0xFFFFFF : (x * 7 + y * 3) % colours;
    std::vector<RGBQUAD> table = Palette(colours);
    Dib dib(w, h, bits, rows, table);
    ICANVAS* picture = Make(CLSID_RGBDIBMODEL, uint16_t(w), uint16_t(h));
    ASSERT_EQ(picture->RECTFROMDIB(0, 0, uint16_t(w), uint16_t(h), dib.info, dib.bits, 0, 0), S_OK);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        int v = rows[size_t(y)][size_t(x)];
        ASSERT_EQ(Bgr(picture, int16_t(x), int16_t(y)), bits == 24 ? uint32_t(v) : Entry(table, v)) << x << "," << y;
      }
    BITMAPINFO* info = nullptr;
    BYTE* out = nullptr;
    ASSERT_EQ(picture->RECTTODIB(0, 0, uint16_t(w), uint16_t(h), &info, &out), S_OK);
    // The depth follows the picture, not the DIB it was filled from, so 24 is expected on each
    // pass.
    EXPECT_EQ(info->bmiHeader.biBitCount, 24);
    EXPECT_EQ(info->bmiHeader.biHeight, h);
    size_t rowBytes = (size_t(w) * 3 + 3) / 4 * 4;
    for (int y = 0; y < h; ++y) {
      // Looks at column 4 of each row, three bytes a pixel, with the rows again counted from the
      // bottom.
      const uint8_t* p = out + size_t(h - 1 - y) * rowBytes + 3 * 4;
      EXPECT_EQ(p[0] | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16, Bgr(picture, 4, int16_t(y)));
    }
    HGLOBAL handle = GlobalHandle(info);
    GlobalUnlock(handle);
    GlobalFree(handle);
    picture->RELEASE();
  }
}

TEST_F(Dibs, AGreyRampGivesItsIndicesToAnEightBitPicture) {
  std::vector<RGBQUAD> ramp;
  for (int i = 0; i < 256; ++i) ramp.push_back(RGBQUAD{BYTE(i), BYTE(i), BYTE(i), 0});
  // With entry i equal to grey i, index and grey value coincide, so 5, 130 and 250 should come
  // back unchanged.
  Dib dib(3, 1, 8, {{5, 130, 250}}, ramp);
  ICANVAS* picture = Make(CLSID_ALPHA8DIBMODEL, 3, 1);
  ASSERT_EQ(picture->RECTFROMDIB(0, 0, 3, 1, dib.info, dib.bits, 0, 0), S_OK);
  BITMAPINFO* info = nullptr;
  BYTE* out = nullptr;
  ASSERT_EQ(picture->RECTTODIB(0, 0, 3, 1, &info, &out), S_OK);
  EXPECT_EQ(info->bmiHeader.biBitCount, 8);
  EXPECT_EQ(info->bmiHeader.biClrUsed, 256u);
  const auto* table = reinterpret_cast<const uint8_t*>(info) + 40;
  // Entry 200 stands for the whole returned ramp: its first byte must be 200 and its fourth, the
  // reserved one, 0.
  EXPECT_EQ(table[4 * 200], 200);
  EXPECT_EQ(table[4 * 200 + 3], 0);
  EXPECT_EQ((std::vector<int>(out, out + 3)), (std::vector<int>{5, 130, 250}));
  HGLOBAL handle = GlobalHandle(info);
  GlobalUnlock(handle);
  GlobalFree(handle);
  // Another table goes through the colours, to grey.
  Dib coloured(1, 1, 8, {{1}}, Palette(2));
  ASSERT_EQ(picture->RECTFROMDIB(0, 0, 1, 1, coloured.info, coloured.bits, 0, 0), S_OK);
  IPICBUF* buffer = Buffer(picture, CLSID_MONO8DIBMODEL, 0);
  uint8_t v = 0;
  buffer->COPYPIXEL(&v, 0, 0);
  // Entry 1 of Palette is red 254, green 5, blue 3: (19558 + 750 + 87 + 128) / 256 gives 80. The
  // 128 rounds to nearest.
  EXPECT_EQ(v, (77 * 254 + 150 * 5 + 29 * 3 + 128) / 256);
  buffer->RELEASE();
  picture->RELEASE();
}

// Each case starts from a valid DIB and spoils one header field, so the refusal can only come from
// that field.
TEST_F(Dibs, RefusedDibsChangeNothing) {
  struct Case {
    const char* why;
    void (*spoil)(BITMAPINFOHEADER&);
  } cases[] = {
      {"RLE8", [](BITMAPINFOHEADER& h) { h.biCompression = 1; }},
      {"a short header", [](BITMAPINFOHEADER& h) { h.biSize = 12; }},
      {"top-down rows", [](BITMAPINFOHEADER& h) { h.biHeight = -2; }},
      {"no width", [](BITMAPINFOHEADER& h) { h.biWidth = 0; }},
      {"two planes", [](BITMAPINFOHEADER& h) { h.biPlanes = 2; }},
      {"16 bits", [](BITMAPINFOHEADER& h) { h.biBitCount = 16; }},
      {"more rows than its block holds", [](BITMAPINFOHEADER& h) { h.biHeight = 3; }},
      {"a table past its block", [](BITMAPINFOHEADER& h) { h.biSize = 60; }},
  };
  ICANVAS* picture = Make(CLSID_RGBDIBMODEL, 2, 2);
  IPICBUF* buffer = Buffer(picture, CLSID_RGBDIBMODEL);
  // Entry 1 of the DIB's table is 3, 5, 254, so a pixel written before the refusal would no longer
  // read 1, 2, 3.
  const uint8_t marker[3] = {1, 2, 3};
  buffer->SETRECT(marker, 0, 0, 2, 2);
  for (const Case& c : cases) {
    // The block is 40 + 16 + 8 = 64 bytes. Three rows would need 68, and a table starting at byte
    // 60 would end at 76, which is what the last two cases rely on.
    Dib dib(2, 2, 8, {{1, 1}, {1, 1}}, Palette(4));
    c.spoil(dib.info->bmiHeader);
    EXPECT_EQ(picture->RECTFROMDIB(0, 0, 2, 2, dib.info, dib.bits, 0, 0), E_NOTIMPL) << c.why;
    EXPECT_EQ(Bgr(picture, 1, 1), 0x030201u) << c.why;
  }
  // A header cut short by its block, into both picture roads.
  HGLOBAL shortBlock = GlobalAlloc(GHND, 20);
  // Only 20 bytes lie behind this pointer, half a header, so the size of the block has to be
  // checked before the later fields are read.
  auto* shortInfo = static_cast<BITMAPINFO*>(GlobalLock(shortBlock));
  ICANVAS* grey = Make(CLSID_MONO8DIBMODEL, 2, 2);
  const BYTE* anyBits = reinterpret_cast<const BYTE*>(shortInfo);
  EXPECT_EQ(picture->RECTFROMDIB(0, 0, 2, 2, shortInfo, anyBits, 0, 0), E_NOTIMPL);
  EXPECT_EQ(grey->RECTFROMDIB(0, 0, 2, 2, shortInfo, anyBits, 0, 0), E_NOTIMPL);
  grey->RELEASE();
  GlobalUnlock(shortBlock);
  GlobalFree(shortBlock);
  // Rows cut short in the block.
  Dib cut(2, 2, 24, {}, {}, 1);
  // Two rows of 8 bytes after a 40-byte header need 56 bytes; the block has 55.
  EXPECT_EQ(picture->RECTFROMDIB(0, 0, 2, 2, cut.info, cut.bits, 0, 0), E_NOTIMPL);
  buffer->RELEASE();
  picture->RELEASE();
}

TEST_F(Dibs, IndicesPastAShortTableReadEntryZero) {
  std::vector<RGBQUAD> table = Palette(3);
  // Index 2 is the last entry present, 3 the first one past the table and 15 the highest four bits
  // can hold. Entry 0 is pure red, so black from zeroed memory would not pass for it.
  Dib dib(4, 1, 4, {{0, 2, 3, 15}}, table);
  ICANVAS* picture = Make(CLSID_RGBDIBMODEL, 4, 1);
  ASSERT_EQ(picture->RECTFROMDIB(0, 0, 4, 1, dib.info, dib.bits, 0, 0), S_OK);
  EXPECT_EQ(Bgr(picture, 1, 0), Entry(table, 2));
  EXPECT_EQ(Bgr(picture, 2, 0), Entry(table, 0));
  EXPECT_EQ(Bgr(picture, 3, 0), Entry(table, 0));
  picture->RELEASE();
}

TEST_F(Dibs, RectangleMarginsOnBothRoads) {
  // From a DIB: a rectangle starting left of and above the DIB is black there.
  std::vector<RGBQUAD> table = {RGBQUAD{0, 0, 0, 0}, RGBQUAD{255, 255, 255, 0}};
  Dib dib(2, 2, 1, {{1, 1}, {1, 1}}, table);
  ICANVAS* picture = Make(CLSID_RGBDIBMODEL, 4, 4);
  IPICBUF* buffer = Buffer(picture, CLSID_RGBDIBMODEL);
  const uint8_t grey[3] = {9, 9, 9};
  buffer->SETRECT(grey, 0, 0, 4, 4);
  // The origin of -1, -1 puts the DIB's first pixel at picture pixel (1, 1). The grey laid down
  // before would read as 'w', so the 'k' margins prove that black was written there.
  ASSERT_EQ(picture->RECTFROMDIB(0, 0, 4, 4, dib.info, dib.bits, -1, -1), S_OK);
  const char* want[4] = {"kkkk", "kwwk", "kwwk", "kkkk"};
  for (int16_t y = 0; y < 4; ++y)
    for (int16_t x = 0; x < 4; ++x) EXPECT_EQ(Bgr(picture, x, y) ? 'w' : 'k', want[y][x]) << x << "," << y;
  // Into a DIB: the visible part keeps its offset; the rest of the DIB is zero.
  const uint8_t white[3] = {255, 255, 255};
  buffer->SETRECT(white, 0, 0, 4, 4);
  BITMAPINFO* info = nullptr;
  BYTE* bits = nullptr;
  // Asks for columns -1 to 1 and rows 2 to 4 of a 4 x 4 picture: the first column and the last row
  // lie outside.
  ASSERT_EQ(picture->RECTTODIB(-1, 2, 3, 3, &info, &bits), S_OK);
  const char* dibWant[3] = {"kww", "kww", "kkk"};  // top-down
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) {
      // Three pixels take 9 bytes, padded to 12 a row.
      const uint8_t* p = bits + size_t(2 - y) * 12 + 3 * size_t(x);
      EXPECT_EQ(p[0] ? 'w' : 'k', dibWant[y][x]) << x << "," << y;
    }
  HGLOBAL handle = GlobalHandle(info);
  GlobalUnlock(handle);
  GlobalFree(handle);
  // A DIB no DWORD holds.
  info = reinterpret_cast<BITMAPINFO*>(&info);
  // Each row would take 196608 bytes, and 65535 of them pass 4294967295. The pointer was made
  // non-null just before, so the null below shows that the call cleared it.
  EXPECT_EQ(picture->RECTTODIB(0, 0, 65535, 65535, &info, &bits), E_OUTOFMEMORY);
  EXPECT_EQ(info, nullptr);
  buffer->RELEASE();
  picture->RELEASE();
}

TEST_F(Dibs, RectToDibHandsTheCallerOneBlock) {
  // Through an 8-bit picture: RECTTODIB makes a fresh block each time, the caller's.
  ICANVAS* picture = Make(CLSID_MONO8DIBMODEL, 2, 2);
  BITMAPINFO* first = nullptr;
  BYTE* bits = nullptr;
  ASSERT_EQ(picture->RECTTODIB(0, 0, 2, 2, &first, &bits), S_OK);
  EXPECT_EQ(bits, reinterpret_cast<BYTE*>(first) + 40 + 1024);
  // Header, 256 table entries of 4 bytes, and two rows of 2 pixels padded to 4 bytes each.
  EXPECT_EQ(GlobalSize(GlobalHandle(first)), 40u + 1024u + 8u);
  HGLOBAL handle = GlobalHandle(first);
  GlobalUnlock(handle);
  GlobalFree(handle);
  // No global memory: 0x80000002 and nothing handed out.
  platform::testing::GlobalFailNext(1);
  BITMAPINFO* none = nullptr;
  EXPECT_EQ(picture->RECTTODIB(0, 0, 2, 2, &none, &bits), E_OUTOFMEMORY);
  EXPECT_EQ(none, nullptr);
  platform::testing::GlobalResetFaults();
  picture->RELEASE();
}

}  // namespace

namespace {

TEST_F(Dibs, PackedDibsAreMadeReusedAndGrown) {
  BITMAPINFO* block = nullptr;
  BYTE* bits = nullptr;
  uint32_t rowBytes = 0;
  DWORD size = 0;
  // A null block asks for a new one. Five pixels of 4 bits fill 20 bits, so a row is 4 bytes, and
  // the table has 16 entries.
  ASSERT_EQ(canvas::MAKEPACKEDDIB(4, 5, 3, &rowBytes, &block, &bits, &size), S_OK);
  EXPECT_EQ(rowBytes, 4u);
  EXPECT_EQ(size, 40u + 64u + 12u);
  EXPECT_EQ(bits, reinterpret_cast<BYTE*>(block) + 40 + 64);
  EXPECT_EQ(block->bmiHeader.biClrUsed, 16u);
  EXPECT_EQ(block->bmiHeader.biSizeImage, 12u);
  // Smaller: the same block.
  BITMAPINFO* same = block;
  // Needs only 40 + 16 = 56 of the 116 bytes, so the block stays and just its header is rewritten.
  ASSERT_EQ(canvas::MAKEPACKEDDIB(24, 2, 2, &rowBytes, &block, &bits, &size), S_OK);
  EXPECT_EQ(block, same);
  EXPECT_EQ(size, 116u);  // the block's size stays what it was
  EXPECT_EQ(rowBytes, 8u);
  EXPECT_EQ(block->bmiHeader.biBitCount, 24);
  // Larger: grown, and a failed growth leaves the block as it was.
  platform::testing::GlobalFailNext(1);
  EXPECT_EQ(canvas::MAKEPACKEDDIB(24, 100, 100, &rowBytes, &block, &bits, &size), E_OUTOFMEMORY);
  platform::testing::GlobalResetFaults();
  ASSERT_NE(block, nullptr);
  // After the failure the caller still owns the old block, which the next call can grow.
  EXPECT_EQ(GlobalSize(GlobalHandle(block)), 116u);
  ASSERT_EQ(canvas::MAKEPACKEDDIB(24, 100, 100, &rowBytes, &block, &bits, &size), S_OK);
  // At 24 bits a row of 100 pixels is 300 bytes, already a multiple of 4, and there is no table.
  EXPECT_EQ(size, 40u + 300u * 100u);
  EXPECT_EQ(GlobalSize(GlobalHandle(block)), size);
  canvas::FreePackedDib(block);
}

}  // namespace
