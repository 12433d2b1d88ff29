// Speed of glyph images: CALCGLYPH of characters 32-126 of DejaVu Sans at 16, 72 and 300 pixels
// per em by each road (bitmap: identity; outline: a plain 1.5x scale; perspective: a matrix with a
// perspective row), beside FreeType itself (FT_Load_Char with FT_LOAD_TARGET_MONO, then
// FT_Render_Glyph mono) over the same characters and sizes in the same run. Goals: the bitmap
// road within 1.5x of FreeType's time, the outline road within 4x. Counter: glyphs a second.
#include <benchmark/benchmark.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <filesystem>
#include <string>

#include "lsfont.h"
#include "platform/testing.h"

namespace {

constexpr const char* kFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

struct Fonts {
  HINSTANCE module = 0;
  MAKEFONTCONTEXTFN make = nullptr;
  DESTROYFONTCONTEXTFN destroy = nullptr;
  CALCGLYPHFN glyph = nullptr;
  HDC dc = 0;
  std::string folder;
  Fonts() {
    char name[] = "/tmp/glyph-bench-XXXXXX";
    if (!mkdtemp(name)) return;
    folder = name;
    std::filesystem::copy_file(kFile, folder + "/DejaVuSans.ttf");
    platform::testing::UseFontFolder(folder.c_str());
    module = LoadLibrary("lsfont.dll");
    if (module < 32) return;
    make = reinterpret_cast<MAKEFONTCONTEXTFN>(GetProcAddress(module, "MAKEFONTCONTEXT"));
    destroy = reinterpret_cast<DESTROYFONTCONTEXTFN>(GetProcAddress(module, "DESTROYFONTCONTEXT"));
    glyph = reinterpret_cast<CALCGLYPHFN>(GetProcAddress(module, "CALCGLYPH"));
    dc = CreateCompatibleDC(0);
    SelectObject(dc, CreateBitmap(2048, 2048, 1, 1, nullptr));
  }
  ~Fonts() { std::filesystem::remove_all(folder); }
};

Fonts& TheFonts() {
  static Fonts fonts;  // its scratch folder goes at exit
  return fonts;
}

void Road(benchmark::State& state, double m00, double m20) {
  Fonts& f = TheFonts();
  LOGFONT request{};
  request.lfHeight = int16_t(-state.range(0));
  LSFONTCONTEXT context{};
  if (!f.make || !f.make(0, &request, f.dc, &context)) {
    state.SkipWithError("no font context");
    return;
  }
  int64_t glyphs = 0;
  for (auto _ : state) {
    for (WORD c = 32; c < 127; ++c) {
      LSGLYPHTRANSFORM t{};
      t.m[0] = m00;
      t.m[4] = m00;
      t.m[6] = m20;
      t.m[8] = 1;
      GLYPHMETRICS gm;
      HBITMAP bitmap = f.glyph(&context, c, &gm, &t);
      if (bitmap) DeleteObject(bitmap);
      ++glyphs;
    }
  }
  f.destroy(&context);
  state.counters["glyphs/s"] = benchmark::Counter(double(glyphs), benchmark::Counter::kIsRate);
}

void BitmapRoad(benchmark::State& state) { Road(state, 1, 0); }
void OutlineRoad(benchmark::State& state) { Road(state, 1 + 1.0 / 65536, 0); }
void PerspectiveRoad(benchmark::State& state) { Road(state, 1, 0.0005); }

void FreeTypeMono(benchmark::State& state) {
  FT_Library library;
  FT_Face face;
  if (FT_Init_FreeType(&library) || FT_New_Face(library, kFile, 0, &face)) {
    state.SkipWithError("no FreeType face");
    return;
  }
  FT_Set_Pixel_Sizes(face, 0, FT_UInt(state.range(0)));
  int64_t glyphs = 0;
  for (auto _ : state) {
    for (FT_ULong c = 32; c < 127; ++c) {
      if (FT_Load_Char(face, c, FT_LOAD_TARGET_MONO) == 0) FT_Render_Glyph(face->glyph, FT_RENDER_MODE_MONO);
      benchmark::DoNotOptimize(face->glyph->bitmap.buffer);
      ++glyphs;
    }
  }
  FT_Done_Face(face);
  FT_Done_FreeType(library);
  state.counters["glyphs/s"] = benchmark::Counter(double(glyphs), benchmark::Counter::kIsRate);
}

BENCHMARK(FreeTypeMono)->Arg(16)->Arg(72)->Arg(300);
BENCHMARK(BitmapRoad)->Arg(16)->Arg(72)->Arg(300);
BENCHMARK(OutlineRoad)->Arg(16)->Arg(72)->Arg(300);
BENCHMARK(PerspectiveRoad)->Arg(16)->Arg(72)->Arg(300);

}  // namespace

BENCHMARK_MAIN();
