// What the font library's sources share: the typeface table, the library's state (module handle,
// ATM flag and entries) and the table's bringing up to date.
#pragma once

#include <cstdint>

#include "lsfont.h"

namespace lsfont {

// The typeface table: entries {character set, kind, n, n name bytes, 0} packed one after another
// in one block grown 1000 bytes at a time. Entries are never moved or removed, so an index stays
// valid while the library is loaded; a face that has gone is marked absent.
class LSTYPEFACETABLE {
 public:
  LSTYPEFACETABLE() = default;
  LSTYPEFACETABLE(const LSTYPEFACETABLE&) = delete;
  LSTYPEFACETABLE& operator=(const LSTYPEFACETABLE&) = delete;
  ~LSTYPEFACETABLE();

  struct Entry {
    BYTE charset;
    BYTE kind;
    BYTE length;
    char name[32];  // with its zero
  };

  void Clear();
  // Adds an entry and answers its index; -1 for a name of no or more than 31 bytes, or when the
  // area cannot grow (the table is then unchanged).
  int16_t Add(BYTE charset, BYTE kind, const char* name);
  bool Get(uint16_t index, Entry& entry) const;
  void SetKind(uint16_t index, BYTE kind, BYTE charset);
  void MarkAllAbsent();
  // The index of the entry of exactly this name, present or not; -1 when none.
  int16_t Find(const char* name) const;
  // FACETOINDEX's look-up: present entries only.
  int16_t FindPresent(const char* name) const;

  uint16_t stale = 0;
  uint16_t count = 0;
  uint16_t used = 0;
  uint16_t capacity = 0;
  HGLOBAL area = 0;

 private:
  // Byte offset of an entry; the area must be locked.
  size_t OffsetOf(const uint8_t* bytes, uint16_t index) const;
};

constexpr int kAtmEntries = 22;

struct LibraryState {
  HINSTANCE module = 0;
  int16_t atm = 0;          // 1 when ATM faces are used
  bool atmPresent = false;  // ATM counts as present (its entries may still be missing)
  FARPROC atmEntries[kAtmEntries] = {};
  LSTYPEFACETABLE table;
};

// The state, made by LibMain (or on first use by a caller that linked the library directly).
LibraryState& State();
void StartMonitor(LibraryState& state);
// Builds the table when it is stale or has no area yet.
void BringUpToDate(LibraryState& state);
// ATM's ATMFontAvailable through its entry; 0 when the entry is missing.
int16_t AtmFontAvailable(const LibraryState& state, const char* face, int16_t weight, BYTE italic,
                         BYTE underline, BYTE strikeOut);

}  // namespace lsfont
