// Library entry of the imaging library: every task that uses the library calls QVENTER after
// HUINIT, and QVEXIT when it is done (the default fatal callback calls it too). The one library
// object QVREP carries the per-task operations, each acting on the calling task's record; the
// default tile sizes are one table for all tasks; QVWINPAINT paints a row source into a DC.
#pragma once

#include <cstdint>

#include "platform/types.h"
#include "qv/qvdefs.h"
#include "qv/qvf.h"
#include "qv/qvtaskstate.h"
#include "qv/qvtypes.h"

// The library object behind QVREP. It has no data of its own: every operation works on the record
// of the calling task, and one that finds no record (the task has not entered the library) does
// nothing and answers 0, null, or an empty answer.
class QV_API QVLIBRARY : public QVHEAPOBJECT {
 public:
  QVLIBRARY() = default;
  virtual ~QVLIBRARY();
  QVLIBRARY(const QVLIBRARY&) = delete;
  QVLIBRARY& operator=(const QVLIBRARY&) = delete;

  // The address of the task's count of QVREP references. A task without a record gets the
  // address of a scratch count, reset to 0 at every such call.
  virtual int32_t* REFCOUNT();
  virtual int16_t SETCHECKPOINT(uint32_t blockSize, int16_t mode);
  virtual int32_t CHECKPOINTALL();
  virtual void SETTILEMEMORY(uint32_t bytes);
  virtual uint32_t FLUSHTILES(uint32_t bytes, int16_t force);
  virtual uint32_t TILEMEMORYUSED(int16_t kind);
  // Stores the task's progress callback and answers the previous one.
  virtual QVPROGRESSCALLBACK SETPROGRESSCALLBACK(QVPROGRESSCALLBACK callback);
  // Copies the task's current kind into a library-wide buffer, which it answers, then takes the
  // new kind, cut to 15 characters; a null kind keeps the current one.
  virtual const char* SETDEFAULTCHANNEL(const char* kind);
  virtual void SETDEFAULTTILESIZE(const QVPIXTYP& type, const QVSIZE& size);
  virtual const QVSIZE& DEFAULTTILESIZE(const QVPIXTYP& type);
  virtual const char** FILEMODULENAMES(int16_t writers);
  // Both drop the task's cached name lists first.
  virtual HINSTANCE LOADFILEMODULE(const char* file, int16_t atEnd);
  virtual void UNLOADFILEMODULE(HINSTANCE module);
};

// The function a host may keep in QVASSERTCALLBACK; the library stores it and never calls it.
using QVASSERTFUNCTION = void (*)(const char* expression, const char* file, int32_t line);

extern "C" {
QV_API extern QVLIBRARY* QVREP;  // null before the first QVENTER and after the last QVEXIT
QV_API extern QVASSERTFUNCTION QVASSERTCALLBACK;

// Enters the library for the calling task; see library.cpp for the steps. Later calls of the same
// task only count.
QV_API void QVENTER(int32_t memoryLimit, int32_t blockSize, int16_t loadModules);
// Leaves the library for the calling task, destroying its record whatever its count; the last
// task out destroys QVREP and the task list.
QV_API void QVEXIT();
QV_API void QVSETASSERTCALLBACK(QVASSERTFUNCTION callback);

// The default tile size (width, height) of a pixel type, one table for all tasks. Codes outside
// 0-4 answer (0, 0) and set nothing. Called only from C++, so it may answer a reference.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wreturn-type-c-linkage"
#endif
QV_API const QVSIZE& QVIMGDEFAULTTILESIZE(const QVPIXTYP& type);
#if defined(__clang__)
#pragma clang diagnostic pop
#endif
QV_API void QVIMGSETDEFAULTTILESIZE(const QVPIXTYP& type, const QVSIZE& size);

// The colours later paintings of the task use for sources of 8 bits per pixel or fewer: the
// 1024-byte table is cleared, then takes at most 1024 bytes of colours; usage is DIB_RGB_COLORS
// or DIB_PAL_COLORS.
QV_API void QVWINSETDIBPALETTE(const void* colours, uint16_t byteCount, uint16_t usage);
// Pulls every row of source and paints it into dc at (x, y), scaled to the destination size (0
// width or height: the source's own size), in bands of at most 65520 bytes, top band first.
QV_API void QVWINPAINT(QVF* source, HDC dc, int16_t x, int16_t y, int16_t destinationWidth,
                       int16_t destinationHeight, uint32_t rasterOperation);
}
