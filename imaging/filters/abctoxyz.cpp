// Three-dimensional colour lookup: each RGB pixel's bands pass through index tables to fractional
// node positions in a grid of colour triples, and the output colour is the nearest node or the
// trilinear mix of the eight nodes around the position, in single precision. Node indices are
// turned into float offsets once at construction, so a pixel costs three table reads and a sum.
#include "qv/qvabctoxyz.h"

namespace {

constexpr int16_t kNearest = 1;

// Where one band's position falls along its axis: the float offset of the node below it, the
// offset to the next node, and the fraction of the way there.
struct AxisPosition {
  int32_t offset;
  int32_t step;
  float fraction;
};

// Trilinear position: the node below and the fraction, a - truncate(a), as single-precision
// arithmetic gives them. A position that would need a node outside the axis is held at the end
// node with no step, so it reads that node exactly and never past the grid.
AxisPosition Between(const int32_t* offsets, int32_t count, float a) {
  if (count >= 2 && double(a) > -1.0 && double(a) < double(count - 1)) {
    int32_t i = int32_t(a);
    return {offsets[i], offsets[i + 1] - offsets[i], a - float(i)};
  }
  if (double(a) >= double(count - 1)) return {offsets[count - 1], 0, 0.0f};
  return {offsets[0], 0, 0.0f};  // below the axis, or not a number
}

// Nearest node: truncate(a + 0.5), the sum in double precision; outside the axis, its end node.
int32_t Nearest(const int32_t* offsets, int32_t count, float a) {
  double rounded = double(a) + 0.5;
  if (rounded > -1.0 && rounded < double(count)) return offsets[int32_t(rounded)];
  if (rounded >= double(count)) return offsets[count - 1];
  return offsets[0];
}

// The low byte of a value truncated toward zero to 32 bits; a value that has no 32-bit
// truncation (too large, or not a number) gives 0.
uint8_t LowByte(float value) {
  double v = value;
  if (!(v > -2147483649.0 && v < 2147483648.0)) return 0;
  return uint8_t(uint32_t(int32_t(v)) & 0xFFu);
}

float Mix(float first, float second, float fraction) { return first + fraction * (second - first); }

// 3 × the product of the node counts in 64 bits; -1 when a count is below 1 or the grid would
// hold more floats than a 32-bit offset reaches.
int64_t GridFloats(const int32_t* nodes) {
  int64_t floats = 3;
  for (int axis = 0; axis < 3; ++axis) {
    if (nodes[axis] < 1 || nodes[axis] > INT32_MAX / floats) return -1;
    floats *= nodes[axis];
  }
  return floats;
}

}  // namespace

QVFABCTOXYZ::QVFABCTOXYZ(QVF* input, const float* nodeGrid, const int32_t* nodes, const float* index0,
                         const float* index1, const float* index2, int16_t how)
    : QVFILTER(1),
      grid(nodeGrid),
      index{index0, index1, index2},
      offsets{nullptr, nullptr, nullptr},
      method(how),
      output(nullptr),
      nodeCount{0, 0, 0} {
  if (!nodes || GridFloats(nodes) < 0) return;
  // Entry k of an axis is the offset of the first node with index k along it: 3k, 3Lk, 3LMk.
  int32_t stride = 3;
  for (int axis = 0; axis < 3; ++axis) {
    nodeCount[axis] = nodes[axis];
    offsets[axis] = static_cast<int32_t*>(qvmalloc(size_t(nodes[axis]) * sizeof(int32_t)));
    if (!offsets[axis]) return;
    for (int32_t k = 0; k < nodes[axis]; ++k) offsets[axis][k] = stride * k;
    stride *= nodes[axis];  // stays within the checked grid size
  }
  QVSIZE size = input ? input->SIZE() : QVSIZE();
  INIT(size, QVPIXTYP(3), HURGB);
  output = NEWQVBUFFER(BYTESPERROW(), nullptr);
  // The input is taken over last, once nothing else can fail.
  if (!output || !adapter || !adapter->bandReaders[0]) return;
  CONNECTINPUT(0, input, QVPIXTYP(3), HURGB);
}

QVFABCTOXYZ::~QVFABCTOXYZ() {
  for (int32_t* table : offsets) qvfree(table);
  delete output;
}

const QVBUFFER* QVFABCTOXYZ::PROCESSROW() {
  const QVBUFFER* in = GETNEXTINPUTROW(0);
  if (!output || !offsets[0] || !offsets[1] || !offsets[2]) return nullptr;
  int32_t width = SIZE().WIDTH();
  int64_t bytes = int64_t(width) * 4;
  if (!in || !in->CONSTROW() || in->BYTESPERROW() < bytes || output->BYTESPERROW() < bytes) return nullptr;
  auto* from = static_cast<const uint8_t*>(in->CONSTROW());
  auto* to = static_cast<uint8_t*>(output->ROW());
  const float* t0 = index[0];
  const float* t1 = index[1];
  const float* t2 = index[2];
  for (int32_t x = 0; x < width; ++x) {
    const uint8_t* pixel = from + int64_t(x) * 4;
    uint8_t* out = to + int64_t(x) * 4;
    if (method == kNearest) {
      const float* node = grid + Nearest(offsets[0], nodeCount[0], t0[pixel[0]]) +
                          Nearest(offsets[1], nodeCount[1], t1[pixel[1]]) +
                          Nearest(offsets[2], nodeCount[2], t2[pixel[2]]);
      for (int c = 0; c < 3; ++c) out[c] = LowByte(node[c]);
      continue;
    }
    AxisPosition a = Between(offsets[0], nodeCount[0], t0[pixel[0]]);
    AxisPosition b = Between(offsets[1], nodeCount[1], t1[pixel[1]]);
    AxisPosition c = Between(offsets[2], nodeCount[2], t2[pixel[2]]);
    const float* base = grid + a.offset + b.offset + c.offset;
    int32_t s0 = a.step, s1 = b.step, s2 = c.step;
    for (int k = 0; k < 3; ++k) {
      // Along axis 0 on the four edges, then axis 1 between those, then axis 2.
      float e00 = Mix(base[k], base[s0 + k], a.fraction);
      float e10 = Mix(base[s1 + k], base[s1 + s0 + k], a.fraction);
      float e01 = Mix(base[s2 + k], base[s2 + s0 + k], a.fraction);
      float e11 = Mix(base[s2 + s1 + k], base[s2 + s1 + s0 + k], a.fraction);
      float f0 = Mix(e00, e10, b.fraction);
      float f1 = Mix(e01, e11, b.fraction);
      out[k] = LowByte(Mix(f0, f1, c.fraction));
    }
  }
  return output;
}

QVF* NEWQVFABCTOXYZ(QVF* input, const float* grid, const int32_t* nodeCounts, const float* index0,
                    const float* index1, const float* index2, int16_t method) {
  if (!input || !grid || !nodeCounts || !index0 || !index1 || !index2) return nullptr;
  if (GridFloats(nodeCounts) < 0) return nullptr;
  auto* op = new QVFABCTOXYZ(input, grid, nodeCounts, index0, index1, index2, method);
  if (!op) return nullptr;
  QVREADCONTEXT* context = op->CASTTOREADCONTEXT();
  if (!context || !context->bandReaders[0] || !context->inputs[0] || !op->output) {
    delete op;  // it never took the input over
    return nullptr;
  }
  return op;
}
