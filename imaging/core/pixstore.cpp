// Pixel stores: the rectangle of pixels under an image or a filter, one tile grid per plane, with
// the factories of its read contexts and sinks; the copy an image makes when it stops sharing;
// the store laid over a file reader's tiles; and QVCONTEXTSTORE, which copies every row of a
// read context into itself through its own sink when it is built.
#include "qv/qvfilereader.h"
#include "qv/qvimgstore.h"
#include "qv/qvtilegrid.h"

namespace {

bool SameSpace(const HUSPACE& a, const HUSPACE& b) {
  if (!a.REP() || !b.REP()) return a.REP() == b.REP();
  return a->EQUAL(b.REP()) != 0;
}

// Both corners moved into store coordinates, normalised again.
QVRECT Translated(const QVRECT& extent, const QVRECT& rectangle) {
  return QVRECT(QVTRANSLATEPOINT(extent, rectangle.NEARCORNER()),
                QVTRANSLATEPOINT(extent, rectangle.FARCORNER()));
}

bool Positive(QVSIZE size) { return size.first > 0 && size.second > 0; }

}  // namespace

QVIMGSTORE::QVIMGSTORE(QVSIZE size, QVPIXTYP* type, HUSPACE* space, int16_t tilingKind, QVSIZE tileSize,
                       int16_t planar)
    : bounds(0, 0, 0, 0),
      extent(0, 0, 0, 0),
      grids{nullptr, nullptr, nullptr, nullptr},
      planeCount(planar ? 1u : 0u),  // the planar flag until the store is sized
      region(),
      pixTyp(type),
      colorSpace(space) {
  if (Positive(size)) BUILDGRIDS(size, tilingKind, tileSize);
}

QVIMGSTORE::QVIMGSTORE(const QVIMGSTORE& source, QVPIXTYP* type, HUSPACE* space)
    : bounds(source.bounds),
      extent(source.extent),
      grids{nullptr, nullptr, nullptr, nullptr},
      planeCount(source.planeCount),
      region(),
      pixTyp(type),
      colorSpace(space) {
  for (uint32_t i = 0; i < planeCount && i < 4; ++i) {
    if (!source.grids[i]) continue;
    QVTILEGRID* copy = new QVTILEGRID(this, *source.grids[i]);
    if (copy && !copy->rowTable) {
      delete copy;
      copy = nullptr;
    }
    grids[i] = copy;
  }
}

QVIMGSTORE::QVIMGSTORE(QVFILEREADERBASE* reader, int32_t plane, QVPIXTYP* type, HUSPACE* space)
    : bounds(0, 0, 0, 0),
      extent(0, 0, 0, 0),
      grids{nullptr, nullptr, nullptr, nullptr},
      planeCount(1),
      region(),
      pixTyp(type),
      colorSpace(space) {
  if (!reader) return;
  QVSIZE size = reader->SIZE(0);
  if (!Positive(size)) return;
  bounds = QVRECT(0, 0, size.first - 1, size.second - 1);
  // The file reader supplies no clip contours, so the extent is the bounds.
  extent = bounds;
  if (pixTyp) *pixTyp = reader->PIXTYP();
  if (colorSpace && !SameSpace(*colorSpace, reader->COLORSPACE())) *colorSpace = reader->COLORSPACE();
  grids[0] = QVNEWFILETILEGRID(this, reader, plane, 0);
}

QVIMGSTORE::~QVIMGSTORE() {
  for (QVTILEGRID*& grid : grids) {
    delete grid;
    grid = nullptr;
  }
}

void QVIMGSTORE::BUILDGRIDS(QVSIZE size, int16_t tilingKind, QVSIZE tileSize) {
  bounds = QVRECT(0, 0, size.first - 1, size.second - 1);
  extent = bounds;
  const QVPIXTYPINFO& info = qv::PixTypInfo(pixTyp ? *pixTyp : QVPIXTYP(0));
  if (planeCount == 0) {
    planeCount = 1;
  } else {
    planeCount = uint32_t(info.bands < 1 ? 1 : (info.bands > 4 ? 4 : info.bands));
  }
  for (uint32_t i = 0; i < planeCount; ++i) grids[i] = QVNEWTILEGRID(this, size, tilingKind, tileSize);
}

int16_t QVIMGSTORE::ISCOMPLETE() const {
  if (planeCount == 0 || planeCount > 4) return 0;
  for (uint32_t i = 0; i < planeCount; ++i)
    if (!grids[i]) return 0;
  return 1;
}

int32_t QVIMGSTORE::BITSPERELEMENT() const {
  const QVPIXTYPINFO& info = qv::PixTypInfo(pixTyp ? *pixTyp : QVPIXTYP(0));
  return planeCount > 1 ? info.bitsPerBand : info.bitsPerPixel;
}

void QVIMGSTORE::SETEXTENT(QVSIZE size) {
  QVSIZE near = extent.NEARCORNER();
  extent = QVRECT(near, QVSIZE(int32_t(uint32_t(near.first) + uint32_t(size.first)),
                               int32_t(uint32_t(near.second) + uint32_t(size.second))));
}

QVPIXARRAYREADCXT* QVIMGSTORE::NEWREADCONTEXT(const QVRECT& rectangle, const QVPIXTYP& type,
                                              const HUSPACE& space, int16_t notTransposed, int16_t down,
                                              int16_t rightward, int32_t band) {
  if (!ISCOMPLETE()) return nullptr;
  auto* context = new QVPIXARRAYREADCXT(this, Translated(extent, rectangle), type, space, notTransposed, down,
                                        rightward, band);
  if (!context) return nullptr;
  // A context missing a band reader would answer no rows; it is not handed out.
  bool complete = context->bandReaderCount > 0;
  for (int32_t i = 0; i < context->bandReaderCount; ++i) {
    auto* reader = static_cast<QVTILEREADER*>(context->bandReaders[i]);
    if (!reader || !reader->ISVALID()) complete = false;
  }
  if (!complete) {
    delete context;
    return nullptr;
  }
  return context;
}

QVIMGSTORESINK* QVIMGSTORE::NEWSINK(const QVRECT& rectangle, QVWRITEMODE mode, int16_t direction,
                                    QVDPOLYGON* polygon) {
  if (!ISCOMPLETE()) return nullptr;
  auto* sink = new QVIMGSTORESINK(this, Translated(extent, rectangle), mode, direction, polygon);
  if (!sink) return nullptr;
  bool complete = sink->COMPLETE() != 0;
  for (uint32_t i = 0; complete && i < sink->outputCount; ++i)
    if (!static_cast<QVTILEWRITER*>(sink->outputs[i])->ISVALID()) complete = false;
  if (!complete) {
    delete sink;
    return nullptr;
  }
  return sink;
}

// ---- QVCONTEXTSTORE ----

QVCONTEXTSTORE::QVCONTEXTSTORE(QVREADCONTEXT* source)
    : QVIMGSTORE(QVSIZE(0, 0), &ownPixTyp, &ownSpace, 0, QVSIZE(0, 0),
                 int16_t(source && source->bandReaderCount > 1)),
      ownPixTyp(source ? source->PIXTYP() : QVPIXTYP(0)),
      ownSpace(source ? source->COLORSPACE() : HUNONE) {
  if (!source) return;
  QVSIZE size = source->DIMENSIONS();  // (rows, columns)
  if (Positive(size)) BUILDGRIDS(size, 0, QVSIZE(0, 0));
  QVIMGSTORESINK* sink =
      ISCOMPLETE() ? NEWSINK(QVRECT(0, 0, size.first - 1, size.second - 1), QVWRITEMODE(1), 1, nullptr)
                   : nullptr;
  if (!sink) {
    delete source;  // no pixels, and the source still goes
    return;
  }
  sink->source = source;
  sink->SETMODE(1);
  while (sink->ROWSREMAINING() > 0) sink->PUTROW();
  sink->FINISH();
  delete sink;  // and the source with it
}

QVCONTEXTSTORE::~QVCONTEXTSTORE() {}
