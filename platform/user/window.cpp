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
#include "platform/testing.h"
#include "platform/testing_gdi.h"
#include "platform/kernel.h"
#include "platform/user.h"
#include "../kernel/scheduler.h"
#include "userwindows.h"

namespace {

using platform::HandleKind;

// A class as RegisterClass copied it from the caller's record. Each Window keeps a bare pointer to
// its class, so the object must stay at one address and outlive its windows; the list therefore
// holds pointers, and growing it moves no class.
struct WindowClass {
  std::string name;
  WNDCLASS record;  // the name pointer in it is not kept
  ATOM atom;
  // Raised in CreateWindowEx before WM_CREATE is sent and lowered in DestroyWindow;
  // UnregisterClass refuses while it is above 0.
  int windows = 0;  // live windows of the class
};

// What a window handle stands for, made in CreateWindowEx and deleted at the end of DestroyWindow.
// A Window* is good only until a message lets a procedure destroy the window, so code that goes on
// after SendMessage has to look the handle up again.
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
  // The class's cbWndExtra bytes, zeroed at creation and reached through GetWindowLong and
  // SetWindowLong at offsets from 0 up.
  std::vector<uint8_t> extra;
  platform::gdi::Surface surface;
  bool hasSurface = false;
  HDC ownDC = 0;         // CS_OWNDC windows
  std::vector<HDC> dcs;  // DCs from GetDC not yet given back; they go with the window
  bool destroying = false;
  std::string text;      // the title
  HTASK task = 0;        // the task that made it
  // Waits for PaintIfNeeded: set by showing, resizing or invalidating. paintQueued is narrower,
  // set by MarkNeedsPaint alone, and is what TakeQueuedPaint looks at. Whichever way a paint is
  // taken, both are cleared, so one invalidation does not paint twice.
  bool needsPaint = false;
  WORD id = 0;           // a child's control id (its menu argument)
  bool paintQueued = false;  // invalidated: the task's queue answers WM_PAINT for it
  bool erase = false;        // the background waits to be erased (WM_ERASEBKGND)
  platform::user::ScrollBarData bars[2];  // SB_HORZ, SB_VERT
};

// Every window in creation order (FindWindow and broadcasts go by it).
std::vector<HWND>& all_windows() {
  static auto* list = new std::vector<HWND>;
  return *list;
}

// The screen, for GetDC of no window: made on first use.
platform::gdi::Surface* screen() {
  // The initialiser runs once, so a failed InitSurface is remembered as null and later calls of
  // GetDC(0) also return 0.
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
// Counts up with each registered class and does not go back when one is unregistered. Once it
// wraps round to 0, the failure value, RegisterClass refuses.
ATOM g_nextAtom = 0xC000;

// Compares without regard to case, so "Button" equals "BUTTON". The lengths are compared first,
// which keeps the loop inside both strings. tolower is undefined for negative char values, hence
// the casts to unsigned char. b must not be null.
bool SameName(const std::string& a, const char* b) {
  size_t n = std::char_traits<char>::length(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// Gives the list's end when no class has the name. The iterator is stale as soon as a class is
// added or removed.
std::vector<WindowClass*>::iterator FindClass(const char* name) {
  auto& list = classes();
  return std::find_if(list.begin(), list.end(), [&](WindowClass* c) { return SameName(c->name, name); });
}

Window* WindowOf(HWND h) { return platform::HandleAs<Window>(HandleKind::Window, h); }

// The client area in surface coordinates, which start at the frame's outer corner: a 100 x 50
// client area inside a frame of 4 gives {4, 4, 104, 54}. Scroll bars lie past its right and bottom
// edges and are left out.
RECT ClientInSurface(const Window& w) {
  return RECT{w.frameX, w.frameY, int16_t(w.frameX + w.width), int16_t(w.frameY + w.height)};
}

// Puts the DC's origin at the client corner and clips it to the client area, so drawing at 0, 0
// lands inside the frame and cannot touch frame or scroll bars. Returns 0 when there is no client
// area to draw on.
HDC NewWindowDC(Window& w) {
  if (!w.hasSurface || w.width <= 0 || w.height <= 0) return 0;
  return platform::gdi::NewDC(platform::gdi::DcKind::Window, &w.surface, {w.frameX, w.frameY}, ClientInSurface(w));
}

// Sizes the window to outer width x height: the client area is what the frame and the scroll
// bars leave.
void Size(Window& w, int16_t width, int16_t height) {
  // Negative sizes count as 0. The style and the frame must be set before, as they decide what is
  // left: an outer 200 x 100 with a frame of 4 and a vertical bar 16 wide leaves 200 - 8 - 16 =
  // 176 by 100 - 8 = 92.
  w.outerWidth = std::max<int16_t>(width, 0);
  w.outerHeight = std::max<int16_t>(height, 0);
  int barX = (w.style & WS_VSCROLL) ? GetSystemMetrics(SM_CXVSCROLL) : 0;
  int barY = (w.style & WS_HSCROLL) ? GetSystemMetrics(SM_CYHSCROLL) : 0;
  w.width = int16_t(std::max(0, w.outerWidth - 2 * w.frameX - barX));
  w.height = int16_t(std::max(0, w.outerHeight - 2 * w.frameY - barY));
  // The surface covers the frame and bars too. It is set up again inside the same member, so DCs
  // that point at it still do, but their clips must be brought up to date, as SetWindowPos does.
  w.hasSurface = platform::gdi::InitSurface(w.surface, w.outerWidth, w.outerHeight, 32);
}

void Unlink(std::vector<HANDLE>& list, HANDLE h) {
  list.erase(std::remove(list.begin(), list.end(), h), list.end());
}

// Destroys every child not already being destroyed; a child that is (its own destruction is
// further up the stack) finishes by itself.
void DestroyChildren(Window& w) {
  // A copy, because each DestroyWindow unlinks the child from w.children. Every handle is looked
  // up afresh, since destroying one child may have destroyed its siblings as well.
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
  // A name already registered, in whatever case, is refused rather than replaced.
  if (FindClass(windowClass->lpszClassName) != classes().end()) return 0;
  if (g_nextAtom == 0) return 0;  // every atom given out
  auto* c = new (std::nothrow) WindowClass{windowClass->lpszClassName, *windowClass, g_nextAtom, 0};
  if (!c) return 0;
  // These strings belong to the caller and may be gone after the call. The name lives on in the
  // copy; the menu name is dropped.
  c->record.lpszClassName = nullptr;
  c->record.lpszMenuName = nullptr;
  classes().push_back(c);
  return g_nextAtom++;
}

BOOL UnregisterClass(const char* className, HINSTANCE) {
  if (!className) return FALSE;
  auto it = FindClass(className);
  // Live windows still point at the class and use its record, for instance for the background
  // brush, so it cannot be deleted under them.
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

// Builds the window in full, gives it a handle and links it into the lists, and only then sends
// WM_CREATE, so that the procedure can already use the handle, draw and create children. Returns 0
// on bad arguments, when a resource runs out, when the procedure answers -1 or when it destroys
// the window itself.
HWND CreateWindowEx(DWORD exStyle, const char* className, const char* windowName, DWORD style, int16_t x,
                    int16_t y, int16_t width, int16_t height, HWND parent, HMENU menu, HINSTANCE instance,
                    void* createParams) {
  if (!className) return 0;
  auto it = FindClass(className);
  if (it == classes().end()) return 0;
  WindowClass* windowClass = *it;
  Window* parentWindow = parent ? WindowOf(parent) : nullptr;
  // A WS_CHILD window needs a parent. Other windows may have one, but then the handle must be that
  // of a window.
  if ((parent && !parentWindow) || ((style & WS_CHILD) && !parentWindow)) return 0;
  // Once a parent's destruction has begun it takes no new children, so a WM_DESTROY handler that
  // tries to add one gets 0.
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
  // Comes after the style and the frame are filled in, because Size reads both.
  Size(*w, width, height);
  w->ncDirty = w->frameX > 0 || w->frameY > 0;
  w->extra.assign(size_t(windowClass->record.cbWndExtra), 0);
  try {
    w->text = windowName ? windowName : "";
    // Makes room now, while failing only means deleting w, so that the push_back after the handle
    // is made cannot run out of memory.
    all_windows().reserve(all_windows().size() + 1);
  } catch (...) {
    delete w;
    return 0;
  }
  w->task = GetCurrentTask();
  // A window created visible waits for PaintIfNeeded; paintQueued stays false, so the task's queue
  // has no WM_PAINT for it until it is invalidated.
  w->needsPaint = (style & WS_VISIBLE) != 0;
  w->erase = true;
  HWND h = platform::HandleCreate(HandleKind::Window, w);
  if (!h) {
    delete w;
    return 0;
  }
  all_windows().push_back(h);
  // A CS_OWNDC window has its DC from the start, also while it has no client area yet (it then
  // draws nothing until the window is given a size).
  if (windowClass->record.style & CS_OWNDC)
    w->ownDC = platform::gdi::NewDC(platform::gdi::DcKind::Window, &w->surface, {w->frameX, w->frameY},
                                    w->hasSurface ? ClientInSurface(*w) : RECT{0, 0, 0, 0});
  if (parentWindow) parentWindow->children.push_back(h);
  ++windowClass->windows;
  platform::user::DrawScrollBars(h);

  // Lives on the stack and carries the caller's own string pointers, so the procedure may use it
  // only while it handles WM_CREATE.
  CREATESTRUCT create{createParams, instance,   menu,      parent, w->height, w->width, y, x,
                      LONG(style),  windowName, className, exStyle};
  LRESULT answer = SendMessage(h, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create));
  // From here on only h may be used: if the procedure destroyed the window, w points at freed
  // memory.
  if (!WindowOf(h)) return 0;  // the procedure destroyed it
  if (answer == -1) {
    DestroyWindow(h);
    return 0;
  }
  return h;
}

// Takes the window down while its handle still works: children, focus and WM_DESTROY first, then
// the links, the DCs, the handle and at last the memory. Returns FALSE for a handle that is not a
// window or whose destruction is already under way.
BOOL DestroyWindow(HWND h) {
  Window* w = WindowOf(h);
  if (!w || w->destroying) return FALSE;
  // Set before any message goes out. A nested DestroyWindow of the same handle then returns FALSE,
  // which is why w stays valid through all the calls below without being looked up again.
  w->destroying = true;
  DestroyChildren(*w);
  platform::user::LoseFocus(h);
  SendMessage(h, WM_DESTROY, 0, 0);
  DestroyChildren(*w);  // children its procedure made while it was being destroyed
  platform::user::ForgetInput(h);
  // The parent is looked up only now, because the messages above may have destroyed it; its own
  // DestroyWindow has then set this window's parent to 0.
  if (Window* p = WindowOf(w->parent)) Unlink(p->children, h);
  // Children still on the list are in the middle of their own destruction; they no longer have
  // a parent.
  for (HWND child : w->children)
    if (Window* c = WindowOf(child)) c->parent = 0;
  // The DCs draw into w's surface, so they must go before w is deleted.
  if (w->ownDC) platform::gdi::DestroyDC(w->ownDC);
  for (HDC dc : w->dcs) platform::gdi::DestroyDC(dc);
  --w->windowClass->windows;
  Unlink(all_windows(), h);
  // The handle goes before the memory, so that no lookup can hand out a pointer to a deleted
  // window.
  platform::HandleDestroy(HandleKind::Window, h);
  delete w;
  return TRUE;
}

// Still TRUE while the window is being destroyed, until DestroyWindow gives up the handle.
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

// The GWL_ offsets read fields of the window; offsets from 0 up read four of its extra bytes. All
// four must exist: with 6 extra bytes the last good offset is 2. A result of 0 can mean failure or
// a stored 0.
LONG GetWindowLong(HWND h, int16_t offset) {
  Window* w = WindowOf(h);
  if (w && offset == GWL_STYLE) return LONG(w->style);
  if (w && offset == GWL_EXSTYLE) return LONG(w->exStyle);
  if (w && offset == GWL_ID) return LONG(w->id);
  if (!w || offset < 0 || size_t(offset) + 4 > w->extra.size()) return 0;
  const uint8_t* p = w->extra.data() + offset;
  // Put together byte by byte, lowest first, so the offset need not be aligned: the bytes 78 56 34
  // 12 read as 0x12345678.
  return LONG(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

LONG SetWindowLong(HWND h, int16_t offset, LONG value) {
  LONG previous = GetWindowLong(h, offset);
  Window* w = WindowOf(h);
  // Just stores the bits. Nothing is redrawn or resized here: a scroll bar style turned on this
  // way takes room from the client area when Size next runs.
  if (w && offset == GWL_STYLE) {
    w->style = DWORD(value);
    return previous;
  }
  if (w && offset == GWL_EXSTYLE) {
    w->exStyle = DWORD(value);
    return previous;
  }
  if (!w || offset < 0 || size_t(offset) + 4 > w->extra.size()) return 0;
  uint8_t* p = w->extra.data() + offset;
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(uint32_t(value) >> (8 * i));
  return previous;
}

WNDPROC GetWindowProc(HWND h) {
  Window* w = WindowOf(h);
  return w ? w->procedure : nullptr;
}

// Replaces the procedure of this one window, not of its class, and returns the old one so that the
// new one can pass messages on. Null is refused and changes nothing.
WNDPROC SetWindowProc(HWND h, WNDPROC procedure) {
  Window* w = WindowOf(h);
  if (!w || !procedure) return nullptr;
  WNDPROC previous = w->procedure;
  w->procedure = procedure;
  return previous;
}

// Returns how many children there are, even when that is more than room, so a caller can ask with
// a null array first and then allocate. Children being destroyed are neither stored nor counted.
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

// Calls the procedure and waits for its answer, in the task that owns the window. A handle that is
// not a window answers 0.
LRESULT SendMessage(HWND h, UINT message, WPARAM wParam, LPARAM lParam) {
  if (h == HWND_BROADCAST) {
    // A copy, since the procedures may create or destroy windows while the loop runs. Each handle
    // is checked when its turn comes, and windows with a parent are passed over.
    std::vector<HWND> windows = all_windows();
    for (HWND each : windows)
      if (Window* w = WindowOf(each); w && !w->parent) SendMessage(each, message, wParam, lParam);
    return 1;
  }
  Window* w = WindowOf(h);
  if (!w || !w->procedure) return 0;
  // A window whose task has ended has no task to switch to, so its procedure runs in the caller's.
  if (w->task == GetCurrentTask() || !IsTask(w->task))
    return platform::user::CallProcedure(h, message, wParam, lParam);
  LRESULT answer = 0;
  // The lambda writes to a local of this call, so RunInTask must have finished it before
  // returning. It passes the handle rather than w, and CallProcedure looks the window up again
  // once the other task runs.
  platform::sched::RunInTask(w->task, [&] { answer = platform::user::CallProcedure(h, message, wParam, lParam); });
  return answer;
}

LRESULT DefWindowProc(HWND h, UINT message, WPARAM wParam, LPARAM lParam) {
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
      // A window DC, because a client DC is clipped to the area inside the frame.
      HDC dc = GetWindowDC(h);
      if (!dc) return 0;
      HGDIOBJ old = SelectObject(dc, GetStockObject(LTGRAY_BRUSH));
      int16_t W = w->outerWidth, H = w->outerHeight, fx = w->frameX, fy = w->frameY;
      // Top, bottom, left and right band. For a 200 x 100 window with a frame of 4 they are 200 x
      // 4 at y 0 and y 96, and 4 x 100 at x 0 and x 196; the corners are filled twice.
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
      // If the window was gone, BeginPaint left the structure unset and EndPaint must not read it.
      // If the window exists but has no client area, hdc was set to 0 and EndPaint returns at
      // once.
      if (BeginPaint(h, &paint) || IsWindow(h)) EndPaint(h, &paint);
      return 0;
    }
    case WM_NCACTIVATE:
      // Does not draw at once: the frame is drawn with the next paint.
      if (Window* w = WindowOf(h)) w->ncDirty = w->frameX > 0 || w->frameY > 0;
      return TRUE;
    case WM_ERASEBKGND: {
      // The class's background: a brush, or a system colour's index + 1.
      Window* w = WindowOf(h);
      HDC dc = HDC(wParam);
      if (!w || !dc) return 0;
      HBRUSH background = w->windowClass->record.hbrBackground;
      if (!background) return 0;
      HBRUSH made = 0;
      // A value that is not a brush handle is taken as a colour index plus 1: a background of 6
      // paints with system colour 5. made remembers the brush created for this, so that it alone
      // is deleted below and the class's own brush is kept.
      if (platform::HandleKindOf(background) != HandleKind::Brush) {
        if (background > 32) return 0;
        made = background = CreateSolidBrush(GetSysColor(int16_t(background - 1)));
      }
      platform::gdi::DC* d = platform::gdi::DcOf(dc);
      if (d && d->surface) {
        uint32_t value = d->surface->ValueOf(platform::gdi::RgbOf(0));
        if (auto* b = platform::gdi::BrushOf(background); b && !b->hollow) {
          value = d->surface->ValueOf(b->colour);
          // Fills the DC's clip, not the whole client area. BeginPaint has already narrowed that
          // clip to the area to paint, so the rest of the window keeps its pixels.
          for (int32_t y = d->clip.top; y < d->clip.bottom; ++y)
            platform::gdi::FillSpan(*d->surface, y, d->clip.left, d->clip.right, value);
        }
      }
      if (made) DeleteObject(made);
      return 1;
    }
    default:
      return 0;
  }
}

// Covers the whole surface, with its origin at the frame's outer corner. It makes a new DC on each
// call, even for a CS_OWNDC window, and the DC lasts until ReleaseDC or the window's end.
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
    // Kept so that WM_SIZE goes out only when the client area really changed.
    int16_t oldWidth = w->width, oldHeight = w->height;
    Size(*w, width, height);
    // The window's DCs follow the new surface: a client DC its client area, a window DC the whole.
    auto follow = [&](HDC dc) {
      platform::gdi::DC* d = platform::gdi::DcOf(dc);
      if (!d) return;
      // In a framed window the origin tells the DCs apart: GetDC puts it at the frame's inner
      // corner, GetWindowDC at 0, 0.
      bool client = d->origin.x != 0 || d->origin.y != 0 || (w->frameX == 0 && w->frameY == 0 && dc == w->ownDC);
      d->clip = client || dc == w->ownDC ? ClientInSurface(*w) : RECT{0, 0, w->outerWidth, w->outerHeight};
      if (!w->hasSurface) d->clip = RECT{0, 0, 0, 0};
    };
    if (w->ownDC) follow(w->ownDC);
    for (HDC dc : w->dcs) follow(dc);
    // Set even with SWP_NOREDRAW: that flag holds back the paint request, and whenever the next
    // paint comes it still clears the background.
    w->erase = true;
    if (!(flags & SWP_NOREDRAW)) {
      w->needsPaint = true;
      w->ncDirty = w->frameX > 0 || w->frameY > 0;
    }
    platform::user::DrawScrollBars(h);
    // Sent last, because the procedure may destroy the window; w is not used afterwards. The width
    // goes in the low word and the height in the high one: 176 x 92 is sent as 0x005C00B0.
    if (w->width != oldWidth || w->height != oldHeight)
      SendMessage(h, WM_SIZE, SIZE_RESTORED, LPARAM(MAKELONG(WORD(w->width), WORD(w->height))));
  }
  return TRUE;
}

BOOL MoveWindow(HWND h, int16_t x, int16_t y, int16_t width, int16_t height, BOOL repaint) {
  return SetWindowPos(h, 0, x, y, width, height, UINT(SWP_NOZORDER | (repaint ? 0 : SWP_NOREDRAW)));
}

int16_t GetDlgCtrlID(HWND h) {
  Window* w = WindowOf(h);
  return w && (w->style & WS_CHILD) ? int16_t(w->id) : 0;
}

void ClientToScreen(HWND h, POINT* point) {
  if (!point || !WindowOf(h)) return;
  POINT o = platform::user::ClientOrigin(h);
  point->x = int16_t(point->x + o.x);
  point->y = int16_t(point->y + o.y);
}

void ScreenToClient(HWND h, POINT* point) {
  if (!point || !WindowOf(h)) return;
  POINT o = platform::user::ClientOrigin(h);
  point->x = int16_t(point->x - o.x);
  point->y = int16_t(point->y - o.y);
}

// Draws a waiting frame, works out the area to paint, empties the update region, and hands out a
// DC clipped to that area with the background erased. EndPaint must follow, to give the DC back or
// to widen an own DC again.
HDC BeginPaint(HWND h, PAINTSTRUCT* paint) {
  Window* w = WindowOf(h);
  if (!w || !paint) return 0;
  if (w->ncDirty) {
    // Cleared before the message, so a paint started from inside the handler does not send it a
    // second time. The window is then looked up again, since the handler may have destroyed it.
    w->ncDirty = false;
    SendMessage(h, WM_NCPAINT, 1, 0);
    w = WindowOf(h);
    if (!w) return 0;
  }
  // The flags are cleared before the caller draws, so an InvalidateRect made during the painting
  // asks for another paint instead of being lost.
  w->needsPaint = false;
  w->paintQueued = false;
  // The area to paint: the box of the update region within the client area (all of it when the
  // window waits for a paint without having been invalidated).
  RECT box{0, 0, w->width, w->height};
  std::vector<RECT> region = platform::testing::UpdateRegion(h);
  if (!region.empty()) {
    // Starts from an inside-out box that the first rectangle replaces. Taking the smaller and
    // larger of each pair of edges also copes with rectangles given back to front. {10, 10, 50,
    // 40} and {30, 20, 80, 60} give {10, 10, 80, 60}, which a 60 x 50 client area cuts to {10, 10,
    // 60, 50}.
    int32_t l = INT16_MAX, t = INT16_MAX, r = INT16_MIN, b = INT16_MIN;
    for (const RECT& each : region) {
      l = std::min<int32_t>(l, std::min(each.left, each.right));
      t = std::min<int32_t>(t, std::min(each.top, each.bottom));
      r = std::max<int32_t>(r, std::max(each.left, each.right));
      b = std::max<int32_t>(b, std::max(each.top, each.bottom));
    }
    box = RECT{int16_t(std::clamp<int32_t>(l, 0, w->width)), int16_t(std::clamp<int32_t>(t, 0, w->height)),
               int16_t(std::clamp<int32_t>(r, 0, w->width)), int16_t(std::clamp<int32_t>(b, 0, w->height))};
    // Everything invalidated lay outside the client area: the box becomes empty and the DC draws
    // nothing.
    if (box.left >= box.right || box.top >= box.bottom) box = RECT{0, 0, 0, 0};
  }
  // Has to come after the region was read, as it throws the list away, and before the erase
  // message, so that rectangles added from then on count for the next paint.
  ValidateRect(h, nullptr);
  paint->hdc = GetDC(h);
  paint->fErase = FALSE;
  paint->rcPaint = box;
  if (platform::gdi::DC* d = platform::gdi::DcOf(paint->hdc))
    d->clip = RECT{int16_t(w->frameX + box.left), int16_t(w->frameY + box.top), int16_t(w->frameX + box.right),
                   int16_t(w->frameY + box.bottom)};
  // Without a DC the erase stays pending for a later paint. fErase is TRUE when the procedure
  // answered 0, which tells the caller that the background is still to be cleared.
  if (w->erase && paint->hdc) {
    w->erase = false;
    paint->fErase = SendMessage(h, WM_ERASEBKGND, WPARAM(paint->hdc), 0) == 0 ? TRUE : FALSE;
  }
  return paint->hdc;
}

BOOL EndPaint(HWND h, const PAINTSTRUCT* paint) {
  if (!paint || !paint->hdc) return TRUE;
  // A window's own DC outlives the paint: it gets its whole client area back.
  Window* w = WindowOf(h);
  // BeginPaint narrowed the clip of this lasting DC; left so, later drawing outside the painted
  // box would be lost. Other DCs are destroyed by ReleaseDC, so their clip does not matter.
  if (w && paint->hdc == w->ownDC) {
    if (platform::gdi::DC* d = platform::gdi::DcOf(w->ownDC)) d->clip = ClientInSurface(*w);
  }
  ReleaseDC(h, paint->hdc);
  return TRUE;
}

// Goes through the procedure, which can handle or refuse the text; DefWindowProc is what stores
// it. GetWindowText reads the stored text directly, without a message.
BOOL SetWindowText(HWND h, const char* text) {
  return SendMessage(h, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)) ? TRUE : FALSE;
}

int16_t GetWindowText(HWND h, char* buffer, int16_t size) {
  Window* w = WindowOf(h);
  if (!buffer || size <= 0) return 0;
  buffer[0] = '\0';
  if (!w) return 0;
  // size counts the ending zero: "Hello" into a buffer of 4 gives "Hel" and returns 3.
  size_t n = std::min(w->text.size(), size_t(size - 1));
  std::copy_n(w->text.data(), n, buffer);
  buffer[n] = '\0';
  return int16_t(n);
}

HDC GetDC(HWND h) {
  if (h == 0) {
    platform::gdi::Surface* s = screen();
    if (!s) return 0;
    // Not recorded with any window, so it lasts until ReleaseDC is called with window 0.
    return platform::gdi::NewDC(platform::gdi::DcKind::Window, s, {0, 0},
                                {0, 0, int16_t(s->width), int16_t(s->height)});
  }
  Window* w = WindowOf(h);
  if (!w) return 0;
  // The same DC for each caller, with its selected objects kept between uses. It is not on the dcs
  // list; DestroyWindow frees it separately.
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
  // The DC must draw into this very window's surface; one of another window or of another kind is
  // refused with 0 and left alone.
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
    // Only going from hidden to shown asks for a paint. Hiding leaves waiting paint marks in
    // place, and TakeNeedsPaint holds them back until the window is visible.
    if (!was) w->needsPaint = true;
  } else {
    w->style &= ~WS_VISIBLE;
  }
  return was;
}

// WS_DISABLED, the style bit EnableWindow turns on and off.
constexpr DWORD kDisabledStyle = 0x08000000;

// An invalidated window: UpdateWindow paints it at once, else its task's queue answers WM_PAINT.
bool MarkNeedsPaint(HWND h, bool erase) {
  Window* w = WindowOf(h);
  if (!w) return false;
  // Adds to an erase already waiting: a later call without erase does not cancel it.
  if (erase) w->erase = true;
  w->needsPaint = true;
  w->paintQueued = true;
  return true;
}

// Looks at direct children only; when two share an id, the one created first is found.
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

// Takes the first matching window in creation order. Without remove nothing changes, so the next
// call finds the same one.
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
        // The handler may change the window list or destroy this window. The loop is left right
        // after, so its iterator is not used again, but the caller can receive a handle that is
        // already gone.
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
  // TakeNeedsPaint starts again from the handle, because the frame message may have destroyed or
  // hidden the window.
  if (TakeNeedsPaint(h)) SendMessage(h, WM_PAINT, 0, 0);
}

// Points into the Window itself, so changes through it take effect directly and it is good until
// the window is destroyed. It does not redraw; DrawScrollBars does.
ScrollBarData* ScrollBarOf(HWND h, int16_t bar) {
  Window* w = WindowOf(h);
  if (!w) return nullptr;
  if (bar == SB_HORZ && (w->style & WS_HSCROLL)) return &w->bars[0];
  if (bar == SB_VERT && (w->style & WS_VSCROLL)) return &w->bars[1];
  return nullptr;
}

namespace {

void Fill(platform::gdi::Surface& s, int32_t l, int32_t t, int32_t r, int32_t b, COLORREF colour) {
  // Cuts the box to the surface, since FillSpan is given the pixel range directly. Right and
  // bottom are exclusive.
  l = std::max(l, 0), t = std::max(t, 0), r = std::min(r, s.width), b = std::min(b, s.height);
  uint32_t value = s.ValueOf(platform::gdi::RgbOf(colour));
  for (int32_t y = t; y < b; ++y) platform::gdi::FillSpan(s, y, l, r, value);
}

// A raised box: face colour inside a one-pixel frame.
void Button(platform::gdi::Surface& s, int32_t l, int32_t t, int32_t r, int32_t b, COLORREF face) {
  if (r - l < 2 || b - t < 2) return;
  Fill(s, l, t, r, b, GetSysColor(COLOR_WINDOWFRAME));
  Fill(s, l + 1, t + 1, r - 1, b - 1, face);
}

// One bar along [start, end) of its axis, `across` pixels thick at `at` across it.
void DrawBar(platform::gdi::Surface& s, bool vertical, int32_t start, int32_t end, int32_t at, int32_t across,
             const platform::user::ScrollBarData& bar) {
  // Turns a stretch a to b along the bar into a box: y runs along a vertical bar, x along a
  // horizontal one.
  auto box = [&](int32_t a, int32_t b, bool button, COLORREF colour) {
    if (vertical) {
      button ? Button(s, at, a, at + across, b, colour) : Fill(s, at, a, at + across, b, colour);
    } else {
      button ? Button(s, a, at, b, at + across, colour) : Fill(s, a, at, b, at + across, colour);
    }
  };
  int32_t arrow = GetSystemMetrics(vertical ? SM_CYVSCROLL : SM_CXHSCROLL);
  int32_t thumb = GetSystemMetrics(vertical ? SM_CYVTHUMB : SM_CXHTHUMB);
  box(start, end, false, GetSysColor(COLOR_SCROLLBAR));
  if (end - start < 2 * arrow) return;
  COLORREF face = GetSysColor(COLOR_BTNFACE);
  box(start, start + arrow, true, face);
  box(end - arrow, end, true, face);
  // The distance the thumb can travel. A bar 200 long with arrows and thumb of 16 has 200 - 32 -
  // 16 = 152.
  int32_t track = end - start - 2 * arrow - thumb;
  // The test of the range also keeps the division below from dividing by 0.
  if (bar.disabled == ESB_DISABLE_BOTH || bar.maximum <= bar.minimum || track < 0) return;
  // With a track of 152, a range of 0 to 100 and position 25 the offset is 38, so the thumb covers
  // 54 to 70. At 100 it is 152 and the thumb ends at 184, right against the far arrow. The
  // position must lie within the range, as it is not limited here.
  int32_t offset = int32_t(int64_t(track) * (bar.position - bar.minimum) / (bar.maximum - bar.minimum));
  box(start + arrow + offset, start + arrow + offset + thumb, true, face);
}

}  // namespace

// Draws straight into the surface, not through a DC, because the bars lie outside the client clip.
// With both bars, the square where they meet belongs to neither and is filled separately.
void DrawScrollBars(HWND h) {
  Window* w = WindowOf(h);
  if (!w || !w->hasSurface || !(w->style & (WS_HSCROLL | WS_VSCROLL))) return;
  int32_t left = w->frameX, top = w->frameY, right = left + w->width, bottom = top + w->height;
  if (w->style & WS_VSCROLL)
    DrawBar(w->surface, true, top, bottom, right, GetSystemMetrics(SM_CXVSCROLL), w->bars[1]);
  if (w->style & WS_HSCROLL)
    DrawBar(w->surface, false, left, right, bottom, GetSystemMetrics(SM_CYHSCROLL), w->bars[0]);
  if ((w->style & WS_VSCROLL) && (w->style & WS_HSCROLL))
    Fill(w->surface, right, bottom, right + GetSystemMetrics(SM_CXVSCROLL), bottom + GetSystemMetrics(SM_CYHSCROLL),
         GetSysColor(COLOR_BTNFACE));
}

HDC OwnDCOf(HWND h) {
  Window* w = WindowOf(h);
  return w ? w->ownDC : 0;
}

// Adds up place and frame from the window through its parents. A child at 10, 20 without a frame,
// in a window at 100, 50 with a frame of 4, gives 114, 74.
POINT ClientOrigin(HWND h) {
  int32_t x = 0, y = 0;
  for (Window* w = WindowOf(h); w; w = WindowOf(w->parent)) {
    x += w->x + w->frameX;
    y += w->y + w->frameY;
  }
  return POINT{int16_t(x), int16_t(y)};
}

HWND ChildAt(HWND h, POINT client) {
  Window* w = WindowOf(h);
  if (!w) return 0;
  // Later children lie over earlier ones.
  for (auto it = w->children.rbegin(); it != w->children.rend(); ++it) {
    Window* c = WindowOf(*it);
    if (!c || c->destroying || !(c->style & WS_VISIBLE)) continue;
    // The child's whole outer box counts as a hit, and the point is then moved into its client
    // coordinates: 30, 40 over a child at 10, 20 with a frame of 2 becomes 18, 18. A hidden child
    // is skipped together with everything inside it.
    if (client.x >= c->x && client.x < c->x + c->outerWidth && client.y >= c->y && client.y < c->y + c->outerHeight)
      return ChildAt(*it, POINT{int16_t(client.x - c->x - c->frameX), int16_t(client.y - c->y - c->frameY)});
  }
  return h;
}

LRESULT CallProcedure(HWND h, UINT message, WPARAM wParam, LPARAM lParam) {
  Window* w = WindowOf(h);
  if (!w || !w->procedure) return 0;
  WNDPROC procedure = w->procedure;  // the window may be gone when it returns
  return procedure(h, message, wParam, lParam);
}

}  // namespace platform::user

namespace {

// The window's surface with its visible children painted over it, each at its place and within
// the parent's client area, their own children likewise.
void Compose(HWND h, platform::testing::Pixels& pixels) {
  Window* w = WindowOf(h);
  if (!w) return;
  for (HWND child : w->children) {
    Window* c = WindowOf(child);
    if (!c || c->destroying || !(c->style & WS_VISIBLE)) continue;
    // WindowPixels calls Compose for the child in turn, so part already shows the child's own
    // children. Going in creation order lets later children cover earlier ones, the same order in
    // which ChildAt hits them.
    platform::testing::Pixels part = platform::testing::WindowPixels(child);
    // A child's place counts from the parent's client corner, while the pixels start at the outer
    // corner, so the parent's frame is added.
    int32_t ox = w->frameX + c->x, oy = w->frameY + c->y;
    int32_t left = w->frameX, top = w->frameY, right = left + w->width, bottom = top + w->height;
    for (int32_t y = 0; y < part.height; ++y) {
      int32_t py = oy + y;
      if (py < top || py >= bottom || py >= pixels.height) continue;
      for (int32_t x = 0; x < part.width; ++x) {
        int32_t px = ox + x;
        if (px < left || px >= right || px >= pixels.width) continue;
        pixels.rgb[size_t(py) * size_t(pixels.width) + size_t(px)] = part.At(x, y);
      }
    }
  }
}

}  // namespace

namespace platform::testing {

Pixels WindowPixels(HWND h) {
  HDC dc = h ? GetWindowDC(h) : 0;
  if (!dc) return Pixels{};
  Pixels pixels = DCPixels(dc);
  // Given back before composing, so that taking pictures leaves no DCs on the window's list.
  ReleaseDC(h, dc);
  if (!pixels.rgb.empty()) Compose(h, pixels);
  pixels.indices.clear();  // composed pixels are colours only
  return pixels;
}

bool SaveWindowPNG(HWND h, const char* path) {
  if (!path || !h) return false;
  return SavePixelsPNG(WindowPixels(h), path);
}

}  // namespace platform::testing
