// The font library: one table of the typefaces usable for scaled text (the TrueType faces of the
// system and, where a suitable Adobe Type Manager runs, its faces), named by index; font contexts
// made and destroyed by typeface index on any DC; listing of the faces and look-up by name. The
// library keeps the table following the system's fonts through its font monitor program.
// Callers load it with LoadLibrary("lsfont.dll") (which runs its LibMain) and free it with
// FreeLibrary (which runs its WEP and closes the monitor).
#pragma once

#include <cstddef>

#include "platform/gdi.h"
#include "platform/kernel.h"

// A font context: the caller's memory, filled by MAKEFONTCONTEXT. Its layout crosses libraries.
struct LSFONTCONTEXT {
  HFONT font;          // non-zero while the context is made
  TEXTMETRIC metrics;  // of the font selected into the DC
  BYTE unused;
  HDC dc;              // given to MAKEFONTCONTEXT; must stay valid until DESTROYFONTCONTEXT
  HFONT previousFont;  // selected in that DC before
  HGLOBAL workBlock;   // glyph images' work block (1 byte when made)
  int16_t clipLeft;    // the DC's clip box centred on the origin
  int16_t clipTop;
  int16_t clipRight;
  int16_t clipBottom;
  BYTE kind;            // of the typeface entry: 1 TrueType, 2 ATM, 0 absent
  BYTE doubleByte;      // 1 when double-byte character sets are on
  int16_t widths[256];  // advance widths of characters 0-255 in MM_TEXT
};
static_assert(sizeof(LSFONTCONTEXT) == 562);
static_assert(offsetof(LSFONTCONTEXT, metrics) == 2 && offsetof(LSFONTCONTEXT, dc) == 34 &&
              offsetof(LSFONTCONTEXT, workBlock) == 38 && offsetof(LSFONTCONTEXT, clipLeft) == 40 &&
              offsetof(LSFONTCONTEXT, kind) == 48 && offsetof(LSFONTCONTEXT, widths) == 50);

constexpr BYTE LSKIND_ABSENT = 0;
constexpr BYTE LSKIND_TRUETYPE = 1;
constexpr BYTE LSKIND_ATM = 2;

using LSTYPEFACEENUMPROC = int16_t (*)(const LOGFONT* font, const TEXTMETRIC* metrics, WORD fontType,
                                       WORD index, DWORD value);

extern "C" {
// Makes a context from the typeface at index: fills the request's character set, precisions,
// quality, pitch and face name (the caller's size, weight and style fields stay), creates the font,
// selects it into dc (it stays selected until DESTROYFONTCONTEXT) and fills the context. Answers 1,
// or 0 with the context's font handle 0 (a bad index leaves the context untouched) when the index
// is not in the table or the font, its selection or the work block cannot be had.
PLATFORM_API int16_t MAKEFONTCONTEXT(WORD index, LOGFONT* request, HDC dc, LSFONTCONTEXT* context);
// Frees the work block and gives the DC its previous font back, deleting the context's font.
// Answers 1; destroying a context twice is harmless.
PLATFORM_API int16_t DESTROYFONTCONTEXT(LSFONTCONTEXT* context);
// Offers each present typeface, in index order, to proc with the LOGFONT, TEXTMETRIC and type of
// the first font the platform lists for it, its index and value. Answers 1 when every face was
// offered, 0 when proc answered 0.
PLATFORM_API int16_t ENUMTYPEFACES(LSTYPEFACEENUMPROC proc, DWORD value);
// Fills a request from the typeface at index as MAKEFONTCONTEXT does; 0 for an index not in the
// table. An absent face still fills it.
PLATFORM_API int16_t INDEXTOLOGFONT(WORD index, LOGFONT* request);
// The index of the first present typeface of exactly this name (letter case counts), or -1.
PLATFORM_API int16_t FACETOINDEX(const char* name);
// Marks the table stale (when it has been built): the next operation rebuilds it, keeping indices.
PLATFORM_API void RELOAD();
// The library's start and end (see the head of this file).
PLATFORM_API int16_t LibMain(HINSTANCE instance, WORD dataSegment, WORD heapSize, const char* commandLine);
PLATFORM_API int16_t WEP(int16_t exitType);
}

// ---- glyph images ----
// The transform of a glyph image (100 bytes, exact): the 3 x 3 matrix row by row, the origin, and
// the pen position in the text plane in device units (on return from a CALCGLYPH that made a
// bitmap: the device position of the bitmap's reference point, its top-left corner being at
// (pen x + origin x, pen y - origin y) of the metrics returned).
struct __attribute__((packed)) LSGLYPHTRANSFORM {
  double m[9];
  double ox, oy, oz;
  int16_t penX, penY;
};
static_assert(sizeof(LSGLYPHTRANSFORM) == 100);
struct TMAT3D {
  double m[9];
};
static_assert(sizeof(TMAT3D) == 72);
// One quadratic segment: P0, P1 (control), P2 as x, y pairs of 32-bit fixed-point values.
struct QBSPLINEPOINTS {
  int32_t p[6];
};
static_assert(sizeof(QBSPLINEPOINTS) == 24);

// ATM's outline callbacks get points of two 16.16 values, y downward.
struct ATMFIXEDPOINT {
  int32_t x, y;
};
using ATMMOVETOFN = int16_t (*)(const ATMFIXEDPOINT* point, int32_t* counter);
using ATMCURVETOFN = int16_t (*)(const ATMFIXEDPOINT* a, const ATMFIXEDPOINT* b, const ATMFIXEDPOINT* c,
                                 int32_t* counter);
using ATMCLOSEPATHFN = int16_t (*)(int32_t* counter);
// The entries of ATM this library calls for glyph images (the module exports them by name).
using ATMBBoxBaseXYShowTextFn = int16_t (*)(HDC dc, int16_t x, int16_t y, const char* text, int16_t count,
                                            const int32_t* matrix, int16_t* box, int32_t* advance, void* reserved1,
                                            int32_t reserved2);
using ATMGetOutlineFn = int16_t (*)(HDC dc, char character, const int32_t* matrix, ATMMOVETOFN moveTo,
                                    ATMMOVETOFN lineTo, ATMCURVETOFN curveTo, ATMCLOSEPATHFN closePath,
                                    int32_t* counter);
using ATMFillStartFn = int16_t (*)();
using ATMFillPointFn = int16_t (*)(const ATMFIXEDPOINT* point);
using ATMFillCurveToFn = int16_t (*)(const ATMFIXEDPOINT* a, const ATMFIXEDPOINT* b, const ATMFIXEDPOINT* c);
using ATMFillClosePathFn = int16_t (*)();
using ATMFillGetCharBBoxFn = int16_t (*)(HDC dc, int16_t* box);
using ATMFillEndFn = int16_t (*)(HDC dc, int16_t x, int16_t y, DWORD rop);

extern "C" {
// One character of a context as a monochrome bitmap (the caller's to delete) under the transform,
// or 0: no image (failure, outside the clip box, the font's break character). The metrics are
// filled and the pen words rewritten (see LSGLYPHTRANSFORM).
PLATFORM_API HBITMAP CALCGLYPH(LSFONTCONTEXT* context, WORD character, GLYPHMETRICS* metrics,
                               LSGLYPHTRANSFORM* transform);
// The untransformed black box (top relative to the cell's top) and advance. Answers 1.
PLATFORM_API int16_t CALCGLYPHMETRICS(LSFONTCONTEXT* context, WORD character, RECT* box, int16_t* advanceX,
                                      int16_t* advanceY);
// The character's cell {0, 0, width, height}, its advance and 0. Answers 1.
PLATFORM_API int16_t CALCCELLMETRICS(LSFONTCONTEXT* context, WORD character, RECT* box, int16_t* advance,
                                     int16_t* third);
// result = a x b; result may be a or b.
PLATFORM_API void TMAT3DMUL(TMAT3D* result, const TMAT3D* a, const TMAT3D* b);
PLATFORM_API void TMAT3DIDENTITY(TMAT3D* matrix);
// One quadratic segment to 2^level points (the start left out, the end written), level < 0: chosen
// from the segment (16.16 in), else 26.6 in; fractionBits 0-3 of the 16-bit output. Answers 1 when
// a chosen level would take the running count past 257 (the count keeps the addition, nothing is
// written), else 0.
PLATFORM_API int16_t QBSPLINE(int16_t* out, const QBSPLINEPOINTS* points, int16_t level, int16_t* count,
                              int16_t fractionBits);
// The callbacks handed to ATM's ATMGetOutline; 1 to go on, 0 to stop.
PLATFORM_API int16_t ATMMOVETO(const ATMFIXEDPOINT* point, int32_t* counter);
PLATFORM_API int16_t ATMLINETO(const ATMFIXEDPOINT* point, int32_t* counter);
PLATFORM_API int16_t ATMCURVETO(const ATMFIXEDPOINT* a, const ATMFIXEDPOINT* b, const ATMFIXEDPOINT* c,
                                int32_t* counter);
PLATFORM_API int16_t ATMCLOSEPATH(int32_t* counter);
}

using CALCGLYPHFN = decltype(&CALCGLYPH);
using CALCGLYPHMETRICSFN = decltype(&CALCGLYPHMETRICS);
using CALCCELLMETRICSFN = decltype(&CALCCELLMETRICS);
using TMAT3DMULFN = decltype(&TMAT3DMUL);
using TMAT3DIDENTITYFN = decltype(&TMAT3DIDENTITY);
using QBSPLINEFN = decltype(&QBSPLINE);

using MAKEFONTCONTEXTFN = decltype(&MAKEFONTCONTEXT);
using DESTROYFONTCONTEXTFN = decltype(&DESTROYFONTCONTEXT);
using ENUMTYPEFACESFN = decltype(&ENUMTYPEFACES);
using INDEXTOLOGFONTFN = decltype(&INDEXTOLOGFONT);
using FACETOINDEXFN = decltype(&FACETOINDEX);
using RELOADFN = decltype(&RELOAD);
