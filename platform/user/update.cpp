// Update regions: InvalidateRect adds a rectangle (or the whole client area) to a window's update
// region, ValidateRect takes the region away; tests read the region as the list of rectangles
// added since it was last validated.
#include <map>
#include <mutex>
#include <vector>

#include "platform/testing.h"
#include "platform/user.h"
#include "userwindows.h"

namespace {

std::mutex g_lock;
std::map<HWND, std::vector<RECT>>& Regions() {
  static auto* regions = new std::map<HWND, std::vector<RECT>>;
  return *regions;
}

}  // namespace

BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase) {
  if (!IsWindow(window)) return FALSE;
  RECT r;
  if (rect) {
    r = *rect;
  } else {
    GetClientRect(window, &r);
  }
  try {
    std::lock_guard<std::mutex> hold(g_lock);
    Regions()[window].push_back(r);
  } catch (...) {
    return FALSE;
  }
  // The window then needs painting: UpdateWindow sends it WM_PAINT.
  platform::user::MarkNeedsPaint(window, erase != FALSE);
  return TRUE;
}

BOOL ValidateRect(HWND window, const RECT*) {
  std::lock_guard<std::mutex> hold(g_lock);
  Regions().erase(window);
  return IsWindow(window);
}

namespace platform::testing {

std::vector<RECT> UpdateRegion(HWND window) {
  std::lock_guard<std::mutex> hold(g_lock);
  auto it = Regions().find(window);
  return it == Regions().end() ? std::vector<RECT>{} : it->second;
}

}  // namespace platform::testing
