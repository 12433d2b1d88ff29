// The store's read context: a rectangle of a pixel store read in one of the eight scan directions
// (rows down or up, columns right or left, transposed or not), whole pixels or one 8-bit band.
// Its band readers are the tile readers of the store's grids, one per plane; the context keeps
// the rectangle and walk they read, and can own its store so that both go together.
#include "qv/qvimgstore.h"
#include "qv/qvtilegrid.h"

QVPIXARRAYREADCXT::QVPIXARRAYREADCXT(QVIMGSTORE* source, const QVRECT& rectangle, const QVPIXTYP& type,
                                     const HUSPACE& space, int16_t notTransposed, int16_t down,
                                     int16_t rightward, int32_t bandAsked)
    : QVREADCONTEXT(0),
      store(source),
      requested(rectangle),
      clipped(source ? QVINTERSECTRECT(rectangle, source->extent) : QVRECT()),
      scanDir{int16_t(notTransposed ? 1 : 0), int8_t(down ? 1 : -1), int8_t(rightward ? 1 : -1)},
      firstCorner(scanDir.FIRSTCORNER(rectangle)),
      lastCorner(scanDir.LASTCORNER(rectangle)),
      currentFirst(firstCorner),
      currentLast(lastCorner),
      ownsStore(0),
      band(bandAsked) {
  QVSIZE size = rectangle.SIZE();
  if (!notTransposed) size = size.TRANSPOSED();
  const bool banded = store && store->planeCount > 1;
  INIT(size, type, space, int16_t(banded));
  if (!store) return;
  if (!banded) {
    if (store->grids[0]) SETBANDREADER(0, store->grids[0]->NEWREADER(band, 0, this));
    return;
  }
  for (int32_t i = 0; i < bandReaderCount && uint32_t(i) < store->planeCount; ++i)
    if (store->grids[i]) SETBANDREADER(i, store->grids[i]->NEWREADER(-1, i, this));
}

QVPIXARRAYREADCXT::~QVPIXARRAYREADCXT() {
  if (!ownsStore) return;
  // The band readers read the store, so they go first.
  for (QVBANDREADER*& reader : bandReaders) {
    delete reader;
    reader = nullptr;
  }
  bandReaderCount = 0;
  delete store;
  store = nullptr;
}

int16_t QVPIXARRAYREADCXT::READSSTORE() {
  return int16_t(store && store->pixTyp && pixTyp.code == store->pixTyp->code);
}

void QVPIXARRAYREADCXT::ADOPTSTORE() { ownsStore = 1; }
