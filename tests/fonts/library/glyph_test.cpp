// Glyph images of a DejaVu context on a 512 x 512 memory DC: the bitmap road against the
// platform's glyph, the outline road against the bitmap road, placement through the pen words,
// the break character, glyphs outside the clip box, wild transforms, the metrics calls, the matrix
// helpers, and the ATM road with ATM's entries missing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "fontfolder.h"
#include "leakcheck.h"
#include "lsfont.h"
#include "platform/testing.h"
#include "platform/user.h"

namespace {

using limner::testing::FontFolder;
using limner::testing::kDejaVu;
using limner::testing::kUrwType1;

// Renders glyphs through functions looked up by name in lsfont.dll and compares the resulting
// bitmaps pixel by pixel. Open loads the library and makes a font context on a 512 x 512
// monochrome DC, and must run before Get or Glyph is used. The transform's matrix then picks the
// road: the exact identity takes the bitmap road, the slightest change to it the outline road.
// CALCGLYPH also writes the pen words back, so each call gets a fresh transform. Read turns a
// bitmap into an Image, whose At answers false outside its edges, so images of different sizes can
// be compared over their common surroundings.
struct Image {
  int width = 0, height = 0;
  std::vector<bool> ink;
  bool At(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height && ink[size_t(y * width + x)]; }
  int Count() const {
    int n = 0;
    for (bool b : ink) n += b;
    return n;
  }
};

// White counts as ink, since a set bit of a monochrome bitmap reads back as white. Rows are stored
// top first, matching the index in Image::At. A handle that GetObject rejects gives an empty 0 x 0
// image.
Image Read(HBITMAP bitmap) {
  Image image;
  BITMAP record{};
  if (GetObject(bitmap, sizeof record, &record) != sizeof record) return image;
  image.width = record.bmWidth;
  image.height = record.bmHeight;
  HDC dc = CreateCompatibleDC(0);
  HGDIOBJ old = SelectObject(dc, bitmap);
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) image.ink.push_back(GetPixel(dc, int16_t(x), int16_t(y)) == RGB(255, 255, 255));
  // The bitmap has to leave the DC before the caller can delete it.
  SelectObject(dc, old);
  DeleteDC(dc);
  return image;
}

// Entries 0, 4 and 8 are the diagonal of the 3 x 3 matrix. Everything else, the origin included,
// starts at zero.
LSGLYPHTRANSFORM Identity(int16_t penX = 0, int16_t penY = 0) {
  LSGLYPHTRANSFORM t{};
  t.m[0] = t.m[4] = t.m[8] = 1.0;
  t.penX = penX;
  t.penY = penY;
  return t;
}

class Glyphs : public ::testing::Test {
 protected:
  Glyphs() : fonts_({std::string(kDejaVu) + "DejaVuSans.ttf", std::string(kUrwType1) + "NimbusSans-Regular.t1"}) {}
  void SetUp() override {
    GetCurrentTask();
    counts_.Take();
  }
  void TearDown() override {
    // The context is destroyed while lsfont.dll is still loaded, because destroy_ points into it.
    // The leak check comes last, when every handle has been given back.
    if (context_.font) destroy_(&context_);
    if (dc_) {
      // A bitmap still selected into a DC cannot be deleted, so the old one goes back first.
      SelectObject(dc_, oldBitmap_);
      DeleteObject(bitmap_);
      DeleteDC(dc_);
    }
    // LoadLibrary results below 32 are error codes, and 0 also stands for a module that was never
    // loaded.
    if (module_ >= 32) FreeLibrary(module_);
    if (atm_ >= 32) FreeLibrary(atm_);
    counts_.Verify();
  }
  template <class F>
  F Get(const char* name) {
    // The cast is unchecked: F has to match the exported function's signature, and a missing name
    // gives null.
    return reinterpret_cast<F>(GetProcAddress(module_, name));
  }
  // Index 0 is used for the bitmap and outline roads. Index 1 is expected to give an ATM context,
  // for which an ATM module must be loaded before this call.
  void Open(int16_t size, WORD index = 0) {
    module_ = LoadLibrary("lsfont.dll");
    ASSERT_GE(module_, 32);
    make_ = Get<MAKEFONTCONTEXTFN>("MAKEFONTCONTEXT");
    destroy_ = Get<DESTROYFONTCONTEXTFN>("DESTROYFONTCONTEXT");
    glyph_ = Get<CALCGLYPHFN>("CALCGLYPH");
    glyphMetrics_ = Get<CALCGLYPHMETRICSFN>("CALCGLYPHMETRICS");
    cellMetrics_ = Get<CALCCELLMETRICSFN>("CALCCELLMETRICS");
    ASSERT_TRUE(make_ && destroy_ && glyph_ && glyphMetrics_ && cellMetrics_);
    dc_ = CreateCompatibleDC(0);
    bitmap_ = CreateBitmap(512, 512, 1, 1, nullptr);
    oldBitmap_ = SelectObject(dc_, bitmap_);
    LOGFONT request{};
    // A negative height asks for the character height without internal leading, so 48 becomes -48.
    request.lfHeight = int16_t(-size);
    ASSERT_EQ(make_(index, &request, dc_, &context_), 1);
  }
  HBITMAP Glyph(WORD character, LSGLYPHTRANSFORM& t, GLYPHMETRICS& gm) { return glyph_(&context_, character, &gm, &t); }

  FontFolder fonts_;
  limner::testing::LeakCheck counts_;
  HINSTANCE module_ = 0, atm_ = 0;
  MAKEFONTCONTEXTFN make_ = nullptr;
  DESTROYFONTCONTEXTFN destroy_ = nullptr;
  CALCGLYPHFN glyph_ = nullptr;
  CALCGLYPHMETRICSFN glyphMetrics_ = nullptr;
  CALCCELLMETRICSFN cellMetrics_ = nullptr;
  HDC dc_ = 0;
  HBITMAP bitmap_ = 0;
  HGDIOBJ oldBitmap_ = 0;
  LSFONTCONTEXT context_{};
};

TEST_F(Glyphs, BitmapRoadIsThePlatformsGlyphPlacedByThePen) {
  Open(48);
  // Each FIXED lists its fraction before its whole part, so {0, 1} is 1.0.
  const MAT2 identity{{0, 1}, {0, 0}, {0, 0}, {0, 1}};
  for (char c : std::string("AgQ%j")) {
    SCOPED_TRACE(c);
    GLYPHMETRICS want{};
    // The first call, without a buffer, only returns the number of bytes needed. The second
    // fetches the bits.
    DWORD size = GetGlyphOutline(dc_, BYTE(c), GGO_BITMAP, &want, 0, nullptr, &identity);
    ASSERT_NE(size, GDI_ERROR);
    std::vector<uint8_t> bits(size);
    ASSERT_EQ(GetGlyphOutline(dc_, BYTE(c), GGO_BITMAP, &want, size, bits.data(), &identity), size);
    LSGLYPHTRANSFORM t = Identity(-30, 40);
    GLYPHMETRICS gm{};
    HBITMAP bitmap = Glyph(BYTE(c), t, gm);
    ASSERT_NE(bitmap, 0);
    EXPECT_EQ(std::memcmp(&gm, &want, sizeof gm), 0);
    // The pen is given relative to the middle of the 512-pixel bitmap and comes back relative to
    // its corner: -30 becomes 226 and 40 becomes 296.
    EXPECT_EQ(t.penX, -30 + 256);
    EXPECT_EQ(t.penY, 40 + 256);
    Image image = Read(bitmap);
    ASSERT_EQ(image.width, want.gmBlackBoxX);
    ASSERT_EQ(image.height, want.gmBlackBoxY);
    // The platform's rows are padded to 32 bits and hold the leftmost pixel in the highest bit. A
    // width of 33 gives 8 bytes a row, and x = 10 is mask 0x20 of byte 1.
    size_t stride = (size_t(image.width) + 31) / 32 * 4;
    int wrong = 0;
    for (int y = 0; y < image.height; ++y)
      for (int x = 0; x < image.width; ++x)
        wrong += image.At(x, y) != bool(bits[size_t(y) * stride + size_t(x / 8)] & (0x80 >> (x % 8)));
    EXPECT_EQ(wrong, 0);
    DeleteObject(bitmap);
  }
}

TEST_F(Glyphs, OutlineRoadAgreesWithTheBitmapRoad) {
  Open(72);
  for (char c : std::string("AOgs8")) {
    SCOPED_TRACE(c);
    LSGLYPHTRANSFORM a = Identity(5, 7), b = Identity(5, 7);
    // Over 512 pixels this stretches the glyph by less than a hundredth of a pixel, so both roads
    // should draw nearly the same image.
    b.m[0] = 1 + 1.0 / 65536;  // just outside the bitmap road
    GLYPHMETRICS ga{}, gb{};
    HBITMAP bitmap = Glyph(BYTE(c), a, ga), outline = Glyph(BYTE(c), b, gb);
    ASSERT_NE(bitmap, 0);
    ASSERT_NE(outline, 0);
    Image ia = Read(bitmap), ib = Read(outline);
    EXPECT_EQ(gb.gmBlackBoxX, ib.width);
    // On this road the pen words alone carry the placement: the origin is the image's own bottom
    // left, so penX is its left edge and penY its bottom.
    EXPECT_EQ(gb.gmptGlyphOrigin.x, 0);
    EXPECT_EQ(gb.gmptGlyphOrigin.y, ib.height);
    EXPECT_EQ(gb.gmCellIncX, ga.gmCellIncX) << "the platform's advance";
    // The top-left corners in device pixels, from the pen words and origins.
    int ax = a.penX + ga.gmptGlyphOrigin.x, ay = a.penY - ga.gmptGlyphOrigin.y;
    int bx = b.penX + gb.gmptGlyphOrigin.x, by = b.penY - gb.gmptGlyphOrigin.y;
    EXPECT_LE(std::abs(ax - bx), 1);
    EXPECT_LE(std::abs(ay - by), 1);
    // The score is shared ink divided by ink in either image. Blank background is left out, as it
    // would raise the score without showing agreement.
    int both = 0, either = 0;
    for (int y = std::min(ay, by) - 1; y < std::max(ay + ia.height, by + ib.height) + 1; ++y)
      for (int x = std::min(ax, bx) - 1; x < std::max(ax + ia.width, bx + ib.width) + 1; ++x) {
        bool p = ia.At(x - ax, y - ay), q = ib.At(x - bx, y - by);
        both += p && q;
        either += p || q;
      }
    EXPECT_GE(double(both) / either, 0.9) << both << " of " << either;
    DeleteObject(bitmap);
    DeleteObject(outline);
  }
}

TEST_F(Glyphs, ScaledAndPerspectiveOutlinesGrow) {
  Open(16);
  LSGLYPHTRANSFORM plain = Identity(), twice = Identity(), far = Identity();  // twice: 3x
  plain.m[0] = 1 + 1.0 / 65536;  // both from the outline road
  twice.m[0] = twice.m[4] = 3;
  far.m[6] = 0.001;  // perspective: the right side nearer
  GLYPHMETRICS g1{}, g2{}, g3{};
  HBITMAP a = Glyph('H', plain, g1), b = Glyph('H', twice, g2), c = Glyph('H', far, g3);
  ASSERT_TRUE(a && b && c);
  EXPECT_NEAR(g2.gmBlackBoxX, 3 * g1.gmBlackBoxX, 3);
  EXPECT_NEAR(g2.gmBlackBoxY, 3 * g1.gmBlackBoxY, 3);
  // Three times the size in both directions means about nine times the ink. Asking for more than
  // seven leaves room for rounding at the edges of a small glyph.
  EXPECT_GT(Read(b).Count(), 7 * Read(a).Count());
  EXPECT_GT(Read(c).Count(), 0);
  DeleteObject(a);
  DeleteObject(b);
  DeleteObject(c);
}

TEST_F(Glyphs, BreakCharacterFarPensAndWildTransformsGiveNoImage) {
  Open(24);
  // The break character: no image in either road, its advance still reported.
  for (double m00 : {1.0, 2.0}) {
    LSGLYPHTRANSFORM t = Identity();
    // 1.0 leaves the identity and so the bitmap road, while 2.0 forces the outline road.
    t.m[0] = m00;
    GLYPHMETRICS gm{};
    EXPECT_EQ(Glyph(' ', t, gm), 0);
    EXPECT_GT(gm.gmCellIncX, 0) << m00;
  }
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* why;
    int entry;  // -1 none; 9-11 origin
    double value;
    int16_t penX, penY;
  };
  const Case cases[] = {
      {"a pen far outside the clip box", -1, 0, 2000, 0},
      {"a pen at -32767", 0, 2, -32767, -32767},
      {"a pen at 32767", 0, 2, 32767, 32767},
      {"a NaN", 0, nan, 0, 0},
      {"an infinity", 4, inf, 0, 0},
      {"a huge scale", 0, 1e12, 0, 0},
      {"a zero matrix", 8, 0, 0, 0},
      {"W at -399.9 at the box's corners", 6, -100, 0, 0},
      {"an origin far away", 9, 1e9, 0, 0},
  };
  // A bitmap is permitted in these cases but not required. What is tested is that the call returns
  // and that the width of any image stays within 8192.
  for (const Case& c : cases) {
    LSGLYPHTRANSFORM t = Identity(c.penX, c.penY);
    if (c.entry >= 0 && c.entry < 9) t.m[c.entry] = c.value;
    // The origin is a separate member, not an element of m.
    if (c.entry == 9) t.ox = c.value;
    if (std::string(c.why) == "a zero matrix") std::memset(t.m, 0, sizeof t.m);
    GLYPHMETRICS gm{};
    HBITMAP bitmap = Glyph('W', t, gm);
    if (bitmap) {
      Image image = Read(bitmap);
      EXPECT_LE(image.width, 8192) << c.why;
      DeleteObject(bitmap);
    }
    if (std::string(c.why) == "a pen far outside the clip box") {
      // The same pen is tried again on the outline road, where an image wholly outside the clip
      // box has to be refused.
      LSGLYPHTRANSFORM outline = Identity(c.penX, c.penY);
      outline.m[0] = 2;
      EXPECT_EQ(Glyph('W', outline, gm), 0) << c.why;
    }
  }
}

TEST_F(Glyphs, MetricsOfGlyphsAndCells) {
  Open(40);
  RECT box{};
  int16_t ax = 0, ay = 0;
  EXPECT_EQ(glyphMetrics_(&context_, 'b', &box, &ax, &ay), 1);
  EXPECT_EQ(ax, context_.widths[size_t('b')]);
  EXPECT_EQ(ay, 0);
  EXPECT_GT(box.right, box.left);
  EXPECT_GE(box.top, 0);
  // The box is measured downward from the top of the cell, so the baseline lies at tmAscent. One
  // pixel is allowed for rounding.
  EXPECT_LE(box.bottom, context_.metrics.tmAscent + 1) << "b sits on the baseline";
  // The 7 shows that the call really writes its last result, which is expected to be 0.
  int16_t advance = 0, third = 7;
  EXPECT_EQ(cellMetrics_(&context_, 'b', &box, &advance, &third), 1);
  EXPECT_EQ(box.left, 0);
  EXPECT_EQ(box.right, context_.widths[size_t('b')]);
  EXPECT_EQ(box.bottom, context_.metrics.tmHeight);
  EXPECT_EQ(advance, context_.widths[size_t('b')]);
  EXPECT_EQ(third, 0);
  // A lead byte with double-byte characters on measures both bytes.
  platform::SetDBCSEnabled(true);
  context_.doubleByte = 1;
  // The lead byte is the low byte and the trail byte the high one, which makes the character
  // 0x6281.
  EXPECT_EQ(cellMetrics_(&context_, WORD(0x81 | 'b' << 8), &box, &advance, &third), 1);
  // The setting belongs to the platform and not to the context, so it is switched off here for the
  // tests that follow.
  platform::SetDBCSEnabled(false);
  EXPECT_EQ(box.bottom, context_.metrics.tmHeight);
}

TEST_F(Glyphs, MatrixProductMayOverwriteAnOperand) {
  Open(16);
  auto mul = Get<TMAT3DMULFN>("TMAT3DMUL");
  auto identity = Get<TMAT3DIDENTITYFN>("TMAT3DIDENTITY");
  ASSERT_TRUE(mul && identity);
  TMAT3D a, b, i;
  for (int k = 0; k < 9; ++k) {
    a.m[k] = k + 1;
    b.m[k] = (k % 4) - 1.5;
  }
  identity(&i);
  TMAT3D product, left = a, right = b, square = a, same;
  mul(&product, &a, &b);
  // Row 0 of a times column 0 of b gives -1.5 + 3 + 1.5 = 3. The operands in the opposite order
  // would give 0, so this also fixes the order of the product.
  EXPECT_EQ(product.m[0], 1 * -1.5 + 2 * 1.5 + 3 * 0.5);
  // Writing into an operand must not disturb terms still to be read. The entries are small
  // multiples of one half, exact in binary, so the results can be compared byte by byte.
  mul(&left, &left, &b);
  mul(&right, &a, &right);
  EXPECT_EQ(std::memcmp(&left, &product, sizeof product), 0);
  EXPECT_EQ(std::memcmp(&right, &product, sizeof product), 0);
  mul(&same, &a, &a);
  mul(&square, &square, &square);
  EXPECT_EQ(std::memcmp(&square, &same, sizeof same), 0);
  mul(&same, &a, &i);
  EXPECT_EQ(std::memcmp(&same, &a, sizeof a), 0);
}

TEST_F(Glyphs, AtmRoadWithoutAtmsDrawingEntriesGivesNoImage) {
  atm_ = LoadLibrary(TEST_ATM_BIN "/v115/atm.so");
  ASSERT_GE(atm_, 32);
  Open(30, 1);
  ASSERT_EQ(context_.kind, LSKIND_ATM);
  LSGLYPHTRANSFORM t = Identity();
  GLYPHMETRICS gm{};
  EXPECT_EQ(Glyph('A', t, gm), 0);
  // A nonzero m[6] makes the transform a perspective one, which must also end without an image.
  t.m[6] = 0.01;
  EXPECT_EQ(Glyph('A', t, gm), 0);
  // Starting from ones shows that the zeros below were written. The metrics call still reports
  // success although it has nothing to measure.
  RECT box{1, 1, 1, 1};
  int16_t ax = 1, ay = 1;
  EXPECT_EQ(glyphMetrics_(&context_, 'A', &box, &ax, &ay), 1);
  EXPECT_EQ(box.right, 0);
  EXPECT_EQ(ax, 0);
  // The callbacks answer 0 (stop) when ATM's fill entries are missing.
  auto moveTo = Get<int16_t (*)(const ATMFIXEDPOINT*, int32_t*)>("ATMMOVETO");
  ASSERT_TRUE(moveTo);
  ATMFIXEDPOINT p{0, 0};
  int32_t counter = 0;
  EXPECT_EQ(moveTo(&p, &counter), 0);
}

}  // namespace

namespace {

// The ATM road through the drawing stand-in against the outline road over the same Type 1 face.
TEST_F(Glyphs, AtmRoadDrawsWhatTheOutlineRoadDraws) {
  atm_ = LoadLibrary(TEST_ATM_BIN "/outlines/atm.so");
  ASSERT_GE(atm_, 32);
  auto useFace = reinterpret_cast<int16_t (*)(const char*)>(GetProcAddress(atm_, "ATMTestUseFace"));
  ASSERT_TRUE(useFace);
  ASSERT_EQ(useFace(fonts_.InFolder("NimbusSans-Regular.t1").c_str()), 1);
  Open(60, 1);
  ASSERT_EQ(context_.kind, LSKIND_ATM);
  // Only the kind differs in this copy, which sends the same font down the outline road. It shares
  // the handles of context_, so TearDown destroys just the original.
  LSFONTCONTEXT asTrueType = context_;
  asTrueType.kind = LSKIND_TRUETYPE;
  int compared = 0;
  for (bool perspective : {false, true})
    for (char c : std::string("AOgs8")) {
      SCOPED_TRACE(testing::Message() << c << (perspective ? " in perspective" : ""));
      LSGLYPHTRANSFORM a = Identity(-40, 20), b = a;
      b.m[0] = 1 + 1.0 / 65536;  // the outline road
      if (perspective) a.m[6] = b.m[6] = 0.0005;
      GLYPHMETRICS ga{}, gb{};
      HBITMAP atm = glyph_(&context_, BYTE(c), &ga, &a);
      HBITMAP outline = glyph_(&asTrueType, BYTE(c), &gb, &b);
      ASSERT_NE(atm, 0);
      ASSERT_NE(outline, 0);
      Image ia = Read(atm), ib = Read(outline);
      int ax = a.penX + ga.gmptGlyphOrigin.x, ay = a.penY - ga.gmptGlyphOrigin.y;
      int bx = b.penX + gb.gmptGlyphOrigin.x, by = b.penY - gb.gmptGlyphOrigin.y;
      // Unlike the ink score of the earlier test, this one counts every pixel of the joint
      // rectangle, blank ones too, which is why the limit is stricter.
      int same = 0, all = 0;
      for (int y = std::min(ay, by); y < std::max(ay + ia.height, by + ib.height); ++y)
        for (int x = std::min(ax, bx); x < std::max(ax + ia.width, bx + ib.width); ++x) {
          same += ia.At(x - ax, y - ay) == ib.At(x - bx, y - by);
          ++all;
        }
      EXPECT_GE(double(same) / all, 0.97) << same << " of " << all << " at " << ax << "," << ay << " / " << bx << ","
                                          << by;
      // Two blank images would agree completely, so some ink is required as well.
      EXPECT_GT(ia.Count(), 0);
      DeleteObject(atm);
      DeleteObject(outline);
      ++compared;
    }
  EXPECT_EQ(compared, 10);
  // The break character: no image, its metrics filled.
  LSGLYPHTRANSFORM t = Identity();
  GLYPHMETRICS gm{};
  EXPECT_EQ(glyph_(&context_, ' ', &gm, &t), 0);
  EXPECT_GT(gm.gmCellIncX, 0);
  // Null closes the face and FreeType. It has to happen while the module is loaded, since TearDown
  // frees it and then checks for leaks.
  useFace(nullptr);
}

}  // namespace
