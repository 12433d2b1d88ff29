// The CALS reader module (qvcals16): type I raster files, a 2048-byte header of sixteen 128-byte
// text records and one bitonal image coded with CCITT group 4 after it. OPEN reads the raster
// type, orientation, size and density records; the coded image goes to the file service as one
// strip for the library's "CCITT G4 2D" codec. Files whose size cannot hold the image's coded data
// or whose keywords are out of place are refused.
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "formatmodule.h"

namespace {

const char kCredits[] =
    "QV 16 Bit CALS1 File Reader\n"
    "CALS MIL-R-28002A type I raster files, CCITT group 4.";

inline constexpr char kShortName[] = "CALS1";
inline constexpr const char* kExtensions[] = {"rst", nullptr};

const qv::ModuleIdentity kIdentity = {QVSERVICE_READER,            kShortName, "CALS MIL-R-28002A Type I Reader",
                                      "QV 16 Bit CALS1 File Reader", kCredits,   kExtensions};

const char kCompressionName[] = "CCITT G4 2D";
constexpr int32_t kRecordBytes = 128;
constexpr int32_t kHeaderBytes = 2048;
const char kFirstKeyword[] = "srcdocid:";

// The records OPEN reads: number, keyword and the length of the value (0: the rest of the record).
struct Record {
  int32_t number;
  const char* keyword;
  int32_t valueBytes;
};
constexpr Record kRasterType = {6, "rtype:", 1};
constexpr Record kOrientation = {7, "rorient:", 7};
constexpr Record kPixelCount = {8, "rpelcnt:", 13};
constexpr Record kDensity = {9, "rdensty:", 4};

// A decimal integer after optional blanks and tabs and an optional sign; false when no digit
// comes or it does not fit 32 bits.
bool ReadInteger(const char* text, int32_t& value) {
  while (*text == ' ' || *text == '\t') ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  if (!std::isdigit(static_cast<unsigned char>(*text))) return false;
  int64_t number = 0;
  while (std::isdigit(static_cast<unsigned char>(*text))) {
    number = number * 10 + (*text++ - '0');
    if (number > INT32_MAX) return false;
  }
  value = int32_t(negative ? -number : number);
  return true;
}

}  // namespace

// The reader's format object over one borrowed channel.
class QVCALSREADER : public QVFORMATOBJECT {
 public:
  explicit QVCALSREADER(QVFILEACCESS* access) : access_(access) {}
  ~QVCALSREADER() override { CLOSE(); }
  QVCALSREADER(const QVCALSREADER&) = delete;
  QVCALSREADER& operator=(const QVCALSREADER&) = delete;

  int16_t OPEN(int16_t mode) override;
  void CLOSE() override;
  int16_t REOPEN() override { return open_ ? access_->REOPEN() : 0; }
  void SUSPEND() override {
    if (open_) access_->SUSPEND();
  }
  int16_t READSTRIP(int32_t strip, void* buffer) override;
  int16_t GETFIELD(int32_t field, void* value) override;

 private:
  bool ReadRecord(const Record& record);
  bool ReadHeader();

  char* record_ = nullptr;  // kRecordBytes + 1: the value of the record read last, ended with a 0
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t orientation_ = 1;
  int16_t rasterType_ = 0;
  float resolution_ = 0;
  uint32_t codedBytes_ = 0;
  QVFILEACCESS* access_;
  int16_t open_ = 0;
};

// Seeks to the record, checks its keyword and the separator after it, and reads the value.
bool QVCALSREADER::ReadRecord(const Record& record) {
  const int32_t keywordBytes = int32_t(std::strlen(record.keyword));
  const int32_t at = record.number * kRecordBytes;
  const int32_t valueBytes = record.valueBytes > 0 ? record.valueBytes : kRecordBytes - 1 - keywordBytes;
  if (access_->SEEK(at, QVSEEK_BASE) != at || !qv::ReadExactly(access_, record_, keywordBytes + 1) ||
      std::memcmp(record_, record.keyword, size_t(keywordBytes)) != 0 ||
      !qv::ReadExactly(access_, record_, valueBytes))
    return false;
  record_[valueBytes] = 0;
  return true;
}

bool QVCALSREADER::ReadHeader() {
  if (!ReadRecord(kPixelCount) || !ReadInteger(record_, width_) || !ReadInteger(record_ + 7, height_)) return false;
  if (!ReadRecord(kDensity)) return false;
  char* end = nullptr;
  resolution_ = std::strtof(record_, &end);
  if (end == record_) resolution_ = 0;
  int32_t pelPath = 0, lineProgression = 0, type = 0;
  if (!ReadRecord(kOrientation) || !ReadInteger(record_, pelPath) || !ReadInteger(record_ + 4, lineProgression))
    return false;
  const bool down = lineProgression == 90;
  switch (pelPath) {
    case 0: orientation_ = down ? 5 : 1; break;
    case 90: orientation_ = down ? 6 : 2; break;
    case 180: orientation_ = down ? 7 : 3; break;
    case 270: orientation_ = down ? 8 : 4; break;
    default: orientation_ = 1; break;  // no other direction is defined: the raster as stored
  }
  if (!ReadRecord(kRasterType) || !ReadInteger(record_, type)) return false;
  rasterType_ = int16_t(type);
  const int32_t size = access_->SEEK(0, QVSEEK_END);
  if (size <= kHeaderBytes) return false;
  codedBytes_ = uint32_t(size - kHeaderBytes);
  // An image needs at least one row and one column.
  return rasterType_ == 1 && width_ > 0 && height_ > 0;
}

int16_t QVCALSREADER::OPEN(int16_t mode) {
  if (open_) CLOSE();
  if (mode != QVFORMAT_READ || !access_) return 0;
  open_ = access_->OPEN(QVFORMAT_READ) ? 1 : 0;
  if (!open_) return 0;
  record_ = static_cast<char*>(qvmalloc(kRecordBytes + 1));
  if (!record_ || !ReadHeader()) {
    CLOSE();
    return 0;
  }
  return 1;
}

void QVCALSREADER::CLOSE() {
  if (!open_) return;
  access_->CLOSE();
  open_ = 0;
  qvfree(record_);
  record_ = nullptr;
}

int16_t QVCALSREADER::READSTRIP(int32_t, void* buffer) {
  if (!open_ || !buffer) return 0;
  return access_->SEEK(kHeaderBytes, QVSEEK_BASE) == kHeaderBytes &&
                 qv::ReadExactly(access_, buffer, int32_t(codedBytes_))
             ? 1
             : 0;
}

int16_t QVCALSREADER::GETFIELD(int32_t field, void* value) {
  if (!open_) return 0;
  switch (field) {
    case QVFIELD_IMAGEWIDTH:
      return qv::PutFieldInteger(value, width_);
    case QVFIELD_IMAGEHEIGHT:
      return qv::PutFieldInteger(value, height_);
    case QVFIELD_COMPRESSION:
      return qv::PutFieldPointer(value, kCompressionName);
    case QVFIELD_PHOTOMETRIC:
      return qv::PutFieldInteger(value, QVPHOTOMETRIC_WHITEISZERO);
    case QVFIELD_ORIENTATION:
      return qv::PutFieldInteger(value, orientation_);
    case QVFIELD_STRIPBYTECOUNTS:
      return qv::PutFieldPointer(value, &codedBytes_);
    case QVFIELD_XRESOLUTION:
    case QVFIELD_YRESOLUTION:
      return qv::PutFieldReal(value, resolution_);
    default:
      return 0;
  }
}

namespace {

class CalsReaderAnalyzer : public qv::ModuleAnalyzer {
 public:
  CalsReaderAnalyzer() : ModuleAnalyzer(kIdentity) {}
  QVFORMATOBJECT* NEWREADER(QVFILEACCESS* access) override { return new QVCALSREADER(access); }

 protected:
  int32_t MAGICBYTES() override { return kRecordBytes; }
  int16_t TESTMAGIC(const uint8_t* start, int32_t) override {
    return std::memcmp(start, kFirstKeyword, sizeof kFirstKeyword - 1) == 0 ? QVACCEPT_YES : QVACCEPT_NO;
  }
};

}  // namespace

QV_MODULE_EXPORT const char* MODULEIDENTIFY(int16_t n) { return qv::ModuleIdentify(kIdentity, n); }
QV_MODULE_EXPORT QVFILEANALYZER* NEWQVFILEANALYZER() { return new CalsReaderAnalyzer; }
