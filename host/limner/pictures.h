// What the picture commands share: the built-in colour models found by name, and how a model's
// pixel is written on the command line (its memory as bytes or as 16-bit words).
#pragma once

#include <cstdint>
#include <cstring>
#include <strings.h>

#include "canvas/icanvas.h"

namespace limner {

// The model of that name, letter case ignored; null when none has it.
inline const canvas::ModelEntry* FindModelByName(const char* name) {
  const canvas::ModelEntry* models = canvas::BuiltInModels();
  for (int i = 0; i < canvas::kModelCount; ++i)
    if (strcasecmp(models[i].name, name) == 0) return &models[i];
  return nullptr;
}

// Whether the model's pixels are 16-bit words (fixed-point channels or integers), not bytes.
inline bool HasWordValues(const GUID& id) {
  for (const GUID* words : {&CLSID_RGBMODEL, &CLSID_RGBAMODEL, &CLSID_RGBAINTMODEL, &CLSID_HLSMODEL,
                            &CLSID_HLSAMODEL, &CLSID_HLSAINTMODEL, &CLSID_MONOINTMODEL})
    if (IsEqualGUID(id, *words)) return true;
  return false;
}

}  // namespace limner
