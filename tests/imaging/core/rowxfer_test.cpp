// Row transfers checked against a naive element-by-element model over random lengths, bit offsets
// and strides. Each case runs twice: between guard bytes, compared whole, and in blocks sized
// exactly to the bytes the model reads and writes, so the sanitizer build catches any access
// beyond them. Masked runs are checked against the naive polygon model, one tile at a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "platform/testing.h"
#include "polygon_model.h"
#include "qv/qvpolygon.h"
#include "qv/qvrowxfer.h"

namespace {

using Xfer = std::unique_ptr<QVROWXFER>;

// Memory seen from a transfer's pointer, recording the bytes the model touches.
struct Window {
  // The byte that the transfer's bit pointer addresses. Indexes may be negative, because reversed
  // runs go down from it.
  uint8_t* origin;
  // The limits start crossed over, so the first access sets both. While nothing has been touched
  // they do not form a usable range.
  int64_t lo = INT64_MAX;
  int64_t hi = INT64_MIN;

  // Records reads and writes alike, since it hands out a reference and cannot tell which will
  // follow.
  uint8_t& operator[](int64_t i) {
    lo = std::min(lo, i);
    hi = std::max(hi, i);
    return origin[i];
  }
  // Bit 0 is the highest bit of a byte. Negative positions work too: bit -1 is in byte -1, as the
  // shift rounds down, with mask 0x80 >> 7 = 0x01.
  bool Bit(int64_t i) { return (*this)[i >> 3] & (0x80 >> (i & 7)); }
  void SetBit(int64_t i, bool on) {
    uint8_t& byte = (*this)[i >> 3];
    uint8_t mask = uint8_t(0x80 >> (i & 7));
    byte = on ? uint8_t(byte | mask) : uint8_t(byte & ~mask);
  }
};

// One value per factory that the model covers; masked runs have their own tests below.
enum class Kind { kRun, kColumn, kConvert, kColumnConvert, kTransparent };

struct Shape {
  const char* name;
  Kind kind;
  int32_t bits;  // element width; the source width of a conversion
  int32_t to;    // the destination width of a conversion
  int16_t reverse;
};

// The inputs of one round. All of them are drawn for each shape, and a factory gets just the ones
// it takes. The bit positions count from the byte pointer and may exceed 7, so 13 means bit 5 of
// byte 1.
struct Params {
  int16_t n;
  int32_t sourceBit, destinationBit, stride, bitOffset;
  uint8_t value;
};

// The result belongs to the caller, which puts it into an Xfer.
QVROWXFER* Make(const Shape& s, const Params& p) {
  switch (s.kind) {
    case Kind::kRun:
      return QVROWXFER::NEWRUN(p.n, s.bits, s.reverse);
    case Kind::kColumn:
      return QVROWXFER::NEWCOLUMN(p.n, s.bits, s.reverse, p.stride);
    case Kind::kConvert:
      return QVROWXFER::NEWCONVERT(p.n, s.bits, s.to, p.bitOffset, s.reverse);
    case Kind::kColumnConvert:
      return QVROWXFER::NEWCOLUMNCONVERT(p.n, p.bitOffset, s.reverse, p.stride);
    case Kind::kTransparent:
      return QVROWXFER::NEWTRANSPARENT(p.n, p.value);
  }
  return nullptr;
}

// What each transfer does, element by element, straight from its description.
void Model(const Shape& shape, const Params& p, Window& s, Window& d) {
  // Only the destination runs backwards; the source is read forwards in both cases.
  const int64_t step = shape.reverse ? -1 : 1;
  // Whole-byte kinds drop the bit part of a position: bit 13 gives byte 1. The band is likewise
  // the byte that holds the offset, so offset 20 gives byte 2.
  const int64_t s0 = p.sourceBit >> 3, d0 = p.destinationBit >> 3, band = p.bitOffset / 8;
  for (int64_t k = 0; k < p.n; ++k) {
    switch (shape.kind) {
      case Kind::kRun:
        if (shape.bits == 1) d.SetBit(p.destinationBit + step * k, s.Bit(p.sourceBit + k));
        if (shape.bits == 8) d[d0 + step * k] = s[s0 + k];
        // A reversed run reverses the order of the pixels, not of the four bytes inside each one.
        if (shape.bits == 32)
          for (int j = 0; j < 4; ++j) d[d0 + 4 * step * k + j] = s[s0 + 4 * k + j];
        break;
      case Kind::kColumn:
        if (shape.bits == 1) {
          // The same bit of each source row is tested, the rows lying stride bytes apart.
          bool on = s[s0 + k * p.stride] & (0x80 >> (p.sourceBit & 7));
          int64_t at = p.destinationBit + step * k;
          // Started at bit 10, a forward run clears bits 10 to 15 and a reversed one bits 10, 9
          // and 8. The bits behind the start keep their value.
          if (k == 0) {  // the first byte is cleared from the start on, in the run's direction
            for (int64_t b = at; (b >> 3) == (at >> 3); b += step) d.SetBit(b, false);
          } else if ((at >> 3) != ((at - step) >> 3)) {  // a byte the run enters is cleared whole
            // As the byte is cleared before its bits are set, what is left of the last byte beyond
            // the run's end becomes 0. A plain 1-bit run keeps those bits instead.
            d[at >> 3] = 0;
          }
          d.SetBit(at, on);
        }
        if (shape.bits == 8) d[d0 + step * k] = s[s0 + k * p.stride];
        if (shape.bits == 32)
          for (int j = 0; j < 4; ++j) d[d0 + 4 * step * k + j] = s[s0 + k * p.stride + j];
        break;
      case Kind::kConvert:
        // One byte out of each four-byte pixel: offset 16 picks byte 2.
        if (shape.bits == 32) d[d0 + step * k] = s[s0 + 4 * k + band];
        // Writes one byte per four-byte pixel and leaves the other three alone. The index has no
        // step in it, which is why the reverse flag changes nothing for this width and for 24.
        if (shape.bits == 8) d[d0 + 4 * k + band] = s[s0 + k];
        // Source pixels are four bytes apart although only three are copied; the destination's
        // byte 3 keeps its value.
        if (shape.bits == 24)
          for (int j = 0; j < 3; ++j) d[d0 + 4 * k + j] = s[s0 + 4 * k + j];
        break;
      case Kind::kColumnConvert:
        d[d0 + step * k] = s[s0 + k * p.stride + band];
        break;
      case Kind::kTransparent: {
        uint8_t v = s[s0 + k];
        // Taking the reference already counts the byte as touched, so the exact block covers the
        // whole run, even where the stored byte stays.
        uint8_t& kept = d[d0 + k];
        if (v != p.value) kept = v;
        break;
      }
    }
  }
}

// For the conversions the two numbers are source and destination width. For the other kinds Make
// reads only the first, and the second merely repeats it.
const Shape kShapes[] = {
    {"1-bit run", Kind::kRun, 1, 1, 0},
    {"1-bit run reversed", Kind::kRun, 1, 1, 1},
    {"8-bit run", Kind::kRun, 8, 8, 0},
    {"8-bit run reversed", Kind::kRun, 8, 8, 1},
    {"32-bit run", Kind::kRun, 32, 32, 0},
    {"32-bit run reversed", Kind::kRun, 32, 32, 1},
    {"1-bit column", Kind::kColumn, 1, 1, 0},
    {"1-bit column reversed", Kind::kColumn, 1, 1, 1},
    {"8-bit column", Kind::kColumn, 8, 8, 0},
    {"8-bit column reversed", Kind::kColumn, 8, 8, 1},
    {"32-bit column", Kind::kColumn, 32, 32, 0},
    {"32-bit column reversed", Kind::kColumn, 32, 32, 1},
    {"band extract", Kind::kConvert, 32, 8, 0},
    {"band extract reversed", Kind::kConvert, 32, 8, 1},
    {"band insert", Kind::kConvert, 8, 32, 0},
    {"band insert, reverse ignored", Kind::kConvert, 8, 32, 1},
    {"colour copy", Kind::kConvert, 24, 32, 0},
    {"colour copy, reverse ignored", Kind::kConvert, 24, 32, 1},
    {"band column", Kind::kColumnConvert, 8, 8, 0},
    {"band column reversed", Kind::kColumnConvert, 8, 8, 1},
    {"transparent run", Kind::kTransparent, 8, 8, 0},
};

TEST(RowTransfers, EveryKindMatchesTheModel) {
  // A fixed seed, so a failing round comes back with the same values.
  std::mt19937 random(130);
  for (const Shape& shape : kShapes) {
    SCOPED_TRACE(shape.name);
    for (int round = 0; round < 400; ++round) {
      Params p{};
      // Every eighth round is long, up to 3000 elements for single bits and 800 otherwise. Of the
      // rest, each round divisible by 3 stays at 9 or fewer, where start and end share a byte or a
      // word, and the others go up to 70.
      int limit = round % 8 == 0 ? (shape.bits == 1 ? 3000 : 800) : (round % 3 == 0 ? 9 : 70);
      // The + 1 lets the limit itself occur, and 0 is drawn as well.
      p.n = int16_t(random() % (limit + 1));
      p.sourceBit = int32_t(random() % 32);
      p.destinationBit = int32_t(random() % 32);
      // From 1 to 40, so a stride may be smaller than a 32-bit pixel and neighbouring reads
      // overlap.
      p.stride = 1 + int32_t(random() % 40);
      p.bitOffset = int32_t(random() % 32);
      p.value = uint8_t(random() % 4);

      // Guard pass: the pointers sit in the middle of larger blocks, compared whole.
      const size_t sourceSize = 64 + (size_t(p.n) + 1) * 48, destinationSize = 128 + 8 * size_t(p.n);
      std::vector<uint8_t> source(sourceSize), destination(destinationSize);
      // Transparent runs draw source bytes from 0 to 3, the range of p.value, so about one byte in
      // four matches it. Bytes from the full range would hardly ever match.
      for (uint8_t& b : source) b = uint8_t(shape.kind == Kind::kTransparent ? random() % 4 : random());
      for (uint8_t& b : destination) b = uint8_t(random());
      // Starting in the middle leaves room both ways: for 800 pixels of 32 bits there are 3264
      // bytes on either side, while a run takes 3200.
      const size_t sourceAt = 16, destinationAt = destinationSize / 2;
      // The first transfer overwrites destination, so the exact pass needs the old bytes from
      // here.
      const std::vector<uint8_t> original = destination;
      std::vector<uint8_t> expected = destination, sourceCopy = source;
      // The model works on copies, which leaves source and destination untouched for the real
      // transfer.
      Window s{sourceCopy.data() + sourceAt}, d{expected.data() + destinationAt};
      Model(shape, p, s, d);

      Xfer xfer(Make(shape, p));
      ASSERT_NE(xfer, nullptr);
      // The length must come through the factory unchanged, since the lengths drawn here are never
      // negative.
      ASSERT_EQ(xfer->n, p.n);
      xfer->TRANSFER(QVBITPTR{source.data() + sourceAt, p.sourceBit},
                     QVBITPTR{destination.data() + destinationAt, p.destinationBit});
      ASSERT_EQ(destination, expected)
          << "round " << round << " n " << p.n << " bits " << p.sourceBit << "->" << p.destinationBit
          << " stride " << p.stride << " offset " << p.bitOffset;
      // Shows that the transfer left its source alone.
      ASSERT_EQ(source, sourceCopy);
      // With no elements the model touches nothing, the windows' limits are still crossed over,
      // and the sizes computed next would make no sense.
      if (p.n == 0) continue;

      // Exact pass: blocks holding only the bytes the model touched.
      auto exactSource = std::make_unique<uint8_t[]>(size_t(s.hi - s.lo + 1));
      auto exactDestination = std::make_unique<uint8_t[]>(size_t(d.hi - d.lo + 1));
      std::memcpy(exactSource.get(), source.data() + sourceAt + s.lo, size_t(s.hi - s.lo + 1));
      std::memcpy(exactDestination.get(), original.data() + destinationAt + d.lo, size_t(d.hi - d.lo + 1));
      // Moving the pointer by -lo puts index lo on the block's first byte. If a reversed run
      // touched indexes -12 to 3, the block has 16 bytes and the pointer stands 12 bytes into it.
      // The bit positions stay the same because the recorded indexes already include them.
      xfer->TRANSFER(QVBITPTR{exactSource.get() - s.lo, p.sourceBit},
                     QVBITPTR{exactDestination.get() - d.lo, p.destinationBit});
      ASSERT_EQ(0, std::memcmp(exactDestination.get(), expected.data() + destinationAt + d.lo,
                               size_t(d.hi - d.lo + 1)))
          << "round " << round;
    }
  }
}

TEST(RowTransfers, DocumentedExamples) {
  auto at = [](void* p) { return QVMAKEBITPTR(p, 0); };
  {  // a reversed byte run ends at the destination address
    const uint8_t in[4] = {1, 2, 3, 4};
    uint8_t out[6] = {9, 9, 9, 9, 9, 9};
    // The temporary Xfer lives until the end of the statement, so the transfer is freed right
    // after it has run.
    Xfer(QVROWXFER::NEWRUN(4, 8, 1))->TRANSFER(at(const_cast<uint8_t*>(in)), at(out + 4));
    EXPECT_EQ(std::vector<uint8_t>(out, out + 6), (std::vector<uint8_t>{9, 4, 3, 2, 1, 9}));
  }
  {  // band extract, insert and colour copy on one pixel
    uint8_t pixel[4] = {0x11, 0x22, 0x33, 0x44}, band = 0;
    // Offset 16 is byte 2 of the pixel, 0x33. The insert that follows uses offset 8 and changes
    // byte 1 alone.
    Xfer(QVROWXFER::NEWCONVERT(1, 32, 8, 16, 0))->TRANSFER(at(pixel), at(&band));
    EXPECT_EQ(band, 0x33);
    uint8_t in = 0x99;
    Xfer(QVROWXFER::NEWCONVERT(1, 8, 32, 8, 0))->TRANSFER(at(&in), at(pixel));
    EXPECT_EQ(std::vector<uint8_t>(pixel, pixel + 4), (std::vector<uint8_t>{0x11, 0x99, 0x33, 0x44}));
    uint8_t colour[4] = {0xAA, 0xBB, 0xCC, 0x00};
    // The source's fourth byte is 0x00, but the pixel keeps its 0x44.
    Xfer(QVROWXFER::NEWCONVERT(1, 24, 32, 0, 0))->TRANSFER(at(colour), at(pixel));
    EXPECT_EQ(std::vector<uint8_t>(pixel, pixel + 4), (std::vector<uint8_t>{0xAA, 0xBB, 0xCC, 0x44}));
  }
  {  // transparent run with value 0
    uint8_t in[3] = {5, 0, 7}, out[3] = {1, 2, 3};
    Xfer(QVROWXFER::NEWTRANSPARENT(3, 0))->TRANSFER(at(in), at(out));
    EXPECT_EQ(std::vector<uint8_t>(out, out + 3), (std::vector<uint8_t>{5, 2, 7}));
  }
  {  // a 1-bit column gather of source bit 0
    uint8_t column[3] = {0x80, 0x00, 0x80}, out = 0xFF;
    Xfer(QVROWXFER::NEWCOLUMN(3, 1, 0, 1))->TRANSFER(at(column), at(&out));
    EXPECT_EQ(out, 0xA0);  // 1, 0, 1, then the rest of the byte cleared
  }
  {  // a reversed 1-bit run starting mid-byte: source bits 1 1 0 1 0 0 1 land from bit 10 down to 4
    uint8_t in[1] = {0xD2}, out[2] = {0x00, 0xFF};
    Xfer(QVROWXFER::NEWRUN(7, 1, 1))->TRANSFER(at(in), QVBITPTR{out, 10});
    // bits 4..10 become 1 0 0 1 0 1 1 (source bit 6 at bit 4 ... source bit 0 at bit 10)
    EXPECT_EQ(out[0], 0x09);  // 0000 1001: bits 4..7 = 1 0 0 1
    EXPECT_EQ(out[1], 0x7F);  // 011x xxxx: bits 8..10 = 0 1 1, the rest kept
  }
}

// An unsupported request answers null rather than some near match. The last part shows two things
// that are not refused: an offset that plays no part, and a negative length.
TEST(RowTransfers, FactoriesRefuseWhatDoesNotOccur) {
  QVDPOLYGON none(0, nullptr);
  // A real scan, so that the masked 24-bit run can be refused for its width only.
  QVPOLYSCAN scan(1, none);
  struct Case {
    const char* why;
    QVROWXFER* made;
  };
  // The factories run while the table is being built. What they refuse is null, so nothing has to
  // be freed afterwards.
  const Case refused[] = {
      {"a 4-bit run", QVROWXFER::NEWRUN(4, 4, 0)},
      {"a 24-bit run", QVROWXFER::NEWRUN(4, 24, 1)},
      {"a 16-bit column", QVROWXFER::NEWCOLUMN(4, 16, 0, 8)},
      {"8 -> 8", QVROWXFER::NEWCONVERT(4, 8, 8, 0, 0)},
      {"32 -> 24", QVROWXFER::NEWCONVERT(4, 32, 24, 0, 0)},
      {"a band past the pixel", QVROWXFER::NEWCONVERT(4, 32, 8, 32, 0)},
      {"a negative band", QVROWXFER::NEWCONVERT(4, 8, 32, -8, 0)},
      {"a column band past the pixel", QVROWXFER::NEWCOLUMNCONVERT(4, 40, 0, 16)},
      {"a masked run without a scan", QVROWXFER::NEWMASKED(4, 8, nullptr)},
      {"a masked 24-bit run", QVROWXFER::NEWMASKED(4, 24, &scan)},
  };
  for (const Case& c : refused) EXPECT_EQ(c.made, nullptr) << c.why;
  Xfer colour(QVROWXFER::NEWCONVERT(4, 24, 32, 40, 0));  // the offset plays no part here
  EXPECT_NE(colour, nullptr);

  // A negative length moves nothing.
  uint8_t in[4] = {1, 2, 3, 4}, out[4] = {};
  Xfer negative(QVROWXFER::NEWRUN(-3, 8, 0));
  // A negative length still yields an object, with its length set to 0, so the caller can run it
  // without a special case.
  ASSERT_NE(negative, nullptr);
  EXPECT_EQ(negative->n, 0);
  negative->TRANSFER(QVMAKEBITPTR(in, 0), QVMAKEBITPTR(out, 0));
  EXPECT_EQ(std::vector<uint8_t>(out, out + 4), std::vector<uint8_t>(4, 0));
}

TEST(RowTransfers, FactoriesAnswerNullWhenMemoryRunsOut) {
  // Catches the out-of-memory box should a failing allocation ask; without a script the answer is
  // Ignore, and the allocation fails.
  platform::testing::ScriptedMessageBoxes boxes;
  QVDPOLYGON none(0, nullptr);
  QVPOLYSCAN scan(1, none);
  // Counted after the scan has been built, so its own blocks are part of the base.
  size_t blocks = platform::testing::HeapBlocksInUse();
  // Arms one failure just before the factory runs and clears it right after, so a factory that did
  // not allocate could not pass the failure on to the next one. The scan goes in as an argument
  // because lambdas that become function pointers cannot capture it.
  auto starved = [](QVROWXFER* (*make)(QVPOLYSCAN*), QVPOLYSCAN* s) {
    platform::testing::HeapFailNext(1);
    QVROWXFER* made = make(s);
    platform::testing::HeapResetFaults();
    return made;
  };
  EXPECT_EQ(starved([](QVPOLYSCAN*) { return QVROWXFER::NEWRUN(8, 1, 1); }, nullptr), nullptr);
  EXPECT_EQ(starved([](QVPOLYSCAN*) { return QVROWXFER::NEWCOLUMN(8, 32, 0, 64); }, nullptr), nullptr);
  EXPECT_EQ(starved([](QVPOLYSCAN*) { return QVROWXFER::NEWCONVERT(8, 32, 8, 8, 1); }, nullptr), nullptr);
  EXPECT_EQ(starved([](QVPOLYSCAN*) { return QVROWXFER::NEWCOLUMNCONVERT(8, 8, 1, 64); }, nullptr), nullptr);
  EXPECT_EQ(starved([](QVPOLYSCAN*) { return QVROWXFER::NEWTRANSPARENT(8, 0); }, nullptr), nullptr);
  EXPECT_EQ(starved([](QVPOLYSCAN* s) { return QVROWXFER::NEWMASKED(8, 8, s); }, &scan), nullptr);
  // A factory that fails must not leave a block behind.
  EXPECT_EQ(platform::testing::HeapBlocksInUse(), blocks);
}

// Elements of `bits` bits in a row: get and put by element index from a bit start.
uint32_t GetElement(const std::vector<uint8_t>& row, int32_t bits, int64_t start, int64_t i) {
  // start is a bit position for all widths, while i counts elements. Wider elements divide start
  // by 8, so it has to lie on a byte boundary for them.
  if (bits == 1) {
    int64_t b = start + i;
    return (row[size_t(b >> 3)] >> (7 - (b & 7))) & 1;
  }
  uint32_t v = 0;
  // The first byte ends up highest. PutElement takes the value apart in the same order, so a
  // copied element keeps its bytes in place.
  for (int j = 0; j < bits / 8; ++j) v = v << 8 | row[size_t(start / 8 + i * (bits / 8) + j)];
  return v;
}

void PutElement(std::vector<uint8_t>& row, int32_t bits, int64_t start, int64_t i, uint32_t v) {
  if (bits == 1) {
    int64_t b = start + i;
    uint8_t mask = uint8_t(0x80 >> (b & 7));
    row[size_t(b >> 3)] = v ? uint8_t(row[size_t(b >> 3)] | mask) : uint8_t(row[size_t(b >> 3)] & ~mask);
    return;
  }
  // Goes from the last byte to the first, taking the low 8 bits each time.
  for (int j = bits / 8 - 1; j >= 0; --j, v >>= 8) row[size_t(start / 8 + i * (bits / 8) + j)] = uint8_t(v);
}

// One scan serves all tiles of a row, as it would for a band of tiles. Each tile's run must go on
// where the one before it stopped, so the result may not depend on how the 40 columns are split.
TEST(MaskedRuns, TilesOfARowWriteOnlyInsideThePolygon) {
  constexpr int kRows = 26, kColumns = 40;
  const std::vector<std::vector<QVDPOINT>> polygons = {
      {{20, 0}, {32, 12}, {20, 24}, {8, 12}},
      {{-6, -4}, {30, 22}, {34, -3}, {-2, 25}},                        // a bow tie over the top left corner
      {{20, 1}, {28.2, 24.3}, {6.7, 9.9}, {33.3, 9.9}, {11.8, 24.3}},  // a star
      {{3.4, 2.6}, {36.5, 2.6}, {36.5, 20.5}, {3.4, 20.5}},
  };
  // Tile widths along a row: first, middle ..., last.
  const std::vector<std::vector<int16_t>> splits = {{40}, {13, 27}, {5, 16, 16, 3}, {1, 8, 8, 8, 8, 7}};
  std::mt19937 random(7);
  // The widths NEWMASKED is tested with here; 24 bits it refuses.
  for (int32_t bits : {1, 8, 32}) {
    for (size_t shape = 0; shape < polygons.size(); ++shape) {
      for (const auto& split : splits) {
        SCOPED_TRACE(::testing::Message()
                     << bits << " bits, polygon " << shape << ", " << split.size() << " tiles");
        const std::vector<QVDPOINT>& points = polygons[shape];
        QVDPOLYGON polygon(int32_t(points.size()), points.data());
        QVPOLYSCAN scan(kRows, polygon);
        std::vector<Xfer> tiles;
        // The runs keep to the scan they are given, so it has to outlive them. Being declared
        // after it, the vector is destroyed first.
        for (int16_t m : split) tiles.emplace_back(QVROWXFER::NEWMASKED(m, bits, &scan));
        const int64_t guard = 64, start = guard + (bits == 1 ? 3 : 0);  // 1-bit rows start mid-byte
        // 8 guard bytes at either end, 160 for forty 32-bit pixels and 2 spare, 178 in all. The
        // comparison takes in the guards too.
        const size_t bytes = size_t(2 * guard / 8 + kColumns * 4 + 2);
        for (int r = 0; r < kRows; ++r) {
          std::vector<uint8_t> source(bytes), row(bytes);
          for (uint8_t& b : source) b = uint8_t(random());
          for (uint8_t& b : row) b = uint8_t(random());
          std::vector<uint8_t> expected = row;
          for (int c = 0; c < kColumns; ++c)
            if (polygon_model::Inside(points, c, r))
              PutElement(expected, bits, start, c, GetElement(source, bits, start, c));
          // Puts the scan on this row before the first tile runs.
          scan.SEEKROW(r);
          int64_t column = 0;
          for (size_t t = 0; t < split.size(); ++t) {
            // For single bits the second tile of the split 13, 27 starts at 67 + 13 = 80, which is
            // byte 10, bit 0.
            int64_t at = start + column * bits;
            // TRANSFER is told memory addresses but no column, so the column must come from the
            // shared scan. That is why the tiles have to run from left to right, one after the
            // other.
            tiles[t]->TRANSFER(QVBITPTR{source.data() + at / 8, int32_t(at % 8)},
                               QVBITPTR{row.data() + at / 8, int32_t(at % 8)});
            column += split[t];
          }
          // Follows the last tile, since all tiles of the row still need the scan's present row.
          scan.NEXTROW();
          ASSERT_EQ(row, expected) << "row " << r;
        }
      }
    }
  }
}

TEST(MaskedRuns, ARowWithoutActiveEdgesWritesNothingAndEndsAtOnce) {
  // The square covers rows 5 to 8 only, so row 0 has no edge to work with.
  const QVDPOINT square[] = {{2, 5}, {9, 5}, {9, 8}, {2, 8}};
  QVDPOLYGON polygon(4, square);
  QVPOLYSCAN scan(10, polygon);
  Xfer run(QVROWXFER::NEWMASKED(12, 8, &scan));
  uint8_t in[12], out[12];
  // Different fill bytes for source and target, so that a single copied byte would show.
  std::memset(in, 0xEE, sizeof in);
  std::memset(out, 0x11, sizeof out);
  scan.SEEKROW(0);
  run->TRANSFER(QVMAKEBITPTR(in, 0), QVMAKEBITPTR(out, 0));
  // Still at the start although the run is 12 columns wide: on such a row the transfer returns
  // without moving the scan along.
  EXPECT_EQ(scan.position, 0);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 12), std::vector<uint8_t>(12, 0x11));
}

}  // namespace
