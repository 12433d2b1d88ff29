// Helpers shared inside the rich-text library: the style and attribute in force before an item,
// joining runs after an edit, and the embedded-object layer in use.
#pragma once

#include "rtx.h"

namespace rtx {
void InForce(const RTXSTORY& s, uint16_t upTo, uint16_t* style, uint16_t* attr);
void JoinRuns(RTXSTORY& s);
RTXOBJECTS* Objects();
}  // namespace rtx
