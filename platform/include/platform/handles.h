// The one handle table of the platform layer. Every handle the platform gives out (tasks,
// modules, global blocks, windows, device contexts, GDI objects ...) is a 16-bit value from this
// table, so handles fit the 16-bit fields the system keeps them in; the table knows each live
// handle's kind and object, and counts live handles per kind so tests can find leaks.
#pragma once

#include "platform/types.h"

namespace platform {

enum class HandleKind : uint8_t {
  None = 0,
  Task,
  Module,
  Global,
  Window,
  DC,
  Bitmap,
  Palette,
  Brush,
  Pen,
  Font,
  Region,
  Menu,
  Icon,
  Cursor,
  Other,
  Count_
};

// Allocates a handle for object. Values start at 32, so that any value below 32 can mean failure
// where the platform's interfaces say so, and are never 0. Answers 0 when the table is full.
PLATFORM_API HANDLE HandleCreate(HandleKind kind, void* object);
// The object of a live handle of that kind, or null (a stale or foreign handle is not an error).
PLATFORM_API void* HandleObject(HandleKind kind, HANDLE handle);
// The kind of a live handle, or HandleKind::None.
PLATFORM_API HandleKind HandleKindOf(HANDLE handle);
// Frees a handle; answers false when it was not a live handle of that kind.
PLATFORM_API bool HandleDestroy(HandleKind kind, HANDLE handle);
// Live handles of one kind.
PLATFORM_API int HandleLiveCount(HandleKind kind);

template <class T>
T* HandleAs(HandleKind kind, HANDLE handle) {
  return static_cast<T*>(HandleObject(kind, handle));
}

}  // namespace platform
