// Rotation: NEWQVFROTATE turns a row source by less than a quarter turn either way, as two
// one-dimensional scale-and-shear passes over 8-bit bands. The column pass runs while the operator
// is built, into a store that the row pass then reads transposed, row by row as it is pulled; the
// output is the bounding box of the turned picture, the fill pixel outside it.
#pragma once

#include <cstdint>

#include "qv/huspace.h"
#include "qv/qvbuffer.h"
#include "qv/qvdefs.h"
#include "qv/qvf.h"
#include "qv/qvtypes.h"

// The constructors are the library's own: only the factory builds the operator.
#define QV_ROTATE_INTERNAL __attribute__((visibility("hidden")))

// The operator: its input 0 is the row pass, owned. A constructor that could not complete leaves
// input 0 empty and has not destroyed its input; a complete one has destroyed it.
class QV_API QVFROTATE : public QVREADCONTEXT {
 public:
  QV_ROTATE_INTERNAL QVFROTATE(QVREADCONTEXT* input, double angle, int16_t samplingMode, QVPIXEL fill);
  ~QVFROTATE() override;
};

// The column pass: every row of its source (a column of the picture) resampled into a row of the
// output's height, scaled by cos θ and moved by a shear that grows with the row. Input 0 is its
// source, owned.
class QV_API QVROTATE1STPASS : public QVREADCONTEXT {
 public:
  QV_ROTATE_INTERNAL QVROTATE1STPASS(QVREADCONTEXT* source, double angle, int16_t samplingMode, QVPIXEL fill);
  ~QVROTATE1STPASS() override;
};

// The row pass: every row of the transposed column pass resampled into a row of the output's
// width, scaled by 1 / cos θ and moved sideways by the second shear. Input 0 is its source, owned.
class QV_API QVROTATE2NDPASS : public QVREADCONTEXT {
 public:
  QV_ROTATE_INTERNAL QVROTATE2NDPASS(QVREADCONTEXT* source, double angle, int16_t samplingMode, QVPIXEL fill);
  ~QVROTATE2NDPASS() override;
};

// Reader states.
constexpr int16_t QVROTATE_READY = 2;
constexpr int16_t QVROTATE_RELEASED = 5;

// One band of the column pass.
class QV_API QVROTATE1STPASSREADER : public QVBANDREADER {
 public:
  QV_ROTATE_INTERNAL QVROTATE1STPASSREADER(QVROTATE1STPASS* worksFor, QVREADCONTEXT* input, int32_t bandIndex,
                                           double angle, int16_t mode, int32_t fillValue);
  ~QVROTATE1STPASSREADER() override;

  void RELEASE() override;
  QVBUFFER* NEXTROW() override;
  int32_t ROWSREMAINING() override;
  int16_t STATE() override;
  // The output buffer, and in nearest mode the index table, were allocated.
  bool Ready() const;

  QVREADCONTEXT* source;  // the pass's input 0, borrowed
  int16_t samplingMode;   // 1 nearest, else area
  int32_t length;         // L1: the pass's width
  int32_t rows;           // N1: the pass's rows
  int32_t row;            // rows delivered so far
  int32_t inputLength;    // Lin: the source's row length
  int32_t span;           // S1: output samples one whole input row is resampled into
  int32_t* indexTable;    // S1 entries in nearest mode, else null
  double sine;
  double step;             // r = Lin / S1: input samples per output sample
  QVBUFFER* inputBuffer;   // borrowed from the source's band reader
  QVBUFFER* outputBuffer;  // owned, one row of L1 + 4 bytes
  uint8_t* outputRow;
  int16_t state;
  uint8_t fill;
};

// One band of the row pass.
class QV_API QVROTATE2NDPASSREADER : public QVBANDREADER {
 public:
  QV_ROTATE_INTERNAL QVROTATE2NDPASSREADER(QVROTATE2NDPASS* worksFor, QVREADCONTEXT* input, int32_t bandIndex,
                                           double angle, int16_t mode, int32_t fillValue);
  ~QVROTATE2NDPASSREADER() override;

  // Rows are produced again from the first: the source rewinds with the pass.
  void RESTORE() override;
  void RELEASE() override;
  QVBUFFER* NEXTROW() override;
  int32_t ROWSREMAINING() override;
  int16_t STATE() override;
  bool Ready() const;

  QVREADCONTEXT* source;  // the pass's input 0, borrowed
  double sine;
  double cosine;
  int16_t samplingMode;
  int32_t inputLength;  // Lin: the source's row length
  int32_t width;        // W2: the pass's width
  int32_t rows;         // the pass's rows
  int32_t leadRow;      // k1
  int32_t tailRow;      // k2
  int32_t row;          // rows delivered so far
  QVBUFFER* inputBuffer;
  QVBUFFER* outputBuffer;  // owned, one row of W2 + 4 bytes
  uint8_t* outputRow;
  int16_t state;
  uint8_t fill;
};

// One band of the operator: the row pass's band reader of the same index.
class QV_API QVFROTATEREADER : public QVBANDREADER {
 public:
  QV_ROTATE_INTERNAL QVFROTATEREADER(QVFROTATE* worksFor, int32_t bandIndex, QVROTATE2NDPASS* secondPass);
  ~QVFROTATEREADER() override;

  void RELEASE() override;
  QVBUFFER* NEXTROW() override;
  int32_t ROWSREMAINING() override;
  int16_t STATE() override;

  QVROTATE2NDPASS* pass;  // borrowed
  int16_t state;
};

extern "C" {
// The input turned by angle radians (positive turns clockwise on the display), sampled nearest
// (mode 1) or by area (any other mode), fill's value i outside the picture in band i. Null when
// cos(angle) is not above 0, the input is empty or its pixel type does not fit its colour space,
// the turned size does not fit 32 bits, no 8-bit working form exists, or memory runs out; the
// input then stays the caller's (rewound when it had been read). Otherwise the operator owns it.
QV_API QVF* NEWQVFROTATE(QVF* input, double angle, int16_t samplingMode, const QVPIXEL& fill);
}

#undef QV_ROTATE_INTERNAL
