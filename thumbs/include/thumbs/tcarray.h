// The thumbnail cache's containers: growable arrays of fixed-size elements with a block of owner
// bytes ahead of them (TCARRAY and its variants, counts and indexes 16-bit), and the path
// dictionary (TCPATHTREE) that maps full file paths to animation ids with 24-byte nodes packed
// 42 to a 1 KB block and addressed by 32-bit handles. Both write and read a little-endian form.
#pragma once

#include <cstdint>
#include <new>

#include "platform/types.h"

#define LPTC_API __attribute__((visibility("default")))

// Objects of the library live on the far heap (the memory manager's blocks), so the tests' heap
// counts see them and an allocation failure is an answer (null), never an exception.
class LPTC_API TCFAROBJECT {
 public:
  static void* operator new(size_t bytes, const std::nothrow_t&) noexcept;
  static void operator delete(void* block) noexcept;
  static void operator delete(void* block, const std::nothrow_t&) noexcept;
};

// The base array: element size, header size, count, capacity and one storage block of
// header + capacity x element bytes (null until first needed).
class LPTC_API TCARRAY : public TCFAROBJECT {
 public:
  explicit TCARRAY(uint16_t elementSize = 0, uint16_t headerSize = 0);
  virtual ~TCARRAY();
  TCARRAY(const TCARRAY&) = delete;
  TCARRAY& operator=(const TCARRAY&) = delete;

  virtual void SetElementSize(uint16_t size);
  // Makes index available and copies an element from source (zeros without one); the count
  // becomes at least index + 1. 1, or 0 when the storage cannot grow.
  virtual int16_t Put(uint16_t index, const void* source);
  // Element index, growing the storage to index + 16 elements when index >= capacity; null when it
  // cannot grow (index 65535 never can: the count must fit 16 bits).
  virtual uint8_t* At(uint16_t index);
  // The new element's index (count - 1), or -1.
  virtual int32_t Append(const void* source);
  // Below the count: the later elements move up one and source goes in at index; otherwise a put
  // at index and the count becomes index + 1. The element, or null.
  virtual uint8_t* Insert(uint16_t index, const void* source);
  // Below the count: the later elements move down one; otherwise nothing.
  virtual void Remove(uint16_t index);
  // The block (made with capacity 16 when there is none), or null.
  virtual uint8_t* Storage();
  // Copies header-size bytes to the start of the block (made when needed); the block, or null.
  virtual uint8_t* SetHeader(const void* source);
  // The 16-bit count, then (count not 0) header + count x element bytes. 0, or -1.
  virtual int16_t Write(HFILE file);
  // 0; -1 when the element size is 0 or the count cannot be read; -2 when the bytes that follow
  // fall short (the storage is released).
  virtual int16_t Read(HFILE file);
  virtual uint32_t ByteSize();  // count x element + header
  virtual void Clear();         // count 0, storage kept
  virtual void Release();       // storage freed; count, capacity and element size 0
  virtual uint16_t Count();

  uint16_t ElementSize() const { return elementSize_; }
  uint16_t HeaderSize() const { return headerSize_; }
  uint16_t Capacity() const { return capacity_; }

 protected:
  bool Grow(uint32_t capacity);
  uint8_t* Element(uint16_t index) const {
    return storage_ + headerSize_ + size_t(index) * elementSize_;
  }

  uint16_t elementSize_;
  uint16_t headerSize_;
  uint16_t count_ = 0;
  uint16_t capacity_ = 0;
  uint8_t* storage_ = nullptr;
};

// An array of 32-bit values.
class LPTC_API TCLONGARRAY : public TCARRAY {
 public:
  TCLONGARRAY() : TCARRAY(4, 0) {}
  virtual int16_t PutValue(uint16_t index, uint32_t value);
  virtual uint32_t ValueAt(uint16_t index);  // 0 past the count
  virtual int32_t AppendValue(uint32_t value);
  virtual int16_t InsertValue(uint16_t index, uint32_t value);
};

// An array of pointers to objects it owns: removing an element deletes its object. Objects are
// deleted through their virtual destructors.
class LPTC_API TCPTRARRAY : public TCARRAY {
 public:
  TCPTRARRAY() : TCARRAY(uint16_t(sizeof(void*)), 0) {}
  ~TCPTRARRAY() override;
  void Remove(uint16_t index) override;
  int16_t Write(HFILE file) override;  // nothing; 0
  int16_t Read(HFILE file) override;   // nothing; 0
  uint32_t ByteSize() override;        // its own and every object's
  void Clear() override;               // deletes every object
  void Release() override;             // empties it first
  virtual TCARRAY* ObjectAt(uint16_t index);  // null past the count
  virtual int16_t PutObject(uint16_t index, TCARRAY* object);
  virtual int32_t AppendObject(TCARRAY* object);  // deletes the object when appending fails
  virtual int16_t InsertObject(uint16_t index, TCARRAY* object);
};

// Pointers to arrays of 32-bit values.
class LPTC_API TCARRAYLIST : public TCPTRARRAY {
 public:
  virtual TCLONGARRAY* ArrayAt(uint16_t index);
  virtual TCLONGARRAY* AppendNew();  // null on failure
  virtual TCLONGARRAY* InsertNew(uint16_t index);
};

// A frame record: a time, a file slot (0 in memory) and the thumbnail block, null when none.
struct TCTHUMBBLOCK;
struct TCFRAME {
  double time;
  uint32_t slot;
  TCTHUMBBLOCK* block;
};

// An array of pointers to 16-byte records it owns; the 12 header bytes hold five 16-bit words
// of the owner and, at byte 10, the modified word that every change of a record sets.
class LPTC_API TCRECARRAY : public TCARRAY {
 public:
  explicit TCRECARRAY(uint16_t headerSize = 12) : TCARRAY(uint16_t(sizeof(void*)), headerSize) {}
  ~TCRECARRAY() override;
  void Remove(uint16_t index) override;
  int16_t Write(HFILE file) override;  // nothing; -1
  int16_t Read(HFILE file) override;   // nothing; -1
  uint32_t ByteSize() override;        // count x 16 + header
  void Clear() override;               // deletes every record, zeroes pointers and header
  void Release() override;
  virtual int16_t Replace(uint16_t index, const TCFRAME* record);
  virtual TCFRAME* RecordAt(uint16_t index);  // null past the count
  virtual TCFRAME* AppendCopy(const TCFRAME* record);  // zeros without one; null on failure
  virtual TCFRAME* InsertCopy(uint16_t index, const TCFRAME* record);

  uint16_t HeaderWord(int k);  // 16-bit word k of the header (0 when there is no block)
  void SetHeaderWord(int k, uint16_t value);

 protected:
  void MarkModified() { SetHeaderWord(5, 1); }
};

// A frame list: frame records sorted by time; header words animation id, drawn width, drawn
// height, x offset, y offset and the modified flag.
class LPTC_API TCFRAMELIST : public TCRECARRAY {
 public:
  TCFRAMELIST() : TCRECARRAY(12) {}
  uint16_t AnimationId() { return HeaderWord(0); }
};

// Pointers to frame lists.
class LPTC_API TCFRAMELISTARRAY : public TCPTRARRAY {
 public:
  virtual TCFRAMELIST* ListAt(uint16_t index);
  virtual TCFRAMELIST* AppendNew();  // a new empty list with modified word 0; null on failure
  virtual TCFRAMELIST* InsertNew(uint16_t index);
};

// The path dictionary.
class LPTC_API TCPATHTREE : public TCFAROBJECT {
 public:
  static constexpr uint32_t kBlockBytes = 1024;
  static constexpr uint32_t kNodeBytes = 24;

  TCPATHTREE() = default;
  ~TCPATHTREE() { Destroy(); }
  TCPATHTREE(const TCPATHTREE&) = delete;
  TCPATHTREE& operator=(const TCPATHTREE&) = delete;

  // Paths are full paths: a drive letter, a colon, then backslash-led components, each at most
  // 15 characters (with a directory's backslash). Other paths are never stored or found.
  uint32_t Find(const char* path);
  // The new file node's handle, or 0 when the path is present already, malformed or no memory.
  uint32_t Add(const char* path, uint32_t value);
  // Removes the file node and every directory node left without children on the way up.
  void Remove(const char* path);
  void Destroy();  // frees every block and the block table

  // The 26 roots, then each drive's nodes depth first. 0, or -1.
  int16_t Write(HFILE file);
  // Replaces the contents; 0, or -1 for a short or malformed form (the tree is then empty).
  int16_t Read(HFILE file);

  // Inspection for tests and the serialised form.
  uint32_t Root(int drive) const { return roots_[drive]; }
  uint32_t FreeList() const { return free_; }
  uint32_t Blocks() const { return blocks_; }
  // The node's 24 bytes, or null for a handle that is no node.
  uint8_t* Node(uint32_t handle) const;

 private:
  uint32_t NewNode();
  void FreeNode(uint32_t handle);
  int16_t WriteSubtree(HFILE file, uint32_t handle);

  uint32_t roots_[26] = {};
  uint32_t free_ = 0;
  uint32_t offset_ = 0;
  uint32_t blocks_ = 0;
  uint16_t tableCapacity_ = 0;
  uint8_t** table_ = nullptr;
};
