// Polygon regions: closed integer contours kept by a pixel store, one closed polygon with double
// points made when an image is written through a polygon, and the even-odd scan converter that
// turns such a polygon into column spans row by row for the masked transfer of a tile writer.
#pragma once

#include <cstdint>

#include "qv/qvdefs.h"
#include "qv/qvtypes.h"

namespace qv::detail {
struct PolyEdge;  // an edge of a scan, private to the library
}  // namespace qv::detail

// A point with double coordinates: x the column, y the row.
struct QVDPOINT {
  double x;
  double y;
};

// Closed contours of integer points (QVSIZE as (x, y)) with the bounding box over every point.
class QV_API QVPOLYREGION : public QVHEAPOBJECT {
 public:
  QVPOLYREGION();
  ~QVPOLYREGION();
  QVPOLYREGION(const QVPOLYREGION&) = delete;
  QVPOLYREGION& operator=(const QVPOLYREGION&) = delete;

  // Adds one contour, closed by repeating its first point when its last point differs. Answers 1
  // when added; 0, leaving the region as it was, when there are no points or memory runs out.
  int16_t ADDCONTOUR(const QVSIZE* points, int32_t n);

  int32_t minX, minY, maxX, maxY;  // over every point added; all 0 while there is no contour
  int32_t contourCount;
  int32_t* counts;    // one point count per contour
  QVSIZE** contours;  // one point array per contour
};

// One closed polygon with double points: the caller's points, and the first point again at the
// end when the last one differs from it. With no points, or when memory runs out, it has none.
class QV_API QVDPOLYGON : public QVHEAPOBJECT {
 public:
  QVDPOLYGON(int32_t n, const QVDPOINT* points);
  ~QVDPOLYGON();
  QVDPOLYGON(const QVDPOLYGON&) = delete;
  QVDPOLYGON& operator=(const QVDPOLYGON&) = delete;

  int32_t count;
  QVDPOINT* points;
  double minX, minY, maxX, maxY;  // over the given points; 0 when there are none
};

// Even-odd scan conversion of a QVDPOLYGON over rows 0 .. row count - 1, entered in order: per row
// SEEKROW, then the spans are consumed from column 0 rightwards (SPANSTART, SPANEND, Advance), then
// NEXTROW. A row's spans are [x1, x2), [x3, x4), ... of its active edges in column order, clipped
// to column 0; parts of the polygon above row 0 or left of column 0 are clipped away.
class QV_API QVPOLYSCAN : public QVHEAPOBJECT {
 public:
  // Builds the edge table from the vertices rounded by adding 0.5 and truncating toward zero
  // (held to 2^28 in magnitude, a NaN taken as 0). When memory runs out the scan has no rows and
  // no edges, so it yields no span anywhere rather than a part of the polygon.
  QVPOLYSCAN(int32_t rowCount, const QVDPOLYGON& polygon);
  ~QVPOLYSCAN();
  QVPOLYSCAN(const QVPOLYSCAN&) = delete;
  QVPOLYSCAN& operator=(const QVPOLYSCAN&) = delete;

  // Activates the edges that start on row, drops those that end on or before it, and puts the
  // position at column 0 (having passed the crossings left of it).
  void SEEKROW(int32_t row);
  // Steps every active edge to the next row and keeps the active list in column order.
  void NEXTROW();
  // Elements to skip before the next span: 0 when inside, -1 when no crossing is left on the row.
  int32_t SPANSTART() const;
  // Elements left in the current span: 0 when outside, -1 when no crossing is left on the row.
  int32_t SPANEND() const;
  // Moves the position count columns on, passing (and counting) every crossing it reaches.
  void Advance(int32_t count);

  QVLIST** edgeTable;            // row count entries: null, or the edges starting on that row by x
  QVLIST* activeList;            // the edges crossing the current row, by x
  qv::detail::PolyEdge* cursor;  // the next crossing to be met on the current row, or null
  int32_t position;              // the column up to which the row has been consumed
  int16_t inside;                // whether the position is inside the polygon
  int32_t rowCount;
};
