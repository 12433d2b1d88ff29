// The glyph arithmetic from hand-worked points: the three projection forms with their clamps, the
// affine test and the road each transform takes, the transform record's bytes, and the quadratic
// subdivision against a direct evaluation of the curve at every level and output precision.
#include "glyphmath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "lsfont.h"

namespace {

using namespace lsfont;

// Everything off the diagonal starts at zero, origin and pen included, so a case that sets one
// field differs from the identity in that field alone.
Transform Identity() {
  Transform t{};
  t.m[0] = t.m[4] = t.m[8] = 1.0;
  return t;
}

TEST(GlyphProjection, IntegerFormFromHandWorkedPoints) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* why;
    int entry;  // matrix element changed (-1 none), or 9-11 for ox, oy, oz
    double value;
    int32_t x, y;
    int32_t ex, ey;
    bool drawable;
  };
  // Element 6 carries x into W, and the point is divided by 1 + W / 400: x = 100 gives W = 1, so
  // 100 / 1.0025 = 99.75, which truncates to 99. An oz of 40 puts z at -40, so d is 360 / 400 =
  // 0.9 and 9 becomes 10.
  const Case cases[] = {
      {"identity", -1, 0, 10, -20, 10, -20, true},
      {"perspective divides by 1.0025 and truncates", 6, 0.01, 100, 50, 99, 49, true},
      {"negative values truncate toward zero", 0, 0.5, -3, 0, -1, 0, true},
      {"W below -399.9 is clamped, not drawable, and the point clamps to 32767", 6, -1, 500, 0, 32767, 0, false},
      {"large values clamp to +32767", 0, 1000, 100, 0, 32767, 0, true},
      {"and to -32767, not -32768", 0, 1000, -100, 0, -32767, 0, true},
      {"the origin is taken off first", 9, 10, 10, 0, 0, 0, true},
      {"oz moves W: d = 0.9", 11, 40, 9, 0, 10, 0, true},
      {"a NaN is not drawable and stands at 0", 0, nan, 5, 7, 0, 7, false},
  };
  for (const Case& c : cases) {
    Transform t = Identity();
    if (c.entry >= 0 && c.entry < 9) t.m[c.entry] = c.value;
    if (c.entry == 9) t.ox = c.value;
    if (c.entry == 11) {
      t.oz = c.value;
      t.m[8] = 1;
    }
    if (c.entry == 11) t.m[8] = 1;
    if (c.entry == 11) t.m[5] = 0;
    IntPoint p = ProjectInteger(t, c.x, c.y);
    EXPECT_EQ(p.x, c.ex) << c.why;
    EXPECT_EQ(p.y, c.ey) << c.why;
    EXPECT_EQ(p.drawable, c.drawable) << c.why;
  }
  // Exactly -399.9 is still drawable.
  Transform t = Identity();
  // With this element at -1, W is simply -x, so the two calls stand at the limit and just below
  // it.
  t.m[6] = -1;
  EXPECT_TRUE(Project(t, 399.9, 0).drawable);
  EXPECT_FALSE(Project(t, 399.91, 0).drawable);
}

TEST(GlyphProjection, OutlineAndAtmForms) {
  Transform t = Identity();
  t.penX = 10;
  t.penY = 20;
  // The outline is y upward: y = -value + pen y.
  IntPoint p = ProjectOutline(t, 3 << 16, 2 << 16);
  EXPECT_EQ(p.x, 13 << 16);
  EXPECT_EQ(p.y, 18 << 16);
  // ATM's points are y downward and come back relative to the pen.
  p = ProjectAtm(t, 3 << 16, 2 << 16);
  EXPECT_EQ(p.x, 3 << 16);
  EXPECT_EQ(p.y, 2 << 16);
  // The pen is added before the divide, not after: x is 3 + 10 = 13, W is 0.13 and d is 1.000325,
  // so the outline x is 12.995776 * 65536 = 851691. The ATM form takes the pen off again after the
  // divide: (12.995776 - 10) * 65536 = 196331.
  t.m[6] = 0.01;
  p = ProjectOutline(t, 3 << 16, 2 << 16);
  EXPECT_EQ(p.x, 851691);
  EXPECT_EQ(p.y, 1179264);
  p = ProjectAtm(t, 3 << 16, 2 << 16);
  EXPECT_EQ(p.x, 196331);
  EXPECT_EQ(p.y, 130603);
  // The clamp keeps 16.16 results inside 32 bits.
  t = Identity();
  // 32767 * 65536 is 2147418112, which an int32 still holds; 32768 * 65536 would be 2^31 and
  // overflow.
  t.m[0] = 1e300;
  p = ProjectOutline(t, 1 << 16, 0);
  EXPECT_EQ(p.x, 32767 * 65536);
}

TEST(GlyphProjection, RoadForEachTransform) {
  // The tolerance is 2^-17, so 1 + e and 1 - e are exact doubles and the cases can stand right on
  // the edge: a difference of e already leaves the bitmap road, half of it does not.
  const double e = 1.0 / 131072, half = e / 2;
  struct Case {
    const char* why;
    int entry;  // -1 none, 11 oz
    double value;
    int kind;
    Road road;
    bool affine;
  };
  const Case cases[] = {
      {"identity", -1, 0, 1, Road::Bitmap, true},
      {"m00 = 2", 0, 2, 1, Road::Outline, true},
      {"m20 = 0.001: perspective", 6, 0.001, 1, Road::Outline, false},
      {"m00 just inside 1 + 2^-17", 0, 1 + half, 1, Road::Bitmap, true},
      {"m00 at 1 + 2^-17", 0, 1 + e, 1, Road::Outline, true},
      {"m11 at -(1 + 2^-17)", 4, -(1 + e), 1, Road::Outline, true},
      {"m22 just inside 1 - 2^-17", 8, 1 - half, 1, Road::Bitmap, true},
      {"m22 at 1 - 2^-17", 8, 1 - e, 1, Road::Outline, false},
      {"m02 at 2^-17", 2, e, 1, Road::Outline, false},
      {"oz just inside", 11, half, 1, Road::Bitmap, true},
      {"NaN", 0, std::numeric_limits<double>::quiet_NaN(), 1, Road::Outline, true},
      {"NaN in the perspective row", 7, std::numeric_limits<double>::quiet_NaN(), 1, Road::Outline, false},
      {"ATM faces always take the ATM road", -1, 0, 2, Road::Atm, true},
  };
  for (const Case& c : cases) {
    Transform t = Identity();
    if (c.entry >= 0 && c.entry < 9) t.m[c.entry] = c.value;
    if (c.entry == 11) t.oz = c.value;
    EXPECT_EQ(ChooseRoad(t, c.kind), c.road) << c.why;
    EXPECT_EQ(IsAffine(t), c.affine) << c.why;
  }
}

TEST(GlyphProjection, TransformRecordBytes) {
  LSGLYPHTRANSFORM record{};
  for (int i = 0; i < 9; ++i) record.m[i] = i + 0.5;
  record.ox = -1.25;
  record.oy = 2.5;
  record.oz = 1e10;
  record.penX = -2;
  record.penY = 0x1234;
  uint8_t bytes[kTransformBytes];
  std::memcpy(bytes, &record, sizeof bytes);
  // Twelve 8-byte doubles fill bytes 0 to 95, so the pen words start at 96 and 98. -2 is 0xFFFE
  // and is stored low byte first.
  EXPECT_EQ(bytes[96], 0xFE);
  EXPECT_EQ(bytes[97], 0xFF);
  EXPECT_EQ(bytes[98], 0x34);
  EXPECT_EQ(bytes[99], 0x12);
  EXPECT_EQ(bytes[7], 0x3F);  // 0.5 = 0x3FE0000000000000, little-endian
  EXPECT_EQ(bytes[6], 0xE0);
  Transform t = DecodeTransform(bytes);
  EXPECT_EQ(t.m[8], 8.5);
  EXPECT_EQ(t.ox, -1.25);
  EXPECT_EQ(t.oz, 1e10);
  EXPECT_EQ(t.penX, -2);
  t.penY = -32767;
  uint8_t again[kTransformBytes];
  EncodeTransform(t, again);
  std::memcpy(&record, again, sizeof again);
  EXPECT_EQ(record.penY, -32767);
  EXPECT_EQ(std::memcmp(again, bytes, 96), 0);
}

// The curve at t = k/n scaled by n^2, evaluated directly, then rounded as the output wants.
void Model(int16_t* out, const int64_t* p, int level, int f) {
  // Above level 5 the curve is halved first and the halves are rounded to whole units. That can
  // change the last bits against a direct evaluation, so the model must split in the same places.
  // Level 8 comes down to 8 pieces of level 5, 32 points each.
  if (level > 5) {
    int64_t q0[2], m[2], q1[2];
    for (int c = 0; c < 2; ++c) {
      q0[c] = (p[c] + p[2 + c] + 1) >> 1;
      // The middle point comes from the unrounded inputs. For 0, 0, 1 this gives (1 + 2) >> 2 = 0,
      // while averaging the rounded q0 = 0 and q1 = 1 would give 1.
      m[c] = (p[c] + 2 * p[2 + c] + p[4 + c] + 2) >> 2;
      q1[c] = (p[2 + c] + p[4 + c] + 1) >> 1;
    }
    const int64_t a[6] = {p[0], p[1], q0[0], q0[1], m[0], m[1]};
    const int64_t b[6] = {m[0], m[1], q1[0], q1[1], p[4], p[5]};
    Model(out, a, level - 1, f);
    Model(out + 2 * (1 << (level - 1)), b, level - 1, f);
    return;
  }
  int64_t n = int64_t(1) << level;
  // k starts at 1 because the start point is not part of the output; k = n writes the end point.
  for (int64_t k = 1; k <= n; ++k)
    for (int c = 0; c < 2; ++c) {
      int64_t v = p[c] * (n - k) * (n - k) + 2 * p[2 + c] * k * (n - k) + p[4 + c] * k * k;
      // At level 0 the half would need a shift by -1, which is undefined, and there is nothing to
      // round.
      int64_t s = (v + (level ? int64_t(1) << (2 * level - 1) : 0)) >> (2 * level);
      // Rounding goes in two steps, from 6 to 3 fraction bits with ties down, then to f bits with
      // ties up. They cannot be merged: 29 / 64 becomes (29 + 3) >> 3 = 4 eighths and, at f = 0,
      // (4 + 4) >> 3 = 1, while a single step would give 0.
      s = (s + 3) >> 3;
      int64_t h = f == 3 ? 0 : (1 << (3 - f)) / 2;
      out[2 * (k - 1) + c] = int16_t((s + h) >> (3 - f));
    }
}

TEST(GlyphSplines, SubdivisionMatchesTheCurveAtEveryLevelAndPrecision) {
  std::mt19937 random(8102);
  for (int level = 0; level <= 8; ++level)
    for (int f = 0; f <= 3; ++f)
      for (int trial = 0; trial < 40; ++trial) {
        // 26.6 inputs whose outputs fit 16 bits at 3 fraction bits.
        int32_t p[6];
        int64_t wide[6];
        for (int i = 0; i < 6; ++i) wide[i] = p[i] = int32_t(random() % 400000) - 200000;
        int16_t got[520] = {}, want[520] = {};
        int16_t count = 77;
        ASSERT_EQ(Subdivide(got, p, int16_t(level), &count, int16_t(f)), 0);
        EXPECT_EQ(count, 77) << "an explicit level leaves the count";
        Model(want, wide, level, f);
        ASSERT_EQ(std::memcmp(got, want, sizeof(int16_t) * 2 * (size_t(1) << level)), 0)
            << "level " << level << " bits " << f << " trial " << trial;
        EXPECT_EQ(got[2 * (1 << level)], 0) << "nothing past 2^level points";
      }
}

TEST(GlyphSplines, ChosenLevelsAndTheRunningCount) {
  // A straight segment in 16.16: level 1, the midpoint and the end.
  const int32_t straight[6] = {0, 0, 10 << 16, 4 << 16, 20 << 16, 8 << 16};
  int16_t out[600] = {};
  int16_t count = 0;
  EXPECT_EQ(Subdivide(out, straight, -1, &count, 0), 0);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(out[0], 10);
  EXPECT_EQ(out[1], 4);
  EXPECT_EQ(out[2], 20);
  EXPECT_EQ(out[3], 8);
  EXPECT_EQ(out[4], 0);
  // A second difference of 20000 (26.6) needs 64 points; from a count of 200 that passes 257.
  const int32_t bent[6] = {0, 0, -10000 << 10, 0, 0, 0};
  // -10000 << 10 is -10000 in 26.6, and 0 - 2 * -10000 + 0 is the 20000. The count rises to 200 +
  // 64 = 264 even though the call is refused, so a caller must not take it as the number of points
  // written.
  count = 200;
  out[0] = 123;
  EXPECT_EQ(Subdivide(out, bent, -1, &count, 0), 1);
  EXPECT_EQ(count, 264);
  EXPECT_EQ(out[0], 123) << "nothing written";
  count = 0;
  EXPECT_EQ(Subdivide(out, bent, -1, &count, 0), 0);
  EXPECT_EQ(count, 64);
  // The steepest segments stop at 256 points.
  const int32_t wild[6] = {INT32_MIN, INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN, INT32_MAX};
  // The second difference here is close to -2^33, too large for 32 bits, so the choice of level
  // must not wrap to a small value.
  count = 0;
  EXPECT_EQ(Subdivide(out, wild, -1, &count, 3), 0);
  EXPECT_EQ(count, 256);
  // An explicit level past 8 writes no more than 256 points.
  out[512] = 99;
  // 256 points are 512 words, so out[512] is the first word past the limit.
  EXPECT_EQ(Subdivide(out, straight, 12, &count, 0), 0);
  EXPECT_EQ(out[512], 99);
}

}  // namespace
