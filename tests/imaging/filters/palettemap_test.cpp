// Palette mapping with error diffusion: the nearest-entry search (ties, the coarse-cell
// neighbourhood, an empty palette), the four error shares and where the margins' shares land, the
// operator against a small model of its definition over random pixels (also past a rewind, which
// keeps the carried errors and the caches), refused rows, and readers short of memory.
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <vector>

#include "../rowtable.h"
#include "leakcheck.h"
#include "platform/testing.h"
#include "qv/qvpalettemap.h"

namespace {

using testing_rows::Log;
using testing_rows::PullRows;
using testing_rows::Row;
using testing_rows::Rows;
using testing_rows::Source;

using Colour = std::array<int32_t, 3>;

HUSPACE Palette(const std::vector<Colour>& colours, int32_t first) {
  std::vector<HURGB8> entries;
  for (const Colour& c : colours)
    entries.push_back(HURGB8(0xFF000000u | uint32_t(c[2]) << 16 | uint32_t(c[1]) << 8 | uint32_t(c[0])));
  return HUSPACE(HUSPACEREPCONSTRUCTOR1(HURGB, int32_t(entries.size()), first, entries.data(), "palette"));
}

Row Pixels(const std::vector<Colour>& colours) {
  Row out;
  for (const Colour& c : colours) out.insert(out.end(), {uint8_t(c[0]), uint8_t(c[1]), uint8_t(c[2]), 0});
  return out;
}

// The mapping from its definition: a cache of first answers per 5-bit colour, the nearest entry
// among those whose coarse cell is within one of the colour's on every band, and the error split
// 3/16 down-left, 5/16 of the rest down, 1/16 of what remains down-right, the remainder right.
class Model {
 public:
  Model(std::vector<Colour> palette, int32_t first, int32_t width)
      : palette_(std::move(palette)),
        first_(first),
        width_(width),
        cache_(32768, -1),
        current_(size_t(width + 2)),
        next_(size_t(width + 2)) {}

  int32_t Nearest(const Colour& c) const {
    int32_t best = 99999999, answer = 0;
    for (size_t e = 0; e < palette_.size(); ++e) {
      bool near = true;
      int32_t d = 0;
      for (int k = 0; k < 3; ++k) {
        near = near && std::abs((palette_[e][k] >> 6) - (c[k] >> 6)) <= 1;
        d += (palette_[e][k] - c[k]) * (palette_[e][k] - c[k]);
      }
      if (near && d < best) {
        best = d;
        answer = int32_t(e);
      }
    }
    return answer;
  }

  Row Map(const Row& in) {
    Row out;
    std::fill(next_.begin(), next_.end(), Colour{0, 0, 0});
    for (int32_t i = 0; i < width_; ++i) {
      Colour c;
      for (int k = 0; k < 3; ++k)
        c[k] = std::clamp(in[size_t(i * 4 + k)] + current_[size_t(i + 1)][k], 0, 255);
      int32_t& cached = cache_[size_t((c[0] / 8 * 32 + c[1] / 8) * 32 + c[2] / 8)];
      if (cached < 0) cached = Nearest(c);
      out.push_back(uint8_t(cached + first_));
      for (int k = 0; k < 3; ++k) {
        int32_t x = c[k] - palette_[size_t(cached)][k];
        int32_t a = 3 * x / 16, rest = x - a, b = 5 * rest / 16, last = rest - b, d = last / 16;
        next_[size_t(i)][k] += a;
        next_[size_t(i + 1)][k] += b;
        next_[size_t(i + 2)][k] += d;
        current_[size_t(i + 2)][k] += last - d;
      }
    }
    std::swap(current_, next_);
    return out;
  }

 private:
  std::vector<Colour> palette_;
  int32_t first_, width_;
  std::vector<int32_t> cache_;
  std::vector<Colour> current_, next_;
};

class PaletteMap : public ::testing::Test {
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
  limner::testing::LeakCheck counts_;  // heap, global blocks and handles
};

TEST_F(PaletteMap, NearestSearchesTheNeighbouringCoarseCells) {
  struct Case {
    const char* why;
    std::vector<Colour> palette;
    Colour colour;
    int32_t entry;
  };
  const Case cases[] = {
      {"an entry's own colour", {{0, 0, 0}, {90, 20, 200}, {255, 255, 255}}, {90, 20, 200}, 1},
      {"the least squared distance", {{0, 0, 0}, {90, 20, 200}, {100, 30, 190}}, {99, 28, 194}, 2},
      {"a tie goes to the lower entry", {{100, 100, 100}, {110, 100, 100}}, {105, 100, 100}, 0},
      {"also when the lower entry comes from the other side",
       {{110, 100, 100}, {100, 100, 100}},
       {105, 100, 100},
       0},
      // (100, 0, 0) lies two coarse cells below (250, 0, 0) on band 0, so it is no candidate.
      {"no candidate within one coarse cell gives entry 0", {{0, 0, 255}, {100, 0, 0}}, {250, 0, 0}, 0},
      // Entry 0 lies 65 away but two coarse cells below on band 0; entry 1, 64 away on two bands,
      // is a candidate.
      {"a nearer entry beyond the neighbourhood is not seen", {{127, 63, 0}, {128, 127, 0}}, {192, 63, 0}, 1},
      {"an empty palette", {}, {10, 20, 30}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    HUSPACE palette = Palette(c.palette, 0);
    QVPALETTEMAPREADER reader(nullptr, Source(1, QVPIXTYP(3), HURGB, {Row(4, 0)}), 0, palette);
    EXPECT_EQ(reader.NEAREST(c.colour[0], c.colour[1], c.colour[2]), c.entry);
    EXPECT_EQ(reader.NEAREST(c.colour[0], c.colour[1], c.colour[2]), c.entry) << "from the cell's list";
    delete reader.source;
  }
}

TEST_F(PaletteMap, ErrorSharesAndTheMargins) {
  // One pixel of width 1 against a one-entry palette: the error x of each band is split
  // 3/16 down-left (the left margin), 5/16 of the rest down, 1/16 of what remains down-right (the
  // right margin) and the remainder right (the right margin of the current row).
  struct Case {
    const char* why;
    Colour entry, pixel;
    std::array<int16_t, 4> shares;  // down-left, down, down-right, right
  };
  const Case cases[] = {
      {"x = 16", {0, 0, 0}, {16, 16, 16}, {3, 4, 0, 9}},
      {"x = -16", {32, 32, 32}, {16, 16, 16}, {-3, -4, 0, -9}},
      {"x = 255", {0, 0, 0}, {255, 255, 255}, {47, 65, 8, 135}},
      {"x = -255", {255, 255, 255}, {0, 0, 0}, {-47, -65, -8, -135}},
      {"x = 0: an entry's colour passes on nothing", {7, 8, 9}, {7, 8, 9}, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    HUSPACE palette = Palette({c.entry}, 3);
    QVPALETTEMAPREADER reader(nullptr, Source(1, QVPIXTYP(3), HURGB, {Row(4, 0)}), 0, palette);
    const Row in = Pixels({c.pixel});
    uint8_t out = 0;
    int16_t* current = reader.currentRow;
    int16_t* next = reader.nextRow;
    ASSERT_TRUE(reader.MAPROW(in.data(), &out, 1));
    EXPECT_EQ(out, 3) << "entry 0 plus the first index";
    EXPECT_EQ(reader.currentRow, next) << "the rows swap roles";
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(next[0 + k], c.shares[0]);
      EXPECT_EQ(next[3 + k], c.shares[1]);
      EXPECT_EQ(next[6 + k], c.shares[2]);
      EXPECT_EQ(current[6 + k], c.shares[3]);
      EXPECT_EQ(c.shares[0] + c.shares[1] + c.shares[2] + c.shares[3], c.pixel[k] - c.entry[k])
          << "nothing lost";
    }
    delete reader.source;
  }
}

TEST_F(PaletteMap, OperatorMatchesTheModelAlsoPastARewind) {
  std::mt19937 random(11);
  std::vector<Colour> colours;
  for (int e = 0; e < 40; ++e)
    colours.push_back({int32_t(random() % 256), int32_t(random() % 256), int32_t(random() % 256)});
  const int32_t width = 17, height = 6, first = 5;
  Rows rows;
  for (int32_t y = 0; y < height; ++y) {
    Row row;
    for (int32_t x = 0; x < width * 4; ++x) row.push_back(uint8_t(random()));
    rows.push_back(row);
  }
  HUSPACE palette = Palette(colours, first);
  auto* map = new QVADAPTIVEDIFFUSE2NDPASS(Source(width, QVPIXTYP(3), HURGB, rows), palette);
  EXPECT_EQ(map->PIXTYP().code, 2);
  EXPECT_TRUE(map->COLORSPACE()->EQUAL(palette.REP()));
  EXPECT_EQ(map->SIZE(), QVSIZE(width, height));
  EXPECT_EQ(map->BYTESPERROW(), 20);

  Model model(colours, first, width);
  // Reading past the last row starts over; the errors carried and the caches stay.
  for (int pass = 0; pass < 2; ++pass)
    for (int32_t y = 0; y < height; ++y)
      ASSERT_EQ(PullRows(map, 1, size_t(width))[0], model.Map(rows[size_t(y)]))
          << "pass " << pass << " row " << y;
  delete map;
  EXPECT_EQ(Log().destroyed, 1);
}

TEST_F(PaletteMap, RowsOfAnotherWidthOrWithoutCachesAreRefused) {
  HUSPACE palette = Palette({{0, 0, 0}, {255, 255, 255}, {255, 0, 0}}, 0);
  QVPALETTEMAPREADER reader(nullptr, Source(4, QVPIXTYP(3), HURGB, {Row(16, 0)}), 0, palette);
  const Row in = Pixels({{255, 0, 0}, {255, 0, 0}, {255, 0, 0}, {255, 0, 0}, {255, 0, 0}});
  Row out(5, 77);
  EXPECT_FALSE(reader.MAPROW(in.data(), out.data(), 5));
  EXPECT_FALSE(reader.MAPROW(in.data(), out.data(), 3));
  EXPECT_EQ(out, Row(5, 77)) << "nothing written";
  ASSERT_TRUE(reader.MAPROW(in.data(), out.data(), 4));
  EXPECT_EQ(out, (Row{2, 2, 2, 2, 77}));
  reader.RELEASE();
  EXPECT_EQ(reader.STATE(), 5);
  EXPECT_FALSE(reader.MAPROW(in.data(), out.data(), 4));
  EXPECT_EQ(reader.NEXTROW(), nullptr);
  delete reader.source;

  // A source whose rows are shorter than four bytes a pixel gives no row.
  auto* map = new QVADAPTIVEDIFFUSE2NDPASS(Source(4, QVPIXTYP(2), HUGRAY, {Row(4, 0)}), palette);
  EXPECT_EQ(map->GETNEXTROW(), nullptr);
  delete map;
}

TEST_F(PaletteMap, ReadersShortOfMemoryMapWithoutDiffusionOrLeaveRowsUnwritten) {
  const std::vector<Colour> colours = {{0, 0, 0}, {255, 255, 255}, {128, 128, 128}};
  HUSPACE palette = Palette(colours, 0);
  const Rows rows = {Pixels({{100, 100, 100}, {100, 100, 100}, {200, 200, 200}}),
                     Pixels({{60, 60, 60}, {60, 60, 60}, {30, 30, 30}})};
  Model diffused(colours, 0, 3);
  const Rows full = {diffused.Map(rows[0]), diffused.Map(rows[1])};
  Rows plain;  // nearest entries, no error carried
  Model undiffused(colours, 0, 3);
  for (const Row& row : rows) {
    Row out;
    for (int32_t i = 0; i < 3; ++i)
      out.push_back(
          uint8_t(undiffused.Nearest({row[size_t(i * 4)], row[size_t(i * 4 + 1)], row[size_t(i * 4 + 2)]})));
    plain.push_back(out);
  }
  ASSERT_NE(full, plain) << "the fixture tells the two apart";

  int complete = 0, withoutDiffusion = 0, unwritten = 0;
  for (long successes = 0; successes < 40; ++successes) {
    platform::testing::HeapFailAfter(successes, 1);
    auto* map = new QVADAPTIVEDIFFUSE2NDPASS(Source(3, QVPIXTYP(3), HURGB, rows), palette);
    Rows got = map ? PullRows(map, 2, 3) : Rows{};
    platform::testing::HeapResetFaults();
    delete map;
    if (got.empty() || got[0].empty()) continue;
    if (got == full) {
      ++complete;
    } else if (got == plain) {
      ++withoutDiffusion;
    } else {
      EXPECT_EQ(got, Rows(2, Row(3, 0))) << successes;
      ++unwritten;
    }
  }
  EXPECT_GT(complete, 0);
  EXPECT_GT(withoutDiffusion, 0);
  EXPECT_GT(unwritten, 0);
}

}  // namespace
