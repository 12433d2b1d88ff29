// Fuzz target of the font library's glyph images: each input is a series of records {face byte,
// character word, 100-byte transform record}, each drawn with CALCGLYPH through a context of one
// of two fixed faces (DejaVu Sans and Serif at 20 and 37 pixels) on a 256 x 256 memory DC; the
// bitmaps made are deleted again.
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "lsfont.h"
#include "platform/testing.h"

namespace {

struct Fonts {
  HINSTANCE module = 0;
  CALCGLYPHFN glyph = nullptr;
  LSFONTCONTEXT contexts[2] = {};
  Fonts() {
    char name[] = "/tmp/fuzz-glyph-XXXXXX";
    if (!mkdtemp(name)) return;
    std::string folder = name;
    for (const char* file : {"DejaVuSans.ttf", "DejaVuSerif.ttf"})
      std::filesystem::copy_file(std::string("/usr/share/fonts/truetype/dejavu/") + file, folder + "/" + file);
    platform::testing::UseFontFolder(folder.c_str());
    module = LoadLibrary("lsfont.dll");
    if (module < 32) return;
    auto make = reinterpret_cast<MAKEFONTCONTEXTFN>(GetProcAddress(module, "MAKEFONTCONTEXT"));
    glyph = reinterpret_cast<CALCGLYPHFN>(GetProcAddress(module, "CALCGLYPH"));
    HDC dc = CreateCompatibleDC(0);
    SelectObject(dc, CreateBitmap(256, 256, 1, 1, nullptr));
    for (WORD i = 0; i < 2; ++i) {
      LOGFONT request{};
      request.lfHeight = int16_t(i ? -37 : -20);
      if (make) make(i, &request, dc, &contexts[i]);
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fonts* fonts = new Fonts;
  if (!fonts->glyph) return 0;
  constexpr size_t kRecord = 3 + sizeof(LSGLYPHTRANSFORM);
  for (size_t at = 0; at + kRecord <= size && at < 16 * kRecord; at += kRecord) {
    LSFONTCONTEXT& context = fonts->contexts[data[at] & 1];
    if (!context.font) continue;
    WORD character = WORD(data[at + 1] | data[at + 2] << 8);
    LSGLYPHTRANSFORM transform;
    std::memcpy(&transform, data + at + 3, sizeof transform);
    GLYPHMETRICS metrics{};
    HBITMAP bitmap = fonts->glyph(&context, character, &metrics, &transform);
    if (bitmap) DeleteObject(bitmap);
  }
  return 0;
}
