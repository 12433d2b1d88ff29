// The mask operators: each row rule as a table of small cases, the outline filter against an
// eight-neighbour model over random masks (and again after RESTORE), rows of width 0, the
// checkerboard's phases, and the ownership of the inputs on every failure road under injected
// faults of both allocators.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <vector>

#include "canvas/maskfilters.h"
#include "canvastest.h"
#include "maskrows.h"
#include "platform/testing.h"

namespace {

using canvastest::CanvasTest;
using canvastest::Drain;
using canvastest::Grey;
using canvastest::Rgb;
using canvastest::Rgba;
using canvastest::TableRows;
using Bytes = std::vector<uint8_t>;

class Masks : public CanvasTest {};

// An operator over made-up inputs, or null (the test then fails).
struct RowCase {
  const char* why;
  // Inputs are built when the function is called, so each case makes its operator just before its
  // rows are drained.
  std::function<QVF*()> make;
  // Bytes a pixel of the operator's output, which may differ from its inputs; Drain uses it to cut
  // each row.
  int pixelBytes;
  Bytes expected;
};

// Both the member pointer and the arguments deduce Inputs, and the two must agree exactly. That is
// why callers cast each source to QVF*: a TableRows* would make the deduction conflict. A filter
// that fails to initialise is deleted and null comes back.
template <class F, class... Inputs>
QVF* Initialised(F* filter, HRESULT (F::*init)(Inputs...), Inputs... inputs) {
  if ((filter->*init)(inputs...) != S_OK) {
    delete filter;
    return nullptr;
  }
  return filter;
}

QVF* Edge(int w, int h, Bytes mask) { return Initialised(new EDGEFILTER(), &EDGEFILTER::INITIALIZE, (QVF*)Grey(w, h, mask)); }
// Both inputs are one row high and take their width from the alpha bytes, so the matte needs as
// many bytes as the alpha.
QVF* Matte(Bytes alpha, Bytes matte) {
  auto n = int32_t(alpha.size());
  return Initialised(new ALPHAMATTEFILTER(), &ALPHAMATTEFILTER::INITIALIZE, (QVF*)Grey(n, 1, alpha), (QVF*)Grey(n, 1, matte));
}
QVF* Normalise(Bytes rgba) {
  return Initialised(new NORMALIZEALPHA(), &NORMALIZEALPHA::INITIALIZE, (QVF*)Rgba(int32_t(rgba.size() / 4), 1, rgba));
}
QVF* Intersect(Bytes a, Bytes b, int16_t invert) {
  QVF* out = nullptr;
  auto n = int32_t(a.size());
  QVF* ga = Grey(n, 1, a);
  QVF* gb = Grey(n, 1, b);
  // After a failure the two sources still belong to the caller, so they are deleted here; after
  // success they go with the operator.
  if (NEWINTERSECTMASK(ga, gb, invert, &out) != S_OK) {
    delete ga;
    delete gb;
  }
  return out;
}
// With bits set, m holds packed bits, (n + 7) / 8 bytes for the row; otherwise it holds one byte a
// pixel.
QVF* Blend(Bytes a, Bytes b, Bytes m, bool bits) {
  auto n = int32_t(a.size() / 4);
  QVF* ma = bits ? (QVF*)new TableRows(n, 1, 1, HUBITONAL, m) : (QVF*)Grey(n, 1, m);
  return NEWQVFALPHAMATTEBLEND(Rgba(n, 1, a), Rgba(n, 1, b), ma);
}
// The image is the same opaque grey at every pixel and as wide as the key, so the zeroed pixels in
// the output show exactly where the key matched.
QVF* Chroma(QVF* key, int16_t index) {
  Bytes pixels;
  for (int32_t i = 0; i < key->SIZE().WIDTH(); ++i) pixels.insert(pixels.end(), {200, 200, 200, 255});
  QVF* image = Rgba(key->SIZE().WIDTH(), 1, pixels);
  QVF* out = nullptr;
  EXPECT_EQ(MAKECHROMAFILTER(image, key, index, 0, 255, 0, 10, 0, &out), S_OK);
  return out;
}
QVF* Board(int16_t x, int16_t y, uint16_t w, uint16_t h) {
  QVF* out = nullptr;
  // All four bytes of each colour are equal, so the expected bytes do not depend on the byte order
  // of the packed word.
  const RGBAPACKED first = 0x11111111u, second = 0x22222222u;
  EXPECT_EQ(NEWCHECKERBOARD(&out, x, y, w, h, 8, 8, first, second), S_OK);
  return out;
}
// Expected checkerboard bytes: 0x11 or 0x22 for each pixel by its square at (x0 + i, y0 + j).
Bytes BoardModel(int x0, int y0, int w, int h) {
  Bytes out;
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) {
      // The parity of the two square numbers picks the colour. From (3, 5) the first change comes
      // after 5 pixels across and 3 rows down, where the coordinates reach 8. Coordinates must not
      // be negative, because division rounds towards zero and would join the squares on both sides
      // of 0.
      uint8_t v = (((x0 + i) / 8 + (y0 + j) / 8) & 1) ? 0x22 : 0x11;
      out.insert(out.end(), 4, v);
    }
  return out;
}

TEST_F(Masks, EachOperatorFollowsItsRowRule) {
  // Some expected figures worked out: the matte takes alpha away, so 128 through 64 leaves about
  // 128 * 191 / 255 = 96. Normalising {100, 50, 200} under alpha 200 gives 100 * 255 / 200 = 127,
  // then 63 and 255, rounded down. A pixel with alpha 0 keeps its colours and still becomes
  // opaque.
  const RowCase cases[] = {
      {"outline of a 3x3 block: the border, not the middle", [] { return Edge(3, 3, Bytes(9, 255)); }, 1,
       {255, 255, 255, 255, 0, 255, 255, 255, 255}},
      {"a single set pixel is its own outline", [] { return Edge(3, 3, {0, 0, 0, 0, 9, 0, 0, 0, 0}); }, 1,
       {0, 0, 0, 0, 255, 0, 0, 0, 0}},
      {"matte: alpha 255 through matte 0, 255, 128; alpha 0", [] { return Matte({255, 255, 128, 0}, {0, 255, 64, 0}); },
       1, {255, 0, 96, 0}},
      {"XOR of bytes", [] {
         // XORFILTER is named as the template argument because INITIALIZE is taken from it while
         // the object is of a derived type; deduction from both would conflict.
         return Initialised<XORFILTER>(new XORU8_1FILTER(), &XORFILTER::INITIALIZE, (QVF*)Grey(3, 1, {0x0F, 0xAA, 7}),
                                       (QVF*)Grey(3, 1, {0xFF, 0x0F, 0}));
       },
       1, {0xF0, 0xA5, 7}},
      {"XOR of colours: mask 255 inverts and sets alpha, mask 0 passes", [] {
         // The colours are inverted, 10 ^ 255 = 245, but alpha 40 becomes 255 and not 40 ^ 255 =
         // 215.
         return Initialised<XORFILTER>(new XORU8_3FILTER(), &XORFILTER::INITIALIZE,
                                       (QVF*)Rgba(2, 1, {10, 20, 30, 40, 10, 20, 30, 40}), (QVF*)Grey(2, 1, {255, 0}));
       },
       4, {245, 235, 225, 255, 10, 20, 30, 40}},
      {"normalise divides by partial alpha and makes every pixel opaque",
       [] { return Normalise({100, 50, 200, 200, 9, 8, 7, 0, 200, 10, 10, 220, 1, 2, 3, 255}); }, 4,
       {127, 63, 255, 255, 9, 8, 7, 255, 231, 11, 11, 255, 1, 2, 3, 255}},
      {"normalise of one band is opaque throughout",
       [] { return Initialised(new NORMALIZEALPHA(), &NORMALIZEALPHA::INITIALIZE, (QVF*)Grey(3, 1, {0, 9, 200})); }, 1,
       {255, 255, 255}},
      {"blend at m = 128, 0 and 255", [] { return Blend(Bytes(12, 255), Bytes(12, 0), {128, 0, 255}, false); }, 4,
       {128, 128, 128, 128, 0, 0, 0, 0, 255, 255, 255, 255}},
      {"blend by a one-bit matte: A where the bit is set", [] {
         // The highest bit belongs to the first pixel: 0x40 has it clear, so pixel 0 comes from B,
         // and the next bit set, so pixel 1 comes from A.
         return Blend({1, 1, 1, 1, 2, 2, 2, 2}, {9, 9, 9, 9, 8, 8, 8, 8}, {0x40}, true);
       },
       4, {9, 9, 9, 9, 2, 2, 2, 2}},
      {"intersect: b 255 passes, 0 clears, 128 scales", [] { return Intersect({200, 200, 200}, {255, 0, 128}, 0); }, 1,
       {200, 0, 100}},
      {"intersect inverted: b 255 clears, 0 passes, 127 scales",
       [] { return Intersect({200, 200, 200}, {255, 0, 127}, 1); }, 1, {0, 200, 100}},
      {"colour key (0, 255, 0) within 10: in the sphere, outside it, outside the red bounds", [] {
         // The match is by distance in colour space: (5, 250, 5) lies at a squared distance of 75,
         // within 10 * 10. (8, 248, 8) lies at 177 and is kept, though no single channel is more
         // than 8 away. Red 11 is already past the bound by itself.
         return Chroma(Rgb(3, 1, {5, 250, 5, 0, 8, 248, 8, 0, 11, 255, 0, 0}), 0);
       },
       4, {0, 0, 0, 0, 200, 200, 200, 255, 200, 200, 200, 255}},
      {"index key compares the delivered byte", [] { return Chroma(Grey(3, 1, {7, 6, 7}), 7); }, 4,
       {0, 0, 0, 0, 200, 200, 200, 255, 0, 0, 0, 0}},
      {"checkerboard at (0, 0): switches after 8 pixels and after 8 rows", [] { return Board(0, 0, 20, 18); }, 4,
       BoardModel(0, 0, 20, 18)},
      {"checkerboard at (8, 0) starts with the second colour", [] { return Board(8, 0, 12, 10); }, 4,
       BoardModel(8, 0, 12, 10)},
      {"checkerboard at (3, 5) keeps the phases", [] { return Board(3, 5, 21, 20); }, 4, BoardModel(3, 5, 21, 20)},
  };
  for (const RowCase& c : cases) {
    SCOPED_TRACE(c.why);
    QVF* op = c.make();
    ASSERT_NE(op, nullptr);
    EXPECT_EQ(Drain(op, c.pixelBytes), c.expected);
    // A second pass after RESTORE gives the same rows.
    op->RESTORE();
    EXPECT_EQ(Drain(op, c.pixelBytes), c.expected);
    delete op;
  }
}

// The outline by the rule as stated: set, with a neighbour of the eight 0 or outside.
Bytes OutlineModel(int w, int h, const Bytes& m) {
  Bytes out(m.size(), 0);
  // Positions outside the mask read as 0, so a set pixel on the border of the picture is part of
  // the outline.
  auto at = [&](int x, int y) { return x < 0 || y < 0 || x >= w || y >= h ? 0 : m[size_t(y * w + x)]; };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (!at(x, y)) continue;
      bool edge = false;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
          if ((dx || dy) && !at(x + dx, y + dy)) edge = true;
      out[size_t(y * w + x)] = edge ? 255 : 0;
    }
  return out;
}

TEST_F(Masks, OutlineMatchesTheNeighbourModelOverRandomMasks) {
  // The seed is fixed, so a failing round comes back with the same mask on the next run.
  std::mt19937 random(17);
  for (int round = 0; round < 60; ++round) {
    // Sizes start at 1, which brings in masks of a single row or column, where every set pixel is
    // outline.
    int w = 1 + int(random() % 23), h = 1 + int(random() % 19);
    Bytes m(size_t(w * h));
    int density = int(random() % 100);
    // Set pixels take any value from 1 to 255, so the filter is held to testing for nonzero and
    // not for 255. Density 0 leaves the mask empty.
    for (auto& v : m) v = int(random() % 100) < density ? uint8_t(1 + random() % 255) : 0;
    SCOPED_TRACE(::testing::Message() << w << "x" << h << " density " << density);
    QVF* edge = Edge(w, h, m);
    ASSERT_NE(edge, nullptr);
    Bytes expected = OutlineModel(w, h, m);
    EXPECT_EQ(Drain(edge, 1), expected);
    // Half a pass, then a restart: the rows start over from the first.
    for (int y = 0; y < h / 2; ++y) edge->GETNEXTROW();
    // The restart may come with the filter part way down the mask, and rows it has already looked
    // at must not leak into the new pass.
    edge->RESTORE();
    EXPECT_EQ(Drain(edge, 1), expected);
    delete edge;
  }
}

TEST_F(Masks, EmptyWidthsAndSquaresAreHandled) {
  // Rows of width 0: the filter delivers them and makes no work rows.
  auto* edge = new EDGEFILTER();
  // The source has no bytes at all; TableRows skips its copy when a row is 0 bytes long.
  ASSERT_EQ(edge->INITIALIZE(Grey(0, 4, {})), S_OK);
  EXPECT_EQ(edge->work, nullptr);
  for (int y = 0; y < 4; ++y) EXPECT_NE(edge->GETNEXTROW(), nullptr);
  delete edge;
  // A square side of 0 would divide by zero.
  QVF* board = reinterpret_cast<QVF*>(1);
  const RGBAPACKED c = 0;
  EXPECT_EQ(NEWCHECKERBOARD(&board, 0, 0, 4, 4, 0, 8, c, c), E_NOTIMPL);
  // The pointer started as a nonzero value, so null here proves that the factory cleared it when
  // it refused.
  EXPECT_EQ(board, nullptr);
  EXPECT_EQ(NEWCHECKERBOARD(&board, 0, 0, 4, 4, 8, 0, c, c), E_NOTIMPL);
}

// ---- ownership under faults ----

// Each factory run once under the faults armed; every input it was handed must be destroyed
// exactly once, by the operator or (where the contract leaves it with the caller) by the test.
struct OwnershipCase {
  const char* why;
  // How many TableRows one run hands over, and so how far the destruction counter must move,
  // whether the run succeeds or fails.
  int inputs;
  // Makes the inputs, arms the faults, runs the factory; answers whether it succeeded. On
  // failure, caller-owned inputs are deleted.
  std::function<bool(const std::function<void()>& arm)> run;
};

// The inputs are made before arm() is called, here and in the other runners, so the fault falls on
// the factory or on the draining of rows and never on the inputs. This factory takes both inputs
// even when it fails, unlike the intersection and the blend.
bool RunChroma(int16_t soften, bool indexKey, const std::function<void()>& arm) {
  QVF* image = Rgba(6, 4, Bytes(96, 90));
  QVF* key = indexKey ? (QVF*)Grey(6, 4, Bytes(24, 3)) : (QVF*)Rgb(6, 4, Bytes(96, 3));
  QVF* out = nullptr;
  arm();
  if (MAKECHROMAFILTER(image, key, 3, 3, 3, 3, 4, soften, &out) != S_OK) return false;  // both deleted
  // Drain answers an empty vector when a row is missing, so an allocation failing while rows are
  // pulled also counts as a failed run. The operator exists by then and is deleted either way.
  bool ok = !Drain(out, 4).empty();
  delete out;
  return ok;
}

bool RunIntersect(int16_t invert, const std::function<void()>& arm) {
  QVF* a = Grey(5, 3, Bytes(15, 200));
  QVF* b = Grey(5, 3, Bytes(15, 100));
  QVF* out = nullptr;
  arm();
  // A failed factory leaves both inputs with the caller; deleting them here brings the count to
  // two.
  if (NEWINTERSECTMASK(a, b, invert, &out) != S_OK) {
    delete a;
    delete b;
    return false;
  }
  bool ok = !Drain(out, 1).empty();
  delete out;
  return ok;
}

bool RunBlend(bool bits, const std::function<void()>& arm) {
  QVF* a = Rgba(9, 2, Bytes(72, 200));
  QVF* b = Rgb(9, 2, Bytes(72, 10));  // converted on connection
  // Nine one-bit pixels fill two bytes a row, so two rows take 4 bytes; the grey matte takes 18.
  QVF* m = bits ? (QVF*)new TableRows(9, 2, 1, HUBITONAL, Bytes(4, 0xA5)) : (QVF*)Grey(9, 2, Bytes(18, 128));
  arm();
  QVF* out = NEWQVFALPHAMATTEBLEND(a, b, m);
  if (!out) {
    delete a;
    delete b;
    delete m;
    return false;
  }
  bool ok = !Drain(out, 4).empty();
  delete out;
  return ok;
}

// Runs a filter with one input, which belongs to the filter once INITIALIZE has been called. Just
// when no filter could be made does the input have to be deleted here.
template <class F>
bool RunConnectFirst(QVF* input, const std::function<void()>& arm) {
  arm();
  F* filter = new F();
  if (!filter) {
    delete input;
    return false;
  }
  HRESULT result = filter->INITIALIZE(input);
  // Pixel types from 3 upwards take four bytes a pixel and the smaller ones here one, as in
  // TableRows.
  bool ok = result == S_OK && !Drain(filter, filter->PIXTYP().code >= 3 ? 4 : 1).empty();
  delete filter;  // with its input, whatever INITIALIZE answered
  return ok;
}

bool RunMatte(const std::function<void()>& arm) {
  QVF* alpha = Rgba(4, 3, Bytes(48, 77));  // converted to grey on connection
  QVF* matte = Grey(4, 3, Bytes(12, 9));
  arm();
  auto* filter = new ALPHAMATTEFILTER();
  if (!filter || filter->INITIALIZE(alpha, matte) != S_OK) {
    // The filter may be null, which delete ignores. After a failed INITIALIZE the filter does not
    // own the inputs, so they are deleted separately.
    delete filter;
    delete alpha;
    delete matte;
    return false;
  }
  bool ok = !Drain(filter, 1).empty();
  delete filter;
  return ok;
}

bool RunXor(const std::function<void()>& arm) {
  QVF* image = Rgb(4, 3, Bytes(48, 77));
  QVF* mask = Rgba(4, 3, Bytes(48, 255));  // converted to grey on connection
  arm();
  auto* filter = new XORU8_3FILTER();
  if (!filter || filter->INITIALIZE(image, mask) != S_OK) {
    delete filter;
    delete image;
    delete mask;
    return false;
  }
  bool ok = !Drain(filter, 4).empty();
  delete filter;
  return ok;
}

TEST_F(Masks, EveryFailureRoadDestroysEachInputOnce) {
  const OwnershipCase cases[] = {
      {"colour key", 2, [](auto& arm) { return RunChroma(0, false, arm); }},
      {"colour key, softened", 2, [](auto& arm) { return RunChroma(2, false, arm); }},
      {"index key", 2, [](auto& arm) { return RunChroma(0, true, arm); }},
      {"intersection", 2, [](auto& arm) { return RunIntersect(0, arm); }},
      {"subtraction", 2, [](auto& arm) { return RunIntersect(1, arm); }},
      {"alpha blend", 3, [](auto& arm) { return RunBlend(false, arm); }},
      {"alpha blend by bits", 3, [](auto& arm) { return RunBlend(true, arm); }},
      {"matte", 2, [](auto& arm) { return RunMatte(arm); }},
      {"exclusive-or", 2, [](auto& arm) { return RunXor(arm); }},
      {"outline", 1, [](auto& arm) { return RunConnectFirst<EDGEFILTER>(Rgb(5, 5, Bytes(100, 1)), arm); }},
      {"normaliser", 1, [](auto& arm) { return RunConnectFirst<NORMALIZEALPHA>(Rgba(5, 5, Bytes(100, 1)), arm); }},
  };
  for (const OwnershipCase& c : cases) {
    for (int allocator = 0; allocator < 2; ++allocator) {
      bool passed = false;
      for (int32_t k = 0; k < 200 && !passed; ++k) {
        SCOPED_TRACE(::testing::Message() << c.why << (allocator ? " imaging heap" : " picture library") << " k " << k);
        // The counter runs on through the whole program, so each run is judged by the difference.
        int before = canvastest::tableRowsDestroyed;
        // The runner calls this once its inputs exist; k and allocator are captured by reference
        // and hold the values of the current round.
        auto arm = [&] {
          if (allocator)
            platform::testing::HeapFailAfter(k, 1000000);
          else
            canvas::testing::FailAfter(k);
        };
        passed = c.run(arm);
        // Both allocators are reset whichever was armed, so no fault is left over for the next
        // round.
        platform::testing::HeapResetFaults();
        canvas::testing::ResetFaults();
        // A smaller difference means an input leaked, a larger one that an input was destroyed
        // twice.
        ASSERT_EQ(canvastest::tableRowsDestroyed - before, c.inputs);
      }
      // Reaching k = 200 without a successful run fails the case, so the loop cannot end having
      // seen failures alone.
      EXPECT_TRUE(passed) << c.why;
    }
  }
}

}  // namespace
