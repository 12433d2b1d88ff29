// The scale-and-shear passes of the forward affine operator. Each band reader pulls one source row
// per output row, fills the row, places the scaled source at the row's shear offset and resamples
// it by nearest sample or by area (a walk over the linearly interpolated source that averages one
// step of source per output sample, so the edges of the content blend towards 0).
#include <cmath>
#include <cstring>

#include "affinepass.h"
#include "filters_private.h"
#include "qv/qvaffine.h"

using qv::detail::AreaWalk;
using qv::detail::FillRow;
using qv::detail::IsUsableStep;
using qv::detail::LowByte;
using qv::detail::SampleRow;
using qv::detail::TruncToInt;

namespace qv::detail {

SampleRow PullSamples(QVREADCONTEXT* source, int32_t band, int32_t width, QVBUFFER** held) {
  *held = nullptr;
  if (!source || band < 0 || band >= 4 || !source->bandReaders[band]) return SampleRow();
  source->state = QVCONTEXT_READING;
  QVBUFFER* buffer = source->bandReaders[band]->NEXTROW();
  *held = buffer;
  if (!buffer || !buffer->CONSTROW()) return SampleRow();
  SampleRow row;
  row.data = static_cast<const uint8_t*>(buffer->CONSTROW());
  // A short row (a source that is not 8 bits a sample) is read only as far as it goes.
  int32_t bytes = buffer->BYTESPERROW();
  row.count = width < bytes ? width : bytes;
  if (row.count < 0) row.count = 0;
  return row;
}

QVBUFFER* NewPassRow(double scale, int32_t width, int32_t rowBytes, int32_t* bytes) {
  *bytes = 0;
  double wanted = (scale + 1.0) * 2.0 + double(width);
  if (!(wanted >= 0.0) || wanted > double(INT32_MAX - 4)) return nullptr;
  int64_t length = int64_t(wanted);
  if (length < width) length = width;
  if (length < rowBytes) length = rowBytes;
  length = (length + 3) / 4 * 4;  // every row between sources is padded to 32 bits
  if (length > INT32_MAX || length <= 0) return nullptr;
  QVBUFFER* buffer = NEWQVBUFFER(int32_t(length), nullptr);
  if (buffer && buffer->ROW()) *bytes = int32_t(length);
  return buffer;
}


void FillRow(uint8_t* out, int32_t width, int32_t bytes, uint8_t fill) {
  int32_t n = width < bytes ? width : bytes;
  if (n > 0) std::memset(out, fill, size_t(n));
}

bool IsUsableStep(double step) { return std::isfinite(step) && step > 0.0; }

// The area walk's state: source sample k, of which avail is still unused, the source length need
// that completes the next output sample, its sum so far, and the output index o. Take spends one
// sample value v: it completes an output sample or moves to the next source sample; false when
// the row holds no more output samples.
struct AreaWalker {
  int64_t k, o;
  double avail, need, acc = 0.0;
  const double step;
  uint8_t* const out;
  const int64_t limit;

  inline bool Take(double v) {
    if (need > avail) {
      acc += v * avail;
      need -= avail;
      avail = 1.0;
      ++k;
      return true;
    }
    if (o >= limit) return false;
    if (o >= 0) out[o] = LowByte((acc + v * need) / step);
    ++o;
    acc = 0.0;
    avail -= need;
    need = step;
    return true;
  }
  // The value at k: the unused part of sample k and the rest from k + 1; 0 at end.
  double At(const SampleRow& in, int64_t end) const {
    return k < end ? avail * double(in.at(k)) + (1.0 - avail) * double(in.at(k + 1)) : 0.0;
  }
};

// The area walk: writes output samples from o on while k <= end. A sample index at or past end
// reads as 0. The division is always by the full step.
void AreaWalk(const SampleRow& in, int64_t k, double avail, double need, double step, int64_t end,
              uint8_t* out, int64_t o, int64_t limit) {
  AreaWalker w{k, o, avail, need, 0.0, step, out, limit};
  // While samples k and k + 1 both lie in the row and before end, they are read straight.
  const int64_t straight = (end < in.count ? end : in.count) - 1;
  if (w.k >= 0) {
    const uint8_t* data = in.data;
    while (w.k < straight)
      if (!w.Take(w.avail * double(data[w.k]) + (1.0 - w.avail) * double(data[w.k + 1]))) return;
  }
  while (w.k <= end)
    if (!w.Take(w.At(in, end))) return;
}

// The walk's plain form, every sample read through the row's bounds check: the reference for the
// walk above.
void AreaWalkReference(const SampleRow& in, int64_t k, double avail, double need, double step, int64_t end,
                       uint8_t* out, int64_t o, int64_t limit) {
  AreaWalker w{k, o, avail, need, 0.0, step, out, limit};
  while (w.k <= end)
    if (!w.Take(w.At(in, end))) return;
}

}  // namespace qv::detail

namespace {

constexpr int16_t kReady = 2;
constexpr int16_t kReleased = 5;

// The width of a pass, truncated. A width that no 32-bit size can hold (a matrix with infinite or
// astronomically large entries) makes an empty pass rather than a store no memory could hold.
int32_t PassWidth(double width) {
  if (!(width < 2147483648.0) || !(width >= 0.0)) return 0;
  return int32_t(width);
}

int16_t BandedSource(const QVREADCONTEXT* source) { return int16_t(source && source->bandReaderCount > 1); }

}  // namespace

// ---- QVAFFINE1STPASS ----

QVAFFINE1STPASS::QVAFFINE1STPASS(QVREADCONTEXT* source, double scale, double shear, int16_t samplingMode,
                                 QVPIXEL fill)
    : QVREADCONTEXT(1) {
  inputs[0] = source;
  int32_t rows = source ? source->height : 0;
  int32_t sourceWidth = source ? source->width : 0;
  // A negative width comes only from a negative scale, which the passes are never given.
  int32_t width = PassWidth(double(sourceWidth) * scale + double(rows) * std::fabs(shear) + 0.5);
  if (!source) {
    INIT(QVSIZE(0, 0), QVPIXTYP(0), HUNONE, 0);
    return;
  }
  INIT(QVSIZE(rows, width), source->PIXTYP(), source->COLORSPACE(), BandedSource(source));
  for (int32_t i = 0; i < bandReaderCount; ++i)
    SETBANDREADER(i, new QVAFFINE1STPASSREADER(this, i, source, samplingMode, shear, uint8_t(fill.value[i])));
}

QVAFFINE1STPASS::~QVAFFINE1STPASS() {}

void QVAFFINE1STPASS::SPARE1() {}

QVAFFINE1STPASSREADER::QVAFFINE1STPASSREADER(QVAFFINE1STPASS* pass, int32_t bandIndex, QVREADCONTEXT* from,
                                             int16_t mode, double shearGiven, uint8_t fillByte)
    : QVBANDREADER(pass, bandIndex),
      source(from),
      samplingMode(mode),
      outputWidth(pass->width),
      rows(pass->height),
      row(0),
      sourceWidth(from ? from->width : 0),
      span(0),
      indexTable(nullptr),
      shear(shearGiven),
      step(0.0),
      inputBuffer(nullptr),
      outputBuffer(nullptr),
      outputRow(nullptr),
      state(kReady),
      fill(fillByte),
      outputBytes(0) {
  int64_t covered = int64_t(outputWidth) - TruncToInt(double(rows) * std::fabs(shear));
  span = covered < 0 ? 0 : int32_t(covered);
  // A span of 0 (a scale that rounds the rows away) or an empty source leaves every row fill.
  if (span > 0 && sourceWidth > 0) step = double(sourceWidth) / double(span);
  double scale = sourceWidth > 0 ? double(span) / double(sourceWidth) : 0.0;
  if (samplingMode == 1 && IsUsableStep(step)) {
    indexTable = static_cast<int32_t*>(qvmalloc(size_t(span) * sizeof(int32_t)));
    if (indexTable)
      for (int32_t k = 0; k < span; ++k) {
        int32_t index = TruncToInt(double(k) * step + 0.5);
        // From a scale of 2 on, the last entries can reach the source width: they take the last
        // sample of the row.
        indexTable[k] = index < sourceWidth ? index : sourceWidth - 1;
      }
  }
  outputBuffer = qv::detail::NewPassRow(scale, outputWidth,
                                        qv::PaddedRowBytes(outputWidth, pass->bitsPerElement), &outputBytes);
  if (outputBuffer) outputRow = static_cast<uint8_t*>(outputBuffer->ROW());
}

QVAFFINE1STPASSREADER::~QVAFFINE1STPASSREADER() {
  if (state != kReleased) RELEASE();
}

void QVAFFINE1STPASSREADER::RELEASE() {
  delete outputBuffer;
  outputBuffer = nullptr;
  outputRow = nullptr;
  qvfree(indexTable);
  indexTable = nullptr;
  inputBuffer = nullptr;
  state = kReleased;
}

QVBUFFER* QVAFFINE1STPASSREADER::NEXTROW() {
  // The pass delivers its rows once; past the last one there is nothing to pull.
  if (state == kReleased || !outputRow || row >= rows) return nullptr;
  SampleRow in = qv::detail::PullSamples(source, band, sourceWidth, &inputBuffer);
  FillRow(outputRow, outputWidth, outputBytes, fill);
  if (in.data && IsUsableStep(step) && std::isfinite(shear)) {
    // With a positive shear the content starts at 0 on the first row; with a negative one it
    // starts at |h| on the last row.
    double p = shear > 0.0 ? double(row) * shear : double(rows - row) * std::fabs(shear);
    if (samplingMode == 1) {
      if (indexTable) {
        int64_t o = TruncToInt(p);
        for (int32_t k = 0; k < span && o + k < outputBytes; ++k) outputRow[o + k] = in.at(indexTable[k]);
      }
    } else {
      double whole = std::trunc(p);
      AreaWalk(in, 0, 1.0, step * (1.0 - (p - whole)), step, sourceWidth, outputRow, TruncToInt(p),
               outputBytes);
    }
  }
  ++row;
  return outputBuffer;
}

int32_t QVAFFINE1STPASSREADER::ROWSREMAINING() { return rows > row ? rows - row : 0; }

int16_t QVAFFINE1STPASSREADER::STATE() { return state; }

// ---- QVAFFINE2NDPASS ----

QVAFFINE2NDPASS::QVAFFINE2NDPASS(QVREADCONTEXT* source, double scale, double shear, double firstShear,
                                 int16_t samplingMode, QVPIXEL fill)
    : QVREADCONTEXT(1) {
  inputs[0] = source;
  // The corners cropped can be no wider than the scaled row.
  if (scale < std::fabs(shear * firstShear) && shear != 0.0) firstShear = scale / shear;
  int32_t rows = source ? source->height : 0;
  int32_t sourceWidth = source ? source->width : 0;
  double g = std::fabs(firstShear);
  int32_t width = PassWidth(scale * double(sourceWidth) +
                            std::fabs(shear) * (double(rows) - 2.0 * double(sourceWidth) * g) + 0.5);
  if (!source) {
    INIT(QVSIZE(0, 0), QVPIXTYP(0), HUNONE, 0);
    return;
  }
  INIT(QVSIZE(rows, width), source->PIXTYP(), source->COLORSPACE(), BandedSource(source));
  for (int32_t i = 0; i < bandReaderCount; ++i)
    SETBANDREADER(i, new QVAFFINE2NDPASSREADER(this, i, source, firstShear, shear, scale, samplingMode,
                                               uint8_t(fill.value[i])));
}

QVAFFINE2NDPASS::~QVAFFINE2NDPASS() {}

void QVAFFINE2NDPASS::SPARE1() {}

QVAFFINE2NDPASSREADER::QVAFFINE2NDPASSREADER(QVAFFINE2NDPASS* pass, int32_t bandIndex, QVREADCONTEXT* from,
                                             double g, double h, double s, int16_t mode, uint8_t fillByte)
    : QVBANDREADER(pass, bandIndex),
      source(from),
      firstShear(g),
      shear(h),
      scale(s),
      samplingMode(mode),
      sourceWidth(from ? from->width : 0),
      outputWidth(pass->width),
      rows(pass->height),
      leadRow(0),
      tailRow(0),
      row(0),
      inputBuffer(nullptr),
      outputBuffer(nullptr),
      outputRow(nullptr),
      state(kReady),
      fill(fillByte),
      outputBytes(0) {
  int32_t k = TruncToInt(double(sourceWidth) * std::fabs(firstShear));
  int32_t other = int32_t(int64_t(rows) - k - 1 < INT32_MIN ? INT32_MIN : int64_t(rows) - k - 1);
  if (shear >= 0.0) {
    leadRow = k;
    tailRow = other;
  } else {
    tailRow = k;
    leadRow = other;
  }
  double sigma = std::isfinite(scale) && scale > 0.0 ? scale : 0.0;
  outputBuffer = qv::detail::NewPassRow(sigma, outputWidth,
                                        qv::PaddedRowBytes(outputWidth, pass->bitsPerElement), &outputBytes);
  if (outputBuffer) outputRow = static_cast<uint8_t*>(outputBuffer->ROW());
}

QVAFFINE2NDPASSREADER::~QVAFFINE2NDPASSREADER() {
  if (state != kReleased) RELEASE();
}

void QVAFFINE2NDPASSREADER::RELEASE() {
  delete outputBuffer;
  outputBuffer = nullptr;
  outputRow = nullptr;
  inputBuffer = nullptr;
  state = kReleased;
}

QVBUFFER* QVAFFINE2NDPASSREADER::NEXTROW() {
  if (state == kReleased || !outputRow || row >= rows) return nullptr;
  SampleRow in = qv::detail::PullSamples(source, band, sourceWidth, &inputBuffer);
  FillRow(outputRow, outputWidth, outputBytes, fill);
  double step = 1.0 / scale;
  if (in.data && scale > 0.0 && IsUsableStep(step) && std::isfinite(shear)) {
    const int64_t r = row;
    // A lead row starts at 0 with the part of the row that lies before the box skipped; a tail
    // row ends early by the part that lies after it.
    bool lead = (shear >= 0.0 && r < leadRow) || (shear < 0.0 && r >= leadRow);
    double p = 0.0;
    double x = 0.0;
    if (lead)
      x = shear * double(leadRow - r) / scale;
    else
      p = shear * double(r - leadRow);
    bool tail = (shear >= 0.0 && r > tailRow) || (shear < 0.0 && r <= tailRow);
    int64_t end = sourceWidth;
    if (tail) end = int64_t(sourceWidth) - TruncToInt(shear * double(r - tailRow) / scale + 0.5);
    if (samplingMode == 1) {
      // Each output sample takes the source sample in which its footprint ends.
      int64_t o = TruncToInt(p + 0.5);
      int64_t k = TruncToInt(x + 0.5);
      double avail = 1.0;
      double need = step;
      while (k < end) {
        if (need > avail) {
          need -= avail;
          avail = 1.0;
          ++k;
        } else {
          if (o >= outputBytes) break;
          if (o >= 0) outputRow[o] = in.at(k);
          ++o;
          avail -= need;
          need = step;
        }
      }
    } else {
      double wholeP = std::trunc(p);
      double wholeX = std::trunc(x);
      AreaWalk(in, TruncToInt(x), 1.0 - (x - wholeX), step * (1.0 - (p - wholeP)), step, end, outputRow,
               TruncToInt(p), outputBytes);
    }
  }
  ++row;
  return outputBuffer;
}

int32_t QVAFFINE2NDPASSREADER::ROWSREMAINING() { return rows > row ? rows - row : 0; }

int16_t QVAFFINE2NDPASSREADER::STATE() { return state; }
