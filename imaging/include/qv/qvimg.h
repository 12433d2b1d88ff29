// Tiled images: the counted handle QVIMG over its representation QVIMGREP (a size, a pixel type, a
// colour space and a file descriptor over a pixel store of tile grids), the four constructor
// exports, and the null image QVIMGNULL. Pixels leave an image through read contexts over any
// rectangle in any of eight orientations, enter it from row sources, go to files, and are reached
// directly through pixel accessors (qv/qvimgaccess.h) and the per-tile operations.
#pragma once

#include <cstdint>

#include "qv/huspace.h"
#include "qv/qvdefs.h"
#include "qv/qvf.h"
#include "qv/qvpolygon.h"
#include "qv/qvtypes.h"

class QVFILEDESCBASE;
class QVIMGSTORE;
class QVTILEGRID;
class QVTILE;
class QVIMGACCESS;
class QVPIXSEL;
class QVIMGREP;

// The handle: one pointer to a counted representation. Copying adds a reference; destroying or
// overwriting releases one, and the last release destroys the representation.
class QV_API QVIMG {
 public:
  constexpr QVIMG() : rep(nullptr) {}
  // Takes over the reference a new representation already carries (count 1 after construction).
  explicit QVIMG(QVIMGREP* adopted) : rep(adopted) {}
  QVIMG(const QVIMG& other);
  QVIMG& operator=(const QVIMG& other);
  ~QVIMG();

  QVIMGREP* operator->() const { return rep; }
  QVIMGREP* REP() const { return rep; }

  // Copy on write for this holder: a shared representation is replaced by a private copy. False
  // when the copy cannot be made; the handle then keeps its reference on the shared image.
  bool UNSHARE();

 private:
  QVIMGREP* rep;
};

// The abstract image: every slot pure but the destructor, in the order the picture library calls
// them through the virtual table.
class QV_API QVIMGREPBASE : public QVHEAPOBJECT {
 public:
  virtual ~QVIMGREPBASE();
  virtual uint32_t* REFCOUNT() = 0;
  virtual int16_t ISVALID() = 0;  // has a pixel store
  virtual int16_t ISSINGLETILE() = 0;
  virtual int16_t FLAGS() = 0;
  virtual const QVSIZE& SIZE() = 0;      // (width, height)
  virtual const QVSIZE& TILESIZE() = 0;  // (width, height) of one tile
  virtual const QVPIXTYP& PIXTYP() = 0;
  virtual const HUSPACE& COLORSPACE() = 0;
  virtual const QVSIZE& TILECOUNT() = 0;  // (across, down)
  virtual QVFILEDESCBASE* FILEDESC() = 0;
  // Relabels the pixels: no compatibility test; an EQUAL space changes nothing.
  virtual void SETCOLORSPACE(const HUSPACE& space) = 0;
  // 1 when the file was written, 0 when the descriptor refused the image, no writer could be made,
  // writing failed or the progress callback stopped it. The image stays alive for the whole write.
  virtual int16_t WRITEFILE(QVFILEDESCBASE* descriptor) = 0;
  // A new read context over the rectangle (size (0 or less): to the far edge) at origin, clamped
  // into the image; orientation bit 0 columns right to left, bit 1 rows bottom to top, bit 2
  // transposed; band >= 0 delivers that band alone as 8-bit pixels. The caller owns it.
  virtual QVF* NEWREADCONTEXT(const QVSIZE& size, const QVSIZE& origin, int16_t orientation,
                              int32_t band) = 0;
  // Writes the source's rows at origin (clamped into the image; the source is cut at the right and
  // bottom), one band (band >= 0), skipping a transparent byte (a pixel with values), or only inside
  // the polygon of more than two points (x, y relative to the origin). Takes ownership of the source.
  virtual void WRITE(QVF* source, const QVSIZE& origin, int32_t band, const QVDPOINT* points,
                     int32_t pointCount, const QVPIXEL& transparent) = 0;
  virtual QVIMGACCESS* NEWREADACCESS(const QVSIZE& window, int16_t pad) = 0;
  virtual void COLORSELECT(const QVIMG& source, const QVSIZE& offset, QVPIXSEL* selector, int32_t value,
                           QVSIZE& size, QVSIZE& origin) = 0;
  virtual void SEEDSELECT(const QVSIZE* seeds, int32_t count, QVPIXSEL* selector, int32_t value, QVSIZE& size,
                          QVSIZE& origin) = 0;
  virtual QVIMGACCESS* NEWWRITEACCESS(const QVSIZE& window, int16_t pad) = 0;
  // Sets the whole image to one pixel; any other rectangle than the whole image does nothing.
  virtual void FILL(const QVPIXEL& pixel, const QVSIZE& size, const QVSIZE& origin) = 0;
  virtual void CHECKPOINT(int16_t kind) = 0;
  virtual void RELEASEMEMORY(int16_t kind, int16_t force) = 0;
  virtual uint32_t MEMORYUSED(int16_t kind) = 0;
  // The count + the largest share count of any tile - 1.
  virtual uint32_t SHARECOUNT() = 0;
  // Tile positions are (across, down). LOCKTILE locks the raw pixels for reading; LOCKTILEFORWRITE
  // makes the tile private first (without its old pixels when discard is set). Both answer null
  // when the position is outside the grid or the tile cannot be had; each lock is paired with one
  // UNLOCKTILE.
  virtual void* LOCKTILE(const QVSIZE& position) = 0;
  virtual void* LOCKTILEFORWRITE(const QVSIZE& position, int16_t discard) = 0;
  virtual void UNLOCKTILE(const QVSIZE& position) = 0;
  virtual int16_t ISTILEDEFINED(const QVSIZE& position) = 0;
  virtual void TILEORIGIN(const QVSIZE& position, QVSIZE& out) = 0;
  virtual void TILEOF(const QVSIZE& point, QVSIZE* within, QVSIZE& tile) = 0;
  virtual void FILLTILE(const QVSIZE& position, const QVPIXEL& pixel) = 0;
  virtual void CHECKPOINTTILE(const QVSIZE& position) = 0;
  // Copy on write: a private copy with count 1 when the count is above 1 and the image is not over
  // fixed memory (this one then loses the caller's reference), else this representation. Null when
  // the copy cannot be made; this representation then keeps the caller's reference.
  virtual QVIMGREP* UNSHARE() = 0;
};

// Flags of an image.
constexpr int16_t QVIMG_FIXEDMEMORY = 1;  // the single tile is one fixed memory block

class QV_API QVIMGREP : public QVIMGREPBASE {
 public:
  // The null image: no store, pixel type 0, HUNONE and a default descriptor.
  QVIMGREP();
  // Empty image of that size (width, height), tiled as asked (QVSIZEANY the default of the pixel
  // type, QVSIZEFULL one tile).
  QVIMGREP(const QVSIZE& size, const QVPIXTYP& type, const HUSPACE& space, const QVSIZE& tileSize);
  // Destroys the store, releases the descriptor and the colour space.
  ~QVIMGREP() override;
  QVIMGREP(const QVIMGREP&) = delete;
  QVIMGREP& operator=(const QVIMGREP&) = delete;

  uint32_t* REFCOUNT() override;
  int16_t ISVALID() override;
  int16_t ISSINGLETILE() override;
  int16_t FLAGS() override;
  const QVSIZE& SIZE() override;
  const QVSIZE& TILESIZE() override;
  const QVPIXTYP& PIXTYP() override;
  const HUSPACE& COLORSPACE() override;
  const QVSIZE& TILECOUNT() override;
  QVFILEDESCBASE* FILEDESC() override;
  void SETCOLORSPACE(const HUSPACE& space) override;
  int16_t WRITEFILE(QVFILEDESCBASE* descriptor) override;
  QVF* NEWREADCONTEXT(const QVSIZE& size, const QVSIZE& origin, int16_t orientation, int32_t band) override;
  void WRITE(QVF* source, const QVSIZE& origin, int32_t band, const QVDPOINT* points, int32_t pointCount,
             const QVPIXEL& transparent) override;
  QVIMGACCESS* NEWREADACCESS(const QVSIZE& window, int16_t pad) override;
  void COLORSELECT(const QVIMG& source, const QVSIZE& offset, QVPIXSEL* selector, int32_t value, QVSIZE& size,
                   QVSIZE& origin) override;
  void SEEDSELECT(const QVSIZE* seeds, int32_t count, QVPIXSEL* selector, int32_t value, QVSIZE& size,
                  QVSIZE& origin) override;
  QVIMGACCESS* NEWWRITEACCESS(const QVSIZE& window, int16_t pad) override;
  void FILL(const QVPIXEL& pixel, const QVSIZE& size, const QVSIZE& origin) override;
  void CHECKPOINT(int16_t kind) override;
  void RELEASEMEMORY(int16_t kind, int16_t force) override;
  uint32_t MEMORYUSED(int16_t kind) override;
  uint32_t SHARECOUNT() override;
  void* LOCKTILE(const QVSIZE& position) override;
  void* LOCKTILEFORWRITE(const QVSIZE& position, int16_t discard) override;
  void UNLOCKTILE(const QVSIZE& position) override;
  int16_t ISTILEDEFINED(const QVSIZE& position) override;
  void TILEORIGIN(const QVSIZE& position, QVSIZE& out) override;
  void TILEOF(const QVSIZE& point, QVSIZE* within, QVSIZE& tile) override;
  void FILLTILE(const QVSIZE& position, const QVPIXEL& pixel) override;
  void CHECKPOINTTILE(const QVSIZE& position) override;
  QVIMGREP* UNSHARE() override;

  // Recomputes size, tile size, tile count and the grid pointer from the store.
  void UPDATEGEOMETRY();
  // Replaces the store by a new one of that size and tile size (both (width, height)), then
  // updates the geometry; without room for a complete store the image has none.
  void BUILDSTORE(const QVSIZE& imageSize, const QVSIZE& tile);
  // Drops a store whose grid or tiles could not all be made.
  void KEEPCOMPLETESTORE();
  // The rest of QVIMGREPCONSTRUCTOR7 once the descriptor is held: adopt the file's tiles or pull
  // its rows.
  void FROMFILE(int16_t readNow, const QVSIZE& tileSize);
  // The tile at a position (across, down), or null outside the grid.
  QVTILE* TILEAT(const QVSIZE& position);

  uint32_t refCount = 1;
  int16_t flags = 0;
  QVSIZE size;       // (width, height)
  QVSIZE tileSize;   // (width, height)
  QVSIZE tileCount;  // (across, down)
  QVPIXTYP pixtyp;
  HUSPACE colorSpace;
  QVIMGSTORE* store = nullptr;         // owned; null for an image without pixels
  QVTILEGRID* grid = nullptr;          // the store's first plane grid, borrowed
  QVFILEDESCBASE* fileDesc = nullptr;  // one counted reference
};

extern "C" {
// Each answers a new representation with count 1 (the caller's), or null when it cannot be
// allocated; the arguments then stay the caller's.
QV_API QVIMGREP* QVIMGREPCONSTRUCTOR2(const QVSIZE& size, const QVPIXTYP& type, const HUSPACE& space,
                                      const QVSIZE& tileSize);
// Every row of the source; takes ownership of the source once the representation exists (the
// source is destroyed also when the image gets no store).
QV_API QVIMGREP* QVIMGREPCONSTRUCTOR3(QVF* source, const QVSIZE& tileSize);
// One tile over the given memory (rows of (width × bits + 31) / 32 × 4 bytes, top to bottom), or
// over a block the library allocates when pixels is null. The image is never copied on write.
QV_API QVIMGREP* QVIMGREPCONSTRUCTOR6(void* pixels, const QVSIZE& size, const QVPIXTYP& type,
                                      const HUSPACE& space);
// The image of the file behind a read descriptor: its tiles adopted still encoded, or its rows
// pulled into new tiles (readNow, tiles too big, multi-frame files, explicit tile sizes).
QV_API QVIMGREP* QVIMGREPCONSTRUCTOR7(QVFILEDESCBASE* descriptor, int16_t readNow, const QVSIZE& tileSize);

// The handle of the image without pixels, made by the first QVENTER and kept until the library is
// unloaded.
QV_API extern QVIMG QVIMGNULL;
}
