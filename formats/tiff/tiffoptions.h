// The "TIFF Write Options" dialog of the TIFF writer: where it starts (the compression index, the
// strips box, whether the image is bitonal or large) and what the user chose.
#pragma once

#include <cstdint>

#include "tiff.h"

namespace qv::tiff {

struct TiffOptionsStart {
  int32_t index = 0;  // into the writer's compression list
  bool multipleStrips = false;
  bool bitonal = false;  // the CCITT buttons are enabled
  bool large = false;    // the "Multiple Strips" box is enabled
};
struct TiffOptionsChoice {
  int32_t index = 0;
  bool multipleStrips = false;
};

// Radio buttons in dialog order; a button's id is 1000 + the compression index it stands for.
inline constexpr int32_t kRadioIndexes[] = {0, 4, 5, 6, 1, 2, 7, 3};
constexpr int32_t kRadioCount = 8;
constexpr int16_t kFirstRadioId = 1000;
constexpr int16_t kMultipleStripsId = 1008;

// Shows the dialog through the platform's presenter; false when the user cancelled.
bool RunTiffOptionsDialog(const TiffOptionsStart& start, TiffOptionsChoice& choice);

// The compression index the options last accepted, kept for the module's life.
int32_t LastAcceptedIndex();
void SetLastAcceptedIndex(int32_t index);

}  // namespace qv::tiff
