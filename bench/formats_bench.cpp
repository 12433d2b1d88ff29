// GIF and PCX read and write of a 4000 x 3000 8-bit palette image, against ImageMagick (one thread)
// and PIL in the same run: each side decodes the same file to pixels in memory and encodes the
// same pixels to a file, best of three, and the ratios ours / theirs are printed (at most 1.0 is
// the goal). The peers time themselves (ImageMagick's -bench, PIL's perf_counter), so starting
// their programs is not counted against them.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "qv/qvfiledesc.h"
#include "qv/qvfilereader.h"
#include "qv/qvimg.h"
#include "qv/qvlibrary.h"

namespace {

constexpr int32_t kWidth = 4000;
constexpr int32_t kHeight = 3000;
constexpr int kRuns = 3;

double Seconds(const std::chrono::steady_clock::time_point& start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string Output(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// A picture of 256 colours with the texture of a photograph quantized: smooth ramps, edges and
// a little noise, so that both run lengths and LZW strings stay realistic.
void WriteSource(const std::string& ppm) {
  FILE* file = std::fopen(ppm.c_str(), "wb");
  std::fprintf(file, "P6\n%d %d\n255\n", kWidth, kHeight);
  std::vector<uint8_t> row(size_t(kWidth) * 3);
  uint32_t noise = 12345;
  for (int32_t y = 0; y < kHeight; ++y) {
    for (int32_t x = 0; x < kWidth; ++x) {
      noise = noise * 1103515245u + 12345u;
      const int32_t band = ((x / 64 + y / 48) % 4) * 64;
      const uint8_t v = uint8_t(band + ((x + y) / 40) % 60 + ((noise >> 16) % 4));
      row[size_t(x) * 3] = v;
      row[size_t(x) * 3 + 1] = uint8_t(255 - v);
      row[size_t(x) * 3 + 2] = uint8_t(v * 3);
    }
    std::fwrite(row.data(), 1, row.size(), file);
  }
  std::fclose(file);
}

// Every row of the file through the file reader's read context.
double OursRead(const std::string& path) {
  double best = 1e9;
  for (int run = 0; run < kRuns; ++run) {
    const auto start = std::chrono::steady_clock::now();
    QVFILEDESC* desc = QVFILEDESCCONSTRUCTOR2(path.c_str(), nullptr, 0);
    QVFILEREADERBASE* reader = desc ? desc->READER() : nullptr;
    QVREADCONTEXT* rows = reader ? reader->NEWREADCONTEXT() : nullptr;
    if (!rows) {
      std::fprintf(stderr, "cannot read %s\n", path.c_str());
      std::exit(1);
    }
    for (int32_t y = 0; y < kHeight; ++y) rows->GETNEXTROW();
    delete rows;
    qv::ReleaseDesc(desc);
    best = std::min(best, Seconds(start));
  }
  return best;
}

// The image (already in memory) written with the writer of that short name.
double OursWrite(const QVIMG& image, const std::string& path, const char* format) {
  double best = 1e9;
  for (int run = 0; run < kRuns; ++run) {
    const auto start = std::chrono::steady_clock::now();
    QVFILEDESC* desc = QVFILEDESCCONSTRUCTOR2(path.c_str(), format, 1);
    if (!desc || !image->WRITEFILE(desc)) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      std::exit(1);
    }
    qv::ReleaseDesc(desc);
    best = std::min(best, Seconds(start));
  }
  return best;
}

// ImageMagick's time for a command, best of three, less its time for the same command over a
// 1 x 1 image of the same format (starting the program and opening the file).
double MagickRun(const std::string& arguments) {
  double best = 1e9;
  for (int run = 0; run < kRuns; ++run) {
    const auto start = std::chrono::steady_clock::now();
    if (std::system(("MAGICK_THREAD_LIMIT=1 /usr/bin/convert " + arguments + " >/dev/null 2>&1").c_str()) !=
        0)
      return -1;
    best = std::min(best, Seconds(start));
  }
  return best;
}
double MagickSeconds(const std::string& arguments, const std::string& baseline) {
  const double whole = MagickRun(arguments), start = MagickRun(baseline);
  return whole < 0 || start < 0 ? -1 : whole - start;
}

// PIL's time for a piece of Python, best of three, measured inside the interpreter.
double PilSeconds(const std::string& setup, const std::string& timed) {
  const std::string script = "import time\nfrom PIL import Image\n" + setup +
                             "\nbest = 1e9\nfor run in range(3):\n  t = time.perf_counter()\n  " + timed +
                             "\n  best = min(best, time.perf_counter() - t)\nprint(best)\n";
  FILE* file = std::fopen("/tmp/formats_bench_pil.py", "wb");
  std::fwrite(script.data(), 1, script.size(), file);
  std::fclose(file);
  const std::string out = Output("/usr/bin/python3 /tmp/formats_bench_pil.py 2>/dev/null");
  std::remove("/tmp/formats_bench_pil.py");
  return out.empty() ? -1 : std::atof(out.c_str());
}

void Report(const char* what, double ours, double magick, double pil) {
  std::printf("%-10s ours %7.3f s   ImageMagick %7.3f s (ratio %.2f)   PIL %7.3f s (ratio %.2f)\n", what,
              ours, magick, magick > 0 ? ours / magick : 0.0, pil, pil > 0 ? ours / pil : 0.0);
}

}  // namespace

int main() {
  char folder[] = "/tmp/formats-bench-XXXXXX";
  if (!mkdtemp(folder)) return 1;
  const std::string dir = folder;
  const std::string ppm = dir + "/in.ppm", bmp = dir + "/in.bmp";
  WriteSource(ppm);
  if (std::system(("/usr/bin/convert " + ppm + " -type Palette BMP3:" + bmp).c_str()) != 0) return 1;

  HUINIT();
  QVENTER(0x2000000, 0x4000, 1);
  {
    QVFILEDESC* desc = QVFILEDESCCONSTRUCTOR2(bmp.c_str(), nullptr, 0);
    QVIMG image(QVIMGREPCONSTRUCTOR7(desc, 1, QVSIZEANY));
    qv::ReleaseDesc(desc);
    if (!image.REP() || !image->ISVALID()) return 1;
    std::printf("a %dx%d 8-bit palette image, best of %d runs\n", kWidth, kHeight, kRuns);
    struct Format {
      const char* name;
      const char* extension;
    };
    for (const Format& f : {Format{"GIF", "gif"}, Format{"PCX", "pcx"}}) {
      const std::string ours = dir + "/ours." + f.extension, theirs = dir + "/theirs." + f.extension;
      const double write = OursWrite(image, ours, f.name);
      const double read = OursRead(ours);
      // The peers read our file and write the same pixels from the BMP (their time for reading
      // the BMP is taken off their write).
      const std::string tiny = dir + "/tiny." + f.extension;
      std::system(("/usr/bin/convert -size 1x1 xc:gray -type Palette " + tiny).c_str());
      const double magickRead = MagickSeconds(ours + " null:", tiny + " null:");
      const double magickWrite = MagickSeconds(bmp + " -type Palette " + theirs, bmp + " null:");
      const double pilRead = PilSeconds("", "Image.open('" + ours + "').load()");
      const double pilWrite =
          PilSeconds("im = Image.open('" + bmp + "'); im.load()", "im.save('" + theirs + "')");
      Report((std::string(f.name) + " read").c_str(), read, magickRead, pilRead);
      Report((std::string(f.name) + " write").c_str(), write, magickWrite, pilWrite);
    }
  }
  QVEXIT();
  HUEXIT();
  std::system(("rm -rf " + dir).c_str());
  return 0;
}
