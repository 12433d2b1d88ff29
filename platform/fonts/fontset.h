// The font set behind GDI's fonts: the faces fontconfig finds in the set's folders and added
// files (less the removed ones), opened in FreeType once each, grouped into families, with the
// size metrics and widths of each face at each pixel size computed once and kept.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/gdi.h"

typedef struct FT_FaceRec_* FT_Face;

namespace platform::fonts {

constexpr int kMostPixels = 16384;

// A face realised at one pixel size: the metrics (with no underline or strike-out) and the
// advance widths of characters 0 to 255, in pixels.
struct Size {
  int16_t ppem = 0;
  TEXTMETRIC metrics{};
  int16_t widths[256] = {};
};

struct Face {
  std::string file;      // real path
  int64_t fileSize = 0;  // and when it was opened, its size and modification time
  int64_t fileTime = 0;
  int index = 0;
  std::string family;
  int16_t weight = 400;
  bool italic = false;
  bool truetype = false;  // glyf outlines
  bool fixedPitch = false;
  BYTE charset = ANSI_CHARSET;
  uint16_t unitsPerEm = 0;
  int32_t ascent = 0;        // usWinAscent, or FreeType's ascender
  int32_t descent = 0;       // usWinDescent, or FreeType's -descender
  int32_t lineHeight = 0;    // FreeType's height
  int32_t averageWidth = 0;  // xAvgCharWidth, 0 when none
  int fcWeight = 80;         // fontconfig's weight and slant, for its matching
  int fcSlant = 0;
  FT_Face ft = nullptr;
  uint32_t glyphs[256] = {};  // glyph of each Windows-1252 byte
  std::map<int, std::shared_ptr<const Size>> sizes;

  Face() = default;
  Face(const Face&) = delete;
  Face& operator=(const Face&) = delete;
  ~Face();
};

struct Family {
  std::string name;
  std::vector<std::shared_ptr<Face>> faces;  // by italic, then weight
  bool truetype = false;                     // one of its faces is
  // The face that stands for the family: the upright one nearest to 400.
  const std::shared_ptr<Face>& Representative() const;
};

// The set as it is now; rebuilt after every change, on first use.
struct Set {
  uint32_t version = 0;
  std::vector<std::shared_ptr<Face>> faces;
  std::vector<Family> families;  // by name, letter case ignored
};
const Set& Current();

// The face for a request (see CreateFontIndirect); null when the set is empty.
std::shared_ptr<Face> Match(const char* name, int16_t weight, bool italic);
// The pixels per em that a height gives (negative: the em height; positive: the cell height).
int PixelsFor(const Face& face, int height);
// The face realised at that many pixels per em; null when FreeType cannot size it.
std::shared_ptr<const Size> SizeOf(Face& face, int ppem);

struct GlyphImage {
  int left = 0;  // from the pen position to the first column
  int top = 0;   // from the baseline up to the first row
  int width = 0;
  int rows = 0;
  int pitch = 0;  // bytes per row, 1 bit a pixel, most significant bit first
  const uint8_t* bits = nullptr;
};
// Renders the glyph of a byte in one bit a pixel; valid until the face renders another.
bool Render(Face& face, int ppem, BYTE character, GlyphImage& image);

int16_t AddFile(const char* file);
bool RemoveFile(const char* file);

}  // namespace platform::fonts
