// The forward affine operator: a 2 × 2 transform of a row source split into a store read in one of
// the eight orientations and at most two one-dimensional scale-and-shear passes. QVAFFINEDECOMPOSITION
// holds the split; QVFAFFINE runs the first pass into a store while it is built and delivers the
// second pass row by row; QVFAFFINECOMPUTEPOINT says where a source point lands in its output.
#pragma once

#include <cstdint>

#include "qv/huspace.h"
#include "qv/qvdefs.h"
#include "qv/qvf.h"
#include "qv/qvtypes.h"

class QVIMGSTORE;
class QVPIXARRAYREADCXT;

namespace qv {

// The three flags of a store read: rows read as rows (0: transposed), rows top to bottom (0: bottom
// to top), columns left to right (0: right to left).
struct AffineOrientation {
  int16_t rowsAsRows;
  int16_t topToBottom;
  int16_t leftToRight;

  friend constexpr bool operator==(const AffineOrientation&, const AffineOrientation&) = default;
};

}  // namespace qv

// The split of (a, b, c, d, e, f), x' = a·x + c·y + e, y' = b·x + d·y + f, into two passes. The
// pivot is b when |b| >= |d|, else d; the derived values are computed on request.
class QV_API QVAFFINEDECOMPOSITION : public QVHEAPOBJECT {
 public:
  QVAFFINEDECOMPOSITION(double a, double b, double c, double d, double e, double f);

  int16_t BPIVOT() const;
  // One pass does it: no first shear and a first scale of exactly ±1.
  int16_t SINGLEPASS() const;
  double FIRSTPASSSCALE() const;
  double FIRSTPASSSHEAR() const;
  double SECONDPASSSCALE() const;
  double SECONDPASSSHEAR() const;
  // How the source is read so that the first pass computes y' along its rows.
  qv::AffineOrientation SOURCEORIENTATION() const;
  // How the second pass reads the first pass's result.
  qv::AffineOrientation INTERMEDIATEORIENTATION() const;
  // A new record of the inverse matrix; null when the matrix has no inverse or memory runs out.
  QVAFFINEDECOMPOSITION* INVERSE() const;

  double a, b, c, d, e, f;
  double scale1;
  double scale2;
  double shear1;
  double shear2;
};

class QV_API QVFAFFINE : public QVREADCONTEXT {
 public:
  // Takes the input; matrix holds a, b, c, d. Sampling mode 1 is nearest sample, any other value
  // area resampling; band i of the fill is the low byte of fill.value[i]. When memory runs out
  // while the operator is built, it delivers no rows (size 0 × 0) and has destroyed its input.
  QVFAFFINE(QVREADCONTEXT* input, const double* matrix, int16_t samplingMode, QVPIXEL fill);
  // The record, then the pipeline (passes and the contexts they own), then the store.
  ~QVFAFFINE() override;

  int16_t HASPIPELINE() override;
  QVREADCONTEXT* PIPELINE() override;
  void SPARE1() override;

  QVAFFINEDECOMPOSITION* decomposition;  // owned
  QVIMGSTORE* intermediate;              // owned, may be null
  QVREADCONTEXT* pipeline;               // owned: the context whose rows are delivered
  int16_t samplingMode;
};

// Band reader of the composite affine operators: hands out the rows of the pipeline's band reader
// of the same index.
class QV_API QVFAFFINEREADER : public QVBANDREADER {
 public:
  QVFAFFINEREADER(QVREADCONTEXT* worksFor, int32_t bandIndex, QVREADCONTEXT* from);
  ~QVFAFFINEREADER() override;

  void RELEASE() override;
  QVBUFFER* NEXTROW() override;
  int32_t ROWSREMAINING() override;
  int16_t STATE() override;

  QVREADCONTEXT* pipeline;  // the owner's, not this reader's
  int16_t state;            // 2 after construction, 5 after RELEASE
};

extern "C" {
// The input transformed by a, b, c, d (matrix), placed so that the least x' and y' of its corners
// and of the origin are 0. Null when the operator cannot be allocated (or input or matrix is
// null); the input then stays the caller's, otherwise the operator owns it.
QV_API QVF* NEWQVFAFFINE(QVF* input, const double* matrix, int16_t samplingMode, const QVPIXEL& fill);
// Where the source point (x, y) of an image of that size (width, height) lands in the output of
// NEWQVFAFFINE with the same a, b, c, d: point is read and overwritten.
QV_API void QVFAFFINECOMPUTEPOINT(const QVSIZE& size, const double* matrix, double* point);
}

// Steps shared by the forward and the inverse affine operators.
