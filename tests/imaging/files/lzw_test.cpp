// The LZW codecs: the factory's variants, hand-derived code streams, round trips, strips coded
// by libtiff and decoded here and the other way round, GIF data written by PIL, buffers handed
// on in small pieces, and hostile input.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>

#include "codectest.h"
#include "platform/testing.h"

namespace {

using namespace codectest;

constexpr int32_t kLzw = 0, kLzwLsb = 1, kTiffLzw = 2, kTiffLzwPredictor = 3;

CodecPtr Decoder(int32_t variant) { return Make(QVNEWLZWCODEC, true, variant); }
CodecPtr Encoder(int32_t variant) { return Make(QVNEWLZWCODEC, false, variant); }

// Packs codes of given widths, most or least significant bit first, padding the last byte with 0.
Bytes PackCodes(const std::vector<std::pair<uint32_t, int>>& codes, bool lsbFirst) {
  Bytes out;
  uint64_t acc = 0;
  int n = 0;
  for (auto [code, width] : codes) {
    if (lsbFirst) {
      acc |= uint64_t(code) << n;
      n += width;
      while (n >= 8) {
        out.push_back(uint8_t(acc));
        acc >>= 8;
        n -= 8;
      }
    } else {
      acc = (acc << width) | code;
      n += width;
      while (n >= 8) {
        out.push_back(uint8_t(acc >> (n - 8)));
        n -= 8;
      }
    }
  }
  if (n > 0) out.push_back(lsbFirst ? uint8_t(acc) : uint8_t(acc << (8 - n)));
  return out;
}

// A plain LZW coder written from the textbook description with a map for its table, to check the
// variants no independent program writes. `early` is TIFF's early change of width; `clearAt` the
// next free code at which the table is emptied (0: never, the table stays full).
struct Reference {
  bool lsbFirst = false;
  bool early = true;
  int clearAt = 4094;

  Bytes Encode(const Bytes& data, std::map<int, Bytes>* strings = nullptr) const {
    std::vector<std::pair<uint32_t, int>> codes;
    std::map<std::pair<int, int>, int> table;
    std::map<int, Bytes> text;
    auto stringOf = [&](int code) { return code < 256 ? Bytes{uint8_t(code)} : text[code]; };
    int next = 258, width = 9;
    codes.push_back({256, 9});
    int prefix = data[0];
    for (size_t i = 1; i < data.size(); ++i) {
      int c = data[i];
      auto it = table.find({prefix, c});
      if (it != table.end()) {
        prefix = it->second;
        continue;
      }
      codes.push_back({uint32_t(prefix), width});
      if (next < 4096) {
        Bytes s = stringOf(prefix);
        s.push_back(uint8_t(c));
        text[next] = s;
        table[{prefix, c}] = next++;
      }
      prefix = c;
      if (clearAt && next == clearAt) {
        codes.push_back({256, width});
        table.clear();
        text.clear();
        next = 258;
        width = 9;
      } else if (width < 12 && next > (1 << width) - (early ? 1 : 0)) {
        ++width;
      }
    }
    codes.push_back({uint32_t(prefix), width});
    // The decoder adds an entry on reading that last code and may widen before the end code.
    if (next < 4096 && width < 12 && next + 1 > (1 << width) - (early ? 1 : 0)) ++width;
    codes.push_back({257, width});
    if (strings) *strings = text;
    return PackCodes(codes, lsbFirst);
  }

  // The codes of a stream, read with the decoder's width rule, up to and including the end code.
  std::vector<int> Codes(const Bytes& data) const {
    std::vector<int> codes;
    size_t bit = 0;
    int width = 9, next = 258;
    bool first = true;
    while (bit + size_t(width) <= data.size() * 8) {
      uint32_t code = 0;
      for (int k = 0; k < width; ++k, ++bit) {
        int b = lsbFirst ? (data[bit / 8] >> (bit % 8)) & 1 : (data[bit / 8] >> (7 - bit % 8)) & 1;
        code = lsbFirst ? code | uint32_t(b) << k : (code << 1) | uint32_t(b);
      }
      codes.push_back(int(code));
      if (code == 257) break;
      if (code == 256) {
        width = 9;
        next = 258;
        first = true;
        continue;
      }
      if (!first && next < 4096) {
        ++next;
        if (width < 12 && next > (1 << width) - (early ? 2 : 1)) ++width;
      }
      first = false;
    }
    return codes;
  }
};

TEST(Lzw, FactoryMakesTheVariantsOfTheTable) {
  struct Case {
    int32_t variant;
    const char* name;
    bool encoder;
  };
  const Case cases[] = {
      {0, "LZW", true}, {1, "LZW LSB-TO-MSB", false}, {2, "TIFF LZW", true}, {3, "TIFF LZW PREDICTOR", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CodecPtr d = Decoder(c.variant);
    ASSERT_TRUE(d);
    EXPECT_STREQ(d->NAME(), c.name);
    EXPECT_EQ(d->ISDECODER(), 1);
    EXPECT_EQ(d->MAXENCODEDSIZE(100), 0);
    CodecPtr dc(d->CLONE());
    ASSERT_TRUE(dc);
    EXPECT_STREQ(dc->NAME(), c.name);
    EXPECT_EQ(dc->ISDECODER(), 1);
    for (int16_t kind : {0, 2, -1}) {
      CodecPtr e = Make(QVNEWLZWCODEC, false, c.variant);
      CodecPtr k(QVNEWLZWCODEC(kind, c.variant));
      EXPECT_EQ(bool(k), c.encoder);
      if (!k) continue;
      EXPECT_STREQ(k->NAME(), c.name);
      EXPECT_EQ(k->ISDECODER(), 0);
      EXPECT_EQ(k->MAXENCODEDSIZE(100), 125);
      CodecPtr kc(k->CLONE());
      ASSERT_TRUE(kc);
      EXPECT_EQ(kc->ISDECODER(), 0);
      EXPECT_STREQ(kc->NAME(), c.name);
    }
  }
  EXPECT_FALSE(QVNEWLZWCODEC(1, 4));
  EXPECT_FALSE(QVNEWLZWCODEC(0, 4));
  EXPECT_FALSE(QVNEWLZWCODEC(1, -1));
  EXPECT_FALSE(QVNEWLZWCODEC(0, 1));
}

TEST(Lzw, EncoderSizeEstimateIsOneAndAQuarterRounded) {
  CodecPtr e = Encoder(kTiffLzw);
  struct Case {
    int32_t raw, expected;
  };
  for (Case c : {Case{100, 125}, Case{1, 1}, Case{2, 3}, Case{3, 4}, Case{0, 0}, Case{1000000, 1250000}})
    EXPECT_EQ(e->MAXENCODEDSIZE(c.raw), c.expected) << c.raw;
}

// Streams written by hand: 9-bit codes, most significant bit first unless told.
TEST(Lzw, DecodesHandWrittenStreams) {
  struct Case {
    const char* why;
    int32_t variant;
    std::vector<std::pair<uint32_t, int>> codes;
    int32_t rowBytes;
    std::vector<int> answers;
    Bytes output;  // the rows one after the other (0xEE where nothing was written)
  };
  const Case cases[] = {
      {"a code equal to the next free code is the previous string and its first byte",
       kTiffLzw,
       {{256, 9}, {'a', 9}, {258, 9}, {257, 9}},
       1,
       {1, 1, 1, 0},
       {'a', 'a', 'a', 0xEE}},
      {"a string longer than the rest of the row opens the next row",
       kTiffLzw,
       {{256, 9}, {'x', 9}, {'y', 9}, {258, 9}, {257, 9}},
       3,
       {1, 0},
       {'x', 'y', 'x', 'y', 0xEE, 0xEE}},
      {"clear codes may repeat and the table starts again",
       kTiffLzw,
       {{256, 9}, {'p', 9}, {'q', 9}, {256, 9}, {256, 9}, {'r', 9}, {258, 9}, {257, 9}},
       5,
       {1},
       {'p', 'q', 'r', 'r', 'r'}},
      {"the end code stops the row; the rest of it stays as it was",
       kTiffLzw,
       {{256, 9}, {'a', 9}, {'b', 9}, {258, 9}, {257, 9}, {'c', 9}},
       12,
       {0, 0},
       {'a',  'b',  'a',  'b',  0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE,
        0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
      {"a code above the next free code is corrupt",
       kTiffLzw,
       {{256, 9}, {'a', 9}, {259, 9}, {'b', 9}},
       2,
       {0, 0},
       {'a', 0xEE, 0xEE, 0xEE}},
      {"after a clear code only a byte can come", kTiffLzw, {{256, 9}, {258, 9}, {'a', 9}}, 1, {0}, {0xEE}},
      {"the first code of a strip may come without a clear code",
       kTiffLzw,
       {{'z', 9}, {258, 9}, {257, 9}},
       3,
       {1},
       {'z', 'z', 'z'}},
      {"codes least significant bit first",
       kLzwLsb,
       {{256, 9}, {'g', 9}, {'i', 9}, {'f', 9}, {257, 9}},
       3,
       {1},
       {'g', 'i', 'f'}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Bytes data = PackCodes(c.codes, c.variant == kLzwLsb);
    CodecPtr d = Decoder(c.variant);
    std::vector<int> answers;
    Rows rows = DecodeAll(*d, c.rowBytes, 8, data, c.answers.size(), &answers, 0xEE);
    EXPECT_EQ(answers, c.answers);
    EXPECT_EQ(Join(rows), c.output);
  }
}

TEST(Lzw, DecoderStopsForGoodAtCorruptCodesAndEndOfData) {
  // After a corrupt code, the rest of the buffer counts as used, and no row is completed.
  Bytes data =
      PackCodes({{256, 9}, {'a', 9}, {300, 9}, {'b', 9}, {'c', 9}, {'d', 9}, {'e', 9}, {257, 9}}, false);
  CodecPtr d = Decoder(kTiffLzw);
  std::vector<int> answers;
  DecodeAll(*d, 1, 8, data, 4, &answers);
  EXPECT_EQ(answers, (std::vector<int>{1, 0, 0, 0}));
  EXPECT_EQ(d->REMAINING(), 0);
  // A new buffer starts over.
  Bytes good = PackCodes({{'k', 9}, {257, 9}}, false);
  d->SETBUFFER(good.data(), int32_t(good.size()));
  uint8_t row = 0;
  EXPECT_EQ(d->PROCESSROW(&row), 1);
  EXPECT_EQ(row, 'k');
}

struct RoundTrip {
  int32_t variant;
  int32_t pixels;
  int32_t bits;
  const char* pattern;
  size_t rows;
};

std::vector<RoundTrip> RoundTrips() {
  std::vector<RoundTrip> cases;
  for (int32_t v : {kLzw, kTiffLzw, kTiffLzwPredictor})
    for (int32_t w : {1, 7, 8, 9, 600, 1728, 2480, 40000})
      for (int32_t bits : {1, 8, 24})
        for (const char* p : {"noise", "constant", "alternating", "runs", "smooth"})
          cases.push_back({v, w, bits, p,
                           w >= 40000  ? size_t(3)
                           : w >= 1728 ? size_t(12)
                                       : size_t(w == 600 ? 600 : 40)});
  return cases;
}

TEST(Lzw, RoundTripsEveryVariantWidthAndPattern) {
  for (const RoundTrip& c : RoundTrips()) {
    SCOPED_TRACE(testing::Message() << c.variant << " " << c.pixels << "x" << c.bits << " " << c.pattern);
    Rows rows = ByteRows(c.pattern, size_t(RowBytes(c.pixels, c.bits)), c.rows);
    Bytes coded = EncodeAll(*Encoder(c.variant), c.pixels, c.bits, rows);
    ASSERT_FALSE(coded.empty());
    std::vector<int> answers;
    Rows back = DecodeAll(*Decoder(c.variant), c.pixels, c.bits, coded, c.rows + 1, &answers);
    std::vector<int> expected(c.rows, 1);
    expected.push_back(0);  // the end code follows the last row
    EXPECT_EQ(answers, expected);
    back.pop_back();
    EXPECT_TRUE(back == rows);
  }
}

// The older form without the early change has no independent writer: it is checked against the
// plain coder, as is the TIFF form.
TEST(Lzw, EncodersWriteTheCodesOfThePlainCoder) {
  for (int32_t v : {kLzw, kTiffLzw}) {
    for (const char* p : {"noise", "constant", "runs", "smooth"}) {
      SCOPED_TRACE(testing::Message() << v << " " << p);
      Rows rows = ByteRows(p, 977, 31);  // long enough for several clear codes in noise
      Bytes coded = EncodeAll(*Encoder(v), 977, 8, rows);
      Reference ref;
      ref.early = v == kTiffLzw;
      EXPECT_TRUE(coded == ref.Encode(Join(rows)));
    }
  }
}

TEST(Lzw, EndCodeGoesOutInTheWidthTheDecoderReadsIt) {
  // 254 bytes that never repeat a pair: 253 new strings, so the next free code is 511 at the
  // end. Reading the last prefix code makes the decoder add code 511 and widen to 10 bits.
  Bytes row(254);
  for (size_t i = 0; i < row.size(); ++i) row[i] = uint8_t(i);
  for (int32_t v : {kTiffLzw, kLzw}) {
    SCOPED_TRACE(v);
    Reference ref;
    ref.early = v == kTiffLzw;
    Rows rows{row};
    if (v == kLzw) rows[0].push_back(0xF0);  // one more string: next free 512 for the older form
    Bytes coded = EncodeAll(*Encoder(v), int32_t(rows[0].size()), 8, rows);
    std::vector<int> codes = ref.Codes(coded);
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes.back(), 257);
    EXPECT_EQ(codes.size(), rows[0].size() + 2);
  }
}

TEST(Lzw, EarlyChangeDecidesTheVariant) {
  // libtiff's strip of 600 noise bytes needs more than 253 codes, so its codes widen right after
  // code 510 is made: "TIFF LZW" reads it and "LZW", widening one code later, does not.
  QuietLibtiff();
  Rows rows = ByteRows("noise", 600, 1);
  TiffStrip s;
  s.width = 600;
  s.height = 1;
  s.compression = COMPRESSION_LZW;
  Bytes coded = TiffEncode(s, rows[0]);
  ASSERT_FALSE(coded.empty());
  EXPECT_TRUE(DecodeAll(*Decoder(kTiffLzw), 600, 8, coded, 1) == rows);
  EXPECT_FALSE(DecodeAll(*Decoder(kLzw), 600, 8, coded, 1) == rows);
  // And the other way round for the older form's own strips.
  Bytes old = EncodeAll(*Encoder(kLzw), 600, 8, rows);
  EXPECT_TRUE(DecodeAll(*Decoder(kLzw), 600, 8, old, 1) == rows);
  EXPECT_FALSE(DecodeAll(*Decoder(kTiffLzw), 600, 8, old, 1) == rows);
}

TEST(Lzw, PredictorDiffersBytesPerPixelAndLeavesTheCallersRow) {
  // 24-bit pixels: each byte from the fourth on is coded as its difference to the byte three
  // before, so a smooth RGB ramp becomes a constant run of differences.
  Bytes row(300);
  for (size_t i = 0; i < row.size(); ++i) row[i] = uint8_t(i / 3 * 2 + (i % 3) * 50);
  Bytes copy = row;
  CodecPtr e = Encoder(kTiffLzwPredictor);
  Bytes buffer(1000);
  e->SETUP(100, 24);
  e->SETBUFFER(buffer.data(), int32_t(buffer.size()));
  ASSERT_EQ(e->PROCESSROW(row.data()), 1);
  e->FINISH();
  EXPECT_EQ(row, copy);
  buffer.resize(buffer.size() - size_t(e->REMAINING()));
  Bytes differences(row);
  for (size_t i = row.size() - 1; i >= 3; --i) differences[i] = uint8_t(row[i] - row[i - 3]);
  EXPECT_TRUE(buffer == EncodeAll(*Encoder(kTiffLzw), 100, 24, {differences}));
  EXPECT_TRUE(DecodeAll(*Decoder(kTiffLzwPredictor), 100, 24, buffer, 1)[0] == row);
}

struct Interop {
  int32_t variant;
  int32_t pixels;
  uint16_t samples;
  const char* pattern;
};

std::vector<Interop> InteropCases() {
  std::vector<Interop> cases;
  for (int32_t v : {kTiffLzw, kTiffLzwPredictor})
    for (int32_t w : {1, 7, 8, 9, 1728, 2480, 40000})
      for (uint16_t spp : {uint16_t(1), uint16_t(3)})
        for (const char* p : {"noise", "constant", "alternating", "runs", "smooth"})
          cases.push_back({v, w, spp, p});
  return cases;
}

TiffStrip LzwStrip(const Interop& c, size_t rows) {
  TiffStrip s;
  s.width = uint32_t(c.pixels);
  s.height = uint32_t(rows);
  s.samplesPerPixel = c.samples;
  s.compression = COMPRESSION_LZW;
  s.predictor = c.variant == kTiffLzwPredictor ? PREDICTOR_HORIZONTAL : PREDICTOR_NONE;
  return s;
}

TEST(Lzw, StripsCodedHereDecodeInLibtiff) {
  QuietLibtiff();
  for (const Interop& c : InteropCases()) {
    SCOPED_TRACE(testing::Message() << c.variant << " " << c.pixels << "x" << c.samples << " " << c.pattern);
    size_t count = c.pixels >= 40000 ? 3 : 20;
    int32_t bits = 8 * c.samples;
    Rows rows = ByteRows(c.pattern, size_t(RowBytes(c.pixels, bits)), count);
    Bytes coded = EncodeAll(*Encoder(c.variant), c.pixels, bits, rows);
    EXPECT_TRUE(TiffDecode(LzwStrip(c, count), coded) == Join(rows));
  }
}

TEST(Lzw, StripsCodedByLibtiffDecodeHere) {
  QuietLibtiff();
  for (const Interop& c : InteropCases()) {
    SCOPED_TRACE(testing::Message() << c.variant << " " << c.pixels << "x" << c.samples << " " << c.pattern);
    size_t count = c.pixels >= 40000 ? 3 : 20;
    int32_t bits = 8 * c.samples;
    Rows rows = ByteRows(c.pattern, size_t(RowBytes(c.pixels, bits)), count);
    Bytes coded = TiffEncode(LzwStrip(c, count), Join(rows));
    ASSERT_FALSE(coded.empty());
    EXPECT_TRUE(DecodeAll(*Decoder(c.variant), c.pixels, bits, coded, count) == rows);
    // libtiff looks at its compression ratio only after 10000 bytes; below that both write the
    // same codes.
    if (Join(rows).size() < 10000) {
      EXPECT_TRUE(EncodeAll(*Encoder(c.variant), c.pixels, bits, rows) == coded);
    }
  }
}

TEST(Lzw, SmallBuffersHandedOnGiveTheSameBytes) {
  for (int32_t v : {kLzw, kTiffLzw, kTiffLzwPredictor}) {
    for (auto [pixels, bits, pattern] :
         {std::tuple{1, 8, "noise"}, std::tuple{9, 8, "noise"}, std::tuple{300, 24, "noise"},
          std::tuple{1728, 8, "runs"}, std::tuple{40, 1, "smooth"}}) {
      Rows rows = ByteRows(pattern, size_t(RowBytes(pixels, bits)), 50);
      Bytes whole = EncodeAll(*Encoder(v), pixels, bits, rows);
      int32_t largest = Encoder(v)->MAXENCODEDSIZE(RowBytes(pixels, bits));
      for (int32_t size : {largest + 1, largest + 2, largest + 7, 2 * largest + 3, 4096}) {
        SCOPED_TRACE(testing::Message() << v << " " << pixels << "x" << bits << " buffer " << size);
        EXPECT_TRUE(DriveEncoder(*Encoder(v), pixels, bits, rows, size) == whole);
      }
    }
  }
}

TEST(Lzw, EncoderKeepsWhatDoesNotFitWhenGivenNoRoom) {
  // A caller that codes rows into a 3-byte buffer without handing it on loses nothing: the codec
  // reports no room and gives the waiting bytes to the next buffer.
  Rows rows = ByteRows("noise", 64, 5);
  Bytes whole = EncodeAll(*Encoder(kTiffLzw), 64, 8, rows);
  CodecPtr e = Encoder(kTiffLzw);
  Bytes small(3);
  e->SETUP(64, 8);
  e->SETBUFFER(small.data(), 3);
  for (Bytes r : rows) ASSERT_EQ(e->PROCESSROW(r.data()), 1);
  e->FINISH();
  EXPECT_EQ(e->REMAINING(), 0);
  Bytes out(small);
  Bytes big(4096);
  e->SETBUFFER(big.data(), int32_t(big.size()));
  out.insert(out.end(), big.begin(), big.end() - e->REMAINING());
  EXPECT_TRUE(out == whole);
}

TEST(Lzw, TruncatedAndDamagedStripsFailCleanly) {
  Rows rows = ByteRows("runs", 100, 30);
  for (int32_t v : {kLzw, kLzwLsb, kTiffLzw, kTiffLzwPredictor}) {
    Bytes coded =
        v == kLzwLsb ? Reference{true, false}.Encode(Join(rows)) : EncodeAll(*Encoder(v), 100, 8, rows);
    for (size_t cut = 0; cut < coded.size(); cut += 3) {
      SCOPED_TRACE(testing::Message() << v << " cut at " << cut);
      Bytes part(coded.begin(), coded.begin() + cut);  // an exact-size block, so ASan sees overruns
      std::vector<int> answers;
      Rows back = DecodeAll(*Decoder(v), 100, 8, part, rows.size(), &answers);
      for (size_t i = 0; i < answers.size() && answers[i]; ++i) EXPECT_TRUE(back[i] == rows[i]) << i;
      // Three bytes lost take the end code, the padding and part of the last row's codes.
      if (cut + 3 <= coded.size()) {
        EXPECT_EQ(answers.back(), 0);
      }
    }
    std::mt19937 rng(v);
    for (int trial = 0; trial < 300; ++trial) {
      Bytes bad = coded;
      for (int k = 0; k < 3; ++k) bad[rng() % bad.size()] ^= uint8_t(1u << (rng() % 8));
      DecodeAll(*Decoder(v), 100, 8, bad, rows.size() + 5);
    }
    for (int trial = 0; trial < 100; ++trial) {
      Bytes noise(1 + rng() % 3000);
      for (auto& b : noise) b = uint8_t(rng());
      DecodeAll(*Decoder(v), 1 + int32_t(rng() % 5000), 8, noise, 50);
    }
  }
}

// GIF's bit order, checked against GIF files that PIL writes.
TEST(Lzw, LeastSignificantBitFirstReadsGifData) {
  const char* dir = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
  std::string gif = std::string(dir) + "/lzw_test_" + std::to_string(getpid()) + ".gif";
  std::string raw = gif + ".raw";
  std::string cmd =
      "/usr/bin/python3 -c \"import random; from PIL import Image\n"
      "random.seed(3); w,h=517,211\n"
      "img=Image.new('P',(w,h)); img.putpalette([i%256 for i in range(768)])\n"
      "px=bytes((random.randrange(256) if y<100 else (x//9+y//5)%7) for y in range(h) for x in range(w))\n"
      "img.putdata(px); img.save('" +
      gif +
      "','GIF',optimize=False,interlace=False)\n"
      "open('" +
      raw + "','wb').write(px)\" 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "python3-pil is not available";
  auto slurp = [](const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
  };
  Bytes file = slurp(gif), pixels = slurp(raw);
  std::remove(gif.c_str());
  std::remove(raw.c_str());
  // The image's code stream: past the header, the screen descriptor and colour table, any
  // extension blocks, the image descriptor and the minimum code size, the data sub-blocks joined.
  ASSERT_GT(file.size(), 13u);
  size_t p = 13;
  if (file[10] & 0x80) p += 3u << ((file[10] & 7) + 1);
  Bytes codes;
  while (p < file.size()) {
    uint8_t type = file[p++];
    if (type == 0x21) {
      ++p;
      while (p < file.size() && file[p]) p += file[p] + 1u;
      ++p;
    } else if (type == 0x2C) {
      uint8_t flags = file[p + 8];
      p += 9;
      if (flags & 0x80) p += 3u << ((flags & 7) + 1);
      ASSERT_EQ(file[p], 8);  // codes start at 9 bits, like ours
      ++p;
      while (p < file.size() && file[p]) {
        codes.insert(codes.end(), file.begin() + long(p) + 1, file.begin() + long(p) + 1 + file[p]);
        p += file[p] + 1u;
      }
      break;
    } else {
      FAIL() << "unexpected block " << int(type);
    }
  }
  EXPECT_TRUE(DecodeAll(*Decoder(kLzwLsb), 517, 8, codes, 211) == Split(pixels, 517));
}

TEST(Lzw, FullTableWithoutClearKeepsEveryCode) {
  // A GIF encoder may go on with a full table. Code 4095, the last one made, must then read as
  // the string it was made for.
  std::mt19937 rng(9);
  Bytes data(60000);
  for (auto& b : data) b = uint8_t(rng() % 3);
  Reference gifLike{true, false, 0};
  std::map<int, Bytes> strings;
  gifLike.Encode(data, &strings);
  ASSERT_EQ(strings.count(4095), 1u);
  for (int k = 0; k < 5; ++k) data.insert(data.end(), strings[4095].begin(), strings[4095].end());
  Bytes coded = gifLike.Encode(data);
  EXPECT_TRUE(DecodeAll(*Decoder(kLzwLsb), int32_t(data.size()), 8, coded, 1)[0] == data);
}

TEST(Lzw, RunningOutOfMemoryFailsCleanly) {
  platform::testing::HeapFailNext(1);
  EXPECT_FALSE(QVNEWLZWCODEC(1, kTiffLzw));
  Rows rows = ByteRows("noise", 10, 2);
  for (bool decoder : {true, false}) {
    CodecPtr c = Make(QVNEWLZWCODEC, decoder, kTiffLzw);
    platform::testing::HeapFailNext(1);
    c->SETUP(10, 8);
    Bytes buffer(100), row(10);
    c->SETBUFFER(buffer.data(), 100);
    EXPECT_EQ(c->PROCESSROW(row.data()), 0);
    platform::testing::HeapResetFaults();
    Bytes coded = EncodeAll(*Encoder(kTiffLzw), 10, 8, rows);
    if (decoder) {
      EXPECT_TRUE(DecodeAll(*c, 10, 8, coded, 2) == rows);  // a later SETUP gets its memory
    } else {
      EXPECT_TRUE(EncodeAll(*c, 10, 8, rows) == coded);
    }
  }
}

}  // namespace
