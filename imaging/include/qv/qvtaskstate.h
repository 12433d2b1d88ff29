// Per-task state of the imaging library. Every task that entered the library with QVENTER has one
// QVTASKSTATE, linked into the library's task list and found by the current task handle; the
// library object QVREP acts on the calling task's record. Entry points compare the current task
// with the cached one and look the task up only when they differ (qv::CurrentTaskState).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/gdi.h"
#include "platform/kernel.h"
#include "qv/qvdefs.h"
#include "qv/qvtypes.h"

class QVFILEACCESS;
class QVCODECREGISTRY;
class QVSERVICEREGISTRY;
class QVTILE;

// The painting header of a task, kept between paintings: the DIB header of the band, its colour
// table (RGB quads or 16-bit palette indices) and three words. It is handed to StretchDIBits as
// the band's BITMAPINFO, the colour table right after the 40-byte header.
struct QVPAINTHEADER {
  BITMAPINFOHEADER header;  // biSize 0 until the first painting
  uint8_t colours[1024];
  uint16_t paletteGiven;  // set by QVWINSETDIBPALETTE, cleared by a painting above 8 bits
  uint16_t colourUsage;   // DIB_RGB_COLORS or DIB_PAL_COLORS
  uint16_t bytesPerRow;   // of the band's DIB rows
};
static_assert(offsetof(QVPAINTHEADER, colours) == 40 && offsetof(QVPAINTHEADER, paletteGiven) == 1064);

// Receives the rows or tiles still to go minus one; a non-zero answer stops the operation.
using QVPROGRESSCALLBACK = int16_t (*)(int32_t left);

// Size of the default channel kind field, the terminating zero included.
constexpr int32_t QVCHANNELKINDSIZE = 16;

struct QV_API QVTASKSTATE : QVHEAPOBJECT {
  // Makes the record of the current task: links it last into the task list, makes it the cached
  // record, allocates the reserve block and the painting header, and builds the codec registry
  // (with the built-in codecs) and the empty module registry. A part that cannot be allocated
  // stays null. The task list must exist.
  QVTASKSTATE();
  // Frees what the record still owns (reserve block, registries, cached name lists, painting
  // header) and unlinks it from the task list; the cache forgets it.
  ~QVTASKSTATE();
  QVTASKSTATE(const QVTASKSTATE&) = delete;
  QVTASKSTATE& operator=(const QVTASKSTATE&) = delete;

  QVLISTNODE node;             // links the record into the task list (first, as every listed record)
  int32_t repCount = 0;        // QVREP references held by the task
  int32_t tileMemoryUsed = 0;  // tile memory in 4-byte units
  int32_t tileMemoryLimit = 0x800000;
  int32_t tileMemoryHighMark = 0xC00000;
  int16_t tileMemoryExhausted = 0;
  int32_t tileCount = 0;  // tiles in the task's tile ring
  QVTILE* ringCursor = nullptr;
  void* reserveBlock = nullptr;  // 8192 bytes kept free for emergencies
  int32_t checkpointBlockSize = 0x4000;
  int32_t checkpointBlockShift = 0;
  int16_t checkpointMode = 0;
  QVFILEACCESS* checkpointChannel = nullptr;  // over checkpointFile, which it does not close
  int32_t checkpointFile = -1;                  // the scratch file's handle
  int16_t checkpointEnabled = 0;
  int32_t slotCapacity = 0;  // checkpoint slot map
  int32_t slotGrowth = 16;
  int32_t slotsInUse = 0;
  int32_t slotLowestFree = 0;
  uint8_t* slotMap = nullptr;
  QVPROGRESSCALLBACK progressCallback = nullptr;
  char defaultChannel[QVCHANNELKINDSIZE] = "win16io";
  QVCODECREGISTRY* codecRegistry = nullptr;
  QVSERVICEREGISTRY* serviceRegistry = nullptr;
  const char** readerNames = nullptr;    // cached module-name lists (qvmalloc blocks), dropped when a
  const char** writerNames = nullptr;    // module comes or goes
  QVPAINTHEADER* paintHeader = nullptr;  // BITMAPINFOHEADER, 1024-byte colour table, three words
  int32_t task = 0;                      // the task handle, high word 0
  // Memory in use (units) when the last balance walked the whole ring without reaching the limit;
  // 0 when the last balance reached it. See QVCHARGETILEMEMORY.
  uint32_t balanceFailedAt = 0;
  // Failed reads of image files (qv::FileReadFailures).
  uint32_t fileReadFailures = 0;
};

// Bytes kept back in every task's reserve block.
constexpr int32_t QVRESERVEBLOCKSIZE = 8192;

extern "C" {
// The calling task's record, or null when the task has not entered the library; never creates one.
// Refreshes the task cache.
QV_API QVTASKSTATE* QVFINDTASKSTATE();
}

namespace qv {
// The calling task's record through the task cache: looks the task up only when the current task
// differs from the cached one.
QV_API QVTASKSTATE* CurrentTaskState();
// The library-wide task list: null before the first QVENTER and after the last QVEXIT.
QV_API QVLIST* TaskList();
// Frees the task's cached reader and writer name lists (qvfree) and sets both to null; they are
// rebuilt on their next use.
QV_API void DropModuleNameLists(QVTASKSTATE& state);
}  // namespace qv
