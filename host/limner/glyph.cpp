// limner glyph: one character of a typeface through the font library's glyph images. A font
// context on a memory DC of the clip size at height -SIZE; CALCGLYPH under the matrix, origin and
// pen given; the kind, box, origin, advance and returned pen printed and the image written as a
// one-bit PNG (white ink). With --metrics, the glyph and cell metrics of each character of a text.
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli.h"
#include "lsfont.h"

namespace {

// Renders or measures glyphs through entry points looked up in a font library loaded at run time.
// Run checks its arguments before it acquires anything, then selects a one-bit surface into a
// memory DC and makes a font context on that DC. From there it either prints two sets of metrics
// for each byte of a text, or has one glyph drawn and passes the bitmap to WritePng. Failures
// after the DC exists set a status instead of returning, so a single teardown sequence serves both
// paths, and the library is unloaded last.
struct FontLibrary {
  // Must stay the first member: members initialise in declaration order, and each Get below reads
  // the handle.
  HINSTANCE module = LoadLibrary("lsfont.dll");
  template <class F>
  F Get(const char* name) const {
    // LoadLibrary reports failure as a value below 32, not only as zero, so a failed load gives
    // null pointers here.
    return module >= 32 ? reinterpret_cast<F>(GetProcAddress(module, name)) : nullptr;
  }
  MAKEFONTCONTEXTFN make = Get<MAKEFONTCONTEXTFN>("MAKEFONTCONTEXT");
  DESTROYFONTCONTEXTFN destroy = Get<DESTROYFONTCONTEXTFN>("DESTROYFONTCONTEXT");
  FACETOINDEXFN faceToIndex = Get<FACETOINDEXFN>("FACETOINDEX");
  CALCGLYPHFN glyph = Get<CALCGLYPHFN>("CALCGLYPH");
  CALCGLYPHMETRICSFN glyphMetrics = Get<CALCGLYPHMETRICSFN>("CALCGLYPHMETRICS");
  CALCCELLMETRICSFN cellMetrics = Get<CALCCELLMETRICSFN>("CALCCELLMETRICS");
  ~FontLibrary() {
    if (module >= 32) FreeLibrary(module);
  }
  // Has to hold before any pointer is called; a failed load or a single missing entry point makes
  // it false.
  bool Ready() const { return make && destroy && faceToIndex && glyph && glyphMetrics && cellMetrics; }
};

// A one-bit grey PNG of the bitmap: 1 (white) where the glyph has ink.
bool WritePng(HBITMAP bitmap, const char* path) {
  BITMAP record{};
  if (GetObject(bitmap, sizeof record, &record) != sizeof record) return false;
  int width = record.bmWidth, height = record.bmHeight;
  HDC dc = CreateCompatibleDC(0);
  HGDIOBJ old = SelectObject(dc, bitmap);
  // Static storage keeps the rows out of the automatic objects whose values a longjmp may leave
  // indeterminate. The assign below resizes and clears them on each call.
  static thread_local std::vector<std::vector<png_byte>> rows;
  // Widths round up to whole bytes: 10 pixels take (10 + 7) / 8 = 2 bytes, and the unused low bits
  // stay zero.
  rows.assign(size_t(height), std::vector<png_byte>((size_t(width) + 7) / 8));
  // The leftmost pixel is the top bit of its byte: x = 10 sets 0x80 >> 2 = 0x20 in byte 1.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      if (GetPixel(dc, int16_t(x), int16_t(y)) == RGB(255, 255, 255)) rows[size_t(y)][size_t(x / 8)] |= png_byte(0x80 >> (x % 8));
  // The bitmap is deselected before its DC goes; it still belongs to the caller, who deletes it.
  SelectObject(dc, old);
  DeleteDC(dc);
  FILE* file = std::fopen(path, "wb");
  if (!file) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // Volatile because it changes after setjmp and is read after a possible longjmp.
  volatile bool ok = false;
  // With no error handler given, libpng jumps back here on failure; setjmp then returns nonzero,
  // the block is skipped and ok stays false.
  if (png && info && !setjmp(png_jmpbuf(png))) {
    png_init_io(png, file);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (auto& row : rows) png_write_row(png, row.data());
    png_write_end(png, nullptr);
    ok = true;
  }
  png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
  // fclose comes first so that the file is closed even after a PNG error, and a failed final flush
  // counts as a failed write.
  return std::fclose(file) == 0 && ok;
}

// One Windows-1252 character, or 0xNN.
WORD Character(const char* text) {
  // The BYTE cast prevents sign extension: byte 0xE9 gives 0x00E9, not 0xFFE9. A character spelled
  // in two UTF-8 bytes has length 2 and ends in the usage error.
  if (std::strlen(text) == 1) return BYTE(text[0]);
  if (std::strlen(text) == 4 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    char* end = nullptr;
    long v = std::strtol(text + 2, &end, 16);
    if (!*end) return WORD(v);
  }
  throw limner::cli::UsageError("CHAR is one character or 0xNN");
}

int Run(const limner::cli::Args& args) {
  bool metrics = args.Has("--metrics");
  if (metrics)
    args.Positionals(2, 2);
  else
    args.Positionals(4, 4);
  char* end = nullptr;
  long size = std::strtol(args.Positional(1), &end, 10);
  // The empty string needs its own test, since strtol leaves *end at the terminator there too. The
  // upper limit keeps -size within int16_t.
  if (!*args.Positional(1) || *end || size < 1 || size > 16384)
    throw limner::cli::UsageError("SIZE must be a whole number from 1 to 16384");
  std::vector<int64_t> clip = args.OptionalIntegers("--clip", 2, 1, 8192, 'x');
  if (clip.empty()) clip = {512, 512};
  std::vector<double> m = args.OptionalReals("--matrix", 9, -1e300, 1e300);
  std::vector<double> origin = args.OptionalReals("--origin", 3, -1e300, 1e300);
  std::vector<int64_t> pen = args.OptionalIntegers("--pen", 2, -32768, 32767);
  WORD character = metrics ? 0 : Character(args.Positional(2));

  FontLibrary fonts;
  if (!fonts.Ready()) return limner::cli::Fail("glyph: cannot load the font library lsfont.dll");
  int16_t index = fonts.faceToIndex(args.Positional(0));
  if (index < 0) return limner::cli::Fail("glyph: no typeface %s", args.Positional(0));
  HDC dc = CreateCompatibleDC(0);
  HBITMAP surface = CreateBitmap(int16_t(clip[0]), int16_t(clip[1]), 1, 1, nullptr);
  HGDIOBJ oldSurface = SelectObject(dc, surface);
  LOGFONT request{};
  // A negative height asks for the em height rather than the cell height, so SIZE 48 becomes -48.
  request.lfHeight = int16_t(-size);
  LSFONTCONTEXT context{};
  int status = 0;
  if (!surface || !fonts.make(WORD(index), &request, dc, &context)) {
    status = limner::cli::Fail("glyph: cannot make a font context for %s at %ld", args.Positional(0), size);
  } else if (metrics) {
    for (const char* p = args.Text("--metrics"); *p; ++p) {
      RECT box{};
      int16_t ax = 0, ay = 0, advance = 0, third = 0;
      fonts.glyphMetrics(&context, BYTE(*p), &box, &ax, &ay);
      std::printf("0x%02X glyph: %d %d %d %d advance: %d %d", unsigned(BYTE(*p)), box.left, box.top, box.right,
                  box.bottom, ax, ay);
      // The same box is filled again, so the glyph's values have to be printed before this call.
      fonts.cellMetrics(&context, BYTE(*p), &box, &advance, &third);
      std::printf(" cell: %d %d %d %d advance: %d\n", box.left, box.top, box.right, box.bottom, advance);
    }
  } else {
    LSGLYPHTRANSFORM t{};
    // Elements 0, 4 and 8 are the diagonal of the row-by-row 3x3 matrix, which makes identity the
    // default.
    t.m[0] = t.m[4] = t.m[8] = 1.0;
    if (!m.empty()) std::memcpy(t.m, m.data(), sizeof t.m);
    if (!origin.empty()) t.ox = origin[0], t.oy = origin[1], t.oz = origin[2];
    if (!pen.empty()) t.penX = int16_t(pen[0]), t.penY = int16_t(pen[1]);
    GLYPHMETRICS gm{};
    HBITMAP image = fonts.glyph(&context, character, &gm, &t);
    std::printf("kind: %s\n", context.kind == LSKIND_TRUETYPE ? "TrueType" : "ATM");
    std::printf("box: %u %u\n", unsigned(gm.gmBlackBoxX), unsigned(gm.gmBlackBoxY));
    std::printf("origin: %d %d\n", gm.gmptGlyphOrigin.x, gm.gmptGlyphOrigin.y);
    std::printf("advance: %d %d\n", gm.gmCellIncX, gm.gmCellIncY);
    std::printf("pen: %d %d\n", t.penX, t.penY);
    if (!image) {
      status = limner::cli::Fail("no image");
    } else {
      if (!WritePng(image, args.Positional(3))) status = limner::cli::Fail("glyph: cannot write %s", args.Positional(3));
      DeleteObject(image);
    }
  }
  // A zeroed context whose font was never set is not destroyed. The call comes while the DC the
  // context was made on still exists.
  if (context.font) fonts.destroy(&context);
  // The surface must leave the DC before it is deleted, as GDI does not delete a bitmap that is
  // still selected.
  SelectObject(dc, oldSurface);
  if (surface) DeleteObject(surface);
  DeleteDC(dc);
  return status;
}

}  // namespace

namespace limner::commands {
// A namespace-scope const has internal linkage by default; extern lets the command table in
// main.cpp link to it.
extern const cli::Command glyph = {
    "glyph",
    "FACE SIZE CHAR OUT.png [--matrix M00,...,M22] [--origin X,Y,Z] [--pen X,Y] [--clip WxH] | FACE SIZE --metrics "
    "TEXT",
    "render one character of a typeface at SIZE pixels per em under a 3x3 transform as a one-bit PNG, or print the "
    "glyph and cell metrics of each character of TEXT",
    {{"--matrix", "M00,M01,M02,M10,M11,M12,M20,M21,M22", "the transform, row by row (identity)", false},
     {"--origin", "X,Y,Z", "the transform's origin (0,0,0)", false},
     {"--pen", "X,Y", "the character's position in the text plane, from the clip box's middle (0,0)", false},
     {"--clip", "WxH", "the memory DC's size (512x512)", false},
     {"--metrics", "TEXT", "print metrics instead of rendering", false}},
    "limner glyph \"DejaVu Sans\" 48 g g.png --matrix 2,0,0,0,2,0,0,0,1",
    Run,
};
}  // namespace limner::commands
