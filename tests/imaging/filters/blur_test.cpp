// The blur: amount 0 answers the source, other amounts scale down by 1 / (10 × amount + 1) and
// back up to the source's own size, constants stay constant, and every refusal (amounts without a
// scale, a second stage that cannot be made) leaves the source to the caller.
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "../rowtable.h"
#include "leakcheck.h"
#include "platform/testing.h"
#include "qv/qvblur.h"
#include "qv/qvresample.h"

namespace {

using testing_rows::Log;
using testing_rows::PullRows;
using testing_rows::Row;
using testing_rows::Rows;
using testing_rows::RowTable;
using testing_rows::Source;

class Blurs : public ::testing::Test {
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

RowTable* Constant(int32_t width, int32_t height, uint8_t value) {
  return Source(width, QVPIXTYP(2), HUGRAY, Rows(size_t(height), Row(size_t(width), value)));
}

TEST_F(Blurs, AmountZeroAnswersTheSource) {
  RowTable* source = Constant(4, 4, 1);
  EXPECT_EQ(NEWQVFBLUR(source, 0.0, 2), source);
  EXPECT_EQ(NEWQVFBLUR(source, -0.0, 3), source);
  delete source;
}

TEST_F(Blurs, ScalesDownAndBackToTheSourceSize) {
  struct Case {
    const char* why;
    int32_t width, height;
    double amount;
    QVSIZE reduced;
  };
  const Case cases[] = {
      {"amount 1 scales by 1/11", 22, 33, 1, QVSIZE(2, 3)},
      {"sides that 11 does not divide come back whole", 100, 45, 1, QVSIZE(9, 4)},
      {"amount 0.5 scales by 1/6", 30, 7, 0.5, QVSIZE(5, 1)},
      {"a large amount reduces to one sample", 5, 5, 100, QVSIZE(1, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    for (int16_t method = 1; method <= 3; ++method) {
      SCOPED_TRACE(method);
      QVF* blurred = NEWQVFBLUR(Constant(c.width, c.height, 200), c.amount, method);
      ASSERT_NE(blurred, nullptr);
      EXPECT_EQ(blurred->SIZE(), QVSIZE(c.width, c.height));
      QVREADCONTEXT* first = blurred->CASTTOREADCONTEXT()->inputs[0];
      ASSERT_NE(first, nullptr);
      EXPECT_EQ(first->SIZE(), c.reduced) << "the first stage";
      EXPECT_EQ(PullRows(blurred, c.height, size_t(c.width)),
                Rows(size_t(c.height), Row(size_t(c.width), 200)));
      delete blurred;
      EXPECT_EQ(Log().destroyed, 1);
      Log() = {};
    }
  }
}

TEST_F(Blurs, SmoothsAnEdge) {
  // A hard edge between 0 and 255 in a row of 24; linear reduction to 2 box averages (0 and 255)
  // interpolated back up gives a ramp: target x has weight w = trunc(x / 23 × 255) on 255.
  Row row(24, 0);
  for (size_t x = 12; x < 24; ++x) row[x] = 255;
  QVF* blurred = NEWQVFBLUR(Source(24, QVPIXTYP(2), HUGRAY, {row}), 1, 2);
  ASSERT_NE(blurred, nullptr);
  EXPECT_EQ(PullRows(blurred, 1, 24), (Rows{{0,   11,  22,  33,  44,  55,  66,  77,  88,  99,  110, 121,
                                             133, 144, 155, 166, 177, 188, 199, 210, 221, 232, 243, 255}}));
  delete blurred;
}

TEST_F(Blurs, WideImagesAreBlurred) {
  // Rows of 20,000 bytes in every stage, beyond the 65,535-byte blocks of old for cubic tables.
  for (int16_t method : {int16_t(1), int16_t(2), int16_t(3)}) {
    SCOPED_TRACE(method);
    RowTable* source = Constant(20000, 3, 90);
    QVF* blurred = NEWQVFBLUR(source, 1, method);
    ASSERT_NE(blurred, nullptr);
    EXPECT_EQ(blurred->SIZE(), QVSIZE(20000, 3));
    auto* row = static_cast<const uint8_t*>(blurred->GETNEXTROW());
    ASSERT_NE(row, nullptr);
    EXPECT_NEAR(row[0], 90, 1);
    EXPECT_NEAR(row[19999], 90, 1);
    delete blurred;
  }
}

TEST_F(Blurs, AmountsWithoutAScaleAreRefused) {
  const double amounts[] = {-0.1, -1, std::numeric_limits<double>::quiet_NaN()};
  for (double amount : amounts) {
    SCOPED_TRACE(amount);
    RowTable* source = Constant(4, 4, 1);
    EXPECT_EQ(NEWQVFBLUR(source, amount, 2), nullptr);
    EXPECT_EQ(Log().destroyed, 0);
    delete source;
    Log() = {};
  }
  RowTable* source = Constant(4, 4, 1);
  EXPECT_EQ(NEWQVFBLUR(source, 1, 0), nullptr) << "no method 0";
  EXPECT_EQ(Log().destroyed, 0);
  delete source;
}

TEST_F(Blurs, AFailedStageLeavesTheSourceToTheCaller) {
  platform::testing::ScriptedMessageBoxes boxes;  // every out-of-memory box answered Ignore
  int refused = 0, made = 0;
  for (long successes = 0; made == 0 && successes < 1000; ++successes) {
    Log() = {};
    RowTable* source = Source(3, QVPIXTYP(3), HURGB, Rows(24, Row(12, 9)));
    platform::testing::HeapFailAfter(successes, 1);
    QVF* blurred = NEWQVFBLUR(source, 0.5, 3);
    platform::testing::HeapResetFaults();
    if (!blurred) {
      ++refused;
      EXPECT_EQ(Log().destroyed, 0) << successes;
      delete source;
      continue;
    }
    ++made;
    EXPECT_EQ(blurred->SIZE(), QVSIZE(3, 24));
    delete blurred;
    EXPECT_EQ(Log().destroyed, 1);
  }
  EXPECT_GT(refused, 0);
  EXPECT_GT(made, 0);
}

}  // namespace
