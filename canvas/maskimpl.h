// What the mask and drag sources share: handing inputs back to the caller when an operator that
// connects after its buffer cannot connect them all, the input rows read safely, and row sources
// over exact rectangles of pictures that give zeros wherever the rectangle leaves the picture.
// Private to the library.
#pragma once

#include <cstdint>

#include "canvas/icanvas.h"
#include "qv/qvbuffer.h"
#include "qv/qvfilter.h"

namespace canvas {

// The first count inputs of the filter go back to their callers as they came (originals[i] is
// what was handed in for slot i; a conversion stage made over it is destroyed without it, and a
// relabelled input gets its space back); the slots are emptied.
void GiveBackInputs(QVFILTER& filter, int32_t count, QVF* const* originals, const HUSPACE* spaces);

// The row's bytes when the buffer holds at least that many, else null.
inline const uint8_t* RowOf(const QVBUFFER* buffer, int64_t bytes) {
  if (!buffer || buffer->BYTESPERROW() < bytes) return nullptr;
  return static_cast<const uint8_t*>(buffer->CONSTROW());
}

// A row buffer of the filter's row size (at least 4 bytes, so an empty row is still a buffer).
QVBUFFER* NewRowBuffer(int32_t bytesPerRow);

// A row source over exactly (x, y, w, h) of the picture (its alpha alone when alpha is set): the
// picture's own PIPELINE when the rectangle lies inside it, else that of the part inside, placed
// in zeros. The pipe is the caller's. 0x80000002 without memory, or the picture's code.
HRESULT RectPipe(ICANVAS* picture, int16_t x, int16_t y, uint16_t w, uint16_t h, int16_t alpha, QVF** out);

}  // namespace canvas
