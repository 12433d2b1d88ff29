// The library allocator over the run-time heap, with its block count and injected faults.
#include "alloc.h"

#include <cstdlib>

#include "canvas/icanvas.h"

namespace canvas {
namespace {
size_t blocks = 0;
size_t allocations = 0;
int32_t passesLeft = -1;  // negative: no fault armed

bool Faulted() {
  if (passesLeft < 0) return false;
  if (passesLeft == 0) return true;
  --passesLeft;
  return false;
}
}  // namespace

void* Allocate(size_t bytes) {
  if (bytes > kLargestBlock || Faulted()) return nullptr;
  void* block = std::malloc(bytes ? bytes : 1);
  if (block) ++blocks, ++allocations;
  return block;
}

void* AllocateZeroed(size_t bytes) {
  if (bytes > kLargestBlock || Faulted()) return nullptr;
  void* block = std::calloc(bytes ? bytes : 1, 1);
  if (block) ++blocks, ++allocations;
  return block;
}

void Free(void* block) {
  if (!block) return;
  --blocks;
  std::free(block);
}

namespace testing {
size_t BlocksInUse() { return blocks; }
size_t Allocations() { return allocations; }
void FailAfter(int32_t successes) { passesLeft = successes < 0 ? -1 : successes; }
void ResetFaults() { passesLeft = -1; }
}  // namespace testing

}  // namespace canvas
