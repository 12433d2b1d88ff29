// Scaling: QVFRESAMPLE delivers its one input at another width and height by nearest samples
// (method 1), linear interpolation with box averages when reducing (method 2) or a cubic filter
// (method 3). It builds one table per changed axis at construction; its band readers apply the
// vertical table while rows are pulled and the horizontal table to each row, in integer arithmetic.
#pragma once

#include <cstdint>

#include "qv/huspace.h"
#include "qv/qvbuffer.h"
#include "qv/qvdefs.h"
#include "qv/qvf.h"
#include "qv/qvtypes.h"

// A linear entry. Enlarging: the source position p and the 8-bit weights of the samples at p + 1
// and at p. Reducing: the number of source samples in the box (the weights hold 127 and 128).
struct QVLINEARENTRY {
  int32_t position;
  uint8_t weight;      // w, of the sample at p + 1
  uint8_t complement;  // 255 - w, of the sample at p
};

// A cubic entry: taps source samples from first on, weighted; a sample is
// (half + sum of weight × sample) / sum.
struct QVCUBICENTRY {
  int32_t first;
  int32_t taps;
  int32_t sum;
  int32_t half;      // sum >> 1, the rounding bias
  int32_t* weights;  // taps weights in source order, owned by the table
};

// The per-axis table of one method; entries is null when it could not be made.
class QV_API QVRESAMPLETABLE : public QVHEAPOBJECT {
 public:
  virtual ~QVRESAMPLETABLE();
  // The first entry: int32_t positions, QVLINEARENTRY or QVCUBICENTRY records.
  virtual const void* ENTRIES() const = 0;
  // The largest tap count of the entries (cubic); 0 for the other methods.
  virtual int16_t EXTENT() const;
};

// Method 1: entry i is the source position trunc(offset + (i / L') × L).
class QV_API QVNEARESTTABLE : public QVRESAMPLETABLE {
 public:
  QVNEARESTTABLE(int32_t sourceLength, int32_t targetLength, double offset);
  ~QVNEARESTTABLE() override;
  const void* ENTRIES() const override;

  int32_t* entries;
  int32_t length;  // target length
};

// Method 2: interpolation positions and weights when enlarging, box sizes when reducing.
class QV_API QVLINEARTABLE : public QVRESAMPLETABLE {
 public:
  QVLINEARTABLE(int32_t sourceLength, int32_t targetLength, double offset);
  ~QVLINEARTABLE() override;
  const void* ENTRIES() const override;

  QVLINEARENTRY* entries;
  int32_t length;
};

// Method 3: Mitchell-Netravali weights (B = C = 1/3) from a normalised cumulative kernel sampled
// at 250 points from -2 to 2, integrated over each source sample's footprint.
class QV_API QVCUBICTABLE : public QVRESAMPLETABLE {
 public:
  QVCUBICTABLE(int32_t sourceLength, int32_t targetLength, double offset);
  ~QVCUBICTABLE() override;
  const void* ENTRIES() const override;
  int16_t EXTENT() const override;
  // The cumulative kernel at x, linearly interpolated between its samples: 0 below -2, 1 above 2.
  double CDF(double x) const;

  QVCUBICENTRY* entries;
  double stretch;  // 1.1 when enlarging, 1.0 when reducing
  double cumulative[250];
  int16_t extent;
  int32_t length;
};

class QVFRESAMPLE;

// The base of the three band readers below, so it stays beside them.
namespace qv::detail {

// What the three band readers share: the input they pull from, their owner and the four lengths.
class QV_API ResampleReader : public QVBANDREADER {
 public:
  ResampleReader(QVFRESAMPLE* owner, QVREADCONTEXT* input, int32_t band, int32_t sourceWidth,
                 int32_t sourceHeight, int32_t targetWidth, int32_t targetHeight);

  // Marks the input as reading and answers the next row of its band reader of this band.
  QVBUFFER* Pull();
  // The row of buffer when it holds at least bytes bytes; otherwise null, and the reader's rows
  // are answered as missing until it is rewound.
  const uint8_t* Usable(QVBUFFER* buffer, int64_t bytes);
  // Ends a NEXTROW: the row made, or null once an input row of this pass was missing or short
  // (rows held for later output rows may come from it).
  QVBUFFER* Answer(QVBUFFER* made);

  QVREADCONTEXT* input;  // the owner's input, not owned
  QVFRESAMPLE* resample;
  int32_t sourceWidth;
  int32_t sourceHeight;
  int32_t targetWidth;
  int32_t targetHeight;
  bool ready;       // every buffer the reader needs was made
  bool rowMissing;  // an input row of this pass was missing or short
};

}  // namespace qv::detail

// Method 1 on 8-bit samples, or on 1-bit samples packed eight to a byte, most significant first.
// Reducing the height takes the first row of each band of rows (the OR of the band for 1-bit
// samples); reducing 1-bit widths ORs up to eight bits of each run.
class QV_API QVRESAMPLENEARESTREADER : public qv::detail::ResampleReader {
 public:
  QVRESAMPLENEARESTREADER(QVFRESAMPLE* owner, QVREADCONTEXT* input, int32_t band, int32_t sourceWidth,
                          int32_t sourceHeight, int32_t targetWidth, int32_t targetHeight);
  ~QVRESAMPLENEARESTREADER() override;

  void RESTORE() override;
  void RELEASE() override;
  QVBUFFER* NEXTROW() override;
  int32_t ROWSREMAINING() override;
  int16_t STATE() override;

  int32_t sourceRowBytes;
  int32_t targetRowBytes;
  int32_t bitsPerSample;
  int32_t rowsConsumed;
  int32_t outputRow;
  const int32_t* horizontalPositions;
  const int32_t* verticalPositions;
  QVBUFFER* sourceRow;  // the input's, not owned
  QVBUFFER* targetRow;  // owned, only when the width changes
  QVBUFFER* boxRow;     // owned, only when the height is reduced: the row taken (OR of rows for 1 bit)
  uint8_t* boxData;
  uint8_t* targetData;
  int16_t state;  // 2 after construction, 5 once released
};

// Method 2: linear interpolation through the multiply table when enlarging, box averages when
// reducing.
class QV_API QVRESAMPLELINEARREADER : public qv::detail::ResampleReader {
 public:
  QVRESAMPLELINEARREADER(QVFRESAMPLE* owner, QVREADCONTEXT* input, int32_t band, int32_t sourceWidth,
                         int32_t sourceHeight, int32_t targetWidth, int32_t targetHeight);
  ~QVRESAMPLELINEARREADER() override;

  void RESTORE() override;
  void RELEASE() override;
  QVBUFFER* NEXTROW() override;
  int32_t ROWSREMAINING() override;
  int16_t STATE() override;

  int32_t rowsReceived;
  int32_t outputRow;
  uint32_t* columnSums;  // owned, only when the height is reduced
  uint8_t* previousRow;  // owned, source row p while enlarging the height
  uint8_t* verticalData;
  uint8_t* targetData;
  QVBUFFER* sourceRow;    // the input's, not owned
  QVBUFFER* targetRow;    // owned, only when the width changes
  QVBUFFER* verticalRow;  // owned
  const QVLINEARENTRY* horizontalEntries;
  const QVLINEARENTRY* verticalEntries;
  int16_t state;
  uint64_t* horizontalReciprocals;  // owned, one per target column, only when the width is reduced
};

// Method 3: weighted sums over a window of the last source rows, then along each row.
class QV_API QVRESAMPLECUBICREADER : public qv::detail::ResampleReader {
 public:
  QVRESAMPLECUBICREADER(QVFRESAMPLE* owner, QVREADCONTEXT* input, int32_t band, int32_t sourceWidth,
                        int32_t sourceHeight, int32_t targetWidth, int32_t targetHeight);
  ~QVRESAMPLECUBICREADER() override;

  void RESTORE() override;
  void RELEASE() override;
  QVBUFFER* NEXTROW() override;
  int32_t ROWSREMAINING() override;
  int16_t STATE() override;

  int32_t rowsReceived;
  int32_t outputRow;
  int32_t* columnSums;  // owned, only when the height changes
  uint8_t** window;     // owned with its rows: the last windowSize source rows, oldest first
  uint8_t* verticalData;
  uint8_t* targetData;
  int32_t windowSize;
  QVBUFFER* sourceRow;    // the input's, not owned; used when the height does not change
  QVBUFFER* targetRow;    // owned, only when the width changes
  QVBUFFER* verticalRow;  // owned
  const QVCUBICENTRY* horizontalEntries;
  const QVCUBICENTRY* verticalEntries;
  int16_t state;
};

class QV_API QVFRESAMPLE : public QVREADCONTEXT {
 public:
  // Over source, or over a conversion of it (see READSDIRECT), at the size trunc(side × scale +
  // 0.5), at least 1.
  QVFRESAMPLE(QVREADCONTEXT* source, double xscale, double yscale, int16_t method);
  // Destroys both tables, then the band readers and the input.
  ~QVFRESAMPLE() override;

  // A reader of the method, or null for another method or when it cannot be allocated.
  QVBANDREADER* NEWBANDREADER(QVREADCONTEXT* from, int32_t band, int32_t sourceWidth, int32_t sourceHeight,
                              int32_t targetWidth, int32_t targetHeight, int16_t readerMethod);
  // Whether a source of that type and space is resampled as it is: nearest samples of up to 8
  // bits per pixel, or 8-bit samples that are not palette indexes.
  int16_t READSDIRECT(int16_t pixelType, const HUSPACE& space);

  // Row operations through which the readers pull. Each acts only when called for band 0 and then
  // serves every band, so that a source row of every band is pulled in the same step.
  // Pulls and drops count rows of every band.
  void SKIPROWS(int32_t count, int32_t band);
  // Pulls a row of every band: with handOver set it becomes the reader's current source row
  // (linear readers), otherwise it is copied into the reader's box row (nearest readers).
  void PULLROW(int32_t handOver, int32_t band);
  // Sets every band's column sums to the sums of the next count rows of that band; answers the
  // caller's own sums, also for other bands.
  uint32_t* SUMROWS(int32_t count, int32_t band);
  // count times: moves every band's window on by one row, the new row copied into the newest slot.
  void SHIFTWINDOW(int32_t count, int32_t band);

  // Whether construction made the input, every table and every band reader it needs.
  bool Complete() const;

  QVREADCONTEXT* input;  // the source or its conversion; also input 0
  int16_t method;
  QVRESAMPLETABLE* horizontalTable;  // null when the width does not change
  QVRESAMPLETABLE* verticalTable;    // null when the height does not change
};

extern "C" {
// The source scaled by xscale and yscale with method 1, 2 or 3. Null for another method, for an
// empty source or one whose type cannot be resampled, for sides beyond the operator's blocks, or
// when memory runs out; the source then stays the caller's, otherwise it belongs to the operator.
// Methods 2 and 3 deliver a bitonal source as 8-bit gray and a palette source as banded RGB.
QV_API QVF* NEWQVFSCALE(QVF* source, double xscale, double yscale, int16_t method);
}

// The table of a method for an axis (offset shifts every source position); null for another
// method, or when the table or its entries cannot be made.
QV_API QVRESAMPLETABLE* QVNEWRESAMPLETABLE(int16_t method, int32_t sourceLength, int32_t targetLength,
                                           double offset);
