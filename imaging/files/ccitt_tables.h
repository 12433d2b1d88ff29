// Code tables of the fax codings T.4 and T.6: the terminating and make-up codes of white and
// black runs, the extended make-up codes shared by both colours, the two-dimensional mode codes
// and EOL, and the decoding tables built from them at compile time. A decoding table is indexed
// by the next bits of the input and gives the code's length, kind and run length.
#pragma once

#include <array>
#include <cstdint>

namespace detail::ccitt {

struct Code {
  uint16_t bits;  // the code, right-aligned
  uint8_t length;
};

// Terminating codes of runs 0-63.
constexpr Code kWhiteTerminating[64] = {
    {0x35, 8}, {0x07, 6}, {0x07, 4}, {0x08, 4}, {0x0B, 4}, {0x0C, 4}, {0x0E, 4}, {0x0F, 4},
    {0x13, 5}, {0x14, 5}, {0x07, 5}, {0x08, 5}, {0x08, 6}, {0x03, 6}, {0x34, 6}, {0x35, 6},
    {0x2A, 6}, {0x2B, 6}, {0x27, 7}, {0x0C, 7}, {0x08, 7}, {0x17, 7}, {0x03, 7}, {0x04, 7},
    {0x28, 7}, {0x2B, 7}, {0x13, 7}, {0x24, 7}, {0x18, 7}, {0x02, 8}, {0x03, 8}, {0x1A, 8},
    {0x1B, 8}, {0x12, 8}, {0x13, 8}, {0x14, 8}, {0x15, 8}, {0x16, 8}, {0x17, 8}, {0x28, 8},
    {0x29, 8}, {0x2A, 8}, {0x2B, 8}, {0x2C, 8}, {0x2D, 8}, {0x04, 8}, {0x05, 8}, {0x0A, 8},
    {0x0B, 8}, {0x52, 8}, {0x53, 8}, {0x54, 8}, {0x55, 8}, {0x24, 8}, {0x25, 8}, {0x58, 8},
    {0x59, 8}, {0x5A, 8}, {0x5B, 8}, {0x4A, 8}, {0x4B, 8}, {0x32, 8}, {0x33, 8}, {0x34, 8},
};
constexpr Code kBlackTerminating[64] = {
    {0x37, 10}, {0x02, 3},  {0x03, 2},  {0x02, 2},  {0x03, 3},  {0x03, 4},  {0x02, 4},  {0x03, 5},
    {0x05, 6},  {0x04, 6},  {0x04, 7},  {0x05, 7},  {0x07, 7},  {0x04, 8},  {0x07, 8},  {0x18, 9},
    {0x17, 10}, {0x18, 10}, {0x08, 10}, {0x67, 11}, {0x68, 11}, {0x6C, 11}, {0x37, 11}, {0x28, 11},
    {0x17, 11}, {0x18, 11}, {0xCA, 12}, {0xCB, 12}, {0xCC, 12}, {0xCD, 12}, {0x68, 12}, {0x69, 12},
    {0x6A, 12}, {0x6B, 12}, {0xD2, 12}, {0xD3, 12}, {0xD4, 12}, {0xD5, 12}, {0xD6, 12}, {0xD7, 12},
    {0x6C, 12}, {0x6D, 12}, {0xDA, 12}, {0xDB, 12}, {0x54, 12}, {0x55, 12}, {0x56, 12}, {0x57, 12},
    {0x64, 12}, {0x65, 12}, {0x52, 12}, {0x53, 12}, {0x24, 12}, {0x37, 12}, {0x38, 12}, {0x27, 12},
    {0x28, 12}, {0x58, 12}, {0x59, 12}, {0x2B, 12}, {0x2C, 12}, {0x5A, 12}, {0x66, 12}, {0x67, 12},
};
// Make-up codes of runs 64 × i; entries 1-27 (64-1728) differ by colour, entries 28-40
// (1792-2560) are the extended codes shared by both colours. Entry 0 is unused.
constexpr Code kWhiteMakeUp[41] = {
    {0, 0},     {0x1B, 5},  {0x12, 5},  {0x17, 6},  {0x37, 7},  {0x36, 8},  {0x37, 8},
    {0x64, 8},  {0x65, 8},  {0x68, 8},  {0x67, 8},  {0xCC, 9},  {0xCD, 9},  {0xD2, 9},
    {0xD3, 9},  {0xD4, 9},  {0xD5, 9},  {0xD6, 9},  {0xD7, 9},  {0xD8, 9},  {0xD9, 9},
    {0xDA, 9},  {0xDB, 9},  {0x98, 9},  {0x99, 9},  {0x9A, 9},  {0x18, 6},  {0x9B, 9},
    {0x08, 11}, {0x0C, 11}, {0x0D, 11}, {0x12, 12}, {0x13, 12}, {0x14, 12}, {0x15, 12},
    {0x16, 12}, {0x17, 12}, {0x1C, 12}, {0x1D, 12}, {0x1E, 12}, {0x1F, 12},
};
constexpr Code kBlackMakeUp[41] = {
    {0, 0},     {0x0F, 10}, {0xC8, 12}, {0xC9, 12}, {0x5B, 12}, {0x33, 12}, {0x34, 12},
    {0x35, 12}, {0x6C, 13}, {0x6D, 13}, {0x4A, 13}, {0x4B, 13}, {0x4C, 13}, {0x4D, 13},
    {0x72, 13}, {0x73, 13}, {0x74, 13}, {0x75, 13}, {0x76, 13}, {0x77, 13}, {0x52, 13},
    {0x53, 13}, {0x54, 13}, {0x55, 13}, {0x5A, 13}, {0x5B, 13}, {0x64, 13}, {0x65, 13},
    {0x08, 11}, {0x0C, 11}, {0x0D, 11}, {0x12, 12}, {0x13, 12}, {0x14, 12}, {0x15, 12},
    {0x16, 12}, {0x17, 12}, {0x1C, 12}, {0x1D, 12}, {0x1E, 12}, {0x1F, 12},
};
constexpr int kLongestMakeUp = 2560;

constexpr Code kEol = {0x001, 12};

// Two-dimensional mode codes.
constexpr Code kPass = {0x1, 4};
constexpr Code kHorizontal = {0x1, 3};
// Vertical codes by a1 - b1 + 3: VL3, VL2, VL1, V0, VR1, VR2, VR3.
constexpr Code kVertical[7] = {{0x02, 7}, {0x02, 6}, {0x2, 3}, {0x1, 1}, {0x3, 3}, {0x03, 6}, {0x03, 7}};

// ---- decoding tables ----

// A table entry: bits 0-4 the code's length, bits 5-7 its kind, bits 16-31 the run length (or
// the vertical offset + 3).
enum Kind : uint32_t {
  kInvalid = 0,      // no code starts with these bits
  kTerminating = 1,  // ends the run
  kMakeUp = 2,       // adds to the run
  kZeros = 3,        // eight or more 0 bits: an EOL, perhaps after fill bits, or nothing valid
  kModePass = 4,
  kModeHorizontal = 5,
  kModeVertical = 6,
  kModeExtension = 7,  // uncompressed mode, which the codec does not support
};
constexpr uint32_t Entry(uint32_t length, Kind kind, uint32_t value) {
  return length | (kind << 5) | (value << 16);
}
constexpr uint32_t EntryLength(uint32_t e) { return e & 31; }
constexpr uint32_t EntryKind(uint32_t e) { return (e >> 5) & 7; }
constexpr uint32_t EntryValue(uint32_t e) { return e >> 16; }

constexpr int kWhiteIndexBits = 12;
constexpr int kBlackIndexBits = 13;
constexpr int kModeIndexBits = 7;

template <int IndexBits>
struct Table {
  std::array<uint32_t, 1u << IndexBits> entries{};
  bool conflict = false;  // a code overlapped another: the code lists are wrong

  constexpr void Add(Code c, Kind kind, uint32_t value) {
    uint32_t first = uint32_t(c.bits) << (IndexBits - c.length);
    uint32_t count = 1u << (IndexBits - c.length);
    for (uint32_t i = first; i < first + count; ++i) {
      if (entries[i] != 0) conflict = true;
      entries[i] = Entry(c.length, kind, value);
    }
  }
  // Every index whose top 8 bits are zero.
  constexpr void AddZeros() {
    for (uint32_t i = 0; i < (1u << (IndexBits - 8)); ++i) {
      if (entries[i] != 0) conflict = true;
      entries[i] = Entry(8, kZeros, 0);
    }
  }
};

template <int IndexBits>
constexpr Table<IndexBits> MakeRunTable(const Code (&terminating)[64], const Code (&makeUp)[41]) {
  Table<IndexBits> t;
  for (uint32_t r = 0; r < 64; ++r) t.Add(terminating[r], kTerminating, r);
  for (uint32_t i = 1; i < 41; ++i) t.Add(makeUp[i], kMakeUp, 64 * i);
  t.AddZeros();
  return t;
}

constexpr Table<kModeIndexBits> MakeModeTable() {
  Table<kModeIndexBits> t;
  t.Add(kPass, kModePass, 0);
  t.Add(kHorizontal, kModeHorizontal, 0);
  for (uint32_t d = 0; d < 7; ++d) t.Add(kVertical[d], kModeVertical, d);
  t.Add(Code{0x01, 7}, kModeExtension, 0);
  t.Add(Code{0x00, 7}, kZeros, 0);  // seven 0 bits: only an EOL may follow
  return t;
}

inline constexpr Table<kWhiteIndexBits> kWhiteTable =
    MakeRunTable<kWhiteIndexBits>(kWhiteTerminating, kWhiteMakeUp);
inline constexpr Table<kBlackIndexBits> kBlackTable =
    MakeRunTable<kBlackIndexBits>(kBlackTerminating, kBlackMakeUp);
inline constexpr Table<kModeIndexBits> kModeTable = MakeModeTable();
static_assert(!kWhiteTable.conflict && !kBlackTable.conflict && !kModeTable.conflict,
              "the code lists must form prefix codes");

}  // namespace detail::ccitt
