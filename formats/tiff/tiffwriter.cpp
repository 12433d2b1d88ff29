// The TIFF writer module (qvtifw16). libtiff writes the header and the directory over the borrowed
// channel; strips arrive already encoded by the file service and are stored raw, uncompressed
// images come row by row. The compression is an index into the module's list of codec names;
// CONFIGURE lets the user pick it, and single or multiple strips, in the "TIFF Write Options"
// dialog (tiffoptions.cpp).
#include <cstdio>
#include <cstring>

#include "tiffoptions.h"

namespace {

using namespace qv::tiff;

const char kCredits[] =
    "QV 16 Bit TIFF File Writer\n"
    "Bilevel, gray, palette and RGB TIFF files, uncompressed, CCITT, LZW or PackBits,\n"
    "written through libtiff.";

const qv::ModuleIdentity kIdentity = {QVSERVICE_WRITER,           kShortName, "TIFF 5.0 Class B, G, P, R Writer",
                                      "QV 16 Bit TIFF File Writer", kCredits,   kExtensions};

// Module data, shared by every format object: the name GETFIELD(259) answers and the compression
// last accepted in the options dialog.
char g_compressionName[40];
int32_t g_lastAccepted = 0;  // index into kWriterNames

constexpr int32_t kMaxMapBits = 8;

}  // namespace

namespace qv::tiff {
int32_t LastAcceptedIndex() { return g_lastAccepted; }
void SetLastAcceptedIndex(int32_t index) { g_lastAccepted = index; }
}  // namespace qv::tiff

// The writer's format object over one borrowed channel.
class QVTIFFWRITER : public QVFORMATOBJECT {
 public:
  explicit QVTIFFWRITER(QVFILEACCESS* access) : access_(access) {}
  ~QVTIFFWRITER() override { CLOSE(); }
  QVTIFFWRITER(const QVTIFFWRITER&) = delete;
  QVTIFFWRITER& operator=(const QVTIFFWRITER&) = delete;

  int16_t OPEN(int16_t mode) override;
  void CLOSE() override;
  int16_t WRITEROW(int32_t row, const void* data) override;
  int16_t WRITESTRIP(int32_t strip, int32_t size, const void* data) override;
  int16_t SETFIELD(int32_t field, const void* value) override;
  int16_t GETFIELD(int32_t field, void* value) override;
  int16_t ALLOWEDVALUES(int32_t field, void* value) override;
  int16_t CONFIGURE() override;

 private:
  int32_t CurrentIndex(bool* present);
  bool SetCompression(int32_t index);
  void FixExtraSamples();

  TIFF* tif_ = nullptr;
  QVFILEACCESS* access_;
  bool open_ = false;
  bool compressionSet_ = false;  // libtiff answers its default for a Compression never set
  TiffDiagnostics diagnostics_;
};

int16_t QVTIFFWRITER::OPEN(int16_t mode) {
  if (mode != QVFORMAT_WRITE || !access_ || open_) return 0;
  open_ = access_->OPEN(QVFORMAT_WRITE) != 0;
  if (!open_) return 0;
  diagnostics_ = {};
  tif_ = OpenOverChannel(access_, "wm", &diagnostics_);
  return tif_ ? 1 : 0;
}

void QVTIFFWRITER::CLOSE() {
  if (tif_) TIFFClose(tif_);  // writes the directory
  tif_ = nullptr;
  if (open_) access_->CLOSE();
  open_ = false;
}

// Four samples are red, green, blue and data of no stated kind unless the caller said otherwise.
void QVTIFFWRITER::FixExtraSamples() {
  uint16_t samples = 1, count = 0;
  uint16_t* kinds = nullptr;
  TIFFGetFieldDefaulted(tif_, TIFFTAG_SAMPLESPERPIXEL, &samples);
  if (samples == 4 && TIFFGetField(tif_, TIFFTAG_EXTRASAMPLES, &count, &kinds) != 1) {
    const uint16_t unspecified = EXTRASAMPLE_UNSPECIFIED;
    TIFFSetField(tif_, TIFFTAG_EXTRASAMPLES, 1, &unspecified);
  }
}

int16_t QVTIFFWRITER::WRITEROW(int32_t row, const void* data) {
  if (!tif_ || !data || row < 0) return 0;
  if (row == 0) FixExtraSamples();
  return TIFFWriteScanline(tif_, const_cast<void*>(data), uint32_t(row), 0) == 1 ? 1 : 0;
}

// Several calls for one strip append to it: the file service hands a long strip over in pieces.
int16_t QVTIFFWRITER::WRITESTRIP(int32_t strip, int32_t size, const void* data) {
  if (!tif_ || !data || strip < 0 || size < 0) return 0;
  if (strip == 0) FixExtraSamples();
  void* bytes = const_cast<void*>(data);
  const tmsize_t put = TIFFIsTiled(tif_) ? TIFFWriteRawTile(tif_, uint32_t(strip), bytes, size)
                                         : TIFFWriteRawStrip(tif_, uint32_t(strip), bytes, size);
  return put == tmsize_t(size) ? 1 : 0;
}

bool QVTIFFWRITER::SetCompression(int32_t index) {
  if (index < 0 || index >= kWriterNameCount) return false;
  bool ok = TIFFSetField(tif_, TIFFTAG_COMPRESSION, int(kWriterCompression[index])) == 1;
  if (ok && kWriterCompression[index] == COMPRESSION_LZW)
    ok = TIFFSetField(tif_, TIFFTAG_PREDICTOR, index == kPredictorIndex ? PREDICTOR_HORIZONTAL : PREDICTOR_NONE) == 1;
  return ok;
}

int16_t QVTIFFWRITER::SETFIELD(int32_t field, const void* value) {
  if (!tif_ || !value) return 0;
  const QVFIELDVALUE cell = qv::GetField(value);
  switch (field) {
    case QVFIELD_COMPRESSION:
      if (!SetCompression(cell.integer)) return 0;
      compressionSet_ = true;
      return 1;
    case QVFIELD_ORIENTATION:
      if (cell.integer == ORIENTATION_TOPLEFT) return 1;
      return SetTagValue(tif_, TIFFTAG_ORIENTATION, cell) ? 1 : 0;
    case QVFIELD_COLORMAP: {
      // Three planes of 2^BitsPerSample little-endian 16-bit entries, one plane after another.
      uint16_t bits = 0;
      if (!cell.pointer || TIFFGetField(tif_, TIFFTAG_BITSPERSAMPLE, &bits) != 1 || bits < 1 || bits > kMaxMapBits)
        return 0;
      const int32_t entries = int32_t(1) << bits;
      uint16_t planes[3][1 << kMaxMapBits];
      qv::LittleEndianBytes map(static_cast<const uint8_t*>(cell.pointer), size_t(entries) * 6);
      for (int32_t c = 0; c < 3; ++c)
        for (int32_t i = 0; i < entries; ++i) planes[c][i] = map.U16(size_t(2 * (c * entries + i)));
      return TIFFSetField(tif_, TIFFTAG_COLORMAP, planes[0], planes[1], planes[2]) == 1 ? 1 : 0;
    }
    case QVFIELD_TILEWIDTH:
      return 0;  // strips only
    case QVFIELD_TILELENGTH:
      if (cell.integer > 0) TIFFSetField(tif_, TIFFTAG_ROWSPERSTRIP, uint32_t(cell.integer));
      return 1;
    case TIFFTAG_EXTRASAMPLES: {
      if (cell.integer < 0 || cell.integer > EXTRASAMPLE_UNASSALPHA) return 0;
      const uint16_t kind = uint16_t(cell.integer);
      return TIFFSetField(tif_, TIFFTAG_EXTRASAMPLES, 1, &kind) == 1 ? 1 : 0;
    }
    default:
      if (!qv::IsSmallFieldNumber(field)) return 0;
      return SetTagValue(tif_, uint32_t(field), cell) ? 1 : 0;
  }
}

// The list index of the directory's compression; 0 (and *present false) when none is set.
int32_t QVTIFFWRITER::CurrentIndex(bool* present) {
  uint16_t compression = COMPRESSION_NONE, predictor = PREDICTOR_NONE;
  const bool set = compressionSet_ && TIFFGetField(tif_, TIFFTAG_COMPRESSION, &compression) == 1;
  if (present) *present = set;
  if (!set) return 0;
  if (compression == COMPRESSION_LZW) TIFFGetField(tif_, TIFFTAG_PREDICTOR, &predictor);
  return WriterIndex(compression, predictor);
}

int16_t QVTIFFWRITER::GETFIELD(int32_t field, void* value) {
  if (!tif_ || !qv::IsSmallFieldNumber(field)) return 0;
  switch (field) {
    case QVFIELD_COMPRESSION: {
      bool present = false;
      const int32_t index = CurrentIndex(&present);
      if (!present) return 0;
      uint16_t fillOrder = FILLORDER_MSB2LSB;
      TIFFGetField(tif_, TIFFTAG_FILLORDER, &fillOrder);
      std::snprintf(g_compressionName, sizeof g_compressionName, "%s%s", kWriterNames[index],
                    fillOrder == FILLORDER_LSB2MSB ? kLsbSuffix : "");
      return qv::PutFieldPointer(value, g_compressionName);
    }
    case QVFIELD_TILELENGTH: {
      uint32_t rows = 0;
      const uint32_t tag = TIFFIsTiled(tif_) ? TIFFTAG_TILELENGTH : TIFFTAG_ROWSPERSTRIP;
      if (TIFFGetField(tif_, tag, &rows) != 1) return 0;
      return qv::PutFieldInteger(value, int32_t(rows));
    }
    default: {
      if (field >= 16384) return 0;
      QVFIELDVALUE cell;
      return GetTagValue(tif_, uint32_t(field), cell) ? qv::PutField(value, cell) : 0;
    }
  }
}

int16_t QVTIFFWRITER::ALLOWEDVALUES(int32_t field, void* value) {
  if (!tif_) return 0;
  switch (field) {
    case QVFIELD_COMPRESSION:
      return qv::PutFieldPointer(value, kWriterNames);
    case QVFIELD_MAPCOMPONENTBITS:
      return qv::PutFieldInteger(value, 16);
    case QVFIELD_MAPCOMPONENTORDER:
      return qv::PutFieldInteger(value, QVMAPORDER_RGB);
    case QVFIELD_MAPLAYOUT:
      return qv::PutFieldInteger(value, 2);
    case QVFIELD_EDGETILESCLIPPED:
      return qv::PutFieldInteger(value, 1);
    default: {
      if (!qv::IsSmallFieldNumber(field) || field >= 16384) return 0;
      QVFIELDVALUE cell;
      return GetTagValue(tif_, uint32_t(field), cell) ? qv::PutField(value, cell) : 0;
    }
  }
}

// The options step: the dialog starts from the directory's compression (or the one last accepted),
// never offers CCITT for images of more than one bit, and offers multiple strips only for images
// over 256 Kbit.
int16_t QVTIFFWRITER::CONFIGURE() {
  if (!tif_) return 0;
  TiffOptionsStart start;
  uint16_t bits = 8, samples = 1;
  if (TIFFGetField(tif_, TIFFTAG_BITSPERSAMPLE, &bits) != 1) bits = 8;
  start.bitonal = bits == 1;
  int32_t index = CurrentIndex(nullptr);
  if (index == 0) index = g_lastAccepted;
  if (index < 0 || index >= kWriterNameCount) index = 0;
  if (!start.bitonal && BitonalOnly(index)) index = 0;
  start.index = index;
  uint32_t width = 0, height = 0, rowsPerStrip = 1;
  const bool sized = TIFFGetField(tif_, TIFFTAG_IMAGEWIDTH, &width) == 1 &&
                     TIFFGetField(tif_, TIFFTAG_IMAGELENGTH, &height) == 1 &&
                     TIFFGetField(tif_, TIFFTAG_SAMPLESPERPIXEL, &samples) == 1;
  // Counted in 64 bits: a 32-bit product wraps for big images and would call them small.
  const uint64_t imageBits = uint64_t(width) * height * samples * bits;
  start.large = !sized || (imageBits & ~uint64_t(7)) > 0x40000u;
  if (TIFFGetField(tif_, TIFFTAG_IMAGELENGTH, &height) != 1) height = 100000;
  if (TIFFGetField(tif_, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip) != 1) rowsPerStrip = 1;
  start.multipleStrips = rowsPerStrip < height && start.large;

  TiffOptionsChoice choice;
  if (!RunTiffOptionsDialog(start, choice)) return QVCONFIGURE_CANCELLED;
  g_lastAccepted = choice.index;
  QVFIELDVALUE cell = qv::FieldInteger(choice.index);
  SETFIELD(QVFIELD_COMPRESSION, &cell);
  cell = qv::FieldInteger(choice.multipleStrips ? 1 : int32_t(height));
  SETFIELD(QVFIELD_TILELENGTH, &cell);
  return QVCONFIGURE_ACCEPTED;
}

namespace {

class TiffWriterAnalyzer : public qv::ModuleAnalyzer {
 public:
  TiffWriterAnalyzer() : ModuleAnalyzer(kIdentity) { SilenceLibtiff(); }
  QVFORMATOBJECT* NEWWRITER(QVFILEACCESS* access) override { return new QVTIFFWRITER(access); }
};

}  // namespace

QV_MODULE_EXPORT const char* MODULEIDENTIFY(int16_t n) { return qv::ModuleIdentify(kIdentity, n); }
QV_MODULE_EXPORT QVFILEANALYZER* NEWQVFILEANALYZER() { return new TiffWriterAnalyzer; }
