// Pixel stores: a rectangle of pixels held as one tile grid per plane, with factories for read
// contexts over any rectangle in any of the eight scan directions and for sinks that write into
// it. QVCONTEXTSTORE fills itself from a read context when it is built; QVPIXARRAYREADCXT is the
// store's read context, whose band readers are the grids' tile readers.
#pragma once

#include <cstdint>

#include "qv/huspace.h"
#include "qv/qvdefs.h"
#include "qv/qvf.h"
#include "qv/qvpolygon.h"
#include "qv/qvrowsink.h"
#include "qv/qvtypes.h"

class QVFILEREADERBASE;
class QVPIXARRAYREADCXT;
class QVTILEGRID;

// Positions, sizes and rectangles of a store are row-first: (row, column), (rows, columns).
// The pixel type and colour space belong to the store's owner (an image's own fields, or a
// QVCONTEXTSTORE's). When a grid cannot be allocated its pointer stays null: test ISCOMPLETE.
class QV_API QVIMGSTORE : public QVHEAPOBJECT {
 public:
  // Empty when size is (0, 0); else bounds (0, 0)..(rows - 1, columns - 1) and one grid per plane
  // (the pixel type's bands when planar, else one). Tiling kind 0 or tile size (0, 0) gives the
  // pixel type's default tile size.
  QVIMGSTORE(QVSIZE size, QVPIXTYP* pixTyp, HUSPACE* space, int16_t tilingKind, QVSIZE tileSize,
             int16_t planar);
  // The copy an image makes when it stops sharing: same geometry, grid 0 sharing source's tiles.
  QVIMGSTORE(const QVIMGSTORE& source, QVPIXTYP* pixTyp, HUSPACE* space);
  // Over a file reader's tiles: one plane of the reader's size; the owner's pixel type and colour
  // space become the reader's.
  QVIMGSTORE(QVFILEREADERBASE* reader, int32_t plane, QVPIXTYP* pixTyp, HUSPACE* space);
  // Deletes every grid and the clip region; the pixel type and colour space are the owner's.
  virtual ~QVIMGSTORE();
  QVIMGSTORE(const QVIMGSTORE&) = delete;
  QVIMGSTORE& operator=(const QVIMGSTORE&) = delete;

  // extent := the rectangle from the extent's near corner to that corner + size.
  virtual void SETEXTENT(QVSIZE size);
  // A read context over rectangle (moved by the extent's near corner), in the given pixel type and
  // colour space: rows run top to bottom when down, columns left to right when rightward, and
  // each output row is one column of the rectangle when notTransposed is 0; band -1 reads whole
  // pixels, band 0-3 one 8-bit band. Null when out of memory or when the store has no grids.
  virtual QVPIXARRAYREADCXT* NEWREADCONTEXT(const QVRECT& rectangle, const QVPIXTYP& pixTyp,
                                            const HUSPACE& space, int16_t notTransposed, int16_t down,
                                            int16_t rightward, int32_t band);
  // A sink over rectangle (moved by the extent's near corner); the caller then sets its source.
  // Null when out of memory (also when any plane's writer cannot be made) or without grids.
  virtual QVIMGSTORESINK* NEWSINK(const QVRECT& rectangle, QVWRITEMODE mode, int16_t direction,
                                  QVDPOLYGON* polygon);

  // Every plane up to the plane count has its grid.
  int16_t ISCOMPLETE() const;
  // Bits of one element of a plane's tiles: bits per band when planar, else bits per pixel.
  int32_t BITSPERELEMENT() const;

  QVRECT bounds;
  QVRECT extent;  // what read contexts and sinks may reach
  QVTILEGRID* grids[4];
  uint32_t planeCount;
  QVPOLYREGION region;
  QVPIXTYP* pixTyp;
  HUSPACE* colorSpace;

 protected:
  // Sizes an empty store: bounds, extent, plane count and grids.
  void BUILDGRIDS(QVSIZE size, int16_t tilingKind, QVSIZE tileSize);
};

// A store holding every row of a read context, copied in when it is built. It takes the source,
// and has destroyed it by the time the constructor returns; planar when the source has more than
// one band reader. Without grids (out of memory) it holds no pixels.
class QV_API QVCONTEXTSTORE : public QVIMGSTORE {
 public:
  explicit QVCONTEXTSTORE(QVREADCONTEXT* source);
  ~QVCONTEXTSTORE() override;

  QVPIXTYP ownPixTyp;
  HUSPACE ownSpace;
};

// A store's read context over a rectangle in one of the eight scan directions. Its output size is
// the rectangle's (exchanged when transposed); pixels outside the store read as 0. The store is
// borrowed, or owned after ADOPTSTORE.
class QV_API QVPIXARRAYREADCXT : public QVREADCONTEXT {
 public:
  QVPIXARRAYREADCXT(QVIMGSTORE* store, const QVRECT& rectangle, const QVPIXTYP& pixTyp, const HUSPACE& space,
                    int16_t notTransposed, int16_t down, int16_t rightward, int32_t band);
  // An owned store goes after the band readers that read it.
  ~QVPIXARRAYREADCXT() override;

  // True when the context's pixel type is the store's, so a caller may read the store directly.
  int16_t READSSTORE() override;
  void ADOPTSTORE() override;

  QVIMGSTORE* store;
  QVRECT requested;
  QVRECT clipped;  // the requested rectangle within the store's extent
  QVSCANDIR scanDir;
  QVSIZE firstCorner;
  QVSIZE lastCorner;
  QVSIZE currentFirst;
  QVSIZE currentLast;
  int16_t ownsStore;
  int32_t band;  // -1 whole pixels, else the 8-bit band read
};
