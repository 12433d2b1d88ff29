// Colour models: the model table, fixed-point channels and the documented figures of the HLS
// conversions and the grey formula, and every translator of every list entry, both ways,
// against the rules restated in reference.h.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "channel.h"
#include "canvastest.h"
#include "reference.h"

namespace {

using canvastest::CanvasTest;
using reference::kInfo;
using reference::Model;

class Models : public CanvasTest {};

// The caller holds a reference to the model and must RELEASE it. A failed search is recorded as a
// test failure and may still return null.
ICOLORMODEL* Find(const GUID& id) {
  ICOLORMODEL* model = nullptr;
  EXPECT_EQ(FINDCOLORMODEL(id, &model), S_OK);
  return model;
}

TEST_F(Models, TableAnswersEveryModelsFigures) {
  const canvas::ModelEntry* entries = canvas::BuiltInModels();
  // In the order of the model table, like kInfo, with 15 figures; a model added to the table needs
  // its figure here, or the loop reads past the end.
  const uint16_t bits[] = {48, 64, 64, 32, 32, 48, 64, 64, 16, 8, 32, 8, 24, 8, 8};
  for (int i = 0; i < canvas::kModelCount; ++i) {
    SCOPED_TRACE(kInfo[i].name);
    EXPECT_STREQ(entries[i].name, kInfo[i].name);
    EXPECT_TRUE(IsEqualGUID(*entries[i].id, kInfo[i].id));
    ICOLORMODEL* model = Find(kInfo[i].id);
    ASSERT_NE(model, nullptr);
    EXPECT_TRUE(IsEqualGUID(model->MODELID(), kInfo[i].id));
    EXPECT_EQ(model->BITCOUNT(), bits[i]);
    EXPECT_EQ(model->BYTECOUNT(0), 0);
    EXPECT_EQ(model->BYTECOUNT(1), kInfo[i].bytes);
    EXPECT_EQ(model->BYTECOUNT(100), 100 * kInfo[i].bytes);
    // 16 bits wrap: the library never sizes a run by it.
    EXPECT_EQ(model->BYTECOUNT(0x8000), uint16_t(0x8000 * kInfo[i].bytes));
    EXPECT_EQ(model->HASALPHA() != 0, kInfo[i].alpha);
    EXPECT_EQ(model->HASIMAGE() != 0, kInfo[i].image);
    // The count drops to 0, so the reference from Find was the last one.
    EXPECT_EQ(model->RELEASE(), 0u);
  }
}

TEST_F(Models, BlackPixels) {
  struct Case {
    Model model;
    std::vector<uint8_t> black;
  } cases[] = {
      {reference::RGBA, {0, 0, 0, 0, 0, 0, 0xF0, 0x0F}},  // alpha 4080
      {reference::RGBAINT, {0, 0, 0, 0, 0, 0, 255, 0}},
      {reference::RGBPACKED, {0, 0, 0, 0}},
      {reference::RGBAPACKED, {0, 0, 0, 255}},
      {reference::HLSA, {0, 0, 0, 0, 0, 0, 0xF0, 0x0F}},
      {reference::ALPHA8, {255}},
      {reference::ALPHA8DIB, {255}},
      {reference::RGBDIB, {0, 0, 0}},
      {reference::RGBPLUSA, {0, 0, 0, 255}},
  };
  for (const Case& c : cases) {
    ICOLORMODEL* model = Find(kInfo[c.model].id);
    // Compares as many bytes as the case lists, so each case must spell out its whole pixel.
    EXPECT_EQ(std::memcmp(model->BLACK(), c.black.data(), c.black.size()), 0) << kInfo[c.model].name;
    model->RELEASE();
  }
}

TEST(Channels, FixedPointFigures) {
  using canvas::CHANNEL;
  // A channel is the byte times 16, so 255 gives 4080, the top of the range.
  EXPECT_EQ(CHANNEL::FROMBYTE(255).RAW(), 4080);
  EXPECT_EQ(CHANNEL::FROMBYTE(255).TOBYTE(), 255);
  EXPECT_EQ(CHANNEL::FROMBYTE(128).RAW(), 2048);
  EXPECT_EQ(CHANNEL::FROMBYTE(128).TOBYTE(), 128);
  for (int n = 0; n < 256; ++n) EXPECT_EQ(CHANNEL::FROMBYTE(uint8_t(n)).RAW(), 16 * n);
  // A negative byte is clamped to 0 and not read as the unsigned value with the same bits.
  EXPECT_EQ(CHANNEL::FROMSIGNEDBYTE(int8_t(-56)).RAW(), 0);  // 200 as a signed byte
  // 300 * 16 = 4800 lies beyond the range and is clamped to 4080.
  EXPECT_EQ(CHANNEL::FROMINT(300).RAW(), 4080);
  EXPECT_EQ(CHANNEL::FROMINT(-3).RAW(), 0);
  // Reals run from 0 to 1 over the range, 0.5 * 4080 = 2040, and larger ones are clamped.
  EXPECT_EQ(CHANNEL::FROMREAL(0.5).RAW(), 2040);
  EXPECT_EQ(CHANNEL::FROMREAL(2.0).RAW(), 4080);
  EXPECT_EQ(CHANNEL::FROMRAW(-7).RAW(), 0);
  EXPECT_DOUBLE_EQ(CHANNEL::FROMRAW(2040).TOREAL(), 0.5);
}

TEST(Channels, InlineMulDivAgreesWithTheKernels) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int> any(-32768, 32767);
  // Zero is among the divisors, where MulDiv answers -1 and does not trap; the inline form has to
  // do the same.
  const int16_t edges[] = {0, 1, -1, 2, 255, 4080, 8160, 24480, 32767, -32768};
  for (int16_t a : edges)
    for (int16_t b : edges)
      for (int16_t c : edges) ASSERT_EQ(canvas::MulDiv16(a, b, c), MulDiv(a, b, c)) << a << " " << b << " " << c;
  for (int i = 0; i < 200000; ++i) {
    // The divisor is shifted down by 0 to 11 bits, so small divisors turn up often: after 11 bits
    // it lies between -16 and 15. These give large quotients and zero divisors that plain random
    // words would rarely reach.
    auto a = int16_t(any(random)), b = int16_t(any(random)), c = int16_t(any(random) >> (i % 12));
    ASSERT_EQ(canvas::MulDiv16(a, b, c), MulDiv(a, b, c)) << a << " " << b << " " << c;
  }
}

TEST(Channels, ClosedFormsAgreeWithMulDivForEveryWord) {
  // The counter is 32 bits wide because a 16-bit one could never pass 32767 and end the loop.
  for (int32_t v = -32768; v <= 32767; ++v) {
    auto a = int16_t(v);
    ASSERT_EQ(canvas::Times16(a), MulDiv(a, 4080, 255)) << a;
    // MulDiv rounds to the nearest, halves away from zero: 8 * 255 / 4080 is 0.5 and gives 1, and
    // -8 gives -1. A plain shift would give 0 for 8.
    ASSERT_EQ(canvas::Sixteenth(a), MulDiv(a, 255, 4080)) << a;
    ASSERT_EQ(canvas::Half(a), MulDiv(a, 4080, 8160)) << a;
    ASSERT_EQ(canvas::Sixth(a), MulDiv(a, 4080, 24480)) << a;
    ASSERT_EQ(canvas::Times6(a), MulDiv(a, 24480, 4080)) << a;
  }
  // Every seventh word keeps the run short while the divisors cover 1, values on both sides of
  // 4080 and 8192, and a negative one.
  for (int32_t v = -32768; v <= 32767; v += 7)
    for (int16_t c : {1, 2, 255, 4080, 4081, 8159, 8191, 8192, -5})
      for (int16_t b : {0, 4080, 255, 17})
        ASSERT_EQ(canvas::MulDivFast(int16_t(v), b, c), MulDiv(int16_t(v), b, c)) << v << " " << b << " " << c;
}

TEST(Channels, HlsFigures) {
  // Hue runs from 0 to 4080 around the circle, so green lies at a third, 1360, and blue at two
  // thirds, 2720. Lightness is the mean of the largest and smallest channel: (4080 + 0) / 2 = 2040
  // for a pure colour.
  struct Case {
    const char* why;
    int16_t rgb[3];
    int16_t hls[3];
  } cases[] = {
      {"pure red lands on the top of the hue range", {4080, 0, 0}, {4080, 2040, 4080}},
      {"green", {0, 4080, 0}, {1360, 2040, 4080}},
      {"blue", {0, 0, 4080}, {2720, 2040, 4080}},
      {"grey has no hue and no saturation", {1000, 1000, 1000}, {0, 1000, 0}},
      {"black", {0, 0, 0}, {0, 0, 0}},
      {"white", {4080, 4080, 4080}, {0, 4080, 0}},
  };
  for (const auto& c : cases) {
    int16_t h, l, s;
    canvas::RgbToHls(c.rgb[0], c.rgb[1], c.rgb[2], h, l, s);
    EXPECT_EQ(h, c.hls[0]) << c.why;
    EXPECT_EQ(l, c.hls[1]) << c.why;
    EXPECT_EQ(s, c.hls[2]) << c.why;
  }
  int16_t r, g, b;
  // Both ends of the hue range are red, though the way from RGB answers 4080 for it.
  for (int16_t hue : {int16_t(4080), int16_t(0)}) {
    canvas::HlsToRgb(hue, 2040, 4080, r, g, b);
    EXPECT_EQ(r, 4080);
    EXPECT_EQ(g, 0);
    EXPECT_EQ(b, 0);
  }
}

#include "hls_table.inc"

TEST(Channels, HlsBothWaysAgainstTheScriptsTable) {
  // Each row holds three inputs followed by the three expected outputs, in both tables.
  for (const auto& row : kRgbToHls) {
    int16_t h, l, s;
    canvas::RgbToHls(row[0], row[1], row[2], h, l, s);
    EXPECT_EQ((std::vector<int>{h, l, s}), (std::vector<int>{row[3], row[4], row[5]}))
        << row[0] << "," << row[1] << "," << row[2];
  }
  for (const auto& row : kHlsToRgb) {
    int16_t r, g, b;
    canvas::HlsToRgb(row[0], row[1], row[2], r, g, b);
    EXPECT_EQ((std::vector<int>{r, g, b}), (std::vector<int>{row[3], row[4], row[5]}))
        << row[0] << "," << row[1] << "," << row[2];
  }
}

TEST(Channels, HlsAgreesWithTheRulesForAnyWords) {
  // Pixels of a picture may hold any 16-bit values, not only channels in range.
  std::mt19937 random(3);
  std::uniform_int_distribution<int> inRange(0, 4080), any(-32768, 32767);
  for (int i = 0; i < 300000; ++i) {
    // The choice hangs on i, so every fourth triple is drawn whole from all 16-bit words and the
    // rest lie within the channel range.
    auto pick = [&] { return int16_t(i % 4 == 3 ? any(random) : inRange(random)); };
    int16_t a = pick(), b = pick(), c = pick();
    int16_t got[3], want[3];
    canvas::RgbToHls(a, b, c, got[0], got[1], got[2]);
    reference::RgbToHls(a, b, c, want);
    ASSERT_EQ((std::vector<int>(got, got + 3)), (std::vector<int>(want, want + 3))) << a << "," << b << "," << c;
    // The same three words now serve as hue, lightness and saturation, so one draw tests both
    // directions.
    canvas::HlsToRgb(a, b, c, got[0], got[1], got[2]);
    reference::HlsToRgb(a, b, c, want);
    ASSERT_EQ((std::vector<int>(got, got + 3)), (std::vector<int>(want, want + 3))) << a << "," << b << "," << c;
  }
}

TEST(Channels, GreyFigures) {
  // The figures for the three pure colours below add up to 255, 77 + 149 + 29, the same as for
  // white.
  EXPECT_EQ(canvas::GreyOf(255, 255, 255), 255);
  EXPECT_EQ(canvas::GreyOf(255, 0, 0), 77);
  EXPECT_EQ(canvas::GreyOf(0, 255, 0), 149);
  EXPECT_EQ(canvas::GreyOf(0, 0, 255), 29);
}

// A few pixels of every layout: bytes chosen so that words come out as channel values in range,
// beyond it and negative.
std::vector<std::vector<uint8_t>> Samples(Model m) {
  std::vector<std::vector<uint8_t>> out;
  // The seed comes from the model, so each layout has its own samples and gets the same ones in
  // every run.
  std::mt19937 random(uint32_t(m) + 1);
  const int words[] = {0, 1, 128, 255, 2040, 2048, 4080, 4095, 300, -5};
  for (int k = 0; k < 24; ++k) {
    std::vector<uint8_t> p(size_t(kInfo[m].bytes));
    if (kInfo[m].words) {
      for (size_t i = 0; i < p.size() / 2; ++i) {
        // The first ten pixels step through the list, shifted by one for each word of the pixel:
        // pixel 3 starts with 255, then 2040. The other fourteen are random within the range of
        // the model's words, up to 4080 or 255.
        int v = k < 10 ? words[(k + int(i)) % 10] : int(random() % (kInfo[m].channel ? 4081 : 256));
        // Models whose words hold plain integers get the listed values cut to nine bits: 4080
        // becomes 496 and -5 becomes 507, past 255 but never negative.
        if (!kInfo[m].channel && k < 10) v = words[(k + int(i)) % 10] & 0x1FF;
        auto w = int16_t(v);
        std::memcpy(p.data() + 2 * i, &w, 2);
      }
    } else {
      for (auto& b : p) b = uint8_t(random());
    }
    out.push_back(p);
  }
  return out;
}

TEST_F(Models, EveryListedTranslatorFollowsTheRulesBothWays) {
  int entries = 0;
  for (int self = 0; self < reference::kCount; ++self) {
    ICOLORMODEL* model = Find(kInfo[self].id);
    for (int other = 0; other < reference::kCount; ++other) {
      ICOLORMODEL* target = Find(kInfo[other].id);
      TRANSLATOR to = nullptr, from = nullptr;
      bool listed = reference::Listed(Model(self), Model(other));
      // Pairs without a list entry are asked too, and the model must refuse them. Listing need not
      // be symmetric, so each ordered pair is checked by itself.
      ASSERT_EQ(model->GETTRANSLATOR(target, &to, &from) != 0, listed) << kInfo[self].name << " " << kInfo[other].name;
      if (listed) {
        ++entries;
        // The first way runs the translator from self to other, the second the one back, with
        // source and destination models swapped to match.
        for (int way = 0; way < 2; ++way) {
          Model a = Model(way ? other : self), b = Model(way ? self : other);
          TRANSLATOR t = way ? from : to;
          for (const auto& pixel : Samples(a)) {
            // The destination starts with bytes the rules may leave alone.
            std::vector<uint8_t> got(size_t(kInfo[b].bytes), 0x5A), want = got;
            // The destination comes first, then the source and the number of pixels. Both
            // destinations began with the same filler, so a byte that one side writes and the
            // other leaves alone shows as a difference.
            t(got.data(), pixel.data(), 1);
            reference::Translate(a, b, pixel.data(), want.data());
            ASSERT_EQ(got, want) << kInfo[a].name << " to " << kInfo[b].name;
          }
        }
      }
      target->RELEASE();
    }
    model->RELEASE();
  }
  // Guards against a pair dropped from both the library and the reference, which the comparisons
  // above would not notice.
  EXPECT_EQ(entries, 61);  // every entry of every list
}

TEST_F(Models, ListingsAndTheReversedEntry) {
  ICOLORMODEL* rgb = Find(CLSID_RGBMODEL);
  ICOLORMODEL* packed = Find(CLSID_RGBAPACKEDMODEL);
  ICOLORMODEL* ints = Find(CLSID_RGBAINTMODEL);
  ICOLORMODEL* alpha8 = Find(CLSID_ALPHA8MODEL);
  EXPECT_EQ(rgb->LISTTRANSLATIONS(packed, 0), nullptr);
  // Null is accepted for both translators when the question is just whether the pair is listed.
  // The next line shows that the answer depends on which model is asked.
  EXPECT_TRUE(packed->GETTRANSLATOR(ints, nullptr, nullptr));
  EXPECT_FALSE(ints->GETTRANSLATOR(packed, nullptr, nullptr));
  // ALPHA8MODEL's list for a target with alpha and image, then for one without alpha.
  EXPECT_TRUE(IsEqualGUID(*alpha8->LISTTRANSLATIONS(ints, 2), CLSID_RGBAMODEL));
  // A null answer marks the end of the list, so a caller can count up from 0 until it comes. The
  // list chosen depends on the target: index 3 is past the end for this one but still valid for
  // RGBMODEL.
  EXPECT_EQ(alpha8->LISTTRANSLATIONS(ints, 3), nullptr);
  EXPECT_TRUE(IsEqualGUID(*alpha8->LISTTRANSLATIONS(rgb, 3), CLSID_RGBMODEL));
  EXPECT_EQ(alpha8->LISTTRANSLATIONS(rgb, -1), nullptr);
  for (ICOLORMODEL* m : {rgb, packed, ints, alpha8}) m->RELEASE();
}

TEST_F(Models, AlphaIntoAPackedRunChangesOnlyTheFourthBytes) {
  ICOLORMODEL* alpha8 = Find(CLSID_ALPHA8MODEL);
  ICOLORMODEL* packed = Find(CLSID_RGBAPACKEDMODEL);
  TRANSLATOR to = nullptr, from = nullptr;
  ASSERT_TRUE(alpha8->GETTRANSLATOR(packed, &to, &from));
  uint8_t run[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const uint8_t alphas[2] = {100, 200};
  to(run, alphas, 2);
  // The two alphas land at bytes 3 and 7, and the colours already in the run survive, so this
  // translator needs a destination that has been filled beforehand.
  const uint8_t want[8] = {1, 2, 3, 100, 5, 6, 7, 200};
  EXPECT_EQ(std::memcmp(run, want, 8), 0);
  alpha8->RELEASE();
  packed->RELEASE();
}

}  // namespace
