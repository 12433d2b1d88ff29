// The TIFF reader module (qvtiff16). libtiff reads the header, the first directory and the strip or
// tile tables over the borrowed channel; compressed strips and tiles go to the file service raw,
// named for the library's codec, and everything else (uncompressed files, schemes the library has
// no codec for) comes decoded by libtiff row by row. OPEN refuses layouts the library cannot hold
// and strips or tiles that lie outside the file.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "tiff.h"

namespace {

using namespace qv::tiff;

const char kCredits[] =
    "QV 16 Bit TIFF File Reader\n"
    "Bilevel, gray, palette and RGB TIFF files, uncompressed, CCITT, LZW or PackBits,\n"
    "in strips or tiles, read through libtiff.";

const qv::ModuleIdentity kIdentity = {QVSERVICE_READER,           kShortName, "TIFF 5.0 Class B, G, P, R Reader",
                                      "QV 16 Bit TIFF File Reader", kCredits,   kExtensions};

constexpr int32_t kMapEntries = 256;
constexpr int32_t kNameBytes = 60;
// The rows of tiles a tiled file read by rows keeps at once.
constexpr int64_t kMaxBandBytes = int64_t(256) << 20;

}  // namespace

// The reader's format object over one borrowed channel.
class QVTIFFREADER : public QVFORMATOBJECT {
 public:
  explicit QVTIFFREADER(QVFILEACCESS* access) : access_(access) {}
  ~QVTIFFREADER() override { CLOSE(); }
  QVTIFFREADER(const QVTIFFREADER&) = delete;
  QVTIFFREADER& operator=(const QVTIFFREADER&) = delete;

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
  bool CheckLayout();
  const char* CompressionName();
  int16_t ReadTiledRow(int32_t row, uint8_t* out);
  void CloseTiff();

  QVFILEACCESS* access_;
  bool open_ = false;
  TIFF* tif_ = nullptr;
  uint8_t colourMap_[3 * kMapEntries * 2] = {};
  char name_[kNameBytes] = {};
  TiffDiagnostics diagnostics_;
  // What OPEN found: the image's layout and the 32-bit stored byte counts of its strips or tiles.
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  uint16_t bits_ = 1;
  uint16_t samples_ = 1;
  uint16_t photometric_ = 0;
  bool tiled_ = false;
  uint32_t tileWidth_ = 0;
  uint32_t tileLength_ = 0;
  uint32_t pieces_ = 0;
  uint32_t* counts_ = nullptr;
  int64_t scanlineBytes_ = 0;
  // Tiled files read by rows: one row of tiles, decoded.
  uint8_t* band_ = nullptr;
  uint8_t* tileBuffer_ = nullptr;
  int64_t tileRoom_ = 0;
  int64_t bandRow_ = -1;
};

int16_t QVTIFFREADER::OPEN(int16_t mode) {
  if (open_) CLOSE();
  if (mode != QVFORMAT_READ || !access_) return 0;
  open_ = access_->OPEN(QVFORMAT_READ) != 0;
  if (!open_) return 0;
  diagnostics_ = {};
  // "m": no memory mapping, every byte comes through the channel.
  tif_ = OpenOverChannel(access_, "rm", &diagnostics_);
  if (!tif_) return 0;
  if (!CheckLayout()) {
    CloseTiff();
    return 0;
  }
  return 1;
}

// Takes the layout of the first directory and refuses what cannot be read safely: empty images,
// more than 8 bits or 4 samples, samples in separate planes, strips or tiles that start or end past
// the end of the file, more of them than the file has bytes, and uncompressed ones too short for
// their rows.
bool QVTIFFREADER::CheckLayout() {
  uint16_t planar = PLANARCONFIG_CONTIG, compression = COMPRESSION_NONE;
  if (TIFFGetField(tif_, TIFFTAG_IMAGEWIDTH, &width_) != 1 || TIFFGetField(tif_, TIFFTAG_IMAGELENGTH, &height_) != 1)
    return false;
  TIFFGetFieldDefaulted(tif_, TIFFTAG_BITSPERSAMPLE, &bits_);
  TIFFGetFieldDefaulted(tif_, TIFFTAG_SAMPLESPERPIXEL, &samples_);
  TIFFGetFieldDefaulted(tif_, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif_, TIFFTAG_COMPRESSION, &compression);
  if (TIFFGetField(tif_, TIFFTAG_PHOTOMETRIC, &photometric_) != 1)
    photometric_ = samples_ >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
  if (width_ == 0 || height_ == 0 || width_ > INT32_MAX || height_ > INT32_MAX) return false;
  if (bits_ < 1 || bits_ > 8 || samples_ < 1 || samples_ > 4) return false;
  if (samples_ > 1 && planar != PLANARCONFIG_CONTIG) return false;
  // JPEG-coded YCbCr comes from libtiff's own decoder converted to RGB.
  if (compression == COMPRESSION_JPEG && photometric_ == PHOTOMETRIC_YCBCR &&
      TIFFSetField(tif_, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB) == 1) {
    photometric_ = PHOTOMETRIC_RGB;
  }

  tiled_ = TIFFIsTiled(tif_) != 0;
  if (tiled_) {
    if (TIFFGetField(tif_, TIFFTAG_TILEWIDTH, &tileWidth_) != 1 ||
        TIFFGetField(tif_, TIFFTAG_TILELENGTH, &tileLength_) != 1 || tileWidth_ == 0 || tileLength_ == 0)
      return false;
    // Tile rows of whole bytes (TIFF asks for widths that are multiples of 16), so that rows put
    // together from tiles need no bit shifts.
    if (uint64_t(tileWidth_) * samples_ * bits_ % 8 != 0) return false;
  }
  const int64_t fileSize = access_->SIZE();
  const uint64_t pieces = tiled_ ? TIFFNumberOfTiles(tif_) : TIFFNumberOfStrips(tif_);
  if (pieces == 0 || int64_t(pieces) > fileSize) return false;
  pieces_ = uint32_t(pieces);
  scanlineBytes_ = int64_t(TIFFScanlineSize64(tif_));
  // A decoded row never exceeds the library's row of the image (four bytes a pixel at most).
  if (scanlineBytes_ <= 0 || scanlineBytes_ > (int64_t(width_) * 32 + 31) / 32 * 4) return false;
  uint32_t rowsPerStrip = height_;
  if (!tiled_) {
    TIFFGetFieldDefaulted(tif_, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    if (rowsPerStrip == 0 || rowsPerStrip > height_) rowsPerStrip = height_;
  }
  const int64_t tileBytes = tiled_ ? int64_t(TIFFTileSize64(tif_)) : 0;
  if (tiled_ && tileBytes <= 0) return false;
  counts_ = static_cast<uint32_t*>(qvmalloc(size_t(pieces_) * sizeof(uint32_t)));
  if (!counts_) return false;
  for (uint32_t i = 0; i < pieces_; ++i) {
    int err = 0;
    const uint64_t offset = TIFFGetStrileOffsetWithErr(tif_, i, &err);
    if (err) return false;
    const uint64_t count = TIFFGetStrileByteCountWithErr(tif_, i, &err);
    if (err) return false;
    if (count > uint64_t(fileSize) || offset > uint64_t(fileSize) - count) return false;
    if (compression == COMPRESSION_NONE) {
      int64_t needed = tileBytes;
      if (!tiled_) {
        const int64_t first = int64_t(i) * rowsPerStrip;
        const int64_t rows = first >= height_ ? 0 : std::min<int64_t>(rowsPerStrip, height_ - first);
        needed = rows * scanlineBytes_;
      }
      if (int64_t(count) < needed) return false;
    }
    counts_[i] = uint32_t(count);
  }
  if (tiled_) {
    const int64_t tileRowBytes = int64_t(TIFFTileRowSize64(tif_));
    const int64_t across = (int64_t(width_) + tileWidth_ - 1) / tileWidth_;
    // One decoded tile, with room for every row even where libtiff's tile size counts subsampled
    // rows; tiles far wider or longer than the image are refused with the rest of the band.
    tileRoom_ = std::max<int64_t>(tileBytes, int64_t(tileLength_) * tileRowBytes);
    if (tileRowBytes <= 0 || int64_t(tileLength_) * scanlineBytes_ > kMaxBandBytes ||
        across * tileRowBytes > kMaxBandBytes + tileRowBytes || tileRoom_ > kMaxBandBytes)
      return false;
  }
  return true;
}

void QVTIFFREADER::CloseTiff() {
  if (tif_) TIFFClose(tif_);
  tif_ = nullptr;
  qvfree(counts_);
  counts_ = nullptr;
  qvfree(band_);
  qvfree(tileBuffer_);
  band_ = tileBuffer_ = nullptr;
  bandRow_ = -1;
}

void QVTIFFREADER::CLOSE() {
  CloseTiff();
  if (open_) access_->CLOSE();
  open_ = false;
}

int16_t QVTIFFREADER::READROW(int32_t row, void* buffer) {
  if (!tif_ || !buffer || row < 0 || uint32_t(row) >= height_) return 0;
  const int32_t errors = diagnostics_.errors;
  int16_t answer;
  if (tiled_) {
    answer = ReadTiledRow(row, static_cast<uint8_t*>(buffer));
  } else {
    answer = TIFFReadScanline(tif_, buffer, uint32_t(row), 0) == 1 ? 1 : 0;
  }
  // A decoder that complained but went on still failed the row.
  return diagnostics_.errors == errors ? answer : 0;
}

// A row of a tiled file: the row of tiles holding it is decoded whole into the band, once.
int16_t QVTIFFREADER::ReadTiledRow(int32_t row, uint8_t* out) {
  const int64_t tileRow = row / tileLength_;
  const int64_t tileRowBytes = int64_t(TIFFTileRowSize64(tif_));
  if (bandRow_ != tileRow) {
    bandRow_ = -1;
    if (!band_) band_ = static_cast<uint8_t*>(qvmalloc(size_t(tileLength_) * size_t(scanlineBytes_)));
    const tmsize_t tileBytes = TIFFTileSize(tif_);
    if (!tileBuffer_) tileBuffer_ = static_cast<uint8_t*>(qvcalloc(size_t(tileRoom_)));
    if (!band_ || !tileBuffer_) return 0;
    for (int64_t x = 0, at = 0; x < width_; x += tileWidth_, at += tileRowBytes) {
      if (TIFFReadTile(tif_, tileBuffer_, uint32_t(x), uint32_t(tileRow * tileLength_), 0, 0) != tileBytes)
        return 0;
      const int64_t bytes = std::min(tileRowBytes, scanlineBytes_ - at);
      if (bytes <= 0) break;  // a tile layout whose rows outrun the image's row
      for (uint32_t r = 0; r < tileLength_; ++r)
        std::memcpy(band_ + int64_t(r) * scanlineBytes_ + at, tileBuffer_ + int64_t(r) * tileRowBytes, size_t(bytes));
    }
    bandRow_ = tileRow;
  }
  std::memcpy(out, band_ + (row - tileRow * tileLength_) * scanlineBytes_, size_t(scanlineBytes_));
  return 1;
}

int16_t QVTIFFREADER::READSTRIP(int32_t strip, void* buffer) {
  if (!tif_ || !buffer || strip < 0 || uint32_t(strip) >= pieces_) return 0;
  const uint32_t count = counts_[strip];
  if (count == 0) return 1;  // a piece the writer left out holds nothing
  const int32_t errors = diagnostics_.errors;
  const tmsize_t got = tiled_ ? TIFFReadRawTile(tif_, uint32_t(strip), buffer, tmsize_t(count))
                              : TIFFReadRawStrip(tif_, uint32_t(strip), buffer, tmsize_t(count));
  return got == tmsize_t(count) && diagnostics_.errors == errors ? 1 : 0;
}

// The codec name for the file's compression, or null when the library's codecs do not read it
// (it is then read by rows, decoded by libtiff). Two-dimensional or uncompressed-mode G3 and G4
// and predictors other than horizontal differencing have no codec of the library's.
const char* QVTIFFREADER::CompressionName() {
  uint16_t compression = COMPRESSION_NONE;
  if (TIFFGetField(tif_, TIFFTAG_COMPRESSION, &compression) != 1) return QVCOMPRESSION_NONE;
  uint16_t fillOrder = FILLORDER_MSB2LSB, predictor = PREDICTOR_NONE;
  uint32_t options = 0;
  TIFFGetField(tif_, TIFFTAG_FILLORDER, &fillOrder);
  const char* base = nullptr;
  switch (compression) {
    case COMPRESSION_CCITTRLE: base = kWriterNames[1]; break;
    case COMPRESSION_CCITTFAX3:
      if (TIFFGetField(tif_, TIFFTAG_GROUP3OPTIONS, &options) == 1 &&
          (options & (GROUP3OPT_2DENCODING | GROUP3OPT_UNCOMPRESSED)))
        return nullptr;
      base = kWriterNames[2];
      break;
    case COMPRESSION_CCITTFAX4:
      if (TIFFGetField(tif_, TIFFTAG_GROUP4OPTIONS, &options) == 1 && (options & GROUP4OPT_UNCOMPRESSED))
        return nullptr;
      base = kWriterNames[3];
      break;
    case COMPRESSION_LZW:
      TIFFGetField(tif_, TIFFTAG_PREDICTOR, &predictor);
      if (predictor != PREDICTOR_NONE && predictor != PREDICTOR_HORIZONTAL) return nullptr;
      base = "TIFF LZW";
      break;
    case COMPRESSION_CCITTRLEW: base = kWriterNames[7]; break;
    case COMPRESSION_PACKBITS: base = kWriterNames[6]; break;
    default: return nullptr;
  }
  std::snprintf(name_, sizeof name_, "%s%s%s", base, fillOrder == FILLORDER_LSB2MSB ? kLsbSuffix : "",
                predictor == PREDICTOR_HORIZONTAL ? kPredictorSuffix : "");
  return name_;
}

int16_t QVTIFFREADER::GETFIELD(int32_t field, void* value) {
  if (!tif_ || !qv::IsSmallFieldNumber(field)) return 0;
  switch (field) {
    case QVFIELD_COMPRESSION: {
      const char* name = CompressionName();
      return name ? qv::PutFieldPointer(value, name) : 0;
    }
    case QVFIELD_STRIPBYTECOUNTS:
      return qv::PutFieldPointer(value, counts_);
    case QVFIELD_PHOTOMETRIC:
      return qv::PutFieldInteger(value, photometric_);
    case QVFIELD_ORIENTATION: {
      uint16_t orientation = ORIENTATION_TOPLEFT;
      if (TIFFGetField(tif_, TIFFTAG_ORIENTATION, &orientation) != 1) return 0;
      // Orientations 5 to 8 store columns as rows: the raster is delivered as stored, never as
      // bottom-up rows (the library's own 5).
      return qv::PutFieldInteger(value, orientation >= 1 && orientation <= 4 ? orientation : ORIENTATION_TOPLEFT);
    }
    case QVFIELD_COLORMAP: {
      uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
      if (TIFFGetField(tif_, TIFFTAG_COLORMAP, &red, &green, &blue) != 1 || !red || !green || !blue) return 0;
      const int32_t entries = int32_t(1) << bits_;
      const uint16_t* planes[3] = {red, green, blue};
      for (int32_t c = 0; c < 3; ++c)
        for (int32_t i = 0; i < entries; ++i) qv::PutLE16(colourMap_ + 2 * (c * entries + i), planes[c][i]);
      return qv::PutFieldPointer(value, colourMap_);
    }
    case QVFIELD_TILELENGTH: {
      if (tiled_) return qv::PutFieldInteger(value, int32_t(tileLength_));
      uint32_t rows = 0;
      if (TIFFGetField(tif_, TIFFTAG_ROWSPERSTRIP, &rows) != 1) return 0;
      return qv::PutFieldInteger(value, int32_t(rows > height_ ? height_ : rows));
    }
    case QVFIELD_MAPCOMPONENTBITS:
      return qv::PutFieldInteger(value, 16);
    case QVFIELD_MAPCOMPONENTORDER:
      return qv::PutFieldInteger(value, QVMAPORDER_RGB);
    case QVFIELD_MAPLAYOUT:
      return qv::PutFieldInteger(value, 2);
    case QVFIELD_EDGETILESCLIPPED:
      return qv::PutFieldInteger(value, tiled_ ? 0 : 1);
    default: {
      if (field >= 16384) return 0;
      QVFIELDVALUE cell;
      return GetTagValue(tif_, uint32_t(field), cell) ? qv::PutField(value, cell) : 0;
    }
  }
}

namespace {

class TiffReaderAnalyzer : public qv::ModuleAnalyzer {
 public:
  TiffReaderAnalyzer() : ModuleAnalyzer(kIdentity) { SilenceLibtiff(); }
  QVFORMATOBJECT* NEWREADER(QVFILEACCESS* access) override { return new QVTIFFREADER(access); }

 protected:
  int32_t MAGICBYTES() override { return 2; }
  int16_t TESTMAGIC(const uint8_t* start, int32_t) override {
    return (start[0] == 'I' && start[1] == 'I') || (start[0] == 'M' && start[1] == 'M') ? QVACCEPT_YES
                                                                                       : QVACCEPT_NO;
  }
};

}  // namespace

QV_MODULE_EXPORT const char* MODULEIDENTIFY(int16_t n) { return qv::ModuleIdentify(kIdentity, n); }
QV_MODULE_EXPORT QVFILEANALYZER* NEWQVFILEANALYZER() { return new TiffReaderAnalyzer; }
