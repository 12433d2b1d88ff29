// The GIF writer module (qvgifw16): 8-bit palette and grey images as GIF87a files with one
// non-interlaced image. The first row writes the header, the colour table and the image
// descriptor and starts the LZW encoder; CLOSE ends the code stream and the file. All encoder
// state lives in the writer object, so files can be written side by side.
#include <cstring>

#include "gif.h"

namespace {

using namespace qv::gif;

const char kCredits[] =
    "QV 16 Bit GIF File Writer\n"
    "GIF87a files of 8-bit palette and grey images.";

const qv::ModuleIdentity kIdentity = {
    QVSERVICE_WRITER, kShortName, "Compuserve GIF87a Writer", "QV 16 Bit GIF File Writer",
    kCredits,         kExtensions};

const char* const kCompressions[] = {kCodecName, nullptr};

constexpr int32_t kHashSize = 5003;    // a prime above 4096 codes: the table stays under 82% full
constexpr int32_t kPacketBytes = 254;  // a sub-block is written once it holds this many bytes
constexpr int32_t kMaxSide = 0xFFFF;

bool PairFits(int32_t bits, int32_t photometric) {
  return bits == 8 && (photometric == QVPHOTOMETRIC_WHITEISZERO || photometric == QVPHOTOMETRIC_BLACKISZERO ||
                       photometric == QVPHOTOMETRIC_PALETTE);
}

// The encoder's string table: a key (pixel << 12 | prefix code) per slot, -1 when empty, and the
// code of that string.
struct HashTable {
  int32_t key[kHashSize];
  uint16_t code[kHashSize];
};

}  // namespace

// The writer's format object over one borrowed channel.
class QVGIFWRITER : public QVFORMATOBJECT {
 public:
  explicit QVGIFWRITER(QVFILEACCESS* access) : access_(access) {}
  ~QVGIFWRITER() override { CLOSE(); }
  QVGIFWRITER(const QVGIFWRITER&) = delete;
  QVGIFWRITER& operator=(const QVGIFWRITER&) = delete;

  int16_t OPEN(int16_t mode) override;
  void CLOSE() override;
  int16_t GETFIELD(int32_t field, void* value) override {
    return field == QVFIELD_COMPRESSION ? qv::PutFieldPointer(value, kCodecName) : 0;
  }
  int16_t WRITEROW(int32_t row, const void* data) override;
  int16_t SETFIELD(int32_t field, const void* value) override;
  int16_t ALLOWEDVALUES(int32_t field, void* value) override;

 private:
  bool WriteHeader();
  void ClearHash() { std::memset(hash_->key, 0xFF, sizeof hash_->key); }
  void Encode(uint8_t pixel);
  void Output(int32_t code);
  void FlushPacket();

  bool started_ = false;
  bool headerFailed_ = false;
  bool writeFailed_ = false;
  uint8_t* table_ = nullptr;  // 256 entries of red, green, blue, or null
  QVFILEACCESS* access_;
  bool open_ = false;
  int32_t rowBytes_ = 0;
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t bits_ = -1;
  int32_t photometric_ = -1;
  // Encoder state.
  int32_t prefix_ = 0;  // the code of the string matched so far
  int32_t hashShift_ = 0;
  bool clearFlag_ = false;
  int32_t nextFree_ = 0;
  int32_t codeWidth_ = 0;
  int32_t initialWidth_ = 0;
  int32_t maxCode_ = 0;
  int32_t clearCode_ = 0;
  int32_t endCode_ = 0;
  HashTable* hash_ = nullptr;
  uint32_t accumulator_ = 0;
  int32_t accumulatorBits_ = 0;
  uint8_t packet_[kMaxSubBlock + 1] = {};
  int32_t packetBytes_ = 0;
};

int16_t QVGIFWRITER::OPEN(int16_t mode) {
  if (mode != QVFORMAT_WRITE || !access_) return 0;
  if (!open_) open_ = access_->OPEN(QVFORMAT_WRITE) != 0;
  return open_ ? 1 : 0;
}

int16_t QVGIFWRITER::SETFIELD(int32_t field, const void* value) {
  if (!value) return 0;
  const QVFIELDVALUE cell = qv::GetField(value);
  const bool geometry = field == QVFIELD_IMAGEWIDTH || field == QVFIELD_IMAGEHEIGHT ||
                        field == QVFIELD_BITSPERSAMPLE || field == QVFIELD_PHOTOMETRIC;
  if (geometry && started_) return 0;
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
    case QVFIELD_COLORMAP:
      if (bits_ < 1 || bits_ > 8 || !cell.pointer) return 0;
      if (!table_) table_ = static_cast<uint8_t*>(qvcalloc(kMapBytes));
      if (!table_) return 0;
      std::memcpy(table_, cell.pointer, size_t(3) << bits_);
      return 1;
    default:
      return 0;
  }
}

int16_t QVGIFWRITER::ALLOWEDVALUES(int32_t field, void* value) {
  switch (field) {
    case QVFIELD_COMPRESSION:
      return qv::PutFieldPointer(value, kCompressions);
    case QVFIELD_MAPCOMPONENTORDER:
      return qv::PutFieldInteger(value, QVMAPORDER_RGB);
    default:
      return 0;
  }
}

// The signature, screen descriptor, colour table (a grey ramp when none was given: black first for
// black-is-zero images, white first otherwise) and image descriptor; then the encoder starts with
// a clear code.
bool QVGIFWRITER::WriteHeader() {
  if (!PairFits(bits_, photometric_) || width_ <= 0 || height_ <= 0 || width_ > kMaxSide ||
      height_ > kMaxSide)
    return false;
  rowBytes_ = int32_t((int64_t(width_) * bits_ + 7) / 8);
  hash_ = static_cast<HashTable*>(qvmalloc(sizeof(HashTable)));
  if (!hash_) return false;
  if (!table_) {
    table_ = static_cast<uint8_t*>(qvmalloc(kMapBytes));
    if (!table_) return false;
    for (int32_t i = 0; i < 256; ++i)
      std::memset(table_ + 3 * i, photometric_ == QVPHOTOMETRIC_BLACKISZERO ? i : 255 - i, 3);
  }
  uint8_t head[13 + kMapBytes + 11];
  std::memcpy(head, "GIF87a", 6);
  qv::PutLE16(head + 6, uint16_t(width_));
  qv::PutLE16(head + 8, uint16_t(height_));
  head[10] = uint8_t(0x80 | ((bits_ - 1) & 3) << 5 | (bits_ - 1));
  head[11] = 0;  // background
  head[12] = 0;  // aspect
  const int32_t tableBytes = 3 << bits_;
  std::memcpy(head + 13, table_, size_t(tableBytes));
  uint8_t* image = head + 13 + tableBytes;
  image[0] = kImage;
  qv::PutLE16(image + 1, 0);
  qv::PutLE16(image + 3, 0);
  qv::PutLE16(image + 5, uint16_t(width_));
  qv::PutLE16(image + 7, uint16_t(height_));
  image[9] = 0;
  image[10] = uint8_t(bits_);  // the minimum code size
  if (!qv::WriteExactly(access_, head, 13 + tableBytes + 11)) return false;

  initialWidth_ = bits_ + 1;
  codeWidth_ = initialWidth_;
  clearCode_ = 1 << bits_;
  endCode_ = clearCode_ + 1;
  nextFree_ = clearCode_ + 2;
  maxCode_ = (1 << codeWidth_) - 1;
  accumulator_ = 0;
  accumulatorBits_ = 0;
  packetBytes_ = 0;
  clearFlag_ = false;
  // The slot of a string: the pixel shifted so that it spreads over the table, XOR the prefix.
  int32_t doublings = 0;
  for (int32_t size = kHashSize; size < 65536; size *= 2) ++doublings;
  hashShift_ = 8 - doublings;
  ClearHash();
  Output(clearCode_);
  return true;
}

// Writes the packet as one data sub-block.
void QVGIFWRITER::FlushPacket() {
  if (packetBytes_ == 0) return;
  uint8_t block[kMaxSubBlock + 1];
  block[0] = uint8_t(packetBytes_);
  std::memcpy(block + 1, packet_, size_t(packetBytes_));
  if (!qv::WriteExactly(access_, block, packetBytes_ + 1)) writeFailed_ = true;
  packetBytes_ = 0;
}

// Packs the code above the bits still waiting, least significant bit first, then widens the codes
// once the next free code no longer fits (or narrows them again after a clear).
void QVGIFWRITER::Output(int32_t code) {
  accumulator_ &= (uint32_t(1) << accumulatorBits_) - 1;
  accumulator_ |= uint32_t(code) << accumulatorBits_;
  accumulatorBits_ += codeWidth_;
  while (accumulatorBits_ >= 8) {
    packet_[packetBytes_++] = uint8_t(accumulator_);
    accumulator_ >>= 8;
    accumulatorBits_ -= 8;
    if (packetBytes_ >= kPacketBytes) FlushPacket();
  }
  if (nextFree_ > maxCode_ || clearFlag_) {
    if (clearFlag_) {
      codeWidth_ = initialWidth_;
      maxCode_ = (1 << codeWidth_) - 1;
      clearFlag_ = false;
    } else {
      ++codeWidth_;
      maxCode_ = codeWidth_ == kMaxCodeWidth ? kTableSize : (1 << codeWidth_) - 1;
    }
  }
  if (code == endCode_) {
    while (accumulatorBits_ > 0) {
      packet_[packetBytes_++] = uint8_t(accumulator_);
      accumulator_ >>= 8;
      accumulatorBits_ -= 8;
      if (packetBytes_ >= kPacketBytes) FlushPacket();
    }
    accumulatorBits_ = 0;
    FlushPacket();
  }
}

// One pixel: the string matched so far grows by it when the table holds that string; otherwise its
// code goes out, the pixel starts a new string, and the longer string takes the next free code (or,
// with the table full, the table is emptied and a clear code goes out).
void QVGIFWRITER::Encode(uint8_t pixel) {
  const int32_t key = int32_t(pixel) << kMaxCodeWidth | prefix_;
  int32_t i = int32_t(pixel) << hashShift_ ^ prefix_;
  HashTable& h = *hash_;
  if (h.key[i] == key) {
    prefix_ = h.code[i];
    return;
  }
  if (h.key[i] >= 0) {
    const int32_t step = i == 0 ? 1 : kHashSize - i;
    do {
      i -= step;
      if (i < 0) i += kHashSize;
      if (h.key[i] == key) {
        prefix_ = h.code[i];
        return;
      }
    } while (h.key[i] > 0);
  }
  Output(prefix_);
  prefix_ = pixel;
  if (nextFree_ < kTableSize) {
    h.code[i] = uint16_t(nextFree_++);
    h.key[i] = key;
  } else {
    ClearHash();
    nextFree_ = clearCode_ + 2;
    clearFlag_ = true;
    Output(clearCode_);
  }
}

// Rows are encoded in call order: the first pixel of the first row starts the first string.
int16_t QVGIFWRITER::WRITEROW(int32_t, const void* data) {
  if (!open_ || !data || headerFailed_) return 0;
  const auto* in = static_cast<const uint8_t*>(data);
  int32_t x = 0;
  if (!started_) {
    if (!WriteHeader()) {
      headerFailed_ = true;
      return 0;
    }
    started_ = true;
    prefix_ = in[0];
    x = 1;
  }
  for (; x < rowBytes_; ++x) Encode(in[x]);
  return writeFailed_ ? 0 : 1;
}

void QVGIFWRITER::CLOSE() {
  if (!open_) return;
  if (started_) {
    Output(prefix_);
    Output(endCode_);
    const uint8_t end[2] = {0x00, kTrailer};
    qv::WriteExactly(access_, end, 2);
  }
  access_->CLOSE();
  open_ = false;
  qvfree(table_);
  table_ = nullptr;
  qvfree(hash_);
  hash_ = nullptr;
}

namespace {

class GifWriterAnalyzer : public qv::ModuleAnalyzer {
 public:
  GifWriterAnalyzer() : ModuleAnalyzer(kIdentity) {}
  QVFORMATOBJECT* NEWWRITER(QVFILEACCESS* access) override { return new QVGIFWRITER(access); }
};

}  // namespace

QV_MODULE_EXPORT const char* MODULEIDENTIFY(int16_t n) { return qv::ModuleIdentify(kIdentity, n); }
QV_MODULE_EXPORT QVFILEANALYZER* NEWQVFILEANALYZER() { return new GifWriterAnalyzer; }
