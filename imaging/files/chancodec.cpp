// CompressionChanCodec: drives a one-row CompressionCodec over a strip or tile. Each PROCESS walks
// the caller's rows while a whole encoded row still fits the compressed buffer, and answers 2 when
// it needs a new compressed buffer, 3 when it needs the next rows and 4 when the strip is done.
// Decoded rows pass through the sample fix-up into the memory layout.
#include <algorithm>
#include <climits>
#include <cstring>

#include "qv/qvcodecregistry.h"

namespace {

char* CopyText(const char* text) {
  if (!text) return nullptr;
  size_t length = std::strlen(text);
  char* copy = static_cast<char*>(qvmalloc(length + 1));
  if (copy) std::memcpy(copy, text, length + 1);
  return copy;
}

int32_t Clamp32(int64_t value) {
  return value > INT32_MAX ? INT32_MAX : (value < INT32_MIN ? INT32_MIN : int32_t(value));
}

void DropFixup(QVSAMPLEFIXUP*& fixup) {
  if (!fixup) return;
  qv::FreeSampleFixupTable(*fixup);
  qvfree(fixup);
  fixup = nullptr;
}

}  // namespace

ChanCodec::~ChanCodec() {}

const QVSAMPLEFIXUP* ChanCodec::FIXUP() { return nullptr; }

CompressionChanCodec::CompressionChanCodec(CompressionCodec* owned, char* copiedName)
    : codec(owned), name(copiedName), isDecoder(owned->ISDECODER() ? 1 : 0) {}

CompressionChanCodec* CompressionChanCodec::WRAP(CompressionCodec* codec) {
  if (!codec) return nullptr;
  char* name = CopyText(codec->NAME());
  auto* chan = name ? new CompressionChanCodec(codec, name) : nullptr;
  if (!chan) {
    qvfree(name);
    delete codec;
  }
  return chan;
}

CompressionChanCodec::~CompressionChanCodec() {
  DropFixup(fixup);
  delete codec;
  qvfree(name);
}

void CompressionChanCodec::SETUP(const HUSPACE& space, QVPIXTYP type, const QVSAMPLEFIXUP* given) {
  DropFixup(fixup);
  auto* made = static_cast<QVSAMPLEFIXUP*>(qvcalloc(sizeof(QVSAMPLEFIXUP)));
  if (!made) return;
  if (given) {
    qv::CopySampleFixup(*given, *made);
  } else {
    const QVPIXTYPINFO& info = qv::PixTypInfo(type);
    int16_t kind = space.REP() ? space->KIND() : HUKIND_NONVISUAL;
    int16_t bits = int16_t(info.bands * info.bitsPerBand);
    QVMAKESAMPLEFIXUP(bits, kind == HUKIND_BITONAL ? -1 : 0, 0, kind, made);
  }
  fixup = made;
}

void CompressionChanCodec::BEGIN(QVSIZE size, int32_t perCall, int32_t buffer) {
  totalRows = size.first;
  pixelsPerRow = size.second;
  // At least one row per call, so that a call always moves on.
  rowsPerCall = perCall > 0 ? perCall : 1;
  bufferSize = buffer;
  rowsDone = 0;
  state = 1;
}

bool CompressionChanCodec::TakeRows(const QVBUFFER* rows) {
  walk = {};
  if (auto* memory = dynamic_cast<const QVMEMBUFFER*>(rows)) {
    walk = {static_cast<uint8_t*>(memory->data),
            memory->byteOffset,
            memory->bitOffset,
            memory->rows,
            memory->currentRow,
            memory->bytesPerRow};
  } else if (rows) {
    // Any other buffer offers its current row only.
    walk.data = static_cast<uint8_t*>(const_cast<void*>(rows->CONSTROW()));
    walk.rows = 1;
    walk.bytesPerRow = rows->BYTESPERROW();
  }
  int64_t inBuffer = walk.data ? std::max<int64_t>(0, int64_t(walk.rows) - walk.currentRow) : 0;
  rowsLeftInCall = int32_t(std::clamp<int64_t>(
      std::min<int64_t>({rowsPerCall, int64_t(totalRows) - rowsDone, inBuffer}), 0, INT32_MAX));
  if (rowsLeftInCall == 0) return true;
  // Rows are walked only when each one is wide enough for what the codec and the fix-up put there
  // or take from there.
  return walk.byteOffset >= 0 && walk.bitOffset >= 0 && walk.currentRow >= 0 &&
         int64_t(walk.bytesPerRow) - walk.bitOffset / 8 >= std::max<int64_t>(rowBytesNeeded, 1);
}

int16_t CompressionChanCodec::Answer(int16_t answer) {
  // An answer of 2 with rows still due and a buffer no larger than the largest encoded row would come
  // back on every call that follows, since no buffer of this size can take the next row: it fails.
  if (answer == QVCODEC_NEEDBUFFER && rowsLeftInCall > 0 && largestEncodedRow >= bufferSize) {
    answer = QVCODEC_FAILED;
  }
  state = answer;
  return answer;
}

int32_t CompressionChanCodec::CodecRemaining() {
  return std::clamp(codec->REMAINING(), 0, std::max(bufferSize, 0));
}

int16_t CompressionChanCodec::PROCESS(const QVBUFFER* rows, void* buffer) {
  if (!codec || !fixup || (state != 1 && state != 2 && state != 3)) return Answer(QVCODEC_FAILED);
  const int16_t entered = state;
  if (entered == 1) {
    // The run's geometry and the codec's set-up.
    runPixels = std::max(pixelsPerRow, 0);
    int32_t bits = std::max<int32_t>(isDecoder ? fixup->bitsIn : fixup->bitsOut, 0);
    int64_t rawRowBytes = (int64_t(runPixels) * bits + 7) / 8;
    rowBytesNeeded = rawRowBytes;
    if (isDecoder) rowBytesNeeded = std::max(rawRowBytes, qv::SampleFixupRowBytes(*fixup, runPixels));
    largestEncodedRow = std::max(codec->MAXENCODEDSIZE(Clamp32(rawRowBytes)), 0);
    codec->SETUP(runPixels, bits);
  }
  if (entered == 1 || entered == 3) {
    // New rows.
    if (!TakeRows(rows)) return Answer(QVCODEC_FAILED);
    if (entered == 3 && largestEncodedRow >= bytesRemaining) return Answer(QVCODEC_NEEDBUFFER);
  }
  if (entered == 1 || entered == 2) {
    // A new compressed buffer.
    codec->SETBUFFER(buffer, bufferSize);
    // A codec may start a new buffer with output it still held from the last one.
    bytesRemaining = CodecRemaining();
    if (entered == 2 && rowsLeftInCall == 0) {
      if (rowsDone < totalRows) return Answer(QVCODEC_NEEDROWS);
      codec->FINISH();
      bytesRemaining = CodecRemaining();
      // What the codec still held may not all have fitted: while it fills buffers, it gets another.
      bool filled = bytesRemaining < bufferSize && largestEncodedRow >= bytesRemaining;
      return Answer(filled ? QVCODEC_NEEDBUFFER : QVCODEC_FINISHED);
    }
  }
  while (rowsLeftInCall > 0 && largestEncodedRow < bytesRemaining) {
    int64_t offset = int64_t(walk.byteOffset) + int64_t(walk.currentRow) * walk.bytesPerRow;
    void* row = QVMAKEBITPTR(walk.data + offset, uint32_t(walk.bitOffset)).base;
    codec->PROCESSROW(row);
    // Decoded rows are brought into the memory layout; an encoder leaves the caller's rows as they
    // are, since they may be pixels the caller keeps.
    if (isDecoder && fixup->function) fixup->function(row, runPixels, fixup);
    ++walk.currentRow;
    ++rowsDone;
    --rowsLeftInCall;
    bytesRemaining = CodecRemaining();
  }
  if (largestEncodedRow >= bytesRemaining) return Answer(QVCODEC_NEEDBUFFER);
  if (rowsDone < totalRows) return Answer(QVCODEC_NEEDROWS);
  codec->FINISH();
  bytesRemaining = CodecRemaining();
  return Answer(largestEncodedRow < bytesRemaining ? QVCODEC_FINISHED : QVCODEC_NEEDBUFFER);
}

void CompressionChanCodec::END() {}

int16_t CompressionChanCodec::ISENCODER() { return isDecoder ? 0 : 1; }

const char* CompressionChanCodec::NAME() { return name; }

int32_t CompressionChanCodec::ROWSDONE() { return rowsDone; }

int32_t CompressionChanCodec::BYTESDONE() { return bufferSize - bytesRemaining; }

int32_t CompressionChanCodec::MAXOUTPUT(int32_t rawRowBytes, int32_t rows) {
  int64_t perRow = codec ? codec->MAXENCODEDSIZE(rawRowBytes) : 0;
  if (perRow <= 0) perRow = rawRowBytes;
  return Clamp32(int64_t(rows) * perRow);
}

const QVSAMPLEFIXUP* CompressionChanCodec::FIXUP() { return fixup; }

int16_t* CompressionChanCodec::STATEWORD() { return &spare; }

ChanCodec* CompressionChanCodec::CLONE() {
  if (!codec) return nullptr;
  return WRAP(codec->CLONE());
}
