// Cursors without a screen: the system cursors are handles from the handle table, all made when
// the library is loaded and kept for the process (so live-handle counts never move with them);
// SetCursor keeps which one is current.
#include <array>

#include "platform/handles.h"
#include "platform/user.h"

namespace {

constexpr uint16_t kFirstCursor = IDC_ARROW;
constexpr uint16_t kLastCursor = IDC_CROSS;

struct SystemCursor {
  uint16_t name;
};

std::array<SystemCursor, kLastCursor - kFirstCursor + 1> cursors{};
std::array<HCURSOR, kLastCursor - kFirstCursor + 1> handles{};
HCURSOR current = 0;

// Makes every system cursor's handle at load.
const bool made = [] {
  for (size_t i = 0; i < cursors.size(); ++i) {
    cursors[i].name = uint16_t(kFirstCursor + i);
    handles[i] = platform::HandleCreate(platform::HandleKind::Cursor, &cursors[i]);
  }
  return true;
}();

}  // namespace

HCURSOR LoadCursor(HINSTANCE instance, uint16_t name) {
  if (instance != 0 || name < kFirstCursor || name > kLastCursor) return 0;
  (void)made;
  return handles[name - kFirstCursor];
}

HCURSOR SetCursor(HCURSOR cursor) {
  HCURSOR previous = current;
  current = cursor;
  return previous;
}

namespace platform::testing {
HCURSOR CurrentCursor() { return current; }
}  // namespace platform::testing
