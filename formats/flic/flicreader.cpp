// The FLI/FLC reader module (qvflic16): animations of 8-bit palette frames. The current frame is
// kept whole in memory and each frame's chunks are applied to it; STEPFRAME moves on frame by
// frame, through the ring frame back to the first. Rows of the current frame are handed out in any
// order, and CLOSE keeps the frame so that a later OPEN goes on where it stopped.
#include <cstring>

#include "flic.h"

namespace {

using namespace qv::flic;

const char kCredits[] =
    "QV 16 Bit FLIC File Reader\n"
    "FLI and FLC animations of 8-bit frames.";

const char* const kExtensions[] = {"flc", "fli", nullptr};

const qv::ModuleIdentity kIdentity = {
    QVSERVICE_READER, kShortName, "Brevant Limner FLI/FLC Reader", "QV 16 Bit FLIC File Reader",
    kCredits,         kExtensions};

// A chunk's data in memory, read through bounds checks: a read past its end answers false.
class ChunkData {
 public:
  ChunkData(const uint8_t* data, int64_t size) : data_(data), size_(size) {}
  bool U8(uint8_t& value) {
    if (at_ >= size_) return false;
    value = data_[at_++];
    return true;
  }
  bool S8(int32_t& value) {
    uint8_t byte;
    if (!U8(byte)) return false;
    value = int8_t(byte);
    return true;
  }
  bool U16(uint16_t& value) {
    if (size_ - at_ < 2) return false;
    value = uint16_t(data_[at_] | data_[at_ + 1] << 8);
    at_ += 2;
    return true;
  }
  // The next count bytes, or null when fewer are left.
  const uint8_t* Take(int64_t count) {
    if (count < 0 || size_ - at_ < count) return nullptr;
    const uint8_t* at = data_ + at_;
    at_ += count;
    return at;
  }
  int64_t Left() const { return size_ - at_; }

 private:
  const uint8_t* data_;
  int64_t size_;
  int64_t at_ = 0;
};

}  // namespace

// The reader's format object over one borrowed channel.
class QVFLICREADER : public QVFORMATOBJECT {
 public:
  explicit QVFLICREADER(QVFILEACCESS* access) : access_(access) {}
  ~QVFLICREADER() override {
    if (access_) access_->CLOSE();
    qvfree(frame_);
    qvfree(map_);
  }
  QVFLICREADER(const QVFLICREADER&) = delete;
  QVFLICREADER& operator=(const QVFLICREADER&) = delete;

  int16_t OPEN(int16_t mode) override;
  void CLOSE() override {
    if (access_) access_->CLOSE();
  }
  int16_t REOPEN() override { return access_ ? access_->REOPEN() : 0; }
  void SUSPEND() override {
    if (access_) access_->SUSPEND();
  }
  int32_t STEPFRAME(int32_t count) override;
  int16_t READROW(int32_t row, void* buffer) override;
  int16_t GETFIELD(int32_t field, void* value) override;

 private:
  bool ReadHeader();
  bool DecodeFrame();
  bool DecodeChunk(uint16_t type, ChunkData data);
  bool DecodeColours(ChunkData data, int32_t shift);
  bool DecodeByteRun(ChunkData data);
  bool DecodeByteDelta(ChunkData data);
  bool DecodeWordDelta(ChunkData data);
  // Bytes to a row of the frame from column x on, clipped at the row's end.
  void PutBytes(int32_t y, int64_t x, const uint8_t* bytes, int64_t count);
  void PutRun(int32_t y, int64_t x, uint8_t value, int64_t count);

  uint8_t* frame_ = nullptr;  // width x height bytes, rows top first
  uint8_t* map_ = nullptr;    // 256 entries of red, green, blue
  QVFILEACCESS* access_;
  bool headerRead_ = false;
  bool flc_ = false;
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t delay_ = 0;  // milliseconds
  int32_t frameCount_ = 0;
  int32_t current_ = 0;     // the number of the frame in the buffer
  int32_t nextNumber_ = 1;  // the number of the frame at nextOffset_
  int64_t offset1_ = 0;
  int64_t offset2_ = 0;  // 0 until known
  int64_t nextOffset_ = 0;
  int64_t ringOffset_ = -1;
  int32_t aspectX_ = 0;
  int32_t aspectY_ = 0;
};

int16_t QVFLICREADER::OPEN(int16_t mode) {
  if (mode != QVFORMAT_READ || !access_ || !access_->OPEN(QVFORMAT_READ)) return 0;
  if (headerRead_) return 1;
  if (!ReadHeader()) {
    access_->CLOSE();
    qvfree(frame_);
    frame_ = nullptr;
    qvfree(map_);
    map_ = nullptr;
    return 0;
  }
  headerRead_ = true;
  return 1;
}

// Takes the file header and decodes frame 1. Refused: another magic, no frames, an empty frame or
// one larger than the reader keeps, and a first frame that cannot be decoded.
bool QVFLICREADER::ReadHeader() {
  uint8_t header[kFileHeaderBytes];
  if (access_->SEEK(0, QVSEEK_BASE) != 0 || !qv::ReadExactly(access_, header, kFileHeaderBytes)) return false;
  qv::LittleEndianBytes h(header, sizeof header);
  const uint16_t magic = h.U16(kMagicAt);
  if (magic != kMagicFli && magic != kMagicFlc) return false;
  flc_ = magic == kMagicFlc;
  frameCount_ = h.U16(kFramesAt);
  width_ = h.U16(kWidthAt);
  height_ = h.U16(kHeightAt);
  if (frameCount_ == 0 || width_ == 0 || height_ == 0 || int64_t(width_) * height_ > kMaxFramePixels)
    return false;
  aspectX_ = h.U16(kAspectXAt);
  aspectY_ = h.U16(kAspectYAt);
  if (flc_) {
    delay_ = h.S32(kSpeedAt);
    offset1_ = h.U32(kFrame1At);
    offset2_ = h.U32(kFrame2At);
    if (offset1_ == 0) offset1_ = kFileHeaderBytes;
  } else {
    delay_ = int32_t(uint32_t(h.U16(kSpeedAt)) * 1000 / 70);
    offset1_ = kFileHeaderBytes;
    offset2_ = 0;  // known once frame 1 was read
  }
  frame_ = static_cast<uint8_t*>(qvcalloc((size_t(width_) * size_t(height_) + 3) / 4 * 4));
  map_ = static_cast<uint8_t*>(qvcalloc(kMapBytes));
  if (!frame_ || !map_) return false;
  current_ = 0;
  nextNumber_ = 1;
  nextOffset_ = offset1_;
  ringOffset_ = -1;
  return DecodeFrame();
}

// Decodes the frame at the next offset into the buffer and moves on: after frame 1 to frame 2,
// after the last frame to the ring frame (which shows frame 1 again), after any other frame to the
// one that follows it. A frame that does not lie inside the file, a wrong magic or a chunk that
// runs out of its frame fails.
bool QVFLICREADER::DecodeFrame() {
  const int64_t fileSize = access_->SIZE();
  const int64_t at = nextOffset_;
  uint8_t header[kFrameHeaderBytes];
  if (at < kFileHeaderBytes || at + kFrameHeaderBytes > fileSize ||
      access_->SEEK(int32_t(at), QVSEEK_BASE) != at || !qv::ReadExactly(access_, header, kFrameHeaderBytes))
    return false;
  qv::LittleEndianBytes h(header, sizeof header);
  const int64_t size = h.U32(0);
  if (h.U16(4) != kFrameMagic || size < kFrameHeaderBytes || at + size > fileSize) return false;
  const int32_t chunks = h.U16(6);
  int64_t chunkAt = at + kFrameHeaderBytes;
  const int64_t end = at + size;
  for (int32_t c = 0; c < chunks && chunkAt + kChunkHeaderBytes <= end; ++c) {
    uint8_t chunkHeader[kChunkHeaderBytes];
    if (access_->SEEK(int32_t(chunkAt), QVSEEK_BASE) != chunkAt ||
        !qv::ReadExactly(access_, chunkHeader, kChunkHeaderBytes))
      return false;
    qv::LittleEndianBytes ch(chunkHeader, sizeof chunkHeader);
    const int64_t chunkSize = ch.U32(0);
    const uint16_t type = ch.U16(4);
    if (chunkSize < kChunkHeaderBytes || chunkAt + chunkSize > end) return false;
    const int64_t dataBytes = chunkSize - kChunkHeaderBytes;
    const bool known = type == kColour256 || type == kWordDelta || type == kColour64 || type == kByteDelta ||
                       type == kBlack || type == kByteRun || type == kCopy;
    if (known) {
      auto* data = static_cast<uint8_t*>(qvmalloc(size_t(dataBytes) + 1));
      if (!data) return false;
      const bool decoded =
          qv::ReadExactly(access_, data, int32_t(dataBytes)) && DecodeChunk(type, ChunkData(data, dataBytes));
      qvfree(data);
      if (!decoded) return false;
    }
    chunkAt += chunkSize;
  }

  current_ = nextNumber_;
  if (at == offset1_ && offset2_ == 0) offset2_ = at + size;
  if (current_ == frameCount_) {
    // The ring frame follows the last frame; with one frame it follows itself.
    if (at != ringOffset_) ringOffset_ = at + size;
    nextOffset_ = ringOffset_;
    nextNumber_ = 1;
  } else if (current_ == 1) {
    nextOffset_ = offset2_;
    nextNumber_ = 2;
  } else {
    nextOffset_ = at + size;
    nextNumber_ = current_ + 1;
  }
  return true;
}

bool QVFLICREADER::DecodeChunk(uint16_t type, ChunkData data) {
  switch (type) {
    case kColour256:
      return DecodeColours(data, 0);
    case kColour64:
      return DecodeColours(data, 2);
    case kByteRun:
      return DecodeByteRun(data);
    case kByteDelta:
      return DecodeByteDelta(data);
    case kWordDelta:
      return DecodeWordDelta(data);
    case kBlack:
      std::memset(frame_, 0, size_t(width_) * size_t(height_));
      return true;
    case kCopy: {
      const int64_t pixels = int64_t(width_) * height_;
      const int64_t n = data.Left() < pixels ? data.Left() : pixels;
      std::memcpy(frame_, data.Take(n), size_t(n));
      return true;
    }
    default:
      return true;
  }
}

void QVFLICREADER::PutBytes(int32_t y, int64_t x, const uint8_t* bytes, int64_t count) {
  if (y < 0 || y >= height_ || x >= width_) return;
  const int64_t n = x + count <= width_ ? count : width_ - x;
  std::memcpy(frame_ + int64_t(y) * width_ + x, bytes, size_t(n));
}

void QVFLICREADER::PutRun(int32_t y, int64_t x, uint8_t value, int64_t count) {
  if (y < 0 || y >= height_ || x >= width_) return;
  const int64_t n = x + count <= width_ ? count : width_ - x;
  std::memset(frame_ + int64_t(y) * width_ + x, value, size_t(n));
}

// Packets of entries to skip and entries to change (0 meaning 256); entries past the 256th are
// dropped. 64-level components are 6 bits, made 8 bits by 4.
bool QVFLICREADER::DecodeColours(ChunkData data, int32_t shift) {
  uint16_t packets;
  if (!data.U16(packets)) return false;
  int32_t index = 0;
  for (int32_t p = 0; p < packets; ++p) {
    uint8_t skip, count;
    if (!data.U8(skip) || !data.U8(count)) return false;
    index += skip;
    const int32_t entries = count == 0 ? 256 : count;
    const uint8_t* colours = data.Take(int64_t(entries) * 3);
    if (!colours) return false;
    for (int32_t e = 0; e < entries; ++e, ++index) {
      if (index >= 256) continue;
      for (int32_t c = 0; c < 3; ++c)
        map_[3 * index + c] = shift ? uint8_t((colours[3 * e + c] & 0x3F) << shift) : colours[3 * e + c];
    }
  }
  return true;
}

// Every row: a packet count (not needed: a row ends when it is full), then packets; a count of 0
// or more repeats the next byte, a negative count copies that many bytes.
bool QVFLICREADER::DecodeByteRun(ChunkData data) {
  for (int32_t y = 0; y < height_; ++y) {
    uint8_t ignored;
    if (!data.U8(ignored)) return false;
    for (int64_t x = 0; x < width_;) {
      int32_t count;
      if (!data.S8(count)) return false;
      if (count >= 0) {
        uint8_t value;
        if (!data.U8(value)) return false;
        PutRun(y, x, value, count);
        x += count;
      } else {
        const uint8_t* bytes = data.Take(-count);
        if (!bytes) return false;
        PutBytes(y, x, bytes, -count);
        x += -count;
      }
    }
  }
  return true;
}

// A first row and a row count; per row a packet count and packets of a column skip and a count:
// positive copies that many bytes, negative repeats one byte.
bool QVFLICREADER::DecodeByteDelta(ChunkData data) {
  uint16_t first, rows;
  if (!data.U16(first) || !data.U16(rows)) return false;
  for (int32_t r = 0; r < rows; ++r) {
    const int32_t y = first + r;
    uint8_t packets;
    if (!data.U8(packets)) return false;
    int64_t x = 0;
    for (int32_t p = 0; p < packets; ++p) {
      uint8_t skip;
      int32_t count;
      if (!data.U8(skip) || !data.S8(count)) return false;
      x += skip;
      if (count >= 0) {
        const uint8_t* bytes = data.Take(count);
        if (!bytes) return false;
        PutBytes(y, x, bytes, count);
        x += count;
      } else {
        uint8_t value;
        if (!data.U8(value)) return false;
        PutRun(y, x, value, -count);
        x += -count;
      }
    }
  }
  return true;
}

// A count of rows with packets; for each, words until its packet count: 11 in the top bits skips
// -word rows, 10 puts the low byte into the row's last pixel, 00 is the packet count. Packets are a
// column skip in bytes and a count: positive copies that many words, negative repeats one word.
bool QVFLICREADER::DecodeWordDelta(ChunkData data) {
  uint16_t lines;
  if (!data.U16(lines)) return false;
  int32_t y = 0;
  for (int32_t line = 0; line < lines;) {
    uint16_t word;
    if (!data.U16(word)) return false;
    const uint16_t op = word & 0xC000;
    if (op == 0xC000) {
      y += 0x10000 - word;  // -word rows
      if (y >= height_) return true;
      continue;
    }
    if (op == 0x8000) {
      if (y < height_) frame_[int64_t(y) * width_ + width_ - 1] = uint8_t(word);
      continue;
    }
    if (op == 0x4000) return false;
    if (y >= height_) return true;  // rows past the frame's end change nothing
    int64_t x = 0;
    for (int32_t p = 0; p < word; ++p) {
      uint8_t skip;
      int32_t count;
      if (!data.U8(skip) || !data.S8(count)) return false;
      x += skip;
      if (count >= 0) {
        const uint8_t* bytes = data.Take(int64_t(count) * 2);
        if (!bytes) return false;
        PutBytes(y, x, bytes, int64_t(count) * 2);
        x += int64_t(count) * 2;
      } else {
        const uint8_t* pair = data.Take(2);
        if (!pair) return false;
        for (int32_t i = 0; i < -count; ++i, x += 2) PutBytes(y, x, pair, 2);
      }
    }
    ++y;
    ++line;
  }
  return true;
}

int32_t QVFLICREADER::STEPFRAME(int32_t count) {
  if (!headerRead_ || count < 0) return 0;
  for (int32_t i = 0; i < count; ++i)
    if (!DecodeFrame()) return 0;
  return current_;
}

int16_t QVFLICREADER::READROW(int32_t row, void* buffer) {
  if (!headerRead_ || !buffer || row < 0 || row >= height_) return 0;
  std::memcpy(buffer, frame_ + int64_t(row) * width_, size_t(width_));
  return 1;
}

int16_t QVFLICREADER::GETFIELD(int32_t field, void* value) {
  if (!headerRead_) return 0;
  switch (field) {
    case QVFIELD_IMAGEWIDTH:
      return qv::PutFieldInteger(value, width_);
    case QVFIELD_IMAGEHEIGHT:
      return qv::PutFieldInteger(value, height_);
    case QVFIELD_BITSPERSAMPLE:
      return qv::PutFieldInteger(value, 8);
    case QVFIELD_COMPRESSION:
      return qv::PutFieldPointer(value, flc_ ? kFlcCompression : kFliCompression);
    case QVFIELD_PHOTOMETRIC:
      return qv::PutFieldInteger(value, QVPHOTOMETRIC_PALETTE);
    case QVFIELD_COLORMAP:
      return qv::PutFieldPointer(value, map_);
    case QVFIELD_MAPCOMPONENTORDER:
      return qv::PutFieldInteger(value, QVMAPORDER_RGB);
    case QVFIELD_FRAMEDELAY:
      return qv::PutFieldInteger(value, delay_);
    case QVFIELD_FRAMECOUNT:
      return qv::PutFieldInteger(value, frameCount_);
    case QVFIELD_PIXELASPECTX:
      return qv::PutFieldInteger(value, aspectX_);
    case QVFIELD_PIXELASPECTY:
      return qv::PutFieldInteger(value, aspectY_);
    default:
      return 0;
  }
}

namespace {

class FlicReaderAnalyzer : public qv::ModuleAnalyzer {
 public:
  FlicReaderAnalyzer() : ModuleAnalyzer(kIdentity) {}
  QVFORMATOBJECT* NEWREADER(QVFILEACCESS* access) override { return new QVFLICREADER(access); }

 protected:
  int32_t MAGICBYTES() override { return 6; }
  int16_t TESTMAGIC(const uint8_t* start, int32_t) override {
    const uint16_t magic = uint16_t(start[4] | start[5] << 8);
    return magic == kMagicFli || magic == kMagicFlc ? QVACCEPT_YES : QVACCEPT_NO;
  }
};

}  // namespace

QV_MODULE_EXPORT const char* MODULEIDENTIFY(int16_t n) { return qv::ModuleIdentify(kIdentity, n); }
QV_MODULE_EXPORT QVFILEANALYZER* NEWQVFILEANALYZER() { return new FlicReaderAnalyzer; }
