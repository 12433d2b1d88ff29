// Glyph roads against FreeType itself (tests/tools/glyph_reference.py over python3-freetype): the
// bitmap road's glyphs and metrics bit for bit for 32-255 under the identity and other 2 x 2
// matrices, the native outline's points, and the outline road under plain scales against
// FreeType's mono rendering of the scaled glyph.
#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fontfolder.h"
#include "leakcheck.h"
#include "lsfont.h"
#include "platform/user.h"

namespace {

using limner::testing::FontFolder;
using limner::testing::kDejaVu;

// Runs the Python helper and returns what it prints. If the pipe cannot be opened the text is
// empty, and the callers notice through their line counts at the end; a failing script is reported
// here by its exit status.
std::string Reference(const std::string& arguments) {
  std::string command = "/usr/bin/python3 " + std::string(LIMNER_TEST_TOOLS) + "/glyph_reference.py " + arguments;
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  if (!pipe) return out;
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  EXPECT_EQ(pclose(pipe), 0) << command;
  return out;
}

// Rows top first, (width + 7) / 8 bytes each, as hexadecimal.
std::string Hex(HBITMAP bitmap, int& width, int& height) {
  BITMAP record{};
  GetObject(bitmap, sizeof record, &record);
  width = record.bmWidth;
  height = record.bmHeight;
  HDC dc = CreateCompatibleDC(0);
  // The pixels are read through a DC that holds the bitmap. It is selected out again below,
  // because the caller deletes it and GDI does not delete a bitmap that a DC still holds.
  HGDIOBJ old = SelectObject(dc, bitmap);
  std::string hex;
  char two[3];
  for (int y = 0; y < height; ++y)
    for (int x0 = 0; x0 < width; x0 += 8) {
      // The leftmost pixel goes to the top bit and bits past the width stay 0: a row 10 wide gives
      // two bytes, with pixel 9 at 0x40 of the second.
      unsigned byte = 0;
      for (int x = x0; x < x0 + 8 && x < width; ++x)
        if (GetPixel(dc, int16_t(x), int16_t(y)) == RGB(255, 255, 255)) byte |= 0x80u >> (x - x0);
      std::snprintf(two, sizeof two, "%02x", byte);
      hex += two;
    }
  SelectObject(dc, old);
  DeleteDC(dc);
  return hex;
}

class GlyphPeer : public ::testing::Test {
 protected:
  GlyphPeer() : fonts_({std::string(kDejaVu) + "DejaVuSans.ttf", std::string(kDejaVu) + "DejaVuSerif.ttf"}) {}
  void SetUp() override {
    GetCurrentTask();
    // Counted before the library is loaded and checked after it is freed, so what a test or the
    // library creates in between must be gone by then.
    counts_.Take();
    module_ = LoadLibrary("lsfont.dll");
    ASSERT_GE(module_, 32);
    make_ = reinterpret_cast<MAKEFONTCONTEXTFN>(GetProcAddress(module_, "MAKEFONTCONTEXT"));
    destroy_ = reinterpret_cast<DESTROYFONTCONTEXTFN>(GetProcAddress(module_, "DESTROYFONTCONTEXT"));
    glyph_ = reinterpret_cast<CALCGLYPHFN>(GetProcAddress(module_, "CALCGLYPH"));
    dc_ = CreateCompatibleDC(0);
    surface_ = CreateBitmap(1024, 1024, 1, 1, nullptr);
    old_ = SelectObject(dc_, surface_);
  }
  void TearDown() override {
    SelectObject(dc_, old_);
    DeleteObject(surface_);
    DeleteDC(dc_);
    FreeLibrary(module_);
    counts_.Verify();
  }
  // A negative height asks for the em size, which is what FreeType's pixel size means; a positive
  // one would ask for the cell height. On success the font stays selected in dc_, and the caller
  // must destroy the context.
  bool Make(WORD index, int ppem, LSFONTCONTEXT& context) {
    LOGFONT request{};
    request.lfHeight = int16_t(-ppem);
    return make_(index, &request, dc_, &context) == 1;
  }
  // The indices hold because the folder has just these two families and the table lists Sans
  // before Serif.
  std::string File(WORD index) const { return fonts_.InFolder(index == 0 ? "DejaVuSans.ttf" : "DejaVuSerif.ttf"); }

  FontFolder fonts_;
  limner::testing::LeakCheck counts_;
  HINSTANCE module_ = 0;
  MAKEFONTCONTEXTFN make_ = nullptr;
  DESTROYFONTCONTEXTFN destroy_ = nullptr;
  CALCGLYPHFN glyph_ = nullptr;
  HDC dc_ = 0;
  HBITMAP surface_ = 0;
  HGDIOBJ old_ = 0;
};

TEST_F(GlyphPeer, BitmapRoadEqualsFreeTypesMonoGlyphs) {
  struct Matrix {
    double m00, m01, m10, m11;
  };
  // No element is larger than 1 in size, since m00 = 2 already takes the outline road. The second
  // matrix is a rotation by 30 degrees, the third a slant with y flipped and shortened.
  const Matrix matrices[] = {{1, 0, 0, 1}, {0.866, 0.5, -0.5, 0.866}, {1, 0.25, 0, -0.75}};
  for (WORD face : {0, 1})
    for (int ppem : {8, 16, 48})
      for (const Matrix& m : matrices) {
        if (ppem != 16 && m.m00 != 1.0) continue;
        LSFONTCONTEXT context{};
        ASSERT_TRUE(Make(face, ppem, context));
        // FreeType wants 16.16 integers, cut toward zero here: 0.866 becomes 56754. It multiplies
        // column vectors and this library rows, so m10 goes to xy and m01 to yx.
        int32_t xx = int32_t(65536 * m.m00), yx = int32_t(65536 * m.m01), xy = int32_t(65536 * m.m10),
                yy = int32_t(65536 * m.m11);
        std::istringstream reference(Reference("bitmap " + File(face) + " " + std::to_string(ppem) + " " +
                                               std::to_string(xx) + "," + std::to_string(xy) + "," +
                                               std::to_string(yx) + "," + std::to_string(yy)));
        int checked = 0;
        std::string line;
        while (std::getline(reference, line)) {
          std::istringstream in(line);
          int byte, w, h, left, top, ax, ay;
          std::string hex;
          in >> byte >> w >> h >> left >> top >> ax >> ay >> hex;
          LSGLYPHTRANSFORM t{};
          t.m[0] = m.m00, t.m[1] = m.m01, t.m[3] = m.m10, t.m[4] = m.m11, t.m[8] = 1;
          GLYPHMETRICS gm{};
          HBITMAP bitmap = glyph_(&context, WORD(byte), &gm, &t);
          SCOPED_TRACE(testing::Message() << "face " << face << " ppem " << ppem << " byte " << byte << " m00 " << m.m00);
          EXPECT_EQ(gm.gmBlackBoxX, w);
          EXPECT_EQ(gm.gmBlackBoxY, h);
          EXPECT_EQ(gm.gmptGlyphOrigin.x, left);
          EXPECT_EQ(gm.gmptGlyphOrigin.y, top);
          EXPECT_EQ(gm.gmCellIncX, ax);
          EXPECT_EQ(gm.gmCellIncY, ay);
          // The metrics of the break character are still compared above, but it has no bitmap and
          // is not counted.
          if (byte == context.metrics.tmBreakChar) {
            EXPECT_EQ(bitmap, 0);
            continue;
          }
          ASSERT_NE(bitmap, 0);
          int bw, bh;
          std::string got = Hex(bitmap, bw, bh);
          DeleteObject(bitmap);
          // With a dash in the reference there are no bits to compare, yet the glyph must still
          // have come with a bitmap.
          if (hex != "-") {
            EXPECT_EQ(got, hex);
          }
          ++checked;
        }
        // 32 to 255 are 224 characters, less the break character. A reference that came back empty
        // or short fails here too.
        EXPECT_EQ(checked, 223);
        destroy_(&context);
      }
}

TEST_F(GlyphPeer, NativeOutlinePointsAreFreeTypesUnhintedPoints) {
  LSFONTCONTEXT context{};
  ASSERT_TRUE(Make(0, 16, context));
  const std::string bytes = "65,66,103,111,37,64,233,138";
  std::istringstream reference(Reference("native " + File(0) + " 16 " + bytes));
  // FIXED puts the fraction before the whole part, so {0, 1} is 1.0.
  const MAT2 identity{{0, 1}, {0, 0}, {0, 0}, {0, 1}};
  std::string line;
  int lines = 0;
  while (std::getline(reference, line)) {
    int byte = std::stoi(line);
    GLYPHMETRICS gm{};
    // The first call, without a buffer, only asks for the size. The glyph comes from the font that
    // Make left selected in dc_, so the context is destroyed only at the end.
    DWORD size = GetGlyphOutline(dc_, UINT(byte), GGO_NATIVE, &gm, 0, nullptr, &identity);
    ASSERT_NE(size, GDI_ERROR);
    std::vector<uint8_t> data(size);
    ASSERT_EQ(GetGlyphOutline(dc_, UINT(byte), GGO_NATIVE, &gm, size, data.data(), &identity), size);
    auto le32 = [&](size_t at) {
      return int32_t(uint32_t(data[at]) | uint32_t(data[at + 1]) << 8 | uint32_t(data[at + 2]) << 16 |
                     uint32_t(data[at + 3]) << 24);
    };
    std::ostringstream ours;
    ours << byte;
    size_t at = 0;
    // A contour is a 16-byte header (length of the whole contour, type 24, start point) followed
    // by its curve records; the length leads to the next contour.
    while (at + 16 <= size) {
      uint32_t cb = uint32_t(le32(at));
      ASSERT_EQ(le32(at + 4), 24);
      ASSERT_GE(cb, 16u);
      ASSERT_LE(at + cb, size);
      int32_t sx = le32(at + 8), sy = le32(at + 12);
      ours << " | " << sx << ',' << sy;
      size_t pos = at + 16;
      while (pos + 4 <= at + cb) {
        int type = data[pos] | data[pos + 1] << 8, count = data[pos + 2] | data[pos + 3] << 8;
        ASSERT_TRUE(type == 1 || type == 2);
        for (int i = 0; i < count; ++i) {
          int32_t x = le32(pos + 4 + 8 * size_t(i)), y = le32(pos + 8 + 8 * size_t(i));
          // The last point of a contour may repeat its start, which the reference list does not
          // do, so that one point is dropped. The same position earlier in the contour is kept.
          bool closing = pos + 4 + 8 * size_t(count) == at + cb && i == count - 1 && x == sx && y == sy;
          if (!closing) ours << ' ' << x << ',' << y;
        }
        pos += 4 + 8 * size_t(count);
      }
      at += cb;
    }
    EXPECT_EQ(ours.str(), line);
    ++lines;
  }
  EXPECT_EQ(lines, 8);
  destroy_(&context);
}

TEST_F(GlyphPeer, OutlineRoadUnderPlainScalesAgreesWithFreeTypesScaledGlyph) {
  double worst = 1;
  for (int scale : {2, 3}) {
    LSFONTCONTEXT context{};
    ASSERT_TRUE(Make(0, 16, context));
    std::istringstream reference(Reference("scaled " + File(0) + " 16 " + std::to_string(scale) + " 65,66,103,111,37,64,87,56"));
    std::string line;
    int lines = 0;
    while (std::getline(reference, line)) {
      std::istringstream in(line);
      int byte, w, h, left, top;
      std::string hex;
      in >> byte >> w >> h >> left >> top >> hex;
      LSGLYPHTRANSFORM t{};
      t.m[0] = t.m[4] = scale;
      t.m[8] = 1;
      GLYPHMETRICS gm{};
      HBITMAP bitmap = glyph_(&context, WORD(byte), &gm, &t);
      ASSERT_NE(bitmap, 0);
      int bw, bh;
      std::string got = Hex(bitmap, bw, bh);
      DeleteObject(bitmap);
      // Both in device pixels: ours from the pen words, FreeType's from the pen at the centre.
      int ox = t.penX + gm.gmptGlyphOrigin.x - 256, oy = t.penY - gm.gmptGlyphOrigin.y - 256;
      // FreeType's top counts upward from the baseline and device y runs down, hence the sign.
      int fx = left, fy = -top;
      // Pixels outside a bitmap read as blank, so two boxes of different size or place can be
      // compared over their union. For width 10, pixel (9, 1) is in byte 1 * 2 + 1 = 3, at hex
      // digits 6 and 7, bit 6.
      auto bit = [](const std::string& s, int width, int height, int x, int y) {
        if (x < 0 || y < 0 || x >= width || y >= height) return false;
        size_t rowBytes = (size_t(width) + 7) / 8;
        size_t at = (size_t(y) * rowBytes + size_t(x / 8)) * 2;
        return (std::stoi(s.substr(at, 2), nullptr, 16) >> (7 - x % 8) & 1) != 0;
      };
      int x0 = std::min(ox, fx), y0 = std::min(oy, fy), x1 = std::max(ox + bw, fx + w), y1 = std::max(oy + bh, fy + h);
      int same = 0, all = 0;
      for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
          same += bit(got, bw, bh, x - ox, y - oy) == bit(hex, w, h, x - fx, y - fy);
          ++all;
        }
      worst = std::min(worst, double(same) / all);
      // Small differences are accepted here, unlike on the bitmap road, where the bits must match
      // exactly. Blank pixels that agree count as much as set ones.
      EXPECT_GE(double(same) / all, 0.97) << "byte " << byte << " scale " << scale << ": " << same << " of " << all;
      ++lines;
    }
    EXPECT_EQ(lines, 8);
    destroy_(&context);
  }
  RecordProperty("worst_agreement", std::to_string(worst));
  std::printf("lowest agreement with FreeType: %.4f\n", worst);
}

}  // namespace
