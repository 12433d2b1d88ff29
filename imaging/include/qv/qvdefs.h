// Common definitions of the imaging library: the export mark and the allocation roads. Every
// object and block of the library comes from the memory manager (platform/smartheap.h), so its
// out-of-memory handling and the tests' injected failures reach every allocation. The helpers are
// inline so that format modules, which import nothing from the library, can use them too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "platform/smartheap.h"

#define QV_API __attribute__((visibility("default")))

// Blocks: null when memory runs out (after the manager's error handler had its say).
inline void* qvmalloc(size_t bytes) { return MemAllocPtr(bytes, 0); }
inline void* qvcalloc(size_t bytes) { return MemAllocPtr(bytes, MEM_ZEROINIT); }
inline void* qvrealloc(void* block, size_t bytes) { return MemReAllocPtr(block, bytes, 0); }
inline void qvfree(void* block) { MemFreePtr(block); }

// Base of every class the library allocates with new: operator new goes through the manager's
// new road and answers null instead of throwing, so `new T(...)` is null when memory runs out
// and the constructor does not run.
struct QVHEAPOBJECT {
  static void* operator new(size_t bytes) noexcept { return MemNewPtr(bytes); }
  static void* operator new[](size_t bytes) noexcept { return MemNewPtr(bytes); }
  static void operator delete(void* block) noexcept { MemFreePtr(block); }
  static void operator delete[](void* block) noexcept { MemFreePtr(block); }
  static void* operator new(size_t, void* place) noexcept { return place; }
  static void operator delete(void*, void*) noexcept {}
};
