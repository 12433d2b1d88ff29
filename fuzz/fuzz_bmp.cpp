// Fuzz target of the BMP reader module: the module is loaded as the file service loads it, and
// each input is offered through an in-memory channel to its analyzer and, when accepted, read
// through a format object: every field, the colour map, and the rows by READSTRIP, or by READROW
// in an order and with suspensions that the input's last byte chooses.
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/kernel.h"
#include "qv/qvfields.h"
#include "qv/qvmodule.h"

namespace {

// A read-only channel over the fuzzer's bytes.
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

QVFILEANALYZER* g_analyzer = nullptr;

// Images up to this size are read whole; larger ones a few rows at a time.
constexpr int64_t kMaxStripBytes = 8 << 20;
constexpr int32_t kMaxRows = 64;

int32_t Integer(QVFORMATOBJECT* object, int32_t field) {
  QVFIELDVALUE cell = qv::FieldInteger(0);
  return object->GETFIELD(field, &cell) ? cell.integer : 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const HINSTANCE module = LoadLibrary("qvbmp16.dll");
  if (module < HINSTANCE_ERROR) __builtin_trap();
  auto factory = reinterpret_cast<QVNEWANALYZERPROC>(GetProcAddress(module, QVENTRY_NEWQVFILEANALYZER));
  g_analyzer = factory ? factory() : nullptr;
  if (!g_analyzer) __builtin_trap();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MemoryChannel channel(data, size);
  if (!channel.OPEN(0)) return 0;
  channel.SEEK(0, QVSEEK_BASE);
  if (!g_analyzer->ACCEPTS(&channel, nullptr)) return 0;
  QVFORMATOBJECT* object = g_analyzer->NEWREADER(&channel);
  if (!object) return 0;
  if (object->OPEN(0)) {
    for (int32_t field : {256, 257, 258, 259, 262, 274, 277, 282, 283, 296, 320, 16650, 16888}) {
      QVFIELDVALUE cell{};
      object->GETFIELD(field, &cell);
    }
    QVFIELDVALUE map = qv::FieldPointer(nullptr);
    if (object->GETFIELD(QVFIELD_COLORMAP, &map) && map.pointer) {
      // The file service reads 256 entries of 3 bytes from an 8-bit-per-sample map.
      static uint8_t entries[3 * 256];
      std::memcpy(entries, map.pointer, sizeof entries);
    }
    const int64_t rowBytes = Integer(object, QVFIELD_STOREDROWBYTES);
    const int64_t height = Integer(object, QVFIELD_IMAGEHEIGHT);
    const uint8_t choice = size ? data[size - 1] : 0;
    if (rowBytes > 0 && height > 0 && rowBytes * height <= kMaxStripBytes && !(choice & 1)) {
      std::vector<uint8_t> strip(static_cast<size_t>(rowBytes * height));
      object->READSTRIP(0, strip.data());
    } else if (rowBytes > 0 && rowBytes <= kMaxStripBytes) {
      std::vector<uint8_t> row(static_cast<size_t>(rowBytes));
      const int32_t rows = int32_t(height < kMaxRows ? height : kMaxRows);
      for (int32_t i = 0; i < rows; ++i) {
        // Rows in order, backwards, or hopping, with the file suspended between some of them.
        const int32_t r = choice & 2 ? rows - 1 - i : (choice & 4 ? (i * 7) % rows : i);
        if (choice & 8) {
          object->SUSPEND();
          object->REOPEN();
        }
        object->READROW(r, row.data());
      }
    }
    object->CLOSE();
  }
  delete object;
  return 0;
}
