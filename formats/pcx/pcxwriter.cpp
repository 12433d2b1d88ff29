// The PCX writer module (qvpcxw16): single-plane ZSoft PC Paintbrush files of 1 bit (version 3)
// and 8 bits (version 5, with the 256-colour palette appended at the end). The first row writes
// the header; each row is run-length coded on its own, runs never crossing rows.
#include <cstring>

#include "pcx.h"

namespace {

using namespace qv::pcx;

const char kCredits[] =
    "QV 16 Bit PCX File Writer\n"
    "ZSoft PC Paintbrush files of 1 and 8 bits per pixel.";

const qv::ModuleIdentity kIdentity = {
    QVSERVICE_WRITER, kShortName, "ZSoft PC Paintbrush Writer", "QV 16 Bit PCX File Writer",
    kCredits,         kExtensions};

const char* const kCompressions[] = {kWriterCompression, nullptr};

constexpr int32_t kMapEntries = 256;
constexpr int32_t kMaxSide = 0x10000;  // xmax and ymax are 16-bit

// Depth and photometric value a PCX file can hold: 1 or 8 bits of black or white is zero, or an
// 8-bit palette.
bool PairFits(int32_t bits, int32_t photometric) {
  return ((bits == 1 || bits == 8) &&
          (photometric == QVPHOTOMETRIC_WHITEISZERO || photometric == QVPHOTOMETRIC_BLACKISZERO)) ||
         (bits == 8 && photometric == QVPHOTOMETRIC_PALETTE);
}

}  // namespace

// The writer's format object over one borrowed channel.
class QVPCXWRITER : public QVFORMATOBJECT {
 public:
  explicit QVPCXWRITER(QVFILEACCESS* access) : access_(access) {}
  ~QVPCXWRITER() override { CLOSE(); }
  QVPCXWRITER(const QVPCXWRITER&) = delete;
  QVPCXWRITER& operator=(const QVPCXWRITER&) = delete;

  int16_t OPEN(int16_t mode) override;
  void CLOSE() override;
  int16_t GETFIELD(int32_t field, void* value) override {
    return field == QVFIELD_COMPRESSION ? qv::PutFieldPointer(value, kWriterCompression) : 0;
  }
  int16_t WRITEROW(int32_t row, const void* data) override;
  int16_t SETFIELD(int32_t field, const void* value) override;
  int16_t ALLOWEDVALUES(int32_t field, void* value) override;

 private:
  bool WriteHeader();

  bool headerWritten_ = false;
  bool headerFailed_ = false;
  uint8_t* palette_ = nullptr;  // kMapEntries entries of red, green, blue, or null
  uint8_t* coded_ = nullptr;    // one coded row: at most two bytes a byte
  QVFILEACCESS* access_;
  bool open_ = false;
  uint8_t xorMask_ = 0;
  int32_t rowBytes_ = 0;
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t bits_ = -1;
  int32_t photometric_ = -1;
};

int16_t QVPCXWRITER::OPEN(int16_t mode) {
  if (mode != QVFORMAT_WRITE || !access_) return 0;
  if (!open_) open_ = access_->OPEN(QVFORMAT_WRITE) != 0;
  return open_ ? 1 : 0;
}

void QVPCXWRITER::CLOSE() {
  if (!open_) return;
  if (headerWritten_ && palette_) {
    uint8_t trailer[kTrailerBytes];
    trailer[0] = kPaletteMarker;
    std::memcpy(trailer + 1, palette_, kMapEntries * 3);
    qv::WriteExactly(access_, trailer, kTrailerBytes);
  }
  access_->CLOSE();
  open_ = false;
  qvfree(palette_);
  palette_ = nullptr;
  qvfree(coded_);
  coded_ = nullptr;
}

int16_t QVPCXWRITER::SETFIELD(int32_t field, const void* value) {
  if (!value) return 0;
  const QVFIELDVALUE cell = qv::GetField(value);
  const bool geometry = field == QVFIELD_IMAGEWIDTH || field == QVFIELD_IMAGEHEIGHT ||
                        field == QVFIELD_BITSPERSAMPLE || field == QVFIELD_PHOTOMETRIC;
  if (geometry && headerWritten_) return 0;
  switch (field) {
    case QVFIELD_IMAGEWIDTH:
      width_ = cell.integer;
      return 1;
    case QVFIELD_IMAGEHEIGHT:
      height_ = cell.integer;
      return 1;
    case QVFIELD_BITSPERSAMPLE:
      bits_ = cell.integer;
      if (photometric_ != -1 && !PairFits(bits_, photometric_)) bits_ = -1;
      return bits_ > 0 ? 1 : 0;
    case QVFIELD_PHOTOMETRIC:
      photometric_ = cell.integer;
      if (bits_ != -1 && !PairFits(bits_, photometric_)) photometric_ = -1;
      return photometric_ >= 0 ? 1 : 0;
    case QVFIELD_COMPRESSION:
      return cell.integer == 0 ? 1 : 0;
    case QVFIELD_SAMPLESPERPIXEL:
      return cell.integer == 1 ? 1 : 0;
    case QVFIELD_COLORMAP: {
      // 2^bits entries of red, green, blue; a palette trailer holds 256.
      if (bits_ < 1 || bits_ > 8 || !cell.pointer) return 0;
      if (!palette_) palette_ = static_cast<uint8_t*>(qvcalloc(kMapEntries * 3));
      if (!palette_) return 0;
      std::memcpy(palette_, cell.pointer, size_t(3) << bits_);
      return 1;
    }
    default:
      return 0;
  }
}

int16_t QVPCXWRITER::ALLOWEDVALUES(int32_t field, void* value) {
  switch (field) {
    case QVFIELD_COMPRESSION:
      return qv::PutFieldPointer(value, kCompressions);
    case QVFIELD_MAPCOMPONENTORDER:
      return qv::PutFieldInteger(value, QVMAPORDER_RGB);
    default:
      return 0;
  }
}

// The 128-byte header. Without a colour map an 8-bit image gets a grey palette (black first for
// black-is-zero images, white first otherwise); a 1-bit image of white-is-zero pixels is stored
// inverted, as a set bit in a PCX file is white. A palette is kept only for 8-bit files.
bool QVPCXWRITER::WriteHeader() {
  if (!PairFits(bits_, photometric_) || width_ <= 0 || height_ <= 0 || width_ > kMaxSide ||
      height_ > kMaxSide)
    return false;
  rowBytes_ = int32_t((int64_t(width_) * bits_ + 7) / 8);
  if (rowBytes_ > 0xFFFF) return false;  // bytes per line is a 16-bit field
  coded_ = static_cast<uint8_t*>(qvmalloc(size_t(rowBytes_) * 2));
  if (!coded_) return false;
  if (bits_ == 8 && !palette_) {
    palette_ = static_cast<uint8_t*>(qvmalloc(kMapEntries * 3));
    if (!palette_) return false;
    for (int32_t i = 0; i < kMapEntries; ++i)
      std::memset(palette_ + 3 * i, photometric_ == QVPHOTOMETRIC_BLACKISZERO ? i : 255 - i, 3);
  }
  if (bits_ == 1) {
    qvfree(palette_);
    palette_ = nullptr;
    xorMask_ = photometric_ == QVPHOTOMETRIC_WHITEISZERO ? 0xFF : 0;
  } else {
    xorMask_ = 0;
  }
  uint8_t header[kHeaderBytes] = {};
  header[0] = kManufacturer;
  header[kVersionAt] = bits_ == 1 ? 3 : 5;
  header[kEncodingAt] = kEncodingRle;
  header[kBitsAt] = uint8_t(bits_);
  qv::PutLE16(header + kXMaxAt, uint16_t(width_ - 1));
  qv::PutLE16(header + kYMaxAt, uint16_t(height_ - 1));
  qv::PutLE16(header + kHResAt, uint16_t(width_));
  qv::PutLE16(header + kVResAt, uint16_t(height_));
  header[kPlanesAt] = 1;
  qv::PutLE16(header + kBytesPerLineAt, uint16_t(rowBytes_));
  return qv::WriteExactly(access_, header, kHeaderBytes);
}

// One row: runs of equal bytes up to 63 long; a run longer than one byte, and a lone byte that
// would read as a run code, are written as a count and the byte.
int16_t QVPCXWRITER::WRITEROW(int32_t, const void* data) {
  if (!open_ || !data || headerFailed_) return 0;
  if (!headerWritten_) {
    if (!WriteHeader()) {
      headerFailed_ = true;
      return 0;
    }
    headerWritten_ = true;
  }
  const auto* in = static_cast<const uint8_t*>(data);
  int32_t out = 0;
  for (int32_t x = 0; x < rowBytes_;) {
    const uint8_t byte = uint8_t(in[x] ^ xorMask_);
    int32_t run = 1;
    while (x + run < rowBytes_ && run < kMaxRun && uint8_t(in[x + run] ^ xorMask_) == byte) ++run;
    if (run > 1 || byte >= kRunFlag) coded_[out++] = uint8_t(kRunFlag | run);
    coded_[out++] = byte;
    x += run;
  }
  return qv::WriteExactly(access_, coded_, out) ? 1 : 0;
}

namespace {

class PcxWriterAnalyzer : public qv::ModuleAnalyzer {
 public:
  PcxWriterAnalyzer() : ModuleAnalyzer(kIdentity) {}
  QVFORMATOBJECT* NEWWRITER(QVFILEACCESS* access) override { return new QVPCXWRITER(access); }
};

}  // namespace

QV_MODULE_EXPORT const char* MODULEIDENTIFY(int16_t n) { return qv::ModuleIdentify(kIdentity, n); }
QV_MODULE_EXPORT QVFILEANALYZER* NEWQVFILEANALYZER() { return new PcxWriterAnalyzer; }
