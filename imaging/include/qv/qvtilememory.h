// Tile memory and the checkpoint file of a task: the budget of tile memory in 4-byte units with
// its limit and high mark, the flush that frees tiles in ring order, and the temporary file that
// swapped-out tiles go to. Every function acts on the calling task's record and does nothing (or
// answers 0) for a task that has not entered the library.
#pragma once

#include <cstdint>

#include "qv/qvdefs.h"
#include "qv/qvtaskstate.h"

extern "C" {
// Limit = bytes >> 2 units, high mark = (limit × 3) >> 1, in 32 bits.
QV_API void QVSETTILEMEMORY(uint32_t bytes);
// Kind 16: the units in use × 4; any other kind: the sum of every tile's memory report.
QV_API uint32_t QVTILEMEMORYUSED(int16_t kind);
// Frees tiles in ring order until bytes are freed (0: as much as can be), renewing the reserve
// block; answers the bytes freed.
QV_API uint32_t QVFLUSHTILES(uint32_t bytes, int16_t force);
// Writes every tile to the checkpoint file when checkpointing is enabled; answers the tiles
// visited.
QV_API int32_t QVCHECKPOINTALL();
// Opens the task's checkpoint file with slots for that block size. Block size 0 answers 1 without
// a file; an open file is kept and answers 0.
QV_API int16_t QVOPENCHECKPOINT(uint32_t blockSize, int16_t mode);
// Closes and removes the checkpoint file; checkpointing is disabled afterwards.
QV_API void QVCLOSECHECKPOINT();
// The out-of-memory callback QVENTER installs in HUREP: a forced flush of every tile; non-zero
// when anything was freed, so that the allocation is tried again.
QV_API int16_t QVOUTOFMEMORYCALLBACK(int32_t bytes);
}

namespace qv {
// Unlinks every tile still in the task's ring (the tiles stay with their images); QVEXIT calls it
// before the record goes.
void ReleaseTileRing(QVTASKSTATE& state);
}  // namespace qv
