// Speed of the TIFF and JFIF modules beside Debian's tools, file to file: a 6000 x 6000 RGB image
// read from and written to TIFF with LZW and with PackBits against tiffcp doing the same
// conversion, and a 24-megapixel photograph decoded to and coded from a BMP against djpeg and
// cjpeg. Ours run through the read and write roads in this process (reading the source, coding,
// writing the target); the tools run as child processes. The table gives each side's time and
// the ratio, ours over theirs (below 1 is faster).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "qv/huspace.h"
#include "qv/qvfiledesc.h"
#include "qv/qvimg.h"
#include "qv/qvlibrary.h"

namespace {

std::string g_folder;
std::map<std::string, double> g_times;  // benchmark name → seconds an iteration

std::string In(const char* name) { return g_folder + "/" + name; }

bool Run(const std::string& command) { return std::system(command.c_str()) == 0; }

// IN to OUT through the library, with the writer and compression given.
bool Convert(const std::string& in, const std::string& out, const char* format, const char* compression) {
  QVFILEDESC* source = QVFILEDESCCONSTRUCTOR2(in.c_str(), nullptr, 0);
  if (!source || !source->ISVALID()) return false;
  QVIMG image(QVIMGREPCONSTRUCTOR7(source, 0, QVSIZEANY));
  qv::ReleaseDesc(source);
  QVFILEDESC* target = QVFILEDESCCONSTRUCTOR2(out.c_str(), format, 1);
  bool ok = target && target->ISVALID() && (!compression || target->SETCOMPRESSION(compression)) &&
            image->WRITEFILE(target);
  qv::ReleaseDesc(target);
  return ok;
}

struct Case {
  std::string name;
  std::string in, out;
  const char* format;
  const char* compression;
  std::string peer;  // the tool's command line
};

class TableReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.iterations == 0) continue;
      g_times[r.run_name.function_name] = r.real_accumulated_time / double(r.iterations);
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  char folder[] = "/tmp/formats-bench-XXXXXX";
  if (!mkdtemp(folder)) return 1;
  g_folder = folder;
  // The sources: a smooth 6000 x 6000 RGB picture as an uncompressed TIFF (and coded with LZW and
  // PackBits by tiffcp), and a 6000 x 4000 photograph-like picture as a BMP and a JPEG.
  std::printf("making the sources in %s ...\n", folder);
  const std::string im = "/usr/bin/convert ";
  if (!Run(im + "-size 6000x6000 plasma:fractal -seed 3 -blur 0x2 -type TrueColor -depth 8 -compress None TIFF:" +
           In("raw.tif") + " 2>/dev/null") ||
      !Run("tiffcp -c lzw -r 16 " + In("raw.tif") + " " + In("lzw.tif")) ||
      !Run("tiffcp -c packbits -r 16 " + In("raw.tif") + " " + In("packbits.tif")) ||
      !Run(im + "-size 6000x4000 plasma:fractal -seed 9 -blur 0x1 -type TrueColor BMP3:" + In("photo.bmp") +
           " 2>/dev/null") ||
      !Run("cjpeg " + In("photo.bmp") + " > " + In("photo.jpg"))) {
    std::fprintf(stderr, "cannot make the sources\n");
    return 1;
  }
  HUINIT();
  QVENTER(0, 0, 1);
  const std::vector<Case> cases = {
      {"TIFF LZW read", In("lzw.tif"), In("out.tif"), "TIFF", "UNCOMPRESSED",
       "tiffcp -c none " + In("lzw.tif") + " " + In("peer.tif")},
      {"TIFF LZW write", In("raw.tif"), In("out.tif"), "TIFF", "TIFF LZW",
       "tiffcp -c lzw " + In("raw.tif") + " " + In("peer.tif")},
      {"TIFF PackBits read", In("packbits.tif"), In("out.tif"), "TIFF", "UNCOMPRESSED",
       "tiffcp -c none " + In("packbits.tif") + " " + In("peer.tif")},
      {"TIFF PackBits write", In("raw.tif"), In("out.tif"), "TIFF", "MACPAINT PACKBITS",
       "tiffcp -c packbits " + In("raw.tif") + " " + In("peer.tif")},
      {"JPEG read (24 MP)", In("photo.jpg"), In("out.bmp"), "BMP", nullptr,
       "djpeg -bmp -outfile " + In("peer.bmp") + " " + In("photo.jpg")},
      {"JPEG write (24 MP)", In("photo.bmp"), In("out.jpg"), "JFIF", nullptr,
       "cjpeg -outfile " + In("peer.jpg") + " " + In("photo.bmp")},
  };
  for (const Case& c : cases) {
    benchmark::RegisterBenchmark((c.name + "/ours").c_str(), [c](benchmark::State& state) {
      for (auto _ : state)
        if (!Convert(c.in, c.out, c.format, c.compression)) state.SkipWithError("the conversion failed");
    })->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
    benchmark::RegisterBenchmark((c.name + "/peer").c_str(), [c](benchmark::State& state) {
      for (auto _ : state)
        if (!Run(c.peer)) state.SkipWithError("the tool failed");
    })->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
  }
  TableReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  QVEXIT();
  HUEXIT();

  std::printf("\n%-24s %10s %10s %8s  %s\n", "case", "ours s", "peer s", "ratio", "peer");
  for (const Case& c : cases) {
    auto ours = g_times.find(c.name + "/ours"), theirs = g_times.find(c.name + "/peer");
    if (ours == g_times.end() || theirs == g_times.end()) continue;
    std::printf("%-24s %10.3f %10.3f %8.2f  %s\n", c.name.c_str(), ours->second, theirs->second,
                ours->second / theirs->second, c.peer.substr(0, c.peer.find(' ')).c_str());
  }
  Run("rm -rf '" + g_folder + "'");
  return 0;
}
