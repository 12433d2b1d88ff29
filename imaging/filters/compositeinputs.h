// What the compositing, band-extraction and blend operators share: the size all inputs cover, row
// access that refuses a row shorter than a loop reads, and the hand-over of a factory's sources,
// which gives every source back to the caller as it was when the operator cannot be completed.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "qv/huspace.h"
#include "qv/qvbuffer.h"
#include "qv/qvf.h"
#include "qv/qvfilter.h"

namespace qv::detail {

// (width, height): the smallest width and the smallest height of the sources given (null ones
// skipped), compared as signed 32-bit values; (0, 0) without any.
QVSIZE SmallestSize(std::initializer_list<QVF*> sources);

// The current row of a buffer that holds at least bytes bytes, else null.
const uint8_t* RowBytes(const QVBUFFER* buffer, int64_t bytes);
uint8_t* WritableRowBytes(QVBUFFER* buffer, int64_t bytes);

// Bytes of a row of width pixels of that many bits, padded to 32 bits, in 64 bits (0 for a
// negative width).
int64_t RowBytesOf(int32_t width, int32_t bitsPerPixel);

// Gives a source back from the connection a filter made for it: the stages put in front of it are
// destroyed, the source itself is kept.
void Disconnect(QVREADCONTEXT* connection, QVREADCONTEXT* source);

// The sources of one factory call as the caller handed them, input i going to slot i.
class SourceHandover {
 public:
  explicit SourceHandover(std::initializer_list<QVF*> sources);
  SourceHandover(const SourceHandover&) = delete;
  SourceHandover& operator=(const SourceHandover&) = delete;

  // The filter, when it has its read context and band reader, every slot of a given source holds
  // its connection and the output buffer holds a whole row. Otherwise every source is taken back
  // out of the filter with its colour space as it was, the filter is destroyed and the answer is
  // null; null without a filter.
  QVF* Complete(QVFILTER* filter, const QVBUFFER* output);
  template <class Operator>
  QVF* Take(Operator* made) {
    return made ? Complete(made, made->output) : nullptr;
  }

 private:
  QVREADCONTEXT* contexts_[4] = {nullptr, nullptr, nullptr, nullptr};
  HUSPACE spaces_[4];
  int32_t count_ = 0;
};

}  // namespace qv::detail
