// The bitwise operators: the ten word operations over whole padded rows, the output size and type,
// passing on and inverting one input with the other destroyed, rewinding, and the answers (and
// ownership) for unknown codes, unusable inputs and exhausted memory.
#include <gtest/gtest.h>

#include <vector>

#include "../rowtable.h"
#include "leakcheck.h"
#include "platform/testing.h"
#include "qv/qvbitwise.h"

namespace {

using testing_rows::Log;
using testing_rows::PullRows;
using testing_rows::Row;
using testing_rows::Rows;
using testing_rows::RowTable;
using testing_rows::Source;

class Bitwise : public ::testing::Test {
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

// Two words per row: the second word is the first one's bytes in reverse, so that each result's
// second word must be its first word reversed.
const Row kA = {0xF0, 0xCC, 0xAA, 0x00, 0x00, 0xAA, 0xCC, 0xF0};
const Row kB = {0xFF, 0xAA, 0x0F, 0x00, 0x00, 0x0F, 0xAA, 0xFF};

Row Mirrored(const Row& word) {
  return {word[0], word[1], word[2], word[3], word[3], word[2], word[1], word[0]};
}

template <typename T>
bool Is(QVF* f) {
  return dynamic_cast<T*>(f) != nullptr;
}

TEST_F(Bitwise, EachCodeCombinesWholeWords) {
  struct Case {
    int16_t code;
    bool (*isClass)(QVF*);
    Row word;  // the result of the first word, derived by hand
  };
  const Case cases[] = {
      {4, Is<QVFBITOR>, {0xFF, 0xEE, 0xAF, 0x00}},
      {5, Is<QVFBITORREVERSE>, {0xF0, 0xDD, 0xFA, 0xFF}},
      {6, Is<QVFBITORINVERTED>, {0xFF, 0xBB, 0x5F, 0xFF}},
      {7, Is<QVFBITNAND>, {0x0F, 0x77, 0xF5, 0xFF}},
      {8, Is<QVFBITAND>, {0xF0, 0x88, 0x0A, 0x00}},
      {9, Is<QVFBITANDREVERSE>, {0x00, 0x44, 0xA0, 0x00}},
      {10, Is<QVFBITANDINVERTED>, {0x0F, 0x22, 0x05, 0x00}},
      {11, Is<QVFBITNOR>, {0x00, 0x11, 0x50, 0xFF}},
      {12, Is<QVFBITXOR>, {0x0F, 0x66, 0xA5, 0x00}},
      {13, Is<QVFBITEQUIV>, {0xF0, 0x99, 0x5A, 0xFF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // Width 7 of gray: the eighth byte is padding and takes part like the others.
    QVF* op =
        NEWQVFBITWISE(Source(7, QVPIXTYP(2), HUGRAY, {kA}), Source(7, QVPIXTYP(2), HUGRAY, {kB}), c.code);
    ASSERT_NE(op, nullptr);
    EXPECT_TRUE(c.isClass(op));
    EXPECT_EQ(op->BYTESPERROW(), 8);
    EXPECT_EQ(PullRows(op, 1, 8), (Rows{Mirrored(c.word)}));
    delete op;
    EXPECT_EQ(Log().destroyed, 2);
    Log() = {};
  }
}

TEST_F(Bitwise, OutputTakesTheSmallerSizeAndTheFirstInputsTypeAndSpace) {
  // Two masks, 40 × 5 and 33 × 7: a 33 × 5 mask whose whole 8-byte rows are the AND of both.
  Rows a, b;
  for (int r = 0; r < 7; ++r) {
    Row ra, rb;
    for (int i = 0; i < 8; ++i) {
      ra.push_back(uint8_t(0x11 * r + 0x25 * i));
      rb.push_back(uint8_t(0xF3 - 0x17 * r + 0x31 * i));
    }
    if (r < 5) a.push_back(ra);
    b.push_back(rb);
  }
  QVF* op = NEWQVFBITWISE(Source(40, QVPIXTYP(1), HUBITONAL, a), Source(33, QVPIXTYP(1), HUBITONAL, b), 8);
  ASSERT_NE(op, nullptr);
  EXPECT_EQ(op->SIZE(), QVSIZE(33, 5));
  EXPECT_EQ(op->PIXTYP(), 1);
  EXPECT_TRUE(op->COLORSPACE()->EQUAL(HUBITONAL.REP()));
  EXPECT_EQ(op->BYTESPERROW(), 8);
  EXPECT_EQ(op->ROWSREMAINING(), 5);
  Rows expected;
  for (int r = 0; r < 5; ++r) {
    Row row;
    for (int i = 0; i < 8; ++i) row.push_back(uint8_t(a[r][i] & b[r][i]));
    expected.push_back(row);
  }
  EXPECT_EQ(PullRows(op, 5, 8), expected);
  // A sixth pull starts over: both inputs are rewound, so their rows stay paired.
  EXPECT_EQ(PullRows(op, 1, 8), (Rows{expected[0]}));
  op->RESTORE();
  EXPECT_EQ(PullRows(op, 2, 8), (Rows{expected[0], expected[1]}));
  delete op;
  EXPECT_EQ(Log().destroyed, 2);

  // RGB from a gray first input's point of view: the output is gray, 8 bits per pixel, and reads
  // only as many bytes of the RGB rows as its own rows have.
  op = NEWQVFBITWISE(Source(4, QVPIXTYP(2), HUGRAY, {{1, 2, 3, 4}}),
                     Source(4, QVPIXTYP(3), HURGB, {Row(16, 0xF0)}), 4);
  ASSERT_NE(op, nullptr);
  EXPECT_EQ(op->PIXTYP(), 2);
  EXPECT_TRUE(op->COLORSPACE()->EQUAL(HUGRAY.REP()));
  EXPECT_EQ(PullRows(op, 1, 4), (Rows{{0xF1, 0xF2, 0xF3, 0xF4}}));
  delete op;
}

TEST_F(Bitwise, EveryByteOfThreeBandPixelsTakesPart) {
  const Row pixels = {1, 2, 3, 0x40, 4, 5, 6, 0x80};
  struct Case {
    const char* why;
    int16_t code;
    Row expected;
  };
  const Case cases[] = {
      {"XOR of equal data is zero everywhere", 12, Row(8, 0)},
      {"EQUIV of equal data is all ones", 13, Row(8, 0xFF)},
      {"OR keeps the fourth bytes", 4, pixels},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    QVF* op = NEWQVFBITWISE(Source(2, QVPIXTYP(3), HURGB, {pixels}), Source(2, QVPIXTYP(3), HURGB, {pixels}),
                            c.code);
    ASSERT_NE(op, nullptr);
    EXPECT_EQ(PullRows(op, 1, 8), (Rows{c.expected}));
    delete op;
  }
  // Inverting a three-band source inverts the fourth byte of every pixel as well.
  Log() = {};
  QVF* inverted =
      NEWQVFBITWISE(Source(2, QVPIXTYP(3), HURGB, {Row(8, 0)}), Source(2, QVPIXTYP(3), HURGB, {pixels}), 1);
  ASSERT_TRUE(Is<QVFBITINVERT>(inverted));
  EXPECT_EQ(PullRows(inverted, 1, 8), (Rows{{0xFE, 0xFD, 0xFC, 0xBF, 0xFB, 0xFA, 0xF9, 0x7F}}));
  delete inverted;
  EXPECT_EQ(Log().destroyed, 2);
}

TEST_F(Bitwise, BandedInputsAreInterleavedFirst) {
  // A banded RGB input reaches the operator as whole pixels; both inputs stay owned by it.
  auto* banded = new RowTable(2, QVPIXTYP(3), HURGB, {{{0x10, 0x20}}, {{0x30, 0x40}}, {{0x50, 0x60}}});
  auto* plain = Source(2, QVPIXTYP(3), HURGB, {{0x01, 0x02, 0x03, 0x00, 0x04, 0x05, 0x06, 0x00}});
  QVF* op = NEWQVFBITWISE(plain, banded, 4);
  ASSERT_NE(op, nullptr);
  Rows rows = PullRows(op, 1, 8);
  ASSERT_EQ(rows[0].size(), 8u);
  for (int i : {0, 1, 2, 4, 5, 6}) {
    SCOPED_TRACE(i);
    const uint8_t expected[] = {0x11, 0x32, 0x53, 0, 0x24, 0x45, 0x66, 0};
    EXPECT_EQ(rows[0][i], expected[i]);
  }
  delete op;
  EXPECT_EQ(Log().destroyed, 2);
}

TEST_F(Bitwise, PassingOnOrInvertingOneInputDestroysTheOther) {
  struct Case {
    int16_t code;
    bool answersB;  // the answer is made from b (else from a)
    bool inverted;
  };
  const Case cases[] = {{0, true, false}, {1, true, true}, {2, false, false}, {3, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    Log() = {};
    QVF* a = Source(3, QVPIXTYP(2), HUGRAY, {{0x0F, 0x80, 0x00, 0x01}});
    QVF* b = Source(3, QVPIXTYP(2), HUGRAY, {{0xF0, 0x01, 0xFF, 0x02}});
    Row kept = c.answersB ? Row{0xF0, 0x01, 0xFF, 0x02} : Row{0x0F, 0x80, 0x00, 0x01};
    QVF* answer = NEWQVFBITWISE(a, b, c.code);
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(Log().destroyed, 1) << "the other input is gone";
    if (c.inverted) {
      EXPECT_TRUE(Is<QVFBITINVERT>(answer));
      for (uint8_t& v : kept) v = uint8_t(~v);
    } else {
      EXPECT_EQ(answer, c.answersB ? b : a);
    }
    EXPECT_EQ(PullRows(answer, 1, 4), (Rows{kept}));
    if (c.inverted) {
      answer->RESTORE();
      EXPECT_EQ(PullRows(answer, 1, 4), (Rows{kept})) << "rewound";
    }
    delete answer;
    EXPECT_EQ(Log().destroyed, 2);
  }
}

TEST_F(Bitwise, RefusedRequestsDestroyNothing) {
  QVF* a = Source(2, QVPIXTYP(3), HURGB, {Row(8, 1)});
  QVF* b = Source(2, QVPIXTYP(3), HURGB, {Row(8, 2)});
  QVF* mask = Source(64, QVPIXTYP(1), HUBITONAL, {Row(8, 3)});
  struct Case {
    const char* why;
    QVF* a;
    QVF* b;
    int16_t code;
  };
  const Case cases[] = {
      {"code 14", a, b, 14},
      {"code -1", a, b, -1},
      {"the same source twice", a, a, 8},
      {"the same source twice, passed on", a, a, 0},
      {"the same source twice, inverted", a, a, 1},
      {"a second input of fewer bits per pixel", a, mask, 8},
      {"no second input", a, nullptr, 8},
      {"nothing to pass on", a, nullptr, 0},
      {"nothing to invert", nullptr, b, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(NEWQVFBITWISE(c.a, c.b, c.code), nullptr);
    EXPECT_EQ(Log().destroyed, 0);
  }
  // A mask combined with a wider second input is fine: its rows cover the mask's.
  QVF* op = NEWQVFBITWISE(mask, a, 12);
  ASSERT_NE(op, nullptr);
  EXPECT_EQ(op->SIZE(), QVSIZE(2, 1));
  EXPECT_EQ(PullRows(op, 1, 4), (Rows{{2, 2, 2, 2}}));
  delete op;
  delete b;
}

TEST_F(Bitwise, ShortInputRowsAreNotReadPast) {
  // The second source hands out 2-byte rows although its rows should have 4 bytes.
  auto* shortRows = new RowTable(4, QVPIXTYP(2), HUGRAY, {{{1, 2}}}, 2);
  QVF* op = NEWQVFBITWISE(Source(4, QVPIXTYP(2), HUGRAY, {{1, 2, 3, 4}}), shortRows, 4);
  ASSERT_NE(op, nullptr);
  EXPECT_EQ(op->GETNEXTROW(), nullptr);
  delete op;
  QVF* inverted = NEWQVFBITWISE(nullptr, new RowTable(4, QVPIXTYP(2), HUGRAY, {{{1, 2}}}, 2), 1);
  ASSERT_NE(inverted, nullptr);
  EXPECT_EQ(inverted->GETNEXTROW(), nullptr);
  delete inverted;
}

TEST_F(Bitwise, ExhaustedMemoryLeavesTheInputsToTheCaller) {
  platform::testing::ScriptedMessageBoxes boxes;  // every out-of-memory box answered Ignore
  // Banded inputs need a conversion stage each, so a failure can come after the first input was
  // connected.
  auto banded = [] { return new RowTable(2, QVPIXTYP(3), HURGB, {{{1, 2}}, {{3, 4}}, {{5, 6}}}); };
  int refused = 0, made = 0;
  for (long successes = 0; successes < 60; ++successes) {
    SCOPED_TRACE(successes);
    Log() = {};
    QVF* a = banded();
    QVF* b = banded();
    platform::testing::HeapFailAfter(successes, 1);
    QVF* op = NEWQVFBITWISE(a, b, 12);
    platform::testing::HeapResetFaults();
    if (!op) {
      ++refused;
      EXPECT_EQ(Log().destroyed, 0);
      delete a;
      delete b;
      continue;
    }
    ++made;
    EXPECT_EQ(PullRows(op, 1, 8), (Rows{Row(8, 0)}));
    delete op;
    EXPECT_EQ(Log().destroyed, 2);
  }
  EXPECT_GT(refused, 2);
  EXPECT_GT(made, 0);

  // Inversion: the input named for destruction is gone first, the other stays the caller's.
  refused = made = 0;
  for (long successes = 0; successes < 30; ++successes) {
    SCOPED_TRACE(successes);
    Log() = {};
    QVF* a = Source(2, QVPIXTYP(2), HUGRAY, {{0, 0, 0, 0}});
    QVF* b = banded();
    platform::testing::HeapFailAfter(successes, 1);
    QVF* op = NEWQVFBITWISE(a, b, 1);
    platform::testing::HeapResetFaults();
    EXPECT_EQ(Log().destroyed, 1);
    if (!op) {
      ++refused;
      delete b;
      continue;
    }
    ++made;
    delete op;
  }
  EXPECT_GT(refused, 0);
  EXPECT_GT(made, 0);
}

}  // namespace
