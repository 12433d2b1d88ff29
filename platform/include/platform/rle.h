// Run-length decoding of BI_RLE8 and BI_RLE4 DIB bits into an image of one byte a pixel, rows
// bottom-up as in the DIB. Runs and deltas that leave the image are clipped; pixels the data does
// not reach keep what the image held, so a delta frame decodes over the previous image.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/types.h"

namespace platform {

// bits: 8 (BI_RLE8) or 4 (BI_RLE4, indices 0-15). stride: bytes from one row of image to the next
// (at least width). Answers true when the data ended with its end-of-bitmap mark, false when it
// ran out first or held a bad code (what was decoded until then stays).
PLATFORM_API bool DecodeRle(const uint8_t* data, size_t size, int bits, uint8_t* image, int32_t width,
                            int32_t height, size_t stride);

}  // namespace platform
