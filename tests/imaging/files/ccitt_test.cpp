// The CCITT codecs: the factory's variants, codes derived by hand from the T.4 and T.6 tables,
// the row framings, round trips, strips exchanged with libtiff in each framing and bit order,
// small buffers, and hostile input.
#include <gtest/gtest.h>

#include <tuple>

#include "codectest.h"
#include "platform/testing.h"

namespace {

using namespace codectest;

enum Variant : int32_t {
  kByteAlign = 0,
  kByteAlignLsb = 1,
  kLeadEol = 2,
  kLeadEolLsb = 3,
  kG4 = 4,
  kG4Lsb = 5,
  kWordAlign = 6,
  kWordAlignLsb = 7,
};
constexpr int32_t kVariants = 8;

CodecPtr Decoder(int32_t v) { return Make(QVNEWCCITTCODEC, true, v); }
CodecPtr Encoder(int32_t v) { return Make(QVNEWCCITTCODEC, false, v); }
bool Lsb(int32_t v) { return v & 1; }

// Packs a text of '0' and '1' (other characters are spacing) most significant bit first, the
// last byte filled with 0 bits.
Bytes Bits(const std::string& text) {
  Bytes out;
  int n = 0;
  for (char ch : text) {
    if (ch != '0' && ch != '1') continue;
    if (n % 8 == 0) out.push_back(0);
    if (ch == '1') out.back() |= uint8_t(0x80 >> (n % 8));
    ++n;
  }
  return out;
}
Bytes Reversed(Bytes b) {
  for (auto& x : b) {
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i) r |= uint8_t(((x >> i) & 1) << (7 - i));
    x = r;
  }
  return b;
}

TEST(Ccitt, FactoryMakesTheEightVariants) {
  const char* names[kVariants] = {"CCITT G3 1D BYTE-ALIGN",
                                  "CCITT G3 1D BYTE-ALIGN LSB-TO-MSB",
                                  "CCITT G3 1D EOL LEAD-EOL",
                                  "CCITT G3 1D EOL LEAD-EOL LSB-TO-MSB",
                                  "CCITT G4 2D",
                                  "CCITT G4 2D LSB-TO-MSB",
                                  "CCITT G3 1D WORD-ALIGN",
                                  "CCITT G3 1D WORD-ALIGN LSB-TO-MSB"};
  for (int32_t v = 0; v < kVariants; ++v) {
    for (int16_t kind : {1, 0, 3}) {
      SCOPED_TRACE(testing::Message() << v << " kind " << kind);
      CodecPtr c(QVNEWCCITTCODEC(kind, v));
      ASSERT_TRUE(c);
      EXPECT_STREQ(c->NAME(), names[v]);
      EXPECT_EQ(c->ISDECODER(), kind == 1 ? 1 : 0);
      EXPECT_EQ(c->MAXENCODEDSIZE(100), 0);
      CodecPtr clone(c->CLONE());
      ASSERT_TRUE(clone);
      EXPECT_STREQ(clone->NAME(), names[v]);
      EXPECT_EQ(clone->ISDECODER(), c->ISDECODER());
    }
  }
  for (int32_t v : {8, 9, -1}) {
    EXPECT_FALSE(QVNEWCCITTCODEC(1, v));
    EXPECT_FALSE(QVNEWCCITTCODEC(0, v));
  }
}

// Codes written out from the T.4 and T.6 tables.
TEST(Ccitt, EncodesTheCodesOfTheTables) {
  struct Case {
    const char* why;
    int32_t variant;
    int32_t width;
    Rows rows;
    Bytes coded;
  };
  Rows white1728(1, Bytes(216)), white3000(1, Bytes(375));
  Bytes blackFirst = {0x80};  // one black pixel, then seven white
  const Case cases[] = {
      {"a 1728-pixel white row: make-up 1728, white 0, zero bits to the byte", kByteAlign, 1728, white1728,
       Bits("010011011 00110101 0000000")},
      {"a row starting black starts with white 0", kByteAlign, 8, {blackFirst}, Bits("00110101 010 1111 0")},
      {"3000 white: make-up 2560, make-up 384, white 56", kByteAlign, 3000, white3000,
       Bits("000000011111 00110111 01011001 0000")},
      {"an EOL before every row, no alignment", kLeadEol, 8, Rows(3, Bytes(1)),
       Bits("000000000001 10011 000000000001 10011 000000000001 10011")},
      {"word alignment pads a row of one byte with another", kWordAlign, 8, Rows(2, Bytes(1)),
       Bits("10011000 00000000 10011000 00000000")},
      {"word alignment adds nothing after a row of two bytes", kWordAlign, 9, Rows(2, Bytes{0x80, 0x00}),
       Bits("00110101 010 10011  00110101 010 10011")},
      {"G4: a white page is one V0 code a row, then EOFB", kG4, 1728, Rows(8, Bytes(216)),
       Bits("11111111 000000000001 000000000001")},
      {"G4: the partial byte is stored before EOFB", kG4, 1728, Rows(3, Bytes(216)),
       Bits("11100000 000000000001 000000000001")},
      {"G4: black start against a white reference is horizontal mode",
       kG4,
       8,
       {blackFirst},
       Bits("001 00110101 010 1 0 000000000001 000000000001")},
      {"G4: vertical modes against the row above",
       kG4,
       8,
       {Bytes{0x3C}, Bytes{0x1E}, Bytes{0x3C}},
       Bits("001 0111 011 1 "                            /* H: white 2, black 4; V0 at the end */
            "011 011 1 " /* VR1, VR1, V0 */ "010 010 1 " /* VL1, VL1, V0 */
            "0000000 000000000001 000000000001")},
      {"G4: pass mode when the row above changes twice before a1",
       kG4,
       8,
       {Bytes{0x18}, Bytes{0x00}},
       Bits("001 1000 11 1 " /* H: white 3, black 2; V0 */ "0001 1 " /* pass, V0 */
            "0 000000000001 000000000001")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Bytes coded = EncodeAll(*Encoder(c.variant), c.width, 1, c.rows);
    EXPECT_EQ(coded, c.coded);
    EXPECT_EQ(EncodeAll(*Encoder(c.variant + 1), c.width, 1, c.rows), Reversed(c.coded));
    for (int32_t v : {c.variant, c.variant + 1}) {
      std::vector<int> answers;
      Rows back = DecodeAll(*Decoder(v), c.width, 1, v == c.variant ? c.coded : Reversed(c.coded),
                            c.rows.size(), &answers);
      EXPECT_EQ(back, c.rows) << v;
      EXPECT_EQ(answers, std::vector<int>(c.rows.size(), 1)) << v;
    }
  }
}

TEST(Ccitt, DecodesFramingDetails) {
  struct Case {
    const char* why;
    int32_t variant;
    int32_t width;
    Bytes coded;
    std::vector<int> answers;
    Rows rows;
  };
  const Case cases[] = {
      {"EOLs and fill bits before the first row are skipped",
       kByteAlign,
       8,
       Bits("000000000001 0000000000000001 10011 000"),
       {1},
       {Bytes{0}}},
      {"an EOL after pixels ends the row; the rest stays white",
       kByteAlign,
       16,
       Bits("0111 010 000000000001 00000   0111 010 000011 000"),
       {0, 1},
       {Bytes{0x20, 0}, Bytes{0x20, 0}}},
      {"EOL variant: the rest of the row up to the next EOL is skipped",
       kLeadEol,
       8,
       Bits("000000000001 10011 1111 000000000001 0111 011 0111"),
       {1, 1},
       {Bytes{0}, Bytes{0x3C}}},
      {"eight 0 bits and a 1 are no code", kByteAlign, 8, Bits("000000001 111"), {0}, {Bytes{0}}},
      {"uncompressed mode is not supported", kG4, 8, Bits("0000001 111"), {0}, {Bytes{0}}},
      {"runs past the width are cut", kByteAlign, 8, Bits("10100 000"), {0}, {Bytes{0}}},
      {"G4: an EOL before the first row is skipped",
       kG4,
       8,
       Bits("000000000001 1 1"),
       {1, 1},
       {Bytes{0}, Bytes{0}}},
      {"data ending inside a row", kByteAlign, 16, Bits("0111 010"), {0}, {Bytes{0x20, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::vector<int> answers;
    Rows rows = DecodeAll(*Decoder(c.variant), c.width, 1, c.coded, c.answers.size(), &answers);
    EXPECT_EQ(answers, c.answers);
    EXPECT_EQ(rows, c.rows);
  }
}

TEST(Ccitt, G4PositionsStayInsideTheRow) {
  // Vertical codes that point left of a0 or past the row's end, and pass codes at the end of the
  // reference row: the decoder keeps every change inside [a0, width].
  struct Case {
    const char* why;
    const char* bits;
  };
  const Case cases[] = {
      {"VR3 at the end of the row", "0000011 0000011 0000011"},
      {"VL3 at the start", "0000010 0000010 0000010 0000010 1"},
      {"pass with a white reference", "0001 0001 0001 1"},
      {"horizontal runs past the end", "001 01011001 0000001111 001 11011 0110111"},
      {"many empty horizontal modes",
       "001 00110101 0000110111 001 00110101 0000110111 001 00110101 0000110111 "
       "001 00110101 0000110111 001 00110101 0000110111 001 00110101 0000110111"},
  };
  for (const Case& c : cases) {
    for (int32_t width : {1, 3, 9}) {
      SCOPED_TRACE(testing::Message() << c.why << " width " << width);
      Bytes coded = Bits(c.bits);
      std::vector<int> answers;
      DecodeAll(*Decoder(kG4), width, 1, coded, 4, &answers);
    }
  }
}

struct Mapping {
  int32_t variant;
  uint16_t compression;
  int32_t group3Options;
};
const Mapping kMappings[] = {
    {kByteAlign, COMPRESSION_CCITTRLE, -1},  {kByteAlignLsb, COMPRESSION_CCITTRLE, -1},
    {kLeadEol, COMPRESSION_CCITTFAX3, 0},    {kLeadEolLsb, COMPRESSION_CCITTFAX3, 0},
    {kG4, COMPRESSION_CCITTFAX4, -1},        {kG4Lsb, COMPRESSION_CCITTFAX4, -1},
    {kWordAlign, COMPRESSION_CCITTRLEW, -1}, {kWordAlignLsb, COMPRESSION_CCITTRLEW, -1},
};

TiffStrip FaxStrip(const Mapping& m, int32_t width, size_t rows) {
  TiffStrip s;
  s.width = uint32_t(width);
  s.height = uint32_t(rows);
  s.bitsPerSample = 1;
  s.compression = m.compression;
  s.group3Options = m.group3Options;
  s.fillOrder = Lsb(m.variant) ? FILLORDER_LSB2MSB : FILLORDER_MSB2LSB;
  return s;
}

size_t RowsFor(int32_t width) { return width >= 40000 ? 6 : width >= 1728 ? 60 : 40; }

const int32_t kWidths[] = {1, 7, 8, 9, 1728, 2480, 40000};
const char* const kPatterns[] = {"noise", "white", "black", "alternating", "runs", "text"};

TEST(Ccitt, RoundTripsEveryVariantWidthAndPattern) {
  for (int32_t v = 0; v < kVariants; ++v)
    for (int32_t w : kWidths)
      for (const char* p : kPatterns) {
        SCOPED_TRACE(testing::Message() << v << " " << w << " " << p);
        size_t n = RowsFor(w);
        Rows rows = BitRows(p, w, n);
        Bytes coded = EncodeAll(*Encoder(v), w, 1, rows);
        std::vector<int> answers;
        EXPECT_TRUE(DecodeAll(*Decoder(v), w, 1, coded, n, &answers) == rows);
        EXPECT_EQ(answers, std::vector<int>(n, 1));
      }
}

TEST(Ccitt, StripsCodedHereDecodeInLibtiff) {
  QuietLibtiff();
  for (const Mapping& m : kMappings)
    for (int32_t w : kWidths)
      for (const char* p : kPatterns) {
        SCOPED_TRACE(testing::Message() << m.variant << " " << w << " " << p);
        size_t n = RowsFor(w);
        Rows rows = BitRows(p, w, n);
        Bytes coded = EncodeAll(*Encoder(m.variant), w, 1, rows);
        if (TiffDecode(FaxStrip(m, w, n), coded) == Join(rows)) continue;
        // Where libtiff cannot read our strip, it cannot read its own either (the bytes are the
        // same, see below): its word-aligned reader skips a word too many after a row whose
        // codes it read ahead of, and its 1D reader has no room for the width + 1 runs of a row
        // that starts black and changes at every pixel when the width is a multiple of 32.
        EXPECT_FALSE(TiffDecode(FaxStrip(m, w, n), TiffEncode(FaxStrip(m, w, n), Join(rows))) == Join(rows));
        EXPECT_TRUE(
            m.compression == COMPRESSION_CCITTRLEW ||
            (m.compression != COMPRESSION_CCITTFAX4 && w % 32 == 0 && std::string(p) == "alternating"));
      }
}

TEST(Ccitt, StripsCodedByLibtiffDecodeHereAndMatchOurCodes) {
  QuietLibtiff();
  for (const Mapping& m : kMappings)
    for (int32_t w : kWidths)
      for (const char* p : kPatterns) {
        SCOPED_TRACE(testing::Message() << m.variant << " " << w << " " << p);
        size_t n = RowsFor(w);
        Rows rows = BitRows(p, w, n);
        Bytes theirs = TiffEncode(FaxStrip(m, w, n), Join(rows));
        ASSERT_FALSE(theirs.empty());
        std::vector<int> answers;
        EXPECT_TRUE(DecodeAll(*Decoder(m.variant), w, 1, theirs, n, &answers) == rows);
        EXPECT_EQ(answers, std::vector<int>(n, 1));
        // Both write the same codes for the rows. At the end libtiff may add RTC (six EOLs) to a
        // G3 strip, and it puts EOFB right after the last row's codes where we first fill the
        // last byte, so only the bytes before that are compared.
        Bytes ours = EncodeAll(*Encoder(m.variant), w, 1, rows);
        size_t same = m.compression != COMPRESSION_CCITTFAX4 ? ours.size()
                      : ours.size() > 4                      ? ours.size() - 4
                                                             : 0;
        ASSERT_GE(theirs.size(), same);
        EXPECT_TRUE(Bytes(ours.begin(), ours.begin() + long(same)) ==
                    Bytes(theirs.begin(), theirs.begin() + long(same)));
        if (m.compression == COMPRESSION_CCITTFAX3) {  // libtiff writes an EOL before the first row too
          Bytes eol = Lsb(m.variant) ? Reversed(theirs) : theirs;
          EXPECT_EQ(eol[0], 0x00);
          EXPECT_EQ(eol[1] & 0xF0, 0x10);
        }
      }
}

TEST(Ccitt, SmallBuffersHandedOnGiveTheSameBytes) {
  for (int32_t v = 0; v < kVariants; ++v)
    for (auto [w, p] : {std::tuple{9, "noise"}, std::tuple{1728, "alternating"}, std::tuple{2480, "text"}}) {
      Rows rows = BitRows(p, w, 30);
      Bytes whole = EncodeAll(*Encoder(v), w, 1, rows);
      for (int32_t size : {1, 2, 3, 17, 311, 4096}) {
        SCOPED_TRACE(testing::Message() << v << " " << w << " " << p << " buffer " << size);
        EXPECT_TRUE(DriveEncoder(*Encoder(v), w, 1, rows, size) == whole);
      }
    }
}

TEST(Ccitt, LongestRowsFitTheSpill) {
  // Single pixels against a white row above are the longest codes: 6 bits a pixel in G4
  // (horizontal mode), more than five times the row's bytes; 4.5 in Modified Huffman. A buffer
  // of one byte sends every row through the spill area.
  Rows rows = BitRows("alternating", 40000, 6);
  for (size_t y = 1; y < rows.size(); y += 2) rows[y] = Bytes(5000);
  for (int32_t v = 0; v < kVariants; ++v) {
    Bytes whole = EncodeAll(*Encoder(v), 40000, 1, rows);
    if (v == kG4 || v == kG4Lsb) {
      EXPECT_GT(EncodeAll(*Encoder(v), 40000, 1, {rows[0]}).size(), 5u * 5000);
    }
    EXPECT_TRUE(DriveEncoder(*Encoder(v), 40000, 1, rows, 1) == whole) << v;
  }
}

TEST(Ccitt, TruncatedAndDamagedStripsFailCleanly) {
  std::mt19937 rng(8);
  for (int32_t v = 0; v < kVariants; ++v) {
    Rows rows = BitRows("text", 300, 200);
    Bytes coded = EncodeAll(*Encoder(v), 300, 1, rows);
    for (size_t cut = 0; cut < coded.size(); cut += 5) {
      SCOPED_TRACE(testing::Message() << v << " cut at " << cut);
      Bytes part(coded.begin(), coded.begin() + long(cut));
      std::vector<int> answers;
      Rows back = DecodeAll(*Decoder(v), 300, 1, part, rows.size(), &answers);
      for (size_t i = 0; i < answers.size() && answers[i]; ++i) EXPECT_TRUE(back[i] == rows[i]) << i;
      if (cut < coded.size() / 2) {
        EXPECT_EQ(answers.back(), 0);
      }
    }
    for (int trial = 0; trial < 200; ++trial) {
      Bytes bad = coded;
      for (int k = 0; k < 4; ++k) bad[rng() % bad.size()] ^= uint8_t(1u << (rng() % 8));
      DecodeAll(*Decoder(v), 300, 1, bad, rows.size() + 3);
    }
    for (int trial = 0; trial < 100; ++trial) {
      Bytes noise(rng() % 2000);
      for (auto& b : noise) b = uint8_t(rng() % 3 ? rng() : 0);
      DecodeAll(*Decoder(v), 1 + int32_t(rng() % 3000), 1, noise, 30);
    }
    // Runs of 0 bits (fill bits without an EOL) after a few codes, read across the end of the
    // data from every position of the bit reader.
    for (size_t lead = 0; lead < 12; ++lead)
      for (size_t zeros = 0; zeros < 12; ++zeros) {
        Bytes data(lead + zeros, 0);
        std::copy_n(coded.begin(), std::min(lead, coded.size()), data.begin());
        DecodeAll(*Decoder(v), 300, 1, data, 4);
      }
  }
}

TEST(Ccitt, RunningOutOfMemoryFailsCleanly) {
  platform::testing::HeapFailNext(1);
  EXPECT_FALSE(QVNEWCCITTCODEC(1, kG4));
  for (bool decoder : {true, false}) {
    CodecPtr c = Make(QVNEWCCITTCODEC, decoder, kG4);
    platform::testing::HeapFailNext(1);
    EXPECT_EQ(c->SETUP(100, 1), 0);
    Bytes buffer(100), row(13);
    c->SETBUFFER(buffer.data(), 100);
    EXPECT_EQ(c->PROCESSROW(row.data()), 0);
    platform::testing::HeapResetFaults();
    EXPECT_EQ(c->SETUP(100, 1), 1);
  }
}

}  // namespace
