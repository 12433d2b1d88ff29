// limner chroma: a colour keyed out of an image. MAKECHROMAFILTER reads the file twice, once as
// the image and once as the key source, and gives the image an alpha that is 0 where the key
// source's colour lies within the tolerance of the key (or, for one-band images, where its level
// is the key's red value), softened over a radius on request; the colours and the alpha are
// written as `limner mask` writes them.
#include <cstdio>

#include "canvas/icanvas.h"
#include "cli.h"
#include "maskio.h"
#include "session.h"

namespace {

using limner::cli::Fail;

int Run(const limner::cli::Args& args) {
  args.Positionals(2, 2);
  const char* inPath = args.Positional(0);
  const char* outPath = args.Positional(1);
  std::vector<int64_t> key = args.Integers("--key", 3, 0, 255);
  auto tolerance = int16_t(args.OptionalInteger("--tolerance", 0, 442).value_or(0));
  auto soften = int16_t(args.OptionalInteger("--soften", 0, 255).value_or(0));
  const char* alphaPath = args.OptionalText("--alpha-out");

  limner::Library library;
  QVIMG image;
  if (!limner::ReadImage(inPath, image)) return 1;
  QVSIZE size = image->SIZE();
  QVF* colours = image->NEWREADCONTEXT(size, QVOFFSETORIGIN, 0, -1);
  QVF* keySource = image->NEWREADCONTEXT(size, QVOFFSETORIGIN, 0, -1);
  QVF* keyed = nullptr;
  HRESULT result = E_OUTOFMEMORY;
  if (colours && keySource) {
    result = MAKECHROMAFILTER(colours, keySource, int16_t(key[0]), int16_t(key[0]), int16_t(key[1]),
                              int16_t(key[2]), tolerance, soften, &keyed);  // takes both pipes
  } else {
    delete colours;
    delete keySource;
  }
  if (FAILED(result)) return Fail("cannot key \"%s\" (0x%08X)", inPath, unsigned(result));
  bool written = limner::WriteColoursAndAlpha(keyed, outPath, alphaPath);
  delete keyed;
  if (!written) return 1;
  std::printf("keyed %d,%d,%d within %d from %dx%d -> %s\n", int(key[0]), int(key[1]), int(key[2]), int(tolerance),
              int(size.WIDTH()), int(size.HEIGHT()), outPath);
  return 0;
}

}  // namespace

namespace limner::commands {
extern const cli::Command chroma = {
    "chroma",
    "IN OUT.bmp --key R,G,B [--tolerance T] [--soften N] [--alpha-out A.bmp]",
    "key a colour out of an image (alpha 0 within a tolerance), softened on request; write colours and alpha",
    {{"--key", "R,G,B", "the key colour, each 0 to 255 (for one-band images R is the level keyed out)"},
     {"--tolerance", "T", "how far a colour may lie from the key, 0 to 442 (default 0)"},
     {"--soften", "N", "soften the keyed edge over N pixels, 0 to 255 (default 0)"},
     {"--alpha-out", "A.bmp", "also write the alpha as an 8-bit grey BMP"}},
    "limner chroma greenscreen.bmp keyed.bmp --key 0,255,0 --tolerance 40 --soften 2 --alpha-out alpha.bmp",
    Run,
};
}  // namespace limner::commands
