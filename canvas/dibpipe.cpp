// Row sources over packed DIBs of 1, 4, 8 and 24 bits in depths of 1, 8 and 24 bits (MAKEDIBPIPE
// and its eight pipes), and packed DIBs made from row sources (DIBFROMPIPE, PIPETODIB): 8-bit
// grey DIBs from grey sources, 24-bit DIBs from everything else.
#include <cstring>
#include <new>

#include "pipes.h"
#include "qv/qvconvert.h"

namespace canvas {

// Checks in an order that lets each step rely on the one before: the 40 header bytes are inside
// the block before a field is read, and the sizes are limited before lengths are computed from
// them. The view counts only on S_OK, since it is partly filled before the last checks.
HRESULT CheckDib(const BITMAPINFO* info, const BYTE* bits, DIBVIEW& view) {
  if (!info || !bits) return E_NOTIMPL;
  if (!InsideItsBlock(info, 40)) return E_NOTIMPL;
  const BITMAPINFOHEADER& h = info->bmiHeader;
  if (h.biCompression != BI_RGB) return E_NOTIMPL;
  if (h.biSize < 40 || h.biPlanes != 1 || h.biWidth <= 0 || h.biHeight < 0) return E_NOTIMPL;
  if (h.biWidth > 0xFFFF || h.biHeight > 0xFFFF) return E_NOTIMPL;
  uint16_t b = h.biBitCount;
  if (b != 1 && b != 4 && b != 8 && b != 24) return E_NOTIMPL;
  view.width = uint32_t(h.biWidth);
  view.height = uint32_t(h.biHeight);
  view.bits = b;
  uint64_t row = (uint64_t(view.width) * b + 31) / 8 & ~uint64_t(3);
  // Fits in 32 bits because the width is at most 65535: at 24 bits a row takes 196608 bytes.
  view.rowBytes = uint32_t(row);
  view.tableEntries = b <= 8 ? 1u << b : 0;
  // A shorter table is legal, so the count is cut to what the header declares; otherwise the check
  // below would demand entries that are not there.
  if (b <= 8 && h.biClrUsed != 0 && h.biClrUsed < view.tableEntries) view.tableEntries = h.biClrUsed;
  if (!InsideItsBlock(info, uint64_t(h.biSize) + 4 * uint64_t(view.tableEntries))) return E_NOTIMPL;
  if (!InsideItsBlock(bits, row * view.height)) return E_NOTIMPL;
  view.table = reinterpret_cast<const uint8_t*>(info) + h.biSize;
  return S_OK;
}

}  // namespace canvas

// ---- the pipe base ----

DIBPIPE::DIBPIPE(QVPIXTYP t, const HUSPACE& s)
    : QVFILTER(0),
      row(nullptr),
      type(t),
      space(s),
      bits(nullptr),
      table(nullptr),
      tableEntries(0),
      dibWidth(0),
      dibHeight(0),
      dibRowBytes(0),
      leftPad(0),
      count(0),
      firstColumn(0),
      currentY(0),
      firstY(0) {}

DIBPIPE::~DIBPIPE() { delete row; }

// Keeps pointers into the DIB instead of copying it, so the DIB must stay in place while the pipe
// delivers rows. The rectangle may reach beyond the DIB on any side; those parts come out as
// zeros.
HRESULT DIBPIPE::INITIALIZE(const BITMAPINFO* info, const BYTE* pixels, int16_t x, int16_t y, uint16_t w,
                            uint16_t h) {
  canvas::DIBVIEW view;
  HRESULT result = canvas::CheckDib(info, pixels, view);
  if (FAILED(result)) return result;
  if (!adapter) return E_OUTOFMEMORY;
  dibWidth = view.width;
  dibHeight = view.height;
  dibRowBytes = view.rowBytes;
  table = view.table;
  tableEntries = view.tableEntries;
  bits = pixels;
  INIT(QVSIZE(w, h), type, space);
  row = NEWQVBUFFER(BYTESPERROW() + 2, nullptr);
  if (!row) return E_OUTOFMEMORY;
  std::memset(row->ROW(), 0, size_t(row->BYTESPERROW()));
  // Clips the columns once for all rows. For x = -3, w = 10 and a DIB 5 wide: leftPad is 3, width
  // drops to 7 and then to 5, so output pixels 3 to 7 are converted and the others stay zero.
  int32_t left = x, width = w;
  leftPad = 0;
  if (left < 0) {
    leftPad = uint16_t(-left < width ? -left : width);
    width -= leftPad;
    left = 0;
  }
  // A start beyond the right edge leaves nothing to convert; left goes back to 0 so that the next
  // test holds.
  if (uint32_t(left) >= dibWidth) left = 0, width = 0;
  if (uint32_t(left) + uint32_t(width) > dibWidth) width = int32_t(dibWidth) - left;
  count = uint16_t(width);
  firstColumn = uint32_t(left);
  firstY = y;
  PROCESSRESTORE();
  return S_OK;
}

// Clearing the row matters as much as resetting currentY: rows above the DIB are returned without
// being written, and would otherwise show the last row of the previous pass.
void DIBPIPE::PROCESSRESTORE() {
  currentY = firstY;
  if (row) std::memset(row->ROW(), 0, size_t(row->BYTESPERROW()));
}

// Rows above the DIB return the zeroed buffer, rows inside it are converted, and rows below it are
// blank. The same buffer is returned each time, so a row's content lasts only until the next call.
const QVBUFFER* DIBPIPE::PROCESSROW() {
  if (currentY >= 0 && uint32_t(currentY) < dibHeight) {
    // DIB rows lie bottom-up: top-down row r is memory row height - 1 - r.
    const uint8_t* dibRow = bits + size_t(dibHeight - 1 - uint32_t(currentY)) * dibRowBytes;
    if (count) CONVERT(dibRow, static_cast<uint8_t*>(row->ROW()));
  } else if (currentY >= 0 && uint32_t(currentY) == dibHeight) {
    // One clearing at the first row past the end is enough, since no later row writes to the
    // buffer. A pipe that starts still lower has the zeros from PROCESSRESTORE.
    std::memset(row->ROW(), 0, size_t(row->BYTESPERROW()));
  }
  ++currentY;
  return row;
}

// ---- the eight pipes ----

namespace {

// Column 0 is the highest bit of its byte; the shift binds tighter than the mask.
uint32_t BitAt(const uint8_t* r, uint32_t column) { return r[column / 8] >> (7 - column % 8) & 1; }
// Even columns are in the high nibble, odd ones in the low nibble.
uint32_t NibbleAt(const uint8_t* r, uint32_t column) { return r[column / 2] >> (column % 2 ? 0 : 4) & 0x0F; }

class DIB1TO1BITPIPE : public DIBPIPE {
 public:
  DIB1TO1BITPIPE() : DIBPIPE(QVPIXTYP(1), HUBITONAL) {}
  void CONVERT(const uint8_t* dibRow, uint8_t* out) override {
    // Bits land at any bit position: output pixel leftPad + i is DIB pixel firstColumn + i.
    for (uint32_t i = 0; i < count; ++i) {
      // With leftPad 3, pixel i = 6 lands at position 9, which is byte 1 with mask 0x40.
      uint32_t at = leftPad + i;
      uint8_t mask = uint8_t(0x80 >> (at % 8));
      // Zero bits must be cleared explicitly, because the buffer still holds the row before.
      if (BitAt(dibRow, firstColumn + i)) out[at / 8] |= mask;
      else out[at / 8] &= uint8_t(~mask);
    }
  }
};

// Delivers the raw index, 0 or 1, as the byte value; the colour table is not consulted, so a
// reader gets palette indices and not greys.
class DIB1TO8BITPIPE : public DIBPIPE {
 public:
  DIB1TO8BITPIPE() : DIBPIPE(QVPIXTYP(2), HUGRAY) {}
  void CONVERT(const uint8_t* dibRow, uint8_t* out) override {
    for (uint32_t i = 0; i < count; ++i) out[leftPad + i] = uint8_t(BitAt(dibRow, firstColumn + i));
  }
};

// Looks each bit up in the colour table. Output pixels take 4 bytes, hence the step of 4 from
// leftPad on.
class DIB1TO24BITPIPE : public DIBPIPE {
 public:
  DIB1TO24BITPIPE() : DIBPIPE(QVPIXTYP(3), HURGB) {}
  void CONVERT(const uint8_t* dibRow, uint8_t* out) override {
    for (uint32_t i = 0; i < count; ++i)
      canvas::TableEntry(*this, BitAt(dibRow, firstColumn + i), out + 4 * size_t(leftPad + i));
  }
};

// Delivers indices 0 to 15 unscaled, without the colour table.
class DIB4TO8BITPIPE : public DIBPIPE {
 public:
  DIB4TO8BITPIPE() : DIBPIPE(QVPIXTYP(2), HUGRAY) {}
  void CONVERT(const uint8_t* dibRow, uint8_t* out) override {
    for (uint32_t i = 0; i < count; ++i) out[leftPad + i] = uint8_t(NibbleAt(dibRow, firstColumn + i));
  }
};

class DIB4TO24BITPIPE : public DIBPIPE {
 public:
  DIB4TO24BITPIPE() : DIBPIPE(QVPIXTYP(3), HURGB) {}
  void CONVERT(const uint8_t* dibRow, uint8_t* out) override {
    for (uint32_t i = 0; i < count; ++i)
      canvas::TableEntry(*this, NibbleAt(dibRow, firstColumn + i), out + 4 * size_t(leftPad + i));
  }
};

class DIB8TO8BITPIPE : public DIBPIPE {
 public:
  DIB8TO8BITPIPE() : DIBPIPE(QVPIXTYP(2), HUGRAY) {}
  void CONVERT(const uint8_t* dibRow, uint8_t* out) override {
    // Indices are already one byte each, so the clipped span is copied whole.
    std::memcpy(out + leftPad, dibRow + firstColumn, count);
  }
};

class DIB8TO24BITPIPE : public DIBPIPE {
 public:
  DIB8TO24BITPIPE() : DIBPIPE(QVPIXTYP(3), HURGB) {}
  void CONVERT(const uint8_t* dibRow, uint8_t* out) override {
    for (uint32_t i = 0; i < count; ++i)
      canvas::TableEntry(*this, dibRow[firstColumn + i], out + 4 * size_t(leftPad + i));
  }
};

class DIB24BITPIPE : public DIBPIPE {
 public:
  DIB24BITPIPE() : DIBPIPE(QVPIXTYP(3), HURGB) {}
  void CONVERT(const uint8_t* dibRow, uint8_t* out) override {
    const uint8_t* s = dibRow + 3 * size_t(firstColumn);
    uint8_t* d = out + 4 * size_t(leftPad);
    // DIB pixels are stored blue, green, red in 3 bytes; the output is red, green, blue and a zero
    // fourth byte.
    for (uint32_t i = 0; i < count; ++i, s += 3, d += 4) d[0] = s[2], d[1] = s[1], d[2] = s[0], d[3] = 0;
  }
};

}  // namespace

namespace canvas {

// Picks the pipe from the DIB's own depth and the depth asked for, then lets INITIALIZE run the
// full check. *out is written only on success, and the pipe then belongs to the caller.
HRESULT MAKEDIBPIPE(const BITMAPINFO* info, const BYTE* bits, uint16_t depth, int16_t x, int16_t y, uint16_t w,
                    uint16_t h, QVF** out) {
  if (!out) return E_POINTER;
  if (!info || !bits) return E_NOTIMPL;
  if (!InsideItsBlock(info, 40)) return E_NOTIMPL;
  uint16_t dibBits = info->bmiHeader.biBitCount;
  // Depth can only stay or grow. This is what lets the switch below treat "not 8" as 24 for 4-bit
  // and 8-bit DIBs, and gives 24-bit DIBs a single pipe.
  if ((depth != 1 && depth != 8 && depth != 24) || depth < dibBits) return E_NOTIMPL;
  // Run-length DIBs would be read as rows of raw pixels past their end.
  if (info->bmiHeader.biCompression != BI_RGB) return E_NOTIMPL;
  DIBPIPE* pipe = nullptr;
  switch (dibBits) {
    case 24: pipe = new DIB24BITPIPE; break;
    case 1:
      pipe = depth == 1 ? static_cast<DIBPIPE*>(new DIB1TO1BITPIPE)
             : depth == 8 ? static_cast<DIBPIPE*>(new DIB1TO8BITPIPE)
                          : static_cast<DIBPIPE*>(new DIB1TO24BITPIPE);
      break;
    case 4:
      pipe = depth == 8 ? static_cast<DIBPIPE*>(new DIB4TO8BITPIPE)
                        : static_cast<DIBPIPE*>(new DIB4TO24BITPIPE);
      break;
    case 8:
      pipe = depth == 8 ? static_cast<DIBPIPE*>(new DIB8TO8BITPIPE)
                        : static_cast<DIBPIPE*>(new DIB8TO24BITPIPE);
      break;
    // Reached by depths such as 16, which pass the test above when 24 is asked for.
    default: return E_NOTIMPL;
  }
  if (!pipe) return E_OUTOFMEMORY;
  HRESULT result = pipe->INITIALIZE(info, bits, x, y, w, h);
  if (FAILED(result)) {
    delete pipe;
    return result;
  }
  *out = pipe;
  return S_OK;
}

// Consumes the pipe on each path, failures included. A null pipe is allowed and gives a blank
// 8-bit DIB with a grey ramp. The block follows the reuse rules of MAKEPACKEDDIB and stays with
// the caller even if reading rows fails later.
HRESULT DIBFROMPIPE(QVF* pipe, int16_t xOffset, int16_t yOffset, uint16_t w, uint16_t h, BITMAPINFO** block,
                    BYTE** bitsOut, DWORD* size) {
  if (!block) {
    delete pipe;
    return E_POINTER;
  }
  const HUSPACE* space = pipe ? &pipe->COLORSPACE() : nullptr;
  // Decided before any conversion, as it determines both the conversion target and the DIB's
  // depth.
  bool grey = !pipe || (space->REP() && (*space)->ISGRAYMAP());
  if (pipe) {
    int32_t bitsPerPixel = qv::PixTypInfo(pipe->PIXTYP()).bitsPerPixel;
    QVF* converted = pipe;
    if (grey && bitsPerPixel != 8) converted = NEWQVFCONVERT(pipe, HUGRAY, QVPIXTYP(2));
    else if (!grey && bitsPerPixel != 24 && bitsPerPixel != 32) converted = NEWQVFCONVERT(pipe, HURGB, QVPIXTYP(3));
    // A failed conversion has not taken the pipe, so it is deleted here.
    if (!converted) {
      delete pipe;
      return E_OUTOFMEMORY;
    }
    pipe = converted;
  }
  uint32_t rowBytes = 0;
  BYTE* bits = nullptr;
  HRESULT result = MAKEPACKEDDIB(grey ? 8 : 24, w, h, &rowBytes, block, &bits, size);
  if (FAILED(result)) {
    delete pipe;
    return result;
  }
  if (grey) {
    auto* colours = reinterpret_cast<RGBQUAD*>(reinterpret_cast<BYTE*>(*block) + 40);
    // The ramp is written anew each time, because MAKEPACKEDDIB has just cleared the table, in a
    // reused block too.
    for (int i = 0; i < 256; ++i) colours[i] = RGBQUAD{BYTE(i), BYTE(i), BYTE(i), 0};
  }
  if (bitsOut) *bitsOut = bits;
  // Rows top-down: top-down row r lies at memory row h - 1 - r.
  auto rowAt = [&](int32_t r) { return bits + size_t(h - 1 - r) * rowBytes; };
  // A reused block still holds old pixels, and the pipe may not cover the whole DIB, so every row
  // starts as zeros.
  for (int32_t r = 0; r < h; ++r) std::memset(rowAt(r), 0, rowBytes);
  if (!pipe) return S_OK;

  QVSIZE pipeSize = pipe->SIZE();
  int32_t pw = pipeSize.WIDTH(), ph = pipeSize.HEIGHT();
  // The pipe is cut to the DIB: columns and rows that fall outside it are dropped.
  int32_t skip = xOffset < 0 ? -int32_t(xOffset) : 0;
  int32_t column = xOffset < 0 ? 0 : xOffset;
  // For xOffset = -3, a pipe 10 wide and a DIB 5 wide: skip is 3, column 0, and copy goes from 7
  // to 5. It can turn out negative when nothing overlaps, which the loop tests for.
  int32_t copy = pw - skip;
  if (copy > int32_t(w) - column) copy = int32_t(w) - column;
  int32_t pixelBytes = grey ? 1 : 4;
  for (int32_t i = 0; i < ph && pipe->ROWSREMAINING() > 0; ++i) {
    int32_t r = yOffset + i;
    // Later rows would lie even lower, so the pipe need not be read to its end.
    if (r >= int32_t(h)) break;
    const auto* in = static_cast<const uint8_t*>(pipe->GETNEXTROW());
    if (!in) {
      delete pipe;
      return E_OUTOFMEMORY;
    }
    // Tested only after the row was fetched: a pipe delivers its rows in sequence, so those above
    // the DIB have to be drawn and dropped to reach the visible ones.
    if (r < 0 || copy <= 0) continue;
    uint8_t* out = rowAt(r) + size_t(column) * (grey ? 1 : 3);
    const uint8_t* s = in + size_t(skip) * size_t(pixelBytes);
    if (grey) {
      std::memcpy(out, s, size_t(copy));
    } else {
      // The reverse of the order in DIB24BITPIPE: red, green, blue in 4 bytes become blue, green,
      // red in 3.
      for (int32_t k = 0; k < copy; ++k, s += 4, out += 3) out[0] = s[2], out[1] = s[1], out[2] = s[0];
    }
  }
  delete pipe;
  return S_OK;
}

// Makes a new DIB of exactly the pipe's size and consumes the pipe in any case. Clearing *block
// first matters, because DIBFROMPIPE would take an old value for a block to reuse.
HRESULT PIPETODIB(QVF* pipe, BITMAPINFO** block, BYTE** bitsOut) {
  if (!block || !pipe) {
    delete pipe;
    return E_POINTER;
  }
  *block = nullptr;
  QVSIZE s = pipe->SIZE();
  // The sizes are narrowed to 16 bits below; without this test a width of 65537 would become 1.
  if (s.WIDTH() < 0 || s.WIDTH() > 0xFFFF || s.HEIGHT() < 0 || s.HEIGHT() > 0xFFFF) {
    delete pipe;
    return E_NOTIMPL;
  }
  return DIBFROMPIPE(pipe, 0, 0, uint16_t(s.WIDTH()), uint16_t(s.HEIGHT()), block, bitsOut, nullptr);
}

}  // namespace canvas
