// The TARGA reader module (qvtga16): colour-mapped, true-colour and grey TARGA files of 8, 15, 16,
// 24 and 32 bits, uncompressed or run-length coded, with the TARGA 2.0 footer and extension area.
// Rows are delivered decoded (one byte a pixel at 8 bits, else red, green, blue and a fourth byte);
// files stored bottom row first go to the file service as strips of rows of bounded size, each top
// row first.
#include <algorithm>
#include <cstring>

#include "readahead.h"
#include "tga.h"

namespace {

using namespace qv::tga;

const char kCredits[] =
    "QV 16 Bit TGA File Reader\n"
    "TARGA files of 8, 15, 16, 24 and 32 bits, uncompressed or run-length coded.";

const qv::ModuleIdentity kIdentity = {
    QVSERVICE_READER, kShortName, "TrueVision Targa 2.0 Reader", "QV 16 Bit TGA File Reader",
    kCredits,         kExtensions};

// Where the run-length decoder stands before a stored row: the next byte's offset and the packet
// that runs on into the row.
struct DecoderState {
  int64_t position;
  int32_t runLeft;
  int32_t rawLeft;
  uint8_t runPixel[4];
};

}  // namespace

// The reader's format object over one borrowed channel, for files of bytesPerPixel bytes a pixel.
class QVTGAREADER : public QVFORMATOBJECT {
 public:
  QVTGAREADER(QVFILEACCESS* access, int32_t bytesPerPixel) : access_(access), bytesPerPixel_(bytesPerPixel) {}
  ~QVTGAREADER() override { CLOSE(); }
  QVTGAREADER(const QVTGAREADER&) = delete;
  QVTGAREADER& operator=(const QVTGAREADER&) = delete;

  int16_t OPEN(int16_t mode) override;
  void CLOSE() override;
  int16_t REOPEN() override { return open_ ? access_->REOPEN() : 0; }
  void SUSPEND() override {
    if (open_) access_->SUSPEND();
  }
  int16_t READROW(int32_t row, void* buffer) override { return DECODEROW(row, buffer); }
  int16_t READSTRIP(int32_t strip, void* buffer) override;
  int16_t GETFIELD(int32_t field, void* value) override;
  int16_t ALLOWEDVALUES(int32_t field, void*) override { return field == QVFIELD_FOURBYTERGB ? 1 : 0; }
  // The row decoder: rows come in file order; an earlier row starts again from the first.
  virtual int16_t DECODEROW(int32_t row, void* buffer);

 private:
  bool ReadHeader();
  void ReadFooter(int64_t fileSize);
  bool NoteStripStarts();
  bool BottomUp() const { return (header_[kDescriptorAt] & kTopLeft) == 0; }
  int32_t StripCount() const { return (height_ - 1) / stripRows_ + 1; }
  void Restart();
  bool DecodeStoredRow(uint8_t* out);
  bool DecodeRunRow(uint8_t* out);
  void PutPixel(uint8_t* out, int32_t x, const uint8_t* pixel) const;

  QVFILEACCESS* access_;
  const int32_t bytesPerPixel_;
  qv::ReadAhead data_;
  bool open_ = false;
  bool runLength_ = false;
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t rowBytes_ = 0;  // delivered
  // Run state carried across rows: a run packet's pixel still to repeat, raw pixels still to come.
  int32_t runLeft_ = 0;
  int32_t rawLeft_ = 0;
  uint8_t runPixel_[4] = {};
  uint8_t header_[kHeaderBytes] = {};
  uint8_t footer_[kFooterBytes] = {};
  int16_t version_ = 1;
  int32_t aspectNumerator_ = 1;
  int32_t aspectDenominator_ = 1;
  int32_t alphaKind_ = 0;
  uint8_t* map_ = nullptr;  // 256 entries of blue, green, red, or null
  int64_t pixelStart_ = 0;
  int32_t nextRow_ = -1;
  uint8_t* stored_ = nullptr;  // one stored uncompressed row
  // Rows a strip holds (bottom-up files; one strip of all rows otherwise), and for run-length files
  // the decoder's state where each strip's first stored row begins.
  int32_t stripRows_ = 1;
  DecoderState* stripStarts_ = nullptr;
};

int16_t QVTGAREADER::OPEN(int16_t mode) {
  if (open_) CLOSE();
  if (mode != QVFORMAT_READ || !access_ || !access_->OPEN(QVFORMAT_READ)) return 0;
  open_ = true;
  if (!ReadHeader()) {
    CLOSE();
    return 0;
  }
  return 1;
}

// Reads the header, the identification field's length, the colour map and the footer, and refuses
// what the decoder cannot deliver: headers that fail the analyzer's tests or describe another
// depth than this object decodes, empty images, colour maps other than up to 256 entries of 24
// bits from entry 0, identification fields and maps past the end of the file, and uncompressed
// files too short for their pixels.
bool QVTGAREADER::ReadHeader() {
  if (access_->SEEK(0, QVSEEK_BASE) != 0 || !qv::ReadExactly(access_, header_, kHeaderBytes)) return false;
  qv::LittleEndianBytes h(header_, sizeof header_);
  if (!HeaderFits(header_) || BytesPerPixel(header_[kDepthAt]) != bytesPerPixel_ ||
      header_[kDescriptorAt] > 63)
    return false;
  runLength_ = header_[kImageTypeAt] > kRunLength;
  width_ = h.U16(kWidthAt);
  height_ = h.U16(kHeightAt);
  if (width_ == 0 || height_ == 0) return false;
  rowBytes_ = int32_t((int64_t(width_) * (bytesPerPixel_ == 1 ? 8 : 32) + 31) / 32 * 4);
  const int64_t fileSize = access_->SIZE();
  int64_t at = kHeaderBytes + h.U8(kIdLengthAt);
  if (at > fileSize || access_->SEEK(int32_t(at), QVSEEK_BASE) != at) return false;

  const int32_t mapLength = h.U16(kMapLengthAt);
  if (mapLength != 0) {
    if (mapLength > 256 || h.U16(kMapFirstAt) != 0 || h.U8(kMapEntryBitsAt) != 24) return false;
    map_ = static_cast<uint8_t*>(qvcalloc(kMapBytes));
    if (!map_ || !qv::ReadExactly(access_, map_, mapLength * 3)) return false;
    at += mapLength * 3;
  } else if (h.U8(kMapTypeAt) == 1) {
    return false;
  }
  pixelStart_ = at;
  if (!runLength_ && fileSize - at < int64_t(height_) * width_ * bytesPerPixel_) return false;
  ReadFooter(fileSize);
  stored_ = static_cast<uint8_t*>(qvmalloc(size_t(width_) * size_t(bytesPerPixel_)));
  if (!stored_ || !data_.Allocate()) return false;
  stripRows_ = BottomUp() ? QvStripRows(rowBytes_) : height_;
  if (stripRows_ > height_) stripRows_ = height_;
  if (runLength_ && BottomUp() && !NoteStripStarts()) return false;
  nextRow_ = -1;
  return true;
}

// Goes through the run-length rows once, without keeping them, noting the decoder's state where
// each strip's first stored row begins. Strip s holds picture rows s R .. s R + R - 1, stored from
// row height - min(height, s R + R) on. Data that end before the last row refuse the file here.
bool QVTGAREADER::NoteStripStarts() {
  const int32_t strips = StripCount();
  stripStarts_ = static_cast<DecoderState*>(qvcalloc(size_t(strips) * sizeof(DecoderState)));
  auto* row = static_cast<uint8_t*>(qvmalloc(size_t(rowBytes_)));
  bool complete = stripStarts_ && row;
  if (complete) {
    Restart();
    int32_t strip = strips - 1;
    for (int32_t stored = 0; stored < height_ && complete; ++stored) {
      if (strip >= 0 && stored == height_ - std::min<int32_t>(height_, (strip + 1) * stripRows_)) {
        DecoderState& state = stripStarts_[strip--];
        state.position = data_.Position();
        state.runLeft = runLeft_;
        state.rawLeft = rawLeft_;
        std::memcpy(state.runPixel, runPixel_, sizeof runPixel_);
      }
      complete = DecodeRunRow(row);
    }
  }
  qvfree(row);
  nextRow_ = -1;
  return complete;
}

// The footer of a TARGA 2.0 file, and from its extension area the alpha kind and the pixel aspect.
// An extension area that does not lie inside the file is not read.
void QVTGAREADER::ReadFooter(int64_t fileSize) {
  aspectNumerator_ = aspectDenominator_ = 1;
  alphaKind_ = bytesPerPixel_ == 4 && (header_[kDescriptorAt] & kAttributeBits) == 8 ? 2 : 0;
  version_ = 1;
  std::memset(footer_, 0, sizeof footer_);
  const int64_t footerAt = fileSize - kFooterBytes;
  if (footerAt < pixelStart_ || access_->SEEK(int32_t(footerAt), QVSEEK_BASE) != footerAt ||
      !qv::ReadExactly(access_, footer_, kFooterBytes) ||
      std::memcmp(footer_ + kSignatureAt, kSignature, sizeof kSignature - 1) != 0)
    return;
  version_ = 2;
  qv::LittleEndianBytes f(footer_, sizeof footer_);
  const int64_t extensionAt = f.U32(0);
  if (extensionAt == 0 || extensionAt < kHeaderBytes || extensionAt + kExtensionBytes > footerAt) return;
  uint8_t extension[kExtensionBytes];
  if (access_->SEEK(int32_t(extensionAt), QVSEEK_BASE) != extensionAt ||
      !qv::ReadExactly(access_, extension, kExtensionBytes))
    return;
  qv::LittleEndianBytes e(extension, sizeof extension);
  alphaKind_ = e.U8(kAttributesTypeAt);
  if (e.U16(kAspectDenominatorAt) != 0) {
    aspectNumerator_ = e.U16(kAspectNumeratorAt);
    aspectDenominator_ = e.U16(kAspectDenominatorAt);
  }
}

void QVTGAREADER::CLOSE() {
  if (!open_) return;
  access_->CLOSE();
  open_ = false;
  qvfree(map_);
  map_ = nullptr;
  qvfree(stored_);
  stored_ = nullptr;
  qvfree(stripStarts_);
  stripStarts_ = nullptr;
  data_.Free();
}

void QVTGAREADER::Restart() {
  data_.Restart(access_, pixelStart_);
  runLeft_ = rawLeft_ = 0;
  nextRow_ = 0;
}

// One stored pixel in the library's layout: an index or grey byte; else red, green, blue and a
// fourth byte, which is the alpha byte of 32-bit pixels and 0xFF otherwise.
void QVTGAREADER::PutPixel(uint8_t* out, int32_t x, const uint8_t* p) const {
  switch (bytesPerPixel_) {
    case 1:
      out[x] = p[0];
      return;
    case 2: {
      const uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8;
      uint8_t* o = out + 4 * x;
      o[0] = Expand5((v >> 10) & 31);
      o[1] = Expand5((v >> 5) & 31);
      o[2] = Expand5(v & 31);
      o[3] = 0xFF;
      return;
    }
    default: {
      uint8_t* o = out + 4 * x;
      o[0] = p[2];
      o[1] = p[1];
      o[2] = p[0];
      o[3] = bytesPerPixel_ == 4 ? p[3] : 0xFF;
      return;
    }
  }
}

bool QVTGAREADER::DecodeStoredRow(uint8_t* out) {
  if (!data_.Read(stored_, int64_t(width_) * bytesPerPixel_)) return false;
  if (bytesPerPixel_ == 1) {
    std::memcpy(out, stored_, size_t(width_));
  } else {
    for (int32_t x = 0; x < width_; ++x) PutPixel(out, x, stored_ + x * bytesPerPixel_);
  }
  return true;
}

// Packets may run across the end of a row, run and raw packets alike: what is left of one goes
// on at the start of the next row. False when the data ends before the row is full.
bool QVTGAREADER::DecodeRunRow(uint8_t* out) {
  uint8_t pixel[4];
  for (int32_t x = 0; x < width_;) {
    if (runLeft_ > 0) {
      const int32_t n = runLeft_ < width_ - x ? runLeft_ : width_ - x;
      for (int32_t i = 0; i < n; ++i) PutPixel(out, x + i, runPixel_);
      x += n;
      runLeft_ -= n;
      continue;
    }
    if (rawLeft_ > 0) {
      if (!data_.Read(pixel, bytesPerPixel_)) return false;
      PutPixel(out, x++, pixel);
      --rawLeft_;
      continue;
    }
    const int32_t head = data_.Byte();
    if (head < 0) return false;
    const int32_t count = (head & 0x7F) + 1;
    if (head & 0x80) {
      if (!data_.Read(runPixel_, bytesPerPixel_)) return false;
      runLeft_ = count;
    } else {
      rawLeft_ = count;
    }
  }
  return true;
}

int16_t QVTGAREADER::DECODEROW(int32_t row, void* buffer) {
  if (!open_ || !buffer || row < 0 || row >= height_) return 0;
  auto* out = static_cast<uint8_t*>(buffer);
  if (row == 0 || nextRow_ < 0 || row < nextRow_) Restart();
  while (nextRow_ <= row) {
    const bool decoded = runLength_ ? DecodeRunRow(out) : DecodeStoredRow(out);
    if (!decoded) {
      nextRow_ = -1;  // the data ended: a later request starts again
      return 0;
    }
    ++nextRow_;
  }
  // The padding of a widened row is cleared.
  const int64_t used = bytesPerPixel_ == 1 ? width_ : 4 * int64_t(width_);
  if (rowBytes_ > used) std::memset(out + used, 0, size_t(rowBytes_ - used));
  return 1;
}

// Strip s: picture rows s R .. s R + R - 1 (R rows a strip, fewer in the last), top row first. In
// a bottom-up file they are stored last first: the strip's first stored row is found by its place
// (uncompressed) or by the state noted for it (run-length), and each stored row goes to its own
// slot from the strip's last upwards.
int16_t QVTGAREADER::READSTRIP(int32_t strip, void* buffer) {
  if (!open_ || !buffer || strip < 0 || strip >= StripCount()) return 0;
  auto* out = static_cast<uint8_t*>(buffer);
  const int32_t top = strip * stripRows_;
  const int32_t rows = std::min(stripRows_, height_ - top);
  const bool bottomUp = BottomUp();
  const int32_t first = bottomUp ? height_ - top - rows : top;
  if (runLength_ && bottomUp) {
    const DecoderState& state = stripStarts_[strip];
    data_.Restart(access_, state.position);
    runLeft_ = state.runLeft;
    rawLeft_ = state.rawLeft;
    std::memcpy(runPixel_, state.runPixel, sizeof runPixel_);
    nextRow_ = first;
  } else if (!runLength_) {
    data_.Restart(access_, pixelStart_ + int64_t(first) * width_ * bytesPerPixel_);
    nextRow_ = first;
  }
  for (int32_t i = 0; i < rows; ++i) {
    const int32_t slot = bottomUp ? rows - 1 - i : i;
    const int16_t answer = DECODEROW(first + i, out + int64_t(slot) * rowBytes_);
    if (!answer) return answer;
  }
  return 1;
}

int16_t QVTGAREADER::GETFIELD(int32_t field, void* value) {
  if (!open_) return 0;
  const uint8_t type = runLength_ ? uint8_t(header_[kImageTypeAt] - kRunLength) : header_[kImageTypeAt];
  const bool topLeft = (header_[kDescriptorAt] & kTopLeft) != 0;
  switch (field) {
    case QVFIELD_IMAGEWIDTH:
      return qv::PutFieldInteger(value, width_);
    case QVFIELD_IMAGEHEIGHT:
      return qv::PutFieldInteger(value, height_);
    case QVFIELD_BITSPERSAMPLE:
      return qv::PutFieldInteger(value, 8);
    case QVFIELD_COMPRESSION:
      return qv::PutFieldPointer(value, QVCOMPRESSION_NONE);  // rows are delivered decoded
    case QVFIELD_PHOTOMETRIC:
      return qv::PutFieldInteger(value, type == kColourMapped ? QVPHOTOMETRIC_PALETTE
                                        : type == kTrueColour ? QVPHOTOMETRIC_RGB
                                                              : QVPHOTOMETRIC_BLACKISZERO);
    case QVFIELD_ORIENTATION:
      return qv::PutFieldInteger(value, topLeft ? QVORIENTATION_TOPDOWN : QVORIENTATION_BOTTOMUP);
    case QVFIELD_SAMPLESPERPIXEL:
      return qv::PutFieldInteger(value,
                                 bytesPerPixel_ == 1 ? 1 : (bytesPerPixel_ == 4 && alphaKind_ ? 4 : 3));
    case QVFIELD_COLORMAP:
      return map_ ? qv::PutFieldPointer(value, map_) : 0;
    case 338:  // extra samples: what the alpha byte means
      if (alphaKind_ == 0) return 0;
      return qv::PutFieldInteger(value, alphaKind_ == 3 ? 2 : (alphaKind_ == 4 ? 1 : 0));
    case QVFIELD_MAPCOMPONENTORDER:
      return qv::PutFieldInteger(value, 2);  // blue, green, red
    case QVFIELD_STOREDROWBYTES:
      return topLeft ? 0 : qv::PutFieldInteger(value, rowBytes_);
    case QVFIELD_TILELENGTH:
      return topLeft ? 0 : qv::PutFieldInteger(value, stripRows_);
    case QVFIELD_PIXELASPECTX:
      return qv::PutFieldInteger(value, aspectNumerator_);
    case QVFIELD_PIXELASPECTY:
      return qv::PutFieldInteger(value, aspectDenominator_);
    default:
      return 0;
  }
}

namespace {

// ACCEPTS keeps the header of the file it examined, from which NEWREADER picks the decoder.
class TgaReaderAnalyzer : public qv::ModuleAnalyzer {
 public:
  TgaReaderAnalyzer() : ModuleAnalyzer(kIdentity) {}
  QVFORMATOBJECT* NEWREADER(QVFILEACCESS* access) override {
    if (!HeaderFits(header_)) return nullptr;
    return new QVTGAREADER(access, BytesPerPixel(header_[kDepthAt]));
  }

 protected:
  int32_t MAGICBYTES() override { return kHeaderBytes; }
  int16_t TESTMAGIC(const uint8_t* start, int32_t) override {
    std::memcpy(header_, start, kHeaderBytes);
    return HeaderFits(header_) ? QVACCEPT_WEAK : QVACCEPT_NO;
  }

 private:
  uint8_t header_[kHeaderBytes] = {};
};

}  // namespace

QV_MODULE_EXPORT const char* MODULEIDENTIFY(int16_t n) { return qv::ModuleIdentify(kIdentity, n); }
QV_MODULE_EXPORT QVFILEANALYZER* NEWQVFILEANALYZER() { return new TgaReaderAnalyzer; }
