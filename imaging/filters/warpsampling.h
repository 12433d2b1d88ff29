// The area sampler shared by the perspective passes and the warp pass: every output sample is the
// length-weighted mean, over its footprint in the input row, of the linearly interpolated input,
// with given values before and after the row. Private to the filters.
#pragma once

#include <cstdint>

#include "qv/qvbuffer.h"
#include "qv/qvf.h"

namespace qv::detail {

// Boundaries beyond this magnitude are held at it, so that every index the walk reaches is exact
// in 64 bits and far positions cost no more than near ones.
constexpr double kFarPosition = 1e12;

// A boundary made safe to walk: NaN becomes outside (the value given), infinities and far values
// are held at kFarPosition.
double SafePosition(double p, double outside);

// Output sample j covers [p[j], p[j + 1]] (p holds length + 1 boundaries). The walk starts at the
// whole input sample at or towards zero from p[0] and moves on by each footprint's length; a
// sample index before the row reads as before, at or past inputWidth as after. A footprint of no
// length, or one whose end lies behind an earlier boundary, takes the interpolated value where the
// walk stands and does not move it. Results are truncated into bytes.
void AreaSample(const uint8_t* in, int64_t inputWidth, double before, double after, const double* p,
                int64_t length, uint8_t* out);

// Marks the source as reading and pulls the next row of its band reader band. *count is how many
// of its first samples the row holds (at most width); null when there is no row.
const uint8_t* PullBandRow(QVREADCONTEXT* source, int32_t band, int32_t width, int64_t* count);

// A one-row buffer of at least length bytes, padded to 32 bits; null when length is out of range
// or memory runs out.
QVBUFFER* NewByteRow(int64_t length);

}  // namespace qv::detail
