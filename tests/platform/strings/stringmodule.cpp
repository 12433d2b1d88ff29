// A module with a string table and nothing else, loaded by the string-resource tests.
#include "platform/kernel.h"

PLATFORM_STRING_TABLE({1, "(Untitled)"}, {10, "Save file?"}, {11, "%s has been modified. Do you want to save it?"},
                      {12, ""}, {40000, "a high id"});
