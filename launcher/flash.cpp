// FLASH, the launcher: a top-most window of its own frame that shows a splash picture (one BMP or
// a numbered series played on a timer) with a one-line status text, starts the host program and
// lives until the host closes it. The host replaces the text with WM_SETTEXT, handing over a
// shareable global block that the launcher frees.
#include <algorithm>
#include <cstring>
#include <string>

#include "platform/gdi.h"
#include "platform/kernel.h"
#include "platform/shell.h"
#include "platform/user.h"
#include "platform/vfw.h"
#include "splash.h"

namespace {

constexpr const char* kClass = "BLS_FLASH_WINDOW";
constexpr UINT kTimer = 1;

using flash::CommandLine;

struct State {
  HINSTANCE instance = 0;
  std::string folder;  // the launcher's own folder, with its closing '/'
  CommandLine line;
  flash::Series series;
  bool present = true;
  uint32_t first = 0, last = 0, count = 0;
  int64_t current = -1;
  HGLOBAL frame = 0;
  HGLOBAL text = 0;  // the status text's block, ours to free
  int16_t textWidth = 0, textHeight = 0;
  bool timer = false;
  HDRAWDIB drawdib = 0;
};
State* g = nullptr;

void LoadFrameNumber(uint32_t n) {
  if (!g->present || int64_t(n) == g->current) return;
  flash::LoadFrame(g->series.Name(n).c_str(), &g->frame);
  g->current = n;
}

// The frame's width and height, 0 when none is loaded.
void FrameSize(int16_t& width, int16_t& height) {
  width = height = 0;
  auto* p = static_cast<const uint8_t*>(g->frame ? GlobalLock(g->frame) : nullptr);
  if (!p) return;
  int32_t w = int32_t(uint32_t(p[4]) | uint32_t(p[5]) << 8 | uint32_t(p[6]) << 16 | uint32_t(p[7]) << 24);
  int32_t h = int32_t(uint32_t(p[8]) | uint32_t(p[9]) << 8 | uint32_t(p[10]) << 16 | uint32_t(p[11]) << 24);
  GlobalUnlock(g->frame);
  width = int16_t(w);
  height = int16_t(h < 0 ? -h : h);
}

RECT TextArea(HWND window, int16_t width, int16_t height) {
  RECT client;
  GetClientRect(window, &client);
  return RECT{0, int16_t(client.bottom - height), width, client.bottom};
}

// Takes text (in a block of ours) as the status text, freeing the old one.
void ReplaceText(HWND window, HGLOBAL block) {
  if (g->text) {
    GlobalFree(g->text);
    RECT old = TextArea(window, g->textWidth, g->textHeight);
    InvalidateRect(window, &old, TRUE);
  }
  g->text = block;
  g->textWidth = g->textHeight = 0;
  const char* text = static_cast<const char*>(block ? GlobalLock(block) : nullptr);
  if (!text) return;
  // A window without a client area (no splash) measures on the screen.
  HWND owner = window;
  HDC dc = GetDC(owner);
  if (!dc) dc = GetDC(owner = 0);
  HGDIOBJ old = SelectObject(dc, GetStockObject(SYSTEM_FONT));
  DWORD extent = GetTextExtent(dc, text, int16_t(strnlen(text, 0x7FFF)));
  SelectObject(dc, old);
  ReleaseDC(owner, dc);
  GlobalUnlock(block);
  g->textWidth = int16_t(LOWORD(extent) + 1);
  g->textHeight = int16_t(HIWORD(extent) + 1);
}

// A new shareable block of length + 1 bytes (or blockSize, when larger) holding text and its zero.
HGLOBAL CopyText(const char* text, size_t length, size_t blockSize = 0) {
  HGLOBAL block = GlobalAlloc(GMEM_DDESHARE | GMEM_MOVEABLE | GMEM_ZEROINIT, DWORD(std::max(length + 1, blockSize)));
  if (auto* p = static_cast<char*>(block ? GlobalLock(block) : nullptr)) {
    std::memcpy(p, text, length);
    p[length] = '\0';
    GlobalUnlock(block);
  }
  return block;
}

// The block a WM_SETTEXT hands over: a live global block that holds the text and its zero within
// it is taken as it is; any other text is copied into a block of our own, so nothing we were not
// given is ever freed.
HGLOBAL TakeText(const char* text) {
  if (!text) return 0;
  HGLOBAL block = GlobalHandle(text);
  if (block) {
    const char* base = static_cast<const char*>(GlobalLock(block));
    DWORD size = GlobalSize(block);
    bool whole = base && text >= base && text - base < ptrdiff_t(size) &&
                 std::memchr(text, 0, size_t(size - DWORD(text - base))) != nullptr;
    GlobalUnlock(block);
    GlobalUnlock(block);  // the sender's lock: the block is ours now
    if (whole && text == base) return block;
    if (whole) {
      HGLOBAL copy = CopyText(text, std::strlen(text));
      GlobalFree(block);
      return copy;
    }
    // Not ours: the text is copied as far as the block holds it, and the block keeps the lock
    // its sender had.
    base = static_cast<const char*>(GlobalLock(block));
    if (base && text >= base && text - base < ptrdiff_t(size)) return CopyText(text, size_t(size - DWORD(text - base)));
    return 0;
  }
  return CopyText(text, strnlen(text, 0xFFFF));
}

void Paint(HWND window) {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window, &paint);
  if (dc && g->present) {
    if (!g->drawdib) g->drawdib = DrawDibOpen();
    if (g->frame) {
      auto* packed = static_cast<BITMAPINFOHEADER*>(GlobalLock(g->frame));
      const void* bits = flash::FrameBits(packed, GlobalSize(g->frame));
      int16_t width, height;
      FrameSize(width, height);
      if (packed && bits) DrawDibDraw(g->drawdib, dc, 0, 0, width, height, packed, bits, 0, 0, width, height, 0);
      GlobalUnlock(g->frame);
    }
    if (auto* text = static_cast<const char*>(g->text ? GlobalLock(g->text) : nullptr)) {
      RECT client;
      GetClientRect(window, &client);
      int16_t length = int16_t(strnlen(text, 0x7FFF));
      HGDIOBJ old = SelectObject(dc, GetStockObject(SYSTEM_FONT));
      SetBkMode(dc, TRANSPARENT);
      SetTextColor(dc, g->line.shadowColour);
      TextOut(dc, 1, int16_t(client.bottom - g->textHeight + 1), text, length);
      SetTextColor(dc, g->line.mainColour);
      TextOut(dc, 0, int16_t(client.bottom - g->textHeight), text, length);
      SelectObject(dc, old);
      GlobalUnlock(g->text);
    }
  }
  EndPaint(window, &paint);
}

// The frame drawn instead of the system's: dark grey, white and black lines round a grey band.
void PaintFrame(HWND window) {
  RECT r;
  GetWindowRect(window, &r);
  int16_t W = int16_t(r.right - r.left), H = int16_t(r.bottom - r.top);
  int16_t fx = int16_t(GetSystemMetrics(SM_CXDLGFRAME) - 1), fy = int16_t(GetSystemMetrics(SM_CYDLGFRAME) - 1);
  HDC dc = GetWindowDC(window);
  if (!dc) return;
  HGDIOBJ old = SelectObject(dc, GetStockObject(DKGRAY_BRUSH));
  PatBlt(dc, 0, 0, int16_t(W - 1), 1, PATCOPY);
  PatBlt(dc, 0, 1, 1, int16_t(H - 2), PATCOPY);
  PatBlt(dc, int16_t(W - 2), 1, 1, int16_t(H - 2), PATCOPY);
  PatBlt(dc, 1, int16_t(H - 2), int16_t(W - 2), 1, PATCOPY);
  PatBlt(dc, 1, 1, int16_t(W - 3), 1, WHITENESS);
  PatBlt(dc, 1, 2, 1, int16_t(H - 4), WHITENESS);
  PatBlt(dc, int16_t(W - 1), 0, 1, H, BLACKNESS);
  PatBlt(dc, 0, int16_t(H - 1), int16_t(W - 1), 1, BLACKNESS);
  SelectObject(dc, GetStockObject(GRAY_BRUSH));
  if (fx > 0) {
    PatBlt(dc, 2, 2, fx, int16_t(H - 4), PATCOPY);
    PatBlt(dc, int16_t(W - fx - 2), 2, fx, int16_t(H - 4), PATCOPY);
  }
  if (fy > 0) {
    PatBlt(dc, int16_t(fx + 2), 2, int16_t(W - 2 * fx - 4), fy, PATCOPY);
    PatBlt(dc, int16_t(fx + 2), int16_t(H - fy - 2), int16_t(W - 2 * fx - 4), fy, PATCOPY);
  }
  SelectObject(dc, old);
  ReleaseDC(window, dc);
}

LRESULT Create(HWND window, const CREATESTRUCT* create) {
  const char* text = static_cast<const char*>(create->lpCreateParams);
  std::string splash;
  const char* rest = nullptr;
  if (!flash::SplitSplash(text, splash, rest)) return -1;
  if (splash.empty()) splash = g->folder + "bls.fsb";
  g->line.splash = splash;
  OFSTRUCT info;
  bool regular = OpenFile(splash.c_str(), &info, OF_EXIST) != HFILE_ERROR;
  if (!regular) {
    g->present = false;
  } else {
    g->series = flash::MakeSeries(splash);
    g->count = flash::CountFrames(g->series);
    if (g->count == 0) return -1;
    g->first = g->series.first;
    g->last = g->first + g->count - 1;
    LoadFrameNumber(g->first);
    if (!g->frame) return -1;
    int16_t width, height;
    FrameSize(width, height);
    int16_t W = int16_t(width + 2 * GetSystemMetrics(SM_CXDLGFRAME) + 2);
    int16_t H = int16_t(height + 2 * GetSystemMetrics(SM_CYDLGFRAME) + 2);
    SetWindowPos(window, 0, int16_t((GetSystemMetrics(SM_CXSCREEN) - W) / 2),
                 int16_t((GetSystemMetrics(SM_CYSCREEN) - H) / 2), W, H,
                 SWP_NOACTIVATE | SWP_NOREDRAW | SWP_NOZORDER);
  }
  flash::ReadSwitches(rest, g->line);
  if (g->line.interval != 0 && g->count >= 2) g->timer = SetTimer(window, kTimer, g->line.interval, nullptr) != 0;
  // Without a /S text, the default one in a block of 25 bytes.
  HGLOBAL status = g->line.hasStatus ? CopyText(g->line.status.data(), g->line.status.size())
                                     : CopyText("Starting application...", 23, 25);
  if (status) ReplaceText(window, status);
  return 0;
}

LRESULT FlashProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      return Create(window, reinterpret_cast<const CREATESTRUCT*>(lParam));
    case WM_PAINT:
      Paint(window);
      return 0;
    case WM_NCPAINT:
      PaintFrame(window);
      return 0;
    case WM_NCACTIVATE:
      return 1;
    case WM_SETTEXT: {
      ReplaceText(window, TakeText(reinterpret_cast<const char*>(lParam)));
      RECT area = TextArea(window, g->textWidth, g->textHeight);
      InvalidateRect(window, &area, FALSE);
      UpdateWindow(window);
      MSG msg;
      while (PeekMessage(&msg, window, 0, 0, PM_REMOVE | PM_NOYIELD)) {
        TranslateMessage(&msg);
        DispatchMessage(&msg);
      }
      return 0;
    }
    case WM_TIMER:
      if (wParam == kTimer) {
        uint32_t next = g->current < 0 || uint32_t(g->current) >= g->last ? g->first : uint32_t(g->current + 1);
        LoadFrameNumber(next);
        InvalidateRect(window, nullptr, FALSE);
      }
      return DefWindowProc(window, message, wParam, lParam);
    case WM_DESTROY:
      if (g->drawdib) DrawDibClose(g->drawdib);
      g->drawdib = 0;
      if (g->frame) GlobalFree(g->frame);
      g->frame = 0;
      if (g->text) GlobalFree(g->text);
      g->text = 0;
      if (g->timer) KillTimer(window, kTimer);
      g->timer = false;
      PostQuitMessage(1);
      return 0;
    default:
      return DefWindowProc(window, message, wParam, lParam);
  }
}

// The program line split at its first blank, a quoted first word kept whole without its quotes.
void SplitProgram(const std::string& line, std::string& program, std::string& arguments) {
  size_t at = 0;
  if (!line.empty() && line[0] == '"') {
    size_t end = line.find('"', 1);
    if (end != std::string::npos) {
      program = line.substr(1, end - 1);
      at = end + 1;
    }
  }
  if (at == 0) {
    size_t blank = line.find(' ');
    program = line.substr(0, blank);
    at = blank == std::string::npos ? line.size() : blank;
  }
  while (at < line.size() && line[at] == ' ') ++at;
  arguments = line.substr(at);
}

int16_t Run(HINSTANCE instance, const char* commandLine, int16_t show) {
  State state;
  g = &state;
  state.instance = instance;
  char path[1024];
  if (GetModuleFileName(instance, path, int16_t(sizeof path)) > 0) {
    std::string p = path;
    size_t cut = p.find_last_of('/');
    if (cut != std::string::npos) state.folder = p.substr(0, cut + 1);
  }
  WNDCLASS wc{};
  wc.lpfnWndProc = FlashProc;
  wc.hInstance = instance;
  wc.lpszClassName = kClass;
  if (!RegisterClass(&wc)) return 0;
  HWND window = CreateWindowEx(WS_EX_TOPMOST, kClass, kClass, WS_POPUP | WS_VISIBLE | WS_DLGFRAME, 0, 0, 0, 0, 0, 0,
                               instance, const_cast<char*>(commandLine ? commandLine : ""));
  if (!window) {
    UnregisterClass(kClass, instance);
    return 0;
  }
  ShowWindow(window, show);
  UpdateWindow(window);
  // The default program beside the launcher, quoted so that a folder with blanks stays whole.
  std::string program = state.line.hasProgram ? state.line.program : "\"" + state.folder + "limner.exe\"";
  if (WinExec(program.c_str(), SW_SHOW) < 32) {
    std::string file, arguments;
    SplitProgram(program, file, arguments);
    HINSTANCE answer = ShellExecute(window, "open", file.c_str(), arguments.empty() ? nullptr : arguments.c_str(),
                                    nullptr, SW_SHOW);
    if (answer < 32) OutputDebugString(("FLASH: cannot start " + program + "\n").c_str());
    PostMessage(window, WM_CLOSE, 0, 0);
  }
  MSG msg;
  int16_t value = 0;
  while (GetMessage(&msg, 0, 0, 0)) DispatchMessage(&msg);
  value = int16_t(msg.wParam);
  UnregisterClass(kClass, instance);
  g = nullptr;
  return value;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int16_t WinMain(HINSTANCE instance, HINSTANCE, const char* commandLine,
                                                                  int16_t show) {
  return Run(instance, commandLine, show);
}
