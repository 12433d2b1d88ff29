// The file writer: saves the pixels of one image's store, or the rows of a row source pulled once
// from top to bottom, into the format object of a write descriptor. Its set-up negotiates the
// remaining fields with the writer module (strips, compression, colour map, row order); WRITE
// pulls the rows and hands them to the module as encoded strips when an encoder exists for the
// compression name, else as single rows.
#pragma once

#include <cstdint>

#include "qv/qvdefs.h"
#include "qv/qvtypes.h"

class ChanCodec;
class QVF;
class QVFORMATOBJECT;
class QVIMGSTORE;
class QVFILEWRITEDESC;

class QV_API QVFILEWRITERBASE : public QVHEAPOBJECT {
 public:
  virtual ~QVFILEWRITERBASE();
  // 1 when every row was written and the file closed; 0 when the module refused a strip, the
  // store could not be read or the task's progress callback stopped the write.
  virtual int16_t WRITE() = 0;
  virtual void SPARE2() = 0;  // does nothing
};

class QV_API QVFILEWRITER : public QVFILEWRITERBASE {
 public:
  // Borrows the format object and the store. The descriptor, when given, is told when a write has
  // succeeded, so that it can put the finished file in place (it must outlive the writer).
  QVFILEWRITER(QVFORMATOBJECT* format, QVIMGSTORE* source, QVFILEWRITEDESC* target = nullptr);
  // Borrows the format object and takes over a row source (a read context of single interleaved
  // rows), which WRITE starts, pulls from its first row to its last and finishes, and the writer's
  // end deletes. A module that stores rows bottom to top must place rows by their number
  // (QVFIELD_ROWSBYNUMBER), else the set-up fails.
  QVFILEWRITER(QVFORMATOBJECT* format, QVF* rows, QVFILEWRITEDESC* target);
  // Deletes the encoder and the row source and frees the writer's names.
  ~QVFILEWRITER() override;
  QVFILEWRITER(const QVFILEWRITER&) = delete;
  QVFILEWRITER& operator=(const QVFILEWRITER&) = delete;

  // Sets the fields for the store or the row source: size, row order, strips, compression and encoder, levels, the
  // colour map of a palette image, the stored row order and planar configuration. 0 when the store
  // cannot be written (no store, an empty or unreadable size, a refused colour map).
  int16_t SETUP();

  int16_t WRITE() override;
  void SPARE2() override;

  QVFORMATOBJECT* format;
  QVIMGSTORE* source;
  QVF* rowSource = nullptr;  // instead of the store: rows read once, top to bottom
  QVPIXTYP pixtyp;
  int32_t bitsPerPixel = 0;  // as written: bits per band × samples
  int32_t width = 0;
  int32_t height = 0;
  int32_t rowsPerStrip = 0;
  int32_t stripCount = 0;
  int32_t stripWidth = 0;
  int32_t levels = 0;
  int16_t orientation = 1;
  char* compression = nullptr;  // owned copy, or null
  ChanCodec* encoder = nullptr;
  int32_t rowsWritten = 0;
  int16_t bottomUp = 0;
  int16_t multiStrip = 0;
  int16_t setUp = 1;
  char* names[2] = {nullptr, nullptr};  // name holders, freed with the writer
  QVFILEWRITEDESC* target;
};
