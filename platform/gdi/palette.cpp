// Logical palettes: creation, entries, nearest-index search, selection into a DC and
// realisation into an 8-bit surface's colour table, and the pixel value a palette index paints.
#include <algorithm>
#include <new>

#include "gdiobjects.h"

namespace platform::gdi {
namespace {

// Paints palette indices by two routes that meet in the DC's realisedSerial. RealizePalette copies
// the selected entries into an 8-bit surface's table and stores that surface's serial, after which
// PaletteValue can answer with slot numbers. Without that match, PaletteValue converts the entry's
// RGB through the surface's ValueOf. SelectPalette clears the serial, so a newly selected palette
// has to be realised before its slots are used.
Rgb RgbOfEntry(const PALETTEENTRY& e) { return Rgb(e.peRed) << 16 | Rgb(e.peGreen) << 8 | e.peBlue; }

}  // namespace

uint32_t PaletteValue(const DC& dc, int index) {
  const Palette* palette = PaletteOf(dc.palette);
  if (!palette) palette = PaletteOf(StockPalette());
  const Surface* surface = dc.surface;
  if (!palette || !surface) return 0;
  // An index outside the palette paints as entry 0: index 300 in a 256-entry palette becomes 0.
  if (index < 0 || size_t(index) >= palette->entries.size()) index = 0;
  // Realised in the foreground into this very surface: the entry sits in its own slot.
  if (surface->bits == 8 && !dc.paletteBackground && dc.realisedSerial == surface->serial && index < 256)
    return uint32_t(palette->Slot(index));
  return surface->ValueOf(RgbOfEntry(palette->entries[size_t(index)]));
}

}  // namespace platform::gdi

using namespace platform::gdi;
using platform::HandleKind;

HPALETTE CreatePalette(const LOGPALETTE* logical) {
  // Empty palettes are refused, which is what lets PaletteValue fall back to entry 0.
  if (!logical || logical->palVersion != 0x300 || logical->palNumEntries == 0) return 0;
  auto* palette = new (std::nothrow) Palette;
  if (!palette) return 0;
  try {
    palette->entries.assign(logical->palPalEntry, logical->palPalEntry + logical->palNumEntries);
  } catch (const std::bad_alloc&) {
    delete palette;
    return 0;
  }
  HPALETTE h = platform::HandleCreate(HandleKind::Palette, palette);
  // The handle owns the palette only once HandleCreate succeeds; until then it is freed here.
  if (!h) delete palette;
  return h;
}

UINT GetPaletteEntries(HPALETTE h, UINT start, UINT count, PALETTEENTRY* entries) {
  Palette* palette = PaletteOf(h);
  if (!palette) return 0;
  size_t size = palette->entries.size();
  if (!entries) return UINT(size);
  if (start >= size) return 0;
  // The check above keeps this subtraction from wrapping. With 256 entries, start 250 and count 10
  // copy 6.
  size_t n = std::min(size_t(count), size - start);
  std::copy_n(palette->entries.begin() + start, n, entries);
  return UINT(n);
}

UINT SetPaletteEntries(HPALETTE h, UINT start, UINT count, const PALETTEENTRY* entries) {
  Palette* palette = PaletteOf(h);
  if (!palette || palette->stock || !entries) return 0;
  size_t size = palette->entries.size();
  if (start >= size) return 0;
  size_t n = std::min(size_t(count), size - start);
  // Only the logical entries change. A surface table filled earlier keeps its old colours until
  // RealizePalette runs again.
  std::copy_n(entries, n, palette->entries.begin() + start);
  return UINT(n);
}

UINT GetNearestPaletteIndex(HPALETTE h, COLORREF colour) {
  Palette* palette = PaletteOf(h);
  if (!palette) return 0;
  int r = GetRValue(colour), g = GetGValue(colour), b = GetBValue(colour);
  size_t best = 0;
  int32_t bestDistance = INT32_MAX;
  for (size_t i = 0; i < palette->entries.size(); ++i) {
    const PALETTEENTRY& e = palette->entries[i];
    int dr = e.peRed - r, dg = e.peGreen - g, db = e.peBlue - b;
    int32_t distance = dr * dr + dg * dg + db * db;
    // The strict comparison keeps the lowest index among equally near entries.
    if (distance < bestDistance) {
      bestDistance = distance;
      best = i;
    }
  }
  return UINT(best);
}

HPALETTE SelectPalette(HDC dc, HPALETTE h, BOOL background) {
  DC* d = DcOf(dc);
  Palette* palette = PaletteOf(h);
  if (!d || !palette) return 0;
  HPALETTE previous = d->palette;
  // The old count drops before the new one rises, so reselecting the same palette leaves its count
  // unchanged.
  if (Palette* old = PaletteOf(previous)) --old->selected;
  ++palette->selected;
  d->palette = h;
  d->paletteBackground = background != 0;
  d->realisedSerial = 0;
  return previous;
}

UINT RealizePalette(HDC dc) {
  DC* d = DcOf(dc);
  if (!d || !d->surface) return 0;
  Palette* palette = PaletteOf(d->palette);
  Surface& surface = *d->surface;
  if (!palette || surface.bits != 8 || d->paletteBackground) return 0;
  // A 300-entry palette realises its first 256 entries; PaletteValue has the same limit and sends
  // higher indices through RGB.
  size_t n = std::min<size_t>(palette->entries.size(), 256);
  for (size_t i = 0; i < n; ++i)
    surface.table[size_t(palette->Slot(int(i)))] = RgbOfEntry(palette->entries[i]);
  d->realisedSerial = surface.serial;
  return UINT(n);
}
