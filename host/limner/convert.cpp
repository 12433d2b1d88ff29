// limner convert: reads a file through the read road into an image and writes the image through
// the write road, with the writer named or the one whose extensions hold the output's. The output
// is only replaced when the whole write succeeded; a terminal shows the write's progress. With
// --options the writer's options step runs first, its dialog shown on the terminal.
#include <cctype>
#include <cstring>
#include <string>

#include "cli.h"
#include "platform/testing.h"
#include "qv/qvfiledesc.h"
#include "qv/qvfilereader.h"
#include "qv/qvimg.h"
#include "qv/qvservice.h"
#include "session.h"

namespace {

bool SameLetters(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b)
    if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b)))
      return false;
  return *a == *b;
}

// The short name of the first writer module whose extension list holds the file's extension, or
// null.
const char* WriterForExtension(const char* path) {
  const char* slash = std::strrchr(path, '/');
  const char* dot = std::strrchr(slash ? slash : path, '.');
  if (!dot || !dot[1]) return nullptr;
  const char** writers = QVGETFILEMODULENAMES(1);
  for (int i = 0; writers && writers[i]; ++i) {
    // A descriptor without a file answers the module's texts.
    QVFILEDESC* probe = QVFILEDESCCONSTRUCTOR2(nullptr, writers[i], 1);
    const char* const* extensions = probe ? probe->EXTENSIONS() : nullptr;
    bool found = false;
    for (int k = 0; extensions && extensions[k] && !found; ++k) found = SameLetters(extensions[k], dot + 1);
    qv::ReleaseDesc(probe);
    if (found) return writers[i];
  }
  return nullptr;
}

int Run(const limner::cli::Args& args) {
  using limner::cli::Fail;
  args.Positionals(2, 2);
  const char* inPath = args.Positional(0);
  const char* outPath = args.Positional(1);
  const char* compression = args.OptionalText("--compression");
  const char* named = args.OptionalText("--format");
  const bool options = args.Switch("--options");

  limner::Library library;
  QVFILEDESC* in = limner::OpenForReading(inPath);
  if (!in) return 1;
  // The library's report of a failed read, or the plain word for it.
  auto readFailure = [&] {
    const char* message = limner::LibraryMessage();
    return Fail("cannot read \"%s\": %s", inPath, message ? message : "File read error");
  };
  QVIMG image(QVIMGREPCONSTRUCTOR7(in, 0, QVSIZEANY));
  qv::ReleaseDesc(in);  // the image holds it
  if (!image.REP() || !image->ISVALID()) return readFailure();
  const char* format = named ? named : WriterForExtension(outPath);
  if (!format) return Fail("no writer module for the extension of \"%s\"; name one with --format", outPath);
  QVFILEDESC* out = QVFILEDESCCONSTRUCTOR2(outPath, format, 1);
  if (!out || !out->ISVALID()) {
    const char* why = out ? out->FAILURE() : nullptr;
    qv::ReleaseDesc(out);
    if (why) return Fail("cannot write \"%s\": %s", outPath, why);
    return Fail("no writer module \"%s\" can write \"%s\"", format, outPath);
  }
  if (compression && !out->SETCOMPRESSION(compression)) {
    qv::ReleaseDesc(out);
    return Fail("the %s writer cannot write compression \"%s\"", format, compression);
  }
  if (options) {
    // The writer's own options dialog, answered by the person at the terminal.
    platform::testing::ModalDialogPresenter previous =
        platform::testing::SetModalDialogPresenter(platform::testing::TerminalDialogPresenter(stdin, stdout));
    const int16_t answer = out->CONFIGURE(image);
    platform::testing::SetModalDialogPresenter(previous);
    if (answer == 2) {
      qv::ReleaseDesc(out);
      return Fail("the options of \"%s\" were cancelled; nothing was written", outPath);
    }
    if (answer != 0 && answer != 1) {
      qv::ReleaseDesc(out);
      return Fail("the %s writer cannot take the image of \"%s\"", format, inPath);
    }
  }
  int16_t written;
  const uint32_t readFailures = qv::FileReadFailures();
  {
    std::string what = std::string("writing ") + outPath;
    limner::Progress progress(what.c_str());
    written = image->WRITEFILE(out);
  }
  std::string why = out->FAILURE() ? out->FAILURE() : "";
  qv::ReleaseDesc(out);
  if (written) return 0;
  // Tiles the image still had to read from IN may have failed the write.
  if (qv::FileReadFailures() != readFailures) return readFailure();
  if (!why.empty()) return Fail("cannot write \"%s\": %s", outPath, why.c_str());
  const char* message = limner::LibraryMessage();
  return Fail("cannot write \"%s\": %s", outPath, message ? message : "the writer module failed");
}

}  // namespace

namespace limner::commands {
extern const cli::Command convert = {
    "convert",
    "IN OUT [--format SHORTNAME] [--compression NAME] [--options]",
    "read IN and write it to OUT with the writer of that short name (default: by OUT's extension)",
    {
        {"--format", "SHORTNAME", "the writer module's short name, \"BMP\" say"},
        {"--compression", "NAME", "a compression the writer has, \"UNCOMPRESSED\" say"},
        {"--options", nullptr, "show the writer's options dialog on the terminal first (TIFF)"},
    },
    "limner convert in.bmp out.bmp --compression UNCOMPRESSED",
    Run,
};
}  // namespace limner::commands
