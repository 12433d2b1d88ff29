// One pass of the control-point warp and the curves it is built from. At construction every mesh
// line becomes a natural cubic spline through its source points and one through its destination
// points, both evaluated at every input row; per row, the crossings are joined by a broken line
// that maps each output position to an input position, and the row is area-sampled through it.
#include <cstring>

#include "qv/qvwarp.h"
#include "warpsampling.h"

using qv::detail::AreaSample;
using qv::detail::NewByteRow;
using qv::detail::PullBandRow;
using qv::detail::SafePosition;

namespace {

constexpr int16_t kReady = 2;
constexpr int16_t kReleased = 5;

double* NewDoubles(int64_t count) {
  if (count < 1 || uint64_t(count) > (uint64_t(1) << 60) / sizeof(double)) return nullptr;
  return static_cast<double*>(qvmalloc(size_t(uint64_t(count) * sizeof(double))));
}

bool Increasing(const double* x, int32_t n) {
  for (int32_t k = 0; k + 1 < n; ++k)
    if (!(x[k + 1] > x[k])) return false;
  return true;
}

// The segment for t: the forward search goes on from k, a t on a knot begins the segment there
// (the last knot ends the last segment), and t beyond either end knot takes the end segment.
int32_t Segment(const double* x, int32_t n, int32_t k, double t) {
  while (k < n - 1 && x[k] < t) ++k;
  if (k > 0 && x[k] > t) --k;
  return k > n - 2 ? n - 2 : k;
}

// The broken line through the points at t = 0 … count - 1, into out. Knots that do not increase
// (crossing mesh lines) give the left point's value rather than a division by zero.
void LinearInto(const double* x, const double* y, int32_t n, int64_t count, double* out) {
  int32_t k = 0;
  double right = -1.0;
  double slope = 0.0;
  for (int64_t i = 0; i < count; ++i) {
    const double t = double(i);
    if (t > right) {
      k = Segment(x, n, k, t);
      const double h = x[k + 1] - x[k];
      slope = h > 0.0 ? (y[k + 1] - y[k]) / h : 0.0;
      right = x[k + 1] > t ? x[k + 1] : t;
    }
    out[i] = y[k] + (t - x[k]) * slope;
  }
}

}  // namespace

// ---- the curves ----

double* QVCUBICSPLINE(const double* x, const double* y, int32_t n) {
  if (!x || !y || n < 2 || !Increasing(x, n)) return nullptr;
  double* D = NewDoubles(n);
  double* lo = NewDoubles(n);
  double* di = NewDoubles(n);
  double* up = NewDoubles(n);
  double* g = NewDoubles(n);
  if (!D || !lo || !di || !up || !g) {
    qvfree(D);
    qvfree(lo);
    qvfree(di);
    qvfree(up);
    qvfree(g);
    return nullptr;
  }
  auto h = [&](int32_t k) { return x[k + 1] - x[k]; };
  auto s = [&](int32_t k) { return (y[k + 1] - y[k]) / h(k); };
  // Zero second derivative at both ends.
  lo[0] = 0.0;
  di[0] = 1.0;
  up[0] = 0.5;
  D[0] = 1.5 * s(0);
  for (int32_t k = 1; k + 1 < n; ++k) {
    lo[k] = h(k);
    di[k] = 2.0 * (h(k - 1) + h(k));
    up[k] = h(k - 1);
    D[k] = 3.0 * (h(k) * s(k - 1) + h(k - 1) * s(k));
  }
  lo[n - 1] = 2.0;
  di[n - 1] = 4.0;
  up[n - 1] = 0.0;
  D[n - 1] = 6.0 * s(n - 2);
  // Elimination without pivoting: the system is diagonally dominant.
  double beta = di[0];
  D[0] /= beta;
  for (int32_t k = 1; k < n; ++k) {
    g[k] = up[k - 1] / beta;
    beta = di[k] - lo[k] * g[k];
    D[k] = (D[k] - lo[k] * D[k - 1]) / beta;
  }
  for (int32_t k = n - 2; k >= 0; --k) D[k] -= g[k + 1] * D[k + 1];
  qvfree(lo);
  qvfree(di);
  qvfree(up);
  qvfree(g);
  return D;
}

double* QVEVALCUBICSPLINE(const double* x, const double* y, int32_t n, int32_t count) {
  if (count < 1) return nullptr;
  double* D = QVCUBICSPLINE(x, y, n);
  if (!D) return nullptr;
  double* value = NewDoubles(count);
  if (!value) {
    qvfree(D);
    return nullptr;
  }
  int32_t k = 0;
  double right = -1.0;
  double c0 = 0.0, c1 = 0.0, c2 = 0.0, c3 = 0.0;
  for (int32_t i = 0; i < count; ++i) {
    const double t = double(i);
    if (t > right) {
      k = Segment(x, n, k, t);
      const double h = x[k + 1] - x[k];
      const double s = (y[k + 1] - y[k]) / h;
      c0 = y[k];
      c1 = D[k];
      c2 = (3.0 * s - 2.0 * D[k] - D[k + 1]) / h;
      c3 = (D[k] + D[k + 1] - 2.0 * s) / (h * h);
      // Past the last knot the last segment serves every t.
      right = x[k + 1] > t ? x[k + 1] : double(count);
    }
    const double u = t - x[k];
    value[i] = c0 + u * (c1 + u * (c2 + u * c3));
  }
  qvfree(D);
  return value;
}

double* QVLINEARINTERPOLATE(const double* x, const double* y, int32_t n, int32_t count) {
  if (!x || !y || n < 2 || count < 1 || !Increasing(x, n)) return nullptr;
  double* value = NewDoubles(count);
  if (value) LinearInto(x, y, n, count, value);
  return value;
}

// ---- the grid ----

QVWARPGRID::QVWARPGRID(int32_t points, int32_t lines)
    : sourceLines(nullptr), destLines(nullptr), m(points < 0 ? 0 : points), n(lines < 0 ? 0 : lines) {
  const uint64_t tableBytes = uint64_t(n) * sizeof(double*);
  sourceLines = static_cast<double**>(qvmalloc(size_t(tableBytes ? tableBytes : 1)));
  destLines = static_cast<double**>(qvmalloc(size_t(tableBytes ? tableBytes : 1)));
  bool complete = sourceLines && destLines;
  if (complete) {
    for (int32_t l = 0; l < n; ++l) sourceLines[l] = destLines[l] = nullptr;
    for (int32_t l = 0; l < n && complete; ++l) {
      sourceLines[l] = NewDoubles(m ? m : 1);
      destLines[l] = NewDoubles(m ? m : 1);
      complete = sourceLines[l] && destLines[l];
    }
  }
  if (!complete) {
    // Nothing half made is kept.
    for (int32_t l = 0; l < n && sourceLines && destLines; ++l) {
      qvfree(sourceLines[l]);
      qvfree(destLines[l]);
    }
    qvfree(sourceLines);
    qvfree(destLines);
    sourceLines = destLines = nullptr;
  }
}

QVWARPGRID::~QVWARPGRID() {
  if (sourceLines && destLines)
    for (int32_t l = 0; l < n; ++l) {
      qvfree(sourceLines[l]);
      qvfree(destLines[l]);
    }
  qvfree(sourceLines);
  qvfree(destLines);
}

void QVWARPGRID::SETSOURCECOLUMN(const double* v, int32_t c) {
  if (!sourceLines || c < 0 || c >= m) return;
  for (int32_t l = 0; l < n; ++l) sourceLines[l][c] = v[l];
}

void QVWARPGRID::SETDESTCOLUMN(const double* v, int32_t c) {
  if (!destLines || c < 0 || c >= m) return;
  for (int32_t l = 0; l < n; ++l) destLines[l][c] = v[l];
}

int16_t QVWARPGRID::ISCOMPLETE() const { return int16_t(sourceLines && destLines); }

// ---- the pass ----

namespace {

// The curves of every mesh line at every input row, into the derived grid. False when a curve
// cannot be made (knots that do not increase, or memory running out).
bool DeriveCrossings(QVWARPGRID* g, const QVWARPGRID& samples, const QVWARPGRID& lines, int32_t rows,
                     int32_t width) {
  const int32_t points = lines.m;
  double* x = NewDoubles(points);
  double* y = NewDoubles(points);
  bool ok = x && y;
  for (int32_t l = 0; ok && l < samples.n; ++l)
    for (int side = 0; ok && side < 2; ++side) {
      double* const* across = side ? lines.destLines : lines.sourceLines;
      double* const* along = side ? samples.destLines : samples.sourceLines;
      for (int32_t k = 0; k < points; ++k) {
        x[k] = across[l][k] * double(rows);
        y[k] = along[l][k] * double(width);
      }
      double* v = QVEVALCUBICSPLINE(x, y, points, rows);
      ok = v != nullptr;
      if (ok) (side ? g->SETDESTCOLUMN(v, l) : g->SETSOURCECOLUMN(v, l));
      qvfree(v);
    }
  qvfree(x);
  qvfree(y);
  return ok;
}

}  // namespace

QVIMAGEWARP::QVIMAGEWARP(QVREADCONTEXT* input, const QVWARPGRID* sampleGrid, const QVWARPGRID* lineGrid)
    : QVREADCONTEXT(1), derived(nullptr) {
  inputs[0] = input;
  if (!input) {
    INIT(QVSIZE(0, 0), QVPIXTYP(0), HUNONE, 0);
    return;
  }
  const int32_t rows = input->height, width = input->width;
  INIT(input->DIMENSIONS(), input->PIXTYP(), input->COLORSPACE(), int16_t(input->bandReaderCount > 1));
  const bool usable = sampleGrid && lineGrid && sampleGrid->ISCOMPLETE() && lineGrid->ISCOMPLETE() &&
                      sampleGrid->n == lineGrid->n && sampleGrid->m == lineGrid->m && sampleGrid->n >= 2 &&
                      lineGrid->m >= 2 && rows > 0 && width > 0;
  if (usable) {
    derived = new QVWARPGRID(sampleGrid->n, rows);
    if (derived && (!derived->ISCOMPLETE() || !DeriveCrossings(derived, *sampleGrid, *lineGrid, rows, width))) {
      delete derived;
      derived = nullptr;
    }
  }
  // Without crossings the pass has no band readers and delivers nothing.
  if (!derived) return;
  for (int32_t b = 0; b < bandReaderCount; ++b) {
    auto* reader = new QVWARPREADER(this, input, b);
    if (reader && (!reader->outputBuffer || !reader->positions)) {
      delete reader;
      reader = nullptr;
    }
    SETBANDREADER(b, reader);
  }
}

QVIMAGEWARP::~QVIMAGEWARP() {
  // The readers use the derived grid: they go first.
  for (QVBANDREADER*& reader : bandReaders) {
    delete reader;
    reader = nullptr;
  }
  delete derived;
  derived = nullptr;
}

// ---- the band reader ----

QVWARPREADER::QVWARPREADER(QVIMAGEWARP* owner, QVREADCONTEXT* from, int32_t bandIndex)
    : QVBANDREADER(owner, bandIndex),
      input(from),
      inputWidth(from ? from->width : 0),
      row(0),
      derived(owner->derived),
      outputBuffer(NewByteRow(inputWidth)),
      outputRow(outputBuffer ? static_cast<uint8_t*>(outputBuffer->ROW()) : nullptr),
      positions(NewDoubles(int64_t(inputWidth) + 1)),
      state(kReady) {}

QVWARPREADER::~QVWARPREADER() {
  if (state != kReleased) RELEASE();
  qvfree(positions);
}

void QVWARPREADER::RESTORE() { row = 0; }

void QVWARPREADER::RELEASE() {
  delete outputBuffer;
  outputBuffer = nullptr;
  outputRow = nullptr;
  state = kReleased;
}

QVBUFFER* QVWARPREADER::NEXTROW() {
  if (!outputBuffer || !positions || !derived || !derived->ISCOMPLETE()) return nullptr;
  // Past the last row there is no line of crossings to read.
  if (ROWSREMAINING() <= 0) return nullptr;
  const int64_t count = int64_t(inputWidth) + 1;
  LinearInto(derived->destLines[row], derived->sourceLines[row], derived->m, count, positions);
  for (int64_t j = 0; j < count; ++j) positions[j] = SafePosition(positions[j], double(inputWidth) + double(j));
  positions[0] = 0.0;  // output sample 0 covers the input from its start
  int64_t samples = 0;
  const uint8_t* in = PullBandRow(input, band, inputWidth, &samples);
  if (in && samples > 0)
    // The sample after the last repeats it.
    AreaSample(in, samples, double(in[0]), double(in[samples - 1]), positions, inputWidth, outputRow);
  else if (inputWidth > 0)
    std::memset(outputRow, 0, size_t(inputWidth));
  ++row;
  return outputBuffer;
}

int32_t QVWARPREADER::ROWSREMAINING() {
  // The reader's own count: a banded input's other band readers may already have moved on.
  if (!input || band < 0 || band >= 4 || !input->bandReaders[band] || !derived) return 0;
  return derived->n > row ? derived->n - row : 0;
}

int16_t QVWARPREADER::STATE() { return state; }
