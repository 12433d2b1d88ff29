// DIB sizes and copies, the conversions a frame needs before a codec stores it (8 to 24 bits
// through the player's CONVERTDIB, 24 onto an 8-bit colour table), fitting a pasted DIB to a
// stream's format, and COLORMAPPER, the nearest-colour search behind the 24-to-8-bit mapping: a
// ring of the table's entries entered at the pixel's 15-bit cell, with a cache of recent colours.
#include <cstring>
#include <vector>

#include "avi/editvideo.h"
#include "plugin_private.h"

namespace blpavi {
namespace {

// The result is 64-bit so that the most negative int32_t, whose negation does not fit in 32 bits,
// still gives 2147483648.
int64_t Magnitude(int32_t v) { return v < 0 ? -int64_t(v) : int64_t(v); }

// A DIB header that the conversions can walk: positive width, a height, a table of at most 256.
bool Walkable(const BITMAPINFOHEADER* h) {
  // The 32767 limit lets ConvertForCodec narrow width and height to int16_t and keeps 3 * width +
  // 3 inside int32_t. Depth and compression are left to the callers to test.
  return h && h->biSize >= 40 && h->biWidth > 0 && h->biHeight != 0 && h->biWidth <= 32767 &&
         Magnitude(h->biHeight) <= 32767 && DibColours(h) <= 256;
}

}  // namespace

// A non-zero biClrUsed wins at any depth. Otherwise 4 bits give 16, 8 bits give 256 and 24 bits
// give 0. The count is not capped here, so code that indexes a table must check it against 256
// first.
uint32_t DibColours(const BITMAPINFOHEADER* h) {
  if (h->biClrUsed) return h->biClrUsed;
  return h->biBitCount <= 8 ? uint32_t(1) << h->biBitCount : 0;
}

// Summed in 64 bits, so a huge biClrUsed cannot wrap to a small size. A 40-byte header with a full
// 8-bit table gives 40 + 4 * 256 = 1064.
int64_t DibHeaderSize(const BITMAPINFOHEADER* h) { return int64_t(h->biSize) + 4 * int64_t(DibColours(h)); }

// Rows are padded to 4 bytes. At 24 bits a width of 5 is 120 bits, (120 + 31) / 32 = 4 units or 16
// bytes a row, so 3 rows take 48. The depth is a parameter so that a size can be asked for before
// a conversion.
int64_t DibImageSizeFor(const BITMAPINFOHEADER* h, int32_t bits) {
  return (int64_t(bits) * Magnitude(h->biWidth) + 31) / 32 * 4 * Magnitude(h->biHeight);
}

// The size of compressed data does not follow from its dimensions, so the header's own figure is
// taken as it stands.
int64_t DibImageSize(const BITMAPINFOHEADER* h) {
  if (h->biCompression != BI_RGB) return h->biSizeImage;
  return DibImageSizeFor(h, h->biBitCount);
}

// Holds only for a packed DIB, where the pixels follow directly after the header and colour table.
void* DibBits(void* dib) {
  return static_cast<uint8_t*>(dib) + DibHeaderSize(static_cast<BITMAPINFOHEADER*>(dib));
}

// When the size is out of range or the block cannot be made, the argument itself comes back. A
// caller must compare the two pointers before it frees both.
void* DibCopy(void* dib) {
  auto* h = static_cast<BITMAPINFOHEADER*>(dib);
  int64_t bytes = DibHeaderSize(h) + DibImageSize(h);
  if (bytes <= 0 || bytes > 0x7FFFFFFF) return dib;
  void* copy = DUPBLOCK(dib, DWORD(bytes), 0);
  return copy ? copy : dib;
}

// ---- the colour mapper ----
int16_t COLORMAPPER::Build(int32_t colours, const RGBQUAD* table) {
  // Lets a mapper be built again for another table without keeping the old blocks.
  Free();
  // Without a table there is no ring to walk; more than 256 entries cannot be 8-bit indices.
  if (colours <= 0 || colours > 256 || !table) return HOSTERR_NOITEM;
  // Zeroed memory is part of the scheme: a 0 in a cell or in a cache slot's index means empty,
  // which is why stored indices are raised by one.
  entries_ = static_cast<Entry*>(ALLOCBLOCK(DWORD(sizeof(Entry) * size_t(colours)), BLOCK_ZEROINIT));
  cells_ = static_cast<Cell*>(ALLOCHUGE(DWORD(sizeof(Cell) * 32768), BLOCK_ZEROINIT));
  cache_ = static_cast<Slot*>(ALLOCBLOCK(DWORD(sizeof(Slot) * 256), BLOCK_ZEROINIT));
  if (!entries_ || !cells_ || !cache_) {
    Free();
    return HOSTERR_MEMORY;
  }
  count_ = uint16_t(colours);
  // Every cell starts without colours; index 0 marks that, so a cell's own colours are kept as
  // index + 1 while the ring is built.
  int32_t previous = -1;
  // Each entry is linked in after the last one of its own cell, or after the entry visited before
  // it when the cell is new, so a cell's colours stay adjacent in one closed ring. With three
  // colours where 2 and 0 share a cell and 1 does not, the visits 2, 1, 0 give the ring 2, 0, 1
  // and back to 2.
  auto visit = [&](int32_t i) {
    const RGBQUAD& q = table[i];
    Entry& e = entries_[i];
    e.colour[0] = q.rgbBlue;
    e.colour[1] = q.rgbGreen;
    e.colour[2] = q.rgbRed;
    e.colour[3] = 0;
    // Five bits of each channel, red highest. Red 255, green 128, blue 8 gives 31 * 1024 + 16 * 32
    // + 1 = 32257. Lookup must compute the same number.
    Cell& cell = cells_[(q.rgbRed >> 3) << 10 | (q.rgbGreen >> 3) << 5 | (q.rgbBlue >> 3)];
    if (previous < 0) {
      e.next = uint16_t(i);
      cell.first = uint16_t(i + 1);
    } else if (cell.entry) {
      Entry& after = entries_[cell.entry - 1];
      e.next = after.next;
      after.next = uint16_t(i);
    } else {
      cell.first = uint16_t(i + 1);
      Entry& after = entries_[previous];
      e.next = after.next;
      after.next = uint16_t(i);
    }
    cell.entry = uint16_t(i + 1);
    previous = i;
  };
  // The visiting order decides ties, because the first entry visited in a cell is where Lookup
  // starts. Entries 0 to 9 come last, so if 0 and 16 are both black, black maps to 16.
  if (colours > 10) {
    for (int32_t i = 10; i < colours; ++i) visit(i);
    for (int32_t i = 9; i >= 0; --i) visit(i);
  } else {
    for (int32_t i = colours - 1; i >= 0; --i) visit(i);
  }
  // A cell now leads to its first entry; cells without colours lead to entry 0.
  for (int32_t c = 0; c < 32768; ++c) {
    cells_[c].first = uint16_t(cells_[c].first ? cells_[c].first - 1 : 0);
    cells_[c].entry = cells_[c].first;
  }
  return 0;
}

// Needs a successful Build, since the three blocks are used without a test. The ring is walked in
// full unless an exact match turns up, so the starting cell affects speed and ties but not the
// distance found.
uint8_t COLORMAPPER::Lookup(const uint8_t* bgr) {
  const uint8_t b = bgr[0], g = bgr[1], r = bgr[2];
  const uint32_t cell = uint32_t(r >> 3) * 1024 + uint32_t(g >> 3) * 32 + uint32_t(b >> 3);
  // The cell number is folded to 8 bits: 32257 is 0x7E01, and 0x01 + 0x7E gives slot 127.
  // Different colours can share a slot, so the full colour is compared before a hit counts, and a
  // miss overwrites the slot.
  Slot& slot = cache_[((cell >> 8) + cell) & 0xFF];
  if (slot.index && slot.colour[0] == b && slot.colour[1] == g && slot.colour[2] == r) {
    ++cacheHits;
    return uint8_t(slot.index - 1);
  }
  const uint16_t first = cells_[cell].entry;
  uint16_t best = first;
  uint32_t bestDistance = UINT32_MAX;
  uint16_t i = first;
  // The test comes last so that the starting entry is measured too, even in a ring of one.
  do {
    const Entry& e = entries_[i];
    int32_t db = int32_t(e.colour[0]) - b, dg = int32_t(e.colour[1]) - g, dr = int32_t(e.colour[2]) - r;
    // At most 3 * 255 * 255 = 195075, so the sum cannot overflow.
    uint32_t distance = uint32_t(dr * dr + dg * dg + db * db);
    if (distance < bestDistance) {
      bestDistance = distance;
      best = i;
      if (distance == 0) break;  // nothing comes nearer, and the first met wins ties
    }
    i = e.next;
  } while (i != first);
  slot.colour[0] = b;
  slot.colour[1] = g;
  slot.colour[2] = r;
  slot.colour[3] = 0;
  // Index 255 is stored as 256, which is why the field needs 16 bits.
  slot.index = uint16_t(best + 1);
  return uint8_t(best);
}

void COLORMAPPER::Free() {
  FREEBLOCK(entries_);
  FREEBLOCK(cells_);
  FREEBLOCK(cache_);
  entries_ = nullptr;
  cells_ = nullptr;
  cache_ = nullptr;
  count_ = 0;
}

// ---- conversions ----
int16_t Expand8To24(const BITMAPINFOHEADER* t, void* bits, const void* d) {
  const auto* s = static_cast<const BITMAPINFOHEADER*>(d);
  // The depth of t is not tested, yet three bytes are written per pixel, so the caller must pass a
  // 24-bit format and a buffer of that size.
  if (!Walkable(t) || !Walkable(s) || s->biBitCount != 8) return HOSTERR_NOITEM;
  const auto* table = reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const uint8_t*>(s) + s->biSize);
  const uint32_t entries = s->biClrUsed ? s->biClrUsed : 256;
  const auto* source = reinterpret_cast<const uint8_t*>(s) + DibHeaderSize(s);
  auto* target = static_cast<uint8_t*>(bits);
  // Only the area common to both is converted; target pixels outside it keep what they held.
  const int32_t width = t->biWidth < s->biWidth ? t->biWidth : s->biWidth;
  const int64_t rows =
      Magnitude(t->biHeight) < Magnitude(s->biHeight) ? Magnitude(t->biHeight) : Magnitude(s->biHeight);
  const size_t sourceRow = size_t(s->biWidth + 3) & ~size_t(3);
  const size_t targetRow = size_t(3 * t->biWidth + 3) & ~size_t(3);
  // Rows go over in stored order and the sign of either height is ignored. Turning an image over
  // is left to the caller.
  for (int64_t y = 0; y < rows; ++y) {
    const uint8_t* in = source + size_t(y) * sourceRow;
    uint8_t* out = target + size_t(y) * targetRow;
    for (int32_t x = 0; x < width; ++x) {
      // An index past the table shows its first entry.
      const RGBQUAD& q = table[in[x] < entries ? in[x] : 0];
      out[3 * x] = q.rgbBlue;
      out[3 * x + 1] = q.rgbGreen;
      out[3 * x + 2] = q.rgbRed;
    }
  }
  return 0;
}

int16_t Map24To8(const BITMAPINFOHEADER* t, void* bits, const void* d) {
  const auto* s = static_cast<const BITMAPINFOHEADER*>(d);
  // The source may be larger than the target but not smaller, since every target pixel is read
  // from it.
  if (!t || !s || s->biBitCount != 24 || t->biWidth <= 0 || s->biWidth < t->biWidth ||
      Magnitude(s->biHeight) < Magnitude(t->biHeight))
    return HOSTERR_NOITEM;
  COLORMAPPER mapper;
  uint32_t colours = DibColours(t);
  if (colours == 0 || colours > 256) return HOSTERR_NOITEM;
  // The colour table must follow t in memory, as it does in the format block that FitPastedDib
  // passes.
  const auto* table = reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const uint8_t*>(t) + t->biSize);
  if (int16_t code = mapper.Build(int32_t(colours), table)) return code;
  const auto* source = reinterpret_cast<const uint8_t*>(s) + DibHeaderSize(s);
  auto* target = static_cast<uint8_t*>(bits);
  const size_t sourceRow = size_t(3 * s->biWidth + 3) & ~size_t(3);
  const size_t targetRow = size_t(t->biWidth + 3) & ~size_t(3);
  for (int64_t y = 0; y < Magnitude(t->biHeight); ++y) {
    const uint8_t* in = source + size_t(y) * sourceRow;
    uint8_t* out = target + size_t(y) * targetRow;
    for (int32_t x = 0; x < t->biWidth; ++x) out[x] = mapper.Lookup(in + 3 * x);
  }
  return 0;
}

// At equal depth *bits points into d and no block is made; otherwise it is a new block that the
// caller must free. After an error *bits is null and *size is 0.
int16_t ConvertForCodec(void* d, BITMAPINFOHEADER* t, void** bits, int32_t* size) {
  *bits = nullptr;
  *size = 0;
  auto* s = static_cast<BITMAPINFOHEADER*>(d);
  if (!s || !Walkable(s) || !Walkable(t) || s->biCompression != BI_RGB || s->biWidth != t->biWidth ||
      Magnitude(s->biHeight) != Magnitude(t->biHeight))
    return HOSTERR_NOITEM;
  // Depth may rise or stay; the one reduction allowed is 24 to 8.
  if (s->biBitCount > t->biBitCount && !(s->biBitCount == 24 && t->biBitCount == 8)) return HOSTERR_NOITEM;
  int64_t bytes = DibImageSizeFor(t, t->biBitCount);
  // Dimensions that pass Walkable can still exceed this: 32767 by 32767 at 24 bits needs over 3
  // billion bytes.
  if (bytes > 0x7FFFFFFF) return HOSTERR_MEMORY;
  if (s->biBitCount == t->biBitCount) {
    *bits = DibBits(d);
    *size = int32_t(bytes);
    return 0;
  }
  void* block = ALLOCHUGE(DWORD(bytes), 0);
  if (!block) return HOSTERR_MEMORY;
  t->biSizeImage = DWORD(bytes);
  t->biCompression = BI_RGB;
  int16_t code;
  if (s->biBitCount == 24 && t->biBitCount == 8) {
    code = Map24To8(t, block, d);
  } else {
    code =
        CONVERTDIB(reinterpret_cast<const BITMAPINFO*>(t), block, 0, 0, int16_t(t->biWidth),
                   int16_t(Magnitude(t->biHeight)), reinterpret_cast<const BITMAPINFO*>(s), DibBits(d), 0, 0);
  }
  if (code) {
    FREEBLOCK(block);
    return code;
  }
  *bits = block;
  *size = int32_t(bytes);
  return 0;
}

// Returning 0 with *out untouched means the DIB already fits, so the caller must set *out to null
// beforehand. Otherwise *out is a new block owned by the caller; d is not freed in either case.
int16_t FitPastedDib(CAVISTREAM* stream, int32_t time, void* d, void** out, int16_t* headerSize,
                     int32_t* imageSize) {
  auto* s = static_cast<BITMAPINFOHEADER*>(d);
  if (!stream || !s) return HOSTERR_NOITEM;
  void* block = nullptr;
  int32_t size = 4;
  if (int16_t code = stream->ReadFormat(stream->TimeToSample(time), &block, &size)) return code;
  auto* f = static_cast<BITMAPINFOHEADER*>(block);
  if (size < 40) {
    FREEBLOCK(block);
    return HOSTERR_NOITEM;
  }
  // Heights compare by magnitude: a stream stored top-down takes the DIB's rows in its own order.
  const bool topDown = f->biHeight < 0 && s->biHeight > 0;
  // Heights are compared with their sign here, so a stream of -240 and a DIB of 240 go on to the
  // turning step below.
  if (f->biWidth == s->biWidth && f->biHeight == s->biHeight && f->biBitCount == s->biBitCount) {
    FREEBLOCK(block);
    return 0;
  }
  bool bitsOk = (f->biBitCount == 8 || f->biBitCount == 24) && (s->biBitCount == 8 || s->biBitCount == 24);
  if (!bitsOk || s->biCompression != BI_RGB || !Walkable(f) || !Walkable(s) || f->biWidth != s->biWidth ||
      Magnitude(f->biHeight) != Magnitude(s->biHeight)) {
    FREEBLOCK(block);
    return HOSTERR_NOITEM;
  }
  int64_t header = DibHeaderSize(f), image = DibImageSizeFor(f, f->biBitCount);
  // The format block must really contain the colour table its header announces, because Map24To8
  // reads it.
  if (header > size || header + image > 0x7FFFFFFF) {
    FREEBLOCK(block);
    return HOSTERR_NOITEM;
  }
  // The pixels are appended to the stream's own format block, which keeps its header and table.
  // The block may move, so f is taken again from the new address.
  void* grown = REALLOCHUGE(block, DWORD(header + image), 0);
  if (!grown) {
    FREEBLOCK(block);
    return HOSTERR_MEMORY;
  }
  f = static_cast<BITMAPINFOHEADER*>(grown);
  f->biSizeImage = DWORD(image);
  f->biCompression = BI_RGB;
  f->biHeight = int32_t(Magnitude(f->biHeight));
  void* bits = static_cast<uint8_t*>(grown) + header;
  int16_t code = 0;
  if (f->biBitCount == s->biBitCount)
    std::memcpy(bits, DibBits(d), size_t(image));
  else
    code = f->biBitCount == 24 ? Expand8To24(f, bits, d) : Map24To8(f, bits, d);
  if (code) {
    FREEBLOCK(grown);
    return code;
  }
  if (topDown) {
    // The bottom-up rows turned over for a stream stored top-down, the header saying so.
    const int64_t rows = Magnitude(f->biHeight);
    const size_t row = size_t(image / (rows ? rows : 1));
    auto* b = static_cast<uint8_t*>(bits);
    std::vector<uint8_t> line(row);
    // Rows swap in pairs from the outside in. With 5 rows, 0 swaps with 4 and 1 with 3, while row
    // 2 stays.
    for (int64_t y = 0; y < rows / 2; ++y) {
      uint8_t* top = b + size_t(y) * row;
      uint8_t* bottom = b + size_t(rows - 1 - y) * row;
      std::memcpy(line.data(), top, row);
      std::memcpy(top, bottom, row);
      std::memcpy(bottom, line.data(), row);
    }
    f->biHeight = -f->biHeight;
  }
  *out = grown;
  *headerSize = int16_t(header);
  *imageSize = int32_t(image);
  return 0;
}

}  // namespace blpavi
