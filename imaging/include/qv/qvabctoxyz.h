// Three-dimensional colour lookup: every RGB pixel is mapped through a grid of colour triples.
// Each band's byte value is turned into a fractional node position along its axis by an index
// table of 256 floats; the output colour is the nearest node's or the trilinear interpolation of
// the eight nodes around the position.
#pragma once

#include <cstdint>

#include "qv/qvbuffer.h"
#include "qv/qvdefs.h"
#include "qv/qvf.h"
#include "qv/qvfilter.h"

class QV_API QVFABCTOXYZ : public QVFILTER {
 public:
  // nodes holds the node counts (L, M, N) along axes 0, 1 and 2. The grid (3 × L × M × N floats,
  // node (i, j, k) at float 3i + 3Lj + 3LMk) and the three index tables (256 floats each) are the
  // caller's and must outlive the operator. The input is connected as three-band RGB.
  QVFABCTOXYZ(QVF* input, const float* nodeGrid, const int32_t* nodes, const float* index0,
              const float* index1, const float* index2, int16_t how);
  // Frees the offset tables and the output buffer.
  ~QVFABCTOXYZ() override;

  // Bytes 0 to 2 of every output pixel from the next input row; byte 3 is not written. Null when
  // the input row is missing or short.
  const QVBUFFER* PROCESSROW() override;

  const float* grid;
  const float* index[3];
  int32_t* offsets[3];  // per axis, the float offset of the first node of each index
  int16_t method;       // 1 nearest node, any other value trilinear
  QVBUFFER* output;     // one row, owned
  int32_t nodeCount[3];
};

extern "C" {
// The operator over input, or null when a pointer is null, a node count is below 1, the grid
// would hold more than 2^31 - 1 floats, the input cannot be brought into RGB, or memory runs out;
// the input then stays the caller's. An index position outside the grid is held at its end node:
// below 0 (or not a number) at node 0, at or past the last node at the last node.
QV_API QVF* NEWQVFABCTOXYZ(QVF* input, const float* grid, const int32_t* nodeCounts, const float* index0,
                           const float* index1, const float* index2, int16_t method);
}
