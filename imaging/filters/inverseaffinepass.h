// The one-dimensional passes of the inverse affine operator. Each has the size its caller gives;
// its source is the content of a larger padded frame, placed by a content rectangle, and all else
// counts as empty. QVINVERSEAFFINE2NDPASS walks the output, scaling and shearing every row;
// QVINVERSEAFFINE1STPASS walks only the source segment between the edges of the parallelogram that
// the output covers. 8-bit samples, one band per band reader, nearest (mode 1) or area sampling.
#pragma once

#include <cstdint>

#include "qv/qvbuffer.h"
#include "qv/qvdefs.h"
#include "qv/qvf.h"
#include "qv/qvtypes.h"

class QV_API QVINVERSEAFFINE1STPASS : public QVREADCONTEXT {
 public:
  // size is (rows, columns); content is row-first in the padded frame; L1 … L4 are the rows of the
  // left and right corners and the columns of the top and bottom corners, as the operator orders
  // them for the frame's orientation.
  QVINVERSEAFFINE1STPASS(QVREADCONTEXT* source, QVSIZE size, double scale, double shear,
                         const QVRECT& content, int32_t l1, int32_t l2, int32_t l3, int32_t l4,
                         int16_t samplingMode, QVPIXEL fill);
  ~QVINVERSEAFFINE1STPASS() override;

  void SPARE1() override;
};

class QV_API QVINVERSEAFFINE2NDPASS : public QVREADCONTEXT {
 public:
  QVINVERSEAFFINE2NDPASS(QVREADCONTEXT* source, QVSIZE size, const QVRECT& content, double scale,
                         double shear, int16_t samplingMode, QVPIXEL fill);
  ~QVINVERSEAFFINE2NDPASS() override;

  void SPARE1() override;
};

class QV_API QVINVERSEAFFINE1STPASSREADER : public QVBANDREADER {
 public:
  QVINVERSEAFFINE1STPASSREADER(QVINVERSEAFFINE1STPASS* pass, int32_t bandIndex, QVREADCONTEXT* from,
                               int16_t mode, double scale, double shear, const QVRECT& content,
                               const int32_t edges[4], uint8_t fillByte);
  ~QVINVERSEAFFINE1STPASSREADER() override;

  void RELEASE() override;
  QVBUFFER* NEXTROW() override;
  int32_t ROWSREMAINING() override;
  int16_t STATE() override;

  QVREADCONTEXT* source;
  int16_t samplingMode;
  int32_t outputWidth;  // Wo
  int32_t rows;         // R
  int32_t row;
  int32_t c0;  // first content column
  int32_t cw;  // content width: the source's samples in a row
  int32_t r0;  // first content row
  int32_t r1;  // last content row
  double scale;
  double shear;
  int32_t l1, l2, l3, l4;
  QVBUFFER* inputBuffer;
  QVBUFFER* outputBuffer;
  uint8_t* outputRow;
  int16_t state;  // 2 after construction, 5 after RELEASE
  uint8_t fill;
  int32_t outputBytes;  // the output row's bytes, overshoot included
  int32_t taken;        // source rows pulled so far
};

class QV_API QVINVERSEAFFINE2NDPASSREADER : public QVBANDREADER {
 public:
  QVINVERSEAFFINE2NDPASSREADER(QVINVERSEAFFINE2NDPASS* pass, int32_t bandIndex, QVREADCONTEXT* from,
                               int16_t mode, double scale, double shear, const QVRECT& content,
                               uint8_t fillByte);
  ~QVINVERSEAFFINE2NDPASSREADER() override;

  void RELEASE() override;
  QVBUFFER* NEXTROW() override;
  int32_t ROWSREMAINING() override;
  int16_t STATE() override;

  QVREADCONTEXT* source;
  int16_t samplingMode;
  int32_t outputWidth;
  int32_t rows;
  int32_t row;
  double scale;  // σ
  double ratio;  // q = shear / σ
  int32_t c0, cw, r0, r1;
  QVBUFFER* inputBuffer;
  QVBUFFER* outputBuffer;
  uint8_t* outputRow;
  int16_t state;
  uint8_t fill;
  int32_t outputBytes;
  int32_t taken;
};
