// Row sources over DIBs: every source depth into every output depth over rectangles past each
// edge against a decode of the DIB written here, the refused DIBs and depths, and DIBs made back
// from row sources (offsets, cutting to the DIB, grey and colour tables).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "canvastest.h"
#include "platform/kernel.h"
#include "qv/qvf.h"

namespace {

using canvastest::CanvasTest;

// Builds small DIBs whose pixels follow a formula, so the pixels expected from the library can be
// computed instead of stored. TestDib writes the bytes and also predicts them: Value gives the
// index or colour stored at a position, and Rgb turns that into an output pixel. The tests give
// its header and bits to MAKEDIBPIPE, then either read the rows with GETNEXTROW or pass the pipe
// on to DIBFROMPIPE or PIPETODIB and check the resulting DIB. A test that reads the rows itself
// deletes the pipe; one that passes it on does not.
class Pipes : public CanvasTest {};

// A packed DIB in a global block; pixel (x, y), y from the top, is index (x * 7 + y * 3) mod 2^bits,
// or for 24 bits the colour 0xRRGGBB = x << 16 | y << 8 | (x + y).
struct TestDib {
  HGLOBAL handle = 0;
  BITMAPINFO* info = nullptr;
  BYTE* bits = nullptr;
  int w, h, depth;
  size_t rowBytes;
  TestDib(int width, int height, int b, DWORD compression = BI_RGB, int tableEntries = -1)
      : w(width), h(height), depth(b) {
    // DIB rows are padded to whole 4-byte units: 13 pixels of 24 bits are 312 bits, which round up
    // to 40 bytes, 39 of them colour.
    rowBytes = (size_t(w) * b + 31) / 32 * 4;
    // A negative tableEntries asks for the full table, 2^b entries up to 8 bits and none for 24.
    int entries = tableEntries >= 0 ? tableEntries : b <= 8 ? 1 << b : 0;
    size_t header = 40 + 4 * size_t(entries);
    // GHND zeroes the block. The 1-bit and 4-bit branches below OR their pixels in, so they need
    // rows that start at 0.
    handle = GlobalAlloc(GHND, DWORD(header + rowBytes * size_t(h)));
    auto* base = static_cast<uint8_t*>(GlobalLock(handle));
    info = reinterpret_cast<BITMAPINFO*>(base);
    BITMAPINFOHEADER& hd = info->bmiHeader;
    hd.biSize = 40, hd.biWidth = w, hd.biHeight = h, hd.biPlanes = 1, hd.biBitCount = WORD(b);
    hd.biCompression = compression;
    // In a DIB header 0 means a full table, so the count is written only when the table is short.
    hd.biClrUsed = DWORD(entries == (b <= 8 ? 1 << b : 0) ? 0 : entries);
    for (int i = 0; i < entries; ++i) {
      // The three channels run differently, so swapped channels show up: entry 200 is B 88, G 232,
      // R 55 after wrapping to a byte.
      base[40 + 4 * i] = uint8_t(i * 3), base[41 + 4 * i] = uint8_t(i * 5), base[42 + 4 * i] = uint8_t(255 - i);
    }
    bits = base + header;
    for (int y = 0; y < h; ++y) {
      // Rows are stored bottom-up, so y = 0 goes into the last row of the block.
      uint8_t* row = bits + size_t(h - 1 - y) * rowBytes;
      for (int x = 0; x < w; ++x) {
        uint32_t v = Value(x, y);
        if (b == 24) row[3 * x] = uint8_t(v), row[3 * x + 1] = uint8_t(v >> 8), row[3 * x + 2] = uint8_t(v >> 16);
        else if (b == 8) row[x] = uint8_t(v);
        else if (b == 4) row[x / 2] |= uint8_t(v << (x % 2 ? 0 : 4));
        else row[x / 8] |= uint8_t(v << (7 - x % 8));
      }
    }
  }
  ~TestDib() {
    GlobalUnlock(handle);
    GlobalFree(handle);
  }
  uint32_t Value(int x, int y) const {
    if (depth == 24) return uint32_t(x) << 16 | uint32_t(y) << 8 | uint32_t((x + y) & 0xFF);
    return uint32_t(x * 7 + y * 3) % (1u << depth);
  }
  // The 4-byte R, G, B, 0 pixel a 24-bit output gives at (x, y), 0 outside the DIB.
  uint32_t Rgb(int x, int y) const {
    if (x < 0 || y < 0 || x >= w || y >= h) return 0;
    uint32_t v = Value(x, y);
    // Swaps red and blue: at (1, 2) the value 0x010203 becomes 0x030201, which lies in
    // little-endian memory as 01 02 03 00.
    if (depth == 24) return (v >> 16 & 0xFF) | (v & 0xFF00) | (v & 0xFF) << 16;
    // Entry i is B = 3i, G = 5i, R = 255 - i.
    return (uint32_t(255 - v) & 0xFF) | (uint32_t(v * 5) & 0xFF) << 8 | (uint32_t(v * 3) & 0xFF) << 16;
  }
};

struct Case {
  int bits;
  uint16_t depth;
};

TEST_F(Pipes, EveryClassOverRectanglesPastEachEdge) {
  const Case cases[] = {{1, 1}, {1, 8}, {1, 24}, {4, 8}, {4, 24}, {8, 8}, {8, 24}, {24, 24}};
  struct Rect {
    int16_t x, y;
    uint16_t w, h;
  };
  // In order: the exact DIB, three rows above it, two columns to its left, past its right and
  // bottom, wholly inside, and wholly outside. The inside one starts at x = 5, in the middle of a
  // byte for 1-bit and 4-bit sources.
  const Rect rects[] = {{0, 0, 13, 9}, {0, -3, 13, 9}, {-2, 0, 15, 9}, {3, 5, 13, 9}, {5, 2, 4, 3}, {20, 0, 4, 2}};
  for (const Case& c : cases) {
    TestDib dib(13, 9, c.bits);
    for (const Rect& r : rects) {
      SCOPED_TRACE(::testing::Message() << c.bits << " to " << c.depth << " at " << r.x << "," << r.y);
      QVF* pipe = nullptr;
      ASSERT_EQ(canvas::MAKEDIBPIPE(dib.info, dib.bits, c.depth, r.x, r.y, r.w, r.h, &pipe), S_OK);
      EXPECT_EQ(pipe->SIZE().WIDTH(), r.w);
      EXPECT_EQ(pipe->SIZE().HEIGHT(), r.h);
      // The second pass must give the same rows, which shows that RESTORE goes back to the first
      // one.
      for (int pass = 0; pass < 2; ++pass) {
        for (int i = 0; i < r.h; ++i) {
          const auto* row = static_cast<const uint8_t*>(pipe->GETNEXTROW());
          ASSERT_NE(row, nullptr);
          for (int k = 0; k < r.w; ++k) {
            int x = r.x + k, y = r.y + i;
            bool inside = x >= 0 && y >= 0 && x < dib.w && y < dib.h;
            uint32_t got, want;
            if (c.depth == 24) {
              std::memcpy(&got, row + 4 * k, 4);
              got &= 0xFFFFFF;
              // Outside the DIB a colour row must be 0, not table entry 0, whose red is 255.
              want = dib.Rgb(x, y);
            } else if (c.depth == 8) {
              got = row[k];
              // Eight-bit output carries the source's index unchanged, without a look-up in its
              // colour table.
              want = inside ? dib.Value(x, y) : 0;
            } else {
              got = row[k / 8] >> (7 - k % 8) & 1;
              want = inside ? dib.Value(x, y) : 0;
            }
            ASSERT_EQ(got, want) << "pixel " << k << " row " << i;
          }
        }
        pipe->RESTORE();
      }
      delete pipe;
    }
  }
}

TEST_F(Pipes, OneBitRowsStartAtTheRequestedBit) {
  TestDib dib(20, 2, 1);
  QVF* pipe = nullptr;
  ASSERT_EQ(canvas::MAKEDIBPIPE(dib.info, dib.bits, 1, 3, 0, 9, 1, &pipe), S_OK);
  const auto* row = static_cast<const uint8_t*>(pipe->GETNEXTROW());
  // Pixel 3 must land in the top bit of the first byte. Row 0 alternates, so the expected bits are
  // 1, 0, 1 and so on, and a row started at pixel 0 would fail at once. The ninth pixel spills
  // into the second byte.
  for (int k = 0; k < 9; ++k) EXPECT_EQ(uint32_t(row[k / 8] >> (7 - k % 8) & 1), dib.Value(3 + k, 0)) << k;
  delete pipe;
}

TEST_F(Pipes, RefusedDibsAndDepths) {
  // A marker value that is never dereferenced; the last check of this test uses it to show that no
  // refused call wrote to the out pointer.
  QVF* pipe = reinterpret_cast<QVF*>(1);
  TestDib four(8, 4, 4), twentyFour(8, 4, 24), rle(8, 4, 8, BI_RLE8);
  EXPECT_EQ(canvas::MAKEDIBPIPE(four.info, four.bits, 1, 0, 0, 8, 4, &pipe), E_NOTIMPL);
  EXPECT_EQ(canvas::MAKEDIBPIPE(twentyFour.info, twentyFour.bits, 8, 0, 0, 8, 4, &pipe), E_NOTIMPL);
  EXPECT_EQ(canvas::MAKEDIBPIPE(four.info, four.bits, 16, 0, 0, 8, 4, &pipe), E_NOTIMPL);
  // Run-length rows are not raw rows.
  EXPECT_EQ(canvas::MAKEDIBPIPE(rle.info, rle.bits, 8, 0, 0, 8, 4, &pipe), E_NOTIMPL);
  // Header faults, one at a time.
  auto refused = [&](void (*spoil)(BITMAPINFOHEADER&)) {
    // Each call starts from a fresh, valid 8-bit DIB, so the one changed field is the only reason
    // for a refusal.
    TestDib dib(8, 4, 8);
    spoil(dib.info->bmiHeader);
    return canvas::MAKEDIBPIPE(dib.info, dib.bits, 24, 0, 0, 8, 4, &pipe) == E_NOTIMPL;
  };
  EXPECT_TRUE(refused([](BITMAPINFOHEADER& h) { h.biSize = 12; }));
  // A negative height marks a top-down DIB.
  EXPECT_TRUE(refused([](BITMAPINFOHEADER& h) { h.biHeight = -4; }));
  EXPECT_TRUE(refused([](BITMAPINFOHEADER& h) { h.biWidth = 0; }));
  EXPECT_TRUE(refused([](BITMAPINFOHEADER& h) { h.biPlanes = 2; }));
  // The block was allocated for 40 + 1024 + 4 * 8 = 1096 bytes, and a fifth row would need 1104.
  EXPECT_TRUE(refused([](BITMAPINFOHEADER& h) { h.biHeight = 5; }));  // a row past the block
  EXPECT_TRUE(refused([](BITMAPINFOHEADER& h) { h.biBitCount = 32; }));
  EXPECT_EQ(pipe, reinterpret_cast<QVF*>(1));
}

TEST_F(Pipes, IndicesPastAShortTableReadBlack) {
  TestDib dib(8, 2, 8, BI_RGB, 4);  // four entries; pixel values run past them
  QVF* pipe = nullptr;
  ASSERT_EQ(canvas::MAKEDIBPIPE(dib.info, dib.bits, 24, 0, 0, 8, 1, &pipe), S_OK);
  const auto* row = static_cast<const uint8_t*>(pipe->GETNEXTROW());
  for (int k = 0; k < 8; ++k) {
    uint32_t got;
    std::memcpy(&got, row + 4 * k, 4);
    // Row 0 holds the indices 0, 7, 14 up to 49, so only pixel 0 finds an entry in the table and
    // the other seven must be black.
    EXPECT_EQ(got & 0xFFFFFF, dib.Value(k, 0) < 4 ? dib.Rgb(k, 0) : 0u) << k;
  }
  delete pipe;
}

TEST_F(Pipes, DibFromPipePlacesTheRowsOnceAndCutsToTheDib) {
  TestDib source(10, 10, 8);
  struct Placement {
    int16_t x, y;
    uint16_t w, h;
  };
  // The first leaves a margin all round the 10 by 10 source, the second cuts it to 5 columns and 8
  // rows, and the third starts at source pixel (3, 2), which leaves its last column empty.
  for (Placement p : {Placement{5, 5, 20, 20}, Placement{15, 12, 20, 20}, Placement{-3, -2, 8, 8}}) {
    SCOPED_TRACE(::testing::Message() << p.x << "," << p.y);
    QVF* pipe = nullptr;
    ASSERT_EQ(canvas::MAKEDIBPIPE(source.info, source.bits, 8, 0, 0, 10, 10, &pipe), S_OK);
    BITMAPINFO* info = nullptr;
    BYTE* bits = nullptr;
    ASSERT_EQ(canvas::DIBFROMPIPE(pipe, p.x, p.y, p.w, p.h, &info, &bits, nullptr), S_OK);
    EXPECT_EQ(info->bmiHeader.biBitCount, 8);  // DIB8TO8 rows are grey
    EXPECT_EQ(info->bmiColors[0].rgbRed, 0);
    const auto* table = reinterpret_cast<const uint8_t*>(info) + 40;
    // Shows the grey ramp rather than the source's own table, where the blue of entry 200 is 88.
    EXPECT_EQ(table[4 * 200], 200);
    size_t rowBytes = (p.w + 3u) & ~3u;
    for (int y = 0; y < p.h; ++y)
      for (int x = 0; x < p.w; ++x) {
        int sx = x - p.x, sy = y - p.y;
        // Target pixels that no source row covers must be 0.
        uint32_t want = sx >= 0 && sy >= 0 && sx < 10 && sy < 10 ? source.Value(sx, sy) : 0;
        ASSERT_EQ(bits[size_t(p.h - 1 - y) * rowBytes + size_t(x)], want) << x << "," << y;
      }
    canvas::FreePackedDib(info);
  }
}

TEST_F(Pipes, PipeToDibOfColourRowsIs24Bits) {
  TestDib source(7, 3, 24);
  QVF* pipe = nullptr;
  ASSERT_EQ(canvas::MAKEDIBPIPE(source.info, source.bits, 24, 0, 0, 7, 3, &pipe), S_OK);
  BITMAPINFO* info = nullptr;
  BYTE* bits = nullptr;
  // No size is passed, so the DIB takes its width from the pipe. Seven pixels fill 21 of the 24
  // bytes in a row, and the comparison below leaves out the 3 bytes of padding.
  ASSERT_EQ(canvas::PIPETODIB(pipe, &info, &bits), S_OK);
  EXPECT_EQ(info->bmiHeader.biBitCount, 24);
  EXPECT_EQ(info->bmiHeader.biWidth, 7);
  // The DIB is the source again, byte for byte.
  for (int y = 0; y < 3; ++y)
    EXPECT_EQ(std::memcmp(bits + size_t(y) * source.rowBytes, source.bits + size_t(y) * source.rowBytes, 21), 0);
  canvas::FreePackedDib(info);
}

TEST_F(Pipes, NoPipeGivesAZeroGreyDib) {
  BITMAPINFO* info = nullptr;
  BYTE* bits = nullptr;
  ASSERT_EQ(canvas::DIBFROMPIPE(nullptr, 0, 0, 5, 2, &info, &bits, nullptr), S_OK);
  EXPECT_EQ(info->bmiHeader.biBitCount, 8);
  // Five pixels pad to 8 bytes a row, so two rows make 16 bytes, padding included.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(bits[i], 0);
  canvas::FreePackedDib(info);
}

}  // namespace
