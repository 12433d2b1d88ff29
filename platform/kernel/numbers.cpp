// Integer helpers of the kernel: MulDiv with Windows' rounding and its overflow answer.
#include <cstdlib>

#include "platform/kernel.h"

int16_t MulDiv(int16_t a, int16_t b, int16_t c) {
  if (c == 0) return -32768;
  int32_t product = int32_t(a) * int32_t(b);
  int32_t magnitude = (std::abs(product) + std::abs(int32_t(c)) / 2) / std::abs(int32_t(c));
  int32_t result = (product < 0) != (c < 0) ? -magnitude : magnitude;
  if (result < -32768 || result > 32767) return -32768;
  return int16_t(result);
}
