// Compression of strips and tiles. A ChanCodec drives a one-row CompressionCodec over a whole strip
// or tile (asking for new compressed buffers and new rows as it goes) and applies the per-row sample
// fix-up QVSAMPLEFIXUP; CompressionChanCodec is its one implementation. Each task keeps a
// QVCODECREGISTRY that maps compression names to a one-byte QVCODECID and to encoder and decoder
// prototypes, of which users always take clones.
#pragma once

#include <cstdint>

#include "platform/types.h"
#include "qv/compressioncodec.h"
#include "qv/huspace.h"
#include "qv/qvbuffer.h"
#include "qv/qvdefs.h"
#include "qv/qvtypes.h"

// ---- sample fix-ups ----

struct QVSAMPLEFIXUP;

// Brings one row in place into the memory layout; pixels is the row's pixel count.
using QVSAMPLEFIXUPFUNCTION = void (*)(void* row, int32_t pixels, const QVSAMPLEFIXUP* fixup);

struct QVSAMPLEFIXUP {
  QVSAMPLEFIXUPFUNCTION function;  // null: the row stays as it is
  uint8_t* lookup;                 // 16 entries (qvmalloc'd, owned with the fix-up), or null
  int16_t bitsOut;                 // bits per pixel after the fix-up
  int16_t bitsIn;                  // bits per pixel as stored or encoded
  int16_t whiteIsZero;             // -1 true, 0 false
  int16_t word;                    // kept for the maker; the functions do not read it
};

extern "C" {
// Fills in a fix-up for rows stored with that many bits per pixel (bits in = bits out = bits, then
// the function and bits out by the table below) and stores white-is-zero and the word. Any table
// the fix-up held before is not freed.
//   1 bit, white-is-zero false: invert the (pixels + 7) / 8 bytes.      1 bit, true: nothing.
//   2-7 bits: expand the samples (two nibbles a byte at 4 bits) to one byte a pixel, bits out 8;
//             for a gray kind through a table: 4 bits map i to 17 × i (17 × (15 - i) when white is
//             zero), 2 bits to 85 × i, 3 bits to 255 × i / 7 rounded.
//   8 or more, white-is-zero true and kind gray: invert the first `pixels` bytes.
//   24: spread 3-byte pixels to 4 bytes (byte 4i + 3 keeps what it held).   Other: nothing.
QV_API void QVMAKESAMPLEFIXUP(int16_t bitsPerPixel, int16_t whiteIsZero, int16_t word, int16_t spaceKind,
                              QVSAMPLEFIXUP* fixup);
}

namespace qv {
// Frees the fix-up's table and clears the pointer.
QV_API void FreeSampleFixupTable(QVSAMPLEFIXUP& fixup);
// Copies a fix-up with a table of its own; false (table null) when the table cannot be copied.
QV_API bool CopySampleFixup(const QVSAMPLEFIXUP& source, QVSAMPLEFIXUP& copy);
// The bytes a row of that many pixels must hold for the fix-up's function to run on it.
QV_API int64_t SampleFixupRowBytes(const QVSAMPLEFIXUP& fixup, int32_t pixels);
}  // namespace qv

// ---- channel codecs ----

// Answers of ChanCodec::PROCESS.
constexpr int16_t QVCODEC_FAILED = 0;      // the codec cannot go on (not begun, no codec, or the
                                           // next row can never fit a buffer of this size)
constexpr int16_t QVCODEC_NEEDBUFFER = 2;  // compressed bytes used up (decoder) or buffer full
                                           // (encoder): call again with a new buffer
constexpr int16_t QVCODEC_NEEDROWS = 3;    // every row of this row buffer done: bring the next rows
constexpr int16_t QVCODEC_FINISHED = 4;    // every row done and the codec finished

class QV_API ChanCodec : public QVHEAPOBJECT {
 public:
  virtual ~ChanCodec();
  // Keeps a copy of the fix-up (with its table), or makes one for the pixel type and space.
  virtual void SETUP(const HUSPACE& space, QVPIXTYP type, const QVSAMPLEFIXUP* fixup) = 0;
  // Starts a strip or tile: size is (rows, pixels per row); at most rowsPerCall rows are done per
  // PROCESS; bufferSize is the size of every compressed buffer (for a decoder: the encoded bytes).
  virtual void BEGIN(QVSIZE size, int32_t rowsPerCall, int32_t bufferSize) = 0;
  // Decodes from buffer into the rows, or encodes the rows into buffer. Rows are taken from the
  // buffer's current row on (a QVMEMBUFFER's rows; any other buffer gives its current row only).
  // Decoded rows pass through the fix-up; an encoder leaves the caller's rows as they are.
  virtual int16_t PROCESS(const QVBUFFER* rows, void* buffer) = 0;
  virtual void END() = 0;
  virtual int16_t ISENCODER() = 0;
  virtual const char* NAME() = 0;
  virtual int32_t ROWSDONE() = 0;
  // Bytes used of the current compressed buffer.
  virtual int32_t BYTESDONE() = 0;
  // rows × the codec's largest encoded size of a raw row (rows × rawRowBytes when it is unknown).
  virtual int32_t MAXOUTPUT(int32_t rawRowBytes, int32_t rows) = 0;
  virtual const QVSAMPLEFIXUP* FIXUP();
  // A spare word for the user, 0 when made.
  virtual int16_t* STATEWORD() = 0;
  // A new channel codec of the same scheme and direction: no fix-up, counters 0; SETUP and BEGIN
  // must follow. Null when memory or the codec's own clone fails.
  virtual ChanCodec* CLONE() = 0;
};

class QV_API CompressionChanCodec : public ChanCodec {
 public:
  // Takes the codec over (deleting it through its virtual destructor when done). Null when the codec
  // is null or memory runs out; the codec is deleted then too.
  static CompressionChanCodec* WRAP(CompressionCodec* codec);
  ~CompressionChanCodec() override;
  CompressionChanCodec(const CompressionChanCodec&) = delete;
  CompressionChanCodec& operator=(const CompressionChanCodec&) = delete;

  void SETUP(const HUSPACE& space, QVPIXTYP type, const QVSAMPLEFIXUP* fixup) override;
  void BEGIN(QVSIZE size, int32_t rowsPerCall, int32_t bufferSize) override;
  int16_t PROCESS(const QVBUFFER* rows, void* buffer) override;
  void END() override;
  int16_t ISENCODER() override;
  const char* NAME() override;
  int32_t ROWSDONE() override;
  int32_t BYTESDONE() override;
  int32_t MAXOUTPUT(int32_t rawRowBytes, int32_t rows) override;
  const QVSAMPLEFIXUP* FIXUP() override;
  int16_t* STATEWORD() override;
  ChanCodec* CLONE() override;

  CompressionCodec* CODEC() const { return codec; }

 private:
  CompressionChanCodec(CompressionCodec* codec, char* name);
  // Takes the caller's rows; false when rows are due but cannot be walked safely.
  bool TakeRows(const QVBUFFER* rows);
  int16_t Answer(int16_t answer);
  int32_t CodecRemaining();

  QVSAMPLEFIXUP* fixup = nullptr;  // null until SETUP
  CompressionCodec* codec;
  char* name;
  int16_t isDecoder;
  int16_t state = 0;  // 0 not begun or failed, 1 begun, then the last answer
  int32_t rowsPerCall = 0;
  int32_t rowsDone = 0;
  int32_t totalRows = 0;
  int32_t pixelsPerRow = 0;
  int32_t bufferSize = 0;
  int32_t bytesRemaining = 0;
  int32_t runPixels = 0;
  int32_t largestEncodedRow = 0;
  int64_t rowBytesNeeded = 0;  // bytes a row must hold for the codec and the fix-up
  struct RowWalk {
    uint8_t* data;
    int32_t byteOffset;
    int32_t bitOffset;
    int32_t rows;
    int32_t currentRow;
    int32_t bytesPerRow;
  } walk = {};
  int32_t rowsLeftInCall = 0;
  int16_t spare = 0;
};

// ---- the codec registry ----

// A codec id: 1-31; 0 means none or unknown.
using QVCODECID = uint8_t;

constexpr int16_t QVCODECREGISTRY_CAPACITY = 32;  // entry 0 is never used

class QV_API QVCODECREGISTRY : public QVHEAPOBJECT {
 public:
  struct ENTRY {
    char* name;          // owned copy
    ChanCodec* encoder;  // owned prototype, or null
    ChanCodec* decoder;  // owned prototype, or null
    void* extra;         // owned block (qvmalloc), freed with the entry
    HINSTANCE supplier;  // the format module whose code the prototypes run; 0: the library's
  };

  // An empty table of 32 entries; entries is null when it cannot be allocated.
  QVCODECREGISTRY();
  // Deletes both prototypes of every entry, frees their extra blocks and names, then the table.
  ~QVCODECREGISTRY();
  QVCODECREGISTRY(const QVCODECREGISTRY&) = delete;
  QVCODECREGISTRY& operator=(const QVCODECREGISTRY&) = delete;

  ENTRY* entries;  // capacity entries
  int32_t usedIds = 0;
  int16_t capacity = QVCODECREGISTRY_CAPACITY;
  int16_t spare = 0;
};

// The plain functions act on the calling task's registry; a task that has not entered the library
// (or whose registry could not be made) finds nothing and registers nothing.
extern "C" {
// Registers prototypes under a name. The registry takes over the prototypes and the extra block
// either way: what it does not store it deletes (or frees) at once.
// - knownId given, not 0, and its entry holds an encoder or a decoder: the entry receives only the
//   prototypes it lacks; answers knownId.
// - otherwise, while fewer than 31 ids are in use: the next id, with a copy of the name, both
//   prototypes and the extra block; answers that id.
// - otherwise (registry full, no name, no task registry): 0.
QV_API QVCODECID QVREGISTERCODEC(const char* name, ChanCodec* encoder, ChanCodec* decoder, void* extra,
                                 const QVCODECID* knownId);
// The lowest id whose name equals name byte for byte (letter case counting); 0 for none or null.
QV_API QVCODECID QVFINDCODEC(const char* name);
// Makes the variant's decoder (none: answers 0) and encoder with the factory, wraps each in a
// CompressionChanCodec and registers both under the decoder's NAME.
QV_API QVCODECID QVREGISTERFACTORYCODEC(QVCODECFACTORY factory, int32_t variant);
// Registers the built-in codecs (PackBits, CCITT, LZW, every variant in order: ids 1-13) in the
// calling task's registry. Called once when a task's state is made.
QV_API void QVREGISTERCODECS();
}

namespace qv {
// The calling task's entry of an id in use (borrowed), or null.
QV_API QVCODECREGISTRY::ENTRY* CodecEntry(QVCODECID id);
// Deletes the prototypes of the calling task's entries supplied by that module, while its code is
// still loaded (the module registry calls this before it unloads a module). The entries keep their
// names and ids; a later registration under the id fills the slots again.
QV_API void DropSuppliedCodecs(HINSTANCE module);
}  // namespace qv
