// Read contexts: the row-source protocol every source of the library follows. A context is
// described by INIT, starts its band readers, its internal pipeline and its inputs on first use,
// answers band reader 0's rows, rewinds itself after the last row, and destroys what it owns.
#include "qv/qvf.h"

namespace {

constexpr int32_t kSlots = 4;

int32_t ClampSlots(int32_t n) { return n < 0 ? 0 : (n > kSlots ? kSlots : n); }

bool SameSpace(const HUSPACE& a, const HUSPACE& b) {
  if (!a.REP() || !b.REP()) return a.REP() == b.REP();
  return a->EQUAL(b.REP()) != 0;
}

}  // namespace

QVF::~QVF() {}

QVBANDREADER::~QVBANDREADER() {}
void QVBANDREADER::START(int16_t) {}
void QVBANDREADER::RESTORE() {}
void QVBANDREADER::RELEASE() {}
void QVBANDREADER::SPARE1() {}
void QVBANDREADER::SPARE2() {}

QVREADCONTEXT::QVREADCONTEXT(int32_t numberOfInputs)
    : height(0),
      width(0),
      bandReaders{nullptr, nullptr, nullptr, nullptr},
      bandReaderCount(0),
      state(QVCONTEXT_CONSTRUCTED),
      inputs{nullptr, nullptr, nullptr, nullptr},
      inputCount(ClampSlots(numberOfInputs)),
      sizeCache(),
      pixTyp(0),
      colorSpace(HUNONE),
      bitsPerElement(0),
      startMode(2) {}

QVREADCONTEXT::~QVREADCONTEXT() {
  // Every slot still holding something is destroyed, also past a count that a later INIT lowered,
  // so nothing handed over is left behind.
  for (QVBANDREADER*& reader : bandReaders) {
    delete reader;
    reader = nullptr;
  }
  for (QVREADCONTEXT*& input : inputs) {
    delete input;
    input = nullptr;
  }
}

void QVREADCONTEXT::INIT(QVSIZE size, const QVPIXTYP& type, const HUSPACE& space, int16_t banded) {
  height = size.first;
  width = size.second;
  pixTyp = type;
  if (!SameSpace(colorSpace, space)) colorSpace = space;
  const QVPIXTYPINFO& info = qv::PixTypInfo(type);
  bandReaderCount = banded ? ClampSlots(info.bands) : 1;
  state = QVCONTEXT_INITIALISED;
  bitsPerElement = banded ? info.bitsPerBand : info.bitsPerPixel;
}

void QVREADCONTEXT::SETBANDREADER(int32_t index, QVBANDREADER* reader) {
  if (index < 0 || index >= kSlots) {
    delete reader;  // handed over, but there is no slot to keep it in
    return;
  }
  bandReaders[index] = reader;
}

const QVSIZE& QVREADCONTEXT::SIZE() {
  sizeCache = QVSIZE(width, height);
  return sizeCache;
}

const QVPIXTYP& QVREADCONTEXT::PIXTYP() { return pixTyp; }

const HUSPACE& QVREADCONTEXT::COLORSPACE() { return colorSpace; }

void QVREADCONTEXT::SETCOLORSPACE(const HUSPACE& space) {
  if (!SameSpace(colorSpace, space)) colorSpace = space;
}

int32_t QVREADCONTEXT::BYTESPERROW() {
  return qv::PaddedRowBytes(width, qv::PixTypInfo(pixTyp).bitsPerPixel);
}

const void* QVREADCONTEXT::GETNEXTROW() {
  if (state == QVCONTEXT_CONSTRUCTED || !bandReaders[0]) return nullptr;
  if (state == QVCONTEXT_INITIALISED) START(1);
  if (ROWSREMAINING() == 0) RESTORE();  // reading past the last row starts over
  state = QVCONTEXT_READING;
  QVBUFFER* row = bandReaders[0]->NEXTROW();
  return row ? row->CONSTROW() : nullptr;
}

void QVREADCONTEXT::RESTORE() {
  for (int32_t i = 0; i < bandReaderCount; ++i)
    if (bandReaders[i]) bandReaders[i]->RESTORE();
  state = QVCONTEXT_STARTED;
  for (int32_t i = 0; i < inputCount; ++i)
    if (inputs[i]) inputs[i]->RESTORE();
}

int32_t QVREADCONTEXT::ROWSREMAINING() { return bandReaders[0] ? bandReaders[0]->ROWSREMAINING() : 0; }

QVREADCONTEXT* QVREADCONTEXT::CASTTOREADCONTEXT() { return this; }

void QVREADCONTEXT::START(int16_t mode) {
  startMode = mode;
  for (int32_t i = 0; i < bandReaderCount; ++i)
    if (bandReaders[i]) bandReaders[i]->START(mode);
  state = QVCONTEXT_STARTED;
  if (HASPIPELINE()) {
    if (QVREADCONTEXT* pipeline = PIPELINE()) pipeline->START(mode);
  }
  for (int32_t i = 0; i < inputCount; ++i)
    if (inputs[i]) inputs[i]->START(mode);
}

void QVREADCONTEXT::FINISH() {}
int16_t QVREADCONTEXT::READSSTORE() { return 0; }
int16_t QVREADCONTEXT::HASPIPELINE() { return 0; }
QVREADCONTEXT* QVREADCONTEXT::PIPELINE() { return nullptr; }
QVRECT QVREADCONTEXT::RECT() { return QVRECT(0, 0, 0, 0); }
void QVREADCONTEXT::SPARE1() {}
void QVREADCONTEXT::SPARE2() {}
int32_t QVREADCONTEXT::SPARE3() { return 0; }
void QVREADCONTEXT::ADOPTSTORE() {}
