// Value types: rectangle arithmetic, the corners of a rectangle walk, pixel types chosen for and
// checked against colour spaces, look-up tables, and the text forms used in diagnostics.
#include <cstring>
#include <ostream>

#include "qv/huspace.h"
#include "qv/qvtypes.h"

namespace {

int16_t KindOf(const HUSPACE& space) { return space.REP() ? space->KIND() : int16_t(-1); }

}  // namespace

// ---- rectangles ----

QVRECT QVINTERSECTRECT(const QVRECT& r, const QVRECT& s) {
  QVRECT result;  // not normalised: far below near means the two do not meet
  result.a0 = r.a0 > s.a0 ? r.a0 : s.a0;
  result.b0 = r.b0 > s.b0 ? r.b0 : s.b0;
  result.a1 = r.a1 < s.a1 ? r.a1 : s.a1;
  result.b1 = r.b1 < s.b1 ? r.b1 : s.b1;
  return result;
}

QVRECT QVUNIONRECT(const QVRECT& r, const QVRECT& s) {
  QVRECT result;
  result.a0 = r.a0 < s.a0 ? r.a0 : s.a0;
  result.b0 = r.b0 < s.b0 ? r.b0 : s.b0;
  result.a1 = r.a1 > s.a1 ? r.a1 : s.a1;
  result.b1 = r.b1 > s.b1 ? r.b1 : s.b1;
  return result;
}

QVSIZE QVTRANSLATEPOINT(const QVRECT& extent, QVSIZE point) {
  return QVSIZE(int32_t(uint32_t(point.first) + uint32_t(extent.a0)),
                int32_t(uint32_t(point.second) + uint32_t(extent.b0)));
}

QVSIZE QVSCANDIR::FIRSTCORNER(const QVRECT& rect) const {
  if (axis == 0) return QVSIZE(rect.a0, secondStep > 0 ? rect.b0 : rect.b1);
  return QVSIZE(firstStep > 0 ? rect.a0 : rect.a1, rect.b0);
}

QVSIZE QVSCANDIR::LASTCORNER(const QVRECT& rect) const {
  if (axis == 0) return QVSIZE(rect.a1, secondStep > 0 ? rect.b1 : rect.b0);
  return QVSIZE(firstStep > 0 ? rect.a1 : rect.a0, rect.b1);
}

// ---- pixel types ----

QVPIXTYP QVPIXTYPFROMHUSPACE(const HUSPACE& space, int32_t alpha) {
  switch (KindOf(space)) {
    case HUKIND_BITONAL:
      return QVPIXTYP(1);
    case HUKIND_PALETTE:
    case HUKIND_GRAY:
      return QVPIXTYP(2);
    case HUKIND_RGB:
      return QVPIXTYP(alpha != 0 ? 4 : 3);
    default:
      return QVPIXTYP(0);
  }
}

int16_t QVPIXTYPISCOMPATIBLE(QVPIXTYP type, const HUSPACE& space) {
  switch (KindOf(space)) {
    case HUKIND_NONVISUAL:
      return 1;
    case HUKIND_BITONAL:
      return type.code == 1 || type.code == 2;
    case HUKIND_PALETTE:
    case HUKIND_GRAY:
      return type.code == 2;
    case HUKIND_RGB:
      return type.code == 3 || type.code == 4;
    default:
      return 0;
  }
}

// ---- look-up tables ----

QVLUT::QVLUT(int32_t rowCount, int32_t columnCount, const int32_t* values)
    : rows(rowCount), columns(columnCount), entries(nullptr) {
  // The product in 64 bits, so that no pair of sizes can wrap into a small allocation.
  int64_t count = int64_t(rowCount) * columnCount;
  if (rowCount > 0 && columnCount > 0 && uint64_t(count) <= SIZE_MAX / sizeof(int32_t)) {
    size_t bytes = size_t(count) * sizeof(int32_t);
    entries = static_cast<int32_t*>(values ? qvmalloc(bytes) : qvcalloc(bytes));
    if (entries && values) std::memcpy(entries, values, bytes);
  }
  if (!entries) {
    rows = 0;
    columns = 0;
  }
}

QVLUT::~QVLUT() { qvfree(entries); }

// ---- text forms ----

std::ostream& operator<<(std::ostream& out, const QVSIZE& size) {
  return out << "(" << size.first << "," << size.second << ")";
}

std::ostream& operator<<(std::ostream& out, const QVRECT& rect) {
  return out << "[" << rect.NEARCORNER() << "-" << rect.FARCORNER() << "]";
}

std::ostream& operator<<(std::ostream& out, const QVBITPTR& pointer) {
  return out << "(base:" << static_cast<const void*>(pointer.base) << " bit:" << pointer.bit << ")";
}
