// Numbered-field helpers: the value cell, and colour maps in component form (sizes, element order
// and layout, component encodings), checked on maps laid out by hand.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "qv/qvfields.h"

namespace {

TEST(Fields, ValueCellsHoldOneValue) {
  QVFIELDVALUE cell = qv::FieldInteger(0x1234);
  EXPECT_EQ(cell.integer, 0x1234);
  // A 16-bit value is a 32-bit value with a zero high half, and the cell's other bytes are clear.
  for (int i = 2; i < 8; ++i) EXPECT_EQ(cell.bytes[i], 0) << i;
  EXPECT_EQ(qv::FieldReal(72.5f).real, 72.5f);
  static const char name[] = "TIFF LZW";
  EXPECT_EQ(qv::FieldPointer(name).pointer, name);
  EXPECT_TRUE(qv::IsSmallFieldNumber(QVFIELD_FOURBYTERGB));
  EXPECT_FALSE(qv::IsSmallFieldNumber(0x10000 + QVFIELD_IMAGEWIDTH));
  EXPECT_EQ(QvDefaultPhotometric(1), QVPHOTOMETRIC_BLACKISZERO);
  EXPECT_EQ(QvDefaultPhotometric(3), QVPHOTOMETRIC_RGB);
  EXPECT_EQ(QvDefaultPhotometric(4), QVPHOTOMETRIC_RGB);
  EXPECT_EQ(QvDefaultPhotometric(2), -1);
}

TEST(Fields, ColourMapsInComponentForm) {
  // Two entries: red (10, 20, 30) and (40, 50, 60).
  const uint8_t colours[2][3] = {{10, 20, 30}, {40, 50, 60}};
  struct Case {
    const char* why;
    int32_t componentBits;
    int32_t order;
    int32_t layout;
    std::vector<uint8_t> map;  // as a module would lay it out
  };
  const Case cases[] = {
      {"one byte, RGB, interleaved", 8, 1, 1, {10, 20, 30, 40, 50, 60}},
      {"one byte, BGR, interleaved (16650 = 2)", 8, 2, 1, {30, 20, 10, 60, 50, 40}},
      {"one byte, RGB, planar", 8, 1, 2, {10, 40, 20, 50, 30, 60}},
      {"one byte, BGR, planar", 4, 0, 0, {30, 60, 20, 50, 10, 40}},
      {"two bytes (byte × 257), RGB, planar", 16, 1, 2, {10, 10, 40, 40, 20, 20, 50, 50, 30, 30, 60, 60}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const int32_t entries = 2;
    ASSERT_EQ(qv::MapBytes(entries, c.componentBits), int64_t(c.map.size()));
    std::vector<uint8_t> written(c.map.size(), 0xEE);
    for (int32_t e = 0; e < entries; ++e) {
      for (int32_t colour = 0; colour < 3; ++colour) {
        int64_t element = qv::MapElement(e, colour, entries, c.order, c.layout);
        EXPECT_EQ(qv::ReadMapComponent(c.map.data(), element, c.componentBits), colours[e][colour]);
        qv::WriteMapComponent(written.data(), element, c.componentBits, colours[e][colour]);
      }
    }
    EXPECT_EQ(written, c.map);
  }
  // Four-byte components are read and written as 0.
  std::vector<uint8_t> wide(24, 0xEE);
  qv::WriteMapComponent(wide.data(), 1, 32, 200);
  EXPECT_EQ(std::vector<uint8_t>(wide.begin() + 4, wide.begin() + 8), std::vector<uint8_t>(4, 0));
  EXPECT_EQ(qv::ReadMapComponent(wide.data(), 0, 32), 0);
  EXPECT_EQ(qv::MapEntries(8), 256);
  EXPECT_EQ(qv::MapEntries(-1), 0);
  EXPECT_EQ(qv::MapEntries(17), 0);
}

}  // namespace
