// Speed of the built-in codecs beside libtiff's on the same images: LZW with and without the
// predictor and PackBits on 6000 × 6000 gray and RGB images (noise and smooth), and the CCITT
// codings on text-like bitonal pages of A4 at 300 dpi and 5100 × 6600. libtiff codes one strip
// of an in-memory TIFF, so no file input or output is timed. The table at the end gives each
// side's speed in megabytes of raw rows a second and the ratio of their times.
#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "qv/codecs.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The factories in Case return bare pointers. Holding them in a CodecPtr frees each codec when its
// benchmark function returns, whether or not a check failed.
struct CodecDeleter {
  void operator()(CompressionCodec* c) const { delete c; }
};
using CodecPtr = std::unique_ptr<CompressionCodec, CodecDeleter>;

// ---- images ----

struct Image {
  int32_t width = 0, height = 0, bitsPerPixel = 8;
  // Rows lie top to bottom without gaps. The checks in Register compare these vectors byte for
  // byte, so the padding bits at the end of a bitonal row count too.
  Bytes rows;
  // Rounds up to whole bytes: 5100 pixels of 1 bit make (5100 + 7) / 8 = 638 bytes, the last one
  // half used.
  size_t RowBytes() const { return (size_t(width) * size_t(bitsPerPixel) + 7) / 8; }
};

// One step of a xorshift generator, advancing the caller's state in place. The state must not
// start at zero, since it would then stay zero. Fixed seeds in the callers make the same images on
// every run.
uint64_t Next(uint64_t& s) {
  s ^= s << 13;
  s ^= s >> 7;
  s ^= s << 17;
  return s;
}

// Makes a square image of 8-bit samples, interleaved by pixel. Noise takes the low byte of a fresh
// random number for each sample; otherwise the samples follow a slanted ramp whose slope differs
// by channel.
Image Continuous(int32_t size, int32_t samples, bool noise) {
  Image im{size, size, 8 * samples, {}};
  im.rows.resize(im.RowBytes() * size_t(size));
  uint64_t s = 88172645463325252ull;
  uint8_t* p = im.rows.data();
  for (int32_t y = 0; y < size; ++y)
    for (int32_t x = 0; x < size; ++x)
      for (int32_t c = 0; c < samples; ++c) {
        if (noise) {
          *p++ = uint8_t(Next(s));
        } else {  // a photograph-like ramp with a little grain
          // At x = 640, y = 64 channel 0 gets (1920 + 320) / 64 = 35 plus a grain of 0 to 2, and
          // channel 2 gets 53 plus grain. Larger values wrap in the cast to a byte, 749 becoming
          // 237, so the ramp starts over from dark several times across the image.
          int v = (x * (3 + c) + y * (5 - c)) / 64 + int(Next(s) % 3);
          *p++ = uint8_t(v);
        }
      }
  return im;
}

// A page of blocky text: lines of 5 × 7 glyphs with cells of 4 pixels, words and margins.
Image TextPage(int32_t width, int32_t height) {
  Image im{width, height, 1, {}};
  size_t rowBytes = im.RowBytes();
  // Zero is paper and one is ink, which is why WriteTags calls bitonal images MINISWHITE. Starting
  // from zeros also leaves the padding bits clear.
  im.rows.assign(rowBytes * size_t(height), 0);
  uint64_t s = 1234567;
  // Text lines are 44 pixels apart: 28 of glyph and 16 of gap. The margin comes from the width and
  // serves all four sides, 206 pixels on the 2480-wide page.
  const int32_t cell = 4, lineHeight = cell * 11, margin = width / 12;
  for (int32_t top = margin; top + cell * 7 < height - margin; top += lineHeight) {
    for (int32_t x = margin; x + cell * 5 < width - margin;) {
      // About one position in seven becomes a 16-pixel space between words instead of a glyph.
      if (Next(s) % 7 == 0) {
        x += cell * 4;
        continue;
      }
      // The low 35 bits are the glyph's cells, row by row: bit 7 is row 1, column 2. Each set bit
      // is drawn as a 4 x 4 square.
      uint64_t glyph = Next(s);
      for (int32_t gy = 0; gy < 7; ++gy)
        for (int32_t gx = 0; gx < 5; ++gx)
          if ((glyph >> (gy * 5 + gx)) & 1)
            for (int32_t py = 0; py < cell; ++py)
              for (int32_t px = 0; px < cell; ++px) {
                int32_t X = x + gx * cell + px, Y = top + gy * cell + py;
                // The leftmost pixel is the high bit of its byte: X = 13 falls in byte 1 under the
                // mask 0x80 >> 5 = 0x04.
                im.rows[size_t(Y) * rowBytes + size_t(X >> 3)] |= uint8_t(0x80 >> (X & 7));
              }
      // 20 pixels of glyph and 4 of gap.
      x += cell * 6;
    }
  }
  return im;
}

// ---- our codecs ----

Bytes OurEncode(CompressionCodec& c, const Image& im, Bytes& out) {
  size_t rowBytes = im.RowBytes();
  c.SETUP(im.width, im.bitsPerPixel);
  c.SETBUFFER(out.data(), int32_t(out.size()));
  const uint8_t* row = im.rows.data();
  for (int32_t y = 0; y < im.height; ++y, row += rowBytes) c.PROCESSROW(const_cast<uint8_t*>(row));
  c.FINISH();
  return Bytes(out.begin(), out.end() - c.REMAINING());
}

// Decodes into rows, which must already have the image's full size, because each PROCESSROW call
// writes one row through the pointer it gets. SETUP and SETBUFFER come first on every call, so one
// codec object can decode again and again.
void OurDecode(CompressionCodec& c, const Image& im, const Bytes& coded, Bytes& rows) {
  size_t rowBytes = im.RowBytes();
  c.SETUP(im.width, im.bitsPerPixel);
  c.SETBUFFER(const_cast<uint8_t*>(coded.data()), int32_t(coded.size()));
  uint8_t* row = rows.data();
  for (int32_t y = 0; y < im.height; ++y, row += rowBytes) c.PROCESSROW(row);
}

// ---- libtiff over memory ----

struct MemFile {
  Bytes data;
  size_t size = 0, pos = 0;
};
tsize_t MemRead(thandle_t h, tdata_t buf, tsize_t n) {
  MemFile& f = *static_cast<MemFile*>(h);
  // A read reaching past the end is cut short, and one starting there returns 0, as at the end of
  // a real file.
  size_t k = f.pos < f.size ? std::min(size_t(n), f.size - f.pos) : 0;
  std::memcpy(buf, f.data.data() + f.pos, k);
  f.pos += k;
  return tsize_t(k);
}
tsize_t MemWrite(thandle_t h, tdata_t buf, tsize_t n) {
  MemFile& f = *static_cast<MemFile*>(h);
  // Grows to one and a half times what is needed, so that many small writes don't each reallocate:
  // 50 bytes at position 100 with room for 120 give 225.
  if (f.pos + size_t(n) > f.data.size()) f.data.resize((f.pos + size_t(n)) * 3 / 2);
  std::memcpy(f.data.data() + f.pos, buf, size_t(n));
  f.pos += size_t(n);
  // libtiff seeks back to fill in offsets it learns late, so a write before the end must not
  // shorten the file.
  f.size = std::max(f.size, f.pos);
  return n;
}
toff_t MemSeek(thandle_t h, toff_t off, int whence) {
  MemFile& f = *static_cast<MemFile*>(h);
  f.pos = whence == SEEK_SET ? size_t(off) : whence == SEEK_CUR ? f.pos + size_t(off) : f.size + size_t(off);
  return toff_t(f.pos);
}
// Closing frees nothing: the bytes stay in the MemFile, which lets TiffStrip open the same memory
// again for reading.
int MemClose(thandle_t) { return 0; }
toff_t MemSize(thandle_t h) { return toff_t(static_cast<MemFile*>(h)->size); }
int MemMap(thandle_t h, tdata_t* base, toff_t* size) {
  MemFile& f = *static_cast<MemFile*>(h);
  *base = f.data.data();
  *size = toff_t(f.size);
  return 1;
}
void MemUnmap(thandle_t, tdata_t, toff_t) {}
TIFF* OpenMem(MemFile& f, const char* mode) {
  f.pos = 0;
  return TIFFClientOpen("memory", mode, &f, MemRead, MemWrite, MemSeek, MemClose, MemSize, MemMap, MemUnmap);
}

// What libtiff is told for one case. A group3Options of -1 leaves the tag out, whereas 0 is a real
// value that asks for one-dimensional Group 3 coding.
struct TiffCoding {
  uint16_t compression;
  uint16_t predictor = PREDICTOR_NONE;
  int32_t group3Options = -1;
};

void WriteTags(TIFF* t, const Image& im, const TiffCoding& c) {
  uint16_t samples = uint16_t(im.bitsPerPixel == 1 ? 1 : im.bitsPerPixel / 8);
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(im.width));
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(im.height));
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(im.bitsPerPixel == 1 ? 1 : 8));
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC,
               im.bitsPerPixel == 1 ? PHOTOMETRIC_MINISWHITE
               : samples == 3       ? PHOTOMETRIC_RGB
                                    : PHOTOMETRIC_MINISBLACK);
  // As many rows to the strip as the image has, so the whole image is strip 0, the only one the
  // other functions write or read.
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(im.height));
  // The compression must be set before the predictor and the Group 3 options: libtiff knows those
  // tags only once the codec they belong to is chosen.
  TIFFSetField(t, TIFFTAG_COMPRESSION, c.compression);
  if (c.predictor != PREDICTOR_NONE) TIFFSetField(t, TIFFTAG_PREDICTOR, c.predictor);
  if (c.group3Options >= 0) TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, uint32_t(c.group3Options));
}

void TiffEncode(MemFile& f, const Image& im, const TiffCoding& c) {
  // Empties the file but keeps its memory, so repeated encodes in the timed loop don't allocate
  // the output anew.
  f.size = 0;
  TIFF* t = OpenMem(f, "w");
  WriteTags(t, im, c);
  TIFFWriteEncodedStrip(t, 0, const_cast<uint8_t*>(im.rows.data()), tmsize_t(im.rows.size()));
  TIFFClose(t);
}

// The strip libtiff writes for the image.
Bytes TiffStrip(const Image& im, const TiffCoding& c) {
  MemFile f;
  f.data.resize(im.rows.size() * 2 + 65536);
  TiffEncode(f, im, c);
  // The m turns off memory mapping, so libtiff fetches the strip through MemRead.
  TIFF* t = OpenMem(f, "rm");
  Bytes strip;
  if (!t) return strip;
  // The array belongs to libtiff and is valid only until TIFFClose. Its first entry gives the
  // coded length, and the raw read then copies the strip without decoding it.
  uint64_t* counts = nullptr;
  if (TIFFGetField(t, TIFFTAG_STRIPBYTECOUNTS, &counts) && counts) {
    strip.resize(size_t(counts[0]));
    TIFFReadRawStrip(t, 0, strip.data(), tmsize_t(strip.size()));
  }
  TIFFClose(t);
  return strip;
}

// ---- cases ----

struct Case {
  std::string name;
  const Image* image;
  CompressionCodec* (*factory)(int16_t, int32_t);
  int32_t variant;
  TiffCoding tiff;
};

std::map<std::string, double> g_times;  // benchmark name → seconds an iteration

class TableReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      // Leaves out aggregate rows such as means, and avoids dividing by zero iterations.
      if (r.run_type != Run::RT_Iteration || r.iterations == 0) continue;
      // function_name is the bare registered name, without the suffixes the library adds for
      // minimum time and real time, so main can look it up as it was built.
      g_times[r.run_name.function_name] = r.real_accumulated_time / double(r.iterations);
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

// Registers four benchmarks for a case: encode and decode, each for our codec and for libtiff. The
// lambdas hold copies of the case, so only the image has to stay alive. Work before and after the
// state loop is not timed.
void Register(const Case& c) {
  const Image& im = *c.image;
  double raw = double(im.rows.size());
  for (bool encode : {true, false}) {
    std::string base = c.name + (encode ? "/encode" : "/decode");
    benchmark::RegisterBenchmark((base + "/ours").c_str(),
                                 [c, encode, raw](benchmark::State& state) {
                                   const Image& im = *c.image;
                                   // The factory's first argument picks the direction: 0 makes an
                                   // encoder, 1 a decoder.
                                   CodecPtr enc(c.factory(0, c.variant)), dec(c.factory(1, c.variant));
                                   Bytes out(im.rows.size() * 2 + 4096);
                                   Bytes coded = OurEncode(*enc, im, out);
                                   Bytes rows(im.rows.size());
                                   // Both decoders read the same bytes: the strip libtiff wrote.
                                   Bytes theirs = TiffStrip(im, c.tiff);
                                   OurDecode(*dec, im, theirs, rows);
                                   if (rows != im.rows)
                                     state.SkipWithError("our codec did not decode libtiff's strip");
                                   for (auto _ : state) {
                                     if (encode) {
                                       // The steps of OurEncode written out, because calling it
                                       // would add the copy of its returned bytes to the time.
                                       enc->SETUP(im.width, im.bitsPerPixel);
                                       enc->SETBUFFER(out.data(), int32_t(out.size()));
                                       const uint8_t* row = im.rows.data();
                                       for (int32_t y = 0; y < im.height; ++y, row += im.RowBytes())
                                         enc->PROCESSROW(const_cast<uint8_t*>(row));
                                       enc->FINISH();
                                       benchmark::DoNotOptimize(out.data());
                                     } else {
                                       OurDecode(*dec, im, theirs, rows);
                                       benchmark::DoNotOptimize(rows.data());
                                     }
                                   }
                                   // Decodes the strip coded before the timed loop, to check our
                                   // encoder and decoder against each other.
                                   OurDecode(*dec, im, coded, rows);
                                   if (rows != im.rows)
                                     state.SkipWithError("our codec did not decode its own strip");
                                   state.SetBytesProcessed(int64_t(state.iterations() * raw));
                                   state.counters["ratio"] = raw / double(coded.size());
                                 })
        ->Unit(benchmark::kMillisecond)
        ->MinTime(0.5)
        ->UseRealTime();
    benchmark::RegisterBenchmark((base + "/libtiff").c_str(),
                                 [c, encode, raw](benchmark::State& state) {
                                   const Image& im = *c.image;
                                   MemFile f;
                                   f.data.resize(im.rows.size() * 2 + 65536);
                                   TiffEncode(f, im, c.tiff);
                                   Bytes rows(im.rows.size());
                                   // For decoding, one handle stays open through all iterations,
                                   // so opening the file is not timed. Encoding opens and closes a
                                   // file each time inside TiffEncode.
                                   TIFF* t = encode ? nullptr : OpenMem(f, "rm");
                                   if (!encode && !t) {
                                     state.SkipWithError("libtiff could not open its strip");
                                     return;
                                   }
                                   for (auto _ : state) {
                                     if (encode) {
                                       TiffEncode(f, im, c.tiff);
                                       benchmark::DoNotOptimize(f.data.data());
                                     } else {
                                       TIFFReadEncodedStrip(t, 0, rows.data(), tmsize_t(rows.size()));
                                       benchmark::DoNotOptimize(rows.data());
                                     }
                                   }
                                   if (t) TIFFClose(t);
                                   state.SetBytesProcessed(int64_t(state.iterations() * raw));
                                   // f.size is the whole file, header and directory included,
                                   // where our side counts the coded rows alone.
                                   state.counters["ratio"] = raw / double(f.size);
                                 })
        ->Unit(benchmark::kMillisecond)
        ->MinTime(0.5)
        ->UseRealTime();
  }
}

}  // namespace

int main(int argc, char** argv) {
  TIFFSetWarningHandler(nullptr);
  TIFFSetErrorHandler(nullptr);
  benchmark::Initialize(&argc, argv);
  const int32_t size = 6000;
  // Static, because the cases and the registered lambdas keep plain pointers to these images.
  static const Image grayNoise = Continuous(size, 1, true), graySmooth = Continuous(size, 1, false);
  static const Image rgbNoise = Continuous(size, 3, true), rgbSmooth = Continuous(size, 3, false);
  static const Image a4 = TextPage(2480, 3508), large = TextPage(5100, 6600);
  struct Named {
    const char* name;
    const Image* image;
  };
  const Named images[] = {{"gray-noise", &grayNoise},
                          {"gray-smooth", &graySmooth},
                          {"rgb-noise", &rgbNoise},
                          {"rgb-smooth", &rgbSmooth}};
  std::vector<Case> cases;
  for (const Named& im : images) {
    cases.push_back({std::string("TIFF LZW/") + im.name, im.image, QVNEWLZWCODEC, 2, {COMPRESSION_LZW}});
    cases.push_back({std::string("TIFF LZW PREDICTOR/") + im.name,
                     im.image,
                     QVNEWLZWCODEC,
                     3,
                     {COMPRESSION_LZW, PREDICTOR_HORIZONTAL}});
    cases.push_back(
        {std::string("PACKBITS/") + im.name, im.image, QVNEWPACKBITSCODEC, 0, {COMPRESSION_PACKBITS}});
  }
  for (auto [name, page] : {std::pair{"a4-300dpi", &a4}, std::pair{"5100x6600", &large}}) {
    cases.push_back(
        {std::string("G3 1D BYTE-ALIGN/") + name, page, QVNEWCCITTCODEC, 0, {COMPRESSION_CCITTRLE}});
    cases.push_back({std::string("G3 1D EOL/") + name,
                     page,
                     QVNEWCCITTCODEC,
                     2,
                     {COMPRESSION_CCITTFAX3, PREDICTOR_NONE, 0}});
    cases.push_back({std::string("G4 2D/") + name, page, QVNEWCCITTCODEC, 4, {COMPRESSION_CCITTFAX4}});
  }
  for (const Case& c : cases) Register(c);
  TableReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::printf("\n%-42s %12s %12s %10s\n", "case", "ours MB/s", "libtiff MB/s", "time ratio");
  for (const Case& c : cases) {
    for (const char* step : {"/encode", "/decode"}) {
      std::string base = c.name + step;
      auto ours = g_times.find(base + "/ours"), theirs = g_times.find(base + "/libtiff");
      // A case left out by a benchmark filter has no time and gets no line in the table.
      if (ours == g_times.end() || theirs == g_times.end()) continue;
      double mb = double(c.image->rows.size()) / 1e6;
      // For the 36 MB gray image, 0.072 s against libtiff's 0.090 s prints 500.0 and 400.0 MB/s
      // and a ratio of 0.80; below 1 means ours is faster.
      std::printf("%-42s %12.1f %12.1f %10.2f\n", base.c_str(), mb / ours->second, mb / theirs->second,
                  ours->second / theirs->second);
    }
  }
  return 0;
}
