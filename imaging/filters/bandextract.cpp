// Band extraction: one byte of every four-byte pixel as a gray row (how a matte is taken from the
// alpha of an RGBA image), or the first three bands of a source as three-band RGB through the
// colour conversion.
#include "compositeinputs.h"
#include "convertsteps.h"
#include "qv/qvbandextract.h"
#include "qv/qvconvert.h"

using qv::detail::RowBytes;
using qv::detail::WritableRowBytes;

QVFBANDEXTRACT::QVFBANDEXTRACT(QVF* input, int32_t bandIndex)
    : QVFILTER(1), bands(0), band(bandIndex), output(nullptr) {
  if (input) {
    CONNECTINPUT(0, input, input->PIXTYP(), input->COLORSPACE());
    bands = qv::PixTypInfo(input->PIXTYP()).bands;
  }
  INIT(input ? input->SIZE() : QVSIZE(), QVPIXTYP(2), HUGRAY);
  output = NEWQVBUFFER(BYTESPERROW(), nullptr);
}

QVFBANDEXTRACT::~QVFBANDEXTRACT() { delete output; }

const QVBUFFER* QVFBANDEXTRACT::PROCESSROW() {
  int32_t width = SIZE().WIDTH() > 0 ? SIZE().WIDTH() : 0;
  const uint8_t* in = RowBytes(GETNEXTINPUTROW(0), int64_t(width) * 4);
  uint8_t* out = WritableRowBytes(output, width);
  if (!in || !out || band < 0 || band > 3) return nullptr;
  for (int32_t x = 0; x < width; ++x) out[x] = in[int64_t(x) * 4 + band];
  return output;
}

QVF* NEWQVFBANDEXTRACT(QVF* source, int32_t band, int32_t count) {
  if (!source) return nullptr;
  if (count == 3 && band == 0) {
    QVREADCONTEXT* context = source->CASTTOREADCONTEXT();
    if (!context) return nullptr;
    auto* converter = new QVIMAGECOLORCONVERT(context, QVPIXTYP(3), HURGB, 0);
    if (!converter) return nullptr;
    if (!qv::detail::HasEveryBandReader(*converter)) {
      // No conversion step for this source: give it back.
      converter->inputs[0] = nullptr;
      converter->input = nullptr;
      delete converter;
      return nullptr;
    }
    return converter;
  }
  if (count != 1) return nullptr;
  int32_t bands = qv::PixTypInfo(source->PIXTYP()).bands;
  if (bands == 1) return source;
  // Only a band the pixels have can be read.
  if (band < 0 || band >= bands) return nullptr;
  qv::detail::SourceHandover handover{source};
  return handover.Take(new QVFBANDEXTRACT(source, band));
}
