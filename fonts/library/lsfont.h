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

using MAKEFONTCONTEXTFN = decltype(&MAKEFONTCONTEXT);
using DESTROYFONTCONTEXTFN = decltype(&DESTROYFONTCONTEXT);
using ENUMTYPEFACESFN = decltype(&ENUMTYPEFACES);
using INDEXTOLOGFONTFN = decltype(&INDEXTOLOGFONT);
using FACETOINDEXFN = decltype(&FACETOINDEX);
using RELOADFN = decltype(&RELOAD);
