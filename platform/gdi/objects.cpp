// GDI objects: the stock objects (made when the library is loaded, never deleted), solid
// brushes, deleting objects and reading a bitmap's BITMAP record.
#include <algorithm>
#include <cstring>
#include <new>

#include "gdiobjects.h"

namespace platform::gdi {
namespace {

constexpr int kStockBrushes = 6;

// Handles of the shared objects; one whose creation failed stays 0. The brushes sit at their stock
// index, so a lookup needs no table.
struct StockObjects {
  HBITMAP bitmap = 0;
  HBRUSH brushes[kStockBrushes] = {};
  HPALETTE palette = 0;
};

StockObjects* MakeStock() {
  auto* stock = new StockObjects;
  auto* bitmap = new Bitmap;
  bitmap->stock = true;
  if (InitSurface(bitmap->surface, 1, 1, 1)) stock->bitmap = HandleCreate(HandleKind::Bitmap, bitmap);
  // The last colour only fills the slot of NULL_BRUSH, which is marked hollow and therefore paints
  // nothing.
  const Rgb colours[kStockBrushes] = {0xFFFFFF, 0xC0C0C0, 0x808080, 0x404040, 0x000000, 0x000000};
  for (int i = 0; i < kStockBrushes; ++i) {
    auto* brush = new Brush{colours[i], i == NULL_BRUSH, true, 0};
    stock->brushes[i] = HandleCreate(HandleKind::Brush, brush);
  }
  auto* palette = new Palette;
  palette->stock = true;
  // An Rgb keeps red in its high byte, so 0xC08040 becomes the entry C0, 80, 40 with no flags.
  for (Rgb c : kStaticColours) palette->entries.push_back({BYTE(c >> 16), BYTE(c >> 8), BYTE(c), 0});
  stock->palette = HandleCreate(HandleKind::Palette, palette);
  return stock;
}

// Built on the first call, so another static initialiser may ask for a stock object before this
// file's own have run. The objects are not freed at exit.
StockObjects& Stock() {
  static StockObjects* stock = MakeStock();
  return *stock;
}

// The stock objects exist from the library's load on, so live-handle counts taken by a program
// or a test never see them appear.
[[maybe_unused]] const bool g_stockMade = (Stock(), true);

}  // namespace

HBITMAP StockBitmap() { return Stock().bitmap; }
// An index outside the table gives 0, which GetStockObject relies on for indexes it does not know.
HBRUSH StockBrush(int index) { return index >= 0 && index < kStockBrushes ? Stock().brushes[index] : 0; }
HPALETTE StockPalette() { return Stock().palette; }

// Gives the brush colour as a pixel value of the DC's surface. On false, value is left untouched
// and there is nothing to paint with.
bool BrushValue(const DC& dc, uint32_t& value) {
  const Brush* brush = BrushOf(dc.brush);
  if (!brush || brush->hollow || !dc.surface) return false;
  value = dc.surface->ValueOf(brush->colour);
  return true;
}

}  // namespace platform::gdi

using namespace platform::gdi;
using platform::HandleKind;

// Once the handle exists it owns the brush, and DeleteObject frees it; without a handle the brush
// is freed here.
HBRUSH CreateSolidBrush(COLORREF colour) {
  auto* brush = new (std::nothrow) Brush{RgbOf(colour), false, false, 0};
  if (!brush) return 0;
  HBRUSH h = platform::HandleCreate(HandleKind::Brush, brush);
  if (!h) delete brush;
  return h;
}

HGDIOBJ GetStockObject(int16_t index) {
  if (index == DEFAULT_PALETTE) return StockPalette();
  if (index == SYSTEM_FONT) return StockFont();
  if (index == WHITE_PEN || index == BLACK_PEN || index == NULL_PEN) return StockPen(index);
  return StockBrush(index);
}

// Stock objects report success but are kept, and an object still selected is refused. The handle
// is destroyed before the memory, so it does not outlive what it points to. The kind is checked
// first, which is why the typed lookups are used without a null test.
BOOL DeleteObject(HGDIOBJ object) {
  switch (platform::HandleKindOf(object)) {
    case HandleKind::Bitmap: {
      Bitmap* bitmap = BitmapOf(object);
      if (bitmap->stock) return TRUE;
      if (bitmap->selectedInto) return FALSE;
      platform::HandleDestroy(HandleKind::Bitmap, object);
      delete bitmap;
      return TRUE;
    }
    case HandleKind::Brush: {
      Brush* brush = BrushOf(object);
      if (brush->stock) return TRUE;
      if (brush->selected > 0) return FALSE;
      platform::HandleDestroy(HandleKind::Brush, object);
      delete brush;
      return TRUE;
    }
    case HandleKind::Palette: {
      Palette* palette = PaletteOf(object);
      if (palette->stock) return TRUE;
      if (palette->selected > 0) return FALSE;
      platform::HandleDestroy(HandleKind::Palette, object);
      delete palette;
      return TRUE;
    }
    case HandleKind::Region:
      return DeleteRegion(object);
    case HandleKind::Pen:
      return DeletePen(object);
    case HandleKind::Font:
      return DeleteFont(object);
    default:
      return FALSE;
  }
}

// A null buffer asks for the full record size. A short buffer receives just the leading bytes, and
// the return value is the number copied.
int16_t GetObject(HGDIOBJ object, int16_t size, void* buffer) {
  if (platform::HandleKindOf(object) == HandleKind::Font) return GetFontObject(object, size, buffer);
  Bitmap* bitmap = BitmapOf(object);
  if (!bitmap) return 0;
  const Surface& s = bitmap->surface;
  BITMAP record{0, int16_t(s.width), int16_t(s.height), int16_t(s.stride), 1, BYTE(s.bits), nullptr};
  if (!buffer) return int16_t(sizeof record);
  // Tested before the cast, since a negative size would turn into a huge size_t and pass as room
  // for the whole record.
  if (size <= 0) return 0;
  size_t bytes = std::min(size_t(size), sizeof record);
  std::memcpy(buffer, &record, bytes);
  return int16_t(bytes);
}
