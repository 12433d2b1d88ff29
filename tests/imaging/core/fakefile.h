// An image file in memory for the image tests: FakeReader is a file reader over a pattern of
// pixels stored as tiles or strips, raw or encoded with the task's "TIFF LZW" codec, with clipped
// or full edge tiles; it counts its reads and can refuse a read context. FakeDescriptor is a read
// descriptor over it with a frame count. Pixel (x, y) of the pattern is PatternByte(x, y, band).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "../rowtable.h"
#include "qv/qvcodecregistry.h"
#include "qv/qvfiledesc.h"
#include "qv/qvfilereader.h"
#include "qv/qvtypes.h"

namespace fakefile {

// Band b of pixel (x, y); for 1-bit pixels the low bit of band 0.
inline uint8_t PatternByte(int32_t x, int32_t y, int32_t b) {
  return uint8_t(x * 7 + y * 13 + b * 61 + ((x ^ y) & 5));
}

// Row y of the pattern in the library's layout for that pixel type (padded to 32 bits).
inline std::vector<uint8_t> PatternRow(int32_t y, int32_t x0, int32_t width, int16_t type) {
  int32_t bits = qv::PixTypInfo(type).bitsPerPixel;
  std::vector<uint8_t> row(size_t(qv::PaddedRowBytes(width, bits)), 0);
  for (int32_t i = 0; i < width; ++i) {
    int32_t x = x0 + i;
    if (bits == 1) {
      if (PatternByte(x, y, 0) & 1) row[size_t(i / 8)] |= uint8_t(0x80 >> (i % 8));
    } else if (bits == 8) {
      row[size_t(i)] = PatternByte(x, y, 0);
    } else {
      int bands = qv::PixTypInfo(type).bands;
      for (int b = 0; b < 4; ++b) row[size_t(4 * i + b)] = b < bands ? PatternByte(x, y, b) : 0;
    }
  }
  return row;
}

struct FileShape {
  int32_t width;
  int32_t height;
  int16_t type;
  int32_t tileRows;
  int32_t tileColumns;
  bool encoded;
  bool clipEdges;  // edge tiles as large as the part of the image they hold
};

class FakeReader : public QVFILEREADERBASE {
 public:
  FakeReader(const FileShape& shape, const HUSPACE& space) : shape_(shape), space_(space) {
    int32_t across = TilesAcross(), down = TilesDown();
    for (int32_t i = 0; i < across * down; ++i) tiles_.push_back(MakeTile(i));
    if (shape_.encoded) {
      QVCODECID id = QVFINDCODEC("TIFF LZW");
      QVCODECREGISTRY::ENTRY* entry = qv::CodecEntry(id);
      if (entry && entry->decoder) decoder_ = entry->decoder->CLONE();
      // The test's tiles are stored in the library's own row layout: the decoder's fix-up leaves
      // decoded rows as they are.
      QVSAMPLEFIXUP keep{};
      int16_t bits = int16_t(qv::PixTypInfo(shape_.type).bitsPerPixel);
      QVMAKESAMPLEFIXUP(bits, bits == 1 ? -1 : 0, 0, space_->KIND(), &keep);
      if (decoder_) decoder_->SETUP(space_, QVPIXTYP(shape_.type), &keep);
      qv::FreeSampleFixupTable(keep);
      for (auto& tile : tiles_) tile = Encode(tile, EdgeSize(int32_t(&tile - tiles_.data())), entry);
    }
  }
  ~FakeReader() override {
    delete decoder_;
    ++destroyed();
  }
  static int& destroyed() {
    static int count = 0;
    return count;
  }

  int16_t ISVALID() override { return 1; }
  int16_t REOPEN() override {
    ++reopens;
    return 1;
  }
  void READTILE(int32_t index, void* buffer) override {
    ++reads;
    if (index < 0 || size_t(index) >= tiles_.size()) return;
    std::memcpy(buffer, tiles_[size_t(index)].data(), tiles_[size_t(index)].size());
  }
  void SUSPEND() override { ++suspends; }
  void SPARE5() override {}
  uint32_t* REFCOUNT() override { return &refCount; }
  char** FILENAME() override { return &noName_; }
  char** FORMATNAME() override { return &noName_; }
  int32_t IMAGECOUNT() override { return 1; }
  double XRESOLUTION() override { return 72; }
  double YRESOLUTION() override { return 72; }
  QVSIZE SIZE(int32_t) override { return QVSIZE(shape_.height, shape_.width); }
  int16_t ORIENTATION() override { return 1; }
  int16_t SPARE15() override { return 1; }
  QVPIXTYP PIXTYP() override { return QVPIXTYP(shape_.type); }
  const HUSPACE& COLORSPACE() override { return space_; }
  ChanCodec* ENCODER() override { return nullptr; }
  ChanCodec* DECODER() override { return decoder_; }
  // The whole image, row by row; counted, or refused when refuseContext is set.
  QVREADCONTEXT* NEWREADCONTEXT() override {
    if (refuseContext) return nullptr;
    ++contexts;
    testing_rows::Rows rows;
    for (int32_t y = 0; y < shape_.height; ++y) rows.push_back(PatternRow(y, 0, shape_.width, shape_.type));
    return new testing_rows::RowTable(shape_.width, QVPIXTYP(shape_.type), space_, {rows});
  }
  int32_t SPARE21() override { return 0; }
  int16_t TILING() override {
    if (shape_.tileRows >= shape_.height) return 1;
    if (shape_.tileColumns >= shape_.width) return 2;
    return 3;
  }
  QVSIZE TILESIZE() override { return QVSIZE(shape_.tileRows, shape_.tileColumns); }
  QVSIZE TILECOUNTS() override { return QVSIZE(TilesDown(), TilesAcross()); }
  int32_t TILEINDEX(QVSIZE position) override { return position.first * TilesAcross() + position.second; }
  int16_t ISENCODED(int32_t) override { return shape_.encoded ? 1 : 0; }
  uint32_t TILEBYTES(int32_t index) override {
    return index >= 0 && size_t(index) < tiles_.size() ? uint32_t(tiles_[size_t(index)].size()) : 0;
  }
  int32_t TILEWIDTH() override { return shape_.tileColumns; }
  QVSIZE EDGETILESIZE(int32_t index) override { return EdgeSize(index); }
  QVSIZE NEXTTILE(QVSIZE p) override {
    if (p.second + 1 < TilesAcross()) return QVSIZE(p.first, p.second + 1);
    if (p.first + 1 < TilesDown()) return QVSIZE(p.first + 1, 0);
    return QVSIZE(-1, -1);
  }
  QVSIZE SPARE30() override { return QVSIZE(0, 0); }
  void SPARE31() override {}

  uint32_t refCount = 0;
  int reopens = 0;
  int reads = 0;
  int suspends = 0;
  int contexts = 0;
  bool refuseContext = false;

 private:
  int32_t TilesAcross() const { return (shape_.width + shape_.tileColumns - 1) / shape_.tileColumns; }
  int32_t TilesDown() const { return (shape_.height + shape_.tileRows - 1) / shape_.tileRows; }
  QVSIZE EdgeSize(int32_t index) const {
    int32_t row = index / TilesAcross(), column = index % TilesAcross();
    int32_t rows = shape_.tileRows, columns = shape_.tileColumns;
    if (shape_.clipEdges) {
      rows = std::min(rows, shape_.height - row * shape_.tileRows);
      columns = std::min(columns, shape_.width - column * shape_.tileColumns);
    }
    return QVSIZE(rows, columns);
  }
  // The raw rows of a tile; its pixels beyond the image are 0.
  std::vector<uint8_t> MakeTile(int32_t index) const {
    QVSIZE size = EdgeSize(index);
    int32_t x0 = (index % TilesAcross()) * shape_.tileColumns, y0 = (index / TilesAcross()) * shape_.tileRows;
    int32_t rowBytes = qv::PaddedRowBytes(size.second, qv::PixTypInfo(shape_.type).bitsPerPixel);
    int32_t inside = std::max(0, std::min(size.second, shape_.width - x0));
    std::vector<uint8_t> bytes(size_t(rowBytes) * size_t(size.first), 0);
    for (int32_t r = 0; r < size.first && y0 + r < shape_.height; ++r) {
      std::vector<uint8_t> line = PatternRow(y0 + r, x0, inside, shape_.type);
      std::memcpy(bytes.data() + size_t(r) * size_t(rowBytes), line.data(),
                  std::min(line.size(), size_t(rowBytes)));
    }
    return bytes;
  }
  std::vector<uint8_t> Encode(const std::vector<uint8_t>& raw, QVSIZE size,
                              QVCODECREGISTRY::ENTRY* entry) const {
    ChanCodec* encoder = entry && entry->encoder ? entry->encoder->CLONE() : nullptr;
    if (!encoder) return {};
    QVSAMPLEFIXUP keep{};
    int16_t bits = int16_t(qv::PixTypInfo(shape_.type).bitsPerPixel);
    QVMAKESAMPLEFIXUP(bits, bits == 1 ? -1 : 0, 0, space_->KIND(), &keep);
    encoder->SETUP(space_, QVPIXTYP(shape_.type), &keep);
    qv::FreeSampleFixupTable(keep);
    int32_t rowBytes = qv::PaddedRowBytes(size.second, qv::PixTypInfo(shape_.type).bitsPerPixel);
    int32_t chunk = int32_t(raw.size()) * 2 + 64;
    std::vector<uint8_t> out(static_cast<size_t>(chunk));
    QVMEMBUFFER rows(rowBytes, size.first, const_cast<uint8_t*>(raw.data()));
    encoder->BEGIN(size, size.first, chunk);
    int16_t answer = encoder->PROCESS(&rows, out.data());
    while (answer == QVCODEC_NEEDROWS) answer = encoder->PROCESS(&rows, out.data());
    out.resize(size_t(encoder->BYTESDONE()));
    encoder->END();
    delete encoder;
    return out;
  }

  FileShape shape_;
  HUSPACE space_;
  std::vector<std::vector<uint8_t>> tiles_;
  ChanCodec* decoder_ = nullptr;
  char* noName_ = nullptr;
};

// A read descriptor over a reader (one reference held): valid unless told otherwise, with a
// frame count answered for field 16890 when given.
class FakeDescriptor : public QVFILEDESC {
 public:
  FakeDescriptor(FakeReader* reader, int32_t frames = 0, bool valid = true)
      : QVFILEDESC(nullptr), reader_(reader), frames_(frames), valid_(valid) {
    if (reader_) {
      ++*reader_->REFCOUNT();
      pixtyp = reader_->PIXTYP();
      colorSpace = reader_->COLORSPACE();
      QVSIZE s = reader_->SIZE(0);
      size = QVSIZE(s.second, s.first);
    }
  }
  ~FakeDescriptor() override {
    if (reader_ && --*reader_->REFCOUNT() == 0) delete reader_;
  }
  int16_t ISVALID() override { return valid_ ? 1 : 0; }
  QVFILEREADERBASE* READER() override { return reader_; }
  int16_t GETFIELD(int32_t field, void* value) override {
    ++fieldRequests;
    if (field != 16890 || frames_ == 0) return 0;
    std::memcpy(value, &frames_, 4);
    return 1;
  }
  int16_t SETFROMIMAGE(const QVIMG&) override { return 0; }
  int16_t SETPIXTYP(const QVPIXTYP&) override { return 0; }
  int16_t SETCOLORSPACE(const HUSPACE&) override { return 0; }
  int16_t ISWRITER() override { return 0; }
  int16_t SETCOMPRESSION(const char*) override { return 0; }
  int16_t CONFIGURE(const QVIMG&) override { return 0; }

  int fieldRequests = 0;

 private:
  FakeReader* reader_;
  int32_t frames_;
  bool valid_;
};

}  // namespace fakefile
