// The TARGA writer module (qvtgaw16): uncompressed TARGA 2.0 files, top row first, of 8-bit grey
// or colour-mapped pixels and of 24- or 32-bit true colour. The first row writes the header and the
// colour map; CLOSE adds the extension area (for an alpha band or a pixel aspect) and the footer.
#include <cstring>

#include "tga.h"

namespace {

using namespace qv::tga;

const char kCredits[] =
    "QV 16 Bit TGA File Writer\n"
    "Uncompressed TARGA 2.0 files of 8, 24 and 32 bits.";

const qv::ModuleIdentity kIdentity = {
    QVSERVICE_WRITER, kShortName, "TrueVision Targa Writer", "QV 16 Bit TGA File Writer",
    kCredits,         kExtensions};

const char* const kCompressions[] = {QVCOMPRESSION_NONE, nullptr};

constexpr int32_t kFieldExtraSamples = 338;

}  // namespace

// The writer's format object over one borrowed channel.
class QVTGAWRITER : public QVFORMATOBJECT {
 public:
  explicit QVTGAWRITER(QVFILEACCESS* access) : access_(access) {}
  ~QVTGAWRITER() override { CLOSE(); }
  QVTGAWRITER(const QVTGAWRITER&) = delete;
  QVTGAWRITER& operator=(const QVTGAWRITER&) = delete;

  int16_t OPEN(int16_t mode) override;
  void CLOSE() override;
  int16_t GETFIELD(int32_t field, void* value) override;
  int16_t WRITEROW(int32_t row, const void* data) override;
  int16_t SETFIELD(int32_t field, const void* value) override;
  int16_t ALLOWEDVALUES(int32_t field, void* value) override;

 private:
  bool WriteHeader();
  void WriteEnd();

  bool headerWritten_ = false;
  bool headerFailed_ = false;
  uint8_t* map_ = nullptr;     // 256 entries of blue, green, red, or null
  uint8_t* stored_ = nullptr;  // one stored row, above 8 bits
  QVFILEACCESS* access_;
  bool open_ = false;
  int32_t photometric_ = 0;
  int32_t rowBytes_ = 0;
  int32_t samples_ = 1;
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t bitsPerSample_ = 8;
  int32_t bitsPerPixel_ = 0;
  int32_t aspectNumerator_ = 0;
  int32_t aspectDenominator_ = 0;
  int32_t extraSamples_ = 0;
  bool extraSamplesSet_ = false;
};

int16_t QVTGAWRITER::OPEN(int16_t mode) {
  if (mode != QVFORMAT_WRITE || !access_) return 0;
  if (!open_) open_ = access_->OPEN(QVFORMAT_WRITE) != 0;
  return open_ ? 1 : 0;
}

int16_t QVTGAWRITER::GETFIELD(int32_t field, void* value) {
  if (field == QVFIELD_COMPRESSION) return qv::PutFieldPointer(value, QVCOMPRESSION_NONE);
  if (field == kFieldExtraSamples && extraSamplesSet_) return qv::PutFieldInteger(value, extraSamples_);
  return 0;
}

int16_t QVTGAWRITER::SETFIELD(int32_t field, const void* value) {
  if (!value) return 0;
  const QVFIELDVALUE cell = qv::GetField(value);
  const bool geometry = field == QVFIELD_IMAGEWIDTH || field == QVFIELD_IMAGEHEIGHT ||
                        field == QVFIELD_BITSPERSAMPLE || field == QVFIELD_SAMPLESPERPIXEL;
  if (geometry && headerWritten_) return 0;
  switch (field) {
    case QVFIELD_IMAGEWIDTH:
      width_ = cell.integer;
      return 1;
    case QVFIELD_IMAGEHEIGHT:
      height_ = cell.integer;
      return 1;
    case QVFIELD_BITSPERSAMPLE:
      bitsPerSample_ = cell.integer;
      return bitsPerSample_ > 7 ? 1 : 0;
    case QVFIELD_COMPRESSION:
      return cell.integer == 0 ? 1 : 0;
    case QVFIELD_PHOTOMETRIC:
      photometric_ = cell.integer;
      return 1;
    case QVFIELD_ORIENTATION:
      return cell.integer == QVORIENTATION_TOPDOWN ? 1 : 0;
    case QVFIELD_SAMPLESPERPIXEL:
      samples_ = cell.integer;
      return samples_ == 1 || samples_ == 3 || samples_ == 4 ? 1 : 0;
    case QVFIELD_COLORMAP:
      if (photometric_ != QVPHOTOMETRIC_PALETTE) return 1;
      if (bitsPerSample_ < 1 || bitsPerSample_ > 8 || !cell.pointer) return 0;
      if (!map_) map_ = static_cast<uint8_t*>(qvcalloc(kMapBytes));
      if (!map_) return 0;
      std::memcpy(map_, cell.pointer, size_t(3) << bitsPerSample_);
      return 1;
    case kFieldExtraSamples:
      if (cell.integer < 0 || cell.integer > 2) return 0;
      extraSamples_ = cell.integer;
      extraSamplesSet_ = true;
      return 1;
    case QVFIELD_PIXELASPECTX:
    case QVFIELD_PIXELASPECTY:
      (field == QVFIELD_PIXELASPECTX ? aspectNumerator_ : aspectDenominator_) = cell.integer & 0xFFFF;
      return 1;
    default:
      return 0;
  }
}

int16_t QVTGAWRITER::ALLOWEDVALUES(int32_t field, void* value) {
  switch (field) {
    case QVFIELD_COMPRESSION:
      return qv::PutFieldPointer(value, kCompressions);
    case QVFIELD_MAPCOMPONENTORDER:
      return qv::PutFieldInteger(value, 2);  // blue, green, red
    case QVFIELD_FOURBYTERGB:
      return 1;  // 3-band pixels come in 4 bytes; no value is written
    default:
      return 0;
  }
}

// The 18-byte header and the colour map. Refuses sizes the header's 16-bit fields cannot state and
// depths other than 8, 24 and 32 bits.
bool QVTGAWRITER::WriteHeader() {
  bitsPerPixel_ = samples_ * bitsPerSample_;
  if (width_ <= 0 || height_ <= 0 || width_ > 0xFFFF || height_ > 0xFFFF ||
      (bitsPerPixel_ != 8 && bitsPerPixel_ != 24 && bitsPerPixel_ != 32))
    return false;
  rowBytes_ = int32_t((int64_t(width_) * bitsPerPixel_ + 7) / 8);
  if (bitsPerPixel_ > 8) {
    stored_ = static_cast<uint8_t*>(qvmalloc(size_t(rowBytes_)));
    if (!stored_) return false;
  }
  const bool mapped = map_ && bitsPerPixel_ == 8;
  uint8_t header[kHeaderBytes + kMapBytes] = {};
  header[kMapTypeAt] = mapped ? 1 : 0;
  header[kImageTypeAt] = mapped ? kColourMapped : (bitsPerPixel_ <= 8 ? kGrey : kTrueColour);
  qv::PutLE16(header + kMapLengthAt, mapped ? 256 : 0);
  header[kMapEntryBitsAt] = mapped ? 24 : 0;
  qv::PutLE16(header + kWidthAt, uint16_t(width_));
  qv::PutLE16(header + kHeightAt, uint16_t(height_));
  header[kDepthAt] = uint8_t(bitsPerPixel_);
  header[kDescriptorAt] = bitsPerPixel_ == 32 ? kTopLeft | 8 : kTopLeft;
  if (mapped) std::memcpy(header + kHeaderBytes, map_, kMapBytes);
  return qv::WriteExactly(access_, header, kHeaderBytes + (mapped ? kMapBytes : 0));
}

// Rows are written in call order, top row first. Above 8 bits each pixel arrives as red, green,
// blue and a fourth byte and is stored as blue, green, red (and the fourth byte as alpha).
int16_t QVTGAWRITER::WRITEROW(int32_t, const void* data) {
  if (!open_ || !data || headerFailed_) return 0;
  if (!headerWritten_) {
    if (!WriteHeader()) {
      headerFailed_ = true;
      return 0;
    }
    headerWritten_ = true;
  }
  const auto* in = static_cast<const uint8_t*>(data);
  if (bitsPerPixel_ == 8) return qv::WriteExactly(access_, in, rowBytes_) ? 1 : 0;
  const int32_t bytes = bitsPerPixel_ / 8;
  for (int32_t x = 0; x < width_; ++x) {
    uint8_t* o = stored_ + x * bytes;
    o[0] = in[4 * x + 2];
    o[1] = in[4 * x + 1];
    o[2] = in[4 * x];
    if (bytes == 4) o[3] = in[4 * x + 3];
  }
  return qv::WriteExactly(access_, stored_, rowBytes_) ? 1 : 0;
}

// The extension area, at the end of the pixels, for an alpha band or a pixel aspect other than
// square; then the footer.
void QVTGAWRITER::WriteEnd() {
  int32_t extensionAt = 0;
  const bool aspect = aspectNumerator_ && aspectDenominator_ && aspectNumerator_ != aspectDenominator_;
  if (samples_ == 4 || aspect) {
    extensionAt = access_->SEEK(0, QVSEEK_END);
    uint8_t extension[kExtensionBytes] = {};
    qv::PutLE16(extension, kExtensionBytes);
    if (aspect) {
      qv::PutLE16(extension + kAspectNumeratorAt, uint16_t(aspectNumerator_));
      qv::PutLE16(extension + kAspectDenominatorAt, uint16_t(aspectDenominator_));
    }
    if (samples_ == 4) extension[kAttributesTypeAt] = extraSamples_ == 1 ? 4 : 3;
    if (extensionAt < 0 || !qv::WriteExactly(access_, extension, kExtensionBytes)) return;
  }
  uint8_t footer[kFooterBytes] = {};
  qv::PutLE32(footer, uint32_t(extensionAt));
  std::memcpy(footer + kSignatureAt, kSignature, sizeof kSignature - 1);
  footer[kSignatureAt + 16] = '.';
  qv::WriteExactly(access_, footer, kFooterBytes);
}

void QVTGAWRITER::CLOSE() {
  if (!open_) return;
  if (headerWritten_) WriteEnd();
  access_->CLOSE();
  open_ = false;
  qvfree(map_);
  map_ = nullptr;
  qvfree(stored_);
  stored_ = nullptr;
}

namespace {

class TgaWriterAnalyzer : public qv::ModuleAnalyzer {
 public:
  TgaWriterAnalyzer() : ModuleAnalyzer(kIdentity) {}
  QVFORMATOBJECT* NEWWRITER(QVFILEACCESS* access) override { return new QVTGAWRITER(access); }
};

}  // namespace

QV_MODULE_EXPORT const char* MODULEIDENTIFY(int16_t n) { return qv::ModuleIdentify(kIdentity, n); }
QV_MODULE_EXPORT QVFILEANALYZER* NEWQVFILEANALYZER() { return new TgaWriterAnalyzer; }
