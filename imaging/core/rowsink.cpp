// Row sinks: the fan-out sink pulls each row of its source once and has every output (one tile
// writer per plane of a store) write it; the store's sink keeps the target rectangle, its walk
// and the write mode that its tile writers read. A sink that could not get all its outputs, or
// that has no source, is never driven: it reports no rows remaining and writes nothing.
#include "qv/qvimgstore.h"
#include "qv/qvrowsink.h"
#include "qv/qvtilegrid.h"

namespace {

constexpr uint32_t kMaxOutputs = 4;

uint32_t ClampOutputs(uint32_t n) { return n > kMaxOutputs ? kMaxOutputs : n; }

}  // namespace

// ---- QVROWSINK ----

QVROWSINK::~QVROWSINK() {}
void QVROWSINK::START(int16_t) {}
void QVROWSINK::SPARE1() {}

// ---- QVFANOUTSINK ----

QVFANOUTSINK::QVFANOUTSINK(uint32_t count, int32_t rowCount, int32_t columnCount)
    : outputs{nullptr, nullptr, nullptr, nullptr},
      source(nullptr),
      outputCount(ClampOutputs(count)),
      rows(rowCount),
      columns(columnCount),
      state(QVSINK_CONSTRUCTED),
      mode(2),
      currentOutput(0),
      currentRows{nullptr, nullptr, nullptr, nullptr} {}

QVFANOUTSINK::~QVFANOUTSINK() {
  for (QVROWSINK*& output : outputs) {
    delete output;
    output = nullptr;
  }
  delete source;
  source = nullptr;
}

int16_t QVFANOUTSINK::COMPLETE() const {
  if (outputCount == 0) return 0;
  for (uint32_t i = 0; i < outputCount; ++i)
    if (!outputs[i]) return 0;
  return 1;
}

QVBUFFER* QVFANOUTSINK::CURRENTROW(int32_t output) const {
  if (output < 0 || uint32_t(output) >= outputCount) return nullptr;
  return currentRows[output];
}

void QVFANOUTSINK::SETMODE(int16_t newMode) {
  mode = newMode;
  for (uint32_t i = 0; i < outputCount; ++i)
    if (outputs[i]) outputs[i]->START(newMode);
  state = QVSINK_STARTED;
  if (source) source->START(newMode);
}

int32_t QVFANOUTSINK::ROWSREMAINING() {
  if (mode != 1 || !source || !COMPLETE() || !source->bandReaders[0]) return 0;
  int32_t fromSource = source->bandReaders[0]->ROWSREMAINING();
  int32_t fromTarget = outputs[0]->ROWSREMAINING();
  return fromSource < fromTarget ? fromSource : fromTarget;
}

void QVFANOUTSINK::PUTROW() {
  // Only mode 1 is driven, and only a sink that has everything it writes with.
  if (mode != 1 || !source || !COMPLETE()) return;
  state = QVSINK_WRITING;
  // A banded source gives each plane the row of its own band reader; any other source gives one
  // row to every output, pulled once so that its readers stay in step.
  const bool banded = source->bandReaderCount > 1;
  QVBUFFER* shared = nullptr;
  if (!banded && source->bandReaders[0]) shared = source->bandReaders[0]->NEXTROW();
  for (uint32_t i = 0; i < outputCount; ++i) {
    if (banded) {
      QVBANDREADER* reader = int32_t(i) < source->bandReaderCount ? source->bandReaders[i] : nullptr;
      currentRows[i] = reader ? reader->NEXTROW() : nullptr;
    } else {
      currentRows[i] = shared;
    }
  }
  for (uint32_t i = 0; i < outputCount; ++i) {
    currentOutput = int32_t(i);
    outputs[i]->PUTROW();
  }
  for (QVBUFFER*& row : currentRows) row = nullptr;
  currentOutput = 0;
}

void QVFANOUTSINK::FINISH() {
  for (uint32_t i = 0; i < outputCount; ++i)
    if (outputs[i]) outputs[i]->FINISH();
  state = QVSINK_FINISHED;
  if (source) source->FINISH();
}

void QVFANOUTSINK::SPARE1() {}

// ---- QVIMGSTORESINK ----

QVIMGSTORESINK::QVIMGSTORESINK(QVIMGSTORE* owner, const QVRECT& rectangle, QVWRITEMODE writeModeGiven,
                               int16_t direction, QVDPOLYGON* polygonGiven)
    : QVFANOUTSINK(owner ? owner->planeCount : 0, rectangle.SIZE().first, rectangle.SIZE().second),
      store(owner),
      target(rectangle),
      clipped(owner ? QVINTERSECTRECT(rectangle, owner->extent) : QVRECT()),
      scanDir{1, int8_t(direction ? 1 : -1), 1},
      firstCorner(scanDir.FIRSTCORNER(rectangle)),
      lastCorner(scanDir.LASTCORNER(rectangle)),
      currentFirst(firstCorner),
      currentLast(lastCorner),
      writeMode(writeModeGiven),
      polygon(polygonGiven) {
  if (!store) return;
  for (uint32_t i = 0; i < outputCount; ++i) {
    QVTILEGRID* grid = store->grids[i];
    outputs[i] = grid ? grid->NEWWRITER(this, writeMode, int32_t(i)) : nullptr;
  }
}

// The writers read this sink's rectangle while they finish, so they go while it is whole.
QVIMGSTORESINK::~QVIMGSTORESINK() {
  for (QVROWSINK*& output : outputs) {
    delete output;
    output = nullptr;
  }
}
