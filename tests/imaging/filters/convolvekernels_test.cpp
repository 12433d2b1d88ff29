// The fast row and column steps of the low-pass filter against their references: random kernels
// (negative and oversized weights included, so that lanes carry and wrap), random rows of every
// width from 1 to 67 placed at odd addresses, and several output rows of the column step in turn so
// that the sums it keeps between rows are checked too. The column step runs both with and without
// the wide instruction set, and for kernels of one group also from the rows' table entries.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "filters_private.h"
#include "leakcheck.h"

namespace {

using qv::detail::ConvolveColumn;
using qv::detail::ConvolveColumnFromEntries;
using qv::detail::ConvolveColumnReference;
using qv::detail::KernelEntriesOfRow;
using qv::detail::ConvolveRow;
using qv::detail::ConvolveRowReference;

class ConvolveKernels : public limner::testing::CountedTest {};

// Weights of count taps: a normalised low-pass kernel, or raw values from -1.5 to 3.
std::vector<double> RandomWeights(std::mt19937& rng, uint32_t count, bool wild) {
  std::uniform_real_distribution<double> any(-1.5, 3.0), positive(0.0, 1.0);
  std::vector<double> w(count);
  double sum = 0;
  for (double& v : w) sum += (v = wild ? any(rng) : positive(rng));
  if (!wild && sum > 0)
    for (double& v : w) v /= 2 * sum;
  return w;
}

struct Case {
  uint32_t taps;
  bool wild;
};
constexpr Case kCases[] = {{2, false}, {3, false}, {4, false}, {6, false}, {11, false},
                           {2, true},  {3, true},  {7, true},  {17, true}};

TEST_F(ConvolveKernels, RowStepMatchesReferenceOnEveryWidth) {
  std::mt19937 rng(14);
  std::uniform_int_distribution<int> byte(0, 255);
  for (const Case& k : kCases) {
    std::vector<double> w = RandomWeights(rng, k.taps, k.wild);
    QVKERNELTABLE table(w.data(), k.taps);
    ASSERT_TRUE(table.tables);
    const int32_t g = int32_t(table.groups);
    for (int32_t width = 1; width <= 67; ++width) {
      for (int32_t offset : {1, 3}) {
        std::vector<uint8_t> storage(static_cast<size_t>(width + offset)), padded(size_t(width + 6 * g - 2 + offset));
        uint8_t* row = storage.data() + offset;
        for (int32_t i = 0; i < width; ++i) row[i] = uint8_t(byte(rng));
        std::vector<int32_t> upperA(static_cast<size_t>(g)), upperB(static_cast<size_t>(g));
        std::vector<uint32_t> lower(static_cast<size_t>(g)), scratch(size_t(2 * width + 3));
        std::vector<uint8_t> want(static_cast<size_t>(width) + 1), got(static_cast<size_t>(width) + 1);
        ConvolveRowReference(table, padded.data(), row, width, upperA.data(), lower.data(), want.data());
        ConvolveRow(table, padded.data() + offset, row, width, upperB.data(), scratch.data() + 1, got.data() + 1);
        ASSERT_EQ(std::vector<uint8_t>(want.begin(), want.end() - 1), std::vector<uint8_t>(got.begin() + 1, got.end()))
            << "taps " << k.taps << " wild " << k.wild << " width " << width;
      }
    }
  }
}

TEST_F(ConvolveKernels, ColumnStepMatchesReferenceRowAfterRow) {
  std::mt19937 rng(41);
  std::uniform_int_distribution<int> byte(0, 255);
  for (const Case& k : kCases) {
    std::vector<double> w = RandomWeights(rng, k.taps, k.wild);
    QVKERNELTABLE table(w.data(), k.taps);
    ASSERT_TRUE(table.tables);
    const int32_t g = int32_t(table.groups);
    const int32_t ringRows = 6 * g - 1, centre = (ringRows - 1) / 2;
    for (int32_t width = 1; width <= 67; ++width) {
      for (bool wide : {false, true}) {
        const int32_t offset = 1 + 2 * (width % 3);
        // Row i of the ring at ringBlock + offset + i·(width + 1): odd strides and odd starts.
        std::vector<uint8_t> ringBlock(static_cast<size_t>(offset + ringRows * (width + 1)));
        for (uint8_t& b : ringBlock) b = uint8_t(byte(rng));
        std::vector<uint8_t*> ring(static_cast<size_t>(2 * ringRows));
        for (int32_t i = 0; i < ringRows; ++i)
          ring[size_t(i)] = ring[size_t(i + ringRows)] = ringBlock.data() + offset + i * (width + 1);
        std::vector<int32_t> upperBlock(static_cast<size_t>(width * g)), soa(size_t(width * g)), acc(static_cast<size_t>(width));
        std::vector<uint32_t> lowerBlock(static_cast<size_t>(width * g));
        std::vector<int32_t*> upper(static_cast<size_t>(width));
        std::vector<uint32_t*> lower(static_cast<size_t>(width));
        for (int32_t c = 0; c < width; ++c) {
          upper[size_t(c)] = upperBlock.data() + c * g;
          lower[size_t(c)] = lowerBlock.data() + c * g;
        }
        std::vector<uint32_t> entryBlock(static_cast<size_t>(1 + ringRows * (width + 1)));
        std::vector<int32_t> entryUpper(static_cast<size_t>(width));
        int32_t start = 0;
        for (int32_t r = 0; r < 5; ++r) {
          std::vector<uint8_t> want(static_cast<size_t>(width)), got(static_cast<size_t>(width) + 1);
          ConvolveColumnReference(table, ring.data() + start, centre, width, upper.data(), lower.data(), r == 0,
                                  want.data());
          ConvolveColumn(table, ring.data() + start, centre, width, soa.data(), r == 0, acc.data(),
                         got.data() + 1, wide);
          ASSERT_EQ(want, std::vector<uint8_t>(got.begin() + 1, got.end()))
              << "taps " << k.taps << " wild " << k.wild << " width " << width << " row " << r << " wide " << wide;
          if (g == 1) {
            // From the rows' table entries, at odd addresses, with sums of its own.
            std::vector<const uint32_t*> rows(static_cast<size_t>(ringRows));
            for (int32_t i = 0; i < ringRows; ++i) {
              uint32_t* at = entryBlock.data() + 1 + i * (width + 1);
              KernelEntriesOfRow(table.tables[0], ring[size_t(start + i)], width, at);
              rows[size_t(i)] = at;
            }
            ConvolveColumnFromEntries(table.bias, rows.data(), width, entryUpper.data(), r == 0, got.data() + 1, wide);
            ASSERT_EQ(want, std::vector<uint8_t>(got.begin() + 1, got.end()))
                << "entries: taps " << k.taps << " wild " << k.wild << " width " << width << " row " << r;
          }
          // The oldest row leaves; a new one comes in at the end, as the reader's ring turns.
          uint8_t* fresh = ring[size_t(start)];
          for (int32_t c = 0; c < width; ++c) fresh[c] = uint8_t(byte(rng));
          start = start + 1 < ringRows ? start + 1 : 0;
        }
      }
    }
  }
}

}  // namespace
