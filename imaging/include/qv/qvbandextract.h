// Band extraction: one band of a three- or four-band source as a gray image (the alpha band of
// premultiplied RGBA, say), or the first three bands as a three-band RGB image.
#pragma once

#include <cstdint>

#include "qv/qvbuffer.h"
#include "qv/qvdefs.h"
#include "qv/qvf.h"
#include "qv/qvfilter.h"

// One band of a source whose pixels take four bytes, as pixel type 2 in HUGRAY.
class QV_API QVFBANDEXTRACT : public QVFILTER {
 public:
  // The input is connected at its own pixel type and colour space.
  QVFBANDEXTRACT(QVF* input, int32_t band);
  ~QVFBANDEXTRACT() override;
  // Byte x of the row is byte 4x + band of the input's row; null when that row is missing or short.
  const QVBUFFER* PROCESSROW() override;

  int32_t bands;  // the input's band count
  int32_t band;   // 0..3
  QVBUFFER* output;
};

extern "C" {
// count 3 with band 0: the first three bands as pixel type 3 in HURGB (a colour conversion of the
// source's read context). count 1: the source itself when it has one band, else a QVFBANDEXTRACT
// of that band, which must be one of the source's bands. Null for any other combination, or when
// the source cannot be read that way or memory runs out; the source then stays the caller's.
QV_API QVF* NEWQVFBANDEXTRACT(QVF* source, int32_t band, int32_t count);
}
