// Colour conversion: QVIMAGECOLORCONVERT delivers a read context in another pixel type, colour
// space and banding through one conversion step per output band (expansion of bits, gray from
// colour, palettes, and the serpentine and level-map error diffusions); QVCONVERTINPUT brings an
// operator's input into the form it wants with as little work as possible; NEWQVFCONVERT converts a
// row source to a target space, with look-up-table shortcuts for palette targets.
#pragma once

#include <cstdint>

#include "qv/huspace.h"
#include "qv/qvdefs.h"
#include "qv/qvf.h"
#include "qv/qvtypes.h"

class QV_API QVIMAGECOLORCONVERT : public QVREADCONTEXT {
 public:
  // Takes over input as its input 0. A band reader slot stays null when the pair of colour-space
  // kinds has no step (a non-visual source, or a non-visual target for a gray, palette or RGB
  // source) or when the step cannot be allocated; check bandReaders before pulling.
  QVIMAGECOLORCONVERT(QVREADCONTEXT* input, QVPIXTYP type, const HUSPACE& space, int16_t banded);
  ~QVIMAGECOLORCONVERT() override;

  // The conversion step for one output band, or null.
  QVBANDREADER* NEWSTEP(int32_t band);

  QVREADCONTEXT* input;  // also input 0, destroyed with the converter
};

extern "C" {
// The input brought into that pixel type, colour-space kind and banding: the input itself, the
// input relabelled, a look-up table over a one-bit bitonal input wanted as 8-bit indexes, or a new
// converter. Null when the request cannot be met (a palette wanted for a gray, RGB or non-visual
// input, a type the target space does not accept, a conversion without a step) or memory runs
// out; the input then stays the caller's. A new object owns the input.
QV_API QVF* QVCONVERTINPUT(QVREADCONTEXT* input, int16_t type, int16_t kind, int16_t banded);
// The input converted to space, in type (0: the type that fits the space); same answers and
// ownership as QVCONVERTINPUT.
QV_API QVF* NEWQVFCONVERT(QVF* input, const HUSPACE& space, const QVPIXTYP& type);
}

namespace qv {

// The library's gray of a colour: every conversion from colour to gray uses exactly this sum, in
// this order, in double precision, truncated.
inline uint8_t GrayOf(uint8_t red, uint8_t green, uint8_t blue) {
  double sum = ((0.587 * double(green) + 0.114 * double(blue)) + 0.299 * double(red)) + 0.5;
  return uint8_t(int32_t(sum));
}

}  // namespace qv
