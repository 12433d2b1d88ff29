// The CALS reader module (qvcals16): type I raster files, a 2048-byte header of sixteen 128-byte
// text records and one bitonal image coded with CCITT group 4 after it. OPEN reads the raster
// type, orientation, size and density records; the coded image goes to the file service as one
// strip for the library's "CCITT G4 2D" codec, or, when it is larger than one strip may be, row by
// row through libtiff's group 4 decoder over a TIFF view of the file (a made-up header and
// directory in front of the coded data). Files whose keywords are out of place are refused.
#include <tiffio.h>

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

// The TIFF view: a little-endian header and one directory of nine entries describing a single
// strip of group 4 data, white is zero, then the coded data from offset 2048 of the file.
constexpr int32_t kViewHeaderBytes = 128;
constexpr int32_t kViewEntries = 9;

void PutViewEntry(uint8_t* at, uint16_t tag, uint16_t type, uint32_t value) {
  qv::PutLE16(at, tag);
  qv::PutLE16(at + 2, type);
  qv::PutLE32(at + 4, 1);
  if (type == TIFF_SHORT) {
    qv::PutLE16(at + 8, uint16_t(value));
    qv::PutLE16(at + 10, 0);
  } else {
    qv::PutLE32(at + 8, value);
  }
}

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
  int16_t READROW(int32_t row, void* buffer) override;
  int16_t READSTRIP(int32_t strip, void* buffer) override;
  int16_t GETFIELD(int32_t field, void* value) override;

 private:
  bool ReadRecord(const Record& record);
  bool ReadHeader();
  bool OpenView();
  void CloseView();
  static tmsize_t ViewRead(thandle_t handle, void* buffer, tmsize_t size);
  static tmsize_t ViewWrite(thandle_t, void*, tmsize_t) { return -1; }
  static toff_t ViewSeek(thandle_t handle, toff_t offset, int whence);
  static int ViewClose(thandle_t) { return 0; }
  static toff_t ViewSize(thandle_t handle);
  static int ViewMap(thandle_t, void**, toff_t*) { return 0; }
  static void ViewUnmap(thandle_t, void*, toff_t) {}
  static int ViewError(TIFF*, void* user, const char*, const char*, va_list) {
    ++static_cast<QVCALSREADER*>(user)->viewErrors_;
    return 1;
  }
  static int ViewWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

  char* record_ = nullptr;  // kRecordBytes + 1: the value of the record read last, ended with a 0
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t orientation_ = 1;
  int16_t rasterType_ = 0;
  float resolution_ = 0;
  uint32_t codedBytes_ = 0;
  QVFILEACCESS* access_;
  int16_t open_ = 0;
  // Rows read through libtiff: the view, its made-up header and where libtiff stands in it.
  TIFF* view_ = nullptr;
  uint8_t viewHeader_[kViewHeaderBytes] = {};
  int64_t viewPosition_ = 0;
  int32_t viewErrors_ = 0;
};

bool QVCALSREADER::OpenView() {
  if (view_) return true;
  std::memset(viewHeader_, 0, sizeof viewHeader_);
  viewHeader_[0] = viewHeader_[1] = 'I';
  qv::PutLE16(viewHeader_ + 2, 42);
  qv::PutLE32(viewHeader_ + 4, 8);
  qv::PutLE16(viewHeader_ + 8, kViewEntries);
  uint8_t* entry = viewHeader_ + 10;
  const struct {
    uint16_t tag, type;
    uint32_t value;
  } entries[kViewEntries] = {
      {TIFFTAG_IMAGEWIDTH, TIFF_LONG, uint32_t(width_)},
      {TIFFTAG_IMAGELENGTH, TIFF_LONG, uint32_t(height_)},
      {TIFFTAG_BITSPERSAMPLE, TIFF_SHORT, 1},
      {TIFFTAG_COMPRESSION, TIFF_SHORT, COMPRESSION_CCITTFAX4},
      {TIFFTAG_PHOTOMETRIC, TIFF_SHORT, PHOTOMETRIC_MINISWHITE},
      {TIFFTAG_STRIPOFFSETS, TIFF_LONG, uint32_t(kViewHeaderBytes)},
      {TIFFTAG_SAMPLESPERPIXEL, TIFF_SHORT, 1},
      {TIFFTAG_ROWSPERSTRIP, TIFF_LONG, uint32_t(height_)},
      {TIFFTAG_STRIPBYTECOUNTS, TIFF_LONG, codedBytes_},
  };
  for (const auto& e : entries) {
    PutViewEntry(entry, e.tag, e.type, e.value);
    entry += 12;
  }
  qv::PutLE32(entry, 0);  // no further directory
  viewPosition_ = 0;
  viewErrors_ = 0;
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (!options) return false;
  TIFFOpenOptionsSetErrorHandlerExtR(options, ViewError, this);
  TIFFOpenOptionsSetWarningHandlerExtR(options, ViewWarning, this);
  view_ = TIFFClientOpenExt("CALS", "rm", static_cast<thandle_t>(static_cast<void*>(this)), ViewRead, ViewWrite,
                            ViewSeek, ViewClose, ViewSize, ViewMap, ViewUnmap, options);
  TIFFOpenOptionsFree(options);
  return view_ != nullptr;
}

void QVCALSREADER::CloseView() {
  if (view_) TIFFClose(view_);
  view_ = nullptr;
}

// The view's bytes: the made-up header, then the file from offset 2048.
tmsize_t QVCALSREADER::ViewRead(thandle_t handle, void* buffer, tmsize_t size) {
  auto* self = static_cast<QVCALSREADER*>(static_cast<void*>(handle));
  auto* out = static_cast<uint8_t*>(buffer);
  tmsize_t done = 0;
  while (done < size && self->viewPosition_ < kViewHeaderBytes) {
    out[done++] = self->viewHeader_[self->viewPosition_++];
  }
  if (done == size) return done;
  const int64_t at = kHeaderBytes + (self->viewPosition_ - kViewHeaderBytes);
  const int64_t left = int64_t(self->codedBytes_) - (self->viewPosition_ - kViewHeaderBytes);
  int64_t want = size - done < left ? size - done : left;
  if (want <= 0) return done;
  if (want > INT32_MAX) want = INT32_MAX;
  if (at > INT32_MAX || self->access_->SEEK(int32_t(at), QVSEEK_BASE) != at) return done > 0 ? done : -1;
  const int32_t got = self->access_->READ(out + done, int32_t(want));
  if (got < 0) return done > 0 ? done : -1;
  self->viewPosition_ += got;
  return done + got;
}

toff_t QVCALSREADER::ViewSeek(thandle_t handle, toff_t offset, int whence) {
  auto* self = static_cast<QVCALSREADER*>(static_cast<void*>(handle));
  const int64_t size = kViewHeaderBytes + int64_t(self->codedBytes_);
  const int64_t base = whence == SEEK_CUR ? self->viewPosition_ : (whence == SEEK_END ? size : 0);
  const int64_t target = base + static_cast<int64_t>(offset);
  if (target < 0 || target > INT32_MAX) return static_cast<toff_t>(-1);
  self->viewPosition_ = target;
  return toff_t(target);
}

toff_t QVCALSREADER::ViewSize(thandle_t handle) {
  auto* self = static_cast<QVCALSREADER*>(static_cast<void*>(handle));
  return toff_t(kViewHeaderBytes + int64_t(self->codedBytes_));
}

// One decoded row, for files whose coded data are larger than one strip may be; rows past the
// coded data, or data libtiff finds broken, fail.
int16_t QVCALSREADER::READROW(int32_t row, void* buffer) {
  if (!open_ || !buffer || row < 0 || row >= height_ || !OpenView()) return 0;
  const int32_t errors = viewErrors_;
  return TIFFReadScanline(view_, buffer, uint32_t(row), 0) == 1 && viewErrors_ == errors ? 1 : 0;
}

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
  CloseView();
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
