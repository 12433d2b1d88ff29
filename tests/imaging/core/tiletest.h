// Shared by the tile, tile-memory and checkpoint tests: a task entered with a chosen memory limit
// and checkpoint file, the reports HUREP hands to its error callback, tile pixel patterns, and a
// file reader in memory whose one tile is stored raw or encoded with the registry's "TIFF LZW".
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/testing.h"
#include "qv/huspace.h"
#include "qv/qvbuffer.h"
#include "qv/qvcodecregistry.h"
#include "qv/qvfileaccess.h"
#include "qv/qvfilereader.h"
#include "qv/qvlibrary.h"
#include "qv/qvtaskstate.h"
#include "qv/qvtile.h"
#include "qv/qvtilememory.h"

namespace tiletest {

inline std::vector<std::string>& Reports() {
  static std::vector<std::string> reports;
  return reports;
}

inline int16_t CaptureReport(const char* text) {
  Reports().push_back(text ? text : "");
  return 1;
}

// The text HUREP builds for the library's own reports.
inline std::string RunTimeError(const char* message) {
  return std::string("QV run-time error: ") + message + "\n";
}

// A task in the library for the test's life: QVENTER with that limit and block size, reports
// captured, faults cleared at the end.
class TileTask : public ::testing::Test {
 protected:
  void Enter(uint32_t memoryLimit, uint32_t blockSize) {
    HUINIT();
    QVENTER(int32_t(memoryLimit), int32_t(blockSize), 0);
    state = QVFINDTASKSTATE();
    ASSERT_NE(state, nullptr);
    Reports().clear();
    previous = HUREP->SETERRORCALLBACK(CaptureReport);
  }
  void TearDown() override {
    platform::testing::HeapResetFaults();
    platform::testing::ResetFileFaults();
    if (HUREP) HUREP->SETERRORCALLBACK(previous);
    if (QVFINDTASKSTATE()) QVEXIT();
    HUEXIT();
  }

  QVTASKSTATE* state = nullptr;
  HUERRORCALLBACK previous = nullptr;
};

// Byte i of a tile's raw rows, distinct for every seed.
inline uint8_t PatternByte(size_t i, uint32_t seed) { return uint8_t(i * 7 + seed * 31 + (i >> 5)); }

inline std::vector<uint8_t> Pattern(size_t bytes, uint32_t seed) {
  std::vector<uint8_t> out(bytes);
  for (size_t i = 0; i < bytes; ++i) out[i] = PatternByte(i, seed);
  return out;
}

inline size_t RawBytes(const QVTILE& tile) { return size_t(tile.RAWBYTES()); }

// Writes the pattern into the tile's raw rows (the encoded form goes).
inline void WritePattern(QVTILE& tile, uint32_t seed) {
  void* data = tile.LOCKFORWRITE(QVTILE_RAW, 1);
  ASSERT_NE(data, nullptr);
  std::vector<uint8_t> p = Pattern(RawBytes(tile), seed);
  std::memcpy(data, p.data(), p.size());
  tile.UNLOCK(QVTILE_RAW);
}

// Clears the bits of each row past the tile's last pixel.
inline void ClearPadding(const QVTILE& tile, std::vector<uint8_t>& rows) {
  const int64_t pixelBits = int64_t(tile.COLUMNS()) * tile.bitsPerElement;
  for (int32_t r = 0; r < tile.ROWS(); ++r) {
    for (int64_t bit = pixelBits; bit < int64_t(tile.bytesPerRow) * 8; ++bit) {
      rows[size_t(r * tile.bytesPerRow + bit / 8)] &= uint8_t(~(0x80 >> (bit % 8)));
    }
  }
}

// The tile's raw rows as LOCK answers them (empty when LOCK fails).
inline std::vector<uint8_t> ReadRaw(QVTILE& tile) {
  auto* data = static_cast<const uint8_t*>(tile.LOCK(QVTILE_RAW));
  if (!data) return {};
  std::vector<uint8_t> out(data, data + RawBytes(tile));
  tile.UNLOCK(QVTILE_RAW);
  return out;
}

// Encodes rows with a clone of the registry's encoder of that name, rows as they are.
inline std::vector<uint8_t> EncodeWithRegistry(const char* name, const std::vector<uint8_t>& rows,
                                               int32_t rowCount, int32_t columns, int32_t bits) {
  QVCODECREGISTRY::ENTRY* entry = qv::CodecEntry(QVFINDCODEC(name));
  if (!entry || !entry->encoder) return {};
  ChanCodec* encoder = entry->encoder->CLONE();
  QVSAMPLEFIXUP same{nullptr, nullptr, int16_t(bits), int16_t(bits), 0, 0};
  encoder->SETUP(HUNONE, QVPIXTYP(0), &same);
  int32_t bytesPerRow = int32_t(rows.size()) / rowCount;
  const int32_t chunk = int32_t(rows.size()) * 4 + 1024;
  encoder->BEGIN(QVSIZE(rowCount, columns), rowCount, chunk);
  std::vector<uint8_t> rowsCopy = rows;
  QVMEMBUFFER input(bytesPerRow, rowCount, rowsCopy.data());
  std::vector<uint8_t> out(static_cast<size_t>(chunk));
  int16_t answer = encoder->PROCESS(&input, out.data());
  out.resize(answer == QVCODEC_FINISHED ? size_t(encoder->BYTESDONE()) : 0);
  encoder->END();
  delete encoder;
  return out;
}

// A file of one 8-bit tile of rows × columns holding Pattern(seed), stored raw or encoded. Counts
// its tile reads; made with count 0 like every reader.
class OneTileReader : public QVFILEREADERBASE {
 public:
  OneTileReader(int32_t rows, int32_t columns, bool encoded, uint32_t seed)
      : rows_(rows), columns_(columns), encoded_(encoded) {
    raw_ = Pattern(size_t(rows) * size_t(qv::PaddedRowBytes(columns, 8)), seed);
    stored_ = encoded ? EncodeWithRegistry("TIFF LZW", raw_, rows, columns, 8) : raw_;
    if (QVCODECREGISTRY::ENTRY* entry = qv::CodecEntry(QVFINDCODEC("TIFF LZW"))) {
      decoder_ = entry->decoder ? entry->decoder->CLONE() : nullptr;
      encoder_ = entry->encoder ? entry->encoder->CLONE() : nullptr;
      // The file's rows need no fix-up: 8-bit gray.
      if (decoder_) decoder_->SETUP(HUGRAY, QVPIXTYP(2), nullptr);
      if (encoder_) encoder_->SETUP(HUGRAY, QVPIXTYP(2), nullptr);
    }
  }
  ~OneTileReader() override {
    delete decoder_;
    delete encoder_;
    ++Destroyed();
  }
  static int& Destroyed() {
    static int count = 0;
    return count;
  }
  const std::vector<uint8_t>& raw() const { return raw_; }

  int16_t ISVALID() override { return 1; }
  int16_t REOPEN() override { return 1; }
  void READTILE(int32_t, void* buffer) override {
    ++reads;
    std::memcpy(buffer, stored_.data(), stored_.size());
  }
  void SUSPEND() override {}
  void SPARE5() override {}
  uint32_t* REFCOUNT() override { return &count; }
  char** FILENAME() override { return &name_; }
  char** FORMATNAME() override { return &name_; }
  int32_t IMAGECOUNT() override { return 1; }
  double XRESOLUTION() override { return 72.0; }
  double YRESOLUTION() override { return 72.0; }
  QVSIZE SIZE(int32_t) override { return QVSIZE(rows_, columns_); }
  int16_t ORIENTATION() override { return 1; }
  int16_t SPARE15() override { return 1; }
  QVPIXTYP PIXTYP() override { return QVPIXTYP(2); }
  const HUSPACE& COLORSPACE() override { return HUGRAY; }
  ChanCodec* ENCODER() override { return encoder_; }
  ChanCodec* DECODER() override { return decoder_; }
  QVREADCONTEXT* NEWREADCONTEXT() override { return nullptr; }
  int32_t SPARE21() override { return 0; }
  int16_t TILING() override { return 1; }
  QVSIZE TILESIZE() override { return QVSIZE(rows_, columns_); }
  QVSIZE TILECOUNTS() override { return QVSIZE(1, 1); }
  int32_t TILEINDEX(QVSIZE) override { return 0; }
  int16_t ISENCODED(int32_t) override { return encoded_ ? 1 : 0; }
  uint32_t TILEBYTES(int32_t) override { return uint32_t(stored_.size()); }
  int32_t TILEWIDTH() override { return columns_; }
  QVSIZE EDGETILESIZE(int32_t) override { return QVSIZE(rows_, columns_); }
  QVSIZE NEXTTILE(QVSIZE) override { return QVSIZE(-1, -1); }
  QVSIZE SPARE30() override { return QVSIZE(0, 0); }
  void SPARE31() override {}

  uint32_t count = 0;
  int reads = 0;

 private:
  int32_t rows_, columns_;
  bool encoded_;
  std::vector<uint8_t> raw_, stored_;
  ChanCodec* decoder_ = nullptr;
  ChanCodec* encoder_ = nullptr;
  char* name_ = nullptr;
};

}  // namespace tiletest
