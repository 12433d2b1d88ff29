// Tile memory and the checkpoint file of a task: the budget of tile memory in 4-byte units with
// its limit and high mark, the walks that free tiles in ring order, and the temporary file of
// fixed-size slots that tiles are written to. The exported functions act on the calling task's
// record and do nothing (or answer 0) for a task that has not entered the library; the operations
// the tiles use act on the record their tile is charged to.
#pragma once

#include <cstdint>

#include "qv/qvdefs.h"
#include "qv/qvtaskstate.h"

struct QVSLOTLIST;
class QVTILE;

extern "C" {
// Limit = bytes >> 2 units, high mark = (limit × 3) >> 1, in 32 bits.
QV_API void QVSETTILEMEMORY(uint32_t bytes);
// Kind 16: the units in use × 4; any other kind: the sum of every tile's memory report.
QV_API uint32_t QVTILEMEMORYUSED(int16_t kind);
// Frees tiles in ring order until bytes are freed (0: as much as can be), renewing the reserve
// block; answers the bytes freed. A flush asked for while a walk of the task is on answers 0.
QV_API uint32_t QVFLUSHTILES(uint32_t bytes, int16_t force);
// Writes every tile to the checkpoint file when checkpointing is enabled; answers the tiles
// visited (0 when checkpointing is disabled).
QV_API int32_t QVCHECKPOINTALL();
// Opens the task's checkpoint file with slots for that block size. Block size 0 answers 1 without
// a file; an open file is kept and answers 0, as does a file that cannot be made.
QV_API int16_t QVOPENCHECKPOINT(uint32_t blockSize, int16_t mode);
// Brings every tile's representations that only the file holds back into memory, then closes and
// removes the checkpoint file; checkpointing is disabled afterwards.
QV_API void QVCLOSECHECKPOINT();
// The out-of-memory callback QVENTER installs in HUREP: a forced flush of every tile; non-zero
// when anything was freed, so that the allocation is tried again. While a walk or a checkpoint
// transfer of the task is on it answers 0 at once, so an allocation made by a flush never starts
// another flush.
QV_API int16_t QVOUTOFMEMORYCALLBACK(int32_t bytes);
}

// ---- operations of the tiles, on the record a tile is charged to (null: nothing is charged) ----

// Adds ceil(size / 4) units to the memory in use and balances the ring when the limit is passed
// (after a failed balance, only when the charge crosses the high mark). Never refuses.
QV_API void QVCHARGETILEMEMORY(QVTASKSTATE* state, uint32_t size);
// Takes the same units off again.
QV_API void QVUNCHARGETILEMEMORY(QVTASKSTATE* state, uint32_t size);
// Releases tiles from the cursor on until the memory in use is at the limit, forcing while it is
// above the high mark; sets exhausted when a round of the ring was not enough.
QV_API void QVBALANCETILES(QVTASKSTATE& state);
// Takes the lowest free slots for a representation of size bytes (1 on success). 0 when memory
// for the slot array or map runs out, or when the slots would lie past what a 32-bit file offset
// reaches.
QV_API int16_t QVALLOCSLOTS(QVTASKSTATE& state, QVSLOTLIST& list, uint32_t size);
// Gives the list's slots back and frees its array.
QV_API void QVFREESLOTS(QVTASKSTATE& state, QVSLOTLIST& list);
// Writes (write non-zero) or reads the representation's bytes at data through its slots. 1 when
// every piece moved; otherwise the error is reported through HUREP, checkpointing is disabled and
// 0 answered. A read goes on with the remaining pieces (a piece that cannot be read is tried once
// more, then left zero); a write stops, since nothing more may be written.
QV_API int16_t QVCHECKPOINTIO(QVTASKSTATE& state, QVSLOTLIST& list, int16_t write, void* data);

namespace qv {
// Detaches every tile still in the task's ring: their representations that only the checkpoint
// file holds, or that only the task's codec registry can decode, are brought into memory first;
// the tiles then stay with their images, uncharged and outside any ring. QVEXIT calls it before
// it closes the checkpoint file and destroys the codec registry.
QV_API void ReleaseTileRing(QVTASKSTATE& state);
}  // namespace qv
