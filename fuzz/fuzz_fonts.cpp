// Fuzz target of the font set: each input is written as a font file and added with
// AddFontResource into an otherwise empty set; every family it brings is enumerated, made into
// fonts at a few heights, measured (metrics, widths, extents) and drawn into a small bitmap, and
// the file is removed again.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/gdi.h"
#include "platform/testing.h"

namespace {

struct Place {
  std::string folder;
  std::string file;
  Place() {
    char name[] = "/tmp/fuzz-fonts-XXXXXX";
    if (mkdtemp(name)) folder = name;
    std::filesystem::create_directory(folder + "/empty");
    file = folder + "/input.font";
    platform::testing::UseFontFolder((folder + "/empty").c_str());
  }
};

int16_t Exercise(const LOGFONT* found, const TEXTMETRIC*, int16_t, LPARAM data) {
  HDC dc = static_cast<HDC>(data);
  for (int16_t height : {int16_t(-1), int16_t(-13), int16_t(40), int16_t(-700)}) {
    LOGFONT lf = *found;
    lf.lfHeight = height;
    HFONT font = CreateFontIndirect(&lf);
    if (!font) continue;
    HGDIOBJ old = SelectObject(dc, font);
    TEXTMETRIC tm;
    GetTextMetrics(dc, &tm);
    int16_t widths[256];
    GetCharWidth(dc, 0, 255, widths);
    const char text[] = "Ag\x80\xff ";
    GetTextExtent(dc, text, 5);
    TextOut(dc, -3, 2, text, 5);
    SelectObject(dc, old);
    DeleteObject(font);
  }
  return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Place* place = new Place;
  FILE* f = std::fopen(place->file.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  static HDC dc = [] {
    HDC memory = CreateCompatibleDC(0);
    SelectObject(memory, CreateBitmap(48, 24, 1, 32, nullptr));
    return memory;
  }();
  if (AddFontResource(place->file.c_str()) > 0) {
    EnumFontFamilies(dc, nullptr, Exercise, LPARAM(dc));
    RemoveFontResource(place->file.c_str());
  }
  return 0;
}
