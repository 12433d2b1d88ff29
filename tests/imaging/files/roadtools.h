// Pixels of the read and write roads as red, green, blue bytes, as ImageMagick and PIL (through
// /usr/bin/python3) decode a file and as an image of the library holds them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "qv/huspace.h"
#include "qv/qvimg.h"

namespace roadtools {

inline std::vector<uint8_t> CommandOutput(const std::string& command) {
  std::vector<uint8_t> out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  uint8_t buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.insert(out.end(), buffer, buffer + n);
  pclose(pipe);
  return out;
}

// What ImageMagick decodes a file to: 8-bit red, green, blue, row after row.
inline std::vector<uint8_t> ImageMagickRgb(const std::string& path) {
  return CommandOutput("/usr/bin/convert '" + path + "' -depth 8 rgb:- 2>/dev/null");
}

// What PIL decodes a file to, likewise.
inline std::vector<uint8_t> PilRgb(const std::string& path) {
  return CommandOutput(
      "/usr/bin/python3 -c \"import sys; from PIL import Image; "
      "sys.stdout.buffer.write(Image.open(sys.argv[1]).convert('RGB').tobytes())\" '" +
      path + "' 2>/dev/null");
}

// An image's pixels as red, green, blue: 1-bit pixels are 0 black and 1 white (the bitonal
// space's table), 8-bit pixels index a palette or are gray levels.
inline std::vector<uint8_t> LibraryRgb(QVIMGREP* image) {
  std::vector<uint8_t> out;
  QVF* rows = image->NEWREADCONTEXT(QVSIZE(0, 0), QVSIZE(0, 0), 0, -1);
  if (!rows) return out;
  const QVSIZE size = image->SIZE();
  const HUSPACE& space = image->COLORSPACE();
  const int16_t type = image->PIXTYP().code;
  for (int32_t y = 0; y < size.HEIGHT(); ++y) {
    auto* row = static_cast<const uint8_t*>(rows->GETNEXTROW());
    for (int32_t x = 0; x < size.WIDTH(); ++x) {
      uint32_t rgb;
      if (type == 1) {
        rgb = (row[x / 8] >> (7 - x % 8)) & 1 ? 0xFFFFFF : 0;
      } else if (type == 2) {
        rgb = space->ISMAPPED() ? uint32_t(space->ENTRY(row[x])) : row[x] * 0x010101u;
      } else {
        rgb = row[4 * x] | row[4 * x + 1] << 8 | row[4 * x + 2] << 16;
      }
      out.insert(out.end(), {uint8_t(rgb), uint8_t(rgb >> 8), uint8_t(rgb >> 16)});
    }
  }
  delete rows;
  return out;
}

}  // namespace roadtools
