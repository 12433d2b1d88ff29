// Mask selection: seed and border fills on small drawn fixtures (enclosed regions, corners, walls
// of either value, the changed rectangle, working rectangles cut at the edge, skipped seeds),
// seed, border and colour selections on random pictures across tiles against a plain flood-fill
// model, a selector that reads the mask itself, a long winding region, masks and selectors that
// cannot be used, span records all freed, and a fill that runs out of memory for its spans.
#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <string>
#include <vector>

#include "platform/testing.h"
#include "qv/qvpixsel.h"
#include "qv/qvseedfill.h"
#include "selectimages.h"

namespace {

using selectimages::MakeImage;
using selectimages::Pixels;
using Art = std::vector<std::string>;

// Fixture for the mask tests. It adds only the removal of injected heap failures to what the
// library fixture does.
class MaskSelection : public imagemodel::Library {
 protected:
  void TearDown() override {
    // Runs before the base teardown, because a test that stops at a failed ASSERT can leave
    // failures armed, and the library would then shut down with its allocations failing.
    platform::testing::HeapResetFaults();
    imagemodel::Library::TearDown();
  }
};

const uint8_t kZero = 0;

// A gray picture whose level-0 pixels a selector takes, and the selector.
QVPIXSEL* ZeroSelector(const QVIMG& picture) { return NEWQVPIXSELGRAY(picture, &kZero, 1, 0.0, 1); }

// ---- the model: a plain 4-connected flood fill over arrays ----

struct Bounds {
  // All four limits are inclusive, so a one-pixel rectangle has x0 == x1 and y0 == y1.
  int32_t x0, x1, y0, y1;
};

// Smallest rectangle around the pixels added so far, with inclusive edges. While any is false the
// four edges mean nothing, which tells an empty box from one holding just pixel (0, 0).
struct Box {
  bool any = false;
  int32_t left = 0, right = 0, top = 0, bottom = 0;
  void Add(int32_t x, int32_t y) {
    if (!any) {
      any = true;
      left = right = x;
      top = bottom = y;
    }
    left = std::min(left, x);
    right = std::max(right, x);
    top = std::min(top, y);
    bottom = std::max(bottom, y);
  }
};

// Reference for the fills, kept simple enough to check by eye. Both arrays are row-major and hold
// 0 or 1, and changed gathers over successive Fill calls, so several seeds give one joined
// rectangle.
struct Model {
  int32_t width, height;
  std::vector<uint8_t> mask;      // [y * width + x]
  std::vector<uint8_t> selected;  // what the selector takes
  Box changed;

  // The rectangle is tested before the index is formed, so seeds outside it never touch the
  // arrays. A pixel that already holds v counts as a wall, which also makes the mask serve as the
  // record of visited pixels.
  bool Fillable(const Bounds& b, int32_t v, int64_t x, int64_t y) const {
    if (x < b.x0 || x > b.x1 || y < b.y0 || y > b.y1) return false;
    size_t i = size_t(y * width + x);
    return selected[i] && mask[i] != v;
  }
  // Fills the 4-connected region around one seed with v, or does nothing if the seed itself is not
  // fillable. The explicit stack avoids recursion, and the order in which pixels are popped does
  // not affect the result.
  void Fill(const Bounds& b, int32_t v, int64_t sx, int64_t sy) {
    if (!Fillable(b, v, sx, sy)) return;
    std::vector<std::pair<int32_t, int32_t>> pending{{int32_t(sx), int32_t(sy)}};
    // Pixels are set when they are pushed, not when they are popped. Fillable then rejects them
    // for their other neighbours, so a pixel enters the stack at most once and the loop ends.
    mask[size_t(sy * width + sx)] = uint8_t(v);
    while (!pending.empty()) {
      auto [x, y] = pending.back();
      pending.pop_back();
      changed.Add(x, y);
      const int32_t dx[] = {1, -1, 0, 0}, dy[] = {0, 0, 1, -1};
      for (int k = 0; k < 4; ++k)
        if (Fillable(b, v, x + dx[k], y + dy[k])) {
          mask[size_t((y + dy[k]) * width + x + dx[k])] = uint8_t(v);
          pending.push_back({x + dx[k], y + dy[k]});
        }
    }
  }
  // The working rectangle: size (0, 0) the whole mask, cut at the far edges.
  Bounds Working(QVSIZE size, QVSIZE origin) const {
    // Only the far edges are cut, so origin must not be negative here. On a 100 x 41 mask, size
    // (40, 60) at (70, 10) gives columns 70 to min(109, 99) = 99 and rows 10 to min(69, 40) = 40.
    if (size == QVSIZE(0, 0)) size = QVSIZE(width, height);
    return {origin.first, std::min(origin.first + size.first - 1, width - 1), origin.second,
            std::min(origin.second + size.second - 1, height - 1)};
  }
};

// Joins the rows in the order of Model::mask, index y * width + x, so the two vectors can be
// compared directly.
std::vector<uint8_t> Flat(const QVIMG& image) {
  std::vector<uint8_t> out;
  for (const auto& row : Pixels(image))
    for (uint32_t v : row) out.push_back(uint8_t(v));
  return out;
}

// Checks the rectangle a selection hands back through size and origin. Box edges are inclusive,
// hence the + 1: columns 2 to 6 are reported as a width of 5. With no change the size must be (0,
// 0).
void ExpectReport(const Box& box, QVSIZE size, QVSIZE origin, QVSIZE originBefore) {
  if (!box.any) {
    EXPECT_EQ(size, QVSIZE(0, 0));
    EXPECT_EQ(origin, originBefore) << "origin stays when nothing changed";
    return;
  }
  EXPECT_EQ(size, QVSIZE(box.right - box.left + 1, box.bottom - box.top + 1));
  EXPECT_EQ(origin, QVSIZE(box.left, box.top));
}

// ---- drawn fixtures ----

// '.' selected and clear, '#' not selected and clear, 'x' selected and set, 'X' not selected and set.
QVIMG PictureOf(const Art& art, QVSIZE tile = QVSIZEANY) {
  // The width comes from the first string, so all strings of a drawing must have the same length.
  // Level 255 is what ZeroSelector leaves out.
  return MakeImage(int32_t(art[0].size()), int32_t(art.size()), 2, tile, [&](int32_t x, int32_t y) {
    char c = art[size_t(y)][size_t(x)];
    return uint32_t(c == '#' || c == 'X' ? 255 : 0);
  });
}
// Reads the same drawing as PictureOf but looks only at whether a pixel is set, so one drawing
// describes both the picture and the starting mask.
QVIMG MaskOf(const Art& art, QVSIZE tile = QVSIZEANY) {
  return MakeImage(int32_t(art[0].size()), int32_t(art.size()), 1, tile, [&](int32_t x, int32_t y) {
    char c = art[size_t(y)][size_t(x)];
    return uint32_t(c == 'x' || c == 'X');
  });
}
// Shows set pixels as '1' and clear ones as '0'. The mask knows nothing of selection, so expected
// results are written in these two characters and not in those of the drawings.
Art ArtOf(const QVIMG& mask) {
  Art out;
  for (const auto& row : Pixels(mask)) {
    std::string line;
    for (uint32_t v : row) line += v ? '1' : '0';
    out.push_back(line);
  }
  return out;
}

// Runs SEEDSELECT on each drawing and checks the whole mask, not just the filled part, so a fill
// that leaks past a wall or the rectangle shows up.
TEST_F(MaskSelection, SeedSelectOnDrawnFixtures) {
  struct Case {
    const char* why;
    Art art;
    std::vector<QVSIZE> seeds;
    bool border;  // count 0
    int32_t value;
    // The working rectangle passed in. The call overwrites both values with the changed rectangle,
    // which is compared with the last pair of fields.
    QVSIZE size, origin;
    Art expected;
    QVSIZE changedSize, changedOrigin;
  };
  // The expected rectangles can be worked out by hand. Size (8, 6) at (-3, -2) spans columns -3 to
  // 4 and rows -2 to 3, of which the mask has columns 0 to 4 and rows 0 to 3, hence (5, 4) at (0,
  // 0). Where seeds fill separate regions, the report is the box around all of them, including
  // untouched pixels between.
  const Case cases[] = {
      {"the border fills the background that touches it, not the enclosed hole",
       {"........", ".######.", ".#....#.", ".#.##.#.", ".#....#.", ".######.", "........"},
       {},
       true,
       1,
       {0, 0},
       {0, 0},
       {"11111111", "10000001", "10000001", "10000001", "10000001", "10000001", "11111111"},
       {8, 7},
       {0, 0}},
      {"no passage between pixels that touch at a corner",
       {"..##", "..##", "##..", "##.."},
       {{0, 0}},
       false,
       1,
       {0, 0},
       {0, 0},
       {"1100", "1100", "0000", "0000"},
       {2, 2},
       {0, 0}},
      {"nor the other way round",
       {"##..", "##..", "..##", "..##"},
       {{3, 0}},
       false,
       1,
       {0, 0},
       {0, 0},
       {"0011", "0011", "0000", "0000"},
       {2, 2},
       {2, 0}},
      {"set mask pixels are walls for a fill of 1",
       {"...x....", "...x....", "...x...."},
       {{0, 1}},
       false,
       1,
       {0, 0},
       {0, 0},
       {"11110000", "11110000", "11110000"},
       {3, 3},
       {0, 0}},
      {"clear mask pixels are walls for a fill of 0",
       {"xxx.xxxx", "xxx.xxxx", "xxx.xxxx"},
       {{0, 1}},
       false,
       0,
       {0, 0},
       {0, 0},
       {"00001111", "00001111", "00001111"},
       {3, 3},
       {0, 0}},
      {"a seed already set changes nothing and reports (0, 0)",
       {"..x..", "....."},
       {{2, 0}},
       false,
       1,
       {5, 2},
       {0, 0},
       {"00100", "00000"},
       {0, 0},
       {0, 0}},
      {"one pixel at (5, 7) in a rectangle from (2, 3)",
       {"############", "############", "############", "############", "############", "############",
        "############", "#####.######", "############", "############"},
       {{5, 7}},
       false,
       1,
       {10, 7},
       {2, 3},
       {"000000000000", "000000000000", "000000000000", "000000000000", "000000000000", "000000000000",
        "000000000000", "000001000000", "000000000000", "000000000000"},
       {1, 1},
       {5, 7}},
      {"the working rectangle bounds the fill",
       {"..........", "..........", "..........", "..........", ".........."},
       {{4, 2}},
       false,
       1,
       {5, 3},
       {2, 1},
       {"0000000000", "0011111000", "0011111000", "0011111000", "0000000000"},
       {5, 3},
       {2, 1}},
      {"a rectangle past the far edges is cut there",
       {"..........", "..........", "..........", "..........", ".........."},
       {{7, 4}},
       false,
       1,
       {50, 50},
       {6, 3},
       {"0000000000", "0000000000", "0000000000", "0000001111", "0000001111"},
       {4, 2},
       {6, 3}},
      {"a rectangle at negative coordinates reaches only the mask's own pixels",
       {"..........", "..........", "..........", "..........", ".........."},
       {{1, 1}},
       false,
       1,
       {8, 6},
       {-3, -2},
       {"1111100000", "1111100000", "1111100000", "1111100000", "0000000000"},
       {5, 4},
       {0, 0}},
      {"seeds outside the rectangle, at negative coordinates or not selected are skipped",
       {"..........", "...#......", "..........", ".........."},
       {{0, 0}, {-1, 2}, {4, -5}, {INT32_MIN, 1}, {3, 1}, {9, 3}},
       false,
       1,
       {5, 3},
       {2, 0},
       {"0000000000", "0000000000", "0000000000", "0000000000"},
       {0, 0},
       {2, 0}},
      {"several seeds join their changed rectangles",
       {"..#.....", "..#.....", "###..###", ".....#..", ".....#.."},
       {{0, 0}, {1, 1}, {7, 4}},
       false,
       1,
       {0, 0},
       {0, 0},
       {"11000000", "11000000", "00000000", "00000011", "00000011"},
       {8, 5},
       {0, 0}},
      {"a value of 2 fills as 1",
       {"...", ".#.", "..."},
       {{0, 0}},
       false,
       2,
       {0, 0},
       {0, 0},
       {"111", "101", "111"},
       {3, 3},
       {0, 0}},
      {"the border of a one-row rectangle",
       {"....", "..#.", "...."},
       {},
       true,
       1,
       {3, 1},
       {0, 1},
       {"0000", "1100", "0000"},
       {2, 1},
       {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    QVIMG picture = PictureOf(c.art);
    QVIMG mask = MaskOf(c.art);
    QVPIXSEL* selector = ZeroSelector(picture);
    ASSERT_NE(selector, nullptr);
    // Copies, since SEEDSELECT writes its report into these variables and the case table is const.
    QVSIZE size = c.size, origin = c.origin;
    // A count of 0 asks for the border fill. The pointer is null there because the border cases
    // list no seeds.
    mask->SEEDSELECT(c.seeds.empty() ? nullptr : c.seeds.data(), c.border ? 0 : int32_t(c.seeds.size()),
                     selector, c.value, size, origin);
    EXPECT_EQ(ArtOf(mask), c.expected);
    EXPECT_EQ(size, c.changedSize);
    EXPECT_EQ(origin, c.changedOrigin);
    delete selector;
  }
}

// ---- random pictures against the model ----

struct Scene {
  QVIMG picture, mask;
  // Holds the same starting state as the two images, so the model and the library can fill
  // separately and be compared afterwards.
  Model model;
};

// A picture whose selected pixels (level 0) form tangled regions, over a mask with sparse pixels
// of the other value, both in several tiles.
Scene RandomScene(uint32_t seed, int32_t width, int32_t height, int32_t value) {
  // The raw generator output is fixed by the C++ standard, and taking it modulo 100 avoids the
  // library-defined distributions, so a given seed draws the same scene everywhere.
  std::mt19937 random(seed);
  Scene s{QVIMG(), QVIMG(), {width, height, {}, {}, {}}};
  for (int32_t i = 0; i < width * height; ++i) {
    s.model.selected.push_back(random() % 100 < 62 ? 1 : 0);
    // About 6 in 100 mask pixels already hold the fill value and act as walls. The rest hold the
    // opposite value and can be filled where the picture is selected.
    s.model.mask.push_back(uint8_t(random() % 100 < 6 ? value : 1 - value));
  }
  // The picture uses 16 x 16 tiles and the mask 32 x 8, so their tile edges fall in different
  // places and a run of pixels can cross one without crossing the other.
  s.picture = MakeImage(width, height, 2, QVSIZE(16, 16), [&](int32_t x, int32_t y) {
    return s.model.selected[size_t(y * width + x)] ? 0u : 200u;
  });
  s.mask = MakeImage(width, height, 1, QVSIZE(32, 8),
                     [&](int32_t x, int32_t y) { return uint32_t(s.model.mask[size_t(y * width + x)]); });
  return s;
}

TEST_F(MaskSelection, SeedAndBorderSelectionsMatchTheFloodFillModel) {
  const int32_t W = 100, H = 41;
  struct Rect {
    QVSIZE size, origin;
  };
  // The whole mask, a rectangle inside it, and one that runs past both far edges and is cut to 30
  // x 31 pixels.
  const Rect rects[] = {{{0, 0}, {0, 0}}, {{90, 35}, {3, 2}}, {{40, 60}, {70, 10}}};
  for (uint32_t round = 0; round < 12; ++round)
    for (const Rect& r : rects)
      for (bool border : {false, true}) {
        // Alternates between clearing and setting, so pixels of either value get to be the walls.
        const int32_t value = int32_t(round % 2);
        SCOPED_TRACE(testing::Message() << "round " << round << " rect " << r.origin.first << ","
                                        << r.origin.second << (border ? " border" : " seeds"));
        Scene s = RandomScene(round, W, H, value);
        std::mt19937 random(round + 100);
        std::vector<QVSIZE> seeds;
        for (int k = 0; k < 6; ++k) seeds.push_back(QVSIZE(int32_t(random() % W), int32_t(random() % H)));
        // One seed lies left of the mask and one right of it, at column 102 of 100. Both must be
        // skipped without disturbing the others.
        seeds.push_back(QVSIZE(-4, 3));
        seeds.push_back(QVSIZE(W + 2, 3));

        const Bounds b = s.model.Working(r.size, r.origin);
        if (border) {
          // The model of a border fill seeds every pixel on the four sides. Corners are tried
          // twice, but the second try finds them set and does nothing. The order of the sides does
          // not matter, as the result is the union of the regions that touch them.
          for (int32_t x = b.x0; x <= b.x1; ++x) {
            s.model.Fill(b, value, x, b.y0);
            s.model.Fill(b, value, x, b.y1);
          }
          for (int32_t y = b.y0; y <= b.y1; ++y) {
            s.model.Fill(b, value, b.x0, y);
            s.model.Fill(b, value, b.x1, y);
          }
        } else {
          for (QVSIZE p : seeds) s.model.Fill(b, value, p.first, p.second);
        }

        QVPIXSEL* selector = ZeroSelector(s.picture);
        ASSERT_NE(selector, nullptr);
        QVSIZE size = r.size, origin = r.origin;
        // The seed pointer stays valid in the border rounds too, so this also checks that the
        // count alone picks the kind of fill.
        s.mask->SEEDSELECT(seeds.data(), border ? 0 : int32_t(seeds.size()), selector, value, size, origin);
        delete selector;
        ASSERT_EQ(Flat(s.mask), s.model.mask);
        ExpectReport(s.model.changed, size, origin, r.origin);
      }
}

// Each source pixel equal to value becomes a seed at its own position plus offset. The model does
// this literally, pixel by pixel, and the library must reach the same mask and the same report.
TEST_F(MaskSelection, ColorSelectSeedsFromTheSourcePixelsThatHaveTheValue) {
  const int32_t W = 100, H = 41;
  struct Placement {
    const char* why;
    QVSIZE sourceSize, offset, size, origin;
  };
  // The offsets push parts of the source off the mask. At (80, 30) a 45 x 30 source covers columns
  // 80 to 124 and rows 30 to 59, so only its first 20 columns and 11 rows land on the 100 x 41
  // mask.
  const Placement placements[] = {
      {"inside", {37, 23}, {5, 4}, {0, 0}, {0, 0}},
      {"off the top left", {45, 30}, {-9, -3}, {0, 0}, {0, 0}},
      {"past the bottom right", {45, 30}, {80, 30}, {0, 0}, {0, 0}},
      {"larger than the mask, in a working rectangle", {130, 50}, {-13, -5}, {60, 30}, {20, 6}},
  };
  for (uint32_t round = 0; round < 6; ++round)
    for (const Placement& p : placements) {
      const int32_t value = int32_t(round % 2);
      SCOPED_TRACE(testing::Message() << p.why << ", round " << round);
      Scene s = RandomScene(round + 50, W, H, value);
      std::mt19937 random(round + 7);
      const int32_t sw = p.sourceSize.first, sh = p.sourceSize.second;
      std::vector<uint8_t> bits;
      // Makes about 4 in 100 source pixels equal to value, whichever it is. For value 1 a draw
      // below 4 gives a 1; for value 0 the comparison flips, so a draw below 4 gives a 0 and the
      // others give 1.
      for (int32_t i = 0; i < sw * sh; ++i) bits.push_back(uint8_t((random() % 100 < 4) == (value == 1)));
      QVIMG source = MakeImage(sw, sh, 1, QVSIZE(32, 16),
                               [&](int32_t x, int32_t y) { return uint32_t(bits[size_t(y * sw + x)]); });

      const Bounds b = s.model.Working(p.size, p.origin);
      // Seeds that fall outside the working rectangle need no test here, because Fill rejects them
      // before it indexes its arrays.
      for (int32_t y = 0; y < sh; ++y)
        for (int32_t x = 0; x < sw; ++x)
          if (bits[size_t(y * sw + x)] == value)
            s.model.Fill(b, value, p.offset.first + x, p.offset.second + y);

      QVPIXSEL* selector = ZeroSelector(s.picture);
      ASSERT_NE(selector, nullptr);
      QVSIZE size = p.size, origin = p.origin;
      s.mask->COLORSELECT(source, p.offset, selector, value, size, origin);
      delete selector;
      ASSERT_EQ(Flat(s.mask), s.model.mask);
      // Guards against an empty comparison: if no seed were fillable, the model and the mask would
      // agree without any filling being tested.
      EXPECT_TRUE(s.model.changed.any) << "the placement seeds something";
      ExpectReport(s.model.changed, size, origin, p.origin);
    }
}

// The fill changes the very pixels the selector looks at, so the answer for a pixel turns from
// selected to not selected once it has been set.
TEST_F(MaskSelection, ASelectorMayReadTheMaskItself) {
  std::mt19937 random(11);
  const int32_t W = 70, H = 30;
  Model model{W, H, {}, {}, {}};
  for (int32_t i = 0; i < W * H; ++i) model.mask.push_back(random() % 100 < 40 ? 1 : 0);
  // Taken from the mask before the fill and not updated afterwards. The model still agrees with a
  // live selector, since Fillable refuses pixels already set to 1 whatever this array says.
  for (uint8_t m : model.mask) model.selected.push_back(m == 0);
  QVIMG mask = MakeImage(W, H, 1, QVSIZE(32, 8),
                         [&](int32_t x, int32_t y) { return uint32_t(model.mask[size_t(y * W + x)]); });
  QVPIXSEL* clear = NEWQVPIXSELBITONAL(mask, 0);
  ASSERT_NE(clear, nullptr);
  // (69, 29) is the last pixel of the 70 x 30 mask. Seeds that start on a set pixel add nothing in
  // the model or in the mask.
  const QVSIZE seeds[] = {{3, 3}, {40, 20}, {69, 29}, {10, 25}};
  const Bounds b = model.Working(QVSIZE(0, 0), QVSIZE(0, 0));
  for (QVSIZE p : seeds) model.Fill(b, 1, p.first, p.second);
  QVSIZE size(0, 0), origin(0, 0);
  mask->SEEDSELECT(seeds, 4, clear, 1, size, origin);
  delete clear;
  EXPECT_EQ(Flat(mask), model.mask);
  ExpectReport(model.changed, size, origin, QVSIZE(0, 0));
}

TEST_F(MaskSelection, ALongWindingRegionIsFilledWithoutDeepening) {
  // Vertical walls every other column with a gap alternately at the bottom and at the top: one
  // corridor that winds through the whole picture.
  const int32_t W = 1023, H = 600;
  // Even columns are open. Column 1 has x / 2 = 0 and is open only in the last row, column 3 has x
  // / 2 = 1 and is open only in row 0, and so on in turn. The corridor is 512 * 600 + 511 = 307711
  // pixels long, so a fill that recursed along it could exhaust the stack.
  auto wall = [](int32_t x, int32_t y) {
    if (x % 2 == 0) return false;
    return (x / 2) % 2 == 0 ? y != H - 1 : y != 0;
  };
  QVIMG picture = MakeImage(W, H, 2, QVSIZEANY, [&](int32_t x, int32_t y) { return wall(x, y) ? 255u : 0u; });
  QVIMG mask = MakeImage(W, H, 1, QVSIZEANY, [](int32_t, int32_t) { return 0u; });
  QVPIXSEL* selector = ZeroSelector(picture);
  ASSERT_NE(selector, nullptr);
  const QVSIZE seed(0, 0);
  QVSIZE size(0, 0), origin(0, 0);
  mask->SEEDSELECT(&seed, 1, selector, 1, size, origin);
  delete selector;
  // The last column is open and lies at the far end of the corridor, so the full width is reported
  // only if the fill got all the way through.
  EXPECT_EQ(size, QVSIZE(W, H));
  EXPECT_EQ(origin, QVSIZE(0, 0));
  // Counts mismatches instead of expecting each pixel, which could print up to 613800 failures.
  int wrong = 0;
  auto pixels = Pixels(mask);
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x)
      if (pixels[size_t(y)][size_t(x)] != uint32_t(!wall(x, y))) ++wrong;
  EXPECT_EQ(wrong, 0);
}

// ---- what cannot be used ----

TEST_F(MaskSelection, UnusableMasksSourcesSelectorsAndSeedsChangeNothing) {
  // Every pixel is selected and clear, so a fill of 1 that wrongly went ahead would show in the
  // mask.
  const Art art = {"....", "...."};
  QVIMG picture = PictureOf(art);
  QVIMG mask = MaskOf(art);
  QVIMG grayMask = PictureOf(art);
  QVPIXSEL* selector = ZeroSelector(picture);
  ASSERT_NE(selector, nullptr);
  const QVSIZE seed(1, 1);
  struct Case {
    const char* why;
    std::function<void(QVSIZE&, QVSIZE&)> run;
  };
  const Case cases[] = {
      {"a mask without tiles",
       [&](QVSIZE& s, QVSIZE& o) { QVIMGNULL->SEEDSELECT(&seed, 1, selector, 1, s, o); }},
      {"a mask without tiles, border",
       [&](QVSIZE& s, QVSIZE& o) { QVIMGNULL->SEEDSELECT(nullptr, 0, selector, 1, s, o); }},
      {"colour selection on a mask without tiles",
       [&](QVSIZE& s, QVSIZE& o) { QVIMGNULL->COLORSELECT(mask, QVSIZE(0, 0), selector, 0, s, o); }},
      {"an 8-bit mask", [&](QVSIZE& s, QVSIZE& o) { grayMask->SEEDSELECT(&seed, 1, selector, 1, s, o); }},
      {"no selector", [&](QVSIZE& s, QVSIZE& o) { mask->SEEDSELECT(&seed, 1, nullptr, 1, s, o); }},
      {"no seeds but a count",
       [&](QVSIZE& s, QVSIZE& o) { mask->SEEDSELECT(nullptr, 3, selector, 1, s, o); }},
      {"a negative count", [&](QVSIZE& s, QVSIZE& o) { mask->SEEDSELECT(&seed, -1, selector, 1, s, o); }},
      {"a source without tiles",
       [&](QVSIZE& s, QVSIZE& o) { mask->COLORSELECT(QVIMGNULL, QVSIZE(0, 0), selector, 0, s, o); }},
      {"an 8-bit source",
       [&](QVSIZE& s, QVSIZE& o) { mask->COLORSELECT(picture, QVSIZE(0, 0), selector, 0, s, o); }},
      {"a negative working size",
       [&](QVSIZE& s, QVSIZE& o) {
         // Replaces the usable size set by the loop below, so that the rectangle is the only bad
         // argument of this call.
         s = QVSIZE(-5, -5);
         mask->SEEDSELECT(nullptr, 0, selector, 1, s, o);
       }},
      {"QVSEEDFILL without an accessor",
       [&](QVSIZE& s, QVSIZE& o) { QVSEEDFILL(nullptr, seed, selector, 1, s, o); }},
  };
  // Taken once the images, the selector and the case table exist, so each refused call must leave
  // the heap with exactly this many blocks.
  const size_t blocks = platform::testing::HeapBlocksInUse();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // The size starts out nonzero, so finding (0, 0) afterwards proves that the refused call wrote
    // its report.
    QVSIZE size(4, 2), origin(0, 0);
    c.run(size, origin);
    EXPECT_EQ(size, QVSIZE(0, 0));
    EXPECT_EQ(origin, QVSIZE(0, 0));
    EXPECT_EQ(ArtOf(mask), (Art{"0000", "0000"}));
    EXPECT_EQ(platform::testing::HeapBlocksInUse(), blocks);
  }
  delete selector;
}

// ---- memory ----

TEST_F(MaskSelection, EverySpanRecordIsFreed) {
  Scene s = RandomScene(5, 100, 41, 1);
  // Counted before the selector is made, so the final comparison covers the selector's own blocks
  // as well as whatever the fill allocated.
  const size_t blocks = platform::testing::HeapBlocksInUse();
  QVPIXSEL* selector = ZeroSelector(s.picture);
  ASSERT_NE(selector, nullptr);
  QVSIZE size(0, 0), origin(0, 0);
  s.mask->SEEDSELECT(nullptr, 0, selector, 1, size, origin);
  // Without a change the fill might have allocated nothing, and the equal block counts below would
  // prove little.
  EXPECT_NE(size, QVSIZE(0, 0)) << "the border fill changed pixels";
  delete selector;
  EXPECT_EQ(platform::testing::HeapBlocksInUse(), blocks);
}

TEST_F(MaskSelection, AFillWithoutMemoryForSpansStopsAtTheSeedRowAndReportsIt) {
  QVIMG picture = MakeImage(64, 8, 2, QVSIZEFULL, [](int32_t, int32_t) { return 0u; });
  QVIMG mask = MakeImage(64, 8, 1, QVSIZEFULL, [](int32_t, int32_t) { return 0u; });
  QVPIXSEL* selector = ZeroSelector(picture);
  QVIMGACCESS* accessor = mask->NEWWRITEACCESS(QVSIZE(0, 0), 0);
  ASSERT_NE(selector, nullptr);
  ASSERT_NE(accessor, nullptr);
  // Both single tiles locked before memory runs out.
  ASSERT_NE(accessor->LOCATE(0, 0), nullptr);
  ASSERT_EQ(selector->SELECT(0, 0), 1);

  QVSIZE size(64, 8), origin(0, 0);
  // A number far larger than the fill can use up, so no allocation it makes succeeds, including
  // repeated attempts.
  platform::testing::HeapFailNext(1000000);
  QVSEEDFILL(accessor, QVSIZE(10, 3), selector, 1, size, origin);
  // Ends the failures before the checks, which need memory of their own for strings and pixel
  // tables.
  platform::testing::HeapResetFaults();
  // Row 3 is selected and clear from end to end, so the run around column 10 covers columns 0 to
  // 63 and is written. Rows 2 and 4 are never reached, and the report must match what was really
  // changed: 64 x 1 at (0, 3).
  EXPECT_EQ(size, QVSIZE(64, 1));
  EXPECT_EQ(origin, QVSIZE(0, 3));
  delete accessor;
  delete selector;
  Art expected(8, std::string(64, '0'));
  expected[3] = std::string(64, '1');
  EXPECT_EQ(ArtOf(mask), expected);

  // A seed that is not fillable changes nothing.
  selector = ZeroSelector(picture);
  accessor = mask->NEWWRITEACCESS(QVSIZE(0, 0), 0);
  // The first fill left its report in these variables, so the working rectangle has to be set
  // again. The seed (5, 3) lies in the row just filled and already holds 1, so nothing can change.
  size = QVSIZE(64, 8);
  origin = QVSIZE(0, 0);
  QVSEEDFILL(accessor, QVSIZE(5, 3), selector, 1, size, origin);
  EXPECT_EQ(size, QVSIZE(0, 0));
  EXPECT_EQ(origin, QVSIZE(0, 0));
  delete accessor;
  delete selector;
}

}  // namespace
