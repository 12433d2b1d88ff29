// Scaling: the resampling read context QVFRESAMPLE and its per-axis tables. Construction decides
// whether the source is read as it is or through a conversion, works out the target size, builds a
// nearest, linear or cubic table for each axis whose length changes and gives every band a reader
// (resamplereaders.cpp) that applies them while rows are pulled.
#include <cmath>
#include <cstring>

#include "filters_private.h"
#include "qv/qvconvert.h"
#include "qv/qvresample.h"

using qv::detail::FitsBlock;

namespace {

constexpr int32_t kKernelPoints = 250;

// trunc(v) toward zero as a 32-bit value, saturated at the ends of the range (NaN gives 0), so that
// no length or position from doubles is ever out of range for the conversion.
int32_t TruncToInt32(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return int32_t(v);
}

// max(1, trunc(length × scale + 0.5)).
int32_t TargetLength(int32_t length, double scale) {
  int32_t target = TruncToInt32(double(length) * scale + 0.5);
  return target < 1 ? 1 : target;
}

int16_t KindOf(const HUSPACE& space) { return space.REP() ? space->KIND() : int16_t(-1); }

// Mitchell-Netravali with B = C = 1/3, symmetric in x.
double MitchellKernel(double x) {
  if (x < -2.0 || x >= 2.0) return 0.0;
  double a = std::fabs(x);
  double a2 = a * a;
  double a3 = a2 * a;
  if (a < 1.0) return (7.0 / 6.0) * a3 - 2.0 * a2 + 8.0 / 9.0;
  return -(7.0 / 18.0) * a3 + 2.0 * a2 - (10.0 / 3.0) * a + 16.0 / 9.0;
}

}  // namespace

// ---- tables ----

QVRESAMPLETABLE::~QVRESAMPLETABLE() {}
int16_t QVRESAMPLETABLE::EXTENT() const { return 0; }

QVNEARESTTABLE::QVNEARESTTABLE(int32_t sourceLength, int32_t targetLength, double offset)
    : entries(nullptr), length(0) {
  if (sourceLength < 1 || targetLength < 1 || !FitsBlock(targetLength, qv::detail::kPositionBytes)) return;
  entries = static_cast<int32_t*>(qvmalloc(size_t(targetLength) * sizeof(int32_t)));
  if (!entries) return;
  length = targetLength;
  for (int32_t i = 0; i < targetLength; ++i)
    entries[i] = TruncToInt32(offset + (double(i) / double(targetLength)) * double(sourceLength));
}

QVNEARESTTABLE::~QVNEARESTTABLE() { qvfree(entries); }
const void* QVNEARESTTABLE::ENTRIES() const { return entries; }

QVLINEARTABLE::QVLINEARTABLE(int32_t sourceLength, int32_t targetLength, double offset)
    : entries(nullptr), length(0) {
  if (sourceLength < 1 || targetLength < 1 || !FitsBlock(targetLength, qv::detail::kPositionBytes)) return;
  entries = static_cast<QVLINEARENTRY*>(qvmalloc(size_t(targetLength) * sizeof(QVLINEARENTRY)));
  if (!entries) return;
  length = targetLength;
  if (targetLength > sourceLength) {
    // Enlarging: the first and last target samples fall on the first and last source samples.
    const double step = double(sourceLength - 1) / double(targetLength - 1);
    for (int32_t i = 0; i < targetLength; ++i) {
      double q = offset + step * double(i);
      int32_t p = TruncToInt32(q);
      int32_t w = TruncToInt32((q - double(p)) * 255.0);
      w = w < 0 ? 0 : (w > 255 ? 255 : w);
      entries[i] = {p, uint8_t(w), uint8_t(255 - w)};
    }
    return;
  }
  // Reducing: target i averages the source samples [e(i - 1), e(i)).
  int32_t previous = 0;
  for (int32_t i = 0; i < targetLength; ++i) {
    int32_t end = TruncToInt32(offset + (double(i + 1) / double(targetLength)) * double(sourceLength));
    entries[i] = {int32_t(int64_t(end) - previous), 127, 128};
    previous = end;
  }
}

QVLINEARTABLE::~QVLINEARTABLE() { qvfree(entries); }
const void* QVLINEARTABLE::ENTRIES() const { return entries; }

QVCUBICTABLE::QVCUBICTABLE(int32_t sourceLength, int32_t targetLength, double offset)
    : entries(nullptr), stretch(targetLength > sourceLength ? 1.1 : 1.0), cumulative{}, extent(0), length(0) {
  // The normalised cumulative kernel on 250 points from -2 to 2.
  double running = 0.0;
  for (int32_t m = 0; m < kKernelPoints; ++m) {
    running += MitchellKernel(double(m) * (4.0 / 249.0) - 2.0);
    cumulative[m] = running;
  }
  for (double& q : cumulative) q /= running;

  if (sourceLength < 1 || targetLength < 1 || !FitsBlock(targetLength, qv::detail::kCubicEntryBytes)) return;
  entries = static_cast<QVCUBICENTRY*>(qvcalloc(size_t(targetLength) * sizeof(QVCUBICENTRY)));
  if (!entries) return;
  length = targetLength;

  const double L = double(sourceLength);
  const double R = double(sourceLength - 1) / double(targetLength);
  const double Rp = double(targetLength - 1) / L;
  const bool enlarging = targetLength > sourceLength;
  const double scale = 256.0 * (enlarging ? Rp : R);
  int32_t largest = 0;
  bool made = true;
  for (int32_t i = 0; made && i < targetLength; ++i) {
    double c0 = double(i) * R;
    double c1 = double(i + 1) * R;
    int32_t first, last;
    if (enlarging) {
      first = TruncToInt32(offset + c0 - 2.0);
      last = TruncToInt32(c1 + offset + 2.0);
    } else {
      first = TruncToInt32(c0 - 2.0 * R + offset);
      last = TruncToInt32(c0 + 2.0 * R + offset);
    }
    if (first < 0) first = 0;
    if (last > sourceLength - 1) last = sourceLength - 1;
    int64_t taps = int64_t(last) - first + 1;
    // An entry without taps (an offset beyond the source) or with more taps than one block holds
    // cannot be made.
    if (taps < 1 || !FitsBlock(taps, qv::detail::kWeightBytes)) {
      made = false;
      break;
    }
    auto* weights = static_cast<int32_t*>(qvmalloc(size_t(taps) * sizeof(int32_t)));
    if (!weights) {
      made = false;
      break;
    }
    int64_t sum = 0;
    for (int32_t t = first; t <= last; ++t) {
      double difference;
      if (enlarging) {
        difference = CDF((c1 - double(t)) / stretch) - CDF((c0 - double(t)) / stretch);
      } else {
        double d0 = double(t) * Rp - double(i);
        double d1 = d0 + Rp;
        difference = CDF(d1 / stretch) - CDF(d0 / stretch);
      }
      int32_t weight = TruncToInt32(std::fabs(difference) * scale + 0.5);
      weights[t - first] = weight;
      sum += weight;
    }
    entries[i] = {first, int32_t(taps), int32_t(sum > INT32_MAX ? INT32_MAX : sum), 0, weights};
    // half + 255 × sum must stay below 2^31 in the readers' 32-bit sums.
    if (sum > INT32_MAX / 256) {
      made = false;
      break;
    }
    entries[i].half = entries[i].sum >> 1;
    if (taps > largest) largest = int32_t(taps);
  }
  if (!made) {
    for (int32_t i = 0; i < length; ++i) qvfree(entries[i].weights);
    qvfree(entries);
    entries = nullptr;
    length = 0;
    return;
  }
  extent = int16_t(largest);
}

QVCUBICTABLE::~QVCUBICTABLE() {
  if (entries)
    for (int32_t i = 0; i < length; ++i) qvfree(entries[i].weights);
  qvfree(entries);
}

const void* QVCUBICTABLE::ENTRIES() const { return entries; }
int16_t QVCUBICTABLE::EXTENT() const { return extent; }

double QVCUBICTABLE::CDF(double x) const {
  double u = (x + 2.0) * 62.25;
  double j = std::trunc(u);
  if (!(j >= 0.0)) return 0.0;
  if (j >= 249.0) return 1.0;
  int32_t k = int32_t(j);
  return cumulative[k] + (u - j) * (cumulative[k + 1] - cumulative[k]);
}

QVRESAMPLETABLE* QVNEWRESAMPLETABLE(int16_t method, int32_t sourceLength, int32_t targetLength,
                                    double offset) {
  QVRESAMPLETABLE* table = nullptr;
  switch (method) {
    case 1:
      table = new QVNEARESTTABLE(sourceLength, targetLength, offset);
      break;
    case 2:
      table = new QVLINEARTABLE(sourceLength, targetLength, offset);
      break;
    case 3:
      table = new QVCUBICTABLE(sourceLength, targetLength, offset);
      break;
    default:
      return nullptr;
  }
  if (table && !table->ENTRIES()) {
    delete table;
    return nullptr;
  }
  return table;
}

// ---- the operator ----

QVFRESAMPLE::QVFRESAMPLE(QVREADCONTEXT* source, double xscale, double yscale, int16_t resampleMethod)
    : QVREADCONTEXT(1),
      input(nullptr),
      method(resampleMethod),
      horizontalTable(nullptr),
      verticalTable(nullptr) {
  if (!source) return;
  const int32_t targetWidth = TargetLength(source->width, xscale);
  const int32_t targetHeight = TargetLength(source->height, yscale);
  const QVSIZE targetSize(targetHeight, targetWidth);
  if (READSDIRECT(source->PIXTYP(), source->COLORSPACE())) {
    input = source;
    INIT(targetSize, source->PIXTYP(), source->COLORSPACE(), source->bandReaderCount > 1 ? 1 : 0);
  } else {
    // Bitonal sources become 8-bit gray, palette sources RGB, RGB sources are read band by band.
    // Other kinds (gray or non-visual samples that are not 8-bit) have no conversion to read
    // them through and are left without an input.
    QVPIXTYP type;
    const HUSPACE* space = nullptr;
    switch (KindOf(source->COLORSPACE())) {
      case HUKIND_BITONAL:
        type = QVPIXTYP(2);
        space = &HUGRAY;
        break;
      case HUKIND_PALETTE:
        type = QVPIXTYP(3);
        space = &HURGB;
        break;
      case HUKIND_RGB:
        type = source->PIXTYP();
        space = &HURGB;
        break;
      default:
        break;
    }
    if (!space) return;
    input = new QVIMAGECOLORCONVERT(source, type, *space, 1);
    INIT(targetSize, type, *space, 1);
  }
  inputs[0] = input;
  if (!input) return;

  const int32_t sourceWidth = input->width;
  const int32_t sourceHeight = input->height;
  if (sourceWidth < 1 || sourceHeight < 1) return;  // nothing to sample from
  if (sourceWidth != targetWidth) horizontalTable = QVNEWRESAMPLETABLE(method, sourceWidth, targetWidth, 0.0);
  if (sourceHeight != targetHeight)
    verticalTable = QVNEWRESAMPLETABLE(method, sourceHeight, targetHeight, 0.0);
  for (int32_t b = 0; b < bandReaderCount; ++b)
    SETBANDREADER(b, NEWBANDREADER(input, b, sourceWidth, sourceHeight, targetWidth, targetHeight, method));
}

QVFRESAMPLE::~QVFRESAMPLE() {
  delete horizontalTable;
  horizontalTable = nullptr;
  delete verticalTable;
  verticalTable = nullptr;
}

QVBANDREADER* QVFRESAMPLE::NEWBANDREADER(QVREADCONTEXT* from, int32_t band, int32_t sourceWidth,
                                         int32_t sourceHeight, int32_t targetWidth, int32_t targetHeight,
                                         int16_t readerMethod) {
  switch (readerMethod) {
    case 1:
      return new QVRESAMPLENEARESTREADER(this, from, band, sourceWidth, sourceHeight, targetWidth,
                                         targetHeight);
    case 2:
      return new QVRESAMPLELINEARREADER(this, from, band, sourceWidth, sourceHeight, targetWidth,
                                        targetHeight);
    case 3:
      return new QVRESAMPLECUBICREADER(this, from, band, sourceWidth, sourceHeight, targetWidth,
                                       targetHeight);
    default:
      return nullptr;
  }
}

int16_t QVFRESAMPLE::READSDIRECT(int16_t pixelType, const HUSPACE& space) {
  const int32_t bits = qv::PixTypInfo(QVPIXTYP(pixelType)).bitsPerPixel;
  return (method == 1 && bits <= 8) || (bits == 8 && KindOf(space) != HUKIND_PALETTE);
}

bool QVFRESAMPLE::Complete() const {
  if (!input || bandReaderCount < 1) return false;
  if (input->width != width && !horizontalTable) return false;
  if (input->height != height && !verticalTable) return false;
  for (int32_t b = 0; b < bandReaderCount; ++b) {
    auto* reader = static_cast<const qv::detail::ResampleReader*>(bandReaders[b]);
    if (!reader || !reader->ready || !input->bandReaders[b]) return false;
  }
  return true;
}

namespace qv::detail {

void DiscardKeepingSource(QVFRESAMPLE* resample, QVREADCONTEXT* source) {
  if (!resample) return;
  if (resample->input == source) {
    resample->inputs[0] = nullptr;
  } else if (auto* conversion = static_cast<QVIMAGECOLORCONVERT*>(resample->input)) {
    // The conversion is the operator's own; the source below it goes back to the caller.
    conversion->inputs[0] = nullptr;
    conversion->input = nullptr;
  }
  resample->input = nullptr;
  delete resample;
}

}  // namespace qv::detail

QVF* NEWQVFSCALE(QVF* source, double xscale, double yscale, int16_t method) {
  QVREADCONTEXT* context = source ? source->CASTTOREADCONTEXT() : nullptr;
  if (!context || method < 1 || method > 3) return nullptr;
  const int16_t type = context->PIXTYP().code;
  if (type < 1 || type > 4 || context->width < 1 || context->height < 1) return nullptr;
  auto* resample = new QVFRESAMPLE(context, xscale, yscale, method);
  if (!resample) return nullptr;
  if (!resample->Complete()) {
    qv::detail::DiscardKeepingSource(resample, context);
    return nullptr;
  }
  return resample;
}
