// limner fonts: the font library's typeface table as the host sees it. `list` prints the table
// (and, with font files to add or remove, applies them, broadcasts WM_FONTCHANGE, lets the font
// monitor run and prints the table again), `index` looks a face name up, `metrics` makes a font
// context on the screen and prints its metrics and the widths of characters 32-255.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli.h"
#include "lsfont.h"
#include "platform/testing.h"
#include "platform/user.h"

namespace {

// The font library, loaded the way the host loads it, with its exports.
struct FontLibrary {
  HINSTANCE module = LoadLibrary("lsfont.dll");
  MAKEFONTCONTEXTFN make = nullptr;
  DESTROYFONTCONTEXTFN destroy = nullptr;
  INDEXTOLOGFONTFN indexToLogFont = nullptr;
  FACETOINDEXFN faceToIndex = nullptr;
  FontLibrary() {
    if (module < 32) return;
    make = reinterpret_cast<MAKEFONTCONTEXTFN>(GetProcAddress(module, "MAKEFONTCONTEXT"));
    destroy = reinterpret_cast<DESTROYFONTCONTEXTFN>(GetProcAddress(module, "DESTROYFONTCONTEXT"));
    indexToLogFont = reinterpret_cast<INDEXTOLOGFONTFN>(GetProcAddress(module, "INDEXTOLOGFONT"));
    faceToIndex = reinterpret_cast<FACETOINDEXFN>(GetProcAddress(module, "FACETOINDEX"));
  }
  ~FontLibrary() {
    if (module >= 32) FreeLibrary(module);  // closes the font monitor
  }
  bool Ready() const { return make && destroy && indexToLogFont && faceToIndex; }
};

void PrintTable(const FontLibrary& fonts) {
  for (WORD index = 0;; ++index) {
    LOGFONT font{};
    if (!fonts.indexToLogFont(index, &font)) break;
    // Names are unique in the table, so the name finds this entry exactly when it is present.
    const char* kind = fonts.faceToIndex(font.lfFaceName) != int16_t(index) ? "absent"
                       : font.lfOutPrecision == OUT_DEVICE_PRECIS           ? "ATM"
                                                                            : "TrueType";
    std::printf("%u %s %u %s\n", unsigned(index), kind, unsigned(font.lfCharSet), font.lfFaceName);
  }
}

// Every value of a flag that may be given more than once, in the order given.
std::vector<const char*> Values(const limner::cli::Args& args, const char* flag) {
  std::vector<const char*> values;
  for (const auto& step : args.InOrder())
    if (std::strcmp(step.name, flag) == 0) values.push_back(step.value);
  return values;
}

int List(const limner::cli::Args& args, const FontLibrary& fonts) {
  args.Positionals(1, 1);
  std::vector<const char*> added = Values(args, "--add"), removed = Values(args, "--remove");
  PrintTable(fonts);
  if (added.empty() && removed.empty()) return 0;
  int status = 0;
  for (const char* file : added) {
    if (AddFontResource(file) == 0) status = limner::cli::Fail("fonts: cannot add the font file %s", file);
  }
  for (const char* file : removed) RemoveFontResource(file);
  SendMessage(HWND_BROADCAST, WM_FONTCHANGE, 0, 0);
  platform::testing::RunTasksUntilIdle();
  std::printf("\n");
  PrintTable(fonts);
  return status;
}

int Index(const limner::cli::Args& args, const FontLibrary& fonts) {
  args.Positionals(2, 2);
  if (!Values(args, "--add").empty() || !Values(args, "--remove").empty())
    throw limner::cli::UsageError("--add and --remove go with list");
  std::printf("%d\n", int(fonts.faceToIndex(args.Positional(1))));
  return 0;
}

int Metrics(const limner::cli::Args& args, const FontLibrary& fonts) {
  args.Positionals(3, 3);
  if (!Values(args, "--add").empty() || !Values(args, "--remove").empty())
    throw limner::cli::UsageError("--add and --remove go with list");
  char* end = nullptr;
  long size = std::strtol(args.Positional(2), &end, 10);
  if (!*args.Positional(2) || *end || size < 1 || size > 16384)
    throw limner::cli::UsageError("SIZE must be a whole number from 1 to 16384");
  int16_t index = fonts.faceToIndex(args.Positional(1));
  if (index < 0) return limner::cli::Fail("fonts: no typeface %s", args.Positional(1));
  HDC screen = GetDC(0);
  LOGFONT request{};
  request.lfHeight = int16_t(-size);
  request.lfWeight = FW_NORMAL;
  LSFONTCONTEXT context{};
  if (!fonts.make(WORD(index), &request, screen, &context)) {
    ReleaseDC(0, screen);
    return limner::cli::Fail("fonts: cannot make a font context for %s at %ld", args.Positional(1), size);
  }
  const TEXTMETRIC& tm = context.metrics;
  std::printf("%d %d %d %d %d %d %d %d %u %u\n", tm.tmHeight, tm.tmAscent, tm.tmDescent, tm.tmInternalLeading,
              tm.tmExternalLeading, tm.tmAveCharWidth, tm.tmMaxCharWidth, tm.tmWeight,
              unsigned(tm.tmBreakChar), unsigned(tm.tmCharSet));
  std::printf("widths:");
  for (int c = 32; c < 256; ++c) std::printf(" %d", context.widths[c]);
  std::printf("\n");
  fonts.destroy(&context);
  ReleaseDC(0, screen);
  return 0;
}

int Run(const limner::cli::Args& args) {
  args.Positionals(1, 3);
  std::string what = args.Positional(0);
  if (what != "list" && what != "index" && what != "metrics")
    throw limner::cli::UsageError("the first argument is list, index or metrics");
  FontLibrary fonts;
  if (!fonts.Ready()) return limner::cli::Fail("fonts: cannot load the font library lsfont.dll");
  if (what == "list") return List(args, fonts);
  if (what == "index") return Index(args, fonts);
  return Metrics(args, fonts);
}

}  // namespace

namespace limner::commands {
extern const cli::Command fonts = {
    "fonts",
    "list [--add FILE]... [--remove FILE]... | index NAME | metrics NAME SIZE",
    "list the font library's typefaces, look one up by name, or measure one at SIZE pixels per em",
    {{"--add", "FILE", "a font file to add before listing again (list; may be given more than once)", true},
     {"--remove", "FILE", "a font file to remove before listing again (list; may be given more than once)", true}},
    "limner fonts metrics \"DejaVu Sans\" 12",
    Run,
};
}  // namespace limner::commands
