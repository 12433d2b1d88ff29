// The PCX reader module (qvpcx16): ZSoft PC Paintbrush files of 1 bit in 1 to 4 planes, 2 and 4
// bits in one plane, and 8 bits in 1 or 3 planes. Single-plane 1- and 8-bit files without row
// padding go to the file service as one strip for the module's own "ZSOFT PACKBITS" decoder;
// every other file is decoded row by row here (planes combined, small pixels widened to a byte).
#include <cstring>

#include "pcx.h"
#include "readahead.h"

namespace {

using namespace qv::pcx;

const char kCredits[] =
    "QV 16 Bit PCX File Reader\n"
    "ZSoft PC Paintbrush files of 1, 2, 4, 8 and 24 bits per pixel.";

const qv::ModuleIdentity kIdentity = {
    QVSERVICE_READER, kShortName, "ZSoft PC Paintbrush Reader", "QV 16 Bit PCX File Reader",
    kCredits,         kExtensions};

constexpr int32_t kMapEntries = 256;

}  // namespace

// The PCX run-length decoder the reader hands to the file service: each row is the next bytes
// per row bytes of the coded data; a run longer than the room left in the row goes on at the start
// of the next row. A row answers 0 when the data ends before it is full.
class PcxRleDecoder final : public CompressionCodec {
 public:
  int16_t SETUP(int32_t pixelsPerRow, int32_t bitsPerPixel) override {
    const int64_t bytes = (int64_t(pixelsPerRow) * bitsPerPixel + 7) / 8;
    rowBytes_ = bytes > 0 && bytes <= INT32_MAX ? int32_t(bytes) : 0;
    pendingCount_ = 0;
    return int16_t(rowBytes_ > 0);
  }
  int16_t PROCESSROW(void* row) override {
    if (!row || rowBytes_ <= 0) return 0;
    auto* out = static_cast<uint8_t*>(row);
    int32_t filled = 0;
    if (pendingCount_ > 0) {
      const int32_t n = pendingCount_ < rowBytes_ ? pendingCount_ : rowBytes_;
      std::memset(out, pendingValue_, size_t(n));
      filled = n;
      pendingCount_ -= n;
    }
    const uint8_t* data = data_;
    int64_t at = at_;
    const int64_t size = size_;
    while (filled < rowBytes_ && at < size) {
      const uint8_t byte = data[at++];
      if (byte < kRunFlag) {
        out[filled++] = byte;
        continue;
      }
      if (at >= size) {
        at = size + 1;  // a run code without its value: the data is cut short
        break;
      }
      const uint8_t value = data[at++];
      const int32_t count = byte & kMaxRun;
      const int32_t room = rowBytes_ - filled;
      const int32_t n = count < room ? count : room;
      std::memset(out + filled, value, size_t(n));
      filled += n;
      if (count > n) {
        pendingValue_ = value;
        pendingCount_ = count - n;
      }
    }
    at_ = at > size ? size : at;
    return int16_t(filled == rowBytes_);
  }
  void FINISH() override {}
  void SETBUFFER(void* buffer, int32_t size) override {
    data_ = static_cast<const uint8_t*>(buffer);
    size_ = data_ && size > 0 ? size : 0;
    at_ = 0;
  }
  int32_t REMAINING() override { return int32_t(size_ - at_); }
  const char* NAME() override { return kReaderCompression; }
  int16_t ISDECODER() override { return 1; }
  int32_t MAXENCODEDSIZE(int32_t) override { return 0; }
  CompressionCodec* CLONE() override { return new PcxRleDecoder; }

 private:
  const uint8_t* data_ = nullptr;
  int64_t size_ = 0;
  int64_t at_ = 0;
  int32_t rowBytes_ = 0;
  uint8_t pendingValue_ = 0;
  int32_t pendingCount_ = 0;
};

// The reader's format object over one borrowed channel.
class QVPCXREADER : public QVFORMATOBJECT {
 public:
  explicit QVPCXREADER(QVFILEACCESS* access) : access_(access) {}
  ~QVPCXREADER() override { CLOSE(); }
  QVPCXREADER(const QVPCXREADER&) = delete;
  QVPCXREADER& operator=(const QVPCXREADER&) = delete;

  int16_t OPEN(int16_t mode) override;
  void CLOSE() override;
  int16_t REOPEN() override { return open_ ? access_->REOPEN() : 0; }
  void SUSPEND() override {
    if (open_) access_->SUSPEND();
  }
  CompressionCodec* GETDECODER() override { return new PcxRleDecoder; }
  int16_t READROW(int32_t row, void* buffer) override;
  int16_t READSTRIP(int32_t strip, void* buffer) override;
  int16_t GETFIELD(int32_t field, void* value) override;

 private:
  bool ReadHeader();
  bool ReadPalette(const uint8_t* header, int64_t fileSize, uint8_t version);
  void Restart();
  bool DecodeCodedRow();
  void DeliverRow(uint8_t* out) const;

  uint8_t* palette_ = nullptr;  // kMapEntries entries of 3 bytes, or null
  uint8_t* coded_ = nullptr;    // one decoded row of every plane, bytes per line each
  qv::ReadAhead data_;
  QVFILEACCESS* access_;
  bool open_ = false;
  int16_t bits_ = 0;  // per plane
  int16_t planes_ = 0;
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t bytesPerLine_ = 0;
  int32_t codedRowBytes_ = 0;   // planes x bytes per line
  int32_t storedRowBytes_ = 0;  // the bytes of one plane row that hold pixels
  int32_t order_ = 0;           // colour-map order: 1 red, green, blue; 2 blue, green, red
  uint32_t codedSize_ = 0;      // the one strip of coded data (field 279)
  bool ownDecoding_ = false;    // planes to combine or small pixels to widen
  bool oneStrip_ = false;       // rows the decoder can take straight from the coded data
  int32_t nextRow_ = -1;
  uint8_t pendingValue_ = 0;
  int32_t pendingCount_ = 0;
};

int16_t QVPCXREADER::OPEN(int16_t mode) {
  if (open_) CLOSE();
  if (mode != QVFORMAT_READ || !access_ || !access_->OPEN(QVFORMAT_READ)) return 0;
  open_ = true;
  if (!ReadHeader()) {
    CLOSE();
    return 0;
  }
  return 1;
}

// Takes the header's numbers and refuses what cannot be decoded safely: other depths and plane
// counts, empty images, rows whose bytes per line cannot hold the row's pixels, images the file
// service cannot count in 32 bits, and 256-colour files without their palette.
bool QVPCXREADER::ReadHeader() {
  uint8_t header[kHeaderBytes];
  if (access_->SEEK(0, QVSEEK_BASE) != 0 || !qv::ReadExactly(access_, header, kHeaderBytes)) return false;
  qv::LittleEndianBytes h(header, sizeof header);
  const uint8_t version = h.U8(kVersionAt);
  if (h.U8(0) != kManufacturer || h.U8(kEncodingAt) != kEncodingRle) return false;
  bits_ = h.U8(kBitsAt);
  planes_ = h.U8(kPlanesAt);
  const bool known = (bits_ == 1 && planes_ >= 1 && planes_ <= 4) ||
                     ((bits_ == 2 || bits_ == 4) && planes_ == 1) ||
                     (bits_ == 8 && (planes_ == 1 || planes_ == 3));
  if (!known) return false;
  const int32_t xMin = h.U16(kXMinAt), yMin = h.U16(kYMinAt), xMax = h.U16(kXMaxAt), yMax = h.U16(kYMaxAt);
  if (xMax < xMin || yMax < yMin) return false;
  width_ = xMax - xMin + 1;
  height_ = yMax - yMin + 1;
  bytesPerLine_ = h.U16(kBytesPerLineAt);
  storedRowBytes_ = int32_t((int64_t(width_) * bits_ + 7) / 8);
  if (bytesPerLine_ < storedRowBytes_) return false;
  codedRowBytes_ = bytesPerLine_ * planes_;
  ownDecoding_ = planes_ > 1 || bits_ == 2 || bits_ == 4;
  const int32_t totalBits = bits_ * planes_;
  const int64_t deliveredBits = totalBits == 1 ? 1 : (totalBits == 24 ? 32 : 8);
  if ((int64_t(width_) * deliveredBits + 31) / 32 * 4 * height_ > INT32_MAX) return false;
  oneStrip_ = !ownDecoding_ && bytesPerLine_ == storedRowBytes_;

  const int64_t fileSize = access_->SIZE();
  int64_t coded = fileSize - kHeaderBytes;
  if (totalBits == 8) coded -= kTrailerBytes;
  if (coded < 0) return false;
  codedSize_ = uint32_t(coded);
  if (!ReadPalette(header, fileSize, version)) return false;
  coded_ = static_cast<uint8_t*>(qvmalloc(size_t(codedRowBytes_)));
  if (!coded_ || !data_.Allocate()) return false;
  nextRow_ = -1;
  return true;
}

// 256-colour files keep their palette after the marker byte at the end; files of 3 to 16 colours
// in the header when the version says it is valid, else the built-in one. Two-colour files are
// bitonal and 24-bit files have none.
bool QVPCXREADER::ReadPalette(const uint8_t* header, int64_t fileSize, uint8_t version) {
  const int32_t totalBits = bits_ * planes_;
  order_ = 0;
  if (totalBits == 1 || totalBits == 24) return true;
  palette_ = static_cast<uint8_t*>(qvcalloc(kMapEntries * 3));
  if (!palette_) return false;
  order_ = QVMAPORDER_RGB;
  if (totalBits == 8) {
    uint8_t trailer[kTrailerBytes];
    const int64_t at = fileSize - kTrailerBytes;
    if (access_->SEEK(int32_t(at), QVSEEK_BASE) != at || !qv::ReadExactly(access_, trailer, kTrailerBytes) ||
        trailer[0] != kPaletteMarker)
      return false;
    if (version == 5) {
      std::memcpy(palette_, trailer + 1, kMapEntries * 3);
    } else {
      std::memcpy(palette_, kDefaultPalette, sizeof kDefaultPalette);
      if (planes_ != 3) order_ = 2;
    }
    return true;
  }
  // 4 to 16 colours: the 16 entries of the header.
  if (version == 5) {
    std::memcpy(palette_, header + kHeaderPaletteAt, 16 * 3);
  } else {
    std::memcpy(palette_, kDefaultPalette, sizeof kDefaultPalette);
    if (planes_ != 3) order_ = 2;
  }
  return true;
}

void QVPCXREADER::CLOSE() {
  if (!open_) return;
  access_->CLOSE();
  open_ = false;
  qvfree(coded_);
  coded_ = nullptr;
  data_.Free();
  qvfree(palette_);
  palette_ = nullptr;
}

void QVPCXREADER::Restart() {
  data_.Restart(access_, kHeaderBytes);
  pendingCount_ = 0;
  nextRow_ = 0;
}

// Decodes the next coded row (every plane, padding included) into coded_; a run that reaches past
// the row goes on in the next one. False when the data ends first.
bool QVPCXREADER::DecodeCodedRow() {
  int32_t filled = 0;
  if (pendingCount_ > 0) {
    const int32_t n = pendingCount_ < codedRowBytes_ ? pendingCount_ : codedRowBytes_;
    std::memset(coded_, pendingValue_, size_t(n));
    filled = n;
    pendingCount_ -= n;
  }
  while (filled < codedRowBytes_) {
    const int32_t byte = data_.Byte();
    if (byte < 0) return false;
    if (byte < kRunFlag) {
      coded_[filled++] = uint8_t(byte);
      continue;
    }
    const int32_t value = data_.Byte();
    if (value < 0) return false;
    const int32_t count = byte & kMaxRun;
    const int32_t room = codedRowBytes_ - filled;
    const int32_t n = count < room ? count : room;
    std::memset(coded_ + filled, value, size_t(n));
    filled += n;
    if (count > n) {
      pendingValue_ = uint8_t(value);
      pendingCount_ = count - n;
    }
  }
  return true;
}

// The decoded row in the library's layout: 1- and 8-bit rows as stored; 2- and 4-bit pixels a
// byte each, high bits first; three 8-bit planes as red, green, blue; 1-bit planes combined, plane
// k giving bit k of the pixel. Only the width's pixels are written.
void QVPCXREADER::DeliverRow(uint8_t* out) const {
  if (!ownDecoding_) {
    std::memcpy(out, coded_, size_t(storedRowBytes_));
    return;
  }
  if (planes_ == 1) {
    const int32_t perByte = 8 / bits_;
    const int32_t mask = (1 << bits_) - 1;
    for (int32_t x = 0; x < width_; ++x) {
      const int32_t shift = 8 - bits_ * (x % perByte + 1);
      out[x] = uint8_t((coded_[x / perByte] >> shift) & mask);
    }
    return;
  }
  if (bits_ == 8) {
    for (int32_t x = 0; x < width_; ++x)
      for (int32_t c = 0; c < 3; ++c) out[3 * x + c] = coded_[c * bytesPerLine_ + x];
    return;
  }
  std::memset(out, 0, size_t(width_));
  for (int32_t k = 0; k < planes_; ++k) {
    const uint8_t* plane = coded_ + k * bytesPerLine_;
    for (int32_t x = 0; x < width_; ++x)
      if ((plane[x / 8] >> (7 - x % 8)) & 1) out[x] = uint8_t(out[x] | (1 << k));
  }
}

// Rows follow each other in the coded data: an earlier row starts again from the first, a later
// one decodes the rows in between.
int16_t QVPCXREADER::READROW(int32_t row, void* buffer) {
  if (!open_ || !buffer || row < 0 || row >= height_) return 0;
  if (row == 0 || nextRow_ < 0 || row < nextRow_) Restart();
  while (nextRow_ < row) {
    if (!DecodeCodedRow()) return 0;
    ++nextRow_;
  }
  if (!DecodeCodedRow()) return 0;
  ++nextRow_;
  DeliverRow(static_cast<uint8_t*>(buffer));
  return 1;
}

int16_t QVPCXREADER::READSTRIP(int32_t, void* buffer) {
  if (!open_ || !buffer || !oneStrip_) return 0;
  if (access_->SEEK(kHeaderBytes, QVSEEK_BASE) != kHeaderBytes) return 0;
  return qv::ReadExactly(access_, buffer, int32_t(codedSize_)) ? 1 : 0;
}

int16_t QVPCXREADER::GETFIELD(int32_t field, void* value) {
  if (!open_) return 0;
  const int32_t totalBits = bits_ * planes_;
  switch (field) {
    case QVFIELD_IMAGEWIDTH:
      return qv::PutFieldInteger(value, width_);
    case QVFIELD_IMAGEHEIGHT:
      return qv::PutFieldInteger(value, height_);
    case QVFIELD_BITSPERSAMPLE:
      return qv::PutFieldInteger(value, ownDecoding_ ? 8 : totalBits);
    case QVFIELD_COMPRESSION:
      return oneStrip_ ? qv::PutFieldPointer(value, kReaderCompression) : 0;
    case QVFIELD_PHOTOMETRIC:
      return qv::PutFieldInteger(value, totalBits == 1    ? QVPHOTOMETRIC_BLACKISZERO
                                        : totalBits == 24 ? QVPHOTOMETRIC_RGB
                                                          : QVPHOTOMETRIC_PALETTE);
    case QVFIELD_SAMPLESPERPIXEL:
      return qv::PutFieldInteger(value, totalBits == 24 ? 3 : 1);
    case QVFIELD_STRIPBYTECOUNTS:
      return oneStrip_ ? qv::PutFieldPointer(value, &codedSize_) : 0;
    case QVFIELD_COLORMAP:
      return palette_ ? qv::PutFieldPointer(value, palette_) : 0;
    case QVFIELD_MAPCOMPONENTORDER:
      return palette_ ? qv::PutFieldInteger(value, order_) : 0;
    default:
      return 0;
  }
}

namespace {

class PcxReaderAnalyzer : public qv::ModuleAnalyzer {
 public:
  PcxReaderAnalyzer() : ModuleAnalyzer(kIdentity) {}
  QVFORMATOBJECT* NEWREADER(QVFILEACCESS* access) override { return new QVPCXREADER(access); }

 protected:
  int32_t MAGICBYTES() override { return 4; }
  int16_t TESTMAGIC(const uint8_t* start, int32_t) override {
    return start[0] == kManufacturer && IsKnownVersion(start[1]) && start[2] == kEncodingRle ? QVACCEPT_YES
                                                                                             : QVACCEPT_NO;
  }
};

}  // namespace

QV_MODULE_EXPORT const char* MODULEIDENTIFY(int16_t n) { return qv::ModuleIdentify(kIdentity, n); }
QV_MODULE_EXPORT QVFILEANALYZER* NEWQVFILEANALYZER() { return new PcxReaderAnalyzer; }
