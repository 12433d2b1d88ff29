// The two error-diffusion engines of colour conversion: serpentine Floyd-Steinberg from gray to one
// bit, and Floyd-Steinberg onto the levels of a ramp or colour-cube palette. Each step first brings
// its input row into gray samples or colour channels (from gray, palette or RGB inputs, banded or
// not), then diffuses it. Every table is built at construction; per pixel there are only look-ups,
// additions and clamping.
#include <cstring>

#include "convertsteps.h"

namespace {

int32_t Clamp(int32_t value, int32_t low, int32_t high) {
  return value < low ? low : (value > high ? high : value);
}

}  // namespace

using qv::detail::ConversionStep;
using qv::detail::NewRow;
using qv::detail::PackedBytes;
using qv::detail::RowOf;

// ---- bitonal diffusion ----

// Fills a gray row from the input, then diffuses it into packed bits, rows alternating direction.
class QVBITONALDIFFUSEREADER : public ConversionStep {
 public:
  QVBITONALDIFFUSEREADER(QVIMAGECOLORCONVERT* c, int32_t b)
      : ConversionStep(c, b),
        rowCounter(0),
        inputBuffer(nullptr),
        grayBuffer(NewRow(c->width)),
        output(NewRow(PackedBytes(c->width))),
        grayRow(grayBuffer ? static_cast<uint8_t*>(grayBuffer->ROW()) : nullptr),
        outRow(output ? static_cast<uint8_t*>(output->ROW()) : nullptr),
        graySample(grayRow),
        errorA(nullptr),
        errorB(nullptr),
        readErrors(nullptr),
        writeErrors(nullptr) {
    if (width >= 0 && uint64_t(width) + 2 <= SIZE_MAX / sizeof(int32_t) / 2) {
      size_t entries = size_t(width) + 2;
      errorA = static_cast<int32_t*>(qvcalloc(entries * 2 * sizeof(int32_t)));  // A zeroed
      if (errorA) errorB = errorA + entries;
    }
    for (int32_t s = 0; s < 256; ++s) {
      int32_t d = s < 128 ? s : s - 255;
      int32_t e7 = int32_t(d * 0.4375), e5 = int32_t(d * 0.3125), e3 = int32_t(d * 0.1875);
      errorTable[s][0] = e7;
      errorTable[s][1] = e5;
      errorTable[s][2] = e3;
      errorTable[s][3] = d - e7 - e5 - e3;
    }
  }
  ~QVBITONALDIFFUSEREADER() override {
    if (state != qv::detail::kStepReleased) QVBITONALDIFFUSEREADER::RELEASE();
  }

  bool Ready() const { return grayBuffer && output && errorA; }

  void RESTORE() override { rowCounter = 0; }  // the error rows are kept

  void RELEASE() override {
    delete grayBuffer;
    delete output;
    qvfree(errorA);
    grayBuffer = output = nullptr;
    grayRow = outRow = graySample = nullptr;
    errorA = errorB = readErrors = writeErrors = nullptr;
    inputBuffer = nullptr;
    state = qv::detail::kStepReleased;
  }

  QVBUFFER* NEXTROW() override {
    if (state == qv::detail::kStepReleased || !Ready()) return nullptr;
    if (!FillGray()) return nullptr;
    Diffuse();
    rowCounter = int32_t(uint32_t(rowCounter) + 1u);  // wraps, keeping the rows alternating
    return output;
  }

  // Pulls the input row and writes width gray samples into grayRow; false when there is no row.
  virtual bool FillGray() = 0;

  void Diffuse() {
    std::memset(outRow, 0, size_t(PackedBytes(width)));
    int32_t carry = 0;
    if (rowCounter % 2 == 0) {
      readErrors = errorA;
      writeErrors = errorB;
      writeErrors[0] = writeErrors[1] = 0;
      for (int32_t j = 0; j < width; ++j) {
        const int32_t* split = Pixel(j, carry);
        writeErrors[j] += split[2];
        writeErrors[j + 1] += split[1];
        writeErrors[j + 2] = split[3];
      }
    } else {
      readErrors = errorB;
      writeErrors = errorA;
      writeErrors[width] = writeErrors[width + 1] = 0;
      for (int32_t j = width - 1; j >= 0; --j) {
        const int32_t* split = Pixel(j, carry);
        writeErrors[j + 2] += split[2];
        writeErrors[j + 1] += split[1];
        writeErrors[j] = split[3];
      }
    }
  }

  // Sets pixel j's bit from its sum with the errors reaching it and answers the split of its error;
  // the carry to the next pixel becomes the 7/16 part.
  const int32_t* Pixel(int32_t j, int32_t& carry) {
    graySample = grayRow + j;
    int32_t s = Clamp(int32_t(*graySample) + int16_t(readErrors[j + 1]) + carry, 0, 255);
    if (s >= 128) outRow[j >> 3] |= uint8_t(0x80 >> (j & 7));
    carry = errorTable[s][0];
    return errorTable[s];
  }

  int32_t rowCounter;
  QVBUFFER* inputBuffer;  // not owned
  QVBUFFER* grayBuffer;   // width bytes, owned
  QVBUFFER* output;       // packed bits, owned
  uint8_t* grayRow;
  uint8_t* outRow;
  uint8_t* graySample;
  int32_t* errorA;  // width + 2 entries, then B in the same block
  int32_t* errorB;
  int32_t* readErrors;
  int32_t* writeErrors;
  int32_t errorTable[256][4];  // 7/16, 5/16, 3/16, remainder
};

class QVGRAYTOBITONALREADER : public QVBITONALDIFFUSEREADER {
 public:
  using QVBITONALDIFFUSEREADER::QVBITONALDIFFUSEREADER;
  bool FillGray() override {
    inputBuffer = Pull(InputBand());
    const uint8_t* in = RowOf(inputBuffer, width);
    if (!in) return false;
    std::memcpy(grayRow, in, size_t(width));
    return true;
  }
};

class QVPALETTETOBITONALREADER : public QVBITONALDIFFUSEREADER {
 public:
  QVPALETTETOBITONALREADER(QVIMAGECOLORCONVERT* c, int32_t b) : QVBITONALDIFFUSEREADER(c, b) {
    qv::detail::BuildGrayTable(input->COLORSPACE(), grayTable);
  }
  bool FillGray() override {
    inputBuffer = Pull(InputBand());
    const uint8_t* in = RowOf(inputBuffer, width);
    if (!in) return false;
    for (int32_t j = 0; j < width; ++j) grayRow[j] = grayTable[in[j]];
    return true;
  }
  uint8_t grayTable[256];
};

class QVRGBTOBITONALREADER : public QVBITONALDIFFUSEREADER {
 public:
  using QVBITONALDIFFUSEREADER::QVBITONALDIFFUSEREADER;
  bool FillGray() override {
    inputBuffer = Pull(InputBand());
    const uint8_t* in = RowOf(inputBuffer, int64_t(width) * 4);
    if (!in) return false;
    for (int32_t j = 0; j < width; ++j) {
      const uint8_t* pixel = in + int64_t(j) * 4;
      grayRow[j] = qv::GrayOf(pixel[0], pixel[1], pixel[2]);
    }
    return true;
  }
};

class QVRGBBANDSTOBITONALREADER : public QVBITONALDIFFUSEREADER {
 public:
  QVRGBBANDSTOBITONALREADER(QVIMAGECOLORCONVERT* c, int32_t b)
      : QVBITONALDIFFUSEREADER(c, b), bands{nullptr, nullptr, nullptr} {}
  bool FillGray() override { return PullGrayOfBands(bands, grayRow); }
  void RELEASE() override {
    bands[0] = bands[1] = bands[2] = nullptr;
    QVBITONALDIFFUSEREADER::RELEASE();
  }
  QVBUFFER* bands[3];
};

// ---- palette diffusion ----

// Diffuses up to three channels onto the levels of the target's ramp or cube; the output byte is
// the sum of the index contributions of the channels.
class QVPALETTEDIFFUSEREADER : public ConversionStep {
 public:
  struct Record {
    int16_t index;   // contribution to the output index
    int16_t carry;   // 7/16 of the error, biased by +128
    int16_t below;   // 5/16
    int16_t behind;  // 3/16
    int16_t ahead;   // the remainder
  };
  static constexpr int32_t kRecords = 512;
  static constexpr int32_t kChannels = 3;

  QVPALETTEDIFFUSEREADER(QVIMAGECOLORCONVERT* c, int32_t b, int32_t channelsUsed)
      : ConversionStep(c, b),
        target(c->colorSpace),
        rowCounter(0),
        inputBuffer(nullptr),
        output(NewRow(c->width)),
        outRow(output ? static_cast<uint8_t*>(output->ROW()) : nullptr),
        errorA(nullptr),
        errorB(nullptr),
        readPointers{nullptr, nullptr, nullptr},
        writePointers{nullptr, nullptr, nullptr},
        channelCount(target.REP() && target->ISGRAYMAP() ? 1 : 3),
        used(channelsUsed),
        samples{nullptr, nullptr, nullptr},
        strides{1, 1, 1} {
    if (width >= 0 && uint64_t(width) + 2 <= SIZE_MAX / sizeof(int16_t) / (2 * kChannels)) {
      stride = int64_t(width) + 2;
      errorA = static_cast<int16_t*>(qvcalloc(size_t(stride) * kChannels * 2 * sizeof(int16_t)));  // A zeroed
      if (errorA) errorB = errorA + stride * kChannels;
    }
    // Every channel gets a table, so that a step using more channels than a gray-map target has
    // still reads defined records (a channel without levels contributes nothing).
    for (int32_t channel = 0; channel < kChannels; ++channel) BuildChannel(channel);
  }
  ~QVPALETTEDIFFUSEREADER() override {
    if (state != qv::detail::kStepReleased) QVPALETTEDIFFUSEREADER::RELEASE();
  }

  bool Ready() const { return output && errorA; }

  void RESTORE() override { rowCounter = 0; }  // the error buffers are kept

  void RELEASE() override {
    delete output;
    qvfree(errorA);
    output = nullptr;
    outRow = nullptr;
    errorA = errorB = nullptr;
    for (int c = 0; c < kChannels; ++c) readPointers[c] = writePointers[c] = nullptr;
    inputBuffer = nullptr;
    state = qv::detail::kStepReleased;
  }

  QVBUFFER* NEXTROW() override {
    if (state == qv::detail::kStepReleased || !Ready()) return nullptr;
    if (!FillSamples()) return nullptr;
    int16_t* read = rowCounter % 2 == 0 ? errorA : errorB;
    int16_t* write = rowCounter % 2 == 0 ? errorB : errorA;
    std::memset(outRow, 0, size_t(width));
    for (int32_t c = 0; c < used; ++c) {
      readPointers[c] = read + stride * c;
      writePointers[c] = write + stride * c;
      Diffuse(c);
    }
    ++rowCounter;
    return output;
  }

  // Pulls the input row and points samples[c] / strides[c] at the values of each channel used.
  virtual bool FillSamples() = 0;

  void Diffuse(int32_t c) {
    const Record* table = tables[c];
    const int16_t* from = readPointers[c];
    int16_t* to = writePointers[c];
    const uint8_t* sample = samples[c];
    int32_t step = strides[c];
    to[0] = to[1] = 0;
    int32_t carry = 128;
    for (int32_t j = 0; j < width; ++j) {
      int32_t r = Clamp(carry + sample[int64_t(j) * step] + from[j + 1], 0, kRecords - 1);
      const Record& record = table[r];
      outRow[j] = uint8_t(outRow[j] + record.index);
      to[j] = int16_t(to[j] + record.behind);
      to[j + 1] = int16_t(to[j + 1] + record.below);
      to[j + 2] = record.ahead;
      carry = record.carry;
    }
  }

  // The 512 records of one channel: record i is the sample value i - 128 (a value with the errors
  // added) mapped to a level of that channel and split into the errors it passes on.
  void BuildChannel(int32_t channel) {
    const uint32_t* levelCounts = target.REP() ? target->LEVELS() : nullptr;
    int64_t levels = levelCounts ? levelCounts[channel] : 0;
    if (levels < 1) levels = 1;  // a channel without levels maps everything to its first one
    if (levels > 256) levels = 256;
    int32_t values[256];
    for (int32_t n = 0; n < levels; ++n) values[n] = target.REP() ? target->BANDVALUE(channel, n) : 0;
    int32_t low = values[0], high = values[levels - 1];
    double half = levels > 1 ? 0.5 * double(high - low) / double(levels - 1) : 0.0;
    // Index contributions are 16-bit values: the arithmetic wraps as theirs does.
    uint32_t base = 0, step = 1;
    if (channel == 0) {
      base = target.REP() ? uint32_t(target->FIRSTINDEX()) : 0u;
    } else if (levelCounts) {
      step = channel == 1 ? levelCounts[0] : uint32_t(int16_t(levelCounts[0] * levelCounts[1]));
    }
    for (int32_t i = 0; i < kRecords; ++i) {
      int32_t v = Clamp(i - 128, low, high);
      int32_t n = 0;
      while (n < levels - 1 && uint32_t(values[n]) < uint32_t(v)) ++n;
      // Down a level unless v lies within a quarter step below the level found.
      if (n > 0 && half != 0.0 && double(values[n] - v) / half >= 0.5) --n;
      int32_t err = v - values[n];
      int32_t e7 = int32_t(err * 0.4375), e5 = int32_t(err * 0.3125), e3 = int32_t(err * 0.1875);
      tables[channel][i] = Record{int16_t(base + step * uint32_t(n)), int16_t(e7 + 128), int16_t(e5),
                                  int16_t(e3), int16_t(err - e7 - e5 - e3)};
    }
  }

  HUSPACE target;  // one reference
  int16_t rowCounter;
  QVBUFFER* inputBuffer;
  QVBUFFER* output;  // 8-bit indexes, owned
  uint8_t* outRow;
  int16_t* errorA;  // per channel width + 2 entries, channel c at c × (width + 2); then B
  int16_t* errorB;
  int16_t* readPointers[kChannels];
  int16_t* writePointers[kChannels];
  Record tables[kChannels][kRecords];
  int16_t channelCount;  // 1 for a gray-map target, else 3
  int32_t used;          // channels the step feeds
  int64_t stride = 0;    // width + 2
  const uint8_t* samples[kChannels];
  int32_t strides[kChannels];
};

class QVGRAYTOPALETTEREADER : public QVPALETTEDIFFUSEREADER {
 public:
  QVGRAYTOPALETTEREADER(QVIMAGECOLORCONVERT* c, int32_t b) : QVPALETTEDIFFUSEREADER(c, b, 1) {}
  bool FillSamples() override {
    inputBuffer = Pull(InputBand());
    samples[0] = RowOf(inputBuffer, width);
    strides[0] = 1;
    return samples[0] != nullptr;
  }
};

// The colour of each index of the input's palette, written as four-byte pixels into a row of its
// own so that the channels can be diffused like RGB pixels.
class QVPALETTETOPALETTEREADER : public QVPALETTEDIFFUSEREADER {
 public:
  QVPALETTETOPALETTEREADER(QVIMAGECOLORCONVERT* c, int32_t b)
      : QVPALETTEDIFFUSEREADER(c, b, 3),
        palette(input->COLORSPACE()),
        colours(NewRow(int64_t(c->width) * 4)) {}
  ~QVPALETTETOPALETTEREADER() override {
    if (state != qv::detail::kStepReleased) QVPALETTETOPALETTEREADER::RELEASE();
  }
  bool Ready() const { return QVPALETTEDIFFUSEREADER::Ready() && colours; }
  void RELEASE() override {
    delete colours;
    colours = nullptr;
    QVPALETTEDIFFUSEREADER::RELEASE();
  }
  bool FillSamples() override {
    inputBuffer = Pull(InputBand());
    const uint8_t* in = RowOf(inputBuffer, width);
    if (!in || !colours) return false;
    auto* row = static_cast<uint8_t*>(colours->ROW());
    for (int32_t j = 0; j < width; ++j) {
      uint32_t entry = palette.REP() ? uint32_t(palette->ENTRYAT(in[j])) : 0u;
      for (int k = 0; k < 3; ++k) row[int64_t(j) * 4 + k] = uint8_t(entry >> (8 * k));
    }
    for (int k = 0; k < 3; ++k) {
      samples[k] = row + k;
      strides[k] = 4;
    }
    return true;
  }
  HUSPACE palette;    // the input's space, one reference
  QVBUFFER* colours;  // owned
};

class QVRGBTOPALETTEREADER : public QVPALETTEDIFFUSEREADER {
 public:
  QVRGBTOPALETTEREADER(QVIMAGECOLORCONVERT* c, int32_t b) : QVPALETTEDIFFUSEREADER(c, b, 3) {}
  bool FillSamples() override {
    inputBuffer = Pull(InputBand());
    const uint8_t* in = RowOf(inputBuffer, int64_t(width) * 4);
    if (!in) return false;
    for (int k = 0; k < 3; ++k) {
      samples[k] = in + k;
      strides[k] = 4;
    }
    return true;
  }
};

class QVRGBBANDSTOPALETTEREADER : public QVPALETTEDIFFUSEREADER {
 public:
  QVRGBBANDSTOPALETTEREADER(QVIMAGECOLORCONVERT* c, int32_t b)
      : QVPALETTEDIFFUSEREADER(c, b, 3), bands{nullptr, nullptr, nullptr} {}
  bool FillSamples() override {
    for (int k = 0; k < 3; ++k) {
      bands[k] = Pull(k);
      samples[k] = RowOf(bands[k], width);
      strides[k] = 1;
    }
    return samples[0] && samples[1] && samples[2];
  }
  void RELEASE() override {
    bands[0] = bands[1] = bands[2] = nullptr;
    QVPALETTEDIFFUSEREADER::RELEASE();
  }
  QVBUFFER* bands[3];
};

// ---- factories ----

namespace {

template <class Step>
QVBANDREADER* MakeDiffusion(QVIMAGECOLORCONVERT* converter, int32_t band) {
  auto* step = new Step(converter, band);
  if (step && !step->Ready()) {
    delete step;
    return nullptr;
  }
  return step;
}

}  // namespace

namespace qv::detail {

QVBANDREADER* NewBitonalDiffusion(QVIMAGECOLORCONVERT* converter, int32_t band, int16_t code) {
  bool inputBanded = converter->input && converter->input->bandReaderCount > 1;
  switch (code) {
    case 5:
      return MakeDiffusion<QVGRAYTOBITONALREADER>(converter, band);
    case 9:
      return MakeDiffusion<QVPALETTETOBITONALREADER>(converter, band);
    case 13:
      return inputBanded ? MakeDiffusion<QVRGBBANDSTOBITONALREADER>(converter, band)
                         : MakeDiffusion<QVRGBTOBITONALREADER>(converter, band);
    default:
      return nullptr;
  }
}

QVBANDREADER* NewPaletteDiffusion(QVIMAGECOLORCONVERT* converter, int32_t band, int16_t code) {
  bool inputBanded = converter->input && converter->input->bandReaderCount > 1;
  switch (code) {
    case 7:
      return MakeDiffusion<QVGRAYTOPALETTEREADER>(converter, band);
    case 11:
      return MakeDiffusion<QVPALETTETOPALETTEREADER>(converter, band);
    case 15:
      return inputBanded ? MakeDiffusion<QVRGBBANDSTOPALETTEREADER>(converter, band)
                         : MakeDiffusion<QVRGBTOPALETTEREADER>(converter, band);
    default:
      return nullptr;
  }
}

}  // namespace qv::detail
