// The asking library of the module tests: it lives in a folder of its own, so a module found
// "beside the library that asks" is found there, and it hands out global memory that the tests
// free after it is gone.
#include <cstring>

#include "platform/kernel.h"

extern "C" {
// Not a tail call: LoadLibrary tells the asking library by where it returns to.
PLATFORM_API HINSTANCE ASKERLOADLIBRARY(const char* name) {
  volatile HINSTANCE module = LoadLibrary(name);
  return module;
}

// A shareable block holding the text, locked, as a host hands status text to another library.
PLATFORM_API char* ASKERSHAREDTEXT(const char* text) {
  size_t n = std::strlen(text) + 1;
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, DWORD(n));
  auto* p = static_cast<char*>(GlobalLock(block));
  if (p) std::memcpy(p, text, n);
  return p;
}
}
