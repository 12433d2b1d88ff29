// The arithmetic behind the dialog controls, kept apart from the windows so that it can be checked
// case by case against the model in tests/tools: the flip slider's range, rounding and mapping
// between values and pixels, and the number edits' reading of their text (clean text, the signed
// 32-bit number of its first token, the text limit of a range).
#pragma once

#include <cmath>
#include <cstdint>
#include <string>

namespace dialkit::detail {

// A range as SetRange leaves it: the limits in order, never equal. Equal limits become
// (minimum, minimum + 1), or (maximum - 1, maximum) at the top of the 32-bit range, where the
// minimum + 1 would overflow.
struct SliderRange {
  int32_t minimum = 0;
  int32_t maximum = 100;
};
inline SliderRange OrderRange(int32_t minimum, int32_t maximum) {
  if (minimum > maximum) std::swap(minimum, maximum);
  if (minimum == maximum) {
    if (maximum == INT32_MAX) {
      minimum = maximum - 1;
    } else {
      maximum = minimum + 1;
    }
  }
  return {minimum, maximum};
}

inline double ClampValue(double value, const SliderRange& range) {
  if (value < double(range.minimum)) return double(range.minimum);
  if (value > double(range.maximum)) return double(range.maximum);
  return value;
}

// The value rounded half away from zero.
inline int32_t RoundPos(double value) {
  double rounded = value >= 0 ? std::trunc(value + 0.5) : std::trunc(value - 0.5);
  if (rounded >= 2147483647.0) return INT32_MAX;
  if (rounded <= -2147483648.0) return INT32_MIN;
  return int32_t(rounded);
}

inline int16_t ClampPixel(double pixel) {
  if (pixel >= 32767.0) return 32767;
  if (pixel <= -32768.0) return -32768;
  return int16_t(pixel);
}

// Pixel of a value: base is the client's left edge plus the left arrow's width. A track of no
// length (a control narrower than its thumb and arrows) puts every value at the base.
inline int16_t PosToPixel(double value, const SliderRange& range, int32_t base, int32_t track) {
  const double span = double(range.maximum) - double(range.minimum);
  const double length = track > 0 ? double(track) : 0.0;
  const double offset = span > 0 ? std::trunc((value - double(range.minimum)) * length / span + 0.5) : 0.0;
  return ClampPixel(double(base) + offset);
}

// Value of a pixel; a track of no length maps every pixel to the minimum.
inline double PixelToPos(int32_t pixel, const SliderRange& range, int32_t base, int32_t track) {
  if (track <= 0 || pixel < base) return double(range.minimum);
  if (pixel > base + track) return double(range.maximum);
  const double span = double(range.maximum) - double(range.minimum);
  return double(range.minimum) + double(pixel - base) * span / double(track);
}

// The text with a '-' anywhere but first, or a lone '-', is no number at all: it reads as empty.
inline std::string CleanNumberText(const std::string& text) {
  const size_t dash = text.find('-', 1);
  if (dash != std::string::npos || text == "-") return std::string();
  return text;
}

// The first token between blanks read as a signed decimal number the way the run-time library
// reads a long (blanks skipped, an optional sign, the digits up to the first other character),
// saturated at the 32-bit limits instead of wrapping. found is false when there is no token.
inline int32_t ReadNumber(const std::string& text, bool* found) {
  size_t at = 0;
  while (at < text.size() && text[at] == ' ') ++at;
  if (found) *found = at < text.size();
  if (at >= text.size()) return 0;
  // Within the token, as strtol does, other white space before the sign is skipped too.
  auto other_space = [](char c) { return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; };
  while (at < text.size() && other_space(text[at])) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  int64_t magnitude = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    magnitude = magnitude * 10 + (text[at] - '0');
    if (magnitude > int64_t(1) << 32) magnitude = int64_t(1) << 32;  // past every 32-bit value
  }
  const int64_t value = negative ? -magnitude : magnitude;
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return int32_t(value);
}

// Characters of a limit written as "%ld": its digits, one more for a sign, none for zero.
inline int16_t NumberWidth(int32_t value) {
  int64_t magnitude = value < 0 ? -int64_t(value) : int64_t(value);
  int16_t digits = 0;
  for (; magnitude > 0; magnitude /= 10) ++digits;
  return int16_t(digits + (value < 0 ? 1 : 0));
}
inline int16_t NumberTextLimit(int32_t minimum, int32_t maximum) {
  const int16_t a = NumberWidth(minimum), b = NumberWidth(maximum);
  return a > b ? a : b;
}

inline int32_t ClampNumber(int32_t value, int32_t minimum, int32_t maximum) {
  return value < minimum ? minimum : (value > maximum ? maximum : value);
}

}  // namespace dialkit::detail
