// What the operator files share and no caller of the library sees: the affine operators' store
// and orientation helpers, the resampling block bounds, the rotation's box filter and the pixel
// selectors' row access. On the private include path of the library and of its tests only.
#pragma once

#include <cstdint>

#include "qv/huspace.h"
#include "qv/qvaffine.h"
#include "qv/qvconvolve.h"
#include "qv/qvdefs.h"
#include "qv/qvf.h"
#include "qv/qvimg.h"
#include "qv/qvimgaccess.h"
#include "qv/qvimgstore.h"
#include "qv/qvpixsel.h"
#include "qv/qvresample.h"
#include "qv/qvrotate.h"
#include "qv/qvtypes.h"

namespace qv::detail {

// ---- affine transforms ----

// A double truncated towards zero into 32 bits; NaN gives 0 and values beyond the range the
// nearest end, so that no matrix can make a conversion undefined.
// Inline: the affine and rotation walks call it for every sample.
inline int32_t TruncToInt(double value) {
  if (!(value == value)) return 0;
  if (value >= 2147483647.0) return INT32_MAX;
  if (value <= -2147483648.0) return INT32_MIN;
  return int32_t(value);
}

// The input's store read context when the input reads a store in the store's own pixel type.
QVPIXARRAYREADCXT* StoreReadOf(QVREADCONTEXT* input);
// The flags that read the input's store so that the input's image is read in orientation o.
AffineOrientation ComposeOrientation(const QVPIXARRAYREADCXT& input, AffineOrientation o);
// A rectangle of the input's image (row-first) as the rectangle of the input's store it reads.
QVRECT InputRectInStore(const QVPIXARRAYREADCXT& input, const QVRECT& rect);
// A new read context over rect (store coordinates) of the input's store in orientation o, all
// bands, in the store's pixel type. An input that owns its store hands it over to the new context.
// Null when memory runs out; the input is left as it was.
QVREADCONTEXT* RereadStore(QVPIXARRAYREADCXT* input, const QVRECT& rect, AffineOrientation o);

// An empty pixel store with its own pixel type and colour space, rows × columns (each side at
// least 1), default tiles, planar when asked; null when it cannot be made whole.
QVIMGSTORE* NewWorkStore(QVSIZE rowsColumns, QVPIXTYP type, const HUSPACE& space, bool planar);
// Every row of source written into the store from row 0 down; the source is destroyed.
void FillStore(QVIMGSTORE* store, QVREADCONTEXT* source);
// A read context over rect (row-first) of the store in orientation o, all bands, in the store's
// type and space; null when memory runs out.
QVREADCONTEXT* ReadWorkStore(QVIMGSTORE* store, const QVRECT& rect, AffineOrientation o);
// The input copied into a new work store (the input is destroyed); null when that cannot be made,
// and the input is then destroyed too.
QVIMGSTORE* CopyIntoWorkStore(QVREADCONTEXT* input);

// The form the passes resample: 8-bit samples, one band per band reader. type and space are the
// working ones and are updated; banded says whether the processing is banded. Answers the source
// itself or a conversion owning it; null when the conversion cannot be made (the source then
// stays the caller's).
QVREADCONTEXT* ProcessingSource(QVREADCONTEXT* source, int16_t samplingMode, QVPIXTYP* type, HUSPACE* space,
                                int16_t* banded);

// ---- scaling ----

// Every array of the tables and every row buffer of the readers is one block, its size counted in
// 64 bits with the element sizes below; a block longer than a row buffer's 32-bit length is refused.
constexpr int64_t kMaxBlock = int64_t(INT32_MAX) - 3;
constexpr int64_t kPositionBytes = 4;     // a nearest or linear entry
constexpr int64_t kCubicEntryBytes = 16;  // a cubic entry
constexpr int64_t kWeightBytes = 4;       // a cubic weight, a cubic column sum, a window slot
constexpr int64_t kBoxSumBytes = 2;       // a linear column sum

inline bool FitsBlock(int64_t count, int64_t elementBytes) {
  return count >= 0 && count <= kMaxBlock / elementBytes;
}

// Destroys an operator that could not be completed without destroying source, which stays the
// caller's.
void DiscardKeepingSource(QVFRESAMPLE* resample, QVREADCONTEXT* source);

// ---- exact division by a reciprocal ----

// ceil(2^63 / d) for 1 <= d < 2^31: x / d == (x · that) >> 63 exactly for every 32-bit x, since the
// rounding error of the reciprocal times x stays below 2^63.
inline uint64_t ReciprocalOf(uint32_t d) { return (((uint64_t(1) << 63) - 1) / d) + 1; }
inline uint32_t DivideBy(uint32_t x, uint64_t reciprocal) {
  return uint32_t((static_cast<unsigned __int128>(x) * reciprocal) >> 63);
}

// ---- the linear reduction along a row ----

// Target sample i is the average of the next entries[i].position samples of in (W of them), or the
// next sample itself when the count is 0. The reference divides each sum.
QV_API void LinearReduceRowReference(const uint8_t* in, int32_t W, const QVLINEARENTRY* entries, int32_t targetW,
                                     uint8_t* out);
// The same bytes, dividing by reciprocals[i] = ReciprocalOf(count) made once for the table.
QV_API void LinearReduceRow(const uint8_t* in, int32_t W, const QVLINEARENTRY* entries,
                            const uint64_t* reciprocals, int32_t targetW, uint8_t* out);

// ---- low-pass filter steps ----

// One row of width samples through the table into out, the row padded in padded (width + 6·g − 2
// bytes) with copies of its end samples; upper and lower hold g sums each. The reference step.
QV_API void ConvolveRowReference(const QVKERNELTABLE& table, uint8_t* padded, const uint8_t* row, int32_t width,
                                 int32_t* upper, uint32_t* lower, uint8_t* out);
// The table entries of a row's samples: entries[c] = table[row[c]] for c below width.
QV_API void KernelEntriesOfRow(const uint32_t* table, const uint8_t* row, int32_t width, uint32_t* entries);
// The column step of a one-group table from the table entries of the ring's five rows (entries[0]
// the oldest, the centre entries[2]) rather than from their samples: the bytes ConvolveColumn
// gives, each row's entries looked up once instead of once for every output row it is in. upper
// holds width sums; allowWide lets it run on AVX2 where the processor has it.
QV_API void ConvolveColumnFromEntries(int32_t bias, const uint32_t* const* entries, int32_t width, int32_t* upper,
                                      bool first, uint8_t* out, bool allowWide);
// The same bytes as the reference, faster; upper holds g sums, scratch 2·width + 2 entries (used
// by tables of one group).
QV_API void ConvolveRow(const QVKERNELTABLE& table, uint8_t* padded, const uint8_t* row, int32_t width,
                        int32_t* upper, uint32_t* scratch, uint8_t* out);
// One output row down every column of the ring, whose centre row is ring[centre]; each column
// keeps its sums (upper[c], lower[c], g each) from one output row to the next, set up when first.
// The reference step.
QV_API void ConvolveColumnReference(const QVKERNELTABLE& table, uint8_t* const* ring, int32_t centre,
                                    int32_t width, int32_t* const* upper, uint32_t* const* lower, bool first,
                                    uint8_t* out);
// The same bytes as the reference, faster: upper holds g rows of width sums (group k's at
// upper + k·width), acc width scratch sums. allowWide lets it use AVX2 where the processor has it;
// false keeps to the baseline instruction set.
QV_API void ConvolveColumn(const QVKERNELTABLE& table, uint8_t* const* ring, int32_t centre, int32_t width,
                           int32_t* upper, bool first, int32_t* acc, uint8_t* out, bool allowWide = true);

// ---- rotation ----

// The box filter of both passes over one run: input samples in[k .. end - 1] and one zero sample
// at end, the first of them with avail of its length still unused; output samples of footprint
// input samples each from position o on, the first one completed after need. Samples at or past
// outLength are not part of the row and are dropped.
QV_API void RotateBoxRun(const uint8_t* in, int32_t k, double avail, int32_t end, double need,
                         double footprint, uint8_t* out, int32_t o, int32_t outLength);

// ---- pixel selectors ----

// Address of image row y's pixel 0, valid for column x: through the accessor's row table while
// (x, y) lies in its current tile, else through LOCATE. Null outside the image or when the tile
// cannot be had.
inline uint8_t* PixelRow(QVIMGBASICACCESS* a, int32_t x, int32_t y) {
  if (x < 0 || y < 0 || x >= a->width || y >= a->height) return nullptr;
  uint8_t* row = a->rowTable[y];
  if (row && x >= a->tileFirstColumn && x <= a->tileLastColumn) return row;
  return static_cast<uint8_t*>(a->LOCATE(int32_t(uint32_t(x) >> a->shift), y));
}

// The accessor every image of this library makes as a basic accessor (or one derived from it);
// null for any other.
inline QVIMGBASICACCESS* BasicAccess(QVIMGACCESS* accessor) {
  return dynamic_cast<QVIMGBASICACCESS*>(accessor);
}

}  // namespace qv::detail
