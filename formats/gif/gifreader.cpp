// The GIF reader module (qvgif16): the first image of a GIF87a or GIF89a file, one palette index
// byte a pixel. A non-interlaced 8-bit image goes to the file service as its raw code stream for
// the library's "LZW LSB-TO-MSB" decoder; interlaced images are decoded here and handed over as one
// strip of rows in picture order (or, when larger than a strip may be, row by row in picture order
// through a band of rows), and narrower images are decoded here row by row.
#include <algorithm>
#include <cstring>

#include "gif.h"
#include "readahead.h"

namespace {

using namespace qv::gif;

const char kCredits[] =
    "QV 16 Bit GIF File Reader\n"
    "The first image of GIF87a and GIF89a files, interlaced or not, of 1 to 8 bits.";

const qv::ModuleIdentity kIdentity = {
    QVSERVICE_READER, kShortName, "Compuserve GIF89a Reader", "QV 16 Bit GIF File Reader",
    kCredits,         kExtensions};

// The code stream's LZW decoder: codes read least significant bit first from the data sub-blocks.
// Every code is checked against the table before it is used, so corrupt data ends a row, never
// reaches outside the tables.
struct LzwState {
  uint16_t prefix[kTableSize];
  uint8_t suffix[kTableSize];
  uint8_t stack[kTableSize + 1];
};

// Where the decoder stood before one stored row of an interlaced image: enough to go on decoding
// from there after the channel has been read elsewhere.
struct DecoderMark {
  int32_t stored = -1;  // the stored row decoded next; -1: no mark
  int64_t position = 0;  // the file offset of the next data byte
  int32_t codeWidth = 0;
  int32_t nextFree = 0;
  int32_t widthLimit = 0;
  int32_t oldCode = -1;
  uint8_t firstByte = 0;
  int32_t stackTop = 0;
  uint64_t bitBuffer = 0;
  int32_t bitCount = 0;
  int32_t blockLeft = 0;
  bool dataEnded = false;
  LzwState tables;
};

// A band holds a strip's bytes of rows, and at least this many rows (4 MB of the widest rows), so
// that a wide image is not cut into thousands of bands.
constexpr int32_t kMinBandRows = 64;

// The interlaced passes: their first picture row and the rows between two of their rows.
constexpr int32_t kPasses = 4;
constexpr int32_t kPassFirst[kPasses] = {0, 4, 2, 1};
constexpr int32_t kPassStep[kPasses] = {8, 8, 4, 2};

// How many rows of the pass lie above picture row y.
constexpr int32_t PassRowsAbove(int32_t pass, int32_t y) {
  return y > kPassFirst[pass] ? (y - kPassFirst[pass] + kPassStep[pass] - 1) / kPassStep[pass] : 0;
}

}  // namespace

// The reader's format object over one borrowed channel.
class QVGIFREADER : public QVFORMATOBJECT {
 public:
  explicit QVGIFREADER(QVFILEACCESS* access) : access_(access) {}
  ~QVGIFREADER() override { CLOSE(); }
  QVGIFREADER(const QVGIFREADER&) = delete;
  QVGIFREADER& operator=(const QVGIFREADER&) = delete;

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
  bool ReadHeader();
  bool CountData();
  bool UsesCodec() const { return !interlaced_ && bits_ == 8 && minCodeSize_ == 8; }
  void Restart();
  void ResetTable();
  int32_t NextCode();
  bool DecodeRow(uint8_t* out);
  bool FillBand(int32_t row);
  void SaveMark(DecoderMark& mark, int32_t stored) const;
  bool RestoreMark(const DecoderMark& mark);

  int64_t dataStart_ = 0;    // the first data sub-block
  uint32_t dataBytes_ = 0;   // the bytes of all data sub-blocks (field 279)
  int16_t dataCounted_ = 0;  // 0 not yet, 1 counted, -1 the sub-blocks do not end inside the file
  int32_t bits_ = 0;
  int32_t width_ = 0;
  int32_t height_ = 0;
  bool interlaced_ = false;
  int32_t rowBytes_ = 0;  // a row of the strip: the width rounded up to 4
  int32_t minCodeSize_ = 0;
  // Decoder state.
  int32_t codeWidth_ = 0;
  int32_t clearCode_ = 0;
  int32_t nextFree_ = 0;
  int32_t widthLimit_ = 0;
  int32_t oldCode_ = -1;
  uint8_t firstByte_ = 0;
  int32_t stackTop_ = 0;
  uint64_t bitBuffer_ = 0;
  int32_t bitCount_ = 0;
  int32_t blockLeft_ = 0;
  bool dataEnded_ = false;
  int32_t nextRow_ = -1;
  // The first stored row the code stream cannot deliver (the height while none failed): rows from
  // there on fail at once instead of decoding the stream again up to the same fault.
  int32_t failedStored_ = 0;
  uint8_t* table_ = nullptr;  // kMapBytes of red, green, blue
  LzwState* lzw_ = nullptr;
  // Interlaced images read row by row: a band of picture rows (kMinBandRows or a strip), a row for
  // the stored rows outside it, and for each pass where the decoder stood after the band's rows of
  // that pass, so that filling the next band decodes on from there instead of from the start.
  uint8_t* band_ = nullptr;
  DecoderMark* marks_ = nullptr;
  uint8_t* spareRow_ = nullptr;
  int32_t bandTop_ = -1;
  int32_t bandRows_ = 0;
  qv::ReadAhead data_;
  QVFILEACCESS* access_;
  bool open_ = false;
};

int16_t QVGIFREADER::OPEN(int16_t mode) {
  if (open_) CLOSE();
  if (mode != QVFORMAT_READ || !access_ || !access_->OPEN(QVFORMAT_READ)) return 0;
  open_ = true;
  if (!ReadHeader()) {
    CLOSE();
    return 0;
  }
  failedStored_ = height_;
  return 1;
}

// Reads up to the first image descriptor, skipping extension blocks, and then its colour table and
// minimum code size. Refused: another signature, a file without an image, an empty image, one the
// file service cannot count in 32 bits, and a minimum code size no decoder can use.
bool QVGIFREADER::ReadHeader() {
  uint8_t start[kSignatureBytes + kScreenBytes];
  if (access_->SEEK(0, QVSEEK_BASE) != 0 || !qv::ReadExactly(access_, start, sizeof start)) return false;
  if (std::memcmp(start, "GIF87a", 6) != 0 && std::memcmp(start, "GIF89a", 6) != 0) return false;
  const uint8_t screenFlags = start[kSignatureBytes + 4];
  bits_ = (screenFlags & 7) + 1;
  int64_t tableAt = -1;
  int64_t at = sizeof start;
  if (screenFlags & kTableFlag) {
    tableAt = at;
    at += int64_t(3) << bits_;
  }
  if (!data_.Allocate() || !data_.Restart(access_, at)) return false;
  uint8_t descriptor[kImageDescriptorBytes];
  for (;;) {
    const int32_t block = data_.Byte();
    if (block < 0 || block == kTrailer) return false;
    ++at;
    if (block == kExtension) {
      if (data_.Byte() < 0) return false;
      ++at;
      for (;;) {
        const int32_t length = data_.Byte();
        if (length < 0 || !data_.Skip(length)) return false;
        at += 1 + length;
        if (length == 0) break;
      }
    } else if (block == kImage) {
      if (!data_.Read(descriptor, sizeof descriptor)) return false;
      at += sizeof descriptor;
      break;
    }
  }
  qv::LittleEndianBytes d(descriptor, sizeof descriptor);
  width_ = d.U16(4);
  height_ = d.U16(6);
  const uint8_t flags = d.U8(8);
  if (flags & kTableFlag) {
    bits_ = (flags & 7) + 1;
    tableAt = at;
    at += int64_t(3) << bits_;
  }
  interlaced_ = (flags & kInterlacedFlag) != 0;
  rowBytes_ = (width_ + 3) & ~3;
  if (width_ == 0 || height_ == 0 || int64_t(rowBytes_) * height_ > INT32_MAX) return false;

  table_ = static_cast<uint8_t*>(qvcalloc(kMapBytes));
  if (!table_) return false;
  if (tableAt >= 0) {
    if (access_->SEEK(int32_t(tableAt), QVSEEK_BASE) != tableAt ||
        !qv::ReadExactly(access_, table_, 3 << bits_))
      return false;
  } else {
    // No colour table at all: a grey ramp.
    for (int32_t i = 0; i < 256; ++i) std::memset(table_ + 3 * i, i, 3);
  }
  uint8_t minCodeSize;
  if (access_->SEEK(int32_t(at), QVSEEK_BASE) != at || !qv::ReadExactly(access_, &minCodeSize, 1))
    return false;
  minCodeSize_ = minCodeSize;
  if (minCodeSize_ < kMinCodeSizeLow || minCodeSize_ > kMinCodeSizeHigh) return false;
  dataStart_ = at + 1;
  dataCounted_ = 0;
  lzw_ = static_cast<LzwState*>(qvmalloc(sizeof(LzwState)));
  if (!lzw_) return false;
  nextRow_ = -1;
  return true;
}

void QVGIFREADER::CLOSE() {
  if (!open_) return;
  access_->CLOSE();
  open_ = false;
  qvfree(table_);
  table_ = nullptr;
  qvfree(lzw_);
  lzw_ = nullptr;
  qvfree(band_);
  band_ = nullptr;
  qvfree(spareRow_);
  spareRow_ = nullptr;
  qvfree(marks_);
  marks_ = nullptr;
  bandTop_ = -1;
  data_.Free();
}

// Adds up the lengths of the data sub-blocks, from the first to the empty one.
bool QVGIFREADER::CountData() {
  if (dataCounted_ == 0) {
    dataCounted_ = -1;
    if (!data_.Restart(access_, dataStart_)) return false;
    int64_t total = 0;
    for (;;) {
      const int32_t length = data_.Byte();
      if (length < 0 || !data_.Skip(length)) break;
      if (length == 0) {
        if (total <= INT32_MAX) {
          dataBytes_ = uint32_t(total);
          dataCounted_ = 1;
        }
        break;
      }
      total += length;
    }
    nextRow_ = -1;  // the read-ahead has moved: rows start again
  }
  return dataCounted_ == 1;
}

void QVGIFREADER::ResetTable() {
  codeWidth_ = minCodeSize_ + 1;
  nextFree_ = clearCode_ + 2;
  widthLimit_ = 1 << codeWidth_;
  oldCode_ = -1;
}

void QVGIFREADER::Restart() {
  data_.Restart(access_, dataStart_);
  clearCode_ = 1 << minCodeSize_;
  ResetTable();
  stackTop_ = 0;
  bitBuffer_ = 0;
  bitCount_ = 0;
  blockLeft_ = 0;
  dataEnded_ = false;
  nextRow_ = 0;
}

// The next code of the current width, or -1 when the sub-blocks (or the file) end first.
int32_t QVGIFREADER::NextCode() {
  while (bitCount_ < codeWidth_) {
    if (dataEnded_) return -1;
    if (blockLeft_ == 0) {
      const int32_t length = data_.Byte();
      if (length <= 0) {
        dataEnded_ = true;
        return -1;
      }
      blockLeft_ = length;
    }
    const int32_t byte = data_.Byte();
    if (byte < 0) {
      dataEnded_ = true;
      return -1;
    }
    --blockLeft_;
    bitBuffer_ |= uint64_t(byte) << bitCount_;
    bitCount_ += 8;
  }
  const int32_t code = int32_t(bitBuffer_ & ((uint64_t(1) << codeWidth_) - 1));
  bitBuffer_ >>= codeWidth_;
  bitCount_ -= codeWidth_;
  return code;
}

// Decodes the width's pixels of the next row. False when the data ends, the end code comes, or a
// code names a string the table does not hold yet, before the row is full.
bool QVGIFREADER::DecodeRow(uint8_t* out) {
  LzwState& t = *lzw_;
  const int32_t endCode = clearCode_ + 1;
  for (int32_t x = 0; x < width_;) {
    if (stackTop_ > 0) {
      out[x++] = t.stack[--stackTop_];
      continue;
    }
    int32_t code = NextCode();
    if (code < 0 || code == endCode) return false;
    if (code == clearCode_) {
      ResetTable();
      continue;
    }
    if (oldCode_ < 0) {  // the first code after a clear: a pixel of its own
      if (code > clearCode_) return false;
      oldCode_ = code;
      firstByte_ = uint8_t(code);
      out[x++] = uint8_t(code);
      continue;
    }
    if (code > nextFree_ || (code == nextFree_ && nextFree_ >= kTableSize)) return false;
    const int32_t incoming = code;
    if (code == nextFree_) {
      t.stack[stackTop_++] = firstByte_;
      code = oldCode_;
    }
    // A string's prefixes are always earlier codes, so the walk ends within the table's size.
    while (code > endCode && stackTop_ < kTableSize) {
      t.stack[stackTop_++] = t.suffix[code];
      code = t.prefix[code];
    }
    if (code >= clearCode_) return false;
    firstByte_ = uint8_t(code);
    t.stack[stackTop_++] = firstByte_;
    if (nextFree_ < kTableSize) {
      t.prefix[nextFree_] = uint16_t(oldCode_);
      t.suffix[nextFree_] = firstByte_;
      ++nextFree_;
      if (nextFree_ == widthLimit_ && codeWidth_ < kMaxCodeWidth) {
        ++codeWidth_;
        widthLimit_ <<= 1;
      }
    }
    oldCode_ = incoming;
  }
  return true;
}

void QVGIFREADER::SaveMark(DecoderMark& mark, int32_t stored) const {
  mark.stored = stored;
  mark.position = data_.Position();
  mark.codeWidth = codeWidth_;
  mark.nextFree = nextFree_;
  mark.widthLimit = widthLimit_;
  mark.oldCode = oldCode_;
  mark.firstByte = firstByte_;
  mark.stackTop = stackTop_;
  mark.bitBuffer = bitBuffer_;
  mark.bitCount = bitCount_;
  mark.blockLeft = blockLeft_;
  mark.dataEnded = dataEnded_;
  // Only the codes made so far and the pixels still stacked are ever read again.
  const size_t codes = size_t(std::min(nextFree_, kTableSize));
  std::memcpy(mark.tables.prefix, lzw_->prefix, codes * sizeof lzw_->prefix[0]);
  std::memcpy(mark.tables.suffix, lzw_->suffix, codes);
  std::memcpy(mark.tables.stack, lzw_->stack, size_t(stackTop_));
}

bool QVGIFREADER::RestoreMark(const DecoderMark& mark) {
  clearCode_ = 1 << minCodeSize_;
  codeWidth_ = mark.codeWidth;
  nextFree_ = mark.nextFree;
  widthLimit_ = mark.widthLimit;
  oldCode_ = mark.oldCode;
  firstByte_ = mark.firstByte;
  stackTop_ = mark.stackTop;
  bitBuffer_ = mark.bitBuffer;
  bitCount_ = mark.bitCount;
  blockLeft_ = mark.blockLeft;
  dataEnded_ = mark.dataEnded;
  const size_t codes = size_t(std::min(nextFree_, kTableSize));
  std::memcpy(lzw_->prefix, mark.tables.prefix, codes * sizeof lzw_->prefix[0]);
  std::memcpy(lzw_->suffix, mark.tables.suffix, codes);
  std::memcpy(lzw_->stack, mark.tables.stack, size_t(stackTop_));
  return data_.Restart(access_, mark.position);
}

// Fills the band of picture rows that holds `row`. Its rows lie in four runs of stored rows, one
// in each pass; each run is decoded from the furthest mark not past its start (or from the start
// of the code stream), and the pass's mark is left after it. Bands read in order thus decode the
// code stream about twice in all, however many bands the image has.
bool QVGIFREADER::FillBand(int32_t row) {
  if (!band_) {
    bandRows_ = std::min<int32_t>(height_, std::max<int32_t>(kMinBandRows, QvStripRows(rowBytes_)));
    band_ = static_cast<uint8_t*>(qvmalloc(size_t(bandRows_) * size_t(rowBytes_)));
    spareRow_ = static_cast<uint8_t*>(qvmalloc(size_t(rowBytes_)));
    marks_ = static_cast<DecoderMark*>(qvmalloc(kPasses * sizeof(DecoderMark)));
    if (!band_ || !spareRow_ || !marks_) return false;
    for (int32_t pass = 0; pass < kPasses; ++pass) marks_[pass].stored = -1;
  }
  bandTop_ = -1;
  nextRow_ = -1;
  const int32_t top = row / bandRows_ * bandRows_;
  const int32_t bottom = std::min(height_, top + bandRows_);
  // The band's last stored row lies in the last pass that has rows in it.
  for (int32_t pass = kPasses - 1, passStart = height_; pass >= 0; --pass) {
    passStart -= PassRowsAbove(pass, height_);
    const int32_t end = passStart + PassRowsAbove(pass, bottom);
    if (end == passStart + PassRowsAbove(pass, top)) continue;
    if (end > failedStored_) return false;
    break;
  }
  int32_t passStart = 0;
  for (int32_t pass = 0; pass < kPasses; ++pass) {
    const int32_t first = passStart + PassRowsAbove(pass, top);
    const int32_t end = passStart + PassRowsAbove(pass, bottom);
    passStart += PassRowsAbove(pass, height_);
    if (first == end) continue;
    const DecoderMark* from = nullptr;
    for (int32_t m = 0; m < kPasses; ++m)
      if (marks_[m].stored >= 0 && marks_[m].stored <= first && (!from || marks_[m].stored > from->stored))
        from = &marks_[m];
    int32_t k = 0;
    if (from) {
      k = from->stored;
      if (!RestoreMark(*from)) return false;
    } else {
      Restart();
    }
    for (; k < end; ++k) {
      uint8_t* out = k < first ? spareRow_ : band_ + int64_t(InterlacedRow(k, height_) - top) * rowBytes_;
      if (!DecodeRow(out)) {
        failedStored_ = std::min(failedStored_, k);
        return false;
      }
    }
    SaveMark(marks_[pass], end);
  }
  bandTop_ = top;
  return true;
}

// Rows follow each other in the code stream: an earlier row starts again from the first, a later
// one decodes the rows in between. An interlaced image's rows are asked in picture order and come
// from the band of rows that holds them.
int16_t QVGIFREADER::READROW(int32_t row, void* buffer) {
  if (!open_ || !buffer || row < 0 || row >= height_) return 0;
  auto* out = static_cast<uint8_t*>(buffer);
  if (interlaced_) {
    if ((bandTop_ < 0 || row < bandTop_ || row >= bandTop_ + bandRows_) && !FillBand(row)) return 0;
    std::memcpy(out, band_ + int64_t(row - bandTop_) * rowBytes_, size_t(width_));
    return 1;
  }
  if (row >= failedStored_) return 0;
  if (row == 0 || nextRow_ < 0 || row < nextRow_) Restart();
  while (nextRow_ <= row) {
    if (!DecodeRow(out)) {
      failedStored_ = std::min(failedStored_, nextRow_);
      nextRow_ = -1;
      return 0;
    }
    ++nextRow_;
  }
  return 1;
}

// Interlaced images: every row decoded and put at its place, each taking the strip's row bytes.
// Non-interlaced 8-bit images: the bytes of every data sub-block, one after another.
int16_t QVGIFREADER::READSTRIP(int32_t, void* buffer) {
  if (!open_ || !buffer) return 0;
  auto* out = static_cast<uint8_t*>(buffer);
  if (interlaced_) {
    if (failedStored_ < height_) return 0;
    Restart();
    for (int32_t k = 0; k < height_; ++k) {
      uint8_t* row = out + int64_t(InterlacedRow(k, height_)) * rowBytes_;
      std::memset(row + rowBytes_ - 4, 0, 4);
      if (!DecodeRow(row)) {
        failedStored_ = k;
        nextRow_ = -1;
        return 0;
      }
    }
    nextRow_ = -1;
    return 1;
  }
  if (!UsesCodec() || !CountData() || !data_.Restart(access_, dataStart_)) return 0;
  nextRow_ = -1;
  int64_t copied = 0;
  for (;;) {
    const int32_t length = data_.Byte();
    if (length < 0) return 0;
    if (length == 0) break;
    if (copied + length > dataBytes_ || !data_.Read(out + copied, length)) return 0;
    copied += length;
  }
  return copied == dataBytes_ ? 1 : 0;
}

int16_t QVGIFREADER::GETFIELD(int32_t field, void* value) {
  if (!open_) return 0;
  switch (field) {
    case QVFIELD_IMAGEWIDTH:
      return qv::PutFieldInteger(value, width_);
    case QVFIELD_IMAGEHEIGHT:
      return qv::PutFieldInteger(value, height_);
    case QVFIELD_BITSPERSAMPLE:
      return qv::PutFieldInteger(value, 8);
    case QVFIELD_COMPRESSION:
      return qv::PutFieldPointer(value,
                                 interlaced_ ? kInterlacedName : (UsesCodec() ? kCodecName : kNarrowName));
    case QVFIELD_PHOTOMETRIC:
      return qv::PutFieldInteger(value, QVPHOTOMETRIC_PALETTE);
    case QVFIELD_STRIPBYTECOUNTS:
      return UsesCodec() && CountData() ? qv::PutFieldPointer(value, &dataBytes_) : 0;
    case QVFIELD_COLORMAP:
      return qv::PutFieldPointer(value, table_);
    case QVFIELD_MAPCOMPONENTORDER:
      return qv::PutFieldInteger(value, QVMAPORDER_RGB);
    case QVFIELD_STOREDROWBYTES:
      return interlaced_ ? qv::PutFieldInteger(value, rowBytes_) : 0;
    default:
      return 0;
  }
}

namespace {

class GifReaderAnalyzer : public qv::ModuleAnalyzer {
 public:
  GifReaderAnalyzer() : ModuleAnalyzer(kIdentity) {}
  QVFORMATOBJECT* NEWREADER(QVFILEACCESS* access) override { return new QVGIFREADER(access); }

 protected:
  int32_t MAGICBYTES() override { return kSignatureBytes; }
  int16_t TESTMAGIC(const uint8_t* start, int32_t) override {
    return std::memcmp(start, "GIF87a", 6) == 0 || std::memcmp(start, "GIF89a", 6) == 0 ? QVACCEPT_YES
                                                                                        : QVACCEPT_NO;
  }
};

}  // namespace

QV_MODULE_EXPORT const char* MODULEIDENTIFY(int16_t n) { return qv::ModuleIdentify(kIdentity, n); }
QV_MODULE_EXPORT QVFILEANALYZER* NEWQVFILEANALYZER() { return new GifReaderAnalyzer; }
