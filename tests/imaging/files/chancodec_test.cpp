// The channel codec driving a one-row codec over a strip: the answers 2, 3 and 4 in order with the
// bytes used of each buffer, over small and large buffers and several calls' worth of rows; a
// decoder whose data ends early; a row that can never fit its buffer; fix-ups on decoded rows only;
// rows too narrow for the codec.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "qv/huspace.h"
#include "qv/qvbuffer.h"
#include "qv/codecs.h"
#include "qv/qvcodecregistry.h"
#include "qv/qvlibrary.h"
#include "testcodecs.h"

namespace {

using testcodecs::CopyCodec;

// Five rows of ten 8-bit gray pixels, row r pixel p = 10 r + p.
constexpr int32_t kRows = 5;
constexpr int32_t kWidth = 10;

std::vector<uint8_t> Pixels() {
  std::vector<uint8_t> bytes(kRows * kWidth);
  for (int32_t i = 0; i < kRows * kWidth; ++i) bytes[size_t(i)] = uint8_t(i);
  return bytes;
}

class ChanCodecs : public ::testing::Test {
 protected:
  void SetUp() override { HUINIT(); }
  void TearDown() override {
    delete chan;
    EXPECT_EQ(testcodecs::g_live, 0);
  }
  // A channel codec over a copy codec, set up for 8-bit gray rows without a given fix-up.
  ChanCodec* Make(bool decoder, int32_t maxEncoded = -1, int32_t trailer = 0) {
    codec = new CopyCodec("COPY", decoder, maxEncoded, trailer);
    chan = CompressionChanCodec::WRAP(codec);
    EXPECT_NE(chan, nullptr);
    chan->SETUP(HUGRAY, QVPIXTYP(2), nullptr);
    return chan;
  }

  CopyCodec* codec = nullptr;
  ChanCodec* chan = nullptr;
};

struct Step {
  int16_t answer;
  int32_t bytesDone;
  int32_t rowsDone;
};

// Encodes the five rows with rowsPerCall rows a call through buffers of bufferSize bytes, handing
// over the next rows after 3 and a fresh buffer after 2, and collects the answers and the output.
std::vector<Step> Encode(ChanCodec* chan, int32_t rowsPerCall, int32_t bufferSize,
                         std::vector<uint8_t>& out) {
  std::vector<uint8_t> pixels = Pixels();
  QVMEMBUFFER rows(kWidth, kRows, pixels.data());
  std::vector<uint8_t> buffer(static_cast<size_t>(bufferSize));
  std::vector<Step> steps;
  chan->BEGIN(QVSIZE(kRows, kWidth), int16_t(rowsPerCall), bufferSize);
  for (int guard = 0; guard < 20; ++guard) {
    int16_t answer = chan->PROCESS(&rows, buffer.data());
    steps.push_back({answer, chan->BYTESDONE(), chan->ROWSDONE()});
    if (answer == QVCODEC_NEEDBUFFER || answer == QVCODEC_FINISHED) {
      out.insert(out.end(), buffer.begin(), buffer.begin() + chan->BYTESDONE());
    }
    if (answer == QVCODEC_NEEDROWS) rows.currentRow = chan->ROWSDONE();  // the next rows
    if (answer != QVCODEC_NEEDBUFFER && answer != QVCODEC_NEEDROWS) break;
  }
  chan->END();
  return steps;
}

bool operator==(const Step& a, const Step& b) {
  return a.answer == b.answer && a.bytesDone == b.bytesDone && a.rowsDone == b.rowsDone;
}
void PrintTo(const Step& s, std::ostream* out) {
  *out << "{" << s.answer << ", " << s.bytesDone << ", " << s.rowsDone << "}";
}

// Rows are encoded while more than one encoded row (10 bytes) is free in the buffer. The output is
// the rows, then the codec's trailer.
TEST_F(ChanCodecs, EncoderAnswersInOrder) {
  struct Case {
    const char* why;
    int32_t rowsPerCall;
    int32_t bufferSize;
    std::vector<Step> steps;
    int32_t trailer = 0;
  };
  const Case cases[] = {
      {"one large buffer", 5, 1000, {{4, 50, 5}}},
      {"a buffer of just the rows' size", 5, 50, {{2, 40, 4}, {4, 10, 5}}},
      {"two rows a buffer", 5, 25, {{2, 20, 2}, {2, 20, 4}, {4, 10, 5}}},
      {"one row a buffer", 5, 11, {{2, 10, 1}, {2, 10, 2}, {2, 10, 3}, {2, 10, 4}, {2, 10, 5}, {4, 0, 5}}},
      {"two rows a call", 2, 1000, {{3, 20, 2}, {3, 40, 4}, {4, 50, 5}}},
      {"rows and buffers both run out", 2, 25, {{2, 20, 2}, {3, 0, 2}, {2, 20, 4}, {3, 0, 4}, {4, 10, 5}}},
      {"a short trailer", 5, 25, {{2, 20, 2}, {2, 20, 4}, {2, 18, 5}, {4, 0, 5}}, 8},
      // The trailer fills the rest of one buffer, all of the next and part of a third: the codec
      // is given buffers until one is left with room.
      {"a trailer longer than a buffer",
       5,
       25,
       {{2, 20, 2}, {2, 20, 4}, {2, 25, 5}, {2, 25, 5}, {2, 20, 5}, {4, 0, 5}},
       60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    delete chan;
    Make(false, -1, c.trailer);
    std::vector<uint8_t> out;
    EXPECT_EQ(Encode(chan, c.rowsPerCall, c.bufferSize, out), c.steps);
    std::vector<uint8_t> expected = Pixels();
    for (int32_t i = 0; i < c.trailer; ++i) expected.push_back(uint8_t(0xF0 + i % 16));
    EXPECT_EQ(out, expected);
    EXPECT_GE(codec->finishes, 1);
  }
  EXPECT_EQ(chan->MAXOUTPUT(kWidth, kRows), 50);
}

TEST_F(ChanCodecs, RowThatCanNeverFitFails) {
  // An encoded row may take 10 bytes and is only encoded while more than that is free: a 10-byte
  // buffer can never take one, so the codec fails instead of asking for buffers for ever.
  Make(false);
  std::vector<uint8_t> out;
  std::vector<Step> steps = Encode(chan, 5, 10, out);
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_EQ(steps[0].answer, QVCODEC_FAILED);
  EXPECT_EQ(chan->PROCESS(nullptr, nullptr), QVCODEC_FAILED) << "and stays failed until BEGIN";
  // A codec whose rows can grow beyond any buffer the caller chose.
  delete chan;
  Make(false, 4000);
  steps = Encode(chan, 5, 0xC00, out);
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_EQ(steps[0].answer, QVCODEC_FAILED);
  EXPECT_EQ(chan->MAXOUTPUT(kWidth, 3), 12000);
}

// Rows are decoded while compressed bytes are left; each call after the first passes the same
// compressed buffer again, as the tile code does, and the next rows after 3.
TEST_F(ChanCodecs, DecoderAnswersInOrder) {
  struct Case {
    const char* why;
    int32_t rowsPerCall;
    int32_t bytes;
    std::vector<std::pair<int16_t, int32_t>> steps;  // answer, rows done
  };
  const Case cases[] = {
      {"data with bytes to spare", 5, 60, {{4, 5}}},
      {"data used up by the last row", 5, 50, {{2, 5}, {4, 5}}},
      {"a row a call", 1, 50, {{3, 1}, {3, 2}, {3, 3}, {3, 4}, {2, 5}, {4, 5}}},
      {"data ends inside row 4", 5, 35, {{2, 4}, {4, 5}}},
      {"data ends after row 3", 5, 30, {{2, 3}, {4, 5}}},
  };
  std::vector<uint8_t> encoded = Pixels();
  encoded.resize(60, 0x77);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    delete chan;
    Make(true);
    std::vector<uint8_t> decoded(kRows * kWidth, 0xEE);
    QVMEMBUFFER rows(kWidth, kRows, decoded.data());
    chan->BEGIN(QVSIZE(kRows, kWidth), int16_t(c.rowsPerCall), c.bytes);
    std::vector<std::pair<int16_t, int32_t>> steps;
    for (int guard = 0; guard < 10; ++guard) {
      int16_t answer = chan->PROCESS(&rows, encoded.data());
      steps.push_back({answer, chan->ROWSDONE()});
      if (steps.size() == 1) {
        // The rows delivered whole by the first call are valid.
        int32_t whole = std::min(c.bytes / kWidth, chan->ROWSDONE());
        EXPECT_EQ(std::vector<uint8_t>(decoded.begin(), decoded.begin() + whole * kWidth),
                  std::vector<uint8_t>(encoded.begin(), encoded.begin() + whole * kWidth));
      }
      if (answer == QVCODEC_NEEDROWS) rows.currentRow = chan->ROWSDONE();
      if (answer != QVCODEC_NEEDBUFFER && answer != QVCODEC_NEEDROWS) break;
    }
    EXPECT_EQ(steps, c.steps);
    EXPECT_EQ(codec->setups, 1);
    EXPECT_EQ(codec->finishes, 1);
  }
}

TEST_F(ChanCodecs, DecoderWithNoDataFails) {
  Make(true);
  std::vector<uint8_t> decoded(kRows * kWidth);
  QVMEMBUFFER rows(kWidth, kRows, decoded.data());
  chan->BEGIN(QVSIZE(kRows, kWidth), 5, 0);
  EXPECT_EQ(chan->PROCESS(&rows, nullptr), QVCODEC_FAILED) << "no buffer of 0 bytes ever holds a row";
  // A strip of no rows finishes even without data.
  chan->BEGIN(QVSIZE(0, kWidth), 5, 0);
  int16_t answer = chan->PROCESS(&rows, nullptr);
  if (answer == QVCODEC_NEEDBUFFER) answer = chan->PROCESS(&rows, nullptr);
  EXPECT_EQ(answer, QVCODEC_FINISHED);
}

TEST_F(ChanCodecs, FixupsApplyToDecodedRowsOnly) {
  // 4-bit gray stored rows widen to one byte a pixel on decoding.
  codec = new CopyCodec("COPY", true);
  chan = CompressionChanCodec::WRAP(codec);
  QVSAMPLEFIXUP fixup{};
  QVMAKESAMPLEFIXUP(4, 0, 0, HUKIND_GRAY, &fixup);
  chan->SETUP(HUGRAY, QVPIXTYP(2), &fixup);
  qv::FreeSampleFixupTable(fixup);  // the channel codec keeps a copy of its own
  ASSERT_NE(chan->FIXUP(), nullptr);
  EXPECT_EQ(chan->FIXUP()->bitsIn, 4);
  ASSERT_NE(chan->FIXUP()->lookup, nullptr);
  uint8_t stored[6] = {0x12, 0x34, 0x50, 0xFE, 0xDC, 0xB0};  // two rows of five pixels
  uint8_t decoded[2][8] = {};
  QVMEMBUFFER rows(8, 2, decoded);
  chan->BEGIN(QVSIZE(2, 5), 2, 6);
  EXPECT_EQ(chan->PROCESS(&rows, stored), QVCODEC_NEEDBUFFER);  // all 6 bytes used
  const uint8_t first[5] = {17, 34, 51, 68, 85};
  const uint8_t second[5] = {255, 238, 221, 204, 187};
  EXPECT_EQ(0, std::memcmp(decoded[0], first, 5));
  EXPECT_EQ(0, std::memcmp(decoded[1], second, 5));
  EXPECT_EQ(chan->ROWSDONE(), 2);

  // An encoder leaves the caller's rows as they are, though its own fix-up would invert 1-bit rows of
  // a non-bitonal space.
  delete chan;
  codec = new CopyCodec("COPY", false);
  chan = CompressionChanCodec::WRAP(codec);
  chan->SETUP(HUNONE, QVPIXTYP(1), nullptr);
  ASSERT_NE(chan->FIXUP()->function, nullptr);
  uint8_t bits[4] = {0x0F, 0xF0, 0x55, 0xAA};
  uint8_t out[16] = {};
  QVMEMBUFFER bitRows(4, 1, bits);
  chan->BEGIN(QVSIZE(1, 32), 1, 16);
  EXPECT_EQ(chan->PROCESS(&bitRows, out), QVCODEC_FINISHED);
  const uint8_t same[4] = {0x0F, 0xF0, 0x55, 0xAA};
  EXPECT_EQ(0, std::memcmp(bits, same, 4));
  EXPECT_EQ(0, std::memcmp(out, same, 4));
}

TEST_F(ChanCodecs, OwnFixupFollowsPixelTypeAndSpace) {
  struct Case {
    const char* why;
    const HUSPACE* space;
    int16_t type;
    int16_t bits;
    int16_t whiteIsZero;
    bool function;
  };
  const Case cases[] = {
      {"bitonal: white is zero, nothing to do", &HUBITONAL, 1, 1, -1, false},
      {"1-bit non-visual: inverted", &HUNONE, 1, 1, 0, true},
      {"8-bit gray: nothing to do", &HUGRAY, 2, 8, 0, false},
      {"three bands: 24 bits spread to four bytes", &HURGB, 3, 24, 0, true},
      {"four bands: 32 bits, nothing to do", &HURGB, 4, 32, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    delete chan;
    Make(true);
    chan->SETUP(*c.space, QVPIXTYP(c.type), nullptr);
    ASSERT_NE(chan->FIXUP(), nullptr);
    EXPECT_EQ(chan->FIXUP()->bitsIn, c.bits);
    EXPECT_EQ(chan->FIXUP()->bitsOut, c.bits);
    EXPECT_EQ(chan->FIXUP()->whiteIsZero, c.whiteIsZero);
    EXPECT_EQ(chan->FIXUP()->function != nullptr, c.function);
  }
  // Three-band rows: three stored bytes a pixel come out as four.
  uint8_t stored[6] = {1, 2, 3, 4, 5, 6};
  uint8_t decoded[8] = {9, 9, 9, 9, 9, 9, 9, 9};
  QVMEMBUFFER row(8, 1, decoded);
  chan->SETUP(HURGB, QVPIXTYP(3), nullptr);
  chan->BEGIN(QVSIZE(1, 2), 1, 6);
  chan->PROCESS(&row, stored);
  const uint8_t spread[8] = {1, 2, 3, 4, 4, 5, 6, 9};  // the fourth bytes keep what they held
  EXPECT_EQ(0, std::memcmp(decoded, spread, 8));
}

TEST_F(ChanCodecs, RowsTooNarrowOrMissingAreNotWalked) {
  Make(true);
  std::vector<uint8_t> encoded = Pixels();
  // Rows of 6 bytes cannot take decoded rows of 10.
  std::vector<uint8_t> narrow(kRows * 6, 0xEE);
  QVMEMBUFFER rows(6, kRows, narrow.data());
  chan->BEGIN(QVSIZE(kRows, kWidth), 5, 50);
  EXPECT_EQ(chan->PROCESS(&rows, encoded.data()), QVCODEC_FAILED);
  EXPECT_EQ(narrow, std::vector<uint8_t>(kRows * 6, 0xEE));
  // A buffer of two rows takes two, then the codec asks for more.
  std::vector<uint8_t> two(2 * kWidth);
  QVMEMBUFFER shortRows(kWidth, 2, two.data());
  chan->BEGIN(QVSIZE(kRows, kWidth), 5, 50);
  EXPECT_EQ(chan->PROCESS(&shortRows, encoded.data()), QVCODEC_NEEDROWS);
  EXPECT_EQ(chan->ROWSDONE(), 2);
  // Not begun: nothing happens.
  delete chan;
  Make(true);
  EXPECT_EQ(chan->PROCESS(&shortRows, encoded.data()), QVCODEC_FAILED);
}

TEST_F(ChanCodecs, AnyRowBufferGivesItsCurrentRow) {
  Make(true);
  QVBUFFER* one = NEWQVBUFFER(kWidth, nullptr);
  ASSERT_NE(one, nullptr);
  std::vector<uint8_t> encoded = Pixels();
  chan->BEGIN(QVSIZE(kRows, kWidth), 5, 50);
  EXPECT_EQ(chan->PROCESS(one, encoded.data()), QVCODEC_NEEDROWS);
  EXPECT_EQ(chan->ROWSDONE(), 1);
  EXPECT_EQ(0, std::memcmp(one->CONSTROW(), encoded.data(), kWidth));
  delete one;
  EXPECT_EQ(*chan->STATEWORD(), 0);
}

}  // namespace

namespace {

// Every built-in codec with an encoder, driven through channel codecs: encoded through buffers large
// and small, decoded from the bytes collected, the rows come back.
TEST(ChanCodecsBuiltin, RoundTripsThroughSmallAndLargeBuffers) {
  HUINIT();
  QVENTER(0, 0, 0);
  const int32_t rows = 40;
  for (QVCODECID id = 1; id <= 13; ++id) {
    QVCODECREGISTRY::ENTRY* entry = qv::CodecEntry(id);
    ASSERT_NE(entry, nullptr);
    if (!entry->encoder) continue;
    SCOPED_TRACE(entry->name);
    bool bitonal = std::string(entry->name).rfind("CCITT", 0) == 0;
    const int32_t width = bitonal ? 203 : 77;
    const int32_t rowBytes = bitonal ? (width + 31) / 32 * 4 : (width + 3) / 4 * 4;
    const int32_t rawBytes = bitonal ? (width + 7) / 8 : width;
    std::mt19937 random(id);
    std::vector<uint8_t> pixels(size_t(rows * rowBytes), 0);
    for (int32_t r = 0; r < rows; ++r) {
      for (int32_t b = 0; b < rawBytes; ++b) {
        // Runs of equal bytes with some noise, so every scheme has something to do.
        pixels[size_t(r * rowBytes + b)] = uint8_t((b / 9 + r / 5) % 3 == 0 ? random() : (b / 9) * 37);
      }
      if (bitonal && width % 8)
        pixels[size_t(r * rowBytes + rawBytes - 1)] &= uint8_t(0xFF << (8 - width % 8));
    }
    const HUSPACE& space = bitonal ? HUBITONAL : HUGRAY;
    QVPIXTYP type(bitonal ? 1 : 2);
    ChanCodec* encoder = entry->encoder->CLONE();
    ChanCodec* decoder = entry->decoder->CLONE();
    ASSERT_NE(encoder, nullptr);
    ASSERT_NE(decoder, nullptr);
    encoder->SETUP(space, type, nullptr);
    decoder->SETUP(space, type, nullptr);
    int32_t largest = encoder->MAXOUTPUT(rawBytes, 1);
    for (int32_t bufferSize : {encoder->MAXOUTPUT(rawBytes, rows) + 4096, 2 * largest + 1}) {
      SCOPED_TRACE(bufferSize);
      QVMEMBUFFER in(rowBytes, rows, pixels.data());
      std::vector<uint8_t> buffer(static_cast<size_t>(bufferSize));
      std::vector<uint8_t> encoded;
      encoder->BEGIN(QVSIZE(rows, width), int16_t(rows), bufferSize);
      int16_t answer = 0;
      for (int guard = 0; guard < 10000; ++guard) {
        answer = encoder->PROCESS(&in, buffer.data());
        ASSERT_TRUE(answer == QVCODEC_NEEDBUFFER || answer == QVCODEC_FINISHED) << answer;
        encoded.insert(encoded.end(), buffer.begin(), buffer.begin() + encoder->BYTESDONE());
        if (answer == QVCODEC_FINISHED) break;
      }
      ASSERT_EQ(answer, QVCODEC_FINISHED);
      encoder->END();

      std::vector<uint8_t> decoded(pixels.size(), 0);
      QVMEMBUFFER out(rowBytes, rows, decoded.data());
      decoder->BEGIN(QVSIZE(rows, width), int16_t(rows), int32_t(encoded.size()));
      answer = decoder->PROCESS(&out, encoded.data());
      if (answer == QVCODEC_NEEDBUFFER) answer = decoder->PROCESS(&out, encoded.data());
      EXPECT_EQ(answer, QVCODEC_FINISHED);
      EXPECT_EQ(decoder->ROWSDONE(), rows);
      decoder->END();
      for (int32_t r = 0; r < rows; ++r) {
        ASSERT_EQ(
            0, std::memcmp(&decoded[size_t(r * rowBytes)], &pixels[size_t(r * rowBytes)], size_t(rawBytes)))
            << "row " << r;
      }
    }
    delete encoder;
    delete decoder;
  }
  QVEXIT();
}

}  // namespace
