// Diffusion entry, halftone and ordered dither: NEWQVFDIFFUSE brings a source into a space of few
// colours by error diffusion (a relabelling, a conversion, the halftone read context QVFHALFTONE for
// two-entry targets, or a converter whose diffusion steps map onto a palette's levels), and
// NEWQVFORDEREDDITHER thresholds every pixel against a dither matrix onto two entries, the levels of
// a ramp or the levels of a colour cube (QVFORDEREDDITHER).
#pragma once

#include <cstdint>

#include "qv/huspace.h"
#include "qv/qvdefs.h"
#include "qv/qvf.h"
#include "qv/qvtypes.h"

// Forwards the rows of its source, converted to one bit by the serpentine diffusion unless the
// source is bitonal already; labelled HUBITONAL. Made by NEWQVFDIFFUSE; owns the source.
class QV_API QVFHALFTONE : public QVREADCONTEXT {
 public:
  // Input 0 and band reader 0 stay null when the conversion to one bit cannot be made; the source
  // is then still the caller's.
  explicit QVFHALFTONE(QVREADCONTEXT* source);
  ~QVFHALFTONE() override;
};

// Ordered dither: one band reader thresholds each pixel of the (converted) source against the
// matrix, onto a two-entry target (one bit per pixel) or a ramp or cube (8-bit indexes). The
// origin and a caller's matrix are held by address: both must outlive the operator. The origin is
// read at the first row and again at the first row after every RESTORE, the matrix at every row.
class QV_API QVFORDEREDDITHER : public QVREADCONTEXT {
 public:
  // Input 0 stays null when the source cannot be brought into the samples the target needs (the
  // source is then still the caller's); band reader 0 stays null when the reader cannot be made.
  QVFORDEREDDITHER(QVREADCONTEXT* source, const HUSPACE& target, int32_t n, const QVSIZE* origin,
                   const int32_t* matrix);
  ~QVFORDEREDDITHER() override;
};

extern "C" {
// The source in target's colours by error diffusion: the source itself when it already has that
// space, relabelled when a two-colour source is asked into a two-entry space, NEWQVFCONVERT's answer
// for other two-colour sources, a QVFHALFTONE for a two-entry target, else a converter (8-bit
// indexes) whose diffusion steps map onto target's entries. Null when memory runs out, when the
// source cannot be converted (a non-visual source, say) or when target cannot hold 8-bit indexes;
// the source is then the caller's.
QV_API QVF* NEWQVFDIFFUSE(QVF* source, const HUSPACE& target);

// The source ordered-dithered into target: the source itself, relabelled or converted as for
// NEWQVFDIFFUSE when it has target's space or two colours, else a QVFORDEREDDITHER. Without a
// caller's matrix n is 2, 4, 8 or 16 (any other value gives 8) and a Bayer matrix of that side is
// used; a caller's matrix holds n × n values 0 .. n² − 1, row by row. A null origin is (0, 0); a
// negative origin shifts the pattern the other way, as the matrix repeats. Null when memory runs
// out, when target is neither two-entry nor a ramp or cube, or when a caller's n is not positive
// (above 16 for a two-entry target, above 32767 otherwise); the source is then the caller's.
QV_API QVF* NEWQVFORDEREDDITHER(QVF* source, const HUSPACE& target, int32_t n, const QVSIZE* origin,
                                const int32_t* matrix);

// A new Bayer matrix of side n (n × n values, row by row; for n = 2: 0, 2 / 3, 1), freed with
// qvfree; its values are 0 .. n² − 1 when n is a power of two. Null when n is not 1 .. 256 or
// memory runs out.
QV_API int32_t* QVBAYERMATRIX(int32_t n);
}
