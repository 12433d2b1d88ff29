// Diffusion entry, halftone and ordered dither. NEWQVFDIFFUSE decides what a source needs to reach a
// space of few colours and hands the diffusion itself to the colour conversion's engines; the
// halftone read context forwards the serpentine one-bit diffusion. NEWQVFORDEREDDITHER builds a read
// context whose band reader compares each pixel with a dither matrix through tables made once per
// operator: a threshold per gray value for two entries, a level and a count per band value for
// ramps and cubes.
#include <cstring>

#include "convertsteps.h"
#include "qv/qvconvert.h"
#include "qv/qvdiffuse.h"

namespace {

constexpr int16_t kReaderConstructed = 1;
constexpr int16_t kReaderReady = 2;
constexpr int16_t kReaderReleased = 5;

// Sides of matrices a caller may give: n × n thresholds must fit a gray value's 256 steps for two
// entries; the levels reader keeps n in 16 bits.
constexpr int32_t kLargestBitonalSide = 16;
constexpr int32_t kLargestLevelsSide = 32767;

int16_t KindOf(const HUSPACE& space) { return space.REP() ? space->KIND() : int16_t(-1); }

bool SameSpace(const HUSPACE& a, const HUSPACE& b) {
  if (!a.REP() || !b.REP()) return a.REP() == b.REP();
  return a->EQUAL(b.REP()) != 0;
}

bool TwoEntry(const HUSPACE& space) { return space.REP() && space->ISTWOENTRY(); }

// A source of two colours: one-bit pixels, or a space of exactly two entries.
bool TwoColours(QVF* source) {
  const HUSPACE& space = source->COLORSPACE();
  return source->PIXTYP().code == 1 || (space.REP() && space->ENTRYCOUNT() == 2);
}

QVREADCONTEXT* ContextOf(QVF* converted) { return converted ? converted->CASTTOREADCONTEXT() : nullptr; }

// Undoes what QVCONVERTINPUT made of source: a relabelled source gets its own space back; a stage
// built over it lets go of it and is destroyed, so the source is the caller's again.
void GiveBack(QVREADCONTEXT* converted, QVREADCONTEXT* source, const HUSPACE& sourceSpace) {
  if (!converted || !source) return;
  if (converted == source) {
    source->SETCOLORSPACE(sourceSpace);
    return;
  }
  for (QVREADCONTEXT* stage = converted; stage; stage = stage->inputs[0]) {
    if (stage->inputs[0] != source) continue;
    stage->inputs[0] = nullptr;
    if (auto* converter = dynamic_cast<QVIMAGECOLORCONVERT*>(stage)) converter->input = nullptr;
    delete converted;
    return;
  }
}

// The remainder of value / n in 0 .. n - 1, also for negative values.
int32_t Phase(int32_t value, int32_t n) {
  int32_t r = value % n;
  return r < 0 ? r + n : r;
}

// The matrix side a reader uses: the caller's n with the caller's matrix, else 2, 4, 8 or 16.
int32_t BayerSide(int32_t n) { return n == 2 || n == 4 || n == 8 || n == 16 ? n : 8; }

}  // namespace

int32_t* QVBAYERMATRIX(int32_t n) {
  if (n < 1 || n > 256) return nullptr;
  auto* matrix = static_cast<int32_t*>(qvmalloc(size_t(n) * size_t(n) * sizeof(int32_t)));
  if (!matrix) return nullptr;
  int32_t halvings = 0;
  for (int32_t m = n; m > 1; m >>= 1) ++halvings;
  for (int32_t row = 0; row < n; ++row)
    for (int32_t column = 0; column < n; ++column) {
      uint32_t y = uint32_t(row), x = uint32_t(column), v = 0;
      for (int32_t k = 0; k < halvings; ++k) {
        v = (v << 2) | (((y ^ x) & 1u) << 1) | (y & 1u);
        y >>= 1;
        x >>= 1;
      }
      matrix[row * n + column] = int32_t(v);
    }
  return matrix;
}

// ---- halftone ----

// Hands on the rows of the one-bit source unchanged.
class QVHALFTONEREADER : public QVBANDREADER {
 public:
  QVHALFTONEREADER(QVFHALFTONE* context, QVREADCONTEXT* from, int32_t bandIndex)
      : QVBANDREADER(context, bandIndex), source(from), state(kReaderConstructed) {}
  ~QVHALFTONEREADER() override {
    if (state != kReaderReleased) QVHALFTONEREADER::RELEASE();
  }

  void START(int16_t) override { state = kReaderReady; }
  void RELEASE() override { state = kReaderReleased; }
  QVBUFFER* NEXTROW() override {
    QVBANDREADER* reader = Reader();
    if (!reader) return nullptr;
    source->state = QVCONTEXT_READING;
    return reader->NEXTROW();
  }
  int32_t ROWSREMAINING() override {
    QVBANDREADER* reader = Reader();
    return reader ? reader->ROWSREMAINING() : 0;
  }
  int16_t STATE() override { return state; }

  QVBANDREADER* Reader() const {
    return source && band >= 0 && band < 4 ? source->bandReaders[band] : nullptr;
  }

  QVREADCONTEXT* source;
  int16_t state;  // 1 constructed, 2 started, 5 released
};

QVFHALFTONE::QVFHALFTONE(QVREADCONTEXT* source) : QVREADCONTEXT(1) {
  if (!source) return;
  INIT(source->DIMENSIONS(), QVPIXTYP(1), HUBITONAL, 0);
  QVREADCONTEXT* forwarded = source;
  if (KindOf(source->COLORSPACE()) != HUKIND_BITONAL) {
    auto* converter = new QVIMAGECOLORCONVERT(source, QVPIXTYP(1), HUBITONAL, 0);
    if (converter && !qv::detail::HasEveryBandReader(*converter)) {
      converter->inputs[0] = nullptr;
      converter->input = nullptr;
      delete converter;
      converter = nullptr;
    }
    forwarded = converter;
  }
  if (!forwarded) return;
  SETBANDREADER(0, new QVHALFTONEREADER(this, forwarded, 0));
  inputs[0] = forwarded;
}

QVFHALFTONE::~QVFHALFTONE() {}

// ---- ordered dither ----

namespace {

// What both dither readers share: the matrix (the caller's, or a Bayer matrix they make), the
// phase origin read at the first row of a pass, and the walk of matrix positions along a row.
struct MatrixChoice {
  const int32_t* inUse;
  int32_t side;
};

MatrixChoice ChooseMatrix(int32_t n, const int32_t* callers) {
  if (callers) return MatrixChoice{callers, n};
  int32_t side = BayerSide(n);
  return MatrixChoice{QVBAYERMATRIX(side), side};
}

// Frees the matrix in use when the reader made it.
void DropMatrix(const int32_t*& inUse, const int32_t* callers) {
  if (inUse != callers) qvfree(const_cast<int32_t*>(inUse));
  inUse = nullptr;
}

QVSIZE PhaseOf(const QVSIZE* origin, int32_t n) {
  QVSIZE at = origin ? *origin : QVSIZE(0, 0);
  return QVSIZE(Phase(at.first, n), Phase(at.second, n));
}

// The matrix row of output row rows (counted from the first row of the pass).
int32_t MatrixRow(uint32_t rows, int32_t phaseY, int32_t n) {
  return int32_t((uint64_t(rows) + uint64_t(phaseY)) % uint64_t(n));
}

}  // namespace

// Two entries: a pixel of gray v gives index 1 where the matrix value is at most T[v].
class QVDITHERBITONALREADER : public QVBANDREADER {
 public:
  QVDITHERBITONALREADER(QVFORDEREDDITHER* context, QVREADCONTEXT* from, int32_t bandIndex, int32_t n,
                        const QVSIZE* phaseOrigin, const int32_t* matrix)
      : QVBANDREADER(context, bandIndex),
        source(from),
        output(nullptr),
        outRow(nullptr),
        origin(phaseOrigin),
        rowCounter(0),
        callersMatrix(matrix),
        matrixInUse(nullptr),
        width(from->width),
        side(0),
        phaseX(0),
        phaseY(0),
        firstRow(1),
        state(kReaderReady) {
    MatrixChoice choice = ChooseMatrix(n, matrix);
    matrixInUse = choice.inUse;
    side = choice.side;
    // The factory refuses matrices of more than 256 values, so the step is at least 1; a reader
    // built directly over a larger one still never divides by zero.
    int64_t values = int64_t(side) * side;
    int32_t step = values > 0 && values <= 256 ? int32_t(256 / values) : 1;
    thresholds[0] = -1;
    for (int32_t v = 1; v < 256; ++v) thresholds[v] = v / step;
    output = qv::detail::NewRow(qv::detail::PackedBytes(width));
    if (output) outRow = static_cast<uint8_t*>(output->ROW());
  }
  ~QVDITHERBITONALREADER() override {
    if (state != kReaderReleased) QVDITHERBITONALREADER::RELEASE();
  }

  bool Ready() const { return output && matrixInUse && side > 0 && width >= 0; }

  void RESTORE() override {
    rowCounter = 0;
    firstRow = 1;
  }
  void RELEASE() override {
    delete output;
    output = nullptr;
    outRow = nullptr;
    DropMatrix(matrixInUse, callersMatrix);
    state = kReaderReleased;
  }
  QVBUFFER* NEXTROW() override {
    if (state == kReaderReleased || !Ready()) return nullptr;
    if (firstRow) {
      QVSIZE phase = PhaseOf(origin, side);
      phaseX = phase.first;
      phaseY = phase.second;
      firstRow = 0;
    }
    QVBANDREADER* reader = Reader();
    if (!reader) return nullptr;
    source->state = QVCONTEXT_READING;
    const uint8_t* in = qv::detail::RowOf(reader->NEXTROW(), width);
    if (!in) return nullptr;

    const int32_t* matrixRow = matrixInUse + int64_t(MatrixRow(rowCounter, phaseY, side)) * side;
    int32_t x = phaseX;
    std::memset(outRow, 0, size_t(qv::detail::PackedBytes(width)));
    for (int32_t i = 0; i < width; ++i) {
      if (matrixRow[x] <= thresholds[in[i]]) outRow[i >> 3] |= uint8_t(0x80 >> (i & 7));
      if (++x == side) x = 0;
    }
    ++rowCounter;
    return output;
  }
  int32_t ROWSREMAINING() override {
    QVBANDREADER* reader = Reader();
    return reader ? reader->ROWSREMAINING() : 0;
  }
  int16_t STATE() override { return state; }

  QVBANDREADER* Reader() const {
    return source && band >= 0 && band < 4 ? source->bandReaders[band] : nullptr;
  }

  QVREADCONTEXT* source;
  QVBUFFER* output;  // (width + 7) / 8 bytes, owned
  uint8_t* outRow;
  const QVSIZE* origin;  // the caller's (x, y)
  uint32_t rowCounter;
  const int32_t* callersMatrix;  // or null
  const int32_t* matrixInUse;    // the caller's, or a Bayer matrix the reader made
  int32_t width;
  int32_t side;
  int32_t phaseX;
  int32_t phaseY;
  int16_t firstRow;
  int32_t thresholds[256];
  int16_t state;
};

// Ramps and cubes: per band value, the level at or below it and how many of the n × n matrix
// positions move it up to the next level.
class QVDITHERLEVELSREADER : public QVBANDREADER {
 public:
  struct Record {
    int32_t contribution;  // to the output index
    int32_t count;         // matrix values below it step up one level
  };

  QVDITHERLEVELSREADER(QVFORDEREDDITHER* context, QVREADCONTEXT* from, int32_t bandIndex,
                       const HUSPACE& target, int32_t n, const QVSIZE* phaseOrigin, const int32_t* matrix)
      : QVBANDREADER(context, bandIndex),
        source(from),
        output(nullptr),
        outRow(nullptr),
        origin(phaseOrigin),
        rowCounter(0),
        callersMatrix(matrix),
        matrixInUse(nullptr),
        width(from->width),
        side(0),
        levels0(0),
        levels01(0),
        phaseX(0),
        phaseY(0),
        firstRow(1),
        state(kReaderReady),
        rampDimensions(target.REP() ? int16_t(target->RAMPDIMENSIONS()) : int16_t(0)) {
    MatrixChoice choice = ChooseMatrix(n, matrix);
    matrixInUse = choice.inUse;
    side = choice.side;
    std::memset(tables, 0, sizeof tables);
    const uint32_t* levelCounts = target.REP() ? target->LEVELS() : nullptr;
    if (levelCounts) {
      levels0 = int32_t(levelCounts[0]);
      levels01 = int32_t(levelCounts[0] * levelCounts[1]);
      int32_t first = target->FIRSTINDEX();
      BuildTable(target, 0, levels0, 1, first);
      if (rampDimensions == 3) {
        BuildTable(target, 1, int32_t(levelCounts[1]), levels0, 0);
        BuildTable(target, 2, int32_t(levelCounts[2]), levels01, 0);
      }
    }
    output = qv::detail::NewRow(width);
    if (output) outRow = static_cast<uint8_t*>(output->ROW());
  }
  ~QVDITHERLEVELSREADER() override {
    if (state != kReaderReleased) QVDITHERLEVELSREADER::RELEASE();
  }

  bool Ready() const { return output && matrixInUse && side > 0 && width >= 0; }
  bool Cube() const { return rampDimensions > 1; }

  // Band b's table over the values 0 .. 255 in one pass: a value between levels j and j + 1 is
  // level j, stepped up where the matrix value is below its share of the way to level j + 1.
  void BuildTable(const HUSPACE& target, int32_t b, int32_t levelCount, int32_t stride, int32_t first) {
    Record* table = tables[b];
    const double positions = double(int64_t(side) * side);
    auto contribution = [&](int32_t level) {
      return b == 0 ? first + level : int32_t(int64_t(level) * stride);
    };
    int32_t v = 0;
    for (int32_t j = 0; j + 1 < levelCount && v < 256; ++j) {
      int32_t low = target->BANDVALUE(b, j), high = target->BANDVALUE(b, j + 1);
      for (; v < 256 && v <= high; ++v) {
        int32_t count = 0;
        // Two levels of one value have no way between them: the value is that level.
        if (v >= low && high != low) count = int32_t(positions * double(v - low) / double(high - low) + 0.5);
        table[v] = Record{contribution(j), count};
      }
    }
    for (; v < 256; ++v) table[v] = Record{contribution(levelCount - 1), 0};
  }

  void RESTORE() override {
    rowCounter = 0;
    firstRow = 1;
  }
  void RELEASE() override {
    delete output;
    output = nullptr;
    outRow = nullptr;
    DropMatrix(matrixInUse, callersMatrix);
    state = kReaderReleased;
  }
  QVBUFFER* NEXTROW() override {
    if (state == kReaderReleased || !Ready()) return nullptr;
    if (firstRow) {
      QVSIZE phase = PhaseOf(origin, side);
      phaseX = phase.first;
      phaseY = phase.second;
      firstRow = 0;
    }
    QVBANDREADER* reader = Reader();
    if (!reader) return nullptr;
    source->state = QVCONTEXT_READING;
    const uint8_t* in = qv::detail::RowOf(reader->NEXTROW(), Cube() ? int64_t(width) * 4 : int64_t(width));
    if (!in) return nullptr;

    const int32_t* matrixRow = matrixInUse + int64_t(MatrixRow(rowCounter, phaseY, side)) * side;
    int32_t x = phaseX;
    if (!Cube()) {
      for (int32_t i = 0; i < width; ++i) {
        const Record& r = tables[0][in[i]];
        outRow[i] = uint8_t(matrixRow[x] < r.count ? r.contribution + 1 : r.contribution);
        if (++x == side) x = 0;
      }
    } else {
      for (int32_t i = 0; i < width; ++i) {
        const uint8_t* pixel = in + int64_t(i) * 4;
        const Record& r0 = tables[0][pixel[0]];
        const Record& r1 = tables[1][pixel[1]];
        const Record& r2 = tables[2][pixel[2]];
        int32_t m = matrixRow[x];
        uint32_t sum = uint32_t(r0.contribution) + uint32_t(r1.contribution) + uint32_t(r2.contribution);
        if (m < r0.count) sum += 1u;
        if (m < r1.count) sum += uint32_t(levels0);
        if (m < r2.count) sum += uint32_t(levels01);
        outRow[i] = uint8_t(sum);
        if (++x == side) x = 0;
      }
    }
    ++rowCounter;
    return output;
  }
  int32_t ROWSREMAINING() override {
    QVBANDREADER* reader = Reader();
    return reader ? reader->ROWSREMAINING() : 0;
  }
  int16_t STATE() override { return state; }

  QVBANDREADER* Reader() const { return source && source->bandReaders[0] ? source->bandReaders[0] : nullptr; }

  QVREADCONTEXT* source;
  QVBUFFER* output;  // width bytes, owned
  uint8_t* outRow;
  const QVSIZE* origin;
  uint32_t rowCounter;
  const int32_t* callersMatrix;
  const int32_t* matrixInUse;
  int32_t width;
  int32_t side;
  int32_t levels0;   // L0
  int32_t levels01;  // L0 × L1
  int32_t phaseX;
  int32_t phaseY;
  int16_t firstRow;
  Record tables[3][256];
  int16_t state;
  int16_t rampDimensions;
};

QVFORDEREDDITHER::QVFORDEREDDITHER(QVREADCONTEXT* source, const HUSPACE& target, int32_t n,
                                   const QVSIZE* origin, const int32_t* matrix)
    : QVREADCONTEXT(1) {
  if (!source || !target.REP()) return;
  const bool twoEntry = target->ISTWOENTRY() != 0;
  int32_t dimensions = target->RAMPDIMENSIONS();
  QVREADCONTEXT* r = source;
  if (twoEntry || dimensions == 1) {
    r = ContextOf(QVCONVERTINPUT(source, 2, HUKIND_GRAY, 0));  // 8-bit gray
  } else if (dimensions == 3) {
    r = ContextOf(QVCONVERTINPUT(source, 3, HUKIND_RGB, 0));
  }
  if (!r) {
    INIT(source->DIMENSIONS(), QVPIXTYP(twoEntry ? 1 : 2), target, 0);
    return;
  }
  INIT(r->DIMENSIONS(), QVPIXTYP(twoEntry ? 1 : 2), target, 0);
  QVBANDREADER* reader = nullptr;
  if (twoEntry) {
    auto* bitonal = new QVDITHERBITONALREADER(this, r, 0, n, origin, matrix);
    if (bitonal && !bitonal->Ready()) {
      delete bitonal;
      bitonal = nullptr;
    }
    reader = bitonal;
  } else {
    auto* levels = new QVDITHERLEVELSREADER(this, r, 0, target, n, origin, matrix);
    if (levels && !levels->Ready()) {
      delete levels;
      levels = nullptr;
    }
    reader = levels;
  }
  SETBANDREADER(0, reader);
  inputs[0] = r;
}

QVFORDEREDDITHER::~QVFORDEREDDITHER() {}

// ---- the factories ----

namespace {

// The answer for a source that already has the target's space or only two colours; null in
// `handled` when the source needs the operator itself.
QVF* TwoColourAnswer(QVF* source, const HUSPACE& target, bool& handled) {
  handled = true;
  if (SameSpace(target, source->COLORSPACE())) return source;
  if (TwoColours(source)) {
    if (TwoEntry(target)) {
      source->SETCOLORSPACE(target);
      return source;
    }
    return NEWQVFCONVERT(source, target, QVPIXTYP(0));
  }
  handled = false;
  return nullptr;
}

// Destroys an operator that could not be completed, handing its source back to the caller.
void Abandon(QVREADCONTEXT* op, QVREADCONTEXT* source, const HUSPACE& sourceSpace) {
  QVREADCONTEXT* converted = op->inputs[0];
  op->inputs[0] = nullptr;
  // The band reader reads the converted source, so it goes before it.
  delete op->bandReaders[0];
  op->bandReaders[0] = nullptr;
  GiveBack(converted, source, sourceSpace);
  delete op;
}

}  // namespace

QVF* NEWQVFDIFFUSE(QVF* source, const HUSPACE& target) {
  QVREADCONTEXT* context = source ? source->CASTTOREADCONTEXT() : nullptr;
  if (!context || !target.REP()) return nullptr;
  bool handled = false;
  QVF* answer = TwoColourAnswer(source, target, handled);
  if (handled) return answer;

  const HUSPACE sourceSpace = context->COLORSPACE();  // a counted copy, to undo a relabelling
  if (target->ISTWOENTRY()) {
    auto* halftone = new QVFHALFTONE(context);
    if (!halftone) return nullptr;
    if (!halftone->inputs[0] || !halftone->bandReaders[0]) {
      Abandon(halftone, context, sourceSpace);
      return nullptr;
    }
    return halftone;
  }

  // The diffusion steps write 8-bit indexes into the target's entries.
  if (!QVPIXTYPISCOMPATIBLE(QVPIXTYP(2), target)) return nullptr;
  QVREADCONTEXT* r = context;
  if (target->RAMPDIMENSIONS() == 1) {
    r = ContextOf(QVCONVERTINPUT(context, 2, HUKIND_GRAY, 0));
  } else if (sourceSpace.REP() && sourceSpace->ISGRAYMAP()) {
    r = ContextOf(QVCONVERTINPUT(context, 3, HUKIND_RGB, 0));
  }
  if (!r) return nullptr;
  auto* converter = new QVIMAGECOLORCONVERT(r, QVPIXTYP(2), target, 0);
  if (!converter || !qv::detail::HasEveryBandReader(*converter)) {
    if (converter) {
      converter->inputs[0] = nullptr;
      converter->input = nullptr;
      delete converter;
    }
    GiveBack(r, context, sourceSpace);
    return nullptr;
  }
  return converter;
}

QVF* NEWQVFORDEREDDITHER(QVF* source, const HUSPACE& target, int32_t n, const QVSIZE* origin,
                         const int32_t* matrix) {
  QVREADCONTEXT* context = source ? source->CASTTOREADCONTEXT() : nullptr;
  if (!context || !target.REP()) return nullptr;
  bool handled = false;
  QVF* answer = TwoColourAnswer(source, target, handled);
  if (handled) return answer;

  const bool twoEntry = target->ISTWOENTRY() != 0;
  int32_t dimensions = target->RAMPDIMENSIONS();
  // Free tables and named spaces have no levels to dither between.
  if (!twoEntry && dimensions != 1 && dimensions != 3) return nullptr;
  if (matrix && (n < 1 || n > (twoEntry ? kLargestBitonalSide : kLargestLevelsSide))) return nullptr;

  const HUSPACE sourceSpace = context->COLORSPACE();
  auto* dither = new QVFORDEREDDITHER(context, target, n, origin, matrix);
  if (!dither) return nullptr;
  if (!dither->inputs[0] || !dither->bandReaders[0]) {
    Abandon(dither, context, sourceSpace);
    return nullptr;
  }
  return dither;
}
