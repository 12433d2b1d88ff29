// Polygon regions and their scan conversion: integer contours, the closed double polygon of a
// write through a polygon, and the even-odd scan that yields its column spans row by row. Edges
// are stepped with an integer error term; an edge starting above row 0 is stepped to row 0 when
// the table is built, and crossings left of column 0 are counted when a row is entered.
#include <cmath>
#include <cstring>
#include <new>

#include "core_private.h"
#include "qv/qvpolygon.h"

namespace {

using qv::detail::PolyEdge;

// Rounded coordinates are held to this magnitude so that every difference, error term and step
// of an edge fits comfortably in 32 bits; no image comes near it.
constexpr int32_t kCoordinateLimit = int32_t(1) << 28;

// Rounds by adding 0.5 and truncating toward zero, as every geometric pass does. Values beyond
// the limit are held at it; a NaN counts as 0.
int32_t RoundCoordinate(double v) {
  if (std::isnan(v)) return 0;
  double t = v + 0.5;
  if (t >= double(kCoordinateLimit)) return kCoordinateLimit;
  if (t <= -double(kCoordinateLimit)) return -kCoordinateLimit;
  return int32_t(t);
}

int32_t ClampToInt32(int64_t v) {
  return v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : int32_t(v));
}

PolyEdge* EdgeOf(QVLISTNODE* node) { return reinterpret_cast<PolyEdge*>(node); }

QVLIST* NewList() {
  void* block = qvmalloc(sizeof(QVLIST));
  return block ? new (block) QVLIST : nullptr;
}

// Unlinks and frees every edge of the list, then the list.
void DestroyList(QVLIST* list) {
  if (!list) return;
  while (list->head.next != &list->tail) {
    QVLISTNODE* node = list->head.next;
    node->UNLINK();
    qvfree(EdgeOf(node));
  }
  list->~QVLIST();
  qvfree(list);
}

// Links node into list just before `before` (a node of the list or its tail sentinel).
void LinkBefore(QVLIST* list, QVLISTNODE* node, QVLISTNODE* before) {
  node->owner = list;
  node->next = before;
  node->prev = before->prev;
  before->prev->next = node;
  before->prev = node;
  ++list->count;
}

// Links edge before the first edge of list whose x is not smaller than its own.
void InsertByX(QVLIST* list, PolyEdge* edge) {
  QVLISTNODE* at = list->head.next;
  while (at != &list->tail && EdgeOf(at)->x < edge->x) at = at->next;
  LinkBefore(list, &edge->node, at);
}

// The edge after this one in the active list, or null at its end.
PolyEdge* NextEdge(const PolyEdge* edge) {
  QVLISTNODE* next = edge->node.next;
  return next && next->owner ? EdgeOf(next) : nullptr;
}

// The bounding box grows over one point: each coordinate lowers the minimum or, failing that,
// raises the maximum.
template <typename T>
void Grow(T x, T y, T& minX, T& minY, T& maxX, T& maxY) {
  if (x < minX)
    minX = x;
  else if (x > maxX)
    maxX = x;
  if (y < minY)
    minY = y;
  else if (y > maxY)
    maxY = y;
}

}  // namespace

// ---- QVPOLYREGION ----

QVPOLYREGION::QVPOLYREGION()
    : minX(0), minY(0), maxX(0), maxY(0), contourCount(0), counts(nullptr), contours(nullptr) {}

QVPOLYREGION::~QVPOLYREGION() {
  for (int32_t i = 0; i < contourCount; ++i) qvfree(contours[i]);
  qvfree(contours);
  qvfree(counts);
}

int16_t QVPOLYREGION::ADDCONTOUR(const QVSIZE* points, int32_t n) {
  if (!points || n <= 0 || contourCount == INT32_MAX) return 0;
  const QVSIZE& first = points[0];
  const QVSIZE& last = points[n - 1];
  bool closing = !(first == last);
  int64_t count = int64_t(n) + (closing ? 1 : 0);
  if (count > INT32_MAX) return 0;

  // Everything is allocated before the region changes, so a failure leaves it as it was.
  size_t entries = size_t(contourCount) + 1;
  auto* newCounts = static_cast<int32_t*>(qvmalloc(entries * sizeof(int32_t)));
  auto* newContours = static_cast<QVSIZE**>(qvmalloc(entries * sizeof(QVSIZE*)));
  auto* copy = static_cast<QVSIZE*>(qvmalloc(size_t(count) * sizeof(QVSIZE)));
  if (!newCounts || !newContours || !copy) {
    qvfree(newCounts);
    qvfree(newContours);
    qvfree(copy);
    return 0;
  }
  if (contourCount > 0) {
    std::memcpy(newCounts, counts, size_t(contourCount) * sizeof(int32_t));
    std::memcpy(newContours, contours, size_t(contourCount) * sizeof(QVSIZE*));
  }
  qvfree(counts);
  qvfree(contours);
  counts = newCounts;
  contours = newContours;

  if (contourCount == 0) {
    minX = maxX = first.first;
    minY = maxY = first.second;
  }
  for (int32_t i = 0; i < n; ++i) {
    copy[i] = points[i];
    Grow(points[i].first, points[i].second, minX, minY, maxX, maxY);
  }
  if (closing) copy[n] = first;
  counts[contourCount] = int32_t(count);
  contours[contourCount] = copy;
  ++contourCount;
  return 1;
}

// ---- QVDPOLYGON ----

QVDPOLYGON::QVDPOLYGON(int32_t n, const QVDPOINT* given)
    : count(0), points(nullptr), minX(0), minY(0), maxX(0), maxY(0) {
  if (!given || n <= 0) return;
  const QVDPOINT& first = given[0];
  const QVDPOINT& last = given[n - 1];
  bool closing = last.x != first.x || last.y != first.y;
  int64_t total = int64_t(n) + (closing ? 1 : 0);
  if (total > INT32_MAX) return;
  points = static_cast<QVDPOINT*>(qvmalloc(size_t(total) * sizeof(QVDPOINT)));
  if (!points) return;
  std::memcpy(points, given, size_t(n) * sizeof(QVDPOINT));
  if (closing) points[n] = first;
  count = int32_t(total);
  minX = maxX = first.x;
  minY = maxY = first.y;
  for (int32_t i = 0; i < n; ++i) Grow(given[i].x, given[i].y, minX, minY, maxX, maxY);
}

QVDPOLYGON::~QVDPOLYGON() { qvfree(points); }

// ---- QVPOLYSCAN ----

QVPOLYSCAN::QVPOLYSCAN(int32_t rows, const QVDPOLYGON& polygon)
    : edgeTable(nullptr), activeList(nullptr), cursor(nullptr), position(0), inside(0), rowCount(0) {
  activeList = NewList();
  if (!activeList) return;
  if (rows <= 0) return;
  edgeTable = static_cast<QVLIST**>(qvcalloc(size_t(rows) * sizeof(QVLIST*)));
  if (!edgeTable) return;
  rowCount = rows;
  if (polygon.count <= 1 || !polygon.points) return;

  bool failed = false;
  for (int32_t i = 0; i + 1 < polygon.count && !failed; ++i) {
    int32_t xi = RoundCoordinate(polygon.points[i].x), yi = RoundCoordinate(polygon.points[i].y);
    int32_t xj = RoundCoordinate(polygon.points[i + 1].x), yj = RoundCoordinate(polygon.points[i + 1].y);
    int32_t startX, startRow, endRow, dx;
    if (yi < yj) {
      startX = xi, startRow = yi, endRow = yj, dx = xj - xi;
    } else if (yj < yi) {
      startX = xj, startRow = yj, endRow = yi, dx = xi - xj;
    } else {  // horizontal: never active, but listed like the others
      startX = xi < xj ? xi : xj, startRow = yi, endRow = yi, dx = xi < xj ? xj - xi : xi - xj;
    }
    int32_t dy = endRow - startRow;
    int32_t x = startX, error = 0;
    if (startRow < 0) {
      // Entirely above the first row: never active. Otherwise step the edge down to row 0 in one
      // go, exactly as row-by-row stepping would have left it there.
      if (endRow <= 0) continue;
      int64_t travelled = int64_t(-startRow) * (dx < 0 ? -int64_t(dx) : int64_t(dx));
      int64_t steps = travelled / dy;
      x = ClampToInt32(int64_t(x) + (dx > 0 ? steps : -steps));
      error = int32_t(travelled % dy);
      startRow = 0;
    }
    if (startRow >= rowCount) continue;

    auto* edge = static_cast<PolyEdge*>(qvmalloc(sizeof(PolyEdge)));
    QVLIST*& entry = edgeTable[startRow];
    if (edge && !entry) entry = NewList();
    if (!edge || !entry) {
      qvfree(edge);
      failed = true;
      break;
    }
    new (&edge->node) QVLISTNODE;
    edge->dx = dx;
    edge->dy = dy;
    edge->error = error;
    edge->x = x;
    edge->startRow = startRow;
    edge->endRow = endRow;
    InsertByX(entry, edge);
  }
  if (failed) {
    // A scan missing an edge would fill the wrong side of it; an empty scan fills nothing.
    for (int32_t r = 0; r < rowCount; ++r) DestroyList(edgeTable[r]);
    qvfree(edgeTable);
    edgeTable = nullptr;
    rowCount = 0;
  }
}

QVPOLYSCAN::~QVPOLYSCAN() {
  if (edgeTable)
    for (int32_t r = 0; r < rowCount; ++r) DestroyList(edgeTable[r]);
  qvfree(edgeTable);
  DestroyList(activeList);
}

void QVPOLYSCAN::SEEKROW(int32_t row) {
  position = 0;
  inside = 0;
  cursor = nullptr;
  if (!activeList) return;
  if (edgeTable && row >= 0 && row < rowCount && edgeTable[row]) {
    QVLIST* entry = edgeTable[row];
    while (entry->head.next != &entry->tail) {
      QVLISTNODE* node = entry->head.next;
      node->UNLINK();
      InsertByX(activeList, EdgeOf(node));
    }
    DestroyList(entry);
    edgeTable[row] = nullptr;
  }
  // Edges that end on this row (horizontal ones among them) are done; so are any left over from
  // rows that were not visited.
  for (QVLISTNODE* node = activeList->head.next; node != &activeList->tail;) {
    QVLISTNODE* next = node->next;
    if (EdgeOf(node)->endRow <= row) {
      node->UNLINK();
      qvfree(EdgeOf(node));
    }
    node = next;
  }
  if (activeList->head.next != &activeList->tail) cursor = EdgeOf(activeList->head.next);
  // Crossings left of column 0 decide whether the row starts inside.
  while (cursor && cursor->x < 0) {
    cursor = NextEdge(cursor);
    inside = int16_t(!inside);
  }
}

void QVPOLYSCAN::NEXTROW() {
  if (!activeList) return;
  for (QVLISTNODE* node = activeList->head.next; node != &activeList->tail;) {
    QVLISTNODE* next = node->next;
    PolyEdge* edge = EdgeOf(node);
    if (edge->dy > 0) {
      edge->error += edge->dx < 0 ? -edge->dx : edge->dx;
      if (edge->error >= edge->dy) {
        int32_t steps = edge->error / edge->dy;
        edge->error -= steps * edge->dy;
        edge->x = ClampToInt32(int64_t(edge->x) + (edge->dx > 0 ? steps : -steps));
      }
    }
    // Insertion sort as the edges step: everything before this edge is in order already, so the
    // edge moves in front of every earlier edge it has overtaken, however many.
    QVLISTNODE* before = node;
    while (before->prev != &activeList->head && EdgeOf(before->prev)->x > edge->x) before = before->prev;
    if (before != node) {
      node->UNLINK();
      LinkBefore(activeList, node, before);
    }
    node = next;
  }
}

int32_t QVPOLYSCAN::SPANSTART() const {
  if (!cursor) return -1;
  return inside ? 0 : cursor->x - position;
}

int32_t QVPOLYSCAN::SPANEND() const {
  if (!cursor) return -1;
  return inside ? cursor->x - position : 0;
}

void QVPOLYSCAN::Advance(int32_t count) {
  position = ClampToInt32(int64_t(position) + count);
  while (cursor && cursor->x <= position) {
    cursor = NextEdge(cursor);
    inside = int16_t(!inside);
  }
}
