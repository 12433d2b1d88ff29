// What the entry and the parameters share beyond plugin_private.h: the thumbnail of a medium
// (parameter 62), and duplicating, discarding and reopening a medium.
#pragma once

#include <cstdint>

#include "plugin_private.h"

namespace blpavi {

// Parameter 62: the first frame of the selected video stream as a packed DIB, unchanged (index 0)
// or fitted into the host's largest thumbnail on the 216-colour cube (another index).
int16_t ThumbnailParameter(tagAVIMEDIUM* medium, tagHOSTRECORD* host, tagPARMBLOCK* block);

// A copy of the medium and of its record, told by event 1189 that it is a duplicate; null when
// memory runs out or the event refuses.
tagAVIMEDIUM* DuplicateMedium(void* host, tagAVIMEDIUM* medium);
// FREE with all flags and the copied medium as the other medium, then the two blocks.
void DiscardDuplicate(tagAVIMEDIUM* copy);
// Opens the medium again from its file with its flags: fully (a new own-mode open of an editable
// medium) or not (the base filter handed the plug-in's view again). 0 or a host code; *replaced
// (when given) tells whether the medium was opened again: before that a failure leaves it as it
// was, after it only the host's settings may have failed to go back.
int16_t ReopenMedium(void* host, tagAVIMEDIUM* medium, bool full, bool* replaced = nullptr);

// Hands the medium to the base filter, with the plug-in's file view when asked and there is one.
int16_t HandToBase(void* host, tagAVIMEDIUM* medium, void* source, tagOPENREQUEST* request, bool withView);

}  // namespace blpavi
