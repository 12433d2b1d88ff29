// limner drag: a picture, or a mask's outline alone, dragged along a path over a background in a
// window. The window shows BG (an RGBDIBMODEL picture) through the host's view painter; the drag
// picture gets the view, then what is dragged (FG as an opaque RGBAPACKEDMODEL picture, MASK as
// an ALPHA8MODEL one, trimmed to the mask's alpha), and renders and paints each point of the path.
// The window is saved before the drag (0.png), after each step (N.png) and after ERASE (end.png).
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "cli.h"
#include "maskio.h"
#include "platform/gdi.h"
#include "platform/user.h"
#include "session.h"

namespace {

using limner::cli::Fail;

LRESULT DragWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProc(window, message, wParam, lParam);
}
constexpr const char* kDragClass = "Limner Drag";

// The pictures and the window of one drag, released and destroyed on every way out.
struct DragScene {
  ICANVAS* background = nullptr;
  ICANVAS* foreground = nullptr;
  ICANVAS* mask = nullptr;
  IUnknown* inner = nullptr;
  IDRAGPICTURE* drag = nullptr;
  IDRAGRENDER* render = nullptr;
  HWND window = 0;
  HDC dc = 0;
  ~DragScene() {
    if (drag) drag->RELEASE();
    if (render) render->RELEASE();
    if (inner) inner->RELEASE();
    for (ICANVAS* p : {background, foreground, mask})
      if (p) p->RELEASE();
    if (dc) ReleaseDC(window, dc);
    if (window) DestroyWindow(window);
    UnregisterClass(kDragClass, 0);
  }
};

// The path "X,Y:X,Y:..." as points; throws the usage error for a bad one.
std::vector<POINT> ParsePath(const limner::cli::Args& args) {
  std::string text = args.Text("--path");
  std::vector<POINT> points;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(':', start);
    if (end == std::string::npos) end = text.size();
    std::vector<int64_t> xy = args.IntegersIn("--path", text.substr(start, end - start).c_str(), 2, -32768, 32767);
    points.push_back(POINT{int16_t(xy[0]), int16_t(xy[1])});
    start = end + 1;
  }
  return points;
}

bool MakeFolder(const char* path) {
  struct stat existing {};
  if (stat(path, &existing) == 0) return S_ISDIR(existing.st_mode);
  return mkdir(path, 0777) == 0;
}

int Run(const limner::cli::Args& args) {
  args.Positionals(2, 2);
  const char* bgPath = args.Positional(0);
  const char* outDir = args.Positional(1);
  std::vector<POINT> path = ParsePath(args);
  const char* fgPath = args.OptionalText("--fg");
  const char* maskPath = args.OptionalText("--mask");
  bool noBackground = args.Switch("--no-background");
  if (!fgPath && !maskPath) throw limner::cli::UsageError("an --fg, a --mask or both");

  limner::Library library;
  limner::FRAMEVIEWPAINTER painter;  // outlives the drag, which holds it
  DragScene scene;
  if (!(scene.background = limner::RgbDibPicture(bgPath))) return 1;
  if (fgPath && !(scene.foreground = limner::RgbaPicture(fgPath, 255))) return 1;
  if (maskPath && !(scene.mask = limner::AlphaPicture(maskPath))) return 1;
  if (!MakeFolder(outDir)) return Fail("cannot make the folder \"%s\": %s", outDir, std::strerror(errno));

  auto w = int16_t(scene.background->WIDTH()), h = int16_t(scene.background->HEIGHT());
  WNDCLASS windowClass{};
  windowClass.lpfnWndProc = DragWindowProcedure;
  windowClass.lpszClassName = kDragClass;
  RegisterClass(&windowClass);
  scene.window = CreateWindow(kDragClass, "limner drag", WS_OVERLAPPED, 0, 0, w, h, 0, 0, 0, nullptr);
  scene.dc = scene.window ? GetDC(scene.window) : HDC(0);
  if (!scene.dc) return Fail("cannot make a %dx%d window to drag in", int(w), int(h));

  painter.PAINTREGION(scene.dc, scene.background, 0, 0, uint16_t(w), uint16_t(h), 0, 0);
  std::string folder = outDir;
  auto save = [&](const std::string& name) {
    std::string file = folder + "/" + name + ".png";
    if (platform::testing::SaveWindowPNG(scene.window, file.c_str())) return true;
    Fail("cannot write \"%s\"", file.c_str());
    return false;
  };
  if (!save("0")) return 1;

  HRESULT result = MAKEDRAGPICTURE(nullptr, &scene.inner);
  if (SUCCEEDED(result)) result = scene.inner->QUERYINTERFACE(IID_IDRAGPICTURE, reinterpret_cast<void**>(&scene.drag));
  if (SUCCEEDED(result))
    result = scene.inner->QUERYINTERFACE(IID_IDRAGRENDER, reinterpret_cast<void**>(&scene.render));
  if (FAILED(result)) return Fail("cannot make a drag picture (0x%08X)", unsigned(result));
  result = scene.render->CHANGEBACKGROUND(&painter, noBackground ? nullptr : scene.background, nullptr);
  if (FAILED(result)) return Fail("cannot give the drag its view (0x%08X)", unsigned(result));
  ICANVAS* dragged = scene.foreground ? scene.foreground : scene.mask;
  uint16_t dw = dragged->WIDTH(), dh = dragged->HEIGHT();
  result = scene.drag->CHANGEFOREGROUND(scene.foreground, 0, 0, dw, dh, DRAGALPHA_TRIM, scene.mask, 0, 0);
  if (FAILED(result)) return Fail("cannot give the drag what it drags (0x%08X)", unsigned(result));

  for (size_t n = 0; n < path.size(); ++n) {
    result = scene.render->RENDER(0, 0, dw, dh, path[n].x, path[n].y, 0, 0);
    if (FAILED(result)) return Fail("cannot render step %d at %d,%d (0x%08X)", int(n + 1), path[n].x, path[n].y, unsigned(result));
    scene.render->PAINT(scene.dc);
    RECT extent{};
    scene.render->EXTENT(&extent);
    if (!save(std::to_string(n + 1))) return 1;
    std::printf("step %d: extent %d,%d,%d,%d\n", int(n + 1), extent.left, extent.top, extent.right, extent.bottom);
  }
  scene.render->ERASE(scene.dc);
  if (!save("end")) return 1;
  return 0;
}

}  // namespace

namespace limner::commands {
extern const cli::Command drag = {
    "drag",
    "BG OUTDIR --path X,Y[:X,Y...] [--fg FG] [--mask MASK] [--no-background]",
    "drag a picture, or a mask's outline, along a path over a background in a window; save each step as a PNG",
    {{"--path", "X,Y[:X,Y...]", "where the dragged picture's top-left corner goes at each step (may be negative)"},
     {"--fg", "FG", "the dragged picture, opaque; without it the mask's outline is dragged"},
     {"--mask", "MASK", "a grey mask limiting the dragged picture (its grey levels as alpha)"},
     {"--no-background", nullptr, "the view has no background picture: each step shows a focus rectangle"}},
    "limner drag scene.bmp steps --path 10,10:14,12:-5,30 --fg sprite.bmp --mask sprite-mask.bmp",
    Run,
};
}  // namespace limner::commands
