// limner convert: reads a file through the read road into an image, passes its rows through the
// operators given, in their order, as one pulled chain, and writes the result through the write
// road, with the writer named or the one whose extensions hold the output's. Every operator value
// is checked before anything is read; the output is only replaced when the whole write succeeded;
// a terminal shows the write's progress.
#include <cctype>
#include <cstring>
#include <string>

#include "cli.h"
#include "operators.h"
#include "qv/qvfields.h"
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

template <typename ReadFailure>
int WriteImage(QVIMG& image, const char* outPath, const char* named, const char* compression,
               const ReadFailure& readFailure);

int Run(const limner::cli::Args& args) {
  using limner::cli::Fail;
  args.Positionals(2, 2);
  const char* inPath = args.Positional(0);
  const char* outPath = args.Positional(1);
  const char* compression = args.OptionalText("--compression");
  const char* named = args.OptionalText("--format");
  // A bad operator value is one line, like every failure: nothing is read or written.
  std::vector<limner::OperatorStep> steps;
  try {
    steps = limner::ParseOperators(args);
  } catch (const limner::cli::UsageError& error) {
    return Fail("convert: %s", error.what());
  }

  limner::Library library;
  QVFILEDESC* in = limner::OpenForReading(inPath);
  if (!in) return 1;
  // The library's report of a failed read, or the plain word for it.
  auto readFailure = [&] {
    const char* message = limner::LibraryMessage();
    return Fail("cannot read \"%s\": %s", inPath, message ? message : "File read error");
  };
  int32_t frames = 1;
  in->GETFIELD(QVFIELD_FRAMECOUNT, &frames);
  QVFILEREADERBASE* reader = uint32_t(frames) <= 1 ? in->READER() : nullptr;
  if (reader && limner::StreamsFromRows(in->SIZE(), in->PIXTYP(), steps)) {
    // The operators pull the file's rows as they go: no image of the file is made. The writer
    // takes an image (rows bottom to top for some modules), which the chain's rows fill.
    const uint32_t before = qv::FileReadFailures();
    std::vector<QVIMG> held;
    QVF* chain = limner::ApplyOperatorsToRows(reader->NEWREADCONTEXT(), steps, held);
    if (!chain) {
      qv::ReleaseDesc(in);
      return 1;
    }
    QVIMG result(QVIMGREPCONSTRUCTOR3(chain, QVSIZEANY));
    qv::ReleaseDesc(in);
    if (qv::FileReadFailures() != before) return readFailure();
    if (!result.REP() || !result->ISVALID()) return Fail("convert: out of memory for the result");
    return WriteImage(result, outPath, named, compression, readFailure);
  }
  QVIMG image(QVIMGREPCONSTRUCTOR7(in, 0, QVSIZEANY));
  qv::ReleaseDesc(in);  // the image holds it
  if (!image.REP() || !image->ISVALID()) return readFailure();
  if (!steps.empty()) {
    // The write road writes an image: the chain's rows are pulled into one as they are made, and
    // the input's tiles are read meanwhile.
    const uint32_t before = qv::FileReadFailures();
    std::vector<QVIMG> held;  // images the chain reads besides IN
    QVF* chain = limner::ApplyOperators(image, steps, held);
    if (!chain) return 1;
    QVIMG result(QVIMGREPCONSTRUCTOR3(chain, QVSIZEANY));
    if (qv::FileReadFailures() != before) return readFailure();
    if (!result.REP() || !result->ISVALID()) return Fail("convert: out of memory for the result");
    image = result;
  }
  return WriteImage(image, outPath, named, compression, readFailure);
}

// OUT written from the image with the writer named or found by OUT's extension.
template <typename ReadFailure>
int WriteImage(QVIMG& image, const char* outPath, const char* named, const char* compression,
               const ReadFailure& readFailure) {
  using limner::cli::Fail;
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
namespace {
std::vector<cli::Flag> ConvertFlags() {
  std::vector<cli::Flag> flags = OperatorFlags();
  flags.push_back({"--format", "SHORTNAME", "the writer module's short name, \"BMP\" say"});
  flags.push_back({"--compression", "NAME", "a compression the writer has, \"UNCOMPRESSED\" say"});
  return flags;
}
}  // namespace

extern const cli::Command convert = {
    "convert",
    "IN OUT [OPERATOR...] [--format SHORTNAME] [--compression NAME]",
    "read IN, apply the operators in the order given and write OUT with the writer of that short name "
    "(default: by OUT's extension)",
    ConvertFlags(),
    "limner convert photo.bmp out.bmp --crop 100,100,800,600 --scale 0.9,0.9,linear --rotate 12",
    Run,
};
}  // namespace limner::commands
