// Colour spaces: the HUSPACE handle with its copy-on-write SETENTRY, named spaces (a kind, a band
// count and a name) and mapped spaces (a 256-entry colour table over a base space, filled from a
// table, as a ramp or as a colour cube). Every index and count into a table is clipped to its 256
// entries, so no caller can write or read outside it.
#include <cstring>

#include "qv/huspace.h"

namespace {

constexpr int64_t kTableEntries = 256;

uint32_t g_nextSerial = 1;  // shared by every named and mapped space of every task

char* CopyName(const char* text) {
  if (!text) return nullptr;
  size_t length = std::strlen(text);
  char* copy = static_cast<char*>(qvmalloc(length + 1));
  if (copy) std::memcpy(copy, text, length + 1);
  return copy;
}

int32_t BandsOfKind(int16_t kind) { return kind == HUKIND_NONVISUAL ? 0 : (kind == HUKIND_RGB ? 3 : 1); }

uint32_t BandOf(HURGB8 colour, int band) { return (colour.value >> HUSHIFTTABLE[band]) & 0xFF; }

HURGB8* NewTable() { return static_cast<HURGB8*>(qvcalloc(kTableEntries * sizeof(HURGB8))); }

// The positions of [start, start + count) that lie inside the table; empty when low > high.
struct Span {
  int64_t low;
  int64_t high;
  bool empty() const { return low > high; }
  size_t entries() const { return empty() ? 0 : size_t(high - low + 1); }
};

Span ClipToTable(int64_t start, int64_t count) {
  if (count <= 0) return {0, -1};
  int64_t low = start < 0 ? 0 : start;
  int64_t high = start + count - 1;
  if (high > kTableEntries - 1) high = kTableEntries - 1;
  return {low, high};
}

uint32_t ClampIndex(int64_t index) {
  return uint32_t(index < 0 ? 0 : (index > kTableEntries - 1 ? kTableEntries - 1 : index));
}

uint32_t NonNegative(int32_t value) { return value < 0 ? 0u : uint32_t(value); }

void Release(HUSPACEREP* rep) {
  if (rep && --*rep->REFCOUNT() == 0) delete rep;
}

// A constructor export's answer: null when the object, its table or its name could not be made.
HUSPACEREP* Completed(HUMAPPEDSPACEREP* rep, const char* name) {
  if (!rep) return nullptr;
  if (!rep->TABLE() || (name && !rep->NAME())) {
    delete rep;
    return nullptr;
  }
  return rep;
}

}  // namespace

// ---- the handle ----

HUSPACE::HUSPACE(const HUSPACE& other) : rep(other.rep) {
  if (rep) ++*rep->REFCOUNT();
}

HUSPACE& HUSPACE::operator=(const HUSPACE& other) {
  // Take the new reference before letting the old one go: other may live inside the old
  // representation (its base space).
  HUSPACEREP* next = other.rep;
  if (next) ++*next->REFCOUNT();
  HUSPACEREP* old = rep;
  rep = next;
  Release(old);
  return *this;
}

HUSPACE::~HUSPACE() { Release(rep); }

void HUSPACE::SETENTRY(int32_t index, HURGB8 colour) {
  if (!rep) return;
  if (*rep->REFCOUNT() > 1) {
    HUSPACEREP* copy = rep->CLONE();
    if (!copy) return;  // the shared space must not change under its other holders
    HUSPACEREP* shared = rep;
    rep = copy;
    Release(shared);
  }
  rep->SETENTRY(index, colour);
}

HUSPACEREP::~HUSPACEREP() {}

// ---- named spaces ----

HUNAMEDSPACEREP::HUNAMEDSPACEREP(int16_t spaceKind, int32_t spaceAttribute, const char* text)
    : refCount(1),
      serial(g_nextSerial++),
      kind(spaceKind),
      name(CopyName(text)),
      bands(BandsOfKind(spaceKind)),
      attribute(spaceAttribute) {}

HUNAMEDSPACEREP::~HUNAMEDSPACEREP() { qvfree(name); }

uint32_t* HUNAMEDSPACEREP::REFCOUNT() { return &refCount; }

int16_t HUNAMEDSPACEREP::EQUAL(const HUSPACEREP* other) const {
  auto* named = dynamic_cast<const HUNAMEDSPACEREP*>(other);
  return named && named->serial == serial;
}

const char* HUNAMEDSPACEREP::NAME() const { return name; }
int32_t HUNAMEDSPACEREP::BANDS() const { return bands; }
int32_t HUNAMEDSPACEREP::ATTRIBUTE() const { return attribute; }
int16_t HUNAMEDSPACEREP::KIND() const { return kind; }
int16_t HUNAMEDSPACEREP::ISVISUAL() const { return kind != HUKIND_NONVISUAL; }
int16_t HUNAMEDSPACEREP::ISGRAYMAP() const { return BANDS() == 1; }
int16_t HUNAMEDSPACEREP::ISMAPPED() const { return 0; }
int16_t HUNAMEDSPACEREP::ISTWOENTRY() const { return 0; }
const HUSPACE& HUNAMEDSPACEREP::BASESPACE() const { return HUNONE; }
int32_t HUNAMEDSPACEREP::ENTRYCOUNT() const { return 0; }
int32_t HUNAMEDSPACEREP::FIRSTINDEX() const { return 0; }
int32_t HUNAMEDSPACEREP::RAMPDIMENSIONS() const { return 0; }
const uint32_t* HUNAMEDSPACEREP::LEVELS() const { return nullptr; }
int32_t HUNAMEDSPACEREP::BANDVALUE(int32_t, int32_t) const { return 0; }
HURGB8 HUNAMEDSPACEREP::ENTRYAT(int32_t) const { return HUBLACK; }
const HURGB8* HUNAMEDSPACEREP::TABLE() const { return nullptr; }
void HUNAMEDSPACEREP::GETENTRIES(int32_t, int32_t, HURGB8*) const {}
HURGB8 HUNAMEDSPACEREP::ENTRY(int32_t) const { return HUBLACK; }
void HUNAMEDSPACEREP::SETENTRIES(int32_t, int32_t, const HURGB8*) {}
void HUNAMEDSPACEREP::SETENTRY(int32_t, HURGB8) {}
void HUNAMEDSPACEREP::COPYFROM(const HUSPACE&) {}
HUSPACEREP* HUNAMEDSPACEREP::CLONE() const { return nullptr; }

// ---- mapped spaces ----

HUMAPPEDSPACEREP::HUMAPPEDSPACEREP(const HUSPACE& baseSpace, int32_t count, int32_t first,
                                   const HURGB8* colours, const char* text)
    : HUNAMEDSPACEREP(HUKIND_PALETTE, baseSpace.REP() ? baseSpace->ATTRIBUTE() : 0, text),
      grayCache(0),
      firstIndex(0),
      lastIndex(0),
      rampDimensions(0),
      levels{0, 0, 0, 0},
      base(baseSpace),
      table(NewTable()) {
  Span used = ClipToTable(first, count);
  firstIndex = used.empty() ? ClampIndex(first) : uint32_t(used.low);
  lastIndex = used.empty() ? firstIndex - 1 : uint32_t(used.high);
  if (first == 0 && count == 2) {
    kind = HUKIND_BITONAL;
    levels[0] = 2;
    rampDimensions = 1;
  }
  if (table && colours && !used.empty())
    std::memcpy(table + used.low, colours + (used.low - first), used.entries() * sizeof(HURGB8));
}

HUMAPPEDSPACEREP::HUMAPPEDSPACEREP(const HUSPACE& baseSpace, const int32_t* steps, int32_t first, HURGB8 from,
                                   HURGB8 to, const char* text)
    : HUNAMEDSPACEREP(HUKIND_PALETTE, baseSpace.REP() ? baseSpace->ATTRIBUTE() : 0, text),
      grayCache(0),
      firstIndex(0),
      lastIndex(0),
      rampDimensions(baseSpace.REP() ? baseSpace->BANDS() : 0),
      levels{0, 0, 0, 0},
      base(baseSpace),
      table(NewTable()) {
  int64_t count = 0;  // entries of the whole ramp or cube, wherever they fall
  if (rampDimensions == 1) {
    levels[0] = steps ? NonNegative(steps[0]) : 0;
    count = levels[0];
    if (first == 0 && count == 2) kind = HUKIND_BITONAL;
  } else if (rampDimensions == 3) {
    for (int b = 0; b < 3; ++b) levels[b] = steps ? NonNegative(steps[b]) : 0;
    count = int64_t(levels[0]) * levels[1];
    if (count > kTableEntries) count = kTableEntries + 1;  // only whether it passes the table matters
    count *= levels[2];
  }
  Span used = ClipToTable(first, count);
  firstIndex = used.empty() ? ClampIndex(first) : uint32_t(used.low);
  lastIndex = used.empty() ? firstIndex - 1 : uint32_t(used.high);
  if (!table || used.empty()) return;

  double start[3], difference[3];
  for (int b = 0; b < 3; ++b) {
    start[b] = double(BandOf(from, b)) + 0.5;
    difference[b] = double(BandOf(to, b)) - double(BandOf(from, b));
  }
  // Band b at step t of an axis of that many levels; an axis of one level keeps the from value
  // instead of dividing by zero.
  auto value = [&](int b, int64_t t, uint32_t axisLevels) -> uint32_t {
    if (axisLevels <= 1) return uint32_t(start[b]);
    return uint32_t(start[b] + double(t) * difference[b] / double(axisLevels - 1));
  };
  for (int64_t position = used.low; position <= used.high; ++position) {
    int64_t k = position - first;  // the entry's number within the ramp or cube
    uint32_t u0, u1, u2;
    if (rampDimensions == 1) {
      u0 = value(0, k, levels[0]);
      u1 = value(1, k, levels[0]);
      u2 = value(2, k, levels[0]);
    } else {
      // Band 2 outermost, band 0 innermost.
      u0 = value(0, k % levels[0], levels[0]);
      u1 = value(1, (k / levels[0]) % levels[1], levels[1]);
      u2 = value(2, k / (int64_t(levels[0]) * levels[1]), levels[2]);
    }
    table[position] = 0xFF000000u | (u2 << 16) | (u1 << 8) | u0;
  }
}

HUMAPPEDSPACEREP::HUMAPPEDSPACEREP(CloneOf, const HUMAPPEDSPACEREP& source)
    : HUNAMEDSPACEREP(HUKIND_PALETTE, source.ATTRIBUTE(), source.NAME()),
      grayCache(source.grayCache),
      firstIndex(source.firstIndex),
      lastIndex(source.lastIndex),
      rampDimensions(source.rampDimensions),
      levels{0, 0, 0, 0},
      base(source.base),
      table(NewTable()) {
  kind = source.kind;
  std::memcpy(levels, source.levels, sizeof levels);
  if (table && source.table) std::memcpy(table, source.table, kTableEntries * sizeof(HURGB8));
}

HUMAPPEDSPACEREP::~HUMAPPEDSPACEREP() { qvfree(table); }

int64_t HUMAPPEDSPACEREP::LastPosition() const {
  // An empty table keeps last = first - 1, which for first 0 is 0xFFFFFFFF as unsigned.
  return lastIndex + 1u == firstIndex ? int64_t(firstIndex) - 1 : int64_t(lastIndex);
}

HURGB8 HUMAPPEDSPACEREP::EntryAt(int64_t index) const {
  if (!table || index < 0 || index >= kTableEntries) return HUBLACK;
  return table[index];
}

void HUMAPPEDSPACEREP::MarkChanged(int64_t low, int64_t high) {
  if (low < int64_t(firstIndex)) {
    firstIndex = uint32_t(low);
    rampDimensions = 0;
    kind = HUKIND_PALETTE;
  }
  if (high > LastPosition()) {
    lastIndex = uint32_t(high);
    rampDimensions = 0;
    kind = HUKIND_PALETTE;
  }
  grayCache = 0;
}

int32_t HUMAPPEDSPACEREP::BANDS() const { return 1; }
int32_t HUMAPPEDSPACEREP::ATTRIBUTE() const { return attribute; }
int16_t HUMAPPEDSPACEREP::ISVISUAL() const { return 1; }

int16_t HUMAPPEDSPACEREP::ISGRAYMAP() const {
  if (grayCache == 0) {
    grayCache = 1;
    int64_t last = LastPosition() < kTableEntries ? LastPosition() : kTableEntries - 1;
    for (int64_t i = firstIndex; table && i <= last; ++i) {
      HURGB8 entry = table[i];
      if (BandOf(entry, 0) != BandOf(entry, 1) || BandOf(entry, 1) != BandOf(entry, 2)) {
        grayCache = 2;
        break;
      }
    }
  }
  return grayCache == 1;
}

int16_t HUMAPPEDSPACEREP::ISMAPPED() const { return 1; }
int16_t HUMAPPEDSPACEREP::ISTWOENTRY() const { return firstIndex == 0 && lastIndex == 1; }
const HUSPACE& HUMAPPEDSPACEREP::BASESPACE() const { return base; }
int32_t HUMAPPEDSPACEREP::ENTRYCOUNT() const { return int32_t(LastPosition() - firstIndex + 1); }
int32_t HUMAPPEDSPACEREP::FIRSTINDEX() const { return int32_t(firstIndex); }
int32_t HUMAPPEDSPACEREP::RAMPDIMENSIONS() const { return rampDimensions; }
const uint32_t* HUMAPPEDSPACEREP::LEVELS() const { return levels; }

int32_t HUMAPPEDSPACEREP::BANDVALUE(int32_t band, int32_t level) const {
  if (band < 0 || band > 3) return 0;
  // The step between levels along the band's axis; saturated, since any step past the table
  // lands outside it for every level but 0.
  int64_t step = 1;
  for (int b = 0; b < band; ++b) {
    step *= levels[b];
    if (step > kTableEntries) step = kTableEntries + 1;
  }
  int64_t index = level == 0 ? int64_t(firstIndex) : int64_t(firstIndex) + step * level;
  return int32_t(BandOf(EntryAt(index), band));
}

HURGB8 HUMAPPEDSPACEREP::ENTRYAT(int32_t index) const { return ENTRY(index); }
const HURGB8* HUMAPPEDSPACEREP::TABLE() const { return table; }

void HUMAPPEDSPACEREP::GETENTRIES(int32_t count, int32_t start, HURGB8* destination) const {
  Span part = ClipToTable(start, count);
  if (!table || !destination || part.empty()) return;
  std::memcpy(destination + (part.low - start), table + part.low, part.entries() * sizeof(HURGB8));
}

HURGB8 HUMAPPEDSPACEREP::ENTRY(int32_t index) const { return EntryAt(index); }

void HUMAPPEDSPACEREP::SETENTRIES(int32_t count, int32_t start, const HURGB8* source) {
  Span part = ClipToTable(start, count);
  if (!table || !source || part.empty()) return;
  std::memmove(table + part.low, source + (part.low - start), part.entries() * sizeof(HURGB8));
  MarkChanged(part.low, part.high);
}

void HUMAPPEDSPACEREP::SETENTRY(int32_t index, HURGB8 colour) {
  if (!table || index < 0 || index >= kTableEntries) return;
  MarkChanged(index, index);
  table[index] = colour;
}

void HUMAPPEDSPACEREP::COPYFROM(const HUSPACE& other) {
  const HUSPACEREP* source = other.REP();
  if (!source || !source->TABLE()) return;
  Span part = ClipToTable(source->FIRSTINDEX(), source->ENTRYCOUNT());
  if (part.empty()) return;
  SETENTRIES(int32_t(part.entries()), int32_t(part.low), source->TABLE() + part.low);
}

HUSPACEREP* HUMAPPEDSPACEREP::CLONE() const {
  return Completed(new HUMAPPEDSPACEREP(CloneOf{}, *this), name);
}

// ---- constructor exports ----

HUSPACEREP* HUSPACEREPCONSTRUCTOR1(const HUSPACE& base, int32_t count, int32_t first, const HURGB8* colours,
                                   const char* name) {
  return Completed(new HUMAPPEDSPACEREP(base, count, first, colours, name), name);
}

HUSPACEREP* HUSPACEREPCONSTRUCTOR2(const HUSPACE& base, const int32_t* levels, int32_t first, HURGB8 from,
                                   HURGB8 to, const char* name) {
  return Completed(new HUMAPPEDSPACEREP(base, levels, first, from, to, name), name);
}
