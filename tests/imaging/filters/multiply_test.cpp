// The multiply table against the exact integer form of its rounding, floor((2xy + 255) / 510).
#include <gtest/gtest.h>

#include "qv/qvmultiply.h"

namespace {

TEST(MultiplyTable, HoldsRoundedProductsWithHalvesUp) {
  for (int x = 0; x < 256; ++x)
    for (int y = 0; y < 256; ++y)
      ASSERT_EQ(QVMULTIPLYTABLE[x * 256 + y], (2 * x * y + 255) / 510) << x << " x " << y;
  EXPECT_EQ(qv::Multiply(200, 255), 200);
  EXPECT_EQ(qv::Multiply(200, 0), 0);
  EXPECT_EQ(qv::Multiply(128, 128), 64);  // 64.25
}

}  // namespace
