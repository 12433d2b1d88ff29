// What the imaging core's files share and no caller of the library sees: the steps of library
// entry and exit (the task list, the null image, the painting band buffer), the tile ring and the
// busy scope of tile memory, the checkpoint recall, the accessors' caches and the polygon scan's
// edges. On the private include path of the library and of its tests only.
#pragma once

#include <cstdint>

#include "qv/qvdefs.h"
#include "qv/qvimg.h"
#include "qv/qvimgaccess.h"
#include "qv/qvlibrary.h"
#include "qv/qvpolygon.h"
#include "qv/qvtaskstate.h"
#include "qv/qvtile.h"
#include "qv/qvtilememory.h"
#include "qv/qvtypes.h"

namespace qv::detail {

// ---- library entry ----

// Library entry's hold on the task list: made by the first QVENTER, freed by the last QVEXIT.
// Creating answers false when the list cannot be allocated; an existing list is kept.
bool CreateTaskList();
void DestroyTaskList();

// Creates QVIMGNULL when it does not exist yet; false when it cannot be allocated.
QV_API bool CreateNullImage();

// The painting band buffer of 65520 bytes, allocated by the first QVENTER and kept until the
// library is unloaded; false when it cannot be allocated (painting then paints nothing).
bool AllocateBandBuffer();

// ---- tiles ----

// Ring links of a tile: a new tile goes in right after the cursor and becomes the cursor; a tile
// leaving moves the cursor back to its previous tile.
void LinkTile(QVTASKSTATE& state, QVTILE& tile);
void UnlinkTile(QVTILE& tile);
// While a scope lives, the task counts as busy: balances and flushes of it do not start and the
// out-of-memory callback answers 0.
class BusyScope {
 public:
  explicit BusyScope(QVTASKSTATE* state);
  ~BusyScope();
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

  friend bool IsBusy(const QVTASKSTATE* state);

 private:
  QVTASKSTATE* state_;
  BusyScope* next_;
};
bool IsBusy(const QVTASKSTATE* state);

// Brings the tile's representations that only the checkpoint file holds back into memory and gives
// their slots back (the checkpoint file is about to close).
QV_API void RecallFromCheckpoint(QVTILE& tile);
// Prepares a tile to outlive its task's record and takes it out of the ring: recalls it from the
// checkpoint file, decodes an encoded form that only the task's codec registry can decode, and
// forgets codecs that the tile does not hold through a reader.
QV_API void DetachTile(QVTILE& tile);

// ---- accessors ----

// One entry of the tile cache: a locked tile and the row table of its rows.
struct AccessTileEntry {
  QVLISTNODE node;  // first member: a listed node is its entry
  QVTILE* tile;     // locked, or null after RELEASETILES
  int32_t tileRow;  // (-1, -1) when emptied
  int32_t tileColumn;
  uint32_t firstWord;
  uint32_t lastWord;
  int32_t firstRow;
  int32_t lastRow;
  int32_t firstColumn;  // image columns of the tile, as far as the tile and the image reach
  int32_t lastColumn;
  uint8_t** rows;  // one address per image row, null outside the tile's rows
};

// One tile of the held band: the locked tile, its raw pixels, and the cached run's part in it
// (bytes; bits for 1-bit pixels).
struct AccessBandEntry {
  QVTILE* tile;
  uint8_t* pixels;
  int32_t offset;
  int32_t length;
};

// The accessor QVIMGREP::NEWREADACCESS (mode 0) and NEWWRITEACCESS (mode 1) answer: by the
// image's bits per pixel when the window is positive both ways, else the basic accessor; null for
// an image without pixels, another pixel size, a window too large to buffer, or out of memory.
QV_API QVIMGACCESS* NewImageAccess(QVIMGREP* image, int16_t mode, const QVSIZE& window, int16_t pad);

// ---- polygons ----

// One edge of a scan, listed first in the table entry of its start row and then in the active
// list; active on the rows startRow <= r < endRow. x is its column on the current row; dx and dy
// are its whole extent (they stay so when an edge that starts above row 0 is clipped to it), and
// error carries the remainder of the stepping.
struct PolyEdge {
  QVLISTNODE node;  // first member, so a listed node is its edge
  int32_t dx;
  int32_t dy;
  int32_t error;
  int32_t x;
  int32_t startRow;
  int32_t endRow;
};

}  // namespace qv::detail
