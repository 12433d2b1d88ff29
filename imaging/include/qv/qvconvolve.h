// Low-pass filtering and matte edge softening in fixed point: QVFCONVOLVE blurs every band with a
// symmetric kernel (box, triangle, cubic B-spline or Gaussian), first along the rows, then down the
// columns; QVFEDGECONVOLVE lets the 0 or 255 level of a gray matte spread outward over a ramp shaped
// like the kernel's step response. Both tabulate every product at construction.
#pragma once

#include <cstdint>

#include "qv/qvbuffer.h"
#include "qv/qvdefs.h"
#include "qv/qvf.h"

class QVCONVOLVEREADER;
class QVEDGECONVOLVEREADER;

// The products of one half-kernel with every byte value, three taps to a 32-bit entry: lane 0
// (bits 0-9) tap 3k, lane 1 (bits 10-19) tap 3k + 1 plus an extra 1, lane 2 (bits 20-29) tap 3k + 2,
// each lane 4·w·v rounded. The centre weight enters group 0 halved, since the centre sample is
// summed from both sides.
class QV_API QVKERNELTABLE : public QVHEAPOBJECT {
 public:
  // From count weights, centre first. tables stays null (and groups 0) when the tables cannot be
  // allocated or the kernel has more groups than the sliding sums can carry.
  QVKERNELTABLE(const double* weights, uint32_t count);
  ~QVKERNELTABLE();
  QVKERNELTABLE(const QVKERNELTABLE&) = delete;
  QVKERNELTABLE& operator=(const QVKERNELTABLE&) = delete;

  uint32_t** tables;  // one per group, 256 entries each
  int32_t bias;       // cancels the offsets of negative weights
  uint32_t groups;    // ceil(count / 3)
};

class QV_API QVFCONVOLVE : public QVREADCONTEXT {
 public:
  // Takes the input over: as it is when it is banded or has 8 bits per pixel and is not a palette,
  // otherwise behind a conversion (a palette to banded three-band RGB, RGB to banded RGB of its own
  // type, anything else to 8-bit gray). A null half-kernel whose count equals the other's shares
  // the other's table; with another count its direction is left unfiltered.
  QVFCONVOLVE(QVREADCONTEXT* input, const double* horizontal, uint32_t horizontalCount,
              const double* vertical, uint32_t verticalCount);
  // Frees the tables (a shared one once) and the reader array; the read context then destroys
  // the band readers and the input.
  ~QVFCONVOLVE() override;
  void SPARE1() override;

  // Whether everything the operator reads with is in place.
  bool Complete() const;

  QVCONVOLVEREADER** readers;  // one per band reader of the context
  int16_t shared;              // 1: both directions use one table
  QVKERNELTABLE* horizontalTable;
  QVKERNELTABLE* verticalTable;
};

// Filters one band. Band 0 pulls the input rows of every band, one row of each band in turn, and
// loads each band's ring, so the bands of the input are always read in step.
class QV_API QVCONVOLVEREADER : public QVBANDREADER {
 public:
  QVCONVOLVEREADER(QVFCONVOLVE* worksFor, QVREADCONTEXT* from, int32_t bandIndex);
  ~QVCONVOLVEREADER() override;

  void RESTORE() override;
  void RELEASE() override;
  QVBUFFER* NEXTROW() override;
  int32_t ROWSREMAINING() override;
  int16_t STATE() override;

  bool Ready() const;

  QVREADCONTEXT* input;
  int32_t rowCounter;
  uint32_t** horizontalGroups;  // the group tables of the two directions, not owned
  uint32_t** verticalGroups;
  int32_t* horizontalUpper;  // g_h sums each
  uint32_t* horizontalLower;
  int32_t** verticalUpper;  // unused (null): the column sums live group by group in verticalUpperBlock
  uint32_t** verticalLower;
  uint8_t** ring;  // ringRows rows of width bytes, their pointers twice over; the oldest at ringStart
  uint8_t* outRow;
  uint8_t* padded;  // width + 6·g_h − 2 bytes
  int32_t paddedLength;
  int32_t width;
  int32_t height;
  int32_t ringRows;                // 6·g_v − 1, or 0 without a vertical table
  QVBUFFER* output;                // one row of width bytes
  QVKERNELTABLE* horizontalTable;  // not owned
  QVKERNELTABLE* verticalTable;
  int16_t state;  // 2 after construction, 5 once released

 private:
  QVBUFFER* PullOwnBand();
  void Load(QVBUFFER* buffer);
  void RepeatLast();
  void Rotate();
  void AdvanceAllBands();
  // The ring from its oldest row: slot 0 takes the next row, slot ringRows - 1 holds the newest.
  uint8_t** Slots() const { return ring + ringStart; }

  int32_t* verticalUpperBlock;  // g_v rows of width upper sums, group by group
  int32_t* columnSums;          // width sums of the output row in hand
  uint8_t* ringBlock;
  int32_t ringStart;
  bool rowFailed;  // an input row of this output row was missing
  // With a vertical table of one group: the table entries of the ring's rows, in a ring of their
  // own that turns with it (pointers twice over), so that each row is looked up once.
  uint32_t** entryRing = nullptr;
  uint32_t* rowScratch = nullptr;  // with a horizontal table of one group: 2·width + 2 entries
  uint32_t* entryBlock = nullptr;
  uint32_t** EntrySlots() const { return entryRing + ringStart; }
};

class QV_API QVFEDGECONVOLVE : public QVREADCONTEXT {
 public:
  // Takes the input over, behind a conversion to 8-bit gray when its space is not gray. The
  // spreading level is 255 with white non-zero, else 0.
  QVFEDGECONVOLVE(QVREADCONTEXT* input, uint32_t radius, int16_t white, int16_t kernel);
  // Frees the level tables, then the read context destroys the band reader and the input.
  ~QVFEDGECONVOLVE() override;
  void SPARE1() override;

  bool Complete() const;

  uint8_t** levels;  // 256 tables, one per level; entry j is the level's reach at distance j + 1
  int32_t span;      // the radius rounded up to an even number

 private:
  uint8_t* levelBlock;
};

class QV_API QVEDGECONVOLVEREADER : public QVBANDREADER {
 public:
  QVEDGECONVOLVEREADER(QVFEDGECONVOLVE* worksFor, QVREADCONTEXT* from, uint8_t** levelTables, int32_t spanOf,
                       int16_t whiteSpreads);
  ~QVEDGECONVOLVEREADER() override;

  void RESTORE() override;
  void RELEASE() override;
  QVBUFFER* NEXTROW() override;
  int32_t ROWSREMAINING() override;
  int16_t STATE() override;

  bool Ready() const;

  QVREADCONTEXT* input;
  int32_t width;
  int32_t height;
  int32_t span;
  uint8_t** levels;  // not owned
  uint8_t* outRow;
  uint8_t** window;  // windowRows padded rows of width + 2·span bytes, pointers twice over
  QVBUFFER* output;  // one row of width bytes
  int32_t rowCounter;
  int32_t windowRows;  // 2·span + 1
  int16_t white;       // 1: 255 spreads, 0: 0 spreads
  int16_t state;       // 2 after construction, 5 once released

 private:
  void Load(QVBUFFER* buffer);
  void Step(bool pull);
  void Spread(uint8_t* row);
  void Soften();
  // The window from its oldest row, as for the low-pass filter's ring.
  uint8_t** Rows() const { return window + windowStart; }

  uint8_t* windowBlock;
  int32_t rowLength;  // width + 2·span
  int32_t windowStart;
  bool rowFailed;
};

extern "C" {
// Blurs the input with kernel shape 0 box, 1 triangle, 2 cubic B-spline, 3 Gaussian, 2·floor(size / 2)
// + 1 taps wide. Size 0 or 1 answers the input itself. Null for another shape code or when memory
// runs out; the input then stays the caller's.
QV_API QVF* NEWQVFLOWPASS(QVF* input, int16_t kernel, uint32_t size);
// Softens the edges of a matte. Mode 0: the black areas spread outward; 2: the matte is blurred
// (NEWQVFLOWPASS of size 2·radius on its gray form); any other mode: the white areas spread. Radius
// 0 answers the source, or its gray conversion. Null for a negative radius, an unknown kernel code
// or when memory runs out; the source then stays the caller's.
QV_API QVF* NEWQVFEDGESOFTEN(QVF* source, int32_t radius, int16_t mode, int16_t kernel);
}
