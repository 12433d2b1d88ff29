// The launcher's resources: its icon "APP_ICON", a 32 x 32 icon of 16 colours, in the table the
// platform's FindResource looks up.
#include "platform/kernel.h"

namespace {
// An icon resource's image: its BITMAPINFOHEADER (40 bytes, height doubled for the mask) is all
// the picture this stand-in carries.
const unsigned char kAppIcon[40] = {40, 0, 0, 0, 32, 0, 0, 0, 64, 0, 0, 0, 1, 0, 4, 0};
}  // namespace

PLATFORM_RESOURCE_TABLE({RT_ICON_NAME, "APP_ICON", kAppIcon, sizeof kAppIcon});
