// Speed of font contexts: MAKEFONTCONTEXT and DESTROYFONTCONTEXT pairs (each with the 256
// widths) over 40 requests (the table's faces at weights 400 and 700, upright and italic, at
// several sizes), beside a plain FreeType loop over the machine's TrueType faces
// (FT_Set_Pixel_Sizes, then FT_Load_Char of 256 characters) in the same run. Matches and sizes
// are cached per font-set version, so the pairs after the first round cost no FreeType work.
// The Uncached pair of benchmarks asks for a new size every time (6, 7, 8 ... pixels in turn), so
// every context measures its face afresh, beside the FreeType loop over the same sizes.
// Counter: pairs (or FreeType sizings) a second.
#include <benchmark/benchmark.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "lsfont.h"
#include "platform/testing.h"
#include "platform/user.h"

namespace {

constexpr const char* kFolder = "/usr/share/fonts/truetype";
constexpr int kSizes[] = {9, 11, 13, 16, 20};

struct Fonts {
  HINSTANCE module = 0;
  MAKEFONTCONTEXTFN make = nullptr;
  DESTROYFONTCONTEXTFN destroy = nullptr;
  INDEXTOLOGFONTFN indexToLogFont = nullptr;
  WORD entries = 0;
  Fonts() {
    platform::testing::UseFontFolder(kFolder);
    module = LoadLibrary("lsfont.dll");
    if (module < 32) return;
    make = reinterpret_cast<MAKEFONTCONTEXTFN>(GetProcAddress(module, "MAKEFONTCONTEXT"));
    destroy = reinterpret_cast<DESTROYFONTCONTEXTFN>(GetProcAddress(module, "DESTROYFONTCONTEXT"));
    indexToLogFont = reinterpret_cast<INDEXTOLOGFONTFN>(GetProcAddress(module, "INDEXTOLOGFONT"));
    LOGFONT lf{};
    while (indexToLogFont && indexToLogFont(entries, &lf)) ++entries;
  }
};

Fonts& Library() {
  static Fonts* fonts = new Fonts;
  return *fonts;
}

void BM_FontContextPairs(benchmark::State& state) {
  Fonts& fonts = Library();
  if (!fonts.make || fonts.entries == 0) {
    state.SkipWithError("no font library or no faces");
    return;
  }
  struct Request {
    WORD index;
    LOGFONT font;
  };
  std::vector<Request> requests;
  for (int i = 0; requests.size() < 40; ++i) {
    Request r{WORD(i % fonts.entries), {}};
    r.font.lfHeight = int16_t(-kSizes[i % 5]);
    r.font.lfWeight = (i / fonts.entries) % 2 ? FW_BOLD : FW_NORMAL;
    r.font.lfItalic = BYTE((i / fonts.entries / 2) % 2);
    requests.push_back(r);
  }
  HDC dc = GetDC(0);
  LSFONTCONTEXT context{};
  size_t next = 0;
  for (auto _ : state) {
    Request& r = requests[next++ % requests.size()];
    if (!fonts.make(r.index, &r.font, dc, &context)) state.SkipWithError("a context failed");
    benchmark::DoNotOptimize(context.widths[65]);
    fonts.destroy(&context);
  }
  ReleaseDC(0, dc);
  state.counters["pairs/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_PlainFreeType(benchmark::State& state) {
  FT_Library library;
  if (FT_Init_FreeType(&library) != 0) {
    state.SkipWithError("no FreeType");
    return;
  }
  std::vector<FT_Face> faces;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(kFolder)) {
    FT_Face face;
    if (entry.is_regular_file() && FT_New_Face(library, entry.path().c_str(), 0, &face) == 0)
      faces.push_back(face);
  }
  size_t next = 0;
  for (auto _ : state) {
    size_t i = next++;
    FT_Face face = faces[i % faces.size()];
    FT_Set_Pixel_Sizes(face, 0, FT_UInt(kSizes[i % 5]));
    long sum = 0;
    for (FT_ULong c = 0; c < 256; ++c)
      if (FT_Load_Char(face, c, FT_LOAD_TARGET_MONO) == 0) sum += face->glyph->advance.x;
    benchmark::DoNotOptimize(sum);
  }
  for (FT_Face face : faces) FT_Done_Face(face);
  FT_Done_FreeType(library);
  state.counters["sizings/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

int NewSize(size_t i) { return 6 + int(i % 3000); }

void BM_FontContextPairsUncached(benchmark::State& state) {
  Fonts& fonts = Library();
  if (!fonts.make || fonts.entries == 0) {
    state.SkipWithError("no font library or no faces");
    return;
  }
  HDC dc = GetDC(0);
  LSFONTCONTEXT context{};
  static size_t next = 0;  // sizes are not asked for twice across the benchmark's runs
  for (auto _ : state) {
    size_t i = next++;
    LOGFONT request{};
    request.lfHeight = int16_t(-NewSize(i));
    if (!fonts.make(WORD(0), &request, dc, &context)) state.SkipWithError("a context failed");
    benchmark::DoNotOptimize(context.widths[65]);
    fonts.destroy(&context);
  }
  ReleaseDC(0, dc);
  state.counters["pairs/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_PlainFreeTypeNewSizes(benchmark::State& state) {
  FT_Library library;
  FT_Face face;
  if (FT_Init_FreeType(&library) != 0) return state.SkipWithError("no FreeType");
  // The face the table's first entry names in that folder.
  if (FT_New_Face(library, "/usr/share/fonts/truetype/dejavu/DejaVuMathTeXGyre.ttf", 0, &face) != 0)
    return state.SkipWithError("no face");
  static size_t next = 0;
  for (auto _ : state) {
    FT_Set_Pixel_Sizes(face, 0, FT_UInt(NewSize(next++)));
    long sum = 0;
    for (FT_ULong c = 0; c < 256; ++c)
      if (FT_Load_Char(face, c, FT_LOAD_TARGET_MONO) == 0) sum += face->glyph->advance.x;
    benchmark::DoNotOptimize(sum);
  }
  FT_Done_Face(face);
  FT_Done_FreeType(library);
  state.counters["sizings/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_FontContextPairs);
BENCHMARK(BM_PlainFreeType);
BENCHMARK(BM_FontContextPairsUncached)->Iterations(400);
BENCHMARK(BM_PlainFreeTypeNewSizes)->Iterations(400);

}  // namespace

BENCHMARK_MAIN();
