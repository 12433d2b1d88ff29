// The affine passes' area walk against its plain form: random rows of every width from 1 to 67 at
// odd addresses, walks that start inside the row or before it, end at the row's end, short of it
// or past the samples the row holds, with steps that shrink and stretch, flat rows whose averages
// are whole numbers, and output rows that end before the walk does.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "affinepass.h"
#include "leakcheck.h"

namespace {

using qv::detail::AreaWalk;
using qv::detail::AreaWalkReference;
using qv::detail::SampleRow;

class AffineWalk : public limner::testing::CountedTest {};

TEST_F(AffineWalk, MatchesThePlainWalkOnEveryWidth) {
  std::mt19937 rng(12);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const double steps[] = {0.37, 0.9, 1.0, 1.0 / 0.9, 1.7, 3.25};
  for (int32_t width = 1; width <= 67; ++width) {
    for (int32_t offset : {1, 3}) {
      std::vector<uint8_t> storage(size_t(width + offset));
      for (uint8_t& b : storage) b = uint8_t(rng());
      for (double step : steps) {
        for (int trial = 0; trial < 5; ++trial) {
          // The row may hold fewer samples than the walk's end (a short row reads as 0 past it). A
          // flat row makes quotients that are whole numbers, or nearly.
          const std::vector<uint8_t> flat(storage.size(), uint8_t(rng()));
          SampleRow in;
          in.data = (trial == 4 ? flat.data() : storage.data()) + offset;
          in.count = trial == 3 ? width / 2 : width;
          const int64_t end = trial == 1 ? width - width / 3 : width;
          const int64_t k = trial == 2 ? int64_t(rng() % uint32_t(width)) : 0;
          const double avail = trial == 0 ? 1.0 : 1.0 - unit(rng);
          const double need = step * (1.0 - unit(rng));
          const int64_t o = int64_t(rng() % 5) - 2;  // negative: the first samples fall before the row
          const int64_t limit = int64_t(rng() % uint32_t(3 * width + 8));
          std::vector<uint8_t> want(size_t(limit) + 1, 0xA5), got(size_t(limit) + 2, 0xA5);
          AreaWalkReference(in, k, avail, need, step, end, want.data(), o, limit);
          AreaWalk(in, k, avail, need, step, end, got.data() + 1, o, limit);
          ASSERT_EQ(want, std::vector<uint8_t>(got.begin() + 1, got.end()))
              << "width " << width << " step " << step << " trial " << trial;
        }
      }
    }
  }
}

}  // namespace
