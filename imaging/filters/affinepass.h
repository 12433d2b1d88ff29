// The one-dimensional passes of the forward affine operator: each scales the rows of its source by
// a positive factor and shifts row r by a shear that grows with r, keeping the row count and
// widening the rows to hold the result. QVAFFINE2NDPASS also crops the corners that two opposite
// shears leave empty. 8-bit samples, one band per band reader, nearest (mode 1) or area sampling.
#pragma once

#include <cstdint>

#include "filters_private.h"
#include "qv/qvbuffer.h"
#include "qv/qvdefs.h"
#include "qv/qvf.h"
#include "qv/qvtypes.h"

class QV_API QVAFFINE1STPASS : public QVREADCONTEXT {
 public:
  // Takes the source as input 0. Rows R are the source's; the width is
  // trunc(source width · scale + R · |shear| + 0.5).
  QVAFFINE1STPASS(QVREADCONTEXT* source, double scale, double shear, int16_t samplingMode, QVPIXEL fill);
  ~QVAFFINE1STPASS() override;

  void SPARE1() override;
};

class QV_API QVAFFINE2NDPASS : public QVREADCONTEXT {
 public:
  // firstShear is the shear of the pass that made the source; it bounds the corners cropped.
  QVAFFINE2NDPASS(QVREADCONTEXT* source, double scale, double shear, double firstShear, int16_t samplingMode,
                  QVPIXEL fill);
  ~QVAFFINE2NDPASS() override;

  void SPARE1() override;
};

class QV_API QVAFFINE1STPASSREADER : public QVBANDREADER {
 public:
  QVAFFINE1STPASSREADER(QVAFFINE1STPASS* pass, int32_t bandIndex, QVREADCONTEXT* from, int16_t mode,
                        double shear, uint8_t fillByte);
  ~QVAFFINE1STPASSREADER() override;

  void RELEASE() override;
  QVBUFFER* NEXTROW() override;
  int32_t ROWSREMAINING() override;
  int16_t STATE() override;

  QVREADCONTEXT* source;
  int16_t samplingMode;
  int32_t outputWidth;  // Wo
  int32_t rows;         // R
  int32_t row;          // rows delivered so far
  int32_t sourceWidth;  // Ws
  int32_t span;         // Wo - trunc(R · |h|): the width one scaled row covers
  int32_t* indexTable;  // span entries, nearest mode only
  double shear;         // h, signed
  double step;          // Ws / span: source samples per output sample
  QVBUFFER* inputBuffer;
  QVBUFFER* outputBuffer;
  uint8_t* outputRow;
  int16_t state;  // 2 after construction, 5 after RELEASE
  uint8_t fill;
  int32_t outputBytes;  // the output row's bytes, overshoot included
};

class QV_API QVAFFINE2NDPASSREADER : public QVBANDREADER {
 public:
  QVAFFINE2NDPASSREADER(QVAFFINE2NDPASS* pass, int32_t bandIndex, QVREADCONTEXT* from, double firstShear,
                        double shear, double scale, int16_t mode, uint8_t fillByte);
  ~QVAFFINE2NDPASSREADER() override;

  void RELEASE() override;
  QVBUFFER* NEXTROW() override;
  int32_t ROWSREMAINING() override;
  int16_t STATE() override;

  QVREADCONTEXT* source;
  double firstShear;  // g; only |g| is used
  double shear;       // h
  double scale;       // s
  int16_t samplingMode;
  int32_t sourceWidth;  // Ws
  int32_t outputWidth;  // Wo
  int32_t rows;         // R
  int32_t leadRow;      // k1
  int32_t tailRow;      // k2
  int32_t row;
  QVBUFFER* inputBuffer;
  QVBUFFER* outputBuffer;
  uint8_t* outputRow;
  int16_t state;
  uint8_t fill;
  int32_t outputBytes;
};

// Row helpers shared by the forward and the inverse passes.
namespace qv::detail {

// The samples of one source row; indexes outside it read as 0.
struct SampleRow {
  const uint8_t* data = nullptr;
  int64_t count = 0;

  uint8_t at(int64_t k) const { return k >= 0 && k < count ? data[k] : uint8_t(0); }
};

// Marks the source as reading and pulls the next row of its band reader band; holds that buffer
// in *held. The row's samples are the first width bytes, as far as the buffer holds them; no data
// when the band reader or its row is missing.
SampleRow PullSamples(QVREADCONTEXT* source, int32_t band, int32_t width, QVBUFFER** held);

// The output row of a pass: at least trunc((scale + 1) · 2 + width) bytes, so that the last
// samples may overshoot the width, and never less than a row of the pass holds. Null when that
// cannot be allocated; *bytes is the usable length.
QVBUFFER* NewPassRow(double scale, int32_t width, int32_t rowBytes, int32_t* bytes);

// The low 8 bits of a value truncated towards zero.
inline uint8_t LowByte(double value) { return uint8_t(uint32_t(TruncToInt(value))); }
// The area walk: from source sample k, of which avail is still unused, with need the source length
// that completes the first output sample, writes output samples from o on (those below limit)
// while k <= end. A sample index at or past end reads as 0. The division is always by the full
// step. AreaWalkReference gives the same bytes the plain way.
QV_API void AreaWalk(const SampleRow& in, int64_t k, double avail, double need, double step, int64_t end,
                     uint8_t* out, int64_t o, int64_t limit);
QV_API void AreaWalkReference(const SampleRow& in, int64_t k, double avail, double need, double step, int64_t end,
                              uint8_t* out, int64_t o, int64_t limit);
// The fill byte in the first width bytes of a row, as far as the row's bytes go.
void FillRow(uint8_t* out, int32_t width, int32_t bytes, uint8_t fill);
// A step of source per output sample that a walk can take: finite and positive.
bool IsUsableStep(double step);

}  // namespace qv::detail
