// What the format-module fuzz targets share: a read-only channel over the fuzzer's bytes, the
// module loaded as the file service loads it, and one read of an input through the analyzer and a
// format object: every field the file service asks, the strips or tiles by the module's byte
// counts, and rows in an order (and with suspensions) that the input's last byte chooses.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/kernel.h"
#include "qv/qvfields.h"
#include "qv/qvmodule.h"

namespace fuzzmodule {

class MemoryChannel : public QVFILEACCESS {
 public:
  MemoryChannel(const uint8_t* data, size_t size) : data_(data), size_(int64_t(size)) {}
  int32_t* REFCOUNT() override { return &count_; }
  void SETNAME(const char*) override {}
  int32_t ATTACHHANDLE(int32_t) override { return 0; }
  int32_t SETBASEOFFSET(int32_t offset) override { return offset; }
  int16_t SETMODE(int16_t mode) override { return mode_ = mode; }
  int16_t OPEN(int16_t mode) override {
    if (mode >= 0) mode_ = mode;
    open_ = mode_ == 0;
    position_ = 0;
    return open_ ? 1 : 0;
  }
  int16_t REOPEN() override {
    open_ = true;
    position_ = saved_;
    return 1;
  }
  int32_t READ(void* buffer, int32_t count) override {
    if (!open_ || count <= 0 || position_ >= size_) return 0;
    const int64_t n = count < size_ - position_ ? count : size_ - position_;
    std::memcpy(buffer, data_ + position_, size_t(n));
    position_ += n;
    return int32_t(n);
  }
  int32_t WRITE(const void*, int32_t) override { return -1; }
  int32_t SEEK(int32_t offset, int16_t origin) override {
    if (!open_) return -1;
    const int64_t target =
        (origin == QVSEEK_BASE ? 0 : origin == QVSEEK_CURRENT ? position_ : size_) + int64_t(offset);
    if (target < 0 || target > INT32_MAX) return -1;
    position_ = target;
    return int32_t(position_);
  }
  void SUSPEND() override {
    saved_ = position_;
    open_ = false;
  }
  void CLOSE() override { open_ = false; }
  int32_t TELL() override { return int32_t(position_); }
  int32_t SIZE() override { return int32_t(size_); }
  int32_t GETC() override { return open_ && position_ < size_ ? data_[position_++] : -1; }
  const char* NAME() override { return "fuzz input"; }
  int16_t MODE() override { return mode_; }

 private:
  const uint8_t* data_;
  int64_t size_;
  int64_t position_ = 0;
  int64_t saved_ = 0;
  int32_t count_ = 0;
  int16_t mode_ = 0;
  bool open_ = false;
};

// The module's analyzer, made once; traps when the module cannot be had.
inline QVFILEANALYZER* LoadAnalyzer(const char* file) {
  const HINSTANCE module = LoadLibrary(file);
  if (module < HINSTANCE_ERROR) __builtin_trap();
  auto factory = reinterpret_cast<QVNEWANALYZERPROC>(GetProcAddress(module, QVENTRY_NEWQVFILEANALYZER));
  QVFILEANALYZER* analyzer = factory ? factory() : nullptr;
  if (!analyzer) __builtin_trap();
  return analyzer;
}

inline int32_t Integer(QVFORMATOBJECT* object, int32_t field, int32_t fallback) {
  QVFIELDVALUE cell = qv::FieldInteger(fallback);
  return object->GETFIELD(field, &cell) ? cell.integer : fallback;
}

// Bounds that keep one input's work small.
constexpr int64_t kMaxPieceBytes = 4 << 20;
constexpr int32_t kMaxPieces = 16;
constexpr int32_t kMaxRows = 64;
constexpr int64_t kMaxRowBytes = 1 << 20;

// Reads the input as the file service would, within the bounds above.
inline void ReadInput(QVFILEANALYZER* analyzer, const uint8_t* data, size_t size) {
  MemoryChannel channel(data, size);
  if (!channel.OPEN(0)) return;
  channel.SEEK(0, QVSEEK_BASE);
  if (!analyzer->ACCEPTS(&channel, nullptr)) return;
  QVFORMATOBJECT* object = analyzer->NEWREADER(&channel);
  if (!object) return;
  if (object->OPEN(0)) {
    for (int32_t field : {256, 257, 258, 259, 262, 266, 270, 274, 277, 278, 282, 283, 284, 296, 317, 320, 322, 323,
                          16642, 16650, 16668, 16884, 16888, 16893, 65536 + 256}) {
      QVFIELDVALUE cell{};
      object->GETFIELD(field, &cell);
      if (field == QVFIELD_COMPRESSION && cell.pointer) (void)std::strlen(static_cast<const char*>(cell.pointer));
    }
    QVFIELDVALUE map{};
    const int32_t bits = Integer(object, QVFIELD_BITSPERSAMPLE, 1);
    if (object->GETFIELD(QVFIELD_COLORMAP, &map) && map.pointer && bits >= 1 && bits <= 8) {
      // Three planes of 2^bits 16-bit entries.
      static uint8_t entries[3 * 256 * 2];
      std::memcpy(entries, map.pointer, size_t(3 * (1 << bits) * 2));
    }
    const uint8_t choice = size ? data[size - 1] : 0;
    QVFIELDVALUE counts{};
    if (object->GETFIELD(QVFIELD_STRIPBYTECOUNTS, &counts) && counts.pointer && !(choice & 1)) {
      const auto* bytes = static_cast<const uint32_t*>(counts.pointer);
      const int64_t width = Integer(object, QVFIELD_IMAGEWIDTH, 0);
      const int64_t height = Integer(object, QVFIELD_IMAGEHEIGHT, 0);
      int64_t across = 1, down = 1;
      const int64_t tileWidth = Integer(object, QVFIELD_TILEWIDTH, 0);
      const int64_t tileLength = Integer(object, QVFIELD_TILELENGTH, 0);
      if (width > 0 && tileWidth > 0) across = (width + tileWidth - 1) / tileWidth;
      if (height > 0 && tileLength > 0) down = (height + tileLength - 1) / tileLength;
      const int64_t count = across * down < kMaxPieces ? across * down : kMaxPieces;
      for (int32_t i = 0; i < count; ++i) {
        if (bytes[i] > kMaxPieceBytes) continue;
        std::vector<uint8_t> piece(size_t(bytes[i]) + 4);
        object->READSTRIP(i, piece.data());
      }
    } else {
      const int64_t width = Integer(object, QVFIELD_IMAGEWIDTH, 0);
      const int64_t height = Integer(object, QVFIELD_IMAGEHEIGHT, 0);
      const int64_t rowBytes = width * 4 + 4;
      if (width > 0 && height > 0 && rowBytes <= kMaxRowBytes) {
        std::vector<uint8_t> row(static_cast<size_t>(rowBytes));
        const int32_t rows = int32_t(height < kMaxRows ? height : kMaxRows);
        for (int32_t i = 0; i < rows; ++i) {
          const int32_t r = choice & 2 ? rows - 1 - i : (choice & 4 ? (i * 7) % rows : i);
          if (choice & 8) {
            object->SUSPEND();
            object->REOPEN();
          }
          object->READROW(r, row.data());
        }
      }
    }
    object->CLOSE();
  }
  delete object;
}

}  // namespace fuzzmodule
