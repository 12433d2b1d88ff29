// GDI: device contexts that draw into memory bitmaps of 1, 8, 24 or 32 bits, logical palettes,
// solid brushes, pattern and bit-block transfers with raster operations, and DIB transfers
// (StretchDIBits, SetDIBitsToDevice). Word widths are those of types.h: the Windows 3.1 int is
// int16_t here. Records with a fixed byte layout are exact and checked below.
//
// Device model, as the rest of the platform relies on it:
// - The screen (handle 0 where a DC is asked for) is a 32-bit true-colour device of 1024 x 768
//   pixels with no palette.
// - A memory DC (CreateCompatibleDC) starts with the stock 1 x 1 monochrome bitmap selected and
//   draws into whatever bitmap is selected into it. GetDeviceCaps of a memory DC describes the
//   selected bitmap (its size and format); while the stock bitmap is still selected it describes
//   the device the DC was made compatible with. CreateCompatibleBitmap makes a bitmap in the
//   format of the DC's current surface, so a fresh memory DC gives monochrome bitmaps.
// - Pixel values: a 1-bit bitmap stores 0 (black) or 1 (white); an 8-bit bitmap stores indices
//   into its own 256-entry colour table; 24- and 32-bit bitmaps store 0x00RRGGBB values (blue,
//   green, red bytes in memory, a fourth zero byte for 32 bits). Rows are top-down and padded to
//   16 bits, as the initial bits of CreateBitmap are.
// - A new 8-bit bitmap's colour table holds the 20 static colours of DEFAULT_PALETTE in entries
//   0-9 and 246-255 and black elsewhere. RealizePalette of a DC that holds an 8-bit bitmap and a
//   palette selected in the foreground copies logical entry i into table entry i (the stock
//   DEFAULT_PALETTE into 0-9 and 246-255), so that palette index i paints table index i: DIB_PAL_COLORS
//   pixels land in an 8-bit bitmap as exactly the indices sent. Selected in the background, or
//   not realised into that bitmap, each logical entry paints the nearest table entry instead.
//   Into 1-, 24- and 32-bit bitmaps palette index i paints the colour of logical entry i.
// - A colour drawn into a 1- or 8-bit bitmap (a brush, SetPixel, DIB_RGB_COLORS pixels) becomes
//   the nearest entry of its colour table: least sum of squared red, green and blue differences,
//   the lowest index on a tie. Brushes are not dithered.
// - Raster operations work on the destination's pixel values: RGB values in true-colour bitmaps,
//   indices in 8-bit bitmaps, bits in monochrome ones. Every ternary raster operation is done.
// - A palette index past the end of a logical palette, or a DIB pixel past the end of its colour
//   table, is taken as entry 0.
#pragma once

#include "platform/handles.h"
#include "platform/types.h"

// ---- records ----
struct BITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  LONG biHeight;  // positive: bottom-up rows; negative: top-down
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;  // 0: 2^biBitCount for 8 bits or fewer
  DWORD biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);

struct RGBQUAD {
  BYTE rgbBlue;
  BYTE rgbGreen;
  BYTE rgbRed;
  BYTE rgbReserved;
};
static_assert(sizeof(RGBQUAD) == 4);

// The header followed by its colour table: RGBQUADs (DIB_RGB_COLORS) or 16-bit indices into
// the DC's logical palette (DIB_PAL_COLORS), as many as the header says.
struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  RGBQUAD bmiColors[1];
};

// The head of a BMP file. Files are read and written by explicit encoding; the record is exact
// for those who size or describe it.
struct __attribute__((packed)) BITMAPFILEHEADER {
  WORD bfType;  // "BM"
  DWORD bfSize;
  WORD bfReserved1;
  WORD bfReserved2;
  DWORD bfOffBits;
};
static_assert(sizeof(BITMAPFILEHEADER) == 14);

// What GetObject answers for a bitmap. bmBits is always null: a bitmap's bits are the GDI's.
struct BITMAP {
  int16_t bmType;  // 0
  int16_t bmWidth;
  int16_t bmHeight;
  int16_t bmWidthBytes;  // bytes per row, a multiple of 2 (a 16-bit field: rows past 32767
                         // bytes do not fit it)
  BYTE bmPlanes;         // 1
  BYTE bmBitsPixel;      // 1, 8, 24 or 32
  void* bmBits;
};

struct PALETTEENTRY {
  BYTE peRed;
  BYTE peGreen;
  BYTE peBlue;
  BYTE peFlags;
};
static_assert(sizeof(PALETTEENTRY) == 4);

struct LOGPALETTE {
  WORD palVersion;  // 0x300
  WORD palNumEntries;
  PALETTEENTRY palPalEntry[1];
};
static_assert(sizeof(LOGPALETTE) == 8);

// ---- constants ----
constexpr DWORD BI_RGB = 0;
constexpr DWORD BI_RLE8 = 1;
constexpr DWORD BI_RLE4 = 2;

constexpr UINT DIB_RGB_COLORS = 0;
constexpr UINT DIB_PAL_COLORS = 1;

constexpr COLORREF CLR_INVALID = 0xFFFFFFFF;

// Raster operations: bits 16-23 are the truth table over pattern (0xF0), source (0xCC) and
// destination (0xAA).
constexpr DWORD SRCCOPY = 0x00CC0020;
constexpr DWORD SRCPAINT = 0x00EE0086;
constexpr DWORD SRCAND = 0x008800C6;
constexpr DWORD SRCINVERT = 0x00660046;
constexpr DWORD SRCERASE = 0x00440328;
constexpr DWORD NOTSRCCOPY = 0x00330008;
constexpr DWORD NOTSRCERASE = 0x001100A6;
constexpr DWORD MERGECOPY = 0x00C000CA;
constexpr DWORD MERGEPAINT = 0x00BB0226;
constexpr DWORD PATCOPY = 0x00F00021;
constexpr DWORD PATPAINT = 0x00FB0A09;
constexpr DWORD PATINVERT = 0x005A0049;
constexpr DWORD DSTINVERT = 0x00550009;
constexpr DWORD BLACKNESS = 0x00000042;
constexpr DWORD WHITENESS = 0x00FF0062;

// Stretching modes. All four are kept and answered; every mode samples the nearest source pixel
// as COLORONCOLOR does (see StretchDIBits).
constexpr int16_t BLACKONWHITE = 1;
constexpr int16_t WHITEONBLACK = 2;
constexpr int16_t COLORONCOLOR = 3;
constexpr int16_t HALFTONE = 4;
constexpr int16_t STRETCH_ANDSCANS = BLACKONWHITE;
constexpr int16_t STRETCH_ORSCANS = WHITEONBLACK;
constexpr int16_t STRETCH_DELETESCANS = COLORONCOLOR;
constexpr int16_t STRETCH_HALFTONE = HALFTONE;

// Stock objects.
constexpr int16_t WHITE_BRUSH = 0;
constexpr int16_t LTGRAY_BRUSH = 1;  // RGB(192, 192, 192)
constexpr int16_t GRAY_BRUSH = 2;    // RGB(128, 128, 128)
constexpr int16_t DKGRAY_BRUSH = 3;  // RGB(64, 64, 64)
constexpr int16_t BLACK_BRUSH = 4;
constexpr int16_t NULL_BRUSH = 5;  // paints nothing
constexpr int16_t HOLLOW_BRUSH = NULL_BRUSH;
constexpr int16_t WHITE_PEN = 6;
constexpr int16_t BLACK_PEN = 7;  // a DC's pen until another is selected
constexpr int16_t NULL_PEN = 8;   // draws nothing
constexpr int16_t DEFAULT_PALETTE = 15;  // the 20 static colours

// GetDeviceCaps indices. Indices not listed here answer 0.
constexpr int16_t TECHNOLOGY = 2;
constexpr int16_t HORZRES = 8;
constexpr int16_t VERTRES = 10;
constexpr int16_t BITSPIXEL = 12;
constexpr int16_t PLANES = 14;
constexpr int16_t NUMCOLORS = 24;
constexpr int16_t RASTERCAPS = 38;
constexpr int16_t SIZEPALETTE = 104;
constexpr int16_t NUMRESERVED = 106;

constexpr int16_t DT_RASDISPLAY = 1;

constexpr int16_t RC_BITBLT = 0x0001;
constexpr int16_t RC_BITMAP64 = 0x0008;
constexpr int16_t RC_DI_BITMAP = 0x0080;
constexpr int16_t RC_PALETTE = 0x0100;
constexpr int16_t RC_DIBTODEV = 0x0200;
constexpr int16_t RC_STRETCHBLT = 0x0800;
constexpr int16_t RC_STRETCHDIB = 0x2000;

// ---- device contexts ----
// A memory DC compatible with dc (0: the screen). Answers 0 when dc is not a DC.
PLATFORM_API HDC CreateCompatibleDC(HDC dc);
// Deletes a memory or DIB DC; the objects selected into it stay alive and are no longer selected.
PLATFORM_API BOOL DeleteDC(HDC dc);
PLATFORM_API int16_t GetDeviceCaps(HDC dc, int16_t index);
// Answers the previous mode, or 0 (nothing changed) for a mode other than 1-4 or a bad DC.
PLATFORM_API int16_t SetStretchBltMode(HDC dc, int16_t mode);
PLATFORM_API int16_t GetStretchBltMode(HDC dc);

// ---- DIB device contexts ----
// CreateDC("DIB", null, null, packed DIB): a DC that draws into the DIB's own bits, so that what
// is painted (StretchDIBits, PatBlt, SetPixel ...) is in the caller's memory at once. The DIB is an
// 8-bit BI_RGB one: a BITMAPINFOHEADER, biClrUsed colours (0: 256) and the rows, bottom-up (a
// negative height: top-down) and padded to 32 bits; the caller keeps it alive until DeleteDC.
// Colours drawn become the nearest of its colours (as into an 8-bit bitmap, the lowest index on a
// tie). GetDeviceCaps describes the DIB. The driver's name ignores case; 0 for another driver, a
// DIB of another kind, or no memory.
PLATFORM_API HDC CreateDC(const char* driver, const char* device, const char* output, const void* initData);

// ---- saved states and the clip box ----
// Pushes the DC's clip box, brush, palette and stretch mode; answers the new level (1 for the
// first save), 0 for a bad DC.
PLATFORM_API int16_t SaveDC(HDC dc);
// level -1 pops the latest saved state; a positive level returns to the state that SaveDC
// answering it saved, dropping the later ones. FALSE for a bad DC or a level not saved.
PLATFORM_API BOOL RestoreDC(HDC dc, int16_t level);
// Narrows the clip box to its intersection with the logical rectangle (in the DC's mapping mode);
// NULLREGION when nothing is left, SIMPLEREGION otherwise, ERROR for a bad DC (the region kinds
// are GetClipBox's, below).
PLATFORM_API int16_t IntersectClipRect(HDC dc, int16_t left, int16_t top, int16_t right, int16_t bottom);

// ---- objects ----
// Selects a bitmap (memory DCs only; a bitmap is selected into at most one DC), a brush or a font.
// Answers the previous object of that kind, or 0 on failure. Palettes go through SelectPalette.
PLATFORM_API HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
// Deletes a bitmap, brush, font or palette. An object selected into a DC is not deleted (FALSE); a
// stock object is never deleted (TRUE).
PLATFORM_API BOOL DeleteObject(HGDIOBJ object);
// For a bitmap: copies up to size bytes of its BITMAP record (for a font: its LOGFONT) and answers
// the bytes copied (the record's size when buffer is null). Other objects answer 0.
PLATFORM_API int16_t GetObject(HGDIOBJ object, int16_t size, void* buffer);
PLATFORM_API HGDIOBJ GetStockObject(int16_t index);  // brushes, DEFAULT_PALETTE, SYSTEM_FONT

// ---- bitmaps ----
// A bitmap of 1 plane and 1, 8, 24 or 32 bits per pixel. Initial bits, when given, are
// top-down rows padded to 16 bits; otherwise the bitmap is zero (black). Answers 0 for a size
// below 1, another format, more than 256 MB of pixels, or no memory.
PLATFORM_API HBITMAP CreateBitmap(int16_t width, int16_t height, UINT planes, UINT bitsPerPixel,
                                  const void* bits);
PLATFORM_API HBITMAP CreateCompatibleBitmap(HDC dc, int16_t width, int16_t height);
// A bitmap from a BITMAP record: its bits, when bmBits is given, are top-down rows of
// bmWidthBytes bytes each (at least the row's bytes, any padding). 0 as CreateBitmap, or for a
// row width too small.
PLATFORM_API HBITMAP CreateBitmapIndirect(const BITMAP* bitmap);

// The colour of a pixel, or CLR_INVALID outside the clip box.
PLATFORM_API COLORREF GetPixel(HDC dc, int16_t x, int16_t y);
// Sets a pixel to the nearest colour the surface holds; answers that colour, or CLR_INVALID
// outside the clip box.
PLATFORM_API COLORREF SetPixel(HDC dc, int16_t x, int16_t y, COLORREF colour);

// ---- brushes ----
PLATFORM_API HBRUSH CreateSolidBrush(COLORREF colour);

// ---- regions ----
// A region is a set of device pixels. A polygon's region holds the pixels whose centres lie
// inside it under the fill mode (ALTERNATE: an odd number of edges cross a ray from the centre;
// WINDING: the edges' winding number is not zero); an edge through a centre counts for the pixel
// right of it, so polygons sharing an edge share no pixel. The polygon closes itself.
constexpr int16_t ALTERNATE = 1;
constexpr int16_t WINDING = 2;
// Region kinds, as GetRgnBox and OffsetRgn answer them: ERROR, NULLREGION and SIMPLEREGION
// (with GetClipBox, below) and
constexpr int16_t COMPLEXREGION = 3;
// 0 for fewer than 2 points, a bad mode or no memory.
PLATFORM_API HRGN CreatePolygonRgn(const POINT* points, int16_t count, int16_t mode);
// Several polygons, counts[i] points each (at least 2), filled together under the mode.
PLATFORM_API HRGN CreatePolyPolygonRgn(const POINT* points, const int16_t* counts, int16_t polygons, int16_t mode);
// Both answer the region's kind: NULLREGION (empty, box all 0), SIMPLEREGION (one rectangle),
// COMPLEXREGION, or ERROR for a bad handle. The box is half-open.
PLATFORM_API int16_t OffsetRgn(HRGN region, int16_t x, int16_t y);
PLATFORM_API int16_t GetRgnBox(HRGN region, RECT* rect);
// Paints the region's pixels (device coordinates from the DC's origin) with the brush, within
// the clip box. Regions are deleted by DeleteObject.
PLATFORM_API BOOL FillRgn(HDC dc, HRGN region, HBRUSH brush);

// ---- glyph outlines ----
// GetGlyphOutline gives one character of the DC's font (a Windows-1252 byte) under a 2 x 2
// matrix: x' = eM11 x + eM21 y, y' = eM12 x + eM22 y, y upward.
// - GGO_BITMAP: the glyph rasterised by FreeType in one bit a pixel (no anti-aliasing) under the
//   matrix; rows top first, padded to 32 bits. Metrics: the bitmap's size (1 x 1 and no bytes for
//   an empty glyph), origin (left, top) from the pen to the bitmap's top-left corner, y upward,
//   and the transformed advance rounded to pixels.
// - GGO_NATIVE: the glyph's unhinted outline at the font's size under the matrix, in 16.16 pixels,
//   y upward: per contour a TTPOLYGONHEADER (cb counts the header and its curves) whose start is
//   its first on-curve point (or the midpoint of its first two points when it has none), then
//   TTPOLYCURVE records: TT_PRIM_LINE for runs of on-curve points, TT_PRIM_QSPLINE for runs of
//   control points ending on an on-curve point (consecutive control points imply the on-curve
//   midpoints between them); the contour closes back to its start. Cubic outlines come as lines.
//   Metrics: the outline's box in whole pixels and its unhinted advance.
// With no buffer (or size 0) it answers the bytes needed; with one, it fills it and answers the
// bytes written. GDI_ERROR for a bad DC, format or matrix, a character past 255, or a buffer too
// small. All records are little-endian.
struct FIXED {
  WORD fract;
  int16_t value;
};
struct MAT2 {
  FIXED eM11;
  FIXED eM12;
  FIXED eM21;
  FIXED eM22;
};
static_assert(sizeof(MAT2) == 16);
struct GLYPHMETRICS {
  WORD gmBlackBoxX;
  WORD gmBlackBoxY;
  POINT gmptGlyphOrigin;
  int16_t gmCellIncX;
  int16_t gmCellIncY;
};
static_assert(sizeof(GLYPHMETRICS) == 12);
struct POINTFX {
  FIXED x;
  FIXED y;
};
struct TTPOLYGONHEADER {
  DWORD cb;
  DWORD dwType;
  POINTFX pfxStart;
};
static_assert(sizeof(TTPOLYGONHEADER) == 16);
struct TTPOLYCURVE {
  WORD wType;
  WORD cpfx;
  POINTFX apfx[1];
};
constexpr UINT GGO_METRICS = 0;
constexpr UINT GGO_BITMAP = 1;
constexpr UINT GGO_NATIVE = 2;
constexpr DWORD TT_POLYGON_TYPE = 24;
constexpr WORD TT_PRIM_LINE = 1;
constexpr WORD TT_PRIM_QSPLINE = 2;
constexpr DWORD GDI_ERROR = 0xFFFFFFFF;
PLATFORM_API DWORD GetGlyphOutline(HDC dc, UINT character, UINT format, GLYPHMETRICS* metrics, DWORD size,
                                   void* buffer, const MAT2* matrix);

// ---- transfers ----
// Fills a rectangle with the DC's brush under a raster operation that uses no source
// (PATCOPY, PATINVERT, DSTINVERT, BLACKNESS, WHITENESS ...). A negative width or height
// reaches left or up from (x, y).
PLATFORM_API BOOL PatBlt(HDC dc, int16_t x, int16_t y, int16_t width, int16_t height, DWORD rop);
// Copies a rectangle from source to dc under a raster operation. Bitmaps of the same depth copy
// pixel values; from monochrome, 0 becomes the destination's text colour (black) and 1 its
// background colour (white); into monochrome, pixels of the source's background colour (white)
// become 1 and all others 0; other pairs go through RGB. The rectangle is clipped to both
// bitmaps. A negative width or height answers FALSE.
PLATFORM_API BOOL BitBlt(HDC dc, int16_t x, int16_t y, int16_t width, int16_t height, HDC source,
                         int16_t xSource, int16_t ySource, DWORD rop);

// Copies a source rectangle into a destination rectangle of another size: each destination pixel
// takes the nearest source pixel (as StretchDIBits picks them; mirrored when the extents' signs
// differ), converted as BitBlt converts and put under the raster operation. Source pixels outside
// the source leave their destination pixels alone. Equal extents are a BitBlt. FALSE for a bad
// DC, a zero extent, or a stretch within one surface.
PLATFORM_API BOOL StretchBlt(HDC dc, int16_t x, int16_t y, int16_t width, int16_t height, HDC source,
                             int16_t xSource, int16_t ySource, int16_t sourceWidth, int16_t sourceHeight, DWORD rop);

// ---- pens, lines and rectangles ----
// Unlike the transfers above these take logical coordinates: the mapping mode applies, as to text.
constexpr int16_t PS_SOLID = 0;
constexpr int16_t PS_DASH = 1;  // the broken styles are drawn solid
constexpr int16_t PS_DOT = 2;
constexpr int16_t PS_NULL = 5;
// A pen of width logical units (0 or 1: one pixel); 0 for an unknown style.
PLATFORM_API HPEN CreatePen(int16_t style, int16_t width, COLORREF colour);
// Sets the current position and answers the previous one as MAKELONG(x, y).
PLATFORM_API DWORD MoveTo(HDC dc, int16_t x, int16_t y);
// A line from the current position to (x, y), the end point left out, with the DC's pen (a
// square nib its width wide in device pixels); the current position becomes (x, y).
PLATFORM_API BOOL LineTo(HDC dc, int16_t x, int16_t y);
// The inside of [left, right) x [top, bottom) filled with the brush, its border drawn with the
// pen just inside those edges (a wider pen centred on them).
PLATFORM_API BOOL Rectangle(HDC dc, int16_t left, int16_t top, int16_t right, int16_t bottom);
// [left, right) x [top, bottom) filled with the brush; answers 1, 0 for a bad DC or brush.
PLATFORM_API int16_t FillRect(HDC dc, const RECT* rect, HBRUSH brush);
// Every pixel of the rectangle inverted (each bit of the stored value; drawing twice restores it).
PLATFORM_API void InvertRect(HDC dc, const RECT* rect);
// Whether any part of the rectangle lies inside the DC's clip box.
PLATFORM_API BOOL RectVisible(HDC dc, const RECT* rect);

// ---- focus rectangles ----
// Inverts every other pixel of the logical rectangle's border (the pixels whose x + y is even, in
// device coordinates), the left and top edges inside, the right and bottom edges outside, each pixel
// once: on 8-bit and 1-bit surfaces the index is inverted, on others the colour. Drawing the
// same rectangle twice restores every pixel. Clipped to the DC; FALSE without a DC or surface.
PLATFORM_API BOOL DrawFocusRect(HDC dc, const RECT* rect);

// ---- palettes ----
// A logical palette of 1 to 65535 entries; version must be 0x300.
PLATFORM_API HPALETTE CreatePalette(const LOGPALETTE* palette);
// Selects a palette for the DC's later RealizePalette and DIB_PAL_COLORS transfers; answers
// the previous palette, or 0 on failure.
PLATFORM_API HPALETTE SelectPalette(HDC dc, HPALETTE palette, BOOL background);
// Maps the selected palette onto the DC's surface (see the device model above). Answers the
// number of entries put into the surface's colour table: the palette's entries (at most 256)
// for an 8-bit surface in the foreground, 0 otherwise.
PLATFORM_API UINT RealizePalette(HDC dc);
// Copy entries out of or into a palette; answer the number copied. GetPaletteEntries with null
// entries answers the palette's entry count. The stock palette cannot be changed.
PLATFORM_API UINT GetPaletteEntries(HPALETTE palette, UINT start, UINT count, PALETTEENTRY* entries);
PLATFORM_API UINT SetPaletteEntries(HPALETTE palette, UINT start, UINT count, const PALETTEENTRY* entries);
// The index of the palette entry nearest to the colour (least sum of squared differences,
// lowest index on a tie); 0 for a bad palette.
PLATFORM_API UINT GetNearestPaletteIndex(HPALETTE palette, COLORREF colour);

// ---- fonts and text ----
// Fonts come from FreeType through fontconfig, on a font set of the process's own: the folders of
// LIMNER_FONT_DIR (':' between them; platform::testing::UseFontFolder in tests), else the system's
// configuration, plus what AddFontResource adds. A family is a face name (fontconfig's first
// family, at most 31 bytes); faces with a longer name, without a Windows-1252 or symbol character
// map, or that are not scalable, are not in the set. TrueType-outline (glyf) faces are
// TRUETYPE_FONTTYPE; other scalable faces (Type 1, CFF) DEVICE_FONTTYPE.
//
// Metrics, fixed so that they can be checked against FreeType directly (tests/tools):
// - ppem = -lfHeight for a negative height; for a positive one the largest ppem whose tmHeight is at
//   most lfHeight (1 when none is);
// - with A, D the face's usWinAscent, usWinDescent (without an OS/2 table: FreeType's ascender and
//   -descender) and U its units per em: tmAscent = ceil(A x ppem / U), tmDescent = ceil(D x ppem / U),
//   tmHeight their sum, tmInternalLeading = tmHeight - ppem, tmExternalLeading = round(G x ppem / U)
//   for the line gap G = FreeType's height - A - D when it is positive, else 0;
// - widths are hinted monochrome advances, (advance.x + 32) >> 6 after FT_LOAD_TARGET_MONO;
//   tmMaxCharWidth is the largest of the 256, tmAveCharWidth round(xAvgCharWidth x ppem / U) (the
//   width of 'x' without one); tmWeight is usWeightClass (700 for a bold face without an OS/2 table,
//   else 400), tmItalic the face's own;
// - tmFirstChar 32, tmLastChar 255, tmDefaultChar 31, tmBreakChar 32, tmCharSet 0 (2 for a face
//   with only a symbol map), tmPitchAndFamily TMPF_VECTOR, TMPF_TRUETYPE for glyf faces, and
//   TMPF_FIXED_PITCH for a face of variable pitch (the bit's name says the opposite, as it always
//   did); tmOverhang 0, tmDigitizedAspectX and Y 96.
// Text bytes are Windows-1252 (a symbol face takes them as its symbol codes); glyphs are drawn
// without anti-aliasing. Sizes are in logical units of the DC's mapping mode: a font is realised
// at its height taken through the mode to device pixels.
struct LOGFONT {
  int16_t lfHeight;
  int16_t lfWidth;
  int16_t lfEscapement;
  int16_t lfOrientation;
  int16_t lfWeight;
  BYTE lfItalic;
  BYTE lfUnderline;
  BYTE lfStrikeOut;
  BYTE lfCharSet;
  BYTE lfOutPrecision;
  BYTE lfClipPrecision;
  BYTE lfQuality;
  BYTE lfPitchAndFamily;
  char lfFaceName[32];
};
static_assert(sizeof(LOGFONT) == 50);

// The Windows 3.1 record, 31 bytes.
struct __attribute__((packed)) TEXTMETRIC {
  int16_t tmHeight;
  int16_t tmAscent;
  int16_t tmDescent;
  int16_t tmInternalLeading;
  int16_t tmExternalLeading;
  int16_t tmAveCharWidth;
  int16_t tmMaxCharWidth;
  int16_t tmWeight;
  BYTE tmItalic;
  BYTE tmUnderlined;
  BYTE tmStruckOut;
  BYTE tmFirstChar;
  BYTE tmLastChar;
  BYTE tmDefaultChar;
  BYTE tmBreakChar;
  BYTE tmPitchAndFamily;
  BYTE tmCharSet;
  int16_t tmOverhang;
  int16_t tmDigitizedAspectX;
  int16_t tmDigitizedAspectY;
};
static_assert(sizeof(TEXTMETRIC) == 31);
static_assert(offsetof(TEXTMETRIC, tmBreakChar) == 22 && offsetof(TEXTMETRIC, tmCharSet) == 24);

constexpr int16_t FW_DONTCARE = 0;
constexpr int16_t FW_NORMAL = 400;
constexpr int16_t FW_BOLD = 700;
constexpr BYTE ANSI_CHARSET = 0;
constexpr BYTE DEFAULT_CHARSET = 1;
constexpr BYTE SYMBOL_CHARSET = 2;
constexpr BYTE OUT_DEFAULT_PRECIS = 0;
constexpr BYTE OUT_STROKE_PRECIS = 3;
constexpr BYTE OUT_TT_PRECIS = 4;
constexpr BYTE OUT_DEVICE_PRECIS = 5;
constexpr BYTE CLIP_DEFAULT_PRECIS = 0;
constexpr BYTE CLIP_STROKE_PRECIS = 2;
constexpr BYTE CLIP_TT_ALWAYS = 32;
constexpr BYTE DEFAULT_QUALITY = 0;
constexpr BYTE DRAFT_QUALITY = 1;
constexpr BYTE PROOF_QUALITY = 2;
constexpr BYTE DEFAULT_PITCH = 0;
constexpr BYTE FIXED_PITCH = 1;
constexpr BYTE VARIABLE_PITCH = 2;
constexpr BYTE TMPF_FIXED_PITCH = 0x01;
constexpr BYTE TMPF_VECTOR = 0x02;
constexpr BYTE TMPF_TRUETYPE = 0x04;
constexpr BYTE TMPF_DEVICE = 0x08;
constexpr int16_t RASTER_FONTTYPE = 0x0001;
constexpr int16_t DEVICE_FONTTYPE = 0x0002;
constexpr int16_t TRUETYPE_FONTTYPE = 0x0004;
constexpr int16_t SYSTEM_FONT = 13;  // stock font: 16 pixels high, bold, the set's default face

// Calls proc for each family of the set, in order of name (family null), or for each face of the
// named family (letter case ignored), with the LOGFONT and TEXTMETRIC of the face at 16 pixels per
// em and its font type; stops when proc answers 0. Answers proc's last answer (1 when it was never
// called).
using FONTENUMPROC = int16_t (*)(const LOGFONT* font, const TEXTMETRIC* metrics, int16_t fontType, LPARAM data);
PLATFORM_API int16_t EnumFontFamilies(HDC dc, const char* family, FONTENUMPROC proc, LPARAM data);
// A font for the request: the face of that family (letter case ignored) of the nearest weight
// (0 counts as 400), italic or not as asked when the family has both; else the face fontconfig
// matches best. Answers 0 for a height of 0 or past 16384 either way, a face name without its
// zero in 32 bytes, an empty font set, or a face FreeType cannot size.
PLATFORM_API HFONT CreateFontIndirect(const LOGFONT* font);
// Text metrics and widths of the DC's font (SYSTEM_FONT until one is selected), in logical
// units. FALSE for a bad DC, a font without a face, or characters past 255.
PLATFORM_API BOOL GetTextMetrics(HDC dc, TEXTMETRIC* metrics);
PLATFORM_API BOOL GetCharWidth(HDC dc, UINT first, UINT last, int16_t* widths);
// Width (low word) and height (high word) of the text, in logical units; 0 for a bad DC.
PLATFORM_API DWORD GetTextExtent(HDC dc, const char* text, int16_t count);
// Text with its cell's top-left corner at (x, y), advancing by the characters' widths. In OPAQUE
// mode the cells are filled with the background colour first.
PLATFORM_API BOOL TextOut(HDC dc, int16_t x, int16_t y, const char* text, int16_t count);
constexpr UINT ETO_OPAQUE = 0x0002;
constexpr UINT ETO_CLIPPED = 0x0004;
// TextOut with the rectangle (logical; may be null) filled with the background colour first
// (ETO_OPAQUE) and the text kept inside it (ETO_CLIPPED), and with advances (logical, one per
// character) instead of the widths when given.
PLATFORM_API BOOL ExtTextOut(HDC dc, int16_t x, int16_t y, UINT options, const RECT* rect, const char* text,
                             UINT count, const int16_t* advances);
constexpr int16_t TRANSPARENT = 1;
constexpr int16_t OPAQUE = 2;
// Answer the previous value (CLR_INVALID or 0 for a bad DC).
PLATFORM_API COLORREF SetTextColor(HDC dc, COLORREF colour);
PLATFORM_API COLORREF SetBkColor(HDC dc, COLORREF colour);
PLATFORM_API int16_t SetBkMode(HDC dc, int16_t mode);
PLATFORM_API COLORREF GetTextColor(HDC dc);
PLATFORM_API COLORREF GetBkColor(HDC dc);
PLATFORM_API int16_t GetBkMode(HDC dc);
// Adds the faces of a font file to the set and answers how many it holds (a file already in the
// set answers its count again), 0 when FreeType or fontconfig refuses it. RemoveFontResource takes
// a file's faces out of the set (fonts made from them keep working); FALSE when it was not in it.
// As in Windows, the caller broadcasts WM_FONTCHANGE afterwards.
PLATFORM_API int16_t AddFontResource(const char* file);
PLATFORM_API BOOL RemoveFontResource(const char* file);

// ---- mapping modes ----
constexpr int16_t MM_TEXT = 1;
constexpr int16_t MM_LOMETRIC = 2;
constexpr int16_t MM_HIMETRIC = 3;
constexpr int16_t MM_LOENGLISH = 4;
constexpr int16_t MM_HIENGLISH = 5;
constexpr int16_t MM_TWIPS = 6;
constexpr int16_t MM_ISOTROPIC = 7;
constexpr int16_t MM_ANISOTROPIC = 8;
// Logical to device: x' = (x - window origin) x viewport extent / window extent + viewport
// origin, rounded to nearest, likewise y. The metric modes take the screen as 96 pixels per
// inch, y up. The extents can be set only in MM_ISOTROPIC (where the viewport extent is then
// narrowed so both axes scale alike) and MM_ANISOTROPIC. Text and fonts, LPtoDP, DPtoLP and
// GetClipBox follow the mode; the other drawing calls take device coordinates.
PLATFORM_API int16_t SetMapMode(HDC dc, int16_t mode);  // the previous mode, 0 on failure
PLATFORM_API int16_t GetMapMode(HDC dc);
// Each answers the previous pair as MAKELONG(x, y), 0 on failure.
PLATFORM_API DWORD SetWindowExt(HDC dc, int16_t x, int16_t y);
PLATFORM_API DWORD SetViewportExt(HDC dc, int16_t x, int16_t y);
PLATFORM_API DWORD SetWindowOrg(HDC dc, int16_t x, int16_t y);
PLATFORM_API DWORD SetViewportOrg(HDC dc, int16_t x, int16_t y);
PLATFORM_API DWORD GetWindowExt(HDC dc);
PLATFORM_API DWORD GetViewportExt(HDC dc);
PLATFORM_API DWORD GetWindowOrg(HDC dc);
PLATFORM_API DWORD GetViewportOrg(HDC dc);
PLATFORM_API BOOL LPtoDP(HDC dc, POINT* points, int16_t count);
PLATFORM_API BOOL DPtoLP(HDC dc, POINT* points, int16_t count);
constexpr int16_t ERROR = 0;
constexpr int16_t NULLREGION = 1;
constexpr int16_t SIMPLEREGION = 2;
// The clip box in logical units (left <= right, top <= bottom); answers SIMPLEREGION, NULLREGION
// for an empty box, ERROR for a bad DC.
PLATFORM_API int16_t GetClipBox(HDC dc, RECT* rect);

// ---- DIB transfers ----
// Paints the source rectangle of a DIB (BI_RGB, 1, 4, 8, 24 or 32 bits; rows padded to 32
// bits) into the destination rectangle under a raster operation.
// - Source coordinates have their origin at the DIB's bottom-left corner for a bottom-up DIB
//   (ySrc counts rows up from the last row in memory) and at its top-left for a top-down one.
// - The destination rectangle has the corners (xDest, yDest) and (xDest + wDest, yDest + hDest);
//   the source rectangle likewise. When the signs of the widths (or heights) differ the picture
//   is mirrored on that axis.
// - With n = |wDest| and m = |wSrc|, destination column i of the rectangle (0 at its left)
//   takes source column floor(i x m / n) of the source rectangle (0 at its left); mirrored, it
//   takes what column n - 1 - i would take. Rows likewise. So enlarging duplicates and shrinking
//   drops whole rows and columns.
// - Source pixels outside the DIB leave their destination pixels alone; nothing is written
//   outside the DC's clip box.
// Answers hSrc (the number of scan lines given by the source rectangle), or 0 for bad arguments
// (no DC, bits or header, an unsupported header, a usage other than DIB_RGB_COLORS or
// DIB_PAL_COLORS, a zero extent).
PLATFORM_API int16_t StretchDIBits(HDC dc, int16_t xDest, int16_t yDest, int16_t wDest, int16_t hDest,
                                   int16_t xSrc, int16_t ySrc, int16_t wSrc, int16_t hSrc, const void* bits,
                                   const BITMAPINFO* info, UINT usage, DWORD rop);
// Copies a DIB rectangle of width x height at (xSrc, ySrc) (origins as above) to (xDest, yDest)
// without stretching, from a band of the DIB: bits hold lines scan lines starting at scan line
// startScan (scan lines are numbered in memory order: from the bottom for a bottom-up DIB).
// Only the part of the rectangle within the band is painted. Answers the number of scan lines
// of the band within the DIB, or 0 for bad arguments.
PLATFORM_API int16_t SetDIBitsToDevice(HDC dc, int16_t xDest, int16_t yDest, int16_t width, int16_t height,
                                       int16_t xSrc, int16_t ySrc, UINT startScan, UINT lines,
                                       const void* bits, const BITMAPINFO* info, UINT usage);
