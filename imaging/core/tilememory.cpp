// Tile memory of a task: the limit and high mark computed from the byte budget, the charging of
// every representation block in 4-byte units, the tile ring with its cursor, and the walks over
// the ring (balance, flush, checkpoint-all, memory report) that start after the cursor and leave
// it on the last tile visited, so the oldest tiles go first and a walk resumes where one stopped.
#include "core_private.h"
#include "qv/qvtile.h"
#include "qv/qvtilememory.h"

namespace {

// Units the flush aims at when asked for no particular amount: as much as can be freed.
constexpr uint32_t kFlushEverything = 0x7FFFFFFF;

uint32_t Used(const QVTASKSTATE& s) { return uint32_t(s.tileMemoryUsed); }
uint32_t Limit(const QVTASKSTATE& s) { return uint32_t(s.tileMemoryLimit); }
uint32_t HighMark(const QVTASKSTATE& s) { return uint32_t(s.tileMemoryHighMark); }

// The busy tasks: one node per live BusyScope. A scope removes its own node, so scopes of
// different tasks may end in any order.
qv::detail::BusyScope* g_busy = nullptr;

// The reserve block is a spare: when it cannot be had, the flush goes on without one, and the
// memory manager's handler (which would start another flush) is not asked.
void* QuietAllocate(size_t bytes) {
  int16_t nesting = MemErrorNesting();
  MemSetErrorNesting(int16_t(nesting + 1));
  void* block = qvmalloc(bytes);
  MemSetErrorNesting(nesting);
  return block;
}

}  // namespace

namespace qv::detail {

BusyScope::BusyScope(QVTASKSTATE* state) : state_(state), next_(g_busy) { g_busy = this; }

BusyScope::~BusyScope() {
  for (BusyScope** link = &g_busy; *link; link = &(*link)->next_) {
    if (*link == this) {
      *link = next_;
      break;
    }
  }
}

bool IsBusy(const QVTASKSTATE* state) {
  for (BusyScope* scope = g_busy; scope; scope = scope->next_) {
    if (scope->state_ == state) return true;
  }
  return false;
}

void LinkTile(QVTASKSTATE& state, QVTILE& tile) {
  QVTILE* cursor = state.ringCursor;
  if (!cursor || state.tileCount <= 0) {
    tile.next = &tile;
    tile.prev = &tile;
    state.tileCount = 0;
  } else {
    tile.prev = cursor;
    tile.next = cursor->next;
    cursor->next->prev = &tile;
    cursor->next = &tile;
  }
  tile.ring = &state;
  state.ringCursor = &tile;
  ++state.tileCount;
}

void UnlinkTile(QVTILE& tile) {
  QVTASKSTATE* state = tile.ring;
  if (!state) return;
  if (--state->tileCount <= 0 || tile.next == &tile) {
    state->tileCount = 0;
    state->ringCursor = nullptr;
  } else {
    tile.prev->next = tile.next;
    tile.next->prev = tile.prev;
    if (state->ringCursor == &tile) state->ringCursor = tile.prev;
  }
  tile.ring = nullptr;
  tile.next = nullptr;
  tile.prev = nullptr;
}

}  // namespace qv::detail

void QVCHARGETILEMEMORY(QVTASKSTATE* state, uint32_t size) {
  if (!state) return;
  uint32_t units = uint32_t((uint64_t(size) + 3) >> 2);
  bool below = Used(*state) <= HighMark(*state);
  state->tileMemoryUsed = int32_t(Used(*state) + units);
  if (Used(*state) <= Limit(*state)) return;
  bool crossesHighMark = below && Used(*state) > HighMark(*state);
  if (state->tileMemoryExhausted && !crossesHighMark) return;
  // Unlocking a tile clears exhausted, so that the next charge walks the ring again. When the last
  // walk went all the way round without reaching the limit, such a walk is repeated only once the
  // memory in use has grown by a sixteenth of the limit since (or crosses the high mark): without
  // that, writing an image that cannot get below the limit walks every tile for every tile written.
  uint32_t step = Limit(*state) / 16 + 1;
  if (!crossesHighMark && state->balanceFailedAt != 0 && Used(*state) < state->balanceFailedAt + step) {
    state->tileMemoryExhausted = 1;
    return;
  }
  QVBALANCETILES(*state);
}

void QVUNCHARGETILEMEMORY(QVTASKSTATE* state, uint32_t size) {
  if (!state) return;
  uint32_t units = uint32_t((uint64_t(size) + 3) >> 2);
  state->tileMemoryUsed = int32_t(units <= Used(*state) ? Used(*state) - units : 0);
  if (Used(*state) <= Limit(*state)) state->balanceFailedAt = 0;
}

void QVBALANCETILES(QVTASKSTATE& state) {
  if (state.tileCount <= 0 || !state.ringCursor) {
    state.tileMemoryExhausted = 1;
    return;
  }
  // A balance asked for while a walk or a transfer of the task is on would disturb it: the charge
  // simply goes ahead.
  if (qv::detail::IsBusy(&state)) return;
  qv::detail::BusyScope busy(&state);
  int32_t steps = state.tileCount;
  for (int32_t i = 0; i < steps && state.ringCursor; ++i) {
    state.ringCursor = state.ringCursor->next;
    state.ringCursor->RELEASE(Used(state) > HighMark(state) ? 1 : 0);
    if (Used(state) <= Limit(state)) {
      state.balanceFailedAt = 0;
      return;
    }
  }
  state.tileMemoryExhausted = 1;
  state.balanceFailedAt = Used(state);
}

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
  if (kind == QVTILEMEM_UNITS) return Used(*state) * 4u;
  uint32_t sum = 0;
  QVTILE* cursor = state->ringCursor;
  if (!cursor) return 0;
  // Once around from the tile after the cursor, ending at the cursor.
  QVTILE* tile = cursor;
  do {
    tile = tile->next;
    sum += tile->MEMORY(kind);
  } while (tile != cursor);
  return sum;
}

uint32_t QVFLUSHTILES(uint32_t bytes, int16_t force) {
  QVTASKSTATE* state = qv::CurrentTaskState();
  if (!state) return 0;
  // A flush in progress is not restarted by an allocation it makes (or one made under a walk).
  if (qv::detail::IsBusy(state)) return 0;
  qv::detail::BusyScope busy(state);
  qvfree(state->reserveBlock);
  state->reserveBlock = nullptr;
  uint32_t target = bytes != 0 ? bytes >> 2 : kFlushEverything;
  uint32_t freed = 0;
  int32_t steps = state->tileCount;
  for (int32_t i = 0; i < steps && state->ringCursor; ++i) {
    uint32_t before = Used(*state);
    state->ringCursor = state->ringCursor->next;
    state->ringCursor->RELEASE(force);
    uint32_t after = Used(*state);
    if (after < before) freed += before - after;
    if (freed >= target) break;
  }
  if (freed == 0) state->tileMemoryExhausted = 1;
  state->reserveBlock = QuietAllocate(QVRESERVEBLOCKSIZE);
  return freed * 4u;
}

int32_t QVCHECKPOINTALL() {
  QVTASKSTATE* state = qv::CurrentTaskState();
  if (!state || !state->checkpointEnabled) return 0;
  int32_t steps = state->tileCount;
  int32_t visited = 0;
  for (; visited < steps && state->ringCursor; ++visited) {
    state->ringCursor = state->ringCursor->next;
    state->ringCursor->CHECKPOINT(0);
  }
  return visited;
}

int16_t QVOUTOFMEMORYCALLBACK(int32_t) {
  QVTASKSTATE* state = qv::CurrentTaskState();
  if (!state || qv::detail::IsBusy(state)) return 0;
  return QVFLUSHTILES(0, 1) != 0 ? 1 : 0;
}

namespace qv {

void ReleaseTileRing(QVTASKSTATE& state) {
  // Nothing more goes to the file while the tiles leave; what is in it is still read back.
  state.checkpointEnabled = 0;
  while (state.tileCount > 0 && state.ringCursor) {
    QVTILE* tile = state.ringCursor->next;
    detail::DetachTile(*tile);
    if (tile->ring) detail::UnlinkTile(*tile);
  }
  state.tileCount = 0;
  state.ringCursor = nullptr;
}

}  // namespace qv
