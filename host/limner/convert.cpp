// limner convert: reads a file through the read road into an image and writes the image through
// the write road, with the writer named or the one whose extensions hold the output's. The output
// is only replaced when the whole write succeeded; a terminal shows the write's progress. Of an
// animation, --frame N writes frame N alone; without it, a writer of animations gets every frame
// (with the delay and pixel aspect) and any other writer the first.
#include <cctype>
#include <cstring>
#include <optional>
#include <string>

#include "cli.h"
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

// An integer field of a descriptor, or the fallback when the module does not know it.
int32_t IntegerField(QVFILEDESC* desc, int32_t field, int32_t fallback) {
  QVFIELDVALUE cell = qv::FieldInteger(fallback);
  return desc->GETFIELD(field, &cell) ? cell.integer : fallback;
}

int Run(const limner::cli::Args& args) {
  using limner::cli::Fail;
  args.Positionals(2, 2);
  const char* inPath = args.Positional(0);
  const char* outPath = args.Positional(1);
  const char* compression = args.OptionalText("--compression");
  const char* named = args.OptionalText("--format");
  const std::optional<int64_t> frame = args.OptionalInteger("--frame", 1, 0xFFFF);

  limner::Library library;
  QVFILEDESC* in = limner::OpenForReading(inPath);
  if (!in) return 1;
  // The library's report of a failed read, or the plain word for it.
  auto readFailure = [&] {
    const char* message = limner::LibraryMessage();
    return Fail("cannot read \"%s\": %s", inPath, message ? message : "File read error");
  };
  const int32_t frames = IntegerField(in, QVFIELD_FRAMECOUNT, 1);
  if (frame && *frame > frames) {
    qv::ReleaseDesc(in);
    return Fail("\"%s\" has no frame %d: it has %d", inPath, int(*frame), int(frames));
  }
  if (frame && *frame > 1 && !in->STEPFRAME(int32_t(*frame - 1))) {
    qv::ReleaseDesc(in);
    return readFailure();
  }
  const char* format = named ? named : WriterForExtension(outPath);
  if (!format) {
    qv::ReleaseDesc(in);
    return Fail("no writer module for the extension of \"%s\"; name one with --format", outPath);
  }
  QVFILEDESC* out = QVFILEDESCCONSTRUCTOR2(outPath, format, 1);
  if (!out || !out->ISVALID()) {
    const char* why = out ? out->FAILURE() : nullptr;
    std::string reason = why ? why : "";
    qv::ReleaseDesc(out);
    qv::ReleaseDesc(in);
    if (!reason.empty()) return Fail("cannot write \"%s\": %s", outPath, reason.c_str());
    return Fail("no writer module \"%s\" can write \"%s\"", format, outPath);
  }
  if (compression && !out->SETCOMPRESSION(compression)) {
    qv::ReleaseDesc(out);
    qv::ReleaseDesc(in);
    return Fail("the %s writer cannot write compression \"%s\"", format, compression);
  }
  // Every frame goes to a writer of animations (its STEPFRAME answers a frame number), with the
  // animation's timing and pixel aspect.
  const bool allFrames = !frame && frames > 1 && out->STEPFRAME(0) != 0;
  if (allFrames) {
    for (int32_t field : {QVFIELD_FRAMEDELAY, QVFIELD_PIXELASPECTX, QVFIELD_PIXELASPECTY}) {
      QVFIELDVALUE cell = qv::FieldInteger(0);
      if (in->GETFIELD(field, &cell)) out->SETFIELD(field, &cell);
    }
  }
  const int32_t count = allFrames ? frames : 1;
  int16_t written = 1;
  bool readFailed = false;
  for (int32_t k = 1; k <= count && written; ++k) {
    // The output steps first: an animation stepped to a frame that is never written is not put
    // in place.
    if (k > 1 && (!out->STEPFRAME(1) || !in->STEPFRAME(1))) {
      written = 0;
      readFailed = true;
      break;
    }
    QVIMG image(QVIMGREPCONSTRUCTOR7(in, 0, QVSIZEANY));
    if (!image.REP() || !image->ISVALID()) {
      written = 0;
      readFailed = true;
      break;
    }
    const uint32_t readFailures = qv::FileReadFailures();
    std::string what = std::string("writing ") + outPath;
    if (count > 1) what += " frame " + std::to_string(k) + " of " + std::to_string(count);
    limner::Progress progress(what.c_str());
    written = image->WRITEFILE(out);
    // Tiles the image still had to read from IN may have failed the write.
    if (!written && qv::FileReadFailures() != readFailures) readFailed = true;
  }
  qv::ReleaseDesc(in);
  std::string why = out->FAILURE() ? out->FAILURE() : "";
  qv::ReleaseDesc(out);  // an animation is finished and put in place here
  if (written) return 0;
  if (readFailed) return readFailure();
  if (!why.empty()) return Fail("cannot write \"%s\": %s", outPath, why.c_str());
  const char* message = limner::LibraryMessage();
  return Fail("cannot write \"%s\": %s", outPath, message ? message : "the writer module failed");
}

}  // namespace

namespace limner::commands {
extern const cli::Command convert = {
    "convert",
    "IN OUT [--format SHORTNAME] [--compression NAME] [--frame N]",
    "read IN and write it to OUT with the writer of that short name (default: by OUT's extension); "
    "an animation's every frame to an animation writer",
    {
        {"--format", "SHORTNAME", "the writer module's short name, \"BMP\" say"},
        {"--compression", "NAME", "a compression the writer has, \"UNCOMPRESSED\" say"},
        {"--frame", "N", "frame N (from 1) of an animation alone"},
    },
    "limner convert in.bmp out.bmp --compression UNCOMPRESSED",
    Run,
};
}  // namespace limner::commands
