// The inverse affine operator: an output of the caller's size whose every pixel (x', y') is the
// source at x = a·x' + c·y' + e, y = b·x' + d·y' + f. It splits the forward map through the output's
// corners like the forward operator, reads only the part of the source the output reaches, and
// fills the rest. QVFINVERSEAFFINECOMPUTEPARAMETERS prepares such a call from a forward matrix.
#pragma once

#include <cstdint>

#include "qv/qvaffine.h"
#include "qv/qvdefs.h"
#include "qv/qvf.h"
#include "qv/qvtypes.h"

class QVIMGSTORE;

class QV_API QVFINVERSEAFFINE : public QVREADCONTEXT {
 public:
  // Takes the input; matrix holds a, b, c, d, e, f; size is the output's (width, height). Sampling
  // mode and fill as for QVFAFFINE. When memory runs out while the operator is built, it delivers
  // no rows (size 0 × 0) and has destroyed its input.
  QVFINVERSEAFFINE(QVREADCONTEXT* input, const double* matrix, const QVSIZE& size, int16_t samplingMode,
                   QVPIXEL fill);
  // Both records and the corners, then the pipeline, then the store.
  ~QVFINVERSEAFFINE() override;

  int16_t HASPIPELINE() override;
  QVREADCONTEXT* PIPELINE() override;
  void SPARE1() override;

  QVAFFINEDECOMPOSITION* given;    // of the matrix as given (owned)
  QVAFFINEDECOMPOSITION* forward;  // of the integer forward map through the output's corners (owned)
  QVSIZE* corners;                 // (x, y) of the top, left, bottom and right corners (owned)
  QVRECT region;                   // the corners' bounding box in the source, row-first
  QVIMGSTORE* intermediate;        // owned, may be null
  QVREADCONTEXT* pipeline;         // owned
  int16_t samplingMode;
};

// Hands out the rows of the pipeline's band reader of the same index, never more than the
// operator's height (an output one pixel high is built over a pipeline two rows high).
class QV_API QVFINVERSEAFFINEREADER : public QVFAFFINEREADER {
 public:
  using QVFAFFINEREADER::QVFAFFINEREADER;

  QVBUFFER* NEXTROW() override;
  int32_t ROWSREMAINING() override;

  int32_t delivered = 0;
};

extern "C" {
// The operator over the input (null when it cannot be allocated, or input or matrix is null; the
// input then stays the caller's).
QV_API QVF* NEWQVFINVERSEAFFINE(QVF* input, const double* matrix, const QVSIZE& size, int16_t samplingMode,
                                const QVPIXEL& fill);
// For the forward matrix (source to destination), a source of sourceSize (W, H) and a window of
// windowSize (w, h) at windowOrigin (x0, y0) of the destination: 0 when the window maps wholly
// outside the source (nothing is written), 2 when the bounding box of its image lies inside the
// source, else 1. With all three region outputs, writes the part of the source the window needs
// (origin (x, y) and size), the orientation to read it in (bit 0 columns right to left, bit 1 rows
// bottom to top, bit 2 transposed) and the matrix from window pixels to that oriented region;
// without them, the inverse matrix with the unrounded image of (x0, y0) as translation.
QV_API int32_t QVFINVERSEAFFINECOMPUTEPARAMETERS(const double* matrix, const QVSIZE& sourceSize,
                                                 const QVSIZE& windowSize, const QVSIZE& windowOrigin,
                                                 double* outMatrix, QVSIZE* regionSize, QVSIZE* regionOrigin,
                                                 int32_t* orientation);
}
