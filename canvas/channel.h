// Fixed-point colour channels: CHANNEL (4080 stands for 1.0, clamped to 0..4080), the Windows
// rounding of a*b/c in 16 bits that every conversion uses, the RGB and HLS conversions and the
// grey formula. Inline, because the translators run them for every pixel.
#pragma once

#include <cstdint>
#include <cstdlib>

namespace canvas {

// a * b / c of 16-bit values with a 32-bit product, rounded half away from zero; -32768 for a
// zero divisor or a result outside 16 bits (the kernel's MulDiv, kept inline for speed).
inline int16_t MulDiv16(int16_t a, int16_t b, int16_t c) {
  if (c == 0) return -32768;
  int32_t product = int32_t(a) * int32_t(b);
  int32_t divisor = c < 0 ? -int32_t(c) : int32_t(c);
  int32_t magnitude = ((product < 0 ? -product : product) + divisor / 2) / divisor;
  int32_t result = (product < 0) != (c < 0) ? -magnitude : magnitude;
  if (result < -32768 || result > 32767) return -32768;
  return int16_t(result);
}

constexpr int16_t kChannelOne = 4080;
constexpr int16_t kChannelZero = 0;
// HLS constants in channel units: 0.5, 2.0, 3.0, 5.0, 6.0.
constexpr int16_t kHalf = 2040;
constexpr int16_t kTwo = 8160;
constexpr int16_t kThree = 12240;
constexpr int16_t kFive = 20400;
constexpr int16_t kSix = 24480;

inline int16_t ClampChannel(int32_t v) { return int16_t(v < kChannelZero ? kChannelZero : (v > kChannelOne ? kChannelOne : v)); }

class CHANNEL {
 public:
  constexpr CHANNEL() : value(0) {}
  static CHANNEL FROMRAW(int32_t raw) { return CHANNEL(ClampChannel(raw)); }
  static CHANNEL FROMBYTE(uint8_t n) { return CHANNEL(ClampChannel(MulDiv16(n, kChannelOne, 255))); }
  // A signed byte: values above 127 count as negative and clamp to 0.
  static CHANNEL FROMSIGNEDBYTE(int8_t n) { return CHANNEL(ClampChannel(MulDiv16(n, kChannelOne, 255))); }
  static CHANNEL FROMINT(int16_t n) { return CHANNEL(ClampChannel(MulDiv16(n, kChannelOne, 255))); }
  static CHANNEL FROMREAL(double x) { return CHANNEL(ClampChannel(int32_t(x * kChannelOne + 0.5))); }
  uint8_t TOBYTE() const { return uint8_t(MulDiv16(value, 255, kChannelOne)); }
  double TOREAL() const { return value * (1.0 / kChannelOne); }
  int16_t RAW() const { return value; }

 private:
  explicit constexpr CHANNEL(int16_t v) : value(v) {}
  int16_t value;
};

// RGB to HLS in channel units, with 16-bit arithmetic throughout; each result clamped.
inline void RgbToHls(int16_t r, int16_t g, int16_t b, int16_t& hue, int16_t& light, int16_t& sat) {
  int16_t max = r > g ? r : g;
  if (b > max) max = b;
  int16_t min = r < g ? r : g;
  if (b < min) min = b;
  int16_t sum = int16_t(max + min);
  int16_t l = MulDiv16(sum, kChannelOne, kTwo);
  int16_t delta = int16_t(max - min);
  int16_t h = 0, s = 0;
  if (l > 0 && delta > 0) {
    s = l < kHalf ? MulDiv16(delta, kChannelOne, sum) : MulDiv16(delta, kChannelOne, int16_t(kTwo - max - min));
    int16_t sextants;
    // The maximum is looked for in the order R, G, B, so R wins a tie over G and G over B.
    if (r == max) {
      sextants = g == min ? int16_t(MulDiv16(int16_t(max - b), kChannelOne, delta) + kFive)
                          : int16_t(kChannelOne - MulDiv16(int16_t(max - g), kChannelOne, delta));
    } else if (g == max) {
      sextants = b == min ? int16_t(MulDiv16(int16_t(max - r), kChannelOne, delta) + kChannelOne)
                          : int16_t(kThree - MulDiv16(int16_t(max - b), kChannelOne, delta));
    } else {
      sextants = r == min ? int16_t(MulDiv16(int16_t(max - g), kChannelOne, delta) + kThree)
                          : int16_t(kFive - MulDiv16(int16_t(max - r), kChannelOne, delta));
    }
    h = MulDiv16(sextants, kChannelOne, kSix);
  }
  hue = ClampChannel(h);
  light = ClampChannel(l);
  sat = ClampChannel(s);
}

// HLS to RGB in channel units; each result clamped.
inline void HlsToRgb(int16_t h, int16_t l, int16_t s, int16_t& r, int16_t& g, int16_t& b) {
  int16_t v = l <= kHalf ? MulDiv16(l, int16_t(s + kChannelOne), kChannelOne)
                         : int16_t(s + l - MulDiv16(l, s, kChannelOne));
  if (v <= 0) {
    r = g = b = 0;
    return;
  }
  int16_t m = int16_t(2 * l - v);
  int16_t sv = MulDiv16(int16_t(v - m), kChannelOne, v);
  int16_t h6 = MulDiv16(h, kSix, kChannelOne);
  int16_t sextant = int16_t(h6 / kChannelOne);
  int16_t fraction = int16_t(h6 - kChannelOne * sextant);
  int16_t t = MulDiv16(MulDiv16(v, sv, kChannelOne), fraction, kChannelOne);
  int16_t rising = int16_t(m + t);
  int16_t falling = int16_t(v - t);
  int16_t rr, gg, bb;
  switch (sextant) {
    case 1: rr = falling, gg = v, bb = m; break;
    case 2: rr = m, gg = v, bb = rising; break;
    case 3: rr = m, gg = falling, bb = v; break;
    case 4: rr = rising, gg = m, bb = v; break;
    case 5: rr = v, gg = m, bb = falling; break;
    default: rr = v, gg = rising, bb = m; break;
  }
  r = ClampChannel(rr);
  g = ClampChannel(gg);
  b = ClampChannel(bb);
}

// The grey of 8-bit colour values; the weights sum to 256.
inline uint8_t GreyOf(uint8_t r, uint8_t g, uint8_t b) {
  return uint8_t((77 * r + 150 * g + 29 * b + 128) / 256);
}

}  // namespace canvas
