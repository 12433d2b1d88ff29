// Rotation: NEWQVFROTATE and the operator QVFROTATE, which turns its input by two scale-and-shear
// passes over 8-bit bands. The input is read transposed from a store (the one it reads, or a copy),
// brought into its working form, and run through the column pass QVROTATE1STPASS into an
// intermediate store while the operator is built; the row pass QVROTATE2NDPASS reads that store
// transposed as the operator's rows are pulled. Both passes share one box filter for area sampling.
#include <cmath>
#include <cstring>

#include "filters_private.h"
#include "qv/qvconvert.h"
#include "qv/qvimgstore.h"
#include "qv/qvrotate.h"

namespace {

constexpr int16_t kNearest = 1;

// Row lengths stay below this, so that a row and the four bytes past it fit 32 bits.
constexpr double kMaxLength = 2147483643.0;

// Toward zero, held within 32 bits (not a number gives 0). Positions only leave that range when a
// pass is pulled far past its last row.
int32_t Trunc(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return int32_t(v);
}

// A box-filter sum, a whole footprint of samples of at most 255, as a byte.
uint8_t Sample(double v) { return v >= 255.0 ? uint8_t(255) : uint8_t(Trunc(v)); }

// The width of the column pass over a source of hin rows of win samples, before truncation.
double FirstPassWidth(int32_t hin, int32_t win, double angle) {
  return double(win) * std::cos(angle) + double(hin) * std::fabs(std::sin(angle)) + 0.5;
}

// The width of the row pass over a source of hin rows of win samples, before truncation: from the
// rounded height hin of the column pass, not from the unrounded one.
double SecondPassWidth(int32_t hin, int32_t win, double angle) {
  return (double(hin) - double(win) * std::fabs(std::sin(angle))) * std::fabs(std::tan(angle)) +
         double(win) * std::cos(angle) + 0.5;
}

// The rectangle in store coordinates as NEWREADCONTEXT takes it: relative to the extent's near
// corner, which the store adds back.
QVRECT RelativeToExtent(const QVIMGSTORE& store, const QVRECT& rect) {
  auto back = [&](QVSIZE p) {
    return QVSIZE(int32_t(uint32_t(p.first) - uint32_t(store.extent.a0)),
                  int32_t(uint32_t(p.second) - uint32_t(store.extent.b0)));
  };
  return QVRECT(back(rect.NEARCORNER()), back(rect.FARCORNER()));
}

// What a borrowing copy did with the context it borrowed.
struct BorrowLog {
  int32_t rows = 0;      // rows of band 0 handed on
  bool started = false;  // the context was started
};

// Hands on the rows of one band reader of a borrowed context.
class BorrowedRowsReader : public QVBANDREADER {
 public:
  BorrowedRowsReader(QVF* worksFor, int32_t bandIndex, QVREADCONTEXT* lender, BorrowLog* log)
      : QVBANDREADER(worksFor, bandIndex), lender_(lender), log_(log) {}

  QVBUFFER* NEXTROW() override {
    QVBANDREADER* reader = lender_->bandReaders[band];
    if (!reader) return nullptr;
    lender_->state = QVCONTEXT_READING;
    QVBUFFER* rowBuffer = reader->NEXTROW();
    if (band == 0 && rowBuffer) ++log_->rows;
    return rowBuffer;
  }
  int32_t ROWSREMAINING() override {
    QVBANDREADER* reader = lender_->bandReaders[band];
    return reader ? reader->ROWSREMAINING() : 0;
  }
  int16_t STATE() override {
    QVBANDREADER* reader = lender_->bandReaders[band];
    return reader ? reader->STATE() : int16_t(0);
  }

 private:
  QVREADCONTEXT* lender_;
  BorrowLog* log_;
};

// A read context over another one's band readers that does not own it. A store copies the rows
// through it, and the other context survives the copy, so that a caller can still have its input
// back when a later step of the construction fails.
class BorrowedRows : public QVREADCONTEXT {
 public:
  BorrowedRows(QVREADCONTEXT* lender, BorrowLog* log) : QVREADCONTEXT(0), lender_(lender), log_(log) {
    INIT(lender->DIMENSIONS(), lender->PIXTYP(), lender->COLORSPACE(), int16_t(lender->bandReaderCount > 1));
    for (int32_t i = 0; i < bandReaderCount; ++i)
      SETBANDREADER(i, new BorrowedRowsReader(this, i, lender, log));
  }

  void START(int16_t mode) override {
    QVREADCONTEXT::START(mode);
    lender_->START(mode);
    log_->started = true;
  }
  void FINISH() override { lender_->FINISH(); }

  bool Complete() const {
    for (int32_t i = 0; i < bandReaderCount; ++i)
      if (!bandReaders[i] || !lender_->bandReaders[i]) return false;
    return bandReaderCount > 0;
  }

 private:
  QVREADCONTEXT* lender_;
  BorrowLog* log_;
};

// The rows the source has left, copied into a new store; the source stays the caller's. Null when
// the store cannot be made or nothing could be copied.
QVCONTEXTSTORE* CopyIntoStore(QVREADCONTEXT* source, BorrowLog* log) {
  auto* borrowed = new BorrowedRows(source, log);
  if (!borrowed) return nullptr;
  if (!borrowed->Complete()) {
    delete borrowed;
    return nullptr;
  }
  auto* store = new QVCONTEXTSTORE(borrowed);  // destroys borrowed
  if (!store) {
    delete borrowed;
    return nullptr;
  }
  if (!store->ISCOMPLETE() || log->rows == 0) {
    delete store;
    return nullptr;
  }
  return store;
}

// A read context over the whole store whose rows are the store's columns, left to right, each
// read from top to bottom. It owns the store; null, the store destroyed, when it cannot be made.
QVREADCONTEXT* TransposedOwning(QVCONTEXTSTORE* store) {
  QVPIXARRAYREADCXT* context = store->NEWREADCONTEXT(RelativeToExtent(*store, store->extent),
                                                     store->ownPixTyp, store->ownSpace, 0, 1, 1, -1);
  if (!context) {
    delete store;
    return nullptr;
  }
  context->ADOPTSTORE();
  return context;
}

// The transpose of what the input delivers: a second read of the store it reads, in the exchanged
// orientation, or a read of a copy. The input stays alive either way; null when memory runs out.
QVREADCONTEXT* TransposedInput(QVREADCONTEXT* input, BorrowLog* log) {
  auto* storeReader = input->READSSTORE() ? dynamic_cast<QVPIXARRAYREADCXT*>(input) : nullptr;
  if (storeReader && storeReader->store) {
    QVIMGSTORE* store = storeReader->store;
    const QVSCANDIR& walk = storeReader->scanDir;
    // The input's own type and space, which are the store's unless the input was relabelled.
    return store->NEWREADCONTEXT(RelativeToExtent(*store, storeReader->requested), input->PIXTYP(),
                                 input->COLORSPACE(), int16_t(walk.axis == 0), int16_t(walk.firstStep > 0),
                                 int16_t(walk.secondStep > 0), -1);
  }
  QVCONTEXTSTORE* copy = CopyIntoStore(input, log);
  return copy ? TransposedOwning(copy) : nullptr;
}

// The source brought into the form the passes work on: bytes, one band per band reader. Palette
// indexes are resampled as they are only in nearest mode; area sampling works on gray or RGB.
// Null, the source destroyed, when there is no such form.
QVREADCONTEXT* WorkingForm(QVREADCONTEXT* source, int16_t mode) {
  int16_t type = source->PIXTYP().code;
  const HUSPACE& space = source->COLORSPACE();
  int16_t kind = space.REP() ? space->KIND() : int16_t(-1);
  switch (kind) {
    case HUKIND_NONVISUAL:
      if (type == 1) type = 2;
      break;
    case HUKIND_BITONAL:
      type = 2;
      kind = HUKIND_PALETTE;
      [[fallthrough]];
    case HUKIND_PALETTE:
      if (mode != kNearest) {
        bool grayMap = space->ISGRAYMAP() != 0;
        type = grayMap ? 2 : 3;
        kind = grayMap ? HUKIND_GRAY : HUKIND_RGB;
      }
      break;
    default:
      break;
  }
  QVF* converted = QVCONVERTINPUT(source, type, kind, 1);
  if (!converted) {
    delete source;
    return nullptr;
  }
  QVREADCONTEXT* context = converted->CASTTOREADCONTEXT();
  // Every band reader must deliver rows of 8-bit samples.
  if (!context || context->bitsPerElement != 8) {
    delete converted;
    return nullptr;
  }
  return context;
}

template <typename Reader>
bool EveryReaderReady(const QVREADCONTEXT& pass) {
  if (pass.bandReaderCount < 1) return false;
  for (int32_t i = 0; i < pass.bandReaderCount; ++i) {
    auto* reader = static_cast<const Reader*>(pass.bandReaders[i]);
    if (!reader || !reader->Ready()) return false;
  }
  return true;
}

// The column pass over the working form, run to its end into the intermediate store, and the row
// pass over that store read transposed. Null when memory runs out; the transposed input T and
// everything it owns are gone either way.
QVROTATE2NDPASS* BuildPasses(QVREADCONTEXT* transposed, double angle, int16_t mode, const QVPIXEL& fill) {
  QVREADCONTEXT* working = WorkingForm(transposed, mode);
  if (!working) return nullptr;
  auto* first = new QVROTATE1STPASS(working, angle, mode, fill);
  if (!first) {
    delete working;
    return nullptr;
  }
  if (!EveryReaderReady<QVROTATE1STPASSREADER>(*first)) {
    delete first;
    return nullptr;
  }
  BorrowLog log;
  QVCONTEXTSTORE* intermediate = CopyIntoStore(first, &log);
  const bool copied = intermediate && log.rows == first->height;
  delete first;  // with the working form, T and what T owns
  if (!copied) {
    delete intermediate;
    return nullptr;
  }
  QVREADCONTEXT* rows = TransposedOwning(intermediate);
  if (!rows) return nullptr;
  auto* second = new QVROTATE2NDPASS(rows, angle, mode, fill);
  if (!second) {
    delete rows;
    return nullptr;
  }
  if (!EveryReaderReady<QVROTATE2NDPASSREADER>(*second)) {
    delete second;
    return nullptr;
  }
  return second;
}

// What the factory refuses before it touches the input: angles the decomposition cannot take,
// empty inputs, pixels that do not fit their space, and turned sizes beyond 32 bits.
bool Accepted(QVREADCONTEXT& input, double angle) {
  if (!(std::cos(angle) > 0.0)) return false;
  QVSIZE size = input.DIMENSIONS();  // (H, W)
  if (size.first < 1 || size.second < 1) return false;
  int16_t type = input.PIXTYP().code;
  if (type < 1 || type > 4 || !QVPIXTYPISCOMPATIBLE(input.PIXTYP(), input.COLORSPACE())) return false;
  double height = FirstPassWidth(size.second, size.first, angle);
  if (!(height >= 1.0 && height < kMaxLength)) return false;
  double width = SecondPassWidth(int32_t(height), size.second, angle);
  return width >= 1.0 && width < kMaxLength;
}

}  // namespace

// ---- the box filter ----

namespace qv::detail {

void RotateBoxRun(const uint8_t* in, int32_t k, double avail, int32_t end, double need, double footprint,
                  uint8_t* out, int32_t o, int32_t outLength) {
  if (k < 0) return;
  double acc = 0.0;
  while (k <= end) {
    const double v = k < end ? double(in[k]) : 0.0;
    if (need > avail) {
      acc += v * avail;
      need -= avail;
      ++k;
      avail = 1.0;
    } else {
      // Positions only grow: once past the row nothing more lands in it.
      if (uint32_t(o) >= uint32_t(outLength)) return;
      out[o] = Sample((acc + v * need) / footprint);
      ++o;
      acc = 0.0;
      avail -= need;
      need = footprint;
    }
  }
}

}  // namespace qv::detail

// ---- the column pass ----

QVROTATE1STPASSREADER::QVROTATE1STPASSREADER(QVROTATE1STPASS* worksFor, QVREADCONTEXT* input,
                                             int32_t bandIndex, double angle, int16_t mode, int32_t fillValue)
    : QVBANDREADER(worksFor, bandIndex),
      source(input),
      samplingMode(mode),
      length(worksFor->width),
      rows(worksFor->height),
      row(0),
      inputLength(input->width),
      span(0),
      indexTable(nullptr),
      sine(std::sin(angle)),
      step(0.0),
      inputBuffer(nullptr),
      outputBuffer(nullptr),
      outputRow(nullptr),
      state(QVROTATE_READY),
      fill(uint8_t(fillValue)) {
  span = length - Trunc(double(rows) * std::fabs(sine));
  if (span > 0) step = double(inputLength) / double(span);
  outputBuffer = NEWQVBUFFER(length + 4, nullptr);
  if (outputBuffer) outputRow = static_cast<uint8_t*>(outputBuffer->ROW());
  if (samplingMode == kNearest && span > 0) {
    indexTable = static_cast<int32_t*>(qvmalloc(size_t(span) * sizeof(int32_t)));
    if (indexTable) {
      for (int32_t i = 0; i < span; ++i) {
        // A span of more than twice the input (a source one sample long) would take its last
        // entry from one past the input; that entry reads the last sample instead.
        const int32_t entry = Trunc(step * double(i) + 0.5);
        indexTable[i] = entry < inputLength ? entry : inputLength - 1;
      }
    }
  }
}

QVROTATE1STPASSREADER::~QVROTATE1STPASSREADER() {
  if (state != QVROTATE_RELEASED) RELEASE();
}

void QVROTATE1STPASSREADER::RELEASE() {
  delete outputBuffer;
  outputBuffer = nullptr;
  outputRow = nullptr;
  qvfree(indexTable);
  indexTable = nullptr;
  inputBuffer = nullptr;
  state = QVROTATE_RELEASED;
}

bool QVROTATE1STPASSREADER::Ready() const {
  return outputBuffer && (samplingMode != kNearest || span <= 0 || indexTable);
}

QVBUFFER* QVROTATE1STPASSREADER::NEXTROW() {
  if (!outputBuffer) return nullptr;
  source->state = QVCONTEXT_READING;
  QVBANDREADER* reader = source->bandReaders[band];
  inputBuffer = reader ? reader->NEXTROW() : nullptr;
  const auto* in = inputBuffer ? static_cast<const uint8_t*>(inputBuffer->CONSTROW()) : nullptr;
  std::memset(outputRow, fill, size_t(length));
  if (in && span > 0) {
    // The row's offset down the output, never negative: the shear grows from the top for a
    // positive sine and from the bottom otherwise.
    const double d = sine > 0 ? double(row) * sine : double(row - rows) * sine;
    const int32_t o = Trunc(d);
    if (samplingMode == kNearest) {
      for (int32_t i = 0; i < span && int64_t(o) + i < length; ++i) outputRow[o + i] = in[indexTable[i]];
    } else {
      qv::detail::RotateBoxRun(in, 0, 1.0, inputLength, step * (1.0 - (d - double(o))), step, outputRow, o,
                               length);
    }
  }
  ++row;
  return outputBuffer;
}

int32_t QVROTATE1STPASSREADER::ROWSREMAINING() { return rows - row; }

int16_t QVROTATE1STPASSREADER::STATE() { return state; }

QVROTATE1STPASS::QVROTATE1STPASS(QVREADCONTEXT* source, double angle, int16_t samplingMode, QVPIXEL fill)
    : QVREADCONTEXT(1) {
  const QVSIZE size = source->DIMENSIONS();  // (Hin, Win)
  INIT(QVSIZE(size.first, Trunc(FirstPassWidth(size.first, size.second, angle))), source->PIXTYP(),
       source->COLORSPACE(), int16_t(source->bandReaderCount > 1));
  inputs[0] = source;
  for (int32_t i = 0; i < bandReaderCount; ++i)
    SETBANDREADER(i, new QVROTATE1STPASSREADER(this, source, i, angle, samplingMode, fill.value[i]));
}

QVROTATE1STPASS::~QVROTATE1STPASS() {}

// ---- the row pass ----

QVROTATE2NDPASSREADER::QVROTATE2NDPASSREADER(QVROTATE2NDPASS* worksFor, QVREADCONTEXT* input,
                                             int32_t bandIndex, double angle, int16_t mode, int32_t fillValue)
    : QVBANDREADER(worksFor, bandIndex),
      source(input),
      sine(std::sin(angle)),
      cosine(std::cos(angle)),
      samplingMode(mode),
      inputLength(input->width),
      width(worksFor->width),
      rows(worksFor->height),
      leadRow(0),
      tailRow(0),
      row(0),
      inputBuffer(nullptr),
      outputBuffer(nullptr),
      outputRow(nullptr),
      state(QVROTATE_READY),
      fill(uint8_t(fillValue)) {
  const int32_t k = Trunc(double(inputLength) * std::fabs(sine));
  if (sine > 0) {
    tailRow = k;
    leadRow = rows - k - 1;
  } else {
    leadRow = k;
    tailRow = rows - k - 1;
  }
  outputBuffer = NEWQVBUFFER(width + 4, nullptr);
  if (outputBuffer) outputRow = static_cast<uint8_t*>(outputBuffer->ROW());
}

QVROTATE2NDPASSREADER::~QVROTATE2NDPASSREADER() {
  if (state != QVROTATE_RELEASED) RELEASE();
}

void QVROTATE2NDPASSREADER::RESTORE() { row = 0; }

void QVROTATE2NDPASSREADER::RELEASE() {
  delete outputBuffer;
  outputBuffer = nullptr;
  outputRow = nullptr;
  inputBuffer = nullptr;
  state = QVROTATE_RELEASED;
}

bool QVROTATE2NDPASSREADER::Ready() const { return outputBuffer != nullptr; }

QVBUFFER* QVROTATE2NDPASSREADER::NEXTROW() {
  if (!outputBuffer) return nullptr;
  source->state = QVCONTEXT_READING;
  QVBANDREADER* reader = source->bandReaders[band];
  inputBuffer = reader ? reader->NEXTROW() : nullptr;
  const auto* in = inputBuffer ? static_cast<const uint8_t*>(inputBuffer->CONSTROW()) : nullptr;
  std::memset(outputRow, fill, size_t(width));
  const int32_t y = row++;
  if (!in) return outputBuffer;

  // Input position x lands on output position p; from there output = p + (input - x) / cos θ.
  double x = 0.0, p = 0.0;
  if ((sine <= 0 && y < leadRow) || (sine > 0 && y >= leadRow))
    x = double(y - leadRow) * sine;
  else
    p = double(leadRow - y) / cosine * sine;
  int32_t end = inputLength;
  if (!((sine <= 0 && y <= tailRow) || (sine > 0 && y > tailRow)))
    end = Trunc(double(y - tailRow) * sine + double(inputLength));
  if (end > inputLength) end = inputLength;

  int32_t k = Trunc(x);
  double avail = 1.0 - (x - double(k));
  int32_t o = Trunc(p);
  double need = cosine * (1.0 - (p - double(o)));
  if (k < 0) return outputBuffer;
  if (samplingMode != kNearest) {
    qv::detail::RotateBoxRun(in, k, avail, end, need, cosine, outputRow, o, width);
    return outputBuffer;
  }
  // Each output sample takes the input sample in which its footprint ends; one that ends exactly on
  // a sample boundary takes the earlier sample.
  while (k < end) {
    if (need > avail) {
      need -= avail;
      avail = 1.0;
      ++k;
    } else {
      if (uint32_t(o) >= uint32_t(width)) break;
      outputRow[o++] = in[k];
      avail -= need;
      need = cosine;
    }
  }
  return outputBuffer;
}

int32_t QVROTATE2NDPASSREADER::ROWSREMAINING() { return rows - row; }

int16_t QVROTATE2NDPASSREADER::STATE() { return state; }

QVROTATE2NDPASS::QVROTATE2NDPASS(QVREADCONTEXT* source, double angle, int16_t samplingMode, QVPIXEL fill)
    : QVREADCONTEXT(1) {
  const QVSIZE size = source->DIMENSIONS();  // (Hin, Win)
  INIT(QVSIZE(size.first, Trunc(SecondPassWidth(size.first, size.second, angle))), source->PIXTYP(),
       source->COLORSPACE(), int16_t(source->bandReaderCount > 1));
  inputs[0] = source;
  for (int32_t i = 0; i < bandReaderCount; ++i)
    SETBANDREADER(i, new QVROTATE2NDPASSREADER(this, source, i, angle, samplingMode, fill.value[i]));
}

QVROTATE2NDPASS::~QVROTATE2NDPASS() {}

// ---- the operator ----

QVFROTATEREADER::QVFROTATEREADER(QVFROTATE* worksFor, int32_t bandIndex, QVROTATE2NDPASS* secondPass)
    : QVBANDREADER(worksFor, bandIndex), pass(secondPass), state(QVROTATE_READY) {}

QVFROTATEREADER::~QVFROTATEREADER() {
  if (state != QVROTATE_RELEASED) state = QVROTATE_RELEASED;
}

void QVFROTATEREADER::RELEASE() { state = QVROTATE_RELEASED; }

QVBUFFER* QVFROTATEREADER::NEXTROW() {
  pass->state = QVCONTEXT_READING;
  QVBANDREADER* reader = pass->bandReaders[band];
  return reader ? reader->NEXTROW() : nullptr;
}

int32_t QVFROTATEREADER::ROWSREMAINING() {
  QVBANDREADER* reader = pass->bandReaders[band];
  return reader ? reader->ROWSREMAINING() : 0;
}

int16_t QVFROTATEREADER::STATE() { return state; }

QVFROTATE::QVFROTATE(QVREADCONTEXT* input, double angle, int16_t samplingMode, QVPIXEL fill)
    : QVREADCONTEXT(1) {
  BorrowLog log;
  QVREADCONTEXT* transposed = input ? TransposedInput(input, &log) : nullptr;
  QVROTATE2NDPASS* second = transposed ? BuildPasses(transposed, angle, samplingMode, fill) : nullptr;
  bool complete = second != nullptr;
  if (second) {
    INIT(second->DIMENSIONS(), second->PIXTYP(), second->COLORSPACE(), int16_t(second->bandReaderCount > 1));
    for (int32_t i = 0; i < bandReaderCount; ++i) {
      auto* reader = new QVFROTATEREADER(this, i, second);
      if (!reader) complete = false;
      SETBANDREADER(i, reader);
    }
  }
  if (!complete) {
    // The input stays its caller's, rewound when the copy had started it.
    delete second;
    if (log.started) input->RESTORE();
    return;
  }
  inputs[0] = second;
  delete input;  // after everything that could read its store
}

QVFROTATE::~QVFROTATE() {}

QVF* NEWQVFROTATE(QVF* input, double angle, int16_t samplingMode, const QVPIXEL& fill) {
  QVREADCONTEXT* source = input ? input->CASTTOREADCONTEXT() : nullptr;
  if (!source || !Accepted(*source, angle)) return nullptr;
  auto* rotate = new QVFROTATE(source, angle, samplingMode, fill);
  if (!rotate) return nullptr;
  if (!rotate->inputs[0]) {
    delete rotate;  // it holds nothing of the input
    return nullptr;
  }
  return rotate;
}
