// Tile grids: the two-dimensional array of tiles that covers one plane of a pixel store, and the
// two row movers it hands out over a rectangle of the plane: the tile reader, a band reader that
// delivers the rectangle's rows in any scan direction, and the tile writer, a row sink that writes
// rows into the tiles under a write mode or a polygon, copying shared tiles first. Both work band
// by band (the line of tiles one row crosses) and reserve their tiles while they live.
#pragma once

#include <cstdint>

#include "qv/qvbuffer.h"
#include "qv/qvdefs.h"
#include "qv/qvf.h"
#include "qv/qvrowsink.h"
#include "qv/qvtypes.h"

class ChanCodec;
class QVFILEREADERBASE;
class QVIMGSTORE;
class QVIMGSTORESINK;
class QVPIXARRAYREADCXT;
class QVPOLYSCAN;
class QVROWXFER;
class QVTILE;
class QVTILEREADER;
class QVTILEWRITER;

// Positions, sizes and rectangles here are row-first: (row, column), (rows, columns), and
// (near row, near column, far row, far column), inclusive.

// One cell of a grid: its tile (null when the grid could not make or was not given one) and the
// tile's rectangle in plane coordinates.
struct QVTILECELL {
  QVTILE* tile;
  QVRECT rect;
};

class QV_API QVTILEGRID : public QVHEAPOBJECT {
 public:
  // A blank plane of that extent: ceil(extent / tile size) cells, each with a blank tile of the
  // full tile size. Test ISVALID: cells or tiles may be missing when memory runs out.
  QVTILEGRID(QVIMGSTORE* store, QVSIZE extent, int16_t tilingKind, QVSIZE tileSize);
  // Shares other's tiles: same geometry, every tile's share count raised by one.
  QVTILEGRID(QVIMGSTORE* store, const QVTILEGRID& other);
  // Over the tiles or strips of an image file, holding one reference on the reader. A cell whose
  // tile the reader describes inconsistently (not of its cell's size) is left without a tile.
  QVTILEGRID(QVIMGSTORE* store, QVFILEREADERBASE* reader, int32_t plane, int32_t index);
  // Lowers every tile's share count, destroying the tiles no other grid holds, and frees the cells.
  virtual ~QVTILEGRID();
  QVTILEGRID(const QVTILEGRID&) = delete;
  QVTILEGRID& operator=(const QVTILEGRID&) = delete;

  // The encoder of the tile in cell (0, 0), or null.
  virtual ChanCodec* ENCODER();
  // Gives every tile that encoder (borrowed).
  virtual void SETENCODER(ChanCodec* encoder);
  // Movers over their owner's rectangle; null when memory runs out.
  virtual QVTILEREADER* NEWREADER(int32_t band, int32_t plane, QVPIXARRAYREADCXT* owner);
  virtual QVTILEWRITER* NEWWRITER(QVIMGSTORESINK* owner, QVWRITEMODE mode, int32_t plane);

  // (row div tile rows, column div tile columns).
  QVSIZE TILEINDEX(QVSIZE position) const;
  // The cell at a tile index, null outside the grid.
  QVTILECELL* TILEAT(QVSIZE index) const;
  // Address of a plane position inside the cell's tile; its raw pixels must be locked (data is
  // the address LOCK or LOCKFORWRITE answered).
  QVBITPTR PIXELADDRESS(const QVTILECELL& cell, QVSIZE position, void* data) const;
  // The same with the raw pixels the cell's tile holds locked now.
  QVBITPTR PIXELADDRESS(const QVTILECELL& cell, QVSIZE position) const;
  // Makes the tile at index this grid's own before it is written: a tile shared with other grids
  // is replaced in this cell by a copy (with its pixels unless discard is set); a tile over
  // attached memory is written in place. Answers the tile now in the cell, or null when the cell
  // has none or the copy cannot be made, in which case the cell keeps the shared tile unchanged.
  QVTILE* MAKEPRIVATE(QVSIZE index, int16_t discard);
  // The cells exist and every one has a tile (a file grid may lack tiles its reader left out).
  int16_t ISVALID() const;
  // The part of the plane whose pixels the tiles hold: the cells of a blank grid, the image of a
  // file grid. Empty for a grid without cells.
  QVRECT COVERED() const;

  QVIMGSTORE* store;   // not owned
  int16_t tilingKind;  // 1 tile as high as the plane, 2 as wide (strips), 3 otherwise
  QVSIZE tileSize;     // of every cell; the far cells of a blank grid reach past the plane
  QVSIZE tileCounts;   // (down, across)
  int32_t bitsPerElement;
  QVTILECELL** rowTable;  // one entry per tile row, into the cells that follow it in one block
  void* block;
  QVRECT covered;            // where the tiles hold pixels: what the movers may reach
  QVFILEREADERBASE* reader;  // a file grid's reader, one reference held; null otherwise
};

extern "C" {
// A blank grid. With a tiling kind other than 0 and a tile size other than (0, 0), the tile's
// column count is raised until a tile row fills whole 32-bit words; otherwise the pixel type's
// default tile size and tiling kind 3 are used. Sides are held to 32767. Null when out of memory.
QV_API QVTILEGRID* QVNEWTILEGRID(QVIMGSTORE* store, QVSIZE extent, int16_t tilingKind, QVSIZE tileSize);
// A grid over a file reader's tiles; null when out of memory.
QV_API QVTILEGRID* QVNEWFILETILEGRID(QVIMGSTORE* store, QVFILEREADERBASE* reader, int32_t plane,
                                     int32_t index);
}

// Mover states.
constexpr int16_t QVMOVER_MADE = 2;  // made or restored
constexpr int16_t QVMOVER_MOVING = 3;
constexpr int16_t QVMOVER_RELEASED = 5;

// Delivers the rows of its owner's rectangle, one per NEXTROW, in the owner's scan direction. In
// direct mode it hands out the tile's own memory; otherwise it assembles each row in its own
// buffer. Parts of the rectangle outside the plane read as 0. A band's tiles are locked from its
// first row until its last row has been used: in direct mode the last row is the tile's memory,
// so they are unlocked at the next call.
class QV_API QVTILEREADER : public QVBANDREADER {
 public:
  QVTILEREADER(QVPIXARRAYREADCXT* owner, int32_t plane, int32_t band, QVTILEGRID* grid);
  ~QVTILEREADER() override;  // RELEASE, then frees its buffers and functors

  // Back before the first row, every tile of the rectangle reserved again.
  void RESTORE() override;
  // Gives back every lock and reservation still held; RESTORE makes the reader usable again.
  void RELEASE() override;
  QVBUFFER* NEXTROW() override;
  int32_t ROWSREMAINING() override;
  int16_t STATE() override;

  // Whether the reader got its buffer, functors and band arrays.
  int16_t ISVALID() const;

  // The walk's geometry, fixed at construction. "Along" is the axis the rows follow one another
  // on (rows when an output row runs along a plane row); "across" the axis an output row runs on.
  struct Walk {
    int16_t alongRows;                 // an output row runs along a plane row
    int32_t step;                      // +1 or -1 between output rows
    int32_t direction;                 // +1 or -1 along an output row
    int32_t first, last;               // requested range along, in walk order
    int32_t regionLo, regionHi;        // clipped range along (empty when lo > hi)
    int32_t acrossLo, acrossHi;        // clipped range across
    int32_t requestedLo, requestedHi;  // requested range across
    int32_t tileAlong, tileAcross;     // tile extent along and across
    int32_t firstAcrossTile;           // tile index across of a band's first tile
    int32_t firstBand, lastBand;       // tile indexes along of the first and last band, in walk order
    int32_t sourceBits, placeBits;     // element bits in the tiles and in the output row
    int16_t extract;                   // one 8-bit band is taken out of 32-bit pixels
    int32_t rowBytes;                  // of the assembled output row
    int32_t functorStride;             // tile bytes per row the column functors were made for
  };

  QVPIXARRAYREADCXT* context;  // the owner
  int32_t plane;
  QVTILEGRID* grid;
  int32_t tilesPerBand;  // n
  int32_t current;       // coordinate along of the current row
  int32_t bandEnd;       // coordinate along of the band's last row
  int32_t bandIndex;     // tile index along of the current band; -1 before the first
  QVSIZE firstTile;      // tile indexes of the clipped rectangle's first and last corners
  QVSIZE lastTile;
  int16_t copyMode;  // 1: rows assembled in the reader's buffer; 0: the tile's memory handed out
  int16_t newBand;
  int16_t bandDirect;      // the current band is handed out directly
  int16_t bandHoles;       // a tile of the band gave no pixels; its part of the row reads 0
  int16_t unlockPending;   // the finished band is still locked for its last row
  QVTILECELL** bandCells;  // the n cells of the band
  QVTILE** bandTiles;      // the tiles locked for the band, null where none
  uint8_t** bandData;      // their raw pixels
  int32_t* offsets;        // bit offset in the output row where each tile's run starts
  QVROWXFER* functors[3];  // first, middle and last tile
  QVMEMBUFFER* output;     // the assembled row
  QVMEMBUFFER* view;       // a row of a tile, in direct mode
  int16_t state;
  Walk walk;
  int32_t reservedFrom;  // tile index along of the first band still reserved; -1: none
};

// Writes rows from its owner sink into the tiles of the sink's rectangle, top to bottom or bottom
// to top. Rows and columns outside the plane, or beyond what the source row holds, are skipped.
// A shared tile is copied before it is written; when the copy cannot be made the tile is left as
// it is, shared and unwritten.
class QV_API QVTILEWRITER : public QVROWSINK {
 public:
  QVTILEWRITER(QVIMGSTORESINK* owner, QVTILEGRID* grid, QVWRITEMODE mode, int32_t plane);
  ~QVTILEWRITER() override;  // FINISH when not finished, then frees what it holds

  void START(int16_t mode) override;
  void PUTROW() override;
  void FINISH() override;
  int32_t ROWSREMAINING() override;
  int16_t STATE() override;

  int16_t ISVALID() const;

  // Transfers a writer can use.
  enum Transfer : int16_t {
    kCopy = 1,
    kTransparent = 3,
    kBand = 4,
    kColour = 6,
    kMasked = 7,
    kMaskedBand = 8
  };

  struct Walk {
    int32_t step;                // +1 or -1 between rows
    int32_t first, last;         // requested rows in walk order
    int32_t regionLo, regionHi;  // clipped rows (empty when lo > hi)
    int32_t columnLo, columnHi;  // clipped columns
    int32_t requestedColumn;     // first column of the requested rectangle
    int32_t tileRows, tileColumns;
    int32_t firstColumnTile;
    int32_t firstBand, lastBand;  // tile rows of the first and last band, in walk order
    int32_t elementBits;          // of the plane
    int32_t inputBits;            // per column of the input row
    int16_t transfer;             // a Transfer
    int32_t writtenTiles;         // tiles of a band that get a run (after clipping to the input)
  };

  QVIMGSTORESINK* sink;  // the owner
  QVWRITEMODE mode;
  int32_t plane;
  QVTILEGRID* grid;
  int32_t tilesPerBand;  // n
  int32_t current;       // the current row
  int32_t bandEnd;
  int32_t bandIndex;  // tile row of the current band; -1 before the first
  QVSIZE firstTile;
  QVSIZE lastTile;
  int16_t newBand;
  int16_t functorsMade;
  QVTILECELL** bandCells;
  QVTILE** bandTiles;  // the tiles locked for writing in the band, null where none
  uint8_t** bandData;
  int32_t* offsets;  // bit offset in the input row of each tile's run
  QVROWXFER* functors[3];
  int16_t state;
  int32_t rowCounter;  // rows put so far
  QVPOLYSCAN* scan;
  Walk walk;
  int32_t reservedFrom;  // tile row of the first band still reserved; -1: none
};
