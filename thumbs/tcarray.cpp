// The cache's growable arrays: one far-heap block per array holding the owner's header bytes and
// the elements, grown to the asked index plus 16 in one reallocation; the pointer variants own
// their objects and records. The base form reads and writes a 16-bit count and the block's bytes.
#include <cstring>

#include "lptc_private.h"
#include "platform/kernel.h"
#include "platform/smartheap.h"
#include "thumbs/tcarray.h"

// These arrays keep a 16-bit count over a block that holds the header bytes first and the elements
// after them. Access goes through At, which grows the block on demand, and Put, Append and Insert
// build on it. The pointer arrays store object addresses as elements and delete the objects when
// elements are removed or cleared. Allocation reports failure by null, without exceptions, so
// callers have to check results at every level.
void* TCFAROBJECT::operator new(size_t bytes, const std::nothrow_t&) noexcept { return MemAllocPtr(bytes, 0); }
void TCFAROBJECT::operator delete(void* block) noexcept { MemFreePtr(block); }
void TCFAROBJECT::operator delete(void* block, const std::nothrow_t&) noexcept { MemFreePtr(block); }

// ---- TCARRAY ----

TCARRAY::TCARRAY(uint16_t elementSize, uint16_t headerSize) : elementSize_(elementSize), headerSize_(headerSize) {}

TCARRAY::~TCARRAY() { MemFreePtr(storage_); }

void TCARRAY::SetElementSize(uint16_t size) { elementSize_ = size; }

// Never shrinks. Capacity is capped at 65535, the most the 16-bit fields can hold, and on failure
// the old block and capacity stay valid.
bool TCARRAY::Grow(uint32_t capacity) {
  if (capacity > 0xFFFF) capacity = 0xFFFF;
  if (storage_ && capacity <= capacity_) return true;
  const uint64_t bytes = uint64_t(headerSize_) + uint64_t(capacity) * elementSize_;
  uint8_t* block = static_cast<uint8_t*>(storage_ ? MemReAllocPtr(storage_, size_t(bytes), MEM_ZEROINIT)
                                                  : MemAllocPtr(size_t(bytes ? bytes : 1), MEM_ZEROINIT));
  if (!block) return false;
  storage_ = block;
  capacity_ = uint16_t(capacity);
  return true;
}

// May move the block, so element pointers obtained earlier are void after it. It gives room beyond
// the count without raising the count; Put does that. With capacity 16, asking for index 20 grows
// it to 36.
uint8_t* TCARRAY::At(uint16_t index) {
  if (index == 0xFFFF) return nullptr;  // a count of 65536 does not fit
  if (index >= capacity_ || !storage_)
    if (!Grow(uint32_t(index) + 16)) return nullptr;
  return Element(index);
}

// A null source stores zeros. The count rises only when the index lies at or past the end.
int16_t TCARRAY::Put(uint16_t index, const void* source) {
  uint8_t* element = At(index);
  if (!element) return 0;
  if (source)
    std::memmove(element, source, elementSize_);
  else
    std::memset(element, 0, elementSize_);
  if (count_ < index + 1) count_ = uint16_t(index + 1);
  return 1;
}

int32_t TCARRAY::Append(const void* source) {
  if (!Put(count_, source)) return -1;
  return int32_t(count_) - 1;
}

uint8_t* TCARRAY::Insert(uint16_t index, const void* source) {
  if (index >= count_) return Put(index, source) ? Element(index) : nullptr;
  // Makes room at the end before anything moves, so a failed allocation leaves the array as it
  // was. Inserting at 1 among 4 elements then shifts 3 of them up.
  if (!At(count_)) return nullptr;  // room for one more
  std::memmove(Element(uint16_t(index + 1)), Element(index), size_t(count_ - index) * elementSize_);
  if (source)
    std::memmove(Element(index), source, elementSize_);
  else
    std::memset(Element(index), 0, elementSize_);
  ++count_;
  return Element(index);
}

void TCARRAY::Remove(uint16_t index) {
  if (index >= count_) return;
  std::memmove(Element(index), Element(uint16_t(index + 1)), size_t(count_ - index - 1) * elementSize_);
  --count_;
}

uint8_t* TCARRAY::Storage() {
  if (!storage_ && !Grow(16)) return nullptr;
  return storage_;
}

uint8_t* TCARRAY::SetHeader(const void* source) {
  uint8_t* block = Storage();
  if (block && headerSize_) std::memmove(block, source, headerSize_);
  return block;
}

int16_t TCARRAY::Write(HFILE file) {
  uint8_t count[2];
  lptc::PutWord(count, count_);
  if (_lwrite(file, count, 2) != 2) return -1;
  // An empty array is stored as its count alone, without the header bytes; Read stops at the same
  // point.
  if (count_ == 0) return 0;
  const LONG bytes = LONG(uint32_t(headerSize_) + uint32_t(count_) * elementSize_);
  return _hwrite(file, storage_, bytes) == bytes ? 0 : -1;
}

// Returns -1 when the count cannot be read or the element size is 0, and -2 when the body fails.
int16_t TCARRAY::Read(HFILE file) {
  uint8_t word[2];
  if (elementSize_ == 0 || _lread(file, word, 2) != 2) return -1;
  const uint16_t count = lptc::GetWord(word);
  count_ = 0;
  if (count == 0) return 0;
  const uint64_t bytes = uint64_t(headerSize_) + uint64_t(count) * elementSize_;
  // The bytes must be in the file before any storage is made for them.
  if (lptc::BytesLeft(file) < bytes || count == 0xFFFF || !Grow(count)) {
    // Release also sets the element size to 0, so after a -2 the array needs SetElementSize before
    // it can be used again.
    Release();
    return -2;
  }
  if (_hread(file, storage_, LONG(bytes)) != LONG(bytes)) {
    Release();
    return -2;
  }
  // Set only once the body is fully read, so the count never covers bytes that did not arrive.
  count_ = count;
  return 0;
}

uint32_t TCARRAY::ByteSize() { return uint32_t(count_) * elementSize_ + headerSize_; }

// Keeps the block, its capacity and the header bytes for reuse.
void TCARRAY::Clear() { count_ = 0; }

void TCARRAY::Release() {
  MemFreePtr(storage_);
  storage_ = nullptr;
  count_ = capacity_ = elementSize_ = 0;
}

uint16_t TCARRAY::Count() { return count_; }

// ---- TCLONGARRAY ----

int16_t TCLONGARRAY::PutValue(uint16_t index, uint32_t value) { return Put(index, &value); }

uint32_t TCLONGARRAY::ValueAt(uint16_t index) {
  // Past the end gives 0, which cannot be told from a stored 0.
  if (index >= count_) return 0;
  uint32_t value;
  std::memcpy(&value, Element(index), 4);
  return value;
}

int32_t TCLONGARRAY::AppendValue(uint32_t value) { return Append(&value); }

int16_t TCLONGARRAY::InsertValue(uint16_t index, uint32_t value) { return Insert(index, &value) ? 1 : 0; }

// ---- TCPTRARRAY ----

namespace {
// Copies the pointer out bytewise, because an element behind an odd number of header bytes need
// not be aligned for a direct read.
template <typename T>
T* PointerAt(const uint8_t* element) {
  T* pointer;
  std::memcpy(&pointer, element, sizeof pointer);
  return pointer;
}
}  // namespace

// Deletes the objects here, while the block with their addresses still exists; the base destructor
// then frees only the block.
TCPTRARRAY::~TCPTRARRAY() { Clear(); }

void TCPTRARRAY::Remove(uint16_t index) {
  if (index >= count_) return;
  delete PointerAt<TCARRAY>(Element(index));
  TCARRAY::Remove(index);
}

// Reports success without touching the file, since addresses would mean nothing when read back.
int16_t TCPTRARRAY::Write(HFILE) { return 0; }
int16_t TCPTRARRAY::Read(HFILE) { return 0; }

uint32_t TCPTRARRAY::ByteSize() {
  uint32_t bytes = TCARRAY::ByteSize();
  for (uint16_t i = 0; i < count_; ++i)
    if (TCARRAY* object = PointerAt<TCARRAY>(Element(i))) bytes += object->ByteSize();
  return bytes;
}

void TCPTRARRAY::Clear() {
  for (uint16_t i = 0; i < count_; ++i) delete PointerAt<TCARRAY>(Element(i));
  count_ = 0;
}

void TCPTRARRAY::Release() {
  Clear();
  TCARRAY::Release();
}

TCARRAY* TCPTRARRAY::ObjectAt(uint16_t index) { return index < count_ ? PointerAt<TCARRAY>(Element(index)) : nullptr; }

int16_t TCPTRARRAY::PutObject(uint16_t index, TCARRAY* object) {
  // The array owns its objects, so the one being replaced is deleted.
  if (index < count_) delete PointerAt<TCARRAY>(Element(index));
  return Put(index, &object);
}

int32_t TCPTRARRAY::AppendObject(TCARRAY* object) {
  const int32_t index = Append(&object);
  // A failed append deletes the object, so the caller must not use or delete it afterwards.
  // InsertObject differs: on failure the object still belongs to the caller, which is why both
  // InsertNew methods delete it themselves.
  if (index < 0) delete object;
  return index;
}

int16_t TCPTRARRAY::InsertObject(uint16_t index, TCARRAY* object) { return Insert(index, &object) ? 1 : 0; }

TCLONGARRAY* TCARRAYLIST::ArrayAt(uint16_t index) { return static_cast<TCLONGARRAY*>(ObjectAt(index)); }

TCLONGARRAY* TCARRAYLIST::AppendNew() {
  TCLONGARRAY* array = new (std::nothrow) TCLONGARRAY();
  if (!array) return nullptr;
  return AppendObject(array) >= 0 ? array : nullptr;
}

TCLONGARRAY* TCARRAYLIST::InsertNew(uint16_t index) {
  TCLONGARRAY* array = new (std::nothrow) TCLONGARRAY();
  if (array && !InsertObject(index, array)) {
    delete array;
    return nullptr;
  }
  return array;
}

TCFRAMELIST* TCFRAMELISTARRAY::ListAt(uint16_t index) { return static_cast<TCFRAMELIST*>(ObjectAt(index)); }

TCFRAMELIST* TCFRAMELISTARRAY::AppendNew() {
  TCFRAMELIST* list = new (std::nothrow) TCFRAMELIST();
  if (!list) return nullptr;
  // The storage is made at once, so a list that is handed out already has room for its header
  // words.
  if (!list->Storage()) {
    delete list;
    return nullptr;
  }
  return AppendObject(list) >= 0 ? list : nullptr;
}

TCFRAMELIST* TCFRAMELISTARRAY::InsertNew(uint16_t index) {
  TCFRAMELIST* list = new (std::nothrow) TCFRAMELIST();
  if (list && (!list->Storage() || !InsertObject(index, list))) {
    delete list;
    return nullptr;
  }
  return list;
}

// ---- TCRECARRAY ----

TCRECARRAY::~TCRECARRAY() {
  // Records are plain heap blocks, not objects, so they are freed with MemFreePtr instead of
  // delete.
  for (uint16_t i = 0; i < count_; ++i) MemFreePtr(PointerAt<TCFRAME>(Element(i)));
  count_ = 0;
}

uint16_t TCRECARRAY::HeaderWord(int k) {
  // Word k takes bytes 2k and 2k + 1, so word 1 needs a header of at least 4 bytes. A word outside
  // the header reads as 0.
  if (!storage_ || headerSize_ < 2 * k + 2) return 0;
  return lptc::GetWord(storage_ + 2 * k);
}

void TCRECARRAY::SetHeaderWord(int k, uint16_t value) {
  if (headerSize_ < 2 * k + 2 || !Storage()) return;
  lptc::PutWord(storage_ + 2 * k, value);
}

void TCRECARRAY::Remove(uint16_t index) {
  if (index >= count_) return;
  // Frees the record only. A pool block that still names it as owner would keep a dead pointer, so
  // the thumbnail has to be detached or released before this.
  MemFreePtr(PointerAt<TCFRAME>(Element(index)));
  TCARRAY::Remove(index);
  MarkModified();
}

int16_t TCRECARRAY::Write(HFILE) { return -1; }
int16_t TCRECARRAY::Read(HFILE) { return -1; }

// Counts 16 bytes per record, because the elements are only pointers and their size says nothing
// about the records.
uint32_t TCRECARRAY::ByteSize() { return uint32_t(count_) * 16 + headerSize_; }

void TCRECARRAY::Clear() {
  for (uint16_t i = 0; i < count_; ++i) MemFreePtr(PointerAt<TCFRAME>(Element(i)));
  // Clears the header words too, unlike the base Clear.
  if (storage_) std::memset(storage_, 0, headerSize_ + size_t(capacity_) * elementSize_);
  count_ = 0;
}

void TCRECARRAY::Release() {
  Clear();
  TCARRAY::Release();
}

// Overwrites the record in place, so its address, and with it any owner pointer to it, stays good.
int16_t TCRECARRAY::Replace(uint16_t index, const TCFRAME* record) {
  TCFRAME* target = RecordAt(index);
  if (!target) return 0;
  *target = *record;
  MarkModified();
  return 1;
}

TCFRAME* TCRECARRAY::RecordAt(uint16_t index) { return index < count_ ? PointerAt<TCFRAME>(Element(index)) : nullptr; }

namespace {
// A null record gives a zeroed one.
TCFRAME* CopyRecord(const TCFRAME* record) {
  auto* copy = static_cast<TCFRAME*>(MemAllocPtr(sizeof(TCFRAME), MEM_ZEROINIT));
  if (copy && record) *copy = *record;
  return copy;
}
}  // namespace

TCFRAME* TCRECARRAY::AppendCopy(const TCFRAME* record) {
  TCFRAME* copy = CopyRecord(record);
  if (!copy) return nullptr;
  // The array owns the copy only once its address is stored; until then a failure has to free it
  // here.
  if (Append(&copy) < 0) {
    MemFreePtr(copy);
    return nullptr;
  }
  MarkModified();
  return copy;
}

TCFRAME* TCRECARRAY::InsertCopy(uint16_t index, const TCFRAME* record) {
  TCFRAME* copy = CopyRecord(record);
  if (!copy) return nullptr;
  if (index > count_) index = count_;  // records stay packed: no holes of null pointers
  if (!Insert(index, &copy)) {
    MemFreePtr(copy);
    return nullptr;
  }
  MarkModified();
  return copy;
}
