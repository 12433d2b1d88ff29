// The tile reader: delivers the rows of a store read context's rectangle in its scan direction,
// band by band. A band's tiles are locked once and each output row is either a view of the tile
// (direct mode: one tile across, left to right, whole byte-aligned pixels) or put together in the
// reader's buffer with one transfer per tile (runs, reversed runs, column gathers, band
// extraction). Every tile of the rectangle stays reserved until its band has been read.
#include <cstring>

#include "qv/qvimgstore.h"
#include "qv/qvrowxfer.h"
#include "qv/qvtile.h"
#include "qv/qvtilegrid.h"

namespace {

// Output rows are held below this, so that every bit offset into one fits 32 bits.
constexpr int64_t kMaxRowBytes = int64_t(1) << 27;

int32_t Min(int32_t a, int32_t b) { return a < b ? a : b; }
int32_t Max(int32_t a, int32_t b) { return a > b ? a : b; }

template <typename T>
T* NewArray(int32_t n) {
  return n > 0 ? static_cast<T*>(qvcalloc(size_t(n) * sizeof(T))) : nullptr;
}

int32_t Saturate(int64_t v) { return v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : int32_t(v)); }

}  // namespace

namespace qv::detail {

// The cell of tile k of band b: along and across swap places for a walk down columns.
QVTILECELL* ReaderCell(const QVTILEREADER& reader, int32_t band, int32_t k) {
  const int32_t across = reader.walk.firstAcrossTile + k;
  return reader.grid->TILEAT(reader.walk.alongRows ? QVSIZE(band, across) : QVSIZE(across, band));
}

// A plane position from its coordinates along and across.
QVSIZE ReaderPosition(const QVTILEREADER& reader, int32_t along, int32_t across) {
  return reader.walk.alongRows ? QVSIZE(along, across) : QVSIZE(across, along);
}

// The first coordinate across of tile k's run, and its element count.
int32_t RunStart(const QVTILEREADER::Walk& w, int32_t k) {
  return k == 0 ? w.acrossLo : (w.firstAcrossTile + k) * w.tileAcross;
}
int32_t RunLength(const QVTILEREADER::Walk& w, int32_t k) {
  const int32_t start = RunStart(w, k);
  const int32_t end = Min(w.acrossHi, Saturate(int64_t(w.firstAcrossTile + k + 1) * w.tileAcross - 1));
  return end - start + 1;
}

// The functor that moves m elements of a tile into the output row: along a tile row, or down a
// tile column with the tile's bytes per row as stride; reversed when the row runs backwards.
QVROWXFER* NewReaderFunctor(const QVTILEREADER& reader, int32_t m, int32_t stride) {
  const QVTILEREADER::Walk& w = reader.walk;
  const int16_t reverse = int16_t(w.direction < 0);
  const int32_t bandOffset = 8 * reader.band;
  if (w.alongRows)
    return w.extract ? QVROWXFER::NEWCONVERT(int16_t(m), 32, 8, bandOffset, reverse)
                     : QVROWXFER::NEWRUN(int16_t(m), w.sourceBits, reverse);
  return w.extract ? QVROWXFER::NEWCOLUMNCONVERT(int16_t(m), bandOffset, reverse, stride)
                   : QVROWXFER::NEWCOLUMN(int16_t(m), w.sourceBits, reverse, stride);
}

void DestroyReaderFunctors(QVTILEREADER& reader) {
  for (QVROWXFER*& functor : reader.functors) {
    delete functor;
    functor = nullptr;
  }
}

// First, middle and last functor for tiles of that stride (the stride matters only down columns).
bool MakeReaderFunctors(QVTILEREADER& reader, int32_t stride) {
  DestroyReaderFunctors(reader);
  const int32_t n = reader.tilesPerBand;
  reader.walk.functorStride = stride;
  if (n <= 0) return true;
  reader.functors[0] = NewReaderFunctor(reader, RunLength(reader.walk, 0), stride);
  if (n > 2) reader.functors[1] = NewReaderFunctor(reader, reader.walk.tileAcross, stride);
  if (n > 1) reader.functors[2] = NewReaderFunctor(reader, RunLength(reader.walk, n - 1), stride);
  return reader.functors[0] && (n <= 2 || reader.functors[1]) && (n <= 1 || reader.functors[2]);
}

QVROWXFER* ReaderFunctor(const QVTILEREADER& reader, int32_t k) {
  if (k == 0) return reader.functors[0];
  return k == reader.tilesPerBand - 1 ? reader.functors[2] : reader.functors[1];
}

// Raises (or lowers) the reservation of every tile of band b.
void ReserveBand(QVTILEREADER& reader, int32_t band, bool raise) {
  for (int32_t k = 0; k < reader.tilesPerBand; ++k) {
    QVTILECELL* cell = ReaderCell(reader, band, k);
    if (!cell || !cell->tile) continue;
    if (raise)
      cell->tile->RESERVE(QVTILE_RAW);
    else
      cell->tile->UNRESERVE(QVTILE_RAW);
  }
}

void ReserveAll(QVTILEREADER& reader) {
  if (reader.tilesPerBand <= 0) return;
  const int32_t step = reader.walk.step;
  for (int32_t b = reader.walk.firstBand;; b += step) {
    ReserveBand(reader, b, true);
    if (b == reader.walk.lastBand) break;
  }
  reader.reservedFrom = reader.walk.firstBand;
}

// Lowers the reservations of every band not yet finished.
void LowerRemaining(QVTILEREADER& reader) {
  if (reader.reservedFrom < 0 || reader.tilesPerBand <= 0) return;
  const int32_t step = reader.walk.step;
  for (int32_t b = reader.reservedFrom;; b += step) {
    ReserveBand(reader, b, false);
    if (b == reader.walk.lastBand) break;
  }
  reader.reservedFrom = -1;
}

void UnlockBand(QVTILEREADER& reader) {
  for (int32_t k = 0; k < reader.tilesPerBand; ++k) {
    if (reader.bandTiles && reader.bandTiles[k]) reader.bandTiles[k]->UNLOCK(QVTILE_RAW);
    if (reader.bandTiles) reader.bandTiles[k] = nullptr;
    if (reader.bandData) reader.bandData[k] = nullptr;
    if (reader.bandCells) reader.bandCells[k] = nullptr;
  }
  reader.unlockPending = 0;
  reader.bandDirect = 0;
}

void ZeroRow(QVTILEREADER& reader) {
  if (reader.output && reader.output->data) std::memset(reader.output->data, 0, size_t(reader.walk.rowBytes));
}

// Locks the tiles of band b and decides how its rows are handed out.
void StartBand(QVTILEREADER& reader, int32_t band) {
  QVTILEREADER::Walk& w = reader.walk;
  reader.bandIndex = band;
  const int32_t lo = Max(Saturate(int64_t(band) * w.tileAlong), w.regionLo);
  const int32_t hi = Min(Saturate(int64_t(band) * w.tileAlong + w.tileAlong - 1), w.regionHi);
  reader.bandEnd = w.step > 0 ? hi : lo;
  reader.bandHoles = 0;
  int32_t stride = -1;
  for (int32_t k = 0; k < reader.tilesPerBand; ++k) {
    QVTILECELL* cell = ReaderCell(reader, band, k);
    QVTILE* tile = cell ? cell->tile : nullptr;
    void* data = tile ? tile->LOCK(QVTILE_RAW) : nullptr;
    reader.bandCells[k] = cell;
    reader.bandTiles[k] = data ? tile : nullptr;
    reader.bandData[k] = static_cast<uint8_t*>(data);
    if (!data) {
      reader.bandHoles = 1;
    } else if (stride < 0) {
      stride = tile->bytesPerRow;
    } else if (!w.alongRows && tile->bytesPerRow != stride) {
      // Down a column every tile of the band must have the stride its functor was made with.
      tile->UNLOCK(QVTILE_RAW);
      reader.bandTiles[k] = nullptr;
      reader.bandData[k] = nullptr;
      reader.bandHoles = 1;
    }
  }
  if (!w.alongRows && stride >= 0 && stride != w.functorStride && !MakeReaderFunctors(reader, stride))
    reader.bandHoles = 1;
  // Direct mode, when chosen, holds for a band whose tile gave its pixels and whose rows hold the
  // whole padded output row from the rectangle's first byte.
  reader.bandDirect = 0;
  if (!reader.copyMode && reader.bandData[0]) {
    const QVTILECELL* cell = reader.bandCells[0];
    const int64_t startByte = (int64_t(w.acrossLo) - cell->rect.b0) * w.sourceBits / 8;
    if (startByte + w.rowBytes <= reader.bandTiles[0]->bytesPerRow) reader.bandDirect = 1;
  }
  reader.newBand = 0;
}

void EndBand(QVTILEREADER& reader) {
  ReserveBand(reader, reader.bandIndex, false);
  reader.reservedFrom = reader.bandIndex == reader.walk.lastBand ? -1 : reader.bandIndex + reader.walk.step;
  if (reader.bandDirect)
    reader.unlockPending = 1;  // the row just handed out is the tile's memory
  else
    UnlockBand(reader);
  reader.newBand = 1;
}

QVBUFFER* DeliverDirect(QVTILEREADER& reader) {
  const QVTILEREADER::Walk& w = reader.walk;
  const QVTILECELL& cell = *reader.bandCells[0];
  QVBITPTR at = reader.grid->PIXELADDRESS(cell, QVSIZE(reader.current, w.acrossLo), reader.bandData[0]);
  const int32_t bytesPerRow = reader.bandTiles[0]->bytesPerRow;
  if (!reader.view) {
    reader.view = new QVMEMBUFFER(bytesPerRow, 1, at.base);
    if (!reader.view) return nullptr;
  }
  reader.view->SETDATA(at.base);
  reader.view->byteOffset = 0;
  reader.view->bitOffset = 0;
  reader.view->currentRow = 0;
  reader.view->rows = 1;
  reader.view->bytesPerRow = bytesPerRow;
  return reader.view;
}

void DeliverCopy(QVTILEREADER& reader) {
  const QVTILEREADER::Walk& w = reader.walk;
  if (reader.bandHoles) ZeroRow(reader);
  auto* out = static_cast<uint8_t*>(reader.output->data);
  for (int32_t k = 0; k < reader.tilesPerBand; ++k) {
    QVROWXFER* functor = ReaderFunctor(reader, k);
    if (!functor || !reader.bandData[k]) continue;
    const QVSIZE position = ReaderPosition(reader, reader.current, RunStart(w, k));
    QVBITPTR from = reader.grid->PIXELADDRESS(*reader.bandCells[k], position, reader.bandData[k]);
    functor->TRANSFER(from, QVMAKEBITPTR(out, uint32_t(reader.offsets[k])));
  }
}

}  // namespace qv::detail

using namespace qv::detail;

QVTILEREADER::QVTILEREADER(QVPIXARRAYREADCXT* owner, int32_t planeIndex, int32_t bandAsked, QVTILEGRID* tiles)
    : QVBANDREADER(owner, bandAsked),
      context(owner),
      plane(planeIndex),
      grid(tiles),
      tilesPerBand(0),
      current(0),
      bandEnd(0),
      bandIndex(-1),
      firstTile(0, 0),
      lastTile(0, 0),
      copyMode(1),
      newBand(1),
      bandDirect(0),
      bandHoles(0),
      unlockPending(0),
      bandCells(nullptr),
      bandTiles(nullptr),
      bandData(nullptr),
      offsets(nullptr),
      functors{nullptr, nullptr, nullptr},
      output(nullptr),
      view(nullptr),
      state(QVMOVER_MADE),
      walk(),
      reservedFrom(-1) {
  if (!owner || !grid) return;
  Walk& w = walk;
  const QVRECT& requested = owner->requested;
  // Every mover keeps to the part of the plane its tiles hold.
  const QVRECT region = QVINTERSECTRECT(owner->clipped, grid->COVERED());
  const bool empty = region.a1 < region.a0 || region.b1 < region.b0;
  w.alongRows = owner->scanDir.axis;
  w.step = w.alongRows ? owner->scanDir.firstStep : owner->scanDir.secondStep;
  w.direction = w.alongRows ? owner->scanDir.secondStep : owner->scanDir.firstStep;
  w.first = w.alongRows ? owner->firstCorner.first : owner->firstCorner.second;
  w.last = w.alongRows ? owner->lastCorner.first : owner->lastCorner.second;
  w.regionLo = w.alongRows ? region.a0 : region.b0;
  w.regionHi = w.alongRows ? region.a1 : region.b1;
  w.acrossLo = w.alongRows ? region.b0 : region.a0;
  w.acrossHi = w.alongRows ? region.b1 : region.a1;
  w.requestedLo = w.alongRows ? requested.b0 : requested.a0;
  w.requestedHi = w.alongRows ? requested.b1 : requested.a1;
  w.tileAlong = w.alongRows ? grid->tileSize.first : grid->tileSize.second;
  w.tileAcross = w.alongRows ? grid->tileSize.second : grid->tileSize.first;
  w.sourceBits = grid->bitsPerElement;
  w.extract = int16_t(band >= 0 && band <= 3 && w.sourceBits == 32);
  w.placeBits = w.extract ? 8 : w.sourceBits;
  w.functorStride = -1;
  if (w.tileAlong <= 0 || w.tileAcross <= 0) return;

  // The output row holds the whole requested width, and at least what the context says a row is.
  const int64_t width = int64_t(w.requestedHi) - w.requestedLo + 1;
  const int64_t rowBytes = (width * w.placeBits + 31) / 32 * 4;
  const int64_t contextBytes = owner->BYTESPERROW();
  w.rowBytes = int32_t(rowBytes > contextBytes ? rowBytes : contextBytes);
  if (rowBytes > kMaxRowBytes || contextBytes > kMaxRowBytes || w.rowBytes <= 0) return;
  current = w.first - w.step;

  if (!empty) {
    w.firstAcrossTile = w.acrossLo / w.tileAcross;
    tilesPerBand = w.acrossHi / w.tileAcross - w.firstAcrossTile + 1;
    w.firstBand = (w.step > 0 ? w.regionLo : w.regionHi) / w.tileAlong;
    w.lastBand = (w.step > 0 ? w.regionHi : w.regionLo) / w.tileAlong;
    QVSIZE firstCorner = ReaderPosition(*this, w.step > 0 ? w.regionLo : w.regionHi, w.acrossLo);
    QVSIZE lastCorner = ReaderPosition(*this, w.step > 0 ? w.regionHi : w.regionLo, w.acrossHi);
    firstTile = grid->TILEINDEX(firstCorner);
    lastTile = grid->TILEINDEX(lastCorner);
  }

  // Direct mode: one tile across, an output row along a plane row read left to right, whole
  // pixels of the store's own width starting on a byte, and nothing of the request outside the
  // plane.
  const bool whole = !empty && region == requested;
  const int64_t startBit = int64_t(w.acrossLo - w.firstAcrossTile * w.tileAcross) * w.sourceBits;
  copyMode = int16_t(!(tilesPerBand == 1 && w.alongRows && w.direction > 0 && band < 0 && whole &&
                       w.placeBits == owner->bitsPerElement && startBit % 8 == 0));

  output = new QVMEMBUFFER(w.rowBytes, 1);
  if (output && !output->data) {
    delete output;
    output = nullptr;
  }
  if (tilesPerBand > 0) {
    bandCells = NewArray<QVTILECELL*>(tilesPerBand);
    bandTiles = NewArray<QVTILE*>(tilesPerBand);
    bandData = NewArray<uint8_t*>(tilesPerBand);
    offsets = NewArray<int32_t>(tilesPerBand);
    if (offsets) {
      for (int32_t k = 0; k < tilesPerBand; ++k) {
        const int32_t start = RunStart(w, k);
        const int64_t index =
            w.direction > 0 ? int64_t(start) - w.requestedLo : int64_t(w.requestedHi) - start;
        offsets[k] = int32_t(index * w.placeBits);
      }
    }
    // Down a column the stride is the tiles' bytes per row; a band whose tiles differ gets new
    // functors when it starts.
    int32_t stride = 0;
    if (QVTILECELL* cell = ReaderCell(*this, w.firstBand, 0))
      if (cell->tile) stride = cell->tile->bytesPerRow;
    MakeReaderFunctors(*this, stride);
  }
  if (!ISVALID()) return;
  ReserveAll(*this);
}

QVTILEREADER::~QVTILEREADER() {
  if (state != QVMOVER_RELEASED) RELEASE();
  DestroyReaderFunctors(*this);
  delete output;
  delete view;
  qvfree(bandCells);
  qvfree(bandTiles);
  qvfree(bandData);
  qvfree(offsets);
}

int16_t QVTILEREADER::ISVALID() const {
  if (!output || !context || !grid) return 0;
  if (tilesPerBand == 0) return 1;
  return int16_t(bandCells && bandTiles && bandData && offsets && functors[0] &&
                 (tilesPerBand <= 2 || functors[1]) && (tilesPerBand <= 1 || functors[2]));
}

QVBUFFER* QVTILEREADER::NEXTROW() {
  if (!output) return nullptr;
  if (unlockPending) UnlockBand(*this);
  if (state == QVMOVER_RELEASED || !ISVALID()) {
    ZeroRow(*this);
    return output;
  }
  current += walk.step;
  state = QVMOVER_MOVING;
  if (tilesPerBand == 0 || current < walk.regionLo || current > walk.regionHi) {
    ZeroRow(*this);  // outside the plane
    return output;
  }
  if (newBand) StartBand(*this, current / walk.tileAlong);
  QVBUFFER* row = nullptr;
  if (bandDirect) row = DeliverDirect(*this);
  if (!row) {
    if (bandDirect) ZeroRow(*this);
    DeliverCopy(*this);
    row = output;
  }
  if (current == bandEnd) EndBand(*this);
  return row;
}

int32_t QVTILEREADER::ROWSREMAINING() { return Saturate((int64_t(walk.last) - current) * walk.step); }

void QVTILEREADER::RESTORE() {
  UnlockBand(*this);
  LowerRemaining(*this);
  current = walk.first - walk.step;
  bandIndex = -1;
  newBand = 1;
  if (ISVALID()) ReserveAll(*this);
  state = QVMOVER_MADE;
}

void QVTILEREADER::RELEASE() {
  if (state > 1) LowerRemaining(*this);
  UnlockBand(*this);
  state = QVMOVER_RELEASED;
}

int16_t QVTILEREADER::STATE() { return state; }
