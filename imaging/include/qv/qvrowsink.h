// Row sinks: the write mode that says how a source pixel is combined with the stored one, the
// abstract output QVROWSINK (a tile writer), the fan-out sink that pulls each row of its source
// and hands it to one output per plane, and QVIMGSTORESINK, the fan-out sink of a pixel store.
// Every driver uses one loop: SETMODE(1), PUTROW while ROWSREMAINING > 0, FINISH, destroy.
#pragma once

#include <cstdint>

#include "qv/qvdefs.h"
#include "qv/qvtypes.h"

class QVBUFFER;
class QVDPOLYGON;
class QVIMGSTORE;
class QVREADCONTEXT;

// How a sink combines a source pixel with the stored one. Kinds: 1 copy whole pixels; 3 copy byte
// by byte, keeping the stored byte wherever the source byte equals value (8-bit stores); 4 write
// the 8-bit source into band value (0-3) of each 32-bit stored pixel; 6 write bands 0-2 of each
// 32-bit source pixel and keep band 3. A kind that does not fit the store's pixels copies whole
// pixels. With a polygon the kind is not applied (whole pixels inside it), except kind 4 over
// 32-bit pixels: its input holds one byte per column, and that band is written inside the polygon.
struct QVWRITEMODE {
  int16_t kind;
  int16_t reserved;  // every caller sets 0
  uint8_t value;

  constexpr QVWRITEMODE(int16_t k = 1) : kind(k), reserved(0), value(0) {}
};

// Sink states.
constexpr int16_t QVSINK_CONSTRUCTED = 0;
constexpr int16_t QVSINK_STARTED = 2;
constexpr int16_t QVSINK_WRITING = 3;
constexpr int16_t QVSINK_FINISHED = 5;

// One output of a fan-out sink: takes rows and writes them somewhere.
class QV_API QVROWSINK : public QVHEAPOBJECT {
 public:
  QVROWSINK() = default;
  virtual ~QVROWSINK();
  QVROWSINK(const QVROWSINK&) = delete;
  QVROWSINK& operator=(const QVROWSINK&) = delete;

  virtual void START(int16_t mode);  // nothing by default
  virtual void PUTROW() = 0;
  virtual void FINISH() = 0;
  virtual int32_t ROWSREMAINING() = 0;
  virtual int16_t STATE() = 0;
  virtual void SPARE1();
};

// Pulls the rows of its source and hands them to up to four outputs. The creator stores the
// source after construction; the sink owns its outputs and its source. A sink that lacks an
// output or a source, or that was set to a mode other than 1, has no rows remaining and writes
// nothing, so the driving loop ends at once.
class QV_API QVFANOUTSINK : public QVHEAPOBJECT {
 public:
  QVFANOUTSINK(uint32_t outputCount, int32_t rows, int32_t columns);
  // Destroys every output, then the source.
  virtual ~QVFANOUTSINK();
  QVFANOUTSINK(const QVFANOUTSINK&) = delete;
  QVFANOUTSINK& operator=(const QVFANOUTSINK&) = delete;

  // Starts every output and the source; only mode 1 is ever driven.
  virtual void SETMODE(int16_t mode);
  // Pulls one row for every output (a banded source gives output i the row of its band reader i,
  // any other source one row of band reader 0 for all), then has every output write it.
  virtual void PUTROW();
  // Finishes every output, then the source.
  virtual void FINISH();
  virtual void SPARE1();

  // The smaller of the rows left in the source's band reader 0 and in output 0; 0 when the sink
  // cannot be driven.
  int32_t ROWSREMAINING();
  // Every output up to the count is there.
  int16_t COMPLETE() const;
  // The row that the current PUTROW pulled for output i; null when there is none.
  QVBUFFER* CURRENTROW(int32_t output) const;

  QVROWSINK* outputs[4];
  QVREADCONTEXT* source;
  uint32_t outputCount;
  int32_t rows;
  int32_t columns;
  int16_t state;
  int16_t mode;  // 2 after construction
  int32_t currentOutput;
  QVBUFFER* currentRows[4];  // pulled by PUTROW, owned by the source's band readers
};

// The sink of a pixel store: one tile writer per plane over the target rectangle (row-first,
// store coordinates), walking it top to bottom (direction 1) or bottom to top (direction 0).
// With a polygon (borrowed, may be null), only the pixels inside it are written; its x counts
// columns from the target's first column and its y rows from the first row written.
class QV_API QVIMGSTORESINK : public QVFANOUTSINK {
 public:
  QVIMGSTORESINK(QVIMGSTORE* store, const QVRECT& target, QVWRITEMODE mode, int16_t direction,
                 QVDPOLYGON* polygon);
  ~QVIMGSTORESINK() override;

  QVIMGSTORE* store;  // borrowed
  QVRECT target;
  QVRECT clipped;  // the target within the store's extent
  QVSCANDIR scanDir;
  QVSIZE firstCorner;
  QVSIZE lastCorner;
  QVSIZE currentFirst;
  QVSIZE currentLast;
  QVWRITEMODE writeMode;
  QVDPOLYGON* polygon;  // borrowed
};
