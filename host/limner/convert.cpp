// limner convert: reads a file through the read road, passes its rows through the operators given,
// in their order, as one pulled chain, and writes the result through the write road, with the
// writer named or the one whose extensions hold the output's. A single image's rows are pulled
// from the file's reader and, where the writer takes rows from the top, written as they come;
// otherwise an image stands between. Every operator value
// is checked before anything is read; the output is only replaced when the whole write succeeded;
// a terminal shows the write's progress. Of an animation, --frame N writes frame N alone; without
// it, a writer of animations gets every frame (with the delay and pixel aspect), each through the
// operators, and any other writer the first. With --options the writer's options step runs first,
// its dialog shown on the terminal.
#include <cctype>
#include <cstring>
#include <optional>
#include <string>

#include "cli.h"
#include "platform/testing.h"
#include "operators.h"
#include "qv/qvfields.h"
#include "qv/qvfiledesc.h"
#include "qv/qvfilereader.h"
#include "qv/qvfilewriter.h"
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
  const bool options = args.Switch("--options");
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
  // The descriptors go when the command ends, whichever way.
  struct Held {
    QVFILEDESC* in;
    QVFILEDESC* out = nullptr;
    ~Held() {
      qv::ReleaseDesc(in);
      qv::ReleaseDesc(out);  // an animation is finished and put in place here
    }
  } held{in};
  const int32_t frames = IntegerField(in, QVFIELD_FRAMECOUNT, 1);
  if (frame && *frame > frames) return Fail("\"%s\" has no frame %d: it has %d", inPath, int(*frame), int(frames));
  if (frame && *frame > 1 && !in->STEPFRAME(int32_t(*frame - 1))) return readFailure();
  const char* format = named ? named : WriterForExtension(outPath);
  if (!format) return Fail("no writer module for the extension of \"%s\"; name one with --format", outPath);
  QVFILEDESC* out = held.out = QVFILEDESCCONSTRUCTOR2(outPath, format, 1);
  if (!out || !out->ISVALID()) {
    std::string why = out && out->FAILURE() ? out->FAILURE() : "";
    qv::ReleaseDesc(out);
    held.out = nullptr;
    if (!why.empty()) return Fail("cannot write \"%s\": %s", outPath, why.c_str());
    return Fail("no writer module \"%s\" can write \"%s\"", format, outPath);
  }
  if (compression && !out->SETCOMPRESSION(compression))
    return Fail("the %s writer cannot write compression \"%s\"", format, compression);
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
  for (int32_t k = 1; k <= count; ++k) {
    // The output steps first: an animation stepped to a frame that is never written is not put
    // in place.
    if (k > 1 && (!out->STEPFRAME(1) || !in->STEPFRAME(1))) return readFailure();
    QVFILEREADERBASE* reader = frames <= 1 ? in->READER() : nullptr;
    const bool streamed = reader && limner::StreamsFromRows(in->SIZE(), in->PIXTYP(), steps);
    QVIMG image(streamed ? nullptr : QVIMGREPCONSTRUCTOR7(in, 0, QVSIZEANY));
    if (streamed) {
      // The operators pull the file's rows as they go: no image of the file is made. Where the
      // writer takes the rows from the top, as they come, no image of the result is made either;
      // else the chain's rows fill one, which the writer reads in its own order.
      const uint32_t before = qv::FileReadFailures();
      std::vector<QVIMG> chainImages;
      QVF* chain = limner::ApplyOperatorsToRows(reader->NEWREADCONTEXT(), steps, chainImages);
      if (!chain) return 1;
      if (!options) {
        if (QVFILEWRITER* writer = out->ISWRITER() ? static_cast<QVFILEWRITEDESC*>(out)->NEWROWWRITER(chain) : nullptr) {
          int16_t written;
          {
            const std::string what = std::string("writing ") + outPath;
            limner::Progress progress(what.c_str());
            written = writer->WRITE();
          }
          delete writer;  // and with it the chain
          if (qv::FileReadFailures() != before) return readFailure();
          if (written) continue;
          if (out->FAILURE()) return Fail("cannot write \"%s\": %s", outPath, out->FAILURE());
          const char* message = limner::LibraryMessage();
          return Fail("cannot write \"%s\": %s", outPath, message ? message : "the writer module failed");
        }
      }
      if (steps.empty()) {
        // A plain copy the writer cannot take from the top reads the file as an image.
        delete chain;
        image = QVIMG(QVIMGREPCONSTRUCTOR7(in, 0, QVSIZEANY));
        if (!image.REP() || !image->ISVALID()) return readFailure();
      } else {
        QVIMG result(QVIMGREPCONSTRUCTOR3(chain, QVSIZEANY));
        if (qv::FileReadFailures() != before) return readFailure();
        if (!result.REP() || !result->ISVALID()) return Fail("convert: out of memory for the result");
        image = result;
      }
    } else if (!image.REP() || !image->ISVALID()) {
      return readFailure();
    } else if (!steps.empty()) {
      // The write road writes an image: the chain's rows are pulled into one as they are made,
      // and the input's tiles are read meanwhile.
      const uint32_t before = qv::FileReadFailures();
      std::vector<QVIMG> chainImages;  // images the chain reads besides IN
      QVF* chain = limner::ApplyOperators(image, steps, chainImages);
      if (!chain) return 1;
      QVIMG result(QVIMGREPCONSTRUCTOR3(chain, QVSIZEANY));
      if (qv::FileReadFailures() != before) return readFailure();
      if (!result.REP() || !result->ISVALID()) return Fail("convert: out of memory for the result");
      image = result;
    }
    if (options && k == 1) {
      // The writer's own options dialog, answered by the person at the terminal.
      platform::testing::ModalDialogPresenter previous =
          platform::testing::SetModalDialogPresenter(platform::testing::TerminalDialogPresenter(stdin, stdout));
      const int16_t answer = out->CONFIGURE(image);
      platform::testing::SetModalDialogPresenter(previous);
      if (answer == 2) return Fail("the options of \"%s\" were cancelled; nothing was written", outPath);
      if (answer != 0 && answer != 1) return Fail("the %s writer cannot take the image of \"%s\"", format, inPath);
    }
    int16_t written;
    const uint32_t readFailures = qv::FileReadFailures();
    {
      std::string what = std::string("writing ") + outPath;
      if (count > 1) what += " frame " + std::to_string(k) + " of " + std::to_string(count);
      limner::Progress progress(what.c_str());
      written = image->WRITEFILE(out);
    }
    if (written) continue;
    // Tiles the image still had to read from IN may have failed the write.
    if (qv::FileReadFailures() != readFailures) return readFailure();
    if (out->FAILURE()) return Fail("cannot write \"%s\": %s", outPath, out->FAILURE());
    const char* message = limner::LibraryMessage();
    return Fail("cannot write \"%s\": %s", outPath, message ? message : "the writer module failed");
  }
  return 0;
}

}  // namespace

namespace limner::commands {
namespace {
std::vector<cli::Flag> ConvertFlags() {
  std::vector<cli::Flag> flags = OperatorFlags();
  flags.push_back({"--format", "SHORTNAME", "the writer module's short name, \"BMP\" say"});
  flags.push_back({"--compression", "NAME", "a compression the writer has, \"UNCOMPRESSED\" say"});
  flags.push_back({"--frame", "N", "frame N (from 1) of an animation alone"});
  flags.push_back({"--options", nullptr, "show the writer's options dialog on the terminal first (TIFF)"});
  return flags;
}
}  // namespace

extern const cli::Command convert = {
    "convert",
    "IN OUT [OPERATOR...] [--format SHORTNAME] [--compression NAME] [--frame N] [--options]",
    "read IN, apply the operators in the order given and write OUT with the writer of that short name "
    "(default: by OUT's extension); an animation's every frame to an animation writer",
    ConvertFlags(),
    "limner convert photo.bmp out.bmp --crop 100,100,800,600 --scale 0.9,0.9,linear --rotate 12",
    Run,
};
}  // namespace limner::commands
