// The window system: class registration, creation refused by WM_CREATE, destruction children
// first (also when procedures destroy windows of the same tree meanwhile), synchronous messages,
// the window's extra bytes, and DCs that draw into the window's own surface.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/gdi.h"
#include "platform/handles.h"
#include "platform/testing_gdi.h"
#include "platform/user.h"

namespace {

using platform::HandleKind;

// What the test procedure saw, in order: "create NAME" and "destroy NAME" (the window text).
std::vector<std::string> g_events;
std::vector<std::pair<HWND, std::string>> g_names;
LRESULT g_createAnswer = 0;
HWND g_destroyOnDestroy = 0;  // destroyed by whichever window gets WM_DESTROY first
CREATESTRUCT g_lastCreate{};

std::string NameOf(HWND h) {
  for (auto& [window, name] : g_names)
    if (window == h) return name;
  return "?";
}

LRESULT Recorder(HWND h, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE: {
      g_lastCreate = *reinterpret_cast<const CREATESTRUCT*>(lParam);
      g_names.emplace_back(h, g_lastCreate.lpszName ? g_lastCreate.lpszName : "");
      g_events.push_back("create " + NameOf(h));
      return g_createAnswer;
    }
    case WM_DESTROY: {
      g_events.push_back("destroy " + NameOf(h));
      EXPECT_TRUE(IsWindow(h)) << "the window still exists while it handles WM_DESTROY";
      if (HWND other = g_destroyOnDestroy) {
        g_destroyOnDestroy = 0;
        DestroyWindow(other);
      }
      return 0;
    }
    case WM_USER + 7:
      return LRESULT(wParam) * 1000 + lParam;
    default:
      return DefWindowProc(h, message, wParam, lParam);
  }
}

class Windows : public ::testing::Test {
 protected:
  void SetUp() override {
    g_events.clear();
    g_names.clear();
    g_createAnswer = 0;
    windowsBefore_ = platform::HandleLiveCount(HandleKind::Window);
    dcsBefore_ = platform::HandleLiveCount(HandleKind::DC);
    ASSERT_NE(Register("TestWindow", 0, 8), 0);
  }
  void TearDown() override {
    EXPECT_EQ(platform::HandleLiveCount(HandleKind::Window), windowsBefore_) << "windows left alive";
    EXPECT_EQ(platform::HandleLiveCount(HandleKind::DC), dcsBefore_) << "DCs left alive";
    UnregisterClass("TestWindow", 0);
  }
  static ATOM Register(const char* name, UINT style, int16_t extra) {
    WNDCLASS c{};
    c.style = style;
    c.lpfnWndProc = Recorder;
    c.cbWndExtra = extra;
    c.lpszClassName = name;
    return RegisterClass(&c);
  }
  static HWND Make(const char* name, HWND parent = 0, int16_t width = 4, int16_t height = 3) {
    return CreateWindow("TestWindow", name, parent ? WS_CHILD : WS_OVERLAPPED, 0, 0, width, height, parent, 0,
                        0, nullptr);
  }

  int windowsBefore_ = 0;
  int dcsBefore_ = 0;
};

TEST_F(Windows, ClassRegistration) {
  WNDCLASS good{};
  good.lpfnWndProc = Recorder;
  good.lpszClassName = "Other";
  struct Case {
    const char* why;
    WNDCLASS record;
  };
  WNDCLASS noName = good, noProcedure = good, negativeExtra = good, taken = good;
  noName.lpszClassName = nullptr;
  noProcedure.lpfnWndProc = nullptr;
  negativeExtra.cbWndExtra = -1;
  taken.lpszClassName = "testwindow";
  const Case refused[] = {{"no name", noName},
                          {"no procedure", noProcedure},
                          {"negative extra bytes", negativeExtra},
                          {"a name taken, in another letter case", taken}};
  for (const Case& c : refused) EXPECT_EQ(RegisterClass(&c.record), 0) << c.why;
  EXPECT_EQ(RegisterClass(nullptr), 0);

  ATOM atom = RegisterClass(&good);
  EXPECT_NE(atom, 0);
  EXPECT_EQ(RegisterClass(&good), 0) << "registered once";
  HWND w = CreateWindow("OTHER", "w", 0, 0, 0, 1, 1, 0, 0, 0, nullptr);
  ASSERT_NE(w, 0) << "class names are found without regard to case";
  EXPECT_FALSE(UnregisterClass("Other", 0)) << "a window of the class is alive";
  DestroyWindow(w);
  EXPECT_TRUE(UnregisterClass("other", 0));
  EXPECT_FALSE(UnregisterClass("Other", 0));
  EXPECT_EQ(CreateWindow("Other", "w", 0, 0, 0, 1, 1, 0, 0, 0, nullptr), 0) << "unknown class";
}

TEST_F(Windows, CreateCarriesItsArgumentsAndWmCreateMinusOneRefuses) {
  int params = 0;
  HWND parent = Make("parent");
  HWND child =
      CreateWindow("TestWindow", "child", WS_CHILD | WS_VISIBLE, 5, 6, 30, 20, parent, 9, 0, &params);
  ASSERT_NE(child, 0);
  EXPECT_EQ(platform::HandleKindOf(child), HandleKind::Window);
  EXPECT_EQ(g_lastCreate.lpCreateParams, &params);
  EXPECT_EQ(g_lastCreate.hwndParent, parent);
  EXPECT_EQ(g_lastCreate.hMenu, 9);
  EXPECT_EQ(g_lastCreate.x, 5);
  EXPECT_EQ(g_lastCreate.y, 6);
  EXPECT_EQ(g_lastCreate.cx, 30);
  EXPECT_EQ(g_lastCreate.cy, 20);
  EXPECT_EQ(DWORD(g_lastCreate.style), WS_CHILD | WS_VISIBLE);
  EXPECT_STREQ(g_lastCreate.lpszClass, "TestWindow");
  EXPECT_EQ(GetParent(child), parent);
  RECT r{1, 1, 1, 1};
  GetClientRect(child, &r);
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.top, 0);
  EXPECT_EQ(r.right, 30);
  EXPECT_EQ(r.bottom, 20);

  g_events.clear();
  g_createAnswer = -1;
  int live = platform::HandleLiveCount(HandleKind::Window);
  EXPECT_EQ(Make("refused", parent), 0);
  EXPECT_EQ(g_events, (std::vector<std::string>{"create refused", "destroy refused"}));
  EXPECT_EQ(platform::HandleLiveCount(HandleKind::Window), live);
  g_createAnswer = 0;

  EXPECT_EQ(CreateWindow("TestWindow", "x", WS_CHILD, 0, 0, 1, 1, 0, 0, 0, nullptr), 0)
      << "a child needs a parent";
  EXPECT_EQ(Make("x", 0x7FF0), 0) << "a parent that is not a window";
  DestroyWindow(parent);
  EXPECT_FALSE(IsWindow(child));
}

TEST_F(Windows, DestroyTakesTheChildrenFirst) {
  HWND root = Make("root");
  HWND a = Make("a", root);
  Make("a1", a);
  Make("a2", a);
  HWND b = Make("b", root);
  HWND b1 = Make("b1", b);
  g_events.clear();

  EXPECT_TRUE(DestroyWindow(b1));
  EXPECT_EQ(g_events, (std::vector<std::string>{"destroy b1"}));
  g_events.clear();
  EXPECT_TRUE(DestroyWindow(root));
  EXPECT_EQ(g_events,
            (std::vector<std::string>{"destroy a1", "destroy a2", "destroy a", "destroy b", "destroy root"}));
  EXPECT_FALSE(IsWindow(root));
  EXPECT_FALSE(DestroyWindow(root));
  EXPECT_EQ(SendMessage(a, WM_USER + 7, 1, 2), 0) << "a destroyed window answers nothing";
}

TEST_F(Windows, ProceduresThatDestroyWindowsWhileOneIsDestroyed) {
  // A child whose WM_DESTROY destroys its parent: both go, each once.
  HWND parent = Make("parent");
  HWND child = Make("child", parent);
  g_events.clear();
  g_destroyOnDestroy = parent;
  EXPECT_TRUE(DestroyWindow(child));
  EXPECT_EQ(g_events, (std::vector<std::string>{"destroy child", "destroy parent"}));
  EXPECT_FALSE(IsWindow(parent));

  // A window whose WM_DESTROY destroys itself again changes nothing more.
  HWND self = Make("self");
  g_events.clear();
  g_destroyOnDestroy = self;
  EXPECT_TRUE(DestroyWindow(self));
  EXPECT_EQ(g_events, (std::vector<std::string>{"destroy self"}));

  // WM_CLOSE through DefWindowProc destroys the window.
  HWND closed = Make("closed");
  EXPECT_EQ(SendMessage(closed, WM_CLOSE, 0, 0), 0);
  EXPECT_FALSE(IsWindow(closed));
}

TEST_F(Windows, SendMessageIsSynchronous) {
  HWND w = Make("w");
  EXPECT_EQ(SendMessage(w, WM_USER + 7, 3, 45), 3045);
  EXPECT_EQ(SendMessage(0, WM_USER + 7, 3, 45), 0);
  DestroyWindow(w);
}

TEST_F(Windows, ExtraBytes) {
  HWND w = Make("w");
  EXPECT_EQ(GetWindowLong(w, 0), 0);
  EXPECT_EQ(GetWindowLong(w, 4), 0);
  EXPECT_EQ(SetWindowLong(w, 4, 0x12345678), 0);
  EXPECT_EQ(SetWindowLong(w, 4, -2), 0x12345678);
  EXPECT_EQ(GetWindowLong(w, 4), -2);
  EXPECT_EQ(GetWindowLong(w, 2), int32_t(0xFFFE0000u)) << "offsets are bytes";
  for (int16_t outside : {int16_t(5), int16_t(8), int16_t(-4), int16_t(30000)}) {
    EXPECT_EQ(SetWindowLong(w, outside, 7), 0) << outside;
    EXPECT_EQ(GetWindowLong(w, outside), 0) << outside;
  }
  EXPECT_EQ(GetWindowLong(w, 4), -2);
  EXPECT_EQ(GetWindowLong(0, 0), 0);
  DestroyWindow(w);
}

TEST_F(Windows, DCsDrawIntoTheWindowsSurface) {
  HWND w = Make("w", 0, 5, 4);
  HDC first = GetDC(w);
  HDC second = GetDC(w);
  ASSERT_NE(first, 0);
  ASSERT_NE(second, 0);
  EXPECT_NE(first, second);
  EXPECT_EQ(GetDeviceCaps(first, BITSPIXEL), 32);

  EXPECT_EQ(SetPixel(first, 1, 2, RGB(10, 20, 30)), RGB(10, 20, 30));
  EXPECT_EQ(GetPixel(second, 1, 2), RGB(10, 20, 30)) << "both draw into one surface";
  EXPECT_EQ(SetPixel(first, 5, 0, RGB(1, 1, 1)), CLR_INVALID) << "clipped to the client area";
  EXPECT_EQ(SetPixel(first, 0, 4, RGB(1, 1, 1)), CLR_INVALID);

  platform::testing::Pixels p = platform::testing::WindowPixels(w);
  ASSERT_EQ(p.width, 5);
  ASSERT_EQ(p.height, 4);
  EXPECT_EQ(p.bits, 32);
  EXPECT_EQ(p.At(1, 2), 0x0A141Eu);
  EXPECT_EQ(p.At(0, 0), 0u) << "a new surface is black";

  EXPECT_EQ(ReleaseDC(w, first), 1);
  EXPECT_EQ(ReleaseDC(w, first), 0) << "already given back";
  HWND other = Make("other");
  EXPECT_EQ(ReleaseDC(other, second), 0) << "not that window's DC";

  std::string path = ::testing::TempDir() + "/window_snapshot_" + std::to_string(getpid()) + ".png";
  EXPECT_TRUE(platform::testing::SaveWindowPNG(w, path.c_str()));
  FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  unsigned char magic[8] = {};
  EXPECT_EQ(std::fread(magic, 1, 8, f), 8u);
  std::fclose(f);
  EXPECT_EQ(magic[1], 'P');
  std::remove(path.c_str());
  EXPECT_FALSE(platform::testing::SaveWindowPNG(0, path.c_str()));

  // Destroying the window takes the DC it still lent out (checked in TearDown).
  DestroyWindow(w);
  DestroyWindow(other);
  EXPECT_EQ(GetDC(w), 0);
}

TEST_F(Windows, OwnDCAndNoClientArea) {
  ASSERT_NE(Register("Own", CS_OWNDC, 0), 0);
  HWND own = CreateWindow("Own", "own", 0, 0, 0, 3, 3, 0, 0, 0, nullptr);
  HDC dc = GetDC(own);
  ASSERT_NE(dc, 0);
  EXPECT_EQ(GetDC(own), dc) << "one DC for the window's life";
  EXPECT_EQ(ReleaseDC(own, dc), 1);
  EXPECT_EQ(GetDC(own), dc);
  DestroyWindow(own);
  UnregisterClass("Own", 0);

  HWND empty = Make("empty", 0, 0, -5);
  ASSERT_NE(empty, 0);
  RECT r{1, 1, 1, 1};
  GetClientRect(empty, &r);
  EXPECT_EQ(r.right, 0);
  EXPECT_EQ(r.bottom, 0) << "negative extents count as 0";
  EXPECT_EQ(GetDC(empty), 0);
  EXPECT_EQ(platform::testing::WindowPixels(empty).width, 0);
  DestroyWindow(empty);
}

}  // namespace

namespace {

LRESULT PaintCounter(HWND h, UINT message, WPARAM wParam, LPARAM lParam) {
  static int paints = 0;
  if (message == WM_PAINT) return ++paints;
  if (message == WM_NULL) return paints;
  return DefWindowProc(h, message, wParam, lParam);
}

TEST(DialogItems, ControlIdsEnablingAndRepaintMarks) {
  WNDCLASS c{};
  c.lpfnWndProc = PaintCounter;
  c.lpszClassName = "ItemsTestWindow";
  ASSERT_NE(RegisterClass(&c), 0);
  HWND dialog = CreateWindow("ItemsTestWindow", "d", WS_OVERLAPPED, 0, 0, 8, 8, 0, 0, 0, nullptr);
  HWND box = CreateWindow("ItemsTestWindow", "b", WS_CHILD, 0, 0, 2, 2, dialog, HMENU(1040), 0, nullptr);
  ASSERT_NE(box, 0);
  EXPECT_EQ(GetDlgItem(dialog, 1040), box);
  EXPECT_EQ(GetDlgItem(dialog, 1041), 0);
  EXPECT_EQ(GetDlgItem(0, 1040), 0);
  EXPECT_TRUE(IsWindowEnabled(box));
  EXPECT_FALSE(EnableWindow(box, 0));  // was enabled
  EXPECT_FALSE(IsWindowEnabled(box));
  EXPECT_TRUE(EnableWindow(box, 1));  // was disabled
  EXPECT_TRUE(IsWindowEnabled(box));
  EXPECT_FALSE(IsWindowEnabled(0));
  // A shown window painted once paints again only after it is marked.
  ShowWindow(dialog, SW_SHOW);
  UpdateWindow(dialog);
  LRESULT paints = SendMessage(dialog, WM_NULL, 0, 0);
  UpdateWindow(dialog);
  EXPECT_EQ(SendMessage(dialog, WM_NULL, 0, 0), paints);
  EXPECT_TRUE(InvalidateRect(dialog, nullptr, 1));
  UpdateWindow(dialog);
  EXPECT_EQ(SendMessage(dialog, WM_NULL, 0, 0), paints + 1);
  EXPECT_FALSE(InvalidateRect(0, nullptr, 0));
  DestroyWindow(dialog);
  UnregisterClass("ItemsTestWindow", 0);
}

}  // namespace
