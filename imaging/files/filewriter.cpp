// The file writer: negotiates the remaining fields of one write with the writer module (samples,
// strips, compression and encoder, levels, colour map, row order) and then hands it every row of
// an image's store, or of a row source pulled once from the top, as encoded strips when an encoder
// exists for the compression name, else as single rows. The task's progress callback can stop it;
// a stopped or failed write answers 0.
#include <algorithm>
#include <cstring>

#include "qv/qvbuffer.h"
#include "qv/qvcodecregistry.h"
#include "qv/qvf.h"
#include "qv/qvfields.h"
#include "qv/qvfiledesc.h"
#include "qv/qvfilereader.h"
#include "qv/qvfilewriter.h"
#include "qv/qvimgstore.h"
#include "qv/qvtaskstate.h"

namespace {

constexpr int32_t kStripTarget = 0x8000;      // raw bytes a strip and a chunk of rows aim at
constexpr int32_t kStripBufferSize = 0xC000;  // one buffer of encoded bytes, reused

char* CopyText(const char* text) {
  if (!text) return nullptr;
  size_t length = std::strlen(text);
  auto* copy = static_cast<char*>(qvmalloc(length + 1));
  if (copy) std::memcpy(copy, text, length + 1);
  return copy;
}

int16_t SetInteger(QVFORMATOBJECT* format, int32_t field, int32_t value) {
  QVFIELDVALUE cell = qv::FieldInteger(value);
  return format->SETFIELD(field, &cell);
}

// What ALLOWEDVALUES answers for a field, the value starting as given.
bool Allowed(QVFORMATOBJECT* format, int32_t field, int32_t& value) {
  QVFIELDVALUE cell = qv::FieldInteger(value);
  int16_t known = format->ALLOWEDVALUES(field, &cell);
  value = cell.integer;
  return known != 0;
}

// Four-byte pixels to three bytes (bytes 0, 1, 2 of each).
void PackPixels(const uint8_t* from, uint8_t* to, int32_t pixels) {
  for (int32_t i = 0; i < pixels; ++i) {
    to[3 * i] = from[4 * i];
    to[3 * i + 1] = from[4 * i + 1];
    to[3 * i + 2] = from[4 * i + 2];
  }
}

}  // namespace

QVFILEWRITERBASE::~QVFILEWRITERBASE() {}

QVFILEWRITER::QVFILEWRITER(QVFORMATOBJECT* object, QVIMGSTORE* store, QVFILEWRITEDESC* descriptor)
    : format(object), source(store), target(descriptor) {}

QVFILEWRITER::QVFILEWRITER(QVFORMATOBJECT* object, QVF* rows, QVFILEWRITEDESC* descriptor)
    : format(object), source(nullptr), rowSource(rows), target(descriptor) {}

QVFILEWRITER::~QVFILEWRITER() {
  delete rowSource;
  delete encoder;
  qvfree(compression);
  qvfree(names[0]);
  qvfree(names[1]);
}

void QVFILEWRITER::SPARE2() {}

int16_t QVFILEWRITER::SETUP() {
  if (!format) return 0;
  if (rowSource ? !rowSource->CASTTOREADCONTEXT() : !source || !source->pixTyp || !source->colorSpace) return 0;
  pixtyp = rowSource ? rowSource->PIXTYP() : *source->pixTyp;
  const HUSPACE space = rowSource ? rowSource->COLORSPACE() : *source->colorSpace;
  const QVPIXTYPINFO& info = qv::PixTypInfo(pixtyp);
  if (info.bands <= 0) return 0;

  // Samples: three bands go as four when the module takes four-byte pixels; four bands go as three
  // when the module takes neither four samples nor four-byte pixels.
  int32_t samples = info.bands;
  int32_t ignored = 0;
  if (info.bands == 3 && Allowed(format, QVFIELD_FOURBYTERGB, ignored)) samples = 4;
  if (info.bands == 4 && !SetInteger(format, QVFIELD_SAMPLESPERPIXEL, 4) &&
      !Allowed(format, QVFIELD_FOURBYTERGB, ignored)) {
    samples = 3;
  }
  bitsPerPixel = info.bitsPerBand * samples;

  // The size, from the part of the store that can be read, or the row source's.
  if (rowSource) {
    width = rowSource->SIZE().first;
    height = rowSource->SIZE().second;
  } else {
    QVSIZE extent = source->extent.SIZE();  // (rows, columns)
    height = extent.first;
    width = extent.second;
  }
  if (width <= 0 || height <= 0) return 0;
  SetInteger(format, QVFIELD_IMAGEWIDTH, width);
  SetInteger(format, QVFIELD_IMAGEHEIGHT, height);
  orientation = QVORIENTATION_TOPDOWN;
  SetInteger(format, QVFIELD_ORIENTATION, orientation);

  // Strips of about 32 KB of raw rows when the module takes several, else one strip.
  QVFIELDVALUE preferred{};
  const int32_t rowBytes = qv::PaddedRowBytes(width, info.bitsPerPixel);
  if (format->GETFIELD(QVFIELD_TILELENGTH, &preferred) && height > preferred.integer) {
    multiStrip = 1;
    rowsPerStrip = std::max<int32_t>(1, rowBytes > 0 ? kStripTarget / rowBytes : 1);
  } else {
    multiStrip = 0;
    rowsPerStrip = height;
  }
  stripCount = int32_t((int64_t(height) + rowsPerStrip - 1) / rowsPerStrip);
  SetInteger(format, QVFIELD_TILELENGTH, rowsPerStrip);
  stripWidth = width;
  SetInteger(format, QVFIELD_TILEWIDTH, stripWidth);

  // Compression: the registry's encoder for the module's name, else the module's own.
  delete encoder;
  encoder = nullptr;
  qvfree(compression);
  compression = nullptr;
  QVFIELDVALUE name{};
  if (format->GETFIELD(QVFIELD_COMPRESSION, &name) && name.pointer &&
      std::strcmp(static_cast<const char*>(name.pointer), QVCOMPRESSION_NONE) != 0) {
    compression = CopyText(static_cast<const char*>(name.pointer));
  }
  if (compression) {
    QVCODECID id = QVFINDCODEC(compression);
    QVCODECREGISTRY::ENTRY* entry = id ? qv::CodecEntry(id) : nullptr;
    ChanCodec* clone = entry && entry->encoder ? entry->encoder->CLONE() : nullptr;
    if (!clone) {
      ChanCodec* ownEncoder = CompressionChanCodec::WRAP(format->GETENCODER());
      ChanCodec* ownDecoder = CompressionChanCodec::WRAP(format->GETDECODER());
      if (ownEncoder || ownDecoder) {
        QVCODECID found = QVREGISTERCODEC(compression, ownEncoder, ownDecoder, nullptr, id ? &id : nullptr);
        if (found) {
          id = found;
          entry = qv::CodecEntry(id);
          // The prototypes run the module's code: they go when the module is unloaded.
          if (entry && target && target->module && entry->supplier == 0)
            entry->supplier = target->module->module;
        }
      }
      clone = entry && entry->encoder ? entry->encoder->CLONE() : nullptr;
    }
    encoder = clone;
    if (encoder) {
      // The encoder codes the rows as they are handed over: three bytes a pixel at 24 bits, four at
      // 32, whatever the store's type.
      QVPIXTYP coded = bitsPerPixel == 24 ? QVPIXTYP(3) : (bitsPerPixel == 32 ? QVPIXTYP(4) : pixtyp);
      encoder->SETUP(space, coded, nullptr);
    }
  }

  // Levels: the module's preferred bits per sample, else the type's.
  int32_t bits = info.bitsPerBand;
  int32_t preferredBits = bits;
  if (Allowed(format, QVFIELD_BITSPERSAMPLE, preferredBits) && preferredBits >= 1 && preferredBits <= 16) {
    bits = preferredBits;
  }
  levels = int32_t(1) << bits;

  // A palette image's colour map, in the module's form or as the space's table.
  if (space.REP() && space->KIND() == HUKIND_PALETTE) {
    int32_t mapBits = bitsPerPixel;
    int32_t order = QVMAPORDER_RGB;
    int32_t layout = QVMAPLAYOUT_INTERLEAVED;
    bool bitsGiven = Allowed(format, QVFIELD_MAPCOMPONENTBITS, mapBits);
    bool orderGiven = Allowed(format, QVFIELD_MAPCOMPONENTORDER, order);
    bool layoutGiven = Allowed(format, QVFIELD_MAPLAYOUT, layout);
    int16_t accepted;
    if (bitsGiven || orderGiven || layoutGiven) {
      int64_t bytes = qv::MapBytes(levels, mapBits);
      auto* map = static_cast<uint8_t*>(qvcalloc(size_t(bytes > 0 ? bytes : 1)));
      if (!map) return 0;
      for (int32_t i = 0; i < levels; ++i) {
        uint32_t colour = i < 256 ? uint32_t(space->ENTRY(i)) : 0;
        for (int32_t c = 0; c < 3; ++c) {
          qv::WriteMapComponent(map, qv::MapElement(i, c, levels, order, layout), mapBits,
                                uint8_t(colour >> (8 * c)));
        }
      }
      QVFIELDVALUE cell = qv::FieldPointer(map);
      accepted = format->SETFIELD(QVFIELD_COLORMAP, &cell);
      qvfree(map);
    } else {
      QVFIELDVALUE cell = qv::FieldPointer(space->TABLE());
      accepted = format->SETFIELD(QVFIELD_COLORMAP, &cell);
    }
    if (!accepted) return 0;
  }

  // Row order: bottom-up when the module asks for it.
  int32_t rowOrder = QVORIENTATION_TOPDOWN;
  Allowed(format, QVFIELD_ORIENTATION, rowOrder);
  bottomUp = rowOrder == QVORIENTATION_BOTTOMUP ? 1 : 0;
  // Rows pulled from the top reach a bottom-up file only through a module that places them by
  // number, one row at a time.
  if (rowSource && bottomUp && (encoder || !SetInteger(format, QVFIELD_ROWSBYNUMBER, 1))) return 0;

  SetInteger(format, QVFIELD_PLANARCONFIG, 1);
  return 1;
}

int16_t QVFILEWRITER::WRITE() {
  if (!format || (!source && !rowSource) || width <= 0 || height <= 0) return 0;
  QVREADCONTEXT* rows = rowSource ? rowSource->CASTTOREADCONTEXT()
                                  : source->NEWREADCONTEXT(QVRECT(0, 0, height - 1, width - 1), pixtyp,
                                                           *source->colorSpace, 1, bottomUp ? 0 : 1, 1, -1);
  if (!rows) return 0;
  if (rowSource) rows->START(1);
  QVTASKSTATE* state = qv::CurrentTaskState();
  QVPROGRESSCALLBACK progress = state ? state->progressCallback : nullptr;
  // Rows of an image file that cannot be read fail the write: the target keeps what it held.
  const uint32_t failuresBefore = qv::FileReadFailures();
  bool stopped = false;
  bool failed = false;
  rowsWritten = 0;

  if (encoder) {
    const int32_t rowBytes = rows->BYTESPERROW();
    const int32_t rowsPerChunk = std::max<int32_t>(1, rowBytes > 0 ? kStripTarget / rowBytes : 1);
    auto* strip = static_cast<uint8_t*>(qvmalloc(kStripBufferSize));
    auto* chunk = new QVMEMBUFFER(rowBytes, rowsPerChunk);
    if (!strip || !chunk || !chunk->data) {
      failed = true;
    }
    for (int32_t stripIndex = 0; !failed && rowsWritten < height; ++stripIndex) {
      if (progress && progress(height - rowsWritten)) {
        stopped = true;
        break;
      }
      const int32_t inStrip = std::min(rowsPerStrip, height - rowsWritten);
      encoder->BEGIN(QVSIZE(inStrip, width), rowsPerChunk, kStripBufferSize);
      for (int32_t done = 0; done < inStrip && !failed;) {
        const int32_t count = std::min(rowsPerChunk, inStrip - done);
        auto* data = static_cast<uint8_t*>(chunk->data);
        for (int32_t r = 0; r < count; ++r) {
          const auto* row = static_cast<const uint8_t*>(rows->GETNEXTROW());
          uint8_t* to = data + int64_t(r) * rowBytes;
          if (!row) {
            std::memset(to, 0, size_t(rowBytes));
          } else if (bitsPerPixel == 24) {
            PackPixels(row, to, width);
          } else {
            std::memcpy(to, row, size_t(rowBytes));
          }
        }
        chunk->rows = count;
        chunk->currentRow = 0;
        int16_t answer;
        do {
          answer = encoder->PROCESS(chunk, strip);
          if (answer == QVCODEC_FAILED) {
            failed = true;
          } else if (answer != QVCODEC_NEEDROWS &&
                     !format->WRITESTRIP(stripIndex, encoder->BYTESDONE(), strip)) {
            failed = true;  // the module refused the strip: the file is not closed
          }
        } while (answer == QVCODEC_NEEDBUFFER && !failed);
        done += count;
      }
      encoder->END();
      rowsWritten += inStrip;
    }
    qvfree(strip);
    if (chunk) chunk->rows = rowsPerChunk;
    delete chunk;
    delete encoder;
    encoder = nullptr;
  } else {
    uint8_t* packed = bitsPerPixel == 24 ? static_cast<uint8_t*>(qvmalloc(size_t(width) * 3)) : nullptr;
    if (bitsPerPixel == 24 && !packed) failed = true;
    for (int32_t r = 0; r < height && !failed; ++r) {
      if (progress && progress(height - r)) {
        stopped = true;
        break;
      }
      const void* row = rows->GETNEXTROW();
      if (!row) {
        failed = true;
        break;
      }
      if (packed) {
        PackPixels(static_cast<const uint8_t*>(row), packed, width);
        row = packed;
      }
      if (!format->WRITEROW(r, row)) failed = true;
      ++rowsWritten;
    }
    qvfree(packed);
  }

  rows->FINISH();
  if (!rowSource) delete rows;  // a row source stays its owner's
  if (qv::FileReadFailures() != failuresBefore) failed = true;
  // A writer of frames (its STEPFRAME answers a frame number) goes on after this frame and ends its
  // file when its format object ends: the descriptor puts the file in place then, unless a frame
  // failed.
  const bool frames = format->STEPFRAME(0) != 0;
  if (failed || (frames && stopped)) {
    if (target && frames) target->framesFailed = 1;
    return 0;
  }
  format->CLOSE();
  if (target) target->formatClosed = 1;  // closed once: the descriptor's release leaves it be
  if (stopped) return 0;
  if (frames) {
    if (target) target->framesWritten = 1;
    return 1;
  }
  // The file is complete: it takes its target's place.
  return target ? target->COMMITFILE() : 1;
}
