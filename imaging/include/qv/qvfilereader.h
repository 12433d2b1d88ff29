// The file reader's interface: the library's side of one open image file, through which an image
// adopts a file's tiles (loaded on first use: REOPEN, READTILE, SUSPEND) or pulls every row through
// a read context. QVFILEREADER is its one implementation, with its read context QVFILECXT; tests
// and the image store speak to the base only. Counted: made with count 0, the holder that brings
// the count to 0 destroys it.
#pragma once

#include <cstdint>

#include "qv/huspace.h"
#include "qv/qvdefs.h"
#include "qv/qvf.h"
#include "qv/qvtypes.h"

class ChanCodec;
class QVREADCONTEXT;

class QV_API QVFILEREADERBASE : public QVHEAPOBJECT {
 public:
  virtual ~QVFILEREADERBASE() {}
  virtual int16_t ISVALID() = 0;
  // Makes the file readable again after SUSPEND; called before READTILE.
  virtual int16_t REOPEN() = 0;
  // Reads exactly TILEBYTES(index) stored bytes of the tile into buffer: compressed bytes when the
  // tiles are encoded, else rows already in the library's row layout.
  virtual void READTILE(int32_t index, void* buffer) = 0;
  // Lets the file go until the next REOPEN; called after READTILE.
  virtual void SUSPEND() = 0;
  virtual void SPARE5() = 0;  // does nothing
  virtual uint32_t* REFCOUNT() = 0;
  virtual char** FILENAME() = 0;
  virtual char** FORMATNAME() = 0;
  virtual int32_t IMAGECOUNT() = 0;
  virtual double XRESOLUTION() = 0;  // dots per inch
  virtual double YRESOLUTION() = 0;
  // (rows, columns) of a frame; the frame is not used.
  virtual QVSIZE SIZE(int32_t frame) = 0;
  virtual int16_t ORIENTATION() = 0;
  virtual int16_t SPARE15() = 0;  // answers 1
  virtual QVPIXTYP PIXTYP() = 0;
  virtual const HUSPACE& COLORSPACE() = 0;
  // The file's codecs, owned by the reader; tiles over the reader's tiles borrow them.
  virtual ChanCodec* ENCODER() = 0;
  virtual ChanCodec* DECODER() = 0;
  // A new read context (a QVFILECXT) delivering every row top to bottom, or null; creating it
  // reopens the file, destroying it suspends the file again.
  virtual QVREADCONTEXT* NEWREADCONTEXT() = 0;
  virtual int32_t SPARE21() = 0;  // answers 0
  // 1 when a tile is as high as the image, else 2 when as wide (strips), else 3.
  virtual int16_t TILING() = 0;
  virtual QVSIZE TILESIZE() = 0;                   // (rows per tile, columns per tile)
  virtual QVSIZE TILECOUNTS() = 0;                 // (tiles down, tiles across)
  virtual int32_t TILEINDEX(QVSIZE position) = 0;  // tile row × tiles across + tile column
  virtual int16_t ISENCODED(int32_t index) = 0;
  virtual uint32_t TILEBYTES(int32_t index) = 0;
  virtual int32_t TILEWIDTH() = 0;
  // (rows, columns) of that tile, clipped at the image's edges when the file says so.
  virtual QVSIZE EDGETILESIZE(int32_t index) = 0;
  // The next tile position in row order, (-1, -1) after the last.
  virtual QVSIZE NEXTTILE(QVSIZE position) = 0;
  virtual QVSIZE SPARE30() = 0;  // answers (0, 0)
  virtual void SPARE31() = 0;    // does nothing
};

// ---- the file reader ----

class QVFORMATOBJECT;
class QVFILEACCESS;
class QVBUFFER;
struct QVSAMPLEFIXUP;
struct QVMODULENODE;

// The one file reader: holds the reader module's format object (owned), turns the file's numbered
// fields into the library's pixel type and colour space, picks the codec of its stored strips or
// tiles, and delivers them whole (READTILE) or row by row through a QVFILECXT. The file is
// suspended between requests. Made with count 0 and the names copied; QVFILEREADERSETUP must
// follow, and a reader whose set-up failed is deleted by its maker.
class QV_API QVFILEREADER : public QVFILEREADERBASE {
 public:
  // Copies both names (either may be null) and takes the format object over.
  QVFILEREADER(const char* fileName, const char* formatName, QVFORMATOBJECT* format);
  // Frees the strip buffer, the fix-up, the names and the codecs and deletes the format object
  // (whose end closes the channel); then lets go of its hold on the format module.
  ~QVFILEREADER() override;
  QVFILEREADER(const QVFILEREADER&) = delete;
  QVFILEREADER& operator=(const QVFILEREADER&) = delete;

  int16_t ISVALID() override;
  int16_t REOPEN() override;
  void READTILE(int32_t index, void* buffer) override;
  void SUSPEND() override;
  void SPARE5() override;
  uint32_t* REFCOUNT() override;
  char** FILENAME() override;
  char** FORMATNAME() override;
  int32_t IMAGECOUNT() override;
  double XRESOLUTION() override;
  double YRESOLUTION() override;
  QVSIZE SIZE(int32_t frame) override;
  int16_t ORIENTATION() override;
  int16_t SPARE15() override;
  QVPIXTYP PIXTYP() override;
  const HUSPACE& COLORSPACE() override;
  ChanCodec* ENCODER() override;
  ChanCodec* DECODER() override;
  QVREADCONTEXT* NEWREADCONTEXT() override;
  int32_t SPARE21() override;
  int16_t TILING() override;
  QVSIZE TILESIZE() override;
  QVSIZE TILECOUNTS() override;
  int32_t TILEINDEX(QVSIZE position) override;
  int16_t ISENCODED(int32_t index) override;
  uint32_t TILEBYTES(int32_t index) override;
  int32_t TILEWIDTH() override;
  QVSIZE EDGETILESIZE(int32_t index) override;
  QVSIZE NEXTTILE(QVSIZE position) override;
  QVSIZE SPARE30() override;
  void SPARE31() override;

  // Takes a hold on the module that made the format object, so that its code stays loaded while
  // the reader lives (the reader lets it go last of all). Null: none.
  void HOLDMODULE(QVMODULENODE* module);
  // Takes a reference on the channel the format object borrows, so that it outlives the
  // descriptor that made it when tiles still read through the reader.
  void HOLDCHANNEL(QVFILEACCESS* channel);
  // The next row of row-by-row reading into the buffer's current row (the QVFILECXT's band reader
  // calls it); past the last row nothing is read.
  void READNEXTROW(QVBUFFER* row);
  // Row state of row-by-row reading back to the first row.
  void RESETROWS();
  // After the format object moved to another frame of an animation: the frame's colour map
  // becomes the reader's colour space (palette images), and rows start again at the first. 0 when
  // the new map cannot be had.
  int16_t NEWFRAME();

  uint32_t refCount = 0;
  int32_t levels = 0;
  int32_t bytesPerRow = 0;
  char* formatName = nullptr;
  char* compression = nullptr;
  QVFORMATOBJECT* format = nullptr;
  QVSAMPLEFIXUP* fixup = nullptr;
  uint8_t* stripBuffer = nullptr;
  uint8_t* stripCursor = nullptr;
  uint32_t stripSize = 0;
  uint32_t stripLeft = 0;
  ChanCodec* encoder = nullptr;
  ChanCodec* decoder = nullptr;
  HUSPACE colorSpace;
  QVPIXTYP pixtyp;
  int32_t spare1 = 0;
  int32_t spare2 = 0;
  int32_t imageCount = 0;
  char* fileName = nullptr;
  int16_t orientation = 0;
  int32_t spare3 = 0;
  uint8_t codecId = 0;
  int16_t edgeTilesClipped = 0;
  float xResolution = 0.0f;
  float yResolution = 0.0f;
  int16_t centimetres = 0;
  int32_t rowsPerTile = 0;
  int32_t columnsPerTile = 0;
  int32_t tilesDown = 0;
  int32_t tilesAcross = 0;
  const uint32_t* storedBytes = nullptr;  // the module's array, one count per tile
  int32_t nextRow = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t nextTile = 0;
  int32_t rowsLeftInTile = 0;
  int16_t encodedTiles = 0;
  int16_t directTiles = 0;
  int16_t bottomUp = 0;
  // Not in the reader's documented layout: the stored bits per pixel of a row (after which the
  // fix-up brings it to bitsPerPixel), the bits per pixel in memory, and the module hold.
  int32_t storedBitsPerPixel = 0;
  int32_t bitsPerPixel = 0;
  QVMODULENODE* module = nullptr;
  QVFILEACCESS* channel = nullptr;

 private:
  // The row the module stores picture row p as: counted from the end in a bottom-up file read by
  // rows.
  int32_t StoredRow(int32_t pictureRow) const;
  bool LoadStrip(int32_t index);
  void FreeStrip();
  // A read of this file failed: counted for the task (qv::FileReadFailures), reported once a read.
  void ReadFailed();
  void LoadTileRows(int32_t index, int32_t rows, int32_t tileRowBytes, uint8_t* tile);
  void NextStripRow(QVBUFFER* rowBuffer, uint8_t* row);
  void NextTiledRow(uint8_t* row);

  int16_t decoderStopped = 0;     // the strip's compressed bytes ran out
  int16_t readErrorReported = 0;  // this read's failures were reported
  uint8_t* band = nullptr;        // full rows put together from a row of tiles
  uint8_t* bandCursor = nullptr;
  int32_t bandRowInTiles = 0;     // the first row of the next band inside its row of tiles

 public:
  // A read of this file (READTILE, or a row of the read context) failed since the last RESETROWS.
  int16_t readFailed = 0;
};

namespace qv {
// How many reads of image files have failed in the calling task: a holder of rows read from a file
// compares the count before and after, and a change means that some rows are not the file's.
QV_API uint32_t FileReadFailures();
}  // namespace qv

extern "C" {
// Opens the format object, reads the image's properties and chooses pixel type, colour space,
// tiling, stored form and codecs; suspends the file. 1 on success; 0 after reporting what failed
// (through HUREP, prefix "QV"). A reader is set up once.
QV_API int16_t QVFILEREADERSETUP(QVFILEREADER* reader);
}

// The read context over a reader: every row of the file once, top to bottom, in the reader's pixel
// type and colour space. Made by the reader's NEWREADCONTEXT (which reopens the file); its end
// suspends the file. It does not hold a reference on the reader: the reader must outlive it.
class QV_API QVFILECXT : public QVREADCONTEXT {
 public:
  explicit QVFILECXT(QVFILEREADER* reader);
  ~QVFILECXT() override;

  QVFILEREADER* reader;
};

// QVFILECXT's one band reader: rows of the reader into a one-row buffer.
class QV_API QVFILEBANDREADER : public QVBANDREADER {
 public:
  // Null buffer when it cannot be allocated (the context is then not made).
  QVFILEBANDREADER(QVFILECXT* context, QVFILEREADER* reader, int32_t bytesPerRow);
  ~QVFILEBANDREADER() override;

  void START(int16_t mode) override;
  void RESTORE() override;
  void RELEASE() override;
  // Reads the next row into the row buffer and answers it; past the last row the buffer is
  // answered as it is, without reading.
  QVBUFFER* NEXTROW() override;
  int32_t ROWSREMAINING() override;
  int16_t STATE() override;
  void SPARE1() override;
  void SPARE2() override;

  QVFILECXT* context;
  int32_t spare = 0;
  QVFILEREADER* reader;
  int32_t rowsRemaining;  // the image height when made
  int16_t state = 1;      // 1 made, 2 started
  QVBUFFER* row;
};
