// Mask selection: flood fills of a 1-bit mask over the 4-connected regions of pixels that a pixel
// selector accepts, from one seed (QVSEEDFILL), from a list of seeds or the border of a rectangle
// (QVIMGREP::SEEDSELECT), or from every set or clear pixel of a second 1-bit image
// (QVIMGREP::COLORSELECT). A fill writes one bit value and reports the rectangle it changed.
#pragma once

#include <cstdint>

#include "qv/qvdefs.h"
#include "qv/qvimg.h"
#include "qv/qvimgaccess.h"
#include "qv/qvpixsel.h"
#include "qv/qvtypes.h"

// One flood fill of the mask behind a write accessor from the seed, over the rectangle given by
// size and origin (cut to the mask). A pixel is fillable when the selector accepts it and its mask
// bit differs from value (any non-zero value is 1); filling sets the bit. On return size and origin
// hold the bounding rectangle of the changed pixels, or size is (0, 0) and origin stays when the
// seed was not fillable.
QV_API void QVSEEDFILL(QVIMGACCESS* mask, const QVSIZE& seed, QVPIXSEL* selector, int32_t value, QVSIZE& size,
                       QVSIZE& origin);
