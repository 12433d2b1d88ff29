// Painting: row sources and pictures painted into memory DCs at many sizes and raster
// operations against StretchDIBits of the same DIB, the DrawDib road against the StretchDIBits
// road, the strip layout of tall and wide sources, the pool of DrawDib handles, and a painting
// leaving the DC and the cursor as it found them.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "canvastest.h"
#include "memorydc.h"
#include "platform/gdi.h"
#include "platform/handles.h"
#include "platform/kernel.h"
#include "platform/testing_gdi.h"
#include "platform/user.h"
#include "qv/qvbuffer.h"
#include "qv/qvfilter.h"

namespace {

using canvastest::Buffer;
using canvastest::CanvasTest;
using canvastest::Make;

class Painting : public CanvasTest {};

// A memory DC over a 32-bit bitmap of its own, filled with a mid grey so untouched pixels show.
struct Canvas : canvastest::MemoryDC {
  Canvas(int w, int h) : MemoryDC(w, h) {
    HBRUSH brush = CreateSolidBrush(RGB(90, 90, 90));
    HGDIOBJ old = SelectObject(dc, brush);
    PatBlt(dc, 0, 0, int16_t(w), int16_t(h), PATCOPY);
    SelectObject(dc, old);
    DeleteObject(brush);
  }
};

// A 24-bit packed DIB of w x h with varied pixels, in a global block.
BITMAPINFO* ColourDib(uint16_t w, uint16_t h, BYTE** bits) {
  BITMAPINFO* info = nullptr;
  uint32_t rowBytes = 0;
  EXPECT_EQ(canvas::MAKEPACKEDDIB(24, w, h, &rowBytes, &info, bits, nullptr), S_OK);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = *bits + y * rowBytes + 3 * x;
      p[0] = uint8_t(x * 37 + y), p[1] = uint8_t(y * 11 + 5), p[2] = uint8_t(x ^ y);
    }
  return info;
}

TEST_F(Painting, PipesPaintAsStretchDibitsOfTheWholeSource) {
  struct Size {
    uint16_t w, h;
  };
  const Size sources[] = {{13, 9}, {40, 30}};
  const Size targets[] = {{13, 9}, {26, 18}, {7, 4}, {40, 5}};
  const DWORD rops[] = {SRCCOPY, NOTSRCCOPY, SRCINVERT};
  for (Size s : sources) {
    BYTE* bits = nullptr;
    BITMAPINFO* info = ColourDib(s.w, s.h, &bits);
    for (Size t : targets)
      for (DWORD rop : rops) {
        SCOPED_TRACE(::testing::Message() << s.w << "x" << s.h << " into " << t.w << "x" << t.h << " rop " << rop);
        Canvas painted(50, 40), model(50, 40);
        QVF* pipe = nullptr;
        ASSERT_EQ(canvas::MAKEDIBPIPE(info, bits, 24, 0, 0, s.w, s.h, &pipe), S_OK);
        ASSERT_EQ(canvas::PAINTPIPE(painted.dc, 3, 2, t.w, t.h, pipe, 0, s.w, rop), S_OK);
        delete pipe;
        StretchDIBits(model.dc, 3, 2, int16_t(t.w), int16_t(t.h), 0, 0, int16_t(s.w), int16_t(s.h), bits, info,
                      DIB_RGB_COLORS, rop ? rop : SRCCOPY);
        ASSERT_EQ(painted.Pixels(), model.Pixels());
      }
    canvas::FreePackedDib(info);
  }
}

// DrawDib pieces read whole groups of 4 source pixels, which samples like StretchDIBits at 1:1 and
// at whole enlargements.
TEST_F(Painting, DrawDibRoadEqualsStretchDibitsRoad) {
  BYTE* bits = nullptr;
  BITMAPINFO* info = ColourDib(2100, 3, &bits);
  for (int16_t sx : {0, 1, 5}) {
    for (uint16_t w : {uint16_t(2095), uint16_t(4190), uint16_t(6285)}) {
      SCOPED_TRACE(::testing::Message() << "sx " << sx << " width " << w);
      Canvas drawDib(6400, 6), stretch(6400, 6);
      QVF* a = nullptr;
      QVF* b = nullptr;
      ASSERT_EQ(canvas::MAKEDIBPIPE(info, bits, 24, 0, 0, 2100, 3, &a), S_OK);
      ASSERT_EQ(canvas::MAKEDIBPIPE(info, bits, 24, 0, 0, 2100, 3, &b), S_OK);
      ASSERT_EQ(canvas::PAINTPIPE(drawDib.dc, 4, 1, w, 3, a, sx, 2095, 0), S_OK);
      EXPECT_GT(canvas::testing::LastPaint().drawDibPieces, 1u);
      ASSERT_EQ(canvas::PAINTPIPE(stretch.dc, 4, 1, w, 3, b, sx, 2095, SRCCOPY), S_OK);
      EXPECT_EQ(canvas::testing::LastPaint().drawDibPieces, 0u);
      delete a;
      delete b;
      ASSERT_EQ(drawDib.Pixels(), stretch.Pixels());
    }
  }
  canvas::FreePackedDib(info);
}

// A 32-bit constant source of any size, for the strip layout.
class Rows : public QVFILTER {
 public:
  Rows(int32_t w, int32_t h, int16_t type) : QVFILTER(0) {
    INIT(QVSIZE(w, h), QVPIXTYP(type), type == 2 ? HUGRAY : HURGB);
    row = NEWQVBUFFER(BYTESPERROW(), nullptr);
    std::memset(row->ROW(), 0x7F, size_t(row->BYTESPERROW()));
  }
  ~Rows() override { delete row; }
  const QVBUFFER* PROCESSROW() override { return row; }
  QVBUFFER* row;
};

TEST_F(Painting, StripsOfTallWideAndStronglyShrunkSources) {
  struct Case {
    int32_t w, h;
    int16_t type;
    uint16_t dw, dh;
    uint32_t rowsPerStrip, strips, stripRowBytes;
  };
  const Case cases[] = {
      {1000, 300, 4, 1000, 300, 21, 15, 3000},  // 300 rows of 1000 32-bit pixels
      {1000, 300, 4, 500, 150, 20, 15, 3000},   // halved: each strip maps to whole rows
      {1000, 3000, 4, 100, 10, 1, 3000, 3000},  // a strong shrink still moves on
      {30000, 4, 4, 300, 4, 1, 4, 90000},       // a row past the strip buffer
      {32000, 3, 2, 320, 3, 2, 2, 32000},  // grey rows, two a strip
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " into " << c.dw << "x" << c.dh);
    Canvas target(c.dw, c.dh);
    Rows rows(c.w, c.h, c.type);
    ASSERT_EQ(canvas::PAINTPIPE(target.dc, 0, 0, c.dw, c.dh, &rows, 0, uint16_t(c.w > 0xFFFF ? 0xFFFF : c.w),
                                SRCCOPY),
              S_OK);
    canvas::testing::PaintStats stats = canvas::testing::LastPaint();
    EXPECT_EQ(stats.rowsPerStrip, c.rowsPerStrip);
    EXPECT_EQ(stats.strips, c.strips);
    EXPECT_EQ(stats.stripRowBytes, c.stripRowBytes);
    EXPECT_EQ(stats.bufferBytes, c.stripRowBytes > 0xFF00 ? c.stripRowBytes : 0xFF00u);
    // Every destination pixel was painted.
    for (uint32_t v : target.Pixels()) ASSERT_EQ(v, 0x7F7F7Fu);
  }
}

TEST_F(Painting, AFewPixelsStretchedVeryWideThroughDrawDibStillMoveOn) {
  Canvas target(3000, 2);
  Rows rows(2, 2, 4);
  ASSERT_EQ(canvas::PAINTPIPE(target.dc, 0, 0, 3000, 2, &rows, 0, 2, 0), S_OK);
  EXPECT_GE(canvas::testing::LastPaint().drawDibPieces, 1u);
  for (uint32_t v : target.Pixels()) ASSERT_EQ(v, 0x7F7F7Fu);
}

TEST_F(Painting, EmptyPaintingsDoNothing) {
  Canvas target(4, 4);
  std::vector<uint32_t> before = target.Pixels();
  Rows rows(4, 4, 4), none(4, 0, 4);
  EXPECT_EQ(canvas::PAINTPIPE(target.dc, 0, 0, 0, 4, &rows, 0, 4, SRCCOPY), S_OK);
  EXPECT_EQ(canvas::PAINTPIPE(target.dc, 0, 0, 4, 4, &rows, 0, 0, SRCCOPY), S_OK);
  EXPECT_EQ(canvas::PAINTPIPE(target.dc, 0, 0, 4, 4, &none, 0, 4, 0), S_OK);
  EXPECT_EQ(target.Pixels(), before);
}

// Fills a picture of any model with varied colours through an RGBDIBMODEL buffer.
void Fill(ICANVAS* picture) {
  IPICBUF* buffer = Buffer(picture, CLSID_RGBDIBMODEL);
  for (int16_t y = 0; y < picture->HEIGHT(); ++y)
    for (int16_t x = 0; x < picture->WIDTH(); ++x) {
      uint8_t p[3] = {uint8_t(x * 29 + y), uint8_t(y * 13), uint8_t(x * y)};
      buffer->PUTPIXEL(p, x, y);
    }
  buffer->RELEASE();
}

TEST_F(Painting, PicturesPaintAsStretchDibitsOfTheirOwnDib) {
  const GUID* models[] = {&CLSID_RGBDIBMODEL,      &CLSID_MONO8DIBMODEL, &CLSID_RGBMODEL, &CLSID_HLSAMODEL,
                          &CLSID_RGBPLUSAMODEL,    &CLSID_RGBPACKEDMODEL, &CLSID_RGBAPACKEDMODEL,
                          &CLSID_MONO8MODEL};
  struct Paint {
    int16_t x, y;
    uint16_t w, h;
    int16_t sx, sy;
    uint16_t sw, sh;
    DWORD rop;
  };
  const Paint paints[] = {{0, 0, 11, 7, 0, 0, 11, 7, 0},      {2, 1, 22, 14, 0, 0, 11, 7, SRCCOPY},
                          {0, 0, 6, 5, 5, 2, 6, 5, 0},        {1, 1, 12, 10, 5, 2, 6, 5, NOTSRCCOPY},
                          {0, 0, 30, 20, -4, -2, 30, 20, 0}, {0, 0, 5, 3, 0, 0, 11, 7, SRCCOPY}};
  for (const GUID* model : models) {
    ICANVAS* picture = Make(*model, 11, 7);
    Fill(picture);
    BITMAPINFO* info = nullptr;
    BYTE* bits = nullptr;
    ASSERT_EQ(picture->RECTTODIB(0, 0, 11, 7, &info, &bits), S_OK);
    for (const Paint& p : paints) {
      SCOPED_TRACE(::testing::Message() << "model " << model->Data1 << " source " << p.sx << "," << p.sy);
      Canvas painted(40, 30), reference(40, 30);
      ASSERT_EQ(picture->PAINT(painted.dc, p.x, p.y, p.w, p.h, p.sx, p.sy, p.sw, p.sh, p.rop), S_OK);
      // The reference: the clipped source rectangle of the whole picture's DIB.
      int16_t x = p.x, y = p.y, sx = p.sx, sy = p.sy;
      uint16_t w = p.w, h = p.h, sw = p.sw, sh = p.sh;
      ASSERT_TRUE(picture->CLIPRECT(&sx, &sy, &sw, &sh, &x, &y, &w, &h));
      StretchDIBits(reference.dc, x, y, int16_t(w), int16_t(h), sx, int16_t(7 - sh - sy), int16_t(sw), int16_t(sh),
                    bits, info, DIB_RGB_COLORS, p.rop ? p.rop : SRCCOPY);
      ASSERT_EQ(painted.Pixels(), reference.Pixels());
    }
    canvas::FreePackedDib(info);
    picture->RELEASE();
  }
}

TEST_F(Painting, PoolHandsTheLeastRecentlyPaintedHandleToAFourthPicture) {
  int handlesBefore = platform::HandleLiveCount(platform::HandleKind::Other);
  Canvas target(8, 8);
  ICANVAS* pictures[4];
  for (ICANVAS*& p : pictures) p = Make(CLSID_RGBDIBMODEL, 4, 4);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(pictures[i]->PAINT(target.dc, 0, 0, 4, 4, 0, 0, 4, 4, 0), S_OK);
  HDRAWDIB first = canvas::testing::PictureDrawDib(pictures[0]);
  EXPECT_NE(first, 0);
  EXPECT_EQ(platform::HandleLiveCount(platform::HandleKind::Other), handlesBefore + 3);
  // Painting 1 again makes 0 the least recently painted.
  ASSERT_EQ(pictures[1]->PAINT(target.dc, 0, 0, 4, 4, 0, 0, 4, 4, 0), S_OK);
  ASSERT_EQ(pictures[3]->PAINT(target.dc, 0, 0, 4, 4, 0, 0, 4, 4, 0), S_OK);
  EXPECT_EQ(canvas::testing::PictureDrawDib(pictures[3]), first);
  EXPECT_EQ(canvas::testing::PictureDrawDib(pictures[0]), 0);
  EXPECT_EQ(platform::HandleLiveCount(platform::HandleKind::Other), handlesBefore + 3);
  // The picture that lost its handle opens a new one when it paints again.
  ASSERT_EQ(pictures[0]->PAINT(target.dc, 0, 0, 4, 4, 0, 0, 4, 4, 0), S_OK);
  EXPECT_NE(canvas::testing::PictureDrawDib(pictures[0]), 0);
  EXPECT_NE(canvas::testing::PictureDrawDib(pictures[0]), first);
  // A raster operation paints without a handle.
  ICANVAS* fifth = Make(CLSID_RGBDIBMODEL, 4, 4);
  ASSERT_EQ(fifth->PAINT(target.dc, 0, 0, 4, 4, 0, 0, 4, 4, SRCCOPY), S_OK);
  EXPECT_EQ(canvas::testing::PictureDrawDib(fifth), 0);
  fifth->RELEASE();
  for (ICANVAS* p : pictures) p->RELEASE();
  EXPECT_EQ(platform::HandleLiveCount(platform::HandleKind::Other), handlesBefore);
}

TEST_F(Painting, LeavesTheDcAndTheCursorAsItFoundThem) {
  Canvas target(20, 20);
  HCURSOR arrow = LoadCursor(0, IDC_ARROW);
  SetCursor(arrow);
  ICANVAS* picture = Make(CLSID_RGBMODEL, 9, 9);
  Fill(picture);
  ASSERT_EQ(picture->PAINT(target.dc, 0, 0, 18, 18, 0, 0, 9, 9, 0), S_OK);
  EXPECT_EQ(platform::testing::CurrentCursor(), arrow);
  // No saved state is left: the next save is level 1, and the clip box is whole again.
  EXPECT_EQ(SaveDC(target.dc), 1);
  RestoreDC(target.dc, -1);
  RECT box{};
  EXPECT_EQ(GetClipBox(target.dc, &box), SIMPLEREGION);
  EXPECT_EQ(box.right, 20);
  EXPECT_EQ(box.bottom, 20);
  picture->RELEASE();
  SetCursor(0);
}

}  // namespace
