// The three-dimensional colour lookup: nearest node and trilinear mixing on hand-derived grids,
// the node layout along the three axes, truncation to the low byte, positions outside the grid,
// inputs brought into RGB, rewinding, and the answers (and ownership) for bad requests and
// exhausted memory.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "../rowtable.h"
#include "leakcheck.h"
#include "platform/testing.h"
#include "qv/qvabctoxyz.h"

namespace {

using testing_rows::Log;
using testing_rows::PullRows;
using testing_rows::Row;
using testing_rows::Rows;
using testing_rows::RowTable;
using testing_rows::Source;

constexpr int16_t kNearest = 1;
constexpr int16_t kTrilinear = 2;

// A grid of exactly L × M × N colour triples, so that any read past it is caught by the address
// sanitizer. Node (i, j, k) is at float 3i + 3Lj + 3LMk.
struct Grid {
  int32_t counts[3];
  std::vector<float> floats;

  Grid(int32_t l, int32_t m, int32_t n) : counts{l, m, n}, floats(size_t(3) * l * m * n, 0.0f) {}
  float* Node(int32_t i, int32_t j, int32_t k) {
    return &floats[size_t(3) * (size_t(i) + size_t(counts[0]) * j + size_t(counts[0]) * counts[1] * k)];
  }
  template <typename F>
  void Fill(F colour) {
    for (int32_t k = 0; k < counts[2]; ++k)
      for (int32_t j = 0; j < counts[1]; ++j)
        for (int32_t i = 0; i < counts[0]; ++i) {
          float* node = Node(i, j, k);
          colour(i, j, k, node);
        }
  }
};

std::vector<float> Constant(float value) { return std::vector<float>(256, value); }

class ColourLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    HUINIT();
    Log() = {};
    counts_.Take();
  }
  void TearDown() override {
    counts_.Verify();
    platform::testing::HeapResetFaults();
    HUEXIT();
  }
  QVF* Lookup(QVF* input, Grid& grid, const std::vector<float>& t0, const std::vector<float>& t1,
              const std::vector<float>& t2, int16_t method) {
    return NEWQVFABCTOXYZ(input, grid.floats.data(), grid.counts, t0.data(), t1.data(), t2.data(), method);
  }
  limner::testing::LeakCheck counts_;  // heap, global blocks and handles
};

TEST_F(ColourLookup, CentreOfACubeAndItsNearestNodes) {
  // Components over the nodes in layout order; their sums are 281, 2039 and 37.
  const float values[8][3] = {{0, 255, 1},  {10, 255, 2}, {20, 255, 3}, {30, 255, 4},
                              {40, 255, 5}, {50, 255, 6}, {60, 255, 7}, {71, 254, 9}};
  Grid grid(2, 2, 2);
  for (int n = 0; n < 8; ++n)
    for (int c = 0; c < 3; ++c) grid.floats[size_t(3 * n + c)] = values[n][c];
  struct Case {
    const char* why;
    int16_t method;
    float position;
    Row pixel;  // the output's first three bytes
  };
  const Case cases[] = {
      {"trilinear at the centre: the mean, truncated", kTrilinear, 0.5f, {35, 254, 4}},
      {"any method other than 1 is trilinear", 0, 0.5f, {35, 254, 4}},
      {"nearest at 0.4: node (0, 0, 0)", kNearest, 0.4f, {0, 255, 1}},
      {"nearest at 0.5: node (1, 1, 1)", kNearest, 0.5f, {71, 254, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::vector<float> index = Constant(c.position);
    QVF* op = Lookup(Source(2, QVPIXTYP(3), HURGB, {{0, 128, 255, 0x77, 9, 8, 7, 0x66}}), grid, index, index,
                     index, c.method);
    ASSERT_NE(op, nullptr);
    EXPECT_EQ(op->SIZE(), QVSIZE(2, 1));
    EXPECT_EQ(op->PIXTYP(), 3);
    EXPECT_TRUE(op->COLORSPACE()->EQUAL(HURGB.REP()));
    Row p = c.pixel;
    // The fourth byte is not written: it keeps the zero the new row buffer was cleared to.
    EXPECT_EQ(PullRows(op, 1, 8), (Rows{{p[0], p[1], p[2], 0, p[0], p[1], p[2], 0}}));
    delete op;
    EXPECT_EQ(Log().destroyed, 1);
    Log() = {};
  }
}

TEST_F(ColourLookup, EachBandIndexesItsOwnAxis) {
  // 3 × 4 × 5 nodes, node (i, j, k) = (50i + 1, 50j + 2, 50k + 3): every node differs from every
  // other, so a wrong stride along any axis shows.
  Grid grid(3, 4, 5);
  grid.Fill([](int32_t i, int32_t j, int32_t k, float* node) {
    node[0] = float(50 * i + 1);
    node[1] = float(50 * j + 2);
    node[2] = float(50 * k + 3);
  });
  // Band b's byte v goes to position v / 4 along axis b.
  std::vector<float> quarter(256);
  for (int v = 0; v < 256; ++v) quarter[size_t(v)] = float(v) / 4.0f;
  struct Case {
    const char* why;
    int16_t method;
    Row in;   // RGB pixels
    Row out;  // derived by hand
  };
  const Case cases[] = {
      {"nearest nodes",
       kNearest,
       {0, 0, 0, 0, 8, 12, 16, 0, 4, 9, 6, 0},  // nodes (0,0,0), (2,3,4), (1,2,2)
       {1, 2, 3, 0, 101, 152, 203, 0, 51, 102, 103, 0}},
      {"trilinear on a linear grid reproduces it",
       kTrilinear,
       {1, 6, 11, 0},  // positions (0.25, 1.5, 2.75): 13.5, 77, 140.5
       {13, 77, 140, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    int32_t width = int32_t(c.in.size() / 4);
    QVF* op = Lookup(Source(width, QVPIXTYP(3), HURGB, {c.in}), grid, quarter, quarter, quarter, c.method);
    ASSERT_NE(op, nullptr);
    EXPECT_EQ(PullRows(op, 1, c.out.size()), (Rows{c.out}));
    delete op;
  }

  // Products and squares are not linear: trilinear mixes the eight nodes around (1.25, 1.5, 0.75).
  Grid curved(3, 3, 2);
  curved.Fill([](int32_t i, int32_t j, int32_t k, float* node) {
    node[0] = float(64 * i * j * k);        // multilinear: 64 × 1.25 × 1.5 × 0.75 = 90
    node[1] = float(16 * i * i);            // 16 + 0.25 × (64 - 16) = 28
    node[2] = float(100 * k + 10 * j * j);  // 75 + (10 + 0.5 × 30) = 100
  });
  QVF* op =
      Lookup(Source(1, QVPIXTYP(3), HURGB, {{5, 6, 3, 0}}), curved, quarter, quarter, quarter, kTrilinear);
  ASSERT_NE(op, nullptr);
  EXPECT_EQ(PullRows(op, 1, 3), (Rows{{90, 28, 100}}));
  delete op;
}

TEST_F(ColourLookup, ComponentsAreTruncatedToTheirLowByte) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  Grid grid(2, 1, 1);
  const float first[3] = {300.7f, -1.5f, 255.99f};  // 300 & 255, -1 & 255, 255
  const float second[3] = {nan, 1e10f, -0.5f};      // no 32-bit value twice, then 0
  for (int c = 0; c < 3; ++c) {
    grid.Node(0, 0, 0)[c] = first[c];
    grid.Node(1, 0, 0)[c] = second[c];
  }
  std::vector<float> toNode(256, 0.0f);
  toNode[1] = 1.0f;
  std::vector<float> zero = Constant(0.0f);
  QVF* op =
      Lookup(Source(2, QVPIXTYP(3), HURGB, {{0, 0, 0, 0, 1, 0, 0, 0}}), grid, toNode, zero, zero, kNearest);
  ASSERT_NE(op, nullptr);
  EXPECT_EQ(PullRows(op, 1, 8), (Rows{{44, 255, 255, 0, 0, 0, 0, 0}}));
  delete op;
}

TEST_F(ColourLookup, PositionsOutsideTheGridStayAtItsEndNodes) {
  // Axis 0 has two nodes, 10 and 30; the grid is exactly that large.
  Grid grid(2, 1, 1);
  grid.Fill(
      [](int32_t i, int32_t, int32_t, float* node) { node[0] = node[1] = node[2] = float(10 + 20 * i); });
  std::vector<float> positions(256, 0.0f);
  const float tried[] = {
      -3.0f, 1.0f, 7.5f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
      -0.5f, 1.6f};
  for (size_t v = 0; v < std::size(tried); ++v) positions[v] = tried[v];
  Row in;
  for (size_t v = 0; v < std::size(tried); ++v) in.insert(in.end(), {uint8_t(v), 0, 0, 0});
  std::vector<float> zero = Constant(0.0f);
  struct Case {
    const char* why;
    int16_t method;
    std::vector<uint8_t> expected;  // component 0 of each pixel
  };
  const Case cases[] = {
      // Below: node 0; at or past the last node: the last node; not a number: node 0. Within the
      // first cell a negative fraction still mixes (10 - 0.5 × 20 = 0).
      {"trilinear", kTrilinear, {10, 30, 30, 10, 30, 0, 30}},
      // Rounded: -2.5, 1.5, 8, -, -, 0, 2.1.
      {"nearest", kNearest, {10, 30, 30, 10, 30, 10, 30}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    QVF* op = Lookup(Source(int32_t(std::size(tried)), QVPIXTYP(3), HURGB, {in}), grid, positions, zero, zero,
                     c.method);
    ASSERT_NE(op, nullptr);
    Rows rows = PullRows(op, 1, in.size());
    ASSERT_EQ(rows[0].size(), in.size());
    for (size_t x = 0; x < c.expected.size(); ++x) {
      SCOPED_TRACE(x);
      EXPECT_EQ(rows[0][4 * x], c.expected[x]);
    }
    delete op;
  }

  // A single node along every axis: trilinear mixing has no next node to read.
  Grid single(1, 1, 1);
  single.floats = {7.0f, 8.0f, 9.0f};
  std::vector<float> half = Constant(0.5f);
  QVF* op = Lookup(Source(1, QVPIXTYP(3), HURGB, {{1, 2, 3, 0}}), single, half, zero, half, kTrilinear);
  ASSERT_NE(op, nullptr);
  EXPECT_EQ(PullRows(op, 1, 3), (Rows{{7, 8, 9}}));
  delete op;
}

TEST_F(ColourLookup, InputsArriveAsRgbPixels) {
  // Bytes from 128 up go to node 1 of each axis; node (i, j, k) = (100i + 1, 100j + 2, 100k + 3).
  Grid grid(2, 2, 2);
  grid.Fill([](int32_t i, int32_t j, int32_t k, float* node) {
    node[0] = float(100 * i + 1);
    node[1] = float(100 * j + 2);
    node[2] = float(100 * k + 3);
  });
  std::vector<float> halves(256);
  for (int v = 0; v < 256; ++v) halves[size_t(v)] = v >= 128 ? 1.0f : 0.0f;
  struct Case {
    const char* why;
    RowTable* source;
    Row out;
  };
  const Case cases[] = {
      {"gray: three equal bands",
       Source(2, QVPIXTYP(2), HUGRAY, {{200, 3, 0, 0}}),
       {101, 102, 103, 0, 1, 2, 3, 0}},
      {"RGBA: the alpha band is dropped",
       Source(2, QVPIXTYP(4), HURGB, {{200, 0, 200, 9, 0, 255, 0, 255}}),
       {101, 2, 103, 0, 1, 102, 3, 0}},
      {"banded RGB is interleaved",
       new RowTable(2, QVPIXTYP(3), HURGB, {{{0, 255}}, {{255, 0}}, {{0, 0}}}),
       {1, 102, 3, 0, 101, 2, 3, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    QVF* op = Lookup(c.source, grid, halves, halves, halves, kNearest);
    ASSERT_NE(op, nullptr);
    EXPECT_EQ(op->PIXTYP(), 3);
    EXPECT_EQ(op->SIZE(), QVSIZE(2, 1));
    EXPECT_EQ(PullRows(op, 1, 8), (Rows{c.out}));
    delete op;
  }
  EXPECT_EQ(Log().destroyed, 3);
}

TEST_F(ColourLookup, RowsRewind) {
  Grid grid(2, 2, 2);
  // 40 (i + 2j + 4k) is linear, so mixing at 0.75 along every axis gives 40 × 5.25 = 210.
  grid.Fill([](int32_t i, int32_t j, int32_t k, float* node) {
    node[0] = node[1] = node[2] = float(40 * (i + 2 * j + 4 * k));
  });
  std::vector<float> unit = Constant(0.0f);
  unit[255] = 0.75f;
  Rows in = {{255, 255, 255, 0}, {0, 0, 0, 0}, {255, 0, 0, 0}};
  QVF* op = Lookup(Source(1, QVPIXTYP(3), HURGB, in), grid, unit, unit, unit, kTrilinear);
  ASSERT_NE(op, nullptr);
  EXPECT_EQ(op->ROWSREMAINING(), 3);
  Rows first = PullRows(op, 3, 3);
  EXPECT_EQ(first, (Rows{{210, 210, 210}, {0, 0, 0}, {30, 30, 30}}));
  EXPECT_EQ(PullRows(op, 1, 3), (Rows{first[0]})) << "a pull past the end starts over";
  op->RESTORE();
  EXPECT_EQ(PullRows(op, 3, 3), first);
  delete op;
  EXPECT_EQ(Log().destroyed, 1);
}

TEST_F(ColourLookup, RefusedRequestsLeaveTheInputToTheCaller) {
  Grid grid(2, 2, 2);
  std::vector<float> index = Constant(0.0f);
  const float* g = grid.floats.data();
  const float* t = index.data();
  const int32_t good[3] = {2, 2, 2};
  const int32_t none[3] = {2, 0, 2};
  const int32_t negative[3] = {2, 2, -1};
  const int32_t huge[3] = {65536, 65536, 2};  // 3 × 2^33 floats
  auto* input = Source(1, QVPIXTYP(3), HURGB, {{1, 2, 3, 0}});
  struct Case {
    const char* why;
    QVF* input;
    const float* grid;
    const int32_t* counts;
    const float* t0;
    const float* t2;
  };
  const Case cases[] = {
      {"no input", nullptr, g, good, t, t},
      {"no grid", input, nullptr, good, t, t},
      {"no counts", input, g, nullptr, t, t},
      {"no first index table", input, g, good, nullptr, t},
      {"no third index table", input, g, good, t, nullptr},
      {"an axis without nodes", input, g, none, t, t},
      {"a negative node count", input, g, negative, t, t},
      {"a grid past 32-bit offsets", input, g, huge, t, t},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(NEWQVFABCTOXYZ(c.input, c.grid, c.counts, c.t0, t, c.t2, kNearest), nullptr);
    EXPECT_EQ(Log().destroyed, 0);
  }
  delete input;
}

TEST_F(ColourLookup, ExhaustedMemoryLeavesTheInputToTheCaller) {
  platform::testing::ScriptedMessageBoxes boxes;  // every out-of-memory box answered Ignore
  Grid grid(2, 2, 2);
  grid.Fill([](int32_t i, int32_t, int32_t, float* node) { node[0] = node[1] = node[2] = float(9 * i); });
  std::vector<float> index = Constant(1.0f);
  int refused = 0, made = 0;
  for (long successes = 0; successes < 40; ++successes) {
    SCOPED_TRACE(successes);
    Log() = {};
    // Banded, so that connecting it needs a conversion stage of its own.
    auto* input = new RowTable(1, QVPIXTYP(3), HURGB, {{{1}}, {{2}}, {{3}}});
    platform::testing::HeapFailAfter(successes, 1);
    QVF* op = Lookup(input, grid, index, index, index, kNearest);
    platform::testing::HeapResetFaults();
    if (!op) {
      ++refused;
      EXPECT_EQ(Log().destroyed, 0);
      delete input;
      continue;
    }
    ++made;
    EXPECT_EQ(PullRows(op, 1, 3), (Rows{{9, 9, 9}}));
    delete op;
    EXPECT_EQ(Log().destroyed, 1);
  }
  EXPECT_GT(refused, 3);
  EXPECT_GT(made, 0);
}

}  // namespace
