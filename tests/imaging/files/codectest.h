// Helpers of the codec tests: coding whole strips through the CompressionCodec slots (with one
// large buffer, or with small buffers handed on the way the channel codec hands them on), row
// patterns, and in-memory TIFF files through which libtiff codes the same strips.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "qv/codecs.h"

namespace codectest {

using Bytes = std::vector<uint8_t>;
using Rows = std::vector<Bytes>;

struct CodecDeleter {
  void operator()(CompressionCodec* c) const { delete c; }
};
using CodecPtr = std::unique_ptr<CompressionCodec, CodecDeleter>;

inline int32_t RowBytes(int32_t pixels, int32_t bits) { return int32_t((int64_t(pixels) * bits + 7) / 8); }

inline Bytes Join(const Rows& rows) {
  Bytes all;
  for (const Bytes& r : rows) all.insert(all.end(), r.begin(), r.end());
  return all;
}
inline Rows Split(const Bytes& all, size_t rowBytes) {
  Rows rows;
  for (size_t at = 0; at + rowBytes <= all.size(); at += rowBytes)
    rows.emplace_back(all.begin() + at, all.begin() + at + rowBytes);
  return rows;
}

// Encodes a strip into one buffer that is large enough for anything.
inline Bytes EncodeAll(CompressionCodec& c, int32_t pixels, int32_t bits, const Rows& rows) {
  size_t size = 64;
  for (const Bytes& r : rows) size += r.size() * 8 + 64;
  Bytes out(size);
  c.SETUP(pixels, bits);
  c.SETBUFFER(out.data(), int32_t(out.size()));
  for (const Bytes& r : rows) {
    Bytes copy = r;
    if (c.PROCESSROW(copy.data()) != 1) return {};
  }
  c.FINISH();
  out.resize(out.size() - size_t(c.REMAINING()));
  return out;
}

// Encodes a strip through buffers of `bufferSize` bytes handed on as the channel codec does: a
// row is coded only while more than MAXENCODEDSIZE(row) bytes are free; when there is no such
// room the used bytes are taken and the buffer given again, emptied. After the end of the strip
// the buffer is handed on while the codec still reports no room (bytes waiting in its spill).
inline Bytes DriveEncoder(CompressionCodec& c, int32_t pixels, int32_t bits, const Rows& rows,
                          int32_t bufferSize) {
  Bytes buffer(static_cast<size_t>(bufferSize));
  Bytes out;
  const int32_t largest = c.MAXENCODEDSIZE(RowBytes(pixels, bits));
  c.SETUP(pixels, bits);
  c.SETBUFFER(buffer.data(), bufferSize);
  int32_t remaining = bufferSize;
  size_t done = 0;
  auto handOn = [&] {
    out.insert(out.end(), buffer.begin(), buffer.begin() + (bufferSize - remaining));
    c.SETBUFFER(buffer.data(), bufferSize);
    remaining = bufferSize;
  };
  bool finished = false;
  for (int guard = 0; guard < 10000000; ++guard) {
    while (done < rows.size() && largest < remaining) {
      Bytes copy = rows[done];
      c.PROCESSROW(copy.data());
      ++done;
      remaining = c.REMAINING();
    }
    if (largest < remaining && done == rows.size() && !finished) {
      c.FINISH();
      finished = true;
      remaining = c.REMAINING();
    }
    if (finished && largest < remaining) break;
    handOn();
    if (finished) {
      c.FINISH();  // as the channel codec does when it gets a buffer after the last row
      remaining = c.REMAINING();
      if (largest < remaining) break;
    }
  }
  out.insert(out.end(), buffer.begin(), buffer.begin() + (bufferSize - remaining));
  return out;
}

// Decodes `count` rows; answers[i] is PROCESSROW's answer for row i.
inline Rows DecodeAll(CompressionCodec& c, int32_t pixels, int32_t bits, const Bytes& data, size_t count,
                      std::vector<int>* answers = nullptr, uint8_t fill = 0) {
  Rows rows;
  c.SETUP(pixels, bits);
  c.SETBUFFER(const_cast<uint8_t*>(data.data()), int32_t(data.size()));
  for (size_t i = 0; i < count; ++i) {
    Bytes row(size_t(RowBytes(pixels, bits)), fill);
    int a = c.PROCESSROW(row.data());
    if (answers) answers->push_back(a);
    rows.push_back(std::move(row));
  }
  return rows;
}

inline CodecPtr Make(CompressionCodec* (*factory)(int16_t, int32_t), bool decoder, int32_t variant) {
  return CodecPtr(factory(decoder ? 1 : 0, variant));
}

// ---- row patterns ----

// Byte rows (8-bit gray, 24-bit RGB).
inline Rows ByteRows(const std::string& pattern, size_t rowBytes, size_t count, uint32_t seed = 1) {
  std::mt19937 rng(seed);
  Rows rows(count, Bytes(rowBytes));
  for (size_t y = 0; y < count; ++y) {
    Bytes& r = rows[y];
    if (pattern == "noise") {
      for (auto& b : r) b = uint8_t(rng());
    } else if (pattern == "constant") {
      std::fill(r.begin(), r.end(), uint8_t(0x5A));
    } else if (pattern == "alternating") {
      for (size_t x = 0; x < rowBytes; ++x) r[x] = ((x + y) & 1) ? 0xFF : 0x00;
    } else if (pattern == "runs") {  // runs of a few values, as in text or line art
      for (size_t x = 0; x < rowBytes;) {
        size_t n = 1 + rng() % 40;
        uint8_t v = uint8_t((rng() % 4) * 85);
        for (; n-- && x < rowBytes; ++x) r[x] = v;
      }
    } else if (pattern == "smooth") {
      for (size_t x = 0; x < rowBytes; ++x) r[x] = uint8_t((x / 3 + y) / 4 + (rng() % 3));
    }
  }
  return rows;
}

inline void SetPixel(Bytes& row, int32_t x) { row[size_t(x >> 3)] |= uint8_t(0x80 >> (x & 7)); }

// A page of blocky text: lines of glyphs drawn from a 5 × 7 grid of cells of `cell` pixels.
inline Rows TextPage(int32_t width, int32_t height, uint32_t seed = 7, int32_t cell = 4) {
  std::mt19937 rng(seed);
  Rows rows(size_t(height), Bytes(size_t((width + 7) / 8)));
  const int32_t lineHeight = cell * 11, marginX = width / 12, marginY = height / 20;
  for (int32_t top = marginY; top + cell * 7 < height - marginY; top += lineHeight) {
    for (int32_t x = marginX; x + cell * 5 < width - marginX;) {
      if (rng() % 7 == 0) {  // a space between words
        x += cell * 4;
        continue;
      }
      uint64_t glyph = (uint64_t(rng()) << 32) | rng();
      for (int32_t gy = 0; gy < 7; ++gy)
        for (int32_t gx = 0; gx < 5; ++gx)
          if ((glyph >> (gy * 5 + gx)) & 1)
            for (int32_t py = 0; py < cell; ++py)
              for (int32_t px = 0; px < cell; ++px)
                SetPixel(rows[size_t(top + gy * cell + py)], x + gx * cell + px);
      x += cell * 6;
    }
  }
  return rows;
}

// Bilevel rows of `width` pixels.
inline Rows BitRows(const std::string& pattern, int32_t width, size_t count, uint32_t seed = 3) {
  size_t rowBytes = size_t((width + 7) / 8);
  if (pattern == "text") return TextPage(width, int32_t(count), seed, width < 400 ? 2 : 4);
  std::mt19937 rng(seed);
  Rows rows(count, Bytes(rowBytes));
  for (size_t y = 0; y < count; ++y) {
    Bytes& r = rows[y];
    if (pattern == "noise") {
      for (auto& b : r) b = uint8_t(rng());
    } else if (pattern == "white") {
    } else if (pattern == "black") {
      std::fill(r.begin(), r.end(), uint8_t(0xFF));
    } else if (pattern == "alternating") {  // single pixels, shifted by one on every row
      std::fill(r.begin(), r.end(), uint8_t((y & 1) ? 0x55 : 0xAA));
    } else if (pattern == "runs") {  // runs of every length up to beyond the longest make-up code
      int32_t len = int32_t(1 + (y * 37) % 50), x = 0;
      bool black = (y & 2) != 0;
      while (x < width) {
        if (black)
          for (int32_t i = x; i < x + len && i < width; ++i) SetPixel(r, i);
        x += len;
        black = !black;
        len = len * 7 / 3 + 1 + int32_t(rng() % 5);
        if (len > 6000) len = 1 + int32_t(rng() % 64);
      }
    }
    // Pixels past the width are padding and stay 0.
    if (width & 7) r.back() &= uint8_t(0xFF << (8 - (width & 7)));
  }
  return rows;
}

// ---- libtiff over memory ----

struct MemFile {
  Bytes data;
  size_t pos = 0;
};

namespace mem {
inline tsize_t Read(thandle_t h, tdata_t buf, tsize_t size) {
  MemFile& f = *static_cast<MemFile*>(h);
  size_t n = f.pos < f.data.size() ? std::min(size_t(size), f.data.size() - f.pos) : 0;
  std::memcpy(buf, f.data.data() + f.pos, n);
  f.pos += n;
  return tsize_t(n);
}
inline tsize_t Write(thandle_t h, tdata_t buf, tsize_t size) {
  MemFile& f = *static_cast<MemFile*>(h);
  if (f.pos + size_t(size) > f.data.size()) f.data.resize(f.pos + size_t(size));
  std::memcpy(f.data.data() + f.pos, buf, size_t(size));
  f.pos += size_t(size);
  return size;
}
inline toff_t Seek(thandle_t h, toff_t off, int whence) {
  MemFile& f = *static_cast<MemFile*>(h);
  if (whence == SEEK_SET) f.pos = size_t(off);
  if (whence == SEEK_CUR) f.pos += size_t(off);
  if (whence == SEEK_END) f.pos = f.data.size() + size_t(off);
  return toff_t(f.pos);
}
inline int Close(thandle_t) { return 0; }
inline toff_t Size(thandle_t h) { return toff_t(static_cast<MemFile*>(h)->data.size()); }
inline int Map(thandle_t h, tdata_t* base, toff_t* size) {
  MemFile& f = *static_cast<MemFile*>(h);
  *base = f.data.data();
  *size = toff_t(f.data.size());
  return 1;
}
inline void Unmap(thandle_t, tdata_t, toff_t) {}
}  // namespace mem

inline TIFF* OpenMem(MemFile& f, const char* mode) {
  f.pos = 0;
  return TIFFClientOpen("memory", mode, &f, mem::Read, mem::Write, mem::Seek, mem::Close, mem::Size, mem::Map,
                        mem::Unmap);
}

// What a strip is in TIFF terms.
struct TiffStrip {
  uint32_t width = 0, height = 0;
  uint16_t bitsPerSample = 8, samplesPerPixel = 1;
  uint16_t compression = COMPRESSION_NONE;
  uint16_t predictor = PREDICTOR_NONE;
  uint16_t fillOrder = FILLORDER_MSB2LSB;
  int32_t group3Options = -1;  // set when not negative
};

inline void QuietLibtiff() {
  TIFFSetWarningHandler(nullptr);
  TIFFSetErrorHandler(nullptr);
}

inline bool WriteTags(TIFF* t, const TiffStrip& s) {
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, s.width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, s.height);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, s.bitsPerSample);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, s.samplesPerPixel);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  // In our bilevel rows 1 is black, which is MINISWHITE's reading of the stored bits.
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC,
               s.bitsPerSample == 1 ? PHOTOMETRIC_MINISWHITE
                                    : (s.samplesPerPixel >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK));
  if (s.samplesPerPixel == 4) {
    uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
  }
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, s.height);
  TIFFSetField(t, TIFFTAG_FILLORDER, s.fillOrder);
  if (!TIFFSetField(t, TIFFTAG_COMPRESSION, s.compression)) return false;
  if (s.predictor != PREDICTOR_NONE) TIFFSetField(t, TIFFTAG_PREDICTOR, s.predictor);
  if (s.group3Options >= 0) TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, uint32_t(s.group3Options));
  return true;
}

// libtiff codes the rows into one strip; answers the strip's stored bytes.
inline Bytes TiffEncode(const TiffStrip& s, const Bytes& raw) {
  MemFile f;
  TIFF* t = OpenMem(f, "w");
  if (!t) return {};
  bool ok = WriteTags(t, s) &&
            TIFFWriteEncodedStrip(t, 0, const_cast<uint8_t*>(raw.data()), tmsize_t(raw.size())) >= 0;
  TIFFClose(t);
  if (!ok) return {};
  t = OpenMem(f, "rm");
  if (!t) return {};
  uint64_t* counts = nullptr;
  Bytes coded;
  if (TIFFGetField(t, TIFFTAG_STRIPBYTECOUNTS, &counts) && counts) {
    coded.resize(size_t(counts[0]));
    if (TIFFReadRawStrip(t, 0, coded.data(), tmsize_t(coded.size())) != tmsize_t(coded.size())) coded.clear();
  }
  TIFFClose(t);
  return coded;
}

// libtiff decodes a strip stored as is; answers the rows it decoded (empty when it failed).
inline Bytes TiffDecode(const TiffStrip& s, const Bytes& coded) {
  MemFile f;
  TIFF* t = OpenMem(f, "w");
  if (!t) return {};
  bool ok = WriteTags(t, s) &&
            TIFFWriteRawStrip(t, 0, const_cast<uint8_t*>(coded.data()), tmsize_t(coded.size())) >= 0;
  TIFFClose(t);
  if (!ok) return {};
  t = OpenMem(f, "rm");
  if (!t) return {};
  Bytes rows(size_t(TIFFStripSize(t)));
  if (TIFFReadEncodedStrip(t, 0, rows.data(), tmsize_t(rows.size())) < 0) rows.clear();
  TIFFClose(t);
  return rows;
}

}  // namespace codectest
