// The picture library's allocator: every object, pixel block, scratch run and translation stage
// comes from here (the run-time heap), counted, with a fault control for tests. Blocks larger
// than kLargestBlock are refused, so a size no picture can hold fails cleanly instead of asking
// the system for tens of gigabytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

namespace canvas {

constexpr size_t kLargestBlock = 0x7FFFFFFF;

void* Allocate(size_t bytes);        // null when memory runs out or a fault is injected
void* AllocateZeroed(size_t bytes);  // the same, cleared
void Free(void* block);              // null is ignored

// Base of every class the library allocates: `new T(...)` answers null instead of throwing.
struct CANVASOBJECT {
  static void* operator new(size_t bytes) noexcept { return Allocate(bytes); }
  static void operator delete(void* block) noexcept { Free(block); }
};

// Checked products of sizes: false when the result would pass kLargestBlock.
inline bool SizeProduct(uint64_t a, uint64_t b, uint64_t& out) {
  if (a != 0 && b > uint64_t(kLargestBlock) / a) return false;
  out = a * b;
  return out <= kLargestBlock;
}

// A run of pixels that only grows: capacity in pixels of a fixed byte size.
class SCRATCH {
 public:
  SCRATCH() = default;
  ~SCRATCH() { Free(data); }
  SCRATCH(const SCRATCH&) = delete;
  SCRATCH& operator=(const SCRATCH&) = delete;
  // At least n pixels of bytesPerPixel bytes; null when that cannot be had (the old run stays).
  uint8_t* Grow(uint32_t n, uint32_t bytesPerPixel) {
    if (n > capacity || !data) {
      uint32_t want = n > capacity ? n : capacity;
      if (want == 0) want = 1;
      void* fresh = AllocateZeroed(size_t(want) * bytesPerPixel);
      if (!fresh) return nullptr;
      Free(data);
      data = static_cast<uint8_t*>(fresh);
      capacity = want;
    }
    return data;
  }
  uint8_t* data = nullptr;
  uint32_t capacity = 0;
};

}  // namespace canvas
