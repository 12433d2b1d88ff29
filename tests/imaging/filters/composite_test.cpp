// Alpha compositing: every two-input operator, A in a matte over B and the unary operators against
// a small model of premultiplied compositing (products rounded as floor((2xy + 255) / 510), a
// 3-band input opaque), hand-worked pixels, the operator each code makes, the size of the output,
// rewinding, ownership of the inputs, and refusals (codes, inputs that cannot be connected, rows
// that are short or too long, memory running out).
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "../rowtable.h"
#include "leakcheck.h"
#include "platform/testing.h"
#include "qv/qvbandextract.h"
#include "qv/qvcomposite.h"

namespace {

using testing_rows::Log;
using testing_rows::PullRows;
using testing_rows::Row;
using testing_rows::Rows;
using testing_rows::RowTable;
using testing_rows::Source;

using Px = std::array<uint8_t, 4>;
using Pixels = std::vector<Px>;

Row Flat(const Pixels& pixels) {
  Row row;
  for (const Px& p : pixels) row.insert(row.end(), p.begin(), p.end());
  return row;
}

Pixels Reversed(Pixels pixels) { return Pixels(pixels.rbegin(), pixels.rend()); }

// ---- the model ----

int T(int x, int y) { return (2 * x * y + 255) / 510; }

int Gray(const Px& p) { return int(((0.587 * p[1] + 0.114 * p[2]) + 0.299 * p[0]) + 0.5); }

// The four bytes of a pixel as a formula sees them: a 3-band pixel's byte 3 is its opacity, 255.
std::array<int, 4> Bytes(const Px& p, bool fourBands) { return {p[0], p[1], p[2], fourBands ? p[3] : 255}; }

// Codes 0-4 and 6 of NEWQVFALPHACOMPOSITE for one pixel. Over a B without four bands, codes 1 and 2
// take B's gray as its alpha.
Px Composite(int code, const Px& pa, bool a4, const Px& pb, bool b4) {
  std::array<int, 4> A = Bytes(pa, a4), B = Bytes(pb, b4);
  const int a = A[3], b = (code == 1 || code == 2) && !b4 ? Gray(pb) : B[3];
  Px out;
  for (int c = 0; c < 4; ++c) {
    int v = 0;
    switch (code) {
      case 0:
        v = A[c] + T(B[c], 255 - a);
        break;
      case 1:
        v = T(A[c], b);
        break;
      case 2:
        v = T(A[c], 255 - b);
        break;
      case 3:
        v = c < 3 ? T(A[c], b) + T(B[c], 255 - a) : b;
        break;
      case 4:
        v = T(A[c], 255 - b) + T(B[c], 255 - a);
        break;
      case 6:
        v = A[c] + B[c] > 255 ? 255 : A[c] + B[c];
        break;
    }
    out[size_t(c)] = uint8_t(v);
  }
  return out;
}

// A in the matte, then over B; where nothing of A is left, B as it is (opaque when 3-band).
Px InMatteOver(const Px& pa, bool a4, const Px& pb, bool b4, int m) {
  std::array<int, 4> A = Bytes(pa, a4), B = Bytes(pb, b4);
  Px out;
  if (m == 0 || A[3] == 0) {
    for (int c = 0; c < 4; ++c) out[size_t(c)] = uint8_t(B[c]);
    return out;
  }
  const int k = 255 - T(A[3], m);
  for (int c = 0; c < 4; ++c) out[size_t(c)] = uint8_t(T(A[c], m) + T(B[c], k));
  return out;
}

// Codes 16 darken, 17 dissolve, 18 opaque.
Px Unary(int code, const Px& pa, bool a4, int f) {
  std::array<int, 4> A = Bytes(pa, a4);
  Px out;
  for (int c = 0; c < 4; ++c) {
    int v = A[c];
    if (code == 16 && c < 3) v = T(A[c], f);
    if (code == 17) v = T(A[c], f);
    if (code == 18 && c == 3) v = T(A[c], f);
    out[size_t(c)] = uint8_t(v);
  }
  return out;
}

// ---- fixtures ----

// Byte 3 of the 3-band pixels is filler that no formula may read.
const Pixels kA4 = {{0, 0, 0, 0}, {64, 32, 0, 128}, {200, 100, 0, 255}, {10, 20, 30, 40}, {90, 0, 45, 90}};
const Pixels kA3 = {
    {200, 100, 50, 0x5A}, {0, 0, 0, 0xA5}, {255, 128, 1, 0x5A}, {10, 20, 30, 0}, {90, 0, 45, 7}};
const Pixels kB4 = {
    {200, 100, 50, 255}, {40, 80, 120, 160}, {0, 0, 0, 0}, {255, 255, 255, 255}, {30, 60, 0, 100}};
const Pixels kB3 = {
    {200, 100, 50, 0x33}, {255, 0, 0, 0xCC}, {0, 0, 0, 0x33}, {128, 128, 128, 9}, {1, 2, 3, 0xFF}};
constexpr int32_t kWidth = 5;

// Two rows: the pixels, then the same pixels in reverse order.
RowTable* Colour(const Pixels& pixels, bool fourBands) {
  return Source(kWidth, QVPIXTYP(fourBands ? 4 : 3), HURGB, {Flat(pixels), Flat(Reversed(pixels))});
}

class Compositing : public ::testing::Test {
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

TEST_F(Compositing, TwoInputOperatorsFollowTheModelForEveryBandCount) {
  for (int16_t code : {0, 1, 2, 3, 4, 6})
    for (bool a4 : {false, true})
      for (bool b4 : {false, true}) {
        SCOPED_TRACE(testing::Message() << "code " << code << (a4 ? " A 4-band" : " A 3-band")
                                        << (b4 ? ", B 4-band" : ", B 3-band"));
        const Pixels& pa = a4 ? kA4 : kA3;
        const Pixels& pb = b4 ? kB4 : kB3;
        QVF* op = NEWQVFALPHACOMPOSITE(code, Colour(pa, a4), Colour(pb, b4), nullptr);
        ASSERT_NE(op, nullptr);
        EXPECT_EQ(op->PIXTYP(), 4);
        EXPECT_TRUE(op->COLORSPACE()->EQUAL(HURGB.REP()));
        EXPECT_EQ(op->SIZE(), QVSIZE(kWidth, 2));
        bool attach = (code == 1 || code == 2) && !b4;
        EXPECT_EQ(dynamic_cast<QVFALPHAATTACH*>(op) != nullptr, attach);
        Pixels first, second;
        for (size_t x = 0; x < pa.size(); ++x) {
          first.push_back(Composite(code, pa[x], a4, pb[x], b4));
          second.push_back(Composite(code, pa[pa.size() - 1 - x], a4, pb[pb.size() - 1 - x], b4));
        }
        EXPECT_EQ(PullRows(op, 2, kWidth * 4), (Rows{Flat(first), Flat(second)}));
        delete op;
      }
  EXPECT_EQ(Log().destroyed, 6 * 4 * 2) << "each input destroyed once, with its operator";
}

TEST_F(Compositing, HandWorkedPixels) {
  struct Case {
    const char* why;
    int16_t code;
    Px a;
    int16_t typeA;
    Px b;
    int16_t typeB;
    Px out;
  };
  const Case cases[] = {
      {"transparent A over B is B", 0, {0, 0, 0, 0}, 4, {40, 80, 120, 160}, 4, {40, 80, 120, 160}},
      {"opaque A over B is A", 0, {200, 100, 0, 255}, 4, {40, 80, 120, 160}, 4, {200, 100, 0, 255}},
      {"3-band A over B is A, opaque", 0, {7, 8, 9, 1}, 3, {40, 80, 120, 160}, 4, {7, 8, 9, 255}},
      // 200·127/255 = 99.6, 100·127/255 = 49.8, 50·127/255 = 24.9
      {"half A over opaque B", 0, {64, 32, 0, 128}, 4, {200, 100, 50, 255}, 4, {164, 82, 25, 255}},
      // 200·128/255 = 100.4, 100·128/255 = 50.2
      {"A in half B", 1, {200, 100, 0, 255}, 4, {9, 9, 9, 128}, 4, {100, 50, 0, 128}},
      {"A out half B", 2, {200, 100, 0, 255}, 4, {9, 9, 9, 128}, 4, {100, 50, 0, 127}},
      {"A atop transparent B is nothing", 3, {200, 100, 0, 255}, 4, {0, 0, 0, 0}, 4, {0, 0, 0, 0}},
      {"two opaque images xor to transparent black", 4, {1, 2, 3, 9}, 3, {4, 5, 6, 9}, 3, {0, 0, 0, 0}},
      {"plus saturates", 6, {200, 100, 0, 255}, 4, {100, 100, 100, 100}, 4, {255, 200, 100, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    QVF* op = NEWQVFALPHACOMPOSITE(c.code, Source(1, QVPIXTYP(c.typeA), HURGB, {Flat({c.a})}),
                                   Source(1, QVPIXTYP(c.typeB), HURGB, {Flat({c.b})}), nullptr);
    ASSERT_NE(op, nullptr);
    EXPECT_EQ(PullRows(op, 1, 4), Rows{Flat({c.out})});
    delete op;
  }
}

TEST_F(Compositing, InAndOutOverAThreeBandBUseItsGrayAsTheAlpha) {
  struct Case {
    const char* why;
    int16_t code;
    RowTable* b;
    Px out;
  };
  // The gray of pure red is 76; 200·76/255 = 59.6, 100·76/255 = 29.8, 50·76/255 = 14.9.
  Case cases[] = {
      {"gray B in", 1, Source(1, QVPIXTYP(2), HUGRAY, {{128}}), {100, 50, 25, 128}},
      {"gray B out", 2, Source(1, QVPIXTYP(2), HUGRAY, {{128}}), {100, 50, 25, 127}},
      {"red B in", 1, Source(1, QVPIXTYP(3), HURGB, {{255, 0, 0, 0}}), {60, 30, 15, 76}},
      {"white B out leaves nothing", 2, Source(1, QVPIXTYP(3), HURGB, {{255, 255, 255, 0}}), {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    QVF* op =
        NEWQVFALPHACOMPOSITE(c.code, Source(1, QVPIXTYP(3), HURGB, {{200, 100, 50, 0x5A}}), c.b, nullptr);
    ASSERT_NE(op, nullptr);
    auto* attach = dynamic_cast<QVFALPHAATTACH*>(op);
    ASSERT_NE(attach, nullptr);
    EXPECT_EQ(attach->invert, c.code == 2 ? 1 : 0);
    EXPECT_EQ(PullRows(op, 1, 4), Rows{Flat({c.out})});
    delete op;
  }
}

TEST_F(Compositing, InAMatteOverBFollowsTheModelForEveryMatteForm) {
  // A 4-band A whose alpha is 0 shows B unchanged, whatever its colour bytes hold.
  const Pixels a4 = {
      {64, 32, 0, 128}, {50, 60, 70, 0}, {200, 100, 0, 255}, {10, 20, 30, 40}, {90, 0, 45, 90}};
  const Row matte = {128, 255, 0, 77, 200};
  enum class Matte { gray, rgba, rgbaBands };
  for (Matte form : {Matte::gray, Matte::rgba, Matte::rgbaBands})
    for (bool aFour : {false, true})
      for (bool bFour : {false, true}) {
        SCOPED_TRACE(testing::Message() << "matte form " << int(form) << (aFour ? " A 4-band" : " A 3-band")
                                        << (bFour ? ", B 4-band" : ", B 3-band"));
        const Pixels& pa = aFour ? a4 : kA3;
        const Pixels& pb = bFour ? kB4 : kB3;
        // An RGBA matte's colour bytes differ from its alpha: only the alpha may count.
        Pixels rgba;
        for (uint8_t m : matte) rgba.push_back({uint8_t(255 - m), 1, 2, m});
        Row reversedMatte(matte.rbegin(), matte.rend());
        Row flipped = {uint8_t(255 - 128), 0, 255, uint8_t(255 - 77), uint8_t(255 - 200)};
        RowTable* m = nullptr;
        switch (form) {
          case Matte::gray:
            m = Source(kWidth, QVPIXTYP(2), HUGRAY, {matte, reversedMatte});
            break;
          case Matte::rgba:
            m = Source(kWidth, QVPIXTYP(4), HURGB, {Flat(rgba), Flat(Reversed(rgba))});
            break;
          case Matte::rgbaBands:
            m = new RowTable(kWidth, QVPIXTYP(4), HURGB,
                             {{flipped, Row(flipped.rbegin(), flipped.rend())},
                              {Row(5, 1), Row(5, 1)},
                              {Row(5, 2), Row(5, 2)},
                              {matte, reversedMatte}});
            break;
        }
        QVF* op = NEWQVFALPHACOMPOSITE(5, Colour(pa, aFour), Colour(pb, bFour), m);
        ASSERT_NE(op, nullptr);
        EXPECT_NE(dynamic_cast<QVFAINCOVERB*>(op), nullptr);
        Pixels first, second;
        for (size_t x = 0; x < pa.size(); ++x) {
          size_t r = pa.size() - 1 - x;
          first.push_back(InMatteOver(pa[x], aFour, pb[x], bFour, matte[x]));
          second.push_back(InMatteOver(pa[r], aFour, pb[r], bFour, matte[r]));
        }
        EXPECT_EQ(PullRows(op, 2, kWidth * 4), (Rows{Flat(first), Flat(second)}));
        delete op;
        EXPECT_EQ(Log().destroyed, 3) << "the band extraction goes with the operator, and the matte too";
        Log() = {};
      }
}

TEST_F(Compositing, InAMatteWithoutAMatteIsOver) {
  QVF* op = NEWQVFALPHACOMPOSITE(5, Colour(kA4, true), Colour(kB4, true), nullptr);
  ASSERT_NE(op, nullptr);
  EXPECT_NE(dynamic_cast<QVFAOVERB*>(op), nullptr);
  Pixels expected;
  for (size_t x = 0; x < kA4.size(); ++x) expected.push_back(Composite(0, kA4[x], true, kB4[x], true));
  EXPECT_EQ(PullRows(op, 1, kWidth * 4), Rows{Flat(expected)});
  delete op;
}

TEST_F(Compositing, UnaryOperatorsFollowTheModel) {
  struct Factor {
    int32_t given, used;
  };
  // A factor outside 0..255 is taken as the nearer end.
  const Factor factors[] = {{0, 0}, {128, 128}, {255, 255}, {77, 77}, {300, 255}, {-5, 0}};
  for (int16_t code : {16, 17, 18})
    for (bool a4 : {false, true})
      for (const Factor& f : factors) {
        SCOPED_TRACE(testing::Message()
                     << "code " << code << (a4 ? " 4-band" : " 3-band") << " factor " << f.given);
        const Pixels& pa = a4 ? kA4 : kA3;
        QVF* op = NEWQVFALPHAUNARY(code, Colour(pa, a4), f.given);
        ASSERT_NE(op, nullptr);
        EXPECT_EQ(op->PIXTYP(), 4);
        Pixels expected;
        for (const Px& p : pa) expected.push_back(Unary(code, p, a4, f.used));
        EXPECT_EQ(PullRows(op, 1, kWidth * 4), Rows{Flat(expected)});
        delete op;
      }
}

TEST_F(Compositing, ColourInputsOfOtherKindsAreBroughtToRgb) {
  // A gray A is opaque RGB; a palette B too.
  const HURGB8 entries[3] = {HURGB8(0xFF0000FF), HURGB8(0xFF00FF00), HURGB8(0xFFFF0000)};
  HUSPACE palette(HUSPACEREPCONSTRUCTOR1(HURGB, 3, 0, entries, "red, green, blue"));
  QVF* op = NEWQVFALPHACOMPOSITE(6, Source(2, QVPIXTYP(2), HUGRAY, {{10, 20}}),
                                 Source(2, QVPIXTYP(2), palette, {{0, 1}}), nullptr);
  ASSERT_NE(op, nullptr);
  EXPECT_EQ(PullRows(op, 1, 8), (Rows{{255, 10, 10, 255, 20, 255, 20, 255}}));
  delete op;
  palette = HUSPACE();
}

TEST_F(Compositing, OutputHasTheSmallestWidthAndHeight) {
  auto* a = Source(3, QVPIXTYP(4), HURGB, Rows(4, Row(12, 10)));
  auto* b = Source(5, QVPIXTYP(4), HURGB, Rows(2, Row(20, 20)));
  auto* m = Source(4, QVPIXTYP(2), HUGRAY, Rows(3, Row(4, 255)));
  QVF* op = NEWQVFALPHACOMPOSITE(5, a, b, m);
  ASSERT_NE(op, nullptr);
  EXPECT_EQ(op->SIZE(), QVSIZE(3, 2));
  EXPECT_EQ(op->BYTESPERROW(), 12);
  PullRows(op, 1, 12);
  EXPECT_EQ(a->ROWSREMAINING(), 3) << "one row of every input for each row";
  EXPECT_EQ(b->ROWSREMAINING(), 1);
  EXPECT_EQ(m->ROWSREMAINING(), 2);
  delete op;

  QVF* attach = NEWQVFALPHAATTACH(Source(6, QVPIXTYP(4), HURGB, Rows(1, Row(24, 1))),
                                  Source(2, QVPIXTYP(2), HUGRAY, Rows(7, Row(4, 1))), 0);
  ASSERT_NE(attach, nullptr);
  EXPECT_EQ(attach->SIZE(), QVSIZE(2, 1));
  delete attach;
}

TEST_F(Compositing, RestoreGivesTheSameRowsAgain) {
  QVF* op =
      NEWQVFALPHACOMPOSITE(5, Colour(kA4, true), Colour(kB3, false),
                           Source(kWidth, QVPIXTYP(2), HUGRAY, {{1, 2, 3, 4, 5}, {250, 0, 128, 9, 77}}));
  ASSERT_NE(op, nullptr);
  Rows first = PullRows(op, 2, kWidth * 4);
  op->RESTORE();
  EXPECT_EQ(PullRows(op, 2, kWidth * 4), first);
  EXPECT_EQ(Log().restores, 3) << "every input rewound";
  delete op;
}

TEST_F(Compositing, RefusedCallsLeaveTheInputsWithTheCaller) {
  auto* a = Colour(kA4, true);
  auto* b = Colour(kB4, true);
  for (int16_t code : {7, -1, 16}) EXPECT_EQ(NEWQVFALPHACOMPOSITE(code, a, b, nullptr), nullptr) << code;
  for (int16_t code : {15, 19, 0}) EXPECT_EQ(NEWQVFALPHAUNARY(code, a, 128), nullptr) << code;
  EXPECT_EQ(NEWQVFALPHACOMPOSITE(0, nullptr, b, nullptr), nullptr);
  EXPECT_EQ(NEWQVFALPHAATTACH(a, nullptr, 0), nullptr);

  // A gray A is connected through a conversion before B turns out not to be convertible (a
  // non-visual one-byte image has no colours): the conversion is taken down again and A comes back
  // as it was. A non-visual RGBA image is relabelled to be connected, and labelled back.
  auto* gray = Source(kWidth, QVPIXTYP(2), HUGRAY, {{1, 2, 3, 4, 5}});
  auto* nonVisual = Source(kWidth, QVPIXTYP(2), HUNONE, {{1, 2, 3, 4, 5}});
  auto* unlabelled = Source(kWidth, QVPIXTYP(4), HUNONE, {Row(20, 9)});
  EXPECT_EQ(NEWQVFALPHACOMPOSITE(0, gray, nonVisual, nullptr), nullptr);
  EXPECT_EQ(NEWQVFALPHACOMPOSITE(3, unlabelled, nonVisual, nullptr), nullptr);
  EXPECT_TRUE(unlabelled->COLORSPACE()->EQUAL(HUNONE.REP()));
  EXPECT_EQ(NEWQVFALPHAUNARY(16, nonVisual, 1), nullptr);
  // A non-visual three-band matte has no gray.
  auto* blind = Source(kWidth, QVPIXTYP(3), HUNONE, {Row(20, 9)});
  EXPECT_EQ(NEWQVFALPHACOMPOSITE(5, a, b, blind), nullptr);
  EXPECT_EQ(NEWQVFALPHAATTACH(gray, blind, 0), nullptr);
  EXPECT_EQ(Log().destroyed, 0);
  EXPECT_EQ(PullRows(gray, 1, kWidth), (Rows{{1, 2, 3, 4, 5}}));
  for (QVF* source : std::vector<QVF*>{a, b, gray, nonVisual, unlabelled, blind}) delete source;
  EXPECT_EQ(Log().destroyed, 6);
}

TEST_F(Compositing, RowsTooShortOrTooLongAreRefused) {
  // A source whose buffers hold only one of its five pixels: the row is refused, nothing is read
  // past the buffer.
  auto* shortRows = new RowTable(kWidth, QVPIXTYP(4), HURGB, {{Flat(kA4)}}, 4);
  QVF* op = NEWQVFALPHACOMPOSITE(0, shortRows, Colour(kB4, true), nullptr);
  ASSERT_NE(op, nullptr);
  EXPECT_EQ(op->GETNEXTROW(), nullptr);
  delete op;

  // 2^30 four-byte pixels do not fit a row of 32-bit length.
  auto* wide = new RowTable(1 << 30, QVPIXTYP(4), HURGB, {{}});
  EXPECT_EQ(NEWQVFALPHAUNARY(17, wide, 9), nullptr);
  delete wide;
}

TEST_F(Compositing, MemoryRunningOutGivesNullAndTheInputsBack) {
  platform::testing::ScriptedMessageBoxes boxes;  // every out-of-memory box answered Ignore
  int made = 0, refused = 0;
  for (long successes = 0; successes < 40; ++successes) {
    SCOPED_TRACE(successes);
    Log() = {};
    // A gray A and a banded RGBA matte each need stages in front of them.
    auto* a = Source(kWidth, QVPIXTYP(2), HUGRAY, {{1, 2, 3, 4, 5}});
    auto* b = Colour(kB4, true);
    auto* m = new RowTable(kWidth, QVPIXTYP(4), HURGB,
                           {{Row(5, 0)}, {Row(5, 0)}, {Row(5, 0)}, {{255, 255, 0, 0, 255}}});
    platform::testing::HeapFailAfter(successes, 1);
    QVF* op = NEWQVFALPHACOMPOSITE(5, a, b, m);
    platform::testing::HeapResetFaults();
    if (!op) {
      ++refused;
      EXPECT_EQ(Log().destroyed, 0);
      EXPECT_EQ(PullRows(a, 1, kWidth), (Rows{{1, 2, 3, 4, 5}}));
      delete a;
      delete b;
      delete m;
      continue;
    }
    ++made;
    Rows rows = PullRows(op, 1, 8);
    EXPECT_EQ(rows, (Rows{{1, 1, 1, 255, 2, 2, 2, 255}}));
    delete op;
    EXPECT_EQ(Log().destroyed, 3);
  }
  EXPECT_GT(refused, 0);
  EXPECT_GT(made, 0);
}

}  // namespace
