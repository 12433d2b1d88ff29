// The GDI's objects behind their handles, shared by the GDI's sources and the window system:
// a surface (the pixels a DC draws into), bitmaps that own a surface, brushes, palettes and
// DCs. A DC draws into a surface through an origin and a clip box; a memory DC takes its surface
// from the bitmap selected into it, a window DC will take its window's.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/gdi.h"

namespace platform::gdi {

// Colours inside the GDI are 0x00RRGGBB, the value a true-colour pixel holds.
using Rgb = uint32_t;
constexpr Rgb RgbOf(COLORREF c) { return (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF); }
constexpr COLORREF ColorrefOf(Rgb v) { return RGB(BYTE(v >> 16), BYTE(v >> 8), BYTE(v)); }

// The 20 static colours in the order of the stock palette; in an 8-bit colour table the first
// ten sit at 0-9 and the last ten at 246-255.
extern const std::array<Rgb, 20> kStaticColours;

struct Surface {
  int32_t width = 0;
  int32_t height = 0;
  int bits = 0;       // 1, 8, 24 or 32
  size_t stride = 0;  // bytes per row, a multiple of 2
  std::unique_ptr<uint8_t[]> data;
  std::array<Rgb, 256> table{};  // colour table of 1- and 8-bit surfaces (2 or 256 entries used)
  uint32_t serial = 0;           // unique per surface, so a realisation is known to belong to it
  // The surface's top row and the distance to the next row down: the owned data, or the bits of
  // a DIB (bottom-up, so the distance is negative) that a DIB DC draws into.
  uint8_t* top = nullptr;
  ptrdiff_t pitch = 0;
  int16_t colours = 0;  // 8-bit surfaces: entries of the table in use (0: all 256)

  int TableSize() const { return bits == 1 ? 2 : bits == 8 ? (colours > 0 ? colours : 256) : 0; }
  uint8_t* Row(int32_t y) { return top + ptrdiff_t(y) * pitch; }
  const uint8_t* Row(int32_t y) const { return top + ptrdiff_t(y) * pitch; }
  uint32_t Get(int32_t x, int32_t y) const;
  void Set(int32_t x, int32_t y, uint32_t value);
  // The mask of a pixel value's meaningful bits.
  uint32_t ValueMask() const { return bits == 1 ? 1u : bits == 8 ? 0xFFu : 0xFFFFFFu; }
  // The colour a pixel value shows, and the pixel value nearest to a colour.
  Rgb ColourOf(uint32_t value) const { return bits <= 8 ? table[value & ValueMask()] : value & 0xFFFFFF; }
  uint32_t ValueOf(Rgb colour) const;
};

// Allocates a zeroed surface; false when the size is out of range or memory runs out.
bool InitSurface(Surface& surface, int32_t width, int32_t height, int bits);
// A serial no surface had before.
uint32_t NewSurfaceSerial();
// The index of the entry of table[0..count) nearest to colour.
int NearestIndex(const Rgb* table, int count, Rgb colour);

struct Bitmap {
  Surface surface;
  HDC selectedInto = 0;  // the memory DC holding it (not tracked for the stock bitmap)
  bool stock = false;
};

struct Brush {
  Rgb colour = 0;
  bool hollow = false;
  bool stock = false;
  int selected = 0;  // DCs holding it
};

struct Pen {
  Rgb colour = 0;
  int16_t style = 0;  // PS_...
  int16_t width = 0;  // logical units; 0 is one pixel
  bool stock = false;
  int selected = 0;
};

struct Palette {
  std::vector<PALETTEENTRY> entries;
  bool stock = false;
  int selected = 0;
  // The colour-table entry that logical entry i occupies when realised in the foreground.
  int Slot(int i) const { return stock ? (i < 10 ? i : 236 + i) : i; }
};

enum class DcKind { Memory, Window, Dib };

struct Device {
  int32_t width;
  int32_t height;
  int bits;
};
extern const Device kScreen;

struct DC {
  DcKind kind = DcKind::Memory;
  Device device = kScreen;  // the device the DC is compatible with
  HBITMAP bitmap = 0;       // memory DCs: the selected bitmap
  Surface* surface = nullptr;
  POINT origin{0, 0};     // device position of logical (0, 0)
  RECT clip{0, 0, 0, 0};  // in surface pixels, within the surface
  HBRUSH brush = 0;
  HPEN pen = 0;         // 0: the stock black pen
  POINT penPos{0, 0};  // MoveTo's current position, logical
  HPALETTE palette = 0;
  bool paletteBackground = false;
  uint32_t realisedSerial = 0;  // the surface the palette was last realised into (foreground)
  int16_t stretchMode = BLACKONWHITE;
  COLORREF textColour = RGB(0, 0, 0);
  COLORREF backColour = RGB(255, 255, 255);
  // Text and mapping (text.cpp, mapmode.cpp).
  HFONT font = 0;  // 0 until one is selected: the stock system font
  int16_t bkMode = OPAQUE;
  int16_t mapMode = MM_TEXT;
  POINT windowOrg{0, 0};
  POINT viewportOrg{0, 0};
  POINT windowExt{1, 1};
  POINT viewportExt{1, 1};
  // States SaveDC pushed, the latest last.
  struct Saved {
    RECT clip;
    HBRUSH brush;
    HPALETTE palette;
    bool paletteBackground;
    int16_t stretchMode;
  };
  std::vector<Saved> saved;
  // DIB DCs: the surface over the DIB's bits, the DC's own.
  std::unique_ptr<Surface> dibSurface;
};

inline DC* DcOf(HDC h) { return HandleAs<DC>(HandleKind::DC, h); }
inline Bitmap* BitmapOf(HBITMAP h) { return HandleAs<Bitmap>(HandleKind::Bitmap, h); }
inline Brush* BrushOf(HBRUSH h) { return HandleAs<Brush>(HandleKind::Brush, h); }
inline Palette* PaletteOf(HPALETTE h) { return HandleAs<Palette>(HandleKind::Palette, h); }
inline Pen* PenOf(HPEN h) { return HandleAs<Pen>(HandleKind::Pen, h); }

// Stock objects, made when the library is loaded.
HBITMAP StockBitmap();
HBRUSH StockBrush(int index);
HPALETTE StockPalette();
HPEN StockPen(int index);  // WHITE_PEN, BLACK_PEN, NULL_PEN (lines.cpp)
// Pens in a DC (lines.cpp): selecting one, and deleting a pen.
HGDIOBJ SelectPen(DC& dc, HPEN pen);
BOOL DeletePen(HPEN pen);

// A new DC drawing into surface with the given origin and clip box (in surface pixels), holding
// the stock brush and palette. The window system makes its DCs with this.
HDC NewDC(DcKind kind, Surface* surface, POINT origin, RECT clip);
// Points a DC at another surface (a memory DC selecting a bitmap), clip box the whole surface.
void AttachSurface(DC& dc, Surface* surface);
// Releases what a DC holds (its bitmap, brush and palette) and frees it and its handle.
void DestroyDC(HDC dc);

// The pixel value that logical palette index i paints into the DC's surface (past the
// palette's end: entry 0).
uint32_t PaletteValue(const DC& dc, int index);
// The value the DC's brush paints into its surface; false for the hollow brush (nothing).
bool BrushValue(const DC& dc, uint32_t& value);

// Nearest-value lookups into one surface, remembered for the colours met so far, so that
// true-colour pixels map into an 8-bit surface without searching the table for every pixel.
class ValueCache {
 public:
  explicit ValueCache(const Surface& surface) : surface_(surface) {}
  uint32_t ValueOf(Rgb colour) {
    colour &= 0xFFFFFF;
    if (surface_.bits > 8) return colour;
    Slot& slot = slots_[(colour * 2654435761u) >> 20];
    if (slot.key != (colour | 0x80000000u)) {
      slot.key = colour | 0x80000000u;
      slot.value = surface_.ValueOf(colour);
    }
    return slot.value;
  }

 private:
  struct Slot {
    uint32_t key = 0;
    uint32_t value = 0;
  };
  const Surface& surface_;
  std::array<Slot, 4096> slots_{};
};

// What a source pixel value becomes in the destination when the depths differ.
class SourceConverter {
 public:
  SourceConverter(const DC& dest, const DC& source)
      : dest_(*dest.surface), source_(*source.surface), cache_(*dest.surface) {
    sourceBack_ = RgbOf(source.backColour);
    fromMono_[0] = dest_.ValueOf(RgbOf(dest.textColour));
    fromMono_[1] = dest_.ValueOf(RgbOf(dest.backColour));
    same_ = dest_.bits == source_.bits || (dest_.bits > 8 && source_.bits > 8);
  }
  uint32_t operator()(uint32_t value) {
    if (same_) return value;
    if (source_.bits == 1) return fromMono_[value & 1];
    Rgb colour = source_.ColourOf(value);
    if (dest_.bits == 1) return colour == sourceBack_ ? 1 : 0;
    return cache_.ValueOf(colour);
  }

 private:
  const Surface& dest_;
  const Surface& source_;
  ValueCache cache_;
  Rgb sourceBack_;
  uint32_t fromMono_[2];
  bool same_;
};

// Ternary raster operations: rop is the truth-table byte (bits 16-23 of the 32-bit code).
constexpr bool RopUsesSource(uint8_t rop) { return ((rop >> 2 ^ rop) & 0x33) != 0; }
constexpr bool RopUsesPattern(uint8_t rop) { return ((rop >> 4 ^ rop) & 0x0F) != 0; }
uint32_t ApplyRop(uint8_t rop, uint32_t pattern, uint32_t source, uint32_t dest);
constexpr uint8_t RopIndex(DWORD rop) { return uint8_t(rop >> 16); }

// A rectangle of device pixels, half-open.
struct Box {
  int32_t left, top, right, bottom;
  bool Empty() const { return left >= right || top >= bottom; }
};
Box Intersect(Box a, Box b);
inline Box ClipBox(const DC& dc) { return {dc.clip.left, dc.clip.top, dc.clip.right, dc.clip.bottom}; }

// The layout of a packed DIB as its header describes it.
struct DibLayout {
  int32_t width = 0;
  int32_t height = 0;    // rows, positive
  bool topDown = false;  // biHeight < 0
  int bits = 0;
  size_t stride = 0;               // ((width x bits + 31) / 32) x 4
  int tableCount = 0;              // colour-table entries used: biClrUsed (at most 2^bits), or 2^bits when 0
  const uint8_t* table = nullptr;  // the colour table, biSize bytes after the header's start
};
// Checks a DIB header (BI_RGB, 1 plane, 1, 4, 8, 24 or 32 bits, a size whose bytes fit in 32
// bits) and fills the layout; false when it is not one the GDI paints.
bool ParseDib(const BITMAPINFO* info, DibLayout& layout);

// Sets the pixels [left, right) of row y to one value (whole bytes at a time in 1-bit surfaces).
void FillSpan(Surface& surface, int32_t y, int32_t left, int32_t right, uint32_t value);
// Frees a region (region.cpp); FALSE for a handle that is not one.
BOOL DeleteRegion(HRGN region);
}  // namespace platform::gdi
namespace platform::fonts {
struct Face;
}
namespace platform::gdi {
// The face and pixels per em of the DC's font (text.cpp), for the glyph calls.
bool DcFace(const DC& dc, platform::fonts::Face*& face, int& ppem);

// ---- fonts (text.cpp) ----
// Selecting and deleting fonts, a font's LOGFONT for GetObject, and what a DC gives back of its
// font when it goes.
HGDIOBJ SelectFont(DC& dc, HFONT font);
BOOL DeleteFont(HFONT font);
int16_t GetFontObject(HFONT font, int16_t size, void* buffer);
void ReleaseFont(DC& dc);
HFONT StockFont();

// ---- mapping modes (mapmode.cpp) ----
// Logical to device pixels of the DC's surface (before its origin) and back, rounded to nearest.
POINT ToDevice(const DC& dc, int32_t x, int32_t y);
POINT ToLogical(const DC& dc, int32_t x, int32_t y);
// A length along one axis, device from logical and logical from device (signs dropped).
int32_t DeviceLengthX(const DC& dc, int32_t logical);
int32_t DeviceLengthY(const DC& dc, int32_t logical);
int32_t LogicalLengthX(const DC& dc, int32_t device);
int32_t LogicalLengthY(const DC& dc, int32_t device);

// Record of a StretchDIBits call for the test controls (testing_gdi.h); does nothing unless
// recording is on.
void RecordStretchDIBits(HDC dc, int16_t xDest, int16_t yDest, int16_t wDest, int16_t hDest, int16_t xSrc,
                         int16_t ySrc, int16_t wSrc, int16_t hSrc, const void* bits, const BITMAPINFO* info,
                         UINT usage, DWORD rop, int16_t answer);

}  // namespace platform::gdi
