// The filter base: QVFILTER is a row source written one output row at a time. A derived class
// answers the next row from PROCESSROW, pulling its inputs' rows with GETNEXTINPUTROW, and resets
// its per-pass state in PROCESSRESTORE. The read-context protocol (state, start, rewind, inputs,
// band reader) lives in the adapter IQVFILTER that every filter owns; filter and adapter destroy
// each other, so either may be the one a pipeline deletes. QVFCONST is the constant-pixel source.
#pragma once

#include <cstdint>

#include "qv/huspace.h"
#include "qv/qvbuffer.h"
#include "qv/qvdefs.h"
#include "qv/qvf.h"
#include "qv/qvtypes.h"

class IQVFILTER;

class QV_API QVFILTER : public QVF {
 public:
  // Destroys the adapter, and with it the band reader and the inputs.
  ~QVFILTER() override;
  QVFILTER(const QVFILTER&) = delete;
  QVFILTER& operator=(const QVFILTER&) = delete;

  // Each forwards to the adapter; without an adapter (it could not be allocated) they answer an
  // empty source and CASTTOREADCONTEXT answers null.
  const QVSIZE& SIZE() override;
  const QVPIXTYP& PIXTYP() override;
  const HUSPACE& COLORSPACE() override;
  void SETCOLORSPACE(const HUSPACE& space) override;
  int32_t BYTESPERROW() override;
  const void* GETNEXTROW() override;
  void RESTORE() override;
  int32_t ROWSREMAINING() override;
  QVREADCONTEXT* CASTTOREADCONTEXT() override;

  // The next output row in a buffer the filter owns; ROWSREMAINING already excludes it.
  virtual const QVBUFFER* PROCESSROW() = 0;
  // Called when the output is rewound (never before the first pass).
  virtual void PROCESSRESTORE();

  IQVFILTER* adapter;
  QVREADCONTEXT* adapterContext;  // the adapter seen as a read context

 protected:
  explicit QVFILTER(int32_t numberOfInputs);
  // Describes the output (size as width, height) and gives the adapter its band reader.
  void INIT(const QVSIZE& size, const QVPIXTYP& type, const HUSPACE& space);
  // Input i becomes the input brought into that pixel type and colour-space kind, unbanded
  // (QVCONVERTINPUT): the input itself, or a conversion stage that owns it. The filter owns what it
  // connects. When the conversion cannot be made the slot becomes null and the input stays the
  // caller's; a slot outside the input count is left alone and the input too stays the caller's.
  // An earlier input in the slot is overwritten, not released.
  void CONNECTINPUT(int32_t i, QVF* input, const QVPIXTYP& type, const HUSPACE& space);
  int32_t NUMINPUTS() const;
  // As connected (possibly the conversion stage); null for an empty or unknown slot.
  QVF* INPUT(int32_t i) const;
  int32_t INPUTROWSREMAINING(int32_t i);
  // Marks input i as reading and answers the next row of its band reader 0 (read it at the
  // buffer's CONSTROW); null when the slot or its band reader is empty.
  const QVBUFFER* GETNEXTINPUTROW(int32_t i);
};

// The read context inside every filter. It keeps the read-context protocol unchanged; destroying
// it destroys its filter as well.
class QV_API IQVFILTER : public QVREADCONTEXT {
 public:
  IQVFILTER(QVFILTER* owner, int32_t numberOfInputs);
  ~IQVFILTER() override;

  QVFILTER* owningFilter;  // cleared by the filter's destructor
};

// The adapter's band reader 0: counts the rows down and asks the filter for each one.
class QV_API QVFILTERBANDREADER : public QVBANDREADER {
 public:
  QVFILTERBANDREADER(QVFILTER* worksFor, int32_t rows);

  void START(int16_t mode) override;
  // Rows back to the filter's height, then the filter's PROCESSRESTORE.
  void RESTORE() override;
  QVBUFFER* NEXTROW() override;
  int32_t ROWSREMAINING() override;
  int16_t STATE() override;

  QVFILTER* filter;
  int32_t rowsRemaining;
  int16_t state;  // 1 after construction, 2 once started or rewound
};

// A source whose every pixel is one constant.
class QV_API QVFCONST : public QVFILTER {
 public:
  QVFCONST(const QVSIZE& size, const QVPIXTYP& type, const HUSPACE& space, const QVPIXEL& pixel);
  ~QVFCONST() override;

  const QVBUFFER* PROCESSROW() override;

  QVPIXEL pixel;
  QVBUFFER* output;  // one row, owned
};

extern "C" {
// A constant source of that size (width, height), type and space; null when the type does not fit
// the space, when the pixel has fewer values than the type has bands, or when memory runs out.
QV_API QVF* NEWQVFCONST(const QVSIZE& size, const QVPIXTYP& type, const HUSPACE& space, const QVPIXEL& pixel);
}
