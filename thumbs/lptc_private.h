// What the thumbnail cache's sources share: little-endian field access, the bytes left in a file,
// the shared palette header, the aspect fit and the scaler, and the library's internal records
// (the manager record, the per-size cache and the thumbnail pool).
#pragma once

#include <cstdint>
#include <cstring>

#include "platform/gdi.h"
#include "platform/kernel.h"
#include "thumbs/lptc.h"
#include "thumbs/tcarray.h"

namespace lptc {

inline uint16_t GetWord(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t GetLong(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline void PutWord(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void PutLong(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// The bytes between the file's position and its end (0 when they cannot be told).
uint64_t BytesLeft(HFILE file);

// ---- rendering ----
constexpr uint8_t kGrey = 172;  // levels 4, 4, 4: the margins

// Bytes of one thumbnail row and of a whole thumbnail, in 32 bits (sides up to 65535).
inline uint32_t ThumbRowBytes(uint32_t width) { return ((width * 8 + 31) / 32) * 4; }
inline uint32_t ThumbImageBytes(uint32_t width, uint32_t height) { return height * ThumbRowBytes(width); }

// The drawing rectangle: drawn width, drawn height, x offset, y offset.
struct DrawRect {
  uint16_t width = 0, height = 0, x = 0, y = 0;
};
LPTC_API DrawRect AspectFit(uint16_t thumbWidth, uint16_t thumbHeight, uint32_t frameWidth, uint32_t frameHeight);

// A packed DIB, checked: header 12 or at least 40 bytes, sides 1 to 32767, 1, 4, 8 or 24 bits,
// BI_RGB, bottom-up, at most 2^bits colours, and every byte of header, table and rows within
// the given size.
struct Frame {
  uint32_t width = 0, height = 0, bits = 0;
  const uint8_t* colours = nullptr;  // the colour table
  uint32_t colourCount = 0;
  uint32_t colourBytes = 0;  // 4 (40-byte header) or 3 (12-byte header)
  const uint8_t* pixels = nullptr;
  uint32_t rowBytes = 0;
};
// The header at info (size bytes from info on are readable); pixels null means they follow the
// colour table, in the same size. False for a frame that fails the checks.
LPTC_API bool ParseFrame(const uint8_t* info, uint64_t size, const uint8_t* pixels, uint64_t pixelBytes, Frame* frame);

// Scales the frame onto the cube into a bottom-up thumbnail of width x height bytes-per-row
// rows, grey outside the rectangle.
LPTC_API void RenderThumbnail(const Frame& frame, const DrawRect& rect, uint16_t width, uint16_t height, uint8_t* out);

// The shared 216-colour header, made at load; each per-size cache keeps a copy sized for it.
// (The rendering entries are exported for the tests and the benchmark.)
LPTC_API BITMAPINFO* PaletteHeader();

// ---- the library's records ----

struct TCSHAREDMANAGER;
struct TCCACHEFILE;

}  // namespace lptc

// A thumbnail in the manager's pool: a ring from the most recently used block (the manager's) to
// the least recently used (its predecessor). bytes is what the block counts in memory in use.
struct TCTHUMBBLOCK {
  TCTHUMBBLOCK* next;
  TCTHUMBBLOCK* previous;
  TCFRAME* owner;  // null when detached
  uint32_t bytes;  // image size + 12
  bool pinned;     // being copied from: neither reused nor released by an allocation
  uint8_t* Pixels() { return reinterpret_cast<uint8_t*>(this + 1); }
};

namespace lptc {

// A size-table entry (6 bytes) and an animation-table entry (14 bytes), as stored.
constexpr uint16_t kSizeEntryBytes = 6;
constexpr uint16_t kAnimEntryBytes = 14;

// One record per cache name, shared by every handle made for that name.
struct TCSHAREDMANAGER : TCFAROBJECT {
  TCSHAREDMANAGER* next = nullptr;
  TCSHAREDMANAGER* previous = nullptr;
  char* name = nullptr;
  TCTHUMBBLOCK* recent = nullptr;  // the ring's most recently used block
  HFILE file = -1;
  uint16_t references = 0;
  uint8_t header[10] = {};  // "LPTM", version 10, clean flag 0xFFFF
  TCARRAY sizes{kSizeEntryBytes, 0};
  TCARRAY animations{kAnimEntryBytes, 0};
  TCPATHTREE paths;
  TCCACHEFILE* caches = nullptr;
  uint16_t modified = 0;
  uint32_t memoryLimit = 0x00100000;
  uint32_t memoryInUse = 0;
  int32_t fileLimit = 0x00A00000;
  uint32_t fileInUse = 0;
};

// The thumbnails of one size.
struct TCCACHEFILE : TCFAROBJECT {
  TCCACHEFILE* next = nullptr;
  TCCACHEFILE* previous = nullptr;
  TCSHAREDMANAGER* manager = nullptr;
  uint8_t header[24] = {};  // "LPTF", 24, clean, end of use, width, height, image size, next slot
  uint16_t width = 0, height = 0;
  uint32_t imageBytes = 0;
  char* fileName = nullptr;
  HFILE file = -1;
  TCLONGARRAY freeSlots, slotsA, slotsB;
  TCARRAYLIST slotLists;
  TCFRAMELISTARRAY frames;
  uint16_t modifiedFrames = 0, modifiedIndex = 0, modifiedFree = 0, modifiedArea = 0;
  uint16_t inOperation = 0;
  HTASK task = 0;
  FRAMEPROC proc = nullptr;
  void* context = nullptr;
  // This cache's own copy of the 216-colour header, sized for its thumbnails.
  struct {
    BITMAPINFOHEADER header;
    RGBQUAD colours[256];
  } palette;
};

// The cache's serialised headers.
void WriteManagerHeader(uint8_t out[10], uint16_t clean);
void WriteCacheHeader(const TCCACHEFILE& cache, uint8_t out[24]);

// ---- the pool ----
TCTHUMBBLOCK* PoolAllocate(TCSHAREDMANAGER* manager, uint32_t imageBytes);
void PoolTouch(TCSHAREDMANAGER* manager, TCTHUMBBLOCK* block);
void PoolRelease(TCSHAREDMANAGER* manager, TCTHUMBBLOCK* block);
void PoolReleaseAll(TCSHAREDMANAGER* manager);

// ---- the registry ----
// The animation id of a known file (its changed flag set when the file's time or size differ),
// or 0.
uint32_t RegistryLookup(TCSHAREDMANAGER* manager, const char* key, const char* file);
uint32_t RegistryRegister(TCSHAREDMANAGER* manager, const char* key, const char* file);
bool RegistryChanged(TCSHAREDMANAGER* manager, uint32_t id);
void RegistryRefresh(TCSHAREDMANAGER* manager, const char* file, uint32_t id);
void RegistryForget(TCSHAREDMANAGER* manager, const char* key, uint32_t id);

// ---- per-size caches ----
TCCACHEFILE* NewCache(TCSHAREDMANAGER* manager, uint16_t width, uint16_t height);
void ReleaseSlotThumbnails(TCCACHEFILE* cache, TCFRAMELIST* list);
void DeleteCache(TCCACHEFILE* cache);  // releases its thumbnails
TCFRAMELIST* ListOfAnimation(TCCACHEFILE* cache, uint32_t id, uint16_t* slot);

// ---- the player library ----
void PlayerAttach();
void PlayerDetach();
// The text of host message 1002 for the window.
void HostMessage1002(HWND window, char* buffer, uint16_t size);

}  // namespace lptc
