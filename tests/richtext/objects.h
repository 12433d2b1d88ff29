// A stand-in for the embedded-object layer: boxes of a given size and advance, on the baseline or
// centred, counted references, serialised blocks of the library's object form (a 40-byte type
// name "TestBox", the data's size, the flag, the data) and walks that hand each object to the
// record's object callback. Installed for one test; its destructor checks every reference is gone.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/smartheap.h"
#include "rtx.h"

namespace rtxtest {

class Boxes : public RTXOBJECTS {
 public:
  struct Box {
    int16_t width, height, advance;
    uint16_t flags;  // bit 0 on the baseline
    int refs;
    int freed;  // times the last reference went
  };

  Boxes() { previous_ = RtxSetObjects(this); }
  ~Boxes() override {
    RtxSetObjects(previous_);
    for (size_t k = 0; k < boxes_.size(); ++k) EXPECT_EQ(boxes_[k].refs, 0) << "object " << k << " still referenced";
  }

  // A new instance holding one reference, which the item inserted for it takes over.
  uint16_t Make(int16_t width, int16_t height, int16_t advance, uint16_t flags) {
    boxes_.push_back({width, height, advance, flags, 1, 0});
    return uint16_t(boxes_.size() - 1);
  }
  const Box& operator[](size_t k) const { return boxes_[k]; }
  size_t size() const { return boxes_.size(); }

  void AddRef(uint16_t k) override { ++boxes_.at(k).refs; }
  void Release(uint16_t k) override {
    Box& b = boxes_.at(k);
    ASSERT_GT(b.refs, 0) << "object " << k << " released once too often";
    if (--b.refs == 0) ++b.freed;
  }
  void Extent(uint16_t k, RECT* box, int16_t* advance, uint16_t* flags) override {
    const Box& b = boxes_.at(k);
    *box = RECT{0, 0, b.width, b.height};
    *advance = b.advance;
    *flags = b.flags;
  }
  int Serialise(uint16_t k, uint8_t** block, uint32_t* size) override {
    const Box& b = boxes_.at(k);
    const uint8_t data[6] = {uint8_t(b.width), uint8_t(b.width >> 8), uint8_t(b.height), uint8_t(b.height >> 8),
                             uint8_t(b.advance), uint8_t(b.advance >> 8)};
    auto* out = static_cast<uint8_t*>(MemAllocPtr(43 + sizeof data, MEM_ZEROINIT));
    if (!out) return 0;
    std::memcpy(out, kName, sizeof kName);
    out[40] = sizeof data;
    out[42] = uint8_t(b.flags & 1);
    std::memcpy(out + 43, data, sizeof data);
    *block = out;
    *size = 43 + sizeof data;
    return 1;
  }
  int32_t Restore(const uint8_t* block, uint32_t size) override {
    if (size != 49 || std::strcmp(reinterpret_cast<const char*>(block), kName) != 0) return -1;
    const uint8_t* d = block + 43;
    return Make(int16_t(d[0] | d[1] << 8), int16_t(d[2] | d[3] << 8), int16_t(d[4] | d[5] << 8), block[42] & 1);
  }
  int Enumerate(uint16_t k, const RTXENUMSTORYREC* rec) override {
    if (!rec->object) return 1;
    return rec->object(nullptr, &boxes_.at(k), uint16_t(boxes_.at(k).flags & 1), rec->user);
  }

  static constexpr char kName[8] = "TestBox";

 private:
  std::vector<Box> boxes_;
  RTXOBJECTS* previous_ = nullptr;
};

}  // namespace rtxtest
