// The BMP reader module (qvbmp16): Windows and OS/2 device-independent bitmaps of 1, 4, 8 and 24
// bits per pixel, uncompressed, RLE8 and RLE4. OPEN checks the headers and reads the colour map;
// READROW delivers rows in the library's layout (4-bit pixels widened to a byte, 24-bit pixels to
// red, green, blue, 0xFF) in the file's row order, READSTRIP one strip of at most QVSTRIPBYTES top
// row first. A file too short for the rows it declares is refused when it is opened.
#include <algorithm>
#include <cstring>

#include "bmp.h"

namespace {

using namespace qv::bmp;

constexpr int32_t kReadBufferBytes = 4096;  // compressed bytes read ahead
constexpr int32_t kMapEntries = 256;        // the service reads 2^8 entries for 4- and 8-bit files

const char kCredits[] =
    "QV 16 Bit BMP File Reader\n"
    "Windows and OS/2 device-independent bitmaps of 1, 4, 8 and 24 bits per pixel,\n"
    "uncompressed, RLE8 or RLE4.";

const qv::ModuleIdentity kIdentity = {
    QVSERVICE_READER, kShortName, "Microsoft Windows DIB Reader", "QV 16 Bit BMP File Reader",
    kCredits,         kExtensions};

}  // namespace

// The reader's format object over one borrowed channel.
class QVBMPREADER : public QVFORMATOBJECT {
 public:
  explicit QVBMPREADER(QVFILEACCESS* access) : access_(access) {}
  ~QVBMPREADER() override { CLOSE(); }
  QVBMPREADER(const QVBMPREADER&) = delete;
  QVBMPREADER& operator=(const QVBMPREADER&) = delete;

  int16_t OPEN(int16_t mode) override;
  void CLOSE() override;
  int16_t REOPEN() override { return open_ ? access_->REOPEN() : 0; }
  void SUSPEND() override {
    if (open_) access_->SUSPEND();
  }
  int16_t READROW(int32_t row, void* buffer) override;
  int16_t READSTRIP(int32_t strip, void* buffer) override;
  int16_t GETFIELD(int32_t field, void* value) override;

 private:
  // Where the RLE decoder stands before a stored row: what RestartDecoding and decoding up to that
  // row would leave.
  struct DecoderState {
    int64_t offset = 0;  // of the next compressed byte in the file
    int64_t resumeColumn = 0;
    int32_t row = 0;
    int32_t blankRows = 0;
    bool endOfBitmap = false;
  };
  bool ScanCompressedRows();
  DecoderState SaveState() const;
  bool RestoreState(const DecoderState& state);
  bool ReadHeaders();
  bool ReadColourMap(int64_t mapStart, int32_t entryBytes);
  int16_t ReadStoredRow(int32_t row, uint8_t* out);
  int16_t ReadStoredRows(int32_t first, int32_t rows, uint8_t* out);
  void WidenStoredRow(uint8_t* out);
  void WidenStoredRowFrom(const uint8_t* from, uint8_t* out);
  void ClearRowPadding(uint8_t* out);
  int16_t DecodeRow(uint8_t* out);
  int32_t StripCount() const { return (height_ - 1) / stripRows_ + 1; }
  void RestartDecoding();
  bool FillReadBuffer();
  int32_t NextByte();
  void PutRun(uint8_t* out, int64_t x, int32_t count, uint8_t value);

  // The colour map: kMapEntries entries of blue, green, red; entries the file lacks are black.
  uint8_t* palette_ = nullptr;
  QVFILEACCESS* access_;
  bool open_ = false;
  int16_t photometric_ = 0;
  int32_t fileRowBytes_ = 0;  // a stored uncompressed row
  int32_t rowBytes_ = 0;      // a delivered row
  // Compressed bytes read ahead of the decoder.
  uint8_t* readBuffer_ = nullptr;
  uint8_t* stripBuffer_ = nullptr;  // a strip of stored rows as read, made at the first strip
  int32_t readPos_ = 0;
  int32_t readLeft_ = 0;
  bool moreData_ = false;
  int32_t width_ = 0;
  int32_t height_ = 0;
  bool topDown_ = false;
  int16_t bits_ = 0;
  int32_t xPixelsPerMetre_ = 0;
  int32_t yPixelsPerMetre_ = 0;
  uint32_t compression_ = kUncompressed;
  uint32_t coloursUsed_ = 0;
  uint32_t pixelOffset_ = 0;
  // Where the RLE decoder stands: the next row it will decode, blank rows still owed to a delta,
  // the column the row after them starts at, and whether the bitmap or the data has ended.
  int32_t nextRow_ = -1;
  int32_t blankRows_ = 0;
  int64_t resumeColumn_ = 0;
  bool endOfBitmap_ = false;
  bool dataEnded_ = false;
  int64_t bufferEnd_ = 0;  // file offset just past the bytes read into the read-ahead
  // Rows a strip holds, and for compressed files the decoder's state where each strip's first
  // stored row begins (strips are stored last first in a bottom-up file).
  int32_t stripRows_ = 1;
  DecoderState* stripStarts_ = nullptr;
};

int16_t QVBMPREADER::OPEN(int16_t mode) {
  if (open_) CLOSE();
  if (mode != QVFORMAT_READ || !access_ || !access_->OPEN(QVFORMAT_READ)) return 0;
  open_ = true;
  if (!ReadHeaders()) {
    CLOSE();
    return 0;
  }
  return 1;
}

// Takes the numbers of the headers and refuses what the decoder cannot deliver safely: depths other
// than 1, 4, 8 and 24, compressions other than the RLE that fits the depth, empty or oversized
// images, and colour maps or pixel data that lie outside the file's headers.
bool QVBMPREADER::ReadHeaders() {
  // The 12-byte header has no compression, resolution or colour count: they are 0.
  compression_ = kUncompressed;
  coloursUsed_ = 0;
  xPixelsPerMetre_ = yPixelsPerMetre_ = 0;
  uint8_t fileHeader[kFileHeaderBytes];
  uint8_t header[kInfoHeaderBytes] = {};
  if (!qv::ReadExactly(access_, fileHeader, kFileHeaderBytes) ||
      !qv::ReadExactly(access_, header, kCoreHeaderBytes))
    return false;
  qv::LittleEndianBytes file(fileHeader, sizeof fileHeader);
  if (file.U8(0) != 'B' || file.U8(1) != 'M') return false;
  pixelOffset_ = file.U32(10);

  qv::LittleEndianBytes info(header, sizeof header);
  const uint32_t headerSize = info.U32(0);
  int64_t height;
  int32_t entryBytes;
  if (headerSize == kCoreHeaderBytes) {
    width_ = info.U16(4);
    height = info.U16(6);
    bits_ = info.S16(10);
    entryBytes = 3;
  } else {
    // Larger headers (108 and 124 bytes) begin with the 40-byte one; smaller ones cannot hold it.
    if (headerSize < uint32_t(kInfoHeaderBytes)) return false;
    if (access_->SEEK(kFileHeaderBytes, QVSEEK_BASE) != kFileHeaderBytes ||
        !qv::ReadExactly(access_, header, kInfoHeaderBytes))
      return false;
    width_ = info.S32(4);
    height = info.S32(8);
    bits_ = info.S16(14);
    compression_ = info.U32(16);
    xPixelsPerMetre_ = info.S32(24);
    yPixelsPerMetre_ = info.S32(28);
    coloursUsed_ = info.U32(32);
    entryBytes = 4;
  }
  if (file.Overran() || info.Overran()) return false;

  // A negative height marks rows stored top row first.
  topDown_ = height < 0;
  if (topDown_) height = -height;
  if (bits_ != 1 && bits_ != 4 && bits_ != 8 && bits_ != 24) return false;
  if (!(compression_ == kUncompressed || (compression_ == kRle8 && bits_ == 8) ||
        (compression_ == kRle4 && bits_ == 4)))
    return false;
  if (topDown_ && compression_ != kUncompressed) return false;  // compressed rows are bottom-up only
  if (width_ <= 0 || height <= 0 || height > INT32_MAX) return false;
  height_ = int32_t(height);
  const int64_t delivered = RowBytes(width_, DeliveredBits(bits_));
  if (delivered > kMaxImageBytes / height_) return false;
  rowBytes_ = int32_t(delivered);
  fileRowBytes_ = int32_t(RowBytes(width_, bits_));

  const int64_t mapStart = int64_t(kFileHeaderBytes) + headerSize;
  if (pixelOffset_ < mapStart || pixelOffset_ > uint32_t(INT32_MAX)) return false;
  stripRows_ = QvStripRows(rowBytes_);
  // Stored rows lie at fixed places: a file that ends before its last row is refused before any
  // row is read.
  if (compression_ == kUncompressed &&
      int64_t(uint32_t(access_->SIZE())) < int64_t(pixelOffset_) + int64_t(height_) * fileRowBytes_)
    return false;
  if (bits_ == 24) {
    photometric_ = QVPHOTOMETRIC_RGB;
  } else {
    if (!ReadColourMap(mapStart, entryBytes)) return false;
    if (bits_ == 1) {
      // Bitonal: black is zero when entry 1 is the brighter one (by its blue byte).
      photometric_ = palette_[3] > palette_[0] ? QVPHOTOMETRIC_BLACKISZERO : QVPHOTOMETRIC_WHITEISZERO;
      qvfree(palette_);
      palette_ = nullptr;
    } else {
      photometric_ = QVPHOTOMETRIC_PALETTE;
    }
  }
  nextRow_ = -1;
  if (compression_ != kUncompressed) {
    readBuffer_ = static_cast<uint8_t*>(qvmalloc(kReadBufferBytes));
    if (!readBuffer_ || !ScanCompressedRows()) return false;
  }
  return true;
}

// Goes through the compressed rows once, without keeping them, noting where each strip's first
// stored row begins. Data that end before the last row without an end of bitmap are refused here:
// the rows they lack cannot be read. Rows after an end of bitmap hold no data and are not visited.
bool QVBMPREADER::ScanCompressedRows() {
  const int32_t strips = StripCount();
  stripStarts_ = static_cast<DecoderState*>(qvcalloc(size_t(strips) * sizeof(DecoderState)));
  if (!stripStarts_) return false;
  RestartDecoding();
  // Strip s holds picture rows s R .. s R + R - 1, stored from row height - min(height, s R + R) on.
  int32_t strip = strips - 1;
  while (strip >= 0) {
    const int32_t first = height_ - std::min<int32_t>(height_, (strip + 1) * stripRows_);
    if (endOfBitmap_ || nextRow_ == first) {
      if (endOfBitmap_) nextRow_ = first;  // nothing but blank rows from here on
      stripStarts_[strip] = SaveState();
      --strip;
      continue;
    }
    if (!DecodeRow(nullptr)) return false;
  }
  while (nextRow_ < height_ && !endOfBitmap_)
    if (!DecodeRow(nullptr)) return false;
  return true;
}

QVBMPREADER::DecoderState QVBMPREADER::SaveState() const {
  DecoderState state;
  state.offset = bufferEnd_ - readLeft_;
  state.resumeColumn = resumeColumn_;
  state.row = nextRow_;
  state.blankRows = blankRows_;
  state.endOfBitmap = endOfBitmap_;
  return state;
}

bool QVBMPREADER::RestoreState(const DecoderState& state) {
  readPos_ = readLeft_ = 0;
  nextRow_ = state.row;
  blankRows_ = state.blankRows;
  resumeColumn_ = state.resumeColumn;
  endOfBitmap_ = state.endOfBitmap;
  bufferEnd_ = state.offset;
  moreData_ = state.offset <= INT32_MAX && access_->SEEK(int32_t(state.offset), QVSEEK_BASE) == state.offset;
  dataEnded_ = !moreData_;
  return moreData_;
}

// Reads the colour map that follows the headers: colours used entries (2^bits when 0), never more
// than 2^bits and never more than fit between the headers and the pixel data.
bool QVBMPREADER::ReadColourMap(int64_t mapStart, int32_t entryBytes) {
  const int64_t entries = int64_t(1) << bits_;
  int64_t count = coloursUsed_ == 0 ? entries : coloursUsed_;
  if (count > entries) count = entries;
  const int64_t room = (int64_t(pixelOffset_) - mapStart) / entryBytes;
  if (count > room) count = room;
  palette_ = static_cast<uint8_t*>(qvcalloc(kMapEntries * 3));
  if (!palette_) return false;
  uint8_t stored[kMapEntries * 4];
  if (mapStart > INT32_MAX || access_->SEEK(int32_t(mapStart), QVSEEK_BASE) != mapStart ||
      !qv::ReadExactly(access_, stored, int32_t(count * entryBytes)))
    return false;
  for (int64_t i = 0; i < count; ++i) std::memcpy(palette_ + 3 * i, stored + entryBytes * i, 3);
  return true;
}

void QVBMPREADER::CLOSE() {
  if (!open_) return;
  access_->CLOSE();
  open_ = false;
  qvfree(readBuffer_);
  readBuffer_ = nullptr;
  qvfree(stripBuffer_);
  stripBuffer_ = nullptr;
  qvfree(palette_);
  palette_ = nullptr;
  qvfree(stripStarts_);
  stripStarts_ = nullptr;
}

int16_t QVBMPREADER::READROW(int32_t row, void* buffer) {
  if (!open_ || !buffer || row < 0 || row >= height_) return 0;
  auto* out = static_cast<uint8_t*>(buffer);
  if (compression_ == kUncompressed) return ReadStoredRow(row, out);
  // Compressed rows follow each other: go back to the start for an earlier row, and decode the
  // rows in between for a later one.
  if (row == 0 || nextRow_ < 0 || row < nextRow_) RestartDecoding();
  while (nextRow_ < row)
    if (!DecodeRow(out)) return 0;
  return DecodeRow(out);
}

// Stored rows lie at fixed places: row r is file row bytes × r after the pixel offset. The row is
// read into the buffer and widened in place from its end backwards.
int16_t QVBMPREADER::ReadStoredRow(int32_t row, uint8_t* out) {
  const int64_t at = int64_t(pixelOffset_) + int64_t(row) * fileRowBytes_;
  if (at > INT32_MAX || access_->SEEK(int32_t(at), QVSEEK_BASE) != at ||
      !qv::ReadExactly(access_, out, fileRowBytes_))
    return 0;
  WidenStoredRow(out);
  return 1;
}

// Stored rows first ... first + rows - 1 with one seek and one read, into consecutive slots of
// rowBytes_ each, top picture row first. The read goes to the strip buffer, from which each row is
// widened straight into its slot. Without that buffer the read lands at the end of the slots, so
// that each row, moved down to its slot in turn, is never overwritten before it is moved, and a
// bottom-up strip's rows then change ends.
int16_t QVBMPREADER::ReadStoredRows(int32_t first, int32_t rows, uint8_t* out) {
  const int64_t at = int64_t(pixelOffset_) + int64_t(first) * fileRowBytes_;
  const int64_t packed = int64_t(rows) * fileRowBytes_;
  if (at > INT32_MAX || packed > INT32_MAX || access_->SEEK(int32_t(at), QVSEEK_BASE) != at) return 0;
  if (!stripBuffer_) stripBuffer_ = static_cast<uint8_t*>(qvmalloc(size_t(stripRows_) * size_t(fileRowBytes_)));
  if (stripBuffer_ && rows <= stripRows_) {
    if (!qv::ReadExactly(access_, stripBuffer_, int32_t(packed))) return 0;
    for (int32_t k = 0; k < rows; ++k) {
      const int32_t slot = topDown_ ? k : rows - 1 - k;
      WidenStoredRowFrom(stripBuffer_ + int64_t(k) * fileRowBytes_, out + int64_t(slot) * rowBytes_);
    }
    return 1;
  }
  const int64_t base = int64_t(rows) * rowBytes_ - packed;
  if (!qv::ReadExactly(access_, out + base, int32_t(packed))) return 0;
  for (int32_t k = 0; k < rows; ++k) {
    uint8_t* slot = out + int64_t(k) * rowBytes_;
    const uint8_t* from = out + base + int64_t(k) * fileRowBytes_;
    if (from != slot) std::memmove(slot, from, size_t(fileRowBytes_));
    WidenStoredRow(slot);
  }
  if (!topDown_)
    for (int32_t j = 0, k = rows - 1; j < k; ++j, --k)
      std::swap_ranges(out + int64_t(j) * rowBytes_, out + int64_t(j + 1) * rowBytes_, out + int64_t(k) * rowBytes_);
  return 1;
}

// A stored row read into out widened in place to the reader's row: 4-bit indices to bytes,
// BGR to RGBX; the padding after the samples is cleared.
void QVBMPREADER::WidenStoredRow(uint8_t* out) {
  if (bits_ == 4) {
    for (int32_t x = width_ - 1; x >= 0; --x) {
      const uint8_t pair = out[x / 2];
      out[x] = x % 2 == 0 ? pair >> 4 : pair & 0x0F;
    }
  } else if (bits_ == 24) {
    for (int32_t x = width_ - 1; x >= 0; --x) {
      const uint8_t blue = out[3 * x], green = out[3 * x + 1], red = out[3 * x + 2];
      out[4 * x] = red;
      out[4 * x + 1] = green;
      out[4 * x + 2] = blue;
      out[4 * x + 3] = 0xFF;
    }
  }
  ClearRowPadding(out);
}

// A stored row widened from from into out, which do not overlap, as WidenStoredRow does it in place;
// the forward loops vectorise.
void QVBMPREADER::WidenStoredRowFrom(const uint8_t* __restrict from, uint8_t* __restrict out) {
  if (bits_ == 4) {
    for (int32_t x = 0; x < width_; ++x) {
      const uint8_t pair = from[x / 2];
      out[x] = x % 2 == 0 ? pair >> 4 : pair & 0x0F;
    }
  } else if (bits_ == 24) {
    for (int32_t x = 0; x < width_; ++x) {
      out[4 * x] = from[3 * x + 2];
      out[4 * x + 1] = from[3 * x + 1];
      out[4 * x + 2] = from[3 * x];
      out[4 * x + 3] = 0xFF;
    }
  } else {
    std::memcpy(out, from, size_t(fileRowBytes_));
  }
  ClearRowPadding(out);
}

// A widened row has padding of its own, which is cleared.
void QVBMPREADER::ClearRowPadding(uint8_t* out) {
  const int64_t used = bits_ == 4 ? width_ : (bits_ == 24 ? 4 * int64_t(width_) : fileRowBytes_);
  if (rowBytes_ > used) std::memset(out + used, 0, size_t(rowBytes_ - used));
}

// Strip s: picture rows s R .. s R + R - 1 (R rows a strip, fewer in the last), top row first.
// Compressed rows are decoded from where the strip's first stored row begins.
int16_t QVBMPREADER::READSTRIP(int32_t strip, void* buffer) {
  if (!open_ || !buffer || height_ == 0 || strip < 0 || strip >= StripCount()) return 0;
  auto* out = static_cast<uint8_t*>(buffer);
  const int32_t top = strip * stripRows_;
  const int32_t rows = std::min(stripRows_, height_ - top);
  // Stored rows in the order they lie in the file, each into its picture row's slot.
  const int32_t firstStored = topDown_ ? top : height_ - top - rows;
  if (compression_ == kUncompressed) {
    // One read for the strip.
    return ReadStoredRows(firstStored, rows, out);
  }
  if (!(stripStarts_ && RestoreState(stripStarts_[strip]))) return 0;
  for (int32_t k = 0; k < rows; ++k) {
    const int32_t stored = firstStored + k;
    const int32_t slot = (topDown_ ? stored : height_ - 1 - stored) - top;
    uint8_t* row = out + int64_t(slot) * rowBytes_;
    const int16_t answer = compression_ == kUncompressed ? ReadStoredRow(stored, row) : DecodeRow(row);
    if (!answer) return answer;
  }
  return 1;
}

void QVBMPREADER::RestartDecoding() {
  nextRow_ = 0;
  blankRows_ = 0;
  resumeColumn_ = 0;
  endOfBitmap_ = false;
  readPos_ = readLeft_ = 0;
  bufferEnd_ = pixelOffset_;
  moreData_ = access_->SEEK(int32_t(pixelOffset_), QVSEEK_BASE) == int32_t(pixelOffset_);
  dataEnded_ = !moreData_;
}

// Moves what is left of the read-ahead to its start and fills the rest from the channel; more data
// may follow only while the channel fills it completely.
bool QVBMPREADER::FillReadBuffer() {
  if (!moreData_) return readLeft_ > 0;
  if (readLeft_ > 0 && readPos_ > 0) std::memmove(readBuffer_, readBuffer_ + readPos_, size_t(readLeft_));
  readPos_ = 0;
  const int32_t want = kReadBufferBytes - readLeft_;
  const int32_t got = access_->READ(readBuffer_ + readLeft_, want);
  if (got > 0) {
    readLeft_ += got;
    bufferEnd_ += got;
  }
  moreData_ = got == want;
  return readLeft_ > 0;
}

int32_t QVBMPREADER::NextByte() {
  if (readLeft_ == 0 && !FillReadBuffer()) return -1;
  --readLeft_;
  return readBuffer_[readPos_++];
}

// A run of count pixels of one value from column x, clipped at the row's end; RLE4 runs alternate
// the value's high and low nibble. Without a row nothing is written.
void QVBMPREADER::PutRun(uint8_t* out, int64_t x, int32_t count, uint8_t value) {
  if (!out) return;
  const int64_t end = x + count < width_ ? x + count : width_;
  if (compression_ == kRle8) {
    if (x < end) std::memset(out + x, value, size_t(end - x));
    return;
  }
  for (int64_t i = x; i < end; ++i) out[i] = (i - x) % 2 == 0 ? value >> 4 : value & 0x0F;
}

// Decodes the next compressed row into out, which is cleared first (pixels the data skips keep
// index 0). A row ends at its end-of-line pair (a lone one is a blank row), at the end of the
// bitmap (all later rows stay blank) or at a delta that moves down (the rows it skips stay blank).
// Runs and literals that reach past the row's end are clipped there: some encoders run on over the
// row's padding before the end of line. 0 when the data ends inside the row. Without a row (out
// null) the row is only gone through.
int16_t QVBMPREADER::DecodeRow(uint8_t* out) {
  if (out) std::memset(out, 0, size_t(rowBytes_));
  ++nextRow_;
  if (dataEnded_) return 0;
  if (endOfBitmap_) return 1;
  if (blankRows_ > 0) {
    --blankRows_;
    return 1;
  }
  int64_t x = resumeColumn_;
  resumeColumn_ = 0;
  for (;;) {
    const int32_t count = NextByte();
    const int32_t value = NextByte();
    if (value < 0) break;
    if (count > 0) {
      PutRun(out, x, count, uint8_t(value));
      x += count;
      continue;
    }
    if (value == 0) return 1;  // end of line
    if (value == 1) {          // end of bitmap
      endOfBitmap_ = true;
      return 1;
    }
    if (value == 2) {  // delta: right dx, down dy
      const int32_t dx = NextByte();
      const int32_t dy = NextByte();
      if (dy < 0) break;
      x += dx;
      if (dy > 0) {
        blankRows_ = dy - 1;
        resumeColumn_ = x;
        return 1;
      }
      continue;
    }
    // A literal of value pixels, padded to a 16-bit boundary in the file.
    const int32_t bytes = compression_ == kRle8 ? value : (value + 1) / 2;
    int32_t i = 0;
    for (; i < bytes; ++i) {
      const int32_t byte = NextByte();
      if (byte < 0) break;
      if (!out) continue;
      if (compression_ == kRle8) {
        if (x + i < width_) out[x + i] = uint8_t(byte);
      } else {
        const int64_t at = x + 2 * i;
        if (at < width_) out[at] = uint8_t(byte >> 4);
        if (at + 1 < width_ && 2 * i + 1 < value) out[at + 1] = uint8_t(byte & 0x0F);
      }
    }
    if (i < bytes || (bytes % 2 == 1 && NextByte() < 0)) break;
    x += value;
  }
  dataEnded_ = true;
  return 0;
}

int16_t QVBMPREADER::GETFIELD(int32_t field, void* value) {
  if (!open_) return 0;
  switch (field) {
    case QVFIELD_IMAGEWIDTH:
      return qv::PutFieldInteger(value, width_);
    case QVFIELD_IMAGEHEIGHT:
      return qv::PutFieldInteger(value, height_);
    case QVFIELD_BITSPERSAMPLE:
      return qv::PutFieldInteger(value, bits_ == 1 ? 1 : 8);
    case QVFIELD_COMPRESSION:
      return qv::PutFieldPointer(value, compression_ == kRle8   ? kNameRle8
                                        : compression_ == kRle4 ? kNameRle4
                                                                : kNameUncompressed);
    case QVFIELD_PHOTOMETRIC:
      return qv::PutFieldInteger(value, photometric_);
    case QVFIELD_ORIENTATION:
      // 4: the TIFF code for rows stored bottom row first.
      return qv::PutFieldInteger(value, topDown_ ? QVORIENTATION_TOPDOWN : 4);
    case QVFIELD_SAMPLESPERPIXEL:
      return qv::PutFieldInteger(value, bits_ == 24 ? 3 : 1);
    case QVFIELD_XRESOLUTION:
      return qv::PutFieldReal(value, float(xPixelsPerMetre_) * 0.01f);
    case QVFIELD_YRESOLUTION:
      return qv::PutFieldReal(value, float(yPixelsPerMetre_) * 0.01f);
    case QVFIELD_RESOLUTIONUNIT:
      return qv::PutFieldInteger(value, QVRESUNIT_CENTIMETRE);
    case QVFIELD_COLORMAP:
      // Only palette images have a map; the others answer the field as unknown.
      return palette_ ? qv::PutFieldPointer(value, palette_) : 0;
    case QVFIELD_MAPCOMPONENTORDER:
      return qv::PutFieldInteger(value, kMapOrderBgr);
    case QVFIELD_STOREDROWBYTES:
      return qv::PutFieldInteger(value, rowBytes_);
    case QVFIELD_TILELENGTH:
      return qv::PutFieldInteger(value, stripRows_);
    default:
      return 0;
  }
}

namespace {

class BmpReaderAnalyzer : public qv::ModuleAnalyzer {
 public:
  BmpReaderAnalyzer() : ModuleAnalyzer(kIdentity) {}
  QVFORMATOBJECT* NEWREADER(QVFILEACCESS* access) override { return new QVBMPREADER(access); }

 protected:
  int32_t MAGICBYTES() override { return 2; }
  int16_t TESTMAGIC(const uint8_t* start, int32_t) override {
    return start[0] == 'B' && start[1] == 'M' ? QVACCEPT_YES : QVACCEPT_NO;
  }
};

}  // namespace

QV_MODULE_EXPORT const char* MODULEIDENTIFY(int16_t n) { return qv::ModuleIdentify(kIdentity, n); }
QV_MODULE_EXPORT QVFILEANALYZER* NEWQVFILEANALYZER() { return new BmpReaderAnalyzer; }
