// The SmartHeap stand-in: a counted heap over malloc with an error handler, a new handler, a
// nesting count that keeps handlers from recursing, and the caps and injected failures tests use
// to drive out-of-memory paths.
#include "platform/smartheap.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <unordered_map>
#include <unordered_set>

#include "platform/kernel.h"
#include "platform/testing.h"

namespace {

struct Heap {
  std::unordered_map<void*, size_t> live;  // every block given out, with its size
  // The most recent blocks freed (and not given out again), so that a second free of one is told
  // apart from a pointer the manager never gave out.
  std::unordered_set<uintptr_t> freed;
  std::deque<uintptr_t> freed_order;
  size_t bytes = 0;
  size_t peak = 0;  // the most bytes in use since the last HeapResetPeak
  size_t cap = 0;
  long succeed_before_failing = -1;  // -1: no failures pending
  long failures = 0;
  MEM_ERROR_FN error_handler = nullptr;
  MEM_NEW_HANDLER new_handler = nullptr;
  int16_t nesting = 0;
};

Heap& heap() {
  static Heap* h = new Heap;  // never destroyed: blocks may be freed during exit
  return *h;
}

// One attempt, honouring the cap and the injected failures.
void* try_allocate(size_t bytes, unsigned flags) {
  Heap& h = heap();
  if (h.succeed_before_failing >= 0) {
    if (h.succeed_before_failing > 0) {
      --h.succeed_before_failing;
    } else if (h.failures > 0) {
      if (--h.failures == 0) h.succeed_before_failing = -1;
      return nullptr;
    }
  }
  if (h.cap != 0 && (bytes > h.cap || h.bytes > h.cap - bytes)) return nullptr;
  size_t n = bytes ? bytes : 1;
  void* p = (flags & MEM_ZEROINIT) ? std::calloc(1, n) : std::malloc(n);
  if (!p) return nullptr;
  try {
    h.live.emplace(p, bytes);
  } catch (...) {
    std::free(p);  // no room to record the block: it fails like any other allocation
    return nullptr;
  }
  h.freed.erase(reinterpret_cast<uintptr_t>(p));
  h.bytes += bytes;
  if (h.bytes > h.peak) h.peak = h.bytes;
  return p;
}

constexpr size_t kFreedRemembered = 4096;

void remember_freed(uintptr_t p) {
  Heap& h = heap();
  try {
    if (!h.freed.insert(p).second) return;
    h.freed_order.push_back(p);
    if (h.freed_order.size() > kFreedRemembered) {
      h.freed.erase(h.freed_order.front());
      h.freed_order.pop_front();
    }
  } catch (...) {
    h.freed.erase(p);  // only the diagnosis of a later double free is lost
  }
}

// Runs a handler with the nesting count raised; a handler that does not return (it ended the
// task) is expected to have lowered the count itself.
template <class Call>
BOOL run_handler(Call call) {
  Heap& h = heap();
  ++h.nesting;
  BOOL answer = call();
  if (h.nesting > 0) --h.nesting;
  return answer;
}

void* allocate_with_error_handler(size_t bytes, unsigned flags) {
  for (;;) {
    if (void* p = try_allocate(bytes, flags)) return p;
    Heap& h = heap();
    if (!h.error_handler || h.nesting > 0) return nullptr;
    _MEM_ERROR_INFO info{MEM_OUT_OF_MEMORY, uint32_t(bytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : bytes), nullptr};
    MEM_ERROR_FN handler = h.error_handler;
    if (!run_handler([&] { return handler(&info); })) return nullptr;
  }
}

void report(uint16_t code, const void* pointer) {
  Heap& h = heap();
  _MEM_ERROR_INFO info{code, 0, pointer};
  if (h.error_handler && h.nesting == 0) {
    MEM_ERROR_FN handler = h.error_handler;
    run_handler([&] { return handler(&info); });
  } else {
    MemDefaultErrorHandler(&info);
  }
}

// A pointer that is not a live block: freed before, or never given out.
void report_unknown(void* pointer) {
  bool freed_before = heap().freed.count(reinterpret_cast<uintptr_t>(pointer)) != 0;
  report(freed_before ? MEM_DOUBLE_FREE : MEM_BAD_POINTER, pointer);
}

}  // namespace

void* MemAllocPtr(size_t bytes, unsigned flags) { return allocate_with_error_handler(bytes, flags); }

void* MemNewPtr(size_t bytes) {
  for (;;) {
    if (void* p = try_allocate(bytes, 0)) return p;
    Heap& h = heap();
    if (!h.new_handler || h.nesting > 0) return nullptr;
    MEM_NEW_HANDLER handler = h.new_handler;
    uint32_t count = uint32_t(bytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : bytes);
    if (!run_handler([&] { return handler(count); })) return nullptr;
  }
}

void* MemReAllocPtr(void* block, size_t bytes, unsigned flags) {
  if (!block) return MemAllocPtr(bytes, flags);
  Heap& h = heap();
  auto it = h.live.find(block);
  if (it == h.live.end()) {
    report_unknown(block);
    return nullptr;
  }
  size_t old = it->second;
  void* p = allocate_with_error_handler(bytes, 0);
  if (!p) return nullptr;  // the old block stays as it was
  std::memcpy(p, block, old < bytes ? old : bytes);
  if ((flags & MEM_ZEROINIT) && bytes > old) std::memset(static_cast<char*>(p) + old, 0, bytes - old);
  MemFreePtr(block);
  return p;
}

void MemFreePtr(void* block) {
  if (!block) return;
  Heap& h = heap();
  auto it = h.live.find(block);
  if (it == h.live.end()) {
    report_unknown(block);
    return;
  }
  h.bytes -= it->second;
  h.live.erase(it);
  auto address = reinterpret_cast<uintptr_t>(block);
  std::free(block);
  remember_freed(address);
}

size_t MemSizePtr(const void* block) {
  Heap& h = heap();
  auto it = h.live.find(const_cast<void*>(block));
  return it == h.live.end() ? 0 : it->second;
}

MEM_ERROR_FN MemSetErrorHandler(MEM_ERROR_FN handler) {
  MEM_ERROR_FN previous = heap().error_handler;
  heap().error_handler = handler;
  return previous;
}

MEM_NEW_HANDLER MemSetNewHandler(MEM_NEW_HANDLER handler) {
  MEM_NEW_HANDLER previous = heap().new_handler;
  heap().new_handler = handler;
  return previous;
}

BOOL MemDefaultErrorHandler(_MEM_ERROR_INFO* info) {
  if (!info) return 0;
  char text[96];
  switch (info->errorCode) {
    case MEM_OUT_OF_MEMORY:
      std::snprintf(text, sizeof text, "SmartHeap: out of memory (%u bytes)\n", unsigned(info->argSize));
      break;
    case MEM_BAD_POINTER:
      std::snprintf(text, sizeof text, "SmartHeap: invalid pointer freed\n");
      break;
    case MEM_DOUBLE_FREE:
      std::snprintf(text, sizeof text, "SmartHeap: block freed twice\n");
      break;
    default:
      std::snprintf(text, sizeof text, "SmartHeap: error %u\n", unsigned(info->errorCode));
      break;
  }
  OutputDebugString(text);
  return 0;
}

int16_t MemErrorNesting() { return heap().nesting; }
void MemSetErrorNesting(int16_t count) { heap().nesting = count < 0 ? 0 : count; }

namespace platform::testing {
void HeapSetCap(size_t bytes) { heap().cap = bytes; }
void HeapFailAfter(long successes, long failures) {
  heap().succeed_before_failing = failures > 0 ? (successes < 0 ? 0 : successes) : -1;
  heap().failures = failures > 0 ? failures : 0;
}
void HeapFailNext(long failures) { HeapFailAfter(0, failures); }
size_t HeapBytesInUse() { return heap().bytes; }
size_t HeapBytesPeak() { return heap().peak; }
void HeapResetPeak() { heap().peak = heap().bytes; }
size_t HeapBlocksInUse() { return heap().live.size(); }
void HeapResetFaults() {
  heap().cap = 0;
  heap().succeed_before_failing = -1;
  heap().failures = 0;
}
}  // namespace platform::testing
