// What the player library's sources share: the block table's questions, and the hooks by which
// a block's moves and frees reach the caches kept per block (the converted RLE samples).
#pragma once

#include "player/blpplay.h"

namespace player::detail {

bool IsBlock(const void* block);
DWORD BlockSize(const void* block);  // 0 for a non-block
void BlockMoved(const void* from, const void* to);
void BlockFreed(const void* block);

}  // namespace player::detail
