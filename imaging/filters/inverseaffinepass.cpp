// The passes of the inverse affine operator. A row of the padded frame outside the content rows is
// fill and takes no source row; a content row is resampled from its source row by nearest sample
// or by area, walking the output (QVINVERSEAFFINE2NDPASS) or the source segment between the
// parallelogram's edges (QVINVERSEAFFINE1STPASS). Samples outside the content read as 0.
#include <cmath>

#include "affinepass.h"
#include "filters_private.h"
#include "inverseaffinepass.h"
#include "qv/qvaffine.h"

using qv::detail::FillRow;
using qv::detail::IsUsableStep;
using qv::detail::LowByte;
using qv::detail::SampleRow;
using qv::detail::TruncToInt;

namespace {

constexpr int16_t kReady = 2;
constexpr int16_t kReleased = 5;

int32_t Clamp32(int64_t v) { return v < INT32_MIN ? INT32_MIN : (v > INT32_MAX ? INT32_MAX : int32_t(v)); }

int32_t ContentWidth(const QVRECT& content) {
  int64_t width = int64_t(content.b1) - content.b0 + 1;
  return width < 0 ? 0 : Clamp32(width);
}

// The source row of padded row r, or no data when r lies outside the content rows. Source row n of
// the pass is padded row r0 + n: when the content starts above the frame (r0 < 0), the source rows
// before the frame are pulled and passed over, so that every row keeps its place.
SampleRow ContentRow(QVREADCONTEXT* source, int32_t band, int32_t r, int32_t r0, int32_t r1, int32_t cw,
                     int32_t* taken, QVBUFFER** held) {
  *held = nullptr;
  if (r < r0 || r > r1) return SampleRow();
  int32_t width = source && cw > source->width ? source->width : cw;
  const int64_t wanted = int64_t(r) - r0 + 1;
  while (*taken < wanted - 1) {
    QVBANDREADER* reader = source && band >= 0 && band < 4 ? source->bandReaders[band] : nullptr;
    if (!reader || reader->ROWSREMAINING() <= 0) break;
    qv::detail::PullSamples(source, band, width, held);
    ++*taken;
  }
  ++*taken;
  return qv::detail::PullSamples(source, band, width, held);
}

// The walks step through the source with k the sample index (relative to the content), avail the
// part of sample k not yet used and need the source length the current output sample still lacks.
struct Walk {
  int64_t k;
  double avail;
  double need;
  double step;  // i = 1 / scale: the source length of one output sample
  double acc;

  // Moves on to the next source sample; before the content every sample reads as 0, so whole
  // samples that the current output sample spans there are passed at once.
  void Advance() {
    need -= avail;
    avail = 1.0;
    ++k;
    if (k < 0 && need > 1.0) {
      double passes = std::ceil(need - 1.0);
      double room = double(-k);
      double m = passes < room ? passes : room;
      need -= m;
      k += int64_t(m);
    }
  }
  // The source at the current position, interpolated towards the next sample.
  double Value(const SampleRow& in, bool inside) const {
    return inside ? avail * double(in.at(k)) + (1.0 - avail) * double(in.at(k + 1)) : 0.0;
  }
};

// The area walk of the second pass: exactly width output samples from 0 on.
void AreaOverOutput(const SampleRow& in, Walk w, int32_t cw, uint8_t* out, int32_t width) {
  int32_t o = 0;
  while (o < width) {
    if (w.k >= cw) {
      // Only zeros lie ahead: this sample keeps what it has gathered, the rest are 0.
      out[o++] = LowByte(w.acc / w.step);
      while (o < width) out[o++] = 0;
      return;
    }
    double v = w.Value(in, w.k >= 0);
    if (w.need > w.avail) {
      w.acc += v * w.avail;
      w.Advance();
    } else {
      out[o++] = LowByte((w.acc + v * w.need) / w.step);
      w.acc = 0.0;
      w.avail -= w.need;
      w.need = w.step;
    }
  }
}

// The nearest walk of the second pass: until width output positions have been passed.
void NearestOverOutput(const SampleRow& in, Walk w, int32_t cw, uint8_t* out, int32_t width) {
  int32_t o = 0;
  while (o < width && w.k < cw) {
    if (w.need > w.avail) {
      w.Advance();
    } else {
      if (w.k >= 0) out[o] = in.at(w.k);
      ++o;
      w.avail -= w.need;
      w.need = w.step;
    }
  }
}

// Moves k back so that the first output sample takes the sample at the rounded start.
void NearestStart(Walk* w) {
  if (w->step > 1.0) w->k -= int64_t(std::ceil(w->step)) - 1;
}

}  // namespace

// ---- QVINVERSEAFFINE1STPASS ----

QVINVERSEAFFINE1STPASS::QVINVERSEAFFINE1STPASS(QVREADCONTEXT* source, QVSIZE size, double scale, double shear,
                                               const QVRECT& content, int32_t l1, int32_t l2, int32_t l3,
                                               int32_t l4, int16_t samplingMode, QVPIXEL fill)
    : QVREADCONTEXT(1) {
  inputs[0] = source;
  QVSIZE rowsColumns(size.first < 0 ? 0 : size.first, size.second < 0 ? 0 : size.second);
  if (!source) {
    INIT(QVSIZE(0, 0), QVPIXTYP(0), HUNONE, 0);
    return;
  }
  INIT(rowsColumns, source->PIXTYP(), source->COLORSPACE(), int16_t(source->bandReaderCount > 1));
  const int32_t edges[4] = {l1, l2, l3, l4};
  for (int32_t i = 0; i < bandReaderCount; ++i)
    SETBANDREADER(i, new QVINVERSEAFFINE1STPASSREADER(this, i, source, samplingMode, scale, shear, content,
                                                      edges, uint8_t(fill.value[i])));
}

QVINVERSEAFFINE1STPASS::~QVINVERSEAFFINE1STPASS() {}

void QVINVERSEAFFINE1STPASS::SPARE1() {}

QVINVERSEAFFINE1STPASSREADER::QVINVERSEAFFINE1STPASSREADER(QVINVERSEAFFINE1STPASS* pass, int32_t bandIndex,
                                                           QVREADCONTEXT* from, int16_t mode,
                                                           double scaleGiven, double shearGiven,
                                                           const QVRECT& content, const int32_t edges[4],
                                                           uint8_t fillByte)
    : QVBANDREADER(pass, bandIndex),
      source(from),
      samplingMode(mode),
      outputWidth(pass->width),
      rows(pass->height),
      row(0),
      c0(content.b0),
      cw(ContentWidth(content)),
      r0(content.a0),
      r1(content.a1),
      scale(scaleGiven),
      shear(shearGiven),
      l1(edges[0]),
      l2(edges[1]),
      l3(edges[2]),
      l4(edges[3]),
      inputBuffer(nullptr),
      outputBuffer(nullptr),
      outputRow(nullptr),
      state(kReady),
      fill(fillByte),
      outputBytes(0),
      taken(0) {
  double sigma = std::isfinite(scale) && scale > 0.0 ? scale : 0.0;
  outputBuffer = qv::detail::NewPassRow(sigma, outputWidth,
                                        qv::PaddedRowBytes(outputWidth, pass->bitsPerElement), &outputBytes);
  if (outputBuffer) outputRow = static_cast<uint8_t*>(outputBuffer->ROW());
}

QVINVERSEAFFINE1STPASSREADER::~QVINVERSEAFFINE1STPASSREADER() {
  if (state != kReleased) RELEASE();
}

void QVINVERSEAFFINE1STPASSREADER::RELEASE() {
  delete outputBuffer;
  outputBuffer = nullptr;
  outputRow = nullptr;
  inputBuffer = nullptr;
  state = kReleased;
}

QVBUFFER* QVINVERSEAFFINE1STPASSREADER::NEXTROW() {
  if (state == kReleased || !outputRow || row >= rows) return nullptr;
  FillRow(outputRow, outputWidth, outputBytes, fill);
  SampleRow in = ContentRow(source, band, row, r0, r1, cw, &taken, &inputBuffer);
  const double step = 1.0 / scale;
  if (in.data && IsUsableStep(step) && std::isfinite(shear)) {
    const double r = row;
    // Where the row's segment starts: output position p at padded source column x.
    double p = 0.0;
    double x = 0.0;
    if (shear > 0.0) {
      if (row < l1)
        x = (double(l1) - r) / double(l1) * double(l3);
      else
        p = (r - double(l1)) * shear;
    } else {
      if (row < l1)
        p = (r - double(l1)) * shear;
      else if (l2 != 0)  // a frame without height before its right corner has no slope to follow
        x = (r - double(l1)) / double(l2) * double(l4);
    }
    // Where it ends, in padded columns, then relative to the content.
    const int64_t e0 = int64_t(l3) + l4 + 1;
    int64_t end = e0;
    if (shear > 0.0) {
      if (row >= l2 && l1 != 0) end = e0 - TruncToInt((r - double(l2)) / double(l1) * double(l3) + 0.5);
    } else if (row < l2) {
      end = e0 - TruncToInt((double(l2) - r) / double(l2) * double(l4) + 0.5);
    }
    end -= c0;
    if (end > cw) end = cw;

    const int64_t limit = outputBytes;
    if (samplingMode == 1) {
      int64_t o = TruncToInt(p + 0.5);
      Walk w{TruncToInt(x + 0.5) - int64_t(c0), 1.0, step, step, 0.0};
      NearestStart(&w);
      while (w.k <= end) {
        if (w.need > w.avail) {
          w.Advance();
        } else {
          if (o >= limit) break;
          if (o >= 0 && w.k >= 0 && w.k < cw) outputRow[o] = in.at(w.k);
          ++o;
          w.avail -= w.need;
          w.need = step;
        }
      }
    } else {
      double wholeP = std::trunc(p);
      double wholeX = std::trunc(x);
      int64_t o = TruncToInt(p);
      Walk w{TruncToInt(x) - int64_t(c0), 1.0 - (x - wholeX), (1.0 - (p - wholeP)) * step, step, 0.0};
      bool room = true;
      while (w.k < end) {
        double v = w.Value(in, w.k >= 0);
        if (w.need > w.avail) {
          w.acc += v * w.avail;
          w.Advance();
        } else {
          if (o >= limit) {
            room = false;
            break;
          }
          if (o >= 0) outputRow[o] = LowByte((w.acc + v * w.need) / step);
          ++o;
          w.acc = 0.0;
          w.avail -= w.need;
          w.need = step;
        }
      }
      // The last sample of the segment is drawn out over one more sample's length, fading. A
      // segment that ends before the content has no last sample.
      if (room && end >= 1) {
        const double v = double(in.at(end - 1));
        while (w.avail > 0.0 && o < limit) {
          if (o >= 0) outputRow[o] = LowByte((w.acc + v * w.avail * w.need) / step);
          ++o;
          w.avail -= w.need;
          w.need = step;
          w.acc = 0.0;
        }
      }
    }
  }
  ++row;
  return outputBuffer;
}

int32_t QVINVERSEAFFINE1STPASSREADER::ROWSREMAINING() { return rows > row ? rows - row : 0; }

int16_t QVINVERSEAFFINE1STPASSREADER::STATE() { return state; }

// ---- QVINVERSEAFFINE2NDPASS ----

QVINVERSEAFFINE2NDPASS::QVINVERSEAFFINE2NDPASS(QVREADCONTEXT* source, QVSIZE size, const QVRECT& content,
                                               double scale, double shear, int16_t samplingMode, QVPIXEL fill)
    : QVREADCONTEXT(1) {
  inputs[0] = source;
  QVSIZE rowsColumns(size.first < 0 ? 0 : size.first, size.second < 0 ? 0 : size.second);
  if (!source) {
    INIT(QVSIZE(0, 0), QVPIXTYP(0), HUNONE, 0);
    return;
  }
  INIT(rowsColumns, source->PIXTYP(), source->COLORSPACE(), int16_t(source->bandReaderCount > 1));
  for (int32_t i = 0; i < bandReaderCount; ++i)
    SETBANDREADER(i, new QVINVERSEAFFINE2NDPASSREADER(this, i, source, samplingMode, scale, shear, content,
                                                      uint8_t(fill.value[i])));
}

QVINVERSEAFFINE2NDPASS::~QVINVERSEAFFINE2NDPASS() {}

void QVINVERSEAFFINE2NDPASS::SPARE1() {}

QVINVERSEAFFINE2NDPASSREADER::QVINVERSEAFFINE2NDPASSREADER(QVINVERSEAFFINE2NDPASS* pass, int32_t bandIndex,
                                                           QVREADCONTEXT* from, int16_t mode,
                                                           double scaleGiven, double shear,
                                                           const QVRECT& content, uint8_t fillByte)
    : QVBANDREADER(pass, bandIndex),
      source(from),
      samplingMode(mode),
      outputWidth(pass->width),
      rows(pass->height),
      row(0),
      scale(scaleGiven),
      ratio(scaleGiven != 0.0 ? shear / scaleGiven : 0.0),
      c0(content.b0),
      cw(ContentWidth(content)),
      r0(content.a0),
      r1(content.a1),
      inputBuffer(nullptr),
      outputBuffer(nullptr),
      outputRow(nullptr),
      state(kReady),
      fill(fillByte),
      outputBytes(0),
      taken(0) {
  double sigma = std::isfinite(scale) && scale > 0.0 ? scale : 0.0;
  outputBuffer = qv::detail::NewPassRow(sigma, outputWidth,
                                        qv::PaddedRowBytes(outputWidth, pass->bitsPerElement), &outputBytes);
  if (outputBuffer) outputRow = static_cast<uint8_t*>(outputBuffer->ROW());
}

QVINVERSEAFFINE2NDPASSREADER::~QVINVERSEAFFINE2NDPASSREADER() {
  if (state != kReleased) RELEASE();
}

void QVINVERSEAFFINE2NDPASSREADER::RELEASE() {
  delete outputBuffer;
  outputBuffer = nullptr;
  outputRow = nullptr;
  inputBuffer = nullptr;
  state = kReleased;
}

QVBUFFER* QVINVERSEAFFINE2NDPASSREADER::NEXTROW() {
  if (state == kReleased || !outputRow || row >= rows) return nullptr;
  FillRow(outputRow, outputWidth, outputBytes, fill);
  SampleRow in = ContentRow(source, band, row, r0, r1, cw, &taken, &inputBuffer);
  const double step = 1.0 / scale;
  const int32_t width = outputWidth < outputBytes ? outputWidth : outputBytes;
  if (in.data && IsUsableStep(step) && std::isfinite(ratio)) {
    // The row's first output sample lies at padded column t.
    double t = ratio > 0.0 ? double(rows - row) * ratio : -double(row) * ratio;
    if (samplingMode == 1) {
      Walk w{TruncToInt(t + 0.5) - int64_t(c0), 1.0, step, step, 0.0};
      NearestStart(&w);
      NearestOverOutput(in, w, cw, outputRow, width);
    } else {
      double whole = std::trunc(t);
      Walk w{TruncToInt(t) - int64_t(c0), 1.0 - (t - whole), step, step, 0.0};
      AreaOverOutput(in, w, cw, outputRow, width);
    }
  }
  ++row;
  return outputBuffer;
}

int32_t QVINVERSEAFFINE2NDPASSREADER::ROWSREMAINING() { return rows > row ? rows - row : 0; }

int16_t QVINVERSEAFFINE2NDPASSREADER::STATE() { return state; }
