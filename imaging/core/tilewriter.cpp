// The tile writer: the output of a store's sink for one plane. It takes the sink's current row and
// writes it into the tiles of the sink's rectangle, band by band: at a band's first row its tiles
// are made private (shared tiles copied) and locked for writing, and each row is moved into them
// by one transfer per tile, chosen by the write mode: whole pixels, a transparent byte, one band
// into 32-bit pixels, colour without alpha, or only the pixels inside a polygon.
#include <cstring>

#include "qv/qvimgstore.h"
#include "qv/qvpolygon.h"
#include "qv/qvrowxfer.h"
#include "qv/qvtile.h"
#include "qv/qvtilegrid.h"

namespace {

int32_t Min(int32_t a, int32_t b) { return a < b ? a : b; }
int32_t Max(int32_t a, int32_t b) { return a > b ? a : b; }

int32_t Saturate(int64_t v) { return v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : int32_t(v)); }

template <typename T>
T* NewArray(int32_t n) {
  return n > 0 ? static_cast<T*>(qvcalloc(size_t(n) * sizeof(T))) : nullptr;
}

// One 8-bit band written into 32-bit pixels only inside the spans of the scan's current row: the
// input row holds one byte per column, so it is read a byte per element.
class MaskedBandInsert final : public QVROWXFER {
 public:
  MaskedBandInsert(int16_t count, int32_t byteInPixel, QVPOLYSCAN* scan)
      : QVROWXFER(count), byte_(byteInPixel), scan_(scan) {}
  void TRANSFER(QVBITPTR source, QVBITPTR destination) override {
    if (n == 0 || !source.base || !destination.base) return;
    const uint8_t* s = source.base + (source.bit >> 3);
    uint8_t* d = destination.base + (destination.bit >> 3);
    int32_t remaining = n;
    while (remaining > 0) {
      int32_t gap = scan_->SPANSTART();
      if (gap < 0) return;
      if (gap >= remaining) {
        scan_->Advance(remaining);
        return;
      }
      scan_->Advance(gap);
      s += gap;
      d += size_t(gap) * 4;
      int32_t run = scan_->SPANEND();
      if (run < 0) return;
      if (run > remaining - gap) run = remaining - gap;
      for (int32_t i = 0; i < run; ++i) d[size_t(i) * 4 + size_t(byte_)] = s[i];
      scan_->Advance(run);
      s += run;
      d += size_t(run) * 4;
      remaining -= gap + run;
    }
  }

 private:
  int32_t byte_;
  QVPOLYSCAN* scan_;
};

// The transfer a mode gives on a plane of that element width. A kind whose transfer does not fit
// the stored pixels (a transparent byte on other than 8-bit pixels, a band or colour write on
// other than 32-bit pixels, a meaningless kind) copies whole pixels instead. With a polygon the
// pixels inside it are copied whole, except that a one-band write into 32-bit pixels, whose input
// row holds one byte per column, writes that band inside the polygon.
int16_t TransferFor(QVWRITEMODE mode, int32_t bits, bool polygon) {
  const bool bandFits = mode.kind == 4 && bits == 32;
  if (polygon) return bandFits ? QVTILEWRITER::kMaskedBand : QVTILEWRITER::kMasked;
  if (mode.kind == 3 && bits == 8) return QVTILEWRITER::kTransparent;
  if (bandFits) return QVTILEWRITER::kBand;
  if (mode.kind == 6 && bits == 32) return QVTILEWRITER::kColour;
  return QVTILEWRITER::kCopy;
}

}  // namespace

namespace qv::detail {

QVTILECELL* WriterCell(const QVTILEWRITER& writer, int32_t band, int32_t k) {
  return writer.grid->TILEAT(QVSIZE(band, writer.walk.firstColumnTile + k));
}

int32_t WriterRunStart(const QVTILEWRITER::Walk& w, int32_t k) {
  return k == 0 ? w.columnLo : (w.firstColumnTile + k) * w.tileColumns;
}

void ReserveBand(QVTILEWRITER& writer, int32_t band, bool raise) {
  for (int32_t k = 0; k < writer.tilesPerBand; ++k) {
    QVTILECELL* cell = WriterCell(writer, band, k);
    if (!cell || !cell->tile) continue;
    if (raise)
      cell->tile->RESERVE(QVTILE_RAW);
    else
      cell->tile->UNRESERVE(QVTILE_RAW);
  }
}

void LowerRemaining(QVTILEWRITER& writer) {
  if (writer.reservedFrom < 0 || writer.tilesPerBand <= 0) return;
  for (int32_t b = writer.reservedFrom;; b += writer.walk.step) {
    ReserveBand(writer, b, false);
    if (b == writer.walk.lastBand) break;
  }
  writer.reservedFrom = -1;
}

void UnlockBand(QVTILEWRITER& writer) {
  for (int32_t k = 0; k < writer.tilesPerBand; ++k) {
    if (writer.bandTiles && writer.bandTiles[k]) writer.bandTiles[k]->UNLOCK(QVTILE_RAW);
    if (writer.bandTiles) writer.bandTiles[k] = nullptr;
    if (writer.bandData) writer.bandData[k] = nullptr;
    if (writer.bandCells) writer.bandCells[k] = nullptr;
  }
}

QVROWXFER* NewWriterFunctor(const QVTILEWRITER& writer, int32_t m) {
  const int16_t n = int16_t(m);
  switch (writer.walk.transfer) {
    case QVTILEWRITER::kMasked:
      return QVROWXFER::NEWMASKED(n, writer.walk.elementBits, writer.scan);
    case QVTILEWRITER::kMaskedBand:
      return writer.mode.value <= 3 ? new MaskedBandInsert(n, writer.mode.value, writer.scan) : nullptr;
    case QVTILEWRITER::kTransparent:
      return QVROWXFER::NEWTRANSPARENT(n, writer.mode.value);
    case QVTILEWRITER::kBand:
      return QVROWXFER::NEWCONVERT(n, 8, 32, 8 * int32_t(writer.mode.value), 0);
    case QVTILEWRITER::kColour:
      return QVROWXFER::NEWCONVERT(n, 24, 32, 0, 0);
    default:
      return QVROWXFER::NEWRUN(n, writer.walk.elementBits, 0);
  }
}

// Made at the first row, when the source is known: the runs stop where the source's rows end.
void MakeWriterFunctors(QVTILEWRITER& writer) {
  QVTILEWRITER::Walk& w = writer.walk;
  writer.functorsMade = 1;
  w.writtenTiles = 0;
  if (writer.tilesPerBand <= 0 || !writer.offsets) return;
  const QVREADCONTEXT* source = writer.sink ? writer.sink->source : nullptr;
  const int64_t sourceBits = source ? int64_t(source->width) * source->bitsPerElement : 0;
  const int64_t columns = w.inputBits > 0 ? sourceBits / w.inputBits : 0;
  const int64_t limit = int64_t(w.requestedColumn) + columns - 1;
  const int32_t hi = Saturate(limit < w.columnHi ? limit : int64_t(w.columnHi));
  if (hi < w.columnLo) return;
  w.writtenTiles = hi / w.tileColumns - w.firstColumnTile + 1;
  const int32_t n = w.writtenTiles;
  auto length = [&](int32_t k) {
    const int32_t start = WriterRunStart(w, k);
    const int32_t end = Min(hi, Saturate(int64_t(w.firstColumnTile + k + 1) * w.tileColumns - 1));
    return end - start + 1;
  };
  writer.functors[0] = NewWriterFunctor(writer, length(0));
  if (n > 2) writer.functors[1] = NewWriterFunctor(writer, w.tileColumns);
  if (n > 1) writer.functors[2] = NewWriterFunctor(writer, length(n - 1));
  for (int32_t k = 0; k < writer.tilesPerBand; ++k)
    writer.offsets[k] = Saturate((int64_t(WriterRunStart(w, k)) - w.requestedColumn) * w.inputBits);
}

QVROWXFER* WriterFunctor(const QVTILEWRITER& writer, int32_t k) {
  if (k == 0) return writer.functors[0];
  return k == writer.walk.writtenTiles - 1 ? writer.functors[2] : writer.functors[1];
}

int32_t WriterRunLength(const QVTILEWRITER& writer, int32_t k) {
  const QVROWXFER* functor = WriterFunctor(writer, k);
  return functor ? functor->n : 0;
}

void StartBand(QVTILEWRITER& writer, int32_t band) {
  const QVTILEWRITER::Walk& w = writer.walk;
  writer.bandIndex = band;
  const int32_t lo = Max(Saturate(int64_t(band) * w.tileRows), w.regionLo);
  const int32_t hi = Min(Saturate(int64_t(band) * w.tileRows + w.tileRows - 1), w.regionHi);
  writer.bandEnd = w.step > 0 ? hi : lo;
  // The band's reservations go first: its tiles are about to be locked, and a copy made of a
  // shared tile was never reserved.
  ReserveBand(writer, band, false);
  writer.reservedFrom = band == w.lastBand ? -1 : band + w.step;
  for (int32_t k = 0; k < w.writtenTiles; ++k) {
    QVTILE* tile = writer.grid->MAKEPRIVATE(QVSIZE(band, w.firstColumnTile + k), 0);
    void* data = tile ? tile->LOCKFORWRITE(QVTILE_RAW, 1) : nullptr;
    writer.bandCells[k] = WriterCell(writer, band, k);
    writer.bandTiles[k] = data ? tile : nullptr;
    writer.bandData[k] = static_cast<uint8_t*>(data);
  }
  writer.newBand = 0;
}

void WriteRow(QVTILEWRITER& writer, const uint8_t* input) {
  const QVTILEWRITER::Walk& w = writer.walk;
  for (int32_t k = 0; k < w.writtenTiles; ++k) {
    QVROWXFER* functor = WriterFunctor(writer, k);
    if (!functor || !writer.bandData[k]) {
      // Nothing written into this tile; a polygon scan still passes its columns.
      if (writer.scan) writer.scan->Advance(WriterRunLength(writer, k));
      continue;
    }
    QVBITPTR from = QVMAKEBITPTR(const_cast<uint8_t*>(input), uint32_t(writer.offsets[k]));
    QVBITPTR to = writer.grid->PIXELADDRESS(*writer.bandCells[k],
                                            QVSIZE(writer.current, WriterRunStart(w, k)), writer.bandData[k]);
    functor->TRANSFER(from, to);
  }
}

}  // namespace qv::detail

using namespace qv::detail;

QVTILEWRITER::QVTILEWRITER(QVIMGSTORESINK* owner, QVTILEGRID* tiles, QVWRITEMODE writeMode,
                           int32_t planeIndex)
    : sink(owner),
      mode(writeMode),
      plane(planeIndex),
      grid(tiles),
      tilesPerBand(0),
      current(0),
      bandEnd(0),
      bandIndex(-1),
      firstTile(0, 0),
      lastTile(0, 0),
      newBand(1),
      functorsMade(0),
      bandCells(nullptr),
      bandTiles(nullptr),
      bandData(nullptr),
      offsets(nullptr),
      functors{nullptr, nullptr, nullptr},
      state(QVMOVER_MADE),
      rowCounter(0),
      scan(nullptr),
      walk(),
      reservedFrom(-1) {
  if (!owner || !grid || grid->tileSize.first <= 0 || grid->tileSize.second <= 0) return;
  Walk& w = walk;
  const QVRECT& requested = owner->target;
  const QVRECT region = QVINTERSECTRECT(owner->clipped, grid->COVERED());
  const bool empty = region.a1 < region.a0 || region.b1 < region.b0;
  w.step = owner->scanDir.firstStep;
  w.first = owner->firstCorner.first;
  w.last = owner->lastCorner.first;
  w.regionLo = region.a0;
  w.regionHi = region.a1;
  w.columnLo = region.b0;
  w.columnHi = region.b1;
  w.requestedColumn = requested.b0;
  w.tileRows = grid->tileSize.first;
  w.tileColumns = grid->tileSize.second;
  w.elementBits = grid->bitsPerElement;
  w.transfer = TransferFor(mode, w.elementBits, owner->polygon != nullptr);
  w.inputBits = (w.transfer == kBand || w.transfer == kMaskedBand) ? 8 : w.elementBits;
  current = w.first - w.step;
  if (empty) return;
  w.firstColumnTile = w.columnLo / w.tileColumns;
  tilesPerBand = w.columnHi / w.tileColumns - w.firstColumnTile + 1;
  w.firstBand = (w.step > 0 ? w.regionLo : w.regionHi) / w.tileRows;
  w.lastBand = (w.step > 0 ? w.regionHi : w.regionLo) / w.tileRows;
  firstTile = grid->TILEINDEX(QVSIZE(w.step > 0 ? w.regionLo : w.regionHi, w.columnLo));
  lastTile = grid->TILEINDEX(QVSIZE(w.step > 0 ? w.regionHi : w.regionLo, w.columnHi));
  bandCells = NewArray<QVTILECELL*>(tilesPerBand);
  bandTiles = NewArray<QVTILE*>(tilesPerBand);
  bandData = NewArray<uint8_t*>(tilesPerBand);
  offsets = NewArray<int32_t>(tilesPerBand);
  if (owner->polygon) {
    // Rows of the scan count from the first row written, up to the last row inside the plane.
    const int32_t lastWritten = w.step > 0 ? w.regionHi : w.regionLo;
    const int64_t rows = (int64_t(lastWritten) - w.first) * w.step + 1;
    if (rows > 0 && rows <= INT32_MAX) scan = new QVPOLYSCAN(int32_t(rows), *owner->polygon);
  }
  if (!ISVALID()) return;
  for (int32_t b = w.firstBand;; b += w.step) {
    ReserveBand(*this, b, true);
    if (b == w.lastBand) break;
  }
  reservedFrom = w.firstBand;
}

QVTILEWRITER::~QVTILEWRITER() {
  if (state != QVMOVER_RELEASED) FINISH();
  qvfree(bandCells);
  qvfree(bandTiles);
  qvfree(bandData);
  qvfree(offsets);
}

int16_t QVTILEWRITER::ISVALID() const {
  if (!sink || !grid) return 0;
  if (tilesPerBand == 0) return 1;
  if (sink->polygon && !scan) return 0;
  return int16_t(bandCells && bandTiles && bandData && offsets);
}

void QVTILEWRITER::START(int16_t) {}

void QVTILEWRITER::PUTROW() {
  if (state == QVMOVER_RELEASED || !sink) return;
  QVBUFFER* in = sink->CURRENTROW(plane);
  const void* input = in ? in->CONSTROW() : nullptr;
  current += walk.step;
  state = QVMOVER_MOVING;
  if (!functorsMade) MakeWriterFunctors(*this);
  const bool inside = tilesPerBand > 0 && current >= walk.regionLo && current <= walk.regionHi;
  if (scan) scan->SEEKROW(rowCounter);
  if (inside) {
    if (newBand) StartBand(*this, current / walk.tileRows);
    if (scan) scan->Advance(walk.columnLo - walk.requestedColumn);
    if (input) WriteRow(*this, static_cast<const uint8_t*>(input));
    if (current == bandEnd) {
      UnlockBand(*this);
      newBand = 1;
    }
  }
  ++rowCounter;
  if (scan) scan->NEXTROW();
}

void QVTILEWRITER::FINISH() {
  if (state == QVMOVER_RELEASED) return;
  LowerRemaining(*this);
  UnlockBand(*this);
  for (QVROWXFER*& functor : functors) {
    delete functor;
    functor = nullptr;
  }
  delete scan;
  scan = nullptr;
  state = QVMOVER_RELEASED;
}

int32_t QVTILEWRITER::ROWSREMAINING() { return Saturate((int64_t(walk.last) - current) * walk.step); }

int16_t QVTILEWRITER::STATE() { return state; }
