// The control-point warp: an image deformed by a mesh of control points, in two separable passes.
// QVWARPGRID holds lines of source and destination points; QVIMAGEWARP is one pass, which turns
// every mesh line into two natural cubic splines, evaluates them at every input row and resamples
// each row by area through the broken line of its crossings. NEWQVFCONTROLPOINTWARP builds both.
#pragma once

#include <cstdint>

#include "qv/qvdefs.h"
#include "qv/qvf.h"
#include "qv/qvtypes.h"

// n lines of m source points and n lines of m destination points. When any line cannot be
// allocated the grid is not complete (ISCOMPLETE) and holds no lines.
class QV_API QVWARPGRID : public QVHEAPOBJECT {
 public:
  QVWARPGRID(int32_t m, int32_t n);
  ~QVWARPGRID();
  QVWARPGRID(const QVWARPGRID&) = delete;
  QVWARPGRID& operator=(const QVWARPGRID&) = delete;

  // Point c of every source (destination) line ℓ < n takes v[ℓ].
  void SETSOURCECOLUMN(const double* v, int32_t c);
  void SETDESTCOLUMN(const double* v, int32_t c);
  int16_t ISCOMPLETE() const;

  double** sourceLines;
  double** destLines;
  int32_t m;  // points per line
  int32_t n;  // lines
};

// One pass: rows of the input resampled along their length. The grids have the same n (mesh
// lines) and m (points on each); the line grid says where a mesh line crosses the rows, in units
// of the input's height, the sample grid where along them, in units of its width. They are read
// only while the pass is built. The pass takes the input over.
class QV_API QVIMAGEWARP : public QVREADCONTEXT {
 public:
  QVIMAGEWARP(QVREADCONTEXT* input, const QVWARPGRID* sampleGrid, const QVWARPGRID* lineGrid);
  ~QVIMAGEWARP() override;

  QVWARPGRID* derived;  // for every input row, where each mesh line crosses it (owned)
};

class QV_API QVWARPREADER : public QVBANDREADER {
 public:
  QVWARPREADER(QVIMAGEWARP* owner, QVREADCONTEXT* input, int32_t band);
  ~QVWARPREADER() override;

  // Rewinds to the first row; the input is rewound by the pass.
  void RESTORE() override;
  void RELEASE() override;
  QVBUFFER* NEXTROW() override;
  int32_t ROWSREMAINING() override;
  int16_t STATE() override;

  QVREADCONTEXT* input;  // the owner's, not owned
  int32_t inputWidth;    // Win
  int32_t row;           // rows produced since the last rewind
  QVWARPGRID* derived;   // the owner's
  QVBUFFER* outputBuffer;  // owned
  uint8_t* outputRow;
  double* positions;  // Win + 1 input positions of the current row (owned)
  int16_t state;      // 2 after construction, 5 after RELEASE
};

extern "C" {
// The slopes of the natural cubic spline through (x[k], y[k]), k < n, in a new array of n doubles
// the caller frees with qvfree. Null when n < 2, the knots do not strictly increase, or memory runs
// out.
QV_API double* QVCUBICSPLINE(const double* x, const double* y, int32_t n);
// That spline's values at t = 0, 1, …, count - 1, in a new array of count doubles (qvfree). Beyond
// the end knots the end segments go on. Null as for QVCUBICSPLINE, or when count < 1.
QV_API double* QVEVALCUBICSPLINE(const double* x, const double* y, int32_t n, int32_t count);
// The broken line through the points at t = 0 … count - 1, in a new array (qvfree); the end
// segments go on beyond the end knots. Null when count < 1, n < 2, or the knots do not increase.
QV_API double* QVLINEARINTERPOLATE(const double* x, const double* y, int32_t n, int32_t count);

// The source deformed by a mesh of e rows of d points: point j of mesh row i is at index i·d + j
// of the four arrays, in unit coordinates (x times the width, y times the height). The result has
// the source's size. Along every mesh row x must strictly increase and down every mesh column y,
// in both meshes; a mesh that breaks this (or has fewer than 2 × 2 points or values that are not
// numbers) is refused with null. The factory takes the source over in every case.
QV_API QVF* NEWQVFCONTROLPOINTWARP(QVF* source, const double* sourceX, const double* sourceY,
                                   const double* destX, const double* destY, int32_t d, int32_t e);
}
