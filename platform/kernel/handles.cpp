// The one table of 16-bit handle values. Values start at 32 (below 32 means failure where the
// interfaces say so); a freed value is not handed out again until the table has wrapped, so a
// stale handle is found out rather than silently meaning another object.
#include "platform/handles.h"

#include <array>
#include <vector>

namespace platform {
namespace {

constexpr unsigned kFirst = 32;
constexpr unsigned kLimit = 0xFFFF;  // 0xFFFF is HWND_BROADCAST, never a handle

struct Entry {
  HandleKind kind = HandleKind::None;
  void* object = nullptr;
};

struct Table {
  std::vector<Entry> entries = std::vector<Entry>(kLimit);
  unsigned next = kFirst;
  std::array<int, size_t(HandleKind::Count_)> live{};
};

Table& table() {
  static Table* t = new Table;  // never destroyed: handles may be freed during exit
  return *t;
}

}  // namespace

HANDLE HandleCreate(HandleKind kind, void* object) {
  if (kind == HandleKind::None || kind >= HandleKind::Count_) return 0;
  Table& t = table();
  for (unsigned tries = 0; tries < kLimit - kFirst; ++tries) {
    unsigned h = t.next;
    t.next = (h + 1 >= kLimit) ? kFirst : h + 1;
    Entry& e = t.entries[h];
    if (e.kind == HandleKind::None) {
      e.kind = kind;
      e.object = object;
      ++t.live[size_t(kind)];
      return HANDLE(h);
    }
  }
  return 0;
}

void* HandleObject(HandleKind kind, HANDLE handle) {
  if (handle < kFirst || handle >= kLimit) return nullptr;
  const Entry& e = table().entries[handle];
  return e.kind == kind ? e.object : nullptr;
}

HandleKind HandleKindOf(HANDLE handle) {
  if (handle < kFirst || handle >= kLimit) return HandleKind::None;
  return table().entries[handle].kind;
}

bool HandleDestroy(HandleKind kind, HANDLE handle) {
  if (handle < kFirst || handle >= kLimit) return false;
  Table& t = table();
  Entry& e = t.entries[handle];
  if (e.kind != kind || kind == HandleKind::None) return false;
  --t.live[size_t(kind)];
  e = Entry{};
  return true;
}

int HandleLiveCount(HandleKind kind) {
  if (kind >= HandleKind::Count_) return 0;
  return table().live[size_t(kind)];
}

}  // namespace platform
