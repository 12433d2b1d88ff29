// The plug-in's entry BLPAVI: GETFILTERINFO (also AVIDATAINFO) fills the "AVIVideo" filter's
// record with the plug-in's operations, so that clips open as media of 369 bytes in own mode
// (the plug-in's streams and file view) or pass-through mode (the base filter alone). Also the
// two error maps between host codes and Video for Windows codes.
#pragma once

#include <cstdint>

#include "platform/vfw.h"
#include "player/blpplay.h"

#define BLPAVI_API __attribute__((visibility("default")))

// Medium flags.
constexpr WORD MEDIUM_EDITABLE = 0x0020;
constexpr WORD MEDIUM_OWNBASE = 0x1000;  // own mode, the base part filled by the plug-in
constexpr WORD MEDIUM_OWNMODE = 0x0010;  // set by every own-mode open
constexpr WORD PLUGIN_MEDIUM_SIZE = 369;

extern "C" {
BLPAVI_API int16_t GETFILTERINFO(int16_t index, int16_t type, void* record);
BLPAVI_API int16_t AVIDATAINFO(int16_t index, int16_t type, void* record);
BLPAVI_API int16_t AVIDATAINIT(void* host, int16_t filter, void* medium, void* source, int32_t,
                               tagOPENREQUEST* request);
BLPAVI_API WORD AVIOPEN(WORD value, void* ofn, HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
BLPAVI_API int32_t AVIEVENT(void* host, void* medium, int32_t value, WORD event, WORD value2, intptr_t argument);
BLPAVI_API int16_t AVIGETPARM(void* host, void* medium, WORD id, tagPARMBLOCK* block);
BLPAVI_API int16_t AVISETPARM(void* host, void* medium, WORD id, tagPARMBLOCK* block);
BLPAVI_API int16_t AVIFREE(void* medium, uint32_t flags, void* other);
// Saves the medium's selected streams (flags: 0x01 ask first, 0x02 let the user choose the name,
// 0x04 offer Cancel, 0x08 keep a backup, 0x10 save a copy). 0 when saved or nothing was to do.
// "Save Error" (no file can be made in the target's folder) is asked again while it is answered
// OK: a host without a person must answer it Cancel.
BLPAVI_API int16_t AVISAVE(WORD flags, void* medium, void* host);
// AVISaveV's progress callback: steps the save's progress box; non-zero when the user cancelled.
BLPAVI_API BOOL SAVEAVICALLBACK(int16_t percent);
BLPAVI_API int32_t AVITRANSTIME(void* sound, int32_t time, WORD value);
// Host code -> Video for Windows code (bit 7 of the code is ignored); AVIERR_INTERNAL for one
// without an entry.
BLPAVI_API HRESULT HOSTERRMAP(int16_t code);
// Video for Windows code -> host code; column 1 is for the results of opening a file. 0 for a
// code that is not negative, 265 for one without an entry.
BLPAVI_API int16_t AVIERRMAP(HRESULT code, int16_t column);
BLPAVI_API int16_t LibMain(HINSTANCE instance, WORD, WORD, const char*);
BLPAVI_API int16_t WEP(int16_t);
}
