// The plug-in's string table: the names and the texts of its questions, errors and progress boxes,
// looked up by id with LoadString (through the player's MAKESTRING and message boxes).
#include "platform/kernel.h"

PLATFORM_STRING_TABLE(
    {1, "(Untitled)"},
    {10, "Save file?"},
    {11, "%s has been modified. Do you want to save it?"},
    {12, "Save Error"},
    {13, "An error occured while creating %s."},
    {15, "Saving Video"},
    {16, "Saving Video %s ..."},
    {17, "Audio-Visual Interleave"},
    {20, "Device Independent Bitmap Stream"},
    {21, "Converting Movie..."},
    {22, "Converting frame compression for editing."},
    {23, "Pasting frames..."},
    {24, "Pasting frames into movies."},
    {25, "Making Deltas..."},
    {26, "Making deferred delta frames."},
    {27, "PCM Audio"});
