// limner paint: a constant image of a pixel type painted into a window through the imaging library
// (QVWINPAINT), the window then saved as a PNG. Gray and bitonal images reach the window as
// palette indices, so the window's DC gets the host's logical palette for them first.
#include <cstdint>
#include <vector>

#include "cli.h"
#include "platform/gdi.h"
#include "platform/user.h"
#include "qv/huspace.h"
#include "qv/qvconvert.h"
#include "qv/qvfilter.h"
#include "qv/qvlibrary.h"
#include "session.h"

namespace {

struct PaintRequest {
  std::vector<int64_t> colour;  // red, green, blue
  std::vector<int64_t> size;    // width, height
  int64_t type = 0;
  const char* out = nullptr;
};

// The constant image in the asked pixel type: RGB types straight from the constant source, gray
// and bitonal through the colour conversion.
QVF* NewPaintSource(const PaintRequest& request) {
  QVSIZE size(int32_t(request.size[0]), int32_t(request.size[1]));
  QVPIXEL pixel{4, {int32_t(request.colour[0]), int32_t(request.colour[1]), int32_t(request.colour[2]), 255}};
  QVPIXTYP type(int16_t(request.type));
  if (request.type >= 3) return NEWQVFCONST(size, type, HURGB, pixel);
  QVF* colour = NEWQVFCONST(size, QVPIXTYP(3), HURGB, pixel);
  if (!colour) return nullptr;
  QVF* converted = NEWQVFCONVERT(colour, request.type == 2 ? HUGRAY : HUBITONAL, type);
  if (!converted) delete colour;
  return converted;
}

// The logical palette an indexed painting relies on: painting sends palette indices, i / 4 for
// gray (so a 64-step gray ramp) and the index itself for bitonal pixels (black and white).
HPALETTE NewPaintPalette(int64_t type) {
  int entries = type == 2 ? 64 : 2;
  std::vector<uint8_t> block(sizeof(LOGPALETTE) + sizeof(PALETTEENTRY) * size_t(entries - 1));
  auto* palette = reinterpret_cast<LOGPALETTE*>(block.data());
  palette->palVersion = 0x300;
  palette->palNumEntries = WORD(entries);
  for (int i = 0; i < entries; ++i) {
    auto level = BYTE((i * 255 + (entries - 1) / 2) / (entries - 1));
    palette->palPalEntry[i] = PALETTEENTRY{level, level, level, 0};
  }
  return CreatePalette(palette);
}

LRESULT PaintWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProc(window, message, wParam, lParam);
}

constexpr const char* kPaintClass = "Limner Paint";

int Run(const limner::cli::Args& args) {
  PaintRequest request;
  request.colour = args.Integers("--const", 3, 0, 255);
  request.size = args.Integers("--size", 2, 1, 0x7FFF, 'x');
  request.type = args.Integer("--type", 1, 4);
  args.Positionals(1, 1);
  request.out = args.Positional(0);

  limner::Library library;
  QVF* source = NewPaintSource(request);
  if (!source) return limner::cli::Fail("cannot make a constant image of type %d", int(request.type));

  WNDCLASS windowClass{};
  windowClass.lpfnWndProc = PaintWindowProcedure;
  windowClass.lpszClassName = kPaintClass;
  RegisterClass(&windowClass);
  HWND window = CreateWindow(kPaintClass, "limner paint", WS_OVERLAPPED, 0, 0, int16_t(request.size[0]),
                             int16_t(request.size[1]), 0, 0, 0, nullptr);
  HDC dc = window ? GetDC(window) : HDC(0);
  bool saved = false;
  if (dc) {
    HPALETTE palette = request.type <= 2 ? NewPaintPalette(request.type) : HPALETTE(0);
    HPALETTE previous = palette ? SelectPalette(dc, palette, FALSE) : HPALETTE(0);
    if (palette) RealizePalette(dc);
    QVWINPAINT(source, dc, 0, 0, 0, 0, SRCCOPY);
    if (palette) {
      SelectPalette(dc, previous, FALSE);
      DeleteObject(palette);
    }
    ReleaseDC(window, dc);
    saved = platform::testing::SaveWindowPNG(window, request.out);
  }
  delete source;
  if (window) DestroyWindow(window);
  UnregisterClass(kPaintClass, 0);
  if (!saved) return limner::cli::Fail("cannot paint into a window and save \"%s\"", request.out);
  return 0;
}

}  // namespace

namespace limner::commands {
extern const cli::Command paint = {
    "paint",
    "--const R,G,B --size WxH --type N OUT.png",
    "paint a constant image of pixel type N into a window, save the window as a PNG",
    {
        {"--const", "R,G,B", "the colour, each band 0 to 255"},
        {"--size", "WxH", "the width and height, each 1 to 32767"},
        {"--type", "N", "the pixel type: 1 bitonal, 2 gray, 3 RGB, 4 RGBA"},
    },
    "limner paint --const 200,120,40 --size 64x48 --type 3 paint.png",
    Run,
};
}  // namespace limner::commands
