// Pixel accessors over an image's tiles. Single pixels and windows go through a row table per
// cached tile (a small least-recently-used cache of locked tiles, LOCATE); runs along a row go
// through the band cache, which holds the tile row of the run locked. The window classes read
// windows with edge rules (outside, clamped, mirrored, wrapped) and write windows, rows and fills
// clipped to the image, for 1-, 8- and 32-bit pixels. A write accessor makes tiles private first.
#include <algorithm>
#include <climits>
#include <cstring>

#include "core_private.h"
#include "qv/qvimg.h"
#include "qv/qvimgaccess.h"
#include "qv/qvimgstore.h"
#include "qv/qvtile.h"
#include "qv/qvtilegrid.h"

namespace {

using qv::detail::AccessBandEntry;
using qv::detail::AccessTileEntry;

// The bit tables of 1-bit pixels, indexed by a pixel's place i in a 32-bit word: its bit number
// (pixel 0 is the high bit of the first byte), that bit alone, and every bit but that one.
struct BitTables {
  uint32_t number[32];
  uint32_t mask[32];
  uint32_t clear[32];
  constexpr BitTables() : number(), mask(), clear() {
    for (int i = 0; i < 32; ++i) {
      number[i] = uint32_t(7 - i % 8 + 8 * (i / 8));
      mask[i] = 1u << number[i];
      clear[i] = ~mask[i];
    }
  }
};
constexpr BitTables kBitTables;

int32_t ShiftOf(int32_t bits) { return bits == 1 ? 5 : (bits == 8 ? 2 : 0); }

AccessTileEntry* EntryOf(QVLISTNODE* node) { return reinterpret_cast<AccessTileEntry*>(node); }

// ---- pixels of one image row, addressed from the row's first pixel ----

template <int Bits>
inline uint32_t GetPixel(const uint8_t* row, int32_t x) {
  if constexpr (Bits == 1) {
    return (row[x >> 3] >> (7 - (x & 7))) & 1u;
  } else if constexpr (Bits == 8) {
    return row[x];
  } else {
    uint32_t v;
    std::memcpy(&v, row + 4 * int64_t(x), 4);
    return v;
  }
}

template <int Bits>
inline void SetPixel(uint8_t* row, int64_t x, uint32_t v) {
  if constexpr (Bits == 1) {
    uint8_t bit = uint8_t(0x80u >> (x & 7));
    if (v)
      row[x >> 3] |= bit;
    else
      row[x >> 3] &= uint8_t(~bit);
  } else if constexpr (Bits == 8) {
    row[x] = uint8_t(v);
  } else {
    std::memcpy(row + 4 * x, &v, 4);
  }
}

// n pixels from (from, column a) to (to, column b); bit runs for 1-bit pixels. The short runs of
// small windows are moved pixel by pixel, which is faster than a call for a few bytes.
template <int Bits>
inline void CopyPixels(const uint8_t* from, int64_t a, uint8_t* to, int64_t b, int64_t n) {
  if (n <= 0) return;
  if constexpr (Bits == 1) {
    QVCOPYBITS(from + (a >> 3), int32_t(a & 7), to + (b >> 3), int32_t(b & 7), int32_t(n));
  } else {
    constexpr int64_t kBytes = Bits / 8;
    const uint8_t* s = from + a * kBytes;
    uint8_t* d = to + b * kBytes;
    if (n * kBytes > 32) {
      std::memcpy(d, s, size_t(n * kBytes));
      return;
    }
    for (int64_t i = 0; i < n; ++i, s += kBytes, d += kBytes) std::memcpy(d, s, kBytes);
  }
}

template <int Bits>
inline void FillPixels(uint8_t* row, int64_t x, int64_t n, uint32_t v) {
  if (n <= 0) return;
  if constexpr (Bits == 1) {
    if (v)
      QVSETBITS(row + (x >> 3), uint32_t(x & 7), uint32_t(n));
    else
      QVCLEARBITS(row + (x >> 3), uint32_t(x & 7), uint32_t(n));
  } else if constexpr (Bits == 8) {
    std::memset(row + x, int(v & 0xFF), size_t(n));
  } else {
    uint8_t* at = row + 4 * x;
    for (int64_t i = 0; i < n; ++i, at += 4) std::memcpy(at, &v, 4);
  }
}

// The value a fill stands for in a pixel of that width.
template <int Bits>
inline uint32_t FillValue(int32_t fill) {
  if constexpr (Bits == 1) return fill != 0 ? 1u : 0u;
  if constexpr (Bits == 8) return uint32_t(fill) & 0xFFu;
  return uint32_t(fill);
}

// Maps a coordinate outside 0..n-1 by an edge mode; the answer may still lie outside.
inline int64_t MapEdge(int64_t v, int64_t n, int16_t mode) {
  switch (mode) {
    case 1:
      return v < 0 ? 0 : n - 1;
    case 2:
      return v < 0 ? -v : 2 * (n - 1) - v;
    case 3:
      return v < 0 ? v + n : v - n;
    default:
      return v;
  }
}

}  // namespace

// ---- the interface ----

QVIMGACCESS::~QVIMGACCESS() {}

// ---- the basic accessor ----

QVIMGBASICACCESS::QVIMGBASICACCESS(QVIMGREP* owner, int16_t accessMode)
    : bitNumbers(kBitTables.number),
      bitMasks(kBitTables.mask),
      bitClears(kBitTables.clear),
      mode(accessMode),
      image(owner) {
  if (!image || !image->store || !image->grid) return;
  store = image->store;
  grid = image->grid;
  bitsPerPixel = qv::PixTypInfo(image->pixtyp).bitsPerPixel;
  bytesPerPixel = qv::PixTypInfo(image->pixtyp).bytesPerPixel;
  shift = ShiftOf(bitsPerPixel);
  tileSize = image->tileSize;
  width = image->size.first;
  height = image->size.second;
  if (width <= 0 || height <= 0 || tileSize.first <= 0 || tileSize.second <= 0) {
    grid = nullptr;
    return;
  }
  lastImageWord = uint32_t(width - 1) >> shift;
  lastImageRow = height - 1;
  bytesPerTileRow = qv::PaddedRowBytes(tileSize.first, bitsPerPixel);
  // Row addresses count bytes from an image row's first pixel, so every tile must begin on a byte.
  if ((int64_t(tileSize.first) * bitsPerPixel) % 8 != 0) {
    grid = nullptr;
    return;
  }
  firstRowTable = static_cast<uint8_t**>(qvcalloc(size_t(height) * sizeof(uint8_t*)));
  rowTable = firstRowTable;
}

QVIMGBASICACCESS::~QVIMGBASICACCESS() {
  while (tileCache.count > 0) {
    AccessTileEntry* entry = EntryOf(tileCache.head.next);
    entry->node.UNLINK();
    if (entry->tile) entry->tile->UNLOCK(QVTILE_RAW);
    if (entry->rows != firstRowTable) qvfree(entry->rows);
    qvfree(entry);
  }
  qvfree(firstRowTable);
  ReleaseBand();
}

int32_t QVIMGBASICACCESS::LOCKEDTILES() const {
  int32_t n = 0;
  for (QVLISTNODE* node = tileCache.head.next; node && node != &tileCache.tail; node = node->next)
    if (EntryOf(node)->tile) ++n;
  for (int32_t i = 0; band && i < bandCount; ++i)
    if (band[i].tile) ++n;
  return n;
}

QVTILE* QVIMGBASICACCESS::TakeTile(int32_t tileRow, int32_t tileColumn, uint8_t** pixels) {
  *pixels = nullptr;
  QVSIZE index(tileRow, tileColumn);
  QVTILECELL* cell = grid->TILEAT(index);
  if (!cell || !cell->tile) return nullptr;
  QVTILE* tile = cell->tile;
  void* data;
  if (mode == 1) {
    tile = grid->MAKEPRIVATE(index, 0);
    if (!tile) return nullptr;  // the shared tile stays as it is; nothing is written into it
    data = tile->LOCKFORWRITE(QVTILE_RAW, 1);
  } else {
    data = tile->LOCK(QVTILE_RAW);
  }
  if (!data) return nullptr;  // no lock was taken
  *pixels = static_cast<uint8_t*>(data);
  return tile;
}

void* QVIMGBASICACCESS::LOCATE(int32_t wordColumn, int32_t row) {
  if (!grid || row < 0 || row > lastImageRow || wordColumn < 0 || uint32_t(wordColumn) > lastImageWord)
    return nullptr;
  int32_t x = int32_t(int64_t(wordColumn) << shift);
  int32_t tileRow = row / tileSize.second;
  int32_t tileColumn = x / tileSize.first;

  // Most recent first.
  for (QVLISTNODE* node = tileCache.tail.prev; node && node != &tileCache.head; node = node->prev) {
    AccessTileEntry* entry = EntryOf(node);
    if (entry->tile && entry->tileRow == tileRow && entry->tileColumn == tileColumn) {
      if (node != tileCache.tail.prev) {
        node->UNLINK();
        node->LINKLAST(&tileCache);
      }
      rowTable = entry->rows;
      firstWord = entry->firstWord;
      lastWord = entry->lastWord;
      firstRow = entry->firstRow;
      lastRow = entry->lastRow;
      tileFirstColumn = entry->firstColumn;
      tileLastColumn = entry->lastColumn;
      return rowTable[row];
    }
  }

  // A miss: an emptied entry, a new one while below the capacity, else the least recently used.
  AccessTileEntry* entry = nullptr;
  for (QVLISTNODE* node = tileCache.head.next; node && node != &tileCache.tail; node = node->next)
    if (!EntryOf(node)->tile) {
      entry = EntryOf(node);
      break;
    }
  if (!entry && tileCache.count < tileCapacity) {
    bool firstFree = firstRowTable != nullptr;
    for (QVLISTNODE* node = tileCache.head.next; node && node != &tileCache.tail; node = node->next)
      if (EntryOf(node)->rows == firstRowTable) firstFree = false;
    uint8_t** rows =
        firstFree ? firstRowTable : static_cast<uint8_t**>(qvcalloc(size_t(height) * sizeof(uint8_t*)));
    void* block = rows ? qvcalloc(sizeof(AccessTileEntry)) : nullptr;
    if (block) {
      entry = new (block) AccessTileEntry();
      entry->rows = rows;
      entry->node.LINKLAST(&tileCache);
    } else if (rows && rows != firstRowTable) {
      qvfree(rows);
    }
  }
  if (!entry && tileCache.count > 0) entry = EntryOf(tileCache.head.next);
  if (!entry) return nullptr;

  // Empty the entry of its old tile.
  if (entry->tile) {
    entry->tile->UNLOCK(QVTILE_RAW);
    entry->tile = nullptr;
  }
  for (int32_t r = entry->firstRow; r >= 0 && r <= entry->lastRow; ++r) entry->rows[r] = nullptr;
  entry->tileRow = entry->tileColumn = -1;
  entry->firstRow = 0;
  entry->lastRow = -1;
  if (&entry->node != tileCache.tail.prev) {
    entry->node.UNLINK();
    entry->node.LINKLAST(&tileCache);
  }
  rowTable = entry->rows;

  uint8_t* pixels = nullptr;
  QVTILE* tile = TakeTile(tileRow, tileColumn, &pixels);
  if (!tile) {
    tileFirstColumn = 1;
    tileLastColumn = 0;
    firstWord = 1;
    lastWord = 0;
    return nullptr;
  }
  // The tile's own size bounds what the row table may reach, whatever the grid's tile size says.
  int64_t first = int64_t(tileRow) * tileSize.second;
  int64_t rowsHeld = std::min<int64_t>(tileSize.second, tile->ROWS());
  int64_t left = int64_t(tileColumn) * tileSize.first;
  int64_t columnsHeld = std::min<int64_t>(tileSize.first, tile->COLUMNS());
  int64_t last = std::min<int64_t>(first + rowsHeld - 1, lastImageRow);
  int64_t right = std::min<int64_t>(left + columnsHeld - 1, int64_t(width) - 1);
  if (last < row || right < x) {
    tile->UNLOCK(QVTILE_RAW);
    tileFirstColumn = 1;
    tileLastColumn = 0;
    firstWord = 1;
    lastWord = 0;
    return nullptr;
  }
  entry->tile = tile;
  entry->tileRow = tileRow;
  entry->tileColumn = tileColumn;
  entry->firstRow = int32_t(first);
  entry->lastRow = int32_t(last);
  entry->firstColumn = int32_t(left);
  entry->lastColumn = int32_t(right);
  entry->firstWord = uint32_t(left >> shift);
  entry->lastWord = uint32_t(right >> shift);
  uint8_t* start = pixels - left * bitsPerPixel / 8;
  for (int64_t r = first; r <= last; ++r, start += tile->bytesPerRow) entry->rows[r] = start;
  firstRow = entry->firstRow;
  lastRow = entry->lastRow;
  tileFirstColumn = entry->firstColumn;
  tileLastColumn = entry->lastColumn;
  firstWord = entry->firstWord;
  lastWord = entry->lastWord;
  return rowTable[row];
}

void QVIMGBASICACCESS::RELEASETILES() {
  for (QVLISTNODE* node = tileCache.head.next; node && node != &tileCache.tail; node = node->next) {
    AccessTileEntry* entry = EntryOf(node);
    if (entry->tile) entry->tile->UNLOCK(QVTILE_RAW);
    entry->tile = nullptr;
    entry->tileRow = entry->tileColumn = -1;
    for (int32_t r = entry->firstRow; r >= 0 && r <= entry->lastRow; ++r) entry->rows[r] = nullptr;
    entry->firstRow = 0;
    entry->lastRow = -1;
  }
  firstRow = lastRow = -1;
  tileFirstColumn = 1;
  tileLastColumn = 0;
  firstWord = 1;
  lastWord = 0;
  ReleaseBand();
}

void QVIMGBASICACCESS::SETTILELIMIT(int32_t capacity) {
  tileCapacity = capacity < 1 ? 1 : capacity;
  // Entries beyond the new capacity go at once, least recently used first, so that no more tiles
  // than that stay locked.
  while (tileCache.count > tileCapacity) {
    AccessTileEntry* entry = EntryOf(tileCache.head.next);
    entry->node.UNLINK();
    if (entry->tile) entry->tile->UNLOCK(QVTILE_RAW);
    for (int32_t r = entry->firstRow; r >= 0 && r <= entry->lastRow; ++r) entry->rows[r] = nullptr;
    if (entry->rows != firstRowTable) qvfree(entry->rows);
    qvfree(entry);
  }
  // The current table may have gone with its entry; the accessor's own table stands in for it,
  // and no tile is current, so the next pixel locates its tile again.
  rowTable = firstRowTable;
  firstRow = lastRow = -1;
  tileFirstColumn = 1;
  tileLastColumn = 0;
  firstWord = 1;
  lastWord = 0;
}

// ---- runs through the band cache ----

void QVIMGBASICACCESS::ReleaseBand() {
  for (int32_t i = 0; band && i < bandCount; ++i)
    if (band[i].tile) band[i].tile->UNLOCK(QVTILE_RAW);
  qvfree(band);
  band = nullptr;
  bandCount = 0;
  bandFirstRow = -1;
  bandLastRow = 0;
  runFirst = -1;
  runLast = 0;
}

bool QVIMGBASICACCESS::HoldBand(int32_t y) {
  if (band && y >= bandFirstRow && y <= bandLastRow) return true;
  ReleaseBand();
  int32_t across = image->tileCount.first;
  if (across <= 0) return false;
  band = static_cast<AccessBandEntry*>(qvcalloc(size_t(across) * sizeof(AccessBandEntry)));
  if (!band) return false;
  bandCount = across;
  int32_t tileRow = y / tileSize.second;
  bandFirstRow = tileRow * tileSize.second;
  bandLastRow = int32_t(std::min<int64_t>(int64_t(bandFirstRow) + tileSize.second - 1, lastImageRow));
  for (int32_t j = 0; j < across; ++j) band[j].tile = TakeTile(tileRow, j, &band[j].pixels);
  return true;
}

bool QVIMGBASICACCESS::PrepareRun(int32_t x, int32_t y, int32_t count) {
  if (!grid || count <= 0 || x < 0 || x >= width || y < 0 || y >= height) return false;
  if (!HoldBand(y)) return false;
  int32_t end = int32_t(std::min<int64_t>(int64_t(x) + count, width) - 1);
  if (x == runFirst && end == runLast) return true;
  runFirst = x;
  runLast = end;
  runFirstEntry = x / tileSize.first;
  runLastEntry = std::min(end / tileSize.first, bandCount - 1);
  for (int32_t k = runFirstEntry; k <= runLastEntry; ++k) {
    int64_t left = int64_t(k) * tileSize.first;
    int64_t from = std::max<int64_t>(x, left);
    int64_t to = std::min<int64_t>(end, left + tileSize.first - 1);
    // Bits for 1-bit pixels, bytes otherwise.
    int64_t unit = bytesPerPixel < 0 ? 1 : bytesPerPixel;
    band[k].offset = int32_t((from - left) * unit);
    band[k].length = int32_t((to - from + 1) * unit);
  }
  return true;
}

namespace {

// The bytes (or bits) of a band entry's run that lie inside its tile's row and rows: a tile whose
// own size is smaller than the grid's gives what it has.
int32_t UsableLength(const AccessBandEntry& entry, int32_t bitsPerPixel, int32_t rowInBand) {
  if (!entry.tile || !entry.pixels || rowInBand >= entry.tile->ROWS()) return 0;
  int64_t columns = entry.tile->COLUMNS();
  int64_t limit = bitsPerPixel == 1 ? columns : columns * bitsPerPixel / 8;
  int64_t usable = std::min<int64_t>(entry.length, limit - entry.offset);
  return usable > 0 ? int32_t(usable) : 0;
}

}  // namespace

void QVIMGBASICACCESS::READ(int32_t x, int32_t y, int32_t count, void* destination) {
  if (!destination || !PrepareRun(x, y, count)) return;
  int32_t rowInBand = y - bandFirstRow;
  auto* out = static_cast<uint8_t*>(destination);
  int64_t at = 0;  // bits for 1-bit pixels, bytes otherwise
  for (int32_t k = runFirstEntry; k <= runLastEntry; ++k) {
    const AccessBandEntry& entry = band[k];
    int32_t usable = UsableLength(entry, bitsPerPixel, rowInBand);
    const uint8_t* row = entry.pixels ? entry.pixels + int64_t(entry.tile->bytesPerRow) * rowInBand : nullptr;
    if (bytesPerPixel < 0) {
      if (usable > 0) QVCOPYBITS(row, entry.offset, out, int32_t(at), usable);
      if (usable < entry.length) QVCLEARBITS(out, uint32_t(at + usable), uint32_t(entry.length - usable));
    } else {
      if (usable > 0) std::memcpy(out + at, row + entry.offset, size_t(usable));
      if (usable < entry.length) std::memset(out + at + usable, 0, size_t(entry.length - usable));
    }
    at += entry.length;
  }
}

void QVIMGBASICACCESS::WRITE(int32_t x, int32_t y, int32_t count, const void* source) {
  if (mode != 1 || !source || !PrepareRun(x, y, count)) return;
  int32_t rowInBand = y - bandFirstRow;
  auto* in = static_cast<const uint8_t*>(source);
  int64_t at = 0;
  for (int32_t k = runFirstEntry; k <= runLastEntry; ++k) {
    const AccessBandEntry& entry = band[k];
    int32_t usable = UsableLength(entry, bitsPerPixel, rowInBand);
    if (usable > 0) {
      uint8_t* row = entry.pixels + int64_t(entry.tile->bytesPerRow) * rowInBand;
      if (bytesPerPixel < 0)
        QVCOPYBITS(in, int32_t(at), row, entry.offset, usable);
      else
        std::memcpy(row + entry.offset, in + at, size_t(usable));
    }
    at += entry.length;
  }
}

void QVIMGBASICACCESS::FILL(int32_t x, int32_t y, int32_t count, int32_t value) {
  if (mode != 1 || !PrepareRun(x, y, count)) return;
  int32_t rowInBand = y - bandFirstRow;
  for (int32_t k = runFirstEntry; k <= runLastEntry; ++k) {
    const AccessBandEntry& entry = band[k];
    int32_t usable = UsableLength(entry, bitsPerPixel, rowInBand);
    if (usable <= 0) continue;
    uint8_t* row = entry.pixels + int64_t(entry.tile->bytesPerRow) * rowInBand;
    switch (bitsPerPixel) {
      case 1:
        FillPixels<1>(row, entry.offset, usable, FillValue<1>(value));
        break;
      case 8:
        FillPixels<8>(row, entry.offset, usable, FillValue<8>(value));
        break;
      case 32:
        FillPixels<32>(row, entry.offset / 4, usable / 4, FillValue<32>(value));
        break;
      default:
        break;
    }
  }
}

// ---- window operations of the basic accessor: none ----

void QVIMGBASICACCESS::SETWINDOW(int16_t, int16_t, int32_t, int32_t) {}
int32_t QVIMGBASICACCESS::BUFFERSIZE() { return 0; }
int16_t QVIMGBASICACCESS::GETWINDOW(int32_t, int32_t, void*) { return 0; }
void QVIMGBASICACCESS::FILLWINDOW(int32_t, int32_t, int32_t) {}
void QVIMGBASICACCESS::WRITEFROM(int32_t, int32_t, QVF*) {}
void QVIMGBASICACCESS::PUTWINDOW(int32_t, int32_t, const void*) {}
QVFRECT* QVIMGBASICACCESS::NEWRECTFILTER(int32_t*, int32_t*) { return nullptr; }
void QVIMGBASICACCESS::PUTROW(int32_t, int32_t, const void*) {}

// ---- windows ----

namespace qv::detail {

// The window work of the three pixel widths, over the accessor's row tables.
template <int Bits>
struct WindowWork {
  QVIMGWINDOWACCESS& a;

  // The address of image row y's pixel 0 for the tile holding column x, with the last column that
  // tile covers; null (and the tile's last column) when the tile cannot be had.
  uint8_t* Row(int32_t x, int32_t y, int32_t& tileLast) {
    uint8_t* row = a.rowTable[y];
    if (!row || x < a.tileFirstColumn || x > a.tileLastColumn) {
      row = static_cast<uint8_t*>(a.LOCATE(int32_t(uint32_t(x) >> a.shift), y));
      if (!row) {
        tileLast = int32_t(std::min<int64_t>((int64_t(x) / a.tileSize.first + 1) * a.tileSize.first - 1,
                                             int64_t(a.width) - 1));
        return nullptr;
      }
    }
    tileLast = a.tileLastColumn;
    return row;
  }

  uint32_t Pixel(int32_t x, int32_t y) {
    int32_t last;
    uint8_t* row = Row(x, y, last);
    return row ? GetPixel<Bits>(row, x) : 0u;
  }

  // Bits from one window row to the next in the caller's buffer.
  int64_t StrideBits() const { return a.pad ? int64_t(a.ROWBYTES()) * 8 : int64_t(a.windowWidth) * Bits; }

  // The columns c0..c1 of image row y into the buffer from pixel index pos + (c0 - x) on, tile by
  // tile; pixels of a tile that cannot be had read as 0.
  void CopyColumns(int32_t x, int64_t c0, int64_t c1, int32_t y, uint8_t* out, int64_t pos) {
    for (int64_t c = c0; c <= c1;) {
      int32_t tileLast;
      uint8_t* row = Row(int32_t(c), y, tileLast);
      int64_t end = std::min<int64_t>(c1, tileLast);
      if (row)
        CopyPixels<Bits>(row, c, out, pos + (c - x), end - c + 1);
      else
        FillPixels<Bits>(out, pos + (c - x), end - c + 1, 0);
      c = end + 1;
    }
  }

  // A window wholly inside the current tile, the common case of a sweep: its rows straight from
  // the row table, with no further test. False when the window is anywhere else.
  bool GetFromCurrentTile(int32_t x, int32_t y, uint8_t* out) {
    if constexpr (Bits == 1) {
      return false;
    } else {
      const int32_t ww = a.windowWidth, wh = a.windowHeight;
      if (x < a.tileFirstColumn || int64_t(x) + ww - 1 > a.tileLastColumn || y < a.firstRow ||
          int64_t(y) + wh - 1 > a.lastRow)
        return false;
      const int64_t step = Bits == 32 ? 4 * int64_t(ww) : (a.pad ? (int64_t(ww) + 3) / 4 * 4 : ww);
      if (Bits == 8 && step != ww) std::memset(out, 0, size_t(a.bufferSize));  // pad bytes
      uint8_t* const* table = a.rowTable;
      for (int32_t j = 0; j < wh; ++j, out += step) CopyPixels<Bits>(table[y + j], x, out, 0, ww);
      return true;
    }
  }

  int16_t Get(int32_t x, int32_t y, uint8_t* out) {
    if (!out || !a.grid) return 0;
    const int64_t width = a.width;
    const int64_t height = a.height;
    const int64_t stride = StrideBits();
    const int32_t ww = a.windowWidth;
    if (x >= 0 && y >= 0 && int64_t(x) + ww <= width && int64_t(y) + a.windowHeight <= height) {
      // The window inside the image: a window row that lies in the current tile is copied straight
      // from the row table; any other row goes tile by tile. Only packed bits and pad bytes need
      // the buffer cleared first.
      if (Bits == 1 || (Bits == 8 && a.pad && ww % 4 != 0)) std::memset(out, 0, size_t(a.bufferSize));
      const int32_t last = x + ww - 1;
      const int64_t step = stride / 8;  // bytes between window rows (packed bits: see below)
      uint8_t* d = out;
      for (int32_t j = 0; j < a.windowHeight; ++j) {
        uint8_t* row = a.rowTable[y + j];
        bool held = row && x >= a.tileFirstColumn && last <= a.tileLastColumn;
        if constexpr (Bits == 1) {
          if (held)
            CopyPixels<1>(row, x, out, stride * j, ww);
          else
            CopyColumns(x, x, last, y + j, out, stride * j);
        } else {
          if (held)
            CopyPixels<Bits>(row, x, d, 0, ww);
          else
            CopyColumns(x, x, last, y + j, d, 0);
          d += step;
        }
      }
      return 0;
    }
    std::memset(out, 0, size_t(a.bufferSize));
    int16_t outside = 0;
    // The columns of the window that lie inside the image.
    int64_t in0 = std::max<int64_t>(x, 0);
    int64_t in1 = std::min<int64_t>(int64_t(x) + a.windowWidth, width) - 1;
    for (int32_t j = 0; j < a.windowHeight; ++j) {
      int64_t pos = stride * j / Bits;  // pixel index of the row's first pixel in the buffer
      int64_t yy = int64_t(y) + j;
      bool rowInside = yy >= 0 && yy < height;
      int64_t my = rowInside ? yy : MapEdge(yy, height, a.verticalMode);
      if (!rowInside) outside = 1;
      if (my < 0 || my >= height) {
        FillRun(out, pos, a.windowWidth, FillValue<Bits>(a.rowFill));
        continue;
      }
      CopyColumns(x, in0, in1, int32_t(my), out, pos);
      // Columns outside, mapped one by one.
      if (in0 > int64_t(x) || in1 < int64_t(x) + a.windowWidth - 1) {
        outside = 1;
        for (int32_t i = 0; i < a.windowWidth; ++i) {
          int64_t xx = int64_t(x) + i;
          if (xx >= in0 && xx <= in1) continue;
          int64_t mx = MapEdge(xx, width, a.horizontalMode);
          uint32_t v =
              (mx < 0 || mx >= width) ? FillValue<Bits>(a.columnFill) : Pixel(int32_t(mx), int32_t(my));
          SetPixel<Bits>(out, pos + i, v);
        }
      }
    }
    return outside;
  }

  static void FillRun(uint8_t* out, int64_t pos, int64_t n, uint32_t v) { FillPixels<Bits>(out, pos, n, v); }

  // Writes rows of n pixels at (x, y + j) from the buffer, row j at pixel index j × stride; only
  // the first `available` pixels of the buffer are taken. Pixels outside the image are skipped.
  void Put(int32_t x, int32_t y, const uint8_t* in, int32_t rows, int64_t strideBits, int64_t available) {
    if (!in || !a.grid || a.mode != 1) return;
    const int64_t width = a.width;
    int64_t in0 = std::max<int64_t>(x, 0);
    int64_t in1 = std::min<int64_t>(int64_t(x) + a.windowWidth, width) - 1;
    if (in0 > in1) return;
    for (int32_t j = 0; j < rows; ++j) {
      int64_t yy = int64_t(y) + j;
      if (yy < 0 || yy >= a.height) continue;
      int64_t pos = strideBits * j / Bits;
      int64_t last = std::min<int64_t>(in1, int64_t(x) + (available - pos) - 1);
      for (int64_t c = in0; c <= last;) {
        int32_t tileLast;
        uint8_t* row = Row(int32_t(c), int32_t(yy), tileLast);
        int64_t end = std::min<int64_t>(last, tileLast);
        if (row) CopyPixels<Bits>(in, pos + (c - x), row, c, end - c + 1);
        c = end + 1;
      }
    }
  }

  void Fill(int32_t x, int32_t y, int32_t value) {
    if (!a.grid || a.mode != 1) return;
    int64_t in0 = std::max<int64_t>(x, 0);
    int64_t in1 = std::min<int64_t>(int64_t(x) + a.windowWidth, a.width) - 1;
    int64_t r0 = std::max<int64_t>(y, 0);
    int64_t r1 = std::min<int64_t>(int64_t(y) + a.windowHeight, a.height) - 1;
    uint32_t v = FillValue<Bits>(value);
    for (int64_t yy = r0; yy <= r1; ++yy)
      for (int64_t c = in0; c <= in1;) {
        int32_t tileLast;
        uint8_t* row = Row(int32_t(c), int32_t(yy), tileLast);
        int64_t end = std::min<int64_t>(in1, tileLast);
        if (row) FillPixels<Bits>(row, c, end - c + 1, v);
        c = end + 1;
      }
  }
};

}  // namespace qv::detail

QVIMGWINDOWACCESS::QVIMGWINDOWACCESS(QVIMGREP* owner, int16_t accessMode, const QVSIZE& window,
                                     int16_t padRows)
    : QVIMGBASICACCESS(owner, accessMode),
      windowWidth(window.first),
      windowHeight(window.second),
      pad(padRows),
      lastColumn(width - 1),
      lastWindowRow(height - 1) {
  int64_t rowBytes = (int64_t(bitsPerPixel) * windowWidth + 7) / 8;
  if (pad) rowBytes = (rowBytes + 3) / 4 * 4;
  int64_t total = rowBytes * windowHeight;
  // A window whose buffer, or whose pixel count as one row, cannot be counted in 32 bits is not
  // served; the accessor then has no grid.
  if (windowWidth <= 0 || windowHeight <= 0 || total > INT32_MAX ||
      int64_t(windowWidth) * windowHeight > INT32_MAX / 32) {
    grid = nullptr;
    return;
  }
  bufferSize = int32_t(total);
}

QVIMGWINDOWACCESS::~QVIMGWINDOWACCESS() {}

int32_t QVIMGWINDOWACCESS::ROWBYTES() const {
  int32_t rowBytes = int32_t((int64_t(bitsPerPixel) * windowWidth + 7) / 8);
  return pad ? (rowBytes + 3) / 4 * 4 : rowBytes;
}

void QVIMGWINDOWACCESS::SETWINDOW(int16_t h, int16_t v, int32_t column, int32_t row) {
  horizontalMode = h;
  verticalMode = v;
  columnFill = column;
  rowFill = row;
}

int32_t QVIMGWINDOWACCESS::BUFFERSIZE() { return bufferSize; }

void QVIMGWINDOWACCESS::WRITEFROM(int32_t x, int32_t y, QVF* source) {
  if (!source || mode != 1) return;
  int32_t sourceBytes = source->BYTESPERROW();
  if (pad) {
    for (int32_t j = 0; j < windowHeight; ++j) {
      const void* row = source->GETNEXTROW();
      if (!row) return;
      PutRowLimited(x, y + j, row, sourceBytes);
    }
  } else {
    const void* row = source->GETNEXTROW();
    if (row) PutWindowLimited(x, y, row, sourceBytes);
  }
}

QVFRECT* QVIMGWINDOWACCESS::NEWRECTFILTER(int32_t* x, int32_t* y) {
  if (!x || !y || !grid) return nullptr;
  auto* filter = new QVFRECT(this, x, y);
  if (filter && (!filter->CASTTOREADCONTEXT() || !filter->buffer)) {
    delete filter;
    filter = nullptr;
  }
  return filter;
}

// ---- the three pixel widths ----

#define QV_WINDOW_CLASS(NAME, BITS)                                \
  int16_t NAME::GETWINDOW(int32_t x, int32_t y, void* buffer) {    \
    qv::detail::WindowWork<BITS> work{*this};                      \
    auto* out = static_cast<uint8_t*>(buffer);                     \
    if (out && work.GetFromCurrentTile(x, y, out)) return 0;       \
    return work.Get(x, y, out);                                    \
  }                                                                \
  void NAME::FILLWINDOW(int32_t x, int32_t y, int32_t value) {     \
    qv::detail::WindowWork<BITS>{*this}.Fill(x, y, value);         \
  }                                                                \
  void NAME::PUTWINDOW(int32_t x, int32_t y, const void* buffer) { \
    PutWindowLimited(x, y, buffer, bufferSize);                    \
  }                                                                \
  void NAME::PUTROW(int32_t x, int32_t y, const void* row) { PutRowLimited(x, y, row, ROWBYTES()); }

QV_WINDOW_CLASS(QVIMGACCESS1, 1)
QV_WINDOW_CLASS(QVIMGACCESS8, 8)
QV_WINDOW_CLASS(QVIMGACCESS32, 32)

#undef QV_WINDOW_CLASS

void QVIMGWINDOWACCESS::PutWindowLimited(int32_t x, int32_t y, const void* buffer, int64_t bytes) {
  const auto* in = static_cast<const uint8_t*>(buffer);
  int64_t bits = int64_t(bitsPerPixel);
  if (bits == 0) return;
  int64_t available = bytes * 8 / bits;
  switch (bitsPerPixel) {
    case 1:
      qv::detail::WindowWork<1>{*this}.Put(x, y, in, windowHeight,
                                           qv::detail::WindowWork<1>{*this}.StrideBits(), available);
      break;
    case 8:
      qv::detail::WindowWork<8>{*this}.Put(x, y, in, windowHeight,
                                           qv::detail::WindowWork<8>{*this}.StrideBits(), available);
      break;
    case 32:
      qv::detail::WindowWork<32>{*this}.Put(x, y, in, windowHeight,
                                            qv::detail::WindowWork<32>{*this}.StrideBits(), available);
      break;
    default:
      break;
  }
}

void QVIMGWINDOWACCESS::PutRowLimited(int32_t x, int32_t y, const void* row, int64_t bytes) {
  if (y < 0 || y >= height) return;
  const auto* in = static_cast<const uint8_t*>(row);
  int64_t bits = int64_t(bitsPerPixel);
  if (bits == 0) return;
  int64_t available = std::min<int64_t>(bytes * 8 / bits, windowWidth);
  switch (bitsPerPixel) {
    case 1:
      qv::detail::WindowWork<1>{*this}.Put(x, y, in, 1, 0, available);
      break;
    case 8:
      qv::detail::WindowWork<8>{*this}.Put(x, y, in, 1, 0, available);
      break;
    case 32:
      qv::detail::WindowWork<32>{*this}.Put(x, y, in, 1, 0, available);
      break;
    default:
      break;
  }
}

QVIMGACCESS1::QVIMGACCESS1(QVIMGREP* owner, int16_t accessMode, const QVSIZE& window, int16_t padRows)
    : QVIMGWINDOWACCESS(owner, accessMode, window, padRows) {}

QVIMGACCESS8::QVIMGACCESS8(QVIMGREP* owner, int16_t accessMode, const QVSIZE& window, int16_t padRows)
    : QVIMGWINDOWACCESS(owner, accessMode, window, padRows),
      padBytes(padRows && window.first % 4 != 0 ? 4 - window.first % 4 : 0) {}

QVIMGACCESS32::QVIMGACCESS32(QVIMGREP* owner, int16_t accessMode, const QVSIZE& window, int16_t padRows)
    : QVIMGWINDOWACCESS(owner, accessMode, window, padRows) {}

// ---- the factory ----

QVIMGACCESS* qv::detail::NewImageAccess(QVIMGREP* image, int16_t mode, const QVSIZE& window, int16_t pad) {
  if (!image || !image->ISVALID()) return nullptr;
  QVIMGBASICACCESS* accessor = nullptr;
  if (window.first > 0 && window.second > 0) {
    switch (qv::PixTypInfo(image->pixtyp).bitsPerPixel) {
      case 1:
        accessor = new QVIMGACCESS1(image, mode, window, pad);
        break;
      case 8:
        accessor = new QVIMGACCESS8(image, mode, window, pad);
        break;
      case 32:
        accessor = new QVIMGACCESS32(image, mode, window, pad);
        break;
      default:
        return nullptr;
    }
  } else {
    accessor = new QVIMGBASICACCESS(image, mode);
  }
  if (accessor && !accessor->VALID()) {
    delete accessor;
    accessor = nullptr;
  }
  return accessor;
}
