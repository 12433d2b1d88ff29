// Resampling band readers: each NEXTROW makes one row at the source width by the vertical table
// (taking, averaging or weighting source rows), then resamples it to the target width by the
// horizontal table. Band 0 pulls the source rows of every band through the operator's row
// operations, so a banded consumer reads band 0 of a row first and every band stays in step.
#include <cstring>

#include "convertsteps.h"
#include "filters_private.h"
#include "qv/qvmultiply.h"
#include "qv/qvresample.h"

using qv::Multiply;
using qv::detail::FitsBlock;
using qv::detail::NewRow;

namespace {

constexpr int16_t kReady = 2;
constexpr int16_t kReleased = 5;

// Bytes of a row of samples: packed eight to a byte for 1-bit samples.
int64_t RowBytes(int32_t samples, int32_t bits) {
  return bits == 1 ? qv::detail::PackedBytes(samples) : samples;
}

// An owned row of bytes (padded like every row between sources), or null when it would be longer
// than one block or memory runs out.
QVBUFFER* NewBlockRow(int64_t bytes) { return FitsBlock(bytes, 1) ? NewRow(bytes) : nullptr; }

uint8_t* DataOf(QVBUFFER* row) { return row ? static_cast<uint8_t*>(row->ROW()) : nullptr; }

template <typename T>
T* NewBlock(int64_t count, int64_t documentedBytes) {
  if (count < 1 || !FitsBlock(count, documentedBytes)) return nullptr;
  return static_cast<T*>(qvcalloc(size_t(count) * sizeof(T)));
}

// The entries of an axis table of the reader's own kind made for length target samples, else null.
template <typename Table, typename Entry>
const Entry* EntriesOf(const QVRESAMPLETABLE* table, int32_t length) {
  const auto* own = dynamic_cast<const Table*>(table);
  return own && own->length == length ? static_cast<const Entry*>(own->ENTRIES()) : nullptr;
}

inline int Bit(const uint8_t* row, int32_t index) { return (row[index >> 3] >> (7 - (index & 7))) & 1; }

inline void SetBit(uint8_t* row, int32_t index) { row[index >> 3] |= uint8_t(0x80 >> (index & 7)); }

// (half + weighted sum) / sum for the taps of a cubic entry over samples; a rounded average when the
// weights sum to 0 (a source of one sample, or a reduction to one sample).
inline uint8_t CubicSample(const QVCUBICENTRY& entry, const uint8_t* samples) {
  const int32_t* weights = entry.weights;
  if (entry.sum > 0) {
    int32_t acc = entry.half;
    for (int32_t i = entry.taps - 1; i >= 0; --i) acc += int32_t(samples[i]) * weights[i];
    return uint8_t(acc / entry.sum);
  }
  int32_t acc = entry.taps / 2;
  for (int32_t i = 0; i < entry.taps; ++i) acc += samples[i];
  return uint8_t(acc / entry.taps);
}

}  // namespace

// ---- shared reader fields ----

namespace qv::detail {

ResampleReader::ResampleReader(QVFRESAMPLE* owner, QVREADCONTEXT* from, int32_t bandIndex, int32_t W,
                               int32_t H, int32_t targetW, int32_t targetH)
    : QVBANDREADER(owner, bandIndex),
      input(from),
      resample(owner),
      sourceWidth(W),
      sourceHeight(H),
      targetWidth(targetW),
      targetHeight(targetH),
      ready(false),
      rowMissing(false) {}

QVBUFFER* ResampleReader::Pull() {
  if (!input || band < 0 || band >= 4 || !input->bandReaders[band]) return nullptr;
  input->state = QVCONTEXT_READING;
  return input->bandReaders[band]->NEXTROW();
}

const uint8_t* ResampleReader::Usable(QVBUFFER* buffer, int64_t bytes) {
  const uint8_t* row =
      buffer && buffer->BYTESPERROW() >= bytes ? static_cast<const uint8_t*>(buffer->CONSTROW()) : nullptr;
  if (!row) rowMissing = true;
  return row;
}

QVBUFFER* ResampleReader::Answer(QVBUFFER* made) { return rowMissing ? nullptr : made; }

}  // namespace qv::detail

// ---- nearest ----

QVRESAMPLENEARESTREADER::QVRESAMPLENEARESTREADER(QVFRESAMPLE* owner, QVREADCONTEXT* from, int32_t bandIndex,
                                                 int32_t W, int32_t H, int32_t targetW, int32_t targetH)
    : ResampleReader(owner, from, bandIndex, W, H, targetW, targetH),
      sourceRowBytes(0),
      targetRowBytes(0),
      bitsPerSample(from ? qv::PixTypInfo(from->PIXTYP()).bitsPerBand : 0),
      rowsConsumed(0),
      outputRow(0),
      horizontalPositions(
          EntriesOf<QVNEARESTTABLE, int32_t>(owner ? owner->horizontalTable : nullptr, targetW)),
      verticalPositions(EntriesOf<QVNEARESTTABLE, int32_t>(owner ? owner->verticalTable : nullptr, targetH)),
      sourceRow(nullptr),
      targetRow(nullptr),
      boxRow(nullptr),
      boxData(nullptr),
      targetData(nullptr),
      state(kReady) {
  if (bitsPerSample != 1 && bitsPerSample != 8) return;
  sourceRowBytes = int32_t(RowBytes(W, bitsPerSample));
  targetRowBytes = int32_t(RowBytes(targetW, bitsPerSample));
  bool made = from != nullptr;
  if (targetW != W) {
    targetRow = NewBlockRow(targetRowBytes);
    targetData = DataOf(targetRow);
    made = made && targetData && horizontalPositions;
  }
  if (targetH != H) made = made && verticalPositions;
  if (targetH < H) {
    // The row taken from each band of source rows is copied, since the input's own buffer is
    // overwritten by the rows pulled and dropped after it.
    boxRow = NewBlockRow(sourceRowBytes);
    boxData = DataOf(boxRow);
    made = made && boxData;
  }
  ready = made;
}

QVRESAMPLENEARESTREADER::~QVRESAMPLENEARESTREADER() {
  if (state != kReleased) RELEASE();
}

void QVRESAMPLENEARESTREADER::RESTORE() {
  rowsConsumed = 0;
  outputRow = 0;
  rowMissing = false;
}

void QVRESAMPLENEARESTREADER::RELEASE() {
  delete targetRow;
  targetRow = nullptr;
  targetData = nullptr;
  delete boxRow;
  boxRow = nullptr;
  boxData = nullptr;
  sourceRow = nullptr;
  state = kReleased;
}

int32_t QVRESAMPLENEARESTREADER::ROWSREMAINING() { return targetHeight - outputRow; }
int16_t QVRESAMPLENEARESTREADER::STATE() { return state; }

QVBUFFER* QVRESAMPLENEARESTREADER::NEXTROW() {
  if (state == kReleased || !ready || outputRow >= targetHeight) return nullptr;
  const int32_t j = outputRow;

  // Vertical step.
  QVBUFFER* vertical;
  if (targetHeight == sourceHeight) {
    sourceRow = Pull();
    vertical = sourceRow;
  } else if (targetHeight > sourceHeight) {
    if (rowsConsumed == verticalPositions[j]) {
      sourceRow = Pull();
      ++rowsConsumed;
    }
    vertical = sourceRow;
  } else {
    if (rowsConsumed == verticalPositions[j]) {
      resample->PULLROW(0, band);
      ++rowsConsumed;
    }
    const int32_t end = j + 1 < targetHeight ? verticalPositions[j + 1] : sourceHeight;
    if (bitsPerSample == 1) {
      // The box row is the OR of the band of rows.
      while (rowsConsumed < end) {
        if (const uint8_t* row = Usable(Pull(), sourceRowBytes))
          for (int32_t i = 0; i < sourceRowBytes; ++i) boxData[i] |= row[i];
        ++rowsConsumed;
      }
    } else if (end > rowsConsumed) {
      resample->SKIPROWS(end - rowsConsumed, band);
      rowsConsumed = end;
    }
    vertical = boxRow;
  }
  ++outputRow;

  // Horizontal step.
  if (targetWidth == sourceWidth) return Answer(vertical);
  const int32_t* x = horizontalPositions;
  if (bitsPerSample == 8) {
    const uint8_t* in = vertical == boxRow ? boxData : Usable(vertical, sourceWidth);
    if (in)
      for (int32_t i = 0; i < targetWidth; ++i) targetData[i] = in[x[i]];
    return Answer(targetRow);
  }
  if (targetWidth > sourceWidth) {
    const uint8_t* in = vertical == boxRow ? boxData : Usable(vertical, sourceRowBytes);
    if (in) {
      std::memset(targetData, 0, size_t(targetRowBytes));
      for (int32_t i = 0; i < targetWidth; ++i)
        if (Bit(in, x[i])) SetBit(targetData, i);
    }
    return Answer(targetRow);
  }
  // Reducing 1-bit rows: output bit i is set when any bit of its run is, the last output bit's run
  // reaching the row's end, so that no ink is dropped. This road reads the row from its own first
  // bit, so a row buffer's bit offset is honoured.
  int32_t wholeBytes = 0, bitOffset = 0;
  if (vertical != boxRow)
    if (const auto* memory = dynamic_cast<const QVMEMBUFFER*>(vertical); memory && memory->bitOffset > 0) {
      wholeBytes = memory->bitOffset / 8;
      bitOffset = memory->bitOffset % 8;
    }
  const uint8_t* in =
      vertical == boxRow ? boxData
                         : Usable(vertical, int64_t(wholeBytes) + (int64_t(sourceWidth) + bitOffset + 7) / 8);
  if (in) {
    std::memset(targetData, 0, size_t(targetRowBytes));
    uint8_t* row = const_cast<uint8_t*>(in);
    // Any bit of [first, end) set, eight at a time.
    auto anySet = [&](int64_t first, int64_t end) {
      if (first < 0) first = 0;
      if (end > sourceWidth) end = sourceWidth;
      for (int64_t at = first; at < end; at += 8) {
        const int64_t n = end - at < 8 ? end - at : 8;
        if (QVMAKEBITPTR(row, uint32_t(bitOffset + at)).GETBITS(int32_t(n)) != 0) return true;
      }
      return false;
    };
    for (int32_t i = 0; i < targetWidth; ++i) {
      const int64_t end = i + 1 < targetWidth ? int64_t(x[i + 1]) : int64_t(sourceWidth);
      // A run of no length still stands for its one source bit.
      if (anySet(x[i], end > x[i] ? end : int64_t(x[i]) + 1)) SetBit(targetData, i);
    }
  }
  return Answer(targetRow);
}

// ---- linear ----

QVRESAMPLELINEARREADER::QVRESAMPLELINEARREADER(QVFRESAMPLE* owner, QVREADCONTEXT* from, int32_t bandIndex,
                                               int32_t W, int32_t H, int32_t targetW, int32_t targetH)
    : ResampleReader(owner, from, bandIndex, W, H, targetW, targetH),
      rowsReceived(0),
      outputRow(0),
      columnSums(nullptr),
      previousRow(nullptr),
      verticalData(nullptr),
      targetData(nullptr),
      sourceRow(nullptr),
      targetRow(nullptr),
      verticalRow(nullptr),
      horizontalEntries(
          EntriesOf<QVLINEARTABLE, QVLINEARENTRY>(owner ? owner->horizontalTable : nullptr, targetW)),
      verticalEntries(
          EntriesOf<QVLINEARTABLE, QVLINEARENTRY>(owner ? owner->verticalTable : nullptr, targetH)),
      state(kReady),
      horizontalReciprocals(nullptr) {
  if (!from || qv::PixTypInfo(from->PIXTYP()).bitsPerBand != 8) return;
  bool made = true;
  // The divisors of a reduced row, as reciprocals, made once.
  if (targetW < W && horizontalEntries) {
    horizontalReciprocals = NewBlock<uint64_t>(targetW, sizeof(uint64_t));
    made = made && horizontalReciprocals;
    if (horizontalReciprocals)
      for (int32_t i = 0; i < targetW; ++i) {
        const int32_t count = horizontalEntries[i].position;
        horizontalReciprocals[i] = count > 0 ? qv::detail::ReciprocalOf(uint32_t(count)) : 0;
      }
  }
  // The sums are kept in 32 bits, so boxes of any size average correctly; the block they are
  // counted against is that of 16-bit sums.
  if (targetH < H) {
    columnSums = NewBlock<uint32_t>(W, qv::detail::kBoxSumBytes);
    made = made && columnSums;
  }
  previousRow = NewBlock<uint8_t>(W, 1);
  verticalRow = NewBlockRow(W);
  verticalData = DataOf(verticalRow);
  made = made && previousRow && verticalData;
  if (targetW != W) {
    targetRow = NewBlockRow(targetW);
    targetData = DataOf(targetRow);
    made = made && targetData && horizontalEntries;
  }
  if (targetH != H) made = made && verticalEntries;
  ready = made;
}

QVRESAMPLELINEARREADER::~QVRESAMPLELINEARREADER() {
  if (state != kReleased) RELEASE();
}

void QVRESAMPLELINEARREADER::RESTORE() {
  rowsReceived = 0;
  outputRow = 0;
  rowMissing = false;
}

void QVRESAMPLELINEARREADER::RELEASE() {
  delete targetRow;
  targetRow = nullptr;
  targetData = nullptr;
  delete verticalRow;
  verticalRow = nullptr;
  verticalData = nullptr;
  qvfree(previousRow);
  previousRow = nullptr;
  qvfree(columnSums);
  columnSums = nullptr;
  qvfree(horizontalReciprocals);
  horizontalReciprocals = nullptr;
  sourceRow = nullptr;
  state = kReleased;
}

int32_t QVRESAMPLELINEARREADER::ROWSREMAINING() { return targetHeight - outputRow; }
int16_t QVRESAMPLELINEARREADER::STATE() { return state; }

QVBUFFER* QVRESAMPLELINEARREADER::NEXTROW() {
  if (state == kReleased || !ready || outputRow >= targetHeight) return nullptr;
  const int32_t j = outputRow;
  const int32_t W = sourceWidth;

  // Vertical step.
  if (targetHeight == sourceHeight) {
    sourceRow = Pull();
  } else if (targetHeight > sourceHeight) {
    // previous holds source row p and the current source row is row p + 1 (the last row at the
    // bottom edge).
    const QVLINEARENTRY& y = verticalEntries[j];
    if (rowsReceived == 0) {
      resample->PULLROW(1, band);
      rowsReceived = 1;
    }
    if (rowsReceived - 1 <= y.position) {
      if (const uint8_t* current = Usable(sourceRow, W)) std::memcpy(previousRow, current, size_t(W));
      if (rowsReceived < sourceHeight) {
        sourceRow = Pull();
        ++rowsReceived;
      }
    }
    if (const uint8_t* current = Usable(sourceRow, W))
      for (int32_t i = 0; i < W; ++i)
        verticalData[i] = uint8_t(Multiply(current[i], y.weight) + Multiply(previousRow[i], y.complement));
  } else {
    const int32_t count = verticalEntries[j].position;
    const uint32_t* sums = resample->SUMROWS(count, band);
    if (sums && count > 0) {
      const uint64_t reciprocal = qv::detail::ReciprocalOf(uint32_t(count));
      for (int32_t i = 0; i < W; ++i) verticalData[i] = uint8_t(qv::detail::DivideBy(sums[i], reciprocal));
    }
  }
  ++outputRow;

  // Horizontal step.
  if (targetWidth == W) return Answer(targetHeight == sourceHeight ? sourceRow : verticalRow);
  const uint8_t* in = targetHeight == sourceHeight ? Usable(sourceRow, W) : verticalData;
  if (!in) return Answer(targetRow);
  const QVLINEARENTRY* x = horizontalEntries;
  if (targetWidth > W) {
    for (int32_t i = 0; i < targetWidth; ++i) {
      int32_t p = x[i].position < 0 ? 0 : (x[i].position >= W ? W - 1 : x[i].position);
      uint8_t left = in[p];
      uint8_t right = in[p + 1 < W ? p + 1 : W - 1];
      targetData[i] = uint8_t(Multiply(left, x[i].complement) + Multiply(right, x[i].weight));
    }
  } else {
    qv::detail::LinearReduceRow(in, W, x, horizontalReciprocals, targetWidth, targetData);
  }
  return Answer(targetRow);
}

namespace qv::detail {

void LinearReduceRowReference(const uint8_t* in, int32_t W, const QVLINEARENTRY* x, int32_t targetW, uint8_t* out) {
  int32_t next = 0;
  for (int32_t i = 0; i < targetW; ++i) {
    const int32_t count = x[i].position;
    uint32_t sum = 0;
    for (int32_t k = 0; k < count && next < W; ++k) sum += in[next++];
    out[i] = count > 0 ? uint8_t(sum / uint32_t(count)) : in[next < W ? next : W - 1];
  }
}

void LinearReduceRow(const uint8_t* in, int32_t W, const QVLINEARENTRY* x, const uint64_t* reciprocals,
                     int32_t targetW, uint8_t* out) {
  int32_t next = 0;
  for (int32_t i = 0; i < targetW; ++i) {
    const int32_t count = x[i].position;
    // A reduction by less than a half takes one or two samples a target sample: a copy, or a
    // sum halved (the exact quotient either way).
    if (count == 1 && next < W) {
      out[i] = in[next++];
      continue;
    }
    if (count == 2 && next + 1 < W) {
      out[i] = uint8_t((uint32_t(in[next]) + in[next + 1]) >> 1);
      next += 2;
      continue;
    }
    if (count <= 0) {
      out[i] = in[next < W ? next : W - 1];
      continue;
    }
    uint32_t sum = 0;
    const int32_t end = W - next < count ? W : next + count;
    for (; next < end; ++next) sum += in[next];
    out[i] = uint8_t(DivideBy(sum, reciprocals[i]));
  }
}

}  // namespace qv::detail

// ---- cubic ----

QVRESAMPLECUBICREADER::QVRESAMPLECUBICREADER(QVFRESAMPLE* owner, QVREADCONTEXT* from, int32_t bandIndex,
                                             int32_t W, int32_t H, int32_t targetW, int32_t targetH)
    : ResampleReader(owner, from, bandIndex, W, H, targetW, targetH),
      rowsReceived(0),
      outputRow(0),
      columnSums(nullptr),
      window(nullptr),
      verticalData(nullptr),
      targetData(nullptr),
      windowSize(0),
      sourceRow(nullptr),
      targetRow(nullptr),
      verticalRow(nullptr),
      horizontalEntries(
          EntriesOf<QVCUBICTABLE, QVCUBICENTRY>(owner ? owner->horizontalTable : nullptr, targetW)),
      verticalEntries(EntriesOf<QVCUBICTABLE, QVCUBICENTRY>(owner ? owner->verticalTable : nullptr, targetH)),
      state(kReady) {
  if (!from || qv::PixTypInfo(from->PIXTYP()).bitsPerBand != 8) return;
  bool made = true;
  if (targetH != H) {
    made = made && verticalEntries;
    columnSums = NewBlock<int32_t>(W, qv::detail::kWeightBytes);
    made = made && columnSums;
    const int32_t slots = verticalEntries ? owner->verticalTable->EXTENT() : 0;
    window = NewBlock<uint8_t*>(slots, qv::detail::kWeightBytes);
    if (window) {
      windowSize = slots;
      for (int32_t i = 0; i < windowSize; ++i) {
        window[i] = NewBlock<uint8_t>(W, 1);
        made = made && window[i];
      }
    }
    made = made && window;
  }
  verticalRow = NewBlockRow(W);
  verticalData = DataOf(verticalRow);
  made = made && verticalData;
  if (targetW != W) {
    targetRow = NewBlockRow(targetW);
    targetData = DataOf(targetRow);
    made = made && targetData && horizontalEntries;
  }
  ready = made;
}

QVRESAMPLECUBICREADER::~QVRESAMPLECUBICREADER() {
  if (state != kReleased) RELEASE();
}

void QVRESAMPLECUBICREADER::RESTORE() {
  rowsReceived = 0;
  outputRow = 0;
  rowMissing = false;
}

void QVRESAMPLECUBICREADER::RELEASE() {
  delete targetRow;
  targetRow = nullptr;
  targetData = nullptr;
  delete verticalRow;
  verticalRow = nullptr;
  verticalData = nullptr;
  if (window)
    for (int32_t i = 0; i < windowSize; ++i) qvfree(window[i]);
  qvfree(window);
  window = nullptr;
  windowSize = 0;
  qvfree(columnSums);
  columnSums = nullptr;
  sourceRow = nullptr;
  state = kReleased;
}

int32_t QVRESAMPLECUBICREADER::ROWSREMAINING() { return targetHeight - outputRow; }
int16_t QVRESAMPLECUBICREADER::STATE() { return state; }

QVBUFFER* QVRESAMPLECUBICREADER::NEXTROW() {
  if (state == kReleased || !ready || outputRow >= targetHeight) return nullptr;
  const int32_t W = sourceWidth;

  // Vertical step.
  if (targetHeight == sourceHeight) {
    sourceRow = Pull();
  } else {
    const QVCUBICENTRY& y = verticalEntries[outputRow];
    const int32_t shift = y.first + y.taps - rowsReceived;
    if (shift > 0) {
      resample->SHIFTWINDOW(shift, band);
      rowsReceived += shift;
    }
    // The newest slot holds source row first + taps - 1, slot (size - taps + i) row first + i.
    uint8_t* const* rows = window + (windowSize - y.taps);
    if (y.taps == 1) {
      std::memcpy(verticalData, rows[0], size_t(W));
    } else if (y.sum > 0) {
      for (int32_t u = 0; u < W; ++u) columnSums[u] = y.half;
      for (int32_t i = y.taps - 1; i >= 0; --i) {
        const uint8_t* row = rows[i];
        const int32_t weight = y.weights[i];
        for (int32_t u = 0; u < W; ++u) columnSums[u] += int32_t(row[u]) * weight;
      }
      for (int32_t u = 0; u < W; ++u) verticalData[u] = uint8_t(columnSums[u] / y.sum);
    } else {
      // Weights that sum to 0 (a reduction to one row): the rounded average of the rows.
      for (int32_t u = 0; u < W; ++u) columnSums[u] = y.taps / 2;
      for (int32_t i = 0; i < y.taps; ++i)
        for (int32_t u = 0; u < W; ++u) columnSums[u] += rows[i][u];
      for (int32_t u = 0; u < W; ++u) verticalData[u] = uint8_t(columnSums[u] / y.taps);
    }
  }
  ++outputRow;

  // Horizontal step.
  if (targetWidth == W) return Answer(targetHeight != sourceHeight ? verticalRow : sourceRow);
  const uint8_t* in = targetHeight != sourceHeight ? verticalData : Usable(sourceRow, W);
  if (in)
    for (int32_t i = 0; i < targetWidth; ++i) {
      const QVCUBICENTRY& x = horizontalEntries[i];
      targetData[i] = CubicSample(x, in + x.first);
    }
  return Answer(targetRow);
}

// ---- the operator's row operations ----

namespace {

QVBUFFER* PullBand(QVREADCONTEXT* input, int32_t band) {
  if (!input || !input->bandReaders[band]) return nullptr;
  input->state = QVCONTEXT_READING;
  return input->bandReaders[band]->NEXTROW();
}

}  // namespace

void QVFRESAMPLE::SKIPROWS(int32_t count, int32_t band) {
  if (band != 0) return;
  for (int32_t r = 0; r < count; ++r)
    for (int32_t b = 0; b < bandReaderCount; ++b) PullBand(input, b);
}

void QVFRESAMPLE::PULLROW(int32_t handOver, int32_t band) {
  if (band != 0) return;
  for (int32_t b = 0; b < bandReaderCount; ++b) {
    QVBUFFER* row = PullBand(input, b);
    if (auto* linear = dynamic_cast<QVRESAMPLELINEARREADER*>(bandReaders[b])) {
      if (handOver) linear->sourceRow = row;
    } else if (auto* nearest = dynamic_cast<QVRESAMPLENEARESTREADER*>(bandReaders[b])) {
      if (handOver) {
        nearest->sourceRow = row;
      } else if (nearest->boxData) {
        if (const uint8_t* data = nearest->Usable(row, nearest->sourceRowBytes))
          std::memcpy(nearest->boxData, data, size_t(nearest->sourceRowBytes));
      }
    }
  }
}

uint32_t* QVFRESAMPLE::SUMROWS(int32_t count, int32_t band) {
  if (band < 0 || band >= bandReaderCount) return nullptr;
  if (band == 0) {
    QVRESAMPLELINEARREADER* readers[4] = {};
    for (int32_t b = 0; b < bandReaderCount; ++b) {
      readers[b] = dynamic_cast<QVRESAMPLELINEARREADER*>(bandReaders[b]);
      if (readers[b] && readers[b]->columnSums)
        std::memset(readers[b]->columnSums, 0, size_t(readers[b]->sourceWidth) * sizeof(uint32_t));
    }
    for (int32_t r = 0; r < count; ++r)
      for (int32_t b = 0; b < bandReaderCount; ++b) {
        QVBUFFER* row = PullBand(input, b);
        QVRESAMPLELINEARREADER* reader = readers[b];
        if (!reader || !reader->columnSums) continue;
        if (const uint8_t* data = reader->Usable(row, reader->sourceWidth))
          for (int32_t i = 0; i < reader->sourceWidth; ++i) reader->columnSums[i] += data[i];
      }
  }
  auto* own = dynamic_cast<QVRESAMPLELINEARREADER*>(bandReaders[band]);
  return own ? own->columnSums : nullptr;
}

void QVFRESAMPLE::SHIFTWINDOW(int32_t count, int32_t band) {
  if (band != 0) return;
  QVRESAMPLECUBICREADER* readers[4] = {};
  for (int32_t b = 0; b < bandReaderCount; ++b)
    readers[b] = dynamic_cast<QVRESAMPLECUBICREADER*>(bandReaders[b]);
  for (int32_t r = 0; r < count; ++r)
    for (int32_t b = 0; b < bandReaderCount; ++b) {
      QVBUFFER* row = PullBand(input, b);
      QVRESAMPLECUBICREADER* reader = readers[b];
      if (!reader || reader->windowSize < 1) continue;
      // Rows move one slot older by moving their pointers; only the new row is copied.
      uint8_t** slots = reader->window;
      uint8_t* oldest = slots[0];
      std::memmove(slots, slots + 1, size_t(reader->windowSize - 1) * sizeof(uint8_t*));
      slots[reader->windowSize - 1] = oldest;
      if (const uint8_t* data = reader->Usable(row, reader->sourceWidth))
        std::memcpy(oldest, data, size_t(reader->sourceWidth));
    }
}
