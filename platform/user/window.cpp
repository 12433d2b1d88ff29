// The window system: registered classes, windows as Window handles in a parent-child tree,
// synchronous messages to their procedures, and the DCs that draw into each window's own 32-bit
// surface of its client size. Destruction takes the children first and survives procedures
// that destroy windows of the same tree while it runs.
#include <algorithm>
#include <cctype>
#include <new>
#include <string>
#include <vector>

#include "../gdi/gdiobjects.h"
#include "platform/handles.h"
#include "platform/testing_gdi.h"
#include "platform/kernel.h"
#include "platform/user.h"
#include "../kernel/scheduler.h"
#include "userwindows.h"

namespace {

using platform::HandleKind;

struct WindowClass {
  std::string name;
  WNDCLASS record;  // the name pointer in it is not kept
  ATOM atom;
  int windows = 0;  // live windows of the class
};

struct Window {
  WindowClass* windowClass = nullptr;
  WNDPROC procedure = nullptr;
  DWORD style = 0;
  HWND parent = 0;
  std::vector<HWND> children;  // in creation order
  int16_t width = 0;
  int16_t height = 0;
  std::vector<uint8_t> extra;
  platform::gdi::Surface surface;
  bool hasSurface = false;
  HDC ownDC = 0;         // CS_OWNDC windows
  std::vector<HDC> dcs;  // DCs from GetDC not yet given back; they go with the window
  bool destroying = false;
  std::string text;      // the title
  HTASK task = 0;        // the task that made it
  bool needsPaint = false;
  WORD id = 0;           // a child's control id (its menu argument)
};

// Every window in creation order (FindWindow and broadcasts go by it).
std::vector<HWND>& all_windows() {
  static auto* list = new std::vector<HWND>;
  return *list;
}

// The screen, for GetDC of no window: made on first use.
platform::gdi::Surface* screen() {
  static platform::gdi::Surface* s = [] {
    auto* surface = new platform::gdi::Surface;
    if (!platform::gdi::InitSurface(*surface, platform::gdi::kScreen.width, platform::gdi::kScreen.height,
                                    platform::gdi::kScreen.bits)) {
      delete surface;
      return static_cast<platform::gdi::Surface*>(nullptr);
    }
    return surface;
  }();
  return s;
}

std::vector<WindowClass*>& classes() {
  static auto* list = new std::vector<WindowClass*>;
  return *list;
}
ATOM g_nextAtom = 0xC000;

bool SameName(const std::string& a, const char* b) {
  size_t n = std::char_traits<char>::length(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

std::vector<WindowClass*>::iterator FindClass(const char* name) {
  auto& list = classes();
  return std::find_if(list.begin(), list.end(), [&](WindowClass* c) { return SameName(c->name, name); });
}

Window* WindowOf(HWND h) { return platform::HandleAs<Window>(HandleKind::Window, h); }

HDC NewWindowDC(Window& w) {
  if (!w.hasSurface) return 0;
  return platform::gdi::NewDC(platform::gdi::DcKind::Window, &w.surface, {0, 0}, {0, 0, w.width, w.height});
}

void Unlink(std::vector<HANDLE>& list, HANDLE h) {
  list.erase(std::remove(list.begin(), list.end(), h), list.end());
}

// Destroys every child not already being destroyed; a child that is (its own destruction is
// further up the stack) finishes by itself.
void DestroyChildren(Window& w) {
  std::vector<HWND> children = w.children;
  for (HWND child : children) {
    Window* c = WindowOf(child);
    if (c && !c->destroying) DestroyWindow(child);
  }
}

}  // namespace

ATOM RegisterClass(const WNDCLASS* windowClass) {
  if (!windowClass || !windowClass->lpszClassName || !windowClass->lpfnWndProc) return 0;
  if (windowClass->cbClsExtra < 0 || windowClass->cbWndExtra < 0) return 0;
  if (FindClass(windowClass->lpszClassName) != classes().end()) return 0;
  if (g_nextAtom == 0) return 0;  // every atom given out
  auto* c = new (std::nothrow) WindowClass{windowClass->lpszClassName, *windowClass, g_nextAtom, 0};
  if (!c) return 0;
  c->record.lpszClassName = nullptr;
  c->record.lpszMenuName = nullptr;
  classes().push_back(c);
  return g_nextAtom++;
}

BOOL UnregisterClass(const char* className, HINSTANCE) {
  if (!className) return FALSE;
  auto it = FindClass(className);
  if (it == classes().end() || (*it)->windows > 0) return FALSE;
  delete *it;
  classes().erase(it);
  return TRUE;
}

HWND CreateWindow(const char* className, const char* windowName, DWORD style, int16_t x, int16_t y,
                  int16_t width, int16_t height, HWND parent, HMENU menu, HINSTANCE instance,
                  void* createParams) {
  if (!className) return 0;
  auto it = FindClass(className);
  if (it == classes().end()) return 0;
  WindowClass* windowClass = *it;
  Window* parentWindow = parent ? WindowOf(parent) : nullptr;
  if ((parent && !parentWindow) || ((style & WS_CHILD) && !parentWindow)) return 0;
  if (parentWindow && parentWindow->destroying) return 0;

  auto* w = new (std::nothrow) Window;
  if (!w) return 0;
  w->windowClass = windowClass;
  w->procedure = windowClass->record.lpfnWndProc;
  w->style = style;
  w->parent = parent;
  if (style & WS_CHILD) w->id = WORD(menu);
  w->width = std::max<int16_t>(width, 0);
  w->height = std::max<int16_t>(height, 0);
  w->extra.assign(size_t(windowClass->record.cbWndExtra), 0);
  w->hasSurface = platform::gdi::InitSurface(w->surface, w->width, w->height, 32);
  try {
    w->text = windowName ? windowName : "";
    all_windows().reserve(all_windows().size() + 1);
  } catch (...) {
    delete w;
    return 0;
  }
  w->task = GetCurrentTask();
  w->needsPaint = (style & WS_VISIBLE) != 0;
  HWND h = platform::HandleCreate(HandleKind::Window, w);
  if (!h) {
    delete w;
    return 0;
  }
  all_windows().push_back(h);
  if (windowClass->record.style & CS_OWNDC) w->ownDC = NewWindowDC(*w);
  if (parentWindow) parentWindow->children.push_back(h);
  ++windowClass->windows;

  CREATESTRUCT create{createParams, instance,   menu,      parent, w->height, w->width, y, x,
                      LONG(style),  windowName, className, 0};
  LRESULT answer = SendMessage(h, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create));
  if (!WindowOf(h)) return 0;  // the procedure destroyed it
  if (answer == -1) {
    DestroyWindow(h);
    return 0;
  }
  return h;
}

BOOL DestroyWindow(HWND h) {
  Window* w = WindowOf(h);
  if (!w || w->destroying) return FALSE;
  w->destroying = true;
  DestroyChildren(*w);
  SendMessage(h, WM_DESTROY, 0, 0);
  DestroyChildren(*w);  // children its procedure made while it was being destroyed
  if (Window* p = WindowOf(w->parent)) Unlink(p->children, h);
  // Children still on the list are in the middle of their own destruction; they no longer have
  // a parent.
  for (HWND child : w->children)
    if (Window* c = WindowOf(child)) c->parent = 0;
  if (w->ownDC) platform::gdi::DestroyDC(w->ownDC);
  for (HDC dc : w->dcs) platform::gdi::DestroyDC(dc);
  --w->windowClass->windows;
  Unlink(all_windows(), h);
  platform::HandleDestroy(HandleKind::Window, h);
  delete w;
  return TRUE;
}

BOOL IsWindow(HWND h) { return WindowOf(h) ? TRUE : FALSE; }

HWND GetParent(HWND h) {
  Window* w = WindowOf(h);
  return w ? w->parent : 0;
}

void GetClientRect(HWND h, RECT* rect) {
  if (!rect) return;
  Window* w = WindowOf(h);
  *rect = RECT{0, 0, int16_t(w ? w->width : 0), int16_t(w ? w->height : 0)};
}

LONG GetWindowLong(HWND h, int16_t offset) {
  Window* w = WindowOf(h);
  if (!w || offset < 0 || size_t(offset) + 4 > w->extra.size()) return 0;
  const uint8_t* p = w->extra.data() + offset;
  return LONG(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

LONG SetWindowLong(HWND h, int16_t offset, LONG value) {
  LONG previous = GetWindowLong(h, offset);
  Window* w = WindowOf(h);
  if (!w || offset < 0 || size_t(offset) + 4 > w->extra.size()) return 0;
  uint8_t* p = w->extra.data() + offset;
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(uint32_t(value) >> (8 * i));
  return previous;
}

LRESULT SendMessage(HWND h, UINT message, WPARAM wParam, LPARAM lParam) {
  if (h == HWND_BROADCAST) {
    std::vector<HWND> windows = all_windows();
    for (HWND each : windows)
      if (Window* w = WindowOf(each); w && !w->parent) SendMessage(each, message, wParam, lParam);
    return 1;
  }
  Window* w = WindowOf(h);
  if (!w || !w->procedure) return 0;
  if (w->task == GetCurrentTask() || !IsTask(w->task))
    return platform::user::CallProcedure(h, message, wParam, lParam);
  LRESULT answer = 0;
  platform::sched::RunInTask(w->task, [&] { answer = platform::user::CallProcedure(h, message, wParam, lParam); });
  return answer;
}

LRESULT DefWindowProc(HWND h, UINT message, WPARAM, LPARAM) {
  if (message == WM_CLOSE) DestroyWindow(h);
  return 0;
}

HDC GetDC(HWND h) {
  if (h == 0) {
    platform::gdi::Surface* s = screen();
    if (!s) return 0;
    return platform::gdi::NewDC(platform::gdi::DcKind::Window, s, {0, 0},
                                {0, 0, int16_t(s->width), int16_t(s->height)});
  }
  Window* w = WindowOf(h);
  if (!w) return 0;
  if (w->ownDC) return w->ownDC;
  HDC dc = NewWindowDC(*w);
  if (dc) w->dcs.push_back(dc);
  return dc;
}

int16_t ReleaseDC(HWND h, HDC dc) {
  Window* w = WindowOf(h);
  platform::gdi::DC* d = platform::gdi::DcOf(dc);
  if (h == 0 && d && d->kind == platform::gdi::DcKind::Window && d->surface == screen()) {
    platform::gdi::DestroyDC(dc);
    return 1;
  }
  if (!w || !d || d->kind != platform::gdi::DcKind::Window || d->surface != &w->surface) return 0;
  if (dc != w->ownDC) {
    Unlink(w->dcs, dc);
    platform::gdi::DestroyDC(dc);
  }
  return 1;
}

namespace platform::user {

bool FactsOf(HWND h, WindowFacts& facts) {
  Window* w = WindowOf(h);
  if (!w) return false;
  facts.className = w->windowClass->name;
  facts.text = w->text;
  facts.task = w->task;
  facts.parent = w->parent;
  facts.visible = (w->style & WS_VISIBLE) != 0;
  return true;
}

std::vector<HWND> AllWindows() { return all_windows(); }

bool SetVisible(HWND h, bool visible) {
  Window* w = WindowOf(h);
  if (!w) return false;
  bool was = (w->style & WS_VISIBLE) != 0;
  if (visible) {
    w->style |= WS_VISIBLE;
    if (!was) w->needsPaint = true;
  } else {
    w->style &= ~WS_VISIBLE;
  }
  return was;
}

// WS_DISABLED, the style bit EnableWindow turns on and off.
constexpr DWORD kDisabledStyle = 0x08000000;

bool MarkNeedsPaint(HWND h) {
  Window* w = WindowOf(h);
  if (!w) return false;
  w->needsPaint = true;
  return true;
}

HWND ChildWithId(HWND h, WORD id) {
  Window* w = WindowOf(h);
  if (!w) return 0;
  for (HWND c : w->children) {
    Window* child = WindowOf(c);
    if (child && child->id == id && !child->destroying) return c;
  }
  return 0;
}

bool SetDisabled(HWND h, bool disabled, bool* was) {
  Window* w = WindowOf(h);
  if (!w) return false;
  if (was) *was = (w->style & kDisabledStyle) != 0;
  w->style = disabled ? (w->style | kDisabledStyle) : (w->style & ~kDisabledStyle);
  return true;
}

bool IsDisabled(HWND h) {
  Window* w = WindowOf(h);
  return w && (w->style & kDisabledStyle) != 0;
}

bool TakeNeedsPaint(HWND h) {
  Window* w = WindowOf(h);
  if (!w || !w->needsPaint || !(w->style & WS_VISIBLE)) return false;
  w->needsPaint = false;
  return true;
}

LRESULT CallProcedure(HWND h, UINT message, WPARAM wParam, LPARAM lParam) {
  Window* w = WindowOf(h);
  if (!w || !w->procedure) return 0;
  WNDPROC procedure = w->procedure;  // the window may be gone when it returns
  return procedure(h, message, wParam, lParam);
}

}  // namespace platform::user

namespace platform::testing {

Pixels WindowPixels(HWND h) {
  HDC dc = h ? GetDC(h) : 0;
  if (!dc) return Pixels{};
  Pixels pixels = DCPixels(dc);
  ReleaseDC(h, dc);
  return pixels;
}

bool SaveWindowPNG(HWND h, const char* path) {
  HDC dc = path && h ? GetDC(h) : 0;
  if (!dc) return false;
  bool saved = SaveDCPNG(dc, path);
  ReleaseDC(h, dc);
  return saved;
}

}  // namespace platform::testing
