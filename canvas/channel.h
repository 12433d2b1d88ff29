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

// MulDiv16 for the fixed pairs of factor and divisor the conversions use, in exact closed forms
// (4080 = 255 x 16 = 24480 / 6 = 8160 / 2): the same answers, overflow included.
inline int16_t Signed(int32_t negative, int32_t magnitude) {
  int32_t result = negative ? -magnitude : magnitude;
  return result < -32768 || result > 32767 ? int16_t(-32768) : int16_t(result);
}
inline int16_t Times16(int16_t a) { return Signed(a < 0, 16 * std::abs(int32_t(a))); }               // a*4080/255
inline int16_t Sixteenth(int16_t a) { return Signed(a < 0, (std::abs(int32_t(a)) + 8) / 16); }       // a*255/4080
inline int16_t Half(int16_t a) { return Signed(a < 0, (std::abs(int32_t(a)) + 1) / 2); }             // a*4080/8160
inline int16_t Sixth(int16_t a) { return Signed(a < 0, (std::abs(int32_t(a)) + 3) / 6); }            // a*4080/24480
inline int16_t Times6(int16_t a) { return Signed(a < 0, 6 * std::abs(int32_t(a))); }                 // a*24480/4080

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
  static CHANNEL FROMBYTE(uint8_t n) { return CHANNEL(ClampChannel(Times16(n))); }
  // A signed byte: values above 127 count as negative and clamp to 0.
  static CHANNEL FROMSIGNEDBYTE(int8_t n) { return CHANNEL(ClampChannel(MulDiv16(n, kChannelOne, 255))); }
  static CHANNEL FROMINT(int16_t n) { return CHANNEL(ClampChannel(MulDiv16(n, kChannelOne, 255))); }
  static CHANNEL FROMREAL(double x) { return CHANNEL(ClampChannel(int32_t(x * kChannelOne + 0.5))); }
  uint8_t TOBYTE() const { return uint8_t(Sixteenth(value)); }
  double TOREAL() const { return value * (1.0 / kChannelOne); }
  int16_t RAW() const { return value; }

 private:
  explicit constexpr CHANNEL(int16_t v) : value(v) {}
  int16_t value;
};

namespace detail {
// Reciprocals for the divisors the HLS conversions meet: floor(2^38 / d) + 1. For a numerator
// n below 2^25 the product stays inside 64 bits and (n * r) >> 38 is exactly n / d.
constexpr int kReciprocals = 8192;
struct RECIPROCALS {
  uint64_t value[kReciprocals];
  constexpr RECIPROCALS() : value() {
    for (int d = 1; d < kReciprocals; ++d) value[d] = (uint64_t(1) << 38) / uint64_t(d) + 1;
  }
};
inline constexpr RECIPROCALS kReciprocal{};
}  // namespace detail

// MulDiv16 by multiplying with a reciprocal where that is exact (non-negative factors, a divisor
// below 8192, a small product), else by dividing.
inline int16_t MulDivFast(int16_t a, int16_t b, int16_t c) {
  if (a >= 0 && b >= 0 && c > 0 && c < detail::kReciprocals) {
    uint32_t n = uint32_t(a) * uint32_t(b) + uint32_t(c) / 2;
    if (n < (1u << 25)) {
      uint64_t q = (uint64_t(n) * detail::kReciprocal.value[c]) >> 38;
      return q > 32767 ? int16_t(-32768) : int16_t(q);
    }
  }
  return MulDiv16(a, b, c);
}

// RGB to HLS in channel units, with 16-bit arithmetic throughout; each result clamped. The cases
// are chosen by table rather than by branches, so that pixels of every hue cost the same.
inline void RgbToHls(int16_t r, int16_t g, int16_t b, int16_t& hue, int16_t& light, int16_t& sat) {
  int16_t max = r > g ? r : g;
  if (b > max) max = b;
  int16_t min = r < g ? r : g;
  if (b < min) min = b;
  int16_t sum = int16_t(max + min);
  int16_t l = Half(sum);
  int16_t delta = int16_t(max - min);
  int16_t h = 0, s = 0;
  if (l > 0 && delta > 0) {
    int16_t divisor = l < kHalf ? sum : int16_t(kTwo - max - min);
    s = MulDivFast(delta, kChannelOne, divisor);
    // The maximum is looked for in the order R, G, B, so R wins a tie over G and G over B; then
    // which channel is the minimum picks one of two sextants. Each case is base + sign * c, where
    // c = MulDiv(max - channel, 4080, delta) of one channel.
    int rMax = r == max, gMax = !rMax & (g == max);
    int k = rMax ? (g == min ? 0 : 1) : gMax ? (b == min ? 2 : 3) : (r == min ? 4 : 5);
    static constexpr int16_t kBase[6] = {kFive, kChannelOne, kChannelOne, kThree, kThree, kFive};
    static constexpr int16_t kSign[6] = {1, -1, 1, -1, 1, -1};
    static constexpr uint8_t kChannel[6] = {2, 1, 0, 2, 1, 0};  // B, G, R, B, G, R
    const int16_t channels[3] = {r, g, b};
    int16_t c = MulDivFast(int16_t(max - channels[kChannel[k]]), kChannelOne, delta);
    int16_t sextants = int16_t(kBase[k] + kSign[k] * c);
    h = Sixth(sextants);
  }
  hue = ClampChannel(h);
  light = ClampChannel(l);
  sat = ClampChannel(s);
}

// HLS to RGB in channel units; each result clamped.
inline void HlsToRgb(int16_t h, int16_t l, int16_t s, int16_t& r, int16_t& g, int16_t& b) {
  int16_t low = MulDiv16(l, int16_t(s + kChannelOne), kChannelOne);
  int16_t high = int16_t(s + l - MulDiv16(l, s, kChannelOne));
  int16_t v = l <= kHalf ? low : high;
  if (v <= 0) {
    r = g = b = 0;
    return;
  }
  int16_t m = int16_t(2 * l - v);
  int16_t sv = MulDivFast(int16_t(v - m), kChannelOne, v);
  int16_t h6 = Times6(h);
  int16_t sextant = int16_t(h6 / kChannelOne);
  int16_t fraction = int16_t(h6 - kChannelOne * sextant);
  int16_t t = MulDiv16(MulDiv16(v, sv, kChannelOne), fraction, kChannelOne);
  // v, m, rising, falling, picked per sextant (0 and every other value as sextant 0).
  const int16_t values[4] = {v, m, int16_t(m + t), int16_t(v - t)};
  static constexpr uint8_t kPick[6][3] = {{0, 2, 1}, {3, 0, 1}, {1, 0, 2}, {1, 3, 0}, {2, 1, 0}, {0, 1, 3}};
  const uint8_t* pick = kPick[sextant >= 0 && sextant < 6 ? sextant : 0];
  r = ClampChannel(values[pick[0]]);
  g = ClampChannel(values[pick[1]]);
  b = ClampChannel(values[pick[2]]);
}

// The grey of 8-bit colour values; the weights sum to 256.
inline uint8_t GreyOf(uint8_t r, uint8_t g, uint8_t b) {
  return uint8_t((77 * r + 150 * g + 29 * b + 128) / 256);
}

}  // namespace canvas
