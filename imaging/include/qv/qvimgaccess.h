// Pixel accessors: random access to an image's pixels without a read context. Runs along a row go
// through a band cache that holds one tile row locked; single pixels go through a row table of the
// most recently used tiles (a small least-recently-used tile cache); windows with edge rules are
// read and written by the classes per pixel width. A write accessor makes each shared tile private
// before it writes. QVFRECT is the row source that delivers an accessor's window at a movable place.
#pragma once

#include <cstdint>

#include "qv/huspace.h"
#include "qv/qvbuffer.h"
#include "qv/qvdefs.h"
#include "qv/qvf.h"
#include "qv/qvfilter.h"
#include "qv/qvtypes.h"

class QVIMGREP;
class QVIMGSTORE;
class QVTILEGRID;
class QVTILE;
class QVFRECT;

namespace qv::detail {
struct AccessBandEntry;  // a tile of the band an accessor holds, private to the library
}  // namespace qv::detail

class QV_API QVIMGACCESS : public QVHEAPOBJECT {
 public:
  virtual ~QVIMGACCESS();
  // Unlocks every tile the accessor holds; its caches stay and lock again on next use.
  virtual void RELEASETILES() = 0;
  // Tiles kept locked in the tile cache (at least 1; 0 is taken as 1).
  virtual void SETTILELIMIT(int32_t capacity) = 0;
  // Runs along row y from column x: count pixels, cut at the row's end. 1-bit pixels are packed
  // from the high bit of the first byte. Runs with x or y outside the image do nothing.
  virtual void READ(int32_t x, int32_t y, int32_t count, void* destination) = 0;
  virtual void FILL(int32_t x, int32_t y, int32_t count, int32_t value) = 0;
  virtual void WRITE(int32_t x, int32_t y, int32_t count, const void* source) = 0;
  // Edge modes per direction: 0 outside (fill value), 1 clamped, 2 mirrored, 3 wrapped once.
  virtual void SETWINDOW(int16_t horizontalMode, int16_t verticalMode, int32_t columnFill,
                         int32_t rowFill) = 0;
  virtual int32_t BUFFERSIZE() = 0;
  // Reads the window whose top left pixel is (x, y); 1 when any pixel lay outside the image.
  virtual int16_t GETWINDOW(int32_t x, int32_t y, void* buffer) = 0;
  virtual void FILLWINDOW(int32_t x, int32_t y, int32_t value) = 0;
  // Padded windows: one source row per window row; otherwise one source row is the whole window.
  virtual void WRITEFROM(int32_t x, int32_t y, QVF* source) = 0;
  virtual void PUTWINDOW(int32_t x, int32_t y, const void* buffer) = 0;
  // A new window filter reading the window at (*x, *y), owned by the caller; null without a window.
  virtual QVFRECT* NEWRECTFILTER(int32_t* x, int32_t* y) = 0;
  // The address at which 32-bit word 0 of image row r would lie, such that word w of the row is at
  // that address + 4 × w, for the tile holding word w; null when r or w is outside the image or the
  // tile cannot be locked.
  virtual void* LOCATE(int32_t wordColumn, int32_t row) = 0;
  // Writes one window-wide row at (x, y); pixels outside the image are skipped.
  virtual void PUTROW(int32_t x, int32_t y, const void* row) = 0;
};

// Runs, pixel location and the two caches; the window operations do nothing.
class QV_API QVIMGBASICACCESS : public QVIMGACCESS {
 public:
  // mode 0 read, 1 write. Check VALID() after construction.
  QVIMGBASICACCESS(QVIMGREP* image, int16_t mode);
  ~QVIMGBASICACCESS() override;
  QVIMGBASICACCESS(const QVIMGBASICACCESS&) = delete;
  QVIMGBASICACCESS& operator=(const QVIMGBASICACCESS&) = delete;

  void RELEASETILES() override;
  void SETTILELIMIT(int32_t capacity) override;
  void READ(int32_t x, int32_t y, int32_t count, void* destination) override;
  void FILL(int32_t x, int32_t y, int32_t count, int32_t value) override;
  void WRITE(int32_t x, int32_t y, int32_t count, const void* source) override;
  void SETWINDOW(int16_t horizontalMode, int16_t verticalMode, int32_t columnFill, int32_t rowFill) override;
  int32_t BUFFERSIZE() override;
  int16_t GETWINDOW(int32_t x, int32_t y, void* buffer) override;
  void FILLWINDOW(int32_t x, int32_t y, int32_t value) override;
  void WRITEFROM(int32_t x, int32_t y, QVF* source) override;
  void PUTWINDOW(int32_t x, int32_t y, const void* buffer) override;
  QVFRECT* NEWRECTFILTER(int32_t* x, int32_t* y) override;
  void* LOCATE(int32_t wordColumn, int32_t row) override;
  void PUTROW(int32_t x, int32_t y, const void* row) override;

  // The first row table could be allocated and the image has a store.
  bool VALID() const { return firstRowTable != nullptr && grid != nullptr; }
  // Tiles the accessor holds locked now (tile cache and band), for checks.
  int32_t LOCKEDTILES() const;

  uint8_t** rowTable = nullptr;  // the current tile cache entry's row table
  const uint32_t* bitNumbers;    // bit of pixel i of a 32-bit word
  const uint32_t* bitMasks;      // that bit set
  const uint32_t* bitClears;     // that bit clear
  uint32_t firstWord = 1;        // words of the current tile (first > last: none)
  uint32_t lastWord = 0;
  uint32_t lastImageWord = 0;
  int32_t lastImageRow = -1;
  int16_t mode;
  QVIMGREP* image;
  QVIMGSTORE* store = nullptr;
  QVTILEGRID* grid = nullptr;
  int32_t firstRow = -1;  // rows of the current tile
  int32_t lastRow = -1;
  int32_t tileFirstColumn = 1;  // image columns of the current tile (first > last: none)
  int32_t tileLastColumn = 0;
  int32_t shift = 0;  // log2 of the pixels in a 32-bit word
  QVSIZE tileSize;    // (width, height)
  QVLIST tileCache;   // most recent last
  int32_t tileCapacity = 4;
  qv::detail::AccessBandEntry* band = nullptr;
  int32_t bandCount = 0;
  int32_t runFirst = -1;  // the cached run's columns
  int32_t runLast = 0;
  int32_t bandFirstRow = -1;
  int32_t bandLastRow = 0;
  int32_t runFirstEntry = 0;
  int32_t runLastEntry = -1;
  int32_t bytesPerTileRow = 0;
  int32_t bytesPerPixel = 0;  // -8 for 1-bit pixels
  int32_t bitsPerPixel = 0;
  int32_t width = 0;
  int32_t height = 0;
  uint8_t** firstRowTable = nullptr;  // made with the accessor, used by the first entry

 protected:
  // Makes the tile at (tile row, tile column) ready: found in the grid, made private in mode 1,
  // locked; null when it cannot be had.
  QVTILE* TakeTile(int32_t tileRow, int32_t tileColumn, uint8_t** pixels);
  void ReleaseBand();
  bool HoldBand(int32_t y);
  bool PrepareRun(int32_t x, int32_t y, int32_t count);
};

// A window and its edge rules; the pixel-width classes below do the work.
class QV_API QVIMGWINDOWACCESS : public QVIMGBASICACCESS {
 public:
  QVIMGWINDOWACCESS(QVIMGREP* image, int16_t mode, const QVSIZE& window, int16_t pad);
  ~QVIMGWINDOWACCESS() override;

  void SETWINDOW(int16_t horizontalMode, int16_t verticalMode, int32_t columnFill, int32_t rowFill) override;
  int32_t BUFFERSIZE() override;
  void WRITEFROM(int32_t x, int32_t y, QVF* source) override;
  QVFRECT* NEWRECTFILTER(int32_t* x, int32_t* y) override;
  void PUTROW(int32_t x, int32_t y, const void* row) override = 0;

  // Bytes of one window row in the caller's buffer.
  int32_t ROWBYTES() const;
  // PUTWINDOW and PUTROW taking no more than bytes of the caller's buffer or row.
  void PutWindowLimited(int32_t x, int32_t y, const void* buffer, int64_t bytes);
  void PutRowLimited(int32_t x, int32_t y, const void* row, int64_t bytes);

  int32_t windowWidth;
  int32_t windowHeight;
  int16_t pad;
  int16_t horizontalMode = 0;
  int16_t verticalMode = 0;
  int32_t columnFill = 0;
  int32_t rowFill = 0;
  int32_t bufferSize = 0;
  int32_t lastColumn;
  int32_t lastWindowRow;  // the image's last row
};

class QV_API QVIMGACCESS1 : public QVIMGWINDOWACCESS {
 public:
  QVIMGACCESS1(QVIMGREP* image, int16_t mode, const QVSIZE& window, int16_t pad);
  int16_t GETWINDOW(int32_t x, int32_t y, void* buffer) override;
  void FILLWINDOW(int32_t x, int32_t y, int32_t value) override;
  void PUTWINDOW(int32_t x, int32_t y, const void* buffer) override;
  void PUTROW(int32_t x, int32_t y, const void* row) override;
};

class QV_API QVIMGACCESS8 : public QVIMGWINDOWACCESS {
 public:
  QVIMGACCESS8(QVIMGREP* image, int16_t mode, const QVSIZE& window, int16_t pad);
  int16_t GETWINDOW(int32_t x, int32_t y, void* buffer) override;
  void FILLWINDOW(int32_t x, int32_t y, int32_t value) override;
  void PUTWINDOW(int32_t x, int32_t y, const void* buffer) override;
  void PUTROW(int32_t x, int32_t y, const void* row) override;

  int32_t padBytes;  // after each window row
};

class QV_API QVIMGACCESS32 : public QVIMGWINDOWACCESS {
 public:
  QVIMGACCESS32(QVIMGREP* image, int16_t mode, const QVSIZE& window, int16_t pad);
  int16_t GETWINDOW(int32_t x, int32_t y, void* buffer) override;
  void FILLWINDOW(int32_t x, int32_t y, int32_t value) override;
  void PUTWINDOW(int32_t x, int32_t y, const void* buffer) override;
  void PUTROW(int32_t x, int32_t y, const void* row) override;
};

// The window filter: an endless source without inputs whose rows are the accessor's window at the
// place (*x, *y) holds when a pass starts. Padded windows give one row per window row and reread
// the window when rewound; unpadded windows give the whole window as every row.
class QV_API QVFRECT : public QVFILTER {
 public:
  QVFRECT(QVIMGWINDOWACCESS* accessor, int32_t* x, int32_t* y);
  ~QVFRECT() override;

  const QVBUFFER* PROCESSROW() override;
  void PROCESSRESTORE() override;

  QVIMGWINDOWACCESS* accessor;  // borrowed
  int32_t* x;
  int32_t* y;
  QVMEMBUFFER* buffer = nullptr;  // owned
  int16_t restart = 1;
};
