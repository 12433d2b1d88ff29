// The forward affine operator. The decomposition turns (a, b, c, d) into an orientation of the
// source and at most two passes that each scale by a positive factor and shear along rows; the
// operator reads the source in that orientation (a new read of the input's store when it has one,
// else a copy into a store), runs the first pass into a store while it is built, and delivers the
// second pass, which reads that store transposed, row by row.
#include <cmath>

#include "affinepass.h"
#include "filters_private.h"
#include "qv/qvaffine.h"
#include "qv/qvconvert.h"
#include "qv/qvimgstore.h"
#include "qv/qvrowsink.h"

namespace {

bool SameSpace(const HUSPACE& a, const HUSPACE& b) {
  if (!a.REP() || !b.REP()) return a.REP() == b.REP();
  return a->EQUAL(b.REP()) != 0;
}

int16_t KindOf(const HUSPACE& space) { return space.REP() ? space->KIND() : HUKIND_NONVISUAL; }

// A quotient by the pivot; a pivot of 0 (a singular matrix) gives 0 instead of dividing by zero.
double ByPivot(double numerator, double pivot) { return pivot != 0.0 ? numerator / pivot : 0.0; }

int16_t Invert(int16_t flag) { return int16_t(flag ? 0 : 1); }

// A store whose pixel type and colour space are its own, so that it may outlive whoever made it.
class WorkStore : public QVIMGSTORE {
 public:
  WorkStore(QVSIZE size, QVPIXTYP type, const HUSPACE& space, bool planar)
      : QVIMGSTORE(QVSIZE(0, 0), &ownType, &ownSpace, 0, QVSIZE(0, 0), int16_t(planar ? 1 : 0)),
        ownType(type),
        ownSpace(space) {
    BUILDGRIDS(size, 0, QVSIZE(0, 0));
  }
  ~WorkStore() override {}

  QVPIXTYP ownType;
  HUSPACE ownSpace;
};

}  // namespace

// ---- the decomposition ----

QVAFFINEDECOMPOSITION::QVAFFINEDECOMPOSITION(double a0, double b0, double c0, double d0, double e0, double f0)
    : a(a0), b(b0), c(c0), d(d0), e(e0), f(f0), scale1(0.0), scale2(0.0), shear1(0.0), shear2(0.0) {
  if (BPIVOT()) {
    scale1 = b;
    scale2 = ByPivot(d * a, b) - c;
    shear1 = -d;
    shear2 = ByPivot(a, b);
  } else {
    scale1 = d;
    scale2 = a - ByPivot(b * c, d);
    shear1 = b;
    shear2 = ByPivot(c, d);
  }
}

int16_t QVAFFINEDECOMPOSITION::BPIVOT() const { return int16_t(std::fabs(b) >= std::fabs(d)); }

int16_t QVAFFINEDECOMPOSITION::SINGLEPASS() const {
  return int16_t(shear1 == 0.0 && std::fabs(scale1) == 1.0);
}

double QVAFFINEDECOMPOSITION::FIRSTPASSSCALE() const {
  return SINGLEPASS() ? std::fabs(scale2) : std::fabs(scale1);
}

double QVAFFINEDECOMPOSITION::FIRSTPASSSHEAR() const { return SINGLEPASS() ? shear2 : shear1; }

double QVAFFINEDECOMPOSITION::SECONDPASSSCALE() const { return SINGLEPASS() ? 1.0 : std::fabs(scale2); }

double QVAFFINEDECOMPOSITION::SECONDPASSSHEAR() const { return SINGLEPASS() ? 0.0 : shear2; }

qv::AffineOrientation QVAFFINEDECOMPOSITION::SOURCEORIENTATION() const {
  const int16_t first = int16_t(scale1 > 0.0);
  const int16_t second = int16_t(scale2 > 0.0);
  if (!SINGLEPASS()) {
    if (BPIVOT()) return {1, 0, first};
    return {0, first, 1};
  }
  if (BPIVOT()) return {0, Invert(second), first};
  return {1, first, second};
}

qv::AffineOrientation QVAFFINEDECOMPOSITION::INTERMEDIATEORIENTATION() const {
  const int16_t single = SINGLEPASS();
  return {single, int16_t(single || scale2 > 0.0), 1};
}

QVAFFINEDECOMPOSITION* QVAFFINEDECOMPOSITION::INVERSE() const {
  double det = a * d - b * c;
  if (det == 0.0) return nullptr;
  return new QVAFFINEDECOMPOSITION(d / det, -b / det, -c / det, a / det, (c * f - d * e) / det,
                                   (b * e - a * f) / det);
}

// ---- steps shared with the inverse operator ----

namespace qv::detail {


QVPIXARRAYREADCXT* StoreReadOf(QVREADCONTEXT* input) {
  if (!input || !input->READSSTORE()) return nullptr;
  auto* context = dynamic_cast<QVPIXARRAYREADCXT*>(input);
  return context && context->store ? context : nullptr;
}

AffineOrientation ComposeOrientation(const QVPIXARRAYREADCXT& input, AffineOrientation o) {
  const bool down = input.scanDir.firstStep > 0;
  const bool rightward = input.scanDir.secondStep > 0;
  if (input.scanDir.axis) {
    return {o.rowsAsRows, down ? o.topToBottom : Invert(o.topToBottom),
            rightward ? o.leftToRight : Invert(o.leftToRight)};
  }
  // Transposed: the input's rows are the store's columns and its columns the store's rows.
  return {Invert(o.rowsAsRows), down ? o.leftToRight : Invert(o.leftToRight),
          rightward ? o.topToBottom : Invert(o.topToBottom)};
}

QVRECT InputRectInStore(const QVPIXARRAYREADCXT& input, const QVRECT& rect) {
  const QVRECT& r = input.requested;
  const bool down = input.scanDir.firstStep > 0;
  const bool rightward = input.scanDir.secondStep > 0;
  auto storeRow = [&](int32_t i) { return down ? r.a0 + i : r.a1 - i; };
  auto storeColumn = [&](int32_t j) { return rightward ? r.b0 + j : r.b1 - j; };
  if (input.scanDir.axis)
    return QVRECT(storeRow(rect.a0), storeColumn(rect.b0), storeRow(rect.a1), storeColumn(rect.b1));
  // Transposed: input row i is a store column, input column j a store row.
  return QVRECT(storeRow(rect.b0), storeColumn(rect.a0), storeRow(rect.b1), storeColumn(rect.a1));
}

QVREADCONTEXT* RereadStore(QVPIXARRAYREADCXT* input, const QVRECT& rect, AffineOrientation o) {
  QVIMGSTORE* store = input->store;
  // The factory moves the rectangle by the extent's corner; rect is already in store coordinates.
  QVSIZE near = store->extent.NEARCORNER();
  QVRECT relative(rect.a0 - near.first, rect.b0 - near.second, rect.a1 - near.first, rect.b1 - near.second);
  QVPIXTYP type = store->pixTyp ? *store->pixTyp : input->PIXTYP();
  HUSPACE space = store->colorSpace ? *store->colorSpace : input->COLORSPACE();
  QVPIXARRAYREADCXT* context =
      store->NEWREADCONTEXT(relative, type, space, o.rowsAsRows, o.topToBottom, o.leftToRight, -1);
  if (!context) return nullptr;
  // A store the input owns would go with the input: the new context takes it over.
  if (input->ownsStore) {
    input->ownsStore = 0;
    context->ADOPTSTORE();
  }
  return context;
}

QVIMGSTORE* NewWorkStore(QVSIZE rowsColumns, QVPIXTYP type, const HUSPACE& space, bool planar) {
  QVSIZE size(rowsColumns.first < 1 ? 1 : rowsColumns.first, rowsColumns.second < 1 ? 1 : rowsColumns.second);
  auto* store = new WorkStore(size, type, space, planar);
  if (store && !store->ISCOMPLETE()) {
    delete store;
    return nullptr;
  }
  return store;
}

void FillStore(QVIMGSTORE* store, QVREADCONTEXT* source) {
  const QVRECT& bounds = store->bounds;
  QVIMGSTORESINK* sink =
      store->NEWSINK(QVRECT(0, 0, bounds.a1 - bounds.a0, bounds.b1 - bounds.b0), QVWRITEMODE(1), 1, nullptr);
  if (!sink) {
    delete source;
    return;
  }
  sink->source = source;
  sink->SETMODE(1);
  while (sink->ROWSREMAINING() > 0) sink->PUTROW();
  sink->FINISH();
  delete sink;  // and the source with it
}

QVREADCONTEXT* ReadWorkStore(QVIMGSTORE* store, const QVRECT& rect, AffineOrientation o) {
  QVPIXTYP type = store->pixTyp ? *store->pixTyp : QVPIXTYP(0);
  HUSPACE space = store->colorSpace ? *store->colorSpace : HUNONE;
  return store->NEWREADCONTEXT(rect, type, space, o.rowsAsRows, o.topToBottom, o.leftToRight, -1);
}

QVIMGSTORE* CopyIntoWorkStore(QVREADCONTEXT* input) {
  QVIMGSTORE* store =
      NewWorkStore(input->DIMENSIONS(), input->PIXTYP(), input->COLORSPACE(), input->bandReaderCount > 1);
  if (!store) {
    delete input;
    return nullptr;
  }
  FillStore(store, input);
  return store;
}

QVREADCONTEXT* ProcessingSource(QVREADCONTEXT* source, int16_t samplingMode, QVPIXTYP* type, HUSPACE* space,
                                int16_t* banded) {
  const int16_t kind = KindOf(*space);
  if (qv::PixTypInfo(*type).bitsPerPixel == 8 && (samplingMode == 1 || kind != HUKIND_PALETTE)) {
    *banded = int16_t(source->bandReaderCount > 1);
    return source;
  }
  switch (kind) {
    case HUKIND_BITONAL:
      if (!SameSpace(*space, HUGRAY)) *space = HUGRAY;
      *type = QVPIXTYP(2);
      break;
    case HUKIND_PALETTE:
      if (!SameSpace(*space, HURGB)) *space = HURGB;
      *type = QVPIXTYP(3);
      break;
    case HUKIND_RGB:
      if (!SameSpace(*space, HURGB)) *space = HURGB;
      break;
    default:
      break;
  }
  // The answer is the source itself or a new read context that owns it.
  QVF* converted = QVCONVERTINPUT(source, type->code, KindOf(*space), 1);
  if (!converted) return nullptr;
  *banded = 1;
  return converted->CASTTOREADCONTEXT();
}

}  // namespace qv::detail

// ---- the operator ----

namespace {

using qv::AffineOrientation;

// Steps 2 to 6 of building the operator: orient the source, choose the processing type, run the
// first pass into a store and set up the second. type, space and banded are the working ones.
// False when memory ran out; whatever had been made is destroyed by then, except the store held in
// the operator, which its destructor deletes.
bool BuildForward(QVFAFFINE& op, QVREADCONTEXT* input, QVPIXEL fill, QVPIXTYP& type, HUSPACE& space,
                  int16_t& banded) {
  using namespace qv::detail;
  const QVAFFINEDECOMPOSITION& split = *op.decomposition;
  const AffineOrientation wanted = split.SOURCEORIENTATION();

  QVREADCONTEXT* source = nullptr;
  if (QVPIXARRAYREADCXT* reads = StoreReadOf(input)) {
    // The orientation folds into a new read of the store the input reads.
    source = RereadStore(reads, reads->requested, ComposeOrientation(*reads, wanted));
    delete input;
  } else if (wanted == AffineOrientation{1, 1, 1}) {
    source = input;
  } else {
    op.intermediate = CopyIntoWorkStore(input);
    if (op.intermediate) source = ReadWorkStore(op.intermediate, op.intermediate->bounds, wanted);
  }
  if (!source) return false;

  if (split.SINGLEPASS() && split.FIRSTPASSSCALE() == 1.0 && split.FIRSTPASSSHEAR() == 0.0) {
    // A pure orientation: nothing is resampled, and the pixels keep their type.
    banded = int16_t(source->bandReaderCount > 1);
    op.INIT(source->DIMENSIONS(), type, space, banded);
    op.pipeline = source;
    return true;
  }

  QVREADCONTEXT* processed = ProcessingSource(source, op.samplingMode, &type, &space, &banded);
  if (!processed) {
    delete source;
    return false;
  }
  op.INIT(processed->DIMENSIONS(), type, space, banded);
  auto* first =
      new QVAFFINE1STPASS(processed, split.FIRSTPASSSCALE(), split.FIRSTPASSSHEAR(), op.samplingMode, fill);
  if (!first) {
    delete processed;
    return false;
  }
  if (split.SINGLEPASS()) {
    op.pipeline = first;
    return true;
  }

  QVIMGSTORE* store = NewWorkStore(first->DIMENSIONS(), type, space, banded != 0);
  if (!store) {
    delete first;
    return false;
  }
  FillStore(store, first);  // the first pass and its source go with the sink
  delete op.intermediate;   // the copy of the input, when one was made
  op.intermediate = store;
  QVREADCONTEXT* second = ReadWorkStore(store, store->bounds, split.INTERMEDIATEORIENTATION());
  if (!second) return false;
  const double scale = split.SECONDPASSSCALE();
  const double shear = split.SECONDPASSSHEAR();
  if (scale == 1.0 && shear == 0.0) {
    op.pipeline = second;
    return true;
  }
  const double shears = split.shear1 * split.shear2;
  const bool opposed = (split.scale2 > 0.0 && shears < 0.0) || (split.scale2 <= 0.0 && shears > 0.0);
  QVREADCONTEXT* pass = nullptr;
  if (opposed)
    pass = new QVAFFINE2NDPASS(second, scale, shear, split.FIRSTPASSSHEAR(), op.samplingMode, fill);
  else
    pass = new QVAFFINE1STPASS(second, scale, shear, op.samplingMode, fill);
  if (!pass) {
    delete second;
    return false;
  }
  op.pipeline = pass;
  return true;
}

}  // namespace

QVFAFFINE::QVFAFFINE(QVREADCONTEXT* input, const double* matrix, int16_t mode, QVPIXEL fill)
    : QVREADCONTEXT(1), decomposition(nullptr), intermediate(nullptr), pipeline(nullptr), samplingMode(mode) {
  QVPIXTYP type = input->PIXTYP();
  HUSPACE space = input->COLORSPACE();  // the working space, released when the operator is built
  int16_t banded = 0;
  decomposition = new QVAFFINEDECOMPOSITION(matrix[0], matrix[1], matrix[2], matrix[3], 0.0, 0.0);
  bool built = false;
  if (decomposition)
    built = BuildForward(*this, input, fill, type, space, banded);
  else
    delete input;
  if (!built) {
    // Out of memory part way: an operator without rows.
    pipeline = nullptr;
    INIT(QVSIZE(0, 0), type, space, 0);
  }
  for (int32_t i = 0; i < bandReaderCount; ++i) SETBANDREADER(i, new QVFAFFINEREADER(this, i, pipeline));
  if (pipeline) SETDIMENSIONS(pipeline->DIMENSIONS());
  inputs[0] = nullptr;  // the input belongs to the pipeline now, or is gone
}

QVFAFFINE::~QVFAFFINE() {
  delete decomposition;
  decomposition = nullptr;
  delete pipeline;
  pipeline = nullptr;
  delete intermediate;
  intermediate = nullptr;
}

int16_t QVFAFFINE::HASPIPELINE() { return 1; }

QVREADCONTEXT* QVFAFFINE::PIPELINE() { return pipeline; }

void QVFAFFINE::SPARE1() {}

// ---- the band reader ----

QVFAFFINEREADER::QVFAFFINEREADER(QVREADCONTEXT* worksFor, int32_t bandIndex, QVREADCONTEXT* from)
    : QVBANDREADER(worksFor, bandIndex), pipeline(from), state(2) {}

QVFAFFINEREADER::~QVFAFFINEREADER() {
  if (state != 5) RELEASE();
}

void QVFAFFINEREADER::RELEASE() { state = 5; }

QVBUFFER* QVFAFFINEREADER::NEXTROW() {
  if (!pipeline || band < 0 || band >= pipeline->bandReaderCount || !pipeline->bandReaders[band])
    return nullptr;
  // The operator is read once: past its last row there is no row, whatever the pipeline would do.
  QVBANDREADER* reader = pipeline->bandReaders[band];
  if (reader->ROWSREMAINING() <= 0) return nullptr;
  pipeline->state = QVCONTEXT_READING;
  return reader->NEXTROW();
}

int32_t QVFAFFINEREADER::ROWSREMAINING() {
  if (!pipeline || band < 0 || band >= pipeline->bandReaderCount || !pipeline->bandReaders[band]) return 0;
  return pipeline->bandReaders[band]->ROWSREMAINING();
}

int16_t QVFAFFINEREADER::STATE() { return state; }

// ---- the exports ----

QVF* NEWQVFAFFINE(QVF* input, const double* matrix, int16_t samplingMode, const QVPIXEL& fill) {
  QVREADCONTEXT* context = input ? input->CASTTOREADCONTEXT() : nullptr;
  if (!context || !matrix) return nullptr;
  // Null when the operator cannot be allocated; its constructor has not run and the input stays
  // the caller's.
  return new QVFAFFINE(context, matrix, samplingMode, fill);
}

void QVFAFFINECOMPUTEPOINT(const QVSIZE& size, const double* matrix, double* point) {
  if (!matrix || !point) return;
  const double a = matrix[0], b = matrix[1], c = matrix[2], d = matrix[3];
  const double w = double(size.first) - 1.0;
  const double h = double(size.second) - 1.0;
  const double corners[3][2] = {{0.0, h}, {w, h}, {w, 0.0}};
  double minX = 0.0;
  double minY = 0.0;
  for (const auto& corner : corners) {
    double x = a * corner[0] + c * corner[1];
    double y = b * corner[0] + d * corner[1];
    if (x < minX) minX = x;
    if (y < minY) minY = y;
  }
  double x = a * point[0] + c * point[1];
  double y = b * point[0] + d * point[1];
  point[0] = x - minX;
  point[1] = y - minY;
}
