// The editor side of the rich-text library: embedded-object types and instances, editor windows
// ("ARtxEdit" frames holding an "ARtxDoc" document window) and the message interface with its
// exported functions. Records that cross as bytes (the create block, story blocks, attributes,
// styles) are the little-endian layouts of rtx.h's codec; records holding functions are native.
#pragma once

#include "platform/user.h"
#include "rtx.h"

// ---- embedded objects ----
// A type: the caller's record is copied into the library's table. extent and free must be given.
struct RTXEMBDEF {
  char name[40];
  // Fills the object's box (top-left at 0, 0) and its advance, in logical units.
  int16_t (*extent)(void* data, RECT* box, int16_t* advance, int16_t* third);
  // Draws with the box's top-left at (x, y); null for the default drawing (a grey box with the
  // type's name).
  int16_t (*draw)(HDC dc, void* data, int16_t x, int16_t y);
  int16_t (*free)(void* data);  // the last reference went
  // Walks the object for a story enumeration, non-zero to go on; null: the record's object callback.
  int16_t (*enumerate)(void* data, WORD flag, const RTXENUMSTORYREC* rec);
  // The data to store (a null block means the data itself; the editor does not free it).
  int16_t (*serialise)(void* data, uint8_t** block, uint16_t* size);
  // New data from stored bytes; null: a copy of the bytes from the library heap.
  int16_t (*deserialise)(void** data, const uint8_t* bytes, WORD size);
};

struct RTXEMBINST {
  int16_t type;  // -1 once the library has let it go
  uint16_t flags;  // bit 0: sits on the baseline, else centred on its line
  uint16_t refs;
  void* data;  // owned; the type's free operation frees it
};

constexpr size_t RTXEMBBLOCK_HEAD = 43;     // name 40, size 2, flag 1, then the data
constexpr size_t RTXCREATEBLOCK_BYTES = 222;  // then 10 bytes a tab stop of style 0

// The record of RTXENUMLAYOUT: each layout item is offered as a 24-byte copy (the 16-byte item
// with the character code or 0 in its last field, then a native pointer at offset 16 for kinds 2,
// 10 and 13: the RTXPARASTYLE, the RTXTEXTATTR, a LOGFONT).
struct RTXENUMLAYOUTREC {
  int16_t (*callback)(const uint8_t* item24, DWORD user);
  DWORD user;
};
constexpr size_t RTXENUMLAYOUT_BYTES = 24;

// Notification code posted to the parent, MAKELONG(frame, RTXN_CHANGE) in lParam of WM_COMMAND.
constexpr WORD RTXN_CHANGE = 0x0300;

extern "C" {
// ---- the library ----
RTX_API int16_t LibMain(HINSTANCE instance, WORD dataSegment, WORD heapSize, const char* commandLine);
RTX_API int16_t WEP(int16_t exitType);
RTX_API LRESULT RTXFRAMEWNDPROC(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
RTX_API LRESULT RTXDOCWNDPROC(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// ---- exports without a window ----
RTX_API LONG RTXREGISTEREMBTYPE(const RTXEMBDEF* type, WORD* index);
RTX_API HWND RTXCREATE(const char* title, DWORD style, DWORD exStyle, int16_t x, int16_t y, int16_t width,
                       int16_t height, HWND parent, const uint8_t* createBlock);

// ---- the message exports: the frame window first; the answer is the message's ----
RTX_API LONG RTXCURSORCREATE(HWND w, WORD unused, WORD* id);
RTX_API LONG RTXCURSORDESTROY(HWND w, WORD id);
RTX_API LONG RTXCURSORMOVE(HWND w, WORD id, WORD flags, WORD amount);
RTX_API LONG RTXCURSORSHOW(HWND w, WORD id, int16_t value, int16_t* out);
RTX_API LONG RTXCURSORPOS(HWND w, WORD id, WORD* start, WORD* end, WORD* length);
RTX_API LONG RTXCURSORSELECT(HWND w, WORD id, WORD value, DWORD value2);
RTX_API LONG RTXINSERTCHAR(HWND w, WORD id, WORD character);
RTX_API LONG RTXINSERTSTRING(HWND w, WORD id, const char* text);
RTX_API LONG RTXINSERTBUF(HWND w, WORD id, const char* buffer, WORD count);
RTX_API LONG RTXINSERTLINEBREAK(HWND w, WORD id);
RTX_API LONG RTXINSERTPARABREAK(HWND w, WORD id);
RTX_API LONG RTXINSERTPAGEBREAK(HWND w, WORD id);
RTX_API LONG RTXINSERTNONBREAKSPACE(HWND w, WORD id);
RTX_API LONG RTXDELETE(HWND w, WORD id, int16_t count);
RTX_API LONG RTXCUT(HWND w, WORD id);
RTX_API LONG RTXCOPY(HWND w, WORD id);
RTX_API LONG RTXPASTE(HWND w, WORD id);
RTX_API LONG RTXUNDOSTATE(HWND w, char* buffer, WORD* size);
RTX_API LONG RTXUNDOBEGIN(HWND w, const char* name);
RTX_API LONG RTXUNDOEND(HWND w);
RTX_API LONG RTXUNDOPURGE(HWND w);
RTX_API LONG RTXUNDO(HWND w);
RTX_API LONG RTXGETTEXTATTR(HWND w, WORD id, uint8_t* attr36);
RTX_API LONG RTXSETTEXTATTR(HWND w, WORD id, const uint8_t* attr36);
RTX_API LONG RTXGETPARASTYLE(HWND w, WORD id, WORD* index);
RTX_API LONG RTXSETPARASTYLE(HWND w, WORD id, WORD index);
RTX_API LONG RTXGETPARASTYLEDEF(HWND w, WORD index, uint8_t* style162);
RTX_API LONG RTXSETPARASTYLEDEF(HWND w, WORD index, const uint8_t* style162);
RTX_API LONG RTXGETSTORYATTR(HWND w, uint8_t* info60);
RTX_API LONG RTXSETSTORYATTR(HWND w, const uint8_t* attr52);
RTX_API LONG RTXENUMLAYOUT(HWND w, int16_t (*callback)(const uint8_t* item24, DWORD user), DWORD user);
RTX_API LONG RTXSHOWCARET(HWND w, WORD flags);
RTX_API LONG RTXGETTEXT(HWND w, WORD id, char* buffer, WORD* count);
RTX_API LONG RTXFORMAT(HWND w);
RTX_API LONG RTXDEFCURSORMOVE(HWND w, WORD flags, WORD unit);
RTX_API LONG RTXENUMSTORY(HWND w, const RTXENUMSTORYREC* rec);
RTX_API LONG RTXINSERTEMB(HWND w, WORD id, WORD type, void* data, WORD flag);
RTX_API LONG RTXSETSCALE(HWND w, WORD percent);
RTX_API LONG RTXGETTABSTOPS(HWND w, WORD index, uint8_t* buffer);
RTX_API LONG RTXSETTABSTOPS(HWND w, WORD index, const uint8_t* block);
RTX_API LONG RTXREDOSTATE(HWND w, char* buffer, WORD* size);
RTX_API LONG RTXREDO(HWND w);
RTX_API LONG RTXSETUNDOLIMIT(HWND w, WORD limit);
RTX_API LONG RTXMAKEOUT(HWND w, WORD id, WORD alignment, WORD flag);
// The block is a global block: free it with GlobalFree(GlobalHandle(block)).
RTX_API LONG RTXGETSTORY(HWND w, uint8_t** block, WORD* size);
RTX_API LONG RTXSETSTORY(HWND w, const uint8_t* block, WORD size);
}
