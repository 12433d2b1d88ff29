// The typeface table: packed entries in one global block grown 1000 bytes at a time, the build
// from the platform's font families (a first build that starts the monitor, then reloads that mark
// every entry absent and let the families reported bring theirs back), and the operations that
// read it: INDEXTOLOGFONT, FACETOINDEX, ENUMTYPEFACES, with RELOAD marking it stale.
#include <cstring>

#include "lsfontlib.h"
#include "platform/user.h"

namespace lsfont {

constexpr uint16_t kGrowth = 1000;

LSTYPEFACETABLE::~LSTYPEFACETABLE() { Clear(); }

void LSTYPEFACETABLE::Clear() {
  if (area) GlobalFree(area);
  area = 0;
  count = used = capacity = 0;
}

size_t LSTYPEFACETABLE::OffsetOf(const uint8_t* bytes, uint16_t index) const {
  size_t at = 0;
  for (uint16_t i = 0; i < index; ++i) at += size_t(bytes[at + 2]) + 4;
  return at;
}

int16_t LSTYPEFACETABLE::Add(BYTE charset, BYTE kind, const char* name) {
  size_t n = name ? std::strlen(name) : 0;
  // A name must fit a LOGFONT's face name with its zero.
  if (n == 0 || n > 31 || count == 0x7FFF) return -1;
  if (size_t(used) + n + 4 >= capacity) {
    if (size_t(capacity) + kGrowth > 0xFFFF) return -1;
    uint16_t grown = uint16_t(capacity + kGrowth);
    HGLOBAL block = area ? GlobalReAlloc(area, grown, GMEM_MOVEABLE) : GlobalAlloc(GMEM_MOVEABLE, grown);
    if (!block) return -1;
    area = block;
    capacity = grown;
  }
  auto* bytes = static_cast<uint8_t*>(GlobalLock(area));
  if (!bytes) return -1;
  uint8_t* e = bytes + used;
  e[0] = charset;
  e[1] = kind;
  e[2] = BYTE(n);
  std::memcpy(e + 3, name, n);
  e[3 + n] = 0;
  GlobalUnlock(area);
  used = uint16_t(used + n + 4);
  return int16_t(count++);
}

bool LSTYPEFACETABLE::Get(uint16_t index, Entry& entry) const {
  if (index >= count || !area) return false;
  auto* bytes = static_cast<const uint8_t*>(GlobalLock(area));
  if (!bytes) return false;
  const uint8_t* e = bytes + OffsetOf(bytes, index);
  entry.charset = e[0];
  entry.kind = e[1];
  entry.length = e[2];
  std::memcpy(entry.name, e + 3, entry.length);
  entry.name[entry.length] = 0;
  GlobalUnlock(area);
  return true;
}

void LSTYPEFACETABLE::SetKind(uint16_t index, BYTE kind, BYTE charset) {
  if (index >= count || !area) return;
  auto* bytes = static_cast<uint8_t*>(GlobalLock(area));
  if (!bytes) return;
  uint8_t* e = bytes + OffsetOf(bytes, index);
  e[0] = charset;
  e[1] = kind;
  GlobalUnlock(area);
}

void LSTYPEFACETABLE::MarkAllAbsent() {
  if (!area) return;
  auto* bytes = static_cast<uint8_t*>(GlobalLock(area));
  if (!bytes) return;
  size_t at = 0;
  for (uint16_t i = 0; i < count; ++i) {
    bytes[at + 1] = LSKIND_ABSENT;
    at += size_t(bytes[at + 2]) + 4;
  }
  GlobalUnlock(area);
}

namespace {

// Whether the entry's n name bytes are the whole of name.
bool NameIs(const uint8_t* e, const char* name) {
  size_t n = e[2];
  for (size_t i = 0; i < n; ++i)
    if (name[i] == 0 || BYTE(name[i]) != e[3 + i]) return false;
  return name[n] == 0;
}

}  // namespace

int16_t LSTYPEFACETABLE::Find(const char* name) const {
  if (!area || !name) return -1;
  auto* bytes = static_cast<const uint8_t*>(GlobalLock(area));
  if (!bytes) return -1;
  int16_t found = -1;
  size_t at = 0;
  for (uint16_t i = 0; i < count && found < 0; ++i) {
    if (NameIs(bytes + at, name)) found = int16_t(i);
    at += size_t(bytes[at + 2]) + 4;
  }
  GlobalUnlock(area);
  return found;
}

int16_t LSTYPEFACETABLE::FindPresent(const char* name) const {
  if (!area || !name) return -1;
  auto* bytes = static_cast<const uint8_t*>(GlobalLock(area));
  if (!bytes) return -1;
  int16_t found = -1;
  size_t at = 0;
  for (uint16_t i = 0; i < count && found < 0; ++i) {
    const uint8_t* e = bytes + at;
    if (e[1] != LSKIND_ABSENT && e[2] != 0 && NameIs(e, name)) found = int16_t(i);
    at += size_t(e[2]) + 4;
  }
  GlobalUnlock(area);
  return found;
}

namespace {

// One family the platform reports during a build; 0 stops the enumeration (the table is full).
int16_t BuildFamily(const LOGFONT* font, const TEXTMETRIC* metrics, int16_t type, LPARAM reloading) {
  LibraryState& s = State();
  LSTYPEFACETABLE& t = s.table;
  const char* name = font->lfFaceName;
  if (type & TRUETYPE_FONTTYPE) {
    int16_t index = t.Find(name);
    if (index < 0) return t.Add(metrics->tmCharSet, LSKIND_TRUETYPE, name) < 0 ? 0 : 1;
    LSTYPEFACETABLE::Entry e;
    // A TrueType face takes over an entry that was absent or ATM.
    if (t.Get(uint16_t(index), e) && e.kind != LSKIND_TRUETYPE)
      t.SetKind(uint16_t(index), LSKIND_TRUETYPE, metrics->tmCharSet);
    return 1;
  }
  if (s.atm == 1 && (type & DEVICE_FONTTYPE) && AtmFontAvailable(s, name, FW_NORMAL, 0, 0, 0)) {
    int16_t index = t.Find(name);
    if (index < 0) return t.Add(metrics->tmCharSet, LSKIND_ATM, name) < 0 ? 0 : 1;
    LSTYPEFACETABLE::Entry e;
    if (reloading && t.Get(uint16_t(index), e) && e.kind == LSKIND_ABSENT)
      t.SetKind(uint16_t(index), LSKIND_ATM, metrics->tmCharSet);
  }
  return 1;
}

void Build(LibraryState& s) {
  LSTYPEFACETABLE& t = s.table;
  if (t.stale == 0) {
    t.Clear();
    StartMonitor(s);
  } else {
    t.MarkAllAbsent();
  }
  HDC screen = GetDC(0);
  EnumFontFamilies(screen, nullptr, BuildFamily, LPARAM(t.stale));
  ReleaseDC(0, screen);
  // The stale flag stays: once fonts have changed, every later operation rebuilds.
}

void Fill(const LSTYPEFACETABLE::Entry& e, LOGFONT& request) {
  request.lfCharSet = e.charset;
  request.lfOutPrecision = e.kind == LSKIND_ATM ? OUT_DEVICE_PRECIS : OUT_TT_PRECIS;
  request.lfClipPrecision = CLIP_TT_ALWAYS;
  request.lfQuality = PROOF_QUALITY;
  request.lfPitchAndFamily = e.kind == LSKIND_ATM ? 0 : 4;
  std::memcpy(request.lfFaceName, e.name, size_t(e.length) + 1);
}

struct EnumState {
  LSTYPEFACEENUMPROC proc;
  DWORD value;
  WORD index;
  bool offered;
  int16_t answer;
};

int16_t OfferFirst(const LOGFONT* font, const TEXTMETRIC* metrics, int16_t type, LPARAM data) {
  auto* e = reinterpret_cast<EnumState*>(data);
  e->offered = true;
  e->answer = e->proc(font, metrics, WORD(type), e->index, e->value);
  return 0;  // the first font of the face only
}

}  // namespace

void BringUpToDate(LibraryState& s) {
  if (s.table.stale || !s.table.area) Build(s);
}

bool FillRequest(WORD index, LOGFONT& request, BYTE& kind) {
  LibraryState& s = State();
  BringUpToDate(s);
  LSTYPEFACETABLE::Entry e;
  if (!s.table.Get(index, e)) return false;
  Fill(e, request);
  kind = e.kind;
  return true;
}

}  // namespace lsfont

using namespace lsfont;

int16_t INDEXTOLOGFONT(WORD index, LOGFONT* request) {
  if (!request) return 0;
  BYTE kind;
  return FillRequest(index, *request, kind) ? 1 : 0;
}

int16_t FACETOINDEX(const char* name) {
  LibraryState& s = State();
  BringUpToDate(s);
  return s.table.FindPresent(name);
}

int16_t ENUMTYPEFACES(LSTYPEFACEENUMPROC proc, DWORD value) {
  if (!proc) return 0;
  LibraryState& s = State();
  BringUpToDate(s);
  HDC screen = GetDC(0);
  int16_t result = 1;
  // The entry is read afresh at each step: the callback may use the library.
  for (uint16_t i = 0; i < State().table.count; ++i) {
    LSTYPEFACETABLE::Entry e;
    if (!State().table.Get(i, e) || e.kind == LSKIND_ABSENT) continue;
    EnumState state{proc, value, i, false, 1};
    EnumFontFamilies(screen, e.name, OfferFirst, reinterpret_cast<LPARAM>(&state));
    if (state.offered && state.answer == 0) {
      result = 0;
      break;
    }
  }
  ReleaseDC(0, screen);
  return result;
}

void RELOAD() {
  LibraryState& s = State();
  if (s.table.area) s.table.stale = 1;
}
