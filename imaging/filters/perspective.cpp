// The perspective warp. The corners are moved into their bounding box and classified by the
// quadrilateral's orientation and its flatter edge; that chooses one of eight ways of reading the
// source, so that both passes work along well-conditioned lines, and a permutation of the corners.
// The first pass runs into a store while the operator is built; the second reads it transposed.
#include <cmath>

#include "filters_private.h"
#include "qv/qvaffine.h"
#include "qv/qvimgstore.h"
#include "qv/qvperspective.h"

using qv::AffineOrientation;

namespace {

constexpr int16_t kReady = 2;
constexpr int16_t kReleased = 5;

// The orientation bits of an image read (bit 0 reverses the columns, bit 1 the rows, bit 2
// transposes) as the flags of a store read.
AffineOrientation FromBits(int32_t bits) {
  return {int16_t((bits & 4) ? 0 : 1), int16_t((bits & 2) ? 0 : 1), int16_t((bits & 1) ? 0 : 1)};
}

// For (sign, quadrant): which old corner becomes each new one, and the source orientation.
struct Arrangement {
  int order[4];
  int32_t orientation;
};
const Arrangement kArrangements[2][4] = {
    {{{1, 0, 3, 2}, 5}, {{3, 2, 1, 0}, 6}, {{0, 3, 2, 1}, 0}, {{2, 1, 0, 3}, 3}},  // sign 0
    {{{0, 1, 2, 3}, 4}, {{2, 3, 0, 1}, 7}, {{1, 2, 3, 0}, 1}, {{3, 0, 1, 2}, 2}},  // sign 1
};

// The output side through extremes lo and hi: trunc(hi - lo + 1), or -1 when no 32-bit side holds it.
int32_t Side(double lo, double hi) {
  const double side = hi - lo + 1.0;
  if (!std::isfinite(side) || side >= 2147483648.0) return -1;
  return int32_t(side);
}

}  // namespace

QVFPERSPECTIVE::QVFPERSPECTIVE(QVREADCONTEXT* source, const double* given, int16_t flag, QVPIXEL fill)
    : QVREADCONTEXT(1),
      corners{},
      coefficients{},
      sign(0),
      quadrant(0),
      outputWidth(0),
      outputHeight(0),
      intermediate(nullptr),
      second(nullptr),
      paletteFlag(flag) {
  using namespace qv::detail;
  QVPIXTYP type = source->PIXTYP();
  HUSPACE space = source->COLORSPACE();  // the working space, released when the operator is built
  const int32_t sourceWidth = source->width, sourceHeight = source->height;
  SETCORNERS(given, sourceWidth, sourceHeight);

  bool built = false;
  QVIMGSTORE* copy = nullptr;
  QVREADCONTEXT* oriented = nullptr;
  if (outputWidth <= 0 || outputHeight <= 0 || sourceWidth <= 0 || sourceHeight <= 0) {
    delete source;
  } else {
    const AffineOrientation wanted = FromBits(kArrangements[sign][quadrant].orientation);
    if (QVPIXARRAYREADCXT* reads = StoreReadOf(source)) {
      // The orientation folds into a new read of the store the source reads.
      oriented = RereadStore(reads, reads->requested, ComposeOrientation(*reads, wanted));
      delete source;
    } else {
      copy = CopyIntoWorkStore(source);  // destroys the source
      if (copy) oriented = ReadWorkStore(copy, copy->bounds, wanted);
    }
  }

  if (oriented) {
    int16_t banded = 0;
    // Palette indexes are warped as they are only when the caller asks; ProcessingSource keeps 8-bit
    // samples when its mode is 1 or the space is not a palette, and converts everything else.
    QVREADCONTEXT* processed =
        ProcessingSource(oriented, int16_t(paletteFlag == 1 ? 1 : 0), &type, &space, &banded);
    if (!processed) {
      delete oriented;
    } else {
      INIT(QVSIZE(outputHeight, outputWidth), type, space, banded);
      QVREADCONTEXT* first = new QVPERSPECTIVE1STPASS(processed, coefficients, outputHeight, fill);
      if (!first) {
        delete processed;
      } else if (first->bandReaderCount < 1 || !first->bandReaders[0]) {
        delete first;
      } else {
        intermediate = NewWorkStore(first->DIMENSIONS(), type, space, banded != 0);
        if (!intermediate) {
          delete first;
        } else {
          FillStore(intermediate, first);  // the first pass and everything below it go with the sink
          QVREADCONTEXT* across = ReadWorkStore(intermediate, intermediate->bounds, AffineOrientation{0, 1, 1});
          if (across) {
            second = new QVPERSPECTIVE2NDPASS(across, coefficients, outputWidth, fill);
            if (!second) delete across;
            built = second && second->bandReaderCount > 0 && second->bandReaders[0];
          }
        }
      }
    }
  }
  delete copy;  // the oriented copy of the source is read by now

  if (!built) {
    // A quadrilateral no output can hold, or memory ran out part way: an operator without rows.
    delete second;
    second = nullptr;
    delete intermediate;
    intermediate = nullptr;
    INIT(QVSIZE(0, 0), type, space, 0);
  }
  for (int32_t i = 0; i < bandReaderCount; ++i) SETBANDREADER(i, new QVPERSPECTIVEREADER(this, i, second));
  inputs[0] = nullptr;  // the source is gone
}

QVFPERSPECTIVE::~QVFPERSPECTIVE() {
  for (QVBANDREADER*& reader : bandReaders) {
    delete reader;
    reader = nullptr;
  }
  delete second;
  second = nullptr;
  delete intermediate;
  intermediate = nullptr;
}

void QVFPERSPECTIVE::SETCORNERS(const double* given, int32_t sourceWidth, int32_t sourceHeight) {
  for (int i = 0; i < 8; ++i) corners[i] = given[i];
  double minX = corners[0], maxX = corners[0], minY = corners[1], maxY = corners[1];
  for (int i = 1; i < 4; ++i) {
    minX = std::fmin(minX, corners[2 * i]);
    maxX = std::fmax(maxX, corners[2 * i]);
    minY = std::fmin(minY, corners[2 * i + 1]);
    maxY = std::fmax(maxY, corners[2 * i + 1]);
  }
  bool finite = true;
  for (double c : corners) finite = finite && std::isfinite(c);
  outputWidth = finite ? Side(minX, maxX) : -1;
  outputHeight = finite ? Side(minY, maxY) : -1;
  if (outputWidth <= 0 || outputHeight <= 0) return;
  for (int i = 0; i < 4; ++i) {
    corners[2 * i] -= minX;
    corners[2 * i + 1] -= minY;
  }

  CLASSIFY();
  double old[8];
  for (int i = 0; i < 8; ++i) old[i] = corners[i];
  const Arrangement& arrangement = kArrangements[sign][quadrant];
  for (int i = 0; i < 4; ++i) {
    corners[2 * i] = old[2 * arrangement.order[i]];
    corners[2 * i + 1] = old[2 * arrangement.order[i] + 1];
  }

  // The coefficients of the map from the oriented source to the permuted corners. A source one
  // pixel wide or high is taken as one pixel long, so that its side does not divide by zero.
  const double across = double(quadrant < 2 ? sourceWidth : sourceHeight) - 1.0;
  const double along = double(quadrant < 2 ? sourceHeight : sourceWidth) - 1.0;
  const double A = across > 0.0 ? across : 1.0;
  const double B = along > 0.0 ? along : 1.0;
  const double x0 = corners[0], y0 = corners[1], x1 = corners[2], y1 = corners[3], x2 = corners[4],
               y2 = corners[5], x3 = corners[6], y3 = corners[7];
  const double dx1 = (x1 - x2) * A, dy1 = (y1 - y2) * A, dx2 = (x3 - x2) * B, dy2 = (y3 - y2) * B;
  const double sx = x0 - x1 + x2 - x3, sy = y0 - y1 + y2 - y3;
  const double det = dx1 * dy2 - dy1 * dx2;
  // A degenerate quadrilateral becomes the affine map through P0, P1 and P3.
  const double g = det != 0.0 ? (sx * dy2 - sy * dx2) / det : 0.0;
  const double h = det != 0.0 ? (sy * dx1 - sx * dy1) / det : 0.0;
  coefficients[0] = (x1 - x0) / A + g * x1;
  coefficients[1] = (x3 - x0) / B + h * x3;
  coefficients[2] = x0;
  coefficients[3] = (y1 - y0) / A + g * y1;
  coefficients[4] = (y3 - y0) / B + h * y3;
  coefficients[5] = y0;
  coefficients[6] = g;
  coefficients[7] = h;
  coefficients[8] = 1.0;
}

void QVFPERSPECTIVE::CLASSIFY() {
  const double x0 = corners[0], y0 = corners[1], x1 = corners[2], y1 = corners[3], x2 = corners[4],
               y2 = corners[5], x3 = corners[6], y3 = corners[7];
  const double area = x0 * (y1 - y3) + x1 * (y2 - y0) + x2 * (y3 - y1) + x3 * (y0 - y2);
  sign = int16_t(area > 0.0 ? 1 : 0);
  const bool sloped01 = x0 != x1, sloped12 = x1 != x2;
  const double m01 = sloped01 ? std::fabs((y0 - y1) / (x0 - x1)) : 0.0;
  const double m12 = sloped12 ? std::fabs((y1 - y2) / (x1 - x2)) : 0.0;
  const bool flatter01 = sloped01 && (!sloped12 || m12 >= m01);
  if (flatter01)
    quadrant = sign ? (x0 >= x1 ? 1 : 0) : (x0 <= x1 ? 1 : 0);
  else
    quadrant = sign ? (y0 <= y1 ? 3 : 2) : (y0 >= y1 ? 3 : 2);
}

int16_t QVFPERSPECTIVE::READSDIRECT(int16_t pixelType, const HUSPACE& space) const {
  const int16_t kind = space.REP() ? space->KIND() : HUKIND_NONVISUAL;
  return int16_t(qv::PixTypInfo(QVPIXTYP(pixelType)).bitsPerPixel == 8 &&
                 (paletteFlag == 1 || kind != HUKIND_PALETTE));
}

int16_t QVFPERSPECTIVE::HASPIPELINE() { return 1; }

QVREADCONTEXT* QVFPERSPECTIVE::PIPELINE() { return second; }

void QVFPERSPECTIVE::RESTORE() {
  QVREADCONTEXT::RESTORE();
  if (second) second->RESTORE();  // its readers and the intermediate's read start over
}

void QVFPERSPECTIVE::SPARE1() {}

// ---- the band reader ----

QVPERSPECTIVEREADER::QVPERSPECTIVEREADER(QVFPERSPECTIVE* owner, int32_t bandIndex, QVPERSPECTIVE2NDPASS* from)
    : QVBANDREADER(owner, bandIndex), pass(from), state(kReady) {}

QVPERSPECTIVEREADER::~QVPERSPECTIVEREADER() {
  if (state != kReleased) RELEASE();
}

void QVPERSPECTIVEREADER::RELEASE() { state = kReleased; }

QVBUFFER* QVPERSPECTIVEREADER::NEXTROW() {
  if (!pass || band < 0 || band >= pass->bandReaderCount || !pass->bandReaders[band]) return nullptr;
  pass->state = QVCONTEXT_READING;
  return pass->bandReaders[band]->NEXTROW();
}

int32_t QVPERSPECTIVEREADER::ROWSREMAINING() {
  if (!pass || band < 0 || band >= pass->bandReaderCount || !pass->bandReaders[band]) return 0;
  return pass->bandReaders[band]->ROWSREMAINING();
}

int16_t QVPERSPECTIVEREADER::STATE() { return state; }

// ---- the export ----

QVF* NEWQVFPERSPECTIVE(QVF* source, const double* corners, int16_t flag, const QVPIXEL& fill) {
  QVREADCONTEXT* context = source ? source->CASTTOREADCONTEXT() : nullptr;
  if (!context || !corners) return nullptr;
  // Null when the operator cannot be allocated; its constructor has not run and the source stays
  // the caller's.
  return new QVFPERSPECTIVE(context, corners, flag, fill);
}
