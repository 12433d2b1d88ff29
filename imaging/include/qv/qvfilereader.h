// The file reader's interface: the library's side of one open image file, through which an image
// adopts a file's tiles (loaded on first use: REOPEN, READTILE, SUSPEND) or pulls every row through
// a read context. QVFILEREADER is its one implementation; tests and the image store speak to this
// base only. Counted: made with count 0, the holder that brings the count to 0 destroys it.
#pragma once

#include <cstdint>

#include "qv/huspace.h"
#include "qv/qvdefs.h"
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
  virtual QVSIZE TILESIZE() = 0;    // (rows per tile, columns per tile)
  virtual QVSIZE TILECOUNTS() = 0;  // (tiles down, tiles across)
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
