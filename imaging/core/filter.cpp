// The filter base: a QVFILTER forwards the row-source operations to its adapter IQVFILTER, a read
// context whose band reader counts rows down and calls the filter's PROCESSROW. Inputs are brought
// into the form the filter wants through QVCONVERTINPUT when they are connected. Filter and
// adapter destroy each other exactly once, whichever of them is deleted first.
#include "qv/qvconvert.h"
#include "qv/qvfilter.h"

namespace {

// What a filter without an adapter answers.
const QVSIZE kNoSize;
const QVPIXTYP kNoType;

}  // namespace

// ---- the filter ----

QVFILTER::QVFILTER(int32_t numberOfInputs) : adapter(nullptr), adapterContext(nullptr) {
  adapter = new IQVFILTER(this, numberOfInputs);
  if (adapter) adapterContext = adapter->CASTTOREADCONTEXT();
}

QVFILTER::~QVFILTER() {
  if (IQVFILTER* own = adapter) {
    adapter = nullptr;
    adapterContext = nullptr;
    own->owningFilter = nullptr;  // so the adapter does not destroy this filter again
    delete own;
  }
}

const QVSIZE& QVFILTER::SIZE() { return adapter ? adapter->SIZE() : kNoSize; }
const QVPIXTYP& QVFILTER::PIXTYP() { return adapter ? adapter->PIXTYP() : kNoType; }
const HUSPACE& QVFILTER::COLORSPACE() { return adapter ? adapter->COLORSPACE() : HUNONE; }
void QVFILTER::SETCOLORSPACE(const HUSPACE& space) {
  if (adapter) adapter->SETCOLORSPACE(space);
}
int32_t QVFILTER::BYTESPERROW() { return adapter ? adapter->BYTESPERROW() : 0; }
const void* QVFILTER::GETNEXTROW() { return adapter ? adapter->GETNEXTROW() : nullptr; }
void QVFILTER::RESTORE() {
  if (adapter) adapter->RESTORE();
}
int32_t QVFILTER::ROWSREMAINING() { return adapter ? adapter->ROWSREMAINING() : 0; }
QVREADCONTEXT* QVFILTER::CASTTOREADCONTEXT() { return adapter ? adapter->CASTTOREADCONTEXT() : nullptr; }

void QVFILTER::PROCESSRESTORE() {}

void QVFILTER::INIT(const QVSIZE& size, const QVPIXTYP& type, const HUSPACE& space) {
  if (!adapter) return;
  adapter->INIT(size.TRANSPOSED(), type, space, 0);
  auto* reader = new QVFILTERBANDREADER(this, SIZE().HEIGHT());
  delete adapter->bandReaders[0];  // a second INIT replaces the reader of the first
  adapter->bandReaders[0] = nullptr;
  adapter->SETBANDREADER(0, reader);
}

void QVFILTER::CONNECTINPUT(int32_t i, QVF* input, const QVPIXTYP& type, const HUSPACE& space) {
  if (!adapter || i < 0 || i >= adapter->inputCount) return;
  QVREADCONTEXT* source = input ? input->CASTTOREADCONTEXT() : nullptr;
  int16_t kind = space.REP() ? space->KIND() : int16_t(-1);
  QVF* connected = source ? QVCONVERTINPUT(source, type, kind, 0) : nullptr;
  adapter->inputs[i] = connected ? connected->CASTTOREADCONTEXT() : nullptr;
}

int32_t QVFILTER::NUMINPUTS() const { return adapter ? adapter->inputCount : 0; }

QVF* QVFILTER::INPUT(int32_t i) const {
  if (!adapter || i < 0 || i >= adapter->inputCount) return nullptr;
  return adapter->inputs[i];
}

int32_t QVFILTER::INPUTROWSREMAINING(int32_t i) {
  QVREADCONTEXT* input = static_cast<QVREADCONTEXT*>(INPUT(i));
  if (!input || !input->bandReaders[0]) return 0;
  return input->bandReaders[0]->ROWSREMAINING();
}

const QVBUFFER* QVFILTER::GETNEXTINPUTROW(int32_t i) {
  QVREADCONTEXT* input = static_cast<QVREADCONTEXT*>(INPUT(i));
  if (!input || !input->bandReaders[0]) return nullptr;
  input->state = QVCONTEXT_READING;
  return input->bandReaders[0]->NEXTROW();
}

// ---- the adapter ----

IQVFILTER::IQVFILTER(QVFILTER* owner, int32_t numberOfInputs)
    : QVREADCONTEXT(numberOfInputs), owningFilter(owner) {}

IQVFILTER::~IQVFILTER() {
  if (QVFILTER* own = owningFilter) {
    owningFilter = nullptr;
    own->adapter = nullptr;  // so the filter does not destroy this adapter again
    own->adapterContext = nullptr;
    delete own;
  }
  // The read context part then destroys the band reader and the inputs.
}

// ---- the adapter's band reader ----

QVFILTERBANDREADER::QVFILTERBANDREADER(QVFILTER* worksFor, int32_t rows)
    : QVBANDREADER(worksFor, 0), filter(worksFor), rowsRemaining(rows), state(1) {}

void QVFILTERBANDREADER::START(int16_t) { state = 2; }

void QVFILTERBANDREADER::RESTORE() {
  rowsRemaining = filter->SIZE().HEIGHT();
  filter->PROCESSRESTORE();
  state = 2;
}

QVBUFFER* QVFILTERBANDREADER::NEXTROW() {
  --rowsRemaining;
  // Buffers pass between stages as non-const; the filter only promises not to change its own.
  return const_cast<QVBUFFER*>(filter->PROCESSROW());
}

int32_t QVFILTERBANDREADER::ROWSREMAINING() { return rowsRemaining; }
int16_t QVFILTERBANDREADER::STATE() { return state; }
