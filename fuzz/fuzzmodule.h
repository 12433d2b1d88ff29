// What the fuzz targets of the GIF, PCX, TARGA and FLI/FLC readers share: a read-only channel over
// the fuzzer's bytes, and one input offered to a reader module as the file service would offer it:
// ACCEPTS, NEWREADER, OPEN, every field the service asks, the colour map read whole, then strips
// (as field 323 cuts them) or rows in an order the input's last byte chooses, with suspensions,
// and for animations frame steps between reads.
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
  int32_t WRITE(const void*, int32_t) override { return 0; }
  int32_t SEEK(int32_t offset, int16_t origin) override {
    if (!open_) return -1;
    const int64_t target = (origin == QVSEEK_BASE      ? 0
                            : origin == QVSEEK_CURRENT ? position_
                                                       : size_) +
                           offset;
    if (target < 0) return -1;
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
  const char* NAME() override { return nullptr; }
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

// The analyzer of the module, loaded once as the file service loads it; traps when it cannot be.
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

// Reads what the file service would of an image that fits the fuzzer's memory: strips of at most
// QVSTRIPBYTES through READSTRIP when the module says its rows or code bytes come so, else up to
// 64 rows through READROW.
inline void ReadPixels(QVFORMATOBJECT* object, uint8_t choice) {
  const int64_t width = Integer(object, QVFIELD_IMAGEWIDTH, 0);
  const int64_t height = Integer(object, QVFIELD_IMAGEHEIGHT, 0);
  const int64_t samples = Integer(object, QVFIELD_SAMPLESPERPIXEL, 1);
  const int64_t bits = Integer(object, QVFIELD_BITSPERSAMPLE, 1);
  if (width <= 0 || height <= 0) return;
  const int64_t rowBytes = (width * (bits == 1 ? 1 : (samples > 1 ? 32 : 8)) + 31) / 32 * 4;
  if (rowBytes > QVSTRIPBYTES) return;
  QVFIELDVALUE counts = qv::FieldPointer(nullptr);
  const bool encoded = object->GETFIELD(QVFIELD_STRIPBYTECOUNTS, &counts) && counts.pointer;
  const int64_t stored = Integer(object, QVFIELD_STOREDROWBYTES, 0);
  const int64_t rowsPerStrip = Integer(object, QVFIELD_TILELENGTH, int32_t(height));
  if (!(choice & 1) && (encoded || stored == rowBytes)) {
    const int64_t stripBytes = encoded ? int64_t(*static_cast<const uint32_t*>(counts.pointer))
                                       : rowBytes * (rowsPerStrip < height ? rowsPerStrip : height);
    if (stripBytes <= 0 || stripBytes > QVSTRIPBYTES) return;
    std::vector<uint8_t> strip(static_cast<size_t>(stripBytes) + 4);
    const int32_t strips = encoded ? 1 : int32_t((height + rowsPerStrip - 1) / rowsPerStrip);
    for (int32_t s = 0; s < strips && s < 8; ++s)
      object->READSTRIP(choice & 2 ? strips - 1 - s : s, strip.data());
    return;
  }
  std::vector<uint8_t> row(static_cast<size_t>(rowBytes));
  const int32_t rows = int32_t(height < 64 ? height : 64);
  for (int32_t i = 0; i < rows; ++i) {
    const int32_t r = choice & 2 ? rows - 1 - i : (choice & 4 ? (i * 7) % rows : i);
    if (choice & 8) {
      object->SUSPEND();
      object->REOPEN();
    }
    object->READROW(r, row.data());
  }
}

inline int OneInput(QVFILEANALYZER* analyzer, const uint8_t* data, size_t size) {
  MemoryChannel channel(data, size);
  if (!channel.OPEN(0)) return 0;
  channel.SEEK(0, QVSEEK_BASE);
  if (!analyzer->ACCEPTS(&channel, nullptr)) return 0;
  QVFORMATOBJECT* object = analyzer->NEWREADER(&channel);
  if (!object) return 0;
  if (object->OPEN(0)) {
    for (int32_t field : {256, 257, 258, 259,   262,   274,   277,   279,   282,   283,   296,  320,
                          322, 323, 338, 16642, 16650, 16668, 16888, 16889, 16890, 16891, 16892})
      Integer(object, field, 0);
    QVFIELDVALUE map = qv::FieldPointer(nullptr);
    if (object->GETFIELD(QVFIELD_COLORMAP, &map) && map.pointer) {
      // The file service reads 256 entries of 3 bytes from an 8-bit-per-sample map.
      static uint8_t entries[3 * 256];
      std::memcpy(entries, map.pointer, sizeof entries);
    }
    const uint8_t choice = size ? data[size - 1] : 0;
    ReadPixels(object, choice);
    // Animations: a few frames on, through the ring frame, and read again.
    if (Integer(object, QVFIELD_FRAMECOUNT, 0) > 0) {
      for (int32_t step = 0; step < 3; ++step) {
        object->STEPFRAME(1 + (choice >> 4));
        ReadPixels(object, uint8_t(choice >> 1));
      }
    }
    object->CLOSE();
  }
  delete object;
  return 0;
}

}  // namespace fuzzmodule
