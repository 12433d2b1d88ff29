// Resources by name: a module's resource table is the array it exports as RESOURCETABLE
// ({type, name, bytes, size} ended by a null name); FindResource looks one up, SizeofResource and
// LockResource give its bytes. The program's own table (module 0) is the one it sets.
#include <cstring>

#include "platform/kernel.h"

namespace {

bool Same(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    char x = *a >= 'a' && *a <= 'z' ? char(*a - 32) : *a, y = *b >= 'a' && *b <= 'z' ? char(*b - 32) : *b;
    if (x != y) return false;
  }
  return *a == *b;
}

const platform::Resource* g_programTable = nullptr;

}  // namespace

const platform::Resource* platform::SetProgramResources(const Resource* table) {
  const Resource* previous = g_programTable;
  g_programTable = table;
  return previous;
}

const platform::Resource* FindResource(HINSTANCE module, const char* name, const char* type) {
  if (!name || !type) return nullptr;
  auto* table = module == 0 ? g_programTable
                            : reinterpret_cast<const platform::Resource*>(GetProcAddress(module, "RESOURCETABLE"));
  if (!table) return nullptr;
  for (size_t i = 0; i < 0x10000 && table[i].name; ++i)
    if (Same(table[i].name, name) && table[i].type && Same(table[i].type, type)) return &table[i];
  return nullptr;
}

DWORD SizeofResource(HINSTANCE, const platform::Resource* resource) { return resource ? resource->size : 0; }
const void* LockResource(const platform::Resource* resource) { return resource ? resource->bytes : nullptr; }
