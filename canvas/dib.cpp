// DIB exchange of the in-memory pictures: MAKEPACKEDDIB (one global block holding header, colour
// table and bits), RECTTODIB (a rectangle read through a buffer into a new packed DIB) and
// RECTFROMDIB (an uncompressed 1, 4, 8 or 24-bit DIB copied into a rectangle). A DIB that lies
// in a global block must hold its colour table and every row inside that block.
#include <cstring>

#include "canvasimpl.h"
#include "pipes.h"
#include "platform/kernel.h"

namespace canvas {

namespace {
// The block holding the address, its base and its size; false when the address is in none.
bool BlockOf(const void* address, const uint8_t*& start, uint64_t& bytes) {
  HGLOBAL handle = GlobalHandle(address);
  if (!handle) return false;
  // The lock is taken only to learn the base address and is released at once, which leaves the
  // block's lock count as it was found.
  start = static_cast<const uint8_t*>(GlobalLock(handle));
  GlobalUnlock(handle);
  bytes = GlobalSize(handle);
  return start != nullptr;
}

}  // namespace

// An address in no global block passes, because there is no size to check it against; for such
// memory the caller answers for the length.
bool InsideItsBlock(const void* address, uint64_t bytes) {
  const uint8_t* start = nullptr;
  uint64_t size = 0;
  if (!BlockOf(address, start, size)) return true;
  uint64_t offset = uint64_t(static_cast<const uint8_t*>(address) - start);
  // Subtracting from the size, rather than adding offset and length, keeps a huge length from
  // wrapping round. In a block of 1064 bytes, offset 40 leaves room for exactly 1024.
  return offset <= size && bytes <= size - offset;
}

// A null *block is allocated, a block whose *size is large enough is reused, and another is grown.
// On success the block is locked, and FreePackedDib undoes that lock. Only the header and colour
// table are cleared, so callers must clear or fill the bits themselves.
HRESULT MAKEPACKEDDIB(uint16_t bits, uint16_t width, uint16_t height, uint32_t* rowBytes, BITMAPINFO** block,
                      BYTE** bitsOut, DWORD* size) {
  // Rows are padded to a multiple of 4 bytes: 5 pixels of 24 bits are 120 bits, (120 + 31) / 8 is
  // 18, and clearing the low two bits gives 16.
  uint64_t row = (uint64_t(width) * bits + 31) / 8 & ~uint64_t(3);
  uint32_t colours = bits <= 8 ? 1u << bits : 0;
  // An 8-bit DIB has 256 colours of 4 bytes, so its bits start at 40 + 1024 = 1064.
  uint64_t header = 40 + 4 * uint64_t(colours);
  uint64_t total = row * height + header;
  // A DIB's size is a DWORD.
  if (total > 0xFFFFFFFFu) return E_OUTOFMEMORY;
  if (!*block) {
    HGLOBAL handle = GlobalAlloc(GMEM_MOVEABLE, DWORD(total));
    void* at = handle ? GlobalLock(handle) : nullptr;
    if (!at) {
      if (handle) GlobalFree(handle);
      return E_OUTOFMEMORY;
    }
    *block = static_cast<BITMAPINFO*>(at);
    if (size) *size = DWORD(total);
  } else if (!size || *size < total) {
    HGLOBAL handle = GlobalHandle(*block);
    if (!handle) return E_OUTOFMEMORY;
    // The block has to be unlocked before it is resized, or it could not be moved to a place with
    // more room.
    GlobalUnlock(handle);
    HGLOBAL grown = GlobalReAlloc(handle, DWORD(total), GMEM_MOVEABLE);
    // When growing fails the old block still exists, so it is locked again and handed back through
    // *block; the caller keeps ownership of it despite the error.
    void* at = GlobalLock(grown ? grown : handle);
    *block = static_cast<BITMAPINFO*>(at);
    if (!grown || !at) return E_OUTOFMEMORY;
    if (size) *size = DWORD(total);
  }
  std::memset(*block, 0, size_t(header));
  BITMAPINFOHEADER& h = (*block)->bmiHeader;
  h.biSize = 40;
  h.biWidth = width;
  // A positive height marks the rows as bottom-up, which the row arithmetic of both directions
  // depends on.
  h.biHeight = height;
  h.biPlanes = 1;
  h.biBitCount = bits;
  h.biCompression = BI_RGB;
  h.biSizeImage = DWORD(row * height);
  h.biClrUsed = colours;
  if (rowBytes) *rowBytes = uint32_t(row);
  if (bitsOut) *bitsOut = reinterpret_cast<BYTE*>(*block) + header;
  return S_OK;
}

// Finds the handle from the pointer, so it needs the address MAKEPACKEDDIB returned. Null, or an
// address in no global block, is ignored.
void FreePackedDib(BITMAPINFO* info) {
  if (!info) return;
  HGLOBAL handle = GlobalHandle(info);
  if (!handle) return;
  GlobalUnlock(handle);
  GlobalFree(handle);
}

}  // namespace canvas

HRESULT APICTURE::RECTTODIB(int16_t x, int16_t y, uint16_t w, uint16_t h, BITMAPINFO** info, BYTE** bits) {
  return RectToDib(x, y, w, h, info, bits, 24, CLSID_RGBDIBMODEL, 1);
}

// Builds a blank DIB of the full size asked for, then copies in the visible part. The outputs are
// set only at the end, so they stay null on failure. The buffer model must deliver pixels in the
// DIB's own layout for the given depth, as they are copied unchanged.
HRESULT APICTURE::RectToDib(int16_t x, int16_t y, uint16_t w, uint16_t h, BITMAPINFO** info, BYTE** bits,
                            uint16_t depth, const GUID& bufferModel, int16_t translate) {
  if (!info) return E_POINTER;
  *info = nullptr;
  if (bits) *bits = nullptr;
  BITMAPINFO* dib = nullptr;
  BYTE* pixels = nullptr;
  uint32_t rowBytes = 0;
  HRESULT result = canvas::MAKEPACKEDDIB(depth, w, h, &rowBytes, &dib, &pixels, nullptr);
  if (FAILED(result)) return result;
  std::memset(pixels, 0, size_t(rowBytes) * h);
  if (depth == 8) {
    uint8_t* table = reinterpret_cast<uint8_t*>(dib) + 40;
    // Blue, green and red get the same value, making index i the grey i; the fourth byte keeps the
    // 0 from the cleared table.
    for (int i = 0; i < 256; ++i) table[4 * i] = table[4 * i + 1] = table[4 * i + 2] = uint8_t(i);
  }

  // The visible part keeps its place in the rectangle: a rectangle starting left of or above
  // the picture has the picture's first column or row at that offset in the DIB.
  int16_t dx = 0, dy = 0;
  if (HASPIXELS() && CLIPRECT(&x, &y, &w, &h, &dx, &dy, &w, &h) && w && h) {
    HOLDER<IPICBUF> buffer;
    result = MAKEPICBUF(bufferModel, translate, buffer.OUT());
    if (FAILED(result)) {
      canvas::FreePackedDib(dib);
      return result;
    }
    size_t pixelBytes = depth / 8;
    // CLIPRECT has reduced h to the visible rows, so the full height is read back from the header.
    int32_t dibHeight = dib->bmiHeader.biHeight;
    for (uint16_t i = 0; i < h; ++i) {
      const void* row = buffer->GETPIXELS(x, int16_t(y + i), w);
      if (!row) {
        canvas::FreePackedDib(dib);
        return E_OUTOFMEMORY;
      }
      // Turns a top-down row into its bottom-up place: in a DIB of 10 rows with dy = 2, the first
      // visible row goes to memory row 7.
      size_t memoryRow = size_t(dibHeight - 1 - (dy + i));
      std::memcpy(pixels + memoryRow * rowBytes + size_t(dx) * pixelBytes, row, size_t(w) * pixelBytes);
    }
  }
  *info = dib;
  if (bits) *bits = pixels;
  return S_OK;
}

HRESULT APICTURE::RECTFROMDIB(int16_t x, int16_t y, uint16_t w, uint16_t h, const BITMAPINFO* info,
                              const BYTE* bits, int16_t dx, int16_t dy) {
  return RectFromDib(x, y, w, h, info, bits, dx, dy, false);
}

// Validates the DIB fully before touching the picture, then writes it row by row. With
// rampIndices, an 8-bit DIB whose table is an exact grey ramp is written as single bytes, which
// skips the lookup; otherwise pixels go in as three colour bytes.
HRESULT APICTURE::RectFromDib(int16_t x, int16_t y, uint16_t w, uint16_t h, const BITMAPINFO* info,
                              const BYTE* bits, int16_t dx, int16_t dy, bool rampIndices) {
  if (!info || !bits) return E_POINTER;
  // The header must lie inside its block before a field of it is read.
  if (!canvas::InsideItsBlock(info, 40)) return E_NOTIMPL;
  const BITMAPINFOHEADER& header = info->bmiHeader;
  uint16_t bitCount = header.biBitCount;
  if (header.biCompression != BI_RGB) return E_NOTIMPL;
  if (header.biSize < 40 || header.biWidth <= 0 || header.biHeight < 0 || header.biPlanes != 1) return E_NOTIMPL;
  if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 24) return E_NOTIMPL;
  uint32_t tableEntries = bitCount <= 8 ? 1u << bitCount : 0;
  // Indices past a shorter table read entry 0.
  if (bitCount <= 8 && header.biClrUsed != 0 && header.biClrUsed < tableEntries) tableEntries = header.biClrUsed;
  uint64_t rowBytes = (uint64_t(uint32_t(header.biWidth)) * bitCount + 31) / 8 & ~uint64_t(3);
  uint64_t imageBytes = rowBytes * uint64_t(uint32_t(header.biHeight));
  // The table begins after biSize bytes, which may be more than 40, so the header size is added to
  // the table's length rather than assumed.
  if (!canvas::InsideItsBlock(info, uint64_t(header.biSize) + 4 * uint64_t(tableEntries)) ||
      !canvas::InsideItsBlock(bits, imageBytes))
    return E_NOTIMPL;
  const auto* table = reinterpret_cast<const uint8_t*>(info) + header.biSize;
  // Indices of an 8-bit DIB with the grey ramp for its table go in as they are.
  bool indices = false;
  if (rampIndices && bitCount == 8 && tableEntries == 256) {
    indices = true;
    for (int i = 0; i < 256 && indices; ++i)
      indices = table[4 * i] == i && table[4 * i + 1] == i && table[4 * i + 2] == i;
  }

  if (!CLIPRECT(&x, &y, &w, &h, &dx, &dy, &w, &h)) return S_OK;
  int64_t dibWidth = header.biWidth, dibHeight = header.biHeight;
  // Splits each row into black lead, copied count and black trail. For dx = -3, w = 10 and a DIB 5
  // wide: lead is 3, dx becomes 0, count drops from 7 to 5 and trail is 2.
  uint16_t lead = 0;
  if (dx < 0) {
    lead = uint16_t(-int32_t(dx) < w ? -int32_t(dx) : w);
    dx = 0;
  }
  if (dx >= dibWidth) return S_OK;
  uint16_t count = uint16_t(w - lead);
  if (dx + int64_t(count) > dibWidth) count = uint16_t(dibWidth - dx);
  uint16_t trail = uint16_t(w - lead - count);

  HOLDER<IPICBUF> buffer;
  HRESULT result = MAKEPICBUF(indices ? CLSID_MONO8DIBMODEL : CLSID_RGBDIBMODEL, indices ? 0 : 1, buffer.OUT());
  if (FAILED(result)) return result;
  size_t pixelBytes = indices ? 1 : 3;
  static const uint8_t kBlack[3] = {0, 0, 0};
  int64_t firstRow = dibHeight - dy - 1;
  // The rectangle covers memory rows firstRow down to firstRow - (h - 1); if that span misses the
  // DIB altogether, one black fill replaces the loop.
  bool anyRow = firstRow >= 0 && firstRow - (h - 1) < dibHeight;
  if (!anyRow) return buffer->SETRECT(kBlack, x, y, w, h) ? S_OK : E_OUTOFMEMORY;

  for (uint16_t i = 0; i < h; ++i) {
    auto* out = static_cast<uint8_t*>(buffer->GETADDRESS(x, int16_t(y + i), w));
    if (!out) return E_OUTOFMEMORY;
    int64_t memoryRow = firstRow - i;
    if (memoryRow < 0 || memoryRow >= dibHeight) {
      std::memset(out, 0, size_t(w) * pixelBytes);
    } else {
      const uint8_t* in = bits + uint64_t(memoryRow) * rowBytes;
      std::memset(out, 0, size_t(lead) * pixelBytes);
      uint8_t* at = out + size_t(lead) * pixelBytes;
      for (uint16_t k = 0; k < count; ++k, at += pixelBytes) {
        uint32_t column = uint32_t(dx) + k;
        uint32_t index;
        if (bitCount == 24) {
          std::memcpy(at, in + size_t(column) * 3, 3);
          continue;
        } else if (bitCount == 8) {
          index = in[column];
        } else if (bitCount == 4) {
          // The left pixel of a pair is in the high nibble: byte 0x5A holds index 5, then 10.
          index = (in[column / 2] >> (column % 2 ? 0 : 4)) & 0x0F;
        } else {
          // The leftmost of eight pixels is the highest bit.
          index = (in[column / 8] >> (7 - column % 8)) & 1;
        }
        if (indices) {
          *at = uint8_t(index);
          continue;
        }
        if (index >= tableEntries) index = 0;
        std::memcpy(at, table + 4 * size_t(index), 3);  // B, G, R
      }
      std::memset(at, 0, size_t(trail) * pixelBytes);
    }
    // Each row is flushed before the next address is requested. A failure here ends the copy, with
    // the rows flushed earlier not undone.
    if (!buffer->FLUSH()) return E_OUTOFMEMORY;
  }
  return S_OK;
}
