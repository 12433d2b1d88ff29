// The arithmetic of glyph images: decoding the transform record, projecting points through it in
// doubles with the clamps the device needs, the affine test and road choice, and the quadratic
// subdivision in exact integers (forward differences up to 32 steps, halves beyond).
#include "glyphmath.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace lsfont {
namespace {

// The tolerance for calling a matrix term 0 or 1, so rounding noise does not force a slower road.
constexpr double kTiny = 1.0 / 131072.0;  // 2^-17

// Assembles the bytes from the low end up, which works at any alignment and whatever the host's
// byte order.
double ReadDouble(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return std::bit_cast<double>(v);
}
void WriteDouble(uint8_t* p, double d) {
  uint64_t v = std::bit_cast<uint64_t>(d);
  for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Steps 1 to 4 of the projection, before the clamp.
Projected ProjectRaw(const Transform& t, double x, double y) {
  // Points lie in the plane z = 0, so the third term relative to the origin is just -oz.
  double p0 = x - t.ox, p1 = y - t.oy, p2 = -t.oz;
  double X = t.m[0] * p0 + t.m[1] * p1 + t.m[2] * p2;
  double Y = t.m[3] * p0 + t.m[4] * p1 + t.m[5] * p2;
  double W = t.m[6] * p0 + t.m[7] * p1 + t.m[8] * p2;
  bool drawable = true;
  // NaN must be caught first, since the comparison below is false for it.
  if (std::isnan(W)) {
    drawable = false;
    W = 0;
  }
  if (W < -399.9) {
    // Keeps the divisor positive: W = -400 would make it 0, while -399.9 gives 0.00025. At W = 400
    // the divisor is 2 and the point stands at half its size.
    W = -399.9;
    drawable = false;
  }
  double d = 0.0025 * W + 1.0;
  return {X / d, Y / d, drawable};
}

// Step 5: the clamp to the device's range; a NaN is not drawable and stands at 0.
void Clamp(Projected& p) {
  // std::clamp lets NaN through, and converting NaN to an integer is undefined. The limit 32767
  // also keeps the later product with 65536 inside 32 bits.
  if (std::isnan(p.x)) {
    p.x = 0;
    p.drawable = false;
  }
  if (std::isnan(p.y)) {
    p.y = 0;
    p.drawable = false;
  }
  p.x = std::clamp(p.x, -32767.0, 32767.0);
  p.y = std::clamp(p.y, -32767.0, 32767.0);
}

// False for NaN, so a transform with a NaN in a tested term does not count as affine.
bool Small(double v) { return v > -kTiny && v < kTiny; }
bool WithinOne(double v) { return v > -(1 + kTiny) && v < 1 + kTiny; }

int16_t Saturate16(int64_t v) { return int16_t(std::clamp<int64_t>(v, -32768, 32767)); }

// One coordinate scaled by n^2 to the output's fraction bits.
int64_t RoundScaled(int64_t value, int level, int fractionBits) {
  // Level 0 has no half to add, and the shift by -1 must be avoided. For value 400 at level 1 with
  // no fraction bits, s becomes 100, then 12 eighths, and the result is 2; 100/64 is 1.56.
  int64_t half = level > 0 ? int64_t(1) << (2 * level - 1) : 0;
  int64_t s = (value + half) >> (2 * level);
  s = (s + 3) >> 3;
  int64_t h = fractionBits >= 3 ? 0 : (int64_t(1) << (3 - fractionBits)) / 2;
  return (s + h) >> (3 - fractionBits);
}

// Writes 2^level points of the segment (26.6 values p[0..5]) into out.
void Emit(int16_t* out, const int64_t* p, int level, int fractionBits) {
  // Halving a segment keeps the differences short. Level 8 ends as eight pieces of 32 points,
  // written in order, with the second half placed 2 * half values further on because a point takes
  // two.
  if (level > 5) {
    int64_t q0[2], m[2], q1[2];
    for (int c = 0; c < 2; ++c) {
      q0[c] = (p[c] + p[2 + c] + 1) >> 1;
      m[c] = (p[c] + 2 * p[2 + c] + p[4 + c] + 2) >> 2;
      q1[c] = (p[2 + c] + p[4 + c] + 1) >> 1;
    }
    const int64_t first[6] = {p[0], p[1], q0[0], q0[1], m[0], m[1]};
    const int64_t second[6] = {m[0], m[1], q1[0], q1[1], p[4], p[5]};
    size_t half = size_t(1) << (level - 1);
    Emit(out, first, level - 1, fractionBits);
    Emit(out + 2 * half, second, level - 1, fractionBits);
    return;
  }
  int64_t n = int64_t(1) << level;
  for (int c = 0; c < 2; ++c) {
    int64_t dd = p[c] - 2 * p[2 + c] + p[4 + c];
    int64_t v = p[c] * n * n;
    // The curve times n^2 is stepped by its first difference d1, which changes by the constant d2.
    // For 0, 64, 0 with n = 2, v runs 128 then 0, which over 4 is 32 and 0. Adding before writing
    // leaves out the start and lands exactly on the end.
    int64_t d1 = dd + 2 * n * (p[2 + c] - p[c]);
    int64_t d2 = 2 * dd;
    for (int64_t k = 0; k < n; ++k) {
      v += d1;
      d1 += d2;
      out[2 * k + c] = Saturate16(RoundScaled(v, level, fractionBits));
    }
  }
}

}  // namespace

// The record is nine doubles, three more for the origin from byte 72, and two 16-bit pen values at
// 96 and 98. EncodeTransform must keep the same layout.
Transform DecodeTransform(const uint8_t* b) {
  Transform t{};
  for (int i = 0; i < 9; ++i) t.m[i] = ReadDouble(b + 8 * i);
  t.ox = ReadDouble(b + 72);
  t.oy = ReadDouble(b + 80);
  t.oz = ReadDouble(b + 88);
  t.penX = int16_t(b[96] | b[97] << 8);
  t.penY = int16_t(b[98] | b[99] << 8);
  return t;
}

void EncodeTransform(const Transform& t, uint8_t* b) {
  for (int i = 0; i < 9; ++i) WriteDouble(b + 8 * i, t.m[i]);
  WriteDouble(b + 72, t.ox);
  WriteDouble(b + 80, t.oy);
  WriteDouble(b + 88, t.oz);
  b[96] = uint8_t(t.penX);
  b[97] = uint8_t(uint16_t(t.penX) >> 8);
  b[98] = uint8_t(t.penY);
  b[99] = uint8_t(uint16_t(t.penY) >> 8);
}

Projected Project(const Transform& t, double x, double y) {
  Projected p = ProjectRaw(t, x, y);
  Clamp(p);
  return p;
}

IntPoint ProjectInteger(const Transform& t, int32_t x, int32_t y) {
  Projected p = Project(t, x, y);
  // Truncates toward 0: 10.9 gives 10 and -10.9 gives -10. The clamp has already made the cast
  // fit.
  return {int32_t(p.x), int32_t(p.y), p.drawable};
}

IntPoint ProjectOutline(const Transform& t, int32_t x, int32_t y) {
  // Outline y counts upward from the pen, so it is negated: 2.0 with the pen at 50 lands on 48
  // before projection.
  Projected p = Project(t, x / 65536.0 + t.penX, -(y / 65536.0) + t.penY);
  return {int32_t(p.x * 65536.0), int32_t(p.y * 65536.0), p.drawable};
}

IntPoint ProjectAtm(const Transform& t, int32_t x, int32_t y) {
  // The y is not negated here because ATM's matrix has flipped it. The pen is taken off again
  // before the clamp, so the result stays relative to it.
  Projected p = ProjectRaw(t, x / 65536.0 + t.penX, y / 65536.0 + t.penY);
  p.x -= t.penX;
  p.y -= t.penY;
  Clamp(p);
  return {int32_t(p.x * 65536.0), int32_t(p.y * 65536.0), p.drawable};
}

bool IsAffine(const Transform& t) {
  return Small(t.m[2]) && Small(t.m[5]) && Small(t.m[6]) && Small(t.m[7]) && Small(t.oz) && t.m[8] > 1 - kTiny &&
         t.m[8] < 1 + kTiny;
}

Road ChooseRoad(const Transform& t, int kind) {
  if (kind != 1) return Road::Atm;
  // A term beyond 1, such as an enlargement by 1.5, goes to the outline road, as does any
  // perspective.
  if (IsAffine(t) && WithinOne(t.m[0]) && WithinOne(t.m[1]) && WithinOne(t.m[3]) && WithinOne(t.m[4]))
    return Road::Bitmap;
  return Road::Outline;
}

// Casting NaN or a value outside the range would be undefined, so these are settled first.
int32_t SaturateToInt32(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return int32_t(v);
}

int16_t Subdivide(int16_t* out, const int32_t* points, int16_t level, int16_t* count, int16_t fractionBits) {
  if (!out || !points || !count) return 1;
  int f = std::clamp<int>(fractionBits, 0, 3);
  int64_t p[6];
  int L;
  if (level < 0) {
    // Turns 16.16 into the 26.6 that Emit works in.
    for (int i = 0; i < 6; ++i) p[i] = points[i] >> 10;
    int64_t ddx = std::llabs(p[0] - 2 * p[2] + p[4]), ddy = std::llabs(p[1] - 2 * p[3] + p[5]);
    int64_t e = 2 * std::max(ddx, ddy) + std::min(ddx, ddy);
    L = 1;
    // Doubling the steps quarters the deviation, so e is divided by 4 per level. From e = 1000 it
    // goes to 250 and 62, which stops at level 3 with 8 points.
    while (e > 128) {
      ++L;
      e >>= 2;
    }
    L = std::min(L, 8);
    int32_t total = int32_t(*count) + (1 << L);
    *count = Saturate16(total);
    // On this failure nothing is written to out, but count has already been raised.
    if (total > 257) return 1;
  } else {
    for (int i = 0; i < 6; ++i) p[i] = points[i];
    L = std::min<int>(level, 8);  // the output holds at most 256 points
  }
  Emit(out, p, L, f);
  return 0;
}

}  // namespace lsfont
