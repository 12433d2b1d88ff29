// The manager side of the cache: manager records shared by cache name and their 8-byte handles,
// the registry of animation files (the animation table and the path dictionary), the memory pool
// of thumbnail blocks with its limit (least recently used first out, a block of fitting size
// reused before anything is freed), FREECACHE and the release of the last handle.
#include <sys/stat.h>

#include <cstring>

#include "lptc_private.h"
#include "platform/smartheap.h"
#include "thumbs/lptc.h"

namespace lptc {

// This code keeps one record per cache name in a linked list, and each handle from MAKELPTCMANAGER
// counts as a reference to its record. A record ties together the animation table, the path
// dictionary, the per-size caches and a ring of thumbnail blocks. The registry functions keep the
// table and the dictionary in step, so that a path leads to an id and the id to an entry. The pool
// functions keep memoryInUse equal to the sum of the bytes fields in the ring. When the last
// handle goes, DestroyRecord takes the record apart.
TCSHAREDMANAGER* managers = nullptr;  // the list of every record of the library

namespace {

// Returns a heap copy with room for extra more characters, which lets MAKELPTCMANAGER append its
// suffix in place. Null when the allocation fails.
char* CopyText(const char* text, size_t extra) {
  const size_t length = std::strlen(text);
  auto* copy = static_cast<char*>(MemAllocPtr(length + extra + 1, MEM_ZEROINIT));
  if (copy) std::memcpy(copy, text, length + 1);
  return copy;
}

// ---- the pool's ring ----

void Unlink(TCSHAREDMANAGER* manager, TCTHUMBBLOCK* block) {
  // A block that is its own next is the only one, so the ring becomes empty.
  if (block->next == block) {
    manager->recent = nullptr;
  } else {
    block->previous->next = block->next;
    block->next->previous = block->previous;
    if (manager->recent == block) manager->recent = block->next;
  }
  // The block is left linked to itself, never to its old neighbours; it is in no ring until
  // MakeRecent.
  block->next = block->previous = block;
}

// Puts the block between the least recent one and the head, then makes it the head. With A the
// head of A, B, C, adding D gives D, A, B, C: next leads to older blocks, and the head's previous
// is the oldest. The block must not be in the ring already.
void MakeRecent(TCSHAREDMANAGER* manager, TCTHUMBBLOCK* block) {
  TCTHUMBBLOCK* head = manager->recent;
  if (!head) {
    block->next = block->previous = block;
  } else {
    block->next = head;
    block->previous = head->previous;
    head->previous->next = block;
    head->previous = block;
  }
  manager->recent = block;
}

// Clears both directions of the link between frame record and block, so neither keeps a pointer to
// the other.
void Detach(TCTHUMBBLOCK* block) {
  if (block->owner) block->owner->block = nullptr;
  block->owner = nullptr;
}

}  // namespace

// Returns a block at the head of the ring with no owner; the caller has to link it to its frame
// record. Its pixels are not cleared and may be those of an earlier thumbnail. The limit is soft:
// if pinned blocks prevent enough from being freed, the new block is allocated all the same.
TCTHUMBBLOCK* PoolAllocate(TCSHAREDMANAGER* manager, uint32_t imageBytes) {
  const uint32_t n = imageBytes + 12;
  if (uint64_t(manager->memoryInUse) + n > manager->memoryLimit && manager->recent) {
    // A block of fitting size, the least recently used one first, so that what is reused is what
    // eviction would have taken.
    TCTHUMBBLOCK* start = manager->recent->previous;
    TCTHUMBBLOCK* block = start;
    do {
      // For n = 1000, blocks of 1000 to 1999 bytes fit. The upper bound keeps a small thumbnail
      // from occupying a much larger block. A reused block keeps its bytes value, so memoryInUse
      // needs no change.
      if (!block->pinned && block->bytes >= n && block->bytes < uint64_t(n) * 2) {
        Detach(block);
        Unlink(manager, block);
        MakeRecent(manager, block);
        return block;
      }
      block = block->previous;
    } while (block != start);
    // Otherwise free from the least recent end until n bytes are free or nothing is left.
    size_t blocks = 0;
    // The blocks are counted before any is released, because the starting block may itself be
    // freed and could not mark the end of the walk.
    for (TCTHUMBBLOCK* b = start;; b = b->next) {
      ++blocks;
      if (b->next == start) break;
    }
    uint64_t freed = 0;
    TCTHUMBBLOCK* candidate = manager->recent->previous;
    for (size_t i = 0; i < blocks && freed < n; ++i) {
      // Read before PoolRelease, which unlinks and frees the candidate.
      TCTHUMBBLOCK* before = candidate->previous;
      if (!candidate->pinned) {
        freed += candidate->bytes;
        PoolRelease(manager, candidate);
      }
      candidate = before;
    }
  }
  auto* block = static_cast<TCTHUMBBLOCK*>(MemAllocPtr(sizeof(TCTHUMBBLOCK) + imageBytes, 0));
  if (!block) return nullptr;
  block->owner = nullptr;
  block->bytes = n;
  block->pinned = false;
  manager->memoryInUse += n;
  MakeRecent(manager, block);
  return block;
}

void PoolTouch(TCSHAREDMANAGER* manager, TCTHUMBBLOCK* block) {
  if (manager->recent == block) return;
  Unlink(manager, block);
  MakeRecent(manager, block);
}

// The size is subtracted and the owner's pointer cleared while the block still exists. The pinned
// flag is not looked at here; only PoolAllocate respects it.
void PoolRelease(TCSHAREDMANAGER* manager, TCTHUMBBLOCK* block) {
  manager->memoryInUse -= block->bytes;
  Unlink(manager, block);
  Detach(block);
  MemFreePtr(block);
}

void PoolReleaseAll(TCSHAREDMANAGER* manager) {
  while (manager->recent) PoolRelease(manager, manager->recent);
}

// ---- the registry ----

namespace {

// Accepts regular files only. Time and size are cut to 32 bits, the width of the table's fields,
// so later comparisons are between like values. On false the outputs are not set.
bool FileStatus(const char* file, uint32_t* time, uint32_t* size) {
  struct stat status;
  if (!file || ::stat(file, &status) != 0 || !S_ISREG(status.st_mode)) return false;
  *time = uint32_t(status.st_mtime);
  *size = uint32_t(status.st_size);
  return true;
}

// Searches the table from the front. The pointer leads into the array's storage, so it must not be
// kept across an Append or Remove.
uint8_t* AnimationEntry(TCSHAREDMANAGER* manager, uint32_t id, uint16_t* index = nullptr) {
  TCARRAY& table = manager->animations;
  for (uint16_t i = 0; i < table.Count(); ++i) {
    uint8_t* entry = table.At(i);
    if (GetLong(entry) == id) {
      if (index) *index = i;
      return entry;
    }
  }
  return nullptr;
}

}  // namespace

// A file that cannot be read for its status gives 0, just like an unknown path, but its entry
// stays in the table.
uint32_t RegistryLookup(TCSHAREDMANAGER* manager, const char* key, const char* file) {
  const uint32_t id = manager->paths.Find(key);
  uint32_t time, size;
  if (!id || !FileStatus(file, &time, &size)) return 0;
  uint8_t* entry = AnimationEntry(manager, id);
  if (!entry) return 0;
  PutWord(entry + 12, GetLong(entry + 4) == time && GetLong(entry + 8) == size ? 0 : 1);
  return id;
}

uint32_t RegistryRegister(TCSHAREDMANAGER* manager, const char* key, const char* file) {
  uint32_t time, size;
  if (!FileStatus(file, &time, &size)) return 0;
  // Takes the lowest free id: with 1, 2 and 4 in use, the new one is 3. Counting starts at 1
  // because 0 means "no animation" to the callers.
  uint32_t id = 1;
  while (AnimationEntry(manager, id)) ++id;
  uint8_t entry[kAnimEntryBytes] = {};
  PutLong(entry, id);
  PutLong(entry + 4, time);
  PutLong(entry + 8, size);
  const int32_t index = manager->animations.Append(entry);
  if (index < 0) return 0;
  // If the path cannot be added, the entry just appended is taken out again, so no id is left
  // without a path.
  if (!manager->paths.Add(key, id)) {
    manager->animations.Remove(uint16_t(index));
    return 0;
  }
  manager->modified = 1;
  return id;
}

bool RegistryChanged(TCSHAREDMANAGER* manager, uint32_t id) {
  const uint8_t* entry = AnimationEntry(manager, id);
  return entry && GetWord(entry + 12) != 0;
}

// Accepts the file's present time and size as the known ones and clears the changed flag that
// RegistryLookup sets.
void RegistryRefresh(TCSHAREDMANAGER* manager, const char* file, uint32_t id) {
  uint8_t* entry = AnimationEntry(manager, id);
  uint32_t time, size;
  if (!entry || !FileStatus(file, &time, &size)) return;
  PutLong(entry + 4, time);
  PutLong(entry + 8, size);
  PutWord(entry + 12, 0);
  manager->modified = 1;
}

// Afterwards the id is free and RegistryRegister may give it to another file, so whatever is still
// kept under it must go as well.
void RegistryForget(TCSHAREDMANAGER* manager, const char* key, uint32_t id) {
  manager->paths.Remove(key);
  manager->modified = 1;
  uint16_t index;
  if (AnimationEntry(manager, id, &index)) manager->animations.Remove(index);
}

void WriteManagerHeader(uint8_t out[10], uint16_t clean) {
  std::memcpy(out, "LPTM", 4);
  PutLong(out + 4, 10);
  PutWord(out + 8, clean);
}

// ---- records ----

namespace {

// Takes over name only on success; on null the caller still owns it. The record starts with no
// references, and the first TCMANAGER adds one.
TCSHAREDMANAGER* NewRecord(char* name) {
  auto* record = new (std::nothrow) TCSHAREDMANAGER();
  if (!record) return nullptr;
  record->name = name;
  WriteManagerHeader(record->header, 0xFFFF);
  record->next = managers;
  if (managers) managers->previous = record;
  managers = record;
  PlayerAttach();
  return record;
}

void ReleaseCaches(TCSHAREDMANAGER* record) {
  while (TCCACHEFILE* cache = record->caches) {
    // The list head moves on first, so next is read before the cache is deleted.
    record->caches = cache->next;
    DeleteCache(cache);
  }
}

void DestroyRecord(TCSHAREDMANAGER* record) {
  MemFreePtr(record->name);
  record->name = nullptr;
  if (record->previous)
    record->previous->next = record->next;
  else
    managers = record->next;
  if (record->next) record->next->previous = record->previous;
  // The caches go while the record's arrays and pool still exist, since DeleteCache releases
  // thumbnails.
  ReleaseCaches(record);
  record->sizes.Release();
  record->animations.Release();
  PoolReleaseAll(record);
  PlayerDetach();
  record->paths.Destroy();
  delete record;
}

}  // namespace

// ---- the handle ----

class TCMANAGER final : public LPTCMANAGER, public TCFAROBJECT {
 public:
  using TCFAROBJECT::operator new;
  using TCFAROBJECT::operator delete;
  explicit TCMANAGER(TCSHAREDMANAGER* record) : record_(record) { ++record_->references; }
  ~TCMANAGER() override {
    if (--record_->references == 0) DestroyRecord(record_);
  }

  // Only stores the limits; nothing is evicted until a later PoolAllocate compares against the new
  // value.
  int16_t SETCACHELIMITS(uint32_t memoryLimit, int32_t fileLimit) override {
    record_->memoryLimit = memoryLimit;
    record_->fileLimit = fileLimit;
    return 1;
  }
  uint32_t CACHERAMSIZE() override { return record_->memoryInUse; }
  int32_t CACHEFILESIZE() override { return int32_t(record_->fileInUse); }
  void SCAN(int32_t, const char*) override {}
  void FREECACHE() override {
    MemFreePtr(record_->name);
    // Without a name the record no longer matches in MAKELPTCMANAGER, so the same name then gets a
    // new record, while existing handles keep this one.
    record_->name = nullptr;
    ReleaseCaches(record_);
    // Clear keeps the element size, which Release would set to 0.
    record_->sizes.Clear();
    record_->animations.Clear();
    PoolReleaseAll(record_);
    // The dictionary goes with the tables, so no path outlives the id it names.
    record_->paths.Destroy();
  }
  LPTCI* OPEN(FRAMEPROC proc, void* context, uint16_t width, uint16_t height) override;
  LPTCI* OPEN(const char* file, uint16_t width, uint16_t height) override;
  void DELETEME() override { delete this; }

 private:
  TCSHAREDMANAGER* record_;
};

// Defined with the instances.
LPTCI* OpenProcInstance(TCSHAREDMANAGER* record, FRAMEPROC proc, void* context, uint16_t width, uint16_t height);
LPTCI* OpenFileInstance(TCSHAREDMANAGER* record, const char* file, uint16_t width, uint16_t height);

LPTCI* TCMANAGER::OPEN(FRAMEPROC proc, void* context, uint16_t width, uint16_t height) {
  return OpenProcInstance(record_, proc, context, width, height);
}
LPTCI* TCMANAGER::OPEN(const char* file, uint16_t width, uint16_t height) {
  if (!record_->name) return nullptr;  // released by FREECACHE
  return OpenFileInstance(record_, file, width, height);
}

}  // namespace lptc

LPTCMANAGER::~LPTCMANAGER() = default;
LPTCI::~LPTCI() = default;

extern "C" LPTC_API LPTCMANAGER* MAKELPTCMANAGER(const char* name, int32_t, const char*) {
  using namespace lptc;
  if (!name) return nullptr;
  char* copy = CopyText(name, 5);
  if (!copy) return nullptr;
  // The first dot counts: "films" becomes "films.LPT", "films.LPT" stays, and "films.v2.LPT" is
  // refused because "v2." follows the first dot.
  if (char* dot = std::strchr(copy, '.')) {
    if (std::strncmp(dot + 1, "LPT", 3) != 0) {
      MemFreePtr(copy);
      return nullptr;
    }
  } else {
    std::strcat(copy, ".LPT");
  }
  TCSHAREDMANAGER* record = nullptr;
  for (TCSHAREDMANAGER* r = managers; r; r = r->next)
    if (r->name && lstrcmp(r->name, copy) == 0) {
      record = r;
      break;
    }
  if (record) {
    // An existing record has its own name, so the copy is freed; otherwise NewRecord takes it
    // over.
    MemFreePtr(copy);
  } else {
    record = NewRecord(copy);
    if (!record) {
      MemFreePtr(copy);
      return nullptr;
    }
  }
  auto* handle = new (std::nothrow) TCMANAGER(record);
  // Without a handle nobody would release a record just made, so it is destroyed here. One that
  // other handles use stays.
  if (!handle && record->references == 0) DestroyRecord(record);
  return handle;
}

namespace lptc::testing {
uint32_t ThumbBlockBytes(uint16_t width, uint16_t height) { return ThumbImageBytes(width, height) + 12; }
int ManagerRecords() {
  int count = 0;
  for (TCSHAREDMANAGER* r = lptc::managers; r; r = r->next) ++count;
  return count;
}
}  // namespace lptc::testing
