// Pictures over images: copy-on-write sharing through ASSIGNIMAGE and CLONE with buffers open
// on both sides, accessors dropped and remade as images change, single pixels outside the
// picture, pending runs, the alpha band alone, black margins of COPYRECT, the 64 KB rectangle
// stream, PAINT's alignment, and RECTFROMDIB's grey road.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "canvastest.h"
#include "platform/gdi.h"
#include "platform/kernel.h"
#include "platform/testing.h"
#include "platform/testing_gdi.h"
#include "qv/qvimg.h"

namespace {

using canvastest::Buffer;
using canvastest::CanvasTest;
using canvastest::Make;

class Quiver : public CanvasTest {};

uint32_t Read32(IPICBUF* buffer, int16_t x, int16_t y) {
  uint32_t v = 0xDEADBEEF;
  EXPECT_NE(buffer->COPYPIXEL(&v, x, y), nullptr);
  return v;
}

IQUIVERPICTURE* Quivered(ICANVAS* picture) {
  IQUIVERPICTURE* q = nullptr;
  EXPECT_EQ(picture->QUERYINTERFACE(IID_IQUIVERPICTURE, reinterpret_cast<void**>(&q)), S_OK);
  return q;
}

TEST_F(Quiver, SharedImagesAreCopiedOnTheFirstWrite) {
  ICANVAS* a = Make(CLSID_RGBAPACKEDMODEL, 300, 200);  // more than one tile
  ICANVAS* b = Make(CLSID_RGBAPACKEDMODEL, 0, 0);
  IPICBUF* onA = Buffer(a, CLSID_RGBAPACKEDMODEL);
  uint32_t red = 0xFF0000FF;
  ASSERT_NE(onA->PUTPIXEL(&red, 299, 199), nullptr);
  IQUIVERPICTURE* qb = Quivered(b);
  ASSERT_EQ(qb->ASSIGNIMAGE(a), S_OK);
  EXPECT_EQ(b->WIDTH(), 300);
  IQUIVERPICTURE* qa = Quivered(a);
  EXPECT_EQ(qa->IMAGE()->REP(), qb->IMAGE()->REP());
  IPICBUF* onB = Buffer(b, CLSID_RGBAPACKEDMODEL);
  EXPECT_EQ(Read32(onB, 299, 199), red);
  // A write through b leaves a; a's open buffer still reads a's own pixels.
  uint32_t green = 0xFF00FF00;
  ASSERT_NE(onB->PUTPIXEL(&green, 299, 199), nullptr);
  EXPECT_NE(qa->IMAGE()->REP(), qb->IMAGE()->REP());
  EXPECT_EQ(Read32(onA, 299, 199), red);
  EXPECT_EQ(Read32(onB, 299, 199), green);

  // A buffer opened before CLONE and written after it changes only its own picture.
  ICANVAS* c = nullptr;
  ASSERT_EQ(a->CLONE(&c), S_OK);
  uint32_t blue = 0xFFFF0000;
  ASSERT_NE(onA->PUTPIXEL(&blue, 10, 10), nullptr);
  IPICBUF* onC = Buffer(c, CLSID_RGBAPACKEDMODEL);
  EXPECT_EQ(Read32(onC, 10, 10), 0u);
  EXPECT_EQ(Read32(onC, 299, 199), red);
  EXPECT_EQ(Read32(onA, 10, 10), blue);

  // Another model, or a picture not over an image, is refused.
  ICANVAS* grey = Make(CLSID_MONO8MODEL, 4, 4);
  ICANVAS* dib = Make(CLSID_RGBDIBMODEL, 4, 4);
  EXPECT_EQ(qa->ASSIGNIMAGE(grey), E_NOTIMPL);
  EXPECT_EQ(Quivered(grey)->ASSIGNIMAGE(dib), E_NOTIMPL);
  grey->RELEASE();  // the reference Quivered took
  EXPECT_EQ(a->WIDTH(), 300);
  for (IUnknown* u : std::vector<IUnknown*>{onA, onB, onC, qa, qb, a, b, c, grey, dib}) u->RELEASE();
}

TEST_F(Quiver, BuffersAskForNewAccessorsAfterTheImageChanges) {
  ICANVAS* p = Make(CLSID_MONO8MODEL, 9, 5);
  IPICBUF* reader = Buffer(p, CLSID_MONO8MODEL);
  IPICBUF* writer = Buffer(p, CLSID_MONO8MODEL);
  uint8_t v = 0;
  ASSERT_NE(reader->COPYPIXEL(&v, 8, 4), nullptr);
  EXPECT_EQ(v, 0);
  const uint8_t seven = 7;
  ASSERT_NE(writer->SETRECT(&seven, 0, 0, 9, 5), nullptr);
  ASSERT_NE(reader->COPYPIXEL(&v, 8, 4), nullptr);
  EXPECT_EQ(v, 7);
  // A new image under open buffers: both read and write it.
  ASSERT_TRUE(p->ALLOCATESIZE(20, 3));
  ASSERT_NE(reader->COPYPIXEL(&v, 19, 2), nullptr);
  EXPECT_EQ(v, 0);
  const uint8_t nine = 9;
  ASSERT_NE(writer->PUTPIXEL(&nine, 19, 2), nullptr);
  ASSERT_NE(reader->COPYPIXEL(&v, 19, 2), nullptr);
  EXPECT_EQ(v, 9);
  // Outside the picture, and without pixels: null, nothing touched.
  EXPECT_EQ(reader->COPYPIXEL(&v, 20, 0), nullptr);
  EXPECT_EQ(reader->COPYPIXEL(&v, 0, 3), nullptr);
  EXPECT_EQ(writer->PUTPIXEL(&nine, -1, 0), nullptr);
  EXPECT_EQ(writer->PUTPIXELS(&nine, 19, 0, 2), nullptr);
  ASSERT_TRUE(p->ALLOCATESIZE(0, 3));
  EXPECT_EQ(p->WIDTH(), 0);
  EXPECT_EQ(p->HEIGHT(), 0);
  EXPECT_EQ(reader->COPYPIXEL(&v, 0, 0), nullptr);
  reader->RELEASE();
  writer->RELEASE();
  p->RELEASE();
}

TEST_F(Quiver, PendingPixelsFlushBackOnce) {
  ICANVAS* p = Make(CLSID_RGBPACKEDMODEL, 6, 2);
  IPICBUF* buffer = Buffer(p, CLSID_RGBPACKEDMODEL);
  auto* pixel = static_cast<uint32_t*>(buffer->GETPIXEL(5, 1));
  ASSERT_NE(pixel, nullptr);
  *pixel = 0x00123456;
  EXPECT_TRUE(buffer->FLUSH());
  EXPECT_TRUE(buffer->FLUSH());
  EXPECT_EQ(Read32(buffer, 5, 1), 0x00123456u);
  auto* run = static_cast<uint32_t*>(buffer->GETADDRESS(0, 0, 6));
  for (int i = 0; i < 6; ++i) run[i] = uint32_t(i + 1);
  EXPECT_TRUE(buffer->FLUSH());
  uint32_t row[6] = {};
  ASSERT_NE(buffer->COPYPIXELS(row, 0, 0, 6), nullptr);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(row[i], uint32_t(i + 1));
  buffer->RELEASE();
  p->RELEASE();
}

TEST_F(Quiver, AlphaOnlyPipesAndBlackMargins) {
  ICANVAS* rgba = Make(CLSID_RGBAPACKEDMODEL, 4, 2);
  IPICBUF* buffer = Buffer(rgba, CLSID_RGBAPACKEDMODEL);
  uint32_t pixel = 0x80112233;
  buffer->SETRECT(&pixel, 0, 0, 4, 2);
  QVF* pipe = nullptr;
  ASSERT_EQ(rgba->PIPELINE(0, 0, 4, 2, 1, &pipe), S_OK);
  EXPECT_EQ(qv::PixTypInfo(pipe->PIXTYP()).bands, 1);
  EXPECT_EQ(static_cast<const uint8_t*>(pipe->GETNEXTROW())[3], 0x80);
  delete pipe;
  ICANVAS* grey = Make(CLSID_MONO8MODEL, 4, 2);
  ASSERT_EQ(grey->PIPELINE(0, 0, 4, 2, 1, &pipe), S_OK);
  EXPECT_EQ(qv::PixTypInfo(pipe->PIXTYP()).bands, 1);
  delete pipe;

  // A source rectangle wholly outside the source: the target becomes the model's black.
  ASSERT_EQ(buffer->COPYRECT(0, 0, 4, 2, grey, 10, 10), S_OK);
  EXPECT_EQ(Read32(buffer, 3, 1), 0xFF000000u);
  // Partly outside: the copied part, and black round it.
  buffer->SETRECT(&pixel, 0, 0, 4, 2);
  IPICBUF* onGrey = Buffer(grey, CLSID_MONO8MODEL);
  const uint8_t white = 255;
  onGrey->SETRECT(&white, 0, 0, 4, 2);
  ASSERT_EQ(buffer->COPYRECT(0, 0, 4, 2, grey, 2, 1), S_OK);
  EXPECT_EQ(Read32(buffer, 0, 0), 0xFFFFFFFFu);
  EXPECT_EQ(Read32(buffer, 1, 0), 0xFFFFFFFFu);
  EXPECT_EQ(Read32(buffer, 2, 0), 0xFF000000u);
  EXPECT_EQ(Read32(buffer, 0, 1), 0xFF000000u);
  onGrey->RELEASE();
  grey->RELEASE();
  buffer->RELEASE();
  rgba->RELEASE();
}

TEST_F(Quiver, RectangleStreamsFitOneSegmentAndFollowTheirOrigin) {
  ICANVAS* p = Make(CLSID_RGBPACKEDMODEL, 300, 100);
  IPICBUF* buffer = Buffer(p, CLSID_RGBPACKEDMODEL);
  for (int16_t y = 0; y < 100; ++y)
    for (int16_t x = 0; x < 300; ++x) {
      uint32_t v = uint32_t(x) | uint32_t(y) << 16;
      buffer->PUTPIXEL(&v, x, y);
    }
  int16_t x = 7, y = 3;
  QVF* pipe = nullptr;
  EXPECT_EQ(p->RECTSTREAM(&x, &y, 256, 64, &pipe), E_NOTIMPL);
  ASSERT_EQ(p->RECTSTREAM(&x, &y, 256, 63, &pipe), S_OK);
  uint32_t first;
  std::memcpy(&first, pipe->GETNEXTROW(), 4);
  EXPECT_EQ(first & 0x00FFFFFF, 7u | 3u << 16);
  x = 20, y = 30;
  pipe->RESTORE();
  std::memcpy(&first, pipe->GETNEXTROW(), 4);
  EXPECT_EQ(first & 0x00FFFFFF, 20u | 30u << 16);
  delete pipe;
  buffer->RELEASE();
  p->RELEASE();
}

TEST_F(Quiver, PaintFromColumnFiveReadsFromColumnFour) {
  ICANVAS* p = Make(CLSID_RGBPACKEDMODEL, 12, 2);
  IPICBUF* buffer = Buffer(p, CLSID_RGBPACKEDMODEL);
  for (int16_t x = 0; x < 12; ++x) {
    uint32_t v = uint32_t(x * 10);  // red = 10x
    buffer->PUTPIXEL(&v, x, 0);
    buffer->PUTPIXEL(&v, x, 1);
  }
  HDC dc = CreateCompatibleDC(0);
  HBITMAP bitmap = CreateBitmap(8, 2, 1, 32, nullptr);
  HGDIOBJ old = SelectObject(dc, bitmap);
  platform::testing::ClearStretchDIBitsRecording();
  platform::testing::StartStretchDIBitsRecording();
  ASSERT_EQ(p->PAINT(dc, 0, 0, 6, 2, 5, 0, 6, 2, SRCCOPY), S_OK);
  platform::testing::StopStretchDIBitsRecording();
  const auto& calls = platform::testing::RecordedStretchDIBits();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].xSrc, 1);  // one pixel of each row skipped
  EXPECT_EQ(calls[0].bits[2], 40);  // the strip starts at column 4 (B, G, R)
  platform::testing::Pixels shown = platform::testing::DCPixels(dc);
  for (int x = 0; x < 6; ++x) EXPECT_EQ(shown.At(x, 0), uint32_t(50 + 10 * x) << 16) << x;
  platform::testing::ClearStretchDIBitsRecording();
  SelectObject(dc, old);
  DeleteObject(bitmap);
  DeleteDC(dc);
  buffer->RELEASE();
  p->RELEASE();
}

TEST_F(Quiver, APasteThatCannotMakeTheImagePrivateSaysSo) {
  ICANVAS* a = Make(CLSID_MONO8MODEL, 64, 64);
  ICANVAS* b = Make(CLSID_MONO8MODEL, 0, 0);
  IQUIVERPICTURE* qb = Quivered(b);
  ASSERT_EQ(qb->ASSIGNIMAGE(a), S_OK);
  QVF* pipe = nullptr;
  ASSERT_EQ(b->PIPELINE(0, 0, 8, 8, 0, &pipe), S_OK);
  platform::testing::HeapFailAfter(0, 1000000);
  // The shared image cannot be copied: out of memory, the pipe consumed, the two still shared.
  EXPECT_EQ(a->PASTE(pipe, 0, 0, 0), E_OUTOFMEMORY);
  platform::testing::HeapResetFaults();
  IQUIVERPICTURE* qa = Quivered(a);
  EXPECT_EQ(qa->IMAGE()->REP(), qb->IMAGE()->REP());
  qa->RELEASE();
  qb->RELEASE();
  a->RELEASE();
  b->RELEASE();
}

// An 8-bit DIB in a global block whose table is the grey ramp, one entry spoiled when asked.
TEST_F(Quiver, GreyRampDibsGoInAsIndices) {
  for (bool spoiled : {false, true}) {
    HGLOBAL handle = GlobalAlloc(GHND, 40 + 1024 + 8);
    auto* base = static_cast<uint8_t*>(GlobalLock(handle));
    auto* info = reinterpret_cast<BITMAPINFO*>(base);
    info->bmiHeader = BITMAPINFOHEADER{40, 4, 2, 1, 8, BI_RGB, 0, 0, 0, 0, 0};
    for (int i = 0; i < 256; ++i) base[40 + 4 * i] = base[41 + 4 * i] = base[42 + 4 * i] = uint8_t(i);
    if (spoiled) base[40 + 4 * 9 + 2] = 200;  // entry 9 red
    uint8_t* bits = base + 40 + 1024;
    for (int i = 0; i < 8; ++i) bits[i] = 9;
    ICANVAS* p = Make(CLSID_RGBPACKEDMODEL, 4, 2);
    ASSERT_EQ(p->RECTFROMDIB(0, 0, 4, 2, info, bits, 0, 0), S_OK);
    IPICBUF* buffer = Buffer(p, CLSID_RGBPACKEDMODEL);
    EXPECT_EQ(Read32(buffer, 3, 1) & 0xFFFFFF, spoiled ? 0x0909C8u : 0x090909u);
    buffer->RELEASE();
    p->RELEASE();
    GlobalUnlock(handle);
    GlobalFree(handle);
  }
}

}  // namespace
