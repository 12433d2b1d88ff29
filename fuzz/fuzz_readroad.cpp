// Fuzz target of the whole read road: each input is written to a file and read as a host reads
// it: a read descriptor (the reader modules beside the program are asked in registry order), an
// image made of it (adopting the file's tiles or pulling its rows, as the first byte chooses),
// and every row read back through a read context in an orientation the second byte chooses.
// The tile budget is small, so images of a few megapixels already go through strips, bands of
// shaped tiles and the checkpoint file; images claimed beyond 16 megapixels are described but not
// pulled, so that each input stays quick. The file is removed after every input, and the
// checkpoint file never has a name.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "qv/huspace.h"
#include "qv/qvf.h"
#include "qv/qvfiledesc.h"
#include "qv/qvimg.h"
#include "qv/qvlibrary.h"

namespace {

int16_t Quiet(const char*) { return 1; }  // errors are expected: go on without a message box

std::string& Path() {
  static std::string path = [] {
    const char* tmp = getenv("TMPDIR");
    return std::string(tmp && *tmp == '/' ? tmp : "/tmp") + "/fuzz_readroad_" + std::to_string(getpid()) +
           ".img";
  }();
  return path;
}

void Stop() {
  std::remove(Path().c_str());
  if (QVFINDTASKSTATE()) QVEXIT();
  HUEXIT();
}

void Start() {
  HUINIT();
  QVENTER(4 << 20, 0x4000, 1);  // a small tile budget, the checkpoint file and the modules
  HUREP->SETERRORCALLBACK(Quiet);
  std::atexit(Stop);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = (Start(), true);
  (void)started;
  if (size < 2) return 0;
  const uint8_t readNow = data[0] & 1;
  const int16_t orientation = int16_t(data[1] & 7);
  data += 2;
  size -= 2;
  FILE* file = std::fopen(Path().c_str(), "wb");
  if (!file) return 0;
  std::fwrite(data, 1, size, file);
  std::fclose(file);

  QVFILEDESC* desc = QVFILEDESCCONSTRUCTOR2(Path().c_str(), nullptr, 0);
  if (!desc) return 0;
  if (desc->ISVALID()) {
    const QVSIZE claimed = desc->SIZE();
    const int64_t pixels = int64_t(claimed.WIDTH()) * claimed.HEIGHT();
    if (pixels > 0 && pixels <= (16 << 20)) {
      QVIMG image(QVIMGREPCONSTRUCTOR7(desc, readNow, QVSIZEANY));
      if (image->ISVALID()) {
        QVF* rows = image->NEWREADCONTEXT(QVSIZE(0, 0), QVSIZE(0, 0), orientation, -1);
        if (rows) {
          for (int32_t left = rows->ROWSREMAINING(); left > 0; --left) rows->GETNEXTROW();
          delete rows;
        }
      }
    }
  }
  qv::ReleaseDesc(desc);
  std::remove(Path().c_str());
  return 0;
}
