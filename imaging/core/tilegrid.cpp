// Tile grids: the cells of one plane of a pixel store, each a tile and its rectangle. A blank grid
// gives every cell a blank tile; a copy shares the tiles of another grid (raising their share
// counts); a file grid lays a tile over every tile or strip of an image file. The grid makes its
// tiles private before they are written and hands out the tile reader and writer.
#include <algorithm>
#include <cstring>
#include <new>

#include "qv/qvfilereader.h"
#include "qv/qvimgstore.h"
#include "qv/qvlibrary.h"
#include "qv/qvtile.h"
#include "qv/qvtilegrid.h"

namespace {

// Tile sides are held to this, so that a run of one tile's elements fits the 16-bit counts of
// the row transfers.
constexpr int32_t kMaxTileSide = 32767;

// Cells beyond this are not attempted: their table alone would not fit the address space sensibly.
constexpr int64_t kMaxCells = int64_t(1) << 28;

int32_t CeilDiv(int32_t a, int32_t b) { return int32_t((int64_t(a) + b - 1) / b); }

// The tile's column count raised until a tile row fills whole 32-bit words, within the side limit.
int32_t AlignedColumns(int32_t columns, int32_t bits) {
  if (bits <= 0) return columns;
  int32_t c = columns;
  while (c <= kMaxTileSide && (int64_t(c) * bits) % 32 != 0) ++c;
  if (c > kMaxTileSide) {
    c = kMaxTileSide;
    while (c > 1 && (int64_t(c) * bits) % 32 != 0) --c;
  }
  return c;
}

int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

int64_t RowBytes(int64_t columns, int32_t bits) { return (columns * bits + 31) / 32 * 4; }

// The tile readers and writers lock a whole band of tiles at a time: a row of tiles, or a column
// of them when the walk is transposed. So that a band stays within kBandBytes whatever the plane's
// size, a tile of a plane that wide is made lower, and one of a plane that tall narrower; the other
// side then grows, within the same bound, to keep about the tile's bytes. A single row or a single
// 32-bit word of columns is the least a tile keeps. A plane held in one tile keeps it.
constexpr int64_t kBandBytes = int64_t(8) << 20;

QVSIZE BoundedBandTile(QVSIZE extent, QVSIZE tile, int32_t bits) {
  if (extent.first <= 0 || extent.second <= 0 || bits <= 0 || bits > 32) return tile;
  if (tile.first >= extent.first && tile.second >= extent.second) return tile;
  const int64_t rows = extent.first;
  const int64_t wordColumns = 32 / bits;  // columns of one 32-bit word (bits is 1, 8 or 32 here)
  auto rowBand = [&](int64_t r, int64_t c) { return r * RowBytes((extent.second + c - 1) / c * c, bits); };
  auto columnBand = [&](int64_t r, int64_t c) { return RowBytes(c, bits) * ((rows + r - 1) / r * r); };
  int64_t r = tile.first, c = tile.second;
  if (rowBand(r, c) <= kBandBytes && columnBand(r, c) <= kBandBytes) return tile;
  const int64_t tileBytes = r * RowBytes(c, bits);
  const int64_t mostRows = std::max<int64_t>(1, kBandBytes / RowBytes(extent.second, bits));
  const int64_t mostColumns =
      std::max<int64_t>(wordColumns, kBandBytes / (rows * 4) * 32 / bits / wordColumns * wordColumns);
  const bool lower = rowBand(r, c) > kBandBytes, narrower = columnBand(r, c) > kBandBytes;
  if (lower) r = std::min(r, mostRows);
  if (narrower) c = std::min(c, mostColumns);
  if (lower && !narrower) {
    c = std::clamp<int64_t>(tileBytes * 8 / (r * bits), c, mostColumns);
    c = std::max<int64_t>(wordColumns, c / wordColumns * wordColumns);
  } else if (narrower && !lower) {
    r = std::clamp<int64_t>(tileBytes / RowBytes(c, bits), r, mostRows);
  }
  r = std::clamp<int64_t>(r, 1, kMaxTileSide);
  c = std::clamp<int64_t>(c, 1, kMaxTileSide / wordColumns * wordColumns);
  return QVSIZE(int32_t(r), int32_t(c));
}

}  // namespace

// ---- construction ----

namespace qv::detail {

// Allocates the row table and the cells of a grid in one block: every cell without a tile and
// with the rectangle a blank grid of that tile size gives it.
bool AllocateCells(QVTILEGRID& grid) {
  const int32_t down = grid.tileCounts.first, across = grid.tileCounts.second;
  if (down <= 0 || across <= 0 || int64_t(down) * across > kMaxCells) return false;
  const size_t cells = size_t(down) * size_t(across);
  const size_t bytes = size_t(down) * sizeof(QVTILECELL*) + cells * sizeof(QVTILECELL);
  void* block = qvmalloc(bytes);
  if (!block) return false;
  auto** table = static_cast<QVTILECELL**>(block);
  auto* first = reinterpret_cast<QVTILECELL*>(table + down);
  for (int32_t i = 0; i < down; ++i) {
    table[i] = first + size_t(i) * size_t(across);
    for (int32_t j = 0; j < across; ++j) {
      QVTILECELL& cell = table[i][j];
      cell.tile = nullptr;
      // Corners in 64 bits: the last tile of a side near 2^31 reaches past it; its far corner is
      // held at the largest position.
      const int64_t r0 = int64_t(i) * grid.tileSize.first, c0 = int64_t(j) * grid.tileSize.second;
      const int64_t r1 = std::min<int64_t>(r0 + grid.tileSize.first - 1, INT32_MAX);
      const int64_t c1 = std::min<int64_t>(c0 + grid.tileSize.second - 1, INT32_MAX);
      cell.rect = QVRECT(int32_t(r0), int32_t(c0), int32_t(r1), int32_t(c1));
    }
  }
  grid.block = block;
  grid.rowTable = table;
  return true;
}

}  // namespace qv::detail

QVTILEGRID::QVTILEGRID(QVIMGSTORE* owner, QVSIZE extent, int16_t kind, QVSIZE size)
    : store(owner),
      tilingKind(kind),
      tileSize(size),
      tileCounts(0, 0),
      bitsPerElement(owner ? owner->BITSPERELEMENT() : 0),
      rowTable(nullptr),
      block(nullptr),
      covered(),
      reader(nullptr) {
  if (extent.first <= 0 || extent.second <= 0 || size.first <= 0 || size.second <= 0) return;
  tileCounts = QVSIZE(CeilDiv(extent.first, size.first), CeilDiv(extent.second, size.second));
  if (!qv::detail::AllocateCells(*this)) {
    tileCounts = QVSIZE(0, 0);
    return;
  }
  covered = QVRECT(0, 0, int32_t(int64_t(tileCounts.first) * size.first - 1),
                   int32_t(int64_t(tileCounts.second) * size.second - 1));
  for (int32_t i = 0; i < tileCounts.first; ++i)
    for (int32_t j = 0; j < tileCounts.second; ++j) rowTable[i][j].tile = new QVTILE(bitsPerElement, size);
}

QVTILEGRID::QVTILEGRID(QVIMGSTORE* owner, const QVTILEGRID& other)
    : store(owner),
      tilingKind(other.tilingKind),
      tileSize(other.tileSize),
      tileCounts(other.tileCounts),
      bitsPerElement(other.bitsPerElement),
      rowTable(nullptr),
      block(nullptr),
      covered(other.covered),
      reader(nullptr) {
  if (!other.rowTable || !qv::detail::AllocateCells(*this)) {
    tileCounts = QVSIZE(0, 0);
    covered = QVRECT();
    return;
  }
  for (int32_t i = 0; i < tileCounts.first; ++i)
    for (int32_t j = 0; j < tileCounts.second; ++j) {
      rowTable[i][j] = other.rowTable[i][j];
      if (QVTILE* tile = rowTable[i][j].tile) ++tile->shareCount;
    }
}

QVTILEGRID::QVTILEGRID(QVIMGSTORE* owner, QVFILEREADERBASE* file, int32_t, int32_t)
    : store(owner),
      tilingKind(0),
      tileSize(0, 0),
      tileCounts(0, 0),
      bitsPerElement(owner ? owner->BITSPERELEMENT() : 0),
      rowTable(nullptr),
      block(nullptr),
      covered(),
      reader(file) {
  if (!reader) return;
  ++*reader->REFCOUNT();
  // The reader's answers describe a hostile file as readily as a sound one: the tiling must cover
  // the image exactly, and every tile must lie inside its cell and hold the image's part of it.
  const QVSIZE image = reader->SIZE(0);
  const QVSIZE size = reader->TILESIZE();
  const QVSIZE counts = reader->TILECOUNTS();
  if (image.first <= 0 || image.second <= 0) return;
  if (size.first <= 0 || size.second <= 0 || size.first > kMaxTileSide || size.second > kMaxTileSide) return;
  if (counts.first != CeilDiv(image.first, size.first) || counts.second != CeilDiv(image.second, size.second))
    return;
  tilingKind = reader->TILING();
  tileSize = size;
  tileCounts = counts;
  if (!qv::detail::AllocateCells(*this)) {
    tileCounts = QVSIZE(0, 0);
    return;
  }
  covered = QVRECT(0, 0, image.first - 1, image.second - 1);
  const int64_t cells = int64_t(counts.first) * counts.second;
  QVSIZE position(0, 0);
  for (int64_t visited = 0; visited < cells && position.first >= 0 && position.second >= 0; ++visited) {
    QVTILECELL* cell = TILEAT(position);
    if (cell && !cell->tile) {
      const int32_t r0 = cell->rect.a0, c0 = cell->rect.b0;
      const int32_t needRows = image.first - r0 < size.first ? image.first - r0 : size.first;
      const int32_t needColumns = image.second - c0 < size.second ? image.second - c0 : size.second;
      auto* tile = new QVTILE(bitsPerElement, reader, reader->TILEINDEX(position));
      if (tile && tile->ROWS() >= needRows && tile->ROWS() <= size.first && tile->COLUMNS() >= needColumns &&
          tile->COLUMNS() <= size.second) {
        cell->tile = tile;
        cell->rect = QVRECT(r0, c0, r0 + tile->ROWS() - 1, c0 + tile->COLUMNS() - 1);
      } else {
        delete tile;
      }
    }
    position = reader->NEXTTILE(position);
  }
}

QVTILEGRID::~QVTILEGRID() {
  if (rowTable) {
    for (int32_t i = 0; i < tileCounts.first; ++i)
      for (int32_t j = 0; j < tileCounts.second; ++j) {
        QVTILE*& tile = rowTable[i][j].tile;
        if (!tile) continue;
        if (tile->shareCount > 1)
          --tile->shareCount;
        else
          delete tile;
        tile = nullptr;
      }
  }
  qvfree(block);
  block = nullptr;
  rowTable = nullptr;
  // The grid's own reference goes after the tiles', so the reader outlives every tile over it.
  if (reader && --*reader->REFCOUNT() == 0) delete reader;
  reader = nullptr;
}

QVTILEGRID* QVNEWTILEGRID(QVIMGSTORE* store, QVSIZE extent, int16_t tilingKind, QVSIZE tileSize) {
  if (!store) return nullptr;
  if (tilingKind != 0 && tileSize.first > 0 && tileSize.second > 0) {
    tileSize.first = Clamp(tileSize.first, 1, kMaxTileSide);
    tileSize.second = AlignedColumns(Clamp(tileSize.second, 1, kMaxTileSide), store->BITSPERELEMENT());
  } else {
    // (width, height) in the table, row-first here.
    tileSize = QVIMGDEFAULTTILESIZE(store->pixTyp ? *store->pixTyp : QVPIXTYP(0)).TRANSPOSED();
    tilingKind = 3;
    if (tileSize.first <= 0 || tileSize.second <= 0) return nullptr;
  }
  tileSize = BoundedBandTile(extent, tileSize, store->BITSPERELEMENT());
  auto* grid = new QVTILEGRID(store, extent, tilingKind, tileSize);
  if (grid && !grid->ISVALID()) {
    delete grid;
    return nullptr;
  }
  return grid;
}

QVTILEGRID* QVNEWFILETILEGRID(QVIMGSTORE* store, QVFILEREADERBASE* file, int32_t plane, int32_t index) {
  auto* grid = new QVTILEGRID(store, file, plane, index);
  // A file grid may lack the tiles its reader described inconsistently; it needs its cells.
  if (grid && !grid->rowTable) {
    delete grid;
    return nullptr;
  }
  return grid;
}

// ---- operations ----

ChanCodec* QVTILEGRID::ENCODER() {
  QVTILECELL* cell = TILEAT(QVSIZE(0, 0));
  return cell && cell->tile ? cell->tile->encoder : nullptr;
}

void QVTILEGRID::SETENCODER(ChanCodec* encoder) {
  if (!rowTable) return;
  for (int32_t i = 0; i < tileCounts.first; ++i)
    for (int32_t j = 0; j < tileCounts.second; ++j)
      if (QVTILE* tile = rowTable[i][j].tile) tile->SETENCODER(encoder);
}

QVTILEREADER* QVTILEGRID::NEWREADER(int32_t band, int32_t plane, QVPIXARRAYREADCXT* owner) {
  auto* mover = new QVTILEREADER(owner, plane, band, this);
  if (mover && !mover->ISVALID()) {
    delete mover;
    return nullptr;
  }
  return mover;
}

QVTILEWRITER* QVTILEGRID::NEWWRITER(QVIMGSTORESINK* owner, QVWRITEMODE mode, int32_t plane) {
  auto* writer = new QVTILEWRITER(owner, this, mode, plane);
  if (writer && !writer->ISVALID()) {
    delete writer;
    return nullptr;
  }
  return writer;
}

QVSIZE QVTILEGRID::TILEINDEX(QVSIZE position) const {
  if (tileSize.first <= 0 || tileSize.second <= 0) return QVSIZE(0, 0);
  return QVSIZE(position.first / tileSize.first, position.second / tileSize.second);
}

QVTILECELL* QVTILEGRID::TILEAT(QVSIZE index) const {
  if (!rowTable || index.first < 0 || index.second < 0 || index.first >= tileCounts.first ||
      index.second >= tileCounts.second)
    return nullptr;
  return &rowTable[index.first][index.second];
}

QVBITPTR QVTILEGRID::PIXELADDRESS(const QVTILECELL& cell, QVSIZE position, void* data) const {
  const int32_t r = position.first - cell.rect.a0, c = position.second - cell.rect.b0;
  const int32_t bytesPerRow = cell.tile ? cell.tile->bytesPerRow : 0;
  auto* base = static_cast<uint8_t*>(data) + int64_t(r) * bytesPerRow;
  return QVMAKEBITPTR(base, uint32_t(int64_t(c) * bitsPerElement));
}

QVBITPTR QVTILEGRID::PIXELADDRESS(const QVTILECELL& cell, QVSIZE position) const {
  return PIXELADDRESS(cell, position, cell.tile ? cell.tile->RAWDATA() : nullptr);
}

QVTILE* QVTILEGRID::MAKEPRIVATE(QVSIZE index, int16_t discard) {
  QVTILECELL* cell = TILEAT(index);
  if (!cell || !cell->tile) return nullptr;
  QVTILE* tile = cell->tile;
  // Attached memory is the caller's block, which every holder writes in place.
  if (tile->shareCount <= 1 || (tile->flags & QVTILE_ATTACHED)) return tile;
  // The copy is made before the shared tile is let go, so that running out of memory leaves the
  // cell, the shared tile and its share count as they were.
  auto* copy = new QVTILE(*tile, discard);
  if (!copy || !copy->ISCOMPLETE()) {
    delete copy;
    return nullptr;
  }
  --tile->shareCount;
  cell->tile = copy;
  return copy;
}

int16_t QVTILEGRID::ISVALID() const {
  if (!rowTable) return 0;
  for (int32_t i = 0; i < tileCounts.first; ++i)
    for (int32_t j = 0; j < tileCounts.second; ++j)
      if (!rowTable[i][j].tile) return 0;
  return 1;
}

QVRECT QVTILEGRID::COVERED() const { return covered; }
