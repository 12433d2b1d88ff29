// The factories of the imaging library's built-in codec families. Each makes one codec of a
// variant: kind 1 a decoder, any other kind an encoder; null past the family's last variant,
// for a variant without a codec of that direction, or when memory runs out.
//   PackBits: 0 "MACPAINT PACKBITS".
//   CCITT:    0 "CCITT G3 1D BYTE-ALIGN", 1 ... LSB-TO-MSB, 2 "CCITT G3 1D EOL LEAD-EOL", 3 ...
//             LSB-TO-MSB, 4 "CCITT G4 2D", 5 ... LSB-TO-MSB, 6 "CCITT G3 1D WORD-ALIGN", 7 ...
//             LSB-TO-MSB.
//   LZW:      0 "LZW", 1 "LZW LSB-TO-MSB" (decoder only), 2 "TIFF LZW", 3 "TIFF LZW PREDICTOR".
#pragma once

#include <cstdint>

#include "qv/compressioncodec.h"
#include "qv/qvdefs.h"

extern "C" {
QV_API CompressionCodec* QVNEWPACKBITSCODEC(int16_t kind, int32_t variant);
QV_API CompressionCodec* QVNEWCCITTCODEC(int16_t kind, int32_t variant);
QV_API CompressionCodec* QVNEWLZWCODEC(int16_t kind, int32_t variant);
}
