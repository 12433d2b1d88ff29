// Value types that every interface of the imaging library passes: sizes and points, pixel values,
// rectangles, pixel types and their table, look-up tables, bit pointers with the bit runs, the
// direction record of a rectangle walk, and the intrusive list used by the task list, tile rings,
// contours and the module registry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>

#include "qv/qvdefs.h"

class HUSPACE;

// A few exported plain functions answer these small records by value under C linkage; they are
// only ever called from C++.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wreturn-type-c-linkage"
#endif

// Two signed 32-bit values: (width, height) or (x, y) in interfaces, row first inside stores.
struct QVSIZE {
  int32_t first;
  int32_t second;

  constexpr QVSIZE() : first(0), second(0) {}
  constexpr QVSIZE(int32_t a, int32_t b) : first(a), second(b) {}
  constexpr QVSIZE COPY() const { return *this; }
  constexpr QVSIZE TRANSPOSED() const { return QVSIZE(second, first); }
  constexpr int32_t WIDTH() const { return first; }
  constexpr int32_t HEIGHT() const { return second; }
  friend constexpr bool operator==(const QVSIZE&, const QVSIZE&) = default;
};

// A pixel value: how many of the four values are meant, then the values. 8-bit bands use the low
// byte of each value; a one-bit pixel uses value 0 (non-zero is set).
struct QVPIXEL {
  int32_t count;
  int32_t value[4];
};

// Two inclusive corners, kept normalised (a0 <= a1, b0 <= b1) by the constructors. The default
// rectangle is empty: (0, 0, -1, -1).
struct QVRECT {
  int32_t a0;
  int32_t b0;
  int32_t a1;
  int32_t b1;

  constexpr QVRECT() : a0(0), b0(0), a1(-1), b1(-1) {}
  constexpr QVRECT(int32_t x1, int32_t y1, int32_t x2, int32_t y2)
      : a0(x1 < x2 ? x1 : x2), b0(y1 < y2 ? y1 : y2), a1(x1 < x2 ? x2 : x1), b1(y1 < y2 ? y2 : y1) {}
  constexpr QVRECT(const QVSIZE& corner1, const QVSIZE& corner2)
      : QVRECT(corner1.first, corner1.second, corner2.first, corner2.second) {}

  constexpr QVSIZE NEARCORNER() const { return QVSIZE(a0, b0); }
  constexpr QVSIZE FARCORNER() const { return QVSIZE(a1, b1); }
  // Extents wrap modulo 2^32 like the 32-bit arithmetic they came from.
  constexpr QVSIZE SIZE() const {
    return QVSIZE(int32_t(uint32_t(a1) - uint32_t(a0) + 1u), int32_t(uint32_t(b1) - uint32_t(b0) + 1u));
  }
  constexpr QVSIZE CLAMP(QVSIZE point) const {
    int32_t f = point.first < a0 ? a0 : (point.first > a1 ? a1 : point.first);
    int32_t s = point.second < b0 ? b0 : (point.second > b1 ? b1 : point.second);
    return QVSIZE(f, s);
  }
  friend constexpr bool operator==(const QVRECT&, const QVRECT&) = default;
};

// A pixel-type code 0-4, an index into QVPIXTYPES.
struct QVPIXTYP {
  int16_t code;

  constexpr QVPIXTYP() : code(0) {}
  constexpr QVPIXTYP(int16_t c) : code(c) {}
  constexpr operator int16_t() const { return code; }
};

// One entry of QVPIXTYPES. Bytes per band and bytes per pixel of -8 mean eight pixels per byte.
struct QVPIXTYPINFO {
  int32_t bands;
  int32_t bitsPerBand;
  int32_t bitsPerPixel;
  int32_t bytesPerBand;
  int32_t bytesPerPixel;
  const char* name;
};

// rows × columns 32-bit entries, row after row. Entries are null (and the sizes 0) when a size is
// not positive or the product cannot be allocated.
class QV_API QVLUT : public QVHEAPOBJECT {
 public:
  QVLUT(int32_t rows, int32_t columns, const int32_t* values);
  ~QVLUT();
  QVLUT(const QVLUT&) = delete;
  QVLUT& operator=(const QVLUT&) = delete;

  int32_t rows;
  int32_t columns;
  int32_t* entries;
};

// A byte address and a bit offset; bit 0 is the most significant bit of a byte. Normalised, the
// offset is 0 to 7.
struct QV_API QVBITPTR {
  uint8_t* base;
  int32_t bit;

  QVBITPTR NORMALIZED() const;
  // The n-bit field (1 <= n <= 8) at the pointer, most significant bit first, right-aligned; it
  // may straddle two bytes. Other widths answer 0.
  int32_t GETBITS(int32_t n) const;
};

// The direction record of a rectangle walk: which axis an output row runs along and the step
// (+1 or -1) along each axis.
struct QV_API QVSCANDIR {
  int16_t axis;
  int8_t firstStep;
  int8_t secondStep;

  QVSIZE FIRSTCORNER(const QVRECT& rect) const;
  QVSIZE LASTCORNER(const QVRECT& rect) const;
};

// The intrusive doubly linked list. A listed record begins with its node; the list holds a count
// and two sentinels whose owner fields stay null. Walk from head.next until the tail sentinel.
struct QVLIST;

struct QV_API QVLISTNODE {
  QVLIST* owner = nullptr;
  QVLISTNODE* next = nullptr;
  QVLISTNODE* prev = nullptr;

  // Links the node before the tail sentinel of list and counts it.
  void LINKLAST(QVLIST* list);
  // Joins the neighbours and uncounts the node when it is linked; otherwise nothing.
  void UNLINK();
};

struct QV_API QVLIST {
  int32_t count;
  QVLISTNODE head;
  QVLISTNODE tail;

  QVLIST();
  ~QVLIST();  // CLEAR
  QVLIST(const QVLIST&) = delete;
  QVLIST& operator=(const QVLIST&) = delete;
  // Unlinks the last node until the list is empty.
  void CLEAR();
};

extern "C" {
// The five pixel types: not valid, 1-bit packed, 8-bit one band, 8-bit three bands in four bytes,
// 8-bit four bands.
QV_API extern const QVPIXTYPINFO QVPIXTYPES[5];
QV_API extern QVSIZE QVOFFSETORIGIN;  // (0, 0)
QV_API extern QVSIZE QVSIZEANY;       // (-1, -1): the pixel type's default tile size
QV_API extern QVSIZE QVSIZEFULL;      // (0, 0): one tile covering the image
QV_API extern QVPIXEL QVPIXELZERO;    // {4, 0, 0, 0, 0}
QV_API extern QVPIXEL QVPIXELNULL;    // {0, 0, 0, 0, 0}

// The pixel type that fits a space: bitonal 1, palette and gray 2, RGB 3 (4 with alpha), else 0.
QV_API QVPIXTYP QVPIXTYPFROMHUSPACE(const HUSPACE& space, int32_t alpha);
// Whether pixels of that type can carry colours of that space.
QV_API int16_t QVPIXTYPISCOMPATIBLE(QVPIXTYP type, const HUSPACE& space);

// Far corners below near ones mean the rectangles do not meet.
QV_API QVRECT QVINTERSECTRECT(const QVRECT& r, const QVRECT& s);
QV_API QVRECT QVUNIONRECT(const QVRECT& r, const QVRECT& s);
// Moves a point into the coordinates of a store whose extent is given.
QV_API QVSIZE QVTRANSLATEPOINT(const QVRECT& extent, QVSIZE point);

QV_API QVBITPTR QVMAKEBITPTR(void* address, uint32_t bit);
// Copies count bits; destination bits outside the run keep their values; overlapping runs are
// copied as if from a snapshot of the source. count <= 0 does nothing.
QV_API void QVCOPYBITS(const void* source, int32_t sourceBit, void* destination, int32_t destinationBit,
                       int32_t count);
QV_API void QVSETBITS(void* address, uint32_t bit, uint32_t count);
QV_API void QVCLEARBITS(void* address, uint32_t bit, uint32_t count);
}

#if defined(__clang__)
#pragma clang diagnostic pop
#endif

// Text forms for diagnostics: "(first,second)", "[near-far]", "(base:address bit:offset)".
QV_API std::ostream& operator<<(std::ostream& out, const QVSIZE& size);
QV_API std::ostream& operator<<(std::ostream& out, const QVRECT& rect);
QV_API std::ostream& operator<<(std::ostream& out, const QVBITPTR& pointer);

namespace qv {

// The table entry of a pixel type; codes outside the table answer the invalid type's entry.
inline const QVPIXTYPINFO& PixTypInfo(QVPIXTYP type) {
  return QVPIXTYPES[type.code >= 0 && type.code <= 4 ? type.code : 0];
}

// Bytes in a row of width pixels of that many bits, padded to 32 bits, in 32-bit arithmetic.
constexpr int32_t PaddedRowBytes(int32_t width, int32_t bitsPerPixel) {
  return int32_t(((int64_t(width) * bitsPerPixel + 31) / 32 * 4) & 0xFFFFFFFF);
}

}  // namespace qv
