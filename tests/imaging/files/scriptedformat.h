// An in-process format object for the file reader, descriptor and writer tests: it answers the
// numbered fields of a table, hands out rows and stored strips the test gives, records what it is
// asked and given, and counts its opens, closes, reopens and suspensions.
#pragma once

#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "qv/qvfields.h"
#include "qv/qvservice.h"

namespace scripted {

using Bytes = std::vector<uint8_t>;

struct Counts {
  int opens = 0;
  int closes = 0;
  int reopens = 0;
  int suspends = 0;
  int destroyed = 0;
  int decodersMade = 0;
};

class Format : public QVFORMATOBJECT {
 public:
  explicit Format(Counts* counts = nullptr) : counts_(counts) {}
  ~Format() override {
    if (counts_) ++counts_->destroyed;
  }

  int16_t OPEN(int16_t mode) override {
    if (counts_) ++counts_->opens;
    openMode = mode;
    return openAnswer;
  }
  void CLOSE() override {
    if (counts_) ++counts_->closes;
  }
  int16_t REOPEN() override {
    if (counts_) ++counts_->reopens;
    return 1;
  }
  void SUSPEND() override {
    if (counts_) ++counts_->suspends;
  }
  CompressionCodec* GETDECODER() override {
    if (!makeDecoder) return nullptr;
    if (counts_) ++counts_->decodersMade;
    return makeDecoder();
  }
  CompressionCodec* GETENCODER() override { return makeEncoder ? makeEncoder() : nullptr; }

  int16_t READROW(int32_t row, void* buffer) override {
    rowsAsked.push_back(row);
    if (row < 0 || size_t(row) >= rows.size() || failRows) return 0;
    std::memcpy(buffer, rows[size_t(row)].data(), rows[size_t(row)].size());
    return 1;
  }
  int16_t READSTRIP(int32_t strip, void* buffer) override {
    stripsAsked.push_back(strip);
    if (strip < 0 || size_t(strip) >= strips.size()) return 0;
    std::memcpy(buffer, strips[size_t(strip)].data(), strips[size_t(strip)].size());
    return 1;
  }
  int16_t GETFIELD(int32_t field, void* value) override {
    auto found = fields.find(field);
    if (found == fields.end()) return 0;
    *static_cast<QVFIELDVALUE*>(value) = found->second;
    return 1;
  }
  int16_t ALLOWEDVALUES(int32_t field, void* value) override {
    auto found = allowed.find(field);
    if (found == allowed.end()) return 0;
    *static_cast<QVFIELDVALUE*>(value) = found->second;
    return 1;
  }
  int16_t SETFIELD(int32_t field, const void* value) override {
    const auto& cell = *static_cast<const QVFIELDVALUE*>(value);
    set.push_back({field, cell});
    if (field == QVFIELD_COLORMAP && cell.pointer) {
      const auto* map = static_cast<const uint8_t*>(cell.pointer);
      mapCopy.assign(map, map + mapBytes);
    }
    for (int32_t r : refused)
      if (r == field) return 0;
    return 1;
  }
  int16_t WRITEROW(int32_t row, const void* data) override {
    rowsWritten.push_back(
        {row, Bytes(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + rowBytes)});
    return writeRowAnswer;
  }
  int16_t WRITESTRIP(int32_t strip, int32_t size, const void* data) override {
    auto* bytes = static_cast<const uint8_t*>(data);
    stripsWritten.push_back({strip, Bytes(bytes, bytes + size)});
    return strip == refuseStrip ? 0 : 1;
  }
  int16_t CONFIGURE() override { return configureAnswer; }

  void Integer(int32_t field, int32_t value) { fields[field] = qv::FieldInteger(value); }
  void Pointer(int32_t field, const void* value) { fields[field] = qv::FieldPointer(value); }
  void Allow(int32_t field, int32_t value) { allowed[field] = qv::FieldInteger(value); }

  // The last value set for a field (integer), or -999.
  int32_t LastSet(int32_t field) const {
    for (auto it = set.rbegin(); it != set.rend(); ++it)
      if (it->first == field) return it->second.integer;
    return -999;
  }

  std::map<int32_t, QVFIELDVALUE> fields;
  std::map<int32_t, QVFIELDVALUE> allowed;
  std::vector<Bytes> rows;    // stored rows, handed out by READROW
  std::vector<Bytes> strips;  // stored bytes of each tile, handed out by READSTRIP
  std::vector<int32_t> rowsAsked;
  std::vector<int32_t> stripsAsked;
  std::vector<std::pair<int32_t, QVFIELDVALUE>> set;
  std::vector<int32_t> refused;
  std::vector<std::pair<int32_t, Bytes>> rowsWritten;
  std::vector<std::pair<int32_t, Bytes>> stripsWritten;
  int32_t rowBytes = 0;  // bytes of a row handed to WRITEROW that are kept
  int32_t refuseStrip = -1;
  int16_t writeRowAnswer = 1;
  int16_t openAnswer = 1;
  int16_t configureAnswer = 0;
  int16_t openMode = -1;
  bool failRows = false;
  size_t mapBytes = 0;  // bytes of a colour map handed to SETFIELD(320) that are kept
  Bytes mapCopy;
  CompressionCodec* (*makeDecoder)() = nullptr;
  CompressionCodec* (*makeEncoder)() = nullptr;

 private:
  Counts* counts_;
};

// An analyzer over one format object factory; readers accept what `accepts` says, writers a
// matching key.
class Analyzer : public QVFILEANALYZER {
 public:
  Analyzer(const char* shortName, bool writer) : name_(shortName), writer_(writer) {}
  int16_t ACCEPTS(QVFILEACCESS* access, const char* key) override {
    asked.push_back(access ? access->TELL() : -1);
    if (key && name_ != key) return 0;
    if (writer_) return key ? 2 : 0;
    if (acceptMagic.empty()) return 2;
    char head[8] = {};
    int32_t want = int32_t(acceptMagic.size());
    if (!access || access->READ(head, want) != want) return 0;
    return std::memcmp(head, acceptMagic.data(), size_t(want)) == 0 ? 2 : 0;
  }
  QVFORMATOBJECT* NEWREADER(QVFILEACCESS* access) override {
    return writer_ || !make ? nullptr : make(access);
  }
  QVFORMATOBJECT* NEWWRITER(QVFILEACCESS* access) override {
    return writer_ && make ? make(access) : nullptr;
  }
  const char* SHORTNAME() override { return name_.c_str(); }
  const char* LONGNAME() override { return longName; }
  const char* const* EXTENSIONS() override { return extensions; }
  const char* CREDITS() override { return credits; }

  std::string acceptMagic;
  std::vector<int32_t> asked;  // the channel's position at each ACCEPTS
  QVFORMATOBJECT* (*make)(QVFILEACCESS*) = nullptr;
  const char* longName = nullptr;
  const char* credits = nullptr;
  const char* const* extensions = nullptr;

 private:
  std::string name_;
  bool writer_;
};

// Puts an analyzer into the calling task's registry as a module without a library (handle 0, which
// FreeLibrary ignores); the registry deletes the analyzer when it lets the node go.
inline QVMODULENODE* Register(QVSERVICEREGISTRY* registry, Analyzer* analyzer, const char* kind) {
  auto* node = new QVMODULENODE;
  node->category = QVSERVICE_CATEGORY;
  node->kind = kind;
  node->analyzer = analyzer;
  node->module = 0;
  node->node.LINKLAST(&registry->modules);
  return node;
}

}  // namespace scripted
