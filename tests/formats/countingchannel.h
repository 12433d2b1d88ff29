// A channel over a real one that counts the bytes read through it: the format tests' measure of
// how much of a file a reader goes through.
#pragma once

#include <cstdint>

#include "qv/qvfileaccess.h"

namespace qvtest {

// Every call goes on to the real channel, and only READ and GETC add to the count. SEEK adds
// nothing, so bytes read again after seeking back count twice and the total can exceed the file's
// size.
class CountingChannel : public QVFILEACCESS {
 public:
  explicit CountingChannel(QVFILEACCESS* real) : real_(real) {}
  int32_t* REFCOUNT() override { return real_->REFCOUNT(); }
  void SETNAME(const char* path) override { real_->SETNAME(path); }
  int32_t ATTACHHANDLE(int32_t handle) override { return real_->ATTACHHANDLE(handle); }
  int32_t SETBASEOFFSET(int32_t offset) override { return real_->SETBASEOFFSET(offset); }
  int16_t SETMODE(int16_t mode) override { return real_->SETMODE(mode); }
  int16_t OPEN(int16_t mode) override { return real_->OPEN(mode); }
  int16_t REOPEN() override { return real_->REOPEN(); }
  int32_t READ(void* buffer, int32_t count) override {
    const int32_t n = real_->READ(buffer, count);
    // Counts what was delivered, not what was asked for: 40 bytes got from a request for 100 add
    // 40. A negative result must not lower the total.
    if (n > 0) bytes += n;
    return n;
  }
  int32_t WRITE(const void* buffer, int32_t count) override { return real_->WRITE(buffer, count); }
  int32_t SEEK(int32_t offset, int16_t origin) override { return real_->SEEK(offset, origin); }
  void SUSPEND() override { real_->SUSPEND(); }
  void CLOSE() override { real_->CLOSE(); }
  int32_t TELL() override { return real_->TELL(); }
  int32_t SIZE() override { return real_->SIZE(); }
  int32_t GETC() override {
    const int32_t c = real_->GETC();
    // A zero byte counts too; only a negative result does not.
    if (c >= 0) ++bytes;
    return c;
  }
  const char* NAME() override { return real_->NAME(); }
  int16_t MODE() override { return real_->MODE(); }
  int64_t bytes = 0;

 private:
  // Not deleted here, so it must outlive this object.
  QVFILEACCESS* real_;
};

}  // namespace qvtest
