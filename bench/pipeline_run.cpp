// One run of a row pipeline through the imaging library, for bench/pipeline.sh to time beside its
// peers: MODE is read (the file alone), scale (0.9 linear), conv (3x3 box), rotate (12 degrees),
// affine (a shear and scale), pipeline (crop 100 px each edge, scale 0.9 linear, 3x3 box) or
// bitonal (scale 0.5 then rotate 12 degrees). read, scale and conv pull the file's rows straight from
// its reader; the others read an image of it. Every row is pulled; with OUT the result is written
// as a BMP through an image, else the rows are dropped.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "qv/huspace.h"
#include "qv/qvaffine.h"
#include "qv/qvconvolve.h"
#include "qv/qvf.h"
#include "qv/qvfiledesc.h"
#include "qv/qvfilereader.h"
#include "qv/qvimg.h"
#include "qv/qvlibrary.h"
#include "qv/qvresample.h"
#include "qv/qvrotate.h"
#include "qv/qvservice.h"

namespace {

bool Streams(const char* mode) {
  return std::strcmp(mode, "read") == 0 || std::strcmp(mode, "scale") == 0 || std::strcmp(mode, "conv") == 0;
}

QVF* Chain(const char* mode, QVIMG& image, QVFILEDESC* desc) {
  // The operators that stream take the file's rows straight from its reader, with no image; the
  // rotations store their input and the crop is a rectangle of an image.
  if (Streams(mode)) {
    QVFILEREADERBASE* reader = desc->READER();
    QVF* rows = reader ? reader->NEWREADCONTEXT() : nullptr;
    if (!rows || std::strcmp(mode, "read") == 0) return rows;
    return std::strcmp(mode, "scale") == 0 ? NEWQVFSCALE(rows, 0.9, 0.9, 2) : NEWQVFLOWPASS(rows, 0, 2);
  }
  const QVSIZE size = image->SIZE();
  const int32_t width = size.first, height = size.second;
  if (std::strcmp(mode, "pipeline") == 0) {
    QVF* crop = image->NEWREADCONTEXT(QVSIZE(width - 200, height - 200), QVSIZE(100, 100), 0, -1);
    QVF* scaled = crop ? NEWQVFSCALE(crop, 0.9, 0.9, 2) : nullptr;
    return scaled ? NEWQVFLOWPASS(scaled, 0, 2) : nullptr;
  }
  QVF* all = image->NEWREADCONTEXT(QVSIZE(0, 0), QVSIZE(0, 0), 0, -1);
  if (!all) return nullptr;
  const double angle = 12.0 * 3.14159265358979 / 180.0;
  if (std::strcmp(mode, "rotate") == 0) return NEWQVFROTATE(all, angle, 2, QVPIXELZERO);
  if (std::strcmp(mode, "affine") == 0) {
    const double matrix[4] = {0.9, 0.2, -0.1, 1.1};
    return NEWQVFAFFINE(all, matrix, 2, QVPIXELZERO);
  }
  if (std::strcmp(mode, "bitonal") == 0) {
    QVF* scaled = NEWQVFSCALE(all, 0.5, 0.5, 2);
    return scaled ? NEWQVFROTATE(scaled, angle, 2, QVPIXELZERO) : nullptr;
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: pipeline_run read|scale|conv|rotate|affine|pipeline|bitonal IN [OUT.bmp]\n");
    return 2;
  }
  HUINIT();
  QVENTER(256 << 20, 0x4000, 1);
  int status = 1;
  {
    QVFILEDESC* in = QVFILEDESCCONSTRUCTOR2(argv[2], nullptr, 0);
    const bool valid = in && in->ISVALID();
    QVIMG image(valid && !Streams(argv[1]) ? QVIMGREPCONSTRUCTOR7(in, 0, QVSIZEANY) : nullptr);
    QVF* chain = valid && (Streams(argv[1]) || (image.REP() && image->ISVALID())) ? Chain(argv[1], image, in)
                                                                                  : nullptr;
    if (!chain) {
      std::fprintf(stderr, "pipeline_run: cannot build %s over %s\n", argv[1], argv[2]);
    } else if (argc == 4) {
      QVIMG result(QVIMGREPCONSTRUCTOR3(chain, QVSIZEANY));
      QVFILEDESC* out = QVFILEDESCCONSTRUCTOR2(argv[3], "BMP", 1);
      status = out && out->ISVALID() && result.REP() && result->WRITEFILE(out) ? 0 : 1;
      qv::ReleaseDesc(out);
    } else {
      QVREADCONTEXT* rows = chain->CASTTOREADCONTEXT();
      rows->START(1);
      const int32_t height = chain->SIZE().second;
      uint64_t check = 0;
      status = 0;
      for (int32_t y = 0; y < height; ++y) {
        const auto* row = static_cast<const uint8_t*>(rows->GETNEXTROW());
        if (!row) {
          status = 1;
          break;
        }
        check += row[y % (chain->SIZE().first > 0 ? chain->SIZE().first : 1)];
      }
      std::printf("%llu\n", static_cast<unsigned long long>(check));
      delete chain;
    }
    qv::ReleaseDesc(in);
  }
  QVEXIT();
  HUEXIT();
  return status;
}
