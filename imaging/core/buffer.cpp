// Row buffers: QVMEMBUFFER holds rows of memory, its own or the caller's, and answers the address
// of its current row; NEWQVBUFFER makes the one-row buffers that operators keep for their output.
#include <cstring>

#include "qv/qvbuffer.h"

namespace {

// rows × bytes per row in 64 bits; null when not positive or too large to address.
void* AllocateRows(int32_t bytesPerRow, int32_t rows) {
  int64_t bytes = int64_t(bytesPerRow) * rows;
  if (bytes < 0 || uint64_t(bytes) > SIZE_MAX) return nullptr;
  return qvcalloc(size_t(bytes));
}

}  // namespace

QVBUFFER::~QVBUFFER() {}

QVMEMBUFFER::QVMEMBUFFER(int32_t bytes, int32_t rowCount) : QVMEMBUFFER(bytes, rowCount, nullptr) {}

QVMEMBUFFER::QVMEMBUFFER(int32_t bytes, int32_t rowCount, void* memory)
    : data(memory ? memory : AllocateRows(bytes, rowCount)),
      byteOffset(0),
      bitOffset(0),
      rows(rowCount),
      currentRow(0),
      bytesPerRow(bytes),
      owned(memory ? 0 : 1) {}

QVMEMBUFFER::~QVMEMBUFFER() {
  if (owned) qvfree(data);
}

int32_t QVMEMBUFFER::BYTESPERROW() const { return bytesPerRow; }

void* QVMEMBUFFER::ROW() {
  if (!data) return nullptr;
  int64_t offset = int64_t(byteOffset) + int64_t(currentRow) * bytesPerRow;
  return QVMAKEBITPTR(static_cast<uint8_t*>(data) + offset, uint32_t(bitOffset)).base;
}

const void* QVMEMBUFFER::CONSTROW() const { return const_cast<QVMEMBUFFER*>(this)->ROW(); }

QVBUFFER& QVMEMBUFFER::COPYROW(const QVBUFFER& source) {
  if (&source == this) return *this;
  int32_t bytes = source.BYTESPERROW() < bytesPerRow ? source.BYTESPERROW() : bytesPerRow;
  const void* from = source.CONSTROW();
  void* to = ROW();
  if (bytes > 0 && from && to) std::memmove(to, from, size_t(bytes));
  return *this;
}

void QVMEMBUFFER::SETDATA(void* memory) { data = memory; }

QVBUFFER* NEWQVBUFFER(int32_t bytesPerRow, void* memory) {
  auto* buffer = new QVMEMBUFFER(bytesPerRow, 1, memory);
  if (buffer && !buffer->data) {
    delete buffer;
    return nullptr;
  }
  return buffer;
}
