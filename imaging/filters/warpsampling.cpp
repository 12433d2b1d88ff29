// The area sampler of the perspective and warp passes, and the row helpers they share. The walk
// never goes back in the input row; stretches before or after the row are crossed in one step, so
// a row costs in proportion to its input and output lengths whatever the positions are.
#include "warpsampling.h"

#include <cmath>
#include <limits>

namespace qv::detail {

namespace {

uint8_t ToByte(double value) {
  // A little slack, so that a mean of equal values that comes out a rounding error short of an
  // integer still gives that integer.
  value += 1e-9;
  if (!(value > 0.0)) return 0;
  if (value >= 255.0) return 255;
  return uint8_t(value);
}

}  // namespace

double SafePosition(double p, double outside) {
  if (std::isnan(p)) p = outside;
  if (p > kFarPosition) return kFarPosition;
  if (p < -kFarPosition) return -kFarPosition;
  return p;
}

void AreaSample(const uint8_t* in, int64_t width, double before, double after, const double* p, int64_t length,
                uint8_t* out) {
  if (length <= 0) return;
  if (!in) width = 0;
  auto at = [&](int64_t k) { return k < 0 ? before : (k >= width ? after : double(in[k])); };
  int64_t k = int64_t(p[0]);  // toward zero
  double rem = 1.0;           // the part of input sample k still to cover
  double acc = 0.0;
  // Boundaries are taken as never decreasing: a boundary behind the highest so far closes a
  // footprint of no length, so the walk stays in step with the boundaries that follow.
  double high = p[0];
  double span = 0.0;
  double need = 0.0;
  int64_t j = 0;
  auto open = [&] {
    const double end = p[j + 1];
    span = end > high ? end - high : 0.0;
    if (end > high) high = end;
    need = span;
  };
  auto next = [&] {
    acc = 0.0;
    ++j;
    if (j < length) open();
  };
  open();
  while (j < length) {
    if (!(span > 0.0)) {
      out[j] = ToByte(at(k) * rem + at(k + 1) * (1.0 - rem));
      next();
      continue;
    }
    if (k <= -2 || k >= width) {
      // A stretch of one value: up to the start of sample -1, or to the end of the footprint.
      const double value = k >= width ? after : before;
      const double avail = k >= width ? std::numeric_limits<double>::infinity() : rem + double(-2 - k);
      if (need > avail) {
        acc += value * avail;
        need -= avail;
        k = -1;
        rem = 1.0;
        continue;
      }
      out[j] = ToByte((acc + value * need) / span);
      if (need <= rem) {
        rem -= need;
      } else {
        const double over = need - rem;
        const double steps = std::ceil(over);
        k += int64_t(steps);
        rem = steps - over;
      }
      next();
      continue;
    }
    const double v = at(k) * rem + at(k + 1) * (1.0 - rem);
    if (need > rem) {
      acc += v * rem;
      need -= rem;
      rem = 1.0;
      ++k;
    } else {
      out[j] = ToByte((acc + v * need) / span);
      rem -= need;
      next();
    }
  }
}

const uint8_t* PullBandRow(QVREADCONTEXT* source, int32_t band, int32_t width, int64_t* count) {
  *count = 0;
  if (!source || band < 0 || band >= 4 || !source->bandReaders[band]) return nullptr;
  source->state = QVCONTEXT_READING;
  QVBUFFER* buffer = source->bandReaders[band]->NEXTROW();
  if (!buffer || !buffer->CONSTROW()) return nullptr;
  const int32_t bytes = buffer->BYTESPERROW();
  *count = width < bytes ? width : bytes;
  if (*count < 0) *count = 0;
  return static_cast<const uint8_t*>(buffer->CONSTROW());
}

QVBUFFER* NewByteRow(int64_t length) {
  if (length < 0 || length > int64_t(INT32_MAX) - 4) return nullptr;
  const int64_t padded = (length + 3) / 4 * 4;
  QVBUFFER* buffer = NEWQVBUFFER(int32_t(padded < 4 ? 4 : padded), nullptr);
  if (buffer && !buffer->ROW()) {
    delete buffer;
    return nullptr;
  }
  return buffer;
}

}  // namespace qv::detail
