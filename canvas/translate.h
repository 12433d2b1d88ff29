// The translation lists the built-in models publish, in model-table order, and the condition on
// the target that picks between each model's two lists.
#pragma once

#include "canvas/icanvas.h"

namespace canvas {

enum class ListCondition { None, Alpha, Both };

struct MODELLISTS {
  ListCondition condition;
  const TRANSLATION* whenHolds;
  const TRANSLATION* otherwise;
};

// Entry i belongs to the i-th model of the table (RGBMODEL first).
extern const MODELLISTS kModelLists[kModelCount];

}  // namespace canvas
