// The BMP writer module (qvbmpw16): uncompressed Windows device-independent bitmaps of 1, 4, 8 or
// 24 bits per pixel with the 40-byte header. The fields set the size, depth, photometric value,
// resolution and colour map; the first row writes the headers and the colour map (a grey ramp when
// none was given), and rows follow bottom row first as the library hands them in, or, when the rows
// come by number from the top, each is put in its place: a run of rows going up the image is
// gathered and written in one piece, below the rows written before it.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "bmp.h"

namespace {

using namespace qv::bmp;

constexpr int32_t kMaxMapEntries = 256;
constexpr int32_t kRunBytes = 0x40000;  // rows placed by number are gathered up to this size

const char kCredits[] =
    "QV 16 Bit BMP File Writer\n"
    "Uncompressed Windows device-independent bitmaps of 1, 4, 8 and 24 bits per pixel.";

const qv::ModuleIdentity kIdentity = {
    QVSERVICE_WRITER, kShortName, "Microsoft Windows DIB Writer", "QV 16 Bit BMP File Writer",
    kCredits,         kExtensions};

const char* const kCompressions[] = {kNameUncompressed, nullptr};

// Resolution times the unit's factor, rounded; 0 for what no 32-bit count can hold.
int32_t PixelsPerMetre(float resolution, float factor) {
  const float perMetre = resolution * factor + 0.5f;
  if (!std::isfinite(perMetre) || perMetre <= -2147483648.0f || perMetre >= 2147483648.0f) return 0;
  return int32_t(perMetre);
}

}  // namespace

// The writer's format object over one borrowed channel.
class QVBMPWRITER : public QVFORMATOBJECT {
 public:
  explicit QVBMPWRITER(QVFILEACCESS* access) : access_(access) {}
  ~QVBMPWRITER() override { CLOSE(); }
  QVBMPWRITER(const QVBMPWRITER&) = delete;
  QVBMPWRITER& operator=(const QVBMPWRITER&) = delete;

  int16_t OPEN(int16_t mode) override;
  void CLOSE() override;
  int16_t GETFIELD(int32_t field, void* value) override;
  int16_t WRITEROW(int32_t row, const void* data) override;
  int16_t SETFIELD(int32_t field, const void* value) override;
  int16_t ALLOWEDVALUES(int32_t field, void* value) override;

 private:
  bool WriteHeaders();
  bool PlaceRow(int32_t row, const uint8_t* bytes);
  bool FlushRun();

  bool headersWritten_ = false;
  bool byNumber_ = false;       // rows come numbered from the top and are put in place
  uint8_t* run_ = nullptr;      // rows by number: runRows_ rows gathered, the lowest last
  int32_t runCapacity_ = 0;     // rows the run holds
  int32_t runRows_ = 0;
  int32_t runTop_ = 0;          // number of the run's first (highest) row
  bool headersFailed_ = false;
  uint8_t* palette_ = nullptr;    // kMaxMapEntries entries of blue, green, red
  uint8_t* rowBuffer_ = nullptr;  // one stored row, for 4- and 24-bit rows
  QVFILEACCESS* access_;
  bool open_ = false;
  int16_t photometric_ = 0;
  int32_t rowBytes_ = 0;
  int32_t paletteBytes_ = 0;
  float xResolution_ = 0.0f;
  float yResolution_ = 0.0f;
  float factor_ = 0.0f;  // resolution unit to pixels per metre
  int16_t samplesPerPixel_ = 0;
  int32_t width_ = 0;
  int32_t height_ = 0;
  int16_t bitsPerSample_ = 0;
  int16_t bitsPerPixel_ = 0;
};

int16_t QVBMPWRITER::OPEN(int16_t mode) {
  if (mode != QVFORMAT_WRITE || !access_) return 0;
  if (!open_) open_ = access_->OPEN(QVFORMAT_WRITE) != 0;
  return open_ ? 1 : 0;
}

void QVBMPWRITER::CLOSE() {
  if (!open_) return;
  FlushRun();  // rows placed by number still gathered
  access_->CLOSE();
  open_ = false;
  qvfree(run_);
  run_ = nullptr;
  qvfree(rowBuffer_);
  rowBuffer_ = nullptr;
  qvfree(palette_);
  palette_ = nullptr;
}

int16_t QVBMPWRITER::GETFIELD(int32_t field, void* value) {
  return field == QVFIELD_COMPRESSION ? qv::PutFieldPointer(value, kNameUncompressed) : 0;
}

int16_t QVBMPWRITER::SETFIELD(int32_t field, const void* value) {
  if (!value) return 0;
  const QVFIELDVALUE cell = qv::GetField(value);
  // Once the headers are out, the rows' geometry is fixed: the row buffer was sized by it.
  const bool geometry = field == QVFIELD_IMAGEWIDTH || field == QVFIELD_IMAGEHEIGHT ||
                        field == QVFIELD_BITSPERSAMPLE || field == QVFIELD_SAMPLESPERPIXEL ||
                        field == QVFIELD_ROWSBYNUMBER;
  if (geometry && headersWritten_) return 0;
  switch (field) {
    case QVFIELD_IMAGEWIDTH:
      width_ = cell.integer;
      return 1;
    case QVFIELD_IMAGEHEIGHT:
      height_ = cell.integer;
      return 1;
    case QVFIELD_BITSPERSAMPLE:
      bitsPerSample_ = int16_t(cell.integer);
      return 1;
    case QVFIELD_COMPRESSION:
      return cell.integer == 0 ? 1 : 0;
    case QVFIELD_PHOTOMETRIC:
      photometric_ = int16_t(cell.integer);
      return 1;
    case QVFIELD_ORIENTATION:
      return 1;
    case QVFIELD_ROWSBYNUMBER:
      byNumber_ = cell.integer != 0;
      return 1;
    case QVFIELD_SAMPLESPERPIXEL:
      samplesPerPixel_ = int16_t(cell.integer);
      return samplesPerPixel_ == 1 || samplesPerPixel_ == 3 ? 1 : 0;
    case QVFIELD_XRESOLUTION:
      xResolution_ = cell.real;
      return 1;
    case QVFIELD_YRESOLUTION:
      yResolution_ = cell.real;
      return 1;
    case QVFIELD_RESOLUTIONUNIT:
      factor_ = int16_t(cell.integer) == QVRESUNIT_CENTIMETRE ? 100.0f : 100.0f / 2.54f;
      return 1;
    case QVFIELD_COLORMAP: {
      if (photometric_ != QVPHOTOMETRIC_PALETTE) return 1;
      // The map holds 2^bits entries of blue, green, red; a BMP map has at most 256.
      if (bitsPerSample_ < 1 || bitsPerSample_ > 8 || !cell.pointer) return 0;
      if (!palette_) palette_ = static_cast<uint8_t*>(qvcalloc(kMaxMapEntries * 3));
      if (!palette_) return 0;
      std::memcpy(palette_, cell.pointer, size_t(3) << bitsPerSample_);
      return 1;
    }
    default:
      return 0;
  }
}

int16_t QVBMPWRITER::ALLOWEDVALUES(int32_t field, void* value) {
  switch (field) {
    case QVFIELD_COMPRESSION:
      return qv::PutFieldPointer(value, kCompressions);
    case QVFIELD_ORIENTATION:
      return qv::PutFieldInteger(value, QVORIENTATION_BOTTOMUP);
    case QVFIELD_MAPCOMPONENTORDER:
      return qv::PutFieldInteger(value, kMapOrderBgr);
    case QVFIELD_FOURBYTERGB:
      return 1;  // 3-band pixels come in 4 bytes; no value is written
    case QVFIELD_ROWSBYNUMBER:
      return qv::PutFieldInteger(value, 1);
    default:
      return 0;
  }
}

// The file header, the 40-byte header and, but for 24 bits, the colour map, in one write. Refuses
// depths a BMP cannot hold, an empty image, and sizes the 32-bit fields of the file cannot state.
bool QVBMPWRITER::WriteHeaders() {
  const int32_t samples = samplesPerPixel_ > 1 ? 3 : 1;
  const bool depthFits =
      samples == 1 ? bitsPerSample_ == 1 || bitsPerSample_ == 4 || bitsPerSample_ == 8 : bitsPerSample_ == 8;
  if (!depthFits || width_ <= 0 || height_ <= 0) return false;
  bitsPerPixel_ = int16_t(samples * bitsPerSample_);
  const int64_t rowBytes = RowBytes(width_, bitsPerPixel_);
  const int32_t entries = bitsPerPixel_ == 24 ? 0 : 1 << bitsPerPixel_;
  paletteBytes_ = 4 * entries;
  if (rowBytes > (kMaxImageBytes - kHeadersBytes - paletteBytes_) / height_) return false;
  rowBytes_ = int32_t(rowBytes);
  const uint32_t imageBytes = uint32_t(rowBytes_) * uint32_t(height_);
  if (bitsPerPixel_ == 4 || bitsPerPixel_ == 24) {
    rowBuffer_ = static_cast<uint8_t*>(qvcalloc(size_t(rowBytes_)));
    if (!rowBuffer_) return false;
  }
  if (byNumber_) {
    runCapacity_ = std::max<int32_t>(1, std::min<int32_t>(height_, kRunBytes / rowBytes_));
    run_ = static_cast<uint8_t*>(qvmalloc(size_t(runCapacity_) * size_t(rowBytes_)));
    if (!run_) return false;
  }

  uint8_t headers[kHeadersBytes + 4 * kMaxMapEntries] = {};
  uint8_t* h = headers;
  h[0] = 'B';
  h[1] = 'M';
  qv::PutLE32(h + 2, uint32_t(kHeadersBytes + paletteBytes_) + imageBytes);
  qv::PutLE32(h + 10, uint32_t(kHeadersBytes + paletteBytes_));
  h += kFileHeaderBytes;
  qv::PutLE32(h + 0, kInfoHeaderBytes);
  qv::PutLE32(h + 4, uint32_t(width_));
  qv::PutLE32(h + 8, uint32_t(height_));
  qv::PutLE16(h + 12, 1);
  qv::PutLE16(h + 14, uint16_t(bitsPerPixel_));
  qv::PutLE32(h + 16, kUncompressed);
  qv::PutLE32(h + 20, imageBytes);
  qv::PutLE32(h + 24, uint32_t(PixelsPerMetre(xResolution_, factor_)));
  qv::PutLE32(h + 28, uint32_t(PixelsPerMetre(yResolution_, factor_)));
  // Colours used and colours important stay 0.
  uint8_t* map = headers + kHeadersBytes;
  for (int32_t i = 0; i < entries; ++i) {
    if (palette_) {
      std::memcpy(map + 4 * i, palette_ + 3 * i, 3);
    } else {
      // A grey ramp, black first for black-is-zero images and white first otherwise.
      const double level = 255.0 * i / (entries - 1);
      const auto grey =
          uint8_t(photometric_ == QVPHOTOMETRIC_BLACKISZERO ? level + 0.5 : 255.0 - level + 0.5);
      std::memset(map + 4 * i, grey, 3);
    }
  }
  return qv::WriteExactly(access_, headers, kHeadersBytes + paletteBytes_);
}

// Rows are written in call order. 24-bit rows arrive as red, green, blue, filler and are stored as
// blue, green, red; 4-bit rows arrive with a byte per pixel and are stored two pixels a byte, high
// nibble first; 1- and 8-bit rows are stored as given.
int16_t QVBMPWRITER::WRITEROW(int32_t rowNumber, const void* data) {
  if (!open_ || !data || headersFailed_) return 0;
  if (!headersWritten_) {
    if (!WriteHeaders()) {
      headersFailed_ = true;
      return 0;
    }
    headersWritten_ = true;
  }
  const auto* in = static_cast<const uint8_t*>(data);
  const uint8_t* row = in;
  if (bitsPerPixel_ == 24) {
    for (int32_t x = 0; x < width_; ++x) {
      rowBuffer_[3 * x] = in[4 * x + 2];
      rowBuffer_[3 * x + 1] = in[4 * x + 1];
      rowBuffer_[3 * x + 2] = in[4 * x];
    }
    row = rowBuffer_;
  } else if (bitsPerPixel_ == 4) {
    std::memset(rowBuffer_, 0, size_t(rowBytes_));
    for (int32_t x = 0; x < width_; ++x) rowBuffer_[x / 2] |= uint8_t((in[x] & 0x0F) << (x % 2 == 0 ? 4 : 0));
    row = rowBuffer_;
  }
  if (byNumber_) return PlaceRow(rowNumber, row) ? 1 : 0;
  return qv::WriteExactly(access_, row, rowBytes_) ? 1 : 0;
}

// A row numbered from the top joins the run when it lies just below the run's lowest row and the
// run has room; otherwise the run is written first and the row starts a new one.
bool QVBMPWRITER::PlaceRow(int32_t row, const uint8_t* bytes) {
  if (row < 0 || row >= height_) return false;
  if (runRows_ > 0 && (row != runTop_ + runRows_ || runRows_ == runCapacity_) && !FlushRun()) return false;
  if (runRows_ == 0) runTop_ = row;
  // The file holds the bottom row first: the run is filled from its end. Bits past the last pixel
  // are 0, as an image's rows have them, whatever the row's source left there.
  uint8_t* to = run_ + int64_t(runCapacity_ - 1 - runRows_) * rowBytes_;
  std::memcpy(to, bytes, size_t(rowBytes_));
  const int64_t bits = int64_t(width_) * bitsPerPixel_;
  int64_t used = bits / 8;
  if (bits % 8) to[used++] &= uint8_t(0xFF00 >> (bits % 8));
  std::memset(to + used, 0, size_t(rowBytes_ - used));
  ++runRows_;
  return row != height_ - 1 || FlushRun();
}

// Writes the run's rows where they lie in the file: its lowest row first.
bool QVBMPWRITER::FlushRun() {
  if (runRows_ == 0 || !run_) return true;
  const int32_t lowest = runTop_ + runRows_ - 1;
  const int64_t at = int64_t(kHeadersBytes + paletteBytes_) + int64_t(height_ - 1 - lowest) * rowBytes_;
  const uint8_t* first = run_ + int64_t(runCapacity_ - runRows_) * rowBytes_;
  const int32_t bytes = runRows_ * rowBytes_;
  runRows_ = 0;
  return access_->SEEK(int32_t(at), QVSEEK_BASE) == at && qv::WriteExactly(access_, first, bytes);
}

namespace {

class BmpWriterAnalyzer : public qv::ModuleAnalyzer {
 public:
  BmpWriterAnalyzer() : ModuleAnalyzer(kIdentity) {}
  QVFORMATOBJECT* NEWWRITER(QVFILEACCESS* access) override { return new QVBMPWRITER(access); }
};

}  // namespace

QV_MODULE_EXPORT const char* MODULEIDENTIFY(int16_t n) { return qv::ModuleIdentify(kIdentity, n); }
QV_MODULE_EXPORT QVFILEANALYZER* NEWQVFILEANALYZER() { return new BmpWriterAnalyzer; }
