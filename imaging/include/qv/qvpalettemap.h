// Palette mapping with error diffusion: QVADAPTIVEDIFFUSE2NDPASS maps RGB rows onto the entries of a
// mapped colour space and passes each pixel's colour error on to its neighbours. Its band reader
// QVPALETTEMAPREADER finds the nearest entry through a cache keyed by the colour at 5 bits per band
// and candidate lists per coarse cell of 64 levels per band. It is the second pass of the adaptive
// palette (qvoctree.h).
#pragma once

#include <cstdint>

#include "qv/huspace.h"
#include "qv/qvbuffer.h"
#include "qv/qvdefs.h"
#include "qv/qvf.h"

// 8-bit indexes into the palette from RGB pixels of four bytes (bands in bytes 0, 1, 2), unbanded;
// owns the source.
class QV_API QVADAPTIVEDIFFUSE2NDPASS : public QVREADCONTEXT {
 public:
  QVADAPTIVEDIFFUSE2NDPASS(QVREADCONTEXT* source, const HUSPACE& palette);
  ~QVADAPTIVEDIFFUSE2NDPASS() override;
};

class QV_API QVPALETTEMAPREADER : public QVBANDREADER {
 public:
  // The palette's entries are read once, here. A palette without entries maps every colour to
  // entry 0 as if it were black. Without its caches the reader leaves its rows unwritten; without
  // its error rows it maps without diffusion.
  QVPALETTEMAPREADER(QVREADCONTEXT* owningContext, QVREADCONTEXT* from, int32_t bandIndex,
                     const HUSPACE& palette);
  ~QVPALETTEMAPREADER() override;
  QVPALETTEMAPREADER(const QVPALETTEMAPREADER&) = delete;
  QVPALETTEMAPREADER& operator=(const QVPALETTEMAPREADER&) = delete;

  // Frees the caches, the error rows, the candidate lists, the output row and the palette bands.
  void RELEASE() override;
  QVBUFFER* NEXTROW() override;
  int32_t ROWSREMAINING() override;
  int16_t STATE() override;

  // Maps one row of width four-byte pixels to width entry indexes (plus the palette's first index),
  // diffusing the error when the error rows exist. False, with nothing written, when width is not
  // the reader's width or the reader has no caches.
  int16_t MAPROW(const uint8_t* in, uint8_t* out, int32_t rowWidth);
  // The entry (0 .. count - 1) nearest to the colour among the entries of the colour's coarse cell
  // and its neighbours; ties go to the lower entry, no candidate gives entry 0.
  int32_t NEAREST(int32_t band0, int32_t band1, int32_t band2);

  // A coarse cell's candidates: entry numbers in increasing order.
  struct CANDIDATES {
    uint16_t count;
    uint8_t entries[256];
  };

  QVREADCONTEXT* source;
  uint8_t* bandValues[3];  // the palette's bands 0, 1 and 2 per entry, owned
  int32_t searched;        // entries searched: the entry count, at most 256
  uint8_t* cache;          // 32 × 32 × 32 entry numbers, owned
  uint8_t* filled;         // whether each cache cell is known, owned
  CANDIDATES* cells[64];   // 4 × 4 × 4, each made on first use
  int32_t width;
  int16_t* errors;  // two rows of width + 2 triples (bands 0, 1, 2); triple k is pixel k - 1
  int16_t* currentRow;
  int16_t* nextRow;
  int16_t diffusing;  // non-zero when the error rows exist
  QVREADCONTEXT* input;
  int16_t entryCount;
  int32_t sourceWidth;
  QVBUFFER* inputBuffer;  // the input row last pulled, not owned
  QVBUFFER* output;       // width bytes, owned
  uint8_t* outRow;
  int16_t state;  // 2 after construction, 5 once released
  int16_t firstIndex;

 private:
  CANDIDATES* CellList(int32_t cell);
};
