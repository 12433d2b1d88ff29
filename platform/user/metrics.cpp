// System metrics: the screen's size, frame and scroll-bar sizes and the double-byte setting, with the lead-byte test that
// follows it.
#include <cstdlib>
#include <cstring>

#include "../gdi/gdiobjects.h"
#include "platform/user.h"

namespace {

int g_dbcs = -1;  // -1: not set, take the environment

bool Dbcs() {
  if (g_dbcs < 0) {
    const char* env = std::getenv("LIMNER_DBCS");
    return env && std::strcmp(env, "1") == 0;
  }
  return g_dbcs == 1;
}

}  // namespace

int16_t GetSystemMetrics(int16_t index) {
  switch (index) {
    case SM_CXSCREEN:
      return int16_t(platform::gdi::kScreen.width);
    case SM_CYSCREEN:
      return int16_t(platform::gdi::kScreen.height);
    case SM_CXDLGFRAME:
    case SM_CYDLGFRAME:
      return 4;
    case SM_CXVSCROLL:
    case SM_CYHSCROLL:
    case SM_CYVSCROLL:
    case SM_CXHSCROLL:
    case SM_CYVTHUMB:
    case SM_CXHTHUMB:
      return 16;
    case SM_DBCSENABLED:
      return Dbcs() ? 1 : 0;
    default:
      return 0;
  }
}

BOOL IsDBCSLeadByte(BYTE byte) {
  if (!Dbcs()) return FALSE;
  return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC) ? TRUE : FALSE;
}

void platform::SetDBCSEnabled(bool enabled) { g_dbcs = enabled ? 1 : 0; }
