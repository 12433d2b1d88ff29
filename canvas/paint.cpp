// Painting: a DIB drawn into a DC through DrawDib in pieces near 1024 device pixels or through
// StretchDIBits, row sources drawn in strips through one buffer of 0xFF00 bytes, the pool of
// DrawDib handles the pictures share (three a key, least recently painted first to go), and the
// pictures' PAINT and PAINTPIPE over them.
#include <cstring>
#include <memory>
#include <new>

#include "pipes.h"
#include "platform/user.h"

namespace canvas {
namespace {

// The buffer holds as many whole rows as fit: a 24-bit row of 640 pixels takes 1920 bytes, so 34
// rows go into one strip.
constexpr uint32_t kStripBytes = 0xFF00;

// The strip header (room for 256 colours) and the strip buffer, one each for the library.
struct STRIPINFO {
  // The colours must follow the header directly, because the struct is passed to the drawing calls
  // as a BITMAPINFO.
  BITMAPINFOHEADER header;
  RGBQUAD colours[256];
};
STRIPINFO stripInfo{};
std::unique_ptr<uint8_t[]> stripBuffer;
// Figures of the latest painting: cleared when a painting starts, raised while it runs and read
// through LastPaint.
testing::PaintStats lastPaint{};

// The pool's head: an empty circle at load.
DRAWDIBNODE poolHead = [] {
  DRAWDIBNODE head{};
  return head;
}();
bool poolReady = false;
// Links the head to itself, which is what an empty circle looks like. Until that is done its
// pointers are null, so both functions that walk or reorder the pool call this first.
void ReadyPool() {
  if (poolReady) return;
  poolHead.next = poolHead.previous = &poolHead;
  poolReady = true;
}
// The head is part of the circle, so a node has a neighbour on both sides and no null checks are
// needed. The node's own pointers stay stale until PushFront sets them.
void Unlink(DRAWDIBNODE* node) {
  node->previous->next = node->next;
  node->next->previous = node->previous;
}
// The old first node must be pointed back at the new one before poolHead.next changes; in the
// other order the new node would point back at itself.
void PushFront(DRAWDIBNODE* node) {
  node->next = poolHead.next;
  node->previous = &poolHead;
  poolHead.next->previous = node;
  poolHead.next = node;
}

// PICTUREDRAWDIB uses this one key for all pictures, so together they hold at most three handles.
constexpr uint16_t kPoolKey = 0;

// The pool is kept with the latest painted picture first, so the last match found on the walk is
// the oldest. If A, B and C were painted in that order, D takes over A's handle without closing
// it, and A gets another at its next painting. 0 means that no handle could be had.
HDRAWDIB ACQUIREDRAWDIB(APICTURE* picture, uint16_t key) {
  ReadyPool();
  int matches = 0;
  DRAWDIBNODE* oldest = nullptr;
  for (DRAWDIBNODE* n = poolHead.next; n != &poolHead; n = n->next)
    if (n->key == key) ++matches, oldest = n;
  if (matches >= 3) {
    // The least recently painted picture gives up its handle.
    if (oldest->owner) oldest->owner->drawDibNode = nullptr;
    oldest->owner = picture;
    picture->drawDibNode = oldest;
    Unlink(oldest);
    PushFront(oldest);
    return oldest->handle;
  }
  HDRAWDIB handle = DrawDibOpen();
  if (!handle) return 0;
  auto* node = new DRAWDIBNODE;
  if (!node) {
    DrawDibClose(handle);
    return 0;
  }
  node->handle = handle;
  node->key = key;
  node->owner = picture;
  PushFront(node);
  picture->drawDibNode = node;
  return handle;
}

}  // namespace

// A picture that still has its node moves to the front, which is what keeps the order by last
// painting true. The result can be 0, and PAINTDIBSTRIP then uses StretchDIBits.
HDRAWDIB PICTUREDRAWDIB(APICTURE* picture) {
  ReadyPool();
  auto* node = static_cast<DRAWDIBNODE*>(picture->drawDibNode);
  if (!node) return ACQUIREDRAWDIB(picture, kPoolKey);
  if (poolHead.next != node) {
    Unlink(node);
    PushFront(node);
  }
  return node->handle;
}

// Closes the handle, clears the owner's pointer and takes the node out of the circle, but leaves
// freeing the node to the caller.
void RELEASEDRAWDIB(DRAWDIBNODE* node) {
  if (!node) return;
  DrawDibClose(node->handle);
  if (node->owner) node->owner->drawDibNode = nullptr;
  Unlink(node);
}

HRESULT PAINTDIBSTRIP(HDRAWDIB hdd, HDC dc, int16_t x, int16_t y, uint16_t w, uint16_t h, const BITMAPINFO* info,
                      const BYTE* bits, int16_t sx, int16_t sy, uint16_t sw, uint16_t sh, DWORD rop) {
  int16_t technology = GetDeviceCaps(dc, TECHNOLOGY);
  bool raster = technology == 1 || technology == 2 || technology == 3 || technology == 6;
  // DrawDib is used for a plain copy to a raster device with a handle at hand. A raster operation,
  // another device or a missing handle leads to StretchDIBits.
  if (rop == 0 && raster && hdd) {
    SaveDC(dc);
    // The clip box is set from the rectangle asked for, before the destination is widened below.
    // SaveDC comes first so that RestoreDC can take the box away again.
    IntersectClipRect(dc, x, y, int16_t(x + w), int16_t(y + h));
    int32_t dx = x, dw = w, srcX = sx, srcW = sw;
    if (srcW != 0 && dw != 0) {
      // Sources start on 4-pixel groups; the destination moves left by the pixels added, and
      // the clip box keeps them out of the picture.
      int32_t offset = srcX & 3;
      // With sx = 6, sw = 10 and w = 20 the offset is 2, so the source starts at 4. The
      // destination moves left by (2 * 20 + 2) / 10 = 4 and grows to (12 * 20 + 2) / 10 = 24 for
      // 12 source pixels, which keeps the scale of 2.
      srcX -= offset;
      dx -= (offset * dw + srcW / 4) / srcW;
      int32_t widened = (srcW + offset + 3) & ~3;
      // This still divides by the old srcW, so srcW may be replaced only after it.
      dw = (widened * dw + srcW / 4) / srcW;
      srcW = widened;
    }
    while (dw > 0 && srcW > 0) {
      int32_t pieceDest, pieceSource;
      if (dw < 1024) {
        pieceDest = dw, pieceSource = srcW;
      } else if (srcW <= dw) {
        // Stretching 600 pixels to 3000 gives 1023 * 600 / 3000 = 204 source pixels, already a
        // multiple of 4, drawn 1020 wide. A second piece is the same, and the remaining 192 go to
        // 960 in one go.
        pieceSource = ((1023 * srcW) / dw + 3) & ~3;
        // A few source pixels stretched very wide still make progress.
        if (pieceSource < 1) pieceSource = srcW < 4 ? srcW : 4;
        if (pieceSource > srcW) pieceSource = srcW;
        pieceDest = int32_t(int64_t(pieceSource) * dw / srcW);
      } else {
        // When shrinking, the device width is fixed and the source follows: 4000 pixels to 2000
        // draw 2040 to 1020, then the remaining 1960 to 980.
        pieceDest = 1020;
        pieceSource = int32_t(int64_t(srcW) * 1020 / dw);
      }
      DrawDibDraw(hdd, dc, int16_t(dx), y, int16_t(pieceDest), int16_t(h), &info->bmiHeader, bits, int16_t(srcX),
                  sy, int16_t(pieceSource), int16_t(sh), 0);
      ++lastPaint.drawDibPieces;
      dx += pieceDest, srcX += pieceSource;
      // The next piece is worked out from what is left on both sides, so rounding in one piece is
      // made up by the later ones.
      dw -= pieceDest, srcW -= pieceSource;
    }
    RestoreDC(dc, -1);
  } else {
    // StretchDIBits counts source rows from the bottom of the DIB, whereas sy counts from the top:
    // for height 100, sy = 10 and sh = 20 it starts at 70.
    StretchDIBits(dc, x, y, int16_t(w), int16_t(h), sx, int16_t(info->bmiHeader.biHeight - sh - sy), int16_t(sw),
                  int16_t(sh), bits, info, DIB_RGB_COLORS, rop ? rop : SRCCOPY);
  }
  return S_OK;
}

// Takes the pipe's rows in order, turns them into bottom-up DIB strips and draws strip after strip
// down the device rectangle. The pipe's full height is mapped onto h; sx and sw choose columns
// only.
HRESULT PAINTPIPESTRIPS(HDRAWDIB hdd, HDC dc, int16_t x, int16_t y, uint16_t w, uint16_t h, QVF* pipe, int16_t sx,
                        uint16_t sw, DWORD rop) {
  lastPaint = testing::PaintStats{};
  if (!pipe) return E_POINTER;
  QVSIZE size = pipe->SIZE();
  int32_t pw = size.WIDTH(), ph = size.HEIGHT();
  if (w == 0 || h == 0 || ph <= 0 || pw <= 0 || sw == 0) return S_OK;
  // The buffer is made at the first painting and kept. The two header fields set with it do not
  // vary; the others are set anew for each painting.
  if (!stripBuffer) {
    stripBuffer.reset(new (std::nothrow) uint8_t[kStripBytes]);
    if (!stripBuffer) return E_OUTOFMEMORY;
    stripInfo.header.biSize = 40;
    stripInfo.header.biPlanes = 1;
  }
  int32_t biWidth = (pw + 3) & ~3;
  int32_t pipeRowBytes = pipe->BYTESPERROW();
  int32_t bits = qv::PixTypInfo(pipe->PIXTYP()).bitsPerPixel;
  uint32_t stripRow;
  if (bits > 8) {
    stripInfo.header.biBitCount = 24;
    stripRow = uint32_t(3 * biWidth + 3) & ~3u;
  } else {
    stripInfo.header.biBitCount = uint16_t(bits);
    stripRow = bits == 8 ? uint32_t(biWidth + 3) & ~3u
               : bits == 1 ? uint32_t((biWidth + 31) & ~31) / 8
                           : uint32_t((biWidth + 7) & ~7) / 2;
    int entries = 1 << bits;
    // Clearing first makes entries that the map does not cover black, instead of keeping colours
    // from an earlier painting.
    std::memset(stripInfo.colours, 0, sizeof stripInfo.colours);
    const HUSPACE& space = pipe->COLORSPACE();
    if (space.REP() && space->ISMAPPED()) {
      // Entries first .. first + count - 1 of the space's map, those below 2^bits.
      int32_t first = space->FIRSTINDEX(), n = space->ENTRYCOUNT();
      for (int32_t i = first < 0 ? 0 : first; i < first + n && i < entries; ++i) {
        uint32_t v = space->ENTRYAT(i);
        // RGBQUAD starts with blue, so blue comes from bits 16 to 23 of the entry and red from the
        // lowest byte.
        stripInfo.colours[i] = RGBQUAD{BYTE(v >> 16), BYTE(v >> 8), BYTE(v), 0};
      }
    } else {
      // The steps spread the greys over 0 to 255: 0 and 255 for 1 bit, 0, 17 and so on to 255 for
      // 4 bits.
      int step = bits == 1 ? 255 : bits == 4 ? 17 : 1;
      for (int i = 0; i < entries; ++i) stripInfo.colours[i] = RGBQUAD{BYTE(i * step), BYTE(i * step), BYTE(i * step), 0};
    }
  }
  stripInfo.header.biWidth = biWidth;
  stripInfo.header.biCompression = BI_RGB;
  // A row longer than the strip buffer gets a buffer of one row for this painting.
  std::unique_ptr<uint8_t[]> wide;
  uint8_t* buffer = stripBuffer.get();
  uint32_t bufferBytes = kStripBytes;
  if (stripRow > kStripBytes) {
    wide.reset(new (std::nothrow) uint8_t[stripRow]);
    if (!wide) return E_OUTOFMEMORY;
    buffer = wide.get();
    bufferBytes = stripRow;
  }
  int32_t rowsPerStrip = int32_t(bufferBytes / stripRow);
  if (rowsPerStrip > ph) rowsPerStrip = ph;
  // When shrinking, the strip is cut back to rows that come close to whole device rows. For 400
  // rows onto 300, 34 rows cover 25 device rows, and 400 * 25 / 300 = 33 rows are used. For 1000
  // onto 10 this gives 0, which the next line raises to 1.
  if (h < ph) rowsPerStrip = int32_t(int64_t(ph) * (int64_t(rowsPerStrip) * h / ph) / h);
  if (rowsPerStrip < 1) rowsPerStrip = 1;  // a strong shrink still moves on, a row at a time
  lastPaint.rowsPerStrip = uint32_t(rowsPerStrip);
  lastPaint.stripRowBytes = stripRow;
  lastPaint.bufferBytes = bufferBytes;

  int32_t done = 0, previousBottom = 0, top = y;
  while (done < ph) {
    int32_t rows = ph - done < rowsPerStrip ? ph - done : rowsPerStrip;
    stripInfo.header.biHeight = rows;
    stripInfo.header.biSizeImage = stripRow * uint32_t(rows);
    for (int32_t k = 0; k < rows; ++k) {
      const auto* in = static_cast<const uint8_t*>(pipe->GETNEXTROW());
      // A positive biHeight means the bottom row is stored first, so the strip is filled from its
      // last row backwards.
      uint8_t* out = buffer + size_t(rows - 1 - k) * stripRow;
      // A row the pipe does not deliver becomes zero bytes, and the painting goes on with the next
      // one.
      if (!in) {
        std::memset(out, 0, stripRow);
        continue;
      }
      if (bits > 8) {
        uint8_t* d = out;
        const uint8_t* s = in;
        // Pipe pixels of more than 8 bits are read as four bytes, with red first; the fourth is
        // dropped and the order turned to B, G, R.
        for (int32_t i = 0; i < pw; ++i, s += 4, d += 3) d[0] = s[2], d[1] = s[1], d[2] = s[0];
        std::memset(d, 0, stripRow - size_t(3 * pw));
      } else {
        size_t n = size_t(pipeRowBytes) < stripRow ? size_t(pipeRowBytes) : stripRow;
        std::memcpy(out, in, n);
        std::memset(out + n, 0, stripRow - n);
      }
    }
    done += rows;
    // The edge is computed from all rows done so far. For 100 rows onto 133 in strips of 34 the
    // edges are 45, 90 and 133, whereas rounding each strip alone would end at 132.
    int32_t bottom = int32_t(int64_t(done) * h / ph);
    int32_t destHeight = bottom - previousBottom;
    previousBottom = bottom;
    // In a strong shrink several strips can fall on the same device row. Their rows are still
    // taken from the pipe to keep it in step, but nothing is drawn.
    if (destHeight > 0) {
      HRESULT result = PAINTDIBSTRIP(hdd, dc, x, int16_t(top), w, uint16_t(destHeight),
                                     reinterpret_cast<const BITMAPINFO*>(&stripInfo), buffer, sx, 0, sw,
                                     uint16_t(rows), rop);
      if (FAILED(result)) return result;
    }
    ++lastPaint.strips;
    top += destHeight;
  }
  return S_OK;
}

HRESULT PAINTPICTUREDIB(HDC dc, int16_t x, int16_t y, uint16_t w, uint16_t h, const BITMAPINFO* info,
                        const BYTE* bits, int16_t sx, int16_t sy, uint16_t sw, uint16_t sh, DWORD rop,
                        APICTURE* picture) {
  // PAINTDIBSTRIP only adds to the figures, so they are cleared here. A raster operation asks for
  // no handle, and so takes none from another picture.
  lastPaint = testing::PaintStats{};
  HDRAWDIB hdd = rop == 0 && picture ? PICTUREDRAWDIB(picture) : 0;
  return PAINTDIBSTRIP(hdd, dc, x, y, w, h, info, bits, sx, sy, sw, sh, rop);
}

// No picture is involved, so the handle is opened for this one painting and closed again instead
// of going into the pool.
HRESULT PAINTPIPE(HDC dc, int16_t x, int16_t y, uint16_t w, uint16_t h, QVF* pipe, int16_t sx, uint16_t sw,
                  DWORD rop) {
  if (rop != 0) return PAINTPIPESTRIPS(0, dc, x, y, w, h, pipe, sx, sw, rop);
  HDRAWDIB hdd = DrawDibOpen();
  HRESULT result = PAINTPIPESTRIPS(hdd, dc, x, y, w, h, pipe, sx, sw, rop);
  if (hdd) DrawDibClose(hdd);
  return result;
}

namespace testing {
PaintStats LastPaint() { return lastPaint; }

// Looks at the handle without opening one or changing the order of the pool.
HDRAWDIB PictureDrawDib(ICANVAS* picture) {
  APICTURE* own = OwnPicture(picture);
  auto* node = own ? static_cast<DRAWDIBNODE*>(own->drawDibNode) : nullptr;
  return node ? node->handle : 0;
}
}  // namespace testing

}  // namespace canvas

// ---- the pictures' painting ----

HRESULT APICTURE::PAINTPIPE(HDC dc, int16_t x, int16_t y, uint16_t w, uint16_t h, QVF* pipe, int16_t sx, uint16_t sw,
                            DWORD rop) {
  HDRAWDIB hdd = rop == 0 ? canvas::PICTUREDRAWDIB(this) : 0;
  return canvas::PAINTPIPESTRIPS(hdd, dc, x, y, w, h, pipe, sx, sw, rop);
}

// RELEASEDRAWDIB still uses the node and clears drawDibNode, so the delete must follow it. A
// second call finds null and does nothing.
void APICTURE::DropDrawDib() {
  auto* node = static_cast<canvas::DRAWDIBNODE*>(drawDibNode);
  if (!node) return;
  canvas::RELEASEDRAWDIB(node);
  delete node;
}

namespace {

// The 8-bit header with the grey table the 8-bit pictures paint with.
struct GREYINFO {
  BITMAPINFOHEADER header;
  RGBQUAD colours[256];
};

}  // namespace

HRESULT RGB24PICTURE::PAINT(HDC dc, int16_t x, int16_t y, uint16_t w, uint16_t h, int16_t sx, int16_t sy, uint16_t sw,
                            uint16_t sh, DWORD rop) {
  if (width == 0 || height == 0 || !block) return S_OK;
  // The source rectangle is clipped to the picture, and the device rectangle is passed along to be
  // adjusted with it.
  if (!CLIPRECT(&sx, &sy, &sw, &sh, &x, &y, &w, &h)) return S_OK;
  BITMAPINFO info{};
  info.bmiHeader.biSize = 40;
  // The pixel block is handed over as it stands, so the DIB width must match its padded rows: 5
  // pixels are stored as 8, or 24 bytes.
  info.bmiHeader.biWidth = (int32_t(width) + 3) & ~3;
  info.bmiHeader.biHeight = height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  return canvas::PAINTPICTUREDIB(dc, x, y, w, h, &info, block, sx, sy, sw, sh, rop, this);
}

HRESULT MONO8PICTURE::PAINT(HDC dc, int16_t x, int16_t y, uint16_t w, uint16_t h, int16_t sx, int16_t sy, uint16_t sw,
                            uint16_t sh, DWORD rop) {
  if (width == 0 || height == 0 || !block) return S_OK;
  if (!CLIPRECT(&sx, &sy, &sw, &sh, &x, &y, &w, &h)) return S_OK;
  GREYINFO info{};
  info.header.biSize = 40;
  info.header.biWidth = (int32_t(width) + 3) & ~3;
  info.header.biHeight = height;
  info.header.biPlanes = 1;
  info.header.biBitCount = 8;
  // The table maps each byte to the grey of the same value. ALPHA8DIBMODEL pictures use this class
  // too, so their alpha shows as grey.
  for (int i = 0; i < 256; ++i) info.colours[i] = RGBQUAD{BYTE(i), BYTE(i), BYTE(i), 0};
  return canvas::PAINTPICTUREDIB(dc, x, y, w, h, reinterpret_cast<const BITMAPINFO*>(&info), block, sx, sy, sw, sh,
                                 rop, this);
}

// This picture's pixels are not painted directly: the clipped rectangle is first converted to a
// DIB, which is then drawn and freed.
HRESULT GENERICPICTURE::PAINT(HDC dc, int16_t x, int16_t y, uint16_t w, uint16_t h, int16_t sx, int16_t sy,
                              uint16_t sw, uint16_t sh, DWORD rop) {
  if (width == 0 || height == 0) return S_OK;
  if (!CLIPRECT(&sx, &sy, &sw, &sh, &x, &y, &w, &h)) return S_OK;
  // The old cursor is put back at the end on success and failure alike, so no return may be added
  // in between.
  HCURSOR previous = SetCursor(LoadCursor(0, IDC_WAIT));
  // The DIB starts on a multiple of 4 columns and is a multiple of 4 wide.
  int16_t offset = int16_t(sx & 3);
  // For sx = 6 and sw = 5 the offset is 2 and the width (5 + 2 + 3) & ~3 = 8, so the DIB covers
  // columns 4 to 11.
  uint16_t dibWidth = uint16_t((uint32_t(sw) + offset + 3) & ~3u);
  BITMAPINFO* info = nullptr;
  BYTE* bits = nullptr;
  HRESULT result = RECTTODIB(int16_t(sx - offset), sy, dibWidth, sh, &info, &bits);
  if (SUCCEEDED(result)) {
    // The DIB holds just the converted rectangle, so the source starts at column offset and row 0,
    // not at sx and sy.
    result = canvas::PAINTPICTUREDIB(dc, x, y, w, h, info, bits, offset, 0, sw, sh, rop, this);
    canvas::FreePackedDib(info);
  }
  SetCursor(previous);
  return result;
}
