// Helpers shared inside the rich-text library: the style and attribute in force before an item,
// joining runs after an edit, and the embedded-object layer in use.
#pragma once

#include "rtx.h"

namespace rtx {
// A double as a 16-bit value, truncated toward zero and clamped; NaN gives 0.
inline int16_t Clamp16(double d) {
  if (!(d == d)) return 0;
  if (d >= 32767.0) return 32767;
  if (d <= -32768.0) return -32768;
  return int16_t(d);
}
void InForce(const RTXSTORY& s, uint16_t upTo, uint16_t* style, uint16_t* attr);
void JoinRuns(RTXSTORY& s);
RTXOBJECTS* Objects();
}  // namespace rtx
