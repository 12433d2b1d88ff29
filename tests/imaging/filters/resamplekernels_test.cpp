// The linear reduction's fast steps against their references: division by a reciprocal over the
// extremes of sums and counts, and the row reduction on random rows of every width from 1 to 67 at
// odd addresses, with counts of 0 (take the next sample), of several samples and running past the
// row's end.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "filters_private.h"
#include "leakcheck.h"

namespace {

using qv::detail::DivideBy;
using qv::detail::ReciprocalOf;

class ResampleKernels : public limner::testing::CountedTest {};

TEST_F(ResampleKernels, DivisionByReciprocalIsExact) {
  const uint32_t divisors[] = {1, 2, 3, 5, 7, 255, 256, 257, 65535, 65537, 1000003, 0x7FFFFFFEu, 0x7FFFFFFFu};
  const uint32_t sums[] = {0, 1, 2, 254, 255, 256, 65535, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFEu, 0xFFFFFFFFu};
  for (uint32_t d : divisors) {
    const uint64_t r = ReciprocalOf(d);
    for (uint32_t x : sums) EXPECT_EQ(DivideBy(x, r), x / d) << x << " / " << d;
    for (uint32_t k : {1u, 2u, 3u}) {  // around the multiples of d
      uint64_t m = uint64_t(d) * (0xFFFFFFFFu / d / k);
      for (uint64_t x : {m - 1, m, m + 1})
        if (x <= 0xFFFFFFFFu) {
          EXPECT_EQ(DivideBy(uint32_t(x), r), uint32_t(x) / d) << x << " / " << d;
        }
    }
  }
  std::mt19937 rng(3);
  for (int i = 0; i < 200000; ++i) {
    const uint32_t d = 1 + uint32_t(rng() % (i % 2 ? 300u : 0x7FFFFFFFu));
    const uint32_t x = uint32_t(rng());
    ASSERT_EQ(DivideBy(x, ReciprocalOf(d)), x / d) << x << " / " << d;
  }
}

TEST_F(ResampleKernels, RowReductionMatchesReferenceOnEveryWidth) {
  std::mt19937 rng(67);
  for (int32_t W = 1; W <= 67; ++W) {
    for (int32_t offset : {1, 3, 5}) {
      std::vector<uint8_t> storage(size_t(W + offset));
      uint8_t* in = storage.data() + offset;
      for (int32_t i = 0; i < W; ++i) in[i] = uint8_t(rng());
      // Counts from 0 to 5, a target as long as they take (plus a few that run past the end).
      std::vector<QVLINEARENTRY> entries;
      for (int32_t used = 0; used < W + 4;) {
        const int32_t count = int32_t(rng() % 6);
        entries.push_back({count, 127, 128});
        used += count > 0 ? count : 1;
      }
      const int32_t targetW = int32_t(entries.size());
      std::vector<uint64_t> reciprocals(entries.size());
      for (size_t i = 0; i < entries.size(); ++i)
        reciprocals[i] = entries[i].position > 0 ? ReciprocalOf(uint32_t(entries[i].position)) : 0;
      std::vector<uint8_t> want(entries.size()), got(entries.size() + 1);
      qv::detail::LinearReduceRowReference(in, W, entries.data(), targetW, want.data());
      qv::detail::LinearReduceRow(in, W, entries.data(), reciprocals.data(), targetW, got.data() + 1);
      ASSERT_EQ(want, std::vector<uint8_t>(got.begin() + 1, got.end())) << "width " << W << " offset " << offset;
    }
  }
}

}  // namespace
