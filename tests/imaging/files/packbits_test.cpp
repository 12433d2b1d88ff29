// The PackBits codec: the factory, hand-derived packings, runs and literals that cross rows and
// buffers, round trips, strips exchanged with libtiff, small buffers, and hostile input.
#include <gtest/gtest.h>

#include <tuple>

#include "codectest.h"
#include "platform/testing.h"

namespace {

using namespace codectest;

// The factory's first argument picks the direction and its second the variant; 0 is the one
// variant PackBits has.
CodecPtr Decoder() { return Make(QVNEWPACKBITSCODEC, true, 0); }
CodecPtr Encoder() { return Make(QVNEWPACKBITSCODEC, false, 0); }

Bytes Repeat(uint8_t b, size_t n) { return Bytes(n, b); }
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}
// Distinct bytes, none equal to its neighbour.
Bytes Literal(size_t n, uint8_t from = 1) {
  // Values wrap past 255, so Literal(1000) repeats bytes, but neighbours still differ and no run
  // can form. Literal(130) ends in 129, 130, which the packing table below relies on.
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(from + i);
  return b;
}

TEST(PackBits, FactoryMakesOneVariant) {
  // Kind 1 makes a decoder; 0 and 2 both make encoders.
  for (int16_t kind : {1, 0, 2}) {
    CodecPtr c(QVNEWPACKBITSCODEC(kind, 0));
    ASSERT_TRUE(c);
    EXPECT_STREQ(c->NAME(), "MACPAINT PACKBITS");
    EXPECT_EQ(c->ISDECODER(), kind == 1 ? 1 : 0);
    CodecPtr clone(c->CLONE());
    ASSERT_TRUE(clone);
    EXPECT_STREQ(clone->NAME(), "MACPAINT PACKBITS");
    EXPECT_EQ(clone->ISDECODER(), c->ISDECODER());
  }
  for (int32_t v : {1, 2, -1}) {
    EXPECT_FALSE(QVNEWPACKBITSCODEC(1, v));
    EXPECT_FALSE(QVNEWPACKBITSCODEC(0, v));
  }
}

TEST(PackBits, SizeEstimateIsOneAndAQuarterRoundedAndABound) {
  EXPECT_EQ(Encoder()->MAXENCODEDSIZE(100), 125);
  EXPECT_EQ(Encoder()->MAXENCODEDSIZE(3), 4);
  EXPECT_EQ(Encoder()->MAXENCODEDSIZE(1), 2);  // a lone byte needs a control byte: 1.25 + 0.5 is short
  EXPECT_EQ(Decoder()->MAXENCODEDSIZE(100), 0);
  // Bytes without runs cost one control byte for each started stretch of 128. Two bytes pack into
  // 3, exactly the estimate (2.5 + 0.5), while 129 bytes need two control bytes, 131 in all,
  // against an estimate of 161.
  for (size_t n : {1, 2, 3, 127, 128, 129, 1000}) {
    Bytes worst = Literal(n);
    EXPECT_LE(EncodeAll(*Encoder(), int32_t(n), 8, {worst}).size(),
              size_t(Encoder()->MAXENCODEDSIZE(int32_t(n))));
  }
}

TEST(PackBits, PacksRowsAsTiffDoes) {
  struct Case {
    const char* why;
    Bytes row;
    Bytes packed;
  };
  // A run of n is written as control byte 257 - n and its byte, so 128 gives 0x81 and 2 gives
  // 0xFF; a literal of n is n - 1 and its bytes. Folding a pair saves the control byte of the
  // literal that follows it. After 125 bytes the pair and the next byte still fit in one literal
  // of 128; after 126 the pair would fill it and 201 would need a new one anyway.
  const Case cases[] = {
      {"130 equal bytes: a run of 128 and a run of 2", Repeat(7, 130), {0x81, 7, 0xFF, 7}},
      {"129 equal bytes: a run of 128 and a lone byte", Repeat(7, 129), {0x81, 7, 0x00, 7}},
      {"a lone byte", {9}, {0x00, 9}},
      {"a literal stretch", {1, 2, 3}, {0x02, 1, 2, 3}},
      {"a literal stretch ends at 128 bytes", Literal(130), Cat({{0x7F}, Literal(128), {0x01, 129, 130}})},
      {"a run of two between literals is folded into the literal", {1, 2, 2, 3}, {0x03, 1, 2, 2, 3}},
      {"a run of two at the end of the row stays a run", {1, 2, 2}, {0x00, 1, 0xFF, 2}},
      {"a run of two at the start stays a run", {2, 2, 3}, {0xFF, 2, 0x00, 3}},
      {"a run of three is never folded", {1, 2, 2, 2, 3}, {0x00, 1, 0xFE, 2, 0x00, 3}},
      {"folding goes on along the row", {1, 2, 2, 3, 4, 4, 5}, {0x06, 1, 2, 2, 3, 4, 4, 5}},
      {"no folding into a literal of 126 bytes", Cat({Literal(126), {200, 200}, {201}}),
       Cat({{125}, Literal(126), {0xFF, 200, 0x00, 201}})},
      {"folding into a literal of 125 bytes", Cat({Literal(125), {200, 200}, {201}}),
       Cat({{128 - 1}, Literal(125), {200, 200, 201}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(EncodeAll(*Encoder(), int32_t(c.row.size()), 8, {c.row}), c.packed);
    EXPECT_EQ(DecodeAll(*Decoder(), int32_t(c.row.size()), 8, c.packed, 1)[0], c.row);
  }
}

TEST(PackBits, DecodesAcrossRowsAndBuffers) {
  struct Case {
    const char* why;
    Bytes data;
    int32_t rowBytes;
    std::vector<int> answers;
    Bytes rows;  // 0xEE: left as it was
  };
  // The number of answers is also the number of rows asked for: 1 for a filled row, 0 when the
  // data ran out first. In the second case 0xFB is a run of 257 - 251 = 6, so four bytes fill the
  // first row and two open the next; the literal 9 follows and the last byte keeps its fill value.
  const Case cases[] = {
      {"control byte -128 is skipped", {0x80, 0x01, 5, 6, 0x80}, 2, {1}, {5, 6}},
      {"a run going past the row's end goes on in the next row",
       {0xFB, 4, 0x00, 9},
       4,
       {1, 0},
       {4, 4, 4, 4, 4, 4, 9, 0xEE}},
      {"a literal going past the row's end goes on in the next row",
       {0x04, 1, 2, 3, 4, 5},
       3,
       {1, 0},
       {1, 2, 3, 4, 5, 0xEE}},
      {"data ending inside a literal leaves the rest of the row", {0x05, 1, 2}, 4, {0}, {1, 2, 0xEE, 0xEE}},
      {"data ending before a run's byte", {0x00, 3, 0xFD}, 3, {0}, {3, 0xEE, 0xEE}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::vector<int> answers;
    Rows rows = DecodeAll(*Decoder(), c.rowBytes, 8, c.data, c.answers.size(), &answers, 0xEE);
    EXPECT_EQ(answers, c.answers);
    EXPECT_EQ(Join(rows), c.rows);
  }
  // A literal or run of 115 bytes is written at once; when the data then ends (after skipped
  // control bytes), nothing past it changes.
  for (const Bytes& piece : {Cat({{114}, Literal(115)}), Bytes{0x8E, 7}}) {
    // Control byte 114 announces 115 literal bytes and 0x8E a run of 257 - 142 = 115. The 0x80
    // bytes after them yield nothing, so the other 400 - 115 = 285 bytes of the row must keep
    // their fill.
    Rows rows = DecodeAll(*Decoder(), 400, 8, Cat({piece, Repeat(0x80, 130)}), 1, nullptr, 0xEE);
    EXPECT_EQ(Bytes(rows[0].begin() + 115, rows[0].end()), Repeat(0xEE, 285));
  }
  // A literal cut off by the end of the data, then a buffer without bytes.
  {
    CodecPtr d = Decoder();
    d->SETUP(10, 8);
    // The control byte promises six bytes and only two come, so the decoder is still inside the
    // literal when it is handed the null, empty buffer.
    Bytes data = {0x05, 1, 2}, row(10, 0xEE);
    d->SETBUFFER(data.data(), 3);
    EXPECT_EQ(d->PROCESSROW(row.data()), 0);
    d->SETBUFFER(nullptr, 0);
    EXPECT_EQ(d->PROCESSROW(row.data()), 0);
    EXPECT_EQ(d->REMAINING(), 0);
  }
  // Split anywhere, even between a run's control byte and its byte, the data reads the same:
  // rows of one byte show every byte, and a row that the first buffer cannot finish is empty.
  Bytes data = {0x02, 1, 2, 3, 0xFD, 8, 0x80, 0x01, 4, 5};
  for (size_t cut = 0; cut <= data.size(); ++cut) {
    SCOPED_TRACE(cut);
    // The cuts at 0 and at the full size make one part empty. SETUP runs once, before both parts,
    // so whatever is unfinished at the cut has to survive SETBUFFER inside the codec.
    Bytes first(data.begin(), data.begin() + long(cut)), second(data.begin() + long(cut), data.end());
    CodecPtr d = Decoder();
    d->SETUP(1, 8);
    Bytes out;
    for (const Bytes* part : {&first, &second}) {
      d->SETBUFFER(const_cast<uint8_t*>(part->data()), int32_t(part->size()));
      // The byte is reset before each call, so a row reported as done but never written would show
      // up as 0xEE in the output.
      for (uint8_t b = 0xEE; d->PROCESSROW(&b); b = 0xEE) out.push_back(b);
      EXPECT_EQ(d->REMAINING(), 0);
    }
    EXPECT_EQ(out, (Bytes{1, 2, 3, 8, 8, 8, 8, 4, 5}));
  }
}

TEST(PackBits, RoundTripsAndExchangesStripsWithLibtiff) {
  QuietLibtiff();
  for (int32_t w : {1, 7, 8, 9, 1728, 2480, 40000})
    for (uint16_t spp : {uint16_t(1), uint16_t(3)})
      for (const char* p : {"noise", "constant", "alternating", "runs", "smooth"}) {
        SCOPED_TRACE(testing::Message() << w << "x" << spp << " " << p);
        size_t count = w >= 40000 ? 3 : 20;
        int32_t bits = 8 * spp;
        Rows rows = ByteRows(p, size_t(RowBytes(w, bits)), count);
        Bytes ours = EncodeAll(*Encoder(), w, bits, rows);
        EXPECT_TRUE(DecodeAll(*Decoder(), w, bits, ours, count) == rows);
        TiffStrip s;
        s.width = uint32_t(w);
        s.height = uint32_t(count);
        s.samplesPerPixel = spp;
        s.compression = COMPRESSION_PACKBITS;
        EXPECT_TRUE(TiffDecode(s, ours) == Join(rows));
        // The two strips are decoded, not compared byte for byte, because the encoders may fold
        // pairs differently, as the next test shows.
        Bytes theirs = TiffEncode(s, Join(rows));
        ASSERT_FALSE(theirs.empty());
        EXPECT_TRUE(DecodeAll(*Decoder(), w, bits, theirs, count) == rows);
      }
}

TEST(PackBits, FoldingLimitDiffersFromLibtiffButBothRead) {
  // A run of two after a literal of 126 bytes stays a run here (libtiff folds it); either strip
  // decodes the same with either decoder.
  QuietLibtiff();
  // Both packings take 131 bytes: 127 + 2 + 2 with the pair kept as a run, 129 + 2 with it folded,
  // so the choice costs no space.
  Bytes row = Cat({Literal(126), {200, 200}, {201}});
  TiffStrip s;
  s.width = uint32_t(row.size());
  s.height = 1;
  s.compression = COMPRESSION_PACKBITS;
  Bytes ours = EncodeAll(*Encoder(), int32_t(row.size()), 8, {row});
  Bytes theirs = TiffEncode(s, row);
  EXPECT_EQ(TiffDecode(s, ours), row);
  EXPECT_EQ(DecodeAll(*Decoder(), int32_t(row.size()), 8, theirs, 1)[0], row);
}

TEST(PackBits, SmallBuffersHandedOnGiveTheSameBytes) {
  for (auto [pixels, pattern] : {std::tuple{1, "noise"}, std::tuple{9, "alternating"},
                                 std::tuple{300, "noise"}, std::tuple{1728, "runs"}}) {
    Rows rows = ByteRows(pattern, size_t(pixels), 40);
    Bytes whole = EncodeAll(*Encoder(), pixels, 8, rows);
    int32_t largest = Encoder()->MAXENCODEDSIZE(pixels);
    // Each size holds at least one row at its largest estimate, which matters because the encoder
    // refuses a row that does not fit whole. The differing sizes move the places where a buffer is
    // handed on.
    for (int32_t size : {largest + 1, largest + 2, largest + 9, 3 * largest, 4096}) {
      SCOPED_TRACE(testing::Message() << pixels << " buffer " << size);
      EXPECT_TRUE(DriveEncoder(*Encoder(), pixels, 8, rows, size) == whole);
    }
  }
}

TEST(PackBits, EncoderGivenTooLittleRoomWritesNothing) {
  Bytes row = Literal(10);  // packs into 11 bytes
  CodecPtr e = Encoder();
  e->SETUP(10, 8);
  Bytes buffer(16, 0xEE);
  // The codec is told of 10 bytes although 16 exist, so a write past its limit lands in the fill
  // bytes and is seen.
  e->SETBUFFER(buffer.data(), 10);
  EXPECT_EQ(e->PROCESSROW(row.data()), 0);
  EXPECT_EQ(e->REMAINING(), 10);
  EXPECT_EQ(buffer, Bytes(16, 0xEE));
  // Exactly 11 bytes must do, though the estimate for this row is 13: the real packed size
  // decides. The refused row is simply passed again, without a new SETUP.
  e->SETBUFFER(buffer.data(), 11);
  EXPECT_EQ(e->PROCESSROW(row.data()), 1);
  EXPECT_EQ(e->REMAINING(), 0);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 11), Cat({{9}, row}));
  EXPECT_EQ(buffer[11], 0xEE);
}

TEST(PackBits, HostileDataStaysInItsBuffers) {
  std::mt19937 rng(4);
  for (int trial = 0; trial < 500; ++trial) {
    // Lengths run from 0 to 399, so empty data is tried too. Nothing is compared: the test fails
    // only by a crash or a memory checker's report, and the fixed seed repeats the same data.
    Bytes data(rng() % 400);
    for (auto& b : data) b = uint8_t(rng());
    int32_t pixels = 1 + int32_t(rng() % 300);
    DecodeAll(*Decoder(), pixels, 8, data, 20);
  }
}

TEST(PackBits, RunningOutOfMemoryFailsCleanly) {
  platform::testing::HeapFailNext(1);
  EXPECT_FALSE(QVNEWPACKBITSCODEC(0, 0));
  // The encoder has to exist before the next fault is armed, so that the fault hits the allocation
  // in SETUP and not the factory's.
  CodecPtr e = Encoder();
  platform::testing::HeapFailNext(1);
  EXPECT_EQ(e->SETUP(10, 8), 0);
  Bytes buffer(100), row(10);
  e->SETBUFFER(buffer.data(), 100);
  // After a failed SETUP a row is refused, even though a buffer with ample room is set.
  EXPECT_EQ(e->PROCESSROW(row.data()), 0);
  platform::testing::HeapResetFaults();
  EXPECT_EQ(e->SETUP(10, 8), 1);
  // No second SETBUFFER is made: the buffer given after the failed SETUP is still in use once
  // SETUP succeeds.
  EXPECT_EQ(e->PROCESSROW(row.data()), 1);
}

}  // namespace
