// What every format module shares: its identity data and MODULEIDENTIFY's answer, the analyzer base
// whose ACCEPTS runs the key test and the start-of-file test in the common order, the value cells
// of numbered fields, exact channel reads, and bounds-checked little-endian decoding, the one place
// where a module turns a file's bytes into numbers. Inline only: it is compiled into each module.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "qv/qvfields.h"
#include "qv/qvmodule.h"

namespace qv {

// A module's constant identity data; the analyzer and MODULEIDENTIFY answer these addresses.
struct ModuleIdentity {
  const char* kind;               // QVSERVICE_READER or QVSERVICE_WRITER
  const char* shortName;          // the host's key for the format, shared by its reader and writer
  const char* longName;           // the description of the format
  const char* description;        // the module's own description ("QV 16 Bit BMP File Reader")
  const char* credits;            // the About box text, lines separated by line feeds
  const char* const* extensions;  // lower case, without the dot, null-ended
};

// MODULEIDENTIFY: 0 the service text, 1 the kind text, any other n null.
inline const char* ModuleIdentify(const ModuleIdentity& identity, int16_t n) {
  return n == 0 ? QVSERVICE_CATEGORY : (n == 1 ? identity.kind : nullptr);
}

// The longest start of a file a reader's ACCEPTS looks at.
constexpr int32_t kMaxMagicBytes = 128;

// The analyzer every module derives its own from. ACCEPTS: a non-null key must equal the short name
// exactly; a writer then takes a matching key and refuses a null one without looking at the
// channel; a reader reads MAGICBYTES() from the channel's current position (a short read refuses)
// and lets TESTMAGIC decide.
class ModuleAnalyzer : public QVFILEANALYZER {
 public:
  explicit ModuleAnalyzer(const ModuleIdentity& identity) : identity_(identity) {}

  int16_t ACCEPTS(QVFILEACCESS* access, const char* key) override {
    if (key && std::strcmp(key, identity_.shortName) != 0) return QVACCEPT_NO;
    if (std::strcmp(identity_.kind, QVSERVICE_WRITER) == 0) return key ? QVACCEPT_YES : QVACCEPT_NO;
    int32_t count = MAGICBYTES();
    if (!access || count <= 0 || count > kMaxMagicBytes) return QVACCEPT_NO;
    uint8_t start[kMaxMagicBytes];
    if (access->READ(start, count) != count) return QVACCEPT_NO;
    return TESTMAGIC(start, count);
  }
  const char* SHORTNAME() override { return identity_.shortName; }
  const char* LONGNAME() override { return identity_.longName; }
  const char* const* EXTENSIONS() override { return identity_.extensions; }
  const char* CREDITS() override { return identity_.credits; }

 protected:
  // Reader modules: how many bytes their test reads, and the test over exactly those bytes.
  virtual int32_t MAGICBYTES() { return 0; }
  virtual int16_t TESTMAGIC(const uint8_t* start, int32_t count) { return QVACCEPT_NO; }

 private:
  const ModuleIdentity& identity_;
};

// ---- value cells of numbered fields (the value argument points at one QVFIELDVALUE) ----
inline int16_t PutField(void* value, const QVFIELDVALUE& cell) {
  if (!value) return 0;
  std::memcpy(value, &cell, sizeof cell);
  return 1;
}
inline int16_t PutFieldInteger(void* value, int32_t integer) {
  return PutField(value, FieldInteger(integer));
}
inline int16_t PutFieldReal(void* value, float real) { return PutField(value, FieldReal(real)); }
inline int16_t PutFieldPointer(void* value, const void* pointer) {
  return PutField(value, FieldPointer(pointer));
}
inline QVFIELDVALUE GetField(const void* value) {
  QVFIELDVALUE cell{};
  if (value) std::memcpy(&cell, value, sizeof cell);
  return cell;
}

// Reads exactly count bytes from the channel's position; false on a short read.
inline bool ReadExactly(QVFILEACCESS* access, void* buffer, int32_t count) {
  return count >= 0 && access->READ(buffer, count) == count;
}
inline bool WriteExactly(QVFILEACCESS* access, const void* buffer, int32_t count) {
  return count >= 0 && access->WRITE(buffer, count) == count;
}

// ---- little-endian bytes ----

// A bounded view of bytes read from a file. A read outside the view answers 0 and marks the view
// as overrun, so a decoder checks once after taking its numbers.
class LittleEndianBytes {
 public:
  LittleEndianBytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  uint8_t U8(size_t at) { return Fits(at, 1) ? data_[at] : Overrun(); }
  uint16_t U16(size_t at) { return Fits(at, 2) ? uint16_t(data_[at] | data_[at + 1] << 8) : Overrun(); }
  uint32_t U32(size_t at) {
    return Fits(at, 4) ? uint32_t(data_[at]) | uint32_t(data_[at + 1]) << 8 | uint32_t(data_[at + 2]) << 16 |
                             uint32_t(data_[at + 3]) << 24
                       : Overrun();
  }
  int16_t S16(size_t at) { return int16_t(U16(at)); }
  int32_t S32(size_t at) { return int32_t(U32(at)); }
  bool Overran() const { return overran_; }

 private:
  bool Fits(size_t at, size_t count) const { return at <= size_ && count <= size_ - at; }
  uint8_t Overrun() {
    overran_ = true;
    return 0;
  }

  const uint8_t* data_;
  size_t size_;
  bool overran_ = false;
};

inline void PutLE16(uint8_t* at, uint16_t value) {
  at[0] = uint8_t(value);
  at[1] = uint8_t(value >> 8);
}
inline void PutLE32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = uint8_t(value >> (8 * i));
}

}  // namespace qv
