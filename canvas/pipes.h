// The row sources over packed DIBs (the DIBPIPE family), the strip painter that draws any row
// source or DIB into a DC through DrawDib or StretchDIBits, and the pool of DrawDib handles the
// pictures share. Private to the library.
#pragma once

#include <cstdint>

#include "canvasimpl.h"
#include "platform/vfw.h"

namespace canvas {

// What a checked, uncompressed DIB header says about its pixels.
struct DIBVIEW {
  uint32_t width = 0;
  uint32_t height = 0;
  uint16_t bits = 0;
  uint32_t rowBytes = 0;
  uint32_t tableEntries = 0;  // entries that may be read; indices past them read black
  const uint8_t* table = nullptr;
};
// Checks the header (size, planes, bits of 1, 4, 8 or 24, no compression, a positive width, a
// height of 0 or more, both within 16 bits) and that the table and the rows lie inside the
// global block holding them, when they lie in one. 0x80000001 when any check fails.
HRESULT CheckDib(const BITMAPINFO* info, const BYTE* bits, DIBVIEW& view);
// Whether [address, address + bytes) lies inside the global block holding address (addresses
// outside global memory are the caller's to vouch for).
bool InsideItsBlock(const void* address, uint64_t bytes);

// A row source delivering another's rows without owning it: destroying it leaves the other.
QVF* NewBorrowedSource(QVF* source);

// The DrawDib node of a picture.
struct DRAWDIBNODE : CANVASOBJECT {
  DRAWDIBNODE* next;
  DRAWDIBNODE* previous;
  HDRAWDIB handle;
  uint16_t key;
  APICTURE* owner;
};
// The picture's pooled handle (0 when none could be had), its node moved to the front.
HDRAWDIB PICTUREDRAWDIB(APICTURE* picture);
// Closes the node's handle, clears its owner's node and unlinks it; the caller frees it.
void RELEASEDRAWDIB(DRAWDIBNODE* node);

// Paints the DIB's rectangle (sx, sy, sw, sh), rows counted from its top, into (x, y, w, h): with
// DrawDib when the rop is 0, the device is a raster device and a handle is given, else with
// StretchDIBits (rop 0 meaning SRCCOPY).
HRESULT PAINTDIBSTRIP(HDRAWDIB hdd, HDC dc, int16_t x, int16_t y, uint16_t w, uint16_t h, const BITMAPINFO* info,
                      const BYTE* bits, int16_t sx, int16_t sy, uint16_t sw, uint16_t sh, DWORD rop);
// Pulls every row of the pipe and paints it into (x, y, w, h) in strips of at most 0xFF00 bytes,
// the columns sx .. sx + sw of each row.
HRESULT PAINTPIPESTRIPS(HDRAWDIB hdd, HDC dc, int16_t x, int16_t y, uint16_t w, uint16_t h, QVF* pipe, int16_t sx,
                        uint16_t sw, DWORD rop);
// A ready DIB painted through the picture's pooled handle (rop 0) or StretchDIBits.
HRESULT PAINTPICTUREDIB(HDC dc, int16_t x, int16_t y, uint16_t w, uint16_t h, const BITMAPINFO* info,
                        const BYTE* bits, int16_t sx, int16_t sy, uint16_t sw, uint16_t sh, DWORD rop,
                        APICTURE* picture);

}  // namespace canvas

// ---- DIB pipes ----

// A row source over a rectangle of a packed DIB, in the DIB's top-down rows; pixels outside the
// DIB come out 0. Subclasses convert count DIB pixels from column x into the row at the left pad.
class DIBPIPE : public QVFILTER {
 public:
  DIBPIPE(QVPIXTYP type, const HUSPACE& space);
  ~DIBPIPE() override;
  virtual HRESULT INITIALIZE(const BITMAPINFO* info, const BYTE* bits, int16_t x, int16_t y, uint16_t w,
                             uint16_t h);
  const QVBUFFER* PROCESSROW() override;
  void PROCESSRESTORE() override;
  // Converts count pixels of the DIB row from column firstColumn into out at the left pad.
  virtual void CONVERT(const uint8_t* dibRow, uint8_t* out) = 0;

  QVBUFFER* row;
  QVPIXTYP type;
  HUSPACE space;
  const BYTE* bits;
  const uint8_t* table;
  uint32_t tableEntries;
  uint32_t dibWidth, dibHeight;
  uint32_t dibRowBytes;
  uint16_t leftPad;
  uint16_t count;
  uint32_t firstColumn;
  int32_t currentY, firstY;
};

namespace canvas {
// A bit past the end of the table reads black; entry i as R, G, B, 0.
inline void TableEntry(const DIBPIPE& pipe, uint32_t index, uint8_t* out) {
  if (index >= pipe.tableEntries) {
    out[0] = out[1] = out[2] = out[3] = 0;
    return;
  }
  const uint8_t* e = pipe.table + 4 * size_t(index);
  out[0] = e[2], out[1] = e[1], out[2] = e[0], out[3] = 0;
}
}  // namespace canvas
