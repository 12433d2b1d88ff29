// BLPPLAY, the animation player library, as the AVI plug-in and the thumbnail cache see it: blocks,
// string resources, medium parameters, errors, message boxes, the save dialog, progress boxes,
// settings, filter lookup, a per-key registry, RLE and DIB conversion, host values and client
// registration. The entry points keep their names with C linkage; the controls the host
// application and the tests use (settings, scripted dialogs and progress, fault injection) are
// C++ functions in namespace player.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/gdi.h"
#include "platform/types.h"
#include "platform/vfw.h"

#define PLAYER_API __attribute__((visibility("default")))

// ---- records exchanged with the host and the filters ----
// The parameter record of GETPARM and SETPARM: size 20 and version 306 in its first words.
struct tagPARMBLOCK {
  WORD size;     // always 20
  WORD version;  // always 306
  WORD id;       // parameter id
  WORD index;    // a stream number, or a mode selector for some ids
  DWORD value;   // in for SETPARM; out for GETPARM answer 2
  DWORD bytes;   // size of the data buffer; out: the size needed (answer 3)
  void* buffer;  // the data buffer, or null to ask for the size
};
constexpr WORD PARMBLOCK_SIZE = 20;
constexpr WORD PARMBLOCK_VERSION = 306;

// GETPARM's answers; any other non-zero answer is a host error code.
constexpr int16_t PARM_WORD = 1;    // a 16-bit result in the index field
constexpr int16_t PARM_VALUE = 2;   // the result in the value field
constexpr int16_t PARM_SIZE = 3;    // the buffer was null; the size needed is in bytes
constexpr int16_t PARM_COPIED = 4;  // the data was copied into the buffer

// A filter's operations on a medium, as the player calls them.
using GETPARMPROC = int16_t (*)(void* host, void* medium, WORD id, tagPARMBLOCK* block);
using SETPARMPROC = int16_t (*)(void* host, void* medium, WORD id, tagPARMBLOCK* block);

// A filter's record: the operations of a medium of the filter. Every medium has its own copy, and
// a pointer to it is the medium's first field. The size word is 92, as the filters check it.
struct tagFILTERINFO {
  WORD mediumSize;      // size of a medium of this filter
  WORD number;          // the filter's number
  FARPROC dataInit;     // open a medium
  FARPROC showAtTime;   // (host, medium, 32-bit time in ms, 0, 0)
  FARPROC reserved12;
  FARPROC event;
  GETPARMPROC getParm;
  SETPARMPROC setParm;
  FARPROC save;
  FARPROC free;
  FARPROC reserved36;
  FARPROC dialogHook;   // hook of the open-file dialog
  BYTE reserved44[12];
  int32_t startOffset;  // ms, subtracted from host times
  BYTE reserved60[12];
  void* duplicatedFrom; // the medium this one was duplicated from, or null
  void* reserved76;
  void* host;           // the host record
};
constexpr WORD FILTERINFO_SIZE = 92;

// ---- media ----
// The request to open a medium. Two forms, told apart by the size word: 36 bytes with the two
// placement rectangles right after the mask, and 40 bytes with a second host value there and the
// rectangles behind it. Rectangle members of 0x7FFF are not given.
using RECT16 = RECT;  // left, top, right, bottom in 16 bits
constexpr int16_t RECT_UNSET = 0x7FFF;
struct tagOPENREQUEST {
  WORD size;             // 36 or 40
  WORD version;          // 306
  const char* file;      // the file name
  const char* filter;    // the filter's name ("AVIVideo")
  DWORD hostValue;
  WORD flags;
  WORD mask;             // flags not cleared by the mask are the request's flags
  union {
    struct {
      RECT16 first, second;
    } shortForm;
    struct {
      DWORD hostValue2;
      RECT placement[2];
    };
  };
};
constexpr WORD OPENREQUEST_SHORT = 36;
constexpr WORD OPENREQUEST_LONG = 40;
// The first placement rectangle, found by the size word.
inline RECT16& OpenRequestPlacement(tagOPENREQUEST& request) {
  return request.size == OPENREQUEST_LONG ? request.placement[0] : request.shortForm.first;
}

// The host's paste request. A null object means the AVI clipboard; times of PASTE_NOT_GIVEN are
// not given; the source range is in units of which the whole source has `base` (not given: the
// source's duration in ms).
constexpr int32_t PASTE_NOT_GIVEN = int32_t(0x80000000u);
struct tagPASTEREQUEST {
  int32_t reserved;
  void* object;      // an IUnknown answering IAVIFile or IAVIStream, or the data (DIB or text)
  WORD format;       // the clipboard format of the data ("DataObject" for an object)
  int32_t start;
  int32_t end;
  int32_t base;
  uint32_t size;     // bytes of the data
};

// The host's record, the first argument of every medium operation.
struct tagHOSTRECORD {
  WORD value20;          // handed to GETHOSTVALUE
  HWND window24;         // its visibility decides whether the base filter opens a medium itself
  HWND window26;         // repainted after changes; the base filter draws into it
  int16_t maxThumbWidth; // the largest thumbnail
  int16_t maxThumbHeight;
  int32_t time;          // the current time in ms; NO_TIME and above: none
};
constexpr int32_t NO_TIME = 0x7FFFFFFE;

// The host's part of a medium, the part every filter has. The size word of a filter record
// counts 123 for it; a filter that extends a medium (size word above 123) keeps its fields
// behind this part, inside MEDIUM_BYTES bytes in all.
using TRANSTIMEPROC = int32_t (*)(void* sound, int32_t time, WORD value);
struct tagMEDIUM {
  tagFILTERINFO* filter;   // the medium's own copy of its filter's record
  WORD flags;              // flags copy
  WORD hostWord;           // a word of the host (0: the medium is not shown in a window)
  WORD width, height;      // frame size
  const BYTE* constant;    // a filter's 4-byte constant
  char* fileName;          // a player-library copy of the file name
  TRANSTIMEPROC transTime;
  int32_t start;           // on the host's time line, ms
  int32_t length;          // play length, ms; NO_TIME: none
  int32_t hold;            // ms
  int32_t length44, length48, length76;  // dwLength * dwRate / dwScale of the file
  int32_t fileLength;      // dwLength of the file
  WORD word121;            // 1600
  void* base;              // the base filter's own state of the medium
};
constexpr WORD BASE_MEDIUM_SIZE = 123;
constexpr size_t MEDIUM_BYTES = 1024;
// The bytes the player allocates for a medium whose filter record gives this size word.
inline size_t MediumBytes(WORD sizeWord) { return sizeWord <= BASE_MEDIUM_SIZE ? sizeof(tagMEDIUM) : MEDIUM_BYTES; }

// Operations of a filter record, as the player and the filters call them.
using DATAINITPROC = int16_t (*)(void* host, int16_t filter, void* medium, void* source, int32_t, tagOPENREQUEST* request);
using SHOWPROC = int16_t (*)(void* host, void* medium, int32_t time, int32_t, int32_t);
// The argument is pointer-wide: some events (paste) hand a record through it.
using EVENTPROC = int32_t (*)(void* host, void* medium, int32_t value, WORD event, WORD value2, intptr_t argument);
using SAVEPROC = int16_t (*)(WORD flags, void* medium, void* host);
using FREEPROC = int16_t (*)(void* medium, uint32_t flags, void* other);
using HOOKPROC = WORD (*)(WORD value, void* ofn, HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// The host error codes the player itself answers.
constexpr int16_t HOSTERR_MEMORY = 256;       // out of memory
constexpr int16_t HOSTERR_CANCELLED = 263;    // cancelled by the user
constexpr int16_t HOSTERR_VIDEO = 265;        // a video error without a code of its own
constexpr int16_t HOSTERR_UNSUPPORTED = 771;  // request not supported, or no data
constexpr int16_t HOSTERR_NOITEM = 776;       // no such item
constexpr int16_t HOSTERR_RANGE = 1025;       // position out of range
constexpr int16_t HOSTERR_SMALLBUFFER = 1034; // buffer too small
constexpr int16_t HOSTERR_NOEDIT = 1798;      // no open edit
constexpr int16_t HOSTERR_BADINDEX = 1800;    // bad index or range
constexpr int16_t HOSTERR_NOTEDITABLE = 1801; // medium not editable
constexpr int16_t HOSTMSG_NOFRAME = 1002;     // the host window gave no frame

// A progress box. The maximum lies at byte 36, where its callers read it.
struct tagPROGRESS {
  void* host;
  void* medium;
  char* text;        // the box's text, a player block
  int32_t value;     // the last step
  int16_t cancelled; // 1 once a step was cancelled
  int16_t reserved;
  int32_t serial;    // counts the boxes opened, for the scripts
  int16_t maximum;
};
static_assert(offsetof(tagPROGRESS, maximum) == 36);

extern "C" {

// ---- blocks ----
// Blocks are plain memory with a size of 32 bits; flag 0x40 fills them with zeros. A block of
// ALLOCBLOCK or REALLOCBLOCK holds at most 64 KB, a huge one at most 2^31 - 1 bytes. Null when
// memory runs out (after the new handler, when one is installed, gave up). REALLOC... of null
// allocates; a failed reallocation leaves the block as it was. FREEBLOCK takes any of these blocks,
// those of DUPBLOCK and MAKESTRING included, and null.
constexpr WORD BLOCK_ZEROINIT = 0x40;
PLAYER_API void* ALLOCBLOCK(DWORD size, WORD flags);
PLAYER_API void* ALLOCHUGE(DWORD size, WORD flags);
PLAYER_API void* REALLOCBLOCK(void* block, DWORD size, WORD flags);
PLAYER_API void* REALLOCHUGE(void* block, DWORD size, WORD flags);
PLAYER_API void* DUPBLOCK(const void* source, DWORD size, WORD flags);
PLAYER_API void FREEBLOCK(void* block);

// A copy of string id of the module's string table, a block; null when the module has no such
// string or memory runs out.
PLAYER_API char* MAKESTRING(HINSTANCE instance, UINT id);

// ---- medium parameters ----
// The medium's own GETPARM or SETPARM (its filter record is its first field) with the block's id.
// GETMEDIUMPARM answers GETPARM's code; SETMEDIUMPARM answers non-zero when it was done. A code
// that is a failure is kept for LASTERROR of the host.
PLAYER_API int16_t GETMEDIUMPARM(void* host, void* medium, tagPARMBLOCK* block);
PLAYER_API int16_t SETMEDIUMPARM(void* host, void* medium, tagPARMBLOCK* block);
PLAYER_API int16_t LASTERROR(void* host);

// ---- messages ----
// Shows the host's message for the error code in a message box.
PLAYER_API void REPORTERROR(void* host, WORD reserved, int16_t code);
// A message box of the module's strings: the title string, and the text string filled with the
// arguments (as wsprintf would, %s taking a text). Answers the button id. (The text id, the last
// named argument, is 32 bits wide so that the arguments after it are reached as C allows.)
PLAYER_API int16_t STRINGMESSAGEBOX(void* host, WORD reserved, HINSTANCE instance, WORD reserved2,
                                    UINT style, UINT title, int32_t text, ...);
// The save-file dialog: a scripted answer (player::testing) replaces the name; without one the
// name is taken as given. Non-zero when a (non-empty) name was chosen.
PLAYER_API int16_t SAVEFILEDIALOG(void* host, WORD kind, char* name, WORD size, WORD, WORD, WORD);
// The text of a host message (HOSTMSG_NOFRAME ...) cut to size - 1 bytes; answers its length.
PLAYER_API int16_t FORMATHOSTMESSAGE(HWND window, WORD, WORD message, WORD, WORD, WORD, WORD, WORD size,
                                     char* buffer, DWORD);

// ---- progress ----
// A box with a maximum (1 to 100) and the module's title and text strings; null when no memory.
PLAYER_API tagPROGRESS* OPENPROGRESS(void* host, void* medium, int16_t maximum, HINSTANCE instance,
                                     UINT title, int32_t text, ...);
// Moves the box to value; answers 2 when the user cancelled (a script, player::testing), else 0.
PLAYER_API int16_t STEPPROGRESS(tagPROGRESS* progress, int32_t value, WORD, WORD, WORD);
PLAYER_API void CLOSEPROGRESS(tagPROGRESS* progress);

// ---- numbers and settings ----
// a * b / c from a 64-bit product, rounded to the nearest (halves away from zero); -1 when c is 0
// or the result does not fit.
PLAYER_API int16_t MULDIV16(int16_t a, int16_t b, int16_t c);
PLAYER_API int32_t MULDIV32(int32_t a, int32_t b, int32_t c);
// The setting section.key as a 16-bit number, or the default when it is missing or not a number.
PLAYER_API int16_t GETSETTING(const char* section, const char* key, int16_t fallback);
// A value the host keeps by id; 0 for one it does not know.
PLAYER_API int32_t GETHOSTVALUE(WORD value, WORD id);

// ---- filters ----
// The information procedure of a built-in filter ("AVIVideo"), and its index; null for a name
// the player has no filter of. The procedure takes (filter index, request type, record).
using FILTERINFOPROC = int16_t (*)(int16_t index, int16_t type, void* record);
PLAYER_API FILTERINFOPROC FINDFILTER(const char* name, int16_t* index);

// ---- registry ----
// An ordered map from 16-bit keys to objects, made at the first ADDTOTREE on a null root and
// freed when its last key goes. ADDTOTREE answers the object (replacing one under the same key),
// or null when no memory; FINDINTREE the object or null; REMOVEFROMTREE the removed object or
// null. The third argument of ADDTOTREE is the key width, 16.
PLAYER_API void* ADDTOTREE(void** root, void* object, WORD bits, WORD key);
PLAYER_API void* FINDINTREE(void* root, WORD key);
PLAYER_API void* REMOVEFROMTREE(void** root, WORD key);

// ---- RLE and DIB conversion ----
// The size of a 4-bit RLE sample (a block of this library) written as 8-bit RLE, for the frame
// format (its width and height bound every run; null: only the sample's end does); -1 when the
// sample is not a block. COPYCONVERTEDRLE writes that 8-bit form.
PLAYER_API int32_t CONVERTRLE4(const void* sample, const BITMAPINFOHEADER* format, int16_t, int16_t);
PLAYER_API void COPYCONVERTEDRLE(void* destination, const void* sample);
// Fills the target bits (bottom-up BI_RGB rows of the target header's bit count) from the source
// bits: 1, 4 or 8 bits to 8 or 24, 16 or 24 to 24 or 32. Answers 0, or HOSTERR_UNSUPPORTED for
// another pair, HOSTERR_BADINDEX for a size either header does not hold.
PLAYER_API int16_t CONVERTDIB(const BITMAPINFO* target, void* targetBits, WORD, WORD, int16_t width,
                              int16_t height, const BITMAPINFO* source, const void* sourceBits, WORD, WORD);

// ---- clients ----
PLAYER_API void SETCLIENTCODE(WORD tag);
PLAYER_API int16_t ATTACHCLIENT();   // 1, or 0 when no code was set first
PLAYER_API int16_t DETACHCLIENT();   // 1, or 0 for a task that is not attached

}  // extern "C"

namespace player {

// Settings as the host fills them, "SECTION.KEY" = "VALUE" (letter case is ignored).
PLAYER_API void SetSetting(const std::string& name, const std::string& value);
PLAYER_API void ClearSettings();
PLAYER_API void SetHostValue(WORD id, int32_t value);

// Called with the byte count when an allocation fails; the allocation is tried again while it
// answers non-zero. Answers the previous handler.
using NewHandler = int16_t (*)(DWORD bytes);
PLAYER_API NewHandler SetNewHandler(NewHandler handler);

// What a progress step reports, for a host that shows progress; empty: nothing.
PLAYER_API void SetProgressObserver(std::function<void(const tagPROGRESS&)> observer);
// Every progress box answers 2 (cancelled) from the step that reaches this percent of its
// maximum; negative: never.
PLAYER_API void SetCancelAt(int32_t percent);

// The code of the last REPORTERROR since the previous call, 0 when none; taking it forgets it. A
// host that shows no boxes reports the failure of an event (which answers 0) with it.
PLAYER_API int16_t TakeReportedError();

// File views handed to the base filter by name: "@<id>" opens the view registered under id. The
// registry holds one reference of each view until it is forgotten. Ids are never addresses.
PLAYER_API int32_t RegisterFileView(IAVIFile* view);
PLAYER_API void ForgetFileView(int32_t id);
PLAYER_API IAVIFile* FindFileView(int32_t id);  // no reference added

// The destination and source rectangles of a frame of width x height shown with the placement
// and source rectangles (members of RECT_UNSET are not given).
PLAYER_API void Layout(const RECT16& placement, const RECT16& source, int16_t width, int16_t height,
                       RECT16* destination, RECT16* shown);

// Opens media the way the player does: loads a filter module (or takes the base filter alone),
// asks its GETFILTERINFO for types 1, 6 and 9 at the start and 10 and 2 at the end, and gives each
// medium a copy of the filled record.
class PLAYER_API Opener {
 public:
  Opener() = default;
  ~Opener();
  Opener(const Opener&) = delete;
  Opener& operator=(const Opener&) = delete;
  // 0, or a host code: HOSTERR_UNSUPPORTED when the module or its entry is missing or refuses.
  // A null module name uses the built-in "AVIVideo" filter itself.
  int16_t Load(const char* module);
  void Unload();
  // Opens a medium for the request; 0 and the medium, or the filter's code (nothing left held).
  int16_t Open(tagHOSTRECORD* host, tagOPENREQUEST* request, tagMEDIUM** medium);
  // FREE with all flags, then the medium and its record go back.
  void Close(tagMEDIUM* medium);
  const tagFILTERINFO& record() const { return record_; }

 private:
  HINSTANCE module_ = 0;
  FILTERINFOPROC info_ = nullptr;
  bool loaded_ = false;
  tagFILTERINFO record_{};
};

namespace testing {
PLAYER_API size_t BlocksInUse();
PLAYER_API size_t BytesInUse();
// Injected failures of the calls that allocate: let successes through, then fail failures in a row.
PLAYER_API void FailAfter(int32_t successes, int32_t failures);
PLAYER_API void FailNext(int32_t failures);
PLAYER_API void ResetFaults();
// Answers of the save dialog, in order: a name, or nullopt for Cancel. Used up: as given.
PLAYER_API void ScriptSaveDialog(std::vector<std::optional<std::string>> answers);
PLAYER_API int32_t AttachedClients();
}  // namespace testing

}  // namespace player
