// The story's containers on the library heap: a growable array of fixed-size records whose
// registered pointer variables follow the block when it moves, a growable byte string, and an
// indexed list of owned chunks with its flattened form (a count, 16-bit offset and size per chunk,
// then the chunks' bytes without gaps), read back with every count and offset checked.
#include <cstring>

#include "platform/smartheap.h"
#include "rtx.h"

namespace {
// Reads the low byte first on any machine and byte by byte, so p needs no alignment: the bytes 34
// 12 give 0x1234.
uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
void Put16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
}  // namespace

int RTXARRAY::Create(uint16_t recordSize, uint16_t capacity) {
  Free();
  if (!recordSize) return 0;
  size_ = recordSize;
  if (!capacity) capacity = 1;
  base_ = static_cast<uint8_t*>(MemAllocPtr(size_t(recordSize) * capacity, MEM_ZEROINIT));
  if (!base_) return 0;
  // The block may be larger than asked for; the surplus counts as capacity, capped because indexes
  // and counts are 16-bit.
  size_t cap = MemSizePtr(base_) / recordSize;
  capacity_ = uint16_t(cap > 0xFFFF ? 0xFFFF : cap);
  count_ = 0;
  return 1;
}

int RTXARRAY::Grow(uint32_t index) {
  if (index >= 0xFFFF) return 0;
  // At least 30 more records, and half as many again for a large array, so that filling an
  // array record by record costs linear time.
  uint32_t step = capacity_ / 2 > 30u ? capacity_ / 2 : 30u;
  // A capacity of 10 grows to 40 for index 10 and to 201 for index 200; a capacity of 100 grows to
  // 150 for index 100.
  uint32_t want = capacity_ + step > index + 1 ? capacity_ + step : index + 1;
  if (want > 0xFFFF) want = 0xFFFF;
  uint8_t* old = base_;
  auto* fresh = static_cast<uint8_t*>(MemReAllocPtr(base_, size_t(want) * size_, MEM_ZEROINIT));
  if (!fresh) return 0;
  size_t cap = MemSizePtr(fresh) / size_;
  if (cap > 0xFFFF) cap = 0xFFFF;
  // Clears up to the block's real end, which may lie beyond want, so records past the count read
  // as zeros.
  std::memset(fresh + size_t(capacity_) * size_, 0, (cap - capacity_) * size_);
  // Each registered variable keeps its byte distance from the start: one at old + 24 ends at fresh
  // + 24.
  for (void** slot : slots_)
    if (slot && *slot) *slot = fresh + (static_cast<uint8_t*>(*slot) - old);
  base_ = fresh;
  capacity_ = uint16_t(cap);
  return 1;
}

// An index past the capacity grows the array but leaves the count alone. The pointer holds until
// the next growth, unless its variable is registered.
void* RTXARRAY::Get(uint16_t i) {
  if (!base_) return nullptr;
  if (i >= capacity_ && !Grow(i)) return nullptr;
  return base_ + size_t(i) * size_;
}

int RTXARRAY::Set(uint16_t i, const void* source, void* oldOut) {
  uint8_t* p = static_cast<uint8_t*>(Get(i));
  if (!p) return 0;
  if (oldOut) std::memcpy(oldOut, p, size_);
  if (source) std::memmove(p, source, size_);
  else std::memset(p, 0, size_);
  // Setting record 7 in an array of 3 makes the count 8; records 3 to 6 are the cleared space
  // between.
  if (i + 1 > count_) count_ = uint16_t(i + 1);
  return 1;
}

int RTXARRAY::Insert(uint16_t i, const void* source) {
  if (i >= count_) return Set(i, source);
  if (count_ == 0xFFFF) return 0;
  if (count_ >= capacity_ && !Grow(count_)) return 0;
  uint8_t* p = base_ + size_t(i) * size_;
  // Registered variables are not adjusted here: one that pointed at record i now sees the new
  // record.
  std::memmove(p + size_, p, size_t(count_ - i) * size_);
  if (source) std::memcpy(p, source, size_);
  else std::memset(p, 0, size_);
  ++count_;
  return 1;
}

int32_t RTXARRAY::Append(const void* source) {
  uint16_t i = count_;
  return Set(i, source) ? i : -1;
}

int RTXARRAY::Delete(uint16_t i) {
  if (i >= count_) return 0;
  uint8_t* p = base_ + size_t(i) * size_;
  std::memmove(p, p + size_, size_t(count_ - i - 1) * size_);
  --count_;
  std::memset(base_ + size_t(count_) * size_, 0, size_);
  return 1;
}

// The variable must outlive its registration, because Grow, Unregister and Free write through its
// address.
int RTXARRAY::Register(void** variable, uint16_t i) {
  for (void**& slot : slots_)
    if (!slot) {
      slot = variable;
      *variable = Get(i);
      return *variable != nullptr;
    }
  return 0;
}

void RTXARRAY::Unregister(void** variable) {
  for (void**& slot : slots_)
    if (slot == variable) {
      *slot = nullptr;
      slot = nullptr;
    }
}

int RTXARRAY::CopyFrom(const RTXARRAY& other) {
  if (other.size_ != size_ || !base_) return 0;
  if (other.count_ > capacity_ && !Grow(other.count_ - 1u)) return 0;
  std::memcpy(base_, other.base_, size_t(other.count_) * size_);
  std::memset(base_ + size_t(other.count_) * size_, 0, size_t(capacity_ - other.count_) * size_);
  count_ = other.count_;
  return 1;
}

// Moves the block over without copying records. Variables registered with this array become null;
// those registered with the other are no longer followed.
void RTXARRAY::TakeOver(RTXARRAY& other) {
  Free();
  size_ = other.size_;
  capacity_ = other.capacity_;
  count_ = other.count_;
  base_ = other.base_;
  other.base_ = nullptr;
  other.capacity_ = other.count_ = 0;
  for (void**& slot : other.slots_) slot = nullptr;
}

void RTXARRAY::Free() {
  MemFreePtr(base_);
  base_ = nullptr;
  capacity_ = count_ = 0;
  for (void**& slot : slots_) {
    if (slot) *slot = nullptr;
    slot = nullptr;
  }
}

int RTXBUFFER::Create(uint32_t capacity) {
  Free();
  data_ = static_cast<uint8_t*>(MemAllocPtr(capacity ? capacity : 1, MEM_ZEROINIT));
  if (!data_) return 0;
  capacity_ = capacity ? capacity : 1;
  return 1;
}

int RTXBUFFER::SetContents(const void* source, uint32_t length) { return Replace(0, length_, source, length); }

// A null source inserts spaces. In 10 bytes, replacing 2 at position 4 by 5 gives 13 bytes, and
// the tail of 4 moves from 6 to 9 before the new bytes are written.
int RTXBUFFER::Replace(uint32_t position, uint32_t deleted, const void* source, uint32_t inserted) {
  if (position > length_ || deleted > length_ - position) return 0;
  uint64_t length = uint64_t(length_) - deleted + inserted;
  if (length > 0xFFFFFF) return 0;
  if (length > capacity_ || !data_) {
    auto* fresh = static_cast<uint8_t*>(MemReAllocPtr(data_, size_t(length), 0));
    if (!fresh) return 0;
    data_ = fresh;
    capacity_ = uint32_t(length);
  }
  std::memmove(data_ + position + inserted, data_ + position + deleted, length_ - position - deleted);
  if (inserted) {
    if (source) std::memcpy(data_ + position, source, inserted);
    else std::memset(data_ + position, ' ', inserted);
  }
  length_ = uint32_t(length);
  return 1;
}

void RTXBUFFER::Free() {
  MemFreePtr(data_);
  data_ = nullptr;
  capacity_ = length_ = 0;
}

RTXCHUNKLIST::~RTXCHUNKLIST() { Clear(); }

// Never shrinks the table. The chunks' bytes lie in blocks of their own and stay put when the
// table moves.
int RTXCHUNKLIST::Reserve(uint16_t n) {
  if (n <= count_) return 1;
  auto* fresh = static_cast<Entry*>(MemReAllocPtr(table_, sizeof(Entry) * n, MEM_ZEROINIT));
  if (!fresh) return 0;
  std::memset(fresh + count_, 0, sizeof(Entry) * (n - count_));
  table_ = fresh;
  count_ = n;
  return 1;
}

int RTXCHUNKLIST::SetChunk(uint16_t i, const void* bytes, uint32_t size) {
  // Index 0xFFFF is refused because i + 1 would wrap to 0.
  if (size > 0xFFFF || i == 0xFFFF || !Reserve(uint16_t(i + 1))) return 0;
  uint8_t* copy = nullptr;
  if (size) {
    // Copying before the old chunk is freed keeps it when the allocation fails, and lets the
    // source lie inside it.
    copy = static_cast<uint8_t*>(MemAllocPtr(size, 0));
    if (!copy) return 0;
    std::memcpy(copy, bytes, size);
  }
  MemFreePtr(table_[i].bytes);
  table_[i] = {copy, uint16_t(size)};
  return 1;
}

// Nests a list as one chunk, which fails when its flattened form exceeds 0xFFFF bytes; GetList is
// the reverse.
int RTXCHUNKLIST::SetChunk(uint16_t i, const RTXCHUNKLIST& list) {
  uint8_t* block = nullptr;
  uint32_t size = 0;
  if (!list.Flatten(&block, &size)) return 0;
  int ok = SetChunk(i, block, size);
  MemFreePtr(block);
  return ok;
}

const uint8_t* RTXCHUNKLIST::Chunk(uint16_t i, uint16_t* size) const {
  if (i >= count_ || !table_[i].bytes) {
    if (size) *size = 0;
    return nullptr;
  }
  if (size) *size = table_[i].size;
  return table_[i].bytes;
}

int RTXCHUNKLIST::GetList(uint16_t i, RTXCHUNKLIST& out) const {
  uint16_t size = 0;
  const uint8_t* bytes = Chunk(i, &size);
  out.Clear();
  if (!bytes) return 1;  // an empty chunk is an empty list
  return out.Rebuild(bytes, size);
}

void RTXCHUNKLIST::FreeChunk(uint16_t i) {
  if (i >= count_) return;
  MemFreePtr(table_[i].bytes);
  table_[i] = {nullptr, 0};
}

void RTXCHUNKLIST::Clear() {
  for (uint16_t i = 0; i < count_; ++i) MemFreePtr(table_[i].bytes);
  MemFreePtr(table_);
  table_ = nullptr;
  count_ = 0;
}

// The caller frees the block with MemFreePtr. Chunks of 3, 0 and 2 bytes give a 14-byte head, the
// offsets 14, 17 and 17, and 19 bytes in total.
int RTXCHUNKLIST::Flatten(uint8_t** block, uint32_t* size) const {
  uint16_t n = count_;
  while (n && !table_[n - 1].bytes) --n;  // trailing empty chunks are not written
  uint64_t total = 2 + 4ull * n;
  for (uint16_t k = 0; k < n; ++k) total += table_[k].bytes ? table_[k].size : 0;
  // Every offset is a 16-bit word: the last chunk must start within 0xFFFF.
  uint64_t lastStart = total - (n && table_[n - 1].bytes ? table_[n - 1].size : 0);
  // Offsets only rise, so testing the last start covers them all; the last chunk itself may run
  // past 0xFFFF.
  if (lastStart > 0xFFFF || total > 0xFFFFFF) return 0;
  auto* out = static_cast<uint8_t*>(MemAllocPtr(size_t(total), 0));
  if (!out) return 0;
  Put16(out, n);
  uint32_t at = 2 + 4u * n;
  for (uint16_t k = 0; k < n; ++k) {
    uint16_t s = table_[k].bytes ? table_[k].size : 0;
    Put16(out + 2 + 4 * k, at);
    Put16(out + 4 + 4 * k, s);
    if (s) std::memcpy(out + at, table_[k].bytes, s);
    at += s;
  }
  *block = out;
  *size = uint32_t(total);
  return 1;
}

// Checks the whole head before copying anything, so a bad block leaves an empty list. Three chunks
// need at least 14 bytes, and no chunk with bytes may start inside the head.
int RTXCHUNKLIST::Rebuild(const uint8_t* block, uint32_t size) {
  Clear();
  if (!block || size < 2) return 0;
  uint16_t n = Get16(block);
  if (2 + 4ull * n > size) return 0;
  for (uint16_t k = 0; k < n; ++k) {
    uint32_t offset = Get16(block + 2 + 4 * k), s = Get16(block + 4 + 4 * k);
    if (s && (offset < 2 + 4u * n || uint64_t(offset) + s > size)) {
      Clear();
      return 0;
    }
  }
  // Reserving first keeps the stored count even when some chunks are empty.
  if (!Reserve(n)) return 0;
  for (uint16_t k = 0; k < n; ++k) {
    uint32_t offset = Get16(block + 2 + 4 * k), s = Get16(block + 4 + 4 * k);
    if (s && !SetChunk(k, block + offset, s)) {
      Clear();
      return 0;
    }
  }
  return 1;
}
