// Conversion steps shared by the converter and its error-diffusion steps: the fields and pulls
// common to every step, the row helpers that keep every read inside the rows a step was given, and
// the factories of the diffusion steps, which live in convertdiffuse.cpp.
#pragma once

#include <cstdint>

#include "qv/qvbuffer.h"
#include "qv/qvconvert.h"
#include "qv/qvf.h"

namespace qv::detail {

constexpr int16_t kStepReady = 2;
constexpr int16_t kStepReleased = 5;

// Every step works for a converter on one band and reads the converter's input.
class ConversionStep : public QVBANDREADER {
 public:
  ConversionStep(QVIMAGECOLORCONVERT* converter, int32_t bandIndex);

  // The input's band reader of this band when the input has that many, else its band reader 0.
  int32_t ROWSREMAINING() override;
  int16_t STATE() override;

  // Marks the input as reading and answers the next row of one of its band readers; null when
  // that band reader is missing.
  QVBUFFER* Pull(int32_t inputBand);
  // Pulls the next row of input bands 0, 1 and 2 into bands and writes the gray of every pixel to
  // out; false when a band row is missing or short.
  bool PullGrayOfBands(QVBUFFER* bands[3], uint8_t* out);
  int32_t InputBand() const;
  int32_t InputReaders() const { return input ? input->bandReaderCount : 0; }
  // The converter's step of band 0, whose rows some steps of the other bands reuse.
  QVBANDREADER* BandZero() const { return static_cast<QVREADCONTEXT*>(owner)->bandReaders[0]; }

  QVREADCONTEXT* input;
  int32_t width;  // pixels in a row
  int16_t state;  // 2 after construction, 5 once released
};

// An owned, zeroed row of at least bytes bytes, padded to a multiple of four like every row passed
// between sources; null when bytes is out of range or memory runs out.
QVBUFFER* NewRow(int64_t bytes);
// The row of a buffer that holds at least bytes bytes, else null.
const uint8_t* RowOf(QVBUFFER* buffer, int64_t bytes);
// Whether every band reader of the context is in place (a missing one cannot be pulled).
bool HasEveryBandReader(const QVREADCONTEXT& context);
// table[i] = the gray of palette entry i, for every byte value i.
void BuildGrayTable(const HUSPACE& palette, uint8_t table[256]);
// Bytes of a packed one-bit row of width pixels.
inline int64_t PackedBytes(int32_t width) { return (int64_t(width) + 7) / 8; }

// The bitonal diffusion steps: code 5 (gray), 9 (palette) and 13 (RGB, banded input or not).
QVBANDREADER* NewBitonalDiffusion(QVIMAGECOLORCONVERT* converter, int32_t band, int16_t code);
// The palette diffusion steps: code 7 (gray), 11 (palette) and 15 (RGB, banded input or not).
QVBANDREADER* NewPaletteDiffusion(QVIMAGECOLORCONVERT* converter, int32_t band, int16_t code);

}  // namespace qv::detail
