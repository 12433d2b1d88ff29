// Low-pass filtering and matte edge softening in fixed point. QVFCONVOLVE blurs each band along the
// rows and then down the columns: the products of three taps with every byte value share one 32-bit
// table entry, and sliding sums bring in one new sample per group and side. QVFEDGECONVOLVE lets the
// 0 or 255 level of a gray matte spread outward, leaving that level itself unchanged. Every table
// is built at construction; the per-pixel work is table reads, shifts, additions and comparisons.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "convertsteps.h"
#include "filters_private.h"
#include "qv/qvconvert.h"
#include "qv/qvconvolve.h"

namespace {

constexpr int16_t kReaderReady = 2;
constexpr int16_t kReaderReleased = 5;
constexpr int32_t kTableEntries = 256;
// Kernels of more groups are refused. Past about 510 groups the fixed point's lift of 2·g / 4 turns
// every output white anyway; the bound keeps the tables within 64 MB and the row and column sums
// (two lanes below 1024 per group) far from overflowing 32 bits.
constexpr uint32_t kMostGroups = 1u << 16;
// Rows, rings, windows and tables are each one block, sized in 32 bits like every row of the
// library.
constexpr int64_t kLargestBlock = INT32_MAX;

int16_t KindOf(const HUSPACE& space) { return space.REP() ? space->KIND() : int16_t(-1); }

// The integer part of v, saturated to 32 bits and 0 for NaN, so that no weight or product can make
// the conversion undefined.
int32_t Truncate(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return int32_t(v);
}

// w·v·2^18 + 2^15, truncated and shifted right by 16 keeping its sign: floor(4·w·v + 1/2) for w >= 0.
int32_t Product(double w, int32_t v) { return Truncate(w * double(v) * 262144.0 + 32768.0) >> 16; }

// The lane offset that keeps the products of a negative weight from going below 0.
int32_t NegativeOffset(double w) { return w < 0 ? Truncate(-1024.0 * w) : 0; }

uint32_t GroupsOf(uint32_t count) {
  uint32_t groups = count / 3;
  if (double(count) / 3.0 > double(groups)) ++groups;
  return groups;
}

double Spline(double x) {
  if (x < 1) return 3.0 * x * x * x - 6.0 * x * x + 4.0;
  if (x < 2) return ((6.0 - x) * x - 12.0) * x + 8.0;
  return 0;
}

// The n normalised weights of a kernel shape, centre first, in a block of the caller's; null for
// a shape code other than 0-3 or when memory runs out.
double* NewHalfKernel(int16_t code, uint32_t n) {
  if (code < 0 || code > 3 || n == 0) return nullptr;
  auto* weights = static_cast<double*>(qvmalloc(size_t(n) * sizeof(double)));
  if (!weights) return nullptr;
  for (uint32_t i = 0; i < n; ++i) {
    switch (code) {
      case 0:
        weights[i] = 1;
        break;
      case 1:
        weights[i] = double(n - i) / double(n);
        break;
      case 2:
        weights[i] = Spline(2.0 * double(i) / double(n));
        break;
      default: {
        double r = double(i) / double(n);
        weights[i] = std::pow(2.718281828, -4.5 * (r * r));
        break;
      }
    }
  }
  double tail = 0;
  for (uint32_t i = 1; i < n; ++i) tail += weights[i];
  double sum = weights[0] + 2 * tail;
  for (uint32_t i = 0; i < n; ++i) weights[i] /= sum;
  return weights;
}

// Whether count blocks of per bytes each fit in one block.
bool FitsOneBlock(int64_t count, int64_t per) {
  if (count < 0 || per < 0) return false;
  return per == 0 || count <= kLargestBlock / per;
}

// count blocks of per bytes each as one block; null when it would be too large or memory runs out.
void* AllocateBlocks(int64_t count, int64_t per, bool zeroed) {
  if (!FitsOneBlock(count, per)) return nullptr;
  size_t bytes = size_t(count * per);
  return zeroed ? qvcalloc(bytes) : qvmalloc(bytes);
}

// Hands source back to the caller: the first stage of the chain below top that holds it lets it
// go, then top and whatever it still owns are destroyed. Answers false (and destroys nothing) when
// the chain does not hold the source.
bool GiveBackAndDestroy(QVREADCONTEXT* top, QVREADCONTEXT* source) {
  for (QVREADCONTEXT* at = top; at; at = at->inputs[0]) {
    if (at->inputs[0] != source) continue;
    at->inputs[0] = nullptr;
    if (auto* converter = dynamic_cast<QVIMAGECOLORCONVERT*>(at)) converter->input = nullptr;
    delete top;
    return true;
  }
  return false;
}

}  // namespace

using qv::detail::ConvolveColumn;
using qv::detail::ConvolveRow;
using qv::detail::HasEveryBandReader;
using qv::detail::NewRow;
using qv::detail::RowOf;

// ---- kernel tables ----

QVKERNELTABLE::QVKERNELTABLE(const double* weights, uint32_t count) : tables(nullptr), bias(0), groups(0) {
  uint32_t wanted = GroupsOf(count);
  if (!weights || wanted == 0 || wanted > kMostGroups) return;
  tables = static_cast<uint32_t**>(qvcalloc(size_t(wanted) * sizeof(uint32_t*)));
  if (!tables) return;
  for (uint32_t k = 0; k < wanted; ++k) {
    tables[k] = static_cast<uint32_t*>(qvmalloc(kTableEntries * sizeof(uint32_t)));
    if (!tables[k]) {
      // The table stays empty: give back the groups made so far.
      for (uint32_t made = 0; made < k; ++made) qvfree(tables[made]);
      qvfree(tables);
      tables = nullptr;
      return;
    }
  }
  groups = wanted;
  int32_t offsets = 0;
  for (uint32_t k = 0; k < groups; ++k) {
    uint64_t tap = uint64_t(k) * 3;
    double a = weights[tap];
    if (k == 0) a /= 2;
    double b = tap + 1 < count ? weights[tap + 1] : 0.0;
    double c = tap + 2 < count ? weights[tap + 2] : 0.0;
    int32_t oa = NegativeOffset(a), ob = NegativeOffset(b), oc = NegativeOffset(c);
    offsets += oa + ob + oc;
    for (int32_t v = 0; v < kTableEntries; ++v) {
      uint32_t laneA = uint32_t(Product(a, v) + oa);
      uint32_t laneB = uint32_t(Product(b, v) + ob + 1);
      uint32_t laneC = uint32_t(Product(c, v) + oc);
      tables[k][v] = laneA + (laneB << 10) + (laneC << 20);
    }
  }
  bias = 2 * offsets;
}

QVKERNELTABLE::~QVKERNELTABLE() {
  if (tables)
    for (uint32_t k = 0; k < groups; ++k) qvfree(tables[k]);
  qvfree(tables);
  tables = nullptr;
  groups = 0;
}

// ---- the low-pass operator ----

QVFCONVOLVE::QVFCONVOLVE(QVREADCONTEXT* input, const double* horizontal, uint32_t horizontalCount,
                         const double* vertical, uint32_t verticalCount)
    : QVREADCONTEXT(1), readers(nullptr), shared(0), horizontalTable(nullptr), verticalTable(nullptr) {
  if (!input) return;
  const HUSPACE space = input->COLORSPACE();
  const int16_t kind = KindOf(space);
  const bool banded = input->bandReaderCount > 1;
  const QVPIXTYP type = input->PIXTYP();
  QVREADCONTEXT* filtered = input;
  if (!((banded || qv::PixTypInfo(type).bitsPerPixel == 8) && kind != HUKIND_PALETTE)) {
    QVIMAGECOLORCONVERT* converter = nullptr;
    if (kind == HUKIND_PALETTE)
      converter = new QVIMAGECOLORCONVERT(input, QVPIXTYP(3), HURGB, 1);
    else if (kind == HUKIND_RGB && (type.code == 3 || type.code == 4))
      converter = new QVIMAGECOLORCONVERT(input, type, HURGB, 1);
    else if (kind != HUKIND_RGB)
      converter = new QVIMAGECOLORCONVERT(input, QVPIXTYP(2), HUGRAY, 0);
    if (!converter) return;  // the input was not taken
    filtered = converter;
  }
  INIT(filtered->DIMENSIONS(), filtered->PIXTYP(), filtered->COLORSPACE(),
       filtered->bandReaderCount > 1 ? 1 : 0);
  inputs[0] = filtered;

  if (horizontal) horizontalTable = new QVKERNELTABLE(horizontal, horizontalCount);
  if (vertical) verticalTable = new QVKERNELTABLE(vertical, verticalCount);
  if (!horizontal && vertical && horizontalCount == verticalCount) {
    horizontalTable = verticalTable;
    shared = 1;
  } else if (!vertical && horizontal && verticalCount == horizontalCount) {
    verticalTable = horizontalTable;
    shared = 1;
  }
  // A kernel given but without its tables would leave its direction unfiltered: no readers then.
  if ((horizontal && (!horizontalTable || !horizontalTable->tables)) ||
      (vertical && (!verticalTable || !verticalTable->tables)))
    return;

  readers = static_cast<QVCONVOLVEREADER**>(AllocateBlocks(bandReaderCount, sizeof(QVCONVOLVEREADER*), true));
  if (!readers) return;
  for (int32_t i = 0; i < bandReaderCount; ++i) {
    auto* reader = new QVCONVOLVEREADER(this, filtered, i);
    readers[i] = reader;
    SETBANDREADER(i, reader);
  }
}

QVFCONVOLVE::~QVFCONVOLVE() {
  if (verticalTable != horizontalTable) delete verticalTable;
  delete horizontalTable;
  horizontalTable = verticalTable = nullptr;
  qvfree(readers);
  readers = nullptr;
}

void QVFCONVOLVE::SPARE1() {}

bool QVFCONVOLVE::Complete() const {
  if (!inputs[0] || !HasEveryBandReader(*inputs[0]) || !readers) return false;
  if ((horizontalTable && !horizontalTable->tables) || (verticalTable && !verticalTable->tables))
    return false;
  for (int32_t i = 0; i < bandReaderCount; ++i)
    if (!readers[i] || !readers[i]->Ready()) return false;
  return true;
}

// ---- its band reader ----

QVCONVOLVEREADER::QVCONVOLVEREADER(QVFCONVOLVE* worksFor, QVREADCONTEXT* from, int32_t bandIndex)
    : QVBANDREADER(worksFor, bandIndex),
      input(from),
      rowCounter(0),
      horizontalGroups(worksFor->horizontalTable ? worksFor->horizontalTable->tables : nullptr),
      verticalGroups(worksFor->verticalTable ? worksFor->verticalTable->tables : nullptr),
      horizontalUpper(nullptr),
      horizontalLower(nullptr),
      verticalUpper(nullptr),
      verticalLower(nullptr),
      ring(nullptr),
      outRow(nullptr),
      padded(nullptr),
      paddedLength(0),
      width(from->width),
      height(from->height),
      ringRows(0),
      output(nullptr),
      horizontalTable(worksFor->horizontalTable),
      verticalTable(worksFor->verticalTable),
      state(kReaderReady),
      verticalUpperBlock(nullptr),
      columnSums(nullptr),
      ringBlock(nullptr),
      ringStart(0),
      rowFailed(false) {
  if (width < 0 || height < 0) return;
  if (horizontalTable) {
    int64_t groups = horizontalTable->groups;
    horizontalUpper = static_cast<int32_t*>(AllocateBlocks(groups, sizeof(int32_t), true));
    horizontalLower = static_cast<uint32_t*>(AllocateBlocks(groups, sizeof(uint32_t), true));
    int64_t length = int64_t(width) + 6 * groups - 2;
    if (length <= INT32_MAX) {
      paddedLength = int32_t(length);
      padded = static_cast<uint8_t*>(AllocateBlocks(length, 1, true));
    }
    if (groups == 1) rowScratch = static_cast<uint32_t*>(AllocateBlocks(2 * int64_t(width) + 2, sizeof(uint32_t), true));
  }
  if (verticalTable) {
    int64_t groups = verticalTable->groups;
    ringRows = int32_t(6 * groups - 1);
    // The row pointers are kept twice over, so that the ring seen from any start is ring + start
    // and moving it on costs one step.
    ring = static_cast<uint8_t**>(AllocateBlocks(2 * int64_t(ringRows), sizeof(uint8_t*), true));
    ringBlock = static_cast<uint8_t*>(AllocateBlocks(ringRows, width, true));
    if (ring && ringBlock)
      for (int32_t i = 0; i < ringRows; ++i) ring[i] = ring[i + ringRows] = ringBlock + int64_t(i) * width;
    verticalUpperBlock =
        static_cast<int32_t*>(AllocateBlocks(int64_t(width) * groups, sizeof(int32_t), true));
    columnSums = static_cast<int32_t*>(AllocateBlocks(width, sizeof(int32_t), true));
    if (groups == 1 && ring && ringBlock) {
      entryRing = static_cast<uint32_t**>(AllocateBlocks(2 * int64_t(ringRows), sizeof(uint32_t*), true));
      entryBlock = static_cast<uint32_t*>(AllocateBlocks(int64_t(ringRows) * width, sizeof(uint32_t), true));
      if (entryRing && entryBlock) {
        for (int32_t i = 0; i < ringRows; ++i)
          entryRing[i] = entryRing[i + ringRows] = entryBlock + int64_t(i) * width;
      } else {
        // The samples' own column step serves without them.
        qvfree(entryRing);
        qvfree(entryBlock);
        entryRing = nullptr;
        entryBlock = nullptr;
      }
    }
  }
  output = NewRow(width);
  if (output) outRow = static_cast<uint8_t*>(output->ROW());
}

QVCONVOLVEREADER::~QVCONVOLVEREADER() {
  if (state != kReaderReleased) RELEASE();
}

bool QVCONVOLVEREADER::Ready() const {
  if (width < 0 || height < 0 || !outRow) return false;
  if (horizontalTable && (!horizontalUpper || !horizontalLower || !padded)) return false;
  if (horizontalTable && horizontalTable->groups == 1 && !rowScratch) return false;
  if (verticalTable &&
      (!ring || !ringBlock || !verticalUpperBlock || !columnSums))
    return false;
  return true;
}

void QVCONVOLVEREADER::RESTORE() {
  rowCounter = 0;
  rowFailed = false;
}

void QVCONVOLVEREADER::RELEASE() {
  delete output;
  output = nullptr;
  outRow = nullptr;
  qvfree(padded);
  padded = nullptr;
  qvfree(horizontalUpper);
  qvfree(horizontalLower);
  horizontalUpper = nullptr;
  horizontalLower = nullptr;
  qvfree(ringBlock);
  qvfree(ring);
  ringBlock = nullptr;
  ring = nullptr;
  qvfree(rowScratch);
  rowScratch = nullptr;
  qvfree(entryRing);
  qvfree(entryBlock);
  entryRing = nullptr;
  entryBlock = nullptr;
  qvfree(verticalUpperBlock);
  qvfree(columnSums);
  verticalUpperBlock = nullptr;
  columnSums = nullptr;
  state = kReaderReleased;
}

int32_t QVCONVOLVEREADER::ROWSREMAINING() { return height - rowCounter; }

int16_t QVCONVOLVEREADER::STATE() { return state; }

QVBUFFER* QVCONVOLVEREADER::PullOwnBand() {
  if (!input || band < 0 || band >= 4 || !input->bandReaders[band]) return nullptr;
  input->state = QVCONTEXT_READING;
  return input->bandReaders[band]->NEXTROW();
}

// The next input row of this band, filtered along the row, into ring slot 0 (or straight into the
// output row without a vertical table). A missing row repeats the last one and fails the output
// row.
void QVCONVOLVEREADER::Load(QVBUFFER* buffer) {
  if (state == kReaderReleased) return;
  uint8_t* to = verticalTable ? Slots()[0] : outRow;
  const uint8_t* in = RowOf(buffer, width);
  if (!in) {
    rowFailed = true;
    RepeatLast();
    return;
  }
  if (horizontalTable)
    ConvolveRow(*horizontalTable, padded, in, width, horizontalUpper, rowScratch, to);
  else
    std::memcpy(to, in, size_t(width));
  if (entryRing) qv::detail::KernelEntriesOfRow(verticalTable->tables[0], to, width, EntrySlots()[0]);
}

void QVCONVOLVEREADER::RepeatLast() {
  if (state == kReaderReleased || !verticalTable) return;
  uint8_t** slots = Slots();
  std::memcpy(slots[0], slots[ringRows - 1], size_t(width));
  if (entryRing) {
    uint32_t** entries = EntrySlots();
    std::memcpy(entries[0], entries[ringRows - 1], size_t(width) * sizeof(uint32_t));
  }
}

// Slot i takes the row of slot i + 1, and the last slot the old slot 0.
void QVCONVOLVEREADER::Rotate() {
  if (state == kReaderReleased || !verticalTable) return;
  ringStart = ringStart + 1 < ringRows ? ringStart + 1 : 0;
}

// Band 0 moves every band's ring on by the rows this output row needs, pulling one row of each
// band in band order, so that a source whose bands share the work of a row is read in step.
void QVCONVOLVEREADER::AdvanceAllBands() {
  auto* blur = static_cast<QVFCONVOLVE*>(owner);
  auto step = [blur](bool pull) {
    for (int32_t b = 0; b < blur->bandReaderCount; ++b) {
      QVCONVOLVEREADER* reader = blur->readers[b];
      if (!reader || reader->state == kReaderReleased) continue;
      if (pull)
        reader->Load(reader->PullOwnBand());
      else
        reader->RepeatLast();
      reader->Rotate();
    }
  };
  if (!verticalTable) {
    step(true);
    return;
  }
  const int64_t centre = (ringRows - 1) / 2;
  if (rowCounter == 0)
    for (int64_t j = 0; j < ringRows - 1; ++j) step(j == 0 || (centre < j && j < centre + height));
  const int64_t lastRead = centre <= height ? height - centre : 0;
  step(rowCounter < lastRead);
}

QVBUFFER* QVCONVOLVEREADER::NEXTROW() {
  if (state == kReaderReleased || !outRow) return nullptr;
  if (width == 0 || height == 0) {
    ++rowCounter;
    return output;
  }
  if (band == 0) AdvanceAllBands();
  if (entryRing)
    qv::detail::ConvolveColumnFromEntries(verticalTable->bias, EntrySlots(), width, verticalUpperBlock,
                                          rowCounter == 0, outRow, true);
  else if (verticalTable)
    ConvolveColumn(*verticalTable, Slots(), (ringRows - 1) / 2, width, verticalUpperBlock, rowCounter == 0,
                   columnSums, outRow);
  ++rowCounter;
  bool failed = rowFailed;
  rowFailed = false;
  return failed ? nullptr : output;
}

// ---- the edge softener ----

QVFEDGECONVOLVE::QVFEDGECONVOLVE(QVREADCONTEXT* input, uint32_t radius, int16_t white, int16_t kernel)
    : QVREADCONTEXT(1), levels(nullptr), span(0), levelBlock(nullptr) {
  if (!input) return;
  QVREADCONTEXT* matte = input;
  if (KindOf(input->COLORSPACE()) != HUKIND_GRAY) {
    matte = new QVIMAGECOLORCONVERT(input, QVPIXTYP(2), HUGRAY, 0);
    if (!matte) return;  // the input was not taken
  } else if (input->PIXTYP().code != 2 || input->bandReaderCount > 1) {
    return;  // gray rows of another layout cannot be read as one byte per pixel
  }
  INIT(matte->DIMENSIONS(), QVPIXTYP(2), HUGRAY, 0);
  inputs[0] = matte;

  const int64_t taps = (int64_t(radius) + 1) / 2 + 1;
  const int64_t reach = 2 * (taps - 1);
  // The level tables and the reader's window of 2·s + 1 padded rows must each fit one block; that
  // is known before anything is built.
  if (!FitsOneBlock(kTableEntries, reach) || !FitsOneBlock(2 * reach + 1, int64_t(matte->width) + 2 * reach))
    return;
  span = int32_t(reach);
  double* weights = NewHalfKernel(kernel, uint32_t(taps));
  auto* steps = static_cast<double*>(AllocateBlocks(reach, sizeof(double), false));
  levels = static_cast<uint8_t**>(AllocateBlocks(kTableEntries, sizeof(uint8_t*), true));
  levelBlock = static_cast<uint8_t*>(AllocateBlocks(kTableEntries, reach, false));
  if (weights && steps && levels && levelBlock) {
    // The step response: the full kernel's taps summed from its outer end, full tap m being the
    // weight of index |taps - 1 - m|.
    double sum = 0;
    for (int64_t i = 0; i < reach; ++i) {
      int64_t m = taps - 1 - i;
      sum += weights[m < 0 ? -m : m];
      steps[i] = sum;
    }
    // Entry j of level L is L·S[radius - 1 - j], rounded, never 0 or 255 so that a spread pixel
    // never counts as the spreading level. An odd radius spans one more step than it has values
    // for; that step lies before the kernel's first tap, where the step response is 0.
    for (int32_t level = 0; level < kTableEntries; ++level) {
      levels[level] = levelBlock + int64_t(level) * reach;
      for (int64_t j = 0; j < reach; ++j) {
        int64_t at = int64_t(radius) - 1 - j;
        double response = at >= 0 ? steps[at] : 0.0;
        int32_t value = Truncate(double(level) * response + 0.5);
        levels[level][j] = uint8_t(value <= 0 ? 1 : (value >= 255 ? 254 : value));
      }
    }
    SETBANDREADER(0, new QVEDGECONVOLVEREADER(this, matte, levels, span, white ? 1 : 0));
  } else {
    qvfree(levelBlock);
    qvfree(levels);
    levelBlock = nullptr;
    levels = nullptr;
  }
  qvfree(weights);
  qvfree(steps);
}

QVFEDGECONVOLVE::~QVFEDGECONVOLVE() {
  qvfree(levelBlock);
  qvfree(levels);
  levelBlock = nullptr;
  levels = nullptr;
}

void QVFEDGECONVOLVE::SPARE1() {}

bool QVFEDGECONVOLVE::Complete() const {
  if (!inputs[0] || !HasEveryBandReader(*inputs[0]) || !levels) return false;
  auto* reader = static_cast<QVEDGECONVOLVEREADER*>(bandReaders[0]);
  return reader && reader->Ready();
}

// ---- its band reader ----

QVEDGECONVOLVEREADER::QVEDGECONVOLVEREADER(QVFEDGECONVOLVE* worksFor, QVREADCONTEXT* from,
                                           uint8_t** levelTables, int32_t spanOf, int16_t whiteSpreads)
    : QVBANDREADER(worksFor, 0),
      input(from),
      width(from->width),
      height(from->height),
      span(spanOf),
      levels(levelTables),
      outRow(nullptr),
      window(nullptr),
      output(nullptr),
      rowCounter(0),
      windowRows(0),
      white(whiteSpreads),
      state(kReaderReady),
      windowBlock(nullptr),
      rowLength(0),
      windowStart(0),
      rowFailed(false) {
  if (width < 0 || height < 0 || span < 0) return;
  int64_t length = int64_t(width) + 2 * int64_t(span);
  int64_t rows = 2 * int64_t(span) + 1;
  if (length > INT32_MAX || rows > INT32_MAX) return;
  rowLength = int32_t(length);
  windowRows = int32_t(rows);
  // Twice over, like the low-pass filter's ring: the window seen from any start is window + start.
  window = static_cast<uint8_t**>(AllocateBlocks(2 * rows, sizeof(uint8_t*), true));
  windowBlock = static_cast<uint8_t*>(AllocateBlocks(rows, length, true));
  if (window && windowBlock)
    for (int32_t i = 0; i < windowRows; ++i)
      window[i] = window[i + windowRows] = windowBlock + int64_t(i) * length;
  output = NewRow(width);
  if (output) outRow = static_cast<uint8_t*>(output->ROW());
}

QVEDGECONVOLVEREADER::~QVEDGECONVOLVEREADER() {
  if (state != kReaderReleased) RELEASE();
}

bool QVEDGECONVOLVEREADER::Ready() const { return levels && window && windowBlock && outRow; }

void QVEDGECONVOLVEREADER::RESTORE() {
  rowCounter = 0;
  rowFailed = false;
}

void QVEDGECONVOLVEREADER::RELEASE() {
  delete output;
  output = nullptr;
  outRow = nullptr;
  qvfree(windowBlock);
  qvfree(window);
  windowBlock = nullptr;
  window = nullptr;
  state = kReaderReleased;
}

int32_t QVEDGECONVOLVEREADER::ROWSREMAINING() { return height - rowCounter; }

int16_t QVEDGECONVOLVEREADER::STATE() { return state; }

// The horizontal spread on a padded row (row[i] is sample i, span margin bytes on either side).
// Only a neighbour of exactly the spreading level starts a walk; a walk sets the level's reach
// at each step and ends at the first pixel it would not change.
void QVEDGECONVOLVEREADER::Spread(uint8_t* row) {
  const uint8_t* reach = levels[255];
  const int32_t s = span;
  if (s == 0) return;
  for (int32_t x = 0; x < width; ++x) {
    if (white) {
      if (row[x] == 255) continue;
      int32_t direction = row[x + 1] == 255 ? -1 : (row[x - 1] == 255 ? 1 : 0);
      if (direction == 0) continue;
      int32_t at = x;
      for (int32_t j = 0; j < s && reach[j] > row[at]; ++j, at += direction) row[at] = reach[j];
    } else {
      if (row[x] == 0) continue;
      int32_t direction = row[x + 1] == 0 ? -1 : (row[x - 1] == 0 ? 1 : 0);
      if (direction == 0) continue;
      int32_t at = x;
      for (int32_t j = 0; j < s && reach[s - 1 - j] < row[at]; ++j, at += direction)
        row[at] = reach[s - 1 - j];
    }
  }
}

void QVEDGECONVOLVEREADER::Load(QVBUFFER* buffer) {
  const uint8_t* in = RowOf(buffer, width);
  if (!in) {
    rowFailed = true;
    std::memcpy(Rows()[0], Rows()[windowRows - 1], size_t(rowLength));
    return;
  }
  uint8_t* row = Rows()[0];
  std::memset(row, in[0], size_t(span));
  std::memcpy(row + span, in, size_t(width));
  std::memset(row + span + width, in[width - 1], size_t(span));
  Spread(row + span);
}

void QVEDGECONVOLVEREADER::Step(bool pull) {
  if (pull) {
    QVBUFFER* buffer = nullptr;
    if (input && input->bandReaders[0]) {
      input->state = QVCONTEXT_READING;
      buffer = input->bandReaders[0]->NEXTROW();
    }
    Load(buffer);
  } else {
    std::memcpy(Rows()[0], Rows()[windowRows - 1], size_t(rowLength));
  }
  windowStart = windowStart + 1 < windowRows ? windowStart + 1 : 0;
}

// The vertical spread into the output row: along each column, the rows above and below the
// centre, nearest first, each contributing only when its level exceeds every nearer one.
void QVEDGECONVOLVEREADER::Soften() {
  const int32_t s = span;
  uint8_t* const* window = Rows();
  const uint8_t* centre = window[s] + s;
  for (int32_t c = 0; c < width; ++c) {
    const uint8_t m = centre[c];
    if (white ? m == 255 : m == 0) {
      outRow[c] = m;
      continue;
    }
    uint8_t best = 0;
    for (int32_t direction = -1; direction <= 1; direction += 2) {
      uint8_t highest = 0;
      for (int32_t d = 1; d <= s && highest < 255; ++d) {
        uint8_t pixel = window[s + direction * d][s + c];
        uint8_t level = white ? pixel : uint8_t(255 - pixel);
        if (level <= highest) continue;
        best = std::max(best, levels[level][d - 1]);
        highest = level;
      }
    }
    outRow[c] = white ? std::max(m, best) : std::min(m, uint8_t(255 - best));
  }
}

QVBUFFER* QVEDGECONVOLVEREADER::NEXTROW() {
  if (state == kReaderReleased || !outRow || !window) return nullptr;
  if (width == 0 || height == 0) {
    ++rowCounter;
    return output;
  }
  if (rowCounter == 0)
    for (int64_t j = 0; j < windowRows - 1; ++j) Step(j == 0 || (span < j && j < int64_t(span) + height));
  const int64_t lastRead = span <= height ? int64_t(height) - span : 0;
  Step(rowCounter < lastRead);
  Soften();
  ++rowCounter;
  bool failed = rowFailed;
  rowFailed = false;
  return failed ? nullptr : output;
}

// ---- the factories ----

QVF* NEWQVFLOWPASS(QVF* input, int16_t kernel, uint32_t size) {
  if (size < 2) return input;
  QVREADCONTEXT* source = input ? input->CASTTOREADCONTEXT() : nullptr;
  if (!source) return nullptr;
  const uint32_t taps = size / 2 + 1;
  if (GroupsOf(taps) > kMostGroups) return nullptr;
  double* weights = NewHalfKernel(kernel, taps);
  if (!weights) return nullptr;
  auto* blur = new QVFCONVOLVE(source, weights, taps, weights, taps);
  qvfree(weights);
  if (!blur) return nullptr;
  if (!blur->Complete()) {
    if (!GiveBackAndDestroy(blur, source)) delete blur;
    return nullptr;
  }
  return blur;
}

QVF* NEWQVFEDGESOFTEN(QVF* source, int32_t radius, int16_t mode, int16_t kernel) {
  if (!source || radius < 0) return nullptr;
  QVREADCONTEXT* context = source->CASTTOREADCONTEXT();
  if (!context) return nullptr;
  if (mode == 2 || radius == 0) {
    const HUSPACE space = source->COLORSPACE();
    QVF* gray = source;
    if (KindOf(space) != HUKIND_GRAY) {
      gray = NEWQVFCONVERT(source, HUGRAY, QVPIXTYP(0));
      if (!gray) return nullptr;
    }
    QVF* blurred = NEWQVFLOWPASS(gray, kernel, uint32_t(2 * int64_t(radius)));
    if (blurred) return blurred;
    // The source goes back to the caller as it came: out of the conversion, with its own space.
    if (gray == source)
      source->SETCOLORSPACE(space);
    else if (QVREADCONTEXT* stage = gray->CASTTOREADCONTEXT())
      GiveBackAndDestroy(stage, context);
    return nullptr;
  }
  if (kernel < 0 || kernel > 3) return nullptr;
  auto* soften = new QVFEDGECONVOLVE(context, uint32_t(radius), mode == 0 ? 0 : 1, kernel);
  if (!soften) return nullptr;
  if (!soften->Complete()) {
    if (!GiveBackAndDestroy(soften, context)) delete soften;
    return nullptr;
  }
  return soften;
}
