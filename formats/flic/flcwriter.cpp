// The FLC writer module (qvflcw16): FLC animations of 8-bit palette frames. The first frame is
// written as its colour map and byte runs, every later frame as the changes of its colour map and
// a word delta against the frame before; the writer's destructor ends the file with the ring frame
// (back to the first frame) and the final header. Frames follow each other with STEPFRAME(1).
#include <cstring>

#include "flic.h"

namespace {

using namespace qv::flic;

const char kCredits[] =
    "QV 16 bit FLIC File Writer\n"
    "FLC animations of 8-bit frames.";

const char* const kExtensions[] = {"flc", nullptr};

const qv::ModuleIdentity kIdentity = {
    QVSERVICE_WRITER, kShortName, "Brevant Limner FLC Writer", "QV 16 bit FLIC File Writer",
    kCredits,         kExtensions};

const char* const kCompressions[] = {kFlcCompression, nullptr};

// A word delta's packet count is a 14-bit number: rows of this width cannot need more packets.
constexpr int32_t kMaxWidth = 16384;
constexpr int32_t kMaxSkipRows = 0x4000;  // one skip word moves at most this many rows
constexpr int32_t kMaxFrames = 0xFFFF;

}  // namespace

// The writer's format object over one borrowed channel. All its state is its own, so several
// animations can be written side by side.
class QVFLCWRITER : public QVFORMATOBJECT {
 public:
  explicit QVFLCWRITER(QVFILEACCESS* access) : access_(access) {}
  ~QVFLCWRITER() override;
  QVFLCWRITER(const QVFLCWRITER&) = delete;
  QVFLCWRITER& operator=(const QVFLCWRITER&) = delete;

  int16_t OPEN(int16_t mode) override;
  // Does nothing: further frames may follow; the destructor finishes the file.
  void CLOSE() override {}
  int32_t STEPFRAME(int32_t count) override;
  int16_t GETFIELD(int32_t field, void* value) override {
    return field == QVFIELD_COMPRESSION ? qv::PutFieldPointer(value, kFlcCompression) : 0;
  }
  int16_t WRITEROW(int32_t row, const void* data) override;
  int16_t SETFIELD(int32_t field, const void* value) override;
  int16_t ALLOWEDVALUES(int32_t field, void* value) override;

 private:
  bool Start();
  bool Put(const uint8_t* bytes, int64_t count);
  bool PutAt(int64_t at, const uint8_t* bytes, int32_t count);
  bool BeginFrame();
  bool FinishFrame();
  bool AddColourChunk(const uint8_t* colours);
  bool WriteDeltaRow(int32_t y, const uint8_t* row);
  bool CloseChunk();
  int32_t CodeByteRun(const uint8_t* row, uint8_t* out) const;
  int32_t CodeWordDelta(const uint8_t* row, const uint8_t* before, uint8_t* out) const;
  void Finish();

  QVFILEACCESS* access_;
  bool open_ = false;
  bool started_ = false;  // the file header and frame 1's colour map are written
  bool failed_ = false;
  uint8_t* shown_ = nullptr;              // the frame a player shows after the frames written so far
  uint8_t* first_ = nullptr;              // frame 1, for the ring frame
  uint8_t* coded_ = nullptr;              // one coded row
  uint8_t palette_[kMapBytes] = {};       // the colour map a player holds now
  uint8_t firstPalette_[kMapBytes] = {};  // frame 1's
  bool paletteSet_ = false;
  int32_t photometric_ = -1;
  int32_t aspectX_ = 0;
  int32_t aspectY_ = 0;
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t delay_ = kDefaultDelay;
  uint8_t header_[kFileHeaderBytes] = {};
  int32_t frameIndex_ = 0;  // 0 for frame 1
  int32_t framesDone_ = 0;
  int32_t nextRow_ = 0;
  int64_t end_ = 0;  // where the next bytes go
  // The frame being written: where it starts (-1: not begun), its size and chunk count.
  int64_t frameAt_ = -1;
  int64_t frameSize_ = 0;
  int32_t chunks_ = 0;
  // The last finished frame, which a colour map given before STEPFRAME still joins.
  int64_t lastFrameAt_ = -1;
  int64_t lastFrameSize_ = 0;
  int32_t lastChunks_ = 0;
  // The pixel chunk being written (-1: none), its size and its count of rows with packets.
  int64_t chunkAt_ = -1;
  int64_t chunkSize_ = 0;
  int32_t chunkRows_ = 0;
  int32_t rowsToSkip_ = 0;
  int64_t frame2At_ = 0;
};

QVFLCWRITER::~QVFLCWRITER() {
  if (started_ && open_) Finish();
  if (open_) access_->CLOSE();
  qvfree(shown_);
  qvfree(first_);
  qvfree(coded_);
}

int16_t QVFLCWRITER::OPEN(int16_t mode) {
  if (mode != QVFORMAT_WRITE || !access_) return 0;
  if (!open_) open_ = access_->OPEN(QVFORMAT_WRITE) != 0;
  return open_ ? 1 : 0;
}

int16_t QVFLCWRITER::SETFIELD(int32_t field, const void* value) {
  if (!value) return 0;
  const QVFIELDVALUE cell = qv::GetField(value);
  switch (field) {
    case QVFIELD_IMAGEWIDTH:
    case QVFIELD_IMAGEHEIGHT: {
      int32_t& side = field == QVFIELD_IMAGEWIDTH ? width_ : height_;
      // Every frame has the size of the first.
      if (started_) return cell.integer == side ? 1 : 0;
      side = cell.integer;
      return 1;
    }
    case QVFIELD_BITSPERSAMPLE:
      return cell.integer == 8 ? 1 : 0;
    case QVFIELD_COMPRESSION:
      return cell.integer == 0 ? 1 : 0;
    case QVFIELD_PHOTOMETRIC:
      photometric_ = cell.integer;
      return photometric_ == QVPHOTOMETRIC_PALETTE ? 1 : 0;
    case QVFIELD_SAMPLESPERPIXEL:
      return cell.integer == 1 ? 1 : 0;
    case QVFIELD_COLORMAP: {
      if (!cell.pointer) return 0;
      const auto* colours = static_cast<const uint8_t*>(cell.pointer);
      if (!started_) {
        // Before the first row the map is frame 1's, whatever came before.
        std::memcpy(palette_, colours, kMapBytes);
        std::memcpy(firstPalette_, colours, kMapBytes);
        paletteSet_ = true;
        return 1;
      }
      // A frame whose rows are being written cannot take a chunk between them.
      if (nextRow_ != 0 || failed_) return 0;
      return AddColourChunk(colours) ? 1 : 0;
    }
    case QVFIELD_FRAMEDELAY:
      delay_ = cell.integer;
      return 1;
    case QVFIELD_PIXELASPECTX:
      aspectX_ = cell.integer & 0xFFFF;
      return 1;
    case QVFIELD_PIXELASPECTY:
      aspectY_ = cell.integer & 0xFFFF;
      return 1;
    default:
      return 0;
  }
}

int16_t QVFLCWRITER::ALLOWEDVALUES(int32_t field, void* value) {
  switch (field) {
    case QVFIELD_COMPRESSION:
      return qv::PutFieldPointer(value, kCompressions);
    case QVFIELD_MAPCOMPONENTORDER:
      return qv::PutFieldInteger(value, QVMAPORDER_RGB);
    default:
      return 0;
  }
}

// The next frame. Only after every row of the current one, so that the file's frame count is the
// count of frames it holds.
int32_t QVFLCWRITER::STEPFRAME(int32_t count) {
  if (count != 0 && count != 1) return 0;
  if (count == 1) {
    if (!started_ || nextRow_ != 0 || frameAt_ >= 0 || framesDone_ != frameIndex_ + 1 ||
        frameIndex_ + 1 >= kMaxFrames)
      return 0;
    ++frameIndex_;
  }
  return frameIndex_ + 1;
}

bool QVFLCWRITER::Put(const uint8_t* bytes, int64_t count) {
  if (failed_ || count < 0 || count > INT32_MAX) return false;
  if (!qv::WriteExactly(access_, bytes, int32_t(count))) {
    failed_ = true;
    return false;
  }
  end_ += count;
  return true;
}

// Writes over bytes already written (a header), then returns to the end.
bool QVFLCWRITER::PutAt(int64_t at, const uint8_t* bytes, int32_t count) {
  if (failed_) return false;
  if (access_->SEEK(int32_t(at), QVSEEK_BASE) != at || !qv::WriteExactly(access_, bytes, count) ||
      access_->SEEK(int32_t(end_), QVSEEK_BASE) != end_) {
    failed_ = true;
    return false;
  }
  return true;
}

// The file header and frame 1's colour map, before frame 1's first row.
bool QVFLCWRITER::Start() {
  if (photometric_ != QVPHOTOMETRIC_PALETTE || width_ <= 0 || height_ <= 0 || width_ > kMaxWidth ||
      height_ > 0xFFFF || int64_t(width_) * height_ > kMaxFramePixels)
    return false;
  const size_t frameBytes = (size_t(width_) * size_t(height_) + 3) / 4 * 4;
  shown_ = static_cast<uint8_t*>(qvcalloc(frameBytes));
  first_ = static_cast<uint8_t*>(qvcalloc(frameBytes));
  coded_ = static_cast<uint8_t*>(qvmalloc(size_t(width_) * 3 + 64));
  if (!shown_ || !first_ || !coded_) return false;
  if (!paletteSet_) {
    for (int32_t i = 0; i < 256; ++i) std::memset(palette_ + 3 * i, i, 3);
    std::memcpy(firstPalette_, palette_, kMapBytes);
  }
  std::memset(header_, 0, sizeof header_);
  qv::PutLE16(header_ + kMagicAt, kMagicFlc);
  qv::PutLE16(header_ + kFramesAt, 1);
  qv::PutLE16(header_ + kWidthAt, uint16_t(width_));
  qv::PutLE16(header_ + kHeightAt, uint16_t(height_));
  qv::PutLE16(header_ + kDepthAt, 8);
  qv::PutLE32(header_ + kSpeedAt, uint32_t(delay_));
  qv::PutLE16(header_ + kAspectXAt, uint16_t(aspectX_));
  qv::PutLE16(header_ + kAspectYAt, uint16_t(aspectY_));
  qv::PutLE32(header_ + kFrame1At, kFileHeaderBytes);
  end_ = 0;
  if (access_->SEEK(0, QVSEEK_BASE) != 0 || !Put(header_, kFileHeaderBytes) || !BeginFrame()) return false;
  // Frame 1's map whole: one packet of 256 entries.
  uint8_t chunk[kChunkHeaderBytes + 4 + kMapBytes];
  qv::PutLE32(chunk, sizeof chunk);
  qv::PutLE16(chunk + 4, kColour256);
  qv::PutLE16(chunk + 6, 1);
  chunk[8] = 0;  // skip
  chunk[9] = 0;  // 256 entries
  std::memcpy(chunk + 10, palette_, kMapBytes);
  if (!Put(chunk, sizeof chunk)) return false;
  frameSize_ += sizeof chunk;
  ++chunks_;
  return true;
}

bool QVFLCWRITER::BeginFrame() {
  frameAt_ = end_;
  frameSize_ = kFrameHeaderBytes;
  chunks_ = 0;
  const uint8_t blank[kFrameHeaderBytes] = {};
  return Put(blank, kFrameHeaderBytes);
}

bool QVFLCWRITER::FinishFrame() {
  uint8_t header[kFrameHeaderBytes] = {};
  qv::PutLE32(header, uint32_t(frameSize_));
  qv::PutLE16(header + 4, kFrameMagic);
  qv::PutLE16(header + 6, uint16_t(chunks_));
  if (!PutAt(frameAt_, header, kFrameHeaderBytes)) return false;
  lastFrameAt_ = frameAt_;
  lastFrameSize_ = frameSize_;
  lastChunks_ = chunks_;
  frameAt_ = -1;
  return true;
}

// A 256-level colour chunk of the entries that differ from the map a player holds now: runs of
// equal entries are skipped, runs of changed ones sent. Nothing when no entry changed. The chunk
// joins the frame being written, or the last finished one while the next has not begun.
bool QVFLCWRITER::AddColourChunk(const uint8_t* colours) {
  uint8_t chunk[kChunkHeaderBytes + 2 + 256 * 2 + kMapBytes];
  int32_t size = kChunkHeaderBytes + 2;
  int32_t packets = 0;
  int32_t last = 0;
  for (int32_t i = 0; i < 256;) {
    if (std::memcmp(colours + 3 * i, palette_ + 3 * i, 3) == 0) {
      ++i;
      continue;
    }
    int32_t j = i;
    while (j < 256 && std::memcmp(colours + 3 * j, palette_ + 3 * j, 3) != 0) ++j;
    chunk[size++] = uint8_t(i - last);
    chunk[size++] = uint8_t(j - i);  // 256 is written as 0
    std::memcpy(chunk + size, colours + 3 * i, size_t(j - i) * 3);
    size += (j - i) * 3;
    ++packets;
    last = i = j;
  }
  if (packets == 0) return true;
  qv::PutLE32(chunk, uint32_t(size));
  qv::PutLE16(chunk + 4, kColour256);
  qv::PutLE16(chunk + 6, uint16_t(packets));
  const bool rejoin = frameAt_ < 0 && framesDone_ == frameIndex_ + 1;
  if (rejoin) {
    frameAt_ = lastFrameAt_;
    frameSize_ = lastFrameSize_;
    chunks_ = lastChunks_;
  } else if (frameAt_ < 0 && !BeginFrame()) {
    return false;
  }
  if (!Put(chunk, size)) return false;
  frameSize_ += size;
  ++chunks_;
  std::memcpy(palette_, colours, kMapBytes);
  return rejoin ? FinishFrame() : true;
}

// Byte runs of one row: a packet count, then runs of equal bytes (up to 127) and literals (up to
// 128 bytes, negative counts). A run of two bytes between a literal and a single byte goes back
// into the literal, which costs nothing and saves a packet.
int32_t QVFLCWRITER::CodeByteRun(const uint8_t* row, uint8_t* out) const {
  int32_t size = 1;
  int32_t packets = 0;
  int32_t literalAt = -1;  // the count byte of the open literal
  int32_t literal = 0;
  int32_t closedAt = -1, runAt = -1;  // a two-byte run right after a literal, and that literal
  int32_t closedCount = 0;
  for (int32_t i = 0; i < width_;) {
    int32_t j = i + 1;
    while (j < width_ && row[j] == row[i]) ++j;
    int32_t n = j - i;
    if (n == 1) {
      if (runAt >= 0 && closedCount + 2 <= 128) {
        out[runAt] = out[runAt + 1];  // (2, v) becomes the literal bytes v, v
        literalAt = closedAt;
        literal = closedCount + 2;
        out[literalAt] = uint8_t(-literal);
        --packets;
        if (literal == 128) literalAt = -1;
      }
      runAt = -1;
      if (literalAt >= 0) {
        out[size++] = row[i];
        out[literalAt] = uint8_t(-++literal);
        if (literal == 128) literalAt = -1;
      } else {
        literalAt = size;
        out[size++] = uint8_t(-1);
        out[size++] = row[i];
        literal = 1;
        ++packets;
      }
    } else {
      const bool afterLiteral = literalAt >= 0;
      runAt = afterLiteral && n == 2 ? size : -1;
      closedAt = literalAt;
      closedCount = literal;
      literalAt = -1;
      while (n > 0) {
        const int32_t k = n < 127 ? n : 127;
        out[size++] = uint8_t(k);
        out[size++] = row[i];
        ++packets;
        n -= k;
      }
    }
    i = j;
  }
  out[0] = uint8_t(packets);
  return size;
}

// The packets of one changed row against the frame before, over 16-bit words: equal words are
// skipped (a skip of 256 bytes or more through empty packets of 255), runs of one changed word
// join a literal (up to 127 words), longer runs of one word become repeat packets (up to 128).
int32_t QVFLCWRITER::CodeWordDelta(const uint8_t* row, const uint8_t* before, uint8_t* out) const {
  const int32_t words = width_ / 2;
  auto word = [&](const uint8_t* r, int32_t i) { return uint32_t(r[2 * i] | r[2 * i + 1] << 8); };
  int32_t size = 2;
  int32_t packets = 0;
  int32_t skip = 0;  // bytes
  int32_t literalAt = -1;
  int32_t literal = 0;
  int32_t closedAt = -1, runAt = -1, closedCount = 0;
  auto flushSkip = [&]() {
    while (skip >= 256) {
      out[size++] = 255;
      out[size++] = 0;
      ++packets;
      skip -= 255;
    }
    const uint8_t bytes = uint8_t(skip);
    skip = 0;
    return bytes;
  };
  for (int32_t i = 0; i < words;) {
    if (word(row, i) == word(before, i)) {
      skip += 2;
      literalAt = runAt = -1;
      ++i;
      continue;
    }
    int32_t j = i + 1;
    while (j < words && word(row, j) != word(before, j) && word(row, j) == word(row, i)) ++j;
    int32_t n = j - i;
    if (n == 1) {
      if (runAt >= 0 && skip == 0 && closedCount + 2 <= 127) {
        // (0, -2, w) becomes the literal words w, w.
        out[runAt] = out[runAt + 2];
        out[runAt + 1] = out[runAt + 3];
        literalAt = closedAt;
        literal = closedCount + 2;
        out[literalAt] = uint8_t(literal);
        --packets;
        if (literal == 127) literalAt = -1;
      }
      runAt = -1;
      if (literalAt >= 0 && skip == 0) {
        out[size++] = row[2 * i];
        out[size++] = row[2 * i + 1];
        out[literalAt] = uint8_t(++literal);
        if (literal == 127) literalAt = -1;
      } else {
        out[size++] = flushSkip();
        literalAt = size;
        out[size++] = 1;
        out[size++] = row[2 * i];
        out[size++] = row[2 * i + 1];
        literal = 1;
        ++packets;
      }
    } else {
      const bool afterLiteral = literalAt >= 0 && skip == 0;
      closedAt = literalAt;
      closedCount = literal;
      literalAt = -1;
      runAt = -1;
      bool firstPacket = true;
      while (n > 0) {
        const int32_t k = n < 128 ? n : 128;
        if (firstPacket && afterLiteral && n == 2) runAt = size;  // its skip byte, 0 here
        out[size++] = flushSkip();
        out[size++] = uint8_t(-k);
        out[size++] = row[2 * i];
        out[size++] = row[2 * i + 1];
        ++packets;
        n -= k;
        firstPacket = false;
      }
    }
    i = j;
  }
  qv::PutLE16(out, uint16_t(packets));
  return size;
}

// One row of a later frame: nothing when it equals the row before (it joins the rows to skip);
// else the pending skip, the last pixel of an odd width, and the row's packets.
bool QVFLCWRITER::WriteDeltaRow(int32_t y, const uint8_t* row) {
  uint8_t* before = shown_ + int64_t(y) * width_;
  if (std::memcmp(row, before, size_t(width_)) == 0) {
    ++rowsToSkip_;
    return true;
  }
  if (chunkAt_ < 0) {
    chunkAt_ = end_;
    chunkSize_ = kChunkHeaderBytes + 2;
    chunkRows_ = 0;
    const uint8_t blank[kChunkHeaderBytes + 2] = {};
    if (!Put(blank, sizeof blank)) return false;
  }
  uint8_t lead[16];
  int32_t leadBytes = 0;
  while (rowsToSkip_ > 0) {
    const int32_t k = rowsToSkip_ < kMaxSkipRows ? rowsToSkip_ : kMaxSkipRows;
    qv::PutLE16(lead + leadBytes, uint16_t(0x10000 - k));
    leadBytes += 2;
    rowsToSkip_ -= k;
  }
  if (width_ % 2 == 1) {
    qv::PutLE16(lead + leadBytes, uint16_t(0x8000 | row[width_ - 1]));
    leadBytes += 2;
  }
  const int32_t size = CodeWordDelta(row, before, coded_);
  if (!Put(lead, leadBytes) || !Put(coded_, size)) return false;
  chunkSize_ += leadBytes + size;
  ++chunkRows_;
  std::memcpy(before, row, size_t(width_));
  return true;
}

// The open pixel chunk's header with its final size (and row count for a word delta); it joins
// the frame.
bool QVFLCWRITER::CloseChunk() {
  if (chunkAt_ < 0) return true;
  uint8_t header[kChunkHeaderBytes + 2];
  qv::PutLE32(header, uint32_t(chunkSize_));
  const bool delta = frameIndex_ > 0;
  qv::PutLE16(header + 4, delta ? kWordDelta : kByteRun);
  qv::PutLE16(header + 6, uint16_t(chunkRows_));
  if (!PutAt(chunkAt_, header, delta ? kChunkHeaderBytes + 2 : kChunkHeaderBytes)) return false;
  frameSize_ += chunkSize_;
  ++chunks_;
  chunkAt_ = -1;
  return true;
}

// Rows come in order, 0 to height - 1, for every frame.
int16_t QVFLCWRITER::WRITEROW(int32_t row, const void* data) {
  if (!open_ || !data || failed_ || row != nextRow_) return 0;
  if (!started_) {
    if (!Start()) {
      failed_ = true;
      return 0;
    }
    started_ = true;
  }
  if (framesDone_ > frameIndex_) return 0;  // this frame is complete: STEPFRAME comes first
  const auto* in = static_cast<const uint8_t*>(data);
  if (row == 0) {
    rowsToSkip_ = 0;
    if (frameAt_ < 0 && !BeginFrame()) return 0;
    if (frameIndex_ == 1) frame2At_ = frameAt_;
    if (frameIndex_ == 0) {
      chunkAt_ = end_;
      chunkSize_ = kChunkHeaderBytes;
      const uint8_t blank[kChunkHeaderBytes] = {};
      if (!Put(blank, sizeof blank)) return 0;
    }
  }
  if (frameIndex_ == 0) {
    const int32_t size = CodeByteRun(in, coded_);
    if (!Put(coded_, size)) return 0;
    chunkSize_ += size;
    std::memcpy(shown_ + int64_t(row) * width_, in, size_t(width_));
    std::memcpy(first_ + int64_t(row) * width_, in, size_t(width_));
  } else if (!WriteDeltaRow(row, in)) {
    return 0;
  }
  if (++nextRow_ == height_) {
    nextRow_ = 0;
    if (!CloseChunk() || !FinishFrame()) return 0;
    framesDone_ = frameIndex_ + 1;
    qv::PutLE16(header_ + kFramesAt, uint16_t(framesDone_));
  }
  return 1;
}

// The ring frame (the colour map and the rows of frame 1 as changes against the last frame), then
// the header again with the file's size, the frame count and frame 2's place.
void QVFLCWRITER::Finish() {
  if (failed_) return;
  if (nextRow_ != 0) {
    // A frame cut short keeps the rows it got, and counts.
    if (!CloseChunk() || !FinishFrame()) return;
    framesDone_ = frameIndex_ + 1;
  } else if (frameAt_ >= 0) {
    // A frame that got only a colour map counts as a frame of unchanged pixels.
    if (!FinishFrame()) return;
    framesDone_ = frameIndex_ + 1;
  }
  const int32_t frames = framesDone_;
  frameIndex_ = frames;  // the ring frame is a delta frame
  framesDone_ = frames;
  if (!BeginFrame()) return;
  if (frames == 1) frame2At_ = frameAt_;
  if (!AddColourChunk(firstPalette_)) return;
  rowsToSkip_ = 0;
  for (int32_t y = 0; y < height_; ++y)
    if (!WriteDeltaRow(y, first_ + int64_t(y) * width_)) return;
  if (!CloseChunk() || !FinishFrame()) return;
  qv::PutLE32(header_ + kSizeAt, uint32_t(end_));
  qv::PutLE16(header_ + kFramesAt, uint16_t(frames));
  qv::PutLE16(header_ + kFlagsAt, 3);
  qv::PutLE32(header_ + kSpeedAt, uint32_t(delay_));
  qv::PutLE32(header_ + kFrame2At, uint32_t(frame2At_));
  PutAt(0, header_, kFileHeaderBytes);
}

namespace {

class FlcWriterAnalyzer : public qv::ModuleAnalyzer {
 public:
  FlcWriterAnalyzer() : ModuleAnalyzer(kIdentity) {}
  QVFORMATOBJECT* NEWWRITER(QVFILEACCESS* access) override { return new QVFLCWRITER(access); }
};

}  // namespace

QV_MODULE_EXPORT const char* MODULEIDENTIFY(int16_t n) { return qv::ModuleIdentify(kIdentity, n); }
QV_MODULE_EXPORT QVFILEANALYZER* NEWQVFILEANALYZER() { return new FlcWriterAnalyzer; }
