// Mask operations on pictures: intersect, subtract and add over a destination with colours and
// alpha or with alpha only, by a source mask placed partly outside, against a model written from
// the row rules and the imaging library's multiply table; empty clips change nothing; the add
// operation under injected faults destroys each object once.
#include <gtest/gtest.h>

#include <vector>

#include "canvastest.h"
#include "platform/testing.h"

namespace {

using canvastest::CanvasTest;
using canvastest::Make;

class MaskPictures : public CanvasTest {};

// ⌊(2xy + 255) / 510⌋, the imaging library's multiply table.
int Mul(int x, int y) { return (2 * x * y + 255) / 510; }

// Destination and mask share this size, so pixel (x, y) lies at index y * kW + x in each byte
// vector here.
constexpr int kW = 7, kH = 5;

// Reads the picture through a buffer of the given model into one vector without gaps between rows.
// The byte count must be that of one pixel of the model, because it sizes the vector and places
// each row: with 4 bytes, row 2 starts at 2 * 7 * 4 = 56.
std::vector<uint8_t> Pixels(ICANVAS* picture, const GUID& model, int bytes) {
  std::vector<uint8_t> out(size_t(kW * kH * bytes));
  IPICBUF* buffer = canvastest::Buffer(picture, model);
  for (int y = 0; y < kH; ++y) buffer->COPYPIXELS(out.data() + size_t(y * kW * bytes), 0, int16_t(y), kW);
  buffer->RELEASE();
  return out;
}

// Premultiplied RGBA: alpha varies, colours no larger than it.
std::vector<uint8_t> DestinationRgba() {
  std::vector<uint8_t> p;
  for (int i = 0; i < kW * kH; ++i) {
    // Every third pixel is opaque. The others reach 60 + 34 * 5 = 230 at most, so the alpha fits a
    // byte without wrapping.
    int a = i % 3 == 0 ? 255 : 60 + i * 5;
    // Pixel 1 has alpha 65 and comes out as {16, 32, 65, 65}. The third colour equals alpha, which
    // takes the add model through its branch for colours at or above alpha.
    p.insert(p.end(), {uint8_t(a * (i % 4) / 4), uint8_t(a / 2), uint8_t(a), uint8_t(a)});
  }
  return p;
}
std::vector<uint8_t> DestinationAlpha() {
  std::vector<uint8_t> p;
  for (int i = 0; i < kW * kH; ++i) p.push_back(uint8_t(i % 5 == 0 ? 255 : 17 * i % 256));
  return p;
}
uint8_t MaskValue(int x, int y) {
  static const uint8_t v[] = {0, 255, 128, 77, 255, 3};
  // The values hold both special cases, 0 and 255, and four between them. A row of seven pixels
  // meets all six, and the next row starts two further on, at 128. Neither coordinate may be
  // negative, or the index would be too.
  return v[(x + 2 * y) % 6];
}

enum Op { kIntersect, kSubtract, kAdd };

// One destination pixel after the operation with mask value m.
void Model(Op op, bool rgba, uint8_t* d, int m) {
  // Alpha alone scales by (a + 1) and a shift, not by the multiply table used for colours: a = 17
  // intersected with m = 128 gives (128 * 18) >> 8 = 9.
  if (!rgba) {
    int a = d[0];
    if (op == kIntersect) d[0] = uint8_t(m == 0 ? 0 : m == 255 ? a : (m * (a + 1)) >> 8);
    if (op == kSubtract) d[0] = uint8_t(m == 255 ? 0 : m == 0 ? a : ((255 - m) * (a + 1)) >> 8);
    // Mul(255, m) is m itself, so a = 17 and m = 128 give 128 + 8 = 136. An opaque pixel stays at
    // 255, so the sum cannot overflow a byte.
    if (op == kAdd) d[0] = uint8_t(Mul(255, m) + Mul(a, 255 - m));
    return;
  }
  if (op == kIntersect || op == kSubtract) {
    // One factor scales colours and alpha alike, so a premultiplied pixel stays premultiplied.
    for (int c = 0; c < 4; ++c) d[c] = uint8_t(Mul(d[c], op == kIntersect ? m : 255 - m));
    return;
  }
  // Add mixes towards the pixel's opaque form, its colours divided by alpha. Colour 16 under alpha
  // 65 becomes 16 * 255 / 65 = 62; alpha 0 and 255 keep the colours as they are.
  uint8_t n[4];
  int alpha = d[3];
  for (int c = 0; c < 3; ++c)
    n[c] = alpha > 0 && alpha < 255 ? (d[c] >= alpha ? 255 : uint8_t(d[c] * 255 / alpha)) : d[c];
  n[3] = 255;
  // The two products are shifted down separately, and joining them would change the rounding. With
  // n = 62, d = 16 and m = 128 the result is 31 + 8 = 39.
  for (int c = 0; c < 4; ++c)
    d[c] = m == 0 ? d[c] : m == 255 ? n[c] : uint8_t((((n[c] + 1) * m) >> 8) + (((d[c] + 1) * (255 - m)) >> 8));
}

HRESULT Apply(Op op, ICANVAS* d, int16_t x, int16_t y, uint16_t w, uint16_t h, ICANVAS* s, int16_t sx, int16_t sy) {
  switch (op) {
    case kIntersect: return INTERSECTMASKPIC(d, x, y, w, h, s, sx, sy);
    case kSubtract: return SUBTRACTMASKPIC(d, x, y, w, h, s, sx, sy);
    default: return ADDMASKPIC(d, x, y, w, h, s, sx, sy);
  }
}

ICANVAS* MakeMask() {
  ICANVAS* mask = Make(CLSID_ALPHA8MODEL, kW, kH);
  IPICBUF* buffer = canvastest::Buffer(mask, CLSID_ALPHA8MODEL);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      uint8_t v = MaskValue(x, y);
      buffer->PUTPIXEL(&v, int16_t(x), int16_t(y));
    }
  buffer->RELEASE();
  return mask;
}

ICANVAS* MakeDestination(bool rgba) {
  const GUID& model = rgba ? CLSID_RGBAPACKEDMODEL : CLSID_ALPHA8MODEL;
  ICANVAS* d = Make(model, kW, kH);
  std::vector<uint8_t> start = rgba ? DestinationRgba() : DestinationAlpha();
  IPICBUF* buffer = canvastest::Buffer(d, model);
  int bytes = rgba ? 4 : 1;
  for (int y = 0; y < kH; ++y) buffer->PUTPIXELS(start.data() + size_t(y * kW * bytes), 0, int16_t(y), kW);
  buffer->RELEASE();
  return d;
}

TEST_F(MaskPictures, OperationsFollowTheModelOverEachDestination) {
  struct Place {
    const char* why;
    int16_t x, y;
    uint16_t w, h;
    int16_t sx, sy;
  };
  // Placed at (2, 1), mask pixel (0, 0) lands on destination (2, 1). At (-2, -1), destination (0,
  // 0) takes mask (2, 1). With the source at (-3, 2), columns 0 to 2 and rows 3 and 4 have no mask
  // pixel and must stay as they were.
  const Place places[] = {
      {"the whole picture", 0, 0, kW, kH, 0, 0},
      {"at (2, 1), cut by the destination", 2, 1, kW, kH, 0, 0},
      {"at a negative place", -2, -1, kW, kH, 0, 0},
      {"the source partly outside", 0, 0, kW, kH, -3, 2},
  };
  ICANVAS* mask = MakeMask();
  for (bool rgba : {true, false})
    for (Op op : {kIntersect, kSubtract, kAdd})
      for (const Place& p : places) {
        SCOPED_TRACE(::testing::Message() << (rgba ? "rgba " : "alpha ") << op << " " << p.why);
        const GUID& model = rgba ? CLSID_RGBAPACKEDMODEL : CLSID_ALPHA8MODEL;
        int bytes = rgba ? 4 : 1;
        ICANVAS* d = MakeDestination(rgba);
        // The expectation starts as the destination read back, so pixels the loop skips are
        // checked for being unchanged.
        std::vector<uint8_t> expected = Pixels(d, model, bytes);
        for (int y = 0; y < kH; ++y)
          for (int x = 0; x < kW; ++x) {
            int i = x - p.x, j = y - p.y;  // inside the asked rectangle
            int mx = p.sx + i, my = p.sy + j;
            if (i < 0 || j < 0 || i >= p.w || j >= p.h || mx < 0 || my < 0 || mx >= kW || my >= kH) continue;
            Model(op, rgba, expected.data() + size_t((y * kW + x) * bytes), MaskValue(mx, my));
          }
        ASSERT_EQ(Apply(op, d, p.x, p.y, p.w, p.h, mask, p.sx, p.sy), S_OK);
        EXPECT_EQ(Pixels(d, model, bytes), expected);
        d->RELEASE();
      }
  mask->RELEASE();
}

TEST_F(MaskPictures, EmptyClipsChangeNothing) {
  ICANVAS* mask = MakeMask();
  ICANVAS* d = MakeDestination(true);
  const std::vector<uint8_t> start = Pixels(d, CLSID_RGBAPACKEDMODEL, 4);
  for (Op op : {kIntersect, kSubtract, kAdd}) {
    EXPECT_EQ(Apply(op, d, 0, 0, kW, kH, mask, 50, 0), S_OK) << "source rectangle outside the source";
    EXPECT_EQ(Apply(op, d, 100, 0, kW, kH, mask, 0, 0), S_OK) << "outside the destination";
    EXPECT_EQ(Apply(op, d, 0, 0, 0, kH, mask, 0, 0), S_OK) << "no width";
  }
  EXPECT_EQ(Pixels(d, CLSID_RGBAPACKEDMODEL, 4), start);
  d->RELEASE();
  mask->RELEASE();
}

TEST_F(MaskPictures, FailuresLeaveNothingBehind) {
  ICANVAS* mask = MakeMask();
  for (bool rgba : {true, false})
    for (Op op : {kIntersect, kSubtract, kAdd})
      for (int allocator = 0; allocator < 2; ++allocator) {
        bool passed = false;
        for (int32_t k = 0; k < 300 && !passed; ++k) {
          SCOPED_TRACE(::testing::Message() << rgba << " " << op << " " << allocator << " " << k);
          // The destination is made before the faults are armed, so its own allocations cannot
          // fail, and each k starts from the same pixels.
          ICANVAS* d = MakeDestination(rgba);
          if (allocator)
            platform::testing::HeapFailAfter(k, 1000000);
          else
            canvas::testing::FailAfter(k);
          HRESULT result = Apply(op, d, 1, 1, kW, kH, mask, 0, 0);
          platform::testing::HeapResetFaults();
          canvas::testing::ResetFaults();
          // k rises until the operation outlasts the armed fault; the bound of 300 ends the loop
          // if it never does, and the check after it then fails.
          passed = result == S_OK;
          d->RELEASE();
        }
        EXPECT_TRUE(passed);
      }
  mask->RELEASE();
}

}  // namespace
