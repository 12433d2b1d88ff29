// What saving shares with its tests: the backup name of a saved file.
#pragma once

#include <string>

#include "avi/plugin.h"

namespace blpavi {

// The name the previous version of a file waits under while it is saved: the extension becomes
// "~" and its last two characters (a name without one gets ".~"); when that is the name itself,
// the extension's first character is lowered by one. Same folder, same case.
BLPAVI_API std::string BackupName(const std::string& name);

}  // namespace blpavi
