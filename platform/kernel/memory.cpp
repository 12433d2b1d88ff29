// Global memory: blocks named by 16-bit handles with a lock count, resized in place or moved as
// their flags allow, and found again from any address inside them. One table serves every library
// and task, so a block may be freed by a library other than the one that allocated it.
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>

#include "platform/kernel.h"
#include "platform/testing.h"

namespace {

struct Block {
  uint8_t* data = nullptr;
  DWORD size = 0;       // as asked
  size_t capacity = 0;  // bytes behind data (at least 1, so every block has its own address)
  UINT flags = 0;
  uint32_t locks = 0;
};

struct GlobalHeap {
  std::map<uintptr_t, HGLOBAL> by_address;  // block start -> handle, for GlobalHandle
  size_t blocks = 0;
  int32_t succeed_before_failing = -1;  // -1: no failures pending
  int32_t failures = 0;
};

GlobalHeap& global_heap() {
  static auto* g = new GlobalHeap;  // never destroyed: blocks may be freed during exit
  return *g;
}

Block* block_of(HGLOBAL handle) { return platform::HandleAs<Block>(platform::HandleKind::Global, handle); }

// One allocating call as the injected faults allow it: false means fail this one.
bool allocation_allowed() {
  GlobalHeap& g = global_heap();
  if (g.succeed_before_failing < 0) return true;
  if (g.succeed_before_failing > 0) {
    --g.succeed_before_failing;
    return true;
  }
  if (g.failures > 0 && --g.failures == 0) g.succeed_before_failing = -1;
  return false;
}

uint8_t* allocate_bytes(size_t bytes, bool zero) {
  size_t n = bytes ? bytes : 1;
  return static_cast<uint8_t*>(zero ? std::calloc(1, n) : std::malloc(n));
}

}  // namespace

HGLOBAL GlobalAlloc(UINT flags, DWORD bytes) {
  if (!allocation_allowed()) return 0;
  auto* block = new (std::nothrow) Block;
  if (!block) return 0;
  block->data = allocate_bytes(bytes, flags & GMEM_ZEROINIT);
  if (!block->data) {
    delete block;
    return 0;
  }
  block->size = bytes;
  block->capacity = bytes ? bytes : 1;
  block->flags = flags & (GMEM_MOVEABLE | GMEM_DISCARDABLE | GMEM_SHARE);
  HGLOBAL handle = platform::HandleCreate(platform::HandleKind::Global, block);
  bool filed = false;
  if (handle) {
    try {
      global_heap().by_address.emplace(reinterpret_cast<uintptr_t>(block->data), handle);
      filed = true;
    } catch (const std::bad_alloc&) {
      platform::HandleDestroy(platform::HandleKind::Global, handle);
    }
  }
  if (!filed) {
    std::free(block->data);
    delete block;
    return 0;
  }
  ++global_heap().blocks;
  return handle;
}

HGLOBAL GlobalReAlloc(HGLOBAL handle, DWORD bytes, UINT flags) {
  Block* block = block_of(handle);
  if (!block) return 0;
  if (flags & GMEM_MODIFY) {
    if (flags & GMEM_MOVEABLE) block->flags |= GMEM_MOVEABLE;
    block->flags = (block->flags & ~GMEM_DISCARDABLE) | (flags & GMEM_DISCARDABLE);
    return handle;
  }
  if (!allocation_allowed()) return 0;
  if (bytes <= block->capacity) {
    if ((flags & GMEM_ZEROINIT) && bytes > block->size)
      std::memset(block->data + block->size, 0, bytes - block->size);
    block->size = bytes;
    return handle;
  }
  // Growing past the bytes the block has means moving it, which a fixed or locked block allows
  // only when the caller says so: its address may be held.
  bool may_move = ((block->flags & GMEM_MOVEABLE) && block->locks == 0) || (flags & GMEM_MOVEABLE);
  if (!may_move) return 0;
  uint8_t* moved = allocate_bytes(bytes, false);
  if (!moved) return 0;
  GlobalHeap& g = global_heap();
  try {
    g.by_address.emplace(reinterpret_cast<uintptr_t>(moved), handle);
  } catch (const std::bad_alloc&) {
    std::free(moved);
    return 0;
  }
  std::memcpy(moved, block->data, block->size);
  if (flags & GMEM_ZEROINIT) std::memset(moved + block->size, 0, bytes - block->size);
  g.by_address.erase(reinterpret_cast<uintptr_t>(block->data));
  std::free(block->data);
  block->data = moved;
  block->size = bytes;
  block->capacity = bytes;
  return handle;
}

void* GlobalLock(HGLOBAL handle) {
  Block* block = block_of(handle);
  if (!block) return nullptr;
  if (block->locks < UINT32_MAX) ++block->locks;
  return block->data;
}

BOOL GlobalUnlock(HGLOBAL handle) {
  Block* block = block_of(handle);
  if (!block || block->locks == 0) return FALSE;
  --block->locks;
  return block->locks != 0 ? TRUE : FALSE;
}

DWORD GlobalSize(HGLOBAL handle) {
  Block* block = block_of(handle);
  return block ? block->size : 0;
}

HGLOBAL GlobalFree(HGLOBAL handle) {
  Block* block = block_of(handle);
  if (!block) return handle;
  GlobalHeap& g = global_heap();
  g.by_address.erase(reinterpret_cast<uintptr_t>(block->data));
  platform::HandleDestroy(platform::HandleKind::Global, handle);
  std::free(block->data);
  delete block;
  --g.blocks;
  return 0;
}

HGLOBAL GlobalHandle(const void* pointer) {
  if (!pointer) return 0;
  GlobalHeap& g = global_heap();
  auto address = reinterpret_cast<uintptr_t>(pointer);
  auto it = g.by_address.upper_bound(address);
  if (it == g.by_address.begin()) return 0;
  --it;
  Block* block = block_of(it->second);
  if (!block) return 0;
  size_t extent = block->size ? block->size : 1;
  return address - it->first < extent ? it->second : 0;
}

namespace platform::testing {

size_t GlobalBlocksInUse() { return global_heap().blocks; }

void GlobalFailAfter(int32_t successes, int32_t failures) {
  GlobalHeap& g = global_heap();
  g.succeed_before_failing = failures > 0 ? (successes < 0 ? 0 : successes) : -1;
  g.failures = failures > 0 ? failures : 0;
}

void GlobalFailNext(int32_t failures) { GlobalFailAfter(0, failures); }

void GlobalResetFaults() { GlobalFailAfter(0, 0); }

}  // namespace platform::testing
