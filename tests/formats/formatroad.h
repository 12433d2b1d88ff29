// Helpers for the GIF, PCX, TARGA and FLI/FLC tests: the library started with its format modules
// (a fixture whose tests end with every count where it began), files read into images and images
// written to files through the descriptors, test pictures written as PPM, and what the independent
// programs (PIL, ImageMagick, netpbm, ffmpeg) decode a file to.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "../imaging/files/roadtools.h"
#include "leakcheck.h"
#include "moduletesting.h"
#include "qv/qvfiledesc.h"
#include "qv/qvimg.h"
#include "qv/qvlibrary.h"

namespace formatroad {

using Bytes = std::vector<uint8_t>;

// The library as the host starts it, modules loaded. The counts are taken once it runs and
// compared after a fresh task start at the end, so what a test leaves in the task's state (a
// module's decoder in the codec registry) is not taken for a leak, but anything else is.
class LibraryTest : public limner::testing::CountedTest {
 protected:
  void SetUp() override {
    HUINIT();
    QVENTER(0x2000000, 0, 1);
    counts_.Take();
  }
  void TearDown() override {
    QVEXIT();
    QVENTER(0x2000000, 0, 1);
    CountedTest::TearDown();
    QVEXIT();
    HUEXIT();
  }
  ScratchFolder scratch_;
};

// The image of a file read through its read descriptor (pulled whole), or an empty handle.
inline QVIMG ReadImage(const std::string& path, int32_t steps = 0) {
  QVFILEDESC* desc = QVFILEDESCCONSTRUCTOR2(path.c_str(), nullptr, 0);
  if (!desc || !desc->ISVALID()) {
    qv::ReleaseDesc(desc);
    return QVIMG();
  }
  if (steps > 0 && !desc->STEPFRAME(steps)) {
    qv::ReleaseDesc(desc);
    return QVIMG();
  }
  QVIMG image(QVIMGREPCONSTRUCTOR7(desc, 1, QVSIZEANY));
  qv::ReleaseDesc(desc);
  if (!image.REP() || !image->ISVALID()) return QVIMG();
  return image;
}

inline Bytes LibraryRgb(const QVIMG& image) {
  return image.REP() ? roadtools::LibraryRgb(image.REP()) : Bytes();
}

// The 8-bit rows of an image, one byte a pixel, without padding.
inline Bytes LibraryIndices(const QVIMG& image) {
  Bytes out;
  if (!image.REP()) return out;
  QVF* rows = image->NEWREADCONTEXT(QVSIZE(0, 0), QVSIZE(0, 0), 0, -1);
  if (!rows) return out;
  const QVSIZE size = image->SIZE();
  for (int32_t y = 0; y < size.HEIGHT(); ++y) {
    const auto* row = static_cast<const uint8_t*>(rows->GETNEXTROW());
    out.insert(out.end(), row, row + size.WIDTH());
  }
  delete rows;
  return out;
}

// Writes the image with the writer of that short name; the descriptor's answer.
inline int16_t WriteImage(const QVIMG& image, const std::string& path, const char* format) {
  QVFILEDESC* desc = QVFILEDESCCONSTRUCTOR2(path.c_str(), format, 1);
  int16_t written = desc && desc->ISVALID() && image.REP() ? image->WRITEFILE(desc) : 0;
  qv::ReleaseDesc(desc);
  return written;
}

inline std::string Quoted(const std::string& path) { return "'" + path + "'"; }

// What PIL decodes: RGB bytes, or the indices of an image it opens as a palette image (nothing
// for other images).
inline Bytes PilRgb(const std::string& path) { return roadtools::PilRgb(path); }
inline Bytes PilIndices(const std::string& path) {
  return roadtools::CommandOutput(
      "/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
      "sys.stdout.buffer.write(im.tobytes() if im.mode == 'P' else b'')\" " +
      Quoted(path) + " 2>/dev/null");
}
// ImageMagick, turned upright as the file's orientation says.
inline Bytes ImageMagickRgb(const std::string& path) {
  return roadtools::CommandOutput("/usr/bin/convert " + Quoted(path) +
                                  " -auto-orient -depth 8 rgb:- 2>/dev/null");
}
// A netpbm converter's output (PPM, PGM or PBM) as RGB bytes.
inline Bytes NetpbmRgb(const std::string& command) {
  qvtest::RgbImage image = qvtest::ParsePnm(roadtools::CommandOutput(command + " 2>/dev/null"));
  return image.rgb;
}
inline bool Succeeds(const std::string& command) {
  return std::system(("(" + command + ") >/dev/null 2>&1").c_str()) == 0;
}

// A test picture of at most 256 colours, as RGB, from a formula of x and y.
inline Bytes Picture(int32_t width, int32_t height, int32_t colours) {
  Bytes rgb;
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      const int32_t c = (x * 7 + y * 13 + (x * y) % 5) % colours;
      rgb.insert(rgb.end(), {uint8_t(c * 37), uint8_t(255 - c * 11), uint8_t(c * c)});
    }
  return rgb;
}
inline void WritePpm(const std::string& path, int32_t width, int32_t height, const Bytes& rgb) {
  qvtest::WriteFile(path, qvtest::MakePpm(qvtest::RgbImage{width, height, rgb}));
}

}  // namespace formatroad
