// CompressionCodec: one compression scheme in one direction, one row at a time over a buffer of
// compressed bytes. The base is header-only so that format modules can derive their own codecs
// without importing anything from the library; the module that made a codec frees it through its
// virtual destructor.
#pragma once

#include <cstdint>

#include "qv/qvdefs.h"

class CompressionCodec : public QVHEAPOBJECT {
 public:
  virtual ~CompressionCodec() {}
  // Row size (pixels × bits + 7) / 8 bytes; resets the codec's state for a new strip or tile.
  virtual int16_t SETUP(int32_t pixelsPerRow, int32_t bitsPerPixel) = 0;
  // A decoder writes the next decoded row to row; an encoder reads the row from there.
  // 1 when the row was completed, 0 when the data ended (decoder) or the buffer filled.
  virtual int16_t PROCESSROW(void* row) = 0;
  // An encoder writes out what it still holds; decoders do nothing.
  virtual void FINISH() = 0;
  // The compressed bytes to decode from, or the space to encode into.
  virtual void SETBUFFER(void* buffer, int32_t size) = 0;
  // Bytes not yet consumed (decoder) or still free (encoder) in the buffer.
  virtual int32_t REMAINING() = 0;
  virtual const char* NAME() = 0;
  virtual int16_t ISDECODER() = 0;
  // Largest encoded size of that many raw bytes; 0 means unknown.
  virtual int32_t MAXENCODEDSIZE(int32_t rawBytes) { return 0; }
  // A new codec of the same scheme, variant and direction in its initial state, or null.
  virtual CompressionCodec* CLONE() = 0;
};

// Factory of a codec family: kind 1 decoder, other encoder; variants 0, 1, 2 ...; null past the
// last variant or when the variant has no codec of that direction.
using QVCODECFACTORY = CompressionCodec* (*)(int16_t kind, int32_t variant);
