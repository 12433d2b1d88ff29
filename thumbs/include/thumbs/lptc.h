// LPTC, the thumbnail cache: managers made by cache name ("NAME.LPT"), instances per animation
// file (or per host frame procedure) and thumbnail size, thumbnails of any frame time kept in
// memory within a limit, 8-bit on a fixed 216-colour cube with the frame's aspect kept and grey
// margins. Also the records the cache hands to the host's animation window.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/gdi.h"
#include "platform/types.h"

#define LPTC_API __attribute__((visibility("default")))

#if __has_include("player/blpplay.h")
#include "player/blpplay.h"
#else
// The player library's parameter record (size 20, version 306), as the host window takes it.
struct tagPARMBLOCK {
  WORD size;
  WORD version;
  WORD id;
  WORD index;
  DWORD value;
  DWORD bytes;
  void* buffer;
};
#endif

// The frame request message of the host's animation window and its parameter ids.
constexpr UINT LPTC_FRAMEMESSAGE = 1127;  // WM_USER + 103
constexpr WORD LPTC_PARM_WIDTH = 16;
constexpr WORD LPTC_PARM_HEIGHT = 17;
constexpr WORD LPTC_PARM_FRAME = 2000;
constexpr WORD LPTC_PARM_VERSION = 306;
// The class of the host's animation window.
#define LPTC_ANIMATION_CLASS "Limner Studio Animation"

// The host's request to open a medium. Two forms, told apart by the size word: 36 bytes (the
// placement rectangles at 20 and 28) and 40 bytes (a host value at 20, the rectangles at 24 and
// 32). The cache builds the 40-byte form; unset fields are zero.
struct tagOPENREQUEST {
  WORD size;            // 36 or 40
  WORD version;         // 306
  const char* file;     // the file name
  const char* filter;   // the filter's name ("AVIVideo")
  DWORD hostValue;      // a value of the host
  WORD flags;
  WORD mask;            // flags that are cleared
  DWORD hostValue2;     // 40-byte form only
  RECT placement[2];    // 0x7FFF: not given
};
constexpr WORD OPENREQUEST_LONG = 40;
constexpr WORD OPENREQUEST_SHORT = 36;
constexpr WORD OPENREQUEST_FLAGS = 0x1200;
// The 40-byte request the cache hands its hidden window for a file.
LPTC_API tagOPENREQUEST MakeOpenRequest(const char* file);
// Reads a request by its size word: its flags less the mask, and the first placement rectangle
// (from offset 20 in the 36-byte form, 24 in the 40-byte form). False for another size or version.
LPTC_API bool ReadOpenRequest(const tagOPENREQUEST& request, WORD* flags, RECT* placement);

// The host's frame procedure: stores a BITMAPINFO pointer and a pixel pointer for the time (in
// seconds) and answers non-zero; a positive answer hands the global block holding the BITMAPINFO
// to the cache, which frees it. 0 is an error.
using FRAMEPROC = int16_t (*)(void* context, double time, BITMAPINFO** info, void** pixels);

// An instance: one animation (or frame procedure) at one thumbnail size. Times in seconds.
class LPTC_API LPTCI {
 public:
  virtual ~LPTCI();
  virtual void BEGINOPERATIONS() = 0;
  // Draws the thumbnail's image area at (x, y) with StretchDIBits; nothing when there is none.
  virtual void DRAWTHUMBNAIL(HDC dc, int16_t x, int16_t y, double time, double tolerance) = 0;
  // The thumbnail's pixels (bottom-up 8-bit rows) and, through header, the cube's BITMAPINFO sized
  // for them; null when there is no thumbnail. Both belong to the cache.
  virtual uint8_t* GETTHUMBNAIL(double time, double tolerance, BITMAPINFO** header) = 0;
  virtual void ENDOPERATIONS() = 0;
  virtual void INSERTFRAMES(double t1, double t2, double t3) = 0;
  virtual void DELETEFRAMES(double t1, double t2, double t3) = 0;
  virtual void CLONEFRAMES(double t1, double t2, double t3, uint16_t count) = 0;
  virtual void INVALIDATEFRAMES(double t1, double t2) = 0;
  virtual void DELETEME() = 0;
};

// A manager: a handle on the record shared by every manager of one cache name.
class LPTC_API LPTCMANAGER {
 public:
  virtual ~LPTCMANAGER();
  virtual int16_t SETCACHELIMITS(uint32_t memoryLimit, int32_t fileLimit) = 0;
  virtual uint32_t CACHERAMSIZE() = 0;  // bytes of thumbnail blocks in memory
  virtual int32_t CACHEFILESIZE() = 0;  // 0: no cache file is kept
  virtual void SCAN(int32_t value, const char* text) = 0;
  // Releases every per-size cache, table and thumbnail, and the name. Only with no instance open.
  virtual void FREECACHE() = 0;
  // An instance fed by the frame procedure, with a private per-size cache; null on failure.
  virtual LPTCI* OPEN(FRAMEPROC proc, void* context, uint16_t width, uint16_t height) = 0;
  // An instance of the file at that size; null when the file cannot be opened.
  virtual LPTCI* OPEN(const char* file, uint16_t width, uint16_t height) = 0;
  virtual void DELETEME() = 0;
};

extern "C" {
// A manager for the cache name (".LPT" is appended to a name without a dot; another extension
// that does not begin with "LPT" is refused). Null on failure. Only the name is used.
LPTC_API LPTCMANAGER* MAKELPTCMANAGER(const char* name, int32_t value, const char* text);
}

namespace lptc::testing {
// Memory counted in use by each thumbnail block of a thumbnail of width x height.
LPTC_API uint32_t ThumbBlockBytes(uint16_t width, uint16_t height);
// Manager records alive in the library.
LPTC_API int ManagerRecords();
// The instance's frame list: each frame's time, and whether it holds a thumbnail.
struct FrameState {
  double time;
  bool thumbnail;
};
LPTC_API std::vector<FrameState> Frames(LPTCI* instance);
// The serialised headers: the manager's 10 bytes ("LPTM", version 10, the clean flag) and a
// per-size cache's 24 ("LPTF", ...) for a new cache of that size.
LPTC_API std::vector<uint8_t> ManagerHeader(uint16_t clean);
LPTC_API std::vector<uint8_t> CacheHeader(uint16_t width, uint16_t height);
}  // namespace lptc::testing
