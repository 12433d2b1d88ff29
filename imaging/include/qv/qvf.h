// Row sources: the abstract QVF from which the next output row is pulled, the concrete read context
// QVREADCONTEXT on which every source of the library is built (size, pixel type, colour space, up
// to four inputs and four band readers, and a state), and the band reader QVBANDREADER that
// produces one band's rows for its read context. A read context owns its inputs and band readers,
// so destroying the last stage of a pipeline destroys the whole chain.
#pragma once

#include <cstdint>

#include "qv/huspace.h"
#include "qv/qvbuffer.h"
#include "qv/qvdefs.h"
#include "qv/qvtypes.h"

class QVREADCONTEXT;

class QV_API QVF : public QVHEAPOBJECT {
 public:
  virtual ~QVF();
  virtual const QVSIZE& SIZE() = 0;  // (width, height)
  virtual const QVPIXTYP& PIXTYP() = 0;
  virtual const HUSPACE& COLORSPACE() = 0;
  virtual void SETCOLORSPACE(const HUSPACE& space) = 0;
  virtual int32_t BYTESPERROW() = 0;
  // The next output row, valid until the next call on the same source.
  virtual const void* GETNEXTROW() = 0;
  // Rewinds to the first row.
  virtual void RESTORE() = 0;
  virtual int32_t ROWSREMAINING() = 0;
  virtual QVREADCONTEXT* CASTTOREADCONTEXT() = 0;
};

// Produces the rows of one band, or whole pixels when its read context is not banded.
class QV_API QVBANDREADER : public QVHEAPOBJECT {
 public:
  QVBANDREADER(QVF* worksFor, int32_t bandIndex) : owner(worksFor), band(bandIndex) {}
  virtual ~QVBANDREADER();
  QVBANDREADER(const QVBANDREADER&) = delete;
  QVBANDREADER& operator=(const QVBANDREADER&) = delete;

  virtual void START(int16_t mode);
  virtual void RESTORE();
  // Gives back buffers the reader holds.
  virtual void RELEASE();
  // Produces the next row and answers the buffer whose current row holds it.
  virtual QVBUFFER* NEXTROW() = 0;
  virtual int32_t ROWSREMAINING() = 0;
  virtual int16_t STATE() = 0;
  virtual void SPARE1();
  virtual void SPARE2();

  QVF* owner;  // the object the reader works for
  int32_t band;
};

// Read-context states.
constexpr int16_t QVCONTEXT_CONSTRUCTED = 0;
constexpr int16_t QVCONTEXT_INITIALISED = 1;
constexpr int16_t QVCONTEXT_STARTED = 2;  // started or rewound: before the first row
constexpr int16_t QVCONTEXT_READING = 3;

class QV_API QVREADCONTEXT : public QVF {
 public:
  // At most four inputs; the slots start empty.
  explicit QVREADCONTEXT(int32_t numberOfInputs);
  // Destroys every band reader and every input still held, then releases the colour space.
  ~QVREADCONTEXT() override;
  QVREADCONTEXT(const QVREADCONTEXT&) = delete;
  QVREADCONTEXT& operator=(const QVREADCONTEXT&) = delete;

  const QVSIZE& SIZE() override;
  const QVPIXTYP& PIXTYP() override;
  const HUSPACE& COLORSPACE() override;
  // Relabels: no compatibility test; an EQUAL space changes nothing.
  void SETCOLORSPACE(const HUSPACE& space) override;
  // Padded to 32 bits with the pixel type's bits per pixel, even when banded.
  int32_t BYTESPERROW() override;
  // Starts the context on first use and rewinds it after the last row; null when it has no
  // band reader 0 to pull from.
  const void* GETNEXTROW() override;
  // Rewinds the band readers and the inputs; the internal pipeline is not rewound.
  void RESTORE() override;
  int32_t ROWSREMAINING() override;
  QVREADCONTEXT* CASTTOREADCONTEXT() override;

  // Starts the band readers, then the internal pipeline, then the inputs.
  virtual void START(int16_t mode);
  // Called by a row sink after it pulled its last row.
  virtual void FINISH();
  // True when the context reads a pixel store in the store's own pixel type.
  virtual int16_t READSSTORE();
  // True for composite operators that run an internal chain of their own.
  virtual int16_t HASPIPELINE();
  virtual QVREADCONTEXT* PIPELINE();
  virtual QVRECT RECT();
  virtual void SPARE1();
  virtual void SPARE2();
  virtual int32_t SPARE3();
  // A store's read context then destroys its store together with itself.
  virtual void ADOPTSTORE();

  // Describes the output: size row first (height, width), type, space, and whether each band has
  // a reader of its own.
  void INIT(QVSIZE size, const QVPIXTYP& type, const HUSPACE& space, int16_t banded);
  // The context owns the reader from then on.
  void SETBANDREADER(int32_t index, QVBANDREADER* reader);
  QVSIZE DIMENSIONS() const { return QVSIZE(height, width); }
  void SETDIMENSIONS(QVSIZE size) {
    height = size.first;
    width = size.second;
  }

  int32_t height;
  int32_t width;
  QVBANDREADER* bandReaders[4];
  int32_t bandReaderCount;
  int16_t state;
  QVREADCONTEXT* inputs[4];
  int32_t inputCount;
  QVSIZE sizeCache;  // (width, height), built by SIZE
  QVPIXTYP pixTyp;
  HUSPACE colorSpace;
  int32_t bitsPerElement;  // bits per band when banded, else bits per pixel
  int16_t startMode;
};
