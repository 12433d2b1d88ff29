// A read-ahead over a module's channel for decoders that take their data a byte or a few bytes at a
// time (run-length rows, LZW sub-blocks, animation chunks): one buffer filled from the channel as
// it empties, so a decoder costs one channel READ per buffer instead of one per byte. The end of
// the data is reported, never read past. Inline: compiled into each module.
#pragma once

#include <cstdint>
#include <cstring>

#include "qv/qvdefs.h"
#include "qv/qvfileaccess.h"

namespace qv {

class ReadAhead {
 public:
  static constexpr int32_t kDefaultBytes = 0x10000;

  ReadAhead() = default;
  ~ReadAhead() { qvfree(buffer_); }
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The buffer, allocated once; false when memory runs out.
  bool Allocate(int32_t bytes = kDefaultBytes) {
    if (buffer_) return true;
    buffer_ = static_cast<uint8_t*>(qvmalloc(size_t(bytes)));
    size_ = buffer_ ? bytes : 0;
    return buffer_ != nullptr;
  }
  void Free() {
    qvfree(buffer_);
    buffer_ = nullptr;
    size_ = 0;
    Empty();
  }

  // Seeks the channel to the offset and empties the buffer; false when the seek fails.
  bool Restart(QVFILEACCESS* access, int64_t offset) {
    access_ = access;
    Empty();
    if (!access_ || offset < 0 || offset > INT32_MAX) {
      ended_ = true;
      return false;
    }
    const bool placed = access_->SEEK(int32_t(offset), QVSEEK_BASE) == offset;
    ended_ = !placed;
    origin_ = offset;
    return placed;
  }
  // The file offset of the next byte handed out (for a reader that notes where it stands, to come
  // back there with Restart).
  int64_t Position() const { return origin_ + at_; }
  // Forgets what the buffer holds: the next byte comes from the channel's position.
  void Empty() {
    at_ = left_ = 0;
    ended_ = false;
  }

  // The next byte, or -1 at the end of the data.
  int32_t Byte() {
    if (left_ == 0 && !Fill()) return -1;
    --left_;
    return buffer_[at_++];
  }
  // Copies count bytes out; false (with what could be had copied) at the end of the data.
  bool Read(uint8_t* to, int64_t count) {
    while (count > 0) {
      if (left_ == 0 && !Fill()) return false;
      const int32_t n = count < left_ ? int32_t(count) : left_;
      std::memcpy(to, buffer_ + at_, size_t(n));
      to += n;
      at_ += n;
      left_ -= n;
      count -= n;
    }
    return true;
  }
  // Passes over count bytes; false at the end of the data.
  bool Skip(int64_t count) {
    while (count > 0) {
      if (left_ == 0 && !Fill()) return false;
      const int32_t n = count < left_ ? int32_t(count) : left_;
      at_ += n;
      left_ -= n;
      count -= n;
    }
    return true;
  }
  // Bytes the buffer holds now, and their address, for decoders that walk them directly; Take
  // consumes bytes of them.
  int32_t Available() const { return left_; }
  const uint8_t* Data() const { return buffer_ + at_; }
  void Take(int32_t count) {
    at_ += count;
    left_ -= count;
  }
  // Fills the buffer from the channel when it is empty; false at the end of the data.
  bool Fill() {
    if (left_ > 0) return true;
    if (ended_ || !buffer_ || !access_) return false;
    origin_ += at_;
    const int32_t got = access_->READ(buffer_, size_);
    at_ = 0;
    left_ = got > 0 ? got : 0;
    if (got < size_) ended_ = true;
    return left_ > 0;
  }

 private:
  QVFILEACCESS* access_ = nullptr;
  uint8_t* buffer_ = nullptr;
  int32_t size_ = 0;
  int32_t at_ = 0;
  int32_t left_ = 0;
  int64_t origin_ = 0;  // the file offset of buffer_[0]
  bool ended_ = false;
};

}  // namespace qv
