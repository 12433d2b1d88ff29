// The player's blocks: plain memory behind a small header that keeps the size, counted live
// (blocks and bytes) for tests, with injected failures and a new handler that is asked, and the
// allocation tried again, while it answers non-zero. Also MAKESTRING over a module's strings.
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "platform/kernel.h"
#include "player/blpplay.h"
#include "player_private.h"

namespace {

constexpr DWORD kMostBlock = 0x10000;     // a block of one segment
constexpr DWORD kMostHuge = 0x7FFFFFFF;   // a huge block

struct alignas(16) Header {
  uint64_t size;
  uint64_t huge;
};

struct Allocator {
  std::unordered_set<const void*> live;
  size_t bytes = 0;
  int32_t pass = -1;  // successes left before the injected failures; -1: none pending
  int32_t fail = 0;
  player::NewHandler handler = nullptr;
  bool in_handler = false;
};

Allocator& allocator() {
  static auto* a = new Allocator;
  return *a;
}

Header* header_of(const void* block) {
  return reinterpret_cast<Header*>(const_cast<char*>(static_cast<const char*>(block)) - sizeof(Header));
}

bool injected_failure() {
  Allocator& a = allocator();
  if (a.pass < 0) return false;
  if (a.pass > 0) {
    --a.pass;
    return false;
  }
  if (a.fail > 0) {
    if (--a.fail == 0) a.pass = -1;
    return true;
  }
  a.pass = -1;
  return false;
}

// One try at memory of this many bytes (the old block moved when there is one).
Header* try_memory(Header* old, DWORD size) {
  if (injected_failure()) return nullptr;
  return static_cast<Header*>(std::realloc(old, sizeof(Header) + size_t(size)));
}

// Tries, asking the new handler after each failure while it answers non-zero.
Header* memory(Header* old, DWORD size) {
  Allocator& a = allocator();
  for (;;) {
    if (Header* h = try_memory(old, size)) return h;
    if (!a.handler || a.in_handler) return nullptr;
    a.in_handler = true;
    int16_t again = a.handler(size);
    a.in_handler = false;
    if (!again) return nullptr;
  }
}

void* allocate(DWORD size, WORD flags, bool huge) {
  if (size > (huge ? kMostHuge : kMostBlock)) return nullptr;
  Allocator& a = allocator();
  Header* h = memory(nullptr, size);
  if (!h) return nullptr;
  h->size = size;
  h->huge = huge;
  void* block = h + 1;
  if (flags & BLOCK_ZEROINIT) std::memset(block, 0, size);
  try {
    a.live.insert(block);
  } catch (...) {
    std::free(h);
    return nullptr;
  }
  a.bytes += size;
  return block;
}

void* reallocate(void* block, DWORD size, WORD flags, bool huge) {
  if (!block) return allocate(size, flags, huge);
  Allocator& a = allocator();
  if (!player::detail::IsBlock(block) || size > (huge ? kMostHuge : kMostBlock)) return nullptr;
  Header* old = header_of(block);
  uint64_t old_size = old->size;
  Header* h = memory(old, size);
  if (!h) return nullptr;
  void* moved = h + 1;
  player::detail::BlockMoved(block, moved);
  a.live.erase(block);
  try {
    a.live.insert(moved);
  } catch (...) {
    // Out of memory for the table's entry: the block lives on untracked rather than be lost.
  }
  a.bytes = a.bytes - size_t(old_size) + size;
  h->size = size;
  h->huge = huge;
  if ((flags & BLOCK_ZEROINIT) && size > old_size)
    std::memset(static_cast<char*>(moved) + old_size, 0, size - old_size);
  return moved;
}

}  // namespace

namespace player::detail {

bool IsBlock(const void* block) { return block && allocator().live.count(block) != 0; }

DWORD BlockSize(const void* block) { return IsBlock(block) ? DWORD(header_of(block)->size) : 0; }

}  // namespace player::detail

extern "C" {

void* ALLOCBLOCK(DWORD size, WORD flags) { return allocate(size, flags, false); }
void* ALLOCHUGE(DWORD size, WORD flags) { return allocate(size, flags, true); }
void* REALLOCBLOCK(void* block, DWORD size, WORD flags) { return reallocate(block, size, flags, false); }
void* REALLOCHUGE(void* block, DWORD size, WORD flags) { return reallocate(block, size, flags, true); }

void* DUPBLOCK(const void* source, DWORD size, WORD flags) {
  if (!source && size > 0) return nullptr;
  void* copy = allocate(size, WORD(flags & ~BLOCK_ZEROINIT), true);
  if (copy && size > 0) std::memcpy(copy, source, size);
  return copy;
}

void FREEBLOCK(void* block) {
  if (!player::detail::IsBlock(block)) return;  // null, or not a block: nothing to free
  Allocator& a = allocator();
  player::detail::BlockFreed(block);
  Header* h = header_of(block);
  a.bytes -= size_t(h->size);
  a.live.erase(block);
  std::free(h);
}

char* MAKESTRING(HINSTANCE instance, UINT id) {
  char text[4096];
  int16_t n = LoadString(instance, id, text, int16_t(sizeof text));
  if (n <= 0) return nullptr;
  return static_cast<char*>(DUPBLOCK(text, DWORD(n) + 1, 0));
}

}  // extern "C"

namespace player {

NewHandler SetNewHandler(NewHandler handler) {
  NewHandler previous = allocator().handler;
  allocator().handler = handler;
  return previous;
}

namespace testing {

size_t BlocksInUse() { return allocator().live.size(); }
size_t BytesInUse() { return allocator().bytes; }

void FailAfter(int32_t successes, int32_t failures) {
  Allocator& a = allocator();
  a.pass = failures > 0 ? (successes < 0 ? 0 : successes) : -1;
  a.fail = failures > 0 ? failures : 0;
}

void FailNext(int32_t failures) { FailAfter(0, failures); }
void ResetFaults() { FailAfter(0, 0); }

}  // namespace testing
}  // namespace player
