// A naive even-odd model of the polygon scan, for the polygon and masked-run tests: each pixel is
// tested on its own against every edge, with no edge table, active list or stepping.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "qv/qvpolygon.h"

namespace polygon_model {

// Vertices round by adding 0.5 and truncating toward zero.
inline int64_t Round(double v) { return int64_t(std::trunc(v + 0.5)); }

// Whether pixel (column, row) is inside under the scan's sampling rule. Each edge of the rounded,
// closed polygon that is not horizontal crosses row r when top <= r < bottom, at the column
// reached from its top vertex toward its bottom vertex after floor((r - top) * |dx| / dy) whole
// columns. The pixel is inside when an odd number of crossings lie at or left of its column, so a
// span takes the column of its left crossing and not that of its right one.
inline bool Inside(const std::vector<QVDPOINT>& points, int64_t column, int64_t row) {
  bool inside = false;
  size_t n = points.size();
  for (size_t i = 0; i < n; ++i) {
    const QVDPOINT& a = points[i];
    const QVDPOINT& b = points[(i + 1) % n];
    int64_t ax = Round(a.x), ay = Round(a.y), bx = Round(b.x), by = Round(b.y);
    if (ay == by) continue;
    int64_t topX = ay < by ? ax : bx, top = ay < by ? ay : by;
    int64_t bottomX = ay < by ? bx : ax, bottom = ay < by ? by : ay;
    if (row < top || row >= bottom) continue;
    int64_t dx = bottomX - topX, dy = bottom - top;
    int64_t moved = (row - top) * (dx < 0 ? -dx : dx) / dy;
    int64_t x = dx < 0 ? topX - moved : topX + moved;
    if (x <= column) inside = !inside;
  }
  return inside;
}

}  // namespace polygon_model
