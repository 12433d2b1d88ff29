// The perspective warp: a source mapped onto any quadrilateral. The output is the size of the
// quadrilateral's bounding box; the warped source lies inside it and fill everywhere else. The
// projective map is split into two one-dimensional passes: the first runs into a store while the
// operator is built, the second resamples that store, read transposed, as rows are pulled.
#pragma once

#include <cstdint>

#include "qv/huspace.h"
#include "qv/qvdefs.h"
#include "qv/qvf.h"
#include "qv/qvtypes.h"

class QVIMGSTORE;

// The two passes. Each resamples every input row, one band at a time, into a row of L samples:
// the first pass along the output's y axis for every line of constant u of the oriented source,
// the second along x for every row of the transposed intermediate. coefficients are a … i of
// X = (a·u + b·v + c) / (g·u + h·v + i), Y = (d·u + e·v + f) / (g·u + h·v + i).
class QV_API QVPERSPECTIVE1STPASS : public QVREADCONTEXT {
 public:
  QVPERSPECTIVE1STPASS(QVREADCONTEXT* input, const double* coefficients, int32_t length, QVPIXEL fill);
  ~QVPERSPECTIVE1STPASS() override;
  void SPARE1() override;

  double coefficients[9];
  double* positions;     // L + 2 doubles, shared by the band readers (owned)
  int32_t positionsRow;  // the row the positions hold, -1 before the first
};

class QV_API QVPERSPECTIVE2NDPASS : public QVREADCONTEXT {
 public:
  QVPERSPECTIVE2NDPASS(QVREADCONTEXT* input, const double* coefficients, int32_t length, QVPIXEL fill);
  ~QVPERSPECTIVE2NDPASS() override;
  void SPARE1() override;

  double coefficients[9];
  double* positions;
  int32_t positionsRow;
};

// The band reader of the first pass: pulls the input row of its band, asks for the row's sample
// boundaries and area-samples the row. Band 0 computes the boundaries of a row, the other bands
// use them (any band computes them when it is the first to reach a row).
class QV_API QVPERSPECTIVE1STPASSREADER : public QVBANDREADER {
 public:
  QVPERSPECTIVE1STPASSREADER(QVREADCONTEXT* pass, int32_t bandIndex, QVREADCONTEXT* input, const double* coefficients,
                             int32_t length, double* positions, int32_t* positionsRow, uint8_t fillByte);
  ~QVPERSPECTIVE1STPASSREADER() override;

  // Rewinds to the first row; the input is rewound by the pass.
  void RESTORE() override;
  void RELEASE() override;
  QVBUFFER* NEXTROW() override;
  int32_t ROWSREMAINING() override;
  int16_t STATE() override;

  // Fills the shared positions for the current row, as positions of the input.
  virtual void POSITIONS();

  const double* coefficients;  // the pass's
  QVREADCONTEXT* input;        // the pass's input, not owned
  int32_t inputWidth;          // Win
  int32_t length;              // L
  int32_t row;                 // rows produced since the last rewind
  double* positions;           // the pass's
  int32_t* positionsRow;       // the pass's
  QVBUFFER* outputBuffer;      // owned, one row of at least L bytes
  uint8_t* outputRow;
  int16_t state;  // 2 after construction, 5 after RELEASE
  uint8_t fill;
};

// The band reader of the second pass: the positions are the u of the inverse map at (i, row).
class QV_API QVPERSPECTIVE2NDPASSREADER : public QVPERSPECTIVE1STPASSREADER {
 public:
  QVPERSPECTIVE2NDPASSREADER(QVREADCONTEXT* pass, int32_t bandIndex, QVREADCONTEXT* input, const double* coefficients,
                             int32_t length, double* positions, int32_t* positionsRow, uint8_t fillByte);
  void POSITIONS() override;

  double k11, k12, k13, k31, k32, k33;  // the negated first and third rows of the adjugate
};

class QV_API QVFPERSPECTIVE : public QVREADCONTEXT {
 public:
  // Takes the source; corners are x0, y0 … x3, y3, where the source's top-left, top-right,
  // bottom-right and bottom-left corners go. flag 1 warps 8-bit palette indexes as they are. A
  // quadrilateral no output can hold (corners not finite, sides beyond 32 bits) or memory running
  // out gives an operator without rows (0 × 0); the source is destroyed either way.
  QVFPERSPECTIVE(QVREADCONTEXT* source, const double* corners, int16_t flag, QVPIXEL fill);
  // The second pass (with its input), then the intermediate store.
  ~QVFPERSPECTIVE() override;

  int16_t HASPIPELINE() override;
  QVREADCONTEXT* PIPELINE() override;
  // The rows can be read again: the second pass starts over on the intermediate store.
  void RESTORE() override;
  void SPARE1() override;

  void SETCORNERS(const double* corners, int32_t sourceWidth, int32_t sourceHeight);
  void CLASSIFY();
  int16_t READSDIRECT(int16_t pixelType, const HUSPACE& space) const;

  double corners[8];       // translated to the bounding box, then permuted
  double coefficients[9];  // a … i
  int16_t sign;            // 1 when the quadrilateral's signed area is positive
  int32_t quadrant;        // 0 to 3
  int32_t outputWidth;
  int32_t outputHeight;
  QVIMGSTORE* intermediate;     // the first pass's result (owned)
  QVPERSPECTIVE2NDPASS* second;  // owned
  int16_t paletteFlag;
};

// Hands out the rows of the second pass's band reader of the same index.
class QV_API QVPERSPECTIVEREADER : public QVBANDREADER {
 public:
  QVPERSPECTIVEREADER(QVFPERSPECTIVE* owner, int32_t bandIndex, QVPERSPECTIVE2NDPASS* pass);
  ~QVPERSPECTIVEREADER() override;

  void RELEASE() override;
  QVBUFFER* NEXTROW() override;
  int32_t ROWSREMAINING() override;
  int16_t STATE() override;

  QVPERSPECTIVE2NDPASS* pass;  // the owner's
  int16_t state;
};

extern "C" {
// The source mapped onto the quadrilateral of corners (eight doubles, see QVFPERSPECTIVE); null
// when the operator cannot be allocated or source or corners is null (the source then stays the
// caller's; otherwise the operator takes it over).
QV_API QVF* NEWQVFPERSPECTIVE(QVF* source, const double* corners, int16_t flag, const QVPIXEL& fill);
}
