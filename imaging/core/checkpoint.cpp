// The checkpoint file of a task: a temporary file of slots of 2^shift bytes (the smallest power of
// two that holds a block) that tile representations are written to when memory is short, with the
// byte map of free slots, the lowest-free-slot allocation and the transfer of a slot list. The file
// is a scratch file: made new and private (mode 0600, no link followed), opened once and removed
// from its folder at once, so it is never reached by name and nothing can leave it behind; it is
// read only by the task that wrote it and closed when the task leaves the library.
#include <unistd.h>

#include <cstring>

#include "core_private.h"
#include "platform/kernel.h"
#include "qv/huspace.h"
#include "qv/qvfileaccess.h"
#include "qv/qvtile.h"
#include "qv/qvtilememory.h"

namespace {

constexpr const char* kWriteError = "Checkpoint file write error - disabling checkpointing";
constexpr const char* kReadError = "Checkpoint file read error - disabling checkpointing.";
// Slot offsets are 32-bit file positions: no slot may end past 2^31 bytes.
constexpr uint64_t kFileReach = uint64_t(1) << 31;
// Above this shift a single slot would not fit a 32-bit transfer; below the least, slots are too
// small to be worth their map byte.
constexpr int32_t kLargestShift = 30;
constexpr int32_t kLeastShift = 4;

int32_t BitLength(uint32_t value) {
  int32_t bits = 0;
  while (value) {
    ++bits;
    value >>= 1;
  }
  return bits;
}

void Report(const char* message) {
  if (HUREP) HUREP->REPORT("QV", nullptr, 0, nullptr, message);
}

// The file failed: nothing more is written; what is in it can still be read back.
void Fail(QVTASKSTATE& state, const char* message) {
  state.checkpointEnabled = 0;
  Report(message);
}

}  // namespace

int16_t QVOPENCHECKPOINT(uint32_t blockSize, int16_t mode) {
  QVTASKSTATE* state = qv::CurrentTaskState();
  if (!state || state->checkpointChannel) return 0;
  state->checkpointMode = mode;
  state->checkpointBlockSize = int32_t(blockSize);
  if (blockSize == 0) return 1;
  // A slot holds one block exactly when the block size is a power of two (16384: slots of 16384
  // bytes), so a tile of whole blocks fills its slots.
  int32_t shift = BitLength(blockSize - 1);
  if (shift < kLeastShift) shift = kLeastShift;
  if (shift > kLargestShift) return 0;

  QVFILEACCESS* channel = NEWQVFILEACCESS(nullptr);
  if (!channel) return 0;
  HFILE file = platform::OpenScratchFile("qvc");
  if (file == HFILE_ERROR) {
    delete channel;
    return 0;
  }
  channel->ATTACHHANDLE(file);
  if (!channel->OPEN(QVFILEACCESS_WRITE)) {
    delete channel;
    _lclose(file);
    return 0;
  }
  state->checkpointBlockShift = shift;
  state->checkpointChannel = channel;
  state->checkpointFile = file;
  state->checkpointEnabled = 1;
  return 1;
}

void QVCLOSECHECKPOINT() {
  QVTASKSTATE* state = qv::CurrentTaskState();
  if (!state) return;
  state->checkpointEnabled = 0;
  if (QVFILEACCESS* channel = state->checkpointChannel) {
    // Whatever only the file holds comes back first, so closing it loses no pixel.
    // Recalling charges memory, so balances may move the cursor meanwhile: the walk counts.
    QVTILE* tile = state->ringCursor;
    for (int32_t i = 0, count = state->tileCount; tile && i < count; ++i) {
      tile = tile->next;
      qv::detail::RecallFromCheckpoint(*tile);
    }
    delete channel;
    state->checkpointChannel = nullptr;
  }
  // Nothing in the file is wanted any more: cutting it to nothing first drops its pages without
  // the system writing them back, so that closing a large dirty file does not wait on the disk.
  if (state->checkpointFile != HFILE_ERROR) {
    if (ftruncate(int(state->checkpointFile), 0) != 0) {
      // The close below frees the file all the same.
    }
    _lclose(HFILE(state->checkpointFile));
  }
  state->checkpointFile = HFILE_ERROR;
  qvfree(state->slotMap);
  state->slotMap = nullptr;
  state->slotCapacity = 0;
  state->slotsInUse = 0;
  state->slotLowestFree = 0;
}

int16_t QVALLOCSLOTS(QVTASKSTATE& state, QVSLOTLIST& list, uint32_t size) {
  const int32_t shift = state.checkpointBlockShift;
  if (shift <= 0 || shift > kLargestShift) return 0;
  uint32_t n = size == 0 ? 0 : (size - 1) >> shift;
  uint32_t* slots = static_cast<uint32_t*>(qvmalloc((size_t(n) + 1) * sizeof(uint32_t)));
  if (!slots) return 0;

  // The map grows by the growth step until it describes every slot in use.
  int64_t inUse = int64_t(state.slotsInUse) + n + 1;
  if (inUse > (int64_t(kFileReach) >> shift)) {
    qvfree(slots);
    Fail(state, kWriteError);  // the file is full
    return 0;
  }
  int32_t growth = state.slotGrowth > 0 ? state.slotGrowth : 16;
  while (state.slotCapacity < inUse) {
    int32_t capacity = state.slotCapacity + growth;
    auto* map = static_cast<uint8_t*>(qvmalloc(size_t(capacity)));
    if (!map) {
      qvfree(slots);
      return 0;
    }
    if (state.slotMap) std::memcpy(map, state.slotMap, size_t(state.slotCapacity));
    std::memset(map + state.slotCapacity, 1, size_t(growth));
    qvfree(state.slotMap);
    state.slotMap = map;
    state.slotCapacity = capacity;
  }
  state.slotsInUse = int32_t(inUse);

  // The lowest free slots, upward; the first taken holds the first piece (entry n).
  int32_t k = state.slotLowestFree > 0 ? state.slotLowestFree : 0;
  for (int64_t entry = n; entry >= 0; --entry) {
    while (k < state.slotCapacity && state.slotMap[k] == 0) ++k;
    if (k >= state.slotCapacity) break;  // cannot happen while the counts agree
    state.slotMap[k] = 0;
    slots[entry] = uint32_t(k);
    ++k;
  }
  state.slotLowestFree = k;
  list.slots = slots;
  list.lastIndex = n;
  list.lastPiece = size - (n << shift);
  if ((uint64_t(slots[0]) + 1) << shift > kFileReach) {
    QVFREESLOTS(state, list);
    Fail(state, kWriteError);
    return 0;
  }
  return 1;
}

void QVFREESLOTS(QVTASKSTATE& state, QVSLOTLIST& list) {
  if (!list.slots) return;
  int64_t count = int64_t(list.lastIndex) + 1;
  state.slotsInUse = int32_t(count <= state.slotsInUse ? state.slotsInUse - count : 0);
  for (int64_t i = 0; i < count; ++i) {
    uint32_t slot = list.slots[i];
    if (!state.slotMap || slot >= uint32_t(state.slotCapacity)) continue;
    state.slotMap[slot] = 1;
    if (int64_t(slot) < state.slotLowestFree) state.slotLowestFree = int32_t(slot);
  }
  qvfree(list.slots);
  list.slots = nullptr;
  list.lastIndex = 0;
  list.lastPiece = 0;
}

int16_t QVCHECKPOINTIO(QVTASKSTATE& state, QVSLOTLIST& list, int16_t write, void* data) {
  QVFILEACCESS* channel = state.checkpointChannel;
  const int32_t shift = state.checkpointBlockShift;
  if (!list.slots || !data) return 0;
  // A transfer without a file, or a write after the file failed, moves nothing.
  if (!channel || shift <= 0 || shift > kLargestShift || (write && !state.checkpointEnabled)) {
    if (!write) Fail(state, kReadError);
    return 0;
  }
  qv::detail::BusyScope busy(&state);
  const int32_t piece = int32_t(1) << shift;
  auto* bytes = static_cast<uint8_t*>(data);
  bool failed = false;

  // One piece: seek to the slot, then move count bytes; true when both answer as asked.
  auto move = [&](uint32_t slot, uint8_t* at, int32_t count) {
    int32_t offset = int32_t(uint64_t(slot) << shift);
    if (channel->SEEK(offset, QVSEEK_BASE) != offset) return false;
    int32_t moved = write ? channel->WRITE(at, count) : channel->READ(at, count);
    return moved == count;
  };
  auto transfer = [&](uint32_t slot, uint8_t* at, int32_t count) {
    if (move(slot, at, count)) return true;
    failed = true;
    if (write) return false;
    // A read is tried once more; a piece that still cannot be read is left zero.
    if (move(slot, at, count)) return true;
    std::memset(at, 0, size_t(count));
    return true;
  };

  for (uint32_t k = list.lastIndex; k >= 1; --k) {
    if (!transfer(list.slots[k], bytes, piece)) break;
    bytes += piece;
  }
  if (!(write && failed) && list.lastPiece != 0) transfer(list.slots[0], bytes, int32_t(list.lastPiece));
  if (failed) Fail(state, write ? kWriteError : kReadError);
  return failed ? 0 : 1;
}
