// Row transfers: functors that the tile readers and writers make once for a run length, element
// width, direction and stride, and then call once per tile and row to move one run between a tile
// and a row. A functor keeps no state between calls and owns no memory.
#pragma once

#include <cstdint>

#include "qv/qvdefs.h"
#include "qv/qvtypes.h"

class QVPOLYSCAN;

// Moves n elements per TRANSFER from a source bit pointer to a destination bit pointer. The source
// is always read forwards; a reversed functor writes its element k at the destination element
// minus k. One-bit classes use the full bit offset; byte-based classes use the byte
// address + (bit offset >> 3). A transfer touches only the bytes that hold its run's elements.
// Source and destination must not overlap, except for the forward runs of NEWRUN.
class QV_API QVROWXFER : public QVHEAPOBJECT {
 public:
  virtual ~QVROWXFER();
  virtual void TRANSFER(QVBITPTR source, QVBITPTR destination) = 0;

  QVROWXFER(const QVROWXFER&) = delete;
  QVROWXFER& operator=(const QVROWXFER&) = delete;

  // Each factory answers null when memory runs out or when the combination is not one listed.
  // Element widths are 1, 8 or 32 bits. A negative n moves nothing.

  // A run of n elements; the destination runs backwards when reverse is non-zero.
  static QVROWXFER* NEWRUN(int16_t n, int32_t bits, int16_t reverse);
  // n elements taken down a column whose rows are stride bytes apart, written as a run. A one-bit
  // column takes the bit at the source's bit offset from each byte; it clears the bits of the
  // first destination byte from the start on (towards the start of the byte when reversed), and
  // every further destination byte as the run enters it, before merging its bits in.
  static QVROWXFER* NEWCOLUMN(int16_t n, int32_t bits, int16_t reverse, int32_t stride);
  // A run with a change of width, byte (bitOffset / 8) of a 32-bit pixel, 0 <= bitOffset < 32:
  // 32 -> 8 extracts that byte, forwards or reversed; 8 -> 32 inserts each source byte there and
  // keeps the other three; 24 -> 32 copies bytes 0-2 of each pixel and keeps byte 3. The last two
  // run forwards whatever reverse says, and 24 -> 32 ignores the bit offset.
  static QVROWXFER* NEWCONVERT(int16_t n, int32_t sourceBits, int32_t destinationBits, int32_t bitOffset,
                               int16_t reverse);
  // The 8-bit column move reading byte (bitOffset / 8) of each element, 0 <= bitOffset < 32.
  static QVROWXFER* NEWCOLUMNCONVERT(int16_t n, int32_t bitOffset, int16_t reverse, int32_t stride);
  // A forward run that writes only the elements inside the spans of the scan's current row,
  // continuing from the column where the previous run of the row stopped. scan must not be null
  // and must outlive the functor.
  static QVROWXFER* NEWMASKED(int16_t n, int32_t bits, QVPOLYSCAN* scan);
  // A forward byte run that leaves the destination byte wherever the source byte equals value.
  static QVROWXFER* NEWTRANSPARENT(int16_t n, uint8_t value);

  int16_t n;  // elements per run, never negative

 protected:
  explicit QVROWXFER(int16_t count);
};
