// Format modules tried through the whole library, as `limner convert` uses them: a fixture that
// enters the library with its format modules, files read through the read road into RGB with what
// the set-up made of them (format, pixel type, colour space, compression, tiling, encoded or by
// rows), and images written through the write road. Files come from shell commands run by the
// tests (Debian's tools), in a scratch folder the fixture removes.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "../imaging/files/roadtools.h"
#include "leakcheck.h"
#include "platform/testing.h"
#include "qv/qvfiledesc.h"
#include "qv/qvfilereader.h"
#include "qv/qvimg.h"
#include "qv/qvlibrary.h"
#include "scratch.h"

namespace qvtest {

// Two RGB images agree: the same size and bytes; else where the first difference is.
inline ::testing::AssertionResult SamePixels(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want) {
  if (got == want) return ::testing::AssertionSuccess();
  if (got.size() != want.size())
    return ::testing::AssertionFailure() << got.size() << " bytes where " << want.size() << " were expected";
  size_t at = 0;
  while (got[at] == want[at]) ++at;
  return ::testing::AssertionFailure() << "pixel " << at / 3 << " differs: byte " << at % 3 << " is "
                                       << int(got[at]) << ", expected " << int(want[at]);
}

// What the read road made of a file.
struct RoadRead {
  bool valid = false;
  std::string format;
  int16_t pixtyp = 0;
  int16_t kind = -1;
  std::string compression;
  int16_t tiling = 0;   // 1 one tile, 2 strips, 3 tiles
  int16_t encoded = 0;  // tiles decoded by the library's codec
  int32_t width = 0, height = 0;
  std::vector<uint8_t> rgb;
  bool readError = false;  // the library reported a read error on the way
};

// Every test ends with the heap, global blocks and handles where they were once the library and
// its modules were in.
class RoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HUINIT();
    QVENTER(0, 0, 1);
    counts_.Take();
  }
  void TearDown() override {
    counts_.Verify();
    platform::testing::HeapResetFaults();
    if (QVFINDTASKSTATE()) QVEXIT();
    HUEXIT();
  }
  limner::testing::LeakCheck counts_;
  std::string Path(const std::string& name) const { return scratch_ / name; }

  // Runs a shell command with {out} and {in} replaced by quoted paths; true when it succeeded.
  static bool Shell(std::string command, const std::string& in = "", const std::string& out = "") {
    for (size_t at; (at = command.find("{out}")) != std::string::npos;) command.replace(at, 5, "'" + out + "'");
    for (size_t at; (at = command.find("{in}")) != std::string::npos;) command.replace(at, 4, "'" + in + "'");
    return std::system(("(" + command + ") >/dev/null 2>&1").c_str()) == 0;
  }

  // Reads the file through a read descriptor and an image; with pixels, every row.
  static RoadRead Read(const std::string& path, bool pixels = true) {
    RoadRead read;
    platform::testing::ScriptedMessageBoxes boxes;  // the library's error reports, answered "go on"
    struct Reported {
      platform::testing::ScriptedMessageBoxes& boxes;
      bool& error;
      ~Reported() {
        for (const auto& box : boxes.asked())
          if (box.text.find("read error") != std::string::npos) error = true;
      }
    } reported{boxes, read.readError};
    QVFILEDESC* desc = QVFILEDESCCONSTRUCTOR2(path.c_str(), nullptr, 0);
    if (!desc) return read;
    if (desc->ISVALID()) {
      read.valid = true;
      read.format = desc->FORMATNAME() ? desc->FORMATNAME() : "";
      read.pixtyp = desc->PIXTYP().code;
      read.kind = desc->COLORSPACE().REP() ? desc->COLORSPACE()->KIND() : -1;
      read.compression = desc->COMPRESSION() ? desc->COMPRESSION() : "";
      read.width = desc->SIZE().first;
      read.height = desc->SIZE().second;
      if (QVFILEREADERBASE* reader = desc->READER()) {
        read.tiling = reader->TILING();
        read.encoded = reader->ISENCODED(0);
      }
      if (pixels) {
        QVIMG image(QVIMGREPCONSTRUCTOR7(desc, 0, QVSIZEANY));
        if (image.REP() && image->ISVALID()) {
          read.rgb = roadtools::LibraryRgb(image.REP());
        } else {
          read.valid = false;
        }
      }
    }
    qv::ReleaseDesc(desc);
    return read;
  }

  // Reads `in` and writes it to `out` with the writer of that short name and compression (none:
  // the writer's default); true when the whole write succeeded.
  static bool Convert(const std::string& in, const std::string& out, const char* format,
                      const char* compression = nullptr) {
    QVFILEDESC* source = QVFILEDESCCONSTRUCTOR2(in.c_str(), nullptr, 0);
    if (!source || !source->ISVALID()) {
      qv::ReleaseDesc(source);
      return false;
    }
    QVIMG image(QVIMGREPCONSTRUCTOR7(source, 0, QVSIZEANY));
    qv::ReleaseDesc(source);
    if (!image.REP() || !image->ISVALID()) return false;
    QVFILEDESC* target = QVFILEDESCCONSTRUCTOR2(out.c_str(), format, 1);
    bool ok = target && target->ISVALID() && (!compression || target->SETCOMPRESSION(compression));
    if (ok) ok = image->WRITEFILE(target) != 0;
    qv::ReleaseDesc(target);
    return ok;
  }

  ScratchFolder scratch_;
};

}  // namespace qvtest
