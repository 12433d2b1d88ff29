// Shared body of the codec fuzz targets: decode the input with one decoder of a family, rows
// until the data ends, in two buffers split where the input says; then code the decoded rows
// with the family's encoder of the same variant, once into one large buffer and once into small
// buffers handed on as the channel codec hands them on, and check that both give the same bytes
// and that they decode back to the same rows. Any difference aborts.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "qv/codecs.h"

namespace fuzzcodec {

using Bytes = std::vector<uint8_t>;

struct Deleter {
  void operator()(CompressionCodec* c) const { delete c; }
};
using Codec = std::unique_ptr<CompressionCodec, Deleter>;

// Rows to decode at most: up to `rows`, and no more than about 2 MB of them.
inline size_t MaxRows(size_t rowBytes, size_t rows) {
  size_t cap = (size_t(2) << 20) / rowBytes;
  return cap < 1 ? 1 : cap < rows ? cap : rows;
}

inline void Check(bool ok) {
  if (!ok) std::abort();
}

// Decodes up to maxRows rows; the data is given as two buffers, the second when the first is
// used up. Answers the rows that completed.
inline std::vector<Bytes> Decode(CompressionCodec& d, int32_t pixels, int32_t bits, const uint8_t* data,
                                 size_t size, size_t split, size_t rowBytes, size_t maxRows) {
  std::vector<Bytes> rows;
  // Exact-size copies, so that the sanitizer sees a read past either buffer.
  Bytes first(data, data + split), second(data + split, data + size);
  d.SETUP(pixels, bits);
  d.SETBUFFER(first.data(), int32_t(first.size()));
  bool second_given = false;
  Bytes row(rowBytes);
  for (size_t n = 0; n < maxRows; ++n) {
    int16_t answer = d.PROCESSROW(row.data());
    Check(d.REMAINING() >= 0);
    if (answer == 1) {
      rows.push_back(row);
    } else if (d.REMAINING() == 0 && !second_given) {
      d.SETBUFFER(second.data(), int32_t(second.size()));
      second_given = true;
    } else if (d.REMAINING() == 0) {
      break;
    }
  }
  return rows;
}

inline Bytes EncodeWhole(CompressionCodec& e, int32_t pixels, int32_t bits, const std::vector<Bytes>& rows) {
  size_t size = 64;
  for (const Bytes& r : rows) size += r.size() * 8 + 64;
  Bytes out(size);
  e.SETUP(pixels, bits);
  e.SETBUFFER(out.data(), int32_t(out.size()));
  for (const Bytes& r : rows) {
    Bytes copy = r;
    Check(e.PROCESSROW(copy.data()) == 1);
    Check(copy == r);  // the caller's row is left as it was
  }
  e.FINISH();
  out.resize(out.size() - size_t(e.REMAINING()));
  return out;
}

// Codes rows into buffers of `bufferSize` bytes: a row only while more than MAXENCODEDSIZE(row)
// bytes are free; a full buffer is taken and given again, emptied; after FINISH the buffer is
// handed on while the codec reports no room.
inline Bytes EncodeInPieces(CompressionCodec& e, int32_t pixels, int32_t bits, const std::vector<Bytes>& rows,
                            size_t rowBytes, int32_t bufferSize) {
  const int32_t largest = e.MAXENCODEDSIZE(int32_t(rowBytes));
  if (bufferSize <= largest) bufferSize = largest + 1;
  Bytes buffer(static_cast<size_t>(bufferSize));
  Bytes out;
  e.SETUP(pixels, bits);
  e.SETBUFFER(buffer.data(), bufferSize);
  int32_t remaining = bufferSize;
  size_t done = 0;
  bool finished = false;
  for (int guard = 0;; ++guard) {
    Check(guard < 100000000);
    while (done < rows.size() && largest < remaining) {
      Bytes copy = rows[done++];
      e.PROCESSROW(copy.data());
      remaining = e.REMAINING();
      Check(remaining >= 0 && remaining <= bufferSize);
    }
    if (largest < remaining && done == rows.size() && !finished) {
      e.FINISH();
      finished = true;
      remaining = e.REMAINING();
    }
    if (finished && largest < remaining) break;
    out.insert(out.end(), buffer.begin(), buffer.begin() + (bufferSize - remaining));
    e.SETBUFFER(buffer.data(), bufferSize);
    remaining = e.REMAINING();
    if (finished && largest < remaining) break;
  }
  out.insert(out.end(), buffer.begin(), buffer.begin() + (bufferSize - remaining));
  return out;
}

// The round trip of the decoded rows through the family's encoder of the same variant.
inline void RoundTrip(CompressionCodec* (*factory)(int16_t, int32_t), int32_t variant, int32_t pixels,
                      int32_t bits, const std::vector<Bytes>& rows, size_t rowBytes, int32_t bufferSize) {
  Codec e(factory(0, variant)), e2(factory(0, variant)), d(factory(1, variant));
  if (!e || !e2 || !d || rows.empty()) return;
  Bytes whole = EncodeWhole(*e, pixels, bits, rows);
  Check(EncodeInPieces(*e2, pixels, bits, rows, rowBytes, bufferSize) == whole);
  std::vector<Bytes> back =
      Decode(*d, pixels, bits, whole.data(), whole.size(), whole.size(), rowBytes, rows.size());
  Check(back == rows);
}

}  // namespace fuzzcodec
