// Colour conversion: the converter read context and its conversion steps, one per output band,
// chosen by the colour-space kinds of the input and the target (bit expansion and inversion, gray
// from colour, palette look-ups, RGB interleaving and splitting); the adapter QVCONVERTINPUT that
// operators bring their inputs through, and the exported factory NEWQVFCONVERT. The two
// error-diffusion engines are in convertdiffuse.cpp.
#include <cstring>

#include "convertsteps.h"
#include "qv/qvconvert.h"
#include "qv/qvlut.h"

namespace {

int16_t KindOf(const HUSPACE& space) { return space.REP() ? space->KIND() : int16_t(-1); }

bool SameSpace(const HUSPACE& a, const HUSPACE& b) {
  if (!a.REP() || !b.REP()) return a.REP() == b.REP();
  return a->EQUAL(b.REP()) != 0;
}

// The conversion code of a pair of kinds: rows of four by source (bitonal 1-4, gray 5-8, palette
// 9-12, RGB 13-16), targets bitonal, gray, palette, RGB within a row; 0 when there is no step.
int16_t ConversionCode(int16_t source, int16_t target) {
  static const int16_t codes[5][5] = {
      {0, 0, 0, 0, 0},      // non-visual
      {3, 1, 3, 2, 4},      // bitonal
      {0, 9, 11, 10, 12},   // palette
      {0, 5, 7, 6, 8},      // gray
      {0, 13, 15, 14, 16},  // RGB
  };
  if (source < 0 || source > 4 || target < 0 || target > 4) return 0;
  return codes[source][target];
}

// Destroys a converter that could not be completed, giving its input back to the caller.
void DiscardKeepingInput(QVIMAGECOLORCONVERT* converter) {
  converter->inputs[0] = nullptr;
  converter->input = nullptr;
  delete converter;
}

}  // namespace

// ---- shared step machinery ----

namespace qv::detail {

ConversionStep::ConversionStep(QVIMAGECOLORCONVERT* converter, int32_t bandIndex)
    : QVBANDREADER(converter, bandIndex),
      input(converter->input),
      width(converter->width),
      state(kStepReady) {}

int32_t ConversionStep::InputBand() const { return band < InputReaders() ? band : 0; }

int32_t ConversionStep::ROWSREMAINING() {
  QVBANDREADER* reader = input ? input->bandReaders[InputBand()] : nullptr;
  return reader ? reader->ROWSREMAINING() : 0;
}

int16_t ConversionStep::STATE() { return state; }

QVBUFFER* ConversionStep::Pull(int32_t inputBand) {
  if (!input || inputBand < 0 || inputBand >= 4 || !input->bandReaders[inputBand]) return nullptr;
  input->state = QVCONTEXT_READING;
  return input->bandReaders[inputBand]->NEXTROW();
}

bool ConversionStep::PullGrayOfBands(QVBUFFER* bands[3], uint8_t* out) {
  const uint8_t* rows[3];
  for (int k = 0; k < 3; ++k) {
    bands[k] = Pull(k);
    rows[k] = RowOf(bands[k], width);
  }
  if (!rows[0] || !rows[1] || !rows[2]) return false;
  for (int32_t j = 0; j < width; ++j) out[j] = qv::GrayOf(rows[0][j], rows[1][j], rows[2][j]);
  return true;
}

QVBUFFER* NewRow(int64_t bytes) {
  if (bytes < 0) return nullptr;
  int64_t padded = (bytes + 3) / 4 * 4;
  if (padded > INT32_MAX) return nullptr;
  return NEWQVBUFFER(int32_t(padded), nullptr);
}

const uint8_t* RowOf(QVBUFFER* buffer, int64_t bytes) {
  if (!buffer || buffer->BYTESPERROW() < bytes) return nullptr;
  return static_cast<const uint8_t*>(buffer->CONSTROW());
}

bool HasEveryBandReader(const QVREADCONTEXT& context) {
  for (int32_t i = 0; i < context.bandReaderCount; ++i)
    if (!context.bandReaders[i]) return false;
  return context.bandReaderCount > 0;
}

void BuildGrayTable(const HUSPACE& palette, uint8_t table[256]) {
  for (int32_t i = 0; i < 256; ++i) {
    uint32_t entry = palette.REP() ? uint32_t(palette->ENTRYAT(i)) : 0u;
    table[i] = qv::GrayOf(uint8_t(entry), uint8_t(entry >> 8), uint8_t(entry >> 16));
  }
}

// A step with one owned output row of outputBytes bytes, or none when ownsRow is false (it hands
// on rows made elsewhere). Its NEXTROW pulls this band's input row and converts it.
class SimpleStep : public ConversionStep {
 public:
  SimpleStep(QVIMAGECOLORCONVERT* converter, int32_t bandIndex, int64_t outputBytes, bool ownRow = true)
      : ConversionStep(converter, bandIndex),
        inputBuffer(nullptr),
        output(ownRow ? NewRow(outputBytes) : nullptr),
        answered(nullptr),
        outRow(output ? static_cast<uint8_t*>(output->ROW()) : nullptr),
        ownsRow(ownRow) {}
  ~SimpleStep() override {
    if (state != kStepReleased) SimpleStep::RELEASE();
  }

  bool Ready() const { return !ownsRow || output != nullptr; }

  void RELEASE() override {
    delete output;
    output = nullptr;
    outRow = nullptr;
    inputBuffer = nullptr;
    answered = nullptr;
    state = kStepReleased;
  }

  QVBUFFER* NEXTROW() override {
    answered = nullptr;
    if (state == kStepReleased || !output) return nullptr;
    inputBuffer = Pull(InputBand());
    const uint8_t* in = RowOf(inputBuffer, InputBytes());
    if (!in) return nullptr;
    Convert(in);
    answered = output;
    return answered;
  }

  // Bytes of the input row that Convert reads.
  virtual int64_t InputBytes() const { return width; }
  virtual void Convert(const uint8_t* in) { (void)in; }

  void Fill(uint8_t value) {
    if (outRow) std::memset(outRow, value, size_t(output->BYTESPERROW()));
  }

  QVBUFFER* inputBuffer;  // the input row last pulled, not owned
  QVBUFFER* output;       // owned
  QVBUFFER* answered;     // what the last NEXTROW answered
  uint8_t* outRow;
  bool ownsRow;
};

// Band b of a step of this class reuses the step of band 0 of the same converter.
template <class Step>
Step* PartnerOf(const ConversionStep& step) {
  return dynamic_cast<Step*>(step.BandZero());
}

}  // namespace qv::detail

using qv::detail::ConversionStep;
using qv::detail::HasEveryBandReader;
using qv::detail::PackedBytes;
using qv::detail::PartnerOf;
using qv::detail::RowOf;
using qv::detail::SimpleStep;

// ---- bitonal sources ----

class QVBITONALINVERTREADER : public SimpleStep {
 public:
  QVBITONALINVERTREADER(QVIMAGECOLORCONVERT* c, int32_t b)
      : SimpleStep(c, b, PackedBytes(c->width)), length(int32_t(PackedBytes(c->width))) {}
  int64_t InputBytes() const override { return length; }
  void Convert(const uint8_t* in) override {
    for (int32_t i = 0; i < length; ++i) outRow[i] = uint8_t(~in[i]);
  }
  int32_t length;  // bytes
};

// Expands packed bits, most significant first, to an on and an off byte.
class QVBITONALEXPANDREADER : public SimpleStep {
 public:
  QVBITONALEXPANDREADER(QVIMAGECOLORCONVERT* c, int32_t b, int64_t outputBytes, uint8_t onValue,
                        uint8_t offValue, bool ownRow = true)
      : SimpleStep(c, b, outputBytes, ownRow), on(onValue), off(offValue), bitOrder(2) {
    for (int v = 0; v < 256; ++v)
      for (int bit = 0; bit < 8; ++bit) table[v][bit] = (v & (0x80 >> bit)) ? on : off;
  }
  int64_t InputBytes() const override { return PackedBytes(width); }
  // Writes width bytes: eight per full input byte, then the first width mod 8 of the next.
  void Expand(const uint8_t* in, uint8_t* out) const {
    int32_t full = width / 8;
    for (int32_t i = 0; i < full; ++i) std::memcpy(out + int64_t(i) * 8, table[in[i]], 8);
    if (int32_t rest = width % 8) std::memcpy(out + int64_t(full) * 8, table[in[full]], size_t(rest));
  }
  void Convert(const uint8_t* in) override { Expand(in, outRow); }

  uint8_t on;
  uint8_t off;
  int16_t bitOrder;  // 2: most significant bit first
  uint8_t table[256][8];
};

class QVBITONALTOGRAYREADER : public QVBITONALEXPANDREADER {
 public:
  QVBITONALTOGRAYREADER(QVIMAGECOLORCONVERT* c, int32_t b) : QVBITONALEXPANDREADER(c, b, c->width, 255, 0) {}
};

class QVBITONALTOPALETTEREADER : public QVBITONALEXPANDREADER {
 public:
  QVBITONALTOPALETTEREADER(QVIMAGECOLORCONVERT* c, int32_t b) : QVBITONALEXPANDREADER(c, b, c->width, 1, 0) {}
};

class QVBITONALTORGBREADER : public QVBITONALEXPANDREADER {
 public:
  QVBITONALTORGBREADER(QVIMAGECOLORCONVERT* c, int32_t b)
      : QVBITONALEXPANDREADER(c, b, int64_t(c->width) * 4, 255, 0) {}
  void Convert(const uint8_t* in) override {
    for (int32_t j = 0; j < width; ++j) {
      uint8_t v = table[in[j >> 3]][j & 7];
      uint8_t* pixel = outRow + int64_t(j) * 4;
      pixel[0] = pixel[1] = pixel[2] = v;
      pixel[3] = 255;
    }
  }
};

// Band 0 expands; bands 1 and 2 answer band 0's row; band 3 is a row of 255.
class QVBITONALTORGBBANDREADER : public QVBITONALEXPANDREADER {
 public:
  QVBITONALTORGBBANDREADER(QVIMAGECOLORCONVERT* c, int32_t b)
      : QVBITONALEXPANDREADER(c, b, c->width, 255, 0, b != 1 && b != 2) {
    if (b >= 3) Fill(255);
  }
  QVBUFFER* NEXTROW() override {
    if (state == qv::detail::kStepReleased) return nullptr;
    if (band == 0) return SimpleStep::NEXTROW();
    if (band >= 3) return output;
    auto* partner = PartnerOf<QVBITONALTORGBBANDREADER>(*this);
    return partner ? partner->answered : nullptr;
  }
};

// ---- gray sources ----

// Hands on the rows of the input's band reader of the same band.
class QVPASSBANDREADER : public ConversionStep {
 public:
  QVPASSBANDREADER(QVIMAGECOLORCONVERT* c, int32_t b) : ConversionStep(c, b), handed(nullptr) {}
  ~QVPASSBANDREADER() override {
    if (state != qv::detail::kStepReleased) QVPASSBANDREADER::RELEASE();
  }
  bool Ready() const { return true; }
  QVBUFFER* NEXTROW() override {
    if (state == qv::detail::kStepReleased) return nullptr;
    handed = Pull(band);
    return handed;
  }
  void RELEASE() override {
    handed = nullptr;
    state = qv::detail::kStepReleased;
  }
  QVBUFFER* handed;  // the buffer last handed on
};

// Gray samples already are gray: the input's 8-bit rows are handed on.
class QVGRAYTOGRAYREADER : public QVPASSBANDREADER {
 public:
  QVGRAYTOGRAYREADER(QVIMAGECOLORCONVERT* c, int32_t b) : QVPASSBANDREADER(c, b) {}
};

class QVGRAYTORGBREADER : public SimpleStep {
 public:
  QVGRAYTORGBREADER(QVIMAGECOLORCONVERT* c, int32_t b) : SimpleStep(c, b, int64_t(c->width) * 4) {}
  void Convert(const uint8_t* in) override {
    for (int32_t j = 0; j < width; ++j) {
      uint8_t* pixel = outRow + int64_t(j) * 4;
      pixel[0] = pixel[1] = pixel[2] = in[j];
      pixel[3] = 255;
    }
  }
};

// Band 0 hands on the input's own row; bands 1 and 2 the same buffer; band 3 is a row of 255.
class QVGRAYTORGBBANDREADER : public SimpleStep {
 public:
  QVGRAYTORGBBANDREADER(QVIMAGECOLORCONVERT* c, int32_t b) : SimpleStep(c, b, c->width, b >= 3) {
    if (b >= 3) Fill(255);
  }
  QVBUFFER* NEXTROW() override {
    if (state == qv::detail::kStepReleased) return nullptr;
    if (band >= 3) return output;
    if (band == 0) {
      inputBuffer = Pull(InputBand());
      answered = RowOf(inputBuffer, width) ? inputBuffer : nullptr;
      return answered;
    }
    auto* partner = PartnerOf<QVGRAYTORGBBANDREADER>(*this);
    return partner ? partner->answered : nullptr;
  }
};

// ---- palette sources ----

class QVPALETTETOGRAYREADER : public SimpleStep {
 public:
  QVPALETTETOGRAYREADER(QVIMAGECOLORCONVERT* c, int32_t b) : SimpleStep(c, b, c->width) {
    qv::detail::BuildGrayTable(input->COLORSPACE(), grayTable);
  }
  void Convert(const uint8_t* in) override {
    for (int32_t j = 0; j < width; ++j) outRow[j] = grayTable[in[j]];
  }
  uint8_t grayTable[256];
};

class QVPALETTETORGBREADER : public SimpleStep {
 public:
  QVPALETTETORGBREADER(QVIMAGECOLORCONVERT* c, int32_t b)
      : SimpleStep(c, b, int64_t(c->width) * 4), palette(input->COLORSPACE()) {}
  void Convert(const uint8_t* in) override {
    const HURGB8* table = palette.REP() ? palette->TABLE() : nullptr;
    for (int32_t j = 0; j < width; ++j) {
      uint32_t entry = table           ? uint32_t(table[in[j]])
                       : palette.REP() ? uint32_t(palette->ENTRYAT(in[j]))
                                       : 0u;
      entry |= 0xFF000000u;
      uint8_t* pixel = outRow + int64_t(j) * 4;
      pixel[0] = uint8_t(entry);
      pixel[1] = uint8_t(entry >> 8);
      pixel[2] = uint8_t(entry >> 16);
      pixel[3] = uint8_t(entry >> 24);
    }
  }
  HUSPACE palette;  // the input's space, one reference
};

// Band b takes band b of each index's colour; band 0 pulls the index row and bands 1 and 2 reuse
// it; band 3 is a row of 255.
class QVPALETTETORGBBANDREADER : public SimpleStep {
 public:
  QVPALETTETORGBBANDREADER(QVIMAGECOLORCONVERT* c, int32_t b)
      : SimpleStep(c, b, c->width), palette(input->COLORSPACE()) {
    if (b >= 3) Fill(255);
  }
  QVBUFFER* NEXTROW() override {
    if (state == qv::detail::kStepReleased || !output) return nullptr;
    if (band >= 3) return output;
    if (band == 0) return SimpleStep::NEXTROW();
    auto* partner = PartnerOf<QVPALETTETORGBBANDREADER>(*this);
    const uint8_t* in = partner ? RowOf(partner->inputBuffer, width) : nullptr;
    if (!in) return nullptr;
    Convert(in);
    return output;
  }
  void Convert(const uint8_t* in) override {
    int shift = 8 * band;
    for (int32_t j = 0; j < width; ++j)
      outRow[j] = palette.REP() ? uint8_t(uint32_t(palette->ENTRYAT(in[j])) >> shift) : 0;
  }
  HUSPACE palette;  // the input's space, one reference
};

// ---- RGB sources ----

class QVRGBTOGRAYREADER : public SimpleStep {
 public:
  QVRGBTOGRAYREADER(QVIMAGECOLORCONVERT* c, int32_t b) : SimpleStep(c, b, c->width) {}
  int64_t InputBytes() const override { return int64_t(width) * 4; }
  void Convert(const uint8_t* in) override {
    for (int32_t j = 0; j < width; ++j) {
      const uint8_t* pixel = in + int64_t(j) * 4;
      outRow[j] = qv::GrayOf(pixel[0], pixel[1], pixel[2]);
    }
  }
};

class QVRGBBANDSTOGRAYREADER : public SimpleStep {
 public:
  QVRGBBANDSTOGRAYREADER(QVIMAGECOLORCONVERT* c, int32_t b)
      : SimpleStep(c, b, c->width), bands{nullptr, nullptr, nullptr} {}
  QVBUFFER* NEXTROW() override {
    if (state == qv::detail::kStepReleased || !output) return nullptr;
    return PullGrayOfBands(bands, outRow) ? output : nullptr;
  }
  void RELEASE() override {
    bands[0] = bands[1] = bands[2] = nullptr;
    SimpleStep::RELEASE();
  }
  QVBUFFER* bands[3];
};

class QVRGBTORGBREADER : public SimpleStep {
 public:
  QVRGBTORGBREADER(QVIMAGECOLORCONVERT* c, int32_t b) : SimpleStep(c, b, int64_t(c->width) * 4) {}
  int64_t InputBytes() const override { return int64_t(width) * 4; }
  void Convert(const uint8_t* in) override {
    for (int64_t at = 0; at < int64_t(width) * 4; at += 4) {
      std::memcpy(outRow + at, in + at, 3);
      outRow[at + 3] = 255;
    }
  }
};

// Interleaves the first n input bands into four-byte pixels; byte 3 is band 3 when there are
// four, else 255.
class QVRGBBANDSTORGBREADER : public SimpleStep {
 public:
  QVRGBBANDSTORGBREADER(QVIMAGECOLORCONVERT* c, int32_t b)
      : SimpleStep(c, b, int64_t(c->width) * 4), bands{nullptr, nullptr, nullptr, nullptr} {
    int32_t wanted = qv::PixTypInfo(c->pixTyp).bands;
    count = wanted < InputReaders() ? wanted : InputReaders();
  }
  QVBUFFER* NEXTROW() override {
    if (state == qv::detail::kStepReleased || !output) return nullptr;
    const uint8_t* rows[4] = {nullptr, nullptr, nullptr, nullptr};
    const int32_t n = count < 4 ? count : 4;
    for (int32_t k = 0; k < n; ++k) {
      bands[k] = Pull(k);
      if (!(rows[k] = RowOf(bands[k], width))) return nullptr;
    }
    if (n == 3) {
      // Three bands, all there: one plain pass, which vectorises.
      const uint8_t* __restrict r = rows[0];
      const uint8_t* __restrict g = rows[1];
      const uint8_t* __restrict b = rows[2];
      uint8_t* __restrict out = outRow;
      for (int32_t j = 0; j < width; ++j) {
        out[4 * int64_t(j)] = r[j];
        out[4 * int64_t(j) + 1] = g[j];
        out[4 * int64_t(j) + 2] = b[j];
        out[4 * int64_t(j) + 3] = 255;
      }
      return output;
    }
    for (int32_t j = 0; j < width; ++j) {
      uint8_t* pixel = outRow + int64_t(j) * 4;
      for (int k = 0; k < 3; ++k) pixel[k] = rows[k] ? rows[k][j] : 0;
      pixel[3] = count == 4 ? rows[3][j] : 255;
    }
    return output;
  }
  void RELEASE() override {
    for (QVBUFFER*& buffer : bands) buffer = nullptr;
    SimpleStep::RELEASE();
  }
  int32_t count;  // bands interleaved
  QVBUFFER* bands[4];
};

// Bands 0-2 hand on the input band of the same number; band 3 is a row of 255.
class QVRGBBANDALPHAREADER : public SimpleStep {
 public:
  QVRGBBANDALPHAREADER(QVIMAGECOLORCONVERT* c, int32_t b) : SimpleStep(c, b, c->width, b >= 3) {
    if (b >= 3) Fill(255);
  }
  QVBUFFER* NEXTROW() override {
    if (state == qv::detail::kStepReleased) return nullptr;
    if (band >= 3) return output;
    inputBuffer = Pull(band);
    return inputBuffer;
  }
};

// Band b takes byte b of each input pixel; band 0 pulls the row and the other bands reuse it. A
// fourth band of an input without one is a row of 255.
class QVRGBTORGBBANDREADER : public SimpleStep {
 public:
  QVRGBTORGBBANDREADER(QVIMAGECOLORCONVERT* c, int32_t b)
      : SimpleStep(c, b, c->width), opaque(b >= 3 && qv::PixTypInfo(input->PIXTYP()).bands <= 3) {
    if (opaque) Fill(255);
  }
  int64_t InputBytes() const override { return int64_t(width) * 4; }
  QVBUFFER* NEXTROW() override {
    if (state == qv::detail::kStepReleased || !output) return nullptr;
    if (opaque) return output;
    if (band == 0) return SimpleStep::NEXTROW();
    auto* partner = PartnerOf<QVRGBTORGBBANDREADER>(*this);
    const uint8_t* in = partner ? RowOf(partner->inputBuffer, InputBytes()) : nullptr;
    if (!in) return nullptr;
    Convert(in);
    return output;
  }
  void Convert(const uint8_t* in) override {
    // The band's offset known to the compiler, so that the strided copy vectorises.
    switch (band) {
      case 0:
        return Extract<0>(in);
      case 1:
        return Extract<1>(in);
      case 2:
        return Extract<2>(in);
      default:
        return Extract<3>(in);
    }
  }
  template <int kBand>
  void Extract(const uint8_t* __restrict in) {
    uint8_t* __restrict out = outRow;
    for (int32_t j = 0; j < width; ++j) out[j] = in[int64_t(j) * 4 + kBand];
  }
  bool opaque;
};

// ---- the converter ----

namespace {

template <class Step>
QVBANDREADER* MakeStep(QVIMAGECOLORCONVERT* converter, int32_t band) {
  auto* step = new Step(converter, band);
  if (step && !step->Ready()) {
    delete step;
    return nullptr;
  }
  return step;
}

}  // namespace

QVIMAGECOLORCONVERT::QVIMAGECOLORCONVERT(QVREADCONTEXT* source, QVPIXTYP type, const HUSPACE& space,
                                         int16_t banded)
    : QVREADCONTEXT(1), input(source) {
  INIT(source ? source->DIMENSIONS() : QVSIZE(), type, space, banded);
  inputs[0] = source;
  for (int32_t i = 0; i < bandReaderCount; ++i) SETBANDREADER(i, NEWSTEP(i));
}

QVIMAGECOLORCONVERT::~QVIMAGECOLORCONVERT() {}

QVBANDREADER* QVIMAGECOLORCONVERT::NEWSTEP(int32_t band) {
  if (!input || band < 0 || band >= 4 || width < 0) return nullptr;
  int16_t inputKind = KindOf(input->COLORSPACE());
  // A two-entry table over bytes (a bitonal space on 8-bit pixels) holds indexes, not packed bits:
  // it converts as a palette does.
  if (inputKind == HUKIND_BITONAL && input->PIXTYP() != 1 && input->COLORSPACE().REP() &&
      input->COLORSPACE()->ISMAPPED())
    inputKind = HUKIND_PALETTE;
  int16_t code = ConversionCode(inputKind, KindOf(colorSpace));
  bool banded = bandReaderCount > 1;
  bool inputBanded = input->bandReaderCount > 1;
  int32_t inputBands = qv::PixTypInfo(input->PIXTYP()).bands;
  int32_t ownBands = qv::PixTypInfo(pixTyp).bands;
  switch (code) {
    case 1:
      return MakeStep<QVBITONALINVERTREADER>(this, band);
    case 2:
      return MakeStep<QVBITONALTOGRAYREADER>(this, band);
    case 3:
      return MakeStep<QVBITONALTOPALETTEREADER>(this, band);
    case 4:
      return banded ? MakeStep<QVBITONALTORGBBANDREADER>(this, band)
                    : MakeStep<QVBITONALTORGBREADER>(this, band);
    case 5:
    case 9:
    case 13:
      return qv::detail::NewBitonalDiffusion(this, band, code);
    case 6:
      // Only 8-bit gray samples can be handed on as they are.
      return input->PIXTYP() == 2 ? MakeStep<QVGRAYTOGRAYREADER>(this, band) : nullptr;
    case 7:
    case 11:
    case 15:
      return qv::detail::NewPaletteDiffusion(this, band, code);
    case 8:
      return banded ? MakeStep<QVGRAYTORGBBANDREADER>(this, band) : MakeStep<QVGRAYTORGBREADER>(this, band);
    case 10:
      return MakeStep<QVPALETTETOGRAYREADER>(this, band);
    case 12:
      return banded ? MakeStep<QVPALETTETORGBBANDREADER>(this, band)
                    : MakeStep<QVPALETTETORGBREADER>(this, band);
    case 14:
      return inputBanded ? MakeStep<QVRGBBANDSTOGRAYREADER>(this, band)
                         : MakeStep<QVRGBTOGRAYREADER>(this, band);
    case 16:
      if (inputBanded && !banded) return MakeStep<QVRGBBANDSTORGBREADER>(this, band);
      if (!inputBanded && banded) return MakeStep<QVRGBTORGBBANDREADER>(this, band);
      if (inputBanded) {
        // Both banded. Four bands on both sides are handed on as well, so that alpha survives.
        bool pass =
            input->bandReaderCount > bandReaderCount || (input->bandReaderCount == 4 && bandReaderCount == 4);
        return pass ? MakeStep<QVPASSBANDREADER>(this, band) : MakeStep<QVRGBBANDALPHAREADER>(this, band);
      }
      // Neither banded; likewise four-band pixels into four-band pixels keep their alpha.
      if (inputBands > ownBands || (inputBands == 4 && ownBands == 4))
        return MakeStep<QVPASSBANDREADER>(this, band);
      return MakeStep<QVRGBTORGBREADER>(this, band);
    default:
      return nullptr;
  }
}

// ---- the adapter and the factory ----

QVF* QVCONVERTINPUT(QVREADCONTEXT* input, int16_t type, int16_t kind, int16_t banded) {
  if (!input) return nullptr;
  QVPIXTYP wanted(type);
  int16_t wantBanded = banded != 0 && qv::PixTypInfo(wanted).bands > 1 ? 1 : 0;

  HUSPACE target = input->COLORSPACE();  // a counted copy, released on every way out
  switch (kind) {
    case HUKIND_NONVISUAL:
      if (!SameSpace(target, HUNONE)) target = HUNONE;
      break;
    case HUKIND_BITONAL:
      if (KindOf(target) != HUKIND_BITONAL && !SameSpace(target, HUBITONAL)) target = HUBITONAL;
      break;
    case HUKIND_PALETTE:
      // No palette can be chosen for an input that has none.
      if (KindOf(target) != HUKIND_PALETTE && KindOf(target) != HUKIND_BITONAL) return nullptr;
      break;
    case HUKIND_GRAY:
      if (KindOf(target) != HUKIND_GRAY && !SameSpace(target, HUGRAY)) target = HUGRAY;
      break;
    case HUKIND_RGB:
      if (KindOf(target) != HUKIND_RGB && !SameSpace(target, HURGB)) target = HURGB;
      break;
    default:
      break;
  }
  if (!QVPIXTYPISCOMPATIBLE(wanted, target)) return nullptr;

  int16_t inputKind = KindOf(input->COLORSPACE());
  bool sameType = input->PIXTYP().code == wanted.code;
  bool sameBanding = (input->bandReaderCount > 1) == (wantBanded != 0);
  if (sameType && sameBanding && SameSpace(input->COLORSPACE(), target)) return input;
  if ((kind == HUKIND_NONVISUAL || inputKind == HUKIND_NONVISUAL) && sameType && sameBanding) {
    input->SETCOLORSPACE(target);
    return input;
  }
  if (inputKind == HUKIND_BITONAL && KindOf(target) == HUKIND_BITONAL && wanted.code == 2 &&
      input->PIXTYP().code == 1) {
    // Bits read as the 8-bit indexes 0 and 1.
    const int32_t indexes[2] = {0, 1};
    auto* table = new QVLUT(2, 1, indexes);
    if (!table) return nullptr;
    QVF* lut = NEWQVFLUT(input, table, 1);
    if (!lut) delete table;
    return lut;
  }
  auto* converter = new QVIMAGECOLORCONVERT(input, wanted, target, wantBanded);
  if (!converter) return nullptr;
  if (!HasEveryBandReader(*converter)) {
    DiscardKeepingInput(converter);
    return nullptr;
  }
  return converter;
}

namespace {

// NEWQVFLUT over input with an owned 256-row table, relabelled with space; null (and the input
// still the caller's) when that cannot be made.
QVF* RelabelledLut(QVF* input, const int32_t values[256], const HUSPACE& space) {
  auto* table = new QVLUT(256, 1, values);
  if (!table) return nullptr;
  QVF* lut = NEWQVFLUT(input, table, 1);
  if (!lut) {
    delete table;
    return nullptr;
  }
  lut->SETCOLORSPACE(space);
  return lut;
}

}  // namespace

QVF* NEWQVFCONVERT(QVF* input, const HUSPACE& space, const QVPIXTYP& type) {
  QVREADCONTEXT* source = input ? input->CASTTOREADCONTEXT() : nullptr;
  if (!source || !space.REP()) return nullptr;
  QVPIXTYP t = type.code != 0 ? type : QVPIXTYPFROMHUSPACE(space, 0);

  if (space->ISMAPPED() && t.code == 2) {
    const HUSPACE& from = input->COLORSPACE();
    int32_t first = space->FIRSTINDEX();
    int32_t last = space->ENTRYCOUNT() + first - 1;
    if (input->PIXTYP().code == 1) {
      int32_t values[256] = {};
      values[0] = first;
      values[1] = last;
      return RelabelledLut(input, values, space);
    }
    if (KindOf(from) == HUKIND_NONVISUAL) {
      input->SETCOLORSPACE(space);
      return input;
    }
    if (SameSpace(from, space)) return input;
    if (from.REP() && from->ENTRYCOUNT() == 2) {
      // A two-entry palette: its first index and below to the target's first entry, everything
      // above to the target's last.
      int32_t values[256];
      int32_t split = from->FIRSTINDEX();
      for (int32_t i = 0; i < 256; ++i) values[i] = i <= split ? first : last;
      return RelabelledLut(input, values, space);
    }
  }

  QVF* result = QVCONVERTINPUT(source, t, space->KIND(), source->bandReaderCount > 1 ? 1 : 0);
  if (result && space->ISMAPPED()) result->SETCOLORSPACE(space);
  return result;
}
