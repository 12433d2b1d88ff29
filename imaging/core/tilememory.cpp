// Tile memory of a task: the limit and high mark computed from the byte budget, the units in use,
// and the flush that walks the tile ring and renews the reserve block. While no tile exists the
// ring is always empty, so a flush frees nothing; the checkpoint file answers that it cannot be
// made.
#include "qv/qvtaskstate.h"
#include "qv/qvtilememory.h"

namespace {

// Units the flush aims at when asked for no particular amount: as much as can be freed.
constexpr uint32_t kFlushEverything = 0x7FFFFFFF;

}  // namespace

void QVSETTILEMEMORY(uint32_t bytes) {
  QVTASKSTATE* state = qv::CurrentTaskState();
  if (!state) return;
  uint32_t limit = bytes >> 2;
  state->tileMemoryLimit = int32_t(limit);
  state->tileMemoryHighMark = int32_t((limit * 3u) >> 1);
}

uint32_t QVTILEMEMORYUSED(int16_t kind) {
  QVTASKSTATE* state = qv::CurrentTaskState();
  if (!state) return 0;
  if (kind == 16) return uint32_t(state->tileMemoryUsed) * 4u;
  // The sum of every tile's report for the kind; the ring holds no tile.
  return 0;
}

uint32_t QVFLUSHTILES(uint32_t bytes, int16_t force) {
  QVTASKSTATE* state = qv::CurrentTaskState();
  if (!state) return 0;
  qvfree(state->reserveBlock);
  state->reserveBlock = nullptr;
  uint32_t target = bytes != 0 ? bytes >> 2 : kFlushEverything;
  uint32_t freed = 0;
  // Releasing tiles one by one from the cursor's next until the target is reached or every tile
  // was visited; the ring holds no tile.
  (void)target;
  (void)force;
  if (freed == 0) state->tileMemoryExhausted = 1;
  state->reserveBlock = qvmalloc(QVRESERVEBLOCKSIZE);
  return freed * 4u;
}

int32_t QVCHECKPOINTALL() {
  QVTASKSTATE* state = qv::CurrentTaskState();
  if (!state || !state->checkpointEnabled) return 0;
  return 0;  // the tiles visited: the ring holds no tile
}

int16_t QVOPENCHECKPOINT(uint32_t blockSize, int16_t mode) {
  QVTASKSTATE* state = qv::CurrentTaskState();
  if (!state || state->checkpointChannel) return 0;
  state->checkpointMode = mode;
  state->checkpointBlockSize = int32_t(blockSize);
  if (blockSize == 0) return 1;
  // No checkpoint file can be made yet: checkpointing stays disabled.
  return 0;
}

void QVCLOSECHECKPOINT() {
  QVTASKSTATE* state = qv::CurrentTaskState();
  if (!state) return;
  state->checkpointEnabled = 0;
}

int16_t QVOUTOFMEMORYCALLBACK(int32_t) { return QVFLUSHTILES(0, 1) != 0 ? 1 : 0; }

namespace qv {

void ReleaseTileRing(QVTASKSTATE& state) {
  state.tileCount = 0;
  state.ringCursor = nullptr;
}

}  // namespace qv
