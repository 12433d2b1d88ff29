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
  int16_t width = 0;   // the client area
  int16_t height = 0;
  int16_t x = 0;       // the window's place (screen or parent coordinates)
  int16_t y = 0;
  int16_t outerWidth = 0;  // the whole window, frame included: the surface's size
  int16_t outerHeight = 0;
  int16_t frameX = 0;  // the frame's thickness on each side
  int16_t frameY = 0;
  DWORD exStyle = 0;
  bool ncDirty = false;  // the frame waits to be drawn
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
  bool paintQueued = false;  // invalidated: the task's queue answers WM_PAINT for it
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

RECT ClientInSurface(const Window& w) {
  return RECT{w.frameX, w.frameY, int16_t(w.frameX + w.width), int16_t(w.frameY + w.height)};
}

HDC NewWindowDC(Window& w) {
  if (!w.hasSurface || w.width <= 0 || w.height <= 0) return 0;
  return platform::gdi::NewDC(platform::gdi::DcKind::Window, &w.surface, {w.frameX, w.frameY}, ClientInSurface(w));
}

// Sizes the window to outer width x height: the client area is what the frame leaves.
void Size(Window& w, int16_t width, int16_t height) {
  w.outerWidth = std::max<int16_t>(width, 0);
  w.outerHeight = std::max<int16_t>(height, 0);
  w.width = int16_t(std::max(0, w.outerWidth - 2 * w.frameX));
  w.height = int16_t(std::max(0, w.outerHeight - 2 * w.frameY));
  w.hasSurface = platform::gdi::InitSurface(w.surface, w.outerWidth, w.outerHeight, 32);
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
  return CreateWindowEx(0, className, windowName, style, x, y, width, height, parent, menu, instance,
                        createParams);
}

HWND CreateWindowEx(DWORD exStyle, const char* className, const char* windowName, DWORD style, int16_t x,
                    int16_t y, int16_t width, int16_t height, HWND parent, HMENU menu, HINSTANCE instance,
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
  w->exStyle = exStyle;
  w->x = x;
  w->y = y;
  if (style & WS_DLGFRAME) {
    w->frameX = GetSystemMetrics(SM_CXDLGFRAME);
    w->frameY = GetSystemMetrics(SM_CYDLGFRAME);
  }
  Size(*w, width, height);
  w->ncDirty = w->frameX > 0 || w->frameY > 0;
  w->extra.assign(size_t(windowClass->record.cbWndExtra), 0);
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
                      LONG(style),  windowName, className, exStyle};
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
  if (w && offset == GWL_STYLE) return LONG(w->style);
  if (w && offset == GWL_ID) return LONG(w->id);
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

WNDPROC GetWindowProc(HWND h) {
  Window* w = WindowOf(h);
  return w ? w->procedure : nullptr;
}

WNDPROC SetWindowProc(HWND h, WNDPROC procedure) {
  Window* w = WindowOf(h);
  if (!w || !procedure) return nullptr;
  WNDPROC previous = w->procedure;
  w->procedure = procedure;
  return previous;
}

int16_t GetChildWindows(HWND h, HWND* children, int16_t room) {
  Window* w = WindowOf(h);
  if (!w) return 0;
  int16_t n = 0;
  for (HWND child : w->children) {
    Window* c = WindowOf(child);
    if (!c || c->destroying) continue;
    if (children && n < room) children[n] = child;
    if (n < INT16_MAX) ++n;
  }
  return n;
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

LRESULT DefWindowProc(HWND h, UINT message, WPARAM, LPARAM lParam) {
  switch (message) {
    case WM_CLOSE:
      DestroyWindow(h);
      return 0;
    case WM_SETTEXT: {
      Window* w = WindowOf(h);
      if (!w) return FALSE;
      try {
        w->text = lParam ? reinterpret_cast<const char*>(lParam) : "";
      } catch (...) {
        return FALSE;
      }
      return TRUE;
    }
    case WM_NCPAINT: {
      // The system's frame: the frame's band in light grey.
      Window* w = WindowOf(h);
      if (!w || (w->frameX <= 0 && w->frameY <= 0)) return 0;
      HDC dc = GetWindowDC(h);
      if (!dc) return 0;
      HGDIOBJ old = SelectObject(dc, GetStockObject(LTGRAY_BRUSH));
      int16_t W = w->outerWidth, H = w->outerHeight, fx = w->frameX, fy = w->frameY;
      PatBlt(dc, 0, 0, W, fy, PATCOPY);
      PatBlt(dc, 0, int16_t(H - fy), W, fy, PATCOPY);
      PatBlt(dc, 0, 0, fx, H, PATCOPY);
      PatBlt(dc, int16_t(W - fx), 0, fx, H, PATCOPY);
      SelectObject(dc, old);
      ReleaseDC(h, dc);
      return 0;
    }
    case WM_PAINT: {
      PAINTSTRUCT paint;
      if (BeginPaint(h, &paint) || IsWindow(h)) EndPaint(h, &paint);
      return 0;
    }
    case WM_NCACTIVATE:
      if (Window* w = WindowOf(h)) w->ncDirty = w->frameX > 0 || w->frameY > 0;
      return TRUE;
    default:
      return 0;
  }
}

HDC GetWindowDC(HWND h) {
  Window* w = WindowOf(h);
  if (!w || !w->hasSurface) return 0;
  HDC dc = platform::gdi::NewDC(platform::gdi::DcKind::Window, &w->surface, {0, 0},
                                {0, 0, w->outerWidth, w->outerHeight});
  if (dc) w->dcs.push_back(dc);
  return dc;
}

void GetWindowRect(HWND h, RECT* rect) {
  if (!rect) return;
  Window* w = WindowOf(h);
  if (!w) {
    *rect = RECT{0, 0, 0, 0};
    return;
  }
  *rect = RECT{w->x, w->y, int16_t(w->x + w->outerWidth), int16_t(w->y + w->outerHeight)};
}

BOOL SetWindowPos(HWND h, HWND, int16_t x, int16_t y, int16_t width, int16_t height, UINT flags) {
  Window* w = WindowOf(h);
  if (!w) return FALSE;
  if (!(flags & SWP_NOMOVE)) {
    w->x = x;
    w->y = y;
  }
  if (!(flags & SWP_NOSIZE) && (width != w->outerWidth || height != w->outerHeight)) {
    Size(*w, width, height);
    // The window's DCs follow the new surface: a client DC its client area, a window DC the whole.
    auto follow = [&](HDC dc) {
      platform::gdi::DC* d = platform::gdi::DcOf(dc);
      if (!d) return;
      bool client = d->origin.x != 0 || d->origin.y != 0 || (w->frameX == 0 && w->frameY == 0 && dc == w->ownDC);
      d->clip = client || dc == w->ownDC ? ClientInSurface(*w) : RECT{0, 0, w->outerWidth, w->outerHeight};
      if (!w->hasSurface) d->clip = RECT{0, 0, 0, 0};
    };
    if (w->ownDC) follow(w->ownDC);
    for (HDC dc : w->dcs) follow(dc);
    if (!(flags & SWP_NOREDRAW)) {
      w->needsPaint = true;
      w->ncDirty = w->frameX > 0 || w->frameY > 0;
    }
  }
  return TRUE;
}

HDC BeginPaint(HWND h, PAINTSTRUCT* paint) {
  Window* w = WindowOf(h);
  if (!w || !paint) return 0;
  if (w->ncDirty) {
    w->ncDirty = false;
    SendMessage(h, WM_NCPAINT, 1, 0);
    w = WindowOf(h);
    if (!w) return 0;
  }
  w->needsPaint = false;
  w->paintQueued = false;
  paint->hdc = GetDC(h);
  paint->fErase = FALSE;
  paint->rcPaint = RECT{0, 0, w->width, w->height};
  return paint->hdc;
}

BOOL EndPaint(HWND h, const PAINTSTRUCT* paint) {
  if (paint && paint->hdc) ReleaseDC(h, paint->hdc);
  return TRUE;
}

BOOL SetWindowText(HWND h, const char* text) {
  return SendMessage(h, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)) ? TRUE : FALSE;
}

int16_t GetWindowText(HWND h, char* buffer, int16_t size) {
  Window* w = WindowOf(h);
  if (!buffer || size <= 0) return 0;
  buffer[0] = '\0';
  if (!w) return 0;
  size_t n = std::min(w->text.size(), size_t(size - 1));
  std::copy_n(w->text.data(), n, buffer);
  buffer[n] = '\0';
  return int16_t(n);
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

// An invalidated window: UpdateWindow paints it at once, else its task's queue answers WM_PAINT.
bool MarkNeedsPaint(HWND h) {
  Window* w = WindowOf(h);
  if (!w) return false;
  w->needsPaint = true;
  w->paintQueued = true;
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
  w->paintQueued = false;
  return true;
}

bool TakeQueuedPaint(HTASK task, HWND filter, bool remove, HWND& out) {
  for (HWND h : all_windows()) {
    Window* w = WindowOf(h);
    if (!w || w->task != task || !w->paintQueued || !(w->style & WS_VISIBLE) || w->destroying) continue;
    if (filter && filter != h) continue;
    out = h;
    if (remove) {
      w->paintQueued = false;
      w->needsPaint = false;
      if (w->ncDirty) {
        w->ncDirty = false;
        SendMessage(h, WM_NCPAINT, 1, 0);
      }
    }
    return true;
  }
  return false;
}

void PaintIfNeeded(HWND h) {
  Window* w = WindowOf(h);
  if (!w || !(w->style & WS_VISIBLE)) return;
  if (w->ncDirty) {
    w->ncDirty = false;
    SendMessage(h, WM_NCPAINT, 1, 0);
  }
  if (TakeNeedsPaint(h)) SendMessage(h, WM_PAINT, 0, 0);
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
  HDC dc = h ? GetWindowDC(h) : 0;
  if (!dc) return Pixels{};
  Pixels pixels = DCPixels(dc);
  ReleaseDC(h, dc);
  return pixels;
}

bool SaveWindowPNG(HWND h, const char* path) {
  HDC dc = path && h ? GetWindowDC(h) : 0;
  if (!dc) return false;
  bool saved = SaveDCPNG(dc, path);
  ReleaseDC(h, dc);
  return saved;
}

}  // namespace platform::testing
