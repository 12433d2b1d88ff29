// One run of a row pipeline through the imaging library, for bench/pipeline.sh to time beside its
// peers: MODE is read (the file alone), scale (0.9 linear), conv (3x3 box), rotate (12 degrees),
// affine (a shear and scale), pipeline (crop 100 px each edge, scale 0.9 linear, 3x3 box) or
// bitonal (scale 0.5 then rotate 12 degrees). Every mode pulls the file's rows straight from its
// reader. Every row is pulled; with OUT the rows are written to a BMP as they come, else dropped.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "qv/huspace.h"
#include "qv/qvbuffer.h"
#include "qv/qvaffine.h"
#include "qv/qvconvolve.h"
#include "qv/qvf.h"
#include "qv/qvfiledesc.h"
#include "qv/qvfilereader.h"
#include "qv/qvfilewriter.h"
#include "qv/qvfilter.h"
#include "qv/qvlibrary.h"
#include "qv/qvresample.h"
#include "qv/qvrotate.h"
#include "qv/qvservice.h"

namespace {

// A rectangle of a row source read once from the top: rows above it are pulled and dropped, each
// row inside copied from the rectangle's first column. Whole-byte pixels only.
class RowCrop : public QVFILTER {
 public:
  RowCrop(QVF* source, int32_t x, int32_t y, int32_t width, int32_t height)
      : QVFILTER(1), skip_(y), offset_(int64_t(x) * (qv::PixTypInfo(source->PIXTYP()).bitsPerPixel / 8)) {
    INIT(QVSIZE(width, height), source->PIXTYP(), source->COLORSPACE());
    CONNECTINPUT(0, source, source->PIXTYP(), source->COLORSPACE());
    bytes_ = int64_t(width) * (qv::PixTypInfo(PIXTYP()).bitsPerPixel / 8);
    row_ = NEWQVBUFFER(BYTESPERROW(), nullptr);
  }
  ~RowCrop() override { delete row_; }
  const QVBUFFER* PROCESSROW() override {
    for (; skipped_ < skip_; ++skipped_)
      if (!GETNEXTINPUTROW(0)) return nullptr;
    const QVBUFFER* in = GETNEXTINPUTROW(0);
    const auto* from = in ? static_cast<const uint8_t*>(in->CONSTROW()) : nullptr;
    if (!from || !row_) return nullptr;
    std::memcpy(row_->ROW(), from + offset_, size_t(bytes_));
    return row_;
  }
  void PROCESSRESTORE() override { skipped_ = 0; }

 private:
  int32_t skip_;
  int32_t skipped_ = 0;
  int64_t offset_;
  int64_t bytes_ = 0;
  QVBUFFER* row_ = nullptr;
};

// Every mode pulls the file's rows straight from its reader, with no image of the file: the
// rotations and the affine passes keep the stores they need themselves.
QVF* Chain(const char* mode, QVFILEDESC* desc) {
  QVFILEREADERBASE* reader = desc->READER();
  QVF* rows = reader ? reader->NEWREADCONTEXT() : nullptr;
  if (!rows || std::strcmp(mode, "read") == 0) return rows;
  const QVSIZE size = rows->SIZE();
  const int32_t width = size.first, height = size.second;
  const double angle = 12.0 * 3.14159265358979 / 180.0;
  QVF* chain = nullptr;
  if (std::strcmp(mode, "scale") == 0) {
    chain = NEWQVFSCALE(rows, 0.9, 0.9, 2);
  } else if (std::strcmp(mode, "conv") == 0) {
    chain = NEWQVFLOWPASS(rows, 0, 2);
  } else if (std::strcmp(mode, "pipeline") == 0) {
    QVF* crop = new RowCrop(rows, 100, 100, width - 200, height - 200);
    QVF* scaled = NEWQVFSCALE(crop, 0.9, 0.9, 2);
    return scaled ? NEWQVFLOWPASS(scaled, 0, 2) : nullptr;
  } else if (std::strcmp(mode, "rotate") == 0) {
    chain = NEWQVFROTATE(rows, angle, 2, QVPIXELZERO);
  } else if (std::strcmp(mode, "affine") == 0) {
    const double matrix[4] = {0.9, 0.2, -0.1, 1.1};
    chain = NEWQVFAFFINE(rows, matrix, 2, QVPIXELZERO);
  } else if (std::strcmp(mode, "bitonal") == 0) {
    QVF* scaled = NEWQVFSCALE(rows, 0.5, 0.5, 2);
    return scaled ? NEWQVFROTATE(scaled, angle, 2, QVPIXELZERO) : nullptr;
  }
  if (!chain) delete rows;
  return chain;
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
    QVF* chain = in && in->ISVALID() ? Chain(argv[1], in) : nullptr;
    if (!chain) {
      std::fprintf(stderr, "pipeline_run: cannot build %s over %s\n", argv[1], argv[2]);
    } else if (argc == 4) {
      // The rows go to the BMP writer as they come, each put in its place in the file.
      QVFILEDESC* out = QVFILEDESCCONSTRUCTOR2(argv[3], "BMP", 1);
      QVFILEWRITER* writer = out && out->ISVALID() && out->ISWRITER()
                                 ? static_cast<QVFILEWRITEDESC*>(out)->NEWROWWRITER(chain)
                                 : nullptr;
      status = writer && writer->WRITE() ? 0 : 1;
      if (writer) {
        delete writer;  // and the chain
      } else {
        delete chain;
      }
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
