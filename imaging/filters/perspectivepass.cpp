// The two one-dimensional passes of the perspective warp. For every row each computes, once for
// all bands, the input position of every output sample (the first pass solves Y(u, v) = y for v,
// the second inverts the map for u at (x, y)), turns the positions into footprint boundaries and
// area-samples the row, with the fill value beyond both ends of the input row.
#include <cstring>

#include "qv/qvperspective.h"
#include "warpsampling.h"

using qv::detail::AreaSample;
using qv::detail::NewByteRow;
using qv::detail::PullBandRow;
using qv::detail::SafePosition;

namespace {

constexpr int16_t kReady = 2;
constexpr int16_t kReleased = 5;

// L + 2 doubles; null when L is out of range or memory runs out.
double* NewPositions(int32_t length) {
  if (length < 0) return nullptr;
  const uint64_t bytes = (uint64_t(length) + 2) * sizeof(double);
  return static_cast<double*>(qvmalloc(size_t(bytes)));
}

// The pass's geometry and its band readers; shared by both passes.
template <typename Reader>
void BuildPass(QVREADCONTEXT* pass, QVREADCONTEXT* input, const double* given, double* coefficients, int32_t length,
               double** positions, int32_t* positionsRow, QVPIXEL fill) {
  for (int i = 0; i < 9; ++i) coefficients[i] = given ? given[i] : (i == 8 ? 1.0 : 0.0);
  *positions = nullptr;
  *positionsRow = -1;
  pass->inputs[0] = input;
  if (!input || length < 0) {
    pass->INIT(QVSIZE(0, 0), input ? input->PIXTYP() : QVPIXTYP(0), input ? input->COLORSPACE() : HUNONE, 0);
    return;
  }
  pass->INIT(QVSIZE(input->height, length), input->PIXTYP(), input->COLORSPACE(),
             int16_t(input->bandReaderCount > 1));
  *positions = NewPositions(length);
  if (!*positions) return;  // no band readers: the pass delivers nothing
  for (int32_t b = 0; b < pass->bandReaderCount; ++b) {
    const uint8_t fillByte = uint8_t(fill.value[b < 4 ? b : 0] & 0xFF);
    pass->SETBANDREADER(b, new Reader(pass, b, input, coefficients, length, *positions, positionsRow, fillByte));
  }
}

// Each boundary k >= 1 becomes the midpoint of positions k - 1 and k.
void ToBoundaries(double* p, int32_t length) {
  for (int32_t k = length; k >= 1; --k) p[k] = (p[k - 1] + p[k]) / 2.0;
}

// N / D with the rule for D = 0: at the position itself when N is 0 too, else outside the row.
double Quotient(double n, double d, double outside) {
  if (d == 0.0) return n == 0.0 ? 0.0 : outside;
  return SafePosition(n / d, outside);
}

}  // namespace

// ---- the passes ----

QVPERSPECTIVE1STPASS::QVPERSPECTIVE1STPASS(QVREADCONTEXT* input, const double* given, int32_t length, QVPIXEL fill)
    : QVREADCONTEXT(1), coefficients{}, positions(nullptr), positionsRow(-1) {
  BuildPass<QVPERSPECTIVE1STPASSREADER>(this, input, given, coefficients, length, &positions, &positionsRow, fill);
}

QVPERSPECTIVE1STPASS::~QVPERSPECTIVE1STPASS() {
  // The readers point into the positions: they go first.
  for (QVBANDREADER*& reader : bandReaders) {
    delete reader;
    reader = nullptr;
  }
  qvfree(positions);
  positions = nullptr;
}

void QVPERSPECTIVE1STPASS::SPARE1() {}

QVPERSPECTIVE2NDPASS::QVPERSPECTIVE2NDPASS(QVREADCONTEXT* input, const double* given, int32_t length, QVPIXEL fill)
    : QVREADCONTEXT(1), coefficients{}, positions(nullptr), positionsRow(-1) {
  BuildPass<QVPERSPECTIVE2NDPASSREADER>(this, input, given, coefficients, length, &positions, &positionsRow, fill);
}

QVPERSPECTIVE2NDPASS::~QVPERSPECTIVE2NDPASS() {
  for (QVBANDREADER*& reader : bandReaders) {
    delete reader;
    reader = nullptr;
  }
  qvfree(positions);
  positions = nullptr;
}

void QVPERSPECTIVE2NDPASS::SPARE1() {}

// ---- the band readers ----

QVPERSPECTIVE1STPASSREADER::QVPERSPECTIVE1STPASSREADER(QVREADCONTEXT* pass, int32_t bandIndex, QVREADCONTEXT* from,
                                                       const double* given, int32_t l, double* shared,
                                                       int32_t* sharedRow, uint8_t fillByte)
    : QVBANDREADER(pass, bandIndex),
      coefficients(given),
      input(from),
      inputWidth(from ? from->width : 0),
      length(l),
      row(0),
      positions(shared),
      positionsRow(sharedRow),
      outputBuffer(NewByteRow(l)),
      outputRow(outputBuffer ? static_cast<uint8_t*>(outputBuffer->ROW()) : nullptr),
      state(kReady),
      fill(fillByte) {}

QVPERSPECTIVE1STPASSREADER::~QVPERSPECTIVE1STPASSREADER() {
  if (state != kReleased) RELEASE();
}

void QVPERSPECTIVE1STPASSREADER::RESTORE() { row = 0; }

void QVPERSPECTIVE1STPASSREADER::RELEASE() {
  delete outputBuffer;
  outputBuffer = nullptr;
  outputRow = nullptr;
  state = kReleased;
}

void QVPERSPECTIVE1STPASSREADER::POSITIONS() {
  const double d = coefficients[3], e = coefficients[4], f = coefficients[5], g = coefficients[6],
               h = coefficients[7];
  const double r = double(row);
  for (int32_t i = 0; i <= length; ++i) {
    const double y = double(i);
    positions[i] = Quotient((d - g * y) * r + f - y, h * y - e, double(inputWidth) + y);
  }
}

QVBUFFER* QVPERSPECTIVE1STPASSREADER::NEXTROW() {
  if (!outputBuffer || !positions) return nullptr;
  // Past the input's last row there is nothing to resample. The count is the reader's own: a
  // banded input's other band readers may already have moved on.
  if (ROWSREMAINING() <= 0) return nullptr;
  int64_t count = 0;
  const uint8_t* in = PullBandRow(input, band, inputWidth, &count);
  if (*positionsRow != row) {
    POSITIONS();
    ToBoundaries(positions, length);
    *positionsRow = row;
  }
  if (in)
    AreaSample(in, count, double(fill), double(fill), positions, length, outputRow);
  else if (length > 0)
    std::memset(outputRow, fill, size_t(length));
  ++row;
  return outputBuffer;
}

int32_t QVPERSPECTIVE1STPASSREADER::ROWSREMAINING() {
  if (!input || band < 0 || band >= 4 || !input->bandReaders[band]) return 0;
  return input->height > row ? input->height - row : 0;
}

int16_t QVPERSPECTIVE1STPASSREADER::STATE() { return state; }

QVPERSPECTIVE2NDPASSREADER::QVPERSPECTIVE2NDPASSREADER(QVREADCONTEXT* pass, int32_t bandIndex, QVREADCONTEXT* from,
                                                       const double* c, int32_t l, double* shared,
                                                       int32_t* sharedRow, uint8_t fillByte)
    : QVPERSPECTIVE1STPASSREADER(pass, bandIndex, from, c, l, shared, sharedRow, fillByte),
      k11(c[5] * c[7] - c[4] * c[8]),
      k12(c[1] * c[8] - c[2] * c[7]),
      k13(c[2] * c[4] - c[1] * c[5]),
      k31(c[4] * c[6] - c[3] * c[7]),
      k32(c[0] * c[7] - c[1] * c[6]),
      k33(c[1] * c[3] - c[0] * c[4]) {}

void QVPERSPECTIVE2NDPASSREADER::POSITIONS() {
  const double y = double(row);
  for (int32_t i = 0; i <= length; ++i) {
    const double x = double(i);
    positions[i] = Quotient(k11 * x + k12 * y + k13, k31 * x + k32 * y + k33, double(inputWidth) + x);
  }
}
