// String resources: a module's string table is an array it exports under the name STRINGTABLE
// ({id, text} pairs ended by a null text); LoadString looks the table up like any other export
// and copies one string out of it, cut to the caller's buffer.
#include <cstring>

#include "platform/kernel.h"

int16_t LoadString(HINSTANCE module, UINT id, char* buffer, int16_t size) {
  if (!buffer || size <= 0) return 0;
  buffer[0] = '\0';
  auto* table = reinterpret_cast<const platform::StringResource*>(GetProcAddress(module, "STRINGTABLE"));
  if (!table) return 0;
  // A damaged table without its end is bounded by the ids a table can hold.
  for (size_t i = 0; i < 0x10000 && table[i].text; ++i) {
    if (table[i].id != id) continue;
    size_t n = std::strlen(table[i].text);
    if (n > size_t(size - 1)) n = size_t(size - 1);
    std::memcpy(buffer, table[i].text, n);
    buffer[n] = '\0';
    return int16_t(n);
  }
  return 0;
}
