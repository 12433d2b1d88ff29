// The arithmetic of glyph images: the transform record and its projection of text-plane points
// to the device (three forms), the affine test and the choice of road, and the fixed-point
// subdivision of quadratic segments. Plain functions with no platform state, so the rendering
// code and the tests share them.
#pragma once

#include <cstdint>

namespace lsfont {

// The caller's LSGLYPHTRANSFORM, decoded.
struct Transform {
  double m[9];
  double ox, oy, oz;
  int16_t penX, penY;
};
constexpr int kTransformBytes = 100;
Transform DecodeTransform(const uint8_t* bytes);
void EncodeTransform(const Transform& t, uint8_t* bytes);

// A projected point relative to the middle of the clip box, clamped to +-32767; drawable is false
// when W fell below -399.9 or a value was not a number (then taken as 0).
struct Projected {
  double x, y;
  bool drawable;
};
Projected Project(const Transform& t, double x, double y);

// Integer form: 16-bit device point in, truncated toward zero.
struct IntPoint {
  int32_t x, y;
  bool drawable;
};
IntPoint ProjectInteger(const Transform& t, int32_t x, int32_t y);
// TrueType outline form: a 16.16 point of the outline (y upward) in, 16.16 out.
IntPoint ProjectOutline(const Transform& t, int32_t x, int32_t y);
// ATM outline form: a 16.16 point of ATM (y downward) in, 16.16 out, relative to the pen.
IntPoint ProjectAtm(const Transform& t, int32_t x, int32_t y);

bool IsAffine(const Transform& t);
enum class Road { Bitmap, Outline, Atm };
Road ChooseRoad(const Transform& t, int kind);

// A double to a 32-bit integer, truncated toward zero after saturating; NaN gives 0.
int32_t SaturateToInt32(double v);

// One quadratic segment to points (see QBSPLINE); answers 0, or 1 when the running count would
// pass 257 (nothing written). out must hold 2^level points (at most 256).
int16_t Subdivide(int16_t* out, const int32_t* points, int16_t level, int16_t* count, int16_t fractionBits);

}  // namespace lsfont
