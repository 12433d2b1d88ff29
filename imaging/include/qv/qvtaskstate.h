// Per-task state of the imaging library. Every task that entered the library with QVENTER has one
// QVTASKSTATE, linked into the library's task list and found by the current task handle; the
// library object QVREP acts on the calling task's record. Entry points compare the current task
// with the cached one and look the task up only when they differ (qv::CurrentTaskState).
#pragma once

#include <cstdint>

#include "platform/kernel.h"
#include "qv/qvdefs.h"
#include "qv/qvtypes.h"

class QVFILEACCESS;
class QVCODECREGISTRY;
class QVSERVICEREGISTRY;
class QVTILE;

// Receives the rows or tiles still to go minus one; a non-zero answer stops the operation.
using QVPROGRESSCALLBACK = int16_t (*)(int32_t left);

struct QV_API QVTASKSTATE : QVHEAPOBJECT {
  QVLISTNODE node;                // links the record into the task list (first, as every listed record)
  int32_t repCount = 0;           // QVREP references held by the task
  int32_t tileMemoryUsed = 0;     // tile memory in 4-byte units
  int32_t tileMemoryLimit = 0x800000;
  int32_t tileMemoryHighMark = 0xC00000;
  int16_t tileMemoryExhausted = 0;
  int32_t tileCount = 0;          // tiles in the task's tile ring
  QVTILE* ringCursor = nullptr;
  void* reserveBlock = nullptr;   // 8192 bytes kept free for emergencies
  int32_t checkpointBlockSize = 0x4000;
  int32_t checkpointBlockShift = 0;
  int16_t checkpointMode = 0;
  QVFILEACCESS* checkpointChannel = nullptr;
  int16_t checkpointEnabled = 0;
  int32_t slotCapacity = 0;       // checkpoint slot map
  int32_t slotGrowth = 16;
  int32_t slotsInUse = 0;
  int32_t slotLowestFree = 0;
  uint8_t* slotMap = nullptr;
  QVPROGRESSCALLBACK progressCallback = nullptr;
  char defaultChannel[16] = "win16io";
  QVCODECREGISTRY* codecRegistry = nullptr;
  QVSERVICEREGISTRY* serviceRegistry = nullptr;
  const char** readerNames = nullptr;  // cached module-name lists, freed when a module comes or goes
  const char** writerNames = nullptr;
  void* paintHeader = nullptr;    // 1070 bytes: BITMAPINFOHEADER, 1024-byte colour table, three words
  int32_t task = 0;               // the task handle, high word 0
};

extern "C" {
// The calling task's record, or null when the task has not entered the library; never creates one.
// Refreshes the task cache.
QV_API QVTASKSTATE* QVFINDTASKSTATE();
}

namespace qv {
// The calling task's record through the task cache: looks the task up only when the current task
// differs from the cached one.
QV_API QVTASKSTATE* CurrentTaskState();
}  // namespace qv
