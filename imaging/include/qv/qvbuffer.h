// Row buffers: the abstract QVBUFFER through which rows pass between row sources, its one
// implementation QVMEMBUFFER (rows of memory, owned or borrowed, with a current row that producers
// move through), and the export NEWQVBUFFER that other libraries make their buffers with.
#pragma once

#include <cstdint>

#include "qv/qvdefs.h"
#include "qv/qvtypes.h"

class QV_API QVBUFFER : public QVHEAPOBJECT {
 public:
  virtual ~QVBUFFER();
  virtual int32_t BYTESPERROW() const = 0;
  // The current row, for writing and for reading.
  virtual void* ROW() = 0;
  virtual const void* CONSTROW() const = 0;
  // Copies the shorter of the two rows from source's current row into this one's; copying a
  // buffer onto itself does nothing.
  virtual QVBUFFER& COPYROW(const QVBUFFER& source) = 0;
  // Replaces the data address; the owned flag is unchanged.
  virtual void SETDATA(void* data) = 0;
};

class QV_API QVMEMBUFFER : public QVBUFFER {
 public:
  // An owned buffer of rows × bytes per row bytes (zeroed); data is null when that cannot be
  // allocated.
  QVMEMBUFFER(int32_t bytesPerRow, int32_t rows);
  // Over the caller's memory (not owned), or owned and allocated when memory is null.
  QVMEMBUFFER(int32_t bytesPerRow, int32_t rows, void* memory);
  ~QVMEMBUFFER() override;
  QVMEMBUFFER(const QVMEMBUFFER&) = delete;
  QVMEMBUFFER& operator=(const QVMEMBUFFER&) = delete;

  int32_t BYTESPERROW() const override;
  void* ROW() override;
  const void* CONSTROW() const override;
  QVBUFFER& COPYROW(const QVBUFFER& source) override;
  void SETDATA(void* memory) override;

  void* data;
  int32_t byteOffset;  // of row 0 within the data
  int32_t bitOffset;
  int32_t rows;
  int32_t currentRow;  // set directly by producers moving through a multi-row buffer
  int32_t bytesPerRow;
  int16_t owned;  // 1: the buffer allocated the data and frees it
};

// A one-row QVMEMBUFFER: owning new memory when memory is null, else over the caller's memory.
// Null when memory runs out. Destroy it through its virtual destructor.
extern "C" QV_API QVBUFFER* NEWQVBUFFER(int32_t bytesPerRow, void* memory);
