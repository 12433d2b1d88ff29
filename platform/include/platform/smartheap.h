// The memory manager under the imaging library and the rich-text editor. Two roads: MemAllocPtr
// (malloc-like; on failure the installed error handler is asked with MEM_OUT_OF_MEMORY and the
// allocation retried while it answers non-zero) and MemNewPtr (the road of the libraries' operator
// new; on failure the installed new handler is asked with the byte count and the allocation
// retried while it answers non-zero). While a handler runs, the nesting count is above 0 and an
// allocation that fails inside it fails at once, so a handler that allocates cannot recurse.
// This is not the process-wide operator new: only code that calls it uses it.
#pragma once

#include "platform/types.h"

constexpr uint16_t MEM_NO_ERROR = 0;
constexpr uint16_t MEM_INTERNAL_ERROR = 1;
constexpr uint16_t MEM_OUT_OF_MEMORY = 2;
constexpr uint16_t MEM_BAD_POINTER = 3;
constexpr uint16_t MEM_DOUBLE_FREE = 4;

struct _MEM_ERROR_INFO {
  uint16_t errorCode;  // first field: the kind of error
  uint32_t argSize;    // the byte count asked for (out of memory)
  const void* argPtr;  // the pointer concerned (bad pointer, double free)
};
using MEM_ERROR_INFO = _MEM_ERROR_INFO;
using MEM_ERROR_FN = BOOL (*)(_MEM_ERROR_INFO* info);
using MEM_NEW_HANDLER = BOOL (*)(uint32_t bytes);

constexpr unsigned MEM_ZEROINIT = 0x0001;

PLATFORM_API void* MemAllocPtr(size_t bytes, unsigned flags);
PLATFORM_API void* MemReAllocPtr(void* block, size_t bytes, unsigned flags);
// Null is ignored; a pointer the manager did not give out goes to the error handler as
// MEM_BAD_POINTER (MEM_DOUBLE_FREE when it was already freed) and is not freed.
PLATFORM_API void MemFreePtr(void* block);
PLATFORM_API size_t MemSizePtr(const void* block);
// The road of operator new: MemAllocPtr's allocation with the new handler instead of the error
// handler. Freed with MemFreePtr.
PLATFORM_API void* MemNewPtr(size_t bytes);

PLATFORM_API MEM_ERROR_FN MemSetErrorHandler(MEM_ERROR_FN handler);  // answers the previous one
PLATFORM_API MEM_NEW_HANDLER MemSetNewHandler(MEM_NEW_HANDLER handler);
// The manager's own handler: reports the error with OutputDebugString and answers 0 (fail).
PLATFORM_API BOOL MemDefaultErrorHandler(_MEM_ERROR_INFO* info);
// The error-handler nesting count; a handler that never returns (it ends the task) lowers it.
PLATFORM_API int16_t MemErrorNesting();
PLATFORM_API void MemSetErrorNesting(int16_t count);
