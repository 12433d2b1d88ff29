// Tiled images: the counted handle QVIMG and its representation QVIMGREP over a pixel store, the
// constructor exports (empty, from a row source, over fixed memory, from a file descriptor), the
// null image, read contexts over any rectangle and orientation, writes from row sources through
// the store's sink with write modes and polygons, fills, saving to a file, the per-tile
// operations and copy on write at the level of the image and of each tile.
#include <algorithm>

#include "core_private.h"
#include "qv/qvconvert.h"
#include "qv/qvfields.h"
#include "qv/qvfiledesc.h"
#include "qv/qvfilereader.h"
#include "qv/qvfilewriter.h"
#include "qv/qvimg.h"
#include "qv/qvimgaccess.h"
#include "qv/qvimgstore.h"
#include "qv/qvlibrary.h"
#include "qv/qvtaskstate.h"
#include "qv/qvtile.h"
#include "qv/qvtilegrid.h"

extern "C" {
QV_API constinit QVIMG QVIMGNULL;
}

namespace {

bool SameSpace(const HUSPACE& a, const HUSPACE& b) {
  if (!a.REP() || !b.REP()) return a.REP() == b.REP();
  return a->EQUAL(b.REP()) != 0;
}

void TakeSpace(HUSPACE& field, const HUSPACE& space) {
  if (!SameSpace(field, space)) field = space;
}

int32_t Clamp(int64_t v, int64_t low, int64_t high) { return int32_t(v < low ? low : (v > high ? high : v)); }

// The first and last coordinate of a run of length n starting at origin, moved inside 0..size-1:
// an origin outside moves the run inside, the run is cut at the far edge, and it is never empty.
void PlaceRun(int32_t origin, int32_t n, int32_t size, int32_t& first, int32_t& last) {
  first = Clamp(origin, 0, int64_t(size) - 1);
  last = Clamp(int64_t(first) + n - 1, first, int64_t(size) - 1);
}

// QVSIZEANY asks for the pixel type's default, QVSIZEFULL for one tile covering the image.
QVSIZE ResolveTileSize(const QVSIZE& asked, const QVPIXTYP& type, const QVSIZE& imageSize) {
  if (asked.first == -1 && asked.second == -1) return QVIMGDEFAULTTILESIZE(type);
  if (asked.first == 0 && asked.second == 0) return imageSize;
  return asked;
}

QVPROGRESSCALLBACK ProgressCallback() {
  QVTASKSTATE* state = qv::CurrentTaskState();
  return state ? state->progressCallback : nullptr;
}

// A row source handed to the image that no sink took over; a filter takes its adapter and inputs
// with it.
void DestroySource(QVF* source) { delete source; }

}  // namespace

// ---- the handle ----

QVIMG::QVIMG(const QVIMG& other) : rep(other.rep) {
  if (rep) ++*rep->REFCOUNT();
}

QVIMG& QVIMG::operator=(const QVIMG& other) {
  QVIMGREP* old = rep;
  rep = other.rep;
  if (rep) ++*rep->REFCOUNT();
  if (old && --*old->REFCOUNT() == 0) delete old;
  return *this;
}

QVIMG::~QVIMG() {
  QVIMGREP* old = rep;
  rep = nullptr;
  if (old && --*old->REFCOUNT() == 0) delete old;
}

bool QVIMG::UNSHARE() {
  if (!rep) return false;
  QVIMGREP* own = rep->UNSHARE();
  if (!own) return false;
  rep = own;
  return true;
}

// ---- construction ----

QVIMGREPBASE::~QVIMGREPBASE() {}

QVIMGREP::QVIMGREP() : pixtyp(0), colorSpace(HUNONE), fileDesc(QVFILEDESCCONSTRUCTOR1()) {}

QVIMGREP::QVIMGREP(const QVSIZE& imageSize, const QVPIXTYP& type, const HUSPACE& space, const QVSIZE& asked)
    : pixtyp(type), colorSpace(space), fileDesc(QVFILEDESCCONSTRUCTOR1()) {
  BUILDSTORE(imageSize, ResolveTileSize(asked, pixtyp, imageSize));
}

QVIMGREP::~QVIMGREP() {
  delete store;
  store = nullptr;
  grid = nullptr;
  fileDesc = qv::ReleaseDesc(fileDesc);
}

void QVIMGREP::BUILDSTORE(const QVSIZE& imageSize, const QVSIZE& tile) {
  delete store;
  store = nullptr;
  if (imageSize.first > 0 && imageSize.second > 0 && tile.first > 0 && tile.second > 0) {
    store = new QVIMGSTORE(imageSize.TRANSPOSED(), &pixtyp, &colorSpace, 3, tile.TRANSPOSED(), 0);
    KEEPCOMPLETESTORE();
  }
  UPDATEGEOMETRY();
}

void QVIMGREP::KEEPCOMPLETESTORE() {
  // A store whose grid or tiles could not all be made holds no image: it is dropped whole.
  if (store && (!store->ISCOMPLETE() || !store->grids[0]->ISVALID())) {
    delete store;
    store = nullptr;
  }
}

void QVIMGREP::UPDATEGEOMETRY() {
  if (!store || !store->grids[0]) {
    size = tileSize = tileCount = QVSIZE(0, 0);
    grid = nullptr;
    return;
  }
  QVSIZE extent = store->bounds.SIZE();  // (rows, columns)
  size = extent.TRANSPOSED();
  grid = store->grids[0];
  tileSize = grid->tileSize.TRANSPOSED();
  tileCount = grid->tileCounts.TRANSPOSED();
}

QVIMGREP* QVIMGREPCONSTRUCTOR2(const QVSIZE& size, const QVPIXTYP& type, const HUSPACE& space,
                               const QVSIZE& tileSize) {
  return new QVIMGREP(size, type, space, tileSize);
}

QVIMGREP* QVIMGREPCONSTRUCTOR3(QVF* source, const QVSIZE& asked) {
  if (!source) return nullptr;
  auto* image = new QVIMGREP();
  if (!image) return nullptr;  // the source stays the caller's
  image->pixtyp = source->PIXTYP();
  TakeSpace(image->colorSpace, source->COLORSPACE());
  QVSIZE sourceSize = source->SIZE();
  image->BUILDSTORE(sourceSize, ResolveTileSize(asked, image->pixtyp, sourceSize));
  if (image->store)
    image->WRITE(source, QVOFFSETORIGIN, -1, nullptr, 0, QVPIXELNULL);
  else
    DestroySource(source);
  return image;
}

QVIMGREP* QVIMGREPCONSTRUCTOR6(void* pixels, const QVSIZE& size, const QVPIXTYP& type, const HUSPACE& space) {
  auto* image = new QVIMGREP();
  if (!image) return nullptr;
  image->flags = QVIMG_FIXEDMEMORY;
  image->pixtyp = type;
  TakeSpace(image->colorSpace, space);
  image->BUILDSTORE(size, size);
  if (image->grid) {
    QVTILECELL* cell = image->grid->TILEAT(QVSIZE(0, 0));
    bool single = image->tileCount == QVSIZE(1, 1);
    // The tile keeps the block locked for its whole life; without the block there is no image.
    if (!single || !cell || !cell->tile || !cell->tile->ATTACHMEMORY(pixels)) {
      delete image->store;
      image->store = nullptr;
      image->UPDATEGEOMETRY();
    }
  }
  return image;
}

QVIMGREP* QVIMGREPCONSTRUCTOR7(QVFILEDESCBASE* descriptor, int16_t readNow, const QVSIZE& asked) {
  auto* image = new QVIMGREP();
  if (!image) return nullptr;
  image->fileDesc = qv::ReleaseDesc(image->fileDesc);
  image->fileDesc = descriptor;
  qv::AddDescRef(descriptor);
  image->FROMFILE(readNow, asked);
  return image;
}

void QVIMGREP::FROMFILE(int16_t readNow, const QVSIZE& asked) {
  QVFILEDESCBASE* descriptor = fileDesc;
  if (!descriptor || !descriptor->ISVALID()) return;
  QVFILEREADERBASE* reader = descriptor->READER();
  if (!reader) return;
  pixtyp = descriptor->PIXTYP();
  TakeSpace(colorSpace, descriptor->COLORSPACE());

  // The reader's tile, as it would be held in memory: too big above 32767 bytes. The product is
  // taken in 64 bits so that no tile size wraps into a small one.
  QVSIZE tile = reader->TILESIZE();  // (rows, columns)
  uint64_t bits = uint64_t(uint32_t(qv::PixTypInfo(reader->PIXTYP()).bitsPerPixel));
  uint64_t rowBytes = (bits * uint32_t(tile.second) + 31) / 32 * 4;
  bool tooBig = rowBytes * uint32_t(tile.first) > 0x7FFF;
  // Adopted tiles are held a row of tiles at a time (a column of them when read transposed): a
  // file whose rows or columns of tiles would be larger than a strip may be is pulled, into tiles
  // shaped to keep them small.
  QVSIZE counts = reader->TILECOUNTS();  // (down, across)
  uint64_t tileBytes = rowBytes * uint32_t(tile.first);
  if (tileBytes * uint32_t(counts.second) > uint64_t(QVSTRIPBYTES) ||
      tileBytes * uint32_t(counts.first) > uint64_t(QVSTRIPBYTES))
    tooBig = true;
  bool oneTile = reader->TILECOUNTS() == QVSIZE(1, 1);
  QVSIZE fileSize = reader->SIZE(0).TRANSPOSED();  // (width, height)

  bool pull;
  QVSIZE pulledTile = QVIMGDEFAULTTILESIZE(pixtyp);
  if (asked == QVSIZE(-1, -1)) {
    pull = readNow != 0 || tooBig;
  } else if (asked == QVSIZE(0, 0)) {
    if (oneTile && !tooBig) {
      pulledTile = fileSize;
      pull = readNow != 0;
    } else {
      pull = true;
    }
  } else {
    pulledTile = asked;
    pull = true;
  }
  // A field's value is a whole cell: a module writes all of it.
  QVFIELDVALUE frames = qv::FieldInteger(1);
  if (descriptor->GETFIELD(QVFIELD_FRAMECOUNT, &frames) && uint32_t(frames.integer) > 1) pull = true;

  if (!pull) {
    store = new QVIMGSTORE(reader, 0, &pixtyp, &colorSpace);
    KEEPCOMPLETESTORE();
    UPDATEGEOMETRY();
    return;
  }
  QVREADCONTEXT* rows = reader->NEWREADCONTEXT();
  if (!rows) return;
  BUILDSTORE(fileSize, pulledTile);
  const uint32_t failuresBefore = qv::FileReadFailures();
  if (store)
    WRITE(rows, QVOFFSETORIGIN, -1, nullptr, 0, QVPIXELNULL);
  else
    delete rows;  // which suspends the file again
  // Rows that could not be read leave no image: made-up pixels would pass for the file's.
  if (qv::FileReadFailures() != failuresBefore) {
    delete store;
    store = nullptr;
    UPDATEGEOMETRY();
  }
}

namespace qv::detail {

bool CreateNullImage() {
  if (QVIMGNULL.REP()) return true;
  auto* image = new QVIMGREP();
  if (!image) return false;
  QVIMGNULL = QVIMG(image);
  return true;
}

}  // namespace qv::detail

// ---- the simple answers ----

uint32_t* QVIMGREP::REFCOUNT() { return &refCount; }
int16_t QVIMGREP::ISVALID() { return store ? 1 : 0; }
int16_t QVIMGREP::ISSINGLETILE() { return tileCount == QVSIZE(1, 1) ? 1 : 0; }
int16_t QVIMGREP::FLAGS() { return flags; }
const QVSIZE& QVIMGREP::SIZE() { return size; }
const QVSIZE& QVIMGREP::TILESIZE() { return tileSize; }
const QVPIXTYP& QVIMGREP::PIXTYP() { return pixtyp; }
const HUSPACE& QVIMGREP::COLORSPACE() { return colorSpace; }
const QVSIZE& QVIMGREP::TILECOUNT() { return tileCount; }
QVFILEDESCBASE* QVIMGREP::FILEDESC() { return fileDesc; }
void QVIMGREP::SETCOLORSPACE(const HUSPACE& space) { TakeSpace(colorSpace, space); }

// ---- pixels in and out ----

QVF* QVIMGREP::NEWREADCONTEXT(const QVSIZE& rectSize, const QVSIZE& origin, int16_t orientation,
                              int32_t band) {
  if (!store) return nullptr;
  int32_t w = rectSize.first > 0 ? rectSize.first : size.first;
  int32_t h = rectSize.second > 0 ? rectSize.second : size.second;
  int32_t x0, x1, y0, y1;
  PlaceRun(origin.first, w, size.first, x0, x1);
  PlaceRun(origin.second, h, size.second, y0, y1);

  QVPIXTYP type = pixtyp;
  HUSPACE space = colorSpace;
  // A band is one byte of a 32-bit pixel; images of one band are read whole.
  if (qv::PixTypInfo(pixtyp).bitsPerPixel != 32) band = -1;
  if (band > 3) return nullptr;
  if (band >= 0) {
    type = QVPIXTYP(2);
    if (SameSpace(colorSpace, HURGB)) space = HUGRAY;
  }
  int16_t o = int16_t(orientation & 7);
  return store->NEWREADCONTEXT(QVRECT(y0, x0, y1, x1), type, space, (o & 4) ? 0 : 1, (o & 2) ? 0 : 1,
                               (o & 1) ? 0 : 1, band);
}

void QVIMGREP::WRITE(QVF* source, const QVSIZE& origin, int32_t band, const QVDPOINT* points,
                     int32_t pointCount, const QVPIXEL& transparent) {
  if (!source) return;
  QVREADCONTEXT* input = source->CASTTOREADCONTEXT();
  if (!store || !input) {
    DestroySource(source);
    return;
  }
  QVSIZE sourceSize = source->SIZE();
  int32_t x0, x1, y0, y1;
  PlaceRun(origin.first, sourceSize.first, size.first, x0, x1);
  PlaceRun(origin.second, sourceSize.second, size.second, y0, y1);

  bool polygonal = pointCount > 2 && points != nullptr;
  // Bands are bytes of 32-bit pixels; a polygon copies whole pixels, so its source is brought
  // into the image's own pixels too.
  const QVPIXTYPINFO& imageInfo = qv::PixTypInfo(pixtyp);
  if (imageInfo.bitsPerPixel != 32 || band > 3 || polygonal) band = -1;
  int32_t sourceBands = qv::PixTypInfo(source->PIXTYP()).bands;
  int16_t type = pixtyp.code;
  int16_t kind = colorSpace.REP() ? colorSpace->KIND() : HUKIND_NONVISUAL;
  bool bandOfOne = false;
  if (band >= 0 && sourceBands == 1) {
    type = 2;
    kind = HUKIND_GRAY;
    bandOfOne = true;
  } else if (band >= 0 && (sourceBands == 3 || sourceBands == 4)) {
    type = 3;
    kind = HUKIND_RGB;
  } else if (band >= 0) {
    bandOfOne = imageInfo.bands == 1;
  }
  QVF* converted = QVCONVERTINPUT(input, type, kind, 0);
  if (!converted || !converted->CASTTOREADCONTEXT()) {
    DestroySource(converted ? converted : source);
    return;
  }

  QVWRITEMODE mode(1);
  if (band >= 0) {
    mode = QVWRITEMODE(bandOfOne ? 4 : 6);
    if (bandOfOne) mode.value = uint8_t(band);
  }
  if (transparent.count != 0) {
    mode = QVWRITEMODE(3);
    mode.value = uint8_t(transparent.value[0]);
  }
  QVDPOLYGON* polygon = nullptr;
  if (polygonal) {
    polygon = new QVDPOLYGON(pointCount, points);
    if (!polygon || !polygon->points) {
      // Without the polygon the write would reach pixels outside it: nothing is written.
      delete polygon;
      DestroySource(converted);
      return;
    }
    // Inside the polygon pixels are copied whole, except that a one-band source written into
    // 32-bit pixels has one byte per column: the sink then writes that band inside the polygon.
    if (mode.kind != 4) mode = QVWRITEMODE(1);
  }

  QVIMGSTORESINK* sink = store->NEWSINK(QVRECT(y0, x0, y1, x1), mode, 1, polygon);
  if (!sink) {
    delete polygon;
    DestroySource(converted);
    return;
  }
  sink->source = converted->CASTTOREADCONTEXT();
  sink->SETMODE(1);
  QVPROGRESSCALLBACK progress = ProgressCallback();
  for (;;) {
    int32_t left = sink->ROWSREMAINING();
    if (left <= 0) break;
    sink->PUTROW();
    if (progress && progress(left - 1) != 0) break;
  }
  sink->FINISH();
  delete polygon;
  delete sink;  // and with it the converted source and the caller's source
}

int16_t QVIMGREP::WRITEFILE(QVFILEDESCBASE* descriptor) {
  if (!descriptor || !store) return 0;
  // The write holds its own references on the image and the descriptor, so that neither goes
  // away while rows are still read from the store, whatever a progress callback does meanwhile.
  ++refCount;
  QVIMG self(this);
  qv::AddDescRef(descriptor);
  int16_t result = 0;
  if (descriptor->SETFROMIMAGE(self)) {
    if (QVFILEWRITER* writer = descriptor->NEWFILEWRITER(store)) {
      result = writer->WRITE();
      delete writer;
    }
  }
  qv::ReleaseDesc(descriptor);
  return result;  // the hold on the image goes last
}

void QVIMGREP::FILL(const QVPIXEL& pixel, const QVSIZE& rectSize, const QVSIZE& origin) {
  if (!grid) return;
  bool whole = (rectSize.first <= 0 && rectSize.second <= 0) || rectSize == size;
  if (!whole || !(origin == QVSIZE(0, 0))) return;
  QVPROGRESSCALLBACK progress = ProgressCallback();
  int32_t left = int32_t(int64_t(tileCount.first) * tileCount.second);
  for (int32_t down = 0; down < tileCount.second; ++down) {
    for (int32_t across = 0; across < tileCount.first; ++across) {
      // A tile that cannot be made private is left as it is, so that no other image changes.
      if (QVTILE* tile = grid->MAKEPRIVATE(QVSIZE(down, across), 1)) tile->SETCONSTANT(pixel);
      --left;
      if (progress && progress(left) != 0) return;
    }
  }
}

// ---- selections ----
// QVIMGREP::SEEDSELECT and COLORSELECT, the mask fills, live with the fills in seedfill.cpp.

// ---- accessors ----

QVIMGACCESS* QVIMGREP::NEWREADACCESS(const QVSIZE& window, int16_t pad) {
  return qv::detail::NewImageAccess(this, 0, window, pad);
}

QVIMGACCESS* QVIMGREP::NEWWRITEACCESS(const QVSIZE& window, int16_t pad) {
  return qv::detail::NewImageAccess(this, 1, window, pad);
}

// ---- tiles ----

QVTILE* QVIMGREP::TILEAT(const QVSIZE& position) {
  if (!grid) return nullptr;
  QVTILECELL* cell = grid->TILEAT(position.TRANSPOSED());
  return cell ? cell->tile : nullptr;
}

void QVIMGREP::CHECKPOINT(int16_t kind) {
  for (int32_t down = 0; down < tileCount.second; ++down)
    for (int32_t across = 0; across < tileCount.first; ++across)
      if (QVTILE* tile = TILEAT(QVSIZE(across, down))) tile->CHECKPOINT(int32_t(kind));
}

void QVIMGREP::RELEASEMEMORY(int16_t kind, int16_t force) {
  for (int32_t down = 0; down < tileCount.second; ++down)
    for (int32_t across = 0; across < tileCount.first; ++across)
      if (QVTILE* tile = TILEAT(QVSIZE(across, down))) tile->RELEASESHARED(force, int32_t(kind));
}

uint32_t QVIMGREP::MEMORYUSED(int16_t kind) {
  uint32_t total = 0;
  for (int32_t down = 0; down < tileCount.second; ++down)
    for (int32_t across = 0; across < tileCount.first; ++across)
      if (QVTILE* tile = TILEAT(QVSIZE(across, down))) total += tile->MEMORY(int32_t(kind));
  return total;
}

uint32_t QVIMGREP::SHARECOUNT() {
  uint32_t largest = 0;
  bool any = false;
  for (int32_t down = 0; down < tileCount.second; ++down)
    for (int32_t across = 0; across < tileCount.first; ++across)
      if (QVTILE* tile = TILEAT(QVSIZE(across, down))) {
        any = true;
        largest = std::max(largest, tile->shareCount);
      }
  return any ? refCount + largest - 1 : refCount - 1;
}

void* QVIMGREP::LOCKTILE(const QVSIZE& position) {
  QVTILE* tile = TILEAT(position);
  return tile ? tile->LOCK(0) : nullptr;
}

void* QVIMGREP::LOCKTILEFORWRITE(const QVSIZE& position, int16_t discard) {
  if (!TILEAT(position)) return nullptr;
  QVTILE* tile = grid->MAKEPRIVATE(position.TRANSPOSED(), discard);
  return tile ? tile->LOCKFORWRITE(0, 1) : nullptr;
}

void QVIMGREP::UNLOCKTILE(const QVSIZE& position) {
  if (QVTILE* tile = TILEAT(position)) tile->UNLOCK(0);
}

int16_t QVIMGREP::ISTILEDEFINED(const QVSIZE& position) {
  QVTILE* tile = TILEAT(position);
  if (!tile) return 0;
  bool raw = tile->reps[0] && !(tile->flags & QVTILE_RAWSTALE);
  bool encoded = tile->reps[1] && !(tile->flags & QVTILE_ENCODEDSTALE);
  return raw || encoded ? 1 : 0;
}

void QVIMGREP::TILEORIGIN(const QVSIZE& position, QVSIZE& out) {
  out = QVSIZE(int32_t(int64_t(position.first) * tileSize.first),
               int32_t(int64_t(position.second) * tileSize.second));
}

void QVIMGREP::TILEOF(const QVSIZE& point, QVSIZE* within, QVSIZE& tile) {
  // An image without tiles has no tile size to divide by: everything lies in tile (0, 0).
  int32_t w = tileSize.first > 0 ? tileSize.first : 0;
  int32_t h = tileSize.second > 0 ? tileSize.second : 0;
  tile = QVSIZE(w ? point.first / w : 0, h ? point.second / h : 0);
  if (within) *within = QVSIZE(w ? point.first % w : 0, h ? point.second % h : 0);
}

void QVIMGREP::FILLTILE(const QVSIZE& position, const QVPIXEL& pixel) {
  if (!TILEAT(position)) return;
  if (QVTILE* tile = grid->MAKEPRIVATE(position.TRANSPOSED(), 1)) tile->SETCONSTANT(pixel);
}

void QVIMGREP::CHECKPOINTTILE(const QVSIZE& position) {
  if (QVTILE* tile = TILEAT(position)) tile->CHECKPOINT(0);
}

QVIMGREP* QVIMGREP::UNSHARE() {
  if (refCount <= 1 || flags != 0) return this;
  auto* copy = new QVIMGREP();
  if (!copy) return nullptr;
  copy->pixtyp = pixtyp;
  TakeSpace(copy->colorSpace, colorSpace);
  if (store) {
    copy->store = new QVIMGSTORE(*store, &copy->pixtyp, &copy->colorSpace);
    copy->KEEPCOMPLETESTORE();
    if (!copy->store) {
      // This image keeps the caller's reference; the caller learns of the failure by the null.
      delete copy;
      return nullptr;
    }
  }
  copy->UPDATEGEOMETRY();
  --refCount;
  return copy;
}
